// drvtest as a site runs it: the test table's dictionary and domains from
// -D and -P installed in a throw-away root over dbdrv_ifx, then scripts run
// against it in the root's directory; what the driver stored is read back
// with sqlite3, the log "commlog" is compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using vse_test::run_program;

// A file that cannot be opened yields an empty string, because a failed stream compares equal to
// the end iterator at once. A missing log therefore shows up as a failed text comparison, not as
// an exception.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Drvtest : testing::Test {
    // gtest builds a new fixture for each test, so every test has its own root, table and log.
    // SetUp moves the process into that root, which lets drvtest and the tests share files by
    // plain relative names.
    vse_test::DbRoot db;
    fs::path old_cwd;
    void SetUp() override
    {
        // A failed ASSERT here leaves SetUp early and gtest skips the test body, but TearDown
        // still runs.
        ASSERT_TRUE(db.ok()) << db.setup_error();
        auto dd = run_program("drvtest", {"-D"});
        auto pd = run_program("drvtest", {"-P"});
        ASSERT_EQ(dd.status, 0);
        ASSERT_EQ(pd.status, 0);
        db.domains("aa", pd.out);
        db.table_dump("aavdb000", dd.out);
        // The working directory belongs to the whole process, so it is saved before the change and
        // put back for the tests that follow.
        old_cwd = fs::current_path();
        fs::current_path(db.root().path(""));
    }
    void TearDown() override
    {
        // old_cwd is still empty when SetUp stopped at an ASSERT, and there is then nothing to
        // restore. Otherwise the process leaves the root here, before db is destroyed.
        if (!old_cwd.empty()) fs::current_path(old_cwd);
    }
    vse_test::ProgramResult script(const std::string &text)
    {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // drvtest starts. With no arguments drvtest takes its script from "commands"; each call
        // replaces the previous one.
        std::ofstream("commands", std::ios::binary) << text;
        return run_program("drvtest", {}, "", {}, 60);
    }
    std::string log() { return slurp("commlog"); }
};

TEST_F(Drvtest, TestTableIsInstalledFilledCheckedAndCounted)
{
    // A repeated -E lists alternatives, so TCREATE passes whether or not the table exists. With
    // TRANSACTIONS OFF the #else branch runs. The stored 1.25 must pass a check against 1.254, so
    // float checks allow a small difference.
    auto r = script("* a first run\n"
                    "#define TRANSACTIONS OFF\n"
                    "aavdb000 TCREATE 0 -E 0 -E TABLE_EXIST\n"
                    "aavdb000 RFIRST 0 -E ENDFILE\n"
                    "aavdb000 RINSERT 0 -i\n"
                    "=aavdb000.byte= 7\n"
                    "=aavdb000.int= -300\n"
                    "=aavdb000.long= 42\n"
                    "=aavdb000.float= 1.25\n"
                    "=aavdb000.double= 2.5\n"
                    "=aavdb000.string= it\\'s a string longer than twenty\n"
                    "=aavdb000.date= 0\n"
                    "aavdb000 RFIRST 0 -c\n"
                    "caavdb000.long= 42\n"
                    "caavdb000.float= 1.254\n"
                    "caavdb000.string= it's a string longer\n"
                    "#ifdef TRANSACTIONS\n"
                    "aavdb000 RFIRST 0 -E NOREC\n"
                    "#else\n"
                    "aavdb000 RFIRST 0 -p\n"
                    "#endif\n"
                    "aavdb000 DCOMMIT 0\n"
                    "#16 aavdb000 RFIRST 0\n"
                    "#1 vdb000 RFIRST* 0 -x\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err << log() << db.driver_log();
    std::string l = log();
    EXPECT_NE(l.find("\n* a first run"), std::string::npos) << l;
    EXPECT_NE(l.find("\n#define TRANSACTIONS OFF"), std::string::npos) << l;
    EXPECT_NE(l.find("\naavdb000 RFIRST    0\tvdb_errno = ENDFILE  --> ok"), std::string::npos) << l;
    EXPECT_NE(l.find("\n\tAssignment: aavdb000.long= 42"), std::string::npos) << l;
    EXPECT_NE(l.find("\n\tCheck: aavdb000.float= 1.254   --> ok"), std::string::npos) << l;
    EXPECT_NE(l.find("\n\tCheck: aavdb000.string= it's a string longer   --> ok"), std::string::npos) << l;
    EXPECT_NE(l.find("\n\taavdb000.long        = <42>\n\taavdb000.string      = 'it's a string longer'"),
              std::string::npos)
        << l;
    // The skipped #ifdef branch must leave no trace in the log, not even an echo of its command.
    EXPECT_EQ(l.find("NOREC"), std::string::npos) << l;
    // Sessions count from 0, so a maximum of 16 makes 15 the last valid number. The refusal does
    // not make the run fail: the status above is still 0.
    EXPECT_NE(l.find("\nSession 16 is higher than max. supported 16\n"), std::string::npos) << l;
    // The script wrote vdb000 here, and the log must show the completed name aavdb000.
    EXPECT_NE(l.find("\n#1 aavdb000 RFIRST*   0\nCursor closed."), std::string::npos) << l;
    EXPECT_NE(l.find("\nEnd of command file.\n"), std::string::npos) << l;
    // Failed steps and checks are logged with "!!!", so its absence shows that each expectation in
    // the script held.
    EXPECT_EQ(l.find("!!!"), std::string::npos) << l;
    // the string is cut to its twenty bytes of storage
    EXPECT_EQ(db.sql("select t_long, t_int, t_byte, t_string from taavdb000100;").out,
              "42|-300|7|it's a string longer\n");
    EXPECT_FALSE(fs::exists("tmp_wc"));
}

TEST_F(Drvtest, FailedStepsAndChecksEndWithOneAndShowFilePositions)
{
    // Three lines, so that the first failure reports the position sql.log(#3).
    std::ofstream("sql.log") << "a\nb\nc\n";
    // Put there before the run to prove that drvtest neither overwrites nor removes a file of this
    // name.
    std::ofstream("tmp_wc") << "the user's own file\n";
    // The row holds 5, so the check for 6 fails. RFIRST then finds that row, so neither NOREC nor
    // ENDFILE occurs. Both failures must be logged, which shows that the run goes on after the
    // first.
    auto r = script("aavdb000 TCREATE 0 -E 0 -E TABLE_EXIST\n"
                    "aavdb000 RINSERT 0 -i\n"
                    "=aavdb000.long= 5\n"
                    "aavdb000 REQUAL 0 -c\n"
                    "caavdb000.long= 6\n"
                    "aavdb000 RFIRST 0 -E NOREC -E ENDFILE\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err << log();
    std::string l = log();
    EXPECT_NE(l.find("\n\tCheck: aavdb000.long= 6\n!!! Failed : <5>\nFile positions: sql.log(#3) "), std::string::npos)
        << l;
    EXPECT_NE(l.find("\n!!! Test failed: error should be NOREC ENDFILE !!!\nFile positions: sql.log(#"),
              std::string::npos)
        << l;
    EXPECT_EQ(slurp("tmp_wc"), "the user's own file\n");
}

TEST_F(Drvtest, SavedRowsCompaniesAndScheduleTicks)
{
    // -s keeps the first record and -l brings it back for the second insert, where the assignments
    // replace only the named columns. The string is not assigned again, so "seven" must carry
    // over.
    auto r = script("aavdb000 TCREATE 0 -E 0 -E TABLE_EXIST\n"
                    "aavdb000 TCREATE 0 -E 0 -E TABLE_EXIST -C 1 -I 2\n"
                    "aavdb000 RINSERT 0 -i -s -S 2\n"
                    "=aavdb000.long= 7\n"
                    "=aavdb000.string= seven\n"
                    "aavdb000 RINSERT 0 -l -i\n"
                    "=aavdb000.long= 8\n"
                    "=aavdb000.byte= 3\n"
                    "=aavdb000.int= 8\n"      // the test table's unique indexes
                    "=aavdb000.float= 8\n"
                    "=aavdb000.double= 8\n"
                    "aavdb000 DCOMMIT 0\n");
    std::string l = log();
    EXPECT_EQ(r.status, 0) << l;
    EXPECT_NE(r.out.find("\nOption -I 2 overruled by -C 1."), std::string::npos) << r.out;
    EXPECT_NE(l.find("\n\tRecord saved "), std::string::npos) << l;
    // Loading has to come before the assignments, or the saved values would overwrite the new
    // ones.
    EXPECT_NE(l.find("\n\tRecord loaded\n\tAssignment: aavdb000.long= 8"), std::string::npos) << l;
    EXPECT_NE(l.find("\nSchedule tick performed.\nSchedule tick performed."), std::string::npos) << l;
    // The company number ends the stored table's name in three digits: -C 1 gives 001, while the
    // create without -C gives 100.
    EXPECT_NE(db.sql(".tables").out.find("taavdb000001"), std::string::npos);
    // the second row is the saved one with its key and byte changed
    EXPECT_EQ(db.sql("select t_long, t_byte, t_string from taavdb000100 order by 1;").out,
              "7|0|seven" + std::string(15, ' ') + "\n8|3|seven" + std::string(15, ' ') + "\n");
}

TEST_F(Drvtest, OptionsAndBadInput)
{
    // The output is compared whole, so extra text fails a case too. The table name in the second
    // case has nine characters, one more than aavdb000.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-x"}, 1, "\nError: option '-x' not allowed.\n"},
        {{"-D", "aavdb0001"}, 1, "\nTable name too long."},
        {{"missing.commands"}, 1, "\nError 2: cannot open 'missing.commands'."},
    };
    for (const auto &c : cases) {
        auto r = run_program("drvtest", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    auto u = run_program("drvtest", {"-?"});
    EXPECT_EQ(u.status, 0);
    EXPECT_NE(u.out.find("\nOption -u, -U or -? prints this text."), std::string::npos) << u.out;

    // a syntax error in a directive ends the run
    auto r = script("#define SOMETHING ON\naavdb000 RFIRST 0\n");
    EXPECT_EQ(r.status, 1);
    // An exact match proves that the RFIRST after the bad directive never ran. The exact match
    // after the later "!exit 3" run also shows that each run starts a new log.
    EXPECT_EQ(log(), "\nIllegal define option.\n\nSyntax error in command.\n\n");
    // a table without a dictionary
    r = script("aaxxx000 RFIRST 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nCannot read dd of table 'aaxxx000' : error"), std::string::npos) << r.out;
    // a failing shell command
    r = script("!exit 3\naavdb000 RFIRST 0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(log(), "\n!exit 3\nError running command.\n\n");
}

TEST_F(Drvtest, ThreeHundredCursorsOfASessionAndNoMore)
{
    // TCREATE uses a cursor besides those numbered 1 to 300, so the script asks for 301 and the
    // last request exceeds the limit.
    std::string s = "aavdb000 TCREATE 0 -E 0 -E TABLE_EXIST\n";
    for (int i = 1; i <= 300; ++i) s += "aavdb000 RFIRST 0 -E ENDFILE -N " + std::to_string(i) + "\n";
    auto r = script(s);
    EXPECT_EQ(r.status, 1) << r.out;
    std::string l = log();
    EXPECT_NE(l.find("\nToo many cursors in session 0 (max. 300)."), std::string::npos) << l.substr(l.size() - 400);
    // Equal first and last positions mean that the message appears exactly once.
    EXPECT_EQ(l.find("Too many"), l.rfind("Too many"));
}

}  // namespace
