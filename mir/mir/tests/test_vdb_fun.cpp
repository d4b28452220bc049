// The 4GL database built-ins as users run them: programs compiled by the
// real vic and run by headless vshell in a root with the embedded database,
// which starts dbdrv_ifx over SQLite; sqlite3 shows the rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/db_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(DbRoot, ASiteRootHoldsTheDatabaseFilesAndItsArea)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    EXPECT_EQ(db.root().read("lib/tabledef" VSE_RELEASE), "*::informix(stock)\n");
    EXPECT_TRUE(has(db.root().read("lib/ipc_info"), "informix p "));
    std::string users = db.root().read("lib/informix/inf_users");
    EXPECT_TRUE(has(users, ":stock\n")) << users;
    EXPECT_FALSE(has(users, "dbsecret")) << "the password is stored scrambled";
    std::string error;
    ASSERT_TRUE(db.create_table("tccom000", 100, "t_numb integer, t_text char(20)", "t_numb", &error)) << error;
    EXPECT_EQ(db.sql("insert into ttccom000100 values (1, 'one'); select t_numb, t_text from ttccom000100;").out,
              "1|one\n");
}

}  // namespace

namespace {

TEST(DbRoot, AProgramRunsLoggedOnToTheDatabase)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    auto c = db.compile("hello", "function main()\n{\n  vsh.mesg$(\"hello\")\n  exit()\n}\n");
    ASSERT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = db.vshell("hello", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(messages, "hello\n") << log;
}

}  // namespace

namespace {

// A table tccom000 (numb long, key 1; text string 20) of company 100.
struct DbPrograms : ::testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("tc", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n");
        db.table_dump("tccom000", "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\nF\n:NAME:tccom000.text\n"
                                  ":DOMA:tctext\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tccom000.numb    \n");
        std::string error;
        ASSERT_TRUE(db.create_table("tccom000", 100, "t_numb integer not null, t_text char(20) not null", "t_numb",
                                    &error))
            << error;
    }
    // Compiles and runs a program; its messages.
    std::string run(const std::string &name, const std::string &source, int *status,
                    const std::map<std::string, std::string> &env = {})
    {
        auto c = db.compile(name, source);
        EXPECT_EQ(c.status, 0) << c.err;
        std::string messages, log;
        auto r = db.vshell(name, &messages, &log, env);
        *status = r.status;
        last_log = log + "\n" + r.err + "\n" + db.driver_log();
        return messages;
    }
    std::string rows() { return db.sql("select t_numb, trim(t_text) from ttccom000100 order by t_numb;").out; }
    std::string last_log;
};

TEST_F(DbPrograms, InsertedRowsAreCommittedToTheDatabase)
{
    int status = -1;
    std::string m = run("ins3", R"(
table ttccom000
long i, e1
function main()
{
  for i = 1 to 3
    tccom000.numb = i
    tccom000.text = "row " & str$(i)
    e1 = db.insert(ttccom000)
    vsh.mesg$(sprintf$("insert %d: %d", i, e1))
  endfor
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "insert 1: 0\ninsert 2: 0\ninsert 3: 0\ncommit 0\n") << last_log;
    EXPECT_EQ(rows(), "1|row 1\n2|row 2\n3|row 3\n") << last_log;
}

}  // namespace

namespace {

// The error policy, one program per case against a table holding row 1.
struct PolicyCase {
    const char *name;
    const char *body;       // statements of main(), before exit()
    std::map<std::string, std::string> env;
    const char *messages;   // the program's messages, in order (a part of the log when fatal)
    int status;             // vshell's exit status: 4 after a fatal error, 5 when the connection is lost
    const char *rows;       // sqlite3's rows afterwards
};

const PolicyCase policy_cases[] = {
    // A read that finds nothing is the program's to handle; a found row
    // lands in the field variables.
    {"eq_not_found_is_handed_back",
     "tccom000.numb = 42\n"
     "r = db.eq(ttccom000)\n"
     "vsh.mesg$(sprintf$(\"eq %d e %d\", r, e))\n"
     "tccom000.numb = 1\n"
     "r = db.eq(ttccom000)\n"
     "vsh.mesg$(sprintf$(\"eq1 %d '%s'\", r, strip$(tccom000.text)))\n",
     {}, "eq 111 e 111\neq1 0 'one'\n", 0, "1|one\n"},
    // A duplicate of a mode-3 insert rolls back and restarts at the retry
    // point with the error in e.
    {"duplicate_in_mode_3_is_retried",
     "r = retry.point(1)\n"
     "vsh.mesg$(sprintf$(\"level %d e %d\", retry.level(1), e))\n"
     "tccom000.numb = 1 + retry.level(1)\n"
     "tccom000.text = \"dup\"\n"
     "r = db.insert(ttccom000, 3)\n"
     "vsh.mesg$(sprintf$(\"insert %d\", r))\n"
     "vsh.mesg$(sprintf$(\"commit %d\", commit.transaction()))\n",
     {{"VDB_ALWAYS_FLUSH", "1"}}, "level 0 e 0\nlevel 1 e 100\ninsert 0\ncommit 0\n", 0, "1|one\n2|dup\n"},
    // A buffered duplicate fails the commit (520 with the detail 100): the
    // commit is retried.
    {"buffered_duplicate_retries_the_commit",
     "r = retry.point(1)\n"
     "vsh.mesg$(sprintf$(\"level %d e %d\", retry.level(1), e))\n"
     "tccom000.numb = 1 + retry.level(1)\n"
     "tccom000.text = \"late\"\n"
     "r = db.insert(ttccom000)\n"
     "r = commit.transaction()\n"
     "vsh.mesg$(sprintf$(\"commit %d\", r))\n",
     {}, "level 0 e 0\nlevel 1 e 100\ncommit 0\n", 0, "1|one\n2|late\n"},
    {"duplicate_with_0x2000_is_handed_back",
     "r = retry.point(1)\n"
     "tccom000.numb = 1\n"
     "r = db.insert(ttccom000, 3, 8192)\n"
     "vsh.mesg$(sprintf$(\"insert %d e %d\", r, e))\n"
     "vsh.mesg$(sprintf$(\"commit %d\", commit.transaction()))\n",
     {{"VDB_ALWAYS_FLUSH", "1"}}, "insert 100 e 100\ncommit 0\n", 0, "1|one\n"},
    // Without VDB_ALWAYS_FLUSH the mode-3 insert that asks for its duplicate
    // goes out at once, so the duplicate comes back to the call, not to the
    // commit, and the row already there stays.
    {"buffered_duplicate_with_0x2000_is_handed_back",
     "r = retry.point(1)\n"
     "vsh.mesg$(sprintf$(\"level %d\", retry.level(1)))\n"
     "tccom000.numb = 1\n"
     "tccom000.text = \"again\"\n"
     "r = db.insert(ttccom000, 3, 8192)\n"
     "vsh.mesg$(sprintf$(\"insert %d e %d\", r, e))\n"
     "tccom000.numb = 2\n"
     "tccom000.text = \"two\"\n"
     "r = db.insert(ttccom000, 3)\n"
     "vsh.mesg$(sprintf$(\"commit %d\", commit.transaction()))\n",
     {}, "level 0\ninsert 100 e 100\ncommit 0\n", 0, "1|one\n2|two\n"},
    {"duplicate_with_0x8_ends_the_process",
     "r = retry.point(1)\n"
     "tccom000.numb = 1\n"
     "r = db.insert(ttccom000, 3, 8)\n"
     "vsh.mesg$(\"not reached\")\n",
     {{"VDB_ALWAYS_FLUSH", "1"}}, "Error 100 (Duplicate value) on tccom000100 in db_insert", 4, "1|one\n"},
    {"duplicate_without_retry_point_ends_the_process",
     "tccom000.numb = 1\n"
     "r = db.insert(ttccom000, 3)\n"
     "vsh.mesg$(\"not reached\")\n",
     {{"VDB_ALWAYS_FLUSH", "1"}}, "Error 100 (Duplicate value) on tccom000100 (No retry point specified)", 4,
     "1|one\n"},
    // Past MAX_RETRY the retry rolls back and ends the process.
    {"max_retry_exceeded_ends_the_process",
     "r = retry.point(1)\n"
     "vsh.mesg$(sprintf$(\"level %d\", retry.level(1)))\n"
     "tccom000.numb = 1\n"
     "r = db.insert(ttccom000, 3)\n",
     {{"VDB_ALWAYS_FLUSH", "1"}, {"MAX_RETRY", "0"}},
     "Error 100 (Duplicate value) on tccom000100 (Max retries (0) exceeded)", 4, "1|one\n"},
    // TEST_RETRY turns each commit after a mode-3 write into a rollback and
    // a jump until the retry level reaches it.
    {"test_retry_rolls_back_commits_until_its_level",
     "r = retry.point(1)\n"
     "vsh.mesg$(sprintf$(\"level %d max %d\", retry.level(1), db.max.retry()))\n"
     "tccom000.numb = 7\n"
     "tccom000.text = \"seven\"\n"
     "r = db.insert(ttccom000, 3)\n"
     "r = commit.transaction()\n"
     "vsh.mesg$(sprintf$(\"commit %d\", r))\n",
     {{"TEST_RETRY", "1"}}, "level 0 max 10\nlevel 1 max 10\nlevel 2 max 10\ncommit 0\n", 0, "1|one\n7|seven\n"},
    // A table changed under a long transaction: a read, which is not
    // retried, ends the process.
    {"error_850_ends_the_process",
     "tccom000.numb = 1\n"
     "r = db.eq(ttccom000)\n"
     "vsh.mesg$(\"not reached\")\n",
     {{"ESQL_STANDIN", "fail=execute:-999"}}, "Transaction rolled back, please try again. (tccom000100)", 4, "1|one\n"},
    // The same error of a row sent at once is a failed buffered update,
    // retried as such: without a retry point the process ends.
    {"buffered_850_without_retry_point_ends_the_process",
     "tccom000.numb = 5\n"
     "r = db.insert(ttccom000)\n"
     "vsh.mesg$(\"not reached\")\n",
     {{"VDB_ALWAYS_FLUSH", "1"}, {"ESQL_STANDIN", "fail=execute:-999"}},
     "on tccom000100 (No retry point specified)", 4, "1|one\n"},
    // A lost connection stops the whole VM.
    {"lost_connection_stops_the_vm",
     "tccom000.numb = 5\n"
     "r = db.insert(ttccom000)\n"
     "vsh.mesg$(\"not reached\")\n",
     {{"VDB_ALWAYS_FLUSH", "1"}, {"ESQL_STANDIN", "fail=execute:-1803"}}, "Lost connection to database engine.", 5,
     "1|one\n"},
    // A process that ends inside its transaction rolls it back: nothing of
    // it is written.
    {"end_in_a_transaction_aborts_it",
     "tccom000.numb = 5\n"
     "r = db.insert(ttccom000)\n"
     "vsh.mesg$(sprintf$(\"insert %d\", r))\n",
     {}, ": A not terminated transaction is aborted", 0, "1|one\n"},
    // So does one whose rows are at the driver already.
    {"end_after_a_flush_aborts_it",
     "tccom000.numb = 5\n"
     "r = db.insert(ttccom000)\n"
     "vsh.mesg$(sprintf$(\"flush %d\", db.flush()))\n",
     {}, ": A not terminated transaction is aborted", 0, "1|one\n"},
};

void PrintTo(const PolicyCase &c, std::ostream *os) { *os << c.name; }

class Policy : public DbPrograms, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(Policy, DecidesWhatAFailedCallDoes)
{
    const PolicyCase &c = GetParam();
    ASSERT_EQ(db.sql("insert into ttccom000100 values (1, 'one');").status, 0);
    std::string source = std::string("table ttccom000\nlong r\nfunction main()\n{\n") + c.body + "exit()\n}\n";
    int status = -1;
    std::string m = run("pol", source, &status, c.env);
    EXPECT_EQ(status, c.status) << last_log;
    // Whole message lists are compared; a single text is looked for in the
    // log (the fatal ones end the process there).
    if (std::string(c.messages).find('\n') != std::string::npos)
        EXPECT_EQ(m, c.messages) << last_log;
    else
        EXPECT_TRUE(has(last_log, c.messages)) << m << last_log;
    EXPECT_FALSE(has(m, "not reached")) << "the process went on after a fatal error";
    EXPECT_EQ(rows(), c.rows) << last_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, Policy, ::testing::ValuesIn(policy_cases),
                         [](const ::testing::TestParamInfo<PolicyCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A three-part key, for the index information.
struct DbHandles : DbPrograms {
    void SetUp() override
    {
        DbPrograms::SetUp();
        db.table_dump("tcidx000", "F\n:NAME:tcidx000.a\n:DOMA:tcnumb\nF\n:NAME:tcidx000.b\n:DOMA:tcnumb\n"
                                  "F\n:NAME:tcidx000.c\n:DOMA:tcnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:KEYF:tcidx000.a       tcidx000.b       tcidx000.c       \n");
        ASSERT_EQ(db.sql("insert into ttccom000100 values (1, 'one');").status, 0);
    }
};

TEST_F(DbHandles, IndexInformationStopsAtTheEndOfTheArray)
{
    int status = -1;
    std::string m = run("idx", R"(
table ttcidx000
long parts(5), n, dup, act, r, k
function main()
{
  r = db.indexinfo(ttcidx000, 1, parts, n, dup, act)
  vsh.mesg$(sprintf$("indexinfo %d parts %d: %d %d %d dup %d active %d", r, n, parts(1), parts(2), parts(3), dup, act))
  r = db.indexinfo(ttcidx000, 7, parts, n, dup, act)
  vsh.mesg$(sprintf$("no such index %d", r))
  r = db.nr.indices(ttcidx000, k)
  vsh.mesg$(sprintf$("indices %d %d", r, k))
  r = db.row.length(ttcidx000, k)
  vsh.mesg$(sprintf$("row length %d %d", r, k))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "indexinfo 0 parts 1: 1 4 3 dup 0 active 1\nno such index -2\nindices 0 1\nrow length 0 18\n")
        << last_log;
    EXPECT_TRUE(has(last_log, "Not enough space to store index information")) << last_log;
}

TEST_F(DbHandles, AnOldRowBufferShorterThanTheRowEndsTheProcess)
{
    int status = -1;
    std::string m = run("oldrow", R"(
table ttccom000
string buf(10)
long r
function main()
{
  tccom000.numb = 1
  r = db.eq(ttccom000)
  vsh.mesg$(sprintf$("eq %d", r))
  r = db.get.old.row(ttccom000, rcd.ttccom000, buf)
  vsh.mesg$("not reached")
  exit()
}
)", &status);
    EXPECT_EQ(m, "eq 0\n") << last_log;
    EXPECT_TRUE(has(last_log, "db.get.old.row(): 3th agument buffer too small (buffer size 10, old row size 30)"))
        << last_log;
    // The process listing of the fatal error names the open table.
    EXPECT_TRUE(has(last_log, "table name 'tccom000' cursor 0x")) << last_log;
}

TEST_F(DbHandles, BoundHandlesReadThroughTheTablesFieldsAndUnbindKeepsThem)
{
    int status = -1;
    std::string m = run("bind", R"(
table ttccom000
long h, r, c
string t(20), msg(80)
function main()
{
  r = db.detail.error(t, c, msg)
  vsh.mesg$(sprintf$("detail %d '%s' %d '%s'", r, strip$(t), c, strip$(msg)))
  h = db.bind("ttccom000")
  tccom000.numb = 1
  r = db.eq(h)
  vsh.mesg$(sprintf$("bound eq %d '%s' error %d", r, strip$(tccom000.text), db.error(h)))
  r = db.unbind(h)
  vsh.mesg$(sprintf$("unbind %d handle %d error %d", r, h, db.error(h)))
  r = db.eq(ttccom000)
  r = db.unbind(ttccom000)
  tccom000.text = "kept"
  vsh.mesg$(sprintf$("after unbind %d '%s'", ttccom000, strip$(tccom000.text)))
  r = db.set.to.default(ttccom000)
  tccom000.numb = 1
  r = db.eq(ttccom000)
  vsh.mesg$(sprintf$("again %d '%s'", r, strip$(tccom000.text)))
  r = db.set.to.default(ttccom000)
  vsh.mesg$(sprintf$("default %d '%s' %d", r, strip$(tccom000.text), tccom000.numb))
  vsh.mesg$(sprintf$("max %d child %d on %d", db.max.retry(), db.get.child.transaction(), db.transaction.is.on()))
  tccom000.numb = 9
  r = db.insert(ttccom000)
  vsh.mesg$(sprintf$("on %d", db.transaction.is.on()))
  r = abort.transaction()
  vsh.mesg$(sprintf$("abort %d on %d", r, db.transaction.is.on()))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "detail -1 '' -1 ''\n"
                 "bound eq 0 'one' error 0\n"
                 "unbind 0 handle 0 error -1\n"
                 "after unbind 0 'kept'\n"
                 "again 0 'one'\n"
                 "default 0 '' 0\n"
                 "max 10 child 0 on 0\n"
                 "on 1\n"
                 "abort 0 on 0\n")
        << last_log;
    EXPECT_EQ(rows(), "1|one\n");
}

TEST_F(DbHandles, AKilledDriverEndsTheVm)
{
    int status = -1;
    std::string m = run("kill", R"(
table ttccom000
long r
function main()
{
  tccom000.numb = 1
  r = db.eq(ttccom000)
  vsh.mesg$(sprintf$("eq %d", r))
  r = shell("kill -9 $(pgrep -P $PPID dbdrv_ifx); sleep 1", 0)
  r = db.eq(ttccom000)
  vsh.mesg$("not reached")
  exit()
}
)", &status);
    EXPECT_EQ(m, "eq 0\n") << last_log;
    EXPECT_TRUE(has(last_log, "Detected database server termination")) << last_log;
}

}  // namespace

namespace {

TEST_F(DbHandles, AChildsCommitIsLeftToItsMaster)
{
    int status = -1;
    std::string m = run("kid", R"(
table ttccom000
long r, who
string text(60)
function main()
{
  if argv$(1) = "child" then
    tccom000.numb = 4
    tccom000.text = "child"
    r = db.insert(ttccom000)
    exit(sprintf$("child insert %d commit %d e %d", r, commit.transaction(), e))
  endif
  tccom000.numb = 1
  r = db.eq(ttccom000)
  r = activate("kid", "child")
  text = wait(who, 0)
  vsh.mesg$(text)
  vsh.mesg$(sprintf$("parent commit %d", commit.transaction()))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "child insert 0 commit 0 e 0\nparent commit 0\n") << last_log;
    EXPECT_EQ(rows(), "1|one\n4|child\n") << last_log;
}

}  // namespace

namespace {

TEST_F(DbHandles, AProcessWithoutTransactionWorksInTheSharedOne)
{
    int status = -1;
    std::string m = run("notr", R"(
table ttccom000
long r
function main()
{
  db.set.notransaction()
  tccom000.numb = 3
  tccom000.text = "shared"
  r = db.insert(ttccom000)
  vsh.mesg$(sprintf$("insert %d commit %d", r, commit.transaction()))
  exit()
}
)", &status);
    EXPECT_EQ(status, 0) << last_log;
    EXPECT_EQ(m, "insert 0 commit 0\n") << last_log;
    EXPECT_EQ(rows(), "1|one\n3|shared\n") << last_log;
    EXPECT_FALSE(has(last_log, "A not terminated transaction is aborted")) << last_log;
}

}  // namespace

namespace {

TEST_F(DbHandles, AHandleBoundToABufferReadsIntoIt)
{
    int status = -1;
    std::string m = run("bbuf", R"(
table ttccom000
long h, r
string buf(40), small(5)
function main()
{
  h = db.bind("ttccom000", buf)
  tccom000.numb = 1
  db.columns.to.record(h)
  r = db.eq(h)
  tccom000.text = "changed"
  vsh.mesg$(sprintf$("eq %d field '%s'", r, strip$(tccom000.text)))
  db.record.to.columns(h)
  vsh.mesg$(sprintf$("from buffer '%s'", strip$(tccom000.text)))
  h = db.bind("ttccom000", "", 100)
  tccom000.numb = 1
  tccom000.text = ""
  r = db.eq(h)
  vsh.mesg$(sprintf$("company handle %d '%s'", r, strip$(tccom000.text)))
  h = db.bind("ttccom000", small)
  vsh.mesg$("not reached")
  exit()
}
)", &status);
    EXPECT_EQ(m, "eq 0 field 'changed'\nfrom buffer 'one'\ncompany handle 0 'one'\n") << last_log;
    EXPECT_TRUE(has(last_log, "buffer size error int_len 30 length 5")) << last_log;
}

}  // namespace
