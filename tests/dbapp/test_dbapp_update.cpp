// A 4GL program updates the rows it selected for update: the query hands
// each whole row to the table's record with its delayed lock registered,
// the field variables follow the record, and db.update of the record writes
// the row. sqlite3 shows the updated rows.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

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
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30), (12, 120)"));
    ASSERT_TRUE(dbapp::compiled(db, "forupd", update_program));
    auto r = dbapp::run(db, "forupd");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "row 1 10\nupdate: 0\nrow 2 20\nupdate: 0\nrow 3 30\nupdate: 0\ncommit: 0\n")
        << r.log << db.driver_log();
    auto rows = dbapp::rows(db);
    EXPECT_EQ(rows.out, "1|11\n2|22\n3|33\n12|120\n") << rows.err;
}

}  // namespace
