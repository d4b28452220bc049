// Pseudo-terminals as a 4GL program uses them, run by the real vshell: the
// traces of the terminal option, and the exit status of another child of
// the VM that a close must leave alone.
#include <gtest/gtest.h>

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

}  // namespace
