// The system's regression suite: every cases/<name>.4gl is compiled with the
// real `vic` (`vic -o <name> <name>.4gl`, as a user runs it), the object is
// checked by the object reader (sections, code, checksum) and run with the
// real `vshell -server -install -logfile L -keeplog <name>`; the messages the
// program logged must equal cases/<name>.out line by line. Adding a
// built-in adds a case here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "tests/programs/vic_fixture.h"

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
