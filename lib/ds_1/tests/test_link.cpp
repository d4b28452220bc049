// Both halves of the protocol in two processes: over a socket pair and over
// pipes in-process, then the handshake through the real IPC attach, manual
// named pipes, DS_SERVER, the no-display kind and refusals, with the test
// display server and the test VM as the two programs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/ds_1/tests/ds_test_util.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// A path that cannot be opened gives an empty string, so a program that wrote no output shows up
// as a failed comparison in the test that called this.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The server half in a child: answers each request with a reply that echoes
// its attributes, and around it sends every other class the VM reads.
[[noreturn]] void echo_server(int in_fd, int out_fd)
{
    // Runs in the forked child and leaves through _exit, so the child neither returns into the
    // test runner nor flushes stdio buffers it inherited from the parent.
    DsCheckTables();
    DsSetStreams(sdopen(in_fd, "r"), sdopen(out_fd, "w"));
    DsInitRequest();
    int type, process, object;
    for (;;) {
        // A zero return alone does not mean the end: the loop stops when the link is broken and
        // otherwise asks again. A broken link and a CloseServer request both exit with 0.
        if (!DsNextRequest(&type, &process, &object)) {
            if (DsLinkBroken()) _exit(0);
            continue;
        }
        if (type == DsMsgCloseServer) _exit(0);
        // Words 1 and 2 carry the request's process and object back, and the 'k' in word 3 is what
        // read_answer checks.
        DsEvent key = {};
        key.word[0] = DsNkeyPress;
        key.word[1] = process;
        key.word[2] = object;
        key.word[3] = 'k';
        DsSendEventFlush(&key, 0);
        DsSetExtEvent(DsNgridEvent, process, object);
        DsSetAttribute(DsNrow, 4);
        DsSendExtEvent(0);
        DsSendSignal(DsNuserSignal, process, type);
        // The event, extended event and signal go out before the answer because read_answer
        // returns at the first reply, reply error, fatal error or DLL message. The name and the
        // call set here are expected in the VM as one text, "obj call()".
        if (type == DsMsgRecvDLL) {
            DsSetDLL(type, process, object);
            DsSetAttribute(DsNdllName, "obj");
            DsSetAttribute(DsNfunctionCall, "call()");
            DsSetAttribute(DsNmode, 1);
            DsSendReply();
        } else if (type == DsMsgGetWindow) {
            DsSendReplyError(type, process, object);
        } else if (type == DsMsgDestroyWindow) {
            DsSendMulFatalError(type, process, object);
        } else {
            DsSetReply(type, process, object);
            // Copies the fields of the request just read into the reply, so the VM can compare
            // what comes back with what it sent.
            for (int i = 0; i < DsGetNumMessageFields(); i++) DsSetAttributeData(DsGetAttributeData(i));
            DsSendReply();
        }
        // Pushes out whatever the sends above left buffered before the loop waits for the next
        // request; the VM is waiting for these messages at that moment.
        DsFlush();
    }
}

// Indexed by process number. The exchange uses 1 and 2, and the attributes of a reply stay here
// until DsCleanMessage clears them.
DsReply records[3];
DsReply *record_of(int process) { return process >= 0 && process < 3 ? &records[process] : nullptr; }

// What one read_answer call saw, by message class. The counters are plain ints so that a table of
// cases can pick one through a pointer to member.
struct Seen {
    int events = 0, ext_events = 0, signals = 0, replies = 0, errors = 0, fatals = 0, dlls = 0;
};

// Reads until the process's answer (reply, reply error, fatal error or DLL).
Seen read_answer(int process)
{
    Seen seen;
    for (;;) {
        // Each round waits for input, then takes the message number, the class and the body, in
        // that order, since the class decides which reader fits the body. The checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(DsSomeThingPending(5000));
        EXPECT_TRUE(DsReadMessageNumber());
        int cls = DsReadMessageClass();
        switch (cls) {
        case DsClassEvent: { DsEvent e; EXPECT_EQ(DsReadEvent(&e), 1); EXPECT_EQ(e.word[3], 'k'); seen.events++; break; }
        case DsClassExtEvent: {
            // Static, so the block is reused by later calls; its slots are cleaned after each read
            // to keep one event's attributes out of the next.
            static DsEventAttr block;
            DsEvent e = {};
            EXPECT_EQ(DsReadExtEvent(&e, &block), 1);
            // The 4 that the server set as DsNrow arrives as word 3 of the plain event.
            EXPECT_EQ(e.word[3], 4);
            DsCleanMessage(block.slots);
            seen.ext_events++;
            break;
        }
        case DsClassSignal: { int s, p, v; DsReadSignal(&s, &p, &v); EXPECT_EQ(p, process); seen.signals++; break; }
        case DsClassReply: EXPECT_EQ(DsReadReply(), process); seen.replies++; return seen;
        case DsClassReplyError: EXPECT_EQ(DsReadReplyError(), process); seen.errors++; return seen;
        case DsClassFatalError: EXPECT_EQ(DsReadMulFatalError(), process); seen.fatals++; return seen;
        case DsClassDLL: {
            char call[64];
            EXPECT_EQ(DsReadDLL(call, sizeof call), 1);
            EXPECT_STREQ(call, "obj call()");
            seen.dlls++;
            return seen;
        }
        // Gives up instead of looping: the body of an unexpected class has not been read, so the
        // next read would start in the middle of a message.
        default: ADD_FAILURE() << "class " << cls; return seen;
        }
    }
}

void exchange_every_class(int vm_in, int vm_out, int server_in, int server_out)
{
    // After the fork each process has its own copy of the library's state, so one set of globals
    // can serve as the server in the child and as the VM in the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must drop the VM's ends. Over pipes it would otherwise hold a writer of its
        // own input open and never see the end of the link.
        close(vm_in);
        close(vm_out);
        echo_server(server_in, server_out);
    }
    // The same in the other direction: with the server's ends still open here, a child that died
    // would not show as end of input.
    close(server_in);
    close(server_out);
    ds_test::reset_link();
    DsSetStreams(sdopen(vm_in, "r"), sdopen(vm_out, "w"));
    DsSetReplyLookup(record_of);
    const int32_t longs[3] = {7, -8, 9};
    std::string big(6000, 'b');
    DsSetRequest(DsMsgChangeWindow, 1, 10);
    DsSetAttribute(DsNtitle, "title");
    DsSetAttribute(DsNlongArray, longs, 3);
    DsSetAttribute(DsNdata, big.data(), int(big.size()));
    DsSendRequest();
    Seen s = read_answer(1);
    // ChangeWindow takes the echo branch of the server, so the answer is a reply, with one event,
    // one extended event and one signal read ahead of it.
    EXPECT_EQ(s.replies, 1);
    EXPECT_EQ(s.events, 1);
    EXPECT_EQ(s.ext_events, 1);
    EXPECT_EQ(s.signals, 1);
    intptr_t v;
    // Values come back through an intptr_t; for text and array attributes it holds a pointer,
    // hence the casts below.
    ASSERT_EQ(DsGetAttribute(1, DsNtitle, &v), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(v), "title");
    ASSERT_EQ(DsGetAttribute(1, DsNlongArray, &v), 1);
    EXPECT_EQ(reinterpret_cast<int32_t *>(v)[1], -8);
    EXPECT_EQ(DsGetAttributeSize(1, DsNdata), 6000);
    struct Case {
        int type;
        int Seen::*counter;
    };
    // One request type for each of the server's other answers. For instance DsMsgGetWindow is
    // answered by a reply error, so errors must be 1.
    const Case cases[] = {
        {DsMsgGetWindow, &Seen::errors},
        {DsMsgDestroyWindow, &Seen::fatals},
        {DsMsgRecvDLL, &Seen::dlls},
    };
    for (const Case &c : cases) {
        DsSetRequest(c.type, 2, 20);
        DsSendRequest();
        Seen got = read_answer(2);
        EXPECT_EQ(got.*c.counter, 1) << c.type;
        if (c.type == DsMsgGetWindow) {
            // A reply error also leaves its mark in the record of the process, as status -1.
            EXPECT_EQ(records[2].status, -1);
        }
    }
    // A sync comes back after everything sent before it; in synchronized
    // mode every request waits for it.
    EXPECT_EQ(DsSendSync(5000), 1);
    DsSynchronize(1);
    DsSetRequest(DsMsgPrintString, 1, 10);
    EXPECT_EQ(DsSendRequest(), 1);
    // Must be off before CloseServer: the server exits on that request without answering, so a
    // request that waits for its sync would get nothing back.
    DsSynchronize(0);
    DsSetRequest(DsMsgCloseServer, 0, 0);
    DsSendRequest();
    // The request has to leave before waitpid, or the child would wait for input while the parent
    // waits for the child.
    DsFlush();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    // The records outlive this function, which runs once per transport, so they are emptied to
    // keep the first run's attributes from satisfying the second run's checks.
    for (DsReply &r : records) DsCleanMessage(r.slots);
    DsCloseUiConnections();
    DsSetReplyLookup(nullptr);
}

}  // namespace

TEST(Link, EveryMessageClassOverASocketPairAndOverPipes)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A socket carries both directions on one descriptor, but each side opens and closes its input
    // and output separately, so each direction gets a descriptor of its own.
    int a = dup(sv[0]), b = dup(sv[1]);
    exchange_every_class(sv[0], a, sv[1], b);
    int to_server[2], to_vm[2];
    ASSERT_EQ(pipe(to_server), 0);
    ASSERT_EQ(pipe(to_vm), 0);
    // Index 0 of a pipe is the reading end and 1 the writing end: the VM reads to_vm[0] and writes
    // to_server[1], and the server has the other two.
    exchange_every_class(to_vm[0], to_server[1], to_server[0], to_vm[1]);
}

// The server's acknowledgement held back for what follows it: the start of
// a server whose VM closes the link once it has read the acknowledgement.
TEST(Link, AHeldAcknowledgementLeavesWithTheEventAfterIt)
{
    int to_vm[2];
    // Non-blocking, so that the read of a still empty pipe below returns -1 instead of hanging the
    // test.
    ASSERT_EQ(pipe2(to_vm, O_NONBLOCK), 0);
    Stream *in = sopen("/dev/null", "r"), *out = sdopen(to_vm[1], "w");
    DsCheckTables();
    DsSetStreams(in, out);
    DsInitRequest();
    char got[64];
    ASSERT_EQ(DsPutAck(), 0);
    DsEvent event{};
    event.word[0] = 30;
    ASSERT_NE(DsSendEventFlush(&event, 0), 0);
    EXPECT_EQ(read(to_vm[0], got, sizeof got), -1) << "nothing leaves before the flush";
    DsFlush();
    // 5 bytes of acknowledgement, its closing NUL included, and 14 bytes of event. The event
    // starts at got[5], so got[10] is its sixth byte.
    ASSERT_EQ(read(to_vm[0], got, sizeof got), 19);
    EXPECT_EQ(std::memcmp(got, "O.K.", 5), 0);
    EXPECT_EQ(got[10], 30) << "the event's type follows the acknowledgement";
    DsCloseUiConnections();
    close(to_vm[0]);
}

TEST(Link, ServerArgumentsForTheVm)
{
    struct Case {
        std::vector<const char *> argv;
        std::vector<std::string> want;
    };
    // The program name and leading options are dropped, and "--" ends the options without being
    // passed on. With no arguments left the count is 0.
    const Case cases[] = {
        {{"va", "-x", "a", "b"}, {"a", "b"}},
        {{"va", "a", "b"}, {"a", "b"}},
        {{"va", "-x", "--", "c"}, {"c"}},
        {{"va"}, {}},
    };
    for (const Case &c : cases) {
        char **out = nullptr;
        int n = DsServerArguments(int(c.argv.size()), const_cast<char **>(c.argv.data()), &out);
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Link, NoDisplayKindAndRefusedKinds)
{
    ds_test::reset_link();
    EXPECT_EQ(DsConnectDs(0, nullptr, nullptr, 2, 4, nullptr, 0, nullptr), 0);   // kind 4 needs type 5
    EXPECT_EQ(DsConnectDs(0, nullptr, nullptr, 5, 3, nullptr, 0, nullptr), 0);
    // Type 5 with kind 4 connects without any peer. A request can still be sent, and asking for
    // input reports nothing, both at once and after a wait.
    ASSERT_EQ(DsConnectDs(0, nullptr, nullptr, 5, 4, nullptr, 0, nullptr), 1);
    DsSetRequest(DsMsgPrintString, 1, 1);
    DsSendRequest();
    EXPECT_EQ(DsSomeThingPending(0), 0);
    EXPECT_EQ(DsSomeThingPending(20), 0);
    DsCloseUiConnections();
    // Kind 3 is refused as unsupported and kind 7 as unknown; the two texts differ, so each check
    // can find its own report among those recorded.
    EXPECT_EQ(DsConnectToVshellEx(0, nullptr, nullptr, 2, 3), 0);
    EXPECT_TRUE(ds_test::reports().any("unsupported connection type"));
    EXPECT_EQ(DsConnectToVshellEx(0, nullptr, nullptr, 2, 7), 0);
    EXPECT_TRUE(ds_test::reports().any("Unkown display server"));
}

TEST(Link, ManualPipesOfTheVmSide)
{
    vse_test::VseRoot root;
    std::string tmp = root.path("tmp");
    // The library runs inside this test process, so the directory for the pipes is set in the
    // test's own environment and removed again at the end.
    setenv("VSE_TMP", tmp.c_str(), 1);
    ds_test::reset_link();
    // Without the server's pipes the VM fails and leaves nothing behind.
    EXPECT_EQ(DsConnectDs(0, nullptr, nullptr, 2, 0, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(root.exists("tmp/va.to.vshell"));
    EXPECT_FALSE(root.exists("tmp/vshell.to.va"));
    // DS_SERVER "vx..." chooses the other server's pipes whatever the caller said.
    std::string to_server = tmp + "/vx.to.vshell", to_vm = tmp + "/vshell.to.vx";
    // Both pipes exist before the fork, so neither process can look for them too early.
    ASSERT_EQ(mkfifo(to_server.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(to_vm.c_str(), 0600), 0);
    pid_t child = fork();
    if (child == 0) {
        // Here the server reads vx.to.vshell and writes vshell.to.vx. Opening a FIFO blocks until
        // the other end is opened, so the child waits at this line until the VM side opens its
        // output.
        int in = open(to_server.c_str(), O_RDONLY);
        int out = open(to_vm.c_str(), O_WRONLY);
        char ack[5];
        // Both sides write their 5 bytes before they read, so neither waits for an acknowledgement
        // that the other has not yet sent.
        bool ok = write(out, "O.K.", 5) == 5 && read(in, ack, 5) == 5 && std::memcmp(ack, "O.K.", 5) == 0;
        _exit(ok && in >= 0 ? 0 : 1);
    }
    setenv("DS_SERVER", "vxserver", 1);
    ASSERT_EQ(DsConnectDs(0, nullptr, nullptr, 2, 0, nullptr, 0, nullptr), 1);
    unsetenv("DS_SERVER");
    EXPECT_EQ(ds_send_ack(), 0);
    EXPECT_EQ(ds_rec_ack(), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    DsCloseUiConnections();
    // A link in place of a pipe is not followed.
    unlink(to_server.c_str());
    // symlink fails on a name that exists, which is why the pipe's name is removed first.
    ASSERT_EQ(symlink(to_vm.c_str(), to_server.c_str()), 0);
    setenv("DS_SERVER", "vx", 1);
    EXPECT_EQ(DsConnectDs(0, nullptr, nullptr, 2, 0, nullptr, 0, nullptr), 0);
    unsetenv("DS_SERVER");
    unsetenv("VSE_TMP");
}

namespace {

// The files for one run of the two programs in a root of its own: the IPC entry that leads to the
// test VM, both scripts, the VM's output and the server's log.
struct Peers {
    vse_test::VseRoot root;
    std::string vm_script, vm_out, server_script, server_log;
    Peers()
    {
        // The entry is called vshell to match the DS_AS value that run_attached sets.
        root.write("lib/ipc_info", "vshell p " + vse_test::bin_dir() + "/ds_testvm\n");
        vm_script = root.path("vm.run");
        vm_out = root.path("vm.out");
        server_script = root.path("server.script");
        server_log = root.path("server.log");
        root.write("server.script", "");
    }
    vse_test::ProgramResult run_attached(const std::vector<std::string> &server_options)
    {
        // What stands before "--" is for the server; what follows is passed on to the VM.
        std::vector<std::string> args = server_options;
        for (const char *a : {"-log", server_log.c_str(), "-script", server_script.c_str(), "--", "-run",
                              vm_script.c_str(), "-out", vm_out.c_str()})
            args.push_back(a);
        return vse_test::run_program("ds_testserver", args, "",
                                     {{"DS_AS", "vshell"}, {"VSE", root.root()}, {"VSE_TMP", root.path("tmp")}});
    }
};

}  // namespace

TEST(Link, HandshakeThroughTheIpcAttach)
{
    Peers p;
    // The numbers in the data are lengths that count the closing NUL: "e" and its NUL make 2,
    // "anna" and its NUL make 5. The log must show them taken apart as lang=e and user=anna.
    p.root.write("vm.run",
                 "ack\n"
                 "request InitServer 1 0 \"DsNdata=lang,2,e\\0user,5,anna\\0<END>,\"\n"
                 "wait 1\n"
                 "request CloseServer 0 0\n"
                 "flush\n");
    auto r = p.run_attached({"-lines", "30", "-colours", "-fieldedit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(p.vm_out),
              "connected\n"
              "server ack O.K. 0\n"
              "reply InitServer 1 0 DsNshortArray=80,30,80,30,8,1,1,1 DsNserverType=2 "
              "DsNserverVersion=\"ds_testserver " VSE_RELEASE "\" DsNflags=0\n");
    std::string log = slurp(p.server_log);
    EXPECT_NE(log.find("Connecting with vshell...\nConnection established.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("** Request InitServer received for process 1,object 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("** Reply InitServer send for process 1, object 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CloseServer\n"), std::string::npos) << log;
    EXPECT_NE(log.find("InitServer data lang=e\nInitServer data user=anna\n"), std::string::npos) << log;
}

TEST(Link, RefusedSessionIsLoggedAcknowledgedAndFailsTheServer)
{
    Peers p;
    p.root.write("vm.run", "nack \"Shared memory not loaded or not accesible\"\n");
    auto r = p.run_attached({});
    EXPECT_EQ(r.status, 1);
    // Error 4 is the refused session; a server with no application server defined fails with error
    // 1 instead.
    EXPECT_NE(r.err.find("(error 4)"), std::string::npos) << r.err;
    // The VM's second refusal sends nothing; the server still said O.K.
    EXPECT_EQ(slurp(p.vm_out), "connected\nnack 0 -1 server ack O.K. 0\n");
    EXPECT_NE(p.root.read("log/log.ds_testserver").find("Shared memory not loaded or not accesible"),
              std::string::npos);
}

TEST(Link, NoApplicationServerDefined)
{
    vse_test::VseRoot root;
    auto r = vse_test::run_program("ds_testserver", {}, "", {{"VSE", root.root()}, {"DS_AS", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No application server defined"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(error 1)"), std::string::npos) << r.err;
}

TEST(Link, ManualModeBetweenTheTwoPrograms)
{
    Peers p;
    std::string tmp = p.root.path("tmp");
    p.root.write("vm.run", "ack\nrequest InitServer 1 0\nwait 1\nrequest CloseServer 0 0\nflush\n");
    // run_program returns a finished program's result, so the server is started by hand to stay
    // running beside the VM.
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        setenv("VSE", p.root.root().c_str(), 1);
        setenv("VSE_TMP", tmp.c_str(), 1);
        std::string bin = vse_test::bin_dir() + "/ds_testserver";
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(bin.c_str(), bin.c_str(), "-manual", "-log", p.server_log.c_str(), nullptr);
        // Reached when execl fails; 127 then fails the check of the server's exit status.
        _exit(127);
    }
    struct stat st = {};
    // Waits up to 500 times 10 ms, about 5 seconds, for the server to make its pipe, since the VM
    // fails without the pipes. If it never appears, st stays zeroed and the FIFO check fails.
    for (int i = 0; i < 500 && stat((tmp + "/vshell.to.va").c_str(), &st) != 0; i++) usleep(10000);
    ASSERT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto r = vse_test::run_program("ds_testvm", {"-manual", "-run", p.vm_script, "-out", p.vm_out}, "",
                                   {{"VSE", p.root.root()}, {"VSE_TMP", tmp}});
    EXPECT_EQ(r.status, 0) << r.err;
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(slurp(p.vm_out).find("reply InitServer 1 0 DsNshortArray=80,24,80,24,2,1,1,0"), std::string::npos);
    // The names are gone once both ends are open.
    EXPECT_FALSE(p.root.exists("tmp/va.to.vshell"));
    EXPECT_FALSE(p.root.exists("tmp/vshell.to.va"));
    EXPECT_NE(slurp(p.server_log).find("Debug mode - connect vshell" VSE_RELEASE " manual"), std::string::npos);
}
