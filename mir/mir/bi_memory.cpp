// Memory and based-variable built-ins: memory for BASED variables, based
// variables placed on the memory of another variable of the same process,
// stepping through it, and raw copies, fills and comparisons.
//
// Invariants:
//  - Sizes, products and byte counts built from 4GL longs are computed in
//    64 bits and checked (1 .. 2^31 - 1 bytes) before anything is allocated
//    or changed.
//  - Every placement made by at.base is recorded; when the owner's memory is
//    freed or moved by free.mem or alloc.mem, every based variable placed on
//    it is left without data (the zero-pointer error on use), never pointing
//    at freed memory. A variable placed on borrowed memory is never itself
//    freed or resized in place: free.mem detaches it, alloc.mem gives it
//    memory of its own.
//  - A placement on a variable of another 4GL process (at.base with a
//    process id, base.extern) records that process as the owner; when it
//    ends, every variable placed on its memory is left without data. A
//    placement on a variable that is itself placed records the first
//    owner, whose end is what frees the memory.
#include "mir/mir/bi_memory.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

namespace {

constexpr int64_t MEM_MAX_BYTES = INT32_MAX;

// One placement: a based variable on the memory [start, end) of another
// variable, both of process `pid` (whose memory id was `memory_id`).
struct MemBorrow {
    VmValueCell *borrower;
    int32_t pid;
    int32_t memory_id;
    const char *start, *end;
    int32_t owner_pid;
    int32_t owner_memory_id;
    // base.extern shares the owner's descriptor and size: the borrower's
    // own are put back when the placement ends.
    bool shared_shape;
    char *own_base;
    int32_t own_size;
};
std::vector<MemBorrow> mem_borrows;

// A block alloc.mem gave a variable: only such a block is resized or freed
// (a based variable may also hold memory placed by the interpreter's base
// statement, which is not its own).
struct MemOwned {
    VmValueCell *cell;
    char *block;
    int32_t pid;
    int32_t memory_id;
};
std::vector<MemOwned> mem_owned;

int mem_pid() { return proces_header ? proces_header->pid : -1; }
int mem_memory_id() { return proces_header ? proces_header->memory_id : 0; }

// Drops the records of processes that ended (their cells are gone).
void mem_prune()
{
    std::erase_if(mem_borrows, [](const MemBorrow &b) {
        ProcessHeader *p = get_process(b.pid);
        return !p || p->memory_id != b.memory_id;
    });
}

bool mem_owns(const VmValueCell *c)
{
    std::erase_if(mem_owned, [](const MemOwned &o) {
        ProcessHeader *p = get_process(o.pid);
        return !p || p->memory_id != o.memory_id;
    });
    for (const MemOwned &o : mem_owned)
        if (o.cell == c && o.block == c->value.p.data) return true;
    return false;
}

void mem_set_owned(VmValueCell *c, char *block)
{
    std::erase_if(mem_owned, [c](const MemOwned &o) { return o.cell == c; });
    if (block) mem_owned.push_back({c, block, mem_pid(), mem_memory_id()});
}

void mem_restore_shape(const MemBorrow &b)
{
    if (!b.shared_shape) return;
    if (b.borrower->flags & SYM_ARRAY) b.borrower->value.p.base = b.own_base;
    b.borrower->size = b.own_size;
}

void mem_forget_borrower(const VmValueCell *c)
{
    std::erase_if(mem_borrows, [c](const MemBorrow &b) {
        if (b.borrower != c) return false;
        mem_restore_shape(b);
        return true;
    });
}

void mem_detach(VmValueCell *c)
{
    c->value.p.data = nullptr;
    if (!(c->flags & SYM_ARRAY)) c->value.p.base = nullptr;
    c->data_end = nullptr;
}

// Leaves a borrower without data and puts its own shape back.
void mem_detach_borrow(const MemBorrow &b)
{
    mem_restore_shape(b);
    mem_detach(b.borrower);
}

// Every variable placed on [start, end) loses its data.
void mem_detach_borrowers_of(const char *start, const char *end)
{
    mem_prune();
    std::erase_if(mem_borrows, [&](const MemBorrow &b) {
        if (b.start >= end || b.end <= start) return false;
        mem_detach_borrow(b);
        return true;
    });
}

int mem_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

const char *mem_name(const VmValueCell *c) { return c && c->name ? c->name : ""; }

uint32_t mem_kind(const VmValueCell *c) { return c ? (c->flags & SYM_KIND_ARRAY) : 0; }

int mem_elem_size(const VmValueCell *c)
{
    switch (c->flags & SYM_KIND) {
    case SYM_LONG: return 4;
    case SYM_DOUBLE: return 8;
    default: return 1;
    }
}

// Rewrites an array's descriptor from the last dimension to the first with
// the given counts (internal order); the element count.
int64_t mem_rewrite_descriptor(VmValueCell *c, const int64_t *counts, int n)
{
    int32_t *pairs = const_cast<int32_t *>(vm_dims_pairs(c));
    int64_t m = 1;
    for (int i = n - 1; i >= 0; --i) {
        if (pairs) {
            pairs[2 * i] = int32_t(m);
            pairs[2 * i + 1] = int32_t(counts[i]);
        }
        m *= counts[i];
    }
    return m;
}

}  // namespace

int vis_alloc_mem(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (!c || !(c->flags & SYM_BASED) || !(c->flags & (SYM_ARRAY | SYM_STRING)) || argc - 1 != c->dims ||
        c->dims < 1 || c->dims > 32) {
        mul_vsh_error("Program error in alloc memory sym '%s'", mem_name(c));
        return mem_long(-1);
    }
    int n = c->dims;
    int64_t counts[32];
    bool string = c->flags & SYM_STRING;
    // The string length (argument 2) is the last internal dimension.
    for (int k = 0; k < n; ++k) {
        int64_t v = get_lval(vm_arg(k + 2));
        if (string && k == 0 && (c->flags & SYM_ZSS_STRING) && locale.internal_factor > 1)
            v *= locale.internal_factor;
        if (v < 1) {
            mul_vsh_error("Illegal value for size argument (%d) for sym '%s'", int32_t(v), mem_name(c));
            return mem_long(v < INT32_MIN ? INT32_MIN : int32_t(v));
        }
        int at = string ? (k == 0 ? n - 1 : k - 1) : k;
        counts[at] = v;
    }
    int64_t product = 1;
    for (int i = 0; i < n; ++i) {
        product *= counts[i];
        if (product > MEM_MAX_BYTES) break;
    }
    int64_t bytes = product * mem_elem_size(c);
    if (product > MEM_MAX_BYTES || bytes > MEM_MAX_BYTES) {
        mul_vsh_error("Illegal value for size argument (%d) for sym '%s'", -5, mem_name(c));
        return mem_long(-5);
    }
    // All checks passed: memory and descriptor change from here on.
    char *old = c->value.p.data;
    int32_t old_bytes = old ? int32_t(c->data_end - old) : 0;
    if (old && !mem_owns(c)) {
        // Memory that is not the variable's own (placed on another
        // variable) is not resized: the variable gets memory of its own.
        mem_forget_borrower(c);
        old = nullptr;
        old_bytes = 0;
    }
    char *data;
    if (old) {
        mem_detach_borrowers_of(old, old + old_bytes);
        data = static_cast<char *>(mal_realloc(old, long(bytes)));
    } else {
        data = static_cast<char *>(mal_allocater(long(bytes), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                                                 mem_memory_id()));
    }
    if (!data) {
        mul_vsh_error("Out of memory");
        return mem_long(-1);
    }
    if (string && bytes > old_bytes) std::memset(data + old_bytes, ' ', size_t(bytes - old_bytes));
    if (c->flags & SYM_ARRAY) {
        int64_t elements = mem_rewrite_descriptor(c, counts, n);
        c->size = string ? int32_t(counts[n - 1]) : int32_t(elements);
    } else {
        c->size = int32_t(bytes);
        c->value.p.base = data;
    }
    c->value.p.data = data;
    c->data_end = data + bytes;
    mem_set_owned(c, data);
    return mem_long(0);
}

int vis_free_mem(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (!c || !(c->flags & SYM_BASED) || !c->value.p.data) return 5;
    if (!mem_owns(c)) {
        // Placed on another variable's memory: only the placement ends.
        mem_forget_borrower(c);
        mem_detach(c);
        return 5;
    }
    mem_detach_borrowers_of(c->value.p.data, c->data_end);
    mal_free(c->value.p.data);
    mem_set_owned(c, nullptr);
    mem_detach(c);
    return 5;
}

namespace {

// Capacity of one side of copy.mem in bytes, or -1 for a kind it does not
// support.
int64_t mem_capacity(const VmValueCell *c, bool counted)
{
    switch (mem_kind(c)) {
    case SYM_STRING: return c->size;
    case SYM_STRING | SYM_POINTER: return counted ? c->data_end - c->value.p.data : c->size;
    case SYM_LONG | SYM_POINTER:
    case SYM_DOUBLE | SYM_POINTER:
    case SYM_LONG | SYM_ARRAY:
    case SYM_DOUBLE | SYM_ARRAY:
    case SYM_STRING | SYM_ARRAY: return c->data_end - c->value.p.data;
    default: return -1;
    }
}

bool mem_scalar(const VmValueCell *c, bool counted)
{
    uint32_t k = mem_kind(c);
    return k == SYM_LONG || k == SYM_DOUBLE ||
           (!counted && (k == (SYM_LONG | SYM_POINTER) || k == (SYM_DOUBLE | SYM_POINTER)));
}

}  // namespace

int vis_copy_mem(int argc)
{
    VmValueCell *dst = argc >= 1 ? vm_arg(1) : nullptr, *src = argc >= 2 ? vm_arg(2) : nullptr;
    if (!dst || !src) return mem_long(-1);
    if ((src->flags & SYM_KIND) != (dst->flags & SYM_KIND)) {
        mul_vsh_error("copy.mem type mismatch - src 0%o != dst 0%o", src->flags & SYM_KIND, dst->flags & SYM_KIND);
        return mem_long(-1);
    }
    bool counted = argc >= 3;
    if (mem_scalar(dst, counted)) {
        if (mem_scalar(src, counted)) {
            if ((dst->flags & SYM_KIND) == SYM_DOUBLE) put_dval(dst, get_dval(src));
            else put_lval(dst, get_lval(src));
        }
        return mem_long(0);
    }
    int64_t dcap = mem_capacity(dst, counted), scap = mem_capacity(src, counted);
    if (dcap < 0 || scap < 0) {
        mul_vsh_error("copy.mem not support flag\n");
        return mem_long(-1);
    }
    if (!dst->value.p.data || !src->value.p.data) {
        zero_error_handler(dst->value.p.data ? src : dst, "copy.mem");
        return 5;
    }
    int64_t bytes = dcap < scap ? dcap : scap;
    if (counted) {
        int64_t limit = int64_t(get_lval(vm_arg(3))) * mem_elem_size(src);
        if (limit < bytes) bytes = limit;
    }
    if (bytes < 0) {
        mul_vsh_error("copy.mem of %d bytes\n", int32_t(bytes < INT32_MIN ? INT32_MIN : bytes));
        return mem_long(-1);
    }
    // memmove copies backwards where the source lies below and reaches in.
    if (bytes > 0 && dst->value.p.data != src->value.p.data)
        std::memmove(dst->value.p.data, src->value.p.data, size_t(bytes));
    return mem_long(0);
}

int vis_set_mem(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (!c || argc < 2) return mem_long(-1);
    bool counted = argc >= 3;
    int64_t r = counted ? get_lval(vm_arg(3)) : 0;
    if (counted && r < 1) return mem_long(0);
    VmValueCell *value = vm_arg(2);
    uint32_t k = mem_kind(c);
    if (k == SYM_LONG || k == SYM_DOUBLE ||
        (!counted && (k == (SYM_LONG | SYM_POINTER) || k == (SYM_DOUBLE | SYM_POINTER)))) {
        if ((c->flags & SYM_KIND) == SYM_DOUBLE) put_dval(c, get_dval(value));
        else put_lval(c, get_lval(value));
        return mem_long(0);
    }
    if (!(k == SYM_STRING || k == (SYM_STRING | SYM_POINTER) || k == (SYM_STRING | SYM_ARRAY) ||
          k == (SYM_LONG | SYM_ARRAY) || k == (SYM_DOUBLE | SYM_ARRAY) || k == (SYM_LONG | SYM_POINTER) ||
          k == (SYM_DOUBLE | SYM_POINTER))) {
        mul_vsh_error("set.mem not support flag\n");
        return mem_long(-1);
    }
    if (!c->value.p.data) {
        zero_error_handler(c, "set.mem");
        return mem_long(-1);
    }
    if (c->flags & SYM_STRING) {
        char pattern[8192];
        _get_sval(value, pattern, sizeof pattern, 2);
        int64_t plen = int64_t(std::strlen(pattern));
        if (plen == 0) {
            pattern[0] = (c->flags & SYM_FIXED) ? ' ' : '\0';
            plen = 1;
        }
        int64_t area = (k == (SYM_STRING | SYM_POINTER) && counted) ? c->data_end - c->value.p.data
                                                                     : sym_size(c);
        // Never past the memory the variable holds.
        if (c->data_end && c->data_end - c->value.p.data < area) area = c->data_end - c->value.p.data;
        if (!counted || r * plen > area) r = area / plen;
        if (plen == 1) {
            std::memset(c->value.p.data, pattern[0], size_t(r));
        } else {
            for (int64_t i = 0; i < r; ++i) std::memcpy(c->value.p.data + i * plen, pattern, size_t(plen));
        }
        return mem_long(0);
    }
    int64_t elements = (c->flags & SYM_ARRAY) ? c->size : (c->data_end - c->value.p.data) / mem_elem_size(c);
    if (c->data_end) {
        int64_t fits = (c->data_end - c->value.p.data) / mem_elem_size(c);
        if (fits < elements) elements = fits;
    }
    if (counted && r < elements) elements = r;
    if ((c->flags & SYM_KIND) == SYM_DOUBLE) {
        double v = get_dval(value);
        for (int64_t i = 0; i < elements; ++i) std::memcpy(c->value.p.data + 8 * i, &v, 8);
    } else {
        int32_t v = get_lval(value);
        for (int64_t i = 0; i < elements; ++i) std::memcpy(c->value.p.data + 4 * i, &v, 4);
    }
    return mem_long(0);
}

namespace {

int mem_bytes_compare(const char *a, const char *b, int64_t n)
{
    if (n <= 0) return 0;
    int r = std::memcmp(a, b, size_t(n));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

int vis_cmp_mem(int argc)
{
    VmValueCell *a = argc >= 1 ? vm_arg(1) : nullptr, *b = argc >= 2 ? vm_arg(2) : nullptr;
    if (!a || !b) return mem_long(1);
    bool counted = argc >= 3;
    int64_t n = a->size < b->size ? a->size : b->size;
    if (counted) {
        int64_t k = get_lval(vm_arg(3));
        if (k < n) n = k;
    }
    uint32_t ka = mem_kind(a), kb = mem_kind(b), kind = ka | kb;
    bool pa = ka & SYM_POINTER, pb = kb & SYM_POINTER, aa = ka & SYM_ARRAY, ab = kb & SYM_ARRAY;
    auto need_data = [&]() {
        if (a->value.p.data && b->value.p.data) return true;
        zero_error_handler(a->value.p.data ? b : a, "cmp.mem");
        return false;
    };
    // Never past the memory either side holds.
    auto bounded = [&](int64_t bytes) {
        if (a->data_end && a->data_end - a->value.p.data < bytes) bytes = a->data_end - a->value.p.data;
        if (b->data_end && b->data_end - b->value.p.data < bytes) bytes = b->data_end - b->value.p.data;
        return bytes;
    };
    switch (kind) {
    case SYM_LONG: return mem_long(get_lval(a) != get_lval(b) ? 1 : 0);
    case SYM_DOUBLE: {
        double x = get_dval(a), y = get_dval(b);
        return mem_long(x == y ? 0 : 1);
    }
    case SYM_STRING:
        if (!need_data()) return mem_long(1);
        return mem_long(mem_bytes_compare(a->value.p.data, b->value.p.data, n));
    case SYM_LONG | SYM_POINTER:
    case SYM_DOUBLE | SYM_POINTER:
        if (!counted || pa != pb) {
            if (kind & SYM_DOUBLE) return mem_long(get_dval(a) == get_dval(b) ? 0 : 1);
            return mem_long(get_lval(a) != get_lval(b) ? 1 : 0);
        }
        if (!need_data()) return mem_long(1);
        return mem_long(mem_bytes_compare(a->value.p.data, b->value.p.data, bounded(n * mem_elem_size(a))));
    case SYM_STRING | SYM_POINTER:
        if (!need_data()) return mem_long(1);
        if (counted && pa == pb) {
            int64_t ea = a->data_end - a->value.p.data, eb = b->data_end - b->value.p.data;
            if (ea < n) n = ea;
            if (eb < n) n = eb;
        }
        return mem_long(mem_bytes_compare(a->value.p.data, b->value.p.data, n));
    case SYM_LONG | SYM_ARRAY:
    case SYM_DOUBLE | SYM_ARRAY:
        if (aa != ab) return mem_long(1);
        if (!need_data()) return mem_long(1);
        return mem_long(mem_bytes_compare(a->value.p.data, b->value.p.data, bounded(n * mem_elem_size(a))));
    case SYM_STRING | SYM_ARRAY: {
        if (aa != ab) return mem_long(1);
        if (!need_data()) return mem_long(1);
        int64_t whole = sym_size(a) < sym_size(b) ? sym_size(a) : sym_size(b);
        if (!counted || whole < n) n = whole;
        return mem_long(mem_bytes_compare(a->value.p.data, b->value.p.data, bounded(n)));
    }
    default:
        mul_vsh_error("cmp.mem not support flag\n");
        return mem_long(1);
    }
}

namespace {

ProcessHeader *mem_process(int32_t pid)
{
    if (proces_header && proces_header->pid == pid) return proces_header;
    ProcessHeader *p = get_process(pid);
    // A process that is ending keeps no variables to borrow.
    return p && p->destroy_phase == PROC_ALIVE ? p : nullptr;
}

// A variable of process p by name: its object's names first, then the
// process's own.
VmValueCell *mem_lookup(ProcessHeader *p, const char *name)
{
    if (!p || !*name) return nullptr;
    bool running = p == proces_header;
    ObjectInProcess *object = running ? _cpu.object : p->cpu.object;
    HashTable *process_hash = running ? _cpu.symbol_hash : p->cpu.symbol_hash;
    VmValueCell *cell = nullptr;
    if (object && object->symbol_hash) cell = static_cast<VmValueCell *>(hash_search(object->symbol_hash, name));
    if (!cell && process_hash) cell = static_cast<VmValueCell *>(hash_search(process_hash, name));
    return cell;
}

// Records `based` as placed on [start, end) of `at`. When `at` is itself
// placed, the memory belongs to its owner.
void mem_record_borrow(VmValueCell *based, const VmValueCell *at, int32_t owner_pid, int32_t owner_memory_id,
                       const char *start, const char *end)
{
    mem_prune();
    for (const MemBorrow &b : mem_borrows)
        if (b.borrower == at) {
            owner_pid = b.owner_pid;
            owner_memory_id = b.owner_memory_id;
            break;
        }
    mem_borrows.push_back({based, mem_pid(), mem_memory_id(), start, end, owner_pid, owner_memory_id, false,
                           nullptr, 0});
}

}  // namespace

void mem_process_ended(const ProcessHeader *p)
{
    if (!p) return;
    int32_t pid = p->pid, id = p->memory_id;
    std::erase_if(mem_borrows, [&](const MemBorrow &b) {
        if (b.pid == pid && b.memory_id == id) return true;   // the borrower's cell goes with it
        if (b.owner_pid != pid || b.owner_memory_id != id) return false;
        mem_detach_borrow(b);
        return true;
    });
    std::erase_if(mem_owned, [&](const MemOwned &o) { return o.pid == pid && o.memory_id == id; });
}

int vis_base_extern(int argc)
{
    VmValueCell *based = argc >= 1 ? vm_arg(1) : nullptr;
    char name[256] = "";
    if (argc >= 2) _get_sval(vm_arg(2), name, sizeof name, 1 | 2);
    int32_t pid = argc >= 3 ? get_lval(vm_arg(3)) : -1;
    ProcessHeader *owner = mem_process(pid);
    VmValueCell *found = mem_lookup(owner, name);
    if (!based || !found) {
        mul_vsh_error("Error base_extern %s not found in proces %d", name, pid);
        return mem_long(0);
    }
    // The borrower takes the found cell's data, descriptor and end: both
    // must hold data of the same kind and shape, or the descriptor would be
    // read with the wrong number of dimensions.
    constexpr uint32_t holds = SYM_STRING | SYM_POINTER | SYM_ARRAY;
    if (!(based->flags & holds) || !(found->flags & holds) || mem_kind(based) != mem_kind(found) ||
        ((found->flags & SYM_ARRAY) && based->dims != found->dims) || based == found) {
        mul_vsh_error("Error base_extern %s failed type problem", name);
        return mem_long(0);
    }
    if (mem_owns(based)) mem_detach_borrowers_of(based->value.p.data, based->data_end);
    mem_set_owned(based, nullptr);
    mem_forget_borrower(based);
    if (!found->value.p.data) {
        mem_detach(based);
        return mem_long(1);
    }
    char *own_base = based->value.p.base;
    int32_t own_size = based->size;
    based->value.p.data = found->value.p.data;
    based->value.p.base = found->value.p.base;
    based->data_end = found->data_end;
    based->size = found->size;
    char *start = found->value.p.data, *end = found->data_end ? found->data_end : start + sym_size(found);
    mem_record_borrow(based, found, owner->pid, owner->memory_id, start, end);
    MemBorrow &b = mem_borrows.back();
    b.shared_shape = true;
    b.own_base = own_base;
    b.own_size = own_size;
    return mem_long(1);
}

int vis_at_base(int argc)
{
    if (argc < 2) {
        mul_vsh_error("base_at: No base 0x%p\n", static_cast<void *>(nullptr));
        return mem_long(-1);
    }
    VmValueCell *at = vm_arg(1);
    int next = 2;
    int32_t owner_pid = mem_pid(), owner_memory_id = mem_memory_id();
    const char *shown = "<unknown>";
    if (at && (at->flags & SYM_KIND_ARRAY) == SYM_LONG) {
        int32_t pid = get_lval(at);
        char name[256];
        _get_sval(vm_arg(2), name, sizeof name, 1 | 2);
        // Only this process's own variables: nothing would detach a
        // placement when another process ends.
        ProcessHeader *owner = mem_process(pid);
        VmValueCell *found = mem_lookup(owner, name);
        if (!found) {
            mul_vsh_error("Error base_extern %s not found in proces %d", name, pid);
            return mem_long(-1);
        }
        at = found;
        shown = found->name ? found->name : "<unknown>";
        next = 3;
        owner_pid = owner->pid;
        owner_memory_id = owner->memory_id;
    }
    if (!at || !(at->flags & (SYM_ARRAY | SYM_STRING))) {
        mul_vsh_error("at_base: at table no array or string or pointer\n");
        return mem_long(-1);
    }
    int64_t indexes[4] = {0}, sizes[4] = {0};
    int n_indexes = 0, n_sizes = 0;
    VmValueCell *based = nullptr;
    int32_t at_dims[256] = {0};
    int at_dim_count = get_dims_4GL_notation(at, at_dims);
    bool failed = false;
    for (int k = next; k <= argc && !failed; ++k) {
        VmValueCell *v = vm_arg(k);
        if (!based && v && (v->flags & (SYM_ARRAY | SYM_STRING))) {
            based = v;
            continue;
        }
        int64_t x = get_lval(v);
        if (!based) {
            if (n_indexes >= 4 || x < 1 || n_indexes >= at_dim_count || x > at_dims[n_indexes]) {
                failed = true;
                if (n_indexes < 4 && n_indexes >= at_dim_count) n_indexes++;
                break;
            }
            indexes[n_indexes++] = x;
        } else {
            if (n_sizes >= 4) {
                based = nullptr;
                break;
            }
            sizes[n_sizes++] = x;
        }
    }
    if (failed && n_indexes > at_dim_count) {
        mul_vsh_error("base_at: wrong element index of '%s' at_dims - at_dims_buf > no_at_dims (%d > %d) \n",
                      shown, n_indexes, at_dim_count);
        return mem_long(-1);
    }
    if (!based || failed) {
        mul_vsh_error("base_at: No base 0x%p\n", static_cast<void *>(based));
        return mem_long(-1);
    }
    if ((based->flags & SYM_KIND) != (at->flags & SYM_KIND)) {
        mul_vsh_error("base_at: type mismatch\n");
        return mem_long(-1);
    }
    int32_t base_dims[256] = {0};
    int base_dim_count = get_dims_4GL_notation(based, base_dims);
    if (n_sizes > base_dim_count) {
        mul_vsh_error("base_at: wrong element index of '%s' base_dims - base_dims_buf > no_base_dims (%d > %d) \n",
                      shown, n_sizes, base_dim_count);
        return mem_long(-1);
    }
    // Sizes: given, negative = the rest of the at-variable's dimension from
    // its index, 0 = the based variable's own; slots without a size count 1.
    int64_t slot[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        if (i < n_sizes) {
            int64_t s = sizes[i];
            if (s < 0) s = (i < at_dim_count ? at_dims[i] : 1) - (i < n_indexes ? indexes[i] : 1) + 1;
            if (s == 0) s = i < base_dim_count ? base_dims[i] : 1;
            slot[i] = s;
        } else if (i < base_dim_count) {
            slot[i] = base_dims[i];
        }
    }
    int64_t needed = slot[0] * slot[1] * slot[2] * slot[3] * ((at->flags & SYM_KIND) == SYM_STRING ? 1 : mem_elem_size(at));
    int32_t at_bytes = 0;
    char *at_data = nullptr;
    get_adrs_and_size(at, &at_data, &at_bytes);
    if (!at_data) {
        zero_error_handler(at, "at.base");
        return mem_long(-1);
    }
    int64_t offset = 0;
    if (n_indexes > 0) {
        VmValueCell view{};
        int32_t idx[260] = {0};
        if (at->flags & SYM_STRING) {
            // Position in the string first, then the array indexes, then a length.
            for (int i = 0; i < n_indexes; ++i) idx[i] = int32_t(indexes[i]);
            idx[n_indexes] = 0;
            if (n_indexes < at_dim_count)
                for (int i = n_indexes; i < at_dim_count; ++i) idx[i] = 1;
            idx[at_dim_count] = 0;
        } else {
            for (int i = 0; i < at_dim_count; ++i) idx[i] = i < n_indexes ? int32_t(indexes[i]) : 1;
        }
        if (set_point(&view, at, idx) != 0 || !view.value.p.data) {
            mul_vsh_error("Can't put base at in at.base() offset is wrong\n");
            return mem_long(-1);
        }
        offset = view.value.p.data - at_data;
    }
    int64_t available = int64_t(at_bytes) - offset;
    if (needed < 1 || needed > available) {
        mul_vsh_error("base_at: base_size %d at_size %d\n", int32_t(needed > INT32_MAX ? INT32_MAX : needed),
                      int32_t(available));
        return mem_long(-1);
    }
    // Memory of its own stays with the process (freed with it); the
    // variable now shows the at-variable's memory.
    if (mem_owns(based)) mem_detach_borrowers_of(based->value.p.data, based->data_end);
    mem_set_owned(based, nullptr);
    mem_forget_borrower(based);
    char *data = at_data + offset;
    based->value.p.data = data;
    based->data_end = at_data + at_bytes;
    if (based->flags & SYM_ARRAY) {
        int64_t counts[4];
        int nd = based->dims < 4 ? based->dims : 4;
        if (based->flags & SYM_STRING) {
            // 4GL order: the string length first; internally it is last.
            based->size = int32_t(slot[0]);
            for (int i = 1; i < nd; ++i) counts[i - 1] = slot[i];
            counts[nd - 1] = slot[0];
        } else {
            for (int i = 0; i < nd; ++i) counts[i] = slot[i];
        }
        int64_t elements = mem_rewrite_descriptor(based, counts, nd);
        if (!(based->flags & SYM_STRING)) based->size = int32_t(elements);
    } else {
        based->size = int32_t(slot[0]);
        based->value.p.base = data;
    }
    mem_record_borrow(based, at, owner_pid, owner_memory_id, at_data, at_data + at_bytes);
    return mem_long(0);
}

int vis_next_base(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (!c || !c->value.p.data) return 5;
    int64_t k = argc >= 2 ? get_lval(vm_arg(2)) : 1;
    int64_t step = (c->flags & SYM_STRING) ? int64_t(c->size) : mem_elem_size(c);
    if (step < 1) step = 1;
    int64_t left = c->data_end ? int64_t(c->data_end - c->value.p.data) : 0;
    int64_t move = k * step;
    // Backwards, or less than one element left before the end of the
    // memory: the cell is left without data, never pointing past it.
    if (k < 0 || left - move < step) {
        if (mem_owns(c)) {
            // Its own block stays allocated with the process; only the view goes.
            mem_set_owned(c, nullptr);
        }
        mem_forget_borrower(c);
        mem_detach(c);
        return 5;
    }
    if (mem_owns(c)) mem_set_owned(c, nullptr);
    c->value.p.data += move;
    if (!(c->flags & SYM_ARRAY)) c->value.p.base = c->value.p.data;
    return 5;
}

int nullify_symbol(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (!c) return 5;
    if (c->flags & SYM_INDIRECT) {
        mem_forget_borrower(c);
        c->value.p.data = nullptr;
    } else {
        std::memset(&c->value, 0, sizeof c->value);
    }
    return 5;
}

int vis_not_fixed(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (c) c->flags |= SYM_NOT_FIXED;
    return 5;
}
