// Keys read from pseudo-terminals the test opens: sequences, Escape alone
// after the time-out, put-back, the library's own keys, a display that
// swallows keys, mouse reports and the exit after repeated read errors.
#include "va/cu_4/cu_read.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    ~Pty()
    {
        if (master >= 0)
            close(master);
    }
    void send(const std::string &bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

class CuKeys : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    Pty pty;
    CuDisplay *d = nullptr;
    CuTty *t = nullptr;
    void SetUp() override
    {
        setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
        set_curses_mode(0);
        root.write("lib/terminf/k/kt",
                   "ku=\\E[A, kd=\\E[B, k1=\\EOP, k5=\\E[15~, kbs=^H, kdc=^?,"
                   "kcs=\\Es, knextdisp=\\En, kprevdisp=\\Ep, kre=\\Er, kmouse=\\E[M,"
                   "kesc=\\E, tmo=1, clear=C, cup=\\E[%i%p1%d;%p2%dH, mb_corr, kl=\\E[D,");
        ASSERT_NE(cu_setup("kt"), 0);
        init_nls();
        d = open_display(pty.path.c_str(), 0);
        ASSERT_NE(d, nullptr);
        t = d->tty;
        put_display_on_foreground(d);
    }
    void TearDown() override
    {
        if (d)
            close_display(d, 0);
    }
    // Every code delivered for the bytes, reading with time-outs.
    std::vector<int> keys(const std::string &bytes)
    {
        pty.send(bytes);
        std::vector<int> got;
        for (int i = 0; i < 20; i++) {
            int status;
            // One key at a time, device reads limited to tmo.
            int k = getkey(t, 0x16, &status);
            if (k == 0)
                break;
            got.push_back(k);
        }
        return got;
    }
};

TEST_F(CuKeys, SequencesAndPlainBytes)
{
    struct Case { std::string bytes; std::vector<int> want; };
    const Case cases[] = {
        {"\x1b[A", {0x201}},
        {"\x1b[B\x1bOP", {0x200, 0x400}},
        {"\x1b[15~x", {0x404, 'x'}},
        {"\x1b[X", {27, '[', 'X'}},
        {"\x08\x7f", {0x08, 0x7F}},
        {"\x1b", {27}},   // Escape alone, after the time-out
        {"\x1b[1", {27, '[', '1'}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keys(c.bytes), c.want) << c.bytes.substr(1);
}

TEST_F(CuKeys, HeldSequenceAndRawBytes)
{
    pty.send("\x1b");
    usleep(20000);
    EXPECT_EQ(read_key(t, 0x04), -2);
    EXPECT_EQ(tty_time_out(), 1);
    EXPECT_EQ(read_key(t, 0x01), 27);
    EXPECT_EQ(tty_time_out(), 0);
    // A full raw buffer with a sequence cut at its end stays inside it.
    std::string lots(255, 'a');
    lots += "\x1b";
    pty.send(lots);
    usleep(20000);
    int n = 0, k;
    while ((k = read_key(t, n == 0 ? 0x04 : 0)) > 0)
        n++;
    EXPECT_EQ(n, 255);
    EXPECT_EQ(k, -2);
    EXPECT_EQ(read_key(t, 0x01), 27);
}

TEST_F(CuKeys, LibraryKeys)
{
    CuDisplay *second = open_display(pty.path.c_str(), 0);
    CuDisplay *third = open_display(pty.path.c_str(), 0);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(keys("\x1bn"), std::vector<int>{});
    EXPECT_EQ(get_current_display(t), third);
    EXPECT_EQ(keys("\x1bp"), std::vector<int>{});
    EXPECT_EQ(get_current_display(t), d);
    __newwin(d, 2, 40, 0, 60, 7, 0);
    EXPECT_EQ(keys("\x1bs"), std::vector<int>{});
    EXPECT_EQ(t->left, 52);
    EXPECT_EQ(keys("\x1bs"), std::vector<int>{});
    EXPECT_EQ(t->left, 0);
    close_display(third, 0);
    close_display(second, 0);
}

TEST_F(CuKeys, SwallowingDisplayAndMouse)
{
    set_display_mode(d, D_SWALLOW);
    EXPECT_EQ(keys("ab\x1b[A"), std::vector<int>{});
    reset_display_mode(d, D_SWALLOW);
    EXPECT_EQ(keys("c"), std::vector<int>{'c'});
    CuWindow *w = __newwin(d, 5, 10, 2, 3, 7, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(keys(std::string("\x1b[M") + char(32) + char(32 + 5) + char(33 + 3)), std::vector<int>{0x35A});
    int b, col, row, sc, sr;
    get_mouse_pos(&b, &col, &row, &sc, &sr);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(sc, 4);
    EXPECT_EQ(sr, 3);
    // Column byte 32 is column -1: ignored; so is a click outside the window.
    EXPECT_EQ(keys(std::string("\x1b[M") + char(32) + char(32) + char(34)), std::vector<int>{});
    EXPECT_EQ(keys(std::string("\x1b[M") + char(32) + char(33 + 50) + char(34)), std::vector<int>{});
}

TEST_F(CuKeys, CursorKeysNextToDoubleByteCharacters)
{
    t->image[0] = 0x7000 | CU_DB_FIRST | 0xA4;
    t->image[1] = 0x7000 | CU_DB_SECOND | 0xA2;
    t->cursor_row = 0;
    t->cursor_col = 2;
    // The first left key only moves the terminal's cursor half a character.
    EXPECT_EQ(keys("\x1b[D\x1b[D"), std::vector<int>{0x202});
    t->cursor_col = 5;
    EXPECT_EQ(keys("\x1b[D"), std::vector<int>{0x202});
}

TEST(CuKeysExit, TenReadErrorsRestoreTheTerminalAndExit)
{
    vse_test::VseRoot root;
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    root.write("lib/terminf/k/kt", "ku=\\E[A, reset=R,");
    ASSERT_NE(cu_setup("kt"), 0);
    Pty pty;
    // A second opener keeps the line from vanishing while the child runs.
    int probe = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    pid_t pid = fork();
    if (pid == 0) {
        CuTty *t = open_tty(pty.path.c_str());
        if (!t)
            _exit(9);
        close(pty.master);   // the line hangs up
        for (;;) {
            int status;
            getkey(t, 0x0E, &status);
        }
    }
    close(pty.master);
    pty.master = -1;
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    ASSERT_EQ(r, pid) << std::strerror(errno);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    close(probe);
}

}  // namespace
