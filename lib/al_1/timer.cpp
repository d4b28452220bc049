// Process timers: the per-process list of timers, earliest expiry first,
// and the millisecond clock they run on.
//
// The clock counts from an origin in whole seconds of the wall clock. When
// the wall clock is set back, the origin moves back with it, so the clock
// never runs backwards; when the clock has run for more than 4,000,000
// seconds, the origin moves forward and every expiry moves down with it, so
// the values stay small. Clock values are 64-bit milliseconds.
#include "lib/al_1/timer.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/list.h"
#include "lib/al_1/mal.h"
#include "lib/hal/hal.h"

#include <cstdio>

static constexpr int TIMER_ALLOC_ID = 50;
static constexpr int64_t TIMER_CLOCK_SPAN = 4000000;   // seconds before the origin moves

const char *const TimerDesc[5] = {"", "Repeating Timer", "Alarm Timer", "Repeating Signal",
                                  "Alarm Signal"};

int (*timers_wall_clock)(HalTime *time) = HAL_getclock;

static OrderedList *timer_list;
static int last_used_timer_id = 10;
static int64_t timer_start_time;   // wall-clock seconds at the clock's origin
static int64_t timer_last_time;    // wall-clock seconds at the last reading
static bool timer_recursive;

static const char *timer_desc(int kind)
{
    return kind >= 1 && kind <= 4 ? TimerDesc[kind] : "Unknown Timer";
}

static void timer_trace(const char *what, const Timer *t)
{
    if (DEBUG_LEVEL & DBG_TIMERS)
        std::fprintf(stderr, "Timer %d: %s (type: %s, interval: %d, process %d)\n", t->id, what,
                     timer_desc(t->kind), t->interval, t->owner);
}

// Strictly earlier only, so that timers of equal expiry keep their order.
static int timer_less_than(void *new_data, void *old_data)
{
    return static_cast<Timer *>(new_data)->expiry < static_cast<Timer *>(old_data)->expiry;
}

static int timer_equal_to(void *key, void *data)
{
    return *static_cast<int *>(key) == static_cast<Timer *>(data)->id;
}

static void timer_free(void *data)
{
    mal_free(data);
}

static Timer *timer_first(void)
{
    OrderedListNode *node = al_olist_first_element(timer_list);
    return node != nullptr ? static_cast<Timer *>(node->data) : nullptr;
}

// Finds the timer and leaves the list's cursor on it.
static Timer *timer_find(int id)
{
    if (!al_olist_find_element(timer_list, &id))
        return nullptr;
    return static_cast<Timer *>(al_olist_get_element(timer_list));
}

static bool timer_is_repeating(int kind)
{
    return kind == TIMER_REPEAT || kind == TIMER_REPEAT_SIGNAL;
}

static bool timer_is_signal(int kind)
{
    return kind == TIMER_REPEAT_SIGNAL || kind == TIMER_ALARM_SIGNAL;
}

static int64_t timer_wall_seconds(int64_t *nsec)
{
    HalTime now = {};
    timers_wall_clock(&now);
    if (nsec != nullptr)
        *nsec = now.nsec;
    return now.sec;
}

OrderedList *timers_create(void)
{
    if (timer_list == nullptr) {
        if (mal_get_group(TIMER_ALLOC_ID) == nullptr)
            mal_reserve_id(TIMER_ALLOC_ID, 0);
        timer_list = al_olist_create(timer_less_than, timer_equal_to, timer_free);
        timer_start_time = timer_last_time = timer_wall_seconds(nullptr);
    }
    return timer_list;
}

void timers_destroy(void)
{
    if (timer_list == nullptr)
        return;
    al_olist_destroy(timer_list);
    timer_list = nullptr;
}

int64_t timers_current_time(void)
{
    int64_t nsec = 0;
    int64_t sec = timer_wall_seconds(&nsec);
    if (sec < timer_last_time) {
        if (DEBUG_LEVEL & DBG_TIMERS)
            std::fprintf(stderr, "Timer, detected system time shift, adjusting startup time.\n");
        timer_start_time -= timer_last_time - sec;
    }
    if (timer_last_time - timer_start_time > TIMER_CLOCK_SPAN) {
        int64_t shift = (timer_last_time - timer_start_time) * 1000;
        timer_start_time = timer_last_time;
        if (timer_list != nullptr)
            for (OrderedListNode *node = timer_list->head; node != nullptr; node = node->next) {
                auto *t = static_cast<Timer *>(node->data);
                t->expiry -= shift;
                timer_trace("reset", t);
            }
    }
    timer_last_time = sec;
    return (sec - timer_start_time) * 1000 + nsec / 1000000;
}

int timers_add_timer(int owner, int interval, int kind, TimerCallback callback)
{
    if (timer_list == nullptr)
        return -1;
    auto *t = static_cast<Timer *>(
        mal_allocater(sizeof(Timer), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, TIMER_ALLOC_ID));
    t->owner = owner;
    t->id = ++last_used_timer_id;
    t->interval = interval;
    t->expiry = timers_current_time() + interval;
    t->kind = kind;
    t->callback = callback;
    al_olist_add_element(timer_list, t);
    timer_trace("created", t);
    return t->id;
}

void timers_kill_timer(int id)
{
    if (timer_list == nullptr)
        return;
    if (Timer *t = timer_find(id)) {
        timer_trace("killed", t);
        al_olist_destroy_element(timer_list);
    }
}

template <class Pred>
static void timer_kill_where(Pred pred)
{
    if (timer_list == nullptr)
        return;
    al_olist_first_element(timer_list);
    while (al_olist_element_valid(timer_list)) {
        auto *t = static_cast<Timer *>(al_olist_get_element(timer_list));
        if (pred(t)) {
            timer_trace("killed", t);
            al_olist_destroy_element(timer_list);   // the cursor moves to the next one
        } else {
            al_olist_next_element(timer_list);
        }
    }
}

void timers_kill_timers_process(int owner)
{
    timer_kill_where([owner](const Timer *t) { return t->owner == owner; });
}

void timers_kill_signal_timers_process(int owner)
{
    timer_kill_where([owner](const Timer *t) { return t->owner == owner && timer_is_signal(t->kind); });
}

int timers_any_timer_set(void)
{
    return timer_list != nullptr && al_olist_get_n_elements(timer_list) > 0 && !timer_recursive ? 1 : 0;
}

int64_t timers_alarm_time(void)
{
    Timer *first = timer_list != nullptr ? timer_first() : nullptr;
    return first != nullptr ? first->expiry : 0;
}

int64_t timers_wait_time(void)
{
    Timer *first = timer_list != nullptr ? timer_first() : nullptr;
    if (first == nullptr)
        return 0;
    int64_t wait = first->expiry - timers_current_time();
    return wait > 0 ? wait : 0;
}

void timers_handle_timers(void)
{
    if (timer_list == nullptr || timer_recursive)
        return;
    timer_recursive = true;
    int64_t now = timers_current_time();
    while (timer_list != nullptr) {
        Timer *t = timer_first();
        if (t == nullptr || t->expiry > now)
            break;
        int id = t->id;
        timer_trace("expired, handle it", t);
        if (t->callback != nullptr) {
            timer_trace("executing callback", t);
            t->callback(t);
            if (timer_list == nullptr || (t = timer_find(id)) == nullptr)
                continue;   // the callback removed it
        } else {
            timer_find(id);   // the cursor on it for the step below
        }
        if (timer_is_repeating(t->kind)) {
            // A repeating timer without a positive interval would be due
            // again at once and keep this run from ever ending: it waits
            // for the next run instead.
            if (t->interval > 0)
                t->expiry += t->interval;
            else
                t->expiry = now + 1;
            al_olist_reorder_element(timer_list);
        } else {
            timer_trace("killed", t);
            al_olist_destroy_element(timer_list);
        }
    }
    timer_recursive = false;
}
