// The daemon's pieces that need no database: expiry arithmetic, the
// quoting of the filter's command line, and the check of the print
// interface script's owner and mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "spool/sp_spoold.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

struct Hours { long day, hhmm; int64_t hours; long want_day, want_hhmm; };
const Hours hours[] = {
    {SP_EPOCH_DAY, 2210, 30, SP_EPOCH_DAY + 2, 410},    // 22:10 plus 30 hours
    {SP_EPOCH_DAY, 0, 0, SP_EPOCH_DAY, 0},
    {SP_EPOCH_DAY, 2359, 1, SP_EPOCH_DAY + 1, 59},
    {SP_EPOCH_DAY, 1200, 24 * 365, SP_EPOCH_DAY + 365, 1200},
    {3652059, 2300, 2, 3652059, 2359},                  // held at the last valid date
    {SP_EPOCH_DAY, 1000, INT64_MAX, 3652059, 2359},     // no overflow
};

TEST(SpooldTime, StorageHoursCarryIntoDaysAndStopAtTheLastDate)
{
    for (const Hours &h : hours) {
        long day = 0, hhmm = 0;
        sp_add_hours(h.day, h.hhmm, h.hours, &day, &hhmm);
        EXPECT_EQ(day, h.want_day) << h.hhmm << " + " << h.hours;
        EXPECT_EQ(hhmm, h.want_hhmm) << h.hhmm << " + " << h.hours;
    }
}

// What /bin/sh makes of a quoted word: the arguments it hands on.
std::string shell_words(const std::string &line)
{
    auto r = vse_test::run_program("/bin/sh", {"-c", "for a in " + line + "; do printf '[%s]' \"$a\"; done"});
    return r.out;
}

TEST(SpooldFilterCommand, TableValuesStayOneUnchangedArgument)
{
    const char *values[] = {
        "plain", "with blank", "it's", "$(touch /tmp/sp-quote-hit)", "a;b", "line\nfeed", "`id`", "'''", "",
    };
    for (const char *v : values) EXPECT_EQ(shell_words(sp_shell_quote(v)), "[" + std::string(v) + "]") << v;
    EXPECT_NE(access("/tmp/sp-quote-hit", F_OK), 0);
}

struct Mode { mode_t mode; gid_t group; bool breach, changed; mode_t after; };
const Mode modes[] = {
    {0775, 0, false, true, 0755},       // group root may write: only set to 0755
    {0700, 0, false, true, 0755},
    {0755, 0, false, false, 0755},
    {0775, 65534, true, false, 0775},   // another group may write: logged, left alone
    {0757, 0, true, false, 0757},       // others may write
};

std::string hooked;
void hook(const char *text) { hooked += text; hooked += '\n'; }

TEST(SpooldScript, ScriptsOthersCouldChangeAreReportedAndNotRun)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    log_set_log_hook(hook);
    sp.script = root.path("bin/lp6.2");
    sp.debug = -1;
    for (const Mode &m : modes) {
        root.write("bin/lp6.2", "#!/bin/sh\necho 7\n");
        ASSERT_EQ(chown(sp.script.c_str(), 0, m.group), 0);
        ASSERT_EQ(chmod(sp.script.c_str(), m.mode), 0);
        hooked.clear();
        // A block of lines goes to the default destinations, standard error among them.
        int dest = log_set_dest(LOG_DEST_STDERR | LOG_DEST_HOOK);
        testing::internal::CaptureStderr();
        lp_check();
        hooked += testing::internal::GetCapturedStderr();
        log_set_dest(dest);
        struct stat st;
        ASSERT_EQ(stat(sp.script.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m.after) << std::oct << m.mode;
        EXPECT_EQ(hooked.find("Possible security breach in " + sp.script) != std::string::npos, m.breach) << hooked;
        EXPECT_EQ(hooked.find("Lpcmd " + sp.script + " changed to mode 0755") != std::string::npos, m.changed)
            << hooked;
        // A script anyone could have changed is never run.
        int r = lp(-1, -1, {"-s", "Q1"});
        EXPECT_EQ(r, m.breach ? -1 : 7) << std::oct << m.mode;
    }
    // One owned by another user neither.
    ASSERT_EQ(chown(sp.script.c_str(), 65534, 0), 0);
    ASSERT_EQ(chmod(sp.script.c_str(), 0755), 0);
    hooked.clear();
    EXPECT_EQ(lp(-1, -1, {"-s", "Q1"}), -1);
    EXPECT_NE(hooked.find(sp.script + " not executable"), std::string::npos) << hooked;
    unlink(sp.script.c_str());
    EXPECT_EQ(lp(-1, -1, {"-s", "Q1"}), -1);
    EXPECT_NE(hooked.find(sp.script + " not found"), std::string::npos) << hooked;
    log_set_log_hook(nullptr);
}

TEST(SpooldScript, AnswerLinesArgumentsAndUser)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    sp.script = root.path("bin/lp6.2");
    std::string log = root.path("tmp/args");
    root.write("bin/lp6.2", "#!/bin/sh\nid -u > " + log + "\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                                "; done\necho \"-1 \"\necho \"reason one\"\necho more\n");
    chmod(sp.script.c_str(), 0755);
    // The unprivileged user must reach the script and its log.
    for (const char *d : {"", "/bin", "/tmp"}) chmod((root.root() + d).c_str(), 0777);
    sp.lp_timeout = 10;
    EXPECT_EQ(lp(65534, 65534, {"-p", "-d", "Queue one  ", "-n", "2", "-f", "/x y", "-u", "u"}), -1);
    EXPECT_EQ(lp_result, "-1 ");
    EXPECT_EQ(lp_error, "reason one");
    std::string args = root.read("tmp/args");
    EXPECT_EQ(args.substr(0, 6), "65534\n");
    // The machine identifier, then each value as one argument, cut of trailing blanks.
    EXPECT_NE(args.find("][-p][-d][Queue one][-n][2][-f][/x y][-u][u]"), std::string::npos) << args;
}

}  // namespace
