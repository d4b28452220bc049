// External and common variables (see extvar.h).
#include "mir/mir/extvar.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

// Makes the predefined variables of a process from one table, passes the inheritable ones from
// parent to child, and gives common variables their storage. init_extern_ptr puts a cell for each
// table row into the current process's symbol hash; inherit_var and the by-name setters in
// init_environ look those cells up later, so it has to run first. link_common works on the list
// that starts at the process header's common_area: the first cell of a name creates an entry, and
// later cells with equal flags take over that entry's contents.
constexpr uint32_t EXT_L = SYM_LONG;
constexpr uint32_t EXT_D = SYM_DOUBLE;
constexpr uint32_t EXT_S = SYM_STRING;
constexpr uint32_t EXT_LC = SYM_LONG | SYM_COMMON;
constexpr uint32_t EXT_SC = SYM_STRING | SYM_BASED | SYM_COMMON;

const ExternalVariable ext_var_tbl[EXT_VAR_COUNT] = {
    {"background", EXT_L, 1, 1},        {"job.process", EXT_L, 1, 1},
    {"parent", EXT_L, 1, 0},            {"language$", EXT_SC, 1, 0},
    {"free$", EXT_SC, 50, 0},           {"user.type$", EXT_SC, 1, 0},
    {"term$", EXT_SC, 3, 0},            {"procesinfo$", EXT_S, 200, 1},
    {"user.timer", EXT_LC, 1, 0},       {"shell.type", EXT_LC, 1, 0},
    {"shell.cmd$", EXT_SC, 20, 0},      {"curr.pacc$", EXT_SC, 8, 0},
    {"zoomfield$", EXT_S, 18, 0},       {"zoomreturn$", EXT_S, 18, 0},
    {"pid", EXT_L, 1, 0},               {"e", EXT_L, 1, 0},
    {"maxdouble", EXT_D, 1, 0},         {"graphical.mode", EXT_L, 1, 1},
    {"spool.id", EXT_L, 1, 1},          {"spool.pr.copies", EXT_L, 1, 1},
    {"spool.fontnumber", EXT_L, 1, 1},  {"spool.pg.length", EXT_L, 1, 1},
    {"spool.pg.width", EXT_L, 1, 1},    {"spool.left.mrg", EXT_L, 1, 1},
    {"spool.date", EXT_L, 1, 1},        {"spool.time", EXT_L, 1, 1},
    {"spool.preview", EXT_L, 1, 1},     {"spool.orientation", EXT_L, 1, 1},
    {"spool.device", EXT_S, 14, 1},     {"spool.report", EXT_S, 20, 1},
    {"spool.fileout", EXT_S, 100, 1},   {"spool.paper.type", EXT_S, 6, 1},
    {"g.use.window.defaults", EXT_LC, 1, 0}, {"g.text.auth$", EXT_SC, 25, 0},
    {"g.def.textg$", EXT_SC, 25, 0},    {"g.def.textf$", EXT_SC, 25, 0},
    {"g.stp.old.options", EXT_LC, 1, 0}, {"g.stp.session.code", EXT_LC, 1, 0},
    {"user.print_delay", EXT_LC, 1, 0}, {"user.bidi", EXT_LC, 1, 0},
    {"user.all_dev", EXT_LC, 1, 0},     {"user.locale$", EXT_SC, 14, 0},
    {"user.toolbar1", EXT_LC, 1, 0},    {"user.toolbar2", EXT_LC, 1, 0},
};

int count_extern_symbols(void) { return EXT_VAR_COUNT; }

char *ext_var_declaration(const ExternalVariable *v, char *buffer, int size)
{
    // The mask drops the common and based bits, so EXT_LC still compares equal to a plain long.
    // The common bit is not printed: free$ gives "extern string free$(50) based".
    const uint32_t kind = v->flags & SYM_KIND;
    const char *type = kind == SYM_DOUBLE ? "double" : kind == SYM_STRING ? "string" : "long";
    if (kind == SYM_STRING)
        std::snprintf(buffer, size_t(size), "extern %s %s(%d)%s", type, v->name, int(v->size),
                      (v->flags & SYM_BASED) ? " based" : "");
    else
        std::snprintf(buffer, size_t(size), "extern %s %s", type, v->name);
    return buffer;
}

static bool ext_trace_on(void)
{
    // Both conditions are needed: a trace level of at least 2 and one of the two debug bits.
    return tracelevel > 1 && (DEBUG_LEVEL & (VM_DBG_SYM | VM_DBG_OBJ));
}

static VmValueCell *ext_cell(HashTable *hash, const ExternalVariable &v)
{
    // A cell the hash already has is reused, but its flags, and for a string its dims and size,
    // are overwritten from the table.
    auto *cell = static_cast<VmValueCell *>(hash_search(hash, v.name));
    if (!cell) {
        cell = _new_symbol();
        if (!cell) return nullptr;
        // The name points at the table's literal, which lasts as long as the program, so no copy
        // is made.
        cell->name = v.name;
        hash_link(hash, cell);
    }
    cell->flags = v.flags | SYM_EXTERN;
    if (v.flags & SYM_STRING) {
        cell->dims = 1;
        cell->size = v.size;
    }
    return cell;
}

int init_extern_ptr(VmValueCell ***cursor)
{
    HashTable *hash = _cpu.symbol_hash;
    if (!hash) return 0;
    if (ext_trace_on()) vsh_mesg("\tinit_extern_ptr %d\n", EXT_VAR_COUNT);
    for (const ExternalVariable &v : ext_var_tbl) {
        VmValueCell *cell = ext_cell(hash, v);
        // A cell that could not be allocated is left out and the result is still 0, so the cursor
        // may advance by fewer than EXT_VAR_COUNT places.
        if (!cell) continue;
        if (ext_trace_on()) print_loaded_sym(cell, "extern", __FILE__, __LINE__);
        // The caller's array needs room for EXT_VAR_COUNT pointers, as no limit is checked here.
        if (cursor && *cursor) *(*cursor)++ = cell;
    }
    return 0;
}

void init_extern(void) { init_extern_ptr(nullptr); }

// ---------------------------------------------------------------- inherit

void inherit_var(CpuState *child, CpuState *parent)
{
    if (!child || !parent || !child->symbol_hash || !parent->symbol_hash) return;
    for (const ExternalVariable &v : ext_var_tbl) {
        if (!v.inherit) continue;
        auto *mine = static_cast<VmValueCell *>(hash_search(child->symbol_hash, v.name));
        auto *theirs = static_cast<VmValueCell *>(hash_search(parent->symbol_hash, v.name));
        // A variable missing on either side is skipped without a message.
        if (!mine || !theirs) continue;
        // The whole flag word is compared, not just the kind, so a difference in the common or
        // based bit counts as a different type too.
        if (mine->flags != theirs->flags) {
            mul_vsh_error(MR_DIFFTYPE, v.name);
            continue;
        }
        // Strings and arrays keep their own storage: bytes are copied, never the pointers. With 20
        // bytes in the parent and 14 in the child, 14 are copied; with the lengths swapped, the
        // child's last 6 bytes stay as they were.
        if (mine->flags & (SYM_STRING | SYM_ARRAY)) {
            // The parent's declaration may be longer than the child's.
            int32_t n = std::min(sym_size(mine), sym_size(theirs));
            if (n > 0 && mine->value.p.data && theirs->value.p.data)
                std::memmove(mine->value.p.data, theirs->value.p.data, size_t(n));
            continue;
        }
        // A scalar lives in the cell itself. Only these three members are taken, so the child's
        // name and hash link remain its own.
        mine->value = theirs->value;
        mine->data_end = theirs->data_end;
        mine->extra = theirs->extra;
    }
}

// ---------------------------------------------------------------- common

// One common variable: the first declaring cell, then (as laid out by
// link_common) the array's descriptor, the data area and the name.
struct CommonEntry {
    CommonEntry *next;
    VmValueCell cell;
};

static CommonEntry *common_find(CommonEntry *head, const char *name)
{
    for (CommonEntry *e = head; e; e = e->next)
        if (e->cell.name && std::strcmp(e->cell.name, name) == 0) return e;
    return nullptr;
}

static void common_take(VmValueCell *cell, const VmValueCell &entry)
{
    // The hash link chains this cell into its own symbol hash. Taking the entry's null link would
    // cut off the cells behind it, so it is saved around the assignment.
    VmValueCell *link = cell->hash_link;
    *cell = entry;
    cell->hash_link = link;
}

int link_common(VmValueCell *cell)
{
    ProcessHeader *p = proces_header;
    if (!cell || !p || !cell->name) return -1;
    auto *head = static_cast<CommonEntry *>(p->common_area);
    if (CommonEntry *e = common_find(head, cell->name)) {
        // Only the flags decide whether two declarations match. Sizes and dimensions are not
        // compared; the cell takes those of the first declaration.
        if (e->cell.flags == cell->flags) {
            common_take(cell, e->cell);
            return 0;
        }
        std::string mine = print_flags(cell->flags);
        std::string theirs = print_flags(e->cell.flags);
        mul_vsh_error("Common %s different types:\n(%s expected: %s)\n", cell->name, mine.c_str(),
                      theirs.c_str());
        return -1;
    }

    // Entry, dimension pairs, data and name share one allocation. For a 25-byte string called
    // "g.text.auth$" that is the entry, no pairs, 25 data bytes and 13 name bytes. A plain long or
    // double needs no data bytes.
    const bool array = (cell->flags & SYM_ARRAY) != 0;
    const int32_t *pairs = array ? vm_dims_pairs(cell) : nullptr;
    const long pair_bytes = array && pairs && cell->dims > 0 ? 8L * cell->dims : 0;
    const long data_bytes = array ? (pairs ? sym_size(cell) : 0)
                                  : (cell->flags & SYM_STRING) ? (cell->size > 0 ? cell->size : 0) : 0;
    const size_t name_bytes = std::strlen(cell->name) + 1;
    const long total = long(sizeof(CommonEntry)) + pair_bytes + data_bytes + long(name_bytes);
    // The zero fill also supplies the null next pointer of a first entry and the start values of
    // numeric arrays.
    auto *e = static_cast<CommonEntry *>(mal_allocater(total, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    if (!e) return -1;
    char *area = reinterpret_cast<char *>(e + 1);
    char *data = area + pair_bytes;
    // The pairs end exactly where the data begins, and base points at that border.
    if (pair_bytes) {
        std::memcpy(area, pairs, size_t(pair_bytes));
        cell->value.p.base = data;
    }
    if (array && pairs) {
        // The entry gives the array its storage: the declaring cell has none.
        cell->value.p.data = data;
        cell->data_end = data + data_bytes;
    } else if (cell->flags & SYM_STRING) {
        cell->value.p.data = data;
        cell->value.p.base = data;
        cell->data_end = data + data_bytes;
    }
    // Strings start as blanks, not as the zero bytes of the allocation; this covers string arrays
    // as well.
    if (cell->flags & SYM_STRING) std::memset(data, ' ', size_t(data_bytes));
    char *name = data + data_bytes;
    std::memcpy(name, cell->name, name_bytes);
    // The cell is copied only after its pointers are set, so that later takers receive the
    // storage. Name and link are then replaced, because the declaring cell's own belong to its
    // object and its hash.
    e->cell = *cell;
    e->cell.name = name;
    e->cell.hash_link = nullptr;
    if (!head) {
        p->common_area = e;
    } else {
        // With entries A and B, a new C gives A, C, B; common_area itself does not change.
        e->next = head->next;
        head->next = e;
    }
    return 0;
}

// ---------------------------------------------------------------- environment

int ext_first_day(char digit)
{
    // Digits '3' to '7' give the digit less 2, and '2' wraps round to 7. Everything else,
    // including '1' and an unset zero byte, gives 6.
    switch (digit) {
    case '2': return 7;
    case '3': return 1;
    case '4': return 2;
    case '5': return 3;
    case '6': return 4;
    case '7': return 5;
    default: return 6;
    }
}

void set_day(void) { set_first_day_of_week(ext_first_day(user_info.first_dow)); }

void init_environ(void)
{
    const char *term = getvar("TERM");
    nput_sval("term$", term ? term : "");
    // A one-character string; an unset setting is a zero byte and so gives the empty string. The
    // second byte stays zero when the buffer is reused below.
    char one[2] = {user_info.language, '\0'};
    nput_sval("language$", one);
    one[0] = user_info.usertype;
    nput_sval("user.type$", one);
    nput_lval("shell.type", 0);
    nput_sval("shell.cmd$", user_info.shell);
    nput_sval("curr.pacc$", user_info.pacc);
    set_day();
}
