// Many VMs writing one table at once, as a site's batch runs do: each of N
// headless vshell processes (each with its own dbdrv_ifx) inserts 500 rows
// of its own, committing every 50 (a batch that fails on another writer's
// lock is rolled back and written again), and then adds 1 to a shared
// counter row under its lock twenty times, a commit each. Afterwards sqlite3 shows
// every committed row once, and the counter equals the commits the VMs
// reported. A second run kills some VMs and some drivers with SIGKILL in
// the middle: every batch a VM reported committed is there whole, no batch
// is there in part, and the counter holds at least the reported commits
// (a commit may have reached the database just before its VM was killed,
// at most one per killed VM).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/sanitizer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A batch whose insert or commit fails is rolled back and written again,
// as a site's batch job does; "R|<row>|<error>" tells each such failure.
// The row actions run as a program runs them, under the error policy: a
// lock error comes back to the program, any other error ends the process.
// Only the commits and rollbacks, which the policy would retry at a retry
// point the program does not have, hand their errors back.
const char *writer_program = R"(
table ttqlod000
table ttqcnt000
long w, i, r, b, redo, ok, tries
extern long error.bypass
function main()
{
  error.bypass = 0
  w = lval(getenv$("WRITER"))
  b = 0
  tries = 0
  while b < 10 and tries < 200
    redo = 0
    for i = b * 50 + 1 to b * 50 + 50
      if redo = 0 then
        tqlod000.id = w * 1000 + i
        tqlod000.vm = w
        tqlod000.seq = i
        r = db.insert(ttqlod000)
        if r <> 0 then
          vsh.mesg$(sprintf$("R|%d|%d", i, r))
          redo = 1
        endif
      endif
    endfor
    if redo = 0 then
      error.bypass = 1
      r = commit.transaction()
      error.bypass = 0
      if r = 0 then
        b = b + 1
        vsh.mesg$(sprintf$("C|%d|0", b * 50))
      else
        vsh.mesg$(sprintf$("R|%d|%d", b * 50 + 50, r))
        redo = 1
      endif
    endif
    if redo = 1 then
      tries = tries + 1
      error.bypass = 1
      r = abort.transaction()
      error.bypass = 0
    endif
  endwhile
  ok = 0
  tries = 0
  while ok < 20 and tries < 5000
    tries = tries + 1
    tqcnt000.id = 1
    r = db.eq(ttqcnt000, 1)
    if r = 0 then
      tqcnt000.cnt = tqcnt000.cnt + 1
      r = db.update(ttqcnt000)
      if r = 0 then
        error.bypass = 1
        r = commit.transaction()
        error.bypass = 0
        if r = 0 then
          ok = ok + 1
          vsh.mesg$(sprintf$("N|%d", ok))
        endif
      endif
    endif
    if r <> 0 then
      error.bypass = 1
      r = abort.transaction()
      error.bypass = 0
    endif
  endwhile
  vsh.mesg$(sprintf$("DONE|%d|%d", ok, tries))
  exit()
}
)";

void tables(vse_test::DbRoot &db)
{
    using dbapp::nm;
    db.domains("tq", "D\n:NAME:tqlong\n:TYPE:l\n");
    db.table_dump("tqlod000", "F\n:NAME:tqlod000.id\n:DOMA:tqlong\nF\n:NAME:tqlod000.vm\n:DOMA:tqlong\n"
                              "F\n:NAME:tqlod000.seq\n:DOMA:tqlong\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tqlod000.id") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm("tqlod000.vm") + "\n");
    db.table_dump("tqcnt000", "F\n:NAME:tqcnt000.id\n:DOMA:tqlong\nF\n:NAME:tqcnt000.cnt\n:DOMA:tqlong\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tqcnt000.id") + "\n");
    std::string error;
    ASSERT_TRUE(db.create_table("tqlod000", 100, "t_id integer, t_vm integer, t_seq integer", "t_id", &error))
        << error;
    ASSERT_TRUE(db.create_table("tqcnt000", 100, "t_id integer, t_cnt integer", "t_id", &error)) << error;
    ASSERT_EQ(db.sql("insert into ttqcnt000100 values (1, 0);").status, 0);
}

// One headless VM running the writer.
struct Vm {
    int writer = 0;
    pid_t pid = -1;
    std::string log;
    int status = -1;
    bool killed = false;
};

pid_t start_vm(const vse_test::DbRoot &db, Vm &vm)
{
    std::string src = db.root().path("src"), vshell = vse_test::bin_dir() + "/vshell";
    std::string writer = std::to_string(vm.writer);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("WRITER", writer.c_str(), 1);
        if (chdir(src.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(vshell.c_str(), vshell.c_str(), "-server", "-install", "-logfile", vm.log.c_str(), "-keeplog",
              "writer", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The children of a process (the VM's driver). A process may end while
// its stat line is read: it is then no child.
std::vector<pid_t> children(pid_t parent)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE *f = std::fopen((e.path() / "stat").c_str(), "r");
        if (!f) continue;
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char *close = std::strrchr(buf, ')');
        char state;
        long ppid = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            out.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return out;
}

// The messages of a VM's log ("C|50|0" ...).
std::vector<std::string> messages(const Vm &vm)
{
    std::ifstream in(vm.log);
    std::vector<std::string> out;
    static const std::string mark = ":(00001):";
    for (std::string l; std::getline(in, l);)
        if (l.rfind("S:", 0) == 0)
            if (size_t at = l.find(mark); at != std::string::npos) out.push_back(l.substr(at + mark.size()));
    return out;
}

struct Outcome {
    std::map<int, int> committed;   // writer -> rows reported committed
    int counter_commits = 0, tries = 0;
    std::map<int, int> redone;      // error -> batches written again
    std::vector<std::string> problems;
};

// Runs n writers at once; with `kills`, SIGKILLs the VM of every fourth
// writer and the driver of every fourth writer after it (two apart) once
// each has reported a commit.
Outcome run_writers(vse_test::DbRoot &db, int n, bool kills, int timeout_seconds)
{
    std::vector<Vm> vms(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        vms[i].writer = i + 1;
        vms[i].log = db.root().path("tmp/vm" + std::to_string(i + 1) + ".log");
        vms[i].pid = start_vm(db, vms[i]);
    }
    std::set<pid_t> drivers;
    std::set<int> done_kill;
    auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    size_t running = vms.size();
    while (running > 0 && Clock::now() < deadline) {
        for (Vm &vm : vms) {
            if (vm.pid < 0) continue;
            for (pid_t d : children(vm.pid)) drivers.insert(d);
            int st = 0;
            if (waitpid(vm.pid, &st, WNOHANG) == vm.pid) {
                vm.status = st;
                vm.pid = -1;
                --running;
                continue;
            }
            if (!kills || done_kill.count(vm.writer) || vm.writer % 4 == 0 || vm.writer % 4 == 1) continue;
            // the first commit reported: kill in the middle of the next batches
            bool committed = false;
            for (const std::string &m : messages(vm)) committed = committed || m.rfind("C|", 0) == 0;
            if (!committed) continue;
            done_kill.insert(vm.writer);
            if (vm.writer % 4 == 2) {
                kill(vm.pid, SIGKILL);
                vm.killed = true;
            } else {
                for (pid_t d : children(vm.pid)) kill(d, SIGKILL);
                vm.killed = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Outcome out;
    for (Vm &vm : vms)
        if (vm.pid > 0) {
            out.problems.push_back("writer " + std::to_string(vm.writer) + " still running at the time limit");
            kill(vm.pid, SIGKILL);
            waitpid(vm.pid, &vm.status, 0);
        }
    // Drivers end with their VM's streams; none may be left.
    for (int i = 0; i < 250; ++i) {
        bool left = false;
        for (pid_t d : drivers) left = left || kill(d, 0) == 0;
        if (!left) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t d : drivers)
        if (kill(d, 0) == 0) {
            out.problems.push_back("driver " + std::to_string(d) + " left behind");
            kill(d, SIGKILL);
        }
    for (const Vm &vm : vms) {
        int rows = 0;
        bool done = false;
        for (const std::string &m : messages(vm)) {
            if (m.rfind("C|", 0) == 0) {
                rows = std::atoi(m.c_str() + 2);
            } else if (m.rfind("N|", 0) == 0) {
                ++out.counter_commits;
            } else if (m.rfind("DONE|", 0) == 0) {
                done = true;
                out.tries += std::atoi(m.c_str() + m.rfind('|') + 1);
                if (m.rfind("DONE|20|", 0) != 0)
                    out.problems.push_back("writer " + std::to_string(vm.writer) + ": " + m);
            } else if (m.rfind("R|", 0) == 0) {
                ++out.redone[std::atoi(m.c_str() + m.rfind('|') + 1)];
            }
        }
        if (!vm.killed && (!done || !WIFEXITED(vm.status) || WEXITSTATUS(vm.status) != 0))
            out.problems.push_back("writer " + std::to_string(vm.writer) + " ended with status " +
                                   std::to_string(vm.status) + " before it was done");
        out.committed[vm.writer] = rows;
    }
    return out;
}

// What sqlite3 shows of one writer: its rows' sequence numbers in order.
std::map<int, std::vector<int>> stored_rows(const vse_test::DbRoot &db)
{
    std::map<int, std::vector<int>> out;
    auto r = db.sql("select t_vm, t_seq from ttqlod000100 order by t_vm, t_seq;");
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        size_t bar = l.find('|');
        if (bar == std::string::npos) continue;
        out[std::atoi(l.c_str())].push_back(std::atoi(l.c_str() + bar + 1));
    }
    return out;
}

int counter(const vse_test::DbRoot &db)
{
    return std::atoi(db.sql("select t_cnt from ttqcnt000100 where t_id = 1;").out.c_str());
}

void writers_at_once(int n, bool kills)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    tables(db);
    ASSERT_TRUE(dbapp::compiled(db, "writer", writer_program));
    Outcome o = run_writers(db, n, kills, 540);
    for (const std::string &p : o.problems) ADD_FAILURE() << p;
    // A batch meets the other writers' locks, also while its driver logs
    // on and the first of them make the database's catalog: 107 or 113,
    // never the embedded database's own "database is locked". Anything else
    // is a fault.
    for (const auto &[error, batches] : o.redone) {
        std::printf("%d batches written again after error %d\n", batches, error);
        EXPECT_TRUE(error == 107 || error == 113) << "a batch failed with error " << error << "; the drivers' log:\n"
                                                  << db.driver_log();
    }
    auto rows = stored_rows(db);
    int killed = 0;
    for (int w = 1; w <= n; ++w) {
        const std::vector<int> &seq = rows[w];
        int reported = o.committed[w];
        bool was_killed = kills && (w % 4 == 2 || w % 4 == 3);
        killed += was_killed;
        // whole batches from the first, each row once, every reported one
        bool prefix = seq.size() % 50 == 0;
        for (size_t i = 0; prefix && i < seq.size(); ++i) prefix = seq[i] == static_cast<int>(i) + 1;
        EXPECT_TRUE(prefix) << "writer " << w << ": the stored rows are not whole batches from the first ("
                            << seq.size() << " rows)";
        if (was_killed) {
            std::printf("writer %d killed (%s) with %d rows reported committed, %zu stored\n", w,
                        w % 4 == 2 ? "the VM" : "its driver", reported, seq.size());
            EXPECT_GE(static_cast<int>(seq.size()), reported) << "writer " << w << " lost committed rows";
        } else {
            EXPECT_EQ(static_cast<int>(seq.size()), 500) << "writer " << w;
        }
    }
    int n_counter = counter(db);
    EXPECT_GE(n_counter, o.counter_commits) << "committed counter updates lost";
    EXPECT_LE(n_counter, o.counter_commits + killed) << "more counter updates than commits";
    if (!kills) {
        EXPECT_EQ(n_counter, 20 * n);
    }
    std::printf("%d writers: counter %d, %d counter commits reported in %d tries\n", n, n_counter,
                o.counter_commits, o.tries);
}

TEST(DbAppLoad, TwentyVmsWriteOneTableAndCountUnderLocks) { writers_at_once(20, false); }

TEST(DbAppLoad, FiftyVmsWriteOneTableAndCountUnderLocks)
{
    VSE_SKIP_UNDER_SANITIZER("fifty instrumented VMs and drivers take too long; twenty run there");
    writers_at_once(50, false);
}

TEST(DbAppLoad, KilledVmsAndDriversLoseNoCommittedRow) { writers_at_once(20, true); }

}  // namespace
