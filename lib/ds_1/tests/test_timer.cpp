// The display server's timers: firing, catch-up, one-shots, signal timers,
// refusals; the events and signals they send are read back from the stream.
#include <gtest/gtest.h>

#include "lib/ds_1/tests/ds_test_util.h"

using ds_test::Bytes;

namespace {

// Drives the timer table with chosen clock values, so nothing waits, and reads the result back
// from the bytes DsProcessTimers writes. Every test starts from an emptied link and a freshly
// initialised table. sent() feeds the captured output to the message reader and keeps the class
// with the timer id of an event or the number of a signal. DsSetTimer reads the clock itself, so
// tests recover the set time from DsAlarmTime() minus the interval.
class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds_test::reset_link();
        DsCloseTimers();
        DsInitTimers();
    }
    void TearDown() override { DsCloseTimers(); }

    // The classes and objects of the messages written since the last call.
    std::vector<std::pair<int, int>> sent()
    {
        ds_test::feed(ds_test::output());
        // A new capture must start here, or the next call would return these messages again.
        ds_test::capture_output();
        std::vector<std::pair<int, int>> out;
        while (DsReadMessageNumber()) {
            int cls = DsReadMessageClass();
            if (cls == DsClassEvent) {
                DsEvent e;
                DsReadEvent(&e);
                out.emplace_back(cls, e.word[2]);
            } else if (cls == DsClassSignal) {
                int s, p, v;
                DsReadSignal(&s, &p, &v);
                out.emplace_back(cls, s);
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(Timers, RepeatingTimerCatchesUpEveryMissedInterval)
{
    ASSERT_EQ(DsSetTimer(5, 77, 100, DsTimerEvent), 0);
    DsTime set_at = DsAlarmTime() - 100;
    // At +350 the deadlines +100, +200 and +300 have passed, which gives three events and leaves
    // +400 as the next alarm.
    DsProcessTimers(set_at + 350);
    auto s = sent();
    EXPECT_EQ(s, (std::vector<std::pair<int, int>>(3, {DsClassEvent, 77})));
    EXPECT_EQ(DsAlarmTime(), set_at + 400);
    DsProcessTimers(set_at + 399);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(DsAnyTimerSet(), 1);
}

TEST_F(Timers, OneShotSignalTimerFiresOnceAndIsGone)
{
    ASSERT_EQ(DsSetTimer(5, 1, 10, DsTimerSignalOnce), 0);
    EXPECT_EQ(DsSetTimer(5, 2, 10, DsTimerSignalOnce), -1);   // one signal timer per process
    EXPECT_TRUE(ds_test::reports().any("dublicate timer id 2 in process 5"));
    EXPECT_EQ(DsSetTimer(5, 1, 10, DsTimerEvent), -1);        // the id is taken
    // A repeating timer of interval 10 would fire 101 times up to this moment; one signal proves
    // the one-shot.
    DsProcessTimers(DsAlarmTime() + 1000);
    EXPECT_EQ(sent(), (std::vector<std::pair<int, int>>{{DsClassSignal, DsNtimerSignal}}));
    EXPECT_EQ(DsAnyTimerSet(), 0);
    EXPECT_EQ(DsAlarmTime(), DS_NO_ALARM);
    EXPECT_EQ(DsSetTimer(5, 2, 10, DsTimerSignalOnce), 0);    // free again
}

TEST_F(Timers, KillsAndRefusals)
{
    EXPECT_EQ(DsAlarmTime(), DS_NO_ALARM);
    EXPECT_EQ(DsAnyTimerSet(), 0);
    ASSERT_EQ(DsSetTimer(5, 9, 50, DsTimerSignal), 0);
    ASSERT_EQ(DsSetTimer(5, 10, 50, DsTimerEventOnce), 0);
    EXPECT_EQ(DsKillTimer(5, 0), 0);   // the signal timer
    EXPECT_EQ(DsTimerCount(), 1);
    EXPECT_EQ(DsKillTimer(5, 42), -1);
    EXPECT_TRUE(ds_test::reports().any("unknown timer id 42 in process 5"));
    // Ids belong to a process: timer 10 exists, but in process 5.
    EXPECT_EQ(DsKillTimer(6, 10), -1);
    // A repeating timer of interval 0 would never leave its catch-up loop.
    EXPECT_EQ(DsSetTimer(5, 11, 0, DsTimerEvent), -1);
    EXPECT_EQ(DsSetTimer(5, 12, -5, DsTimerSignal), -1);
    EXPECT_EQ(DsSetTimer(5, 13, 0, DsTimerEventOnce), 0);   // a one-shot fires once
    // The interval is valid, so the kind 7 is what gets refused.
    EXPECT_EQ(DsSetTimer(5, 14, 10, 7), -1);
    DsDestroyProcessTimers(5);
    EXPECT_EQ(DsTimerCount(), 0);
    EXPECT_EQ(DsAnyTimerSet(), 0);
}

TEST_F(Timers, EarliestAlarmOverProcesses)
{
    ASSERT_EQ(DsSetTimer(1, 1, 500, DsTimerEvent), 0);
    DsTime base = DsAlarmTime() - 500;
    ASSERT_EQ(DsSetTimer(2, 1, 100, DsTimerEvent), 0);
    // The second timer is set slightly after base; the bound leaves 100 units for that delay.
    EXPECT_LE(DsAlarmTime(), base + 200);
    DsTime first = DsAlarmTime();
    DsProcessTimers(first);
    auto s = sent();
    // Only process 2 is due at this time; process 1 waits until base + 500.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(DsAlarmTime(), first + 100);
    DsProcessTimers(base + 10000);
    EXPECT_GT(DsAlarmTime(), base + 10000);
    EXPECT_TRUE(ds_test::reports().errors.empty());
}
