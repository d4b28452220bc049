// The regression table's database cases with the driver at Level 2: every
// cases/<name>.4gl of the table that uses the database (a table, an
// embedded statement or a database built-in) is compiled and run on a root
// with the embedded database, once at Level 1 and once with inf_level1 0;
// both runs log the messages of cases/<name>.out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool uses_database(const std::string &source)
{
    static const std::regex database(R"((^|\n)\s*table\s+t|\bdb\.[a-z]|\bsql\.[a-z]|\bcommit\.transaction|)"
                                     R"((^|\n)\s*(select|update|delete)\s)");
    return std::regex_search(source, database);
}

std::vector<std::string> database_cases()
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(VIC_PROGRAMS_DIR "/cases"))
        // A case with its own tables runs over every backend in the table itself.
        if (e.path().extension() == ".4gl" && uses_database(slurp(e.path())) &&
            !fs::exists(fs::path(e.path()).replace_extension(".tables")))
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DbAppSqlUpdateCases, TheDatabaseCasesLogTheSameMessagesAtLevel2AsAtLevel1)
{
    std::vector<std::string> names = database_cases();
    ASSERT_FALSE(names.empty()) << "the regression table has no database case";
    fs::path dir = VIC_PROGRAMS_DIR "/cases";
    for (const std::string &name : names) {
        std::string want = slurp(dir / (name + ".out"));
        std::string at_level[2];
        for (int level : {1, 2}) {
            vse_test::DbRoot db;
            ASSERT_TRUE(db.ok()) << db.setup_error();
            ASSERT_TRUE(dbapp::compiled(db, name, slurp(dir / (name + ".4gl")))) << name;
            auto r = dbapp::run(db, name, {{"INF_LEVEL1", level == 1 ? "1" : "0"}});
            EXPECT_EQ(r.result.status, 0) << name << " at Level " << level << "\n" << r.result.err << r.log;
            EXPECT_EQ(r.messages, want) << name << " at Level " << level << "\n" << r.log << db.driver_log();
            at_level[level - 1] = r.messages;
        }
        EXPECT_EQ(at_level[1], at_level[0]) << name;
    }
}
