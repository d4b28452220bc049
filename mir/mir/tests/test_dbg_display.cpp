// The debugger as a developer uses it: a program compiled with line
// information runs in the real vshell against the test display server,
// which edits fields itself and answers each command-line input with the
// next line of a script; what the debugger draws is read from the
// server's log, what the program says from the VM's.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using Server = vse_test::DisplayServer;

const char kProgram[] = R"4gl(long x, y, a(5)
string s(20)

function long add(long n)
{
  long r
  r = n + 1
  return(r)
}

function main()
{
  x = 255
  s = "ab"
  a(3) = 9
  y = add(x)
  vsh.mesg$(sprintf$("y %d", y))
  x = 1
  x = 2
  y = add(y)
  vsh.mesg$(sprintf$("x %d y %d", x, y))
}
)4gl";

const char kFatal[] = R"4gl(long x, zero

function main()
{
  x = 7
  x = x / zero
  vsh.mesg$("not reached")
}
)4gl";

const char kBets[] = R"4gl(long x, y, k

function setboth(reference long a, reference long b)
{
  a = 10
  b = 20
}

function main()
{
  x = 1
  setboth(x, y)
  k = 3
  k = 4
  vsh.mesg$(sprintf$("x %d y %d k %d", x, y, k))
}
)4gl";

struct Session {
    std::string messages;   // what the program logged
    std::string drawn;      // the server's log
    int status = -1;
};

class Debugger : public ::testing::Test {
protected:
    vic_test::VicRoot v;

    void SetUp() override
    {
        v.source("dbg.4gl", kProgram);
        auto c = v.vic({"-l", "-o", "dbg", "dbg.4gl"});
        ASSERT_EQ(c.status, 0) << c.err;
    }
    // Runs the program with the commands as the answers of the input lines.
    Session run(const std::vector<std::string> &commands, const std::vector<std::string> &options = {})
    {
        return run_object("dbg", commands, options);
    }
    Session run_object(const std::string &object, const std::vector<std::string> &commands,
                       const std::vector<std::string> &options = {})
    {
        std::string script;
        for (const std::string &c : commands) script += "field \"" + c + "\"\n";
        v.root.write("server.script", script);
        std::remove(v.root.path("tmp/va.to.vshell").c_str());
        std::remove(v.root.path("tmp/vshell.to.va").c_str());
        Server server({"-manual", "-fieldedit", "-log", v.root.path("server.log"), "-script",
                       v.root.path("server.script")},
                      v.root.path("server.out"));
        for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                         vse_test::bin_dir() + "/vshell", "-va", "-install"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(object);
        auto r = vse_test::run_program("/bin/sh", args, "", {}, 60);
        Session s;
        s.status = r.status;
        EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
        static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        size_t start = 0;
        while (start < r.err.size()) {
            size_t end = r.err.find('\n', start);
            if (end == std::string::npos) end = r.err.size();
            std::smatch m;
            std::string one = r.err.substr(start, end - start);
            if (std::regex_match(one, m, line)) s.messages += m[1].str() + "\n";
            start = end + 1;
        }
        s.drawn = v.root.read("server.log");
        return s;
    }
};

// The texts drawn, in order, one per line: the data of the print and
// field requests.
std::string drawn_texts(const std::string &log)
{
    static const std::regex data(R"(DsN(data|oinp) : \([a-z *]+\)\(\d+\)=\"(.*)\")");
    std::string out;
    for (std::sregex_iterator it(log.begin(), log.end(), data), end; it != end; ++it) out += (*it)[2].str() + "\n";
    return out;
}

// Each text found after the one before it.
void expect_in_order(const std::string &text, const std::vector<std::string> &wanted)
{
    size_t at = 0;
    for (const std::string &w : wanted) {
        size_t found = text.find(w, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << w << "\n" << text;
        at = found + w.size();
    }
}

TEST_F(Debugger, StopsStepsBreaksShowsAndAssigns)
{
    Session s = run({"b dbg.4gl 16", "c",                 // pending, resolved when dbg.4gl starts
                     "x/x", "x/X", "x/o", "a",
                     // The variables page by page.
                     "L", "y", "y", "y", "s", "f", "return", "y",
                     "b 3", "b 19", "B", "d 19", "b 20", "D", "s 1 2", "nosuch+1",
                     "c 3", "x := 5", "S", "clear", "x/x", "q"});
    EXPECT_EQ(s.status, 0);
    // The program ran up to the line where it was ended.
    EXPECT_EQ(s.messages, "y 256\n");
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {
        // The first line instruction of the process.
        " Type \"help\" or \"?\" for command reference", ">0018: {", " Executing:vic_stdlib:00018 - Source:vic_stdlib",
        "b dbg.4gl 16", " b: Breakpoint unresolved (pending)",
        "c", "Running...", " Breakpoint hit at 16 in dbg.4gl", ":   y = add(x)", " Executing:dbg.4gl:00016 - Source:dbg.4gl",
        "x/x", " x = 0xff (255)", "x/X", " x = 0x000000ff (255)", "x/o", " x = 0377 (255)",
        // Only the non-zero element.
        "a", " a(3)              = 9",
        // The variables with values: zeros left out, arrays by element.
        "L", "  More ? ", "  More ? ", "  More ? ", " x                 = 255", " s                 = \"ab\"", " a(3)              = 9",
        "s", " Executing:dbg.4gl:00005 - Source:dbg.4gl",
        "f", "#001", "add", "(n=255) at ", "dbg.4gl:5", "#000", "main", "() at ", "dbg.4gl:16",
        // Back in main after the call.
        "return", "Running...", " Executing:dbg.4gl:00017 - Source:dbg.4gl",
        "y", " y = 256",
        "b 3", " b: No statement found at 3",
        "b 19", " Breakpoint set at 19 in dbg.4gl", "B", " 2 breakpoint(s) in dbg.4gl", "   dbg.4gl        16", "   dbg.4gl        19",
        "d 19", " Breakpoint deleted at 19 in dbg.4gl", "b 20", " Breakpoint set at 20 in dbg.4gl",
        "D", " D: All breakpoints deleted",
        "s 1 2", " s: Illegal command (format)",
        "nosuch+1", "nosuch",
        // Three lines on: 18, 19 and the stop at 20.
        "c 3", "Running...", " Executing:dbg.4gl:00020 - Source:dbg.4gl",
        "x := 5", " Assignment: x to 5",
        // Over the call, not into it.
        "S", "Running...", " Executing:dbg.4gl:00021 - Source:dbg.4gl",
        "clear", "x/x", " x = 0x5 (5)", "q"});
    EXPECT_EQ(d.find("Executing:dbg.4gl:00007"), std::string::npos) << d;
    EXPECT_EQ(d.find("Breakpoint hit at 20"), std::string::npos) << d;

    // The history file: the layout, then the commands, most recent first;
    // one entered twice stands once, one-letter commands not at all.
    const passwd *pw = getpwuid(getuid());
    std::string history = v.root.read(std::string("lib/user/h") + pw->pw_name);
    EXPECT_EQ(history.rfind("# l=24 sl=20 c=80 sc=90 sp=11 swin=0\nx/x\nclear\nx := 5\nc 3\nnosuch+1\ns 1 2\n", 0), 0u) << history;
    EXPECT_EQ(history.find("x/x", 5), history.find("x/x")) << history;
    struct stat st{};
    ASSERT_EQ(stat(v.root.path(std::string("lib/user/h") + pw->pw_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without the debugger the program runs through and no window is made.
    Session plain = run({"c"}, {"-nodebug"});
    EXPECT_EQ(plain.messages, "y 256\nx 2 y 257\n");
    EXPECT_EQ(plain.drawn.find("Executing:"), std::string::npos);
}

TEST_F(Debugger, FatalErrorStopsAtTheLastLineAndCannotContinue)
{
    v.source("fat.4gl", kFatal);
    auto c = v.vic({"-l", "-o", "fat", "fat.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    // A history from an earlier run is read: its commands stay in the file.
    const passwd *pw = getpwuid(getuid());
    std::string name = std::string("lib/user/h") + pw->pw_name;
    v.root.write(name, "# l=37 sl=20 c=90 sc=90 sp=11 swin=0\nold command\n");
    std::string script = "field \"c\"\nfield \"s\"\nfield \"return\"\nfield \"q\"\n";
    Session s = run_object("fat", {"c", "s", "return", "q"});
    EXPECT_EQ(s.messages.find("not reached"), std::string::npos) << s.messages;
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {"c", " Executing:fat.4gl:00006 - Source:fat.4gl", " Can not continue", "s", " Can not continue",
                        "return", " Can not continue", "q"});
    std::string history = v.root.read(name);
    EXPECT_NE(history.find("\nreturn\nold command\n"), std::string::npos) << history;
}

// A process that runs on with nothing pending at its lines passes them
// without the line hook; a fatal error many lines later, in a called
// function, still stops at the line where it happened, and a breakpoint
// set at a stop afterwards is met again.
const char kQuiet[] = R"4gl(long i, k, zero

function long part(long n)
{
  long r
  r = n * 2
  if n = 40 then
    r = r / zero
  endif
  return(r)
}

function main()
{
  k = 0
  i = 0
  while i < 50
    k = k + part(i)
    i = i + 1
  endwhile
  vsh.mesg$("not reached")
}
)4gl";

TEST_F(Debugger, RunningOnQuietlyAFatalErrorStopsAtItsLine)
{
    v.source("quiet.4gl", kQuiet);
    auto c = v.vic({"-l", "-o", "quiet", "quiet.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    Session s = run_object("quiet", {"c", "i", "k", "q"});
    EXPECT_EQ(s.messages.find("not reached"), std::string::npos) << s.messages;
    // The report names the line too, though the lines before it only
    // noted where they stood.
    EXPECT_NE(s.drawn.find("float exception in 'quiet' at line 8"), std::string::npos) << s.drawn;
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {"c", " Executing:quiet.4gl:00008 - Source:quiet.4gl", " Can not continue", "i", "40", "k",
                        "1560", "q"});
}

// A loop of one-instruction statements, which the interpreter runs in
// quickened steps across its line instructions while the debugger is quiet:
// a stop entry, a breakpoint and a count of lines set inside it still meet
// every line, on the right line and iteration, and the quiet run after them
// leaves the right values and stops a fatal error at its line.
const char kTight[] = R"4gl(long n, tot, zero

function main()
{
  tot = 0
  n = 0
  while n < 3000
    tot = tot + n
    n = n + 1
  endwhile
  vsh.mesg$(sprintf$("tot %d n %d", tot, n))
  tot = n / zero
  vsh.mesg$("not reached")
}
)4gl";

TEST_F(Debugger, TightLoopLinesMeetStopsBreakpointsAndCounts)
{
    v.source("tight.4gl", kTight);
    auto c = v.vic({"-l", "-o", "tight", "tight.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    Session s = run_object("tight", {"stop if n = 1234", "c", "n", "tot", "delete 1", "b 8", "c", "n", "D",
                                     "c 4", "n", "c", "n", "q"});
    EXPECT_EQ(s.messages, "tot 4498500 n 3000\n");
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {
        "stop if n = 1234", " [1] stop if \"n = 1234\"",
        // n became 1234 at line 9: the next line, the loop's end, stops.
        "c", " [1] stopped on \"n = 1234\"", " Executing:tight.4gl:00010", "n", " n = 1234", "tot", " tot = 760761",
        "delete 1", " [1] deleted",
        "b 8", " Breakpoint set at 8 in tight.4gl", "c", " Breakpoint hit at 8 in tight.4gl", "n", " n = 1234",
        // Four lines on: 9, 10, 8 and the stop at 9 of the next iteration.
        "D", "c 4", " Executing:tight.4gl:00009", "n", " n = 1235",
        // Quiet to the end: the fatal error stops at its own line.
        "c", " Executing:tight.4gl:00012", " Can not continue", "n", " n = 3000", "q"});
}

TEST_F(Debugger, StopInStopIfAndTracesAreNumberedListedAndFire)
{
    v.source("bets.4gl", kBets);
    auto c = v.vic({"-l", "-o", "bets", "bets.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<std::string> commands = {"stop in setboth", "t x", "T y", "t x", "c", "c", "c",
                                         "stop if k = 4", "delete 3", "stop if 2 = 3"};
    for (int i = 0; i < 7; ++i) commands.push_back("stop if k = 99");
    commands.insert(commands.end(), {"status", "status stop", "c", "q"});
    Session s = run_object("bets", commands);
    EXPECT_EQ(s.messages, "");
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {
        "stop in setboth", " [1] stop in \"setboth\"", "t x", " [2] trace on x (halt) ", "T y", " [3] trace on y",
        "t x", " Cannot trace variable twice", " x: Variable already traced",
        // x = 1 ran: the trace shows it and stops.
        "c", " x = 1", " [2] stopped on x", " Executing:bets.4gl:00012",
        "c", " [1] stopped in setboth", " Executing:bets.4gl:00004",
        // Both change in the one line of the call: both are shown.
        "c", " x = 10", " [2] stopped on x", " y = 20", " Executing:bets.4gl:00013",
        "stop if k = 4", " [4] stop if \"k = 4\"", "delete 3", " [3] deleted", "stop if 2 = 3", " [5] stop if",
        // Numbers go on after a deletion; the listing is in table order.
        "status", " [10] stop if", " [11] stop if", " [1] stop in", " [12] stop if", " [2] trace on x", " [4] stop if",
        " [5] stop if", " [6] stop if", " [7] stop if", " [8] stop if", " [9] stop if",
        // The stop-in entries first, then the stop-if ones.
        "status stop", " [1] stop in \"setboth\"", " [10] stop if", " [11] stop if", " [12] stop if", " [4] stop if",
        "c", " [4] stopped on \"k = 4\"", " Executing:bets.4gl:00015", "q"});
    EXPECT_EQ(d.find(" [3] stopped"), std::string::npos) << d;
}

const char kPaged[] = R"4gl(long a(20), i
string s(20)

function main()
{
  i = ptrace(pid, "trace.name", "the arguments")
  while i <= 20
    a(i) = i
    i = i + 1
  endwhile
  s = "x"
  vsh.mesg$("done")
}
)4gl";

// The spool viewer of the tests: names the file it was given.
const char kSpoolViewer[] = R"4gl(function main()
{
  vsh.mesg$(sprintf$("spool %s", argv$(1)))
}
)4gl";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> spooled_files(const std::string &messages)
{
    std::vector<std::string> out;
    static const std::regex spool(R"(spool (\S+)\n)");
    for (std::sregex_iterator it(messages.begin(), messages.end(), spool), end; it != end; ++it)
        out.push_back((*it)[1].str());
    return out;
}

TEST_F(Debugger, PagesAsksListsIntoFilesAndBrowsesTheHistory)
{
    v.source("pg.4gl", kPaged);
    auto c = v.vic({"-l", "-o", "pg", "pg.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    v.source("oxqstpdbgspool.4gl", kSpoolViewer);
    c = v.vic({"-o", "oxqstpdbgspool", "oxqstpdbgspool.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    Session s = run_object("pg", {"b pg.4gl 11", "c",
                                  // Two pages of the array, then stopped at the third.
                                  "a", "y", "n",
                                  // Asked for each breakpoint: deleted, kept, and no more questions.
                                  "b 6", "b 12", "d", "y", "n", "q", "B",
                                  "lp", "sym", "pending.events",
                                  // Escape, two older entries, one newer, then a command.
                                  "\x1b", "\x0b", "\x0b", "\\n", "i", "mem",
                                  "split 2", "width 200", "hide on", "swap off", "swin", "H", "cc", "ds", "cs",
                                  "q"});
    EXPECT_EQ(s.status, 0);
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {"c", " Breakpoint hit at 11 in pg.4gl",
                        "a", " a(1)              = 1", " a(8)              = 8", "  More ? ", " a(9)              = 9",
                        " a(16)             = 16", "  More ? ",
                        "d", "Delete breakpoint pg.4gl: 6 ?:", " Breakpoint deleted at 6 in pg.4gl",
                        "Delete breakpoint pg.4gl: 11 ?:", "Delete breakpoint pg.4gl: 12 ?:",
                        "B", " 2 breakpoint(s) in pg.4gl", "   pg.4gl         11", "   pg.4gl         12",
                        "Pending Events: 0",
                        // Browsing: each input starts with the entry looked at.
                        "history", "pending.events", "sym", "lp", "sym", "i", " i = 21"});
    // ptrace gave 1 (the process has a debugger): the array was filled from 1.
    EXPECT_EQ(d.find("a(17)"), std::string::npos) << d;
    EXPECT_EQ(d.find("Breakpoint deleted at 11"), std::string::npos) << d;
    EXPECT_EQ(d.find("Illegal command"), std::string::npos) << d;

    // lp and sym each made a file for the viewer, for the owner only.
    std::vector<std::string> files = spooled_files(s.messages);
    ASSERT_EQ(files.size(), 2u) << s.messages;
    struct stat st{};
    ASSERT_EQ(stat(files[0].c_str(), &st), 0) << files[0];
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string list = slurp(files[0]);
    EXPECT_EQ(list.rfind("survey of variables in program pg, page 1\n\r\n\r", 0), 0u) << list;
    EXPECT_NE(list.find("LONG    i                   \n\r"), std::string::npos) << list;
    EXPECT_NE(list.find("LONG    a(20) \n\r"), std::string::npos) << list;
    std::string symbols = slurp(files[1]);
    EXPECT_EQ(symbols.rfind("****** object: pg ; start of symboltbl *******\n\rSYMBOLS:\n", 0), 0u) << symbols;
    EXPECT_NE(symbols.find(" name (i)\n\r"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find(" name (main) refcount (1) pc ("), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("****** object: pg ; end of symboltbl *******\n\r"), std::string::npos) << symbols;
    EXPECT_EQ(s.messages.find("done"), std::string::npos) << s.messages;

    // The layout the commands made is the next debugger's.
    const passwd *pw = getpwuid(getuid());
    std::string history = v.root.read(std::string("lib/user/h") + pw->pw_name);
    EXPECT_EQ(history.rfind("# l=24 sl=20 c=132 sc=90 sp=5 swin=0\n", 0), 0u) << history;
}

// dbg_disp 0: the debugger beside the application in its main window,
// its windows placed by the dimension dialogs.
TEST_F(Debugger, BesideTheApplicationTheDialogsPlaceTheWindows)
{
    const passwd *pw = getpwuid(getuid());
    v.root.write(std::string("lib/user/u/u") + pw->pw_name, "timezone: UTC\npacc: b61\ndbg_disp: 0\n");
    v.source("pg.4gl", kPaged);
    auto c = v.vic({"-l", "-o", "pg", "pg.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    Session s = run_object("pg", {"b pg.4gl 11", "c",
                                  // Start line 23 is refused and 22 offered, which leaves room
                                  // for 3 lines; then line 14, column 5, 8 lines, 40 columns.
                                  "cs", "23", "", "5", "8", "\x0b", "\x0b", "14", "", "8", "40", "y",
                                  // Escape goes to the question: nothing changed.
                                  "cc", "\x1b", "y",
                                  // A search, one that fails, and a value named with a slash.
                                  "/vsh", "/nomatch", "i/", "q"});
    EXPECT_EQ(s.status, 0);
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {"cs", "Dim source window", "start line    :", "start column  :", "no of lines   :",
                        "no of columns :", "input ok (y/n):", " 12", "23", " 22", "", " 81", "5", " 12", "8", "  3",
                        // Back to the start line.
                        " 22", "14", "  5", "", "  3", "8", " 52", "40", "y", "cc", "Dim command window", "<27>", "y",
                        "/nomatch", " nomatch: Pattern not found", "i/", " i = 21"});
    // The source window made again at line 14, column 5 with 8 lines of 40
    // columns, right of the application no longer.
    static const std::regex made(
        R"(Request CreateCWindow [^\n]*\n[^\n]*DsNparent[^\n]*\n[^\n]*DsNtype[^\n]*\n[^\n]*DsNcolumn : \(int\)\t=4\n)"
        R"([^\n]*DsNrow : \(int\)\t=13\n[^\n]*DsNcolumns : \(int\)\t=40\n[^\n]*DsNrows : \(int\)\t=8\n)");
    EXPECT_TRUE(std::regex_search(s.drawn, made)) << s.drawn;
    // The command area started right of the application.
    static const std::regex beside(
        R"(Request CreateCWindow [^\n]*\n[^\n]*DsNparent[^\n]*\n[^\n]*DsNtype[^\n]*\n[^\n]*DsNcolumn : \(int\)\t=80\n)"
        R"([^\n]*DsNrow : \(int\)\t=0\n[^\n]*DsNcolumns : \(int\)\t=52\n[^\n]*DsNrows : \(int\)\t=2\n)");
    EXPECT_TRUE(std::regex_search(s.drawn, beside)) << s.drawn;
}

// With the VM editing the command line itself, the buttons of the debugger
// and clicks in its source window act as their commands.
TEST_F(Debugger, ButtonsAndClicksInTheSourceWindow)
{
    v.source("pg.4gl", kPaged);
    auto c = v.vic({"-l", "-o", "pg", "pg.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string keys;
    for (unsigned char ch : std::string("b pg.4gl 11")) keys += " " + std::to_string(ch);
    // Main window 11 holds the debugger's windows: 12 the whole, 13 the
    // command, 14 the info and 15 the source window, which shows 13 lines
    // from line 5. Rows and columns of clicks count from 1; row 2 is the
    // command line's.
    const std::string script = "after 1 ChangeMainWindow key 1 11" + keys + " 13\n"
                               "after 1 ChangeMainWindow event DsNbuttonSelect 1 11 1\n"     // Continue
                               "after 1 ChangeMainWindow event DsNbuttonSelect 1 11 11\n"    // Stack
                               "after 1 ChangeMainWindow event DsNbuttonPress 1 15 3 4 0 1\n"   // number of line 8
                               "after 1 ChangeMainWindow event DsNbuttonPress 1 15 16 3 0 1\n"  // the i of line 7
                               "after 1 ChangeMainWindow event DsNbuttonSelect 1 11 6\n";   // Quit
    v.root.write("server.script", script);
    std::remove(v.root.path("tmp/va.to.vshell").c_str());
    std::remove(v.root.path("tmp/vshell.to.va").c_str());
    Server server({"-manual", "-log", v.root.path("server.log"), "-script", v.root.path("server.script")},
                  v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                               vse_test::bin_dir() + "/vshell", "-va", "-install", "pg"},
                                   "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
    std::string d = drawn_texts(v.root.read("server.log"));
    expect_in_order(d, {" b: Breakpoint unresolved (pending)", "Running...", " Breakpoint hit at 11 in pg.4gl",
                        "main", "()", " Breakpoint set at 8 in pg.4gl", " i = 21"});
    EXPECT_EQ(r.err.find("done"), std::string::npos) << r.err;
}

TEST_F(Debugger, MissingSourceIsReportedOnceAndTheProcessRunsOn)
{
    std::remove(v.root.path("src/dbg.4gl").c_str());
    // The animated continue runs on to the end, slowed down.
    Session s = run({"slow 101", "slow 5", "help", "CC"});
    EXPECT_EQ(s.messages, "y 256\nx 2 y 257\n");
    std::string d = drawn_texts(s.drawn);
    expect_in_order(d, {"slow 101", " Value must be between 0 and 100", "slow 5", " Slowdown factor is 5 now", "help",
                        " Starting help viewer...", "CC", "Running...", ">0019: }"});
    size_t first = d.find("dbg.4gl: Source file not found");
    ASSERT_NE(first, std::string::npos) << d;
    EXPECT_EQ(d.find("Source file not found", first + 30), std::string::npos) << d;
}

}  // namespace
