// The 4GL database built-ins as users run them: programs compiled by the
// real vic and run by headless vshell in a root with the embedded database,
// which starts dbdrv_ifx over SQLite; sqlite3 shows the rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/db_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(DbRoot, ASiteRootHoldsTheDatabaseFilesAndItsArea)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    EXPECT_EQ(db.root().read("lib/tabledef" VSE_RELEASE), "*::informix(stock)\n");
    EXPECT_TRUE(has(db.root().read("lib/ipc_info"), "informix p "));
    std::string users = db.root().read("lib/informix/inf_users");
    EXPECT_TRUE(has(users, ":stock\n")) << users;
    EXPECT_FALSE(has(users, "dbsecret")) << "the password is stored scrambled";
    std::string error;
    ASSERT_TRUE(db.create_table("tccom000", 100, "t_numb integer, t_text char(20)", "t_numb", &error)) << error;
    EXPECT_EQ(db.sql("insert into ttccom000100 values (1, 'one'); select t_numb, t_text from ttccom000100;").out,
              "1|one\n");
}

}  // namespace

namespace {

TEST(DbRoot, AProgramRunsLoggedOnToTheDatabase)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    auto c = db.compile("hello", "function main()\n{\n  vsh.mesg$(\"hello\")\n  exit()\n}\n");
    ASSERT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = db.vshell("hello", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "hello\n") << log;
}

}  // namespace

namespace {

// A table tccom000 (numb long, key 1; text string 20) of company 100.
struct DbPrograms : ::testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("tc", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n");
        db.table_dump("tccom000", "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\nF\n:NAME:tccom000.text\n"
                                  ":DOMA:tctext\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tccom000.numb    \n");
        std::string error;
        ASSERT_TRUE(db.create_table("tccom000", 100, "t_numb integer not null, t_text char(20) not null", "t_numb",
                                    &error))
            << error;
    }
    // Compiles and runs a program; its messages.
    std::string run(const std::string &name, const std::string &source, int *status,
                    const std::map<std::string, std::string> &env = {})
    {
        auto c = db.compile(name, source);
        EXPECT_EQ(c.status, 0) << c.err;
        std::string messages, log;
        auto r = db.vshell(name, &messages, &log, env);
        *status = r.status;
        last_log = log + "\n" + r.err + "\n" + db.driver_log();
        return messages;
    }
    std::string rows() { return db.sql("select t_numb, trim(t_text) from ttccom000100 order by t_numb;").out; }
    std::string last_log;
};

TEST_F(DbPrograms, InsertedRowsAreCommittedToTheDatabase)
{
    int status = -1;
    std::string m = run("ins3", R"(
table ttccom000
long i, e1
function main()
{
  for i = 1 to 3
    tccom000.numb = i
    tccom000.text = "row " & str$(i)
    e1 = db.insert(ttccom000)
    vsh.mesg$(sprintf$("insert %d: %d", i, e1))
  endfor
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "insert 1: 0\ninsert 2: 0\ninsert 3: 0\ncommit 0\n") << last_log;
    EXPECT_EQ(rows(), "1|row 1\n2|row 2\n3|row 3\n") << last_log;
}

}  // namespace
