// Index choice for database hints: the index that an ORDER BY, an explicit
// index hint of the query, the columns of the WHERE conditions (weighted)
// or the key columns of a simple statement (weighted) point at.
//
// The weights are the driver resources hint_idx_weight_equal,
// hint_idx_weight_range and hint_idx_weight_factor of the server record.
#pragma once

#include "lib/qdb/qdb_tree.h"

// Columns gathered from one WHERE list at most.
inline constexpr int QDB_HINT_EQUAL_MAX = 1023;
inline constexpr int QDB_HINT_RANGE_MAX = 3084;

// Null-terminated column lists; either may be null. None when no index
// weighs more than 0.
DbsIndex *get_best_index_from_cols(const DbsColumn *const *equal, const DbsColumn *const *range,
                                   const DbsTableDD *dd);
DbsIndex *get_index_from_where_list(QpExprNode *list, const QpsTable *table);
DbsIndex *get_index_for_simple_statement(const DbsTableDD *dd, const QdbBindList *keys);
DbsIndex *get_index_from_qp_hints(const QueryHints *hints, QpsTable **table, int *direction);
DbsIndex *get_index_from_orderby_list(const QdbSelectRequest *request, QpsTable **table, int *direction);
// The gathering: columns of `table` (all tables when null) appended at
// *equal_end and *range_end, never past the limits above; 0 or -1.
int get_columns_for_hint_from_expr_node(QpExprNode *list, const QpsTable *table, const DbsColumn ***equal_end,
                                        const DbsColumn ***range_end, const DbsColumn **equal_limit,
                                        const DbsColumn **range_limit);
int get_columns_for_hint_from_expr(QpCondition *condition, const QpsTable *table, const DbsColumn ***equal_end,
                                   const DbsColumn ***range_end, const DbsColumn **equal_limit,
                                   const DbsColumn **range_limit);
