// The scheduler's process transitions that the built-ins call.
//
// This is the first version for a VM that runs one 4GL process: ending the
// running process marks it terminating and hands the processor back to the
// interpreter, which stops the VM when no process is left. The scheduler
// completes the module (queues, destroy phases, parents told).
#pragma once

#include "mir/mir/process.h"

// Process states (the state byte of the process record).
enum ProcessState : uint8_t {
    PROC_INIT = 0,
    PROC_RUN = 1,
    PROC_BLOCK = 2,
    PROC_SLEEP = 3,
    PROC_TERM = 4,
};

// Ends a process. For the running process the rest of the slice is
// charged, the slice counter becomes 0, CPU_EXIT is set and the current
// built-in is copied into the interrupted-built-in register, so that the
// interpreter hands over after the instruction.
void terminate_process(ProcessHeader *process);
