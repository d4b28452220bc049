// National character tables on a pseudo-terminal: tables written with
// decimal, octal and hexadecimal codes load alike, input sequences become
// keys, and output switches character sets only when the set changes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/vse_root.h"
#include "lib/al_1/mal.h"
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
        char buf[512];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

TEST(CuNls, NotationsLoadAlike)
{
    vse_test::VseRoot root;
    setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    root.write("lib/nlsinf/dec", "#\n# File: dec\n\\228\t\\e[a\n\\97\tx\t\\1\n");
    root.write("lib/nlsinf/oct", "! octal\n\\0344\t\\e[a\n\\0141\tx\t\\01\n");
    root.write("lib/nlsinf/hex", "\\0xe4\t\\0x1b[a\n\\0x61\tx\t\\0x1\n\n");
    for (const char *name : {"dec", "oct", "hex"}) {
        KeyTable *t = get_tr_tbl(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(std::string(t->entries[228].bytes, size_t(t->entries[228].length)), "\x1b[a") << name;
        EXPECT_EQ(t->entries[97].length, 1) << name;
        EXPECT_EQ(t->entries[97].set, 1) << name;
        EXPECT_EQ(t->entries[98].length, 0) << name;
        mal_free(t);
    }
}

TEST(CuNls, InputKeysAndOutputSets)
{
    vse_test::VseRoot root;
    setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    root.write("lib/nlsinf/in", "\\228\t\\e[a\n");
    root.write("lib/nlsinf/out", "\\97\tx\t\\1\n\\98\ty\t\\1\n\\99\tz\t\\12\n");
    root.write("lib/terminf/n/nt", "nls_in=in, nls_out=out, set0=<0>, set1=<1>, ku=\\E[A,"
                                   "cup=\\E[%i%p1%d;%p2%dH, tmo=1,");
    ASSERT_NE(cu_setup("nt"), 0);
    init_nls();
    Pty pty;
    CuDisplay *d = open_display(pty.path.c_str(), D_NOSTATUS);
    ASSERT_NE(d, nullptr);
    put_display_on_foreground(d);
    CuWindow *w = __newwin(d, 1, 10, 0, 0, 7, 0);
    wrefresh(w);
    pty.drain();
    waddstr(w, "aabcd");
    wrefresh(w);
    // c has a bad set number: sent in set 0; d has no entry: itself in set 0.
    EXPECT_EQ(pty.drain(), "<1>xxy<0>zd");

    ASSERT_EQ(write(pty.master, "\x1b[a\x1b[A", 6), 6);
    int status;
    EXPECT_EQ(getkey(d->tty, 0x06, &status), 228);
    EXPECT_EQ(getkey(d->tty, 0x06, &status), 0x201);
    close_display(d, 0);
}

// After the compose key the next sequence comes from the national table's
// longer sequences only; any delivered key ends compose mode.
TEST(CuNls, ComposeLooksUpTheNationalSequences)
{
    vse_test::VseRoot root;
    setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
    root.write("lib/nlsinf/in", "\\233\te'\n\\252\t\\e[x\n");
    root.write("lib/terminf/c/ct", "nls_in=in, kcompose=\\Ec, ku=\\E[A, tmo=1,"
                                   "cup=\\E[%i%p1%d;%p2%dH,");
    ASSERT_NE(cu_setup("ct"), 0);
    init_nls();
    Pty pty;
    CuDisplay *d = open_display(pty.path.c_str(), D_NOSTATUS);
    ASSERT_NE(d, nullptr);
    put_display_on_foreground(d);
    const struct {
        const char *bytes;
        std::vector<int> want;
    } cases[] = {
        {"\x1b" "ce'", {233}},
        {"\x1b" "c\x1b[x", {252}},
        {"\x1b" "c\x1b[A", {27, '[', 'A'}},   // the description's keys do not count
        {"\x1b[A", {0x201}},                 // compose mode ended with the last key
        {"\x1b" "cq", {'q'}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(write(pty.master, c.bytes, std::strlen(c.bytes)), ssize_t(std::strlen(c.bytes)));
        std::vector<int> got;
        int status;
        for (int k; got.size() < 5 && (k = getkey(d->tty, 0x16, &status)) != 0;)
            got.push_back(k);
        EXPECT_EQ(got, c.want) << c.bytes + 1;
    }
    close_display(d, 0);
}

}  // namespace
