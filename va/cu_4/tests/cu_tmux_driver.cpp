// Test driver: runs a seeded random series of window operations on the
// terminal it is started on and, after each refresh, writes the text of the
// terminal image (what the library believes the terminal shows) to
// <dir>/<step>.txt, announces the step on the ready pipe and waits for a
// line on the control pipe.
//
// Usage: cu_tmux_driver CONTROL READY DIR SEED STEPS [scene]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

std::string cu_image_text(CuTty *t)
{
    std::string text;
    for (int r = 0; r < t->lines; r++) {
        std::string line;
        for (int c = t->left; c < t->left + t->width; c++) {
            uint32_t cell = t->image[size_t(r) * 132 + size_t(c)];
            uint32_t ch = cell & 0xFF;
            if (ch >= 0x80 && ch <= 0x8A) {
                const char *g = cu_td.grafic[ch - 0x80];
                line += g && *g ? g[0] : '+';
            } else {
                line += ch ? char(ch) : ' ';
            }
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

struct Driver {
    CuDisplay *d;
    std::mt19937 rng;
    std::vector<CuWindow *> wins;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    CuWindow *any() { return wins.empty() ? nullptr : wins[size_t(pick(0, int(wins.size()) - 1))]; }

    void text(CuWindow *w)
    {
        static const char words[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;:-+*/";
        int n = pick(1, 60);
        for (int i = 0; i < n; i++)
            waddch(w, uint32_t(words[pick(0, int(sizeof words) - 2)]));
    }

    CuWindow *create()
    {
        int lines = pick(3, 12), cols = pick(5, 60);
        int row = pick(0, 23 - lines + 1), col = pick(0, 80 - cols);
        if (pick(0, 9) == 0) {   // a window beyond column 80: the view shifts
            cols = pick(20, 40);
            col = pick(60, 80);
        }
        CuWindow *w = __newwin(d, lines, cols, row, col, pick(0, 7), pick(0, 7));
        if (!w)
            return nullptr;
        if (pick(0, 2) == 0)
            wdraw_marge(w, pick(0, 3));
        wins.push_back(w);
        return w;
    }

    void remove(CuWindow *w)
    {
        for (auto it = wins.begin(); it != wins.end(); ++it)
            if (*it == w) {
                wins.erase(it);
                break;
            }
        // Sub-windows of a deleted owner stay and take its cells.
        delwin(w);
    }

    void step()
    {
        CuWindow *w = any();
        switch (wins.empty() ? 0 : pick(0, 17)) {
        case 0: case 1:
            if (wins.size() < 8)
                w = create();
            break;
        case 2:
            if (CuWindow *s = subwin(w, pick(1, 5), pick(1, 20), pick(0, 4), pick(0, 10))) {
                wins.push_back(s);
                w = s;
            }
            break;
        case 3:
            if (wins.size() > 1)
                remove(w);
            w = any();
            break;
        case 4:
            box(w, pick(-1, 3), pick(-1, 3), pick(2, 30), pick(2, 8), pick(0, 3) + (pick(0, 4) == 0 ? 10 : 0));
            break;
        case 5:
            cf_on(w, pick(0, 15));
            text(w);
            cf_on(w, 0);
            break;
        case 6:
            set_color(w, pick(0, 7));
            text(w);
            break;
        case 7:
            wmove(w, pick(0, w->last_row), pick(0, w->last_col));
            wclrtoeol(w);
            break;
        case 8:
            wmove(w, pick(0, w->last_row), pick(0, w->last_col));
            wclrtobot(w);
            break;
        case 9:
            wmove(w, pick(0, w->last_row), 0);
            if (pick(0, 1))
                wdeleteln(w);
            else
                winsertln(w);
            text(w);
            break;
        case 10:
            make_curr_window(w, 1);
            break;
        case 11:
            make_last_window(w);
            break;
        case 12:
            set_status_bar(d, pick(0, 1));
            set_status_field(d->status, pick(0, 4), pick(0, 1) ? "status" : "a longer status text");
            break;
        case 13:
            if (w->mode & W_HIDDEN)
                reset_mode(w, W_HIDDEN);
            else if (pick(0, 2) == 0)
                set_mode(w, W_HIDDEN);
            break;
        case 15:
            // Characters inserted and deleted in a window that reaches the right edge.
            if (CuWindow *e = __newwin(d, 2, 30, pick(0, 20), 50, 7, 0)) {
                text(e);
                wrefresh(e);
                wmove(e, 0, pick(0, 29));
                wdelch(e);
                winsch(e, 'I');
                wins.push_back(e);
                w = e;
            }
            break;
        case 14: {
            // A full-width window whose lines scroll through the region.
            CuWindow *f = __newwin(d, pick(3, 10), 80, pick(0, 10), 0, 7, 0);
            if (f) {
                for (int i = 0; i <= f->last_row; i++) {
                    wmove(f, i, 0);
                    text(f);
                }
                wrefresh(f);
                wmove(f, pick(0, f->last_row - 1), 0);
                wdeleteln(f);
                wmove(f, pick(0, f->last_row - 1), 0);
                winsertln(f);
                wins.push_back(f);
                w = f;
            }
            break;
        }
        default:
            text(w);
            break;
        }
        if (w) {
            if (pick(0, 5) == 0)
                _wrebuild(d, pick(0, 3) == 0);
            else
                wrefresh(w);
        }
    }
};

// A fixed scene for the golden comparison with attributes and colours.
void cu_scene(CuDisplay *d)
{
    CuWindow *a = __newwin(d, 8, 30, 1, 2, 7, 0);
    box(a, 0, 0, 30, 8, 0);
    wmove(a, 1, 2);
    waddstr(a, "plain ");
    cf_on(a, CU_ATTR_R);
    waddstr(a, "reverse");
    cf_on(a, CU_ATTR_U | CU_ATTR_D);
    wmove(a, 2, 2);
    waddstr(a, "bold underline");
    cf_on(a, 0);
    CuWindow *b = __newwin(d, 5, 20, 5, 20, 1, 4);
    box(b, 0, 0, 20, 5, 2);
    wmove(b, 2, 3);
    waddstr(b, "red on blue");
    set_status_bar(d, 1);
    set_status_field(d->status, 0, "scene");
    _wrebuild(d, 1);
}

// Waits at most 30 seconds for a line on the control pipe.
bool cu_wait_line(int fd)
{
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fd, &c, 1) == 1)
        if (c == '\n')
            return true;
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    if (!cu_setup(std::getenv("TERM")))
        return 3;
    // Both pipes opened read-write never block, and every wait for the
    // test is bounded: a driver whose test went away ends by itself.
    FILE *ready = std::fopen(argv[2], "r+");
    int ctl = open(argv[1], O_RDWR);
    if (ctl < 0 || !ready)
        return 4;
    init_nls();
    CuDisplay *d = open_display(nullptr, 0);
    if (!d)
        return 5;
    put_display_on_foreground(d);
    if (argc > 6 && std::strcmp(argv[6], "keys") == 0) {
        // Keys: every code read is reported with the current display
        // (0 the first, 1 the second, which swallows what is typed).
        CuDisplay *second = open_display(nullptr, D_SWALLOW);
        std::fprintf(ready, "ready\n");
        std::fflush(ready);
        for (int idle = 0; idle < 60;) {   // a minute without keys ends the driver
            int status;
            int k = getkey(d->tty, 0x16, &status);
            if (status == -3)
                break;
            idle = k == 0 ? idle + 1 : 0;
            if (k == 0) {
                // A line on the control pipe brings the first display back.
                pollfd p{ctl, POLLIN, 0};
                char c;
                if (poll(&p, 1, 0) > 0 && read(ctl, &c, 1) == 1 && c == '\n') {
                    put_display_on_foreground(d);
                    std::fprintf(ready, "fg\n");
                    std::fflush(ready);
                }
                continue;
            }
            std::fprintf(ready, "%x %d\n", k, get_current_display(d->tty) == second ? 1 : 0);
            std::fflush(ready);
            if (k == 'q')
                break;
        }
        close_display(second, 0);
        close_display(d, 0);
        return 0;
    }
    // Optional: a second terminal that shadows this one, and a suspend and
    // resume after the first step.
    bool suspend = false;
    for (int i = 6; i < argc; i++) {
        if (std::strncmp(argv[i], "shadow=", 7) == 0) {
            CuTty *shadow = open_tty(argv[i] + 7);
            if (!shadow || add_shadow(d->tty, shadow) < 0)
                return 7;
        } else if (std::strcmp(argv[i], "suspend") == 0) {
            suspend = true;
        }
    }
    Driver drv{d, std::mt19937(unsigned(std::atoi(argv[4]))), {}};
    int steps = std::atoi(argv[5]);
    bool scene = argc > 6 && std::strcmp(argv[6], "scene") == 0;
    if (scene) {
        cu_scene(d);
        steps = 1;
    } else {
        _wrebuild(d, 1);
    }
    for (int i = 0; i < steps; i++) {
        if (!scene)
            drv.step();
        std::string path = std::string(argv[3]) + "/" + std::to_string(i) + ".txt";
        FILE *f = std::fopen(path.c_str(), "w");
        if (!f)
            return 6;
        std::string text = cu_image_text(d->tty);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::fprintf(ready, "%d\n", i);
        std::fflush(ready);
        if (!cu_wait_line(ctl))
            return 11;
        if (suspend && i == 0) {
            // The terminal goes back to its own settings for a while.
            if (__reset_tty(CU_STDTTY, 80, 1) < 0)
                return 8;
            std::fprintf(ready, "suspended\n");
            std::fflush(ready);
            if (!cu_wait_line(ctl))
                return 11;
            if (__set_tty(CU_STDTTY, 0) < 0)
                return 9;
            termios now;
            if (tcgetattr(d->tty->in_fd, &now) < 0 || now.c_lflag != 0)
                return 10;   // the raw settings must be back
            check_rebuild();
        }
    }
    close_display(d, 0);
    return 0;
}
