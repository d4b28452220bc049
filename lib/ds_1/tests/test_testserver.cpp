// The test display server against the scripted test VM: its model, its
// answers, its timers, its script actions and its log, as the two programs
// run them over the IPC attach.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// A file that cannot be opened reads as an empty string, so a run that produced no output fails in
// the comparisons of the test.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The constructor does the whole run: it writes the scripts, starts the server, which attaches the
// VM, and then reads both outputs. A test has only to compare result, vm and log.
struct PeerRun {
    vse_test::VseRoot root;
    vse_test::ProgramResult result;
    std::string vm, log;
    PeerRun(const std::string &vm_script, const std::string &server_script,
        std::vector<std::string> options = {})
    {
        root.write("lib/ipc_info", "vshell p " + vse_test::bin_dir() + "/ds_testvm\n");
        root.write("vm.run", vm_script);
        root.write("server.script", server_script);
        // The caller's options come first, so they reach the server; what follows "--" goes to the
        // VM.
        for (const std::string &a : {std::string("-log"), root.path("server.log"), std::string("-script"),
                                     root.path("server.script"), std::string("--"), std::string("-run"),
                                     root.path("vm.run"), std::string("-out"), root.path("vm.out")})
            options.push_back(a);
        result = vse_test::run_program("ds_testserver", options, "", {{"DS_AS", "vshell"}, {"VSE", root.root()}});
        // Read after run_program has returned, when the server has ended and its exit status is
        // known.
        vm = slurp(root.path("vm.out"));
        log = slurp(root.path("server.log"));
    }
};

}  // namespace

TEST(TestServer, AnswersFromItsModel)
{
    PeerRun r("ack\n"
          "request InitServer 1 0\n"
          "wait 1\n"
          "request CreateMainWindow 1 100 DsNrows=25 DsNcolumns=80 DsNprocessGroup=1\n"
          "request CreateCWindow 1 101 DsNparent=100 DsNrows=10 DsNcolumns=40\n"
          "request ChangeCWindow 1 101 DsNrow=3 DsNcolumn=4\n"
          "request PrintString 1 101 DsNstring=hello\n"
          "request GetCWindow 1 101 DsNtype=11\n"
          "wait 1\n"
          "request GetCWindow 1 101 DsNtype=30\n"
          "wait 1\n"
          "request GetMainWindow 1 100 DsNtype=21\n"
          "wait 1\n"
          "request GetMainWindow 1 100 DsNtype=30\n"
          "wait 1\n"
          "request GetWindow 1 555 DsNtype=46\n"
          "wait 1\n"
          "request GetServer 1 0\n"
          "wait 1\n"
          "request FieldInput 1 101 DsNoinp=abc DsNmaxl=10\n"
          "wait 1\n"
          "request FieldInput 1 101 DsNoinp=abc\n"
          "wait 1\n"
          "request CreateObject 1 200 DsNobjectType=12\n"   // ignored: generic objects
          "sync 5000\n"
          "request CloseServer 0 0\n"
          "flush\n",
          "field \"typed text\"\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    // Column 9 is the window's column 4 plus the five characters of "hello". Object 555 was never
    // created, so asking for it gives a reply error. The first FieldInput uses up the script's one
    // field line; the second gets its own DsNoinp "abc" back.
    EXPECT_EQ(r.vm,
              "connected\n"
              "server ack O.K. 0\n"
              "reply InitServer 1 0 DsNshortArray=80,24,80,24,2,1,1,0 DsNserverType=2 "
              "DsNserverVersion=\"ds_testserver " VSE_RELEASE "\" DsNflags=0\n"
              "reply GetCWindow 1 101 DsNrow=3 DsNcolumn=9\n"
              "reply GetCWindow 1 101 DsNrows=10 DsNcolumns=40\n"
              "reply GetMainWindow 1 100 DsNobject=101\n"
              "reply GetMainWindow 1 100 DsNwidth=80 DsNheight=25 DsNflags=0\n"
              "replyerror GetWindow 1\n"
              "reply GetServer 1 0 DsNserverType=2 DsNserverVersion=\"ds_testserver " VSE_RELEASE "\" "
              "DsNshortArray=80,24\n"
              "reply FieldInput 1 101 DsNoinp=\"typed text\" DsNreturnValue=13\n"
              "reply FieldInput 1 101 DsNoinp=\"abc\" DsNreturnValue=13\n"
              "sync\n"
              "sync result 1\n");
    // CreateObject leaves no line in the VM's output, so the log is what shows that it arrived;
    // the sync after it shows that the server carried on.
    EXPECT_NE(r.log.find("** Request CreateObject received for process 1,object 200\n"), std::string::npos);
    EXPECT_NE(r.log.find(" DsNstring : (char *)(5)=\"hello\"\n"), std::string::npos)
        << r.log;
}

TEST(TestServer, ScriptActionsAndTimers)
{
    // The read counts must match what the script sends: after CreateCWindow that is one key, two
    // keys for "hi" and one event, so 4. A wrong count would leave messages unread or wait for
    // ones that never come.
    PeerRun r("ack\n"
          "read 2\n"                    // the two start actions
          "request InitServer 1 0\n"
          "wait 1\n"                    // the scripted reply error
          "request CreateCWindow 1 101 DsNrows=10 DsNcolumns=40\n"
          "read 4\n"                    // key, text as two keys, any event
          "request ChangeProcess 1 0 DsNtype=1 DsNtimerId=5 DsNinterval=30 DsNmode=3\n"
          "request ChangeProcess 1 0 DsNtype=1 DsNtimerId=6 DsNinterval=30 DsNmode=4\n"
          "flush\n"
          "read 2\n"                    // the one-shot timer event and signal
          "request PrintString 2 101 DsNstring=x\n"
          "read 1\n"                    // the fatal error for process 2
          "request CloseServer 0 0\n"
          "flush\n",
          "at start signal DsNmess 1 7\n"
          "at start event DsNresizeWindow 1 101 81 26 640 480\n"
          "after 1 InitServer replyerror\n"
          "after 1 CreateCWindow key - - 65\n"
          "after 1 CreateCWindow text - - \"hi\"\n"
          "after 1 CreateCWindow event DsNbuttonSelect - - 65535 1 2\n"
          "after 1 PrintString fatal - 0\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    // A "-" in the script stands for the process or object of the request that set the action off,
    // so the keys arrive for 1 101. "hi" comes as its character codes 104 and 105. The mode 3
    // timer gives an event that carries its id 5, the mode 4 timer a signal without an id. The
    // scripted reply error takes the place of the usual InitServer reply.
    EXPECT_EQ(r.vm,
              "connected\n"
              "server ack O.K. 0\n"
              "signal DsNmess 1 7\n"
              "event DsNresizeWindow 1 101 81 26 640 480 0 0 0 0 0\n"
              "replyerror InitServer 1\n"
              "event DsNkeyPress 1 101 65 0 0 0 0 0 0 0 0\n"
              "event DsNkeyPress 1 101 104 0 0 0 0 0 0 0 0\n"
              "event DsNkeyPress 1 101 105 0 0 0 0 0 0 0 0\n"
              "event DsNbuttonSelect 1 101 65535 1 2 0 0 0 0 0 0\n"
              "event DsNtimerEvent 1 5 0 0 0 0 0 0 0 0 0\n"
              "signal DsNtimerSignal 1 0\n"
              "fatal 2\n");
    EXPECT_NE(r.log.find("** DsSendReplyError InitServer send for process 1, object 0\n"), std::string::npos);
    EXPECT_NE(r.log.find("sending signal DsNtimerSignal\n"), std::string::npos) << r.log;
}

TEST(TestServer, DroppedLinkAndPeerThatGoesAway)
{
    // Dropping the link acts after the normal answer, unlike the scripted reply error: the VM
    // still receives its InitServer reply, and the server then ends with status 1.
    PeerRun dropped("ack\nrequest InitServer 1 0\nwait 1\n", "after 1 InitServer drop\n");
    EXPECT_EQ(dropped.result.status, 1);
    EXPECT_NE(dropped.log.find("link dropped\n"), std::string::npos);
    EXPECT_EQ(dropped.vm, "connected\nserver ack O.K. 0\nreply InitServer 1 0 DsNshortArray=80,24,80,24,2,1,1,0 "
                          "DsNserverType=2 DsNserverVersion=\"ds_testserver " VSE_RELEASE "\" DsNflags=0\n");
    // A VM that ends without CloseServer ends the server with status 1.
    PeerRun ended("ack\nrequest InitServer 1 0\nwait 1\n", "");
    EXPECT_EQ(ended.result.status, 1);
}

TEST(TestServer, BadOptionsAndScripts)
{
    // Neither run needs an IPC entry or a VM script, since a bad option or script line ends the
    // server with status 1 and a message naming it.
    vse_test::VseRoot root;
    auto r = vse_test::run_program("ds_testserver", {"-bogus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unknown option -bogus"), std::string::npos);
    // A script line starts with a word such as field, at or after; this one starts with none of
    // these, and the message repeats the whole line.
    root.write("s", "whenever\n");
    r = vse_test::run_program("ds_testserver", {"-script", root.path("s")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad script line: whenever"), std::string::npos);
}
