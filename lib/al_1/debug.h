// Debug trace and checkpoint log: the system-wide trace word `DEBUG_LEVEL`,
// a one-line-per-call trace file switched on by DBG, a checkpoint log of
// timed, nested steps switched on by CHKPNT, and a pair of functions that
// print the elapsed and CPU times of a whole run.
//
// Invariants: both files are per process and opened on first use; a file
// that cannot be opened switches its facility off for the rest of the
// process. Files named by the environment are never followed through a
// symbolic link and are ignored in set-user-id and set-group-id programs.
#pragma once

#include <cstdint>

// The trace word of every program (resource debug_level, octal; environment
// DEBUG_LEVEL). Each module tests its own bit and traces to standard error.
extern int32_t DEBUG_LEVEL;

// Bits of DEBUG_LEVEL that this layer tests (other layers name their own).
enum DebugLevelBits : int32_t {
    DBG_TIMERS = 0x80,
    DBG_OPEN = 0x400,          // streams, logical names, remote paths, shared libraries
    DBG_RESOURCES = 0x800,
    DBG_PTY = 0x40000,
    DBG_FILES = 0x80000,       // each opened file, each loaded shared library
    DBG_MULTIBYTE = 0x100000,
    DBG_ROLES = 0x20000000,
};

// Writes "<file name> <line> <text>" to the trace file when DBG is set.
// 0 on success or when the trace is off, -1 when the trace file could not be
// opened or written (the trace then switches itself off).
int dbg(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Remembers the CPU times and the clock; `end_time` prints the differences.
void start_time(void);
void end_time(const char *label);

// The caller's record of a started step.
struct CheckpointMark {
    int32_t sec;        // wall clock at the start
    int32_t nsec;
    int32_t utime;      // user and system CPU time of the process, clock ticks
    int32_t stime;
    int32_t level;      // level of the step
};

// Decides once whether the checkpoint log is on (CHKPNT begins with '1')
// and opens its file; 1 when on, 0 when off.
int ChkpntInit(void);
// The new current level, or 0 when the log is off.
int ChkpntStart(CheckpointMark *mark);
// Writes the step's line; the mark's level, or 0 when the log is off.
int ChkpntStop(CheckpointMark *mark, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
