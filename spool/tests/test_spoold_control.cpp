// Control requests, start-up cleanup, the orderly stop and printers, in
// process against the real client and dbdrv_mem: cancels of converting
// and queued jobs, the terminate request, the reload request, jobs put
// back at SIGTERM and when their printer changes, logical printers and the
// up and down commands of the printer rows.
#include "spool/tests/spoold_fixture.h"

#include <signal.h>

namespace {

using namespace spool_test;

// Drives the daemon's own functions and checks what they leave in the request and printer rows, in
// the printer list in memory and in the calls to the print script. A test first sets with
// scenario() what the script answers to each option, then adds rows inside in_daemon and runs
// cycles until a row shows the wanted status. Changes to a printer row are committed before the
// daemon reads them. The log and the recorded script calls are examined after in_daemon has
// returned, where 0 means that the body ran to its end.
constexpr long DAY = SP_EPOCH_DAY + 20000;

// Fetches the row anew at each call, so a condition given to cycle_until sees what the last cycle
// wrote.
long stat_of(long seqn) { return sp_get_num(request_row("u2", seqn), rq.stat); }

// A control request of user u2 with the word in tmpf.
int add_control(long seqn, const std::string &word, const std::string &ccby = "")
{
    // The request has its own seqn, while the number inside the word names the job meant: seqn 2
    // with "CAN:1" cancels request 1.
    Request q;
    q.seqn = seqn;
    q.tmpf = word;
    q.ccby = ccby;
    return add_request(q);
}

TEST_F(Spoold, CancelOfAConvertingJobKillsItsFilterAndMarksTheRow)
{
    // The SLEEP text keeps the filter busy, so that the cancel arrives while the job is still
    // converting.
    std::string file = root.write("tmp/job.txt", "SLEEP 3\n");
    scenario("-p 4711\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        // Without this wait the cancel could meet a job that is still waiting, and no filter would
        // have to be killed.
        SP_CHECK(3, cycle_until([] { return stat_of(1) == SPOOL_CONVERTING; }));
        SP_CHECK(4, add_control(2, "CAN:1", "boss") == 0);
        SP_CHECK(5, cycle_until([] { return stat_of(1) == SPOOL_CANCELLED; }));
        SpRow r = request_row("u2", 1);
        // The ccby of the cancel request ends up in the row of the job it cancelled.
        SP_CHECK(6, sp_get_str(r, rq.errm) == "Canceled" && sp_get_str(r, rq.ccby) == "boss");
        SP_CHECK(7, request_row("u2", 2).empty());   // the cancel request is gone
        // The row can say cancelled before the killed filter has been counted out, so the running
        // count is waited for separately.
        SP_CHECK(8, cycle_until([] { return sp.running == 0; }));
        SP_CHECK(9, sp.printer_list.front()->jobs.empty());
        // A second cancel finds no job.
        SP_CHECK(10, add_control(3, "CAN:1") == 0);
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(11, stat_of(1) == SPOOL_CANCELLED);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_NE(messages().find("Cancel for u2-1: Job not found"), std::string::npos) << messages();
    // The script had an answer ready for -p, so a job handed over in spite of the cancel would
    // show here.
    EXPECT_EQ(lp_calls().find("[-p]"), std::string::npos) << lp_calls();
}

TEST_F(Spoold, CancelOfAQueuedJobAsksTheScriptAndFreesThePrinter)
{
    std::string file = root.write("tmp/job.txt", "text\n");
    struct Case { const char *answer; long stat; };
    // Only the answer 1 to -k cancels. With 0 or -1 the row stays at the spooler.
    const Case cases[] = {{"-k 1", SPOOL_CANCELLED}, {"-k 0", SPOOL_AT_SPOOLER}, {"-k -1", SPOOL_AT_SPOOLER}};
    for (const Case &k : cases) {
        // The answer 2 to -q reports the job as still queued, which keeps it at the spooler until
        // the cancel comes.
        scenario("-p 4711\n-s 1\n-q 2\n" + std::string(k.answer) + "\n");
        int rc = in_daemon([&] {
            test_now = moment(DAY, 1200);
            SP_CHECK(1, add_printer("Q1") == 0);
            Request q;
            q.tmpf = file;
            SP_CHECK(2, add_request(q) == 0);
            SP_CHECK(3, cycle_until([] { return stat_of(1) == SPOOL_AT_SPOOLER; }));
            SP_CHECK(4, add_control(2, "CAN:1") == 0);
            int c = 0;
            spoold_cycle(&c);
            SP_CHECK(5, stat_of(1) == k.stat);
            if (k.stat == SPOOL_CANCELLED) {
                // A cancelled job gives up its spooler id, and its printer can take the next job.
                SP_CHECK(6, sp_get_str(request_row("u2", 1), rq.lpid).empty());
                SP_CHECK(7, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << k.answer << "\n" << messages();
    }
    // 4711 is what the script answered to -p; the cancel must pass on that id and not the
    // request's seqn.
    EXPECT_NE(lp_calls().find("[-k] [4711]"), std::string::npos) << lp_calls();
}

TEST_F(Spoold, TerminateRequestStopsTheDaemonAndIsRemovedAtTheNextStart)
{
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        // Two stops insert one request.
        SP_CHECK(1, write_terminate_record() == 0);
        SP_CHECK(2, write_terminate_record() == 0);
        sp_commit();
        // The terminate request has a fixed key, user root and seqn 0, which is where the second
        // stop finds the first one's row.
        SP_CHECK(3, sp_get_str(request_row("root", 0), rq.tmpf) == "TERMINATE");
        SP_CHECK(4, add_control(7, "READ_PRINTER_LIST") == 0);
        SP_CHECK(5, add_control(8, "CAN:99") == 0);
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(6, sp.stopped);
        // The stopping daemon leaves the request in place; removing it is the work of the next
        // start.
        SP_CHECK(7, !request_row("root", 0).empty());
        // The next daemon's start-up removes every control request.
        sp.stopped = false;
        SP_CHECK(8, open_tables() == 0);
        cleanup_queue();
        // Rows 7 and 8 must be gone as well, whether or not the stopping cycle got to them.
        SP_CHECK(9, request_row("root", 0).empty() && request_row("u2", 7).empty() && request_row("u2", 8).empty());
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

TEST_F(Spoold, StartUpReturnsConversionsToWaitingAndFreesBusyPrinters)
{
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        // Q1 is entered as busy with no job behind it, as after a daemon that ended without
        // cleaning up. Q2 is the counterpart, whose status must survive.
        SP_CHECK(1, add_printer("Q1", 1, "A4", "", PRINTER_BUSY) == 0);
        SP_CHECK(2, add_printer("Q2", 1, "A4", "", PRINTER_DOWN) == 0);
        for (long s = 1; s <= 3; ++s) {
            Request q;
            q.seqn = s;
            // No cycle runs in this test, so the file is never converted and need not exist.
            q.tmpf = "/nonexistent";
            q.stat = SPOOL_CONVERTING;
            SP_CHECK(3, add_request(q) == 0);
        }
        clear_busy_fields();
        cleanup_queue();
        for (long s = 1; s <= 3; ++s) SP_CHECK(4, stat_of(s) == SPOOL_WAITING);
        SP_CHECK(5, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        // Only busy is reset to free; a printer that is down stays down over a restart.
        SP_CHECK(6, sp_get_num(printer_row("Q2"), pr.stat) == PRINTER_DOWN);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

TEST_F(Spoold, SigtermMidCycleStopsWithHeldJobsWaitingAgain)
{
    std::string slow = root.write("tmp/slow.txt", "SLEEP 3\n");
    std::string fast = root.write("tmp/fast.txt", "text\n");
    scenario("-p 4711\n-s 1\n-q 2\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        SP_CHECK(2, add_printer("Q2") == 0);
        Request q;
        q.tmpf = fast;
        SP_CHECK(3, add_request(q) == 0);
        // The same Request is used again, so what is not set here keeps the first job's values.
        q.seqn = 2, q.tmpf = slow, q.cdev = "Q2";
        SP_CHECK(4, add_request(q) == 0);
        // Both states have to hold at the same time, one job with the spooler and one in its
        // filter, so that a single stop is tested on both.
        SP_CHECK(5, cycle_until([] { return stat_of(1) == SPOOL_AT_SPOOLER && stat_of(2) == SPOOL_CONVERTING; }));
        // The handler must be in place before the kill, as SIGTERM would otherwise end the
        // process.
        set_signals();
        kill(getpid(), SIGTERM);   // noted only; the cycle stops at its next safe point
        SP_CHECK(6, sp_signal == SIGTERM);
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(7, sp.stopped);
        // Job 1 goes back to waiting although the spooler had it, unlike in the test of a changed
        // printer below.
        SP_CHECK(8, stat_of(1) == SPOOL_WAITING && stat_of(2) == SPOOL_WAITING);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_NE(messages().find("spoold stopped on signal 15"), std::string::npos) << messages();
}

// A printer whose paper changes puts back the jobs it holds that the
// spooler does not have yet; they wait for a printer with their paper. The
// job the spooler has stays there and is followed until it is done: it is
// never handed over a second time.
TEST_F(Spoold, ChangedPrinterPutsBackTheJobsTheSpoolerHasNotAndFollowsTheOne)
{
    std::string file1 = root.write("tmp/job1.txt", "text\n"), file2 = root.write("tmp/job2.txt", "more\n");
    scenario("-p 4711\n-s 1\n-q 2\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file1;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return stat_of(1) == SPOOL_AT_SPOOLER; }));
        // The second job waits in the queue of the busy printer.
        q.seqn = 2;
        q.tmpf = file2;
        SP_CHECK(4, add_request(q) == 0);
        // The front entry is job 2, converted and ready but held back because job 1 occupies the
        // printer.
        SP_CHECK(5, cycle_until([] { return sp.printer_list.front()->jobs.size() == 2 &&
                                            sp.printer_list.front()->jobs.front()->state == JOB_READY; }));
        // Other paper in the printer.
        SpRow p = printer_row("Q1");
        SP_CHECK(6, search_dev_rec(p) == 0);
        sp_set_str(p, pr.tpap, "Letter");
        SP_CHECK(7, update_dev_rec(p) == 0);
        sp_commit();
        int c = 0;
        // Two cycles leave room for both steps: job 2 is put back, and a new search for a printer
        // fails and writes the errm checked below.
        spoold_cycle(&c);
        spoold_cycle(&c);
        SpRow r = request_row("u2", 2);
        SP_CHECK(8, sp_get_num(r, rq.stat) == SPOOL_WAITING);
        SP_CHECK(9, sp_get_str(r, rq.errm) == "Can't find a printer with correct paper");
        SP_CHECK(10, stat_of(1) == SPOOL_AT_SPOOLER);
        // The one entry left is job 1, which the printer must keep in order to follow it to its
        // end.
        SP_CHECK(11, sp.printer_list.front()->jobs.size() == 1);
        // The spooler is done with it: removed, the printer free.
        scenario("-s 1\n-q 1\n");
        // The script now answers 1 to -q instead of 2, which the daemon takes as the job's end.
        SP_CHECK(12, cycle_until([] { return stat_of(1) == SPOOL_REMOVED; }));
        SP_CHECK(13, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        // The printer is free again but holds Letter, so job 2 still finds no paper of its kind.
        SP_CHECK(14, stat_of(2) == SPOOL_WAITING);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // Handed over once.
    std::string calls = lp_calls();
    size_t first = calls.find("[-p]");
    EXPECT_NE(first, std::string::npos) << calls;
    // Searching on from one place past the first hit finds any second handover.
    EXPECT_EQ(calls.find("[-p]", first + 1), std::string::npos) << calls;
}

TEST_F(Spoold, LogicalPrinterChoosesTheLeastLoadedMember)
{
    struct Case {
        const char *status;
        long stats[3];
        int64_t loads[3];
        const char *paper[3];
        int want_reason;
        const char *want;
    };
    // Reason 0 means that a member was chosen, 1 that no member has the paper, 3 that all are
    // down. In the second case P2 and P3 tie at 1000 against 3000 for P1, and the earlier one, P2,
    // is kept.
    const Case cases[] = {
        {"-s 1", {1, 2, 1}, {0, 5000, 0}, {"A4", "A4", "A4"}, 0, "P3"},         // the last free and empty one
        {"-s 1", {2, 2, 2}, {3000, 1000, 1000}, {"A4", "A4", "A4"}, 0, "P2"},   // the first of the least
        {"-s 1", {1, 1, 1}, {0, 0, 0}, {"B5", "A3", "B5"}, 1, ""},             // all other paper
        {"-s 0", {1, 1, 1}, {0, 0, 0}, {"A4", "A4", "B5"}, 3, ""},             // all down
    };
    for (const Case &k : cases) {
        scenario(std::string(k.status) + "\n");
        int rc = in_daemon([&] {
            // Kind 2 makes LP the logical printer; its members are added with kind 1 and tied to
            // it by add_member.
            SP_CHECK(1, add_printer("LP", 2) == 0);
            for (int i = 0; i < 3; ++i) {
                std::string n = "P" + std::to_string(i + 1);
                SP_CHECK(2, add_printer(n, 1, k.paper[i], "", int(k.stats[i])) == 0);
                SP_CHECK(3, add_member("LP", n) == 0);
            }
            // The list has to be read before the loads are set, since they are hung on its
            // entries.
            read_printer_list(false);
            for (int i = 0; i < 3; ++i)
                if (k.loads[i]) {
                    auto j = std::make_unique<PrintJob>();
                    // A printer's load comes from the sizes of the jobs in its list, so one
                    // made-up job with the wanted size is enough. The list takes over ownership of
                    // it.
                    j->size = k.loads[i];
                    j->state = JOB_AT_SPOOLER;
                    sp_find_printer("P" + std::to_string(i + 1))->jobs.push_front(std::move(j));
                }
            PrintJob job;
            sp_blank_request(job.request);
            sp_set_str(job.request, rq.cdev, "LP");
            sp_set_str(job.request, rq.tpap, "A4");
            PrinterListEntry *chosen = nullptr;
            int reason = sel_from_logic(job, &chosen);
            if (reason != k.want_reason) std::fprintf(stderr, "reason %d\n", reason);
            SP_CHECK(4, reason == k.want_reason);
            if (reason == 0) SP_CHECK(5, chosen && chosen->devc() == k.want);
            // With other paper allowed every member fits.
            sp_set_num(job.request, rq.igpe, 1);
            // The first selection leaves its marks on the members it looked at. They are cleared
            // so that the second one considers them all again.
            clear_printer_flags(PRT_EXAMINED);
            if (k.want_reason == 1) SP_CHECK(6, sel_from_logic(job, &chosen) == 0);
            return 0;
        });
        EXPECT_EQ(rc, 0) << k.want << "\n" << messages();
    }
}

TEST_F(Spoold, UpAndDownCommandsOfThePrinterRows)
{
    struct Case { long pcmd, stat; const char *answer; long want; const char *call; };
    // Command 2 takes a printer down and 1 brings it up. The status follows only when the script
    // answers 0; an answer of 1, or one that is no number, leaves it as it was.
    const Case cases[] = {
        {2, PRINTER_FREE, "-d 0", PRINTER_DOWN, "[-d] [Queue 1]"},
        {2, PRINTER_FREE, "-d 1", PRINTER_FREE, "[-d] [Queue 1]"},
        {2, PRINTER_FREE, "-d NOTHING", PRINTER_FREE, "[-d] [Queue 1]"},
        {1, PRINTER_DOWN, "-e 0", PRINTER_FREE, "[-e] [Queue 1]"},
        {1, PRINTER_FREE, "-e 0", PRINTER_FREE, nullptr},   // up already: no call
    };
    for (const Case &k : cases) {
        // Emptied for each case, so that the last one can demand that no call at all was made.
        root.write("tmp/lp_calls", "");
        scenario(std::string(k.answer) + "\n-s 1\n");
        int rc = in_daemon([&] {
            // The row's name Q1 differs from the queue name "Queue 1", and the expected calls show
            // that the script is given the latter.
            SP_CHECK(1, add_printer("Q1", 1, "A4", "", int(k.stat), "Queue 1") == 0);
            SpRow p = printer_row("Q1");
            SP_CHECK(2, search_dev_rec(p) == 0);
            sp_set_num(p, pr.pcmd, k.pcmd);
            SP_CHECK(3, update_dev_rec(p) == 0);
            sp_commit();
            // Reading the printer list carries out the commands itself, so no cycle is needed
            // here.
            read_printer_list(false);
            sp_commit();
            SpRow now = printer_row("Q1");
            // The command is cleared even when the script failed, so it is not tried again at the
            // next reading.
            SP_CHECK(4, sp_get_num(now, pr.pcmd) == 0);
            SP_CHECK(5, sp_get_num(now, pr.stat) == k.want);
            return 0;
        });
        EXPECT_EQ(rc, 0) << k.answer << "\n" << messages();
        if (k.call) EXPECT_NE(lp_calls().find(k.call), std::string::npos) << k.answer << lp_calls();
        else EXPECT_EQ(lp_calls(), "");
    }
}

TEST_F(Spoold, PrinterWithoutReadableStatusIsDisabledUntilRestart)
{
    std::string file = root.write("tmp/job.txt", "text\n");
    // The status answer is no number, while -p would succeed. A job handed over in spite of the
    // unreadable status would therefore appear in the calls checked at the end.
    scenario("-s NOTHING\n-p 4711\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_DOWN; }));
        // Besides the status in the row, the entry in memory carries a flag of its own.
        SP_CHECK(4, sp_find_printer("Q1")->flags & PRT_DISABLED);
        int c = 0;
        spoold_cycle(&c);
        SpRow r = request_row("u2", 1);
        // The job ends in error and does not go back to waiting for this printer.
        SP_CHECK(5, sp_get_num(r, rq.stat) == SPOOL_ERROR && sp_get_str(r, rq.errm) == "Bad printer");
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(lp_calls().find("[-p]"), std::string::npos) << lp_calls();
}

}  // namespace
