// The library drawing on terminals emulated by tmux, 80x24, with each
// committed description: after every refresh of a seeded random series of
// window operations the pane shows exactly what the library's terminal
// image holds. Each test runs its own tmux server on a private socket and
// kills it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

std::string build_dir()
{
    const char *b = std::getenv("VSE_BUILD_DIR");
    return b ? b : ".";
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One pane's text with trailing blanks removed from every line.
std::string normalise(const std::string &capture, int lines)
{
    std::string out, line;
    std::istringstream in(capture);
    int n = 0;
    while (n < lines && std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
        n++;
    }
    for (; n < lines; n++)
        out += "\n";
    return out;
}

class TmuxSession {
public:
    TmuxSession(const vse_test::VseRoot &root, const std::string &term,
                const std::vector<std::string> &driver_args, const std::string &before = "",
                const std::string &after = "")
        : socket_(root.path("tmp/tmux.sock")), ctl_(root.path("tmp/ctl")),
          ready_(root.path("tmp/ready"))
    {
        mkfifo(ctl_.c_str(), 0600);
        mkfifo(ready_.c_str(), 0600);
        std::string cmd = "env TERM=" + term + " LINES=24 TERMINF=" + build_dir() +
                          "/lib/terminf VSE=" + root.root() + " " + build_dir() +
                          "/bin/cu_tmux_driver " + ctl_ + " " + ready_;
        for (const std::string &a : driver_args)
            cmd += " " + a;
        if (!before.empty() || !after.empty())
            cmd = before + "; " + cmd + "; " + after + "; sleep 30";
        auto r = tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "cu", cmd});
        started_ = r.status == 0;
        if (started_) {
            // Both ends opened read-write never block on a driver that died.
            ready_fd_ = open(ready_.c_str(), O_RDWR);
            ctl_fd_ = open(ctl_.c_str(), O_RDWR);
        }
    }
    ~TmuxSession()
    {
        if (ctl_fd_ >= 0)
            close(ctl_fd_);
        if (ready_fd_ >= 0)
            close(ready_fd_);
        tmux({"kill-server"});
    }
    bool started() const { return started_ && ready_fd_ >= 0 && ctl_fd_ >= 0; }

    vse_test::ProgramResult tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        return vse_test::run_program("/usr/bin/tmux", args);
    }

    // The next step the driver announces; -1 when it ended or stalled.
    int next_step()
    {
        std::string line;
        char c;
        pollfd p{ready_fd_, POLLIN, 0};
        while (poll(&p, 1, 20000) > 0 && read(ready_fd_, &c, 1) == 1) {
            if (c == '\n')
                return std::atoi(line.c_str());
            line += c;
        }
        return -1;
    }
    void go() { (void)!write(ctl_fd_, "\n", 1); }

    // One line the driver reported, or "" when none came within `ms`.
    std::string report(int ms = 3000)
    {
        std::string line;
        char c;
        pollfd p{ready_fd_, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && read(ready_fd_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    // The pane's text once it matches `want`, or the last capture after a
    // few seconds (tmux parses the output after the driver wrote it).
    std::string capture_until(const std::string &want, bool escapes = false)
    {
        std::string got;
        for (int i = 0; i < 100; i++) {
            std::vector<std::string> args = {"capture-pane", "-p", "-t", "cu"};
            if (escapes)
                args.push_back("-e");
            got = escapes ? tmux(args).out : normalise(tmux(args).out, 24);
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return got;
    }

private:
    std::string socket_, ctl_, ready_;
    int ready_fd_ = -1, ctl_fd_ = -1;
    bool started_ = false;
};

const char *const terminals[] = {"vt100", "xterm", "screen"};

TEST(CuTmux, PaneMatchesTheImageAfterEveryRefresh)
{
    for (const char *term : terminals) {
        for (int seed : {1, 7, 23, 42, 99}) {
            vse_test::VseRoot root;
            std::string dir = root.path("tmp");
            TmuxSession s(root, term, {dir, std::to_string(seed), "60"});
            ASSERT_TRUE(s.started()) << term;
            for (int step = 0; step < 60; step++) {
                ASSERT_EQ(s.next_step(), step) << term << " seed " << seed;
                std::string want = read_file(dir + "/" + std::to_string(step) + ".txt");
                std::string got = s.capture_until(want);
                ASSERT_EQ(got, want) << term << " seed " << seed << " step " << step;
                s.go();
            }
        }
    }
}

}  // namespace

namespace {

// A fixed scene with attributes, colours, boxes and the status bar, as tmux
// shows it with its escapes, against the committed capture.
TEST(CuTmux, SceneMatchesGoldenCapture)
{
    for (const char *term : {"xterm", "vt100"}) {
        vse_test::VseRoot root;
        std::string dir = root.path("tmp");
        TmuxSession s(root, term, {dir, "0", "1", "scene"});
        ASSERT_TRUE(s.started());
        ASSERT_EQ(s.next_step(), 0);
        std::string golden = read_file(std::string(CU_TEST_DATA) + "/scene_" + term + ".txt");
        bool rewrite = std::getenv("CU_WRITE_GOLDEN") != nullptr;   // to renew the files
        ASSERT_TRUE(rewrite || !golden.empty()) << term;
        std::string got = s.capture_until(golden, true);
        if (rewrite)
            std::ofstream(std::string(CU_TEST_DATA) + "/scene_" + term + ".txt") << got;
        else
            EXPECT_EQ(got, golden) << term;
        // The text alone is what the image holds.
        EXPECT_EQ(normalise(s.tmux({"capture-pane", "-p", "-t", "cu"}).out, 24),
                  read_file(dir + "/0.txt")) << term;
        s.go();
    }
}

}  // namespace

namespace {

// Keys typed into the pane reach the program as their codes.
TEST(CuTmux, KeysGiveTheirCodes)
{
    struct Key { const char *name; const char *code; };
    const Key common[] = {
        {"Up", "201"}, {"Down", "200"}, {"Left", "202"}, {"Right", "203"}, {"PPage", "22c"},
        // Backspace sends DEL on both: the byte itself, which fields delete with.
        {"NPage", "22d"}, {"IC", "22a"}, {"DC", "7f"}, {"BSpace", "7f"}, {"Tab", "9"},
        {"F1", "400"}, {"F2", "401"}, {"F3", "402"}, {"F4", "403"}, {"F5", "404"},
        {"F6", "405"}, {"F7", "406"}, {"F8", "407"}, {"F9", "408"}, {"F10", "409"},
        {"F11", "40a"}, {"F12", "40b"},
    };
    for (const char *term : {"screen", "xterm"}) {
        vse_test::VseRoot root;
        TmuxSession s(root, term, {root.path("tmp"), "0", "0", "keys"});
        ASSERT_TRUE(s.started());
        ASSERT_EQ(s.report(), "ready");
        for (const Key &k : common) {
            s.tmux({"send-keys", "-t", "cu", k.name});
            EXPECT_EQ(s.report(), std::string(k.code) + " 0") << term << " " << k.name;
        }
        if (std::string(term) == "screen") {
            s.tmux({"send-keys", "-t", "cu", "Home"});
            EXPECT_EQ(s.report(), "204 0");
            s.tmux({"send-keys", "-t", "cu", "End"});
            EXPECT_EQ(s.report(), "205 0");
        } else {
            // End as xterm sends it with its cursor keys in application mode.
            s.tmux({"send-keys", "-t", "cu", "-l", "\x1bOF"});
            EXPECT_EQ(s.report(), "205 0");
        }
        // Escape alone comes after the time-out; ESC [ X as its three bytes.
        s.tmux({"send-keys", "-t", "cu", "Escape"});
        EXPECT_EQ(s.report(), "1b 0");
        s.tmux({"send-keys", "-t", "cu", "-l", "\x1b[X"});
        EXPECT_EQ(s.report(), "1b 0");
        EXPECT_EQ(s.report(), "5b 0");
        EXPECT_EQ(s.report(), "58 0");
        // The next display swallows what is typed; back on the first one
        // keys arrive again.
        s.tmux({"send-keys", "-t", "cu", "M-p", "b", "M-n", "b"});
        EXPECT_EQ(s.report(500), "");
        s.go();
        EXPECT_EQ(s.report(), "fg");
        s.tmux({"send-keys", "-t", "cu", "c"});
        EXPECT_EQ(s.report(), "63 0") << term;
        s.tmux({"send-keys", "-t", "cu", "q"});
        EXPECT_EQ(s.report(), "71 0");
    }
}

}  // namespace

namespace {

// The pane's line settings are the same before the program opens the
// terminal and after it closed it, also across a suspend and resume; the
// picture comes back after the resume.
TEST(CuTmux, SettingsRestoredAndSuspendResume)
{
    vse_test::VseRoot root;
    std::string dir = root.path("tmp");
    TmuxSession s(root, "xterm", {dir, "3", "3", "suspend"}, "stty -a > " + dir + "/before",
                  "stty -a > " + dir + "/after");
    ASSERT_TRUE(s.started());
    ASSERT_EQ(s.next_step(), 0);
    std::string want = read_file(dir + "/0.txt");
    EXPECT_EQ(s.capture_until(want), want);
    s.go();
    ASSERT_EQ(s.report(), "suspended");
    s.go();
    for (int step = 1; step < 3; step++) {
        ASSERT_EQ(s.next_step(), step);
        want = read_file(dir + "/" + std::to_string(step) + ".txt");
        EXPECT_EQ(s.capture_until(want), want) << step;
        s.go();
    }
    std::string before, after;
    for (int i = 0; i < 100 && (after = read_file(dir + "/after")).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    before = read_file(dir + "/before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after);
}

// A second terminal as shadow shows every byte of the first.
TEST(CuTmux, ShadowPaneShowsTheSame)
{
    vse_test::VseRoot root;
    std::string dir = root.path("tmp");
    std::string socket = root.path("tmp/tmux.sock");
    // The shadow's window is made first, so that its terminal can be named.
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket, "-f", "/dev/null"});
        return vse_test::run_program("/usr/bin/tmux", args);
    };
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "sh", "sleep 60"}).status, 0);
    std::string tty = tmux({"display-message", "-p", "-t", "sh", "#{pane_tty}"}).out;
    while (!tty.empty() && tty.back() == '\n')
        tty.pop_back();
    ASSERT_FALSE(tty.empty());
    TmuxSession s(root, "vt100", {dir, "5", "20", "shadow=" + tty});
    ASSERT_TRUE(s.started());
    for (int step = 0; step < 20; step++) {
        ASSERT_EQ(s.next_step(), step);
        std::string want = read_file(dir + "/" + std::to_string(step) + ".txt");
        EXPECT_EQ(s.capture_until(want), want) << step;
        std::string shadow;
        for (int i = 0; i < 100; i++) {
            shadow = normalise(tmux({"capture-pane", "-p", "-t", "sh"}).out, 24);
            if (shadow == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(shadow, want) << "shadow, step " << step;
        s.go();
    }
}

}  // namespace
