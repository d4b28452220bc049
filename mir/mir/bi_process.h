// The process built-ins: 4GL processes start, wait for, signal, inspect
// and end other processes of their VM, read their own arguments and hand
// variables around by id; and `mul_vsh_error`, the fatal run-time error of
// the current process, through which every run-time error goes.
//
// Built-ins that wait follow the scheduler's protocol: they set CPU_ENTRY
// (the call runs again), usually RE_ENTRY (the next run is a resumption)
// and a wait bit, put the process to sleep and give up the slice.
//
// Each built-in takes the argument count and gives the result type code of
// the value interface (1 long, 3 string, 5 none).
#pragma once

struct ProcessHeader;
struct ObjectInProcess;

int bi_activate(int argc);            // activate(object, args...)
int bi_act_and_sleep(int argc);       // act.and.sleep(object, args...)
int bi_wait_and_activate(int argc);   // wait.and.activate(object, args...)
int bi_reactivate(int argc);          // reactivate(pid)
int bi_sleep(int argc);               // sleep(pid)
int bi_wait(int argc);                // wait(pid variable, mode)
int bi_abort(int argc);               // abort()
int bi_kill(int argc);                // kill(pid)
int bi_kill_pgrp(int argc);           // kill.pgrp(group)
int bi_suspend(int argc);             // suspend(milliseconds)
int bi_signal(int argc);              // signal(type, mode)
int bi_renice(int argc);              // renice(pid, priority)
int bi_pstat(int argc);               // pstat(pid, session variable, status array)
int bi_oipstat(int argc);             // oipstat(pid, instance, name variable)
int bi_obj_in_core(int argc);         // obj_in_core(listing variable)
int bi_ptrace(int argc);              // ptrace(pid, name, text)
int bi_set_pgrp(int argc);            // set.pgrp(pid, group)
int bi_get_pgrp(int argc);            // get.pgrp(pid)
int bi_argv(int argc);                // argv$(n)
int bi_argc(int argc);                // argc()
int bi_zoom_to(int argc);             // zoom.to$(object, kind, field, return field, zoom kind)
int bi_get_symbol(int argc);          // get.symbol(name)
int bi_link_on_stack(int argc);       // link.on.stack(id)
int bi_push_by_name(int argc);        // push.by.name(name)
int bi_on_change_check(int argc);     // on.change.check(variable)
int bi_off_change_check(int argc);    // off.change.check(variable)
int bi_changed(int argc);             // changed(variable)
int bi_not_curr(int argc);            // not.curr(variables...)

// The process's object instance of that number, or null.
ObjectInProcess *get_oipl(ProcessHeader *process, int instance_number);

// Bits of the accepted and pending signal words: signal type n is bit n.
constexpr int BI_SIGNAL_TYPES = 10;
constexpr int BI_SIGNAL_ALARM = 4;
constexpr int BI_SIGNAL_CHILD = 5;
// "pstat" values are 4GL longs: larger counts clamp to this.
constexpr long BI_LONG_MAX = 2147483647L;
// Debug bit of -dbgmulact: the traces of these built-ins.
constexpr int BI_DEBUG_MULACT = 0x80;
