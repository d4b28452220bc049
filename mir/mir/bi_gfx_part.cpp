// Graphics-context, font-set and graphical-part built-ins: each reads its
// arguments, calls one operation of the display link's graphical-part
// layer and stores what comes back.
//
// Coordinates and sizes are cut to 16 bits on the way out and sign-extended
// from 16 bits on the way back. Values move through copies of the caller's
// arrays, never more elements than the array holds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_request.h"
#include "lib/ds_1/ds_text.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_gpart.h"
#include "mir/mir/bi_gfx.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

constexpr int kLong = 1, kNone = 5;
// Byte limits for text_arg: 512 for texts being created or measured, 256 for changed texts and
// labels.
constexpr int kMaxText = 512, kMaxLabel = 256;
// Number of points that fit the on-stack buffer of create_points and change_points. Each point is
// two 16-bit values, so 512 points take 2048 bytes. The buffer size and the switch to an allocated
// block both depend on this constant.
constexpr int kCallPoints = 512;

int pid() { return proces_header ? proces_header->pid : 0; }
// A missing argument reads as 0, so functions that do not check argc send zeros for whatever the
// caller left out.
int32_t arg(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }
int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}
bool waiting() { return (_cpu.status & CPU_REPLY_WAIT) != 0; }
// Must be returned before a status or output value is used. The callers below store nothing in 4GL
// variables on a pass that ends here.
int repeat()
{
    _cpu.status |= CPU_REPEAT;
    return kNone;
}

// A 4GL long array of `dims` dimensions: its data and element count; -1
// after the value interface's fatal error.
struct LongArray {
    // Points into the caller's variable and is not owned. The element count stays at -1 until
    // read() succeeds, so values() gives an empty vector and store() copies nothing before that.
    char *data = nullptr;
    int32_t counts[255] = {};
    int64_t elements = -1;
    bool read(VmValueCell *cell, int dims)
    {
        if (get_aval(cell, &data, SYM_LONG, dims, counts) < 0 || !data) return false;
        elements = 1;
        // The sizes of the dimensions are multiplied: 10 by 2 gives 20 elements. A dimension of
        // zero or less makes the whole array count as empty.
        for (int d = 0; d < dims; d++) elements *= counts[d] > 0 ? counts[d] : 0;
        return true;
    }
    // Returns a copy of the first n elements, cut to the array's size; a negative n gives an empty
    // vector. The copy is also properly aligned for int32_t, which the char pointer does not
    // promise.
    std::vector<int32_t> values(int64_t n) const
    {
        if (n > elements) n = elements;
        std::vector<int32_t> out(size_t(n > 0 ? n : 0));
        if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(int32_t));
        return out;
    }
    // The counterpart of values(): n is cut to the array's size, but `from` must really hold that
    // many elements, as its length is not known here.
    void store(const int32_t *from, int64_t n) const
    {
        if (n > elements) n = elements;
        if (n > 0) std::memcpy(data, from, size_t(n) * sizeof(int32_t));
    }
};

std::string text_arg(int argc, int k, int limit)
{
    if (argc < k) return {};
    char *text = nullptr;
    int length = 0;
    VmValueCell *cell = vm_arg(k);
    if (get_sval(cell, &text, &length, 1) < 0 || !text) return {};
    // Stops at the first zero byte or after length bytes, so text that fills its variable without
    // a terminator is read no further than its length.
    size_t n = strnlen(text, size_t(length > 0 ? length : 0));
    if (n > size_t(limit)) n = size_t(limit);
    return std::string(text, n);
}

void put_long(int argc, int k, int32_t value)
{
    if (argc >= k) put_lval(vm_arg(k), value);
}

}  // namespace

// ------------------------------------------------------------------ graphics contexts

int gfx_create_gc(int argc)
{
    LongArray a;
    if (argc < 3 || !a.read(vm_arg(3), 1)) return long_result(0);
    // The whole array goes along, and its size is the number of values sent. Argument 2 is passed
    // next to it unchanged.
    std::vector<int32_t> v = a.values(a.elements);
    return long_result(ds_create_gc(pid(), arg(argc, 1), arg(argc, 2), v.data(), int(v.size())));
}

int gfx_change_gc(int argc)
{
    LongArray a;
    if (argc < 3 || !a.read(vm_arg(3), 1)) return kNone;
    std::vector<int32_t> v = a.values(a.elements);
    ds_change_gc(pid(), arg(argc, 1), arg(argc, 2), v.data(), int(v.size()));
    return kNone;
}

int gfx_get_gc(int argc)
{
    LongArray a;
    if (argc < 3 || !a.read(vm_arg(3), 1)) return long_result(0);
    // Sized to the smaller of the caller's array and DS_GC_ATTRIBUTES, so the reply can neither
    // overrun the array nor ask for more attributes than there are. The entries start at 0, and
    // those left unset are stored as 0.
    std::vector<int32_t> v(size_t(a.elements > DS_GC_ATTRIBUTES ? DS_GC_ATTRIBUTES : a.elements));
    int mask = 0;
    int status = ds_get_gc(pid(), arg(argc, 1), &mask, v.data(), int(v.size()));
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 2, mask);
    a.store(v.data(), int64_t(v.size()));
    return long_result(1);
}

int gfx_destroy_gc(int argc)
{
    ds_destroy_gc(pid(), arg(argc, 1));
    return kNone;
}

// ------------------------------------------------------------------ font sets

int gfx_load_font(int argc)
{
    LongArray in, out;
    // Both arrays must be readable before the font is asked for, so a bad output array cannot
    // leave a loaded font whose id the caller never learns.
    if (argc < 4 || !in.read(vm_arg(3), 1) || !out.read(vm_arg(4), 1)) return long_result(0);
    std::vector<int32_t> v = in.values(in.elements);
    std::vector<int32_t> back(size_t(out.elements > DS_FONT_ATTRIBUTES ? DS_FONT_ATTRIBUTES : out.elements));
    int id = ds_load_font(pid(), arg(argc, 1), arg(argc, 2), int(v.size()), v.data(), int(back.size()), back.data());
    if (waiting()) return repeat();
    // Only a positive id means that the attributes are filled in. Other values are returned as
    // they are and leave the output array alone.
    if (id > 0) out.store(back.data(), int64_t(back.size()));
    return long_result(id);
}

int gfx_query_font(int argc)
{
    LongArray a;
    if (argc < 3 || !a.read(vm_arg(3), 1)) return long_result(0);
    std::vector<int32_t> back(size_t(a.elements > DS_FONT_ATTRIBUTES ? DS_FONT_ATTRIBUTES : a.elements));
    // The font is argument 2. Argument 1 is not read, and a 0 is passed in its place, as in the
    // free and text-extent calls.
    int status = ds_query_font(pid(), 0, arg(argc, 2), int(back.size()), back.data());
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    a.store(back.data(), int64_t(back.size()));
    return long_result(1);
}

int gfx_free_font(int argc)
{
    ds_free_font(pid(), 0, arg(argc, 2));
    return kNone;
}

int gfx_text_extends(int argc)
{
    // All five arguments are required because the last two receive the width and height, the
    // purpose of the call.
    if (argc < 5) return long_result(0);
    std::string text = text_arg(argc, 3, kMaxText);
    int width = 0, height = 0;
    int status = ds_get_text_extends(pid(), 0, arg(argc, 2), text.c_str(), &width, &height);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 4, width);
    put_long(argc, 5, height);
    return long_result(1);
}

int gfx_get_typeface(int) { return long_result(ds_get_typeface()); }

int gfx_list_fonts(int argc)
{
    int count = 0;
    // A null list asks for the count alone. It goes to argument 4, whatever the result code is.
    int rc = ds_list_fonts(nullptr, &count);
    put_long(argc, 4, count);
    return long_result(rc);
}

// ------------------------------------------------------------------ shapes

namespace {

std::vector<int16_t> short_args(int argc, int first, int n)
{
    std::vector<int16_t> v(static_cast<size_t>(n));
    // Keeps the low 16 bits and reads them as signed: 70000 becomes 4464, while -1 stays -1. Going
    // through unsigned types makes the cut a plain modulo 65536.
    for (int i = 0; i < n; i++) v[size_t(i)] = int16_t(uint16_t(uint32_t(arg(argc, first + i))));
    return v;
}

int create_shape(int argc, int sub_class, int n)
{
    // Coordinates start at argument 4 here but at argument 3 in change_shape, since creating takes
    // one more leading argument.
    std::vector<int16_t> v = short_args(argc, 4, n);
    return long_result(ds_create_gpart(pid(), arg(argc, 1), sub_class, arg(argc, 2), arg(argc, 3), n, v.data()));
}

int change_shape(int argc, int sub_class, int n)
{
    std::vector<int16_t> v = short_args(argc, 3, n);
    ds_change_gpart(pid(), arg(argc, 1), sub_class, arg(argc, 2), n, v.data());
    return kNone;
}

int get_shape(int argc, int sub_class, int n)
{
    int cls = sub_class, count = 0;
    // Six values is the largest shape, an arc or a pie. A caller passing a larger n would overrun
    // this array, because n is also the room given to the display call.
    int16_t values[6] = {};
    int status = ds_get_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_GEOMETRY, &cls, &count, values, n);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    // Bounded by both the reported count and the requested n, so neither a short nor a long reply
    // reads outside the values. Results go to argument 3 onwards, widened with their sign.
    for (int i = 0; i < count && i < n; i++) put_long(argc, 3 + i, values[i]);
    return long_result(1);
}

// The points of a two-column array, cut to 16 bits; at most count points.
// Up to 512 points go through the call's buffer, more through a block of
// the process. False when that block cannot be had (reported).
bool point_values(int argc, int count_arg, const char *function, std::vector<int16_t> &out, int16_t *call_buffer,
                  int16_t **values, int *n, void **block)
{
    *block = nullptr;
    LongArray a;
    int32_t count = arg(argc, count_arg);
    // Without a readable array the result is still true, with no points. The create or change call
    // then goes out with a count of 0.
    if (argc < count_arg + 1 || !a.read(vm_arg(count_arg + 1), 2)) {
        *n = 0;
        *values = call_buffer;
        return true;
    }
    int64_t points = count < 0 ? 0 : count;
    // Two elements make one point, so the claimed count is held to half the elements. A count of
    // 600 with a 100 by 2 array gives 200 / 2 = 100 points; a negative count gives none.
    if (points > a.elements / 2) points = a.elements / 2;
    *values = call_buffer;
    if (points > kCallPoints) {
        // Four bytes per point: 1000 points need 4000 bytes. The caller must release the block
        // with mal_free once the display call has returned.
        long bytes = long(points) * 2 * long(sizeof(int16_t));
        *block = proces_header ? mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_HEADER, proces_header->memory_id)
                               : nullptr;
        if (!*block) {
            DsError(function, "failed to allocate %d bytes\n", int(bytes));
            return false;
        }
        *values = static_cast<int16_t *>(*block);
    }
    // Elements are read in storage order, so the two columns of a row become neighbouring values.
    // The count handed back is of values, not points: 3 points give 6.
    for (int64_t i = 0; i < points * 2; i++) {
        int32_t v;
        std::memcpy(&v, a.data + 4 * i, sizeof v);
        (*values)[i] = int16_t(uint16_t(uint32_t(v)));
    }
    *n = int(points * 2);
    (void)out;
    return true;
}

int create_points(int argc, int sub_class, const char *function)
{
    // Lives in this frame and not in point_values, because the returned pointer may refer to it
    // until ds_create_gpart is done.
    int16_t buffer[2 * kCallPoints];
    std::vector<int16_t> unused;
    int16_t *values = nullptr;
    int n = 0;
    void *block = nullptr;
    // Reached only when the block for a large shape could not be had. The error has been reported
    // by then, and id 0 tells the caller that no part was created.
    if (!point_values(argc, 4, function, unused, buffer, &values, &n, &block)) return long_result(0);
    int id = ds_create_gpart(pid(), arg(argc, 1), sub_class, arg(argc, 2), arg(argc, 3), n, values);
    if (block) mal_free(block);
    return long_result(id);
}

int change_points(int argc, int sub_class, const char *function)
{
    int16_t buffer[2 * kCallPoints];
    std::vector<int16_t> unused;
    int16_t *values = nullptr;
    int n = 0;
    void *block = nullptr;
    // Points are counted by argument 3 and held in argument 4, one place earlier than in
    // create_points.
    if (!point_values(argc, 3, function, unused, buffer, &values, &n, &block)) return kNone;
    ds_change_gpart(pid(), arg(argc, 1), sub_class, arg(argc, 2), n, values);
    if (block) mal_free(block);
    return kNone;
}

int get_points(int argc, int sub_class)
{
    int cls = sub_class, count = 0;
    std::vector<int16_t> values;
    // The first of two steps: called without a buffer, it fetches the part's geometry so that its
    // size can be asked for. The points themselves are copied by ds_get_geometry below, once the
    // vector has the right length.
    int status = ds_get_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_GEOMETRY, &cls, &count, nullptr, 0);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    intptr_t raw = 0;
    // The size counts 16-bit values, since it sizes the vector directly and is halved to get
    // points. A missing array counts as size 0.
    int n = DsGetAttribute(pid(), DsNpointArray, &raw) && raw ? DsGetAttributeSize(pid(), DsNpointArray) : 0;
    if (n < 0) n = 0;
    values.resize(size_t(n));
    ds_get_geometry(pid(), sub_class, values.data(), n);
    int points = n / 2;
    // Stored before the array is checked, so a caller whose array is too small or absent still
    // learns how many points there are and can retry with enough room.
    put_long(argc, 3, points);
    LongArray a;
    if (argc < 4 || !a.read(vm_arg(4), 2)) return long_result(0);
    // The second dimension must be exactly 2, because the values are stored as one flat run. In a
    // 10 by 3 array the second point would start in the third column of the first row.
    if (a.counts[1] != 2 || a.counts[0] < points) {
        mul_vsh_error("%s", "array too small");
        return long_result(0);
    }
    std::vector<int32_t> wide(size_t(points) * 2);
    // Widening from int16_t keeps the sign, so a coordinate of -5 arrives as -5 and not as 65531.
    for (size_t i = 0; i < wide.size(); i++) wide[i] = values[i];
    a.store(wide.data(), int64_t(wide.size()));
    return long_result(1);
}

}  // namespace

int gfx_create_line(int argc) { return create_shape(argc, DsCgpLine, 4); }
int gfx_change_line(int argc) { return change_shape(argc, DsCgpLine, 4); }
int gfx_get_line(int argc) { return get_shape(argc, DsCgpLine, 4); }
int gfx_create_rectangle(int argc) { return create_shape(argc, DsCgpRectangle, 4); }
int gfx_change_rectangle(int argc) { return change_shape(argc, DsCgpRectangle, 4); }
int gfx_get_rectangle(int argc) { return get_shape(argc, DsCgpRectangle, 4); }
int gfx_create_arc(int argc) { return create_shape(argc, DsCgpArc, 6); }
int gfx_change_arc(int argc) { return change_shape(argc, DsCgpArc, 6); }
int gfx_get_arc(int argc) { return get_shape(argc, DsCgpArc, 6); }
int gfx_create_pie(int argc) { return create_shape(argc, DsCgpPie, 6); }
int gfx_change_pie(int argc) { return change_shape(argc, DsCgpPie, 6); }
int gfx_get_pie(int argc) { return get_shape(argc, DsCgpPie, 6); }
// The name is passed along only for the message printed when the block for a large shape cannot be
// allocated.
int gfx_create_polygon(int argc) { return create_points(argc, DsCgpPolygon, "gfx_create_polygon"); }
int gfx_change_polygon(int argc) { return change_points(argc, DsCgpPolygon, "gfx_change_polygon"); }
int gfx_get_polygon(int argc) { return get_points(argc, DsCgpPolygon); }
int gfx_create_polyline(int argc) { return create_points(argc, DsCgpPolyline, "gfx_create_polyline"); }
int gfx_change_polyline(int argc) { return change_points(argc, DsCgpPolyline, "gfx_change_polyline"); }
int gfx_get_polyline(int argc) { return get_points(argc, DsCgpPolyline); }
int gfx_get_text(int argc) { return get_shape(argc, DsCgpText, 4); }
int gfx_get_image(int argc) { return get_shape(argc, DsCgpImage, 4); }

int gfx_create_text(int argc)
{
    // The position is arguments 4 and 5, the text argument 6. Changing a text has one leading
    // argument fewer, so everything there moves down by one.
    std::vector<int16_t> xy = short_args(argc, 4, 2);
    std::string text = text_arg(argc, 6, kMaxText);
    return long_result(ds_create_gtext(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3), 0, xy.data(), text.c_str()));
}

int gfx_change_text(int argc)
{
    std::vector<int16_t> xy = short_args(argc, 3, 2);
    std::string text = text_arg(argc, 5, kMaxLabel);
    ds_change_gtext(pid(), arg(argc, 1), arg(argc, 2), 0, xy.data(), text.c_str());
    return kNone;
}

int gfx_change_text_label(int argc)
{
    std::string text = text_arg(argc, 3, kMaxLabel);
    ds_change_gtext_label(pid(), arg(argc, 1), arg(argc, 2), text.c_str());
    return kNone;
}

int gfx_get_text_label(int argc)
{
    // Starts as an empty string, so the variable gets valid text even if a successful call writes
    // nothing.
    char label[4096] = "";
    int status = ds_get_gtext_label(pid(), arg(argc, 1), arg(argc, 2), label, int(sizeof label));
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    if (argc >= 3) put_sval(vm_arg(3), label, -1);
    return long_result(1);
}

int gfx_create_image(int argc)
{
    std::vector<int16_t> xy = short_args(argc, 3, 2);
    return long_result(ds_create_image(pid(), arg(argc, 1), arg(argc, 2), 0, xy.data(), arg(argc, 5)));
}

int gfx_create_composite(int argc)
{
    LongArray a;
    if (argc < 4 || !a.read(vm_arg(4), 1)) return long_result(0);
    int32_t count = arg(argc, 3);
    // Cut to the array's real size: a count of 10 with a 4-element array sends 4 parts. A negative
    // count sends none.
    std::vector<int32_t> parts = a.values(count < 0 ? 0 : count);
    return long_result(ds_create_composite(pid(), arg(argc, 1), arg(argc, 2), int(parts.size()), parts.data()));
}

int gfx_get_composite(int argc)
{
    LongArray a;
    if (argc < 4 || !a.read(vm_arg(4), 1)) return long_result(0);
    std::vector<int32_t> parts(size_t(a.elements));
    int count = 0;
    int status = ds_get_composite(pid(), arg(argc, 1), arg(argc, 2), &count, parts.data(), int(parts.size()));
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 3, count);
    // Argument 3 receives the full count, but the array takes only what fits. If 12 parts are
    // reported for an 8-element array, the caller sees 12 and gets the first 8.
    a.store(parts.data(), count < a.elements ? count : a.elements);
    return long_result(1);
}

int gfx_destroy_composite(int argc)
{
    ds_destroy_composite(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

// ------------------------------------------------------------------ any part

int gfx_move_part(int argc)
{
    std::vector<int16_t> xy = short_args(argc, 3, 2);
    // Moving a part, moving its box and resizing its box share this operation. The DS_GPART_
    // selector alone tells it how to read the pair of values.
    ds_change_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_POSITION, 0, xy.data());
    return kNone;
}

int gfx_move_gpart_box(int argc)
{
    std::vector<int16_t> xy = short_args(argc, 3, 2);
    ds_change_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_BOX_POSITION, 0, xy.data());
    return kNone;
}

int gfx_resize_gpart_box(int argc)
{
    std::vector<int16_t> wh = short_args(argc, 3, 2);
    (void)arg(argc, 5);   // read, not used
    ds_change_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_BOX_SIZE, 0, wh.data());
    return kNone;
}

int gfx_shift_part(int argc)
{
    // These values go out as full longs, without the 16-bit cut that short_args applies to
    // coordinates.
    ds_shift_gpart(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_get_part(int argc)
{
    int cls = 0, count = 0;
    // Position only, without the shape's other values. The class comes back beside it, so a
    // program can pick the matching get function for the rest.
    int16_t v[2] = {};
    int status = ds_get_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_TYPE_POSITION, &cls, &count, v, 2);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 3, cls);
    put_long(argc, 4, v[0]);
    put_long(argc, 5, v[1]);
    return long_result(1);
}

int gfx_get_gpart_box(int argc)
{
    int cls = 0, count = 0;
    int16_t v[4] = {};
    int status = ds_get_gpart_geometry(pid(), arg(argc, 1), arg(argc, 2), DS_GPART_BOX, &cls, &count, v, 4);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    // All four values are stored without regard to count. Since v starts zeroed, one that was not
    // delivered arrives as 0.
    for (int i = 0; i < 4; i++) put_long(argc, 3 + i, v[i]);
    return long_result(1);
}

int gfx_change_part_gc(int argc)
{
    ds_change_gpart_gc(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_get_part_gc(int argc)
{
    ds_get_gpart_gc(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_change_part_attr(int argc)
{
    ds_change_gpart_attr(pid(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_get_part_attr(int argc)
{
    int attribute = 0;
    int status = ds_get_gpart_attr(pid(), arg(argc, 1), arg(argc, 2), &attribute);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 3, attribute);
    return long_result(1);
}

int gfx_destroy_part(int argc)
{
    ds_destroy_gpart(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

namespace {

// Shared by the four functions that walk through the parts. Argument 2 is passed for first and
// last as well, and is 0 if left out.
int sequence(int argc, int kind)
{
    int part = ds_get_gpart_sequence(pid(), arg(argc, 1), kind, arg(argc, 2));
    if (waiting()) return repeat();
    // Zero and negative answers both become 0, so a 4GL loop can end on a single value.
    return long_result(part > 0 ? part : 0);
}

}  // namespace

int gfx_first_part(int argc) { return sequence(argc, DS_GPART_FIRST); }
int gfx_last_part(int argc) { return sequence(argc, DS_GPART_LAST); }
int gfx_next_part(int argc) { return sequence(argc, DS_GPART_NEXT); }
int gfx_prev_part(int argc) { return sequence(argc, DS_GPART_PREV); }

int gfx_which_part(int argc)
{
    std::vector<int16_t> xy = short_args(argc, 2, 2);
    int part = ds_which_gpart(pid(), arg(argc, 1), 0, xy.data());
    if (waiting()) return repeat();
    return long_result(part > 0 ? part : 0);
}

int gfx_which_parts(int argc)
{
    LongArray parts, states;
    if (argc < 8 || !parts.read(vm_arg(7), 1) || !states.read(vm_arg(8), 1)) return long_result(0);
    std::vector<int16_t> box = short_args(argc, 2, 4);
    // The larger of the two arrays sets how many hits are asked for. Each array's own size is
    // passed as well, so the shorter one is not overrun.
    int64_t maximum = parts.elements > states.elements ? parts.elements : states.elements;
    std::vector<int32_t> p(size_t(parts.elements)), s(size_t(states.elements));
    int count = 0;
    int status = ds_which_gparts(pid(), arg(argc, 1), 0, box.data(), int(maximum), &count, p.data(), int(p.size()),
                                 s.data(), int(s.size()));
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    put_long(argc, 6, count);
    int n = count > 0 ? count : 0;
    // Each array takes as many entries as it can hold: 10 hits with 6 elements for parts and 12
    // for states store 6 and 10. Argument 6 still receives the full 10.
    parts.store(p.data(), n < parts.elements ? n : parts.elements);
    states.store(s.data(), n < states.elements ? n : states.elements);
    return long_result(1);
}
