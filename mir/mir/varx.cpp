// Variable exchange between processes: lookups by name in another process's
// variables (its running instance's named variables, then its process-wide
// ones), element views of arrays, and the report pool's rows.
//
// Invariant: nothing is assigned unless both cells were found and, for an
// element, every index lies within its dimension.
#include "mir/mir/varx.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/hash.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
#include "mir/mir/prtable.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

static constexpr int32_t VARX_DEBUG_GPVAR = 0x10000;   // -dbggpvar
static constexpr int VARX_NAME_MAX = 63;

static int varx_long(int32_t value)
{
    vm_result_long(value);
    return 1;
}

// Argument k as a variable name: at most 63 characters, trailing blanks
// removed, lower-cased, folded in place in the caller's buffer.
using VarxName = char[VARX_NAME_MAX + 1];
static const char *varx_name(int k, VarxName &buffer)
{
    _get_sval(vm_arg(k), buffer, sizeof buffer, 1 | 2);
    for (char *c = buffer; *c; ++c) {
        unsigned char u = static_cast<unsigned char>(*c);
        if (u >= 'A' && u <= 'Z') *c = char(u - 'A' + 'a');
        else if (u >= 0x80) *c = char(std::tolower(u));   // as the locale has it
    }
    return buffer;
}

// The process of that id; the running process is found too.
static ProcessHeader *varx_process(int pid)
{
    if (proces_header && proces_header->pid == pid) return proces_header;
    return get_process(pid);
}

// A variable of process p by name.
static VmValueCell *varx_lookup(ProcessHeader *p, const char *name)
{
    if (!*name) return nullptr;
    const bool running = p == proces_header;
    ObjectInProcess *object = running ? _cpu.object : p->cpu.object;
    HashTable *process_hash = running ? _cpu.symbol_hash : p->cpu.symbol_hash;
    VmValueCell *cell = nullptr;
    if (object && object->symbol_hash) cell = static_cast<VmValueCell *>(hash_search(object->symbol_hash, name));
    if (!cell && process_hash) cell = static_cast<VmValueCell *>(hash_search(process_hash, name));
    return cell;
}

static int varx_plain(int argc, bool get)
{
    if (argc < 3) return varx_long(0);
    ProcessHeader *p = varx_process(get_lval(vm_arg(1)));
    VarxName buffer;
    const char *name = varx_name(2, buffer);
    if (!p) return varx_long(0);
    VmValueCell *other = varx_lookup(p, name);
    if (!other) {
        bool quiet = argc >= 4 && get_lval(vm_arg(4)) != 0;
        if ((DEBUG_LEVEL & VARX_DEBUG_GPVAR) && !quiet && *name && std::strcmp(name, " ") != 0)
            ds_send_message(proces_header ? proces_header->pid : -1, 3, get ? MR_GETFIND : MR_PUTFIND, name);
        return varx_long(0);
    }
    VmValueCell *own = vm_arg(3);
    if (get) mv_symbols(own, other);
    else mv_symbols(other, own);
    return varx_long(1);
}

int bi_get_var(int argc) { return varx_plain(argc, true); }
int bi_put_var(int argc) { return varx_plain(argc, false); }

static int varx_indexed(int argc, bool get)
{
    if (argc < 4) return varx_long(1);
    ProcessHeader *p = varx_process(get_lval(vm_arg(1)));
    VarxName buffer;
    const char *name = varx_name(2, buffer);
    if (!p) return varx_long(1);
    VmValueCell *other = varx_lookup(p, name);
    if (!other) return varx_long(3);
    const int given = argc - 3;
    VmValueCell *target = other;
    VmValueCell view{};
    if (other->flags & SYM_ARRAY) {
        const bool text = (other->flags & SYM_STRING) != 0;
        if (given + (text ? 1 : 0) != other->dims) return varx_long(2);
        int32_t indexes[258];
        int n = 0;
        if (text) indexes[n++] = 1;
        for (int k = 4; k <= argc; ++k) indexes[n++] = get_lval(vm_arg(k));
        if (text) indexes[n++] = INT32_MAX;   // the whole element
        if (set_point(&view, other, indexes) != 0) return varx_long(4);
        target = &view;
    } else if (given != 1 || get_lval(vm_arg(4)) != 1) {
        return varx_long(2);
    }
    VmValueCell *own = vm_arg(3);
    if (get) mv_symbols(own, target);
    else mv_symbols(target, own);
    return varx_long(0);
}

int bi_get_indexed_var(int argc) { return varx_indexed(argc, true); }
int bi_put_indexed_var(int argc) { return varx_indexed(argc, false); }

// ------------------------------------------------------------ key fields

// The main table of a process, as its session record names it.
static std::string varx_main_table(const ProcessHeader *p)
{
    return std::string(p->main_table, strnlen(p->main_table, sizeof p->main_table));
}

// The record a process already holds for a table; none is made.
static bool varx_holds_record(ProcessHeader *p, const DdTable *table)
{
    for (auto *b = static_cast<PrTableBlock *>(p->table_records); b; b = b->next)
        for (const PrTable &e : b->entries)
            if (e.table == table) return true;
    return false;
}

// Copies the field of column `own` of the running process and the field of
// column `other` of process `p`, in the built-in's direction; combined
// columns part by part. A field either process lacks is left alone.
static void varx_copy_columns(const DdColumn *own, const DdColumn *other, ProcessHeader *p, bool get)
{
    if (!own || !other) return;
    if (own->type == DD_COMBINED && other->type == DD_COMBINED) {
        for (int k = 0; own->parts && other->parts && own->parts[k] && other->parts[k]; ++k)
            varx_copy_columns(own->parts[k], other->parts[k], p, get);
        return;
    }
    VmValueCell *mine = file_field_link(nullptr, own->name, nullptr);
    VmValueCell *theirs = file_field_link(p, other->name, nullptr);
    if (!mine || !theirs) return;
    if (get) mv_symbols(mine, theirs);
    else mv_symbols(theirs, mine);
}

static void varx_copy_key(const DdKey *key, ProcessHeader *p, bool get)
{
    for (int k = 0; key->parts[k]; ++k) varx_copy_columns(key->parts[k], key->parts[k], p, get);
}

// The column of `table` through which it refers to the table of `target`,
// directly: the last hop of the route found.
static DdColumn *varx_referring_column(const DdTable *table, const DdColumn *target, DdColumn *via)
{
    DdColumn *hops[2] = {via, nullptr};
    DdFromRef *route[8] = {};   // at most two hops of one reference each
    int n = ref_route(table, target, via ? hops : nullptr, route, 1, 1);
    return n >= 1 && n <= 8 && route[n - 1] ? route[n - 1]->column : nullptr;
}

// The fields that link the running process's main table with that of
// another process, so that a zoomed process can hand a record key back to
// the one that called it (put) or take the caller's (get).
static int varx_ref(int argc, bool get)
{
    ProcessHeader *p = argc >= 1 ? varx_process(get_lval(vm_arg(1))) : nullptr;
    if (!p || !proces_header) return varx_long(-1);
    std::string field;
    if (argc >= 2) {
        VarxName buffer;
        field = varx_name(2, buffer);
    } else {
        field.assign(proces_header->zoom_field, strnlen(proces_header->zoom_field, sizeof proces_header->zoom_field));
        while (!field.empty() && field.back() == ' ') field.pop_back();
    }

    const std::string own_name = varx_main_table(proces_header), other_name = varx_main_table(p);
    DdTable *own = own_name.empty() ? nullptr : ddtable(own_name.c_str());
    DdTable *other = other_name.empty() ? nullptr : ddtable(other_name.c_str());
    // A process whose session names no table of the dictionary works on
    // the record it has (or makes) of the other one's table.
    if (!own)
        if (PrTable *e = find_or_creat_pr_table(nullptr, other_name.c_str(), 1)) own = e->table;
    if (!other)
        if (PrTable *e = find_or_creat_pr_table(p, own_name.c_str(), 1)) other = e->table;
    if (!own || !other) return varx_long(-2);
    const DdKey *key = key_desc(own, 1);
    if (!key || !key->parts || !key->parts[0]) return varx_long(-2);

    if (own == other) {
        varx_copy_key(key, p, get);
        return varx_long(0);
    }
    DdColumn *first = key->parts[0];
    // The other table refers to the own key: the zoom field names the
    // reference when the table has several.
    DdColumn *via = field.empty() || check_syntax_column_name(field.c_str()) != 1 ? nullptr : ddcolumn(field.c_str());
    DdColumn *referring = via ? varx_referring_column(other, first, via) : nullptr;
    if (!referring) referring = varx_referring_column(other, first, nullptr);
    if (referring) {
        varx_copy_columns(first, referring, p, get);
        return varx_long(0);
    }
    // The own table refers to the other one's key.
    const DdKey *other_key = key_desc(other, 1);
    DdColumn *target = other_key && other_key->parts && other_key->parts[0] ? other_key->parts[0] : other->key_column;
    if (target)
        if (DdColumn *own_referring = varx_referring_column(own, target, nullptr)) {
            varx_copy_columns(own_referring, target, p, get);
            return varx_long(0);
        }
    if (varx_holds_record(p, own)) varx_copy_key(key, p, get);
    return varx_long(0);
}

int bi_get_ref_var(int argc) { return varx_ref(argc, true); }
int bi_put_ref_var(int argc) { return varx_ref(argc, false); }

// ------------------------------------------------------------------ report pool

struct VarxPool {
    int32_t *rows = nullptr;   // rows of three ids
    int count = 0;
};

// The pool: a LONG array whose fastest dimension has three columns.
static bool varx_pool(VmValueCell *cell, VarxPool *pool)
{
    if (!cell || (cell->flags & (SYM_ARRAY | SYM_LONG)) != (SYM_ARRAY | SYM_LONG) || cell->dims != 2) return false;
    const int32_t *pairs = vm_dims_pairs(cell);
    if (!pairs) return false;
    int column = pairs[0] == 1 ? 0 : pairs[2] == 1 ? 1 : -1;
    if (column < 0 || pairs[2 * column + 1] != 3) return false;
    pool->rows = reinterpret_cast<int32_t *>(cell->value.p.data);
    pool->count = pairs[2 * (1 - column) + 1];
    return true;
}

int bi_handle_report_pool(int argc)
{
    if (argc < 1) return varx_long(-1);
    const int mode = get_lval(vm_arg(1));
    if (mode == 1) {
        if (argc <= 2) return varx_long(-1);
        VarxPool pool;
        const int variables = argc - 3;
        if (!varx_pool(vm_arg(3), &pool) || pool.count != variables) return varx_long(-2);
        ProcessHeader *p = varx_process(get_lval(vm_arg(2)));
        if (!p) return varx_long(-3);
        for (int k = 0; k < variables; ++k) {
            int32_t *row = pool.rows + 3 * k;
            // The partner is the other process's variable of the same name:
            // the table field it has bound or, for an input field that is
            // no dictionary column, the extern it hands over under that
            // name. Without one the row is disabled.
            VmValueCell *own = vm_arg(4 + k);
            VmValueCell *other = own && own->name ? varx_lookup(p, own->name) : nullptr;
            const bool enabled = other && other != own;
            row[0] = enabled ? pointer_to_id(3, own) : 0;
            row[1] = enabled ? pointer_to_id(3, other) : 0;
            row[2] = 0;
        }
        return varx_long(0);
    }
    if (mode < 2 || mode > 5) return varx_long(-1);
    VarxPool pool;
    if (argc < 2 || !varx_pool(vm_arg(2), &pool)) return varx_long(-2);
    for (int k = 0; k < pool.count; ++k) {
        int32_t *row = pool.rows + 3 * k;
        if (row[0] == 0) continue;
        auto *own = static_cast<VmValueCell *>(id_to_pointer(3, row[0]));
        auto *other = static_cast<VmValueCell *>(id_to_pointer(3, row[1]));
        // A freed id (the other process ended) leaves the row alone.
        if (!own || !other) continue;
        switch (mode) {
        case 2: mv_symbols(own, other); break;
        case 3: mv_symbols(other, own); break;
        case 4:
        case 5: {
            auto *entry = static_cast<VmChangeCheck *>(id_to_pointer(3, row[2]));
            if (mode == 4) add_change_check(proces_header, 0, own, &entry);
            else restore_change_check(proces_header, 0, own, entry);
            row[2] = entry ? pointer_to_id(3, entry) : 0;
            break;
        }
        }
    }
    return varx_long(0);
}
