// The tax-interface unit: its texts and field reader in the test process,
// the receive loop's waits through a recording receive, and the integrator
// program tax_testapi against this test as its C peer (acknowledgements,
// error and own replies, malformed messages, the exits when the parent or a
// queue is gone, SIGTERM). Everything runs in the test's private IPC
// namespace.
#include "lib/tax/api_vorn.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/proc.h"
#include "tests/support/vse_root.h"

// Checks the tax unit at two levels: direct calls in the test process, and a spawned tax_testapi
// that talks to the test over two message slots. Both fixtures open the output slot first as the
// peer, since the unit makes just the input slot itself; requests go into the input slot and
// replies come back through the peer. The unit keeps its state in globals, so tests that call it
// directly put handlers, logs and the receive hook back afterwards. Tests that lose a slot or reap
// the process set the matching member to -1, which tells TearDown what is left to clean up.
extern char **environ;

namespace {

// Runs during static initialisation, before the first test, so that slots are opened inside the
// new namespace and spawned programs inherit it. The call needs privileges; without them this is
// false and the tests that use slots skip themselves.
const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

// Each queue is one line of the listing after a header line, so dropping the header makes an empty
// string mean that no queue is left.
std::string queues_left()
{
    std::ifstream in("/proc/sysvipc/msg");
    std::string header, line, all;
    std::getline(in, header);
    while (std::getline(in, line)) all += line + "\n";
    return all;
}

// A file that cannot be opened gives an empty string, so a log that was not written shows up as a
// failed text comparison.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what differs from run to run by fixed marks, so whole log texts can be compared.
// "File:/src/tax.cpp 12" becomes "File:tax.cpp L"; the pattern needs a slash, so a path that was
// already cut short would not match.
std::string date_free(const std::string &text)
{
    std::string s = std::regex_replace(text, std::regex(R"(\d\d-\d\d-\d\d\[\d\d:\d\d:\d\d\])"), "YY-MM-DD[hh:mm:ss]");
    s = std::regex_replace(s, std::regex(R"(Pid \d+ Uid \d+)"), "Pid P Uid U");
    return std::regex_replace(s, std::regex(R"(File:\S*/([^/ ]+) \d+)"), "File:$1 L");
}

// Gives the start of a log stamp including its bracket, to check the real date that date_free
// masks. tm_year counts from 1900, so 2025 is 125 and % 100 leaves 25.
std::string today()
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char d[48];
    std::snprintf(d, sizeof d, "%02d-%02d-%02d[", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
    return d;
}

TEST(TaxFields, FieldsOfAnAcknowledgement)
{
    // Split at "~" this has seven fields: the sixth is empty, and the seventh is the empty text
    // after the last separator. Field 8 therefore is the first that does not exist and gives -1,
    // while 6 and 7 give length 0.
    const char *ack = "10~0~7~8~0~~";
    struct Case { int n; int want; const char *text; };
    static const Case cases[] = {
        {1, 2, "10"}, {3, 1, "7"}, {4, 1, "8"}, {6, 0, ""}, {7, 0, ""}, {8, -1, ""}, {0, -1, ""}, {-3, -1, ""},
    };
    for (const Case &c : cases) {
        char buffer[TAX_TEXT_SIZE];
        // The filler makes a stray write visible: the byte just behind the field must still be
        // "#", because callers take the length from the return value.
        std::memset(buffer, '#', sizeof buffer);
        int got = get_field_of_msg(c.n, ack, buffer);
        EXPECT_EQ(got, c.want) << c.n;
        if (got >= 0) {
            EXPECT_EQ(std::string(buffer, size_t(got)), c.text) << c.n;
            EXPECT_EQ(buffer[got], '#') << "no terminator is added";
        }
    }
    char buffer[8];
    EXPECT_EQ(get_field_of_msg(1, nullptr, buffer), -1);
    EXPECT_EQ(get_field_of_msg(1, ack, nullptr), -1);
    EXPECT_EQ(get_field_of_msg(1, "", buffer), 0);
}

TEST(TaxFields, DecodeTakesAnySeparator)
{
    struct Case { const char *text; int want[5]; };
    static const Case cases[] = {
        {"10~0~7~8~0~~", {10, 0, 7, 8, 0}},
        {"5|1;-2,3 4", {5, 1, -2, 3, 4}},
        {"3~4", {3, 4, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0}},
        {"x~y", {0, 0, 0, 0, 0}},
        {"99999999999~-99999999999~1~1~1", {2147483647, -2147483647 - 1, 1, 1, 1}},
    };
    // msgin is shared by all cases, so their order matters: "5|1;-2,3 4" leaves -2, 3 and 4 in the
    // last three places, and "3~4" after it must turn them into zeros.
    for (const Case &c : cases) {
        decode_message(c.text);
        for (int i = 0; i < 5; i++) EXPECT_EQ(msgin[i], c.want[i]) << c.text << " " << i;
    }
}

TEST(TaxSetUp, ProviderTypes)
{
    // Starting from zero shows that the refused call in the next line leaves api_tax alone.
    api_tax = api_subtype = 0;
    EXPECT_EQ(init_provider_type(2, 1), -1);
    EXPECT_EQ(api_tax, 0);
    EXPECT_EQ(init_provider_type(1, 1), 0);
    EXPECT_EQ(parent, getppid());
    EXPECT_EQ(api_tax, 1);
    EXPECT_EQ(api_subtype, 1);
    EXPECT_EQ(init_tax_globals(2), 2);
    EXPECT_EQ(init_tax_globals(7), 2);   // other types change neither
    EXPECT_EQ(api_tax, 1);
    for (int s : {SIGTERM, SIGINT, SIGABRT}) {
        struct sigaction now;
        // With no new action given, sigaction just reports the handler in place.
        sigaction(s, nullptr, &now);
        EXPECT_EQ(now.sa_handler, sigterm_handler) << s;
        // Back to the default, or a later SIGTERM or Ctrl-C would run the unit's handler inside
        // the test program.
        signal(s, SIG_DFL);
    }
}

// The unit's own slots in the test process, with this test as the peer.
class TaxInProcess : public testing::Test {
protected:
    // The peer's slot comes first because the set-up expects the output slot to exist, while the
    // input file must not exist yet: only its path is made up here. The unit keeps the bare
    // pointers from c_str(), so both strings have to stay unchanged until TearDown.
    void SetUp() override
    {
        if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
        in = root.path("tmp/tax.in");
        out = root.write("tmp/tax.out", "");
        peer = MSltOpen(1, out.c_str(), 1, 0);
        ASSERT_NE(peer, -1);
        nmsq_in = in.c_str();
        nmsq_out = out.c_str();
        ASSERT_EQ(setup_passed_queues(nmsq_in, nmsq_out), 0);
        // These tests do not call init_provider_type, so the parent that the receive loop watches
        // is recorded by hand.
        parent = getppid();
    }
    // Removes both queues and resets the globals the next test shares. Log files are closed by the
    // test that opened them; here just the pointers are dropped.
    void TearDown() override
    {
        terminate_queue(msq_in);
        terminate_queue(msq_out);
        api_log = 0;
        msg_file = log_file = nullptr;
        tax_api_receive = saved;
    }
    // Waits up to two seconds for a message of any type. The text can be read as a C string
    // because messages travel with their zero byte.
    std::string reply()
    {
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        return MSltRecv(peer, 0, 2000, text, &length, 0) < 0 ? std::string("(none)") : std::string(text);
    }
    vse_test::VseRoot root;
    std::string in, out;
    int peer = -1;
    // Taken when the fixture is built, before a test body can put its own receive in place.
    const TaxApiReceive *saved = tax_api_receive;
};

TEST_F(TaxInProcess, AcknowledgementAndErrorTexts)
{
    EXPECT_EQ(send_ack(7, 8), 0);
    EXPECT_EQ(reply(), "10~0~7~8~0~~");
    EXPECT_EQ(send_error(3, 4, 2.5), 0);
    std::string e = reply();
    EXPECT_EQ(e, "5~0~3~4~0~2.500000~");
    char field[TAX_TEXT_SIZE];
    int n = get_field_of_msg(6, e.c_str(), field);
    EXPECT_EQ(std::string(field, size_t(n)), "2.500000");
    // The largest double's text still fits one message.
    EXPECT_EQ(send_error(1, 1, 1.7e308), 0);
    // The head "5~0~1~1~0~" has 10 characters and 1.7e308 prints 309 digits before the point,
    // which makes 327 in all, well under the 1023 a message may have.
    EXPECT_EQ(reply().size(), 10u + 309u + 7u + 1u);   // head, digits, decimals, "~"
    // Filling all 1024 bytes leaves no zero byte, so the request must be refused with 1. That the
    // next reply is the "own" text shows that nothing of the refused one was queued.
    std::memset(msgout_raw.mtext, 'x', sizeof msgout_raw.mtext);   // no terminator
    EXPECT_EQ(api_send_request(3), 1);
    std::snprintf(msgout_raw.mtext, sizeof msgout_raw.mtext, "%s", "7~0~0~0~0~own~");
    EXPECT_EQ(api_send_request(3), 0);
    EXPECT_EQ(reply(), "7~0~0~0~0~own~");
    // Without the peer's slot nothing is sent.
    int was = msq_out;
    msq_out = -1;
    EXPECT_EQ(send_ack(1, 2), 1);
    // TearDown removes the queue through msq_out, so the real value has to be back by then.
    msq_out = was;
}

TEST_F(TaxInProcess, TheMessageLogAndTheLogBlock)
{
    std::string msg_path = root.path("tmp/msg.log"), log_path = root.path("tmp/api.log");
    msg_file = std::fopen(msg_path.c_str(), "w");
    log_file = std::fopen(log_path.c_str(), "w");
    // Has to be set before the set-up in the next line, because the entry with the pids and slot
    // names is written there; the call in SetUp ran before the log files were open.
    api_log = 2;
    // A second set-up with the same names has to succeed although the first one already made the
    // input slot.
    ASSERT_EQ(setup_passed_queues(nmsq_in, nmsq_out), 0);
    EXPECT_EQ(send_ack(1, 2), 0);
    reply();
    api_log_write("taxuser", "hello", "/src/tax.cpp", 12, log_file);
    api_log_write("taxuser", nullptr, "/src/tax.cpp", 12, log_file);   // no message: nothing
    api_log = 0;
    api_log_write("taxuser", "off", "/src/tax.cpp", 12, log_file);
    // Closing flushes both streams, so the files are complete when they are read back.
    std::fclose(msg_file);
    std::fclose(log_file);
    std::string m = read_file(msg_path);
    EXPECT_EQ(date_free(m), "YY-MM-DD[hh:mm:ss] I \npid: " + std::to_string(getpid()) + "\nppid: " +
                                std::to_string(getppid()) + "\nin: " + in + "\nout: " + out +
                                "\nYY-MM-DD[hh:mm:ss] S 10~0~1~2~0~~\n");
    EXPECT_EQ(m.compare(0, today().size(), today()), 0) << m;
    EXPECT_EQ(date_free(read_file(log_path)), "YY-MM-DD[hh:mm:ss]taxuser: \n"
                                              "YY-MM-DD[hh:mm:ss]taxuser: ******** START of Log message ********\n"
                                              "YY-MM-DD[hh:mm:ss]taxuser: Pid P Uid U  \n"
                                              "YY-MM-DD[hh:mm:ss]taxuser: Log mesg: hello\n"
                                              "YY-MM-DD[hh:mm:ss]taxuser:File:tax.cpp L\n"
                                              "YY-MM-DD[hh:mm:ss]taxuser: ********  END of Log message  ********\n");
}

// A receive that finds nothing for a number of passes, recording each
// pass's time-out, and then a message.
std::vector<int> timeouts;
int empty_passes = 0;
// Stands in for the slot receive and returns at once, so no real time passes. An empty pass looks
// like a time-out (-1 with ENOMSG); the call after empty_passes of them delivers a message of type
// 1, whose length of 11 counts the zero byte.
int recording_recv(int, int, int timeout_ms, char *text, int *length, int)
{
    timeouts.push_back(timeout_ms);
    if (int(timeouts.size()) <= empty_passes) {
        errno = ENOMSG;
        return -1;
    }
    std::strcpy(text, "1~0~7~8~0~");
    *length = int(std::strlen(text)) + 1;
    return 1;
}
const TaxApiReceive recording = {.recv = recording_recv};

TEST_F(TaxInProcess, WaitsOneSecondAfterFiftyEmptyPasses)
{
    tax_api_receive = &recording;
    timeouts.clear();
    empty_passes = 60;
    EXPECT_EQ(get_next_message(), 1);
    // 60 empty passes and the one that delivers make 61 calls: numbers 0 to 49 ask for 100 ms, 50
    // to 60 for a second.
    ASSERT_EQ(timeouts.size(), 61u);
    for (size_t i = 0; i < timeouts.size(); i++) EXPECT_EQ(timeouts[i], i < 50 ? 100 : 1000) << i;
    EXPECT_EQ(msgin[0], 1);
    EXPECT_EQ(msgin[2], 7);
    EXPECT_STREQ(msgin_raw.mtext, "1~0~7~8~0~");
    // The count starts again with the next message.
    timeouts.clear();
    empty_passes = 2;
    EXPECT_EQ(get_next_message(), 1);
    EXPECT_EQ(timeouts, (std::vector<int>{100, 100, 100}));
}

// The integrator program, started by this test (or by a go-between that
// then ends, for the parent watch).
class TaxProcess : public testing::Test {
protected:
    // Makes the peer's slot alone; the program under test has to create the input slot itself.
    void SetUp() override
    {
        if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
        in = root.path("tmp/tax.in");
        out = root.write("tmp/tax.out", "");
        peer = MSltOpen(1, out.c_str(), 1, 0);
        ASSERT_NE(peer, -1);
        log = root.path("tmp/tax.log");
        msglog = root.path("tmp/tax.msg");
    }
    // A process that was not reaped is killed, and as SIGKILL runs no handler its slots would stay
    // behind, so both are closed here.
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        MSltClose(peer, 0);
        MSltClose(target, 0);
    }
    // The order is that of tax_testapi's command line; the final "2" turns on both logs.
    std::vector<std::string> args() const
    {
        return {vse_test::bin_dir() + "/tax_testapi", in, out, log, msglog, "2"};
    }
    // The argument strings must outlive the spawn, since argv just points into them. It returns
    // once the process has its input slot, so a test can send straight away.
    void start()
    {
        std::vector<std::string> a = args();
        std::vector<char *> argv;
        for (auto &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        attach();
    }
    // Opens without creating, so success means that the process has made the slot. It tries 500
    // times 10 ms apart, about five seconds.
    void attach()
    {
        for (int i = 0; i < 500 && target == -1; i++) {
            target = MSltOpen(1, in.c_str(), 0, 0);
            if (target == -1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(target, -1);
    }
    // The length counts the zero byte, so even an empty text travels as a message of one byte.
    bool send(const std::string &text, int type = 1) const
    {
        return MSltSend(target, type, text.c_str(), int(text.size()) + 1, 0) == 1;
    }
    std::string reply(long *type = nullptr) const
    {
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        int got = MSltRecv(peer, 0, 5000, text, &length, 0);
        if (type) *type = got;
        return got < 0 ? std::string("(none)") : std::string(text);
    }
    // Polls every 10 ms and gives the exit status, 128 plus the signal number for a process that
    // was killed (137 for SIGKILL), or -1 if it still runs. Clearing pid keeps TearDown from
    // signalling a number the system may have given to another process.
    int wait_exit(int seconds = 10)
    {
        for (int i = 0; i < seconds * 100; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    vse_test::VseRoot root;
    std::string in, out, log, msglog;
    int peer = -1, target = -1;
    pid_t pid = -1;
};

TEST_F(TaxProcess, RepliesToItsPeer)
{
    start();
    struct Case { const char *request, *reply; long type; };
    static const Case cases[] = {
        {"1~0~7~8~0~", "10~0~7~8~0~~", 1},
        {"2~0~3~4~0~", "5~0~3~4~0~2.500000~", 1},
        {"3~0~5~6~0~", "7~0~5~6~0~subtype 2~", 7},
        {"4~0~0~0~0~sixth~seventh", "8~5~sixth~", 1},
        {"4~0~0~0~0", "8~-1~~", 1},                       // the text ends before field 6
        {"abc", "5~0~-1~0~0~-1.000000~", 1},               // no number: kind 0
        {"", "5~0~-1~0~0~-1.000000~", 1},
        {"77~1", "5~0~-1~77~0~-1.000000~", 1},
    };
    // Each reply is awaited before the next request goes out, so a wrong or lost answer is
    // reported against its own case.
    for (const Case &c : cases) {
        ASSERT_TRUE(send(c.request)) << c.request;
        long type = 0;
        EXPECT_EQ(reply(&type), c.reply) << c.request;
        EXPECT_EQ(type, c.type) << c.request;
    }
    // A message longer than a tax message is dropped with a log line, and
    // so is one longer than any slot receive takes.
    ASSERT_TRUE(send(std::string(3000, '1')));
    // Sent with msgsnd directly to get 5000 bytes into the queue, above the 4096 a slot receive
    // takes. The 3000 characters before it pass that limit but not the 1023 of a tax message, so
    // the two take different paths to being dropped.
    struct {
        long type;
        char text[5000];
    } big;
    big.type = 1;
    std::memset(big.text, '1', sizeof big.text);
    ASSERT_EQ(msgsnd(msgget(target, 0), &big, sizeof big.text, 0), 0);
    ASSERT_TRUE(send("1~0~1~1~0~"));
    // This is the first reply after both long messages, which shows that they were dropped
    // unanswered and that the loop went on.
    EXPECT_EQ(reply(), "10~0~1~1~0~~");
    ASSERT_TRUE(send("9~"));
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_NE(read_file(log).find("Log mesg: Message of 3000 characters dropped: longer than 1023"), std::string::npos);
    EXPECT_NE(read_file(log).find("Log mesg: Message longer than 4096 bytes dropped"), std::string::npos);
    std::string m = read_file(msglog);
    EXPECT_NE(m.find(" R 1~0~7~8~0~\n"), std::string::npos) << m;
    EXPECT_NE(m.find(" S 10~0~7~8~0~~\n"), std::string::npos) << m;
}

TEST_F(TaxProcess, ExitsWhenAQueueIsGone)
{
    start();
    // A full round trip proves that the process is in its receive loop before the queue is taken
    // away.
    ASSERT_TRUE(send("1~0~1~2~0~"));
    EXPECT_EQ(reply(), "10~0~1~2~0~~");
    // Removing the peer's slot is what the queue watch has to notice; the process must then take
    // away its own slot and the file too.
    MSltClose(peer, 0);
    peer = -1;
    EXPECT_EQ(wait_exit(), 255);
    EXPECT_NE(read_file(log).find("Log mesg: Message queue gone. Closing queues " + in + " and " + out + " and exiting."),
              std::string::npos)
        << read_file(log);
    EXPECT_EQ(MSltOpen(1, in.c_str(), 0, 0), -1);
    EXPECT_FALSE(root.exists("tmp/tax.in"));
    target = -1;
}

TEST_F(TaxProcess, ExitsWhenTheParentIsGone)
{
    // The process is started by a go-between that ends at once; this test
    // takes the orphan over and so can wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<std::string> a = args();
    pid_t between = fork();
    if (between == 0) {
        std::vector<char *> argv;
        for (auto &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // output buffers a second time.
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) _exit(2);
        // Gone once the process has its queue (and so its parent recorded).
        for (int i = 0; i < 500 && MSltOpen(1, in.c_str(), 0, 0) == -1; i++) usleep(10000);
        _exit(0);
    }
    ASSERT_GT(between, 0);
    int status = 0;
    ASSERT_EQ(waitpid(between, &status, 0), between);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The go-between has been reaped, so the adopted process is the child left to wait for, and
    // its pid is learnt here.
    pid = waitpid(-1, &status, 0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    pid = -1;
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_NE(read_file(log).find("Log mesg: Parent gone. Closing queues " + in + " and " + out + " and exiting."),
              std::string::npos)
        << read_file(log);
    // Both slots are removed.
    EXPECT_EQ(MSltOpen(1, in.c_str(), 0, 0), -1);
    EXPECT_EQ(MSltOpen(1, out.c_str(), 0, 0), -1);
    peer = -1;
}

TEST_F(TaxProcess, SigtermRemovesTheQueuesAndTheLoopLogsIt)
{
    start();
    ASSERT_TRUE(send("1~0~1~2~0~"));
    EXPECT_EQ(reply(), "10~0~1~2~0~~");
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(), 255);
    std::string text = read_file(log);
    // The handler removes the slots and notes the signal; the loop writes the signal line first
    // and then finds its queues gone, hence the order checked below.
    size_t caught = text.find("Log mesg: Signal caught. Closing queues and exiting.");
    size_t gone = text.find("Log mesg: Message queue gone. Closing queues ");
    EXPECT_NE(caught, std::string::npos) << text;
    EXPECT_NE(gone, std::string::npos) << text;
    EXPECT_LT(caught, gone);
    EXPECT_EQ(MSltOpen(1, in.c_str(), 0, 0), -1);
    EXPECT_EQ(MSltOpen(1, out.c_str(), 0, 0), -1);
    peer = target = -1;
}

TEST_F(TaxProcess, RefusesALinkAsItsInputFile)
{
    // The link points to the peer's file, so following it would give the input slot the same key
    // as the output slot.
    ASSERT_EQ(symlink(out.c_str(), in.c_str()), 0);
    std::vector<std::string> a = args();
    std::vector<char *> argv;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Spawned without start(), which would wait for an input slot that must not appear. Exit
    // status 3 is how tax_testapi reports a failed set-up.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_EQ(wait_exit(), 3);
    EXPECT_NE(MSltOpen(1, out.c_str(), 0, 0), -1) << "the peer's slot stays";
}

TEST(TaxNothingLeft, NoQueueRemains)
{
    // Outside a private namespace the listing would show the queues of other programs as well. The
    // test stands last so that it sees what the earlier ones left.
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    EXPECT_EQ(queues_left(), "");
}

}  // namespace
