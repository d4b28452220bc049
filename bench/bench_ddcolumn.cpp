// Column lookups by name in a 500-column table: the dictionary's ddcolumn
// (table cache, then binary search over the sorted columns) against a
// std::unordered_map from the full name to the column, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"

namespace fs = std::filesystem;

namespace {

// Writes a small dictionary tree into a temporary directory and points the process at it; both
// benchmarks share it, and the destructor deletes it.
struct Fixture {
    std::string root;
    std::vector<std::string> names;
    Fixture()
    {
        char tmpl[] = "/tmp/bench-dd-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/lib");
        fs::create_directories(root + "/dd/dtc.pd");
        fs::create_directories(root + "/dd/dtccom");
        // The temporary stream closes at the end of the statement, so the file is complete at
        // once.
        std::ofstream(root + "/lib/fd6.2.std") << "*:" << root << "/dd\n";
        std::ofstream(root + "/dd/dtc.pd/dtc.pd") << "D\n:NAME:tcnumb\n:TYPE:i\n";
        std::ofstream dump(root + "/dd/dtccom/dtccom000");
        for (int i = 0; i < 500; ++i) {
            char name[32];
            // 7919 shares no factor with 10000, so the 500 names are distinct but unsorted: c0000,
            // c7919, c5838 and so on.
            std::snprintf(name, sizeof name, "tccom000.c%04d", (i * 7919) % 10000);
            names.push_back(name);
            dump << "F\n:NAME:" << name << "\n:DOMA:tcnumb\n";
        }
        // The stream would otherwise stay open until the constructor ends, with text perhaps still
        // buffered while the dictionary is set up.
        dump.close();
        set_vse(root.c_str());
        std::strcpy(user_info.pacc, "std");
        init_local_dd();
    }
    ~Fixture() { fs::remove_all(root); }
};

// Built on the first call, which both benchmarks make before their loops.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_ddcolumn(benchmark::State &state)
{
    Fixture &f = fixture();
    // This untimed lookup also proves that the table loads, so a broken setup is reported rather
    // than timed.
    if (!ddcolumn(f.names[0].c_str())) {
        state.SkipWithError("table did not load");
        return;
    }
    for (auto _ : state)
        for (const std::string &n : f.names) benchmark::DoNotOptimize(ddcolumn(n.c_str()));
    // Each iteration looks up every name once, so items are single lookups and the two rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.names.size()));
}
BENCHMARK(BM_ddcolumn);

void BM_unordered_map(benchmark::State &state)
{
    Fixture &f = fixture();
    DdTable *t = ddtable("tccom000");
    if (!t) {
        state.SkipWithError("table did not load");
        return;
    }
    // The keys are views of the names held in the table, not copies, so the table must outlive the
    // map.
    std::unordered_map<std::string_view, DdColumn *> map;
    for (int i = 0; i < t->column_count; ++i) map.emplace(t->columns[i].name, &t->columns[i]);
    for (auto _ : state)
        for (const std::string &n : f.names) benchmark::DoNotOptimize(map.find(std::string_view(n.c_str())));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.names.size()));
}
BENCHMARK(BM_unordered_map);

}  // namespace

BENCHMARK_MAIN();
