// va as a user runs it: a root laid out by the installation step, the area
// made by shmadmin, a 4GL program compiled by vic and shown by va on a
// terminal emulated by tmux (80x24), keys typed with send-keys; and the
// start-up errors of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Va : public ::testing::Test {
protected:
    static vse_test::VseRoot *scratch;
    static std::string root;   // the installation
    static bool installed;

    static void SetUpTestSuite()
    {
        scratch = new vse_test::VseRoot;
        root = scratch->path("install");
        std::string build = fs::path(vse_test::bin_dir()).parent_path().string();
        // The step runs shmprobe: its probe segments stay in a private namespace.
        auto i = vse_test::run_program("/usr/bin/unshare", {"--ipc", CMAKE_COMMAND, "--install", build, "--prefix", root},
                                       "", {}, 120);
        installed = i.status == 0;
        scratch->write("install/lib/ipc_info", "vshell p " + root + "/bin/vshell\n");
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    vse_test::ProgramResult va(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
    {
        std::map<std::string, std::string> e = {{"VSE", root}};
        for (const auto &[k, v] : env) e[k] = v;
        return vse_test::run_program(root + "/bin/va", args, "", e, 30);
    }

    // Runs `body` in private IPC, PID and mount namespaces after shmadmin -i
    // in the work folder, and shmadmin -k after it.
    vse_test::ProgramResult in_area(const std::string &body)
    {
        std::string script = "cd " + scratch->path("work") + " && $VSE/bin/shmadmin -i >/dev/null 2>&1 && " + body +
                             "; $VSE/bin/shmadmin -k >/dev/null 2>&1\n";
        return vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", script},
                                     "", {{"VSE", root}}, 120);
    }
};
vse_test::VseRoot *Va::scratch = nullptr;
std::string Va::root;
bool Va::installed = false;

TEST_F(Va, StartUpErrorsEndWithStatusOne)
{
    ASSERT_TRUE(installed);
    auto bad = va({"-nosuch"}, {{"TERM", "vt100"}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.err, "Usage: va [-deftext][-v][-V][-noread][-mdebug][-edebug][-manual][-pipe][-nofields]"
                             "[-logfile][-logmask][-delay][-ld][-pm][-im][-am]\n"))
        << bad.err;

    auto noterm = va({}, {{"TERM", ""}});
    EXPECT_EQ(noterm.status, 1);
    EXPECT_TRUE(has(noterm.err, "Environment variable TERM is not set")) << noterm.err;

    auto unknown = va({}, {{"TERM", "no-such-terminal"}, {"DS_AS", "vshell"}});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(has(unknown.err, "init_curses failed")) << unknown.err;

    auto nowhere = va({}, {{"TERM", "vt100"}, {"DS_AS", "nosuchserver"}});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(has(nowhere.err, "Can't connect to vshell")) << nowhere.err;

    auto version = va({"-v"}, {{"TERM", "vt100"}});
    EXPECT_EQ(version.status, 0) << version.err;
}

// The pane's text, trailing blanks removed.
const char kDrawn[] = "\n"
                      "    Hello from vaqqqqqqqqqqqqqqqqqqqqqqqqqqk\n"
                      "    x                                      x\n";

TEST_F(Va, ShowsAProgramsWindowAndSendsItTheKeys)
{
    ASSERT_TRUE(installed);
    scratch->write("work/hello.4gl", "long w\nstring k(10)\n\nfunction main()\n{\n"
                                     "  w = new.window(10, 40, 2, 5)\n  box(1, 1, 40, 10, 1)\n"
                                     "  print \"Hello from va\"\n  w = refresh()\n"
                                     "  k = keyin$()\n  print \" got \", asc(k)\n  w = refresh()\n"
                                     "  k = keyin$()\n  vsh.mesg$(sprintf$(\"last %d\", asc(k)))\n}\n");
    std::string w = scratch->path("work");
    std::string tmux = "tmux -S " + w + "/tmux.sock";
    // Waits until the pane shows a text (at most 15 s), then keeps the capture.
    auto wait_for = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 150); do " + tmux + " capture-pane -p -t va > " + w + "/" + file + "; grep -q '" + text +
               "' " + w + "/" + file + " && break; sleep 0.1; done";
    };
    std::string body =
        "$VSE/bin/vic -o ohello hello.4gl > vic.out 2>&1 && " + tmux + " new-session -d -x 80 -y 24 -s va " +
        "\"stty -a > " + w + "/stty.before; env VSE=$VSE DS_AS=vshell TERM=vt100 $VSE/bin/va -- -install -keeplog -logfile " + w + "/vm.log ohello; " +
        "echo \\$? > " + w + "/exit; stty -a > " + w + "/stty.after; sleep 30\" && " + wait_for("Hello from va", "one") +
        " && " + tmux + " send-keys -t va x && " + wait_for("got 120", "two") + " && " + tmux + " send-keys -t va y" +
        " && for i in $(seq 150); do test -s " + w + "/stty.after && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = in_area(body);
    EXPECT_EQ(r.status, 0) << r.out << r.err << scratch->read("work/vic.out");
    std::string one = scratch->read("work/one"), two = scratch->read("work/two");
    EXPECT_EQ(one.substr(0, sizeof kDrawn - 1), kDrawn) << one;
    EXPECT_TRUE(has(two, "    Hello from va got 120")) << two;
    EXPECT_EQ(scratch->read("work/exit"), "0\n");
    EXPECT_FALSE(scratch->read("work/stty.before").empty());
    EXPECT_EQ(scratch->read("work/stty.after"), scratch->read("work/stty.before"));
    EXPECT_TRUE(has(scratch->read("work/vm.log"), ":last 121\n")) << scratch->read("work/vm.log");
}

}  // namespace
