// winput on the shared field editor: the editor's window operations become
// this library's calls, its events the keys read from the window.
#include "va/cu_4/cu_input.h"

#include <cstring>
#include <string>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_fieldedit.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_message.h"
#include "va/cu_4/cu_read.h"

namespace {

// Runs the shared field editor on a terminal window. winput describes the field in a DsFieldStart,
// puts the window in the field's context, and calls key_in until the field ends; the editor calls
// back through cu_field_functions, where each op_ function gets the window back with win. Keys
// travel the other way, from wgetch through op_next_event into an event record. The result is
// copied to the caller only after a normal end.
constexpr size_t kTextMax = 4096;
constexpr uint32_t kAttrShift = 8;

CuWindow *win(DsFieldInput *f) { return static_cast<CuWindow *>(f->context); }

void op_move(DsFieldInput *f, int row, int column) { wmove(win(f), row, column); }
void op_print(DsFieldInput *f, const char *bytes, int length)
{
    // The editor gives bytes with a length, while waddstr needs a terminated string, hence the
    // copy. A negative length counts as 0.
    std::string s(bytes, size_t(length > 0 ? length : 0));
    waddstr(win(f), s.c_str());
}
void op_pad(DsFieldInput *f, int character, int count)
{
    if (count > 0) wnaddch(win(f), uint32_t(character & 0xFF), count);
}
void op_attribute(DsFieldInput *f, int attribute, int on)
{
    // Moves the four attribute bits to bits 8 to 11 of the window attribute, so attribute 2
    // becomes 0x200.
    uint32_t bits = uint32_t(attribute & 0xF) << kAttrShift;
    if (on) wattron(win(f), bits);
    else wattroff(win(f), bits);
}
void op_cursor(DsFieldInput *f, int on) { wcursor(win(f), on); }
void op_cursor_shape(DsFieldInput *, int) {}
void op_refresh(DsFieldInput *f) { wrefresh(win(f)); }
void op_beep(DsFieldInput *f) { wbeep(win(f)); }
int op_next_event(DsFieldInput *f, int32_t *event)
{
    int key = wgetch(win(f));
    // Without this a closed input would give no end key, and the loop in winput could keep asking
    // for one.
    if (key < 0) {
        // No more input: the field ends as with Return.
        key = 13;
    }
    // The editor's buffer must have room for 12 values; clearing it keeps data of an earlier event
    // out of the fields not set here.
    std::memset(event, 0, 12 * sizeof(int32_t));
    event[0] = DsNkeyPress;
    event[3] = key;
    return 1;
}
void op_message(DsFieldInput *f, const char *text)
{
    CuWindow *w = win(f);
    // This waits for an answer. With the default input function the box runs a second winput on
    // its own window, inside the one that is being edited.
    if (w && w->display) _message(w->display, "%s", text);
}
const char *op_text(DsFieldInput *, DsFieldText which)
{
    // The pointers are read at each call, so texts loaded later are used without rebuilding the
    // table.
    switch (which) {
    case FT_NOT_ALLOWED: return CU_ZSSTEKENMSG;
    case FT_EMPTY: return CU_DFLT_MSG;
    case FT_YES_NO: return CU_MSG_J_NE;
    case FT_YES_NO_KEYS: return CU_CHECK_JN;
    case FT_INTEGER: return CU_INTMSG;
    case FT_DIGIT: return CU_GETALMSG;
    case FT_TOO_SHORT: return CU_TKRT_MSG;
    }
    return "";
}

// Designated initializers must follow the order in which the members are declared, so a new entry
// has to go in its place.
const DsFieldFunctions cu_field_functions = {
    .move = op_move,
    .print = op_print,
    .pad = op_pad,
    .attribute = op_attribute,
    .cursor = op_cursor,
    .cursor_shape = op_cursor_shape,
    .refresh = op_refresh,
    .beep = op_beep,
    .next_event = op_next_event,
    .message = op_message,
    .warning = nullptr,
    .trace = nullptr,
    .text = op_text,
    .keyboard_language = nullptr,
};

}  // namespace

// Entries not named here keep what the caller had in them, so the table must be initialized first.
void cu_field_window_functions(DsFieldFunctions *table)
{
    table->move = op_move;
    table->print = op_print;
    table->pad = op_pad;
    table->attribute = op_attribute;
    table->cursor = op_cursor;
    table->cursor_shape = op_cursor_shape;
    table->refresh = op_refresh;
    table->beep = op_beep;
    table->text = op_text;
}

int winput(CuWindow *w, char *text, int min_length, int max_length, const char *options)
{
    if (!w || !text) return -1;
    int row, col;
    getlc(w, &row, &col);
    // A copy, because s.initial points into it during the edit while text stays unchanged until
    // the end.
    std::string initial(text, strnlen(text, kTextMax));
    DsFieldInput f;
    f.functions = &cu_field_functions;
    f.context = w;
    DsFieldStart s;
    s.row = row;
    s.column = col;
    s.initial = initial.c_str();
    s.min_length = min_length;
    s.max_length = max_length > int(kTextMax) - 1 ? int(kTextMax) - 1 : max_length;
    s.options = options ? options : "";
    ds_winput_start(&f, s);
    int step = DS_FIELD_ENDED;
    // A display-only field is drawn and ended without reading a key; step already holds the ended
    // state.
    if (!(f.flags & FI_DISPLAY_ONLY)) {
        for (;;) {
            step = key_in(&f);
            if (step == DS_FIELD_KEY_HANDLED || step == DS_FIELD_WAITING || step == DS_FIELD_POINTER) continue;
            break;
        }
    }
    std::string out;
    ds_winput_end(&f, &out, step);
    // Carriage return and line feed both become 0, the value that allows the copy below.
    int end_key = f.end_key == 13 || f.end_key == 10 ? 0 : f.end_key;
    if (end_key == 0) {
        // Only a finished field goes back, within the caller's maximum.
        size_t limit = max_length > 0 ? size_t(max_length) : 132;
        if (limit > kTextMax - 1) limit = kTextMax - 1;
        std::string edited = ds_field_text(&f);
        if (edited.size() > limit) edited.resize(limit);
        std::memcpy(text, edited.c_str(), edited.size() + 1);
    }
    wmove(w, row, col);
    return end_key;
}
