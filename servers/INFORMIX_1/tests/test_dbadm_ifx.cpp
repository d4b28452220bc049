// dbadm_ifx as an administrator runs it: the real program over a throw-away
// installation, its result lines and exit codes, the users and groups files
// it keeps, and the embedded database's catalog read back with sqlite3.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/security/scramble.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::ProgramResult;
using vse_test::run_program;

// Each test gets a new fixture object with its own installation root. The tool runs as a separate
// process, so requests in one test influence each other only through what is on disk: the users
// file, the groups file and the group's database. A test therefore changes state with tool() and
// reads it back with users(), groups() and sql(), which do not go through the tool. The order of
// tool() calls in a test matters, because later requests rely on the groups, users and passwords
// left by earlier ones.
class DbadmIfx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // getpwuid returns null for a uid without a passwd entry, as can happen in a container, so
        // the name falls back to root.
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        // For a user bob this writes lib/user/u/ubob and lib/user/ubob, so the user's file is
        // found in the nested and in the flat layout.
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/u" + user, "timezone: UTC\n");
        // Both files exist and are empty from the start, so what a test reads back was put there
        // by the test or by its own tool calls.
        root.write("lib/informix/inf_users", "");
        root.write("lib/informix/inf_groups", "");
        // A child process inherits this environment. Values left in the caller's shell would
        // inject failures or switch on the debug log in tests that expect neither; tests that want
        // them pass them to tool() for the run concerned.
        unsetenv("ESQL_STANDIN");
        unsetenv("DBALOG");
        unsetenv("DBALOG_NAME");
    }
    ProgramResult tool(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
    {
        return run_program("dbadm_ifx", args, "", env);
    }
    std::string users() const { return root.read("lib/informix/inf_users"); }
    std::string groups() const { return root.read("lib/informix/inf_groups"); }
    // Rows of the group's database as sqlite3 prints them ("a|b" per row).
    std::string sql(const std::string &group, const std::string &text) const
    {
        // Only standard output is returned. A failing statement, a missing table and a query
        // without rows can all give an empty string, so an expected "" is strongest next to a
        // check that does return rows. Tests also pass insert and create statements here to
        // prepare a state, so the call can change the database although the method is const.
        return run_program("/usr/bin/sqlite3", {root.path("db/informix/" + group + ".db"), text}).out;
    }
    // The sales group and user1 (DBMS user dbu1) in it.
    void sales_with_user()
    {
        // ASSERT_EQ returns from the function it stands in, which must be void. A failure here
        // ends this helper, not the calling test, which goes on with an incomplete setup and
        // reports further failures.
        ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}).status, 0);
        ASSERT_EQ(tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales", "-P", "gpw"}).status, 0);
    }
    // The returned path is what a test hands to -b. The file name is fixed, so a test works with
    // one batch file at a time.
    std::string batch(const std::string &text) const { return root.write("batch", text); }
    // Gives the form in which passwords stand in the users and groups files and in batch lines; on
    // the command line the tests pass them in clear. The extra byte of the buffer is for the
    // terminator.
    static std::string scrambled(const char *clear)
    {
        char s[VORN_CRYPT_LENGTH + 1];
        EXPECT_EQ(vorn_encrypt(clear, s), 0);
        return s;
    }
    static std::string unscrambled(const std::string &s)
    {
        // The result of vorn_decrypt is not checked. The zeroed buffer makes the returned string
        // empty if nothing is written to it, so a comparison with the expected password fails
        // cleanly.
        char clear[VORN_CRYPT_LENGTH + 1] = {};
        vorn_decrypt(s.c_str(), clear);
        return clear;
    }
    // As a member it is built before SetUp runs and lives until the fixture object is destroyed
    // after the test.
    vse_test::VseRoot root;
};

// The password field of a users-file line "user:dbms:<32>:group".
std::string password_of(const std::string &line)
{
    // For "user1:dbu1:<32>:sales" a is 5 and b is 10, so the password starts at 11. With one colon
    // b is npos; with none a + 1 wraps to 0 and b is npos again, so both give "". Given a whole
    // users file, it reads the first line; for a later user pass the text from that user's line
    // on.
    size_t a = line.find(':'), b = line.find(':', a + 1);
    return b == std::string::npos ? "" : line.substr(b + 1, VORN_CRYPT_LENGTH);
}

TEST_F(DbadmIfx, UsageTextAndVersion)
{
    ProgramResult r = tool({"-U"});
    EXPECT_EQ(r.status, 0);
    // The whole text is compared, blank first line included, so a changed option or wording in the
    // tool must be changed here too.
    EXPECT_EQ(r.out,
              "\nUsage:\n"
              "Add an user.\n"
              "[ -n ] -a Vorn User -m DBMS User -p User Password -G group { -F -c DBMS Admin -i DBMS Admin Password |  -P "
              "Group Password }\n"
              "Change user password.\n"
              "[ -n ] -r Vorn User -m DBMS User -p New Password -G group { -o Current Password | -F -c DBMS Admin -i DBMS "
              "Admin Password }\n"
              "Drop an user.\n"
              "[ -n ] -d Vorn/DBMS User -G Group { -F -c DBMS Admin -i DBMS Admin Password | -P Group Password }\n"
              "Add a group.\n"
              "[ -n ] -A group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password }\n"
              "Change group password.\n"
              "[ -n ] -R group -P Group Password { -F -c DBMS Admin -i DBMS Admin Password | -o Current Group Password }\n"
              "Drop a group.\n"
              "[ -n ] -D group { -P Group password | -F -c DBMS Admin -i DBMS Admin Password }\n"
              "Check password:\n"
              "-h -m DBMS user -p password -G group\n"
              "Batch mode:\n"
              "-b batchFile\n"
              "Redirect errors to errorFile:\n"
              "-q errorFile\n"
              "Set environment variables:\n"
              "-O environmentList\n"
              "Print Usage.\n"
              "-U\n"
              "Print Version Information.\n"
              "-v or -V\n");
    EXPECT_EQ(tool({"-v"}).status, 0);
}

TEST_F(DbadmIfx, OptionErrorsAndUnopenableFiles)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out;   // the result line, or the start of standard error
    };
    const Case cases[] = {
        {{"-x"}, 1, "????\t-1\t-1\tIllegal option: x\n"},
        {{"-a"}, 1, "????\t-1\t-1\tMissing argument for option: a\n"},
        {{"-a", "u1", "-m", "-p"}, 1, "u1\t-1\t-1\tMissing argument for option: m\n"},
        {{"-G", "g"}, 1, "g\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n"},
        {{"-a", "u1", "-m", "d1", "-p", "x", "-G", "g"}, 1, "u1\t-1\t-1\tGroup password not specified\n"},
        {{"-b", "/nonexistent/batch"}, 2, "Error 2 when opening file /nonexistent/batch\n"},
        {{"-q", "/nonexistent/dir/out", "-U"}, 2, "Error 2 when opening file /nonexistent/dir/out\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        // Exit status 2 stands for a file that could not be opened and is reported on standard
        // error; the other rows are answered on standard output. The whole stream is compared, so
        // extra output fails the row as well.
        EXPECT_EQ(c.status == 2 ? r.err : r.out, c.out) << c.args[0];
    }
}

TEST_F(DbadmIfx, AddAndDropKeepFilesAndCatalogInStep)
{
    // The mode is set before the tool first writes the file, so the stat further down sees whether
    // a rewrite carried it over.
    chmod(root.path("lib/informix/inf_users").c_str(), 0640);
    // A uid of -1 leaves the owner alone. Changing the group to 1 needs privilege or membership of
    // that group, so the result is remembered and the group is checked only if the change worked.
    bool group_set = chown(root.path("lib/informix/inf_users").c_str(), static_cast<uid_t>(-1), 1) == 0;
    sales_with_user();
    std::string g = groups(), u = users();
    // One line and nothing else: the six characters of "sales:", the fixed-length scrambled
    // password and the line feed.
    ASSERT_EQ(g.size(), std::string("sales:").size() + VORN_CRYPT_LENGTH + 1) << g;
    EXPECT_EQ(g.substr(0, 6), "sales:");
    EXPECT_EQ(unscrambled(g.substr(6, VORN_CRYPT_LENGTH)), "gpw");
    EXPECT_EQ(u.substr(0, 10), "user1:dbu1");
    EXPECT_EQ(u.substr(u.size() - 7), ":sales\n");
    EXPECT_EQ(unscrambled(password_of(u)), "upw");
    struct stat st;
    ASSERT_EQ(stat(root.path("lib/informix/inf_users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // the mode and group survive the rewrite
    if (group_set) EXPECT_EQ(st.st_gid, 1u);
    // Adding a group leaves two rows: the group itself with D and a role with G, named after the
    // group with an r appended. The user has its own R row and is tied to the role through
    // sysroleauth. The informix row belongs to no request of this test and is still there after
    // the drops.
    EXPECT_EQ(sql("sales", "select username, usertype from sysusers order by username"),
              "dbu1|R\ninformix|D\nsales|D\nsalesr|G\n");
    EXPECT_EQ(sql("sales", "select rolename, grantee from sysroleauth"), "salesr|dbu1\n");

    // A group with users is not dropped; the user is dropped from its group only.
    EXPECT_EQ(tool({"-D", "sales", "-P", "gpw"}).out,
              "sales\t-1\t-1\tERROR : Group 'sales' is not empty. Users in the group: dbu1\n");
    EXPECT_EQ(tool({"-d", "user1", "-G", "other", "-P", "gpw"}).out,
              "user1\t-1\t-1\tERROR : User 'user1' is in group 'sales', not in 'other'\n");
    // The user has to go before the group, since the tool refuses to drop a group that still has
    // users. Each drop is checked in the file and in the catalog, as either could be left behind
    // alone.
    ProgramResult r = tool({"-d", "user1", "-G", "sales", "-P", "gpw"});
    EXPECT_EQ(r.out, "user1\t0\t0\tUser 'user1' is dropped from group 'sales'\n");
    EXPECT_EQ(users(), "");
    EXPECT_EQ(sql("sales", "select username from sysusers where username = 'dbu1'"), "");   // no privilege left
    EXPECT_EQ(sql("sales", "select count(*) from sysroleauth"), "0\n");
    r = tool({"-D", "sales", "-P", "gpw"});
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is dropped\n");
    EXPECT_EQ(groups(), "");
    // Dropping the group removes its D row and its role, but the database file stays and can still
    // be queried.
    EXPECT_EQ(sql("sales", "select username from sysusers order by 1"), "informix\n");
}

TEST_F(DbadmIfx, UserRequestErrors)
{
    sales_with_user();
    struct Case {
        std::vector<std::string> args;
        const char *out;
    };
    // DBMS users and groups share one set of names, checked both ways: sales is refused as a DBMS
    // user and dbu1 as a group. A DBMS user also serves one Vorn user only, so user2 can not take
    // dbu1. The -r row with -F and no administrator asks for the current password, which a plain
    // -r does without.
    const Case cases[] = {
        {{"-a", "user12345", "-m", "dbx", "-p", "p", "-G", "sales", "-P", "gpw"},
         "user12345\t-1\t-1\tVorn user name length can not exceed 8 characters\n"},
        {{"-a", "user1", "-m", "dbx", "-p", "p", "-G", "sales", "-P", "gpw"}, "user1\t-1\t-1\tVorn user 'user1' already exists\n"},
        {{"-a", "user2", "-m", "sales", "-p", "p", "-G", "sales", "-P", "gpw"},
         "user2\t-1\t-1\tERROR : DBMS user 'sales' exists as a group\n"},
        {{"-a", "user2", "-m", "dbu1", "-p", "p", "-G", "sales", "-P", "gpw"},
         "user2\t-1\t-1\tERROR : DBMS user 'dbu1' is already being used by Vorn user 'user1'\n"},
        {{"-a", "user2", "-m", "dbu2", "-p", "p", "-G", "nogroup", "-P", "gpw"},
         "user2\t-1\t-1\tError 0 while getting user information\n"},
        {{"-a", "user2", "-m", "db:u2", "-p", "p", "-G", "sales", "-P", "gpw"},
         "user2\t-1\t-1\tERROR : Name 'db:u2' contains ':' or a line break\n"},
        {{"-a", "user2", "-m", "dbu2", "-p", "0123456789012345678901234567890123", "-G", "sales", "-P", "gpw"},
         "user2\t-1\t-1\tPassword specified for 'dbu2' contains trailing spaces\n"},
        {{"-a", "informix", "-m", "informix", "-p", "p", "-G", "sales", "-P", "gpw"},
         "informix\t-1\t-1\t[Informix user can not be 'informix'. ]\n"},
        {{"-r", "user1", "-m", "other", "-p", "new"}, "user1\t-1\t-1\tERROR : Vorn user user1 uses DBMS user dbu1, not other\n"},
        {{"-r", "nobody", "-m", "dbu1", "-p", "new"}, "nobody\t-1\t-1\tVorn user 'nobody' does not exist\n"},
        {{"-r", "user1", "-m", "dbu1", "-p", "new", "-F"}, "user1\t-1\t-1\tCurrent password not specified\n"},
        {{"-A", "sales", "-P", "x"}, "sales\t-1\t-1\tGroup 'sales' already exists\n"},
        {{"-A", "dbu1", "-P", "x"}, "dbu1\t-1\t-1\tERROR : There is already an DBMS user with name 'dbu1'\n"},
        {{"-R", "nogroup", "-P", "x"}, "nogroup\t-1\t-1\tGroup 'nogroup' does not exist\n"},
    };
    // Taken after the setup and compared after the loop, so one pair of checks covers all refused
    // requests: none of them may alter a byte of either file.
    std::string before_users = users(), before_groups = groups();
    for (const Case &c : cases) {
        ProgramResult r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(users(), before_users);
    EXPECT_EQ(groups(), before_groups);

    // -n passes the name check: only the DBMS user is made.
    ProgramResult r = tool({"-n", "-a", "user12345", "-m", "dbu9", "-p", "p", "-G", "sales", "-P", "gpw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "user12345\t0\t0\tUser 'dbu9' is added to group 'sales'\n");
    // With -n the users file gets no entry, although the DBMS user and its role grant are made in
    // the database.
    EXPECT_EQ(users(), before_users);
    EXPECT_EQ(sql("sales", "select grantee from sysroleauth where grantee = 'dbu9'"), "dbu9\n");
    // With -n the drop value is the DBMS user.
    EXPECT_EQ(tool({"-n", "-d", "dbu9", "-G", "sales", "-P", "gpw"}).status, 0);
    EXPECT_EQ(sql("sales", "select count(*) from sysusers where username = 'dbu9'"), "0\n");
}

TEST_F(DbadmIfx, ChangePasswordWithoutAdminTouchesOnlyTheFile)
{
    // The files are seeded by hand instead of through -A and -a, because those would create the
    // database, and this test needs it absent. With a database present the same -r and -R requests
    // also change the login kept there, as the login test below shows.
    root.write("lib/informix/inf_groups", "sales:" + scrambled("gpw") + "\n");
    root.write("lib/informix/inf_users", "user1:dbu1:" + scrambled("old") + ":sales\n");
    ProgramResult r = tool({"-r", "user1", "-m", "dbu1", "-p", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "user1\t0\t0\tPassword changed for Vorn user 'user1'\n");
    EXPECT_EQ(unscrambled(password_of(users())), "new");
    EXPECT_FALSE(root.exists("db/informix/sales.db"));   // the database was never opened
    r = tool({"-R", "sales", "-P", "gnew"});
    EXPECT_EQ(r.out, "sales\t0\t0\tPassword changed for group 'sales'\n");
    EXPECT_EQ(unscrambled(groups().substr(6, VORN_CRYPT_LENGTH)), "gnew");
    // With -F the login password would have to change too.
    std::string before = users();
    // The refusal has to come before the file is rewritten; otherwise the file would hold a
    // password that the login does not have.
    r = tool({"-r", "user1", "-m", "dbu1", "-p", "x", "-F", "-c", "informix", "-i", "adm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user1\t-1\t-1\t[Don't know how to change OS login password. ]\n");
    EXPECT_EQ(users(), before);
}

TEST_F(DbadmIfx, PrivilegesAlreadyHeld)
{
    // The second statement of the run fails: an operation that runs one
    // statement only succeeds.
    std::map<std::string, std::string> second_fails = {{"ESQL_STANDIN", "fail=execute_immediate:-387:2"}};
    // This pair creates the database and then takes the group's rows out again. With -n the groups
    // file keeps no entry either, so the later -A is not refused as a duplicate.
    ASSERT_EQ(tool({"-n", "-A", "sales", "-P", "gpw"}).status, 0);   // DBA and role
    ASSERT_EQ(tool({"-n", "-D", "sales", "-P", "gpw"}).status, 0);
    // Puts back the privilege row alone, without the role. The tool must notice it and skip the
    // grant: running both statements would reach the injected failure at the second one.
    sql("sales", "insert into sysusers(username, usertype) values ('sales', 'D')");
    ProgramResult r = tool({"-A", "sales", "-P", "gpw"}, second_fails);
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is added\n");   // only CREATE ROLE
    EXPECT_EQ(sql("sales", "select usertype from sysusers where username in ('sales', 'salesr') order by username"),
              "D\nG\n");
    // The same for a user: with the R row in place, connecting is already allowed and one
    // statement is enough.
    sql("sales", "insert into sysusers(username, usertype) values ('dbu1', 'R')");
    r = tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales", "-P", "gpw"}, second_fails);
    EXPECT_EQ(r.out, "user1\t0\t0\tUser 'user1' is added to group 'sales'\n");   // only the role grant
    EXPECT_EQ(sql("sales", "select grantee from sysroleauth"), "dbu1\n");
    // Without the privilege the second statement is GRANT CONNECT.
    std::string before = users();
    r = tool({"-a", "user2", "-m", "dbu2", "-p", "upw", "-G", "sales", "-P", "gpw"}, second_fails);
    EXPECT_EQ(r.status, 1);
    // A result line holds the name, 0 or -1, a code and the text, separated by tabs. Here the code
    // is the number of the failed SQL statement; errors found by the tool itself show -1 there.
    // The cut at the bracket separates these fields from the DBMS text, which is checked by its
    // beginning.
    EXPECT_EQ(r.out.substr(0, r.out.find('[')), "user2\t-1\t-387\t");
    EXPECT_NE(r.out.find("[Could not add user 'dbu2'. Error while executing command 'GRANT CONNECT TO \"dbu2\"'. SQL -387"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(users(), before);
}

TEST_F(DbadmIfx, FailedDbmsStepLeavesFilesByteForByte)
{
    sales_with_user();
    std::string u = users(), g = groups();
    std::map<std::string, std::string> fails = {{"ESQL_STANDIN", "fail=execute_immediate:-387"}};
    // Drop user, add user and add group each meet the failure in the database step. The files may
    // change only after that step has succeeded, or they would list users and groups that the
    // database does not know, or lose ones it still has.
    ProgramResult r = tool({"-d", "user1", "-G", "sales", "-P", "gpw"}, fails);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('[')), "user1\t-1\t-387\t");
    EXPECT_EQ(users(), u);
    r = tool({"-a", "user2", "-m", "dbu2", "-p", "p", "-G", "sales", "-P", "gpw"}, fails);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(users(), u);
    r = tool({"-A", "grp2", "-P", "p"}, fails);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(groups(), g);
    // The names with a trailing "-" must not exist after a failed run either, so no second copy of
    // the password files stays behind.
    EXPECT_FALSE(root.exists("lib/informix/inf_users-"));
    EXPECT_FALSE(root.exists("lib/informix/inf_groups-"));
}

TEST_F(DbadmIfx, GroupOwningATableKeepsItsRole)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}).status, 0);
    // Gives the group a table of its own by writing the table and its owner row directly. The tool
    // must then find the owner row and refuse to drop the role.
    sql("sales", "create table tstock100(a int); insert into esql_tables values ('tstock100', 'sales')");
    std::string g = groups();
    ProgramResult r = tool({"-D", "sales", "-P", "gpw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "sales\t-1\t-1\t[Could not drop role from group 'sales'. Group 'sales' still has objects in the "
                     "database. ]\n");
    // The refusal keeps both sides: the groups file is unchanged and the role is still in the
    // catalog, so the group can be dropped later once its table is gone.
    EXPECT_EQ(groups(), g);
    EXPECT_EQ(sql("sales", "select usertype from sysusers where username = 'salesr'"), "G\n");
}

TEST_F(DbadmIfx, AnsiDatabaseAndLoginTest)
{
    // In an ANSI database a transaction is open implicitly and work that is not committed is lost
    // when the session ends. The sqlite3 query runs as another process and sees committed rows
    // only, so finding dbu1 proves that the tool committed.
    std::map<std::string, std::string> ansi = {{"ESQL_STANDIN", "ansi"}};
    EXPECT_EQ(tool({"-A", "sales", "-P", "gpw"}, ansi).status, 0);
    EXPECT_EQ(tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales", "-P", "gpw"}, ansi).status, 0);
    EXPECT_EQ(sql("sales", "select grantee from sysroleauth"), "dbu1\n");   // committed
    // As the DBMS administrator: the group's privilege and role made under its login.
    ProgramResult a = tool({"-A", "stock", "-P", "spw", "-F", "-c", "informix", "-i", "adm"}, ansi);
    EXPECT_EQ(a.out, "stock\t0\t0\tGroup 'stock' is added\n");
    EXPECT_EQ(sql("stock", "select username, usertype from sysusers where username like 'stock%' order by 1"),
              "stock|D\nstockr|G\n");
    // The login test connects as the user, with the password the tool set.
    ProgramResult r = tool({"-h", "-m", "dbu1", "-p", "upw", "-G", "sales"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dbu1\t0\t0\tDatabase login successful\n");
    // The injected connect error has to appear twice: as the code field of the result line and at
    // the end of the message.
    r = tool({"-h", "-m", "dbu1", "-p", "upw", "-G", "sales"}, {{"ESQL_STANDIN", "fail=connect:-908"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dbu1\t-1\t-908\t[Login failed for dbu1. DBMS user dbu1 could not login to database sales. SQL "
                     "error -908]\n");
}

// The login test succeeds only for a user the tool added, with its
// password, in a database that is there; password changes and drops keep
// the database's logins in step with the files, which hold the only
// scrambled copy: the database keeps salted hashes.
TEST_F(DbadmIfx, TheLoginTestTakesOnlyTheUsersAndPasswordsTheToolSet)
{
    sales_with_user();
    EXPECT_TRUE(root.exists("db/informix/sales.db")) << "adding the group made its database";
    // The last argument goes to -G, which the login test uses as the name of the database to
    // connect to.
    auto login = [&](const char *user, const char *password, const char *group) {
        return tool({"-h", "-m", user, "-p", password, "-G", group});
    };
    struct Case {
        const char *user, *password, *group;
        int status;
        std::string out;
    } cases[] = {
        {"dbu1", "upw", "sales", 0, "dbu1\t0\t0\tDatabase login successful\n"},
        {"sales", "gpw", "sales", 0, "sales\t0\t0\tDatabase login successful\n"},
        {"dbu1", "wrong", "sales", 1,
         "dbu1\t-1\t-951\t[Login failed for dbu1. DBMS user dbu1 could not login to database sales. SQL error -951]\n"},
        {"ghost", "upw", "sales", 1,
         "ghost\t-1\t-951\t[Login failed for ghost. DBMS user ghost could not login to database sales. SQL error "
         "-951]\n"},
        {"dbu1", "upw", "nodb", 1,
         "dbu1\t-1\t-329\t[Login failed for dbu1. DBMS user dbu1 could not login to database nodb. SQL error -329]\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = login(c.user, c.password, c.group);
        EXPECT_EQ(r.status, c.status) << c.user << " " << c.password << " " << c.group;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_FALSE(root.exists("db/informix/nodb.db")) << "the login test makes no database";
    EXPECT_EQ(sql("sales", "select username from esql_logins order by 1"), "dbu1\nsales\n");
    // Both clear passwords, upw and gpw, end in pw, so this one pattern would find either of them
    // stored unhashed.
    EXPECT_EQ(sql("sales", "select count(*) from esql_logins where hash like '%pw%' or salt like '%pw%'"), "0\n");

    // A changed password is the login's from then on, for the user and the group.
    ASSERT_EQ(tool({"-r", "user1", "-m", "dbu1", "-p", "newpw"}).status, 0);
    EXPECT_EQ(login("dbu1", "newpw", "sales").status, 0);
    // The old password must fail as well: a login added beside the old one would pass the check
    // before this.
    EXPECT_EQ(login("dbu1", "upw", "sales").status, 1);
    ASSERT_EQ(tool({"-R", "sales", "-P", "gnew"}).status, 0);
    EXPECT_EQ(login("sales", "gnew", "sales").status, 0);
    EXPECT_EQ(login("sales", "gpw", "sales").status, 1);
    // The changes after it log in with the new group password.
    ASSERT_EQ(tool({"-d", "user1", "-G", "sales", "-P", "gnew"}).status, 0);
    EXPECT_EQ(login("dbu1", "newpw", "sales").status, 1) << "a dropped user's login is gone";
    EXPECT_EQ(sql("sales", "select username from esql_logins"), "sales\n");
}

TEST_F(DbadmIfx, BatchMode)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}).status, 0);
    // A value of 32 characters that begins with "-" is a password, not an option.
    std::string dash = "-" + std::string(VORN_CRYPT_LENGTH - 1, 'A');
    std::string dash_clear = unscrambled(dash);
    char again[VORN_CRYPT_LENGTH + 1];
    ASSERT_FALSE(dash_clear.empty());
    // Only the return value counts here. It makes sure that the clear text behind the made-up
    // value can be scrambled again, since the tool has to store it.
    ASSERT_EQ(vorn_encrypt(dash_clear.c_str(), again), 0);
    std::string gpw = scrambled("gpw");
    // Six of these eight lines are requests for the tool to judge or carry out, and a failing one
    // does not stop those after it; the run still ends with status 1. The comment line and the -O
    // line produce no result line. -U, valid on the command line, is an invalid argument in a
    // batch, and a password that is not scrambled is refused by its option letter.
    std::string text = "# users of sales\n"
                       "-a user1 -m dbu1 -p " + scrambled("one") + " -G sales -P " + gpw + "\n"
                       "-U\n"
                       "-a user2 -m dbu2 -p " + dash + " -G sales -P " + gpw + "\n"
                       "-a user3 -m dbu3 -G sales -P " + gpw + "\n"
                       "-a user5 -m dbu5 -p clear -G sales -P " + gpw + "\n"
                       "-O VSE_DBA_T1=a,VSE_DBA_T2=b\n";
    // Both adds log in as sales with the same password: the second connect
    // would fail, so they share one connection.
    ProgramResult r = tool({"-b", batch(text)}, {{"ESQL_STANDIN", "fail=connect:-908:2"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user1\t0\t0\tUser 'user1' is added to group 'sales'\n"
                     "????\t-1\t-1\tInvalid arguments\n"
                     "user2\t0\t0\tUser 'user2' is added to group 'sales'\n"
                     "user3\t-1\t-1\tUser password not specified\n"
                     "user5\t-1\t-1\tPassword of option p is not scrambled\n");
    std::string u = users();
    // The lines stand in the order of the adds, so the first password in the file is that of user1
    // and the text from here on starts with user2.
    size_t second = u.find("user2:");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(unscrambled(password_of(u)), "one");
    EXPECT_EQ(unscrambled(password_of(u.substr(second))), dash_clear);
    EXPECT_EQ(sql("sales", "select grantee from sysroleauth order by 1"), "dbu1\ndbu2\n");
}

TEST_F(DbadmIfx, BatchLinesOverTheLimitsFailWhole)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}).status, 0);
    std::string gpw = scrambled("gpw");
    std::string many;
    for (int i = 0; i < 60; i++) many += " -n";
    std::string text = "-a user1 -m " + std::string(64, 'd') + " -p " + gpw + " -G sales -P " + gpw + "\n" +
                       "-a user2 -m dbu2 -p " + gpw + " -G sales -P " + gpw + many + "\n" +
                       "-a user3 -m dbu3 -p " + gpw + " -G sales -P " + gpw + std::string(1000, ' ') + "-n\n" +
                       "-a user4 -m dbu4 -p " + gpw + " -G sales -P " + gpw + "\n";
    ProgramResult r = tool({"-b", batch(text)});
    EXPECT_EQ(r.status, 1);
    // There is one message per bad line, and user4 is added: the rest of an overlong line must be
    // skipped, not read as a line of its own.
    EXPECT_EQ(r.out, "????\t-1\t-1\tArgument 4 of the batch line is longer than 63 characters\n"
                     "????\t-1\t-1\tBatch line has more than 63 arguments\n"
                     "????\t-1\t-1\tBatch line 3 is longer than 1024 bytes\n"
                     "user4\t0\t0\tUser 'user4' is added to group 'sales'\n");
    EXPECT_EQ(users().find("user1"), std::string::npos);
    EXPECT_EQ(users().find("user2"), std::string::npos);
    EXPECT_EQ(users().find("user3"), std::string::npos);
}

TEST_F(DbadmIfx, OutputFileAndDebugLogHideEveryPassword)
{
    std::string log = root.path("dba.log");
    std::map<std::string, std::string> env = {{"DBALOG", "1"}, {"DBALOG_NAME", log}};
    ASSERT_EQ(tool({"-A", "sales", "-P", "GrpSecret1"}, env).status, 0);
    // The second line joins -p and its value without a space, and the log must mask both
    // spellings. It also needs the first line to have run, since it changes the password of the
    // user added there.
    std::string text = "-a user1 -m dbu1 -p " + scrambled("UsrSecret2") + " -G sales -P " + scrambled("GrpSecret1") +
                       "\n-r user1 -m dbu1 -p" + scrambled("UsrSecret3") + "\n";
    std::string out = root.path("results");
    ProgramResult r = tool({"-b", batch(text), "-q", out}, env);
    EXPECT_EQ(r.status, 0);
    // With -q the results go to the file alone, and standard output stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(root.read("results"), "user1\t0\t0\tUser 'user1' is added to group 'sales'\n"
                                    "user1\t0\t0\tPassword changed for Vorn user 'user1'\n");
    std::string d = root.read("dba.log");
    EXPECT_NE(d.find("\n-a user1 -m dbu1 -p ******** -G sales -P ********\n"), std::string::npos) << d;
    EXPECT_NE(d.find("-r user1 -m dbu1 -p********\n"), std::string::npos) << d;
    EXPECT_NE(d.find("process_batch done ret = 0\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Everything the runs wrote is searched together: the debug log, the tool's own log and both
    // password files, which may hold the scrambled form only.
    std::string all = d + root.read("log/log.dbadm_ifx") + users() + groups();
    for (const char *secret : {"GrpSecret1", "UsrSecret2", "UsrSecret3"}) EXPECT_EQ(all.find(secret), std::string::npos);
    // A planted link is never followed.
    std::string target = root.write("elsewhere", "");
    std::string link = root.path("link.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The request itself still succeeds when the log can not be used; only the logging is given
    // up.
    EXPECT_EQ(tool({"-R", "sales", "-P", "p2"}, {{"DBALOG", "1"}, {"DBALOG_NAME", link}}).status, 0);
    EXPECT_EQ(root.read("elsewhere"), "");
}

TEST_F(DbadmIfx, OutputFileNamedInABatchLine)
{
    std::string gpw = scrambled("gpw");
    std::string out = root.path("results");
    std::string text = "-R nogroup -P " + gpw + "\n"
                       "-q " + out + " -A sales -P " + gpw + "\n"
                       "-q " + root.path("second") + "\n"
                       "-A stock -P " + gpw + "\n";
    ProgramResult r = tool({"-b", batch(text)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nogroup\t-1\t-1\tGroup 'nogroup' does not exist\n");
    EXPECT_EQ(root.read("results"), "sales\t0\t0\tGroup 'sales' is added\n"
                                    "????\t-1\t-1\tRecursive output file not allowed\n"
                                    "????\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n"
                                    "stock\t0\t0\tGroup 'stock' is added\n");
    EXPECT_FALSE(root.exists("second"));
}

TEST_F(DbadmIfx, ProcessListNeverShowsPasswords)
{
    // The tool waits in the open of its batch file (a FIFO) while its
    // argument vector is read.
    std::string fifo = root.path("fifo");
    // Opening a FIFO for reading blocks until a writer opens it. That holds the tool at a known
    // point, after it has handled its options, for as long as the test needs.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string program = vse_test::bin_dir() + "/dbadm_ifx";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // Passwords are given both as a separate argument and joined to the option, as in
        // -PGroupPw77, because each form has to be blanked in a different place of the argument
        // vector.
        execl(program.c_str(), program.c_str(), "-p", "UserPw77", "-PGroupPw77", "-F", "-c", "adm", "-i", "AdminPw77",
              "-o", "CurPw77", "-b", fifo.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves the child without running the exit handlers
        // and buffers copied from the test process, and 127 makes the status check at the end
        // fail.
        _exit(127);
    }
    // Read the command line once the tool is blocked on the FIFO.
    std::string cmdline;
    // Polls for at most 500 times 10 ms, about 5 seconds. Before the exec the file still shows the
    // test program's own command line, and just after it the passwords are not yet overwritten, so
    // the loop waits for both the FIFO's name and a run of x.
    for (int i = 0; i < 500; i++) {
        std::ifstream c("/proc/" + std::to_string(pid) + "/cmdline");
        std::stringstream s;
        s << c.rdbuf();
        cmdline = s.str();
        if (cmdline.find("fifo") != std::string::npos && cmdline.find("xxxxxxxx") != std::string::npos) break;
        usleep(10000);
    }
    // An empty batch lets the tool end (once it has the FIFO open).
    for (int i = 0; i < 500; i++) {
        // With O_NONBLOCK the open for writing fails as long as nobody reads the FIFO, so success
        // means that the tool has it open. Closing it at once gives the tool end of file, which it
        // takes as an empty batch.
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) {
            close(w);
            break;
        }
        usleep(10000);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(cmdline.find("adm"), std::string::npos);
    for (const char *secret : {"UserPw77", "GroupPw77", "AdminPw77", "CurPw77"})
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;
    // An empty batch is a success, so the tool has to end by itself with 0; a signal or a failed
    // exec shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
