// Display, main-window, dialog and pixmap built-ins: further displays and
// the linking of keyboards and windows to them, the process's main windows
// and current display, message dialogs, flushing, and GIF pixmaps through
// the image codec.
//
// Invariants: the only state is the process record's current main window
// and current display; pixmap buffers are bounded by the 4GL variables they
// come from or go to, never by what the image or a count claims.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_term.h"
#include "mir/mir/bi_gfx.h"
#include "mir/mir/bi_print.h"
#include "mir/mir/ds_gif.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// Return codes of a built-in: kLong says that vm_result_long has set a long result, kNone that the
// call gives no value.
constexpr int kLong = 1, kNone = 5;
constexpr int kMaxTitle = 512, kMaxFormat = 256;

int pid() { return proces_header ? proces_header->pid : 0; }
int main_window() { return proces_header ? proces_header->main_window : 0; }
// Argument numbers start at 1. A missing argument reads as 0, so trailing arguments can be left
// out and then act like an explicit 0.
int32_t arg(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }
int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}
// A repeated call while the reply wait is on.
bool waiting() { return (_cpu.status & CPU_INPUT_WAIT) != 0; }
// Callers test waiting() right after the display call and come here before they look at a status
// or an output value. No 4GL variable is written on a pass that will be repeated.
int repeat()
{
    _cpu.status |= CPU_REPEAT;
    return kNone;
}
// An output the caller did not pass is skipped, which makes trailing output arguments optional.
void put_long(int argc, int k, int32_t value)
{
    if (argc >= k) put_lval(vm_arg(k), value);
}

bool is_string(const VmValueCell *cell) { return cell && (cell->flags & SYM_STRING) && !(cell->flags & SYM_ARRAY); }

// Missing or unreadable text gives an empty string, and longer text is cut at limit bytes, not
// characters.
std::string text_arg(int argc, int k, int limit)
{
    if (argc < k) return {};
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) < 0 || !text) return {};
    // The text ends at its first zero byte or after length bytes, whichever comes first, so a
    // string without a terminator is not read past its end. A negative length counts as zero.
    size_t n = strnlen(text, size_t(length > 0 ? length : 0));
    if (n > size_t(limit)) n = size_t(limit);
    return std::string(text, n);
}

// The bytes of a string cell (its declared size).
bool string_bytes(VmValueCell *cell, char **data, int32_t *size)
{
    *data = nullptr;
    *size = 0;
    // A result of 0 from get_adrs_and_size means success here. Arrays of strings have already been
    // turned away by is_string.
    return is_string(cell) && get_adrs_and_size(cell, data, size) == 0 && *data;
}

// A one-dimensional long array: data and elements, or false after the
// value interface's fatal error.
bool long_array(VmValueCell *cell, char **data, int64_t *elements)
{
    int32_t counts[255] = {};
    if (get_aval(cell, data, SYM_LONG, 1, counts) < 0 || !*data) return false;
    *elements = counts[0] > 0 ? counts[0] : 0;
    // An array without elements still counts as success, with elements set to 0, so callers must
    // bound every copy by elements and not by this result alone.
    return true;
}

}  // namespace

// ------------------------------------------------------------------ displays

int gfx_open_display(int argc)
{
    std::string name = text_arg(argc, 1, kMaxTitle);
    int id = ds_open_display(pid(), name.c_str());
    if (waiting()) return repeat();
    return long_result(id);
}

int gfx_link_display(int argc)
{
    // The 4GL call gives its two arguments in the opposite order to ds_link_display, hence 2
    // before 1. Swapping them back would still compile, as both are plain integers.
    int status = ds_link_display(pid(), arg(argc, 2), arg(argc, 1));
    if (waiting()) return repeat();
    // Only status 1 counts as success. Every other status, negative ones included, reaches the 4GL
    // program as 0.
    return long_result(status == 1 ? 1 : 0);
}

int gfx_link_keyboard(int argc)
{
    int status = ds_link_keyboard(pid(), arg(argc, 2), arg(argc, 1), 1);
    if (waiting()) return repeat();
    return long_result(status == 1 ? 1 : 0);
}

int gfx_unlink_keyboard(int argc)
{
    // Unlinking is the same operation as linking, with 0 in place of the second argument and a
    // last parameter of 0 instead of 1.
    int status = ds_link_keyboard(pid(), 0, arg(argc, 1), 0);
    if (waiting()) return repeat();
    return long_result(status == 1 ? 1 : 0);
}

int gfx_close_display(int argc)
{
    ds_close_display(pid(), arg(argc, 1));
    return kNone;
}

int gfx_current_display(int) { return long_result(proces_header ? proces_header->graphics_display : 0); }

int gfx_change_display(int argc)
{
    // Only the process record changes, with no check of the number and no display call.
    // gfx_create_mwindow reads it later as the default display.
    if (proces_header) proces_header->graphics_display = arg(argc, 1);
    return kNone;
}

int gfx_get_display_data(int argc)
{
    // Zeroed first, so an entry that ds_get_server_data leaves alone reaches the caller as 0.
    int values[9] = {};
    int type = ds_get_server_data(values, 9);
    char *data = nullptr;
    int64_t elements = 0;
    if (argc >= 1 && long_array(vm_arg(1), &data, &elements)) {
        // A shorter array takes the leading values: with 4 elements, values 0 to 3 are stored.
        // Elements past the ninth keep what they held. The type is returned even when no usable
        // array was passed.
        int64_t n = elements < 9 ? elements : 9;
        for (int64_t i = 0; i < n; i++) {
            int32_t v = values[i];
            // The array arrives as a char pointer, so elements are addressed in steps of 4 bytes
            // and copied with memcpy, which needs no alignment.
            std::memcpy(data + 4 * i, &v, sizeof v);
        }
    }
    return long_result(type);
}

int gfx_sync_server(int)
{
    ds_flush();
    return kNone;
}

int gfx_inherit_object(int argc)
{
    ds_inherit_object(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

// ------------------------------------------------------------------ main windows

int gfx_create_mwindow(int argc)
{
    std::string title = text_arg(argc, 1, kMaxTitle);
    int mode = arg(argc, 2), flags = arg(argc, 3);
    DsWindowPlacement place = {};
    // A fourth argument decides the display, even when it is 0. Without one, flag 0x400 puts the
    // current main window's number in this field, and otherwise the current display is used. Flags
    // of 0x401 thus give the main window, flags of 1 the display.
    if (argc >= 4) place.display = arg(argc, 4);
    else place.display = (flags & 0x400) ? main_window() : (proces_header ? proces_header->graphics_display : 0);
    int group = proces_header ? proces_header->pgrp : 0;
    return long_result(ds_create_mwindow(pid(), group, title.c_str(), mode, flags, &place));
}

int gfx_current_mwindow(int) { return long_result(main_window()); }

int gfx_change_mwindow(int argc)
{
    // This number is the target of the title, size, mode and attribute calls on the main window,
    // which pass it on unchecked.
    if (proces_header) proces_header->main_window = arg(argc, 1);
    return kNone;
}

int gfx_set_mwindow_title(int argc)
{
    std::string title = text_arg(argc, 1, kMaxTitle);
    ds_change_mwindow_title(pid(), main_window(), title.c_str());
    return kNone;
}

int gfx_set_mwindow_size(int argc)
{
    ds_set_mwindow_size(pid(), main_window(), arg(argc, 1), arg(argc, 2), arg(argc, 3));
    return kNone;
}

int gfx_set_mwindow_mode(int argc)
{
    ds_set_mwindow_mode(pid(), main_window(), arg(argc, 1), arg(argc, 2));
    return kNone;
}

int gfx_get_mwindow_mode(int argc)
{
    int mode = 0, flags = 0;
    int status = ds_get_mwindow_mode(pid(), main_window(), &mode, &flags);
    if (waiting()) return repeat();
    // The caller's variables keep their old values unless the status is 1.
    if (status == 1) {
        put_long(argc, 1, mode);
        put_long(argc, 2, flags);
    }
    return long_result(1);
}

int gfx_get_mwindow_size(int argc)
{
    // Argument 1 works both ways: its value goes in with the request, and the flags that come back
    // overwrite it.
    int flags = arg(argc, 1), width = 0, height = 0;
    int status = ds_get_mwindow_size(pid(), main_window(), &flags, &width, &height);
    if (waiting()) return repeat();
    if (status == 1) {
        put_long(argc, 1, flags);
        put_long(argc, 2, width);
        put_long(argc, 3, height);
    }
    return long_result(1);
}

namespace {

int window_attributes(int argc, int array_arg, bool main, int window)
{
    char *data = nullptr;
    int64_t elements = 0;
    // The array is checked before anything is asked of the display, so a call without a usable
    // array ends here with 0.
    if (argc < array_arg || !long_array(vm_arg(array_arg), &data, &elements)) return long_result(0);
    int32_t list[17] = {};
    int count = 0;
    int status = main ? ds_get_mwindow_attributes(pid(), window, &count, list)
                      : ds_get_window_attributes(pid(), window, &count, list);
    if (waiting()) return repeat();
    if (status != 1) return long_result(0);
    // The list has room for 17 entries. Cutting the count keeps the copy below from reading past
    // it.
    if (count > 17) count = 17;
    // A window's list goes only into an array that holds all of it.
    if (!main && elements < count) return long_result(0);
    // For a main window a short array takes the front of the list: a count of 17 and 10 elements
    // copy 10 values.
    int64_t n = count < elements ? count : elements;
    if (n > 0) std::memcpy(data, list, size_t(n) * sizeof(int32_t));
    return long_result(1);
}

}  // namespace

int gfx_get_mwindow_attr(int argc) { return window_attributes(argc, 1, true, main_window()); }
// The window comes from argument 1 and the array moves to argument 2, whereas the main-window form
// takes its window from the process record.
int gfx_get_window_attr(int argc) { return window_attributes(argc, 2, false, arg(argc, 1)); }

int gfx_destroy_mwindow(int argc)
{
    ds_destroy_window(pid(), arg(argc, 1));
    return kNone;
}

int gfx_dialog(int argc)
{
    if (argc < 2) return kNone;
    int kind = arg(argc, 1);
    std::string format = text_arg(argc, 2, kMaxFormat);
    // sym_sprintf is given no size, so this buffer must have room for the longest text it can
    // produce.
    std::vector<char> text(SYM_PRINT_ROOM);
    // Kind and format are the first two arguments, so the values to format start two cells further
    // on. A call with five arguments hands over three.
    sym_sprintf(_cpu.stack_top ? _cpu.stack_top + 2 : nullptr, argc - 2, text.data(), format.c_str());
    // The formatted text is a value, never a format: a "%" in it arrives as it is.
    ds_send_message(pid(), kind, "%s", text.data());
    return kNone;
}

// ------------------------------------------------------------------ pixmaps

int gfx_get_pixmap_info(int argc)
{
    char *data = nullptr;
    int32_t size = 0;
    // The image is measured by the string's declared size, not by its text length, because GIF
    // data can contain zero bytes.
    if (argc < 1 || !string_bytes(vm_arg(1), &data, &size)) return long_result(0);
    int colours = 0, width = 0, height = 0;
    int rc = ds_decompress_gif_info(reinterpret_cast<const unsigned char *>(data), size, &colours, &width, &height);
    if (rc) {
        put_long(argc, 2, width);
        put_long(argc, 3, height);
        put_long(argc, 4, colours);
    }
    return long_result(rc);
}

int gfx_compress_pixmap(int argc)
{
    if (argc < 6) return long_result(0);
    char *out = nullptr;
    int32_t capacity = 0;
    if (!string_bytes(vm_arg(6), &out, &capacity)) return long_result(0);
    char *table_data = nullptr;
    int64_t table_elements = 0;
    if (!long_array(vm_arg(1), &table_data, &table_elements)) return long_result(0);
    int64_t colours = arg(argc, 2);
    // The colour count is held to what the table variable contains: 256 colours claimed for a
    // 16-element array become 16, and a negative count becomes 0. The copy below relies on it.
    if (colours > table_elements) colours = table_elements;
    if (colours < 0) colours = 0;
    int32_t width = arg(argc, 4), height = arg(argc, 5);
    char *pixels = nullptr;
    int32_t pixel_bytes = 0;
    // The encoder reads width x height bytes whatever the string holds.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return long_result(0);
    // The product is formed in 64 bits, since 65535 x 65535 is 4294836225 and does not fit a
    // 32-bit int.
    if (!string_bytes(vm_arg(3), &pixels, &pixel_bytes) || int64_t(pixel_bytes) < int64_t(width) * height)
        return long_result(0);
    std::vector<uint32_t> table(static_cast<size_t>(colours));
    if (colours > 0) std::memcpy(table.data(), table_data, table.size() * sizeof(uint32_t));
    // Goes in as the room of the output string and comes back as the length written, which
    // argument 7 receives on success.
    int written = capacity;
    int rc = ds_compress_gif(table.data(), int(colours), reinterpret_cast<const unsigned char *>(pixels), pixel_bytes,
                             width, height, reinterpret_cast<unsigned char *>(out), &written);
    if (rc) put_long(argc, 7, written);
    return long_result(rc);
}

int gfx_decompress_pixmap(int argc)
{
    char *data = nullptr;
    int32_t size = 0;
    if (argc < 3 || !string_bytes(vm_arg(1), &data, &size)) return long_result(0);
    char *table_data = nullptr;
    int64_t table_elements = 0;
    if (!long_array(vm_arg(2), &table_data, &table_elements)) return long_result(0);
    char *pixels = nullptr;
    int32_t pixel_bytes = 0;
    if (!string_bytes(vm_arg(3), &pixels, &pixel_bytes)) return long_result(0);
    int max_colours = table_elements > 256 ? 256 : int(table_elements);
    std::vector<uint32_t> table(256);
    int transparent = -1;
    // Pixels are decoded straight into the caller's string, bounded by its declared size, while
    // the colours go to a local table first. The caller's colour array therefore changes only on
    // success.
    int rc = ds_decompress_gif(reinterpret_cast<const unsigned char *>(data), size, table.data(), max_colours,
                               reinterpret_cast<unsigned char *>(pixels), pixel_bytes, &transparent);
    // Copies as many entries as the array holds, up to 256. Colours the decoder did not set arrive
    // as 0, and elements beyond the 256th are untouched.
    if (rc && max_colours > 0) std::memcpy(table_data, table.data(), size_t(max_colours) * sizeof(uint32_t));
    return long_result(rc);
}
