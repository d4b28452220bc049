// The real vshell with the test display server, both ways a session starts:
// the server's manual pipes with vshell -va/-vx (DS_SERVER choosing the
// pipes), and the server attaching the VM through the IPC layer (DS_AS).
// The acknowledgements, InitServer, the requests of the first process, the
// orderly CloseServer and exit 0; a refused user; an error reply to
// InitServer; and a server that dies while a process waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/mb/tests/locale_data.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::run_program;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The display server in the background, stopped by the test at the latest.
struct BackgroundServer {
    pid_t pid = -1;
    int status = -1;
    BackgroundServer(const std::vector<std::string> &args, const std::string &out)
    {
        pid = fork();
        if (pid == 0) {
            std::vector<char *> argv;
            std::string prog = vse_test::bin_dir() + "/ds_testserver";
            argv.push_back(prog.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            FILE *f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    // The exit status, or -1 when it had to be killed.
    int wait(int seconds = 40)
    {
        auto until = Clock::now() + std::chrono::seconds(seconds);
        while (pid > 0 && Clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    ~BackgroundServer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class VshellDisplay : public ::testing::Test {
protected:
    vse_test::VseRoot root;

    void SetUp() override
    {
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\npacc: Install\n");
        // A display session selects the user's locale from the installation's character sets.
        locale_test::make_installation(root, "iso88591: ISO88591, NULL\n");
    }
    std::string object(const std::string &name, const std::string &text)
    {
        root.write("src/" + name, text);
        root.write("obj/" + name, "");
        auto r = run_program("objasm", {root.path("src/" + name), root.path("obj/" + name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return root.path("obj/" + name);
    }
    // Starts the server on the manual pipes and waits until it made them.
    BackgroundServer *manual_server(const std::string &script = "")
    {
        std::vector<std::string> args = {"-manual", "-log", root.path("server.log")};
        if (!script.empty()) {
            root.write("server.script", script);
            args.push_back("-script");
            args.push_back(root.path("server.script"));
        }
        auto *s = new BackgroundServer(args, root.path("server.out"));
        for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return s;
    }
    std::string server_log() const { return root.read("server.log"); }
};

const char kExitObject[] = "object\nfunction main\n JSR_0P exit\n RET\nend\n";

// The requests of a session whose first process starts and ends, in order.
void expect_session_requests(const std::string &log)
{
    const char *const order[] = {
        "** Request InitServer received for process 0,object 0",
        "** Request CreateMainWindow received for process 0,object 11",
        "DsNtitle : (char *)(12)=\"init process\"",
        "** Request CreateProcess received for process 1,object 0",
        "** Request LinkObject received for process 1,object 11",
        "** Request ChangeMainWindow received for process 1,object 11",
        "DsNtype : (int)\t=42",
        "** Request DestroyWindow received for process 0,object 11",
        "DsNtype : (int)\t=43",
        "** Request DestroyProcess received for process 1,object 0",
        "** Request CloseServer received for process 0,object 0",
    };
    size_t at = 0;
    for (const char *want : order) {
        size_t found = log.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << "\n" << log;
        at = found;
    }
}

TEST_F(VshellDisplay, ManualPipesChosenByOptionOrDsServer)
{
    root.write("lib/defaults/ui_resources", "  title:   Sales  \n# comment\nno colon here\n");
    std::string obj = object("oend", kExitObject);
    struct Case {
        const char *option;
        const char *ds_server;   // null: unset
    };
    for (const Case &c : {Case{"-va", nullptr}, Case{"-vx", "va"}}) {
        std::unique_ptr<BackgroundServer> server(manual_server());
        std::map<std::string, std::string> env;
        if (c.ds_server) env["DS_SERVER"] = c.ds_server;
        auto r = run_program("vshell", {c.option, "-install", obj}, "", env, 60);
        EXPECT_EQ(r.status, 0) << c.option << r.err;
        EXPECT_EQ(server->wait(), 0) << root.read("server.out");
        std::string log = server_log();
        expect_session_requests(log);
        EXPECT_NE(log.find("InitServer data user=root\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\nCloseServer\n"), std::string::npos);
    }
}

TEST_F(VshellDisplay, ServerAttachesTheVmThroughTheIpcLayer)
{
    std::string obj = object("oend", kExitObject);
    root.write("lib/ipc_info", "vshell p " + vse_test::bin_dir() + "/vshell\n");
    auto r = run_program("ds_testserver", {"-log", root.path("server.log"), "--", "-install", obj}, "",
                         {{"DS_AS", "vshell"}}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_session_requests(server_log());
}

TEST_F(VshellDisplay, RefusedUserReachesTheServerAndTheVmExitsOneAfterFiveSeconds)
{
    std::remove(root.path("lib/user/uroot").c_str());
    std::remove(root.path("lib/user/u/uroot").c_str());
    std::string obj = object("oend", kExitObject);
    std::unique_ptr<BackgroundServer> server(manual_server());
    auto start = Clock::now();
    auto r = run_program("vshell", {"-va", "-install", obj}, "", {}, 60);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(5));
    // The server logs the refusal, acknowledges it and gives up.
    EXPECT_EQ(server->wait(), 1);
    std::string logged = root.read("log/log.ds_testserver");
    EXPECT_NE(logged.find("Not authorized to run as user 'root'"), std::string::npos) << logged;
    EXPECT_EQ(server_log().find("InitServer"), std::string::npos);
}

TEST_F(VshellDisplay, ErrorReplyToInitServerStopsTheVm)
{
    std::string obj = object("oend", kExitObject);
    std::unique_ptr<BackgroundServer> server(manual_server("after 1 InitServer replyerror\n"));
    auto r = run_program("vshell", {"-va", "-install", obj}, "", {}, 60);
    EXPECT_NE(r.err.find("No response of display server"), std::string::npos) << r.err;
    EXPECT_EQ(server_log().find("CreateProcess"), std::string::npos);
    server->wait(10);
}

TEST_F(VshellDisplay, ServerDyingWhileAProcessWaitsEndsTheVm)
{
    std::string obj = object("owait", "object\nfunction main\n PUSHINT 60\n JSR_P suspend 1\n JSR_0P exit\n RET\nend\n");
    std::unique_ptr<BackgroundServer> server(manual_server("after 2 ChangeMainWindow drop\n"));
    auto start = Clock::now();
    auto r = run_program("vshell", {"-va", "-install", obj}, "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(r.err.find("Detected Display Server Termination"), std::string::npos) << r.err;
    EXPECT_NE(server_log().find("link dropped"), std::string::npos);
}

}  // namespace

namespace {

// A process that shows its two arguments in the VM log and ends.
const char kShowArgs[] = "object\nfunction main\n PUSHBYTE 1\n JSR argv$ 1\n JSR_P vsh.mesg$ 1\n"
                         " PUSHBYTE 2\n JSR argv$ 1\n JSR_P vsh.mesg$ 1\n JSR_0P exit\n RET\nend\n";

size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

TEST_F(VshellDisplay, SessionFileStartsEachObjectInItsOwnWindowAndGroup)
{
    // The session file is lower-cased as it is read: the objects live below
    // a lower-case name.
    std::string dir = "/tmp/h30sess" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string one = object("osess1", kShowArgs), two = object("osess2", kShowArgs);
    std::filesystem::copy_file(one, dir + "/osess1");
    std::filesystem::copy_file(two, dir + "/osess2");
    std::string upper = dir;
    for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    root.write("lib/user/sess", "# two sessions\n" + upper + "/OSESS1 -GEOM 10 20 -ICONIC A B\n\n" + dir + "/osess2\n");
    root.write("lib/defaults/all", "sessions: sess\n");
    // The first process asks for the session file twice: it runs once more
    // than at start-up, not twice.
    std::string first = object("ofirst", "object\nfunction main\n JSR_0P user.sessions.init\n"
                                         " JSR_0P user.sessions.init\n JSR_0P exit\n RET\nend\n");
    std::unique_ptr<BackgroundServer> server(manual_server());
    auto r = run_program("vshell", {"-va", "-install", first}, "", {}, 60);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server->wait(), 0);
    std::string log = server_log();
    EXPECT_EQ(count(log, "DsNname : (char *)(" + std::to_string(dir.size() + 7) + ")=\"" + dir + "/osess1\""), 2u) << log;
    EXPECT_EQ(count(log, "=\"" + dir + "/osess2\""), 4u);   // window title and process name, twice
    // The first session's window is placed and iconic; each session process
    // leads its own group and is handed its window.
    EXPECT_NE(log.find("DsNx : (int)\t=10\n  attribute                 DsNy : (int)\t=20\n"
                       "  attribute            DsNiconic : (int)\t=1\n"),
              std::string::npos)
        << log;
    for (int pid : {2, 3}) {
        std::string grab = "DsNtype : (int)\t=43\n  attribute      DsNprocessGroup : (long)\t=" + std::to_string(pid) + "\n";
        EXPECT_NE(log.find(grab), std::string::npos) << pid;
    }
    // The arguments reached the first session's process.
    EXPECT_EQ(count(r.err, ":a\n"), 2u) << r.err;
    EXPECT_EQ(count(r.err, ":b\n"), 2u);
}

}  // namespace
