// Message boxes at the bottom of the screen.
#include "va/cu_4/cu_message.h"

#include <cstring>
#include <string>
#include <vector>

#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/cu_read.h"

namespace {

// Shows a text in a box at the bottom of the screen and waits for an answer. _vmessage formats the
// text, s_cu_warning sizes and draws the window, and mess_action does both the counting and the
// writing, so the two use the same line split. The prompt is then added, sInput reads the answer,
// and the window is deleted. sInput is shared by all boxes, so set_message_input changes it for
// each later message.
constexpr int kLine = 77;
constexpr uint32_t kAttrB = 0x200;

// The default input: an empty one-character field (options P and R); the
// character typed, 13 for Return alone, or the key that ended the field.
int one_key(CuWindow *w)
{
    // Room for one character and its terminator, matching the maximum of 1 passed to winput.
    char text[2] = "";
    int end = winput(w, text, 0, 1, "PR");
    if (end) return end;
    return text[0] ? static_cast<unsigned char>(text[0]) : 13;
}

CuMessageInput sInput = one_key;

// The lines of a text as the message box shows them.
std::vector<std::string> split_lines(const char *text)
{
    std::vector<std::string> lines;
    std::string rest = text ? text : "";
    for (;;) {
        size_t lead = 0;
        while (lead < rest.size() && rest[lead] == ' ') lead++;
        rest.erase(0, lead);
        // The last piece is stored even when empty, so the result has at least one line and
        // lines.back() in mess_action is valid.
        if (rest.size() < kLine + 1) {
            lines.push_back(rest);
            return lines;
        }
        size_t cut = kLine;
        // Looks back from position 77 to 37 for a break, else cuts at 77. With 100 characters and
        // the last space in that range at 70, the first line gets 70; the space is then stripped
        // and 29 remain.
        for (size_t back = 0; back <= 40; back++) {
            size_t at = kLine - back;
            if (rest[at] == ' ') {
                cut = at;
                break;
            }
            if (rest[at] == '\t') {
                cut = at + 1;   // a tab stays on its line
                break;
            }
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
    }
}

}  // namespace

CuMessageInput set_message_input(CuMessageInput input)
{
    CuMessageInput old = sInput;
    // Null brings back the default. The old function is returned so that a caller can restore it.
    sInput = input ? input : one_key;
    return old;
}

int mess_action(const char *text, CuWindow *w)
{
    std::vector<std::string> lines = split_lines(text);
    if (w) {
        for (const std::string &l : lines) {
            waddstr(w, l.c_str());
            if (l.size() > 60 && l.size() < 77) waddstr(w, "\r\n");
        }
    }
    int n = int(lines.size());
    return lines.back().size() > 60 ? n + 1 : n;
}

CuWindow *s_cu_warning(CuDisplay *d, CuWindow *w, const char *text)
{
    if (!w) {
        if (!d || !d->tty) return nullptr;
        int needed = mess_action(text, nullptr);
        // Several lines need two more rows for the frame: 3 lines on a 24-row screen give a box of
        // 5 starting at row 19.
        int lines = needed > 1 ? needed + 2 : needed;
        int screen = d->tty->lines;
        if (lines > screen) lines = screen;
        w = _newwin(d, lines, 79, screen - lines, 0);
        if (!w) return nullptr;
        if (lines > 1) {
            wmake_marge(w);
            wdraw_marge(w, 1);
            scroll_oke(w, 0);
        }
    }
    wmove(w, 0, 0);
    mess_action(text, w);
    wrefresh(w);
    return w;
}

int _vmessage(CuDisplay *d, const char *format, va_list ap)
{
    char text[4096];
    vsprintf_tssmbs(text, format, sizeof text, ap);
    CuWindow *w = s_cu_warning(d, nullptr, text);
    if (!w) return -1;
    int row, col;
    // The cursor stands where the text ended, so the prompt goes on that row.
    getlc(w, &row, &col);
    wmove(w, row, 60);
    uint32_t saved = w->attr;
    wattron(w, kAttrB);
    waddstr(w, CU_PRESSRET);
    // Restores the whole attribute word, so bits that were on before the prompt stay on.
    w->attr = saved;
    wbeep(w);
    wrefresh(w);
    int result = sInput(w);
    delwin(w);
    return result;
}

int _message(CuDisplay *d, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = _vmessage(d, format, ap);
    va_end(ap);
    return r;
}

int message(const char *format, ...)
{
    CuDisplay *d = get_std_display();
    // Gives -1 without an error report, since get_std_display only returns the pointer.
    if (!d) return -1;
    va_list ap;
    va_start(ap, format);
    int r = _vmessage(d, format, ap);
    va_end(ap);
    return r;
}
