// A running VM taking commands from vshcmd, as an administrator sends them:
// the process list shown from its log, a kill of an unknown id, the debug
// level, a message session, ending all processes, the user signals, and a
// VM held in the wait of "shell" woken to answer. Every scenario runs in
// private IPC, PID and mount namespaces, so neither the area nor a VM
// outlives it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "lib/al_1/base.h"
#include "shm/shm.h"
#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Posts a raw command block, with a version vshcmd would never write, when
// this binary is started with VM_CMD_POST="vm-pid version command [text]"
// inside the scenario's namespaces: prints the VM's result and ends with 0
// when the VM answered within 10 seconds, else 1.
struct RawPoster {
    RawPoster()
    {
        const char *spec = getenv("VM_CMD_POST");
        if (!spec) return;
        int pid = 0, version = 0, command = 0, used = 0;
        if (sscanf(spec, "%d %d %d %n", &pid, &version, &command, &used) < 3) _exit(3);
        if (link_shm_nolog() != 0) _exit(4);
        bool made = false;
        auto *c = static_cast<VmControlCommand *>(shm_slot_claim(SHM_SLOT_VSHELL_CMD, sizeof(VmControlCommand), &made));
        if (!c) _exit(5);
        c->version = version;
        c->issuer = (int32_t)getuid();
        c->not_admin = 1;
        c->command = command;
        std::memset(c->text, 0, sizeof c->text);
        std::strncpy(c->text, spec + used, sizeof c->text - 1);
        c->result = -1;
        __atomic_store_n(&c->target, pid, __ATOMIC_RELEASE);
        for (int i = 0; i < 100 && __atomic_load_n(&c->target, __ATOMIC_ACQUIRE) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool done = __atomic_load_n(&c->target, __ATOMIC_ACQUIRE) == 0;
        std::printf("result=%d\n", c->result);
        std::fflush(stdout);
        unlink_shm();
        _exit(done ? 0 : 1);
    }
} raw_poster;

// With AL_TIME_LAG set: prints how far the runtime's time lags the system
// clock in this process attached to the area.
struct LagProbe {
    LagProbe()
    {
        if (!getenv("AL_TIME_LAG")) return;
        if (link_shm_nolog() != 0) _exit(4);
        time_t shown = al_time(nullptr);
        std::printf("lag=%ld\n", (long)(time(nullptr) - shown));
        std::fflush(stdout);
        unlink_shm();
        _exit(0);
    }
} lag_probe;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Runs until it is ended from outside.
const char kLoop[] = "object\nfunction main\n loop:\n NOP\n B_BRA loop\n RET\nend\n";
// The message session: logs its one argument.
const char kMessage[] = "object\nfunction main\n PUSHBYTE 1\n JSR argv$ 1\n JSR_P vsh.mesg$ 1\n JSR_0P exit\n RET\nend\n";
// The slot commands of toggle.cpu: a trace variable changed from its second
// and third arguments, the process list and the area's segments logged.
const char kToggle[] = "object\nfunction main\n PUSHBYTE 3\n PUSHS \"VDB_DEBUG\"\n PUSHS \"2\"\n JSR_P toggle.cpu 3\n"
                       " PUSHBYTE 5\n JSR_P toggle.cpu 1\n PUSHBYTE 11\n JSR_P toggle.cpu 1\n JSR_0P exit\n RET\nend\n";
// Waits in "shell" for a command of five seconds, then logs its status.
const char kShell[] = "object\nfunction main\n PUSHS \"sleep 5\"\n JSR shell 1\n JSR_P vsh.mesg$ 1\n"
                      " JSR_0P exit\n RET\nend\n";

struct VmCommands : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        for (const char *p : {"shmadmin", "shmclock", "vshcmd", "vshell", "objasm"})
            fs::create_symlink(vse_test::bin_dir() + "/" + p, root.path(std::string("bin/") + p));
        fs::create_symlink(vse_test::bin_dir() + "/shmclock", root.path("bin/shmclock" VSE_RELEASE));
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: Install\n");
        root.write("lib/fd" VSE_RELEASE ".Install", "*:" + root.path("obj") + "\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 2)));
        // A VM started without -install reads the options file.
        root.write("lib/dtopt2", "# no choice options\n");
        root.write("tmp/loop.d", kLoop);
        root.write("tmp/mess.d", kMessage);
        root.write("tmp/shell.d", kShell);
        root.write("tmp/toggle.d", kToggle);
    }
    // The installation's own message program instead of the stand-in.
    bool installed_message_program = false;
    // Runs `script` with $B the programs' folder and $T this test binary,
    // the objects assembled and the area made; the area is removed after.
    vse_test::ProgramResult run(const std::string &script)
    {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char *build = getenv("VSE_BUILD_DIR");
        std::string message = installed_message_program
                                  ? "cp " + (build ? std::string(build) : vse_test::bin_dir() + "/..") +
                                        "/mir/vshell/ostpmess obj/oxqstp/ostpmess"
                                  : "$B/objasm tmp/mess.d obj/oxqstp/ostpmess";
        std::string body = "B=" + root.path("bin") + "\nT=" + self + "\ncd $VSE\n"
                           "mkdir -p obj/oloop obj/oxqstp obj/oshell obj/otoggl\n"
                           "$B/objasm tmp/loop.d obj/oloop/oop && " + message + " && "
                           "$B/objasm tmp/shell.d obj/oshell/oell && $B/objasm tmp/toggle.d obj/otoggl/oggle || exit 7\n"
                           "$B/shmadmin -i >/dev/null 2>&1 || exit 8\n" +
                           script + "$B/shmadmin -k >/dev/null 2>&1\n";
        return vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", body},
                                     "", {{"VSE", root.root()}}, 90);
    }
};

TEST_F(VmCommands, RunningVmAnswersFromTheScheduler)
{
    auto r = run("$B/vshell -server -keeplog -logfile $VSE/tmp/v.log oloop & vm=$!\n"
                 "sleep 1\n"
                 "$B/vshcmd -p -s -w 10 $vm > $VSE/tmp/list; echo p=$?\n"
                 "VM_CMD_POST=\"$vm 10 4 999\" $T; echo k=$?\n"
                 "$B/vshcmd -d 2000 -w 10 $vm; echo d=$?\n"
                 "VM_CMD_POST=\"$vm 9 1\" $T; echo v9=$?\n"
                 "$B/vshcmd -M hi -w 10 $vm; echo M=$?\n"
                 // The message session (id 2) has ended by now.
                 "sleep 1; VM_CMD_POST=\"$vm 10 4 2\" $T; echo ended=$?\n"
                 "sleep 1; kill -USR2 $vm; sleep 1\n"
                 "$B/vshcmd -e -w 10 $vm; echo e=$?\n"
                 "wait $vm; echo vm=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string list = root.read("tmp/list");
    EXPECT_TRUE(has(list, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n")) << list;
    // The process list names each process's object instances.
    EXPECT_TRUE(has(list, "object: oloop\noic:\n\toloop\n")) << list;
    EXPECT_TRUE(has(r.out, "p=0\n")) << r.out;
    // An unknown id is refused, and the VM still answers.
    EXPECT_TRUE(has(r.out, "result=0\nk=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "d=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "result=0\nv9=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "M=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "result=0\nended=0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "e=0\nvm=0\n")) << r.out;
    std::string log = root.read("tmp/v.log");
    EXPECT_TRUE(has(log, "999: No such process\n")) << log;
    EXPECT_TRUE(has(log, "2: No such process\n")) << log;
    EXPECT_TRUE(has(log, "Command 3 (arg '2000') issued by user")) << log;
    EXPECT_TRUE(has(log, "Incompatible command version: 9\n")) << log;
    const passwd *pw = getpwuid(getuid());
    std::string login = pw && pw->pw_name ? pw->pw_name : "";
    std::string name = pw && pw->pw_gecos ? pw->pw_gecos : "";
    EXPECT_TRUE(has(log, "Message from " + login + " (" + name + "): 'hi'\n")) << log;
    // SIGUSR2 lists the processes in the log, at the next safe point.
    auto signal = log.find("Received user signal\n");
    ASSERT_NE(signal, std::string::npos) << log;
    EXPECT_NE(log.find("   PID   PPID", signal), std::string::npos) << log;
}

// The message program the installation brings: vshcmd -M starts it in the
// VM as a session of its own, which shows the text (in the log of a VM
// without a display) and ends.
TEST_F(VmCommands, TheInstalledMessageProgramShowsAMessageSentFromOutside)
{
    installed_message_program = true;
    auto r = run("$B/vshell -server -keeplog -logfile $VSE/tmp/v.log oloop & vm=$!\n"
                 "sleep 1\n"
                 "$B/vshcmd -M hello -w 2 -u 2 $vm; echo M=$?\n"
                 "sleep 1; $B/vshcmd -e -w 10 $vm; echo e=$?\n"
                 "wait $vm; echo vm=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "M=0\n")) << r.out;
    std::string log = root.read("tmp/v.log");
    const passwd *pw = getpwuid(getuid());
    std::string login = pw && pw->pw_name ? pw->pw_name : "";
    std::string name = pw && pw->pw_gecos ? pw->pw_gecos : "";
    std::regex shown("S:\\d{7}:[^:]*:[^:]*:\\(\\d{5}\\):Message from " + login + " \\(" + name + "\\): 'hello'\n");
    EXPECT_TRUE(std::regex_search(log, shown)) << log;
    EXPECT_FALSE(has(log, "Can't read session or object (oxqstpmess)")) << log;
}

TEST_F(VmCommands, VmWaitingInShellIsWokenToAnswer)
{
    auto r = run("$B/vshell -server -keeplog -logfile $VSE/tmp/v.log oshell & vm=$!\n"
                 "sleep 1\n"
                 "$B/vshcmd -p -w 1 -u 3 $vm; echo u=$?\n"
                 "wait $vm; echo vm=$?\n"
                 // Ending all processes from inside the wait ends the VM in order.
                 "$B/vshell -server -keeplog -logfile $VSE/tmp/e.log oshell & vm=$!\n"
                 "sleep 1\n"
                 "$B/vshcmd -e -w 1 -u 3 $vm; echo e=$?\n"
                 "wait $vm; echo ended=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "u=0\nvm=0\n")) << r.out;
    std::string log = root.read("tmp/v.log");
    auto wakeup = log.find("Received wakeup call\n");
    ASSERT_NE(wakeup, std::string::npos) << log;
    EXPECT_NE(log.find("object: oshell", wakeup), std::string::npos) << log;
    // The wait went on after the command: the command's status came back.
    EXPECT_TRUE(has(log, ":0\n")) << log;
    EXPECT_TRUE(has(r.out, "e=0\nended=0\n")) << r.out;
    std::string ended = root.read("tmp/e.log");
    EXPECT_TRUE(has(ended, "Command 5 (arg '') issued by user")) << ended;
}

TEST_F(VmCommands, ToggleCpuRunsSlotCommandsInternally)
{
    auto r = run("$B/vshell -server -keeplog -logfile $VSE/tmp/v.log otoggle; echo vm=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "vm=0\n")) << r.out;
    std::string log = root.read("tmp/v.log");
    EXPECT_TRUE(has(log, "Command 7 (arg 'VDB_DEBUG+2') issued internally\n")) << log;
    EXPECT_TRUE(has(log, "Command 1 (arg '') issued internally\n")) << log;
    EXPECT_TRUE(has(log, "object: otoggle")) << log;
    EXPECT_TRUE(has(log, "Shm Timer")) << log;   // the segments' listing
}

// The runtime's time comes from the clock daemon while it runs: stopped, the
// time stands still; continued, it catches up with the system clock.
TEST_F(VmCommands, RuntimeTimeFollowsTheClockDaemon)
{
    auto r = run("AL_TIME_LAG=1 $T\n"
                 "clock=$(pgrep -x shmclock" VSE_RELEASE ")\n"
                 "kill -STOP $clock; sleep 3\n"
                 "AL_TIME_LAG=1 $T\n"
                 "kill -CONT $clock; sleep 2\n"
                 "AL_TIME_LAG=1 $T\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    long lags[3] = {-1, -1, -1};
    ASSERT_EQ(std::sscanf(r.out.c_str(), "lag=%ld\nlag=%ld\nlag=%ld\n", &lags[0], &lags[1], &lags[2]), 3) << r.out;
    EXPECT_LE(lags[0], 1) << r.out;
    EXPECT_GE(lags[1], 2) << r.out;
    EXPECT_LE(lags[2], 1) << r.out;
}

}  // namespace
