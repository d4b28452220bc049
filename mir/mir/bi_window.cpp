// The character-screen built-ins over the display link's window operations.
#include "mir/mir/bi_window.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_field.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// Carries character-screen calls of a program over to the display link, for the calling process
// and mostly for its current window, whose id is kept in the process header. Arguments are read by
// position from the VM, a result is left there, and the returned kind says which sort of result it
// is. Queries and field input cannot block: while the answer is outstanding they ask to be run
// again from the top, and CPU_REPLY_WAIT tells such a rerun from a first run. The control-sequence
// built-ins send nothing; they return strings that take effect when printed.
constexpr int kLong = 1, kString = 3, kNone = 5;
constexpr char ESC = 0x1B;

// Without a current process this and the two window getters give 0, and set_cur does nothing, so
// callers need no check of their own.
int pid() { return proces_header ? proces_header->pid : 0; }
int cur() { return proces_header ? proces_header->screen_window : 0; }
int main_window() { return proces_header ? proces_header->main_window : 0; }
void set_cur(int window)
{
    if (proces_header) proces_header->screen_window = window;
}

// Positions count from 1. An argument the caller left out reads as `missing`, so a position sent
// less 1 becomes -1 when omitted.
int32_t arg(int argc, int k, int32_t missing = 0) { return argc >= k ? get_lval(vm_arg(k)) : missing; }

int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

// The interpreter runs the built-in again from its first line, so anything done before this return
// is done again unless it is guarded by CPU_REPLY_WAIT. No result is stored.
int repeat()
{
    _cpu.status |= CPU_REPEAT;
    return kNone;
}

// The bytes of a string argument: up to its zero byte or its declared
// length.
std::string text_arg(int k)
{
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 0) < 0 || !text) return {};
    // The search is bounded by the declared length because a text that fills its variable has no
    // zero byte. Five bytes holding a, b, 0, x, y give "ab".
    const void *zero = std::memchr(text, 0, size_t(length));
    if (zero) length = int(static_cast<const char *>(zero) - text);
    return std::string(text, size_t(length));
}

// A string result; the value interface shortens it to the room the string
// work area has left.
int string_result(const std::string &bytes)
{
    // The length is passed explicitly since a sequence may contain zero bytes, as scr_cp(0, 0)
    // does.
    s_assign_top(bytes.data(), int(bytes.size()));
    return kString;
}

// n copies of one byte, for the count functions (default 1, none below 0).
// A count beyond the work area could never fit and is cut to it.
int repeated(int argc, char byte)
{
    int32_t n = arg(argc, 1, 1);
    if (n < 0) n = 0;
    if (n > VM_SCRATCH_SIZE) n = VM_SCRATCH_SIZE;
    return string_result(std::string(size_t(n), byte));
}

// Builds 0x1B followed by the low byte of each value. Values are not range-checked but wrap: 300
// is sent as 44.
std::string esc(std::initializer_list<int> bytes)
{
    std::string s(1, ESC);
    for (int b : bytes) s.push_back(char(b & 0xFF));
    return s;
}

// Writes to the variable passed as argument k; this is how a built-in returns more than its one
// result.
void put_long(int k, int32_t value) { put_lval(vm_arg(k), value); }

}  // namespace

// ------------------------------------------------------------------ windows

int scr_new_window(int argc)
{
    // The third and fourth arguments are positions and go out less 1; the first two pass
    // unchanged.
    int id = ds_newwin(pid(), main_window(), arg(argc, 1), arg(argc, 2), arg(argc, 3) - 1, arg(argc, 4) - 1, 7, 0);
    // The id becomes current whatever its value; scr_output treats a current window of 0 as no
    // window.
    set_cur(id);
    return long_result(id);
}

int scr_sub_window(int argc)
{
    // The first argument passes unchanged, which moves the positions to arguments 4 and 5 here and
    // in scr_frame_window.
    int id = ds_subwin(pid(), main_window(), arg(argc, 1), arg(argc, 2), arg(argc, 3), arg(argc, 4) - 1,
                       arg(argc, 5) - 1);
    set_cur(id);
    return long_result(id);
}

int scr_frame_window(int argc)
{
    int id = ds_framewin(pid(), main_window(), arg(argc, 1), arg(argc, 2), arg(argc, 3), arg(argc, 4) - 1,
                         arg(argc, 5) - 1, arg(argc, 6), arg(argc, 7));
    set_cur(id);
    return long_result(id);
}

int scr_change_window(int argc)
{
    // Only the process's own record changes and nothing is sent to the display. The id is not
    // checked, and a call without argument leaves 0, no current window.
    set_cur(arg(argc, 1));
    return kNone;
}

int scr_current_window(int) { return long_result(cur()); }

// Destroying the current window leaves the process without one, so the display is asked which
// window is current now. Destroying another window needs no answer: with 3 current, deleting 5
// returns at once and leaves 3 current. CPU_REPLY_WAIT is only tested here, never set or cleared.
int scr_del_window(int argc)
{
    int window = arg(argc, 1);
    // A repeated call only waits for the display's current window.
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        ds_destroy_window(pid(), window);
        if (window != cur()) return kNone;
    }
    int current = 0;
    int status = ds_current_window(pid(), main_window(), &current);
    if (status == 0) return repeat();
    // Status 1 carries the new current window. After an error reply the record is set to 0, so
    // that it does not go on naming the destroyed window.
    set_cur(status == 1 ? current : 0);
    return kNone;
}

int scr_free_win(int argc) { return scr_del_window(argc); }

int scr_move_window(int argc)
{
    // The link takes the two values in the opposite order to the built-in: arguments (10, 5) are
    // sent as 4, 9.
    ds_move_window(pid(), cur(), arg(argc, 2) - 1, arg(argc, 1) - 1);
    return kNone;
}

int scr_resize_window(int argc)
{
    // Swapped as in scr_move_window, but sizes are not reduced by 1: (80, 24) is sent as 24, 80.
    ds_resize_window(pid(), cur(), arg(argc, 2), arg(argc, 1));
    return kNone;
}

// From here to the foreground colour the window is the first argument, not the current one, and
// the current window stays as it was.
int scr_map_window(int argc)
{
    ds_map_window(pid(), arg(argc, 1));
    return kNone;
}
int scr_unmap_window(int argc)
{
    ds_unmap_window(pid(), arg(argc, 1));
    return kNone;
}
int scr_first_win(int argc)
{
    ds_make_first_window(pid(), arg(argc, 1));
    return kNone;
}
int scr_last_win(int argc)
{
    ds_make_last_window(pid(), arg(argc, 1));
    return kNone;
}
int scr_scroll(int argc)
{
    ds_scroll_on(pid(), arg(argc, 1));
    return kNone;
}
int scr_no_scroll(int argc)
{
    ds_scroll_off(pid(), arg(argc, 1));
    return kNone;
}
int scr_set_background_color(int argc)
{
    ds_set_background(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}
int scr_set_foreground_color(int argc)
{
    ds_set_foreground(pid(), arg(argc, 1), arg(argc, 2));
    return kNone;
}
int scr_cursor_on(int)
{
    ds_on_cursor(pid(), cur());
    return kNone;
}
int scr_cursor_off(int)
{
    ds_off_cursor(pid(), cur());
    return kNone;
}

// Without an argument the current window is refreshed, otherwise the named one, which need not be
// current. The result is the long 0 either way.
int scr_refresh(int argc)
{
    if (argc >= 1) ds_wrefresh(pid(), arg(argc, 1), 37);
    else ds_wrefresh(pid(), cur(), 1);
    return long_result(0);
}

int scr_wrebuild(int argc)
{
    ds_rebuild(pid(), main_window(), arg(argc, 1));
    return kNone;
}

int scr_box(int argc)
{
    // Only the first two arguments are positions and lose 1, so (1, 1) addresses 0, 0. The others
    // go out as given; scr_cl_screen follows the same rule.
    ds_box(pid(), cur(), arg(argc, 1) - 1, arg(argc, 2) - 1, arg(argc, 3), arg(argc, 4), arg(argc, 5));
    return kNone;
}

int scr_cl_screen(int argc)
{
    ds_cl_screen(pid(), cur(), arg(argc, 1) - 1, arg(argc, 2) - 1, arg(argc, 3), arg(argc, 4));
    return kNone;
}

int scr_output(int argc)
{
    // Without a current window nothing is printed and no argument is evaluated.
    if (!cur()) return kNone;
    for (int k = 1; k <= argc; k++) {
        VmValueCell *cell = vm_arg(k);
        std::string text;
        // A plain string is printed from its own bytes at full length. Other values, and arrays,
        // are formatted into the 128-byte buffer, which bounds their printed length.
        if (cell && (cell->flags & SYM_STRING) && !(cell->flags & SYM_ARRAY)) {
            text = text_arg(k);
        } else {
            char buffer[128];
            _get_sval(cell, buffer, int(sizeof buffer), 2);
            text = buffer;
        }
        ds_print_primitive(pid(), cur(), text.data(), int(text.size()));
    }
    return kNone;
}

// ------------------------------------------------------------------ queries

int scr_window_size(int argc)
{
    // The variables are written only after a good reply, the columns first and the rows second.
    // The result is 1 once a reply of either sort is in, so after an error the variables simply
    // keep their old values.
    int rows = 0, columns = 0;
    int status = ds_get_window_size(pid(), cur(), &rows, &columns);
    if (status == 0) return repeat();
    if (status == 1) {
        if (argc >= 1) put_long(1, columns);
        if (argc >= 2) put_long(2, rows);
    }
    return long_result(1);
}

// Stores the column first and the row second, both counted from 1: a cursor at row 0, column 9
// gives 10 and 1. Unlike scr_window_size it returns the status itself, so the caller can tell an
// error.
int scr_get_cp(int argc)
{
    int row = 0, column = 0;
    int status = ds_rget_row_column(pid(), cur(), &row, &column);
    if (status == 0) return repeat();
    if (status == 1) {
        if (argc >= 1) put_long(1, column + 1);
        if (argc >= 2) put_long(2, row + 1);
    }
    return long_result(status);
}

static int row_or_column(bool want_row)
{
    // Starting at -1 makes the final +1 give 0, which cannot be mistaken for a real position
    // because those start at 1.
    int row = -1, column = -1;
    int status = ds_rget_row_column(pid(), cur(), &row, &column);
    if (status == 0) return repeat();
    // After an error reply both read as 0.
    return long_result((want_row ? row : column) + 1);
}

int scr_get_row(int) { return row_or_column(true); }
int scr_get_column(int) { return row_or_column(false); }

int scr_keyin(int argc)
{
    int key = 0;
    // A false return means no key has arrived yet, so the built-in is run again.
    if (!ds_keyin(pid(), cur(), &key, arg(argc, 1))) return repeat();
    std::string out;
    // Keys from 0 to 256 become one byte; 256 wraps to a zero byte.
    if (key >= 0 && key <= 256) {
        out.push_back(char(key & 0xFF));
    } else if (uint32_t(key) >> 24 >= 0x80) {
        // A multibyte character arrives as its four bytes.
        uint32_t u = uint32_t(key);
        // The most significant byte goes first: 0xF09F9880 gives F0 9F 98 80.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((u >> shift) & 0xFF));
    } else {
        // Keys from 257 up to 0x7FFFFFFF have no text form and yield a single zero byte.
        out.push_back('\0');
    }
    s_assign_top(out.data(), int(out.size()));
    return kString;
}

// Dumps the main window, not the current one, into a string variable and returns the number of
// rows. An argument that is not a string variable with room, or a dump without rows, gives -1 and
// leaves the variable alone.
int scr_dump_screen(int argc)
{
    VmValueCell *cell = argc >= 1 ? vm_arg(1) : nullptr;
    if (!cell || !(cell->flags & SYM_STRING) || cell->size <= 0) return long_result(-1);
    // The extra byte stays zero because the dump is limited to the variable's size, so the strlen
    // below always ends inside the buffer.
    std::string buffer(size_t(cell->size) + 1, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    int rows = ds_dump_window(pid(), main_window(), main_window(), bytes, cell->size, 0, 0);
    if (rows <= 0) return long_result(-1);
    put_sval(cell, buffer.c_str(), int(std::strlen(buffer.c_str())));
    return long_result(rows);
}

// The three printer built-ins address the main window, so changing the current window between open
// and close does not matter.
int scr_open_aux(int) { return long_result(ds_open_aux(pid(), main_window())); }

int scr_aux(int argc)
{
    std::string text = argc >= 1 ? text_arg(1) : std::string();
    ds_print_aux(pid(), main_window(), text.c_str(), int(text.size()), arg(argc, 2));
    return kNone;
}

int scr_close_aux(int)
{
    ds_close_aux(pid(), main_window());
    return kNone;
}

// ------------------------------------------------------------------ in-band sequences

int scr_bs(int argc) { return repeated(argc, 0x08); }
int scr_rfs(int argc) { return repeated(argc, 0x0C); }
int scr_lf(int argc) { return repeated(argc, 0x0A); }
int scr_cs(int argc) { return string_result(esc({arg(argc, 1) + 2})); }
int scr_cf(int argc)
{
    int64_t v = (int64_t(arg(argc, 1)) - 117) % 256;
    if (v < 0) v += 256;
    return string_result(std::string(1, char(v)));
}
int scr_cp(int argc)
{
    std::string s = esc({0x09, arg(argc, 1)});
    s += esc({0x0B, arg(argc, 2)});
    return string_result(s);
}
int scr_fg(int argc) { return string_result(esc({arg(argc, 1) + 48})); }
int scr_bg(int argc) { return string_result(esc({arg(argc, 1) + 56})); }
int scr_sf(int argc) { return string_result(esc({arg(argc, 1) + 32})); }
int scr_tab(int argc)
{
    // Reports call this for every field of every line: its four bytes go
    // straight to the result, no string is built for them.
    int32_t n = arg(argc, 1);
    const char bytes[4] = {ESC, 0x14, char((n / 64 + 33) & 0xFF), char((n % 64 + 33) & 0xFF)};
    // A string result ends at a zero byte (a quotient or remainder of 223).
    int length = !bytes[2] ? 2 : !bytes[3] ? 3 : 4;
    char *base = _cpu.scratch_base, *out = _cpu.scratch_free;
    if (base && out >= base && out + length < base + VM_SCRATCH_SIZE) {
        // written where the result goes: the work area's own text is taken as it is
        std::memcpy(out, bytes, size_t(length));
        out[length] = '\0';
        s_assign_top(out, length);
    } else {
        s_assign_top(bytes, 4);   // shortened to the room left
    }
    return kString;
}
int scr_pc(int argc) { return string_result(esc({0x13, arg(argc, 1) + 32})); }
int scr_pf(int argc) { return string_result(esc({0x15, arg(argc, 1) + 32})); }
int scr_pp(int argc)
{
    std::string text = argc >= 1 ? text_arg(1) : std::string();
    if (text.size() >= 224) return string_result({});
    return string_result(esc({0x22, int(text.size()) + 32}) + text);
}
int scr_delch(int argc) { return string_result(esc({0x1A, arg(argc, 1)})); }
int scr_deleteln(int argc) { return string_result(esc({0x17, arg(argc, 1)})); }
int scr_insch(int argc)
{
    std::string text = argc >= 1 ? text_arg(1) : std::string();
    return string_result(esc({ESC}) + text + esc({0x1C}));
}
int scr_insertln(int argc)
{
    std::string text = argc >= 1 ? text_arg(1) : std::string();
    return string_result(esc({0x18}) + text);
}

namespace {

// Standard base64 with padding, three bytes to four characters. The 16-byte header of scr_bc
// becomes 24 characters ending in "==".
std::string base64(const unsigned char *data, size_t n)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < n) v |= data[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? alphabet[v & 63] : '=');
    }
    return out;
}

}  // namespace

// Picks one of three layouts by the number of arguments. Exactly four: the numbers as 32-bit
// values, most significant byte first, in base64. Five or more: one byte for each number, raised
// by 32. Three or fewer: the first number split over two bytes. All end with the same trailer.
int scr_bc(int argc)
{
    int32_t a = arg(argc, 1), b = arg(argc, 2);
    std::string text = argc >= 3 ? text_arg(3) : std::string();
    int32_t length = int32_t(text.size());
    const std::string trailer = esc({'d', 0xFF});
    if (argc == 4) {
        unsigned char raw[16];
        const int32_t values[4] = {a, b, length, arg(argc, 4)};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) raw[i * 4 + j] = (uint32_t(values[i]) >> (24 - 8 * j)) & 0xFF;
        return string_result(esc({0x19}) + base64(raw, sizeof raw) + text + trailer);
    }
    // Tested only after the four-argument layout, which carries a full 32-bit length. In the other
    // two the length shares one byte with the offset 32, so 223 is the limit.
    if (length > 223) return string_result({});
    if (argc >= 5)
        return string_result(esc({0x17, a + 32, b + 32, length + 32, arg(argc, 4) + 32, arg(argc, 5) + 32}) + text +
                             trailer);
    // The low six bits and the top two bits of the first number travel apart, so neither byte
    // overflows: 200 is sent as 8 + 32 = 40 and 192 + 32 = 224.
    return string_result(esc({0x18, (a & 63) + 32, b + 32, length + 32, (a & 192) + 32}) + text + trailer);
}

// ------------------------------------------------------------------ field input

namespace {

// The leading numbers of a data.input format (column, row, minimum and
// maximum length, 0 when missing) and the options behind them.
struct FieldFormat {
    int32_t numbers[4] = {0, 0, 0, 0};
    std::string options;
};

// Reads up to four numbers separated by blanks or commas and stops at the first thing that is not
// a digit. "10,5,1,20 AB" gives 10, 5, 1, 20 and the options "AB"; "5 A" gives 5, 0, 0, 0 and "A".
FieldFormat parse_format(const std::string &format)
{
    FieldFormat f;
    size_t at = 0;
    for (int k = 0; k < 4; k++) {
        while (at < format.size() && (format[at] == ' ' || format[at] == ',')) at++;
        if (at >= format.size() || !std::isdigit(static_cast<unsigned char>(format[at]))) break;
        int64_t v = 0;
        while (at < format.size() && std::isdigit(static_cast<unsigned char>(format[at]))) {
            // Digits after the seventh significant one are skipped but still consumed, so the
            // value stays at or below 9999999 and fits the 32-bit field.
            if (v < 1000000) v = v * 10 + (format[at] - '0');
            at++;
        }
        f.numbers[k] = int32_t(v);
    }
    while (at < format.size() && format[at] == ' ') at++;
    // Only blanks are skipped after the fourth number, so a comma there becomes part of the
    // options.
    f.options = format.substr(at);
    return f;
}

// The event array of data.input: at least 12 longs.
int32_t *event_array(int k)
{
    // The pointer returned leads into the program's own array, so what the caller writes there is
    // seen by the program directly.
    char *data = nullptr;
    int32_t counts[1] = {0};
    if (get_aval(vm_arg(k), &data, SYM_LONG, 1, counts) < 0 || !data) return nullptr;
    if (counts[0] < 12) {
        mul_vsh_error("Dimensions too small for event structure");
        return nullptr;
    }
    return reinterpret_cast<int32_t *>(data);
}

// Field input at the position of the format, or at the cursor of the
// current window when the format gives none (or at `position`, row and
// column, when the caller has asked for it); the step's result.
int field_step(const FieldFormat &f, VmValueCell *result, const std::string &initial, std::string *text, int *end_key,
               const int *position = nullptr)
{
    static int row = 0, column = 0;   // kept from the first call of a field
    // A position from the caller wins. Otherwise it is worked out on the first run only; reruns
    // keep it, since the cursor may have moved while the field was being edited.
    if (position) {
        row = position[0];
        column = position[1];
    } else if (!(_cpu.status & CPU_REPLY_WAIT)) {
        // Both column and row must be given; if either is 0 the cursor position is used for both.
        if (f.numbers[0] == 0 || f.numbers[1] == 0) {
            ds_get_row_column(pid(), cur(), &row, &column);
        } else {
            column = f.numbers[0] - 1;
            row = f.numbers[1] - 1;
        }
    }
    std::string options = f.options;
    if (result && (result->flags & SYM_ZSS_STRING)) options += "MB";
    return ds_rwinput(cur(), row, column, text, initial.c_str(), f.numbers[2], f.numbers[3], f.numbers[3],
                      options.c_str(), end_key);
}

}  // namespace

int scr_data_input(int argc)
{
    FieldFormat f = parse_format(argc >= 1 ? text_arg(1) : std::string());
    VmValueCell *result = argc >= 2 ? vm_arg(2) : nullptr;
    std::string initial = argc >= 3 ? text_arg(3) : std::string();
    int32_t *events = nullptr;
    // The array is checked on each run before any input is taken. A bad one ends the process, and
    // the wait mark is cleared first so it does not leak into a later built-in.
    if (argc >= 4 && !(events = event_array(4))) {
        _cpu.status &= ~CPU_REPLY_WAIT;
        interp_error_ends_process();
        return kNone;
    }
    std::string text = initial;
    int end_key = 0;
    int step = field_step(f, result, initial, &text, &end_key);
    switch (step) {
    case DS_FIELD_ENDED:
    case DS_FIELD_SERVER_DONE:
        _cpu.status &= ~CPU_REPLY_WAIT;
        put_sval(result, text.c_str(), int(text.size()));
        if (events) {
            // After a finished field all twelve longs are written, with zeros where there is
            // nothing to report.
            int32_t record[12] = {};
            if (step == DS_FIELD_SERVER_DONE) {
                record[0] = 4;   // keyPress
                // An input completed by the display server without an end key is reported as key
                // 13, carriage return.
                record[2] = end_key ? end_key : 13;
            } else if (const int32_t *current = DsGetCurrentEvent(pid())) {
                evt_get_event(current, record);
            }
            std::memcpy(events, record, sizeof record);
        }
        if (argc >= 5) put_lval(vm_arg(5), end_key);
        return kNone;
    case DS_FIELD_KEY_HANDLED:
    case DS_FIELD_WAITING:
        // The mark stays set so that the rerun continues this field at its kept position instead
        // of starting a new one.
        _cpu.status |= CPU_REPLY_WAIT;
        return repeat();
    case DS_FIELD_CLICK:
    case DS_FIELD_WINDOW_EVENT:
    case DS_FIELD_SELECTION:
    case DS_FIELD_MESSAGE:
        _cpu.status &= ~CPU_REPLY_WAIT;
        // Without an event array the program could not be told what happened, so the input simply
        // starts again as a first run.
        if (!events) return repeat();
        put_sval(result, "", 0);
        // Here the array is written only if there is a current event; otherwise it keeps its old
        // contents, unlike after a finished field.
        if (const int32_t *current = DsGetCurrentEvent(pid())) {
            int32_t record[12] = {};
            evt_get_event(current, record);
            std::memcpy(events, record, sizeof record);
        }
        if (argc >= 5) put_lval(vm_arg(5), end_key);
        return kNone;
    default:
        _cpu.status &= ~CPU_REPLY_WAIT;
        return repeat();
    }
}

int scr_get(int argc)
{
    int32_t x = arg(argc, 1), y = arg(argc, 2);
    std::string prompt = argc >= 3 ? text_arg(3) : std::string();
    int32_t attribute = arg(argc, 4);
    FieldFormat f = parse_format(argc >= 5 ? text_arg(5) : std::string());
    VmValueCell *result = argc >= 6 ? vm_arg(6) : nullptr;
    std::string initial = argc >= 7 ? text_arg(7) : std::string();
    // Shown once before the input and again after it. The prompt is passed as data with its
    // length, so percent signs in it are not taken as formatting. The attribute is set back to 0
    // afterwards.
    auto show_prompt = [&] {
        ds_wmove(pid(), cur(), y - 1, x - 1);
        ds_cf_on(pid(), cur(), attribute);
        ds_wprintw(pid(), cur(), "%-.*s", int(prompt.size()), prompt.c_str());
        ds_cf_on(pid(), cur(), 0);
    };
    // The processes whose get waits for the cursor position.
    static std::set<int> asking;
    const bool first = !(_cpu.status & CPU_REPLY_WAIT);
    if (first) {
        show_prompt();
        // Drops an entry that an earlier, interrupted get of the same process may have left.
        asking.erase(pid());
    }
    int position[2] = {0, 0};
    bool have_position = false;
    // CPU_REPLY_WAIT covers two waits here, for the cursor position and for the field. The set
    // tells them apart: a rerun asks for the position only while its process is still listed.
    if ((f.numbers[0] == 0 || f.numbers[1] == 0) && (first || asking.count(pid()))) {
        int status = ds_rget_row_column(pid(), cur(), &position[0], &position[1]);
        if (status == 0) {
            asking.insert(pid());
            _cpu.status |= CPU_REPLY_WAIT;
            return repeat();
        }
        asking.erase(pid());
        // After an error reply the field is placed at the top left corner.
        if (status != 1) position[0] = position[1] = 0;
        have_position = true;
    } else if (first) {
        position[0] = f.numbers[1] - 1;
        position[1] = f.numbers[0] - 1;
        have_position = true;
    }
    std::string text = initial;
    int end_key = 0;
    // Once the field is running no position is passed, and field_step goes on with the one it
    // kept.
    int step = field_step(f, result, initial, &text, &end_key, have_position ? position : nullptr);
    if (step == DS_FIELD_ENDED || step == DS_FIELD_SERVER_DONE) {
        _cpu.status &= ~CPU_REPLY_WAIT;
        show_prompt();
        ds_wrefresh(pid(), cur(), 1);
        put_sval(result, text.c_str(), int(text.size()));
        return kNone;
    }
    if (step == DS_FIELD_KEY_HANDLED || step == DS_FIELD_WAITING) {
        _cpu.status |= CPU_REPLY_WAIT;
        return repeat();
    }
    // Clicks and other events are not reported by get. Clearing the mark makes the rerun a first
    // run, which draws the prompt anew and starts the field again.
    _cpu.status &= ~CPU_REPLY_WAIT;
    return repeat();
}

int scr_input(int argc)
{
    std::string text;
    if (argc < 1) {
        // Without arguments one line is still read, and its text is dropped.
        ds_datainput(&text, "", 0, 0, 1023, "", cur());
        return kNone;
    }
    for (int k = 1; k <= argc; k++) {
        ds_datainput(&text, "", 0, 0, 1023, "", cur());
        put_sval(vm_arg(k), text.c_str(), int(text.size()));
    }
    return kNone;
}
