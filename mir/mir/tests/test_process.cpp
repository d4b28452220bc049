// 4GL processes on objects written by the test assembler and loaded by the
// loader: the initial process, creation with header, CPU state, symbols and
// quick-access variables, menu and report names, transactions and groups
// inherited from the parent, failed creation undone, the end that releases
// the whole allocation id; the storage of loaded variables, the cell pool and
// argument tables.
#include "mir/mir/process.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc_session.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_shell.h"
#include "mir/mir/interp.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vmservices.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

// The loader finds no object directory in a private IPC namespace.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

// The scheduler's destroy phases (first versions beside the process module).
void process_destroy_fase_1(ProcessHeader *process);
void process_destroy_fase_2(ProcessHeader *process);
void make_sleeping(ProcessHeader *process);

// The external variables' start values: the test can make them raise a
// fatal run-time error while the process is still new.
static bool fail_while_new = false;
void fill_extern(void)
{
    if (fail_while_new) mul_vsh_error("test: fatal error while the process is new");
}

namespace {

// The predefined variables a session object declares as externals.
const char kVars[] = R"(
    var e long extern
    var filename$ string 20 extern
    var prog.name$ string 16 extern
    var background long extern
    var fattr.step long extern
    var xqgfd100.stsz long extern
    var own string fixed extern 12
)";

const char kBody[] = R"(
    function main
        RET
    end
)";

// The allocation id a block belongs to, -1 when none.
int owner_of(const void *block)
{
    long size = 0;
    int id = -1;
    int rc = mal_mem_info(block, &size, &id);
    return rc == 1 || rc == 2 ? id : -1;
}

// Allocation ids in use among the first few thousand.
std::set<int> live_groups()
{
    std::set<int> ids;
    for (int id = 1; id < 4096; ++id)
        if (mal_get_group(id)) ids.insert(id);
    return ids;
}

class Process : public ::testing::Test {
protected:
    static vse_test::VseRoot *root;
    std::vector<ProcessHeader *> made;

    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        init_process(1);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void TearDown() override
    {
        leave();
        for (ProcessHeader *p : made) end(p);
    }
    static std::string write(const std::string &name, const std::string &text)
    {
        std::string path = root->path("obj/" + name);
        root->write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    }
    ProcessHeader *start(const char *name, int mode = 1)
    {
        ProcessHeader *p = exec_process(name, mode);
        if (p) made.push_back(p);
        return p;
    }
    // Makes p current as the scheduler would.
    static void enter(ProcessHeader *p)
    {
        proces_header->cpu = _cpu;
        proces_header = p;
        _cpu = p->cpu;
    }
    static void leave()
    {
        if (proces_header != INIT_PROCES) enter(INIT_PROCES);
    }
    void end(ProcessHeader *p)
    {
        terminate_process(p);
        process_destroy_fase_1(p);
        process_destroy_fase_2(p);
    }
    static VmValueCell *variable(ProcessHeader *p, const char *name)
    {
        return static_cast<VmValueCell *>(hash_search(p->cpu.symbol_hash, name));
    }
};
vse_test::VseRoot *Process::root = nullptr;

TEST_F(Process, TheInitialProcessHasIdZeroAndIsNotInTheTable)
{
    ASSERT_NE(INIT_PROCES, nullptr);
    EXPECT_EQ(INIT_PROCES->pid, 0);
    EXPECT_EQ(INIT_PROCES->pgrp, 0);
    EXPECT_EQ(INIT_PROCES->state, 0);
    EXPECT_STREQ(INIT_PROCES->session_code, "init");
    EXPECT_STREQ(INIT_PROCES->object_name, "INIT");
    EXPECT_EQ(INIT_PROCES->status_bar_flags, 1);
    EXPECT_EQ(INIT_PROCES->display_objects, 1);
    EXPECT_NE(INIT_PROCES->group_record, nullptr);
    EXPECT_NE(INIT_PROCES->reply_record, nullptr);
    EXPECT_NE(INIT_PROCES->object_ids, nullptr);
    EXPECT_NE(_cpu.symbol_hash, nullptr);
    EXPECT_EQ(proces_header, INIT_PROCES);
    EXPECT_EQ(get_process(0), nullptr);
    EXPECT_EQ(search_process(0, 0), nullptr);
}

TEST_F(Process, CreatedFromALoadedObjectAndEndedWithItsMemory)
{
    std::string path = write("osession", std::string(kVars) + kBody);
    // A first cycle warms the loader's and the display link's own tables.
    ProcessHeader *warm = exec_process(path.c_str(), 1);
    ASSERT_NE(warm, nullptr);
    end(warm);
    const long heap = malloc_totals(0);
    const int children = INIT_PROCES->children;
    const CpuState before = _cpu;

    ProcessHeader *p = exec_process(path.c_str(), 1);
    ASSERT_NE(p, nullptr);
    // The caller stays current with its own registers.
    EXPECT_EQ(proces_header, INIT_PROCES);
    EXPECT_EQ(_cpu.symbol_hash, before.symbol_hash);

    // Header and identity.
    EXPECT_GT(p->pid, 0);
    EXPECT_EQ(get_process(p->pid), p);
    EXPECT_EQ(search_process(1, p->pid), p);
    EXPECT_EQ(search_process(3, p->pid), nullptr);
    EXPECT_EQ(p->parent, 0);
    EXPECT_EQ(p->pgrp, INIT_PROCES->pgrp);
    EXPECT_EQ(p->state, 1);
    EXPECT_EQ(INIT_PROCES->children, children + 1);
    EXPECT_STREQ(p->object_name, "osession");
    EXPECT_EQ(p->slice_length, user_pref.timeslice);
    EXPECT_EQ(p->bonus_ticks, 0);
    EXPECT_EQ(p->oip_counter, 2);   // the main object took instance 1
    EXPECT_EQ(p->display_objects, 1);
    EXPECT_EQ(p->status_bar_flags, INIT_PROCES->status_bar_flags | 0x4);
    EXPECT_EQ(p->transaction_owner, p->pid);
    EXPECT_EQ(p->transaction_mode, 0);
    EXPECT_NE(p->reply_record, nullptr);
    EXPECT_NE(p->input_record, nullptr);
    EXPECT_NE(p->object_ids, nullptr);
    EXPECT_NE(p->event_queue, nullptr);
    EXPECT_NE(p->group_record, nullptr);
    ASSERT_NE(running_queue, nullptr);
    bool queued = false;
    for (auto *q = static_cast<ProcessHeader *>(running_queue->first); q; q = q->queue_next)
        queued |= q == p;
    EXPECT_TRUE(queued);

    // Saved CPU state: the main object's registers, status cleared.
    EXPECT_NE(p->cpu.symbol_hash, nullptr);
    EXPECT_NE(p->cpu.stack_base, nullptr);
    EXPECT_NE(p->cpu.scratch_base, nullptr);
    ASSERT_NE(p->cpu.object, nullptr);
    EXPECT_EQ(p->cpu.pc, nullptr);
    EXPECT_EQ(p->cpu.status, 0u);
    EXPECT_EQ(p->cpu.word25, 0);
    EXPECT_EQ(p->cpu.word26, 0);

    // Symbols and quick-access variables.
    VmValueCell *name = variable(p, "prog.name$");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->value.p.data, 8), "osession");
    VmValueCell *own = variable(p, "own");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own->value.p.data, 12), std::string(12, ' '));   // FIXED: blanks
    EXPECT_EQ(p->quick[0], variable(p, "e"));
    EXPECT_NE(p->quick[0], nullptr);
    EXPECT_EQ(p->quick[4], variable(p, "filename$"));
    for (int k : {1, 2, 3, 5, 6}) EXPECT_EQ(p->quick[k], nullptr) << k;
    EXPECT_EQ(p->quick[8], nullptr);   // actual.occ: not declared
    // fattr.step shares its storage with the field xqgfd100.stsz.
    VmValueCell *step = p->quick[7];
    ASSERT_EQ(step, variable(p, "fattr.step"));
    put_lval(step, 77);
    EXPECT_EQ(get_lval(variable(p, "xqgfd100.stsz")), 77);
    // A child of the initial process is not a background process.
    EXPECT_EQ(get_lval(variable(p, "background")), 0);

    // Everything of the process lies in its allocation group.
    const int id = p->memory_id;
    ASSERT_GT(id, 0);
    MemoryGroup *g = mal_get_group(id);
    ASSERT_NE(g, nullptr);
    EXPECT_GE(malloc_totals(id), long(sizeof(ProcessHeader) + VM_SCRATCH_SIZE));
    EXPECT_EQ(owner_of(p), id);
    EXPECT_EQ(owner_of(p->reply_record), id);

    made.clear();
    end(p);
    EXPECT_EQ(mal_get_group(id), nullptr);
    EXPECT_EQ(malloc_totals(id), -1);
    EXPECT_EQ(get_process(id), nullptr);
    EXPECT_EQ(search_object_in_core(path.c_str()), nullptr);   // its last user is gone
    EXPECT_EQ(malloc_totals(0), heap);   // nothing left behind in the general heap
}

// The loops take every entry of the evaluation stack as pointing at its own
// cleared temporary until something is pushed there, up to the guard
// entries past the last one. A new process has only the first part of its
// stack so, the rest cleared and untouched until the stack grows there
// (then, readied to its end, every entry is so); a second process gets its
// stack from memory the first one gave back.
TEST_F(Process, EveryStackEntryStartsOnItsOwnClearedTemporary)
{
    std::string path = write("ostack", std::string(kVars) + kBody);
    const int entries = S_STACK + INTERP_STACK_GUARD;
    for (int round = 0; round < 2; ++round) {
        ProcessHeader *p = exec_process(path.c_str(), 1);
        ASSERT_NE(p, nullptr);
        VmStackEntry *stack = p->cpu.stack_base;
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(p->cpu.stack_top, stack);
        const long ready = interp_stack_ready_entries(stack);
        EXPECT_GT(ready, INTERP_STACK_GUARD) << "round " << round;
        EXPECT_LT(ready, entries) << "round " << round;
        auto cleared = [](const VmValueCell &t) {
            return t.value.p.data == nullptr && t.value.p.base == nullptr && t.data_end == nullptr &&
                   t.extra == 0 && t.dims == 0 && t.flags == 0 && t.size == 0 && t.hash_link == nullptr;
        };
        int wrong = 0;
        for (int i = 0; i < entries; ++i) {
            const VmValueCell &t = stack[i].temp;
            bool right = i < ready ? stack[i].cell == &stack[i].temp && cleared(t) && t.name == vm_empty_name
                                   : stack[i].cell == nullptr && cleared(t) && t.name == nullptr;
            if (!right && ++wrong < 5) ADD_FAILURE() << "round " << round << " entry " << i;
        }
        EXPECT_EQ(wrong, 0) << "round " << round;
        const CpuState saved = _cpu;
        _cpu.stack_base = stack;
        interp_stack_reach(stack, entries);
        _cpu = saved;
        EXPECT_EQ(interp_stack_ready_entries(stack), entries) << "round " << round;
        for (int i = 0; i < entries; ++i) {
            const VmValueCell &t = stack[i].temp;
            bool right = stack[i].cell == &stack[i].temp && cleared(t) && t.name == vm_empty_name;
            if (!right && ++wrong < 5) ADD_FAILURE() << "round " << round << " readied entry " << i;
        }
        EXPECT_EQ(wrong, 0) << "round " << round;
        // Dirty the stack as a run would, so that the next round sees its
        // memory handed out again.
        for (int i = 0; i < entries; ++i) {
            stack[i].cell = nullptr;
            std::memset(&stack[i].temp, 0x5a, sizeof stack[i].temp);
        }
        end(p);
    }
}

TEST_F(Process, MenusRunInTheMenuShellAndReportsNameTheirSession)
{
    std::string shell = write("oshellx", std::string(kVars) + kBody);
    std::string report = write("rdaily", std::string(kVars) + kBody);
    char saved[sizeof user_pref.menu_shell];
    std::memcpy(saved, user_pref.menu_shell, sizeof saved);
    std::snprintf(user_pref.menu_shell, sizeof user_pref.menu_shell, "%s", shell.c_str());

    ProcessHeader *m = start("mtest0001m000 ");
    std::memcpy(user_pref.menu_shell, saved, sizeof saved);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->session_code, "mtest0001m000");
    EXPECT_STREQ(m->object_name, "oshellx");

    ProcessHeader *r = start(report.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->session_code, "rdaily");
    EXPECT_STREQ(r->object_name, "rdaily");
}

TEST_F(Process, AFailedLoadLeavesTheParentAsItWas)
{
    std::string damaged = write("odamaged", std::string(kVars) + kBody);
    ASSERT_EQ(truncate(damaged.c_str(), 120), 0);   // cut inside its sections
    EXPECT_EQ(start(damaged.c_str()), nullptr);     // warms the loader's own records
    auto *group = static_cast<DsProcessGroup *>(INIT_PROCES->group_record);
    const int members = group->members;
    const int children = INIT_PROCES->children;
    const std::set<int> groups = live_groups();
    const CpuState before = _cpu;
    const long heap = malloc_totals(0);
    std::set<ProcessHeader *> table;
    for (ProcessHeader *p = find_first_process(); p; p = find_next_process(p)) table.insert(p);

    EXPECT_EQ(start(root->path("obj/onothere").c_str()), nullptr);
    EXPECT_EQ(start(damaged.c_str()), nullptr);
    // Loaded, but a fatal error was raised while the process was new.
    std::string fatal = write("ofatal", std::string(kVars) + kBody);
    fail_while_new = true;
    EXPECT_EQ(start(fatal.c_str()), nullptr);
    fail_while_new = false;
    EXPECT_EQ(search_object_in_core(fatal.c_str()), nullptr);   // its use was dropped
    EXPECT_EQ(malloc_totals(0), heap);

    EXPECT_EQ(INIT_PROCES->children, children);
    EXPECT_EQ(group->members, members);
    EXPECT_EQ(live_groups(), groups);
    EXPECT_EQ(proces_header, INIT_PROCES);
    EXPECT_EQ(_cpu.symbol_hash, before.symbol_hash);
    std::set<ProcessHeader *> after;
    for (ProcessHeader *p = find_first_process(); p; p = find_next_process(p)) after.insert(p);
    EXPECT_EQ(after, table);
    // Process ids are not reused: the next one is higher than any before.
    ProcessHeader *next = start(write("onext", std::string(kVars) + kBody).c_str());
    ASSERT_NE(next, nullptr);
    for (ProcessHeader *p : table) EXPECT_GT(next->pid, p->pid);
}

TEST_F(Process, ChildrenInheritGroupTransactionAndBackground)
{
    std::string plain = write("oparent", std::string(kVars) + kBody);
    std::string notrans = write("onotrans", "object notransactions\n" + std::string(kVars) + kBody);

    ProcessHeader *parent = start(plain.c_str());
    ASSERT_NE(parent, nullptr);
    enter(parent);
    _cpu.status = 0;
    parent->db_session = 0;
    ProcessHeader *outside = start(plain.c_str());
    parent->db_session = 9;   // the parent now works in a transaction of its own
    parent->transaction_owner = parent->pid;
    ProcessHeader *inside = start(plain.c_str());
    ProcessHeader *shared = start(notrans.c_str());
    leave();
    ASSERT_NE(outside, nullptr);
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(shared, nullptr);

    EXPECT_EQ(inside->parent, parent->pid);
    EXPECT_EQ(parent->children, 3);
    EXPECT_EQ(outside->transaction_mode, 0);
    EXPECT_EQ(outside->transaction_inherited, 0);
    EXPECT_EQ(inside->transaction_mode, 2);
    EXPECT_EQ(inside->transaction_inherited, 1);
    EXPECT_EQ(inside->transaction_owner, parent->pid);
    EXPECT_EQ(shared->transaction_mode, 0);
    // The shared no-transaction session, started once for the VM.
    EXPECT_EQ(shared->db_session, session_id_notrans);
    EXPECT_NE(shared->db_session, 0);
    // Same group as a parent that is not the initial process: background.
    EXPECT_EQ(get_lval(variable(inside, "background")), 1);
    EXPECT_EQ(get_lval(variable(parent, "background")), 0);

    // A grandchild of an inherited transaction joins the same owner's.
    enter(inside);
    ProcessHeader *deeper = start(plain.c_str());
    leave();
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(deeper->transaction_mode, 2);
    EXPECT_EQ(deeper->transaction_owner, parent->pid);

    // Leading a group of its own ends being a background process.
    _mul_set_pgrp(inside->pid, inside->pid);
    EXPECT_EQ(inside->pgrp, inside->pid);
    EXPECT_EQ(get_pgrp(inside), inside->pid);
    EXPECT_EQ(get_lval(variable(inside, "background")), 0);
    ASSERT_NE(inside->group_record, nullptr);
    EXPECT_EQ(inside->group_record->id, inside->pid);

    // Ending a child tells its parent.
    std::erase(made, outside);
    end(outside);
    EXPECT_EQ(parent->children, 2);
}

TEST_F(Process, GroupChangesMoveABlockedProcessBetweenBlockLists)
{
    std::string path = write("ogroup", std::string(kVars) + kBody);
    ProcessHeader *leader = start(path.c_str());
    ProcessHeader *member = start(path.c_str());
    ASSERT_NE(leader, nullptr);
    ASSERT_NE(member, nullptr);
    _mul_set_pgrp(leader->pid, leader->pid);
    DsProcessGroup *g = leader->group_record;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->members, 1);

    // member blocked in group 0, then moved into the leader's group.
    _DsRemoveListElement(running_queue, member);
    member->state = 2;
    _DsAppendListElement(ds_get_blocklist(member->pgrp), member);
    const int old = member->pgrp;
    _mul_set_pgrp(member->pid, leader->pid);
    EXPECT_EQ(member->pgrp, leader->pid);
    EXPECT_EQ(member->group_record, g);
    EXPECT_EQ(g->members, 2);
    EXPECT_EQ(g->block_list->first, member);
    bool in_old = false;
    for (auto *q = static_cast<ProcessHeader *>(ds_get_blocklist(old)->first); q; q = q->group_next)
        in_old |= q == member;
    EXPECT_FALSE(in_old);
    // Not the leader: background untouched.
    EXPECT_EQ(get_lval(variable(member, "background")), 0);
    // The same group again changes nothing.
    _mul_set_pgrp(member->pid, leader->pid);
    EXPECT_EQ(g->members, 2);

    ProcessHeader *found = find_active_process_by_group(leader->pid, 0);
    EXPECT_EQ(found, leader);   // the running queue is searched before the blocking one
    EXPECT_EQ(find_active_process_by_group(leader->pid, 1), nullptr);   // no debugger state
    _DsRemoveListElement(g->block_list, member);
    member->state = 0;
    make_sleeping(member);
}

TEST_F(Process, LoopVisitsRunningSleepingBlockingAndToleratesMoves)
{
    std::string path = write("oloop", std::string(kVars) + kBody);
    ProcessHeader *a = start(path.c_str(), 1);
    ProcessHeader *b = start(path.c_str(), 2);   // act.and.sleep: starts sleeping
    ProcessHeader *c = start(path.c_str(), 1);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->state, 3);

    struct Visit {
        std::vector<ProcessHeader *> seen;
        std::set<ProcessHeader *> mine;
    } visit;
    visit.mine = {a, b, c};
    loop_proc_list(
        [](ProcessHeader *p, void *arg) {
            auto *v = static_cast<Visit *>(arg);
            if (!v->mine.count(p)) return;
            v->seen.push_back(p);
            if (p->state == 1) make_sleeping(p);   // moves it while visiting
        },
        &visit);
    // a and c from the running queue, then the sleeping queue: b, then the
    // two just moved there (appended behind it).
    ASSERT_GE(visit.seen.size(), 3u);
    EXPECT_EQ(visit.seen[0], a);
    EXPECT_EQ(visit.seen[1], c);
    EXPECT_EQ(visit.seen[2], b);
}

TEST_F(Process, ArgumentTablesNumberEveryStringOfEveryArgument)
{
    ProcessHeader *child = start(write("oargs", std::string(kVars) + kBody).c_str());
    ASSERT_NE(child, nullptr);

    // Arguments of a running call: 42, 2.5, "ab  " and a string array of 3 x 4.
    VmValueCell l{}, d{}, s{}, arr{};
    l.flags = SYM_LONG;
    l.value.l = 42;
    d.flags = SYM_DOUBLE;
    d.value.d = 2.5;
    char text[] = "ab  ";
    s.flags = SYM_STRING;
    s.size = 4;
    s.value.p.data = s.value.p.base = text;
    s.data_end = text + 4;
    arr.flags = SYM_STRING | SYM_ARRAY;
    arr.dims = 2;
    const int32_t counts[] = {3, 4};
    ASSERT_EQ(pre_load_array(&arr, counts), 0);
    VmValueCell *cells[] = {&arr};
    ASSERT_EQ(alloc_symbols(init_proc_Malloc, cells, 1, "args"), 0);
    std::memcpy(arr.value.p.data, "one\0twoxfour", 12);
    VmStackEntry stack[4] = {};
    stack[0].cell = &l;
    stack[1].cell = &d;
    stack[2].cell = &s;
    stack[3].cell = &arr;
    VmStackEntry *saved_top = _cpu.stack_top;
    _cpu.stack_top = stack;
    gen_arg_tbl(child, 1, 4);
    _cpu.stack_top = saved_top;

    ASSERT_NE(child->args, nullptr);
    struct Want {
        int number;
        std::string text;
    };
    const Want want[] = {{1, "42"}, {2, "2.500000"}, {3, "ab  "}, {4, "one"}, {5, "twox"}, {6, "four"}};
    int i = 0;
    for (; child->args[i]; ++i) {
        ASSERT_LT(i, 6);
        int16_t number;
        std::memcpy(&number, child->args[i], sizeof number);
        EXPECT_EQ(number, want[i].number);
        EXPECT_EQ(std::string(child->args[i] + 2), want[i].text) << i;
        EXPECT_EQ(owner_of(child->args[i]), child->memory_id);
    }
    EXPECT_EQ(i, 6);

    // No arguments in the range: no table.
    ProcessHeader *bare = start(write("obare", std::string(kVars) + kBody).c_str());
    ASSERT_NE(bare, nullptr);
    gen_arg_tbl(bare, 2, 1);
    EXPECT_EQ(bare->args, nullptr);
    char *none[] = {nullptr};
    gen_arg_tbl_ptr(bare, none);
    EXPECT_EQ(bare->args, nullptr);
    char a0[] = "x", a1[] = "yz";
    char *two[] = {a0, a1, nullptr};
    gen_arg_tbl_ptr(bare, two);
    ASSERT_NE(bare->args, nullptr);
    EXPECT_STREQ(bare->args[1] + 2, "yz");
    EXPECT_EQ(bare->args[2], nullptr);
}

// One block holds doubles, then longs, then dimension pairs, then strings.
TEST(ProcessStorage, OneBlockInAreasWithBlanksWhereFixed)
{
    int saved_factor = locale.internal_factor;
    locale.internal_factor = 1;
    VmValueCell la{}, da{}, fs{}, ps{}, ba{}, dd{}, bs{}, sa{};
    la.flags = SYM_LONG | SYM_ARRAY;
    la.dims = 1;
    da.flags = SYM_DOUBLE | SYM_ARRAY;
    da.dims = 1;
    ba.flags = SYM_LONG | SYM_ARRAY | SYM_BASED;
    ba.dims = 2;
    sa.flags = SYM_STRING | SYM_ARRAY;
    sa.dims = 2;
    const int32_t c3[] = {3}, c2[] = {2}, c45[] = {4, 5}, c23[] = {2, 3};
    ASSERT_EQ(pre_load_array(&la, c3), 0);
    ASSERT_EQ(pre_load_array(&da, c2), 0);
    ASSERT_EQ(pre_load_array(&ba, c45), 0);
    ASSERT_EQ(pre_load_array(&sa, c23), 0);
    fs.flags = SYM_STRING | SYM_FIXED;
    fs.size = 5;
    ps.flags = SYM_STRING;
    ps.size = 4;
    dd.flags = SYM_LONG | SYM_DD_NAME;
    bs.flags = SYM_LONG | SYM_BASED;
    VmValueCell *cells[] = {&la, &fs, &da, &dd, &ba, &ps, &bs, &sa};

    static long asked;
    static char block[256];
    asked = 0;
    auto take = [](long n) -> void * {
        asked = n;
        std::memset(block, 0x5a, sizeof block);
        return block;
    };
    ASSERT_EQ(alloc_symbols(take, cells, 8, "layout"), 0);
    // 16 doubles + 12 longs + (1+1+2+2) pairs x 8 + 5 + 4 + 6 string bytes
    EXPECT_EQ(asked, 16 + 12 + 48 + 15);
    EXPECT_EQ(da.value.p.data, block);
    EXPECT_EQ(da.data_end, block + 16);
    EXPECT_EQ(la.value.p.data, block + 16);
    EXPECT_EQ(la.data_end, block + 28);
    // Pairs in cell order: la, da, ba, sa; each base just past its pairs.
    EXPECT_EQ(la.value.p.base, block + 28 + 8);
    EXPECT_EQ(da.value.p.base, block + 28 + 16);
    EXPECT_EQ(ba.value.p.base, block + 28 + 32);
    EXPECT_EQ(sa.value.p.base, block + 28 + 48);
    const int32_t *pairs = vm_dims_pairs(&ba);
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs[0], 5);
    EXPECT_EQ(pairs[1], 4);
    EXPECT_EQ(pairs[2], 1);
    EXPECT_EQ(pairs[3], 5);
    EXPECT_EQ(ba.value.p.data, nullptr);   // BASED: pairs only
    char *strings = block + 76;
    EXPECT_EQ(fs.value.p.data, strings);
    EXPECT_EQ(fs.value.p.base, strings);
    EXPECT_EQ(std::string(strings, 5), "     ");
    EXPECT_EQ(ps.value.p.data, strings + 5);
    EXPECT_EQ(std::string(strings + 5, 4), std::string(4, '\0'));
    EXPECT_EQ(sa.value.p.data, strings + 9);
    EXPECT_EQ(sa.data_end, strings + 15);
    EXPECT_EQ(std::string(strings + 9, 6), "      ");
    for (int i = 0; i < 16 + 12; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(dd.value.p.data, nullptr);
    EXPECT_EQ(bs.value.l, 0);
    locale.internal_factor = saved_factor;
}

TEST_F(Process, CellPoolHandsOutBlocksOfThirtyTwo)
{
    ProcessHeader *p = start(write("opool", std::string(kVars) + kBody).c_str());
    ASSERT_NE(p, nullptr);
    p->free_cells = 0;
    VmValueCell *first = _new_symbol(p, __FILE__, __LINE__);
    VmValueCell *block = p->cell_block;
    EXPECT_EQ(first, block);
    EXPECT_EQ(first->name, vm_empty_name);
    EXPECT_EQ(p->free_cells, 31);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(_new_symbol(p, __FILE__, __LINE__), block + i);
    VmValueCell *next = _new_symbol(p, __FILE__, __LINE__);
    EXPECT_NE(p->cell_block, block);
    EXPECT_EQ(next, p->cell_block);
    EXPECT_EQ(owner_of(next), p->memory_id);
}

TEST(ProcessIds, CountUpAndInstanceNumbersStartAtOne)
{
    int a = alloc_pid();
    EXPECT_EQ(alloc_pid(), a + 1);
    ProcessHeader h{};
    EXPECT_EQ(alloc_oip_id(&h), 1);
    EXPECT_EQ(alloc_oip_id(&h), 2);
    EXPECT_STREQ(quick_access_name(0), "e");
    EXPECT_STREQ(quick_access_name(127), "dir.last.error");
    EXPECT_STREQ(quick_access_field(67), "xqgfd101.pacd");
    EXPECT_EQ(quick_access_field(66), nullptr);
    EXPECT_EQ(quick_access_name(128), nullptr);
}

}  // namespace

namespace {

std::vector<std::string> trace_lines;
void trace_hook(const char *text) { trace_lines.emplace_back(text); }

bool traced(const std::string &part)
{
    for (const std::string &l : trace_lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// With both debug bits and a trace level the storage of loaded cells is
// traced line by line; unnamed cells only from level 2.
TEST(ProcessTrace, AllocationAndCellsAreTracedUnderBothBits)
{
    struct Case {
        int32_t debug;
        int level;
        bool summary, cell_line, unnamed;
    };
    const Case cases[] = {
        {0x200000, 1, false, false, false},
        {0x200000 | 0x2, 0, true, false, false},
        {0x200000 | 0x2, 1, true, true, false},
        {0x200000 | 0x2, 2, true, true, true},
    };
    const int32_t saved_debug = DEBUG_LEVEL;
    const int saved_level = tracelevel;
    log_set_log_hook(trace_hook);
    for (const Case &c : cases) {
        trace_lines.clear();
        DEBUG_LEVEL = c.debug;
        tracelevel = c.level;
        VmValueCell named{}, unnamed{};
        named.flags = SYM_STRING;
        named.size = 6;
        named.name = "title$";
        unnamed.flags = SYM_LONG;
        unnamed.name = vm_empty_name;
        VmValueCell *cells[] = {&named, &unnamed};
        ASSERT_EQ(alloc_symbols(init_proc_Malloc, cells, 2, "traced"), 0);
        EXPECT_EQ(traced("\talloc_symbols for 'traced': 2 symbols (total 14 bytes)"), c.summary)
            << c.debug << "/" << c.level << " " << (trace_lines.empty() ? "" : trace_lines[0]);
        EXPECT_EQ(traced("Size string   arrays 6 bytes"), c.summary && c.level > 0);
        EXPECT_EQ(traced(") title$ flags '|STRING' size 6 in "), c.cell_line) << c.level;
        EXPECT_EQ(traced(") [static/local] flags '|LONG' size 4 in "), c.unnamed) << c.level;
    }
    log_set_log_hook(nullptr);
    DEBUG_LEVEL = saved_debug;
    tracelevel = saved_level;
}

}  // namespace

// A session of its own: a child of the initial process, leader of its own
// group, whose one argument is the formatted text taken as data.
TEST_F(Process, RunPrgStartsASessionWithOneTextArgument)
{
    std::string path = write("omessage", std::string(kVars) + kBody);
    ProcessHeader *caller = start(path.c_str());
    ASSERT_NE(caller, nullptr);
    enter(caller);
    ASSERT_EQ(run_prg(path.c_str(), "Message from %s: '%s'", "root", "100% done %n"), 0);
    EXPECT_EQ(proces_header, caller) << "the caller stays current";
    ProcessHeader *session = nullptr;
    for (ProcessHeader *p = find_first_process(); p; p = find_next_process(p))
        if (p != caller && (!session || p->pid > session->pid)) session = p;
    ASSERT_NE(session, nullptr);
    made.push_back(session);
    EXPECT_EQ(session->parent, 0);
    EXPECT_EQ(session->pgrp, session->pid);
    ASSERT_NE(session->args, nullptr);
    int16_t number = 0;
    std::memcpy(&number, session->args[0], sizeof number);
    EXPECT_EQ(number, 1);
    EXPECT_STREQ(session->args[0] + 2, "Message from root: '100% done %n'");
    EXPECT_EQ(session->args[1], nullptr);
    EXPECT_EQ(run_prg(root->path("obj/onothere").c_str(), "%s", "x"), -1);
    EXPECT_EQ(proces_header, caller);
    leave();
}
