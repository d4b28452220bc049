// Database expressions: in a driver whose database takes SQL, the tables
// of a select part and the conditions that only concern them are grouped
// into one SELECT that the database evaluates. Each such expression acts as
// one more table view of the query: a "DBView" leaf of the top view names a
// table view whose chain starts with a "DbSrch" step (open, execute and
// fetch the statement's cursor), goes on with the conditions the database
// could not take, and ends with the tables' permission steps.
//
// Invariants:
//  - every record here lives under the query's allocation id;
//  - a fetched row reaches the query only through the view's bind-out
//    entries, so the later conditions and the top view read the values as
//    they read those of a table view that searched its own rows;
//  - the cursor is prepared once per query and re-executed after a break,
//    unless the dictionary of a table asks for a fresh cursor or a table's
//    dictionary (its company) changed since the cursor was opened.
//
// The row a DBMS layer delivers: after each successful fetch slot call the
// values of the row stand in element 0 of every output column (`rows[0]`),
// in the framework's row format (the bytes a row image holds for a plain
// column; for a typed column the row format of its type spec), and with
// indicator arrays a NULL value has indicator -1 in element 0.
#pragma once

#include <cstdint>

#include "lib/qp/qs.h"
#include "lib/qp/qs_sql.h"

struct QpView;
struct QpsBindOutEntry;

inline constexpr const char *QS_DEXPR_SOURCE = "lib/qp/qs_dexpr";

// DbExpr flags.
enum : int32_t { DBEXPR_GROUPBY = 0x1, DBEXPR_ORDERBY = 0x8, DBEXPR_EXTENDED = 0x40 };

// A member of a statement's SQL condition whose set of values comes anew
// with each execution (the answer of a subquery another driver gave): the
// statement takes it while its binds and its text hold the set; else the
// query server evaluates it over the statement's rows, through a guard
// after the search step ("open = 1" or the member) that is open only then.
struct QpsDbGuard {
    QpExprNode *member;
    QpOperand *open;            // a long: 1 the statement has the member, 0 the query server tests it
    QpsDbGuard *next;
};

struct DbExpr {
    QpsQuery *query;
    QpsSelect *part;
    QpsTable **tables;          // zero-terminated
    int32_t nr_tables;
    // External, internal and compare columns, the three groups one after
    // the other: n_ext <= n_int <= n_cmp are the ends of the groups.
    QpsColumn **outcols;
    int32_t n_ext, n_int, n_cmp;
    int32_t flags;
    QpExprNode *in_list;        // the SQL condition
    QpExprNode *after;          // evaluated by the query server on each row
    QpExprNode *before;         // evaluated before the expression (company loops)
    QpExprNode **members;       // the members the SQL condition may take, in order
    int32_t nr_members;
    QpsDbGuard *guards;         // those whose sets vary
    QueryHints *hints;
    struct QpsDbSearch *search;
    QpView *view;
    DbExpr *next;               // the query's expressions
};

// Search states.
enum : int32_t { DBS_ST_NEW = 1, DBS_ST_OPENED = 2, DBS_ST_FETCHING = 3, DBS_ST_DONE = 7 };

// The search record of a database expression: the operand of "DbSrch".
struct QpsDbSearch {
    DbExpr *expr;
    QdbSelectRequest request;
    QdbOutputList output;
    QpsOrderEntry *order;       // ORDER BY in item numbers
    uint16_t *group;            // GROUP BY in item numbers
    void *cursor;               // the DBMS layer's cursor (a QdbCursor)
    DbsTableDD **opened_for;    // the dictionaries the cursor was opened for
    int32_t state;
};

int select_tables_for_db_expr(QpsSelect *part, QpsTable **tables_out, int *level, QpsSelect **subquery_out);
int check_and_set_groupby_and_orderby(DbExpr *expr, int *group_left, int *order_left);
QpExprNode *build_db_expr(DbExpr *expr);
int make_db_expr(DbExpr *expr, QpExprNode *and_list);
int make_dbms_expression(DbExpr *expr, QpExprNode *list);
// 1 when a member of the WHERE list is a company-number condition, which
// runs before the expression.
int is_compnr_cost(DbExpr *expr, QpExprNode *node);
int make_view_for_db_expr(DbExpr *expr);
int extend_outcols(DbExpr *expr);
int revoke_groupby(DbExpr *expr);
int add_hints_to_db_exprs(QpsQuery *query);
QueryHints *get_hints_for_db_expr(DbExpr *expr, QueryHints *hints);
int add_compnr_dependent_permissions(QpsDbSearch *search);
int get_next_from_dbms(QpsDbSearch *search);
int re_init_db_expr(QpsDbSearch *search);
int fill_dbms_unref(QpsDbSearch *search, int all, int state);
int qps_check_filled(QpOperand *key_operand);
int make_fix_set(QpOperand *operand, Rds *rds);
int fill_fix_set(QpsFixSet *fixset);
int make_qps_subquery(QpsSelect *subquery, QpExprNode **and_list);
int collect_all_tables(QpsSelect *part, QpsTable **tables, int *count, int room);
int collect_all_tables_from_expr_node(QpExprNode *list, QpsTable **tables, int *count, int room);
int collect_all_tables_from_expr(QpCondition *condition, QpsTable **tables, int *count, int room);
int collect_all_tables_from_operand(QpOperand *operand, QpsTable **tables, int *count, int room);
int table_compnr_used(QpsSelect *part);
QpsBindOutEntry *get_dbms_bind_out(QpsQuery *query, QpsColumn *column);

// The Level-2 plan of one select part (plan completion).
int complete_db_expr_tree(QpsSelect *part);
// A view reset (a new outer row, a break): the search runs its statement
// again from its next execution.
void qps_reset_db_search(QpsDbSearch *search);
// Closes the cursors of the query's database expressions (query close).
void qps_close_db_exprs(QpsQuery *query);
// Whether the database can evaluate a condition list (walker mode 9), and
// the subqueries of a node made database subqueries (walker mode 10).
int qps_subq_supported(QpExprNode *node);
// True when the operand holds a division or remainder whose divisor may be
// zero on some row (anything but a nonzero number written into the query):
// such a condition may fail with "Divide by 0 in expression".
bool qsd_operand_divides(const QpOperand *o, int depth);
int make_db_expr_subq(QpsSelect *context, QpExprNode *node);
