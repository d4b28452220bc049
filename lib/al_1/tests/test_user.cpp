// User settings: names, the start-up of plain programs, the VM and servers
// (user file, defaults, access rules, environment, umask), the set functions
// of the user resources and the datecurr lookups. The initialisation acts
// once per process, so every case runs as a program of its own in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "lib/tz/tz.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

namespace {

// The name is looked up by the real user id, so the tests run under any account and build their
// file names from it. A uid without a passwd entry gives an empty string, because a std::string
// must not be built from a null pointer.
std::string os_user()
{
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// These are cleared before a start so that the environment of the shell running the tests cannot
// change a result. A variable that influences the start and is read from the environment belongs
// in this list.
const char *const start_vars[] = {
    "USER", "PROCBOOT_USER", "T", "GETCWD", "PACKAGE_COMB", "VSE_COMPNR", "VMASK",
    "USE_VMASK_AS_ABSOLUTE", "DEBUG_LEVEL", "ENABLE_ALL_LOGS", "VSE_LANG", "VSE_LOCALE",
    "VORNTZ", "VORN_SCM_GRP", "HIDE_FORMAT_ERRORS", "VSE_STD_PROGRAM", "NEWBIDI",
};

// The start of a program in the child: a clean environment for the user
// settings, the root of this test, and the program's name (log to stderr).
void start(const VseRoot &root, const char *program)
{
    // Clearing comes first because the user name is settled by the calls below:
    // NineCharactersAreRefused ends inside this function, without init_user. A test that needs
    // USER or PROCBOOT_USER therefore cannot use start() and repeats these steps itself; other
    // variables may be set after it.
    for (const char *v : start_vars) unsetenv(v);
    set_vse(root.root().c_str());
    log_set_progname(program, LOG_DEST_STDERR);
}

// The user file of the OS user running the tests.
void user_file(const VseRoot &root, const std::string &text)
{
    // This is the nested place, which wins over lib/user/u<name>. Tests that call it in a loop
    // rely on each call replacing the text of the one before.
    root.write("lib/user/u/u" + os_user(), text);
}

TEST(UserNames, UserVariableWinsOverTheMapFile)
{
    VseRoot root;
    root.write("lib/user/c/c" + os_user(), "vornuser: mapped1\n");
    auto r = in_child([&] {
        // USER has to be set before set_vse and log_set_progname, and start() would clear it, so
        // the steps are written out here. The value equals the OS user, yet mapped is expected to
        // be 1: a name taken from the variable counts as mapped even when it changes nothing.
        setenv("USER", os_user().c_str(), 1);
        set_vse(root.root().c_str());
        log_set_progname("names", LOG_DEST_STDERR);
        std::printf("%s %d", user_info.user_name, user_info.mapped);
        return 0;
    });
    EXPECT_EQ(r.out, os_user() + " 1") << r.err;
}

TEST(UserNames, NineCharactersAreRefused)
{
    VseRoot root;
    root.write("lib/user/c/c" + os_user(), "vornuser: ninechars\n");
    auto r = in_child([&] {
        // No init_user follows: the refusal must end the child here with status 1, before the
        // return 0 below is reached.
        start(root, "names");
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Current user 'ninechars' is not a valid Vorn user: name too long"),
              std::string::npos)
        << r.err;
}

// The map file is read with its own array alone: nothing stays registered.
TEST(UserNames, MapFileLeavesNoArrayRegistered)
{
    VseRoot root;
    root.write("lib/user/c/c" + os_user(), "vornuser: mapped2\n");
    auto r = in_child([&] {
        start(root, "names");
        char out[64];
        // The name mapped2 proves that the map file was read, so the -1 for vornuser cannot come
        // from a file that was skipped.
        std::printf("%s %d", user_info.user_name, al_getres_by_name("vornuser", out));
        return 0;
    });
    EXPECT_EQ(r.out, "mapped2 -1") << r.err;
}

TEST(UserStart, MissingUserFileGivesFour)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "plain");
        // The first result is kept in a variable because C++ does not fix the order in which the
        // arguments of one printf are evaluated. With both calls in the argument list, 4 and 0
        // could change places.
        int first = init_user();
        std::printf("%d %d", first, init_user());
        return 0;
    });
    EXPECT_EQ(r.out, "4 0");   // only the first call acts
    // The message names the last place searched, the flat file directly below lib/user. This fixes
    // the order of the search: the nested place comes before it.
    std::string want = "User file for user '" + os_user() + "' does not exist. Last searched location '" +
                       root.path("lib/user/u" + os_user()) + "'";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Current user is not a valid Vorn user.\n"), std::string::npos);
}

TEST(UserStart, UserFileBelowUIsPreferred)
{
    VseRoot root;
    root.write("lib/user/u" + os_user(), "company: Flat\n");
    auto r = in_child([&] {
        start(root, "plain");
        int rc = init_user();
        std::printf("%d %s", rc, user_info.company);
        return 0;
    });
    EXPECT_EQ(r.out, "0 Flat") << r.err;
    // The flat file stays in place, so the second child finds both. Only then does Nested show a
    // preference and not just that the nested place is searched at all.
    root.write("lib/user/u/u" + os_user(), "company: Nested\n");
    r = in_child([&] {
        start(root, "plain");
        int rc = init_user();
        std::printf("%d %s", rc, user_info.company);
        return 0;
    });
    EXPECT_EQ(r.out, "0 Nested") << r.err;
}

// Defaults of the table, the installation's two files, the program class,
// the user file, and the environment over all of them.
TEST(UserStart, DefaultsFilesUserFileAndEnvironment)
{
    VseRoot root;
    // The last entry carries the prefix of another program, so the program named layered must
    // ignore it and timesep keeps its default ':'. The entry for startmenu is there to be
    // overridden by the next file.
    root.write("lib/defaults/all", "company: FromAll\ndatesep: -\nstartmenu: m_all\nother.timesep: .\n");
    // The file is found by the program name given to start(). It replaces m_all by m_prog, while
    // its lockdelay of 30 gives way to the 45 of the user file.
    root.write("lib/defaults/layered", "startmenu: m_prog\nlockdelay: 30\n");
    user_file(root, "lockdelay: 45\ntimeam: vm\nlocale: ISO-8859-15\n");
    auto r = in_child([&] {
        start(root, "layered");
        // The variable is set after start(), which clears it, and before init_user, which reads
        // it. It ends up as the single character '3' in user_info.language.
        setenv("VSE_LANG", "3", 1);
        int rc = init_user();
        std::printf("%d|%s|%c|%s|%d|%s|%c|%c|%s|%s|%c|%s|%s|%d|%s", rc, user_info.company,
                    user_info.datesep, user_info.startmenu, user_info.lockdelay, user_info.timeam,
                    user_info.timesep, user_info.language, user_info.locale, user_info.timezone,
                    user_info.usertype, user_info.appl_server, user_info.system_shell,
                    user_info.max_main, user_info.dateformat);
        return 0;
    });
    // Traced by source: FromAll and '-' come from the file all, m_prog from layered, 45, vm and
    // ISO-8859-15 from the user file, and 3 from the environment. The values from Europe/Amsterdam
    // to the end are set by none of these, so they pin the built-in defaults; a changed default
    // has to be changed here too.
    EXPECT_EQ(r.out, "0|FromAll|-|m_prog|45|vm|:|3|ISO-8859-15|Europe/Amsterdam|S|vshell|/bin/sh|5|YYMMDD")
        << r.err;
}

TEST(UserStart, LogResourcesReachTheLog)
{
    VseRoot root;
    root.write("lib/defaults/all", "log_mailcmd: mail -s crash admin\nlog_errorhook: /bin/true\n"
                                   "enable_all_logs: 1\n");
    // An empty user file is enough for a return of 0, while a missing one gives 4. Tests that need
    // no settings of their own write one for this reason.
    user_file(root, "");
    auto r = in_child([&] {
        start(root, "logs");
        int rc = init_user();
        // The pointers are checked before printing because %s must not be given null. The resource
        // enable_all_logs: 1 is expected to appear as -1 in no_log_mesg.
        std::printf("%d|%s|%s|%d", rc, log_mailcmd ? log_mailcmd : "-",
                    log_errorhook ? log_errorhook : "-", no_log_mesg);
        return 0;
    });
    EXPECT_EQ(r.out, "0|mail -s crash admin|/bin/true|-1") << r.err;
}

TEST(UserStart, ExportsAndUmask)
{
    VseRoot root;
    user_file(root, "");
    auto r = in_child([&] {
        start(root, "envs");
        setenv("VMASK", "020", 1);
        // The mask starts from a known value, so the 026 expected below cannot contain bits
        // inherited from the process that runs the tests.
        umask(0);
        int rc = init_user();
        // A umask can only be read by setting another one; the call returns the mask that
        // init_user left behind.
        mode_t mask = umask(0);
        const char *cwd = getenv("GETCWD");
        char here[1024];
        // GETCWD is compared inside the child, because the test does not know in advance which
        // directory the child runs in. The last field shows that init_user exports USERNAME and
        // LOGNAME but leaves USER unset.
        std::printf("%d|%s|%s|%s|%03o|%d|%s", rc, getenv("USERNAME"), getenv("LOGNAME"),
                    getenv("VORN_SCM_GRP"), (unsigned)mask,
                    cwd && getcwd(here, sizeof here) && std::strcmp(cwd, here) == 0,
                    getenv("USER") ? "user" : "-");
        return 0;
    });
    std::string me = os_user();
    // VMASK was 020 and the result is 026: without USE_VMASK_AS_ABSOLUTE the value is not taken as
    // it stands, and the bits 006 are added to it. VORN_SCM_GRP was cleared and receives the user
    // name.
    EXPECT_EQ(r.out, "0|" + me + "|" + me + "|" + me + "|026|1|-") << r.err;

    r = in_child([&] {
        start(root, "envs");
        setenv("VMASK", "022", 1);
        setenv("USE_VMASK_AS_ABSOLUTE", "1", 1);
        setenv("VORN_SCM_GRP", "kept", 1);
        // Starting from 077 shows that an absolute VMASK replaces the inherited mask: 022 must
        // come out exactly, with none of the bits of 077 left over.
        umask(077);
        // The start of the VM differs from init_user in that it does export USER, which the
        // expectation below compares with the own name. A VORN_SCM_GRP that is already set is
        // kept.
        int rc = init_vshell_user();
        mode_t mask = umask(0);
        std::printf("%d|%03o|%s|%s", rc, (unsigned)mask, getenv("VORN_SCM_GRP"), getenv("USER"));
        return 0;
    });
    EXPECT_EQ(r.out, "0|022|kept|" + me) << r.err;
}

TEST(UserStart, ServersKeepAnInheritedDirectory)
{
    VseRoot root;
    user_file(root, "");
    auto r = in_child([&] {
        start(root, "server");
        // The child does not run in this directory, so the value can only come out again if
        // init_server_user leaves it alone. In ExportsAndUmask a cleared GETCWD is filled with the
        // current directory instead.
        setenv("GETCWD", "/inherited", 1);
        int rc = init_server_user();
        std::printf("%d %s", rc, getenv("GETCWD"));
        return 0;
    });
    EXPECT_EQ(r.out, "0 /inherited") << r.err;
}

// The field t is the value given to the variable T, full is the expected result of get_tty_name(),
// and shortname is the expected user_info.tty, which has at most three characters in these cases.
struct TerminalCase { const char *t; const char *full; const char *shortname; };
// The directory part is dropped, so pts/12 becomes 12. The short form of console is its last three
// characters, ole. For tty12345 the leading tty is skipped and the next three characters, 123, are
// taken. A name that is short already, such as ab, stays whole.
const TerminalCase terminal_cases[] = {
    {"pts/12", "12", "12"},
    {"/dev/console", "console", "ole"},
    {"tty12345", "tty12345", "123"},
    {"ab", "ab", "ab"},
};

TEST(UserStart, TerminalNames)
{
    VseRoot root;
    user_file(root, "");
    for (const TerminalCase &c : terminal_cases) {
        auto r = in_child([&] {
            start(root, "tty");
            // T must be set after start(), which clears it; init_user is what reads it.
            setenv("T", c.t, 1);
            int rc = init_user();
            std::printf("%d|%s|%s", rc, get_tty_name(), user_info.tty);
            return 0;
        });
        EXPECT_EQ(r.out, std::string("0|") + c.full + "|" + c.shortname) << c.t << r.err;
    }
}

// The field want is the return value of init_user: 0 when the terminal is accepted, 2 when it is
// refused.
struct AccessCase { const char *usertype; const char *termauth; int want; };
// With T set to pts/12 the name that is compared is 12, as in TerminalNames. The word 12 therefore
// matches even with blanks after it, while the word pts/12 does not and gives 2.
const AccessCase terminal_access[] = {
    {"U", "", 0},              // an empty list allows every terminal
    {"U", "tty1 12   ", 0},    // the full terminal name among the words
    {"U", "tty1 pts/12", 2},
    {"S", "tty1", 0},          // the super user is never checked
};

TEST(UserStart, TerminalAuthorisation)
{
    VseRoot root;
    for (const AccessCase &c : terminal_access) {
        // The user type has to be written out for the U rows: the default is S, as
        // DefaultsFilesUserFileAndEnvironment shows, and with it the list would not be looked at.
        user_file(root, std::string("usertype: ") + c.usertype + "\ntermauth: " + c.termauth + "\n");
        auto r = in_child([&] {
            start(root, "tty");
            setenv("T", "pts/12", 1);
            std::printf("%d", init_user());
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.want)) << c.usertype << " '" << c.termauth << "' " << r.err;
    }
}

// The working window is checked against the local time of the user's zone;
// a zone that cannot be loaded is UTC, so the windows are built around the
// UTC time of now, an hour or more away from it.
TEST(UserStart, WorkingWindow)
{
    VseRoot root;
    // The time is taken once for the whole table. The windows are still valid when a later child
    // starts, because their nearest edge is 60 minutes away.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    int minutes = utc.tm_hour * 60 + utc.tm_min;
    // Moves the current minute of the day by offset and writes it as hours times 100 plus minutes.
    // The remainder is taken twice because % keeps the sign in C++: at 00:30 an offset of -60
    // gives -30, then 1410, which is 23:30 and becomes "2330". Leading zeros are not written, so
    // 00:05 is "5".
    auto hhmm = [&](int offset) {
        int m = ((minutes + offset) % 1440 + 1440) % 1440;
        return std::to_string(m / 60 * 100 + m % 60);
    };
    struct Case { std::string type, start, end; int want; };
    // Taking noon as an example, the second row is 1100 to 1300 and contains now. The third is
    // 1300 to 1100, a window that runs over midnight and leaves out noon, so init_user returns 3.
    // The fourth is 1300 to 1400, which has not begun yet. Run close to midnight, the same rows
    // swap which of them wraps, and the results must stay the same.
    const Case cases[] = {
        {"U", "0", "2400", 0},
        {"U", hhmm(-60), hhmm(60), 0},     // plain or wrapping past midnight, now inside
        {"U", hhmm(60), hhmm(-60), 3},     // the complement: now outside
        {"U", hhmm(60), hhmm(120), 3},
        {"S", hhmm(60), hhmm(120), 0},     // the super user is never checked
    };
    for (const Case &c : cases) {
        user_file(root, "usertype: " + c.type + "\nstarttime: " + c.start + "\nendtime: " + c.end +
                            "\ntimezone: Nowhere/Zone\n");
        auto r = in_child([&] {
            start(root, "window");
            std::printf("%d", init_user());
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.want)) << c.type << " " << c.start << "-" << c.end << r.err;
    }
}

TEST(UserStart, TimeZoneOfTheUser)
{
    const char *zone = "/usr/share/zoneinfo/Asia/Tokyo";
    // The zone data comes from the system, so the test is skipped where it is not installed.
    if (access(zone, R_OK) != 0) GTEST_SKIP() << "no zone file " << zone;
    VseRoot root;
    // copy_file does not create missing directories, so the path below lib/zoneinfo has to exist
    // first. The zone is copied there because it is looked up below the root of this test.
    std::filesystem::create_directories(root.path("lib/zoneinfo/Asia"));
    std::filesystem::copy_file(zone, root.path("lib/zoneinfo/Asia/Tokyo"));
    user_file(root, "timezone: Asia/Tokyo\n");
    auto r = in_child([&] {
        start(root, "zone");
        int rc = init_user();
        // Time 0 is midnight UTC on 1 January 1970, which is 9 o'clock in Tokyo. vorn_timezone
        // counts seconds west of UTC, so nine hours east is -9 * 3600 = -32400.
        time_t t = 0;
        struct tm *local = vorn_localtime(&t);
        std::printf("%d %ld %d", rc, vorn_timezone, local->tm_hour);
        return 0;
    });
    EXPECT_EQ(r.out, "0 -32400 9") << r.err;
}

TEST(UserStart, CompanyNumberFromTheEnvironment)
{
    VseRoot root;
    user_file(root, "compnr: 5\n");
    struct Case { const char *value; std::string want; };
    // A null value leaves the variable unset, and the 5 of the user file counts. 999 is the
    // highest value accepted here; 1000 and -1 make init_user return 1 and leave the 5 unchanged.
    const Case cases[] = {{nullptr, "0 5"}, {"999", "0 999"}, {"1000", "1 5"}, {"-1", "1 5"}};
    for (const Case &c : cases) {
        auto r = in_child([&] {
            start(root, "compnr");
            if (c.value) setenv("VSE_COMPNR", c.value, 1);
            int rc = init_user();
            std::printf("%d %d", rc, user_info.compnr);
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << (c.value ? c.value : "-");
        // The expected text begins with the return code, so a '1' there picks out the refused
        // rows. Only these must name the bad value in the log.
        if (c.value && c.want[0] == '1') {
            EXPECT_NE(r.err.find(std::string("Invalid VSE_COMPNR = ") + c.value), std::string::npos) << r.err;
        }
    }
}

TEST(UserStart, PackageCombinationFromTheEnvironment)
{
    VseRoot root;
    user_file(root, "pacc: fromfile\n");
    auto r = in_child([&] {
        start(root, "pacc");
        // Both sources hold a value, so the output tells which one wins: the variable goes before
        // pacc of the user file.
        setenv("PACKAGE_COMB", "b61a", 1);
        int rc = init_user();
        std::printf("%d %s", rc, alGetPacComb());
        return 0;
    });
    EXPECT_EQ(r.out, "0 b61a") << r.err;
}

TEST(UserResources, CompanyAuthorisation)
{
    VseRoot root;
    // The text is a row of three-digit company numbers: 001200 stands for 1 and 200, not for a
    // range from 1 to 200. That is why 2 is among the numbers tried below and has to be refused.
    // The type U is needed because the list does not bind the super user.
    user_file(root, "usertype: U\ncompauth: 001200\n");
    auto r = in_child([&] {
        start(root, "caut");
        int rc = init_user();
        std::printf("%d", rc);
        // The values cover both listed numbers, their neighbours and numbers outside 0 to 999. A
        // permission may be any value other than zero, so it is reduced to 0 or 1 before it is
        // printed.
        for (int n : {0, 1, 2, 200, 201, 999, 1000, -1}) std::printf(" %d", compnr_change_allowed(n) != 0);
        // The type is changed in the running process, after init_user. Company 2, refused just
        // before, is now allowed, so the type is looked at when the question is asked and not only
        // at the start.
        user_info.usertype = 'S';
        std::printf(" %d", compnr_change_allowed(2) != 0);
        return 0;
    });
    EXPECT_EQ(r.out, "0 0 1 0 1 0 0 0 0 1") << r.err;
}

TEST(UserResources, ExecutionPermissions)
{
    VseRoot root;
    struct Case { const char *text; int want; };
    // The place of a character decides its bits. In the first place '1' gives 1 and '2' gives 2,
    // in the second '1' gives 4, and in the third '1' gives 8. So 211 is 2 + 4 + 8 = 14, and 101
    // is 1 + 8 = 9. Other characters add nothing but still take up their place: x1 is 4, and 3 is
    // 0.
    const Case cases[] = {{"1", 1}, {"2", 2}, {"211", 14}, {"101", 9}, {"x1", 4}, {"3", 0}};
    for (const Case &c : cases) {
        user_file(root, std::string("exec_perms: ") + c.text + "\n");
        auto r = in_child([&] {
            start(root, "perms");
            int rc = init_user();
            std::printf("%d %d", rc, user_info.exec_perms);
            return 0;
        });
        EXPECT_EQ(r.out, "0 " + std::to_string(c.want)) << c.text << r.err;
    }
}

TEST(UserResources, DatePatterns)
{
    VseRoot root;
    struct Case { const char *format, *sep, *two, *four, *four_sep; };
    // One format and one separator give three patterns: the short one with separators, the one
    // with a four-digit year without them, and the one with both. For DDMMYY and '-' these are
    // DD-MM-YY, DDMMYYYY and DD-MM-YYYY. The second row has the year in front, so the widening may
    // not depend on its place.
    const Case cases[] = {
        {"DDMMYY", "-", "DD-MM-YY", "DDMMYYYY", "DD-MM-YYYY"},
        {"YYMMDD", "/", "YY/MM/DD", "YYYYMMDD", "YYYY/MM/DD"},
    };
    for (const Case &c : cases) {
        user_file(root, std::string("dateformat: ") + c.format + "\ndatesep: " + c.sep + "\n");
        auto r = in_child([&] {
            start(root, "dates");
            int rc = init_user();
            std::printf("%d %s %s %s", rc, user_info.date_pattern, user_info.date_pattern_long,
                        user_info.date_pattern_long_sep);
            return 0;
        });
        EXPECT_EQ(r.out, std::string("0 ") + c.two + " " + c.four + " " + c.four_sep) << r.err;
    }
}

TEST(UserResources, VrcPathList)
{
    VseRoot root;
    // The first n_vrc_path fixes the size of the list, and the later 9 must not change it. AB and
    // CD fill the two entries, so there is none left for EF and its lookup returns null. The start
    // still returns 0; the excess is only logged.
    user_file(root, "n_vrc_path: 2\nn_vrc_path: 9\nvrc_path: AB /one\nvrc_path: CD /two\n"
                    "vrc_path: AB /one\nvrc_path: EF /three\n");
    auto r = in_child([&] {
        start(root, "vrc");
        int rc = init_user();
        const char *cd = get_vrc_path("CD");
        std::printf("%d %d %s %s %s", rc, user_info.n_vrc_path, get_vrc_path("AB"), cd ? cd : "-",
                    get_vrc_path("EF") ? "EF" : "-");
        return 0;
    });
    EXPECT_EQ(r.out, "0 2 /one /two -") << r.err;
    EXPECT_NE(r.err.find("Too many or changed vrc_path entries, maximum 2 according to n_vrc_path"),
              std::string::npos)
        << r.err;

    // Without n_vrc_path before it, a vrc_path line makes the list take a size of 20. The path is
    // stored and the start succeeds, but the log asks for the right order.
    user_file(root, "vrc_path: XY /x\n");
    r = in_child([&] {
        start(root, "vrc");
        int rc = init_user();
        std::printf("%d %d %s", rc, user_info.n_vrc_path, get_vrc_path("XY"));
        return 0;
    });
    EXPECT_EQ(r.out, "0 20 /x") << r.err;
    EXPECT_NE(r.err.find("resource n_vrc_path should be defined before vrc_path"), std::string::npos);
}

TEST(UserResources, DefaultResourcesOnTheirOwn)
{
    VseRoot root;
    root.write("lib/defaults/all", "company: AllCo\n");
    // An entry with the own program's prefix is taken, one with another prefix is not. The foreign
    // one stands last, so it would win if the prefix were ignored.
    root.write("lib/defaults/tool", "tool.shell: /bin/tool\nother.shell: /bin/other\n");
    auto r = in_child([&] {
        start(root, "tool");
        // There is no user file in this test, and none is needed: the call loads the default files
        // alone. unicode_l2d is set by neither file, so the 1 expected for it is its value without
        // any setting.
        al_load_default_res();
        std::printf("%s %s %d", user_info.company, user_info.shell, unicode_l2d);
        return 0;
    });
    EXPECT_EQ(r.out, "AllCo /bin/tool 1") << r.err;
}

// ---- who may act as the user ---------------------------------------------------------------

// The VM checks a mapped user against the unixuser list of the user file.
TEST(UserAccess, MappedUserNeedsAnAllowedOsUser)
{
    VseRoot root;
    root.write("lib/user/c/c" + os_user(), "vornuser: jan\n");
    struct Case { std::string unixuser; int want; };
    // An empty list refuses every mapped user, unlike an empty termauth, which allows every
    // terminal. The last row puts the OS user between blanks, a semicolon, a tab and a comma, so
    // each of these has to end a name. The value 4 is the return code of a refused start, and the
    // name stays jan even then.
    const Case cases[] = {
        {"", 4},
        {"daemon", 4},
        {" daemon ;\t" + os_user() + " ,bin", 0},
    };
    for (const Case &c : cases) {
        root.write("lib/user/u/ujan", "unixuser: " + c.unixuser + "\n");
        auto r = in_child([&] {
            start(root, "vshell");
            std::printf("%d %s", init_vshell_user(), user_info.user_name);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.want) + " jan") << "'" << c.unixuser << "' " << r.err;
    }
}

// A name taken from USER or PROCBOOT_USER is checked in every variant,
// plain programs and servers included; a name from the OS user is not.
TEST(UserAccess, NamesFromTheEnvironmentAreCheckedEverywhere)
{
    VseRoot root;
    std::string me = os_user();
    // The field variant selects the start function in the child: 1 is init_vshell_user, 6 is
    // init_server_user and anything else is init_user. The word me in unixuser is replaced by the
    // name of the OS user, which is only known at run time.
    struct Case { const char *variable; const char *unixuser; int variant; int want; };
    // The variable always carries the own name, so a refusal comes from the list alone and not
    // from a foreign name. The last two rows set no variable: there the empty list does no harm,
    // not even in the VM.
    const Case cases[] = {
        {"USER", "", 2, 4},
        {"USER", "", 6, 4},
        {"USER", "", 1, 4},
        {"PROCBOOT_USER", "", 2, 4},
        {"PROCBOOT_USER", "", 1, 4},
        {"USER", "me", 2, 0},
        {"PROCBOOT_USER", "me", 6, 0},
        {nullptr, "", 2, 0},
        {nullptr, "", 1, 0},
    };
    for (const Case &c : cases) {
        user_file(root, std::string("unixuser: ") + (std::strcmp(c.unixuser, "me") == 0 ? me : "") + "\n");
        auto r = in_child([&] {
            // start() is not used because it would clear the variable under test, which has to be
            // in place before set_vse and log_set_progname settle the name.
            for (const char *v : start_vars) unsetenv(v);
            if (c.variable) setenv(c.variable, me.c_str(), 1);
            set_vse(root.root().c_str());
            log_set_progname("check", LOG_DEST_STDERR);
            int rc = c.variant == 1 ? init_vshell_user() : c.variant == 6 ? init_server_user() : init_user();
            std::printf("%d", rc);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.want))
            << (c.variable ? c.variable : "-") << " '" << c.unixuser << "' " << c.variant << r.err;
    }
}

// An unprivileged user cannot take another user's name or settings through
// the environment.
TEST(UserAccess, OthersMayNotActAsAnotherUser)
{
    struct passwd *nobody = getpwnam("nobody");
    // Only root can switch the child to another account, so the test is skipped for other users
    // and where there is no account nobody.
    if (getuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    VseRoot root;
    // The tree was made by root, and the child gives up root's rights before it reads it. Without
    // search permission on these directories it could not reach its user file.
    chmod(root.root().c_str(), 0755);
    for (const char *d : {"lib", "lib/defaults", "lib/user", "log"}) chmod(root.path(d).c_str(), 0755);
    root.write("lib/user/u/uroot", "unixuser: root\ncompany: RootCo\n");
    // The list names root and not nobody. The first two rows still return 0, which shows that the
    // refused name was not used and that the own name did not count as one from the environment.
    root.write("lib/user/u/unobody", "unixuser: root\ncompany: NobodyCo\n");
    chmod(root.path("lib/user/u").c_str(), 0755);
    struct Case { const char *variable, *value; std::string want; };
    // In the third row USER holds the own name. It is accepted as a name from the variable, is
    // then checked against the list, which holds only root, and gives 4. The company is filled in
    // all the same, so the settings are loaded even when the access is refused.
    const Case cases[] = {
        {"USER", "root", "nobody 0 NobodyCo"},   // root is not taken: the own name and settings
        {"PROCBOOT_USER", "root", "nobody 0 NobodyCo"},
        {"USER", "nobody", "nobody 4 NobodyCo"},  // a name from USER must be in the unixuser list
    };
    for (const Case &c : cases) {
        auto r = in_child([&] {
            // The order matters: the groups and the group id have to be changed while the process
            // is still root, since after setuid it may no longer do so. A failure returns 99,
            // which the check of the status below reports, so the test never goes on with root's
            // rights.
            if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                return 99;
            for (const char *v : start_vars) unsetenv(v);
            setenv(c.variable, c.value, 1);
            set_vse(root.root().c_str());
            log_set_progname("other", LOG_DEST_STDERR);
            int rc = init_user();
            std::printf("%s %d %s", user_info.user_name, rc, user_info.company);
            return 0;
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want) << c.variable << "=" << c.value << " " << r.err;
    }
    // The counterpart of the third row: the same USER, but now the list names nobody, and the
    // return value changes from 4 to 0.
    root.write("lib/user/u/unobody", "unixuser: nobody\ncompany: NobodyCo\n");
    auto r = in_child([&] {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            return 99;
        for (const char *v : start_vars) unsetenv(v);
        setenv("USER", "nobody", 1);
        set_vse(root.root().c_str());
        log_set_progname("other", LOG_DEST_STDERR);
        int rc = init_user();
        std::printf("%s %d %s", user_info.user_name, rc, user_info.company);
        return 0;
    });
    EXPECT_EQ(r.out, "nobody 0 NobodyCo") << r.err;
}

// ---- date and currency formats -------------------------------------------------------------

const char datecurr[] =
    "A|001|EURUSD|DMY2|HM|UTC1\n"
    "  C|EURUSD|$|###.##\r\n"
    "\tC|EUREUR|E|#.###,##\n"
    "D|DMY2|DMY|%d-%m-%y\n"
    "X|ignored\n"
    "\n"
    "D|YMD|YMD|\n"
    "T|HM|HM|%H:%M\n"
    "A|002|EUREUR\n";

// The field tag selects the lookup function, and a null code asks for the default of the company.
// out receives the field after the code and out_k the field k places after that one; rc is the
// expected return value.
struct FormatCase { int tag; const char *code; int k; int rc; const char *out, *out_k; };
// For a null code the A line of company 1 supplies the code: the currency is EURUSD and the date
// DMY2, which leads on to the line with DMY and %d-%m-%y. A lookup that finds its line but no text
// in field k returns 1 and still fills out, as YMD shows. When no line matches, both texts are
// empty.
const FormatCase format_cases[] = {
    {'C', "EURUSD", 1, 0, "$", "###.##"},
    {'C', "EUREUR", 1, 0, "E", "#.###,##"},
    {'C', nullptr, 1, 0, "$", "###.##"},       // the default currency of company 1
    {'D', "DMY2", 1, 0, "DMY", "%d-%m-%y"},
    {'D', nullptr, 1, 0, "DMY", "%d-%m-%y"},
    {'D', "YMD", 1, 1, "YMD", ""},             // an empty field
    {'D', "DMY", 1, 1, "", ""},                // a code is matched whole
    {'T', "HM", 1, 0, "HM", "%H:%M"},
    {'T', "HM", 5, 1, "HM", ""},               // a missing field
    {'U', "UTC1", 1, 1, "", ""},               // no U line at all
};

// Maps the tag of a table row to the function for that kind of line, so that one loop can test all
// four. Any tag other than C, D or T goes to the UTC lookup.
int lookup(int tag, const char *code, int k, char *out, char *out_k, int n)
{
    switch (tag) {
    case 'C': return get_currency_format(code, k, out, out_k, n);
    case 'D': return get_date_format(code, k, out, out_k, n);
    case 'T': return get_time_format(code, k, out, out_k, n);
    default: return get_utc_format(code, k, out, out_k, n);
    }
}

TEST(UserDatecurr, Lookups)
{
    VseRoot root;
    root.write("lib/datecurr", datecurr);
    auto r = in_child([&] {
        start(root, "formats");
        // The lookups work on what this call has read. The unknown X line and the empty line in
        // the text must not make it fail; a failure would leave the output empty and the
        // comparison below would show it.
        if (read_datecurr_info() != 0) return 9;
        for (const FormatCase &c : format_cases) {
            // The buffers start with a question mark, so an expected empty text proves that a
            // failed lookup clears them and does not just leave them alone.
            char out[64] = "?", out_k[64] = "?";
            int rc = lookup(c.tag, c.code, c.k, out, out_k, 1);
            std::printf("%d[%s][%s]\n", rc, out, out_k);
        }
        char text[64];
        // The A line of company 2 holds only a currency. The currency code is therefore found,
        // while the UTC code asked for further down returns 1 with an empty text.
        int rc = get_default_currency_code(text, 2);
        std::printf("%d %s", rc, text);
        rc = get_default_time_code(text, 1);
        std::printf(" %d %s", rc, text);
        rc = get_default_utc_code(text, 2);
        std::printf(" %d [%s]", rc, text);
        // Both output pointers may be null when only the return value matters: 0 for a code that
        // exists and 1 for one that does not.
        std::printf(" %d %d", get_date_format("DMY2", 1, nullptr, nullptr, 1),
                    get_date_format("NONE", 1, nullptr, nullptr, 1));
        return 0;
    });
    std::string want;
    for (const FormatCase &c : format_cases)
        want += std::to_string(c.rc) + "[" + c.out + "][" + c.out_k + "]\n";
    want += "0 EUREUR 0 HM 1 [] 0 1";
    EXPECT_EQ(r.out, want) << r.err;
    EXPECT_NE(r.err.find("Invalid tag in datecurr (X)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("get_format_entry pattern 'DMY' index 5 entry 1 not found\n"), std::string::npos);
    EXPECT_NE(r.err.find("default currency code not filled"), std::string::npos);
}

TEST(UserDatecurr, HiddenFormatErrors)
{
    VseRoot root;
    root.write("lib/datecurr", datecurr);
    // Without a default the variable counts only where a file sets the resource.
    root.write("lib/defaults/all", "hide_format_errors: 0\n");
    auto r = in_child([&] {
        start(root, "formats");
        // The variable is set after start(), which clears it, but before al_load_default_res,
        // which must see it together with the resource.
        setenv("HIDE_FORMAT_ERRORS", "1", 1);
        al_load_default_res();
        read_datecurr_info();
        char out[64];
        // Neither pair has a line of its own, and only the log is checked. The setting silences
        // the first lookup but not the second, because it does not cover a code whose first
        // currency, USD, has no format.
        get_currency_format("EURGBP", 1, nullptr, out, 1);   // amount format EUR exists
        get_currency_format("USDGBP", 1, nullptr, out, 1);
        return 0;
    });
    EXPECT_EQ(r.err.find("EURGBP"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("get_format_entry pattern 'USDGBP' index 3 entry 1, format code USD not found\n"),
              std::string::npos)
        << r.err;
}

// The VM reads the file at start-up; the line last found is tried first, and
// a lookup after it still finds earlier lines.
TEST(UserDatecurr, ReadByTheVmStart)
{
    VseRoot root;
    root.write("lib/datecurr", datecurr);
    user_file(root, "");
    auto r = in_child([&] {
        start(root, "vshell");
        // read_datecurr_info is not called here, so the lookups can only succeed if the start of
        // the VM has read the file.
        int rc = init_vshell_user();
        char a[64], b[64], c[64];
        // EUREUR stands below EURUSD in the file. The second lookup thus has to go back to an
        // earlier line, and the third forward again. The third also passes a null out_k, so only
        // the text directly after the code is fetched.
        int r1 = get_currency_format("EUREUR", 1, nullptr, a, 1);
        int r2 = get_currency_format("EURUSD", 1, nullptr, b, 1);
        int r3 = get_currency_format("EUREUR", 0, c, nullptr, 1);
        std::printf("%d %d%d%d %s %s %s", rc, r1, r2, r3, a, b, c);
        return 0;
    });
    EXPECT_EQ(r.out, "0 000 #.###,## ###.## E") << r.err;
}

}  // namespace
