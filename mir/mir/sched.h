// The scheduler of the 4GL processes of one VM.
//
// All processes share the VM's one thread. The interpreter runs the current
// process until its slice is used up or a built-in ends it early, then calls
// `schedule()`, which takes in display input, retires ended processes, picks
// the next process by the credit rule, loads its registers and gives it a
// new slice. The scheduler owns the process states and their four queues,
// the waking of waiting processes, the two destroy phases of ended
// processes and the CPU boost of processes inside a database transaction.
//
// Invariants:
//  - A process is in at most one of the four queues, the one its state
//    names (the initial process, state 0, in none); a blocked process is
//    also on the block list of its process group when that group is not 0.
//  - A process's header is freed only by destroy phase 2, after it left its
//    queue, the process table and its group.
#pragma once

#include <ctime>

#include "mir/mir/process.h"

// Destroy phases (the destroy-phase byte of the process record).
enum ProcessDestroyPhase : uint8_t {
    PROC_ALIVE = 0,
    PROC_RELEASED = 1,   // phase 1 done
    PROC_ZOMBIE = 2,     // the parent has not collected an earlier child end
    PROC_TOLD = 3,       // the parent has been told; the header may be freed
};

// Debug bits of DEBUG_LEVEL the scheduler reads.
constexpr int32_t SCHED_DEBUG_BIT = 0x20000;   // -dbgsched
constexpr int32_t SCHED_DBACT_BIT = 0x200;     // -dbgbdbact

// Bits of the accepted-signals and pending-signals words used here.
constexpr int32_t SIG_CHILD_END = 0x20;          // catches / has a child end
constexpr int32_t SIG_CHILD_EVENTS = 0x400;      // child-end events selected

// Scheduler globals.
extern int _pid;                            // OS process id of the VM
extern time_t last_schedule;                // kept only with session_timeout > 0
extern int NoRunnableProcess;               // 1 while the VM waits with nothing to run
extern int WaitForRunningExternalProcess;   // the idle wait is not flagged meanwhile

// Settings (the VM's resources; environment variables override).
extern int bonus_enable;            // VSE_BONUS_ENABLE, default 0
extern int bonus_time_slice;        // VSE_BONUS_TIME_SLICE, default 2^30
extern int session_timeout;         // SESSION_TIMEOUT, default 0

// The name of a state in reports ("Init", "Run", "Block", "Sleep", "Term").
const char *sched_state_name(int state);

// Creates the queues, records _pid and sets the user's time zone.
void init_schedule(void);
// Hand-over from the interpreter: 0 to continue with the (new) current
// process, 1 when the interpreter must return to its caller.
int schedule(void);

// State transitions.
void make_running(ProcessHeader *process);
void make_blocking(ProcessHeader *process);
void make_sleeping(ProcessHeader *process);
void make_terminating(ProcessHeader *process);

// Ends a process. For the running process the rest of the slice is
// charged, the slice counter becomes 0, CPU_EXIT is set and the current
// built-in is copied into the interrupted-built-in register, so that the
// interpreter hands over after the instruction.
void terminate_process(ProcessHeader *process);
// The same by process id; nothing when there is no such process.
void terminate_process_id(int pid);
// Ends every process of a process group (or whose debugger is in it).
void terminate_process_group_id(int group, int ignored);
// Ends a timed process by letting it run its exit; 1.
int terminate_thru_profiler(ProcessHeader *process);

// Input for a group or a process arrived: its blocked processes run again.
void activate_blocking_list(int group);
void activate_blocking_process(int pid);

// Tells the parent that a child ended.
void update_process_state(ProcessHeader *child);
// The two destroy phases.
void process_destroy_fase_1(ProcessHeader *process);
void process_destroy_fase_2(ProcessHeader *process);
void clean_terminating_queue_fase_1(void);
void clean_terminating_queue_fase_2(void);
// At VM end: destroys every process of process_table.
void clean_proces_tbl(void);

// Start and end of the CPU boost of the current process.
void add_bonus_ticks(void);
void del_bonus_ticks(void);

// Appends the accounting line of an ended process to $VSE/lib/TIME.HIS.
void write_used_time(ProcessHeader *process);

// "SCHEDULE DEBUG in %s(): %s" to the VM log.
void schedule_log(const char *function, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
