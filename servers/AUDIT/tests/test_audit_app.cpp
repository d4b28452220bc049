// A 4GL program's commits reach the audit trails of its audited tables:
// the root names the audit server in its tabledef line, the client starts
// dbdrv_ifx and dbdrv_aud, and audtool reads the trails back.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

using dbapp::nm;

const char *program = R"(
table ttsrow000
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
  tsrow000.numb = 2
  r = db.eq(ttsrow000, 1)
  tsrow000.qnty = 99
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("update: %d", r))
  tsrow000.numb = 3
  r = db.eq(ttsrow000, 1)
  r = db.delete(ttsrow000)
  vsh.mesg$(sprintf$("delete: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  tsrow000.numb = 7
  tsrow000.qnty = 70
  r = db.insert(ttsrow000)
  r = abort.transaction()
  vsh.mesg$(sprintf$("abort: %d", r))
  exit()
}
)";

// The root with the rows table audited in every column and the audit
// server beside dbdrv_ifx for every table.
::testing::AssertionResult audited_root(vse_test::DbRoot &db)
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") +
                              "\nA\n:AUDI:" + nm("tsrow000.numb") + nm("tsrow000.qnty") + "\n");
    std::string error;
    if (!db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error))
        return ::testing::AssertionFailure() << error;
    if (!db.audit_setup(&error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

TEST(AuditApp, CommitsOfAProgramReachTheTrailAndAnAbortedOneDoesNot)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    ASSERT_TRUE(dbapp::compiled(db, "audrows", program));
    auto r = dbapp::run(db, "audrows");
    EXPECT_EQ(r.result.status, 0) << r.messages << r.log << r.result.err;
    EXPECT_NE(r.messages.find("commit: 0"), std::string::npos) << r.messages << r.log;
    auto dump = vse_test::run_program("audtool", {"-t", "tsrow000", "-C", "100", "-i", "-s", "000"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.err.find("OPERATION TYPE : Insert Row"), std::string::npos)
        << dump.err << r.log << db.root().read("log/log.audit");
    EXPECT_NE(dump.err.find("OPERATION TYPE : Update Row"), std::string::npos) << dump.err;
    EXPECT_NE(dump.err.find("OPERATION TYPE : Delete Row"), std::string::npos) << dump.err;
    EXPECT_EQ(dump.err.find("\t70\n"), std::string::npos) << "the aborted insert is not in the trail";
}

}  // namespace
