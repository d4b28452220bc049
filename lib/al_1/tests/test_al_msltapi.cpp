// The message-slot API frame as an application meets it: the integrator
// program msltapi_testapi is started with the slot files, and this test is
// its application on the other ends of the slots (in the test's private IPC
// namespace): the started message, invocations and their results, parameter
// messages both ways, exits, start-up refusals, malformed input, and the
// process's log blocks.
#include <sched.h>
#include <sys/msg.h>
#include <signal.h>
#include <spawn.h>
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
#include "lib/mb/tests/locale_data.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

extern char **environ;

namespace {

const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

std::string queues_left()
{
    std::ifstream in("/proc/sysvipc/msg");
    std::string header, line, all;
    std::getline(in, header);
    while (std::getline(in, line)) all += line + "\n";
    return all;
}

// The log with its times, process ids and source lines made fixed.
std::string normalised(const std::string &log)
{
    std::string s = std::regex_replace(log, std::regex(R"(\d\d-\d\d-\d\d\[\d\d:\d\d:\d\d\])"), "YY-MM-DD[hh:mm:ss]");
    s = std::regex_replace(s, std::regex(R"(Pid \d+ Uid \d+)"), "Pid P Uid U");
    s = std::regex_replace(s, std::regex(R"(File:\S*/([^/ ]+) \d+)"), "File:$1 L");
    return std::regex_replace(s, std::regex(R"(^\S*/msltapi_testapi )", std::regex::multiline), "msltapi_testapi ");
}

class Api {
public:
    Api()
    {
        locale_test::make_installation(root, "iso88591: ISO88591, NULL\n");
        in = root.path("tmp/api.in");
        out = root.write("tmp/app.out", "");
        out_slot = MSltOpen(1, out.c_str(), 1, 0);
        EXPECT_NE(out_slot, -1);
    }
    ~Api()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        MSltClose(out_slot, 0);
        if (in_slot != -1) MSltClose(in_slot, 0);
    }
    static std::string program() { return vse_test::bin_dir() + "/msltapi_testapi"; }
    std::vector<std::string> args(const std::string &logging = "1") const
    {
        return {program(), in, out, "alpha", "beta", "omega", "tester", logging, locale, "9", "own1", "own2"};
    }
    // Starts the process and takes its started message.
    std::string start(const std::string &logging = "1")
    {
        std::vector<std::string> a = args(logging);
        std::vector<char *> argv;
        for (auto &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        std::string started = recv();
        in_slot = MSltOpen(1, in.c_str(), 0, 0);
        EXPECT_NE(in_slot, -1);
        return started;
    }
    bool send(const std::string &text) const
    {
        return MSltSend(in_slot, 1, text.c_str(), int(text.size()) + 1, 0) == 1;
    }
    // The next message to the application; "" after the time-out.
    std::string recv(int ms = 10000) const
    {
        std::vector<char> text(MSLOT_TEXT_MAX + 1);
        int length = 0;
        if (MSltRecv(out_slot, 0, ms, text.data(), &length, 0) < 0) return "";
        return text.data();
    }
    // Exit status of the process (-1 when it is still running after the
    // time-out, which then kills it).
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
    bool running() const { return pid > 0 && kill(pid, 0) == 0; }
    std::string log() const { return root.read("log/log.csapi"); }

    vse_test::VseRoot root;
    std::string locale = "iso88591";
    std::string in, out;
    int out_slot = -1, in_slot = -1;
    pid_t pid = -1;
};

TEST(MsltApi, StartedInvokeResultsAndExitWithAnswer)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    EXPECT_EQ(api.start(), "1~alpha~beta~9~omega~");
    struct Case { const char *request, *reply; };
    static const Case cases[] = {
        {"2~5~6~0~0~len~1~5~hello", "2~5~6~5~2~"},      // result of the callback
        {"2~5~6~0~0~session", "6~5~6~6~2~"},             // 6 answers as SESSION_EXIT
        {"2~5~6~0~0~bad", "2~5~6~1~2~"},                 // bad format letter gives 1
        {"2~8~9~0~0~nosuch", "2~8~9~99~2~"},
        {"2~5~6~0~0~params", "2~5~6~4~2~1~2~42~2~1~x~3~8~2.500000~4~4~text"},
        {"6~0~0~0~0", "6~0~0~0~0"},                      // SESSION_EXIT passed on, process stays
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(api.send(c.request)) << c.request;
        EXPECT_EQ(api.recv(), c.reply) << c.request;
    }
    // A callback that answers itself with 0 sends nothing: the next reply is
    // the next invocation's.
    ASSERT_TRUE(api.send("2~1~1~0~0~silent"));
    ASSERT_TRUE(api.send("2~2~2~0~0~len~1~1~x"));
    EXPECT_EQ(api.recv(), "2~2~2~1~2~");
    ASSERT_TRUE(api.send("3~4~0~0~0"));
    EXPECT_EQ(api.recv(), "3~4~0~0~0");
    EXPECT_EQ(api.wait_exit(), 0);
    // The input slot and its file are gone; the application's slot stays.
    EXPECT_EQ(MSltOpen(1, api.in.c_str(), 0, 0), -1);
    EXPECT_FALSE(api.root.exists("tmp/api.in"));
    EXPECT_NE(MSltOpen(1, api.out.c_str(), 0, 0), -1);
}

TEST(MsltApi, ExitWithoutAnswerAndTheLogBlocks)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    EXPECT_EQ(api.start(), "1~alpha~beta~9~omega~");
    ASSERT_TRUE(api.send("2~5~6~0~0~nosuch"));
    EXPECT_EQ(api.recv(), "2~5~6~99~2~");
    ASSERT_TRUE(api.send("3~-1~0~0~0"));
    EXPECT_EQ(api.wait_exit(), 0);
    EXPECT_EQ(api.recv(200), "");
    const std::string block_head = "YY-MM-DD[hh:mm:ss]tester: ******** START of Log message ********\n"
                                   "YY-MM-DD[hh:mm:ss]tester: Pid P Uid U  \n";
    auto block = [&](const std::string &message, const std::string &file) {
        return "msltapi_testapi YY-MM-DD[hh:mm:ss]tester: \n" + block_head +
               "YY-MM-DD[hh:mm:ss]tester: Log mesg: " + message + "\n" +
               "YY-MM-DD[hh:mm:ss]tester:File:" + file + "\n" +
               "YY-MM-DD[hh:mm:ss]tester: ********  END of Log message  ********\n";
    };
    const std::string want = block("integrator arguments: own1 own2", "msltapi_testapi 2") +
                             block("API process started for user tester", "al_msltapi.cpp L") +
                             block("Processing INVOKE", "al_msltapi.cpp L") +
                             block("API process exited by user tester", "al_msltapi.cpp L") +
                             block("integrator terminates", "msltapi_testapi 1");
    std::string log = api.log();
    EXPECT_EQ(normalised(log), want) << log;
    // The dates are this century's two-digit years and months from 1.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char today[48];
    std::snprintf(today, sizeof today, "%02d-%02d-%02d[", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
    EXPECT_NE(log.find(today), std::string::npos) << log;
}

TEST(MsltApi, LoggingOffWritesNoBlock)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    api.locale = "nosuch";
    EXPECT_EQ(api.start("0"), "1~alpha~beta~9~omega~");
    ASSERT_TRUE(api.send("3~-1~0~0~0"));
    EXPECT_EQ(api.wait_exit(), 0);
    EXPECT_EQ(api.log(), "");
}

TEST(MsltApi, AnUnknownLocaleIsAWarning)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    // Without the installation's character sets no locale can be set.
    api.locale = "nosuch";
    std::remove(api.root.path(charset_test::compiled_name()).c_str());
    EXPECT_EQ(api.start(), "1~alpha~beta~9~omega~");
    ASSERT_TRUE(api.send("3~-1~0~0~0"));
    EXPECT_EQ(api.wait_exit(), 0);
    EXPECT_NE(api.log().find("Log mesg: WARNING Cannot set locale: nosuch\n"), std::string::npos) << api.log();
}

TEST(MsltApi, LongParametersTravelInPieces)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    api.start();
    std::string value;
    for (int i = 0; i < 3000; i++) value += char('a' + i % 26);
    // The application splits the 3000 characters over three messages, each
    // repeating the head and the function name.
    for (const char *name : {"len", "echo"}) {
        for (size_t at = 0; at < value.size(); at += 1000)
            ASSERT_TRUE(api.send(std::string("2~5~6~0~0~") + name + "~1~3000~" + value.substr(at, 1000)));
        if (std::string(name) == "len") {
            EXPECT_EQ(api.recv(), "2~5~6~3000~2~");
            continue;
        }
        // The echo comes back in messages below 1023 bytes, each with the
        // head and a piece of parameter 7 announcing 3000 characters.
        std::string back;
        while (back.size() < value.size()) {
            std::string m = api.recv();
            ASSERT_FALSE(m.empty());
            EXPECT_LT(m.size(), 1023u);
            const std::string head = "2~5~6~1~2~7~3000~";
            ASSERT_EQ(m.compare(0, head.size(), head), 0) << m;
            back += m.substr(head.size());
        }
        EXPECT_EQ(back, value);
    }
    ASSERT_TRUE(api.send("3~-1~0~0~0"));
    EXPECT_EQ(api.wait_exit(), 0);
}

TEST(MsltApi, MalformedInputIsLoggedAndSurvived)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    api.start();
    struct Case { std::string request, reply; };
    const std::vector<Case> cases = {
        {std::string(2000, '2'), ""},                                   // longer than a message: dropped
        {"2~5~6~0~0~" + std::string(150, 'f') + "~1~1~x", ""},          // function name too long: dropped
        {"2~5~6~0~0~field~1~20000~abc", "2~5~6~9~2~"},                  // beyond the field buffer: -1
        {"2~5~6~0~0~field~1~x~abc", "2~5~6~9~2~"},                      // malformed item: -1
        {"2~5~6~0~0~field~1~3", "2~5~6~9~2~"},                          // no value separator: -1
        {"2~5~6~0~0~field~1~3~a", ""},                                  // first piece of three characters ...
        {"2~5~6~0~0~field~2~3~bc", "2~5~6~9~2~"},                       // ... continued by another id: -1
        {"2~5~6~0~0~field~1~2~ab", "2~5~6~10~2~"},                      // a sound one after all that
        {"2~99999999999999999999~-99999999999999999999~0~0~len~1~1~z", "2~2147483647~-2147483648~1~2~"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(api.send(c.request)) << c.request;
        if (!c.reply.empty()) {
            EXPECT_EQ(api.recv(), c.reply) << c.request;
        }
    }
    // A message longer than any slot receive takes is taken out and dropped.
    struct {
        long type;
        char text[5000];
    } big;
    big.type = 1;
    std::memset(big.text, '2', sizeof big.text);
    ASSERT_EQ(msgsnd(msgget(api.in_slot, 0), &big, sizeof big.text, 0), 0);
    ASSERT_TRUE(api.send("2~5~6~0~0~len~1~1~z"));
    EXPECT_EQ(api.recv(), "2~5~6~1~2~");
    EXPECT_TRUE(api.running());
    std::string log = api.log();
    EXPECT_NE(log.find("Message longer than 4096 bytes dropped"), std::string::npos);
    EXPECT_NE(log.find("Message of 2000 characters dropped"), std::string::npos);
    EXPECT_NE(log.find("INVOKE dropped: function name longer than 99 characters"), std::string::npos);
    EXPECT_NE(log.find("Parameter refused: announced length beyond the buffer"), std::string::npos);
    EXPECT_NE(log.find("Parameter refused: piece of another parameter"), std::string::npos);
    // An unknown kind ends the process, which leaves nothing behind.
    ASSERT_TRUE(api.send("9~0~0~0~0"));
    EXPECT_EQ(api.wait_exit(), 0);
    EXPECT_NE(api.log().find("FATAL ERROR - API fatal error occurred for user tester"), std::string::npos);
    EXPECT_EQ(MSltOpen(1, api.in.c_str(), 0, 0), -1);
}

TEST(MsltApi, QueueRemovedEndsTheProcess)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    api.start();
    MSltClose(api.in_slot, 0);
    api.in_slot = -1;
    EXPECT_EQ(api.wait_exit(), 0);
    std::string log = api.log();
    EXPECT_NE(log.find("FATAL ERROR - API queue closed, send failed . Errno: "), std::string::npos) << log;
    EXPECT_NE(log.find("integrator terminates"), std::string::npos);
}

TEST(MsltApi, StartUpRefusals)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    Api api;
    std::vector<std::string> all = api.args();
    // Nine start arguments.
    auto r = vse_test::run_program(Api::program(), std::vector<std::string>(all.begin() + 1, all.begin() + 9));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Illegal number of arguments passed to application\n");
    // Every callback must be set, checked in their order.
    struct Case { const char *missing, *text; };
    static const Case cases[] = {
        {"init", "FATAL ERROR - function cs_init_api() not set\n"},
        {"terminate", "FATAL ERROR - function cs_terminate_api() not set\n"},
        {"args", "FATAL ERROR - function cs_process_args() not set\n"},
        {"action", "FATAL ERROR - function cs_process_action_message() not set\n"},
    };
    for (const Case &c : cases) {
        r = vse_test::run_program(Api::program(), std::vector<std::string>(all.begin() + 1, all.end()), "",
                                  {{"MSLTAPI_MISSING", c.missing}});
        EXPECT_EQ(r.status, 1) << c.missing;
        EXPECT_EQ(r.out, c.text);
    }
    r = vse_test::run_program(Api::program(), {"-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("message-slot API process"), std::string::npos);
    // Without the application's slot the process cannot start, and removes
    // what it made.
    MSltClose(api.out_slot, 0);
    api.out_slot = -1;
    r = vse_test::run_program(Api::program(), std::vector<std::string>(all.begin() + 1, all.end()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(api.log().find("FATAL ERROR - API process failed to open queues."), std::string::npos);
    EXPECT_FALSE(api.root.exists("tmp/api.in"));
    // A link in the input slot's place is not followed.
    ASSERT_EQ(symlink(api.out.c_str(), api.in.c_str()), 0);
    api.out_slot = MSltOpen(1, api.out.c_str(), 1, 0);
    r = vse_test::run_program(Api::program(), std::vector<std::string>(all.begin() + 1, all.end()));
    EXPECT_EQ(r.status, 1);
    unlink(api.in.c_str());
}

TEST(MsltApi, NothingLeftBehind)
{
    if (!private_ipc) GTEST_SKIP() << "needs a private IPC namespace (the slots' keys are guessable)";
    EXPECT_EQ(queues_left(), "");
}

}  // namespace
