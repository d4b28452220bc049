// The profiler's built-ins (see bi_prof.h).
#include "mir/mir/bi_prof.h"

#include <cstdio>
#include <cstring>

#include "lib/al_1/mal.h"
#include "mir/mir/process.h"
#include "mir/mir/profiler.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

// Keeps a process's manual timers and hands out what its profiling recorded. The first start of a
// timer builds its record in the process's profiler context, which is made too if there is none.
// Each start stores a resource reading, and the matching stop passes a second one to add_resource.
// The reporting calls look a process up by id and copy its totals, its timers or its closed record
// list into the caller's arguments. Starts and stops change nothing once the context is closed,
// while the reporting calls still read it.
constexpr int PROF_DESCRIPTION_MAX = 63;
constexpr int PROF_PRINTER_NAME_MAX = 16;

static int prof_long_result(int value)
{
    vm_result_long(value);
    return 1;
}

static ProfContext *prof_of(ProcessHeader *p) { return p ? static_cast<ProfContext *>(p->profiling) : nullptr; }

static double prof_secs(const ProfTime &t) { return double(t.sec) + double(t.nsec) / 1e9; }

// The copy belongs to the context's memory id, like the records that point to it. Only the n text
// bytes are copied; the terminator is the extra byte, cleared by the zeroing allocation.
static char *prof_save(ProfContext *ctx, const char *text)
{
    size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(mal_allocater(long(n + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, ctx->memory_id));
    std::memcpy(copy, text, n);
    return copy;
}

int sys_t_on(int argc)
{
    const int timer = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    if (timer < 0 || timer >= PROF_TIMERS) return 5;
    ProfContext *ctx = prof_of(proces_header);
    if (!ctx) ctx = alloc_prof_new();
    if (!ctx || ctx->closed) return 5;
    // A reference into the table, so the allocation below fills the slot itself. Number and
    // description are stored only when the record is made; a later start with another description
    // keeps the old one.
    ProfRecord *&t = ctx->timers[timer];
    if (!t) {
        t = static_cast<ProfRecord *>(mal_allocater(sizeof(ProfRecord), MAL_FLAG_ID | MAL_FLAG_ZERO, ctx->memory_id));
        char number[8];
        std::snprintf(number, sizeof number, "%3d", timer);
        char description[PROF_DESCRIPTION_MAX + 1] = "";
        if (argc >= 2) _get_sval(vm_arg(2), description, sizeof description, 1 | 2);
        t->name = prof_save(ctx, number);
        t->object_name = prof_save(ctx, description);
        t->kind = PROF_FUNCTION;
        t->depth_records = t->depth_inline;
        t->depth_capacity = 5;
    }
    ctx->last_timer = t;
    t->running = 1;
    prof_resource(&t->start, 0);
    return 5;
}

int sys_t_off(int argc)
{
    const int timer = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    ProfContext *ctx = prof_of(proces_header);
    if (!ctx || ctx->closed || timer < 0 || timer >= PROF_TIMERS) return 5;
    // Read before the timer is looked up, so that work is not charged to it. A timer that is not
    // running is left alone, so a second stop in a row is not counted.
    ProfResource now;
    prof_resource(&now, 0);
    ProfRecord *t = ctx->timers[timer];
    if (!t || !t->running) return 5;
    t->count++;
    t->running = 0;
    add_resource(t, &now);
    return 5;
}

int sys_t_close(int argc)
{
    ProcessHeader *p = argc >= 1 ? get_process(get_lval(vm_arg(1))) : proces_header;
    return prof_long_result(p ? prof_close(p) : -1);
}

// The three times as doubles into arguments k, k+1, k+2.
static void prof_put_times(int k, double u, double s, double r)
{
    put_dval(vm_arg(k), u);
    put_dval(vm_arg(k + 1), s);
    put_dval(vm_arg(k + 2), r);
}

int sys_t_total(int argc)
{
    if (argc < 7) return prof_long_result(-1);
    const int mode = get_lval(vm_arg(1));
    ProcessHeader *p = get_process(get_lval(vm_arg(2)));
    ProfContext *ctx = prof_of(p);
    if (!ctx) return prof_long_result(-1);
    put_sval(vm_arg(3), p->object_name, -1);
    if (mode) {
        put_lval(vm_arg(4), ctx->record_count);
        prof_put_times(5, ctx->total_utime, ctx->total_stime, ctx->total_rtime);
        return prof_long_result(0);
    }
    double u = 0, s = 0, r = 0;
    int count = 0;
    // A timer that was started but has never been stopped has a zero count and is left out.
    for (const ProfRecord *t : ctx->timers) {
        if (!t || !t->count) continue;
        count++;
        u += prof_secs(t->cur_self.utime);
        s += prof_secs(t->cur_self.stime);
        r += prof_secs(t->cur_self.rtime);
    }
    put_lval(vm_arg(4), count);
    prof_put_times(5, u, s, r);
    return prof_long_result(0);
}

int sys_t_lines(int argc)
{
    if (argc < 12) return prof_long_result(-1);
    const int mode = get_lval(vm_arg(1));
    ProcessHeader *p = get_process(get_lval(vm_arg(2)));
    const int line = get_lval(vm_arg(3));
    ProfContext *ctx = prof_of(p);
    if (!ctx) return prof_long_result(-1);
    const ProfRecord *r = nullptr;
    char name[512];
    if (mode == 0) {
        int seen = 0;
        int number = 0;
        for (; number < PROF_TIMERS; number++)
            if (ctx->timers[number] && ++seen == line) break;
        if (number == PROF_TIMERS || line < 1) return prof_long_result(-1);
        r = ctx->timers[number];
        std::snprintf(name, sizeof name, "%c%d (\"%s\")", ' ', number, r->object_name ? r->object_name : "");
    } else {
        if (!ctx->closed || !ctx->list || line < 1 || line > ctx->list_count) return prof_long_result(-1);
        r = ctx->list[line - 1];
        const char *n = r->name ? r->name : "";
        if (r->object_name && r->object_name[0])
            std::snprintf(name, sizeof name, "%s:%s", n, r->object_name);
        else
            std::snprintf(name, sizeof name, "%s", n);
    }
    put_sval(vm_arg(4), name, -1);
    put_lval(vm_arg(5), r->count);
    // A record with no completed run has no times to give: arguments 6 to 12 keep what the caller
    // had in them.
    if (!r->count) return prof_long_result(0);
    const ProfTimes &t = mode == 0 ? r->cur_self : r->tot_self;
    prof_put_times(6, prof_secs(t.utime), prof_secs(t.stime), prof_secs(t.rtime));
    put_lval(vm_arg(9), 0);
    put_lval(vm_arg(10), int32_t(r->ticks));
    put_lval(vm_arg(11), r->mem_alloc);
    put_lval(vm_arg(12), r->mem_free);
    return prof_long_result(0);
}

int set_profprint(int argc)
{
    if (argc < 1) return 5;
    char name[PROF_PRINTER_NAME_MAX + 1];
    _get_sval(vm_arg(1), name, sizeof name, 1 | 2);
    std::snprintf(profile_object, sizeof profile_object, "%s", name);
    return 5;
}
