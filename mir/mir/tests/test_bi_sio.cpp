// The handle table, sockets and the shell-command client as users run them:
// 4GL programs compiled with the real vic and run by the real vshell
// (-server), against real peers: a second VM for record locks, socat and
// Python on 127.0.0.1 in a private network namespace for sockets, the real
// cmdserver for run.prog, and a stand-in server that starts nothing for the
// event table's overflow, a wrong greeting and a stray exit status.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up in
// a test as a mismatch against the expected text.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Sockets run in a network namespace of this test program's own, with only
// its loopback; the reason when the machine refuses one.
const std::string &network_refusal()
{
    // The lambda runs once per process, on the first call, and its result is kept. unshare moves
    // the calling thread; threads started later by std::async and the processes they spawn inherit
    // the namespace, so the VMs, socat and Python meet on the same loopback.
    static const std::string reason = [] {
        vic_test::private_ipc();
        if (geteuid() != 0) return std::string("needs root for a private network namespace");
        if (unshare(CLONE_NEWNET) != 0) return std::string("the machine refuses a network namespace");
        if (std::system("ip link set lo up") != 0) return std::string("cannot bring up the loopback");
        return std::string();
    }();
    // An empty reason means that the private namespace is in place.
    return reason;
}

class SioPrograms : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this root is constructed anew and
    // flag files such as "go" or "done" are tied to one test.
    vic_test::VicRoot v;

    void SetUp() override { ASSERT_TRUE(v.includes_ok); }

    // The object takes the name of the source without ".4gl", and vshell() is later given that
    // same name as the program to run. A fatal assertion in here leaves this helper, not the test
    // that called it.
    void compile(const std::string &name, const std::string &text)
    {
        v.source(name + ".4gl", text);
        auto c = v.vic({"-o", name, name + ".4gl"});
        ASSERT_EQ(c.status, 0) << c.err;
    }

    // One run of vshell -server in the root's src folder; its log is
    // tmp/<log>.log.
    vse_test::ProgramResult vshell(const std::vector<std::string> &program, const std::string &log,
                                   const std::map<std::string, std::string> &env = {},
                                   const std::vector<std::string> &options = {})
    {
        // "sh" fills $0 and the src folder $1; after the shift, "$@" is the vshell command line.
        // exec replaces the shell, so the status that comes back is that of the VM itself.
        std::vector<std::string> a = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                      vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile",
                                      v.root.path("tmp/" + log + ".log"), "-keeplog"};
        // Options go before the program name, since what follows the name belongs to the program:
        // with {"locker", "holder"}, argv$(1) is "holder".
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), program.begin(), program.end());
        return vse_test::run_program("/bin/sh", a, "", env, 60);
    }

    // The messages of a run's log, one per line; with traces, the VM's
    // trace lines among them.
    std::string messages(const std::string &log, bool traces = false)
    {
        std::string text = v.root.read("tmp/" + log + ".log"), out;
        // The two fields in the middle may hold no colon, but the message may:
        // "S:0000001:a:b:(00012):x: y" gives "x: y".
        static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        // Accepting V as well as S keeps messages and traces in the order of the log, which lets a
        // test compare their positions.
        static const std::regex any(R"(^[SV]:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        std::istringstream in(text);
        for (std::string one; std::getline(in, one);) {
            std::smatch m;
            // Lines of any other form are dropped silently, so a test that compares the whole
            // result sees messages and no other log text.
            if (std::regex_match(one, m, traces ? any : line)) out += m[1].str() + "\n";
        }
        return out;
    }

    // Everything the installation's logs hold.
    std::string logs()
    {
        // The order in which a directory is listed is unspecified, so callers count lines in the
        // joined text instead of comparing positions. Several runs in one test share the folder,
        // and their lines add up.
        std::string all;
        for (const auto &e : fs::directory_iterator(v.root.path("log"))) all += slurp(e.path());
        return all;
    }

    // Polls 20 times a second, so the default of 30 seconds makes 600 tries. It sees that the file
    // exists, not that its content is complete; the tests use it for files that serve as mere
    // signals.
    bool wait_for_file(const std::string &relative, int seconds = 30)
    {
        for (int i = 0; i < seconds * 20; i++) {
            if (v.root.exists(relative)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A shell command run in the root's src folder.
    vse_test::ProgramResult sh(const std::string &command, int timeout = 30)
    {
        // The command is pasted into the script, so pipes, quotes and subshells in it work; the
        // folder is passed as an argument and needs no quoting.
        return vse_test::run_program("/bin/sh", {"-c", "cd \"$1\" && " + command, "sh", v.root.path("src")}, "", {},
                                     timeout);
    }
};

// ---------------------------------------------------------------- the table

TEST_F(SioPrograms, AFullTableRefusesEveryOpenWithOneLogLineEach)
{
    // The loop takes 352 handles, the size named in the log line, and then one open of each kind
    // is tried. Exactly three log lines also show that no open inside the loop was refused, as
    // that would have added a fourth.
    compile("full", R"(
long k, h
function main()
{
  for k = 1 to 352
    h = ims.openvba("w+")
  endfor
  vsh.mesg$(sprintf$("%d %d %d", seq.open("x", "w"), pipe.open("true", "r"), sock.listen("-7399")))
  vsh.mesg$(sprintf$("e=%d", e))
}
)");
    auto r = vshell({"full"}, "full");
    EXPECT_EQ(r.status, 0) << r.err;
    // The refusals are reported in two ways: seq.open and pipe.open return the negated error
    // number, while sock.listen returns -1 and the number is found in e.
    EXPECT_EQ(messages("full"), "-11 -11 -1\ne=11\n");
    EXPECT_EQ(count_of(logs(), "Internal file table is full (352)"), 3) << logs();
}

// The program calls neither seq.close nor pipe.close. Both files are read as soon as vshell
// returns, so the end of the VM must flush the buffers and also wait until the pipe's cat has
// written its file.
TEST_F(SioPrograms, OutputLeftBufferedReachesItsFileWhenTheProgramEnds)
{
    compile("left", R"(
long h, k, c
function main()
{
  h = seq.open("left.txt", "w")
  seq.puts("written but never closed", h)
  c = pipe.open("cat > piped.txt", "w")
  pipe.puts("through a pipe left open", c)
}
)");
    auto r = vshell({"left"}, "left");
    EXPECT_EQ(r.status, 0) << r.err;
    // The newline at the end comes from seq.puts; the program's string has none.
    EXPECT_EQ(v.root.read("src/left.txt"), "written but never closed\n");
    EXPECT_EQ(v.root.read("src/piped.txt"), "through a pipe left open\n");
}

// Record locks belong to operating-system processes: a second VM meets the
// first one's lock.
TEST_F(SioPrograms, ARecordLockHoldsAgainstASecondVm)
{
    // The holder locks 10 bytes from offset 0, then starts a shell command that creates "holding"
    // and loops until "done" exists; closing that pipe keeps the holder waiting with its lock in
    // place. The second VM probes and then creates "done". A range starting at 10 is free, because
    // the lock covers bytes 0 to 9: hence 0 for (10, 5), but 1 for byte 5 and -11 for a lock on
    // byte 0.
    compile("locker", R"(
long h, r, k
string role(10)
function main()
{
  role = argv$(1)
  h = seq.open("locked.dat", "r+")
  if role = "holder" then
    vsh.mesg$(sprintf$("lock %d", seq.lock(2, 0, 10, h)))
    k = pipe.open(": > holding; while [ ! -e done ]; do sleep 0.05; done", "r")
    pipe.close(k)
    vsh.mesg$(sprintf$("unlock %d", seq.unlock(2, 0, 10, h)))
    exit()
  endif
  vsh.mesg$(sprintf$("islocked %d %d %d", seq.islocked(1, 5, 1, h), seq.islocked(2, 10, 5, h), seq.islocked(4, 0, 0, h)))
  vsh.mesg$(sprintf$("lock %d, beside it %d", seq.lock(1, 0, 1, h), seq.lock(2, 10, 5, h)))
  k = pipe.open(": > done", "r")
  pipe.close(k)
}
)");
    // Forty bytes put both ranges, 0 to 9 and 10 to 14, inside the file.
    v.root.write("src/locked.dat", std::string(40, 'x'));
    // vshell() blocks until its VM ends, so the holder needs a thread of its own. The destructor
    // of a future from std::async waits for that thread, so even a failed ASSERT below does not
    // let it outlive the fixture it uses.
    auto holder = std::async(std::launch::async, [&] { return vshell({"locker", "holder"}, "holder"); });
    ASSERT_TRUE(wait_for_file("src/holding"));
    auto other = vshell({"locker", "other"}, "other");
    EXPECT_EQ(other.status, 0) << other.err;
    // This can return only after the second VM has created "done", so it must come after that run.
    auto first = holder.get();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(messages("holder"), "lock 0\nunlock 0\n");
    EXPECT_EQ(messages("other"), "islocked 1 0 1\nlock -11, beside it 0\n");
}

// ---------------------------------------------------------------- sockets

class SioSockets : public SioPrograms {
protected:
    // The refusal is checked before the base set-up, and a skip in SetUp keeps the test body from
    // running.
    void SetUp() override
    {
        if (!network_refusal().empty()) GTEST_SKIP() << network_refusal();
        SioPrograms::SetUp();
    }
};

// One process sleeps in sock.accept and sock.recv while another of the same
// VM runs; a socat client wakes it.
TEST_F(SioSockets, AServerSleepsInAcceptWhileAnotherProcessRuns)
{
    // The program activates itself again as "counter". The parent goes to sleep in sock.accept
    // while the counter counts, and the counter creates "go" when it has finished, so no client
    // can connect earlier. The counter then stays in receive.bucket$ until the parent sends
    // "done", and the parent waits for its end before the VM stops.
    compile("sserver", R"(
long l, c, n, k, child, who, h
string buf(5), role(10), text(20)
function main()
{
  role = argv$(1)
  if role = "counter" then
    for n = 1 to 100000
      k = k + 1
    endfor
    vsh.mesg$(sprintf$("counter counted to %d", k))
    h = seq.open("go", "w")
    seq.close(h)
    text = receive.bucket$(who)
    vsh.mesg$("counter told " & text)
    exit()
  endif
  l = sock.listen("-7301")
  child = activate("sserver", "counter")
  c = sock.accept(l)
  vsh.mesg$(sprintf$("accepted %d from %d", c, l))
  n = sock.recv(c, buf, 5)
  vsh.mesg$(sprintf$("received %d [%s]", n, buf))
  n = sock.send(c, "world" & chr$(10), 6)
  vsh.mesg$(sprintf$("sent %d", n))
  sock.flush(c)
  vsh.mesg$(sprintf$("close %d %d", sock.close(c), sock.close(l)))
  send.bucket(child, "done")
  text = wait(who, 0)
}
)");
    // -dbgsock makes the VM log the "blocks process" and "awaking process" lines that are checked
    // below through messages(..., true).
    auto vm = std::async(std::launch::async, [&] { return vshell({"sserver"}, "sserver", {}, {"-dbgsock"}); });
    ASSERT_TRUE(wait_for_file("src/go"));
    // printf closes socat's input at once, while the answer is still to come; -t 5 keeps socat
    // reading the other direction for up to 5 seconds more.
    auto client = sh("printf hello | socat -t 5 - TCP:127.0.0.1:7301");
    EXPECT_EQ(client.out, "world\n") << client.err;
    auto r = vm.get();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string m = messages("sserver", true);
    // Handle 1 is the listener and handle 2 the accepted connection. The positions of these four
    // lines in the log stand for the order of events.
    const size_t blocks = m.find("sock.accept( 1 ) blocks process"), counted = m.find("counter counted to 100000"),
                 awake = m.find("sock.listen( 1 ): awaking process 1"), accepted = m.find("accepted 2 from 1");
    // The presence of each line is asserted first: npos is the largest size_t, so a missing later
    // line would pass the EXPECT_LT comparisons.
    ASSERT_NE(blocks, std::string::npos) << m;
    ASSERT_NE(counted, std::string::npos) << m;
    ASSERT_NE(awake, std::string::npos) << m;
    ASSERT_NE(accepted, std::string::npos) << m;
    EXPECT_LT(blocks, counted) << m;
    EXPECT_LT(counted, awake) << m;
    EXPECT_LT(awake, accepted) << m;
    EXPECT_NE(m.find("received 5 [hello]"), std::string::npos) << m;
    EXPECT_NE(m.find("sent 6"), std::string::npos) << m;
    EXPECT_NE(m.find("sock.flush( 2 )"), std::string::npos) << m;
    EXPECT_NE(m.find("close 0 0"), std::string::npos) << m;
    EXPECT_NE(m.find("counter told done"), std::string::npos) << m;
}

// A 4GL client against socat servers: an echo, a peer that sends part of a
// count and the rest later (the receiver sleeps for it, the VM runs on),
// and a peer that closes (broken, error 32, eof 0).
TEST_F(SioSockets, AClientReadsWholeCountsAndSeesAPeerThatCloses)
{
    // The socat servers start at the same time as the VM, so connect tries up to 100 times with a
    // pause of 0.1 seconds, about 10 seconds in all. buf holds 10 characters: a count of 0 and a
    // count of 11 are both refused with error 22. e is set to 0 before the last recv, so the 22
    // reported there comes from that call.
    compile("sclient", R"(
long c, n, k, tries, child, who
string buf(10), role(10), text(20)

function long connect(string port(10))
{
  long h
  for tries = 1 to 100
    h = sock.connect("127.0.0.1", port, 5)
    if h > 0 then
      return(h)
    endif
    k = pipe.open("sleep 0.1", "r")
    pipe.close(k)
  endfor
  return(h)
}

function main()
{
  role = argv$(1)
  if role = "counter" then
    for n = 1 to 1000
      k = k + 1
    endfor
    vsh.mesg$(sprintf$("counter ran %d", k))
    exit()
  endif
  c = connect("7302")
  n = sock.send(c, "ping", 4)
  sock.flush(c)
  buf = ""
  n = sock.recv(c, buf, 4)
  vsh.mesg$(sprintf$("echo %d [%s]", n, strip$(buf)))
  vsh.mesg$(sprintf$("count 0: %d e=%d, count 11: %d e=%d", sock.recv(c, buf, 0), e, sock.recv(c, buf, 11), e))
  sock.close(c)

  c = connect("7303")
  child = activate("sclient", "counter")
  buf = ""
  n = sock.recv(c, buf, 10)
  vsh.mesg$(sprintf$("in two parts %d [%s]", n, buf))
  text = wait(who, 0)
  n = sock.recv(c, buf, 1)
  vsh.mesg$(sprintf$("after the peer closed %d, then %d e=%d", n, sock.recv(c, buf, 1), e))
  vsh.mesg$(sprintf$("eof %d error %d clearerr %d", sock.eof(c), sock.error(c), sock.clearerr(c)))
  sock.close(c)
  e = 0
  vsh.mesg$(sprintf$("recv of a file handle %d e=%d", sock.recv(1, buf, 1), e))
}
)");
    // Without the fork option socat serves one connection and exits, so echo.get() returns once
    // the client has closed its socket.
    auto echo = std::async(std::launch::async, [&] {
        return sh("socat TCP-LISTEN:7302,bind=127.0.0.1,reuseaddr SYSTEM:cat");
    });
    // The client asks for 10 bytes and gets 4, then the other 6 a second later. The pause gives
    // the counter time to run while the receiver sleeps.
    auto parts = std::async(std::launch::async, [&] {
        return sh("socat TCP-LISTEN:7303,bind=127.0.0.1,reuseaddr SYSTEM:'printf abcd; sleep 1; printf efghij'");
    });
    auto r = vshell({"sclient"}, "sclient", {}, {"-dbgsock"});
    EXPECT_EQ(r.status, 0) << r.err;
    echo.get();
    parts.get();
    std::string m = messages("sclient", true);
    EXPECT_NE(m.find("echo 4 [ping]"), std::string::npos) << m;
    EXPECT_NE(m.find("count 0: -1 e=22, count 11: -1 e=22"), std::string::npos) << m;
    EXPECT_NE(m.find("in two parts 10 [abcdefghij]"), std::string::npos) << m;
    // The receiver slept for the first bytes and again for the rest, and
    // the counter ran meanwhile.
    const std::string later = m.substr(m.find("service = '7303'"));
    // The echo connection used handle 1 as well. The text is therefore cut at the trace of the
    // connect to 7303, so that sleeps on the first connection are not counted.
    EXPECT_GE(count_of(later.substr(0, later.find("in two parts")), "sock.recv( 1 ) blocks process"), 2) << m;
    // If the counter's line were missing, find would give npos and the comparison would fail, so
    // no separate check is needed.
    EXPECT_LT(m.find("counter ran 1000"), m.find("in two parts")) << m;
    // The end of the connection is reported as -1 and not as a count of 0, on the first recv after
    // it and on the next.
    EXPECT_NE(m.find("after the peer closed -1, then -1 e=-1"), std::string::npos) << m;
    EXPECT_NE(m.find("eof 0 error 32 clearerr -1"), std::string::npos) << m;
    EXPECT_NE(m.find("recv of a file handle -1 e=22"), std::string::npos) << m;
}

// Event mode: a connection request and data arrive as socket events; a
// closed socket leaves none of its events behind.
TEST_F(SioSockets, SocketEventsAndTheirRemovalAtTheClose)
{
    // "ev(3) = l" is a comparison inside the argument list, so "handle 1" in the output means that
    // the event names the expected handle, not that its number is 1. Kind 1 comes for the
    // connection request and kind 2 for data. peek.event leaves its event in the queue, so one is
    // still pending until sock.close(c) removes it.
    compile("sevents", R"(
long l, c, n, h, ev(12)
string buf(4)
function main()
{
  select.event.input(0, 131072)
  l = sock.listen("-7304")
  h = seq.open("go", "w")
  seq.close(h)
  n = next.event(ev)
  vsh.mesg$(sprintf$("event %d kind %d handle %d", ev(1), ev(2), ev(3) = l))
  c = sock.accept(l)
  n = next.event(ev)
  vsh.mesg$(sprintf$("event %d kind %d handle %d", ev(1), ev(2), ev(3) = c))
  n = sock.recv(c, buf, 4)
  vsh.mesg$(sprintf$("received %d [%s]", n, buf))
  n = peek.event(ev)
  vsh.mesg$(sprintf$("queued %d kind %d, pending %d", ev(1), ev(2), pending.events()))
  sock.close(c)
  vsh.mesg$(sprintf$("pending after the close %d", pending.events()))
  sock.close(l)
}
)");
    auto vm = std::async(std::launch::async, [&] { return vshell({"sevents"}, "sevents"); });
    ASSERT_TRUE(wait_for_file("src/go"));
    // "data" and "more" are half a second apart so that they arrive as separate events: the first
    // is received, the second is still queued at the close. The last sleep holds the client's end
    // open meanwhile, so that its own close does not interfere.
    sh("(printf data; sleep 0.5; printf more; sleep 2) | socat -t 3 - TCP:127.0.0.1:7304");
    auto r = vm.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("sevents"), "event 34 kind 1 handle 1\n"
                                   "event 34 kind 2 handle 1\n"
                                   "received 4 [data]\n"
                                   "queued 34 kind 2, pending 1\n"
                                   "pending after the close 0\n");
}

// A listener whose backlog is full never completes a connect: the time-out
// of 2 seconds ends it.
TEST_F(SioSockets, AConnectTimesOutAgainstAFullBacklog)
{
    // The third argument is the time-out in seconds; when it runs out the result is -1 and e is
    // 110.
    compile("stimeout", R"(
long c
function main()
{
  c = sock.connect("127.0.0.1", "7305", 2)
  vsh.mesg$(sprintf$("connect %d e=%d", c, e))
}
)");
    // The script listens with a backlog of 0 and never accepts, and its own four non-blocking
    // connects fill the queue. The peers list keeps those sockets referenced; Python would close
    // them otherwise and free their places. It ends when "done" appears, or after 200 rounds of
    // 0.05 seconds, that is 10 seconds.
    v.root.write("src/full.py",
                 "import os, socket, time\n"
                 "s = socket.socket(); s.bind(('127.0.0.1', 7305)); s.listen(0)\n"
                 "peers = []\n"
                 "for i in range(4):\n"
                 "    p = socket.socket(); p.setblocking(False); p.connect_ex(('127.0.0.1', 7305)); peers.append(p)\n"
                 "time.sleep(0.3)\n"
                 "open('listening', 'w').close()\n"
                 "for i in range(200):\n"
                 "    if os.path.exists('done'): break\n"
                 "    time.sleep(0.05)\n");
    auto listener = std::async(std::launch::async, [&] { return sh("python3 full.py"); });
    ASSERT_TRUE(wait_for_file("src/listening"));
    auto r = vshell({"stimeout"}, "stimeout");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("stimeout"), "connect -1 e=110\n");
    // Written after the VM has ended, since the queue must stay full during its connect.
    v.root.write("src/done", "");
    listener.get();
}

// Only the owner waits on a handle; sock.inherit hands a connection over.
TEST_F(SioSockets, OnlyTheOwnerWaitsAndInheritHandsAConnectionOver)
{
    // Both ends of the connection lie in one VM: handle 1 listens, 2 is the client's end and 3 the
    // accepted one. The buckets fix the order: the child waits for "go", takes over handle 3 and
    // answers "inherited", and only then does the parent try recv on it and get refused. The data
    // sent on handle 2 thus reaches the child. When the child ends, its handle 3 is closed with
    // it, so the parent's sock.close(c2) gives -1.
    compile("sinherit", R"(
long l, c1, c2, n, who, child
string role(10), text(20), buf(4)
function main()
{
  role = argv$(1)
  if role = "child" then
    text = receive.bucket$(who)
    e = 0
    vsh.mesg$(sprintf$("child accept %d e=%d", sock.accept(1), e))
    e = 0
    vsh.mesg$(sprintf$("child inherits %d, a listen socket %d e=%d", sock.inherit(3), sock.inherit(1), e))
    send.bucket(parent, "inherited")
    n = sock.recv(3, buf, 4)
    vsh.mesg$(sprintf$("child received %d [%s]", n, buf))
    exit()
  endif
  l = sock.listen("-7306")
  c1 = sock.connect("127.0.0.1", "7306", 5)
  c2 = sock.accept(l)
  vsh.mesg$(sprintf$("handles %d %d %d", l, c1, c2))
  child = activate("sinherit", "child")
  send.bucket(child, "go")
  text = receive.bucket$(who)
  e = 0
  vsh.mesg$(sprintf$("parent recv %d e=%d", sock.recv(c2, buf, 4), e))
  sock.send(c1, "data", 4)
  sock.flush(c1)
  text = wait(who, 0)
  vsh.mesg$(sprintf$("own inherit %d, the child's end closed it: %d", sock.inherit(c1), sock.close(c2)))
}
)");
    auto r = vshell({"sinherit"}, "sinherit");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("sinherit"), "handles 1 2 3\n"
                                    "child accept -1 e=22\n"
                                    "child inherits 0, a listen socket -1 e=22\n"
                                    "parent recv -1 e=22\n"
                                    "child received 4 [data]\n"
                                    "own inherit 0, the child's end closed it: -1\n");
    std::string all = logs();
    // The parent is process 1 and the child process 2. The owner named for handle 3 is already the
    // child, which shows that sock.inherit changed it.
    EXPECT_EQ(count_of(all, "sock.accept(1) called by process 2 while owner is process 1"), 1) << all;
    EXPECT_EQ(count_of(all, "sock.recv(3) called by process 1 while owner is process 2"), 1) << all;
}

// ---------------------------------------------------------------- run.prog

class SioRunProg : public SioPrograms {
protected:
    // A host's server is looked for on this program's own loopback where
    // the machine allows it, never on a real network.
    void SetUp() override
    {
        // Called for its effect alone. The reason is ignored, so unlike the socket tests these run
        // without a private network too.
        network_refusal();
        SioPrograms::SetUp();
    }

    void use_server(const std::string &program)
    {
        v.root.write("lib/ipc_info", "cmdserver s " + vse_test::bin_dir() + "/" + program + "\n");
    }
};

// Mode 0 gives 0, mode 1 waits and gives the exit status, and mode 2 gives a run id at once, the
// end following as event 19 with that id and the status. The counter's line comes before "mode 1:
// 7" because the VM runs on during the one-second command. The second mode 2 command sleeps, so
// that the two events arrive in the order of their ids.
TEST_F(SioRunProg, ProgramsRunThroughTheShellCommandServer)
{
    use_server("cmdserver");
    compile("runs", R"(
long r, k, n, who, child, ev(12), ids(2), codes(2)
string role(10), text(40), longname(300)
function main()
{
  role = argv$(1)
  if role = "counter" then
    for n = 1 to 100000
      k = k + 1
    endfor
    vsh.mesg$(sprintf$("counter counted to %d", k))
    exit()
  endif
  vsh.mesg$(sprintf$("mode 0: %d", run.prog("/bin/sh", "-c 'echo zero > zero.txt'", 0)))
  child = activate("runs", "counter")
  r = run.prog("/bin/sh", "-c 'sleep 1; exit 7'", 1)
  vsh.mesg$(sprintf$("mode 1: %d", r))
  text = wait(who, 0)
  ids(1) = run.prog("/bin/sh", "-c 'exit 1'", 2)
  ids(2) = run.prog("/bin/sh", "-c 'sleep 0.5; exit 2'", 2)
  vsh.mesg$(sprintf$("mode 2 run ids %d %d", ids(1), ids(2)))
  for k = 1 to 2
    n = next.event(ev)
    vsh.mesg$(sprintf$("event %d kind %d run %d status %d", ev(1), ev(2), ev(3), ev(4)))
  endfor
  vsh.mesg$(sprintf$("killed: %d", run.prog("/bin/sh", "-c 'kill -9 $$'", 1)))
  vsh.mesg$(sprintf$("not executable: %d", run.prog("/no/such/program", "", 1)))
  r = run.prog("/bin/sh", "-c 'echo out; echo err >&2'", 1, "", "out.txt", "err.txt")
  vsh.mesg$(sprintf$("with files: %d", r))
  r = run.prog("/bin/sh", "-c 'cat; echo both >&2'", 1, "in.txt", "both.txt", "both.txt")
  vsh.mesg$(sprintf$("shared output: %d", r))
  r = pipe.open("printf 'squeezed text ' > packed && for i in 1 2 3 4 5 6; do cat packed packed > p2; mv p2 packed; done && compress packed", "r")
  pipe.close(r)
  vsh.mesg$(sprintf$("in the VM: %d", run.prog("compress", "-d packed.Z", 4)))
  vsh.mesg$(sprintf$("in the VM, another name: %d", run.prog("gzip", "-d x.gz", 4)))
  for k = 1 to 30
    longname = longname & "abcdefghij"
  endfor
  e = 0
  vsh.mesg$(sprintf$("over-long program: %d e=%d", run.prog(longname, "", 0), e))
}
)");
    v.root.write("src/in.txt", "from stdin\n");
    auto r = vshell({"runs"}, "runs");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string m = messages("runs");
    // A program ended by a signal gives the negated signal number, here -9, and one that cannot be
    // started gives -1. The over-long name has 30 times 10, or 300, characters.
    EXPECT_EQ(m, "mode 0: 0\n"
                 "counter counted to 100000\n"
                 "mode 1: 7\n"
                 "mode 2 run ids 1 2\n"
                 "event 19 kind 3 run 1 status 1\n"
                 "event 19 kind 3 run 2 status 2\n"
                 "killed: -9\n"
                 "not executable: -1\n"
                 "with files: 0\n"
                 "shared output: 0\n"
                 "in the VM: 0\n"
                 "in the VM, another name: -1\n"
                 "over-long program: -1 e=36\n");
    EXPECT_EQ(v.root.read("src/zero.txt"), "zero\n");
    EXPECT_EQ(v.root.read("src/out.txt"), "out\n");
    EXPECT_EQ(v.root.read("src/err.txt"), "err\n");
    // Standard output and error were given the same file name; both texts survive, in order, so
    // neither stream overwrites the other.
    EXPECT_EQ(v.root.read("src/both.txt"), "from stdin\nboth\n");
    std::string text;
    // The program doubles the 14-byte text six times, which makes 64 copies or 896 bytes.
    for (int i = 0; i < 64; i++) text += "squeezed text ";
    EXPECT_EQ(v.root.read("src/packed"), text);
    EXPECT_FALSE(v.root.exists("src/packed.Z"));
    // In mode 4 "compress" is carried out inside the VM; any failure to recognize a name, as with
    // "gzip" here, gives -1 and this log line.
    EXPECT_EQ(count_of(logs(), "Could not handle command \":gzip\" in-process."), 1) << logs();
}

// A shell-command server that dies in the middle of a session (here the
// command it runs kills it) is an error of the processes that use it: the
// process waiting for that command gets -1, another process of the VM goes
// on, and the next run.prog connects a new server. The VM does not end.
TEST_F(SioRunProg, AServerThatDiesIsAnErrorOfItsWaitingProcessesNotTheEndOfTheVm)
{
    use_server("cmdserver");
    // The server starts the command, so it is $PPID there and the kill hits it. The counter sleeps
    // first, so its message is logged after the server's death and shows that the other process
    // survived it. The last run.prog gets a real exit status, 3, which needs a live server.
    compile("dies", R"(
long r, k, who, child
string role(10), text(40)
function main()
{
  role = argv$(1)
  if role = "counter" then
    suspend(500)
    vsh.mesg$("the other process goes on")
    exit()
  endif
  child = activate("dies", "counter")
  r = run.prog("/bin/sh", "-c 'kill -9 $PPID'", 1)
  vsh.mesg$(sprintf$("waiting on a dead server: %d", r))
  text = wait(who, 0)
  r = run.prog("/bin/sh", "-c 'exit 3'", 1)
  vsh.mesg$(sprintf$("a new server: %d", r))
  vsh.mesg$("the VM goes on")
}
)");
    auto r = vshell({"dies"}, "dies");
    EXPECT_EQ(r.status, 0) << r.err << v.root.read("tmp/dies.log");
    EXPECT_EQ(messages("dies"), "waiting on a dead server: -1\n"
                                "the other process goes on\n"
                                "a new server: 3\n"
                                "the VM goes on\n")
        << v.root.read("tmp/dies.log");
}

// The emergency exit (here after SIGSEGV) gives back what the VM holds
// outside itself: the shell-command server is told to quit and the
// pseudo-terminal's command is ended (one that ignores the hang-up the
// closed terminal sends would outlive the VM otherwise).
TEST_F(SioRunProg, TheEmergencyExitEndsTheShellServerAndThePseudoTerminals)
{
    use_server("cmdserver");
    // An ignored signal stays ignored across exec, and $$ stays the same process, so pty.pid names
    // a sleep that the hang-up cannot end. The shell loop waits up to 400 times 0.05 seconds, or
    // 20 seconds, and uses test -s because the redirection creates the file before echo fills it.
    // No other statement raises a signal: the expected status shows that the VM acts on the text
    // "kill 11".
    compile("crash", R"(
long r, slot
string text(80)
function main()
{
  r = run.prog("/bin/sh", "-c 'echo $PPID > server.pid'", 1)
  slot = pty.open("/bin/sh", 24, 80)
  text = "trap '' HUP; echo $$ > $GETCWD/pty.pid; exec sleep 600" & chr$(10)
  r = pty.write(text, len(text), slot)
  r = shell("i=0; while ! test -s pty.pid && test $i -lt 400; do sleep 0.05; i=$((i+1)); done; test -s pty.pid", 0)
  vsh.mesg$(sprintf$("server %d terminal %d", r, slot >= 0))
  vsh.mesg$("kill 11")
}
)");
    auto r = vshell({"crash"}, "crash");
    EXPECT_EQ(r.status, 128 + SIGSEGV) << r.err;
    EXPECT_EQ(messages("crash"), "server 0 terminal 1\nkill 11\n") << v.root.read("tmp/crash.log");
    for (const char *file : {"src/server.pid", "src/pty.pid"}) {
        int pid = std::atoi(v.root.read(file).c_str());
        // atoi gives 0 for a missing or empty file, and kill with pid 0 would hit this test's own
        // process group; pid 1 is init.
        ASSERT_GT(pid, 1) << file;
        bool gone = false;
        // Allows each process 200 polls of 50 milliseconds, or 10 seconds, to end.
        for (int i = 0; i < 200 && !gone; ++i) {
            std::ifstream proc("/proc/" + std::to_string(pid) + "/stat");
            std::string stat((std::istreambuf_iterator<char>(proc)), std::istreambuf_iterator<char>());
            // In /proc/<pid>/stat the state letter follows the parenthesis that closes the command
            // name. A zombie has ended but keeps its entry until its parent collects it; an empty
            // text means that the entry is gone.
            gone = stat.empty() || stat.find(") Z ") != std::string::npos;   // ended (a zombie at most)
            if (!gone) usleep(50000);
        }
        EXPECT_TRUE(gone) << file << " " << pid << " outlived the VM";
        // Keeps a failed test from leaving a sleep of 600 seconds behind.
        if (!gone) kill(pid, SIGKILL);
    }
}

// The stand-in server starts nothing and never reports an end: 127 event
// runs fill the table and the next is refused with one log line.
TEST_F(SioRunProg, TheEventTableOverflowsAfter127OutstandingRuns)
{
    use_server("sh_testserver");
    // The ids are expected to run from 1 to 127 in order. A wrong one would log a line of its own,
    // so the single line compared below covers all 127 runs.
    compile("overflow", R"(
long k, r, last
function main()
{
  for k = 1 to 127
    r = run.prog("/bin/true", "", 2)
    if r <> k then
      vsh.mesg$(sprintf$("run %d gave %d", k, r))
    endif
  endfor
  vsh.mesg$(sprintf$("run 128: %d", run.prog("/bin/true", "", 2)))
}
)");
    auto r = vshell({"overflow"}, "overflow", {{"SH_TEST_STRAY", "-77"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("overflow"), "run 128: -1\n");
    std::string all = logs();
    EXPECT_EQ(count_of(all, "Event-pid table overflow (128)."), 1) << all;
    // The stray exit status names no run: logged, no table entry touched.
    EXPECT_EQ(count_of(all, "Protocol violation"), 1) << all;
}

// What the client sends: run.vorn.prog's installed names, the VM's own
// server from DS_AS or (option 64) its program name, a host's server.
TEST_F(SioRunProg, TheClientSendsTheNamesItResolves)
{
    use_server("sh_testserver");
    v.root.write("lib/ipc_info", v.root.read("lib/ipc_info") + "appserver s /opt/app/appvm\nvshell s /opt/vm/vshell\n");
    // A recorded request has the form name|arguments|mode. "vic_explode" is sent as ":explode",
    // and "ntvshell" as ":vshell" unless DS_AS names a server, whose path from ipc_info is then
    // used. Option 64 itself is not passed on: that request is recorded with mode 0.
    compile("names", R"(
function main()
{
  vsh.mesg$(sprintf$("%d %d %d", run.vorn.prog("vic_explode", "-x obj", 0), run.vorn.prog("ntvshell", "a b", 2), run.prog("/bin/echo", "plain", 0)))
  vsh.mesg$(sprintf$("%d", run.vorn.prog("vshell", "", 64)))
  vsh.mesg$(sprintf$("%d", run.prog("127.0.0.1!/bin/true", "", 0)))
}
)");
    const std::string record = v.root.path("tmp/requests");
    auto r = vshell({"names"}, "names", {{"SH_TEST_RECORD", record}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(record), ":explode|-x obj|0\n:vshell|a b|2\n/bin/echo|plain|0\n/opt/vm/vshell||0\nQUIT||0\n");
    // Removed so that the second comparison sees the requests of the second run alone.
    std::remove(record.c_str());
    auto as = vshell({"names"}, "names_as", {{"SH_TEST_RECORD", record}, {"DS_AS", "appserver"}});
    EXPECT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(slurp(record), ":explode|-x obj|0\n/opt/app/appvm|a b|2\n/bin/echo|plain|0\n/opt/app/appvm||0\nQUIT||0\n");
    EXPECT_EQ(count_of(logs(), "Failed to connect to '127.0.0.1!cmdserver'"), 2) << logs();
}

TEST_F(SioRunProg, AServerWithAWrongGreetingIsRefused)
{
    use_server("sh_testserver");
    compile("greet", R"(
function main()
{
  vsh.mesg$(sprintf$("%d %d", run.prog("/bin/true", "", 0), run.prog("/bin/true", "", 1)))
}
)");
    // The server does start here, but its first words are not the expected ones. Both calls give
    // -1 without a "Failed to connect" line, which tells this case from a server that cannot be
    // attached.
    auto r = vshell({"greet"}, "greet", {{"SH_TEST_GREETING", "cmdserver ready, or not quite so"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("greet"), "-1 -1\n");
    EXPECT_EQ(count_of(logs(), "Failed to connect"), 0) << logs();
}

TEST_F(SioRunProg, AServerThatCannotBeAttachedIsLoggedAndTriedAgain)
{
    // The path names no program, so attaching fails. Two calls leave two log lines: the failure is
    // not remembered and the next run.prog tries again.
    v.root.write("lib/ipc_info", "cmdserver s /no/such/cmdserver\n");
    compile("noserver", R"(
function main()
{
  vsh.mesg$(sprintf$("%d %d", run.prog("/bin/true", "", 0), run.prog("/bin/true", "", 0)))
}
)");
    auto r = vshell({"noserver"}, "noserver");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(messages("noserver"), "-1 -1\n");
    EXPECT_EQ(count_of(logs(), "Failed to connect to 'cmdserver'"), 2) << logs();
}

}  // namespace
