// The VM's process services end to end: programs compiled by the real vic
// and run by the real vshell; what the VM writes into its log on a fatal
// run-time error, on a failed creation and on SIGQUIT, how it reports
// bad input, and how SIGTERM and SIGINT stop it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/programs/vic_fixture.h"

namespace {

struct VmRun {
    vse_test::ProgramResult result;
    std::string messages, log;
};

// Compiles every source and runs the first.
VmRun compile_and_run(vic_test::VicRoot &v, const std::vector<std::pair<std::string, std::string>> &sources)
{
    for (const auto &[name, text] : sources) {
        v.source(name + ".4gl", text);
        auto c = v.vic({"-o", name, name + ".4gl"});
        EXPECT_EQ(c.status, 0) << name << ":\n" << c.err;
    }
    VmRun r;
    r.result = v.vshell(sources.front().first, &r.messages, &r.log);
    return r;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(VshellServices, FatalErrorOfAChildIsLoggedWithItsDumpAndTheParentGoesOn)
{
    vic_test::VicRoot v;
    VmRun r = compile_and_run(v, {{"fparent", R"(
long who, child, zero
string text(20)
function main()
{
  if argv$(1) = "divide" then
    zero = 0
    who = 7 / zero
    vsh.mesg$("not reached")
  endif
  child = activate("fparent", "divide")
  text = wait(who, 0)
  if who = child then
    vsh.mesg$("parent goes on")
  endif
}
)"}});
    EXPECT_EQ(r.result.status, 4) << "the child's fatal error tells in the status\n" << r.log;
    EXPECT_EQ(r.messages, "parent goes on\n") << r.log;
    EXPECT_NE(r.log.find("FATAL ERROR: float exception in 'fparent'"), std::string::npos) << r.log;
    size_t start = r.log.find("**** S T A R T  Proces Information: ****");
    ASSERT_NE(start, std::string::npos) << r.log;
    for (const char *section : {"Pid 2 Parent 1", "session code :", "Objects in process:", "Tables:",
                                "variables:", "stack trace:", "**** E N D  Proces Information ****"})
        EXPECT_NE(r.log.find(section, start), std::string::npos) << section << "\n" << r.log;
}

TEST(VshellServices, CommonTypeClashDuringCreationMakesActivateFail)
{
    vic_test::VicRoot v;
    VmRun r = compile_and_run(v, {{"cparent", R"(
string cs(20) based
common cs
function main()
{
  cs = "shared"
  vsh.mesg$(activate("cchild"))
  vsh.mesg$(cs)
}
)"},
                                {"cchild", R"(
long cs(3) based
common cs
function main()
{
  vsh.mesg$("child runs")
}
)"}});
    // The failed creation is a fatal error of the new process.
    EXPECT_EQ(r.result.status, 4) << r.log;
    EXPECT_EQ(r.messages, "0\nshared\n") << r.log;
    EXPECT_NE(r.log.find("Common cs different types:"), std::string::npos) << r.log;
}

TEST(VshellServices, ACommonStringIsSharedByTheObjectsOfParentAndChild)
{
    vic_test::VicRoot v;
    VmRun r = compile_and_run(v, {{"sparent", R"(
string cs(20) based
common cs
long who
string text(10)
function main()
{
  cs = "from the parent"
  who = activate("schild")
  text = wait(who, 0)
  vsh.mesg$(cs)
}
)"},
                                  {"schild", R"(
string cs(20) based
common cs
function main()
{
  vsh.mesg$(cs)
  cs = "from the child"
}
)"}});
    EXPECT_EQ(r.result.status, 0) << r.log;
    EXPECT_EQ(r.messages, "from the parent\nfrom the child\n") << r.log;
}

TEST(VshellServices, SigquitLogsTheProcessListAndStopsTheVm)
{
    vic_test::VicRoot v;
    // vsh.mesg$ raises the signal its text names after "kill ".
    VmRun r = compile_and_run(v, {{"quitter", R"(
function main()
{
  vsh.mesg$("before kill 3")
  vsh.mesg$("after")
}
)"}});
    EXPECT_EQ(r.result.status, 0) << r.log;
    EXPECT_EQ(r.messages, "before kill 3\n") << r.log;
    size_t list = r.log.find("**** S T A R T  Proces list: ****");
    ASSERT_NE(list, std::string::npos) << r.log;
    EXPECT_NE(r.log.find("object : 'quitter'", list), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("**** E N D  Proces list ****", list), std::string::npos);
    EXPECT_NE(r.log.find("**** S T A R T  Screen dump: ****", list), std::string::npos);
    EXPECT_NE(r.log.find("**** E N D  Screen dump ****", list), std::string::npos);
}

TEST(VshellServices, BadInputIsReportedAndIgnored)
{
    vic_test::VicRoot v;
    VmRun r = compile_and_run(v, {{"badin", R"(
long r
function main()
{
  signal(12, 2)
  r = vms.send("a", 1, "nobody.holds", 0)
  r = r + vms.send("b", 1, "nobody.either", 0)
  vsh.mesg$(r)
  vsh.mesg$(activate("no_such_object"))
}
)"}});
    EXPECT_EQ(r.result.status, 0) << r.log;
    EXPECT_EQ(r.messages, "0\n0\n") << r.log;
    EXPECT_NE(r.log.find("signal type 12 unknown"), std::string::npos) << r.log;
    EXPECT_EQ(count(r.log + r.result.err, "Can't open vms_mask"), 1u) << r.log << r.result.err;
    EXPECT_NE(r.log.find("Can't read session or object (no_such_object)"), std::string::npos) << r.log;
}

TEST(VshellServices, ALanguageMessageFileChangesOneText)
{
    vic_test::VicRoot v;
    v.root.write("lib/textinf/mrtext02", "MR_NULL_POINTER \"Null-Zeiger bei '%s'\"\n"
                                         "MR_TYPEMIS \"%d Typen\"\n");
    setenv("AL_TEXT_LANG", "2", 1);
    // A built-in of a subsystem this build leaves out is reported with it.
    VmRun r = compile_and_run(v, {{"langtwo", R"(
string nowhere(10) based
function main()
{
  vsh.mesg$("start")
  nowhere = "x"
  vsh.mesg$("not reached")
}
)"}});
    unsetenv("AL_TEXT_LANG");
    EXPECT_EQ(r.messages, "start\n") << r.log;
    EXPECT_NE(r.log.find("Null-Zeiger bei"), std::string::npos) << r.log;
    // A translation with other conversions is logged (in the runtime's log:
    // the VM log is not open yet when the message file is read).
    std::string runtime_log = v.root.read("log/log.vshell");
    EXPECT_NE(runtime_log.find("message MR_TYPEMIS"), std::string::npos) << runtime_log;
}

// SIGTERM and SIGINT stop a VM whose process holds a pipe to a command that
// does not end, for reading and for writing: the stop closes the pipes and
// does not wait for the commands (which the test ends itself afterwards).
TEST(VshellServices, TerminateAndInterruptStopAVmThatHoldsPipesToCommandsThatDoNotEnd)
{
    vic_test::VicRoot v;
    v.source("pipehold.4gl", R"(
long r, w
function main()
{
  r = pipe.open("echo $$ > reader.pid; exec sleep 600", "r")
  w = pipe.open("echo $$ > writer.pid; exec sleep 600", "w")
  vsh.mesg$(sprintf$("ready %d %d", r > 0, w > 0))
  while 1
    suspend(1000)
  endwhile
}
)");
    auto c = v.vic({"-o", "pipehold", "pipehold.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    for (int signal_number : {SIGTERM, SIGINT}) {
        std::string log = v.root.path("tmp/pipehold.log");
        std::remove(log.c_str());
        for (const char *f : {"src/reader.pid", "src/writer.pid"}) std::remove(v.root.path(f).c_str());
        pid_t vm = fork();
        if (vm == 0) {
            if (chdir(v.root.path("src").c_str()) != 0) _exit(127);
            std::string bin = vse_test::bin_dir() + "/vshell";
            execl(bin.c_str(), bin.c_str(), "-server", "-install", "-keeplog", "-logfile", log.c_str(), "pipehold",
                  (char *)nullptr);
            _exit(127);
        }
        bool ready = false;
        for (int i = 0; i < 600 && !ready; ++i) {
            ready = v.root.read("tmp/pipehold.log").find("ready 1 1") != std::string::npos &&
                    !v.root.read("src/reader.pid").empty() && !v.root.read("src/writer.pid").empty();
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(ready) << v.root.read("tmp/pipehold.log");
        auto start = std::chrono::steady_clock::now();
        kill(vm, signal_number);
        int status = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            ended = waitpid(vm, &status, WNOHANG) == vm;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ended) {
            kill(vm, SIGKILL);
            waitpid(vm, &status, 0);
        }
        for (const char *f : {"src/reader.pid", "src/writer.pid"})
            if (int pid = std::atoi(v.root.read(f).c_str()); pid > 1) kill(pid, SIGKILL);
        // A loose bound: a stop that waited would take the command's 600 seconds.
        EXPECT_TRUE(ended && seconds < 10) << "signal " << signal_number << " after " << seconds << " s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal_number;
        std::printf("signal %d stopped the VM in %.3f s\n", signal_number, seconds);
        EXPECT_NE(v.root.read("tmp/pipehold.log").find(signal_number == SIGTERM ? "vshell received SIGTERM "
                                                                                 : "vshell received SIGINT "),
                  std::string::npos);
    }
}
