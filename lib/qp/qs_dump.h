// Query dumps of the query server: a whole query (select parts, tables,
// columns, conditions, group, order and hints), one condition, the
// server's own objects inside conditions (search operators, table views,
// combined operands, database expressions) and the evaluation plan of a
// query. Everything goes through the trace writer qps_dump, which writes
// nothing unless the driver log has a query class on; the dumps never fail
// and never change what they print.
#pragma once

#include "lib/qp/qs.h"

struct QpView;
struct QpsSrchOper;
struct QpsSrchElt;

// One condition, and a condition list with its nested lists.
void final_dump(QpCondition *condition, int level);
void qps_dump_list(QpExprNode *list, int level);
void qps_dump_operand(QpOperand *operand, int level);

void qps_dump_all(QpsQuery *query);
void qps_dump_query(QpsSelect *part, int level);
void qps_dump_tables(QpsSelect *part, int level);
void qps_dump_one_table(QpsTable *table, int level);
void qps_dump_outcols(QpsSelect *part, int level);
void qps_dump_having_columns(QpsSelect *part, int level);
void qps_dump_groupby(QpsSelect *part, int level);
void qps_dump_orderby(QpsSelect *part, int level);

// Object printers.
void qps_dump_hints(QueryHints *hints, int level);
void qps_dump_column(QpsColumn *column, int level);
void qps_dump_idx_col(QpsColumn *column, int key, int mode, int equal, int order, QpOperand *operand, int level);
void qps_dump_combined(QpsCombined *combined, int level);
void qps_dump_tbl_view(QpView *view, int level);
void qps_dump_srch_oper(QpsSrchOper *oper, int level);
void dump_srch_parts(const char *name, QpsSrchElt *parts, int level);
void dump_cat_list(QpsSrchElt *parts, int level);
// A database expression: the search record of its "DbSrch" operand (kind
// 73) with the tables, condition, columns and clauses of its SELECT.
void qps_dump_db_expr(void *expression, int level);

// The evaluation plan of a query with a top view.
void qps_print_QEP(QpsQuery *query);
void print_QEP_node(QpExprNode *list, int level);
void print_QEP_part(QpCondition *condition, int level);
