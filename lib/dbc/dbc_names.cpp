// Names and flag words of the client's row, table and database action
// codes, as the request traces, the error texts and the permission checks
// show them. A module of its own: whatever names an action links no more
// of the client than these tables.
#include "lib/dbc/dbc.h"

#include <cstddef>
#include <cstdio>

namespace {

// An entry's position in its table is its action code, so every gap in the codes needs a {"", 0}
// placeholder; dropping one would shift the names and flags of all codes behind it.
struct ActionEntry {
    const char *name;
    int flags;
};

// Row actions by code; codes without a name have flags 0.
constexpr ActionEntry dbc_row_actions[] = {
    {"", 0},
    {"db_first", 0x900}, {"db_first(locked)", 0x7900}, {"db_last", 0x900}, {"db_last(locked)", 0x7900},
    {"db_next", 0x100900}, {"db_next(locked)", 0x107900}, {"db_prev", 0x100900}, {"db_prev(locked)", 0x107900},
    {"db_gt", 0xb00}, {"db_gt(locked)", 0x7b00}, {"db_ge", 0xb00}, {"db_ge(locked)", 0x7b00},
    {"db_eq", 0xb00}, {"db_eq(locked)", 0x7b00}, {"db_curr", 0xd00}, {"db_curr(locked)", 0x7d00},
    {"db_lt", 0xb00}, {"db_lt(locked)", 0x7b00}, {"db_le", 0xb00}, {"db_le(locked)", 0x7b00},
    {"db_delete", 0x86400}, {"db_insert", 0x36200}, {"db_update", 0x57e00}, {"db_lock_ref", 0x6b00},
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"db_first(delayed)", 0x6900}, {"db_last(delayed)", 0x6900}, {"db_next(delayed)", 0x106900},
    {"db_prev(delayed)", 0x106900}, {"db_gt(delayed)", 0x6b00}, {"db_ge(delayed)", 0x6b00},
    {"db_eq(delayed)", 0x6b00}, {"db_curr(delayed)", 0x6500}, {"db_lt(delayed)", 0x6b00},
    {"db_le(delayed)", 0x6b00}, {"db_delete(delayed)", 0x86400}, {"db_update(delayed)", 0x56e00},
    {"db_check_row_changed", 0x6e00},
    {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0},
    {"db_first(51)", 0x7900}, {"db_last(51)", 0x7900}, {"db_next(51)", 0x107900}, {"db_prev(51)", 0x107900},
    {"db_gt(51)", 0x7b00}, {"db_ge(51)", 0x7b00}, {"db_eq(51)", 0x7b00}, {"db_curr(51)", 0x7500},
    {"db_lt(51)", 0x7b00}, {"db_le(51)", 0x7b00}, {"db_delete(51)", 0x86200}, {"db_insert(51)", 0x36200},
    {"db_update(51)", 0x56200}, {"db_refcnt(51)", 0x46200},
};
// The count guards the positions: with 65 entries the last one, db_refcnt(51), sits at code 64. A
// lost or extra placeholder stops the build instead of giving wrong flags.
static_assert(sizeof dbc_row_actions / sizeof dbc_row_actions[0] == 65, "row codes 0..64");

// Indexed by code minus 101, so "insert(bfrd)" is code 101 and "read(bfrd)" is code 108.
constexpr const char *dbc_buffered_names[] = {
    "insert(bfrd)", "delete(bfrd)", "update(bfrd)", "refcnt(bfrd)", "refresh(bfrd)", "complex_del(bfrd)",
    "complex_upd(bfrd)", "read(bfrd)",
};

constexpr ActionEntry dbc_table_actions[] = {
    {"", 0},
    {"create_index", 0xc000}, {"drop_index", 0xc000}, {"change_order", 0}, {"create_table", 0xc000},
    {"clear_table", 0x6000}, {"drop_table", 0xc000}, {"lock_table", 0x6000}, {"nr_rows", 0},
    {"clr_ref_cnt", 0xe000}, {"alter_table", 0}, {"start_import", 0x4000}, {"end_import", 0x4000},
    {"upd_statistics", 0},
};

constexpr ActionEntry dbc_db_actions[] = {
    {"", 0},
    {"commit_trans", 0}, {"set_readonly", 0x8000}, {"abort_trans", 0}, {"ERROR_prepare_commit", 0},
    {"trans_not_active", 0x8000}, {"start_transaction", 0}, {"audit_commit_table_action", 0},
    {"audit_abort_table_action", 0}, {"db_flush", 0},
};

// Two bounds apply. A code outside low..high is reported on stderr with the calling wrapper's
// line; a code inside them but past the table's end quietly has flags 0. Table action 20, for
// example, lies within 1..26, but the table ends at 13.
template <size_t N> int dbc_flags_of(const ActionEntry (&table)[N], int code, int low, int high, int line)
{
    if (code < low || code > high) {
        std::fprintf(stderr, "Wrong command in %s: %d command %d\n", __FILE__, line, code);
        return 0;
    }
    return size_t(code) < N ? table[code].flags : 0;
}

// Unknown and negative codes give an empty string, not a null pointer, so the result can go
// straight into a printf.
template <size_t N> const char *dbc_name_of(const ActionEntry (&table)[N], int code)
{
    return code >= 0 && size_t(code) < N ? table[code].name : "";
}

}  // namespace

// The wide upper bound lets the buffered codes 101 to 108 pass without a message; they lie past
// the table and so have flags 0.
int type_commu_row_action(int code) { return dbc_flags_of(dbc_row_actions, code, 1, 1 << 30, __LINE__); }
int type_commu_table_action(int code) { return dbc_flags_of(dbc_table_actions, code, 1, 26, __LINE__); }
int type_commu_db_action(int code) { return dbc_flags_of(dbc_db_actions, code, 1, 16, __LINE__); }

const char *vdb_row_action(int code)
{
    // The buffered codes are far behind the dense table and have a list of their own: 104 gives
    // index 3, "refcnt(bfrd)". Other codes go to the common lookup.
    if (code >= 101 && code <= 108)
        return dbc_buffered_names[code - 101];
    return dbc_name_of(dbc_row_actions, code);
}
const char *vdb_table_action(int code) { return dbc_name_of(dbc_table_actions, code); }
const char *vdb_db_action(int code) { return dbc_name_of(dbc_db_actions, code); }
