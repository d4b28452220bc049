// The java built-ins as 4GL programs use them: the real vshell starts the
// embedded Java VM (OpenJDK) with the bridge library and the classes
// installed in its root, calls static methods, and exchanges buckets with
// Java threads through queues; the test class is
// mir/jvm2vvm/tests/java/VseJavaTest.java.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mir/mir/tests/vm_run.h"
#include "tests/support/sanitizer.h"

namespace {

std::string build_dir()
{
    const char *b = std::getenv("VSE_BUILD_DIR");
    return b ? b : vse_test::bin_dir() + "/..";
}

bool copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out) return false;
    out << in.rdbuf();
    return bool(out);
}

// A root with the bridge in shlib and both jars in java.
class JavaProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Java VM's own signal use and memory layout do not agree with
        // the sanitizers' run time.
        VSE_SKIP_UNDER_SANITIZER("the embedded Java VM does not run under the sanitizers");
        struct stat st;
        if (stat((build_dir() + "/shlib/libjvm2vvm.so").c_str(), &st) != 0)
            GTEST_SKIP() << "built without a JDK: no Java bridge";
        mkdir(vm.v.root.path("shlib").c_str(), 0755);
        mkdir(vm.v.root.path("java").c_str(), 0755);
        ASSERT_TRUE(copy_file(build_dir() + "/shlib/libjvm2vvm.so", vm.v.root.path("shlib/libjvm2vvm.so")));
        chmod(vm.v.root.path("shlib/libjvm2vvm.so").c_str(), 0755);
        ASSERT_TRUE(copy_file(build_dir() + "/java/vjvmi.jar", vm.v.root.path("java/vjvmi.jar")));
        ASSERT_TRUE(copy_file(build_dir() + "/java_test/vjvmi_test.jar", vm.v.root.path("java/vjvmi_test.jar")));
    }

    vm_run::Run run(const std::string &name, const std::string &text, std::map<std::string, std::string> env = {},
                    std::vector<std::string> options = {})
    {
        std::string error;
        EXPECT_TRUE(vm.compile(name, text, &error)) << error;
        return vm.run(name, env, options, name, 120);
    }

    vm_run::Vm vm;
};

const char *kCalls = R"4gl(long r, a(3), k
double d
string s(20)
function main()
{
  r = java.execute.static.method.sync("VseJavaTest", "add", 2, 3)
  vsh.mesg$(sprintf$("sync add %d", r))
  r = java.execute.static.method.async("VseJavaTest", "add", 40, 2)
  vsh.mesg$(sprintf$("async add %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "one")
  vsh.mesg$(sprintf$("one %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "nothing")
  vsh.mesg$(sprintf$("void %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "yes")
  vsh.mesg$(sprintf$("boolean %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "fail")
  vsh.mesg$(sprintf$("exception %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "div", 1, 0)
  vsh.mesg$(sprintf$("division by zero %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "nosuch")
  vsh.mesg$(sprintf$("no method %d", r))
  r = java.execute.static.method.sync("NoSuchClass", "add", 1, 2)
  vsh.mesg$(sprintf$("no class %d", r))
  s = "four"
  r = java.execute.static.method.sync("VseJavaTest", "length", s)
  vsh.mesg$(sprintf$("string %d", r))
  for k = 1 to 3
    a(k) = k * 10
  endfor
  r = java.execute.static.method.sync("VseJavaTest", "sum", a)
  vsh.mesg$(sprintf$("array %d", r))
  d = 2.5
  r = java.execute.static.method.sync("VseJavaTest", "scaled", d)
  vsh.mesg$(sprintf$("double %d", r))
  r = java.execute.static.method("VseJavaTest", "nothing")
  vsh.mesg$(sprintf$("no result wanted %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "lyingRequests", 1)
  vsh.mesg$(sprintf$("lying requests stored %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "add", 7, 8)
  vsh.mesg$(sprintf$("still running %d", r))
}
)4gl";

TEST_F(JavaProgram, StaticCallsGiveTheirJavaResults)
{
    auto r = run("jvcalls", kCalls);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "sync add 5\nasync add 42\none 1\nvoid 0\nboolean 1\nexception -1\ndivision by zero -1\n"
              "no method -1\nno class -1\nstring 4\narray 60\ndouble 250\nno result wanted 0\n"
              "lying requests stored 4\nstill running 15\n")
        << r.log << r.result.err;
    // Each malformed request was logged and dropped.
    std::string all = r.log + r.result.err;
    int malformed = 0;
    for (size_t at = all.find("malformed request"); at != std::string::npos; at = all.find("malformed request", at + 1))
        malformed++;
    EXPECT_EQ(malformed, 4) << all;
}

// Two processes wait for Java results at once (asynchronous calls run on
// Java threads of their own); the later call's result comes first and
// still reaches only its own caller.
const char *kTwoWaiters = R"4gl(long r, child
string who(10), text(40)
function main()
{
  who = argv$(1)
  if who = "child" then
    r = java.execute.static.method.async("VseJavaTest", "slow", 50, 7)
    vsh.mesg$(sprintf$("child got %d", r))
    exit()
  endif
  child = activate("jvwait", "child")
  r = java.execute.static.method.async("VseJavaTest", "slow", 600, 5)
  vsh.mesg$(sprintf$("parent got %d", r))
  text = wait(child, 0)
}
)4gl";

TEST_F(JavaProgram, TwoWaitingProcessesEachGetTheirOwnResult)
{
    auto r = run("jvwait", kTwoWaiters);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "child got 7\nparent got 5\n") << r.log << r.result.err;
}

// A string argument carries its characters: a text of the process's
// character set (ISO 8859-1 here, "é" is the byte 0xE9) reaches Java as
// the same characters, in a plain string and in a string array.
const char *kCharacters = R"4gl(long r
string s(10), a(4, 2)
function main()
{
  s = "caf" & chr$(233)
  r = java.execute.static.method.sync("VseJavaTest", "codePointAt", s, 3)
  vsh.mesg$(sprintf$("fourth character %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "length", s)
  vsh.mesg$(sprintf$("length %d", r))
  a(1, 1) = chr$(233) & "t" & chr$(233)
  a(1, 2) = chr$(241)
  r = java.execute.static.method.sync("VseJavaTest", "firstCodePoints", a)
  vsh.mesg$(sprintf$("first characters %d", r))
}
)4gl";

TEST_F(JavaProgram, StringArgumentsCarryTheirCharacters)
{
    auto r = run("jvchars", kCharacters);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "fourth character 233\nlength 4\nfirst characters 474\n") << r.log << r.result.err;
}

// Fifty processes make twenty synchronous calls each: every result reaches
// its caller, and the log has no synchronisation failure (a woken waiter
// that takes its result before its signal is read is no failure).
const char *kManyCallers = R"4gl(long r, k, n, bad, who
string role(10), text(40)
function main()
{
  role = argv$(1)
  if role = "caller" then
    for k = 1 to 20
      r = java.execute.static.method.sync("VseJavaTest", "add", pid, k)
      if r <> pid + k then
        bad = bad + 1
      endif
    endfor
    exit(str$(bad))
  endif
  for k = 1 to 50
    r = activate("jvmany", "caller")
  endfor
  for k = 1 to 50
    text = wait(who, 0)
    n = n + lval(text)
  endfor
  vsh.mesg$(sprintf$("wrong results %d", n))
}
)4gl";

TEST_F(JavaProgram, ManyCallersGetTheirResultsWithoutSynchronisationFailures)
{
    auto r = run("jvmany", kManyCallers);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "wrong results 0\n") << r.log << r.result.err;
    std::string all = r.log + r.result.err;
    EXPECT_EQ(all.find("No bucket on queue available"), std::string::npos) << all;
}

// A synchronous method that takes long delays only its own caller: another
// process's synchronous call returns while the first still waits.
const char *kSlowMethod = R"4gl(long r, child, who, n
string role(10), text(40)
function main()
{
  role = argv$(1)
  if role = "slow" then
    r = java.execute.static.method.sync("VseJavaTest", "never", 3000)
    r = vms.send("slow call done", 1, "", parent)
    exit()
  endif
  child = activate("jvslow", "slow")
  suspend(300)
  r = java.execute.static.method.sync("VseJavaTest", "add", 2, 3)
  n = 0
  text = vms.receive$(n, 1)
  vsh.mesg$(sprintf$("quick call %d while the slow one waits: %d", r, n = -1))
  text = wait(who, 0)
}
)4gl";

TEST_F(JavaProgram, ASlowSynchronousMethodDelaysOnlyItsOwnCaller)
{
    auto r = run("jvslow", kSlowMethod);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "quick call 5 while the slow one waits: 1\n") << r.log << r.result.err;
}

// A Java thread's bucket reaches the process as event 37 and
// java.get.bucket; the queue operations' results on the 4GL side.
const char *kQueues = R"4gl(long q, r, n, ev(12), other
string data(30), hdr(40), small(10)
function main()
{
  q = java.new.queue()
  vsh.mesg$(sprintf$("queue %d", q > 0))
  vsh.mesg$(sprintf$("lookup empty %d [%s]", java.lookup.queue(q, hdr), hdr))
  r = java.install.listener(q)
  vsh.mesg$(sprintf$("listener %d second %d", r, java.install.listener(q)))
  r = java.execute.static.method("VseJavaTest", "sendLater", q, "hello from java")
  n = next.event(ev)
  vsh.mesg$(sprintf$("event %d queue %d length %d", ev(1), ev(3) = q, ev(4)))
  data = ""
  r = java.get.bucket(q, data, 30, hdr)
  vsh.mesg$(sprintf$("got %d [%s] [%s]", r, data, hdr))
  data = "0123456789abcdefghij0123456789"
  vsh.mesg$(sprintf$("put %d", java.put.bucket(q, data, 30, "h")))
  n = next.event(ev)
  small = ""
  r = java.get.bucket(q, small, 10)
  vsh.mesg$(sprintf$("cut %d [%s] then %d", r, small, java.lookup.queue(q)))
  vsh.mesg$(sprintf$("empty put %d", java.put.bucket(q, data, 0)))
  hdr = "x"
  vsh.mesg$(sprintf$("header only %d", java.put.bucket(q, data, 0, "only")))
  n = next.event(ev)
  vsh.mesg$(sprintf$("lookup %d [%s]", java.lookup.queue(q, hdr), hdr))
  r = java.get.bucket(q, data, 30)
  vsh.mesg$(sprintf$("bridge empty %d", java.execute.static.method.sync("VseJavaTest", "bridgeEmpty", q)))
  vsh.mesg$(sprintf$("java listener refused %d", java.execute.static.method.sync("VseJavaTest", "installJava", q)))
  vsh.mesg$(sprintf$("uninstall %d again %d", java.uninstall.listener(q), java.uninstall.listener(q)))
  other = java.new.queue()
  vsh.mesg$(sprintf$("bridge header only %d", java.execute.static.method.sync("VseJavaTest", "bridgeHeaderOnly", other)))
  vsh.mesg$(sprintf$("bridge null fields %d", java.execute.static.method.sync("VseJavaTest", "bridgeNullFields", other)))
  vsh.mesg$(sprintf$("bridge numbers %d", java.execute.static.method.sync("VseJavaTest", "bridgeNumbers")))
  vsh.mesg$(sprintf$("bridge no queue %d", java.execute.static.method.sync("VseJavaTest", "bridgeNoQueue")))
  vsh.mesg$(sprintf$("two readers %d", java.execute.static.method.sync("VseJavaTest", "twoReaders", other, 2000)))
  vsh.mesg$(sprintf$("java listener %d", java.execute.static.method.sync("VseJavaTest", "watch", other)))
  vsh.mesg$(sprintf$("vm listener on java one %d", java.install.listener(other)))
  vsh.mesg$(sprintf$("destroy %d again %d", java.destroy.queue(other), java.destroy.queue(other)))
  vsh.mesg$(sprintf$("java told %d", java.execute.static.method.sync("VseJavaTest", "sawDestroy")))
  vsh.mesg$(sprintf$("no queue %d %d %d", java.get.bucket(other, data, 1), java.lookup.queue(other), java.put.bucket(other, data, 1)))
  vsh.mesg$(sprintf$("destroy %d", java.destroy.queue(q)))
}
)4gl";

TEST_F(JavaProgram, QueuesCarryBucketsBetweenJavaThreadsAndProcesses)
{
    auto r = run("jvqueue", kQueues);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "queue 1\nlookup empty -4 []\nlistener 0 second 0\nevent 37 queue 1 length 15\n"
              "got 15 [hello from java] [from-java]\nput 0\ncut 10 [0123456789] then -4\nempty put -6\n"
              "header only 0\nlookup 0 [only]\nbridge empty 1\njava listener refused -3\nuninstall 0 again -5\n"
              "bridge header only 1\nbridge null fields 1\nbridge numbers 1\nbridge no queue 1\ntwo readers 2000\n"
              "java listener 0\nvm listener on java one -5\ndestroy 0 again -4\njava told 1\nno queue -1 -1 -4\ndestroy 0\n")
        << r.log << r.result.err;
}

// A queue limited to 2 buckets: a Java thread's further puts wait until the
// process takes some, and none is lost.
const char *kLimited = R"4gl(long q, r, k, k2, tries
string data(10)
function main()
{
  q = java.new.queue()
  r = java.execute.static.method("VseJavaTest", "putMany", q, 6)
  for k = 1 to 6
    r = -4
    tries = 0
    while r < 0 and tries < 500
      tries = tries + 1
      r = java.get.bucket(q, data, 10)
      if r < 0 then
        k2 = pipe.open("sleep 0.02", "r")
        pipe.close(k2)
      endif
    endwhile
    vsh.mesg$(sprintf$("got [%s]", data))
  endfor
}
)4gl";

TEST_F(JavaProgram, LimitedQueueMakesTheJavaPutterWait)
{
    auto r = run("jvlimit", kLimited, {{"JAVA_QUEUE_SIZE", "2"}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "got [n1]\ngot [n2]\ngot [n3]\ngot [n4]\ngot [n5]\ngot [n6]\n") << r.log << r.result.err;
}

// Start failures are final: a missing options file gives -7 each time,
// without a second attempt.
const char *kNoStart = R"4gl(long r
function main()
{
  vsh.mesg$(sprintf$("first %d", java.new.queue()))
  vsh.mesg$(sprintf$("again %d", java.execute.static.method.sync("VseJavaTest", "one")))
}
)4gl";

TEST_F(JavaProgram, MissingOptionsFileFailsTheStartOnce)
{
    auto r = run("jvnostart", kNoStart, {{"JVM_OPTIONS_FILE", "/no/such/jvm_options"}}, {"-dbgjvmi"});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    // -dbgjvmi stamps the messages with the time.
    std::string all = r.log + r.result.err;
    EXPECT_NE(all.find(":first -7\n"), std::string::npos) << all;
    EXPECT_NE(all.find(":again -7\n"), std::string::npos) << all;
    size_t first = all.find("Trying to start JavaVM");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find("Trying to start JavaVM", first + 1), std::string::npos) << all;
}

TEST_F(JavaProgram, MissingBridgeGivesMinusTwo)
{
    std::remove(vm.v.root.path("shlib/libjvm2vvm.so").c_str());
    auto r = run("jvnobridge", kNoStart);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "first -2\nagain -2\n") << r.log << r.result.err;
}

// SIGINT still stops the VM once the Java VM runs, through the VM's own
// stop path, which stops the Java side first; the exit status is 0.
const char *kInterrupted = R"4gl(long r, k, p
function main()
{
  r = java.execute.static.method.sync("VseJavaTest", "add", 1, 1)
  vsh.mesg$(sprintf$("started %d", r))
  p = pipe.open("kill -INT $PPID", "r")
  pipe.close(p)
  for k = 1 to 50
    r = java.execute.static.method.sync("VseJavaTest", "slow", 100, 0)
  endfor
  vsh.mesg$("not reached")
}
)4gl";

TEST_F(JavaProgram, InterruptStopsTheVmAndTheJavaSide)
{
    auto r = run("jvint", kInterrupted, {}, {"-dbgjvmi"});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    std::string all = r.log + r.result.err;
    EXPECT_NE(all.find(":started 2\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("not reached"), std::string::npos) << all;
    EXPECT_NE(all.find("vshell received SIGINT"), std::string::npos) << all;
    EXPECT_NE(all.find("Stop of JavaVM succeeded"), std::string::npos) << all;
}

// With the Java VM's own signal handlers and the JIT off, a Java division
// by zero still gives its result.
const char *kDivide = R"4gl(long r
function main()
{
  r = java.execute.static.method.sync("VseJavaTest", "div", 1, 0)
  vsh.mesg$(sprintf$("division by zero %d", r))
  r = java.execute.static.method.sync("VseJavaTest", "div", 9, 3)
  vsh.mesg$(sprintf$("division %d", r))
}
)4gl";

TEST_F(JavaProgram, JavaSignalHandlersAndNoJit)
{
    auto r = run("jvsig", kDivide, {{"OVERRIDE_JAVA_SIGNALS", "0"}, {"JAVA_JIT", "0"}}, {"-dbgjvmi"});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    std::string all = r.log + r.result.err;
    EXPECT_NE(all.find(":division by zero -1\n"), std::string::npos) << all;
    EXPECT_NE(all.find(":division 3\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Using Java signal handlers (for e.g. SIGFPE)"), std::string::npos) << all;
    EXPECT_NE(all.find("Turning JIT compiler off"), std::string::npos) << all;
}

}  // namespace
