// The framework in-process over a scripted operation table: what reaches
// the DBMS slots and when, the result lines of their outcomes, the files
// around a failed slot, and the helpers that keep passwords out of sight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/dba/dba.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"
#include "tests/support/vse_root.h"

namespace {

// Runs dba_main in this process against fake DBMS slots and checks exit codes, result lines and
// files, then tests three text helpers directly. The global script carries data both ways: a test
// sets the outcome add_group gives, and the fakes count their calls there. dba_db_set_drivers
// plugs in the fakes and points the user and group files into the fixture's root, so current_root
// must be set before dba_main runs. SetUp does that and resets the script, but environment
// settings outlive a test unless they are cleared.
struct Script {
    int init_calls = 0, exit_calls = 0, add_group_calls = 0;
    // Zero makes the add succeed; another value is returned as the slot's result, with
    // add_group_code as the DBMS error number.
    int add_group_result = 0;
    int32_t add_group_code = 0;
};
Script script;
// Not owned: it points at the running fixture's root and dangles once that fixture is gone, so
// only Dba tests may reach dba_db_set_drivers.
vse_test::VseRoot *current_root;

int fake_init(DbaRequest *) { return ++script.init_calls, 0; }
int fake_exit(DbaRequest *) { return ++script.exit_calls, 0; }
int fake_add_group(DbaRequest *r)
{
    script.add_group_calls++;
    if (script.add_group_result == 0) return 0;
    r->dbms_error_code = script.add_group_code;
    dba_set_error_text(r, "the DBMS said no");
    return script.add_group_result;
}

}  // namespace

// Kept outside the unnamed namespace because the framework must be able to link to it.
int dba_db_set_drivers(DbaRequest *r)
{
    // Starts from an empty table, so no slot from elsewhere survives beside the three fakes.
    r->operations = DbaOperationTable{};
    r->operations.init = fake_init;
    r->operations.exit = fake_exit;
    r->operations.add_group = fake_add_group;
    std::snprintf(qdb_info_files.users, sizeof qdb_info_files.users, "%s", current_root->path("users").c_str());
    std::snprintf(qdb_info_files.groups, sizeof qdb_info_files.groups, "%s", current_root->path("groups").c_str());
    return 0;
}

namespace {

class Dba : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_root = &root;
        script = Script{};
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        // The user's file goes to both a nested and a flat place: for login root, lib/user/u/uroot
        // and lib/user/uroot.
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/u" + user, "timezone: UTC\n");
        root.write("users", "");
        root.write("groups", "");
        unsetenv("DBALOG");
    }
    // dba_main with the result lines in a -q file; the exit code.
    int run(std::vector<std::string> args, std::string *lines = nullptr)
    {
        std::string out = root.path("out");
        // A test may call run several times; without the removal, an earlier run's lines could be
        // taken for this one's.
        std::remove(out.c_str());
        args.insert(args.begin(), {"dbadm_test", "-q", out});
        std::vector<char *> argv;
        // The pointers lead into args, so they are taken only after the insert above, which may
        // move the strings. As args is a copy, writes through argv never reach the caller's
        // strings.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The count comes from args, because argv also holds the closing null pointer.
        int rc = dba_main(static_cast<int>(args.size()), argv.data());
        if (lines) *lines = root.read("out");
        return rc;
    }
    vse_test::VseRoot root;
};

TEST_F(Dba, DbmsFailuresGiveTheirStatusAndBracketedText)
{
    struct Case {
        int result;
        int32_t code;
        const char *line;
    };
    // Slot result 3 becomes status -2 and result 1 becomes -1. The DBMS code is printed as it is,
    // except that 0 is shown as -1.
    const Case cases[] = {
        {3, 42, "g1\t-2\t42\t[the DBMS said no]\n"},
        {3, 0, "g1\t-2\t-1\t[the DBMS said no]\n"},
        {1, -387, "g1\t-1\t-387\t[the DBMS said no]\n"},
    };
    for (const Case &c : cases) {
        script.add_group_result = c.result;
        script.add_group_code = c.code;
        std::string lines;
        EXPECT_EQ(run({"-A", "g1", "-P", "pw"}, &lines), 1);
        EXPECT_EQ(lines, c.line);
        EXPECT_EQ(root.read("groups"), "");   // rolled back
        EXPECT_FALSE(root.exists("groups-"));
    }
    // The script is not reset between cases, so three runs add up to three inits, each matched by
    // an exit although the add failed.
    EXPECT_EQ(script.init_calls, 3);
    EXPECT_EQ(script.exit_calls, 3);
}

TEST_F(Dba, EnvironmentListNeedsNoInit)
{
    unsetenv("VSE_DBA_A");
    unsetenv("VSE_DBA_B");
    std::string lines;
    EXPECT_EQ(run({"-O", "VSE_DBA_A=1,VSE_DBA_B=two"}, &lines), 0);
    EXPECT_EQ(lines, "");
    EXPECT_STREQ(getenv("VSE_DBA_A"), "1");
    EXPECT_STREQ(getenv("VSE_DBA_B"), "two");
    EXPECT_EQ(script.init_calls, 0);
    EXPECT_EQ(script.exit_calls, 0);
    // In a batch the setting stays for the following lines, and one init serves all.
    std::string batch = root.write("batch", "-O VSE_DBA_A=3\n-A g1 -P " + std::string(32, 'x') + "\n-A g2 -P " +
                                                std::string(32, 'y') + "\n");
    EXPECT_EQ(run({"-b", batch}, &lines), 0);
    EXPECT_EQ(lines, "g1\t0\t0\tGroup 'g1' is added\ng2\t0\t0\tGroup 'g2' is added\n");
    EXPECT_STREQ(getenv("VSE_DBA_A"), "3");
    // The -O run before left the counter at zero, so this one init belongs to the batch with its
    // two adds.
    EXPECT_EQ(script.init_calls, 1);
    EXPECT_EQ(script.exit_calls, 1);
}

TEST_F(Dba, ValidationAsksForTheFirstMissingField)
{
    struct Case {
        std::vector<std::string> args;
        const char *line;
    };
    const Case cases[] = {
        {{"-a", "u", "-p", "x"}, "u\t-1\t-1\tDBMS user not specified\n"},
        {{"-m", "d", "-a", "u", "-G", "g", "-F", "-c", "adm"}, "u\t-1\t-1\tUser password not specified\n"},
        {{"-a", "u", "-m", "d", "-p", "x", "-G", "g", "-F"}, "u\t-1\t-1\tAdministrator user not specified\n"},
        {{"-a", "u", "-m", "d", "-p", "x", "-G", "g", "-F", "-c", "adm"}, "u\t-1\t-1\tAdministrator password not specified\n"},
        {{"-d", "u"}, "u\t-1\t-1\tGroup not specified\n"},
        {{"-d", "u", "-G", "g"}, "u\t-1\t-1\tGroup password not specified\n"},
        {{"-A", "g", "-P", "x", "-F"}, "g\t-1\t-1\tAdministrator user not specified\n"},
        {{"-D", "g", "-F", "-c", "adm"}, "g\t-1\t-1\tAdministrator password not specified\n"},
        {{"-R", "g", "-P", "x", "-F"}, "g\t-1\t-1\tCurrent password not specified\n"},
        {{"-h", "-m", "d", "-p", "x"}, "d\t-1\t-1\tGroup not specified\n"},
        {{"-G", "g", "-h"}, "g\t-1\t-1\tDBMS user not specified\n"},
        {{"-p", "x", "-m", "d"}, "d\t-1\t-1\tERROR : No option a, A, d, D, r, R, h or U specified\n"},
        {{"-a", "u", "-a", std::string(DBA_TEXT_SIZE, 'u')}, "????\t-1\t-1\tArgument of option a is too long\n"},
    };
    for (const Case &c : cases) {
        std::string lines;
        EXPECT_EQ(run(c.args, &lines), 1) << c.line;
        EXPECT_EQ(lines, c.line);
    }
    // -r without -F needs neither the current nor the administrator's password.
    root.write("users", "u:d:" + std::string(32, 'x') + ":g\n");
    std::string lines;
    EXPECT_EQ(run({"-r", "u", "-m", "d", "-p", "new"}, &lines), 0);
    EXPECT_EQ(lines, "u\t0\t0\tPassword changed for Vorn user 'u'\n");
}

TEST_F(Dba, AFileUnderMaintenanceIsLeftAlone)
{
    // Another tool holds the maintenance lock and has its copy beside the file.
    int fd = open(root.path("groups").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An open-file-description lock conflicts even with another open in the same process; a
    // classic F_SETLK lock would not stop dba_main here. The zeroed start and length cover the
    // whole file.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    root.write("groups-", "other:tool\n");
    std::string lines;
    EXPECT_EQ(run({"-A", "g1", "-P", "pw"}, &lines), 1);
    // Only the name and status, six characters with their tabs, are compared, since the rest holds
    // an error number that the test leaves open.
    EXPECT_EQ(lines.substr(0, 6), "g1\t-1\t");
    EXPECT_NE(lines.find("ERROR : Error "), std::string::npos);
    EXPECT_NE(lines.find(" while adding group to group file\n"), std::string::npos);
    EXPECT_EQ(root.read("groups-"), "other:tool\n");
    EXPECT_EQ(root.read("groups"), "");
    // The file step fails first, so the DBMS is never asked for a group that the file could not
    // record.
    EXPECT_EQ(script.add_group_calls, 0);
    close(fd);
}

TEST(DbaHelpers, PasswordsAreMaskedInCopiedLines)
{
    struct Case {
        const char *line, *masked;
    };
    // The mask is eight asterisks whatever the password's length, so neither old nor gsecret shows
    // how long it was. Spacing and attached option letters stay.
    const Case cases[] = {
        {"-a u -m d -p secret -G g -P gsecret", "-a u -m d -p ******** -G g -P ********"},
        {"-r u -psecret -oold", "-r u -p******** -o********"},
        {"-F -c adm -i  admsecret", "-F -c adm -i  ********"},
        {"-Fi admsecret -n", "-Fi ******** -n"},
        {"-m -p secret -G g", "-m -p ******** -G g"},   // a value with a dash reads as the next option
        {"-p", "-p"},
    };
    for (const Case &c : cases) {
        char out[256];
        dba_mask_passwords(c.line, out, sizeof out);
        EXPECT_STREQ(out, c.masked) << c.line;
    }
}

TEST(DbaHelpers, PasswordsAreOverwrittenInTheArgumentVector)
{
    std::vector<std::string> a = {"dbadm", "-p", "pw1", "-Ppw2", "-Fi", "pw3", "-o", "pw4", "-m", "dbu", "-c", "adm"};
    std::vector<char *> argv;
    for (std::string &s : a) argv.push_back(s.data());
    dba_hide_passwords(static_cast<int>(argv.size()), argv.data());
    // Here the length is kept, as the text is overwritten in place: pw1 turns into xxx, and -Ppw2
    // keeps its option letters.
    std::vector<std::string> want = {"dbadm", "-p", "xxx", "-Pxxx", "-Fi", "xxx", "-o", "xxx", "-m", "dbu", "-c", "adm"};
    for (size_t i = 0; i < want.size(); i++) EXPECT_STREQ(argv[i], want[i].c_str());
}

TEST(DbaHelpers, BatchLinesSplitWithinTheirLimits)
{
    DbaBatchFile b = {};
    char message[160];
    std::string line;
    // Fills the line to the limit: 63 options plus the empty slot 0, where a program name would
    // stand, give an argc of 64.
    for (int i = 0; i < DBA_BATCH_ARGS_MAX; i++) line += " -n";
    std::snprintf(b.line, sizeof b.line, "%s", line.c_str());
    ASSERT_EQ(dba_split_batch_line(&b, message, sizeof message), 0);
    EXPECT_EQ(b.argc, DBA_BATCH_ARGS_MAX + 1);
    EXPECT_STREQ(b.argv[0], "");
    EXPECT_EQ(b.argv[b.argc], nullptr);
    std::snprintf(b.line, sizeof b.line, "%s -n", line.c_str());
    EXPECT_EQ(dba_split_batch_line(&b, message, sizeof message), -1);
    EXPECT_STREQ(message, "Batch line has more than 63 arguments");
    std::snprintf(b.line, sizeof b.line, "-p %s", std::string(DBA_BATCH_ARG_MAX, 'p').c_str());
    EXPECT_EQ(dba_split_batch_line(&b, message, sizeof message), 0);
    // 63 characters were accepted above and 64 are refused. The message counts from 1 after the
    // empty slot, so -p is argument 1 and its value argument 2.
    std::snprintf(b.line, sizeof b.line, "-p %s", std::string(DBA_BATCH_ARG_MAX + 1, 'p').c_str());
    EXPECT_EQ(dba_split_batch_line(&b, message, sizeof message), -1);
    EXPECT_STREQ(message, "Argument 2 of the batch line is longer than 63 characters");
}

}  // namespace
