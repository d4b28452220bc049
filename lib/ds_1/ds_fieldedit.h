// The field editor: one input field of a character window edited key by
// key, shared by the virtual machine (which edits fields itself against a
// character display server that does not) and the character display server.
//
// The editor owns the text, the cursor, the visible part and the
// validation; it never talks to a display itself. Every window operation it
// needs (move, print, pad, cursor, beep, refresh) and every callback (the
// next event, messages to the user, the trace) goes through the field's
// table of functions, so that each user of the editor plugs in its own
// windows and event source.
//
// Invariants: the edit buffer holds at most maximum bytes characters and
// never more bytes (a four-byte character counting 4) than maximum bytes;
// cursor <= size of the text <= limit + 1; first visible <= cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/mb/zss.h"

// Option and state bits of DsFieldInput::flags.
enum : uint32_t {
    FI_LEFT = 0x1,
    FI_RIGHT = 0x2,
    FI_NOT_EMPTY = 0x4,
    FI_KEEP = 0x8,
    FI_EXPONENT = 0x20,
    FI_NO_POINT = 0x40,
    FI_NUMERIC = 0x80,
    FI_LOWER = 0x100,
    FI_INTEGER = 0x200,
    FI_HIDDEN = 0x400,
    FI_AUTO_END = 0x800,
    FI_UPPER = 0x1000,
    FI_DISPLAY_ONLY = 0x2000,
    FI_YES_NO = 0x4000,
    FI_FAILED = 0x8000,
    FI_EDITED = 0x10000,
    FI_INSERT = 0x20000,
    FI_CURSOR_SHOWN = 0x40000,
    FI_CENTRE = 0x80000,
    FI_MULTIBYTE = 0x100000,
    FI_KB_LANG = 0x200000,
    FI_RTL = 0x400000,
    FI_ABIDI = 0x800000,
};

// Step results of one key.
enum DsFieldStep {
    DS_FIELD_ENDED = 1,
    DS_FIELD_KEY_HANDLED = 2,
    DS_FIELD_WAITING = 3,
    DS_FIELD_CLICK = 4,
    DS_FIELD_WINDOW_EVENT = 5,
    DS_FIELD_SELECTION = 6,
    DS_FIELD_DEBUGGER = 7,
    DS_FIELD_POINTER = 8,
    DS_FIELD_MESSAGE = 9,
    DS_FIELD_SERVER_DONE = 10,
};

// The texts the editor shows; the user of the editor may translate them.
enum DsFieldText {
    FT_NOT_ALLOWED,   // "'%s' is not allowed"
    FT_EMPTY,         // "You have to enter something"
    FT_YES_NO,        // "Please enter Y or N"
    FT_YES_NO_KEYS,   // "yYnN"
    FT_INTEGER,       // "Integer expected"
    FT_DIGIT,         // "Digit expected"
    FT_TOO_SHORT,     // "Too short"
};

struct DsFieldInput;

// The window operations and callbacks of one user of the editor. Row and
// column count from 0 inside the field's window. Entries marked optional
// may be null.
struct DsFieldFunctions {
    void (*move)(DsFieldInput *f, int row, int column);
    void (*print)(DsFieldInput *f, const char *bytes, int length);
    void (*pad)(DsFieldInput *f, int character, int count);
    void (*attribute)(DsFieldInput *f, int attribute, int on);
    void (*cursor)(DsFieldInput *f, int on);
    void (*cursor_shape)(DsFieldInput *f, int shape);
    void (*refresh)(DsFieldInput *f);
    void (*beep)(DsFieldInput *f);
    // The next event for the field into event[12]: 1 taken, 0 none yet.
    int (*next_event)(DsFieldInput *f, int32_t *event);
    // A refused character or a failed validation, shown to the user.
    void (*message)(DsFieldInput *f, const char *text);
    // An option the editor ignores (optional).
    void (*warning)(DsFieldInput *f, const char *text);
    // A line of the field-input trace (optional: no trace).
    void (*trace)(DsFieldInput *f, const char *text);
    // The text of a message (optional: the built-in English texts).
    const char *(*text)(DsFieldInput *f, DsFieldText which);
    // The keyboard language bit changed (optional).
    void (*keyboard_language)(DsFieldInput *f, int bit);
    // A display that shows input fields as objects of their own: made when
    // the field starts (create 1), destroyed when it ends (optional).
    void (*field_object)(DsFieldInput *f, int create);
};

// The parameters of one field.
struct DsFieldStart {
    int row = 0, column = 0;
    const char *initial = "";
    int min_length = 0, max_length = 0, max_bytes = 0;
    const char *options = "";
    int user_fill = 0;          // the user's fill character, 0 for none
    int ghost_start = 0, ghost_end = 0;   // 0: the marks 171 and 187
    int insert_mode = 0;        // fields start in insert mode
    int append_mode = 0;        // the cursor starts behind the initial value
    int right_to_left = 0;      // the user's right-to-left setting: an empty
                                // right-to-left-capable field starts right to left
    int pid = 0, group = 0, window = 0, main_window = 0;   // for the trace
};

struct DsFieldInput {
    const DsFieldFunctions *functions = nullptr;
    void *context = nullptr;    // the user's own data

    std::vector<ZssWideChar> text;      // edit buffer (no terminator kept)
    std::vector<ZssWideChar> initial;   // initial value
    std::vector<ZssWideChar> allowed, forbidden, lead;
    int first = 0;              // first visible character
    int cursor = 0;
    int limit = 0;              // last index a character may occupy
    int shown_count = 0;        // characters shown from first
    int shown_width = 0;
    int cursor_column = 0;
    int ghost = 0;              // 0 none, 1 cut at the end, 2 at the start
    int min_length = 0, max_length = 0, max_bytes = 0, size = 0;
    int end_key = 0;
    int row = 0, column = 0;
    uint32_t flags = 0;
    int fill = ' ';
    int ghost_start = 171, ghost_end = 187;
    int kb_lang = 0;
    int first_key = 0;
    int insert_mode = 0;        // the user's setting, for the lead keys
    int under_debugger = 0;     // clicks outside the window and selections are the debugger's
    int pid = 0, group = 0, window = 0, main_window = 0;
    int32_t last_event[12] = {};
};

// Copies a quoted option value: from the first single quote at or behind
// `at` to the next single quote not preceded by an odd number of
// backslashes, escapes decoded, four-byte characters whole; at most size - 1
// bytes into out (cut, never overrun), terminated. Returns the position
// behind the closing quote (the end of the options when it is missing).
const char *get_point(char *out, int size, const char *at);

// Reads the options string into the field (flags, lists, size, fill).
void init_var_en_lees_tekens(DsFieldInput *f, const char *options);

// Sets up the field and draws it.
void ds_winput_start(DsFieldInput *f, const DsFieldStart &start);
// The final redraw; the result text for the step result (ZSS multibyte).
// Returns the step result, 7 when the end key hands over to the debugger.
int ds_winput_end(DsFieldInput *f, std::string *out, int step);

// The end key's part of the end: the debugger key gives 7, another end key
// up to 255 its one-character text, else the edited text stays.
int perform_special_key(DsFieldInput *f, std::string *out);

// The editor's steps.
void fill_default(DsFieldInput *f);
int key_in(DsFieldInput *f);
int check(DsFieldInput *f, int *position);
void update_viewport(DsFieldInput *f);
void reprint(DsFieldInput *f, int final);
int add_char(DsFieldInput *f, ZssWideChar c);
void set_cursor_position(DsFieldInput *f);
int check_push_mode(DsFieldInput *f);
// 1 when an auto-ending field (option R) is full and ends with its next step.
int ds_field_auto_end(const DsFieldInput *f);

// The edit buffer as ZSS multibyte text.
std::string ds_field_text(const DsFieldInput *f);
