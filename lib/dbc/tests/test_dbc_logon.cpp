// The database logon of the virtual machine as users meet it: vshell logs
// on at start-up and runs its object when the installation has the
// development tools (the "Install" combination, or the tools' marker object
// found through the user's package combination), and otherwise shows
// "Could not log you on to the database" and stops with status 1 before
// any object runs.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "tests/objasm/objasm.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// Logs "42" through vsh.mesg$ and ends its process.
const char kObject[] = "object\nfunction main\n PUSHINT 42\n JSR_P vsh.mesg$ 1\n JSR_0P exit\n RET\nend\n";

enum Tools { NO_TABLE, TABLE_WITHOUT_MARKER, TABLE_WITH_MARKER };

struct Case {
    const char *what;
    const char *combination;   // "" for none
    Tools tools;
    int status;
    const char *logged;        // a text the VM log must hold
};

const Case cases[] = {
    {"no package combination", "", NO_TABLE, 1, "Could not log you on to the database"},
    {"combination without the tools", "b61", TABLE_WITHOUT_MARKER, 1,
     "Failed to determine Development Tools version (could not explode 'F_OBJ:oxqiex1287')"},
    {"combination with the tools", "b61", TABLE_WITH_MARKER, 0, ":42\n"},
    {"the installation's combination", "Install", NO_TABLE, 0, ":42\n"},
};

TEST(VshellLogon, NeedsTheDevelopmentToolsAndStopsWithoutThem)
{
    for (const Case &c : cases) {
        vse_test::VseRoot root;
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        std::string settings = "timezone: UTC\n";
        if (*c.combination) settings += std::string("pacc: ") + c.combination + "\n";
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/u" + user, settings);
        std::string table = "*:" + root.path("obj") + "\n";
        if (c.tools == TABLE_WITH_MARKER) table += root.tools_marker();
        if (c.tools != NO_TABLE) root.write(std::string("lib/fd" VSE_RELEASE ".") + c.combination, table);
        std::string obj = root.path("obj/olog");
        std::string error;
        root.write("obj/olog", "");
        ASSERT_EQ(objasm_write_file(kObject, obj, &error), 0) << error;

        std::string log = root.path("tmp/run.log");
        auto r = vse_test::run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log, obj});
        std::string text = root.read("tmp/run.log");
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
        if (c.status != 0) {
            EXPECT_NE(text.find("Could not log you on to the database"), std::string::npos) << c.what << "\n" << text;
            // The logon comes before the first object: nothing of it ran.
            EXPECT_EQ(text.find(":42\n"), std::string::npos) << c.what << "\n" << text;
        }
    }
}

}  // namespace
