// The one-writer lock: another process's lock is waited for, then refused
// with the statement's lock error; another connection's lock in this
// process is refused at once; a stale snapshot is renewed when no cursor
// reads it, and a hold cursor kept over a commit does not hold it for the
// session; a transaction the database ended by itself can only be rolled
// back.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <sqlite3.h>

#include "platform/esql/tests/esql_fixture.h"

namespace {

std::string count_of(const char *table)
{
    Desc out;
    out.longs();
    std::string sql = std::string("select count(*) from ") + table;
    if (esql_prepare("s_count", sql.c_str()) != 0) return "prepare " + std::to_string(SQLCODE);
    int rc = esql_execute("s_count", nullptr, out.get());
    esql_free("s_count");
    return rc == 0 ? std::to_string(out.get_long(0)) : "execute " + std::to_string(rc);
}

void expect_lock_error(int rc, int sqlcode, const char *what)
{
    EXPECT_EQ(rc, sqlcode) << what << ": " << sqlca.sqlerrm;
    EXPECT_EQ(sqlca.sqlerrd[1], -107) << what;
}

// A child process that holds the write lock of database stores until told
// to commit.
class LockHolder {
public:
    LockHolder()
    {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) _exit(child());
        close(to_child_[0]);
        close(from_child_[1]);
    }
    ~LockHolder()
    {
        close(to_child_[1]);
        close(from_child_[0]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Waits for the child to report; its byte.
    char wait_for()
    {
        char c = 0;
        return read(from_child_[0], &c, 1) == 1 ? c : 0;
    }
    void tell(char c) { (void)!write(to_child_[1], &c, 1); }
    int finish()
    {
        int status = 0;
        close(to_child_[1]);
        to_child_[1] = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

private:
    int child()
    {
        close(to_child_[1]);
        close(from_child_[0]);
        auto report = [&](char c) { return write(from_child_[1], &c, 1) == 1; };
        if (esql_connect("stores", "conn_9", "holder", nullptr) != 0) return 10;
        if (esql_begin_work() != 0 || esql_execute_immediate("insert into t values (2)") != 0) return 11;
        report('L');
        char c = 0;
        if (read(to_child_[0], &c, 1) != 1) return 12;
        usleep(200 * 1000);   // the parent is waiting for the lock by now
        if (esql_commit_work() != 0) return 13;
        report('D');
        esql_disconnect("conn_9");
        return 0;
    }
    int to_child_[2] = {-1, -1};
    int from_child_[2] = {-1, -1};
    pid_t pid_ = -1;
};

volatile sig_atomic_t alarm_calls = 0;

// What a statement time-out does: break the running request only.
void on_alarm(int)
{
    alarm_calls = alarm_calls + 1;
    if (sqldone() == -439) sqlbreak();
}

}  // namespace

TEST(EsqlLocking, AnotherProcessLockIsWaitedForThenRefused)
{
    vse_test::VseRoot root;
    unsetenv("ESQL_STANDIN");
    esql_reload_switches();
    ASSERT_EQ(esql_create_database("stores"), 0);
    ASSERT_EQ(esql_connect("stores", "conn_1", "grp", nullptr), 0);
    ASSERT_EQ(esql_execute_immediate("create table t (a int)"), 0);
    ASSERT_EQ(esql_execute_immediate("insert into t values (1)"), 0);
    ASSERT_EQ(esql_disconnect("conn_1"), 0);   // nothing of SQLite's crosses the fork

    LockHolder holder;
    ASSERT_EQ(holder.wait_for(), 'L');
    ASSERT_EQ(esql_connect("stores", "conn_1", "grp", nullptr), 0);
    ASSERT_EQ(esql_execute_immediate("set lock mode to wait 1"), 0);

    // Readers never wait: the committed state, at once.
    EXPECT_EQ(count_of("t"), "1");
    // Writers wait a second, then get the statement's lock error.
    expect_lock_error(esql_execute_immediate("insert into t values (3)"), -271, "insert");
    expect_lock_error(esql_execute_immediate("update t set a = 4"), -346, "update");
    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(esql_prepare("s1", "select a from t for update"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    expect_lock_error(esql_open("c1", nullptr), -244, "select for update");
    expect_lock_error(esql_execute_immediate("delete from t"), -240, "delete");
    expect_lock_error(esql_execute_immediate("lock table t in exclusive mode"), -289, "lock table");
    ASSERT_EQ(esql_rollback_work(), 0);

    // A wait without end is still broken by a statement's deadline.
    ASSERT_EQ(esql_execute_immediate("set lock mode to wait"), 0);
    struct sigaction sa{}, old{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval t{};
    t.it_value.tv_usec = 200 * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
    EXPECT_EQ(esql_execute_immediate("insert into t values (3)"), -213);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    // With a longer wait the write goes through once the holder commits.
    ASSERT_EQ(esql_execute_immediate("set lock mode to wait 30"), 0);
    holder.tell('c');
    EXPECT_EQ(esql_execute_immediate("insert into t values (3)"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(holder.wait_for(), 'D');
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(count_of("t"), "3");
    esql_disconnect("conn_1");
}

// The first connections to a database made empty, as a site makes it,
// switch it to its log and make the catalog while another process writes
// to it: the switch reads the file and then needs its write lock, which
// SQLite refuses at once. A connect waits for it as long as for any lock;
// when the wait runs out it reports a locked table, never the database's
// own "database is locked" code.
TEST(EsqlLocking, AConnectWaitsForAnotherProcessesLockThenReportsALockedTable)
{
    vse_test::VseRoot root;
    unsetenv("ESQL_STANDIN");
    esql_reload_switches();
    std::string file = root.write("db/informix/site.db", "");
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Another program of the site writing to the new database.
        close(to_child[1]);
        close(from_child[0]);
        sqlite3 *db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(10);
        char c = 0;
        for (int round = 0; round < 2; round++) {
            if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS x(a); BEGIN IMMEDIATE; INSERT INTO x VALUES (1)",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(11);
            if (write(from_child[1], "L", 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(12);
            if (c == 's') usleep(300 * 1000);   // the parent is waiting by now
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(13);
        }
        sqlite3_close(db);
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    char c = 0;
    // Held for longer than the default wait: a locked table, after the wait.
    ASSERT_EQ(read(from_child[0], &c, 1), 1);
    EXPECT_EQ(esql_connect("site", "conn_1", "grp", nullptr), -242);
    EXPECT_EQ(sqlca.sqlerrd[1], -113);
    ASSERT_EQ(write(to_child[1], "c", 1), 1);
    // Held for a moment: the connect waits and goes through.
    ASSERT_EQ(read(from_child[0], &c, 1), 1);
    ASSERT_EQ(write(to_child[1], "s", 1), 1);
    EXPECT_EQ(esql_connect("site", "conn_1", "grp", nullptr), 0) << SQLCODE << " " << sqlca.sqlerrm;
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(to_child[1]);
    close(from_child[0]);
    EXPECT_EQ(count_of("x"), "2");
    esql_disconnect("conn_1");
}

class EsqlLockingHere : public EsqlTest {
protected:
    void SetUp() override
    {
        EsqlTest::SetUp();
        run("create table t (a int)");
        run("insert into t values (1)");
        run("insert into t values (2)");
        // Waiting here would wait for ourselves: the refusal must come first.
        run("set lock mode to wait");
        ASSERT_EQ(esql_connect("stores", "conn_2", "grp", nullptr), 0);
        run("set lock mode to wait");
    }
};

TEST_F(EsqlLockingHere, AnotherConnectionsLockIsRefusedAtOnce)
{
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_begin_work(), 0);
    run("insert into t values (3)");

    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    EXPECT_EQ(count_of("t"), "2");
    expect_lock_error(esql_execute_immediate("insert into t values (4)"), -271, "insert");
    ASSERT_EQ(esql_begin_work(), 0);
    expect_lock_error(esql_execute_immediate("update t set a = 5"), -346, "update");
    expect_lock_error(esql_execute_immediate("delete from t"), -240, "delete");
    expect_lock_error(esql_execute_immediate("lock table t in share mode"), -289, "lock table");
    ASSERT_EQ(esql_prepare("s1", "select a from t for update"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    expect_lock_error(esql_open("c1", nullptr), -244, "select for update");
    ASSERT_EQ(esql_rollback_work(), 0);

    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_commit_work(), 0);
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    EXPECT_EQ(esql_execute_immediate("insert into t values (4)"), 0);
    EXPECT_EQ(count_of("t"), "4");
}

TEST_F(EsqlLockingHere, AStaleSnapshotIsRenewedWhenNoCursorReadsIt)
{
    Desc out;
    out.longs();
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_prepare("s1", "select a from t"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);

    // The snapshot taken by a finished read is renewed for the write.
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(count_of("t"), "2");
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    run("insert into t values (3)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    EXPECT_EQ(esql_execute_immediate("insert into t values (4)"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(count_of("t"), "4");
    ASSERT_EQ(esql_commit_work(), 0);

    // An open cursor still reads the old snapshot: the write is refused.
    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    ASSERT_EQ(esql_fetch("c1", out.get()), 0);
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    run("insert into t values (5)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    expect_lock_error(esql_execute_immediate("insert into t values (6)"), -271, "insert after stale read");
    EXPECT_EQ(esql_fetch("c1", out.get()), 0);   // the cursor goes on
    ASSERT_EQ(esql_close("c1"), 0);
    EXPECT_EQ(esql_execute_immediate("insert into t values (6)"), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_EQ(count_of("t"), "6");
}

TEST_F(EsqlLockingHere, AQueryOpenedInAReadingTransactionSeesWhatOthersCommittedMeanwhile)
{
    Desc count, row;
    count.longs();
    row.longs();
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    ASSERT_EQ(esql_prepare("s1", "select count(*) from t"), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 1), 0);   // a hold cursor, as the drivers declare theirs
    ASSERT_EQ(esql_prepare("s2", "select a from t"), 0);
    ASSERT_EQ(esql_declare("c2", "s2", 1), 0);
    auto counted = [&] {
        EXPECT_EQ(esql_open("c1", nullptr), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_fetch("c1", count.get()), 0);
        return count.get_long(0);
    };
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(counted(), 2);
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    run("insert into t values (3)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    EXPECT_EQ(counted(), 3) << "the query opened after the commit sees its row";

    // While another cursor is in the middle of its rows, its snapshot holds
    // for the connection; once it is closed the next query sees the new row.
    ASSERT_EQ(esql_open("c2", nullptr), 0);
    ASSERT_EQ(esql_fetch("c2", row.get()), 0);
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    run("insert into t values (4)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    EXPECT_EQ(counted(), 3);
    ASSERT_EQ(esql_close("c2"), 0);
    EXPECT_EQ(counted(), 4);

    // Once the transaction has written, its snapshot stays its own.
    EXPECT_EQ(esql_execute_immediate("insert into t values (5)"), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_EQ(count_of("t"), "5");
}

TEST_F(EsqlTest, AnInterruptedWriteLeavesATransactionThatOnlyRollsBack)
{
    run("create table t (a int)");
    ASSERT_EQ(esql_begin_work(), 0);
    run("insert into t values (1)");

    struct sigaction sa{}, old{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    alarm_calls = 0;
    itimerval t{};
    t.it_value.tv_usec = 200 * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
    int rc = esql_execute_immediate(
        "insert into t with recursive r(n) as (select 1 union all select n + 1 from r) select n from r");
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, -213);
    EXPECT_EQ(alarm_calls, 1);

    // The database rolled the transaction back: nothing reads as committed.
    EXPECT_EQ(esql_commit_work(), -999);
    EXPECT_EQ(esql_execute_immediate("insert into t values (2)"), -999);
    EXPECT_EQ(esql_commit_work(), -999);
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(count_of("t"), "0");
    run("insert into t values (3)");   // and the connection works again
    EXPECT_EQ(count_of("t"), "1");
    EXPECT_EQ(sqlbreak(), 0);           // no request runs: nothing is broken later
    EXPECT_EQ(count_of("t"), "1");
}

TEST_F(EsqlTest, AFullDatabaseEndsTheTransactionAndCommitSaysSo)
{
    run("create table t (a int, b text)");
    ASSERT_EQ(esql_begin_work(), 0);
    run("insert into t values (1, 'x')");
    // The database may not grow: a large row finds the disk full.
    run("pragma max_page_count = 8");
    int rc = esql_execute_immediate("insert into t values (2, zeroblob(1000000))");
    EXPECT_EQ(rc, -30013) << sqlca.sqlerrm;
    // SQLite rolled the whole transaction back: the first row must not
    // read as committed.
    EXPECT_EQ(esql_commit_work(), -999);
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(count_of("t"), "0");
}

namespace {

// Descriptors this process holds open on a file.
int open_on(const std::string &path)
{
    namespace fs = std::filesystem;
    int n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2) == path) ++n;
    }
    return n;
}

// What a dirty-read session asks of conn_1: hold cursors as the driver
// declares them, a count and a probe by key, each opened, fetched and
// closed.
struct Session {
    Desc one, key;
    Session()
    {
        one.longs();
        key.longs();
        EXPECT_EQ(esql_set_connection("conn_1"), 0);
        EXPECT_EQ(esql_prepare("s_cnt", "select count(*) from t"), 0);
        EXPECT_EQ(esql_declare("c_cnt", "s_cnt", 1), 0);
        EXPECT_EQ(esql_prepare("s_eq", "select count(*) from t where a = ?"), 0);
        EXPECT_EQ(esql_declare("c_eq", "s_eq", 1), 0);
    }
    int32_t ask(const char *cursor, const sqlda *in)
    {
        EXPECT_EQ(esql_open(cursor, in), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_fetch(cursor, one.get()), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_close(cursor), 0);
        return one.get_long(0);
    }
    int32_t count() { return ask("c_cnt", nullptr); }
    bool has(int32_t a)
    {
        key.set_long(0, a);
        return ask("c_eq", key.get()) == 1;
    }
};

}  // namespace

// A scan left in the middle of its rows at a commit goes on where it was,
// while the session's later queries see what others committed since; the
// scan's connection goes once the scan is done.
TEST_F(EsqlLockingHere, AHoldCursorKeptOverACommitLeavesTheSessionFreshSnapshots)
{
    Session a;
    Desc row;
    row.longs();
    ASSERT_EQ(esql_prepare("s_scan", "select a from t order by a"), 0);
    ASSERT_EQ(esql_declare("c_scan", "s_scan", 1), 0);
    const std::string db = root.path("db/informix/stores.db");
    const int files = open_on(db);

    ASSERT_EQ(esql_begin_work(), 0);
    ASSERT_EQ(esql_open("c_scan", nullptr), 0);
    ASSERT_EQ(esql_fetch("c_scan", row.get()), 0);
    EXPECT_EQ(row.get_long(0), 1);
    ASSERT_EQ(esql_commit_work(), 0);
    ASSERT_EQ(esql_begin_work(), 0);
    EXPECT_EQ(a.count(), 2) << "nobody has committed since";

    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    run("insert into t values (7)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    EXPECT_EQ(a.count(), 3) << "the row another session committed after ours";
    EXPECT_TRUE(a.has(7));
    EXPECT_EQ(esql_execute_immediate("insert into t values (8)"), 0) << sqlca.sqlerrm;
    EXPECT_EQ(a.count(), 4);

    // The scan reads on from the snapshot it began with.
    ASSERT_EQ(esql_fetch("c_scan", row.get()), 0);
    EXPECT_EQ(row.get_long(0), 2);
    EXPECT_EQ(esql_fetch("c_scan", row.get()), 100);
    ASSERT_EQ(esql_close("c_scan"), 0);
    ASSERT_EQ(esql_commit_work(), 0);
    EXPECT_LE(open_on(db), files + 1) << "the scan's own connection is closed, a spare may stay";
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    EXPECT_EQ(count_of("t"), "4");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);

    // Opened again, the scan reads the newest rows.
    ASSERT_EQ(esql_open("c_scan", nullptr), 0);
    std::string seen;
    while (esql_fetch("c_scan", row.get()) == 0) seen += std::to_string(row.get_long(0)) + " ";
    EXPECT_EQ(seen, "1 2 7 8 ");
    ASSERT_EQ(esql_close("c_scan"), 0);
}

// Random interleavings of a session that scans, commits, writes and reads
// with another session's commits, against a model of the committed rows:
// every count and every probe by key the session makes sees the rows
// committed before it plus its own.
TEST_F(EsqlLockingHere, ASessionThatScansAndCommitsSeesEveryLaterCommit)
{
    unsigned seed = 20240601;
    if (const char *s = getenv("ESQL_TEST_SEED")) seed = unsigned(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ESQL_TEST_SEED repeats it)");
    std::mt19937 rng(seed);
    Session a;
    std::set<int32_t> committed = {1, 2}, mine;
    int next_key = 10;
    bool writing = false;   // conn_1's transaction has written: it holds the lock
    struct Scan {
        std::string name;
        int32_t last = 0;
        bool open = false;
    };
    std::vector<Scan> scans(3);
    for (size_t i = 0; i < scans.size(); ++i) {
        scans[i].name = "c_sc" + std::to_string(i);
        std::string st = "s_sc" + std::to_string(i);
        ASSERT_EQ(esql_prepare(st.c_str(), "select a from t order by a"), 0);
        ASSERT_EQ(esql_declare(scans[i].name.c_str(), st.c_str(), 1), 0);
    }
    Desc row;
    row.longs();
    auto commit = [&] {
        ASSERT_EQ(esql_commit_work(), 0) << sqlca.sqlerrm;
        committed.insert(mine.begin(), mine.end());
        mine.clear();
        writing = false;
        ASSERT_EQ(esql_begin_work(), 0);
    };
    ASSERT_EQ(esql_begin_work(), 0);
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::set<int32_t> visible = committed;
        visible.insert(mine.begin(), mine.end());
        switch (rng() % 8) {
        case 0: {   // a scan begun and left after its first row over a commit
            Scan &sc = scans[rng() % scans.size()];
            if (sc.open) {
                ASSERT_EQ(esql_close(sc.name.c_str()), 0);
            }
            commit();
            ASSERT_EQ(esql_open(sc.name.c_str(), nullptr), 0) << sqlca.sqlerrm;
            ASSERT_EQ(esql_fetch(sc.name.c_str(), row.get()), 0);
            EXPECT_EQ(row.get_long(0), *committed.begin());
            sc.last = row.get_long(0);
            sc.open = true;
            commit();
            break;
        }
        case 1: {   // a scan reads on, in order, rows that were there
            Scan &sc = scans[rng() % scans.size()];
            if (!sc.open) break;
            int rc = esql_fetch(sc.name.c_str(), row.get());
            if (rc == 100) {
                sc.open = false;
                ASSERT_EQ(esql_close(sc.name.c_str()), 0);
                break;
            }
            ASSERT_EQ(rc, 0) << sqlca.sqlerrm;
            EXPECT_GT(row.get_long(0), sc.last);
            EXPECT_TRUE(visible.count(row.get_long(0))) << row.get_long(0);
            sc.last = row.get_long(0);
            break;
        }
        case 2: commit(); break;
        case 3: {
            int32_t k = next_key++;
            Desc in;
            in.longs();
            in.set_long(0, k);
            ASSERT_EQ(esql_prepare("s_ins", "insert into t values (?)"), 0);
            ASSERT_EQ(esql_execute("s_ins", in.get(), nullptr), 0) << sqlca.sqlerrm;
            mine.insert(k);
            writing = true;
            break;
        }
        case 4: EXPECT_EQ(a.count(), int32_t(visible.size())); break;
        case 5: {
            int32_t k = int32_t(rng() % unsigned(next_key + 2));
            EXPECT_EQ(a.has(k), visible.count(k) == 1) << "key " << k;
            break;
        }
        default: {   // the other session commits a row of its own
            int32_t k = next_key++;
            ASSERT_EQ(esql_set_connection("conn_2"), 0);
            int rc = esql_execute_immediate(("insert into t values (" + std::to_string(k) + ")").c_str());
            ASSERT_EQ(esql_set_connection("conn_1"), 0);
            if (writing) {
                EXPECT_EQ(rc, -271) << "the session holds the lock";
            } else {
                ASSERT_EQ(rc, 0) << sqlca.sqlerrm;
                committed.insert(k);
            }
            break;
        }
        }
        if (HasFatalFailure() || HasFailure()) break;
    }
    ASSERT_EQ(esql_rollback_work(), 0);
    ASSERT_EQ(esql_set_connection("conn_2"), 0);
    EXPECT_EQ(count_of("t"), std::to_string(committed.size()));
}
