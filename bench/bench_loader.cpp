// The object loader: a 1 MiB object loaded as a process's main object (the
// object in core and the process's instance, then released again) from the
// shared-memory object directory and from disk, in one run.
//
// The shared path uses the image in place; the counter "code_in_area" is 1
// when the loaded instance's code pointer lies inside the area, and
// "bytes_read" counts what each load read from the file.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/loader.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "tests/objasm/objasm.h"

namespace {

// Both benchmarks share one set-up: a temporary root, two object files with the same contents, and
// a shared area that holds one of them. Each step that fails returns early and leaves ok false, so
// run() skips its benchmark, while the destructor tests area and root separately and takes down
// what was made.
struct Setup {
    std::string root, disk_path, shm_path;
    char *area = nullptr;
    long area_bytes = 0;
    bool ok = false;

    Setup()
    {
        setenv("SHMTYPE", "static", 1);
        // Must come before the area is allocated: System V IPC objects made from here on belong to
        // this process's own namespace and cannot collide with those of the host. It needs
        // privileges; a refusal returns before there is anything to remove.
        if (unshare(CLONE_NEWIPC) != 0) {
            std::fprintf(stderr, "bench_loader: no private IPC namespace; not run\n");
            return;
        }
        char dir[] = "/tmp/bench_loader.XXXXXX";
        // mkdtemp writes the final name into the array, so dir cannot be a string literal. root is
        // set only on success, because the destructor deletes whatever root names.
        if (!mkdtemp(dir)) return;
        root = dir;
        std::filesystem::create_directories(root + "/lib");
        std::filesystem::create_directories(root + "/log");
        std::filesystem::create_directories(root + "/obj");
        setenv("VSE", root.c_str(), 1);
        set_vse(root.c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();

        // 1 MiB of code: one function of pushes and pops.
        std::string text = "object\nvar a long\nfunction main locals a\n";
        // 1048576 / 6 gives 174762 pairs; at 6 bytes a pair that is 1048572 bytes, just under 1
        // MiB.
        for (int i = 0; i < 1048576 / 6; ++i) text += "PUSHLONG 1000000\nPOP\n";
        text += "RET\nend\n";
        disk_path = root + "/obj/odisk";
        shm_path = root + "/obj/oshm";
        std::string error;
        if (objasm_write_file(text, disk_path, &error) != 0 ||
            objasm_write_file(text, shm_path, &error) != 0) {
            std::fprintf(stderr, "bench_loader: %s\n", error.c_str());
            return;
        }
        std::string os = std::string(getsyshostsysname()) + "/" + getsyshostrelease() + "/" +
                         getsyshostversion() + "/100";
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before shm_read_param opens it.
        std::ofstream(root + "/lib/shm_param")
            << "default:;\n{\nSHM_BUFSIZE=8192\nSHM_MAXMEM=4\nSHM_START=0x200000000000\n"
               "SHM_STEP=0x1000000\n}\n"
            << get_version(3) << ":;\n{\n}\n" << os << ":;\n{\n}\n";
        long size, step;
        int max;
        if (shm_read_param((root + "/lib/shm_param").c_str(), &size, &max, &area, &step) != 0 ||
            alloc_m_seg(size, max, area, step) != 1)
            return;
        // Step times segment count: with a step of 0x1000000 (16 MiB) and 4 segments the area
        // spans 64 MiB from its start address. load_once() uses this length for its range test.
        area_bytes = step * max;
        shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS]);
        shmdictLoadNodeArrays(30);
        int err = 0;
        // The object is first read into private memory, then copied into the area, and the private
        // copy is freed whether or not the copying worked. Only shm_path is entered in the
        // directory; disk_path is left out so that its loads have to go to the file.
        LoadedObject *o = object_in_core(shm_path.c_str(), &err, 0, create_function_symbol,
                                         create_function_arg, 0, 1);
        if (!o) return;
        ObjectHeaderRecord *entry = copy_object_to_shm(o, shm_brk);
        mal_free_id(o->memory_id);
        if (!entry || shmAddObjectToShm(shmGetPacComb(), shm_path.c_str(), shm_path.c_str(),
                                        SHM_TYPE_OBJECT, entry) < 0)
            return;
        ok = true;
    }
    ~Setup()
    {
        if (area) {
            shmClearShmContents(nullptr);
            clean_shm();
        }
        if (!root.empty()) std::filesystem::remove_all(root);
    }
};

Setup &setup()
{
    // Built at the first call, thus by the first benchmark that runs, and destroyed at program
    // exit.
    static Setup s;
    return s;
}

// One load as a process's main object, then the process ends.
bool load_once(const std::string &path, bool *in_area)
{
    ProcessHeader header{};
    header.memory_id = mal_reserve_id(0, 0);
    // The global points at a header on this stack frame, so it has to be cleared again before the
    // function returns.
    proces_header = &header;
    _cpu = CpuState{};
    uint32_t flags = 0;
    // in_area is written only after a successful load, since _cpu.object is not to be read
    // otherwise.
    bool ok = make_process_new(path.c_str(), &flags) == 0;
    if (ok && in_area) {
        const char *code = reinterpret_cast<const char *>(_cpu.object->code);
        *in_area = code >= setup().area && code < setup().area + setup().area_bytes;
    }
    // The clean-up also runs after a failed load. update_oics comes while proces_header is still
    // set, and the memory id reserved above is given back last, so that repeated loads start
    // alike.
    update_oics(&header);
    proces_header = nullptr;
    _cpu = CpuState{};
    mal_free_id(header.memory_id);
    return ok;
}

void run(benchmark::State &state, const std::string &path)
{
    if (!setup().ok) {
        state.SkipWithError("no shared-memory area");
        return;
    }
    bool in_area = false;
    for (auto _ : state)
        if (!load_once(path, &in_area)) {
            state.SkipWithError("load failed");
            return;
        }
    struct stat st {};
    stat(path.c_str(), &st);
    state.counters["code_in_area"] = in_area ? 1 : 0;
    state.counters["object_bytes"] = double(st.st_size);
    // The rate counts the full object size for each load, also when the image is used in place, so
    // the two results compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(st.st_size));
}

void BM_LoadFromSharedMemory(benchmark::State &state) { run(state, setup().shm_path); }
void BM_LoadFromDisk(benchmark::State &state) { run(state, setup().disk_path); }

// A fixed count gives both paths the same 1000 loads.
BENCHMARK(BM_LoadFromSharedMemory)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadFromDisk)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
