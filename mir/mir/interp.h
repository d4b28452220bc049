// The byte-code interpreter of the virtual machine.
//
// `vorn_cpu` runs the current 4GL process (and, through the scheduler,
// every other runnable one): it fetches one opcode byte per step, counts one
// tick of the slice, and executes the instruction as `interp_ops`, the
// table of semantics functions indexed by opcode, defines it (the commonest
// cases inline, some common sequences in one step; see interp_ops.cpp). It
// owns no state between calls except `skip_bonus_warning`; everything that
// survives a hand-over lives in the process's CPU state `_cpu`, its
// evaluation stack, address stack and string scratch area.
//
// Invariants:
//  - Executing code allocates nothing: every value lives in the stack
//    entries, the scratch area or the frames made when the process was.
//  - A run-time error of 4GL code (null data pointer, bad index, division by
//    zero, address- or evaluation-stack overflow through calls, an
//    evaluation stack beyond its last entry, unknown built-in) is reported
//    as a fatal run-time error of that process and ends its slice; it never
//    ends the VM.
//  - Nothing is written outside the evaluation stack (with its guard
//    entries), the address stack (with its one spare frame) or the scratch
//    area. The loader has walked the code (loader.h): no instruction takes
//    entries below its frame's mark or meets a symbol without its cell, and
//    no path leaves its function, so the fast paths look at neither.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>

#include "mir/mir/process.h"
#include "mir/mir/value.h"

// Recovery point of the interpreter: the arithmetic-fault handler jumps back
// here after reporting; the interpreter then reloads its registers.
extern sigjmp_buf vorn_env;
// Set when a slice was ended at a statement boundary; the next hand-over
// then does not warn about lost bonus ticks.
extern int skip_bonus_warning;
// Resource bonus_timeout_warning (VSE_BONUS_TIMEOUT_WARNING), 0..3.
extern int bonus_timeout_warning;

// Quickened forms: 1 on, 0 off (every instruction is then served by its own
// label or by the instruction table, as without them). Negative until the
// interpreter first runs, which reads the resource quicken (VSE_QUICKEN,
// "0" turns them off); tests set it directly. The forms give exactly what
// the instructions give one at a time.
extern int interp_quickening;
// Set by a built-in that returns having left the current process, its
// instance, the registers and the status word as they were (a post-box
// send, a receive that found a text; an error in them ends the slice), so
// that the fast loop goes on without setting up its bounds and quickened
// forms again for the instruction after the call. The loop clears it before
// each instruction it hands to the table.
extern bool interp_builtin_kept_loop;

// The quickened forms of one instance: a private record of what the
// interpreter decided about each instruction it ran there (the cells of its
// operands, the sequence it starts), looked up by the instruction's code
// offset. It is kept beside the code, never in it: the object's bytes, in
// the shared-memory directory or not, stay as they were. Released with the
// instance (update_oics); a null instance or one without forms is left
// alone.
struct InterpQuickArea;
void interp_quick_release(ObjectInProcess *instance);

// Where a process's last line instruction stood (its opcode), with the
// stack top, frame and instance there: the debugger puts a process that
// met a fatal error back there.
struct InterpLineResume {
    unsigned char *pc;
    VmStackEntry *top;
    AddressStackFrame *frame;
    ObjectInProcess *object;
};
// A process whose debugger has nothing to do at its lines (it runs on, with
// no step, count, breakpoint in the shown source, stop or trace entry): its
// line instructions in that source only note where they are in `resume`,
// without the line hook. Set and cleared by the debugger; a null process
// while none is.
struct InterpQuietLines {
    const ProcessHeader *process;
    const char *source;   // the source name as the line instructions give it
    InterpLineResume *resume;
};
extern InterpQuietLines interp_quiet_lines;

// Inside a slice the fast loop notes only where a line instruction with
// nothing for the line hook stands; the line number of the CPU and of the
// process, the statement's pc and stack top in _cpu and the quiet lines'
// resume point are written when anything may read them (the table's
// instructions, built-ins, the end of the slice); a call or return keeps
// the frame and instance the resume point takes. A reader outside those
// points, such as a signal handler that reports the current line, calls
// this first. Nothing is done when nothing is noted.
void interp_line_sync(void);

// Highest opcode the interpreter executes; a byte above it hands over.
constexpr int INTERP_LAST_OPCODE = 0x79;

// Evaluation-stack entries a 4GL call keeps free above the stack top.
constexpr int INTERP_STACK_RESERVE = 300;
// Entries allocated beyond the S_STACK of the evaluation stack: an
// instruction that starts on the last entry may push one more before the
// stack is found beyond its end and the process stopped (both loops look
// before an instruction starts).
constexpr int INTERP_STACK_GUARD = 4;

// Registers the loop keeps in locals while it runs.
struct InterpRegisters {
    unsigned char *pc;
    VmStackEntry *top;
    void **symbols;
    DllFunctionEntry *functions;
};
// The semantics of one instruction; pc points after the opcode byte.
typedef void (*InterpOperation)(InterpRegisters *r);
// One semantics function per opcode 0 .. INTERP_LAST_OPCODE.
extern const std::array<InterpOperation, INTERP_LAST_OPCODE + 1> interp_ops;

// Runs until the scheduler returns non-zero, then stores the program
// counter, stack top, symbol table and function table into `_cpu`.
void vorn_cpu(void);
// The same with another scheduler in place of `schedule()` (a VM that
// embeds the interpreter, and the tests' one-process scheduler).
void vorn_cpu_with(int (*scheduler)(void));

// The hand-over loop of vorn_cpu around another slice executor (the
// debugging interpreter's); a null scheduler is the one vorn_cpu uses.
void interp_run_loop(void (*execute)(InterpRegisters *r), int (*scheduler)(void));

// The assignment rule: target := source. A null data pointer in either
// indirect cell sets CPU_ERROR and ends the slice; nothing is assigned.
void mv_symbols(VmValueCell *target, VmValueCell *source);
// The cases that are not single numbers or plain strings; 0, or -1 after
// reporting incompatible types.
int mv_symbols_remainder(VmValueCell *target, VmValueCell *source);

// Byte comparison of the string keys of switch tables (unsigned bytes).
int bin_Strcmp(const char *a, const char *b, int length_a, int length_b);

// Diagnostic dumps of the address stack and of the evaluation stack.
void pr_stack(const char *label);
void pr_sym_stack(VmStackEntry *top, const char *label);

// ------------------------------------------------------------- shared by the interpreter's files
// Executes instructions of the current slice until a hand-over is due:
// the slice count reached zero (pc at the next opcode) or an opcode above
// INTERP_LAST_OPCODE was fetched (pc past it).
void interp_execute(InterpRegisters *r);
// The same for the debugging interpreter: the same labels, quickened forms
// and fused steps (its own copy of the forms), every instruction that is
// not served by them going through dbg_twin_instruction. Ends early, with
// ticks left, when that asks for the rest of the slice to run one
// instruction at a time.
void interp_execute_twin(InterpRegisters *r);
// The debugging interpreter's handling of one instruction the fast paths
// do not serve (dbg_interp.cpp): r->pc past its opcode, its tick counted.
// True when it ran and the slice may go on in interp_execute_twin; false
// when the rest of the slice must run one instruction at a time (the
// instruction then ran, or was put back with its tick when a check before
// it failed).
bool dbg_twin_instruction(InterpRegisters *r);
// The evaluation stack's entries are made ready (cell on its own temporary,
// named empty) as the stack grows (interp_stack.cpp): the loops start an
// instruction only up to interp_stack_last(), and code that pushes beyond
// the stack top outside them first calls interp_stack_reach.
//
// A new stack of `entries` entries (guard entries included), cleared: its
// first part is made ready. interp_stack_gone forgets it when its memory goes.
void interp_stack_new(VmStackEntry *base, long entries);
void interp_stack_gone(const VmStackEntry *base);
// Makes the current stack ready so that instructions may start up to
// top + ticks (and write the guard entries beyond); nothing beyond its end.
void interp_stack_reach(const VmStackEntry *top, long ticks);
// Entries of the stack at base made ready so far; -1 for a stack it was not
// told about (taken as ready to its end).
long interp_stack_ready_entries(const VmStackEntry *base);
// The last entry of the current stack at which an instruction may start
// without a look at the stack: the real last entry (S_STACK - 1) once the
// stack is ready to its end, else the ready part's. Kept for one stack and
// S_STACK at a time.
struct InterpStackLimit {
    const VmStackEntry *base;
    int s_stack;
    VmStackEntry *last;
};
extern InterpStackLimit interp_stack_limit;
// The limit of the stack used before the current one (processes that hand
// the processor to each other switch between two stacks at every slice):
// as valid as interp_stack_limit for its own stack and S_STACK.
extern InterpStackLimit interp_stack_limit_before;
VmStackEntry *interp_stack_last_slow(void);
// Whether the kept limit is the current stack's.
inline bool interp_stack_limit_kept(void)
{
    return __builtin_expect(interp_stack_limit.base == _cpu.stack_base && interp_stack_limit.s_stack == S_STACK, 1);
}
inline VmStackEntry *interp_stack_last(void)
{
    return interp_stack_limit_kept() ? interp_stack_limit.last : interp_stack_last_slow();
}
// Whether the evaluation stack is nearer its last entry than the slice has
// ticks, so that the slice must run in interp_execute_checked (the entries
// the slice can reach made ready first, if it is not ready to its end).
// Looked at once a slice and after each built-in call: the common case
// inline, the rest in interp_stack_near_end_slow.
bool interp_stack_near_end_slow(const InterpRegisters *r);
inline bool interp_stack_near_end(const InterpRegisters *r)
{
    // Either kept limit serves, so that a switch back to the stack used
    // before needs no slow path: only a stack not kept, or one near its
    // end, goes there.
    const InterpStackLimit *l = &interp_stack_limit;
    if (l->base != _cpu.stack_base) l = &interp_stack_limit_before;
    if (__builtin_expect(l->base == _cpu.stack_base && l->s_stack == S_STACK, 1) &&
        __builtin_expect(long(l->last - r->top) >= long(_cpu.slice), 1))
        return false;
    return interp_stack_near_end_slow(r);
}
// The same as interp_execute one instruction at a time by the table, with
// the evaluation stack looked at before each one, as the debugging
// interpreter looks at it: a stack beyond its last entry stops the process
// with "<pid>: Symbol stack overflow <depth>" and the stack top is left on
// the last entry.
void interp_execute_checked(InterpRegisters *r);
// Ends the slice of the current process (ticks used so far charged).
void interp_end_slice(void);
// A null data pointer met by an instruction: CPU_ERROR, slice ended; the
// next fetch hands over and reports it.
void interp_null_pointer(void);
// A fatal run-time error of the current process; ends its slice, and the
// process unless the debugger took it over.
void interp_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The end of a fatal run-time error already reported.
void interp_error_ends_process(void);
// A long division by zero or one whose quotient does not fit.
void interp_arith_fault(void);
// Tolerant double comparisons: to the values' precision, and within a
// given tolerance; -1, 0 or 1.
int interp_double_cmp(double a, double b);
int interp_tolerance_cmp(double a, double b, double tolerance);
// A double truncated towards zero; out of range or NaN gives INT32_MIN.
int32_t interp_to_long(double d);
// The built-in call protocol; opcode_at is the call's opcode byte.
void interp_call_builtin(InterpRegisters *r, unsigned char *opcode_at, int number, int argc,
                         bool procedure);

// The two halves of that protocol around the built-in's own call, shared with
// the fast loop's direct call of a plain built-in. Before: the call is noted
// and the arguments' first entry (or, without arguments, a fresh long 0
// entry) becomes the stack top the built-in sees; it is returned.
inline __attribute__((always_inline)) VmStackEntry *interp_builtin_enter(InterpRegisters *r, BuiltinFunctionPtr f,
                                                                         int number, int argc)
{
    _cpu.builtin_number = number;
    _cpu.builtin = f;
    _cpu.call_position = r->pc - 2;
    VmStackEntry *top;
    if (argc > 0) {
        top = r->top - (argc - 1);
    } else {
        top = r->top + 1;
        top->cell = &top->temp;
        top->temp.flags = SYM_LONG;
        top->temp.value.l = 0;
    }
    _cpu.stack_top = top;
    return top;
}

// After: the registers as the built-in left the call (a jump to a retry point
// set them itself; a wait runs the call again; a procedure drops its entries
// and its scratch strings), before being the stack top before the call.
inline __attribute__((always_inline)) void interp_builtin_leave(InterpRegisters *r, unsigned char *opcode_at,
                                                                VmStackEntry *before, VmStackEntry *top, int argc,
                                                                bool procedure)
{
    constexpr uint32_t jumped = CPU_RELOADED | CPU_AT_RETRY;
    if ((_cpu.status & jumped) == jumped) {
        // The built-in jumped to a retry point and set the registers itself:
        // the hand-over loads them; the scratch free pointer and stack top
        // it restored are not this call's to reset.
    } else if (_cpu.status & CPU_ENTRY) {
        _cpu.status &= ~CPU_ENTRY;
        r->pc = opcode_at;
        r->top = before;
    } else if (procedure) {
        r->top = argc > 0 ? top - 1 : before;
        if (_cpu.frame) _cpu.scratch_free = _cpu.frame->string_mark;
    } else {
        r->top = top;
    }
    _cpu.builtin = nullptr;
}
