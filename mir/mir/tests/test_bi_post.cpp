// Post boxes between two VMs: one vshell creates a post box and waits in
// recv.message while a second vshell attaches to it by path and id and
// sends; the queue is the message slots' (owner only) and is gone after
// close.message. Both run in the test's private IPC namespace.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "mir/mir/tests/vm_run.h"

namespace {

const char *const kReceiver = R"4gl(long key, r
string text(100)
function main()
{
  key = open.message(5, ".", 0)
  vsh.mesg$(sprintf$("receiver opened %d", key <> -1))
  r = recv.message(key, 2, 20, text)
  vsh.mesg$(sprintf$("received %d %s", r, text))
  r = recv.message(key, 0, 0, text)
  vsh.mesg$(sprintf$("then %d %s", r, text))
  close.message(key)
}
)4gl";

const char *const kSender = R"4gl(long key, r, i
function main()
{
  key = -1
  i = 0
  while key = -1 and i < 100
    key = open.message(5, ".", 2)
    if key = -1 then
      suspend(100)
    endif
    i = i + 1
  endwhile
  r = send.message(key, 7, "seven")
  r = send.message(key, 2, "from the other VM")
  vsh.mesg$(sprintf$("sent %d", r))
}
)4gl";

TEST(PostBoxProgram, TwoVmsExchangeAMessage)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("receiver", kReceiver, &error)) << error;
    ASSERT_TRUE(vm.compile("sender", kSender, &error)) << error;
    vm_run::Run received;
    std::thread receiver([&] { received = vm.run("receiver", {}, {}, "receiver"); });
    auto sent = vm.run("sender", {}, {}, "sender");
    receiver.join();
    EXPECT_EQ(sent.result.status, 0) << sent.log;
    EXPECT_EQ(sent.messages, "sent 0\n") << sent.log;
    EXPECT_EQ(received.messages, "receiver opened 1\nreceived 2 from the other VM\nthen 7 seven\n") << received.log;
    // Nothing is left behind in the namespace.
    std::ifstream queues("/proc/sysvipc/msg");
    std::string header, line;
    std::getline(queues, header);
    EXPECT_FALSE(std::getline(queues, line)) << line;
}

}  // namespace
