// input.field against the test display server, in a VM of its own (a
// forked child per session): with the server's field editor two processes
// wait for their FieldInput replies at once and each is resumed by its
// own; with the VM's editor the keys the server sends are typed into the
// field, converted and stored, and a text that does not convert keeps the
// user in the field until it does.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/ds_1/ds_request.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/frm_input.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/frm_zoom.h"
#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"
#include "tests/support/vse_root.h"

namespace {

void ignore_lost(const char *) {}

// One 4GL process of the session with a form of one field.
struct Proc {
    ProcessHeader *p = nullptr;
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(16);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    FormRecord form{};
    FieldRecord field{};
    VmValueCell variable{};
    VmValueCell record{};
    std::vector<int32_t> record_data = std::vector<int32_t>(12);
    std::vector<std::unique_ptr<VmValueCell>> quick;
    std::list<std::string> texts;
};

Proc *running = nullptr;

void switch_to(Proc *to)
{
    if (running) running->p->cpu = _cpu;
    running = to;
    proces_header = to->p;
    _cpu = to->p->cpu;
    _cpu.stack_base = &to->stack[0];
    _cpu.scratch_base = _cpu.scratch_free = to->scratch.data();
}

// A second process beside the initial one, known to the display.
ProcessHeader *second_process(ProcessHeader *parent)
{
    auto *h = static_cast<ProcessHeader *>(std::calloc(1, sizeof(ProcessHeader)));
    h->pid = alloc_pid();
    h->pgrp = h->pid;
    h->state = PROC_RUN;
    h->reply_record = std::calloc(1, sizeof(DsReply));
    h->input_record = std::calloc(1, PROC_INPUT_RECORD_SIZE);
    h->event_queue = ds_create_event_queue();
    h->display_objects = 1;
    h->cpu = parent == proces_header ? _cpu : parent->cpu;
    h->memory_id = parent->memory_id;
    add_process_to_table(h);
    h->group_record = ds_link_process_group(h->pid, h->pgrp);
    ds_create_process(h, 0, "second", 0);
    ds_inherit_object(h->pid, parent->pid, parent->main_window);
    h->main_window = parent->main_window;
    return h;
}

// Gives the process its attribute variables and a form of one field
// showing a variable of kind flags.
void setup(Proc &pr, ProcessHeader *p, int type, uint32_t flags)
{
    pr.p = p;
    // The predefined variables: texts for the names ending in "$".
    for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
        const char *name = quick_access_name(n);
        if (!name || !name[0]) continue;
        pr.quick.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = pr.quick.back().get();
        *c = {};
        c->name = vm_empty_name;
        c->flags = SYM_LONG;
        if (name[std::strlen(name) - 1] == '$') {
            pr.texts.emplace_back(81, '\0');
            c->flags = SYM_STRING;
            c->value.p.data = c->value.p.base = pr.texts.back().data();
            c->size = 80;
            c->data_end = c->value.p.data + 80;
            c->dims = 1;
        }
        p->quick[n] = c;
    }
    pr.variable.flags = flags;
    pr.variable.name = "value";
    pr.record.flags = SYM_LONG | SYM_ARRAY;
    pr.record.dims = 1;
    int32_t counts[1] = {12};
    pre_load_array(&pr.record, counts);
    pr.record.value.p.data = reinterpret_cast<char *>(pr.record_data.data());
    pr.record.data_end = pr.record.value.p.data + 48;
    FieldRecord &f = pr.field;
    f.name = "value";
    f.domain_type = uint8_t(type);
    f.row = 1;
    f.column = 2;
    f.max_length = 10;
    f.display_width = 10;
    f.echo = 1;
    f.wait = 1;
    f.legal = f.illegal = f.nowait = f.output_format = f.input_format = f.enum_mask = "";
    f.zoom_session = f.zoom_return = "";
    f.copy_ring = &f;
    f.variable = &pr.variable;
    f.record_flags = FIELD_FIRST | FIELD_LAST;
    pr.form.window = ds_newwin(p->pid, p->main_window, 4, 30, 2, 2, 7, 0);
    pr.form.first_field = pr.form.current_field = &pr.field;
    pr.form.occurrences = 1;
    pr.form.number = 1;
    pr.form.flags = FORM_FIRST | FORM_LAST;
    p->current_form = &pr.form;
    // The field becomes current: its attributes reach the variables.
    ProcessHeader *saved = proces_header;
    proces_header = p;
    fld_to_prog(&pr.form, &pr.field);
    proces_header = saved;
}

// input.field once for the running process: its result, or -100 while
// the call is to be repeated.
int input_once(Proc &pr)
{
    switch_to(&pr);
    VmStackEntry *top = &pr.stack[1];
    top->temp = pr.record;
    top->cell = &pr.record;
    _cpu.stack_top = top;
    int kind = builtin_by_name("input.field")(1);
    return kind == 1 ? get_lval(_cpu.stack_top->cell) : -100;
}

// Repeats the call, reading display input, until it gives a result.
int input_until_done(Proc &pr, std::string *log)
{
    for (int i = 0; i < 2000; ++i) {
        int r = input_once(pr);
        if (r != -100) return r;
        if (i == 0 && log) *log += "waiting\n";
        if (_cpu.status & (CPU_INPUT_WAIT | CPU_FIELD_REPLY_WAIT)) {
            DsReadInput();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return -200;
}

// Runs body in a child VM connected to a test display server started with
// args; the child's report goes to report.txt. The server's log.
std::string run_session(vse_test::VseRoot &root, const std::vector<std::string> &args,
                        const std::function<std::string(ProcessHeader *)> &body, std::string *report)
{
    std::vector<std::string> all = {"-manual", "-log", root.path("server.log")};
    all.insert(all.end(), args.begin(), args.end());
    vse_test::DisplayServer server(all, root.path("server.out"));
    for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t vm = fork();
    if (vm == 0) {
        if (!getenv("FRM_KEEP_IPC")) unshare(CLONE_NEWIPC);
        if (chdir(root.path("src").c_str()) != 0 && root.exists("src")) _exit(6);
        if (!std::freopen(root.path("vm.err").c_str(), "w", stderr)) _exit(5);
        set_vse(root.root().c_str());
        std::strcpy(user_info.pacc, root.exists("lib/fd" VSE_RELEASE ".b61") ? "b61" : "std");
        user_info.language = '2';
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        if (ds_connect_server(0, nullptr, nullptr, 2, 0, ignore_lost) != 1) _exit(3);
        ds_send_ack();
        init_local_dd();
        init_process(1);
        if (!proces_header) _exit(4);
        static VmValueCell sample;
        if (!_cpu.symbol_hash)
            _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        std::string out = body(proces_header);
        FILE *f = std::fopen(root.path("report.txt").c_str(), "w");
        if (f) {
            std::fputs(out.c_str(), f);
            std::fclose(f);
        }
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        _exit(0);
    }
    int status = -1;
    waitpid(vm, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(server.wait(20), 0);
    *report = root.exists("report.txt") ? root.read("report.txt") : "";
    return root.read("server.log");
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FrmInputDisplay, TwoProcessesAreEachResumedByTheirOwnReply)
{
    vse_test::VseRoot root;
    std::string report;
    // The server holds each answer back a while before it sends it, so that
    // both processes wait however the machine schedules (a loaded machine
    // can take a good part of a second between the two requests) and
    // however long a process watches the link for a quick answer.
    root.write("script", "after 1 FieldInput delay 1000\nafter 2 FieldInput delay 1000\n");
    std::string log = run_session(root, {"-fieldedit", "-script", root.path("script")}, [](ProcessHeader *p0) {
        static Proc a, b;
        running = nullptr;
        setup(a, p0, 3, SYM_LONG);
        a.variable.value.l = 41;
        setup(b, second_process(p0), 3, SYM_LONG);
        b.variable.value.l = 42;
        std::string out;
        // Both send their field and wait; the second is resumed first.
        out += "a " + std::to_string(input_once(a)) + "\n";
        out += "b " + std::to_string(input_once(b)) + "\n";
        out += "b done " + std::to_string(input_until_done(b, nullptr)) + "\n";
        out += "a done " + std::to_string(input_until_done(a, nullptr)) + "\n";
        for (Proc *pr : {&a, &b}) {
            switch_to(pr);
            // The server ended each input with a key: nothing is stored, the
            // key is the last input and the event.
            char line[128];
            std::snprintf(line, sizeof line, "pid %d value %d last.input %d event %d key %d\n", pr->p->pid,
                          pr->variable.value.l, get_lval(pr->p->quick[QV_LAST_INPUT]), pr->record_data[0],
                          pr->record_data[2]);
            out += line;
        }
        return out;
    }, &report);
    EXPECT_EQ(report,
              "a -100\nb -100\nb done 0\na done 0\n"
              "pid 0 value 41 last.input 13 event 4 key 13\n"
              "pid 1 value 42 last.input 13 event 4 key 13\n")
        << log;
    // One FieldInput per process, each with the value as its initial text
    // and the options of an integer field.
    EXPECT_EQ(count(log, "Request FieldInput received for process 0"), 1) << log;
    EXPECT_EQ(count(log, "Request FieldInput received for process 1"), 1) << log;
    EXPECT_NE(log.find("DsNoinp : (char *)(2)=\"41\""), std::string::npos) << log;
    EXPECT_NE(log.find("DsNoinp : (char *)(2)=\"42\""), std::string::npos) << log;
    EXPECT_NE(log.find("DsNoptions : (char *)(6)=\"NL=''F\""), std::string::npos) << log;
}

TEST(FrmInputDisplay, TypedKeysAreConvertedAndAFailureKeepsTheUserInTheField)
{
    vse_test::VseRoot root;
    std::string report;
    // After the window is made: 1250 Enter into a field of two decimals and
    // divisor 100; then, in a field of three digits before the point,
    // 12345 Enter (refused), ^X to clear the text, 12 Enter.
    root.write("script", "after 1 CreateCWindow key 0 - 49 50 53 48 13\n"
                         "after 2 CreateCWindow key 0 - 49 50 51 52 53 13 24 49 50 13\n");
    std::string log = run_session(root, {"-script", root.path("script")}, [](ProcessHeader *p0) {
        static Proc a;
        running = nullptr;
        setup(a, p0, 5, SYM_DOUBLE);
        a.field.digits_after = 2;
        a.field.divisor = 100;
        fld_to_prog(&a.form, &a.field);
        std::string out;
        int r = input_until_done(a, &out);
        char line[160];
        std::snprintf(line, sizeof line, "result %d value %g changed %d\n", r, a.variable.value.d,
                      get_lval(a.p->quick[QV_ATTR_CHANGED]));
        out += line;
        // The second field on a window of its own.
        a.form.window = ds_newwin(a.p->pid, a.p->main_window, 4, 30, 2, 2, 7, 0);
        a.field.divisor = 0;
        a.field.digits = 3;
        fld_to_prog(&a.form, &a.field);
        a.variable.value.d = 0;
        a.p->quick[QV_ATTR_CHANGED]->value.l = 0;
        r = input_until_done(a, nullptr);
        std::snprintf(line, sizeof line, "result %d value %g changed %d\n", r, a.variable.value.d,
                      get_lval(a.p->quick[QV_ATTR_CHANGED]));
        out += line;
        return out;
    }, &report);
    EXPECT_EQ(report, "waiting\nresult 0 value 12.5 changed 1\nresult 0 value 12 changed 1\n") << log;
    // The refused text was shown as a message (without a message object
    // on the error output); the VM edited the field itself.
    EXPECT_NE(root.read("vm.err").find("More than 3 digits before decimal point"), std::string::npos);
    EXPECT_EQ(log.find("FieldInput"), std::string::npos);
}

TEST(FrmInputDisplay, BadInputGivesMinusOneAndNothingOnTheWire)
{
    vse_test::VseRoot root;
    std::string report;
    std::string log = run_session(root, {"-fieldedit"}, [](ProcessHeader *p0) {
        static Proc a;
        running = nullptr;
        setup(a, p0, 3, SYM_LONG);
        std::string out;
        // No variable, no current field, no current form.
        a.field.variable = nullptr;
        out += std::to_string(input_once(a));
        out += std::to_string(builtin_by_name("get.var.from.field")(1) == 1 ? get_lval(_cpu.stack_top->cell) : 99);
        a.form.current_field = nullptr;
        out += " " + std::to_string(input_once(a));
        a.p->current_form = nullptr;
        out += " " + std::to_string(input_once(a));
        DsFlush();
        return out;
    }, &report);
    EXPECT_EQ(report, "-1-1 -1 -1");
    // The form window is the last request before the end.
    size_t window = log.rfind("Request CreateCWindow");
    ASSERT_NE(window, std::string::npos) << log;
    size_t next = log.find("** Request", window + 1);
    ASSERT_NE(next, std::string::npos) << log;
    EXPECT_EQ(log.substr(next, 22), "** Request CloseServer") << log.substr(window);
}

TEST(FrmInputDisplay, AZoomSleepsTheCallerAndItsExitValueFillsTheField)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    // The lookup object, in the folder the session runs in.
    v.source("tplook.4gl", "function main()\n{\n  exit(\"ABC\")\n}\n");
    auto c = v.vic({"-o", "tplook", "tplook.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    // The lookup is started in the test's IPC namespace, where the
    // compiler's shared-memory area lives.
    setenv("FRM_KEEP_IPC", "1", 1);
    std::string report;
    std::string log = run_session(v.root, {}, [](ProcessHeader *p0) {
        static Proc a;
        running = nullptr;
        // A process of the session (the initial process never sleeps).
        setup(a, second_process(p0), 6, SYM_STRING);
        static char text[9] = "old     ";
        a.variable.value.p.data = a.variable.value.p.base = text;
        a.variable.size = 8;
        a.variable.data_end = text + 8;
        a.variable.dims = 1;
        a.field.zoom_code = 8;
        a.field.zoom_session = "tplook";
        a.field.zoom_return = "a.return.field.longer.than.seventeen";
        a.field.form_position = 3;
        a.field.name = "a.field.name.of.more.than.17";
        ProcessHeader *p = a.p;
        std::strcpy(p->zoom_field, "outer");
        switch_to(&a);
        fld_to_prog(&a.form, &a.field);
        std::string out;
        VmStackEntry *top = &a.stack[1];
        _cpu.stack_top = top;
        int kind = builtin_by_name("act.zoom")(0);
        char line[256];
        ProcessHeader *child = nullptr;
        for (ProcessHeader *q = find_first_process(); q; q = find_next_process(q))
            if (q != p && q != p0) child = q;
        std::snprintf(line, sizeof line, "kind %d sleeping %d zoomed %d repeat %d slots '%s'\n", kind,
                      p->state == PROC_SLEEP, (_cpu.status & CPU_ZOOMED) != 0, (_cpu.status & CPU_ENTRY) != 0,
                      p->zoom_field);
        out += line;
        if (child) {
            std::snprintf(line, sizeof line, "child '%s' '%s' position %d\n", child->zoom_field,
                          child->return_zoom_field, child->zoom_kind);
            out += line;
        }
        // The lookup ends with its exit value; the caller runs again.
        free_exit_val(p);
        p->exit_value = static_cast<char *>(std::malloc(4));
        std::strcpy(p->exit_value, "ABC");
        make_running(p);
        _cpu.stack_top = top;
        kind = builtin_by_name("act.zoom")(0);
        out += "again " + std::to_string(kind == 1 ? get_lval(_cpu.stack_top->cell) : -100) + "\n";
        _cpu.status &= ~CPU_ENTRY;
        // The next input takes the value: shown at once (X), changed.
        int r = input_until_done(a, nullptr);
        std::snprintf(line, sizeof line, "input %d '%.8s' changed %d zoomed %d event %d key %d\n", r, text,
                      get_lval(p->quick[QV_ATTR_CHANGED]), (_cpu.status & CPU_ZOOMED) != 0, a.record_data[0],
                      a.record_data[2]);
        out += line;
        return out;
    }, &report);
    unsetenv("FRM_KEEP_IPC");
    EXPECT_EQ(report,
              "kind 5 sleeping 1 zoomed 1 repeat 1 slots 'outer'\n"
              "child 'a.field.name.of.m' 'a.return.field.lo' position 3\n"
              "again 0\n"
              "input 0 'ABC' changed 1 zoomed 0 event 4 key 13\n")
        << v.root.read("vm.err") << log;
    // The field shows the zoomed value; no key was read for it.
    EXPECT_NE(log.find("=\"ABC"), std::string::npos) << log;
}

}  // namespace
