// A 4GL program reading a table in order while the client asks for the next
// block of rows before it hands out the rows it has: whatever else the
// program does on the same driver between two rows (another query, an
// update buffered and flushed, a commit, an abort, a cursor left early) it
// sees every row once, in order, as sqlite3 reads the same file; an error
// in a later block comes where the program reaches it; and a driver killed
// with a block asked for stops the VM, not a read that waits for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

namespace fs = std::filesystem;

// The table's rows 1..n with quantity 10 * key, as one VALUES list.
std::string values(int n)
{
    std::string v;
    for (int i = 1; i <= n; ++i) v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(10 * i) + ")";
    return v;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Between the rows of one cursor: a query of its own on the same driver at
// the third row, a row inserted and flushed at the seventh, a commit at the
// twelfth, a row inserted and thrown away by an abort at the sixteenth.
// Then a cursor left after two rows, and a count that must still be right.
const char *const interleaved_program = R"(
table ttsrow000
long k, q, n, r, c
function main()
{
  n = 0
  select t.numb:k, t.qnty:q from tsrow000 t where t.numb > 0 order by t.numb
  selectdo
    n = n + 1
    vsh.mesg$(sprintf$("row %d %d", k, q))
    if n = 3 then
      select count(*):c from tsrow000 u where u.numb > 20
      selectdo
        vsh.mesg$(sprintf$("count %d", c))
      endselect
    endif
    if n = 7 then
      tsrow000.numb = -1
      tsrow000.qnty = -10
      r = db.insert(ttsrow000)
      vsh.mesg$(sprintf$("flush %d", db.flush()))
    endif
    if n = 12 then
      vsh.mesg$(sprintf$("commit %d", commit.transaction()))
    endif
    if n = 16 then
      tsrow000.numb = -2
      tsrow000.qnty = -20
      r = db.insert(ttsrow000)
      vsh.mesg$(sprintf$("flush %d", db.flush()))
      vsh.mesg$(sprintf$("abort %d", abort.transaction()))
    endif
  selecterror
    vsh.mesg$(sprintf$("error %d", e))
  endselect
  n = 0
  select t.numb:k from tsrow000 t where t.numb > 0 order by t.numb
  selectdo
    n = n + 1
    if n = 2 then
      break
    endif
  endselect
  vsh.mesg$(sprintf$("left at %d", k))
  select count(*):c from tsrow000 t
  selectdo
    vsh.mesg$(sprintf$("total %d", c))
  endselect
  select t.numb:k from tsrow000 t where t.numb > 21 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("last %d", k))
  endselect
  exit()
}
)";

TEST(DbAppFetchAhead, RequestsBetweenTwoRowsOfACursorLeaveItsRowsAsSqliteReadsThem)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    const int N = 23;
    ASSERT_TRUE(dbapp::rows_table(db, values(N)));
    ASSERT_TRUE(dbapp::compiled(db, "ahead", interleaved_program));
    auto r = dbapp::run(db, "ahead");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    // What the program must have said, from sqlite3's rows of the file as
    // it was when the program started.
    auto before = db.sql("select t_numb, t_qnty from ttsrow000100 where t_numb > 0 order by t_numb;");
    ASSERT_EQ(before.status, 0) << before.err;
    auto over20 = db.sql("select count(*) from ttsrow000100 where t_numb > 20;");
    std::vector<std::string> expected;
    int n = 0;
    for (const std::string &row : lines(before.out)) {
        ++n;
        size_t bar = row.find('|');
        expected.push_back("row " + row.substr(0, bar) + " " + row.substr(bar + 1));
        if (n == 3) expected.push_back("count " + lines(over20.out).at(0));
        if (n == 7) expected.push_back("flush 0");
        if (n == 12) expected.push_back("commit 0");
        if (n == 16) {
            expected.push_back("flush 0");
            expected.push_back("abort 0");
        }
    }
    EXPECT_EQ(n, N);
    expected.push_back("left at 2");
    // The committed row -1 stays, the aborted -2 does not.
    auto all = db.sql("select t_numb, t_qnty from ttsrow000100 order by t_numb;");
    ASSERT_EQ(all.status, 0) << all.err;
    auto count = lines(db.sql("select count(*) from ttsrow000100;").out);
    expected.push_back("total " + count.at(0));
    for (const std::string &k : lines(db.sql("select t_numb from ttsrow000100 where t_numb > 21 order by 1;").out))
        expected.push_back("last " + k);
    EXPECT_EQ(lines(r.messages), expected) << r.log;
    std::string want = "-1|-10\n";
    for (int i = 1; i <= N; ++i) want += std::to_string(i) + "|" + std::to_string(10 * i) + "\n";
    EXPECT_EQ(all.out, want);
}

// A condition that divides by zero at row 13: the rows before it come in
// order (sqlite3 gives them, with NULL for the zero divisor), then the
// error, once, where the program reaches the block that holds it; a query
// after it reads the table whole.
TEST(DbAppFetchAhead, AnErrorInALaterBlockComesAfterTheRowsBeforeIt)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    const int N = 23;
    ASSERT_TRUE(dbapp::rows_table(db, values(N)));
    ASSERT_TRUE(dbapp::compiled(db, "late", R"(
extern long error.bypass
table ttsrow000
long k, n
function main()
{
  error.bypass = 1
  select t.numb:k from tsrow000 t where 100 / (t.numb - 13) > -1000 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
  selecterror
    vsh.mesg$(sprintf$("error %d", e))
  endselect
  n = 0
  select t.numb:k from tsrow000 t order by t.numb
  selectdo
    n = n + 1
  endselect
  vsh.mesg$(sprintf$("after %d", n))
  exit()
}
)"));
    auto r = dbapp::run(db, "late");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    auto ref = db.sql("select t_numb from ttsrow000100 where 100 / (t_numb - 13) > -1000 order by t_numb;");
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::vector<std::string> got = lines(r.messages), rows;
    for (const std::string &k : lines(ref.out)) rows.push_back("row " + k);
    // The rows before the error are sqlite3's first rows, below 13 and
    // whole blocks of five; the error follows them and nothing else of the
    // select does.
    ASSERT_GE(got.size(), 2u) << r.messages;
    EXPECT_EQ(got[got.size() - 2], "error 304") << r.messages << r.log;
    EXPECT_EQ(got.back(), "after " + std::to_string(N));
    size_t seen = got.size() - 2;
    EXPECT_EQ(seen, 10u) << r.messages;
    ASSERT_LE(seen, rows.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(seen)),
              std::vector<std::string>(rows.begin(), rows.begin() + long(seen)));
}

// A program that ends inside its select loop with the next block asked
// for: the reply is read before the driver is let go and the program ends
// cleanly; the row it committed at its first row stays.
TEST(DbAppFetchAhead, AProgramEndingInsideItsLoopLetsTheDriverGoCleanly)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, values(23)));
    ASSERT_TRUE(dbapp::compiled(db, "ends", R"(
table ttsrow000
long k, r
function main()
{
  select t.numb:k from tsrow000 t where t.numb > 0 order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
    if k = 1 then
      tsrow000.numb = -1
      tsrow000.qnty = -10
      r = db.insert(ttsrow000)
      vsh.mesg$(sprintf$("commit %d", commit.transaction()))
    endif
    if k = 7 then
      exit()
    endif
  endselect
  vsh.mesg$("not reached")
}
)"));
    auto r = dbapp::run(db, "ends");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    auto ref = db.sql("select t_numb from ttsrow000100 where t_numb > 0 order by t_numb limit 7;");
    std::string want;
    for (const std::string &k : lines(ref.out)) want += "row " + k + "\n" + (k == "1" ? "commit 0\n" : "");
    EXPECT_EQ(r.messages, want) << r.log;
    for (const char *never : {"Detected", "not reached"}) EXPECT_EQ(r.log.find(never), std::string::npos) << r.log;
    EXPECT_EQ(db.sql("select count(*) from ttsrow000100 where t_numb = -1;").out, "1\n");
}

// The processes whose parent is `parent` and whose command name is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string &name)
{
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(pid));
    }
    return found;
}

// The driver killed while the program holds the first block and the next
// one was asked for: the program gets at most the rows the driver had sent,
// in sqlite3's order, and the VM then stops with its message instead of
// waiting for a reply that never comes.
TEST(DbAppFetchAhead, ADriverKilledWithABlockAskedForStopsTheVm)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    const int N = 23;
    ASSERT_TRUE(dbapp::rows_table(db, values(N)));
    ASSERT_TRUE(dbapp::compiled(db, "killed", R"(
table ttsrow000
long k, i
function main()
{
  select t.numb:k from tsrow000 t order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
    if k = 1 then
      vsh.mesg$("ready")
      for i = 1 to 100
        suspend(50)
      endfor
    endif
  endselect
  vsh.mesg$("not reached")
  exit()
}
)"));
    std::string log = db.root().path("tmp/killed.log"), out = db.root().path("tmp/killed.out");
    std::string vshell = vse_test::bin_dir() + "/vshell", src = db.root().path("src");
    pid_t vm = fork();
    ASSERT_GE(vm, 0);
    if (vm == 0) {
        int null = open("/dev/null", O_RDONLY), sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(sink, 1);
        dup2(sink, 2);
        if (chdir(src.c_str()) != 0) _exit(126);
        execl(vshell.c_str(), "vshell", "-server", "-install", "-logfile", log.c_str(), "-keeplog", "killed",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    auto log_has = [&](const char *text) { return db.root().read("tmp/killed.log").find(text) != std::string::npos; };
    std::vector<pid_t> drivers;
    for (int i = 0; i < 1200 && (drivers.empty() || !log_has("ready")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drivers = children_named(vm, "dbdrv_ifx");
    }
    bool up = log_has("ready") && drivers.size() == 1;
    if (up) kill(drivers[0], SIGKILL);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
        ended = waitpid(vm, &status, WNOHANG) == vm;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(vm, SIGKILL);
        waitpid(vm, &status, 0);
    }
    for (pid_t d : drivers) waitpid(d, nullptr, WNOHANG);
    std::string text = db.root().read("tmp/killed.log");
    ASSERT_TRUE(up) << text << db.root().read("tmp/killed.out");
    EXPECT_TRUE(ended) << "the VM did not stop\n" << text;
    EXPECT_NE(text.find("Detected database server termination"), std::string::npos) << text;
    EXPECT_EQ(text.find("not reached"), std::string::npos) << text;
    // The rows it said: a prefix of sqlite3's, at least the first block.
    std::vector<std::string> said;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (size_t at = l.find("row "); at != std::string::npos) said.push_back(l.substr(at));
    auto ref = db.sql("select t_numb from ttsrow000100 order by t_numb;");
    std::vector<std::string> rows;
    for (const std::string &k : lines(ref.out)) rows.push_back("row " + k);
    EXPECT_GE(said.size(), 5u) << text;
    ASSERT_LE(said.size(), rows.size()) << text;
    EXPECT_EQ(said, std::vector<std::string>(rows.begin(), rows.begin() + long(said.size()))) << text;
}

}  // namespace
