// Table operations of a 4GL program as a site runs one: the real vic
// compiles, headless vshell runs against dbdrv_ifx over SQLite. The
// program creates its tables with their indexes, fills one, counts it,
// reads it by its second index, refreshes its statistics from a statistics
// file, clears it in pieces and at once, locks it, and drops another under
// an open select; sqlite3 shows the schema and rows the program left.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// Three 4GL programs are held as text, compiled by the real compiler and run as child processes
// against one temporary database root. Each program reports its return codes and values as message
// lines, and a test compares the whole transcript, so a missing or extra line fails too. After a
// run the test looks at two further traces: the driver's SQL log, read back from the root, and the
// database queried directly. The dictionary dumps have to exist before a program is compiled. The
// second test also needs its two programs run in order, because the later one works on rows the
// earlier one committed.
const char *tables_program = R"(
table ttstab000
table ttsdrp000
long r, n, i, k, dropped
function main()
{
  r = db.create.table(ttstab000)
  vsh.mesg$(sprintf$("create %d", r))
  r = db.create.table(ttsdrp000)
  vsh.mesg$(sprintf$("create drp %d", r))
  for i = 1 to 2500
    tstab000.numb = i
    tstab000.qnty = 3000 - i
    db.insert(ttstab000)
  endfor
  for i = 1 to 3
    tsdrp000.numb = i
    tsdrp000.qnty = i
    db.insert(ttsdrp000)
  endfor
  r = commit.transaction()
  r = db.nr.rows(ttstab000, n)
  vsh.mesg$(sprintf$("rows %d %d", r, n))
  r = db.change.order(ttstab000, 2)
  r = db.first(ttstab000)
  vsh.mesg$(sprintf$("by qnty %d %d %d", r, tstab000.numb, tstab000.qnty))
  r = db.next(ttstab000)
  vsh.mesg$(sprintf$("next %d %d %d", r, tstab000.numb, tstab000.qnty))
  r = db.change.order(ttstab000, 1)
  r = db.first(ttstab000)
  vsh.mesg$(sprintf$("by numb %d %d", r, tstab000.numb))
  r = commit.transaction()
  r = db.table.update.statistics(ttstab000)
  vsh.mesg$(sprintf$("statistics %d", r))
  r = db.clear.table(ttstab000, 1)
  vsh.mesg$(sprintf$("clear pieces %d", r))
  r = db.nr.rows(ttstab000, n)
  vsh.mesg$(sprintf$("rows %d %d", r, n))
  r = db.clear.table(ttstab000)
  vsh.mesg$(sprintf$("clear empty %d", r))
  r = commit.transaction()
  r = db.lock.table(ttstab000)
  vsh.mesg$(sprintf$("lock %d", r))
  r = commit.transaction()
  dropped = 0
  select tsdrp000.numb:k from tsdrp000 order by tsdrp000.numb
  selectdo
    if dropped = 0 then
      r = commit.transaction()
      r = db.drop.table(ttsdrp000)
      vsh.mesg$(sprintf$("drop %d at %d", r, k))
      dropped = 1
    endif
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  exit()
}
)";

// Gives both tables the same shape: two fields of one domain, index 1 on numb without duplicates
// and index 2 on qnty with duplicates allowed. The schema checks depend on this, since DUPL 0
// turns up as CREATE UNIQUE INDEX and DUPL 1 as a plain CREATE INDEX.
void table_dumps(vse_test::DbRoot &db)
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    for (const char *t : {"tstab000", "tsdrp000"}) {
        std::string n = t;
        db.table_dump(n, "F\n:NAME:" + n + ".numb\n:DOMA:tsnumb\n"
                         "F\n:NAME:" + n + ".qnty\n:DOMA:tsnumb\n"
                         "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm(n + ".numb") + "\n"
                         "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + dbapp::nm(n + ".qnty") + "\n");
    }
}

// Counts matches that may overlap, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa". An empty pattern still ends, with the text's length plus one.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Rows are stored with qnty = 3000 - numb, so the two indexes run in opposite directions. By index
// 2 the first row is numb 2500 with qnty 500 and the next is 2499 with 501, while by index 1 the
// first is numb 1. A change of order that had no effect would therefore show in the messages.
TEST(DbAppTables, CreateFillCountOrderStatisticsClearLockAndDropFromA4glProgram)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    table_dumps(db);
    // statistics of company 100 only; %t is the table's name
    db.root().write("lib/informix/statistics/tstab000",
                    "# refreshed after every clear\n200:update statistics for table %t\n"
                    "100,300:update statistics high for table %t(t_numb)\n");
    ASSERT_TRUE(dbapp::compiled(db, "tables", tables_program));
    const std::string sql_log = db.root().path("log/dbs_sql.log");
    // The log is directed to a path inside the test's own root, which lets the test read the same
    // file back after the run.
    auto r = dbapp::run(db, "tables",
                        {{"USE_CLEARTABLE_AUTOCOMMIT", "1"}, {"DBSLOG", "01400"}, {"DBSLOG_NAME", sql_log}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    // The drop happens on the first selected row, hence "at 1". The program's dropped flag keeps
    // later rows from repeating it, and the transcript has no "select error" line, so the select
    // must end without an error although its table is gone.
    EXPECT_EQ(r.messages, "create 0\n"
                          "create drp 0\n"
                          "rows 0 2500\n"
                          "by qnty 0 2500 500\n"
                          "next 0 2499 501\n"
                          "by numb 0 1\n"
                          "statistics 0\n"
                          "clear pieces 0\n"
                          "rows 0 0\n"
                          "clear empty 0\n"
                          "lock 0\n"
                          "drop 0 at 1\n")
        << r.log << db.driver_log();
    std::string log = db.root().read("log/dbs_sql.log");
    // Company 100 stands in the list "100,300", so that line of the statistics file is run, with
    // %t replaced by the owner and the full table name.
    EXPECT_NE(log.find("SQL> update statistics high for table \"stock\".ttstab000100(t_numb)"), std::string::npos)
        << log;
    // The line for company 200 must be skipped. This pattern cannot match the statement above,
    // which has "high" between "statistics" and "for".
    EXPECT_EQ(log.find("SQL> update statistics for table"), std::string::npos) << log;
    EXPECT_NE(log.find("SQL> grant select, insert, update, delete on \"stock\".ttstab000100 to \"stockr\""),
              std::string::npos);
    // two pieces of a thousand, then the rest in one statement
    EXPECT_NE(log.find("select query : select first 1000 t_numb from \"stock\".ttstab000100 order by t_numb"),
              std::string::npos)
        << log;
    // The bound is a parameter, so one prepared delete serves both pieces. Exactly one match is
    // wanted: none would mean no clearing in pieces, two would mean preparing anew for each piece.
    EXPECT_EQ(count(log, "Prepare SQL> delete from \"stock\".ttstab000100 where t_numb <= ?"), 1u) << log;

    // what sqlite3 shows: the table with both indexes and no rows, the
    // statistics ANALYZE made, the grant recorded, the dropped table gone
    auto schema = db.sql(".schema ttstab000100");
    EXPECT_EQ(schema.status, 0) << schema.err;
    EXPECT_NE(schema.out.find("CREATE TABLE ttstab000100 (t_numb integer not null,t_qnty integer not null)"),
              std::string::npos)
        << schema.out;
    EXPECT_NE(schema.out.find("CREATE UNIQUE INDEX tstab0001001astock on ttstab000100 ( t_numb asc )"),
              std::string::npos)
        << schema.out;
    EXPECT_NE(schema.out.find("CREATE INDEX tstab0001002astock on ttstab000100 ( t_qnty asc )"), std::string::npos)
        << schema.out;
    EXPECT_EQ(db.sql("select count(*) from ttstab000100;").out, "0\n");
    // SQLite's ANALYZE keeps one row per index here, so the two indexes give 2.
    EXPECT_EQ(db.sql("select count(*) from sqlite_stat1 where tbl = 'ttstab000100';").out, "2\n");
    // The four letters stand for the select, update, insert and delete rights of the grant found
    // in the log.
    EXPECT_EQ(db.sql("select tabauth from esql_tabauth where tabname = 'ttstab000100';").out, "suid\n");
    // tbl_name also matches the indexes of a table, so zero shows that they went along with it.
    EXPECT_EQ(db.sql("select count(*) from sqlite_schema where tbl_name = 'ttsdrp000100';").out, "0\n");
}

// At Level 2 one run creates and fills the tables with the framework's
// row actions, and a second run counts, clears, locks and drops.
const char *create_program = R"(
table ttstab000
table ttsdrp000
long r, i
function main()
{
  r = db.create.table(ttstab000)
  vsh.mesg$(sprintf$("create %d", r))
  r = db.create.table(ttsdrp000)
  vsh.mesg$(sprintf$("create drp %d", r))
  for i = 1 to 2500
    tstab000.numb = i
    tstab000.qnty = 3000 - i
    db.insert(ttstab000)
  endfor
  for i = 1 to 3
    tsdrp000.numb = i
    tsdrp000.qnty = i
    db.insert(ttsdrp000)
  endfor
  vsh.mesg$(sprintf$("filled %d", commit.transaction()))
  exit()
}
)";

// Creates nothing itself: it expects the 2500 and 3 rows that create_program committed. It commits
// before the statistics, after the clear and count, and again inside the select just before the
// drop.
const char *level2_program = R"(
table ttstab000
table ttsdrp000
long r, n, k, dropped
function main()
{
  r = db.nr.rows(ttstab000, n)
  vsh.mesg$(sprintf$("rows %d %d", r, n))
  r = commit.transaction()
  r = db.table.update.statistics(ttstab000)
  vsh.mesg$(sprintf$("statistics %d", r))
  r = db.clear.table(ttstab000, 1)
  vsh.mesg$(sprintf$("clear pieces %d", r))
  r = db.nr.rows(ttstab000, n)
  vsh.mesg$(sprintf$("rows %d %d", r, n))
  r = commit.transaction()
  r = db.lock.table(ttstab000)
  vsh.mesg$(sprintf$("lock %d", r))
  r = commit.transaction()
  dropped = 0
  select tsdrp000.numb:k from tsdrp000 order by tsdrp000.numb
  selectdo
    if dropped = 0 then
      r = commit.transaction()
      r = db.drop.table(ttsdrp000)
      vsh.mesg$(sprintf$("drop %d at %d", r, k))
      dropped = 1
    endif
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  exit()
}
)";

// Splitting the work over two processes means that the second run finds the tables only through
// the database and the dictionary, not through anything left over from creating them.
TEST(DbAppTables, AtLevel2TheSameTableActionsCountClearLockAndDropUnderAnOpenSelect)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    table_dumps(db);
    ASSERT_TRUE(dbapp::compiled(db, "create2", create_program));
    ASSERT_TRUE(dbapp::compiled(db, "level2", level2_program));
    const std::string sql_log = db.root().path("log/dbs_sql.log");
    // Both runs share one environment, so the tables are created at the same level as they are
    // later cleared and dropped.
    const std::map<std::string, std::string> env = {
        {"INF_LEVEL1", "0"}, {"USE_CLEARTABLE_AUTOCOMMIT", "1"}, {"DBSLOG", "01400"}, {"DBSLOG_NAME", sql_log}};
    auto c = dbapp::run(db, "create2", env);
    EXPECT_EQ(c.messages, "create 0\ncreate drp 0\nfilled 0\n") << c.log << db.driver_log();
    // The sum proves the contents as well as the number of rows: 2500 * 3000 less 1 + 2 + ... +
    // 2500 = 3126250 leaves 4373750. These are assertions that stop the test, because the second
    // program's results mean nothing without its rows.
    ASSERT_EQ(db.sql("select count(*), sum(t_qnty) from ttstab000100;").out, "2500|4373750\n");
    ASSERT_EQ(db.sql("select count(*) from ttsdrp000100;").out, "3\n");
    auto r = dbapp::run(db, "level2", env);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "rows 0 2500\n"
                          "statistics 0\n"
                          "clear pieces 0\n"
                          "rows 0 0\n"
                          "lock 0\n"
                          "drop 0 at 1\n")
        << r.log << db.driver_log();
    std::string log = db.root().read("log/dbs_sql.log");
    // Confirms that INF_LEVEL1 = 0 took effect; the messages alone would not tell the levels
    // apart.
    EXPECT_NE(log.find("Driver Mode set to Level 2"), std::string::npos);
    // the automatic level-2 statistics
    EXPECT_NE(log.find("SQL> update statistics medium for table \"stock\".ttstab000100 distributions only"),
              std::string::npos)
        << log;
    // No statistics file is written in this test, so these statements come from the driver. The
    // column of the second index gets a statement of its own.
    EXPECT_NE(log.find("SQL> update statistics high for table \"stock\".ttstab000100(t_qnty)"), std::string::npos);
    // the select's cursor on the table is closed before it goes
    EXPECT_NE(log.find("table_in_cursor: tsdrp000 100"), std::string::npos) << log;
    EXPECT_NE(log.find("L2 Drop Victim tsdrp000100"), std::string::npos) << log;
    EXPECT_EQ(db.sql("select count(*) from ttstab000100;").out, "0\n");
    EXPECT_EQ(db.sql("select count(*) from sqlite_schema where tbl_name = 'ttsdrp000100';").out, "0\n");
    auto schema = db.sql(".schema ttstab000100");
    // The second index must still be there after the clear, which may remove rows but not the
    // table's definition.
    EXPECT_NE(schema.out.find("CREATE INDEX tstab0001002astock on ttstab000100 ( t_qnty asc )"), std::string::npos)
        << schema.out;
}

}  // namespace
