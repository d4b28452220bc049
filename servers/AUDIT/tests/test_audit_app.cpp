// 4GL programs' commits reach the audit trails of their audited tables:
// the root names the audit server in its tabledef line, the client starts
// dbdrv_ifx and dbdrv_aud, audtool reads the trails back and sqlite3 the
// commits' notification rows in xqaud110.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <cstdlib>
#include <random>
#include <regex>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

using dbapp::nm;

// Two audited tables, committed in companies 100 and 200: inserts, a
// non-key and a key update, a delete and an aborted transaction.
const char *program = R"(
table ttsrow000
table ttsitm000
function main()
{
  long i, r
  for i = 1 to 3
    tsrow000.numb = i
    tsrow000.qnty = i * 10
    r = db.insert(ttsrow000)
    vsh.mesg$(sprintf$("insert %d: %d", i, r))
  endfor
  tsitm000.code = 1
  tsitm000.amnt = 500
  r = db.insert(ttsitm000)
  vsh.mesg$(sprintf$("item: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 1: %d", r))
  tsrow000.numb = 2
  r = db.eq(ttsrow000, 1)
  tsrow000.qnty = 99
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("update: %d", r))
  tsrow000.numb = 1
  r = db.eq(ttsrow000, 1)
  tsrow000.numb = 5
  r = db.update(ttsrow000)
  vsh.mesg$(sprintf$("key update: %d", r))
  tsrow000.numb = 3
  r = db.eq(ttsrow000, 1)
  r = db.delete(ttsrow000)
  vsh.mesg$(sprintf$("delete: %d", r))
  tsitm000.code = 2
  tsitm000.amnt = 600
  r = db.insert(ttsitm000)
  vsh.mesg$(sprintf$("item: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 2: %d", r))
  tsrow000.numb = 7
  tsrow000.qnty = 70
  r = db.insert(ttsrow000)
  r = abort.transaction()
  vsh.mesg$(sprintf$("abort: %d", r))
  r = compnr.check(200)
  vsh.mesg$(sprintf$("company: %d", r))
  tsrow000.numb = 8
  tsrow000.qnty = 80
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert 8: %d", r))
  tsitm000.code = 9
  tsitm000.amnt = 900
  r = db.insert(ttsitm000)
  vsh.mesg$(sprintf$("item: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 3: %d", r))
  exit()
}
)";

// The root with both tables audited in every column, in both companies.
::testing::AssertionResult audited_root(vse_test::DbRoot &db)
{
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
    db.table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsrow000.numb") +
                              "\nA\n:AUDI:" + nm("tsrow000.numb") + nm("tsrow000.qnty") + "\n");
    db.table_dump("tsitm000", "F\n:NAME:tsitm000.code\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsitm000.amnt\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsitm000.code") +
                              "\nA\n:AUDI:" + nm("tsitm000.code") + nm("tsitm000.amnt") + "\n");
    std::string error;
    for (int company : {100, 200})
        if (!db.create_table("tsrow000", company, "t_numb integer, t_qnty integer", "t_numb", &error) ||
            !db.create_table("tsitm000", company, "t_code integer, t_amnt integer", "t_code", &error))
            return ::testing::AssertionFailure() << error;
    if (!db.audit_setup(&error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// One transaction of an audtool dump: its id, status line, row count, and
// the SNATs and operations of its records in trail order.
struct Transaction {
    std::pair<uint32_t, uint32_t> id;
    std::string status;
    int rows = 0;
    std::vector<uint32_t> snats;
    std::vector<std::string> operations;
    std::string text;
};

std::vector<Transaction> transactions(const std::string &dump)
{
    std::vector<Transaction> list;
    static const std::regex id(R"(9\.  Transaction id\t: (\d+) (\d+))"), status(R"(6\.  Status\t\t: ([^\n]*))"),
        rows(R"(7\.  Rows\t\t: (\d+))"), snat(R"(SNAT : (\d+))"), op(R"(OPERATION TYPE : ([A-Za-z ]+))");
    const std::string mark = " **** TRANSACTION HEADER ***";
    for (size_t at = dump.find(mark); at != std::string::npos;) {
        size_t next = dump.find(mark, at + 1);
        Transaction t;
        t.text = dump.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::smatch m;
        if (std::regex_search(t.text, m, id)) t.id = {std::stoul(m[1]), std::stoul(m[2])};
        if (std::regex_search(t.text, m, status)) t.status = m[1];
        if (std::regex_search(t.text, m, rows)) t.rows = std::stoi(m[1]);
        for (std::sregex_iterator i(t.text.begin(), t.text.end(), snat), e; i != e; ++i)
            t.snats.push_back(static_cast<uint32_t>(std::stoul((*i)[1])));
        for (std::sregex_iterator i(t.text.begin(), t.text.end(), op), e; i != e; ++i) t.operations.push_back((*i)[1]);
        list.push_back(t);
        at = next;
    }
    return list;
}

vse_test::ProgramResult audtool(const std::string &table, int company, const std::string &option = "-s")
{
    return vse_test::run_program("audtool", {"-t", table, "-C", std::to_string(company), "-i", option, "000"});
}

std::string trid(std::pair<uint32_t, uint32_t> id)
{
    char b[32];
    std::snprintf(b, sizeof b, "%10u%010u", id.first, id.second);
    return b;
}

TEST(AuditApp, TransactionsOnTwoTablesInTwoCompaniesGetOneIdEachInTheTrailsAndInXqaud110)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    ASSERT_TRUE(dbapp::compiled(db, "audrows", program));
    auto r = dbapp::run(db, "audrows");
    EXPECT_EQ(r.result.status, 0) << r.messages << r.log << r.result.err;
    for (const char *m : {"commit 1: 0", "commit 2: 0", "commit 3: 0", "update: 0", "key update: 0", "delete: 0",
                          "abort: 0", "company: 1"})
        EXPECT_NE(r.messages.find(m), std::string::npos) << m << "\n" << r.messages << r.log;

    struct Trail {
        const char *table;
        int company;
        std::vector<std::vector<std::string>> operations;   // per commit
    } trails[] = {
        {"tsrow000", 100, {{"Insert Row", "Insert Row", "Insert Row"}, {"Update Row", "Update Row", "Delete Row"}}},
        {"tsitm000", 100, {{"Insert Row"}, {"Insert Row"}}},
        {"tsrow000", 200, {{"Insert Row"}}},
        {"tsitm000", 200, {{"Insert Row"}}},
    };
    std::vector<std::vector<Transaction>> found;
    for (const Trail &trail : trails) {
        SCOPED_TRACE(std::string(trail.table) + " " + std::to_string(trail.company));
        auto dump = audtool(trail.table, trail.company);
        EXPECT_EQ(dump.status, 0) << dump.err;
        auto list = transactions(dump.err);
        ASSERT_EQ(list.size(), trail.operations.size()) << dump.err << db.root().read("log/log.audit");
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].operations, trail.operations[i]) << list[i].text;
            EXPECT_EQ(list[i].rows, static_cast<int>(trail.operations[i].size())) << list[i].text;
            EXPECT_NE(list[i].status.find("COMMIT DONE"), std::string::npos) << list[i].text;
            for (size_t k = 1; k < list[i].snats.size(); ++k)
                EXPECT_LT(list[i].snats[k - 1], list[i].snats[k]) << "records in action order\n" << list[i].text;
        }
        EXPECT_EQ(dump.err.find("\t70\n"), std::string::npos) << "the aborted insert is not in the trail";
        auto check = audtool(trail.table, trail.company, "-c");
        EXPECT_NE(check.err.find("SEQUENCE NO. 000 O.K"), std::string::npos) << check.err;
        found.push_back(list);
    }
    // One id per transaction across the tables, rising from commit to commit.
    ASSERT_EQ(found.size(), 4u);
    auto first = found[0][0].id, second = found[0][1].id, third = found[2][0].id;
    EXPECT_EQ(found[1][0].id, first);
    EXPECT_EQ(found[1][1].id, second);
    EXPECT_EQ(found[3][0].id, third);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    // xqaud110: one row per table written, numbered per commit, with the
    // trail's sequence and the transaction's offset in it.
    auto rows = db.sql("select t_trid, t_tsnr, t_tabl, t_comp, t_seqn, t_trof, length(t_trid) from txqaud110000 "
                       "order by t_trid, t_tsnr;");
    ASSERT_EQ(rows.status, 0) << rows.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < rows.out.size(); at = end + 1) {
        end = rows.out.find('\n', at);
        if (end == std::string::npos) end = rows.out.size();
        lines.push_back(rows.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 6u) << rows.out;
    EXPECT_EQ(lines[0].substr(0, 31), trid(first) + "|1|tsrow000") << rows.out;
    EXPECT_EQ(lines[1].substr(0, 31), trid(first) + "|2|tsitm000") << rows.out;
    EXPECT_EQ(lines[2].substr(0, 31), trid(second) + "|1|tsrow000") << rows.out;
    EXPECT_EQ(lines[4].substr(0, 22), trid(third) + "|1") << rows.out;
    EXPECT_EQ(lines[5].substr(0, 22), trid(third) + "|2") << rows.out;
    EXPECT_NE(lines[0].find("|100|0|"), std::string::npos) << rows.out;
    EXPECT_NE(lines[4].find("|200|0|"), std::string::npos) << rows.out;
    EXPECT_NE(lines[5].find("|200|0|"), std::string::npos) << rows.out;
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "|20") << rows.out;
    // The second commit's entry for tsrow000 points behind the first one.
    auto offset = [](const std::string &l) {
        size_t end = l.rfind('|'), start = l.rfind('|', end - 1);
        return std::stol(l.substr(start + 1, end - start - 1));
    };
    EXPECT_LT(offset(lines[0]), offset(lines[2])) << rows.out;
}

// A commit that fails after the audit server committed (here its
// notification row cannot be inserted: xqaud110 has no table) is marked
// aborted in the trail, and the rows are not in the database.
TEST(AuditApp, ACommitThatFailsAfterTheAuditCommitIsMarkedAbortedInTheTrail)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    ASSERT_EQ(db.sql("drop table txqaud110000;").status, 0);
    ASSERT_TRUE(dbapp::compiled(db, "audfail", R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 4
  tsrow000.qnty = 40
  r = db.insert(ttsrow000)
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)"));
    auto r = dbapp::run(db, "audfail");
    EXPECT_EQ(r.messages.find("commit: 0"), std::string::npos) << r.messages << r.log;
    EXPECT_NE(r.log.find("Insert into xqaud110 compnr 000 failed"), std::string::npos) << r.log;
    auto dump = audtool("tsrow000", 100);
    auto list = transactions(dump.err);
    ASSERT_EQ(list.size(), 1u) << dump.err << db.root().read("log/log.audit");
    EXPECT_NE(list[0].status.find("ABORT DONE"), std::string::npos) << list[0].text;
    EXPECT_EQ(list[0].status.find("COMMIT DONE"), std::string::npos) << list[0].text;
    EXPECT_EQ(dbapp::rows(db).out, "");
}

// The rows a trail's transaction inserted, "numb|qnty" each, in trail order.
std::vector<std::string> inserted(const Transaction &t)
{
    std::vector<std::string> list;
    static const std::regex row(R"(OPERATION TYPE : Insert Row\n\tNAME\t\tVALUE\n\t\S+\s*\t(-?\d+)\n\t\S+\s*\t(-?\d+)\n)");
    for (std::sregex_iterator i(t.text.begin(), t.text.end(), row), e; i != e; ++i)
        list.push_back((*i)[1].str() + "|" + (*i)[2].str());
    return list;
}

// Buffered rows that the database refuses at commit: the flush stops at
// the first failure, so no audit driver is asked to commit; the commit fails,
// the trail holds nothing of it and no notification row is written; the next
// commit is whole in both. What the
// trail's committed transactions inserted is the table's rows (sqlite3).
TEST(AuditApp, RowsThatFailAtCommitLeaveNothingInTheTrail)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    // The database refuses key 9 only when it stores it.
    ASSERT_EQ(db.sql("insert into ttsrow000100 values (1, 10), (2, 20); create trigger refuse9 before insert on "
                     "ttsrow000100 when new.t_numb = 9 begin select raise(abort, 'refused'); end;")
                  .status,
              0);
    ASSERT_TRUE(dbapp::compiled(db, "auddup", R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 7
  tsrow000.qnty = 70
  r = db.insert(ttsrow000)
  tsrow000.numb = 9
  tsrow000.qnty = 90
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("buffered: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 1: %d", r))
  exit()
}
)"));
    ASSERT_TRUE(dbapp::compiled(db, "audnext", R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 8
  tsrow000.qnty = 80
  r = db.insert(ttsrow000)
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 2: %d", r))
  exit()
}
)"));
    // The failed commit ends the process, which has no retry point.
    auto r = dbapp::run(db, "auddup");
    EXPECT_EQ(r.messages, "buffered: 0\n") << r.log << db.driver_log();
    EXPECT_NE(r.log.find("on tsrow000100 in commit_trans"), std::string::npos) << r.log;
    r = dbapp::run(db, "audnext");
    EXPECT_EQ(r.messages, "commit 2: 0\n") << r.log << db.driver_log();
    auto dump = audtool("tsrow000", 100);
    auto list = transactions(dump.err);
    // The rows were refused before any audit driver was asked to commit:
    // the trail holds only the next program's transaction.
    ASSERT_EQ(list.size(), 1u) << dump.err << db.root().read("log/log.audit");
    EXPECT_NE(list[0].status.find("COMMIT DONE"), std::string::npos) << list[0].text;
    EXPECT_EQ(inserted(list[0]), std::vector<std::string>{"8|80"}) << list[0].text;
    EXPECT_EQ(db.sql("select t_trid from txqaud110000;").out, trid(list[0].id) + "\n");
    EXPECT_EQ(dbapp::rows(db).out, "1|10\n2|20\n8|80\n");
}

// Two programs commit to one table at once: every transaction is whole in
// the trail, under ids of its own.
TEST(AuditApp, TwoProgramsCommittingToOneTableAtOnceKeepTheirTransactionsWhole)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    const int rows = 10, commits = 5;
    for (int base : {1000, 2000}) {
        std::string source = "table ttsrow000\nfunction main()\n{\n  long i, k, r\n  for k = 1 to " +
                             std::to_string(commits) + "\n    for i = 1 to " + std::to_string(rows) +
                             "\n      tsrow000.numb = " + std::to_string(base) + " + k * 100 + i\n"
                             "      tsrow000.qnty = " + std::to_string(base) + "\n      r = db.insert(ttsrow000)\n"
                             "    endfor\n    r = commit.transaction()\n    vsh.mesg$(sprintf$(\"commit: %d\", r))\n"
                             "  endfor\n  exit()\n}\n";
        ASSERT_TRUE(dbapp::compiled(db, "aud" + std::to_string(base), source));
    }
    std::string vshell = vse_test::bin_dir() + "/vshell";
    auto run = vse_test::run_program(
        "/bin/sh",
        {"-c",
         "cd \"$1\" && (\"$2\" -server -install -logfile \"$3/a.log\" -keeplog aud1000 & "
         "\"$2\" -server -install -logfile \"$3/b.log\" -keeplog aud2000 & wait)",
         "sh", db.root().path("src"), vshell, db.root().path("tmp")},
        "", {}, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char *log : {"tmp/a.log", "tmp/b.log"}) {
        std::string text = db.root().read(log);
        size_t ok = 0;
        for (size_t at = text.find("commit: 0"); at != std::string::npos; at = text.find("commit: 0", at + 1)) ++ok;
        EXPECT_EQ(ok, static_cast<size_t>(commits)) << text;
    }
    auto dump = audtool("tsrow000", 100);
    auto list = transactions(dump.err);
    ASSERT_EQ(list.size(), static_cast<size_t>(2 * commits)) << dump.err << db.root().read("log/log.audit");
    std::set<std::pair<uint32_t, uint32_t>> ids;
    std::map<std::string, std::pair<uint32_t, uint32_t>> last;
    for (const Transaction &t : list) {
        EXPECT_EQ(t.rows, rows) << t.text;
        EXPECT_EQ(t.operations, std::vector<std::string>(rows, "Insert Row")) << t.text;
        ids.insert(t.id);
        // The rows of one transaction come from one program, its ids rise.
        std::string base = t.text.find("\t1000\n") != std::string::npos ? "1000" : "2000";
        std::string other = base == "1000" ? "\t2000\n" : "\t1000\n";
        EXPECT_EQ(t.text.find(other), std::string::npos) << t.text;
        if (last.count(base)) EXPECT_LT(last[base], t.id);
        last[base] = t.id;
    }
    EXPECT_EQ(ids.size(), list.size()) << "distinct ids";
    auto count = db.sql("select count(*) from ttsrow000100;");
    EXPECT_EQ(count.out, std::to_string(2 * rows * commits) + "\n");
}

// With audit_per_compnr set, a commit's notification rows go to the
// company of the table written.
TEST(AuditApp, NotificationsPerCompanyGoToTheCompanyOfTheTableWritten)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    std::string error;
    ASSERT_TRUE(db.create_table("xqaud110", 100,
                                "t_trid text, t_tsnr integer, t_sess text, t_user text, t_comt integer, t_tabl text, "
                                "t_comp integer, t_seqn integer, t_trof integer",
                                "t_trid, t_tsnr", &error))
        << error;
    ASSERT_TRUE(dbapp::compiled(db, "audcomp", R"(
table ttsrow000
function main()
{
  long r
  tsrow000.numb = 4
  tsrow000.qnty = 40
  r = db.insert(ttsrow000)
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)"));
    auto r = dbapp::run(db, "audcomp", {{"AUDIT_PER_COMPNR", "1"}});
    EXPECT_NE(r.messages.find("commit: 0"), std::string::npos) << r.messages << r.log;
    EXPECT_EQ(db.sql("select t_tsnr, t_tabl, t_comp from txqaud110100;").out, "1|tsrow000|100\n");
    EXPECT_EQ(db.sql("select count(*) from txqaud110000;").out, "0\n");
}

// A clear of an audited table is one record of its own in the trail, in
// the transaction that commits it; the rows are gone from the database.
TEST(AuditApp, AClearOfAnAuditedTableIsRecordedInTheTransactionThatCommitsIt)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    ASSERT_TRUE(dbapp::compiled(db, "audclear", R"(
table ttsrow000
function main()
{
  long i, r
  for i = 1 to 2
    tsrow000.numb = i
    tsrow000.qnty = i
    r = db.insert(ttsrow000)
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 1: %d", r))
  r = db.clear.table(ttsrow000)
  vsh.mesg$(sprintf$("clear: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit 2: %d", r))
  exit()
}
)"));
    auto r = dbapp::run(db, "audclear");
    for (const char *m : {"commit 1: 0", "clear: 0", "commit 2: 0"})
        EXPECT_NE(r.messages.find(m), std::string::npos) << m << "\n" << r.messages << r.log;
    auto dump = audtool("tsrow000", 100);
    auto list = transactions(dump.err);
    ASSERT_EQ(list.size(), 2u) << dump.err << db.root().read("log/log.audit");
    EXPECT_EQ(list[0].operations, (std::vector<std::string>{"Insert Row", "Insert Row"})) << list[0].text;
    EXPECT_EQ(list[1].operations, std::vector<std::string>{"Clear Table"}) << list[1].text;
    EXPECT_NE(list[1].status.find("COMMIT DONE"), std::string::npos) << list[1].text;
    EXPECT_LT(list[0].id, list[1].id);
    EXPECT_EQ(db.sql("select count(*) from ttsrow000100;").out, "0\n");
}

// A program of `commits` commits of two rows each into tsrow000, the keys
// from base on.
std::string committing_program(int base, int commits)
{
    return "table ttsrow000\nfunction main()\n{\n  long i, k, r\n  for k = 1 to " + std::to_string(commits) +
           "\n    for i = 1 to 2\n      tsrow000.numb = " + std::to_string(base) + " + k * 10 + i\n"
           "      tsrow000.qnty = k\n      r = db.insert(ttsrow000)\n    endfor\n"
           "    r = commit.transaction()\n    vsh.mesg$(sprintf$(\"commit %d: %d\", k, r))\n  endfor\n  exit()\n}\n";
}

// The next runs start their audit server through a script that preloads
// the library which kills it right before its n-th write or sync of a
// trail file (the VM clears LD_PRELOAD for what it starts itself); an empty
// spec starts the server as it is.
void kill_audit_server_at(vse_test::DbRoot &db, const std::string &spec)
{
    std::string server = vse_test::bin_dir() + "/dbdrv_aud";
    if (!spec.empty()) {
        std::string script = db.root().write(
            "killer/dbdrv_aud.sh",
            "#!/bin/sh\nexport LD_PRELOAD='" AUDIT_KILL_AT_LIBRARY "' AUDIT_KILL_AT='" + spec +
                "'\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\nexec '" + server +
                "' \"$@\"\n");
        chmod(script.c_str(), 0755);
        server = script;
    }
    db.root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_ifx\naudit p " + server + "\n");
}

// The transaction ids of a replay report, in its order.
std::vector<std::pair<uint32_t, uint32_t>> replayed(vse_test::DbRoot &db)
{
    db.root().write("replay_tables", "tsrow000\n");
    auto r = vse_test::run_program("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" -C 100 -S 19700101000000 -E 29991231235959",
                                               "sh", db.root().root(), vse_test::bin_dir() + "/audtool"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = db.root().read("tmp/replay_out");
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    static const std::regex gati(R"(GATI (\d+) (\d+) Time [^\n]* Status 011 COMMITED\n)");
    for (std::sregex_iterator i(report.begin(), report.end(), gati), e; i != e; ++i)
        ids.emplace_back(std::stoul((*i)[1]), std::stoul((*i)[2]));
    EXPECT_EQ(report.find("IN-DOUBT"), std::string::npos) << report;
    return ids;
}

const char *past_trail = "IS PAST THE CURRENT OFFSET";

// What the trail of tsrow000 in company 100 holds after a run: its whole
// commits in the dump, the same ids in the replay, headers that agree with
// each other; the transactions of a commit that did not end are named
// apart. The listed transactions.
std::vector<Transaction> checked_trail(vse_test::DbRoot &db, size_t *named)
{
    auto dump = audtool("tsrow000", 100);
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::vector<Transaction> list = transactions(dump.err);
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    for (const Transaction &t : list) {
        EXPECT_NE(t.status.find("COMMIT DONE"), std::string::npos) << t.text;
        EXPECT_EQ(t.rows, 2) << t.text;
        if (!ids.empty()) {
            EXPECT_LT(ids.back(), t.id);
        }
        ids.push_back(t.id);
    }
    *named = 0;
    for (size_t at = dump.err.find(past_trail); at != std::string::npos; at = dump.err.find(past_trail, at + 1))
        ++*named;
    EXPECT_EQ(replayed(db), ids) << dump.err;
    auto check = audtool("tsrow000", 100, "-c");
    EXPECT_EQ(check.err.find("FOUND CHANGED"), std::string::npos) << check.err;
    if (!list.empty()) {
        EXPECT_NE(check.err.find("SEQUENCE NO. 000 O.K"), std::string::npos) << check.err;
    }
    size_t checked = 0;
    for (size_t at = check.err.find(past_trail); at != std::string::npos; at = check.err.find(past_trail, at + 1))
        ++checked;
    EXPECT_EQ(checked, *named) << check.err;
    return list;
}

// SIGKILL of the audit server in the middle of a commit, at a chosen write
// of the trail files: the dump, the replay and the header check show the
// commits that ended, name the one that did not by its id, and the next
// program's commits follow them in the trail.
TEST(AuditApp, AServerKilledInTheMiddleOfACommitLeavesOnlyWholeCommitsInTheTrail)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(audited_root(db));
    ASSERT_TRUE(dbapp::compiled(db, "audkill", committing_program(0, 5)));
    ASSERT_TRUE(dbapp::compiled(db, "audnext", committing_program(1000, 2)));

    // The third commit is killed once its records and the sequence file's
    // header are written, before the info file knows of them.
    kill_audit_server_at(db, "sync:3");
    auto r = dbapp::run(db, "audkill");
    EXPECT_NE(r.messages.find("commit 2: 0"), std::string::npos) << r.messages << r.log;
    EXPECT_EQ(r.messages.find("commit 3: 0"), std::string::npos) << r.messages;
    size_t named = 0;
    std::vector<Transaction> list = checked_trail(db, &named);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(named, 1u) << "the third commit, by its id";

    kill_audit_server_at(db, "");
    r = dbapp::run(db, "audnext");
    EXPECT_NE(r.messages.find("commit 2: 0"), std::string::npos) << r.messages << r.log;
    std::vector<Transaction> after = checked_trail(db, &named);
    ASSERT_EQ(after.size(), 4u) << "the two new commits behind the two whole ones";
    EXPECT_EQ(named, 0u) << "the next commit wrote over what the killed one left";
    EXPECT_EQ(after[0].id, list[0].id);
    EXPECT_EQ(after[1].id, list[1].id);
}

// The next runs start the database driver through a script that preloads
// the library which kills it right before its n-th write or data sync of
// the database's log (spec as for the audit server), the audit server as
// it is.
void kill_database_driver_at(vse_test::DbRoot &db, const std::string &spec)
{
    std::string script = db.root().write(
        "killer/dbdrv_ifx.sh",
        "#!/bin/sh\nexport LD_PRELOAD='" AUDIT_KILL_AT_LIBRARY "' AUDIT_KILL_AT='" + spec + "' AUDIT_KILL_PROGRAM=dbdrv_ifx AUDIT_KILL_PATH=-wal\n"
            "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\nexec '" +
            vse_test::bin_dir() + "/dbdrv_ifx' \"$@\"\n");
    chmod(script.c_str(), 0755);
    db.root().write("lib/ipc_info", "informix p " + script + "\naudit p " + vse_test::bin_dir() + "/dbdrv_aud\n");
}

// SIGKILL of the database driver in the middle of a commit, after the
// audit server committed it: the trail keeps that transaction as
// committed; unless the database had its log written before the kill, its
// id is not among the notification rows, which were to be committed with
// it. The transactions of the trail that xqaud110 names inserted exactly
// the table's rows (sqlite3), at most one (the commit that did not end) it
// does not name, and the next program's commits are whole in both. (Which
// commit the n-th write or sync ends depends on the database's own writes;
// the checks hold for any.)
TEST(AuditApp, ADatabaseDriverKilledAtItsCommitLeavesTheTrailAndXqaud110Agreeing)
{
    for (const char *at : {"write:31", "write:40", "sync:7"}) {
        SCOPED_TRACE(std::string("killed at the database log's ") + at);
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(audited_root(db));
        ASSERT_TRUE(dbapp::compiled(db, "audkill", committing_program(0, 5)));
        ASSERT_TRUE(dbapp::compiled(db, "audnext", committing_program(1000, 2)));
        kill_database_driver_at(db, at);
        auto r = dbapp::run(db, "audkill");
        size_t ended = 0;
        for (int k = 1; k <= 5; ++k)
            if (r.messages.find("commit " + std::to_string(k) + ": 0") != std::string::npos) ended = size_t(k);
        EXPECT_LT(ended, 5u) << "the driver was killed: " << r.messages;
        kill_audit_server_at(db, "");
        r = dbapp::run(db, "audnext");
        EXPECT_NE(r.messages.find("commit 2: 0"), std::string::npos) << r.messages << r.log;

        auto dump = audtool("tsrow000", 100);
        std::vector<Transaction> list = transactions(dump.err);
        std::string named = db.sql("select t_trid from txqaud110000 order by t_trid;").out;
        std::vector<std::string> want;
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        size_t unnamed = 0, in_both = 0;
        for (const Transaction &t : list) {
            ids.push_back(t.id);
            EXPECT_NE(t.status.find("COMMIT DONE"), std::string::npos) << t.text;
            if (named.find(trid(t.id) + "\n") == std::string::npos) {
                ++unnamed;
                continue;
            }
            ++in_both;
            for (const std::string &row : inserted(t)) want.push_back(row);
        }
        EXPECT_GE(in_both, ended + 2) << dump.err << named;
        EXPECT_LE(in_both, ended + 3) << dump.err << named;
        EXPECT_LE(unnamed, 1u) << dump.err << named;
        EXPECT_EQ(named.size(), 21 * in_both) << "every name is in the trail: " << named;
        std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
            return std::stoi(a) < std::stoi(b);
        });
        std::string table;
        for (const std::string &row : want) table += row + "\n";
        EXPECT_EQ(dbapp::rows(db).out, table) << dump.err;
        EXPECT_EQ(replayed(db), ids) << "the replay lists the dump's transactions";
        if (HasFailure()) break;
    }
}

// The same at random writes of a process's commits to a trail that stands
// (the first of them writes the info file's copy and its header apart):
// every trail stays one of whole commits, and a later program's commits
// are counted on exactly. (A crash while the first sequence is made leaves
// a file that the administrator removes: the server refuses to go on over
// it, so the trail is made by a run of its own first.)
TEST(AuditApp, KillsAtRandomWritesOfACommitLeaveTrailsOfWholeCommits)
{
    unsigned seed = 7031;
    if (const char *s = getenv("AUDIT_TEST_SEED")) seed = unsigned(std::strtoul(s, nullptr, 10));
    std::mt19937 rng(seed);
    for (int round = 0; round < 3; ++round) {
        int at = 1 + int(rng() % 14);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (AUDIT_TEST_SEED), round " + std::to_string(round) +
                     ", killed at write or sync " + std::to_string(at));
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(audited_root(db));
        ASSERT_TRUE(dbapp::compiled(db, "audfirst", committing_program(2000, 1)));
        ASSERT_TRUE(dbapp::compiled(db, "audkill", committing_program(0, 4)));
        ASSERT_TRUE(dbapp::compiled(db, "audnext", committing_program(1000, 2)));
        auto r = dbapp::run(db, "audfirst");
        ASSERT_NE(r.messages.find("commit 1: 0"), std::string::npos) << r.messages << r.log;
        kill_audit_server_at(db, "any:" + std::to_string(at));
        r = dbapp::run(db, "audkill");
        size_t ended = 0;
        for (int k = 1; k <= 4; ++k)
            if (r.messages.find("commit " + std::to_string(k) + ": 0") != std::string::npos) ended = size_t(k);
        size_t named = 0;
        std::vector<Transaction> list = checked_trail(db, &named);
        // The killed commit is in the trail when its offset had moved.
        EXPECT_TRUE(list.size() == 1 + ended || list.size() == 2 + ended) << list.size() << " " << ended << r.messages;
        kill_audit_server_at(db, "");
        r = dbapp::run(db, "audnext");
        EXPECT_NE(r.messages.find("commit 2: 0"), std::string::npos) << r.messages << r.log;
        std::vector<Transaction> after = checked_trail(db, &named);
        EXPECT_EQ(after.size(), list.size() + 2) << db.root().read("log/log.audit");
        EXPECT_EQ(named, 0u);
        if (HasFailure()) break;
    }
}

}  // namespace
