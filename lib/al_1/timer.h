// Process timers: one list of timers per process, earliest expiry first, on
// a private millisecond clock that neither jumps when the wall clock is set
// back nor grows without bound. A due timer runs its callback and is then
// rescheduled (repeating kinds) or removed (alarm kinds).
//
// Invariants: the list is ordered by expiry, timers of equal expiry in the
// order they were added; the due timers never run inside themselves.
#pragma once

#include <cstdint>

struct OrderedList;
struct HalTime;

enum TimerKind : int {
    TIMER_REPEAT = 1,          // "Repeating Timer"
    TIMER_ALARM = 2,           // "Alarm Timer"
    TIMER_REPEAT_SIGNAL = 3,   // "Repeating Signal"
    TIMER_ALARM_SIGNAL = 4,    // "Alarm Signal"
};

struct Timer;
using TimerCallback = void (*)(Timer *timer);

struct Timer {
    int owner;               // process number or other key of the creator
    int id;                  // handed out by timers_add_timer
    int interval;            // milliseconds
    int64_t expiry;          // clock time in milliseconds at which it is due
    int kind;                // TimerKind
    TimerCallback callback;  // may be null
};

// Names of the kinds, as the traces show them (index = kind).
extern const char *const TimerDesc[5];

OrderedList *timers_create(void);
void timers_destroy(void);
// Returns the new timer's id, or -1 before timers_create.
int timers_add_timer(int owner, int interval, int kind, TimerCallback callback);
void timers_kill_timer(int id);
void timers_kill_timers_process(int owner);
void timers_kill_signal_timers_process(int owner);
int timers_any_timer_set(void);
int64_t timers_alarm_time(void);
int64_t timers_wait_time(void);
int64_t timers_current_time(void);
void timers_handle_timers(void);

// The wall clock the timer clock reads (HAL_getclock); tests replace it to
// move the wall clock without touching the system's.
extern int (*timers_wall_clock)(HalTime *time);
