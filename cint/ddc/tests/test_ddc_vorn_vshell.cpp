// The DDC link with a real server: ddc_start_vshell starts vshell through
// the server table as a special server without a user interface, and a 4GL
// server process compiled by vic does the handshake of order 1 over post
// boxes, sends the initiating message, answers one request and the end
// request. The driver runs in a child process of its own; nothing of the
// link is left in the IPC namespace afterwards.
#include "cint/ddc/tests/ddc_driver.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <vector>
#include <thread>

#include "tests/support/db_root.h"

namespace ddc_test {
namespace {

const char *const kServer = R"P(
| The DDC server of the test: its own slot, the driver's slot, the
| handshake and the initiating message, one request answered, the end.
long din, own, r
string text(1024)

function main()
{
  own = open.message(1, "ddc.srv", 0)
  din = open.message(1, "ddc.drv", 2)
  r = send.message(din, 21, "")
  r = send.message(din, 8, "DDCSRV,DDC_INIT,0,0")
  r = recv.message(own, 6, 30, text)
  vsh.mesg$(sprintf$("ack %d %s", r, strip$(text)))
  r = recv.message(own, 1, 30, text)
  vsh.mesg$(sprintf$("request %d %s", r, strip$(text)))
  r = send.message(din, 1, "T1,DDC_REPLY,1,0,2,six,seven,answered by the server")
  r = recv.message(own, 19, 30, text)
  r = send.message(din, 19, "DDCSRV,DDC_END_REQ")
  r = recv.message(own, 2, 30, text)
  vsh.mesg$(sprintf$("end %d %s", r, strip$(text)))
  close.message(own)
}
)P";

// The driver: every step's result on one line of the result file.
[[noreturn]] void run_driver(const std::string &dir, const std::string &log)
{
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(2);
    FILE *out = std::fopen("result", "w");
    if (!out) _exit(3);
    auto step = [&](const char *what, long value) {
        std::fprintf(out, "%s %ld\n", what, value);
        std::fflush(out);
    };
    step("queues", ddc_create_driver_queues("ddc.drv", "ddc.lvf"));
    step("start", ddc_start_vshell("-logfile", log.c_str(), "-keeplog", "ddcsrv", nullptr));
    step("handshake", ddc_open_server_queue("ddc.srv", 1));
    std::fprintf(out, "driver %s\n", ddc_driver_id());
    ddc_set_separation(",");
    step("mem", ddc_init_mem());
    step("communications", ddc_start_communications());
    DDC_REQUEST r{};
    static char terminal[] = "T1", t1[] = "booking";
    r.terminal_id = terminal;
    r.kind = 4;
    r.t1 = t1;
    step("request", ddc_send_request(&r));
    char f1[15], f11[15], f12[41], f6[13], f13[5], f7[13], f8[DDC_MSGLEN], rest[DDC_MSGLEN];
    char h3[9], h6[15];
    DDC_REPLY reply{f1, 0, 0, 0, f11, f12, f6, f13, f7, f8, nullptr, nullptr, rest};
    DDC_LVF_HEADER header{h3, h6, 0, 0}, header2{h3, h6, 0, 0};
    step("reply", ddc_get_reply(&reply, &header, &header2, 1));
    std::fprintf(out, "field8 %s\n", f8);
    step("outstanding", ddc_shared_word(3));
    step("stop", ddc_stop_server());
    testing::internal::CaptureStderr();
    step("ready", ddc_ready_to_stop());
    testing::internal::GetCapturedStderr();
    // The driver's own slots go; the server removes its own.
    msgctl(msgid_in, IPC_RMID, nullptr);
    msgctl(msgid_LVF, IPC_RMID, nullptr);
    unlink("ddc.drv");
    unlink("ddc.lvf");
    std::fclose(out);
    _exit(0);
}

// A process's /proc stat line; empty when the process is already gone
// (reading the file of a process that has just ended fails with ESRCH).
std::string stat_line(pid_t pid)
{
    char path[64], buf[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The VM and its database driver, which this process inherits as their
// subreaper once the driver has ended; ended ones are reaped.
std::vector<pid_t> vm_children()
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator e("/proc", ec), end; !ec && e != end; e.increment(ec)) {
        pid_t pid = pid_t(std::atoi(e->path().filename().c_str()));
        if (pid <= 0) continue;
        std::string text = stat_line(pid);
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::string name = text.substr(text.find('(') + 1, close - text.find('(') - 1);
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid()) continue;
        if (name != "vshell" && name != "dbdrv_ifx") continue;
        if (state == 'Z') waitpid(pid, nullptr, 0);
        else found.push_back(pid);
    }
    return found;
}

TEST(DdcVshell, AFourGlServerStartedAsSpecialServerAnswersARequest)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    vse_test::VseRoot &root = db.root();
    auto compiled = db.compile("ddcsrv", kServer);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    root.write("lib/ipc_info", root.read("lib/ipc_info") + "vshell p " + vse_test::bin_dir() + "/vshell\n");
    root.write("src/ddc.srv", "");
    root.write("lib/dtopt2", "# no choice options\n");
    setenv("VSE", root.root().c_str(), 1);
    setenv("DS_AS", "vshell", 1);
    const std::string log = root.path("tmp/vm.log");

    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t driver = fork();
    if (driver == 0) run_driver(root.path("src"), log);
    int status = -1;
    for (int i = 0; i < 1500; i++) {
        if (waitpid(driver, &status, WNOHANG) == driver) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i == 1499) {
            kill(-driver, SIGKILL);
            kill(driver, SIGKILL);
            waitpid(driver, &status, 0);
        }
    }
    // The server removes its slot when it ends, and the VM ends when the
    // driver's display connection is gone.
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; i++) {
        ended = vm_children().empty();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the VM is still running";
    for (pid_t p : vm_children()) kill(p, SIGKILL);
    vm_children();
    const std::string result = root.read("src/result"), vm = root.read("tmp/vm.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << result << vm;
    EXPECT_EQ(result,
              "queues 0\nstart 0\nhandshake 0\ndriver DDCSRV\nmem 0\ncommunications 0\nrequest 1\nreply 1\n"
              "field8 answered by the server\noutstanding 0\nstop 1\nready 0\n")
        << vm;
    EXPECT_NE(vm.find("ack 6 DDCSRV,DDC_ACK"), std::string::npos) << vm;
    EXPECT_NE(vm.find("request 1 T1,DDC_REQUEST,4,,,,,,,,booking,,"), std::string::npos) << vm;
    EXPECT_NE(vm.find("end 2 DDCSRV,DDC_END"), std::string::npos) << vm;
    EXPECT_EQ(sysv_objects("msg"), 0);
    EXPECT_FALSE(root.exists("src/ddc.drv"));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace ddc_test
