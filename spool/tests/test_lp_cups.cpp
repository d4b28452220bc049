// The example print interface script over the CUPS client commands, called
// with the argument vectors the daemon passes, against a private scheduler.
#include "spool/tests/lp_cups_fixture.h"

namespace lp_cups_test {
namespace {

using Cups = PrivateCups;

// Print: the answer is the scheduler's job id, lpstat lists the job under the
// request's user, and the file: device receives the converted bytes
// unchanged (carriage returns, a form feed, shell characters, a blank in the
// path). The scheduler types a file with printer escapes as raw and runs no
// filter for it, and with no filter a file: device receives nothing, so the
// bytes here are text.
TEST_F(Cups, PrintQueuesTheFileAndTheDeviceHoldsItsBytes)
{
    std::string out = add_queue("Q1");
    std::string bytes = "first line\r\n" "second 'line' $(x); y\r\n\x0c" "page two\r\n";
    std::string file = root + "/out/converted file.prt";
    write_file(file, bytes);

    auto r = script({"-p", "-d", "Q1", "-n", "2", "-f", file, "-u", "nobody"});
    std::string id = first_line(r.out);
    ASSERT_EQ(id.rfind("Q1-", 0), 0u) << r.out << r.err;

    auto listed = run("lpstat", {"-W", "all", "-o", "Q1"});
    EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("nobody"), std::string::npos) << listed.out;

    std::string printed = wait_for_file(out, bytes.size());
    ASSERT_GE(printed.size(), bytes.size()) << read_file(root + "/log/error_log");
    EXPECT_EQ(printed.substr(0, bytes.size()), bytes);

    // Once the scheduler is done with it the job is gone.
    EXPECT_EQ(job_status_until(id, "1"), "1");
}

// Failures answer -1 with the client's message as the reason line.
TEST_F(Cups, PrintToAnUnknownQueueFailsWithTheReason)
{
    std::string file = root + "/out/f.prt";
    write_file(file, "text\n");
    auto r = script({"-p", "-d", "NOSUCH", "-n", "1", "-f", file, "-u", "nobody"});
    std::string reason = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(first_line(r.out), "-1") << r.out;
    EXPECT_FALSE(first_line(reason).empty()) << r.out;
    EXPECT_EQ(first_line(script({"-s", "NOSUCH"}).out), "2");
}

// A cancel of a job still queued (its queue is down) removes it; a second
// cancel finds it done already.
TEST_F(Cups, CancelRemovesAQueuedJob)
{
    std::string out = add_queue("Q1");
    ASSERT_EQ(first_line(script({"-d", "Q1"}).out), "0");
    std::string file = root + "/out/f.prt";
    write_file(file, "waiting\r\n");
    std::string id = first_line(script({"-p", "-d", "Q1", "-n", "1", "-f", file, "-u", "nobody"}).out);
    ASSERT_EQ(id.rfind("Q1-", 0), 0u) << id;
    EXPECT_EQ(first_line(script({"-q", id}).out), "2");
    EXPECT_NE(run("lpstat", {"-W", "not-completed", "-o"}).out.find(id), std::string::npos);

    EXPECT_EQ(first_line(script({"-k", id}).out), "1");
    EXPECT_EQ(run("lpstat", {"-W", "not-completed", "-o"}).out.find(id), std::string::npos);
    EXPECT_EQ(first_line(script({"-q", id}).out), "1");
    EXPECT_EQ(first_line(script({"-k", id}).out), "0");

    // Nothing reached the device.
    EXPECT_FALSE(fs::exists(out) && !read_file(out).empty());
}

// Down and up: lpstat -p shows the change, the status operation follows it,
// and a job queued while the queue was down prints once it is up.
TEST_F(Cups, DisableAndEnableTakeTheQueueDownAndUp)
{
    std::string out = add_queue("Q1");
    EXPECT_EQ(first_line(script({"-s", "Q1"}).out), "1");

    EXPECT_EQ(first_line(script({"-d", "Q1"}).out), "0");
    EXPECT_NE(run("lpstat", {"-p", "Q1"}).out.find("disabled"), std::string::npos);
    EXPECT_EQ(first_line(script({"-s", "Q1"}).out), "0");

    std::string file = root + "/out/f.prt";
    write_file(file, "held back\r\n");
    std::string id = first_line(script({"-p", "-d", "Q1", "-n", "1", "-f", file, "-u", "nobody"}).out);
    ASSERT_EQ(id.rfind("Q1-", 0), 0u) << id;

    EXPECT_EQ(first_line(script({"-e", "Q1"}).out), "0");
    EXPECT_EQ(run("lpstat", {"-p", "Q1"}).out.find("disabled"), std::string::npos);
    EXPECT_EQ(first_line(script({"-s", "Q1"}).out), "1");
    EXPECT_EQ(wait_for_file(out, 11).substr(0, 11), "held back\r\n");

    // An unknown queue, or a value the commands would read as an option,
    // can be neither taken down nor brought up nor cancelled.
    for (const char *queue : {"NOSUCH", "-a", "--"}) {
        EXPECT_NE(first_line(script({"-d", queue}).out), "0") << queue;
        EXPECT_NE(first_line(script({"-e", queue}).out), "0") << queue;
        EXPECT_EQ(first_line(script({"-s", queue}).out), "2") << queue;
    }
    EXPECT_EQ(first_line(script({"-k", "-a"}).out), "-1");
    EXPECT_EQ(first_line(script({"-s", "Q1"}).out), "1");
}

}  // namespace
}  // namespace lp_cups_test
