// Debug trace and checkpoint log: the trace word from the environment, the
// trace file (its switch, its names, refused links, privileged programs),
// the checkpoint lines and their levels, appends from several processes, and
// the run timer. Each case is a program of its own in a child, since both
// facilities decide their state once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

namespace {

// Removed before each child sets its own values, so that settings in the environment of the test
// run cannot switch a facility on or redirect its file.
const char *const debug_vars[] = {"DBG", "DBGFILE", "CHKPNT", "CHKPNT_FILE", "DEBUG_LEVEL", "USER"};

// Prepares a child process. It must run before the case sets its variables, because it clears
// them, and before the first dbg() or ChkpntStart(), because their state is then fixed for the
// process. The program name reappears in the checkpoint log and in error messages.
void start(const VseRoot &root, const char *program)
{
    for (const char *v : debug_vars) unsetenv(v);
    set_vse(root.root().c_str());
    log_set_progname(program, LOG_DEST_STDERR);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newline is dropped from each line, and one at the very end adds no empty line, so the sizes
// checked below are counts of real lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// lstat() looks at the name itself, so a link counts as existing even when its target does not.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(DebugLevel, EnvironmentInOctalTracesResources)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "levels");
        // The value is read as octal: 4000 is 2048, which the hexadecimal output shows as 800.
        // With that level set, loading the default resources reports each setting looked for
        // below.
        setenv("DEBUG_LEVEL", "4000", 1);
        al_load_default_res();
        std::printf("%x", DEBUG_LEVEL);
        return 0;
    });
    EXPECT_EQ(r.out, "800");
    EXPECT_NE(r.err.find("Setting resource 'appl_server' to 'vshell'"), std::string::npos) << r.err;
}

TEST(DebugTrace, OffWithoutDbg)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "trace");
        // The result of dbg() becomes the exit status, so status 0 shows that a call with the
        // trace off counts as success.
        return dbg("a/b.cpp", 7, "x");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(root.path("log")));
}

TEST(DebugTrace, LinesGoToTheNamedFilePrivately)
{
    VseRoot root;
    std::string file = root.path("tmp/trace.out");
    auto r = in_child([&] {
        start(root, "trace");
        setenv("DBG", "", 1);   // set, even empty, switches the trace on
        setenv("DBGFILE", file.c_str(), 1);
        // With no bits masked out, the 0600 checked below has to come from the mode the trace file
        // is created with.
        umask(0);
        int a = dbg("/src/lib/al_1/some.cpp", 42, "hello %d", 7);
        int b = dbg("plain.cpp", 12345, "%s", std::string(600, 'y').c_str());
        return a == 0 && b == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(slurp(file));
    ASSERT_EQ(lines.size(), 2u);
    // The directory part is dropped and the line number is right-aligned in four places after a
    // blank; a longer number such as 12345 simply takes more room.
    EXPECT_EQ(lines[0], "some.cpp   42 hello 7");
    EXPECT_EQ(lines[1].rfind("plain.cpp 12345 yyy", 0), 0u);
    EXPECT_LT(lines[1].size(), 600u);   // cut to the trace line's buffer
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugTrace, DefaultFileAndStandardError)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "trace");
        setenv("DBG", "1", 1);
        dbg("x.cpp", 1, "first");
        // The default file name ends in the process id, so the child hands its own id back to the
        // parent.
        std::printf("%d", (int)getpid());
        return 0;
    });
    EXPECT_EQ(slurp(root.path("log/dbg." + r.out)), "x.cpp    1 first\n");

    r = in_child([&] {
        start(root, "trace");
        setenv("DBG", "1", 1);
        // The word "stderr" selects the stream and is not taken as a file name.
        setenv("DBGFILE", "stderr", 1);
        return dbg("y.cpp", 2, "to %s", "stderr");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "y.cpp    2 to stderr\n");
    // With the trace on standard error, standard output is expected to hold a single carriage
    // return.
    EXPECT_EQ(r.out, "\r");
}

TEST(DebugTrace, UnopenableFileSwitchesTheTraceOff)
{
    VseRoot root;
    std::string target = root.path("tmp/target");
    root.write("tmp/target", "keep\n");
    symlink(target.c_str(), root.path("tmp/link").c_str());
    struct Case { std::string file; };
    // Two ways for the open to fail: a directory that does not exist, and a symbolic link, which
    // is refused although its target could be written.
    const Case cases[] = {{root.path("no/such/dir/file")}, {root.path("tmp/link")}};
    for (const Case &c : cases) {
        auto r = in_child([&] {
            start(root, "trace");
            setenv("DBG", "1", 1);
            setenv("DBGFILE", c.file.c_str(), 1);
            // The failed open returns -1 and switches the trace off, so the second call returns 0
            // as it does when DBG is unset.
            int first = dbg("x.cpp", 1, "a");
            int second = dbg("x.cpp", 2, "b");
            std::printf("%d %d", first, second);
            return 0;
        });
        EXPECT_EQ(r.out, "-1 0") << c.file;
    }
    EXPECT_EQ(slurp(target), "keep\n");   // never written through the link
}

// A program whose effective user is not its real one ignores the file names
// of the environment and uses the default names below the installation.
TEST(DebugTrace, PrivilegedProgramsIgnoreNamedFiles)
{
    struct passwd *nobody = getpwnam("nobody");
    // Only root can take on another effective user here, so the case is skipped for everyone else.
    if (getuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    VseRoot root;
    // Once the child runs as nobody it still has to reach the installation and create files in
    // log, which these modes allow.
    chmod(root.root().c_str(), 0755);
    chmod(root.path("log").c_str(), 0777);
    std::string named = root.path("tmp/named");
    auto r = in_child([&] {
        start(root, "setuid");
        setenv("DBG", "1", 1);
        setenv("DBGFILE", named.c_str(), 1);
        setenv("CHKPNT", "1", 1);
        setenv("CHKPNT_FILE", named.c_str(), 1);
        // Changes only the effective user, so the real one stays root and the two differ. It has
        // to come before the first dbg() and ChkpntStart(), which choose their files.
        if (seteuid(nobody->pw_uid) != 0) return 99;
        dbg("x.cpp", 1, "a");
        CheckpointMark mark;
        ChkpntStart(&mark);
        ChkpntStop(&mark, "t", "m");
        std::printf("%d", (int)getpid());
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(named));
    EXPECT_EQ(slurp(root.path("log/dbg." + r.out)), "x.cpp    1 a\n");
    // Three lines: the column heading, the Start line and the one step.
    EXPECT_EQ(lines_of(slurp(root.path("log/chkpnt" + r.out + ".log"))).size(), 3u);
}

// ---- checkpoint log --------------------------------------------------------------------------

const std::regex checkpoint_line(
    R"(\d{6}:\d{6}\.\d{3}:(\d{3}):\d{4}\.\d{3}:\d{4}\.\d{3}:\d{4}\.\d{3}:\d{4}\.\d{3}:\d{4}\.\d{3}:(.{20}):(.*))");

// The three groups captured by checkpoint_line: the level as three digits, the tag in its 20
// columns with padding, and the rest of the line as the message.
struct Parsed { std::string level, tag, message; };

std::vector<Parsed> parse(const std::vector<std::string> &lines)
{
    std::vector<Parsed> out;
    for (const std::string &line : lines) {
        std::smatch m;
        // A line that does not fit keeps its place with "?" as level and tag, so indexes still
        // match the input and a failed check shows the whole text.
        if (std::regex_match(line, m, checkpoint_line)) out.push_back({m[1], m[2], m[3]});
        else out.push_back({"?", "?", line});
    }
    return out;
}

TEST(Checkpoint, OffUnlessChkpntBeginsWithOne)
{
    VseRoot root;
    // The cast gives all elements one type; a bare nullptr beside string literals would leave the
    // type of the list undecided.
    for (const char *value : {static_cast<const char *>(nullptr), "0", "yes"}) {
        auto r = in_child([&] {
            start(root, "chk");
            if (value) setenv("CHKPNT", value, 1);
            CheckpointMark mark;
            int a = ChkpntStart(&mark);
            int b = ChkpntStop(&mark, "t", "m");
            // With the log off both calls return 0 and no file appears.
            std::printf("%d %d", a, b);
            return 0;
        });
        EXPECT_EQ(r.out, "0 0") << (value ? value : "unset");
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.path("log")));
}

TEST(Checkpoint, NestedStepsAndTheirLines)
{
    VseRoot root;
    std::string file = root.path("tmp/chk.log");
    auto r = in_child([&] {
        start(root, "chk");
        setenv("CHKPNT", "1", 1);
        setenv("CHKPNT_FILE", file.c_str(), 1);
        CheckpointMark outer, inner;
        // ChkpntStart() returns the new nesting depth and ChkpntStop() the depth left, so the four
        // results are 1, 2, 1 and 0. Steps are stopped in the reverse order of their start.
        int a = ChkpntStart(&outer);
        int b = ChkpntStart(&inner);
        // The three newlines at the end shrink to the one that ends the line; the null format in
        // the next call gives an empty message.
        int c = ChkpntStop(&inner, "inner", "step %d\n\n\n", 2);
        int d = ChkpntStop(&outer, "outer", nullptr);
        std::printf("%d %d %d %d %d", a, b, c, d, (int)getpid());
        return 0;
    });
    int pid = 0, a, b, c, d;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d %d %d", &a, &b, &c, &d, &pid), 5) << r.err;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(d, 0);
    std::string text = slurp(file);
    auto lines = lines_of(text);
    // Heading, Start line and one line for each stopped step. Starting the inner step adds no
    // line, and the inner step comes first because it stops first.
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0] + "\n",
              "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n");
    // The heading does not fit the pattern and is left out, so parsed[0] is the Start line.
    auto parsed = parse({lines.begin() + 1, lines.end()});
    EXPECT_EQ(parsed[0].level, "001");
    EXPECT_EQ(parsed[0].tag, "Start               ");
    EXPECT_EQ(parsed[0].message, "progname=chk, pid=" + std::to_string(pid));
    // A step is logged with the depth it ran at, not the depth left after it: 002 for the inner
    // step, though its stop returned 1.
    EXPECT_EQ(parsed[1].level, "002");
    EXPECT_EQ(parsed[1].tag, "inner               ");
    EXPECT_EQ(parsed[1].message, "step 2");
    EXPECT_EQ(parsed[2].level, "001");
    EXPECT_EQ(parsed[2].message, "");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n"), std::string::npos);   // a message ends in exactly one newline
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Checkpoint, DefaultFileAndUnopenableFile)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "chk");
        setenv("CHKPNT", "1", 1);
        CheckpointMark mark;
        ChkpntStart(&mark);
        ChkpntStop(&mark, "t", "done");
        std::printf("%d", (int)getpid());
        return 0;
    });
    auto lines = lines_of(slurp(root.path("log/chkpnt" + r.out + ".log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(parse({lines[2]})[0].message, "done");

    symlink(root.path("tmp/elsewhere").c_str(), root.path("tmp/link").c_str());
    // For both a missing directory and a link, ChkpntStart() reports the failure under the
    // program's name and returns 0, as when the log is off.
    for (std::string file : {root.path("no/dir/chk"), root.path("tmp/link")}) {
        r = in_child([&] {
            start(root, "chk");
            setenv("CHKPNT", "1", 1);
            setenv("CHKPNT_FILE", file.c_str(), 1);
            CheckpointMark mark;
            std::printf("%d", ChkpntStart(&mark));
            return 0;
        });
        EXPECT_EQ(r.out, "0");
        EXPECT_NE(r.err.find("chk: Failed to open file '" + file + "'"), std::string::npos) << r.err;
    }
    // The link pointed at a name that did not exist; opening through it would have created that
    // file.
    EXPECT_FALSE(exists(root.path("tmp/elsewhere")));
}

// Processes that share one file append whole lines.
TEST(Checkpoint, SeveralProcessesAppendWholeLines)
{
    VseRoot root;
    std::string file = root.path("tmp/shared.log");
    const int processes = 4, steps = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        // Forked directly so that all writers run at the same time. start() is not used, so the
        // child clears the variables and sets the root itself.
        pid_t pid = fork();
        if (pid == 0) {
            for (const char *v : debug_vars) unsetenv(v);
            set_vse(root.root().c_str());
            setenv("CHKPNT", "1", 1);
            setenv("CHKPNT_FILE", file.c_str(), 1);
            for (int i = 0; i < steps; ++i) {
                CheckpointMark mark;
                ChkpntStart(&mark);
                ChkpntStop(&mark, "step", "process %d step %d %s", p, i, std::string(300, 'z').c_str());
            }
            // Leaves at once, without running the exit handlers or flushing the stream buffers
            // inherited from the test program.
            _exit(0);
        }
        children.push_back(pid);
    }
    // The file is read only after every writer has ended.
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    auto lines = lines_of(slurp(file));
    // Each process adds its own heading, a Start line and 200 steps: 4 * 202 = 808 lines.
    ASSERT_EQ(lines.size(), (size_t)processes * (steps + 2));
    int headers = 0, good = 0;
    for (const std::string &line : lines) {
        if (line.rfind("DATE  :", 0) == 0) ++headers;
        else if (std::regex_match(line, checkpoint_line)) ++good;
    }
    // A line that fits neither form is counted in neither total, so lines torn by mixed writes
    // leave the sums short of 4 headings and 804 checkpoint lines.
    EXPECT_EQ(headers, processes);
    EXPECT_EQ(good, processes * (steps + 1));
}

TEST(RunTimer, PrintsElapsedAndCpuTimes)
{
    auto r = in_child([] {
        start_time();
        end_time("a-label-longer-than-fifteen");
        return 0;
    });
    // The label is cut to 15 characters, "a-label-longer-". The elapsed time is a whole number and
    // the four CPU times have two decimals.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(R"(a-label-longer-: +\d+ rt +\d+\.\d\d u +\d+\.\d\d s +\d+\.\d\d cu +\d+\.\d\d cs\n)")))
        << r.err;
}

}  // namespace
