// A standard program on a root made by the installation step: a script
// whose sections use the generator's statement words becomes a 4GL source
// with the installed stdprog_gen, compiles with the installed vic against
// the installed standard includes and runs under vshell: its program
// events and the choice commands its sections execute run in order.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/installed_root.h"

namespace {

using vse_test::InstalledRoot;

// The texts the program logged with vsh.mesg$, one per line.
std::string messages(const std::string &log)
{
    static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out += m[1].str() + "\n";
    }
    return out;
}

const char *const script = R"(| stock.s: a standard program without a form
declaration:
  long runs
before.program:
  vsh.mesg$("before.program")
choice.start.set:
before.choice:
  vsh.mesg$("before.choice start.set")
on.choice:
  runs = runs + 1
  vsh.mesg$(sprintf$("on.choice start.set %d", g.choice))
  display.all()
  if runs < 2 then
    choice.again()
  else
    execute(user.3)
  endif
choice.user.3:
on.choice:
  vsh.mesg$("on.choice " & g.choice.name$)
  execute(chc.zoom)
choice.chc.zoom:
after.choice:
  vsh.mesg$(sprintf$("after.choice zoom %d", g.choice))
  execute(end.program)
choice.end.program:
on.choice:
  vsh.mesg$("on.choice end.program")
  execute(first.view)
field.custno:
on.input:
  input.again()
  in.ret()
check.input:
  before.update.check()
main.table.io:
before.write:
  skip.io()
after.program:
  vsh.mesg$(sprintf$("after.program %d %d", runs, g.displays))
functions:
function long twice(long x)
{
  return(x * 2)
}
)";

TEST(InstalledStdprog, AGeneratedProgramCompilesAndRunsItsSections)
{
    InstalledRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    root.write("src/stock.s", script);
    auto g = root.run("stdprog_gen", {"-s", "stock.s"}, "", {}, 60, "src");
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    EXPECT_EQ(g.out + g.err, "");
    auto c = root.run("vic", {"-o", "stock", "stock.g"}, "", {}, 120, "src");
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    auto v = root.run("vshell", {"-server", "-install", "-logfile", root.path("tmp/v.log"), "-keeplog", "stock"}, "",
                      {}, 60, "src");
    std::string log = root.read("tmp/v.log");
    EXPECT_EQ(v.status, 0) << v.out << v.err << log;
    EXPECT_EQ(messages(log),
              "before.program\n"
              "before.choice start.set\n"
              "on.choice start.set 1\n"
              "before.choice start.set\n"
              "on.choice start.set 1\n"
              "on.choice user.3\n"
              "after.choice zoom 33\n"
              "on.choice end.program\n"
              "after.program 2 2\n")
        << log;
    // Nothing in a run that reaches no other server speaks of one.
    for (const std::string &text : {v.out, v.err, log, root.read("log/log.vshell")})
        EXPECT_EQ(text.find("cannot get the hostname of the server"), std::string::npos) << text;
}

}  // namespace
