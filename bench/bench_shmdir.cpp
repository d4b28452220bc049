// Lookup in the shared-memory object directory with 10,000 entries, by
// resolved path and by package and name, against std::unordered_map over the
// same keys in process memory.
//
// The benchmark makes a throw-away installation root and area of its own (in
// a private IPC namespace where the machine allows it) and removes both.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"

namespace {

// The stride of 7919 used by the timed loops is prime and does not divide this count, so a walk
// visits every index once before it repeats. A new count must keep that property.
constexpr int kEntries = 10000;

// Index i ties everything together: paths[i] and names[i] describe the same object, whose stored
// value is i + 1 in the area and in both maps.
std::vector<std::string> paths, names;
std::string root_dir;

struct StringHash {
    using is_transparent = void;
    // Together with std::equal_to<>, the transparent hash lets find take a string_view without
    // building a std::string for each lookup.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Map = std::unordered_map<std::string, void *, StringHash, std::equal_to<>>;
Map by_path, by_name;

bool make_area()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root_dir = tmpl;
    std::filesystem::create_directories(root_dir + "/lib");
    set_vse(root_dir.c_str());
    std::string os = std::string(getsyshostsysname()) + "/" + getsyshostrelease() + "/" +
                     getsyshostversion() + "/100";
    std::ofstream(root_dir + "/lib/shm_param")
        << "default:;\n{\nSHM_BUFSIZE=4096\nSHM_MAXMEM=8\nSHM_START=0x200000000000\n"
           "SHM_STEP=0x10000000\n}\n"
        << get_version(3) << ":;\n{\n}\n" << os << ":;\n{\n}\n";
    long size, step;
    int max;
    char *start;
    if (shm_read_param((root_dir + "/lib/shm_param").c_str(), &size, &max, &start, &step) != 0) return false;
    // Success is 1 here, while the calls that read the parameters and add objects are checked
    // against 0.
    if (alloc_m_seg(size, max, start, step) != 1) return false;
    if (!shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS])) return false;
    long list_size = 0;
    for (int i = 0; i < kEntries; ++i) {
        char name[32], path[128];
        snprintf(name, sizeof name, "o%05dmenu", i);
        snprintf(path, sizeof path, "%s/ab/obj/%s", root_dir.c_str(), name);
        names.emplace_back(name);
        paths.emplace_back(path);
        // The zero-padded number makes each name 10 characters, such as o00042menu, so each adds
        // 11 and the total is 110,000.
        list_size += (long)strlen(name) + 1;   // the loader's list: one name a line
    }
    shmdictLoadNodeArrays(list_size);
    for (int i = 0; i < kEntries; ++i) {
        // A made-up pointer that is only compared here. Starting at 1 keeps entry 0 from being
        // null.
        void *entry = (void *)(uintptr_t)(i + 1);
        if (shmAddObjectToShm("ab", names[i].c_str(), paths[i].c_str(), SHM_TYPE_OBJECT, entry) != 0)
            return false;
        by_path.emplace(paths[i], entry);
        by_name.emplace("ab" + names[i], entry);
    }
    return true;
}

void BM_ShmDirByPath(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(shmGetObjectByFN(paths[i].c_str()));
        // Jumps through the entries instead of walking neighbours: 0, 7919, 5838, 3757 and so on.
        i = (i + 7919) % kEntries;
    }
}
BENCHMARK(BM_ShmDirByPath);

void BM_UnorderedMapByPath(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state) {
        // Going through c_str() makes the map measure the key's length on each lookup, as it gets
        // a plain C string like the directory does.
        benchmark::DoNotOptimize(by_path.find(std::string_view(paths[i].c_str())));
        i = (i + 7919) % kEntries;
    }
}
BENCHMARK(BM_UnorderedMapByPath);

void BM_ShmDirByPackageAndName(benchmark::State &state)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(shmObjectIsLoaded("ab", names[i].c_str()));
        i = (i + 7919) % kEntries;
    }
}
BENCHMARK(BM_ShmDirByPackageAndName);

void BM_UnorderedMapByPackageAndName(benchmark::State &state)
{
    size_t i = 0;
    // Kept outside the loop so its buffer is reused; joining package and name is still part of the
    // timed work.
    std::string key;
    for (auto _ : state) {
        key.assign("ab");
        key.append(names[i]);
        benchmark::DoNotOptimize(by_name.find(key));
        i = (i + 7919) % kEntries;
    }
}
BENCHMARK(BM_UnorderedMapByPackageAndName);

}  // namespace

int main(int argc, char **argv)
{
    // Has to come before the area is made. On failure the run goes on in the caller's IPC
    // namespace.
    if (unshare(CLONE_NEWIPC) != 0) fprintf(stderr, "note: no private IPC namespace\n");
    if (!make_area()) {
        fprintf(stderr, "bench_shmdir: cannot make the shared-memory area\n");
        return 1;
    }
    // Every key must be found before anything is timed.
    for (int i = 0; i < kEntries; ++i)
        if (shmGetObjectByFN(paths[i].c_str()) != (void *)(uintptr_t)(i + 1) ||
            shmObjectIsLoaded("ab", names[i].c_str()) != (void *)(uintptr_t)(i + 1)) {
            fprintf(stderr, "bench_shmdir: entry %d not found\n", i);
            return 1;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fflush(stderr);
    int saved = dup(2);
    freopen("/dev/null", "w", stderr);   // the clearing's attach counts
    clean_shm();
    // Flushed before descriptor 2 is restored, so buffered text still goes to /dev/null.
    fflush(stderr);
    dup2(saved, 2);
    std::filesystem::remove_all(root_dir);
    return 0;
}
