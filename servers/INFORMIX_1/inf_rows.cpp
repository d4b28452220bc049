// The Informix images of a row cursor's rows and keys: the driver row
// converted into the host values (through the framework's row and key
// fillers), the current key kept and given back, and a fetched row
// converted back into the driver row.
#include <cstring>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_key.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

// The framework's fill operation: a null value asks for the limit of the mode.
int row_filler(DbsColumn *c, unsigned char *buffer, const unsigned char *value, int mode)
{
    if (!buffer)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    // Only INF_FILL_VALUE needs a real value; the other modes can go on with a null one, and
    // inf_fill_column then sets the limit.
    if (!value && mode == INF_FILL_VALUE)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    return inf_fill_column(c, buffer, value, mode, 0);
}

// The record borrows the block's dictionary, index and host array, so the framework's fillers
// write straight into the host values and no copy back follows. It must not outlive the block.
DbsRowRecord record_of(InfCursorInfo *info, const unsigned char *row)
{
    DbsRowRecord r{};
    r.dictionary = const_cast<DbsTableDD *>(info->dd);
    r.row = row;
    r.index = const_cast<DbsIndex *>(info->index);
    r.buffers = reinterpret_cast<unsigned char **>(info->host);
    r.fill_column = row_filler;
    return r;
}

bool is_hash(const DbsIndex *x) { return x && inf_is_hash_index(x); }

// The last host slot is kept for the rowid, behind all column values; -1 stands for no known
// rowid.
void set_rowid(InfCursorInfo *info, int32_t rowid)
{
    std::memcpy(info->host[info->host_count - 1], &rowid, sizeof rowid);
}

// The columns of the current key: the hash column(s) of a hash index, else
// the index's columns; without rowids the primary key's follow.
template <class F> void for_key_columns(InfCursorInfo *info, F f)
{
    const DbsTableDD *dd = info->dd;
    const DbsIndex *x = info->index;
    if (is_hash(x)) {
        auto *h = static_cast<const DbsHashInfo *>(x->key_info);
        if (h && h->hash_column)
            f(h->hash_column);
        // The second hash column belongs to the key only while both hash bits are set in the qep,
        // so the same index can give keys of different shapes.
        if (h && h->hash_column2 && (info->qep & INF_Q_HASH1) && (info->qep & INF_Q_HASH2))
            f(h->hash_column2);
    } else {
        for (int i = 0; x && i < x->part_count; ++i)
            f(x->parts[i]);
    }
    // When the index is itself the primary one, its parts are not added again.
    if (check_init(INF_KEY_POSITIONING))
        if (const DbsIndex *p = search_index(dd, 1); p && p != x)
            for (int i = 0; i < p->part_count; ++i)
                f(p->parts[i]);
}

}  // namespace

// The rowid slot is set even when the fill fails, so it never keeps the value of an earlier row.
// An update passes the current rowid, an insert -1.
int mk_INFORMIX_row(int32_t rowid, InfCursorInfo *info, const unsigned char *row)
{
    DbsRowRecord r = record_of(info, row);
    // The flag is up only while the framework fills a whole row, and is dropped before the result
    // is looked at, so that a failure cannot leave it set for a later key fill.
    making_row = true;
    int rc = dbs_fill_row(&r);
    making_row = false;
    set_rowid(info, rowid);
    return rc < 0 ? -1 : 0;
}

// Kinds 1, 2 and 4 build the key from the row or, by the mode, from its limits; kind 16 brings
// back the key saved by set_curr_info and does not read the row. Any other kind only sets the
// rowid.
int mk_INFORMIX_key(int kind, int mode, int32_t rowid, InfCursorInfo *info, const unsigned char *row)
{
    int rc = 0;
    if (kind == 1 || kind == 2 || kind == 4) {
        DbsRowRecord r = record_of(info, row);
        rc = dbs_fill_key(&r, r.index, mode, mode);
    } else if (kind == 16) {
        mk_cur_key(1, info);
    }
    set_rowid(info, rowid);
    return rc < 0 ? -1 : 0;
}

// Direction 2 saves the host values into cur_key, any other direction restores them. Both use the
// same offsets, so a key comes back to the columns it was taken from.
void mk_cur_key(int direction, InfCursorInfo *info)
{
    if (!info->cur_key)
        return;
    auto copy = [&](char *host, int at, int n) {
        unsigned char *saved = info->cur_key + at;
        if (direction == 2)
            std::memcpy(saved, host, static_cast<size_t>(n));
        else
            std::memcpy(host, saved, static_cast<size_t>(n));
    };
    InfKeyLayout &k = info->key_layout;
    const int32_t hash_bits = info->qep & (INF_Q_HASH1 | INF_Q_HASH2);
    const int32_t init = check_init(INF_KEY_POSITIONING);
    // The index, the hash bits and the positioning mode together decide which columns make up the
    // key; a change in one of them makes the kept offsets useless.
    if (!k.made || k.index != info->index || k.hash_bits != hash_bits || k.init != init) {
        // Worked out from the key columns, copying as it goes; kept when
        // it fits the layout.
        k = InfKeyLayout{info->index, hash_bits, init, 0, false, {}};
        int at = 0;
        // Each part starts at the next offset aligned for its type. Where doubles align on 8, a
        // 4-byte long at 0 is followed by a double at 8, and the next part starts looking at 16.
        for_key_columns(info, [&](const DbsColumn *c) {
            // The host form as it is (the copy modes of inf_fill_column).
            at = rtypalign(at, c->dbms_type_code);
            int n = c->dbms_type_code == ESQL_DOUBLE ? 8 : rtypmsize(c->dbms_type_code, c->dbms_length);
            if (n <= 0)
                return;
            auto host = static_cast<int32_t>(c - info->dd->columns);
            copy(info->host[host], at, n);
            // Parts beyond the array are still copied and counted. The count then exceeds
            // MAX_PARTS, made stays false, and the next call works the offsets out again.
            if (k.count < InfKeyLayout::MAX_PARTS)
                k.parts[k.count] = InfKeyPart{host, at, n};
            ++k.count;
            at += n;
        });
        k.made = k.count <= InfKeyLayout::MAX_PARTS;
        return;
    }
    for (int i = 0; i < k.count; ++i)
        copy(info->host[k.parts[i].host], k.parts[i].at, k.parts[i].size);
}

// Called after a successful read, while the host values still hold the row found. A rowid of -1
// leaves the remembered one as it is.
void set_curr_info(int32_t rowid, InfCursorInfo *info)
{
    mk_cur_key(2, info);
    if (rowid != -1)
        info->rowid = rowid;
}

// Only the index's columns are written; the rest of the driver row keeps its contents.
int fill_row_only_key(InfCursorInfo *info, unsigned char *row)
{
    const DbsIndex *x = info->index;
    for (int i = 0; x && i < x->part_count; ++i) {
        const DbsColumn *c = x->parts[i];
        if (fill_DBS_column(c, row + c->offset, info->host[c - info->dd->columns]) < 0)
            return -1;
    }
    return 0;
}

// Bits 0x20 and 0x80 ask for the rowid, 0x40 and 0x80 for values, and 1 or 2 chooses the whole row
// or the key. So 129 (0x80 + 1) gives rowid and row, 65 (0x40 + 1) the row alone.
int mk_DBS_info(int flags, int32_t *rowid, InfCursorInfo *info, unsigned char *row)
{
    if ((flags & 0xa0) && rowid)
        std::memcpy(rowid, info->host[info->host_count - 1], sizeof *rowid);
    if (!(flags & 0xc0))
        return 0;
    if (flags & 1) {
        // Hash columns lie behind the real ones and have no place in the driver row, so the loop
        // stops before them.
        for (int i = 0; i < info->dd->real_count; ++i) {
            const DbsColumn *c = &info->dd->columns[i];
            if (c->type == DBS_T_LONG && c->dbms_type_code == ESQL_LONG) {
                // The common case of every fetched row, as fill_DBS_column
                // converts it: the host long most significant byte first.
                int32_t v;
                std::memcpy(&v, info->host[i], sizeof v);
                // Unsigned shifts keep negative values well defined: 258 becomes 00 00 01 02, and
                // -1 becomes ff ff ff ff.
                auto u = static_cast<uint32_t>(v);
                unsigned char *t = row + c->offset;
                t[0] = static_cast<unsigned char>(u >> 24);
                t[1] = static_cast<unsigned char>(u >> 16);
                t[2] = static_cast<unsigned char>(u >> 8);
                t[3] = static_cast<unsigned char>(u);
                continue;
            }
            if (fill_DBS_column(c, row + c->offset, info->host[i]) < 0)
                return -1;
        }
        return 0;
    }
    if (flags & 2)
        return fill_row_only_key(info, row);
    return 0;
}

// The column's host value already holds the known prefix. With size 12 and prefix 8, bytes 0 to 7
// are shared by both bounds, and bytes 8 to 11 are filled with the lowest and the highest values.
int fill_range_values(InfCursorInfo *info, const DbsColumn *c)
{
    const int size = c->dbms_length;
    const int prefix = info->range_prefix;
    const DbsTableDD *dd = info->dd;
    if (c < dd->columns || c >= dd->columns + (dd->real_count + dd->hash_count) || prefix < 0 || prefix > size)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    auto *lower = reinterpret_cast<unsigned char *>(info->host[c - dd->columns]);
    if (info->qep & (INF_Q_LIKE | INF_Q_MATCHES)) {
        // The known prefix and one wildcard; a pattern without room for it
        // is refused rather than cut.
        if (prefix >= size)
            return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "LIKE Expr");
        lower[prefix] = (info->qep & INF_Q_LIKE) ? '%' : '*';
        sqlda &in = info->table->in;
        // The variable is found by its data pointer, whatever its position in the descriptor. Its
        // length ends at the wildcard, so old bytes behind it are not part of the pattern: prefix
        // 8 gives length 9.
        for (int i = 0; i < in.sqld; ++i)
            if (in.sqlvar[i].sqldata == reinterpret_cast<char *>(lower))
                in.sqlvar[i].sqllen = prefix + 1;
        info->table->in_cache = InfBindCache{};   // its lengths are the pattern's now
        return 0;
    }
    const DbsKeyEncoders *e = dbs_key_encoders();
    e->hash_set(lower + prefix, size - prefix, INF_FILL_MIN);
    auto *upper = reinterpret_cast<unsigned char *>(inf_upper_bound(info, c));
    std::memcpy(upper, lower, static_cast<size_t>(prefix));
    e->hash_set(upper + prefix, size - prefix, INF_FILL_MAX);
    return 0;
}

// Copies the primary key into the slots behind all columns, for the WHERE of an update or delete.
// It must run before mk_INFORMIX_row overwrites the column values with the new row.
int get_prim_key(InfCursorInfo *info)
{
    const DbsTableDD *dd = info->dd;
    const DbsIndex *p = search_index(dd, 1);
    if (!p)
        return 0;
    int n = dd->real_count + dd->hash_count;
    int k = 0;
    auto copy = [&](const DbsColumn *c) {
        // The last slot is the rowid's and is not used for key parts: with 12 columns and 16
        // slots, parts go into 12 to 14.
        if (n + k >= info->host_count - 1)
            return;
        inf_fill_column(c, info->host[n + k], info->host[c - dd->columns], INF_FILL_SAVE, 0);
        ++k;
    };
    if (is_hash(p)) {
        if (auto *h = static_cast<const DbsHashInfo *>(p->key_info); h && h->hash_column)
            copy(h->hash_column);
    } else {
        for (int i = 0; i < p->part_count; ++i)
            copy(p->parts[i]);
    }
    return 0;
}

// The variable points at the caller's buffer, which must live as long as the descriptor is used.
void bind_nr_rows(int32_t *rowid_buffer, sqlvar_struct *variable)
{
    *variable = sqlvar_struct{};
    variable->sqltype = ESQL_LONG;
    variable->sqllen = 4;
    variable->sqldata = reinterpret_cast<char *>(rowid_buffer);
    variable->sqlname = const_cast<char *>("rowid");
}
