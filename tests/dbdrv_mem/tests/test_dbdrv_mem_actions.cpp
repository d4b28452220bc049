// Row, table and database actions of the real client against dbdrv_mem:
// buffered inserts, updates and deletes of several tables applied at commit
// in the order the program made them, the failure detail of a refused row,
// the tolerance flags, delayed locks standing in for row locks, and the
// errors a program gets for actions that cannot run.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "shm/shm.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

using namespace mem_client;

struct MemActions : Fixture {
    void add_tables() override
    {
        root.write("XQ7.2/dtcord/dtcord000", "F\n:NAME:tcord000.numb\n:DOMA:tcnumb\nF\n:NAME:tcord000.text\n"
                                             ":DOMA:tctext\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tcord000.numb    \n");
        // A parent whose deletes and key changes its counters guard, and a
        // child whose pnum references it through them ("0rr1": counted on
        // update and delete).
        const std::string counters = "F\n:NAME:%.Refcntd\n:DOMA:tcnumb\nF\n:NAME:%.Refcntu\n:DOMA:tcnumb\n";
        auto of = [](std::string text, const std::string &table) {
            for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, table);
            return text;
        };
        root.write("XQ7.2/dtcpar/dtcpar000", of("F\n:NAME:%.numb\n:DOMA:tcnumb\n" + counters +
                                                    "I\n:IDNO:001\n:ACTI:1\n:KEYF:%.numb    \n"
                                                    "R\n:REFT:tcchi000.pnum    0rr1\n",
                                                "tcpar000"));
        root.write("XQ7.2/dtcchi/dtcchi000", of("F\n:NAME:%.numb\n:DOMA:tcnumb\nF\n:NAME:%.pnum\n:DOMA:tcnumb\n"
                                                    ":REFE:tcpar000.numb\n:REFM:0rr1\n" + counters +
                                                    "I\n:IDNO:001\n:ACTI:1\n:KEYF:%.numb    \n",
                                                "tcchi000"));
    }
};

// A program's handle on one table in company 1 with its row buffer.
struct Table {
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    bool open(const char *name, int id)
    {
        dd = ddtable(name);
        return dd && vdb_open(&cursor, name, 1, nullptr, 0, id) == 0 &&
               vdb_get_internal_cursor(&company, cursor, 1) == 0;
    }
    void set(int key, const char *text)
    {
        std::memset(company->row, ' ', dd->real_len);
        company->row[0] = char(key >> 24), company->row[1] = char(key >> 16);
        company->row[2] = char(key >> 8), company->row[3] = char(key);
        std::memcpy(company->row + 4, text, std::min<size_t>(std::strlen(text), dd->real_len - 4u));
    }
    std::string text() const
    {
        std::string s(reinterpret_cast<const char *>(company->row) + 4, dd->real_len - 4u);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    int insert(int key, const char *text, int flags = 0)
    {
        set(key, text);
        return vdb_exec_row(cursor, 22, flags, -1);
    }
    // Reads the row locked (its image becomes a delayed lock).
    int read(int key, int action = 14)
    {
        set(key, "");
        return vdb_exec_row(cursor, action, 0, -1);
    }
    int rows()
    {
        int arg = -1;
        return vdb_exec_table(cursor, 8, &arg, -1) == 0 ? arg : -1;
    }
};

// The keys of one table's row actions of a kind, in the order the layer saw them.
std::vector<std::string> actions_in_order(const std::string &log, const std::string &what)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = log.find("exec_row ", at)) != std::string::npos) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        if (line.find(what) != std::string::npos) out.push_back(line.substr(9, 12) + line.substr(line.find(" key ") + 5, 8));
        at = end;
    }
    return out;
}

TEST(RowActionCodes, FlagsAndNamesByCode)
{
    struct Case { int code; int flags; const char *name; };
    static const Case rows[] = {
        {1, 0x900, "db_first"}, {14, 0x7b00, "db_eq(locked)"}, {21, 0x86400, "db_delete"}, {22, 0x36200, "db_insert"},
        {23, 0x57e00, "db_update"}, {38, 0x6500, "db_curr(delayed)"}, {43, 0x6e00, "db_check_row_changed"},
        {64, 0x46200, "db_refcnt(51)"}, {30, 0, ""}, {200, 0, ""},
    };
    for (const Case &c : rows) {
        EXPECT_EQ(type_commu_row_action(c.code), c.flags) << c.code;
        EXPECT_STREQ(vdb_row_action(c.code), c.name) << c.code;
    }
    EXPECT_STREQ(vdb_row_action(105), "refresh(bfrd)");
    EXPECT_EQ(type_commu_table_action(5), 0x6000);
    EXPECT_STREQ(vdb_table_action(9), "clr_ref_cnt");
    EXPECT_EQ(type_commu_db_action(5), 0x8000);
    EXPECT_STREQ(vdb_db_action(9), "db_flush");
    testing::internal::CaptureStderr();
    EXPECT_EQ(type_commu_row_action(0), 0);
    EXPECT_EQ(type_commu_table_action(27), 0);
    EXPECT_EQ(type_commu_db_action(17), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("command 27"), std::string::npos) << said;
}

TEST_F(MemActions, BufferedChangesOfTwoTablesApplyInTheirOrderAtCommit)
{
    int rc = in_child([] {
        int id = vdb_start_session("order");
        Table a, b;
        CHILD_CHECK(1, a.open("tccom000", id) && b.open("tcord000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0 && vdb_exec_table(b.cursor, 4, &arg, -1) == 0);
        // Interleaved: a1 b1 a2 b2, then in a second transaction an update of
        // a1, a delete of b1 and an insert of b3.
        CHILD_CHECK(3, a.insert(1, "a-one") == 0 && b.insert(1, "b-one") == 0);
        CHILD_CHECK(4, a.insert(2, "a-two") == 0 && b.insert(2, "b-two") == 0);
        CHILD_CHECK(5, a.rows() == 0);   // nothing has reached the driver yet
        CHILD_CHECK(6, vdb_exec_db(1, id) == 0);
        CHILD_CHECK(7, a.rows() == 2 && b.rows() == 2);
        CHILD_CHECK(8, a.read(1) == 0 && a.text() == "a-one");
        CHILD_CHECK(9, get_dlock_from_row(a.dd, a.company->row) > 0);
        a.set(1, "a-changed");
        put_dlock_in_row(a.dd, a.company->row, a.company->dlock_id);
        CHILD_CHECK(10, vdb_exec_row(a.cursor, 23, 0, -1) == 0);
        CHILD_CHECK(11, b.read(1) == 0);
        CHILD_CHECK(12, vdb_exec_row(b.cursor, 21, 0, -1) == 0);
        CHILD_CHECK(13, b.insert(3, "b-three") == 0);
        CHILD_CHECK(14, vdb_exec_db(1, id) == 0);
        CHILD_CHECK(15, a.read(1, 13) == 0 && a.text() == "a-changed");
        CHILD_CHECK(16, b.read(1, 13) == -1 && vdb_errno == 111);
        CHILD_CHECK(17, b.read(3, 13) == 0 && b.text() == "b-three");
        CHILD_CHECK(18, a.rows() == 2 && b.rows() == 2);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
    std::string log = call_log();
    std::vector<std::string> inserts = actions_in_order(log, "action 22 ");
    std::vector<std::string> want = {"ttccom000001" "00000001", "ttcord000001" "00000001", "ttccom000001" "00000002",
                                     "ttcord000001" "00000002", "ttcord000001" "00000003"};
    EXPECT_EQ(inserts, want) << log;
    // The update and the delete ran before the insert that followed them.
    size_t update = log.find("exec_row ttccom000001 action 23"), erase = log.find("exec_row ttcord000001 action 21");
    size_t last = log.find("exec_row ttcord000001 action 22 argument 0 key 00000003");
    EXPECT_TRUE(update < erase && erase < last) << log;
}

TEST_F(MemActions, ARefusedRowAbortsTheCommitWithItsDetail)
{
    int rc = in_child([] {
        int id = vdb_start_session("dup");
        Table a, b;
        CHILD_CHECK(1, a.open("tccom000", id) && b.open("tcord000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0 && vdb_exec_table(b.cursor, 4, &arg, -1) == 0);
        CHILD_CHECK(3, a.insert(1, "first") == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(4, b.insert(5, "before") == 0 && a.insert(1, "again") == 0 && b.insert(6, "after") == 0);
        CHILD_CHECK(5, vdb_exec_db(1, id) == -1 && vdb_errno == 520);
        char table[9];
        int company = -2;
        CHILD_CHECK(6, vdb_get_detail_error(table, &company, nullptr, id) == 100);
        CHILD_CHECK(7, std::string(table) == "tccom000" && company == 1);
        // The commit became an abort: the row before the duplicate is gone,
        // the one after it never ran, and nothing is left in the buffers.
        CHILD_CHECK(8, b.rows() == 0 && a.rows() == 1);
        CHILD_CHECK(9, vdb_exec_db(1, id) == 0 && b.rows() == 0);
        // Sent at once, the driver's own error is the program's.
        CHILD_CHECK(10, a.insert(1, "now", 0x1) == -1 && vdb_errno == 100);
        // A duplicate the program tolerates is skipped.
        CHILD_CHECK(11, a.insert(1, "skipped", 0x10) == 0 && b.insert(7, "kept") == 0);
        CHILD_CHECK(12, vdb_exec_db(1, id) == 0);
        CHILD_CHECK(13, a.read(1, 13) == 0 && a.text() == "first" && b.rows() == 1);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

TEST_F(MemActions, MissingAndChangedRowsFailUnlessTolerated)
{
    int rc = in_child([] {
        int one = vdb_start_session("one"), two = vdb_start_session("two");
        Table a, other;
        CHILD_CHECK(1, a.open("tccom000", one) && other.open("tccom000", two));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
        for (int k = 1; k <= 5; ++k) CHILD_CHECK(3, a.insert(k, "row") == 0);
        CHILD_CHECK(4, vdb_exec_db(1, one) == 0);
        int ids[6] = {};
        auto read_all = [&] {
            for (int k = 1; k <= 5; ++k) {
                if (a.read(k) != 0) return false;
                ids[k] = a.company->dlock_id;
            }
            return true;
        };
        // Another transaction deletes or changes a row behind one's back.
        auto theirs = [&](int key, const char *text) {
            if (other.read(key) != 0) return false;
            if (text) {
                other.set(key, text);
                put_dlock_in_row(other.dd, other.company->row, other.company->dlock_id);
            }
            return vdb_exec_row(other.cursor, text ? 23 : 21, 0, -1) == 0 && vdb_exec_db(1, two) == 0;
        };
        auto mine = [&](int action, int key, const char *text, int flags) {
            // A present row makes the current row locked; the image is the key's.
            if (a.read(5) != 0) return -2;
            a.set(key, text);
            put_dlock_in_row(a.dd, a.company->row, ids[key]);
            return vdb_exec_row(a.cursor, action, flags, -1);
        };
        CHILD_CHECK(5, read_all());
        CHILD_CHECK(6, theirs(1, nullptr) && theirs(2, nullptr) && theirs(3, "theirs"));
        // Tolerated: a delete and an update of vanished rows, and an update of
        // a row changed since it was read; the rest of the commit goes on.
        CHILD_CHECK(7, mine(21, 1, "row", 0x4) == 0);
        CHILD_CHECK(8, mine(23, 2, "mine", 0x4) == 0);
        CHILD_CHECK(9, mine(23, 3, "mine", 0x40) == 0);
        CHILD_CHECK(10, mine(23, 4, "mine", 0) == 0);
        CHILD_CHECK(11, vdb_exec_db(1, one) == 0);
        CHILD_CHECK(12, a.rows() == 3 && a.read(4, 13) == 0 && a.text() == "mine");
        CHILD_CHECK(13, a.read(2, 13) == -1 && vdb_errno == 111);
        // Not tolerated: each fails the commit with its own detail.
        struct Case { int action; const char *text; int want; };
        static const Case cases[] = {{21, nullptr, 111}, {23, nullptr, 111}, {23, "again", 201}};
        for (const Case &c : cases) {
            CHILD_CHECK(14, a.insert(6, "six") == 0 && vdb_exec_db(1, one) == 0);
            CHILD_CHECK(15, a.read(6) == 0);
            int six = a.company->dlock_id;
            CHILD_CHECK(16, theirs(6, c.text));
            a.set(6, "changed");
            put_dlock_in_row(a.dd, a.company->row, six);
            CHILD_CHECK(18, vdb_exec_row(a.cursor, c.action, 0, -1) == 0);
            CHILD_CHECK(19, vdb_exec_db(1, one) == -1 && vdb_errno == 520);
            CHILD_CHECK(20, vdb_get_detail_error(nullptr, nullptr, nullptr, one) == c.want);
            other.set(6, "");
            if (other.read(6) == 0) CHILD_CHECK(21, vdb_exec_row(other.cursor, 21, 0, -1) == 0 && vdb_exec_db(1, two) == 0);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

TEST_F(MemActions, ActionsThatCannotRunGiveTheirErrors)
{
    int rc = in_child([] {
        int id = vdb_start_session("errors");
        Table a;
        CHILD_CHECK(1, a.open("tccom000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
        CHILD_CHECK(3, a.insert(1, "one") == 0 && vdb_exec_db(1, id) == 0);
        // Companies outside 0..999, also below the default's -1.
        for (int company : {-2, -100, 1000}) {
            a.set(1, "one");
            CHILD_CHECK(4, vdb_exec_row(a.cursor, 22, 0, company) == -1 && vdb_errno == 519);
            CHILD_CHECK(5, vdb_exec_table(a.cursor, 8, &arg, company) == -1 && vdb_errno == 519);
        }
        // An update needs a locked row or a locked table.
        CHILD_CHECK(6, a.read(1, 13) == 0);
        a.set(1, "changed");
        CHILD_CHECK(7, vdb_exec_row(a.cursor, 23, 0, -1) == -1 && vdb_errno == 206);
        // A read other than the equal read on key 1 runs through a statement
        // handle: the first row.
        a.set(0, "");
        CHILD_CHECK(8, vdb_exec_row(a.cursor, 1, 0, -1) == 0 && a.text() == "one");
        arg = 9;
        CHILD_CHECK(9, vdb_exec_table(a.cursor, 3, &arg, -1) == -1 && vdb_errno == 103);
        // An unchanged row sends nothing; trans_not_active refuses pending rows.
        CHILD_CHECK(10, a.read(1) == 0);
        CHILD_CHECK(11, vdb_exec_row(a.cursor, 23, 0, -1) == 0);
        CHILD_CHECK(12, a.insert(2, "two") == 0 && vdb_exec_db(5, id) == -1 && vdb_errno == 203);
        CHILD_CHECK(13, vdb_exec_db(3, id) == 0 && a.rows() == 1 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(14, vdb_exec_db(1, 77) == -1 && vdb_errno == 518);
        // On a locked table a plain read takes a delayed lock; the update after it goes.
        arg = 0;
        CHILD_CHECK(15, vdb_exec_table(a.cursor, 7, &arg, -1) == 0);
        CHILD_CHECK(16, a.read(1, 13) == 0 && a.company->dlock_id > 0);
        a.set(1, "locked");
        put_dlock_in_row(a.dd, a.company->row, a.company->dlock_id);
        CHILD_CHECK(17, vdb_exec_row(a.cursor, 23, 0, -1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(18, a.read(1, 13) == 0 && a.text() == "locked");
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
    EXPECT_EQ(count("exec_row ttccom000001 action 23"), 1u) << "the unchanged row went nowhere: " << call_log();
}

TEST_F(MemActions, ALockedRowIsRetriedByTheLockRetryPairs)
{
    // (retries, wait) pairs: a wait of 0 ends retrying, "0" allows none,
    // an empty text gives five after 100 ms and five after 500 ms.
    struct Case { const char *text; size_t attempts; };
    static const Case cases[] = {{"2,0", 1}, {"0", 1}, {"1,10,1,20", 3}, {"", 11}};
    for (const Case &c : cases) {
        root.write("lib/defaults/db_resource", std::string("lock_retry: ") + c.text + "\n");
        std::remove(calls.c_str());
        int rc = in_child([] {
            int id = vdb_start_session("locks");
            setenv("DBDRV_MEM_LOCKED", "tccom000:2", 1);
            Table a;
            CHILD_CHECK(1, a.open("tccom000", id));
            int arg = 0;
            CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
            for (int k = 1; k <= 3; ++k) CHILD_CHECK(3, a.insert(k, "row") == 0);
            CHILD_CHECK(4, vdb_exec_db(1, id) == 0);
            CHILD_CHECK(5, a.read(1) == 0);
            CHILD_CHECK(6, a.read(2) == -1 && vdb_errno == 107);
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.text << messages();
        std::string log = call_log();
        size_t n = 0;
        for (size_t at = log.find("action 14 "); at != std::string::npos; at = log.find("action 14 ", at + 1))
            n += log.compare(log.find('\n', at) - 3, 3, "107") == 0;
        EXPECT_EQ(n, c.attempts) << "lock_retry '" << c.text << "': " << log;
    }
}

TEST_F(MemActions, AFlushSendsTheRowsAndAMappedCompanyIsNotDropped)
{
    root.write("lib/compnr6.2", "tccom000:1:2\n");
    int rc = in_child([] {
        int id = vdb_start_session("flush");
        Table a;
        CHILD_CHECK(1, a.open("tccom000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(3, a.insert(1, "one") == 0 && a.insert(2, "two") == 0);
        CHILD_CHECK(4, vdb_flush(id) == 0 && a.rows() == 2);
        CHILD_CHECK(5, vdb_exec_db(3, id) == 0 && a.rows() == 0);
        CHILD_CHECK(6, vdb_flush(78) == -1 && vdb_errno == 518);
        // Company 2 lives in company 1's table: dropping it there is refused.
        arg = 0;
        CHILD_CHECK(7, vdb_exec_table(a.cursor, 6, &arg, 2) == -1 && vdb_errno == 214);
        CHILD_CHECK(8, vdb_exec_db(1, id) == 0 && vdb_exec_table(a.cursor, 6, &arg, 1) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
    EXPECT_EQ(count("exec_table ttccom000001 action 49158 "), 1u) << "drop_table with its flags: " << call_log();
}

// Puts a 32-bit value into a column of the program's row, most significant byte first.
void set_column(Table &t, const char *column, int v)
{
    unsigned char *p = t.company->row + ddcolumn_by_ddtable(t.dd, column)->offset;
    p[0] = char(v >> 24), p[1] = char(v >> 16), p[2] = char(v >> 8), p[3] = char(v);
}

TEST_F(MemActions, TheDriverKeepsTheParentsCountersOfRowsTheClientBuffered)
{
    int rc = in_child([] {
        int id = vdb_start_session("counters");
        Table p, c;
        CHILD_CHECK(1, p.open("tcpar000", id) && c.open("tcchi000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(p.cursor, 4, &arg, -1) == 0 && vdb_exec_table(c.cursor, 4, &arg, -1) == 0);
        for (int k : {1, 2}) {
            p.set(k, "");
            set_column(p, "Refcntd", 0), set_column(p, "Refcntu", 0);
            CHILD_CHECK(3, vdb_exec_row(p.cursor, 22, 0, -1) == 0);
        }
        CHILD_CHECK(4, vdb_exec_db(1, id) == 0);
        auto child = [&c](int key, int parent) {
            c.set(key, "");
            set_column(c, "pnum", parent), set_column(c, "Refcntd", 0), set_column(c, "Refcntu", 0);
            return vdb_exec_row(c.cursor, 22, 0, -1);
        };
        // A counted parent is not deleted: a parent read answers its counters
        // as 0, so the refusal shows them.
        auto drop_parent = [&p, id](int key) {
            return p.read(key) == 0 && vdb_exec_row(p.cursor, 21, 0, -1) == 0 ? vdb_exec_db(1, id) : -2;
        };
        char table[9];
        int company = -2;
        CHILD_CHECK(5, child(10, 1) == 0 && child(11, 1) == 0 && child(12, 2) == 0);
        CHILD_CHECK(6, vdb_exec_db(1, id) == 0);
        for (int k : {1, 2}) {
            CHILD_CHECK(7, drop_parent(k) == -1 && vdb_errno == 520);
            CHILD_CHECK(8, vdb_get_detail_error(table, &company, nullptr, id) == 605 && std::string(table) == "tcpar000");
        }
        // A child of a parent that is not there never gets in.
        CHILD_CHECK(9, child(13, 9) == 0 && vdb_exec_db(1, id) == -1 && vdb_errno == 520);
        CHILD_CHECK(10, vdb_get_detail_error(table, &company, nullptr, id) == 606 && std::string(table) == "tcchi000");
        CHILD_CHECK(11, c.read(13, 13) == -1 && vdb_errno == 111);
        // Its only child deleted, parent 2 goes; parent 1 keeps one child and stays.
        CHILD_CHECK(12, c.read(12) == 0 && vdb_exec_row(c.cursor, 21, 0, -1) == 0);
        CHILD_CHECK(13, c.read(10) == 0 && vdb_exec_row(c.cursor, 21, 0, -1) == 0);
        CHILD_CHECK(14, vdb_exec_db(1, id) == 0);
        CHILD_CHECK(15, drop_parent(2) == 0 && p.read(2, 13) == -1);
        CHILD_CHECK(16, drop_parent(1) == -1 && vdb_errno == 520);
        // Moved to another parent, the last child frees parent 1.
        p.set(3, ""), set_column(p, "Refcntd", 0), set_column(p, "Refcntu", 0);
        CHILD_CHECK(17, vdb_exec_row(p.cursor, 22, 0, -1) == 0 && c.read(11) == 0);
        set_column(c, "pnum", 3);
        put_dlock_in_row(c.dd, c.company->row, c.company->dlock_id);
        CHILD_CHECK(18, vdb_exec_row(c.cursor, 23, 0, -1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(19, drop_parent(1) == 0 && drop_parent(3) == -1);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

// The reference forms a program can ask for itself: db_lock_ref reads the
// row of a key locked, a counter change (64) goes to the driver with the
// other buffered changes and guards the parent as a child would, and a
// refresh (105) is one more buffered change.
TEST_F(MemActions, LockRefCounterChangeAndRefreshReachTheDriver)
{
    int rc = in_child([] {
        int id = vdb_start_session("refs");
        Table p;
        CHILD_CHECK(1, p.open("tcpar000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(p.cursor, 4, &arg, -1) == 0);
        for (int k : {1, 2}) {
            p.set(k, "");
            set_column(p, "Refcntd", 0), set_column(p, "Refcntu", 0);
            CHILD_CHECK(3, vdb_exec_row(p.cursor, 22, 0, -1) == 0);
        }
        CHILD_CHECK(4, vdb_exec_db(1, id) == 0);
        p.set(2, "");
        CHILD_CHECK(5, vdb_exec_row(p.cursor, 24, 0, -1) == 0);
        p.set(9, "");
        CHILD_CHECK(6, vdb_exec_row(p.cursor, 24, 0, -1) == -1 && vdb_errno == 111);
        // One more reference to parent 1 (twice the change: the low bit
        // would set the value).
        p.set(1, "");
        set_column(p, "Refcntd", 2), set_column(p, "Refcntu", 0);
        CHILD_CHECK(7, vdb_exec_row(p.cursor, 64, 0, -1) == 0);
        CHILD_CHECK(8, vdb_exec_row(p.cursor, 105, 0, -1) == 0);
        CHILD_CHECK(9, vdb_exec_db(1, id) == 0);
        char table[9];
        int company = -2;
        for (int k : {1, 2}) {
            CHILD_CHECK(10, p.read(k) == 0 && vdb_exec_row(p.cursor, 21, 0, -1) == 0);
            int committed = vdb_exec_db(1, id);
            if (k == 1)
                CHILD_CHECK(11, committed == -1 && vdb_errno == 520 &&
                                    vdb_get_detail_error(table, &company, nullptr, id) == 605);
            else
                CHILD_CHECK(12, committed == 0);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

TEST_F(MemActions, ACommitOrAnAbortEndsTheDelayedLocksOfItsCursors)
{
    int rc = in_child([] {
        int id = vdb_start_session("ending");
        Table a;
        CHILD_CHECK(1, a.open("tccom000", id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
        CHILD_CHECK(3, a.insert(1, "one") == 0 && a.insert(2, "two") == 0 && vdb_exec_db(1, id) == 0);
        for (int action : {1, 3, 7, 8}) {
            CHILD_CHECK(4, a.read(2) == 0 && a.read(1) == 0);
            int held = a.company->dlock_id;
            CHILD_CHECK(5, held == 2 && get_dlock_from_row(a.dd, a.company->row) == held);
            CHILD_CHECK(6, vdb_exec_db(action, id) == 0);
            // The cursor stands on no locked row, and the id is gone.
            CHILD_CHECK(7, a.company->dlock_id == 0);
            a.set(1, "changed");
            put_dlock_in_row(a.dd, a.company->row, held);
            CHILD_CHECK(8, vdb_exec_row(a.cursor, 23, 0, -1) == -1 && vdb_errno == 206);
            DbDriverCursor *d = a.company->chain;
            vdb_errno = 0;
            CHILD_CHECK(9, get_dlock_row(d, held) == nullptr && vdb_errno == 206);
            // The next period hands out its ids afresh.
            CHILD_CHECK(10, a.read(1) == 0 && a.company->dlock_id == 1 && a.text() == "one");
            CHILD_CHECK(11, vdb_exec_db(3, id) == 0);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
}

}  // namespace
