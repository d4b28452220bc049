// Loading a menu description file of 200 lines (a bar menu, 20 pull-downs
// with their cascade buttons, 179 menu buttons) with ds_load_menu, against
// the same requests encoded with lib/ds_1 directly from labels already
// split (target: within 1.5x). Both flush where the menu operations must:
// after each menu and button they create, and once at the end; the
// counters report the writes each load made and the flushes asked, which
// must be one write each. The requests go to /dev/null through a stream
// that counts its writes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_menu.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/process.h"

namespace {

int null_fd = -1;
long writes = 0;

int counting_write(intptr_t, const void *buffer, int count)
{
    writes++;
    return int(write(null_fd, buffer, size_t(count)));
}
int no_read(intptr_t, void *, int) { return 0; }
int no_close(intptr_t) { return 0; }

struct Item {
    bool popup;
    std::string label;
    int value;
    char mnemonic[2];
};

struct Setup {
    std::string root;
    std::unique_ptr<ProcessHeader> process = std::make_unique<ProcessHeader>();
    std::vector<Item> items;   // the file's lines after its "menu" line
    Setup()
    {
        char dir[] = "/tmp/bench_ds_menu.XXXXXX";
        root = mkdtemp(dir) ? dir : "/tmp";
        std::filesystem::create_directories(root + "/lib");
        set_vse(root.c_str());
        user_info.language = '2';
        std::string text = "# the benchmark's menu\nmenu\tMain,1\n";
        int value = 100;
        for (int p = 0; p < 20; p++) {
            std::string label = "Menu" + std::to_string(p);
            text += "popup\t" + label + "," + std::to_string(value) + ",m\n";
            items.push_back({true, label, value++, {'m', 0}});
            for (int b = 0; b < (p < 19 ? 9 : 8); b++) {
                std::string name = "Item\\s" + std::to_string(p) + "." + std::to_string(b);
                text += "menuitem\t" + name + "," + std::to_string(value) + "\n";
                items.push_back({false, "Item " + std::to_string(p) + "." + std::to_string(b), value++, {'I', 0}});
            }
        }
        FILE *f = std::fopen((root + "/lib/bench2").c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        null_fd = open("/dev/null", O_WRONLY);
        Stream *out = screate_remote(0, "w", 0, 65536, no_read, counting_write, nullptr, no_close, nullptr);
        DsCheckTables();
        DsSetStreams(sopen("/dev/null", "r"), out);
        ds_server_is_running = 1;
        ds_user_pref.server_type = 3;
        process->pid = 3;
        process->main_window = 11;
        process_table[process->pid % PROCESS_TABLE_SIZE] = process.get();
        proces_header = process.get();
    }
    ~Setup() { std::filesystem::remove_all(root); }
};

Setup &setup()
{
    static Setup one;
    return one;
}

void report(benchmark::State &state, long flushes)
{
    state.counters["writes_per_load"] = double(writes) / double(state.iterations());
    state.counters["flushes_asked"] = double(flushes);
}

void BM_LoadMenu200Lines(benchmark::State &state)
{
    Setup &s = setup();
    writes = 0;
    for (auto _ : state) {
        s.process->menu_bar = 0;
        benchmark::DoNotOptimize(ds_load_menu(s.process->pid, 11, "bench"));
    }
    // One per menu, pull-down and button made, and the final one.
    report(state, 1 + 2 * 20 + 179 + 1);
}
BENCHMARK(BM_LoadMenu200Lines);

void BM_SameRequestsLibrary(benchmark::State &state)
{
    Setup &s = setup();
    const int pid = s.process->pid;
    writes = 0;
    int id = 1000;
    for (auto _ : state) {
        int bar = ++id, pulldown = 0;
        DsSetRequest(DsMsgCreateObject, pid, bar);
        DsSetAttribute(DsNobjectType, DsCbarMenu);
        DsSetAttribute(DsNparent, 11);
        DsSendRequest();
        DsFlush();
        for (const Item &i : s.items) {
            if (i.popup) {
                pulldown = ++id;
                DsSetRequest(DsMsgCreateObject, pid, pulldown);
                DsSetAttribute(DsNobjectType, DsCpulldownMenu);
                DsSetAttribute(DsNparent, bar);
                DsSendRequest();
                DsFlush();
                DsSetRequest(DsMsgCreateSubObject, pid, i.value);
                DsSetAttribute(DsNparent, bar);
                DsSetAttribute(DsNobjectType, DsCcascadeButton);
                DsSetAttribute(DsNname, i.label.c_str());
                DsSetAttribute(DsNattribute, 0);
                DsSetAttribute(DsNsubMenu, pulldown);
                DsSetAttribute(DsNmnemonic, i.mnemonic);
            } else {
                DsSetRequest(DsMsgCreateSubObject, pid, i.value);
                DsSetAttribute(DsNparent, pulldown);
                DsSetAttribute(DsNobjectType, DsCmenuButton);
                DsSetAttribute(DsNreturnValue, i.value);
                DsSetAttribute(DsNname, i.label.c_str());
                DsSetAttribute(DsNattribute, 0);
                DsSetAttribute(DsNmnemonic, i.mnemonic);
            }
            DsSendRequest();
            DsFlush();
        }
        DsFlush();
    }
    report(state, 1 + 2 * 20 + 179 + 1);
}
BENCHMARK(BM_SameRequestsLibrary);

}  // namespace

BENCHMARK_MAIN();
