// Trace hooks of the client and of a driver: the records they write, as a
// reader gets them back from the trace file, under the switches and
// thresholds that gate and hold them; and a driver started by a traced
// client tracing into the client's file with the client's settings.
//
// Settings, gates and variants are per process, so every writer runs in a
// child of its own, and the file is read back by another child.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/resource.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "tests/support/vse_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One record of the trace file. Offsets passed to the accessors count from the start of the body,
// where the 16-bit subtype lies; the header fields are kept beside it as kind, pid and hid.
struct Rec {
    int kind;
    int32_t pid;
    uint32_t hid;
    Bytes body;

    // Copies the bytes out because a field's offset in the byte vector need not suit the alignment
    // of its type. The accessor does no bounds check, so a test asserts the record count, and the
    // size where it can vary, before it reads fields.
    int16_t i16(size_t at) const
    {
        int16_t v;
        std::memcpy(&v, body.data() + at, 2);
        return v;
    }
    int32_t i32(size_t at) const
    {
        int32_t v;
        std::memcpy(&v, body.data() + at, 4);
        return v;
    }
    uint32_t u32(size_t at) const { return static_cast<uint32_t>(i32(at)); }
    // Reads up to the next zero byte, so a terminator must follow `at` within the body. An offset
    // past the end gives "<outside>", which makes the comparison fail with a readable text instead
    // of reading foreign memory.
    std::string str(size_t at) const
    {
        return at < body.size() ? std::string(reinterpret_cast<const char *>(body.data() + at))
                                : "<outside>";
    }
    int subtype() const { return i16(0); }
    // A held record has this marker where a plain one has its own subtype. The duration in
    // microseconds follows at offset 4, then the complete original record.
    bool wrapped() const { return subtype() == VLAT_THRESHOLD_SUBTYPE; }
    // The body inside a threshold wrapper (or the body itself).
    Rec inner() const
    {
        // A plain record comes back unchanged, so a test that cares about the wrapper must check
        // wrapped() first. For a wrapped action of 24 bytes the result is the plain 16-byte
        // record.
        if (!wrapped()) return *this;
        return Rec{kind, pid, hid, Bytes(body.begin() + VLAT_WRAPPER_SIZE, body.end())};
    }
};

// Reads the file back through vlat_read in a child (every kind switched on)
// and passes the records to the parent on the child's standard output.
std::vector<Rec> read_records(const std::string &file)
{
    // The child's standard output is the channel for the records. Any other text printed there
    // would shift the frames that the loop below cuts out.
    auto r = vse_test::in_child([&] {
        vlat_initiate_readonly();
        vlat_file_name(file.c_str());
        // Octal 077777 sets the low fifteen bits, so the reader's own switches filter no known
        // kind away. A test that finds nothing can then blame the writer.
        for (int k = 0; k < VLAT_KINDS; ++k) vlat_set_state(k, 077777);
        uint32_t hid;
        int32_t pid;
        int kind, length;
        unsigned char *body;
        int rc;
        // A positive result is a record, 0 the regular end of the file, and a negative one an
        // error. The last value decides the child's exit status below.
        while ((rc = vlat_read(&hid, &pid, &kind, &body, &length)) > 0) {
            // A frame is four 32-bit integers in host order followed by the body. The parent takes
            // it apart with the same layout, so both ends must change together.
            int32_t head[4] = {kind, pid, static_cast<int32_t>(hid), length};
            fwrite(head, sizeof head, 1, stdout);
            fwrite(body, 1, static_cast<size_t>(length), stdout);
        }
        return rc == 0 ? 0 : 1;
    });
    // An expectation and not an assertion, since gtest's ASSERT macros need a function returning
    // void. After a read error the records read before it are still returned.
    EXPECT_EQ(r.status, 0) << "reading " << file << ": " << r.err;
    std::vector<Rec> out;
    size_t at = 0;
    // Steps from frame to frame: a record with a 28-byte body moves `at` from 0 to 16 for the head
    // and then to 44. Fewer than 16 remaining bytes end the walk.
    while (at + 16 <= r.out.size()) {
        int32_t head[4];
        std::memcpy(head, r.out.data() + at, sizeof head);
        at += sizeof head;
        const unsigned char *b = reinterpret_cast<const unsigned char *>(r.out.data() + at);
        out.push_back({head[0], head[1], static_cast<uint32_t>(head[2]), Bytes(b, b + head[3])});
        at += static_cast<size_t>(head[3]);
    }
    return out;
}

// The records of the hooks: process records left out.
std::vector<Rec> hook_records(const std::vector<Rec> &all)
{
    // Process records depend on set-up and template changes, not on the hooks under test. With
    // them gone and the order kept, got[i] in the tests is simply the i-th record the hooks wrote.
    std::vector<Rec> out;
    for (const Rec &r : all)
        if (r.kind != VLAT_KIND_PROC) out.push_back(r);
    return out;
}

// Counts the failed expectations recorded so far in the running test. in_test_child takes the
// count twice in the child and compares, since the child starts with a copy of the failures its
// parent already had.
int failed_parts()
{
    const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
    return n;
}

// Runs `body` as a process of its own; its failed expectations fail the test.
template <class Body>
void in_test_child(Body body, const std::string &label = "")
{
    // An expectation that fails in the child is recorded only in the child's memory. The exit
    // status carries the fact to the parent, and the child's output, printed with the label, tells
    // which one it was.
    auto r = vse_test::in_child([&] {
        int before = failed_parts();
        body();
        return failed_parts() > before ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
}

// The sleep may last longer than asked, so tests put tight limits only on the lower side:
// sleep_ms(120) leads to a check for at least 120000 microseconds.
void sleep_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// Sixteen characters, seventeen with the zero. Expected record lengths and string offsets are
// computed from this text, so they follow when it changes.
const char *test_location(void)
{
    return "demo.4gl+main+42";
}

// Fixture for the writers. The parent only prepares the environment and the path; the children
// inherit VLATLOG and set up tracing for themselves, so no trace state outlives a child.
class VlatHooks : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string file = root.path("tmp/trace");
    void SetUp() override
    {
        // Clears what the shell running the tests may have set, because an inherited template or
        // separator would change the records that the tests count.
        unsetenv("VLAT");
        unsetenv("VLATSEP");
        setenv("VLATLOG", file.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VLAT");
        unsetenv("VLATLOG");
    }
    // A writer process: trace set up with this template.
    static void start(const char *templ)
    {
        // The template has to be in the environment before vlat_initiate, which takes its settings
        // from there. It changes the environment of the calling process and is therefore called
        // inside a child.
        setenv("VLAT", templ, 1);
        vlat_initiate();
        vlat_set_loc_callback(test_location);
    }
};

// ----------------------------------------------------------------- client

TEST_F(VlatHooks, ClientRecordsRoundTripWithTheirFields)
{
    // Resolved before the fork, so the writer and the checks in the parent use the same value.
    const uint32_t dbs_hid = vlat_get_hid_host("127.0.0.1");
    in_test_child([&] {
        // Bit 1 switches on the client's records of a kind. With no threshold given nothing is
        // held, so the records stand in the file in the order of the calls below.
        start("sess 1 retry 1 trans 1");
        vlat_sess_start("orders", 7);
        vlat_sess_rename("orders2", 7);
        vlat_sess_vdb_start(7, dbs_hid, 4321, 3);
        vlat_trans_commit(7);
        vlat_trans_commit_failed(7);
        vlat_trans_abort(7);
        vlat_trans_vdb_commit(7, dbs_hid, 4321, 3);
        vlat_trans_vdb_abort(7, dbs_hid, 4321, 3);
        vlat_retry_point_set(55, 7, 2);
        vlat_retry_point_jump(55, 2);
        vlat_sess_vdb_stop(7, dbs_hid, 4321, 3);
        vlat_sess_stop(7);
    });
    struct Want {
        int kind, subtype, length;
    };
    const std::string loc = test_location();
    const int loc_len = static_cast<int>(loc.size()) + 1;
    // One row for each call above, in the same order. A length is the fixed part plus the strings
    // with their zeros: the session start takes 20 + 7 for "orders" + 17 for the location = 44
    // bytes, the commit 18 + 17 + 2 = 37.
    const Want want[] = {
        {VLAT_KIND_SESS, 0, 20 + 7 + loc_len},   {VLAT_KIND_SESS, 1, 20 + 8 + loc_len},
        {VLAT_KIND_SESS, 3, 28},                 {VLAT_KIND_TRANS, 0, 18 + loc_len + 2},
        {VLAT_KIND_TRANS, 2, 8},                 {VLAT_KIND_TRANS, 1, 18 + loc_len + 2},
        {VLAT_KIND_TRANS, 3, 28},                {VLAT_KIND_TRANS, 4, 28},
        {VLAT_KIND_RETRY, 0, 28 + loc_len},      {VLAT_KIND_RETRY, 1, 24 + loc_len},
        {VLAT_KIND_SESS, 4, 28},                 {VLAT_KIND_SESS, 2, 16},
    };
    std::vector<Rec> got = hook_records(read_records(file));
    // An assertion, because the checks below index `got` up to 11 and would run past the end of a
    // shorter list.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].subtype(), want[i].subtype) << i;
        EXPECT_EQ(static_cast<int>(got[i].body.size()), want[i].length) << i;
    }
    // Names, locations, ids, hosts.
    EXPECT_EQ(got[0].i32(12), 7);
    EXPECT_EQ(got[0].str(20), "orders");
    // The 16-bit field at 18 is the offset of the location, counted from the first string at byte
    // 20. "orders" and its zero take 7 bytes, so the location starts at 27.
    EXPECT_EQ(got[0].str(20 + got[0].i16(18)), loc);
    EXPECT_EQ(got[1].str(20), "orders2");
    EXPECT_NE(got[0].u32(4), 0u);   // a time
    EXPECT_EQ(got[2].i32(12), 7);
    EXPECT_EQ(got[2].u32(16), dbs_hid);
    EXPECT_EQ(got[2].i32(20), 4321);
    EXPECT_EQ(got[2].i32(24), 3);
    EXPECT_EQ(got[3].i32(12), 7);
    EXPECT_EQ(got[3].str(18), loc);
    EXPECT_EQ(got[4].i32(4), 7);
    EXPECT_EQ(got[6].u32(16), dbs_hid);
    EXPECT_EQ(got[8].i32(12), 55);
    EXPECT_EQ(got[8].i32(16), 7);
    EXPECT_EQ(got[8].i32(24), 2);
    EXPECT_EQ(got[8].str(28), loc);
    EXPECT_EQ(got[9].i32(12), 55);
    EXPECT_EQ(got[9].i32(20), 2);
    EXPECT_EQ(got[9].str(24), loc);
    EXPECT_EQ(got[11].i32(12), 7);
    // The record layer made the file for its owner only.
    struct stat st{};
    // Uses lstat so that the mode is that of the name itself and not of something a link points
    // to.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Calls hooks of kinds that are off around one session start that is on. The single record proves
// both that the silent hooks wrote nothing and that tracing was working at the time.
TEST_F(VlatHooks, SwitchedOffKindsWriteNothing)
{
    in_test_child([&] {
        start("sess 1");   // the other kinds stay off
        vlat_trans_commit(1);
        vlat_trans_vdb_abort(1, 0, 2, 3);
        vlat_retry_point_set(1, 1, 1);
        vlat_sql_action_start(1, VLAT_SQL_PARSE);
        vlat_sql_action_end(1, VLAT_SQL_PARSE);
        // The close is included because a query's summary is written when it closes; an earlier
        // parse must leave nothing behind that this could flush.
        vlat_sql_action_start(1, VLAT_SQL_CLOSE);
        vlat_sql_action_end(1, VLAT_SQL_CLOSE);
        vlat_sess_dbs_start(4);   // a driver needs bit 02
        vlat_sess_start("only", 1);
        // A template change takes effect at once: the session stop on the next line is no longer
        // written.
        vlat_handle_template("all 0");
        vlat_sess_stop(1);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, VLAT_KIND_SESS);
    EXPECT_EQ(got[0].str(20), "only");
}

TEST_F(VlatHooks, HeldCommitIsWrittenOnlyWhenItLastedTheThreshold)
{
    in_test_child([&] {
        // "th 0.05" is a threshold in seconds, 50000 microseconds. The commit is then held in
        // memory until vlat_threshold_check is called for the same kind and subtype.
        start("trans 1 th 0.05");
        vlat_trans_commit(3);
        sleep_ms(120);
        // The check measures the time since the hook. After 120 ms it writes the held record in a
        // wrapper and returns 1; for the abort below, checked immediately, it returns 0 and the
        // record is gone.
        EXPECT_EQ(vlat_threshold_check(VLAT_KIND_TRANS, VLAT_TRANS_COMMIT), 1);
        vlat_trans_abort(3);   // quick: dropped
        EXPECT_EQ(vlat_threshold_check(VLAT_KIND_TRANS, VLAT_TRANS_ABORT), 0);
        vlat_trans_commit_failed(3);   // never held
    });
    std::vector<Rec> got = hook_records(read_records(file));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].wrapped());
    // The lower limit is the threshold itself. The upper one, five seconds, is wide enough for a
    // slow machine and still catches a duration in the wrong unit.
    EXPECT_GE(got[0].i32(4), 50000);
    EXPECT_LT(got[0].i32(4), 5000000);
    Rec commit = got[0].inner();
    EXPECT_EQ(commit.subtype(), VLAT_TRANS_COMMIT);
    EXPECT_EQ(commit.i32(12), 3);
    EXPECT_EQ(commit.str(18), test_location());
    EXPECT_EQ(got[1].subtype(), VLAT_TRANS_COMMIT_FAILED);
}

// --------------------------------------------------------------- client SQL

int query_info(int qid, VlatQueryInfo *info)
{
    // Supplies the values of the info record: the tests find the query id at offset 4, the session
    // 77 at offset 8 and the text behind the location. The text is a literal, so the pointer stays
    // valid after the return.
    info->qid = qid;
    info->sid = 77;
    info->text = "select * from orders";
    return 0;
}

// One query: parse, exec, a retry, fetch (lasting `fetch_ms`), close.
void run_query(int qid, int fetch_ms)
{
    // The retry counts as a second execution in the summary. The close comes last because it ends
    // the query and brings out the summary, if one is due.
    const int actions[] = {VLAT_SQL_PARSE, VLAT_SQL_EXEC, VLAT_SQL_RETRY, VLAT_SQL_FETCH,
                           VLAT_SQL_CLOSE};
    for (int a : actions) {
        vlat_sql_action_start(qid, a);
        // Sleeps between start and end of the fetch, so the time is charged to that action alone
        // and the other four stay short.
        if (a == VLAT_SQL_FETCH) sleep_ms(fetch_ms);
        vlat_sql_action_end(qid, a);
    }
}

TEST_F(VlatHooks, SqlPerActionRecordsWithInfoAfterEachParse)
{
    in_test_child([&] {
        // Bit 02 asks for a record of every action, here without a threshold, so each is written
        // directly.
        start("sql 02");
        vlat_set_query_callback(query_info);
        run_query(11, 0);
        run_query(12, 0);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    // The subtypes of one query: parse, its info, execute, retry, fetch, close. Five actions thus
    // give six records, and two queries twelve.
    const int order[] = {1, 0, 2, 9, 3, 5};
    ASSERT_EQ(got.size(), 2 * std::size(order));
    for (size_t i = 0; i < got.size(); ++i) {
        const Rec &r = got[i];
        int qid = i < std::size(order) ? 11 : 12;
        EXPECT_EQ(r.subtype(), order[i % std::size(order)]) << i;
        if (r.subtype() == VLAT_SQL_INFO) {
            EXPECT_EQ(r.i32(4), qid);
            EXPECT_EQ(r.i32(8), 77);
            EXPECT_EQ(r.str(16), test_location());
            // The field at 14 is the offset of the text from byte 16. Behind the 17-byte location
            // the text starts at 33, and with its bit off it is an empty string, not an absent
            // one.
            EXPECT_EQ(r.str(16 + r.i16(14)), "");   // the text only under bit 010
        } else {
            EXPECT_EQ(r.body.size(), 16u) << i;
            EXPECT_EQ(r.i32(12), qid) << i;
        }
    }
}

TEST_F(VlatHooks, SqlSummaryOnlyForQueriesThatReachTheThreshold)
{
    in_test_child([&] {
        // 011 joins bit 01, the summary at the end of a query, with bit 010, the SQL text in the
        // info record. Single actions, bit 02, stay off.
        start("sql 011 th 0.05");   // the default list with a short threshold
        vlat_set_query_callback(query_info);
        run_query(21, 0);     // all quick: nothing
        run_query(22, 150);   // a slow fetch
    });
    std::vector<Rec> got = hook_records(read_records(file));
    // Both records belong to query 22. Query 21 stayed below the threshold in all its actions, and
    // so even its info record is left out.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].subtype(), VLAT_SQL_INFO);
    EXPECT_EQ(got[0].i32(4), 22);
    EXPECT_EQ(got[0].str(16 + got[0].i16(14)), "select * from orders");
    ASSERT_TRUE(got[1].wrapped());
    Rec aggr = got[1].inner();
    ASSERT_EQ(aggr.body.size(), 64u);
    EXPECT_EQ(aggr.subtype(), VLAT_SQL_AGGR);
    EXPECT_EQ(aggr.i32(4), 22);
    // Counts and durations lie at fixed offsets in the 64-byte summary. There was one fetch, so
    // its first duration at 36 and its longest at 40 must be equal.
    EXPECT_EQ(aggr.i32(12), 2);          // exec count: the retry counts
    EXPECT_EQ(aggr.i32(28), 1);          // fetch count
    EXPECT_GE(aggr.i32(36), 150000);     // fetch first
    EXPECT_EQ(aggr.i32(40), aggr.i32(36));
    EXPECT_EQ(got[1].i32(4), aggr.i32(40));   // the wrapper: the longest action
}

TEST_F(VlatHooks, SqlHeldActionsAreWrappedAfterTheInfo)
{
    // Threshold 0: every action reaches it; the summary is not wrapped.
    in_test_child([&] {
        // 03 is the summary bit 01 together with the action bit 02. No query callback is set here,
        // so the info record has to come from the hook's own arguments.
        start("sql 03 th 0");
        run_query(31, 0);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    // One info record, five wrapped actions and the summary.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].subtype(), VLAT_SQL_INFO);
    EXPECT_EQ(got[0].i32(4), 31);   // no query compiler: the hook's id
    // The parse is the first action here, yet it follows the info. A held action is written when
    // it ends, after the info it refers to; without a threshold the parse record comes first.
    const int order[] = {1, 2, 9, 3, 5};
    for (size_t i = 0; i < std::size(order); ++i) {
        ASSERT_TRUE(got[1 + i].wrapped()) << i;
        EXPECT_EQ(got[1 + i].body.size(), 24u);
        // Zero is allowed, because an action without work can end within the same microsecond.
        EXPECT_GE(got[1 + i].i32(4), 0);
        Rec a = got[1 + i].inner();
        EXPECT_EQ(a.subtype(), order[i]);
        EXPECT_EQ(a.i32(12), 31);
    }
    EXPECT_EQ(got[6].subtype(), VLAT_SQL_AGGR);
    EXPECT_EQ(got[6].body.size(), 64u);

    // With a threshold only the slow action is written, after the info.
    unlink(file.c_str());
    in_test_child([&] {
        start("sql 02 th 0.05");
        run_query(32, 120);
    });
    got = hook_records(read_records(file));
    // The quick parse was dropped, yet its query's info is there: it comes with the first action
    // that is really written, here the fetch.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].subtype(), VLAT_SQL_INFO);
    ASSERT_TRUE(got[1].wrapped());
    EXPECT_GE(got[1].i32(4), 120000);
    EXPECT_EQ(got[1].inner().subtype(), VLAT_SQL_FETCH);
}

// A text longer than a record can hold is cut, and the record still reads.
std::string long_text(70000, 'x');
// The text belongs to a global string, so the pointer outlives the call. Its 70000 characters
// exceed the whole body limit by themselves, whatever the location adds.
int long_query_info(int qid, VlatQueryInfo *info)
{
    *info = VlatQueryInfo{qid, 1, long_text.c_str()};
    return 0;
}

TEST_F(VlatHooks, LongSqlTextIsCutToTheLargestBody)
{
    in_test_child([&] {
        // 012 is the action bit 02 plus the text bit 010, so the parse is written first and the
        // info with the text second.
        start("sql 012");
        vlat_set_query_callback(long_query_info);
        vlat_sql_action_start(41, VLAT_SQL_PARSE);
        vlat_sql_action_end(41, VLAT_SQL_PARSE);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    ASSERT_EQ(got.size(), 2u);
    const Rec &info = got[1];
    EXPECT_EQ(info.subtype(), VLAT_SQL_INFO);
    EXPECT_EQ(static_cast<int>(info.body.size()), VLAT_MAX_BODY);
    std::string text = info.str(16 + info.i16(14));
    // The largest body less the 16 fixed bytes, the location with its zero (sizeof counts it) and
    // the zero of the text: 65533 - 16 - 17 - 1 = 65499 characters.
    EXPECT_EQ(text.size(), static_cast<size_t>(VLAT_MAX_BODY) - 16 - (sizeof "demo.4gl+main+42") - 1);
    EXPECT_EQ(text, std::string(text.size(), 'x'));
}

// --------------------------------------------------------------- processes

TEST_F(VlatHooks, ParentRecordPrecedesTheFirstRecord)
{
    in_test_child([&] {
        start("");   // process kind off: start and parent records wait
        // A parent id of 0 stands for no parent. If it were recorded, it would take the place of
        // the next call's record in the checks below.
        vlat_proc_ppid(0, nullptr);    // nothing
        vlat_proc_ppid(1234, nullptr);
        // Turning a kind on changes the settings, so a state record joins the waiting ones. The
        // session record that follows brings them all into the file ahead of itself, in the order
        // in which they arose.
        vlat_handle_template("sess 02");
        vlat_sess_dbs_start(9);
    });
    // Reads the unfiltered list, since the process records are the subject here. The count is a
    // minimum, which leaves room for process records after the session start.
    std::vector<Rec> got = read_records(file);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].kind, VLAT_KIND_PROC);
    EXPECT_EQ(got[0].subtype(), VLAT_PROC_START);
    EXPECT_EQ(got[1].subtype(), VLAT_PROC_PPID);
    // A null host name stands for the local machine, so the record must hold this host's own
    // identifier.
    EXPECT_EQ(got[1].u32(4), vlat_get_hid());
    EXPECT_EQ(got[1].i32(8), 1234);
    EXPECT_EQ(got[2].subtype(), VLAT_PROC_STATE);
    EXPECT_EQ(got[3].kind, VLAT_KIND_SESS);
    EXPECT_EQ(got[3].subtype(), VLAT_SESS_DBS_START);
    EXPECT_EQ(got[3].i32(12), 9);
}

// -------------------------------------------------------------- the driver

// A driver's own operations: they count their calls and return 42.
int driver_calls = 0;
// The 42 is a value the hooks could not produce by themselves: a traced call that returns it has
// passed on the driver's own result.
int driver_op(VlatDbsCursor *, void *) { ++driver_calls; return 42; }
// Used for the row calls. Three of them take at least 90 ms together, which gives the totals
// checked in the row call test a lower limit.
int driver_slow_op(VlatDbsCursor *, void *) { ++driver_calls; sleep_ms(30); return 42; }
// Read at each fetch, so a test can make one query slow after a quick one in the same process.
int driver_fetch_ms = 0;
int driver_fetch(VlatDbsCursor *, void *) { ++driver_calls; sleep_ms(driver_fetch_ms); return 42; }
int driver_audit = 0, driver_passes_sql = 0;
int is_audit(void) { return driver_audit; }
int passes_sql(void) { return driver_passes_sql; }

// Not const, because vlat_sql_dbs_initialize exchanges its entries for traced ones and puts the
// originals back when tracing is off.
VlatDbsFunctions driver_table;
// Holds the address of the table, so the trace library changes the very entries that driver_query
// calls through.
const VlatDbsServer driver_server = {
    .functions = &driver_table, .is_audit_server = is_audit, .supports_sql = passes_sql};

void driver_start(const char *templ)
{
    // Refills the table with the plain operations before attaching. The server must then be
    // announced before vlat_sql_dbs_initialize, which needs its table to hook into, and the
    // template must be set before vlat_initiate.
    driver_table = VlatDbsFunctions{.exec_row_call = driver_slow_op, .open_cursor = driver_op,
                                    .close_cursor = driver_op, .exec_cursor = driver_op,
                                    .fetch = driver_fetch,
                                    .break_cursor = driver_op};
    setenv("VLAT", templ, 1);
    vlat_initiate();
    vlat_dbs_set_server(&driver_server);
    vlat_sql_dbs_initialize();
}

// A query as the driver framework runs it through its table.
void driver_query(VlatDbsCursor &c, int row_calls = 0)
{
    // Calls go through the table and not to the operations directly; otherwise the hooks would be
    // bypassed. Without row calls the driver's own operations run five times, once for each entry
    // used.
    EXPECT_EQ(driver_table.open_cursor(&c, nullptr), 42);
    EXPECT_EQ(driver_table.exec_cursor(&c, nullptr), 42);
    for (int i = 0; i < row_calls; ++i) EXPECT_EQ(driver_table.exec_row_call(&c, nullptr), 42);
    EXPECT_EQ(driver_table.fetch(&c, nullptr), 42);
    EXPECT_EQ(driver_table.break_cursor(&c, nullptr), 42);
    EXPECT_EQ(driver_table.close_cursor(&c, nullptr), 42);
}

TEST_F(VlatHooks, AuditDriverIsSwitchedByItsOwnBit)
{
    struct Case {
        int audit;
        const char *templ;
        bool written;
    };
    // Bit 02 switches an ordinary driver and bit 010 an audit driver. The crossed pairs show that
    // neither reacts to the other's bit, and the last case that the client's bit 1 reaches no
    // driver.
    const Case cases[] = {
        {0, "sess 02 trans 02", true}, {0, "sess 010 trans 010", false},
        {1, "sess 02 trans 02", false}, {1, "sess 010 trans 010", true},
        {0, "sess 1 trans 1", false},
    };
    for (const Case &c : cases) {
        // Writers append to an existing file, so the records of the previous case would otherwise
        // be counted again.
        unlink(file.c_str());
        in_test_child([&] {
            driver_audit = c.audit;
            driver_start(c.templ);
            vlat_sess_dbs_start(5);
            vlat_sess_dbs_rename(5);
            vlat_trans_dbs_commit(5);
            vlat_trans_dbs_abort(5);
            vlat_sess_dbs_stop(5);
        }, c.templ);
        std::vector<Rec> got = hook_records(read_records(file));
        if (!c.written) {
            // read_records also fails on a file that does not exist. This branch therefore relies
            // on the writer's process records having created it.
            EXPECT_TRUE(got.empty()) << c.templ << " audit " << c.audit;
            continue;
        }
        // Pairs of kind and subtype in the order of the calls: 1 is the session kind and 3 the
        // transaction kind. Each record is the 16-byte form with the session id at offset 12.
        const int want[][2] = {{1, 5}, {1, 6}, {3, 5}, {3, 6}, {1, 7}};
        ASSERT_EQ(got.size(), std::size(want)) << c.templ;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i][0]);
            EXPECT_EQ(got[i].subtype(), want[i][1]);
            EXPECT_EQ(got[i].body.size(), 16u);
            EXPECT_EQ(got[i].i32(12), 5);
        }
    }
}

TEST_F(VlatHooks, CursorHooksTraceEveryOperationAndKeepResults)
{
    in_test_child([&] {
        driver_start("sql 0200");
        // Shows that attaching really replaced the entry; without this the calls below could
        // return 42 with no hook in between.
        EXPECT_NE(driver_table.open_cursor, &driver_op);
        // The cursor starts with query id 0, which marks it as not yet traced. The open gives it
        // the first id, 1, and the later operations of the query find it there.
        VlatDbsCursor c{0, 6, "select a from t"};
        vlat_sql_set_netId(500);
        driver_query(c);
        vlat_sql_unset_netId();
        EXPECT_EQ(c.vlat_qid, 1);
        // Five operations, five calls: a hook runs the driver's operation once, neither skipping
        // nor repeating it.
        EXPECT_EQ(driver_calls, 5);
        // Executed without a traced open: a fresh id at its first operation.
        VlatDbsCursor late{0, 6, nullptr};
        EXPECT_EQ(driver_table.exec_cursor(&late, nullptr), 42);
        EXPECT_EQ(late.vlat_qid, 2);
        // Switched off: the next attach puts the driver's own operations back.
        vlat_handle_template("off");
        vlat_sql_dbs_initialize();
        EXPECT_EQ(driver_table.open_cursor, &driver_op);
        EXPECT_EQ(driver_table.exec_row_call, &driver_slow_op);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    // Open, info, execute, fetch, break and close of the first query, then the single execute of
    // the second cursor. That one has an id of its own but no info record, as it was not opened
    // under trace.
    const int order[] = {101, 100, 102, 103, 104, 105, 102};
    ASSERT_EQ(got.size(), std::size(order));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].subtype(), order[i]) << i;
        if (order[i] != 100) {
            EXPECT_EQ(got[i].body.size(), 16u);
            EXPECT_EQ(got[i].i32(12), i + 1 < got.size() ? 1 : 2);
        }
    }
    const Rec &info = got[1];
    EXPECT_EQ(info.i32(4), 500);   // network query id
    EXPECT_EQ(info.i32(8), 1);     // driver query id
    EXPECT_EQ(info.i32(12), 6);    // driver session
    EXPECT_EQ(info.str(18), "");   // the text only under 01000
    // 18 fixed bytes, the zero of the empty text and two filler bytes.
    EXPECT_EQ(info.body.size(), 21u);
}

TEST_F(VlatHooks, DriverSummaryAndHeldActions)
{
    in_test_child([&] {
        // 01300 is made of 01000 for the text, 0200 for the single operations and 0100 for the
        // summary. The threshold holds back both operations and summary.
        driver_start("sql 01300 th 0.05");
        // This query writes nothing but still uses up driver query id 1, which is why the records
        // below carry id 2.
        VlatDbsCursor quick{0, 8, "select 1"};
        driver_query(quick);   // nothing reaches the threshold
        driver_fetch_ms = 120;
        VlatDbsCursor slow{0, 8, "select 2"};
        driver_query(slow);
    });
    std::vector<Rec> got = hook_records(read_records(file));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].subtype(), VLAT_SQL_DBS_INFO);
    EXPECT_EQ(got[0].i32(8), 2);
    EXPECT_EQ(got[0].str(18), "select 2");
    ASSERT_TRUE(got[1].wrapped());
    EXPECT_EQ(got[1].inner().subtype(), VLAT_SQL_DBS_FETCH);
    EXPECT_GE(got[1].i32(4), 120000);
    ASSERT_TRUE(got[2].wrapped());
    Rec aggr = got[2].inner();
    EXPECT_EQ(aggr.subtype(), VLAT_SQL_DBS_AGGR);
    EXPECT_EQ(aggr.i32(4), 2);
    EXPECT_EQ(aggr.i32(28), 1);
    // The wrapper of a summary holds its longest action, here the one fetch, whose longest
    // duration lies at offset 40.
    EXPECT_EQ(got[2].i32(4), aggr.i32(40));
}

TEST_F(VlatHooks, RowCallSummaryOnlyForDriversThatEvaluateQueries)
{
    // Both drivers do the same work. Only the answer to supports_sql differs, and the one that
    // says yes writes no row call summary.
    for (int passes : {0, 1}) {
        unlink(file.c_str());
        in_test_child([&] {
            driver_passes_sql = passes;
            driver_start("sql 010000");
            VlatDbsCursor c{0, 1, "t"};
            driver_query(c, 3);
            // Ends the query under the id that the open stored in the cursor; a cursor whose open
            // was not traced would have no such id to pass.
            vlat_sql_dbs_query_close(c.vlat_qid);
        });
        std::vector<Rec> got = hook_records(read_records(file));
        if (passes) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        const Rec &r = got[0];
        EXPECT_EQ(r.subtype(), VLAT_SQL_DB_CALLS);
        EXPECT_EQ(r.body.size(), 24u);
        EXPECT_EQ(r.i32(4), 1);
        EXPECT_EQ(r.i32(8), 3);
        EXPECT_GE(r.i32(12), 90000);            // total
        EXPECT_GE(r.i32(16), 30000);            // first
        EXPECT_GE(r.i32(20), r.i32(16));        // longest
    }
}

// ------------------------------------------------ a client and its driver

// The assignments the client sent, one per line, with the connection.
std::vector<std::string> sent;
// Records instead of sending. The connection is a plain number disguised as a pointer and is
// printed, not followed. The text is taken by its length, so no terminating zero is required.
int fake_exec_server(void *connection, int kind, const char *text, int length)
{
    sent.push_back(std::to_string(reinterpret_cast<intptr_t>(connection)) + " " +
                   std::to_string(kind) + " " + std::string(text, static_cast<size_t>(length)));
    return 0;
}
// Two connections in a fixed order, so a message to all servers shows up as two lines and one to a
// single server as one.
void fake_each_server(VlatServerVisitor visit, void *argument)
{
    visit(reinterpret_cast<void *>(1), argument);
    visit(reinterpret_cast<void *>(2), argument);
}
const VlatServerLink fake_link = {.exec_server = fake_exec_server, .each_server = fake_each_server};

// What the driver does with an environment assignment NAME='value': puts
// it into its environment and, once tracing runs, into the resource.
void driver_apply(const std::string &assignment, bool running)
{
    // Splits at the first equals sign and strips the single quotes: VLAT='off sql 0302 th off'
    // sets VLAT to off sql 0302 th off. A failed assertion leaves this function only, not the
    // calling test.
    size_t eq = assignment.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string name = assignment.substr(0, eq);
    std::string value = assignment.substr(eq + 1);
    ASSERT_GE(value.size(), 2u);
    ASSERT_EQ(value.front(), '\'');
    ASSERT_EQ(value.back(), '\'');
    value = value.substr(1, value.size() - 2);
    setenv(name.c_str(), value.c_str(), 1);
    // A running process has already read its environment, so the change must also go through the
    // resource to reach the active settings.
    if (running) al_setres_by_name(name == "VLAT" ? "vlat" : "vlatlog", value.c_str(), 1);
}

TEST_F(VlatHooks, DriverStartedByATracedClientTracesIntoItsFile)
{
    std::string sent_file = root.path("tmp/sent");
    std::string other = root.path("tmp/other");
    auto client = vse_test::in_child([&] {
        int before = failed_parts();
        start("sql 01302");
        vlat_set_server_link(&fake_link);
        vlat_sql_action_start(1, VLAT_SQL_PARSE);   // the client's own record
        vlat_sql_action_end(1, VLAT_SQL_PARSE);
        // Passes the complete settings, including the file name, to this connection alone. The
        // changes that follow go to both connections.
        vlat_proc_new_server(reinterpret_cast<void *>(1));
        vlat_handle_template("\"checkpoint\"");
        // The minus clears bits: 01302 without 01000 leaves 0302. The servers are sent the
        // resulting state after an "off", not the difference, so what they had before does not
        // matter.
        vlat_handle_template("-sql 01000");
        vlat_file_name(other.c_str());
        // `sent` was filled in the child's memory, which the parent cannot see. The lines
        // therefore travel through a file.
        FILE *f = fopen(sent_file.c_str(), "w");
        for (const std::string &s : sent) fprintf(f, "%s\n", s.c_str());
        fclose(f);
        return failed_parts() > before ? 1 : 0;
    });
    ASSERT_EQ(client.status, 0) << client.out << client.err;
    std::vector<std::string> lines;
    {
        std::string all = root.read("tmp/sent");
        size_t at = 0, nl;
        while ((nl = all.find('\n', at)) != std::string::npos) {
            lines.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
    }
    // The first line is for the new server and carries the file name inside the template. The next
    // six are three changes, each sent to connections 1 and 2 in turn.
    const std::vector<std::string> want = {
        "1 1 VLAT='log \"" + file + "\"  sql 01302 th off'",
        "1 1 VLAT='\"checkpoint\"'",
        "2 1 VLAT='\"checkpoint\"'",
        "1 1 VLAT='off sql 0302 th off'",
        "2 1 VLAT='off sql 0302 th off'",
        "1 1 VLATLOG='" + other + "'",
        "2 1 VLATLOG='" + other + "'",
    };
    ASSERT_EQ(lines, want);

    std::vector<Rec> before = read_records(file);
    ASSERT_FALSE(before.empty());
    // The first record in the file comes from the client. Its process id separates the two writers
    // later, when both have added to the same file.
    const int32_t client_pid = before[0].pid;

    // The driver: a fresh process whose environment holds only what the
    // client sent.
    in_test_child([&] {
        unsetenv("VLAT");
        unsetenv("VLATLOG");
        // Drops the "1 1 " in front, the connection and the kind, and leaves the assignment.
        // Tracing is not running yet, so the environment alone is enough.
        driver_apply(lines[0].substr(4), false);
        driver_start(getenv("VLAT"));
        // VLATLOG was removed above, so the name can only have come from the log clause of the
        // template.
        EXPECT_EQ(std::string(vlat_get_file_name()), file);
        vlat_proc_ppid(client_pid, nullptr);
        VlatDbsCursor c{0, 3, "select x"};
        vlat_sql_set_netId(1);
        driver_query(c);
        driver_apply(lines[1].substr(4), true);
        driver_apply(lines[3].substr(4), true);
        vlat_sql_set_netId(2);
        driver_query(c);
    });
    std::vector<Rec> all = read_records(file);
    std::vector<Rec> client_recs, driver_recs;
    for (const Rec &r : all) {
        // The driver's start and state records are left out, as they depend on set-up. Its parent
        // and text records stay, because their place among the queries is part of the check.
        if (r.pid == client_pid)
            client_recs.push_back(r);
        else if (r.kind != VLAT_KIND_PROC || r.subtype() == VLAT_PROC_PPID ||
                 r.subtype() == VLAT_PROC_TEXT)
            driver_recs.push_back(r);
    }
    // The client's own: its parse with the info, and the text record.
    std::vector<Rec> client_sql = hook_records(client_recs);
    ASSERT_EQ(client_sql.size(), 2u);
    EXPECT_EQ(client_sql[0].subtype(), VLAT_SQL_PARSE);
    EXPECT_EQ(client_sql[1].subtype(), VLAT_SQL_INFO);
    int client_texts = 0;
    for (const Rec &r : client_recs)
        client_texts += r.kind == VLAT_KIND_PROC && r.subtype() == VLAT_PROC_TEXT;
    EXPECT_EQ(client_texts, 1);
    struct Want {
        int kind, subtype;
    };
    // The parent record at 0, the first query at 1 to 7, the text at 8 and the second query at 9
    // to 15. The info records are therefore at 2 and 10, and each query ends with its summary,
    // 108.
    const Want want_driver[] = {
        {0, VLAT_PROC_PPID},
        {4, 101}, {4, 100}, {4, 102}, {4, 103}, {4, 104}, {4, 105}, {4, 108},
        {0, VLAT_PROC_TEXT},
        {4, 101}, {4, 100}, {4, 102}, {4, 103}, {4, 104}, {4, 105}, {4, 108},
    };
    ASSERT_EQ(driver_recs.size(), std::size(want_driver));
    for (size_t i = 0; i < driver_recs.size(); ++i) {
        EXPECT_EQ(driver_recs[i].kind, want_driver[i].kind) << i;
        EXPECT_EQ(driver_recs[i].subtype(), want_driver[i].subtype) << i;
    }
    EXPECT_EQ(driver_recs[0].i32(8), client_pid);
    const Rec &info1 = driver_recs[2], &info2 = driver_recs[10];
    EXPECT_EQ(info1.i32(4), 1);
    EXPECT_EQ(info1.i32(8), 1);
    EXPECT_EQ(info1.i32(12), 3);
    EXPECT_EQ(info1.str(18), "select x");   // under bit 01000
    EXPECT_EQ(info2.i32(4), 2);
    EXPECT_EQ(info2.i32(8), 2);
    EXPECT_EQ(info2.str(18), "");           // the client cleared 01000
    EXPECT_EQ(driver_recs[8].str(14), "checkpoint");
    EXPECT_EQ(driver_recs[7].i32(4), 1);   // dbs_aggr of driver query 1, unwrapped
    EXPECT_EQ(driver_recs[7].i32(12), 1);  // one execution
}

// The client sends nothing while its process kind is off, and never a file
// name the driver's template would read as another.
TEST_F(VlatHooks, ClientPassesNothingItCannotCarry)
{
    // The file name travels between double quotes in the log clause, so a quote within the name
    // would end it too early on the driver's side.
    std::string odd = root.path("tmp/a\"b");
    for (const std::string &name : {file, odd}) {
        in_test_child([&] {
            setenv("VLATLOG", name.c_str(), 1);
            // Two reasons to send nothing, tried one at a time: a usable name with the process
            // kind off, then tracing on with a name that cannot be quoted.
            start(name == file ? "" : "sess 1");
            vlat_set_server_link(&fake_link);
            vlat_proc_new_server(reinterpret_cast<void *>(1));
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(sent.empty()) << sent.front();
        }, name);
    }
}

}  // namespace
