// A whole 4GL program on the real vshell: an object that sums 1..1000 in a
// loop and reports the result through the message built-in, run in a
// session without display and database, ending through the built-in exit.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/objasm/objasm.h"
#include "tests/objasm/samples.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

TEST(VshellSum, ProgramReportsSumInTheVmLogAndExitsZero)
{
    vse_test::VseRoot root;
    for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\npacc: Install\n");
    std::string obj = root.write("obj/osum", "");
    std::string error;
    ASSERT_EQ(objasm_write_file(objasm_samples::sum_to_a_thousand("vsh.mesg$"), obj, &error), 0) << error;

    std::string log = root.path("tmp/sum.log");
    auto r = vse_test::run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log, obj});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(root.exists("tmp/sum.log"));
    std::string text = root.read("tmp/sum.log");
    // The message component's line: component, sequence, (no stamp, no tag),
    // the 4GL process number, then the long as text on a line of its own.
    std::regex line(R"((^|\n)S:\d{7}:::\(\d{5}\):500500\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_EQ(text.find("Cannot execute"), std::string::npos) << text;
}

}  // namespace
