// The display link without a VM and with a table of VM calls installed by the
// test: what the link does through the table, and what it does without one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_timer.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// A VM of one process, id 7, that records what the link asks of it.
struct TestVm {
    ProcessHeader process{};
    ProcessHeader *current = nullptr;
    uint32_t status = 0;
    std::vector<int> made_running;
};
TestVm *vm = nullptr;

const DsVmHooks kTestHooks = {
    .current_process = [] { return vm->current; },
    .set_current_process = [](ProcessHeader *p) { vm->current = p; },
    .cpu_status = [] { return &vm->status; },
    .get_process = [](int pid) { return pid == vm->process.pid ? &vm->process : nullptr; },
    .make_running = [](ProcessHeader *p) { vm->made_running.push_back(p->pid); },
    .text = [](DsVmText which) { return which == DS_VM_TEXT_PRESS_RETURN ? "Druk op <ENTER>" : nullptr; },
};

class VmHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_vm.process.pid = 7;
        test_vm.process.state = PROC_SLEEP;
        test_vm.process.accepted_signals = DS_SIGNAL_ALARM_BIT;
        vm = &test_vm;
    }
    void TearDown() override
    {
        ds_vm_set_hooks(nullptr);
        ds_vm_set_current(nullptr);
        vm = nullptr;
    }
    TestVm test_vm;
};

TEST_F(VmHooks, WithoutAVmTheLinkActsAsAVmWithoutProcesses)
{
    ASSERT_EQ(ds_vm_set_hooks(nullptr), nullptr);
    // An alarm for a process the VM does not have changes nothing.
    ds_handle_signal_timer(7);
    EXPECT_EQ(test_vm.process.pending_signals, 0);
    // Nobody can show the message: it goes to standard error with the
    // default text, and the caller goes on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ds_message("%s", "no vm"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no vmPress <RETURN>\n");
    // The status word is the link's own and stays the same word.
    ds_vm_cpu_status() |= 0x4;
    EXPECT_EQ(&ds_vm_cpu_status(), &ds_vm_cpu_status());
    EXPECT_NE(ds_vm_cpu_status() & 0x4, 0u);
    ds_vm_cpu_status() &= ~0x4u;
    // A current process set by a caller is the one named afterwards.
    ds_vm_set_current(&test_vm.process);
    EXPECT_EQ(ds_vm_current(), &test_vm.process);
    EXPECT_EQ(ds_vm_status_of(&test_vm.process), ds_vm_cpu_status());
}

TEST_F(VmHooks, TheInstalledTableIsUsedAndGivenBack)
{
    EXPECT_EQ(ds_vm_set_hooks(&kTestHooks), nullptr);
    // The alarm reaches the sleeping process and wakes it through the VM.
    ds_handle_signal_timer(7);
    EXPECT_EQ(test_vm.process.pending_signals, DS_SIGNAL_ALARM_BIT);
    EXPECT_EQ(test_vm.made_running, std::vector<int>{7});
    // A process that does not accept the alarm is left alone.
    test_vm.process.pending_signals = 0;
    test_vm.process.accepted_signals = 0;
    ds_handle_signal_timer(7);
    EXPECT_EQ(test_vm.process.pending_signals, 0);
    EXPECT_EQ(test_vm.made_running.size(), 1u);
    // The VM's texts and status word; calls the table leaves out keep their
    // defaults.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ds_message("%s", "vm "), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vm Druk op <ENTER>\n");
    EXPECT_STREQ(ds_vm_text(DS_VM_TEXT_EMPTY), "You have to enter something");
    EXPECT_EQ(&ds_vm_cpu_status(), &test_vm.status);
    ds_vm_set_current(&test_vm.process);
    EXPECT_EQ(test_vm.current, &test_vm.process);
    EXPECT_EQ(&ds_vm_status_of(&test_vm.process), &test_vm.status);
    EXPECT_EQ(ds_vm_poll_limit(), 1);
    EXPECT_EQ(ds_vm_exec_process("any", 1), nullptr);
    // Taking the table away gives it back and restores the defaults.
    EXPECT_EQ(ds_vm_set_hooks(nullptr), &kTestHooks);
    EXPECT_STREQ(ds_vm_text(DS_VM_TEXT_PRESS_RETURN), "Press <RETURN>");
}

}  // namespace
