// SQL updates and deletes of a 4GL program with the driver at Level 2: the
// query server hands each statement to the embedded database as one UPDATE
// or DELETE (the driver's SQL log shows the texts), sqlite3 shows the rows
// a database given the same statements holds, a statement that matches no
// row takes its empty section, a prepared statement run in a loop opens
// its cursor once, and a read-only role's DELETE is refused by the driver
// with 208 "No permission to execute SQL statement" while the table stays
// as it was. The query trace shows the update's dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <pwd.h>

#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

const char *update_program = R"(
table ttsrow000
long q, n, i
function main()
{
  n = 2
  q = 77
  update tsrow000 set qnty = :q where tsrow000.numb = :n
  updateempty
    vsh.mesg$("update empty")
  updateerror
    vsh.mesg$(sprintf$("update error %d", e))
  endupdate
  vsh.mesg$("updated")
  delete from tsrow000 where tsrow000.qnty > 25 and tsrow000.numb < 12
  deleteempty
    vsh.mesg$("delete empty")
  deleteerror
    vsh.mesg$(sprintf$("delete error %d", e))
  enddelete
  vsh.mesg$("deleted")
  delete from tsrow000 where tsrow000.numb = 99
  deleteempty
    vsh.mesg$("no row 99")
  deleteerror
    vsh.mesg$(sprintf$("delete 99 error %d", e))
  enddelete
  for i = 1 to 3
    q = i * 1000
    update tsrow000 set qnty = :q where tsrow000.numb = :i
    updateempty
      vsh.mesg$(sprintf$("no row %d", i))
    updateerror
      vsh.mesg$(sprintf$("loop error %d", e))
    endupdate
  endfor
  vsh.mesg$(sprintf$("commit: %d", commit.transaction()))
  exit()
}
)";

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Level 2, the update dump of the query trace, and the driver log's SQL,
// debug and query classes in a log of the root.
std::map<std::string, std::string> level2_trace(const vse_test::DbRoot &db)
{
    return {{"INF_LEVEL1", "0"},
            {"XQ_SQL_TRACE", "04"},
            {"DBSLOG", "03400"},
            {"DBSLOG_NAME", db.root().path("log/dbs_sql.log")}};
}

TEST(DbAppSqlUpdate, UpdatesAndDeletesAtLevel2ChangeTheRowsSqliteExpects)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    const std::string rows = "(1, 10), (2, 20), (3, 30), (4, 40), (12, 120)";
    ASSERT_TRUE(dbapp::rows_table(db, rows));
    ASSERT_TRUE(dbapp::compiled(db, "sqlupd", update_program));
    auto r = dbapp::run(db, "sqlupd", level2_trace(db));
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "updated\ndeleted\nno row 99\nno row 2\nno row 3\ncommit: 0\n") << r.log << db.driver_log();

    // The same statements typed into sqlite3 on the same rows.
    auto ref = db.sql("create table ref (t_numb integer, t_qnty integer); insert into ref values " + rows + ";"
                      "update ref set t_qnty = 77 where t_numb = 2;"
                      "delete from ref where t_qnty > 25 and t_numb < 12;"
                      "update ref set t_qnty = 1000 where t_numb = 1; update ref set t_qnty = 2000 where t_numb = 2;"
                      "update ref set t_qnty = 3000 where t_numb = 3;"
                      "select t_numb, t_qnty from ref order by t_numb;");
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(dbapp::rows(db).out, ref.out);

    std::string log = db.driver_log();
    EXPECT_NE(log.find("SQL> UPDATE \"stock\".ttsrow000100 SET t_qnty=? WHERE t_numb = ?"), std::string::npos) << log;
    EXPECT_NE(log.find("SQL> DELETE FROM \"stock\".ttsrow000100 WHERE (t_qnty > ?) AND (t_numb < ?)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Illegal condition"), std::string::npos) << log;
    // The prepared update of the loop: one cursor for its three executes.
    EXPECT_EQ(count(log, "open_update_db_expr_cursor"), 4) << log;
    EXPECT_EQ(count(log, "exec_update_db_expr_cursor"), 6) << log;
    // The update dump of the query trace.
    EXPECT_NE(log.find("Update query:"), std::string::npos) << log;
    EXPECT_NE(log.find("Where expression"), std::string::npos) << log;
}

// The user of the root becomes a user of type "U" with the roles given.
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

const char *delete_program = R"(
table ttsrow000
function main()
{
  delete from tsrow000 where tsrow000.numb = 2
  deleteempty
    vsh.mesg$("delete empty")
  deleteerror
    vsh.mesg$(sprintf$("delete error %d", e))
  enddelete
  vsh.mesg$(sprintf$("commit: %d", commit.transaction()))
  exit()
}
)";

TEST(DbAppSqlUpdate, AReadOnlyRolesDeleteIsRefusedWith208)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20)"));
    restricted_user(db, "READER", {{"READER", "tsrow000:*:R\n"}});
    ASSERT_TRUE(dbapp::compiled(db, "sqldelro", delete_program));
    auto r = dbapp::run(db, "sqldelro", level2_trace(db));
    // The refused statement ends the 4GL process with the error's message.
    EXPECT_EQ(r.messages, "") << r.log;
    EXPECT_NE(r.log.find("Error 208 (Permission denied) on delete"), std::string::npos) << r.log;
    std::string log = db.driver_log();
    EXPECT_NE(log.find("No permission to execute SQL statement"), std::string::npos) << log;
    EXPECT_EQ(log.find("SQL> DELETE"), std::string::npos) << log;
    EXPECT_EQ(dbapp::rows(db).out, "1|10\n2|20\n");
}

}  // namespace

namespace {

const char *select_program = R"(
table ttsrow000
function main()
{
  select tsrow000.numb, tsrow000.qnty from tsrow000 where tsrow000.numb >= 2 order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", tsrow000.numb, tsrow000.qnty))
  endselect
  exit()
}
)";

}  // namespace

// xq_sql_trace 0x800: the query dump after the plan; 0x1000: the plan, an
// index search at Level 1 and one SELECT of the database at Level 2.
TEST(DbAppSqlUpdate, TheQueryTraceShowsTheQueryDumpAndThePlan)
{
    for (int level : {1, 2}) {
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
        ASSERT_TRUE(dbapp::compiled(db, "sqldump", select_program));
        auto r = dbapp::run(db, "sqldump", {{"INF_LEVEL1", level == 1 ? "1" : "0"}, {"XQ_SQL_TRACE", "014000"},
                                            {"DBSLOG", "02000"}, {"DBSLOG_NAME", db.root().path("log/dbs_sql.log")}});
        EXPECT_EQ(r.messages, "row 2 20\nrow 3 30\n") << r.log;
        std::string log = db.driver_log();
        std::vector<std::string> in_order = {"Generated Query Execution Tree:\n",
                                             "Sql id ",
                                             "Output Columns (total 2)\n",
                                             "Rds Full: ",
                                             "All tables\n   tsrow000 flag ",
                                             "Query 0x",
                                             "Tables\n   tsrow000 (a) dep 1 flag 0",
                                             "Order By Ids: 1(A)\n",
                                             "\nQuery Evaluation Plan (QID : ",
                                             "------------------------------------------------\n"};
        if (level == 1) {
            in_order.push_back("Table tsrow000 (alias: a): IndexSearch with condition(s):\n");
        } else {
            in_order.insert(in_order.begin() + 7, "DbExpr:\n");
            in_order.push_back("SQL SELECT expression on Tables:\n");
            in_order.push_back("Table tsrow000 (alias a)\n");
        }
        in_order.push_back("================================================\n");
        size_t at = 0;
        for (const std::string &line : in_order) {
            size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "Level " << level << ": " << line << "\n" << log;
            at = found;
        }
    }
}
