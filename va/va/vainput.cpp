// Field input edited by the server: the FieldInput request hands a whole
// field to va, which edits it with the field editor the VM shares (on this
// library's windows) and answers once with the text and the key that ended
// it. Keys typed ahead travel with the request and are replayed.
//
// Invariants: a field state belongs to one window and goes with it; every
// process keeps its own active field (a child's field does not replace its
// parent's), and a display's keys go to the field of the process in front,
// the owner of its topmost window; an edit ends (default callbacks back, no
// answer) before its window or process goes away.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/ds_1/ds_fieldedit.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_tty.h"
#include "va/va/va.h"

namespace {

int no_field_input = 0;

struct VaFieldState {
    DsFieldInput field;
    CuDisplay *display = nullptr;
    CuWindow *window = nullptr;
    CuWindow *message = nullptr;   // the message line while one is shown
    CuWindow *full = nullptr;      // the full-width edit line
    CuWindow *logline = nullptr;   // debug mode 1: the text in logical order
    CuWindow *debug = nullptr;     // debug mode 2: the field's record beside the screen
    int saved_row = 0, saved_column = 0, saved_size = 0;
    int process = 0, object = 0;
    std::vector<int32_t> keys;     // typed ahead, still to replay
    size_t next_key = 0;
    // Keys sent to the VM that belong to the field and are still only in
    // the keys kept (taken a chunk at a time: the field may end early).
    size_t keys_beyond = 0;
    int key_group = 0;
    uint32_t keys_from = 0;        // the count of sent keys the next chunk follows
    bool counted = false;          // the VM keeps the keys queued until told how many the field used
    bool active = false;
    bool replaying = false;        // typed-ahead keys are being fed
    bool refresh_due = false;      // a refresh held back until they are
    bool draw_due = false;         // a redraw of the field held back likewise
    bool have_event = false;       // the one event handed to the editor
    int32_t event[12] = {};
};

std::map<CuWindow *, std::unique_ptr<VaFieldState>> states;
// The fields being edited on each display, at most one per process.
std::map<CuDisplay *, std::vector<VaFieldState *>> active_by_display;

void activate(VaFieldState *s)
{
    std::vector<VaFieldState *> &list = active_by_display[s->display];
    for (VaFieldState *&other : list)
        if (other == s || other->process == s->process) {
            if (other != s) other->active = false;
            other = s;
            s->active = true;
            return;
        }
    list.push_back(s);
    s->active = true;
}

// The process in front of a display: the owner of its topmost shown window
// that belongs to a process (the field's own message and edit lines belong
// to none).
int front_process(const CuDisplay *d)
{
    for (const CuWindow *w = d->top; w; w = w->down)
        if (w->process && !(w->mode & W_HIDDEN)) return w->process;
    return 0;
}

// The field the display's keys go to: that of the process in front, if it
// edits one.
VaFieldState *front_field(CuDisplay *d)
{
    auto it = active_by_display.find(d);
    if (it == active_by_display.end() || it->second.empty()) return nullptr;
    int front = front_process(d);
    for (VaFieldState *s : it->second)
        if (s->process == front) return s;
    return nullptr;
}

VaFieldState *state_of(DsFieldInput *f) { return static_cast<VaFieldState *>(f->context) ; }

// The editor's event source: the single event the callback handed over.
int take_event(DsFieldInput *f, int32_t *event)
{
    VaFieldState *s = state_of(f);
    if (!s->have_event) return 0;
    std::memcpy(event, s->event, sizeof s->event);
    s->have_event = false;
    return 1;
}

void field_message(VaFieldState *s, const char *text);
void show_message(DsFieldInput *f, const char *text) { field_message(state_of(f), text); }

// The table the editor calls: the library's window operations on the
// field's window, events from the callback, messages on the bottom line.
DsFieldFunctions sFunctions;
DsFieldFunctions sWindowOps;

CuWindow *edit_window(VaFieldState *s) { return s->full ? s->full : s->window; }

// Wrappers that give the library's operations the window as context.
#define VA_OP(name, params, args)                                   \
    void op_##name params                                          \
    {                                                              \
        VaFieldState *s = state_of(f);                             \
        void *keep = f->context;                                   \
        f->context = edit_window(s);                               \
        sWindowOps.name args;                                      \
        f->context = keep;                                         \
    }
VA_OP(cursor, (DsFieldInput * f, int on), (f, on))
VA_OP(beep, (DsFieldInput * f), (f))
#undef VA_OP
// The editor redraws the whole visible field after every key: while keys
// typed ahead are replayed those redraws are held back, and the field is
// drawn once after the last of them (the field's end draws it anyway).
#define VA_DRAW_OP(name, params, args)                              \
    void op_##name params                                          \
    {                                                              \
        VaFieldState *s = state_of(f);                             \
        if (s->replaying) {                                        \
            s->draw_due = true;                                    \
            return;                                                \
        }                                                          \
        void *keep = f->context;                                   \
        f->context = edit_window(s);                               \
        sWindowOps.name args;                                      \
        f->context = keep;                                         \
    }
VA_DRAW_OP(move, (DsFieldInput * f, int row, int column), (f, row, column))
VA_DRAW_OP(print, (DsFieldInput * f, const char *bytes, int length), (f, bytes, length))
VA_DRAW_OP(pad, (DsFieldInput * f, int character, int count), (f, character, count))
VA_DRAW_OP(attribute, (DsFieldInput * f, int attribute, int on), (f, attribute, on))
#undef VA_DRAW_OP
// While typed-ahead keys are replayed the terminal is brought up to date
// once, after the last of them: the states in between are never seen.
void op_refresh(DsFieldInput *f)
{
    VaFieldState *s = state_of(f);
    if (s->replaying) {
        s->refresh_due = true;
        return;
    }
    s->refresh_due = false;
    void *keep = f->context;
    f->context = edit_window(s);
    sWindowOps.refresh(f);
    f->context = keep;
}
void op_shape(DsFieldInput *, int) {}
const char *op_text(DsFieldInput *f, DsFieldText which) { return sWindowOps.text(f, which); }

const DsFieldFunctions *functions()
{
    if (!sFunctions.move) {
        cu_field_window_functions(&sWindowOps);
        sFunctions.move = op_move;
        sFunctions.print = op_print;
        sFunctions.pad = op_pad;
        sFunctions.attribute = op_attribute;
        sFunctions.cursor = op_cursor;
        sFunctions.cursor_shape = op_shape;
        sFunctions.refresh = op_refresh;
        sFunctions.beep = op_beep;
        sFunctions.next_event = take_event;
        sFunctions.message = show_message;
        sFunctions.warning = [](DsFieldInput *, const char *text) { VaWarning("VaFieldInput", "%s", text); };
        sFunctions.text = op_text;
    }
    return &sFunctions;
}

void close_message(VaFieldState *s)
{
    if (!s->message) return;
    CuDisplay *d = s->message->display;
    delwin(s->message);
    s->message = nullptr;
    if (d) _wrebuild(d, 0);
}

void field_message(VaFieldState *s, const char *text)
{
    CuDisplay *d = s->display;
    if (!d || !d->tty) return;
    close_message(s);
    int cols = d->tty->width, lines = d->tty->lines;
    s->message = __newwin(d, 1, cols, lines - 1, 0, 7, 0);
    if (!s->message) return;
    waddstr(s->message, text);
    int at = cols - int(std::strlen(CU_PRESSRET)) - 1;
    if (at > 0) wtab(s->message, at);
    cf_on(s->message, 2);
    waddstr(s->message, CU_PRESSRET);
    cf_on(s->message, 0);
    wbeep(s->message);
    wrefresh(s->message);
}

void full_field_edit(VaFieldState *s, bool on)
{
    DsFieldInput *f = &s->field;
    CuDisplay *d = s->display;
    if (on) {
        if (s->full || !d || !d->tty || f->size >= f->max_length) return;
        int cols = d->tty->width;
        s->full = __newwin(d, 1, cols, d->tty->lines - 1, 0, 7, 0);
        if (!s->full) return;
        s->saved_size = f->size;
        s->saved_row = f->row;
        s->saved_column = f->column;
        f->size = f->max_length < cols ? f->max_length : cols;
        f->row = 0;
        f->column = 0;
    } else {
        if (!s->full) return;
        delwin(s->full);
        s->full = nullptr;
        f->size = s->saved_size;
        f->row = s->saved_row;
        f->column = s->saved_column;
        if (d) _wrebuild(d, 0);
    }
    f->flags |= FI_EDITED;
    update_viewport(f);
    reprint(f, 0);
    if (f->functions->cursor) f->functions->cursor(f, 1);
    if (f->functions->refresh) f->functions->refresh(f);
}

// --- field debug windows ---------------------------------------------------------

// One line of the debug window: the label in 16 columns, the value in 32.
void dbgwin2(VaFieldState *s, int line, const char *label, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void dbgwin2(VaFieldState *s, int line, const char *label, const char *format, ...)
{
    if (!s->debug) return;
    char value[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(value, sizeof value, format, ap);
    va_end(ap);
    char text[64];
    std::snprintf(text, sizeof text, "%-16.16s%-32.32s", label, value);
    wmove(s->debug, line - 1, 0);
    wclrtoeol(s->debug);
    waddstr(s->debug, text);
}

// What a debug line may show of a text: control bytes as dots.
std::string printable(const char *text, size_t from, size_t count)
{
    std::string out;
    size_t n = std::strlen(text);
    for (size_t i = from; i < n && out.size() < count; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 32 && c != 127 ? char(c) : '.';
    }
    return out;
}

void vafielddebug(VaFieldState *s)
{
    DsFieldInput &f = s->field;
    if (s->logline && cu_locale == 1) {
        // The text in logical order: the first visible character and the
        // cursor marked, a star when the cursor stands at the end.
        wmove(s->logline, 0, 0);
        wclrtoeol(s->logline);
        int cols = s->display && s->display->tty ? s->display->tty->width : 80;
        for (int i = 0; i < int(f.text.size()) && i < cols - 1; i++) {
            uint32_t attr = i == f.cursor ? 1024 : i == f.first ? 2048 : 0;
            if (attr) wattron(s->logline, attr);
            // A field hidden from view stays hidden here too.
            ZssWideChar c = f.text[size_t(i)];
            waddch(s->logline, (f.flags & FI_HIDDEN) ? '*' : c >= 32 && c < 256 ? uint32_t(c) : '?');
            if (attr) wattroff(s->logline, attr);
        }
        if (f.cursor >= int(f.text.size())) {
            wattron(s->logline, 1024);
            waddch(s->logline, '*');
            wattroff(s->logline, 1024);
        }
        wrefresh(s->logline);
    }
    if (!s->debug) return;
    std::string text = ds_field_text(&f);
    dbgwin2(s, 1, "line,col", "%3d,%3d", f.row, f.column);
    dbgwin2(s, 2, "minl,maxl,siz", "%3d,%3d,%3d", f.min_length, f.max_length, f.size);
    dbgwin2(s, 3, "bytes,maxbytes", "%3d,%3d", int(text.size()), f.max_bytes);
    dbgwin2(s, 4, "nchars,outlen", "%3d,%3d", int(f.text.size()), f.shown_width);
    dbgwin2(s, 5, "kblang", "%d", f.kb_lang);
    dbgwin2(s, 6, "cursor_position", "%d", f.cursor);
    dbgwin2(s, 7, "flags", "0%06o", unsigned(f.flags));
    dbgwin2(s, 8, "ld,pm,im,am", "%d,%d,%d,%d", int(vaServerInfo.logical_display), int(vaServerInfo.push_mode),
            int(vaServerInfo.insert_mode), int(vaServerInfo.append_mode));
    dbgwin2(s, 9, "nevents", "%d", int(s->keys.size() - s->next_key + s->keys_beyond));
    wrefresh(s->debug);
}

void close_logline(VaFieldState *s)
{
    if (!s->logline) return;
    CuDisplay *d = s->logline->display;
    delwin(s->logline);
    s->logline = nullptr;
    if (d) _wrebuild(d, 0);
}

void clear_vafielddebug(VaFieldState *s)
{
    close_logline(s);
    if (s->debug) {
        CuDisplay *d = s->debug->display;
        delwin(s->debug);
        s->debug = nullptr;
        if (d) _wrebuild(d, 0);
    }
}

// Mode 1 toggles the logical-order line, mode 2 the debug window.
void init_vafielddebug(VaFieldState *s, int mode)
{
    CuDisplay *d = s->display;
    if (!d || !d->tty) return;
    if (mode == 1) {
        if (s->logline) {
            close_logline(s);
            return;
        }
        s->logline = __newwin(d, 1, d->tty->width, d->tty->lines - 1, 0, 7, 0);
    } else if (mode == 2) {
        if (s->debug) {
            CuDisplay *dd = s->debug->display;
            delwin(s->debug);
            s->debug = nullptr;
            if (dd) _wrebuild(dd, 0);
            return;
        }
        // Beside the first 80 columns, for a field window that fits in them.
        if (s->window && s->window->last_col + 1 > 80) return;
        // A terminal in 80 columns switches to its wide mode for it.
        if (d->tty->width < 132) _change_cols(d, 132, 2);
        s->debug = __newwin(d, d->tty->lines - 1, 52, 0, 80, 7, 0);
        if (!s->debug) return;
        wmake_marge(s->debug);
        wdraw_marge(s->debug, 1);
    }
    vafielddebug(s);
}

void deactivate(VaFieldState *s)
{
    s->active = false;
    s->have_event = false;
    auto it = active_by_display.find(s->display);
    if (it == active_by_display.end()) return;
    std::vector<VaFieldState *> &list = it->second;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    if (list.empty()) active_by_display.erase(it);
}

// Gives one event to the editor; 1 when the edit ended (answered).
int feed(VaFieldState *s, const DsEvent *e);

void end_field_input(VaFieldState *s, int step)
{
    s->replaying = false;
    s->draw_due = false;   // the end draws the field
    full_field_edit(s, false);
    close_message(s);
    DsFieldInput *f = &s->field;
    std::string out;
    ds_winput_end(f, &out, step);
    if (f->functions->cursor) f->functions->cursor(f, 0);
    if (f->functions->refresh) f->functions->refresh(f);
    int value = f->end_key;
    // A field ended by a key answers with the key's low byte (the empty
    // text for a key above 255 whose low byte is 0), else with its text.
    std::string answer = value != 0 ? std::string(1, char(value & 0xFF)) : ds_field_text(f);
    if (value != 0 && answer[0] == 0) answer.clear();
    DsSetReply(DsMsgFieldInput, s->process, s->object);
    DsSetAttribute(DsNoinp, answer.c_str());
    DsSetAttribute(DsNreturnValue, value);
    // A VM that counts its keys drops the ones the field used and keeps the
    // rest queued: nothing needs to travel back.
    int left = int(s->keys.size() - s->next_key + s->keys_beyond);
    s->keys_beyond = 0;
    bool counted = s->counted;
    if (counted) {
        DsSetAttribute(DsNnumEvents, int32_t(s->next_key));
        s->keys.clear();
        s->next_key = 0;
        s->counted = false;
    }
    // A hidden field's answer never reaches the trace.
    bool hidden = f->flags & FI_HIDDEN;
    if (hidden) DsTraceHidden(1);
    DsSendReply();
    if (hidden) DsTraceHidden(0);
    DsFlush();
    va_expect_request();
    if (s->debug) {
        dbgwin2(s, 13, "return dinp", "\"%s\"", hidden ? "" : printable(answer.c_str(), 0, 28).c_str());
        dbgwin2(s, 14, "return value", "%d", value);
        vafielddebug(s);
    }
    close_logline(s);
    deactivate(s);
    if (VaShowMessages)
        Log(0, counted ? "field ends (key %d), %d typed-ahead keys left with the VM"
                       : "field ends (key %d), %d typed-ahead keys back to the VM",
            value, left);
    // Keys typed beyond the field's end go to the VM as key events.
    while (s->next_key < s->keys.size()) {
        DsEvent e{};
        e.word[0] = DsNkeyPress;
        e.word[1] = s->display ? (s->display->process_group ? s->display->process_group : s->display->process) : 0;
        e.word[2] = s->display ? s->display->object : 0;
        e.word[3] = s->keys[s->next_key++];
        DefWindowCallback(s->window, &e);
    }
    s->keys.clear();
    s->next_key = 0;
    DsFlush();
}

int feed(VaFieldState *s, const DsEvent *e)
{
    std::memcpy(s->event, e->word, sizeof s->event);
    s->have_event = true;
    for (;;) {
        int step = key_in(&s->field);
        if (s->debug || s->logline) vafielddebug(s);
        if (step == DS_FIELD_KEY_HANDLED && ds_field_auto_end(&s->field)) continue;
        if (step == DS_FIELD_KEY_HANDLED || step == DS_FIELD_POINTER) {
            if (step == DS_FIELD_POINTER) {
                update_viewport(&s->field);
                reprint(&s->field, 0);
            }
            if (!s->have_event) return 0;   // taken: wait for the next key
            continue;
        }
        if (step == DS_FIELD_WAITING) return 0;
        end_field_input(s, step);
        return 1;
    }
}

constexpr size_t kKeyChunk = 256;

// Whether a typed-ahead key is still to replay, taking the next chunk of the
// kept keys when the ones taken are used up.
bool key_waiting(VaFieldState *s)
{
    if (s->next_key < s->keys.size()) return true;
    if (!s->keys_beyond) return false;
    bool all = false;
    size_t missing = 0;
    std::vector<int32_t> more = va_keys_in_flight(s->key_group, s->keys_from, &all, kKeyChunk, &missing);
    if (!all || more.empty()) {
        s->keys_beyond = 0;
        return false;
    }
    s->keys.insert(s->keys.end(), more.begin(), more.end());
    s->keys_from += uint32_t(more.size());
    s->keys_beyond = missing - more.size();
    return true;
}

void replay(VaFieldState *s)
{
    s->replaying = true;
    while (s->active && key_waiting(s)) {
        DsEvent e{};
        e.word[0] = DsNkeyPress;
        e.word[3] = s->keys[s->next_key++];
        if (feed(s, &e)) return;
    }
    s->replaying = false;
    if (s->draw_due) {
        s->draw_due = false;
        reprint(&s->field, 0);   // ends with the cursor in place and a refresh
    }
    if (s->refresh_due) op_refresh(&s->field);
}

}  // namespace

void no_fields(void) { no_field_input = 1; }

int va_field_debug(CuDisplay *d, int mode)
{
    VaFieldState *s = front_field(d);
    if (!s) return 0;
    init_vafielddebug(s, mode);
    return 1;
}
int field_input_on(void) { return no_field_input ? 0 : 1; }

CuWindow *va_field_window(CuDisplay *d)
{
    VaFieldState *s = front_field(d);
    return s ? s->window : nullptr;
}

int va_field_event(CuDisplay *d, DsEvent *e)
{
    VaFieldState *s = front_field(d);
    if (!s) return 0;
    if (s->message) {
        // The message line waits for Return and takes it.
        if (e->word[0] == DsNkeyPress && (e->word[3] == 13 || e->word[3] == 10)) close_message(s);
        return 1;
    }
    if (e->word[0] == DsNkeyPress && e->word[3] == 813) {
        full_field_edit(s, !s->full);
        return 1;
    }
    feed(s, e);
    return 1;
}

void va_field_window_gone(CuWindow *w)
{
    auto it = states.find(w);
    if (it == states.end()) return;
    VaFieldState *s = it->second.get();
    // The edit ends before its window goes: nothing is answered.
    if (s->full) {
        delwin(s->full);
        s->full = nullptr;
    }
    if (s->message) {
        delwin(s->message);
        s->message = nullptr;
    }
    clear_vafielddebug(s);
    deactivate(s);
    states.erase(it);
}

namespace {

// The request's typed-ahead keys: whole 4-byte keys of DsNdata, most
// significant byte first. A VM that counts its keys names in DsNnumEvents
// where they stand among the keys sent to its group; every key sent after
// that is for this field (the VM still holds them, or they are on their
// way), in the order typed, so the field takes them from the keys kept
// here and DsNdata only when those no longer reach back so far.
void take_typed_ahead(VaFieldState *s)
{
    std::vector<int32_t> carried;
    intptr_t data = va_attr(DsNdata);
    int size = DsGetAttributeSize(DsNdata);
    if (data && size >= 4) {
        const unsigned char *k = reinterpret_cast<const unsigned char *>(data);
        for (int i = 0; i + 4 <= size; i += 4)
            carried.push_back(int32_t((uint32_t(k[i]) << 24) | (uint32_t(k[i + 1]) << 16) |
                                      (uint32_t(k[i + 2]) << 8) | k[i + 3]));
    }
    s->counted = DsIsAttributeSet(DsNnumEvents) && s->display;
    s->keys_beyond = 0;
    if (s->counted) {
        int group = s->display->process_group ? s->display->process_group : s->display->process;
        bool all = false;
        size_t missing = 0;
        auto received = uint32_t(va_attr(DsNnumEvents));
        std::vector<int32_t> sent = va_keys_in_flight(group, received, &all, kKeyChunk, &missing);
        if (VaShowMessages && all && missing > carried.size())
            Log(0, "%d keys on their way to the VM go to the field", int(missing - carried.size()));
        if (all) {
            s->key_group = group;
            s->keys_from = received + uint32_t(sent.size());
            s->keys_beyond = missing - sent.size();
            carried = std::move(sent);
        }
    }
    s->keys.insert(s->keys.end(), carried.begin(), carried.end());
}

}  // namespace

void VaFieldInput(int process, int object)
{
    intptr_t initial_attr = va_attr(DsNoinp);
    const char *initial = initial_attr ? reinterpret_cast<const char *>(initial_attr) : "";
    auto answer_at_once = [&](const char *text) {
        DsSetReply(DsMsgFieldInput, process, object);
        DsSetAttribute(DsNoinp, text);
        DsSetAttribute(DsNreturnValue, 0);
        DsSendReply();
        DsFlush();
    };
    CuWindow *w = VaGetObjectType(process, object) == DsCcwindow ? VaGetCWindow(process, object, "VaFieldInput")
                                                                 : nullptr;
    if (!w) {
        answer_at_once(initial);
        return;
    }
    intptr_t row = va_attr(DsNrow), column = va_attr(DsNcolumn);
    intptr_t minl = va_attr(DsNminl), maxl = va_attr(DsNmaxl), maxbytes = va_attr(DsNmaxbytes);
    if (row == 255 && column == 255) {
        auto it = states.find(w);
        if (it == states.end()) {
            answer_at_once("");
            return;
        }
        VaFieldState *s = it->second.get();
        // Keys typed since the field's answer came to the VM, which hands
        // them back with the resume (or, counting, says where they start).
        s->keys.clear();
        s->next_key = 0;
        take_typed_ahead(s);
        activate(s);
        s->replaying = s->next_key < s->keys.size();
        update_viewport(&s->field);
        reprint(&s->field, 0);
        if (s->field.functions->cursor) s->field.functions->cursor(&s->field, 1);
        if (s->field.functions->refresh) s->field.functions->refresh(&s->field);
        replay(s);
        return;
    }
    // Sizes beyond the record's 16-bit fields, or negative, are refused.
    if (row < 0 || column < 0 || row > 32767 || column > 32767 || minl < 0 || maxl < 0 || maxbytes < 0 ||
        minl > 32767 || maxl > 32767 || maxbytes > 32767) {
        VaError("VaFieldInput", CU_BADPARM, CU_COLS, int(maxl > 32767 ? 32767 : maxl), 0);
        answer_at_once(initial);
        return;
    }
    auto &slot = states[w];
    if (!slot) slot = std::make_unique<VaFieldState>();
    VaFieldState *s = slot.get();
    s->display = w->display;
    s->window = w;
    s->process = process;
    s->object = object;
    s->keys.clear();
    s->next_key = 0;
    take_typed_ahead(s);
    intptr_t options_attr = va_attr(DsNoptions);
    DsFieldStart st;
    st.row = int(row);
    st.column = int(column);
    st.initial = initial;
    st.min_length = int(minl);
    st.max_length = int(maxl);
    st.max_bytes = int(maxbytes);
    st.options = options_attr ? reinterpret_cast<const char *>(options_attr) : "";
    st.user_fill = static_cast<unsigned char>(user_info.input_ch);
    st.insert_mode = vaServerInfo.insert_mode;
    st.append_mode = vaServerInfo.append_mode;
    st.pid = process;
    st.window = object;
    if (VaShowMessages) Log(0, "field with %d typed-ahead keys", int(s->keys.size() + s->keys_beyond));
    s->field.functions = functions();
    s->field.context = s;
    s->replaying = !s->keys.empty();
    ds_winput_start(&s->field, st);
    if (s->field.flags & FI_DISPLAY_ONLY) {
        end_field_input(s, DS_FIELD_ENDED);
        return;
    }
    // The field is shown at once, with the cursor in it (after the keys
    // typed ahead for it, when there are some).
    s->replaying = s->next_key < s->keys.size();
    if (s->field.functions->cursor) s->field.functions->cursor(&s->field, 1);
    if (s->field.functions->refresh) s->field.functions->refresh(&s->field);
    s->field.flags |= FI_CURSOR_SHOWN;
    activate(s);
    if (s->debug) {
        bool hidden = s->field.flags & FI_HIDDEN;
        dbgwin2(s, 10, "oinp", "\"%s\"", hidden ? "" : printable(initial, 0, 28).c_str());
        dbgwin2(s, 11, "options", "\"%s\"", printable(st.options, 0, 29).c_str());
        dbgwin2(s, 12, "", "%s", printable(st.options, 29, 32).c_str());
    }
    // Bidirectional fields in a right-to-left locale show their logical
    // order while the server's logical display is on.
    if (vaServerInfo.logical_display && !s->logline && (locale.locale_flags & ZSS_LOCALE_RTL) &&
        (s->field.flags & 0x800000))
        init_vafielddebug(s, 1);
    else
        vafielddebug(s);
    replay(s);
}

void VaCheckFieldFocus(void)
{
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next()) {
        CuDisplay *d = t->current_display;
        CuWindow *field = d ? va_field_window(d) : nullptr;
        if (!field || field == d->top) continue;
        // Only when every window above the field belongs to its process.
        for (CuWindow *w = d->top; w && w != field; w = w->down)
            if (w->process && w->process != field->process) return;
        wrefresh(field);
    }
}

std::vector<std::string> va_field_info(CuDisplay *d)
{
    std::vector<std::string> lines;
    const VaFieldState *s = front_field(d);
    if (!s) return lines;
    const DsFieldInput &f = s->field;
    char line[160];
    auto add = [&](const char *format, long value) {
        std::snprintf(line, sizeof line, format, value);
        lines.push_back(line);
    };
    std::snprintf(line, sizeof line, "process %d, object %d", s->process, s->object);
    lines.push_back(line);
    add("line  %ld", f.row);
    add("col   %ld", f.column);
    add("minl  %ld", f.min_length);
    add("maxl  %ld", f.max_length);
    add("maxb  %ld", f.max_bytes);
    std::snprintf(line, sizeof line, "flags 0%o", unsigned(f.flags));
    lines.push_back(line);
    // A hidden field's starting input is never shown.
    std::string oinp;
    if (f.flags & FI_HIDDEN) {
        oinp.assign(f.initial.size(), '*');
    } else {
        for (ZssWideChar c : f.initial) oinp += c >= 32 && c < 127 ? char(c) : '.';
    }
    if (oinp.size() > 120) oinp.resize(120);
    lines.push_back("oinp  '" + oinp + "'");
    return lines;
}
