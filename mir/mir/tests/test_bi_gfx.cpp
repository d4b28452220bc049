// The graphical built-ins as 4GL programs use them: compiled with the real
// vic, run in the real vshell against the test display server as a
// graphical peer (-type 1); the server's request log and the VM's messages
// are compared with what the built-ins must send and give.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The test display server in the background, its output in a file.
struct Server {
    pid_t pid = -1;
    explicit Server(const std::vector<std::string> &args, const std::string &out)
    {
        pid = fork();
        if (pid == 0) {
            std::string prog = vse_test::bin_dir() + "/ds_testserver";
            std::vector<std::string> copy = args;
            std::vector<char *> argv = {prog.data()};
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
            dup2(1, 2);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    int wait(int seconds = 40)
    {
        for (auto until = Clock::now() + std::chrono::seconds(seconds); pid > 0 && Clock::now() < until;) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct GfxRun {
    int status = -1;
    std::string shown;   // the texts of the VM's message lines, one per line
    std::string err;
    std::string log;     // the server's request log
};

// Compiles `program`, runs it against ds_testserver -type 1 with the
// further server options and returns what happened.
GfxRun run_graphical(const std::string &program, std::vector<std::string> server_args = {},
                  const std::string &script = "")
{
    GfxRun out;
    vic_test::VicRoot v;
    v.source("g.4gl", program);
    auto c = v.vic({"-o", "g", "g.4gl"});
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    if (c.status != 0) return out;
    std::vector<std::string> args = {"-manual", "-type", "1", "-log", v.root.path("server.log")};
    if (!script.empty()) {
        v.root.write("server.script", script);
        args.push_back("-script");
        args.push_back(v.root.path("server.script"));
    }
    for (std::string &a : server_args) {
        if (a.rfind("FILE:", 0) == 0) {
            size_t colon = a.find(':', 5);
            std::string name = a.substr(5, colon - 5);
            v.root.write(name, a.substr(colon + 1));
            a = v.root.path(name);
        }
        args.push_back(a);
    }
    Server server(args, v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "g"},
                                   "", {}, 60);
    out.status = r.status;
    out.err = r.err;
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
    out.log = v.root.read("server.log");
    static const std::regex line(R"(^[A-Z]:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        if (end == std::string::npos) end = r.err.size();
        std::smatch m;
        std::string one = r.err.substr(start, end - start);
        if (std::regex_match(one, m, line)) out.shown += m[1].str() + "\n";
        start = end + 1;
    }
    return out;
}

std::string golden(const std::string &name)
{
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    std::ifstream in(dir + "/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The requests of the program's own objects: from its first CreateObject
// to the end of the process.
std::string object_requests(const std::string &log)
{
    size_t from = log.find("** Request CreateObject received for process 1,object 12");
    size_t to = log.find("** Request DestroyProcess received for process 1");
    if (from == std::string::npos || to == std::string::npos || to < from) return log;
    return log.substr(from, to - from);
}

const char kObjects[] = R"(
long l, o, o2, o3, rc, n, n2, blen, cnt, la(4), lb(4), pa(3, 2)
string s(40), t31(31), t40(40), bl(10)
function main()
{
  o = create.object(22, 0)
  vsh.mesg$(o)
  la(1) = 5
  la(2) = -6
  la(3) = 7
  pa(1, 1) = 1
  pa(1, 2) = 2
  pa(2, 1) = 3
  pa(2, 2) = 4
  pa(3, 1) = 70000
  pa(3, 2) = -1
  t31 = "1234567890123456789012345678901"
  t40 = "1234567890123456789012345678901234567890"
  l = create.arglist()
  vsh.mesg$(l)
  rc = add.arg(l, 14, t31)
  rc = add.arg(l, 3, 7)
  rc = add.ref.arg(l, 4, n)
  rc = add.arg(l, 15, t40)
  vsh.mesg$(rc)
  n = 9
  rc = print.arglist(l)
  o2 = create.object(28, o, 11, "a", 14, "b", 15, "c", 22, "d", 62, "e", 105, "f", 154, "g", 187, "h", 188, "i", 189, "j", 197, "k")
  o3 = create.object(32, o, 68, l, 33, "abcdef", 100, 47, la, 2, 40, pa, 9, 3, "text", 11, 5, 11, "s", 3)
  change.object(o3, 5, 21, 33, "zz", -5, 47, la, -1)
  rc = get.object(o3, 5, n2, 11, s, 33, bl, blen, 47, lb, cnt)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  vsh.mesg$(s)
  vsh.mesg$(bl)
  vsh.mesg$(blen)
  vsh.mesg$(lb(2))
  vsh.mesg$(cnt)
  n2 = 77
  rc = get.object(o3, 11, n2)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  change.object(o3, 14, "new name", 4, 44)
  rc = get.object(o3, 68, l)
  vsh.mesg$(n)
  rc = print.arglist(l)
  rc = get.object(o3, 5, n2)
  vsh.mesg$(rc)
  vsh.mesg$(n2)
  rc = delete.arg(l, 3)
  vsh.mesg$(rc)
  rc = delete.arg(l, 3)
  vsh.mesg$(rc)
  rc = destroy.arglist(l)
  vsh.mesg$(rc)
  rc = destroy.arglist(999)
  vsh.mesg$(rc)
  destroy.object(o3)
}
)";

TEST(GfxObjects, ListsAndAttributeArgumentsBecomeOneRequestAndRepliesComeBack)
{
    // The third GetObject is answered with an error.
    GfxRun r = run_graphical(kObjects, {}, "after 4 GetObject replyerror\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.shown,
              "12\n"
              "1\n"
              "1\n"
              // print.arglist: items in the list's bucket order.
              "Type: 3\nLong: 7\n---------------\n"
              "Ref to symbol:\nType: 4\nLong: 9\n---------------\n"
              "Type: 14\nString: 1234567890123456789012345678901\n---------------\n"
              "Type: 15\nString: 1234567890123456789012345678901234567890\n---------------\n"
              "---------------\n"
              // get.object: the values, the block's bytes, two array elements.
              "1\n21\ns\nabcdef\n6\n-6\n2\n"
              // A long variable for a text attribute is left alone.
              "1\n77\n"
              // The list refreshed: the reference written through, the
              // by-value text cut to its 32 bytes.
              "44\n"
              "Type: 3\nLong: 7\n---------------\n"
              "Ref to symbol:\nType: 4\nLong: 44\n---------------\n"
              "Type: 14\nString: new name\n---------------\n"
              "Type: 15\nString: 1234567890123456789012345678901234567890\n---------------\n"
              "---------------\n"
              // The error reply leaves the variable.
              "0\n77\n"
              "1\n0\n1\n1\n")
        << r.err;
    // The two-argument create; ten of eleven texts; the list's items, the
    // block clipped to the string, two of four longs, three points of the
    // nine asked; a text for DsNx, a long for DsNstring, negative block and
    // array counts and a trailing id alone send nothing.
    EXPECT_EQ(object_requests(r.log), golden("gfx_objects.log")) << r.log;
}

// The XmaReply requests of a log, in order.
std::string xma_replies(const std::string &log)
{
    std::string out;
    size_t at = 0;
    while ((at = log.find("** Request XmaReply", at)) != std::string::npos) {
        size_t end = log.find("** ", at + 3);
        if (end == std::string::npos) end = log.size();
        out += log.substr(at, end - at);
        at = end;
    }
    return out;
}

TEST(GfxXma, WithoutABridgeEveryRequestGetsItsErrorReply)
{
    // Invoke (no mode), OpenConnection, BindToObjectRef, CloseConnection,
    // then 7 and -1, which are dropped.
    const std::string script =
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNcontext 9 DsNstring \"Run\"\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 0 DsNcontext 9\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 3 DsNdata \"ref\"\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 6 DsNcontext 2\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode 7\n"
        "after 1 GetObject xevent DsNxmaRequestEvent 1 12 DsNmode -1\n";
    GfxRun r = run_graphical(R"(
long o, rc, n
function main()
{
  o = create.object(22, 0, 3, 5)
  rc = get.object(o, 3, n)
  rc = get.object(o, 3, n)
  vsh.mesg$(n)
}
)", {}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.shown, "5\n");
    EXPECT_EQ(xma_replies(r.log), golden("gfx_xma.log")) << r.log;
}

}  // namespace
