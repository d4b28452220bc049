// Level-1 planning of the query server: the walker that answers questions
// about condition trees (costs for a table, tables used, columns needed,
// cleaning, binding), the search operators that tell the Level-1 search how
// to read one table, and the optimiser that places the tables of a select
// part in their cheapest order.
//
// Invariants:
//  - every record made here belongs to the query's allocation id and lives
//    as long as the query; costs on nodes are scratch values recomputed for
//    every table tried;
//  - a key choice (operand kind 72) starts with the combined-column record
//    (count, parts), so that whoever reads kind 72 as a combined column sees
//    its columns; its column array is ended by a null entry as well.
#pragma once

#include <cstdint>

#include "lib/qp/qs.h"

struct DbsIndex;

// ---------------------------------------------------------------- records

// One alternative of a key part: a value with its operator; `catenated` is
// the element of the following key part in a comparison of several columns.
struct QpsSrchElt {
    QpsSrchElt *next;
    QpsSrchElt *catenated;
    QpOperand *value;
    int32_t oper;
};

// Bound flags of a key part.
enum : uint8_t {
    QPS_PART_LOWER_INCL = 0x01, QPS_PART_UPPER_INCL = 0x02, QPS_PART_HAS_LOWER = 0x08, QPS_PART_HAS_UPPER = 0x10,
};

// One key column of a search.
struct QpsSrchPart {
    DbsColumn *column;
    QpsSrchElt *equal;
    QpsSrchElt *lower;
    QpsSrchElt *upper;
    QpsSrchElt *lower_chosen;
    QpsSrchElt *upper_chosen;
    uint8_t bounds;
    uint8_t status;
};

// Search-operator flags.
enum : uint16_t {
    QPS_SO_ASCENDING = 0x0001, QPS_SO_LOWER = 0x0002, QPS_SO_UPPER = 0x0004, QPS_SO_ONE_ROW = 0x0008,
    QPS_SO_FTS_FIRST = 0x0020, QPS_SO_REF = 0x0040, QPS_SO_REF_KEYED = 0x0080, QPS_SO_REF_NULL = 0x0100,
    QPS_SO_HINT_ASC = 0x0200, QPS_SO_HINT_DESC = 0x0400, QPS_SO_REF_PARTIAL = 0x0800,
};

// Search modes.
enum : uint8_t {
    QPS_SRCH_KEY = 0, QPS_SRCH_FTS = 1, QPS_SRCH_REF_SKIP = 3, QPS_SRCH_REF_SETUNREF = 4,
    QPS_SRCH_REF_CLRUNREF = 5, QPS_SRCH_REF_CLEAR = 6,
};

// How one table is read: through which index, between which keys, or as a
// full scan.
struct QpsSrchOper {
    QpsTable *table;
    QpsSrchPart *parts;
    DbsIndex *index;
    unsigned char *lower_key;
    unsigned char *upper_key;
    unsigned char *key_block;
    uint16_t flags;
    uint16_t part_count;
    uint8_t mode;
    uint8_t state;
    // The comparison after the search that the search applies itself to the
    // rows it reads (a row it fails is passed over at once, without a round
    // through the view): set by the view when the search starts, null when
    // the condition after it is anything but such a plain filter.
    QpExprNode *filter;
};

// Operand kind 72: columns of the table being costed with the index chosen
// for them. The columns come first as a combined-column record (their
// array ended by a null entry), so that a key choice is read as the
// columns it stands for. `mode` follows get_srch_key (1 unique index fully
// given, 2 duplicate index fully given, 3 proper prefix, 4 partial prefix,
// 5 no index; 0 chosen by an index hint); `order` 0 none, 1 ascending, 2
// descending (an index hint's order).
struct QpsKeyChoice {
    QpsCombined columns;
    DbsIndex *index;
    int16_t mode;
    int16_t matched;
    int16_t order;
};

// Node flag of an OR member that became a union part.
inline constexpr uint8_t QPS_NODE_UNION = 0x04;

// Table flags of planning (beside those of the model).
enum : int32_t { QPS_TBL_FTS = 0x4, QPS_TBL_PLACING = 0x80, QPS_TBL_ORDER_COMPNR = 0x2000 };

// Select-part flags of planning.
enum : int32_t {
    QPS_SEL_FIXED = 0x80, QPS_SEL_FIXED_DONE = 0x100, QPS_SEL_MAX_CAND = 0x40000, QPS_SEL_MIN_CAND = 0x80000,
    QPS_SEL_MINMAX_CAND = QPS_SEL_MAX_CAND | QPS_SEL_MIN_CAND,
};

// Trace bits of planning.
enum : int32_t {
    QPS_DBG_KEYS = 0x02, QPS_DBG_DUPS = 0x40, QPS_DBG_MINMAX = 0x800, QPS_DBG_FTS = 0x2000,
    QPS_DBG_ORDERBY = 0x8000,
};

// ---------------------------------------------------------------- walker

// Walk context: the target table and the second word of the mode (the
// select part for the cost modes, the table list for mode 12, the output
// list for mode 5, the subquery for mode 8 and 10), the output count.
struct QpsWalk {
    QpsTable *table;
    void *word;
    int32_t *count;
    int32_t oper;           // mode 10: the operator of the condition walked
    int32_t may_swap;
};

enum QpsWalkMode : int {
    QPS_W_COST = 1, QPS_W_USES = 3, QPS_W_OUTCOLS = 5, QPS_W_SUBQ = 8, QPS_W_DB_CAN = 9, QPS_W_DB_SUBQ = 10,
    QPS_W_ONLY_TABLES = 12, QPS_W_CLEAN = 13, QPS_W_BIND = 14, QPS_W_COMPNR = 15, QPS_W_ALL_DONE = 16,
    QPS_W_COST17 = 17,
};

// The three levels of the walk and the operand level.
int do_on_expr_node(QpExprNode *list, int mode, QpsWalk *walk);
int do_on_expr(QpCondition *condition, int mode, QpsWalk *walk);
int do_on_sub_expr(QpsSubExpr *expression, int mode, QpsWalk *walk);
int do_on_operand(QpOperand *operand, int mode, QpsWalk *walk, int flag);

int qps_table_used(QpExprNode *list, QpsTable *table);
int qps_expr_cost(QpExprNode *node, QpsTable *table, QpsSelect *part, int may_swap);
int cost_of_operand(QpOperand *operand, QpsTable *table);
int cost_of_expr_node(QpExprNode *list, QpsTable *table);
int compnr_oper_in_expression(QpExprNode *list, QpsTable *table);
int qps_table_outcols(QpExprNode *list, QpsTable *table, QpsColumn **outcols, int32_t *count);
int qps_table_outcols_in_operand(QpOperand *operand, QpsTable *table, QpsColumn **outcols, int32_t *count);
int qps_is_fixed_query(QpsSelect *part);
int qps_cleanup_expr(QpExprNode *list);
int qpscol_to_qpsbind(QpExprNode *list);
QpExprNode *qps_subq_in_node(QpsSelect *subquery, QpExprNode *list);
int qps_all_tables_done(QpExprNode *node);
void qps_cleanup_srch_elt(QpsSrchElt *element);
// Resets a view and cleans its condition chain (modes 13 of views).
void qps_clean_view(QpView *view);
// While all views of a query are cleaned (qps_reset_views), the number of
// that pass: a view reached again through another view's condition tree is
// cleaned once. 0 outside such a pass.
extern uint32_t qps_clean_round;

// Tree primitives of the server build.
QpExprNode *get_new_expr_node(int mal_id);
QpExprNode *make_AND_level(QpExprNode *node, int insert);
QpExprNode *make_ENDQ_expr(void);
void complete_tree(QpExprNode *list, QpExprNode *end);

// ---------------------------------------------------------------- search operators

int make_srch_expr(QpsSelect *part, QpExprNode *node);
QpsSrchOper *make_srch_oper(QpsSelect *part, QpExprNode *node);
int fill_srch_oper(QpsSrchOper *oper, QpExprNode *node);
int fill_srch_oper_col(QpsSrchOper *oper, QpCondition *condition);
int make_srch_oper_combined_col(QpsSrchOper *oper, QpCondition *condition);
QpsSrchElt *make_srch_oper_col(QpsSrchPart *part, int oper, QpOperand *value, QpsSrchElt **list, QpsTable *table);
int make_catenate_list(QpsSrchOper *oper, int remaining, QpsCombined *columns, QpsCombined *values, int oper_code,
                       QpsSrchElt **list);
QpsSrchElt *make_alternative(QpsSrchElt **list, int oper, QpOperand *value);
QpsSrchElt *get_new_srch_elt(QpsSrchElt **list, int oper, QpOperand *value);
QpsCombined *get_comb_parts(QpOperand *operand);
int map_ref_oper_to_ref_mode(int oper);
int make_fts_srch_oper(QpsSelect *part, QpExprNode *after, QpView *view);

// The "Search" node of a search operator (operator 31, left operand kind 64).
QpExprNode *qps_new_srch_node(QpsSrchOper *oper);

// ---------------------------------------------------------------- optimiser

int complete_srch_oper_tree(QpsSelect *part);
int qps_make_top(QpsSelect *part);
int top_view_bind(QpsSelect *part);
QpExprNode *qps_re_order_expr(QpExprNode *list, QpsTable *table, QpsSelect *part, int may_swap);
QpExprNode *merge_in_list(QpExprNode *sorted, QpExprNode *node);
int qps_cost_of_column(QpOperand *operand);
void check_optim_minmax(QpsSelect *part);
QpsTable *optim_orderby1(QpsSelect *part);
void optim_orderby2(QpsSelect *part, QpsTable *table);
int compnr_and_fts_on_table(QpExprNode *list);
int add_compnr_expr(QpsTable *table, QpView *view);
int change_compnr_expr(QpsSelect *part, QpExprNode *list);
int make_fts_srch_with_compnr(QpsSelect *part, QpExprNode *list, QpView *view);
int multiple_compnr_expression(QpExprNode *list);
int this_expr_node_contains_or(QpExprNode *node);
int expr_node_list_contains_or(QpExprNode *list);
void sort_tables_by_id(QpsSelect *part);
void chng_operand_order(QpCondition *condition);

// Zeroed memory under the allocation id of the query being planned (the
// top query, else the current one); null with dbs_errno 501.
void *qps_plan_alloc(size_t n);
// An operand of that memory with its kind and data.
QpOperand *qps_plan_operand(int kind, void *data);

// The source the traces and exceptions of planning name.
inline constexpr const char *QS_OPTIM_SOURCE = "lib/qp/qs_optim";
inline constexpr const char *QP_TREE_SOURCE = "lib/qp/qp_tree";
