// The interpreter loop of the virtual machine (see interp.h): the hand-over
// to the scheduler around the slice loop, the built-in call protocol, the
// assignment rule and the run-time errors of the machine itself. The slice
// loop (fetch, slice count, dispatch) and the instruction semantics are in
// interp_ops.cpp (`interp_execute`, `interp_ops`).
//
// Invariant: inside one slice the local copies of the program counter and
// the stack top are authoritative; they are written back to `_cpu` at every
// hand-over, at every LINE and (the stack top) before every built-in call.
#include "mir/mir/interp.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/builtin.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/prtable.h"
#include "mir/mir/vshell.h"

// One global jump buffer serves both interpreter loops, so it belongs to the loop entered last. A
// jump is valid only while that loop's function is still running.
sigjmp_buf vorn_env;
// One-shot: interp_bonus_warning clears it and returns without a message, and each interpreter
// loop clears it on entry.
int skip_bonus_warning = 0;
// -1 means not read yet; interp_read_quickening replaces it with 0 or 1 once, and later loops keep
// that value.
int interp_quickening = -1;
bool interp_builtin_kept_loop = false;
InterpQuietLines interp_quiet_lines = {nullptr, nullptr, nullptr};

// While interp_execute runs a slice without looking at the evaluation
// stack: a built-in that leaves the slice with more ticks than the stack
// has room for (bonus ticks, another process made current) ends it there,
// and interp_run gives the ticks back to interp_execute_checked.
static bool interp_unchecked = false;
// Ticks taken from a slice that interp_call_builtin cut short. Above 0 it tells interp_run to put
// them back and go on checked, without asking the scheduler in between.
static int32_t interp_checked_ticks = 0;
// 0 gives no warning, 1 a message, 2 a message and the debugger, 3 a fatal error; other values do
// nothing.
int bonus_timeout_warning = 0;

// ------------------------------------------------------------- run-time errors

void interp_end_slice(void)
{
    // With a slice_length of 1000 and 300 ticks left, 700 is added. A slice already at zero or at
    // a negative signal value such as -3, or one holding more ticks than slice_length, adds
    // nothing.
    if (proces_header && _cpu.slice > 0 && proces_header->slice_length > _cpu.slice)
        proces_header->used_ticks += proces_header->slice_length - _cpu.slice;
    _cpu.slice = 0;
    // Keeps the built-in that was active when the slice ended; interp_bonus_warning takes the
    // function name in its messages from here.
    _cpu.interrupted = _cpu.builtin;
}

// Reports nothing itself: the flag stays set until interp_handover clears it and raises the fatal
// error. The caller therefore gets control back and must return without touching the null data.
void interp_null_pointer(void)
{
    _cpu.status |= CPU_ERROR;
    interp_end_slice();
}

// Returns to its caller, although the process has normally been ended by then, so code after a
// call must not go on with the failed operation. Text beyond 1023 bytes is cut.
void interp_fatal(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign that came in with an object or
    // variable name is not read as a format.
    mul_vsh_error("%s", text);
    interp_error_ends_process();
}

// Expects the error to have been reported already. The status and state tests keep a process that
// the report itself ended from being terminated a second time; the slice ends in every case, which
// brings control to interp_handover.
void interp_error_ends_process(void)
{
    // The error ends the process unless the debugger took it over; a first
    // version of the error report that only shows the text must not leave
    // the failing process running.
    if (!(_cpu.status & (CPU_EXIT | CPU_STOPPED | CPU_RELOADED)) && proces_header &&
        proces_header->state != PROC_TERM)
        terminate_process(proces_header);
    interp_end_slice();
}

void interp_arith_fault(void)
{
    const char *name = proces_header ? proces_header->object_name : "";
    if (proces_header && proces_header->debugger)
        interp_fatal(MR_FLT_LINE, name, int(_cpu.line));
    else
        interp_fatal(MR_FLT_IN, name);
}

// ------------------------------------------------------------- comparisons

static int interp_precision(double x)
{
    // Estimates how many decimals of x are still significant in a double: 14 below 1, and one
    // fewer for each power of ten. 1e10 gives floor(14.45 - 10) = 4.
    if (x > -1.0 && x < 1.0) return 14;
    double l = std::log10(std::fabs(x));
    return l > 0 ? int(std::floor(14.45 - l)) : 14;
}

// Compares with a tolerance that grows with the size of the operands, so that rounding noise does
// not make equal results differ. For two values near 1e10 the precision is 4 and differences below
// 1e-05 count as equal; for values up to some ten million it is capped at 7, which gives 1e-08.
int interp_double_cmp(double a, double b)
{
    static const double zero_precision[] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06,
                                            1e-07, 1e-08};
    // Infinities have no usable difference or logarithm, so they are ordered directly. A NaN is
    // neither smaller nor larger and therefore gives 0.
    if (!std::isfinite(a) || !std::isfinite(b)) return a < b ? -1 : (a > b ? 1 : 0);
    int pa = interp_precision(a), pb = interp_precision(b);
    double diff = std::fabs(a - b);
    // Only a shortcut: the widest tolerance is 0.01, so a difference above 1 can never end as
    // equal.
    if (pa != pb && diff > 1.0) return a < b ? -1 : 1;
    int p = pa < pb ? pa : pb;
    // A negative precision occurs from about 2.8e14 on. Neighbouring doubles are then further
    // apart than 1e-08, so only identical values compare equal.
    if (p > 7 || p < 0) p = 7;
    if (diff < zero_precision[p]) return 0;
    return a < b ? -1 : 1;
}

int interp_tolerance_cmp(double a, double b, double tolerance)
{
    // The factor makes a difference of exactly the tolerance count as different despite rounding:
    // 1.00 and 1.01 with tolerance 0.01 are compared against 0.009999 and give -1.
    double t = tolerance * 0.9999;
    if (b > a) return b - a < t ? 0 : -1;
    return a - b < t ? 0 : 1;
}

// Compares bytes as unsigned, so bytes from 128 up sort after ASCII. Each text ends at its length
// or at an earlier zero byte, so neither needs a terminator. "ab" against "abc" runs out at index
// 2 and gives -99, the negated code of "c".
int bin_Strcmp(const char *a, const char *b, int la, int lb)
{
    auto *ua = reinterpret_cast<const unsigned char *>(a);
    auto *ub = reinterpret_cast<const unsigned char *>(b);
    int i = 0;
    for (; i < la; ++i) {
        int c = ua[i];
        if (c == 0) break;
        // Past the end of b, c keeps the byte of a, which is not zero here, so the longer text a
        // compares greater.
        if (i < lb) c = int(ua[i]) - int(ub[i]);
        if (c != 0) return c;
    }
    return i >= lb ? 0 : -int(ub[i]);
}

// ------------------------------------------------------------- assignment rule

static constexpr uint32_t MV_KIND = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_COMBINED;

// A cell with SYM_POINTER holds the address of its number, other cells hold the number itself.
// Reading or assigning through this reference works for both; the address must not be null, which
// mv_symbols checks only for SYM_INDIRECT cells.
static inline int32_t *mv_long_ref(VmValueCell *c)
{
    return (c->flags & SYM_POINTER) ? reinterpret_cast<int32_t *>(c->value.p.data) : &c->value.l;
}
static inline double *mv_double_ref(VmValueCell *c)
{
    return (c->flags & SYM_POINTER) ? reinterpret_cast<double *>(c->value.p.data) : &c->value.d;
}

int32_t interp_to_long(double d)
{
    // Converting an out-of-range double to int32_t is undefined in C++, so such values get
    // INT32_MIN. The open bounds admit everything that truncates into range: 2147483647.9 becomes
    // 2147483647.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;   // NaN included
    return int32_t(d);
}

// The assignment rule: the target's kind decides the conversion and never changes. Scalar numbers
// and plain strings are handled here; arrays, combined cells and numbers assigned to strings go to
// mv_symbols_remainder. MV_KIND includes the array and combined bits, so an array of longs does
// not pass for a long.
void mv_symbols(VmValueCell *target, VmValueCell *source)
{
    if (!target || !source || ((target->flags & SYM_INDIRECT) && !target->value.p.data) ||
        ((source->flags & SYM_INDIRECT) && !source->value.p.data)) {
        interp_null_pointer();
        return;
    }
    uint32_t tk = target->flags & MV_KIND;
    uint32_t sf = source->flags;
    if (tk == SYM_DOUBLE) {
        double v;
        if ((sf & MV_KIND) == SYM_LONG) v = *mv_long_ref(source);
        else if ((sf & MV_KIND) == SYM_DOUBLE) v = *mv_double_ref(source);
        else v = get_dval(source);
        *mv_double_ref(target) = v;
        return;
    }
    if (tk == SYM_LONG) {
        int32_t v;
        if ((sf & MV_KIND) == SYM_LONG) v = *mv_long_ref(source);
        else if ((sf & MV_KIND) == SYM_DOUBLE) v = interp_to_long(*mv_double_ref(source));
        else v = get_lval(source);
        *mv_long_ref(target) = v;
        return;
    }
    if (tk == SYM_STRING && (sf & (SYM_STRING | SYM_ARRAY | SYM_COMBINED)) == SYM_STRING) {
        __Strcpy(target, source->value.p.data, source->size, sf);
        return;
    }
    mv_symbols_remainder(target, source);
}

// Tells whether a cell lies inside the evaluation stack, which means it is a temporary; used only
// to mark it in the error text.
static bool mv_in_stack(const VmValueCell *c)
{
    auto *p = reinterpret_cast<const char *>(c);
    auto *lo = reinterpret_cast<const char *>(_cpu.stack_base);
    return lo && p >= lo && p < lo + sizeof(VmStackEntry) * size_t(S_STACK > 0 ? S_STACK : 0);
}

static int mv_incompatible(VmValueCell *target, VmValueCell *source)
{
    // Both flag texts appear in one message, so each is copied before print_flags is called again.
    char tflags[256], sflags[256];
    std::snprintf(tflags, sizeof tflags, "%s", print_flags(target->flags));
    std::snprintf(sflags, sizeof sflags, "%s", print_flags(source->flags));
    interp_fatal("process %d: mv_symbols error : INCOMPATIBLE TYPES:\n(%s%s %s, %s%s %s)\n",
                 proces_header ? proces_header->pid : 0, target->name ? target->name : "",
                 mv_in_stack(target) ? "[tempsym]" : "", tflags,
                 source->name ? source->name : "", mv_in_stack(source) ? "[tempsym]" : "",
                 sflags);
    return -1;
}

// Takes the combinations mv_symbols leaves over. Arrays must agree in element kind and are copied
// up to the smaller size; the target's remaining elements keep their values. Assigning 4 longs to
// an array of 10 moves 16 bytes and leaves the last six alone. The copies use memmove because both
// cells may share storage.
int mv_symbols_remainder(VmValueCell *target, VmValueCell *source)
{
    if (!target || !source) return -1;
    uint32_t tk = target->flags & MV_KIND;
    uint32_t sk = source->flags & MV_KIND;
    if (tk == SYM_STRING) {
        if (!(source->flags & SYM_COMBINED)) {
            // Static, so each conversion overwrites the text of the one before; it must be copied
            // into the target at once.
            static char text[8192];
            _get_sval(source, text, sizeof text, 3);
            __Strcpy(target, text, 8192, source->flags);
            return 0;
        }
        return comb_to_sym(target, source);
        return mv_incompatible(target, source);
    }
    if (tk == (SYM_LONG | SYM_ARRAY) && sk == (SYM_LONG | SYM_ARRAY)) {
        int32_t n = target->size < source->size ? target->size : source->size;
        if (n > 0) std::memmove(target->value.p.data, source->value.p.data, size_t(n) * 4);
        return 0;
    }
    if (tk == (SYM_DOUBLE | SYM_ARRAY) && sk == (SYM_DOUBLE | SYM_ARRAY)) {
        int32_t n = target->size < source->size ? target->size : source->size;
        if (n > 0) std::memmove(target->value.p.data, source->value.p.data, size_t(n) * 8);
        return 0;
    }
    if (tk == (SYM_STRING | SYM_ARRAY) && sk == (SYM_STRING | SYM_ARRAY)) {
        int32_t a = sym_size(target), b = sym_size(source);
        int32_t n = a < b ? a : b;
        if (n > 0) std::memmove(target->value.p.data, source->value.p.data, size_t(n));
        return 0;
    }
    if (tk == (SYM_STRING | SYM_COMBINED) && (source->flags & SYM_COMBINED))
        return comb_to_comb(target, source);
    if (tk == (SYM_STRING | SYM_COMBINED) && sk == SYM_STRING)
        return sym_to_comb(target, source);
    return mv_incompatible(target, source);
}

// ------------------------------------------------------------- built-in calls

void interp_call_builtin(InterpRegisters *r, unsigned char *opcode_at, int number, int argc,
                         bool procedure)
{
    BuiltinFunctionPtr f = nullptr;
    ObjectInProcess *inst = _cpu.object;
    // A number outside the object's built-in table, or an empty slot in it, falls through to
    // undefined_vshell_function, so f is never null at the call.
    if (_cpu.builtins && number >= 0 && (!inst || number < inst->builtin_count))
        f = _cpu.builtins[number];
    if (!f) f = undefined_vshell_function;
    VmStackEntry *before = r->top;
    VmStackEntry *top = interp_builtin_enter(r, f, number, argc);
    f(argc);
    // A call of a name that is not a built-in has been reported; it ends
    // the process like every other run-time error.
    if (f == undefined_vshell_function || f == vsh_builtin_not_built) interp_error_ends_process();
    // Needs both the stack top from before the call and the one interp_builtin_enter gave, so the
    // two must be kept apart across f.
    interp_builtin_leave(r, opcode_at, before, top, argc, procedure);
    if (__builtin_expect(interp_unchecked, 0) && interp_stack_near_end(r)) {
        // With 500 ticks left, 500 is saved and the slice drops to 0, which makes interp_execute
        // return; interp_run then restores the 500 and continues in interp_execute_checked.
        interp_checked_ticks = _cpu.slice;
        _cpu.slice = 0;
    }
}

// ------------------------------------------------------------- hand-over

static void interp_load(InterpRegisters *r)
{
    r->pc = _cpu.pc;
    r->top = _cpu.stack_top;
    r->symbols = _cpu.symbols;
    r->functions = _cpu.functions;
    // A process without a current frame starts at the bottom of its frame stack.
    if (!_cpu.frame) _cpu.frame = _cpu.frame_base;
}

static void interp_store(const InterpRegisters *r)
{
    _cpu.pc = r->pc;
    _cpu.stack_top = r->top;
    _cpu.symbols = r->symbols;
    _cpu.functions = r->functions;
}

static void interp_bonus_warning(void)
{
    if (skip_bonus_warning) {
        skip_bonus_warning = 0;
        return;
    }
    ProcessHeader *p = proces_header;
    if (!bonus_timeout_warning || !p || !(_cpu.status & CPU_BOOST)) return;
    // Warns only when the boosted process really gives up the processor: it must retry its call or
    // is no longer in the running state.
    if (!((_cpu.status & DS_RETRY) || p->state != PROC_RUN)) return;
    if (_cpu.status & (CPU_EXIT | CPU_STOPPED)) return;
    const char *fun = get_fun_name(_cpu.interrupted);
    const char *object = _cpu.object && _cpu.object->name ? _cpu.object->name : p->object_name;
    switch (bonus_timeout_warning) {
    case 1:
        ds_send_message(p->pid, 2, "%s() in object %s: Bonus process is scheduled out", fun,
                        object);
        break;
    case 2:
        ds_send_message(p->pid, 2,
                        "%s() in object %s: Bonus process is scheduled out. Stopping in "
                        "debugger if possible",
                        fun, object);
        control_to_debugger(p);
        break;
    case 3:
        interp_fatal("%s() in object %s: Bonus process loosing bonus ticks. Aborting...", fun,
                     object);
        break;
    default:
        break;
    }
}

// The scheduler of a VM that runs only the current process: it ends the
// interpreter when the process has ended or waits, else gives a new slice.
static int interp_own_schedule(void)
{
    ProcessHeader *p = proces_header;
    // interp_handover sets -3 when a switch to another process was asked for; this scheduler has
    // no other process, so the interpreter ends.
    if (_cpu.slice == -3) return 1;
    if (!p || (_cpu.status & CPU_EXIT) || p->state == PROC_TERM ||
        (p->state != PROC_RUN && p->state != PROC_INIT))
        return 1;
    _cpu.slice = p->slice_length > 0 ? p->slice_length : 1024;
    p->used_ticks += _cpu.slice;
    return 0;
}

// Returns true when the interpreter must return to its caller.
static bool interp_handover(InterpRegisters *r, int (*scheduler)(void))
{
    if (_cpu.status & CPU_CALL_STARTED) {
        _cpu.status &= ~CPU_CALL_STARTED;
        AddressStackFrame *f = _cpu.frame;
        // Must be taken before r->pc is replaced below, since it refers to the caller's code.
        f->return_position = r->pc - 2;
        if (_cpu.stack_top != r->top) f->drop++;
        // Moves the local top by argc + drop - 1 entries: with two arguments and a drop of 1 it
        // rises by 2. The drop has to be adjusted first, as it enters this sum.
        r->top = r->top + (f->argc + f->drop - 1);
        r->pc = _cpu.pc;
        _cpu.slice = -2;
    }
    // The delayed report of interp_null_pointer. It comes before the CPU_RELOADED test, so a
    // reload set during the report is still noticed there.
    if (_cpu.status & CPU_ERROR) {
        _cpu.status &= ~CPU_ERROR;
        interp_fatal(MR_NULL_POINTER, "");
    }
    interp_bonus_warning();
    // After a reload `_cpu` already holds the new position, and writing the local copies back
    // would overwrite it.
    if (_cpu.status & CPU_RELOADED) {
        _cpu.status &= ~CPU_RELOADED;
    } else {
        _cpu.pc = r->pc;
        _cpu.stack_top = r->top;
    }
    if (_cpu.status & CPU_SWITCH) {
        _cpu.status &= ~CPU_SWITCH;
        _cpu.slice = -3;
    }
    if (scheduler() != 0) {
        interp_store(r);
        return true;
    }
    // The scheduler may have made another process current, so all local copies are fetched again
    // before the next slice.
    interp_load(r);
    return false;
}

// The resource quicken, read when an interpreter first runs.
static void interp_read_quickening(void)
{
    if (interp_quickening < 0) {
        const char *v = std::getenv("VSE_QUICKEN");
        // Only the exact text "0" switches it off; an unset variable or a text such as "off"
        // leaves it on.
        interp_quickening = v && std::strcmp(v, "0") == 0 ? 0 : 1;
    }
}

static void interp_run(int (*scheduler)(void))
{
    InterpRegisters regs;
    InterpRegisters *r = &regs;
    skip_bonus_warning = 0;
    interp_read_quickening();
    // The result is ignored because a first entry and a jump back take the same path: the
    // registers are loaded afresh from `_cpu`, and local progress not written back is lost. The 1
    // saves the signal mask, so a signal blocked in its handler can arrive again after the jump.
    sigsetjmp(vorn_env, 1);
    // (Also after a fault's jump back out of a slice.)
    interp_unchecked = false;
    interp_checked_ticks = 0;
    interp_load(r);
    for (;;) {
        // A slice that could pass the evaluation stack's end runs checked.
        if (interp_stack_near_end(r)) {
            interp_execute_checked(r);
        } else {
            interp_unchecked = true;
            interp_execute(r);
            interp_unchecked = false;
            if (interp_checked_ticks > 0) {
                _cpu.slice = interp_checked_ticks;
                interp_checked_ticks = 0;
                interp_execute_checked(r);
            }
        }
        if (interp_handover(r, scheduler)) return;
    }
}

void vorn_cpu(void) { interp_run(schedule); }

// Runs a slice function supplied by the caller. interp_unchecked stays false, so built-in calls
// never cut a slice short here, and execute has to watch the end of the evaluation stack itself. A
// null scheduler means schedule, whereas vorn_cpu_with then uses interp_own_schedule.
void interp_run_loop(void (*execute)(InterpRegisters *r), int (*scheduler)(void))
{
    InterpRegisters regs;
    InterpRegisters *r = &regs;
    skip_bonus_warning = 0;
    interp_read_quickening();
    if (!scheduler) scheduler = schedule;
    sigsetjmp(vorn_env, 1);
    interp_unchecked = false;
    interp_checked_ticks = 0;
    interp_load(r);
    for (;;) {
        execute(r);
        if (interp_handover(r, scheduler)) return;
    }
}

void vorn_cpu_with(int (*scheduler)(void))
{
    interp_run(scheduler ? scheduler : interp_own_schedule);
}

// ------------------------------------------------------------- dumps

static void interp_mesg(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void interp_mesg(const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vsh_mesg("%s", text);
}

void pr_stack(const char *label)
{
    interp_mesg("\nStack -----------%s %s\n", proces_header ? proces_header->object_name : "",
                label ? label : "");
    if (!_cpu.frame || !_cpu.frame_base) return;
    int n = int(_cpu.frame - _cpu.frame_base);
    // Runs from the innermost frame outwards and stops before frame_base, which is not listed; the
    // outermost listed frame gets number 0.
    for (AddressStackFrame *f = _cpu.frame; f > _cpu.frame_base; --f) {
        --n;
        ObjectInProcess *o = f->object;
        if (!o) {
            interp_mesg("%d: ???\n", n);
            continue;
        }
        const char *fname = "";
        intptr_t count = 0;
        if (f->entry && f->entry[0] == SUB_TEXT) {
            // The function number follows the opcode as two bytes, high byte first: 1 and 4 give
            // 260. It is checked against function_count before the table is used.
            int fn = (f->entry[5] << 8) | f->entry[6];
            if (fn < o->function_count) {
                fname = o->functions[fn].name ? o->functions[fn].name : "";
                count = o->functions[fn].word;
            }
        }
        interp_mesg("%d: %s:%s pc=%d refcount=%d:\n", n, o->name ? o->name : "", fname,
                    int(f->entry - o->code), int(count));
    }
}

void pr_sym_stack(VmStackEntry *top, const char *label)
{
    if (!top || !_cpu.stack_base) return;
    int n = int(top - _cpu.stack_base);
    interp_mesg("\n-------SYMBOL STACK---------VALUE---------%s-size=%d\n", label ? label : "", n);
    // Starts at top itself and leaves out the entry at stack_base, so an empty stack prints only
    // the heading.
    for (VmStackEntry *e = top; e > _cpu.stack_base; --e) {
        --n;
        VmValueCell *c = e->cell;
        char value[256];
        if (!c || c->value.l == 0) std::snprintf(value, sizeof value, "NULL");
        else _get_sval(c, value, sizeof value, 3);
        // A cell that is the entry's own temp is an intermediate result; otherwise the entry
        // refers to a cell elsewhere, shown by its name if it has one.
        const char *name = c == &e->temp ? "[tempsym]" : (c && c->name ? c->name : "");
        interp_mesg("%4d = %x %-20.20s (%s)\n", n, c ? c->flags : 0u, name, value);
    }
}
