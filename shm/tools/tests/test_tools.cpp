// The area's programs as an administrator runs them: shmprobe writes the
// parameter file, shmadmin makes, shows and clears the area and starts the
// clock daemon, shmclock copes with dead and stopped daemons, vshcmd posts
// commands. Every scenario runs as one shell script in private IPC, PID and
// mount namespaces, so neither the area nor a daemon outlives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test writes a parameter file, or lets shmprobe write it, and then hands its whole scenario
// to a single run(). Every call of run() gets fresh namespaces, so an area made in one call is not
// there in the next. Files written below $VSE stay on disk, which is how a test reads them back
// once the script has ended.
struct AreaTools : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // shmadmin starts its companions by their installed names.
        for (const char *p : {"shmadmin", "shmclock", "shmprobe", "vshcmd"})
            fs::create_symlink(vse_test::bin_dir() + "/" + p, root.path(std::string("bin/") + p));
        // The clock program gets a second name that carries the release. A daemon started by
        // shmadmin runs under that name and one started by hand under the plain name, which lets
        // the clock test tell them apart with pgrep -x.
        fs::create_symlink(vse_test::bin_dir() + "/shmclock", root.path("bin/shmclock" VSE_RELEASE));
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        // The login comes from the real uid, with "root" when the password database has no entry
        // for it. The same user file goes into both folders.
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/u" + user, "timezone: UTC\n");
    }
    // Runs `script` with $B the programs' folder, in fresh namespaces.
    vse_test::ProgramResult run(const std::string &script, int timeout = 60)
    {
        // The shell's status is that of the script's last command, so status 0 only proves that
        // the script ran to its end. Steps that must work leave early with a code of their own,
        // such as exit 8 for a failed shmadmin -i; the other codes are echoed and checked in the
        // output.
        std::string body = "B=" + root.path("bin") + "\n" + script;
        // --fork makes the shell process 1 of the new PID namespace, so the kernel kills a clock
        // daemon still running when the shell ends. --mount-proc gives pgrep a /proc that lists
        // this namespace's processes and not the host's.
        return vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", body},
                                     "", {{"VSE", root.root()}}, timeout);
    }
    // A small area: two 1 MB segments at the default start.
    void small_param() { root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 2, SHM_DEFAULT_START, 0x100000))); }
};

TEST_F(AreaTools, ProbeWritesAParameterFileTheAreaIsMadeFrom)
{
    // The second probe has to run before shmadmin -i, while there is still no area, so that both
    // probes search the same free address space.
    auto r = run("$B/shmprobe -m 0 -s 1024 -n 4 > $VSE/lib/shm_param || exit 9\n"
                 "$B/shmprobe -m 0 -s 1024 -n 4 | grep SHM_START > $VSE/tmp/second\n"
                 "$B/shmadmin -i || exit 8\n"
                 "ipcs -m | grep -c ' 660 '\n"
                 "$B/shmclock -s\n"
                 "$B/shmadmin -s\n"
                 "$B/shmadmin -k; echo kill=$?\n"
                 "echo shm=$(tail -n +2 /proc/sysvipc/shm | wc -l) sem=$(tail -n +2 /proc/sysvipc/sem | wc -l)\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string param = root.read("lib/shm_param");
    EXPECT_TRUE(has(param, "\tSHM_START   = 0x200000000000\n")) << param;
    EXPECT_TRUE(has(param, "\tSHM_BUFSIZE = 1024\n\tSHM_MAXMEM  = 4\n}\n")) << param;
    EXPECT_TRUE(has(param, "# Segment layout: (1024Kb per segment)\n")) << param;
    // The file holds just the line grep picked, so a full comparison proves that the second probe
    // chose the same start address.
    EXPECT_EQ(root.read("tmp/second"), "\tSHM_START   = 0x200000000000\n");
    // 1024 KB is 1024 * 1024 = 1048576 bytes, or 0x100000. The step equals the segment size, so
    // the segments follow each other without a gap.
    EXPECT_TRUE(has(r.err, "BUFSZ 1048576, MAXATTCH 4, START 0x200000000000, STEP 0x100000\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Starting successful")) << r.err;
    EXPECT_TRUE(has(r.out, "Shmclock started: pid = ")) << r.out;
    // One segment of mode 660: the count's own line, wherever the clock's
    // start message, written by another process, fell.
    EXPECT_TRUE(has("\n" + r.out, "\n1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Shmclock info: pid = ")) << r.out;
    EXPECT_TRUE(has(r.err, "SEMID ")) << r.err;
    EXPECT_TRUE(has(r.err, "Shm Timer\t0x2")) << r.err;   // the clock block lies in the area
    EXPECT_TRUE(has(r.err, "Stopping successful")) << r.err;
    // tail -n +2 drops the heading of each /proc/sysvipc table, so 0 means that no segment and no
    // semaphore set is left.
    EXPECT_TRUE(has(r.out, "kill=0\nshm=0 sem=0\n")) << r.out;
}

TEST_F(AreaTools, ClearRefusesWhileAnotherProcessIsAttached)
{
    small_param();
    // vshcmd stays attached while it waits for an answer that never comes.
    auto r = run("$B/shmadmin -i 2>/dev/null || exit 8\n"
                 "$B/vshcmd -p -w 6 999999 & sleep 1\n"
                 "$B/shmadmin -k; echo kill=$?\n"
                 "$B/shmclock -s | grep -c 'Shmclock info'\n"
                 "wait\n"
                 "$B/shmadmin -k 2>/dev/null; echo kill=$?\n"
                 "echo shm=$(tail -n +2 /proc/sysvipc/shm | wc -l)\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The timing matters here: one second lets vshcmd attach, and its wait of 6 seconds has to
    // outlast that second, the refused -k and the clock query.
    EXPECT_TRUE(has(r.err, "Cannot remove ..# of attaches not eq 0")) << r.err;
    EXPECT_FALSE(has(r.err, "Stop ")) << r.err;   // the clock was left alone
    // The 1 after kill=1 is grep's count of the clock's info line, so the daemon still ran after
    // the refusal.
    EXPECT_TRUE(has(r.out, "kill=1\n1\n")) << r.out;
    // After "wait" vshcmd has given up and detached, and the same -k now succeeds.
    EXPECT_TRUE(has(r.out, "kill=0\nshm=0\n")) << r.out;
}

TEST_F(AreaTools, ClockReplacesADeadOrStoppedDaemon)
{
    small_param();
    // Two failures are played in turn. kill -9 leaves a pid in the clock block that no longer
    // exists; kill -STOP leaves a live pid whose time stands still. The last pgrep has no -x, so
    // it counts daemons under both names.
    auto r = run("$B/shmadmin -i 2>/dev/null || exit 8\n"
                 "old=$(pgrep -x shmclock6.2)\n"
                 "kill -9 $old; sleep 1\n"
                 "$B/shmclock -i; echo dead=$?\n"
                 "sleep 1; now=$(pgrep -x shmclock)\n"
                 "kill -STOP $now\n"
                 "$B/shmclock -k; echo stopkill=$?\n"
                 "$B/shmclock -i; echo stopped=$?\n"
                 "$B/shmclock -i; echo again=$?\n"
                 "kill -CONT $now; sleep 2\n"
                 "echo clocks=$(pgrep -c shmclock)\n"
                 "$B/shmclock -k; echo stop=$?\n"
                 "$B/shmclock -s; echo show=$?\n",
                 90);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Cannot access shmclock (pid ")) << r.err;
    EXPECT_TRUE(has(r.out, "dead=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Cannot access shmclock (time not updated)")) << r.err;
    EXPECT_TRUE(has(r.err, "Cannot stop shmclock")) << r.err;
    EXPECT_TRUE(has(r.out, "stopkill=1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "stopped=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Timer already running (pid ")) << r.err;
    // Status 2 sets "already running" apart from 0, a daemon started or replaced.
    EXPECT_TRUE(has(r.out, "again=2\n")) << r.out;
    // The replaced daemon sees another pid in its block and ends.
    EXPECT_TRUE(has(r.out, "clocks=1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "stop=0\n")) << r.out;
    // shmclock -k ends the daemon but not the area, so -s still finds the shared memory and ends
    // with 0.
    EXPECT_TRUE(has(r.err, "No shmclock running (shm resource allocated).")) << r.err;
    EXPECT_TRUE(has(r.out, "show=0\n")) << r.out;
}

TEST_F(AreaTools, BadInputIsRefused)
{
    // 40 segments exceed the limit of 30. The init has to fail before it creates anything, which
    // the zero counts for shm and sem confirm.
    root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 40)));
    auto r = run("$B/shmadmin -i; echo init=$?\n"
                 "echo shm=$(tail -n +2 /proc/sysvipc/shm | wc -l) sem=$(tail -n +2 /proc/sysvipc/sem | wc -l)\n"
                 "$B/shmadmin -i -k; echo two=$?\n"
                 "$B/shmadmin -x; echo illegal=$?\n"
                 "$B/vshcmd -x 1; echo vshcmd=$?\n"
                 "$B/vshcmd 1; echo nocommand=$?\n"
                 "$B/shmprobe -x; echo probe=$?\n"
                 "$B/shmclock -z; echo clock=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "size to big: may not exceed 30")) << r.err;
    EXPECT_TRUE(has(r.err, "Can not read shm_param\n")) << r.err;
    EXPECT_TRUE(has(r.out, "init=1\nshm=0 sem=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "usage: " + root.path("bin/shmadmin") + " [-iksmtavr]\n\t-i:\tinit\n")) << r.err;
    // The exit codes differ by program and are pinned as they are: shmadmin and shmclock show
    // their usage and end with 0, vshcmd and shmprobe with 1.
    EXPECT_TRUE(has(r.out, "two=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "illegal option -x\n")) << r.err;
    EXPECT_TRUE(has(r.out, "illegal=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, " [options] <vshell_pid>\n\n-v \t\t: Print version\n")) << r.err;
    // Both calls end in vshcmd's usage before it links the area, the first for an unknown option,
    // the second because a pid without a command is not enough.
    EXPECT_TRUE(has(r.out, "vshcmd=1\nnocommand=1\n")) << r.out;
    EXPECT_TRUE(has(r.err, " [-dtvV][-s KB][-m Mb][-n <nseg>]\n")) << r.err;
    EXPECT_TRUE(has(r.out, "probe=1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Usage: shmclock [-iksvu]\n\t-i\t: start timer\n")) << r.out;
    EXPECT_TRUE(has(r.out, "clock=0\n")) << r.out;
}

TEST_F(AreaTools, SegmentProbeAndMallocTest)
{
    small_param();
    // shmadmin -t reads its answers from standard input, one to a line. 31 is just over the limit
    // and is refused; 3 goes through.
    auto r = run("printf '31\\n64\\n' | $B/shmadmin -t\n"
                 "printf '3\\n64\\n' | $B/shmadmin -t\n"
                 "$B/shmadmin -i 2>/dev/null\n"
                 "$B/shmadmin -m 2>$VSE/tmp/m; echo malloc=$?\n"
                 "$B/shmadmin -k 2>/dev/null\n"
                 "echo shm=$(tail -n +2 /proc/sysvipc/shm | wc -l)\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "More than 30 not possible")) << r.err;
    EXPECT_TRUE(has(r.err, "ret -1\n")) << r.err;
    // Indexes start at 0, so addr[2] is the last of the three segments.
    EXPECT_TRUE(has(r.err, "addr[2]: 0x")) << r.err;
    EXPECT_TRUE(has(r.err, "step  ")) << r.err;
    EXPECT_TRUE(has(r.err, "ret 0\n")) << r.err;
    // 1 MB segments: 1023 blocks fit behind the header and the clock block
    // of the first, 1024 in the second.
    std::string m = root.read("tmp/m");
    // 1023 + 1024 = 2047 blocks fit. The count starts at 0, so the last one printed is 2046 and
    // 2047 must not appear.
    EXPECT_TRUE(has(m, "Kbytes 0\n")) << m;
    EXPECT_TRUE(has(m, "Kbytes 2046\n")) << m;
    EXPECT_FALSE(has(m, "Kbytes 2047\n")) << m;
    EXPECT_TRUE(has(m, "most possible no more shared memory space")) << m;
    EXPECT_TRUE(has(r.out, "malloc=1\nshm=0\n")) << r.out;
}

TEST_F(AreaTools, CommandToAbsentVmStaysPending)
{
    small_param();
    // No VM clears the target, so the block stays pending. Each later vshcmd overwrites it at
    // once, since none of them passes -W. The \t in the grep pattern reaches the shell as a real
    // tab.
    auto r = run("$B/shmadmin -i 2>/dev/null\n"
                 "$B/vshcmd -p -w 2 999999; echo wait=$?\n"
                 "$B/vshcmd -p -s 999999; echo show=$?\n"
                 "$B/vshcmd -m 999999; echo plain=$?\n"
                 "$B/shmadmin -s 2>&1 | grep -c 'Vshell Cmd\t0x2'\n"
                 "$B/shmadmin -k 2>/dev/null\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // -w ends with 1 when its time runs out, and -s ends with 1 because there is no answer to
    // show. A plain post asks for neither and ends with 0. The final 1 is grep's count: the
    // command block is still listed in the area.
    EXPECT_TRUE(has(r.out, "wait=1\nshow=1\nplain=0\n1\n")) << r.out;
}

}  // namespace
