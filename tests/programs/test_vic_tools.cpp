// The object tools as a user runs them: library objects compiled by the
// real vic and used by other sources with -d, the programs run by vshell,
// and vic_info, vic_cstub and explode on real objects, damaged copies
// included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kDir = VIC_PROGRAMS_DIR "/dll";

// Two library objects and a program that calls them.
struct Libraries : ::testing::Test {
    vic_test::VicRoot v;
    void SetUp() override
    {
        for (const char *n : {"lib1", "lib2", "prog"}) v.source(std::string(n) + ".4gl", slurp(kDir / (std::string(n) + ".4gl")));
        for (const char *n : {"lib1", "lib2"}) {
            auto c = v.vic({"-o", n, std::string(n) + ".4gl"});
            ASSERT_EQ(c.status, 0) << c.err;
        }
    }
};

}  // namespace

TEST_F(Libraries, ProgramCallsTheExportedFunctionsAndRuns)
{
    auto c = v.vic({"-d", "lib1:lib2", "-o", "prog", "prog.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    // both() is exported by both objects: taken from the first, with a warning.
    EXPECT_TRUE(has(c.err, "Function 'both' in DLL 'lib2' ignored. Taken from DLL 'lib1'")) << c.err;
    std::string messages, log;
    auto r = v.vshell("prog", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "5\n2.500000\nhey!\n42\n1\n") << log;
}

TEST_F(Libraries, PragmaUsedDllAndNoWarningWhenLevel19IsOff)
{
    v.source("prag.4gl", "#pragma used dll lib1\n" + slurp(kDir / "prog.4gl"));
    auto c = v.vic({"-w19", "-d", "lib2", "-o", "prag", "prag.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(has(c.err, "ignored")) << c.err;
    std::string messages;
    auto r = v.vshell("prag", &messages);
    EXPECT_EQ(r.status, 0) << r.err;
    // -d comes before the source's pragma: both() is lib2's now.
    EXPECT_EQ(messages, "5\n2.500000\nhey!\n42\n2\n");
}

TEST_F(Libraries, LibraryErrorsOfTheCompiler)
{
    struct Case {
        const char *source;
        std::vector<std::string> args;
        const char *want;
    };
    // A non-object named as a library object.
    v.source("notobj", "this is text, not an object\n");
    const Case cases[] = {
        {"function main()\n{\n  vsh.mesg$(nowhere(1))\n}\n", {"-d", "lib1"},
         "(   3): Error: Unresolved reference to function 'nowhere'."},
        // The source's declaration disagrees with the library's prototype.
        {"function double lsum(long a, long b)\nfunction main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "lib1"},
         "Inconsistency in type of function 'lsum'"},
        {"function long lsum(long a, string b)\nfunction main()\n{\n  vsh.mesg$(lsum(1, \"2\"))\n}\n", {"-d", "lib1"},
         "Argument 'b' of function 'lsum' differs from line"},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2, 3))\n}\n", {"-d", "lib1"}, "lsum"},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "notobj"}, "DLL 'notobj' not in proper format."},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "missing"}, "Can't open DLL 'missing' for reading"},
    };
    for (const Case &k : cases) {
        v.source("bad.4gl", k.source);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-o", "bad", "bad.4gl"});
        auto c = v.vic(args);
        EXPECT_EQ(c.status, 1) << k.source << c.err;
        EXPECT_TRUE(has(c.err, k.want)) << k.source << c.err;
    }
}
