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
