// The daemon's cycle over the example CUPS interface script and a private
// scheduler: a print request reaches the scheduler's queue, a "CAN:"
// request cancels the queued job there, and the printer row's up and down
// commands take the queue down and up; a job handed to a queue that came
// up again in the same cycle is printed once and followed to its end.
#include "spool/tests/lp_cups_fixture.h"
#include "spool/tests/spoold_fixture.h"

#include <algorithm>

namespace {

using namespace spool_test;
using lp_cups_test::CupsScheduler;

constexpr long DAY = SP_EPOCH_DAY + 20000;

long stat_of(long seqn) { return sp_get_num(request_row("u2", seqn), rq.stat); }

struct SpooldOverCups : Spoold {
    CupsScheduler cups;
    void SetUp() override
    {
        if (std::string why = lp_cups_test::cups_missing(); !why.empty())
            GTEST_SKIP() << why;
        Spoold::SetUp();
        std::string failed = cups.start();
        ASSERT_EQ(failed, "");
        setenv("CUPS_SERVER", cups.socket_path.c_str(), 1);
        script(spool_test::read_file(SPOOL_SOURCE_DIR "/lp-cups"));
    }
    void TearDown() override
    {
        cups.stop();
        unsetenv("CUPS_SERVER");
        Spoold::TearDown();
    }
    // Sets the printer row's command and lets the daemon read the printers.
    static int command(long pcmd)
    {
        SpRow p = printer_row("Q1");
        if (search_dev_rec(p) != 0) return 1;
        sp_set_num(p, pr.pcmd, pcmd);
        if (update_dev_rec(p) != 0) return 2;
        sp_commit();
        // The next cycles read the printers and carry the command out.
        return cycle_until([want = pcmd == 2 ? PRINTER_DOWN : PRINTER_FREE] {
                   return sp_get_num(printer_row("Q1"), pr.stat) == want &&
                          sp_get_num(printer_row("Q1"), pr.pcmd) == 0;
               }, 50) ? 0 : 3;
    }
};

TEST_F(SpooldOverCups, CancelAndQueueCommandsReachTheScheduler)
{
    // The queue holds its jobs, so that the one printed stays queued.
    cups.add_queue("Q1", {"-o", "job-hold-until-default=indefinite"});
    std::string file = root.write("tmp/job.txt", "text\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return stat_of(1) == SPOOL_AT_SPOOLER; }, 100));
        std::string lpid = sp_get_str(request_row("u2", 1), rq.lpid);
        SP_CHECK(4, lpid.rfind("Q1-", 0) == 0);
        SP_CHECK(5, cups.run("lpstat", {"-W", "not-completed", "-o"}).out.find(lpid) != std::string::npos);
        SP_CHECK(6, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_BUSY);

        // Still queued: the job stays at the spooler.
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(7, stat_of(1) == SPOOL_AT_SPOOLER);

        Request cancel;
        cancel.seqn = 2;
        cancel.tmpf = "CAN:1";
        SP_CHECK(8, add_request(cancel) == 0);
        SP_CHECK(9, cycle_until([] { return stat_of(1) == SPOOL_CANCELLED; }, 50));
        SP_CHECK(10, cups.run("lpstat", {"-W", "not-completed", "-o"}).out.find(lpid) == std::string::npos);
        SP_CHECK(11, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);

        // Down, then up again.
        SP_CHECK(12, command(2) == 0);
        SP_CHECK(13, cups.run("lpstat", {"-p", "Q1"}).out.find("disabled") != std::string::npos);
        SP_CHECK(14, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_DOWN);
        SP_CHECK(15, command(1) == 0);
        SP_CHECK(16, cups.run("lpstat", {"-p", "Q1"}).out.find("disabled") == std::string::npos);
        SP_CHECK(17, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << spool_test::read_file(cups.root + "/log/error_log");
}

// The printer row says down while the scheduler's queue is up (it was
// enabled behind the daemon's back): the status check before the job is
// handed over finds it up, which marks the printer changed in the very
// cycle the job goes to the scheduler. The job stays with the scheduler,
// is printed once, and its end frees the printer.
TEST_F(SpooldOverCups, AJobHandedToAQueueThatCameUpIsPrintedOnceAndFollowed)
{
    std::string out = cups.add_queue("Q1");
    const std::string text = "one copy of this text\n";
    std::string file = root.write("tmp/job.txt", text);
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1", 1, "A4", "", PRINTER_DOWN) == 0);
        Request q;
        q.tmpf = file;
        q.ncop = 1;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return stat_of(1) != SPOOL_WAITING && stat_of(1) != SPOOL_CONVERTING; }, 200));
        // At the scheduler, or already done with it: never back to waiting.
        SP_CHECK(4, cycle_until([] { return stat_of(1) == SPOOL_REMOVED; }, 300));
        SP_CHECK(5, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        // More cycles change nothing: no second conversion, no second job.
        for (int i = 0; i < 10; ++i) {
            int c = 0;
            spoold_cycle(&c);
        }
        SP_CHECK(7, stat_of(1) == SPOOL_REMOVED);
        SP_CHECK(8, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << spool_test::read_file(cups.root + "/log/error_log");
    // The stand-in filter's conversion of the file, once.
    EXPECT_EQ(CupsScheduler::wait_for_file(out, text.size() + 4), "<<" + text + ">>");
    EXPECT_EQ(filter_calls().size(), filter_calls().find('\n') + 1) << filter_calls();
    auto jobs = cups.run("lpstat", {"-W", "completed", "-o"});
    EXPECT_EQ(std::count(jobs.out.begin(), jobs.out.end(), '\n'), 1) << jobs.out;
}

}  // namespace
