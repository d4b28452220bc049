// First version of the scheduler's process ending, for a VM with one 4GL
// process: no queues, no parent to tell. Defined weakly so that the full
// scheduler's version replaces it wherever both are linked.
#include "mir/mir/sched.h"

__attribute__((weak)) void terminate_process(ProcessHeader *process)
{
    if (!process || process->state == PROC_TERM) return;
    if (process == proces_header) {
        process->used_ticks -= _cpu.slice;
        _cpu.slice = 0;
        _cpu.status |= CPU_EXIT;
        _cpu.interrupted = _cpu.builtin;
    }
    process->state = PROC_TERM;
}
