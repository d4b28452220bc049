// The evaluation stack made ready as it grows.
//
// Every push relies on the entry it lands on being ready: its cell points at
// the entry's own temporary, whose name is the empty name. A process's stack
// is allocated whole (S_STACK entries and the guard entries) and cleared,
// but its entries are made ready only as far as the stack can reach: a few
// pages at its creation, then more, in whole pages, when an instruction
// could otherwise start beyond the ready part. The rest stays untouched, so
// its pages are not asked from the kernel by a process that never goes deep.
//
// Invariants:
//  - Nothing writes an entry at or beyond a stack's ready mark: the loops
//    start an instruction only up to interp_stack_last() (guard entries
//    below the mark, as below the stack's real end), and code that pushes
//    beyond the stack top outside the loops readies its entries first
//    (interp_stack_reach).
//  - The ready mark only moves up, so every entry the stack top ever stood
//    on stays ready (a retry or the debugger's resume may go back there).
//  - A stack this module was not told about (a test's own entries) is taken
//    as ready to its end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "mir/mir/interp.h"

namespace {

// One stack made by the loader: its entries and how far they are ready.
struct StackReady {
    VmStackEntry *base;
    long entries;   // allocated, guard entries included
    long ready;     // entries [0, ready) are ready
};

// Sorted by base: a VM runs many processes, and the look-up comes at every
// switch from one process's slice to another's.
std::vector<StackReady> stack_table;

std::vector<StackReady>::iterator stack_place(const VmStackEntry *base)
{
    return std::lower_bound(stack_table.begin(), stack_table.end(), base,
                            [](const StackReady &s, const VmStackEntry *b) { return s.base < b; });
}

// Entries readied at a stack's creation, and the unit the mark moves in:
// one page of entries each.
constexpr long STACK_READY_UNIT = 4096 / long(sizeof(VmStackEntry));
constexpr long STACK_READY_FIRST = 4 * STACK_READY_UNIT;

StackReady *stack_record(const VmStackEntry *base)
{
    auto it = stack_place(base);
    return it != stack_table.end() && it->base == base ? &*it : nullptr;
}

// The last entry an instruction may start at without a look at the stack,
// for a stack ready up to `ready` of `entries`: the stack's real last entry
// once all is ready, else the guard entries' distance below the mark.
VmStackEntry *stack_last_of(VmStackEntry *base, long entries, long ready)
{
    long last = long(S_STACK) - 1;
    if (ready < entries && ready - 1 - INTERP_STACK_GUARD < last) last = ready - 1 - INTERP_STACK_GUARD;
    return base + last;
}

// Asks the kernel for the whole pages of [p, p + bytes) at once, writable,
// when there are two or more: the entries are written one after the other
// right after, and one request costs the kernel about half of what one
// fault per page does. A kernel that does not know the request leaves the
// pages to fault in one by one.
void stack_prefault(void *p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t lo = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t hi = (uintptr_t(p) + bytes) & ~(page - 1);
    if (hi > lo + page) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Makes entries [s->ready, want) of the stack ready (want within it).
void stack_ready_to(StackReady *s, long want)
{
    if (want <= s->ready) return;
    VmStackEntry *from = s->base + s->ready;
    stack_prefault(from, sizeof(VmStackEntry) * size_t(want - s->ready));
    for (VmStackEntry *e = from; e < s->base + want; ++e) {
        e->temp.name = vm_empty_name;
        e->cell = &e->temp;
    }
    s->ready = want;
}

} // namespace

InterpStackLimit interp_stack_limit = {nullptr, INT_MIN, nullptr};

// The limit of the stack used before the current one: processes that hand
// the processor to each other (a message and its answer) switch between two
// stacks at every slice, and the look-up would come at each of them.
InterpStackLimit interp_stack_limit_before = {nullptr, INT_MIN, nullptr};

// The limits are worked out again at their next use.
static void stack_limit_forget(void)
{
    interp_stack_limit = {nullptr, INT_MIN, nullptr};
    interp_stack_limit_before = {nullptr, INT_MIN, nullptr};
}

VmStackEntry *interp_stack_last_slow(void)
{
    VmStackEntry *base = _cpu.stack_base;
    if (base && interp_stack_limit_before.base == base && interp_stack_limit_before.s_stack == S_STACK) {
        std::swap(interp_stack_limit, interp_stack_limit_before);
        return interp_stack_limit.last;
    }
    const StackReady *s = base ? stack_record(base) : nullptr;
    VmStackEntry *last = s ? stack_last_of(base, s->entries, s->ready) : base + (long(S_STACK) - 1);
    // (Kept only for a stack that is there: the inline look of
    // interp_stack_near_end then needs no test of its own for one that is not.)
    if (base && S_STACK > 0) {
        if (interp_stack_limit.base) interp_stack_limit_before = interp_stack_limit;
        interp_stack_limit = {base, S_STACK, last};
    }
    return last;
}

void interp_stack_new(VmStackEntry *base, long entries)
{
    if (!base || entries <= 0) return;
    auto it = stack_place(base);
    if (it == stack_table.end() || it->base != base) it = stack_table.insert(it, StackReady{base, entries, 0});
    StackReady *s = &*it;
    // (A stack made where an ended process's was: its entries were cleared
    // again with the allocation.)
    *s = StackReady{base, entries, 0};
    stack_ready_to(s, entries < STACK_READY_FIRST ? entries : STACK_READY_FIRST);
    stack_limit_forget();
}

void interp_stack_gone(const VmStackEntry *base)
{
    if (!base) return;
    auto it = stack_place(base);
    if (it != stack_table.end() && it->base == base) stack_table.erase(it);
    if (interp_stack_limit.base == base || interp_stack_limit_before.base == base) stack_limit_forget();
}

void interp_stack_reach(const VmStackEntry *top, long ticks)
{
    VmStackEntry *base = _cpu.stack_base;
    StackReady *s = base ? stack_record(base) : nullptr;
    if (!s || s->ready >= s->entries || !top) return;
    // Instructions may start up to top + ticks: the guard entries beyond
    // that are written by the last of them at most.
    long want = long(top - base) + (ticks > 0 ? ticks : 0) + 1 + INTERP_STACK_GUARD;
    if (want <= s->ready) return;
    want = (want + STACK_READY_UNIT - 1) / STACK_READY_UNIT * STACK_READY_UNIT;
    if (want > s->entries) want = s->entries;
    stack_ready_to(s, want);
    stack_limit_forget();
}

long interp_stack_ready_entries(const VmStackEntry *base)
{
    const StackReady *s = base ? stack_record(base) : nullptr;
    return s ? s->ready : -1;
}
