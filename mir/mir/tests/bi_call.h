// A running 4GL process for built-in tests: an evaluation stack, a string
// work area, a symbol hash and a memory group, with helpers that make value
// cells (longs, doubles, strings, arrays) and call a built-in through the
// built-in table exactly as the interpreter does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"
#include "mir/mir/builtin.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

namespace bi_test {

// Points the global _cpu and proces_header at members of the fixture, so a built-in runs on memory
// that lasts as long as the test. The cell makers return raw pointers whose owners sit in cells
// and storage, so they stay usable until the fixture is destroyed. call lays such cells on the
// evaluation stack and sets stack_top to the slot that result reads; s, l and d go through call,
// then check the kind of the result and unwrap it. SetUp must come before a call, and TearDown
// takes the pointers out of the global state again.
struct Call : ::testing::Test {
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(64);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::unique_ptr<VmValueCell>> cells;
    std::unique_ptr<ProcessHeader> owned = std::make_unique<ProcessHeader>();
    // A reference bound during construction, so owned must stay declared above it.
    ProcessHeader &process = *owned;
    VmValueCell sample{};
    VmValueCell error{};   // the process's error variable e
    // Read when the fixture is constructed, before SetUp overwrites S_STACK, so that TearDown can
    // put the old value back.
    int saved_stack = S_STACK;

    void SetUp() override
    {
        _cpu = {};
        process.pid = 3;
        process.state = PROC_RUN;
        process.memory_id = mal_reserve_id(0, 16384);
        proces_header = &process;
        for (VmStackEntry &e : stack) {
            // Points into the entry itself, so the vector must not be resized after this loop:
            // moved entries would still refer to the old memory.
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
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        process.cpu.symbol_hash = _cpu.symbol_hash;
        error.flags = SYM_LONG;
        error.name = "e";
        process.quick[0] = &error;
    }
    void TearDown() override
    {
        // The process is taken off the scheduler queues before its memory goes, or a queue could
        // keep a pointer to it into the next test. A queue may still be null here.
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, &process);
        proces_header = nullptr;
        _cpu = {};
        S_STACK = saved_stack;
        mal_free_id(process.memory_id);
    }

    VmValueCell *cell()
    {
        // Cells are allocated one by one, so pointers handed out earlier survive when the vector
        // grows.
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "v";
        return c;
    }
    VmValueCell *lng(int32_t v)
    {
        VmValueCell *c = cell();
        c->flags = SYM_LONG;
        c->value.l = v;
        return c;
    }
    VmValueCell *dbl(double v)
    {
        VmValueCell *c = cell();
        c->flags = SYM_DOUBLE;
        c->value.d = v;
        return c;
    }
    char *bytes(size_t n)
    {
        // The extra zero byte ends the text even when the data fills all n bytes.
        storage.push_back(std::make_unique<char[]>(n + 1));
        std::memset(storage.back().get(), 0, n + 1);
        return storage.back().get();
    }
    // A string variable of `size` bytes holding text (zero bytes after it).
    VmValueCell *str(const std::string &text, int size = -1, uint32_t extra = 0)
    {
        // str("abc", 5) gives three letters and two zero bytes with data_end at data + 5;
        // str("abcdef", 4) keeps "abcd".
        if (size < 0) size = int(text.size());
        VmValueCell *c = cell();
        char *data = bytes(size_t(size));
        std::memcpy(data, text.data(), std::min(text.size(), size_t(size)));
        c->flags = SYM_STRING | extra;
        c->value.p.data = data;
        c->value.p.base = data;
        c->data_end = data + size;
        c->size = size;
        c->dims = 1;
        return c;
    }
    // An array of kind SYM_LONG, SYM_DOUBLE or SYM_STRING with its counts in
    // internal order (a string array's string length last).
    VmValueCell *array(uint32_t kind, std::vector<int32_t> counts)
    {
        VmValueCell *c = cell();
        c->flags = kind | SYM_ARRAY;
        // Set before pre_load_array, which receives the counts without being told how many there
        // are.
        c->dims = int16_t(counts.size());
        EXPECT_EQ(pre_load_array(c, counts.data()), 0);
        int32_t n = sym_size(c);
        c->value.p.data = bytes(size_t(n));
        c->data_end = c->value.p.data + n;
        return c;
    }
    template <typename T>
    T *data(VmValueCell *c)
    {
        return reinterpret_cast<T *>(c->value.p.data);
    }
    // Takes size bytes and does not stop at a zero byte, so the padding of a string is part of the
    // text compared.
    static std::string text_of(const VmValueCell *c) { return std::string(c->value.p.data, size_t(c->size)); }

    int call(const char *name, std::vector<VmValueCell *> args)
    {
        BuiltinFunctionPtr f = builtin_by_name(name);
        EXPECT_NE(f, undefined_vshell_function) << name;
        EXPECT_NE(f, vsh_builtin_not_built) << name;
        // Arguments start at stack[1]. With three of them top climbs to stack[3] and is moved back
        // by two, to the first argument; with none it is stepped to stack[1] as well. The stack
        // has room for 63 arguments.
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            // Refers to the caller's own cell, not the copy in temp, so a built-in that assigns
            // through cell changes the test's variable.
            top->cell = a;
        }
        if (args.empty())
            ++top;
        else
            top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.builtin = f;
        // Clears an error left by an earlier call, so the flag afterwards belongs to this one.
        _cpu.status &= ~CPU_ERROR;
        return f(int(args.size()));
    }
    VmValueCell *result() { return _cpu.stack_top->cell; }
    std::string s(const char *name, std::vector<VmValueCell *> args)
    {
        // Rewinds the work area, so a string cell from an earlier call that lies there may be
        // overwritten; the text returned below is a copy.
        _cpu.scratch_free = scratch.data();
        call(name, args);
        EXPECT_TRUE(result()->flags & SYM_STRING) << name;
        return text_of(result());
    }
    int32_t l(const char *name, std::vector<VmValueCell *> args)
    {
        call(name, args);
        EXPECT_EQ(result()->flags & SYM_KIND, SYM_LONG) << name;
        return get_lval(result());
    }
    double d(const char *name, std::vector<VmValueCell *> args)
    {
        call(name, args);
        EXPECT_EQ(result()->flags & SYM_KIND, SYM_DOUBLE) << name;
        return get_dval(result());
    }
    // What the call reported on the error output (run-time errors).
    std::string reported(const char *name, std::vector<VmValueCell *> args)
    {
        testing::internal::CaptureStderr();
        call(name, args);
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace bi_test
