// A 4GL program compiled with the real vic and run in the real vshell
// against the test display server: a window, a field the VM edits with
// scripted keys, a line read with input, and the print statement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using Server = vse_test::DisplayServer;

const char kProgram[] = R"(| A window, a field, a line, and printing.
string name(20), line(40)
long w

function main()
{
  w = new.window(5, 30, 1, 1)
  data.input("2 3 1 10 U", name, "")
  vsh.mesg$(name)
  input line
  vsh.mesg$(line)
  print "n=", 42
}
)";

TEST(VicDisplay, ACompiledProgramEditsAFieldReadsALineAndPrints)
{
    vic_test::VicRoot v;
    v.source("fld.4gl", kProgram);
    auto c = v.vic({"-o", "fld", "fld.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;

    // "ab", Enter; "xy z", Enter.
    v.root.write("server.script", "after 1 ChangeMainWindow key 1 11 97 98 13 120 121 32 122 13\n");
    Server server({"-manual", "-log", v.root.path("server.log"), "-script", v.root.path("server.script")},
                  v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "fld"},
                                   "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");

    std::string shown;
    static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        if (end == std::string::npos) end = r.err.size();
        std::smatch m;
        std::string one = r.err.substr(start, end - start);
        if (std::regex_match(one, m, line)) shown += m[1].str() + "\n";
        start = end + 1;
    }
    EXPECT_EQ(shown, "AB\nxy z\n") << r.err;
    std::string log = v.root.read("server.log");
    // The field at row 2, column 1 of the window; the print statement's values.
    EXPECT_NE(log.find("=\"AB        \""), std::string::npos) << log;
    EXPECT_NE(log.find("(2)=\"n=\""), std::string::npos) << log;
    EXPECT_NE(log.find("(2)=\"42\""), std::string::npos) << log;
}

}  // namespace
