// Process timers on a wall clock the test moves by hand, so that late runs,
// a clock set back and the long-run reset are tested without touching the
// system's clock.
#include "lib/al_1/timer.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/hal/hal.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Runs the process timers against a clock that moves only when a test changes it. The fixture
// installs that clock before it creates the timer list, so timer times count in milliseconds from
// the fixed start second. A test then adds timers, moves the clock, calls timers_handle_timers and
// compares the intervals its callbacks noted. Moving the clock fires nothing by itself; the
// callbacks run from the handling call. The clock and the noted intervals are shared by all tests
// and reset before each one.
HalTime fake_now = {1700000000, 0};

int fake_clock(HalTime *time)
{
    *time = fake_now;
    return 0;
}

// Carries whole seconds out of the nanoseconds: from 200000000 ns, 800 ms more makes 1000000000,
// so sec grows by 1 and nsec returns to 0. Use it to go forward only, since % keeps a minus sign
// and could leave nsec negative; tests that set the clock back change sec directly.
void advance_ms(int64_t ms)
{
    int64_t ns = fake_now.nsec + ms * 1000000;
    fake_now.sec += ns / 1000000000;
    fake_now.nsec = ns % 1000000000;
}

std::vector<int> fired;   // interval of each timer as it fires

// The interval serves as the timer's label, so timers whose order matters need different
// intervals.
void record(Timer *t)
{
    fired.push_back(t->interval);
}

struct Timers : ::testing::Test {
    void SetUp() override
    {
        timers_wall_clock = fake_clock;
        fake_now = {1700000000, 0};
        fired.clear();
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise run
        // without a list.
        ASSERT_NE(timers_create(), nullptr);
    }
    void TearDown() override
    {
        timers_destroy();
        timers_wall_clock = HAL_getclock;
    }
};

TEST_F(Timers, FirstIdIsElevenAndCreateIsOnce)
{
    auto r = vse_test::in_child([] {
        // The fixture has already made the list and the child inherits it, so this call returns
        // the existing one.
        OrderedList *list = timers_create();
        if (timers_create() != list) return 10;
        if (timers_add_timer(1, 100, TIMER_ALARM, record) != 11) return 11;
        if (timers_add_timer(1, 100, TIMER_ALARM, record) != 12) return 12;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
}

TEST_F(Timers, FireInOrderOfExpiry)
{
    timers_add_timer(1, 100, TIMER_ALARM, record);
    timers_add_timer(1, 50, TIMER_ALARM, record);
    timers_add_timer(1, 50, TIMER_ALARM, nullptr);   // no callback: just removed
    // The alarm time is the earliest expiry counted from the origin, while the wait time is what
    // remains from now: both 50 at time 0, but at 49 the wait is 1.
    EXPECT_EQ(timers_alarm_time(), 50);
    EXPECT_EQ(timers_wait_time(), 50);
    advance_ms(49);
    timers_handle_timers();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(timers_wait_time(), 1);
    advance_ms(51);
    // At 100 the first expiry is 50 ms past, and the wait stops at 0 rather than going negative.
    EXPECT_EQ(timers_wait_time(), 0);
    timers_handle_timers();
    EXPECT_EQ(fired, (std::vector<int>{50, 100}));
    EXPECT_EQ(timers_any_timer_set(), 0);
    EXPECT_EQ(timers_alarm_time(), 0);
    // 0 also means that no timer is set; timers_any_timer_set tells this from a timer that is due.
    EXPECT_EQ(timers_wait_time(), 0);
}

TEST_F(Timers, AlarmOfZeroIsDueAtOnce)
{
    timers_add_timer(1, 0, TIMER_ALARM_SIGNAL, record);
    EXPECT_EQ(timers_any_timer_set(), 1);
    timers_handle_timers();
    EXPECT_EQ(fired, (std::vector<int>{0}));
    EXPECT_EQ(timers_any_timer_set(), 0);
}

TEST_F(Timers, RepeatingTimerAdvancesByItsInterval)
{
    int id = timers_add_timer(1, 1000, TIMER_REPEAT, record);
    advance_ms(1200);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(timers_alarm_time(), 2000);   // expiry + interval, not now + interval
    advance_ms(800);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(timers_alarm_time(), 3000);
    // At 5500, due since 3000: once per missed interval in one run
    // (3000, 4000, 5000).
    advance_ms(3500);
    // Two runs before this one fired once each, so three catch-up calls make five. The expiry ends
    // at 6000, the first multiple of the interval after 5500.
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_EQ(timers_alarm_time(), 6000);
    timers_kill_timer(id);
    EXPECT_EQ(timers_any_timer_set(), 0);
}

TEST_F(Timers, RepeatingTimerWithoutIntervalFiresOncePerRun)
{
    timers_add_timer(1, 0, TIMER_REPEAT, record);
    // Adding an interval of 0 leaves the timer due, so catching up as for other repeating timers
    // would never finish.
    timers_handle_timers();   // must end
    EXPECT_EQ(fired.size(), 1u);
    advance_ms(5);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 2u);
}

void kill_self(Timer *t)
{
    // Reads the timer before killing it, as it may not be used afterwards.
    fired.push_back(t->interval);
    timers_kill_timer(t->id);
}

// -1 is neither answer the tests expect, so it shows if the callback never ran.
int seen_any_timer_set = -1;
void look_at_set(Timer *t)
{
    seen_any_timer_set = timers_any_timer_set();
    timers_handle_timers();   // a run inside a run does nothing
    fired.push_back(t->interval);
}

TEST_F(Timers, CallbacksMayKillTheirTimerAndDoNotRunTimersAgain)
{
    timers_add_timer(1, 10, TIMER_REPEAT, kill_self);
    timers_add_timer(1, 20, TIMER_ALARM, look_at_set);
    timers_add_timer(1, 20, TIMER_ALARM, record);
    advance_ms(20);
    timers_handle_timers();
    // At 20 the repeating timer is due for both 10 and 20, but it kills itself in its first call,
    // so 10 appears once.
    EXPECT_EQ(fired, (std::vector<int>{10, 20, 20}));
    EXPECT_EQ(seen_any_timer_set, 0);
    EXPECT_EQ(timers_any_timer_set(), 0);
}

TEST_F(Timers, KillByOwner)
{
    timers_add_timer(1, 10, TIMER_REPEAT, record);
    timers_add_timer(1, 10, TIMER_REPEAT_SIGNAL, record);
    timers_add_timer(1, 10, TIMER_ALARM_SIGNAL, record);
    timers_add_timer(2, 10, TIMER_ALARM_SIGNAL, record);
    timers_kill_signal_timers_process(1);
    timers_kill_timer(9999);   // unknown id: nothing
    advance_ms(10);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 2u);   // owner 1's plain timer, owner 2's signal timer
    // Takes owner 1's remaining repeating timer, which would be due again at 20, so the count
    // stays at 2.
    timers_kill_timers_process(1);
    advance_ms(10);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(timers_any_timer_set(), 0);
}

TEST_F(Timers, ClockSetBackDoesNotDelayTimers)
{
    timers_add_timer(1, 2000, TIMER_ALARM, record);
    advance_ms(1000);
    // This reading makes 1000 the last known time, the value that must hold once the clock goes
    // back.
    EXPECT_EQ(timers_current_time(), 1000);
    fake_now.sec -= 3600;   // the wall clock goes back an hour
    EXPECT_EQ(timers_current_time(), 1000);
    advance_ms(1000);
    EXPECT_EQ(timers_current_time(), 2000);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Timers, LongRunMovesTheOriginAndTheExpiries)
{
    timers_add_timer(1, 5000, TIMER_ALARM, record);
    fake_now.sec += 4000001;
    EXPECT_EQ(timers_current_time(), 4000001000);   // 64-bit milliseconds: no wrap
    EXPECT_EQ(timers_alarm_time(), 5000);
    // The next reading finds the last one too far from the origin: the
    // origin moves there and the expiries move down by the same span.
    EXPECT_EQ(timers_current_time(), 0);
    // The expiry becomes -3999996000, which lies before the new time 0, so the timer is due at
    // once and still fires.
    EXPECT_EQ(timers_alarm_time(), 5000 - 4000001000);
    EXPECT_EQ(timers_wait_time(), 0);
    timers_handle_timers();
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Timers, Traces)
{
    auto r = vse_test::in_child([] {
        DEBUG_LEVEL |= 0x80;
        // With interval 0 a single run takes the timer through all four traced stages; "killed"
        // appears without a kill call because a spent alarm is removed.
        int id = timers_add_timer(7, 0, TIMER_ALARM, record);
        timers_handle_timers();
        std::fprintf(stderr, "id=%d\n", id);
        // Setting the clock back is not noticed until the next reading, which writes the time
        // shift message.
        fake_now.sec -= 10;
        timers_current_time();
        return 0;
    });
    // Takes exactly two characters after "id=", so the id must lie between 10 and 99.
    const std::string want_id = r.err.substr(r.err.find("id=") + 3, 2);
    for (const char *what : {"created", "expired, handle it", "executing callback", "killed"}) {
        std::string line = "Timer " + want_id + ": " + what + " (type: Alarm Timer, interval: 0, process 7)\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    EXPECT_NE(r.err.find("Timer, detected system time shift, adjusting startup time.\n"),
              std::string::npos);
}

}  // namespace
