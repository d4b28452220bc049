// dbadm_ora as an administrator runs it: the real program over a throw-away
// installation whose Oracle home holds the call-interface stand-in's
// library and a database made by ocidb; its result lines and exit codes,
// the users and groups files it keeps, and the database's catalog read back
// with sqlite3.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/security/scramble.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

using vse_test::ProgramResult;
using vse_test::run_program;

// Options that make a request run as the administrator: -F with the DBMS login in -c and -i. The
// password has to match the one make_database hands to ocidb when it creates the database.
constexpr const char *admin[] = {"-F", "-c", "system", "-i", "manager"};

// GoogleTest constructs this class anew for each test, so no test sees another's files or
// database. The root directory must exist before home is derived from it, which is why home is
// filled in make_database.
class DbadmOra : public ::testing::Test {
protected:
    void SetUp() override
    {
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        // Writes a user file for whoever runs the tests, under both directories; "root" stands in
        // when the user id has no passwd entry.
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/u" + user, "timezone: UTC\n");
        // Both files start out present but empty, so tests can compare them with "" and change
        // their mode before the first request.
        root.write("lib/ora/ora_users", "");
        root.write("lib/ora/ora_groups", "");
        // Settings from the shell that starts the tests must not reach the tool; otherwise its
        // logging or its choice of database would depend on the machine.
        unsetenv("DBALOG");
        unsetenv("DBALOG_NAME");
        for (const char *v : {"ORACLE_HOME", "ORACLE_SID", "ORACLE_SERVICE_NAME", "TWO_TASK", "NLS_LANG",
                              "ORA_DEFAULT_TABLESPACE", "ORA_TEMPORARY_TABLESPACE"})
            unsetenv(v);
        make_database("");
    }
    // The Oracle home with the stand-in and database ORCL (character set
    // charset, or the stand-in's default), and the resources naming it.
    void make_database(const std::string &charset, const std::string &resources = "")
    {
        home = root.path("orahome");
        // A test may call this again to change the character set or resources. The old home has to
        // go first, since copy_file fails on an existing target; users and groups made earlier in
        // the database are lost with it.
        fs::remove_all(home);
        fs::create_directories(home + "/lib");
        fs::create_directories(home + "/dbs");
        fs::copy_file(std::string(ORA_STANDIN_DIR) + "/libclntsh.so", home + "/lib/libclntsh.so");
        std::vector<std::string> args = {"create", home, "ORCL"};
        // The character set is left out altogether when empty, so that ocidb applies its default.
        if (!charset.empty()) args.push_back(charset);
        // The administrator's password is passed as a line on standard input.
        ProgramResult r = run_program(ORA_OCIDB, args, "manager\n");
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole resource file is rewritten. Extra resources are appended as they are, so each
        // one needs its own newline.
        root.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n" + resources);
    }
    ProgramResult tool(std::vector<std::string> args, bool as_admin = false,
                       const std::map<std::string, std::string> &env = {})
    {
        // args is a copy, so appending the administrator options leaves the caller's list
        // unchanged.
        if (as_admin) args.insert(args.end(), std::begin(admin), std::end(admin));
        return run_program("dbadm_ora", args, "", env);
    }
    // Statements run as system with ocidb.
    void dba_sql(const std::string &statements)
    {
        // The first input line answers for the password; what follows it is taken as statements.
        ProgramResult r = run_program(ORA_OCIDB, {"run", home, "ORCL", "system"}, "manager\n" + statements);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Rows of the database as sqlite3 prints them ("a|b" per row).
    std::string sql(const std::string &text) const
    {
        // Each row ends in a newline, which is why expected values read "0\n"; no rows at all give
        // "". Reading the file directly needs no Oracle login or privilege.
        return run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db", text}).out;
    }
    std::string users() const { return root.read("lib/ora/ora_users"); }
    std::string groups() const { return root.read("lib/ora/ora_groups"); }
    std::string grants(const std::string &who) const
    {
        // An empty object picks the privileges and roles that are not tied to a table. Sorting
        // makes the result comparable as one string: "r_sales" comes before "resource" because '_'
        // sorts before 'e'.
        return sql("select privilege from oci_grants where grantee = '" + who + "' and object = '' order by 1");
    }
    bool logs_on(const std::string &user, const std::string &password)
    {
        // Sends the password and no statements, so the exit status shows whether the login worked.
        return run_program(ORA_OCIDB, {"run", home, "ORCL", user}, password + "\n").status == 0;
    }
    // The sales group and user1 (DBMS user dbu1, password upw) in it.
    void sales_with_user()
    {
        ProgramResult r = tool({"-A", "sales", "-P", "gpw"}, true);
        ASSERT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is added\n");
        // There is no -F here: the group's own password authorizes the request, so the user is
        // created in the group's session. A failed ASSERT leaves only this helper, and the calling
        // test still goes on.
        r = tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales", "-P", "gpw"});
        ASSERT_EQ(r.out, "user1\t0\t0\tUser 'user1' is added to group 'sales'\n");
    }
    static std::string scrambled(const char *clear)
    {
        char s[VORN_CRYPT_LENGTH + 1];
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(vorn_encrypt(clear, s), 0);
        return s;
    }
    static std::string unscrambled(const std::string &s)
    {
        // Zero-filled, with one byte more than the scrambled length, so the result is terminated.
        char clear[VORN_CRYPT_LENGTH + 1] = {};
        vorn_decrypt(s.c_str(), clear);
        return clear;
    }
    vse_test::VseRoot root;
    std::string home;
};

// The password field of a users-file line "user:dbms:<32>:group".
std::string password_of(const std::string &line)
{
    // For "user1:dbu1:..." a is 5 and b is 10, so the password starts at 11. Without any colon a +
    // 1 wraps round to 0, the second search finds nothing either, and the result is "".
    size_t a = line.find(':'), b = line.find(':', a + 1);
    return b == std::string::npos ? "" : line.substr(b + 1, VORN_CRYPT_LENGTH);
}

// Covers what needs no database request: the complete usage text, and exit code 2 for a file that
// cannot be opened, as opposed to 1 for a request that failed.
TEST_F(DbadmOra, UsageAndUnopenableFiles)
{
    ProgramResult r = tool({"-U"});
    EXPECT_EQ(r.status, 0);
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
    r = tool({"-b", "/nonexistent/batch"});
    EXPECT_EQ(r.status, 2);
    // The 2 in the message is the system's error number for a missing file (ENOENT); the exit code
    // is a separate value that happens to be equal.
    EXPECT_EQ(r.err, "Error 2 when opening file /nonexistent/batch\n");
    // -q comes before -U, and its failure decides the exit code even though -U alone would
    // succeed.
    r = tool({"-q", "/nonexistent/dir/out", "-U"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(DbadmOra, AnOracleHomeWithoutTheClientLibraryFailsTheRequest)
{
    // Only the library is removed; the resource file still names this home, so the tool gets as
    // far as loading it.
    fs::remove(home + "/lib/libclntsh.so");
    ProgramResult r = tool({"-A", "sales", "-P", "gpw"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "sales\t-1\t510\t[Could not load shared Oracle library]\n");
    // The group must not be recorded when the database was never reached.
    EXPECT_EQ(groups(), "");
}

TEST_F(DbadmOra, FrameworkCasesThroughTheOracleTool)
{
    sales_with_user();
    // "user12345" has nine characters, one more than allowed. The count below shows that the name
    // was refused before the Oracle user was created.
    ProgramResult r = tool({"-a", "user12345", "-m", "dbu9", "-p", "upw", "-G", "sales"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user12345\t-1\t-1\tVorn user name length can not exceed 8 characters\n");
    EXPECT_EQ(sql("select count(*) from oci_users where name = 'dbu9'"), "0\n");
    // With -n only the Oracle user is made.
    const std::string before = users();
    // The same long name passes with -n, because no line for it goes into the users file. The
    // message names the DBMS user instead of the Vorn user.
    r = tool({"-n", "-a", "user12345", "-m", "dbu9", "-p", "upw", "-G", "sales"}, true);
    EXPECT_EQ(r.out, "user12345\t0\t0\tUser 'dbu9' is added to group 'sales'\n");
    EXPECT_EQ(users(), before);
    EXPECT_EQ(grants("dbu9"), "connect\nr_sales\n");
    // A drop the database refuses (the administrator's login fails) keeps
    // the user's line.
    r = tool({"-d", "user1", "-G", "sales", "-F", "-c", "system", "-i", "wrong"});
    EXPECT_EQ(r.out, "user1\t-1\t540\t[Login failed for user 'system']\n");
    EXPECT_EQ(users(), before);
    // -O needs no database: it works without the client library.
    fs::remove(home + "/lib/libclntsh.so");
    r = tool({"-O", "VSE_DBA_T1=a,VSE_DBA_T2=b"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A -U line of a batch is refused, the other lines run.
    root.write("batch", "-U\n-O VSE_DBA_T3=c\n");
    r = tool({"-b", root.path("batch")});
    EXPECT_EQ(r.status, 1);
    // Compares the first output line only, since the second batch line may add its own. The exit
    // code is 1 because one line failed, although the other one ran.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "????\t-1\t-1\tInvalid arguments\n");
}

// Follows a group and its user from creation to removal and checks after each step that the files
// and the catalog tell the same story.
TEST_F(DbadmOra, GroupsAndUsersKeepFilesAndCatalogInStep)
{
    // An unusual mode is set before the first rewrite, so that a file recreated with default
    // permissions would be noticed.
    chmod(root.path("lib/ora/ora_users").c_str(), 0640);
    sales_with_user();
    std::string g = groups(), u = users();
    // The file is exactly one line: "sales:" (6 characters), the scrambled password and a newline.
    // The offset 6 below follows from the same layout.
    ASSERT_EQ(g.size(), std::string("sales:").size() + VORN_CRYPT_LENGTH + 1) << g;
    EXPECT_EQ(unscrambled(g.substr(6, VORN_CRYPT_LENGTH)), "gpw");
    EXPECT_EQ(u.substr(0, 11), "user1:dbu1:");
    // The last seven characters are the colon, the five letters of the group and the newline.
    EXPECT_EQ(u.substr(u.size() - 7), ":sales\n");
    EXPECT_EQ(unscrambled(password_of(u)), "upw");
    struct stat st;
    ASSERT_EQ(stat(root.path("lib/ora/ora_users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // the mode survives the rewrite
    // The group is an Oracle user with CONNECT, RESOURCE and its role; the
    // user (made in the group's own session) holds CONNECT and the role.
    EXPECT_EQ(sql("select name from oci_roles where name = 'r_sales'"), "r_sales\n");
    EXPECT_EQ(grants("sales"), "connect\nr_sales\nresource\n");
    // No "resource" here: that privilege belongs to the group's own user, not to its members.
    EXPECT_EQ(grants("dbu1"), "connect\nr_sales\n");
    EXPECT_TRUE(logs_on("dbu1", "upw"));

    ProgramResult r = tool({"-h", "-m", "dbu1", "-p", "upw", "-G", "sales"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dbu1\t0\t0\tDatabase login successful\n");
    // The wrong password shows that -h really logs on and does not merely look the name up.
    r = tool({"-h", "-m", "dbu1", "-p", "wrong", "-G", "sales"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dbu1\t-1\t540\t[Login failed for user 'dbu1']\n");

    r = tool({"-d", "user1", "-G", "sales"}, true);
    EXPECT_EQ(r.out, "user1\t0\t0\tUser 'user1' is dropped from group 'sales'\n");
    EXPECT_EQ(users(), "");
    EXPECT_EQ(sql("select count(*) from oci_users where name = 'dbu1'"), "0\n");
    // A DBMS user that does not exist is dropped with success.
    r = tool({"-n", "-d", "ghost", "-G", "sales"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ghost\t0\t0\tUser 'ghost' is dropped from group 'sales'\n");

    r = tool({"-D", "sales"}, true);
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is dropped\n");
    EXPECT_EQ(groups(), "");
    // Dropped by the administrator, the group loses both its role and its Oracle user.
    // GroupDroppedWithoutAdminKeepsItsUser shows the other case.
    EXPECT_EQ(sql("select count(*) from oci_users where name = 'sales'") +
                  sql("select count(*) from oci_roles where name = 'r_sales'"),
              "0\n0\n");
}

// Both the group's user and its member must get the two tablespaces, so both ways of creating a
// user are covered.
TEST_F(DbadmOra, TablespacesOfTheResourcesAreSet)
{
    // Replaces the database that SetUp made, because the extra resources have to be in the file
    // before the tool starts.
    make_database("", "ora_default_tablespace: users\nora_temporary_tablespace: temp\n");
    sales_with_user();
    EXPECT_EQ(sql("select name, default_tablespace, temporary_tablespace from oci_user_tablespaces order by 1"),
              "dbu1|users|temp\nsales|users|temp\n");
}

// Repeats the basic requests with use_oci7_interface set, to show that results and messages do not
// depend on the interface chosen.
TEST_F(DbadmOra, ReleaseSevenInterface)
{
    make_database("", "use_oci7_interface: 1\n");
    sales_with_user();
    EXPECT_EQ(grants("dbu1"), "connect\nr_sales\n");
    // Oracle's text of an unmapped error through the release-7 call.
    ProgramResult r = tool({"-n", "-a", "user2", "-m", "dbu2", "-p", "upw", "-G", "nogroup"}, true);
    // The reported code is the Oracle number plus 1000: ORA-01919 becomes 2919. ORA-01920 and
    // ORA-01922 appear as 2920 and 2922 in later tests.
    EXPECT_EQ(r.out, "user2\t-1\t2919\t[Could not grant priviliges to user 'dbu2' ORA-01919: role does not exist "
                     "(r_nogroup)]\n");
    r = tool({"-h", "-m", "dbu1", "-p", "wrong", "-G", "sales"});
    EXPECT_EQ(r.out, "dbu1\t-1\t540\t[Login failed for user 'dbu1']\n");
}

// When the DBMS user already exists and can log on with the given password, the tool only adds the
// grants.
TEST_F(DbadmOra, ExistingUserWithAdminIsOnlyGranted)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}, true).status, 0);
    // Created behind the tool's back with the same password that the request below passes in -p.
    dba_sql("CREATE USER dbu1 IDENTIFIED BY upw;\n");
    // The stored salt serves as a fingerprint: if the user were created again, it would differ.
    std::string salt = sql("select salt from oci_users where name = 'dbu1'");
    ProgramResult r = tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "user1\t0\t0\tUser 'user1' is added to group 'sales'\n");
    // A CREATE USER would have failed (1920) or stored a new salt.
    EXPECT_EQ(sql("select salt from oci_users where name = 'dbu1'"), salt);
    EXPECT_EQ(grants("dbu1"), "connect\nr_sales\n");
    // With another password the user cannot log on: CREATE USER runs and
    // fails because the name is taken; nothing is granted, the file stays.
    dba_sql("CREATE USER dbu2 IDENTIFIED BY other;\n");
    std::string before = users();
    r = tool({"-a", "user2", "-m", "dbu2", "-p", "upw", "-G", "sales"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user2\t-1\t2920\t[Could not create Oracle user 'dbu2' ORA-01920: user name conflicts with another "
                     "user or role name]\n");
    EXPECT_EQ(users(), before);
    // The existing user must not end up with the group's role just because its name was taken.
    EXPECT_EQ(grants("dbu2"), "");
}

// Makes the database refuse a step midway, once when adding a user and once when dropping a group,
// and requires the files to stay exactly as they were.
TEST_F(DbadmOra, FailedDbmsStepsLeaveFilesByteForByte)
{
    // A group only in the groups file has no role: the grant fails and the
    // user just created is dropped again.
    root.write("lib/ora/ora_groups", "sales:" + scrambled("gpw") + "\n");
    root.write("lib/ora/ora_users", "user0:dbu0:" + scrambled("x") + ":sales\n");
    // Mode 0604 would be lost if the file were replaced without restoring its permissions.
    chmod(root.path("lib/ora/ora_users").c_str(), 0604);
    const std::string users_before = users(), groups_before = groups();
    ProgramResult r = tool({"-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user1\t-1\t2919\t[Could not grant priviliges to user 'dbu1' ORA-01919: role does not exist "
                     "(r_sales)]\n");
    // The user had been created before the grant failed, so a count of 0 proves that the creation
    // was undone.
    EXPECT_EQ(sql("select count(*) from oci_users where name = 'dbu1'"), "0\n");
    EXPECT_EQ(users(), users_before);
    struct stat st;
    ASSERT_EQ(stat(root.path("lib/ora/ora_users").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    // No second copy under this name may be left beside the users file after a failure.
    EXPECT_FALSE(root.exists("lib/ora/ora_users-"));

    // The group's user owns a table: it is not dropped, and it keeps its
    // role with the grants made to it.
    ASSERT_EQ(tool({"-n", "-A", "stock", "-P", "spw"}, true).status, 0);
    // Owning a table makes Oracle refuse a DROP USER without CASCADE, which is the failure wanted
    // here. The grant to r_stock gives the role something that could be lost.
    dba_sql("CREATE TABLE stock.titem100 (t$item NUMBER);\nGRANT select ON stock.titem100 TO r_stock;\n");
    root.write("lib/ora/ora_groups", groups_before + "stock:" + scrambled("spw") + "\n");
    const std::string g = groups();
    r = tool({"-D", "stock"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "stock\t-1\t2922\t[Could not drop Oracle user 'stock' ORA-01922: CASCADE must be specified to drop "
                     "this user]\n");
    EXPECT_EQ(groups(), g);
    // If the role were dropped before the user, a refused user drop would already have destroyed
    // the role and its grants. Both queries guard that order.
    EXPECT_EQ(sql("select name from oci_roles where name = 'r_stock'"), "r_stock\n");
    EXPECT_EQ(sql("select privilege from oci_grants where grantee = 'r_stock'"), "select\n");
}

// With the group password alone the role and the file line go, but the group's Oracle user stays.
TEST_F(DbadmOra, GroupDroppedWithoutAdminKeepsItsUser)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}, true).status, 0);
    ProgramResult r = tool({"-D", "sales", "-P", "wrong"});
    EXPECT_EQ(r.status, 1);   // the group's login fails: nothing is dropped
    EXPECT_NE(groups(), "");
    r = tool({"-D", "sales", "-P", "gpw"});
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is dropped\n");
    EXPECT_EQ(groups(), "");
    EXPECT_EQ(sql("select count(*) from oci_roles where name = 'r_sales'"), "0\n");
    // The remaining user is expected, not a leftover: compare the drop with -F, which removes it.
    EXPECT_EQ(sql("select name from oci_users where name = 'sales'"), "sales\n");
}

// Walks through the ways to change a password. The order matters, as each step relies on the
// password the previous one left in the file or the database.
TEST_F(DbadmOra, ChangePasswords)
{
    sales_with_user();
    // Without -F only the current password is tried.
    std::string before = users();
    ProgramResult r = tool({"-r", "user1", "-m", "dbu1", "-p", "new", "-o", "wrong"});
    EXPECT_EQ(r.status, 1);
    // The refusal carries no Oracle code or text, unlike the failed logins with 540 further down.
    EXPECT_EQ(r.out, "user1\t-1\t-1\t[]\n");
    EXPECT_EQ(users(), before);
    r = tool({"-r", "user1", "-m", "dbu1", "-p", "new", "-o", "upw"});
    EXPECT_EQ(r.out, "user1\t0\t0\tPassword changed for Vorn user 'user1'\n");
    // From here the file says "new" while the database still has "upw"; the administrator's
    // request below brings them together again.
    EXPECT_EQ(unscrambled(password_of(users())), "new");
    EXPECT_TRUE(logs_on("dbu1", "upw"));   // the database is not changed
    // With -F the Oracle password changes: as the administrator, or as the
    // user itself with its current password.
    r = tool({"-r", "user1", "-m", "dbu1", "-p", "new"}, true);
    EXPECT_EQ(r.out, "user1\t0\t0\tPassword changed for Vorn user 'user1'\n");
    EXPECT_TRUE(logs_on("dbu1", "new"));
    EXPECT_FALSE(logs_on("dbu1", "upw"));
    // With -F and -o the tool logs on as the user itself, so a wrong current password shows up as
    // a failed database login.
    r = tool({"-r", "user1", "-m", "dbu1", "-p", "newer", "-F", "-o", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "user1\t-1\t540\t[Login failed for user 'dbu1']\n");
    r = tool({"-r", "user1", "-m", "dbu1", "-p", "newer", "-F", "-o", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(logs_on("dbu1", "newer"));
    r = tool({"-R", "sales", "-P", "gnew"}, true);
    EXPECT_EQ(r.out, "sales\t0\t0\tPassword changed for group 'sales'\n");
    // A group password is also the password of the group's Oracle user, so both the login and the
    // groups file are checked.
    EXPECT_TRUE(logs_on("sales", "gnew"));
    EXPECT_EQ(unscrambled(groups().substr(6, VORN_CRYPT_LENGTH)), "gnew");
}

// Names and passwords end up inside SQL text. Values with blanks, quotes or semicolons must be
// refused before a statement is sent.
TEST_F(DbadmOra, NamesAndPasswordsAreCheckedBeforeAnyStatement)
{
    ASSERT_EQ(tool({"-A", "sales", "-P", "gpw"}, true).status, 0);
    // Users and grants are read as one list, so a single comparison notices a user or a grant
    // added or removed by any of the cases.
    const std::string catalog = "select name from oci_users union all select grantee || privilege from oci_grants";
    const std::string before = sql(catalog), users_before = users();
    // The administrator options are not part of args; the loop adds them to each case.
    struct Case {
        std::vector<std::string> args;
        const char *out;
    };
    // Each case spoils one value: user name, password, group or role. The expected code is -1
    // without any ORA text, which shows that the refusal did not come from the database.
    const Case cases[] = {
        {{"-a", "user1", "-m", "db u1", "-p", "upw", "-G", "sales"}, "user1\t-1\t-1\t[Could not create Oracle user 'db u1']\n"},
        {{"-a", "user1", "-m", "dbu1", "-p", "x IDENTIFIED BY y", "-G", "sales"},
         "user1\t-1\t-1\t[Could not create Oracle user 'dbu1']\n"},
        {{"-n", "-a", "user1", "-m", "dbu1", "-p", "upw", "-G", "sales TO system"},
         "user1\t-1\t-1\t[Could not grant priviliges to user 'dbu1']\n"},
        {{"-n", "-d", "dbu1;", "-G", "sales"}, "dbu1;\t-1\t-1\t[Could not drop Oracle login for user 'dbu1;']\n"},
        {{"-n", "-R", "sales", "-P", "a'b"}, "sales\t-1\t-1\t[Could not change Oracle password for user 'sales']\n"},
        {{"-n", "-A", "new group", "-P", "gpw"}, "new group\t-1\t-1\t[Could not create Oracle user for group 'new group']\n"},
        {{"-n", "-D", "sales\"x"}, "sales\"x\t-1\t-1\t[Could not drop Oracle role 'R_sales\"x']\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = tool(c.args, true);
        // The expected line is printed on failure, to tell which case went wrong.
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(sql(catalog), before);
    EXPECT_EQ(users(), users_before);
}

// The database has a character set other than the default, while SetUp has cleared NLS_LANG. The
// mismatch must not stop the logon or spoil the result line.
TEST_F(DbadmOra, CharacterSetMismatchAtLogonGoesOn)
{
    make_database("WE8ISO8859P1");
    ProgramResult r = tool({"-A", "sales", "-P", "gpw"}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is added\n");
    // Logs on as the group's own Oracle user, whose name is the group's name.
    r = tool({"-h", "-m", "sales", "-p", "gpw", "-G", "sales"});
    EXPECT_EQ(r.out, "sales\t0\t0\tDatabase login successful\n");
}

// Lines of a batch may share an administrator session, but only if both name and password agree.
TEST_F(DbadmOra, BatchSharesTheAdministratorLoginOnlyForTheSameLogin)
{
    // Passwords in a batch file are given in scrambled form, unlike those on the command line.
    std::string spw = scrambled("gpw"), upw = scrambled("upw"), admin_pw = scrambled("manager"),
                bad_pw = scrambled("guess");
    root.write("batch", "# one administrator session\n"
                        "-A sales -P " + spw + " -F -c system -i " + admin_pw + "\n"
                        "-a user1 -m dbu1 -p " + upw + " -G sales -F -c system -i " + admin_pw + "\n"
                        "-a user2 -m dbu2 -p " + upw + " -G sales -F -c system -i " + bad_pw + "\n"
                        "-d user1 -G sales -F -c system -i " + admin_pw + "\n");
    ProgramResult r = tool({"-b", root.path("batch")});
    EXPECT_EQ(r.status, 1);
    // The third line names the same administrator with a wrong password. If the session were
    // reused by name alone, user2 would be added; instead the line fails, and the fourth line
    // still works with the right password. The comment line produces no output.
    EXPECT_EQ(r.out, "sales\t0\t0\tGroup 'sales' is added\n"
                     "user1\t0\t0\tUser 'user1' is added to group 'sales'\n"
                     "user2\t-1\t540\t[Login failed for user 'system']\n"
                     "user1\t0\t0\tUser 'user1' is dropped from group 'sales'\n");
    EXPECT_EQ(users(), "");
    EXPECT_EQ(sql("select count(*) from oci_users where name like 'dbu%'"), "0\n");
}

// Reads a whole file ("" when it cannot be read).
std::string file_text(const std::string &path)
{
    // Binary and read to the end of the stream: files under /proc report a size of 0, and a
    // command line there holds zero bytes between its arguments.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks two places where a password could show: the files written during the runs, and the
// command line of a running tool.
TEST_F(DbadmOra, NoPasswordInClearInLogsOrTheProcessList)
{
    const std::string log = root.path("log/dba.log");
    std::map<std::string, std::string> env = {{"DBALOG", "1"}, {"DBALOG_NAME", log}};
    ASSERT_EQ(tool({"-A", "sales", "-P", "Gsecret1"}, true, env).status, 0);
    // Adds a user and then changes its password, so that the log sees both kinds of request. The
    // clear texts are distinctive strings that can be searched for later.
    root.write("batch", "-a user1 -m dbu1 -p " + scrambled("Usecret2") + " -G sales -F -c system -i " +
                            scrambled("manager") + "\n-r user1 -m dbu1 -p " + scrambled("Usecret3") +
                            " -F -c system -i " + scrambled("manager") + "\n");
    ProgramResult r = tool({"-b", root.path("batch")}, false, env);
    EXPECT_EQ(r.status, 0) << r.out;

    // A tool waiting for its batch file on a FIFO: its command line as the
    // process list shows it.
    const std::string fifo = root.path("fifo");
    // Opening a FIFO for reading blocks until a writer appears, which keeps the tool alive while
    // its command line is inspected.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string program = vse_test::bin_dir() + "/dbadm_ora";
    // Each option that takes a password gets a clear one here, so all four have to disappear from
    // the process list.
    std::vector<std::string> args = {program, "-q", root.path("out"), "-b", fifo, "-p", "Usecret4", "-P", "Gsecret5",
                                     "-i", "manager", "-o", "Usecret6"};
    // The pointers refer to the strings in args, which must not be changed or destroyed before the
    // spawn.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Started directly because the test needs the process id while the tool is still running.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    std::string cmdline;
    // Waits up to 5 seconds (500 times 10 ms). The FIFO's name shows that the tool's own arguments
    // are in place, and the missing password that they have been overwritten. After a timeout the
    // last text read goes to the checks below.
    for (int i = 0; i < 500; ++i) {
        cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(fifo) != std::string::npos && cmdline.find("manager") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int fd = open(fifo.c_str(), O_WRONLY);   // lets the tool go on
    ASSERT_GE(fd, 0);
    // Uses the password set by the -r line of the first batch, so exit code 0 also proves that the
    // change reached the database.
    std::string line = "-h -m dbu1 -p " + scrambled("Usecret3") + " -G sales\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Closing the only writer gives the tool its end of file; without it the tool would go on
    // waiting and waitpid would not return.
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0) << root.read("out");
    // Without this check an empty or unreadable command line would pass the search for passwords.
    EXPECT_NE(cmdline.find(fifo), std::string::npos);
    for (const char *secret : {"Usecret4", "Gsecret5", "manager", "Usecret6"})
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret;

    // Every file the runs wrote below the installation.
    std::string logs;
    // The Oracle home is left out because it holds the database itself. The batch, users and
    // groups files are included, so passwords there must be scrambled too.
    for (const auto &e : fs::recursive_directory_iterator(root.root()))
        if (e.is_regular_file() && e.path().string().find("/orahome/") == std::string::npos)
            logs += file_text(e.path().string());
    // Proves that logging was on and a request was recorded; otherwise the search below would find
    // nothing for the wrong reason.
    EXPECT_NE(file_text(log).find("ADD User"), std::string::npos);
    for (const char *secret : {"Gsecret1", "Usecret2", "Usecret3", "manager"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

}  // namespace
