// The C interface as a C programmer uses it: the installation step puts
// libcint.a, c_interface.h and the server object into a root; a library
// object compiled by vic, its stubs written by vic_cstub and a C program
// compiled by cc against the installed archive; the program starts va
// (VAMODE 1), which starts vshell through ipc_info with oxqstpciserver.
// Every run happens in this test's private IPC namespace and in a PID
// namespace of its own, so that nothing it starts outlives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/programs/vic_fixture.h"
#include "tests/support/sanitizer.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kData = CINT_TEST_DATA;

class CiVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string &r = v.root.root();
        auto i = vse_test::run_program(CMAKE_COMMAND, {"--install", VSE_BUILD_ROOT, "--component", "cint", "--prefix", r},
                                       "", {}, 120);
        ASSERT_EQ(i.status, 0) << i.out << i.err;
        // What the rest of the installation provides: the display server, the
        // VM with its options, the terminal descriptions.
        for (const char *p : {"va", "vshell"}) fs::create_symlink(vse_test::bin_dir() + "/" + p, r + "/bin/" + p);
        fs::copy(VSE_BUILD_ROOT "/lib/terminf", r + "/lib/terminf", fs::copy_options::recursive);
        fs::copy_file(VSE_SOURCE_ROOT "/mir/mir/options/dtopt2", r + "/lib/dtopt2");
        // The VM's messages go to a log of the test (the server logs what
        // it drops there); the IPC layer's four leading words come first.
        v.root.write("bin/vshell_logged", "#!/bin/sh\na=$1 b=$2 c=$3 d=$4; shift 4\nexec " + r +
                                              "/bin/vshell $a $b $c $d -logfile " + r + "/vm.log -keeplog \"$@\"\n");
        fs::permissions(r + "/bin/vshell_logged", fs::perms::owner_all);
        v.root.write("lib/ipc_info", "vshell p " + r + "/bin/vshell_logged\n");

        v.source("cilib.4gl", slurp(kData / "cilib.4gl"));
        v.source("ciprog.c", slurp(kData / "ciprog.c"));
        auto c = v.vic({"-o", "cilib", "cilib.4gl"});
        ASSERT_EQ(c.status, 0) << c.err;
        c = v.vic({"-d", "cilib", "-o", "cilib.c"}, "vic_cstub");
        ASSERT_EQ(c.status, 0) << c.err;
        std::vector<std::string> cc = {"-o", v.root.path("src/ciprog"), v.root.path("src/ciprog.c"),
                                       v.root.path("src/cilib.c"), "-I" + r + "/include" VSE_RELEASE,
                                       r + "/lib/libcint.a", "-lstdc++", "-lm", "-lcrypt"};
        if (VSE_UNDER_SANITIZER) cc.insert(cc.begin(), "-fsanitize=address,undefined");
        c = vse_test::run_program("/usr/bin/cc", cc, "", {}, 120);
        ASSERT_EQ(c.status, 0) << c.err;
    }

    // Runs the program with a scenario in the root's src folder, then lists
    // the queues and the temporary folder as the run left them.
    vse_test::ProgramResult run(const std::string &scenario, const std::map<std::string, std::string> &env = {})
    {
        std::string script = "cd \"$1\" && ./ciprog " + scenario +
                             "; echo \"status $?\"; echo queues; tail -n +2 /proc/sysvipc/msg; echo tmp; ls -A \"$VSE/tmp\"";
        std::map<std::string, std::string> e = {{"TERM", "vt100"}, {"DS_AS", "vshell"}, {"VSE", v.root.root()}};
        for (const auto &[k, val] : env) e[k] = val;
        return vse_test::run_program("/usr/bin/unshare",
                                     {"--pid", "--fork", "--mount-proc", "sh", "-c", script, "sh", v.root.path("src")},
                                     "", e, 90);
    }

    vic_test::VicRoot v;
};

}  // namespace

TEST_F(CiVm, StubsCallTheLibraryObjectThroughTheInstalledArchive)
{
    auto r = run("calls");
    EXPECT_EQ(r.out, "messtype 2\n"
                     "add3 39 0\n"
                     "scale -5 0\n"
                     "scale 8 0\n"
                     "greet [hello wor\"ld] 0\n"
                     "swap 42 42 2.625 [A\"B] 0\n"
                     // 241- and 242-byte call texts (246 and 247 with the
                     // object's name) and replies over 243 bytes.
                     "greet232 238 0\n"
                     "greet233 239 0 0\n"
                     "fill 1000 zz 0\n"
                     // Calls that cannot start keep their call text.
                     "unknown function -2 -2 [nosuch(1)]\n"
                     "unknown object -1 -1\n"
                     "no call -3 -3\n"
                     "own alarm kept 1 1\n"
                     "stopped 0\n"
                     "after stop 0 1\n"
                     "status 0\nqueues\ntmp\n")
        << r.err << v.root.read("vm.log");
}

// Doubles keep their digits both ways: what comes back is the value the
// function computed, as its 16 significant digits carry it.
TEST_F(CiVm, DoublesComeBackWithAllTheirDigits)
{
    auto carried = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", 15, v);
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.17g", std::strtod(text, nullptr));
        return std::string(shown);
    };
    auto r = run("doubles");
    EXPECT_EQ(r.out, "twice " + carried(2e-7) + " 0\nthird " + carried(1.0 / 3) +
                         " 0\nrandom 300 wrong 0\nstatus 0\nqueues\ntmp\n")
        << r.err << v.root.read("vm.log");
}

TEST_F(CiVm, TheServerEndsWhenItsQueueIsGoneAndDropsWhatIsNotARequest)
{
    // The end message clears messtype: the next stub call fails at once.
    auto r = run("ended");
    EXPECT_EQ(r.out, "ended 0 4 0\nnext 0 1\nstatus 0\nqueues\ntmp\n") << r.err << v.root.read("vm.log");
    EXPECT_TRUE(has(r.err, "mq_read(): Received END message")) << r.err;

    r = run("bad");
    EXPECT_EQ(r.out, "still answering 15 0\nstatus 0\nqueues\ntmp\n") << r.err << v.root.read("vm.log");
    std::string log = v.root.read("vm.log");
    for (const char *dropped : {"illegal request [9 0   0  ]", "illegal request [2 abc]", "illegal request [2 50  60 ]",
                                "request shorter than announced", "continuation expected, kind [x ]",
                                "illegal request [6 stray]"})
        EXPECT_TRUE(has(log, std::string("oxqstpciserver: ") + dropped)) << dropped << "\n" << log;
}

TEST_F(CiVm, ADisplayServerKilledDuringAWaitEndsItAndVxMustBeExecutable)
{
    // The call that the VM would answer after a minute ends at the watch's
    // next look (the ten-second alarm) with the receive error.
    auto r = run("killed");
    EXPECT_TRUE(has(r.out, "slow 0 4\nstatus 0\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "The child process is dead")) << r.err;
    EXPECT_TRUE(has(r.out, "queues\ntmp\n")) << r.out;

    r = run("start", {{"CI_UI", "1"}});
    EXPECT_EQ(r.out, "start -1 0\nstatus 0\nqueues\ntmp\n") << r.err;
    EXPECT_TRUE(has(r.err, "/bin/vx" VSE_RELEASE ": not executable")) << r.err;
}
