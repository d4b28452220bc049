// What the first letter of an object's name means to the VM, end to end: an
// object whose last path component begins with "m" is a menu and runs in the
// menu shell ("oxqstpmenu"), so a program named so cannot run by itself;
// the same program under any other name runs as it is.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

const char kHello[] = "function main()\n{\n  vsh.mesg$(\"program itself\")\n}\n";
const char kShell[] = "function main()\n{\n  vsh.mesg$(\"menu shell\")\n}\n";

void compile(vic_test::VicRoot &v, const std::string &name, const char *text)
{
    v.source(name + ".4gl", text);
    auto c = v.vic({"-o", name, name + ".4gl"});
    ASSERT_EQ(c.status, 0) << name << ":\n" << c.err;
}

}  // namespace

TEST(VshellObjectNames, ANameBeginningWithMRunsTheMenuShell)
{
    vic_test::VicRoot v;
    const std::string src = v.root.path("src") + "/";
    for (const char *name : {"manyfun", "mfun", "anyfun", "fmany"}) compile(v, name, kHello);

    struct Case {
        const char *object;
        const char *messages;
        bool refused;
    };
    // Without a menu shell installed, menus are refused; other names run.
    for (const Case &c : {Case{"manyfun", "", true}, Case{"mfun", "", true}, Case{"anyfun", "program itself\n", false},
                          Case{"fmany", "program itself\n", false}}) {
        std::string messages, log;
        auto r = v.vshell(src + c.object, &messages, &log);
        EXPECT_EQ(r.status, c.refused ? 3 : 0) << c.object << "\n" << log;
        EXPECT_EQ(messages, c.messages) << c.object << "\n" << log;
        EXPECT_EQ(log.find("Cannot execute process " + src + c.object) != std::string::npos, c.refused)
            << c.object << "\n" << log;
        if (c.refused) EXPECT_NE(log.find("Can't read session or object (oxqstpmenu)"), std::string::npos) << log;
    }

    // With the menu shell in place, the menu name starts the shell, never
    // the program of that name.
    compile(v, "oxqstpmenu", kShell);
    for (const char *object : {"manyfun", "mfun"}) {
        std::string messages, log;
        auto r = v.vshell(src + object, &messages, &log);
        EXPECT_EQ(r.status, 0) << log;
        EXPECT_EQ(messages, "menu shell\n") << object << "\n" << log;
        EXPECT_EQ(log.find("Cannot execute"), std::string::npos) << log;
    }
}
