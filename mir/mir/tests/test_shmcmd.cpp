// Commands from the shared-memory slot, executed against real processes:
// the answer in the block (log name, result, target cleared), the refusals,
// the debug level, the process list, commands for another VM left alone,
// and the user signals that only mark work for the next safe point.
#include "mir/mir/shmcmd.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/timer.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "tests/objasm/objasm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// Runs control commands through do_shm_command and the polling calls, and checks what they leave
// in the command block, the process states and DEBUG_LEVEL. The fixture sets up one runtime for
// the whole suite, and each test ends by emptying the process table. Blocks are built by
// command(); answers are gathered in out by keep(), or from standard error for the calls that log
// there. SHMTYPE is set before main starts, and the comma operator drops that result, so
// private_ipc depends on unshare alone.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

BuiltinFunction ext_fun_tbl[] = {
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

std::string out;
// Output sink handed to do_shm_command. Pieces are appended, so a test clears out before looking
// for new text; a single piece is cut at 1023 bytes.
void keep(void *, const char *format, ...)
{
    char b[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    out += b;
}

// Builds a command that is addressed to this process and issued by its own user, with not_admin
// left at 0. The result starts as -7, so a block nobody touched can be told from one answered with
// 0 or 1.
VmControlCommand command(int number, const char *text, int version = VM_COMMAND_VERSION)
{
    VmControlCommand c{};
    c.version = version;
    c.target = (int32_t)getpid();
    c.issuer = (int32_t)getuid();
    c.command = number;
    // Unterminated on purpose where the text fills the field.
    strncpy(c.text, text, sizeof c.text);
    c.result = -7;
    return c;
}

class ShmCmd : public ::testing::Test {
protected:
    static vse_test::VseRoot *root;
    static void SetUpTestSuite()
    {
        // The root directory must exist before set_vse can point the runtime at it. The tables set
        // up below are process-wide, hence once per suite.
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        init_process(1);
        init_schedule();
    }
    static void TearDownTestSuite()
    {
        clean_proces_tbl();
        delete root;
        root = nullptr;
    }
    void SetUp() override { out.clear(); }
    void TearDown() override { clean_proces_tbl(); }
    static ProcessHeader *start()
    {
        std::string path = root->path("obj/oidle");
        // The empty file brings the obj directory into being; the assembler then writes the real
        // object over it.
        root->write("obj/oidle", "");
        std::string error;
        EXPECT_EQ(objasm_write_file("object\nfunction main\n RET\nend\n", path, &error), 0) << error;
        return exec_process(path.c_str(), 0);
    }
};
vse_test::VseRoot *ShmCmd::root = nullptr;

TEST_F(ShmCmd, AnswersWithResultAndClearsTheTarget)
{
    struct Case {
        int number;
        const char *text;
        int version;
        int result;
        const char *says;
    };
    const Case cases[] = {
        {3, "2000", VM_COMMAND_VERSION, 1, "\nCommand 3 (arg '2000') issued by user "},
        {4, "31999", VM_COMMAND_VERSION, 0, "31999: No such process\n"},
        {1, "", 9, 0, "Incompatible command version: 9\n"},
        {99, "", VM_COMMAND_VERSION, 1, "\nCommand 99 (arg '') issued"},
    };
    for (const Case &k : cases) {
        out.clear();
        DEBUG_LEVEL = 0;
        VmControlCommand c = command(k.number, k.text, k.version);
        do_shm_command(&c, keep, nullptr);
        EXPECT_EQ(c.result, k.result) << k.number;
        EXPECT_EQ(c.target, 0) << k.number;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
        // The requested 2000 ends up as 1024. The level is zeroed before each case, so the refused
        // version can be seen to leave it at 0.
        if (k.number == 3) EXPECT_EQ(DEBUG_LEVEL, 1024);
        if (k.version != VM_COMMAND_VERSION) EXPECT_EQ(DEBUG_LEVEL, 0);
    }
    DEBUG_LEVEL = 0;
    // A text that fills its field is read as 255 bytes.
    std::string full(300, 'x');
    VmControlCommand c = command(99, full.c_str());
    do_shm_command(&c, keep, nullptr);
    // The quotes on both sides make the length exact: one byte more or less in the echoed argument
    // and the search fails.
    EXPECT_NE(out.find("(arg '" + std::string(255, 'x') + "')"), std::string::npos);
}

TEST_F(ShmCmd, EndsProcessesOnlyWithPermission)
{
    ProcessHeader *a = start(), *b = start();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const int pa = a->pid;

    VmControlCommand list = command(1, "");
    do_shm_command(&list, keep, nullptr);
    EXPECT_NE(out.find("   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n"), std::string::npos);
    EXPECT_NE(out.find("object: oidle\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" S 000 "), std::string::npos) << out;   // sleeping, company 0

    // Not an administrator and another user: refused.
    VmControlCommand foreign = command(4, std::to_string(pa).c_str());
    // Both conditions are needed for a refusal: no administrator, and a user id other than the
    // VM's. The later command with its own user id passes despite not_admin.
    foreign.not_admin = 1;
    foreign.issuer = (int32_t)getuid() + 4711;
    out.clear();
    do_shm_command(&foreign, keep, nullptr);
    EXPECT_EQ(foreign.result, 0);
    EXPECT_EQ(out.substr(out.size() - 14), "No permission\n");
    EXPECT_EQ(a->state, 3);
    VmControlCommand all = foreign;
    all.command = 5;
    // The copied block has a target already cleared by the first answer, so it is made non-zero
    // again before reuse.
    all.target = 1;
    do_shm_command(&all, keep, nullptr);
    EXPECT_EQ(all.result, 0);

    // The VM's own user may, even when no administrator.
    VmControlCommand own = command(4, std::to_string(pa).c_str());
    own.not_admin = 1;
    do_shm_command(&own, keep, nullptr);
    EXPECT_EQ(own.result, 1);
    EXPECT_EQ(a->state, 4);
    VmControlCommand rest = command(5, "");
    do_shm_command(&rest, keep, nullptr);
    EXPECT_EQ(rest.result, 1);
    EXPECT_EQ(b->state, 4);
}

// The forms module's records as a walker sees them: three forms, the
// second current, the last one marked; the list stops there.
struct FakeForm {
    const char *name;
    bool last;
};
const FakeForm fake_forms[] = {{"fcust", false}, {"forder", false}, {"fline", true}, {"fafter", false}};

// Returns the record at index, or null once an earlier record was marked last. Index 2 passes
// forms 0 and 1 and gives fline; index 3 meets the mark on form 2 and gives null, so fafter is not
// reached. The returned address equals current_form for index 1, which is where the listing puts
// its star.
const void *walk_fake_forms(const void *forms, int index, const char **name)
{
    const auto *f = static_cast<const FakeForm *>(forms);
    for (int i = 0; i < index; ++i)
        if (f[i].last) return nullptr;
    *name = f[index].name;
    return &f[index];
}

TEST_F(ShmCmd, ListsTheFormsAProcessHasRead)
{
    ProcessHeader *a = start(), *b = start();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->forms_read = const_cast<FakeForm *>(fake_forms);
    a->current_form = const_cast<FakeForm *>(&fake_forms[1]);
    VmControlCommand list = command(1, "");
    do_shm_command(&list, keep, nullptr);
    EXPECT_EQ(out.find("forms:"), std::string::npos) << "no walker, no forms";
    vsh_set_form_walker(walk_fake_forms);
    out.clear();
    list = command(1, "");
    do_shm_command(&list, keep, nullptr);
    vsh_set_form_walker(nullptr);
    // The walker and the two pointers are taken back before TearDown empties the process table, so
    // that it does not meet pointers to these static records.
    a->forms_read = a->current_form = nullptr;
    EXPECT_NE(out.find("/oidle\nforms:\n\tfcust\n\tforder*\n\tfline\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("fafter"), std::string::npos) << out;
    // Only the process that read forms lists them.
    EXPECT_EQ(out.find("forms:"), out.rfind("forms:")) << out;
}

TEST_F(ShmCmd, PollRunsOnlyCommandsForThisVm)
{
    ASSERT_TRUE(private_ipc);
    root->write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 1)));
    long size = 0, step = 0;
    int max = 0;
    char *start_at = nullptr;
    ASSERT_EQ(shm_read_param(root->path("lib/shm_param").c_str(), &size, &max, &start_at, &step), 0);
    ASSERT_EQ(alloc_m_seg(size, max, start_at, step), 1);
    EXPECT_EQ(vsh_shm_poll(getpid()), 0);   // no block yet
    auto *c = static_cast<VmControlCommand *>(shm_slot_claim(SHM_SLOT_VSHELL_CMD, sizeof(VmControlCommand), nullptr));
    ASSERT_NE(c, nullptr);
    *c = command(3, "7");
    // A block for another process id must stay exactly as it is: the poll returns 0, and both the
    // target and the initial -7 survive.
    c->target = getpid() + 1;
    DEBUG_LEVEL = 0;
    EXPECT_EQ(vsh_shm_poll(getpid()), 0);
    EXPECT_EQ(c->target, getpid() + 1);
    EXPECT_EQ(c->result, -7);
    c->target = getpid();
    testing::internal::CaptureStderr();
    EXPECT_EQ(vsh_shm_poll(getpid()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DEBUG_LEVEL, 7);
    EXPECT_EQ(c->target, 0);
    EXPECT_EQ(c->result, 1);
    EXPECT_NE(err.find("Command 3 (arg '7')"), std::string::npos) << err;

    // A signal marks the work; nothing runs until the safe point.
    DEBUG_LEVEL = 0;
    *c = command(3, "11");
    // The handlers have to be in place before raise, since the default action of both signals ends
    // the process. raise returns only after the handler has run, so the pending mark can be tested
    // at once.
    vsh_shm_install_handlers();
    raise(SIGUSR1);
    raise(SIGUSR2);
    EXPECT_TRUE(vsh_shm_pending());
    EXPECT_EQ(c->target, getpid());
    EXPECT_EQ(DEBUG_LEVEL, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vsh_shm_safe_point(), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(vsh_shm_pending());
    EXPECT_EQ(DEBUG_LEVEL, 9);
    EXPECT_EQ(c->target, 0);
    EXPECT_NE(err.find("Received user signal"), std::string::npos) << err;
    EXPECT_NE(err.find("Received wakeup call"), std::string::npos) << err;
    EXPECT_NE(err.find("issued internally"), std::string::npos) << err;
    // toggle.cpu's slot commands write to the VM log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vsh_toggle_command(5, nullptr, nullptr), 1);
    EXPECT_EQ(vsh_toggle_command(11, nullptr, nullptr), 1);
    // These numbers are not the command numbers: 3 with a name and a value becomes command 7, its
    // argument joined as name+value. The unsupported 9 gives 0.
    EXPECT_EQ(vsh_toggle_command(3, "VDB_DEBUG", "2"), 1);
    EXPECT_EQ(vsh_toggle_command(9, nullptr, nullptr), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("   PID   PPID"), std::string::npos) << err;
    EXPECT_NE(err.find("SEMID "), std::string::npos) << err;
    EXPECT_NE(err.find("Command 7 (arg 'VDB_DEBUG+2') issued internally"), std::string::npos) << err;
    DEBUG_LEVEL = 0;
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, SIG_DFL);
    EXPECT_EQ(clean_shm(), 0);
}

}  // namespace
