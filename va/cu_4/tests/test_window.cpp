// Windows, displays and the line update on a pseudo-terminal whose output
// the test reads: what reaches the terminal, and what must not.
#include "va/cu_4/cu_win.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/vse_root.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"

namespace {

struct Pty {
    int master = -1;
    std::string path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
    }
    ~Pty() { close(master); }
    std::string drain()
    {
        std::string got;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

// A monochrome test terminal whose strings are short and easy to read.
const char *const mono = "cup=<%p1%d;%p2%d>, cuf1=>>>, el=~, clear=C, cf_n=N, cf_r=R, bell=G,"
                         "flash=F, lines=24, cols=80,";

class CuWindowTest : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    Pty pty;
    CuDisplay *d = nullptr;
    void open(const char *description)
    {
        setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
        unsetenv("LINES");
        set_curses_mode(0);
        root.write("lib/terminf/w/wt", description);
        ASSERT_NE(cu_setup("wt"), 0);
        d = open_display(pty.path.c_str(), D_NOSTATUS);
        ASSERT_NE(d, nullptr);
        put_display_on_foreground(d);
    }
    void TearDown() override
    {
        if (d)
            close_display(d, 0);
    }
};

TEST_F(CuWindowTest, SubWindowsAreCutAndSurviveTheirOwner)
{
    open(mono);
    CuWindow *p = __newwin(d, 10, 20, 2, 3, 7, 0);
    CuWindow *s = subwin(p, 5, 30, 8, -3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->last_row, 1);
    EXPECT_EQ(s->last_col, 19);
    EXPECT_EQ(s->first_row, 10);
    EXPECT_EQ(s->first_col, 3);
    EXPECT_EQ(subwin(p, 2, 2, 10, 0), nullptr);
    CuWindow *t = subwin(p, 2, 5, 0, 0);
    waddstr(t, "xy");
    EXPECT_EQ(wgetcharyx(p, 0, 1), 'y');   // shared cells
    delwin(p);
    EXPECT_TRUE(mode_is_set(s, W_OWNER));
    EXPECT_FALSE(mode_is_set(s, W_SUB));
    EXPECT_EQ(t->parent, s);
    waddstr(t, "z");
    EXPECT_EQ(wgetcharyx(t, 0, 2), 'z');
    EXPECT_EQ(wgetvalyx(t, 5, 0), CU_BLANK);   // outside: a blank, nothing read
    EXPECT_EQ(wgetvalyx(t, -1, 0), CU_BLANK);
}

TEST_F(CuWindowTest, HiddenWindowsMarginsAndRefusedSizes)
{
    open(mono);
    CuWindow *h = __newwin(d, 3, 3, 0, -1, 7, 0);
    EXPECT_TRUE(mode_is_set(h, W_HIDDEN));
    EXPECT_EQ(__newwin(d, 40000, 3, 0, 0, 7, 0), nullptr);   // beyond 16-bit coordinates
    CuWindow *small = __newwin(d, 2, 10, 0, 0, 7, 0);
    EXPECT_EQ(wmake_marge(small), -1);
    CuWindow *m = __newwin(d, 5, 10, 1, 1, 7, 0);
    EXPECT_EQ(wmake_marge(m), 0);
    EXPECT_EQ(wmake_marge(m), -1);
    EXPECT_EQ(m->last_row, 2);
    EXPECT_EQ(m->first_col, 2);
    waddch(m, 'q');
    wdel_marge(m);
    EXPECT_EQ(wgetcharyx(m, 1, 1), 'q');
    EXPECT_EQ(m->last_row, 4);
}

TEST_F(CuWindowTest, DisplayRingAndBackgroundDisplaysAreSilent)
{
    open(mono);
    CuDisplay *second = open_display(pty.path.c_str(), D_NOSTATUS);
    CuDisplay *third = open_display(pty.path.c_str(), D_NOSTATUS);
    CuWindow *w = __newwin(second, 2, 10, 0, 0, 7, 0);
    pty.drain();
    waddstr(w, "hidden");
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "");   // not in the foreground
    EXPECT_EQ(next_display_on_foreground(d->tty), 1);
    EXPECT_EQ(get_current_display(d->tty), third);
    EXPECT_EQ(prev_display_on_foreground(d->tty), 1);
    EXPECT_EQ(get_current_display(d->tty), d);
    set_display_mode(second, D_RAISE);
    wrefresh(w);
    EXPECT_EQ(get_current_display(d->tty), second);
    EXPECT_NE(pty.drain().find("hidden"), std::string::npos);
    close_display(third, 0);
    close_display(second, 0);
}

TEST_F(CuWindowTest, LineUpdateSendsOnlyTheDifference)
{
    open(mono);
    CuWindow *w = __newwin(d, 3, 80, 0, 0, 7, 0);
    wrefresh(w);
    pty.drain();
    waddstr(w, "ab");
    cf_on(w, CU_ATTR_R);
    waddch(w, 'c');
    cf_on(w, 0);
    waddch(w, 'd');
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "abRcNd");
    wmove(w, 0, 0);
    waddstr(w, "ab");   // the same again: nothing changes
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "<0;2>");   // only the cursor moves, to the window's
    wmove(w, 1, 0);
    waddstr(w, "x-y");
    wrefresh(w);
    pty.drain();
    wmove(w, 1, 1);
    wclrtoeol(w);
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "\r>>>~");   // return and one step beat cup; then erased
    waddch(w, 7);
    waddch(w, 7);
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "F");   // one signal per refresh, flash before bell
}

TEST_F(CuWindowTest, CursorMotionPicksTheCheapest)
{
    open(mono);   // cup costs 5 for one-digit targets, cuf1 3
    CuTty *t = d->tty;
    pty.drain();
    struct Case { int from, to; std::string want; };
    const Case cases[] = {
        {0, 1, ">>>"},   // 3 < 5
        {0, 2, "<0;2>"}, // 6 > 5: cup
        {5, 0, "\r"},    // a carriage return
    };
    for (const Case &c : cases) {
        t->cursor_row = 0;
        t->cursor_col = c.from;
        c_goto(t, 0, c.to, 0);
        pr_buffer_flush(t);
        EXPECT_EQ(pty.drain(), c.want) << c.from << "->" << c.to;
    }
    t->cursor_row = 0;
    t->cursor_col = 2;
    c_goto(t, 0, 5, 1);   // over blanks: the blanks themselves
    pr_buffer_flush(t);
    EXPECT_EQ(pty.drain(), "   ");
}

TEST_F(CuWindowTest, ColourTerminalsWriteBlanksInsteadOfErasing)
{
    open("cup=<%p1%d;%p2%d>, el=~, clear=C, color_sep, fg_white=W, bg_black=K, fg_red=r,"
         "cf_n=N,");
    CuWindow *w = __newwin(d, 1, 10, 0, 0, 7, 0);
    waddstr(w, "abc");
    wrefresh(w);
    pty.drain();
    wmove(w, 0, 0);
    wclrtoeol(w);
    set_color(w, 1);
    waddch(w, 'x');
    wrefresh(w);
    // Colours before the motion, no el, colours back to white on black.
    EXPECT_EQ(pty.drain(), "r<0;0>xW  <0;1>");
}

TEST_F(CuWindowTest, StatusFieldsAndExport)
{
    open(mono);
    CuDisplay *s = open_display(pty.path.c_str(), 0);
    put_display_on_foreground(s);
    set_status_bar(s, 1);
    CuWindow *w = __newwin(s, 5, 20, 3, 0, 7, 0);
    wrefresh(w);
    pty.drain();
    EXPECT_EQ(set_status_field(s->status, -1, "x"), -1);
    EXPECT_EQ(set_status_field(s->status, 5, "x"), -1);
    set_status_field(s->status, 0, "abcdefghijklmnopqrst");
    std::string first = pty.drain();
    EXPECT_NE(first.find("abcdefghijklmn"), std::string::npos);
    EXPECT_EQ(first.find("abcdefghijklmno"), std::string::npos);   // cut to 14
    set_status_field(s->status, 0, "abcdefghijklmnopqrst");
    EXPECT_EQ(pty.drain(), "");   // the same text: nothing
    char small[8];
    int lines, cols;
    EXPECT_EQ(dump_window(s, w, small, sizeof small, &lines, &cols), -1);
    EXPECT_EQ(std::strlen(small), 7u);
    char big[4096];
    waddstr(w, "hi");
    EXPECT_GT(dump_window(s, w, big, sizeof big, &lines, &cols), 0);
    EXPECT_EQ(std::string(big, 4), "hi  ");
    EXPECT_EQ(lines, 5);
    close_display(s, 0);
}

TEST_F(CuWindowTest, LockScreenAndBack)
{
    open(mono);
    CuWindow *w = __newwin(d, 2, 20, 0, 0, 7, 0);
    waddstr(w, "work");
    wrefresh(w);
    pty.drain();
    lock_ttys(1);
    EXPECT_TRUE(ttys_locked());
    EXPECT_NE(pty.drain().find("This display has been locked"), std::string::npos);
    EXPECT_EQ(put_display_on_foreground(d), 0);   // locked terminals keep the lock
    unlock_ttys();
    EXPECT_FALSE(ttys_locked());
    EXPECT_EQ(get_current_display(d->tty), d);
    EXPECT_NE(pty.drain().find("work"), std::string::npos);
}

TEST_F(CuWindowTest, PrinterPort)
{
    open("aux_on=[, aux_off=], aux_dual, clear=C, reset=R, init=I,");
    pty.drain();
    EXPECT_EQ(open_aux(d, 7), 0);        // shares the screen: the terminal is disabled
    EXPECT_EQ(open_aux(d, 8), -2);       // held
    EXPECT_EQ(print_aux(d, 8, "x", 1, 0), -1);
    EXPECT_EQ(print_aux(d, 7, "ab\0cd", 5, 0), 0);
    EXPECT_EQ(print_aux(d, 7, "\xe9", 1, 0), 0);        // ISO 8859-1: the same byte
    EXPECT_EQ(print_aux(d, 7, "\x9b" "z", 2, 1), 0);     // raw: not converted
    EXPECT_EQ(print_aux(d, 7, "\x9b" "z", 2, 0), -1);    // a cut-off character: nothing sent
    EXPECT_TRUE(test_tty_mode(d->tty, TTY_DISABLED));
    EXPECT_EQ(close_aux(d, 8), -1);
    EXPECT_EQ(close_aux(d, 7), 0);
    EXPECT_FALSE(test_tty_mode(d->tty, TTY_DISABLED));
    std::string got = pty.drain();
    EXPECT_EQ(got.substr(0, 3), "RC[");   // reset codes, then the port
    EXPECT_NE(got.find("[ab][\xe9][\x9bz]I"), std::string::npos);
}

TEST_F(CuWindowTest, AttributeAndColourTogether)
{
    open("color_cf, cf_co_n=<n%p1%d%p2%d>, cf_co_r=<r%p1%d%p2%d>, red=9, clear=C,"
         "cup=@%p1%d;%p2%d@,");
    CuWindow *w = __newwin(d, 1, 10, 0, 0, 7, 0);
    wrefresh(w);
    pty.drain();
    set_color(w, 1);
    cf_on(w, CU_ATTR_R);
    waddch(w, 'x');
    wrefresh(w);
    // The terminal's numbers for red (9) and black (0) go with each
    // attribute string; after the line white on black, then no attribute.
    EXPECT_EQ(pty.drain(), "<n90><r90>x<r70><n70>");
}

TEST(CuWindowSetup, DamagedNationalTablesKeepTheRest)
{
    vse_test::VseRoot root;
    setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    std::string bad = "\\97\n\\98\tb\t\\99\n\x01\x02\xff garbage\n\\\n\\99\tc";
    bad += std::string(9000, 'z');
    root.write("lib/nlsinf/bad", bad);
    root.write("lib/terminf/d/dm", "nls_out=bad, nls_in=bad,");
    ASSERT_NE(cu_setup("dm"), 0);
    init_nls();
    SUCCEED();
}

TEST_F(CuWindowTest, ResizeRebaseAndRuntimeFrame)
{
    open(mono);
    CuWindow *o = __newwin(d, 6, 10, 0, 0, 7, 0);
    CuWindow *s = subwin(o, 3, 5, 2, 2);
    wmove(o, 2, 2);
    waddstr(o, "kept");
    EXPECT_EQ(c_size_window(o, 4, 6), 0);
    EXPECT_EQ(wgetcharyx(o, 2, 3), 'e');   // the overlap stays
    EXPECT_EQ(s->last_row, 1);             // the sub-window is cut to the new cells
    EXPECT_EQ(s->last_col, 3);
    EXPECT_EQ(wgetcharyx(s, 0, 1), 'e');
    wmove(o, 1, 1);
    waddch(o, 'Z');
    EXPECT_EQ(c_base_window(s, 1, 0), 1);   // now from the owner's row 1, column 0
    EXPECT_EQ(wgetcharyx(s, 0, 1), 'Z');
    EXPECT_EQ(wgetcharyx(s, 1, 3), 'e');
    EXPECT_EQ(c_base_window(s, 3, 3), 0);   // would leave the cells
    EXPECT_EQ(c_base_window(o, 0, 0), 0);   // not a sub-window

    CuWindow *f = __newwin(d, 4, 6, 5, 0, 7, 0);
    wmove(f, 1, 3);
    waddch(f, 0x89);   // a vertical bar touching the top edge from inside
    runtime_box(f, 0x100, 1);
    EXPECT_EQ(wgetvalyx(f, 0, 0), 0x180u);
    EXPECT_EQ(wgetvalyx(f, 0, 3) & 0xFF, 0x84u);   // the top bar became a tee
    EXPECT_EQ(wgetvalyx(f, 3, 5) & 0xFF, 0x83u);
    runtime_box(f, 0x4400, 0);   // keep the characters, new attribute and colour
    EXPECT_EQ(wgetvalyx(f, 0, 3), 0x4484u);
}

TEST_F(CuWindowTest, DisplayMovesToAnotherTerminal)
{
    open(mono);
    Pty other;
    CuDisplay *m = open_display(pty.path.c_str(), D_NOSTATUS);
    CuWindow *w = __newwin(m, 1, 10, 0, 0, 7, 0);
    waddstr(w, "moved");
    EXPECT_EQ(remove_display_from_tty(m), 0);
    EXPECT_EQ(get_current_display(d->tty), d);
    CuTty *t2 = open_tty(other.path.c_str());
    ASSERT_NE(t2, nullptr);
    other.drain();
    EXPECT_EQ(attach_display_to_tty(m, t2), 0);
    EXPECT_EQ(get_current_display(t2), m);
    check_rebuild();
    EXPECT_NE(other.drain().find("moved"), std::string::npos);
    close_display(m, 0);
    close_tty(t2);
}

TEST_F(CuWindowTest, DoubleBytePairsTravelTogether)
{
    open(mono);
    CuWindow *w = __newwin(d, 2, 10, 0, 0, 7, 0);
    wrefresh(w);
    pty.drain();
    uint32_t *l = cu_line(w, 0);
    l[2] = 0x7000 | CU_DB_FIRST | 0xA4;
    l[3] = 0x7000 | CU_DB_SECOND | 0xA2;
    touchline(w, 0);
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "  \xa4\xa2\r");   // blanks are the cheapest way there
    l[3] = 0x7000 | CU_DB_SECOND | 0xA3;   // only the second byte changes
    touchline(w, 0);
    wrefresh(w);
    EXPECT_EQ(pty.drain(), "  \xa4\xa3\r");   // both halves again
    // Back space on a second half lands on its first half.
    wmove(w, 0, 3);
    waddch(w, 8);
    EXPECT_EQ(w->cur_col, 2);
}

}  // namespace

namespace {

// Copies take the source's frame along: its margin is undone during the
// copy and back afterwards.
TEST_F(CuWindowTest, CopiesTakeTheMarginAlong)
{
    open(mono);
    CuWindow *src = __newwin(d, 4, 6, 2, 3, 7, 0);
    wmove(src, 0, 0);
    waddch(src, 'X');
    ASSERT_EQ(wmake_marge(src), 0);
    wmove(src, 0, 0);
    waddch(src, 'a');
    for (int copy = 0; copy < 2; copy++) {
        CuWindow *dst = __newwin(d, 6, 10, 2, 3, 7, 0);
        cu_range(dst, 0).last = -1;
        if (copy)
            wcopy(dst, src);
        else
            woverlay(dst, src);
        EXPECT_EQ(wgetcharyx(dst, 0, 0), 'X') << copy;
        EXPECT_EQ(wgetcharyx(dst, 1, 1), 'a') << copy;
        EXPECT_TRUE(mode_is_set(src, W_MARGIN));
        EXPECT_EQ(src->last_row, 1);
        EXPECT_EQ(cu_range(dst, 0).last, -1);   // no change is marked
        delwin(dst);
    }
}

}  // namespace
