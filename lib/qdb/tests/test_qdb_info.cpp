// The driver information files as a driver and an administration tool use
// them: the logon lookup with its group and member list, the storage and
// driver-parameter matches, and the locked rewrite through the copy.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/qdb/qdb_info.h"
#include "lib/security/scramble.h"
#include "tests/support/vse_root.h"

// The framework of this test program has no DBMS layer.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// Flushed message blocks go to standard error, which the tests capture.
std::string log_text;
// Ends the running capture of standard error, adds its text to log_text and starts a new capture.
// The text grows from call to call, so a search also finds messages of earlier calls until
// clear_log has run.
std::string logged()
{
    log_text += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return log_text;
}
// Takes in what the capture still holds before emptying log_text; emptying the string alone would
// let older messages turn up in the next logged().
void clear_log()
{
    logged();
    log_text.clear();
}

// The buffer has room for the scrambled form and its terminator; the returned string is a copy, so
// the local buffer may go.
std::string scrambled(const char *clear)
{
    char out[VORN_CRYPT_LENGTH + 1];
    EXPECT_EQ(vorn_encrypt(clear, out), 0);
    return out;
}

// Gives each test its own directory tree, with u1 as the user whose logon is looked up, and one
// open capture of standard error that logged() and TearDown rely on.
struct QdbInfo : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        // These two names make up the paths the tests write to, lib/informix/inf_users and its
        // neighbours; the quote character is the one expected around the names in member lists.
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        std::strcpy(user_info.user_name, "u1");
        log_set_dest(LOG_DEST_STDERR);
        testing::internal::CaptureStderr();
        log_text.clear();
        dbs_errno = 0;
    }
    // One capture is open at this point, whether SetUp or logged() started it. It must be ended
    // here, because gtest aborts when a second capture is started over a running one.
    void TearDown() override
    {
        qdb_remove_security_info(nullptr);
        sql_lock_file("", 0);
        testing::internal::GetCapturedStderr();
    }
    void users(const std::string &text) { root.write("lib/informix/inf_users", text); }
    void groups(const std::string &text) { root.write("lib/informix/inf_groups", text); }
};

TEST_F(QdbInfo, LogonLookupFindsUserGroupAndMembers)
{
    // Both u1 lines carry the group sales: the first decides the database user and password, while
    // the second still adds its database user to the member list.
    users("# users\n\nu1:db1:" + scrambled("pw1") + ":sales\n"
          "u1:other:" + scrambled("pw9") + ":sales\n"           // the first line counts
          "u2:ops$db2:short:sales\n"                             // ops$ users: any password length
          "u3:sales:" + scrambled("pw3") + ":sales\n"            // the group's own user is no member
          "u4:db4:" + scrambled("pw4") + ":stock\n"
          "u5:db5:" + scrambled("pw5") + ":sales");              // no newline at the end
    groups("stock:" + scrambled("gs") + "\nsales:" + scrambled("group pw") + "\n");
    ASSERT_EQ(qdb_get_security_info(nullptr), 0) << log_text;
    ASSERT_NE(qdb_info_files.user, nullptr);
    EXPECT_STREQ(qdb_info_files.user->dbms_user, "db1");
    EXPECT_STREQ(qdb_info_files.user->password, "pw1");
    EXPECT_STREQ(qdb_info_files.group->name, "sales");
    EXPECT_STREQ(qdb_info_files.group->password, "group pw");
    // The members stand in file order: db1 and other from the two u1 lines, ops$db2 from u2 and
    // db5 from u5. u3 is left out because its database user is the group name itself, u4 because
    // it belongs to stock.
    EXPECT_STREQ(qdb_info_files.group->members, "\"db1\",\"other\",\"ops$db2\",\"db5\"");
    EXPECT_EQ(logged().find("pw1"), std::string::npos) << "no password in any message";
}

TEST_F(QdbInfo, LinesWrittenWithCrLf)
{
    // The group is the last field of a users line, so a carriage return kept there would make it
    // "sales\r" and the group would not be found.
    users("u1:db1:" + scrambled("pw1") + ":sales\r\n");
    groups("sales:" + scrambled("g") + "\r\n");
    ASSERT_EQ(qdb_get_security_info(nullptr), 0) << logged();
    EXPECT_STREQ(qdb_info_files.group->name, "sales");
    EXPECT_STREQ(qdb_info_files.group->members, "\"db1\"");
}

TEST_F(QdbInfo, MemberListHoldsLongNamesWhole)
{
    // Names of 300 and 301 bytes, the first being the beginning of the second: a list cut at a
    // fixed size, or one that took the two for the same name, would fail the comparison.
    std::string long_name(300, 'x');
    users("u1:" + long_name + ":" + scrambled("a") + ":g\nu2:" + long_name + "y:" + scrambled("b") + ":g\n");
    groups("g:" + scrambled("c") + "\n");
    GroupSecurityInfo group = {};
    ASSERT_EQ(qdb_get_group_info(qdb_info_files.groups, qdb_info_files.users, "g", &group, 0), 1);
    EXPECT_EQ(std::string(group.members), long_name + "," + long_name + "y");
    // The strings of a direct group lookup belong to the caller, who releases them with free.
    std::free(group.name);
    std::free(group.members);
}

// A pair of file contents that must fail the logon, with the piece of log text that tells which
// check refused it.
struct BadCase {
    const char *what;
    std::string users, groups;
    const char *message;
};

TEST_F(QdbInfo, BadFilesFailTheLogonWithTheirMessage)
{
    const std::string pw = scrambled("x");
    // Each case spoils one thing and leaves the rest valid. In "no colon" the password has its
    // full length but runs straight into the group; in "no database user field" the line u1 has no
    // colon and so does not count as a line of that user.
    const BadCase cases[] = {
        {"user missing", "u9:db:" + pw + ":g\n", "g:" + pw + "\n", "User 'u1' not specified in file '"},
        {"group missing", "u1:db:" + pw + ":g\n", "h:" + pw + "\n", "Group 'g' not specified in file '"},
        {"password too short", "u1:db:abc:g\n", "g:" + pw + "\n", "Format problem in users file '"},
        {"no colon after the password", "u1:db:" + pw + "g\n", "g:" + pw + "\n", "Format problem in users file '"},
        {"no database user field", "u1\n", "g:" + pw + "\n", "User 'u1' not specified"},
        {"group password too short", "u1:db:" + pw + ":g\n", "g:abc\n", "Format problem in groups file '"},
        {"empty users file", "", "g:" + pw + "\n", "User 'u1' not specified"},
    };
    for (const BadCase &c : cases) {
        users(c.users);
        groups(c.groups);
        // Both the log and the error number are emptied for each case, so that an earlier case
        // cannot satisfy the checks of a later one.
        clear_log();
        dbs_errno = 0;
        EXPECT_EQ(qdb_get_security_info(nullptr), -1) << c.what;
        EXPECT_EQ(dbs_errno, 514) << c.what;
        EXPECT_NE(logged().find(c.message), std::string::npos) << c.what << ": " << log_text;
        EXPECT_EQ(qdb_info_files.user, nullptr) << c.what;
    }
}

TEST_F(QdbInfo, MissingFilesGive514)
{
    clear_log();
    EXPECT_EQ(qdb_get_security_info(nullptr), -1);
    EXPECT_EQ(dbs_errno, 514);
    EXPECT_NE(logged().find("Cannot read file '" + root.path("lib/informix/inf_users") + "': errno 2."),
              std::string::npos) << log_text;
    // With the users file in place the same call gets further and stops at the groups file, which
    // shows that the users file is read first.
    users("u1:db:" + scrambled("x") + ":g\n");
    clear_log();
    dbs_errno = 0;
    EXPECT_EQ(qdb_get_security_info(nullptr), -1);
    EXPECT_EQ(dbs_errno, 514);
    EXPECT_NE(logged().find("inf_groups': errno 2."), std::string::npos) << log_text;
}

TEST_F(QdbInfo, ExtractNameStepsThroughTheFile)
{
    // A third argument of 1 starts at the top and 0 goes on from the last position, so the order
    // of these calls matters. The result is 1 for a name, 2 at the end and -1 for a file that
    // cannot be read. Comment and empty lines are passed over, but a line starting with a colon
    // gives an empty name.
    users("a:x\n# c\n\n:nameless\nb:y\n");
    char name[QDB_NAME_SIZE];
    EXPECT_EQ(qdb_extract_name(qdb_info_files.users, 1, 1, name), 1);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(qdb_extract_name(qdb_info_files.users, 1, 0, name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(qdb_extract_name(qdb_info_files.users, 1, 0, name), 1);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(qdb_extract_name(qdb_info_files.users, 1, 0, name), 2);
    EXPECT_EQ(qdb_extract_name(root.path("nothing").c_str(), 2, 1, name), -1);
}

// An empty clause_text means that no line applies; the lookup still returns 0 then.
struct ParamCase {
    const char *table;
    int company;
    const char *object;
    const char *clause_text;
};

TEST_F(QdbInfo, StorageParametersFirstMatchWins)
{
    // The lines are tried from the top. The first is limited to the users in braces, the broken
    // one has no colon and is passed over, and the empty fields of "td:::" match like a star.
    root.write("lib/informix/inf_storage_param",
               "# comment\n"
               "{u2,u3}td:*:*:not for u1\n"
               "tdsl:*:*:exact tdsl\n"
               "tdsls:000,100:T:tdsls table \\\n  continued\n"
               "tdsls:000,100:I2:tdsls index 2\n"
               "td:::td\tany\n"
               "tcmcs:*:I:tcmcs index\n"
               "broken line without colon\n");
    // "tdsls" matches tdsls001 by its beginning, while the four-letter "tdsl" matches that whole
    // name alone, so tdslx falls through to "td". Company 200 is not in 000,100 and falls through
    // too. I5 is served by the plain I. In the continued line the backslash and the newline each
    // become a blank, which with the three blanks around them gives five.
    const ParamCase cases[] = {
        {"tdsls001", 0, "T", "tdsls table     continued"},
        {"Tdsls001", 100, "T", "tdsls table     continued"},   // upper-case first letter read as lower
        {"tdsls001", 100, "I2", "tdsls index 2"},
        {"tdsls001", 200, "T", "td any"},
        {"tdsl", 0, "T", "exact tdsl"},
        {"tdslx", 0, "T", "td any"},
        {"tcmcs010", 0, "I5", "tcmcs index"},
        {"tcmcs010", 0, "T", ""},
        {"zz", 0, "T", ""},
    };
    for (const ParamCase &c : cases) {
        // Starting from "unset" shows that the lookup stores an empty text when nothing matches.
        const char *clause_text = "unset";
        EXPECT_EQ(qdb_get_storage_param(c.table, c.company, c.object, &clause_text), 0) << c.table;
        EXPECT_STREQ(clause_text, c.clause_text) << c.table << " " << c.company << " " << c.object;
    }
    // The same file gives another answer for u3: the first line now applies and hides the general
    // "td" line.
    std::strcpy(user_info.user_name, "u3");
    const char *clause_text = nullptr;
    EXPECT_EQ(qdb_get_storage_param("tdabc", 0, "T", &clause_text), 0);
    EXPECT_STREQ(clause_text, "not for u1");
}

TEST_F(QdbInfo, DriverParametersAndStorageInfo)
{
    // The option field is read as octal, so 0289 is refused for its digits 8 and 9, and 12x is
    // refused as a refresh time for its trailing letter.
    root.write("lib/informix/inf_driver_param",
               "tdsls:*:T:owner:0200:3600:table clause\n"
               "tdsls:*:I2:owner:0201::index clause\n"
               "tcbad:*:T::0289::\n"
               "tcref:*:T:::12x:\n");
    uint32_t option = 7;
    int32_t refresh = 9;
    const char *clause_text = nullptr;
    EXPECT_EQ(qdb_get_driver_param("tdsls001", 0, "T", &option, &refresh, &clause_text), 0);
    EXPECT_EQ(option, 0200u);
    EXPECT_EQ(refresh, 3600);
    EXPECT_STREQ(clause_text, "table clause");
    // Without a matching line the option and refresh time keep what the caller put in, here 7 and
    // 9, while the clause becomes empty.
    option = 7, refresh = 9;
    EXPECT_EQ(qdb_get_driver_param("nomatch", 0, "T", &option, &refresh, &clause_text), 0);
    EXPECT_EQ(option, 7u);
    EXPECT_EQ(refresh, 9);
    EXPECT_STREQ(clause_text, "");
    clear_log();
    EXPECT_EQ(qdb_get_driver_param("tcbad", 0, "T", &option, &refresh, &clause_text), -1);
    EXPECT_NE(logged().find("Invalid index optimization specified."), std::string::npos);
    EXPECT_EQ(qdb_get_driver_param("tcref", 0, "T", &option, &refresh, &clause_text), -1);
    EXPECT_NE(logged().find("Bad refresh time specified"), std::string::npos);

    // Word 1 is the table's option and words 2 to 4 belong to indexes 1 to 3. Only index 2 has a
    // line of its own, so the other two show the table's 0200.
    StorageInfo info = {};
    ASSERT_EQ(get_storage_info("tdsls001", 0, 3, &info), 0);
    EXPECT_EQ(info.words[1], 0200u);
    EXPECT_EQ(info.words[2], 0200u) << "an index starts with the table's option";
    EXPECT_EQ(info.words[3], 0201u);
    EXPECT_EQ(info.words[4], 0200u);
    EXPECT_EQ(info.words[66], 3600u);
}

TEST_F(QdbInfo, ObsoleteStorageFileWhenTheNewOnesAreMissing)
{
    // One line of the older file serves both lookups: the storage clause is its last field, the
    // option and the refresh time the two before it.
    root.write("lib/informix/inf_storage", "tdsls:*:T:owner:0100:60:old clause\n");
    const char *clause_text = nullptr;
    EXPECT_EQ(qdb_get_storage_param("tdsls001", 0, "T", &clause_text), 0);
    EXPECT_STREQ(clause_text, "old clause");
    uint32_t option = 0;
    int32_t refresh = 0;
    EXPECT_EQ(qdb_get_driver_param("tdsls001", 0, "T", &option, &refresh, &clause_text), 0);
    EXPECT_EQ(option, 0100u);
    EXPECT_EQ(refresh, 60);
    // The choice holds for the process: a new file appearing later is not read.
    root.write("lib/informix/inf_storage_param", "tdsls:*:T:new clause\n");
    EXPECT_EQ(qdb_get_storage_param("tdsls001", 0, "T", &clause_text), 0);
    EXPECT_STREQ(clause_text, "old clause");
}

TEST_F(QdbInfo, LockedUpdateRewritesThroughTheCopy)
{
    const std::string path = root.path("lib/informix/inf_users");
    // A line of over 5000 bytes must pass through the copy whole, and the last line has no
    // newline, which the rewritten file then gains.
    std::string long_line = "u7:" + std::string(5000, 'z') + ":p:g";
    users("u1:db1:p:g\n" + long_line + "\nu2:db2:p:g");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // A change runs as prepare, any number of line edits, then commit or rollback. Edit 1 adds a
    // line, 2 removes the line beginning with the key and 3 replaces it; the result is 1 when a
    // line was changed and 0 when none was.
    ASSERT_EQ(qdb_prepare_file(path.c_str()), 0) << log_text;
    EXPECT_EQ(qdb_manipulate_line(path.c_str(), 3, "u1:db1:", "u1:db1:q:g"), 1);
    EXPECT_EQ(root.read("lib/informix/inf_users"), "u1:db1:p:g\n" + long_line + "\nu2:db2:p:g")
        << "the file itself is untouched until commit";
    ASSERT_EQ(qdb_commit_file(path.c_str()), 0) << log_text;
    EXPECT_EQ(root.read("lib/informix/inf_users"), "u1:db1:q:g\n" + long_line + "\nu2:db2:p:g\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file it replaces";
    EXPECT_FALSE(root.exists("lib/informix/inf_users-"));
    if (getuid() == 0) {
        // The group of the file it replaces, too (only root may give any).
        ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), 65534), 0);
        ASSERT_EQ(qdb_prepare_file(path.c_str()), 0);
        EXPECT_EQ(qdb_manipulate_line(path.c_str(), 1, nullptr, "u8:db8:p:g"), 1);
        ASSERT_EQ(qdb_commit_file(path.c_str()), 0);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // Takes the added u8 line out again, so that the contents expected below are the same
        // whether or not the test runs as root.
        ASSERT_EQ(qdb_prepare_file(path.c_str()), 0);
        EXPECT_EQ(qdb_manipulate_line(path.c_str(), 2, "u8:", nullptr), 1);
        ASSERT_EQ(qdb_commit_file(path.c_str()), 0);
    }

    // Two of these edits succeed, yet after the rollback the file still reads as the commit above
    // left it.
    ASSERT_EQ(qdb_prepare_file(path.c_str()), 0);
    EXPECT_EQ(qdb_manipulate_line(path.c_str(), 2, "u2:db2:", nullptr), 1);
    EXPECT_EQ(qdb_manipulate_line(path.c_str(), 2, "u9:", nullptr), 0) << "no line begins with the key";
    EXPECT_EQ(qdb_manipulate_line(path.c_str(), 1, nullptr, "u3:db3:p:g"), 1);
    ASSERT_EQ(qdb_rollback_file(path.c_str()), 0);
    EXPECT_FALSE(root.exists("lib/informix/inf_users-"));
    EXPECT_EQ(root.read("lib/informix/inf_users"), "u1:db1:q:g\n" + long_line + "\nu2:db2:p:g\n");
}

TEST_F(QdbInfo, PlantedLinkAsTheCopyIsNeverFollowed)
{
    const std::string path = root.path("lib/informix/inf_groups");
    groups("g:p\n");
    root.write("victim", "keep\n");
    ASSERT_EQ(qdb_prepare_file(path.c_str()), 0);
    // Creating the link succeeds only because prepare has not made the copy yet; the first edit is
    // what meets it.
    ASSERT_EQ(symlink(root.path("victim").c_str(), (path + "-").c_str()), 0);
    EXPECT_EQ(qdb_manipulate_line(path.c_str(), 1, nullptr, "h:p"), 1);
    EXPECT_EQ(root.read("victim"), "keep\n");
    ASSERT_EQ(qdb_commit_file(path.c_str()), 0);
    EXPECT_EQ(root.read("lib/informix/inf_groups"), "g:p\nh:p\n");
}

TEST_F(QdbInfo, SecondToolFindsMaintenanceInProgress)
{
    const std::string path = root.path("lib/informix/inf_users");
    users("u1:db1:p:g\n");
    // The two pipes fix the order: the child reports on the first once it has the lock, and waits
    // on the second until the parent has finished its checks.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        // The other tool holds the lock and has written its copy.
        char c = sql_lock_file(path.c_str(), 4) == 0 ? 'y' : 'n';
        std::ofstream(path + "-") << "u1:db1:p:g\nu2:db2:p:g\n";
        ssize_t w = write(ready[1], &c, 1);
        (void)w;
        ssize_t r = read(done[0], &c, 1);
        (void)r;
        // Leaves at once, without running the fixture's TearDown or gtest's own ending in the
        // child; the lock goes with the process.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    clear_log();
    EXPECT_EQ(qdb_prepare_file(path.c_str()), -1);
    EXPECT_NE(logged().find("is locked by another process."), std::string::npos) << log_text;
    EXPECT_NE(logged().find("Maintenance already in progress."), std::string::npos);
    // A failed lock is not taken for a held one.
    EXPECT_EQ(qdb_prepare_file(path.c_str()), -1);
    EXPECT_EQ(qdb_rollback_file(path.c_str()), 0);
    EXPECT_TRUE(root.exists("lib/informix/inf_users-")) << "the lock holder's copy stays";
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    // Waiting for the child's end makes sure its lock is gone before the next prepare tries for
    // it.
    waitpid(child, &status, 0);
    EXPECT_EQ(qdb_prepare_file(path.c_str()), 0) << "free again once the other tool ended";
    EXPECT_EQ(qdb_rollback_file(path.c_str()), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(QdbInfo, QuotedNames)
{
    // A quote inside a name is doubled, so a"b is written as "a""b"; with a quote character of 0
    // the name stays as it is.
    EXPECT_STREQ(mk_db_tname("ttdsls001"), "\"ttdsls001\"");
    EXPECT_STREQ(mk_db_owner("a\"b"), "\"a\"\"b\"");
    qdb_info_files.quote = 0;
    EXPECT_STREQ(mk_db_tname("plain"), "plain");
}

}  // namespace
