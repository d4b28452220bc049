// 4GL processes (see process.h): the process record's creation and the
// process table, process ids and groups, the storage of loaded objects'
// variables, the cell pool, the quick-access variables and argument tables.
//
// Creation switches `proces_header` and `_cpu` to the new process while the
// loader fills it, and restores the caller's on every path out. A failed
// creation gives back everything it took: table entry, group membership,
// the parent's child count and the whole allocation id.
//
// The scheduler's queue moves and destroy phases, external variables, the
// message system, the XML context and the debugger's group are the owning
// modules' own (sched.h, extvar.h, vms.h, xml_model.h).
#include "mir/mir/process.h"
#include "mir/mir/exprvar.h"
#include "mir/mir/sched.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_session.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_vm.h"
#include "mir/ds_link/ui_status.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vmservices.h"
#include "lib/xml/xml_model.h"
#include "mir/mir/extvar.h"
#include "mir/mir/java_fun.h"
#include "mir/mir/prtable.h"
#include "mir/mir/vms.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

// The process now executing and its live CPU state. The two belong together: while a process is
// current its state is in `_cpu` and the `cpu` member of its record may be out of date, so code
// that makes another process current must save and set both. Lookups such as proc_variable choose
// between `_cpu` and the record by comparing with this pointer.
ProcessHeader *proces_header = nullptr;
CpuState _cpu = {};
int S_STACK = 4000;
// Detail of the symbol trace once proc_trace_on holds: 1 prints named cells, 2 and above also
// unnamed cells and each cell taken from a pool.
int tracelevel = 0;

// The unused rest of a caller's area for dimension pairs; null when there is none, and then pairs
// are allocated.
static int32_t *proc_dims_cursor = nullptr;
static int32_t *proc_dims_end = nullptr;

// The caller keeps ownership of the area and must leave it in place while cells still point into
// it. A null base switches the area off.
void pre_load_array_area(int32_t *base, int32_t *end)
{
    proc_dims_cursor = base;
    proc_dims_end = base ? end : nullptr;
}

// Takes two 32-bit words for each dimension. When the area has too little left, the words come
// from the current process's group, or from the base group if no process is current; the area's
// remainder stays available for a smaller request.
static int32_t *proc_dims_take(int pairs)
{
    if (proc_dims_cursor && proc_dims_end - proc_dims_cursor >= 2 * pairs) {
        int32_t *p = proc_dims_cursor;
        proc_dims_cursor += 2 * pairs;
        return p;
    }
    long bytes = long(sizeof(int32_t)) * 2 * pairs;
    if (proces_header)
        return static_cast<int32_t *>(
            mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_ZERO, proces_header->memory_id));
    return static_cast<int32_t *>(mal_allocater(bytes, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
}

// Lays out an array's (stride, count) pairs, first dimension first. Counts {3, 4} give the pairs
// (4, 3) and (1, 4) and a size of 12 elements. For a string array the last dimension is the string
// length, and `size` holds that length instead of the total. Returns -1 for a cell or counts it
// cannot use, leaving the cell unchanged.
int pre_load_array(VmValueCell *cell, const int32_t *counts)
{
    if (!cell || !counts || !(cell->flags & SYM_ARRAY) || cell->dims < 1 || cell->dims > 255)
        return -1;
    const int n = cell->dims;
    const bool string = cell->flags & SYM_STRING;
    int64_t last = counts[n - 1];
    if (string && (cell->flags & SYM_ZSS_STRING)) {
        int width = locale.internal_factor > 0 ? locale.internal_factor : 1;
        // The length is widened to internal bytes: length 10 with a factor of 4 becomes 40.
        last *= width;
    }
    // The whole product is checked in 64 bits before any pairs are taken, so a refused array uses
    // up no space and the narrowing below loses nothing.
    int64_t stride = 1;
    for (int i = n - 1; i >= 0; i--) {
        int64_t count = i == n - 1 ? last : counts[i];
        if (count < 0) return -1;
        stride *= count;
        if (stride > INT32_MAX) return -1;
    }
    int32_t *pairs = proc_dims_take(n);
    stride = 1;
    for (int i = n - 1; i >= 0; i--) {
        int32_t count = int32_t(i == n - 1 ? last : counts[i]);
        pairs[2 * i] = int32_t(stride);
        pairs[2 * i + 1] = count;
        stride *= count;
    }
    // `base` points just past the pairs, not at them; alloc_symbols keeps the same arrangement
    // when it moves them.
    cell->value.p.base = reinterpret_cast<char *>(pairs + 2 * n);
    cell->size = string ? int32_t(last) : int32_t(stride);
    return 0;
}

// Bytes of the data behind a cell. Numeric arrays store an element count, string arrays only the
// string length, so the latter are computed from the first pair: strings (3, 10) have pairs (10,
// 3) and (1, 10), giving 10 * 3 = 30. A single double or long yields 0 here; total_sym_size adds
// those.
int32_t sym_size(const VmValueCell *cell)
{
    if (!cell) return 0;
    if (cell->flags & SYM_ARRAY) {
        if (cell->flags & SYM_STRING) {
            const int32_t *pairs = vm_dims_pairs(cell);
            return pairs ? pairs[0] * pairs[1] : 0;
        }
        if (cell->flags & SYM_DOUBLE) return 8 * cell->size;
        if (cell->flags & SYM_LONG) return 4 * cell->size;
        return 0;
    }
    if (cell->flags & SYM_STRING) return cell->size;
    return 0;
}

int32_t total_sym_size(const VmValueCell *cell)
{
    if (!cell) return 0;
    if (!(cell->flags & (SYM_ARRAY | SYM_STRING))) {
        if (cell->flags & SYM_DOUBLE) return 8;
        if (cell->flags & SYM_LONG) return 4;
    }
    return sym_size(cell);
}

// ====================================================================== the debugger's group

static int proc_debugger_group(const DebuggerState *state)
{
    return state ? dbg_process_group(state) : -1;
}

// ====================================================================== allocation helpers

// Zero-filled memory of process p: its group, or the base group for the
// initial process and when there is none.
static void *proc_alloc(const ProcessHeader *p, long bytes)
{
    // A request for nothing still asks for one byte, so that the allocator is not called with zero
    // or a negative size.
    if (bytes < 1) bytes = 1;
    if (!p || p == INIT_PROCES)
        return mal_allocater(bytes, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
    return mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id);
}

// The hash table's allocator callback gets only a size, so the owning process is passed through
// this variable. Set it before each creat_hash_tbl call that uses proc_hash_alloc, or the table
// lands in the group of the process set last.
static ProcessHeader *proc_alloc_owner = nullptr;
static void *proc_hash_alloc(size_t bytes) { return proc_alloc(proc_alloc_owner, long(bytes)); }

static bool proc_trace_on(void)
{
    return (DEBUG_LEVEL & VM_DBG_SYM) && (DEBUG_LEVEL & VM_DBG_OBJ);
}

static void proc_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void proc_trace(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_mesg(__FILE__, __LINE__, "PROCESS", LOG_DEST_FILE | LOG_DEST_HOOK | LOG_KIND_INFO, "%s", text);
}

// Copies text into a fixed field, at most size-1 bytes, trailing blanks dropped.
static void proc_copy_stripped(char *field, size_t size, const char *text)
{
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    while (n && text[n - 1] == ' ') --n;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

static const char *proc_last_component(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The cell of a variable of process p (current or not), or null.
static VmValueCell *proc_variable(const ProcessHeader *p, const char *name)
{
    HashTable *h = p == proces_header ? _cpu.symbol_hash : p->cpu.symbol_hash;
    return h ? static_cast<VmValueCell *>(hash_search(h, name)) : nullptr;
}

// ====================================================================== process table and ids

ProcessHeader *process_table[PROCESS_TABLE_SIZE] = {};
ProcessHeader *INIT_PROCES = nullptr;
// Only counts up, so an id is not handed out again when its process ends.
static int proc_next_pid = 0;

// C++ gives a negative remainder for a negative pid, which would index before the table; adding
// the size brings it back into range.
static int proc_bucket(int pid)
{
    int b = pid % PROCESS_TABLE_SIZE;
    return b < 0 ? b + PROCESS_TABLE_SIZE : b;
}

int alloc_pid(void) { return proc_next_pid++; }

// Ids start at 1 for each process, which leaves 0 as the answer for a null header. A counter still
// zero from allocation is lifted to 1 first.
int alloc_oip_id(ProcessHeader *header)
{
    if (!header) return 0;
    if (header->oip_counter < 1) header->oip_counter = 1;
    return header->oip_counter++;
}

// `pid` must be set before this call, because it selects the bucket, and must not change while the
// process is linked. New entries go to the front of their chain.
void add_process_to_table(ProcessHeader *h)
{
    if (!h) return;
    ProcessHeader *&head = process_table[proc_bucket(h->pid)];
    h->table_prev = nullptr;
    h->table_next = head;
    if (head) head->table_prev = h;
    head = h;
}

void remove_process_from_table(ProcessHeader *h)
{
    if (!h) return;
    ProcessHeader *&head = process_table[proc_bucket(h->pid)];
    // A process that is neither the head of its chain nor has a predecessor is not in the table.
    // This makes a second removal do nothing instead of clearing the bucket's head.
    bool linked = head == h || h->table_prev;
    if (!linked) return;
    if (h->table_prev)
        h->table_prev->table_next = h->table_next;
    else
        head = h->table_next;
    if (h->table_next) h->table_next->table_prev = h->table_prev;
    // Cleared links are what the test above relies on if the process is removed again.
    h->table_next = h->table_prev = nullptr;
}

ProcessHeader *get_process(int pid)
{
    for (ProcessHeader *p = process_table[proc_bucket(pid)]; p; p = p->table_next)
        if (p->pid == pid) return p;
    return nullptr;
}

// Finds the process by id and then requires the given state, so null can also mean that the
// process exists in another state.
ProcessHeader *search_process(int state, int pid)
{
    ProcessHeader *p = get_process(pid);
    return p && p->state == state ? p : nullptr;
}

static ProcessHeader *proc_first_from(int bucket)
{
    for (int b = bucket; b < PROCESS_TABLE_SIZE; ++b)
        if (process_table[b]) return process_table[b];
    return nullptr;
}

ProcessHeader *find_first_process(void) { return proc_first_from(0); }

// Continues in bucket order, not in pid order. Call it while `h` is still in the table: once
// removed, its cleared link makes the search jump to the next bucket and pass over the rest of the
// chain.
ProcessHeader *find_next_process(ProcessHeader *h)
{
    if (!h) return nullptr;
    if (h->table_next) return h->table_next;
    return proc_first_from(proc_bucket(h->pid) + 1);
}

// Visits the running, sleeping and blocking queues in that order. The function may move its own
// process, but must leave the one after it in place, since that pointer is already taken. A
// process moved to a later queue can be visited a second time.
void loop_proc_list(ProcessLoopFunction function, void *argument)
{
    if (!function) return;
    for (DsLinkedList *q : {running_queue, sleeping_queue, blocking_queue}) {
        if (!q) continue;
        for (ProcessHeader *p = static_cast<ProcessHeader *>(q->first); p;) {
            ProcessHeader *next = p->queue_next;   // the call may move p
            function(p, argument);
            p = next;
        }
    }
}

int get_pgrp(const ProcessHeader *h) { return h ? h->pgrp : 0; }

void _mul_set_pgrp(int pid, int group)
{
    // Pid 0 stands for the current process here, so the process whose own id is 0 can be named
    // only while it is current.
    ProcessHeader *p = pid == 0 ? proces_header : get_process(pid);
    if (!p) return;
    if (group == 0)
        log_mesg(__FILE__, __LINE__, "_mul_set_pgrp", LOG_DEST_FILE,
                 "** Error in function %s: illegal process group id 0", "_mul_set_pgrp");
    // The group number alone is not enough: without a group record the process is not linked yet
    // and still has to be.
    if (p->pgrp == group && p->group_record) return;
    int old = p->pgrp;
    bool blocked = p->state == 2;
    // Blocked processes are kept in a list per group. The process leaves the old list before its
    // group is unlinked and enters the new one only after the new group has been linked.
    if (blocked)
        if (DsLinkedList *b = ds_get_blocklist(old)) _DsRemoveListElement(b, p);
    if (p->group_record) ds_unlink_process_group(old);
    p->group_record = ds_link_process_group(p->pid, group);
    if (blocked)
        if (DsLinkedList *b = ds_get_blocklist(group)) _DsAppendListElement(b, p);
    p->pgrp = group;
    // A process whose group is its own id no longer runs in the background of another;
    // exec_process sets the same variable to 1 for a child that shares its parent's group.
    if (group == p->pid)
        if (VmValueCell *bg = proc_variable(p, "background")) put_lval(bg, 0);
}

// Returns the first match, running processes before blocking ones; sleeping processes are not
// searched. A process matches by its own group or by the group of its debugger, and
// `need_debugger` limits the search to processes that have one.
ProcessHeader *find_active_process_by_group(int group, int need_debugger)
{
    for (DsLinkedList *q : {running_queue, blocking_queue}) {
        if (!q) continue;
        for (auto *p = static_cast<ProcessHeader *>(q->first); p; p = p->queue_next) {
            if (need_debugger && !p->debugger) continue;
            if (p->pgrp == group || (p->debugger && proc_debugger_group(p->debugger) == group))
                return p;
        }
    }
    return nullptr;
}

// ====================================================================== quick-access variables

struct ProcQuickVariable {
    const char *name;
    const char *field;
};

static constexpr ProcQuickVariable proc_quick[VM_QUICK_SLOTS] = {
    {"e", nullptr}, {"", nullptr}, {"", nullptr}, {"", nullptr},
    {"filename$", nullptr}, {"", nullptr}, {"", nullptr},
    {"fattr.step", "xqgfd100.stsz"}, {"actual.occ", nullptr}, {"form.curr", nullptr},
    {"form.next", nullptr}, {"form.prev", nullptr}, {"last.input", nullptr},
    {"ref.name$", nullptr}, {"fattr.horizontal", "xqgfd100.hori"},
    {"fattr.descr$", "xqgfd100.desc"}, {"fattr.seqno", "xqgfd100.frmn"},
    {"fattr.height", "xqgfd100.maxl"}, {"fattr.udate$", nullptr}, {"fattr.version$", nullptr},
    {"fattr.width", "xqgfd100.maxc"}, {"fattr.occurnr", "xqgfd100.ocnr"},
    {"fattr.col", "xqgfd100.begc"}, {"fattr.row", "xqgfd100.begl"},
    {"fattr.firstfld$", nullptr}, {"fattr.prevfld$", nullptr}, {"fattr.currfld$", nullptr},
    {"fattr.nextfld$", nullptr}, {"fattr.ftype", "xqgfd100.ftyp"}, {"fattr.init", nullptr},
    {"attr.id", nullptr}, {"attr.format.addition$", nullptr}, {"attr.descr$", nullptr},
    {"attr.color", nullptr}, {"attr.cf", nullptr}, {"attr.col", "xqgfd101.xpos"},
    {"attr.deflt$", nullptr}, {"attr.dorp", "xqgfd101.defy"}, {"attr.echo", nullptr},
    {"attr.formpos", nullptr}, {"attr.refpath", nullptr}, {"attr.input", nullptr},
    {"attr.maxlen", "xqgfd101.maxd"}, {"attr.message$", nullptr},
    {"attr.multioccur", "xqgfd101.mult"}, {"attr.minlen", "xqgfd101.mini"},
    {"attr.element", nullptr}, {"attr.nowait$", nullptr}, {"attr.previous$", nullptr},
    {"attr.enum.mask$", nullptr}, {"attr.row", "xqgfd101.ypos"}, {"attr.tab", "xqgfd101.xpos"},
    {"attr.zoomcode", nullptr}, {"attr.zoomsession$", nullptr},
    {"attr.currkey", "xqgfd101.keyf"}, {"attr.oformat$", nullptr},
    {"attr.seqnr", "xqgfd101.sequ"}, {"attr.imax", "xqgfd101.diga"},
    {"attr.search", "xqgfd101.sear"}, {"attr.dbase", "xqgfd101.dbfd"},
    {"attr.type", "xqgfd101.type"}, {"attr.changed", nullptr},
    {"attr.inpfld", "xqgfd101.typf"}, {"attr.permission", "xqgfd101.perm"},
    {"attr.digv", "xqgfd101.naxd"}, {"attr.diga", "xqgfd101.diga"},
    {"attr.zoomreturn$", nullptr}, {"attr.domain$", "xqgfd101.pacd"},
    {"attr.bitset.mask", nullptr}, {"attr.mandatory", "xqgfd101.mand"},
    {"fattr.shde$", nullptr}, {"fattr.dsdo$", nullptr}, {"fattr.rbox", nullptr},
    {"fattr.tbox", nullptr}, {"fattr.cfba", nullptr}, {"fattr.coba", nullptr},
    {"fattr.cosa", nullptr}, {"fattr.cfbn", nullptr}, {"fattr.cobn", nullptr},
    {"fattr.cosn", nullptr}, {"attr.conv", nullptr}, {"attr.adju", nullptr},
    {"attr.ille$", nullptr}, {"attr.lega$", nullptr}, {"attr.rang", nullptr},
    {"attr.inpc$", nullptr}, {"attr.wait", nullptr}, {"attr.mgui", nullptr},
    {"attr.prop", nullptr}, {"attr.divf$", nullptr}, {"attr.rndm", nullptr},
    {"attr.mxdl", nullptr}, {"attr.itfo$", nullptr}, {"attr.domm$", nullptr},
    {"attr.sttp", nullptr}, {"attr.difl", nullptr}, {"attr.uniq", "xqgfd101.uniq"},
    {"number.fields", nullptr}, {"fattr.cwin", nullptr}, {"attrdf.grpi", nullptr},
    {"attrdf.next", nullptr}, {"attrdf.chld", nullptr}, {"attrdf.pare", nullptr},
    {"attrdf.fwup", nullptr}, {"attrdf.behi", nullptr}, {"attrdf.depe", nullptr},
    {"attrdf.inso", nullptr}, {"attrdf.inmo", nullptr}, {"attrdf.aggr", nullptr},
    {"attrdf.ctrl", nullptr}, {"attrdf.lpos", nullptr}, {"attrdf.llso", nullptr},
    {"attrdf.lhso", nullptr}, {"attrdf.llmo", nullptr}, {"attrdf.lhmo", nullptr},
    {"attrdf.optx", nullptr}, {"attrdf.xend", nullptr}, {"attrdf.colu", nullptr},
    {"attrdf.posi", nullptr}, {"attrdf.frmn", nullptr}, {"fattr.ocdb", nullptr},
    {"fattr.zbshde", nullptr}, {"attr.flags", nullptr}, {"attr.divf", nullptr},
    {"fattr.nrtabs", nullptr}, {"attrdf.col", nullptr}, {"attr.inpfld2", nullptr},
    {"dir.last.error", nullptr},
};
// Fails to compile if the last slot is no longer "dir.last.error" or similar: a missing entry
// would shift it and leave slot 127 without a name.
static_assert(proc_quick[127].name[0] == 'd', "128 quick-access slots");

const char *quick_access_name(int n)
{
    return n >= 0 && n < VM_QUICK_SLOTS ? proc_quick[n].name : nullptr;
}

const char *quick_access_field(int n)
{
    return n >= 0 && n < VM_QUICK_SLOTS ? proc_quick[n].field : nullptr;
}

// Resolves the names in the current process's symbols, so those must be loaded first. A name
// without a cell leaves a null slot, and a field that is not found is passed over without an
// error.
void link_quick_access(void)
{
    ProcessHeader *p = proces_header;
    if (!p) return;
    for (int k = 0; k < VM_QUICK_SLOTS; ++k) {
        const ProcQuickVariable &q = proc_quick[k];
        if (!*q.name) {
            p->quick[k] = nullptr;
            continue;
        }
        VmValueCell *cell = get_symbol(q.name);
        p->quick[k] = cell;
        if (cell && q.field)
            if (VmValueCell *field = get_symbol(q.field)) link_symbols(field, cell, 1, SYM_FIXED);
    }
}

// ====================================================================== cells and their storage

void *init_proc_Malloc(long size)
{
    return mal_allocater(size > 0 ? size : 1, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
}

// Cells are cut from blocks of 32 in the process's group and are not given back one by one; they
// go when the group is freed. Without a process a single cell comes from the base group. The
// memory is zeroed, and the name is set to the shared empty name so that it is not null.
VmValueCell *_new_symbol(ProcessHeader *p, const char *file, int line)
{
    if (!p) {
        auto *cell = static_cast<VmValueCell *>(proc_alloc(nullptr, sizeof(VmValueCell)));
        cell->name = vm_empty_name;
        return cell;
    }
    if (p->free_cells <= 0 || !p->symbol_cursor) {
        // The previous block is not lost when `cell_block` is overwritten: it still belongs to the
        // process's group, and its cells remain in use.
        p->cell_block = static_cast<VmValueCell *>(proc_alloc(p, 32 * long(sizeof(VmValueCell))));
        p->symbol_cursor = p->cell_block;
        p->free_cells = 32;
    }
    VmValueCell *cell = p->symbol_cursor++;
    --p->free_cells;
    cell->name = vm_empty_name;
    if (proc_trace_on() && tracelevel > 1)
        proc_trace("\t\tnew_symbol: %p in %s at %d\n", static_cast<void *>(cell), file ? file : "",
                   line);
    return cell;
}

VmValueCell *_new_symbol(void) { return _new_symbol(proces_header, __FILE__, __LINE__); }

// Drops the unused rest of the current block, so the next _new_symbol starts a fresh one. Cells
// already handed out are not touched.
void reset_symbol_pool(void)
{
    if (!proces_header) return;
    proces_header->free_cells = 0;
    proces_header->symbol_cursor = nullptr;
}

void print_loaded_sym(const VmValueCell *cell, const char *label, const char *file, int line)
{
    if (!cell || !proc_trace_on() || !tracelevel) return;
    bool unnamed = !cell->name || !*cell->name;
    if (unnamed && tracelevel < 2) return;
    proc_trace("\t\t\tsymbol %s (%p) %s flags '%s' size %d in %s at line %d\n", label ? label : "",
               static_cast<const void *>(cell), unnamed ? "[static/local]" : cell->name,
               print_flags(cell->flags), int(total_sym_size(cell)), file ? file : "", line);
}

// What one cell needs of each area of the storage block.
struct ProcCellNeeds {
    long doubles = 0, longs = 0, pairs = 0, strings = 0;
};

// Common and DD_NAME cells take no room in the block, and a based array takes only its pairs, as
// its data is elsewhere. A dimension costs 8 bytes: a stride and a count of 4 each. Single doubles
// and longs add nothing, since only arrays and strings get data here.
static ProcCellNeeds proc_cell_needs(const VmValueCell *c)
{
    ProcCellNeeds n;
    uint32_t f = c->flags;
    if (f & (SYM_COMMON | SYM_DD_NAME)) return n;
    if (f & SYM_ARRAY) {
        n.pairs = 8L * (c->dims > 0 ? c->dims : 0);
        if (f & SYM_BASED) return n;
        if (f & SYM_DOUBLE)
            n.doubles = 8L * c->size;
        else if (f & SYM_LONG)
            n.longs = 4L * c->size;
        else if (const int32_t *pairs = vm_dims_pairs(c))
            n.strings = long(pairs[0]) * pairs[1];
        return n;
    }
    if (f & SYM_BASED) return n;
    if (f & SYM_STRING) n.strings = c->size > 0 ? c->size : 0;
    return n;
}

// Gives a set of cells their storage in one block: the first pass adds up the needs, the second
// hands out the parts, and both must skip the same cells. Returns -1 when the block cannot be had;
// common cells have been linked by then. Null entries in `cells` are allowed.
int alloc_symbols(SymbolAllocFunction allocate, VmValueCell **cells, int count, const char *label)
{
    if (!cells || count <= 0) return 0;
    ProcCellNeeds total;
    for (int i = 0; i < count; ++i) {
        VmValueCell *c = cells[i];
        if (!c) continue;
        if ((c->flags & SYM_COMMON)) {
            link_common(c);
            continue;
        }
        ProcCellNeeds n = proc_cell_needs(c);
        total.doubles += n.doubles;
        total.longs += n.longs;
        total.pairs += n.pairs;
        total.strings += n.strings;
    }
    long bytes = total.doubles + total.longs + total.pairs + total.strings;
    char *block = nullptr;
    if (bytes > 0) {
        if (!allocate) return -1;
        block = static_cast<char *>(allocate(bytes));
        if (!block) return -1;
        std::memset(block, 0, size_t(bytes));
    }
    // The areas run from the strictest alignment to the loosest: doubles, longs, pairs, strings.
    // An array of 3 doubles, one of 5 longs, each with one dimension, and a string of 10 need 24,
    // 20, 16 and 10 bytes, so the areas start at 0, 24, 44 and 60.
    char *dbl = block;
    char *lng = dbl + total.doubles;
    char *prs = lng + total.longs;
    char *str = prs + total.pairs;
    for (int i = 0; i < count; ++i) {
        VmValueCell *c = cells[i];
        if (!c) continue;
        uint32_t f = c->flags;
        if (f & (SYM_DD_NAME | SYM_COMMON)) continue;
        if (f & SYM_ARRAY) {
            // Both the needs and the old pairs are found through the cell's present `base`, so
            // they must be read before `base` is changed below.
            ProcCellNeeds n = proc_cell_needs(c);
            const int32_t *old = vm_dims_pairs(c);
            // The pairs are copied into the block, after which the cell no longer depends on the
            // area that pre_load_array wrote them to.
            if (old && n.pairs) std::memmove(prs, old, size_t(n.pairs));
            char *base = prs + n.pairs;
            prs = base;
            c->value.p.base = base;
            // A based array now has its dimensions but no data pointer of its own.
            if (f & SYM_BASED) continue;
            char *data;
            long size;
            if (f & SYM_DOUBLE) {
                data = dbl;
                size = n.doubles;
                dbl += size;
            } else if (f & SYM_LONG) {
                data = lng;
                size = n.longs;
                lng += size;
            } else {
                data = str;
                size = n.strings;
                str += size;
                // String arrays start out as blanks; numeric arrays keep the zeros from the
                // clearing of the block.
                std::memset(data, ' ', size_t(size));
            }
            c->value.p.data = data;
            // `data_end` is one past the last byte.
            c->data_end = data + size;
            continue;
        }
        if (f & SYM_BASED) continue;
        if (f & SYM_STRING) {
            long size = c->size > 0 ? c->size : 0;
            // A fixed-length string is filled with blanks, while other strings stay zeroed and
            // therefore empty.
            if (f & SYM_FIXED) std::memset(str, ' ', size_t(size));
            c->value.p.data = str;
            c->value.p.base = str;
            c->data_end = str + size;
            str += size;
        }
    }
    if (proc_trace_on()) {
        proc_trace("\talloc_symbols for '%s': %d symbols (total %d bytes)\n", label ? label : "",
                   count, int(bytes + 4L * count));
        if (tracelevel) {
            if (total.doubles) proc_trace("\t\tSize double   arrays %d bytes\n", int(total.doubles));
            if (total.longs) proc_trace("\t\tSize long     arrays %d bytes\n", int(total.longs));
            if (total.strings) proc_trace("\t\tSize string   arrays %d bytes\n", int(total.strings));
            if (total.pairs) proc_trace("\t\tSize dimensie arrays %d bytes\n", int(total.pairs));
            for (int i = 0; i < count; ++i)
                if (cells[i])
                    print_loaded_sym(cells[i],
                                     (cells[i]->flags & SYM_DD_NAME) ? "allocated (DD_NAME)"
                                                                     : "allocated",
                                     __FILE__, __LINE__);
        }
    }
    return 0;
}

// ====================================================================== argument tables

void mul_set_arg(int memory_id, char **slot, int number, const char *text)
{
    if (!slot) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    auto *entry = static_cast<char *>(
        mal_allocater(long(sizeof(int16_t) + n + 1), MAL_FLAG_ID | MAL_FLAG_ZERO, memory_id));
    int16_t num = int16_t(number);
    std::memcpy(entry, &num, sizeof num);
    std::memcpy(entry + sizeof num, text, n + 1);
    *slot = entry;
}

// Number of entries argument `cell` contributes: a string one per string it
// holds, anything else one.
static int proc_arg_entries(VmValueCell *cell)
{
    if (!cell || !(cell->flags & SYM_STRING) || !(cell->flags & SYM_ARRAY)) return 1;
    int32_t counts[256];
    int n = get_dims(cell, counts);
    long product = 1;
    for (int i = 0; i < n - 1; ++i) product *= counts[i];
    return n > 0 ? int(product) : 1;
}

// Argument data need not be terminated, so the search for a zero byte stays within `size`; without
// one, the full length is taken.
static std::string proc_bounded(const char *data, long size)
{
    if (!data || size <= 0) return {};
    const void *z = std::memchr(data, 0, size_t(size));
    return std::string(data, z ? static_cast<const char *>(z) - data : size);
}

// Turns arguments `first` to `last` of the present call into the child's text table. String arrays
// are spread out, so entry numbers can run ahead of argument numbers: an array of 3 strings
// followed by a long fills entries 1 to 3 and 4. The memory belongs to the child's group and goes
// with it.
void gen_arg_tbl(ProcessHeader *child, int first, int last)
{
    if (!child || first < 1 || last < first) return;
    int count = 0;
    // Counted in advance with the same function the filling loop uses, so the table has a slot for
    // each entry written. The extra slot stays null and ends the table.
    for (int k = first; k <= last; ++k) count += proc_arg_entries(vm_arg(k));
    if (count <= 0) return;
    auto *table = static_cast<char **>(
        mal_allocater(long(sizeof(char *)) * (count + 1), MAL_FLAG_ID | MAL_FLAG_ZERO,
                      child->memory_id));
    int number = 0;
    for (int k = first; k <= last; ++k) {
        VmValueCell *cell = vm_arg(k);
        if (cell && (cell->flags & SYM_STRING)) {
            char *data = nullptr;
            int32_t bytes = 0;
            get_adrs_and_size(cell, &data, &bytes);
            int entries = proc_arg_entries(cell);
            long each = entries > 0 ? bytes / entries : 0;
            // For an array the length of one string is the count in its last pair, which is the
            // distance from one string to the next.
            if (cell->flags & SYM_ARRAY)
                if (const int32_t *pairs = vm_dims_pairs(cell)) each = pairs[2 * (cell->dims - 1) + 1];
            for (int e = 0; e < entries; ++e, ++number) {
                std::string text = proc_bounded(data ? data + e * each : nullptr, each);
                mul_set_arg(child->memory_id, &table[number], number + 1, text.c_str());
            }
            continue;
        }
        char text[32];
        _get_sval(cell, text, sizeof text, 1 | 2);
        mul_set_arg(child->memory_id, &table[number], number + 1, text);
        ++number;
    }
    child->args = table;
}

// The same table from a null-terminated list of strings, numbered from 1. An empty list leaves
// `args` as it was.
void gen_arg_tbl_ptr(ProcessHeader *process, char **argv)
{
    if (!process || !argv) return;
    int count = 0;
    while (argv[count]) ++count;
    if (!count) return;
    auto *table = static_cast<char **>(
        mal_allocater(long(sizeof(char *)) * (count + 1), MAL_FLAG_ID | MAL_FLAG_ZERO,
                      process->memory_id));
    for (int i = 0; i < count; ++i) mul_set_arg(process->memory_id, &table[i], i + 1, argv[i]);
    process->args = table;
}

// ====================================================================== creation

int create_session_mwindow(const char *title, const char *geometry)
{
    ProcessHeader *p = proces_header;
    if (!p) return 0;
    return ds_create_mwindow(p->pid, p->pgrp, title ? title : "", 1, 1, geometry);
}

// The CPU state's tables of a process that has no main object yet.
static void proc_make_tables(ProcessHeader *p)
{
    proc_alloc_owner = p;
    VmValueCell cell{};
    _cpu.symbol_hash = creat_hash_tbl(&cell, &cell.hash_link, &cell.name, 31,
                                      HASH_KEY_POINTER | HASH_OWN_ALLOC, proc_hash_alloc);
    ObjectInProcess inst{};
    _cpu.object_hash = creat_hash_tbl(&inst, &inst.process_link, &inst.name, 10,
                                      HASH_KEY_POINTER | HASH_OWN_ALLOC, proc_hash_alloc);
    auto *list = static_cast<OipList *>(proc_alloc(p, sizeof(OipList)));
    list->memory_id = p->memory_id;
    _cpu.object_list = list;
}

// Builds the process that the VM itself runs in. Its memory comes from the base group and is not
// tied to a process id. The order matters: the record becomes current before its tables are made,
// the external variables are stored before the quick slots look them up, and the display server is
// started before the first window is opened.
void init_process(int no_dictionary)
{
    vm_install_display_hooks();
    auto *h = static_cast<ProcessHeader *>(proc_alloc(nullptr, sizeof(ProcessHeader)));
    INIT_PROCES = h;
    // The initial process leads a group of its own.
    h->pid = h->pgrp = alloc_pid();
    h->status_bar_flags = 1;
    h->display_objects = 1;
    h->oip_counter = 1;
    h->reply_record = proc_alloc(nullptr, sizeof(DsReply));
    h->input_record = proc_alloc(nullptr, PROC_INPUT_RECORD_SIZE);
    std::snprintf(h->session_code, sizeof h->session_code, "%s", "init");
    h->group_record = ds_link_process_group(h->pid, h->pid);
    h->object_ids = static_cast<ObjectIdTable **>(proc_alloc(nullptr, 5 * long(sizeof(void *))));
    proces_header = h;
    _cpu = CpuState{};
    proc_make_tables(h);

    // The external variables live in the initial process for the VM's life.
    std::vector<VmValueCell *> ext(1024);
    // init_extern_ptr moves the cursor past the cells it stores, so the distance from the start is
    // their number; the vector has room for 1024.
    VmValueCell **cursor = ext.data();
    init_extern_ptr(&cursor);
    int n = int(cursor - ext.data());
    if (n > 0) {
        alloc_symbols(init_proc_Malloc, ext.data(), n, "init object");
        fill_extern();
    }

    link_quick_access();
    exprvar_register();
    init_environ();
    h->company = user_info.compnr;
    // The display server is given the record, so the state is copied there first; the copy is
    // repeated below to take in what changed in `_cpu` since.
    h->cpu = _cpu;
    init_fhash();
    if (!ds_init_server(h)) {
        log_mesg(__FILE__, __LINE__, "init_process", LOG_DEST_FILE,
                 "display server initialisation failed");
        stop(-1);
        return;
    }
    h->main_window = create_session_mwindow("init process", nullptr);
    std::snprintf(h->object_name, sizeof h->object_name, "%s", "INIT");
    std::snprintf(h->timezone, sizeof h->timezone, "%s", user_info.timezone);
    h->cpu = _cpu;
    if (!no_dictionary) read_from_dd();
}

// Gives back a process whose creation failed; the caller restores the parent.
static void proc_undo_creation(ProcessHeader *h, ProcessHeader *parent)
{
    // The live state is in `_cpu` until now; the calls that follow are given the record.
    h->cpu = _cpu;
    update_oics(h);
    remove_process_from_table(h);
    ds_destroy_process(h->pid);
    if (h->group_record) ds_unlink_process_group(h->pgrp);
    h->group_record = nullptr;
    if (parent && parent->children) parent->children--;
    ds_destroy_event_queue(h->event_queue);
    // Table records the loader made for the process's fields go with it.
    free_all_pr_tables(h);
    // The loader's hash tables come from the general heap, not the process group.
    if (_cpu.symbol_hash) clean_hash(_cpu.symbol_hash);
    if (_cpu.object_hash) clean_hash(static_cast<HashTable *>(_cpu.object_hash));
    if (h->xml_context) xmlDeleteContext(h->xml_context);
    interp_stack_gone(_cpu.stack_base);
    vms_drop_post(h);
    // Must stay last: the record `h` is itself part of this allocation id and cannot be read
    // afterwards.
    mal_free_id(h->memory_id);
}

// Does the parent work inside a database transaction, its own or inherited?
static bool proc_in_transaction(const ProcessHeader *parent)
{
    if (!parent) return false;
    if (parent->transaction_inherited || parent->transaction_mode == 2) return true;
    return parent->db_session != 0 && parent->db_session != session_id_notrans;
}

// Creates a process for an object, leaves it running or sleeping, and returns its record without
// executing it here. Null means that the name was empty or the object could not be loaded. In
// between, the new process is current, so calls that act on the current process, such as
// nput_sval, reach the child and not the caller.
ProcessHeader *exec_process(const char *object_name, int mode)
{
    if (!object_name || !*object_name) return nullptr;
    if (std::strcmp(object_name, "qzwfm0800m000") == 0) init_dms_overrules_ams(1);

    char name[256];
    std::snprintf(name, sizeof name, "%.255s", object_name);
    ProcessHeader *parent = proces_header;
    const CpuState saved = _cpu;
    const int pid = alloc_pid();
    // All memory of the process is taken under this id, the record included, so that one
    // mal_free_id releases it together.
    const int id = mal_reserve_id(0, 16384);
    auto *h = static_cast<ProcessHeader *>(
        mal_allocater(sizeof(ProcessHeader), MAL_FLAG_ID | MAL_FLAG_ZERO, id));
    h->memory_id = id;
    _cpu = h->cpu;
    proces_header = h;

    // A menu runs in the menu shell; the menu's name becomes the session code.
    char menu[256] = "";
    // Only the last part of the path decides: "x/m100" is kept in `menu`, while the object that
    // gets loaded is the user's menu shell.
    if (proc_last_component(name)[0] == 'm') {
        std::snprintf(menu, sizeof menu, "%s", name);
        std::snprintf(name, sizeof name, "%.255s", user_pref.menu_shell);
    }
    for (size_t n = std::strlen(name); n && name[n - 1] == ' ';) name[--n] = '\0';

    // Identity.
    const bool parent_in_debugger = parent && (saved.status & CPU_IN_DEBUGGER);
    h->pid = pid;
    h->parent = parent ? parent->pid : 0;
    h->pgrp = parent ? parent->pgrp : 0;
    if (parent_in_debugger) {
        // A process started from within the debugger joins the debugger's group; with -1 for no
        // group it stays in the parent's.
        int g = proc_debugger_group(parent->debugger);
        if (g >= 0) h->pgrp = g;
    }
    if (parent) {
        h->graphics_display = parent->graphics_display;
        h->timing_exempt = parent->timing_exempt;
    }
    h->xml_context = xmlCreateContext(id);
    h->hash_state = nullptr;
    add_process_to_table(h);

    // Counters and links.
    h->oip_counter = 1;
    h->display_objects = 1;
    h->event_queue = ds_create_event_queue();
    if (parent) {
        h->priority = parent->priority;
        // proc_undo_creation takes this count back if loading fails.
        parent->children++;
        h->common_area = parent->common_area;
        h->status_bar_flags = parent->status_bar_flags | 0x4;
        h->company = parent->company;
    }
    // Linked only now, when the choice between the parent's group and the debugger's has been
    // made.
    h->group_record = ds_link_process_group(pid, h->pgrp);

    // Display.
    ds_create_process(h, 0, name, 0);
    if (parent) {
        int window = parent->main_window;
        // A child started from the debugger gets the debugger's window in place of the window of
        // the process being debugged.
        if (parent_in_debugger && parent->debugger)
            window = dbg_main_window(parent->debugger);
        if (window) {
            ds_inherit_object(pid, parent->pid, window);
            h->main_window = window;
        }
        // In the debugger case the parent's menu and bar are not passed on, just as its window is
        // not.
        if (ds_get_server_type() != 2 && !parent_in_debugger) {
            if (parent->current_menu) ds_inherit_object(pid, parent->pid, parent->current_menu);
            if (parent->current_bar) ds_inherit_object(pid, parent->pid, parent->current_bar);
            h->current_menu = parent->current_menu;
            h->current_bar = parent->current_bar;
        }
        // From here on these are the child's own copies; later changes in the parent do not reach
        // it.
        std::memcpy(h->domain_list, parent->domain_list, sizeof h->domain_list);
        std::memcpy(h->zoom_field, parent->zoom_field, sizeof h->zoom_field);
        std::memcpy(h->return_zoom_field, parent->return_zoom_field, sizeof h->return_zoom_field);
        std::memcpy(h->default_printer, parent->default_printer, sizeof h->default_printer);
        h->zoom_kind = parent->zoom_kind;
        std::memcpy(h->timezone, parent->timezone, sizeof h->timezone);
    }
    h->slice_length = user_pref.timeslice;
    h->bonus_ticks = bonus_enable ? bonus_time_slice : 0;

    // The object.
    uint32_t object_flags = 0;
    // Loading can fail in two ways, by its return value or by a fatal flag left in the CPU status,
    // and both lead to the same clean-up.
    if (make_process_new(name, &object_flags) != 0 || (_cpu.status & CPU_FATAL_NEW)) {
        proc_undo_creation(h, parent);
        _cpu = saved;
        proces_header = parent;
        return nullptr;
    }

    // Names.
    const char *last = proc_last_component(name);
    // A menu's session code is the menu name, not the shell's. A last path part starting with 'r'
    // is itself the code. In the other cases the code stays as loading left it.
    if (*menu) {
        proc_copy_stripped(h->session_code, sizeof h->session_code, menu);
    } else if (last[0] == 'r') {
        proc_copy_stripped(h->session_code, sizeof h->session_code, last);
    }
    // With either of these flags set the object name is taken from the session code, so this must
    // follow the choice above.
    if (h->session_flags & 0xC0)
        std::memcpy(h->object_name, h->session_code, sizeof h->object_name);
    else
        std::snprintf(h->object_name, sizeof h->object_name, "%.16s", last);
    nput_sval("prog.name$", h->object_name);

    if (parent && parent->state != 0) {
        // inherit_var gets a separate copy of the parent's state, which leaves `saved` intact for
        // the restore at the end.
        CpuState parent_cpu = saved;
        inherit_var(&_cpu, &parent_cpu);
        // A child in its parent's group starts in the background. One moved to the debugger's
        // group does not, unless the parent is in that group as well.
        if (parent->pgrp == h->pgrp) nput_lval("background", 1);
    }

    if (mode & 0x1)
        make_running(h);
    else
        make_sleeping(h);
    // From here on the child's state is the copy in its record. Later changes to `_cpu` are lost,
    // because the caller's state replaces it at the end.
    h->cpu = _cpu;
    // Status bits left from loading are cleared before the profiling bits are added, so the
    // process starts with only the latter.
    h->cpu.status = 0;
    h->cpu.word25 = h->cpu.word26 = 0;
    h->cpu.status |= init_profile_mode(name, object_flags, h);
    set_status_bar();

    // Database.
    h->transaction_inherited = 0;
    h->transaction_owner = pid;
    if (object_flags & OBJ_NOTRANSACTIONS) {
        // The session without transactions is opened at first use and then shared by each process
        // that needs it.
        if (!session_id_notrans) session_id_notrans = vdb_start_session("vshell(main)");
        h->db_session = session_id_notrans;
        h->transaction_mode = 0;
    } else {
        h->db_session = 0;
        if (proc_in_transaction(parent)) {
            h->transaction_mode = 2;
            h->transaction_inherited = 1;
            // Taking over the owner, not the parent's pid, keeps a chain pointing at its origin:
            // if process 5 owns the transaction and starts 6, which starts 7, both have owner 5.
            h->transaction_owner = parent->transaction_owner;
        } else {
            h->transaction_mode = 0;
        }
    }

    // Records of the display link and the graphics built-ins.
    struct GraphicsArg {
        GraphicsArg *next;
        const char *name;
    } sample{};
    // Set again because the allocator callback would otherwise use the owner of an earlier table.
    proc_alloc_owner = h;
    h->graphics_args[0] = creat_hash_tbl(&sample, &sample.next, &sample.name, 11,
                                         HASH_KEY_POINTER | HASH_OWN_ALLOC, proc_hash_alloc);
    h->reply_record = proc_alloc(h, sizeof(DsReply));
    h->input_record = proc_alloc(h, PROC_INPUT_RECORD_SIZE);
    h->object_ids = static_cast<ObjectIdTable **>(proc_alloc(h, 5 * long(sizeof(void *))));

    // The startup messages go out only after the session code, group, transaction data and display
    // records have been filled in.
    vms_send_startup(h, 1);
    vms_send_startup(h, 0);

    // The caller continues with exactly the state it had on entry.
    _cpu = saved;
    proces_header = parent;
    return h;
}
