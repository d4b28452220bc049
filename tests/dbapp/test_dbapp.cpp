// A 4GL program reads and writes a real database: it inserts rows with
// db.insert, commits, counts them with an embedded select into a host
// variable and stores the count as a further row. The root is set up as a
// site sets one up (user in company 100, dictionary dumps, tabledef naming
// informix, the dbdrv_ifx line of ipc_info, the driver's users); the driver
// is started by the VM, and sqlite3 reads the rows back. A transaction rolled
// back for a retry goes on at the program's retry point, and its query from
// the position the last commit saved. Grouped subqueries of its selects give
// the rows sqlite3 gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/sanitizer.h"

namespace {

// The driver is started through a wrapper that keeps its exit status.
void record_driver_exit(vse_test::DbRoot &db)
{
    std::string wrapper = db.root().path("bin/dbdrv_ifx_exit");
    db.root().write("bin/dbdrv_ifx_exit", "#!/bin/sh\n\"" + vse_test::bin_dir() + "/dbdrv_ifx\" \"$@\"\necho $? > \"" +
                                              db.root().path("tmp/driver.exit") + "\"\n");
    chmod(wrapper.c_str(), 0755);
    db.root().write("lib/ipc_info", "informix p " + wrapper + "\n");
}

std::string driver_exit(vse_test::DbRoot &db)
{
    for (int i = 0; i < 100 && !db.root().exists("tmp/driver.exit"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return db.root().exists("tmp/driver.exit") ? db.root().read("tmp/driver.exit") : "<driver still running>";
}

const char *count_program = R"(
table ttsrow000
long n
function main()
{
  long i, r
  for i = 1 to 3
    tsrow000.numb = i
    tsrow000.qnty = i * 10
    r = db.insert(ttsrow000)
    vsh.mesg$(sprintf$("insert %d: %d", i, r))
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  select count(*):n from tsrow000
  selectdo
  selectempty
    vsh.mesg$("empty")
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  vsh.mesg$(sprintf$("count: %d", n))
  tsrow000.numb = 4
  tsrow000.qnty = n
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert 4: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)";

TEST(DbApp, ProgramCountsItsRowsIntoAHostVariableAndStoresTheCount)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    record_driver_exit(db);
    ASSERT_TRUE(dbapp::compiled(db, "rowcount", count_program));
    auto r = dbapp::run(db, "rowcount");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "insert 1: 0\ninsert 2: 0\ninsert 3: 0\ncommit: 0\ncount: 3\ninsert 4: 0\ncommit: 0\n")
        << r.log << db.driver_log();
    EXPECT_EQ(driver_exit(db), "0\n") << db.driver_log();
    auto rows = dbapp::rows(db);
    EXPECT_EQ(rows.out, "1|10\n2|20\n3|30\n4|3\n") << rows.err;
}

}  // namespace

namespace {

// A select with a retry clause, a mode-3 insert and a commit per row. The
// insert of row 2 first repeats the key of row 1's insert: the duplicate rolls
// the transaction back and the process goes on at its retry point, where
// the query continues after row 1, whose commit saved its position.
const char *retry_program = R"(
table ttsrow000
long k
function main()
{
  long r
  r = retry.point(1)
  vsh.mesg$(sprintf$("level %d", retry.level(1)))
  select tsrow000.numb:k from tsrow000 where tsrow000.numb < 10 order by tsrow000.numb with retry
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
    tsrow000.numb = 100 + k
    if k = 2 and retry.level(1) = 0 then
      tsrow000.numb = 101
    endif
    tsrow000.qnty = k
    r = db.insert(ttsrow000, 3)
    r = commit.transaction()
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  vsh.mesg$("done")
  exit()
}
)";

TEST(DbApp, RetriedTransactionsGoOnFromTheQuerysSavedPosition)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
    ASSERT_TRUE(dbapp::compiled(db, "retryrow", retry_program));
    auto r = dbapp::run(db, "retryrow", {{"VDB_ALWAYS_FLUSH", "1"}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "level 0\nrow 1\nrow 2\nlevel 1\nrow 2\nrow 3\ndone\n")
        << r.log << db.driver_log();
    auto rows = dbapp::rows(db);
    EXPECT_EQ(rows.out, "1|10\n2|20\n3|30\n101|1\n102|2\n103|3\n") << rows.err;
}

}  // namespace

namespace {

// The SQL built-ins called by hand: a check-mode parse of a wrong text is 0
// and silent, the end of the rows is 111 when none came and 110 after the
// last, both with e 0, and a closed handle is refused.
const char *calls_program = R"(
long h, r, n, k, number
string text(80)
function main()
{
  h = sql.parse("select from where", 1)
  vsh.mesg$(sprintf$("check %d", h))
  h = sql.parse("select tsrow000.numb:k from tsrow000 where tsrow000.numb > :n order by tsrow000.numb")
  r = sql.select.bind(h, "k", k)
  n = 100
  r = sql.where.bind(h, "n", n)
  r = sql.exec(h)
  r = sql.fetch(h)
  vsh.mesg$(sprintf$("none %d e %d", r, e))
  n = 1
  r = sql.where.bind(h, "n", n)
  r = sql.exec(h)
  r = sql.fetch(h)
  while r = 0
    vsh.mesg$(sprintf$("row %d", k))
    r = sql.fetch(h)
  endwhile
  vsh.mesg$(sprintf$("end %d e %d", r, e))
  r = sql.error(h, number, text)
  vsh.mesg$(sprintf$("error %d %d", r, number))
  vsh.mesg$(sprintf$("close %d", sql.close(h)))
  vsh.mesg$(sprintf$("closed %d", sql.exec(h)))
  exit()
}
)";

TEST(DbApp, SqlCallsByHandReportTheEndOfTheRowsAndRefuseClosedHandles)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
    ASSERT_TRUE(dbapp::compiled(db, "sqlcalls", calls_program));
    auto r = dbapp::run(db, "sqlcalls");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "check 0\nnone 111 e 0\nrow 2\nrow 3\nend 110 e 0\nerror 0 0\nclose 0\nclosed -1\n")
        << r.log << db.driver_log();
}

}  // namespace

namespace {

// Under TEST_RETRY every commit after a mode-3 write first rolls the
// transaction back twice and goes on at the retry point: each restart
// continues after the row whose commit saved the query's position, so each
// row is seen once per level and no committed row comes again.
const char *test_retry_program = R"(
table ttsrow000
long k
function main()
{
  long r
  r = retry.point(1)
  vsh.mesg$(sprintf$("level %d", retry.level(1)))
  select tsrow000.numb:k from tsrow000 where tsrow000.numb < 10 order by tsrow000.numb with retry
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
    tsrow000.numb = 100 + k
    tsrow000.qnty = k
    r = db.insert(ttsrow000, 3)
    r = commit.transaction()
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  vsh.mesg$("done")
  exit()
}
)";

TEST(DbApp, EveryRestartBeforeTheNextCommitGoesOnFromTheSavedPosition)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
    ASSERT_TRUE(dbapp::compiled(db, "testretry", test_retry_program));
    auto r = dbapp::run(db, "testretry", {{"TEST_RETRY", "1"}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "level 0\nrow 1\nlevel 1\nrow 1\nlevel 2\nrow 1\n"
              "row 2\nlevel 1\nrow 2\nlevel 2\nrow 2\n"
              "row 3\nlevel 1\nrow 3\nlevel 2\nrow 3\n"
              "done\n")
        << r.log << db.driver_log();
    auto rows = dbapp::rows(db);
    EXPECT_EQ(rows.out, "1|10\n2|20\n3|30\n101|1\n102|2\n103|3\n") << rows.err;
}

}  // namespace

namespace {

// Embedded selects with grouped subqueries: EXISTS and NOT EXISTS over the
// groups a HAVING keeps, correlated and not, IN over a group column and over
// the maximum of each group, as the compiler takes them and the driver
// answers them, against sqlite3 on the same tables.
const char *grouped_subquery_program = R"(
long k
function main()
{
  select tsrow000.numb:k from tsrow000 where exists (select tsoth000.numb from tsoth000 where tsoth000.numb = tsrow000.numb group by tsoth000.numb having count(*) > 1) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("exists %d", k))
  selecterror
    vsh.mesg$(sprintf$("exists error %d", e))
  endselect
  select tsrow000.numb:k from tsrow000 where not exists (select tsoth000.numb from tsoth000 where tsoth000.numb = tsrow000.numb group by tsoth000.numb having count(*) > 2) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("not exists %d", k))
  selecterror
    vsh.mesg$(sprintf$("not exists error %d", e))
  endselect
  select tsrow000.numb:k from tsrow000 where tsrow000.numb in (select tsoth000.numb from tsoth000 group by tsoth000.numb having count(*) = 1) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("in %d", k))
  selecterror
    vsh.mesg$(sprintf$("in error %d", e))
  endselect
  select tsrow000.numb:k from tsrow000 where tsrow000.numb in (select max(tsoth000.code) from tsoth000 group by tsoth000.numb) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("in max %d", k))
  selecterror
    vsh.mesg$(sprintf$("in max error %d", e))
  endselect
  select tsrow000.numb:k from tsrow000 where exists (select tsoth000.numb from tsoth000 group by tsoth000.numb having count(*) > 2) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("uncorrelated %d", k))
  selectempty
    vsh.mesg$("uncorrelated none")
  selecterror
    vsh.mesg$(sprintf$("uncorrelated error %d", e))
  endselect
  exit()
}
)";

// The program's messages against sqlite3's rows, with INF_LEVEL1 as given
// ("1": the query server answers; "0": Level 2, the database does).
void run_grouped_subqueries(const char *level1)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60)"));
    db.table_dump("tsoth000", "F\n:NAME:tsoth000.code\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsoth000.numb\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsoth000.code") + "\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsoth000", 100, "t_code integer, t_numb integer", "t_code", &error)) << error;
    auto fill = db.sql("insert into ttsoth000100 values (1, 1), (2, 2), (3, 2), (4, 3), (5, 3), (6, 3), (7, 5);");
    ASSERT_EQ(fill.status, 0) << fill.err;
    // The same conditions in sqlite3 over the driver's tables.
    struct Case {
        const char *label, *condition;
    };
    const Case cases[] = {
        {"exists", "exists (select o.t_numb from ttsoth000100 o where o.t_numb = r.t_numb group by o.t_numb "
                   "having count(*) > 1)"},
        {"not exists", "not exists (select o.t_numb from ttsoth000100 o where o.t_numb = r.t_numb "
                       "group by o.t_numb having count(*) > 2)"},
        {"in", "r.t_numb in (select o.t_numb from ttsoth000100 o group by o.t_numb having count(*) = 1)"},
        {"in max", "r.t_numb in (select max(o.t_code) from ttsoth000100 o group by o.t_numb)"},
        {"uncorrelated", "exists (select o.t_numb from ttsoth000100 o group by o.t_numb having count(*) > 2)"},
    };
    std::string want;
    for (const Case &c : cases) {
        auto r = db.sql(std::string("select r.t_numb from ttsrow000100 r where ") + c.condition + " order by 1;");
        ASSERT_EQ(r.status, 0) << r.err;
        if (r.out.empty()) want += std::string(c.label) + " none\n";
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            want += std::string(c.label) + " " + r.out.substr(at, nl - at) + "\n";
    }
    ASSERT_EQ(want, "exists 2\nexists 3\nnot exists 1\nnot exists 2\nnot exists 4\nnot exists 5\nnot exists 6\n"
                    "in 1\nin 5\nin max 1\nin max 3\nin max 6\nuncorrelated 1\nuncorrelated 2\nuncorrelated 3\nuncorrelated 4\nuncorrelated 5\n"
                    "uncorrelated 6\n");
    ASSERT_TRUE(dbapp::compiled(db, "groupsub", grouped_subquery_program));
    auto r = dbapp::run(db, "groupsub", {{"INF_LEVEL1", level1}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
}

TEST(DbApp, GroupedSubqueriesOfAProgramGiveTheRowsSqliteGives) { run_grouped_subqueries("1"); }

// At Level 2 the database takes each grouped subquery whole, with its GROUP
// BY and its HAVING on COUNT(*), inside the outer statement.
TEST(DbApp, GroupedSubqueriesOfAProgramGiveTheRowsSqliteGivesAtLevel2) { run_grouped_subqueries("0"); }

}  // namespace
