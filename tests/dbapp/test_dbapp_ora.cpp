// A 4GL program through dbdrv_ora: the root is the embedded-database root
// with tabledef naming oracle, the dbdrv_ora line of ipc_info, the driver's
// lib/ora users and groups, and an Oracle home with the call-interface
// stand-in's library and a database made by ocidb. The program inserts
// rows, commits, counts them and stores the count; sqlite3 reads the rows
// from $ORACLE_HOME/dbs/<sid>.db.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;

namespace {

std::string scrambled(const std::string &clear)
{
    auto r = vse_test::run_program(vse_test::bin_dir() + "/encrypt", {clear});
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

// The Oracle side of the root: 0 or the reason it failed.
std::string oracle_root(vse_test::DbRoot &db, std::string *home_out, const std::string &resources = "",
                        const std::string &rows = "")
{
    const vse_test::VseRoot &r = db.root();
    std::string home = r.path("orahome");
    *home_out = home;
    std::error_code ec;
    fs::create_directories(home + "/lib", ec);
    fs::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
    if (ec)
        return "copy of the library: " + ec.message();
    auto c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
    if (c.status != 0)
        return "ocidb create: " + c.err;
    const std::string &g = db.group(), &u = db.user();
    auto s = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                                   "manager\nCREATE USER " + g + " IDENTIFIED BY owner;\nCREATE USER " + u +
                                       " IDENTIFIED BY dbsecret;\nCREATE ROLE R_" + g + ";\n");
    if (s.status != 0)
        return "ocidb users: " + s.err;
    auto t = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", g},
                                   "owner\nCREATE TABLE " + g + ".ttsrow000100 (t$numb NUMBER not null, "
                                   "t$qnty NUMBER not null);\nCREATE UNIQUE INDEX ttsrow000100$idx1 ON " + g +
                                   ".ttsrow000100 (t$numb);\n");
    if (t.status != 0)
        return "ocidb table: " + t.err;
    if (!rows.empty()) {
        auto v = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", g},
                                       "owner\nINSERT INTO " + g + ".ttsrow000100 VALUES " + rows + ";\n");
        if (v.status != 0)
            return "ocidb rows: " + v.err;
    }
    r.write("lib/tabledef" VSE_RELEASE, "*::oracle(" + g + ")\n");
    r.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
    r.write("lib/ora/ora_users", u + ":" + u + ":" + scrambled("dbsecret") + ":" + g + "\n");
    r.write("lib/ora/ora_groups", g + ":" + scrambled("owner") + "\n");
    r.write("lib/ora/ora_storage", "");
    r.write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n" + resources);
    return "";
}

std::string ora_rows(const std::string &home, const std::string &group)
{
    auto r = vse_test::run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db",
                                   "select \"t$numb\", \"t$qnty\" from \"" + group + ".ttsrow000100\" order by 1;"});
    return r.out + r.err;
}

const char *count_program = R"(
table ttsrow000
long n
function main()
{
  long i, r
  for i = 1 to 3
    tsrow000.numb = i
    tsrow000.qnty = i * 10
    r = db.insert(ttsrow000)
    vsh.mesg$(sprintf$("insert %d: %d", i, r))
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  select count(*):n from tsrow000
  selectdo
  selectempty
    vsh.mesg$("empty")
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  vsh.mesg$(sprintf$("count: %d", n))
  tsrow000.numb = 4
  tsrow000.qnty = n
  r = db.insert(ttsrow000)
  vsh.mesg$(sprintf$("insert 4: %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  exit()
}
)";

TEST(DbAppOra, ProgramInsertsCountsAndStoresThroughTheOracleDriver)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    std::string home;
    std::string problem = oracle_root(db, &home);
    ASSERT_EQ(problem, "");
    ASSERT_TRUE(dbapp::compiled(db, "orarows", count_program));
    auto r = dbapp::run(db, "orarows");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages,
              "insert 1: 0\ninsert 2: 0\ninsert 3: 0\ncommit: 0\ncount: 3\ninsert 4: 0\ncommit: 0\n")
        << r.log << db.driver_log();
    EXPECT_EQ(ora_rows(home, db.group()), "1|10\n2|20\n3|30\n4|3\n");
}

// Five rows inserted with the array operations on and read back by one
// array fetch of up to 100 rows that ends the set; the SQL trace shows
// the statements as the driver parsed them.
const char *array_program = R"(
table ttsrow000
long k, q
function main()
{
  long i, r
  for i = 1 to 5
    tsrow000.numb = i
    tsrow000.qnty = i * 10
    r = db.insert(ttsrow000)
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit: %d", r))
  select tsrow000.numb:k, tsrow000.qnty:q from tsrow000 order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", k, q))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  exit()
}
)";

TEST(DbAppOra, RowsReadBackByOneArrayFetch)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    std::string home;
    std::string problem = oracle_root(db, &home,
                                      "ora_init: 0100000\nora_max_array_insert: 5\nora_max_array_fetch: 100\n"
                                      "dbslog: 0400\ndbslog_name: " + db.root().path("log/dbs.ora.log") + "\n");
    ASSERT_EQ(problem, "");
    ASSERT_TRUE(dbapp::compiled(db, "oraarray", array_program));
    auto r = dbapp::run(db, "oraarray");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "commit: 0\nrow 1 10\nrow 2 20\nrow 3 30\nrow 4 40\nrow 5 50\n")
        << r.log << db.driver_log();
    EXPECT_EQ(ora_rows(home, db.group()), "1|10\n2|20\n3|30\n4|40\n5|50\n");
    std::string log = db.driver_log();
    EXPECT_NE(log.find("SQL> ora_parse( \"INSERT INTO " + db.group() + ".ttsrow000100 (t$numb,t$qnty) VALUES (:1,:2)\" )"),
              std::string::npos) << log;
    // The ORDER BY names the first index: its hint with the ascending word.
    EXPECT_NE(log.find("SQL> ora_parse( \"SELECT /*+ FIRST_ROWS INDEX(a ttsrow000100$idx1) */ a.t$numb,a.t$qnty FROM " +
                       db.group() + ".ttsrow000100 a ORDER BY 1\" )"),
              std::string::npos) << log;
}

// The hints a query carries itself reach the statement as Oracle hints:
// the optimizer goal and ORDERED, the index list with its direction, and
// none at all for "no hints"; the SQL log shows the parsed texts.
const char *hint_program = R"(
table ttsrow000
long k, q
function main()
{
  select tsrow000.numb:k from tsrow000 where tsrow000.qnty > 0 hint all rows and ordered
  selectdo
    vsh.mesg$(sprintf$("goal %d", k))
  endselect
  select tsrow000.numb:k from tsrow000 where tsrow000.qnty > 0 hint use index 1 on tsrow000 desc
  selectdo
    vsh.mesg$(sprintf$("index %d", k))
  endselect
  select tsrow000.numb:k from tsrow000 where tsrow000.qnty > 0 hint no hints
  selectdo
    vsh.mesg$(sprintf$("none %d", k))
  endselect
  exit()
}
)";

TEST(DbAppOra, TheQuerysOwnHintsAreInTheParsedStatements)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    std::string home;
    ASSERT_EQ(oracle_root(db, &home, "dbslog: 0400\ndbslog_name: " + db.root().path("log/dbs.ora.log") + "\n", "(7, 70)"),
              "");
    ASSERT_TRUE(dbapp::compiled(db, "orahint", hint_program));
    auto r = dbapp::run(db, "orahint");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "goal 7\nindex 7\nnone 7\n") << r.log << db.driver_log();
    std::string log = db.driver_log(), table = db.group() + ".ttsrow000100 a WHERE";
    for (const std::string &want : {"SQL> ora_parse( \"SELECT /*+ ALL_ROWS ORDERED */ a.t$numb FROM " + table,
                                    "SQL> ora_parse( \"SELECT /*+  INDEX_DESC(a ttsrow000100$idx1) */ a.t$numb FROM " + table,
                                    "SQL> ora_parse( \"SELECT a.t$numb FROM " + table})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

// Profiling at limit 0 reports every statement the driver parsed,
// executed and fetched from, each with its text; no row-action heading.
TEST(DbAppOra, ProfilingReportsEachStatementWithItsCall)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    std::string home;
    ASSERT_EQ(oracle_root(db, &home, "ora_init: 0100000\nora_max_array_insert: 5\nora_max_array_fetch: 100\n"), "");
    ASSERT_TRUE(dbapp::compiled(db, "oraprof", array_program));
    std::string file = db.root().path("log/prof.log");
    auto r = dbapp::run(db, "oraprof", {{"ORAPROF", "0"}, {"ORAPROF_NAME", file}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "commit: 0\nrow 1 10\nrow 2 20\nrow 3 30\nrow 4 40\nrow 5 50\n") << r.log << db.driver_log();
    std::string text = db.root().read("log/prof.log");
    EXPECT_EQ(text.find("  Pid   User"), std::string::npos) << text;
    std::string select = "\nSQL statement:\nSELECT /*+ FIRST_ROWS INDEX(a ttsrow000100$idx1) */ a.t$numb,a.t$qnty FROM " +
                         db.group() + ".ttsrow000100 a ORDER BY 1";
    for (const char *call : {"parse", "multi_exec", "multi_fetch"})
        EXPECT_NE(text.find("\nTime (" + std::string(call) + ") : "), std::string::npos) << call << "\n" << text;
    EXPECT_NE(text.find(select), std::string::npos) << text;
    EXPECT_NE(text.find("\nSQL statement:\nINSERT INTO " + db.group() + ".ttsrow000100 (t$numb,t$qnty) VALUES (:1,:2)"),
              std::string::npos) << text;
}

// The DBMS class of the driver log shows each input row and each fetched
// row, a line per bind.
TEST(DbAppOra, TheDriverLogShowsTheRowsBoundAndFetched)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    ASSERT_TRUE(dbapp::rows_table(db));
    std::string home;
    ASSERT_EQ(oracle_root(db, &home, "dbslog: 0500\ndbslog_name: " + db.root().path("log/dbs.ora.log") + "\n"), "");
    ASSERT_TRUE(dbapp::compiled(db, "oralog", array_program));
    auto r = dbapp::run(db, "oralog");
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    std::string log = db.driver_log();
    for (const char *want : {"\n----- DBMS Update Input ----\nBind nr 1 : numb       : long    : <3>\nBind nr 2 : qnty       : long    : <30>",
                             "\n----- DBMS Output Row ----\nBind nr 1 : numb       : long    : <4>\nBind nr 2 : qnty       : long    : <40>"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

}  // namespace

// A table with string and number array columns goes from Informix to
// Oracle and back out as the same dump: vdbpre of the Informix table,
// vdbpost of that dump into Oracle, vdbpre of the Oracle table give the
// same bytes but the time stamp, every element of every row included; a
// program's scan over Oracle reads every element as db.eq does.
TEST(DbAppOra, ArrayColumnsKeepEveryElementFromInformixThroughOracleToVdbpre)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\nD\n:NAME:tscode\n:TYPE:s\n:CLEN:5\n");
    db.table_dump("tsarr000", "F\n:NAME:tsarr000.numb\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsarr000.code\n:DOMA:tscode\n:DEPT:3\n"
                              "F\n:NAME:tsarr000.qnty\n:DOMA:tsnumb\n:DEPT:2\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsarr000.numb") + "\n");
    // Rows of random elements: letters and digits, blanks inside and at
    // the end, empty elements, negative numbers.
    std::mt19937 rng(75002);
    auto text = [&] {
        static const char pool[] = "abcxyz019 ";
        std::string t;
        for (unsigned n = rng() % 6; n > 0; --n) t += pool[rng() % (sizeof pool - 1)];
        return t;
    };
    std::string source = "table ttsarr000\nfunction main()\n{\n  long r\n  r = db.create.table(ttsarr000)\n";
    const int rows = 40;
    for (int k = 1; k <= rows; ++k) {
        source += "  tsarr000.numb = " + std::to_string(k * 3) + "\n";
        for (int e = 1; e <= 3; ++e) source += "  tsarr000.code(1, " + std::to_string(e) + ") = \"" + text() + "\"\n";
        for (int e = 1; e <= 2; ++e)
            source += "  tsarr000.qnty(" + std::to_string(e) + ") = " + std::to_string(int(rng() % 20001) - 10000) + "\n";
        source += "  r = db.insert(ttsarr000)\n";
    }
    source += "  r = commit.transaction()\n  vsh.mesg$(sprintf$(\"commit: %d\", r))\n  exit()\n}\n";
    ASSERT_TRUE(dbapp::compiled(db, "arrfill", source));
    auto filled = dbapp::run(db, "arrfill");
    ASSERT_EQ(filled.messages, "commit: 0\n") << filled.log << db.driver_log();

    auto from_informix = vse_test::run_program("vdbpre", {"-N", "tsarr000", "-C", "100"}, "", {}, 120);
    ASSERT_EQ(from_informix.status, 0) << from_informix.err << db.driver_log();
    ASSERT_GT(from_informix.out.size(), 24u);
    db.root().write("informix.dump", from_informix.out);

    std::string home;
    ASSERT_EQ(oracle_root(db, &home), "");
    auto post = vse_test::run_program("vdbpost", {"-I", db.root().path("informix.dump")}, "", {}, 120);
    ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    auto from_oracle = vse_test::run_program("vdbpre", {"-N", "tsarr000", "-C", "100"}, "", {}, 120);
    ASSERT_EQ(from_oracle.status, 0) << from_oracle.err << db.driver_log();
    // The time stamp line apart, the same bytes.
    EXPECT_EQ(from_oracle.out.substr(from_oracle.out.find('\n')), from_informix.out.substr(from_informix.out.find('\n')));
    size_t lines = 0;
    for (char c : from_oracle.out) lines += c == '\n';
    EXPECT_GE(lines, size_t(rows)) << from_oracle.out;

    // Oracle holds each element in its column, as sqlite3 reads the stand-in's file.
    auto stored = vse_test::run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db",
                                        "select count(*), count(distinct \"t$code$2\" || \"t$code$3\" || \"t$qnty$2\") from \"" +
                                            db.group() + ".ttsarr000100\";"});
    EXPECT_EQ(stored.out.substr(0, 3), std::to_string(rows) + "|") << stored.out << stored.err;

    // A program's scan reads the elements db.eq reads.
    ASSERT_TRUE(dbapp::compiled(db, "arrscan", R"(
table ttsarr000
function main()
{
  long r, n
  string seen(40)
  r = db.first(ttsarr000)
  while r = 0
    seen = sprintf$("%d [%s][%s][%s] %d %d", tsarr000.numb, tsarr000.code(1, 1), tsarr000.code(1, 2), tsarr000.code(1, 3), tsarr000.qnty(1), tsarr000.qnty(2))
    n = tsarr000.numb
    r = db.eq(ttsarr000)
    if seen <> sprintf$("%d [%s][%s][%s] %d %d", tsarr000.numb, tsarr000.code(1, 1), tsarr000.code(1, 2), tsarr000.code(1, 3), tsarr000.qnty(1), tsarr000.qnty(2)) then
      vsh.mesg$(sprintf$("scan and eq differ at %d: %s", n, seen))
    endif
    r = db.next(ttsarr000)
  endwhile
  vsh.mesg$(sprintf$("end %d", r))
  exit()
}
)"));
    auto scan = dbapp::run(db, "arrscan");
    EXPECT_EQ(scan.messages, "end 110\n") << scan.log << db.driver_log();
    // The same over Informix at Level 2, where the query server's
    // statements read the rows as they do on Oracle.
    db.root().write("lib/tabledef" VSE_RELEASE, "*::informix(" + db.group() + ")\n");
    db.root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_ifx\n");
    db.root().write("lib/defaults/db_resource", "inf_level1: 0\n");
    scan = dbapp::run(db, "arrscan");
    EXPECT_EQ(scan.messages, "end 110\n") << scan.log << db.driver_log();
}
// A float outside Oracle's range (9.999999999999e31) is refused with 205
// for its own row: sent at once (error.bypass set), the insert of that row
// fails and the others load, with or without array inserts; buffered
// until the commit, the commit fails with the row's 205 naming the table,
// and none of the transaction's rows stays.
TEST(DbAppOra, AFloatOutsideOraclesRangeIsRefusedWith205ForItsOwnRow)
{
    const char *program = R"(
table ttsflt000
extern long error.bypass
function main()
{
  long r, i, now
  r = db.create.table(ttsflt000)
  r = commit.transaction()
  for now = 1 to 0 step -1
    error.bypass = now
    for i = 1 to 5
      tsflt000.numb = i + 10 * now
      tsflt000.flt = i * 1.5
      if i = 3 then
        tsflt000.flt = -1.0e35
      endif
      r = db.insert(ttsflt000)
      if now = 1 then
        vsh.mesg$(sprintf$("at once %d: %d %d", i, r, e))
      endif
    endfor
    r = commit.transaction()
    vsh.mesg$(sprintf$("commit: %d %d", r, e))
  endfor
  exit()
}
)";
    for (const char *resources : {"", "ora_init: 0100000\nora_max_array_insert: 4\n"}) {
        SCOPED_TRACE(*resources ? "array inserts" : "row by row");
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\nD\n:NAME:tsflt\n:TYPE:f\n");
        db.table_dump("tsflt000", "F\n:NAME:tsflt000.numb\n:DOMA:tsnumb\n"
                                  "F\n:NAME:tsflt000.flt\n:DOMA:tsflt\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsflt000.numb") + "\n");
        std::string home;
        ASSERT_EQ(oracle_root(db, &home, resources), "");
        ASSERT_TRUE(dbapp::compiled(db, "oraflt", program));
        auto r = dbapp::run(db, "oraflt");
        EXPECT_EQ(r.messages, "at once 1: 0 0\nat once 2: 0 0\nat once 3: 205 205\nat once 4: 0 0\nat once 5: 0 0\n"
                              "commit: 0 0\n")
            << r.log << db.driver_log();
        EXPECT_NE(r.log.find("Error 205 (Out of range) on tsflt000100 in commit_trans"), std::string::npos) << r.log;
        auto stored = vse_test::run_program("/usr/bin/sqlite3", {home + "/dbs/ORCL.db", "select * from \"" + db.group() +
                                                                 ".ttsflt000100\" order by 1;"});
        EXPECT_EQ(stored.out, "11|1.5\n12|3\n14|6\n15|7.5\n") << stored.err;
    }
}
