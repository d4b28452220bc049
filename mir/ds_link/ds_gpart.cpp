// Graphics contexts, font sets and graphical parts (see ds_gpart.h).
#include "mir/ds_link/ds_gpart.h"

#include <cstring>
#include <vector>

#include "lib/ds_1/ds_request.h"
#include "lib/ds_1/ds_text.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

// Position matters here: entry i goes with bit 1 << i of a mask and with values[i] of the caller's
// array. Reordering the entries changes what the masks and value arrays of create, change and get
// mean.
const int ds_gc_attributes[DS_GC_ATTRIBUTES] = {
    DsNgcFunction, DsNgcForeground, DsNgcBackground, DsNgcFillColor, DsNgcLineWidth, DsNgcLineStyle,
    DsNgcFillStyle, DsNgcFontSet,   DsNgcTextStyle,  DsNgcCapStyle,  DsNgcJoinStyle,
};
// The same pairing of entry, mask bit and value index as for graphics contexts, but entry 0, the
// typeface, stays on this side: it is neither sent nor queried and reads back as 0. Loops that
// name the attributes for a query therefore start at 1.
const int ds_font_attributes[DS_FONT_ATTRIBUTES] = {
    DsNfsTypeface, DsNfsWeight, DsNfsSlant, DsNfsHeight, DsNfsPoints, DsNfsSpacing, DsNfsWidth, DsNfsBaseline,
    DsNfsMaWidth,
};

// Checked before a request is built. When it is false the create functions still hand out an id,
// except ds_load_font, which returns 0; changes and destroys do nothing, and the queries that wait
// for a reply return -1.
static bool ds_gpart_sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }
// True when the current process already waits for the reply to a query and the built-in runs
// again. The query functions then skip building the request and go straight to ds_request_reply;
// building it again would ask the server a second time.
static bool ds_repeated() { return (ds_vm_cpu_status() & CPU_REPLY_WAIT) != 0; }

// An attribute missing from the reply gives the fallback, so with the default a missing value and
// a real 0 look the same. ds_get_gc calls DsGetAttribute itself because it has to tell the two
// apart.
static int ds_reply_value(int pid, int id, int fallback = 0)
{
    intptr_t v = 0;
    return DsGetAttribute(pid, id, &v) ? int(v) : fallback;
}

// ------------------------------------------------------------------ geometry

void ds_set_sequence(int sequence)
{
    // -1 and 0 are special positions and any other value is the id of an existing part: 57 sends
    // sequence 2 with 57 as the reference part. ds_shift_gpart splits its reference argument the
    // same way.
    if (sequence == -1) {
        DsSetAttribute(DsNsequence, 1);
    } else if (sequence == 0) {
        DsSetAttribute(DsNsequence, 0);
    } else {
        DsSetAttribute(DsNsequence, 2);
        DsSetAttribute(DsNrefSubObject, sequence);
    }
}

// In these lists the order of the ids is the order of the numbers in the caller's values array,
// both when sending and when reading back.
static const int ds_ids_xy[] = {DsNx, DsNy};
static const int ds_ids_line[] = {DsNxo, DsNyo, DsNxn, DsNyn};
static const int ds_ids_box[] = {DsNx, DsNy, DsNwidth, DsNheight};
static const int ds_ids_arc[] = {DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation};
static const int ds_ids_xywh[] = {DsNx, DsNy, DsNwidth, DsNheight};

// The attributes a sub-class sends (set) or queries and reads back (get).
static int ds_geometry_ids(int sub_class, bool get, const int **ids)
{
    // Text and images take a position (2 values) but report position and size (4 values), so their
    // size can be read and not set. Polyline, polygon and composite have no list; the callers deal
    // with them first, so null ids mean an unknown sub-class.
    switch (sub_class) {
    case DsCgpText:
    case DsCgpImage:
        *ids = get ? ds_ids_xywh : ds_ids_xy;
        return get ? 4 : 2;
    case DsCgpLine: *ids = ds_ids_line; return 4;
    case DsCgpRectangle: *ids = ds_ids_box; return 4;
    case DsCgpArc:
    case DsCgpPie: *ids = ds_ids_arc; return 6;
    default: *ids = nullptr; return 0;
    }
}

// Adds the geometry to the request being built and returns 0 for an unknown sub-class. points is
// used for polylines and polygons alone and needs room for count elements. The request refers to
// it by address, so it must stay alive until the request is sent.
int ds_set_geometry(int sub_class, int count, const int16_t *values, int32_t *points)
{
    if (count < 0) count = 0;
    if (sub_class == DsCgpPolyline || sub_class == DsCgpPolygon) {
        // The caller's numbers are 16 bits wide and the array attribute takes 32-bit ones, hence
        // the widened copy instead of passing values directly.
        for (int i = 0; i < count; i++) points[i] = values[i];
        DsSetAttribute(DsNpointArray, points, count);
        return 1;
    }
    // A composite has no geometry of its own, which counts as success with nothing added.
    if (sub_class == DsCgpComposite) return 1;
    const int *ids = nullptr;
    int n = ds_geometry_ids(sub_class, false, &ids);
    if (!ids) {
        DsError("ds_set_geometry", "unknown subobject type\n");
        return 0;
    }
    // Missing values go out as 0 and surplus ones are ignored: a line with count 2 and values 10,
    // 20 sends xo 10, yo 20, xn 0, yn 0.
    for (int i = 0; i < n; i++) DsSetAttribute(ids[i], i < count ? int(values[i]) : 0);
    return 1;
}

// Names the attributes wanted in the reply; the values set here are placeholders. It must ask for
// the same list that ds_get_geometry reads afterwards, so both take it from ds_geometry_ids with
// get set.
int ds_query_geometry(int sub_class)
{
    // Static because the request keeps the address of the array and is sent after this function
    // has returned. The element is a placeholder with the value 0.
    static const int32_t one = 0;
    if (sub_class == DsCgpPolyline || sub_class == DsCgpPolygon) {
        DsSetAttribute(DsNpointArray, &one, 1);
        return 1;
    }
    if (sub_class == DsCgpComposite) return 1;
    const int *ids = nullptr;
    int n = ds_geometry_ids(sub_class, true, &ids);
    if (!ids) {
        DsError("ds_query_geometry", "unknown subobject type\n");
        return 0;
    }
    for (int i = 0; i < n; i++) DsSetAttribute(ids[i], 0);
    return 1;
}

// Reads what ds_query_geometry asked for, in the same order, and returns how many values were
// stored. sub_class has to be the one used for the query, since it decides which attributes are
// looked up.
int ds_get_geometry(int pid, int sub_class, int16_t *values, int room)
{
    if (sub_class == DsCgpPolyline || sub_class == DsCgpPolygon) {
        intptr_t v = 0;
        if (!DsGetAttribute(pid, DsNpointArray, &v) || !v) return 0;
        // The size is used as a number of 32-bit elements. With 8 in the reply and room for 6, the
        // first 6 are stored and 6 is returned; a negative size or room ends up as 0.
        int n = DsGetAttributeSize(pid, DsNpointArray);
        if (n > room) n = room;
        const auto *from = reinterpret_cast<const int32_t *>(v);
        for (int i = 0; i < n; i++) values[i] = int16_t(from[i]);
        return n < 0 ? 0 : n;
    }
    if (sub_class == DsCgpComposite) return 0;
    const int *ids = nullptr;
    int n = ds_geometry_ids(sub_class, true, &ids);
    if (!ids) {
        DsError("ds_get_geometry", "unknown subobject type\n");
        return 0;
    }
    if (n > room) n = room;
    for (int i = 0; i < n; i++) values[i] = int16_t(ds_reply_value(pid, ids[i]));
    return n;
}

// ------------------------------------------------------------------ graphics contexts

static void ds_set_masked(const int *ids, int n, int mask, const int32_t *values, int count, bool skip_first)
{
    // values is indexed by bit number, not packed: for a graphics context, mask 0x12 sends the
    // foreground from values[1] and the line width from values[4]. With count 3 the loop stops
    // before bit 4 and the foreground goes alone.
    for (int i = 0; i < n && i < count; i++) {
        if (skip_first && i == 0) continue;
        if (mask & (1 << i)) DsSetAttribute(ids[i], int(values[i]));
    }
}

int ds_create_gc(int pid, int parent, int mask, const int32_t *values, int count)
{
    // The id is chosen on this side, so no reply is needed and the caller can use it at once. It
    // is allocated before the display check, so a process without a display gets an id too.
    int id = DsAllocID();
    if (!ds_gpart_sending()) return id;
    DsSetRequest(DsMsgCreateObject, pid, id);
    DsSetAttribute(DsNobjectType, DsCgc);
    DsSetAttribute(DsNparent, parent);
    DsSetAttribute(DsNgcMask, mask);
    ds_set_masked(ds_gc_attributes, DS_GC_ATTRIBUTES, mask, values, count, false);
    DsSendRequest();
    return id;
}

void ds_change_gc(int pid, int gc, int mask, const int32_t *values, int count)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, gc);
    DsSetAttribute(DsNgcMask, mask);
    ds_set_masked(ds_gc_attributes, DS_GC_ATTRIBUTES, mask, values, count, false);
    DsSendRequest();
}

// Returns 1 when mask and values are filled, 0 while the process has to wait and be run again, and
// -1 without a display; any other status of ds_request_reply is passed on. The outputs are written
// only in the first case. The other reply queries below work in the same steps.
int ds_get_gc(int pid, int gc, int *mask, int32_t *values, int count)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetObject, pid, gc);
        DsSetAttribute(DsNgcMask, 0);
        // Setting an attribute to 0 in a get request asks for it. The request is left unsent here:
        // ds_request_reply sends it and waits.
        for (int id : ds_gc_attributes) DsSetAttribute(id, 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    // Starts from the mask the server reports and adds a bit for each attribute found in the
    // reply. A reply with mask 0 and just the foreground, 5, gives values[1] = 5 and mask 2; the
    // other values become 0 with their bits clear.
    int m = ds_reply_value(pid, DsNgcMask);
    for (int i = 0; i < DS_GC_ATTRIBUTES && i < count; i++) {
        intptr_t v = 0;
        if (DsGetAttribute(pid, ds_gc_attributes[i], &v)) {
            values[i] = int32_t(v);
            m |= 1 << i;
        } else {
            values[i] = 0;
        }
    }
    *mask = m;
    return 1;
}

void ds_destroy_gc(int pid, int gc)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgDestroyObject, pid, gc);
    DsSendRequest();
}

// ------------------------------------------------------------------ font sets

static void ds_read_font_values(int pid, int32_t *values, int count)
{
    // Entry 0 is written as 0 without looking at the reply, because the typeface was not asked
    // for.
    for (int i = 0; i < DS_FONT_ATTRIBUTES && i < count; i++)
        values[i] = i == 0 ? 0 : ds_reply_value(pid, ds_font_attributes[i]);
}

// Creates a font set and reads back its values in one built-in, with two requests: the create is
// sent at once, the get is left to ds_request_reply. The font id is returned once the reply is
// there, and 0 until then.
int ds_load_font(int pid, int parent, int mask, int count, const int32_t *values, int out_count, int32_t *out)
{
    // Has to be static: the call returns while the reply is pending, and the repeated call, which
    // skips the allocation, still needs the id.
    static int loading = 0;   // the id of the font set a repeated call waits for
    if (!ds_gpart_sending()) return 0;
    if (!ds_repeated()) {
        loading = DsAllocID();
        DsSetRequest(DsMsgCreateObject, pid, loading);
        DsSetAttribute(DsNobjectType, DsCfontSet);
        DsSetAttribute(DsNparent, parent);
        // The typeface is never sent.
        ds_set_masked(ds_font_attributes, DS_FONT_ATTRIBUTES, mask, values, count, true);
        DsSendRequest();
        // Follows the create on the same id, so out receives the values the server reports for the
        // font set and not an echo of the requested ones.
        DsSetRequest(DsMsgGetObject, pid, loading);
        DsSetAttribute(DsNobjectType, 0);
        for (int i = 1; i < DS_FONT_ATTRIBUTES; i++) DsSetAttribute(ds_font_attributes[i], 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    // 0 stands for a wait here and for an error reply on the next line; out is left untouched in
    // both cases.
    if (status == 0) return 0;
    if (status != 1) return 0;
    DsReply *reply = DsGetReply(pid);
    // The id in the reply comes first; the allocated one serves when there is no reply record or
    // its object is 0.
    int id = reply && reply->object ? reply->object : loading;
    ds_read_font_values(pid, out, out_count);
    return id;
}

int ds_query_font(int pid, int, int font, int count, int32_t *values)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetObject, pid, font);
        for (int i = 1; i < DS_FONT_ATTRIBUTES; i++) DsSetAttribute(ds_font_attributes[i], 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    ds_read_font_values(pid, values, count);
    return 1;
}

void ds_free_font(int pid, int, int font)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgDestroyObject, pid, font);
    DsSendRequest();
}

// There is no font list to give: the outputs become a null list and a count of 0, and -1 is
// returned. Either pointer may be null.
int ds_list_fonts(char ***list, int *count)
{
    if (list) *list = nullptr;
    if (count) *count = 0;
    return -1;
}

int ds_get_typeface(void) { return 0; }

// The server does the measuring, for the given object. A null text is measured as an empty one,
// and width and height are written only when 1 is returned.
int ds_get_text_extends(int pid, int, int object, const char *text, int *width, int *height)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgQueryObject, pid, object);
        DsSetAttribute(DsNstring, text ? text : "");
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    *width = ds_reply_value(pid, DsNwidth);
    *height = ds_reply_value(pid, DsNheight);
    return 1;
}

// ------------------------------------------------------------------ parts

int ds_create_gpart(int pid, int window, int sub_class, int gc, int sequence, int count, const int16_t *values)
{
    // Parts take their ids from DsAllocPID for the process, unlike graphics contexts and font
    // sets, which use DsAllocID. As there, the id is returned even when nothing is sent.
    int id = DsAllocPID(pid);
    if (!ds_gpart_sending()) return id;
    // Backing store for the point array of a polyline or polygon. It is declared at function level
    // so that it outlives DsSendRequest, and a negative count gives an empty vector.
    std::vector<int32_t> points(size_t(count > 0 ? count : 0));
    DsSetRequest(DsMsgCreateSubObject, pid, id);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNobjectType, sub_class);
    DsSetAttribute(DsNgc, gc);
    ds_set_sequence(sequence);
    ds_set_geometry(sub_class, count, values, points.data());
    DsSendRequest();
    return id;
}

// The count argument is ignored: position must hold two values, x and y. Text has its own function
// because its string travels beside the geometry.
int ds_create_gtext(int pid, int window, int gc, int sequence, int, const int16_t *position, const char *text)
{
    int id = DsAllocPID(pid);
    if (!ds_gpart_sending()) return id;
    DsSetRequest(DsMsgCreateSubObject, pid, id);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNobjectType, DsCgpText);
    DsSetAttribute(DsNgc, gc);
    ds_set_sequence(sequence);
    DsSetAttribute(DsNx, int(position[0]));
    DsSetAttribute(DsNy, int(position[1]));
    DsSetAttribute(DsNstring, text ? text : "");
    DsSendRequest();
    return id;
}

int ds_create_image(int pid, int window, int sequence, int, const int16_t *position, int pixmap)
{
    int id = DsAllocPID(pid);
    if (!ds_gpart_sending()) return id;
    DsSetRequest(DsMsgCreateSubObject, pid, id);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNobjectType, DsCgpImage);
    ds_set_sequence(sequence);
    DsSetAttribute(DsNx, int(position[0]));
    DsSetAttribute(DsNy, int(position[1]));
    DsSetAttribute(DsNpixmap, pixmap);
    DsSendRequest();
    // Image creation is the one request in these functions that is followed by a flush.
    DsFlush();
    return id;
}

int ds_create_composite(int pid, int window, int sequence, int count, const int32_t *parts)
{
    int id = DsAllocPID(pid);
    if (!ds_gpart_sending()) return id;
    DsSetRequest(DsMsgCreateSubObject, pid, id);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNobjectType, DsCgpComposite);
    ds_set_sequence(sequence);
    // The ids are passed by address without a copy. The request is sent before the function
    // returns, so the caller's array need not live longer than the call. A negative count sends an
    // empty list.
    DsSetAttribute(DsNsubObjectArray, parts, count > 0 ? count : 0);
    DsSendRequest();
    return id;
}

// sub_class must be the part's own, as it decides which attributes carry the values. The geometry
// is sent whole: a rectangle changed with count 2 gets width and height 0 instead of keeping its
// old size.
void ds_change_gpart(int pid, int window, int sub_class, int part, int count, const int16_t *values)
{
    if (!ds_gpart_sending()) return;
    std::vector<int32_t> points(size_t(count > 0 ? count : 0));
    DsSetRequest(DsMsgChangeSubObject, pid, part);
    DsSetAttribute(DsNparent, window);
    ds_set_geometry(sub_class, count, values, points.data());
    DsSendRequest();
}

// Sends position and text together, so both must be given even if one stays the same.
// ds_change_gtext_label sends the text without a position.
void ds_change_gtext(int pid, int window, int part, int, const int16_t *position, const char *text)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeSubObject, pid, part);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNx, int(position[0]));
    DsSetAttribute(DsNy, int(position[1]));
    DsSetAttribute(DsNstring, text ? text : "");
    DsSendRequest();
}

void ds_change_gtext_label(int pid, int window, int part, const char *text)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeSubObject, pid, part);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNwindow, window);
    DsSetAttribute(DsNstring, text ? text : "");
    DsSendRequest();
}

// Changes one pair of numbers without needing the part's sub-class. kind selects the attributes:
// 30, 40 goes out as x and y, as boxX and boxY, or as boxWidth and boxHeight. two must hold two
// values.
void ds_change_gpart_geometry(int pid, int window, int part, int kind, int, const int16_t *two)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeSubObject, pid, part);
    DsSetAttribute(DsNparent, window);
    switch (kind) {
    case DS_GPART_POSITION:
        DsSetAttribute(DsNx, int(two[0]));
        DsSetAttribute(DsNy, int(two[1]));
        break;
    case DS_GPART_BOX_POSITION:
        DsSetAttribute(DsNboxX, int(two[0]));
        DsSetAttribute(DsNboxY, int(two[1]));
        break;
    case DS_GPART_BOX_SIZE:
        DsSetAttribute(DsNboxWidth, int(two[0]));
        DsSetAttribute(DsNboxHeight, int(two[1]));
        break;
    default: DsError("ds_change_gpart_geometry", "unknown switch\n"); break;
    }
    DsSendRequest();
}

// Common form of the requests that carry the parent window and a single attribute. Parts are
// addressed by their own id, with the window always given as parent.
static void ds_part_request(int type, int pid, int part, int window, int id, int value)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(type, pid, part);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(id, value);
    DsSendRequest();
}

void ds_change_gpart_gc(int pid, int window, int part, int gc) { ds_part_request(DsMsgChangeSubObject, pid, part, window, DsNgc, gc); }
void ds_change_gpart_attr(int pid, int window, int part, int attribute)
{
    ds_part_request(DsMsgChangeSubObject, pid, part, window, DsNattribute, attribute);
}
// The type attribute separates the two destroy requests: 0 here for a single part, 1 in
// ds_destroy_composite.
void ds_destroy_gpart(int pid, int window, int part) { ds_part_request(DsMsgDestroySubObject, pid, part, window, DsNtype, 0); }
void ds_destroy_composite(int pid, int window, int composite)
{
    ds_part_request(DsMsgDestroySubObject, pid, composite, window, DsNtype, 1);
}

// Despite the name nothing comes back to the caller. The request changes the graphics context gc
// and names the window and the part, and no reply is awaited.
void ds_get_gpart_gc(int pid, int window, int part, int gc)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, gc);
    DsSetAttribute(DsNwindow, window);
    DsSetAttribute(DsNsubObject, part);
    DsSendRequest();
}

// The request goes to the window, not to the part that moves. Reference -1 sends the part as the
// last sub-object and 0 as the first; otherwise, for part 12 and reference 7, refSubObject is 7
// and nextSubObject 12.
void ds_shift_gpart(int pid, int window, int part, int reference)
{
    if (!ds_gpart_sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, window);
    if (reference == -1) {
        DsSetAttribute(DsNlastSubObject, part);
    } else if (reference == 0) {
        DsSetAttribute(DsNfirstSubObject, part);
    } else {
        DsSetAttribute(DsNrefSubObject, reference);
        DsSetAttribute(DsNnextSubObject, part);
    }
    DsSendRequest();
}

int ds_get_gtext_label(int pid, int window, int part, char *text, int size)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetSubObject, pid, part);
        DsSetAttribute(DsNparent, window);
        // The empty string asks for the label, as a 0 does for numeric attributes.
        DsSetAttribute(DsNstring, "");
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    intptr_t v = 0;
    const char *label = DsGetAttribute(pid, DsNstring, &v) && v ? reinterpret_cast<const char *>(v) : "";
    // At most size - 1 bytes are copied, which leaves room for the terminator: with size 5 the
    // label "Window" becomes "Wind" and a 0 in text[4]. With size 0 or less text is not touched,
    // and a missing label gives an empty string.
    if (size > 0) {
        size_t n = strnlen(label, size_t(size - 1));
        std::memcpy(text, label, n);
        text[n] = 0;
    }
    return 1;
}

int ds_get_gpart_attr(int pid, int window, int part, int *attribute)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetSubObject, pid, part);
        DsSetAttribute(DsNparent, window);
        DsSetAttribute(DsNattribute, 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    *attribute = ds_reply_value(pid, DsNattribute);
    return 1;
}

// Copies a 32-bit array from the reply, cut to room elements, and returns 0 when the attribute is
// absent. The attribute size counts elements, hence the multiplication for memcpy.
static int ds_copy_ids(int pid, int id, int32_t *to, int room)
{
    intptr_t v = 0;
    if (!DsGetAttribute(pid, id, &v) || !v) return 0;
    int n = DsGetAttributeSize(pid, id);
    if (n > room) n = room;
    if (n > 0) std::memcpy(to, reinterpret_cast<const void *>(v), size_t(n) * sizeof(int32_t));
    return n;
}

// count receives the full size of the list in the reply while parts receives at most room ids.
// With 12 members and room for 10, count is 12 and 10 ids are stored, so a caller must limit its
// loop to room.
int ds_get_composite(int pid, int window, int composite, int *count, int32_t *parts, int room)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetSubObject, pid, composite);
        DsSetAttribute(DsNparent, window);
        // An empty array is enough to ask for the member list; the cast gives the null pointer a
        // definite type for the call.
        DsSetAttribute(DsNsubObjectArray, static_cast<const void *>(nullptr), 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    *count = DsGetAttributeSize(pid, DsNsubObjectArray);
    ds_copy_ids(pid, DsNsubObjectArray, parts, room);
    return 1;
}

// sub_class works both ways: for DS_GPART_GEOMETRY it says on entry which geometry to ask for, and
// on success it receives the object type from the server. The caller must pass the same value
// again on a repeated call, because it is read once more to decode the reply.
int ds_get_gpart_geometry(int pid, int window, int part, int kind, int *sub_class, int *count, int16_t *values,
                          int room)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgGetSubObject, pid, part);
        DsSetAttribute(DsNparent, window);
        switch (kind) {
        case DS_GPART_GEOMETRY: ds_query_geometry(*sub_class); break;
        case DS_GPART_TYPE_POSITION:
            DsSetAttribute(DsNx, 0);
            DsSetAttribute(DsNy, 0);
            break;
        case DS_GPART_BOX:
            for (int id : {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight}) DsSetAttribute(id, 0);
            break;
        default: DsError("ds_get_gpart_geometry", "unknown switch\n"); break;
        }
        // Asked for with every kind, since sub_class is filled from it in each case.
        DsSetAttribute(DsNobjectType, 0);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    // Kept before sub_class is overwritten: the reply holds the attributes chosen by the caller's
    // value, so it has to be decoded with that one.
    int wanted = *sub_class;
    *sub_class = ds_reply_value(pid, DsNobjectType);
    int n = 0;
    if (kind == DS_GPART_GEOMETRY) {
        n = ds_get_geometry(pid, wanted, values, room);
    } else if (kind == DS_GPART_TYPE_POSITION) {
        const int ids[] = {DsNx, DsNy};
        for (; n < 2 && n < room; n++) values[n] = int16_t(ds_reply_value(pid, ids[n]));
    } else if (kind == DS_GPART_BOX) {
        const int ids[] = {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight};
        // Stops at room: with room 2 the box position is stored without its size, and count
        // becomes 2.
        for (; n < 4 && n < room; n++) values[n] = int16_t(ds_reply_value(pid, ids[n]));
    }
    *count = n;
    return 1;
}

int ds_which_gpart(int pid, int window, int, const int16_t *point)
{
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgQueryObject, pid, window);
        DsSetAttribute(DsNsubObject, 0);
        DsSetAttribute(DsNx, int(point[0]));
        DsSetAttribute(DsNy, int(point[1]));
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    // 0 is returned while waiting and also when the reply names no part; -1 means no display or an
    // error reply. The caller cannot tell a wait from an empty spot by the result alone.
    if (status != 1) return status == 0 ? 0 : -1;
    return ds_reply_value(pid, DsNsubObject);
}

// rectangle holds x, y, width and height, and maximum goes to the server as the size attribute. On
// success count is the size the server answers, which may differ from the number of ids stored.
int ds_which_gparts(int pid, int window, int, const int16_t *rectangle, int maximum, int *count, int32_t *parts,
                    int parts_room, int32_t *states, int states_room)
{
    static const int32_t one = 0;
    if (!ds_gpart_sending()) return -1;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgQueryObject, pid, window);
        DsSetAttribute(DsNsubObjectArray, &one, 1);
        DsSetAttribute(DsNx, int(rectangle[0]));
        DsSetAttribute(DsNparent, window);
        DsSetAttribute(DsNy, int(rectangle[1]));
        DsSetAttribute(DsNwidth, int(rectangle[2]));
        DsSetAttribute(DsNheight, int(rectangle[3]));
        DsSetAttribute(DsNsize, maximum);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status != 1) return status;
    *count = ds_reply_value(pid, DsNsize);
    // The two arrays are cut separately, each to its own room, so with different rooms one may
    // hold more entries than the other.
    ds_copy_ids(pid, DsNsubObjectArray, parts, parts_room);
    ds_copy_ids(pid, DsNstatusArray, states, states_room);
    return 1;
}

int ds_get_gpart_sequence(int pid, int window, int kind, int reference)
{
    // Indexed by kind - DS_GPART_FIRST, so the order first, last, next, previous has to match the
    // order of the DS_GPART_ constants.
    static const int ids[] = {DsNfirstSubObject, DsNlastSubObject, DsNnextSubObject, DsNprevSubObject};
    // Protects the table lookup below. It runs before the display check, so an unknown kind
    // returns 0 even without a display.
    if (kind < DS_GPART_FIRST || kind > DS_GPART_PREV) {
        DsError("ds_get_gpart_sequence", "unknown switch\n");
        return 0;
    }
    if (!ds_gpart_sending()) return -1;
    int id = ids[kind - DS_GPART_FIRST];
    // Next and previous are relative to a part, so reference goes along in two attributes, one
    // before and one after the queried id. For first and last the reference is ignored.
    bool relative = kind == DS_GPART_NEXT || kind == DS_GPART_PREV;
    if (!ds_repeated()) {
        DsSetRequest(DsMsgQueryObject, pid, window);
        if (relative) DsSetAttribute(DsNrefSubObject, reference);
        DsSetAttribute(id, 0);
        if (relative) DsSetAttribute(DsNsubObject, reference);
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    // As in ds_which_gpart, 0 covers both a wait and a reply without a part, and other failures
    // become -1.
    if (status != 1) return status == 0 ? 0 : -1;
    return ds_reply_value(pid, id);
}
