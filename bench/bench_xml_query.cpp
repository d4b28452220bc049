// xmlexecutesql of a tools-package program in headless vshell, the rows
// served by dbdrv_ifx from the embedded database: N rows of a three-column
// table fetched as XML in pages of 5000 (each page continues the held
// cursor). The peer is the sqlite3 command writing the same query as HTML
// from the same database file. Counters: rows per second; the ratio to the
// peer. A second run: 10^4 small requests alternating two query texts
// with the cache against a cache of one query slot (every request parses
// again). Counters: requests per second; the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

// BENCH_XML_QUERY_ROWS=n: n rows (a short run).
const int ROWS = [] {
    const char *n = std::getenv("BENCH_XML_QUERY_ROWS");
    // An unset variable, text without a leading number, zero or a negative value all give 100000.
    // The value is fixed before main, so the inserted rows, the expected count and the rates
    // agree.
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

// Pads a field name with blanks to 17 characters: xqreq000.numb has 13 and gets 4. A name longer
// than 17 would make the unsigned count wrap and the string constructor throw.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// Each pass of the loop asks for the next page: 100000 rows make 20 pages of 5000. An empty
// position attribute on the cursor node marks the end. A nonzero result also leaves the loop, and
// the row count printed afterwards then shows whether pages are absent.
const std::string program = R"(
long doc, req, cur, r, n, h
string err(200)
function main()
{
  doc = xmlreadfromstring("<dataset><constructor language=""VornSQL""><query>select xqreq000.numb, xqreq000.desc, xqreq000.amnt from xqreq000 order by xqreq000.numb</query><cursor numRows=""5000""/></constructor></dataset>", err)
  req = xmlgetfirstchild(doc)
  cur = xmlfindfirst("cursor", req)
  n = 0
  while 1 = 1
    r = xmlexecutesql(req, 100)
    if r <> 0 then
      break
    endif
    if xmlattribute$(cur, "position") = "" then
      break
    endif
  endwhile
  | the rows of all pages stay in the document: the count is its siblings
  vsh.mesg$(sprintf$("rows %d", xmlgetnumrightsiblings(req)))
}
)";

// 10^4 requests of one row, two texts in turn; slots 1: a cache of one
// query slot.
std::string small_program(bool one_slot)
{
    // Both variants are the same program except for the xmlinitsql call, so their difference in
    // time comes from that setting. After each request the node to its right, which holds the
    // answer, is deleted; otherwise the documents would grow with each pass and later requests
    // would work on larger ones.
    return std::string(R"(
long d1, d2, r, i, bad
string err(200)
function main()
{
)") + (one_slot ? "  r = xmlinitsql(1, 1, 0, 0)\n" : "") + R"(
  d1 = xmlreadfromstring("<dataset><constructor language=""VornSQL""><query>select xqreq000.numb from xqreq000 where xqreq000.numb = 1</query></constructor></dataset>", err)
  d2 = xmlreadfromstring("<dataset><constructor language=""VornSQL""><query>select xqreq000.desc from xqreq000 where xqreq000.numb = 2</query></constructor></dataset>", err)
  bad = 0
  for i = 1 to 5000
    if xmlexecutesql(xmlgetfirstchild(d1), 100) <> 0 then
      bad = bad + 1
    endif
    r = xmldelete(xmlgetrightsibling(xmlgetfirstchild(d1)))
    if xmlexecutesql(xmlgetfirstchild(d2), 100) <> 0 then
      bad = bad + 1
    endif
    r = xmldelete(xmlgetrightsibling(xmlgetfirstchild(d2)))
  endfor
  vsh.mesg$(sprintf$("failed %d", bad))
}
)";
}

// Prepares the database and the compiled programs once for both benchmarks. Each failing step
// stores its message in error and returns, so ready becomes true only after all of them succeed.
// The run methods return an empty string for success and a message otherwise, which is the form
// timed() expects.
struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false;
    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        db->domains("xq", "D\n:NAME:xqnumb\n:TYPE:l\nD\n:NAME:xqtext\n:TYPE:s\n:CLEN:12\n"
                          "D\n:NAME:xqamnt\n:TYPE:d\n:DIGV:9\n:DIGA:2\n");
        // The fields refer to the domains defined just before by name, and the key is the padded
        // form of the first field.
        db->table_dump("xqreq000", "F\n:NAME:xqreq000.numb\n:DOMA:xqnumb\nF\n:NAME:xqreq000.desc\n:DOMA:xqtext\n"
                                   "F\n:NAME:xqreq000.amnt\n:DOMA:xqamnt\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("xqreq000.numb") + "\n");
        if (!db->create_table("xqreq000", 100, "t_numb integer, t_desc char(12), t_amnt double precision", "t_numb",
                              &error))
            return;
        // The SQL name is t, then xqreq000, then 100, the same number passed to create_table and
        // to xmlexecutesql in the programs. Row 1 becomes 1, 'request 1', 1.25.
        auto r = db->sql("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                         std::to_string(ROWS) +
                         ") INSERT INTO txqreq000100 SELECT i, 'request ' || i, i + 0.25 FROM s;");
        if (r.status != 0) {
            error = "sqlite3: " + r.err;
            return;
        }
        // Compiling here keeps the compiler out of the measured times; small() later picks one of
        // these two programs by name.
        for (bool one : {false, true}) {
            auto k = db->compile(one ? "txqone" : "txqcache", small_program(one));
            if (k.status != 0) {
                error = "vic: " + k.out + k.err;
                return;
            }
        }
        auto c = db->compile("txqbench", program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        ready = true;
    }
    std::string vshell()
    {
        std::string messages, log;
        auto r = db->vshell("txqbench", &messages, &log, {}, 1200);
        // The exit status alone is not enough: a fetch loop that stops early still prints a count
        // and ends normally. The log is cut to 400 characters to keep the message short.
        if (r.status != 0 || messages.find("rows " + std::to_string(ROWS)) == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + log.substr(0, 400);
        return "";
    }
    std::string small(bool one_slot)
    {
        std::string messages, log;
        auto r = db->vshell(one_slot ? "txqone" : "txqcache", &messages, &log, {}, 1200);
        // The program counts nonzero results in bad, so "failed 0" means all requests succeeded. A
        // count such as 10 prints "failed 10", which does not contain that text.
        if (r.status != 0 || messages.find("failed 0") == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + log.substr(0, 400);
        return "";
    }
    std::string peer()
    {
        // The same three columns in the same order as the XML query, so both sides sort and
        // deliver the same rows.
        auto r = vse_test::run_program(find_on_path("sqlite3"),
                                       {"-html", db->database(),
                                        "select t_numb, t_desc, t_amnt from txqreq000100 order by t_numb;"});
        return r.status == 0 ? "" : "sqlite3: " + r.err;
    }
};

Setup &setup()
{
    // Built on first use. The benchmarks check ready before their loops, so the preparation is not
    // timed.
    static Setup s;
    return s;
}

// Runs f and returns its wall time in seconds, also when it fails; a message from f marks the
// benchmark as failed.
double timed(benchmark::State &state, const std::function<std::string()> &f)
{
    auto start = std::chrono::steady_clock::now();
    std::string e = f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!e.empty()) state.SkipWithError(e.c_str());
    return s;
}

void BM_XmlQuery_PagesAndPeer(benchmark::State &state)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    // The library's own time covers both programs together, so each side is summed separately.
    // Running them in turn spreads changes in machine load over both.
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += timed(state, [] { return setup().vshell(); });
        peer += timed(state, [] { return setup().peer(); });
    }
    double n = double(ROWS) * double(state.iterations());
    state.counters["rows/s xmlexecutesql"] = n / ours;
    state.counters["rows/s sqlite3 -html"] = n / peer;
    // Time over time: above 1 means xmlexecutesql is slower. With 200000 rows in all, 4 s against
    // 1 s gives 50000 and 200000 rows per second and a ratio of 4.
    state.counters["xmlexecutesql/sqlite3"] = ours / peer;
}

BENCHMARK(BM_XmlQuery_PagesAndPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_XmlQuery_CacheAgainstOneSlot(benchmark::State &state)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    double cached = 0, one = 0;
    for (auto _ : state) {
        cached += timed(state, [] { return setup().small(false); });
        one += timed(state, [] { return setup().small(true); });
    }
    // 5000 passes of two requests each in small_program; a change to its loop must be repeated
    // here.
    double n = 10000.0 * double(state.iterations());
    state.counters["requests/s cache"] = n / cached;
    state.counters["requests/s one slot"] = n / one;
    // Above 1 means the run with the cache is faster.
    state.counters["one slot/cache"] = one / cached;
}

BENCHMARK(BM_XmlQuery_CacheAgainstOneSlot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
