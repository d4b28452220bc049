// Retry points: setting ("retry.point" in two passes, so that the recorded
// program counter is the call instruction itself), validity, the jump that
// unwinds the frames above the point and reloads the registers, and the
// random pause before a retry of point 1.
//
// Invariant: a jump changes nothing unless the point is valid; after it the
// process resumes at the recorded call with the recorded stack, and that
// call returns 1 (CPU_AT_RETRY).
#include "mir/mir/retry.h"

#include <cstring>

#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/random.h"
#include "headers/itab.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "mir/ds_link/ds_timer.h"
#include "mir/mir/bi_process.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vshell.h"
#include "mir/mir/dbg_interp.h"
#include "mir/mir/profiler.h"
#include "mir/mir/vm_debug.h"

static constexpr int32_t RETRY_DEBUG_ACTIONS = 0x80;   // -dbgmulact

static RetryPoint *retry_find(int number)
{
    if (!proces_header) return nullptr;
    for (RetryPoint *r = proces_header->retry_points; r; r = r->next)
        if (r->number == number) return r;
    return nullptr;
}

static bool retry_same_frame(const AddressStackFrame &a, const AddressStackFrame &b)
{
    return a.string_mark == b.string_mark && a.return_position == b.return_position && a.entry == b.entry &&
           a.object == b.object && a.stack_mark == b.stack_mark && a.argc == b.argc && a.drop == b.drop &&
           a.return_handler == b.return_handler && a.reserved == b.reserved && a.call_time == b.call_time;
}

static bool retry_valid(const RetryPoint *r)
{
    AddressStackFrame *current = _cpu.frame ? _cpu.frame : _cpu.frame_base;
    if (!r->frame_at || !current || r->frame_at > current || r->frame_at < _cpu.frame_base) return false;
    return retry_same_frame(*r->frame_at, r->frame);
}

static void retry_trace(const char *format, int number)
{
    if (DEBUG_LEVEL & RETRY_DEBUG_ACTIONS) vsh_mesg(format, number, (int)_cpu.line);
}

int level_of_retry_point(int number)
{
    const RetryPoint *r = retry_find(number);
    if (!r) return -1;
    return retry_valid(r) ? r->level : -2;
}

void reset_level_of_retry_point(int number)
{
    if (RetryPoint *r = retry_find(number)) r->level = 0;
}

// Leaves one frame as a return would: the callee's recursion count and
// its timing.
static void retry_leave_frame(AddressStackFrame *f)
{
    ObjectInProcess *callee = f->object;
    if (callee && f->entry && f->entry[0] == SUB_TEXT) {
        uint32_t number = uint32_t(f->entry[5]) << 8 | f->entry[6];
        if (number < uint32_t(callee->function_count) && callee->functions[number].word > 0)
            callee->functions[number].word--;
    }
    if ((_cpu.status & CPU_TIMING)) sys_t_auto_off(f);
    if ((DEBUG_LEVEL & VM_DBG_FLOW)) dbg_retry_flow(f);   // -dbgflow
}

// The pending operands of the statement being set as a retry point: the
// frame's evaluation-stack entries above its mark up to the stack top the
// point records, and the frame's texts in the scratch area. Every statement
// run after it reuses the same entries and scratch bytes, so without the
// copy the call would run again on whatever was left there (an assignment
// target that now names a string constant, say). False when out of memory.
static bool retry_save_pending(RetryPoint *r, const AddressStackFrame *frame, int memory_id)
{
    VmStackEntry *first = frame->stack_mark ? frame->stack_mark + 1 : _cpu.stack_base;
    if (first < _cpu.stack_base) first = _cpu.stack_base;
    long count = r->stack_top && r->stack_top >= first ? long(r->stack_top - first) + 1 : 0;
    const char *mark = frame->string_mark;
    long size = 0;
    if (_cpu.scratch_base && mark && r->scratch_free && mark >= _cpu.scratch_base &&
        r->scratch_free > mark && r->scratch_free <= _cpu.scratch_base + VM_SCRATCH_SIZE)
        size = long(r->scratch_free - mark);

    if (r->entries && r->entry_count != count) {
        mal_free(r->entries);
        r->entries = nullptr;
    }
    if (r->texts && r->text_size != size) {
        mal_free(r->texts);
        r->texts = nullptr;
    }
    r->entry_count = 0;
    r->text_size = 0;
    if (count > 0 && !r->entries) {
        r->entries = static_cast<VmStackEntry *>(
            mal_allocater(long(sizeof(VmStackEntry)) * count, MAL_FLAG_ID, memory_id));
        if (!r->entries) return false;
    }
    if (size > 0 && !r->texts) {
        r->texts = static_cast<char *>(mal_allocater(size, MAL_FLAG_ID, memory_id));
        if (!r->texts) return false;
    }
    if (count > 0) std::memcpy(static_cast<void *>(r->entries), first, sizeof(VmStackEntry) * size_t(count));
    if (size > 0) std::memcpy(r->texts, mark, size_t(size));
    r->entry_count = int32_t(count);
    r->text_size = int32_t(size);
    return true;
}

// Puts the pending operands back where they were (the frame is the saved
// one, unchanged, so its marks still hold).
static void retry_restore_pending(const RetryPoint *r)
{
    if (r->entry_count > 0 && r->entries)
        std::memcpy(static_cast<void *>(r->stack_top - (r->entry_count - 1)), r->entries,
                    sizeof(VmStackEntry) * size_t(r->entry_count));
    if (r->text_size > 0 && r->texts)
        std::memcpy(r->scratch_free - r->text_size, r->texts, size_t(r->text_size));
}

int jump_to_retry_point(int, int number)
{
    RetryPoint *r = retry_find(number);
    if (!r) {
        retry_trace("jump retry.point no %d on %d failed\n", number);
        return -1;
    }
    if (vlat_get_state(2)) vlat_retry_point_jump(proces_header->pid, number);
    if (!retry_valid(r)) {
        retry_trace("jump retry.point no %d on %d failed\n", number);
        return -1;
    }
    for (AddressStackFrame *f = _cpu.frame; f && f > r->frame_at; --f) retry_leave_frame(f);
    r->level++;
    _cpu.status |= CPU_RELOADED;
    _cpu.scratch_free = r->scratch_free;
    _cpu.stack_top = r->stack_top;
    _cpu.frame = r->frame_at;
    _cpu.pc = r->pc;
    retry_restore_pending(r);
    if (r->frame.object) ldr_set_registers(r->frame.object);
    interp_end_slice();
    _cpu.status |= CPU_AT_RETRY;
    if (number == 1 && !check_test_retry()) {
        // Competing processes must not retry in step: 1.0 to 3.9 seconds.
        // A test of the retry paths (TEST_RETRY) goes on at once.
        ProcessHeader *p = proces_header;
        const int32_t alarm = 1 << BI_SIGNAL_ALARM;
        p->accepted_signals |= alarm;
        p->pending_signals &= ~alarm;
        ds_set_signal_alarm(p->pid, 1000 + 100 * int(rnd_ri(30)));
        make_sleeping(p);
    }
    retry_trace("jump retry.point no %d on %d oke\n", number);
    return 0;
}

int bi_retry_point(int argc)
{
    ProcessHeader *p = proces_header;
    const int number = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (!p) {
        vm_result_long(-1);
        return 1;
    }
    if (_cpu.status & CPU_AT_RETRY) {
        _cpu.status &= ~CPU_AT_RETRY;
        retry_trace("arrived in retry.point %d\n", number);
        const int32_t alarm = 1 << BI_SIGNAL_ALARM;
        p->accepted_signals &= ~alarm;
        p->pending_signals &= ~alarm;
        vm_result_long(1);
        return 1;
    }
    if (!(_cpu.status & RE_ENTRY)) {
        // Once more when the process runs next: the program counter then
        // names this very call instruction.
        // No result now: the argument must stay for the second pass.
        _cpu.status |= CPU_ENTRY | RE_ENTRY;
        interp_end_slice();
        return 5;
    }
    _cpu.status &= ~RE_ENTRY;
    RetryPoint *r = retry_find(number);
    if (!r) {
        r = static_cast<RetryPoint *>(mal_allocater(sizeof(RetryPoint), MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id));
        if (!r) {
            vm_result_long(-1);
            return 1;
        }
        r->next = p->retry_points;
        p->retry_points = r;
    }
    if (vlat_get_state(2)) vlat_retry_point_set(p->pid, p->db_session, number);
    AddressStackFrame *current = _cpu.frame ? _cpu.frame : _cpu.frame_base;
    r->number = number;
    r->level = 0;
    r->scratch_free = _cpu.scratch_free;
    r->pc = _cpu.pc;
    r->frame = *current;
    r->frame_at = current;
    // The stack as it was before the call pushed its argument.
    r->stack_top = _cpu.stack_top + (argc > 0 ? argc - 1 : -1);
    if (!retry_save_pending(r, current, p->memory_id)) {
        // Without its operands the point could not be resumed soundly:
        // leave it invalid rather than jump into a half-restored statement.
        r->frame_at = nullptr;
        vm_result_long(-1);
        return 1;
    }
    retry_trace("set retry.point no %d on %d\n", number);
    vm_result_long(0);
    return 1;
}

int bi_jump_retry_point(int argc)
{
    const int number = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (jump_to_retry_point(0, number) != 0) {
        vm_result_long(-1);
        return 1;
    }
    return 5;
}

int bi_retry_level(int argc)
{
    vm_result_long(level_of_retry_point(argc >= 1 ? get_lval(vm_arg(1)) : 0));
    return 1;
}
