// ocidb as users run it: the real binary, real files, rows on standard
// output, errors on standard error, and the stored rows as sqlite3 finds
// them.
#include "platform/oci/tests/oci_fixture.h"

using namespace oci_test;
using vse_test::run_program;

namespace {

// Drives the ocidb program from outside and judges it by exit status, output, messages and the
// database file. Each test makes its own Home, so no database is shared between tests. A database
// must be created before statements can run in it, and the tests then log on with the password
// given at creation. Status 0 means that everything worked, 1 that a statement failed, and 2 that
// the arguments, the creation or the log-on were refused. Where the program's own word is not
// enough, sqlite3 reads the same file.
TEST(Ocidb, CreateRunAndTheStoredRows)
{
    Home home;
    auto r = home.create("demo", "s3cret", "WE8ISO8859P1");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(stat((home.path() + "/dbs/demo.db").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode; 0660 lets owner and group read and write and
    // gives others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(home.create("demo").status, 2);   // never over an existing database

    // The third row is spread over two lines and has a ";" and a doubled quote in its literal,
    // none of which may end the statement early. The select from a table that isn't there stands
    // before the last statement to show that the run goes on after an error.
    r = home.run("demo", "system", "s3cret",
                 "CREATE TABLE grp.items (k NUMBER not null, name VARCHAR2(10));\n"
                 "INSERT INTO grp.items VALUES (1, 'one');\n"
                 "INSERT INTO grp.items VALUES (2, NULL);\n"
                 "INSERT INTO grp.items\n VALUES (3, 'it''s; ok');\n"
                 "SELECT k, name FROM grp.items ORDER BY k;\n"
                 "SELECT * FROM grp.none;\n"
                 "select value from v$nls_parameters where parameter = 'NLS_CHARACTERSET';\n");
    // One failed statement is enough for status 1, although all the others worked.
    EXPECT_EQ(r.status, 1);
    // A tab parts the columns and NULL prints as nothing, so the second row ends right after its
    // tab. The last line is the character set given to create.
    EXPECT_EQ(r.out, "1\tone\n2\t\n3\tit's; ok\nWE8ISO8859P1\n");
    EXPECT_NE(r.err.find("ORA-00942: table or view does not exist"), std::string::npos) << r.err;

    // sqlite3 finds the table under its physical name.
    auto q = run_program("/usr/bin/sqlite3", {home.path() + "/dbs/demo.db", "SELECT k, name FROM \"grp.items\" ORDER BY k"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "1|one\n2|\n3|it's; ok\n");
    q = run_program("/usr/bin/sqlite3", {home.path() + "/dbs/demo.db", "PRAGMA journal_mode"});
    // SQLite keeps the WAL mode in the database file, so a separate sqlite3 process sees what
    // ocidb chose.
    EXPECT_EQ(q.out, "wal\n");
    // The password is not stored as its text.
    q = run_program("/usr/bin/sqlite3", {home.path() + "/dbs/demo.db", "SELECT count(*) FROM oci_users WHERE hash LIKE '%s3cret%' OR salt LIKE '%s3cret%'"});
    EXPECT_EQ(q.out, "0\n");
}

TEST(Ocidb, BadInputGivesMessagesAndStatus)
{
    Home home;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *err;
    } cases[] = {
        {{}, "", 2, "usage"},
        {{"create", home.path(), "../x"}, "pw\n", 2, "bad SID"},
        {{"create", home.path(), "db1", "NOSUCHSET"}, "pw\n", 2, "unknown character set"},
        {{"create", home.path(), "db1"}, "", 2, "password"},
        {{"run", home.path(), "db2", "system"}, "pw\n", 2, "ORA-12154"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // The password is the first line of standard input, not an argument; the row with empty
        // input expects to be told about it.
        auto r = run_program("ocidb", args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    struct stat st{};
    // SQLite by default creates a missing file when it opens one, so a mistyped SID could leave an
    // empty database behind.
    EXPECT_NE(lstat((home.path() + "/dbs/db2.db").c_str(), &st), 0) << "a log-on makes no database";
    // The database has to exist here, or the log-on would fail for that reason and not for the
    // password.
    ASSERT_EQ(home.create("db3", "pw").status, 0);
    auto r = home.run("db3", "system", "wrong", "SELECT 1 FROM dual;\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ORA-01017"), std::string::npos);
    EXPECT_EQ(r.err.find("wrong"), std::string::npos);   // the password never shows
}

// A statement the stand-in runs itself takes its whole text: what follows
// a complete statement without its ";" is refused with the statement, and
// nothing of either is done.
TEST(Ocidb, TextAfterACompleteStatementIsRefused)
{
    Home home;
    ASSERT_EQ(home.create("db", "pw").status, 0);
    // Gives the cases something to damage: the table and the user keep must be there unchanged
    // after all of them.
    ASSERT_EQ(home.run("db", "system", "pw",
                       "CREATE TABLE grp.items (k NUMBER);\nCREATE USER keep IDENTIFIED BY pw;\n").status, 0);
    // CREATE and ALTER report trailing text as a bad option, ORA-00922; the other statements
    // report it as ORA-00933. In the first row a line end alone does not end a statement, and in
    // the second neither does a ";" in the middle of a line.
    struct Case {
        const char *text, *err;
    } cases[] = {
        {"CREATE USER a1 IDENTIFIED BY x\nCREATE USER a2 IDENTIFIED BY y\n", "ORA-00922"},
        {"CREATE USER a3 IDENTIFIED BY x; CREATE USER a4 IDENTIFIED BY y;\n", "ORA-00922"},
        {"CREATE USER a5 IDENTIFIED BY 1x DEFAULT\n", "ORA-00922"},
        {"ALTER USER keep IDENTIFIED BY other CREATE USER a6 IDENTIFIED BY y;\n", "ORA-00922"},
        {"CREATE ROLE a7 CREATE ROLE a8;\n", "ORA-00922"},
        {"GRANT connect TO keep GRANT resource TO keep;\n", "ORA-00933"},
        {"REVOKE connect FROM keep DROP USER keep;\n", "ORA-00933"},
        {"DROP USER keep DROP USER system;\n", "ORA-00933"},
        {"COMMIT\nDROP USER keep;\n", "ORA-00933"},
        {"ROLLBACK TO SAVEPOINT s1;\n", "ORA-00933"},
        {"LOCK TABLE grp.items IN EXCLUSIVE MODE NOWAIT DROP;\n", "ORA-00933"},
        {"TRUNCATE TABLE grp.items DROP USER keep;\n", "ORA-00933"},
        {"SET TRANSACTION READ ONLY NOW;\n", "ORA-00933"},
    };
    for (const Case &c : cases) {
        // Each case logs on anew as system, so a case that dropped that user would make the later
        // ones fail with status 2.
        auto r = home.run("db", "system", "pw", c.text);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.text << r.err;
    }
    auto q = run_program("/usr/bin/sqlite3", {home.path() + "/dbs/db.db", "SELECT name FROM oci_users ORDER BY name"});
    // No user of the cases was made, not even the first of two, and neither keep nor system was
    // dropped.
    EXPECT_EQ(q.out, "keep\nsystem\n");
    EXPECT_EQ(home.run("db", "keep", "pw", "SELECT 1 FROM dual;\n").status, 0) << "the password is unchanged";

    // The statements written whole still do their work.
    auto r = home.run("db", "system", "pw",
                      "CREATE USER b1 IDENTIFIED BY pw1 DEFAULT TABLESPACE users QUOTA UNLIMITED ON users;\n"
                      "ALTER USER b1 TEMPORARY TABLESPACE temp ACCOUNT UNLOCK;\n"
                      "CREATE ROLE r_b;\nGRANT connect, r_b TO b1 WITH ADMIN OPTION;\n"
                      "GRANT select, insert ON grp.items TO r_b;\nREVOKE insert ON grp.items FROM r_b;\n"
                      "LOCK TABLE grp.items IN ROW SHARE MODE NOWAIT;\nCOMMIT WORK;\nSET TRANSACTION READ ONLY;\n"
                      "ROLLBACK;\nTRUNCATE TABLE grp.items;\n");
    // Status 0 needs every statement to pass, so optional clauses such as QUOTA and WITH ADMIN
    // OPTION must not count as trailing text.
    EXPECT_EQ(r.status, 0) << r.err;
    // The ALTER USER above names no password, so b1 must still get in with the one from its
    // creation.
    EXPECT_EQ(home.run("db", "b1", "pw1", "SELECT 1 FROM dual;\n").out, "1\n");
}

}  // namespace
