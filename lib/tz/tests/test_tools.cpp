// Tests of the programs `date` and `zonedump`, run as users run them: the
// real binaries in a throw-away installation root with zone files copied
// from the system's zone data.
//
// `date` never sets this machine's clock here: every command line that holds
// a value or -a runs in a child that has dropped to the user "nobody", so the
// test sees the refusal; a privileged run only ever shows the time.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/tests/fork_child.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"
#include "tests/support/sanitizer.h"

using vse_test::bin_dir;
using vse_test::in_child;
using vse_test::run_program;
using vse_test::VseRoot;
namespace fs = std::filesystem;

// Runs the installed date and zonedump binaries against a temporary root and compares output,
// errors and exit status with fixed texts or with the system's own zone tools. ToolRoot supplies
// the zone files, user files and environment; each test builds one and, where it depends on real
// zones, skips if the system has no data for them. Command lines that could set the clock go
// through date_as_nobody, which gives up privileges before it starts the program. The ambiguity
// checks add a preloaded library so that the steps after a successful setting can be seen.
static std::string slurp(const std::string &path)
{
    std::string data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// An installation root that "nobody" can read, with zone files from the
// system, user files that name Europe/Amsterdam, and VORNTZ to match.
class ToolRoot {
public:
    // Copies the zones, writes the user files and then opens up the permissions, in that order,
    // because the permission pass covers just what exists by then. A file a test adds later needs
    // its own permissions.
    ToolRoot()
    {
        for (const char *zone : {"Europe/Amsterdam", "America/New_York", "Europe/Moscow", "Australia/Sydney",
                                 "Asia/Tokyo", "GMT"}) {
            std::string data = slurp(std::string("/usr/share/zoneinfo/") + zone);
            // An absent zone file reads as empty; its name is kept so that tests can skip with a
            // reason.
            if (data.empty()) missing = zone;
            root.write(std::string("lib/zoneinfo/") + zone, data);
        }
        for (const char *user : {"root", "nobody"}) root.write(std::string("lib/user/u/u") + user, "timezone: Europe/Amsterdam\n");
        // The tests may run under any account, so the current user gets a file too; for root or
        // nobody this rewrites the same text.
        if (struct passwd *pw = getpwuid(getuid())) root.write(std::string("lib/user/u/u") + pw->pw_name, "timezone: Europe/Amsterdam\n");
        for (auto &entry : fs::recursive_directory_iterator(root.root()))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        // The recursive walk leaves out the directory it starts from, so the root is opened
        // separately.
        fs::permissions(root.root(), fs::perms(0755));
        // Writable for everyone, because the programs also run as "nobody" in this root.
        fs::permissions(root.path("log"), fs::perms(0777));
    }
    VseRoot root;
    std::string missing;
    // TZ names another zone than VORNTZ on purpose: a program that followed TZ would show Tokyo
    // time and fail the comparisons with Amsterdam.
    std::map<std::string, std::string> env = {{"VORNTZ", "Europe/Amsterdam"}, {"TZ", "Asia/Tokyo"}};
};

// Runs `date` with the arguments as the user "nobody" (as it is when the
// test itself does not run privileged), never with privileges.
static vse_test::ChildResult date_as_nobody(const ToolRoot &r, const std::vector<std::string> &args)
{
    return in_child([&] {
        if (getuid() == 0 || geteuid() == 0) {
            struct passwd *pw = getpwnam("nobody");
            // The order matters: groups and group id can be changed just while the process is
            // still privileged, so setuid comes last. A failure at any step ends the child before
            // date is started.
            if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) return 126;
        }
        // Checks the result once more, so that date is not reached with a real or effective user
        // id of 0.
        if (geteuid() == 0 || getuid() == 0) return 127;
        // Set in the child, so the test process keeps its own environment.
        for (auto &[k, v] : r.env) setenv(k.c_str(), v.c_str(), 1);
        unsetenv("USER");
        std::string path = bin_dir() + "/date";
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached just when execv fails. 125, 126 and 127 differ from the 0 and 1 that the tests
        // expect, so a child that did not get as far as date fails the test.
        return 125;
    });
}

static const char kUsage[] = "date: usage is date [-u] [-c] [-n] [-d dst] [-t min-west] [-a sss.fff] "
                             "[[yyyy]mmddhhmm[yyyy][.ss]] [+format] [-v|-V]\n";

// The local time of now in Europe/Amsterdam by the system library (TZ set
// in the test only), formatted with the system's strftime.
static std::string system_now(const char *format)
{
    // The full path makes the C library read the system's own zone file, not the copy in the root,
    // which keeps the comparison independent.
    setenv("TZ", "/usr/share/zoneinfo/Europe/Amsterdam", 1);
    tzset();
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[128];
    strftime(buf, sizeof buf, format, &tm);
    unsetenv("TZ");
    // Without a second tzset the C library would keep using Amsterdam after the variable is gone.
    tzset();
    return buf;
}

TEST(DateTool, ShowsTheTimeOfTheUsersZone)
{
    ToolRoot r;
    if (!r.missing.empty()) GTEST_SKIP() << "no system zone data for " << r.missing;
    // Taken before and after the run, since the minute may change in between; the output has to
    // match one of the two.
    std::string before = system_now("%Y-%m-%d %H:%M %Z");
    auto shown = run_program("date", {"+%Y-%m-%d %H:%M %Z"}, "", r.env);
    std::string after = system_now("%Y-%m-%d %H:%M %Z");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.out == before + "\n" || shown.out == after + "\n") << shown.out << " vs " << before;

    auto plain = run_program("date", {}, "", r.env);
    EXPECT_EQ(plain.status, 0);
    // "CES?T" accepts CET and CEST, so the test holds in winter and summer; seconds up to 69 leave
    // room for a leap second.
    EXPECT_TRUE(std::regex_match(plain.out, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 1-3][0-9] "
                                                       "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] CES?T [0-9]{4}\n")))
        << plain.out;

    auto utc = run_program("date", {"-u", "+%Z %z"}, "", r.env);
    EXPECT_EQ(utc.out, "GMT z\n") << "%z is no conversion of this format";
    auto empty = run_program("date", {"+"}, "", r.env);
    EXPECT_EQ(empty.out, "\n");
    auto version = run_program("date", {"-V"}, "", r.env);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.err.find("6.2"), std::string::npos);
}

TEST(DateTool, CommandLineErrors)
{
    ToolRoot r;
    struct Case { std::vector<std::string> args; std::string err; };
    // The usage text is appended to each expected error. The "multiple" errors for -d and -t end
    // without a newline, so there the usage follows on the same line.
    const Case cases[] = {
        {{"-d", "5x"}, "date: error: bad command line -d value \"5x\", must be a non-negative number\n"},
        {{"-d", "1", "-d", "2"}, "date: error: multiple -d's used"},
        {{"-t", "1", "-t", "2"}, "date: error: multiple -t's used"},
        {{"-t", "+6x"}, "date: error: bad command line -t value \"+6x\", must be a number\n"},
        {{"+%Y", "+%m"}, "date: error: multiple formats in command line\n"},
        {{"-q"}, std::string(bin_dir() + "/date: invalid option -- 'q'\n")},
    };
    for (const Case &c : cases) {
        // None of these command lines holds a value or -a, so they can run under the test's own
        // user.
        auto p = run_program("date", c.args, "", r.env);
        EXPECT_EQ(p.status, 1) << c.args[0];
        EXPECT_EQ(p.err, c.err + kUsage) << c.args[0];
        EXPECT_EQ(p.out, "");
    }
    // A valid -t is no error: the option is dropped with a warning and the time is still shown.
    auto warned = run_program("date", {"-t", "+60", "+%Y"}, "", r.env);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err, "date: warning: kernel doesn't keep -d/-t information, option ignored\n");
    EXPECT_EQ(warned.out, system_now("%Y") + "\n");
}

TEST(DateTool, ValuesAreCheckedAndSettingTheClockIsRefusedWithoutPrivileges)
{
    ToolRoot r;
    if (!r.missing.empty()) GTEST_SKIP() << "no system zone data for " << r.missing;
    struct Case { std::vector<std::string> args; std::string err; };
    // The digit count selects the reading: 4 digits are hhmm, 8 are mmddhhmm, 10 have a two-digit
    // year at one end and 12 a four-digit one. So "13011200" fails on month 13, and "202003290230"
    // names 02:30 on the night when Amsterdam went from 02:00 straight to 03:00.
    const Case bad[] = {
        {{"1230.61"}, "time \"1230.61\", out of range seconds given"},
        {{"202003290230"}, "time \"202003290230\", time skipped when clock springs forward"},
        {{"13011200"}, "time \"13011200\", out of range value given"},
        // Two-digit years are of this century: 2050 does not fit, 1950 is no reading.
        {{"0101000050"}, "time \"0101000050\", out of range value given"},
        {{"5001010000"}, "time \"5001010000\", out of range value given"},
        {{"12a0"}, "time \"12a0\", contains a nondigit"},
        {{"1230.5"}, "time \"1230.5\", seconds part is not two digits"},
        {{"123"}, "time \"123\", main part is wrong length"},
        {{"12"}, "time \"12\", main part is wrong length"},
        {{"-a", "1x"}, "-a value \"1x\", must be a number"},
    };
    for (const Case &c : bad) {
        auto p = date_as_nobody(r, c.args);
        EXPECT_EQ(p.status, 1) << c.args[0];
        // Every message about a value has the same start and is followed by the usage text; the
        // table holds just the part between.
        EXPECT_EQ(p.err, "date: error: bad command line " + c.err + "\n" + kUsage) << c.args[0];
    }
    auto twice = date_as_nobody(r, {"-a", "1", "-a", "2"});
    EXPECT_EQ(twice.err, std::string("date: error: multiple -a's used") + kUsage);
    auto values = date_as_nobody(r, {"1230", "1231"});
    EXPECT_EQ(values.err, std::string("date: error: multiple values in command line\n") + kUsage);

    // Accepted values reach the clock, which refuses; the time is shown after the error.
    for (std::vector<std::string> args : {std::vector<std::string>{"0607121530"}, {"-u", "200610061208"},
                                          {"1230", "+%Y"}, {"12311230.05"},
                                          {"0101000037"}}) {
        auto p = date_as_nobody(r, args);
        EXPECT_EQ(p.status, 1) << args[0];
        // The comparison is exact, so the ambiguous "0607121530" must not bring its warning here:
        // that comes after a successful setting.
        EXPECT_EQ(p.err, "date: error: stime: Operation not permitted\n") << args[0];
        // The full default form is expected even for the case with "+%Y": after the refusal the
        // time is not shown in the requested format.
        EXPECT_TRUE(std::regex_match(p.out, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] .* (CES?T|GMT) [0-9]{4}\n")))
            << p.out;
    }
    // The sign and the fraction are accepted as a number, so the refusal comes from adjtime and
    // not from the check of the value.
    auto adjust = date_as_nobody(r, {"-a", "-1.5"});
    EXPECT_EQ(adjust.status, 1);
    EXPECT_EQ(adjust.err, "date: error: adjtime: Operation not permitted\n");
}

// ---- zonedump -------------------------------------------------------------------------

static std::vector<std::string> lines_of(const std::string &text)
{
    // A newline at the end of the text does not produce an extra empty line, so indexes counted
    // from the back hit real lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The transition lines of 1970..2037 (by their UTC time) of a verbose listing.
static std::vector<std::string> transitions_1970_2037(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    // Captures the year on the GMT side. Filtering on it drops the lines for the ends of the
    // 32-bit range, such as "Fri Dec 13 20:45:52 1901 GMT", which are no transitions.
    std::regex line_re(".*  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} ([0-9]{4}) GMT = .*");
    for (const std::string &line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re)) continue;
        int year = std::stoi(m[1]);
        if (year >= 1970 && year <= 2037) out.push_back(line);
    }
    return out;
}

TEST(ZonedumpTool, TransitionsAgreeWithTheSystemsZdump)
{
    if (access("/usr/bin/zdump", X_OK) != 0) GTEST_SKIP() << "no zdump on this machine";
    ToolRoot r;
    if (!r.missing.empty()) GTEST_SKIP() << "no system zone data for " << r.missing;
    for (const char *zone : {"Europe/Amsterdam", "America/New_York", "Europe/Moscow", "Australia/Sydney", "Asia/Tokyo"}) {
        auto ours = run_program("zonedump", {"-s", zone}, "", r.env);
        ASSERT_EQ(ours.status, 0);
        // Limited to the same years as the filter on our side, so the two lists can be compared as
        // a whole, order included.
        auto sys = run_program("/usr/bin/zdump", {"-v", "-c", "1970,2038", zone}, "", {{"TZ", "UTC0"}});
        std::vector<std::string> want;
        for (std::string line : lines_of(sys.out)) {
            // Rewrites a system line into our form: "... 01:00:00 1979 UT = ... CET isdst=0
            // gmtoff=3600" becomes "... 01:00:00 1979 GMT = ... CET isdst=0". Lines without " UT =
            // " hold no converted time and are passed over.
            size_t ut = line.find(" UT = ");
            if (ut == std::string::npos) continue;
            line.replace(ut, 6, " GMT = ");
            line.erase(line.find(" gmtoff="));
            want.push_back(line);
        }
        EXPECT_EQ(transitions_1970_2037(lines_of(ours.out)), want) << zone;
    }
}

TEST(ZonedumpTool, ListingsAndNames)
{
    ToolRoot r;
    if (!r.missing.empty()) GTEST_SKIP() << "no system zone data for " << r.missing;
    auto utc = run_program("zonedump", {"-s", "UTC0"}, "", r.env);
    EXPECT_EQ(utc.status, 0);
    // UTC0 has no changes, so just the frame of a listing is left: the lowest 32-bit time and a
    // day after it, then a day before the highest and the highest itself.
    EXPECT_EQ(utc.out, "UTC0  Fri Dec 13 20:45:52 1901 GMT = Fri Dec 13 20:45:52 1901 UTC isdst=0\n"
                       "UTC0  Sat Dec 14 20:45:52 1901 GMT = Sat Dec 14 20:45:52 1901 UTC isdst=0\n"
                       "UTC0  Mon Jan 18 03:14:07 2038 GMT = Mon Jan 18 03:14:07 2038 UTC isdst=0\n"
                       "UTC0  Tue Jan 19 03:14:07 2038 GMT = Tue Jan 19 03:14:07 2038 UTC isdst=0\n");

    // The listing stops at 1 January 1980: its last change is that of September 1979.
    auto cut = lines_of(run_program("zonedump", {"-s", "-c", "1980", "Europe/Amsterdam"}, "", r.env).out);
    ASSERT_GE(cut.size(), 4u);
    // The last two lines are the ones for January 2038, which the cutoff does not remove, so the
    // last change is third from the end. The size check above keeps these indexes valid.
    EXPECT_EQ(cut[cut.size() - 3],
              "Europe/Amsterdam  Sun Sep 30 01:00:00 1979 GMT = Sun Sep 30 02:00:00 1979 CET isdst=0");
    EXPECT_EQ(cut[cut.size() - 1], "Europe/Amsterdam  Tue Jan 19 03:14:07 2038 GMT = Tue Jan 19 04:14:07 2038 CET isdst=0");

    // Current time: one line per name, padded to the longest; an unknown zone is UTC named GMT.
    auto now = lines_of(run_program("zonedump", {"Europe/Amsterdam", "UTC0", "No/Such"}, "", r.env).out);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(std::regex_match(now[0], std::regex("Europe/Amsterdam  [A-Z][a-z]{2} .* 20[0-9]{2} CES?T")))
        << now[0];
    // The longest name has 16 characters and two blanks follow it, so the time starts at column 18
    // and "UTC0" is followed by 14 blanks.
    EXPECT_TRUE(std::regex_match(now[1], std::regex("UTC0              [A-Z][a-z]{2} .* UTC"))) << now[1];
    EXPECT_TRUE(std::regex_match(now[2], std::regex("No/Such           [A-Z][a-z]{2} .* GMT"))) << now[2];

    // Without names: the user's time-zone setting.
    auto mine = run_program("zonedump", {}, "", r.env);
    // The zone comes from the settings of ToolRoot; a listing for Asia/Tokyo would mean that TZ
    // was used instead.
    EXPECT_TRUE(std::regex_match(mine.out, std::regex("Europe/Amsterdam  .* CES?T\n"))) << mine.out << mine.err;

    std::string usage = "usage: " + bin_dir() + "/zonedump [ -s ] [-v|-V] [ -c sCutoff-year ] [ zonename ... ]\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"="}, {"-x"}}) {
        auto p = run_program("zonedump", args, "", r.env);
        EXPECT_EQ(p.status, 1);
        // Searched for instead of compared, because an unknown option may bring a message of its
        // own before the usage.
        EXPECT_NE(p.err.find(usage), std::string::npos) << p.err;
    }
}

TEST(ToolOutput, AFullStandardOutputIsAnError)
{
    ToolRoot r;
    struct Case { const char *program; const char *arg; std::string err; };
    const Case cases[] = {
        {"date", "+%Y", "date: error: couldn't write results\n"},
        {"zonedump", "UTC0", bin_dir() + "/zonedump: Error writing standard output standard output: No space left on device\n"},
    };
    for (const Case &c : cases) {
        auto p = in_child([&] {
            // Every write to this device fails with "no space left". Output to it is buffered, so
            // the error may appear as late as the final flush, and the programs must check that
            // too.
            int full = open("/dev/full", O_WRONLY);
            if (full < 0) return 99;
            // Replaces standard output alone; the error messages still arrive through the child's
            // standard error.
            dup2(full, 1);
            for (auto &[k, v] : r.env) setenv(k.c_str(), v.c_str(), 1);
            std::string path = bin_dir() + "/" + c.program;
            execl(path.c_str(), path.c_str(), c.arg, (char *)nullptr);
            // Marks a failed exec, as 99 marks a system without the device; neither is a status
            // the programs are expected to give.
            return 98;
        });
        if (p.status == 99) GTEST_SKIP() << "no /dev/full";
        EXPECT_EQ(p.status, 1) << c.program;
        EXPECT_EQ(p.err, c.err) << c.program;
    }
}

// ---- the checks after a value was set ----------------------------------------------

// A preload library for the unprivileged child: the clock call reports
// success without touching the clock, and the login records go to
// /dev/null, so that the checks after setting can be seen. Without it (or
// should it not load) the child's clock call is refused anyway.
static const char kFakeClock[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>
int clock_settime(clockid_t c, const struct timespec *ts) { (void)c; (void)ts; return 0; }
static int fake_open(const char *sym, const char *path, int flags, va_list ap)
{
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, sym);
    int mode = (flags & O_CREAT) ? va_arg(ap, int) : 0;
    if (strcmp(path, "/var/log/wtmp") == 0) path = "/dev/null";
    return real(path, flags, mode);
}
int open(const char *path, int flags, ...) { va_list ap; va_start(ap, flags); int fd = fake_open("open", path, flags, ap); va_end(ap); return fd; }
int open64(const char *path, int flags, ...) { va_list ap; va_start(ap, flags); int fd = fake_open("open64", path, flags, ap); va_end(ap); return fd; }
)";

TEST(DateTool, AmbiguousValuesAreReportedAfterSetting)
{
    VSE_SKIP_UNDER_SANITIZER("a preloaded clock library cannot come before the sanitizer runtime");
    ToolRoot r;
    if (!r.missing.empty()) GTEST_SKIP() << "no system zone data for " << r.missing;
    if (access("/usr/bin/cc", X_OK) != 0) GTEST_SKIP() << "no C compiler for the clock stand-in";
    std::string src = r.root.write("fakeclock.c", kFakeClock);
    std::string so = r.root.path("fakeclock.so");
    auto cc = run_program("/usr/bin/cc", {"-shared", "-fPIC", "-o", so, src, "-ldl"});
    if (cc.status != 0) GTEST_SKIP() << "cannot build the clock stand-in: " << cc.err;
    // The library was made after ToolRoot had set its permissions, and "nobody" has to be able to
    // load it.
    fs::permissions(so, fs::perms(0755));
    // date_as_nobody sets this in the child right before execv, so the library is loaded into date
    // and not into the test process.
    r.env["LD_PRELOAD"] = so;

    struct Case { std::vector<std::string> args; int status; std::string err; };
    // "0607121530" can be 7 June 2030 12:15 (year at the end) or 12 July 2006 15:30 (year at the
    // start). Both are summer time, two hours ahead of UTC, so the suggested commands hold 10:15
    // and 13:30. The warning makes the status 1 although the setting succeeded; the second case
    // has a single reading and ends with 0.
    const Case cases[] = {
        {{"0607121530"}, 1,
         "date: warning: ambiguous time \"0607121530\", year could be at start or end.\n"
         "Time was set as if you used\n\tdate -u 060710152030.00\n"
         "to get 06/07/30 12:15:00 (summer time).  Use\n"
         "\tdate -u 071213302006.00\n"
         "to get 07/12/06 15:30:00 (summer time).\n"},
        {{"-u", "200610061208", "+%Z"}, 0, ""},
    };
    for (const Case &c : cases) {
        auto p = date_as_nobody(r, c.args);
        EXPECT_EQ(p.status, c.status) << c.args[0];
        EXPECT_EQ(p.err, c.err) << c.args[0];
    }
    // 02:30 on 25 October 2020 happens twice; which of the two the clock got
    // depends on where the approximation starts (today), the warning shows both.
    std::string head = "date: warning: ambiguous time \"102502302020\", both standard and summer time versions exist.\n"
                       "Time was set as if you used\n";
    // 02:30 summer time is 00:30 UTC and 02:30 standard time is 01:30 UTC, which are the times in
    // the two commands.
    std::string summer = "\tdate -u 102500302020.00\nto get 10/25/20 02:30:00 (summer time)";
    std::string standard = "\tdate -u 102501302020.00\nto get 10/25/20 02:30:00 (standard time)";
    auto fold = date_as_nobody(r, {"102502302020"});
    EXPECT_EQ(fold.status, 1);
    // Either order is accepted, but both readings have to appear with their matching UTC command.
    EXPECT_TRUE(fold.err == head + summer + ".  Use\n" + standard + ".\n" ||
                fold.err == head + standard + ".  Use\n" + summer + ".\n")
        << fold.err;

    // Moscow went back from +4 to +3 hours, both standard time, on 26 October 2014.
    r.env["VORNTZ"] = "Europe/Moscow";
    // 01:30 came first at +4 (21:30 UTC on the 25th) and again at +3 (22:30 UTC). As both are
    // standard time, the summer-time wording would not tell them apart, and another message is
    // expected.
    auto twice = date_as_nobody(r, {"201410260130"});
    EXPECT_EQ(twice.status, 1);
    // Searching backwards from position 0 can match just at the start, so this compares the first
    // line and leaves the rest open.
    EXPECT_EQ(twice.err.rfind("date: warning: ambiguous time \"201410260130\", multiple matching times exist.\n", 0), 0u)
        << twice.err;
}
