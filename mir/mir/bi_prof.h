// The profiler's 4GL built-ins: 200 manual timers per process (times.on,
// times.off), the end of a process's profiling (times.close), its totals
// and its records line by line (times.total, times.lines), and the object
// that shows profile reports (set.profprint). They work in any process,
// profiled or not: times.on makes the profiler context on first need.
//
// Invariants: timer numbers outside 0..199 are ignored; once the profiling
// of a process is closed its timers no longer change, while totals and
// lines still read them.
#pragma once

int sys_t_on(int argc);        // times.on(timer [, description])
int sys_t_off(int argc);       // times.off(timer)
int sys_t_close(int argc);     // times.close([process id])
int sys_t_total(int argc);     // times.total(mode, pid, name, count, utime, stime, rtime)
int sys_t_lines(int argc);     // times.lines(mode, pid, line, name, count, utime, stime, rtime, 0, ticks, alloc, free)
int set_profprint(int argc);   // set.profprint(object)
