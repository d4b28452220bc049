// Row-change detection with column merge, the primary-key comparison and
// the errors that action flags tolerate (see dbs_change.h).
#include "lib/dbs/dbs_change.h"

#include <vector>

#include "lib/dbs/dbs_log.h"

namespace {

// Mode 21: equality only, both rows in row layout.
constexpr int DBS_CMP_EQUAL = 21;

// Mode 21 is 0x15: bit 0x10 without 0x20 asks for equality, and with bits 0x02 and 0x08 clear both
// values are found by the column's offset. The cast only fits the list's type; the comparison
// reads the column.
bool dbs_differs(const DbsColumn *c, const unsigned char *a, const unsigned char *b)
{
    DbsColumn *list[1] = {const_cast<DbsColumn *>(c)};
    return dbs_base_column_compare(DBS_CMP_EQUAL, a, b, list, 1) != 0;
}

void dbs_log_conflict(const DbsTableDD *dd, const DbsColumn *c, const unsigned char *old_row,
                      const unsigned char *db_row)
{
    dbs_log(DBSLOG_DEBUG, "\nColumn %s%03d.%s changed:", dd->table, dd->physical_company, c->name);
    dbs_log(DBSLOG_DEBUG, "\nDelayed lock value:");
    dbs_print_dbs_base_col(c, old_row);
    dbs_log(DBSLOG_DEBUG, "\nDatabase value:");
    dbs_print_dbs_base_col(c, db_row);
}

}  // namespace

// While bits 0x8 and 0x10 are both clear the column has not been compared yet, so a column that
// belongs to several relations is compared once and later calls return the stored answer. The
// state word has to start at zero.
uint32_t srv_self_changed(const DbsColumn *c, uint32_t *state, const unsigned char *old_row,
                          const unsigned char *new_row)
{
    if (!(*state & (DBS_CHG_SELF | DBS_CHG_SAME)))
        *state |= dbs_differs(c, old_row, new_row) ? DBS_CHG_SELF : DBS_CHG_SAME;
    return *state & DBS_CHG_SELF;
}

int srv_other_changed(const DbsColumnRelation *rel, const DbsColumn *columns, uint32_t *states,
                      const unsigned char *old_row, const unsigned char *db_row)
{
    for (int i = 0; i < rel->count; ++i) {
        const DbsColumn *c = rel->columns[i];
        // The index is the distance from `columns`, so the relation's pointers must point into
        // that same array. Equality is remembered in the state; a difference ends the search at
        // once.
        uint32_t &state = states[c - columns];
        if (state & DBS_CHG_DB_EQUAL)
            continue;
        if (dbs_differs(c, old_row, db_row))
            return 1;
        state |= DBS_CHG_DB_EQUAL;
    }
    return 0;
}

void dbs_print_dbs_base_col(const DbsColumn *c, const unsigned char *row)
{
    // A compressed column has the raw type itself, so the element type is needed to print its
    // values.
    int type = (c->flags & DBS_C_COMPRESSED) ? c->element_type : c->type;
    dbs_log_vdb_data(row + c->offset, type, get_base_column_size(c));
}

int srv_row_changed_and_merge_rows(DbsTableDD *dd, const unsigned char *old_row, unsigned char *db_row,
                                   const unsigned char *new_row, int no_check)
{
    // One word per DBMS column of this table, however many it has.
    std::vector<uint32_t> states(dd->column_count ? dd->column_count : 1, 0);
    auto state_of = [&](const DbsColumn *c) -> uint32_t & { return states[static_cast<size_t>(c - dd->columns)]; };
    bool debug = log_level & DBSLOG_DEBUG;
    // Without relations each column stands alone: it conflicts when the client changed it and the
    // database value no longer equals the delayed-lock image.
    if (!dd->relation_count || !dd->relations) {
        for (int i = 0; i < dd->base_count; ++i) {
            const DbsColumn *c = dd->base_columns[i];
            if (srv_self_changed(c, &state_of(c), old_row, new_row) && !no_check && dbs_differs(c, old_row, db_row)) {
                if (debug) {
                    dbs_log(DBSLOG_DEBUG, "\nsrv_row_changed_and_merge_rows:");
                    dbs_log_conflict(dd, c, old_row, db_row);
                }
                return dbs_errno = 201, -1;
            }
        }
        // Copying waits until the loop above has passed every column, so a conflict leaves db_row
        // untouched.
        for (int i = 0; i < dd->base_count; ++i)
            if (state_of(dd->base_columns[i]) & DBS_CHG_SELF)
                dbs_base_column_copy(db_row, new_row, dd->base_columns[i]);
        return 0;
    }
    for (int r = 0; r < dd->relation_count; ++r) {
        const DbsColumnRelation &rel = dd->relations[r];
        for (int i = 0; i < rel.count; ++i) {
            const DbsColumn *c = rel.columns[i];
            // srv_self_changed is called before no_check is tested, because the bit it sets
            // selects the columns that the merge below copies.
            if (!srv_self_changed(c, &state_of(c), old_row, new_row) || no_check)
                continue;
            // Columns of a relation are judged together. If a and b are related, the client
            // changed a and the database row has a new b, the result is error 201 although a
            // itself still matches.
            if (srv_other_changed(&rel, dd->columns, states.data(), old_row, db_row)) {
                if (debug)
                    for (int k = 0; k < rel.count; ++k)
                        if (dbs_differs(rel.columns[k], old_row, db_row))
                            dbs_log_conflict(dd, rel.columns[k], old_row, db_row);
                return dbs_errno = 201, -1;
            }
        }
    }
    for (int r = 0; r < dd->relation_count; ++r)
        for (int i = 0; i < dd->relations[r].count; ++i) {
            const DbsColumn *c = dd->relations[r].columns[i];
            if (state_of(c) & DBS_CHG_SELF)
                dbs_base_column_copy(db_row, new_row, c);
        }
    return 0;
}

// Returns 0 when index 1 does not exist or has no parts. The list has one entry more than the
// index has parts, because list_base_columns ends it with a null pointer.
int prim_key_changed(DbsTableDD *dd, const unsigned char *a, const unsigned char *b)
{
    DbsIndex *x = search_index(dd, 1);
    if (!x || !x->part_count)
        return 0;
    std::vector<DbsColumn *> base(static_cast<size_t>(x->part_count) + 1);
    int n = list_base_columns(base.data(), x->parts, x->part_count);
    return dbs_base_column_compare(DBS_CMP_EQUAL, a, b, base.data(), n) != 0 ? 1 : 0;
}

// An error is forgiven only by its own flag: 201 with flags 0x40 is cleared and gives 0, while 201
// with 0x10 stays set and gives -1. With no error pending the result is -1 too.
int handle_dbs_errno(int32_t flags)
{
    struct Tolerated { int32_t error, flag; };
    static constexpr Tolerated tolerated[] = {{100, 0x10}, {111, 0x4}, {201, 0x40}};
    for (const Tolerated &t : tolerated)
        if (dbs_errno == t.error && (flags & t.flag)) {
            dbs_errno = 0;
            return 0;
        }
    return -1;
}
