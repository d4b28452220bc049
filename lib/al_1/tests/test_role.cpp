// Roles and permissions: names per type that stay taken, permissions, the
// iteration, traces, and role files with sub-roles, comments, permission
// lines of two to four colons, malformed lines and hostile names.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "tests/support/vse_root.h"

namespace {

// Made in SetUpTestSuite and deleted in TearDownTestSuite, so the tests of the suite share one
// tree. A file that one test writes is still there for the next.
vse_test::VseRoot *root;
std::string traced;

// Has the shape of fprintf so it can be handed to rpl_print_function; the stream is ignored and
// the text is appended to traced. Text past 1023 characters is cut, though the return value still
// counts its full length.
int trace_to_string(FILE *, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    traced += buf;
    return n;
}

class Roles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("roletest", LOG_DEST_FILE);
        rpl_init_role_type(ROLE_SESSION);
        rpl_init_role_type(ROLE_TABLE);
        rpl_print_function(trace_to_string);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        traced.clear();
        // Empties the log so that logged() shows what the current test caused and not what an
        // earlier one left.
        root->write("log/log.roletest", "");
    }
    // Runs even when an ASSERT leaves a test early. A role file left open would make the next
    // role_open return 0.
    void TearDown() override { role_close(); }
    static std::string logged() { return root->read("log/log.roletest"); }
};

int freed;
// Counts calls without freeing, because the values stored by the test are local ints.
void count_free(void *) { freed++; }

TEST_F(Roles, NamesStayTakenPerType)
{
    EXPECT_EQ(rpl_init_role_type(ROLE_TABLE), 0);   // already made
    Role *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(rpl_new_role(ROLE_TABLE, "clerk", &a), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rpl_new_role(ROLE_TABLE, "clerk", &b), -1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(rpl_new_role(ROLE_SESSION, "clerk", &c), 1);

    int value = 7, other = 8;
    EXPECT_EQ(rpl_add_perm(a, "select", &value), 1);
    EXPECT_EQ(rpl_add_perm(a, "select", &other), -1);
    EXPECT_EQ(rpl_add_perm(a, "update", &other), 1);
    // The result is the address of the slot that holds the value pointer, hence the comparison of
    // *v with &value. It also shows that the refused second "select" did not replace 7 with 8.
    void **v = rpl_get_perm_from_role(a, "select");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, &value);
    EXPECT_EQ(rpl_get_perm_from_role(a, "delete"), nullptr);

    freed = 0;
    rpl_destroy_role(a, count_free);
    // One call each for "select" and "update"; the refused duplicate left nothing to free.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(rpl_new_role(ROLE_TABLE, "clerk", &b), -1);   // the name stays taken
    // A type that was not set up gives 0, which keeps it apart from -1 for a name already taken.
    EXPECT_EQ(rpl_new_role(7, "x", &b), 0);
    rpl_destroy_role(c, nullptr);
}

TEST_F(Roles, IterationInListOrderAndTraces)
{
    Role *r1, *r2, *r3;
    ASSERT_EQ(rpl_new_role(ROLE_SESSION, "first", &r1), 1);
    ASSERT_EQ(rpl_new_role(ROLE_SESSION, "second", &r2), 1);
    ASSERT_EQ(rpl_new_role(ROLE_SESSION, "third", &r3), 1);
    // A second argument of 1 starts at the head of the list and 0 moves on from the last role
    // returned. The list has to begin with "first", so the session role "clerk" of the test above
    // must have been destroyed by then.
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 1), r1);
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 0), r2);
    rpl_destroy_role(r2, nullptr);
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 1), r1);
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 0), r3);
    EXPECT_EQ(rpl_get_role(ROLE_SESSION, 0), nullptr);
    EXPECT_EQ(traced, "");   // tracing is off

    traced.clear();
    rpl_print_roles(ROLE_SESSION);
    EXPECT_EQ(traced, "---------- Printing Roles type 0 ---------\n\tfirst\n\tthird\n"
                      "---------- Printing Roles done -----------\n");

    // The level is raised around these three calls and set back to 0 before the comparison, so
    // later tests run untraced.
    DEBUG_LEVEL = 0x20000000;
    traced.clear();
    rpl_add_perm(r1, "run", nullptr);
    rpl_print_perm("run", nullptr);
    rpl_print_line(3, "a:b:c");
    DEBUG_LEVEL = 0;
    EXPECT_EQ(traced,
              std::string("ROLE: role name first      type Session: Add Perm for Role : 'run'\n") +
              "PERM: run" + std::string(42, ' ') + "    \n" +
              "LINE: read role entry line no          :     3             : 'a:b:c'\n")
        << traced;
    rpl_destroy_role(r1, nullptr);
    rpl_destroy_role(r3, nullptr);
}

TEST_F(Roles, RoleFiles)
{
    // The directory below the type is the first letter of the role name with its case kept:
    // "Clerk" is under C, and "auditor" in the next test is under a.
    root->write("lib/roles/session/C/Clerk",
                "Clerk:viewer,writer\n"
                "# comment\n"
                "db:orders:select\n"
                "db:orders:update:amount < 100:x\n"
                "#another\n"
                "db:only one colon? no:\n");
    ASSERT_EQ(role_open(0, "Clerk"), 1);
    EXPECT_EQ(role_open(0, "Clerk"), 0);   // one file at a time
    char *sub = nullptr;
    EXPECT_EQ(role_read_subroles("Clerk", &sub), 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub, "viewer,writer");
    mal_free(sub);
    EXPECT_EQ(role_read_subroles("Other", &sub), 0);
    mal_free(sub);

    RolePermLine l;
    // The number does not select a line: reading goes forward through the file, skipping comments,
    // and passing 2 several times below yields successive entries.
    ASSERT_EQ(role_read_perm_line(1, &l), 1);
    EXPECT_STREQ(l.object, "db:orders");
    EXPECT_STREQ(l.permission, "select");
    EXPECT_EQ(l.condition, nullptr);
    mal_free(l.object);
    mal_free(l.permission);
    ASSERT_EQ(role_read_perm_line(2, &l), 1);
    EXPECT_STREQ(l.object, "db:orders");
    EXPECT_STREQ(l.permission, "update");
    // The first two colons end the object and its second part, the third ends the permission, and
    // what follows is kept whole, so the colon before x belongs to the condition.
    EXPECT_STREQ(l.condition, "amount < 100:x");
    mal_free(l.object);
    mal_free(l.permission);
    mal_free(l.condition);
    ASSERT_EQ(role_read_perm_line(2, &l), 1);   // "db:only one colon? no:" has two colons
    EXPECT_STREQ(l.permission, "");
    mal_free(l.object);
    mal_free(l.permission);
    // The end of the file gives -1 once; a further read gives 0, the same value as a malformed
    // line.
    EXPECT_EQ(role_read_perm_line(2, &l), -1);
    EXPECT_EQ(role_read_perm_line(3, &l), 0);
    EXPECT_EQ(role_close(), 1);
    EXPECT_EQ(role_close(), 0);
}

TEST_F(Roles, MalformedLinesAndNames)
{
    root->write("lib/roles/db/a/auditor", "auditor\n#c1\n#c2\nonly:one\n");
    ASSERT_EQ(role_open(1, "auditor"), 1);
    // Starts as a non-null value that must not be dereferenced or freed, which proves that a role
    // line without a colon sets the pointer to null.
    char *sub = reinterpret_cast<char *>(1);
    EXPECT_EQ(role_read_subroles("auditor", &sub), 1);
    EXPECT_EQ(sub, nullptr);
    RolePermLine l;
    EXPECT_EQ(role_read_perm_line(1, &l), 0);
    // The entry is the fourth line of the file, yet the message says 1, the number passed in by
    // the caller.
    EXPECT_NE(logged().find("Error while reading role at line 1"), std::string::npos) << logged();
    role_close();

    // With the layout of type, first letter and name, "../x" would lead to
    // lib/roles/session/./../x, which is this file. The refusal therefore cannot come from a
    // missing file.
    root->write("lib/roles/x", "x\n");
    for (const char *bad : {"../x", "..", "", "a;b", "${VSE}", "host!x"})
        EXPECT_EQ(role_open(0, bad), 0) << bad;
    EXPECT_EQ(role_open(0, "nobody"), 0);
}

}  // namespace
