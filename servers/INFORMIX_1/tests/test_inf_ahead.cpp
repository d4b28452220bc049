// A 4GL program reading back through dbdrv_ifx with three rows per fetch,
// as a user runs it: the driver reads each next block ahead while the
// program holds the last one. A query run again after a few rows (the
// same host value, then a new one) gives exactly the rows of a fresh
// query, and every read gives its rows in key order, the same with reading
// ahead as with it turned off (RDS_AHEAD=0).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

const char *ahead_program = R"(
long h, r, n, k, i
string line(400)
function main()
{
  h = sql.parse("select tsrow000.numb:k from tsrow000 where tsrow000.numb > :n order by tsrow000.numb")
  r = sql.select.bind(h, "k", k)
  n = 0
  r = sql.where.bind(h, "n", n)
  r = sql.exec(h)
  line = ""
  for i = 1 to 5
    r = sql.fetch(h)
    line = line & sprintf$(" %d", k)
  endfor
  vsh.mesg$("part" & line)
  r = sql.exec(h)
  line = ""
  r = sql.fetch(h)
  while r = 0
    line = line & sprintf$(" %d", k)
    if k = 7 then
      n = 8
      r = sql.where.bind(h, "n", n)
      r = sql.exec(h)
      vsh.mesg$("again" & line)
      line = ""
    endif
    r = sql.fetch(h)
  endwhile
  vsh.mesg$("above 8" & line)
  line = ""
  select tsrow000.numb:k from tsrow000
  selectdo
    line = line & sprintf$(" %d", k)
  endselect
  vsh.mesg$("all" & line)
  vsh.mesg$(sprintf$("close %d", sql.close(h)))
  exit()
}
)";

TEST(InfAhead, RowsReadAheadComeInOrderAndARunAgainGivesTheRowsOfAFreshQuery)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    std::string values;
    for (int a = 1; a <= 12; ++a) values += (a > 1 ? ", (" : "(") + std::to_string(a) + ", " + std::to_string(10 * a) + ")";
    ASSERT_TRUE(dbapp::rows_table(db, values));
    ASSERT_TRUE(dbapp::compiled(db, "ahead", ahead_program));
    const std::string want = "part 1 2 3 4 5\n"
                             "again 1 2 3 4 5 6 7\n"
                             "above 8 9 10 11 12\n"
                             "all 1 2 3 4 5 6 7 8 9 10 11 12\n"
                             "close 0\n";
    for (const char *ahead : {"1", "0"}) {
        SCOPED_TRACE(std::string("RDS_AHEAD=") + ahead);
        auto r = dbapp::run(db, "ahead", {{"RDS_FULL", "3"}, {"RDS_AHEAD", ahead}});
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
    }
}

}  // namespace

namespace {

const char *join_program = R"(
long k, q, r
string line(600)
function main()
{
  line = ""
  select tsrow000.numb:k, tsrow000.qnty:q, tsoth000.qnty:r from tsrow000, tsoth000
   where tsoth000.numb = tsrow000.numb and tsrow000.qnty > 40
   order by tsrow000.numb
  selectdo
    line = line & sprintf$(" %d:%d:%d", k, q, r)
  endselect
  vsh.mesg$("join" & line)
  line = ""
  select tsrow000.numb:k from tsrow000 where tsrow000.numb >= 3 and tsrow000.numb <= 6
   order by tsrow000.numb desc
  selectdo
    line = line & sprintf$(" %d", k)
  endselect
  vsh.mesg$("range" & line)
  exit()
}
)";

// At Level 2 each query is one statement of the embedded database: the
// same rows as at Level 1, a query run again with a new host value
// included.
TEST(InfAhead, LevelTwoGivesTheRowsOfLevelOne)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    std::string values;
    for (int a = 1; a <= 12; ++a) values += (a > 1 ? ", (" : "(") + std::to_string(a) + ", " + std::to_string(10 * a) + ")";
    ASSERT_TRUE(dbapp::rows_table(db, values));
    db.table_dump("tsoth000", "F\n:NAME:tsoth000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsoth000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsoth000.numb") + "\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tsoth000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) << error;
    ASSERT_EQ(db.sql("insert into ttsoth000100 values (2, 7), (5, 8), (6, 9), (11, 10), (40, 11);").status, 0);
    ASSERT_TRUE(dbapp::compiled(db, "ahead", ahead_program));
    ASSERT_TRUE(dbapp::compiled(db, "join", join_program));
    const std::string want_join = "join 5:50:8 6:60:9 11:110:10\nrange 6 5 4 3\n";
    EXPECT_EQ(db.sql("select a.t_numb, a.t_qnty, b.t_qnty from ttsrow000100 a, ttsoth000100 b where b.t_numb = a.t_numb "
                     "and a.t_qnty > 40 order by 1;").out,
              "5|50|8\n6|60|9\n11|110|10\n");
    for (const char *level : {"1", "0"}) {
        SCOPED_TRACE(std::string("INF_LEVEL1=") + level);
        auto j = dbapp::run(db, "join", {{"INF_LEVEL1", level}});
        EXPECT_EQ(j.result.status, 0) << j.result.err << j.log;
        EXPECT_EQ(j.messages, want_join) << j.log << db.driver_log();
        auto a = dbapp::run(db, "ahead", {{"INF_LEVEL1", level}, {"RDS_FULL", "3"}});
        EXPECT_EQ(a.result.status, 0) << a.result.err << a.log;
        EXPECT_EQ(a.messages, "part 1 2 3 4 5\nagain 1 2 3 4 5 6 7\nabove 8 9 10 11 12\n"
                              "all 1 2 3 4 5 6 7 8 9 10 11 12\nclose 0\n")
            << a.log << db.driver_log();
    }
}

}  // namespace
