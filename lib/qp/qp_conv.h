// Conversions between the three type systems of the SQL engine: the
// dictionary column types of the drivers, the column types of result data
// sets and the operand kinds of evaluation (33 text, 34 long, 35 double);
// the aggregate codes of the query compiler against those of database
// views; double comparison with a precision.
//
// The same source is built for the client (library qp) and for the
// driver's query server (QP_EXPR_SERVER).
//
// Invariants:
//  - column bytes are stored most-significant byte first for integers and in
//    the host's order for floats and doubles, and may be unaligned;
//  - a refused conversion returns -1 and leaves the operand as it was;
//  - a double holder is a QpDoubleValue (16 bytes, aligned to 8): a caller's
//    buffer that receives one must be aligned to 8 and hold 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/qp/qp_expr.h"

// Operand kind of a dictionary type: 34, 35, 33, or 0 (no valid kind).
int dbstype_to_qptype(int type);
// Dictionary type of a result-data-set column type; -1 for an unknown one.
int rdstype_to_dbstype(int type);

// A column value as an operand. `wanted` 0: the type's natural kind, else
// QP_LONG or QP_DOUBLE. Texts and double holders go to `buffer` when given,
// else into memory of the current query. 0, or -1 with nothing changed.
int dbscol_to_operand(const unsigned char *bytes, int type, int length, char *buffer, int wanted,
                      QpOperand *operand);
int dbccol_to_operand(const unsigned char *bytes, int type, int length, char *buffer, int wanted,
                      QpOperand *operand);

int32_t get_long_from_operand(const QpOperand *operand);
double get_double_from_operand(const QpOperand *operand, int *digits);
float qp_operand_to_float(const QpOperand *operand, float default_value);
// 1, 0 or -1: a above, equal to or below b once both are rounded to
// `digits` decimals (negative: 6).
int qp_cmp_double(int digits, double a, double b);
// The kind two operands are combined in: their kind when equal, else 35.
int select_qptype(int a, int b);
// Digit count of a double holder: a negative count means 6.
int qp_digits_of(const QpDoubleValue *holder);

// Database-view function (0..10) of a query-compiler aggregate (2..7).
int map_qpc_to_dbv_func(int function, const QpcCol *column);

#ifdef QP_EXPR_SERVER
// The server's own copies of the helpers the client build keeps with its
// type checks (get_qp_type_detail is declared with the query model).
int map_mode_to_cost(int mode);
int get_qp_type(QpOperand *operand);
// Every company number of a table's company-number lists into a
// value set of 4-byte longs, sorted and without duplicates; 0 or -1.
int find_all_compnrs_for_table(Rds *set, QpsCompnrOper *lists);
// Company-number pruning: a "Compnr" condition whose company list is a
// bind variable bound to a long leaves its AND list for the given list.
// 1 when nothing of it remains in the tree, 2 when it does, -1 on error.
int prune_compnr_expressions_from_expr_node(QpExprNode **list_head, QpList *list);
int prunable_compnr_expr(QpExprNode *node);
#endif
