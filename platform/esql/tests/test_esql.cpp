// The embedded statements over a real database file: connections and the
// file they make, host variables both ways, the error table, the test
// switches and the routines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/esql/esql_errors.h"
#include "platform/esql/tests/esql_fixture.h"

namespace {

// Returns what the command wrote to standard output, or an empty text when it could not be
// started. The exit status is not looked at.
std::string shell_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// The permission bits including set-id and sticky, or -1 when stat fails, so that a missing file
// cannot match an expected mode.
int mode_of(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// One value of a single-row, single-column query.
std::string query_text(const char *sql)
{
    // Failures come back as text, so the comparison in the calling test prints the code instead of
    // an empty value. The query runs on the current connection.
    Desc out;
    out.text(100);
    if (esql_prepare("s_q", sql) != 0) return "prepare " + std::to_string(SQLCODE);
    int rc = esql_execute("s_q", nullptr, out.get());
    // The result is kept in rc before the free, and the name s_q is released for the next call.
    esql_free("s_q");
    if (rc != 0) return "execute " + std::to_string(rc);
    return out.is_null(0) ? "NULL" : out.get_text(0);
}

}  // namespace

TEST_F(EsqlTest, CreateDatabaseMakesThePrivateDatabaseInWalModeWithItsCatalog)
{
    std::string file = root.path("db/informix/stores.db");
    EXPECT_EQ(mode_of(file), 0660);
    EXPECT_EQ(mode_of(root.path("db/informix")), 0770);
    // The sqlite3 program reads the file from outside the library, so the journal mode is checked
    // in the file itself and not in the session.
    EXPECT_EQ(shell_output("sqlite3 " + file + " 'PRAGMA journal_mode'"), "wal\n");
    EXPECT_EQ(query_text("select count(*) from dummy"), "1");
    // Blanks around the dot and a quoted owner are accepted in a catalog name; the query for items
    // below writes the same name without blanks.
    EXPECT_EQ(query_text("select usertype from \"informix\" . sysusers where username = 'informix'"), "D");

    run("create table items (a int)");
    // The log and its index are as private as the database.
    EXPECT_EQ(mode_of(file + "-wal"), 0660);
    EXPECT_EQ(mode_of(file + "-shm"), 0660);
    EXPECT_EQ(query_text("select owner from \"informix\".systables where tabname = 'items'"), "grp");
    EXPECT_EQ(query_text("select count ( * ) from \"informix\" . systables where owner = 'grp'"), "1");
    // Tables for internal use, such as the esql_logins read directly in the next test, must not be
    // listed in systables.
    EXPECT_EQ(query_text("select count(*) from systables where tabname like 'sqc%' or tabname like 'esql%'"), "0");
    run("drop table items");
    EXPECT_EQ(query_text("select count(*) from systables where owner = 'grp'"), "0");

    // A second connection to the same database finds the catalog and does
    // not make it again.
    ASSERT_EQ(esql_connect("stores", "conn_2", "other", nullptr), 0);
    // sqlwarn0 is set as soon as another warning is. sqlwarn2 and sqlwarn7 stay clear here; the
    // switches test turns them to 'W' with ansi and locale.
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn0, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 'W');
    EXPECT_NE(sqlca.sqlwarn.sqlwarn2, 'W');
    EXPECT_NE(sqlca.sqlwarn.sqlwarn7, 'W');
    // A catalog filled a second time would give a count of 2 here.
    EXPECT_EQ(query_text("select count(*) from dummy"), "1");
}

// CONNECT opens only a database that is there; once a password is set in
// a database, only its users with their passwords get in, and the
// passwords are kept as salted hashes only.
TEST_F(EsqlTest, ConnectOpensOnlyAnExistingDatabaseAndTakesItsLogins)
{
    EXPECT_EQ(esql_connect("nosuch", "conn_2", "u", "pw"), -329);
    // sqlerrd[1] carries the ISAM code beside the SQL code, and sqlerrm the name the error is
    // about.
    EXPECT_EQ(sqlca.sqlerrd[1], -111);
    EXPECT_STREQ(sqlca.sqlerrm, "nosuch");
    EXPECT_FALSE(root.exists("db/informix/nosuch.db")) << "a connect makes no database";
    EXPECT_EQ(esql_create_database("stores"), -330);
    // A name with a path in it gets -354, the bad-name code, while a good name already taken gets
    // -330.
    EXPECT_EQ(esql_create_database("../x"), -354);

    // Until a password is set, any user gets in, with or without one.
    ASSERT_EQ(esql_connect("stores", "conn_2", "anyone", "whatever"), 0);
    ASSERT_EQ(esql_disconnect("conn_2"), 0);

    // conn_2 was the current connection and is gone, so conn_1 has to be selected again before a
    // statement can run.
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    // The order matters: grp may set its own password without being DBA, but needs the grant
    // before it can set one for u1. The first password also closes the database to users without a
    // login, while the open conn_1 goes on working.
    EXPECT_EQ(esql_set_login_password("u1", "pw2", ESQL_LOGIN_SET), -389) << "grp is no DBA yet";
    ASSERT_EQ(esql_set_login_password("grp", "pw1", ESQL_LOGIN_SET), 0) << "its own";
    run("grant dba to grp");
    ASSERT_EQ(esql_set_login_password("u1", "pw2", ESQL_LOGIN_SET), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_set_login_password("u3", "pw3", ESQL_LOGIN_CHANGE), 0) << "u3 has none: nothing changes";
    struct Case {
        const char *user, *password;
        int want;
    } cases[] = {
        {"grp", "pw1", 0}, {"grp", "pw2", -951}, {"grp", nullptr, -951}, {"grp", "", -951}, {"u1", "pw2", 0},
        {"u1", "pw1", -951}, {"ghost", "pw1", -951}, {"ghost", nullptr, -951}, {"u3", "pw3", -951},
        {"informix", "pw1", -951},
    };
    // The cases cover another user's password, a null and an empty one, and a user without a
    // login. Each refusal gives the same -951, so the code does not tell an unknown user from a
    // wrong password; informix gets no exception.
    for (const Case &c : cases) {
        EXPECT_EQ(esql_connect("stores", "conn_2", c.user, c.password), c.want) << c.user;
        if (c.want == -951) {
            EXPECT_STREQ(SQLSTATE, "28000");
        }
        // A refused connect leaves nothing to close, so the result is not checked.
        esql_disconnect("conn_2");
    }
    // Expected are a row for grp and one for u1 with a salt of 32 and a hash of 40 characters,
    // then two different salts, then no password text in either column. u3 is absent, as changing
    // a login that does not exist made none.
    auto stored = shell_output("sqlite3 " + root.path("db/informix/stores.db") +
                               " \"select username, length(salt), length(hash) from esql_logins order by 1;"
                               " select count(distinct salt) from esql_logins;"
                               " select count(*) from esql_logins where hash like '%pw%' or salt like '%pw%'\"");
    EXPECT_EQ(stored, "grp|32|40\nu1|32|40\n2\n0\n");

    // A changed password replaces the old one; a removed login is gone.
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_set_login_password("u1", "new", ESQL_LOGIN_CHANGE), 0);
    EXPECT_EQ(esql_connect("stores", "conn_2", "u1", "pw2"), -951);
    EXPECT_EQ(esql_connect("stores", "conn_2", "u1", "new"), 0);
    esql_disconnect("conn_2");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_set_login_password("u1", nullptr, ESQL_LOGIN_REMOVE), 0);
    // The login of grp still exists, so the database stays closed and u1, now without a login, is
    // refused. Removing grp's login below is what opens it again.
    EXPECT_EQ(esql_connect("stores", "conn_2", "u1", "new"), -951);
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_set_login_password("grp", nullptr, ESQL_LOGIN_REMOVE), 0);
    EXPECT_EQ(esql_connect("stores", "conn_2", "ghost", nullptr), 0) << "no login left: the default again";
}

TEST_F(EsqlTest, ConnectionNamesAndBadDatabases)
{
    // A connection name can be used once at a time; -1802 reports a name in use and -1803 one that
    // is not known.
    EXPECT_EQ(esql_connect("stores", "conn_1", "grp", nullptr), -1802);
    EXPECT_EQ(esql_set_connection("conn_9"), -1803);
    EXPECT_STREQ(SQLSTATE, "08003");
    EXPECT_EQ(esql_disconnect("conn_9"), -1803);

    // Names that would reach outside the database folder.
    for (const char *bad : {"../etc", "a/b", "", "x y"}) EXPECT_EQ(esql_connect(bad, "conn_2", "u", nullptr), -354) << bad;

    // The file exists but is no database. It gets the same -329 as a missing one, with its name in
    // sqlerrm.
    root.write("db/informix/junk.db", std::string(4096, 'j'));
    EXPECT_EQ(esql_connect("junk", "conn_2", "u", nullptr), -329);
    EXPECT_STREQ(sqlca.sqlerrm, "junk");

    // Symbolic links are refused, and what they point to stays as it was.
    std::string target = root.write("elsewhere.db", "");
    // The target is an empty file, which SQLite would accept as a new database and write to.
    // Reading it back empty below shows that nothing was opened through the link.
    ASSERT_EQ(symlink(target.c_str(), root.path("db/informix/link.db").c_str()), 0);
    EXPECT_EQ(esql_connect("link", "conn_2", "u", nullptr), -908);
    EXPECT_STREQ(SQLSTATE, "08001");
    EXPECT_EQ(root.read("elsewhere.db"), "");
    // So is a database folder that is a link.
    root.write("second/db/keep", "");
    // The keep files are written for the folders they bring with them: symlink needs second/db to
    // exist, and the link needs real as its target.
    root.write("real/keep", "");
    ASSERT_EQ(symlink(root.path("real").c_str(), root.path("second/db/informix").c_str()), 0);
    // The root is switched for one connect and put back at once, because the rest of the test and
    // its connections use the first one.
    setenv("VSE", root.path("second").c_str(), 1);
    EXPECT_EQ(esql_connect("stores", "conn_2", "u", nullptr), -908);
    setenv("VSE", root.root().c_str(), 1);
    EXPECT_FALSE(root.exists("real/stores.db"));

    // After DISCONNECT of the current connection no statement has one.
    ASSERT_EQ(esql_disconnect("conn_1"), 0);
    // A statement without a current connection fails with the same code as an unknown connection
    // name.
    EXPECT_EQ(esql_execute_immediate("select 1"), -1803);
    ASSERT_EQ(esql_connect("stores", "conn_1", "grp", nullptr), 0);
}

TEST_F(EsqlTest, PreparedInsertAndFetchCarryEveryHostType)
{
    run("create table t (a int, b char(8), c float, d smallint, e datetime, f varchar(20))");
    ASSERT_EQ(esql_prepare("s1", "insert into t values (?, ?, ?, ?, ?, ?)"), 0);
    Desc in;
    // Variables are bound by position, so their order is that of the columns. The datetime has no
    // shorthand in Desc and is added with its type and size.
    in.longs().fixed(8).doubles().shorts().add(ESQL_DTIME, sizeof(EsqlDatetime)).text(20);
    EsqlDatetime when{ESQL_DT_YEAR_TO_SECOND, 2024, 2, 29, 23, 59, 58};
    for (int i = 0; i < 3; i++) {
        // Informix keeps the lowest 32-bit and 16-bit values for null, so -2147483647 and -32767
        // are the smallest numbers a column can hold; the loop starts at both.
        in.set_long(0, -2147483647 + i);
        // An empty text in a CHAR(8) column must come back as eight blanks, not as null.
        in.set_text(1, i == 1 ? "" : "ab");
        in.set_double(2, 1.5 * i);
        in.set_short(3, int16_t(-32767 + i));
        memcpy(in.get()->sqlvar[4].sqldata, &when, sizeof when);
        // The blank at the end belongs to the VARCHAR value and has to survive the round trip.
        in.set_text(5, "x y ");
        if (i == 2) in.set_null(5);
        ASSERT_EQ(esql_execute("s1", in.get(), nullptr), 0) << sqlca.sqlerrm;
        // sqlerrd[2] is the number of rows the insert made, sqlerrd[5] the number of the new row:
        // 1, 2 and 3 over the loop.
        EXPECT_EQ(sqlca.sqlerrd[2], 1);
        EXPECT_EQ(sqlca.sqlerrd[5], i + 1);
    }

    ASSERT_EQ(esql_prepare("s2", "select a, b, c, d, e, f from t where a >= ? order by a"), 0);
    ASSERT_EQ(esql_declare("c2", "s2", 0), 0);
    Desc key;
    key.longs();
    // The smallest key selects all three rows with a >= ?; it is bound when the cursor is opened,
    // not when it is declared.
    key.set_long(0, -2147483647);
    ASSERT_EQ(esql_open("c2", key.get()), 0);
    Desc out;
    out.longs().fixed(8).doubles().shorts().add(ESQL_DTIME, sizeof(EsqlDatetime)).text(20);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(esql_fetch("c2", out.get()), 0) << sqlca.sqlerrm;
        EXPECT_EQ(out.get_long(0), -2147483647 + i);
        EXPECT_EQ(out.get_text(1), i == 1 ? "        " : "ab      ");
        EXPECT_EQ(out.get_double(2), 1.5 * i);
        EXPECT_EQ(out.get_short(3), -32767 + i);
        EsqlDatetime got;
        memcpy(&got, out.get()->sqlvar[4].sqldata, sizeof got);
        EXPECT_EQ(got.dt_year, 2024);
        EXPECT_EQ(got.dt_day, 29);
        EXPECT_EQ(got.dt_second, 58);
        if (i == 2) EXPECT_TRUE(out.is_null(5));
        else EXPECT_EQ(out.get_text(5), "x y ");
    }
    EXPECT_EQ(esql_fetch("c2", out.get()), 100);
    EXPECT_STREQ(SQLSTATE, "02000");
    EXPECT_EQ(esql_fetch("c2", out.get()), 100);   // stays at the end, does not start over

    // A value too long for its variable is cut and flagged.
    Desc small;
    // The last variable has room for two bytes, so of the four characters "x y " just "x" and its
    // closing zero fit. The indicator then holds 4, the full length.
    small.longs().fixed(1).doubles().shorts().add(ESQL_DTIME, sizeof(EsqlDatetime)).text(2);
    // Opening a cursor that has run to its end starts the query over, without a close in between.
    ASSERT_EQ(esql_open("c2", key.get()), 0);
    ASSERT_EQ(esql_fetch("c2", small.get()), 0);
    EXPECT_EQ(small.get_text(5), "x");
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn1, 'W');
    EXPECT_EQ(small.ind(5), 4);

    EXPECT_EQ(esql_close("c2"), 0);
    // A cursor that is declared but not open answers -259; once freed, its name is unknown and
    // answers -404.
    EXPECT_EQ(esql_close("c2"), -259);
    EXPECT_EQ(esql_fetch("c2", out.get()), -259);
    EXPECT_EQ(esql_free("c2"), 0);
    EXPECT_EQ(esql_free("c2"), -404);
    // The wrong number of variables is refused, not read past.
    Desc two;
    two.longs().longs();
    // The statement has six placeholders. Too few variables and no descriptor at all are both
    // reported as -254.
    EXPECT_EQ(esql_execute("s1", two.get(), nullptr), -254);
    EXPECT_EQ(esql_execute("s1", nullptr, nullptr), -254);
}

TEST_F(EsqlTest, ExecuteIntoReadsOneRow)
{
    run("create table t (a int)");
    run("insert into t values (1)");
    run("insert into t values (2)");
    Desc out;
    out.longs();
    ASSERT_EQ(esql_prepare("s1", "select a from t where a = 2"), 0);
    EXPECT_EQ(esql_execute("s1", nullptr, out.get()), 0);
    EXPECT_EQ(out.get_long(0), 2);
    // Preparing under a name already in use replaces the statement, so s1 serves three queries
    // here: one row gives 0, no row 100, and two rows -284.
    ASSERT_EQ(esql_prepare("s1", "select a from t where a = 3"), 0);
    EXPECT_EQ(esql_execute("s1", nullptr, out.get()), 100);
    ASSERT_EQ(esql_prepare("s1", "select a from t"), 0);
    EXPECT_EQ(esql_execute("s1", nullptr, out.get()), -284);
    // A value too large for its variable is refused, not wrapped.
    ASSERT_EQ(esql_prepare("s3", "select 1e12"), 0);
    // 1e12 is far above 2147483647, the most a four-byte variable can hold.
    EXPECT_EQ(esql_execute("s3", nullptr, out.get()), -1215);
}

// A cursor freed or declared again under its name is the new one at the
// next call, however often the old one was used just before.
TEST_F(EsqlTest, ACursorNameFindsTheCursorDeclaredLast)
{
    run("create table t (a int)");
    run("insert into t values (1)");
    run("insert into t values (2)");
    Desc out;
    out.longs();
    ASSERT_EQ(esql_prepare("s1", "select a from t order by a"), 0);
    // The two statements sort in opposite directions, so the first row fetched, 1 or 2, tells
    // which of them the cursor runs.
    ASSERT_EQ(esql_prepare("s2", "select a from t order by a desc"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    ASSERT_EQ(esql_fetch("c1", out.get()), 0);
    EXPECT_EQ(out.get_long(0), 1);
    // The name is declared again while the old cursor is open and has just been fetched from. Its
    // open state must not pass to the new one.
    ASSERT_EQ(esql_declare("c1", "s2", 0), 0);
    EXPECT_EQ(esql_fetch("c1", out.get()), -259) << "the new cursor is not open";
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    ASSERT_EQ(esql_fetch("c1", out.get()), 0);
    EXPECT_EQ(out.get_long(0), 2);
    ASSERT_EQ(esql_free("c1"), 0);
    EXPECT_EQ(esql_fetch("c1", out.get()), -404);
    esql_free("s1");
    esql_free("s2");
}

// A key-position query reads the same rows whether its two position values
// are the same (the seek form) or not (the query as written), reopened in
// either order.
TEST_F(EsqlTest, KeyPositionReadsTheSameRowsWithOrWithoutItsSeek)
{
    run("create table kp (a int, b char(4))");
    run("create unique index kp1 on kp (a, b)");
    for (int a = 1; a <= 4; a++)
        for (const char *b : {"x", "y"}) run(("insert into kp values (" + std::to_string(a) + ", '" + b + "')").c_str());
    // AND binds tighter than OR, so this reads a > ? OR (a = ? AND b > ?): the rows that follow a
    // position (a, b) in index order.
    ASSERT_EQ(esql_prepare("kp", "select a, b from kp where a > ? OR a = ? AND (b > ?) order by a , b"), 0);
    ASSERT_EQ(esql_declare("kc", "kp", 0), 0);
    // Takes the two values for a separately, so that a test can make them differ, and returns the
    // rows as one text, such as 2y3x for (2, y) and (3, x).
    auto rows = [&](int first, int second, const char *b) {
        Desc key, out;
        key.longs().longs().fixed(4);
        key.set_long(0, first);
        key.set_long(1, second);
        key.set_text(2, b);
        out.longs().fixed(4);
        std::string got;
        EXPECT_EQ(esql_open("kc", key.get()), 0) << sqlca.sqlerrm;
        while (esql_fetch("kc", out.get()) == 0) got += std::to_string(out.get_long(0)) + out.get_text(1).substr(0, 1);
        // The loop ends on any code but 0, so this check tells the end of the rows from an error.
        EXPECT_EQ(sqlca.sqlcode, 100);
        EXPECT_EQ(esql_close("kc"), 0);
        return got;
    };
    EXPECT_EQ(rows(2, 2, "x"), "2y3x3y4x4y");
    EXPECT_EQ(rows(3, 1, "x"), "1y4x4y") << "a = 1 AND b > x, or a > 3";
    // a > 1 already admits every row with a = 3, so 3x is read although b > 'x' would reject it. A
    // seek from (3, x) would lose it along with both rows of a = 2.
    EXPECT_EQ(rows(1, 3, "x"), "2x2y3x3y4x4y");
    EXPECT_EQ(rows(4, 4, "y"), "");
    EXPECT_EQ(rows(0, 0, "a"), "1x1y2x2y3x3y4x4y");
    esql_free("kc");
    esql_free("kp");
}

// A position over three columns, forward and backward, with a first
// column all rows share, rows with null parts and blanks at the end of a
// text: the row-value bound of the seek form reads the rows of the query
// written without it (parenthesised, it gets no seek form).
TEST_F(EsqlTest, KeyPositionOverSeveralColumnsReadsTheRowsOfTheQuery)
{
    run("create table kq (a char(3), b int, c char(4))");
    run("create index kq1 on kq (a, b, c)");
    for (int b = 1; b <= 4; b++)
        for (const char *c : {"'p'", "'q '", "null"})
            run(("insert into kq values ('x', " + std::to_string(b) + ", " + c + ")").c_str());
    // This row has a null b, which neither b > ? nor b = ? accepts. It is reached through the test
    // on a alone, as from position w, and not from a position with a = 'x'.
    run("insert into kq values ('x', null, 'p')");
    run("insert into kq values ('y', 2, 'p')");
    const char *forward = "a > ? OR a = ? AND (b > ? OR b = ? AND (c >= ?))";
    const char *backward = "a < ? OR a = ? AND (b < ? OR b = ? AND (c <= ?))";
    // Counts the positions that returned rows, over both directions.
    int round = 0;
    for (const char *where : {forward, backward}) {
        const std::string order = where == forward ? " order by a, b, c" : " order by a desc, b desc, c desc";
        const std::string select = "select a, b, c from kq where ";
        ASSERT_EQ(esql_prepare("ks", (select + where + order).c_str()), 0);
        // The same condition inside parentheses means the same, so this statement supplies the
        // expected rows for the other one.
        ASSERT_EQ(esql_prepare("kp", (select + "(" + where + ")" + order).c_str()), 0);
        ASSERT_EQ(esql_declare("kcs", "ks", 0), 0);
        ASSERT_EQ(esql_declare("kcp", "kp", 0), 0);
        auto rows = [&](const char *cursor, const char *a, int b, const char *c) {
            Desc key, out;
            // a and b appear twice in the condition, so five variables are bound in the order a,
            // a, b, b, c.
            key.fixed(3).fixed(3).longs().longs().fixed(4);
            key.set_text(0, a);
            key.set_text(1, a);
            key.set_long(2, b);
            key.set_long(3, b);
            key.set_text(4, c);
            out.fixed(3).longs().fixed(4);
            std::string got;
            EXPECT_EQ(esql_open(cursor, key.get()), 0) << sqlca.sqlerrm;
            // Each row becomes one character per column with '-' for null, so the row ('x', null,
            // 'p') reads "x-p ". Order, nulls and count are thus compared in one text.
            while (esql_fetch(cursor, out.get()) == 0)
                got += out.get_text(0).substr(0, 1) + (out.is_null(1) ? "-" : std::to_string(out.get_long(1))) +
                       (out.is_null(2) ? "-" : out.get_text(2).substr(0, 1)) + " ";
            EXPECT_EQ(sqlca.sqlcode, 100);
            EXPECT_EQ(esql_close(cursor), 0);
            return got;
        };
        // The values reach past both ends of the data: w and z around a, 0 and 5 around b. "q" and
        // "q  " differ in trailing blanks alone.
        for (const char *a : {"w", "x", "y", "z"})
            for (int b = 0; b <= 5; b++)
                for (const char *c : {"", "p", "q", "q  ", "r"}) {
                    std::string plain = rows("kcp", a, b, c);
                    EXPECT_EQ(rows("kcs", a, b, c), plain) << where << " " << a << b << c;
                    round += !plain.empty();
                }
        // Both rounds use the same four names, so they are released before the next direction
        // declares them.
        for (const char *n : {"kcs", "kcp", "ks", "kp"}) esql_free(n);
    }
    // Of 2 * 4 * 6 * 5 = 240 positions more than 100 must return rows, since two queries that both
    // return nothing would agree as well.
    EXPECT_GT(round, 100) << "most positions have rows after them";
}

namespace {

// isam is compared with sqlerrd[1] and param with sqlerrm.
struct ErrorCase {
    const char *statement;
    int sqlcode;
    int isam;
    const char *param;
};

// The refused statements leave table u as it was, so the cases do not depend on one another.
// Errors without an Informix code of their own are -30000 less SQLite's result code:
// SQLITE_CONSTRAINT_CHECK is 275 and gives -30275, SQLITE_ERROR is 1 and gives -30001.
const ErrorCase error_cases[] = {
    {"insert into u values (1, 'a')", -239, -100, "u.a"},
    {"insert into u values (2, null)", -391, 0, "u.b"},
    {"select * from nosuch", -206, -111, "nosuch"},
    {"select nocol from u", -217, 0, "nocol"},
    {"create table u (x int)", -310, 0, "u"},
    {"create index ui on u (b)", -316, 0, "ui"},
    {"insert into u values (3, 'toolongvalue')", -30275, 0, "CHECK constraint failed: short_b"},
    {"selec 1", -30001, 0, "near \"selec\": syntax error"},
    {"select 'unclosed", -201, 0, "a literal, name or comment is not closed"},
    {"select 1; select 2", -30001, 0, "only one statement can be prepared at a time"},
};

}  // namespace

TEST_F(EsqlTest, ErrorTable)
{
    // The CHECK has a name because SQLite puts it in the message, which the case with the long
    // value expects in sqlerrm.
    run("create table u (a int primary key, b char(4) not null constraint short_b check (length(b) <= 4))");
    run("create index ui on u (a)");
    // The row with key 1 must be there first, as the first case inserts that key again.
    run("insert into u values (1, 'a')");
    for (const ErrorCase &c : error_cases) {
        EXPECT_EQ(esql_execute_immediate(c.statement), c.sqlcode) << c.statement;
        EXPECT_EQ(sqlca.sqlcode, c.sqlcode) << c.statement;
        EXPECT_EQ(sqlca.sqlerrd[1], c.isam) << c.statement;
        EXPECT_STREQ(sqlca.sqlerrm, c.param) << c.statement;
        EXPECT_STREQ(SQLSTATE, "HY000") << c.statement;
    }
    // An error text longer than sqlerrm is cut, never run past its end.
    std::string longname(200, 'x');
    EXPECT_EQ(esql_execute_immediate(("select * from " + longname).c_str()), -206);
    // One byte of sqlerrm is left for the closing zero.
    EXPECT_EQ(strlen(sqlca.sqlerrm), sizeof sqlca.sqlerrm - 1);
    // The codes without a statement to provoke them.
    EXPECT_EQ(esql_outcome_of(SQLITE_NOMEM, "out of memory", ESQL_K_SELECT).sqlcode, -406);
    // esql_outcome_of turns an SQLite code into the SQL, ISAM and SQLSTATE codes without a
    // database, so failures that are hard to bring about can be passed in directly.
    EXPECT_EQ(esql_outcome_of(SQLITE_INTERRUPT, "interrupted", ESQL_K_INSERT).sqlcode, -213);
    EsqlOutcome cant = esql_outcome_of(SQLITE_CANTOPEN, "unable to open database file", ESQL_K_OTHER);
    EXPECT_EQ(cant.sqlcode, -908);
    EXPECT_STREQ(cant.sqlstate, "08001");
    // SQLITE_IOERR_WRITE is the extended code 778, and the whole of it is kept in -30778, not just
    // its low byte.
    EXPECT_EQ(esql_outcome_of(SQLITE_IOERR_WRITE, "disk I/O error", ESQL_K_OTHER).sqlcode, -30778);
    // A lock refused is a lock error whatever the statement (never SQLite's own code).
    struct Lock {
        EsqlKind kind;
        int sqlcode, isam;
    };
    // The kind of statement picks the code: a locked SELECT gives -244 and an INSERT -271, both
    // with ISAM code -107, while kinds without a lock code of their own share -242 and -113.
    for (Lock l : {Lock{ESQL_K_SELECT, -244, -107}, Lock{ESQL_K_INSERT, -271, -107}, Lock{ESQL_K_UPDATE, -346, -107},
                   Lock{ESQL_K_DELETE, -240, -107}, Lock{ESQL_K_LOCK_TABLE, -289, -107},
                   Lock{ESQL_K_OTHER, -242, -113}, Lock{ESQL_K_COMMIT, -242, -113},
                   Lock{ESQL_K_CREATE_TABLE, -242, -113}})
        for (int code : {SQLITE_BUSY, SQLITE_BUSY_SNAPSHOT, SQLITE_LOCKED}) {
            // SQLITE_BUSY_SNAPSHOT is an extended form of SQLITE_BUSY and must map like the plain
            // code.
            EsqlOutcome o = esql_outcome_of(code, "database is locked", l.kind);
            EXPECT_EQ(o.sqlcode, l.sqlcode) << l.kind << " " << code;
            EXPECT_EQ(o.isam, l.isam) << l.kind << " " << code;
        }
    char text[200];
    // The length is optional: a null pointer for it is accepted.
    EXPECT_EQ(rgetmsg(-242, text, sizeof text, nullptr), 0);
}

TEST_F(EsqlTest, StatementsTheDialectRunsItself)
{
    run("create table t (a int)");
    for (const char *s : {"set isolation to dirty read", "set explain on", "set role \"grpr\"",
                          "set deferred_prepare enabled", "set lock mode to wait 5", "update statistics"})
        EXPECT_EQ(esql_execute_immediate(s), 0) << s;
    EXPECT_EQ(esql_set_isolation(ESQL_DIRTY_READ), 0);
    EXPECT_EQ(esql_set_isolation(3), -201);
    EXPECT_EQ(esql_set_explain(1), 0);
    // Locking a table looks the table up, so an unknown name is an error here, unlike the settings
    // above that are simply accepted.
    EXPECT_EQ(esql_execute_immediate("lock table nosuch in exclusive mode"), -206);

    // Transactions.
    EXPECT_EQ(esql_commit_work(), -255);
    EXPECT_EQ(esql_rollback_work(), -255);
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(esql_begin_work(), -535);
    run("insert into t values (1)");
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(query_text("select count(*) from t"), "0");
    // The same transaction steps as SQL text must act on the same state as the functions above.
    run("begin work");
    run("insert into t values (2)");
    run("commit work");
    EXPECT_EQ(query_text("select count(*) from t"), "1");

    // A cursor WITH HOLD outlives the transaction, another does not.
    ASSERT_EQ(esql_prepare("s1", "select a from t"), 0);
    // The third argument of esql_declare asks for WITH HOLD.
    ASSERT_EQ(esql_declare("c_hold", "s1", 1), 0);
    ASSERT_EQ(esql_declare("c_plain", "s1", 0), 0);
    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(esql_open("c_hold", nullptr), 0);
    ASSERT_EQ(esql_open("c_plain", nullptr), 0);
    ASSERT_EQ(esql_commit_work(), 0);
    Desc out;
    out.longs();
    EXPECT_EQ(esql_fetch("c_hold", out.get()), 0);
    // A cursor the transaction's end closed answers a FETCH with -400.
    EXPECT_EQ(esql_fetch("c_plain", out.get()), -400);
    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(esql_rollback_work(), 0);
    // WITH HOLD carries a cursor over a commit but not over a rollback, so c_hold is now closed as
    // well.
    EXPECT_EQ(esql_fetch("c_hold", out.get()), -400);
    // Opening the cursor again clears the -400 state. An explicit close then leads to -259, so the
    // two ways of being closed stay distinct.
    ASSERT_EQ(esql_open("c_plain", nullptr), 0);
    EXPECT_EQ(esql_fetch("c_plain", out.get()), 0);
    ASSERT_EQ(esql_close("c_plain"), 0);
    EXPECT_EQ(esql_fetch("c_plain", out.get()), -259);

    // Roles and grants are recorded in the catalog.
    run("grant resource to \"u1\"");
    run("grant connect to \"u1\"");
    // CONNECT granted after RESOURCE must not lower the user, so the type stays R.
    EXPECT_EQ(query_text("select usertype from sysusers where username = 'u1'"), "R");
    run("create role \"grpr\"");
    run("grant \"grpr\" to \"u1\"");
    EXPECT_EQ(query_text("select grantee from sysroleauth where rolename = 'grpr'"), "u1");
    run("grant select on t to \"u1\"");
    run("revoke \"grpr\" from \"u1\"");
    EXPECT_EQ(query_text("select count(*) from sysroleauth"), "0");
    run("revoke resource from \"u1\"");
    // Revoking RESOURCE falls back to C and keeps the user; it takes the revoke of CONNECT to
    // remove the row.
    EXPECT_EQ(query_text("select usertype from sysusers where username = 'u1'"), "C");
    run("revoke connect from \"u1\"");
    run("drop role \"grpr\"");
    EXPECT_EQ(query_text("select count(*) from sysusers where username in ('u1', 'grpr')"), "0");
    // A quote in a name is a name, not the end of a statement.
    run("grant dba to \"x'); drop table t; --\"");
    // The name holds a single quote, so it is looked up by its first letter. Table t still having
    // its row shows that the text after the quote was not run.
    EXPECT_EQ(query_text("select usertype from sysusers where username like 'x%'"), "D");
    EXPECT_EQ(query_text("select count(*) from t"), "1");
}

TEST_F(EsqlTest, DeferredPrepareShowsErrorsAtFirstUse)
{
    ASSERT_EQ(esql_set_deferred_prepare(1), 0);
    // With deferred prepare the missing table goes unnoticed here and is reported by the first
    // call that needs the statement: the open for a cursor, the execute otherwise.
    EXPECT_EQ(esql_prepare("s1", "select * from nosuch"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    EXPECT_EQ(esql_open("c1", nullptr), -206);
    EXPECT_EQ(esql_prepare("s2", "insert into nosuch values (1)"), 0);
    EXPECT_EQ(esql_execute("s2", nullptr, nullptr), -206);
    ASSERT_EQ(esql_set_deferred_prepare(0), 0);
    EXPECT_EQ(esql_prepare("s3", "select * from nosuch"), -206);
}

TEST_F(EsqlTest, DescribeGivesOneFreeableBlock)
{
    run("create table t (a int, b char(12), c smallint, d float, e datetime)");
    ASSERT_EQ(esql_prepare("s1", "select a, b, c, d, e, a + 1 from t"), 0);
    sqlda *d = nullptr;
    ASSERT_EQ(esql_describe("s1", &d), 0);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sqld, 6);
    // The expression a + 1 has no declared column type, so it is described as a string of 256
    // bytes.
    const int16_t types[] = {ESQL_LONG, ESQL_FIXCHAR, ESQL_SHORT, ESQL_DOUBLE, ESQL_DTIME, ESQL_STRING};
    const int32_t lens[] = {4, 12, 2, 8, int32_t(sizeof(EsqlDatetime)), 256};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(d->sqlvar[i].sqltype, types[i]) << i;
        EXPECT_EQ(d->sqlvar[i].sqllen, lens[i]) << i;
    }
    EXPECT_STREQ(d->sqlvar[1].sqlname, "b");
    // The descriptor, its variables and their names lie in one allocation, so a single free
    // releases them.
    free(d);
    EXPECT_EQ(esql_describe("nosuch", &d), -404);
    // The pointer still held the freed block, so a failed describe has to reset it to null.
    EXPECT_EQ(d, nullptr);
}

TEST_F(EsqlTest, SwitchesInjectFailuresAndConnectWarnings)
{
    // An entry is fail=call:code with an optional count. prepare:-257:2 fails the second prepare;
    // without a count the first call fails. Blanks after a comma are allowed.
    setenv("ESQL_STANDIN", "fail=prepare:-257:2, fail=close:-259,fail=connect:-1803,ansi,locale", 1);
    ASSERT_EQ(esql_reload_switches(), 0);
    EXPECT_EQ(esql_connect("stores", "conn_2", "u", nullptr), -1803);
    EXPECT_STREQ(SQLSTATE, "08003");
    // An injected failure strikes once, so the same connect now succeeds and shows the warnings
    // for ansi and locale.
    ASSERT_EQ(esql_connect("stores", "conn_2", "u", nullptr), 0);
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn2, 'W');
    EXPECT_EQ(sqlca.sqlwarn.sqlwarn7, 'W');
    EXPECT_EQ(esql_prepare("s1", "select 1"), 0);
    EXPECT_EQ(esql_prepare("s2", "select 1"), -257);
    EXPECT_EQ(esql_prepare("s2", "select 1"), 0);
    ASSERT_EQ(esql_declare("c1", "s2", 0), 0);
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    EXPECT_EQ(esql_close("c1"), -259);   // injected: the cursor stays open
    EXPECT_EQ(esql_close("c1"), 0);

    // An ANSI-mode database runs everything inside a transaction.
    run("create table a (x int)");
    run("insert into a values (1)");
    // No BEGIN WORK was given, yet the rollback succeeds and takes back both the table and its
    // row.
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(query_text("select count(*) from sqlite_schema where name = 'a'"), "0");
    // A commit without BEGIN WORK gives 0 in this mode, where the other mode answers -255.
    EXPECT_EQ(esql_commit_work(), 0);

    setenv("ESQL_STANDIN", "fail=fetch:5,ansi,bogus", 1);
    // One bad entry makes the reload report -1, even beside ansi, which was accepted above.
    EXPECT_EQ(esql_reload_switches(), -1);
}

TEST(EsqlRoutines, DayNumbersFromTheLastDayOf1899)
{
    struct Day {
        int16_t month, day, year;
        int rc;
        int32_t jdate;
    };
    // Day 0 is 31 December 1899, so earlier dates are negative. The years run from 1 to 9999, and
    // the refusals are told apart: -1204 for the year, -1205 for the month and -1206 for the day.
    // 1900 had no 29 February, but 2000 did.
    const Day days[] = {
        {12, 31, 1899, 0, 0}, {1, 1, 1900, 0, 1}, {1, 1, 1970, 0, 25568}, {2, 29, 2000, 0, 36584},
        {1, 1, 1, 0, -693594}, {12, 31, 9999, 0, 2958464}, {2, 29, 1900, -1206, 0}, {4, 31, 2001, -1206, 0},
        {13, 1, 2000, -1205, 0}, {0, 1, 2000, -1205, 0}, {1, 1, 0, -1204, 0}, {1, 1, 10000, -1204, 0},
    };
    for (const Day &d : days) {
        int16_t mdy[3] = {d.month, d.day, d.year};
        int32_t j = -1;
        EXPECT_EQ(rmdyjul(mdy, &j), d.rc) << d.year << "-" << d.month << "-" << d.day;
        // A refused date has no day number, so the way back is tried for valid dates alone.
        if (d.rc != 0) continue;
        EXPECT_EQ(j, d.jdate) << d.year;
        int16_t back[3] = {};
        ASSERT_EQ(rjulmdy(j, back), 0);
        EXPECT_EQ(back[0], d.month);
        EXPECT_EQ(back[1], d.day);
        EXPECT_EQ(back[2], d.year);
    }
    int16_t mdy[3];
    // One day past either end of the range, 2958464 + 1 and -693594 - 1, is refused.
    EXPECT_NE(rjulmdy(2958465, mdy), 0);
    EXPECT_NE(rjulmdy(-693595, mdy), 0);
    EXPECT_EQ(rleapyear(2000), 1);
    EXPECT_EQ(rleapyear(1900), 0);
    EXPECT_EQ(rleapyear(2024), 1);
}

TEST(EsqlRoutines, SizesTextsAndMessages)
{
    EXPECT_EQ(rtypmsize(ESQL_LONG, 4), 4);
    EXPECT_EQ(rtypmsize(ESQL_SHORT, 2), 2);
    EXPECT_EQ(rtypmsize(ESQL_DOUBLE, 8), 8);
    EXPECT_EQ(rtypmsize(ESQL_FIXCHAR, 17), 17);
    EXPECT_EQ(rtypmsize(99, 4), -1);
    // The offset is rounded up to the next boundary of the type: 9 becomes 16 for a double and 3
    // becomes 4 for a short, while characters need no alignment and stay at 9.
    EXPECT_EQ(rtypalign(5, ESQL_LONG), 8);
    EXPECT_EQ(rtypalign(9, ESQL_DOUBLE), 16);
    EXPECT_EQ(rtypalign(9, ESQL_FIXCHAR), 9);
    EXPECT_EQ(rtypalign(3, ESQL_SHORT), 4);

    EsqlDatetime dt{ESQL_DT_YEAR_TO_SECOND, 2038, 1, 19, 3, 14, 7};
    char buf[32];
    ASSERT_EQ(dttofmtasc(&dt, buf, sizeof buf, "%Y %m %d %H %M %S"), 0);
    EXPECT_STREQ(buf, "2038 01 19 03 14 07");
    // "2038-01" needs eight bytes with its closing zero, and five are offered.
    EXPECT_EQ(dttofmtasc(&dt, buf, 5, "%Y-%m"), -1);   // does not fit
    dt.dt_month = 13;
    // Month 13 is refused although the format asks for the year alone, so the whole value is
    // checked before it is written.
    EXPECT_EQ(dttofmtasc(&dt, buf, sizeof buf, "%Y"), -1);

    char msg[1024];
    int len = 0;
    ASSERT_EQ(rgetmsg(-206, msg, sizeof msg, &len), 0);
    // The message keeps its %s, the place for the name that sqlerrm carries.
    EXPECT_NE(strstr(msg, "%s"), nullptr);
    EXPECT_EQ(len, int(strlen(msg)));
    ASSERT_EQ(rgetmsg(-30019, msg, sizeof msg), 0);
    EXPECT_NE(strstr(msg, "%s"), nullptr);
    EXPECT_EQ(rgetmsg(-12345, msg, sizeof msg), -1);
    // A short buffer is no error here, unlike in dttofmtasc: the text is cut to seven characters
    // and a closing zero.
    ASSERT_EQ(rgetmsg(-206, msg, 8), 0);
    EXPECT_EQ(strlen(msg), 7u);
    EXPECT_EQ(sqldone(), 0);   // no request runs
    EXPECT_EQ(sqlbreak(), 0);
}

// What the driver's own texts need of the library: exact fixed-length
// values, CHAR columns without significant trailing blanks, datetimes as
// texts, case-sensitive LIKE with the backslash escape, MATCHES, MOD, PUT
// counts per FLUSH and values that are no numbers.
TEST_F(EsqlTest, DriverTextsAndHostValues)
{
    // The owner prefix, the storage clauses and the lock mode are Informix syntax that must be
    // accepted when the table is made.
    run("create table \"grp\".t1 (c char(6) not null, r char(4) not null, d datetime year to second not null,"
        " n integer not null) in dbs1 extent size 16 lock mode row ");
    ASSERT_EQ(esql_prepare("s_ins", "insert into t1 values (?, ?, ?, ?)"), 0) << sqlca.sqlerrm;
    // A cursor on an INSERT takes its rows through esql_put, and esql_flush ends a batch of them.
    ASSERT_EQ(esql_declare("c_ins", "s_ins", 0), 0);
    ASSERT_EQ(esql_open("c_ins", nullptr), 0);
    Desc in;
    // The first variable has seven bytes for six characters and a closing zero; the second is
    // fixed, so its four bytes are passed as they are. The datetime is passed as text.
    in.text(7).fixed(4).text(20).longs();
    struct Row {
        const char *c;
        std::string raw;
        const char *d;
        int n;
    };
    // The length 4 is given because a string built from the bare literal would stop at its first
    // zero byte.
    const Row rows[] = {{"ab    ", std::string("x\0 \0", 4), "2026-12-27 08:30:00", 7},
                        {"a%b_  ", "yy  ", "1970-01-01 00:00:00", -3},
                        {"AB", "zzzz", "2038-01-19 03:14:07", 10}};
    int put = 0;
    for (const Row &r : rows) {
        in.set_text(0, r.c);
        in.set_text(1, r.raw);
        in.set_text(2, r.d);
        in.set_long(3, r.n);
        ASSERT_EQ(esql_put("c_ins", in.get()), 0) << sqlca.sqlerrm;
        // While rows are put, sqlerrd[2] counts those since the last flush: 1, 2, 3. The flush
        // reports 3, and a second one with nothing waiting reports 0.
        EXPECT_EQ(sqlca.sqlerrd[2], ++put);
    }
    ASSERT_EQ(esql_flush("c_ins"), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    ASSERT_EQ(esql_flush("c_ins"), 0);
    EXPECT_EQ(sqlca.sqlerrd[2], 0);
    ASSERT_EQ(esql_close("c_ins"), 0);

    // trailing blanks do not count, case does
    EXPECT_EQ(query_text("select count(*) from t1 where c = 'ab'"), "1");
    EXPECT_EQ(query_text("select count(*) from t1 where c like 'a%'"), "2");
    // The statement contains \%, an escaped percent sign, so the pattern wants a real '%' after
    // the a and just "a%b_" fits.
    EXPECT_EQ(query_text("select count(*) from t1 where c like 'a\\%b%'"), "1");
    EXPECT_EQ(query_text("select count(*) from t1 where c matches 'A*'"), "1");
    EXPECT_EQ(query_text("select mod(n, 4) from t1 where c = 'ab'"), "3");
    // The result of mod takes the sign of its first argument, so -3 stays -3, and a divisor of 0
    // gives NULL instead of an error.
    EXPECT_EQ(query_text("select mod(n, 4) from t1 where n = -3"), "-3");
    EXPECT_EQ(query_text("select mod(n, 0) from t1 where n = -3"), "NULL");
    EXPECT_EQ(query_text("select d from t1 where n = 10"), "2038-01-19 03:14:07");
    EXPECT_EQ(query_text("select typeof(d) from t1 where n = 10"), "text");
    // a fixed-length value keeps every byte
    EXPECT_EQ(query_text("select hex(r) from t1 where n = 7"), "78002000");

    // a text read into a number variable
    ASSERT_EQ(esql_prepare("s_bad", "select c from t1 where n = 7"), 0);
    Desc out;
    out.longs();
    // "ab" is not a number at all, which is -1213; a number too large for its variable was -1215
    // above.
    EXPECT_EQ(esql_execute("s_bad", nullptr, out.get()), -1213);
    // NULL by indicator
    ASSERT_EQ(esql_prepare("s_null", "select ? from t1 where n = 7"), 0);
    Desc arg;
    arg.longs();
    // No value is set: the indicator alone makes the argument null, and the result must come back
    // with its indicator at -1.
    arg.set_null(0);
    Desc got;
    got.longs();
    ASSERT_EQ(esql_execute("s_null", arg.get(), got.get()), 0);
    EXPECT_TRUE(got.is_null(0));
}
