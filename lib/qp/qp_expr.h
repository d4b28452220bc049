// Expression evaluation of the SQL engine: one condition node over the
// current rows, operands and their arithmetic, comparisons of numbers, texts
// and company numbers, value sets, and the finishing of AVG and HAVING.
//
// The same source is built for the client (library qp, over fetched rows)
// and for the driver's query server (library qp_expr_server, QP_EXPR_SERVER,
// over the rows of its tables), where it also iterates company numbers and
// runs the driver framework's internal queries.
//
// Invariants:
//  - results of conditions: 0 holds, 1 does not hold, -1 error; comparisons
//    answer 1 true, 0 false, -1 error; a NULL on either side is false;
//  - evaluation writes texts and double holders only into the caller's
//    workspace and never past its end: a result that does not fit is an
//    error, never a cut value;
//  - a value that cannot be ordered or looked up (unknown kind) fails the
//    condition instead of counting as equal or found;
//  - integer "+", "-" and "*" wrap as 32-bit two's complement, and
//    -2147483648 "\" -1 is 0: no integer operation traps.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QP_EXPR_SERVER
// The server's query model: its three-word operand, sub-expressions with a
// cached constant result, and condition leaves.
#include "lib/qp/qs.h"
using QpExprSub = QpsSubExpr;
using QpExprCond = QpCondition;
#else
#include "lib/qp/qp.h"
using QpExprSub = QpSubExpr;
using QpExprCond = QpPredicate;
#endif

// The room an evaluation may write its texts and double holders into.
struct QpWorkspace {
    char *pos;
    char *end;
};
inline void qp_ws_init(QpWorkspace *ws, char *buffer, size_t size)
{
    ws->pos = buffer;
    ws->end = buffer + size;
}
// n bytes at the given alignment from the workspace, none when it is full;
// without a workspace from memory of the current query.
char *qp_ws_take(QpWorkspace *ws, size_t n, size_t align);

// The holder of a double: in the given buffer, or new memory of the query.
QpDoubleValue *qp_double_holder(char *buffer);
// The allocation id of the query being evaluated (0: none).
int qp_expr_mal_id(void);
// Zeroed memory of the query being evaluated (of the process without one).
void *qp_expr_alloc(size_t n);
// A query error of the evaluation: the query compiler's report in the
// client, the query's error in the server.
void qp_expr_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A line of the query trace, and the trace of a failed internal assertion
// ("Illegal condition at %s:%d").
void qp_expr_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qp_expr_illegal(const char *file, int line);

// do_compare_part's answer for two values that cannot be ordered.
inline constexpr int QP_CMP_BAD = -2;

int evaluate_expr(QpExprNode *node);
int eval_operand(QpOperand *result, QpOperand *operand, QpWorkspace *ws);
int reduce_subexpr(QpExprSub *sub, QpOperand *result, QpWorkspace *ws);
int is_constant_expr(const QpExprSub *sub);
int is_constant_oper(const QpOperand *operand);
// The operand as a long (unless it is a long or NULL already).
int eval_num(QpOperand *result, QpOperand *operand, QpWorkspace *ws);

int do_compare(QpOperand *left, QpOperand *right, int oper, int negate);
// -1, 0, 1, or QP_CMP_BAD.
int do_compare_part(const QpOperand *left, const QpOperand *right);
int do_compare_len(const QpOperand *left, const QpOperand *right, int n);
int qp_strcmp_len(const char *a, const char *b, int n);

// 1 when the value is in the set, 0 when not, -1 for a value of no kind a
// set holds.
int oper_in_set(Rds *set, const QpOperand *value);
// 0 when the value is one of the list's companies, 1 when not,
// -1 for a text that is not three-digit groups separated by commas.
int compare_compnr(const char *companies, int32_t value);
#ifdef QP_EXPR_SERVER
// Builds (or, when constant, rewinds) the value set of longs of a
// company-list text in holder->data.
int make_compnr_set(QpOperand *holder, const char *companies, int constant);
#endif

#ifdef QP_EXPR_SERVER
// ------------------------------------------------------- server operands
struct DbsAttachedTable;

// A column value of the given dictionary type and size as an operand;
// doubles take the column's digit count when a column is given.
int qps_oper(QpOperand *result, const unsigned char *bytes, int type, int size, const DbsColumn *column,
             QpWorkspace *ws);
// The value of a query column in its table's current row (NULL without
// one); index 0 for a plain column, 1.. for an array element.
int qps_operand(QpsColumn *column, QpWorkspace *ws, QpOperand *result, int index);
int qps_having_operand(QpsColumn *column, QpWorkspace *ws, QpOperand *result);
// Keeps of a grouped view's complete result set the groups its HAVING
// condition holds for; the number of groups left, or -1.
int qps_filter_having(QpView *view);
int qps_eval_subquery(QpsSelect *subquery);
int handle_compnr_oper_expr(QpExprNode *node);
int prepare_compnr_table(QpsTable *table, int compnr);
int get_next_from_chk_filled(QpView *view);
void fill_refrow_oper(QpOperand *operand, int state);

// ------------------------------------------------------- internal queries
//
// The driver framework reads a table without a client through these: a
// query built once per purpose (key) and owner, kept in the owner's
// registry, bound, executed and fetched again and again. `extra` is the
// value buffer the query's WHERE clause was built with; bind_query writes
// the values into it.
int get_query_id(DbsAttachedTable *owner, const void *key, unsigned char **extra);
int build_query(int32_t *id, const void *key, DbsTableDD *table, DbsColumn **where_columns, int n_where,
                DbsAttachedTable *owner, int compnr, unsigned char **extra, int flags);
int build_query_select_all(int32_t *id, DbsTableDD *table, DbsAttachedTable *owner, int compnr, int flags);
int mark_query_id_for_reuse(DbsAttachedTable *owner, int32_t id);
int bind_query(int32_t id, DbsColumn **columns, const unsigned char *values, int n, unsigned char *workspace);
int exec_query(int32_t id, int compnr);
int fetch_query(int32_t id, unsigned char *row);
int break_query(int32_t id);
int close_query(int32_t id);
// Closes every internal query the owner holds.
int close_query(DbsAttachedTable *owner);
// Registry entries of an owner (for tests and the framework's checks).
int qps_registry_count(DbsAttachedTable *owner);
#endif

// Divides each AVG column (0-based numbers ended by -1) of a grouped row by
// the row's COUNT column; 0 or -1.
int count_avg(Rds *rds, const int16_t *avg_columns, int count_column, unsigned char *row);
int eval_having_expr(QpExprNode *list);
void fill_subq_operand(void);
