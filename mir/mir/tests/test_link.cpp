// The display link inside the VM: reading and dispatching what the server
// sends (written here with the library's own server half into the VM's
// input pipe), reply statuses, process groups and their event queues, the
// key action table and keymap files, the InitServer answer, the server data
// and the two watchdog timers with the clock moved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "lib/ds_1/ds_server.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_field.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_term.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

std::vector<std::string> errors;
void keep_error(int, const char *text, const char *) { errors.push_back(text ? text : ""); }
std::vector<std::string> messages;
void keep_message(const char *text) { messages.push_back(text ? text : ""); }
std::string lost;
void on_lost(const char *text) { lost = text; }

int64_t fake_now = 1000000;
int64_t fake_clock(void) { return fake_now; }

class Link : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    Stream *server = nullptr;   // the server's end of the VM's input
    int from_vm = -1;           // the server's end of the VM's output
    Stream *vm_out = nullptr;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        errors.clear();
        messages.clear();
        DsSetErrorHandler(keep_error);
        DsSetMessageHandler(keep_message);
        // The VM connects over the manual pipes; this thread is the server.
        std::string to_server = root.path("tmp/va.to.vshell"), to_vm = root.path("tmp/vshell.to.va");
        ASSERT_EQ(mkfifo(to_server.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(to_vm.c_str(), 0600), 0);
        int to_vm_fd = -1;
        std::thread peer([&] {
            from_vm = open(to_server.c_str(), O_RDONLY);
            to_vm_fd = open(to_vm.c_str(), O_WRONLY);
        });
        setenv("VSE_TMP", root.path("tmp").c_str(), 1);
        ASSERT_EQ(ds_connect_server(0, nullptr, nullptr, 2, 0, on_lost), 1);
        peer.join();
        fcntl(from_vm, F_SETFL, O_NONBLOCK);
        server = sdopen(to_vm_fd, "w");
        vm_out = ds_outstream;
        // The initial process initialises the server: here without a user
        // interface, after the server's acknowledgement.
        send_raw(std::string("O.K.", 5));
        setenv("SPECIAL_SERVER", "UIINDEPENDANT", 1);
        init_process(1);
        unsetenv("SPECIAL_SERVER");
        init_schedule();
        ds_seconds_clock = fake_clock;
    }
    void TearDown() override
    {
        clean_proces_tbl();
        if (vm_requests) sclose(vm_requests);
        if (server) sclose(server);
        if (from_vm >= 0) close(from_vm);
    }
    // Runs the server half's writers with its stream as the output.
    template <class F> void send(F write)
    {
        Stream *vm = ds_outstream;
        ds_outstream = server;
        write();
        DsFlush();
        ds_outstream = vm;
    }
    void send_raw(const std::string &bytes)
    {
        swrite_blok(bytes.data(), int(bytes.size()), server);
        sflush(server);
    }
    void reply(int type, int pid)
    {
        send([&] {
            DsSetReply(type, pid, 0);
            DsSetAttribute(DsNobject, 77);
            DsSendReply();
        });
    }
    void event(int type, int id, int w3 = 0)
    {
        send([&] {
            DsEvent e = {};
            e.word[0] = type;
            e.word[1] = id;
            e.word[3] = w3;
            DsSendEvent(&e);
        });
    }
    ProcessHeader *process(const std::string &name = "p")
    {
        std::string path = root.path("obj/" + name);
        root.write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file("object\nfunction main\n JSR_0P exit\n RET\nend\n", path, &error), 0) << error;
        ProcessHeader *p = exec_process(path.c_str(), 1);
        EXPECT_NE(p, nullptr);
        return p;
    }
    static DsReply *reply_of(ProcessHeader *p) { return static_cast<DsReply *>(p->reply_record); }

    // The next request the VM wrote, read with the server half of the
    // protocol: type, process and object, and the attributes asked for.
    struct Sent {
        int type = -1, process = -1, object = -1;
        std::map<int, intptr_t> values;
    };
    Stream *vm_requests = nullptr;
    Sent next_request(std::initializer_list<int> ids = {})
    {
        DsFlush();
        if (!vm_requests) {
            fcntl(from_vm, F_SETFL, 0);
            vm_requests = sdopen(from_vm, "r");
            from_vm = -1;
        }
        Stream *in = ds_instream;
        ds_instream = vm_requests;
        Sent s;
        if (!DsNextRequest(&s.type, &s.process, &s.object)) s.type = -1;
        for (int id : ids) {
            intptr_t v = -12345;
            if (DsGetAttribute(id, &v)) s.values[id] = v;
        }
        ds_instream = in;
        return s;
    }
};

TEST_F(Link, RepliesWakeTheirProcessAndAreTakenOnce)
{
    ProcessHeader *p = process();
    p->cpu.status |= CPU_REPLY_WAIT | CPU_INPUT_WAIT;
    make_blocking(p);
    reply(DsMsgGetMainWindow, p->pid);
    EXPECT_EQ(DsReadInput(), DsClassReply);
    EXPECT_EQ(p->state, PROC_RUN);
    EXPECT_NE(ds_input_present(p), 0);
    intptr_t v = 0;
    EXPECT_EQ(DsGetAttribute(p->pid, DsNobject, &v), 1);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(DsNextReply(p->pid), 1);
    EXPECT_EQ(DsNextReply(p->pid), 0);

    // A reply already pending is found without a separate read; an error
    // reply is -1.
    reply(DsMsgGetMainWindow, p->pid);
    EXPECT_EQ(DsNextReply(p->pid), 1);
    send([&] { DsSendReplyError(DsMsgGetMainWindow, p->pid, 0); });
    EXPECT_EQ(DsNextReply(p->pid), -1);
    DsSetReplyError(p->pid);
    EXPECT_EQ(DsNextReply(p->pid), -1);

    EXPECT_EQ(DsNextReply(999), -1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("Unknown process 999"), std::string::npos);
    EXPECT_EQ(DsGetProcEventAttributes(999), nullptr);
}

TEST_F(Link, SyncInTheMiddleOfInputEndsTheRead)
{
    ProcessHeader *a = process("a"), *b = process("b");
    reply(DsMsgGetMainWindow, a->pid);
    send_raw(std::string("\x9a\xea\x00\x07", 4));
    reply(DsMsgGetMainWindow, b->pid);
    EXPECT_EQ(DsReadInput(), DsClassSync);
    EXPECT_EQ(reply_of(a)->status, 1);
    EXPECT_EQ(reply_of(b)->status, 0);
    EXPECT_EQ(DsReadInput(), DsClassReply);
    EXPECT_EQ(reply_of(b)->status, 1);
}

TEST_F(Link, ObjectIdsStartAtElevenAndNeverRepeat)
{
    EXPECT_EQ(DsAllocID(), 11);
    EXPECT_EQ(DsAllocID(), 12);
    ProcessHeader *p = process();
    EXPECT_EQ(DsAllocPID(p->pid), 1);
    EXPECT_EQ(DsAllocPID(p->pid), 2);
    EXPECT_EQ(DsAllocPID(4711), 13);   // an unknown process takes the global counter
}

TEST_F(Link, EventsGoToTheOwnQueueFirstThenTheGroup)
{
    ProcessHeader *p = process();
    int32_t ev[12];
    event(DsNkeyPress, p->pgrp, 'x');
    event(16, p->pid);   // a timer event: the process's own queue
    DsReadInput();
    EXPECT_EQ(ds_pending_events(p), 2);
    ASSERT_EQ(ds_next_event(p, ev), 1);
    EXPECT_EQ(ev[0], 16);
    ASSERT_EQ(ds_next_event(p, ev), 1);
    EXPECT_EQ(ev[0], DsNkeyPress);
    EXPECT_EQ(ev[3], 'x');
    EXPECT_EQ(ds_next_event(p, ev), 0);
    EXPECT_NE(p->cpu.status & CPU_EVENT_WAIT, 0u);

    // An event for a process that has ended is not queued.
    int pid = p->pid;
    terminate_process(p);
    event(16, pid);
    DsReadInput();
    EXPECT_EQ(ds_pending_events(p), 0);
}

TEST_F(Link, GroupEventWakesEveryWaiterAndOnlyOneTakesIt)
{
    ProcessHeader *a = process("a");
    ProcessHeader *b = process("b");
    _mul_set_pgrp(a->pid, a->pid);
    _mul_set_pgrp(b->pid, a->pid);
    ASSERT_EQ(a->pgrp, b->pgrp);
    for (ProcessHeader *p : {a, b}) {
        p->cpu.status |= CPU_INPUT_WAIT | CPU_EVENT_WAIT;
        make_blocking(p);
    }
    event(DsNkeyPress, a->pgrp, 'k');
    DsReadInput();
    EXPECT_EQ(a->state, PROC_RUN);
    EXPECT_EQ(b->state, PROC_RUN);
    int32_t ev[12];
    EXPECT_EQ(ds_next_event(a, ev), 1);
    EXPECT_EQ(ds_next_event(b, ev), 0);
    EXPECT_NE(b->cpu.status & CPU_EVENT_WAIT, 0u);
    EXPECT_EQ(ds_input_present(b), 0);
}

TEST_F(Link, GroupsCountMembersAndFreeTheirEventsWithTheLast)
{
    EXPECT_EQ(ds_link_process_group(50, 51), nullptr);   // no such group to join
    DsProcessGroup *g = ds_link_process_group(50, 50);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ds_link_process_group(60, 50), g);
    EXPECT_EQ(g->members, 2);
    EXPECT_EQ(ds_is_translation_on(50), 1);
    EXPECT_EQ(ds_set_translate(50, 0), 0);
    EXPECT_EQ(ds_is_translation_on(50), 0);
    // Many events queued, more than the pool holds: all freed with the group.
    for (int i = 0; i < 150; i++) {
        DsEventElement *e = DsMallocEventElement(i % 2);
        e->event.word[0] = DsNkeyPress;
        e->event.word[1] = 50;
        ASSERT_EQ(DsAppendToEventQueue(e), 50);
    }
    EXPECT_EQ(g->event_queue->count, 150);
    ds_unlink_process_group(50);
    EXPECT_EQ(ds_get_pgrp(50), g);
    ds_unlink_process_group(50);
    EXPECT_EQ(ds_get_pgrp(50), nullptr);
    ds_unlink_process_group(50);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("Unknown process group 50"), std::string::npos);
    // An event for an unknown group is taken by nobody.
    DsEventElement *e = DsMallocEventElement(0);
    e->event.word[0] = DsNkeyPress;
    e->event.word[1] = 50;
    EXPECT_EQ(DsAppendToEventQueue(e), 0);
    DsFreeEventElement(e);
}

// ------------------------------------------------------------------ keymaps

struct KeyWant {
    int key;
    int kind;      // 0: no binding
    const char *data;
};

void expect_bindings(const std::vector<KeyWant> &wants)
{
    for (const KeyWant &w : wants) {
        auto *a = static_cast<DsKeyAction *>(DsGetHashElement(ds_action_table, uint32_t(w.key)));
        if (!w.kind) {
            EXPECT_EQ(a, nullptr) << std::hex << w.key;
            continue;
        }
        ASSERT_NE(a, nullptr) << std::hex << w.key;
        EXPECT_EQ(a->kind, w.kind) << std::hex << w.key;
        if (a->kind == DS_KEY_ACTION) EXPECT_EQ(a->data, intptr_t(std::atoi(w.data)));
        else EXPECT_STREQ(reinterpret_cast<const char *>(a->data), w.data);
    }
}

TEST_F(Link, KeymapFilesReplaceTheDefaults)
{
    ds_create_action_table();
    ds_install_default_keymap();
    expect_bindings({{0x870, DS_KEY_PROCESS, "oxqstpshell"}, {0x872, DS_KEY_ACTION, "4"}, {0x864, DS_KEY_ACTION, "3"}});
    root.write("lib/user/kmine", "# my keys\n"
                                 "~p: process myshell\n"
                                 "~s: string \"one\\ntwo\"\n"
                                 "^a\n"
                                 "~k: action bogus\n"
                                 "~x: action kill\n"
                                 "~m: keymap kother\n"
                                 "~q: subprocess child\n"
                                 "~z: string \"no closing quote\n"
                                 + std::string(600, 'y') + "\n");
    ds_read_keymap("kmine");
    expect_bindings({{0x870, DS_KEY_PROCESS, "myshell"},
                     {0x872, 0, nullptr},
                     {0x864, 0, nullptr},
                     {0x873, DS_KEY_MACRO, "one\ntwo"},
                     {0x01, 0, nullptr},
                     {0x86b, 0, nullptr},
                     {0x878, DS_KEY_ACTION, "1"},
                     {0x86d, DS_KEY_KEYMAP, "kother"},
                     {0x871, DS_KEY_SUBPROCESS, "child"},
                     {0x87a, 0, nullptr}});
    bool reported = false;
    for (const std::string &e : errors) reported |= e.find("Unknown action bogus") != std::string::npos;
    EXPECT_TRUE(reported);

    // A missing file changes nothing.
    ds_read_keymap("knone");
    expect_bindings({{0x870, DS_KEY_PROCESS, "myshell"}});
    char name[32];
    ds_action_name(name, 4);
    EXPECT_STREQ(name, "restart actions");
    ds_action_name(name, 9);
    EXPECT_STREQ(name, "unknown");
    ds_install_default_keymap();
}

// ------------------------------------------------------------------ InitServer

TEST_F(Link, InitServerTakesEightCapabilitiesOfTen)
{
    send_raw(std::string("O.K.", 5));
    const int16_t caps[10] = {80, 25, 80, 25, 8, 1, 1, 1, 99, 98};
    send([&] {
        DsSetReply(DsMsgInitServer, 0, 0);
        DsSetAttribute(DsNshortArray, caps, 10);
        DsSetAttribute(DsNserverType, 2);
        DsSetAttribute(DsNflags, 3);
        DsSetAttribute(DsNname, "10.1.2.3");
        DsSendReply();
    });
    // The reply is already there: InitServer is answered without waiting.
    ASSERT_EQ(ds_init_server(INIT_PROCES), 1);
    EXPECT_EQ(ds_server_is_running, 1);
    int values[9];
    EXPECT_EQ(ds_get_server_data(values, 9), 2);
    const int want[9] = {2, 80, 25, 80, 25, 8, 1, 1, 3};
    for (int i = 0; i < 9; i++) EXPECT_EQ(values[i], want[i]) << i;
    EXPECT_EQ(ds_user_pref.capability[8], 1);
    EXPECT_STREQ(ds_get_server_ip(), "10.1.2.3");
    // The request went out with the server data, whose password item shows
    // in no trace.
    char buffer[4096];
    ssize_t n = read(from_vm, buffer, sizeof buffer);
    EXPECT_GT(n, 20);
    for (const std::string &m : messages) EXPECT_EQ(m.find("passwd"), std::string::npos) << m;

    ds_close_pause_short = ds_close_pause_long = 0;
    ds_close_server();
    EXPECT_EQ(ds_server_is_running, 0);
    ds_close_server();   // a second close does nothing
    EXPECT_EQ(ds_server_is_running, 0);
}

TEST_F(Link, InitServerWithoutUserInterfaceSendsNothing)
{
    // The set-up initialised the server so.
    EXPECT_EQ(ds_server_is_running, 1);
    EXPECT_EQ(ds_get_server_type(), 5);
    for (int i = 1; i <= 8; i++) EXPECT_EQ(ds_user_pref.capability[i], 0);
    char buffer[64];
    EXPECT_LE(read(from_vm, buffer, sizeof buffer), 0);
}

TEST_F(Link, ServerDataListsTheUserThenTheResourceLines)
{
    root.write("lib/defaults/ui_resources", "# comment\n! also\n   title:   Sales   \nno colon\nempty:   \nfont:mono\n");
    char data[4096];
    int n = ds_build_server_data(data, int(sizeof data), 0);
    ASSERT_GT(n, 0);
    std::vector<std::string> names;
    char name[128];
    char value[1100];
    int length = 0;
    get_next(nullptr, data, nullptr, nullptr);
    while (get_next(name, data, value, &length)) names.push_back(name);
    const std::vector<std::string> want = {"lang", "user", "group", "passwd", "wait_sec", "locale", "port_set",
                                           "port_no", "port_date", "machine_id", "os_release", "title", "font"};
    EXPECT_EQ(names, want);
    int size = 0;
    const char *title = get_data("title", data, nullptr, &size);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "Sales");
    // The Unicode form: name=value and a zero byte per item.
    n = ds_build_server_data(data, int(sizeof data), 1);
    EXPECT_NE(std::string(data, size_t(n)).find(std::string("title=Sales\0", 12)), std::string::npos);
    // What does not fit is refused, not cut.
    EXPECT_EQ(ds_build_server_data(data, 40, 0), -1);
}

// ------------------------------------------------------------------ watchdogs

int timeouts = 0;
void count_timeout(void) { timeouts++; }

struct ProbeCase {
    int max_wait, timeout, want;
};

TEST_F(Link, WatchdogProbesOnlyAfterSilenceAndEndsWhenUnanswered)
{
    for (const ProbeCase &c : {ProbeCase{0, 60, 30}, ProbeCase{3001, 6000, 30}, ProbeCase{60, 60, 30},
                               ProbeCase{10, 60, 10}}) {
        ds_max_wait = c.max_wait;
        EXPECT_EQ(ds_probe_wait(c.timeout), c.want) << c.max_wait << " " << c.timeout;
    }
    timeouts = 0;
    ds_max_wait = 1;
    ds_set_ds_timeout_timer(60, count_timeout);
    Timer t = {};
    t.interval = 60000;
    // Within the time-out: the next expiry falls one time-out after the
    // last contact.
    fake_now += 20;
    int64_t before = timers_current_time();
    CallbackDsTimeoutEvent(&t);
    EXPECT_NEAR(double(t.expiry + t.interval - before), 40000.0, 50.0);
    EXPECT_EQ(timeouts, 0);
    // Silence past the time-out, the probe answered.
    fake_now += 100;
    send_raw(std::string("\x9a\xea\x00\x07", 4));
    CallbackDsTimeoutEvent(&t);
    EXPECT_EQ(timeouts, 0);
    // Unanswered within ds_max_wait (1 second, in milliseconds to the probe).
    fake_now += 100;
    auto start = std::chrono::steady_clock::now();
    CallbackDsTimeoutEvent(&t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(ds_server_is_running, -1);
}

TEST_F(Link, SessionTimerWaitsForLocksAndRunnableProcesses)
{
    timeouts = 0;
    ds_set_session_timeout_timer(120, count_timeout);
    Timer t = {};
    t.interval = 120000;
    fake_now += 500;
    EXPECT_EQ(modify_active_applock(1), 1);
    CallbackSessionTimeoutEvent(&t);
    EXPECT_EQ(t.expiry, 0);   // locked: nothing happens
    EXPECT_EQ(modify_active_applock(2), 0);
    EXPECT_EQ(modify_active_applock(2), 0);
    last_schedule = time_t(fake_now - 30);
    CallbackSessionTimeoutEvent(&t);
    EXPECT_NE(t.expiry, 0);   // the scheduler ran lately: moved
    last_schedule = time_t(fake_now - 500);
    NoRunnableProcess = 1;
    testing::internal::CaptureStderr();
    CallbackSessionTimeoutEvent(&t);
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("Vshell stopped by Session Timeout Timer (after 2 minutes)"), std::string::npos) << shown;
    EXPECT_EQ(timeouts, 0);
    CallbackTerminateVshell(nullptr);
    EXPECT_EQ(timeouts, 1);
    NoRunnableProcess = 0;
}

}  // namespace

// ------------------------------------------------------------------ object requests and terminals

TEST_F(Link, ServersOtherThanTheCharacterServerGetObjectRequests)
{
    ProcessHeader *p = process();
    ds_user_pref.server_type = 1;
    struct Case {
        void (*call)(int pid);
        int type;
        int id, value;   // an attribute it carries
    };
    const Case cases[] = {
        {[](int pid) { ds_map_window(pid, 40); }, DsMsgChangeObject, DsNsetState, 1},
        {[](int pid) { ds_unmap_window(pid, 40); }, DsMsgChangeObject, DsNsetState, 2},
        {[](int pid) { ds_make_first_window(pid, 40); }, DsMsgChangeObject, DsNsetState, 4},
        {[](int pid) { ds_make_last_window(pid, 40); }, DsMsgChangeObject, DsNsetState, 5},
        {[](int pid) { ds_rebuild(pid, 40, 1); }, DsMsgChangeObject, DsNsetState, 13},
        {[](int pid) { ds_rebuild(pid, 40, 0); }, DsMsgChangeObject, DsNsetState, 12},
        {[](int pid) { ds_set_wevent_mask(pid, 40, 6); }, DsMsgChangeObject, DsNeventMask, 6},
        {[](int pid) { ds_grab_mwindow(pid, 40, 9); }, DsMsgChangeObject, DsNprocessGroup, 9},
        {[](int pid) { ds_destroy_window(pid, 40); }, DsMsgDestroyObject, -1, 0},
    };
    for (const Case &c : cases) {
        c.call(p->pid);
        Sent s = next_request({c.id});
        EXPECT_EQ(s.type, c.type) << c.type;
        EXPECT_EQ(s.process, p->pid);
        EXPECT_EQ(s.object, 40);
        if (c.id >= 0) {
            EXPECT_EQ(s.values[c.id], c.value) << c.id;
        }
    }
    // A main window is an object of type 2.
    int id = ds_create_mwindow(p->pid, p->pgrp, "title", 1, 1, nullptr);
    Sent s = next_request({DsNobjectType});
    EXPECT_EQ(s.type, DsMsgCreateObject);
    EXPECT_EQ(s.object, id);
    EXPECT_EQ(s.values[DsNobjectType], 2);

    // The current window comes back in DsNwindow; the reply is answered
    // before the VM waits, so the query is taken at once.
    send([&] {
        DsSetReply(DsMsgGetObject, INIT_PROCES->pid, 0);
        DsSetAttribute(DsNwindow, 57);
        DsSendReply();
    });
    int current = 0;
    EXPECT_EQ(ds_current_window(INIT_PROCES->pid, 40, &current), 1);
    EXPECT_EQ(current, 57);
    s = next_request({DsNwindow});
    EXPECT_EQ(s.type, DsMsgGetObject);
    EXPECT_EQ(s.object, 40);

    // A field shown as an object of its own: the window's state 6, the
    // field object, and at its end the reverse.
    ds_create_cfield(p->pid, 40, 2, 3, 1, 8);
    s = next_request({DsNsetState});
    EXPECT_EQ(s.type, DsMsgChangeObject);
    EXPECT_EQ(s.values[DsNsetState], 6);
    s = next_request({DsNparent, DsNrow, DsNcolumn, DsNrows, DsNcolumns});
    EXPECT_EQ(s.type, DsMsgCreateSubObject);
    EXPECT_EQ(s.object, 0);
    const std::map<int, intptr_t> want = {{DsNparent, 40}, {DsNrow, 2}, {DsNcolumn, 3}, {DsNrows, 1}, {DsNcolumns, 8}};
    EXPECT_EQ(s.values, want);
    ds_destroy_cfield(p->pid, 40, 2, 3, 1, 8);
    s = next_request({DsNparent});
    EXPECT_EQ(s.type, DsMsgDestroySubObject);
    EXPECT_EQ(s.values[DsNparent], 40);
    s = next_request({DsNsetState});
    EXPECT_EQ(s.values[DsNsetState], 7);

    // Linking another process's character windows.
    ds_link_cwindows(p->pid, 9);
    s = next_request({DsNtype, DsNprocess});
    EXPECT_EQ(s.type, DsMsgChangeProcess);
    EXPECT_EQ(s.values[DsNtype], 3);
    EXPECT_EQ(s.values[DsNprocess], 9);
    ds_user_pref.server_type = 5;
}

TEST_F(Link, RestartRedrawsTheOpenFieldOrSendsTheServerSideFieldAgain)
{
    ProcessHeader *p = process();
    ProcessHeader *saved = proces_header;
    proces_header = p;
    const int saved_type = ds_user_pref.server_type, saved_edits = ds_user_pref.capability[8];
    ds_user_pref.server_type = 2;
    ds_user_pref.capability[8] = 0;
    ds_server_is_running = 1;
    // The requests up to a beep on window 99, each as its type and the
    // sub-operation of character window changes.
    auto requests = [&] {
        ds_beep(p->pid, 99);
        std::vector<std::pair<int, intptr_t>> got;
        for (int i = 0; i < 100; i++) {
            Sent s = next_request({DsNtype, DsNmode, DsNrow, DsNcolumn, DsNminl, DsNmaxl});
            if (s.type < 0 || s.object == 99) break;
            got.emplace_back(s.type, s.type == DsMsgChangeCWindow ? s.values[DsNtype] : 0);
            if (s.type == DsMsgFieldInput) {
                const std::map<int, intptr_t> want = {{DsNrow, 255}, {DsNcolumn, 255}, {DsNminl, 0}, {DsNmaxl, 0}};
                for (auto [id, value] : want) EXPECT_EQ(s.values[id], value) << id;
            }
        }
        return got;
    };
    auto has = [](const std::vector<std::pair<int, intptr_t>> &got, int type, intptr_t sub = 0) {
        return std::find(got.begin(), got.end(), std::make_pair(type, sub)) != got.end();
    };

    // The VM edits the field: it opens and waits for a key.
    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT);
    std::string text;
    int end_key = 0;
    ASSERT_EQ(ds_rwinput(40, 2, 3, &text, "abc", 0, 8, 8, "", &end_key), DS_FIELD_WAITING);
    ASSERT_TRUE(has(requests(), DsMsgPrintPrimitive));
    // A restart draws it again, puts the cursor on and waits for input.
    _cpu.status &= ~CPU_INPUT_WAIT;
    ds_winput_restart();
    auto got = requests();
    EXPECT_TRUE(has(got, DsMsgPrintPrimitive));
    EXPECT_TRUE(has(got, DsMsgChangeCWindow, 8));    // cursor on
    EXPECT_TRUE(has(got, DsMsgChangeCWindow, 47));   // cursor shape
    EXPECT_FALSE(has(got, DsMsgFieldInput));
    EXPECT_NE(_cpu.status & CPU_INPUT_WAIT, 0u);

    // The server edits fields: the field is sent again with the keys
    // typed meanwhile, keeping its position; the keys stay queued until the
    // server's answer says how many the field used.
    ds_user_pref.capability[8] = 1;
    event(DsNkeyPress, p->pgrp, 'x');
    event(DsNkeyPress, p->pgrp, 'y');
    DsReadInput();
    ASSERT_EQ(ds_pending_events(p), 2);
    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_FIELD_REPLY_WAIT);
    ds_winput_restart();
    got = requests();
    EXPECT_EQ(got, (std::vector<std::pair<int, intptr_t>>{{DsMsgFieldInput, 0}}));
    EXPECT_EQ(ds_pending_events(p), 2);
    EXPECT_EQ(_cpu.status & (CPU_INPUT_WAIT | CPU_FIELD_REPLY_WAIT), CPU_INPUT_WAIT | CPU_FIELD_REPLY_WAIT);

    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT | CPU_FIELD_REPLY_WAIT);
    ds_user_pref.server_type = saved_type;
    ds_user_pref.capability[8] = saved_edits;
    proces_header = saved;
}

// A server that edits fields takes the typed-ahead keys from where the
// request says they start: they stay queued until its answer says how many
// the field used, and only those leave; an answer that does not say takes
// every key the request carried; a key the VM queued itself is carried out
// of the queue, without a count.
TEST_F(Link, ServerSideFieldKeysLeaveTheQueueAsTheAnswerSays)
{
    ProcessHeader *p = process();
    ProcessHeader *saved = proces_header;
    proces_header = p;
    const int saved_type = ds_user_pref.server_type, saved_edits = ds_user_pref.capability[8];
    ds_user_pref.server_type = 2;
    ds_user_pref.capability[8] = 1;
    ds_server_is_running = 1;
    auto answer = [&](const char *text, int used) {
        send([&] {
            DsSetReply(DsMsgFieldInput, p->pid, 40);
            DsSetAttribute(DsNoinp, text);
            DsSetAttribute(DsNreturnValue, 0);
            if (used >= 0) DsSetAttribute(DsNnumEvents, used);
            DsSendReply();
        });
    };
    auto field = [&](std::string *text) {
        int end_key = 0;
        return ds_rwinput(40, 1, 1, text, "", 0, 8, 8, "", &end_key);
    };
    const intptr_t none = -12345;
    for (char c : {'a', 'b', 'c'}) event(DsNkeyPress, p->pgrp, c);
    DsReadInput();
    ASSERT_EQ(ds_pending_events(p), 3);
    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT | CPU_FIELD_REPLY_WAIT);

    std::string text;
    ASSERT_EQ(field(&text), DS_FIELD_WAITING);
    Sent first = next_request({DsNnumEvents});
    EXPECT_EQ(first.type, DsMsgFieldInput);
    EXPECT_EQ(first.values[DsNnumEvents], 0);
    EXPECT_EQ(ds_pending_events(p), 3);
    answer("ab", 2);
    EXPECT_EQ(field(&text), DS_FIELD_SERVER_DONE);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(ds_pending_events(p), 1);   // c, for the next field

    // The next request starts behind the two used; a server that does not
    // count takes the c it carried.
    ASSERT_EQ(field(&text), DS_FIELD_WAITING);
    EXPECT_EQ(next_request({DsNnumEvents}).values[DsNnumEvents], 2);
    answer("c", -1);
    EXPECT_EQ(field(&text), DS_FIELD_SERVER_DONE);
    EXPECT_EQ(ds_pending_events(p), 0);

    // A key of a binding's string, queued by the VM, goes with the request.
    DsEventElement *e = DsMallocEventElement(0);
    e->event.word[0] = DsNkeyPress;
    e->event.word[1] = p->pgrp;
    e->event.word[3] = 'z';
    bool taken = false;
    DsRouteEvent(e, &taken);
    ASSERT_TRUE(taken);
    event(DsNkeyPress, p->pgrp, 'q');
    DsReadInput();
    ASSERT_EQ(field(&text), DS_FIELD_WAITING);
    Sent local = next_request({DsNnumEvents});
    EXPECT_EQ(local.values.count(DsNnumEvents) ? local.values[DsNnumEvents] : none, none);
    EXPECT_EQ(ds_pending_events(p), 0);
    answer("z", -1);
    EXPECT_EQ(field(&text), DS_FIELD_SERVER_DONE);

    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT | CPU_FIELD_REPLY_WAIT);
    ds_user_pref.server_type = saved_type;
    ds_user_pref.capability[8] = saved_edits;
    proces_header = saved;
}

// A field request looks at a long queue only as far as it needs while no
// key the VM queued itself can be there: one behind more server keys than a
// request carries still sends the keys out of the queue, without a count.
// A field request carries only the queued keys no request carried before
// (the newest, at the queue's tail) and says where the queue stands (the
// serial before its first key), whatever else is queued between the keys.
TEST_F(Link, PeekedKeysAreTheQueuedOnesBeyondThoseCarriedBefore)
{
    ProcessHeader *p = process();
    for (int i = 0; i < 10; i++) {
        event(DsNkeyPress, p->pgrp, 'a' + i);
        if (i == 4) event(DsNbuttonPress, p->pgrp, 1);
    }
    DsReadInput();
    const uint32_t newest = ds_keys_received(p->pgrp), base = newest - 10;
    struct Case {
        uint32_t carried;
        int max;
        std::string codes;
        uint32_t last;
    } cases[] = {
        {base, 255, "abcdefghij", newest},
        {base + 6, 255, "ghij", newest},
        {base + 3, 2, "de", base + 5},
        {base + 9, 255, "j", newest},
        {newest, 255, "", newest},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> codes;
        int group = 0;
        uint32_t after = 0, last = 0;
        bool local = true;
        int n = ds_pgrp_peek_keys(p, c.max, c.carried, &codes, &group, &after, &last, &local);
        std::string got;
        for (int32_t k : codes) got += char(k);
        EXPECT_EQ(got, c.codes) << "carried " << c.carried - base;
        EXPECT_EQ(n, int(c.codes.size()));
        EXPECT_EQ(after, base) << "carried " << c.carried - base;
        EXPECT_EQ(last, c.last) << "carried " << c.carried - base;
        EXPECT_EQ(group, p->pgrp);
        EXPECT_FALSE(local);
    }
    // The keys stay queued.
    EXPECT_GE(ds_pending_events(p), 10);
}

TEST_F(Link, AKeyTheVmQueuedBehindManyServerKeysIsStillSeen)
{
    ProcessHeader *p = process();
    ProcessHeader *saved = proces_header;
    proces_header = p;
    const int saved_type = ds_user_pref.server_type, saved_edits = ds_user_pref.capability[8];
    ds_user_pref.server_type = 2;
    ds_user_pref.capability[8] = 1;
    ds_server_is_running = 1;
    const intptr_t none = -12345;
    auto answer = [&](int used) {
        send([&] {
            DsSetReply(DsMsgFieldInput, p->pid, 40);
            DsSetAttribute(DsNoinp, "x");
            DsSetAttribute(DsNreturnValue, 0);
            if (used >= 0) DsSetAttribute(DsNnumEvents, used);
            DsSendReply();
        });
    };
    auto field = [&] {
        std::string text;
        int end_key = 0;
        return ds_rwinput(40, 1, 1, &text, "", 0, 8, 8, "", &end_key);
    };
    auto server_keys = [&](int n) {
        for (int i = 0; i < n; i++) {
            event(DsNkeyPress, p->pgrp, 'a' + i % 26);
            if (i % 50 == 49) DsReadInput();
        }
        DsReadInput();
    };
    const int many = DS_FIELD_MAX_KEYS + 45;
    server_keys(many);
    ASSERT_EQ(ds_pending_events(p), many);
    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT | CPU_FIELD_REPLY_WAIT);
    ASSERT_EQ(field(), DS_FIELD_WAITING);
    Sent counted = next_request({DsNnumEvents});
    EXPECT_EQ(counted.values.count(DsNnumEvents) ? counted.values[DsNnumEvents] : none, 0);
    answer(many);
    EXPECT_EQ(field(), DS_FIELD_SERVER_DONE);
    EXPECT_EQ(ds_pending_events(p), 0);

    server_keys(many);
    DsEventElement *e = DsMallocEventElement(0);
    e->event.word[0] = DsNkeyPress;
    e->event.word[1] = p->pgrp;
    e->event.word[3] = 'z';
    bool taken = false;
    DsRouteEvent(e, &taken);
    ASSERT_TRUE(taken);
    ASSERT_EQ(field(), DS_FIELD_WAITING);
    Sent local = next_request({DsNnumEvents});
    EXPECT_EQ(local.type, DsMsgFieldInput);
    EXPECT_EQ(local.values.count(DsNnumEvents) ? local.values[DsNnumEvents] : none, none);
    answer(-1);
    EXPECT_EQ(field(), DS_FIELD_SERVER_DONE);

    _cpu.status &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT | CPU_FIELD_REPLY_WAIT);
    ds_user_pref.server_type = saved_type;
    ds_user_pref.capability[8] = saved_edits;
    proces_header = saved;
}

TEST_F(Link, TerminalRequestsAndTheServerList)
{
    EXPECT_EQ(ds_server_type("va debug"), 2);
    EXPECT_EQ(ds_server_type("vx debug"), 1);
    EXPECT_EQ(ds_connection_type("va debug"), 0);
    EXPECT_EQ(ds_server_type("other"), 0);
    EXPECT_EQ(ds_server_type(nullptr), 0);

    // Without a display nothing is sent.
    EXPECT_EQ(ds_set_tty(0, 1), -1);
    EXPECT_EQ(ds_open_display(0, "/dev/tty2"), 0);

    ds_user_pref.server_type = 2;
    const int pid = INIT_PROCES->pid;
    auto answer = [&](int display) {
        send([&] {
            DsSetReply(DsMsgChangeServer, pid, 0);
            if (display) DsSetAttribute(DsNdisplay, display);
            DsSendReply();
        });
    };
    answer(0);
    EXPECT_EQ(ds_set_tty(pid, 1), 1);
    Sent s = next_request({DsNtype, DsNmode});
    EXPECT_EQ(s.type, DsMsgChangeServer);
    EXPECT_EQ(s.values[DsNtype], 2);
    EXPECT_EQ(s.values[DsNmode], 1);

    send([&] { DsSendReplyError(DsMsgChangeServer, pid, 0); });
    EXPECT_EQ(ds_reset_tty(pid, 132, 0), -1);
    s = next_request({DsNtype, DsNmode, DsNcolumns});
    EXPECT_EQ(s.values[DsNtype], 1);
    EXPECT_EQ(s.values[DsNcolumns], 132);
    EXPECT_EQ(s.values[DsNmode], 0);

    answer(103);
    EXPECT_EQ(ds_open_display(pid, "/dev/tty2"), 103);
    s = next_request({DsNtype, DsNname});
    EXPECT_EQ(s.values[DsNtype], 5);
    EXPECT_EQ(s.object, 0);
    ASSERT_NE(s.values[DsNname], 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(s.values[DsNname]), "/dev/tty2");

    answer(0);
    EXPECT_EQ(ds_link_keyboard(pid, 12, 103, 1), 1);
    s = next_request({DsNtype, DsNdisplay});
    EXPECT_EQ(s.values[DsNtype], 8);
    EXPECT_EQ(s.values[DsNdisplay], 103);
    EXPECT_EQ(s.object, 12);

    ds_lock_server();
    s = next_request({DsNtype});
    EXPECT_EQ(s.process, 0);
    EXPECT_EQ(s.values[DsNtype], 3);
    ds_change_kb_lang(pid, 11, 1);
    s = next_request({DsNtype, DsNdisplay, DsNkeyboardLang});
    EXPECT_EQ(s.values[DsNtype], 11);
    EXPECT_EQ(s.values[DsNdisplay], 11);
    EXPECT_EQ(s.values[DsNkeyboardLang], 1);
    ds_user_pref.server_type = 5;
}

TEST_F(Link, MainWindowSizesModesAndStatusBar)
{
    // Of the width bits 0x80 wins over 0x20; flags 0 address nothing.
    const struct { int flags, mode, width, height; } sizes[] = {
        {0xA0, 1, DsNcolumns, 0}, {0xA0, 0, DsNwidth, 0}, {0x28, 1, DsNmaxColumns, 0},
        {0x50, 2, 0, DsNmaxHeight}, {0x110, 1, 0, DsNrows}, {0x08 | 0x10, 1, DsNminColumns, DsNminRows}, {0, 1, 0, 0},
    };
    for (const auto &c : sizes) {
        EXPECT_EQ(ds_size_width_attribute(c.flags, c.mode), c.width) << c.flags;
        EXPECT_EQ(ds_size_height_attribute(c.flags, c.mode), c.height) << c.flags;
    }

    const int pid = INIT_PROCES->pid;
    ds_user_pref.server_type = 1;
    // A graphical server has no status bar: nothing goes out before the
    // refresh.
    ds_set_status_bar(pid, 40, 1);
    ds_refresh(pid, 40);
    Sent s = next_request({DsNsetState});
    EXPECT_EQ(s.type, DsMsgChangeObject);
    EXPECT_EQ(s.values[DsNsetState], 11);

    // A size change asks for the mode first, then sends the attributes the
    // flags choose for it.
    auto mode_reply = [&](int mode) {
        send([&] {
            DsSetReply(DsMsgGetObject, pid, 0);
            DsSetAttribute(DsNmode, mode);
            DsSendReply();
        });
    };
    mode_reply(1);
    ds_set_mwindow_size(pid, 40, 0xA0, 30, 12);
    s = next_request({DsNmode});
    EXPECT_EQ(s.type, DsMsgGetObject);
    s = next_request({DsNcolumns, DsNwidth, DsNmaxColumns, DsNrows});
    EXPECT_EQ(s.type, DsMsgChangeObject);
    const std::map<int, intptr_t> want = {{DsNcolumns, 30}};
    EXPECT_EQ(s.values, want);
    // Without an answer to the mode query nothing is changed.
    send([&] { DsSendReplyError(DsMsgGetObject, pid, 0); });
    ds_set_mwindow_size(pid, 40, 0x80, 30, 12);
    s = next_request();
    EXPECT_EQ(s.type, DsMsgGetObject);
    int mode = 0;
    send([&] { DsSendReplyError(DsMsgGetObject, pid, 0); });
    EXPECT_EQ(ds_get_wait_mwindow_mode(pid, 40, &mode), -1);
    next_request();
    ds_set_mwindow_mode(pid, 40, 2, 5);
    s = next_request({DsNmode, DsNflags});
    EXPECT_EQ(s.type, DsMsgChangeObject);
    EXPECT_EQ(s.values[DsNmode], 2);
    EXPECT_EQ(s.values[DsNflags], 5);

    // The character server: sub-operations, the status bar, status field 0
    // sent as field 4 under a right-to-left locale, the attribute list.
    ds_user_pref.server_type = 2;
    ds_set_status_bar(pid, 40, 0);
    s = next_request({DsNtype});
    EXPECT_EQ(s.type, DsMsgChangeMainWindow);
    EXPECT_EQ(s.values[DsNtype], 45);
    const int32_t saved_flags = locale.locale_flags;
    locale.locale_flags |= ZSS_LOCALE_RTL;
    ds_status_field(pid, 40, 0, "left");
    locale.locale_flags = saved_flags;
    s = next_request({DsNfieldNumber, DsNstring});
    EXPECT_EQ(s.type, DsMsgSetStatusField);
    EXPECT_EQ(s.values[DsNfieldNumber], 4);
    const int32_t words[17] = {1, 0, 0, 7, 24, 80};
    send([&] {
        DsSetReply(DsMsgGetMainWindow, pid, 0);
        DsSetAttribute(DsNlongArray, words, 17);
        DsSendReply();
    });
    int32_t list[17] = {};
    int count = 0;
    EXPECT_EQ(ds_get_mwindow_attributes(pid, 40, &count, list), 1);
    EXPECT_EQ(count, 17);
    EXPECT_EQ(list[3], 7);
    EXPECT_EQ(list[5], 80);
    s = next_request({DsNtype});
    EXPECT_EQ(s.values[DsNtype], 46);
    ds_user_pref.server_type = 5;
}
