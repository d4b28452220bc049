// Database roles as a site sets them up: a user of type "U" whose user
// file lists roles, role files below lib/roles, the real vic and a headless
// vshell over dbdrv_ifx and SQLite. A read-only role reads a row and its
// db.update ends with 208 "Permission denied" before anything is sent (the
// driver's SQL log shows no UPDATE, sqlite3 shows the row unchanged);
// db.permission answers 32 without a row and 16 or 1 for a row by the
// role's condition, and rdi.permission what the roles give on a table or a
// column.
#include <gtest/gtest.h>

#include <unistd.h>

#include <pwd.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// The user of the root becomes a user of type "U" with the roles given:
// each role has its database file and a session file that lets every
// session and library object start at any time.
void restricted_user(vse_test::DbRoot &db, const std::string &roles,
                     const std::vector<std::pair<std::string, std::string>> &db_roles)
{
    const passwd *pw = getpwuid(getuid());
    std::string os = pw ? pw->pw_name : "root";
    for (const char *dir : {"lib/user/u", "lib/user"})
        db.root().write(std::string(dir) + "/u" + os, "timezone: UTC\npacc: b61\ncompnr: 100\nusertype: U\n"
                                                      "compauth: 100\nroles: " + roles + "\n");
    for (const auto &[name, lines] : db_roles) {
        std::string letter = name.substr(0, 1);
        db.root().write("lib/roles/db/" + letter + "/" + name, name + "\n" + lines);
        db.root().write("lib/roles/session/" + letter + "/" + name, name + "\n*:*:31:00002400\nl*::31\n");
    }
}

const char *read_only_program = R"(
table ttsrow000
function main()
{
  long r
  vsh.mesg$(sprintf$("permission: %d", db.permission(ttsrow000)))
  tsrow000.numb = 2
  r = db.eq(ttsrow000, 1)
  vsh.mesg$(sprintf$("eq: %d %d", r, tsrow000.qnty))
  tsrow000.qnty = 99
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("update: %d %d", r, e))
  exit()
}
)";

TEST(DbAppRoles, AReadOnlyRolesUpdateIsRefusedBeforeAnythingIsSent)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20)"));
    restricted_user(db, "READER", {{"READER", "tsrow000:*:R\n"}});
    ASSERT_TRUE(dbapp::compiled(db, "rolero", read_only_program));
    auto r = dbapp::run(db, "rolero", {{"DBSLOG", "0177777"}, {"DBSLOG_NAME", db.root().path("log/dbs_sql.log")}});
    // The refused update ends the 4GL process with the error's message.
    EXPECT_EQ(r.messages, "permission: 2\neq: 0 20\n") << r.log;
    EXPECT_NE(r.log.find("Error 208 (Permission denied) on tsrow000100 in db_update"), std::string::npos) << r.log;
    auto rows = dbapp::rows(db);
    EXPECT_EQ(rows.out, "1|10\n2|20\n") << rows.err;
    std::string log = db.driver_log();
    EXPECT_NE(log.find("elect"), std::string::npos) << log;   // the read reached the driver
    for (const char *what : {"UPDATE", "update ", "Update", "INSERT", "EXE_UPDATE"})
        EXPECT_EQ(log.find(what), std::string::npos) << what << "\n" << log;
}

const char *permission_program = R"(
table ttsrow000
function main()
{
  long r
  vsh.mesg$(sprintf$("table: %d", db.permission(ttsrow000)))
  tsrow000.numb = 150
  db.columns.to.record(ttsrow000)
  vsh.mesg$(sprintf$("row 150: %d", db.permission(ttsrow000, "", rcd.ttsrow000)))
  tsrow000.numb = 7
  db.columns.to.record(ttsrow000)
  vsh.mesg$(sprintf$("row 7: %d", db.permission(ttsrow000, "", rcd.ttsrow000)))
  vsh.mesg$(sprintf$("column: %d", get.db.permission(ttsrow000, "qnty")))
  vsh.mesg$(sprintf$("refs: %d", db.ref.handle.mode("tsrow000", 1)))
  vsh.mesg$(sprintf$("rdi: %d %d %d %d", rdi.permission("tsrow000"), rdi.permission("tsrow000.qnty"), rdi.permission("tsnone00"), rdi.permission("tsrow000.none")))
  exit()
}
)";

TEST(DbAppRoles, DbPermissionAnswersByTheRowsCondition)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    restricted_user(db, "ORDERS", {{"ORDERS", "tsrow000:*:D:numb > 100\ntsrow000.qnty:100:M\n"}});
    ASSERT_TRUE(dbapp::compiled(db, "roleperm", permission_program));
    auto r = dbapp::run(db, "roleperm");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "table: 32\nrow 150: 16\nrow 7: 1\ncolumn: 4\nrefs: 0\nrdi: 32 4 -1 -1\n") << r.log;
}

// rdi.permission of a super user is 30 whatever the table: no role is asked.
TEST(DbAppRoles, RdiPermissionOfASuperUserIsThirty)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    ASSERT_TRUE(dbapp::compiled(db, "rdisuper", R"(
function main()
{
  vsh.mesg$(sprintf$("rdi: %d %d", rdi.permission("tsrow000"), rdi.permission("tsnone00")))
  exit()
}
)"));
    auto r = dbapp::run(db, "rdisuper");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "rdi: 30 30\n") << r.log;
}

const char *restricted_program = R"(
table ttsrow000
table ttsref000
string text(20)
long r

function main()
{
  r = db.create.table(ttsrow000)
  r = db.create.table(ttsref000)
  for r = 1 to 2
    tsrow000.numb = r
    db.insert(ttsrow000)
  endfor
  tsref000.numb = 7
  tsref000.pnum = 1
  db.insert(ttsref000)
  r = commit.transaction()
  tsrow000.numb = 1
  r = db.eq(ttsrow000)
  r = db.check.restricted(ttsrow000, 1, text)
  vsh.mesg$(sprintf$("row 1: %d [%s]", r, strip$(text)))
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  r = db.check.restricted(ttsrow000, 1, text)
  vsh.mesg$(sprintf$("row 2: %d [%s]", r, strip$(text)))
  r = db.check.restricted(ttsrow000, 3, text)
  vsh.mesg$(sprintf$("kind 3: %d %d", r, e))
  vsh.mesg$(sprintf$("modes: %d %d %d", db.ref.handle.mode("tsrow000", 1), db.ref.handle.mode("tsref000", 0), db.ref.handle.mode("tsnone00", 0)))
  exit()
}
)";

// A row another table still refers to may not go: db.check.restricted says
// so with the table's refusal text. The test driver serves both tables (it
// answers the question the client asks of a single driver).
TEST(DbAppRoles, CheckRestrictedAsksWhetherTheCurrentRowIsReferenced)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_mem\n");
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", ":REFD:still in use\nF\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsrow000.numb") + "\n"
                              "R\n:REFT:" + dbapp::nm("tsref000.pnum") + "1tt\n");
    db.table_dump("tsref000", "F\n:NAME:tsref000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsref000.pnum\n:DOMA:tsnumb\n:REFE:tsrow000.numb\n:REFM:1tt\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsref000.numb") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + dbapp::nm("tsref000.pnum") + "\n");
    ASSERT_TRUE(dbapp::compiled(db, "rolechk", restricted_program));
    auto r = dbapp::run(db, "rolechk");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "row 1: 1 [still in use]\nrow 2: 0 []\nkind 3: -1 102\nmodes: 0 0 -1\n") << r.log;
    EXPECT_NE(r.log.find("unknown table 'tsnone00'"), std::string::npos) << r.log;
}

}  // namespace
