// read.fast.form of one 300-field form (fields of domains and of type
// letters, linked to existing variables) in forms per second, against
// reading the same file's bytes through the runtime's streams in the same
// run.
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
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/form_read.h"
#include "mir/mir/process.h"
#include "mir/mir/tests/form_gen.h"
#include "mir/mir/value.h"

namespace fs = std::filesystem;

namespace {

// Times how fast a generated form file is turned into the runtime's form records, with a plain
// read of the same file as the yardstick. A single Fixture, built on first use and shared by both
// benchmarks, writes a small dictionary tree under /tmp, fills in the global process state and
// reads the form once. Each timed pass then switches to a fresh memory group, reads the form again
// and frees the group, so memory does not pile up from pass to pass.
constexpr int kFields = 300;

struct Fixture {
    std::string root, path;
    ProcessHeader process{};
    VmValueCell sample{};
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    int32_t permanent = 0;
    bool ready = false;
    // Without its xx this is the file name fbpform1 without its f, so the two change together. The
    // padding brings the length to 9 + 7 + 2 = 18 characters.
    std::string forms = std::string("xxbpform1") + std::string(7, ' ') + "00";

    Fixture()
    {
        char tmpl[] = "/tmp/bench-forms-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/lib");
        fs::create_directories(root + "/dd/dbp.pd");
        std::ofstream(root + "/lib/fd6.2.std") << "*:" << root << "/dd\n";
        std::ofstream(root + "/dd/dbp.pd/dbp.pd") << "D\n:NAME:bplong\n:TYPE:l\n:DIGV:9\n"
                                                     "D\n:NAME:bpamnt\n:TYPE:d\n:DIGV:8\n:DIGA:2\n"
                                                     "D\n:NAME:bpname\n:TYPE:s\n:CLEN:20\n";
        form_gen::FormFile f;
        f.magic = 014004;
        f.rows = 24;
        f.columns = 80;
        f.form.descr = "A form of 300 fields";
        for (int i = 0; i < kFields; ++i) {
            form_gen::Field d;
            d.name = "field" + std::to_string(i);
            d.row = i / 4;
            d.column = (i % 4) * 20;
            d.inpfld = 1;
            d.element = 1;
            // The domain repeats every 4 fields and the type letter every 3, so all 12 pairs
            // occur: field 7 lands on row 1, column 60, with no domain and the letter d.
            static const char *domains[] = {"bplong", "bpamnt", "bpname", ""};
            d.domain = domains[i % 4];
            d.type_letter = "lds"[i % 3];
            d.maxlen = 10;
            d.diga = 10;
            d.difl = 1;
            d.oformat = "%10s";
            d.message = "Enter the value of the field";
            if (i % 10 == 0) d.deflt = "1 + 2";
            f.fields.push_back(d);
        }
        std::string name = "fbpform1";
        path = form_gen::form_path(root + "/dd", name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << f.bytes(true);
        set_vse(root.c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        init_local_dd();
        exprvar_register();
        process.pid = 3;
        permanent = mal_reserve_id(0, 16384);
        process.memory_id = permanent;
        proces_header = &process;
        _cpu.scratch_base = _cpu.scratch_free = scratch.data();
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 1021, HASH_KEY_POINTER, nullptr);
        process.cpu.symbol_hash = _cpu.symbol_hash;
        // The first read makes the fields' variables for good; every timed
        // read then finds them and takes its form memory from a group of its own.
        frm_create_session_forms(&process, forms.c_str(), 0);
        ready = frm_read_forms(1) == 1;
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_read_fast_form(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("the form was not read");
        return;
    }
    for (auto _ : state) {
        int32_t id = mal_reserve_id(0, 65536);
        f.process.memory_id = id;
        frm_create_session_forms(&f.process, f.forms.c_str(), 0);
        // The process outlives the pass, so the count left by the previous read is cleared before
        // the form is read again.
        f.process.field_count = 0;
        if (frm_read_forms(1) != 1) state.SkipWithError("read failed");
        // The process must not keep a pointer to a form whose memory group is about to go, and
        // memory_id has to name a live group again before id is freed.
        f.process.forms_read = nullptr;
        f.process.memory_id = f.permanent;
        mal_free_id(id);
    }
    // One item is a whole form here and a whole file in the peer, so the two items-per-second
    // figures compare directly.
    state.SetItemsProcessed(state.iterations());
}

void BM_read_file_bytes(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        Stream *s = sopen(f.path.c_str(), "r");
        if (!s) {
            state.SkipWithError("cannot open");
            return;
        }
        // One call per pass reads at most 1 << 20 = 1048576 bytes, so the form file has to stay
        // below that to be read whole.
        benchmark::DoNotOptimize(sread_blok(buffer.data(), int(buffer.size()), s));
        sclose(s);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_read_fast_form);
BENCHMARK(BM_read_file_bytes);
BENCHMARK_MAIN();
