// Row-change detection of delayed locks and the rollback images of a
// session (the entry points are declared in dbs.h).
//
// Change detection compares the client's delayed-lock image with the row now
// in the database and merges the client's changes into it, so that changes
// of other columns survive; the change state is one word per DBMS column of
// the table, made for each call.
//
// Rollback images: each attached table keeps up to 100 images in memory, in
// ten blocks of ten entries (a type byte and the row); the 101st image writes
// the 100 held ones as one segment to the session's overflow file and starts
// again. Everything of a session's images lives in one memory group that a
// transaction end releases at once. File positions are 64-bit.
#pragma once

#include <cstdint>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"

// Change-state bits of one column.
enum : uint32_t { DBS_CHG_SELF = 0x8, DBS_CHG_SAME = 0x10, DBS_CHG_DB_EQUAL = 0x20 };

// Compares the column between the delayed-lock image and the new image
// (once per state word); returns the state's 0x8 bit.
uint32_t srv_self_changed(const DbsColumn *column, uint32_t *state, const unsigned char *old_row,
                          const unsigned char *new_row);
// 1 when a column of the relation differs between the delayed-lock image and
// the database row; equal columns are marked 0x20. `states` is indexed by
// the columns' places in `columns`.
int srv_other_changed(const DbsColumnRelation *relation, const DbsColumn *columns, uint32_t *states,
                      const unsigned char *old_row, const unsigned char *db_row);
// The column's value in the row, to the driver log.
void dbs_print_dbs_base_col(const DbsColumn *column, const unsigned char *row);

inline constexpr int DBS_RB_ENTRIES = 100;       // images of a save area
inline constexpr int DBS_RB_BLOCKS = 10;         // blocks of ten entries
inline constexpr int DBS_RB_SEGMENTS = 20;       // segment starts per table record

struct RollbackSegmentTable {
    RollbackSegmentTable *previous;
    int32_t count;
    int64_t offsets[DBS_RB_SEGMENTS];
};

struct RollbackSaveArea {
    int32_t count;
    int32_t entry_size;                           // row length + 1
    unsigned char *blocks[DBS_RB_BLOCKS];
    RollbackSegmentTable *newest;
};

// Image types.
enum : int { DBS_RB_INSERT = 'I', DBS_RB_DELETE = 'D', DBS_RB_BEFORE = 'd', DBS_RB_AFTER = 'i' };

// The overflow file's name of a session ("%s/rb%06d.%04d"); false when it
// does not fit.
bool dbs_rollback_file_name(char *out, int size, const DbsSession *session);
