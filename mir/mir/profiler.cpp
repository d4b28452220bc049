// The profiler's data, clocks and measurement (see profiler.h).
#include "mir/mir/profiler.h"

#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>

#include "headers/itab.h"
#include "headers/objfile.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc_client.h"
#include "lib/hal/hal.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_system.h"
#include "mir/mir/builtin.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/symbol.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vshell.h"
#include "mir/mir/interp.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "lib/al_1/env.h"
#include "lib/qp/qp.h"

// Clock ticks per second, the unit of times(). Zero means not yet read: init_profile_mode asks
// sysconf, while prof_resource and alloc_prof_new fall back to 100 so that the divisions by it
// never meet a zero.
long kernel_hz = 0;
extern int A_STACK;

constexpr int64_t PROF_NS = 1000000000;
// Arc slots of a new context; prof_new_arc doubles the array when it runs out.
constexpr int PROF_FIRST_ARCS = 5000;

// A block of the recursion pool; a further block is chained when one is full.
struct ProfPoolBlock {
    ProfPoolBlock *next;
    // Records are handed out in order by raising `used`. None goes back to the block, so a pointer
    // into `records` stays good as long as the process's memory does.
    int32_t capacity, used;
    // Declared with one element but allocated with `capacity` of them; the allocation therefore
    // adds capacity - 1 records to the size of the struct.
    ProfRecord records[1];
};

// One SQL text and the query id all its queries share.
struct ProfQueryId {
    ProfQueryId *next;
    char *text;
    int32_t id;
};
constexpr int PROF_QUERY_BUCKETS = 797;

static bool prof_trace(void) { return tracelevel >= 4; }

// Null both when no process is running and when the running one has no context yet, so a hook
// needs only this one test before it touches profiling data.
static ProfContext *prof_context(void)
{
    return proces_header ? static_cast<ProfContext *>(proces_header->profiling) : nullptr;
}

// Memory belongs to the profiled process and goes when its memory id is freed; nothing here is
// released singly. It comes zero-filled, and the code relies on that for counts, times and empty
// chains.
static void *prof_alloc(ProfContext *ctx, long bytes)
{
    return mal_allocater(bytes < 1 ? 1 : bytes, MAL_FLAG_ID | MAL_FLAG_ZERO, ctx->memory_id);
}

// A null text is stored as an empty one. Only n of the n + 1 bytes are copied, since the zero fill
// already supplies the terminator.
static char *prof_strsave(ProfContext *ctx, const char *text)
{
    size_t n = std::strlen(text ? text : "");
    auto *copy = static_cast<char *>(prof_alloc(ctx, long(n + 1)));
    std::memcpy(copy, text ? text : "", n);
    return copy;
}

// ------------------------------------------------------------------ time arithmetic

void add_prof_time(ProfTime *acc, const ProfTime *now, const ProfTime *start)
{
    int64_t sec = now->sec, nsec = now->nsec;
    // Borrows a second when the nanoseconds would go negative. From 3 s 900 ns to 5 s 100 ns: sec
    // becomes 4 and nsec 1000000100, giving a difference of 1 s 999999200 ns.
    if (start->nsec > nsec) {
        sec -= 1;
        nsec += PROF_NS;
    }
    acc->sec += sec - start->sec;
    acc->nsec += nsec - start->nsec;
    // One carry is enough: the old value and the difference are each below a second, so their sum
    // is below two. This keeps nsec in 0..999999999, which the borrow above depends on.
    if (acc->nsec > PROF_NS - 1) {
        acc->sec += 1;
        acc->nsec -= PROF_NS;
    }
}

static void prof_add(ProfTime *dst, const ProfTime *src)
{
    dst->sec += src->sec;
    dst->nsec += src->nsec;
    if (dst->nsec > PROF_NS - 1) {
        dst->sec += 1;
        dst->nsec -= PROF_NS;
    }
}

static double prof_seconds(const ProfTime &t) { return double(t.sec) + double(t.nsec) / 1e9; }

// Adds src to dst for all three clocks. The format and its arguments serve the trace line alone;
// callers pass nullptr to keep a sum out of the trace.
void sum_prof_time(ProfTimes *dst, const ProfTimes *src, const char *trace_format, ...)
{
    double before = prof_seconds(dst->rtime);
    prof_add(&dst->utime, &src->utime);
    prof_add(&dst->stime, &src->stime);
    prof_add(&dst->rtime, &src->rtime);
    if (trace_format && prof_trace()) {
        char name[256];
        va_list ap;
        va_start(ap, trace_format);
        std::vsnprintf(name, sizeof name, trace_format, ap);
        va_end(ap);
        vsh_mesg("sum_prof_time rtime %7.3f = %7.3f + %7.3f for %s\n", prof_seconds(dst->rtime), before,
                 prof_seconds(src->rtime), name);
    }
}

// ------------------------------------------------------------------ snapshots

static void prof_ticks_to_time(clock_t ticks, ProfTime *t)
{
    // With kernel_hz 100, 1234 ticks become 12 s and 34 * 10000000 = 340000000 ns. Splitting off
    // the whole seconds first keeps nsec below a second.
    t->sec = int64_t(ticks) / kernel_hz;
    t->nsec = (PROF_NS / kernel_hz) * (int64_t(ticks) % kernel_hz);
}

// The process CPU times. times() counts in ticks of 1/kernel_hz seconds
// (10 ms and more), so a reading less than a millisecond old is taken
// again instead of asking the kernel at every call.
static bool prof_cpu_times(struct tms *out)
{
    static struct tms last;
    static int64_t last_read = INT64_MIN;
    static bool valid = false;
    // The coarse clock is cheap to read, which is the point of the cache: it decides only whether
    // times() must be asked again and never enters a measured value.
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &mono);
    int64_t now = int64_t(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
    if (!valid || now != last_read) {
        // A failed reading also invalidates the cache, so the next call asks the kernel again
        // instead of handing out the half-known values.
        if (times(&last) == clock_t(-1)) return valid = false;
        valid = true;
        last_read = now;
    }
    *out = last;
    return true;
}

void prof_resource(ProfResource *snap, int keep_real_time)
{
    // A context can be measured before init_profile_mode has set the rate, and prof_ticks_to_time
    // divides by it.
    if (kernel_hz <= 0) kernel_hz = 100;
    *snap = ProfResource{};
    struct tms t;
    if (!prof_cpu_times(&t)) {
        snap->error = 1;
        return;
    }
    prof_ticks_to_time(t.tms_utime, &snap->utime);
    prof_ticks_to_time(t.tms_stime, &snap->stime);
    ProfContext *ctx = prof_context();
    // Used when the scheduler switches processes. Taking the real time from the current record's
    // own start makes its real-time difference zero, and the start keeps its old value. The time
    // spent switched out is thus charged later as real time, while CPU time, ticks and memory stop
    // at the switch.
    if (keep_real_time && ctx && ctx->current) {
        snap->rtime = ctx->current->start.rtime;
    } else {
        HalTime now{};
        if (HAL_getclock(&now) != 0) {
            snap->error = 1;
            return;
        }
        snap->rtime = {now.sec, now.nsec};
    }
    ProcessHeader *p = proces_header;
    // Memory is the total held under the process's id, so a change between two snapshots shows the
    // net growth or shrinkage in between.
    snap->memory = p ? malloc_totals(p->memory_id) : 0;
    // The unused rest of the running slice is taken off, so that the tick count advances within a
    // slice too. With used_ticks 5000 and 300 left in the slice the snapshot says 4700; a negative
    // slice counts as 0.
    snap->ticks = p ? p->used_ticks - (_cpu.slice > 0 ? _cpu.slice : 0) : 0;
}

void add_resource(ProfRecord *r, const ProfResource *now)
{
    // If either end of the span could not be read, the whole span is dropped rather than charged
    // with a meaningless difference. r->start is left as it is: the caller must set a new start
    // before the record is charged again, or the same span would count twice.
    if (r->start.error || now->error) return;
    add_prof_time(&r->cur_self.utime, &now->utime, &r->start.utime);
    add_prof_time(&r->cur_self.stime, &now->stime, &r->start.stime);
    add_prof_time(&r->cur_self.rtime, &now->rtime, &r->start.rtime);
    r->ticks += now->ticks - r->start.ticks;
    // Only the net change of a span is seen. Going from 1000 to 1600 bytes adds 600 to mem_alloc,
    // going from 1600 to 1500 adds 100 to mem_free; the two sums are never offset against each
    // other.
    if (now->memory < r->start.memory) r->mem_free += int32_t(r->start.memory - now->memory);
    else r->mem_alloc += int32_t(now->memory - r->start.memory);
}

// ------------------------------------------------------------------ names

const char *generate_fun_obj_name(const ProfRecord *r, int with_object, int with_depth)
{
    // Shared by all calls: the result holds only until the next one, so two names cannot be used
    // in the same print call without copying the first.
    static char buffer[512];
    if (r->name && r->name[0]) {
        // A capacity of -1 marks a record made by get_prof_stack for a recursive call. Depths
        // count from 0 inside but from 1 in the text: the function's own record shows as depth 1,
        // and the record with depth 1 as depth 2.
        if (r->depth_capacity == -1)
            std::snprintf(buffer, sizeof buffer, "%s [depth %d]", r->name, r->depth + 1);
        else if (r->max_depth && with_depth)
            std::snprintf(buffer, sizeof buffer, "%s [depth %d]", r->name, 1);
        else
            std::snprintf(buffer, sizeof buffer, "%s", r->name);
    } else if (r->index) {
        // Reached by a special section that has not ended yet and so has no name.
        std::snprintf(buffer, sizeof buffer, "special id %d", r->index);
    } else {
        std::snprintf(buffer, sizeof buffer, " no fun ");
    }
    if (with_object && r->object_name && r->object_name[0]) {
        // The object name is appended within what is left of the buffer; an overlong result is
        // cut, still terminated.
        size_t n = std::strlen(buffer);
        std::snprintf(buffer + n, sizeof buffer - n, ":%s", r->object_name);
    }
    return buffer;
}

// ------------------------------------------------------------------ contexts and records

static void prof_record_init(ProfRecord *r, int kind, const char *name, const char *object_name)
{
    // Expects a zero-filled record and sets only what differs from zero. The name and object name
    // are kept as pointers, so they must live as long as the record does.
    r->kind = kind;
    r->name = name;
    r->object_name = object_name;
    r->index = kind == PROF_FUNCTION ? -1 : 0;
    // The first depth slots lie inside the record and depth_records points at them. A record must
    // therefore not be copied to another address, or the pointer would still lead to the old one.
    r->depth_records = r->depth_inline;
    r->depth_capacity = 5;
}

// Adapters that give the ds layer's automatic measurement special section 0; section 1 belongs to
// the database flush callback.
static void prof_measure_on(void) { sys_s_auto_on(0); }
static void prof_measure_off(const char *name, const char *tag) { sys_s_auto_off(0, name, tag, ""); }

// Gives the running process its context, or returns the one it has, so calling it again is
// harmless. Null without a running process.
ProfContext *alloc_prof_new(void)
{
    ProcessHeader *p = proces_header;
    if (!p) return nullptr;
    if (p->profiling) return static_cast<ProfContext *>(p->profiling);
    if (kernel_hz <= 0) kernel_hz = 100;
    auto *ctx = static_cast<ProfContext *>(
        mal_allocater(sizeof(ProfContext), MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id));
    ctx->memory_id = p->memory_id;
    ctx->process = p;
    // Room for the open calls plus a built-in and a special section above them.
    ctx->stack_capacity = (A_STACK > 0 ? A_STACK : 500) + 2;
    // base stays and top moves: the stack is empty when the two are equal, and top points one past
    // the current record.
    ctx->stack_base = ctx->stack_top =
        static_cast<ProfRecord **>(prof_alloc(ctx, long(sizeof(ProfRecord *)) * ctx->stack_capacity));
    ctx->arc_capacity = PROF_FIRST_ARCS;
    ctx->arcs = static_cast<ProfArc *>(prof_alloc(ctx, long(sizeof(ProfArc)) * ctx->arc_capacity));
    char root_name[64];
    std::snprintf(root_name, sizeof root_name, "top level %s", p->session_code);
    const char *session = prof_strsave(ctx, p->session_code);
    prof_record_init(&ctx->root, PROF_FUNCTION, prof_strsave(ctx, root_name), session);
    // The root stands for everything above the outermost call. It is not pushed on the stack;
    // prof_enter and prof_pop hand it out as the parent when the stack is empty. Its count of 1
    // keeps it among the records that prof_close adds up.
    ctx->root.count = 1;
    ctx->root.index = 0;
    // record_count must grow with each record that assemble_proflist will list, because the list
    // is allocated from it and filled without a bounds check. The object header records are
    // neither counted nor listed.
    ctx->record_count = 1;
    for (int i = 0; i < PROF_SPECIALS; i++) {
        prof_record_init(&ctx->specials[i], PROF_SPECIAL, "", session);
        ctx->specials[i].index = i;
    }
    ctx->record_count += PROF_SPECIALS;
    p->profiling = ctx;
    // These hooks are global, not per process, so they also fire while an unprofiled process runs;
    // sys_s_auto_on and sys_s_auto_off test for that themselves.
    vdb_set_profile_callback(vdb_profile_callback);
    ds_auto_measure_on = prof_measure_on;
    ds_auto_measure_off = prof_measure_off;
    return ctx;
}

// Zero when the instance has no object or header. prof_site_of then rejects every position in it,
// so its calls are measured without arcs.
static uint32_t prof_code_size(const ObjectInProcess *inst)
{
    const ObjectHeaderRecord *h = inst && inst->object ? inst->object->header : nullptr;
    return h ? h->file.section[OBJ_SEC_CODE].size : 0;
}

// Builds all records of one loaded instance at once: a header record, one record per function, one
// per built-in, and the call-site table. Nothing is looked up by name later; function and built-in
// numbers index the arrays directly.
ProfObject *alloc_prof_tbl(ObjectInProcess *inst)
{
    ProfContext *ctx = prof_context();
    if (!ctx || !inst) return nullptr;
    auto *po = static_cast<ProfObject *>(prof_alloc(ctx, sizeof(ProfObject)));
    po->instance = inst;
    const int f = inst->function_count > 0 ? inst->function_count : 0;
    const int b = inst->builtin_count > 0 ? inst->builtin_count : 0;
    const bool dll = inst->object && inst->object->header && (inst->object->header->file.flags & OBJ_DLL);
    // Functions of a DLL object carry that object's own name; those of other objects carry the
    // session code, the name that the root has too.
    const char *object_name = dll ? prof_strsave(ctx, inst->name) : ctx->root.object_name;
    // One block with the header first and the functions behind it, so functions[i] is the record
    // of function number i and header[0] holds the sums of the object.
    po->header = static_cast<ProfRecord *>(prof_alloc(ctx, long(sizeof(ProfRecord)) * (f + 1)));
    prof_record_init(po->header, PROF_FUNCTION, inst->name, ctx->root.object_name);
    po->header->object_record_count = f;
    po->functions = po->header + 1;
    po->function_count = f;
    po->header->object_records = po->functions;
    for (int i = 0; i < f; i++) {
        ProfRecord *r = &po->functions[i];
        const char *name = inst->functions ? inst->functions[i].name : nullptr;
        char number[16];
        if (!name) {
            // An object without names: the function's number, as the VM's errors show it.
            std::snprintf(number, sizeof number, "<%d>", i);
            name = prof_strsave(ctx, number);
        }
        prof_record_init(r, PROF_FUNCTION, name, object_name);
        // Kept so that sys_t_auto_on can read the entry's `word`, which tells how deep the
        // function is already in recursion.
        r->function_entry = inst->functions ? &inst->functions[i] : nullptr;
    }
    po->builtins = static_cast<ProfRecord *>(prof_alloc(ctx, long(sizeof(ProfRecord)) * (b > 0 ? b : 1)));
    po->builtin_count = b;
    for (int i = 0; i < b; i++) {
        prof_record_init(&po->builtins[i], PROF_BUILTIN, inst->builtins ? get_fun_name(inst->builtins[i]) : "",
                         object_name);
    }
    po->code_size = prof_code_size(inst);
    // One arc index per byte of code, so a code offset finds its chain without a search. A zero
    // means no arc yet. The price is four bytes per code byte: 50000 bytes of code take a table of
    // 200000 bytes.
    po->sites = static_cast<int32_t *>(prof_alloc(ctx, long(sizeof(int32_t)) * (po->code_size ? po->code_size : 1)));
    ctx->record_count += f + b;
    // Appended at the end, so the objects stay in the order of their first use.
    if (ctx->last_object) ctx->last_object->next = po;
    else ctx->objects = po;
    ctx->last_object = po;
    return po;
}

// The records of an instance: found by walking the few objects of the
// process (the last one found first), created on first use.
static ProfObject *prof_object(ProfContext *ctx, ObjectInProcess *inst)
{
    if (!inst) return nullptr;
    static thread_local ProfObject *last = nullptr;
    if (last && last->instance == inst) {
        for (ProfObject *po = ctx->objects; po; po = po->next)
            if (po == last) return po;
    }
    for (ProfObject *po = ctx->objects; po; po = po->next)
        if (po->instance == inst) return last = po;
    return last = alloc_prof_tbl(inst);
}

// Returns the record for recursion depth d (1 and up) of a function, creating it when needed.
// Separate records let several open calls of the same function each keep their own running times.
static ProfRecord *get_prof_stack(ProfContext *ctx, ProfRecord *base, int d)
{
    if (d > base->max_depth) base->max_depth = d;
    if (d >= base->depth_capacity) {
        // Doubles from 10 until slot d fits: for d = 25 a capacity of 5 becomes 10, then 20, then
        // 40. The array replaced stays allocated until the process's memory is freed.
        int capacity = base->depth_capacity <= 5 ? 10 : base->depth_capacity * 2;
        while (capacity <= d) capacity *= 2;
        auto *grown = static_cast<ProfRecord **>(prof_alloc(ctx, long(sizeof(ProfRecord *)) * capacity));
        std::memcpy(grown, base->depth_records, sizeof(ProfRecord *) * size_t(base->depth_capacity));
        base->depth_records = grown;
        base->depth_capacity = capacity;
    }
    ProfRecord *r = base->depth_records[d];
    if (!r) {
        // A full block is not enlarged, because records in it are already pointed to from depth
        // slots, arcs and the stack. A new block goes to the front of the chain instead; with
        // A_STACK at 500 it holds 1500 records.
        if (!ctx->pool || ctx->pool->used == ctx->pool->capacity) {
            int capacity = (A_STACK > 0 ? A_STACK : 500) * 3;
            auto *block = static_cast<ProfPoolBlock *>(
                prof_alloc(ctx, long(sizeof(ProfPoolBlock) + sizeof(ProfRecord) * size_t(capacity - 1))));
            block->capacity = capacity;
            block->next = ctx->pool;
            ctx->pool = block;
        }
        r = &ctx->pool->records[ctx->pool->used++];
        ctx->pool_used++;
        prof_record_init(r, PROF_FUNCTION, base->name, base->object_name);
        r->function_entry = base->function_entry;
        // A recursion record has no depths of its own; the -1 tells it apart from a base record
        // when names are built and records are searched.
        r->depth_records = nullptr;
        r->depth_capacity = -1;
        base->depth_records[d] = r;
        ctx->record_count++;
    }
    r->depth = d;
    return r;
}

// ------------------------------------------------------------------ call sites and arcs

struct ProfSite {
    ProfObject *object;
    uint32_t offset;
};

// Turns a code address into an object and an offset. An address outside the instance's code, or
// none at all, gives the empty site, for which get_prof_arc makes no arc. The times are still
// summed in that case, only not per call site.
static ProfSite prof_site_of(ProfContext *ctx, ObjectInProcess *inst, const unsigned char *position)
{
    ProfObject *po = prof_object(ctx, inst);
    if (!po || !position || !inst->code || position < inst->code) return {nullptr, 0};
    uint32_t offset = uint32_t(position - inst->code);
    if (offset >= po->code_size) return {nullptr, 0};
    return {po, offset};
}

// A 4GL call: the caller's instance (the frame below) and the return
// position the call recorded in the callee's frame.
static ProfSite prof_call_site(ProfContext *ctx, AddressStackFrame *f)
{
    if (!f || !_cpu.frame_base) return {nullptr, 0};
    // The bottom frame has no frame below it, so its own object stands in as the caller.
    ObjectInProcess *caller = f > _cpu.frame_base ? (f - 1)->object : f->object;
    return prof_site_of(ctx, caller, f->return_position);
}

static ProfSite prof_builtin_site(ProfContext *ctx)
{
    // The recorded start of the built-in call is preferred; pc is the fallback when none is
    // recorded.
    return prof_site_of(ctx, _cpu.object, _cpu.call_position ? _cpu.call_position : _cpu.pc);
}

// Decides whether an arc of a site's chain stands for this call. The parent must match in every
// case; after that a called function is compared by record, a built-in by its tag, and a special
// section by both.
static bool check_arc_val(const ProfArc *a, const ProfRecord *caller, const ProfRecord *callee, const char *tag)
{
    // Only the first 8 characters count. sys_s_auto_off pads its tag to exactly 8 and puts the
    // detail behind it, so sections that differ only in the detail share an arc.
    auto same_tag = [&] { return a->tag && tag && std::strncmp(a->tag, tag, 8) == 0; };
    if (a->parent != caller) return false;
    if (caller->kind == PROF_FUNCTION) {
        if (callee->kind == PROF_FUNCTION) return a->self == callee;
        if (callee->kind == PROF_BUILTIN) return same_tag();
        return a->self == callee && same_tag();
    }
    return same_tag();
}

static void prof_arc_trace(const char *what, ProfContext *ctx, int arc, const ProfSite &site, const char *extra = "")
{
    if (!prof_trace()) return;
    vsh_mesg("%s Arc for %50.50s at arc %5d for pc %5d in %20.20s%s\n", what,
             generate_fun_obj_name(ctx->current, 1, 1), arc, int(site.offset),
             site.object && site.object->instance->name ? site.object->instance->name : "", extra);
}

static int prof_new_arc(ProfContext *ctx, ProfRecord *caller, const char *tag)
{
    // Numbering starts at 1, since index 0 means "no arc" in the site tables and ends a chain.
    int index = ctx->prof_arc_free + 1;
    // The array moves when it grows, so a ProfArc pointer held across this call would go stale;
    // that is why chains and site tables hold indexes. Starting from 5000 slots, index 4999
    // triggers the growth to 10000.
    if (index >= ctx->arc_capacity - 1) {
        int capacity = ctx->arc_capacity * 2;
        auto *grown = static_cast<ProfArc *>(prof_alloc(ctx, long(sizeof(ProfArc)) * capacity));
        std::memcpy(grown, ctx->arcs, sizeof(ProfArc) * size_t(ctx->arc_capacity));
        ctx->arcs = grown;
        ctx->arc_capacity = capacity;
    }
    ctx->prof_arc_free = index;
    ProfArc *a = &ctx->arcs[index];
    *a = ProfArc{};
    a->self = ctx->current;
    a->parent = caller;
    // The text is copied because callers build the tag in a local buffer. Function arcs are
    // matched by record and carry no tag.
    if (tag && ctx->current->kind != PROF_FUNCTION) a->tag = prof_strsave(ctx, tag);
    return index;
}

// The arc of the current record from `caller` at `site`: found and moved to
// the front of the site's chain, or created there. 0 without a site.
static int get_prof_arc(ProfContext *ctx, ProfRecord *caller, const char *tag, const ProfSite &site)
{
    ProfRecord *callee = ctx->current;
    // The callee is taken from ctx->current, so it must already be pushed, and not yet popped,
    // when this is called.
    if (!site.object || !callee || callee->kind < 0 || callee->kind > 2) return 0;
    // Refers to the object's site table, not to the arc array, and so stays valid when
    // prof_new_arc moves the arcs.
    int32_t &head = site.object->sites[site.offset];
    int previous = 0;
    for (int i = head; i; previous = i, i = ctx->arcs[i].next_at_site) {
        if (!check_arc_val(&ctx->arcs[i], caller, callee, tag)) continue;
        if (!previous) {
            prof_arc_trace("Upd", ctx, i, site);
            return i;
        }
        // Unlinks the arc and puts it first. In the chain 7, 4, 9 with 4 found: 7 now leads to 9,
        // 4 leads to 7, and the head becomes 4, giving 4, 7, 9. Sites called repeatedly the same
        // way are then found at the first step.
        ctx->arcs[previous].next_at_site = ctx->arcs[i].next_at_site;
        ctx->arcs[i].next_at_site = head;
        head = i;
        prof_arc_trace("Upl", ctx, i, site);
        return i;
    }
    int old = head;
    int i = prof_new_arc(ctx, caller, tag);
    ctx->arcs[i].next_at_site = old;
    site.object->sites[site.offset] = i;
    if (old) {
        char extra[32];
        std::snprintf(extra, sizeof extra, " new arc %5d", i);
        prof_arc_trace("Uln", ctx, old, site, extra);
    } else {
        prof_arc_trace("Add", ctx, i, site);
    }
    return i;
}

// The arc of `self` in the site's chain.
static ProfArc *prof_arc_of(ProfContext *ctx, const ProfSite &site, const ProfRecord *self)
{
    if (!site.object) return nullptr;
    // Takes the first arc with this callee and does not compare the parent. That picks the right
    // one because get_prof_arc put the arc of the call ahead of the others when the call began.
    for (int i = site.object->sites[site.offset]; i; i = ctx->arcs[i].next_at_site)
        if (ctx->arcs[i].self == self) return &ctx->arcs[i];
    return nullptr;
}

// Books a finished call. Its times go to the arc (if there is one), to the callee's totals, and to
// the parent's cur_desc. A callee with 2 s of its own and 3 s in its descendants adds 5 s to the
// parent's cur_desc and nothing to the parent's cur_self.
static void sum_prof_parent(ProfRecord *parent, ProfRecord *callee, ProfArc *arc)
{
    if (prof_trace()) {
        vsh_mesg("sum_prof_parent: arc %s [depth %d] -> ", parent->name ? parent->name : "", parent->depth);
        vsh_mesg("%s [depth %d]\n", callee->name ? callee->name : "", callee->depth);
    }
    if (arc) {
        sum_prof_time(&arc->tot_self, &callee->cur_self, "arc self %s", callee->name ? callee->name : "");
        sum_prof_time(&arc->tot_desc, &callee->cur_desc, nullptr);
    }
    sum_prof_time(&callee->tot_self, &callee->cur_self, "self %s", callee->name ? callee->name : "");
    sum_prof_time(&callee->tot_desc, &callee->cur_desc, nullptr);
    if (prof_trace())
        vsh_mesg("update parent %s [depth %d] desc of  %s [depth %d]\n", parent->name ? parent->name : "",
                 parent->depth, callee->name ? callee->name : "", callee->depth);
    sum_prof_time(&parent->cur_desc, &callee->cur_self, nullptr);
    sum_prof_time(&parent->cur_desc, &callee->cur_desc, nullptr);
}

// ------------------------------------------------------------------ the record stack

static bool prof_push(ProfContext *ctx, ProfRecord *r)
{
    // On a full stack nothing changes and the caller gives up the measurement of this call.
    if (ctx->stack_top - ctx->stack_base >= ctx->stack_capacity) return false;
    *ctx->stack_top++ = r;
    ctx->current = r;
    return true;
}

// Pops the current record; the parent (the root when none is left).
static ProfRecord *prof_pop(ProfContext *ctx, const ProfResource &now)
{
    if (ctx->stack_top > ctx->stack_base) ctx->stack_top--;
    if (ctx->stack_top > ctx->stack_base) {
        ctx->current = ctx->stack_top[-1];
        // The parent's clock restarts at the moment the callee ended, so the callee's span is not
        // charged to the parent as its own time.
        ctx->current->start = now;
        return ctx->current;
    }
    // With the stack empty nothing is being measured; the root only collects what its callees hand
    // up.
    ctx->current = nullptr;
    return &ctx->root;
}

// Charges the record being measured and gives the caller of what starts now.
static ProfRecord *prof_enter(ProfContext *ctx, ProfResource *snap)
{
    // The same snapshot closes the caller's span here and opens the callee's in the hook, so no
    // time falls between the two and none is counted twice.
    prof_resource(snap, 0);
    if (!ctx->current) return &ctx->root;
    add_resource(ctx->current, snap);
    return ctx->current;
}

static ProfContext *prof_open_context(void)
{
    ProfContext *ctx = prof_context();
    if (!ctx) ctx = alloc_prof_new();
    // Makes sure the running object has its records even if the hook then finds nothing to
    // measure. A closed context gives null, which stops all recording once the report's sums are
    // made.
    if (ctx && !ctx->closed) prof_object(ctx, _cpu.object);
    return ctx && !ctx->closed ? ctx : nullptr;
}

// ------------------------------------------------------------------ hooks

void sys_t_auto_on(int n)
{
    ProfContext *ctx = prof_open_context();
    if (!ctx) return;
    ProfObject *po = prof_object(ctx, _cpu.object);
    if (!po || n < 0 || n >= po->function_count) return;
    ProfResource snap;
    ProfRecord *caller = prof_enter(ctx, &snap);
    // The entry's word selects the record: 0 uses the function's base record, 1 or more the record
    // of that recursion depth.
    ProfRecord *callee = &po->functions[n];
    int d = callee->function_entry ? int(callee->function_entry->word) : 0;
    if (d > 0) callee = get_prof_stack(ctx, callee, d);
    if (!prof_push(ctx, callee)) return;
    AddressStackFrame *f = _cpu.frame ? _cpu.frame : _cpu.frame_base;
    // Must follow prof_push, because the arc is made for ctx->current.
    get_prof_arc(ctx, caller, nullptr, prof_call_site(ctx, f));
    // The cur_ times cover one call only and start again at each entry. An outer open call of the
    // same function keeps its values, because it uses the record of another depth.
    callee->cur_self = callee->cur_desc = ProfTimes{};
    callee->start = snap;
}

void sys_t_auto_off(AddressStackFrame *frame)
{
    ProfContext *ctx = prof_context();
    // Acts only when a function is on top; with a built-in or special section there the stack is
    // left alone, so a wrong record is not popped.
    if (!ctx || ctx->closed || !ctx->current || ctx->current->kind != PROF_FUNCTION) return;
    ProfResource snap;
    prof_resource(&snap, 0);
    ProfRecord *callee = ctx->current;
    callee->count++;
    add_resource(callee, &snap);
    // The frame still holds the return position noted at the call, so this leads to the same site,
    // and the same arc, as the entry did.
    ProfSite site = prof_call_site(ctx, frame);
    ProfArc *arc = prof_arc_of(ctx, site, callee);
    if (arc) {
        arc->count++;
        if (prof_trace()) {
            char extra[32];
            std::snprintf(extra, sizeof extra, " count %5d", arc->count);
            prof_arc_trace("Msr", ctx, int(arc - ctx->arcs), site, extra);
        }
    }
    // The pop comes first since it yields the parent that receives the sums; callee stays usable
    // because popping only moves the stack pointer.
    ProfRecord *parent = prof_pop(ctx, snap);
    sum_prof_parent(parent, callee, arc);
}

void sys_b_auto_on(void)
{
    ProfContext *ctx = prof_open_context();
    if (!ctx) return;
    ProfObject *po = prof_object(ctx, _cpu.object);
    int n = _cpu.builtin_number;
    if (!po || n < 0 || n >= po->builtin_count) return;
    ProfResource snap;
    // The caller is not needed yet: the arc of a built-in is made at its end, when sys_b_auto_off
    // has the tag that tells the calls apart.
    prof_enter(ctx, &snap);
    ProfRecord *r = &po->builtins[n];
    if (!prof_push(ctx, r)) return;
    r->cur_self = r->cur_desc = ProfTimes{};
    r->start = snap;
}

// The end of a built-in or special section on top of the stack.
static void prof_leave(ProfContext *ctx, const char *tag, const char *who)
{
    ProfResource snap;
    prof_resource(&snap, 0);
    ProfRecord *r = ctx->current;
    r->count++;
    add_resource(r, &snap);
    // r is still on top, so its caller is the record one below it, or the root when r is the only
    // one.
    ProfRecord *caller = ctx->stack_top - ctx->stack_base >= 2 ? ctx->stack_top[-2] : &ctx->root;
    // A special section directly under a 4GL function is placed at the position that function was
    // called from; under anything else it is placed at the built-in call being run.
    ProfSite site = caller->kind == PROF_FUNCTION && caller != &ctx->root && _cpu.frame
                        ? prof_call_site(ctx, _cpu.frame)
                        : prof_builtin_site(ctx);
    if (r->kind == PROF_BUILTIN) site = prof_builtin_site(ctx);
    // Needs r to be current, so it comes before prof_pop. The arc pointer is formed only
    // afterwards, as a new arc may have moved the array.
    int index = get_prof_arc(ctx, caller, tag, site);
    ProfArc *arc = index ? &ctx->arcs[index] : nullptr;
    if (arc) {
        arc->count++;
        if (prof_trace())
            vsh_mesg("Msr Arc for %20.20s@%20.20s at arc %5d for pc %5d in %20.20s count %5d\n",
                     generate_fun_obj_name(r, 0, 0), who, index, int(site.offset),
                     site.object && site.object->instance->name ? site.object->instance->name : "", arc->count);
    }
    ProfRecord *parent = prof_pop(ctx, snap);
    sum_prof_parent(parent, r, arc);
}

void sys_b_auto_off(const char *format, ...)
{
    ProfContext *ctx = prof_context();
    if (!ctx || ctx->closed || !ctx->current || ctx->current->kind != PROF_BUILTIN) return;
    char tag[512] = "";
    if (format) {
        // The tag is cut at 511 characters; the comparison of arcs looks at the first 8 only, the
        // rest serves display.
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(tag, sizeof tag, format, ap);
        va_end(ap);
    }
    prof_leave(ctx, tag, "vshell");
}

// Special sections are started from lower layers that do not know whether the running process is
// profiled, so the status bit is tested here before a context could be created for it.
static bool prof_running_is_profiled(void) { return proces_header && (_cpu.status & CPU_TIMING); }

void sys_s_auto_on(int id)
{
    if (!prof_running_is_profiled() || id < 0 || id >= PROF_SPECIALS) return;
    ProfContext *ctx = prof_open_context();
    if (!ctx) return;
    // A section that begins while another is on top is not pushed; the time goes on being charged
    // to the outer one.
    if (ctx->current && ctx->current->kind == PROF_SPECIAL && ctx->current->special_active) return;
    if (prof_trace()) vsh_mesg("sys_s_auto_on(%d)\n", id);
    ProfResource snap;
    prof_enter(ctx, &snap);
    ProfRecord *r = &ctx->specials[id];
    if (!prof_push(ctx, r)) return;
    r->special_active = 1;
    r->cur_self = r->cur_desc = ProfTimes{};
    r->start = snap;
}

void sys_s_auto_off(int id, const char *name, const char *tag, const char *detail)
{
    if (!prof_running_is_profiled()) return;
    ProfContext *ctx = prof_context();
    if (!ctx || ctx->closed || !ctx->current || ctx->current->kind != PROF_SPECIAL || !ctx->current->special_active)
        return;
    if (prof_trace())
        vsh_mesg("sys_s_auto_off(%d, \"%s\", \"%s\", \"%s\")\n", id, name ? name : "", tag ? tag : "",
                 detail ? detail : "");
    ProfRecord *r = ctx->current;
    // The first end of a section names its record for good; later names for the same id are
    // ignored.
    if (!r->name || !r->name[0]) r->name = prof_strsave(ctx, name ? name : "");
    char text[512];
    // The tag is cut or left-padded to 8 characters: "sql" gives five blanks and "sql". The detail
    // therefore begins at a fixed place, behind the part that check_arc_val compares.
    std::snprintf(text, sizeof text, "%8.8s%s", tag ? tag : "", detail ? detail : "");
    // Cleared before the record is popped, so the next sys_s_auto_on can open a section again.
    r->special_active = 0;
    prof_leave(ctx, text, "special");
}

void vdb_profile_callback(int flag)
{
    // Nonzero marks the start of a flush and zero its end, both on special section 1.
    if (flag) sys_s_auto_on(1);
    else sys_s_auto_off(1, "database flush pending updates/inserts/deletes", "flush db", "");
}

static void prof_each_running_timer(ProfContext *ctx, void (*f)(ProfRecord *, const ProfResource &),
                                    const ProfResource &snap)
{
    if (!ctx->last_timer) return;
    for (ProfRecord *t : ctx->timers)
        if (t && t->running) f(t, snap);
}

void prof_schedule_switch_out(void)
{
    // Reads the outgoing process through proces_header, so this must run before the scheduler
    // changes that pointer. It charges the current record and the running timers up to now.
    ProfContext *ctx = prof_context();
    if (!ctx || ctx->closed) return;
    ProfResource snap;
    prof_resource(&snap, 1);
    if (ctx->current) add_resource(ctx->current, &snap);
    prof_each_running_timer(ctx, [](ProfRecord *t, const ProfResource &s) { add_resource(t, &s); }, snap);
}

void prof_schedule_switch_in(void)
{
    // The counterpart, to be run once proces_header and _cpu belong to the incoming process. New
    // starts are set, so CPU time used by others in between is not charged here.
    ProfContext *ctx = prof_context();
    if (!ctx || ctx->closed) return;
    ProfResource snap;
    prof_resource(&snap, 1);
    if (ctx->current) ctx->current->start = snap;
    prof_each_running_timer(ctx, [](ProfRecord *t, const ProfResource &s) { t->start = s; }, snap);
}

// ------------------------------------------------------------------ closing

static void prof_add_list(ProfContext *ctx, ProfRecord *r) { ctx->list[ctx->list_count++] = r; }

static void assemble_proflist(ProfContext *ctx)
{
    // Needs an exact record_count, see alloc_prof_new. Order of the list: root, special sections,
    // functions and built-ins object by object, then the recursion records.
    ctx->list = static_cast<ProfRecord **>(prof_alloc(ctx, long(sizeof(ProfRecord *)) * (ctx->record_count + 1)));
    ctx->list_count = 0;
    prof_add_list(ctx, &ctx->root);
    for (ProfRecord &s : ctx->specials) prof_add_list(ctx, &s);
    for (ProfObject *po = ctx->objects; po; po = po->next) {
        ProfRecord *h = po->header;
        ProfTimes user{};
        ProfTimes builtin{};
        for (int i = 0; i < po->function_count; i++) {
            ProfRecord *r = &po->functions[i];
            prof_add_list(ctx, r);
            // A function without a finished call has nothing to add. It stays in the list all the
            // same.
            if (!r->count) continue;
            sum_prof_time(&user, &r->tot_self, nullptr);
            // Slot 0 is unused, as depth 0 is the base record itself. The loop ends at the first
            // empty slot, the deepest call or the end of the array, whichever comes first.
            for (int d = 1; d <= r->max_depth && d < r->depth_capacity && r->depth_records[d]; d++)
                sum_prof_time(&user, &r->depth_records[d]->tot_self, nullptr);
        }
        for (int i = 0; i < po->builtin_count; i++) {
            ProfRecord *r = &po->builtins[i];
            prof_add_list(ctx, r);
            if (!r->count) continue;
            sum_prof_time(&builtin, &r->tot_self, nullptr);
            if (r->name) {
                // Marks the three SQL built-ins so that they can be told apart later without
                // comparing names: 1 parse, 2 exec, 3 fetch.
                if (!std::strcmp(r->name, "sql.parse")) r->query_kind = 1;
                else if (!std::strcmp(r->name, "sql.exec")) r->query_kind = 2;
                else if (!std::strcmp(r->name, "sql.fetch")) r->query_kind = 3;
            }
        }
        // The object's header record receives the own time of all its functions, recursion
        // included, and of its built-ins. Descendant time is left out, since it would count the
        // same seconds again.
        sum_prof_time(&h->tot_self_b, &user, nullptr);
        sum_prof_time(&h->tot_self_b, &builtin, nullptr);
        if (prof_trace()) {
            const char *name = po->instance->name ? po->instance->name : "";
            vsh_mesg("3gl   function sum for %s: utime %7.3f stime %7.3f rtime %7.3f\n", name,
                     prof_seconds(user.utime), prof_seconds(user.stime), prof_seconds(user.rtime));
            vsh_mesg("vshell function sum for %s: utime %7.3f stime %7.3f rtime %7.3f\n", name,
                     prof_seconds(builtin.utime), prof_seconds(builtin.stime), prof_seconds(builtin.rtime));
        }
    }
    for (ProfPoolBlock *b = ctx->pool; b; b = b->next)
        for (int i = 0; i < b->used; i++) prof_add_list(ctx, &b->records[i]);
}

// A sum of times compared as the report compares them: the seconds added
// up first, the nanoseconds only when those are equal.
struct ProfKey {
    int64_t sec, nsec;
    bool operator==(const ProfKey &o) const { return sec == o.sec && nsec == o.nsec; }
    bool operator>(const ProfKey &o) const { return sec != o.sec ? sec > o.sec : nsec > o.nsec; }
};
static ProfKey prof_key(std::initializer_list<const ProfTime *> times)
{
    ProfKey k{0, 0};
    for (const ProfTime *t : times) {
        // The nanoseconds are not carried into seconds: 0.6 s plus 0.6 s gives {0, 1200000000},
        // which ranks below {1, 0}.
        k.sec += t->sec;
        k.nsec += t->nsec;
    }
    return k;
}
static bool prof_descending(const ProfKey &ka, const ProfKey &kb, const ProfRecord *a, const ProfRecord *b)
{
    // Strict comparisons throughout: two records with equal times and counts give false both ways,
    // as std::stable_sort requires.
    if (!(ka == kb)) return ka > kb;
    return a->count > b->count;
}

// Report orders: user plus system time (or real time) of tot_self_b, or of
// tot_self and tot_desc together, descending, then count descending.
bool compar_self_ustime_count(const ProfRecord *a, const ProfRecord *b)
{
    return prof_descending(prof_key({&a->tot_self_b.utime, &a->tot_self_b.stime}),
                           prof_key({&b->tot_self_b.utime, &b->tot_self_b.stime}), a, b);
}
bool compar_self_rtime_count(const ProfRecord *a, const ProfRecord *b)
{
    return prof_descending(prof_key({&a->tot_self_b.rtime}), prof_key({&b->tot_self_b.rtime}), a, b);
}
bool compar_tot_ustime_count(const ProfRecord *a, const ProfRecord *b)
{
    return prof_descending(
        prof_key({&a->tot_self.utime, &a->tot_self.stime, &a->tot_desc.utime, &a->tot_desc.stime}),
        prof_key({&b->tot_self.utime, &b->tot_self.stime, &b->tot_desc.utime, &b->tot_desc.stime}), a, b);
}
bool compar_tot_rtime_count(const ProfRecord *a, const ProfRecord *b)
{
    return prof_descending(prof_key({&a->tot_self.rtime, &a->tot_desc.rtime}),
                           prof_key({&b->tot_self.rtime, &b->tot_desc.rtime}), a, b);
}

// Ends every 4GL call still open, innermost first, as if it returned; the
// address stack itself stays as it is.
static void prof_end_open_calls(ProfContext *ctx)
{
    if (!_cpu.frame || !_cpu.frame_base) return;
    for (AddressStackFrame *f = _cpu.frame; f >= _cpu.frame_base && ctx->current; f--) {
        // Frames that do not belong to a 4GL function entry have no record on the stack and are
        // passed over.
        if (!f->entry || f->entry[0] != SUB_TEXT) continue;
        ObjectInProcess *o = f->object;
        // The function number is stored high byte first: the bytes 0x01 and 0x2C give 1 * 256 + 44
        // = 300. It is checked against function_count before it is used as an index.
        uint32_t number = uint32_t(f->entry[5]) << 8 | f->entry[6];
        // Lowers the recursion depth for the ended call, and never below zero.
        if (o && number < uint32_t(o->function_count) && o->functions[number].word > 0) o->functions[number].word--;
        sys_t_auto_off(f);
    }
}

// Ends the measurement of a process and computes totals and ranks. Returns -1 when the process was
// never profiled, else 0; a second call finds the context closed and leaves the results alone.
int prof_close(ProcessHeader *process)
{
    if (!process || !process->profiling) return -1;
    ProcessHeader *was = proces_header;
    const CpuState saved = _cpu;
    // The helpers below work on proces_header and _cpu, so the process being closed is made
    // current for the duration. The running process's registers are stored first, and both globals
    // are put back at the end.
    if (process != was) {
        if (was) was->cpu = _cpu;
        proces_header = process;
        _cpu = process->cpu;
    }
    auto *ctx = static_cast<ProfContext *>(process->profiling);
    ProfResource snap;
    prof_resource(&snap, 0);
    if (!ctx->closed) {
        if (_cpu.status & CPU_TIMING) {
            // Built-ins and sections above the open calls end first.
            while (ctx->current && ctx->current->kind != PROF_FUNCTION) {
                ctx->current->count++;
                prof_pop(ctx, snap);
            }
            prof_end_open_calls(ctx);
        }
        // Records still on the stack get a count, because the totals below leave out records whose
        // count is 0.
        for (ProfRecord **r = ctx->stack_base; r < ctx->stack_top; r++) (*r)->count++;
        ctx->stack_top = ctx->stack_base;
        // The root is never popped, so its gathered descendant time is moved to its totals here.
        ctx->root.tot_desc = ctx->root.cur_desc;
        assemble_proflist(ctx);
        std::stable_sort(ctx->list, ctx->list + ctx->list_count, compar_self_ustime_count);
        ctx->total_utime = ctx->total_stime = ctx->total_rtime = 0;
        for (int i = 0; i < ctx->list_count; i++) {
            ProfRecord *r = ctx->list[i];
            r->rank = i + 1;
            if (!r->count) continue;
            // Only own time is added up. Descendant time is the own time of other records, so
            // including it would count the same seconds several times.
            ctx->total_utime += prof_seconds(r->tot_self.utime);
            ctx->total_stime += prof_seconds(r->tot_self.stime);
            ctx->total_rtime += prof_seconds(r->tot_self.rtime);
            if (prof_trace())
                vsh_mesg("%-30.30s count %5d utime + stime %7.3f rtime %7.3f\n", generate_fun_obj_name(r, 1, 1),
                         r->count, prof_seconds(r->tot_self.utime) + prof_seconds(r->tot_self.stime),
                         prof_seconds(r->tot_self.rtime));
        }
        // From here on the hooks return at once, so the ranks and totals stay as they are while
        // the report is written.
        ctx->closed = 1;
        ctx->current = nullptr;
    }
    // Outside the test for a closed context, so timers started since are stopped as well. Clearing
    // `running` keeps a repeated call from adding the same span again.
    for (ProfRecord *t : ctx->timers) {
        if (!t || !t->running) continue;
        t->count++;
        t->running = 0;
        add_resource(t, &snap);
    }
    if (process != was) {
        // The process keeps the registers as they are now; the caller gets back the copy taken on
        // entry.
        process->cpu = _cpu;
        proces_header = was;
        _cpu = saved;
    }
    return 0;
}

// Works only after prof_close, which builds the list. Depth 0 finds a base record and higher
// values a recursion record. Depth counts from 0 here, so the record shown as "[depth 2]" is asked
// for with 1. Among equal names the best ranked one is returned.
ProfRecord *prof_find_record(ProfContext *ctx, const char *name, int depth)
{
    if (!ctx || !ctx->list) return nullptr;
    for (int i = 0; i < ctx->list_count; i++) {
        ProfRecord *r = ctx->list[i];
        if (r->name && !std::strcmp(r->name, name) && r->depth == depth &&
            (depth > 0 ? r->depth_capacity == -1 : r->depth_capacity != -1))
            return r;
    }
    return nullptr;
}

// ------------------------------------------------------------------ switching on and the exit

static bool prof_exits_plainly(const char *name)
{
    if (!name) return false;
    // This name must match in full and is profiled when profile_all is 1; the names below match as
    // part of the object name and count only when profile_all is above 0.
    if (profile_all != 1 && !std::strcmp(name, "oxqstpstdlib")) return true;
    if (profile_all > 0)
        for (const char *s : {"xqstpmsg", "xqstpmess", "oxqstptcserver", "xqstpdisp", "xqstppollmess", "xqdsk",
                              "xqstpcputime", "xqstpsplclose", "xqstpsplopen", "xqstpoledae"})
            if (std::strstr(name, s)) return true;
    return false;
}

char profile_object[17] = "oxqstpprofprint";

// Set while the profile printer is being created: its process is never profiled.
static bool prof_starting_printer;

// Builds the report's path from the directory setting, the system process id, the object name and
// the 4GL process id. System process 812 running "oabc" as process 7 with directory /tmp gives
// /tmp/profile.812.oabc.7.html.
std::string prof_report_name(void)
{
    ProcessHeader *p = proces_header;
    std::string directory;
    const char *dir = prof_dir ? prof_dir : "";
    if (!*dir) {
        directory = get_vse_tmp();
    } else if (dir[0] == '/') {
        directory = dir;
    } else {
        // A relative directory lies below HOME; without a HOME, below the
        // temporary directory.
        const char *home = getvar("HOME");
        directory = std::string(home && *home ? home : get_vse_tmp()) + "/" + dir;
    }
    char object[PROC_NAME_SIZE + 1];
    std::snprintf(object, sizeof object, "%s", p ? p->object_name : "");
    // Trailing blanks of the object name are cut off so that they do not end up in the file name.
    for (size_t n = std::strlen(object); n && object[n - 1] == ' ';) object[--n] = '\0';
    char name[4096];
    std::snprintf(name, sizeof name, "%s/profile.%d.%s.%d.html", directory.c_str(), int(getpid()), object,
                  p ? p->pid : 0);
    return name;
}

// Return 0 lets the exit go on; 1 means the process was put to sleep for the printer and the exit
// must not be completed now.
int prof_profiled_exit(void)
{
    ProcessHeader *p = proces_header;
    if (!p || prof_exits_plainly(p->object_name)) return 0;
    prof_close(p);
    const std::string file = prof_report_name();
    // If no report could be written there is nothing to hand over, and the exit goes on as usual.
    if (dump_prof_arc_info(file.c_str()) != 0) return 0;
    if (!prof_client || !*prof_client) return 0;

    // The hand-over: the printer runs as a child of the exiting process,
    // whose exit runs again (without a report) when the child's end wakes it.
    prof_starting_printer = true;
    ProcessHeader *printer = exec_process(profile_object, 1);
    // Cleared straight after the creation, whether it worked or not, so that processes created
    // later are profiled again.
    prof_starting_printer = false;
    if (!printer) {
        mul_vsh_error("Cannot find 3GL profiler '%s'\n", profile_object);
        return 0;
    }
    // Lasting mark on the printer: init_profile_mode refuses timing for it also after
    // prof_starting_printer is cleared.
    printer->timing_exempt = 1;
    char *argv[3] = {const_cast<char *>(file.c_str()), prof_client, nullptr};
    gen_arg_tbl_ptr(printer, argv);
    // The status is set in the live registers and copied to the process's stored ones, so both
    // agree before the process sleeps and its slice is ended.
    _cpu.status |= CPU_ENTRY | SYS_PRINTER_WAIT;
    p->cpu.status = _cpu.status;
    make_sleeping(p);
    interp_end_slice();
    return 1;
}

// Decides whether a process is timed. The result is the status bit to use, CPU_TIMING or 0, and
// the same bit is set in the process's stored status when a process is given.
uint32_t init_profile_mode(const char *, uint32_t object_flags, ProcessHeader *process)
{
    if (!kernel_hz) kernel_hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    if (prof_starting_printer || (process && process->timing_exempt)) {
        if (process) process->cpu.status &= ~CPU_TIMING;
        return 0;
    }
    // Timing is on when the object was built for profiling or when profile_all asks for it
    // whatever the object says.
    if (!(object_flags & OBJ_PROFILE) && profile_all == 0) return 0;
    // The exit hook is installed only once something is profiled; until then exits do not pass
    // through the profiler.
    sys_services.profiled_exit = prof_profiled_exit;
    if (process) process->cpu.status |= CPU_TIMING;
    return CPU_TIMING;
}

// ------------------------------------------------------------------ query ids

static uint32_t prof_text_hash(const char *text)
{
    // FNV-1a over the bytes, wrapping at 32 bits, then reduced to a bucket 0..796. Reading as
    // unsigned char keeps bytes above 127 from being sign-extended.
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) h = (h ^ *p) * 16777619u;
    return h % PROF_QUERY_BUCKETS;
}

// Gives queries with the same SQL text the same id, so their times can be reported together.
// Without a text it only reads the id the query already has, 0 when there is no query.
int prof_map_qid(void *query, const char *sql_text)
{
    SqlQuery *handle = static_cast<SqlQuery *>(query);
    if (!sql_text) return query ? sql_get_prof_qid(handle) : 0;
    ProfContext *ctx = prof_context();
    if (!ctx) return 0;
    if (!ctx->query_ids)
        ctx->query_ids = static_cast<ProfQueryId **>(prof_alloc(ctx, long(sizeof(ProfQueryId *)) * PROF_QUERY_BUCKETS));
    // A reference to the bucket itself, so that the assignment at the end links the new entry into
    // the table.
    ProfQueryId *&head = ctx->query_ids[prof_text_hash(sql_text)];
    for (ProfQueryId *q = head; q; q = q->next) {
        // Different texts can share a bucket, so the full text decides.
        if (std::strcmp(q->text, sql_text) != 0) continue;
        if (query) sql_set_prof_qid(handle, q->id);
        return q->id;
    }
    // Without a handle (a failed parse) nothing is stored and no id given.
    if (!query) return 0;
    auto *q = static_cast<ProfQueryId *>(prof_alloc(ctx, sizeof(ProfQueryId)));
    q->text = prof_strsave(ctx, sql_text);
    // For a new text the id comes from the call with 0 and is kept here; later queries with this
    // text are given that id.
    q->id = sql_set_prof_qid(handle, 0);
    q->next = head;
    head = q;
    return q->id;
}
