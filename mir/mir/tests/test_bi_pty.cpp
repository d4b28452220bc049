// Pseudo-terminals as a 4GL program uses them, run by the real vshell: the
// traces of the terminal option, a child that ignores the hang-up and the
// terminate signal, and the VM's exit with terminals still open.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mir/mir/tests/vm_run.h"

namespace {

TEST(PtyProgram, TracesWithTheTerminalOption)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("ptytrace", R"4gl(long slot, n, r
string buf(200)
function main()
{
  slot = pty.open("/bin/sh", 24, 80)
  r = pty.write("sleep 1; echo W=$((40+2))" & chr$(10), 100, slot)
  while 1
    n = pty.read(buf, 200, slot)
    vsh.mesg$(sprintf$("read %d", n))
    if pos(buf, "W=42") > 0 or n < 0 then
      break
    endif
  endwhile
  vsh.mesg$(sprintf$("close %d", pty.close(slot)))
}
)4gl", &error)) << error;
    auto r = vm.run("ptytrace", {}, {"-dbgpty"});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_NE(r.log.find("PTY: P: pty opened"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("PTY: no input for process ptytrace"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("PTY: P: closed fd"), std::string::npos) << r.log;
    // The shell was still running: the hang-up ended it.
    EXPECT_NE(r.messages.find("close -1\n"), std::string::npos) << r.messages;
}

// A close never hangs the VM: a shell that ignores the hang-up and the
// terminate signal is killed after the bounded waits.
TEST(PtyProgram, ACloseEndsAChildThatIgnoresTheHangUp)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("ptystub", R"4gl(long slot, n, r, t
string buf(200)
function main()
{
  slot = pty.open("trap '' HUP TERM; echo R=$((1+1)); while :; do sleep 1; done", 24, 80, 1)
  while 1
    n = pty.read(buf, 200, slot)
    if pos(buf, "R=2") > 0 or n < 0 then
      break
    endif
  endwhile
  t = mtime()
  r = pty.close(slot)
  t = mtime() - t
  vsh.mesg$(sprintf$("close %d within bounds %d", r, t < 6000))
}
)4gl", &error)) << error;
    auto r = vm.run("ptystub");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.messages, "close -9 within bounds 1\n") << r.log;
}

// At the VM's stop the terminals still open are hung up and closed: the
// test stops the VM with TERM while its process waits with a terminal open.
TEST(PtyProgram, TheVmsStopClosesOpenTerminals)
{
    vm_run::Vm vm;
    std::string error;
    std::string mark = vm.v.root.path("tmp/hung-up"), pidfile = vm.v.root.path("tmp/vm.pid");
    ASSERT_TRUE(vm.compile("ptyleft", R"4gl(long slot, n, r
string buf(200)
function main()
{
  slot = pty.open("trap 'touch $MARK; exit 0' HUP; echo R=$((1+1)); while :; do sleep 1; done", 24, 80, 1)
  while 1
    n = pty.read(buf, 200, slot)
    if pos(buf, "R=2") > 0 or n < 0 then
      break
    endif
  endwhile
  r = shell("echo $PPID > $PIDFILE", 0)
  suspend(60000)
}
)4gl", &error)) << error;
    vm_run::Run run;
    std::thread vm_thread([&] { run = vm.run("ptyleft", {{"MARK", mark}, {"PIDFILE", pidfile}}); });
    pid_t pid = 0;
    for (int i = 0; i < 300 && pid <= 0; i++) {
        std::ifstream in(pidfile);
        if (!(in >> pid)) pid = 0;
        if (pid <= 0) usleep(20000);
    }
    if (pid > 0) kill(pid, SIGTERM);
    vm_thread.join();
    ASSERT_GT(pid, 0) << run.log;
    EXPECT_TRUE(std::filesystem::exists(mark)) << run.log;
}

}  // namespace
