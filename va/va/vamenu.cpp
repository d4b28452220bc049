// The server's own menu: switching displays, stopping and interrupting
// processes, moving a display to another terminal, focus and keyboard,
// locking and the password prompt, the field-mode switches and, in
// developer mode (DEV set), dumps and debug signals to the VM.
//
// The menu runs inside the poll loop's call and reads keys itself; the
// terminal's menu flag keeps keys from opening a second one meanwhile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/security/scramble.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/cu_popup.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_tty.h"
#include "va/va/va.h"

namespace {

// The terminals whose server menu runs (the library's own terminal bits
// are its: locking sets the one for display switching).
std::set<CuTty *> sMenuActive;
// Popup callbacks receive only a long, so the actions find their terminal here. Both menu
// functions set it before running a popup and reset it to null at the end, so it is meaningful
// only while a menu runs.
CuTty *sMenuTty = nullptr;                // the terminal the running menu belongs to

// Only the presence of DEV counts, so an empty value also turns developer mode on. It is read
// again each time the main menu is built.
bool developer() { return std::getenv("DEV") != nullptr; }
int fg() { return va_color(vaServerInfo.fg_color); }
int bg() { return va_color(vaServerInfo.bg_color); }

// The caller owns the result and hands it to destroy_popup once run_popup has returned.
CuPopup *new_popup(const char *title)
{
    return create_popup(title, -1, -1, 0, fg(), bg(), va_color(vaServerInfo.hot_color),
                        va_color(vaServerInfo.hdr_color));
}

// Wipes a secret before its memory is given back.
void wipe(void *p, size_t n)
{
    // The buffer is not read again after wiping, so plain stores could be optimized away; volatile
    // forces each one to happen.
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

// Compares without stopping at the first difference, so the time taken does not tell how many
// leading characters were right.
bool same_secret(const char *a, const char *b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    size_t n = la > lb ? la : lb;
    // A length difference is recorded up front and the shorter string is then read as if padded
    // with zeros. For "ab" against "abc", n is 3 and diff starts at 1, so the result is false
    // whatever the bytes give.
    unsigned char diff = la == lb ? 0 : 1;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// Counts either the shadow terminals or the ordinary ones. VaMainMenu uses both counts to decide
// whether moving a display and choosing focus or keyboard are offered.
int count_ttys(bool shadow)
{
    int n = 0;
    // The walk takes no handle, so its position is kept outside this loop; do not start another
    // walk from inside the body.
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        if (bool(t->mode & TTY_SHADOW) == shadow) n++;
    return n;
}

// Gives null both for no terminal and for a terminal without a display, so callers need just one
// test.
CuDisplay *foreground(CuTty *t) { return t ? t->current_display : nullptr; }

// --- actions ------------------------------------------------------------------

int p_kill(long)
{
    CuDisplay *d = select_display(sMenuTty, CU_KILL);
    if (!d) return 0;
    // A message display is closed through its own handler; for other displays the signal goes to
    // the process group of the display's process.
    if (VaIsAMessageDisplay(d)) VaCloseMessageHandler(d);
    else DsSendSignal(DsNkillProcessGroup, d->process, 0);
    DsFlush();
    return 0;
}

int p_int(long)
{
    if (CuDisplay *d = select_display(sMenuTty, CU_INT)) {
        DsSendSignal(DsNdebugProcess, d->process, 0);
        DsFlush();
    }
    return 0;
}

int p_araise(long)
{
    // The new state of D_RAISE shows up as the '*' in the next select_display list.
    if (CuDisplay *d = select_display(sMenuTty, CU_ARAISE)) toggle_display_mode(d, D_RAISE);
    return 0;
}

int p_process(long)
{
    // Unlike p_kill and p_int, this acts on the foreground display at once, without a selection
    // list.
    if (CuDisplay *d = foreground(sMenuTty)) {
        DsSendSignal(DsNshell, d->process, 0);
        DsFlush();
    }
    return 0;
}

int p_rebuild(long)
{
    rebuild_all(1);
    return 0;
}

int p_lock(long)
{
    VaLock();
    return 0;
}

int p_quit(long) { return 0; }

int p_toggle(long which)
{
    // The order must match the numbers VaMainMenu passes with the toggle items: 0 logical display,
    // 1 push, 2 insert, 3 append.
    int32_t *slot[] = {&vaServerInfo.logical_display, &vaServerInfo.push_mode, &vaServerInfo.insert_mode,
                       &vaServerInfo.append_mode};
    // Any nonzero setting becomes 0 and 0 becomes 1; numbers outside the table are ignored.
    if (which >= 0 && which < 4) *slot[which] = !*slot[which];
    return 0;
}

int p_about(long)
{
    CuDisplay *d = foreground(sMenuTty);
    if (!d || !d->tty) return 0;
    const char *item10 = get_version(10);
    int cols = 44;
    // Item 10 is printed without a label and may be longer than the rest, so it can widen the box:
    // 50 characters give 54 columns. The terminal width still caps the result.
    if (item10 && int(std::strlen(item10)) + 4 > cols) cols = int(std::strlen(item10)) + 4;
    if (cols > d->tty->width) cols = d->tty->width;
    int lines = 14 > d->tty->lines ? d->tty->lines : 14;
    // Half the box height is taken off the middle line: 24 lines give row 5. A 10-line terminal
    // would give -2, which becomes 0.
    int row = d->tty->lines / 2 - 7;
    if (row < 0) row = 0;
    CuWindow *w = __newwin(d, lines, cols, row, (d->tty->width - cols) / 2, fg(), bg());
    if (!w) return 0;
    wmake_marge(w);
    wdraw_marge(w, 1);
    char line[256];
    // The header color and attribute apply to the title only; the saved value is put back before
    // the body is written.
    uint32_t saved = w->attr;
    set_color(w, va_color(vaServerInfo.hdr_color));
    wattron(w, 0x100);
    std::snprintf(line, sizeof line, "va%s", get_version(9));
    wmove(w, 0, 1);
    waddstr(w, line);
    w->attr = saved;
    struct Row {
        int row;
        const char *format;
        int item;
    };
    // Each entry is window row, format and get_version item. The skipped rows 5 and 8 leave blank
    // lines between the groups.
    for (const Row &r : {Row{2, "Porting set : %s", 8}, Row{3, "Porting #   : %s", 0}, Row{4, "Porting date: %s", 1},
                         Row{6, "Machine id  : %s", 3}, Row{7, "OS release  : %s", 4}, Row{9, "%s", 10}}) {
        std::snprintf(line, sizeof line, r.format, get_version(r.item));
        wmove(w, r.row, 1);
        waddstr(w, line);
    }
    wmove(w, 11, 0);
    wcenterstr(w, CU_PRESSRET);
    wrefresh(w);
    for (;;) {
        int key = wgetch(w);
        // Carriage return or line feed closes the box. A negative result from wgetch does too, so
        // failing input cannot keep the loop spinning.
        if (key < 0 || key == 13 || key == 10) break;
    }
    delwin(w);
    _wrebuild(d, 0);
    return 0;
}

int p_abort(long)
{
    CuDisplay *d = foreground(sMenuTty);
    char answer[4] = "";
    // Either of the first two characters of CU_YYNN confirms. An empty or cancelled answer has
    // length 0 and stops nothing.
    if (_ask(d, CU_AREYOUSURE, answer, 1, "") > 0 && (answer[0] == CU_YYNN[0] || answer[0] == CU_YYNN[1]))
        VaStopVaAndVshell(-1);
    return 0;
}

int p_move(long)
{
    // Picks the display first, then the target terminal by name. Nothing is detached until the
    // target has been opened and checked, so each early return leaves the display where it was.
    CuDisplay *d = select_display(sMenuTty, CU_MOVE);
    if (!d) return 0;
    char name[16] = "";
    CuDisplay *fgd = foreground(sMenuTty);
    // The prompt appears on the foreground display, which need not be the one being moved. The
    // limit of 15 leaves room for the terminator in name.
    if (_ask(fgd, CU_MENTTY, name, 15, "") <= 0) {
        _mess(fgd, CU_CANTOPENTTY);
        return 0;
    }
    CuTty *t = open_tty(name);
    // open_tty can return a terminal object that did not open; it still has to be closed here.
    if (!t || !t->opened) {
        if (t) close_tty(t);
        _mess(fgd, CU_CANTOPENTTY);
        return 0;
    }
    // Naming the terminal the display is already on changes nothing except giving back the open
    // just made.
    if (t == d->tty) {
        close_tty(t);
        return 0;
    }
    // Only the number of lines must agree; the width is not compared. The message quotes the line
    // count the display needs.
    if (t->lines != d->tty->lines) {
        char text[128];
        std::snprintf(text, sizeof text, CU_SIZEERROR, d->tty->lines);
        close_tty(t);
        _mess(fgd, text);
        return 0;
    }
    // The display leaves its old terminal before joining the new one. Afterwards the menu's
    // terminal may have a different foreground display, which VaMainMenu allows for when it
    // restores the keyboard language.
    remove_display_from_tty(d);
    attach_display_to_tty(d, t);
    if (t->current_display) _wrebuild(t->current_display, 1);
    if (tty_changed()) VaCreatePollSet();
    return 0;
}

// Shared by p_focus and p_kb; the flag selects the title, the terminal to highlight and the setter
// called at the end.
int select_tty(bool keyboard)
{
    CuPopup *p = new_popup(keyboard ? CU_SELKB : CU_SELFOCUS);
    CuTty *now = keyboard ? get_kb() : get_focus();
    std::vector<CuTty *> ttys;
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next()) {
        if (t->mode & TTY_SHADOW) continue;
        char text[128];
        std::snprintf(text, sizeof text, "%-20.20s %s", t->name.c_str(),
                      t->current_display ? t->current_display->title.c_str() : "");
        // Item values are the vector index plus one, because 0 is used by the separator and the
        // quit item. The third terminal listed has value 3 and is found again at ttys[2].
        add_item(p, text, nullptr, 1, long(ttys.size() + 1), t == now ? va_color(vaServerInfo.curr_color) : -1, 0);
        ttys.push_back(t);
    }
    add_item(p, nullptr, nullptr, 1, 0, -1, 0);
    add_item(p, CU_QUIT_SEL, nullptr, 1, 0, -1, 0);
    long chosen = run_popup(foreground(sMenuTty), p);
    destroy_popup(p);
    if (chosen >= 1 && size_t(chosen) <= ttys.size()) {
        if (keyboard) set_kb(ttys[size_t(chosen - 1)]);
        else set_focus(ttys[size_t(chosen - 1)]);
    }
    return 0;
}
int p_focus(long) { return select_tty(false); }
int p_kb(long) { return select_tty(true); }

// --- developer actions ----------------------------------------------------------

int p_dumpbase(long)
{
    if (sMenuTty) Log(0, "screen image of %s (called from menu)", sMenuTty->name.c_str());
    return 0;
}
int p_dumpproc(long)
{
    VaDumpProcessTable(0);
    return 0;
}
int p_dumpeproc(long)
{
    VaDumpProcessTable(1);
    return 0;
}
int p_dumpvamess(long)
{
    DsMessagePrintSwitch();
    return 0;
}
int p_dumpvshmess(long)
{
    DsSendSignal(DsNmess, 0, 0);
    DsFlush();
    return 0;
}
int p_valogmask(long)
{
    char mask[12] = "";
    // An empty or cancelled answer leaves the log mask as it is.
    if (_ask(foreground(sMenuTty), CU_MENMASK, mask, 8, "") > 0) SetLogMask(mask, 0);
    return 0;
}
int p_winstack(long)
{
    CuDisplay *d = foreground(sMenuTty);
    if (!d) return 0;
    std::string text = "WINDOW STACK (listed from top)\n";
    // This window is marked "FIELD: ACTIVE" when the walk from d->top down meets it.
    CuWindow *field = va_field_window(d);
    for (CuWindow *w = d->top; w; w = w->down) {
        char line[160];
        // The last column and row are zero-based, so one is added for display: a last column of 79
        // prints as 80.
        std::snprintf(line, sizeof line, "Pid %4d: Wid %4d %3dx%3d+%3d+%3d%s\n", w->process, w->object, w->last_col + 1,
                      w->last_row + 1, w->first_col, w->first_row, w == field ? " FIELD: ACTIVE" : "");
        text += line;
    }
    text += "END OF WINDOW STACK\n";
    // The text is collected first so that the whole stack arrives as one message.
    MessageHandler(0, text.c_str());
    return 0;
}
int p_fielddebug(long mode)
{
    CuDisplay *d = foreground(sMenuTty);
    if (d) va_field_debug(d, int(mode));
    return 0;
}

int p_fieldinfo(long)
{
    CuDisplay *d = foreground(sMenuTty);
    std::vector<std::string> lines = d ? va_field_info(d) : std::vector<std::string>{};
    // Without a display the list is empty, so the first test also protects the d->tty access after
    // it.
    if (lines.empty() || !d->tty) return 0;
    int width = 0;
    for (const std::string &l : lines) width = int(l.size()) > width ? int(l.size()) : width;
    int cols = width + 4 > d->tty->width ? d->tty->width : width + 4;
    int rows = 10 > d->tty->lines ? d->tty->lines : 10;
    CuWindow *w = __newwin(d, rows, cols, (d->tty->lines - rows) / 2, (d->tty->width - cols) / 2, fg(), bg());
    if (!w) return 0;
    wmake_marge(w);
    wdraw_marge(w, 1);
    // Two of the rows belong to the border, so a 10-row box shows at most 8 lines and the rest are
    // dropped.
    for (size_t i = 0; i < lines.size() && int(i) < rows - 2; i++) {
        wmove(w, int(i), 1);
        // Lines are cut to fit inside the box. The cols > 4 test keeps a tiny width from becoming
        // a huge unsigned length.
        std::string l = lines[i].substr(0, size_t(cols > 4 ? cols - 4 : 0));
        waddstr(w, l.c_str());
    }
    wrefresh(w);
    for (;;) {
        int key = wgetch(w);
        if (key < 0 || key == 13 || key == 10) break;
    }
    delwin(w);
    _wrebuild(d, 0);
    return 0;
}

int p_debug(long value)
{
    if (CuDisplay *d = foreground(sMenuTty)) {
        // The menu value travels as the signal's argument: 1 for instructions, 2 for functions, 3
        // for the scheduler.
        DsSendSignal(DsNuserSignal, d->process, int(value));
        DsFlush();
    }
    return 0;
}
int p_abort_menu(long v) { return p_abort(v); }

}  // namespace

// Returns 1 if the answer is accepted, otherwise 0. A stored password that is empty or starts with
// a space counts as none set, and then every answer is accepted.
int check_password(const char *answer)
{
    const char *stored = user_info.passwd;
    if (!stored[0] || stored[0] == ' ') return 1;
    char clear[VORN_CRYPT_BODY + 1] = "";
    vorn_decrypt(stored, clear);
    int ok = same_secret(clear, answer) ? 1 : 0;
    // The result is already in ok, so the decrypted text can be cleared before returning.
    wipe(clear, sizeof clear);
    return ok;
}

// Asks for one line of text in a small box and returns its length. Zero means an empty answer, a
// cancelled one, or no display or window to ask in. The buffer needs max_length characters plus
// the terminator.
int _ask(CuDisplay *d, const char *prompt, char *answer, int max_length, const char *options)
{
    // The early returns leave answer untouched, which is why callers initialize it to an empty
    // string.
    if (!d || !d->tty) return 0;
    std::string p = prompt ? prompt : "";
    if (p.empty() || p.back() != ' ') p += ' ';
    int cols = max_length + int(p.size()) + 4;
    if (cols > d->tty->width) cols = d->tty->width;
    int row = d->tty->lines / 4 - 1;
    if (row < 0) row = 0;
    CuWindow *w = __newwin(d, 3, cols, row, (d->tty->width - cols) / 2, fg(), bg());
    if (!w) return 0;
    wmake_marge(w);
    wdraw_marge(w, 1);
    wmove(w, 0, 0);
    waddstr(w, p.c_str());
    wrefresh(w);
    int max = max_length;
    // On a narrow terminal the input shrinks to what fits beside the prompt. With a 10-character
    // prompt and a limit of 8, 22 columns allow all 8, but a 16-column terminal leaves 16 - 10 - 2
    // = 4.
    if (max > cols - int(p.size()) - 2) max = cols - int(p.size()) - 2;
    if (max < 1) max = 1;
    answer[0] = 0;
    int end = winput(w, answer, 0, max, options ? options : "");
    if (end != 0) answer[0] = 0;   // left with another key: no answer
    if (d->tty) clear_kb_buffer(d->tty);
    delwin(w);
    _wrebuild(d, 0);
    return int(std::strlen(answer));
}

// Shows a text and blocks until Enter is pressed or input fails. Without a display or terminal the
// message is silently skipped.
void _mess(CuDisplay *d, const char *text)
{
    if (!d || !d->tty) return;
    int len = int(std::strlen(text)), ret = int(std::strlen(CU_PRESSRET));
    // The box must hold the longer of the message and the "press return" line, since both are
    // centered in it.
    int cols = (len > ret ? len : ret) + 10;
    if (cols > d->tty->width) cols = d->tty->width;
    int row = d->tty->lines / 4 - 2;
    if (row < 0) row = 0;
    CuWindow *w = __newwin(d, 5, cols, row, (d->tty->width - cols) / 2, fg(), bg());
    if (!w) return;
    wmake_marge(w);
    wdraw_marge(w, 1);
    uint32_t saved = w->attr;
    set_color(w, va_color(vaServerInfo.mess_color));
    wattron(w, 0x100);
    wmove(w, 0, 0);
    wcenterstr(w, text);
    w->attr = saved;
    wmove(w, 2, 0);
    wcenterstr(w, CU_PRESSRET);
    wrefresh(w);
    for (;;) {
        int key = wgetch(w);
        if (key < 0 || key == 13 || key == 10) break;
    }
    clear_kb_buffer(d->tty);
    delwin(w);
    _wrebuild(d, 0);
}

int va_menu_active(CuTty *t) { return sMenuActive.count(t) ? 1 : 0; }

// Lists the displays in t's ring, starting with the foreground one, and returns the chosen one.
// Null means that the user quit or that t has no display, so callers must test for it.
CuDisplay *select_display(CuTty *t, const char *action)
{
    CuDisplay *start = foreground(t);
    if (!start) return nullptr;
    std::string title = action && *action ? std::string(action) + ": " + CU_SELECT : std::string(CU_SELECT);
    CuPopup *p = new_popup(title.c_str());
    std::vector<CuDisplay *> displays;
    CuDisplay *d = start;
    // The body runs before the test because d equals start on the first pass; a ring with a single
    // display is still listed.
    do {
        char text[160];
        std::snprintf(text, sizeof text, "%c %6d %s", (d->mode & D_RAISE) ? '*' : ' ', d->process, d->title.c_str());
        add_item(p, text, nullptr, 1, long(displays.size() + 1), d == start ? va_color(vaServerInfo.curr_color) : -1, 0);
        displays.push_back(d);
        d = d->ring_next;
    } while (d && d != start && displays.size() < 1000);
    add_item(p, nullptr, nullptr, 1, 0, -1, 0);
    add_item(p, CU_QUIT_SEL, nullptr, 1, 0, -1, 0);
    long chosen = run_popup(start, p);
    destroy_popup(p);
    if (t->current_display) _wrebuild(t->current_display, 0);
    // Values are one-based, so the quit item's 0 falls outside the range and gives null.
    return chosen >= 1 && size_t(chosen) <= displays.size() ? displays[size_t(chosen - 1)] : nullptr;
}

void VaSwitchMenu(CuTty *t)
{
    // A second call for the same terminal returns at once while its menu is running.
    if (!t || sMenuActive.count(t)) return;
    sMenuActive.insert(t);
    sMenuTty = t;
    if (CuDisplay *d = select_display(t, CU_SWITCH)) {
        put_display_on_foreground(d);
        _wrebuild(d, 1);
    }
    sMenuActive.erase(t);
    clear_kb_buffer(t);
    sMenuTty = nullptr;
}

void VaMainMenu(CuTty *t)
{
    // Runs the whole menu for one terminal and returns when it is closed. A locked terminal gets
    // only the password prompt; otherwise the item list is built afresh, so labels and available
    // items follow the current settings.
    if (!t || sMenuActive.count(t)) return;
    sMenuActive.insert(t);
    sMenuTty = t;
    CuDisplay *fgd = foreground(t);
    // The display's keyboard language is remembered and set to 0 while the menu reads keys.
    int lang = fgd ? get_kb_lang(fgd) : 0;
    if (fgd) set_kb_lang(fgd, 0);
    if (t->mode & TTY_LOCKED) {
        char answer[16] = "";
        // The limit of 14 fits the 16-byte buffer. An empty answer is refused before
        // check_password is called, even when no password is set.
        int n = _ask(fgd, CU_MENPWD, answer, 14, "P");
        if (n > 0 && check_password(answer)) VaUnlock();
        else _mess(fgd, CU_ILLPASSWD);
        // The typed password is cleared on success and failure alike.
        wipe(answer, sizeof answer);
    } else {
        char title[128];
        std::snprintf(title, sizeof title, "%s (%s)", CU_VAMENU, t->name.c_str());
        CuPopup *p = new_popup(title);
        bool bidi = (locale.locale_flags & ZSS_LOCALE_RTL) != 0;
        add_item(p, CU_MENSWITCH, [](long) {
            // VaSwitchMenu refuses a terminal that is marked active, so the mark is removed first;
            // it then sets and clears its own. It also leaves sMenuTty null, so the cleanup below
            // works with t instead.
            if (sMenuTty) sMenuActive.erase(sMenuTty);
            VaSwitchMenu(sMenuTty);
            return 0;
        }, 1, 1, -1, 0);
        add_item(p, CU_MENKILL, p_kill, 1, 2, -1, 0);
        // Moving a display is offered only while there are no shadow terminals.
        if (count_ttys(true) == 0) add_item(p, CU_MENMOVE, p_move, 1, 3, -1, 0);
        add_item(p, CU_MENDEBUG, p_int, 1, 4, -1, 0);
        add_item(p, CU_MENFGONREF, p_araise, 0, 5, -1, 0);
        // Choosing focus or keyboard makes sense only with at least two ordinary terminals.
        if (count_ttys(false) > 1) {
            add_item(p, CU_CH_FOCUS, p_focus, 1, 6, -1, 0);
            add_item(p, CU_CH_KB, p_kb, 1, 7, -1, 0);
        }
        add_item(p, CU_MENPROCESS, p_process, 1, 8, -1, 0);
        add_item(p, CU_MENREBUILD, p_rebuild, 1, 9, -1, 0);
        add_item(p, CU_MENLOCK, p_lock, 1, 10, -1, 0);
        add_item(p, CU_MENQUIT, p_quit, 1, 11, -1, 0);
        add_item(p, CU_MENABOUT, p_about, 1, 12, -1, 0);
        add_item(p, nullptr, nullptr, 1, 0, -1, 0);
        // Logical order and push mode are offered only in a right-to-left locale; insert and
        // append are always listed.
        if (bidi) {
            // The label depends on the current setting, while the 0 passed with it is the index
            // into p_toggle's table.
            add_item(p, vaServerInfo.logical_display ? CU_LOGORDER_OF : CU_LOGORDER_ON, p_toggle, 1, 0, -1, 0);
            add_item(p, vaServerInfo.push_mode ? CU_PUSHMODE_OF : CU_PUSHMODE_ON, p_toggle, 1, 1, -1, 0);
        }
        add_item(p, vaServerInfo.insert_mode ? CU_INSERT_OF : CU_INSERT_ON, p_toggle, 1, 2, -1, 0);
        add_item(p, vaServerInfo.append_mode ? CU_APPEND_OF : CU_APPEND_ON, p_toggle, 1, 3, -1, 0);
        if (developer()) {
            add_item(p, nullptr, nullptr, 1, 0, -1, 0);
            add_item(p, CU_MENABORT, p_abort_menu, 1, 20, -1, 0);
            add_item(p, nullptr, nullptr, 1, 0, -1, 0);
            add_item(p, "~1 dump base", p_dumpbase, 1, 21, -1, 0);
            add_item(p, "~2 dump va process table", p_dumpproc, 1, 22, -1, 0);
            add_item(p, "~3 dump extended va process table", p_dumpeproc, 1, 23, -1, 0);
            add_item(p, "~4 print va messages (toggle)", p_dumpvamess, 1, 24, -1, 0);
            add_item(p, "~5 print vshell messages (toggle)", p_dumpvshmess, 1, 25, -1, 0);
            add_item(p, "~6 set va log mask", p_valogmask, 1, 26, -1, 0);
            add_item(p, "~7 window stack", p_winstack, 1, 27, -1, 0);
            add_item(p, "~8 current input field info", p_fieldinfo, 1, 28, -1, 0);
            // Here the number is the mode handed to va_field_debug, so it does not continue the
            // numbering of the items above.
            add_item(p, "~9 show logical order for input fields", p_fielddebug, 1, 1, -1, 0);
            add_item(p, "~A debug input field", p_fielddebug, 1, 2, -1, 0);
            add_item(p, "~B debug instructions", p_debug, 1, 1, -1, 0);
            add_item(p, "~C debug functions", p_debug, 1, 2, -1, 0);
            add_item(p, "~D debug scheduler", p_debug, 1, 3, -1, 0);
        }
        run_popup(fgd, p);
        destroy_popup(p);
        rebuild_all(0);
    }
    sMenuActive.erase(t);
    clear_kb_buffer(t);
    // The old language is restored only if the same display is still in front; after a switch or
    // move, another display's language must not be overwritten.
    if (fgd && foreground(t) == fgd) set_kb_lang(fgd, lang);
    sMenuTty = nullptr;
}
