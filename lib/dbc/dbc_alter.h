// Alter table from the client: the comparison of a table's two dictionary
// generations (the ".new" dumps against the current ones) and the decision
// whether the drivers only reload the dictionary, alter the table in place,
// or cannot alter it without testing or converting existing data.
//
// Log output is switched off while the generations are compared (loading
// them logs what a program would never be shown) and is back as it was
// when any call of this module returns.
#pragma once

#include <cstdint>

struct DbCursor;

// What a comparison found; all four are cleared before it.
struct AlterTableInfo {
    uint8_t changed;        // a column added or dropped, or its depth, base type or string length changed
    uint8_t data_check;     // existing values might violate the new definition
    uint8_t conversion;     // existing values cannot be carried over as they are
    uint8_t index_changed;  // the indexes differ in count, flags or active columns
};

// Compares the two generations of a table: 0, or -1 with vdb_errno 513 (a
// generation missing or unreadable) or 205 (a new or deeper column's default
// violates its domain and force is not set).
int checkDDChanges(const char *table, AlterTableInfo *info, int force);

// cursor: the table handle; compnr: the company, -1 for the handle's; mode
// 1 asks only (no permission check, no reload), 2 atomic, 3 not atomic.
// -1 on error (vdb_errno), 1 nothing changed (the drivers reloaded the
// dictionary; mode 1: nothing was sent), 3 no in-place alteration, 0 in mode
// 1 when only indexes changed, else the drivers' answer to the alteration.
int vdb_alter_table(DbCursor *cursor, int compnr, int force, int mode);
