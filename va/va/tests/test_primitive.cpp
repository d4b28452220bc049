// The character-window primitive stream as a table of streams and what the
// window holds afterwards, on a display of a pseudo-terminal.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/vse_root.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_tty.h"
#include "va/va/va.h"

namespace {

// Feeds byte streams to the window primitive interpreter and checks what they leave on the window,
// then checks that request traces hide passwords and hidden field texts. Window contents are read
// back cell by cell, low byte only, with trailing blanks removed, so that untouched cells compare
// as an empty string. The trace tests install a message handler that appends to one shared string,
// which therefore has to be emptied before a further test relies on it.
std::string row_text(CuWindow *w, int row)
{
    std::string s;
    for (int c = 0; c <= w->last_col; c++) s += char(wgetcharyx(w, row, c) & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The length is kept apart from the stream so that a case can pass fewer bytes than it holds.
struct Case {
    const char *name;
    std::string stream;
    int size;              // -1: the whole stream
    const char *rows[3];   // expected text of rows 0-2
    int cursor_row, cursor_col;
};

// A string of its own because a hex escape in C++ takes as many hex digits as follow: "\x1b"
// written directly before "3b" would be read as one long escape.
const std::string E = "\x1b";

TEST(Primitive, StreamsDrawWhatTheirCommandsSay)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. grantpt
    // and unlockpt must succeed before the other side can be opened by its name.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string pty = ptsname(master);
    vse_test::VseRoot root;
    // A minimal description with plain marker strings, stored in the folder named after its first
    // letter. TERMINF has to point to it before cu_setup looks for "wt".
    root.write("lib/terminf/w/wt", "cup=<%p1%d;%p2%d>, el=~, clear=C, bell=G, lines=24, cols=80,");
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    set_curses_mode(0);
    ASSERT_NE(cu_setup("wt"), 0);
    CuDisplay *d = open_display(pty.c_str(), D_NOSTATUS);
    ASSERT_NE(d, nullptr);
    // Position bytes count from one: 0x0a after ESC 0x09 is column 9 and 0x02 after ESC 0x0b is
    // row 1, so the X there leaves the cursor at 1,10. The skip count has 32 added: 0x20 skips
    // nothing and 0x22 skips the two bytes "xy". Streams with a NUL inside are built with an
    // explicit length, or the string would end there.
    const Case cases[] = {
        {"text", "abc", -1, {"abc", "", ""}, 0, 3},
        {"NUL first", std::string("\0abc", 4), 4, {"", "", ""}, 0, 0},
        {"size 0", "abc", 0, {"", "", ""}, 0, 0},
        {"size cuts", "abcdef", 2, {"ab", "", ""}, 0, 2},
        {"cursor", "ab" + E + "\x09\x0a" + E + "\x0b\x02X", -1, {"ab", "         X", ""}, 1, 10},
        {"cursor without its pair", E + "\x09" + "Azz", -1, {"Azz", "", ""}, 0, 3},
        {"tab 0", "abcdef" + E + "\x14\x21\x22Z", -1, {"Zbcdef", "", ""}, 0, 1},
        {"insert on and off", "abc" + E + "\x09\x01" + E + "\x0b\x01" + E + "\x1bXY" + E + "\x1cQ", -1,
         {"XYQbc", "", ""}, 0, 3},
        {"skip 32", "a" + E + "\x16\x21\x21\x20" + "b", -1, {"ab", "", ""}, 0, 2},
        {"skip 34", "a" + E + "\x16\x21\x21\x22" + "xyb", -1, {"ab", "", ""}, 0, 2},
        {"delete no line", "a" + E + "\x17" + std::string(1, '\0') + "b", 5, {"ab", "", ""}, 0, 2},
        {"extended cut short", "a\x9b\x01\x02", -1, {"a", "", ""}, 0, 1},
        {"combination byte", "a\x8b" "b\x9c", -1, {"ab\x9c", "", ""}, 0, 3},
        {"clear to end of line", "abcdef" + E + "\x09\x03" + E + "\x0b\x01" + E + "\x1e", -1, {"ab", "", ""}, 0, 2},
        {"colour codes take no argument", "a" + E + "3b" + E + "9c", -1, {"abc", "", ""}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, so that neither text nor cursor position carries over to the next
        // one.
        CuWindow *w = __newwin(d, 3, 20, 0, 0, 7, 0);
        ASSERT_NE(w, nullptr);
        // The size of the string counts embedded NUL bytes, which strlen would stop at.
        int size = c.size < 0 ? int(c.stream.size()) : c.size;
        VaCWinPrimitive(w, reinterpret_cast<const unsigned char *>(c.stream.data()), size);
        for (int r = 0; r < 3; r++) EXPECT_EQ(row_text(w, r), c.rows[r]) << "row " << r;
        int row, col;
        getlc(w, &row, &col);
        EXPECT_EQ(row, c.cursor_row);
        EXPECT_EQ(col, c.cursor_col);
        delwin(w);
    }
    // The display goes first, while the master is still open: once the master is closed, writes to
    // the other side fail.
    close_display(d, 0);
    close(master);
}

}  // namespace

namespace {

std::string traced;
// The handler has no argument for a context, hence the global. It appends, so a trace that arrives
// in several pieces is checked as one text.
void keep_trace(const char *text) { traced += text; }

// The request trace (-mdebug) shows InitServer's password item as
// asterisks and the other items as they are.
TEST(RequestTrace, PasswordItemOfTheDataBlockIsMasked)
{
    // Items have the form name,length,text with a NUL between them. The NULs are added as
    // characters because one inside a literal would end it; the counts 6 and 7 include the NUL
    // behind "vt100" and "secret".
    std::string block = std::string("term,6,vt100") + '\0' + "passwd,7,secret" + '\0' + "tty,1,x";
    // The slot holds only an address and a length, so block must live until the trace is printed.
    DsTdata slot{DsNdata, 0, int32_t(block.size()), reinterpret_cast<intptr_t>(block.data())};
    DsSetMessageHandler(keep_trace);
    DsPrintSelectorArgument(&slot);
    // The handler is removed before the checks, so that later traces are not collected here.
    DsSetMessageHandler(nullptr);
    EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
    EXPECT_NE(traced.find("******"), std::string::npos) << traced;
    EXPECT_NE(traced.find("vt100"), std::string::npos) << traced;
}

}  // namespace

namespace {

// A hidden field (option P, outside quoted values) is traced with its
// texts and typed-ahead keys as asterisks.
TEST(RequestTrace, HiddenFieldTextsAreMasked)
{
    const char *secret = "secret";
    struct Case {
        const char *options;
        int hidden;
    };
    // P counts only as an option letter: in T'P' it is part of the quoted value, and in T'\'P' the
    // escaped quote does not end that value, so P is still inside.
    for (const Case &c : {Case{"PR", 1}, Case{"uP", 1}, Case{"T'P'", 0}, Case{"T'\\'P'", 0}, Case{"U", 0}}) {
        SCOPED_TRACE(c.options);
        DsTdata slots[2] = {{DsNoinp, 0, 6, reinterpret_cast<intptr_t>(secret)},
                            {DsNoptions, 0, int32_t(std::strlen(c.options)), reinterpret_cast<intptr_t>(c.options)}};
        EXPECT_EQ(DsHiddenField(slots, 2), c.hidden);
    }
    // Asterisks left by the previous trace test would satisfy the check below even if nothing were
    // masked now.
    traced.clear();
    DsTdata oinp{DsNoinp, 0, 6, reinterpret_cast<intptr_t>(secret)};
    DsSetMessageHandler(keep_trace);
    // The masking is a switch that stays on until it is turned off, so it encloses just this one
    // print.
    DsTraceHidden(1);
    DsPrintSelectorArgument(&oinp);
    DsTraceHidden(0);
    DsSetMessageHandler(nullptr);
    EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
    EXPECT_NE(traced.find("******"), std::string::npos) << traced;
}

}  // namespace
