// Display-server timers (see ds_timer.h).
#include "lib/ds_1/ds_timer.h"

#include <cstddef>
#include <ctime>

#include "headers/vse_assert.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_hash.h"
#include "lib/ds_1/ds_text.h"

namespace {

// Keeps a hash table of timer sets by process, each with its own table of timer records by id, and
// turns elapsed times into events or signals. DsSetTimer files a record and lowers two cached
// alarms, the set's and the global one. DsProcessTimers rebuilds the global alarm from the sets,
// looking into a set's timers only when its own alarm is due. After a kill a cached alarm may be
// too early, which costs one needless pass; too late, it would leave a due timer unfired.
struct DsTimerRecord {
    uint32_t id;   // key
    void *next;
    void *prev;
    int kind;
    int interval;
    DsTime alarm;
};

struct DsTimerSet {
    uint32_t process;   // key
    void *next;
    void *prev;
    DsTime alarm;
    DsTimerRecord *signal_timer;
    DsHashTable *timers;
};

DsHashTable *ds_timer_sets = nullptr;
DsTime ds_alarm = DS_NO_ALARM;
int ds_timer_count = 0;
DsTime ds_firing_time = 0;
timespec ds_clock_base = {0, 0};

// Handed to each set's table as its release function, so the count falls here and DsKillTimer does
// not lower it itself.
void ds_free_timer(void *record)
{
    mal_free(record);
    ds_timer_count--;
}

// The timers go first, because their table is reached through the set.
void ds_free_set(void *record)
{
    auto *set = static_cast<DsTimerSet *>(record);
    DsDestroyHashTable(set->timers);
    mal_free(set);
}

DsTimerSet *ds_set_of(int process)
{
    return ds_timer_sets ? static_cast<DsTimerSet *>(DsGetHashElement(ds_timer_sets, uint32_t(process)))
                         : nullptr;
}

// Kinds 1 and 2 repeat, kinds 2 and 4 signal; kind 2 is thus in both groups.
bool ds_repeats(int kind) { return kind == DsTimerEvent || kind == DsTimerSignal; }
bool ds_signals(int kind) { return kind == DsTimerSignal || kind == DsTimerSignalOnce; }

}  // namespace

void DsInitTimers(void)
{
    if (!ds_timer_sets)
        ds_timer_sets = DsCreateHashTable(11, int(offsetof(DsTimerSet, process)),
                                          int(offsetof(DsTimerSet, next)),
                                          int(offsetof(DsTimerSet, prev)), ds_free_set);
    clock_gettime(CLOCK_MONOTONIC, &ds_clock_base);
    ds_alarm = DS_NO_ALARM;
}

void DsCloseTimers(void)
{
    DsDestroyHashTable(ds_timer_sets);
    ds_timer_sets = nullptr;
    ds_alarm = DS_NO_ALARM;
    ds_timer_count = 0;
}

DsTime DsCurrentTime(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative: from 10 s 900 ms to 12 s 100 ms it gives 2000 -
    // 800 = 1200.
    int64_t ms = (int64_t(now.tv_sec) - ds_clock_base.tv_sec) * 1000 +
                 (int64_t(now.tv_nsec) - ds_clock_base.tv_nsec) / 1000000;
    return ms > 0 ? DsTime(ms) : 0;
}

int DsSetTimer(int process, int timer_id, int interval, int kind)
{
    // Checked before anything is created, so a refused call leaves no empty set behind. A one-shot
    // timer may have an interval of 0 or below; it is then due at once.
    if (kind < DsTimerEvent || kind > DsTimerSignalOnce || (ds_repeats(kind) && interval <= 0)) {
        DsError("DsSetTimer", DS_INTERR);
        return -1;
    }
    if (!ds_timer_sets) DsInitTimers();
    DsTimerSet *set = ds_set_of(process);
    if (!set) {
        set = static_cast<DsTimerSet *>(
            mal_allocater(sizeof(DsTimerSet), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        set->process = uint32_t(process);
        // The zeroed record would otherwise hold alarm 0, which is earlier than any real alarm and
        // could not be lowered.
        set->alarm = DS_NO_ALARM;
        set->timers = DsCreateHashTable(5, int(offsetof(DsTimerRecord, id)),
                                        int(offsetof(DsTimerRecord, next)),
                                        int(offsetof(DsTimerRecord, prev)), ds_free_timer);
        _DsPutHashElement(ds_timer_sets, set);
    }
    // A second signal timer is refused even under a new id, since the set has room for one pointer
    // to it.
    if (DsGetHashElement(set->timers, uint32_t(timer_id)) || (ds_signals(kind) && set->signal_timer)) {
        DsError("DsSetTimer", DS_DUBLICATETIMERS, timer_id, process);
        return -1;
    }
    auto *t = static_cast<DsTimerRecord *>(
        mal_allocater(sizeof(DsTimerRecord), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    t->id = uint32_t(timer_id);
    t->kind = kind;
    t->interval = interval;
    t->alarm = DsCurrentTime() + DsTime(interval > 0 ? interval : 0);
    _DsPutHashElement(set->timers, t);
    if (ds_signals(kind)) set->signal_timer = t;
    if (t->alarm < set->alarm) set->alarm = t->alarm;
    if (t->alarm < ds_alarm) ds_alarm = t->alarm;
    ds_timer_count++;
    return 0;
}

int DsKillTimer(int process, int timer_id)
{
    DsTimerSet *set = ds_set_of(process);
    DsTimerRecord *t = nullptr;
    // Timer id 0 stands for the process's signal timer, whatever id it was set with.
    if (set)
        t = timer_id == 0 ? set->signal_timer
                          : static_cast<DsTimerRecord *>(DsGetHashElement(set->timers, uint32_t(timer_id)));
    if (!t) {
        DsError("DsKillTimer", DS_UNKNOWNTIMER, timer_id, process);
        return -1;
    }
    // Cleared before the record is freed, or the set would keep a dangling pointer and refuse the
    // next signal timer.
    if (set->signal_timer == t) set->signal_timer = nullptr;
    _DsDestroyHashElement(set->timers, t);
    // With other timers left the alarm stays as it is, perhaps too early; the next pass that finds
    // it due recomputes it.
    if (set->timers->count == 0) set->alarm = DS_NO_ALARM;
    return 0;
}

int DsDestroyProcessTimers(int process)
{
    DsTimerSet *set = ds_set_of(process);
    if (!set) return 0;
    _DsDestroyHashElement(ds_timer_sets, set);
    return 0;
}

static void ds_fire(DsTimerSet *set, DsTimerRecord *t)
{
    // A signal carries the process but no timer id, unlike the event below.
    if (ds_signals(t->kind)) {
        DsSendSignal(DsNtimerSignal, int(set->process), 0);
        return;
    }
    DsEvent event = {};
    event.word[0] = DsNtimerEvent;
    event.word[1] = int32_t(set->process);
    event.word[2] = int32_t(t->id);
    DsSendEvent(&event);
}

struct DsFirePass {
    DsTimerSet *set;
    DsTime now;
};

static int ds_process_timer(void *record, void *data)
{
    auto *t = static_cast<DsTimerRecord *>(record);
    auto *pass = static_cast<DsFirePass *>(data);
    DsTimerSet *set = pass->set;
    // Missed periods are made up one by one: with alarm 1000, interval 100 and now 1250 it fires
    // three times and leaves the alarm at 1300.
    while (t->alarm <= pass->now) {
        ds_fire(set, t);
        if (!ds_repeats(t->kind)) {
            if (set->signal_timer == t) set->signal_timer = nullptr;
            _DsDestroyHashElement(set->timers, t);
            if (set->timers->count == 0) set->alarm = DS_NO_ALARM;
            return 0;
        }
        // A repeating timer has a positive interval, so this loop ends.
        VSE_ASSERT(t->interval > 0);
        t->alarm += DsTime(t->interval);
    }
    if (t->alarm < set->alarm) set->alarm = t->alarm;
    return 0;
}

static int ds_process_set(void *record, void *data)
{
    auto *set = static_cast<DsTimerSet *>(record);
    DsTime now = *static_cast<DsTime *>(data);
    if (set->timers->count > 0 && set->alarm <= now) {
        // Reset first, because the walk can only lower it: each timer that remains offers its next
        // alarm.
        set->alarm = DS_NO_ALARM;
        DsFirePass pass = {set, now};
        _DsForHashTable(set->timers, ds_process_timer, &pass);
        if (set->alarm <= now)
            DsError("DsProcessTimers", "pt->alarm_time %d <= ds_current_time %d\n", int(set->alarm),
                    int(now));
    }
    // Sets that were not due take part too, as the global alarm was reset before the walk.
    if (set->timers->count > 0 && set->alarm < ds_alarm) ds_alarm = set->alarm;
    return 0;
}

void DsProcessTimers(DsTime now)
{
    ds_alarm = DS_NO_ALARM;
    ds_firing_time = now;
    if (!ds_timer_sets) return;
    _DsForHashTable(ds_timer_sets, ds_process_set, &now);
    if (ds_alarm <= now)
        DsError("DsProcessTimers", "alarm_time %d <= current_time %d\n", int(ds_alarm), int(now));
}

DsTime DsAlarmTime(void) { return ds_alarm; }
int DsAnyTimerSet(void) { return ds_timer_count > 0 ? 1 : 0; }
int DsTimerCount(void) { return ds_timer_count; }
