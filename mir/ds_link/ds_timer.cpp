// Signal timers of 4GL processes (see ds_timer.h).
#include "mir/ds_link/ds_timer.h"

#include "lib/al_1/timer.h"
#include "lib/ds_1/ds_event.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/process.h"

// The VM's process table and scheduler, linked with every VM.
ProcessHeader *get_process(int pid) __attribute__((weak));
void make_running(ProcessHeader *process) __attribute__((weak));

// Process state of a sleeping process.
constexpr uint8_t DS_PROC_SLEEP = 3;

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
    if (!get_process) return;
    ProcessHeader *p = get_process(pid);
    if (!p || !(p->accepted_signals & DS_SIGNAL_ALARM_BIT)) return;
    p->pending_signals |= DS_SIGNAL_ALARM_BIT;
    if (p->state == DS_PROC_SLEEP && make_running) make_running(p);
}

void CallbackEvent(Timer *timer)
{
    if (!timer) return;
    DsEvent event = {};
    event.word[0] = 16;   // timerEvent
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

void ds_kill_event_timer(int, int timer_id) { timers_kill_timer(timer_id); }
