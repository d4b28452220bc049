// refcheck as a site runs it over dbdrv_ifx: a parent with two child
// tables (one restricting deletes, one restricting key changes through an
// optional reference), counters checked, repaired and compared with a
// sqlite3 GROUP BY, with a large key store and with one of three keys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

using vse_test::run_program;

// Pads a field name with blanks to the 17 columns that the KEYF and REFT lines get here:
// "rcpar000.numb" has 13 characters and receives 4 blanks. The name must not be longer than 17,
// because the subtraction is unsigned and would wrap to a huge length, at which the string
// constructor throws.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// Reads the whole file in binary mode, so tabs and line ends compare exactly. A file that can't be
// opened gives an empty string, the same as an empty file; a comparison with a non-empty listing
// therefore also proves that the file was written.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh database with the same dictionary and rows. SetUp first describes the
// tables through dumps and then creates them for company 100, where table rcpar000 becomes
// trcpar000100 in SQL and its fields carry the prefix t_.
struct Refcheck : testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("rc", "D\n:NAME:rcnumb\n:TYPE:l\n");
        // The two REFT lines of the parent must agree with the REFE and REFM lines of the children
        // below: rcdel000 refers with mode 0cr and rcupd000 with 0rc0. Refcntd is compared with
        // the number of rcdel000 rows, Refcntu with that of rcupd000 rows.
        db.table_dump("rcpar000", "F\n:NAME:rcpar000.numb\n:DOMA:rcnumb\n"
                                  "F\n:NAME:rcpar000.Refcntd\n:DOMA:rcnumb\n"
                                  "F\n:NAME:rcpar000.Refcntu\n:DOMA:rcnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("rcpar000.numb") + "\n"
                                  "R\n:REFT:" + nm("rcdel000.pnum") + "0cr\n"
                                  "R\n:REFT:" + nm("rcupd000.pnum") + "0rc0\n");
        for (const char *child : {"rcdel000", "rcupd000"}) {
            std::string t = child, mode = t == "rcdel000" ? "0cr" : "0rc0";
            db.table_dump(t, "F\n:NAME:" + t + ".numb\n:DOMA:rcnumb\n"
                             "F\n:NAME:" + t + ".pnum\n:DOMA:rcnumb\n:REFE:rcpar000.numb\n:REFM:" + mode + "\n"
                             "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n");
        }
        std::string error;
        ASSERT_TRUE(db.create_table("rcpar000", 100, "t_numb integer, t_Refcntd integer, t_Refcntu integer", "t_numb",
                                    &error))
            << error;
        ASSERT_TRUE(db.create_table("rcdel000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
        ASSERT_TRUE(db.create_table("rcupd000", 100, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
        // parents 1..7 with wrong counters; children spread over them, one
        // child of a missing parent 99 and empty optional references
        std::string s = "begin;";
        // Both counters start at 50, a value no parent really has, so a counter that the repair
        // skips or merely adds to shows up in the comparison.
        for (int i = 1; i <= 7; ++i) s += "insert into trcpar000100 values(" + std::to_string(i) + ", 50, 50);";
        // The expression 1 + (i * 7) % 5 runs evenly through 1 to 5, so these parents get 8
        // children each while parents 6 and 7 get none and must end at 0.
        for (int i = 0; i < 40; ++i) s += "insert into trcdel000100 values(" + std::to_string(i) + ", " +
                                          std::to_string(1 + (i * 7) % 5) + ");";
        s += "insert into trcdel000100 values(100, 99);";
        // Every fourth row, 8 of the 30, holds 0, the empty reference. The other 22 spread over
        // parents 2 to 7: parent 2 gets rows 6 and 18, parent 3 gets five rows, and parent 1 gets
        // none.
        for (int i = 0; i < 30; ++i) s += "insert into trcupd000100 values(" + std::to_string(i) + ", " +
                                          std::to_string(i % 4 == 0 ? 0 : 2 + i % 6) + ");";
        s += "commit;";
        ASSERT_EQ(db.sql(s).status, 0);
    }
    // One line per parent in key order, such as "1|50|50" before a repair and "1|8|0" after it.
    // The fixed order lets the tests compare the output as plain text with expected().
    std::string counters() { return db.sql("select t_numb, t_Refcntd, t_Refcntu from trcpar000100 order by 1;").out; }
    // Counts the children by subqueries instead of a join, so a parent without children still
    // yields a line with 0. The child of parent 99 falls out because the outer query walks only
    // over existing parents.
    std::string expected()
    {
        return db.sql("select p.t_numb,"
                      " (select count(*) from trcdel000100 d where d.t_pnum = p.t_numb),"
                      " (select count(*) from trcupd000100 u where u.t_pnum = p.t_numb)"
                      " from trcpar000100 p order by 1;")
            .out;
    }
    // Appends, so that settings already in the resource file stay. It has to be called before
    // refcheck is started; the temporary stream is closed at the end of the statement, so the line
    // is in the file by then.
    void key_buffer(int n)
    {
        std::ofstream(db.root().path("lib/defaults/db_resource"), std::ios::app) << "ref_key_buffer: " << n << "\n";
    }
};

TEST_F(Refcheck, CheckWritesNothingRepairEqualsGroupBy)
{
    std::string before = counters();
    auto r = run_program("refcheck", {"-c", "-B", db.root().path("b"), "-A", db.root().path("a"), "-N", "rcpar000", "-C",
                                      "100"},
                         "", {}, 60);
    // Files b and a must hold the same listing, a heading and then one line per parent with the
    // two counters as stored. With -c the second file still shows 50, not the counts found.
    std::string listing = "rcpar000.Refcntd\trcpar000.Refcntu\n";
    for (int i = 0; i < 7; ++i) listing += "\t50 \t50\n";
    EXPECT_EQ(slurp(db.root().path("b")), listing);
    EXPECT_EQ(slurp(db.root().path("a")), listing);   // a check writes nothing
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(counters(), before);
    EXPECT_NE(r.err.find("Table       M Reference            Count   More Info\n"), std::string::npos) << r.err;
    // The child table has 41 rows, but the one that refers to parent 99 has no parent row, which
    // leaves the 40 expected here.
    EXPECT_NE(r.err.find("rcdel000100 C rcpar000100.numb          40 rcdel000100.pnum\n"), std::string::npos) << r.err;

    // The company can be given with -C or as the last three digits of the table name; this run
    // uses the second form on the rows the check left unchanged.
    r = run_program("refcheck", {"-r", "-N", "rcpar000100"}, "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(counters(), expected()) << r.err;
}

TEST_F(Refcheck, SmallKeyStoreAddsToTheCountersWrittenBefore)
{
    // Seven parents don't fit in a store of three keys, so counts reach the table in portions. A
    // later portion must add to an earlier one, yet the initial 50 must not survive: parent 1 has
    // to end at 8, not at 58.
    key_buffer(3);
    auto r = run_program("refcheck", {"-r", "-L", db.root().path("undef"), "-N", "rcpar000", "-C", "100"},
                         "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(counters(), expected()) << r.err;
    EXPECT_EQ(slurp(db.root().path("undef")), "rcdel000.pnum -> rcpar000.numb\n99\n");   // an empty optional reference is no undefined one
}

TEST_F(Refcheck, GroupByResourceGivesTheSameCounters)
{
    std::ofstream(db.root().path("lib/defaults/db_resource"), std::ios::app) << "ref_use_group_by: 1\n";
    auto r = run_program("refcheck", {"-r", "-N", "rcpar000", "-C", "100"}, "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(counters(), expected()) << r.err;
    // The log line has the same form and count as without the resource, except that R for repair
    // stands where the check prints C.
    EXPECT_NE(r.err.find("rcdel000100 R rcpar000100.numb          40 rcdel000100.pnum\n"), std::string::npos) << r.err;
}

TEST_F(Refcheck, BadArguments)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-c", "-N", "rcpar000"}, 1, "FATAL ERROR: Missing company number information for table rcpar000\n"},
        {{"-c", "-N", "rcpar000abc"}, 1,
         "FATAL ERROR: Invalid Company number abc. The number should lie between 0 and 999!\n"},
        {{"-c", "-N", "rcpar0"}, 1, "Illegal format for rcpar0\n"},
    };
    for (const auto &c : cases) {
        auto r = run_program("refcheck", c.args, "", {}, 60);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    std::vector<std::string> many = {"-c", "-C"};
    // The loop includes both ends, 0 to 100, and so passes 101 numbers, one more than is accepted.
    for (int i = 0; i <= 100; ++i) many.push_back(std::to_string(i));
    auto r = run_program("refcheck", many, "", {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("More than 100 company numbers"), std::string::npos) << r.err;
    // A line of 64 characters is the shortest that exceeds the limit of 63.
    std::ofstream(db.root().path("long.in")) << std::string(64, 'x') << "\n";
    r = run_program("refcheck", {"-c", "-I", db.root().path("long.in")}, "", {}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Line longer than 63 characters"), std::string::npos) << r.err;
    r = run_program("refcheck", {"-U"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\t-r   : repair reference counter\n"), std::string::npos);
}

// The nullify pass runs on a parent table as the child of its own parents:
// rcupd000, which rcsub000 refers to, has optional references of which
// two point to no parent row; they become empty, the others stay.
TEST_F(Refcheck, NullifyEmptiesOptionalReferencesToMissingParents)
{
    // Describes rcupd000 anew, now with counters and a REFT line of its own, which makes it a
    // parent of rcsub000 while it stays a child of rcpar000. The table from SetUp lacks the
    // counter columns and is therefore dropped and created again.
    db.table_dump("rcupd000", "F\n:NAME:rcupd000.numb\n:DOMA:rcnumb\n"
                              "F\n:NAME:rcupd000.pnum\n:DOMA:rcnumb\n:REFE:rcpar000.numb\n:REFM:0rc0\n"
                              "F\n:NAME:rcupd000.Refcntd\n:DOMA:rcnumb\n"
                              "F\n:NAME:rcupd000.Refcntu\n:DOMA:rcnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("rcupd000.numb") + "\n"
                              "R\n:REFT:" + nm("rcsub000.unum") + "0cr\n");
    db.table_dump("rcsub000", "F\n:NAME:rcsub000.numb\n:DOMA:rcnumb\n"
                              "F\n:NAME:rcsub000.unum\n:DOMA:rcnumb\n:REFE:rcupd000.numb\n:REFM:0cr\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("rcsub000.numb") + "\n");
    std::string error;
    ASSERT_EQ(db.sql("drop table trcupd000100;").status, 0);
    ASSERT_TRUE(db.create_table("rcupd000", 100, "t_numb integer, t_pnum integer, t_Refcntd integer, t_Refcntu integer", "t_numb", &error))
        << error;
    ASSERT_TRUE(db.create_table("rcsub000", 100, "t_numb integer, t_unum integer", "t_numb", &error)) << error;
    // Rows 2 and 4 point to the missing parents 98 and 97 and must become 0. Row 3 is empty
    // already, and rows 1 and 5 point to existing parents, so these three stay as they are.
    ASSERT_EQ(db.sql("insert into trcupd000100 values(1, 2, 0, 0); insert into trcupd000100 values(2, 98, 0, 0);"
                     "insert into trcupd000100 values(3, 0, 0, 0); insert into trcupd000100 values(4, 97, 0, 0);"
                     "insert into trcupd000100 values(5, 7, 0, 0);")
                  .status,
              0);
    auto r = run_program("refcheck", {"-n", "-d", "-N", "rcupd000100"}, "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(db.sql("select t_numb, t_pnum from trcupd000100 order by 1;").out, "1|2\n2|0\n3|0\n4|0\n5|7\n");
    EXPECT_NE(r.err.find("rcupd000100 N                      "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nullify [rcupd000.pnum->rcpar000.numb] 98\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nullify [rcupd000.pnum->rcpar000.numb] 97\n"), std::string::npos) << r.err;
    // Seven backspaces followed by a number seven characters wide overwrite the progress count in
    // place; its last value is 5, the number of rows in the table.
    EXPECT_NE(r.err.find("\b\b\b\b\b\b\b      5\n"), std::string::npos) << r.err;
}

// Company 101 of the parent maps onto 100: the children stored in 101
// refer to the parent rows of 100 and are counted into them; a child table
// mapped itself is read only in the company that holds its rows.
TEST_F(Refcheck, ChildrenOfLogicalCompaniesCountIntoTheirPhysicalParent)
{
    db.root().write("lib/compnr6.2", "rcpar000:100:101\nrcupd000:100:101\n");
    std::string error;
    ASSERT_TRUE(db.create_table("rcdel000", 101, "t_numb integer, t_pnum integer", "t_numb", &error)) << error;
    // rcdel000 isn't in the company file, so it has a separate table for 101. Its rows raise
    // parent 1 from 8 to 10 and parent 6 from 0 to 1, both in the parent table of company 100.
    ASSERT_EQ(db.sql("insert into trcdel000101 values(1, 1); insert into trcdel000101 values(2, 1);"
                     "insert into trcdel000101 values(3, 6);")
                  .status,
              0);
    auto r = run_program("refcheck", {"-r", "-N", "rcpar000100"}, "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    std::string want = db.sql("select p.t_numb,"
                              " (select count(*) from trcdel000100 d where d.t_pnum = p.t_numb) +"
                              " (select count(*) from trcdel000101 d where d.t_pnum = p.t_numb),"
                              " (select count(*) from trcupd000100 u where u.t_pnum = p.t_numb)"
                              " from trcpar000100 p order by 1;")
                           .out;
    EXPECT_EQ(counters(), want) << r.err;
    EXPECT_NE(r.err.find("rcdel000101 R "), std::string::npos) << r.err;
    // rcupd000 is mapped from 101 to 100, so a line for company 101 would mean its rows were read
    // a second time.
    EXPECT_EQ(r.err.find("rcupd000101 R "), std::string::npos) << r.err;
}

}  // namespace
