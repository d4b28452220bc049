// The debugging interpreter and the flow traces (see dbg_interp.h).
#include "mir/mir/dbg_interp.h"

#include <cstdio>
#include <cstring>

#include "headers/itab.h"
#include "lib/al_1/debug.h"
#include "lib/hal/hal.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/dbg_value.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

int32_t global_stop_debug_flag = 0;
int32_t global_trap_debug_flag = 0;

// Set while the twin runs: its flow traces carry times.
static bool dbg_in_twin = false;

// Bits of DEBUG_LEVEL read here.
constexpr int32_t DBG_BUILD_STACK = 0x2 | 0x200000 | 0x2000000;
constexpr int32_t DBG_FUN = 0x10;
constexpr int32_t DBG_INSTR = 0x2000;
constexpr int32_t DBG_STACK = 0x800000;
constexpr int32_t DBG_FLOW = 0x2000000;
// Highest string-stack use the twin accepts.
constexpr long DBG_STRING_STACK_MAX = 0x1FFFF;

const char *pr_instruction_name(int opcode)
{
    if (opcode < 0 || opcode > 121 || opcode >= ITAB_SIZE) return " *** error *** ";
    return itab[opcode].mnemonic;
}


// ------------------------------------------------------------- flow traces

static int dbg_ms(void) { return int(uint32_t(HAL_mtime())); }

void dbg_flow_hook(int event, DllFunctionEntry *entry, VmValueCell *value)
{
    char prefix[64];
    AddressStackFrame *f = _cpu.frame;
    switch (event) {
    case DBG_FLOW_ENTRY:
        if ((DEBUG_LEVEL & DBG_BUILD_STACK) != DBG_BUILD_STACK) return;
        if (dbg_in_twin) {
            int now = dbg_ms();
            if (f) f->call_time = uint32_t(now);
            std::snprintf(prefix, sizeof prefix, "%8d: Build Stack", now);
        } else {
            std::snprintf(prefix, sizeof prefix, "Build Stack");
        }
        flowtrace_dump(1, 0, prefix, entry);
        return;
    case DBG_FLOW_BOUND:
        if (dbg_in_twin && (DEBUG_LEVEL & DBG_STACK)) stacktrace_dump(-1, 0);
        if (!(DEBUG_LEVEL & DBG_FLOW)) return;
        if (dbg_in_twin) {
            int now = dbg_ms();
            if (f) f->call_time = uint32_t(now);
            std::snprintf(prefix, sizeof prefix, "%8d: Flow: -->> ", now);
        } else {
            std::snprintf(prefix, sizeof prefix, "Flow: -->> ");
        }
        flowtrace_dump(1, tracelevel, prefix, entry);
        return;
    case DBG_FLOW_RETURN:
        if (!(DEBUG_LEVEL & DBG_FLOW)) return;
        if (dbg_in_twin)
            std::snprintf(prefix, sizeof prefix, "%8d: Flow: <<-- ",
                          f ? int(uint32_t(dbg_ms()) - f->call_time) : 0);
        else
            std::snprintf(prefix, sizeof prefix, "Flow: <<-- ");
        flowtrace_dump(1, tracelevel, prefix, entry);
        return;
    case DBG_FLOW_RETURNED: {
        if (!(DEBUG_LEVEL & DBG_FLOW) || !tracelevel || !value) return;
        char text[DBG_SYM_TEXT_SIZE];
        print_sym_contents(value, 0, text);
        if (dbg_in_twin) vsh_mesg("        : Flow:3gl call returned: ( %s )\n", text);
        else vsh_mesg("Flow:3gl call returned: ( %s )\n", text);
        return;
    }
    default:
        return;
    }
}

// ------------------------------------------------------------- the twin

// Checks the three stacks; false after a report (the slice then ends).
static bool dbg_check_stacks(InterpRegisters *r)
{
    const int pid = proces_header ? proces_header->pid : 0;
    if (_cpu.stack_base) {
        long depth = long(r->top - _cpu.stack_base);
        if (depth < 0) {
            r->top = _cpu.stack_base;
            _cpu.stack_top = r->top;
            mul_vsh_error("%d: Symbol stack underflow %ld\n", pid, depth);
            return false;
        }
        // Short of the real end, a stack top beyond the ready part readies
        // the entries the rest of the slice can reach.
        if (depth < long(S_STACK) && r->top > interp_stack_last()) interp_stack_reach(r->top, _cpu.slice);
        if (depth >= long(S_STACK)) {
            r->top = _cpu.stack_base + (S_STACK - 1);
            _cpu.stack_top = r->top;
            mul_vsh_error("%d: Symbol stack overflow %ld\n", pid, depth);
            return false;
        }
    }
    if (_cpu.frame_base && _cpu.frame) {
        long depth = long(_cpu.frame - _cpu.frame_base);
        if (depth < 0) {
            _cpu.frame = _cpu.frame_base;
            mul_vsh_error("%d: Adres stack underflow %ld\n", pid, depth);
            return false;
        }
        if (depth >= long(A_STACK)) {
            _cpu.frame = _cpu.frame_base + (A_STACK - 1);
            mul_vsh_error("%d: Adres stack overflow %ld\n", pid, depth);
            return false;
        }
    }
    if (_cpu.scratch_base && _cpu.scratch_free) {
        long used = long(_cpu.scratch_free - _cpu.scratch_base);
        if (used < 0) {
            _cpu.scratch_free = _cpu.scratch_base;
            mul_vsh_error("%d: String stack underflow %ld\n", pid, used);
            return false;
        }
        if (used > DBG_STRING_STACK_MAX) {
            _cpu.scratch_free = _cpu.scratch_base + DBG_STRING_STACK_MAX;
            mul_vsh_error("%d: String stack overflow %ld\n", pid, used);
            return false;
        }
    }
    return true;
}

static void dbg_instruction_trace(const InterpRegisters *r)
{
    const unsigned char *base = _cpu.object ? _cpu.object->code : nullptr;
    int offset = base ? int(r->pc - base) : 0;
    int opcode = *r->pc;
    vsh_mesg("%d line %d pc 0x%lx:%5d) instr %3o:%-10s) s_stack %2d a_stack %2d n_free %2d\n",
             proces_header ? proces_header->pid : 0, int(_cpu.line),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->pc)), offset, unsigned(opcode),
             pr_instruction_name(opcode), _cpu.stack_base ? int(r->top - _cpu.stack_base) : 0,
             _cpu.frame_base && _cpu.frame ? int(_cpu.frame - _cpu.frame_base) : 0,
             _cpu.scratch_base && _cpu.scratch_free ? int(_cpu.scratch_free - _cpu.scratch_base) : 0);
}

// Whether the opcode calls a built-in; its argument count and whether its
// result is used.
static bool dbg_builtin_call(const unsigned char *pc, int *number, int *argc, int *used)
{
    switch (pc[0]) {
    case JSR: case JSR_P:
        *number = int(uint32_t(pc[1]) << 8 | pc[2]);
        *argc = pc[3];
        *used = pc[0] == JSR;
        return true;
    case JSR_0: case JSR_0P:
        *number = int(uint32_t(pc[1]) << 8 | pc[2]);
        *argc = 0;
        *used = pc[0] == JSR_0;
        return true;
    case JSR_B: case JSR_P_B:
        *number = pc[1];
        *argc = pc[2];
        *used = pc[0] == JSR_B;
        return true;
    case JSR_0_B: case JSR_0P_B:
        *number = pc[1];
        *argc = 0;
        *used = pc[0] == JSR_0_B;
        return true;
    default:
        return false;
    }
}

// Whether the three stacks are inside their bounds: one unsigned
// comparison each against the limits of this slice (a stack below its base
// gives a huge difference). The limits change only when another process
// becomes current, that is after a built-in call.
struct DbgBounds {
    VmStackEntry *stack_low = nullptr;
    size_t stack_span = 0;
    AddressStackFrame *frame_low = nullptr;
    size_t frame_span = 0;
    char *scratch_low = nullptr;
    void update()
    {
        stack_low = _cpu.stack_base;
        stack_span = S_STACK > 0 ? size_t(S_STACK - 1) : 0;
        if (stack_low && S_STACK > 0) stack_span = size_t(interp_stack_last() - stack_low);
        frame_low = _cpu.frame_base;
        frame_span = A_STACK > 0 ? size_t(A_STACK - 1) : 0;
        scratch_low = _cpu.scratch_base;
    }
    bool inside(const InterpRegisters *r) const
    {
        return (!stack_low || size_t(r->top - stack_low) <= stack_span) &&
               (!frame_low || !_cpu.frame || size_t(_cpu.frame - frame_low) <= frame_span) &&
               (!scratch_low || !_cpu.scratch_free ||
                size_t(_cpu.scratch_free - scratch_low) <= size_t(DBG_STRING_STACK_MAX));
    }
};

// The eight built-in call instructions are consecutive opcodes.
static_assert(JSR_0 == JSR + 1 && JSR_P == JSR + 2 && JSR_0P == JSR + 3 && JSR_B == JSR + 4 &&
              JSR_0_B == JSR + 5 && JSR_P_B == JSR + 6 && JSR_0P_B == JSR + 7);

// A built-in call with its traces and the trap, or a line with its trace,
// or any other instruction as the table defines it; pc past the opcode.
static void dbg_run_instruction(InterpRegisters *r, int32_t level)
{
    unsigned char *at = r->pc - 1;
    const unsigned op = *at;
    if (__builtin_expect(op - unsigned(JSR) > 7u && op != LINE, 1)) {
        interp_ops[op](r);
        return;
    }
    if (op == LINE) {
        if (tracelevel > 2 && (level & DBG_FUN)) {
            uint32_t offset = uint32_t(at[3]) << 16 | uint32_t(at[4]) << 8 | at[5];
            const char *source = _cpu.strings_start && _cpu.strings_start + offset + 2 < _cpu.strings_end
                                     ? _cpu.strings_start + offset + 2
                                     : "";
            vsh_mesg("        : #%5.5d %s\n", int(uint32_t(at[1]) << 8 | at[2]), source);
        }
        interp_ops[op](r);
        return;
    }
    int number = 0, argc = 0, used = 0;
    dbg_builtin_call(at, &number, &argc, &used);
    const bool traced = (level & DBG_FUN) != 0;
    VmStackEntry *before = r->top;
    if (traced) {
        _cpu.stack_top = r->top;
        _cpu.builtin_number = number;
        vshelltrace_dump(argc, tracelevel, 0, used);
    }
    if (global_trap_debug_flag && proces_header) control_to_debugger(proces_header);
    interp_ops[op](r);
    // A built-in that has not finished runs again: no after line yet.
    if (traced && r->pc != at) {
        _cpu.builtin_number = number;
        _cpu.stack_top = argc > 0 ? before - (argc - 1) : before + 1;
        vshelltrace_dump(argc, tracelevel, 1, used);
    }
}

// The rest of a slice one instruction at a time, everything looked at
// before each: the stacks, the instruction trace and the outside stop.
static void dbg_execute_each(InterpRegisters *r)
{
    DbgBounds bounds;
    bounds.update();
    // The trace switches change only inside a built-in call or at a line
    // (the debugger's commands): read again after those.
    int32_t level = DEBUG_LEVEL;
    for (;;) {
        if (--_cpu.slice < 1) return;
        // The common case: all inside and nothing asked for.
        if (__builtin_expect(!bounds.inside(r) || (level & DBG_INSTR) || global_stop_debug_flag, 0)) {
            for (;;) {
                if (!dbg_check_stacks(r)) {
                    interp_end_slice();
                    return;
                }
                bounds.update();   // the stack may have been readied further
                if (level & DBG_INSTR) dbg_instruction_trace(r);
                if (!global_stop_debug_flag) break;
                if (proces_header) control_to_debugger(proces_header);
                global_stop_debug_flag = 0;
            }
        }
        const unsigned op = *r->pc++;
        if (op > unsigned(INTERP_LAST_OPCODE)) return;
        const bool plain = op - unsigned(JSR) > 7u && op != LINE;
        dbg_run_instruction(r, level);
        if (!plain) {
            bounds.update();   // a built-in may have made another process current
            level = DEBUG_LEVEL;
        }
    }
}

// Whether the slice must run one instruction at a time from here: the
// instruction trace or an outside stop is asked for, a stack is beyond its
// bounds, or the evaluation stack is nearer its end than the slice has
// ticks (the fast paths push at most one entry a tick and never grow the
// address stack or the scratch area beyond the limits they test).
static bool dbg_each_needed(const InterpRegisters *r)
{
    DbgBounds bounds;
    bounds.update();
    return (DEBUG_LEVEL & DBG_INSTR) || global_stop_debug_flag || !bounds.inside(r) ||
           interp_stack_near_end(r);
}

// Set by dbg_twin_instruction when the fast paths are left mid-slice.
static bool dbg_twin_left = false;

bool dbg_twin_instruction(InterpRegisters *r)
{
    if (__builtin_expect(dbg_each_needed(r), 0)) {
        // The checks before the instruction: done by the loop that does
        // them, from this instruction, with its tick given back.
        r->pc--;
        _cpu.slice++;
        dbg_twin_left = true;
        return false;
    }
    dbg_run_instruction(r, DEBUG_LEVEL);
    if (__builtin_expect(dbg_each_needed(r), 0)) {
        dbg_twin_left = true;
        return false;
    }
    return true;
}

static void dbg_execute(InterpRegisters *r)
{
    if (dbg_each_needed(r)) {
        dbg_execute_each(r);
        return;
    }
    dbg_twin_left = false;
    interp_execute_twin(r);
    if (!dbg_twin_left) return;
    dbg_twin_left = false;
    dbg_execute_each(r);
}

void vorn_cpu_debug_with(int (*scheduler)(void))
{
    const bool was = dbg_in_twin;
    dbg_in_twin = true;
    interp_run_loop(dbg_execute, scheduler);
    dbg_in_twin = was;
}

void vorn_cpu_debug(void) { vorn_cpu_debug_with(nullptr); }

// The jump to a retry point leaves each frame above it: one flow-trace
// line per frame, the frame being left made current for the line.
void dbg_retry_flow(AddressStackFrame *frame)
{
    if (!frame || !(DEBUG_LEVEL & DBG_FLOW)) return;
    AddressStackFrame *was = _cpu.frame;
    _cpu.frame = frame;
    char prefix[64];
    if (DEBUG_LEVEL & VM_DBG_CPU)
        std::snprintf(prefix, sizeof prefix, "%8d: Flow:R<<-- ", int(uint32_t(dbg_ms()) - frame->call_time));
    else
        std::snprintf(prefix, sizeof prefix, "Flow:R<<-- ");
    flowtrace_dump(1, tracelevel, prefix, nullptr);
    _cpu.frame = was;
}
