// The display server's timers of 4GL processes: repeating or one-shot,
// reported as a timer event (kinds 1, 3) or a timer signal (kinds 2, 4).
//
// Times are 64-bit milliseconds of a monotonic clock since DsInitTimers (a
// 32-bit count would wrap after 49.7 days, the wall clock jumps);
// DS_NO_ALARM, all bits set, compares later than any time.
//
// Invariants: a process has at most one signal timer (kind 2 or 4); the
// global alarm is never later than the earliest alarm of any set with
// timers once DsProcessTimers or DsSetTimer has run; a repeating timer has a
// positive interval, so its catch-up loop ends.
#pragma once

#include <cstdint>

typedef uint64_t DsTime;
constexpr DsTime DS_NO_ALARM = ~DsTime(0);

enum DsTimerKind : int {
    DsTimerEvent = 1,
    DsTimerSignal = 2,
    DsTimerEventOnce = 3,
    DsTimerSignalOnce = 4,
};

void DsInitTimers(void);
void DsCloseTimers(void);
DsTime DsCurrentTime(void);
// 0, or -1 when refused (duplicate, second signal timer, bad kind or a
// repeating interval of 0 or below).
int DsSetTimer(int process, int timer_id, int interval, int kind);
int DsKillTimer(int process, int timer_id);
int DsDestroyProcessTimers(int process);
void DsProcessTimers(DsTime now);
DsTime DsAlarmTime(void);
int DsAnyTimerSet(void);
int DsTimerCount(void);
