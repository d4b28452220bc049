// A form session against the test display server, in the VM's own
// process: three classic forms written by the test form generator, read
// by read.form, then driven by the form built-ins called through the
// built-in table as the interpreter calls them. The session runs in a
// forked child so that every display class starts with a fresh VM; the
// requests the server logged are the session's record.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/tests/form_gen.h"
#include "tests/support/display_server.h"
#include "tests/support/vse_root.h"

namespace forms_test {

inline void ignore_lost(const char *) {}

// Calls built-ins of the running process through the table.
struct Caller {
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(32);
    std::vector<std::unique_ptr<VmValueCell>> cells;
    std::vector<std::unique_ptr<char[]>> storage;

    VmValueCell *cell(uint32_t flags)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->flags = flags;
        c->name = vm_empty_name;
        return c;
    }
    VmValueCell *lng(int32_t v)
    {
        VmValueCell *c = cell(SYM_LONG);
        c->value.l = v;
        return c;
    }
    // A string of size bytes: blank-filled (fixed) or zero-filled.
    VmValueCell *str(const std::string &text, int size = -1, bool fixed = true)
    {
        if (size < 0) size = int(text.size());
        storage.push_back(std::make_unique<char[]>(size_t(size) + 1));
        char *data = storage.back().get();
        std::memset(data, fixed ? ' ' : 0, size_t(size));
        data[size] = 0;
        std::memcpy(data, text.data(), std::min(text.size(), size_t(size)));
        VmValueCell *c = cell(fixed ? SYM_STRING | SYM_FIXED : SYM_STRING);
        c->value.p.data = c->value.p.base = data;
        c->data_end = data + size;
        c->size = size;
        c->dims = 1;
        return c;
    }
    // The result of a long built-in (0 for one without a value).
    int32_t call(const char *name, std::vector<VmValueCell *> args = {})
    {
        BuiltinFunctionPtr f = builtin_by_name(name);
        VmStackEntry *saved_top = _cpu.stack_top, *saved_base = _cpu.stack_base;
        for (VmStackEntry &e : stack) {
            e.temp = {};
            e.temp.name = vm_empty_name;
            e.cell = &e.temp;
        }
        VmStackEntry *top = &stack[1];
        for (size_t i = 0; i < args.size(); ++i) {
            stack[1 + i].temp = *args[i];
            stack[1 + i].cell = args[i];
        }
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = top;
        int kind = f(int(args.size()));
        int32_t r = kind == 1 ? get_lval(_cpu.stack_top->cell) : 0;
        _cpu.stack_top = saved_top;
        _cpu.stack_base = saved_base;
        return r;
    }
};

// The requests of a server log from the first CreateCWindow or
// CreateObject on.
inline std::string requests_of(const std::string &log)
{
    size_t at = std::min(log.find("CreateCWindow"), log.find("CreateObject"));
    if (at == std::string::npos) return log;
    at = log.rfind('\n', at);
    return log.substr(at == std::string::npos ? 0 : at + 1);
}

// The lines of text that contain what, each without its log prefix up to
// the first tab.
inline std::string lines_with(const std::string &text, const std::string &what)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(what) != std::string::npos) {
            size_t tab = line.find('\t');
            out += (tab == std::string::npos ? line : line.substr(tab)) + "\n";
        }
        start = end + 1;
    }
    return out;
}

// One session: writes the forms below root, starts the server with args,
// runs body in a child VM connected to it. The server's exit status.
inline int run_session(vse_test::VseRoot &root, const std::vector<std::string> &server_args,
                       const std::function<void(Caller &, ProcessHeader *)> &body)
{
    vse_test::DisplayServer server(server_args, root.path("server.out"));
    for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t vm = fork();
    if (vm == 0) {
        unshare(CLONE_NEWIPC);
        set_vse(root.root().c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        if (ds_connect_server(0, nullptr, nullptr, 2, 0, ignore_lost) != 1) _exit(3);
        ds_send_ack();
        init_process(1);
        ProcessHeader *p = proces_header;
        if (!p) _exit(4);
        static VmValueCell sample;
        if (!_cpu.symbol_hash)
            _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        Caller c;
        // The predefined variables the form built-ins keep their state in;
        // a program starts in the first occurrence.
        for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
            const char *name = quick_access_name(n);
            if (!name || !name[0]) continue;
            size_t l = std::strlen(name);
            p->quick[n] = name[l - 1] == '$' ? c.str("", 40, false) : c.lng(0);
        }
        qput_lval(8, 1);   // actual.occ
        body(c, p);
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        std::fflush(stderr);
        _exit(0);
    }
    int status = -1;
    waitpid(vm, &status, 0);
    int s = server.wait(20);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : 100 + WEXITSTATUS(status);
}

}  // namespace forms_test
