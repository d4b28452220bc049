// The daemon's cycle in process against the real client and dbdrv_mem:
// requests written into xqaad320 are taken, converted by the stand-in
// filter, handed to the fake interface script and followed until the
// spooler is done; printers, control requests, cleanup and purge.
#include "spool/tests/spoold_fixture.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace spool_test;

constexpr long DAY = SP_EPOCH_DAY + 20000;

// A file to print below the root's tmp, owned by root.
std::string print_file(const vse_test::VseRoot &root, const std::string &name, const std::string &text)
{
    return root.write("tmp/" + name, text);
}

// Follows one request through its whole life. The scenario is changed halfway, from a job still
// queued to a job that is gone, so the same row is seen first at the spooler and then removed.
TEST_F(Spoold, RequestIsConvertedQueuedFollowedAndRemoved)
{
    std::string file = print_file(root, "job1.txt", "hello\n");
    scenario("-p 4711\n-q 2\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        // The filter ends at a time of its own, so the number of cycles before the script has
        // answered is not fixed.
        SP_CHECK(3, cycle_until([] { return sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_AT_SPOOLER; }));
        SpRow r = request_row("u2", 1);
        SP_CHECK(4, sp_get_str(r, rq.lpid) == "4711");
        SP_CHECK(5, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_BUSY);
        SP_CHECK(6, sp_get_str(printer_row("Q1"), pr.lpid) == "4711");
        // The converted file is what the script was given.
        PrintJob *job = sp.printer_list.front()->jobs.front().get();
        SP_CHECK(7, read_file(job->output) == "<<hello\n>>");
        struct stat st;
        // The converted text may be confidential, so group and others must have no access to it.
        SP_CHECK(8, stat(job->output.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
        // The path is copied because job is a plain pointer to an object that printer_list owns,
        // and the job is released when the request finishes.
        std::string output = job->output;
        // Still at the spooler: nothing changes.
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(9, sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_AT_SPOOLER);
        // Gone from the spooler, no storage time: removed with its file.
        FILE *f = std::fopen((std::string(get_vse()) + "/tmp/lp_scenario").c_str(), "w");
        std::fputs("-q 1\n-s 1\n", f);
        // Closing flushes the new scenario to disk; it has to happen before the next cycle makes
        // the script read it.
        std::fclose(f);
        spoold_cycle(&c);
        r = request_row("u2", 1);
        SP_CHECK(10, sp_get_num(r, rq.stat) == SPOOL_REMOVED);
        // The spooler's job id is kept only while the job is there, so a removed request has none.
        SP_CHECK(11, sp_get_str(r, rq.lpid).empty());
        SP_CHECK(12, access(file.c_str(), F_OK) != 0);
        SP_CHECK(13, access(output.c_str(), F_OK) != 0);
        SP_CHECK(14, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // The script's print call, every value one argument.
    EXPECT_NE(lp_calls().find("] [-p] [-d] [Q1] [-n] [2] [-f] [" + root.path("tmp/prtmp")), std::string::npos)
        << lp_calls();
    // The newline in the pattern proves that the user is the last argument of the call.
    EXPECT_NE(lp_calls().find("] [-u] [root]\n"), std::string::npos) << lp_calls();
    EXPECT_NE(lp_calls().find("[-q] [4711]"), std::string::npos) << lp_calls();
    // The pattern stops at -o because the name of the output file is chosen at run time.
    EXPECT_NE(filter_calls().find("[-pnotrans] [-c0] [-i" + file + "] [-f0] [-t0] [-l0] [-m0] [-n0] [-o"),
              std::string::npos)
        << filter_calls();
}

// Whether the request left the states of a request being worked on.
bool settled(const std::string &user, long seqn)
{
    // Errors count as settled too, so cycle_until also ends when a request fails; the caller must
    // still check which status was reached.
    long s = sp_get_num(request_row(user, seqn), rq.stat);
    return s != SPOOL_WAITING && s != SPOOL_CONVERTING;
}

// One answer of the script to a print call and what the request's row must hold afterwards: its
// status, its error text and the spooler's job id.
struct Answer {
    const char *scenario;
    long stat;
    const char *errm, *lpid;
};
// An answer is taken as a job id with its full text, so "JOB-7 queued" keeps the blank and the
// second word. A 0 means printed with nothing left to follow, and for -1 the text behind the bar
// becomes the error message.
const Answer answers[] = {
    {"-p 4711", SPOOL_AT_SPOOLER, "", "4711"},
    {"-p 0", SPOOL_PRINTED, "", ""},
    {"-p -1|Paper jam", SPOOL_ERROR, "Paper jam", ""},
    {"-p NOTHING", SPOOL_ERROR, "No answer from the print interface script", ""},
    {"-p JOB-7 queued", SPOOL_AT_SPOOLER, "", "JOB-7 queued"},
    {"-p SLEEP 30", SPOOL_ERROR, "Print interface script did not answer within 1 seconds", ""},
};

TEST_F(Spoold, ScriptAnswersToPrintSetTheRequest)
{
    // Every round adds Q1 and request 1 anew, so a round must not find the rows of the one before.
    for (const Answer &a : answers) {
        std::string file = print_file(root, "job.txt", "text\n");
        scenario(std::string(a.scenario) + "\n-s 1\n-q 2\n");
        int rc = in_daemon([&] {
            test_now = moment(DAY, 1200);
            // One second makes the SLEEP 30 case run into the timeout quickly, and it is the
            // number expected in that case's error text.
            sp.lp_timeout = 1;
            SP_CHECK(1, add_printer("Q1") == 0);
            Request q;
            q.tmpf = file;
            // With a storage time the request answered with 0 stays at SPOOL_PRINTED; without one
            // it would be removed, as the first test shows for a finished job.
            q.sttm = 5;
            SP_CHECK(2, add_request(q) == 0);
            SP_CHECK(3, cycle_until([] { return settled("u2", 1); }));
            SpRow r = request_row("u2", 1);
            if (sp_get_num(r, rq.stat) != a.stat || sp_get_str(r, rq.errm) != a.errm ||
                sp_get_str(r, rq.lpid) != a.lpid) {
                // The return code only names the failed check, so the values found are printed
                // before returning 4, the number that belongs between checks 3 and 5.
                std::fprintf(stderr, "stat %ld errm '%s' lpid '%s'\n", sp_get_num(r, rq.stat),
                             sp_get_str(r, rq.errm).c_str(), sp_get_str(r, rq.lpid).c_str());
                return 4;
            }
            // A job that is not at the spooler is released with its output.
            if (a.stat != SPOOL_AT_SPOOLER) {
                SP_CHECK(5, sp.printer_list.front()->jobs.empty());
                SP_CHECK(6, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_FREE);
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << a.scenario << "\n" << messages();
    }
    // No converted file is left behind.
    for (const auto &e : fs::directory_iterator(root.path("tmp")))
        EXPECT_EQ(e.path().filename().string().rfind("prtmp", 0), std::string::npos) << e.path();
}

// Each case names a path the daemon must not hand to the filter. Besides the status, the test
// checks whether the path is left alone, since refusing a file must not delete it.
TEST_F(Spoold, FilesTheRequestsUserMayNotPrintGetStatusThree)
{
    std::string other = root.write("tmp/other.txt", "x\n");
    // Root could read this file all the same, so the case shows that ownership is checked and not
    // just whether the file opens.
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    std::string target = root.write("tmp/target.txt", "secret\n");
    std::string link = root.path("tmp/link.txt");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string empty = root.write("tmp/empty.txt", "");
    fs::create_directories(root.path("tmp/dir"));
    // The field gone tells whether the path is absent afterwards; for the missing file that is
    // true from the start.
    struct Case { std::string tmpf; long stat; bool gone; };
    const Case cases[] = {
        {root.path("tmp/missing.txt"), SPOOL_NO_FILE, true},
        {link, SPOOL_NO_FILE, false},
        {other, SPOOL_NO_FILE, false},
        {root.path("tmp/dir"), SPOOL_NO_FILE, false},
        {empty, SPOOL_REMOVED, true},
    };
    scenario("-p 4711\n-s 1\n");
    for (const Case &c : cases) {
        int rc = in_daemon([&] {
            test_now = moment(DAY, 1200);
            SP_CHECK(1, add_printer("Q1") == 0);
            Request q;
            q.tmpf = c.tmpf;
            SP_CHECK(2, add_request(q) == 0);
            SP_CHECK(3, cycle_until([] { return settled("u2", 1); }));
            SP_CHECK(4, sp_get_num(request_row("u2", 1), rq.stat) == c.stat);
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.tmpf << "\n" << messages();
        // access follows links, so for the link case this looks at the target, which must still
        // exist.
        EXPECT_EQ(access(c.tmpf.c_str(), F_OK) != 0, c.gone) << c.tmpf;
    }
    EXPECT_EQ(read_file(target), "secret\n");
    EXPECT_EQ(filter_calls(), "") << "no filter runs for a file that cannot be printed";
    EXPECT_NE(messages().find("Can't access '" + link + "'"), std::string::npos) << messages();
}

TEST_F(Spoold, FailedFilterGivesStatusElevenWithItsExitStatus)
{
    std::string file = print_file(root, "job.txt", "EXIT 3\n");
    scenario("-p 4711\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return settled("u2", 1); }));
        SpRow r = request_row("u2", 1);
        SP_CHECK(4, sp_get_num(r, rq.stat) == SPOOL_ERROR);
        SP_CHECK(5, sp_get_str(r, rq.errm) == "Filter exit status 3");
        // The failed child must be reaped and counted off, or it would go on using up one of the
        // maxproc places.
        SP_CHECK(6, sp.running == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // Only the print call is ruled out, because status calls for the printer may well be in the
    // log.
    EXPECT_EQ(lp_calls().find("[-p]"), std::string::npos) << lp_calls();
}

// Checks the expiry moment computed when a job finishes, then calls purge_jobs directly one minute
// before it and exactly at it.
TEST_F(Spoold, FinishedJobWithStorageTimeExpiresAndIsPurged)
{
    std::string file = print_file(root, "job.txt", "text\n");
    scenario("-p 4711\n-s 1\n-q 1\n");
    int rc = in_daemon([&] {
        // Printed at 22:10 UTC with 30 hours to keep: the day after the next, 04:10.
        test_now = moment(DAY, 2210);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        q.sttm = 30;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_PRINTED; }));
        SpRow r = request_row("u2", 1);
        // 22:10 plus 24 hours is 22:10 on DAY + 1, and the other 6 hours lead to 04:10 on DAY + 2,
        // stored as 410.
        SP_CHECK(4, sp_get_num(r, rq.ccdt) == DAY + 2 && sp_get_num(r, rq.cctm) == 410);
        SP_CHECK(5, access(file.c_str(), F_OK) == 0);
        // One minute early the request must survive; at 410 it goes, so the expiry time itself
        // already counts as expired.
        test_now = moment(DAY + 2, 409);
        purge_jobs();
        SP_CHECK(6, sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_PRINTED);
        test_now = moment(DAY + 2, 410);
        purge_jobs();
        r = request_row("u2", 1);
        SP_CHECK(7, sp_get_num(r, rq.stat) == SPOOL_REMOVED);
        // The removed row stays in the table but loses its path, storage time and expiry date.
        SP_CHECK(8, sp_get_str(r, rq.tmpf).empty() && sp_get_num(r, rq.sttm) == 0 && sp_get_num(r, rq.ccdt) == 0);
        SP_CHECK(9, access(file.c_str(), F_OK) != 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// The same Request object is changed step by step, so a field set for one row carries over to the
// next unless it is set again.
TEST_F(Spoold, ScanTakesOnlyDueRequestsAndMarksIllegalOnes)
{
    std::string file = print_file(root, "job.txt", "text\n");
    scenario("-p 4711\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        q.seqn = 1;                     // due
        SP_CHECK(2, add_request(q) == 0);
        q.seqn = 2, q.date = DAY + 1;   // tomorrow
        SP_CHECK(3, add_request(q) == 0);
        q.seqn = 3, q.date = DAY, q.time = 2359;   // today, later
        SP_CHECK(4, add_request(q) == 0);
        // The time goes back to 0 to make this row due; otherwise it would be passed over like the
        // third and its missing device would not be noticed.
        q.seqn = 4, q.time = 0, q.cdev = "";       // no device
        SP_CHECK(5, add_request(q) == 0);
        q.seqn = 5, q.cdev = "Q1", q.date = SP_EPOCH_DAY - 1;   // before 1970: never seen
        SP_CHECK(6, add_request(q) == 0);
        SP_CHECK(7, cycle_until([] { return settled("u2", 1); }));
        SP_CHECK(8, sp_get_num(request_row("u2", 2), rq.stat) == SPOOL_WAITING);
        SP_CHECK(9, sp_get_num(request_row("u2", 3), rq.stat) == SPOOL_WAITING);
        SpRow r = request_row("u2", 4);
        SP_CHECK(10, sp_get_num(r, rq.stat) == SPOOL_ERROR && sp_get_str(r, rq.errm) == "Illegal record");
        SP_CHECK(11, sp_get_num(request_row("u2", 5), rq.stat) == SPOOL_WAITING);
        // The clock now equals the third request's time, which shows that a request is due from
        // its own minute on.
        test_now = moment(DAY, 2359);
        // Taken now (it waits for the printer, busy with the first one).
        SP_CHECK(12, cycle_until([] { return sp_get_num(request_row("u2", 3), rq.stat) != SPOOL_WAITING; }));
        SP_CHECK(13, sp_get_num(request_row("u2", 2), rq.stat) == SPOOL_WAITING);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// Counts the updates between commits in the driver's log. Purging 120 rows must give batches of
// 50, 50 and 20, while row 121, which is not expired, must not appear in them.
TEST_F(Spoold, PurgeCommitsEveryFiftyRows)
{
    std::string calls = root.path("tmp/driver_calls");
    // The variable is set before in_daemon so that it is in place when the driver is first used
    // there.
    setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        for (long s = 1; s <= 120; ++s) {
            Request q;
            q.seqn = s;
            q.stat = SPOOL_PRINTED;
            q.tmpf = "";
            SP_CHECK(1, add_request(q) == 0);
        }
        // One kept job that has not expired yet.
        Request keep;
        keep.seqn = 121;
        keep.stat = SPOOL_PRINTED;
        SP_CHECK(2, add_request(keep) == 0);
        SpRow r = request_row("u2", 121);
        // The row is fetched through the table's own buffer first, then only the expiry date is
        // changed and the row is written back with the operation the log shows as action 23.
        sp.requests.row = r;
        SP_CHECK(3, pd_rowop(sp.requests, 14) == 0);
        sp_set_num(sp.requests.row, rq.ccdt, DAY + 1);
        SP_CHECK(4, pd_rowop(sp.requests, 23) == 0);
        sp_commit();
        // The update of row 121 just above is also an action 23, so the log is emptied after its
        // commit to leave only the purge's own calls.
        truncate(calls.c_str(), 0);
        purge_jobs();
        for (long s = 1; s <= 120; ++s) SP_CHECK(5, sp_get_num(request_row("u2", s), rq.stat) == SPOOL_REMOVED);
        SP_CHECK(6, sp_get_num(request_row("u2", 121), rq.stat) == SPOOL_PRINTED);
        return 0;
    });
    unsetenv("DBDRV_MEM_LOG");
    EXPECT_EQ(rc, 0) << messages();
    // The updates the driver was sent between its commits.
    std::vector<int> batches;
    int n = 0;
    std::string log = read_file(calls), line;
    std::istringstream in(log);
    while (std::getline(in, line)) {
        // Only updates that the driver reports as successful are counted.
        if (line.find(" action 23 ") != std::string::npos && line.find("=> 0") != std::string::npos) ++n;
        // Sessions without a preceding update are skipped, so no zero enters the list. Updates
        // that were never committed would not be listed either, which is why the final 20 proves a
        // closing commit.
        if (line.find("exec_session") != std::string::npos && n) {
            batches.push_back(n);
            n = 0;
        }
    }
    EXPECT_EQ(batches, (std::vector<int>{50, 50, 20})) << log.substr(0, 3000);
}

TEST_F(Spoold, FilterAndScriptRunAsTheRequestsUser)
{
    // User 65534 must be able to pass through the root, reach the programs in bin and read lib;
    // the empty string stands for the root itself.
    for (const char *d : {"", "/bin", "/lib"}) chmod((root.root() + d).c_str(), 0755);
    std::string file = print_file(root, "job.txt", "text\n");
    // The file must belong to the request's user, or it would be refused before the filter starts.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    scenario("-p 4711\n-s 1\n-q 2\n");
    std::string output;
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.user = "nobody";
        q.uusr = "nobody";
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        SP_CHECK(3, cycle_until([] { return settled("nobody", 1); }));
        SP_CHECK(4, sp_get_num(request_row("nobody", 1), rq.stat) == SPOOL_AT_SPOOLER);
        const std::string &out = sp.printer_list.front()->jobs.front()->output;
        struct stat st;
        // The output has to belong to the request's user, since mode 0600 would otherwise keep the
        // script from reading it.
        SP_CHECK(5, stat(out.c_str(), &st) == 0 && st.st_uid == 65534 && (st.st_mode & 0777) == 0600);
        SP_CHECK(6, read_file(out) == "<<text\n>>");
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // Searching backwards from position 0 matches only at the start, where the log line holds the
    // user id.
    EXPECT_EQ(filter_calls().rfind("65534 ", 0), 0u) << filter_calls();
    std::string calls = lp_calls();
    size_t p = calls.find(" [-p] ");
    ASSERT_NE(p, std::string::npos) << calls;
    // Goes back from the first print call to the start of its line. If that is the first line,
    // rfind gives npos, and adding 1 wraps to 0, the start of the text.
    EXPECT_EQ(calls.substr(calls.rfind('\n', p) + 1, 6), "65534 ") << calls;
    EXPECT_EQ(calls.rfind("0 ", 0), 0u) << "status calls run as root: " << calls;
}

// The job held by user u2 with seqn, or null.
PrintJob *held_job(long seqn)
{
    for (auto &p : sp.printer_list)
        for (auto &j : p->jobs)
            if (sp_get_num(j->request, rq.seqn) == seqn) return j.get();
    return nullptr;
}

// Calls the steps of a cycle one by one to fix their order: both filters start, only the first is
// ready when the script is called, and the second ends during that call.
TEST_F(Spoold, JobConvertedWhileTheScriptPrintsIsHandedOverInTheSameCycle)
{
    std::string quick = print_file(root, "quick.txt", "text\n");
    std::string slow = print_file(root, "slow.txt", "SLEEP 0.4\n");
    // The script takes longer than the second conversion.
    scenario("-p WAIT 1 0\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = quick;
        SP_CHECK(2, add_request(q) == 0);
        q.seqn = 2, q.time = 1, q.tmpf = slow;
        SP_CHECK(3, add_request(q) == 0);
        read_printer_list(true);
        handle_queue();
        SP_CHECK(4, sp.running == 2 && held_job(1) && held_job(2));
        // The first filter has ended (not reaped yet), the second sleeps.
        siginfo_t info;
        // WNOWAIT waits for the first filter to end but leaves it unreaped, so that chk_rdy_jobs
        // can still collect its exit status.
        SP_CHECK(5, waitid(P_PID, id_t(held_job(1)->pid), &info, WEXITED | WNOWAIT) == 0);
        chk_rdy_jobs();
        // The second filter sleeps 0.4 seconds, which leaves time to see it still converting here.
        SP_CHECK(6, held_job(1)->state == JOB_READY && held_job(2)->state == JOB_CONVERTING);
        submit_rdy_jobs();
        // Reaped during the script's call and printed in the same step.
        SP_CHECK(7, sp.running == 0);
        SP_CHECK(8, sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_PRINTED);
        SP_CHECK(9, sp_get_num(request_row("u2", 2), rq.stat) == SPOOL_PRINTED);
        SP_CHECK(10, sp.printer_list.front()->jobs.empty());
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

// With one place for filters, the first request fills it. The rows behind it show that the limit
// holds back only conversions: the illegal row and the cancel request are dealt with in the same
// cycle.
TEST_F(Spoold, RequestsPastMaxprocWaitWhileControlAndIllegalRowsAreHandled)
{
    std::string file = print_file(root, "job.txt", "text\n");
    scenario("-p 4711\n-s 1\n");
    int rc = in_daemon([&] {
        test_now = moment(DAY, 1200);
        sp.maxproc = 1;
        SP_CHECK(1, add_printer("Q1") == 0);
        Request q;
        q.tmpf = file;
        SP_CHECK(2, add_request(q) == 0);
        q.seqn = 2, q.time = 1;
        SP_CHECK(3, add_request(q) == 0);
        q.seqn = 3, q.time = 2, q.cdev = "";
        SP_CHECK(4, add_request(q) == 0);
        // A path of this form is a control request, here to cancel request 2. That one is still
        // waiting and has no job yet, hence the message checked at the end.
        q.seqn = 4, q.time = 3, q.cdev = "Q1", q.tmpf = "CAN:2";
        SP_CHECK(5, add_request(q) == 0);
        int c = 0;
        spoold_cycle(&c);
        // Only leaving the waiting state is checked, because the filter may or may not have ended
        // by now.
        SP_CHECK(6, sp_get_num(request_row("u2", 1), rq.stat) != SPOOL_WAITING);
        SP_CHECK(7, sp_get_num(request_row("u2", 2), rq.stat) == SPOOL_WAITING);
        SpRow r = request_row("u2", 3);
        SP_CHECK(8, sp_get_num(r, rq.stat) == SPOOL_ERROR && sp_get_str(r, rq.errm) == "Illegal record");
        // A control request is deleted from the table once handled, unlike a print request, which
        // keeps its row.
        SP_CHECK(9, request_row("u2", 4).empty());
        // The second request is taken once the first filter is reaped.
        SP_CHECK(10, cycle_until([] { return sp_get_num(request_row("u2", 2), rq.stat) != SPOOL_WAITING; }));
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_NE(messages().find("Cancel for u2-2: Job not found"), std::string::npos) << messages();
}

}  // namespace
