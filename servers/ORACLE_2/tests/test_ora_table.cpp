// Table actions and transactions through the call-interface stand-in: the
// statements of each mode, tables and indexes made in the owner's
// connection, counts, locks, clears and the ends of transactions, checked
// in the database file with sqlite3.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_info.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_cursor.h"
#include "servers/ORACLE_2/ora_table.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/qdb/qdb_driver.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {

// Runs the driver against one installation that is built once and shared by the tests, with its
// database in a single sqlite3 file. The fixture opens a session for each test, and Table supplies
// the dictionary entry that act() hands to the table actions. Results are checked from two sides:
// the driver's return codes, dbs_errno and counters, and sql(), which starts a sqlite3 process on
// the same file. Since the file outlives a test, a test that creates the table drops it at its
// end, so that the next can create it again.
vse_test::VseRoot *suite_root;
std::string home;
char sid[] = "ORCL";
char empty[] = "";

// The command goes through the shell and its exit status is dropped, so callers judge by the text
// alone; a failed popen gives an empty string.
std::string run_capture(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The query stands inside double quotes in the shell, so inner double quotes and dollar signs need
// a backslash: \\\"t\\$b\\\" in the source reaches sqlite3 as "t$b". Error output is merged in, so
// a failed query shows up in the comparison. Being a separate process, sqlite3 sees only what has
// been committed.
std::string sql(const std::string &query)
{
    return run_capture("sqlite3 '" + home + "/dbs/ORCL.db' \"" + query + "\" 2>&1");
}

// Dictionary entry for a table of three columns with a single-part index on each. The members
// point at one another (dd to columns and base, indexes to parts, attached to dd), so an object
// must stay where it was built: a copy would still point into the first one.
struct Table {
    DbsTableDD dd{};
    DbsColumn columns[3]{};
    DbsColumn *base[3]{};
    DbsIndex indexes[3]{};
    DbsColumn *parts[3][2]{};
    DbsAttachedTable attached{};
    Table(DbsSession *session)
    {
        std::strcpy(dd.table, "abc001");
        dd.physical_company = 5;
        dd.physical_name = const_cast<char *>("dbowner.tabc001005");
        const char *names[] = {"t$a", "t$b", "t$c"};
        const uint8_t types[] = {DBS_T_LONG, DBS_T_STRING, DBS_T_DATE};
        const uint16_t sizes[] = {4, 10, 4};
        for (int i = 0; i < 3; ++i) {
            // Skips the two characters "t$", so the dictionary name of "t$a" is "a".
            std::strcpy(columns[i].name, names[i] + 2);
            columns[i].dbms_name = const_cast<char *>(names[i]);
            columns[i].type = types[i];
            columns[i].size = sizes[i];
            base[i] = &columns[i];
        }
        dd.base_columns = base;
        dd.base_count = 3;
        dd.columns = columns;
        dd.column_count = dd.real_count = 3;
        for (int i = 0; i < 3; ++i) {
            indexes[i].number = static_cast<uint8_t>(i + 1);
            indexes[i].status = 1;
            indexes[i].parts = parts[i];
            indexes[i].part_count = 1;
            parts[i][0] = &columns[i];
        }
        // Index 2 admits duplicates and is made with CREATE INDEX; the other two become CREATE
        // UNIQUE INDEX.
        indexes[1].duplicates = 1;
        dd.indexes = indexes;
        dd.index_count = 3;
        attached.dictionary = &dd;
        attached.session = session;
    }
};

// Both call interfaces: release 8 handles and release 7 data areas.
struct OraTable : ::testing::TestWithParam<int> {
    vse_test::VseRoot &root = *suite_root;
    OraServerContext context{};
    DbsSession session{};
    DbsCursor cursor{};
    UserSecurityInfo user{};
    GroupSecurityInfo group{};
    char user_name_buf[16] = "scott";
    char group_name_buf[16] = "dbowner";
    char members[16] = "scott";
    // Runs once for both interfaces, so the database, its users and the role are common to the
    // tests. The library is copied and ORACLE_HOME set here, before a test binds the call
    // interface.
    static void SetUpTestSuite()
    {
        suite_root = new vse_test::VseRoot;
        set_vse(suite_root->root().c_str());
        log_set_progname("ora_table", LOG_DEST_FILE);
        home = suite_root->path("home");
        fs::create_directories(home + "/lib");
        fs::copy_file(std::string(ORA_STANDIN_DIR) + "/libclntsh.so", home + "/lib/libclntsh.so");
        setenv("ORACLE_HOME", home.c_str(), 1);
        setenv("LD_LIBRARY_PATH", "", 1);
        std::string ocidb = ORA_OCIDB;
        ASSERT_EQ(std::system(("echo manager | " + ocidb + " create '" + home + "' ORCL >/dev/null").c_str()), 0);
        ASSERT_EQ(std::system(("printf 'manager\\nCREATE USER dbowner IDENTIFIED BY ownerpw;\\n"
                               "CREATE USER scott IDENTIFIED BY tiger;\\nCREATE ROLE R_dbowner;\\n' | " +
                               ocidb + " run '" + home + "' ORCL system >/dev/null")
                                  .c_str()),
                  0);
        // The text before the exclamation mark ends up in CREATE TABLE and the text after it in
        // ANALYZE TABLE, as StatementsOfEachMode checks.
        suite_root->write("lib/ora/ora_storage_param", "abc001:*:T:PCTFREE 10 ! COMPUTE STATISTICS\n");
        suite_root->write("lib/ora/ora_driver_param", "");
    }
    static void TearDownTestSuite()
    {
        oci_unbind_for_tests();
        delete suite_root;
        suite_root = nullptr;
    }
    void SetUp() override
    {
        ora_env = OraEnv{};
        ora_env.nls_lang = empty;
        ora_env.oracle_service_name = sid;
        ora_env.vorn_oracle_prefetch = 1;
        ora_env.max_sql_buffer = 32000;
        ora_env.use_oci7_interface = GetParam();
        // The release-7 table is bound only when asked for at binding.
        static int bound_for = -1;
        // The static keeps its value from test to test. It starts at -1, which matches neither 0
        // nor 1, so the first test unbinds too; later ones do so only when the interface changes.
        if (bound_for != GetParam()) {
            oci_unbind_for_tests();
            bound_for = GetParam();
        }
        // The result is 0x1000. Bit 0x200 would make string columns CHAR instead, as
        // StatementsOfEachMode shows by setting it.
        ora_init = 0x1200 & ~0x200;   // VARCHAR2 columns
        ora_native_reset_for_tests();
        ASSERT_EQ(get_oracle_environment(&static_server), 0);
        dbs_server = &static_server;
        static_server.properties.layer_data = &context;
        qdb_set_info_files("ora", "ora", 0);
        ASSERT_EQ(ora_initialize(&context), 0);
        user.dbms_user = user_name_buf;
        std::strcpy(user.password, "tiger");
        group.name = group_name_buf;
        std::strcpy(group.password, "ownerpw");
        group.members = members;
        qdb_info_files.user = &user;
        qdb_info_files.group = &group;
        ASSERT_EQ(oracle_open_session(&session), 0) << dbs_message_text();
        dbs_errno = 0;
    }
    void TearDown() override
    {
        oracle_close_session(&session);
        qdb_info_files.user = nullptr;
        qdb_info_files.group = nullptr;
        ora_finalize(&context);
        static_server.properties.layer_data = nullptr;
        // A length of -1 means that no message block is pending; one left open is flushed here,
        // before the next test starts.
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
    }
    // The action may write a result back through its argument, so it gets a local copy and
    // last_argument keeps what came out: the row count after action 8, the failing index number
    // after action 1.
    int act(Table &t, int action, int32_t argument)
    {
        cursor.table = &t.attached;
        cursor.session = &session;
        int32_t a = argument;
        int rc = oracle_exec_table(&cursor, action, &a);
        last_argument = a;
        return rc;
    }
    int32_t last_argument = 0;
};

TEST_P(OraTable, StatementsOfEachMode)
{
    Table t(&session);
    std::string s;
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_CREATE_TABLE, 0, s), 0);
    EXPECT_EQ(s, "CREATE TABLE dbowner.tabc001005 (t$a NUMBER not null,t$b VARCHAR2(10) not null,"
                 "t$c DATE not null) PCTFREE 10 ");
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_ANALYZE, 0, s), 0);
    EXPECT_EQ(s, "ANALYZE TABLE dbowner.tabc001005  COMPUTE STATISTICS");
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_CREATE_INDEX, 2, s), 0);
    EXPECT_EQ(s, "CREATE INDEX tabc001005$idx2 ON dbowner.tabc001005 (t$b)");
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_CREATE_INDEX, 1, s), 0);
    EXPECT_EQ(s, "CREATE UNIQUE INDEX tabc001005$idx1 ON dbowner.tabc001005 (t$a)");
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_LOCK, 3, s), 0);
    EXPECT_EQ(s, "LOCK TABLE dbowner.tabc001005 IN ROW SHARE MODE NOWAIT");
    // With a lock time-out of 5 the statement may wait, so NOWAIT goes away; the one above, built
    // before this, carried it.
    ora_env.timeout[ORA_TO_LOCK] = 5;
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_LOCK, 1, s), 0);
    EXPECT_EQ(s, "LOCK TABLE dbowner.tabc001005 IN EXCLUSIVE MODE");
    EXPECT_EQ(make_table_sql(&t.dd, ORA_MODE_LOCK, 7, s), -1) << "an unknown lock mode runs nothing";
    EXPECT_EQ(dbs_errno, 215);
    ASSERT_EQ(make_table_sql(&t.dd, ORA_MODE_GRANT, 0, s), 0);
    EXPECT_EQ(s, "GRANT select, insert, update, delete ON dbowner.tabc001005 TO R_dbowner");
    ora_init |= 0x200;
    std::string spec;
    ASSERT_EQ(mk_column_spec(&t.columns[1], spec), 0);
    EXPECT_EQ(spec, "t$b CHAR(10) not null");
    t.dd.physical_name = const_cast<char *>("nodot");
    EXPECT_EQ(make_table_sql(&t.dd, ORA_MODE_DROP_INDEX, 1, s), -1);
    EXPECT_EQ(dbs_errno, 215);
}

// Takes one table through its whole life. The actions are 4 create, 8 count, 7 lock, 5 clear, 13
// analyze and 6 drop; argument 0 to the create makes the indexes as well. For oracle_exec_session,
// 1 commits and 3 ends the transaction after a failed statement.
TEST_P(OraTable, CreateCountLockClearDrop)
{
    Table t(&session);
    ASSERT_EQ(act(t, 4, 0), 0) << dbs_message_text();
    EXPECT_EQ(sql("select name from sqlite_master where type = 'index' and name like '%idx%' order by name"),
              "dbowner.tabc001005$idx1\ndbowner.tabc001005$idx2\ndbowner.tabc001005$idx3\n")
        << sql("select type, name from sqlite_master");
    // Rows of the user's session, committed.
    OraSession *s = ora_session_of(&session);
    ASSERT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (1, 'x', TO_DATE('2026-12-27','YYYY-MM-DD'))"),
              0) << dbs_message_text();
    ASSERT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (2, 'y', TO_DATE('2026-12-28','YYYY-MM-DD'))"),
              0);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    ASSERT_EQ(act(t, 8, 0), 0) << dbs_message_text();
    EXPECT_EQ(last_argument, 2);
    // A duplicate through the unique index.
    EXPECT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (1, 'z', TO_DATE('2026-12-27','YYYY-MM-DD'))"),
              100);
    ASSERT_EQ(oracle_exec_session(&session, 3), 0);
    // Lock in the owner's connection: the commit ends it there.
    ASSERT_EQ(act(t, 7, 1), 0) << dbs_message_text();
    // Bit 2 of trans_state is set while the lock's transaction is open in the owner's connection;
    // the commit brings the whole state back to 0.
    EXPECT_EQ(s->trans_state & 2, 2);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    EXPECT_EQ(s->trans_state, 0);
    // Clear by delete (locking first) and commit.
    ASSERT_EQ(act(t, 5, 0), 0) << dbs_message_text();
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    // The table name contains a dot, so sqlite3 needs it in double quotes; unquoted, dbowner would
    // be taken for the name of a database.
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\""), "0\n");
    ASSERT_EQ(act(t, 13, 0), 0) << "analysis off for the table: nothing to do";
    ASSERT_EQ(act(t, 6, 0), 0);
    EXPECT_EQ(sql("select count(*) from sqlite_master where name = 'dbowner.tabc001005'"), "0\n");
    EXPECT_EQ(act(t, 6, 0), -1);
    EXPECT_EQ(dbs_errno, 506);
    EXPECT_EQ(act(t, 3, 0), -1) << "no such action";
    EXPECT_EQ(dbs_errno, 215);
}

// Breaks one index at a time through its part list and checks both ways of making indexes: within
// the create, where a failure takes the table away again, and on an existing table, which stays
// while the number of the failing index comes back.
TEST_P(OraTable, FailingIndexUndoesTheCreate)
{
    Table t(&session);
    DbsColumn missing{};
    std::strcpy(missing.name, "zz");
    missing.dbms_name = const_cast<char *>("t$zz");
    t.parts[1][0] = &missing;   // the second index names no column of the table
    EXPECT_EQ(act(t, 4, 0), -1);
    int error = dbs_errno;
    EXPECT_GT(error, 0);
    EXPECT_EQ(sql("select count(*) from sqlite_master where name = 'dbowner.tabc001005'"), "0\n")
        << "the table is dropped again";
    if (log_info.length >= 0)
        dbs_flush_message(__FILE__, __LINE__);
    // All indexes asked for: the first failing number comes back.
    t.parts[1][0] = &t.columns[1];
    ASSERT_EQ(act(t, 4, 1), 0) << "table alone";
    t.parts[2][0] = &missing;
    // 9999 asks for all the indexes. Numbers 1 and 2 have valid columns and only 3 names t$zz, so
    // 3 comes back.
    EXPECT_EQ(act(t, 1, 9999), -1);
    EXPECT_EQ(last_argument, 3);
    ASSERT_EQ(act(t, 6, 0), 0);
}

// A background sqlite3 process holds the write lock for about three seconds. Within that time the
// test has to see both failures, the update broken after one second and the table lock refused at
// once; then it waits for the release and repeats the update.
TEST_P(OraTable, TimeOutsBreakAWaitingStatement)
{
    Table t(&session);
    ASSERT_EQ(act(t, 4, 1), 0) << dbs_message_text();
    OraSession *s = ora_session_of(&session);
    ASSERT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (1, 'x', TO_DATE('2026-12-27','YYYY-MM-DD'))"), 0);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    // Another process holds the database's write lock for a while.
    std::string marker = root.path("tmp/locked"), done = root.path("tmp/released");
    // Both files may be left from the run for the other interface, as the root is shared. A stale
    // one would end its wait below before the lock is taken or released.
    unlink(marker.c_str());
    unlink(done.c_str());
    // BEGIN IMMEDIATE takes the write lock without waiting for a first write, so the first file
    // appears once the lock is held and the second after the COMMIT.
    std::string script = "BEGIN IMMEDIATE;\n.shell touch '" + marker + "'\n.shell sleep 3\nCOMMIT;\n.shell touch '" +
                         done + "'\n";
    root.write("tmp/hold.sql", script);
    // The ampersand lets system() return at once, so the 0 does not show that the lock is held;
    // the marker file does.
    ASSERT_EQ(std::system(("sqlite3 '" + home + "/dbs/ORCL.db' < '" + root.path("tmp/hold.sql") + "' >/dev/null 2>&1 &")
                              .c_str()),
              0);
    for (int i = 0; i < 200 && access(marker.c_str(), F_OK) != 0; ++i) usleep(20000);
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the lock holder did not start";

    // {0,1,1,1,1}: the update waits one second, is broken and reports a locked record.
    scan_timeout_values("{0,1,1,1,1}");
    int rc = ora_exec_sql_timeout(s, ora_env.timeout[ORA_TO_UPDATE], "UPDATE dbowner.tabc001005 SET t$b = 'y'");
    EXPECT_EQ(rc, 107) << dbs_message_text();
    if (log_info.length >= 0)
        dbs_flush_message(__FILE__, __LINE__);
    struct sigaction now {};
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_NE(now.sa_handler, ora_alarm_signal_handler) << "the alarm is disarmed";
    // Lock time-out 0: NOWAIT, and the table lock fails at once with 113.
    ora_env.timeout[ORA_TO_LOCK] = 0;
    EXPECT_EQ(act(t, 7, 0), -1);
    EXPECT_EQ(dbs_errno, 113);
    if (log_info.length >= 0)
        dbs_flush_message(__FILE__, __LINE__);
    // Once the holder is gone the driver goes on.
    for (int i = 0; i < 400 && access(done.c_str(), F_OK) != 0; ++i) usleep(20000);
    ASSERT_EQ(access(done.c_str(), F_OK), 0);
    oracle_exec_session(&session, 3);
    EXPECT_EQ(ora_exec_sql(s, "UPDATE dbowner.tabc001005 SET t$b = 'y'"), 0) << dbs_message_text();
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    // The four characters cover the first two columns and leave out the date, whose stored form
    // does not matter here.
    EXPECT_EQ(sql("select * from \\\"dbowner.tabc001005\\\"").substr(0, 4), "1|y|");
    ASSERT_EQ(act(t, 6, 0), 0);
}

// The framework's INSERT statement with arrays of five: four executes only
// buffer, the fifth runs five rows at once; a duplicate among them is
// skipped and the rest goes on; a flush runs what is buffered.
TEST_P(OraTable, ArrayInsertsBufferAndSkipDuplicates)
{
    initialize_driver_functions(&static_server);
    initialize_driver_fixed_properties(&static_server);
    // The settings are assigned before the variable properties and the SQL properties are set up,
    // so that those steps find the values of this test.
    ora_init = 0x8000;
    ora_env.ora_max_array_insert = 5;
    ora_env.ora_max_array_fetch = 5;
    ora_env.max_free_cursors = 4;
    initialize_driver_variable_properties(&static_server);
    ora_set_sql_properties(&static_server);
    Table t(&session);
    ASSERT_EQ(act(t, 4, 1), 0) << dbs_message_text();
    ASSERT_EQ(act(t, 1, 1), 0) << dbs_message_text();   // the unique index on the number
    OraSession *s = ora_session_of(&session);
    // Planted first, so that row 2 of the array clashes with it on the unique index.
    ASSERT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (2, 'old', TO_DATE('2026-01-01','YYYY-MM-DD'))"),
              0);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);

    int mal_id = mal_reserve_id(0, 1024);
    unsigned char number[4], text[10], date[4];
    // The binds point at the three buffers, which row() overwrites for every record. An execute
    // that only buffers has to take the values at that moment, or the rows would all end up with
    // the last number.
    DbsInputBind binds[3] = {{0, 1, &t.columns[0], number, {}}, {0, 1, &t.columns[1], text, {}},
                             {0, 1, &t.columns[2], date, {}}};
    DbsBindTable values{binds, 3, 0};
    DbsSqlInsertRecord record{&t.attached, &values, 0, mal_id};
    int kind = 2;
    QdbCursor *c = nullptr;
    ASSERT_EQ(oracle_open_cursor(&kind, &record, &c), 0) << dbs_message_text();
    // Fills the buffers with big-endian numbers and text padded with blanks to the column's ten
    // characters. For n = 5 the number is 0 0 0 5 and the text is "f" and nine blanks; for n = 1
    // the day 739001 becomes the bytes 0, 11, 70, 185.
    auto row = [&](int n) {
        number[0] = number[1] = number[2] = 0;
        number[3] = static_cast<unsigned char>(n);
        std::memset(text, ' ', sizeof text);
        text[0] = static_cast<unsigned char>('a' + n);
        int32_t day = 739000 + n;
        date[0] = static_cast<unsigned char>(day >> 24), date[1] = static_cast<unsigned char>(day >> 16);
        date[2] = static_cast<unsigned char>(day >> 8), date[3] = static_cast<unsigned char>(day);
    };
    int mode = DBS_SQLX_BUFFER;
    int32_t rows = 0;
    for (int n = 1; n <= 4; ++n) {
        row(n);
        ASSERT_EQ(oracle_exec_cursor(c, &mode, &rows), 0) << n << " " << dbs_message_text();
        EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\""), "1\n") << "row " << n << " only buffered";
    }
    row(5);
    ASSERT_EQ(oracle_exec_cursor(c, &mode, &rows), 0) << dbs_message_text();
    // Five rows ran and number 2 clashed, which the count leaves out: 5 - 1 = 4. The call still
    // returns 0.
    EXPECT_EQ(rows, 4) << "rows 1, 3, 4 and 5";
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\""), "5\n");
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\" where \\\"t\\$b\\\" = 'old'"), "1\n");

    // Three rows buffered, then a flush runs the three.
    for (int n = 6; n <= 8; ++n) {
        row(n);
        ASSERT_EQ(oracle_exec_cursor(c, &mode, &rows), 0);
    }
    int flush = DBS_SQLX_FLUSH_ONLY;
    rows = 0;
    ASSERT_EQ(oracle_exec_cursor(c, &flush, &rows), 0) << dbs_message_text();
    EXPECT_EQ(rows, 3);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\""), "8\n");
    // A deadline already passed: 313 and nothing runs.
    row(9);
    ASSERT_EQ(oracle_exec_cursor(c, &mode, &rows), 0);
    // The value is a point in time, not a length: 1 lies far in the past, so the flush is refused.
    c->timeout = 1;
    EXPECT_EQ(oracle_exec_cursor(c, &flush, &rows), -1);
    EXPECT_EQ(dbs_errno, 313);
    c->timeout = 0;
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\""), "8\n");
    EXPECT_EQ(oracle_close_cursor(c, nullptr, nullptr), 0);
    // The pointer is used once more after the close, so the memory id is given back only after
    // this call.
    EXPECT_EQ(oracle_exec_cursor(c, &mode, &rows), -1) << "closed";
    EXPECT_EQ(dbs_errno, 215);
    mal_free_id(mal_id);
    ASSERT_EQ(act(t, 6, 0), 0);
}

// An UPDATE by key with explicit row locks: the locking SELECT runs first,
// then the update; the statements of both are in the SQL trace.
TEST_P(OraTable, UpdateByKeyWithExplicitRowLocks)
{
    initialize_driver_functions(&static_server);
    initialize_driver_fixed_properties(&static_server);
    // 0x2000 is the setting under test: with it the open attaches a companion cursor, and bit
    // 0x1000 shows in the plan.
    ora_init = 0x2000;
    initialize_driver_variable_properties(&static_server);
    ora_set_sql_properties(&static_server);
    Table t(&session);
    t.dd.columns = t.columns;
    t.dd.column_count = t.dd.real_count = 3;
    ASSERT_EQ(act(t, 4, 0), 0) << dbs_message_text();
    OraSession *s = ora_session_of(&session);
    ASSERT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (7, 'old', TO_DATE('2026-01-01','YYYY-MM-DD'))"),
              0);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    int mal_id = mal_reserve_id(0, 1024);
    unsigned char key[4] = {0, 0, 0, 7};
    char text[10];
    // Exactly ten bytes without a closing zero, since the buffer is just as wide as the column.
    std::memcpy(text, "new       ", 10);
    DbsInputBind set[1] = {{0, 1, &t.columns[1], text, {}}};
    DbsInputBind where[1] = {{0, 1, &t.columns[0], key, {}}};
    DbsBindTable values{set, 1, 0}, keys{where, 1, 0};
    DbsSqlUpdateRecord record{&t.dd, &session, &t.attached, &values, &keys, 0, 0, mal_id};
    // The kind tells the open which record it is given: 1 a select, 2 an insert, 3 an update. The
    // two have to match.
    int kind = 3;
    QdbCursor *c = nullptr;
    ASSERT_EQ(oracle_open_cursor(&kind, &record, &c), 0) << dbs_message_text();
    ASSERT_NE(c->companion, nullptr) << "the locking SELECT";
    EXPECT_NE(c->plan & 0x1000, 0);
    int mode = 0;
    int32_t rows = 0;
    ASSERT_EQ(oracle_exec_cursor(c, &mode, &rows), 0) << dbs_message_text();
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    EXPECT_EQ(sql("select count(*) from \\\"dbowner.tabc001005\\\" where \\\"t\\$b\\\" like 'new %'"), "1\n");
    EXPECT_EQ(oracle_close_cursor(c, nullptr, nullptr), 0);
    mal_free_id(mal_id);
    ASSERT_EQ(act(t, 6, 0), 0);
}

// Broken cursors stay parsed on the session's break list; past
// retained_cursors a new statement takes the oldest one over, and the
// statement it belonged to is parsed again at its next execute.
TEST_P(OraTable, BrokenCursorsAreRetainedAndTakenOver)
{
    initialize_driver_functions(&static_server);
    initialize_driver_fixed_properties(&static_server);
    ora_init = 0x8000;
    ora_env.retained_cursors = 2;
    ora_env.max_free_cursors = 8;
    initialize_driver_variable_properties(&static_server);
    ora_set_sql_properties(&static_server);
    Table t(&session);
    t.dd.columns = t.columns;
    t.dd.column_count = t.dd.real_count = 3;
    ASSERT_EQ(act(t, 4, 1), 0) << dbs_message_text();
    OraSession *s = ora_session_of(&session);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(ora_exec_sql(s, ("INSERT INTO dbowner.tabc001005 VALUES (" + std::to_string(n) +
                                   ", 'r', TO_DATE('2026-01-01','YYYY-MM-DD'))").c_str()),
                  0);
    ASSERT_EQ(oracle_exec_session(&session, 1), 0);
    int mal_id = mal_reserve_id(0, 1024);
    // The fourth key repeats the first, so statement 4 is a separate cursor that reads the same
    // row as statement 1.
    unsigned char keys[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 1}};
    // Each statement has its own output buffer, which has to last until the cursors are closed:
    // the first one is written again after its cursor was taken over.
    unsigned char out[4][4] = {};
    DbsInputBind where[4][1];
    DbsOutputBind output[4][1];
    DbsBindTable wt[4], ot[4];
    DbsSqlSelectRecord record[4];
    QdbCursor *c[4] = {};
    int kind = 1, mode = 0;
    int32_t rows = 0;
    // Executes, fetches one row and returns the lowest byte of the number: 0 0 0 3 gives 3. A
    // failure gives -1, which matches none of the keys.
    auto read = [&](int i) -> int {
        if (oracle_exec_cursor(c[i], &mode, &rows) < 0 || oracle_fetch_cursor(c[i], nullptr, nullptr) < 0)
            return -1;
        return out[i][3];
    };
    for (int i = 0; i < 4; ++i) {
        where[i][0] = DbsInputBind{0, 1, &t.columns[0], keys[i], {}};
        output[i][0] = DbsOutputBind{&t.columns[0], out[i], {}, 9};
        wt[i] = DbsBindTable{where[i], 1, 0};
        ot[i] = DbsBindTable{output[i], 1, 0};
        record[i] = DbsSqlSelectRecord{};
        record[i].session = record[i].session_again = &session;
        record[i].output = &ot[i];
        record[i].dictionary = &t.dd;
        record[i].where = &wt[i];
        record[i].memory_id = mal_id;
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(oracle_open_cursor(&kind, &record[i], &c[i]), 0) << dbs_message_text();
        EXPECT_EQ(read(i), i + 1) << dbs_message_text();
        ASSERT_EQ(oracle_break_cursor(c[i], nullptr, nullptr), 0);
    }
    // Three are held although the limit is two: breaking a cursor does not trim the list, the next
    // open does.
    EXPECT_EQ(s->break_count, 3);
    int open_before = s->open_cursors;
    // A fourth statement: the break list holds more than two, so the oldest
    // (the first statement's) is taken over.
    ASSERT_EQ(oracle_open_cursor(&kind, &record[3], &c[3]), 0) << dbs_message_text();
    EXPECT_EQ(s->open_cursors, open_before) << "no new Oracle cursor";
    EXPECT_EQ(s->break_count, 2);
    // Bit 32 of the state stays set until the statement is executed again and parsed anew.
    EXPECT_NE(c[0]->state & 32, 0) << "the first statement is detached";
    EXPECT_EQ(read(3), 1);
    // The first statement is parsed anew and reads its row again.
    EXPECT_EQ(read(0), 1) << dbs_message_text();
    EXPECT_EQ(c[0]->state & 32, 0);
    // The second comes back from the break list without a new parse.
    EXPECT_EQ(read(1), 2);
    for (QdbCursor *x : c) EXPECT_EQ(oracle_close_cursor(x, nullptr, nullptr), 0);
    EXPECT_EQ(s->break_count, 0);
    mal_free_id(mal_id);
    ASSERT_EQ(act(t, 6, 0), 0);
}

// Errors the stand-in raises on request, as the driver maps them.
TEST_P(OraTable, ErrorsRaisedByTheStandIn)
{
    Table t(&session);
    ASSERT_EQ(act(t, 4, 1), 0) << dbs_message_text();
    OraSession *s = ora_session_of(&session);
    // 604 around 1653: 523, and the statement in the fatal SQL log.
    setenv("OCI_STANDIN", GetParam() ? "fail=oexn:604:1653" : "fail=OCIStmtExecute:604:1653", 1);
    EXPECT_EQ(ora_exec_sql(s, "INSERT INTO dbowner.tabc001005 VALUES (5, 'x', TO_DATE('2026-12-27','YYYY-MM-DD'))"),
              523);
    EXPECT_EQ(log_info.length, -1) << "the block is flushed";
    EXPECT_NE(root.read("log/log.ora.sql").find("INSERT INTO dbowner.tabc001005 VALUES (5,"), std::string::npos);
    // 3113 at a later logon: 510.
    setenv("OCI_STANDIN", GetParam() ? "fail=olog:3113" : "fail=OCISessionBegin:3113", 1);
    OraSession other{};
    EXPECT_EQ(ora_logon("scott", "tiger", &other), 510);
    EXPECT_NE(std::string(dbs_message_text()).find("Check the Oracle settings:"), std::string::npos)
        << dbs_message_text();
    dbs_flush_message(__FILE__, __LINE__);
    // A wrong password: 540.
    unsetenv("OCI_STANDIN");
    EXPECT_EQ(ora_logon("scott", "wrong", &other), 540);
    dbs_flush_message(__FILE__, __LINE__);
    unsetenv("OCI_STANDIN");
    ASSERT_EQ(oracle_exec_session(&session, 3), 0);
    ASSERT_EQ(act(t, 6, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, OraTable, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "Release7" : "Release8"; });

}  // namespace
