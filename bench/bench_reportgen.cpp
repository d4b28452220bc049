// reportgen as a site runs it, against the compiler it feeds: one report of
// 60 layouts (a before.report, a header, 56 detail layouts, a footer and an
// after.report, each with nine fields, a text line and a page number)
// generated from the definitions vdbpost loaded over dbdrv_ifx, and vic
// compiling the generated source. Goal: reportgen takes at most vic's time.
// The report has 500 input fields (BENCH_REPORTGEN_FIELDS sets the number),
// which r.init.pool() registers in two pools.
//
// After the benchmarks both pairs run alternately (BENCH_REPORTGEN_ROUNDS
// rounds, default 21 and 7), so that both sides see the same load of a
// shared machine, and the median of ours over the median of the peer's is
// printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reportgen/tests/rg_rows.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/vic_includes.h"

namespace {

namespace fs = std::filesystem;
using namespace rg_test;

// Accepts 1 to 511; an unset, non-numeric, zero, negative or larger value falls back to 500, as
// atoi yields 0 for text that is no number. "64" gives 64, "600" gives 500.
const int FIELDS = [] {
    const char *n = std::getenv("BENCH_REPORTGEN_FIELDS");
    return n && std::atoi(n) > 0 && std::atoi(n) < 512 ? std::atoi(n) : 500;
}();
// The numbering in Site needs at least 4 layouts to produce both opening and both closing kinds:
// with 3, the third is already the last one and no layout gets layt 6.
const int LAYOUTS = std::getenv("BENCH_REPORTGEN_LAYOUTS") ? std::atoi(std::getenv("BENCH_REPORTGEN_LAYOUTS")) : 60;

// The constructor does the whole setup and reports a failed step through the fields: it returns
// early with error set and ready false. ready needs only a working reportgen, compiles also a vic
// that accepts the output, so generation can still be measured when compiling fails.
struct Site {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false, compiles = false;

    std::string dict(const std::string &file) { return slurp(std::string(RG_DICT_DIR) + "/" + file); }
    std::string path(const std::string &rel) { return db->root().path(rel); }

    Site()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        // reportgen writes src/rep.4gl, so the directory has to exist before the first generate().
        fs::create_directories(path("src"));
        fs::path writer = fs::path(vse_test::vic_include_dir()) / "vic_reportgen";
        if (fs::exists(writer))
            fs::copy_file(writer, path("include" VSE_RELEASE "/vic_reportgen"), fs::copy_options::overwrite_existing);
        db->domains("xq", dict("dxq.pd.reportgen"));
        const char *tables[] = {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331",
                                "xqadv332", "xqadv333", "xqadv334", "xqadv335", "xqadv341"};
        for (const char *t : tables) db->table_dump(t, dict(std::string("d") + t));
        db->domains("tc", "D\n:NAME:tcamnt\n:TYPE:l\nD\n:NAME:tcname\n:TYPE:s\n:CLEN:30\n"
                          "D\n:NAME:tcprice\n:TYPE:d\n:DIGV:8\n:DIGA:2\n");
        std::map<std::string, std::vector<std::string>> rows;
        // operator[] creates an empty list per table, so the dump below also gets a section for
        // tables without rows; xqadv140 and xqadv341 stay empty.
        for (const char *t : tables) rows[t];
        rows["xqaad110"] = {line({"0", "1", "Language 1", ".", "1", "2", "3", "4", "/", ":", ",", "C"})};
        rows["xqadv111"] = {package_vrc()};
        rows["xqadv330"] = {ReportRow().text()};
        const char *domains[] = {"amnt", "name", "price"};
        const char *names[] = {"f", "s", "p"};
        // i % 3 picks prefix and domain together: field 1 is s1 of domain name, field 2 is p2 of
        // price, field 3 is f3 of amnt. The layout fields below rebuild these names by the same
        // rule, so both places must change together.
        for (int i = 1; i <= FIELDS; ++i)
            rows["xqadv332"].push_back(input_field(names[i % 3] + std::to_string(i), domains[i % 3], i % 100));
        for (int l = 1; l <= LAYOUTS; ++l) {
            LayoutRow layout;
            // With 60 layouts, 1 and 2 get kinds 1 and 2, 59 and 60 get kinds 6 and 7, and 3 to 58
            // are the 56 detail layouts of kind 4.
            layout.layt = l == 1 ? 1 : l == 2 ? 2 : l == LAYOUTS - 1 ? 6 : l == LAYOUTS ? 7 : 4;
            // Detail layouts share one layt, so rseq tells them apart: layout 3 gets 1, layout 58
            // gets 56. The other kinds occur once and use 1.
            layout.rseq = layout.layt == 4 ? l - 2 : 1;
            layout.rows = 3;
            rows["xqadv331"].push_back(layout.text());
            // about 500 fields over the layouts, a few per line
            for (int f = 1; f <= 9; ++f) {
                // Nine consecutive fields per layout: layout 1 takes 1 to 9, layout 56 takes 496
                // to 504. Numbers past FIELDS wrap into 1 to FIELDS, so 501 becomes 2 and the last
                // one, 540, becomes 41; a name that was never declared in xqadv332 cannot arise.
                int field = (l - 1) * 9 + f;
                if (field > FIELDS) field = (field % FIELDS) + 1;
                FieldRow x;
                x.layt = layout.layt;
                x.rseq = layout.rseq;
                x.sequ = f;
                x.pexp = names[field % 3] + std::to_string(field);
                x.ypos = 1 + (f - 1) / 3;
                x.xpos = 1 + ((f - 1) % 3) * 25;
                x.plen = 12;
                if (f == 5) x.pcon = "$$ = $$";
                rows["xqadv334"].push_back(x.text());
            }
            SpecialRow page;
            page.layt = layout.layt;
            page.rseq = layout.rseq;
            page.xpos = 76;
            page.ypos = 3;
            rows["xqadv333"].push_back(page.text());
            rows["xqadv335"].push_back(text_line(layout.layt, "", layout.rseq, 1,
                                                 text_items({{1, 60, 139, "Text"}, {3, 60, 140, "Page"}})));
        }
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";
        // Each table contributes its definition under #$d and then its rows under #$t. One file
        // thus carries the whole set of definitions, in table name order because rows is a
        // std::map.
        for (const auto &[t, r] : rows) {
            d += "#$d" + t + "\n" + dict("d" + t) + "#$t" + t + "000\n";
            // Nothing is put between the rows, so each string has to be a complete record, line
            // end included.
            for (const auto &one : r) d += one;
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before vdbpost opens it.
        std::ofstream(path("defs.dump"), std::ios::binary) << d;
        auto post = vse_test::run_program("vdbpost", {"-I", path("defs.dump")}, "", {}, 300);
        if (post.status != 0) {
            error = "vdbpost: " + post.err.substr(0, 300);
            return;
        }
        // This run proves that the definitions work and also leaves the src/rep.4gl that vic
        // compiles next. BM_Compile_Vic therefore has its input even when a filter leaves out the
        // generation benchmark.
        auto first = generate();
        if (first.status != 0) {
            error = "reportgen: " + first.err.substr(0, 300);
            return;
        }
        auto compiled = db->vic({"rep.4gl"});
        // A failed compile sets error but does not return, so ready still becomes true below.
        compiles = compiled.status == 0;
        if (!compiles) error = "vic: " + (compiled.out + compiled.err).substr(0, 300);
        ready = true;
    }
    // Each call writes the same path, so a later vic run compiles what the latest call left there.
    vse_test::ProgramResult generate()
    {
        return vse_test::run_program("reportgen", {code, "-o", path("src/rep.4gl")}, "", {}, 300);
    }
};

// One site for both benchmarks; removed at exit with its root.
Site &site()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so the setup
    // is not measured. A failed setup is not repeated; later callers get the same object with its
    // error.
    static std::unique_ptr<Site> s = std::make_unique<Site>();
    return *s;
}

void BM_Generate_Reportgen(benchmark::State &state)
{
    Site &s = site();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // An iteration is one complete reportgen process, including its start, its reading of the
    // definitions and its writing of the source.
    for (auto _ : state) {
        auto r = s.generate();
        if (r.status != 0) {
            state.SkipWithError(("reportgen: " + r.err.substr(0, 300)).c_str());
            return;
        }
    }
}

void BM_Compile_Vic(benchmark::State &state)
{
    Site &s = site();
    // Needs compiles as well: timing a vic that stops at an error would give a meaningless peer
    // for the ratio.
    if (!s.ready || !s.compiles) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto r = s.db->vic({"rep.4gl"});
        if (r.status != 0) {
            state.SkipWithError(("vic: " + r.err.substr(0, 300)).c_str());
            return;
        }
    }
}

// A generated report printing 10^5 records handed over by a calling 4GL
// program, against awk formatting the same lines from a file. Goal: within
// three times awk's time.
const int RECORDS = std::getenv("BENCH_REPORTGEN_RECORDS") ? std::atoi(std::getenv("BENCH_REPORTGEN_RECORDS")) : 100000;

// Caller and report work in lockstep: after each "record" bucket the caller waits for an answer
// before it changes amount again. @records@ is filled in by PrintSite. The closing message carries
// the text returned by wait, and BM_Print_Report accepts only a bare "done", so a report that ends
// with a text counts as failed.
const char *const print_caller = R"(extern long amount
extern string item(30)
long rep, who, st, i
string text(20)

function main()
{
	rep = activate("rep", "out.txt")
	text = receive.bucket$(who)
	item = "item"
	for i = 1 to @records@
		amount = i
		st = put.var(rep, "amount", amount)
		st = put.var(rep, "item", item)
		st = send.bucket(rep, "record")
		text = receive.bucket$(who)
	endfor
	st = send.bucket(rep, "end")
	text = wait(who, 0)
	vsh.mesg$("done " & text)
}
)";

// Prepares a small report with one layout, two fields and a counter, its caller, and awk's input.
// Here ready requires both programs to compile, unlike in Site, because printing runs the compiled
// objects.
struct PrintSite {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false;
    std::string path(const std::string &rel) { return db->root().path(rel); }

    PrintSite()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        fs::create_directories(path("src"));
        auto dict = [](const std::string &f) { return slurp(std::string(RG_DICT_DIR) + "/" + f); };
        db->domains("xq", dict("dxq.pd.reportgen"));
        const char *tables[] = {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331",
                                "xqadv332", "xqadv333", "xqadv334", "xqadv335", "xqadv341"};
        for (const char *t : tables) db->table_dump(t, dict(std::string("d") + t));
        db->domains("tc", "D\n:NAME:tcamnt\n:TYPE:l\nD\n:NAME:tcname\n:TYPE:s\n:CLEN:30\n");
        std::map<std::string, std::vector<std::string>> rows;
        for (const char *t : tables) rows[t];
        rows["xqaad110"] = {line({"0", "1", "Language 1", ".", "1", "2", "3", "4", "/", ":", ",", "C"})};
        rows["xqadv111"] = {package_vrc()};
        rows["xqadv330"] = {ReportRow().text()};
        // These names must match the externs in print_caller and the names it passes to put.var.
        rows["xqadv332"] = {input_field("amount", "amnt", 1), input_field("item", "name", 2)};
        rows["xqadv331"] = {LayoutRow().text()};
        FieldRow amount, item;
        amount.pexp = "amount";
        amount.plen = 8;
        amount.xpos = 10;
        item.pexp = "item";
        item.sequ = 2;
        item.plen = 12;
        item.xpos = 30;
        rows["xqadv334"] = {amount.text(), item.text()};
        SpecialRow counter;
        // This special field is the record counter. Its six positions just hold the default
        // 100000, and awk's %6d gives NR the same width.
        counter.spec = 5;
        counter.plen = 6;
        rows["xqadv333"] = {counter.text()};
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";
        for (const auto &[t, r] : rows) {
            d += "#$d" + t + "\n" + dict("d" + t) + "#$t" + t + "000\n";
            for (const auto &one : r) d += one;
        }
        std::ofstream(path("defs.dump"), std::ios::binary) << d;
        auto post = vse_test::run_program("vdbpost", {"-I", path("defs.dump")}, "", {}, 300);
        if (post.status != 0) {
            error = "vdbpost: " + post.err.substr(0, 300);
            return;
        }
        auto r = vse_test::run_program("reportgen", {code, "-o", path("src/rep.4gl")}, "", {}, 300);
        if (r.status != 0) {
            error = "reportgen: " + r.err.substr(0, 300);
            return;
        }
        fs::path writer = fs::path(vse_test::vic_include_dir()) / "vic_reportgen";
        fs::copy_file(writer, path("include" VSE_RELEASE "/vic_reportgen"), fs::copy_options::overwrite_existing);
        std::string text = print_caller;
        // 9 is the length of "@records@" and must follow any change of the placeholder. The
        // caller's loop and the records file below both take their count from RECORDS.
        text.replace(text.find("@records@"), 9, std::to_string(RECORDS));
        std::ofstream(path("src/caller.4gl"), std::ios::binary) << text;
        // The objects are named rep and caller because print_caller activates "rep" and the
        // benchmark starts "caller".
        for (const char *object : {"rep", "caller"}) {
            auto c = db->vic({"-o", object, std::string(object) + ".4gl"});
            if (c.status != 0) {
                error = std::string("vic ") + object + ": " + (c.out + c.err).substr(0, 300);
                return;
            }
        }
        // awk's input: the records as the caller hands them over
        std::ofstream records(path("records.txt"), std::ios::binary);
        for (int i = 1; i <= RECORDS; ++i) records << i << " item\n";
        // The records stream is still open here, but it is closed when the constructor returns,
        // before print_site() hands the object to a user.
        ready = true;
    }
};

PrintSite &print_site()
{
    static std::unique_ptr<PrintSite> s = std::make_unique<PrintSite>();
    return *s;
}

void BM_Print_Report(benchmark::State &state)
{
    PrintSite &s = print_site();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string messages;
        auto r = s.db->vshell("caller", &messages, nullptr, {}, 300);
        // The exit status alone is not enough: the message shows that the caller got through its
        // loop and its final wait.
        if (r.status != 0 || messages != "done\n") {
            state.SkipWithError(("vshell: " + messages + r.err.substr(0, 300)).c_str());
            return;
        }
    }
    // every record printed: the counter of the last one is in the output
    if (slurp(s.path("src/out.txt")).find(std::to_string(RECORDS)) == std::string::npos)
        state.SkipWithError("the last record was not printed");
}

vse_test::ProgramResult awk(PrintSite &s)
{
    // awk writes to a file of its own through the variable out, so its lines do not pass through
    // run_program's output. Record 7 gives 7 in six positions, 7 in eleven and "item" in twenty:
    // 37 characters and a newline.
    return vse_test::run_program("/usr/bin/awk",
                                 {"-v", "out=" + s.path("awk.txt"), "{ printf \"%6d%11d%20s\\n\", NR, $1, $2 > out }",
                                  s.path("records.txt")},
                                 "", {}, 300);
}

void BM_Print_Awk(benchmark::State &state)
{
    PrintSite &s = print_site();
    // records.txt is written last in the setup, so awk has no input unless the report's programs
    // were built too.
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto r = awk(s);
        if (r.status != 0) {
            state.SkipWithError(("awk: " + r.err.substr(0, 300)).c_str());
            return;
        }
    }
}

// The work happens in child processes, so wall time is used; the benchmark's own CPU time would
// miss it. The iteration counts are fixed because each run is long.
BENCHMARK(BM_Generate_Reportgen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Compile_Vic)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Print_Report)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Print_Awk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The median of `ours`' times over the median of the peer's from `rounds`
// rounds of one run each, the peer first; 0 when a run fails.
double alternated(const std::function<bool()> &peer, const std::function<bool()> &ours, int rounds)
{
    // t[0] holds the peer's times, t[1] ours; w selects both the function and the list.
    std::vector<double> t[2];
    for (int k = 0; k < rounds; ++k)
        for (int w = 0; w < 2; ++w) {
            auto t0 = std::chrono::steady_clock::now();
            if (!(w ? ours : peer)()) return 0;
            t[w].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    for (auto &v : t) std::sort(v.begin(), v.end());
    // For 21 rounds this is index 10, the true middle; an even count takes the upper of the two
    // middle times. rounds must be at least 1, which rounds() ensures for the positive fallbacks
    // used here.
    double peer_median = t[0][size_t(rounds / 2)];
    return peer_median > 0 ? t[1][size_t(rounds / 2)] / peer_median : 0;
}

// One setting overrides both fallbacks; zero, negative or non-numeric values are ignored.
int rounds(int fallback)
{
    const char *n = std::getenv("BENCH_REPORTGEN_ROUNDS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : fallback;
}

}  // namespace

int main(int argc, char **argv)
{
    // Initialize removes the flags it knows from argv, so whatever is left over is reported as an
    // error next.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    int failed = 0;
    // ours / peer: below 1 ours is faster
    Site &g = site();
    if (g.ready && g.compiles) {
        // each site's programs find their root by $VSE
        std::string root = g.db->root().root();
        // Both sites can exist by now, so the variable is pointed at the one about to be measured.
        setenv("VSE", root.c_str(), 1);
        int n = rounds(21);
        // vic runs first and uses the source left by earlier runs; from the second round on it
        // compiles what generate() has just written.
        double r = alternated([&] { return g.db->vic({"rep.4gl"}).status == 0; },
                              [&] { return g.generate().status == 0; }, n);
        std::printf("medians of %d alternated rounds: reportgen / vic compiling its output  %6.2f  (goal: at most 1)\n",
                    n, r);
        // Only a failed run, reported as 0, counts here. A ratio that misses the goal, such as
        // 1.30, is printed but leaves the exit status alone.
        failed += r <= 0;
    } else {
        std::fprintf(stderr, "no generation ratio: %s\n", g.error.c_str());
        ++failed;
    }
    // Builds the site now if a filter kept both printing benchmarks from running.
    PrintSite &p = print_site();
    if (p.ready) {
        std::string root = p.db->root().root();
        setenv("VSE", root.c_str(), 1);
        int n = rounds(7);
        double r = alternated([&] { return awk(p).status == 0; },
                              [&] {
                                  std::string messages;
                                  return p.db->vshell("caller", &messages, nullptr, {}, 300).status == 0 &&
                                         messages == "done\n";
                              },
                              n);
        std::printf("medians of %d alternated rounds: report printing %d records / awk  %6.2f  (goal: at most 3)\n", n,
                    RECORDS, r);
        failed += r <= 0;
    } else {
        std::fprintf(stderr, "no printing ratio: %s\n", p.error.c_str());
        ++failed;
    }
    benchmark::Shutdown();
    // Reflects the two ratios only; a benchmark skipped with an error does not by itself change
    // it.
    return failed ? 1 : 0;
}
