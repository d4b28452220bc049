// The VM's textual traces as users run them: 4GL programs compiled with the
// real vic (with and without line information) and run by the real vshell
// with the trace options; the VM log is read back.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mir/mir/tests/vm_run.h"
#include "tests/support/sanitizer.h"

namespace {

const char *const kCalls = R"4gl(
long total
string word(20)

function long twice(long n, string s)
{
  long t
  t = n * 2
  return(t)
}

function show(long k)
{
  vsh.mesg$(sprintf$("k %d", k))
}

function main()
{
  total = twice(21, "ab")
  show(total)
  word = "x"
}
)4gl";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

class Traces : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so program names such as "twin" need to
    // differ only within one test.
    vm_run::Vm vm;
    // Compiles the source under the given name, runs it with the trace options and hands back the
    // log and messages. It expects exit status 0, so the tests of fatal errors call vm.compile and
    // vm.run themselves. The checks are EXPECTs because a function that returns a value cannot use
    // ASSERT; a failed compile is reported and the run is still tried.
    vm_run::Run run(const std::string &name, const std::string &source, const std::vector<std::string> &options,
                    const std::vector<std::string> &flags = {})
    {
        std::string error;
        EXPECT_TRUE(vm.compile(name, source, &error, flags)) << error;
        auto r = vm.run(name, {}, options, name);
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        return r;
    }
};

// One row of the flow trace table: how to compile and run kCalls, and which plain substrings the
// log must and must not hold.
struct FlowCase {
    const char *title;
    std::vector<std::string> options;
    bool lines;                       // compiled with line information
    std::vector<const char *> want;   // texts the log holds
    std::vector<const char *> absent; // texts it must not hold
};

TEST_F(Traces, FlowTraceAtEveryEntryAndReturn)
{
    // The order of the rows matters: the loop names the programs flow0, flow1 and so on by
    // position, and the expected texts contain those names. A row put in the middle renames those
    // after it. The spaces before a function name also count, as they grow with the depth: four at
    // depth 01, five at depth 02.
    const FlowCase cases[] = {
        {"names, values and positions",
         {"-dbgflow", "-tracelevel", "2"},
         true,
         {"Flow: -->>  (depth 01):    main(),  (in object flow0)\n",
          "Flow: -->>  (depth 02):     twice(n=21,s=\"ab\"),  (in object flow0)\n",
          "Flow: <<--  (depth 02):     twice(n=21,s=\"ab\"), at flow0.4gl:9 (in object flow0)\n",
          "Flow:3gl call returned: ( 42 )\n",
          "Flow: <<--  (depth 02):     show(k=42), at flow0.4gl:15 (in object flow0)\n",
          "Flow: <<--  (depth 01):    main(), at flow0.4gl:22 (in object flow0)\n"},
         {}},
        {"values without names",
         {"-dbgflow", "-tracelevel", "1"},
         true,
         {"Flow: -->>  (depth 02):     twice(21,\"ab\"),  (in object flow1)\n"},
         {"n=21"}},
        {"names only at level 0",
         {"-dbgflow"},
         true,
         {"Flow: -->>  (depth 02):     twice() (object flow2)\n"},
         {"call returned", "at flow2.4gl"}},
        // Without line information the log gets no position.
        {"no positions without line information",
         {"-dbgflow", "-tracelevel", "2"},
         false,
         {"Flow: <<--  (depth 02):     <2>([<49> LONG]21,[<50> STRING]\"ab\"),  (in object flow3)\n"},
         {" at "}},
        {"no flow trace unless asked", {"-tracelevel", "2"}, true, {"k 42"}, {"Flow:"}},
        {"the entry before binding",
         {"-dbgobj", "-dbgsym", "-dbgflow"},
         true,
         {"Build Stack (depth 02):     twice() (object flow5)\n"},
         {}},
    };
    int n = 0;
    for (const FlowCase &c : cases) {
        std::string name = "flow" + std::to_string(n++);
        auto r = run(name, kCalls, c.options, c.lines ? std::vector<std::string>{"-l"} : std::vector<std::string>{});
        for (const char *w : c.want) EXPECT_TRUE(has(r.log, w)) << c.title << ": " << w << "\n" << r.log;
        for (const char *w : c.absent) EXPECT_FALSE(has(r.log, w)) << c.title << ": " << w << "\n" << r.log;
        // Checked for each row, so a trace option that disturbed the program itself would show up
        // even if the log texts matched.
        EXPECT_TRUE(has(r.messages, "k 42\n")) << c.title;
    }
}

TEST_F(Traces, DebuggingInterpreterTracesBuiltinCalls)
{
    auto r = run("cpu", kCalls, {"-dbgcpu", "-dbgfun", "-tracelevel", "2"}, {"-l"});
    EXPECT_TRUE(has(r.messages, "k 42\n")) << r.log;
    // sprintf$'s result is used, vsh.mesg$'s is discarded.
    EXPECT_TRUE(has(r.log, ": before fun:      sprintf$ ([STRING]=\"k %d\",show.k=42),  vshell call  \n")) << r.log;
    // The value is the text sprintf$ built from "k %d" and 42, which then appears as the argument
    // of vsh.mesg$ in the next check.
    EXPECT_TRUE(has(r.log, ": returns   : (      \"k 42\" )\n")) << r.log;
    EXPECT_TRUE(has(r.log, ": before fun:      vsh.mesg$ ([STRING]=\"k 42\"),  vshell call  \n")) << r.log;
    EXPECT_TRUE(has(r.log, ": returns   : (      \"k 42\" ) NOT USED\n")) << r.log;
    // After the call the format argument is printed as [ tmp sym ] instead of its text, while the
    // variable show.k still appears with its name and value.
    EXPECT_TRUE(has(r.log, ": after  fun:      sprintf$ ([ tmp sym ],show.k=42),  vshell call  \n")) << r.log;

    // Level 0: the names alone; level 3: each line instruction too.
    r = run("cpu0", kCalls, {"-dbgcpu", "-dbgfun"}, {"-l"});
    EXPECT_TRUE(has(r.log, ": before fun:      vsh.mesg$ ()\n")) << r.log;
    EXPECT_FALSE(has(r.log, "returns")) << r.log;
    r = run("cpu3", kCalls, {"-dbgcpu", "-dbgfun", "-tracelevel", "3"}, {"-l"});
    EXPECT_TRUE(has(r.log, "        : #00008 cpu3.4gl\n")) << r.log;

    // The fast interpreter writes no call trace.
    r = run("cpufast", kCalls, {"-dbgfun", "-tracelevel", "2"}, {"-l"});
    // The run leaves out -dbgcpu but keeps -dbgfun and level 2, so the missing call lines come
    // from the choice of interpreter and not from the trace options.
    EXPECT_FALSE(has(r.log, "before fun:")) << r.log;
}

TEST_F(Traces, DebuggingInterpreterTimesFlowAndTracesStacksAndInstructions)
{
    auto r = run("twin", kCalls, {"-dbgcpu", "-dbgflow", "-dbgstack", "-dbginstr", "-tracelevel", "2"}, {"-l"});
    EXPECT_TRUE(has(r.messages, "k 42\n")) << r.log;
    // The twin puts a number field before "Flow:", whose value changes from run to run, hence a
    // regex in place of a fixed text. Using [^\n]* for the prefix keeps the match within one log
    // line.
    static const std::regex timed(R"(\n[^\n]*: +\d+: Flow: -->>  \(depth 02\):     twice\(n=21,s="ab"\),  \(in object twin\)\n)");
    EXPECT_TRUE(std::regex_search(r.log, timed)) << r.log;
    static const std::regex returned(R"(\n[^\n]*: +\d+: Flow: <<--  \(depth 02\):     twice\(n=21,s="ab"\), at twin.4gl:9)");
    EXPECT_TRUE(std::regex_search(r.log, returned)) << r.log;
    // The line with the returned value has blanks where the entry and return lines carry their
    // number.
    EXPECT_TRUE(has(r.log, ":        : Flow:3gl call returned: ( 42 )\n")) << r.log;
    // The stack at twice's entry: twice inside main.
    EXPECT_TRUE(has(r.log, "Stack trace:\n")) << r.log;
    // The four lines must follow one another directly, innermost frame first, so frames from two
    // different stack traces cannot satisfy the match together.
    static const std::regex stack(R"(Stack trace:\n[^\n]*: twice\(\) \(object twin\)\n[^\n]*: main\(\) \(object twin\)\n[^\n]*:End Stack trace\n)");
    EXPECT_TRUE(std::regex_search(r.log, stack)) << r.log;
    static const std::regex instruction(R"(:1 line \d+ pc 0x[0-9a-f]+: +\d+\) instr 171:SUB_TEXT  \) s_stack +\d+ a_stack  2 n_free +\d+\n)");
    EXPECT_TRUE(std::regex_search(r.log, instruction)) << r.log;
}

// The jump to a retry point leaves the frames above it with a flow line
// each, in both loops; the twin's carries the time since the call.
TEST_F(Traces, RetryJumpWritesTheFlowLineOfEachFrameLeft)
{
    const char *program = R"4gl(
long n, r

function inner(long k)
{
  n = n + k
  if n < 2 then
    jump.retry.point(2)
  endif
}

function outer()
{
  inner(1)
}

function main()
{
  r = retry.point(2)
  outer()
  vsh.mesg$(sprintf$("n %d", n))
}
)4gl";
    std::string error;
    ASSERT_TRUE(vm.compile("retry", program, &error, {"-l"})) << error;
    auto fast = vm.run("retry", {}, {"-dbgflow", "-tracelevel", "1"}, "fast");
    EXPECT_EQ(fast.messages, "n 2\n") << fast.log;
    EXPECT_TRUE(has(fast.log, "Flow:R<<--  (depth 03):      inner(1), at retry.4gl:8 (in object retry)\n")) << fast.log;
    EXPECT_TRUE(has(fast.log, "Flow:R<<--  (depth 02):     outer(),")) << fast.log;
    // No -tracelevel is given here, so the twin's line has the bare form inner() (object retry),
    // without values or position.
    auto twin = vm.run("retry", {}, {"-dbgcpu", "-dbgflow"}, "twin");
    EXPECT_EQ(twin.messages, "n 2\n") << twin.log;
    static const std::regex timed(R"(: +\d+: Flow:R<<--  \(depth 03\):      inner\(\) \(object retry\)\n)");
    EXPECT_TRUE(std::regex_search(twin.log, timed)) << twin.log;
    // Without -dbgflow nothing is written.
    auto plain = vm.run("retry", {}, {}, "plain");
    EXPECT_FALSE(has(plain.log, "Flow:")) << plain.log;
}

// A bus error while a 4GL process runs: the emergency exit's report in the
// process-dump log holds the process's frames, innermost first.
TEST_F(Traces, EmergencyExitLogsTheStackTrace)
{
    VSE_SKIP_UNDER_SANITIZER("the sanitizer takes the bus error for its own report");
    // spin does not change k, so its loop does not end by itself and the signal finds spin above
    // main on the stack.
    const char *program = R"4gl(
long n

function spin(long k)
{
  while k > 0
    n = n + 1
  endwhile
}

function main()
{
  spin(1)
}
)4gl";
    std::string error;
    ASSERT_TRUE(vm.compile("emerg", program, &error, {"-l"})) << error;
    std::vector<std::string> args = vm.argv("emerg", vm.log_path("emerg"));
    args.insert(args.begin(), "/bin/sh");
    // The pointers refer to the strings inside args, so args must be complete before this loop and
    // stay unchanged until the spawn. The null pointer at the end is what posix_spawn needs to
    // find the end of the list.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // This has to be an ASSERT: going on with pid still -1 would make the kill below signal all
    // processes the user may signal.
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    // The shell becomes the VM; it spins in spin() once started.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(pid, SIGBUS);
    int status = 0;
    // Polls for up to 200 times 50 ms, about ten seconds, so a VM that hangs in its emergency exit
    // cannot block the test run.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Signal 0 only asks whether the process exists. Once waitpid has reaped the child the call
    // fails; if it succeeds the child is still there, and is killed and reaped so that it does not
    // outlive the test.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Read after the child has ended, and from log.vshell rather than from the log path passed on
    // the command line.
    std::string report = vm.v.root.read("log/log.vshell");
    static const std::regex trace(R"(4GL/3GL Stack Trace\n[^\n]* spin\(\) \(object emerg\)\n)"
                                  R"([^\n]* main\(\) \(object emerg\)\n)");
    EXPECT_TRUE(std::regex_search(report, trace)) << report;
}

// The twin executes every instruction as the fast loop does.
TEST_F(Traces, DebuggingInterpreterGivesTheSameResults)
{
    // f adds i to n by reference, so n ends as 1+2+...+6 = 21, with a(1) = 1*3-1 = 2 and a(6) =
    // 6*3-1 = 17. d passes 2.5 at i = 4 (2.53125), so g takes both of its branches, three times
    // each.
    const char *program = R"4gl(
long i, n, a(6)
double d
string s(40), t(10)

function long f(long x, reference long y)
{
  y = y + x
  return(x * 3 - 1)
}

function string g(string u, double w)
{
  if w > 2.5 then
    return(u & "+")
  endif
  return(u & "-")
}

function main()
{
  n = 0
  d = 0.5
  s = ""
  for i = 1 to 6
    a(i) = f(i, n)
    d = d * 1.5
    t = g("v", d)
    s = s & t
  endfor
  vsh.mesg$(sprintf$("n %d a %d %d d %s s %s", n, a(1), a(6), d, s))
  vsh.mesg$(sprintf$("div %d", 7 / 2))
}
)4gl";
    std::string error;
    ASSERT_TRUE(vm.compile("same", program, &error, {"-l"})) << error;
    auto fast = vm.run("same", {}, {}, "fast");
    auto twin = vm.run("same", {}, {"-dbgcpu"}, "twin");
    EXPECT_EQ(fast.result.status, 0) << fast.log;
    EXPECT_EQ(twin.result.status, 0) << twin.log;
    // Fixes just the integer part of the output; the double, the string and the division are
    // covered by comparing the two loops' messages with each other.
    EXPECT_TRUE(has(fast.messages, "n 21 a 2 17")) << fast.log;
    EXPECT_EQ(fast.messages, twin.messages);
}

// Calls deep enough that a call keeps the room of its reserve, then one
// expression that pushes past the end of the evaluation stack: the
// debugging interpreter reports it before the instruction that would
// write there.
std::string deep_program()
{
    const int args = 110, levels = 33;   // 3630 entries: within the 4000 less the reserve of 300
    std::string params, values;
    for (int i = 0; i < args; ++i) {
        params += (i ? ", long a" : "long a") + std::to_string(i);
        values += i ? ", v" : "v";
    }
    // The innermost expression holds two formats and twice 200 values, 402 entries, before the
    // inner sprintf$ can run. With the 3630 arguments that makes 4032, past 4000. With 32 levels
    // it would be 3520 + 402 = 3922 and fit; with 34 the arguments alone, 3740, would exceed the
    // 3700 that calls may use.
    std::string many;
    for (int i = 0; i < 200; ++i) many += ", v";
    std::string text = "long v\n";
    for (int k = 1; k <= levels; ++k) {
        text += "function long f" + std::to_string(k) + "(" + params + ")\n{\n";
        // Each function passes the global v for all its parameters to the next one; the last level
        // evaluates the overflowing expression instead of calling on.
        if (k < levels) text += "  return(f" + std::to_string(k + 1) + "(" + values + "))\n";
        else text += "  vsh.mesg$(sprintf$(\"%s\"" + many + ", sprintf$(\"%d\"" + many + ")))\n  return(1)\n";
        text += "}\n";
    }
    return text + "function main()\n{\n  v = 1\n  v = f1(" + values + ")\n  vsh.mesg$(\"after\")\n}\n";
}

TEST_F(Traces, DebuggingInterpreterReportsTheEvaluationStackOverflow)
{
    std::string error;
    ASSERT_TRUE(vm.compile("deep", deep_program(), &error)) << error;
    auto r = vm.run("deep", {}, {"-dbgcpu"}, "deep");
    static const std::regex overflow(R"(FATAL ERROR: 1: Symbol stack overflow \d+\n)");
    EXPECT_TRUE(std::regex_search(r.log, overflow)) << r.log.substr(0, 4000);
    // main prints "after" once f1 has returned, so its absence shows that the process stopped at
    // the overflow.
    EXPECT_FALSE(has(r.messages, "after")) << r.messages;
}

TEST_F(Traces, FatalErrorDumpsVariablesAndStack)
{
    const char *program = R"4gl(
long count, zero, parts(4)
string name(10), blank(5)
function long divide(long a)
{
  return(a / zero)
}
function main()
{
  count = 5
  parts(2) = 7
  name = "ab"
  count = divide(count)
  vsh.mesg$("not reached")
}
)4gl";
    std::string error;
    ASSERT_TRUE(vm.compile("fatal", program, &error, {"-l"})) << error;
    auto r = vm.run("fatal", {}, {}, "fatal");
    EXPECT_FALSE(has(r.messages, "not reached")) << r.log;
    ASSERT_TRUE(has(r.log, "FATAL ERROR: float exception in 'fatal'")) << r.log;
    // The repeated (.*\n)* lets other variables stand between the heading and count, so the check
    // does not depend on their order.
    static const std::regex vars(R"(:variables:\n(.*\n)*[^\n]*:LONG    count               5\n)");
    EXPECT_TRUE(std::regex_search(r.log, vars)) << r.log;
    EXPECT_TRUE(has(r.log, ":LONG    divide.a            5\n")) << r.log;
    // Arrays show only their non-zero elements, empty strings nothing.
    EXPECT_TRUE(has(r.log, ":LONG    parts(2)            7\n")) << r.log;
    EXPECT_FALSE(has(r.log, "parts(1)")) << r.log;
    EXPECT_TRUE(has(r.log, ":STRING  name                \"ab\"\n")) << r.log;
    EXPECT_FALSE(has(r.log, " blank ")) << r.log;
    // A plain long that is zero is left out as well. The blanks around the name keep the match to
    // the whole word.
    EXPECT_FALSE(has(r.log, " zero ")) << r.log;
    // The dump prints argument names, values and positions although the run was given no trace
    // options.
    static const std::regex stack(
        R"(:stack trace:\n[^\n]*:Stack trace:\n[^\n]*: divide\(a=5\), at fatal.4gl:6 \(in object fatal\)\n)"
        R"([^\n]*: main\(\), at fatal.4gl:13 \(in object fatal\)\n[^\n]*:End Stack trace\n)");
    EXPECT_TRUE(std::regex_search(r.log, stack)) << r.log;
}

}  // namespace
