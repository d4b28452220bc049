// The terminal library against ncurses, both drawing 80x24 frames into a
// pseudo-terminal that is drained after every frame: a full-screen change,
// one changed line, and a list scrolled by one line, on vt100, screen and
// xterm. Counters: frames per second and bytes per frame.
//
// ncurses is loaded with dlopen and its own symbols bound first, because
// both libraries use the classic curses names.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// Owns the master side and, once a caller has stored it in `slave`, the slave side too. BM_cu
// passes only `path` on and leaves `slave` at -1.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        // O_NONBLOCK lets drain() come back once the buffer is empty; a blocking master would hang
        // there. O_NOCTTY keeps the terminal from becoming the controlling one.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The slave can be opened only after grantpt and unlockpt, so both run before `path` is
        // handed out.
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
    }
    ~Pty()
    {
        if (slave >= 0)
            close(slave);
        close(master);
    }
    size_t drain()
    {
        size_t total = 0;
        char buf[65536];
        ssize_t n;
        // An empty buffer makes read return -1 (EAGAIN), which ends the loop.
        while ((n = read(master, buf, sizeof buf)) > 0)
            total += size_t(n);
        return total;
    }
};

// FULL rewrites all 24 rows per frame, LINE rewrites row frame % 24, SCROLL moves the window up
// one line and writes row 23.
enum Scene { FULL, LINE, SCROLL };

// The text of line `row` in frame `frame` of a scene.
std::string text_for(Scene scene, long frame, int row)
{
    // Varied characters: no run of one character that a repeat capability
    // could shorten.
    long seed = (scene == SCROLL ? frame + row : frame) * 31 + row;
    // 79 characters leave the last of the 80 columns free, so writing the bottom row cannot wrap
    // and scroll the window.
    std::string s(79, ' ');
    // With seed 0 the letters start a, i, s, e (0, 8, 18, 30 % 26 = 4). In FULL the seed grows by
    // 31 per frame, which moves each letter by 5, so no letter stays the same from one frame to
    // the next.
    for (size_t i = 0; i < s.size(); i++)
        s[i] = char('a' + (seed + long(i) * 7 + long(i * i)) % 26);
    // In SCROLL the number is frame + row: row 23 shows 23 in frame 0 and 24 in frame 1, so each
    // new bottom line continues the list.
    std::snprintf(&s[0], 12, "%05ld:%02d", scene == SCROLL ? frame + row : frame, row);
    // A five-digit number gives eight characters, and snprintf's terminating zero lands on index
    // 8; the blank replaces it, or the C string would end there.
    s[8] = ' ';
    return s;
}

// --- the peer -----------------------------------------------------------------
struct Ncurses {
    void *lib = nullptr;
    void *(*newterm)(const char *, FILE *, FILE *);
    void *(*set_term)(void *);
    int (*endwin)();
    void (*delscreen)(void *);
    void *(*newwin)(int, int, int, int);
    int (*wmove)(void *, int, int);
    int (*waddnstr)(void *, const char *, int);
    int (*wrefresh)(void *);
    int (*scrollok)(void *, bool);
    int (*idlok)(void *, bool);
    int (*wscrl)(void *, int);
    bool load()
    {
        // RTLD_NOW resolves the library's symbols here, so no lazy binding falls into a measured
        // loop; RTLD_LOCAL keeps its names out of the lookup of other objects.
        lib = dlopen("libncursesw.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!lib)
            return false;
        // The pointer type is deduced from the member passed in, so each dlsym result is cast to
        // the signature declared above.
        auto get = [this](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return get(newterm, "newterm") && get(set_term, "set_term") && get(endwin, "endwin") &&
               get(delscreen, "delscreen") && get(newwin, "newwin") && get(wmove, "wmove") &&
               get(waddnstr, "waddnstr") && get(wrefresh, "wrefresh") &&
               get(scrollok, "scrollok") && get(idlok, "idlok") && get(wscrl, "wscrl");
    }
};

// Shared by the ncurses benchmarks, so the library is loaded once per process.
Ncurses nc;

void BM_ncurses(benchmark::State &state, const char *term, Scene scene)
{
    if (!nc.lib && !nc.load()) {
        state.SkipWithError("libncursesw.so.6 not loadable");
        return;
    }
    Pty pty;
    pty.slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    // Each stream gets its own duplicate, so the fclose calls below leave `pty.slave` for the
    // destructor to close.
    FILE *out = fdopen(dup(pty.slave), "w");
    FILE *in = fdopen(dup(pty.slave), "r");
    // A new pseudo-terminal has no window size; newterm takes 24x80 from these variables, so they
    // are set first.
    setenv("LINES", "24", 1);
    setenv("COLUMNS", "80", 1);
    void *screen = nc.newterm(term, out, in);
    if (!screen) {
        state.SkipWithError("newterm failed");
        return;
    }
    void *w = nc.newwin(24, 80, 0, 0);
    nc.scrollok(w, true);
    // Without idlok ncurses would not use the terminal's insert and delete line functions, and
    // SCROLL would measure a repaint.
    nc.idlok(w, true);
    for (int r = 0; r < 24; r++) {
        nc.wmove(w, r, 0);
        nc.waddnstr(w, text_for(scene, 0, r).c_str(), -1);
    }
    nc.wrefresh(w);
    // Discards the output of start-up and frame 0, so that `bytes` counts only the frames of the
    // loop.
    pty.drain();
    long frame = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        if (scene == FULL) {
            for (int r = 0; r < 24; r++) {
                nc.wmove(w, r, 0);
                nc.waddnstr(w, text_for(scene, frame, r).c_str(), -1);
            }
        } else if (scene == LINE) {
            nc.wmove(w, int(frame % 24), 0);
            nc.waddnstr(w, text_for(scene, frame, int(frame % 24)).c_str(), -1);
        } else {
            nc.wscrl(w, 1);
            nc.wmove(w, 23, 0);
            nc.waddnstr(w, text_for(scene, frame, 23).c_str(), -1);
        }
        nc.wrefresh(w);
        // Draining is part of the measured time. It also keeps the terminal's buffer from filling
        // up, which would block a later refresh.
        bytes += pty.drain();
        frame++;
    }
    // The screen writes through `out`, so it is ended and deleted before the streams are closed.
    nc.endwin();
    nc.delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}

// --- ours -----------------------------------------------------------------------
void BM_cu(benchmark::State &state, const char *term, Scene scene)
{
    const char *dir = std::getenv("TERMINF");
    if (!dir || !*dir) {
        state.SkipWithError("TERMINF must name build/lib/terminf");
        return;
    }
    if (!cu_setup(term)) {
        state.SkipWithError("no description");
        return;
    }
    setenv("LINES", "24", 1);
    Pty pty;
    // The display is opened by the slave's path, after cu_setup has found the terminal's
    // description.
    CuDisplay *d = open_display(pty.path.c_str(), D_NOSTATUS);
    if (!d) {
        state.SkipWithError("open_display failed");
        return;
    }
    put_display_on_foreground(d);
    CuWindow *w = __newwin(d, 24, 80, 0, 0, 7, 0);
    for (int r = 0; r < 24; r++) {
        wmove(w, r, 0);
        waddstr(w, text_for(scene, 0, r).c_str());
    }
    wrefresh(w);
    pty.drain();
    long frame = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        if (scene == FULL) {
            for (int r = 0; r < 24; r++) {
                wmove(w, r, 0);
                waddstr(w, text_for(scene, frame, r).c_str());
            }
        } else if (scene == LINE) {
            wmove(w, int(frame % 24), 0);
            waddstr(w, text_for(scene, frame, int(frame % 24)).c_str());
        } else {
            // Deleting row 0 moves the rows below it up by one, the counterpart of wscrl(w, 1) in
            // BM_ncurses.
            wmove(w, 0, 0);
            wdeleteln(w);
            wmove(w, 23, 0);
            waddstr(w, text_for(scene, frame, 23).c_str());
        }
        wrefresh(w);
        bytes += pty.drain();
        frame++;
    }
    close_display(d, 0);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}

// For vt100 this registers BM_cu/vt100_full and BM_ncurses/vt100_full next to each other, then the
// line and scroll pairs. The last line has no semicolon because the use supplies it.
#define CU_BENCH(term)                                                          \
    BENCHMARK_CAPTURE(BM_cu, term##_full, #term, FULL);                         \
    BENCHMARK_CAPTURE(BM_ncurses, term##_full, #term, FULL);                    \
    BENCHMARK_CAPTURE(BM_cu, term##_line, #term, LINE);                         \
    BENCHMARK_CAPTURE(BM_ncurses, term##_line, #term, LINE);                    \
    BENCHMARK_CAPTURE(BM_cu, term##_scroll, #term, SCROLL);                     \
    BENCHMARK_CAPTURE(BM_ncurses, term##_scroll, #term, SCROLL)

CU_BENCH(vt100);
CU_BENCH(screen);
CU_BENCH(xterm);

}  // namespace

BENCHMARK_MAIN();
