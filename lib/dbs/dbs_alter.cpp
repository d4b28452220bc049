// Alter-table analysis (see the header): whether a table can be altered in
// place, the five command lists of the differences, and the call of the
// DBMS layer that carries them out.
//
// Columns are walked per logical column: a base column (flag 0x40) and the
// DBMS columns that continue it (array elements, split parts), which lie
// one behind the other in the dictionary's column array.
#include "lib/dbs/dbs_alter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/al_1/list.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"

// ---------------------------------------------------------------- names

const char *dbs_alter_result_name(int result)
{
    switch (result) {
    case DBSAlterTableError: return "DBSAlterTableError";
    case DBSAlterTableOk: return "DBSAlterTableOk";
    case DBSAlterTableOkNoAction: return "DBSAlterTableOkNoAction";
    case DBSAlterTableNotAtomic: return "DBSAlterTableNotAtomic";
    case DBSAlterTableNotPossible: return "DBSAlterTableNotPossible";
    default: return "???";
    }
}

const char *dbs_alter_mode_name(int mode)
{
    switch (mode) {
    case DBSAlterTableModeCheck: return "DBSAlterTableModeCheck";
    case DBSAlterTableModeAtomic: return "DBSAlterTableModeAtomic";
    case DBSAlterTableModeNotAtomic: return "DBSAlterTableModeNotAtomic";
    default: return "???";
    }
}

// ---------------------------------------------------------------- memory

static int dbs_alter_allocations_left = -1;

// The counter is shared by every guarded request below. With 2, two requests succeed and the third
// and all later ones fail, because the counter stays at 0 until it is set again; a negative count
// switches the limit off.
void dbs_alter_fail_allocation_after(int count) { dbs_alter_allocations_left = count; }

static bool dbs_alter_may_allocate(void)
{
    if (dbs_alter_allocations_left < 0)
        return true;
    if (dbs_alter_allocations_left == 0)
        return false;
    --dbs_alter_allocations_left;
    return true;
}

// Callers rely on the zeroed block: the lists of a new AlterInfo, the own_blanks of an added
// element and the bytes of a default row all start as zero. A size of 0 is raised to 1 so that the
// allocator is never asked for an empty block.
static void *dbs_alter_alloc(size_t size)
{
    if (!dbs_alter_may_allocate())
        return nullptr;
    return mal_allocater(static_cast<long>(size ? size : 1), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
}

static DsList *dbs_alter_list(void) { return dbs_alter_may_allocate() ? dsListCreate() : nullptr; }

// Appends an element; on failure the element is freed and false returned.
static bool dbs_alter_append(DsList *list, void *element)
{
    // A null element is accepted so that callers can pass on a failed allocation unchecked and
    // still get false.
    if (!element)
        return false;
    // The append counts as a request of its own, so one list entry uses up two counts of the test
    // limit: one for the element, one for its place in the list.
    if (!dbs_alter_may_allocate() || dsListAppend(list, element) < 0) {
        mal_free(element);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- blanks

static unsigned char cSpaces[DBS_ALTER_BLANKS];

// The block is filled on first use and then shared by the added elements that fit into it, so
// nobody may free it or write to it through an element.
static const unsigned char *dbs_alter_blanks(void)
{
    static bool filled = false;
    if (!filled) {
        std::memset(cSpaces, ' ', sizeof cSpaces);
        filled = true;
    }
    return cSpaces;
}

// ---------------------------------------------------------------- columns and indexes

DbsColumn *advance_column(DbsColumn *column)
{
    // A null column gives null, and so does the last part, which does not carry the continued
    // flag; loops can therefore use the result directly as their end condition.
    if (!column || !(column->flags & DBS_C_CONTINUED))
        return nullptr;
    // The continued flag alone is not enough: the column must also be an array, compressed or
    // split before its neighbour in the array is taken as its next part.
    if (!(column->flags & (DBS_C_ARRAY | DBS_C_COMPRESSED | DBS_C_SPLIT)))
        return nullptr;
    return column + 1;
}

static const char *dbs_alter_dbms_name(const DbsColumn *column)
{
    return column->dbms_name ? column->dbms_name : column->name;
}

int columnNameChanged(const DbsColumn *old_column, const DbsColumn *new_column)
{
    return std::strcmp(dbs_alter_dbms_name(old_column), dbs_alter_dbms_name(new_column)) != 0;
}

// Equal size and type settle the question without asking the DBMS layer. Otherwise the layer
// decides whether the difference matters to it, and without a server or a column_changed slot any
// difference counts as a change.
int columnChanged(DbsColumn *old_column, DbsColumn *new_column)
{
    if (old_column->size == new_column->size && old_column->type == new_column->type)
        return 0;
    DbsGenericOp layer = dbs_server ? dbs_server->functions.column_changed : nullptr;
    return layer ? layer(old_column, new_column, nullptr) != 0 : 1;
}

// Parts are compared by DBMS name and in order, so an index on (a, b) that becomes (b, a) has
// changed. The part counts are compared first, which keeps the loop inside both part arrays. Size
// and type of the parts are not looked at.
int indexChanged(const DbsIndex *old_index, const DbsIndex *new_index)
{
    if (old_index->part_count != new_index->part_count || old_index->duplicates != new_index->duplicates)
        return 1;
    for (int i = 0; i < old_index->part_count; ++i)
        if (columnNameChanged(old_index->parts[i], new_index->parts[i]))
            return 1;
    return 0;
}

// The active index of that number, or null.
static const DbsIndex *dbs_alter_active_index(const DbsTableDD *dd, int number)
{
    // An inactive index (status bit 0x1 clear) is passed over as if it were not there, so an index
    // that is switched off is dropped and one that is switched on is created.
    for (int i = 0; i < dd->index_count; ++i)
        if (dd->indexes[i].number == number && (dd->indexes[i].status & 0x1))
            return &dd->indexes[i];
    return nullptr;
}

// An active index of `dd` that the other dictionary keeps as it is (active,
// same number, not changed) needs neither a drop nor a create.
static bool dbs_alter_index_kept(const DbsIndex *index, const DbsTableDD *other)
{
    // The test works in both directions: the drop step passes the new dictionary, the create step
    // the old one. An index that changed under the same number fails both times and so lands in
    // both lists, first dropped and then created.
    const DbsIndex *partner = dbs_alter_active_index(other, index->number);
    return partner && !indexChanged(index, partner);
}

static bool dbs_alter_is_string(int type) { return type == DBS_T_STRING || type == DBS_T_ZSTRING; }

// ---------------------------------------------------------------- incomplete characters

int stringContainsIncompleteZSSchar(const unsigned char *bytes, int n)
{
    if (!bytes || n <= 0)
        return 0;
    // Only a lead byte in the last three positions can start a character that runs past the end,
    // so these are checked first; with n = 10 they are 7, 8 and 9. Without a 0x9B there, the full
    // scan is spared.
    bool near_end = false;
    for (int i = n > 3 ? n - 3 : 0; i < n; ++i)
        near_end = near_end || bytes[i] == 0x9B;
    if (!near_end)
        return 0;
    // A 0x9B near the end may also be a trailing byte of an earlier character, which only a scan
    // from the start can tell. With n = 5 and 0x9B at 0 and 3, the scan jumps from 0 to 4, last
    // stays 0, and the answer is 0.
    int last = -1;
    for (int i = 0; i < n;) {
        if (bytes[i] == 0x9B) {
            last = i;
            i += 4;
        } else {
            ++i;
        }
    }
    // A character starting at n - 4 just fits; one starting later is cut. With n = 5, a lead byte
    // at 1 is complete, one at 2 lacks its last byte.
    return last >= 0 && last >= n - 3 ? 1 : 0;
}

// ---------------------------------------------------------------- possible at all

static bool dbs_alter_column_possible(const DbsColumn *o, const DbsColumn *n)
{
    // An array cannot become a single column or the reverse, and a split column must stay split.
    // The number of parts may differ, since the lists can add and drop parts.
    if ((o->flags & DBS_C_ARRAY) != (n->flags & DBS_C_ARRAY) || (o->flags & DBS_C_SPLIT) != (n->flags & DBS_C_SPLIT))
        return false;
    bool oc = o->flags & DBS_C_COMPRESSED, nc = n->flags & DBS_C_COMPRESSED;
    // Two compressed columns must agree in element type, depth and element; a column that is
    // compressed on one side only is refused.
    if (oc && nc) {
        if (o->element_type != n->element_type || o->depth != n->depth || o->element != n->element)
            return false;
    } else if (oc != nc) {
        return false;
    }
    // Only the change between the two string types is refused here. Other type changes pass and
    // are left to columnChanged when the modify list is built.
    bool o_mb = o->type == DBS_T_ZSTRING, n_mb = n->type == DBS_T_ZSTRING;
    if ((o->type == DBS_T_STRING && n_mb) || (o_mb && n->type == DBS_T_STRING))
        return false;
    return true;
}

int alterTablePossible(DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row)
{
    // Only the new layout is walked, so a column that merely disappears never makes the change
    // impossible.
    for (int i = 0; i < new_dd->base_count; ++i) {
        DbsColumn *n = new_dd->base_columns[i];
        const DbsColumn *o = search_column(old_dd, n->name);
        if (o) {
            if (!dbs_alter_column_possible(o, n))
                return 0;
            continue;
        }
        // A new column matters here only if it is of type DBS_T_ZSTRING and there is a default row
        // whose bytes could be cut inside a character.
        if (n->type != DBS_T_ZSTRING || !default_row)
            continue;
        // Each DBMS part receives its own slice of the default value, so each slice must end on a
        // whole character, not just the column as a whole.
        for (DbsColumn *part = n; part; part = advance_column(part)) {
            // This keeps the scan inside the default row; a part that would reach beyond it makes
            // the alteration impossible.
            if (part->offset + part->size > new_dd->row_length)
                return 0;
            if (stringContainsIncompleteZSSchar(default_row + part->offset, part->size))
                return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- the lists

static bool dbs_alter_index(DsList *list, DbsIndex *index)
{
    auto *e = static_cast<AlterIndexElement *>(dbs_alter_alloc(sizeof(AlterIndexElement)));
    if (e)
        e->index = index;
    return dbs_alter_append(list, e);
}

static bool dbs_alter_drop(DsList *list, DbsColumn *column)
{
    auto *e = static_cast<AlterColumnElement *>(dbs_alter_alloc(sizeof(AlterColumnElement)));
    if (e)
        e->column = column;
    return dbs_alter_append(list, e);
}

static bool dbs_alter_modify(DsList *list, DbsColumn *o, DbsColumn *n)
{
    auto *e = static_cast<AlterModifyElement *>(dbs_alter_alloc(sizeof(AlterModifyElement)));
    if (e) {
        e->old_column = o;
        e->new_column = n;
    }
    return dbs_alter_append(list, e);
}

// An added column starts from the default row, or (a further part of a
// split string) from blanks of its own size.
static bool dbs_alter_add(DsList *list, DbsColumn *column, const unsigned char *default_row, bool blanks)
{
    auto *e = static_cast<AlterAddElement *>(dbs_alter_alloc(sizeof(AlterAddElement)));
    if (!e)
        return false;
    e->column = column;
    if (!blanks) {
        // The value is not copied: initial points into the default row, which must therefore live
        // as long as the AlterInfo. Without a default row it is null.
        e->initial = default_row ? default_row + column->offset : nullptr;
    } else if (column->size <= DBS_ALTER_BLANKS) {
        // Up to 3072 bytes the shared block is enough; a part of, say, 4000 bytes gets blanks of
        // its own, which destroyAlterInfo frees with the element.
        e->initial = dbs_alter_blanks();
    } else {
        e->own_blanks = static_cast<unsigned char *>(dbs_alter_alloc(column->size));
        // The element is in no list yet, so it has to be freed here.
        if (!e->own_blanks) {
            mal_free(e);
            return false;
        }
        std::memset(e->own_blanks, ' ', column->size);
        e->initial = e->own_blanks;
    }
    // The pointer is saved before the append, because a failed append frees e and its fields can
    // no longer be read.
    unsigned char *own = e->own_blanks;
    if (!dbs_alter_append(list, e)) {
        // The element is freed already; its blanks are not.
        mal_free(own);
        return false;
    }
    return true;
}

// Fills the five lists in the order indexes out, columns out, columns changed, columns in, indexes
// in. It stops at the first failure and leaves the partly filled lists to createAlterInfo, which
// frees them.
static bool dbs_alter_build(AlterInfo *info, const unsigned char *default_row)
{
    DbsTableDD *o_dd = info->old_dd, *n_dd = info->new_dd;
    // 1. Indexes that go: active before and not kept as they are.
    for (int i = 0; i < o_dd->index_count; ++i) {
        DbsIndex *x = &o_dd->indexes[i];
        if ((x->status & 0x1) && !dbs_alter_index_kept(x, n_dd) && !dbs_alter_index(info->drop_index, x))
            return false;
    }
    // 2. DBMS columns without a partner of the same name in the new layout.
    for (int i = 0; i < o_dd->base_count; ++i) {
        DbsColumn *o = o_dd->base_columns[i];
        DbsColumn *n = search_column(n_dd, o->name);
        // Old and new parts are walked side by side, and n moves on only after a match. If an
        // array shrinks from three elements to two, n is null at the third, which is dropped; if
        // the whole column is gone, n is null from the start and every part is dropped.
        while (o) {
            if (n && !columnNameChanged(o, n)) {
                n = advance_column(n);
            } else if (!dbs_alter_drop(info->drop_column, o)) {
                return false;
            }
            o = advance_column(o);
        }
    }
    // 3. DBMS columns on both sides whose size or type the DBMS minds.
    for (int i = 0; i < n_dd->base_count; ++i) {
        DbsColumn *n = n_dd->base_columns[i];
        DbsColumn *o = search_column(o_dd, n->name);
        for (; n; n = advance_column(n)) {
            // Parts without an old partner are skipped here and left to step 4. If a column grows
            // from two parts to three, o is null at the third.
            if (!o || columnNameChanged(o, n))
                continue;
            if (columnChanged(o, n) && !dbs_alter_modify(info->modify_column, o, n))
                return false;
            o = advance_column(o);
        }
    }
    // 4. DBMS columns the old layout does not have.
    for (int i = 0; i < n_dd->base_count; ++i) {
        DbsColumn *n = n_dd->base_columns[i];
        DbsColumn *o = search_column(o_dd, n->name);
        bool blanks = false;
        if (o && !columnNameChanged(o, n)) {
            // Further parts of a split string continue a text that the rows already hold, so they
            // start blank and not with a slice of the default. This must be read before the loop
            // below moves o on. New columns and further array elements keep blanks false and start
            // from the default row.
            blanks = (o->flags & DBS_C_SPLIT) && dbs_alter_is_string(o->type);
            while (o && n && !columnNameChanged(o, n)) {
                o = advance_column(o);
                n = advance_column(n);
            }
        }
        // After the matching parts, n stands on the first one the old layout lacks, or is null if
        // there is none. For a wholly new column it still stands on the base column, so all its
        // parts are added.
        for (; n; n = advance_column(n))
            if (!dbs_alter_add(info->add_column, n, default_row, blanks))
                return false;
    }
    // 5. Indexes that come: active now and not kept as they were.
    for (int i = 0; i < n_dd->index_count; ++i) {
        DbsIndex *x = &n_dd->indexes[i];
        if ((x->status & 0x1) && !dbs_alter_index_kept(x, o_dd) && !dbs_alter_index(info->create_index, x))
            return false;
    }
    return true;
}

// Returns a complete AlterInfo, to be released with destroyAlterInfo, or null with dbs_errno set.
// It keeps both dictionary pointers without copying, so the dictionaries must outlive it.
AlterInfo *createAlterInfo(DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row)
{
    auto *info = static_cast<AlterInfo *>(dbs_alter_alloc(sizeof(AlterInfo)));
    if (!info) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    info->old_dd = old_dd;
    info->new_dd = new_dd;
    DsList **lists[] = {&info->drop_index, &info->drop_column, &info->modify_column, &info->add_column,
                        &info->create_index};
    bool ok = true;
    // After a first failure the && skips the remaining lists, which stay null from the zeroed
    // block; destroyAlterInfo copes with that.
    for (DsList **l : lists)
        ok = ok && (*l = dbs_alter_list()) != nullptr;
    if (!ok || !dbs_alter_build(info, default_row)) {
        destroyAlterInfo(info);
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    return info;
}

int isEmptyAlterInfo(const AlterInfo *info)
{
    const DsList *lists[] = {info->drop_index, info->drop_column, info->modify_column, info->add_column,
                             info->create_index};
    for (const DsList *l : lists)
        if (l && l->count > 0)
            return 0;
    return 1;
}

// Frees the elements and then the list, but not the columns or indexes they point to, which belong
// to the dictionaries. The flag must be true for add_column only: the other element types have no
// own_blanks, and the cast would read past their end.
static void dbs_alter_free_list(DsList *list, bool added)
{
    if (!list)
        return;
    for (DsListNode *n = list->first; n; n = n->next) {
        if (added)
            mal_free(static_cast<AlterAddElement *>(n->data)->own_blanks);
        mal_free(n->data);
    }
    dsListDestroy(list);
}

// Also used for a half-built AlterInfo, whose lists may be null or partly filled. The two
// dictionaries are left alone.
void destroyAlterInfo(AlterInfo *info)
{
    if (!info)
        return;
    dbs_alter_free_list(info->drop_index, false);
    dbs_alter_free_list(info->drop_column, false);
    dbs_alter_free_list(info->modify_column, false);
    dbs_alter_free_list(info->add_column, true);
    dbs_alter_free_list(info->create_index, false);
    mal_free(info);
}

void logAlterInfo(const AlterInfo *info)
{
    if (!(get_dbs_log() & DBSLOG_DEBUG) || !info)
        return;
    dbs_log(DBSLOG_DEBUG, "Alter Table commands:\n");
    for (const DsListNode *n = info->drop_index ? info->drop_index->first : nullptr; n; n = n->next)
        dbs_log(DBSLOG_DEBUG, "  Alter Table Drop index %d\n",
                static_cast<const AlterIndexElement *>(n->data)->index->number);
    for (const DsListNode *n = info->drop_column ? info->drop_column->first : nullptr; n; n = n->next)
        dbs_log(DBSLOG_DEBUG, "  Alter Table Drop column %s\n",
                dbs_alter_dbms_name(static_cast<const AlterColumnElement *>(n->data)->column));
    // Naming the old column is enough, because only pairs with equal DBMS names get into this
    // list.
    for (const DsListNode *n = info->modify_column ? info->modify_column->first : nullptr; n; n = n->next)
        dbs_log(DBSLOG_DEBUG, "  Alter Table Modify column %s\n",
                dbs_alter_dbms_name(static_cast<const AlterModifyElement *>(n->data)->old_column));
    for (const DsListNode *n = info->add_column ? info->add_column->first : nullptr; n; n = n->next)
        dbs_log(DBSLOG_DEBUG, "  Alter Table Create column %s\n",
                dbs_alter_dbms_name(static_cast<const AlterAddElement *>(n->data)->column));
    for (const DsListNode *n = info->create_index ? info->create_index->first : nullptr; n; n = n->next)
        dbs_log(DBSLOG_DEBUG, "  Alter Table Create index %d\n",
                static_cast<const AlterIndexElement *>(n->data)->index->number);
}

// ---------------------------------------------------------------- the analysis

int dbs_alter_table(DbsSession *session, DbsTableDD *old_dd, DbsTableDD *new_dd, const unsigned char *default_row,
                    int32_t mode)
{
    // The comma expression sets dbs_errno first and then returns the error result.
    if (!old_dd || !new_dd)
        return dbs_errno = DBS_ILLEGAL_STATE, DBSAlterTableError;
    dbs_log(DBSLOG_DEBUG, "\nAlter Table: in dbs_alter_table() table=%s%03d, mode=%s\n", old_dd->table,
            old_dd->physical_company, dbs_alter_mode_name(mode));
    int result;
    // This comes first because the lists cannot express such a change; nothing is allocated when
    // the answer is no.
    if (!alterTablePossible(old_dd, new_dd, default_row)) {
        dbs_log(DBSLOG_DEBUG, "Alter Table: alterTablePossible() returns 'not possible'\n");
        result = DBSAlterTableNotPossible;
    } else if (AlterInfo *info = createAlterInfo(old_dd, new_dd, default_row)) {
        logAlterInfo(info);
        DbsGenericOp layer = dbs_server ? dbs_server->functions.alter_table : nullptr;
        // Tested before the layer, so that two equal layouts are answered with
        // DBSAlterTableOkNoAction even when the layer has no alter_table slot.
        if (isEmptyAlterInfo(info)) {
            result = DBSAlterTableOkNoAction;
        } else if (layer) {
            // The generic slot takes its third argument as a pointer, so the mode travels as a
            // pointer value, widened through intptr_t, and not as an address to read from. The
            // AlterInfo is destroyed after the call, so the layer must not keep it.
            result = layer(session, info, reinterpret_cast<void *>(static_cast<intptr_t>(mode)));
            dbs_log(DBSLOG_DEBUG, "Alter Table: db_alter_table() returns %s\n", dbs_alter_result_name(result));
        } else {
            dbs_log(DBSLOG_DEBUG, "Alter Table: db_alter_table() function not implemented; alter not possible\n");
            result = DBSAlterTableNotPossible;
        }
        destroyAlterInfo(info);
    } else {
        // createAlterInfo has already set dbs_errno.
        result = DBSAlterTableError;
    }
    dbs_log(DBSLOG_DEBUG, "Alter Table: dbs_alter_table() returns %s\n", dbs_alter_result_name(result));
    return result;
}

// ---------------------------------------------------------------- the default row

static void dbs_alter_be_put(unsigned char *p, int size, int64_t value)
{
    // Working on the unsigned value makes the shifts well defined for negative numbers. Only the
    // low size bytes are kept: 258 in four bytes gives 00 00 01 02, and -2 in two bytes gives FF
    // FE.
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = size - 1; i >= 0; --i, u >>= 8)
        p[i] = static_cast<unsigned char>(u);
}

// One element as the client's rows hold it: integers most significant byte
// first, float and double least significant byte first, strings padded
// with blanks (a longer text is cut at the element's size).
static void dbs_alter_fill_element(unsigned char *p, int type, int size, std::string_view text)
{
    // The view points into the middle of the dump and has no terminating zero, which strtoll and
    // strtod need; hence the copy.
    std::string t(text);
    switch (type) {
    case 1: case 2: case 3: case 7: case 8:
        // An empty text gives 0, and reading stops at the first character that is no digit, so
        // "12x" gives 12. With any other size the bytes stay as they are.
        if (size == 1 || size == 2 || size == 4)
            dbs_alter_be_put(p, size, std::strtoll(t.c_str(), nullptr, 10));
        break;
    case 4: case 5: {
        double d = std::strtod(t.c_str(), nullptr);
        uint64_t u = 0;
        if (size == 4) {
            float f = static_cast<float>(d);
            uint32_t v;
            std::memcpy(&v, &f, 4);
            u = v;
        } else if (size == 8) {
            std::memcpy(&u, &d, 8);
        } else {
            break;
        }
        // Shifting the bit pattern makes the byte order independent of the host: 1.0 as a float is
        // 0x3F800000 and is stored as 00 00 80 3F.
        for (int i = 0; i < size; ++i)
            p[i] = static_cast<unsigned char>(u >> (8 * i));
        break;
    }
    case 6: case 14: {
        // "ABC" in five bytes becomes "ABC" and two blanks, in two bytes "AB"; an empty text gives
        // blanks only.
        size_t n = std::min(text.size(), static_cast<size_t>(size));
        std::memcpy(p, text.data(), n);
        std::memset(p + n, ' ', static_cast<size_t>(size) - n);
        break;
    }
    default: break;
    }
}

// Writes the same text into every element of the column. A column of 40 bytes with depth 4 is
// filled as four elements of 10 bytes each.
static void dbs_alter_fill_column(unsigned char *row, int row_length, const DbsColumn *base, std::string_view text)
{
    int total = get_base_column_size(base);
    // Columns that are no arrays, and arrays with depth 0, count as one element, which also keeps
    // the division below from dividing by zero.
    int depth = (base->flags & DBS_C_ARRAY) && base->depth ? base->depth : 1;
    int element = total / depth;
    // A column that would reach beyond the row is left out as a whole, so nothing is written past
    // the allocated block.
    if (element <= 0 || base->offset + total > row_length)
        return;
    for (int i = 0; i < depth; ++i)
        dbs_alter_fill_element(row + base->offset + i * element, base->row_type, element, text);
}

unsigned char *dbs_alter_default_row(const DbsTableDD *new_dd, const char *text, uint32_t length)
{
    int row_length = new_dd->row_length;
    auto *row = static_cast<unsigned char *>(dbs_alter_alloc(static_cast<size_t>(row_length)));
    if (!row) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    // Every column first gets the value of an empty text, so those the dump does not mention, or
    // gives no default for, still hold 0 or blanks.
    for (int i = 0; i < new_dd->base_count; ++i)
        dbs_alter_fill_column(row, row_length, new_dd->base_columns[i], "");
    // The dump's column sections: ":NAME:" names the column (and clears its
    // default), a tag beginning "DEF" gives the default text.
    std::string_view dump(text ? text : "", text ? length : 0);
    std::string column;
    bool in_column = false, has_default = false;
    std::string_view value;
    // Writes a column's default only once its section is over, since name and default stand on
    // separate lines. Sections without a default change nothing, and a name the new dictionary
    // does not know is ignored.
    auto apply = [&]() {
        if (!in_column || !has_default)
            return;
        // A name with a prefix is cut after its first dot, so "abc.def" is looked up as "def".
        size_t dot = column.find('.');
        std::string part = dot == std::string::npos ? column : column.substr(dot + 1);
        if (const DbsColumn *c = search_column(new_dd, part.c_str()))
            dbs_alter_fill_column(row, row_length, c, value);
    };
    while (!dump.empty()) {
        size_t end = dump.find('\n');
        // Without a further line break, end is npos and the rest of the dump is taken, so a last
        // line without a line end still counts.
        std::string_view line = dump.substr(0, end);
        dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // A line that does not begin with a colon opens a new section. The pending column is
        // applied first, while its name and value are still there; only sections beginning with F
        // are read as columns.
        if (line[0] != ':') {
            apply();
            in_column = line[0] == 'F';
            has_default = false;
            column.clear();
            continue;
        }
        // Six characters are the colon, a four-character tag and the character after it; a shorter
        // line cannot be split as below.
        if (!in_column || line.size() < 6)
            continue;
        std::string_view tag = line.substr(1, 4), rest = line.size() > 6 ? line.substr(6) : std::string_view();
        if (tag[0] == 'N') {
            column.assign(rest.substr(0, 20));
            has_default = false;
        } else if (tag[0] == 'D' && tag[1] == 'E' && tag[2] == 'F') {
            // The value is a view into the caller's text, which must stay unchanged until apply
            // has run. A later default in the same section replaces an earlier one.
            value = rest;
            has_default = true;
        }
    }
    // The last section has no following header line to trigger its apply.
    apply();
    return row;
}

int dbs_alter_table_request(DbsSession *session, DbsTableDD *old_dd, DbsTableDD *new_dd, const char *text,
                            uint32_t length, int32_t mode)
{
    // Checked here as well as in dbs_alter_table, because building the default row already reads
    // new_dd.
    if (!old_dd || !new_dd)
        return dbs_errno = DBS_ILLEGAL_STATE, DBSAlterTableError;
    unsigned char *row = dbs_alter_default_row(new_dd, text, length);
    if (!row)
        return DBSAlterTableError;
    int result = dbs_alter_table(session, old_dd, new_dd, row, mode);
    // The row can be freed only now, since the elements of the add list pointed into it while
    // dbs_alter_table ran.
    mal_free(row);
    return result;
}
