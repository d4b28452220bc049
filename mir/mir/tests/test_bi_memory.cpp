// Memory borrowed from another 4GL process: a based variable placed on a
// variable of an owner process by at.base (process id and name) or
// base.extern shares its memory while the owner lives; when the owner's
// process ends, or frees the memory, the borrower has no data (and keeps
// its own descriptor), never pointing at memory that has gone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/bi_memory.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

namespace {

// Two processes are set up by hand, an owner whose variables can be found by name and a borrower
// that is the current process, so that built-ins run on its behalf. Each test places a based
// variable of the borrower on the owner's memory through call(), then ends a process with
// mem_process_ended and looks at the borrower's cell. The cells, their data and both process
// headers are members of the fixture, so TearDown must detach them from the global tables before
// they go away.
struct Borrowed : ::testing::Test {
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(32);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    // Owner variables: a long array shared(10) and a string label(8).
    int32_t owner_pairs[2 + 10] = {};   // descriptor pair, then the data
    char label_text[9] = "owned   ";
    VmValueCell shared{}, label{}, sample{};
    // Borrower variables: based long b(1), based string t(8).
    int32_t b_pairs[2] = {1, 1};
    VmValueCell b{}, t{};
    ProcessHeader borrower{}, owner{};
    int saved_stack = S_STACK;

    void SetUp() override
    {
        // The VM state is global, so it is cleared before the stack and scratch pointers below are
        // set.
        _cpu = {};
        is_iso88591 = 1;
        locale.internal_factor = 1;
        borrower.pid = 7;
        borrower.state = owner.state = PROC_RUN;
        borrower.memory_id = mal_reserve_id(0, 4096);
        owner.pid = 8;
        owner.memory_id = mal_reserve_id(0, 4096);
        add_process_to_table(&owner);
        add_process_to_table(&borrower);
        proces_header = &borrower;
        // An entry's cell points at its own temp until call() puts an argument there.
        for (VmStackEntry &e : stack) {
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        S_STACK = int(stack.size());
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
        _cpu.slice = 40;

        // The sample cell is not linked in itself; it shows the table where the link and the name
        // lie within a cell. The owner's cells are then linked directly, without copies.
        owner.cpu.symbol_hash =
            creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        owner_pairs[0] = 1;
        owner_pairs[1] = 10;
        int32_t *data = owner_pairs + 2;
        // Element n, counted from 1, holds n * 11, so element 3 is 33 and a wrong offset shows at
        // once.
        for (int i = 0; i < 10; ++i) data[i] = (i + 1) * 11;
        shared.flags = SYM_LONG | SYM_ARRAY;
        shared.name = "shared";
        shared.dims = 1;
        shared.size = 10;
        shared.value.p.data = reinterpret_cast<char *>(data);
        shared.value.p.base = reinterpret_cast<char *>(data);   // pairs stored below it
        shared.data_end = reinterpret_cast<char *>(data + 10);
        label.flags = SYM_STRING;
        label.name = "label";
        label.size = 8;
        label.value.p.data = label.value.p.base = label_text;
        label.data_end = label_text + 8;
        hash_link(owner.cpu.symbol_hash, &shared);
        hash_link(owner.cpu.symbol_hash, &label);

        // b starts without data, but its base already points just past b_pairs, so its own
        // descriptor lies below the base as it does for shared.
        b.flags = SYM_LONG | SYM_ARRAY | SYM_BASED;
        b.name = "b";
        b.dims = 1;
        b.size = 1;
        b.value.p.base = reinterpret_cast<char *>(b_pairs + 2);
        t.flags = SYM_STRING | SYM_BASED;
        t.name = "t";
        t.size = 8;
    }
    void TearDown() override
    {
        // Comes first, while the cells and headers still exist, so that no placement is left
        // pointing into a fixture that is about to be destroyed.
        mem_process_ended(&owner);
        mem_process_ended(&borrower);
        remove_process_from_table(&owner);
        remove_process_from_table(&borrower);
        // The queues are global and may not have been created, hence the null check.
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) {
                _DsRemoveListElement(q, &borrower);
                _DsRemoveListElement(q, &owner);
            }
        clean_hash(owner.cpu.symbol_hash);
        proces_header = nullptr;
        _cpu = {};
        S_STACK = saved_stack;
        mal_free_id(borrower.memory_id);
        mal_free_id(owner.memory_id);
    }

    // Lays the arguments out from entry 1 upwards and then lowers the top to the first of them:
    // with five arguments it goes from entry 5 back to entry 1. The return value is the built-in's
    // own; what the 4GL program would see is read with result().
    int call(const char *name, std::vector<VmValueCell *> args)
    {
        BuiltinFunctionPtr f = builtin_by_name(name);
        EXPECT_NE(f, vsh_builtin_not_built) << name;
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            // Points at the caller's cell, not at the copy in temp, so a built-in that places b or
            // t changes the fixture's variable.
            top->cell = a;
        }
        top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.builtin = f;
        return f(int(args.size()));
    }
    int32_t result() const { return _cpu.stack_top->cell->value.l; }

    // Held by pointer so that the cells keep their addresses when the vector grows during the
    // building of an argument list.
    std::vector<std::unique_ptr<VmValueCell>> temps;
    VmValueCell *lng(int32_t v)
    {
        temps.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = temps.back().get();
        c->flags = SYM_LONG;
        c->value.l = v;
        return c;
    }
    VmValueCell *str(const char *text)
    {
        temps.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = temps.back().get();
        c->flags = SYM_STRING;
        // The text is not copied: it must outlive the cell, and a built-in must not write to it.
        c->value.p.data = c->value.p.base = const_cast<char *>(text);
        c->size = int32_t(std::strlen(text));
        c->data_end = c->value.p.data + c->size;
        return c;
    }
    // Counts from 0, unlike the 4GL elements, and needs b to be placed, since neither the pointer
    // nor the index is checked.
    int32_t b_at(int i) const { return reinterpret_cast<const int32_t *>(b.value.p.data)[i]; }
};

TEST_F(Borrowed, PlacementsOnAnotherProcessShareItsMemoryUntilItEnds)
{
    // Places b on two elements from element 3 on, so it sees 33 and 44 and its size grows from 1
    // to 2. Success is 0 here but 1 for base.extern.
    call("at.base", {lng(owner.pid), str("shared"), lng(3), &b, lng(2)});
    ASSERT_EQ(result(), 0);
    ASSERT_NE(b.value.p.data, nullptr);
    EXPECT_EQ(b_at(0), 33);
    EXPECT_EQ(b_at(1), 44);
    EXPECT_EQ(b.size, 2);
    // The second element of b is the owner's element 4, which lies at index 3 behind the two
    // descriptor words.
    reinterpret_cast<int32_t *>(b.value.p.data)[1] = 99;
    EXPECT_EQ(owner_pairs[2 + 3], 99);

    call("base.extern", {&t, str("label"), lng(owner.pid)});
    ASSERT_EQ(result(), 1);
    EXPECT_EQ(std::string(t.value.p.data, size_t(t.size)), "owned   ");

    // Clears the data pointers of both borrowers, while the string keeps its declared size of 8.
    mem_process_ended(&owner);
    EXPECT_EQ(b.value.p.data, nullptr);
    EXPECT_EQ(b.data_end, nullptr);
    EXPECT_EQ(t.value.p.data, nullptr);
    EXPECT_EQ(t.size, 8);
}

TEST_F(Borrowed, ABorrowedArrayGetsItsOwnDescriptorBackWhenDetached)
{
    VmValueCell e{};
    int32_t e_pairs[2] = {1, 1};
    e.flags = SYM_LONG | SYM_ARRAY | SYM_BASED;
    e.dims = 1;
    e.size = 1;
    char *own = reinterpret_cast<char *>(e_pairs + 2);
    e.value.p.base = own;
    call("base.extern", {&e, str("shared"), lng(owner.pid)});
    ASSERT_EQ(result(), 1);
    // The whole array is borrowed with its descriptor: the size goes from 1 to 10 and the base
    // becomes the owner's, so e's own base has to be remembered for the detach.
    EXPECT_EQ(e.size, 10);
    EXPECT_EQ(e.value.p.base, shared.value.p.base);
    // Also drops the record of e before this local cell goes out of scope and TearDown ends the
    // processes again.
    mem_process_ended(&owner);
    EXPECT_EQ(e.value.p.data, nullptr);
    EXPECT_EQ(e.value.p.base, own);
    EXPECT_EQ(e.size, 1);
}

TEST_F(Borrowed, ABorrowerThatEndsLeavesNoRecordBehind)
{
    call("at.base", {lng(owner.pid), str("shared"), lng(1), &b, lng(1)});
    ASSERT_EQ(result(), 0);
    // The borrower's cell goes with its process: the owner's end must not
    // write to it afterwards.
    mem_process_ended(&borrower);
    // A record still held for b would make the owner's end set this pointer to null, as in the
    // first test; an unchanged pointer shows that the cell was left alone.
    char *kept = b.value.p.data;
    mem_process_ended(&owner);
    EXPECT_EQ(b.value.p.data, kept);
}

}  // namespace
