// ALTER TABLE of the stand-in as the driver's statements reach it, run by
// the real ocidb: columns dropped, added with their defaults and resized,
// each statement whole or not at all, and the table's definition and rows
// as sqlite3 finds them afterwards.
#include "platform/oci/tests/oci_fixture.h"

#include "platform/oci/oci_int.h"

using namespace oci_test;
using vse_test::run_program;

namespace {

// Gives its tests a database orcl with a user grp and a table grp.t100 of two rows, one unique and
// one plain index. Changes go through ocidb, and results are read from the database file with
// sqlite3, so the tests see what was really stored.
class OciAlter : public ::testing::Test {
protected:
    Home home;

    void SetUp() override
    {
        ASSERT_EQ(home.create("orcl", "manager").status, 0);
        // Creating the user takes a logon as system; the statements after it run as grp, who then
        // owns the table.
        auto r = home.run("orcl", "system", "manager", "CREATE USER grp IDENTIFIED BY pw;\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // ocidb exits with 1 when any statement failed, so one status check covers all five.
        r = sql("CREATE TABLE grp.t100 (t$numb NUMBER not null, t$text CHAR(20) not null, t$qnty NUMBER not null);\n"
                "CREATE UNIQUE INDEX t100$idx1 ON grp.t100 (t$numb);\n"
                "CREATE INDEX t100$idx2 ON grp.t100 (t$qnty);\n"
                "INSERT INTO grp.t100 VALUES (1, 'abc', 5);\n"
                "INSERT INTO grp.t100 VALUES (2, 'defgh', 6);\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Starts a new ocidb process and logon per call, so whatever a later call sees has been
    // committed.
    vse_test::ProgramResult sql(const std::string &statements) { return home.run("orcl", "grp", "pw", statements); }
    // Output and errors are joined, so a query that sqlite3 rejects shows its message in the
    // failed comparison instead of passing as an empty result.
    std::string sqlite(const std::string &query)
    {
        auto r = run_program("/usr/bin/sqlite3", {home.path() + "/dbs/orcl.db", query});
        return r.out + r.err;
    }
    // The owner and table form one SQLite name, "grp.t100". Selecting by tbl_name brings in the
    // indexes as well, and the order by name puts the table before "grp.t100$idx1".
    std::string schema() { return sqlite("SELECT sql FROM sqlite_schema WHERE tbl_name = 'grp.t100' ORDER BY name"); }
};

TEST_F(OciAlter, DropAddAndModifyAsTheDriverWritesThem)
{
    // The second statement adds five columns and resizes another in one go. The insert then
    // supplies 30 characters for t$text, which the former CHAR(20) would have refused.
    auto r = sql("alter table grp.t100 drop (t$qnty) ;\n"
                 "alter table grp.t100 add (t$code CHAR(6) DEFAULT 'it''s' NOT NULL,"
                 "t$date DATE DEFAULT TO_DATE('-47120101','SYYYYMMDD') NOT NULL,"
                 "t$time DATE DEFAULT TO_DATE('+20240229235959','SYYYYMMDDHH24MISS' ) NOT NULL,"
                 "t$amnt NUMBER DEFAULT 2.500000 NOT NULL,t$bits RAW(2) DEFAULT '0A1B' NOT NULL) "
                 "modify (t$text CHAR(30)) ;\n"
                 "INSERT INTO grp.t100 (t$numb, t$text, t$code, t$date, t$time, t$amnt, t$bits) "
                 "VALUES (3, '123456789012345678901234567890', 'x', SYSDATE, SYSDATE, 1, '00');\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The dropped column's index went with it; the sizes recorded are the
    // new ones; the defaults are stored as constants.
    EXPECT_EQ(schema(),
              "CREATE TABLE \"grp.t100\" (t$numb NUMERIC not null, t$text TEXT COLLATE RTRIM CONSTRAINT "
              "\"12899:t$text:30\" CHECK(length(rtrim(\"t$text\", ' ')) <= 30) not null, \"t$code\" TEXT COLLATE RTRIM "
              "CONSTRAINT \"12899:t$code:6\" CHECK(length(rtrim(\"t$code\", ' ')) <= 6) DEFAULT 'it''s' NOT NULL, "
              "\"t$date\" DATE DEFAULT -47119899000000 NOT NULL, \"t$time\" DATE DEFAULT 20240229235959 NOT NULL, "
              "\"t$amnt\" NUMERIC DEFAULT 2.5 NOT NULL, \"t$bits\" BLOB CONSTRAINT \"12899:t$bits:2\" "
              "CHECK(length(\"t$bits\") <= 2) DEFAULT X'0A1B' NOT NULL)\n"
              "CREATE UNIQUE INDEX \"grp.t100$idx1\" ON \"grp.t100\" (t$numb)\n");
    // The two old rows must carry the defaults of the added columns. Dates are stored as one
    // number, year * 10^10 plus MMDDHHMMSS: for 1 January -4712 that is -47120000000000 +
    // 101000000 = -47119899000000, and 29 February 2024 at 23:59:59 gives 20240229235959.
    EXPECT_EQ(sqlite("SELECT t$numb, t$text, t$code, t$date, t$time, t$amnt, hex(t$bits) FROM \"grp.t100\" "
                     "WHERE t$numb < 3 ORDER BY 1"),
              "1|abc|it's|-47119899000000|20240229235959|2.5|0A1B\n2|defgh|it's|-47119899000000|20240229235959|2.5|0A1B\n");
    EXPECT_EQ(sqlite("SELECT length(t$text) FROM \"grp.t100\" WHERE t$numb = 3"), "30\n");
    // Dropping what is not there: the index and a column.
    r = sql("drop index t100$idx2;\n");
    EXPECT_NE(r.err.find("ORA-01418: specified index does not exist"), std::string::npos) << r.err;
}

TEST_F(OciAlter, AFailingStatementChangesNothing)
{
    // Taken once before the loop; every case must leave exactly this, so no case can build on a
    // change made by an earlier one.
    const std::string before = schema();
    // The first three cases pair a valid change with a failing one, so a statement applied by
    // halves would show in the schema. CHAR(4) fails because 'defgh' needs 5, a NOT NULL column
    // without a default fails because the table has rows, and the year -4713 lies just below the
    // lowest one, -4712.
    struct Case {
        const char *statement;
        const char *error;
    } cases[] = {
        {"alter table grp.t100 add (t$more NUMBER DEFAULT 1 NOT NULL,t$text CHAR(5) DEFAULT 'x' NOT NULL) ;",
         "ORA-01430"},
        {"alter table grp.t100 add (t$more NUMBER DEFAULT 1 NOT NULL) modify (t$text CHAR(4)) ;", "ORA-01441"},
        {"alter table grp.t100 drop (t$qnty,t$none) ;", "ORA-00904"},
        {"alter table grp.t100 modify (t$none CHAR(4)) ;", "ORA-00904"},
        {"alter table grp.t100 modify (t$qnty CHAR(4)) ;", "ORA-01439"},
        {"alter table grp.t100 add (t$more CHAR(4) NOT NULL) ;", "ORA-01758"},
        {"alter table grp.t100 add (t$more CHAR(2) DEFAULT 'xyz' NOT NULL) ;", "ORA-12899: value too large for column (column t$more, maximum 2)"},
        {"alter table grp.t100 add (t$more RAW(2) DEFAULT 'XY' NOT NULL) ;", "ORA-01465"},
        {"alter table grp.t100 add (t$more DATE DEFAULT TO_DATE('-47130101','SYYYYMMDD') NOT NULL) ;", "ORA-01841"},
        {"alter table grp.t100 add (t$more BLOB) ;", "ORA-00902"},
        {"alter table grp.none add (t$more NUMBER) ;", "ORA-00942"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        auto r = sql(std::string(c.statement) + "\n");
        // Status 1 means that the statement failed; a logon error would give 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(schema(), before);
    }
    // The schema comparison says nothing about data, so the rows are checked separately.
    EXPECT_EQ(sqlite("SELECT * FROM \"grp.t100\" ORDER BY 1"), "1|abc|5\n2|defgh|6\n");
    // Shrinking to what the values need is allowed.
    auto r = sql("alter table grp.t100 modify (t$text CHAR(5)) ;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(schema().find("CONSTRAINT \"12899:t$text:5\" CHECK(length(rtrim(\"t$text\", ' ')) <= 5)"),
              std::string::npos);
    // Six characters against the new limit of 5: the smaller size must hold for later inserts, not
    // just appear in the definition.
    r = sql("INSERT INTO grp.t100 VALUES (3, 'abcdef', 7);\n");
    EXPECT_NE(r.err.find("ORA-12899"), std::string::npos) << r.err;
}

TEST(OciAlterRewrite, OnlyColumnChangesAreTakenOver)
{
    // changes counts single column changes, not clauses: drop (a,b) gives 2, and one ADD plus one
    // MODIFY also gives 2. Renaming the table is not taken over, so it stays plain Ddl with an
    // empty list.
    struct Case {
        const char *text;
        oci::Kind kind;
        size_t changes;
    } cases[] = {
        {"alter table grp.t drop (a,b) ", oci::Kind::AlterTable, 2},
        {"ALTER TABLE t ADD (a NUMBER DEFAULT 0 NOT NULL) MODIFY (b VARCHAR2(9)) ", oci::Kind::AlterTable, 2},
        {"alter table t drop column a", oci::Kind::AlterTable, 1},
        {"alter table grp.t add c date", oci::Kind::AlterTable, 1},
        {"alter table grp.t rename to u", oci::Kind::Ddl, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        oci::Rewrite rw;
        oci::OraError e;
        ASSERT_EQ(oci::rewrite(c.text, "scott", &rw, &e), 0) << e.text;
        EXPECT_EQ(rw.kind, c.kind);
        EXPECT_EQ(rw.alter.size(), c.changes);
    }
    oci::Rewrite rw;
    oci::OraError e;
    // The default holds a doubled quote and an opening parenthesis; neither may end the literal or
    // count towards the nesting. The user "Scott" is given in mixed case to show that the owner
    // put before an unqualified table comes out in lower case.
    ASSERT_EQ(oci::rewrite("alter table t add (a CHAR(3) DEFAULT 'a''(b' NOT NULL)", "Scott", &rw, &e), 0);
    EXPECT_EQ(rw.object, "scott.t");
    ASSERT_EQ(rw.alter.size(), 1u);
    EXPECT_EQ(rw.alter[0].default_sql, "'a''(b'");
    EXPECT_EQ(rw.alter[0].size, 3);
    EXPECT_TRUE(rw.alter[0].not_null);
    // The list's closing parenthesis is missing. The return value is the bare ORA number, here
    // ORA-00907.
    EXPECT_EQ(oci::rewrite("alter table t add (a CHAR(3)", "scott", &rw, &e), 907);
}

// A split part's column is named with '#': one name to every rewrite,
// quoted for SQLite; a '#' after a blank is no part of a name.
TEST(OciAlterRewrite, NamesWithAHashAreOneName)
{
    // The same rw serves all the rewrites below, so each has to replace what the one before left
    // in it.
    oci::Rewrite rw;
    oci::OraError e;
    // t$text#12 must be taken whole, not as t$text#1 followed by a 2, and the '#1' in the literal
    // must stay untouched.
    ASSERT_EQ(oci::rewrite("SELECT a.t$text#1, a.t$text#2 FROM grp.t a WHERE a.t$text#12 = '#1'", "scott", &rw, &e), 0);
    EXPECT_EQ(rw.sql, "SELECT a.\"t$text#1\", a.\"t$text#2\" FROM \"grp.t\" AS a WHERE a.\"t$text#12\" = '#1'");
    // The constraint's name carries the error number, the column and its limit, here 12899,
    // t$text#1 and 2, so the '#' has to survive there as well.
    ASSERT_EQ(oci::rewrite("CREATE TABLE grp.t (t$text#1 CHAR(2) not null)", "scott", &rw, &e), 0);
    EXPECT_EQ(rw.sql, "CREATE TABLE \"grp.t\" (\"t$text#1\" TEXT COLLATE RTRIM CONSTRAINT \"12899:t$text#1:2\" "
                      "CHECK(length(rtrim(\"t$text#1\", ' ')) <= 2) not null)");
    ASSERT_EQ(oci::rewrite("alter table grp.t drop (t$text#2) ", "scott", &rw, &e), 0);
    ASSERT_EQ(rw.alter.size(), 1u);
    // The change list holds the bare name, without the quotes that the SQL text needs.
    EXPECT_EQ(rw.alter[0].name, "t$text#2");
    // After the blank, #1 is passed through unquoted and a remains a name by itself.
    ASSERT_EQ(oci::rewrite("SELECT a #1 FROM grp.t a", "scott", &rw, &e), 0);
    EXPECT_EQ(rw.sql, "SELECT a #1 FROM \"grp.t\" AS a");
}

}  // namespace
