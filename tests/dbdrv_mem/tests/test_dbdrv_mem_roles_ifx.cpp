// Database roles in the driver as a site sets them up: a user of type "U"
// whose user file lists roles, role files below lib/roles, the real vic and
// a headless vshell over dbdrv_ifx and SQLite. A conditional read role hides
// the same rows from db.eq (111), from a select and from db.first/db.next;
// a key change of a parent that the driver cascades into a child the role
// only lets the user read fails with 208, and sqlite3 shows both tables as
// they were.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// The root's user becomes one of type "U" with these roles; each role has a
// session file that lets every session and library object start.
void restricted_user(vse_test::DbRoot &db, const std::vector<std::pair<std::string, std::string>> &roles)
{
    std::string list;
    for (const auto &[name, lines] : roles) {
        std::string letter = name.substr(0, 1);
        db.root().write("lib/roles/db/" + letter + "/" + name, name + "\n" + lines);
        db.root().write("lib/roles/session/" + letter + "/" + name, name + "\n*:*:31:00002400\nl*::31\n");
        list += (list.empty() ? "" : ":") + name;
    }
    const passwd *pw = getpwuid(getuid());
    std::string os = pw ? pw->pw_name : "root";
    for (const char *dir : {"lib/user/u", "lib/user"})
        db.root().write(std::string(dir) + "/u" + os, "timezone: UTC\npacc: b61\ncompnr: 100\nusertype: U\n"
                                                      "compauth: 100\nroles: " + list + "\n");
}

const char *reads_program = R"(
table ttsrow000
long k
function main()
{
  long r
  for k = 1 to 5
    tsrow000.numb = k
    r = db.eq(ttsrow000)
    vsh.mesg$(sprintf$("eq %d: %d", k, r))
  endfor
  select tsrow000.numb:k from tsrow000 order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("select %d", k))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  r = db.first(ttsrow000)
  while r = 0
    vsh.mesg$(sprintf$("next %d", tsrow000.numb))
    r = db.next(ttsrow000)
  endwhile
  vsh.mesg$(sprintf$("end %d", r))
  exit()
}
)";

// What the program shows of rows 1..5 when the visible ones are these.
std::string shown(const std::vector<int> &visible)
{
    std::string s;
    for (int k = 1; k <= 5; ++k) {
        bool v = false;
        for (int x : visible) v = v || x == k;
        s += "eq " + std::to_string(k) + ": " + (v ? "0" : "111") + "\n";
    }
    for (int x : visible) s += "select " + std::to_string(x) + "\n";
    for (int x : visible) s += "next " + std::to_string(x) + "\n";
    return s + "end 110\n";
}

TEST(DriverRoles, AConditionalRoleHidesRowsFromDbEqSelectAndDbNext)
{
    struct Case {
        const char *what;
        std::string lines;
        std::vector<int> visible;
    } cases[] = {
        {"minus signs group to the left", "tsrow000:*:R:numb - 1 - 2 > 0\n", {4, 5}},
        {"a condition for the user's company", "tsrow000:100:R:qnty <= 20 or numb = 5\n", {1, 2, 5}},
    };
    for (const Case &c : cases) {
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30), (4, 40), (5, 50)"));
        restricted_user(db, {{"CLERK", c.lines}});
        ASSERT_TRUE(dbapp::compiled(db, "rolecond", reads_program));
        auto r = dbapp::run(db, "rolecond");
        EXPECT_EQ(r.messages, shown(c.visible)) << c.what << "\n" << r.log << db.driver_log();
    }
}

const char *cascade_program = R"(
table ttspar000
function main()
{
  long r
  tspar000.numb = 1
  r = db.eq(ttspar000, 1)
  vsh.mesg$(sprintf$("eq: %d", r))
  tspar000.numb = 2
  r = db.update(ttspar000)
  vsh.mesg$(sprintf$("update: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)";

TEST(DriverRoles, AKeyChangeTheDriverCascadesIntoAReadOnlyTableFailsWith208)
{
    struct Case {
        const char *child_right;
        const char *parent_rows, *child_rows;
    } cases[] = {
        {"R", "1\n", "10|1\n"},
        {"M", "2\n", "10|2\n"},
    };
    for (const Case &c : cases) {
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
        db.table_dump("tspar000", "F\n:NAME:tspar000.numb\n:DOMA:tsnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tspar000.numb") + "\n"
                                  "R\n:REFT:" + dbapp::nm("tschi000.pnum") + "1cc\n");
        // The child's references are found through its second index: the
        // cascade's internal query reads the child in that order.
        db.table_dump("tschi000", "F\n:NAME:tschi000.numb\n:DOMA:tsnumb\n"
                                  "F\n:NAME:tschi000.pnum\n:DOMA:tsnumb\n:REFE:tspar000.numb\n:REFM:1cc\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tschi000.numb") + "\n"
                                  "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + dbapp::nm("tschi000.pnum") + "\n");
        std::string error;
        ASSERT_TRUE(db.create_table("tspar000", 100, "t_numb integer", "t_numb", &error)) << error;
        ASSERT_TRUE(db.create_table("tschi000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
        ASSERT_EQ(db.sql("create index ttschi000100_2 on ttschi000100 (t_pnum);"
                         "insert into ttspar000100 values (1); insert into ttschi000100 values (10, 1);")
                      .status,
                  0);
        restricted_user(db, {{"OWNER", std::string("tspar000:*:D\ntschi000:*:") + c.child_right + "\n"}});
        ASSERT_TRUE(dbapp::compiled(db, "rolecasc", cascade_program));
        auto r = dbapp::run(db, "rolecasc");
        if (c.child_right[0] == 'R') {
            // The commit ends the 4GL process with the refusal.
            EXPECT_EQ(r.messages, "eq: 0\nupdate: 0\n") << r.log;
            EXPECT_NE(r.log.find("Error 208 (Permission denied) on tspar000100 in commit_trans"), std::string::npos)
                << r.log << db.driver_log();
        } else
            EXPECT_EQ(r.messages, "eq: 0\nupdate: 0\ncommit: 0\n") << r.log << db.driver_log();
        EXPECT_EQ(db.sql("select t_numb from ttspar000100;").out, c.parent_rows) << c.child_right;
        EXPECT_EQ(db.sql("select t_numb, t_pnum from ttschi000100;").out, c.child_rows) << c.child_right;
    }
}

}  // namespace
