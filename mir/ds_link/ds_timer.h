// Signal timers of 4GL processes: a repeating timer (kind 3) or a one-shot
// alarm (kind 4) on the VM's timer list that wakes a process suspended for
// it. A process waits for one by accepting signal type 4 (bit 0x10 of its
// accepted signals); when the timer fires, bit 0x10 of its pending signals
// is set and a sleeping process is made running.
//
// Invariant: the signal timers of a process go when it ends (the VM core
// calls ds_kill_signal_timer from the end of the process).
#pragma once

// The timer id, or -1 when the VM has no timer list.
int ds_set_signal_timer(int pid, int interval_ms);
int ds_set_signal_alarm(int pid, int delay_ms);
// Removes every signal timer and signal alarm of the process.
void ds_kill_signal_timer(int pid);
// What a signal timer does for the process.
void ds_handle_signal_timer(int pid);

// The bit of signal type 4 (the alarm) in the signal words.
constexpr int DS_SIGNAL_ALARM_BIT = 0x10;

// Event timers of 4GL processes: a repeating timer (kind 1) or a one-shot
// alarm (kind 2) whose firing posts a timer event (type 16, word 1 the
// process, word 2 the timer id) to the process's own queue. The timer id,
// or -1 when the VM has no timer list.
int ds_set_event_timer(int pid, int interval_ms);
int ds_set_event_alarm(int pid, int delay_ms);
void ds_kill_event_timer(int pid, int timer_id);

// The timer-list callbacks of the two kinds.
struct Timer;
void CallbackSignal(Timer *timer);
void CallbackEvent(Timer *timer);
