// Damaged display streams into the real va: va runs on a pseudo-terminal
// of the test's own (vt100) and starts the fuzz peer as its vshell; the
// peer sends a script of requests, damaged a byte or a few at a time by a
// fixed seed, and the test presses Enter on the terminal now and then (a
// key closes va's message window, where its reports of bad input go). va
// may refuse and report what it reads, or end the link: it never dies of
// a signal, never hangs and never makes a sanitizer report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_run.h"
#include "tests/programs/vic_fixture.h"

namespace {

// Requests of most kinds a VM sends: a process, its windows, output into
// them, queries whose replies va writes back and a message.
const char kScript[] =
    "request InitServer 0 0 DsNdata=tty\n"
    "request CreateProcess 1 0 DsNinputMask=8\n"
    "request CreateMainWindow 1 11 DsNtitle=main DsNprocessGroup=1\n"
    "request GetMainWindow 1 11 DsNtype=21\n"
    "request CreateCWindow 1 12 DsNparent=11 DsNrow=2 DsNcolumn=3 DsNrows=5 DsNcolumns=20 DsNtype=1\n"
    "request CreateCWindow 1 13 DsNparent=11 DsNrow=4 DsNcolumn=10 DsNrows=-1 DsNcolumns=0 DsNtype=1\n"
    "request GetCWindow 1 13 DsNtype=30\n"
    "request GetMainWindow 1 11 DsNtype=30 DsNflags=7\n"
    "request GetMainWindow 1 11 DsNtype=39\n"
    "request ChangeCWindow 1 12 DsNtype=9 DsNrow=3 DsNcolumn=7\n"
    "request GetCWindow 1 12 DsNtype=11\n"
    "request GetWindow 1 12 DsNtype=46\n"
    "request CreateObject 1 50\n"
    "request QueryObject 1 50\n"
    "request GetServer 0 0 DsNtype=10\n"
    "request PrintString 1 12 DsNx=1 DsNy=1 DsNstring=Peer DsNattribute=0\n"
    "request DrawCPrim 1 12 DsNtype=5 DsNx=0 DsNy=0 DsNwidth=20 DsNheight=5 DsNattribute=0\n"
    "request ChangeWindow 1 12 DsNtype=1\n"
    "request GetMainWindow 1 11 DsNtype=23 DsNobject=12 DsNsize=200\n"
    "request CreateCWindow 1 14 DsNparent=11 DsNrow=10 DsNcolumn=0 DsNrows=3 DsNcolumns=20 DsNtype=1\n"
    "request PrintPrimitive 1 14 DsNdata=ab\x1b\x1b\x1b\x14!\"WT\n"
    "request CreateProcess 2 0 DsNinputMask=8\n"
    "request LinkObject 2 12 DsNprocess=1\n"
    "request DestroyWindow 1 12\n"
    "request GetCWindow 2 12 DsNtype=30\n"
    "request SendMessage 1 0 DsNtype=3 DsNstring=peer_text\n"
    "request DestroyWindow 2 12\n"
    "request DestroyWindow 1 11\n"
    "request SendMessage 1 0 DsNtype=128 DsNstring=peer_text\n";

class FuzzDisplay : public ::testing::Test {
protected:
    vic_test::VicRoot v{false};
    std::string terminf;

    void SetUp() override
    {
        terminf = std::filesystem::path(vse_test::bin_dir()).parent_path().string() + "/lib/terminf";
        ASSERT_TRUE(std::filesystem::exists(terminf + "/v/vt100")) << terminf;
        v.root.write("lib/ipc_info", "vshell p " + vse_test::bin_dir() + "/va_fuzz_peer\n");
    }

    struct Run {
        int status = -1;     // exit status, 128 + signal, or -1 when it had to be killed
        std::string screen;  // everything va wrote to its terminal (its standard error too)
    };

    // va on a terminal of its own with the script and seed for the peer;
    // Enter every 200 ms until va ends (at most 40 s).
    Run run(const std::string &script, uint32_t seed)
    {
        std::string path = v.root.write("tmp/peer.run", script);
        Run out;
        int master = -1;
        struct winsize ws {};
        ws.ws_row = 24;
        ws.ws_col = 80;
        pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            setenv("VSE", v.root.root().c_str(), 1);
            setenv("TERM", "vt100", 1);
            setenv("TERMINF", terminf.c_str(), 1);
            setenv("DS_AS", "vshell", 1);
            std::string va = vse_test::bin_dir() + "/va";
            std::string s = std::to_string(seed);
            execl(va.c_str(), "va", "--", path.c_str(), s.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0) return out;
        auto start = std::chrono::steady_clock::now();
        auto last_key = start;
        int status = 0;
        bool ended = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char b[4096];
                ssize_t n = read(master, b, sizeof b);
                if (n > 0) out.screen.append(b, size_t(n));
            }
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (std::chrono::steady_clock::now() - last_key > std::chrono::milliseconds(200)) {
                if (write(master, "\r", 1) < 0) {
                }
                last_key = std::chrono::steady_clock::now();
            }
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            out.status = -1;
        } else {
            out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        for (char b[4096];;) {   // what is left on the terminal
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            out.screen.append(b, size_t(n));
        }
        close(master);
        return out;
    }
};

// A message of a class va does not know (0x0080) is reported in va's
// message window; once the process's main window has gone (and with it the
// introduction) that window is the terminal's last display, and the key
// that closes it closes the terminal: va must not read the terminal record
// the close freed.
TEST_F(FuzzDisplay, UnknownMessageClassReportedThenItsWindowClosed)
{
    const char *script = "request InitServer 0 0 DsNdata=tty\n"
                         "request CreateProcess 1 0 DsNinputMask=8\n"
                         "request CreateMainWindow 1 11 DsNtitle=main DsNprocessGroup=1\n"
                         "request CreateCWindow 1 12 DsNparent=11 DsNrow=2 DsNcolumn=3 DsNrows=5 DsNcolumns=20 "
                         "DsNtype=1\n"
                         "request DestroyWindow 1 11\n"
                         "request SendMessage 1 0 DsNtype=128 DsNstring=peer_text\n";
    Run r = run(script, 0);
    EXPECT_GE(r.status, 0) << "va did not end";
    EXPECT_LT(r.status, 128) << r.screen;
    EXPECT_FALSE(fuzz::sanitizer_report(r.screen)) << r.screen;
    EXPECT_NE(r.screen.find("Unknown switch: 128"), std::string::npos) << r.screen;
}

TEST_F(FuzzDisplay, DamagedStreamsEndInOrder)
{
    // (va ends with 1 when its vshell goes away without closing the link.)
    Run clean = run(kScript, 0);
    ASSERT_TRUE(clean.status == 0 || clean.status == 1) << clean.status << "\n" << clean.screen;
    EXPECT_FALSE(fuzz::sanitizer_report(clean.screen)) << clean.screen;
    const int total = fuzz::cases(200);
    for (int i = 0; i < total; ++i) {
        uint32_t seed = 7700 + uint32_t(i);
        Run r = run(kScript, seed);
        std::string where = "case " + std::to_string(i) + " seed " + std::to_string(seed);
        EXPECT_NE(r.status, -1) << where << ": va hung";
        EXPECT_LT(r.status, 128) << where << "\n" << r.screen;
        EXPECT_FALSE(fuzz::sanitizer_report(r.screen)) << where << "\n" << r.screen;
        if (HasFailure()) break;
    }
}

}  // namespace
