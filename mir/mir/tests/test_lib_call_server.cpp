// The special-server mode end to end: the real vshell, started with
// SPECIAL_SERVER set, on the display link of the test display server, which
// then reports no user interface (server type 5). The server's script sends
// DLL messages; the VM's first process, the library-serving one, receives
// each as the message "vms.exec.dll", makes the call from its text, and the
// outcome comes back over the display link as a RecvDLL request, which the
// server logs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *const kLibrary = R"4gl(
dllusage
The library the display server calls.
enddllusage
function extern long add2(long a, long b)
{
  return(a + b)
}
function extern string greet(string who(20))
{
  return("hello " & who)
}
function extern long nestbad(long a)
{
  long r, st
  st = parse_and_exec_function("tlslib", "nofun(1)", r)
  return(st)
}
)4gl";

// The serving program takes the library-call messages, "vms.exec.dll":
// each is the object's name, a blank and the call text, or "vms.exit"
// when the display server asks the VM to end.
const char *const kServer = R"4gl(
long who, st, p, n
string msg(300), obj(40), calltext(260), txt(300), mask(40)
function main()
{
  st = vms.add.mask("vms.exec.dll")
  while 1 = 1
    who = 0
    msg = vms.receive$(who, 0, mask)
    if strip$(msg) = "vms.exit" then
      vsh.mesg$(sprintf$("exit after %d [%s]", n, strip$(mask)))
      exit()
    endif
    n = n + 1
    p = pos(msg, " ")
    obj = msg(1; p - 1)
    calltext = strip$(msg(p + 1))
    st = parse_and_exec_function(obj, calltext, txt, calltext)
    vsh.mesg$(sprintf$("call %d [%s] [%s] %d", n, strip$(mask), strip$(msg), st))
  endwhile
}
)4gl";

// A program of a VM that serves no library calls itself still gets them
// under the mask, each with its length and the end of its text.
const char *const kReceiver = R"4gl(
long who, st, n, l
string msg(8000), mask(40)
function main()
{
  st = vms.add.mask("vms.exec.dll")
  while 1 = 1
    who = 0
    msg = vms.receive$(who, 0, mask)
    if strip$(msg) = "vms.exit" then
      vsh.mesg$(sprintf$("exit after %d", n))
      exit()
    endif
    n = n + 1
    l = len(strip$(msg))
    vsh.mesg$(sprintf$("message %d [%s] %d bytes ending [%s]", n, strip$(mask), l, msg(l - 4; 5)))
  endwhile
}
)4gl";

class LibCallServer : public ::testing::Test {
protected:
  vic_test::VicRoot v;

  void SetUp() override
  {
    compile("tlslib", kLibrary);
    compile("tlss0100m000", kServer);
    compile("tlsr0100m000", kReceiver);
  }
  void compile(const std::string &object, const std::string &text)
  {
    v.source(object + ".4gl", text);
    auto c = v.vic({"-o", object, object + ".4gl"});
    ASSERT_EQ(c.status, 0) << c.err << c.out;
  }
  // The test display server on the named pipes with the script, vshell on
  // their other end running the serving program: the server's log and
  // output in *server_log, what the VM wrote in *vm_log, its exit status.
  int run(const std::string &script, std::string *server_log, std::string *vm_log, bool special = true,
          const std::string &object = "tlss0100m000")
  {
    v.root.write("server.script", script);
    std::remove(v.root.path("tmp/va.to.vshell").c_str());
    std::remove(v.root.path("tmp/vshell.to.va").c_str());
    std::vector<std::string> server_args = {"-manual", "-log", v.root.path("server.log"), "-script",
                                            v.root.path("server.script")};
    // A display server that starts its VMs itself reports type 5.
    if (!special) server_args.insert(server_args.end(), {"-type", "5"});
    vse_test::DisplayServer server(server_args, v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> args = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                     vse_test::bin_dir() + "/vshell", "-va"};
    if (special) args.insert(args.end(), {"-set", "SPECIAL_SERVER=UIINDEPENDANT"});
    args.insert(args.end(), {"-install", object});
    auto r = vse_test::run_program("/bin/sh", args, "", {}, 30);
    // The special server ends without CloseServer: the display server
    // sees the link end (and exits with 1).
    server.wait();
    *server_log = v.root.read("server.log") + v.root.read("server.out");
    *vm_log = r.err;
    return r.status;
  }
};

// Each DLL message, sent when the reply to the one before has come, and
// the RecvDLL replies it gives, in order.
struct Exchange {
  const char *message;   // the script's action
  std::vector<std::string> replies;
};

TEST_F(LibCallServer, DllMessagesAreCalledAndAnsweredByRecvDll)
{
  const Exchange exchanges[] = {
      {"dll 1 \"tlslib\" \"add2(2, 5)\"", {"RecvDLL string \"add2(2,5)\" return \"7\" mode 0"}},
      // failing call texts: each its own reply with its status, no call text
      {"dll 1 \"tlslib\" \"nofun(1)\"", {"RecvDLL string \"\" return \"Function not found.\" mode -2"}},
      {"dll 2 \"tlslib\" \"add2(1 2)\"", {"RecvDLL string \"\" return \"Unexpected token, expected ','\" mode -3"}},
      {"dll 1 \"nosuchlib\" \"add2(1, 2)\"", {"RecvDLL string \"\" return \"nosuchlib\" mode -1"}},
      // a nested call that fails replies at once, the outer call when it returns
      {"dll 1 \"tlslib\" \"nestbad(1)\"",
       {"RecvDLL string \"\" return \"Function not found.\" mode -2", "RecvDLL string \"nestbad(1)\" return \"-2\" mode 0"}},
      // calls go on after failures
      {"dll 1 \"tlslib\" \"greet(\\\"x y\\\")\"", {"RecvDLL string \"greet(\"x y\")\" return \"hello x y\" mode 0"}},
  };
  std::string script = std::string("at start ") + exchanges[0].message + "\n";
  int replies = 0;
  for (size_t i = 1; i <= sizeof exchanges / sizeof exchanges[0]; i++) {
    replies += int(exchanges[i - 1].replies.size());
    script += "after " + std::to_string(replies) + " RecvDLL " +
              (i < sizeof exchanges / sizeof exchanges[0] ? exchanges[i].message : "dll 3 \"\" \"\"") + "\n";
  }
  std::string server, vm;
  EXPECT_EQ(run(script, &server, &vm), 0) << vm;
  size_t at = 0;
  for (const Exchange &e : exchanges)
    for (const std::string &want : e.replies) {
      size_t found = server.find(want + "\n", at);
      ASSERT_NE(found, std::string::npos) << e.message << " -> " << want << "\n" << server << vm;
      at = found + want.size();
    }
  EXPECT_TRUE(has(server.substr(at), "link ended")) << server;
  // Each message reached the serving process under its mask; the calls
  // that could not start gave their results there.
  for (const char *want : {"call 1 [vms.exec.dll] [tlslib add2(2, 5)] 0\n", "call 2 [vms.exec.dll] [tlslib nofun(1)] -2\n",
                           "call 3 [vms.exec.dll] [tlslib add2(1 2)] -3\n", "call 4 [vms.exec.dll] [nosuchlib add2(1, 2)] -1\n",
                           "call 5 [vms.exec.dll] [tlslib nestbad(1)] 0\n", "exit after 6 [vms.exec.dll]\n"})
    EXPECT_TRUE(has(vm, want)) << want << vm;
}

TEST_F(LibCallServer, EveryVmGetsTheLibraryCallsWholeUnderTheirMask)
{
  // Without SPECIAL_SERVER, on a display that reports type 5. Such a VM
  // sends the display nothing after its start, so the calls come a while
  // after it, when the program holds the mask. A call text beyond a
  // kilobyte comes through whole.
  const std::string call = "greet(" + std::string(3000, 'x') + "end)";
  const std::string script = "after 1 InitServer pause 2000\n"
                             "after 1 InitServer dll 1 \"tlslib\" \"add2(2, 5)\"\n"
                             "after 1 InitServer dll 2 \"tlslib\" \"" + call + "\"\n"
                             "after 1 InitServer dll 3 \"\" \"\"\n";
  std::string server, vm;
  EXPECT_EQ(run(script, &server, &vm, false, "tlsr0100m000"), 0) << vm << server;
  EXPECT_TRUE(has(vm, "message 1 [vms.exec.dll] 17 bytes ending [2, 5)]\n")) << vm;
  EXPECT_TRUE(has(vm, "message 2 [vms.exec.dll] " + std::to_string(7 + call.size()) + " bytes ending [xend)]\n")) << vm;
  EXPECT_TRUE(has(vm, "exit after 2\n")) << vm;
}

}  // namespace
