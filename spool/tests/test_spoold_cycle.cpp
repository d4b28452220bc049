// The daemon's cycle in process against the real client and dbdrv_mem:
// requests written into xqaad320 are taken, converted by the stand-in
// filter, handed to the fake interface script and followed until the
// spooler is done; printers, control requests, cleanup and purge.
#include "spool/tests/spoold_fixture.h"

#include <signal.h>

#include <cstdlib>

namespace {

using namespace spool_test;

constexpr long DAY = SP_EPOCH_DAY + 20000;

// A file to print below the root's tmp, owned by root.
std::string print_file(const vse_test::VseRoot &root, const std::string &name, const std::string &text)
{
    return root.write("tmp/" + name, text);
}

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
        SP_CHECK(3, cycle_until([] { return sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_AT_SPOOLER; }));
        SpRow r = request_row("u2", 1);
        SP_CHECK(4, sp_get_str(r, rq.lpid) == "4711");
        SP_CHECK(5, sp_get_num(printer_row("Q1"), pr.stat) == PRINTER_BUSY);
        SP_CHECK(6, sp_get_str(printer_row("Q1"), pr.lpid) == "4711");
        // The converted file is what the script was given.
        PrintJob *job = sp.printer_list.front()->jobs.front().get();
        SP_CHECK(7, read_file(job->output) == "<<hello\n>>");
        struct stat st;
        SP_CHECK(8, stat(job->output.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
        std::string output = job->output;
        // Still at the spooler: nothing changes.
        int c = 0;
        spoold_cycle(&c);
        SP_CHECK(9, sp_get_num(request_row("u2", 1), rq.stat) == SPOOL_AT_SPOOLER);
        // Gone from the spooler, no storage time: removed with its file.
        FILE *f = std::fopen((std::string(get_vse()) + "/tmp/lp_scenario").c_str(), "w");
        std::fputs("-q 1\n-s 1\n", f);
        std::fclose(f);
        spoold_cycle(&c);
        r = request_row("u2", 1);
        SP_CHECK(10, sp_get_num(r, rq.stat) == SPOOL_REMOVED);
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
    EXPECT_NE(lp_calls().find("] [-u] [root]\n"), std::string::npos) << lp_calls();
    EXPECT_NE(lp_calls().find("[-q] [4711]"), std::string::npos) << lp_calls();
    EXPECT_NE(filter_calls().find("[-pnotrans] [-c0] [-i" + file + "] [-f0] [-t0] [-l0] [-m0] [-n0] [-o"),
              std::string::npos)
        << filter_calls();
}

}  // namespace
