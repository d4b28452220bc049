// Informix sessions and transactions in process, over the embedded-SQL
// library: a connection per session and the switch between them, the
// shared connection of option bit 0x80, ANSI-mode databases, the lock
// wait, a locale mismatch, the group connection, logout retries and a
// commit the database refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"
#include "servers/INFORMIX_1/inf.h"
#include "tests/support/vse_root.h"

namespace {

// Runs attach, open, exec and close of sessions against the static server and judges them by
// return codes, the driver's state, the SQL text in log/dbs.log and the messages gathered in
// log_text. SetUp builds a root with one user, one group and a database file; a test then sets its
// options and switches, calls attach() and opens its sessions. Much of the driver's state is in
// process-wide globals, so SetUp puts them back before each test, and TearDown closes the sessions
// before it detaches the server.
std::string log_text;
void keep_log(const char *text) { log_text += text; log_text += "\n"; }

struct InfSession : ::testing::Test {
    vse_test::VseRoot root;
    // A filled dbms_private marks a session that is still open. TearDown closes exactly those, so
    // a test that frees the block itself has to set the pointer to null.
    DbsSession sessions[3] = {};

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
        inf_server.max_cursors = -1;
        inf_server.hold_cursor = 1;
        inf_server.lock_timeout = 0;
        inf_server.flush_rows = 100;
        // Numbering goes on from 1, so the first open gets number 2 and connection conn_2, the
        // second 3 and conn_3. Number 1 and conn_1 are the group connection.
        inf_session_counter = 1;
        switches("");
        static_server.dbslog = DBSLOG_SQL | DBSLOG_DEBUG;
        // The server keeps a bare pointer into this string, so it has to outlive SetUp; the
        // pointer is taken again after each assignment because that may move the characters.
        static std::string log_name;
        log_name = root.path("log/dbs.log");
        static_server.dbslog_name = log_name.data();
        dbs_init_logging();
        log_set_log_hook(keep_log);
        log_text.clear();
        for (DbsSession &s : sessions) s = DbsSession{}, s.server = &static_server;
    }
    // Kept apart from SetUp because attach settles inf_init and the resources, which some tests
    // change first. A failed ASSERT here returns from this helper only, not from the calling test.
    void attach()
    {
        ASSERT_EQ(informix_attach_server(&static_server), 0);
    }
    void TearDown() override
    {
        // Simulated failures are switched off first, or a close below could run into one.
        switches("");
        for (DbsSession &s : sessions)
            if (s.dbms_private) informix_close_session(&s);
        if (inf_server_state()) informix_detach_server(&static_server);
        dbs_exit_logging();
        static_server.dbslog = 0;
        log_set_log_hook(nullptr);
    }
    static void switches(const char *value)
    {
        if (*value)
            setenv("ESQL_STANDIN", value, 1);
        else
            unsetenv("ESQL_STANDIN");
        // Changing the variable is not enough: the library is told to read it again, which lets a
        // test switch a failure on or off while sessions are open.
        esql_reload_switches();
    }
    std::string sql_log() { return root.read("log/dbs.log"); }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    InformixSessionInfo *info(int i) { return static_cast<InformixSessionInfo *>(sessions[i].dbms_private); }
};

TEST_F(InfSession, EachSessionHasItsOwnConnection)
{
    attach();
    ASSERT_EQ(informix_open_session(&sessions[0]), 0) << dbs_errno << log_text;
    ASSERT_EQ(informix_open_session(&sessions[1]), 0);
    EXPECT_EQ(info(0)->session_number, 2);
    EXPECT_EQ(info(1)->session_number, 3);
    EXPECT_EQ(inf_server_state()->current, 3);
    EXPECT_NE(sql_log().find("SQL> set role \"stockr\""), std::string::npos) << sql_log();
    EXPECT_NE(sql_log().find("SQL> set isolation to dirty read"), std::string::npos);

    // A statement of session 2 after one of session 3 switches back.
    ASSERT_EQ(informix_exec_session(&sessions[0], 6), 0);
    EXPECT_EQ(inf_server_state()->current, 2);
    // execute_immediate takes no session and works on the current connection, hence the check of
    // current just before.
    ASSERT_EQ(execute_immediate("create table ta (a integer)"), 0) << dbs_errno;
    ASSERT_EQ(execute_immediate("insert into ta values (1)"), 0);
    // Among the actions, 6 begins a transaction, 1 commits it and 3 rolls it back, as the log
    // shows.
    ASSERT_EQ(informix_exec_session(&sessions[0], 1), 0);
    std::string log = sql_log();
    EXPECT_NE(log.find("SQL> begin work"), std::string::npos) << log;
    EXPECT_NE(log.find("SQL> commit work"), std::string::npos);
    EXPECT_EQ(info(0)->trans_open, 0);

    // An abort takes the rows of its transaction back.
    ASSERT_EQ(informix_exec_session(&sessions[1], 6), 0);
    EXPECT_EQ(inf_server_state()->current, 3);
    ASSERT_EQ(execute_immediate("insert into ta values (2)"), 0);
    ASSERT_EQ(informix_exec_session(&sessions[1], 3), 0);
    EXPECT_NE(sql_log().find("SQL> rollback work"), std::string::npos);

    EXPECT_EQ(informix_close_session(&sessions[0]), 0);
    EXPECT_EQ(esql_set_connection("conn_2"), -1803) << "logged off";
    EXPECT_EQ(esql_set_connection("conn_3"), 0);
    EXPECT_EQ(informix_close_session(&sessions[1]), 0);
    EXPECT_EQ(inf_server_state()->sessions, 0);
}

TEST_F(InfSession, SharedConnectionWithBit0x80)
{
    inf_init = INF_SHARED_CONNECTION;
    attach();
    ASSERT_NE(inf_init & INF_SHARED_CONNECTION, 0);
    ASSERT_EQ(informix_open_session(&sessions[0]), 0);
    ASSERT_EQ(informix_open_session(&sessions[1]), 0);
    EXPECT_EQ(info(1)->session_number, 2) << "no connection of its own";
    EXPECT_EQ(esql_set_connection("conn_3"), -1803);
    ASSERT_EQ(informix_exec_session(&sessions[1], 6), 0);
    EXPECT_EQ(inf_server_state()->trans_open, 1) << "one transaction flag for the server";
    ASSERT_EQ(informix_exec_session(&sessions[1], 1), 0);
    // The first close must leave conn_2 to the other session; only the last one ends the
    // connection.
    EXPECT_EQ(informix_close_session(&sessions[0]), 0);
    EXPECT_EQ(esql_set_connection("conn_2"), 0) << "still used by the other session";
    EXPECT_EQ(informix_close_session(&sessions[1]), 0);
    EXPECT_EQ(esql_set_connection("conn_2"), -1803);
}

TEST_F(InfSession, AnsiDatabaseLockWaitAndLocale)
{
    switches("ansi,locale");
    inf_server.lock_timeout = 30;
    attach();
    ASSERT_EQ(informix_open_session(&sessions[0]), 0) << log_text;
    EXPECT_EQ(info(0)->ansi, 1);
    EXPECT_NE(sql_log().find("SQL> set lock mode to wait 30"), std::string::npos) << sql_log();
    EXPECT_NE(log_text.find("WARNING ! DB_LOCALE and locale of database 'stock' do not match !!"), std::string::npos)
        << log_text;
    ASSERT_EQ(informix_exec_session(&sessions[0], 6), 0);
    EXPECT_EQ(sql_log().find("begin work"), std::string::npos) << "an ANSI database is always in a transaction";
    ASSERT_EQ(informix_exec_session(&sessions[0], 1), 0);
    EXPECT_NE(sql_log().find("SQL> commit work"), std::string::npos);
}

TEST_F(InfSession, GroupConnectionIsReleasedAtClose)
{
    attach();
    ASSERT_EQ(informix_open_session(&sessions[0]), 0);
    ASSERT_EQ(group_tran_mgmt(9, &sessions[0]), 0) << dbs_errno;
    InfServerState *state = inf_server_state();
    EXPECT_EQ(state->flags, INF_GROUP_CONNECTED | INF_GROUP_TRANSACTION);
    EXPECT_EQ(state->current, 1);
    EXPECT_EQ(group_tran_mgmt(9, &sessions[0]), 0) << "begun once";
    // The session itself has begun nothing, so the one begin work in the log is the group's; the
    // second call with 9 added none.
    EXPECT_EQ(count(sql_log(), "SQL> begin work"), 1u);
    // The first argument is a function code and not a session number, as the refusal of 9 shows; 2
    // goes from the group connection back to the session's own, which happens to have number 2
    // here.
    ASSERT_EQ(inf_set_session(2, &sessions[0]), 0);
    EXPECT_EQ(state->current, 2);
    EXPECT_EQ(inf_set_session(9, &sessions[0]), -1);
    EXPECT_NE(log_text.find("Unknown function argument in inf_set_session"), std::string::npos);
    // Closing the only session takes the group connection with it: the group's transaction is
    // rolled back, conn_1 is disconnected and both flags are cleared.
    ASSERT_EQ(informix_close_session(&sessions[0]), 0);
    EXPECT_EQ(state->flags, 0);
    EXPECT_EQ(esql_set_connection("conn_1"), -1803);
    EXPECT_NE(sql_log().find("SQL> rollback work"), std::string::npos);
}

TEST_F(InfSession, LogoutRetriesOnceAfter208)
{
    attach();
    ASSERT_EQ(informix_open_session(&sessions[0]), 0);
    // Both the first disconnect and its retry fail here, so logout gives up with 1. The later
    // switch without a count fails just one, and the retry goes through.
    switches("fail=disconnect:-208:1,fail=disconnect:-208:2");
    EXPECT_EQ(logout_INFORMIX(info(0), 2), 1);
    EXPECT_NE(log_text.find("Informix 208 failure encountered on close database."), std::string::npos) << log_text;
    EXPECT_EQ(esql_set_connection("conn_2"), 0) << "still connected";
    switches("fail=disconnect:-208");
    EXPECT_EQ(logout_INFORMIX(info(0), 2), 0) << "one -208 is retried";
    EXPECT_EQ(esql_set_connection("conn_2"), -1803);
    // logout_INFORMIX leaves the block allocated. The role is freed before the block that points
    // to it, and the null pointer keeps TearDown from closing the session again.
    std::free(info(0)->role);
    std::free(info(0));
    sessions[0].dbms_private = nullptr;
}

TEST_F(InfSession, RefusedCommitLeavesTheTransactionToRollBack)
{
    attach();
    ASSERT_EQ(informix_open_session(&sessions[0]), 0);
    ASSERT_EQ(informix_exec_session(&sessions[0], 6), 0);
    switches("fail=commit:-999");
    EXPECT_EQ(informix_exec_session(&sessions[0], 1), -1);
    EXPECT_EQ(dbs_errno, 850);
    // With the flag still 1, the abort below has a transaction to roll back and brings it to 0.
    EXPECT_EQ(info(0)->trans_open, 1) << "never taken for committed";
    switches("");
    EXPECT_EQ(informix_exec_session(&sessions[0], 3), 0);
    EXPECT_EQ(info(0)->trans_open, 0);
}

TEST_F(InfSession, FailedLogonLeavesNoConnection)
{
    attach();
    const struct {
        const char *fail;
        int want;
    } cases[] = {
        {"fail=connect:-908", 1908},       // cannot open: a native error under the logon caption
        {"fail=connect:-1803", 510},       // a lost connection during logon: "Database not on"
        {"fail=execute_immediate:-1803", 522},  // lost at the role, after the connect: not kept
    };
    for (const auto &c : cases) {
        switches(c.fail);
        dbs_errno = 0;
        EXPECT_EQ(informix_open_session(&sessions[0]), -1) << c.fail;
        EXPECT_EQ(dbs_errno, c.want) << c.fail;
        EXPECT_EQ(inf_server_state()->current, 0) << c.fail;
        EXPECT_EQ(sessions[0].dbms_private, nullptr) << c.fail;
    }
    switches("");
    // Three logons failed, so the numbers 2 to 4 at most were used up; none of these connections
    // may remain.
    for (int n = 2; n <= 4; ++n)
        EXPECT_NE(esql_set_connection(("conn_" + std::to_string(n)).c_str()), 0) << n;
}

TEST_F(InfSession, RoleNameIsAQuotedIdentifier)
{
    attach();
    std::free(qdb_info_files.group->name);
    qdb_info_files.group->name = strdup("st\"ock");
    InformixSessionInfo *i = get_infsession_info(&sessions[0]);
    ASSERT_NE(i, nullptr);
    // The group name st"ock gets an r added, its inner quote is doubled and the whole is put in
    // quotes, so that the inner quote cannot end the identifier early.
    EXPECT_STREQ(i->role, "\"st\"\"ockr\"");
    std::free(i->role);
    std::free(i);
}

}  // namespace
