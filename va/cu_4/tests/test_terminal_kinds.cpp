// Terminal kinds no emulator here speaks: attributes that take a position,
// field terminals, colour attribute strings; and the screen images kept
// apart from a terminal. Expected bytes come from small descriptions.
#include "va/cu_4/cu_win.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/vse_root.h"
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

const char *const common = "cup=<%p1%d;%p2%d>, el=~, clear=C, cf_n=N, cf_r=R, cf_u=U, lines=24,"
                           "cols=80,";

class CuKindTest : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    Pty pty;
    CuDisplay *d = nullptr;
    CuWindow *w = nullptr;
    void open(const std::string &description)
    {
        setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
        unsetenv("LINES");
        set_curses_mode(0);
        root.write("lib/terminf/k/kt", common + description);
        ASSERT_NE(cu_setup("kt"), 0);
        init_fpoint();
        d = open_display(pty.path.c_str(), D_NOSTATUS);
        ASSERT_NE(d, nullptr);
        put_display_on_foreground(d);
        w = __newwin(d, 2, 10, 0, 0, 7, 0);
        wrefresh(w);
        pty.drain();
    }
    // Writes text; 'r' and 'u' switch that attribute on, 'n' off, '#' is a
    // horizontal line piece.
    void put(int row, int col, const char *text)
    {
        wmove(w, row, col);
        for (const char *p = text; *p; p++) {
            if (*p == 'r' || *p == 'u' || *p == 'n')
                cf_on(w, *p == 'r' ? CU_ATTR_R : *p == 'u' ? CU_ATTR_U : 0);
            else
                waddch(w, *p == '#' ? 0x88 : uint32_t(uint8_t(*p)));
        }
        cf_on(w, 0);
    }
    std::string refresh()
    {
        wrefresh(w);
        return pty.drain();
    }
    void TearDown() override
    {
        if (d)
            close_display(d, 0);
    }
};

struct Step {
    int row, col;
    const char *text;
    std::string want;
};

// Each attribute change occupies a cell: the one before a change to an
// attribute, the cell itself for the change back; the cells' own attribute
// bits are never sent and no attribute is left on at the end.
TEST_F(CuKindTest, AttributesThatTakeAPosition)
{
    open("cf_pos=1,");
    const Step steps[] = {
        {0, 0, "abrcdnef", "aRcdNf"},   // 'b' and 'e' give way to the markers
        {0, 2, "rCD", "<0;2>CD"},       // same attributes: only the characters
        {1, 0, "xryz", "<1;0>RyzN<1;3>"},   // the marker took the cursor on
        {1, 1, "y", "<1;0>xR"},         // the marker moves one cell on
    };
    for (const Step &s : steps) {
        put(s.row, s.col, s.text);
        EXPECT_EQ(refresh(), s.want) << s.text;
    }
}

// A field terminal's attribute and line drawing run from a mark to the next
// one; a changed attribute alone is not followed by the character, and the
// trailing blanks are always erased.
TEST_F(CuKindTest, FieldTerminalMarksFields)
{
    open("xhp, hp_enhanced_off=0, gr_on=G, gr_off=g, hb=q,");
    const Step steps[] = {
        {0, 0, "abrcnd", "abRcNd~"},
        {0, 2, "c", "<0;2>N<0;4>~<0;3>"},
        {1, 0, "##x", "<1;0>Gqqgx~"},
    };
    for (const Step &s : steps) {
        put(s.row, s.col, s.text);
        EXPECT_EQ(refresh(), s.want) << s.text;
    }
    testing::internal::CaptureStderr();
    dump_fields(d->tty);
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.substr(0, 38), "*** FIELDS : 24x132\nSTART_ENHANCEMENT ");
    EXPECT_NE(dump.find("\n@@BB@@@@"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nTPH@@@@"), std::string::npos) << dump;
}

// An attribute ending just before blanks is closed at the erase position,
// so that the erased part does not show it.
TEST_F(CuKindTest, FieldTerminalClosesAttributeBeforeErase)
{
    open("xhp, hp_enhanced_off=0,");
    put(0, 0, "ab");
    refresh();
    put(0, 0, "rab");
    EXPECT_EQ(refresh(), "<0;0>R<0;2>~N");
}

// Without an erase, a blank whose field end was marked but not written is
// written once at its place.
TEST_F(CuKindTest, FieldTerminalWritesTheBlankThatEndsAField)
{
    open("xhp, hp_enhanced_off=0,");
    w = __newwin(d, 1, 10, 0, 70, 7, 0);   // its last cell is the line's
    put(0, 0, "r  nxxxxxxxx");
    refresh();
    put(0, 0, "  ");
    EXPECT_EQ(refresh(), "N <0;72>");   // the cursor was left at the window's start
}

// A window covering one half of a pair below leaves the other half blank
// (attribute kept) in the composed image.
TEST_F(CuKindTest, CoveredHalvesOfPairsBecomeBlanks)
{
    open("");
    const uint32_t first = 0x7400 | CU_DB_FIRST | 0xA4, second = 0x7400 | CU_DB_SECOND | 0xA2;
    const struct {
        int col;          // of the covering window, three columns wide
        int blanked;      // the half left over
    } cases[] = {{5, 4}, {2, 5}};
    for (const auto &c : cases) {
        cu_line(w, 0)[4] = first;
        cu_line(w, 0)[5] = second;
        CuWindow *top = __newwin(d, 1, 3, 0, c.col, 7, 0);
        base_redraw(d);
        EXPECT_EQ(d->tty->composed[size_t(c.blanked)], 0x0400 | CU_BLANK) << c.col;
        delwin(top);
    }
    base_redraw(d);
    EXPECT_EQ(d->tty->composed[4], first);   // uncovered: the pair stays
}

TEST_F(CuKindTest, ScreenImagesRotateLinesAndKeepTheOverlap)
{
    open("");
    CuBase b;
    ASSERT_EQ(alloc_base(&b, 3, 132, CU_BLANK), 0);
    EXPECT_EQ(alloc_base(&b, 0, 132, CU_BLANK), -1);
    for (int r = 0; r < 3; r++)
        b.lines[size_t(r)][0] = 0x7000 | uint32_t('a' + r);
    uint32_t *first = b.lines[0];
    base_scroll_up(&b, 0, 2);
    EXPECT_EQ(b.lines[0][0] & 0xFF, 'b');
    EXPECT_EQ(b.lines[2], first);          // the pointer moved, not the cells
    EXPECT_EQ(b.lines[2][0], CU_BLANK);
    base_scroll_down(&b, 0, 2);
    EXPECT_EQ(b.lines[0][0], CU_BLANK);
    EXPECT_EQ(b.lines[1][0] & 0xFF, 'b');
    base_scroll_up(&b, 2, 5);              // outside the image: nothing
    base_scroll_down(&b, 2, 1);
    blank_base(&b, 3, 0);
    EXPECT_EQ(b.lines[2][0] & 0xFF, 'c');
    b.lines[2][1] = 0x7000 | 'z';
    base_scroll_area_up(&b, 2, 1, 1, 1);   // one column of rows 1..2
    EXPECT_EQ(b.lines[1][1] & 0xFF, 'z');
    EXPECT_EQ(b.lines[2][1], CU_BLANK);
    EXPECT_EQ(b.lines[2][0] & 0xFF, 'c');
    ASSERT_EQ(base_resize(&b, 4, 10), 0);
    EXPECT_EQ(b.last_col, 9);
    EXPECT_EQ(b.lines[1][0] & 0xFF, 'b');
    EXPECT_EQ(b.lines[3][0], CU_BLANK);
    testing::internal::CaptureStderr();
    base_dump(&b, "T");
    print_line_ptrs(&b, "T");
    std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.substr(0, 47), "T - Text dump\n          \nbz        \nc         \n");
    EXPECT_NE(dump.find("T - Cf dump\n0000000000\n"), std::string::npos);
    EXPECT_EQ(dump.find("color dump"), std::string::npos);   // monochrome
    EXPECT_NE(dump.find("T - END OF BASE DUMP ----------------------\n"), std::string::npos);
    EXPECT_NE(dump.find("*** base line pointers : T\n_lines[00] = 0x"), std::string::npos);
    free_base(&b);
    EXPECT_TRUE(b.lines.empty());
}

}  // namespace
