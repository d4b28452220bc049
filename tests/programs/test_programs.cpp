// The system's regression suite: every cases/<name>.4gl is compiled with the
// real `vic` (`vic -o <name> <name>.4gl`, as a user runs it), the object is
// checked by the object reader (sections, code, checksum) and run with the
// real `vshell -server -install -logfile L -keeplog <name>`; the messages the
// program logged must equal cases/<name>.out line by line. Adding a
// built-in adds a case here.
//
// A case with a cases/<name>.tables beside it is a database case: it runs
// once per backend (dbdrv_ifx at Level 1, dbdrv_ifx at Level 2, dbdrv_ora
// over the call-interface stand-in), each on a root of its own on which a
// loader program has made and filled the tables the side file declares
// (case_tables.h). Every run logs cases/<name>.out, or
// cases/<name>.<backend>.out where the backends are meant to differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "tests/programs/case_tables.h"
#include "tests/programs/vic_fixture.h"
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

// The installation's dictionary as its install step puts it below obj:
// the spooler's domain list, whose enumeration constants the cases use.
void install_dictionary(const vic_test::VicRoot &v)
{
    v.root.write("obj/dxq.pd/dxq.pd", slurp(VIC_DICTIONARY_DIR "/dxq.pd"));
}

// The exit status a case's run ends with: 0, or the number of a header
// line "| exit status N" (a run in which a 4GL process met a fatal error,
// for one, ends with 4).
int expected_status(const std::string &source)
{
    static const std::regex line(R"(^\| exit status (\d+)\b.*$)");
    std::istringstream in(source);
    for (std::string one; std::getline(in, one);) {
        std::smatch m;
        if (std::regex_match(one, m, line)) return std::stoi(m[1].str());
    }
    return 0;
}

// The cases/*.4gl of the source tree, listed by the build.
const char *const kCases[] = {
#include "program_cases.inc"
};

class Program : public ::testing::TestWithParam<const char *> {};

}  // namespace

TEST_P(Program, CompilesRunsAndLogsTheExpectedMessages)
{
    const std::string name = GetParam();
    ASSERT_TRUE(fs::exists(fs::path(VIC_PROGRAMS_DIR "/cases") / (name + ".out"))) << "no expected output for " << name;
    fs::path dir = VIC_PROGRAMS_DIR "/cases";
    vic_test::VicRoot v;
    install_dictionary(v);
    v.source(name + ".4gl", slurp(dir / (name + ".4gl")));
    std::string want = slurp(dir / (name + ".out"));

    auto c = v.vic({"-o", name, name + ".4gl"});
    ASSERT_EQ(c.status, 0) << "vic:\n" << c.err;
    std::string object = v.root.path("src/" + name);
    ASSERT_TRUE(fs::exists(object)) << "no object " << object << "\n" << c.err;

    std::vector<unsigned char> bytes;
    ObjectFileError error;
    ASSERT_EQ(objfile_load(object.c_str(), &bytes, &error), OBJ_OK) << error.text;
    EXPECT_EQ(objfile_verify_checksum(bytes), 0) << "checksum";
    ObjectFile file;
    ASSERT_EQ(objfile_read(bytes, &file, &error), OBJ_OK) << error.text;
    EXPECT_EQ(objfile_check_code(&file, &error), OBJ_OK) << error.text;

    std::string messages, log;
    auto r = v.vshell(name, &messages, &log);
    EXPECT_EQ(r.status, expected_status(slurp(dir / (name + ".4gl")))) << r.err << "\nlog:\n" << log;
    EXPECT_EQ(messages, want) << "log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// The same table with the interpreter's quickened forms off (VSE_QUICKEN=0,
// every instruction by its own label): the same messages.
class ProgramUnquickened : public ::testing::TestWithParam<const char *> {};

TEST_P(ProgramUnquickened, LogsTheSameMessagesOneInstructionAtATime)
{
    const std::string name = GetParam();
    fs::path dir = VIC_PROGRAMS_DIR "/cases";
    vic_test::VicRoot v;
    install_dictionary(v);
    v.source(name + ".4gl", slurp(dir / (name + ".4gl")));
    std::string want = slurp(dir / (name + ".out"));
    auto c = v.vic({"-o", name, name + ".4gl"});
    ASSERT_EQ(c.status, 0) << "vic:\n" << c.err;
    std::string messages, log;
    setenv("VSE_QUICKEN", "0", 1);
    auto r = v.vshell(name, &messages, &log);
    unsetenv("VSE_QUICKEN");
    EXPECT_EQ(r.status, expected_status(slurp(dir / (name + ".4gl")))) << r.err << "\nlog:\n" << log;
    EXPECT_EQ(messages, want) << "log:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramUnquickened, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

namespace {

// The database cases of the source tree, listed by the build.
const char *const kDbCases[] = {
#include "program_db_cases.inc"
    nullptr,
};

const char *const kBackends[] = {"level1", "level2", "ora"};

// Database cases written for faults that are being mended: their runs are
// the disabled suite DISABLED_Pending/DatabaseProgram, run only with
// --gtest_also_run_disabled_tests. A line goes once the fix is in; a
// backend names the one run that waits, none every run of the case.
struct PendingCase {
    const char *name, *backend;
};
const PendingCase kPendingDbCases[] = {
    {nullptr, nullptr},
};

bool pending(const std::string &name, const std::string &backend)
{
    for (const PendingCase &p : kPendingDbCases)
        if (p.name && name == p.name && (!p.backend || backend == p.backend)) return true;
    return false;
}

struct DbRun {
    std::string name, backend;
};

// The runs of every database case over its backends, pending or not.
std::vector<DbRun> db_runs(bool pending_runs)
{
    std::vector<DbRun> runs;
    fs::path dir = VIC_PROGRAMS_DIR "/cases";
    for (const char *const *c = kDbCases; *c; ++c) {
        vic_test::CaseTables tables;
        std::string error;
        // A side file that cannot be read runs everywhere and fails there.
        vic_test::read_case_tables(slurp(dir / (std::string(*c) + ".tables")), &tables, &error);
        for (const char *b : kBackends)
            if ((tables.backends.empty() || tables.backends.count(b)) && pending(*c, b) == pending_runs)
                runs.push_back({*c, b});
    }
    return runs;
}

void PrintTo(const DbRun &r, std::ostream *os) { *os << r.name << " over " << r.backend; }

std::string db_run_name(const ::testing::TestParamInfo<DbRun> &i) { return i.param.name + "_" + i.param.backend; }

class DatabaseProgram : public ::testing::TestWithParam<DbRun> {};

}  // namespace

TEST_P(DatabaseProgram, LogsTheExpectedMessagesOverTheDriver)
{
    const DbRun &run = GetParam();
    const fs::path dir = VIC_PROGRAMS_DIR "/cases";
    vic_test::CaseTables tables;
    std::string error;
    ASSERT_TRUE(vic_test::read_case_tables(slurp(dir / (run.name + ".tables")), &tables, &error))
        << run.name << ".tables, " << error;
    fs::path out = dir / (run.name + "." + run.backend + ".out");
    if (!fs::exists(out)) out = dir / (run.name + ".out");
    ASSERT_TRUE(fs::exists(out)) << "no expected output for " << run.name;
    std::string want = slurp(out);

    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    std::map<std::string, std::string> env;
    if (run.backend == "ora") {
        ASSERT_FALSE(tables.audit) << "the audit setup is dbdrv_ifx's";
        ASSERT_EQ(db.oracle(ORA_STANDIN_LIBRARY, ORA_OCIDB), "");
    } else {
        env["INF_LEVEL1"] = run.backend == "level1" ? "1" : "0";
        if (tables.audit) {
            ASSERT_TRUE(db.audit_setup(&error)) << error;
        }
    }
    // A case may start programs of the installation itself.
    for (const char *p : {"vshell", "audtool"}) ASSERT_TRUE(db.link_program(p)) << p;
    for (const auto &[package, list] : tables.domains) db.domains(package, list);
    for (const vic_test::CaseTable &t : tables.tables) db.table_dump(t.name, t.dump);

    auto l = db.compile("tables", vic_test::case_loader(tables));
    ASSERT_EQ(l.status, 0) << "vic of the loader:\n" << l.out << l.err << vic_test::case_loader(tables);
    std::string messages, log;
    auto r = db.vshell("tables", &messages, &log, env, 120);
    ASSERT_TRUE(r.status == 0 && messages.empty()) << "the loader: " << r.status << "\n" << messages << log
                                                   << db.driver_log();

    auto c = db.compile(run.name, slurp(dir / (run.name + ".4gl")));
    ASSERT_EQ(c.status, 0) << "vic:\n" << c.out << c.err;
    r = db.vshell(run.name, &messages, &log, env, 120);
    EXPECT_EQ(r.status, expected_status(slurp(dir / (run.name + ".4gl")))) << r.err << "\nlog:\n" << log;
    EXPECT_EQ(messages, want) << "log:\n" << log << db.driver_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseProgram, ::testing::ValuesIn(db_runs(false)), db_run_name);
INSTANTIATE_TEST_SUITE_P(DISABLED_Pending, DatabaseProgram, ::testing::ValuesIn(db_runs(true)), db_run_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DatabaseProgram);

// The sum program's two case statements take the two dispatch forms: the
// dense constants a switch table, the variable case value a comparison chain.
TEST(ProgramListing, SumUsesASwitchTableAndAComparisonChain)
{
    vic_test::VicRoot v;
    v.source("sum.4gl", slurp(fs::path(VIC_PROGRAMS_DIR "/cases") / "sum.4gl"));
    auto c = v.vic({"-i", "sum.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string listing = v.root.read("src/sum.4gl.i");
    EXPECT_NE(listing.find("SWITCH_T"), std::string::npos) << listing;
    EXPECT_NE(listing.find("EQ21"), std::string::npos) << listing;
}
