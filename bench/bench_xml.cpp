// The XML reader and writer against xmllint on the same 20 MB document of
// small elements with attributes and text: reading into the tree from a
// file stream vs `xmllint --noout`, and writing compact and pretty to a
// file vs `xmllint --format`. Counters give nodes per second and the
// tree's memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_run.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_locale.h"
#include "lib/xml/xml_io.h"

namespace {

// Generates one XML document and measures reading it into a tree, writing that tree out, and
// xmllint doing comparable work. The benchmarks share a single XmlFixture, built by the first
// fixture() call before any timed loop and removed with its directory at program exit. They read
// the same doc file, and those that produce output overwrite the same out file. The node count
// taken while generating turns the times into rates.
struct XmlFixture {
    std::string dir, doc, out;
    long nodes = 0;
    XmlFixture()
    {
        char tmpl[] = "/tmp/bench_xmlXXXXXX";
        dir = mkdtemp(tmpl);
        doc = dir + "/doc.xml";
        out = dir + "/out.xml";
        std::string text = "<?xml version=\"1.0\"?>\n<items>\n";
        long n = 0;
        while (text.size() < 20u * 1024 * 1024) {
            text += "  <item id=\"" + std::to_string(n) + "\" kind=\"k" + std::to_string(n % 7) +
                    "\"><name>entry " + std::to_string(n) + "</name><qty>" + std::to_string(n % 100) +
                    "</qty></item>\n";
            ++n;
        }
        text += "</items>\n";
        // The leading 1 is the items element, so 10 items make 51 nodes.
        nodes = 1 + n * 5;  // item, name and its data, qty and its data
        FILE *f = std::fopen(doc.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        is_iso88591 = 1;
    }
    ~XmlFixture()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

XmlFixture &fixture()
{
    static XmlFixture f;
    return f;
}

void BM_ReadTree(benchmark::State &state)
{
    XmlFixture &f = fixture();
    long bytes = 0;
    for (auto _ : state) {
        // Each iteration builds its tree under a newly reserved memory id, so the total read below
        // belongs to this tree alone. Reserving the id, creating the context and opening the file
        // are part of the measured time.
        int id = mal_reserve_id(0, 16384);
        XmlContext *ctx = xmlCreateContext(id);
        Stream *s = sopen(f.doc.c_str(), "r");
        char err[XML_ERROR_SIZE];
        int32_t r = xmlRead(s, err, sizeof err, ctx);
        sclose(s);
        if (!r) state.SkipWithError(err);
        // Measuring and releasing the tree are left out of the time. The context was created on
        // this id, so it is deleted before the id is freed.
        state.PauseTiming();
        bytes = long(malloc_totals(ctx->node_store_id));
        xmlDeleteContext(ctx);
        mal_free_id(id);
        state.ResumeTiming();
    }
    // This counter kind multiplies the value by the iterations and divides by the time: 1000
    // nodes, 10 iterations and 2 s give 5000 per second.
    state.counters["nodes/s"] = benchmark::Counter(double(f.nodes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tree_MB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_Write(benchmark::State &state)
{
    XmlFixture &f = fixture();
    int id = mal_reserve_id(0, 16384);
    XmlContext *ctx = xmlCreateContext(id);
    Stream *in = sopen(f.doc.c_str(), "r");
    char err[XML_ERROR_SIZE];
    // The document is read once, before the loop, so only opening, writing and closing the output
    // are timed.
    int32_t r = xmlRead(in, err, sizeof err, ctx);
    sclose(in);
    for (auto _ : state) {
        Stream *s = sopen(f.out.c_str(), "w");
        if (xmlWrite(s, r, r, int(state.range(0))) < 0) state.SkipWithError("write failed");
        sclose(s);
    }
    state.counters["nodes/s"] = benchmark::Counter(double(f.nodes), benchmark::Counter::kIsIterationInvariantRate);
    xmlDeleteContext(ctx);
    mal_free_id(id);
}

void BM_Xmllint(benchmark::State &state, const char *option)
{
    XmlFixture &f = fixture();
    std::string lint = find_on_path("xmllint");
    if (lint.empty()) {
        state.SkipWithError("xmllint not found");
        return;
    }
    for (auto _ : state) {
        // The time includes starting the shell and xmllint as well as parsing, unlike the
        // in-process benchmarks.
        std::string cmd = lint + " " + option + " '" + f.doc + "' > '" + f.out + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("xmllint failed");
    }
    state.counters["nodes/s"] = benchmark::Counter(double(f.nodes), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Xmllint, noout, "--noout")->Unit(benchmark::kMillisecond);
// Runs twice, passing 0 and then 1 to xmlWrite as its last argument.
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Xmllint, format, "--format")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
