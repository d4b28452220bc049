// The DBMS wrappers: empty slots, the import state of a table, the list of
// changed tables a transaction end empties, and lock durations.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_resource.h"
#include "tests/support/vse_root.h"

// Calls the wrappers around the driver's function table with a hand made session, table and
// cursor, and checks the state the wrappers keep themselves. The tests fill or empty the slots of
// the global static_server, so what a driver returns and what a wrapper records can be told apart.
// Writes and table locks put the table on the session's changed list, and a commit takes it off
// again. The last test runs in a child process and reads the driver log it leaves behind.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

int row_calls = 0;
int counting_exec_row(DbsCursor *, int32_t, int32_t) { ++row_calls; return 0; }

// The cursor points to the session and the table inside the same object, so a copied Fixture would
// still refer to the members of the original.
struct Fixture {
    DbsSession session = {};
    DbsAttachedTable table = {};
    DbsCursor cursor = {};
    Fixture()
    {
        dbs_server = &static_server;
        std::snprintf(table.name, sizeof table.name, "kunde");
        table.company = 1;
        session.id = 1;
        std::snprintf(session.name, sizeof session.name, "s1");
        cursor.session = &session;
        cursor.table = &table;
        cursor.id = 2;
    }
};

TEST(DbsWrappers, AnEmptyRowSlotSucceedsAndChangesNothing)
{
    Fixture f;
    static_server.functions = {};
    EXPECT_EQ(dbms_exec_row(&f.cursor, 22, 0), 0);
    EXPECT_EQ(f.session.changed_tables, nullptr);
    EXPECT_EQ(dbms_open_session(&f.session), 0);
    // An empty slot is no error for the row and session wrappers, but it is one for the SQL
    // wrappers.
    EXPECT_EQ(dbs_sql_fetch_cursor(nullptr), -1) << "an SQL wrapper on an empty slot fails";

    static_server.functions.exec_row = counting_exec_row;
    EXPECT_EQ(dbms_exec_row(&f.cursor, 22, 0), 0);
    EXPECT_EQ(row_calls, 1);
    EXPECT_EQ(f.session.changed_tables, &f.table) << "a write marks its table";
    EXPECT_EQ(dbms_exec_row(&f.cursor, 23, 0), 0);
    // The second write finds the table already marked. Linking it again would make the list point
    // back to itself.
    EXPECT_EQ(f.table.next_changed, nullptr) << "once";
    static_server.functions = {};
}

TEST(DbsWrappers, ImportStateOfATable)
{
    Fixture f;
    static_server.functions = {};
    int32_t arg = 0;
    dbs_errno = 0;
    EXPECT_EQ(dbms_exec_table(&f.cursor, DBS_T_END_IMPORT, &arg), -1) << "end without start";
    EXPECT_EQ(dbs_errno, 215);
    dbs_errno = 0;
    EXPECT_EQ(dbms_exec_table(&f.cursor, DBS_T_START_IMPORT, &arg), 0);
    // The refused second start leaves the import state as it is, so the end below still succeeds.
    EXPECT_EQ(dbms_exec_table(&f.cursor, DBS_T_START_IMPORT, &arg), -1) << "start twice";
    EXPECT_EQ(dbs_errno, 215);
    dbs_errno = 0;
    EXPECT_EQ(dbms_exec_table(&f.cursor, DBS_T_END_IMPORT, &arg), 0);
    EXPECT_EQ(f.table.import_mode, 0);
}

TEST(DbsWrappers, ATransactionEndEmptiesTheChangedList)
{
    Fixture f;
    static_server.functions = {};
    int32_t arg = 0;
    // The lock marks the table although the slot is empty, unlike the row wrapper above.
    EXPECT_EQ(dbms_exec_table(&f.cursor, DBS_T_LOCK_TABLE, &arg), 0);
    ASSERT_EQ(f.session.changed_tables, &f.table);
    EXPECT_EQ(dbms_exec_session(&f.session, DB_SET_READONLY), 0);
    EXPECT_EQ(f.session.changed_tables, &f.table) << "only commit and abort end it";
    EXPECT_EQ(dbms_exec_session(&f.session, DB_COMMIT_TRANS), 0);
    EXPECT_EQ(f.session.changed_tables, nullptr);
    // The table's own mark goes together with the list; if it stayed, the next write would not
    // list the table again.
    EXPECT_EQ(f.table.changed, 0);
}

TEST(DbsWrappers, LockDurationsAtTheThreshold)
{
    vse_test::VseRoot root;
    // The working directory, the environment and the log settings belong to the process, so a
    // child changes them without touching other tests. Its return values 2, 3 and 4 tell which
    // step failed.
    auto r = vse_test::in_child([&] {
        set_vse(root.root().c_str());
        log_set_progname("dbs_test", LOG_DEST_FILE);
        if (chdir(root.root().c_str()) != 0) return 2;
        // Set before dbs_set_resources, since the limit of half a second has to be there when the
        // resources are read.
        setenv("DBSLOG_LOCK_PROF", "0.5", 1);
        Fixture f;
        static_server.functions = {};
        dbs_set_resources();
        static_server.dbslog = DBSLOG_LOCKS;
        if (dbs_init_logging() != 0) return 3;
        // Dated back 700 ms, above the limit, so the commit logs a duration. It must also reset
        // the start to 0, or the next transaction would be measured from the old lock.
        f.session.lock_start_ms = dbs_now_ms() - 700;
        dbms_exec_session(&f.session, DB_COMMIT_TRANS);
        if (f.session.lock_start_ms != 0) return 4;
        std::snprintf(f.session.name, sizeof f.session.name, "s2");
        // 300 ms stay below the limit. The session is renamed to s2 so that a line written for
        // this abort could be told from the first.
        f.session.lock_start_ms = dbs_now_ms() - 300;
        dbms_exec_session(&f.session, DB_ABORT_TRANS);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(root.path("dbs.log"));
    std::stringstream text;
    text << in.rdbuf();
    // The match stops after the first decimal because the time that passes before the commit adds
    // a few milliseconds.
    EXPECT_NE(text.str().find(" s1:Lock duration 0.7"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("sec:Committed\n"), std::string::npos);
    EXPECT_EQ(text.str().find(" s2:"), std::string::npos) << "0.3 seconds stay below 0.5";
}

}  // namespace
