// Logical file names: option groups, alternatives, kinds resolved through the
// file-device tables of a throw-away installation, ${NAME} expansion and the
// messages when nothing resolves. Tables and the directory cursor live for
// the process, so every case runs in a child of its own.
#include "lib/al_1/lfn.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct User {
    const char *name = "u2";
    const char *pacc = "std";
    char language = '2';
    int company = 3;
};

void become(const vse_test::VseRoot &root, const User &u)
{
    set_vse(root.root().c_str());
    std::strcpy(user_info.user_name, u.name);
    std::strcpy(user_info.pacc, u.pacc);
    user_info.language = u.language;
    user_info.compnr = static_cast<int16_t>(u.company);
}

std::string messages;
void capture(const char *text) { messages += text; }

// Every candidate of name, one per line, as a caller sees them when no
// candidate opens; then the log messages, after a "--" line.
std::string explode_all(const vse_test::VseRoot &root, const char *name, const User &u = User{},
                        int open_error = ENOENT)
{
    vse_test::ChildResult r = vse_test::in_child([&] {
        become(root, u);
        log_set_log_hook(capture);
        ExplodeState st{};
        char out[EXPLODE_PATH_MAX];
        errno = 0;
        while (_explode_fname("test", name, out, 0, &st)) {
            std::printf("%s\n", out);
            errno = open_error;  // as after a failed open
        }
        std::printf("--\n%s", messages.c_str());
        return 0;
    });
    return r.out;
}

// The candidates alone.
std::string candidates(const vse_test::VseRoot &root, const char *name, const User &u = User{})
{
    std::string all = explode_all(root, name, u);
    return all.substr(0, all.find("--\n"));
}

class Lfn : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string v = root.root();
        root.write("lib/fd6.2.std",
                   "# objects\n"
                   "ordent:${VSE}/obj1:${VSE}/obj2\n"
                   "{u1,u9}ordent:${VSE}/u1obj\n"
                   "ore:hostx!\n"
                   "cus:/brdd1:/brdd2\n"
                   "sr?:${NOSUCHVAR}/never\n"
                   "*:/star\n");
        root.write("lib/fd6.2.other", "*:/other1:/other2\n");
        root.write("lib/auditdef6.2",
                   "cust:005:/aud5\n"
                   "cust:*:/aud/#\n");
        root.write("lib/isamdef6.2", "*:*:/isam/#\n");
    }
    vse_test::VseRoot root;
};

TEST_F(Lfn, ObjectTriesEveryDirectoryOfItsList)
{
    const std::string v = root.root();
    EXPECT_EQ(candidates(root, "F_OBJ:ordentry"),
              v + "/obj1/ordent/oentry\n" + v + "/obj2/ordent/oentry\n");
    // The 'r' rule: the last character is the language, 'r' becomes 'o'.
    EXPECT_EQ(candidates(root, "F_OBJ:rrdentry5"),
              v + "/obj1/ordent5/oentry5\n" + v + "/obj2/ordent5/oentry5\n");
    // A name the table knows only through "*".
    EXPECT_EQ(candidates(root, "F_OBJ:oxyzw"), "/star/oxyzw/ozw\n");
}

TEST_F(Lfn, PathAlternativeComesFirstThenTheKind)
{
    const std::string v = root.root();
    EXPECT_EQ(candidates(root, "/abs/file ;F_OBJ:ordentry"),
              "/abs/file\n" + v + "/obj1/ordent/oentry\n" + v + "/obj2/ordent/oentry\n");
}

TEST_F(Lfn, UserLineOverridesForThatUserOnly)
{
    const std::string v = root.root();
    User u1;
    u1.name = "u1";
    EXPECT_EQ(candidates(root, "F_OBJ:ordentry", u1), v + "/u1obj/ordent/oentry\n");
    EXPECT_EQ(candidates(root, "F_OBJ:ordentry"),
              v + "/obj1/ordent/oentry\n" + v + "/obj2/ordent/oentry\n");
}

TEST_F(Lfn, HostDirectoryGivesLogicalNameForThatHost)
{
    EXPECT_EQ(candidates(root, "F_OBJ:oremot"), "hostx!{package=std}F_OBJ:oremot\n");
}

TEST_F(Lfn, KindsBuildTheirOwnPaths)
{
    // Dumps: first directory only; forms: language from the user.
    EXPECT_EQ(candidates(root, "F_BRDD:cust"), "/brdd1/cust/cust\n");
    EXPECT_EQ(candidates(root, "F_FORM:custom"), "/brdd1/custom2/ctom2\n/brdd2/custom2/ctom2\n");
    // A form name longer than 15 characters carries its language last.
    EXPECT_EQ(candidates(root, "F_MENU:custmenu       7"), "/brdd1/custme7/ctmenu7\n/brdd2/custme7/ctmenu7\n");
    EXPECT_EQ(candidates(root, "F_SRC:custsrc"), "/brdd1/custsr/ctsrc\n/brdd2/custsr/ctsrc\n");
    // A kind text with a slash is a path.
    EXPECT_EQ(candidates(root, "F_OBJ:${VSE}/x/y"), root.root() + "/x/y\n");
}

TEST_F(Lfn, PackageOptionChoosesTheTable)
{
    EXPECT_EQ(candidates(root, "{package=other}F_OBJ:ordentry"), "/other1/ordent/oentry\n/other2/ordent/oentry\n");
    // Without its closing brace the text after the option is the name.
    const std::string v = root.root();
    EXPECT_EQ(candidates(root, "{package=F_OBJ:ordentry"),
              v + "/obj1/ordent/oentry\n" + v + "/obj2/ordent/oentry\n");
}

TEST_F(Lfn, AuditAndIsamFilesUseTheCompany)
{
    vse_test::ChildResult r = vse_test::in_child([&] {
        become(root, User{});
        char out[EXPLODE_PATH_MAX];
        int a = explode_aname("CUST", out, 5);
        std::printf("%d %s\n", a, out);
        a = explode_aname("cust", out, 7);
        std::printf("%d %s\n", a, out);
        a = explode_tname("cust", out);
        std::printf("%d %s\n", a, out);
        // A nine-character table name loses its first character.
        a = explode_aname("xcustomer", out, 5);
        std::printf("%d %s\n", a, out);
        return 0;
    });
    EXPECT_EQ(r.out,
              "1 /aud5/acust/ast005.inf\n"
              "1 /aud/007/acust/ast007.inf\n"
              "1 /isam/003/tcust/tst003\n"
              "0 \n");
}

TEST_F(Lfn, UnresolvableReferencesSkipTheAlternative)
{
    EXPECT_EQ(candidates(root, "${NOSUCHVAR}/x;/y"), "/y\n");
    // After a host name and '!' nothing is expanded: the remote host does it.
    EXPECT_EQ(candidates(root, "hostq!${NOSUCHVAR}/x"), "hostq!${NOSUCHVAR}/x\n");
    // A table line that cannot be expanded is left out: "sr?" falls to "*".
    EXPECT_EQ(candidates(root, "F_SRC:srxabc"), "/star/srxabc/sabc\n");
}

TEST_F(Lfn, MessagesWhenNothingResolves)
{
    std::string all = explode_all(root, "{package=none}F_OBJ:ordentry");
    EXPECT_NE(all.find("Can not open 'lib/fd6.2.none' error"), std::string::npos) << all;
    all = explode_all(root, "F_OBJ:ordentry");
    EXPECT_NE(all.find("No definition in definition file for test(F_OBJ:ordentry, " + root.root() +
                       "/obj2/ordent/oentry)"),
              std::string::npos)
        << all;
    for (const char *quiet : {"{nolog}F_OBJ:ordentry", "{nofdlog}F_OBJ:ordentry"}) {
        all = explode_all(root, quiet);
        EXPECT_EQ(all.find("No definition"), std::string::npos) << quiet;
    }
    // Other system errors have their own message, which {nosyslog} keeps quiet.
    all = explode_all(root, "/locked", User{}, EACCES);
    EXPECT_NE(all.find("Error during test(/locked, /locked)"), std::string::npos) << all;
    all = explode_all(root, "{nosyslog}/locked", User{}, EACCES);
    EXPECT_EQ(all, "/locked\n--\n");
    // A plain path names no kind: nothing to report.
    all = explode_all(root, "/nope");
    EXPECT_EQ(all, "/nope\n--\n");
}

TEST_F(Lfn, StreamsOpenTheFirstCandidateThatExists)
{
    root.write("obj2/ordent/oentry", "object");
    vse_test::ChildResult r = vse_test::in_child([&] {
        become(root, User{});
        Stream *s = sopen("{nolog}F_OBJ:ordentry", "r");
        if (!s)
            return 1;
        char line[64] = "";
        sgets(line, sizeof line, s);
        sclose(s);
        std::string opened = last_exploded_fname;
        char path[AL_PATH_MAX];
        int found = al_full_object_name("ordentry", path, sizeof path);
        int missing = al_object_avail("onone");
        user_info.pacc[0] = '\0';  // without a package combination nothing is found
        missing += al_object_avail("ordentry");
        std::printf("%s|%s|%d|%s|%d\n", line, opened.c_str(), found, path, missing);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string file = root.root() + "/obj2/ordent/oentry";
    EXPECT_EQ(r.out, "object|" + file + "|1|" + file + "|0\n");
}

struct ExpandCase {
    const char *path;
    int want;
    const char *result;  // "@" stands for the root
};

TEST_F(Lfn, ExpandReplacesReferences)
{
    static const ExpandCase cases[] = {
        {"${VSE}/lib", 1, "@/lib"},
        {"$VSE/x", 1, "$VSE/x"},
        {"${LFNTEST}-${LFNTEST}", 1, "val-val"},
        {"${LFNEMPTY}x", 1, "x"},
        {"${NOSUCHVAR}", 0, ""},
        {"${VSE", 0, ""},
        {"h!${VSE}:${VSE}", 1, "h!${VSE}:@"},
        {"", 1, ""},
    };
    vse_test::ChildResult r = vse_test::in_child([&] {
        become(root, User{});
        setenv("LFNTEST", "val", 1);
        setenv("LFNEMPTY", "", 1);
        for (const ExpandCase &c : cases) {
            char out[EXPLODE_PATH_MAX] = "junk";
            int rc = expand_fname(c.path, out);
            std::printf("%d %s\n", rc, out);
        }
        // Longer than a candidate may be: refused rather than cut.
        std::string lng(300, 'a');
        char out[EXPLODE_PATH_MAX];
        std::printf("%d %s\n", expand_fname(lng.c_str(), out), out);
        return 0;
    });
    std::string want;
    for (const ExpandCase &c : cases) {
        std::string res = c.result;
        for (size_t at; (at = res.find('@')) != std::string::npos;)
            res.replace(at, 1, root.root());
        want += std::to_string(c.want) + " " + res + "\n";
    }
    want += "0 \n";
    EXPECT_EQ(r.out, want);
}

TEST(LfnCompar, OrdersByFirstByteThenText)
{
    char a[] = "abc", b[] = "abd", s[] = "*";
    FileDeviceItem x{nullptr, a}, y{nullptr, b}, z{nullptr, s};
    EXPECT_LT(compar(&x, &y), 0);
    EXPECT_GT(compar(&y, &x), 0);
    EXPECT_EQ(compar(&x, &x), 0);
    EXPECT_LT(compar(&z, &x), 0);
}

}  // namespace
