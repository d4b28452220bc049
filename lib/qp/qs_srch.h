// The Level-1 search of the query server: a search node reads one table
// through its row cursor, in index order between a lower and an upper key
// built from the current row context, checks every row against the bounds
// and skips ahead over key ranges that cannot match, and maps each accepted
// row into its table view.
//
// Invariants:
//  - key buffers are sized from the base column sizes of the key parts,
//    key values are written only within their part;
//  - a key value the column's type cannot take ends the search with a
//    query error, never with a read from a stale key;
//  - a row the driver refuses (208) is passed over: the next read goes on
//    after it, so a search never reads the same refused row again;
//  - a row outside the key range the driver was asked for is its fault:
//    query error 305; so is a read on from a row that gives that row again
//    (the search would never end).
#pragma once

#include <cstdint>

#include "lib/qp/qs.h"
#include "lib/qp/qs_optim.h"

struct QpView;

// What the search keeps per table: the row cursor, the index the cursor
// is ordered by, the row state (2 a row was read; 3 and 4 a reference
// search found none), the table's view, and whether the last read was
// refused (the next read then continues from the refused row).
struct QpsTableSearch {
    int32_t cursor;
    uint8_t ordered;
    uint8_t row_state;
    uint8_t refused;
    uint8_t have_last;      // last_key holds the primary key of the row read last
    QpView *view;
    unsigned char *last_key;   // the last key, then room for the next one
    // The primary index of the dictionary the key was sized for.
    const DbsTableDD *key_dictionary;
    const DbsIndex *primary;
    int key_size;
};

// The table's search record, made on first use under the query's id.
QpsTableSearch *qps_table_search(QpsTable *table);

int handle_search(QpsSrchOper *oper);
int build_srch_cond(QpsSrchOper *oper);
int best_srch_part(QpsSrchPart *part, unsigned char *lower, unsigned char *upper);
int srch_loop(QpsSrchOper *oper);
int build_srch_key(QpsSrchOper *oper);
int chk_valid_row(QpsSrchOper *oper);
int do_compare_cat(QpsSrchElt *a, QpsSrchElt *b);
int sp_compare(QpsSrchOper *oper, int part, QpsSrchElt *element, const unsigned char *row, const unsigned char *key,
               int *count);
// Writes a value in the key format of the column's type and advances the
// position over the column; -1 for a value the type cannot take.
int build_key(QpOperand *value, unsigned char **position, DbsColumn *column);
int qp_set_minmax_part(unsigned char *position, DbsColumn *column, int maximum);
void map_row_to_tbl_view(QpsTable *table);
// A search starts afresh: its next evaluation builds a new condition.
void qps_reset_search(QpsSrchOper *oper);

int qps_attach_cursor(QpsTable *table, int company, int32_t session, int32_t *cursor);
int qps_detach_cursor(QpsTable *table);
int qps_exec_row(QpsTable *table, unsigned char *buffer, int action);
int qps_read_row(QpsTable *table, int action);
int qps_change_order(QpsTable *table, int index);
int detach_all_cursors(QpsQuery *query);
