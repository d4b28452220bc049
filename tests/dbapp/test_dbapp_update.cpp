// A 4GL program updates the rows it selected for update: the query hands
// each whole row to the table's record with its delayed lock registered,
// the field variables follow the record, and db.update of the record writes
// the row. sqlite3 shows the updated rows.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/db_root.h"

namespace {

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

void rows_table(vse_test::DbRoot &db)
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") + "\n");
}

const char *update_program = R"(
table ttsrow000
function main()
{
  long r
  select for update tsrow000.* from tsrow000 where tsrow000.numb < 10 order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", tsrow000.numb, tsrow000.qnty))
    tsrow000.qnty = tsrow000.qnty + tsrow000.numb
    r = db.update(ttsrow000)
    vsh.mesg$(sprintf$("update: %d", r))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)";

TEST(DbAppUpdate, RowsSelectedForUpdateAreUpdatedThroughTheTableRecord)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    rows_table(db);
    std::string error;
    ASSERT_TRUE(db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) << error;
    ASSERT_EQ(db.sql("insert into ttsrow000100 values (1, 10), (2, 20), (3, 30), (12, 120);").status, 0);
    auto c = db.compile("forupd", update_program);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages, log;
    auto r = db.vshell("forupd", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "row 1 10\nupdate: 0\nrow 2 20\nupdate: 0\nrow 3 30\nupdate: 0\ncommit: 0\n")
        << log << db.driver_log();
    auto rows = db.sql("select t_numb, t_qnty from ttsrow000100 order by t_numb;");
    EXPECT_EQ(rows.out, "1|11\n2|22\n3|33\n12|120\n") << rows.err;
}

}  // namespace
