// The framework's row actions of a 4GL program with the driver at Level 2:
// db.insert (several rows under one commit and a row committed alone),
// db.eq, db.first and db.next, db.update (a key change too) and db.delete,
// db.check.restricted, a delete that cascades to the referencing rows and
// one that a referencing row refuses, and the reference counters of parent
// rows. The same program runs at Level 1 on a second root; both print the
// same messages and sqlite3 shows the same rows. The driver's SQL log shows
// that Level 2 wrote through statements with bind markers only.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// The steps build on each other. Parents 1 to 5 are committed together and 6 alone, then children
// point at parents 1, 1 and 3 through tsref000 and at 2 through tsres000. Parent 3 gets a new
// quantity, 5 becomes 7, and 4, which nothing references, is deleted. Parent 1 then goes with its
// two tsref000 rows. The delete of 2 comes last because its refused commit ends the program, so
// "not reached" must never appear in the messages.
const char *rows_program = R"(
table ttsrow000
table ttsref000
table ttsres000
string text(20)
long r, i, n
function main()
{
  for i = 1 to 5
    tsrow000.numb = i
    tsrow000.qnty = i * 10
    r = db.insert(ttsrow000)
    if r <> 0 then
      vsh.mesg$(sprintf$("insert %d: %d", i, r))
    endif
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit %d", r))
  tsrow000.numb = 6
  tsrow000.qnty = 60
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert 6: %d commit %d", r, commit.transaction()))
  tsref000.numb = 1
  tsref000.pnum = 1
  db.insert(ttsref000)
  tsref000.numb = 2
  tsref000.pnum = 1
  db.insert(ttsref000)
  tsref000.numb = 3
  tsref000.pnum = 3
  db.insert(ttsref000)
  tsres000.numb = 1
  tsres000.pnum = 2
  db.insert(ttsres000)
  vsh.mesg$(sprintf$("children %d", commit.transaction()))
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  r = db.check.restricted(ttsrow000, 1, text)
  vsh.mesg$(sprintf$("check 2: %d", r))
  tsrow000.numb = 4
  r = db.eq(ttsrow000)
  r = db.check.restricted(ttsrow000, 1, text)
  vsh.mesg$(sprintf$("check 4: %d", r))
  tsrow000.numb = 3
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq 3: %d %d", r, tsrow000.qnty))
  tsrow000.numb = 99
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq 99: %d", r))
  n = 0
  r = db.first(ttsrow000)
  while r = 0
    n = n + tsrow000.numb
    r = db.next(ttsrow000)
  endwhile
  vsh.mesg$(sprintf$("walk %d", n))
  tsrow000.numb = 3
  r = db.eq(ttsrow000, 1)
  tsrow000.qnty = 33
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("update 3: %d", r))
  tsrow000.numb = 5
  r = db.eq(ttsrow000, 1)
  tsrow000.numb = 7
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("key 5 to 7: %d", r))
  tsrow000.numb = 4
  r = db.eq(ttsrow000, 1)
  r = db.delete(ttsrow000)
  vsh.mesg$(sprintf$("delete 4: %d", r))
  r = commit.transaction()
  tsrow000.numb = 1
  r = db.eq(ttsrow000, 1)
  r = db.delete(ttsrow000)
  vsh.mesg$(sprintf$("cascade 1: %d commit %d", r, commit.transaction()))
  tsrow000.numb = 2
  r = db.eq(ttsrow000, 1)
  r = db.delete(ttsrow000)
  vsh.mesg$(sprintf$("restricted 2: %d", r))
  r = commit.transaction()
  vsh.mesg$("not reached")
  exit()
}
)";

// A parent table, a child whose rows follow a deleted parent, and a child
// whose rows keep their parent (checked when the parent goes).
void tables(vse_test::DbRoot &db)
{
    using dbapp::nm;
    // One domain of type l serves all the fields of the three tables, keys and references alike,
    // so a reference has the same type as the key it points at.
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    // The parent names each referencing field with its mode, 1cc for tsref000.pnum and 1tt for
    // tsres000.pnum. The child dumps below repeat these modes, so a change to one side has to be
    // made on the other too.
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") + "\n"
                              "R\n:REFT:" + nm("tsref000.pnum") + "1cc\n"
                              "R\n:REFT:" + nm("tsres000.pnum") + "1tt\n");
    // The two children differ in nothing but their name and reference mode, so whatever differs
    // between deleting parent 1 and deleting parent 2 comes from the mode.
    for (const char *child : {"tsref000", "tsres000"}) {
        std::string t = child, mode = t == "tsref000" ? "1cc" : "1tt";
        // Index 2 on pnum must allow duplicates, since tsref000 rows 1 and 2 both point at parent
        // 1. The cascade statements expected in the SQL log name this index, tsref0001002a, so its
        // number matters as well.
        db.table_dump(t, "F\n:NAME:" + t + ".numb\n:DOMA:tsnumb\n"
                         "F\n:NAME:" + t + ".pnum\n:DOMA:tsnumb\n:REFE:tsrow000.numb\n:REFM:" + mode + "\n"
                         "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n"
                         "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm(t + ".pnum") + "\n");
    }
    std::string error;
    // ASSERT_TRUE can return only from a void function, which is why this helper returns nothing
    // and reports a failure through gtest. The number 100 ends up in the table's name: tsrow000
    // becomes ttsrow000100, the name the direct SQL below uses.
    ASSERT_TRUE(db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) << error;
    ASSERT_TRUE(db.create_table("tsref000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
    ASSERT_TRUE(db.create_table("tsres000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
}

// The literal in the first column tells the tables apart, and ordering by it and then by key gives
// a fixed order, ref before res before row, whatever order the rows were stored in. With the three
// tables empty the result is an empty string, which the clear test relies on.
std::string all_rows(const vse_test::DbRoot &db)
{
    return db.sql("select 'row', t_numb, t_qnty from ttsrow000100 union all"
                  " select 'ref', t_numb, t_pnum from ttsref000100 union all"
                  " select 'res', t_numb, t_pnum from ttsres000100 order by 1, 2;")
        .out;
}

// No insert line appears for keys 1 to 5, because the program prints one just for a nonzero
// result. The check gives 1 for parent 2, which a tsres000 row references, and 0 for parent 4. Key
// 99 does not exist and db.eq answers 111. The walk adds the keys 1 + 2 + 3 + 4 + 5 + 6 = 21, so a
// row skipped or read twice would change it. The last delete still returns 0.
const char *expected_messages = "commit 0\n"
                                "insert 6: 0 commit 0\n"
                                "children 0\n"
                                "check 2: 1\n"
                                "check 4: 0\n"
                                "eq 3: 0 30\n"
                                "eq 99: 111\n"
                                "walk 21\n"
                                "update 3: 0\n"
                                "key 5 to 7: 0\n"
                                "delete 4: 0\n"
                                "cascade 1: 0 commit 0\n"
                                "restricted 2: 0\n";

// Parent 1 is gone with tsref000 rows 1 and 2, and parent 4 was deleted. Row 7 is the former row 5
// and keeps its quantity 50, which shows that the key change left the other column alone. Parent 2
// and its tsres000 row remain because the last commit was refused.
const char *expected_rows = "ref|3|3\n"
                            "res|1|2\n"
                            "row|2|20\n"
                            "row|3|33\n"
                            "row|6|60\n"
                            "row|7|50\n";

// The first run is checked against the literal expectations, and its messages and rows then serve
// as the reference for the second run on a fresh root. Both programs stop at the refused commit,
// so the test judges them by messages, log and rows and does not assert an exit status.
TEST(DbAppLevel2Rows, RowActionsAtLevel2LeaveTheRowsOfLevel1)
{
    // Declared outside the block so that the first run's results outlive its root, which is
    // destroyed before the second one is set up.
    std::string level1_messages, level1_rows;
    {
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        tables(db);
        ASSERT_TRUE(dbapp::compiled(db, "rows1", rows_program));
        auto r = dbapp::run(db, "rows1");
        // the buffered delete of a referenced row is refused at the commit
        EXPECT_NE(r.log.find("Error 605 (Cannot delete record, because reference exists) on tsrow000100"),
                  std::string::npos) << r.log;
        level1_messages = r.messages;
        level1_rows = all_rows(db);
        EXPECT_EQ(level1_messages, expected_messages) << r.log << db.driver_log();
        EXPECT_EQ(level1_rows, expected_rows);
    }
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    tables(db);
    ASSERT_TRUE(dbapp::compiled(db, "rows2", rows_program));
    const std::string sql_log = db.root().path("log/dbs_sql.log");
    auto r = dbapp::run(db, "rows2", {{"INF_LEVEL1", "0"}, {"DBSLOG", "01400"}, {"DBSLOG_NAME", sql_log}});
    EXPECT_NE(r.log.find("Error 605 (Cannot delete record, because reference exists) on tsrow000100"),
              std::string::npos) << r.log;
    EXPECT_EQ(r.messages, level1_messages) << r.log << db.driver_log();
    EXPECT_EQ(all_rows(db), level1_rows);
    // The texts below are searched as substrings. The newline that ends the first SELECT makes it
    // match the plain read by key; without it the FOR UPDATE statement would satisfy that entry
    // too.
    std::string log = db.root().read("log/dbs_sql.log");
    // Proves that the setting took effect. Otherwise two runs at Level 1 would agree with each
    // other and the comparison above would say nothing about Level 2.
    EXPECT_NE(log.find("Driver Mode set to Level 2"), std::string::npos) << log;
    // every value travels as a bind: no statement names a value of the program
    for (const char *text : {
             "SQL> INSERT INTO \"stock\".ttsrow000100 (t_numb,t_qnty) VALUES (?,?)",
             "SQL> SELECT  {+   FIRST_ROWS   }  t_numb,t_qnty FROM \"stock\".ttsrow000100 a WHERE t_numb=?\n",
             "SQL> SELECT  {+   FIRST_ROWS   }  t_numb,t_qnty FROM \"stock\".ttsrow000100 a WHERE t_numb=? FOR UPDATE",
             "SQL> UPDATE  {+   INDEX( tsrow0001001astock)   }  \"stock\".ttsrow000100 SET t_qnty=? WHERE t_numb=?",
             "SQL> UPDATE  {+   INDEX( tsrow0001001astock)   }  \"stock\".ttsrow000100 SET t_numb=? WHERE t_numb=?",
             "SQL> DELETE  {+   INDEX( tsrow0001001astock)   }  FROM \"stock\".ttsrow000100 WHERE t_numb=?",
             // the cascades: one statement over the referencing rows each
             "SQL> UPDATE  {+   INDEX( tsref0001002astock)   }  \"stock\".ttsref000100 SET t_pnum=? WHERE t_pnum=?",
             "SQL> DELETE  {+   INDEX( tsref0001002astock)   }  FROM \"stock\".ttsref000100 WHERE t_pnum=?"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    // values travel as binds only: no statement text compares with a number
    const std::regex literal(R"([=<>,(] *-?[0-9])");
    // The pattern wants a number right after an operator, comma or bracket, with an optional space
    // or minus: "t_numb=3" and "(-1" match, "t_numb=?" does not. Digits inside names such as
    // tsrow0001001astock follow a letter and so do not trip it.
    int statements = 0;
    // Searching from at + 1 moves past the current statement; from at itself the same one would be
    // found for ever.
    for (size_t at = log.find("SQL> "); at != std::string::npos; at = log.find("SQL> ", at + 1), ++statements) {
        // If the last statement has no newline, find gives npos and substr stops at the end of the
        // log, so that statement is still checked.
        std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_FALSE(std::regex_search(line, literal)) << line;
    }
    // The loop passes without checking anything when the log holds no statements, so a minimum
    // count is needed. It lies above the eight texts looked for earlier.
    EXPECT_GT(statements, 8);
}

// Parents whose rows count their referencing rows ("Refcntd", "Refcntu"):
// inserts, a reference moved by an update and deletes of children change
// the counters, an update skipped as a duplicate leaves them as they were,
// a parent no longer referenced goes, a counted one stays.
const char *counter_program = R"(
table ttscnt000
table ttschl000
long r, i
function main()
{
  for i = 1 to 2
    tscnt000.numb = i
    tscnt000.qnty = i * 10
    db.insert(ttscnt000)
  endfor
  vsh.mesg$(sprintf$("parents %d", commit.transaction()))
  for i = 1 to 3
    tschl000.numb = i
    tschl000.pnum = 1
    if i = 3 then
      tschl000.pnum = 2
    endif
    db.insert(ttschl000)
  endfor
  vsh.mesg$(sprintf$("children %d", commit.transaction()))
  tschl000.numb = 3
  r = db.eq(ttschl000, 1)
  tschl000.pnum = 1
  r = db.update(ttschl000)
  vsh.mesg$(sprintf$("moved %d commit %d", r, commit.transaction()))
  tschl000.numb = 1
  r = db.eq(ttschl000, 1)
  r = db.delete(ttschl000)
  vsh.mesg$(sprintf$("child gone %d commit %d", r, commit.transaction()))
  tschl000.numb = 3
  r = db.eq(ttschl000, 1)
  tschl000.numb = 2
  tschl000.pnum = 2
  r = db.update(ttschl000, 0, 16)
  vsh.mesg$(sprintf$("duplicate skipped %d commit %d", r, commit.transaction()))
  tscnt000.numb = 2
  r = db.eq(ttscnt000, 1)
  r = db.delete(ttscnt000)
  vsh.mesg$(sprintf$("parent 2 gone %d commit %d", r, commit.transaction()))
  tscnt000.numb = 1
  r = db.eq(ttscnt000, 1)
  r = db.delete(ttscnt000)
  r = commit.transaction()
  vsh.mesg$("not reached")
  exit()
}
)";

// Sets up a parent with two counter fields and a child that references it with mode 0rr, given
// alike in both dumps. The program never assigns the counters, so what they hold in the end comes
// from the row actions on the child.
void counter_tables(vse_test::DbRoot &db)
{
    using dbapp::nm;
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tscnt000", "F\n:NAME:tscnt000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tscnt000.qnty\n:DOMA:tsnumb\n"
                              "F\n:NAME:tscnt000.Refcntd\n:DOMA:tsnumb\nF\n:NAME:tscnt000.Refcntu\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tscnt000.numb") + "\n"
                              "R\n:REFT:" + nm("tschl000.pnum") + "0rr\n");
    db.table_dump("tschl000", "F\n:NAME:tschl000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tschl000.pnum\n:DOMA:tsnumb\n:REFE:tscnt000.numb\n:REFM:0rr\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tschl000.numb") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm("tschl000.pnum") + "\n");
    std::string error;
    // The counter columns have to exist here because the dump declares the fields. SQLite compares
    // column names without regard to case, so t_refcntd also answers to the t_Refcntd that the
    // driver writes.
    ASSERT_TRUE(db.create_table("tscnt000", 100, "t_numb integer, t_qnty integer, t_refcntd integer, t_refcntu integer",
                                "t_numb", &error))
        << error;
    ASSERT_TRUE(db.create_table("tschl000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
}

// The two zeros pad the child rows to five columns, as a union needs the same number from each
// select. They are not counters.
std::string counter_rows(const vse_test::DbRoot &db)
{
    return db.sql("select 'cnt', t_numb, t_qnty, t_refcntd, t_refcntu from ttscnt000100 union all"
                  " select 'chl', t_numb, t_pnum, 0, 0 from ttschl000100 order by 1, 2;")
        .out;
}

// Counters of parents 1 and 2 through the program: 2 and 1 after the children's inserts, 3 and 0
// once child 3 moves, 2 and 0 after child 1 is deleted. The skipped update would have moved child
// 3 to parent 2; had it been counted, the result would be 1 and 1 and the delete of parent 2 would
// be refused.
TEST(DbAppLevel2Rows, ReferenceCountersAtLevel2FollowTheRowsAsAtLevel1)
{
    const char *messages = "parents 0\nchildren 0\nmoved 0 commit 0\nchild gone 0 commit 0\n"
                           "duplicate skipped 0 commit 0\nparent 2 gone 0 commit 0\n";
    // Children 2 and 3 both point at parent 1, so both of its counters stand at 2. Parent 2 is
    // missing because nothing referenced it when it was deleted.
    const char *rows = "chl|2|1|0|0\nchl|3|1|0|0\ncnt|1|10|2|2\n";
    // Each level gets its own root, so both start from empty tables and must reach the same
    // literal results.
    for (const char *level : {"1", "0"}) {
        SCOPED_TRACE(std::string("inf_level1 ") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        counter_tables(db);
        ASSERT_TRUE(dbapp::compiled(db, "counts", counter_program));
        const std::string sql_log = db.root().path("log/dbs_sql.log");
        auto r = dbapp::run(db, "counts", {{"INF_LEVEL1", level}, {"DBSLOG", "0400"}, {"DBSLOG_NAME", sql_log}});
        EXPECT_EQ(r.messages, messages) << r.log << db.driver_log();
        // Parent 1 is still counted, so its delete is refused at the last commit and the messages
        // end with parent 2.
        EXPECT_NE(r.log.find("Error 605 (Cannot delete record, because reference exists) on tscnt000100"),
                  std::string::npos) << r.log;
        EXPECT_EQ(counter_rows(db), rows);
        // The SQL log is requested at both levels, but the statement is looked for just at Level
        // 2. There a single UPDATE changes both counters by adding bound amounts to the stored
        // values, instead of writing totals worked out beforehand.
        if (level[0] == '0') {
            std::string log = db.root().read("log/dbs_sql.log");
            EXPECT_NE(log.find("SQL> UPDATE  {+   INDEX( tscnt0001001astock)   }  \"stock\".ttscnt000100 SET "
                               "t_Refcntd=t_Refcntd+ ?,t_Refcntu=t_Refcntu+ ? WHERE t_numb=?"),
                      std::string::npos)
                << log;
        }
    }
}

// Inserts that may skip duplicates (flag 16), which at Level 2 may wait in
// the driver's array-insert buffer: a duplicate among them is skipped, the
// rows reach the table with the commit, and a read by key finds them.
const char *buffered_program = R"(
table ttsrow000
long r, i
function main()
{
  for i = 1 to 12
    tsrow000.numb = i
    if i = 9 then
      tsrow000.numb = 4
    endif
    tsrow000.qnty = i
    r = db.insert(ttsrow000, 0, 16)
  endfor
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  tsrow000.numb = 12
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq 12: %d %d", r, tsrow000.qnty))
  exit()
}
)";

// The ninth insert reuses key 4 with quantity 9. The program does not print what the inserts
// return, so the test pins down the stored rows and not the result code of a skipped duplicate.
TEST(DbAppLevel2Rows, BufferedInsertsSkipADuplicateAndReachTheTableWithTheCommit)
{
    for (const char *level : {"1", "0"}) {
        SCOPED_TRACE(std::string("inf_level1 ") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        tables(db);
        ASSERT_TRUE(dbapp::compiled(db, "buffered", buffered_program));
        auto r = dbapp::run(db, "buffered", {{"INF_LEVEL1", level}});
        EXPECT_EQ(r.messages, "commit 0\neq 12: 0 12\n") << r.log << db.driver_log();
        // Twelve inserts less the skipped one leave 11 rows. Key 9 was never used and quantity 9
        // was dropped with the duplicate, so both sums are 78 - 9 = 69.
        EXPECT_EQ(db.sql("select count(*), sum(t_numb), sum(t_qnty) from ttsrow000100;").out, "11|69|69\n");
        // Quantity 4 shows that the first row with this key was kept; 9 would mean that the
        // duplicate had overwritten it.
        EXPECT_EQ(db.sql("select t_qnty from ttsrow000100 where t_numb = 4;").out, "4\n");
    }
}

// A clear of a parent table takes the rows that follow it along, at either
// level: the driver deletes every row with its cascades before the table
// is empty.
TEST(DbAppLevel2Rows, AClearOfAParentDeletesTheRowsThatFollowIt)
{
    // Children 11 and 12 reference parents 1 and 2 while parent 3 has none, so the clear meets
    // parents with and without followers. Nothing is inserted into tsres000, whose rows would
    // refuse the delete of their parent.
    const char *program = R"(
table ttsrow000
table ttsref000
long r, i
function main()
{
  for i = 1 to 3
    tsrow000.numb = i
    tsrow000.qnty = i
    r = db.insert(ttsrow000)
  endfor
  for i = 1 to 2
    tsref000.numb = 10 + i
    tsref000.pnum = i
    r = db.insert(ttsref000)
  endfor
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  r = db.clear.table(ttsrow000)
  vsh.mesg$(sprintf$("clear %d commit %d", r, commit.transaction()))
  exit()
}
)";
    for (const char *level : {"1", "0"}) {
        SCOPED_TRACE(std::string("inf_level1 ") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        tables(db);
        ASSERT_TRUE(dbapp::compiled(db, "clearpar", program));
        auto r = dbapp::run(db, "clearpar", {{"INF_LEVEL1", level}});
        EXPECT_EQ(r.messages, "commit 0\nclear 0 commit 0\n") << r.log << db.driver_log();
        // The query covers all three tables, so a child left behind would show up as a "ref" line
        // even though the parent table is empty.
        EXPECT_EQ(all_rows(db), "") << "the referencing rows go with their parents";
    }
}

}  // namespace
