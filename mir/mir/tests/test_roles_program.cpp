// Session roles as a site sets them up: a user of type "U" whose settings
// list the roles STPROLE and RVUSER, role files below
// lib/roles/session/<letter>/, programs compiled with the real vic and run
// by the real vshell. Sessions, library objects and company switches that
// the roles refuse say "no permission for '%s'"; a frame that never holds
// ("00000000") refuses what the same line with the frame of the whole day
// ("00002400") grants, so nothing depends on the time of day; a listed
// STPROLE without its file, or with a corrupt line, stops the VM.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <unistd.h>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The main session asks for its permissions, starts two sessions, switches
// company, loads two library objects and tries the override; started with
// an argument it is one of the child sessions and says which.
const char *const kProgram = R"(
long child, company
string text(60)
function main()
{
  if argv$(1) <> "" then
    vsh.mesg$("child " & argv$(1))
    exit("child")
  endif
  vsh.mesg$(sprintf$("perm main %d", get.session.permission("tstrv0100m000")))
  vsh.mesg$(sprintf$("perm other %d", get.session.permission("tstrv0200m000")))
  vsh.mesg$(sprintf$("perm never %d", get.session.permission("tstrv0300m000")))
  vsh.mesg$(sprintf$("perm unknown %d", get.session.permission("tzzzz0000m000")))
  child = activate("tstrv0200m000", "other")
  vsh.mesg$(sprintf$("start other %d", child > 0))
  text = wait(child, 0)
  child = activate("tstrv0300m000", "never")
  vsh.mesg$(sprintf$("start never %d", child))
  vsh.mesg$(sprintf$("company 100 %d", compnr.check(100)))
  vsh.mesg$(sprintf$("company 300 %d", compnr.check(300)))
  vsh.mesg$(sprintf$("company 200 %d", compnr.check(200)))
  vsh.mesg$(sprintf$("bind 300 %d", db.bind("tzzzzz999", text, 300)))
  company = get.compnr()
  vsh.mesg$(sprintf$("company now %d", company))
  vsh.mesg$(sprintf$("lib1 %d", load_dll("lib1")))
  vsh.mesg$(sprintf$("lib2 %d", load_dll("lib2")))
  ams.control(1)
  vsh.mesg$(sprintf$("override perm never %d", get.session.permission("tstrv0300m000")))
  child = activate("tstrv0300m000", "overridden")
  vsh.mesg$(sprintf$("override start never %d", child > 0))
  if child > 0 then
    text = wait(child, 0)
  endif
  ams.control(0)
  vsh.mesg$(sprintf$("after perm never %d", get.session.permission("tstrv0300m000")))
  | The document-management session switches the override on as it starts.
  child = activate("qzwfm0800m000", "wfm")
  vsh.mesg$(sprintf$("wfm start %d", child > 0))
  if child > 0 then
    text = wait(child, 0)
  endif
  vsh.mesg$(sprintf$("wfm perm never %d", get.session.permission("tstrv0300m000")))
  exit()
}
)";

const char *const kLibrary = R"(
dllusage
A library object of the roles test.
enddllusage
function extern long lsum(long a, long b)
{
  return(a + b)
}
)";

const char *const kRoles =
    "RVUSER\n"
    "# the main session in company 100 only, never in 200\n"
    "tstrv0100m000:100:31:00002400\n"
    "tstrv0100m000:200:31:00000000\n"
    "tstrv0200m000:*:5:00002400\n"
    "tstrv0300m000:*:31:00000000\n"
    "lib1::1\n"
    "lib2::1:00002400\n";

class RolesProgram : public ::testing::Test {
protected:
    vic_test::VicRoot v;

    void SetUp() override
    {
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            v.root.write(std::string(dir) + "/u" + user,
                         "timezone: UTC\npacc: b61\nusertype: U\ncompnr: 100\nroles: STPROLE:RVUSER\n");
        v.root.write("lib/roles/session/S/STPROLE", "STPROLE\n");
        v.root.write("lib/roles/session/R/RVUSER", kRoles);
        v.source("tstrv.4gl", kProgram);
        for (const char *name : {"tstrv0100m000", "tstrv0200m000", "tstrv0300m000", "qzwfm0800m000"}) {
            auto c = v.vic({"-o", name, "tstrv.4gl"});
            ASSERT_EQ(c.status, 0) << c.err;
        }
        for (const char *n : {"lib1", "lib2"}) {
            v.source(std::string(n) + ".4gl", kLibrary);
            auto c = v.vic({"-o", n, std::string(n) + ".4gl"});
            ASSERT_EQ(c.status, 0) << c.err;
        }
    }
};

TEST_F(RolesProgram, SessionsLibrariesAndCompaniesFollowTheRoles)
{
    std::string messages, log;
    auto r = v.vshell("tstrv0100m000", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    for (const char *want : {"perm main 31\n", "perm other 5\n", "perm never 0\n", "perm unknown 0\n",
                             "start other 1\n", "child other\n", "start never 0\n", "company 100 1\n",
                             "company 300 0\n", "company 200 0\n", "bind 300 0\n", "company now 100\n",
                             // load_dll answers the library's handle, 0 when it may not be loaded
                             "lib1 2\n", "lib2 0\n",
                             // without the override's object file the switch stays off
                             "override perm never 0\n", "override start never 0\n", "after perm never 0\n",
                             "wfm start 0\n", "wfm perm never 0\n"})
        EXPECT_TRUE(has(messages, want)) << want << "messages:\n" << messages << "log:\n" << log;
    EXPECT_FALSE(has(messages, "child never")) << messages;
    for (const char *refused : {"no permission for 'tstrv0300m000'", "no permission for 'tstrv0100m000'",
                                "no permission for 'lib2'"})
        EXPECT_TRUE(has(log, refused)) << refused << "\n" << log;
    EXPECT_FALSE(has(log, "no permission for 'lib1'")) << log;
}

TEST_F(RolesProgram, TheOverrideHoldsWhileItsObjectFileExists)
{
    // "F_OBJ:otgbrg9299" through the root's file-device table.
    v.root.write("obj/otgbrg/obrg9299", "override\n");
    std::string messages, log;
    auto r = v.vshell("tstrv0100m000", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    for (const char *want : {"perm never 0\n", "start never 0\n", "override perm never 31\n",
                             "override start never 1\n", "child overridden\n", "after perm never 0\n",
                             "wfm start 1\n", "child wfm\n", "wfm perm never 31\n"})
        EXPECT_TRUE(has(messages, want)) << want << "messages:\n" << messages << "log:\n" << log;
}

TEST_F(RolesProgram, ARefusedStartSession)
{
    std::string messages, log;
    v.vshell("tstrv0300m000", &messages, &log);
    EXPECT_TRUE(has(log, "Cannot execute process tstrv0300m000")) << log;
    EXPECT_TRUE(has(log, "no permission for 'tstrv0300m000'")) << log;
    EXPECT_FALSE(has(messages, "perm main")) << messages;
}

TEST_F(RolesProgram, AStopRoleMissingOrCorruptStopsTheVm)
{
    struct Case {
        const char *file;   // null: no STPROLE file
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "Error in opening rolefile 'STPROLE'; error"},
        {"STPROLE\ntstrv0100m000:*:31:9999\n", "Corrupt rolefile 'STPROLE'"},
        {"STPROLE\ntstrv0100m000:*:31:08002460\n", "Corrupt rolefile 'STPROLE'"},
        {"OTHER\n", "Corrupt rolefile 'STPROLE' (Heading)"},
    };
    for (const Case &c : cases) {
        std::remove(v.root.path("lib/roles/session/S/STPROLE").c_str());
        if (c.file) v.root.write("lib/roles/session/S/STPROLE", c.file);
        std::string messages, log;
        auto r = v.vshell("tstrv0100m000", &messages, &log);
        EXPECT_EQ(r.status, 1) << log;
        EXPECT_TRUE(has(log, c.message)) << c.message << "\n" << log;
        EXPECT_TRUE(has(log, "An error occurred while reading the Session-Roles")) << log;
        EXPECT_EQ(messages, "") << messages;
    }
}

TEST_F(RolesProgram, ACorruptRoleOtherThanTheStopRoleIsDropped)
{
    v.root.write("lib/roles/session/R/RVUSER", std::string(kRoles) + "tstrv0300m000:*:31:2500\n");
    std::string messages, log;
    v.vshell("tstrv0100m000", &messages, &log);
    // Without RVUSER nothing grants the main session.
    EXPECT_TRUE(has(log, "Cannot execute process tstrv0100m000")) << log;
    EXPECT_TRUE(has(log, "Corrupt rolefile 'RVUSER'")) << log;
    EXPECT_TRUE(has(log, "no permission for 'tstrv0100m000'")) << log;
}

// The default user type "S": no roles are read, every session has every
// right, and nothing is refused.
TEST(RolesSuperUser, EverySessionHasEveryRight)
{
    vic_test::VicRoot v;
    v.source("tsup.4gl", R"(
function main()
{
  vsh.mesg$(sprintf$("%d", get.session.permission("tdsls4100m000")))
  vsh.mesg$(sprintf$("%d", get.session.permission("")))
  ams.control(1)
  vsh.mesg$(sprintf$("%d", get.session.permission("tdsls4100m000")))
  ams.control(0)
  vsh.mesg$(sprintf$("%d %d", compnr.check(200), get.compnr()))
  vsh.mesg$(sprintf$("%d", load_dll("tsup")))
}
)");
    auto c = v.vic({"-o", "tsup0100m000", "tsup.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = v.vshell("tsup0100m000", &messages, &log);
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_EQ(messages, "31\n31\n31\n1 200\n0\n") << log;   // the program is no library: 0
    EXPECT_FALSE(has(log, "no permission")) << log;
    EXPECT_FALSE(has(log, "rolefile")) << log;
}

}  // namespace
