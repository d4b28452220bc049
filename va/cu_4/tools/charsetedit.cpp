// charsetedit: shows the character set of the terminal it runs on and edits
// the terminal's national character tables (nls_in: what the keyboard sends
// for each internal code; nls_out: what is sent to show it, and in which
// character set), or with -p the output table of a printer, writing them
// below $VSE/lib/nlsinf.
//
// Invariants: the tables are edited as 256 byte strings; a table file is
// only replaced by a complete new copy; the table names written to are one
// path component of at most 14 characters.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/keytab.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_fieldedit.h"
#include "headers/ds_proto.h"
#include "spool/fl_setup.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/cu_message.h"
#include "va/cu_4/cu_nls.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/tools/tool_signals.h"

namespace {

const char *cs_name = "charsetedit";

constexpr uint32_t CS_REVERSE = uint32_t(CU_ATTR_R) << 8;
constexpr uint32_t CS_UNDERLINE = 2048;
constexpr int CS_KEY_NEXT_SCREEN = 0x22D, CS_KEY_PREV_SCREEN = 0x22C;
constexpr int CS_ROWS = 15;   // codes the table editor shows at once

struct Editor {
    NlsEntry in[256], out[256];
    std::string in_name, out_name;
    std::string printer;   // printer mode: the printer type whose table is edited
    int cur_mode = NLS_DECIMAL;
    int startch = 160, lastch = 255;
    bool show_char = true;
    bool changes = false;
    CuWindow *win = nullptr, *msg = nullptr;
};

Editor cs;

int cs_base() { return cs.cur_mode & (NLS_DECIMAL | NLS_OCTAL | NLS_HEX); }

void cs_set_base(int base) { cs.cur_mode = (cs.cur_mode & NLS_NUMERIC) | base; }

std::string cs_code(int code)
{
    char text[16];
    if (cs_base() == NLS_OCTAL)
        std::snprintf(text, sizeof text, "%3o", unsigned(code));
    else if (cs_base() == NLS_HEX)
        std::snprintf(text, sizeof text, "%3x", unsigned(code));
    else
        std::snprintf(text, sizeof text, "%3d", code);
    return text;
}

// The character itself where it is a printable one, else a blank.
uint32_t cs_shown(int code)
{
    if (!cs.show_char || code < 32 || code == 127 || (code >= 128 && code < 160))
        return ' ';
    return uint32_t(code);
}

void cs_msg_line(int row, const std::string &text)
{
    wmove(cs.msg, row, 0);
    wclrtoeol(cs.msg);
    waddstr(cs.msg, text.c_str());
    wrefresh(cs.msg);
}

int cs_key(CuWindow *w)
{
    int k = wgetch(w);
    return k < 0 ? 'q' : k;   // no more input ends what waits for a key
}

// A message on the message line, shown until a key is pressed.
void cs_tell(const std::string &text)
{
    cs_msg_line(2, text);
    cs_key(cs.msg);
}

// The editor's fields: the terminal library's field input, except that
// escape is a key of its own here, ending the field with the entry left as
// it was (winput rings the bell on it, as on every other control key).
constexpr int CS_ESCAPE_END = 0x1001B;   // above 255: the editor ends the field with it

int cs_field_key(DsFieldInput *f, int32_t *event)
{
    int key = wgetch(static_cast<CuWindow *>(f->context));
    if (key < 0) key = 13;   // no more input: as Return
    if (key == 27) key = CS_ESCAPE_END;
    std::memset(event, 0, 12 * sizeof(int32_t));
    event[0] = DsNkeyPress;
    event[3] = key;
    return 1;
}

void cs_field_message(DsFieldInput *f, const char *text)
{
    auto *w = static_cast<CuWindow *>(f->context);
    if (w && w->display) _message(w->display, "%s", text);
}

// Edits `text` (at most `size` - 1 bytes, `max_length` characters) at the
// window's cursor: 0 and the text when ended with Return, else the end key
// and the text unchanged.
int cs_input(CuWindow *w, char *text, size_t size, int max_length)
{
    static DsFieldFunctions functions = [] {
        DsFieldFunctions t{};
        cu_field_window_functions(&t);
        t.next_event = cs_field_key;
        t.message = cs_field_message;
        return t;
    }();
    int row, col;
    getlc(w, &row, &col);
    std::string initial(text, strnlen(text, size - 1));
    DsFieldInput f;
    f.functions = &functions;
    f.context = w;
    DsFieldStart s;
    s.row = row;
    s.column = col;
    s.initial = initial.c_str();
    s.max_length = max_length;
    s.options = "";
    ds_winput_start(&f, s);
    int step = DS_FIELD_ENDED;
    do step = key_in(&f);
    while (step == DS_FIELD_KEY_HANDLED || step == DS_FIELD_WAITING || step == DS_FIELD_POINTER);
    std::string out;
    ds_winput_end(&f, &out, step);
    wmove(w, row, col);
    int end_key = f.end_key == 13 || f.end_key == 10 ? 0 : f.end_key;
    if (end_key != 0) return end_key;
    std::string edited = ds_field_text(&f);
    if (edited.size() > size - 1) edited.resize(size - 1);
    std::memcpy(text, edited.c_str(), edited.size() + 1);
    return 0;
}

bool cs_ask_yes(const std::string &question)
{
    cs_msg_line(2, question);
    int k = cs_key(cs.msg);
    cs_msg_line(2, "");
    return k == 'y';
}

// A text typed on the message line; false when left with anything but Return.
bool cs_ask_text(const std::string &prompt, std::string *answer, int length)
{
    cs_msg_line(2, prompt);
    char buffer[64] = {};
    int at = int(prompt.size());
    wmove(cs.msg, 2, at);
    int key = cs_input(cs.msg, buffer, sizeof buffer, length);
    cs_msg_line(2, "");
    if (key != 0)
        return false;
    *answer = buffer;
    return true;
}

void cs_draw_message_window()
{
    wclear_screen(cs.msg->display);
    wmove(cs.msg, 0, 0);
    wclrtobot(cs.msg);
    const char *base = cs_base() == NLS_OCTAL ? "Octal  " : cs_base() == NLS_HEX ? "Hex    " : "Decimal";
    wprintw(cs.msg, "%s%s", base, (cs.cur_mode & NLS_NUMERIC) ? " Numeric" : "        ");
    wmove(cs.msg, 1, 0);
    waddstr(cs.msg, "Enter '?' for help; 'q' to quit");
    wmove(cs.msg, 3, 0);
    wattron(cs.msg, CS_REVERSE);
    wprintw(cs.msg, "- NLS editor - [portingset %s]", get_version(8));
    wattroff(cs.msg, CS_REVERSE);
    wrefresh(cs.msg);
}

void cs_draw_main()
{
    wmove(cs.win, 0, 0);
    wclrtobot(cs.win);
    for (int i = 0; i < 96; i++) {
        int code = cs.startch + i;
        if (code > 255)
            break;
        wmove(cs.win, i % 16, 15 + 8 * (i / 16));
        waddstr(cs.win, (cs_code(code) + " ").c_str());
        set_color(cs.win, 3);
        waddch(cs.win, cs_shown(code));
        set_color(cs.win, 7);
    }
    wrefresh(cs.win);
    cs_draw_message_window();
}

// A window of text lines; the key that closes it.
int cs_show_lines(int lines, const std::string *text, int count)
{
    CuWindow *w = newwin(lines, 76, 0, 2);
    if (w == nullptr)
        return ' ';
    wmake_marge(w);
    for (int i = 0; i < count && i < lines - 2; i++) {
        wmove(w, i, 0);
        waddstr(w, text[i].c_str());
    }
    wrefresh(w);
    int k = cs_key(w);
    delwin(w);
    touch(cs.win);
    wrefresh(cs.win);
    touch(cs.msg);
    wrefresh(cs.msg);
    return k;
}

int cs_info()
{
    std::string t[21];
    int n = 0;
    const char *vse = getvar("VSE");
    const char *term = std::getenv("TERM");
    t[n++] = " INFO: ";
    if (!cs.printer.empty()) {
        t[n++] = "printinf      : " + cs.printer;
        t[n++] = "nls_out       : " + cs.out_name;
        t[n++] = "VSE           : " + std::string(vse ? vse : "");
    } else {
        t[n++] = "terminf       : " + std::string(term ? term : "");
        t[n++] = "nls_in        : " + cs.in_name;
        t[n++] = "nls_out       : " + cs.out_name;
        t[n++] = "VSE           : " + std::string(vse ? vse : "");
        t[n++] = "Be sure your terminal has been configured correctly:";
        t[n++] = "* 8 bit dataconnection (all layers!)";
        t[n++] = "* 8 bit terminal emulation support (i.e. vt200)";
        t[n++] = "* Multinational (for keyboards other than US) ";
        t[n++] = "* Keyboard setup (language)";
    }
    t[n++] = " KEYS: ";
    t[n++] = "d/h/o :        decimal/hex/octal mode";
    t[n++] = "t     :        edit nls_in & nls_out tables";
    t[n++] = "r     :        toggle display of characters";
    t[n++] = "s     :        toggle character set";
    t[n++] = "";
    t[n++] = "               Enter option or press ENTER  ";
    return cs_show_lines(23, t, n);
}

int cs_help()
{
    std::string t[18];
    int n = 0;
    t[n++] = " KEYS: ";
    t[n++] = "d/h/o :        decimal/hex/octal mode";
    t[n++] = "n     :        toggle numeric mode";
    t[n++] = "^J    :        next line";
    t[n++] = "^K    :        previous line";
    t[n++] = "^N    :        next page";
    t[n++] = "^P    :        previous page";
    t[n++] = "k     :        enter key";
    t[n++] = "+/-   :        increment/decrement character set number";
    if (cs.printer.empty()) {
        t[n++] = "c     :        enter compose sequence";
        t[n++] = "s     :        enter output sequence";
    }
    t[n++] = "w     :        write nls_in & nls_out file";
    t[n++] = "";
    t[n++] = "";
    t[n++] = "               Enter option or press ENTER  ";
    return cs_show_lines(18, t, n);
}

// --- saving -----------------------------------------------------------------

std::string cs_user()
{
    if (const passwd *pw = getpwuid(getuid()))
        return pw->pw_name;
    const char *l = std::getenv("LOGNAME");
    return l ? l : "";
}

// Writes one table; true when the new file is in place.
bool write_file(const NlsEntry table[256], const std::string &name)
{
    const char *vse = getvar("VSE");
    std::string path = std::string(vse ? vse : ".") + "/lib/nlsinf/" + name;
    cs_msg_line(2, "Writing " + path + " ...");
    std::time_t now = std::time(nullptr);
    char date[64];
    if (ctime_r(&now, date) == nullptr)
        std::strcpy(date, "\n");
    std::string text = nls_file_text(table, name.c_str(), date, cs_user().c_str(), cs.cur_mode);
    if (int err = nls_write_file(path, text)) {
        char line[600];
        std::snprintf(line, sizeof line, "Can't write %s, error code %d", path.c_str(), err);
        cs_tell(line);
        return false;
    }
    int lost = nls_first_lost_code(text);
    if (lost >= 0) {
        char line[600];
        std::snprintf(line, sizeof line, "%s: longer than %d bytes, codes from %s on will not load",
                      path.c_str(), KEYTAB_FILE_MAX, cs_code(lost).c_str());
        cs_tell(line);
    }
    return true;
}

// Asks for a table name until a usable one is typed; false when cancelled.
bool cs_ask_name(const char *which, std::string *name)
{
    for (;;) {
        std::string answer;
        if (!cs_ask_text(std::string("Enter name for ") + which + " file: ", &answer, NLS_NAME_MAX) ||
            answer.empty())
            return false;
        if (nls_name_ok(answer.c_str())) {
            *name = answer;
            return true;
        }
        cs_tell("Invalid table name '" + answer + "'");
    }
}

// A name from the terminal description: refused when it is no file name,
// cut (with the two messages) when it is longer than a name may be.
bool cs_check_name(const char *which, std::string *name)
{
    if (name->empty())
        return cs_ask_name(which, name);
    if (!nls_name_ok(name->c_str())) {
        cs_tell("Invalid table name '" + *name + "'");
        return cs_ask_name(which, name);
    }
    if (name->size() > size_t(NLS_NAME_MAX)) {
        char line[200];
        std::snprintf(line, sizeof line, "%s: too long, entry changed to %.14s", name->c_str(), name->c_str());
        cs_tell(line);
        const char *term = std::getenv("TERM");
        std::snprintf(line, sizeof line, "Please change this in terminf file %s", term ? term : "");
        cs_tell(line);
        name->resize(size_t(NLS_NAME_MAX));
    }
    return true;
}

void write_tables()
{
    if (!cs.printer.empty()) {
        // A printer has only its output table; nls_in is never asked for.
        if (!cs_ask_yes("About to write nls_out table; OK ? (y/n) "))
            return;
        if ((cs.out_name.empty() || !nls_name_ok(cs.out_name.c_str())) && !cs_ask_name("nls_out", &cs.out_name))
            return;
        if (write_file(cs.out, cs.out_name))
            cs.changes = false;
        cs_msg_line(2, "");
        return;
    }
    if (!cs_ask_yes("About to write nls_in and nls_out tables; OK ? (y/n) "))
        return;
    bool differed = cs.in_name != cs.out_name;
    if (!cs_check_name("nls_in", &cs.in_name) || !cs_check_name("nls_out", &cs.out_name))
        return;
    if (differed) {
        while (cs.in_name == cs.out_name) {
            cs_tell("PROBLEM: filenames of nls_in & nls_out are the same");
            if (!cs_ask_name("nls_in", &cs.in_name))
                return;
        }
    }
    bool ok = write_file(cs.in, cs.in_name);
    if (ok && cs.in_name != cs.out_name)
        ok = write_file(cs.out, cs.out_name);
    if (ok)
        cs.changes = false;
    cs_msg_line(2, "");
}

// --- table editor -------------------------------------------------------------

// A line of the table window, cut to the window's width: the 79 columns of
// a row do not fit inside its margin, and the one that spilled over from
// the last row would wrap to the first cell of the header.
void cs_table_line(int row, const std::string &text)
{
    wmove(cs.win, row, 0);
    waddstr(cs.win, text.substr(0, size_t(cs.win->last_col + 1)).c_str());
}

void cs_draw_row(int row, int code, bool current)
{
    std::string line(79, ' ');
    if (cs.printer.empty()) {
        std::string in = nls_escape(cs.in[code].bytes, cs.cur_mode);
        line.replace(0, std::min<size_t>(in.size(), 36), in.substr(0, 36));
    }
    line.replace(36, 3, cs_code(code));
    line[42] = char('0' + (cs.out[code].set % 10));
    std::string out = nls_escape(cs.out[code].bytes, cs.cur_mode);
    line.replace(44, std::min<size_t>(out.size(), 35), out.substr(0, 35));
    if (current)
        wattron(cs.win, CS_REVERSE);
    cs_table_line(row, line);
    wmove(cs.win, row, 40);
    waddch(cs.win, cs_shown(code));
    if (current)
        wattroff(cs.win, CS_REVERSE);
}

void cs_draw_table(int top, int current)
{
    wmove(cs.win, 0, 0);
    wclrtobot(cs.win);
    wattron(cs.win, CS_UNDERLINE);
    cs_table_line(0, cs.printer.empty() ? "input                               int s # output                            "
                                        : "(void)                              int s # output                            ");
    wattroff(cs.win, CS_UNDERLINE);
    for (int i = 0; i < CS_ROWS && top + i <= 255; i++)
        cs_draw_row(i + 1, top + i, top + i == current);
    wrefresh(cs.win);
    cs_draw_message_window();
    wmove(cs.msg, 2, 31);
    waddstr(cs.msg, nls_char_name(current));
    wrefresh(cs.msg);
}

// Edits a sequence in a field of 35 characters; the entry changes only when
// the field ends with Return.
void cs_edit_sequence(NlsEntry *e, int row, int col, const char *prompt)
{
    cs_msg_line(2, prompt);
    char buffer[4097] = {};
    std::string shown = nls_escape(e->bytes, cs.cur_mode);
    std::memcpy(buffer, shown.c_str(), std::min(shown.size(), sizeof buffer - 1));
    wmove(cs.win, row, col);
    if (cs_input(cs.win, buffer, sizeof buffer, 35) != 0)
        return;
    e->bytes = nls_unescape(buffer);
    cs.changes = true;
}

void table_info(int first)
{
    int top = first, current = first;
    for (;;) {
        cs_draw_table(top, current);
        int row = current - top + 1;
        int k = cs_key(cs.win);
    again:
        switch (k) {
        case '\r':
        case '\n':
        case ' ':
        case KEY_DOWN:
            if (current >= cs.lastch) {
                top = current = cs.startch;
            } else {
                current++;
                if (current - top >= CS_ROWS)
                    top++;
            }
            break;
        case 'K' & 0x1F:
        case KEY_UP:
            if (current <= cs.startch) {
                current = cs.lastch;
                top = cs.lastch - (CS_ROWS - 1);
            } else {
                current--;
                if (current < top)
                    top = current;
            }
            break;
        case 'N' & 0x1F:
        case CS_KEY_NEXT_SCREEN:
            if (current + CS_ROWS > cs.lastch) {
                top = current = cs.startch;
            } else {
                current += CS_ROWS;
                top = std::min(top + CS_ROWS, cs.lastch - (CS_ROWS - 1));
                if (current < top) top = current;
            }
            break;
        case 'P' & 0x1F:
        case CS_KEY_PREV_SCREEN:
            if (current - CS_ROWS < cs.startch) {
                current = top = cs.lastch - (CS_ROWS - 1);
            } else {
                current -= CS_ROWS;
                top = std::max(top - CS_ROWS, cs.startch);
                if (current < top) top = current;
            }
            break;
        case '+':
            cs.out[current].set = (cs.out[current].set + 1) % 10;
            cs.changes = true;
            break;
        case '-':
            cs.out[current].set = (cs.out[current].set + 9) % 10;
            cs.changes = true;
            break;
        case 'c':
            if (!cs.printer.empty())
                break;
            cs_edit_sequence(&cs.in[current], row, 0, "Enter compose sequence");
            break;
        case 'k': {
            if (!cs.printer.empty())
                break;
            cs_msg_line(2, "Enter key corresponding internal code");
            int key = cs_key(cs.win);
            if (key > 255) {
                // A function or cursor key has no one-byte form to store.
                wbeep(cs.win);
            } else {
                cs.in[current].bytes.assign(1, char(key));
                cs.changes = true;
            }
            break;
        }
        case 's':
            cs_edit_sequence(&cs.out[current], row, 44, "Enter output sequence");
            break;
        case 'd': cs_set_base(NLS_DECIMAL); break;
        case 'h': cs_set_base(NLS_HEX); break;
        case 'o': cs_set_base(NLS_OCTAL); break;
        case 'n': cs.cur_mode ^= NLS_NUMERIC; break;
        case 'r': cs.show_char = !cs.show_char; break;
        case '?':
            k = cs_help();
            goto again;
        case 'w': write_tables(); break;
        case 'q':
            wmove(cs.win, 0, 0);
            wclrtobot(cs.win);
            wmove(cs.msg, 0, 0);
            wclrtobot(cs.msg);
            return;
        default: break;
        }
    }
}

// --- start ------------------------------------------------------------------

void cs_usage() { std::fprintf(stderr, "Usage: %s [-p printer ]\n", cs_name); }

void cs_load(const char *name, NlsEntry table[256])
{
    KeyTable *t = name && *name ? get_tr_tbl(name) : nullptr;
    nls_from_table(t, table);
    if (t)
        mal_free(t);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        const char *slash = std::strrchr(argv[0], '/');
        cs_name = slash ? slash + 1 : argv[0];
    }
    log_set_progname(argv[0], 1);
    const char *printer = nullptr;
    int c;
    while ((c = getopt(argc, argv, "p:vV")) != -1) {
        switch (c) {
        case 'p': printer = optarg; break;
        case 'v':
        case 'V': print_version(1); return 0;
        default: cs_usage(); return 1;
        }
    }
    if (optind < argc) {
        cs_usage();
        return 1;
    }
    if (printer) {
        auto description = std::make_unique<PrinterDescription>();
        if (!pr_setup(printer, description.get())) {
            std::fprintf(stderr, "printer %s unknown or unreadable\n", printer);
            return 1;
        }
        cs.printer = printer;
        cs.out_name = description->nls_out ? description->nls_out : "";
        cs.show_char = false;
    }
    // A stop signal puts the terminal's line settings back (unsaved edits are lost).
    tool_signals::start();
    initscr();
    tool_signals::hold(get_std_display()->tty);
    if (cs.printer.empty()) {
        cs.in_name = cu_td.nls_in_name ? cu_td.nls_in_name : "";
        cs.out_name = cu_td.nls_out_name ? cu_td.nls_out_name : "";
        cs_load(cs.in_name.c_str(), cs.in);
        cs_load(cs.out_name.c_str(), cs.out);
    } else {
        // The printer's table, every empty entry shown as the code itself.
        cs_load(cs.out_name.c_str(), cs.out);
        for (int c = 0; c < 256; c++)
            if (cs.out[c].bytes.empty()) {
                cs.out[c].bytes.assign(1, char(c));
                cs.out[c].set = 0;
            }
    }
    cs.win = newwin(18, 80, 0, 0);
    cs.msg = newwin(6, 80, 18, 0);
    if (cs.win == nullptr || cs.msg == nullptr) {
        tool_signals::release();
        endwin();
        std::fprintf(stderr, "%s: the terminal is too small\n", cs_name);
        return 1;
    }
    wmake_marge(cs.win);
    wmake_marge(cs.msg);
    int k = 0;
    bool have_key = false;
    for (;;) {
        if (!have_key) {
            cs_draw_main();
            k = cs_key(cs.win);
        }
        have_key = false;
        switch (k) {
        case '?':
            k = cs_info();
            have_key = true;
            break;
        case 't': table_info(cs.startch); break;
        case 'T': table_info(155); break;
        case 'd': cs_set_base(NLS_DECIMAL); break;
        case 'h':
        case 'x': cs_set_base(NLS_HEX); break;
        case 'o': cs_set_base(NLS_OCTAL); break;
        case 'r': cs.show_char = !cs.show_char; break;
        case 's':
            if (cs.startch == 160) {
                cs.startch = 32;
                cs.lastch = 127;
            } else {
                cs.startch = 160;
                cs.lastch = 255;
            }
            break;
        case 'q':
            if (cs.changes) {
                CuWindow *b = newwin(5, 25, 10, 8);
                if (b) {
                    wmake_marge(b);
                    wmove(b, 1, 1);
                    waddstr(b, "Save changes (y/n) ? ");
                    wrefresh(b);
                    int answer = cs_key(b);
                    delwin(b);
                    if (answer == 'y')
                        write_tables();
                }
            }
            tool_signals::release();
            endwin();
            return 0;
        default: break;
        }
    }
}
