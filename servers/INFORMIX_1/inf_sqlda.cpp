// Row cursors' host values and the SQLDA descriptors of their statements:
// which variables a row action binds (the bind-flag word of get_bind) and
// the descriptors filled from the columns, the index, the unique columns
// and the rowid (bind_SQLDA).
//
// A descriptor holds the table's worst case (every column, both hash
// parts, every key part twice, the unique columns twice, the upper range
// bound and the rowid); bind_SQLDA checks the room before each variable,
// so that no combination of flags writes past it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

using Cols = std::vector<const DbsColumn *>;

// Decides throughout this file how a row is named again: non-zero means by its unique columns,
// zero means by rowid.
bool key_positioning() { return check_init(INF_KEY_POSITIONING) != 0; }

// key_info has two readings: DbsHashInfo for a hash index, DbsUniqueInfo for another index with
// duplicates. The test here keeps the cast valid. Callers check for a null index first.
const DbsHashInfo *hash_of(const DbsIndex *x)
{
    return inf_is_hash_index(x) ? static_cast<const DbsHashInfo *>(x->key_info) : nullptr;
}

// Pointer subtraction, so c must be an element of dd->columns and not a copy of one. The result
// also indexes the host array of a cursor.
int column_number(const DbsTableDD *dd, const DbsColumn *c) { return static_cast<int>(c - dd->columns); }

// The columns of index 1. A hashed primary key is represented by its single hash column, so a
// three-part key yields one entry. A table without that index yields an empty list.
Cols primary_key_columns(const DbsTableDD *dd)
{
    Cols out;
    const DbsIndex *p = search_index(dd, 1);
    if (!p)
        return out;
    if (const DbsHashInfo *h = hash_of(p); h && h->hash_column)
        return Cols{h->hash_column};
    for (int i = 0; i < p->part_count; ++i)
        out.push_back(p->parts[i]);
    return out;
}

// Picks the columns that tell rows with equal keys apart. An index with duplicates uses its own
// list, unless INF_B_UNIQUE is set; a missing or empty list falls through to the primary key.
Cols unique_extension(const DbsTableDD *dd, const DbsIndex *x, int flags)
{
    Cols out;
    if (x && x->duplicates && !(flags & INF_B_UNIQUE)) {
        if (const DbsHashInfo *h = hash_of(x)) {
            for (int i = 0; h->primary_parts && i < h->primary_part_count; ++i)
                out.push_back(h->primary_parts[i]);
        } else if (auto *u = static_cast<const DbsUniqueInfo *>(x->key_info)) {
            for (int i = 0; u->columns && i < u->count; ++i)
                out.push_back(u->columns[i]);
        }
        if (!out.empty())
            return out;
    }
    return primary_key_columns(dd);
}

// Must stay at least as large as any sequence fill_SQLDA can add. With 10 real columns, 1 hash
// column, a widest index of 3 parts and 2 unique columns it gives 10 + 1 + 2 + 6 + 4 + 2 = 25.
int worst_case(const DbsTableDD *dd)
{
    int parts = 0, unique = static_cast<int>(primary_key_columns(dd).size());
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex &x = dd->indexes[i];
        parts = std::max(parts, static_cast<int>(x.part_count));
        // Only an index with duplicates that is not hashed has its key_info read as DbsUniqueInfo;
        // the hashed ones are counted below from their own structure.
        if (auto *u = x.duplicates && !hash_of(&x) ? static_cast<const DbsUniqueInfo *>(x.key_info) : nullptr)
            unique = std::max(unique, static_cast<int>(u->count));
        if (const DbsHashInfo *h = hash_of(&x))
            unique = std::max(unique, static_cast<int>(h->primary_part_count));
    }
    return dd->real_count + dd->hash_count + 2 + 2 * parts + 2 * unique + 2;
}

// Appends variables to a descriptor, with sqld serving as both the count and the next free slot,
// so the caller must zero it first. It owns none of the memory it points to.
class Binder {
public:
    Binder(InfCursorInfo *info, sqlda *d, sqlvar_struct *vars, int capacity)
        : info_(info), d_(d), vars_(vars), capacity_(capacity) {}
    // Stores the address of the host value, not the value itself. New row contents therefore reach
    // the statement without another bind, as long as the buffer stays where it is.
    bool add(const DbsColumn *c, char *data)
    {
        if (d_->sqld >= capacity_) {
            dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR, "bind_SQLDA", DBS_ARG_INT,
                          capacity_);
            dbs_errno = DBS_ILLEGAL_STATE;
            return false;
        }
        sqlvar_struct &v = vars_[d_->sqld++];
        // Slots are reused from one binding to the next, so fields not set below must not keep
        // values of the previous variable.
        v = sqlvar_struct{};
        v.sqltype = static_cast<int16_t>(c->dbms_type_code);
        v.sqllen = c->dbms_length;
        v.sqldata = data;
        v.sqlname = const_cast<char *>(c->dbms_name ? c->dbms_name : c->name);
        return true;
    }
    // The rowid has no entry among the dictionary's columns, so its type, length and name are
    // fixed here. Its value is always the last host pointer, as set_binding lays it out.
    bool add_rowid()
    {
        if (d_->sqld >= capacity_)
            return dbs_errno = DBS_ILLEGAL_STATE, false;
        sqlvar_struct &v = vars_[d_->sqld++];
        v = sqlvar_struct{};
        v.sqltype = ESQL_LONG;
        v.sqllen = 4;
        v.sqldata = info_->host[info_->host_count - 1];
        v.sqlname = const_cast<char *>("rowid");
        return true;
    }
    char *host_of(const DbsColumn *c) const { return info_->host[column_number(info_->dd, c)]; }

private:
    InfCursorInfo *info_;
    sqlda *d_;
    sqlvar_struct *vars_;
    int capacity_;
};

}  // namespace

// Builds the table block on first use and afterwards returns the one kept in the completion. All
// cursors on the table share its two descriptors, which is why bind_SQLDA must check whose binding
// they hold.
InfTableBlock *get_inftable_info(const DbsTableDD *dd)
{
    InfTableCompletion *completion = inf_completion(dd);
    if (!completion)
        return dbs_errno = DBS_ILLEGAL_STATE, nullptr;
    if (auto *table = static_cast<InfTableBlock *>(completion->table_block))
        return table;
    // The table block lives with the dictionary, in its memory group.
    int capacity = worst_case(dd);
    auto dd_alloc = [dd](size_t n) { return mal_allocater(static_cast<long>(n), MAL_FLAG_ID | MAL_FLAG_ZERO, dd->mal_id); };
    auto *table = static_cast<InfTableBlock *>(dd_alloc(sizeof(InfTableBlock)));
    if (table) {
        table->in_vars = static_cast<sqlvar_struct *>(dd_alloc(static_cast<size_t>(capacity) * sizeof(sqlvar_struct)));
        table->out_vars = static_cast<sqlvar_struct *>(dd_alloc(static_cast<size_t>(capacity) * sizeof(sqlvar_struct)));
    }
    if (!table || !table->in_vars || !table->out_vars)
        return dbs_errno = DBS_MEMORY, nullptr;
    table->capacity = capacity;
    table->in.sqlvar = table->in_vars;
    table->out.sqlvar = table->out_vars;
    const DbsIndex *p = search_index(dd, 1);
    // Counts the columns, the rowid and, with key positioning, the primary key's copies. 10 real
    // columns, 1 hash column and a two-part key give 14; a hashed key counts as one and gives 13.
    table->no_bind = dd->real_count + dd->hash_count + 1;
    if (key_positioning() && p)
        table->no_bind += hash_of(p) ? 1 : p->part_count;
    // Stored only once both variable arrays exist, so a failed allocation never leaves an
    // incomplete block for the next caller to find.
    completion->table_block = table;
    dbs_debug("inf_table\t= %p\n", static_cast<void *>(table));
    dbs_debug("sqlda_out\t= %p\n", static_cast<void *>(&table->out));
    dbs_debug("sqlda_in\t= %p\n", static_cast<void *>(&table->in));
    dbs_debug("# SQLVARs\t= %d\n", capacity);
    dbs_debug("no_bind\t\t= %d\n", table->no_bind);
    return table;
}

// The caller owns the result and releases it with free_infcursor_info. The cursor only refers to
// the dictionary, the index and the table block, which must outlive it.
InfCursorInfo *get_infcursor_info(const DbsTableDD *dd, const DbsIndex *index)
{
    InfTableBlock *table = get_inftable_info(dd);
    if (!table)
        return nullptr;
    auto *info = static_cast<InfCursorInfo *>(std::calloc(1, sizeof(InfCursorInfo)));
    if (!info)
        return dbs_errno = DBS_MEMORY, nullptr;
    info->dd = dd;
    // Without a given index the primary one is used. It can still be null when the table has none,
    // so later code tests it before use.
    info->index = index ? index : search_index(dd, 1);
    info->rowid = -1;
    info->table = table;
    // set_binding may fail after some of its allocations. The zeroed block makes the remaining
    // pointers null, so the ordinary release routine can clean up.
    if (set_binding(info) < 0) {
        free_infcursor_info(info);
        return nullptr;
    }
    return info;
}

// Accepts null and half-built blocks. The table block is not released here, since it belongs to
// the dictionary.
void free_infcursor_info(InfCursorInfo *info)
{
    if (!info)
        return;
    // A later block at the same address has other host values.
    if (InfTableBlock *t = info->table) {
        if (t->in_cache.block == info)
            t->in_cache = InfBindCache{};
        if (t->out_cache.block == info)
            t->out_cache = InfBindCache{};
    }
    std::free(info->host);
    std::free(info->row);
    std::free(info->row2);
    std::free(info->cur_key);
    std::free(info);
}

// Lays out one buffer and points every host value into it. With row_len 104 and a primary key of
// one four-byte long, the key copy is at 100 and the rowid at 104. On failure the pieces already
// allocated stay in info for the caller to free.
int set_binding(InfCursorInfo *info)
{
    const DbsTableDD *dd = info->dd;
    InfTableCompletion *completion = inf_completion(dd);
    Cols primary = key_positioning() ? primary_key_columns(dd) : Cols{};
    int n = dd->real_count + dd->hash_count;
    // Host values from a base aligned for a double: the columns at their
    // offsets, the primary key's copy after them, the rowid, and room for
    // the upper bound of a range.
    int at = completion->row_len - 4;
    std::vector<int> primary_at;
    for (const DbsColumn *c : primary) {
        at = rtypalign(at, c->dbms_type_code);
        primary_at.push_back(at);
        // The clamp keeps a negative size from moving the offset back over values already placed.
        at += std::max(0, rtypmsize(c->dbms_type_code, c->dbms_length));
    }
    int rowid_at = rtypalign(at, ESQL_LONG);
    // After the four bytes of the rowid comes space for the longest key, plus 16 bytes that absorb
    // the alignment done in inf_upper_bound.
    size_t size = static_cast<size_t>(rowid_at + 4 + completion->max_key_len + 16);
    // The order is fixed: all columns, then the primary key's copies, then the rowid. Other
    // functions find the rowid at host_count - 1 and the copies from index n on.
    info->host_count = n + static_cast<int>(primary.size()) + 1;
    info->host = static_cast<char **>(std::calloc(static_cast<size_t>(info->host_count), sizeof(char *)));
    info->row = static_cast<unsigned char *>(std::calloc(1, size));
    info->row2 = static_cast<unsigned char *>(std::calloc(1, size));
    // The current key: every key column aligned, and the primary key's.
    info->cur_key = static_cast<unsigned char *>(
        std::calloc(1, static_cast<size_t>(completion->max_key_len + completion->prim_key_len + 8 * completion->max_parts + 32)));
    if (!info->host || !info->row || !info->row2 || !info->cur_key)
        return dbs_errno = DBS_MEMORY, -1;
    for (int i = 0; i < n; ++i) {
        info->host[i] = reinterpret_cast<char *>(info->row) + dd->columns[i].dbms_offset;
        dbs_debug("In set_binding column '%s' bind %p row %p\n", dd->columns[i].name, static_cast<void *>(info->host[i]),
                  static_cast<void *>(info->row));
    }
    // The copies have storage of their own, so the old key survives when the row's columns receive
    // new values.
    for (size_t i = 0; i < primary.size(); ++i)
        info->host[n + static_cast<int>(i)] = reinterpret_cast<char *>(info->row) + primary_at[i];
    info->host[info->host_count - 1] = reinterpret_cast<char *>(info->row) + rowid_at;
    return 0;
}

// Finds the place of the range's upper value by aligning the first byte after the rowid. A rowid
// at 104 gives 108, which a four-byte long keeps. The place must be computed the same way by
// whoever writes the value and by the binding.
char *inf_upper_bound(InfCursorInfo *info, const DbsColumn *c)
{
    // The row buffer has room for the longest key after the rowid.
    int at = static_cast<int>(info->host[info->host_count - 1] - reinterpret_cast<char *>(info->row)) + 4;
    return reinterpret_cast<char *>(info->row) + rtypalign(at, c->dbms_type_code);
}

// Translates an action into the flag word for bind_SQLDA. Kind 1 has its own set of words; other
// kinds use the second switch. A null info counts as no plan flags and no index.
int get_bind(int action, int kind, const InfCursorInfo *info)
{
    int32_t qep = info ? info->qep : 0;
    bool bit4 = key_positioning();
    // The first hash part wins if both plan bits are set.
    int hash_part = (qep & INF_Q_HASH1) ? INF_B_HASH1 : (qep & INF_Q_HASH2) ? INF_B_HASH2 : 0;
    const DbsIndex *x = info ? info->index : nullptr;
    bool dup = x && x->duplicates;
    if (kind == 1) {
        // A key-only read fetches what names the row again: the key, the
        // unique columns of an index with duplicates without rowids, the rowid.
        if (qep & INF_Q_KEY_ONLY)
            return bit4 && dup ? 146 | 0x2000 : 146;
        switch (action) {
        case 292: return bit4 ? 16385 : 33;
        case 10: return 33;
        case 293: return 65;
        default: break;
        }
        int flags = bit4 ? (action == 294 ? 16449 : 65) : 129;
        flags |= hash_part;
        if (action == 294)
            flags |= INF_B_FROM_PRIMARY;
        // This is arithmetic and not a mask: 65 becomes 32 and 129 becomes 96, with the hash part
        // kept in both cases.
        if (action == 297 || action == 298)
            flags = flags - 65 + 32;
        return flags;
    }
    int base = 2 | hash_part;
    int full = base + 68;
    // A pattern comparison does not count as a range, even when the range bit is set, so it gets
    // no second bound.
    bool range = (qep & INF_Q_RANGE) && !(qep & (INF_Q_LIKE | INF_Q_MATCHES));
    switch (action) {
    case 793: case 794: case 797: case 798: case 799: case 800: return full;
    // A range adds 0x400 to the word: without a hash part the results are 0x8452 with a range and
    // 0x8052 without.
    case 289: case 297: return range ? base + 0x8000 + 0x450 : base + 0x8000 + 80;
    case 290: case 291: case 298: {
        // 298 names the row by rowid (or its unique columns) as 291 does;
        // an index with duplicates needs its unique columns without rowids
        // (a hashed one too: its text names them).
        int flags = range ? base + 0x8000 + (bit4 ? 0x450 : 0x490) : base + 0x8000 + (bit4 ? 80 : 144);
        if (bit4 && dup)
            flags |= 0x2000;
        return flags;
    }
    case 795:
    case 796:
        // Without duplicates, or with a hashed plan, the full key word is enough: 70 when no hash
        // part is set. Otherwise the word is 0x204A with key positioning and 138 without.
        if (!dup || (qep & INF_Q_HASH))
            return full;
        return bit4 ? base + 0x2048 : base + 136;
    // An unknown action hands back kind itself, not an error value, so the caller cannot detect it
    // from the result.
    default:
        dbs_debug("\nUnsupported bind type %d", action);
        return kind;
    }
}

namespace {

// The descriptor filled anew (bind_SQLDA without a kept binding); apart
// from the check, so that the check of every row stays a leaf.
[[gnu::noinline]] int fill_SQLDA(int flags, InfCursorInfo *info, InfTableBlock *table, sqlda *d, sqlvar_struct *vars,
                                 InfBindCache &cache, const InfBindCache &want)
{
    // Emptied before the descriptor is touched, so a fill that stops halfway is not taken for a
    // finished binding on the next call.
    cache = InfBindCache{};
    d->sqld = 0;
    d->sqlvar = vars;
    Binder b(info, d, vars, table->capacity);
    const DbsTableDD *dd = info->dd;
    const DbsIndex *x = info->index;
    bool bit4 = key_positioning();
    bool twice = (flags & (INF_B_TWICE | INF_B_LAST_TWICE)) != 0;

    // Adds the columns that name the row. When doubling is asked for, every column but the last
    // goes in twice: a, b, c become a, a, b, b, c, since each place in the statement takes its own
    // variable.
    auto bind_unique = [&]() -> bool {
        Cols u = unique_extension(dd, x, flags);
        bool from_primary = (flags & INF_B_FROM_PRIMARY) != 0;
        Cols p = primary_key_columns(dd);
        int n = dd->real_count + dd->hash_count;
        for (size_t i = 0; i < u.size(); ++i) {
            char *data = b.host_of(u[i]);
            if (from_primary) {
                // The primary key as get_prim_key kept it: an update may
                // change the row's own values.
                auto it = std::find(p.begin(), p.end(), u[i]);
                // Uses the copy only if one was laid out; the limit keeps the index below the
                // rowid's slot. With 11 columns and a two-part key the copies are 11 and 12 and
                // the rowid is 13.
                if (it != p.end() && n + (it - p.begin()) < info->host_count - 1)
                    data = info->host[n + (it - p.begin())];
            }
            dbs_debug("In bind_uniq '%s' -> ", u[i]->name);
            if (!b.add(u[i], data))
                return false;
            if (twice && i + 1 < u.size() && !b.add(u[i], data))
                return false;
        }
        return true;
    };

    // The branches exclude each other and the first match wins: unique columns, rowid, row, key.
    // Equality under the mask fixes both of its bits at once, so a plain bit test would let other
    // flag words in here.
    if (bit4 && (flags & 0x4800) == INF_B_UNIQUE) {
        if (!bind_unique())
            return -1;
    } else if (flags & INF_B_ROWID) {
        dbs_debug("\nIn bind_rowid '%d' -> ", info->rowid);
        if (!b.add_rowid())
            return -1;
    } else if (flags & INF_B_ROW) {
        const DbsHashInfo *h = x ? hash_of(x) : nullptr;
        // With a hash part in use, only that hash column is bound after the real ones: 10 real and
        // 2 hash columns give 11 variables, not 12. This relies on the hash columns following the
        // real ones in the dictionary.
        bool one_hash = (flags & (INF_B_HASH1 | INF_B_HASH2)) && (flags & INF_B_ADD_HASH) && h;
        int n = one_hash ? dd->real_count : dd->real_count + dd->hash_count;
        for (int i = 0; i < n; ++i) {
            dbs_debug("In bind_row '%s' -> ", dd->columns[i].name);
            if (!b.add(&dd->columns[i], info->host[i]))
                return -1;
        }
        if (one_hash) {
            const DbsColumn *hc = (flags & INF_B_HASH2) && h->hash_column2 ? h->hash_column2 : h->hash_column;
            if (!b.add(hc, b.host_of(hc)))
                return -1;
        }
        if (bit4 && (flags & INF_B_APPEND_UNIQUE) && !bind_unique())
            return -1;
        if ((flags & INF_B_APPEND_ROWID) && !b.add_rowid())
            return -1;
        dbs_debug("bind_SQLDA_row: sqlda->sqld = <%d>\n", d->sqld);
    } else if (flags & INF_B_KEY) {
        Cols keys;
        const DbsHashInfo *h = x ? hash_of(x) : nullptr;
        // A hashed access compares the one hash column in place of all key parts. The second hash
        // column is taken only if it exists, else the first.
        if (h && h->hash_column && (info->qep & INF_Q_HASH))
            keys.push_back((info->qep & INF_Q_HASH2) && h->hash_column2 ? h->hash_column2 : h->hash_column);
        else
            for (int i = 0; x && i < x->part_count; ++i)
                keys.push_back(x->parts[i]);
        for (size_t i = 0; i < keys.size(); ++i) {
            bool last = i + 1 == keys.size();
            dbs_debug(" bind_key '%s' -> ", keys[i]->name);
            if (!b.add(keys[i], b.host_of(keys[i])))
                return -1;
            // For a key a, b INF_B_TWICE gives a, a, b and INF_B_LAST_TWICE gives a, a, b, b. The
            // order must match the statement's parameters, which are matched by position.
            if (((flags & INF_B_LAST_TWICE) || ((flags & INF_B_TWICE) && !last)) && !b.add(keys[i], b.host_of(keys[i])))
                return -1;
        }
        // Same column as the last key part but another address, so the lower and upper values can
        // differ.
        if ((flags & INF_B_UPPER) && !keys.empty() && !b.add(keys.back(), inf_upper_bound(info, keys.back())))
            return -1;
        if (bit4 && (flags & INF_B_APPEND_UNIQUE) && !bind_unique())
            return -1;
        if ((flags & INF_B_APPEND_ROWID) && !b.add_rowid())
            return -1;
        dbs_debug("bind_SQLDA_key: sqlda->sqld = <%d>\n", d->sqld);
    }
    // Recorded only after every variable was added; from here on an equal request skips the fill.
    cache = want;
    return d->sqld;
}

}  // namespace

// Returns the number of variables bound, or -1. A repeated call with the same cursor, index and
// flags only compares the kept binding, because the host addresses do not change from row to row.
int bind_SQLDA(int flags, InfCursorInfo *info)
{
    InfTableBlock *table = info->table;
    sqlda *d = (flags & INF_B_KEY_SQLDA) ? &table->in : &table->out;
    sqlvar_struct *vars = (flags & INF_B_KEY_SQLDA) ? table->in_vars : table->out_vars;
    // Set ahead of the comparison, so that they are right on a reused binding as well.
    info->current = d;
    info->bind_flags = flags;
    InfBindCache &cache = (flags & INF_B_KEY_SQLDA) ? table->in_cache : table->out_cache;
    // Everything the fill depends on must be part of this key. Only the hash bits of the plan are
    // kept, as the other bits do not affect the variables.
    const InfBindCache want{info, info->index, flags, info->qep & (INF_Q_HASH | INF_Q_HASH1 | INF_Q_HASH2),
                            inf_init & INF_KEY_POSITIONING, table->capacity};
    if (cache.block == want.block && cache.index == want.index && cache.flags == want.flags && cache.qep == want.qep &&
        cache.init == want.init && cache.capacity == want.capacity && d->sqlvar == vars)
        return d->sqld;
    return fill_SQLDA(flags, info, table, d, vars, cache, want);
}

void disp_SQLDA(const sqlda *d)
{
    // The environment is read once per process; a later change has no effect. A variable that is
    // set but empty counts as off.
    static int print = -1;
    if (print < 0) {
        const char *v = std::getenv("VORN_PRINT_SQLDA");
        print = v && *v ? 1 : 0;
    }
    if (!d || (!print && !(log_level & DBSLOG_DEBUG)))
        return;
    dbs_printf("\n\nDisplay Sqlda = %p", static_cast<const void *>(d));
    dbs_printf(" Sqlvar = %p, sqld = %d\n", static_cast<const void *>(d->sqlvar), d->sqld);
    for (int i = 0; i < d->sqld && d->sqlvar; ++i) {
        const sqlvar_struct &v = d->sqlvar[i];
        dbs_printf("Name %-10.40s ", v.sqlname ? v.sqlname : "");
        dbs_printf("Type %3d ", v.sqltype);
        dbs_printf("Len %4d ", v.sqllen);
        dbs_printf("Data [%p] ", static_cast<const void *>(v.sqldata));
        if (!v.sqldata) {
            dbs_printf("\n");
            continue;
        }
        switch (v.sqltype) {
        case ESQL_SHORT: {
            int16_t x;
            // Copied out instead of read through a cast pointer, since a char address promises
            // neither the type nor its alignment.
            std::memcpy(&x, v.sqldata, sizeof x);
            dbs_printf("short: %d\n", x);
            break;
        }
        case ESQL_LONG: {
            int32_t x;
            std::memcpy(&x, v.sqldata, sizeof x);
            dbs_printf("long: %ld\n", static_cast<long>(x));
            break;
        }
        case ESQL_FLOAT: {
            float x;
            std::memcpy(&x, v.sqldata, sizeof x);
            dbs_printf("float: %f\n", static_cast<double>(x));
            break;
        }
        case ESQL_DOUBLE: {
            double x;
            std::memcpy(&x, v.sqldata, sizeof x);
            dbs_printf("dbl: %lf\n", x);
            break;
        }
        case ESQL_FIXCHAR:
            dbs_printf("fix string: ");
            // Shows at most 256 bytes as numbers; the unsigned cast prints a byte as 200 and not
            // as -56. A negative length prints nothing.
            for (int k = 0; k < std::min(v.sqllen, 256); ++k)
                dbs_printf("<%d>", static_cast<unsigned char>(v.sqldata[k]));
            dbs_printf("\n");
            break;
        case ESQL_STRING: {
            // The value may fill its length without a terminating zero, so the scan stops at the
            // length, held between 0 and 1024.
            int n = static_cast<int>(strnlen(v.sqldata, static_cast<size_t>(std::clamp(v.sqllen, 0, 1024))));
            dbs_printf("string: %.*s\n", n, v.sqldata);
            break;
        }
        case ESQL_DTIME: {
            EsqlDatetime t;
            std::memcpy(&t, v.sqldata, sizeof t);
            // The format yields 19 characters and a terminator, well within 32. A failed
            // conversion prints as an empty text.
            char text[32];
            if (dttofmtasc(&t, text, sizeof text, "%Y %m %d %H %M %S") != 0)
                text[0] = 0;
            dbs_printf("datetime: %s\n", text);
            break;
        }
        default: dbs_printf("\n"); break;
        }
    }
}

// Tells whether a statement made for action had can serve action want. The relation is not
// symmetric, so the argument order matters.
int cmp_q_type(int had, int want, const DbsIndex *index)
{
    bool dup = index && index->duplicates;
    switch (want) {
    case 289: case 290: case 291: case 297: case 298: return had == want;
    case 793: case 797: return had == 793 || had == 797;
    case 794: case 798: return had == 794 || had == 798;
    // Without duplicates get_bind gives 795 and 799 the same word, so either serves the other.
    // With duplicates a 799 statement never serves 795.
    case 795: return had == 795 || (had == 799 && !dup);
    case 796: return had == 796 || (had == 800 && !dup);
    // The reverse direction is wider: a 795 statement also serves 799 on an index with duplicates
    // if its option 0 is set.
    case 799: return had == 799 || (had == 795 && (!dup || (index && get_idxopt_info(0, index->options))));
    case 800: return had == 800 || (had == 796 && (!dup || (index && get_idxopt_info(0, index->options))));
    default: return 0;
    }
}
