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
#include "mir/ds_link/ds_link.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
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
// removed, lower-cased.
static std::string varx_name(int k)
{
    char buffer[VARX_NAME_MAX + 1];
    _get_sval(vm_arg(k), buffer, sizeof buffer, 1 | 2);
    std::string name(buffer);
    for (char &c : name) c = (char)std::tolower((unsigned char)c);
    return name;
}

// The process of that id; the running process is found too.
static ProcessHeader *varx_process(int pid)
{
    if (proces_header && proces_header->pid == pid) return proces_header;
    return get_process(pid);
}

// A variable of process p by name.
static VmValueCell *varx_lookup(ProcessHeader *p, const std::string &name)
{
    if (name.empty()) return nullptr;
    const bool running = p == proces_header;
    ObjectInProcess *object = running ? _cpu.object : p->cpu.object;
    HashTable *process_hash = running ? _cpu.symbol_hash : p->cpu.symbol_hash;
    VmValueCell *cell = nullptr;
    if (object && object->symbol_hash) cell = static_cast<VmValueCell *>(hash_search(object->symbol_hash, name.c_str()));
    if (!cell && process_hash) cell = static_cast<VmValueCell *>(hash_search(process_hash, name.c_str()));
    return cell;
}

static int varx_plain(int argc, bool get)
{
    if (argc < 3) return varx_long(0);
    ProcessHeader *p = varx_process(get_lval(vm_arg(1)));
    std::string name = varx_name(2);
    if (!p) return varx_long(0);
    VmValueCell *other = varx_lookup(p, name);
    if (!other) {
        bool quiet = argc >= 4 && get_lval(vm_arg(4)) != 0;
        if ((DEBUG_LEVEL & VARX_DEBUG_GPVAR) && !quiet && !name.empty() && name != " ")
            ds_send_message(proces_header ? proces_header->pid : -1, 3, get ? MR_GETFIND : MR_PUTFIND, name.c_str());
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
    std::string name = varx_name(2);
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

// The fields linking two main tables come from the data dictionary, which
// knows no tables yet in this VM: a missing table gives -2.
static int varx_ref(int argc)
{
    if (argc < 1 || !varx_process(get_lval(vm_arg(1)))) return varx_long(-1);
    return varx_long(-2);
}

int bi_get_ref_var(int argc) { return varx_ref(argc); }
int bi_put_ref_var(int argc) { return varx_ref(argc); }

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
