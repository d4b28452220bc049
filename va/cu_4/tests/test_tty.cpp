// Terminals on pseudo-terminals the test opens: line settings and device
// modes restored, init and reset codes, shadows, suspend and resume, reads.
#include "va/cu_4/cu_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "tests/support/vse_root.h"
#include "va/cu_4/cu_setup.h"

namespace {

// A pseudo-terminal pair of which the test holds the master end: what the library writes to `path`
// comes out of drain(), and what the test writes to `master` arrives there as input. `path` stays
// empty when a step of the setup fails.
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
        // ReadsTimeOutAndEndOfInputIsAnError closes the master itself and sets it to -1; without
        // this check the number would be closed twice.
        if (master >= 0)
            close(master);
    }
    // Everything the terminal received so far.
    std::string drain()
    {
        std::string got;
        char buf[512];
        pollfd p{master, POLLIN, 0};
        // The output counts as finished after 200 ms of silence, so "" means that nothing came in
        // that time. A hang-up wakes poll without POLLIN, which ends the loop too.
        while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

// Compares member by member, since a memcmp of the whole structure would also take in padding and
// members that are left out here.
bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class CuTtyTest : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    void SetUp() override
    {
        // The installation root is kept once looked up: point it at this test's.
        set_vse(root.root().c_str());
        unsetenv("TERMINF");
        unsetenv("LINES");
        set_curses_mode(0);
        // Each string is a single character, so the expected output reads as a sequence of
        // capabilities: "I8C" is init, set80, clear.
        root.write("lib/terminf/t/tt", "init=I, set80=8, set132=W, clear=C, reset=R, cu_on=O,"
                                       "cu_off=F, tmo=1, lines=20,");
        ASSERT_NE(cu_setup("tt"), 0);
    }
};

TEST_F(CuTtyTest, SettingsAndDeviceModeRestored)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // This descriptor stays open through the whole test, so the settings can still be read after
    // the library has closed its own.
    int probe = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before;
    ASSERT_EQ(tcgetattr(probe, &before), 0);
    ASSERT_EQ(chmod(pty.path.c_str(), 0600), 0);

    CuTty *t = open_tty(pty.path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->lines, 20);
    termios raw;
    ASSERT_EQ(tcgetattr(probe, &raw), 0);
    EXPECT_EQ(raw.c_lflag, 0u);
    EXPECT_EQ(raw.c_oflag, 0u);
    struct stat st;
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(open_tty(pty.path.c_str()), t);   // counted, not reopened
    // Two opens need two closes: the first only lowers the count and the terminal is still found,
    // the second removes it and restores the settings.
    close_tty(t);
    EXPECT_EQ(get_tty(pty.path.c_str()), t);
    close_tty(t);
    EXPECT_EQ(get_tty(pty.path.c_str()), nullptr);

    termios after;
    ASSERT_EQ(tcgetattr(probe, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Init, set80, clear, then reset, set80, clear, cu_on: each sequence went out once although
    // the terminal was opened twice.
    EXPECT_EQ(pty.drain(), "I8CR8CO");
    close(probe);
}

TEST_F(CuTtyTest, OnlyCharacterDevicesAreOpened)
{
    std::string file = root.write("tmp/plain", "x");
    chmod(file.c_str(), 0604);
    EXPECT_EQ(open_tty(file.c_str()), nullptr);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The refused open must leave the file's permissions as they were.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(get_tty(file.c_str()), nullptr);

    Pty pty;
    std::string link = root.path("tmp/link");
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    // The link's target is a character device, so it is the link itself that is refused.
    EXPECT_EQ(open_tty(link.c_str()), nullptr);
    EXPECT_EQ(open_tty(root.path("tmp/none").c_str()), nullptr);
}

TEST_F(CuTtyTest, ShadowsGetEveryByteWhileEnabled)
{
    Pty a, b;
    CuTty *m = open_tty(a.path.c_str());
    CuTty *s = open_tty(b.path.c_str());
    ASSERT_TRUE(m && s);
    // Drops the opening strings, so that the comparisons below see only what tty_puts sent.
    a.drain();
    b.drain();
    EXPECT_EQ(add_shadow(m, s), 0);
    // A shadow cannot in turn take its master as shadow.
    EXPECT_EQ(add_shadow(s, m), -1);
    std::string big(5000, 'z');   // more than one output buffer
    tty_puts(m, big.c_str());
    tty_flush(m);
    EXPECT_EQ(a.drain(), big);
    EXPECT_EQ(b.drain(), big);
    disable_shadows(m);
    tty_puts(m, "q");
    tty_flush(m);
    EXPECT_EQ(a.drain(), "q");
    EXPECT_EQ(b.drain(), "");
    EXPECT_EQ(get_focus(), m);
    close_tty(m);   // closes its shadow too
    EXPECT_EQ(get_tty(b.path.c_str()), nullptr);
    EXPECT_EQ(get_focus(), nullptr);
}

TEST_F(CuTtyTest, SuspendAndResume)
{
    Pty pty;
    int probe = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    termios before;
    tcgetattr(probe, &before);
    CuTty *t = open_tty(pty.path.c_str());
    ASSERT_NE(t, nullptr);
    pty.drain();
    EXPECT_EQ(__reset_tty(pty.path.c_str(), 132, 1), 0);
    EXPECT_EQ(pty.drain(), "WCOR");   // set132 before reset
    termios during;
    tcgetattr(probe, &during);
    // While suspended, the line has the settings from before the open.
    EXPECT_TRUE(same_settings(before, during));
    EXPECT_EQ(__reset_tty(pty.path.c_str(), 80, 0), -1);   // already suspended
    EXPECT_EQ(__set_tty(pty.path.c_str(), 0), 0);
    EXPECT_EQ(pty.drain(), "I8C8O");
    termios resumed;
    tcgetattr(probe, &resumed);
    EXPECT_EQ(resumed.c_lflag, 0u);   // raw again
    // Resuming fails when the terminal is not suspended, and likewise for an unknown name.
    EXPECT_EQ(__set_tty(pty.path.c_str(), 0), -1);
    EXPECT_EQ(__set_tty("nosuch", 0), -1);
    close_tty(t);
    close(probe);
}

TEST_F(CuTtyTest, ReadsTimeOutAndEndOfInputIsAnError)
{
    Pty pty;
    CuTty *t = open_tty(pty.path.c_str());
    ASSERT_NE(t, nullptr);
    char c = 0;
    EXPECT_EQ(os_read_tty(t, 2, &c, 1), 0);   // tmo of one tenth passes
    EXPECT_EQ(os_read_tty(t, 1, &c, 1), 0);
    // The open terminal has c_lflag 0, so input is not held back until a newline and the single
    // byte can be read at once.
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    EXPECT_EQ(os_read_tty(t, 0, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    // Closing the master hangs up the line. Reads must now give -1, which a caller can tell from
    // the 0 of a time-out.
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(os_read_tty(t, 0, &c, 1), -1);
    EXPECT_EQ(os_read_tty(t, 2, &c, 1), -1);
    close_tty(t);
}

TEST_F(CuTtyTest, NamesBucketsAndLines)
{
    set_curses_mode(1);   // no terminal input or output
    CuTty *ab = open_tty("ab");
    // 97 + 98 and 98 + 97 both give 195, so the lookups below must tell the two apart by name
    // within one bucket.
    CuTty *ba = open_tty("ba");   // same byte total, same bucket
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(ab->hash_index, ba->hash_index);
    EXPECT_EQ(get_tty("ab"), ab);
    EXPECT_EQ(get_tty("ba"), ba);
    EXPECT_EQ(get_tty_on_id(ba->id), ba);
    EXPECT_TRUE(test_tty_mode(ab, TTY_DISABLED));
    int n = 0;
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        n++;
    EXPECT_EQ(n, 2);
    // Uses up any change still noted from the opens, so the 1 below comes from set_tty_mode alone;
    // asking clears the note, hence the 0 after it.
    tty_changed();
    set_tty_mode(ab, TTY_PROGRAM);
    EXPECT_EQ(tty_changed(), 1);
    EXPECT_EQ(tty_changed(), 0);
    close_tty(ab);
    close_tty(ba);
    set_curses_mode(0);
    // LINES counts only within a sensible range: 33 is taken, while 0 and 99999 fall back to the
    // description's lines=20.
    setenv("LINES", "0", 1);
    EXPECT_EQ(get_lines(nullptr), 20);
    setenv("LINES", "33", 1);
    EXPECT_EQ(get_lines(nullptr), 33);
    setenv("LINES", "99999", 1);
    EXPECT_EQ(get_lines(nullptr), 20);
    unsetenv("LINES");
}

}  // namespace
