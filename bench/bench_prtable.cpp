// Rows of a 40-column table between the record buffer and the field
// symbols: fill_record and extract_fields of one row against copying the
// row's bytes, in the same run (goal: at least 2 million rows a second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/prtable.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace fs = std::filesystem;

namespace {

// Writes a small data dictionary to a temporary directory, loads one table record from it and
// times moving a row between that record and its column cells. The constructor prepares the
// process globals the library works on, creates the table and gives its cells values. Both
// benchmarks reach the same instance through fixture(), so they work on the same record, and the
// directory is removed when it is destroyed.
struct Fixture {
    std::string root;
    ProcessHeader process{};
    VmValueCell sample{};
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    PrTable *table = nullptr;
    Fixture()
    {
        char tmpl[] = "/tmp/bench-prt-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/lib");
        fs::create_directories(root + "/dd/dbp.pd");
        fs::create_directories(root + "/dd/dbprow");
        std::ofstream(root + "/lib/fd6.2.std") << "*:" << root << "/dd\n";
        std::ofstream(root + "/dd/dbp.pd/dbp.pd") << "D\n:NAME:bplong\n:TYPE:l\nD\n:NAME:bpint\n:TYPE:i\n"
                                                     "D\n:NAME:bpdbl\n:TYPE:d\n:DIGA:2\n"
                                                     "D\n:NAME:bpflt\n:TYPE:f\n:DIGA:2\n:RNNO:1\n"
                                                     "D\n:NAME:bpname\n:TYPE:s\n:CLEN:10\n";
        std::ofstream dump(root + "/dd/dbprow/dbprow000");
        const char *domains[] = {"bplong", "bpint", "bpdbl", "bpflt", "bpname"};
        // The five domains repeat, giving eight columns of each; c7, for example, gets domains[2],
        // bpdbl.
        for (int i = 0; i < 40; ++i)
            dump << "F\n:NAME:bprow000.c" << i << "\n:DOMA:" << domains[i % 5] << "\n";
        // Flushes the table description to disk before the library is asked to load it.
        dump.close();
        set_vse(root.c_str());
        std::strcpy(user_info.pacc, "std");
        init_local_dd();
        process.pid = 3;
        process.memory_id = mal_reserve_id(0, 16384);
        proces_header = &process;
        // These pointers refer to the fixture's own vector, which must therefore not be resized or
        // destroyed while the library is in use.
        _cpu.scratch_base = _cpu.scratch_free = scratch.data();
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 127, HASH_KEY_POINTER, nullptr);
        process.cpu.symbol_hash = _cpu.symbol_hash;
        table = find_or_creat_pr_table(nullptr, "bprow000", 1);
        // Values of every kind, so that no conversion meets only zeros.
        if (table)
            for (int i = 0; i < table->table->column_count; ++i) {
                VmValueCell *c = table->columns[i];
                if (!c) continue;
                // The flags choose the setter, with long as the fallback. At i = 2 a double cell
                // gets 1236.5 and a long cell 100002.
                if (c->flags & SYM_STRING) _Strcpy(c, "abcdefghij", 10);
                else if (c->flags & SYM_DOUBLE) put_dval(c, 1234.5 + i);
                else put_lval(c, 100000 + i);
            }
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture &fixture()
{
    // Built on the first call, outside the timed loops, and destroyed at normal exit.
    static Fixture f;
    return f;
}

void BM_fill_and_extract(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.table) {
        state.SkipWithError("no table record");
        return;
    }
    for (auto _ : state) {
        fill_record(f.table);
        extract_fields(f.table);
        // Makes the compiler treat memory as read and written here, so stores are not optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_copy_row(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.table) {
        state.SkipWithError("no table record");
        return;
    }
    // Sized to int_len, the row's bytes. Each round copies them out and back, matching the two
    // directions of the other benchmark.
    std::vector<unsigned char> other(f.table->table->int_len);
    for (auto _ : state) {
        std::memcpy(other.data(), f.table->record, other.size());
        std::memcpy(f.table->record, other.data(), other.size());
        benchmark::ClobberMemory();
    }
    // One iteration counts as one row, so the item rate is rows per second.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_fill_and_extract);
BENCHMARK(BM_copy_row);
BENCHMARK_MAIN();
