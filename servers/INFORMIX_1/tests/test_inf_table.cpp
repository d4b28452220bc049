// Informix table operations in process, over the embedded-SQL library with
// a real session and group connection: create a table without indexes and
// then every index with a commit each, clear a table at once and in pieces
// of a thousand rows, lock it in each mode (and refuse a bad one), count
// its rows, reset its reference counters, change a cursor's index and drop
// the table under an open read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/inf_table.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

std::string log_text;
void keep_log(const char *text) { log_text += text; log_text += "\n"; }

const std::vector<inf_test::ColumnSpec> table_columns = {
    {"cl", DBS_T_LONG, 4}, {"cs", DBS_T_SHORT, 2}, {"cstr", DBS_T_STRING, 8}, {"crd", DBS_T_LONG, 4},
    {"cru", DBS_T_LONG, 4},
};

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct InfTable : ::testing::Test {
    vse_test::VseRoot root;
    DbsSession session{};
    DbsAttachedTable attached{};
    DbsCursor cursor{};
    inf_test::Table *t = nullptr;
    std::vector<unsigned char> row;

    static void SetUpTestSuite() { db_initialize_driver(&static_server); }
    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        init_driver_fixed_properties(&static_server);
        char pw[VORN_CRYPT_LENGTH + 1], gpw[VORN_CRYPT_LENGTH + 1];
        ASSERT_EQ(vorn_encrypt("secret", pw), 0);
        ASSERT_EQ(vorn_encrypt("owner", gpw), 0);
        root.write("lib/informix/inf_users", std::string("u1:dbu1:") + pw + ":stock\n");
        root.write("lib/informix/inf_groups", std::string("stock:") + gpw + "\n");
        root.write("db/informix/stock.db", "");   // the group's database, empty
        std::strcpy(user_info.user_name, "u1");
        inf_init = -1;
        inf_env = InfEnv{};
        inf_env.level1 = 1;
        inf_env.bonus_enable = -1;
        inf_env.update_statistics = 1;
        inf_server.max_cursors = -1;
        inf_server.hold_cursor = 1;
        inf_server.lock_timeout = 0;
        inf_server.flush_rows = 100;
        inf_server.dd_map = 0;
        inf_session_counter = 1;
        FetArrSize = 1;
        static_server.dbslog = DBSLOG_SQL | DBSLOG_DEBUG;
        static std::string log_name;
        log_name = root.path("log/dbs.log");
        static_server.dbslog_name = log_name.data();
        dbs_init_logging();
        log_set_log_hook(keep_log);
        log_text.clear();
        session.server = &static_server;
        ASSERT_EQ(informix_attach_server(&static_server), 0);
        ASSERT_EQ(informix_open_session(&session), 0) << dbs_errno << log_text;
        t = new inf_test::Table("stock", "abc001", 100, table_columns, false);
        t->dd.refcntd = t->col("crd");
        t->dd.refcntu = t->col("cru");
        ASSERT_EQ(t->complete(), 0);
        attached.dictionary = &t->dd;
        attached.session = &session;
        attached.company = 100;
        t->dd.attached = &attached;
        row.assign(2 * size_t(t->dd.row_length), 0);
        cursor.session = &session;
        cursor.table = &attached;
        cursor.row = row.data();
        cursor.index = t->index(1);
        attached.cursors = &cursor;
    }
    void TearDown() override
    {
        informix_close_cursor_1(&cursor);
        if (session.dbms_private) informix_close_session(&session);
        if (inf_server_state()) informix_detach_server(&static_server);
        dbs_exit_logging();
        static_server.dbslog = 0;
        log_set_log_hook(nullptr);
        delete t;
    }
    std::string sql_log() { return root.read("log/dbs.log"); }
    int exec(int action, int32_t argument = 0, int32_t *out = nullptr)
    {
        int32_t a = argument;
        int rc = informix_exec_table(&cursor, action, &a);
        if (out) *out = a;
        return rc;
    }
    // One text value of a query on the session's connection ("" when none).
    std::string query(const std::string &text)
    {
        EXPECT_EQ(inf_set_session(2, &session), 0);
        sqlda *d = nullptr;
        std::string out;
        if (esql_prepare("s_q", text.c_str()) != 0 || esql_describe("s_q", &d) != 0 || !d) return "prepare failed";
        char value[64] = {};
        int16_t ind = 0;
        d->sqlvar[0].sqltype = ESQL_STRING;
        d->sqlvar[0].sqllen = sizeof value;
        d->sqlvar[0].sqldata = value;
        d->sqlvar[0].sqlind = &ind;
        if (esql_declare("c_q", "s_q", 0) == 0 && esql_open("c_q", nullptr) == 0 && esql_fetch("c_q", d) == 0)
            out = value;
        esql_close("c_q");
        esql_free("c_q");
        esql_free("s_q");
        std::free(d);
        return out;
    }
    std::string rows() { return query("select count(*) from tabc001100"); }
    void insert(int n, int keys_per_short = 0)
    {
        ASSERT_EQ(inf_set_session(2, &session), 0);
        ASSERT_EQ(execute_immediate("begin work"), 0);
        for (int i = 1; i <= n; ++i) {
            int s = keys_per_short ? i % keys_per_short : 0;
            std::string text = "insert into tabc001100 values (" + std::to_string(i) + ", " + std::to_string(s) +
                               ", 'r" + std::to_string(i % 7) + "', " + std::to_string(i % 3) + ", " +
                               std::to_string(i % 2) + ")";
            ASSERT_EQ(execute_immediate(text.c_str()), 0) << text << " " << dbs_errno;
        }
        ASSERT_EQ(execute_immediate("commit work"), 0);
    }
    void create(int32_t argument = 0)
    {
        ASSERT_EQ(exec(4, argument), 0) << dbs_errno << log_text << sql_log();
        EXPECT_EQ(inf_server_state()->flags & INF_GROUP_TRANSACTION, 0) << "no group transaction left open";
    }
    // The session's transaction, as the framework opens it around a change.
    void begin() { ASSERT_EQ(informix_exec_session(&session, 6), 0); }
    void commit() { ASSERT_EQ(informix_exec_session(&session, 1), 0); }
};

TEST_F(InfTable, CreateWithoutIndexesThenEveryIndexCommittedOnItsOwn)
{
    create(1);
    EXPECT_TRUE(session.state & INF_SESSION_BUFFERED_INSERTS);
    EXPECT_EQ(query("select count(*) from sqlite_schema where type = 'index' and tbl_name = 'tabc001100'"), "0");
    // the grant goes to the session's role, recorded by the database
    EXPECT_EQ(query("select tabauth from esql_tabauth where grantee = 'stockr'"), "suid");
    insert(10);
    size_t before = sql_log().size();
    int32_t failed = 0;
    ASSERT_EQ(exec(1, 9999, &failed), 0) << dbs_errno << log_text;
    std::string log = sql_log().substr(before);
    EXPECT_EQ(count(log, "SQL> create unique  index"), 1u) << log;
    EXPECT_EQ(count(log, "SQL> create   index"), 1u) << log;
    // a commit after each index, and the bracket's own
    size_t first = log.find("create unique  index"), second = log.find("create   index");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(count(log.substr(first, second - first), "SQL> commit work"), 1u) << log;
    EXPECT_GE(count(log.substr(second), "SQL> commit work"), 1u) << log;
    EXPECT_EQ(query("select count(*) from sqlite_schema where type = 'index' and tbl_name = 'tabc001100'"), "2");
    EXPECT_EQ(rows(), "10");

    // an index that does not exist: 103; one that is there already fails
    // with its number written back and nothing half done
    EXPECT_EQ(exec(1, 7), -1);
    EXPECT_EQ(dbs_errno, 103);
    EXPECT_EQ(exec(1, 2, &failed), -1);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(inf_server_state()->flags & INF_GROUP_TRANSACTION, 0);
}

TEST_F(InfTable, CreateWithIndexesAndDropUnderAnOpenRead)
{
    create(0);
    EXPECT_EQ(query("select count(*) from sqlite_schema where type = 'index' and tbl_name = 'tabc001100'"), "2");
    insert(5);
    // a second create fails and leaves the table as it was
    EXPECT_EQ(exec(4), -1);
    EXPECT_EQ(rows(), "5");

    // a Level-1 read holds an open statement on the table
    ASSERT_EQ(informix_open_cursor_1(&cursor), 0);
    begin();
    ASSERT_EQ(informix_exec_row(&cursor, 1, 0), 0) << dbs_errno;
    commit();
    ASSERT_EQ(exec(6), 0) << dbs_errno << log_text;
    EXPECT_EQ(query("select count(*) from sqlite_schema where name = 'tabc001100'"), "0");
    EXPECT_EQ(inf_server_state()->flags & INF_GROUP_TRANSACTION, 0);
    EXPECT_EQ(inf_server_state()->current, static_cast<InformixSessionInfo *>(session.dbms_private)->session_number);
    // dropping it again fails
    EXPECT_EQ(exec(6), -1);
}

TEST_F(InfTable, ClearAtOnceAndInPiecesOfAThousand)
{
    struct Case {
        int rows;
        bool two_column_key;    // the first index on two columns
        int32_t argument;
        int autocommit;
        size_t commits;         // COMMIT WORK of the clear itself
    };
    const Case cases[] = {
        {0, false, 0, 0, 0},      // an empty table clears without error
        {30, false, 0, 1, 0},     // argument 0: in the session's transaction
        {30, false, 1, 0, 0},     // argument 1 without use_cleartable_autocommit: the same
        {2500, false, 1, 1, 3},   // two pieces, the 500 left, each committed
        {2500, true, 1, 1, 3},    // the same with a key of two columns
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + " two columns " + std::to_string(c.two_column_key) +
                     " argument " + std::to_string(c.argument));
        if (c.two_column_key) t->set_parts(1, {"cs", "cl"}, false);
        create(0);
        insert(c.rows, 13);
        inf_env.use_cleartable_autocommit = c.autocommit;
        begin();
        size_t before = sql_log().size();
        ASSERT_EQ(exec(5, c.argument), 0) << dbs_errno << log_text;
        std::string log = sql_log().substr(before);
        EXPECT_EQ(count(log, "SQL> commit work"), c.commits) << log;
        if (c.commits) {
            EXPECT_NE(log.find("select query : select first 1000 "), std::string::npos) << log;
            EXPECT_EQ(count(log, "\nSQL> delete from "), 1u) << "the rest in one statement\n" << log;
        }
        EXPECT_EQ(rows(), "0");
        commit();
        ASSERT_EQ(exec(6), 0);
        t->set_parts(1, {"cl"}, false);
    }
}

TEST_F(InfTable, LockCountResetCountersAndChangeIndex)
{
    create(0);
    insert(12);
    // lock: the session's connection (0, 2), the owner's (1); 5 is refused
    begin();
    EXPECT_EQ(exec(7, 0), 0) << dbs_errno;
    EXPECT_NE(sql_log().find("lock table \"stock\".tabc001100 in exclusive mode"), std::string::npos);
    EXPECT_EQ(exec(7, 2), 0) << dbs_errno;
    EXPECT_EQ(exec(7, 5), -1);
    EXPECT_NE(log_text.find("Incorrect argument in lock_table (mode = 0)"), std::string::npos) << log_text;
    commit();
    begin();
    EXPECT_EQ(exec(7, 1), 0) << dbs_errno;
    EXPECT_TRUE(inf_server_state()->flags & INF_GROUP_TRANSACTION);
    ASSERT_EQ(informix_exec_session(&session, 3), 0);   // the abort ends the owner's transaction too
    EXPECT_EQ(inf_server_state()->flags & INF_GROUP_TRANSACTION, 0);

    int32_t n = -1;
    EXPECT_EQ(exec(8, 0, &n), 0) << dbs_errno;
    EXPECT_EQ(n, 12);

    begin();
    EXPECT_EQ(exec(9), 0) << dbs_errno << log_text;
    EXPECT_EQ(query("select count(*) from tabc001100 where crd != 0 or cru != 0"), "0");
    EXPECT_EQ(exec(9), 0) << "nothing left to reset is no error";
    commit();

    EXPECT_EQ(exec(3, 2), 0);
    EXPECT_EQ(cursor.index, t->index(2));
    EXPECT_EQ(exec(3, 7), -1);
    EXPECT_EQ(dbs_errno, DBS_CORRUPT_DD);
    EXPECT_NE(log_text.find("Index 7 not found for table 'abc001'."), std::string::npos);
    // drop index is no more; alter table is not a table action here
    EXPECT_EQ(exec(2), 0);
    EXPECT_EQ(exec(10), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
}

// Statistics: a file's lines for the table's company, "%t" the physical
// name; else the automatic sets.
TEST_F(InfTable, UpdateStatisticsFromTheFileOrTheAutomaticSet)
{
    create(0);
    struct Case {
        const char *file;       // null: no statistics file
        int32_t init;           // inf_init bits added
        int rc;
        std::vector<std::string> ran;
        std::vector<std::string> not_ran;
    };
    const std::string T = "\"stock\".tabc001100";
    const Case cases[] = {
        {"# statistics\n\n100,200:update statistics high for table %t(cl)\n300:update statistics for table %t\n", 0, 0,
         {"SQL> update statistics high for table " + T + "(cl)"}, {"SQL> update statistics for table"}},
        {"# only comments\n#\n", 0, 0, {}, {"SQL> update statistics"}},
        {"*:update statistics low for table %t\n:update statistics for table %t -- 100%d\n", 0, 0,
         {"SQL> update statistics low for table " + T, "SQL> update statistics for table " + T + " -- 100%d"}, {}},
        {"100:update statistics for table %t\n100:drop table tnothere\n100:update statistics low for table %t\n", 0,
         -1, {"SQL> drop table tnothere"}, {"low for table"}},
        {nullptr, 0, 0, {"SQL> update statistics for table " + T + "\n"}, {"medium"}},
        {nullptr, INF_LEVEL2, 0,
         {"SQL> update statistics for table " + T + "\n", "medium for table " + T + " distributions only",
          "high for table " + T + "(cl)", "high for table " + T + "(cs)", "for table " + T + "(cs,cstr)",
          "for table " + T + "(cl)\n"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        if (c.file) root.write("lib/informix/statistics/abc001", c.file);
        else std::remove(root.path("lib/informix/statistics/abc001").c_str());
        int32_t keep = inf_init;
        inf_init |= c.init;
        size_t before = sql_log().size();
        log_text.clear();
        EXPECT_EQ(exec(13), c.rc == -1 ? -1 : 0) << dbs_errno << log_text;
        inf_init = keep;
        std::string log = sql_log().substr(before);
        for (const std::string &s : c.ran) EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
        for (const std::string &s : c.not_ran) EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
        if (c.rc < 0) {
            EXPECT_NE(log_text.find("update statistics from file failed ('" +
                                    root.path("lib/informix/statistics/abc001") + "' line #2')"),
                      std::string::npos)
                << log_text;
        }
    }
    // index 3 of the level-2 case shares its leading column with index 2:
    // one HIGH statement for it
    t->set_parts(1, {"cs"}, true);
    int32_t keep = inf_init;
    inf_init |= INF_LEVEL2;
    size_t before = sql_log().size();
    EXPECT_EQ(exec(13), 0);
    inf_init = keep;
    EXPECT_EQ(count(sql_log().substr(before), "high for table " + T + "(cs)"), 1u) << sql_log().substr(before);
    // switched off: nothing runs
    inf_env.update_statistics = 0;
    before = sql_log().size();
    EXPECT_EQ(exec(13), 0);
    EXPECT_EQ(sql_log().substr(before).find("update statistics"), std::string::npos);
}

}  // namespace
