// Table records, field symbols and combined fields of 4GL processes: finding
// or creating a process's record of a table, making its field symbols from
// the dictionary, packing and unpacking the record buffer, linking field
// names for the loader, and the assignments of combined values.
//
// The field symbols of a table live in one column block taken from the
// process's memory: the column pointers, the double and long array areas
// with their dimension descriptors, the record buffer and the text storage.
// A block stays until the process ends, also after its entry is freed, since
// the symbols that point into it live in the process's symbol table as long.
#include "mir/mir/prtable.h"

#include <cmath>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/interp.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

// The last entry found or made with flag 1. It is trusted only while the
// process is the same one (its id) with the same list of blocks, so that a
// process record or block reused at the same address never hits it.
static ProcessHeader *prev_proc = nullptr;
static PrTable *prev_pr_table = nullptr;
static int32_t prev_pid = 0;
static void *prev_blocks = nullptr;

static void prt_cache(ProcessHeader *p, PrTable *entry)
{
    prev_proc = p;
    prev_pr_table = entry;
    prev_pid = p->pid;
    prev_blocks = p->table_records;
}

static HashTable *prt_hash(ProcessHeader *p)
{
    if (!p) return nullptr;
    return p == proces_header ? _cpu.symbol_hash : p->cpu.symbol_hash;
}

static void *prt_alloc(ProcessHeader *p, size_t bytes)
{
    if (bytes < 1) bytes = 1;
    if (!p || p == INIT_PROCES) return mal_allocater(long(bytes), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
    return mal_allocater(long(bytes), MAL_FLAG_ID | MAL_FLAG_ZERO, p->memory_id);
}

static size_t prt_round8(size_t n) { return (n + 7) & ~size_t(7); }

// ------------------------------------------------------------- column layout

// Bytes of one element of a column in the record buffer by type code; 0 for
// strings, combined and unknown types.
static constexpr uint8_t prt_widths[16] = {0, 1, 2, 4, 4, 8, 0, 4, 4, 4, 4, 1, 4, 0, 0, 0};
static inline int prt_element_size(int type) { return type >= 0 && type < 16 ? prt_widths[type] : 0; }

static inline bool prt_is_string(int type) { return type == DD_STRING || type == DD_MBSTRING; }
static inline bool prt_is_array(const DdColumn *c) { return (c->flags & DD_F_ARRAY) && c->elements >= 1; }
static inline int prt_depth(const DdColumn *c) { return prt_is_array(c) ? c->elements : 1; }

// Bytes the column takes in the row; 0 when it is not one of the table's types.
static inline int prt_column_bytes(const DdColumn *c)
{
    if (prt_is_string(c->type)) return c->length;
    return prt_element_size(c->type) * prt_depth(c);
}

static void prt_put_be(unsigned char *p, uint32_t v, int width)
{
    switch (width) {
    case 1:
        p[0] = static_cast<unsigned char>(v);
        return;
    case 2:
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
        return;
    case 4: {
        const uint32_t be = __builtin_bswap32(v);
        std::memcpy(p, &be, 4);
        return;
    }
    default:
        for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
    }
}

static int32_t prt_get_int(const unsigned char *p, int type)
{
    switch (prt_element_size(type)) {
    case 1: return p[0];
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    default: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
}

static void prt_put_int(unsigned char *p, int type, int32_t v)
{
    prt_put_be(p, uint32_t(v), prt_element_size(type));
}

static bool prt_is_float(int type) { return type == DD_FLOAT || type == DD_DOUBLE; }

// True when f is a whole number of units of decimals places, which rounding
// to those places gives back unchanged whatever the mode. The product is
// exact in double precision for up to three places (24 + 10 bits of
// mantissa); more places, zeros (whose sign the rounding decides) and
// values that are not finite take the full rounding.
static bool prt_already_rounded(float f, int decimals)
{
    static constexpr double tens[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals < 0 || decimals > 3 || f == 0 || !std::isfinite(f)) return false;
    double y = double(f) * tens[decimals];
    if (!(std::fabs(y) < 4503599627370496.0)) return true;   // from 2^52 on every double is whole
    return double(int64_t(y)) == y;
}

// A float of the record widened and rounded to its column's domain. A
// domain that gives no digits at all sets no precision: the float comes back
// as it is, where rounding it to whole units would cut the fraction of
// every value read back.
static double prt_get_float(const unsigned char *p, const DdColumn *c)
{
    float f;
    std::memcpy(&f, p, sizeof f);
    double d = f;
    const DdDomain *dom = c->domain;
    if (dom && (dom->digits_before || dom->digits_after) && !prt_already_rounded(f, dom->digits_after))
        d = b_round(d, dom->digits_after, dom->rn_number);
    return d;
}

// ------------------------------------------------------------- fill / extract

// Field symbols made here hold scalars in the cell itself: those are read and
// written directly; any other kind goes through the value interface.
static bool prt_plain(const VmValueCell *cell, uint32_t kind)
{
    return (cell->flags & (SYM_KIND_POINTER | SYM_ARRAY)) == kind;
}
static int32_t prt_long_of(VmValueCell *cell)
{
    return prt_plain(cell, SYM_LONG) ? cell->value.l : get_lval(cell);
}
static double prt_double_of(VmValueCell *cell)
{
    return prt_plain(cell, SYM_DOUBLE) ? cell->value.d : get_dval(cell);
}
static void prt_set_long(VmValueCell *cell, int32_t v)
{
    if (prt_plain(cell, SYM_LONG)) cell->value.l = v;
    else put_lval(cell, v);
}
static void prt_set_double(VmValueCell *cell, double v)
{
    if (prt_plain(cell, SYM_DOUBLE)) cell->value.d = v;
    else put_dval(cell, v);
}

static inline int prt_string_size(const VmValueCell *cell)
{
    return cell->flags & SYM_ARRAY ? sym_size(cell) : (cell->size > 0 ? cell->size : 0);
}

static void prt_fill_column(const DdColumn *c, VmValueCell *cell, unsigned char *row, int row_length)
{
    int bytes = prt_column_bytes(c);
    if (bytes <= 0 || int(c->offset) + bytes > row_length) return;
    unsigned char *at = row + c->offset;
    if (prt_is_string(c->type)) {
        if (!(cell->flags & SYM_STRING) || !cell->value.p.data) return;
        int have = prt_string_size(cell);
        std::memcpy(at, cell->value.p.data, size_t(have < bytes ? have : bytes));
        return;
    }
    int width = prt_element_size(c->type);
    if (!prt_is_array(c)) {
        if (c->type == DD_FLOAT) {
            float f = float(prt_double_of(cell));
            std::memcpy(at, &f, sizeof f);
        } else if (c->type == DD_DOUBLE) {
            double d = prt_double_of(cell);
            std::memcpy(at, &d, sizeof d);
        } else {
            prt_put_int(at, c->type, prt_long_of(cell));
        }
        return;
    }
    if (!(cell->flags & SYM_ARRAY) || !cell->value.p.data) return;
    const char *data = cell->value.p.data;
    int n = prt_depth(c);
    if (cell->size < n) n = cell->size;
    for (int j = 0; j < n; ++j, at += width) {
        if (c->type == DD_DOUBLE) {
            std::memcpy(at, data + 8 * j, 8);   // bit for bit
        } else if (c->type == DD_FLOAT) {
            double d;
            std::memcpy(&d, data + 8 * j, 8);
            float f = float(d);
            std::memcpy(at, &f, sizeof f);
        } else {
            int32_t v;
            std::memcpy(&v, data + 4 * j, 4);
            prt_put_int(at, c->type, v);
        }
    }
}

static void prt_extract_column(const DdColumn *c, VmValueCell *cell, const unsigned char *row, int row_length)
{
    int bytes = prt_column_bytes(c);
    if (bytes <= 0 || int(c->offset) + bytes > row_length) return;
    const unsigned char *at = row + c->offset;
    if (prt_is_string(c->type)) {
        if (!(cell->flags & SYM_STRING) || !cell->value.p.data) return;
        int have = prt_string_size(cell);
        std::memcpy(cell->value.p.data, at, size_t(have < bytes ? have : bytes));
        return;
    }
    int width = prt_element_size(c->type);
    if (!prt_is_array(c)) {
        if (c->type == DD_FLOAT) {
            prt_set_double(cell, prt_get_float(at, c));
        } else if (c->type == DD_DOUBLE) {
            double d;
            std::memcpy(&d, at, sizeof d);
            prt_set_double(cell, d);
        } else {
            prt_set_long(cell, prt_get_int(at, c->type));
        }
        return;
    }
    if (!(cell->flags & SYM_ARRAY) || !cell->value.p.data) return;
    char *data = cell->value.p.data;
    int n = prt_depth(c);
    if (cell->size < n) n = cell->size;
    for (int j = 0; j < n; ++j, at += width) {
        if (c->type == DD_DOUBLE) {
            std::memcpy(data + 8 * j, at, 8);
        } else if (c->type == DD_FLOAT) {
            double d = prt_get_float(at, c);
            std::memcpy(data + 8 * j, &d, 8);
        } else {
            int32_t v = prt_get_int(at, c->type);
            std::memcpy(data + 4 * j, &v, 4);
        }
    }
}

void fill_record(PrTable *entry)
{
    if (!entry || !entry->table || !entry->columns || !entry->record) return;
    const DdTable *t = entry->table;
    for (int i = 0; i < t->column_count; ++i)
        if (VmValueCell *cell = entry->columns[i])
            prt_fill_column(&t->columns[i], cell, entry->record, t->int_len);
}

void extract_fields(PrTable *entry)
{
    if (!entry || !entry->table || !entry->columns || !entry->record) return;
    const DdTable *t = entry->table;
    for (int i = 0; i < t->column_count; ++i)
        if (VmValueCell *cell = entry->columns[i])
            prt_extract_column(&t->columns[i], cell, entry->record, t->int_len);
}

// ------------------------------------------------------------- field symbols

// The variable of a name in the process, made when missing.
static VmValueCell *prt_variable(ProcessHeader *p, HashTable *hash, const char *name, bool *made)
{
    *made = false;
    if (auto *have = static_cast<VmValueCell *>(hash_search(hash, name))) return have;
    VmValueCell *cell = _new_symbol(p, __FILE__, __LINE__);
    if (!cell) return nullptr;
    cell->name = name;
    hash_link(hash, cell);
    *made = true;
    return cell;
}

// The parts record of a combined column: a small table of the parts laid
// one after the other, with its own record buffer, whose field symbols are
// the parts' own field symbols.
static PrTable *prt_parts_record(ProcessHeader *p, const DdTable *table, const DdColumn *combined,
                                 PrTable *owner)
{
    int n = 0;
    while (combined->parts && combined->parts[n]) ++n;
    if (n == 0) return nullptr;
    size_t need = prt_round8(sizeof(PrTable)) + prt_round8(sizeof(DdTable)) +
                  prt_round8(sizeof(DdColumn) * size_t(n)) + prt_round8(sizeof(VmValueCell *) * size_t(n));
    int length = 0;
    for (int k = 0; k < n; ++k) length += prt_column_bytes(combined->parts[k]);
    need += prt_round8(size_t(length) + 14);
    auto *block = static_cast<char *>(prt_alloc(p, need));
    if (!block) return nullptr;
    auto *entry = reinterpret_cast<PrTable *>(block);
    block += prt_round8(sizeof(PrTable));
    auto *t = reinterpret_cast<DdTable *>(block);
    block += prt_round8(sizeof(DdTable));
    auto *cols = reinterpret_cast<DdColumn *>(block);
    block += prt_round8(sizeof(DdColumn) * size_t(n));
    auto *cells = reinterpret_cast<VmValueCell **>(block);
    block += prt_round8(sizeof(VmValueCell *) * size_t(n));
    int offset = 0;
    for (int k = 0; k < n; ++k) {
        const DdColumn *part = combined->parts[k];
        cols[k] = *part;
        cols[k].offset = uint16_t(offset);
        offset += prt_column_bytes(part);
        for (int i = 0; i < table->column_count; ++i)
            if (&table->columns[i] == part) cells[k] = owner->columns[i];
    }
    std::memcpy(t->name, table->name, sizeof t->name);
    t->columns = cols;
    t->column_count = uint16_t(n);
    t->int_len = t->real_len = uint16_t(length);
    entry->table = t;
    entry->columns = cells;
    entry->record = reinterpret_cast<unsigned char *>(block);
    entry->flags = PRT_OWNS_FIELDS;
    return entry;
}

int create_symbols(DdTable *table, PrTable *entry, ProcessHeader *p)
{
    if (!p) p = proces_header;
    HashTable *hash = prt_hash(p);
    if (!table || !entry || !hash) return -1;
    const int n = table->column_count;
    size_t doubles = 0, longs = 0, text = 0;
    for (int i = 0; i < n; ++i) {
        const DdColumn *c = &table->columns[i];
        if (c->type == DD_COMBINED) continue;
        bool array = prt_is_array(c);
        if (prt_is_string(c->type)) {
            text += c->length;
            if (array) longs += 16;
        } else if (array) {
            if (prt_is_float(c->type)) doubles += 8 * size_t(c->elements);
            else longs += 4 * size_t(c->elements);
            longs += 8;
        }
    }
    const size_t pointers = prt_round8(sizeof(VmValueCell *) * size_t(n));
    const size_t record = prt_round8(size_t(table->int_len) + 14);
    const size_t record_name = 16;   // "rcd.t" and the table name
    size_t total = pointers + doubles + prt_round8(longs) + record + text + record_name;
    auto *block = static_cast<char *>(prt_alloc(p, total));
    if (!block) return -1;
    auto *cells = reinterpret_cast<VmValueCell **>(block);
    char *double_area = block + pointers;
    char *long_area = double_area + doubles;
    auto *row = reinterpret_cast<unsigned char *>(long_area + prt_round8(longs));
    char *text_area = reinterpret_cast<char *>(row) + record;
    char *name_area = text_area + text;
    if (table->default_row) std::memcpy(row, table->default_row, table->int_len);

    for (int i = 0; i < n; ++i) {
        const DdColumn *c = &table->columns[i];
        if (c->type == DD_COMBINED) continue;
        bool made;
        VmValueCell *cell = prt_variable(p, hash, c->name, &made);
        if (!cell) return -1;
        bool array = prt_is_array(c);
        uint32_t column_flags = conv_to_symflag(c->type) | SYM_DD_NAME | (array ? uint32_t(SYM_ARRAY) : 0u);
        if (!made && !(cell->flags & SYM_COMBINED) &&
            (cell->flags & SYM_STRING) != (column_flags & SYM_STRING)) {
            interp_fatal(MR_FIELDDIF, c->name, static_cast<unsigned long>(cell->flags),
                         static_cast<unsigned long>(column_flags));
            return -1;
        }
        // The column decides the kind; other bits (the strip flag) stay.
        cell->flags = (cell->flags & ~(SYM_KIND_ARRAY | SYM_ZSS_STRING | SYM_BASED | SYM_FIXED)) |
                      column_flags;
        cell->value = {};
        cell->dims = 0;
        cell->size = 0;
        cell->data_end = nullptr;
        if (prt_is_string(c->type)) {
            char *data = text_area;
            text_area += c->length;
            std::memset(data, ' ', c->length);
            cell->flags |= SYM_BASED | SYM_FIXED;
            cell->value.p.data = data;
            cell->data_end = data + c->length;
            if (array) {
                int length = c->elements ? c->length / c->elements : c->length;
                auto *pairs = reinterpret_cast<int32_t *>(long_area);
                long_area += 16;
                pairs[0] = length;
                pairs[1] = c->elements;
                pairs[2] = 1;
                pairs[3] = length;
                cell->value.p.base = reinterpret_cast<char *>(pairs + 4);
                cell->dims = 2;
                cell->size = length;
            } else {
                cell->value.p.base = data;
                cell->dims = 1;
                cell->size = c->length;
            }
        } else if (array) {
            auto *pairs = reinterpret_cast<int32_t *>(long_area);
            long_area += 8;
            pairs[0] = 1;
            pairs[1] = c->elements;
            char *data;
            if (prt_is_float(c->type)) {
                data = double_area;
                double_area += 8 * size_t(c->elements);
            } else {
                data = long_area;
                long_area += 4 * size_t(c->elements);
            }
            cell->value.p.data = data;
            cell->value.p.base = reinterpret_cast<char *>(pairs + 2);
            cell->data_end = data + (prt_is_float(c->type) ? 8 : 4) * size_t(c->elements);
            cell->dims = 1;
            cell->size = c->elements;
        }
        cells[i] = cell;
    }
    entry->columns = cells;
    entry->record = row;
    entry->column_block = block;

    // Combined columns: their parts' symbols exist now.
    for (int i = 0; i < n; ++i) {
        const DdColumn *c = &table->columns[i];
        if (c->type != DD_COMBINED) continue;
        PrTable *parts = prt_parts_record(p, table, c, entry);
        if (!parts) continue;
        bool made;
        VmValueCell *cell = prt_variable(p, hash, c->name, &made);
        if (!cell) return -1;
        cell->flags = SYM_COMBINED | SYM_BASED | SYM_DD_NAME | SYM_FIXED | SYM_STRING;
        cell->value.p.data = reinterpret_cast<char *>(parts->record);
        cell->value.p.base = reinterpret_cast<char *>(parts);
        cell->data_end = cell->value.p.data + parts->table->int_len;
        cell->dims = 1;
        cell->size = parts->table->int_len;
    }

    std::snprintf(name_area, record_name, "rcd.t%.8s", table->name);
    bool made;
    VmValueCell *rec = prt_variable(p, hash, name_area, &made);
    if (!rec) return -1;
    rec->flags = SYM_COMBINED | SYM_BASED | SYM_DD_NAME | SYM_FIXED | SYM_STRING;   // 0xA64
    rec->value.p.data = reinterpret_cast<char *>(row);
    rec->value.p.base = reinterpret_cast<char *>(entry);
    rec->data_end = rec->value.p.data + table->int_len;
    rec->dims = 1;
    rec->size = table->int_len;

    extract_fields(entry);
    char company[32];
    std::snprintf(company, sizeof company, "%.8s._compnr", table->name);
    entry->company = static_cast<VmValueCell *>(hash_search(hash, company));
    return 0;
}

// ------------------------------------------------------------- entries

// The table name of a name argument: at most 8 characters, no blanks.
static std::string prt_table_name(const char *name)
{
    std::string t;
    for (int i = 0; name[i] && name[i] != ' ' && i < 8; ++i) t += name[i];
    return t;
}

PrTable *find_or_creat_pr_table(ProcessHeader *p, const char *name, int flag)
{
    if (!p) p = proces_header;
    if (!p || !name) return nullptr;
    std::string tname = prt_table_name(name);
    DdTable *table = tname.empty() ? nullptr : ddtable(tname.c_str());
    if (!table) return nullptr;
    if (flag == 1 && prev_proc == p && prev_pid == p->pid && prev_blocks == p->table_records && prev_blocks &&
        prev_pr_table && prev_pr_table->table == table &&
        (prev_pr_table->flags & PRT_OWNS_FIELDS) && !prev_pr_table->handed_over)
        return prev_pr_table;
    PrTable *free_entry = nullptr;
    auto *&head = reinterpret_cast<PrTableBlock *&>(p->table_records);
    for (PrTableBlock *b = head; b; b = b->next)
        for (PrTable &e : b->entries) {
            if (!e.table) {
                if (!free_entry) free_entry = &e;
                continue;
            }
            if (flag == 1 && !e.handed_over && e.table == table && (e.flags & PRT_OWNS_FIELDS)) {
                prt_cache(p, &e);
                return &e;
            }
        }
    if (!free_entry) {
        auto *b = static_cast<PrTableBlock *>(prt_alloc(p, sizeof(PrTableBlock)));
        if (!b) return nullptr;
        b->next = head;
        head = b;
        free_entry = &b->entries[0];
    }
    *free_entry = {};
    free_entry->table = table;
    free_entry->flags = uint8_t(flag);
    if (flag != 1) return free_entry;
    if (create_symbols(table, free_entry, p) != 0) {
        *free_entry = {};
        return nullptr;
    }
    prt_cache(p, free_entry);
    return free_entry;
}

void free_pr_table(ProcessHeader *p, PrTable *entry)
{
    if (!entry || !entry->table) return;
    if (prev_pr_table == entry) {
        prev_proc = nullptr;
        prev_pr_table = nullptr;
    }
    // A child process works in its master's transaction: its cursor, with
    // what it buffered, goes over to the master instead of being closed.
    if (entry->cursor && p && p->transaction_mode == 2 && p->transaction_owner != p->pid) {
        ProcessHeader *master = get_process(p->transaction_owner);
        char name[9];
        std::snprintf(name, sizeof name, "%.8s", entry->table->name);
        if (PrTable *m = master && master != p ? find_or_creat_pr_table(master, name, 2) : nullptr) {
            m->cursor = entry->cursor;
            m->last_error = entry->last_error;
            m->flags = PRT_EXTRA;
            m->handed_over = 1;
            entry->cursor = nullptr;
            if (DEBUG_LEVEL & VM_DBG_VDBACT)
                vsh_mesg(" process %d, Slave: copy pr_table for %s to master %d\n", p->pid, name, master->pid);
        }
    }
    if (entry->cursor) vdb_close(entry->cursor);
    // The column block stays with the process's memory: the field symbols in
    // its symbol table still point into it.
    *entry = {};
}

void free_all_pr_tables(ProcessHeader *p)
{
    if (!p) return;
    // A transaction the process left open is ended first, while its
    // cursors still exist.
    vdb_end_transaction_of_process(p);
    auto *head = static_cast<PrTableBlock *>(p->table_records);
    for (PrTableBlock *b = head; b; b = b->next)
        for (PrTable &e : b->entries) free_pr_table(p, &e);
    if (prev_proc == p) {
        prev_proc = nullptr;
        prev_pr_table = nullptr;
    }
    // The blocks go with the process's memory.
    p->table_records = nullptr;
    vdb_forget_process(p);
}

// ------------------------------------------------------------- names

VmValueCell *search_name(HashTable *table, const char *name)
{
    if (!table || !name) return nullptr;
    if (auto *cell = static_cast<VmValueCell *>(hash_search(table, name))) return cell;
    std::string other = name;
    if (!other.empty() && other.back() == '$') other.pop_back();
    else other += '$';
    if (other.empty()) return nullptr;
    return static_cast<VmValueCell *>(hash_search(table, other.c_str()));
}

VmValueCell *file_field_link(ProcessHeader *process, const char *name, VmValueCell *cell)
{
    ProcessHeader *p = process ? process : proces_header;
    HashTable *hash = prt_hash(p);
    if (!name || !hash) return nullptr;
    if (!cell)
        if (auto *hit = static_cast<VmValueCell *>(hash_search(hash, name))) return hit;
    if (cell && !(cell->flags & SYM_DD_NAME)) return nullptr;
    if (std::strncmp(name, "rcd.t", 5) == 0) {
        if (!find_or_creat_pr_table(p, name + 5, 1)) return nullptr;
        return static_cast<VmValueCell *>(hash_search(hash, name));
    }
    if (!cell && check_syntax_column_name(name) != 1) return nullptr;
    char table[64] = "";
    const char *column = cell ? cell->name : name;
    if (!column || std::strlen(column) >= 40) return nullptr;
    if (!ddtablename_from_columnname(column, table) || !table[0]) return nullptr;
    if (!find_or_creat_pr_table(p, table, 1)) return nullptr;
    if (!cell) return static_cast<VmValueCell *>(hash_search(hash, name));
    return ddcolumn(cell->name) ? cell : nullptr;
}

// ------------------------------------------------------------- combined values

PrTable *comb_parts(const VmValueCell *c)
{
    if (!c || !(c->flags & SYM_COMBINED) || !(c->flags & SYM_DD_NAME)) return nullptr;
    char *base = c->value.p.base;
    if (!base || base == c->value.p.data) return nullptr;
    auto *entry = reinterpret_cast<PrTable *>(base);
    return entry->table && entry->record ? entry : nullptr;
}

static int prt_min(int a, int b) { return a < b ? a : b; }

// Data and byte size of a string or combined cell; false for other cells.
static bool prt_bytes(VmValueCell *c, char **data, int *size)
{
    if (!c || !(c->flags & SYM_STRING) || !c->value.p.data) return false;
    *data = c->value.p.data;
    *size = sym_size(c);
    return *size >= 0;
}

int comb_to_sym(VmValueCell *target, VmValueCell *combined)
{
    char *to, *from;
    int to_size, from_size;
    if (!prt_bytes(target, &to, &to_size)) return -1;
    if (PrTable *parts = comb_parts(combined)) {
        fill_record(parts);
        std::memmove(to, parts->record, size_t(prt_min(to_size, parts->table->int_len)));
        return 0;
    }
    if (!prt_bytes(combined, &from, &from_size)) return -1;
    std::memmove(to, from, size_t(prt_min(to_size, from_size)));
    return 0;
}

int sym_to_comb(VmValueCell *combined, VmValueCell *source)
{
    char *to, *from;
    int to_size, from_size;
    if (!prt_bytes(source, &from, &from_size)) return -1;
    if (PrTable *parts = comb_parts(combined)) {
        std::memmove(parts->record, from, size_t(prt_min(parts->table->int_len, from_size)));
        extract_fields(parts);
        return 0;
    }
    if (!prt_bytes(combined, &to, &to_size)) return -1;
    std::memmove(to, from, size_t(prt_min(to_size, from_size)));
    return 0;
}

int comb_to_comb(VmValueCell *target, VmValueCell *source)
{
    PrTable *to_parts = comb_parts(target), *from_parts = comb_parts(source);
    if (to_parts && from_parts) {
        fill_record(from_parts);
        std::memmove(to_parts->record, from_parts->record,
                     size_t(prt_min(to_parts->table->int_len, from_parts->table->int_len)));
        extract_fields(to_parts);
        return 0;
    }
    char *to, *from;
    int to_size, from_size;
    if (!prt_bytes(target, &to, &to_size) || !prt_bytes(source, &from, &from_size)) return -1;
    std::memmove(to, from, size_t(prt_min(to_size, from_size)));
    return 0;
}

// ------------------------------------------------------------- listings

int file_access_debug(ProcessHeader *p, int index, char *buffer)
{
    if (buffer) buffer[0] = '\0';
    if (!p || !buffer || index < 0) return 0;
    int at = 0;
    for (auto *b = static_cast<PrTableBlock *>(p->table_records); b; b = b->next)
        for (const PrTable &e : b->entries) {
            if (at++ != index) continue;
            if (!e.table) return 0;   // the list ends at the first free entry
            std::snprintf(buffer, 256, "      table name '%.8s' cursor 0x%p\n", e.table->name,
                          static_cast<void *>(e.cursor));
            return index + 1;
        }
    return 0;
}
