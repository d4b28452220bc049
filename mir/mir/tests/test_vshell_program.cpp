// The program vshell as users start it: its refusals and exit statuses, the
// usage and version output, and a session without display and without
// database (-server -install) that runs an object to its end, with the VM
// log in its own line format, created owner-only and never through a link.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/mb/tests/locale_data.h"
#include "tests/objasm/objasm.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

// Programs have to declare this themselves; signal_status passes it on, so the VM it starts gets
// the test's environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using vse_test::run_program;

// An object whose main function ends its process through the built-in exit.
const char kExitObject[] = "object\nfunction main\n JSR_0P exit\n RET\nend\n";
// An object that never ends by itself.
const char kLoopObject[] = "object\nfunction main\n loop:\n NOP\n B_BRA loop\n RET\nend\n";

// Each test has an installation root of its own, so logs and the migrations file cannot leak from
// one test into another.
class VshellProgram : public ::testing::Test {
protected:
    vse_test::VseRoot root;

    void SetUp() override
    {
        // The user the VM runs as needs a user file.
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\npacc: Install\n");
    }
    // Assembles a text into obj/name below the root and returns the full path, which is given to
    // the VM as its start object. A failed assembly is reported here but does not stop the test.
    std::string object(const std::string &name, const char *text)
    {
        std::string path = root.path("obj/" + name);
        root.write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    }
    // Collects the logs that the VM named itself, recognised by the prefix "vshell."; a log named
    // through -logfile is not found unless its name starts that way. The directory has to exist,
    // as the iterator throws otherwise.
    std::vector<std::string> tmp_logs() const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(root.path("tmp")))
            if (e.path().filename().string().rfind("vshell.", 0) == 0) names.push_back(e.path().string());
        return names;
    }
};

TEST_F(VshellProgram, RefusesToStartWithoutUserInterfaceOrServerMode)
{
    auto r = run_program("vshell", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("V:0000000:::(-0001):Please start the user interface or enter any valid options "
                         "(use -? for options)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(VshellProgram, UnknownOptionPrintsUsageAndExitsOne)
{
    auto r = run_program("vshell", {"-nosuchoption"});
    // The message about the option and the whole usage text both go to standard error, where the
    // checks below look for them.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown argument: -nosuchoption"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: vshell [options] [program...]\noptions:\n\n-vV\t\t\t: show program version\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("-nolog\t\t\t: stdout and stderr will go to the controlling terminal\n"
                         "\t\t  (if possible - on remote connection no output will appear)\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("-logfile <file>\t\t: log stdout/stderr output in <file>\n"), std::string::npos);
    EXPECT_NE(r.err.find("-server\t\t\t: run as a server without UI\n"), std::string::npos);
    // Options the usage does not list.
    for (const char *hidden : {"-norefs", "-install", "-logtime", "-tracelevel", "-vse\t"})
        EXPECT_EQ(r.err.find(std::string("\n") + hidden), std::string::npos) << hidden;
}

TEST_F(VshellProgram, VersionOptionsPrintTheVersionBlock)
{
    for (const char *o : {"-v", "-V"}) {
        auto r = run_program("vshell", {o});
        EXPECT_EQ(r.status, 0) << o;
        // Even the requested version text is written to standard error, although the status is 0.
        EXPECT_NE(r.err.find("Portingset"), std::string::npos) << r.err;
    }
}

TEST_F(VshellProgram, DisplaySessionWithoutItsCharacterSetsOrItsDisplayServerEnds)
{
    // A display session selects the user's locale first: an installation
    // without its compiled character sets cannot serve one.
    auto r = run_program("vshell", {"-va", "-nolog"});
    // -nolog is needed here: without it the message would go to the log and not to r.err.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ZSSsetlocale"), std::string::npos) << r.err;

    // With the character sets in place the start gets past the locale step. Status 2 instead of 1
    // shows that it now ends at a later point.
    locale_test::make_installation(root, "iso88591: ISO88591, NULL\n");
    r = run_program("vshell", {"-va"});
    EXPECT_EQ(r.status, 2) << r.err;
}

TEST_F(VshellProgram, ServerInstallRunsObjectToItsEndAndRemovesLog)
{
    std::string obj = object("oend", kExitObject);
    auto r = run_program("vshell", {"-server", "-install", obj});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output and error went to the log, which the stop removed.
    EXPECT_EQ(r.out, "");
    // Empty output is expected even if something went wrong, because it was sent to a log that is
    // gone. That is why the run is repeated with a kept log.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tmp_logs().empty());

    // The same run with its log kept: the object was found and ended in order.
    std::string log = root.path("tmp/end.log");
    r = run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log, obj});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(root.exists("tmp/end.log"));
    // A missing object would be logged with these words, so their absence shows that the object
    // was really started.
    EXPECT_EQ(root.read("tmp/end.log").find("Cannot execute"), std::string::npos) << root.read("tmp/end.log");
}

TEST_F(VshellProgram, VseOptionNamesTheInstallationRoot)
{
    // The environment names a root that does not exist, so the run can only succeed if -vse takes
    // precedence over it.
    std::string obj = object("oend", kExitObject);
    auto r = run_program("vshell", {"-vse", root.root(), "-server", "-install", "-keeplog", obj}, "",
                         {{"VSE", "/nonexistent/vse"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp_logs().size(), 1u);   // the log went below the root named by -vse
}

TEST_F(VshellProgram, KeptLogIsOwnerOnlyAndInLineFormat)
{
    // No object: the sleeping server object is missing, which is logged, and
    // the VM stops in order.
    auto r = run_program("vshell", {"-server", "-install", "-keeplog"});
    // Status 3 sets this case apart from the refusals with 1 and the failed display start with 2.
    EXPECT_EQ(r.status, 3) << "the start object could not be loaded";
    auto logs = tmp_logs();
    ASSERT_EQ(logs.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(logs[0].c_str(), &st), 0);
    // The mask removes the bits for the file type. What remains must be exactly read and write for
    // the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = root.read("tmp/" + fs::path(logs[0]).filename().string());
    // The number in brackets is 00000 and not -0001, so this line was logged when a process was
    // already current.
    EXPECT_NE(text.find("V:0000000:::(00000):Cannot execute process oxqmidsleeping\n"), std::string::npos)
        << text;
}

TEST_F(VshellProgram, LogTagAddsProcessIdAndLogtimeAStamp)
{
    std::string log = root.path("tmp/tagged.log");
    auto r = run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log, "-logtag", "T1", "-logtime"});
    EXPECT_EQ(r.status, 3) << "no start object";
    std::string text = root.read("tmp/tagged.log");
    // Both optional fields are filled here: date and time with milliseconds after the line number,
    // then the tag followed by a process id of five digits. In the test above the same fields are
    // empty.
    std::regex line(R"(V:0000000:\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\.\d{3}\]:T1:\d{5}:\(00000\):Cannot execute)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST_F(VshellProgram, AppendLogKeepsEarlierContent)
{
    std::string log = root.write("tmp/app.log", "earlier\n");
    run_program("vshell", {"-server", "-install", "-keeplog", "-appendlog", "-logfile", log});
    std::string text = root.read("tmp/app.log");
    // Searching backwards from position 0 can match only at the start of the text, so the old
    // content has to come first.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    EXPECT_NE(text.find("Cannot execute process"), std::string::npos);
    // The same file without -appendlog: the earlier content is replaced.
    run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log});
    EXPECT_EQ(root.read("tmp/app.log").find("earlier"), std::string::npos);
}

TEST_F(VshellProgram, LogFileIsNeverOpenedThroughASymbolicLink)
{
    std::string victim = root.write("lib/victim", "precious\n");
    std::string link = root.path("tmp/link.log");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // The VM still runs as far as looking for its start object, so a log that cannot be opened
    // does not end it early.
    auto r = run_program("vshell", {"-server", "-install", "-logfile", link});
    EXPECT_EQ(r.status, 3) << "no start object";
    // The target must be neither emptied nor written to, and the link itself must still be there
    // after the VM stops.
    EXPECT_EQ(root.read("lib/victim"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(VshellProgram, NorefsNeedsTheMigrationsFile)
{
    std::string log = root.path("tmp/norefs.log");
    std::string obj = object("oend", kExitObject);
    auto r = run_program("vshell", {"-server", "-install", "-norefs", "-keeplog", "-logfile", log, obj});
    // The refusal does not stop the VM: it only logs a line, and the object runs to its end.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(root.read("tmp/norefs.log").find("norefs mode is not allowed"), std::string::npos);

    root.write("lib/defaults/migrations", "disable_refs_is_dangerous\n");
    // The log is started afresh, since -appendlog is not given, so the text read below comes from
    // this run alone.
    r = run_program("vshell", {"-server", "-install", "-norefs", "-keeplog", "-logfile", log, obj});
    EXPECT_EQ(r.status, 0);
    std::string text = root.read("tmp/norefs.log");
    EXPECT_NE(text.find("You are running without reference checks"), std::string::npos) << text;
    // The permission holds for one start; a further run with -norefs would need a new file.
    EXPECT_FALSE(root.exists("lib/defaults/migrations"));
}

// Starts the VM in the background, sends a signal once it runs and returns
// its exit status.
int signal_status(const std::string &log, const std::string &obj, int signal_number, int signal2 = 0)
{
    std::string bin = vse_test::bin_dir() + "/vshell";
    std::vector<std::string> args = {bin, "-server", "-install", "-keeplog", "-logfile", log, obj};
    std::vector<char *> argv;
    // The pointers stay valid because args is not changed after this loop.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Gives the VM time to start and set up its signal handling. A signal that came earlier would
    // meet the default action and simply kill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (signal2) {
        kill(pid, signal2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    kill(pid, signal_number);
    int status = 0;
    // Asks 100 times at intervals of 50 ms, so about 5 seconds, without blocking; a VM that hangs
    // cannot hang the test.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught, so the blocking wait after it returns and no zombie is left
    // behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
}

TEST_F(VshellProgram, HangupIsIgnoredAndTerminateStopsInOrder)
{
    std::string obj = object("oloop", kLoopObject);
    std::string log = root.path("tmp/signal.log");
    // The object loops for ever, so only a signal can end this run. Had SIGHUP kept its default
    // action, the result would be 129 and not 0.
    EXPECT_EQ(signal_status(log, obj, SIGTERM, SIGHUP), 0);
    std::string text = root.read("tmp/signal.log");
    EXPECT_NE(text.find("vshell received SIGHUP (ignored)"), std::string::npos) << text;
    EXPECT_NE(text.find("vshell received SIGTERM "), std::string::npos) << text;
}

}  // namespace
