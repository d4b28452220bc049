// The system and clock built-ins, called as the interpreter calls them:
// arguments pushed on the evaluation stack of a running process, the
// built-in reached through the built-in table, the result read from the top
// entry and output arguments from the caller's variables.
#include "mir/mir/bi_system.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/tz/tz.h"
#include "mir/mir/builtin.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "tests/support/vse_root.h"

// The display link's server type, as the test sets it (2 the character
// display server, 3 the graphical client).
static int server_type = 2;
// Reads server_type at each call, so a test can change the type between two built-ins without
// installing the hook again.
static int test_server_type(void) { return server_type; }

// The profiler's exit: counts the reports and hands over when asked to.
static int reports = 0;
static bool hand_over = false;
// With hand_over set, the hook imitates a process that goes to wait: it sets the wait bit, empties
// the slice and returns 1, which makes exit leave the process running. A return of 0 lets exit go
// on and end it.
static int test_profiled_exit(void)
{
    ++reports;
    if (!hand_over) return 0;
    _cpu.status |= SYS_PRINTER_WAIT;
    _cpu.slice = 0;
    return 1;
}

namespace {

// The built-ins work on the globals _cpu, S_STACK, proces_header and sys_services. SetUp points
// these at the fixture's own members, so each test starts from the same process, an empty stack
// and an unused scratch area.
struct SystemBuiltins : ::testing::Test {
    vse_test::VseRoot root;
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(32);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    // Cells keep raw pointers into these buffers. Holding each buffer through its own unique_ptr
    // keeps it in place when the vector grows.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::unique_ptr<VmValueCell>> cells;
    ProcessHeader process{};
    VmValueCell sample{};
    // Taken when the fixture is constructed, before SetUp overwrites S_STACK, so that TearDown can
    // put the former size back.
    int saved_stack = S_STACK;

    void SetUp() override
    {
        _cpu = {};
        process = {};
        process.pid = 3;
        process.state = PROC_RUN;
        process.memory_id = mal_reserve_id(0, 16384);
        process.used_ticks = 1000;
        proces_header = &process;
        for (VmStackEntry &e : stack) {
            // An unused entry refers to its own temp cell, which gives a built-in called without
            // arguments a place for its result.
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        S_STACK = int(stack.size());
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
        _cpu.slice = 40;
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31,
                                          HASH_KEY_POINTER, nullptr);
        sys_services = {.display_server_type = test_server_type,
                        .profiled_exit = test_profiled_exit};
        server_type = 2;
        reports = 0;
        hand_over = false;
        // The zone outlives a test, so it is set back here; otherwise a test that chose "XST-5"
        // would shift the clocks of the next one.
        vorn_timezone_set("GMT");
    }
    void TearDown() override
    {
        // Tests that run exit may leave an exit value behind. Tests that already released theirs
        // come through here too.
        free_exit_val(&process);
        proces_header = nullptr;
        _cpu = {};
        S_STACK = saved_stack;
        mal_free_id(process.memory_id);
    }

    VmValueCell *lng(int32_t v)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->flags = SYM_LONG;
        c->value.l = v;
        c->name = "n";
        return c;
    }
    // Makes a string variable with room for `size` characters. The buffer is one byte longer and
    // zeroed, and longer text is cut to `size`, so a zero byte follows even a full variable.
    VmValueCell *str(int size, const std::string &text)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        storage.push_back(std::make_unique<char[]>(size_t(size) + 1));
        char *data = storage.back().get();
        std::memset(data, 0, size_t(size) + 1);
        std::memcpy(data, text.data(), std::min(text.size(), size_t(size)));
        c->flags = SYM_STRING;
        c->value.p.data = data;
        c->value.p.base = data;
        c->data_end = data + size;
        c->size = size;
        c->dims = 1;
        c->name = "s";
        return c;
    }
    static std::string text_of(const VmValueCell *c)
    {
        // Stops at the first zero byte or at the variable's size, so unused room does not show up
        // in comparisons.
        return std::string(c->value.p.data, strnlen(c->value.p.data, size_t(c->size)));
    }

    // Calls the built-in of `name` through the table: arguments pushed
    // first to last, then the top moved back to argument 1. The code the
    // built-in returned.
    int call(const char *name, std::vector<VmValueCell *> args)
    {
        // The checks are EXPECT because ASSERT needs a function returning void. A wrong name is
        // therefore reported, but the call still goes ahead.
        BuiltinFunctionPtr f = builtin_by_name(name);
        EXPECT_NE(f, undefined_vshell_function) << name;
        EXPECT_NE(f, vsh_builtin_not_built) << name;
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            // The entry gets a copy in temp, but cell points at the caller's variable. That is how
            // output arguments become visible to the test afterwards.
            top->temp = *a;
            top->cell = a;
        }
        // Either way the top ends on entry 1: with three arguments it climbs to 3 and goes back by
        // 2. No arguments need their own branch because size() - 1 is unsigned and would wrap.
        if (args.empty())
            ++top;
        else
            top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.builtin = f;
        return f(int(args.size()));
    }
    VmValueCell *result() { return _cpu.stack_top->cell; }
};

// Runs `body` until the clock did not pass a second boundary during it;
// gives the second it ran in.
template <typename Body>
time_t within_one_second(Body body)
{
    // The body may run more than once, so it must overwrite its results and not add to them.
    for (;;) {
        time_t before = time(nullptr);
        body();
        if (time(nullptr) == before) return before;
    }
}

// Formats in UTC whatever zone is set, so a caller wanting local time adds the zone's offset to
// `t` first. The text must stay below 64 characters.
std::string utc_text(time_t t, const char *format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, format, &tm);
    return text;
}

// -------------------------------------------------------------- clocks

TEST_F(SystemBuiltins, LocalClocksFollowTheProcessTimeZone)
{
    struct Zone {
        const char *name;
        int east;   // seconds east of UTC
    };
    // In POSIX zone strings the sign counts westward: "XST-5" lies five hours east of UTC,
    // "YST+9:30" nine and a half hours west.
    const Zone zones[] = {{"GMT", 0}, {"XST-5", 5 * 3600}, {"YST+9:30", -(9 * 3600 + 1800)}};
    for (const Zone &z : zones) {
        vorn_timezone_set(z.name);
        int32_t day = 0, secs = 0;
        std::string dte;
        time_t now = within_one_second([&] {
            EXPECT_EQ(call("date.num", {}), 1);
            day = get_lval(result());
            EXPECT_EQ(call("time.num", {}), 1);
            secs = get_lval(result());
            EXPECT_EQ(call("dte$", {}), 3);
            // Copies exactly `size` bytes, so a result of the wrong length fails the comparison as
            // well.
            dte = std::string(result()->value.p.data, size_t(result()->size));
        });
        time_t local = now + z.east;
        // Adding 719163 makes 1 January 1970 day 719163. For example, second 1136073600 is 13149
        // whole days later, which gives day 732312, 1 January 2006.
        EXPECT_EQ(day, int32_t(local / 86400 + 719163)) << z.name;
        EXPECT_EQ(secs, int32_t(local % 86400)) << z.name;
        EXPECT_EQ(dte, utc_text(local, "%m%d%y%H%M%S")) << z.name;
        EXPECT_EQ(result()->flags & SYM_STRING, uint32_t(SYM_STRING));
    }
}

TEST_F(SystemBuiltins, UtcClocksIgnoreTheTimeZone)
{
    vorn_timezone_set("XST-5");
    // Both start at -1, a value no clock gives, so an output left unwritten fails the test.
    VmValueCell *day = lng(-1), *secs = lng(-1);
    int32_t result_code = -1, utc = 0;
    time_t now = within_one_second([&] {
        EXPECT_EQ(call("date.time.utc", {day, secs}), 1);
        result_code = get_lval(result());
        EXPECT_EQ(call("utc.num", {}), 1);
        utc = get_lval(result());
    });
    EXPECT_EQ(result_code, 0);
    EXPECT_EQ(day->value.l, int32_t(now / 86400 + 719163));
    // The zone set above is five hours off, so a built-in using local time would miss this value
    // at any hour of the day.
    EXPECT_EQ(secs->value.l, int32_t(now % 86400));
    EXPECT_EQ(utc, int32_t(now));
}

TEST_F(SystemBuiltins, DateTimeUtcConvertsIntoTheCallersVariables)
{
    // Output variables of another kind receive the values converted.
    VmValueCell *day = str(10, ""), *secs = str(10, "");
    // Ten characters are enough: the day number has six digits and the seconds at most five
    // (86399).
    time_t now = within_one_second([&] { call("date.time.utc", {day, secs}); });
    EXPECT_EQ(text_of(day), std::to_string(now / 86400 + 719163));
    EXPECT_EQ(text_of(secs), std::to_string(now % 86400));
}

TEST_F(SystemBuiltins, MtimeMeasuresIntervals)
{
    call("mtime", {});
    int32_t first = get_lval(result());
    EXPECT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    call("mtime", {});
    int32_t second = get_lval(result());
    EXPECT_GE(second - first, 59);   // each reading is cut to whole milliseconds
    // The bound leaves room for a slow machine but still catches a wrong unit: in microseconds the
    // 60 ms sleep would count at least 60000.
    EXPECT_LT(second - first, 10000);
}

// -------------------------------------------------------------- client identity

TEST_F(SystemBuiltins, ClientIdentityOfTheGraphicalClient)
{
    const std::string long_user(126, 'u');
    const std::string long_host(70, 'h');
    // A null text with a found flag of 0 means the variable must keep "before". A null host with
    // the flag at 1 stands for the host of 62 letters.
    struct Case {
        std::string set;          // what the parent handed over
        int user_found;
        const char *user;
        int host_found;
        const char *host;
    };
    // The user ends at "@" and the host at ":", and each may be empty. The two long-host rows at
    // the end fix the limit: 62 letters are found, 63 are not.
    const std::vector<Case> cases = {
        {"anna@pc7:4711", 1, "anna", 1, "pc7"},
        {"anna@pc7:", 1, "anna", 1, "pc7"},
        {"anna@pc7", 1, "anna", 0, nullptr},       // no ":" after the host
        {"@pc7:1", 1, "", 1, "pc7"},
        {"anna@:1", 1, "anna", 1, ""},
        {"pc7:4711", 0, nullptr, 0, nullptr},      // no "@"
        {long_user + "@", 1, long_user.c_str(), 0, nullptr},   // the longest text kept
        {"anna@" + long_host + ":1", 1, "anna", 0, nullptr},   // ":" beyond 63
        {"anna@" + std::string(63, 'h') + ":1", 1, "anna", 0, nullptr},
        {"anna@" + std::string(62, 'h') + ":1", 1, "anna", 1, nullptr},
    };
    server_type = 3;
    for (const Case &c : cases) {
        BaseProcessSetSet(("vshell <" + c.set + ">").c_str());
        // Stops the test if the text between the angle brackets did not arrive whole, since the
        // checks below would then judge the wrong input.
        ASSERT_EQ(std::string(log_get_process_set()), c.set);
        VmValueCell *user = str(200, "before"), *host = str(200, "before");
        EXPECT_EQ(call("get.vw.username", {user}), 1);
        EXPECT_EQ(get_lval(result()), c.user_found) << c.set;
        EXPECT_EQ(text_of(user), c.user ? c.user : "before") << c.set;
        EXPECT_EQ(call("get.vw.hostname", {host}), 1);
        EXPECT_EQ(get_lval(result()), c.host_found) << c.set;
        if (c.host_found && !c.host) {
            EXPECT_EQ(text_of(host), std::string(62, 'h'));
        } else {
            EXPECT_EQ(text_of(host), c.host ? c.host : "before") << c.set;
        }
    }
}

TEST_F(SystemBuiltins, ClientIdentityNeedsTheGraphicalClient)
{
    BaseProcessSetSet("vshell <anna@pc7:4711>");
    // The process set is a valid one, so only the server type can be the cause of the refusal.
    for (int type : {0, 1, 2, 4}) {
        server_type = type;
        VmValueCell *user = str(20, "keep"), *host = str(20, "keep");
        call("get.vw.username", {user});
        EXPECT_EQ(get_lval(result()), 0);
        call("get.vw.hostname", {host});
        EXPECT_EQ(get_lval(result()), 0);
        EXPECT_EQ(text_of(user), "keep");
        EXPECT_EQ(text_of(host), "keep");
    }
}

// -------------------------------------------------------------- exit

TEST_F(SystemBuiltins, ExitEndsTheProcessWithItsValue)
{
    struct Case {
        std::vector<std::string> args;
        const char *want;   // the exit value the parent reads
    };
    const Case cases[] = {
        {{}, ""},
        {{"done"}, "done"},
        {{""}, ""},
        {{std::string(1500, 'x')}, nullptr},   // kept to 1023 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0].substr(0, 10));
        // The previous round ended the process and used up the slice, so the starting state is
        // rebuilt before each call.
        process.state = PROC_RUN;
        // A value from before must be replaced, also when exit gets no argument and the parent is
        // to read an empty text.
        process.exit_value = mal_strsave("old", MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        process.used_ticks = 1000;
        _cpu.status = 0;
        _cpu.slice = 40;
        std::vector<VmValueCell *> args;
        // The size is one more than the text, so even the empty argument is a variable of size 1
        // holding a zero byte.
        for (const std::string &a : c.args) args.push_back(str(int(a.size()) + 1, a));
        EXPECT_EQ(call("exit", args), 5);
        EXPECT_EQ(process.state, PROC_TERM);
        EXPECT_TRUE(_cpu.status & CPU_EXIT);
        EXPECT_EQ(_cpu.slice, 0);
        EXPECT_EQ(process.used_ticks, 960);   // the rest of the slice is charged
        EXPECT_EQ(_cpu.interrupted, sys_exit);
        // No result is written: the top entry still holds what was pushed.
        EXPECT_EQ(_cpu.replaced, nullptr);
        if (!args.empty()) {
            EXPECT_EQ(result(), args[0]);
        }
        if (c.want)
            EXPECT_STREQ(get_exit_val(&process), c.want);
        else
            EXPECT_EQ(std::string(get_exit_val(&process)), std::string(1023, 'x'));
        // Releases the value before the next round stores a new "old" over the pointer.
        free_exit_val(&process);
    }
    // The status was 0 in each round, without CPU_TIMING, which is what makes exit call the
    // profiler hook.
    EXPECT_EQ(reports, 0);   // not profiled: no report
}

TEST_F(SystemBuiltins, ExitValueOutlivesTheProcessMemory)
{
    call("exit", {str(8, "done")});
    mal_free_id(process.memory_id);   // the process's memory goes with it
    // TearDown frees process.memory_id, so it needs a fresh id in place of the one just freed.
    process.memory_id = mal_reserve_id(0, 16384);
    EXPECT_STREQ(get_exit_val(&process), "done");
}

TEST_F(SystemBuiltins, ProfiledExitReportsOnceAndMayWaitForThePrinter)
{
    // Without a hand-over the report is written and the process ends.
    _cpu.status = CPU_TIMING;
    call("exit", {str(8, "one")});
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(process.state, PROC_TERM);
    EXPECT_STREQ(get_exit_val(&process), "one");

    // With a hand-over the first run only writes the report; the second
    // run, when the process is woken, ends it without a second report.
    free_exit_val(&process);
    // The first exit left the process terminated, so it is set running again to show that the
    // hand-over keeps it so.
    process.state = PROC_RUN;
    reports = 0;
    hand_over = true;
    _cpu.status = CPU_TIMING;
    _cpu.slice = 40;
    EXPECT_EQ(call("exit", {str(8, "two")}), 5);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(process.state, PROC_RUN);
    EXPECT_FALSE(_cpu.status & CPU_EXIT);
    EXPECT_TRUE(_cpu.status & SYS_PRINTER_WAIT);
    // Without an exit value the getter gives an empty text and not a null pointer.
    EXPECT_EQ(get_exit_val(&process)[0], '\0');

    // The status is deliberately not reset: the wait bit from the first run is still set, and
    // hand_over is still true. That the count stays at 1 shows the hook was not called again.
    EXPECT_EQ(call("exit", {str(8, "two")}), 5);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(process.state, PROC_TERM);
    EXPECT_TRUE(_cpu.status & CPU_EXIT);
    EXPECT_FALSE(_cpu.status & SYS_PRINTER_WAIT);
    EXPECT_STREQ(get_exit_val(&process), "two");
}

TEST_F(SystemBuiltins, ExitWithoutARunningProcessDoesNothing)
{
    // The fixture's process still exists; only the global pointer is cleared. TearDown uses the
    // member itself and is not affected.
    proces_header = nullptr;
    EXPECT_EQ(call("exit", {str(8, "x")}), 5);
    EXPECT_FALSE(_cpu.status & CPU_EXIT);
    EXPECT_EQ(process.state, PROC_RUN);
}

}  // namespace
