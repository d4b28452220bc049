// Signal timers of 4GL processes (see ds_timer.h).
#include "mir/ds_link/ds_timer.h"

#include "headers/ds_proto.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds_event.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_vm.h"

// The timer's owner is the process id, so a timer firing in the VM and a DsNtimerSignal from the
// server end in the same handler.
void CallbackSignal(Timer *timer)
{
    if (timer) ds_handle_signal_timer(timer->owner);
}

int ds_set_signal_timer(int pid, int interval_ms)
{
    return timers_add_timer(pid, interval_ms, TIMER_REPEAT_SIGNAL, CallbackSignal);
}

int ds_set_signal_alarm(int pid, int delay_ms)
{
    return timers_add_timer(pid, delay_ms, TIMER_ALARM_SIGNAL, CallbackSignal);
}

void ds_kill_signal_timer(int pid) { timers_kill_signal_timers_process(pid); }

void ds_handle_signal_timer(int pid)
{
    ProcessHeader *p = ds_vm_get_process(pid);
    // The process may have ended, or may not accept the alarm; the signal is then dropped, not
    // kept for later.
    if (!p || !(p->accepted_signals & DS_SIGNAL_ALARM_BIT)) return;
    // Set before the wake-up, so the process finds its reason when it runs. A process that is not
    // asleep just keeps the bit pending.
    p->pending_signals |= DS_SIGNAL_ALARM_BIT;
    if (p->state == PROC_SLEEP) ds_vm_make_running(p);
}

void CallbackEvent(Timer *timer)
{
    if (!timer) return;
    // Zeroed so that the words not set below are 0.
    DsEvent event = {};
    event.word[0] = DsNtimerEvent;
    event.word[1] = timer->owner;
    event.word[2] = timer->id;
    ds_send_event(&event);
}

int ds_set_event_timer(int pid, int interval_ms)
{
    return timers_add_timer(pid, interval_ms, TIMER_REPEAT, CallbackEvent);
}

int ds_set_event_alarm(int pid, int delay_ms)
{
    return timers_add_timer(pid, delay_ms, TIMER_ALARM, CallbackEvent);
}

// The timer id alone selects the timer; the process id is not used.
void ds_kill_event_timer(int, int timer_id) { timers_kill_timer(timer_id); }
