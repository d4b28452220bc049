// The source-level debugger (see dbg_debug.h): state, line hook, stop
// decision, windows and sources, the command conversation, breakpoints,
// value display and assignment, and the history file.
#include "mir/mir/dbg_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "headers/itab.h"
#include "headers/objfile.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_ddlist.h"
#include "lib/ds_1/ds_fieldedit.h"
#include "lib/yy_1/yy.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_field.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "lib/al_1/mal.h"
#include "lib/xml/xml_model.h"
#include "mir/mir/dbg_bars.h"
#include "mir/mir/dbg_interp.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/dbg_value.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/prtable.h"
#include "mir/mir/vmres.h"

// The history slots shared by all debuggers of the VM, made at the first
// use of a debugger: most runs never enter one, and a hundred strings made
// before main would dirty two pages at every start and leave the exit a
// hundred destructors to run.
static std::string (&debug_history(void))[100]
{
    // Slot 0 is the newest command and the text the next prompt starts with, read_dbg_history
    // fills from slot 1 on, and update_history shifts older commands towards slot 99. The array is
    // handed out by reference, so callers change the shared slots in place.
    static std::string slots[100];
    return slots;
}
// The positions follow the header line of the history file: index 0 is the number of lines, 2 the
// columns, 4 the split line and 5 the stack window switch. Indexes 1 and 3 are just carried from
// the file and back to it here.
int32_t cur_dbg_set[6] = {37, 20, 90, 90, 11, 1};

// Attribute bytes of debugger texts.
constexpr char DBG_EMPH_ON = char(140), DBG_EMPH_OFF = char(139);
// Bytes of the line instruction.
constexpr int DBG_LINE_SIZE = 6;

// Reads the state through the running process, so the hooks shared by the whole VM act on
// whichever process runs now. Null until init_debug has stored the state and after clear_debug,
// which is why callers test the result.
static DebuggerState *dbg_state(void) { return proces_header ? proces_header->debugger : nullptr; }
static int dbg_pid(void) { return proces_header ? proces_header->pid : 0; }

// ------------------------------------------------------------- windows

static void dbg_info(const std::string &text)
{
    // A window number of 0 means the window does not exist; text sent at such a time is dropped
    // without an error. The caller supplies the leading "\n\r", as nothing is added here.
    DebuggerState *s = dbg_state();
    if (!s || !s->info_window) return;
    ds_waddstr(dbg_pid(), s->info_window, text.c_str());
    ds_wrefresh(dbg_pid(), s->info_window, 1);
}

// Plain function with the signature of dbg_info_writer; init_debug installs it so that other
// debugger modules can write to the info window without knowing the state.
static void dbg_info_writer_hook(const char *text) { dbg_info(text); }

// Returns a pointer into the argument, so it is valid only while that string lives unchanged.
// "src/a/main.c" gives "main.c"; a path without a slash is returned whole.
static const char *dbg_base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Both areas are stored as row, column, rows, columns, counted from 0, which is why index 2 is a
// height and index 3 a width here. The info window loses two rows of the command area to the
// header line and the input line.
static int dbg_source_rows(const DebuggerState *s) { return s->source_area[2]; }
static int dbg_source_columns(const DebuggerState *s) { return s->source_area[3]; }
static int dbg_info_rows(const DebuggerState *s) { return s->command_area[2] - 2; }
static int dbg_command_columns(const DebuggerState *s) { return s->command_area[3]; }

// One source line: marker, number (framed when it has a breakpoint), text.
static std::string dbg_source_line(const DebuggerState *s, const SourceFile &f, int line)
{
    // The mark needs the line number, the shown source and the executing source's name to agree:
    // the developer can look at another file, whose line of the same number must not be marked.
    std::string out = line == s->executing_line && &f == s->shown && s->executing_source == f.name ? ">" : " ";
    char number[16];
    std::snprintf(number, sizeof number, "%04d", line);
    // Breakpoint flags and text lines are both indexed by line - 1, so the caller has to pass a
    // line between 1 and the size of the source.
    if (f.breakpoint[size_t(line - 1)]) out += std::string(1, char(143)) + number + char(139);
    else out += number;
    out += ": ";
    // Tabs to stops of 8 columns, control characters made visible, cut to
    // the window.
    const size_t width = size_t(dbg_source_columns(s) > 8 ? dbg_source_columns(s) - 1 : 8);
    for (unsigned char c : f.lines[size_t(line - 1)]) {
        // Stops while two bytes are still free, since a control character takes two: byte 1 is
        // shown as "^A", because 1 + 64 is the code of "A".
        if (out.size() + 2 >= width) break;
        if (c == '\t') {
            do out += ' ';
            while ((out.size() - 7) % 8 != 0 && out.size() < width);
        } else if (c < 32) {
            out += '^';
            out += char(c + 64);
        } else {
            out += char(c);
        }
    }
    return out;
}

// Draws the whole window anew from the line at the top, after moving that line if the cursor has
// left the visible part. It does nothing without a source window or a shown source, so commands
// may call it after any change.
static void dbg_draw_source(DebuggerState *s)
{
    if (!s->source_window || !s->shown) return;
    const int rows = dbg_source_rows(s);
    const int count = int(s->shown->lines.size());
    // Keep the cursor line inside the window, centred when it left it.
    if (s->redisplay || s->cursor_line < s->top_line || s->cursor_line >= s->top_line + rows) {
        s->top_line = s->cursor_line - rows / 2;
        if (s->top_line < 1) s->top_line = 1;
    }
    s->redisplay = 0;
    const int pid = dbg_pid();
    ds_cl_screen(pid, s->source_window, 0, 0, dbg_source_columns(s), rows);
    // The loop ends at the last line of the source; the rows below it stay blank because the
    // window was cleared first.
    for (int r = 0; r < rows && s->top_line + r <= count; ++r) {
        ds_wmove(pid, s->source_window, r, 0);
        ds_waddstr(pid, s->source_window, dbg_source_line(s, *s->shown, s->top_line + r).c_str());
    }
    ds_wrefresh(pid, s->source_window, 1);
}

// Writes row 0 of the command window: the executing line and the source being looked at, which can
// differ after a "v" or "cs" command. While the history is browsed the word "history" stands at
// the right instead of the cleared rest of the line.
static void dbg_header_line(DebuggerState *s)
{
    if (!s->command_window) return;
    char text[600];
    std::snprintf(text, sizeof text, " Executing:%s:%05d - Source:%s", dbg_base_name(s->executing_source),
                  s->executing_line, s->shown ? dbg_base_name(s->shown->name) : "");
    const int pid = dbg_pid();
    ds_wmove(pid, s->command_window, 0, 0);
    ds_waddstr(pid, s->command_window, text);
    if (s->flags & DBG_BROWSING) {
        int width = dbg_command_columns(s) - int(std::strlen(text)) - 2;
        char right[200];
        // The field width pads the word to the right edge. Widths outside 1 to 189 fall back to 1,
        // which means no padding and keeps the text within its 200 bytes.
        std::snprintf(right, sizeof right, "%*s", width > 0 && width < 190 ? width : 1, "history");
        ds_waddstr(pid, s->command_window, right);
    } else {
        ds_wclrtoeol(pid, s->command_window);
    }
    ds_wrefresh(pid, s->command_window, 1);
}

// Replaces the header while the process runs; the next stop puts the header back through
// dbg_header_line.
static void dbg_running(DebuggerState *s)
{
    if (!s->command_window) return;
    const int pid = dbg_pid();
    ds_wmove(pid, s->command_window, 0, 0);
    ds_wclrtoeol(pid, s->command_window);
    ds_wmove(pid, s->command_window, 0, 1);
    ds_waddstr(pid, s->command_window, "Running...");
    ds_wrefresh(pid, s->command_window, 1);
}

// One answer from the display while the whole VM waits: the conversation is
// in the middle of a command (a page of a listing, a question), which
// cannot be resumed by running the line instruction again. The text typed
// goes to *text; returns the key that ended it, or -1 when the display has
// gone.
static int dbg_ask(int window, int row, int column, int width, const char *options, std::string *text)
{
    text->clear();
    // The display calls below may change the running process's slice and interruption state. Both
    // are remembered here and put back after the wait, so that the interpreter does not take the
    // question for a wait of the process.
    const int32_t slice = _cpu.slice;
    BuiltinFunctionPtr interrupted = _cpu.interrupted;
    int end_key = 0;
    int r = -1;
    // There are two ways to get the answer. When the server edits fields, ds_field_input is polled
    // until it stops saying that it waits; otherwise ds_datainput returns the finished text
    // itself. With no server running neither is entered and r keeps its -1.
    if (ds_server_edits_fields()) {
        for (;;) {
            r = ds_field_input(window, row, column, text, "", 0, width, width, options, &end_key);
            if (r != DS_FIELD_WAITING) break;
            // Without this test the loop would go on for ever once the display has gone, as no
            // answer can come any more.
            if (ds_server_is_running != 1) {
                r = -1;
                break;
            }
            // Pending output has to leave before the pause, or the user would not see the question
            // being waited for. The pause is half a millisecond, which keeps the polling from
            // taking the whole processor.
            ds_flush();
            usleep(500);
        }
    } else if (ds_server_is_running == 1) {
        ds_wmove(dbg_pid(), window, row, column);
        end_key = ds_datainput(text, "", 0, width, width, options, window);
        r = 0;
    }
    // The wait is not the process's: its slice goes on.
    _cpu.slice = slice;
    _cpu.interrupted = interrupted;
    return r < 0 ? -1 : end_key;
}

// The key of a one-key question: the character typed, else the end key.
static int dbg_ask_key(int window, int row, int column, const char *options)
{
    std::string text;
    int key = dbg_ask(window, row, column, 1, options, &text);
    // A blank counts as nothing typed, so the key that ended the field is returned instead. The
    // cast keeps bytes above 127 positive; as a negative number they could be taken for the -1 of
    // a lost display.
    if (key >= 0 && !text.empty() && text[0] != ' ') return static_cast<unsigned char>(text[0]);
    return key;
}

// Declared here because dbg_set_split rebuilds the windows before their maker is defined. The
// default argument belongs to this declaration and must not be repeated at the definition.
static void dbg_make_windows(DebuggerState *s, bool with_source = false);
static void dbg_header_line(DebuggerState *s);
static void dbg_draw_source(DebuggerState *s);

// Key codes of the paging question besides the letters.
constexpr int DBG_KEY_CLOSE = 1027, DBG_KEY_RESIZE = 65433, DBG_KEY_SPLIT_UP = 65434, DBG_KEY_SPLIT_DOWN = 65435;

// Keeps the split line between 5 and lines - 4, with the lower limit applied last so that it wins.
// With 24 lines a request for 30 gives 20 and a request for 2 gives 5. The windows are made anew
// and start empty, hence the two redraws.
static void dbg_set_split(DebuggerState *s, int split)
{
    if (split > s->lines - 4) split = s->lines - 4;
    if (split < 5) split = 5;
    s->split = split;
    dbg_make_windows(s);
    dbg_draw_source(s);
    dbg_header_line(s);
}

// Decides before each text of a listing whether it still fits the info window. -1 means print it,
// 0 means end the listing, 1 means the user chose "x", which a caller may use to skip the rest of
// a section. The caller owns *scroll_state, the lines used since the last question, and starts it
// at 0. The two last arguments are not used.
int cond_scroll(int *scroll_state, int characters, int, int)
{
    DebuggerState *s = dbg_state();
    if (!s || !scroll_state || !s->command_window) return -1;
    const int height = dbg_info_rows(s), width = dbg_command_columns(s) > 0 ? dbg_command_columns(s) : 80;
    // Estimates the rows from the width: 170 characters in 80 columns give 170 / 80 + 1 = 3. Line
    // breaks inside the text are not counted.
    const int lines = characters / width + 1;
    // A single text taller than the window is shown whole.
    if (*scroll_state == 0 && lines > height - 2) {
        *scroll_state = lines;
        return -1;
    }
    // With 9 info rows up to 8 lines go out without a question: after 7 lines a one-line text
    // still passes, while a two-line text makes 9 and asks.
    if (*scroll_state + lines <= height - 1) {
        *scroll_state += lines;
        return -1;
    }
    const int pid = dbg_pid();
    ds_wmove(pid, s->command_window, 1, 0);
    ds_wclrtoeol(pid, s->command_window);
    ds_waddstr(pid, s->command_window, "  More ? ");
    ds_wrefresh(pid, s->command_window, 1);
    // The info window is put in front before asking, so that the page the question is about can be
    // read.
    if (s->info_window) ds_make_first_window(pid, s->info_window);
    const int key = dbg_ask_key(s->command_window, 1, 9, "KF");
    // The question is wiped from the input row whatever the answer was, since the command prompt
    // uses the same row.
    ds_wmove(pid, s->command_window, 1, 0);
    ds_wclrtoeol(pid, s->command_window);
    ds_wrefresh(pid, s->command_window, 1);
    switch (key) {
    // The text about to be printed is the first of the new page, so the count restarts at its own
    // lines rather than at 0.
    case 'y':
        *scroll_state = lines;
        return -1;
    case 'x':
        *scroll_state = lines;
        return 1;
    case DBG_KEY_RESIZE:
        // The command runs again, from an empty input, in the new layout.
        dbg_make_windows(s);
        s->repeat_command = 1;
        s->clear_input = 1;
        return 0;
    // Moves the split by five lines and asks for the command to run again: the info window was
    // made anew and is empty, so the listing has to start over. The 0 ends the present run, and
    // the loop in interpreter sees repeat_command.
    case DBG_KEY_SPLIT_UP:
    case DBG_KEY_SPLIT_DOWN:
        dbg_set_split(s, s->split + (key == DBG_KEY_SPLIT_UP ? 5 : -5));
        s->repeat_command = 1;
        return 0;
    // Other keys end the listing, as does the -1 of a display that has gone.
    default:
        return 0;
    }
}

// Gives cond_scroll the two-argument form that dbg_page_hook takes.
static int dbg_page_hook_impl(int *scroll_state, int characters)
{
    return cond_scroll(scroll_state, characters, 0, 0);
}

// Swap mode with the debugger's own layout: at a stop its windows come to
// the front, on continue they go behind the application's. Nothing moves
// before the first stop has been shown.
void raise_debugger(void)
{
    DebuggerState *s = dbg_state();
    if (!s || !(s->flags & DBG_SWAP) || (s->flags & DBG_NO_STOP_YET) || !s->own_layout) return;
    // Each window is put in front of the one before it, so the source window ends up foremost and
    // the main window hindmost of the four. Windows that do not exist have number 0 and are
    // skipped.
    for (int32_t w : {s->main_window, s->command_window, s->info_window, s->source_window})
        if (w) ds_make_first_window(dbg_pid(), w);
}

void raise_application(void)
{
    DebuggerState *s = dbg_state();
    if (!s || !(s->flags & DBG_SWAP) || (s->flags & DBG_NO_STOP_YET) || !s->own_layout) return;
    // The reverse order of raise_debugger: each window goes behind the one before it, so the four
    // keep their order among themselves while all of them move behind the application.
    for (int32_t w : {s->source_window, s->info_window, s->command_window, s->main_window})
        if (w) ds_make_last_window(dbg_pid(), w);
}

// The executing line loses its mark when the process runs on.
static void dbg_unmark_exec_line(DebuggerState *s)
{
    // Overwrites just the marker column with a blank instead of drawing the source again. Nothing
    // is done when another source is shown or the line has been scrolled out of the window, as
    // there is no mark on the screen then.
    if (!s->source_window || !s->shown || s->shown->name != s->executing_source) return;
    const int row = s->executing_line - s->top_line;
    if (row < 0 || row >= dbg_source_rows(s)) return;
    ds_wmove(dbg_pid(), s->source_window, row, 0);
    ds_waddstr(dbg_pid(), s->source_window, " ");
    ds_wrefresh(dbg_pid(), s->source_window, 1);
}

// Keys that end the command input and act at once.
constexpr char DBG_CTRL_D = 4, DBG_CTRL_J = 10, DBG_CTRL_K = 11, DBG_CTRL_U = 21, DBG_ESCAPE = 27;

// Moves the source cursor to a line of the shown source, within its ends.
static void dbg_move_cursor(DebuggerState *s, int line)
{
    if (!s->shown) return;
    const int count = int(s->shown->lines.size());
    if (line > count) line = count;
    if (line < 1) line = 1;
    s->cursor_line = line;
    dbg_draw_source(s);
}

// ------------------------------------------------------------- messages

void msg(const char *text, int number, int code)
{
    static const struct { int code; const char *form; int order; } table[] = {
        // order: 0 text only, 1 text then number, 2 number then text, 3 number only, 4 none
        {1, "%s: Unknown file", 0}, {2, "%s: Unknown identifier", 0},
        {5, "%s: All breakpoints deleted", 0}, {6, "%s: Illegal command (format)", 0},
        {7, "%s: Pattern not found", 0}, {8, "%s: No statement found at %d", 1},
        {9, "%s: Variable already traced", 0}, {10, "No line %d in %s", 2},
        {11, "Breakpoint set at %d in %s", 2}, {12, "Breakpoint deleted at %d in %s", 2},
        {13, "No breakpoint at %d in %s", 2}, {14, "Breakpoint already set at %d in %s", 2},
        {15, "Breakpoint hit at %d in %s", 2}, {16, "No breakpoints in %s", 0},
        {21, "%s: Source file not found", 0}, {24, "%s: variable not traced", 0},
        {25, "Value must be between 0 and 100", 4}, {26, "Slowdown factor is %d now", 3},
        {27, "Error in starting trace %s", 0}, {28, "Error in creating output file", 4},
        {29, "Starting help viewer...", 4}, {30, "Can not continue", 4},
        {31, "[%d] stop if \"%s\"", 2}, {32, "[%d] trace on %s", 2}, {33, "[%d] deleted", 3},
        {34, "[%d] stopped on \"%s\"", 2}, {35, "[%d] stopped on %s", 2},
        {36, "Illegal expression : \"%s\"", 0}, {37, "Cannot trace variable twice", 4},
        {38, "[%d] unknown", 3}, {42, "[%d] stop in \"%s\"", 2}, {43, "[%d] stopped in %s", 2},
        {46, "[%d] stop in \"%s\" (unresolved)", 2}, {47, "%s: Breakpoint unresolved (pending)", 0},
        {48, "Unresolved breakpoint for %s line %d", 1}, {49, "All unresolved breakpoints cancelled", 4},
        {50, "Cancelled all unresolved breakpoints for %s", 0}, {51, "Object for source %s not loaded", 0},
    };
    if (!text) text = "";
    char out[1200];
    // The text starts with a line break, so a message begins on a fresh line of the info window
    // whatever was printed before it. Long texts are cut to the buffer by snprintf.
    int n = std::snprintf(out, sizeof out, "\n\r ");
    const char *form = nullptr;
    int order = 4;
    for (const auto &m : table)
        if (m.code == code) form = m.form, order = m.order;
    // A code that is not in the table still gives a visible text, so a message added at a caller
    // but forgotten in the table is noticed.
    if (!form) std::snprintf(out + n, sizeof out - size_t(n), "Message not found");
    else if (order == 0) std::snprintf(out + n, sizeof out - size_t(n), form, text);
    else if (order == 1) std::snprintf(out + n, sizeof out - size_t(n), form, text, number);
    else if (order == 2) std::snprintf(out + n, sizeof out - size_t(n), form, number, text);
    else if (order == 3) std::snprintf(out + n, sizeof out - size_t(n), form, number);
    else std::snprintf(out + n, sizeof out - size_t(n), "%s", form);
    dbg_info(out);
}

// ------------------------------------------------------------- sources

// The file a source name means: "${VSE}" stands for the installation root.
static std::string dbg_source_path(const std::string &name)
{
    static const std::string_view vse = "${VSE}";
    // Only a prefix is replaced: "${VSE}/src/a.c" becomes the installation root followed by
    // "/src/a.c". The same characters further on in a name stay as they are.
    if (name.compare(0, vse.size(), vse) == 0) return std::string(get_vse()) + name.substr(vse.size());
    return name;
}

// Reads a source into its lines; false when it cannot be read. Only the
// size examined at opening is read: a file that grows meanwhile is cut.
static bool dbg_load_source(const std::string &name, SourceFile *f)
{
    std::string path = dbg_source_path(name);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Directories, pipes and devices are refused: st_size says how much to read, which has a
    // meaning for a regular file, and reading a pipe could block the VM.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::string block(size_t(st.st_size), '\0');
    size_t have = 0;
    while (have < block.size()) {
        ssize_t n = read(fd, block.data() + have, block.size() - have);
        // An interrupted read is tried again. An end of file or an error ends the loop with the
        // bytes read so far, which then become the source; the resize below cuts off the unread
        // part.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += size_t(n);
    }
    close(fd);
    block.resize(have);
    // The name is kept as given, with "${VSE}" not replaced, because dbg_statement_at compares it
    // with the name stored in the object's strings.
    f->name = name;
    f->lines.clear();
    // A newline ends a line and is not kept, so "a\n\nb\n" gives three lines, the second one
    // empty, and no fourth line after the last newline.
    for (size_t at = 0; at < block.size();) {
        size_t end = block.find('\n', at);
        if (end == std::string::npos) end = block.size();
        f->lines.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    // One flag for each line, all clear. The other functions rely on this vector having the size
    // of lines, and index both with line - 1.
    f->breakpoint.assign(f->lines.size(), 0);
    return true;
}

// Finds a loaded source by its full name, then by its base name; nothing is loaded here. When two
// loaded sources share a base name, the first in the container's order is returned. The shown
// source points into this container, so entries must not be removed while they are shown.
static SourceFile *dbg_find_source(DebuggerState *s, const std::string &name)
{
    auto it = s->sources.find(name);
    if (it != s->sources.end()) return &it->second;
    // A base name given by the developer names the loaded source it ends.
    for (auto &[key, f] : s->sources)
        if (std::string(dbg_base_name(key)) == name) return &f;
    return nullptr;
}

// Whether the current object's code has a line instruction for the line of
// the source; its code offset in *offset.
static bool dbg_statement_at(const SourceFile &f, int line, uint32_t *offset = nullptr)
{
    // Walks the code instruction by instruction from its start. Instructions differ in length, so
    // a plain search for the opcode byte could hit an operand. A length of 0 means that the code
    // cannot be followed further, and ends the search without a match.
    ObjectInProcess *o = _cpu.object;
    if (!o || !o->code || !o->object || !o->object->header) return false;
    uint32_t size = o->object->header->file.section[OBJ_SEC_CODE].size;
    std::span<const unsigned char> code(o->code, size);
    for (size_t at = 0; at < size;) {
        uint32_t n = itab_instruction_length(code, at);
        if (n == 0) return false;
        if (code[at] == LINE && n >= 6 && int(uint32_t(code[at + 1]) << 8 | code[at + 2]) == line) {
            uint32_t name = uint32_t(code[at + 3]) << 16 | uint32_t(code[at + 4]) << 8 | code[at + 5];
            // The stored offset points two bytes before the text of the name. The text is compared
            // only when it starts inside the string area; the first instruction that matches both
            // line and name wins.
            const char *text = o->strings_start + name + 2;
            if (text < o->strings_end && f.name == text) {
                if (offset) *offset = uint32_t(at);
                return true;
            }
        }
        at += n;
    }
    return false;
}

// ------------------------------------------------------------- breakpoints

static void dbg_toggle_breakpoint(DebuggerState *s, SourceFile &f, int line, const char *word)
{
    // The range is tested first because the reference taken below would otherwise point outside
    // the flags.
    if (line < 1 || size_t(line) > f.lines.size()) {
        msg(f.name.c_str(), line, 10);
        return;
    }
    uint8_t &flag = f.breakpoint[size_t(line - 1)];
    // An existing breakpoint is removed without asking for a statement, so it can go even while
    // another object runs. Setting one needs a line instruction in the current object, because the
    // stop decision is made when such an instruction runs.
    if (flag) {
        flag = 0;
        msg(f.name.c_str(), line, 12);
    } else if (!dbg_statement_at(f, line)) {
        msg(word, line, 8);
        return;
    } else {
        flag = 1;
        msg(f.name.c_str(), line, 11);
    }
    if (&f == s->shown) dbg_draw_source(s);
}

// Clears a breakpoint and, unlike the toggle, does not set one. A line outside the source and a
// line without a breakpoint give the same message.
static void dbg_delete_breakpoint(DebuggerState *s, SourceFile &f, int line)
{
    if (line < 1 || size_t(line) > f.lines.size() || !f.breakpoint[size_t(line - 1)]) {
        msg(f.name.c_str(), line, 13);
        return;
    }
    f.breakpoint[size_t(line - 1)] = 0;
    msg(f.name.c_str(), line, 12);
    if (&f == s->shown) dbg_draw_source(s);
}

// "%d breakpoint(s) in %s" and a line per breakpoint, paged; false when
// paging stopped the listing.
static bool print_bp_file(const SourceFile &f, int *scroll)
{
    int count = 0;
    for (uint8_t flag : f.breakpoint) count += flag != 0;
    char line[700];
    std::snprintf(line, sizeof line, "\n\r %d breakpoint(s) in %s", count, f.name.c_str());
    // The scroll count belongs to the caller and runs on over several sources, so a page can hold
    // the end of one list and the start of the next.
    if (cond_scroll(scroll, int(std::strlen(line)), 0, 0) == 0) return false;
    dbg_info(line);
    for (size_t i = 0; i < f.breakpoint.size(); ++i) {
        if (!f.breakpoint[i]) continue;
        std::snprintf(line, sizeof line, "\n\r   %-14s %d", f.name.c_str(), int(i + 1));
        int r = cond_scroll(scroll, int(std::strlen(line)), 0, 0);
        // The two answers differ: 0 ends the whole listing through the false result, while 1
        // leaves out the rest of this source and lets the caller go on with the next one.
        if (r == 0) return false;
        if (r == 1) break;
        dbg_info(line);
    }
    return true;
}

// Lists one source when only is given, even if it has no breakpoints; otherwise the sources that
// have some, and after them the pending breakpoints. When paging ends the listing, the pending
// ones are not shown either.
static void dbg_list_breakpoints(DebuggerState *s, const SourceFile *only)
{
    int scroll = 0;
    for (auto &[name, f] : s->sources) {
        if (only && &f != only) continue;
        // All sources: those with breakpoints.
        if (!only && std::find(f.breakpoint.begin(), f.breakpoint.end(), 1) == f.breakpoint.end()) continue;
        if (!print_bp_file(f, &scroll)) return;
    }
    if (!only)
        for (const PendingBreakpoint &b : s->pending) msg(b.source.c_str(), b.line, 48);
}

// Asks for each breakpoint of the source whether to delete it: y deletes,
// q stops asking, anything else goes on to the next.
static void ask_del_bp(DebuggerState *s, SourceFile &f)
{
    if (std::find(f.breakpoint.begin(), f.breakpoint.end(), 1) == f.breakpoint.end()) {
        msg(f.name.c_str(), 0, 16);
        return;
    }
    const int pid = dbg_pid();
    for (size_t i = 0; i < f.breakpoint.size(); ++i) {
        if (!f.breakpoint[i]) continue;
        char question[700];
        std::snprintf(question, sizeof question, "Delete breakpoint %s: %d ?:", f.name.c_str(), int(i + 1));
        ds_wmove(pid, s->command_window, 1, 0);
        ds_wclrtoeol(pid, s->command_window);
        ds_waddstr(pid, s->command_window, question);
        ds_wrefresh(pid, s->command_window, 1);
        // The answer field follows the question but is kept two columns inside the window, since a
        // long source name would push it past the edge.
        int column = int(std::strlen(question)) + 1;
        if (column > dbg_command_columns(s) - 2) column = dbg_command_columns(s) - 2;
        const int key = dbg_ask_key(s->command_window, 1, column, "KF");
        // A negative key means that the display has gone; asking on would run through the
        // remaining breakpoints without an answer.
        if (key == 'q' || key < 0) break;
        if (key != 'y') continue;
        f.breakpoint[i] = 0;
        msg(f.name.c_str(), int(i + 1), 12);
    }
    ds_wmove(pid, s->command_window, 1, 0);
    ds_wclrtoeol(pid, s->command_window);
    // Drawn once after the last question, so the frames of the deleted breakpoints disappear
    // together.
    if (&f == s->shown) dbg_draw_source(s);
}

// Pending breakpoints of a source that has just been loaded.
static void dbg_resolve_pending(DebuggerState *s, SourceFile &f)
{
    for (size_t i = 0; i < s->pending.size();) {
        const PendingBreakpoint &b = s->pending[i];
        // A pending breakpoint matches by the full name or by the base name, as the developer may
        // have typed either. It leaves the list at the first match; a line beyond the end of the
        // source sets no flag.
        if (b.source == f.name || b.source == dbg_base_name(f.name)) {
            if (b.line >= 1 && size_t(b.line) <= f.lines.size()) f.breakpoint[size_t(b.line - 1)] = 1;
            // The next entry moves into this position, so the index is not advanced here. The
            // reference b must not be used after this call.
            s->pending.erase(s->pending.begin() + long(i));
        } else {
            ++i;
        }
    }
}

// ------------------------------------------------------------- numbered entries

static std::vector<BetEntry *> dbg_bets_in_order(DebuggerState *s)
{
    std::vector<BetEntry *> out;
    // The order is by last digit, and within a digit the newest entry first: numbers 1, 2 and 11
    // come out as 11, 1, 2. The result is a list of its own, so a caller can delete entries while
    // it walks it.
    for (auto &bucket : s->bet_buckets)
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) out.push_back(&s->bets[*it]);
    return out;
}

// Makes a numbered entry and files it under the last digit of its number; the caller fills in the
// rest. Kind 1 is a "stop in", 2 a "stop if" and 3 a trace. Numbers only rise, so a deleted number
// does not come back in this debugger. Table and buckets have to hold the same numbers, as the
// walks look up each bucket number in the table.
static BetEntry &dbg_new_bet(DebuggerState *s, int kind)
{
    int32_t n = s->next_number++;
    BetEntry &b = s->bets[n];
    b.number = n;
    b.kind = kind;
    s->bet_buckets[n % 10].push_back(n);
    return b;
}

// The cast is needed because tolower is undefined for negative values, which a plain char above
// 127 can have.
static std::string dbg_lower(std::string t)
{
    for (char &c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// Removes blanks at both ends but leaves tabs; a text of blanks alone gives "".
static std::string dbg_trim(const std::string &t)
{
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    return a == std::string::npos ? "" : t.substr(a, b - a + 1);
}

// The first function of that name with code among the process's objects.
static DllFunctionEntry *find_function_symbol_with_name(const std::string &name, ObjectInProcess **object)
{
    auto *list = static_cast<const OipList *>(_cpu.object_list);
    for (int i = 0; list && i < list->count; ++i) {
        ObjectInProcess *o = list->items[i];
        if (!o) continue;
        for (int k = 0; k < o->function_count; ++k) {
            DllFunctionEntry *e = &o->functions[k];
            // The name asked for must already be in lower case, since only the name from the table
            // is lowered here. Entries without code are passed over, as there is no place in them
            // to stop at.
            if (e->code && e->name && dbg_lower(e->name) == name) {
                *object = e->owner ? e->owner : o;
                return e;
            }
        }
    }
    return nullptr;
}

// The first line instruction at or after the address in the object's code.
static const unsigned char *get_first_line_statement(const unsigned char *address, const ObjectInProcess *o)
{
    // The address has to be the start of an instruction, because the walk takes the byte there for
    // an opcode. An address before the code, or one from which no line instruction follows, gives
    // null.
    if (!o || !o->code || !o->object || !o->object->header || address < o->code) return nullptr;
    uint32_t size = o->object->header->file.section[OBJ_SEC_CODE].size;
    std::span<const unsigned char> code(o->code, size);
    for (size_t at = size_t(address - o->code); at < size;) {
        uint32_t n = itab_instruction_length(code, at);
        if (n == 0) return nullptr;
        if (code[at] == LINE) return o->code + at;
        at += n;
    }
    return nullptr;
}

// Ties a "stop in" to the function's first line instruction, the address search_bet compares with.
// When the function is not found the entry stays without an object and is listed as unresolved;
// debug_line_3b tries again each time it has loaded a further source.
static void dbg_resolve_stop_in(BetEntry &b)
{
    ObjectInProcess *o = nullptr;
    DllFunctionEntry *e = find_function_symbol_with_name(b.function_name, &o);
    if (!e) return;
    b.object = o;
    b.statement = get_first_line_statement(e->code, o);
}

// Prints an entry in the form of its kind. A trace on x that halts and has the value 5 comes out
// as "[3] trace on x (halt) 5"; the word "(unresolved)" appears for a trace that does not halt and
// whose variable has not been found.
static void dbg_list_bet(const BetEntry &b)
{
    switch (b.kind) {
    case 1: msg(b.function_name.c_str(), b.number, b.object ? 42 : 46); break;
    case 2: msg(b.text.c_str(), b.number, 31); break;
    default: {
        std::string t = b.variable_name + " " + (b.halt ? "(halt)" : !b.variable ? "(unresolved)" : "") + " " + b.value;
        msg(t.c_str(), b.number, 32);
        break;
    }
    }
}

// The number is taken by value on purpose: "u" passes the key of the very entry that is erased,
// and a reference would dangle. The compiled expression is released before its entry, which holds
// the only pointer to it, and the number leaves its bucket so that no walk looks it up again.
static void dbg_delete_bet(DebuggerState *s, int32_t n)
{
    auto it = s->bets.find(n);
    if (it == s->bets.end()) {
        msg("", n, 38);
        return;
    }
    if (it->second.expression) yy_free_express(static_cast<YyExpression>(it->second.expression));
    s->bets.erase(it);
    std::erase(s->bet_buckets[n % 10], n);
    msg("", n, 33);
}

static bool dbg_evaluate_long(void *expression, int32_t *value);

// The text form of a value. Traces compare these texts and not the raw cells, so one comparison
// serves longs, doubles and strings.
static std::string dbg_value_text(VmValueCell *cell)
{
    char text[1023];
    _get_sval(cell, text, sizeof text, 2);
    return text;
}

// Evaluates every entry in table order; true when one fired. (Runs at
// every line while entries exist: the table is walked in place.)
static bool search_bet(DebuggerState *s, const unsigned char *line_at)
{
    // All entries are evaluated even after one has fired, so that each trace shows its change at
    // the line where it happened and several reasons for one stop are all reported.
    bool fired = false;
    for (auto &bucket : s->bet_buckets)
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
            BetEntry *b = &s->bets[*it];
            if (b->kind == 1 && b->statement && b->statement == line_at) {
                msg(b->function_name.c_str(), b->number, 43);
                fired = true;
            } else if (b->kind == 2) {
                // An expression fires on a value other than 0. When its evaluation fails the error
                // is shown and the process runs on.
                int32_t v = 0;
                if (dbg_evaluate_long(b->expression, &v) && v) {
                    msg(b->text.c_str(), b->number, 34);
                    fired = true;
                }
            } else if (b->kind == 3) {
                // A variable unknown so far is looked up again at each line. Once it is found, its
                // present value becomes the base for comparison, so finding it does not count as a
                // change.
                if (!b->variable) {
                    if (VmValueCell *c = get_symbol_in_debug_mode(b->variable_name.c_str())) {
                        b->variable = c;
                        b->last = dbg_value_text(c);
                        dbg_list_bet(*b);
                    }
                    continue;
                }
                std::string now = dbg_value_text(b->variable);
                if (now == b->last) continue;
                b->last = now;
                display_value(b->variable_name.c_str(), 0, 0, nullptr);
                // After a change a halting trace stops whatever the new value is. The other kind
                // stops when a value was given and the new text equals it, and otherwise has just
                // shown the change.
                if (b->halt || (!b->value.empty() && now == b->value)) {
                    msg(b->variable_name.c_str(), b->number, 35);
                    fired = true;
                }
            }
        }
    return fired;
}

// ------------------------------------------------------------- values

// A made cell of the instance by its name (symbols not yet made are
// records in the object's image).
static VmValueCell *dbg_instance_symbol(const ObjectInProcess *o, const char *name)
{
    // The hash is tried first because it is quick; the walk below finds cells that the hash did
    // not give.
    if (o->symbol_hash)
        if (auto *c = static_cast<VmValueCell *>(hash_search(o->symbol_hash, name))) return c;
    const LoadedObject *lo = o->object;
    for (int i = 0; i < o->symbol_count; ++i) {
        auto *p = static_cast<const unsigned char *>(o->symbols[i]);
        // An entry that points into the object's image is a record and not a cell, and reading it
        // as a cell would take its bytes for pointers. The address range is what tells them apart.
        if (!p || (lo && p >= lo->image && p < lo->image + lo->image_size)) continue;
        auto *c = static_cast<VmValueCell *>(o->symbols[i]);
        if (c->name && !(c->flags & SYM_FUNCTION) && std::strcmp(name, c->name) == 0) return c;
    }
    return nullptr;
}

// Looks a name up from the inside outwards: as a variable of the running function, then of the
// current object, then through get_symbol. An inner variable thus hides an outer one of the same
// name.
VmValueCell *get_symbol_in_debug_mode(const char *name)
{
    if (!name || !*name) return nullptr;
    ObjectInProcess *o = _cpu.object;
    // Only a frame above the base lies in a function; at the base there is no local scope to
    // search.
    if (o && _cpu.frame && _cpu.frame > _cpu.frame_base) {
        // The function around the program counter: the highest entry at or
        // below the current frame's function start.
        const DllFunctionEntry *best = nullptr;
        for (int i = 0; i < o->function_count; ++i) {
            const DllFunctionEntry *e = &o->functions[i];
            if (e->code && e->code >= o->code && e->code <= _cpu.frame->entry && (!best || e->code > best->code))
                best = e;
        }
        if (best && best->name) {
            // "<function>.<name>", in place when it fits (stop entries look
            // names up at every line).
            char local[256];
            size_t f = std::strlen(best->name), n = std::strlen(name);
            // The test leaves room for the dot and the ending zero, which the last memcpy copies
            // too. Function "f" and name "i" give "f.i". Longer names take the slower way through
            // a std::string.
            if (f + 1 + n < sizeof local) {
                std::memcpy(local, best->name, f);
                local[f] = '.';
                std::memcpy(local + f + 1, name, n + 1);
                if (VmValueCell *c = dbg_instance_symbol(o, local)) return c;
            } else if (VmValueCell *c = dbg_instance_symbol(o, (std::string(best->name) + "." + name).c_str())) {
                return c;
            }
        }
    }
    if (o)
        if (VmValueCell *c = dbg_instance_symbol(o, name)) return c;
    return get_symbol(name);
}

// Message function for the expression code while the debugger evaluates: errors go to the info
// window instead of the application's own message display.
static void dbg_display_errors(const char *text) { dbg_info(std::string("\n\r ") + (text ? text : "")); }

// Evaluates a text in the debugger's scope; false after an error (shown).
static bool dbg_evaluate(const char *text, std::string *value)
{
    // The message function, the expression mode and expr_err are global and shared with the
    // application. They are set here and the first two restored below, so there must be no early
    // return in between, or the program would go on in the debugger's mode.
    YyMessageFunction was = yy_set_message_func(dbg_display_errors);
    set_debug_expression_mode();
    expr_err = 0;
    YyExpression e = yy_expr_compile(text, nullptr);
    bool ok = false;
    if (e && expr_err == 0) {
        std::string buffer(size_t(_yy_strbuf_size > 0 ? _yy_strbuf_size : 8192) + 1, '\0');
        yy_s_express(e, buffer.data(), 0);
        ok = expr_err == 0;
        // Copied up to the first zero byte, as the buffer is larger than most results and its tail
        // is filled with zeros.
        value->assign(buffer.c_str());
    }
    if (e) yy_free_express(e);
    set_original_expression_mode();
    yy_set_message_func(was);
    return ok;
}

// Evaluates an expression that dbg_compile made earlier, with the same saving and restoring as
// dbg_evaluate. *value is written even after an error, so the caller must look at the result
// first.
static bool dbg_evaluate_long(void *expression, int32_t *value)
{
    YyMessageFunction was = yy_set_message_func(dbg_display_errors);
    set_debug_expression_mode();
    expr_err = 0;
    *value = yy_l_express(static_cast<YyExpression>(expression), 0);
    bool ok = expr_err == 0;
    set_original_expression_mode();
    yy_set_message_func(was);
    return ok;
}

// Compiles an expression in the debugger's scope; null after an error.
static void *dbg_compile(const std::string &text)
{
    YyMessageFunction was = yy_set_message_func(dbg_display_errors);
    set_debug_expression_mode();
    expr_err = 0;
    YyExpression e = yy_expr_compile(text.c_str(), nullptr);
    set_original_expression_mode();
    yy_set_message_func(was);
    // The settings are already restored at this point, so both ways out are alike. On success the
    // caller owns the expression; it is released in dbg_delete_bet or, with the process, in
    // clear_debug.
    if (expr_err != 0 || !e) {
        if (e) yy_free_express(e);
        return nullptr;
    }
    return e;
}

// Tells a text that has to be evaluated from a plain name. A dot is not in the list, so "f.i" is
// still looked up as a symbol.
static bool dbg_is_expression(const char *text) { return std::strpbrk(text, "()+-*\\&?:/<>=") != nullptr; }

// Shows a variable or the value of an expression in the info window. A text without operators is
// looked up as a name first, and evaluated when no such symbol exists. The result is the length
// printed, 1 for a dump, or 0 when the evaluation failed. The format numbers come from the letter
// after the slash, such as 3 for "x"; the two last arguments are not used.
int display_value(const char *text, int format, int, int *)
{
    std::string name = text ? text : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    VmValueCell *cell = dbg_is_expression(name.c_str()) ? nullptr : get_symbol_in_debug_mode(name.c_str());
    char out[8192];
    if (!cell) {
        std::string value;
        if (!dbg_evaluate(name.c_str(), &value)) return 0;
        std::snprintf(out, sizeof out, "\n\r %s = %s", name.c_str(), value.c_str());
        dbg_info(out);
        return int(std::strlen(out));
    }
    // Arrays and strings of more than 256 bytes go to dump_array, since they would not fit a
    // single message line.
    if ((cell->flags & SYM_ARRAY) || ((cell->flags & SYM_STRING) && cell->size > 256)) {
        dump_array(0, nullptr, nullptr, cell, nullptr, format, 0);
        return 1;
    }
    if (cell->flags & SYM_LONG) {
        int32_t v = get_lval(cell);
        // For 255, format 3 gives "0xff (255)", format 4 "0x000000ff (255)" and format 6 "0377
        // (255)"; other formats print the decimal number alone.
        switch (format) {
        case 3: std::snprintf(out, sizeof out, "\n\r %s = 0x%x (%d)", name.c_str(), unsigned(v), v); break;
        case 4: std::snprintf(out, sizeof out, "\n\r %s = 0x%08x (%d)", name.c_str(), unsigned(v), v); break;
        case 6: std::snprintf(out, sizeof out, "\n\r %s = 0%o (%d)", name.c_str(), unsigned(v), v); break;
        default: std::snprintf(out, sizeof out, "\n\r %s = %d", name.c_str(), v); break;
        }
    } else if (cell->flags & SYM_DOUBLE) {
        double d = get_dval(cell);
        char t[64];
        _get_sval(cell, t, sizeof t, 2);
        if (format >= 3 && format <= 6) {
            uint32_t w[2];
            std::memcpy(w, &d, sizeof w);   // the two halves as stored, low word first
            std::snprintf(out, sizeof out, "\n\r %s = %-40.20g %08x %08x (%s)", name.c_str(), d, w[0], w[1], t);
        } else {
            std::snprintf(out, sizeof out, "\n\r %s = %s", name.c_str(), t);
        }
    } else if (cell->flags & SYM_STRING) {
        // A string cell can exist without storage. It has to be caught here, before its bytes are
        // copied below.
        if (!cell->value.p.data) {
            std::snprintf(out, sizeof out, "\n\r  %s based and null", name.c_str());
        } else {
            static const int modes[] = {16, 16, 16, 16, 0x30, 0x50, 0x48, 16, 16};
            int mode = modes[format >= 0 && format <= 8 ? format : 0];
            // Formats 3 to 6 show the full declared size, including zero bytes and trailing
            // blanks. The others have length 0 and stop at the first zero byte, with the blanks at
            // the end removed.
            int length = format >= 3 && format <= 6 ? cell->size : 0;
            // Copied with an explicit size because the cell's data need not end with a zero byte;
            // a negative size is taken as 0.
            std::string raw(cell->value.p.data, size_t(cell->size > 0 ? cell->size : 0));
            std::string shown = length ? raw : raw.substr(0, raw.find('\0'));
            while (!length && !shown.empty() && shown.back() == ' ') shown.pop_back();
            char escaped[5120];
            strconvert(shown.c_str(), escaped, sizeof escaped, mode, length);
            std::snprintf(out, sizeof out, "\n\r %s = \"%s\"", name.c_str(), escaped);
        }
    } else {
        std::snprintf(out, sizeof out, "\n\r %s: Unknown identifier", name.c_str());
    }
    dbg_info(out);
    return int(std::strlen(out));
}

// Handles a line with ":=", which the caller has already found in it. The expression evaluator
// makes the assignment itself, so the whole line goes to dbg_evaluate. The rest finds the variable
// for the message: "a(3) := 5" has the target "a(3)" and the symbol name "a".
int assign_value(const char *text)
{
    std::string line = text;
    std::string target = line.substr(0, line.find(":="));
    size_t a = target.find_first_not_of(' '), b = target.find_last_not_of(' ');
    target = a == std::string::npos ? "" : target.substr(a, b - a + 1);
    std::string base = target.substr(0, target.find('('));
    VmValueCell *cell = get_symbol_in_debug_mode(base.c_str());
    std::string ignored;
    dbg_evaluate(line.c_str(), &ignored);
    if (!cell) {
        msg(line.c_str(), 0, 2);
        return -1;
    }
    char value[DBG_SYM_TEXT_SIZE];
    print_sym_contents(cell, 0, value);
    dbg_info("\n\r Assignment: " + target + " to " + value);
    return 0;
}

// ------------------------------------------------------------- open tables

// The database client's description of each open table of the process: to
// the info window, paged, or into the temporary file. 0, or -1 when the
// file cannot be made.
int print_file_info(int to_file)
{
    FILE *file = nullptr;
    if (to_file) {
        file = create_debug_tmp_file();
        if (!file) return -1;
        dbg_printer_lines = 0;
    }
    int scroll = 0;
    // file_access_debug takes a position and returns the next one. The loop ends as soon as the
    // position does not advance, so it cannot go round for ever; an empty buffer is passed over
    // without ending it.
    for (int index = 0; proces_header;) {
        char buffer[1024] = "";
        int next = file_access_debug(proces_header, index, buffer);
        if (buffer[0]) {
            if (file) {
                printer_formatter((std::string(buffer) + "\r").c_str(), file);
            } else {
                std::string line = std::string("\n\r ") + buffer;
                // Only 0 ends the listing here; after an "x" the remaining tables are still
                // printed.
                if (cond_scroll(&scroll, int(line.size()), 0, 0) == 0) break;
                dbg_info(line);
            }
        }
        if (next <= index) break;
        index = next;
    }
    if (file) close_debug_tmp_file();
    return 0;
}

// ------------------------------------------------------------- data dictionary

// The data-dictionary description of the process into the temporary file
// for the spool viewer. 0, or -1 when the file cannot be made.
static int dbg_dict_listing(void)
{
    if (!create_debug_tmp_file()) return -1;
    dict_debug(pr_dd_out);
    close_debug_tmp_file();
    return 0;
}

// ------------------------------------------------------------- history

static bool dbg_history_read = false;

// An empty path means that there is no history file; the reader then works with its defaults and
// the writer does nothing. The user name becomes part of a file name, hence the tests on it.
static std::string dbg_history_path(void)
{
    const char *user = user_info.user_name[0] ? user_info.user_name : nullptr;
    // A name that could leave the folder gets no history file.
    if (!user || std::strchr(user, '/') || std::strcmp(user, "..") == 0 || std::strcmp(user, ".") == 0) return "";
    return std::string(get_vse()) + "/lib/user/h" + user;
}

// Puts a command at the front of the history. One-letter commands share slot 0, so repeated
// stepping does not push out the longer ones: "b 10", "s", "s", "v 5" leaves "v 5" and "b 10". The
// "q" is cleared at once, so it is not offered at the next prompt.
void update_history(const char *command)
{
    std::string c = command ? command : "";
    if (c.empty()) return;
    std::string (&history)[100] = debug_history();
    auto insert = [&](const std::string &text) {
        int found = -1;
        // Searches just the first 19 slots for the same text. When it is found, the slots before
        // it move down by one and close the gap, so c inserted into a, b, c gives c, a, b.
        // Otherwise all slots move and the text in slot 99 is lost.
        for (int k = 0; k < 19; ++k)
            if (history[k] == text) found = k;
        int from = found >= 0 ? found : 99;
        for (int k = from; k > 0; --k) history[k] = history[k - 1];
        history[0] = text;
    };
    if (c.size() == 1) {
        if (history[0].size() < 2) history[0] = c;
        else if (c != "H") insert(c);
        if (history[0] == "q") history[0].clear();
        return;
    }
    if (history[0].size() == 1) history[0] = c;
    else insert(c);
}

// Fills the shared layout and history from the user's file, once for the VM; a file that is
// missing or unreadable leaves the defaults and empty slots. The state argument is not used.
void read_dbg_history(DebuggerState *)
{
    if (dbg_history_read) return;
    // Set before the file is opened, so a failure is not repeated for the next debugger.
    dbg_history_read = true;
    const int32_t defaults[6] = {37, 20, 90, 90, 11, 1};
    std::memcpy(cur_dbg_set, defaults, sizeof defaults);
    for (std::string &h : debug_history()) h.clear();
    std::string path = dbg_history_path();
    // A symbolic link as the last part of the path is refused rather than followed.
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *in = fd < 0 ? nullptr : fdopen(fd, "r");
    // When fdopen fails the descriptor still belongs to this function and has to be closed here;
    // when it succeeds, fclose closes it.
    if (!in && fd >= 0) close(fd);
    char line[512];   // lines are read with a bound
    // Slot 0 stays empty for the first command of this run.
    int slot = 1;
    bool first = true;
    while (in && std::fgets(line, sizeof line, in) && slot < 100) {
        size_t n = std::strlen(line);
        // A line that fills the buffer keeps its first 511 characters. The rest is read and thrown
        // away, since it would otherwise be taken for another command.
        bool whole = n > 0 && line[n - 1] == '\n';
        if (whole) line[--n] = '\0';
        else
            for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {}   // the rest of an over-long line
        // The first line is the layout and is used up even when it does not match. All six numbers
        // must be there for it to count, and a 0 is replaced by the default, so "sp=0" gives a
        // split line of 11.
        if (first) {
            first = false;
            int v[6];
            if (line[0] == '#' &&
                std::sscanf(line, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
                for (int k = 0; k < 6; ++k) cur_dbg_set[k] = v[k] ? v[k] : defaults[k];
            continue;
        }
        debug_history()[slot++] = line;
    }
    if (in) std::fclose(in);
    // Keeps more than three lines below the split line: 14 lines with a split at 11 are refused
    // and both values return to their defaults, while 15 lines pass.
    if (cur_dbg_set[0] <= cur_dbg_set[4] + 3) {
        cur_dbg_set[4] = 11;
        cur_dbg_set[0] = 37;
    }
    cur_dbg_set[5] = 0;   // no stack window on a character display
}

// Writes the layout and the commands to the user's history file. The file is built under another
// name and then renamed, so a reader sees the old file or the new one but not half of one. A null
// state leaves the layout numbers as they are.
void write_dbg_history(DebuggerState *state)
{
    // The layout of this debugger is the next one's.
    if (state) {
        cur_dbg_set[0] = state->lines;
        cur_dbg_set[2] = state->columns;
        cur_dbg_set[4] = state->split;
        cur_dbg_set[5] = state->stack_window_on;
    }
    std::string path = dbg_history_path();
    if (path.empty()) return;
    // The process id keeps two VMs of one user from writing to the same temporary file.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    // Written 0600 to a new file and renamed into place: a link at the
    // temporary name is refused, one at the final name is replaced, not
    // followed.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text;
    char head[160];
    std::snprintf(head, sizeof head, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d\n", cur_dbg_set[0], cur_dbg_set[1],
                  cur_dbg_set[2], cur_dbg_set[3], cur_dbg_set[4], cur_dbg_set[5]);
    text = head;
    // Empty slots and one-letter commands are left out, so the file holds the commands worth
    // recalling, newest first.
    for (const std::string &h : debug_history())
        if (h.size() > 1) text += h + "\n";
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        at += size_t(n);
    }
    // Some write errors are not reported until close, so its result counts as well. After any
    // failure the old history file is kept and the temporary one removed.
    if (close(fd) != 0) ok = false;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// ------------------------------------------------------------- state

// The debugger's windows in the process's main window: the command area
// (header and input line) and the info area above the split line, the
// source window below it. Made anew after a change of the layout.
static void dbg_make_windows(DebuggerState *s, bool with_source)
{
    ProcessHeader *p = proces_header;
    if (!p) return;
    const int pid = p->pid;
    // Has to be decided before the loop below sets the window numbers to 0: a source window is
    // made again if there was one, so a layout change after "ds" does not bring it back.
    with_source = with_source || s->source_window != 0;
    for (int32_t *w : {&s->command_window, &s->info_window, &s->source_window})
        if (*w) {
            ds_destroy_window(pid, *w);
            *w = 0;
        }
    // With 24 lines and the split at 11 the command area takes rows 0 to 10 and the source window
    // the 13 rows from 11 to 23.
    if (s->own_layout) {
        // The command area over the split line, the source window below.
        const int32_t command[4] = {0, 0, s->split, s->columns};
        const int32_t source[4] = {s->split, 0, s->lines - s->split, s->columns};
        std::memcpy(s->command_area, command, sizeof command);
        std::memcpy(s->source_area, source, sizeof source);
    }
    const int32_t *c = s->command_area, *src = s->source_area;
    // The command window has two rows, the header and the input line; the info window begins below
    // them and gets the remaining rows of the area, 9 when the area has 11.
    s->command_window = ds_newwin(pid, p->main_window, 2, c[3], c[0], c[1], 7, 0);
    s->info_window = ds_newwin(pid, p->main_window, c[2] - 2, c[3], c[0] + 2, c[1], 7, 0);
    if (s->info_window) ds_scroll_on(pid, s->info_window);
    if (with_source)
        s->source_window = ds_newwin(pid, p->main_window, src[2], src[3], src[0], src[1], 7, 0);
    // The new source window is empty, and the flag makes the next dbg_draw_source place the cursor
    // line in the middle again.
    s->redisplay = 1;
}

// Makes the debugger of the running process: state, layout, windows and the hooks through which
// other modules print and page. debug_line_3b calls it at the first line it sees of a process
// without a debugger. The state belongs to the process header and is deleted by clear_debug. Null
// when no process runs.
DebuggerState *init_debug(void)
{
    ProcessHeader *p = proces_header;
    if (!p) return nullptr;
    auto *s = new DebuggerState;
    read_dbg_history(s);
    // A character display: 80 columns, its lines, the split line at 11.
    s->lines = 24;
    s->columns = 80;
    s->split = 11;
    // The preference decides between a window of the debugger's own, with button bars, and areas
    // placed in the application's main window. In the second case own_layout is 0, so that
    // dbg_make_windows keeps the areas given here instead of deriving them from the split line.
    if (user_pref.dbg_disp) {
        s->main_window = ds_newwin(p->pid, p->main_window, s->lines, s->columns, 0, 0, 7, 0);
        dbg_create_bars(p);
    } else {
        // Beside the application in its own main window: the command area
        // of 11 lines and the source window of 12, 52 columns wide, from
        // column 80.
        s->own_layout = 0;
        const int32_t command[4] = {0, 80, 11, 52}, source[4] = {11, 80, 12, 52};
        std::memcpy(s->command_area, command, sizeof command);
        std::memcpy(s->source_area, source, sizeof source);
        s->main_window = p->main_window;
    }
    dbg_make_windows(s, true);
    p->debugger = s;
    // These hooks serve the whole VM and find their state through the running process, so
    // installing them again for a second debugger changes nothing.
    dbg_info_writer = dbg_info_writer_hook;
    dbg_page_hook = dbg_page_hook_impl;
    return s;
}

static void dbg_end_quiet(const ProcessHeader *process);

// Ends the debugger of a process that goes. The order matters: the interpreter's quiet-line record
// points into this state and has to be dropped first, and the history takes its layout from the
// state, so it is written before the delete. Expressions are released by hand because the entries
// hold untyped pointers. A process without a debugger is accepted.
void clear_debug(ProcessHeader *process)
{
    dbg_end_quiet(process);
    if (!process || !process->debugger) return;
    write_dbg_history(process->debugger);
    for (auto &[number, b] : process->debugger->bets)
        if (b.expression) yy_free_express(static_cast<YyExpression>(b.expression));
    delete process->debugger;
    process->debugger = nullptr;
}

int dbg_process_group(const DebuggerState *) { return -1; }
int dbg_main_window(const DebuggerState *state) { return state ? state->main_window : 0; }

// Whether the process's lines in this source have nothing for the hook to
// do: it runs on to a breakpoint that is not in the shown source, with no
// count, next or return, no stop or trace entry, no animated continue and
// no listing left to show. The interpreter then only notes where each line
// stands (interp_quiet_lines) until the source changes or the process is
// handed to the debugger.
static void dbg_update_quiet(DebuggerState *s, const char *name)
{
    bool quiet = s->run_count < 0 && !s->frame_limit && s->bets.empty() && s->spool_file.empty() &&
                 s->shown && name == s->last_source_name &&
                 !(_cpu.status & (RE_ENTRY | CPU_ENTRY | CPU_EXIT | CPU_RELOADED)) &&
                 debug_history()[0].rfind("CC", 0) != 0;
    // A single breakpoint in the shown source is enough to need the hook at each line, as the
    // comparison is made there.
    if (quiet)
        for (uint8_t b : s->shown->breakpoint)
            if (b) {
                quiet = false;
                break;
            }
    // The interpreter gets a pointer to the resume point so that it can keep noting it, as
    // debug_line_3b would have done. The record is cleared only when it belongs to this process;
    // another process's quiet run is left alone.
    if (quiet) interp_quiet_lines = {proces_header, name, &s->resume};
    else if (interp_quiet_lines.process == proces_header) interp_quiet_lines = {nullptr, nullptr, nullptr};
}

// Ends the quiet lines of a process (it is handed to the debugger or goes).
static void dbg_end_quiet(const ProcessHeader *process)
{
    if (process && interp_quiet_lines.process == process) interp_quiet_lines = {nullptr, nullptr, nullptr};
}

// Makes the process stop at its next line instruction: a run count of 0 is what
// is_interpreter_active takes as a stop, and without a frame limit it holds at any call depth. The
// quiet run has to end first, because during it the interpreter does not call the hook at all.
void control_to_debugger(ProcessHeader *process)
{
    dbg_end_quiet(process);
    if (!process || !process->debugger) return;
    process->debugger->run_count = 0;
    process->debugger->frame_limit = nullptr;
}

// The display link hands the process over through its hook (the Break
// button, the debugger key, the debug-process signal, -dbgmesg).
[[maybe_unused]] static const bool dbg_display_hooked = (ds_control_to_debugger = control_to_debugger, true);

// Puts a process stopped by a fatal error back at its last line; false
// when there is no resume point (the process is then ended).
bool dbg_fatal_stop(ProcessHeader *process)
{
    DebuggerState *s = process ? process->debugger : nullptr;
    // The resume point is set after the hook has let a line go, so there is none before the first
    // line. The registers below are those of the running process, hence the comparison with it.
    if (!s || !s->resume.pc || process != proces_header) return false;
    control_to_debugger(process);
    // The saved address is that of the line instruction itself. When it runs again the hook is
    // called and the developer sees the failing line, with stack and frame as they were there.
    _cpu.pc = s->resume.pc;
    _cpu.stack_top = s->resume.top;
    _cpu.frame = s->resume.frame;
    // The error may have come up in another object, whose registers are then replaced by those of
    // the object the line belongs to.
    if (s->resume.object && s->resume.object != _cpu.object) ldr_set_registers(s->resume.object);
    // With RE_ENTRY cleared the hook treats this as a new stop and draws line and header.
    // CPU_STOPPED makes dbg_can_continue refuse to run on, while values can still be looked at.
    _cpu.status &= ~(RE_ENTRY | CPU_ENTRY);
    _cpu.status |= CPU_STOPPED | CPU_RELOADED;
    interp_end_slice();
    return true;
}

// ------------------------------------------------------------- stop decision

int is_interpreter_active(const char *, int line)
{
    DebuggerState *s = dbg_state();
    if (!s) return 0;
    // The program counter is already past the line instruction, so its address is 6 bytes back;
    // "stop in" entries are compared with that address.
    if (!s->bets.empty() && search_bet(s, _cpu.pc - DBG_LINE_SIZE)) {
        s->run_count = 0;
        s->redisplay = 1;
    }
    // Lines in deeper frames run on without using up the count. For "S 3" the count goes 3, 2, 1,
    // 0 over lines at the starting depth or above it, and at 0 the limit is dropped and the
    // process stops. "return" sets the limit one frame lower, so the first line of the caller
    // stops.
    if (s->frame_limit) {
        if (_cpu.frame > s->frame_limit) return 0;
        if (s->run_count > 0 && --s->run_count != 0) return 0;
        s->frame_limit = nullptr;
    }
    SourceFile *f = s->shown;
    if (f && line >= 1 && size_t(line) <= f->breakpoint.size() && f->breakpoint[size_t(line - 1)]) {
        msg(f->name.c_str(), line, 15);
        // A continue runs with -1, which the first breakpoint raises to 0; a positive step count
        // is cut to 0, so stepping over many lines also ends at a breakpoint.
        s->run_count = s->run_count < 0 ? s->run_count + 1 : 0;
    }
    if (s->run_count == 0) return 1;
    // For "s 3" the count goes to 2, 1 and 0 at the following lines, and the third one stops.
    if (s->run_count > 0 && --s->run_count == 0) return 1;
    // The animated continue has no flag of its own: it is known by "CC" at the front of the
    // history, where interpreter has put the command.
    if (debug_history()[0].rfind("CC", 0) == 0 && s->shown) {
        // Animated continue: every line is shown as it runs, slowed down by
        // a real pause (the factor in steps of 15 ms).
        s->executing_line = line;
        s->executing_source = s->shown->name;
        s->cursor_line = line;
        dbg_draw_source(s);
        if (s->slowdown > 0) {
            // nanosleep wants less than one second in the nanosecond field. A factor of 100 gives
            // 1,500,000,000, which the loop turns into 1 second and 500,000,000 nanoseconds.
            struct timespec pause{0, long(s->slowdown) * 15000000L};
            while (pause.tv_nsec >= 1000000000L) {
                pause.tv_sec++;
                pause.tv_nsec -= 1000000000L;
            }
            // A signal ends the sleep early and leaves the remaining time in the same variable, so
            // the loop sleeps just the rest.
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
        }
    }
    return 0;
}

// ------------------------------------------------------------- dimension dialogs

// Asks for a window's position and size in a small boxed window at the top
// left of the process's main window. values: column, row, lines, columns
// (from 1), each kept within its minimum and maximum. True when the answer
// differs from the values given.
static bool ask_boxinfo(int32_t values[4], const char *title, const int32_t minimums[4], const int32_t maximums[4])
{
    ProcessHeader *p = proces_header;
    if (!p) return false;
    const int pid = p->pid;
    const int box = ds_newwin(pid, p->main_window, 10, 24, 0, 0, 7, 0);
    if (!box) return false;
    ds_box(pid, box, 0, 0, 24, 10, 0);
    const int title_column = (24 - int(std::strlen(title))) / 2;
    ds_wmove(pid, box, 0, title_column > 0 ? title_column : 0);
    ds_waddstr(pid, box, (std::string{char(27), char(52)} + title + std::string{char(27), char(48)}).c_str());
    // The fields in their order: start line, start column, lines, columns.
    static const char *const labels[4] = {"start line    :", "start column  :", "no of lines   :", "no of columns :"};
    // Maps the field on the screen to its place in values, which has the column before the row:
    // field 0, the start line, is values[1].
    static const int order[4] = {1, 0, 2, 3};
    // The answers are collected in a copy, so values stays as it was until the user confirms. The
    // upper limits are copied as well, because the position entered narrows the size allowed after
    // it.
    int32_t answer[4], maximum[4];
    std::memcpy(answer, values, sizeof answer);
    std::memcpy(maximum, maximums, sizeof maximum);
    for (int f = 0; f < 4; ++f) {
        ds_wmove(pid, box, 2 + f, 2);
        ds_waddstr(pid, box, labels[f]);
    }
    ds_wmove(pid, box, 7, 2);
    ds_waddstr(pid, box, "input ok (y/n):");
    for (int f = 0;;) {
        // Step 4 is the question whether the input is right. A "y" hands the answers over, an "n"
        // starts again at the first field, and anything else repeats the question.
        if (f == 4) {
            std::string text;
            const int key = dbg_ask(box, 7, 20, 1, "T='yn'L='yn'", &text);
            if (key < 0) break;
            if (!text.empty() && text[0] == 'y') {
                ds_destroy_window(pid, box);
                if (std::memcmp(answer, values, sizeof answer) == 0) return false;
                std::memcpy(values, answer, sizeof answer);
                return true;
            }
            if (!text.empty() && text[0] == 'n') f = 0;
            continue;
        }
        const int k = order[f];
        char shown[8];
        std::snprintf(shown, sizeof shown, "%3d", int(answer[k]));
        ds_wmove(pid, box, 2 + f, 18);
        ds_waddstr(pid, box, shown);
        std::string text;
        const int key = dbg_ask(box, 2 + f, 18, 3, "FL='^J^K\\E'", &text);
        if (key < 0) break;
        const char first = text.empty() ? 0 : text[0];
        // Escape skips the remaining fields and goes to the question. A control key can arrive as
        // the end key or as the first character typed, so both are looked at; Control-K below goes
        // back one field.
        if (key == DBG_ESCAPE || first == DBG_ESCAPE) {
            f = 4;
            continue;
        }
        if (key == DBG_CTRL_K || first == DBG_CTRL_K) {
            if (f > 0) --f;
            continue;
        }
        // A field left blank keeps the number it had.
        if (text.find_first_not_of(' ') != std::string::npos) {
            char *end = nullptr;
            long v = std::strtol(text.c_str(), &end, 10);
            if (v < minimums[k] || v > maximum[k]) {
                // Out of range: a beep, the nearest limit, and the field again.
                ds_beep(pid, box);
                answer[k] = v < minimums[k] ? minimums[k] : maximum[k];
                continue;
            }
            answer[k] = int32_t(v);
        }
        if (k == 1) maximum[2] = std::min(maximums[2], 25 - answer[1]);
        if (k == 0) maximum[3] = std::min(maximums[3], 133 - answer[0]);
        ++f;
    }
    ds_destroy_window(pid, box);
    return false;
}

// cs and cc in the application's main window: the dialog, then the window
// made again at its new place.
static void dbg_change_window(DebuggerState *s, bool source)
{
    int32_t *area = source ? s->source_area : s->command_area;
    int32_t values[4];
    // Without a source window the dialog starts from a fixed proposal; otherwise from the present
    // area. The dialog counts from 1 and has the column first, while the area counts from 0 with
    // the row first, so the area {11, 80, 12, 52} is shown as column 81, row 12.
    if (source && !s->source_window) {
        const int32_t start[4] = {81, 14, 10, 52};
        std::memcpy(values, start, sizeof values);
    } else {
        const int32_t now[4] = {area[1] + 1, area[0] + 1, area[2], area[3]};
        std::memcpy(values, now, sizeof values);
    }
    static const int32_t source_min[4] = {1, 1, 3, 32}, source_max[4] = {130, 22, 24, 132};
    static const int32_t command_min[4] = {1, 1, 8, 52}, command_max[4] = {130, 22, 23, 132};
    const bool changed = source ? ask_boxinfo(values, "Dim source window", source_min, source_max)
                                : ask_boxinfo(values, "Dim command window", command_min, command_max);
    // An unchanged answer ends here, except for a source window that does not exist yet: it is
    // then made at the proposed place, even when the dialog was refused.
    if (!changed && (!source || s->source_window)) return;
    const int32_t place[4] = {values[1] - 1, values[0] - 1, values[2], values[3]};
    std::memcpy(area, place, sizeof place);
    if (source) {
        if (s->source_window) ds_destroy_window(dbg_pid(), s->source_window);
        ProcessHeader *p = proces_header;
        s->source_window = ds_newwin(p->pid, p->main_window, area[2], area[3], area[0], area[1], 7, 0);
    } else {
        dbg_make_windows(s);
    }
    s->redisplay = 1;
    dbg_draw_source(s);
    dbg_header_line(s);
}

// ------------------------------------------------------------- commands

static bool dbg_can_continue(void)
{
    // CPU_STOPPED is set by dbg_fatal_stop. Commands that would let the process run ask here
    // first, so that a process ended by a fatal error can be examined but not continued.
    if (!(_cpu.status & CPU_STOPPED)) return true;
    msg("", 0, 30);
    return false;
}

static bool dbg_number(const std::string &word, int *value)
{
    // The whole word has to be a number, so "12a" and "" are refused, while a sign is allowed and
    // "+5" gives 5. The limit of a thousand million lets callers negate the value or add a line
    // number to it without leaving the range of int.
    if (word.empty()) return false;
    char *end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end || v < -1000000000L || v > 1000000000L) return false;
    *value = int(v);
    return true;
}

// Carries out one command line; true when the process is released.
static bool after_interpreter_input(DebuggerState *s, const std::string &line)
{
    // Assignments are recognised before the line is split, because their text may hold blanks and
    // is passed on whole.
    if (line.find(":=") != std::string::npos) {
        assign_value(line.c_str());
        return false;
    }
    // At most three words are made, and the third takes the rest of the line without its trailing
    // blanks: "t x a b" gives "t", "x" and "a b". Commands test n to refuse superfluous words.
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size() && words.size() < 3;) {
        size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = line.find(' ', start);
        if (words.size() == 2) end = line.find_last_not_of(' ') + 1;   // the rest of the line
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    if (words.empty()) {
        if (line.empty()) return false;
        words.push_back(line.substr(0, 2));
    }
    const std::string &w = words[0];
    const size_t n = words.size();
    // Reports the first word and gives false, so a command can refuse and stay in the conversation
    // with one return statement.
    auto illegal = [&] { msg(w.c_str(), 0, 6); return false; };
    const std::string shown = s->shown ? s->shown->name : "";

    // /text: the next line of the shown source holding the text, from the
    // line after the cursor round to the line before it.
    if (w[0] == '/') {
        const std::string pattern = line.substr(line.find('/') + 1);
        if (!s->shown || s->shown->lines.empty() || pattern.empty()) return false;
        const int count = int(s->shown->lines.size());
        int at = s->cursor_line < 1 || s->cursor_line > count ? 1 : s->cursor_line;
        for (int k = 1; k < count; ++k) {
            int candidate = (at - 1 + k) % count + 1;
            if (s->shown->lines[size_t(candidate - 1)].find(pattern) != std::string::npos) {
                dbg_move_cursor(s, candidate);
                return false;
            }
        }
        msg(pattern.c_str(), 0, 7);
        return false;
    }
    // name/ : the value of the line with its first "/" made a blank.
    if (w.back() == '/') {
        std::string text = line;
        text[text.find('/')] = ' ';
        display_value(text.c_str(), 0, 0, nullptr);
        return false;
    }

    if (w == "s" || w == "S" || w == "c" || w == "C" || w == "return") {
        if (n > 2) return illegal();
        // The count becomes run_count, by which is_interpreter_active decides: -1 runs on to a
        // breakpoint, 1 stops at the next line. "return" takes no number.
        int count = w == "c" || w == "C" ? -1 : 1;
        if (n == 2 && (!dbg_number(words[1], &count) || w == "return")) return illegal();
        if (!dbg_can_continue()) return false;
        if (n == 2) count = count < 0 ? -count : count;
        s->frame_limit = nullptr;
        // Frames grow upwards, so "S" admits this frame and its callers but not the functions
        // called from here. "return" admits the caller's frame and those below it, and is held at
        // the base when there is no caller.
        if (w == "S") s->frame_limit = _cpu.frame;
        if (w == "return") s->frame_limit = _cpu.frame > _cpu.frame_base ? _cpu.frame - 1 : _cpu.frame_base;
        s->run_count = count;
        if (!(w == "s" && n == 1)) dbg_running(s);
        if (w == "c" || w == "C") raise_application();
        return true;
    }
    // Returns true although the process does not go on: interpreter must not ask for another
    // command, and the ended slice takes the interpreter away from this process.
    if (w == "q") {
        if (proces_header) terminate_process(proces_header);
        interp_end_slice();
        return true;
    }
    if (w == "g") {
        if (n < 2 || n > 3) return illegal();
        int target = 0;
        SourceFile *f = n == 3 ? dbg_find_source(s, words[1]) : s->shown;
        if (!dbg_number(words[n - 1], &target) || target < 1) return illegal();
        uint32_t offset = 0;
        // The target has to be a line instruction of the current object, since its offset is added
        // to that object's code.
        if (!f || !dbg_statement_at(*f, target, &offset)) {
            msg(w.c_str(), target, 8);
            return false;
        }
        if (!dbg_can_continue()) return false;
        // The line instruction of that line runs next.
        _cpu.pc = _cpu.object->code + offset;
        _cpu.status |= CPU_RELOADED;
        // The line instruction at the new place calls the hook, where the count of 1 falls to 0,
        // so the process stops there before the statement runs.
        s->run_count = 1;
        interp_end_slice();
        return true;
    }
    // The "d" without a line asks about each breakpoint and has to be tested before the common
    // branch of "b" and "d" below, which would take the cursor line.
    if (w == "d" && n == 1) {
        if (s->shown) ask_del_bp(s, *s->shown);
        return false;
    }
    // Cursor keys of the source window.
    if (w.size() == 1 && (w[0] == DBG_CTRL_J || w[0] == DBG_CTRL_K || w[0] == DBG_CTRL_D || w[0] == DBG_CTRL_U)) {
        // A page is one row less than the window, so one line of the old page remains in view.
        const int page = dbg_source_rows(s) - 1;
        const int step = w[0] == DBG_CTRL_J ? 1 : w[0] == DBG_CTRL_K ? -1 : w[0] == DBG_CTRL_D ? page : -page;
        dbg_move_cursor(s, s->cursor_line + step);
        return false;
    }
    if (w.size() == 1 && w[0] == DBG_ESCAPE) {
        s->flags |= DBG_BROWSING;
        s->history_index = 0;
        dbg_header_line(s);
        return false;
    }
    if (w == "split" || w == "width") {
        int value = 0;
        if (n != 2 || !dbg_number(words[1], &value)) return illegal();
        if (w == "split") {
            dbg_set_split(s, value);
        } else {
            // Held between 80 and 132 columns; the windows have to be made anew because their
            // width is fixed when they are created.
            s->columns = value < 80 ? 80 : value > 132 ? 132 : value;
            dbg_make_windows(s);
            dbg_draw_source(s);
            dbg_header_line(s);
        }
        return false;
    }
    if (w == "swap" || w == "hide") {
        if (n > 2) return illegal();
        const std::string arg = n == 2 ? words[1] : "";
        // The two words are opposites: "swap" switches the mode on unless "off" follows, and
        // "hide" switches it off unless "on" follows.
        const bool on = w == "swap" ? arg != "off" : arg == "on";
        if (on) s->flags |= DBG_SWAP;
        else s->flags &= ~DBG_SWAP;
        return false;
    }
    if (w == "swin" || w == "H") {
        // A character display has no stack window: values and traces stay in
        // the info window.
        if (n > 2 || (w == "H" && n > 1)) return illegal();
        s->stack_window_on = 0;
        return false;
    }
    if (w == "ds") {
        if (n > 1) return illegal();
        if (s->source_window) ds_destroy_window(dbg_pid(), s->source_window);
        // With the number at 0 drawing is skipped, clicks are not matched to a source line, and a
        // layout change does not make the window again; "cs" does.
        s->source_window = 0;
        return false;
    }
    if (w == "cc") {
        // With a layout of its own the debugger's command window stays.
        if (n > 1) return illegal();
        if (!s->own_layout) dbg_change_window(s, false);
        return false;
    }
    if (w == "cs") {
        if (n > 2) return illegal();
        SourceFile *f = s->shown;
        if (n == 2) {
            f = dbg_find_source(s, words[1]);
            // A source that debug_line_3b failed to read is not tried again. One loaded here is
            // filed under the name as typed, and the breakpoints waiting for it are set at once.
            if (!f && !s->missing.count(words[1])) {
                SourceFile loaded;
                if (dbg_load_source(words[1], &loaded)) {
                    f = &(s->sources[words[1]] = std::move(loaded));
                    dbg_resolve_pending(s, *f);
                }
            }
            if (!f) {
                msg(words[1].c_str(), 0, 1);
                return false;
            }
        }
        if (!s->own_layout) {
            dbg_change_window(s, true);
        } else if (!s->source_window) {
            ProcessHeader *p = proces_header;
            const int32_t *src = s->source_area;
            s->source_window = ds_newwin(p->pid, p->main_window, src[2], src[3], src[0], src[1], 7, 0);
        }
        // The cursor goes to the first line of a newly chosen source; the same source keeps its
        // place.
        if (f && f != s->shown) {
            s->shown = f;
            s->cursor_line = 1;
        }
        s->redisplay = 1;
        dbg_draw_source(s);
        dbg_header_line(s);
        return false;
    }
    if (w == "lp" || w == "Lp") {
        if (n > 1) return illegal();
        // These listings go into the temporary file, and a result other than 0 means it could not
        // be made. debug_line_3b starts the viewer when the command has left a file name in
        // spool_file.
        if (used_vars(1, w == "Lp") != 0) msg("", 0, 28);
        return false;
    }
    if (w == "sym") {
        int pid = 0;
        if (n > 2 || (n == 2 && !dbg_number(words[1], &pid))) return illegal();
        if (pr_symbol_tbl(pid) != 0) msg("", 0, 28);
        return false;
    }
    if (w == "dd") {
        if (n > 1) return illegal();
        if (dbg_dict_listing() != 0) msg("", 0, 28);
        return false;
    }
    if (w == "mem") {
        if (n > 1) return illegal();
        m_help(7);
        return false;
    }
    if (w == "fdebug" || w == "Fdebug") {
        if (n > 1) return illegal();
        if (print_file_info(w == "Fdebug") != 0) msg("", 0, 28);
        return false;
    }
    if (w == "pending.events") {
        if (n > 1) return illegal();
        // The debugger's own flag would hide the process's events.
        ProcessHeader *p = proces_header;
        // The flag is held both in the running registers and in the process header, so it is
        // cleared in both and each is given back its own old state after the count.
        const uint32_t was = _cpu.status & CPU_IN_DEBUGGER, was_saved = p->cpu.status & CPU_IN_DEBUGGER;
        _cpu.status &= ~CPU_IN_DEBUGGER;
        p->cpu.status &= ~CPU_IN_DEBUGGER;
        char text[64];
        std::snprintf(text, sizeof text, "\n\rPending Events: %d", ds_pending_events(p));
        _cpu.status |= was;
        p->cpu.status |= was_saved;
        dbg_info(text);
        return false;
    }
    if (w == "b" || w == "d") {
        if (n > 3) return illegal();
        // Without a line number the cursor line is meant, and without a source name the shown
        // source. "b main.c 12" names both.
        int target = s->cursor_line;
        SourceFile *f = s->shown;
        if (n >= 2 && !dbg_number(words[n - 1], &target)) return illegal();
        if (n >= 2 && target < 1) return illegal();
        if (n == 3) {
            f = dbg_find_source(s, words[1]);
            if (!f) {
                if (w == "b") {
                    // A source not loaded yet cannot have flags, so the breakpoint waits in the
                    // pending list until dbg_resolve_pending finds its source. "d" with the same
                    // name and line takes it out again.
                    s->pending.push_back({words[1], target});
                    msg(w.c_str(), 0, 47);
                } else {
                    bool found = false;
                    for (size_t i = 0; i < s->pending.size(); ++i)
                        if (s->pending[i].source == words[1] && s->pending[i].line == target) {
                            s->pending.erase(s->pending.begin() + long(i));
                            found = true;
                            break;
                        }
                    msg(words[1].c_str(), target, found ? 12 : 13);
                }
                return false;
            }
        }
        if (!f) return illegal();
        if (w == "b") dbg_toggle_breakpoint(s, *f, target, w.c_str());
        else dbg_delete_breakpoint(s, *f, target);
        return false;
    }
    // Without a name the loaded sources that have breakpoints are listed, then the pending ones;
    // with the name of a source not loaded, the pending ones of exactly that name.
    if (w == "B") {
        if (n > 2) return illegal();
        if (n == 2) {
            SourceFile *f = dbg_find_source(s, words[1]);
            if (f) dbg_list_breakpoints(s, f);
            else
                for (const PendingBreakpoint &b : s->pending)
                    if (b.source == words[1]) msg(b.source.c_str(), b.line, 48);
            return false;
        }
        dbg_list_breakpoints(s, nullptr);
        return false;
    }
    // "D" alone clears the flags of all sources and the pending list. With a name it clears that
    // source, or, when no such source is loaded, the pending breakpoints under that name.
    if (w == "D") {
        if (n > 2) return illegal();
        for (auto &[name, f] : s->sources)
            if (n == 1 || &f == dbg_find_source(s, words[1])) std::fill(f.breakpoint.begin(), f.breakpoint.end(), 0);
        if (n == 1) {
            s->pending.clear();
            msg(w.c_str(), 0, 5);
            msg("", 0, 49);
        } else if (dbg_find_source(s, words[1])) {
            msg(words[1].c_str(), 0, 5);
        } else {
            std::erase_if(s->pending, [&](const PendingBreakpoint &b) { return b.source == words[1]; });
            msg(words[1].c_str(), 0, 50);
        }
        dbg_draw_source(s);
        return false;
    }
    if (w == "stop" && n >= 2 && (words[1] == "in" || words[1] == "if")) {
        // The rest of the raw line after "stop in" / "stop if".
        size_t at = line.find(words[1], line.find("stop") + 4) + 2;
        std::string rest = dbg_trim(line.substr(at));
        if (rest.empty()) return false;
        if (words[1] == "in") {
            BetEntry &b = dbg_new_bet(s, 1);
            b.function_name = dbg_lower(rest);
            dbg_resolve_stop_in(b);
            dbg_list_bet(b);
        } else if (void *e = dbg_compile(rest)) {
            BetEntry &b = dbg_new_bet(s, 2);
            b.expression = e;
            b.text = rest;
            dbg_list_bet(b);
        } else {
            msg(rest.c_str(), 0, 36);
        }
        return false;
    }
    if (w == "t" || w == "T") {
        if (n < 2) return illegal();
        // A variable can be traced once; the second request is refused, with the number of the
        // first entry kept.
        for (const auto &[number, b] : s->bets)
            if (b.kind == 3 && b.variable_name == words[1]) {
                msg("", 0, 37);
                msg(words[1].c_str(), 0, 9);
                return false;
            }
        BetEntry &b = dbg_new_bet(s, 3);
        b.variable_name = words[1];
        // "t" stops at any change of the variable. "T" shows the changes and stops only when a
        // value was given and is reached, so "T x 5" stops when x becomes 5.
        b.halt = w == "t";
        if (n == 3) b.value = words[2];
        // A variable that does not exist yet is allowed: search_bet looks for it at each line. An
        // existing one has its present value noted, so the next change is measured from now.
        b.variable = get_symbol_in_debug_mode(words[1].c_str());
        if (b.variable) b.last = dbg_value_text(b.variable);
        dbg_list_bet(b);
        return false;
    }
    if (w == "u") {
        if (n == 1) return false;
        if (n > 2) return illegal();
        if (!get_symbol_in_debug_mode(words[1].c_str())) {
            msg(words[1].c_str(), 0, 2);
            return false;
        }
        for (const auto &[number, b] : s->bets)
            if (b.kind == 3 && b.variable_name == words[1]) {
                // The deletion removes the element the loop stands on, so the function has to
                // leave at once instead of going on to the next element.
                dbg_delete_bet(s, number);
                return false;
            }
        msg(words[1].c_str(), 0, 24);
        return false;
    }
    if (w == "U" || w == "delete") {
        if (w == "delete" && n != 2) return illegal();
        int number = 0;
        if (w == "delete" && words[1] != "all") {
            if (!dbg_number(words[1], &number) || number == 0) return illegal();
            dbg_delete_bet(s, number);
            return false;
        }
        // Works on the separate list of dbg_bets_in_order, since each deletion changes the
        // buckets. "U" removes the traces, "delete all" the stops as well.
        for (BetEntry *b : dbg_bets_in_order(s))
            if (w == "delete" || b->kind == 3) dbg_delete_bet(s, b->number);
        return false;
    }
    if (w == "status") {
        if (n > 2) return illegal();
        int number = 0;
        if (n == 2 && words[1] != "stop" && words[1] != "trace") {
            if (!dbg_number(words[1], &number)) return illegal();
            auto it = s->bets.find(number);
            if (it == s->bets.end()) msg("", number, 38);
            else dbg_list_bet(it->second);
            return false;
        }
        std::vector<BetEntry *> order = dbg_bets_in_order(s);
        // Kind 0 stands for all entries. "status stop" goes through the list twice, so the "stop
        // in" entries come before the "stop if" entries.
        std::vector<int> kinds = n == 1 ? std::vector<int>{0} : words[1] == "stop" ? std::vector<int>{1, 2} : std::vector<int>{3};
        for (int kind : kinds)
            for (BetEntry *b : order)
                if (kind == 0 || b->kind == kind) dbg_list_bet(*b);
        return false;
    }
    if (w == "trap") {
        if (n != 2 || (words[1] != "on" && words[1] != "off")) return illegal();
        global_trap_debug_flag = words[1] == "on";
        return false;
    }
    if (w == "p") {
        if (n > 1) return illegal();
        // Returns to the executing line after other sources or lines were looked at.
        s->shown = dbg_find_source(s, s->executing_source);
        s->cursor_line = s->executing_line;
        s->redisplay = 1;
        dbg_draw_source(s);
        dbg_header_line(s);
        return false;
    }
    if (w == "v") {
        if (n < 2 || n > 3) return illegal();
        SourceFile *f = n == 3 ? dbg_find_source(s, words[1]) : s->shown;
        int target = 0;
        const std::string &number = words[n - 1];
        if (n == 2 && !dbg_number(number, &target)) {
            f = dbg_find_source(s, number);
            if (!f) {
                msg(number.c_str(), 0, 51);
                return false;
            }
            target = 1;
        } else if (!dbg_number(number, &target)) {
            return illegal();
        } else if (n == 2 && (number[0] == '+' || number[0] == '-')) {
            target += s->cursor_line;
        }
        if (!f) {
            msg(words[1].c_str(), 0, 51);
            return false;
        }
        int count = int(f->lines.size());
        // A line outside the source is reported, and the nearest end is shown all the same.
        if (target < 1 || target > count) {
            msg(f->name.c_str(), target, 10);
            target = target < 1 ? 1 : count;
        }
        s->shown = f;
        s->cursor_line = target;
        dbg_draw_source(s);
        dbg_header_line(s);
        return false;
    }
    if (w == "slow") {
        if (n > 2) return illegal();
        int factor = 0;
        // The factor counts pauses of 15 ms, so 100 is 1.5 seconds for each line. A wrong value
        // switches the slowdown off, as does the command without a number.
        if (n == 2 && (!dbg_number(words[1], &factor) || factor < 0 || factor > 100)) {
            s->slowdown = 0;
            msg("", 0, 25);
            return false;
        }
        s->slowdown = factor;
        msg("", factor, 26);
        return false;
    }
    if (w == "CC") {
        if (n > 1) return illegal();
        if (!dbg_can_continue()) return false;
        s->frame_limit = nullptr;
        // Runs like "c", to the next breakpoint. The drawing of the lines starts once interpreter
        // has put "CC" at the front of the history, where is_interpreter_active looks for it.
        s->run_count = -1;
        dbg_running(s);
        return true;
    }
    if (w == "help" || w == "?") {
        msg("", 0, 29);
        s->clear_input = 1;
        // The help viewer is a 4GL object of its own; without it nothing starts.
        exec_process(user_pref.debug_help[0] ? user_pref.debug_help : "oxqstpdebughelp", 1);
        return false;
    }
    if (w == "l" || w == "L") {
        if (n > 1) return illegal();
        used_vars(0, w == "L");
        return false;
    }
    if (w == "clear") {
        if (s->info_window) ds_cl_screen(dbg_pid(), s->info_window, 0, 0, dbg_command_columns(s), dbg_info_rows(s));
        return false;
    }
    if (w == "f") {
        if (n > 3) return illegal();
        // A count of -1 stands until one is given. The first word after "f" is a form or a count
        // and a count may follow a form, so "f noarg 5" is accepted while "f 5 noarg" and a count
        // of 0 are not.
        int count = -1, detail = 2;
        if (n >= 2) {
            const std::string &form = words[1];
            if (form == "fullarg") detail = 2;
            else if (form == "noarg") detail = 0;
            else if (form == "noname") detail = 1;
            else if (!dbg_number(form, &count) || count == 0 || n == 3) return illegal();
            if (n == 3 && (!dbg_number(words[2], &count) || count == 0)) return illegal();
        }
        stacktrace(count, detail);
        if (s->info_window) ds_wrefresh(dbg_pid(), s->info_window, 1);
        return false;
    }
    // A value with a format letter: name/x.
    if (w.size() >= 2 && w[w.size() - 2] == '/') {
        // The letter gives the format number for display_value: "i/x" shows i with format 3.
        const char letter = w.back();
        int format = 0;
        switch (letter) {
        case 'd': format = 1; break;
        case 'D': format = 2; break;
        case 'x': format = 3; break;
        case 'X': format = 4; break;
        case 'b': format = 5; break;
        case 'o': format = 6; break;
        case 'u': format = 7; break;
        case 'l': format = 8; break;
        default: break;
        }
        if (format) {
            display_value(w.substr(0, w.size() - 2).c_str(), format, 0, nullptr);
            return false;
        }
        msg(w.c_str(), 0, 6);
    }
    if (w.size() == 1 && n > 1) return illegal();
    // Anything else is a name or an expression whose value is shown.
    display_value(line.c_str(), 0, 0, nullptr);
    return false;
}

// The identifier under a click at a column of a source line (the line's
// text starts at column 8, after the marker, the number and ": "), or "".
static std::string get_vname(const SourceFile &f, int line, int column)
{
    if (line < 1 || size_t(line) > f.lines.size()) return "";
    // The line as shown: tabs to stops of 8, control characters as two.
    std::string text;
    // Expands the line in the same way as the display, so that a column on the screen is an index
    // into this text. It is put into lower case, as the result is used to look up a symbol.
    for (unsigned char c : f.lines[size_t(line - 1)]) {
        if (c == '\t') {
            do text += ' ';
            while (text.size() % 8 != 0);
        } else if (c < 32) {
            text += '^';
            text += char(c + 64);
        } else {
            text += char(std::tolower(c));
        }
    }
    auto part = [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '.' || c == '$' || (c >= 192 && c != 215 && c != 247);
    };
    // The text begins at column 8, so a click at column 10 hits index 2, the third character. From
    // there the start is sought to the left and the end to the right.
    const long at = long(column) - 8;
    if (at < 0 || size_t(at) >= text.size() || !part(static_cast<unsigned char>(text[size_t(at)]))) return "";
    size_t start = size_t(at);
    while (start > 0 && part(static_cast<unsigned char>(text[start - 1]))) --start;
    if (text[start] == '.' || text[start] == '$') return "";
    size_t end = start;
    while (end < text.size() && part(static_cast<unsigned char>(text[end])) && end - start < 255) {
        // A dollar sign belongs to the name and ends it: a click on the first letter of "a$b"
        // gives "a$".
        if (text[end++] == '$') break;
    }
    return text.substr(start, end - start);
}

// What a click, a button or a window event during the command input does:
// the command line it stands for, or "" when it was handled here (or
// means nothing) and the input is asked for again.
static std::string dbg_event_command(DebuggerState *s, int result, const int32_t event[12])
{
    // Turns events into command lines, so that buttons and clicks go through
    // after_interpreter_input like typed text and need no code of their own.
    constexpr int32_t BUTTON_SELECT = 17, BUTTON_PRESS = 1, DOUBLE_PRESS = 14;
    if (result == DS_FIELD_SELECTION && event[0] == BUTTON_SELECT) {
        switch (event[3]) {
        case 1: return "c";
        case 2: return "s";
        case 3: return "S";
        case 4: return "return";
        case 5: return "p";
        case 6: return "q";
        case 7: return "help";
        case 8: return "status";
        case 9: return std::string(1, DBG_CTRL_U);
        case 10: return std::string(1, DBG_CTRL_D);
        case 11: return "f noname";
        case 12: return "f fullarg";
        case 14: return "H";
        case 15: return "split " + std::to_string(s->split + 5);
        case 16: return "split " + std::to_string(s->split - 5);
        case 2148:
            if (proces_header) control_to_debugger(proces_header);
            return "";
        default: return "";
        }
    }
    if (result != DS_FIELD_CLICK || (event[0] != BUTTON_PRESS && event[0] != DOUBLE_PRESS)) return "";
    if (!s->shown || !s->source_window || event[2] != s->source_window) return "";
    // Rows and columns of a click count from 1; the display's numbers are
    // taken only within the window.
    if (event[4] < 1 || event[4] > dbg_source_rows(s) || event[3] < 0 || event[3] > 1024) return "";
    const int line = s->top_line + event[4] - 1, column = event[3];
    if (column <= 1) {
        if (line < 1 || size_t(line) > s->shown->lines.size()) msg(s->shown->name.c_str(), line, 10);
        else dbg_move_cursor(s, line);
        return "";
    }
    if (column <= 5) return "b " + std::to_string(line);
    std::string name = get_vname(*s->shown, line, column);
    VmValueCell *variable = name.empty() ? nullptr : get_symbol_in_debug_mode(name.c_str());
    if (!variable) return "";
    // A long holding a live node handle: its tree is shown by a viewer of its own.
    if ((variable->flags & SYM_KIND) == SYM_LONG && !(variable->flags & SYM_ARRAY) &&
        xmlValidNode(get_lval(variable))) {
        std::string handle = std::to_string(get_lval(variable));
        char *argv[] = {handle.data(), nullptr};
        if (ProcessHeader *viewer = exec_process("oxqstpxmlshow", 1)) gen_arg_tbl_ptr(viewer, argv);
    }
    if (event[5] == 3) {
        // Kept as the next input rather than shown.
        update_history(name.c_str());
        s->history_index = 0;
        return "";
    }
    return name;
}

// The input line a key that ends the field stands for: the cursor keys,
// Escape and "?" act alone; closing the window quits.
static void dbg_input_from_key(std::string *text, int end_key)
{
    // Closing the window counts as "q" whatever has been typed so far. The acting keys replace
    // only an empty or blank input; with text typed, the text is the command.
    if (end_key == DBG_KEY_CLOSE) {
        *text = "q";
        return;
    }
    const bool acting = end_key == DBG_CTRL_J || end_key == DBG_CTRL_K || end_key == DBG_CTRL_D ||
                        end_key == DBG_CTRL_U || end_key == DBG_ESCAPE || end_key == '?';
    if (acting && text->find_first_not_of(' ') == std::string::npos) *text = std::string(1, char(end_key));
}

// Holds the conversation at a stop, one input line to a call. As long as the process is not
// released it sets CPU_ENTRY and RE_ENTRY and returns; the line instruction then runs again and
// comes back here, so other processes can work in the meantime. RE_ENTRY on entry therefore means
// the same stop going on. Once it is left cleared, debug_line_3b lets the process run.
void interpreter(const char *source, int line)
{
    DebuggerState *s = dbg_state();
    if (!s) return;
    if (!(_cpu.status & RE_ENTRY)) {
        // A new stop: show the line and the header.
        s->flags &= ~(DBG_NO_STOP_YET | DBG_BROWSING);
        s->executing_line = line;
        s->executing_source = source ? source : "";
        s->cursor_line = line;
        s->history_index = 0;
        dbg_draw_source(s);
        dbg_header_line(s);
        if (_cpu.status & CPU_STOPPED) msg("", 0, 30);
    }
    // The input starts with the history entry being looked at (the most
    // recent one unless browsing), except for the very first input.
    std::string prefill;
    // While an earlier request for input is still open the field is already on the screen, so
    // neither the prefill nor the flags for the next input may be used up again.
    if (!(_cpu.status & (DS_RETRY | CPU_FIELD_REPLY_WAIT | CPU_INPUT_WAIT))) {
        if (s->first_input) s->first_input = 0;
        else if (s->history_index >= 0 && s->history_index < 100) prefill = debug_history()[s->history_index];
        if (s->clear_input) {
            prefill.clear();
            s->clear_input = 0;
        }
    }
    std::string text;
    int end_key = 0;
    int width = dbg_command_columns(s) - 1;
    int r = ds_rwinput(s->command_window, 1, 0, &text, prefill.c_str(), 0, width, width, "FL='^J^K^U^D\\E?'FILL=' '",
                       &end_key);
    bool from_event = false;
    // An event is not typed text: it is translated to a command, and an empty command means that
    // it has been dealt with and the input is asked for again.
    if (r == DS_FIELD_CLICK || r == DS_FIELD_WINDOW_EVENT || r == DS_FIELD_SELECTION) {
        int32_t event[12];
        ds_field_last_event(dbg_pid(), event);
        text = dbg_event_command(s, r, event);
        from_event = true;
        if (text.empty()) {
            _cpu.status |= CPU_ENTRY | RE_ENTRY;
            return;
        }
    } else if (r != DS_FIELD_ENDED && r != DS_FIELD_SERVER_DONE) {
        // The answer is not there yet: the line runs again when it is.
        _cpu.status |= CPU_ENTRY | RE_ENTRY;
        return;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!from_event) dbg_input_from_key(&text, end_key);
    // While browsing, Control-K goes to the older entry until an empty slot or the last one,
    // Control-J to the newer, and Escape leaves. The prompt then comes again with the chosen
    // entry. Any other input ends browsing and is carried out as a command.
    if (!from_event && (s->flags & DBG_BROWSING)) {
        const char c = text.empty() ? 0 : text[0];
        if (c == DBG_CTRL_J || c == DBG_CTRL_K || c == DBG_ESCAPE) {
            if (c == DBG_CTRL_J) {
                if (s->history_index > 0) --s->history_index;
            } else if (c == DBG_CTRL_K) {
                if (s->history_index < 99 && !debug_history()[s->history_index + 1].empty()) ++s->history_index;
            } else {
                s->flags &= ~DBG_BROWSING;
                s->history_index = 0;
                dbg_header_line(s);
            }
            _cpu.status |= CPU_ENTRY | RE_ENTRY;
            return;
        }
        s->flags &= ~DBG_BROWSING;
        s->history_index = 0;
        dbg_header_line(s);
    }
    // Cleared before the command runs, so that a released process meets its next line as a new
    // one; it is set again below when the conversation goes on.
    _cpu.status &= ~RE_ENTRY;
    bool released = false;
    // Paging may ask for the command again (a new window size or split).
    for (int round = 0; round < 100; ++round) {
        s->repeat_command = 0;
        released = after_interpreter_input(s, text);
        if (!s->repeat_command || released) break;
    }
    // Only typed commands enter the history: clicks are left out, and the comparison excludes
    // empty lines and control keys. It comes after the command, so the command itself still sees
    // the old front entry.
    if (!from_event && !text.empty() && static_cast<unsigned char>(text[0]) > ' ') update_history(text.c_str());
    // A process that is ending must not be asked for more, as there is no next run of the line
    // instruction to take the answer.
    if (!released && !(_cpu.status & CPU_EXIT) && proces_header && proces_header->state != PROC_TERM) {
        _cpu.status |= CPU_ENTRY | RE_ENTRY;
        return;
    }
    if (!(_cpu.status & CPU_EXIT)) {
        s->flags &= ~DBG_BROWSING;
        s->history_index = 0;
        dbg_unmark_exec_line(s);
    }
}

// Shows the listing a command left in the temporary file: the viewer runs
// as a child and the stopped process sleeps until it ends.
static void dbg_start_spool_viewer(DebuggerState *s)
{
    ProcessHeader *self = proces_header;
    // A copy is needed because the argument list wants writable characters, and spool_file is
    // cleared when the hook runs again.
    std::string file = s->spool_file;
    ProcessHeader *viewer = exec_process("oxqstpdbgspool", 1);
    if (!viewer) return;
    char *argv[] = {file.data(), nullptr};
    gen_arg_tbl_ptr(viewer, argv);
    // The running status is stored in the header before the process is put to sleep, so that it
    // has the flags of this moment when it wakes.
    self->cpu.status = _cpu.status;
    make_sleeping(self);
    interp_end_slice();
}

// Keeps a trace's name and arguments in the process's state, cut to the size of their fields; null
// counts as "". 1 when stored, -1 when the process has no debugger.
int dbg_store_ptrace(ProcessHeader *process, const char *name, const char *arguments)
{
    DebuggerState *s = process ? process->debugger : nullptr;
    if (!s) return -1;
    std::snprintf(s->trace_name, sizeof s->trace_name, "%s", name ? name : "");
    std::snprintf(s->trace_arguments, sizeof s->trace_arguments, "%s", arguments ? arguments : "");
    return 1;
}

// ------------------------------------------------------------- the line hook

void debug_line_3b(int line, const char *name)
{
    // -nodebug reaches the VM as the setting DISABLE_DEBUGGER.
    static const bool disabled = [] {
        // The setting is read at the first line and kept, so a later change of the environment has
        // no effect. "0" leaves the debugger on.
        const char *v = std::getenv("DISABLE_DEBUGGER");
        return v && std::atoi(v) != 0;
    }();
    if (disabled || disable_debugger_resource || !proces_header || !name) return;
    DebuggerState *s = dbg_state();
    // With RE_ENTRY set the same stop goes on, so finding the source and deciding about the stop
    // are both skipped and the call goes straight to interpreter.
    if (!(_cpu.status & RE_ENTRY)) {
        if (!s) {
            s = init_debug();
            if (!s) return;
            std::string welcome = "\r\n";
            welcome += {char(27), char(52), DBG_EMPH_ON};
            welcome += " Type \"help\" or \"?\" for command reference";
            welcome += {DBG_EMPH_OFF, char(27), char(48)};
            dbg_info(welcome);
        }
        if (name != s->last_source_name || !s->shown) {
            std::string source = name;
            SourceFile *f = dbg_find_source(s, source);
            if (!f) {
                // Lines of a source that could not be read run on without a stop. Remembering the
                // name saves an attempt to open the file at each of its lines, and the message
                // appears for the first such source only.
                if (s->missing.count(source)) return;
                SourceFile loaded;
                if (!dbg_load_source(source, &loaded)) {
                    s->missing.insert(source);
                    if (!s->not_found_reported) {
                        s->not_found_reported = 1;
                        msg(source.c_str(), 0, 21);
                    }
                    return;
                }
                f = &(s->sources[source] = std::move(loaded));
                dbg_resolve_pending(s, *f);
                // A further source often means that a further object is running, so functions of
                // "stop in" entries not found so far may be there now.
                for (auto &[number, b] : s->bets)
                    if (b.kind == 1 && !b.object) {
                        dbg_resolve_stop_in(b);
                        if (b.object) dbg_list_bet(b);
                    }
            }
            s->shown = f;
            s->top_line = 1;
            s->last_source_name = name;
            s->redisplay = 1;
        }
    }
    if (!s) return;
    s->spool_file.clear();   // shown at the stop before
    if (!(_cpu.status & RE_ENTRY)) {
        // Set before the stop decision and taken back at the label below, so a line that does not
        // stop passes through the same clean-up. Both the running registers and the process header
        // hold the flag.
        _cpu.status |= CPU_IN_DEBUGGER;
        proces_header->cpu.status |= CPU_IN_DEBUGGER;
        if (!is_interpreter_active(name, line)) goto released;
        raise_debugger();
    }
    interpreter(name, line);
    // Comes after the command has run and before the test of RE_ENTRY, because the viewer is
    // started while the process is still stopped.
    if (!s->spool_file.empty() && !(_cpu.status & CPU_EXIT)) dbg_start_spool_viewer(s);
    if (_cpu.status & RE_ENTRY) return;
released:
    _cpu.status &= ~CPU_IN_DEBUGGER;
    proces_header->cpu.status &= ~CPU_IN_DEBUGGER;
    // After an exit, a jump with "g" or a fatal stop the program counter does not stand behind
    // this line's instruction, and a resume point taken from it would be wrong.
    if (_cpu.status & (CPU_EXIT | CPU_RELOADED)) return;
    // Points back to the line instruction itself, 6 bytes before the program counter, so that
    // dbg_fatal_stop can run it again with the same stack, frame and object.
    s->resume.pc = _cpu.pc - DBG_LINE_SIZE;
    s->resume.top = _cpu.stack_top;
    s->resume.frame = _cpu.frame;
    s->resume.object = _cpu.object;
    // Done last, when the decision to run on is final: from here on the interpreter may leave the
    // hook out for this source.
    dbg_update_quiet(s, name);
}
