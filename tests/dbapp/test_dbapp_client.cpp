// The database client as a 4GL program meets it, over dbdrv_ifx at Level 1
// and at Level 2 with sqlite3 reading the same file: a first query whose
// subquery names a table the driver has not seen, an ORDER BY on an
// aggregate's item number, host variables of sql.parse queries bound from
// the program's own variables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;

namespace {

// The rows table (numb, qnty) and a second table tsoth000 (code, numb)
// with the rows given.
::testing::AssertionResult two_tables(vse_test::DbRoot &db, const std::string &rows, const std::string &other)
{
    auto first = dbapp::rows_table(db, rows);
    if (!first) return first;
    db.table_dump("tsoth000", "F\n:NAME:tsoth000.code\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsoth000.numb\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsoth000.code") + "\n");
    std::string error;
    if (!db.create_table("tsoth000", 100, "t_code integer, t_numb integer", "t_code", &error))
        return ::testing::AssertionFailure() << error;
    auto fill = db.sql("insert into ttsoth000100 values " + other + ";");
    if (fill.status != 0) return ::testing::AssertionFailure() << fill.err;
    return ::testing::AssertionSuccess();
}

// sqlite3's rows of a query, each line prefixed with a label ("label none"
// when there is no row).
std::string labelled(const vse_test::DbRoot &db, const std::string &label, const std::string &query)
{
    auto r = db.sql(query);
    EXPECT_EQ(r.status, 0) << query << "\n" << r.err;
    if (r.out.empty()) return label + " none\n";
    std::string out;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        out += label + " " + r.out.substr(at, nl - at) + "\n";
    return out;
}

std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

const char *const kLevels[] = {"1", "0"};   // INF_LEVEL1: the query server answers, or the database

}  // namespace

namespace {

// A program whose first query has an EXISTS subquery over a table no
// action of the session has named yet: the driver asks for the dictionaries
// it lacks and the query goes on with them, at both levels.
TEST(DbAppClient, AFirstQueryWithExistsOverAnUnseenTableGivesTheRowsSqliteGives)
{
    struct Case {
        const char *label, *condition, *reference;
    };
    const Case cases[] = {
        {"correlated", "exists (select tsoth000.code from tsoth000 where tsoth000.numb = tsrow000.numb)",
         "exists (select o.t_code from ttsoth000100 o where o.t_numb = r.t_numb)"},
        {"uncorrelated", "exists (select tsoth000.code from tsoth000 where tsoth000.code > 5)",
         "exists (select o.t_code from ttsoth000100 o where o.t_code > 5)"},
        {"empty", "exists (select tsoth000.code from tsoth000 where tsoth000.code > 50)",
         "exists (select o.t_code from ttsoth000100 o where o.t_code > 50)"},
    };
    for (const Case &c : cases)
        for (const char *level : kLevels) {
            SCOPED_TRACE(std::string(c.label) + " INF_LEVEL1=" + level);
            vse_test::DbRoot db;
            ASSERT_TRUE(db.ok()) << db.setup_error();
            ASSERT_TRUE(two_tables(db, "(1, 10), (2, 20), (3, 30), (4, 40)", "(1, 1), (2, 3), (6, 3), (7, 9)"));
            std::string want = labelled(db, c.label,
                                        std::string("select r.t_numb from ttsrow000100 r where ") + c.reference +
                                            " order by 1;");
            std::string program = std::string("long k\nfunction main()\n{\n  select tsrow000.numb:k from tsrow000 where ") +
                                  c.condition + " order by tsrow000.numb\n  selectdo\n    vsh.mesg$(sprintf$(\"" +
                                  c.label + " %d\", k))\n  selectempty\n    vsh.mesg$(\"" + c.label +
                                  " none\")\n  selecterror\n    vsh.mesg$(sprintf$(\"" + c.label +
                                  " error %d\", e))\n  endselect\n  vsh.mesg$(\"done\")\n  exit()\n}\n";
            ASSERT_TRUE(dbapp::compiled(db, "firstexists", program));
            auto r = dbapp::run(db, "firstexists", {{"INF_LEVEL1", level}});
            EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
            EXPECT_EQ(r.messages, want + "done\n") << r.log << db.driver_log();
        }
}

}  // namespace

namespace {

// ORDER BY the item number of an aggregate: the item is sent as the
// view's column of that aggregate (a COUNT(*) has no column of its own),
// and the groups come in the order of their counts and sums, as sqlite3
// orders them.
TEST(DbAppClient, OrderByTheNumberOfAnAggregateItemSortsTheGroupsByIt)
{
    struct Case {
        const char *label, *items, *tail, *reference;
    };
    const Case cases[] = {
        {"count", "tsrow000.qnty:g, count(*):n", "group by tsrow000.qnty order by 2",
         "select t_qnty, count(*) from ttsrow000100 group by t_qnty order by 2"},
        {"count desc", "tsrow000.qnty:g, count(*):n", "group by tsrow000.qnty order by 2 desc",
         "select t_qnty, count(*) from ttsrow000100 group by t_qnty order by 2 desc"},
        {"sum", "tsrow000.qnty:g, sum(tsrow000.numb):n", "group by tsrow000.qnty order by 2 desc",
         "select t_qnty, sum(t_numb) from ttsrow000100 group by t_qnty order by 2 desc"},
    };
    std::string source = "long g, n\nfunction main()\n{\n";
    for (const Case &c : cases)
        source += std::string("  select ") + c.items + " from tsrow000 " + c.tail +
                  "\n  selectdo\n    vsh.mesg$(sprintf$(\"" + c.label + " %d %d\", g, n))\n  selecterror\n" +
                  "    vsh.mesg$(sprintf$(\"" + c.label + " error %d\", e))\n  endselect\n";
    source += "  exit()\n}\n";
    // No two groups have the same count or sum: the order is the aggregate's alone.
    const std::string rows = "(1, 30), (2, 10), (3, 30), (4, 20), (5, 30), (6, 10), (7, 40), (8, 40), (9, 40), (10, 40)";
    for (const char *level : kLevels) {
        SCOPED_TRACE(std::string("INF_LEVEL1=") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, rows));
        std::string want;
        for (const Case &c : cases) want += labelled(db, c.label, std::string(c.reference) + ";");
        for (char &ch : want)
            if (ch == '|') ch = ' ';
        ASSERT_TRUE(dbapp::compiled(db, "orderaggr", source));
        auto r = dbapp::run(db, "orderaggr", {{"INF_LEVEL1", level}});
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        if (std::string(level) == "1") {
            // The query server's own sort of the groups it makes is not
            // this test's: at Level 1 the groups and their values count.
            EXPECT_EQ(sorted_lines(r.messages), sorted_lines(want)) << r.log << db.driver_log();
        } else {
            EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
        }
    }
}

}  // namespace

namespace {

// A table of texts: tstag000 (code, tag of 6 characters) in company 100.
::testing::AssertionResult tag_table(vse_test::DbRoot &db, const std::string &rows)
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\nD\n:NAME:tstagc\n:TYPE:s\n:CLEN:6\n");
    db.table_dump("tstag000", "F\n:NAME:tstag000.code\n:DOMA:tsnumb\n"
                              "F\n:NAME:tstag000.tag\n:DOMA:tstagc\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tstag000.code") + "\n");
    std::string error;
    if (!db.create_table("tstag000", 100, "t_code integer, t_tag text", "t_code", &error))
        return ::testing::AssertionFailure() << error;
    auto fill = db.sql("insert into ttstag000100 values " + rows + ";");
    if (fill.status != 0) return ::testing::AssertionFailure() << fill.err;
    return ::testing::AssertionSuccess();
}

const char *tag_rows = "(1, 'abc'), (2, 'abd'), (3, 'abc'), (4, 'x'), (5, 'abc')";

// sql.parse queries whose host variables the program never binds by hand:
// each is bound from the program's variable of that name, a global of an
// object that keeps its names, and an external variable of any object.
const char *automatic_program = R"(
long h, r, k, low
string s1(6)
extern long high
function main()
{
  s1 = "abc"
  low = 1
  high = 5
  h = sql.parse("select tstag000.code:k from tstag000 where tstag000.tag = :s1 and tstag000.code > :low and tstag000.code < :high order by tstag000.code")
  r = sql.exec(h)
  vsh.mesg$(sprintf$("exec %d e %d", r, e))
  r = sql.fetch(h)
  while r = 0
    vsh.mesg$(sprintf$("row %d", k))
    r = sql.fetch(h)
  endwhile
  s1 = "abd"
  r = sql.exec(h)
  r = sql.fetch(h)
  while r = 0
    vsh.mesg$(sprintf$("again %d", k))
    r = sql.fetch(h)
  endwhile
  vsh.mesg$(sprintf$("end %d e %d", r, e))
  exit()
}
)";

TEST(DbAppClient, HostVariablesOfAParsedQueryAreBoundFromTheProgramsVariables)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(tag_table(db, tag_rows));
    std::string want = labelled(db, "row", "select t_code from ttstag000100 where t_tag = 'abc' and t_code > 1 and "
                                           "t_code < 5 order by 1;") +
                       labelled(db, "again", "select t_code from ttstag000100 where t_tag = 'abd' and t_code > 1 "
                                             "and t_code < 5 order by 1;");
    ASSERT_EQ(want, "row 3\nagain 2\n");
    // -l: the object keeps the names of its variables.
    db.root().write("src/autobind.4gl", automatic_program);
    auto c = db.vic({"-l", "-o", "autobind", "autobind.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    auto r = dbapp::run(db, "autobind");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "exec 0 e 0\n" + want + "end 110 e 0\n") << r.log << db.driver_log();
}

// A variable that cannot be bound is an error the program sees in e: an
// object without names has no variable "low" to find, and a text given to a
// number is refused by the embedded select's bind, whose error section runs.
TEST(DbAppClient, AHostVariableThatCannotBeBoundIsAnErrorInE)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(tag_table(db, tag_rows));
    ASSERT_TRUE(dbapp::compiled(db, "badbind", R"(
long h, r, k, low
extern long error.bypass
string text(6)
function main()
{
  error.bypass = 1
  h = sql.parse("select tstag000.code:k from tstag000 where tstag000.code > :low")
  r = sql.exec(h)
  vsh.mesg$(sprintf$("unnamed %d e %d", r, e))
  error.bypass = 0
  text = "abc"
  select tstag000.code:k from tstag000 where tstag000.code = :text
  selectdo
    vsh.mesg$(sprintf$("row %d", k))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  h = sql.parse("select tstag000.code:k from tstag000 where tstag000.code > :low")
  r = sql.exec(h)
  vsh.mesg$("not reached")
}
)"));
    auto r = dbapp::run(db, "badbind");
    EXPECT_EQ(r.messages, "unnamed -1 e 301\nselect error 301\n") << r.log;
    for (const char *m : {"Extern var 'low' not found", "Illegal type assigned to text, expected [NUMBER]",
                          "Error 301 (Query not correct) on select"})
        EXPECT_NE(r.log.find(m), std::string::npos) << m << "\n" << r.log;
}

}  // namespace

namespace {

// Three buffered inserts, the second a key that exists, then a read by key
// that sends them: the driver applies the first and stops at the second.
// What the program wrote is committed whole or not at all: without a retry
// point the process ends and its transaction is rolled back; with one the
// transaction is rolled back and the process starts again; a program that
// takes the error back itself (error.bypass) cannot commit what is left.
std::string buffered_duplicate(const char *before_read, const char *retry)
{
    return std::string(R"(
table ttsrow000
extern long error.bypass
function main()
{
  long r, c
  string t(20), m(40)
)") + retry + R"(
  tsrow000.numb = 5
  tsrow000.qnty = 50
  r = db.insert(ttsrow000)
  if retry.level(1) <= 0 then
    tsrow000.numb = 1
    tsrow000.qnty = 11
    r = db.insert(ttsrow000)
  endif
  tsrow000.numb = 6
  tsrow000.qnty = 60
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("buffered %d", r))
)" + before_read + R"(
  tsrow000.numb = 2
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("eq %d %d e %d", r, tsrow000.qnty, e))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit %d e %d", r, e))
  r = db.detail.error(t, c, m)
  vsh.mesg$(sprintf$("detail %d %s %d", r, strip$(t), c))
  exit()
}
)";
}

TEST(DbAppClient, ABufferedRowThatFailsLeavesNothingOfItsTransactionCommitted)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20)"));
    struct Case {
        const char *name, *before_read, *retry, *messages, *log, *rows;
    };
    const Case cases[] = {
        {"noretry", "", "", "buffered 0\n", "Error 100 (Duplicate value) on tsrow000100 (No retry point specified)",
         "1|10\n2|20\n"},
        {"bypass", "  error.bypass = 1", "",
         "buffered 0\neq 100 60 e 100\ncommit 520 e 520\ndetail 100 tsrow000 100\n", "", "1|10\n2|20\n"},
        {"retried", "", "  r = retry.point(1)\n  vsh.mesg$(sprintf$(\"level %d\", retry.level(1)))",
         "level 0\nbuffered 0\nlevel 1\nbuffered 0\neq 0 20 e 0\ncommit 0 e 0\ndetail 0  -1\n", "",
         "1|10\n2|20\n5|50\n6|60\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dbapp::compiled(db, c.name, buffered_duplicate(c.before_read, c.retry)));
        auto r = dbapp::run(db, c.name);
        EXPECT_EQ(r.messages, c.messages) << r.log << db.driver_log();
        EXPECT_NE(r.log.find(c.log), std::string::npos) << c.log << "\n" << r.log;
        EXPECT_EQ(dbapp::rows(db).out, c.rows);
    }
}

}  // namespace

namespace {

// Two live processes of one object, each in its transaction: A buffers a
// row and waits; B writes and commits; A then sends its row and ends
// without commit (first turn) or aborts (second turn). Only B's rows are
// committed, and A's end rolls its own work back.
const char *two_transactions_program = R"(
table ttsrow000
long flag(3) based
common flag
string role(10), text(40)
long who, r, turn

function main()
{
  role = argv$(1)
  if role = "A" then
    tsrow000.numb = 1 + 2 * flag(3)
    tsrow000.qnty = 30
    r = db.insert(ttsrow000)
    flag(1) = 1
    while flag(2) = 0
      suspend(10)
    endwhile
    vsh.mesg$(sprintf$("A flush %d", db.flush()))
    if flag(3) = 2 then
      vsh.mesg$(sprintf$("A abort %d", abort.transaction()))
    endif
    exit("A")
  endif
  if role = "B" then
    while flag(1) = 0
      suspend(10)
    endwhile
    tsrow000.numb = 2 + 2 * flag(3)
    tsrow000.qnty = 40
    r = db.insert(ttsrow000)
    vsh.mesg$(sprintf$("B commit %d", commit.transaction()))
    flag(2) = 1
    exit("B")
  endif
  for turn = 1 to 2
    flag(1) = 0
    flag(2) = 0
    flag(3) = turn
    r = activate("twotx", "A")
    r = activate("twotx", "B")
    text = wait(who, 0)
    text = wait(who, 0)
    vsh.mesg$(sprintf$("turn %d ended", turn))
  endfor
  exit()
}
)";

TEST(DbAppClient, TwoLiveProcessesOfOneObjectHaveATransactionEach)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20)"));
    ASSERT_TRUE(dbapp::compiled(db, "twotx", two_transactions_program));
    auto r = dbapp::run(db, "twotx");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "B commit 0\nA flush 0\nturn 1 ended\nB commit 0\nA flush 0\nA abort 0\nturn 2 ended\n")
        << r.log << db.driver_log();
    EXPECT_NE(r.log.find("twotx: A not terminated transaction is aborted"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Invalid transaction id"), std::string::npos) << r.log;
    EXPECT_EQ(dbapp::rows(db).out, "1|10\n2|20\n4|40\n6|40\n");
}

}  // namespace

namespace {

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

// A driver killed between two reads of its client: at the next read the VM
// says so, gives the user five seconds to read it and stops, without asking
// the dead driver to end the transaction it held; the database has rolled
// that transaction back.
TEST(DbAppClient, AKilledDriverStopsTheVmAfterItsMessageWithoutTalkingToItAgain)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20)"));
    ASSERT_TRUE(dbapp::compiled(db, "death", R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 3
  tsrow000.qnty = 30
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("flush %d", db.flush()))
  vsh.mesg$("ready")
  while 1
    suspend(50)
    tsrow000.numb = 1
    r = db.eq(ttsrow000)
  endwhile
  vsh.mesg$("not reached")
  exit()
}
)"));
    std::string log = db.root().path("tmp/death.log"), out = db.root().path("tmp/death.out");
    std::string vshell = vse_test::bin_dir() + "/vshell", src = db.root().path("src");
    pid_t vm = fork();
    ASSERT_GE(vm, 0);
    if (vm == 0) {
        int null = open("/dev/null", O_RDONLY), sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(sink, 1);
        dup2(sink, 2);
        if (chdir(src.c_str()) != 0) _exit(126);
        execl(vshell.c_str(), "vshell", "-server", "-install", "-logfile", log.c_str(), "-keeplog", "death",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    auto log_has = [&](const char *text) { return db.root().read("tmp/death.log").find(text) != std::string::npos; };
    std::vector<pid_t> drivers;
    for (int i = 0; i < 1200 && (drivers.empty() || !log_has("ready")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drivers = children_named(vm, "dbdrv_ifx");
    }
    bool up = log_has("ready") && drivers.size() == 1;
    if (up) kill(drivers[0], SIGKILL);
    auto killed = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
        ended = waitpid(vm, &status, WNOHANG) == vm;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    if (!ended) {
        kill(vm, SIGKILL);
        waitpid(vm, &status, 0);
    }
    for (pid_t d : drivers) waitpid(d, nullptr, WNOHANG);
    std::string text = db.root().read("tmp/death.log");
    ASSERT_TRUE(up) << text << db.root().read("tmp/death.out");
    EXPECT_TRUE(ended) << "the VM did not stop\n" << text;
    EXPECT_GE(seconds, 4.5) << "the message stays five seconds\n" << text;
    EXPECT_NE(text.find("Detected database server termination"), std::string::npos) << text;
    for (const char *never : {"not reached", "Automatic", "TRANS_NOT_ACTIVE", "Invalid transaction"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << text;
    EXPECT_EQ(dbapp::rows(db).out, "1|10\n2|20\n");
}

}  // namespace

namespace {

// An SQL UPDATE or DELETE of an audited table is refused before anything is
// sent, at both levels: the statement would change rows no audit driver
// ever sees. The program's row actions on the same table reach the trail.
TEST(DbAppClient, SqlUpdatesAndDeletesOfAnAuditedTableAreRefusedAndChangeNothing)
{
    for (const char *level : kLevels) {
        SCOPED_TRACE(std::string("INF_LEVEL1=") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
        db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                                  "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsrow000.numb") +
                                  "\nA\n:AUDI:" + dbapp::nm("tsrow000.numb") + dbapp::nm("tsrow000.qnty") + "\n");
        std::string error;
        ASSERT_TRUE(db.create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) << error;
        ASSERT_EQ(db.sql("insert into ttsrow000100 values (1, 10), (2, 20), (3, 30);").status, 0);
        ASSERT_TRUE(db.audit_setup(&error)) << error;
        ASSERT_TRUE(dbapp::compiled(db, "audsql", R"(
table ttsrow000
extern long error.bypass
long q, n
function main()
{
  long r
  error.bypass = 1
  q = 77
  n = 2
  update tsrow000 set qnty = :q where tsrow000.numb = :n
  updateerror
    vsh.mesg$(sprintf$("update error %d", e))
  endupdate
  delete from tsrow000 where tsrow000.numb = :n
  deleteerror
    vsh.mesg$(sprintf$("delete error %d", e))
  enddelete
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  error.bypass = 0
  tsrow000.numb = 3
  r = db.eq(ttsrow000, 1)
  tsrow000.qnty = 33
  vsh.mesg$(sprintf$("row update %d", db.update(ttsrow000)))
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  exit()
}
)"));
        auto r = dbapp::run(db, "audsql", {{"INF_LEVEL1", level}});
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, "update error 215\ndelete error 215\ncommit 0\nrow update 0\ncommit 0\n")
            << r.log << db.driver_log();
        EXPECT_EQ(dbapp::rows(db).out, "1|10\n2|20\n3|33\n");
        // The one change made is in the trail.
        auto dump = vse_test::run_program("audtool", {"-t", "tsrow000", "-C", "100", "-i", "-s", "000"});
        EXPECT_NE(dump.err.find("Update Row"), std::string::npos) << dump.err;
        EXPECT_EQ(dump.err.find("Delete Row"), std::string::npos) << dump.err;
    }
}

}  // namespace

namespace {

// Host variables of a subquery and of a HAVING the driver evaluates travel
// with the view that carries them, at both levels, and the rows are those
// sqlite3 gives for the same values.
TEST(DbAppClient, HostVariablesOfSubqueriesAndHavingReachTheDriver)
{
    const char *program = R"(
long k, n, low
function main()
{
  low = 2
  select tsrow000.numb:k from tsrow000 where exists (select tsoth000.code from tsoth000 where tsoth000.numb = tsrow000.numb and tsoth000.code > :low) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("exists %d", k))
  selecterror
    vsh.mesg$(sprintf$("exists error %d", e))
  endselect
  select tsrow000.numb:k from tsrow000 where tsrow000.numb in (select tsoth000.numb from tsoth000 where tsoth000.code > :low) order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("in %d", k))
  selecterror
    vsh.mesg$(sprintf$("in error %d", e))
  endselect
  select tsoth000.numb:k, count(*):n from tsoth000 group by tsoth000.numb having count(*) >= :low order by tsoth000.numb
  selectdo
    vsh.mesg$(sprintf$("having %d %d", k, n))
  selecterror
    vsh.mesg$(sprintf$("having error %d", e))
  endselect
  exit()
}
)";
    for (const char *level : kLevels) {
        SCOPED_TRACE(std::string("INF_LEVEL1=") + level);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(two_tables(db, "(1, 10), (2, 20), (3, 30), (4, 40)", "(1, 1), (2, 3), (6, 3), (7, 9), (8, 9), (9, 4)"));
        std::string want =
            labelled(db, "exists", "select r.t_numb from ttsrow000100 r where exists (select o.t_code from "
                                   "ttsoth000100 o where o.t_numb = r.t_numb and o.t_code > 2) order by 1;") +
            labelled(db, "in", "select r.t_numb from ttsrow000100 r where r.t_numb in (select o.t_numb from "
                               "ttsoth000100 o where o.t_code > 2) order by 1;") +
            labelled(db, "having", "select t_numb, count(*) from ttsoth000100 group by t_numb having count(*) >= 2 "
                                   "order by 1;");
        for (char &ch : want)
            if (ch == '|') ch = ' ';
        ASSERT_TRUE(dbapp::compiled(db, "subhost", program));
        auto r = dbapp::run(db, "subhost", {{"INF_LEVEL1", level}});
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, want) << r.log << db.driver_log();
    }
}

}  // namespace
