// Views of the query server: the unit that delivers rows. A top view runs
// the evaluation chain of one select part and delivers its result rows (or
// its subquery value); a table view delivers the rows of one table that
// pass its search and filter conditions, with the columns later conditions
// and the result read in its bind-out buffer.
//
// The chain is stepped on the view's evaluation stack by backtracking: a
// true condition pushes its successor, a false one pops back to the last
// node that can give another row (a table view or search still delivering,
// a company set not at its end, an alternative not yet tried).
//
// Invariants:
//  - every view, stack, bind-out list and buffer lives under the query's
//    allocation id and goes with the query;
//  - a push never writes outside the stack: the stack grows by 32 entries,
//    and a push past a stack that cannot grow is "Stack overflow";
//  - bind-out buffers are sized from the dictionary columns they receive;
//    a column of a kind without a known size is refused, never guessed.
#pragma once

#include <cstdint>

#include "lib/qp/qs.h"

struct DbsColumn;

// View flags; the kind is flags & QPV_KIND.
enum : int32_t {
    QPV_KIND = 0x7,
    QPV_SINGLE = 1, QPV_SET = 2, QPV_EXISTS = 3, QPV_KEPT = 4, QPV_ROWS = 5,
    QPV_TOP = 0x8, QPV_FTS = 0x10, QPV_RAN = 0x20, QPV_ORDERBY = 0x40, QPV_GROUPBY = 0x80,
    QPV_PREPARED = 0x100, QPV_DB_PATH = 0x800, QPV_ASCENDING = 0x1000, QPV_DESCENDING = 0x2000,
    QPV_TABLE = 0x10000,
};

enum : uint8_t { QPV_NEW = 1, QPV_READY = 2, QPV_RUNNING = 3, QPV_AT_END = 4 };

// Value states of a bind-out entry.
enum : uint8_t { QPB_NULL = 1, QPB_VALUE = 3, QPB_CLEARED = 4, QPB_UNREF = 5 };

// One delivered column of a table view.
struct QpsBindOutEntry {
    DbsColumn *column;      // none for a computed column
    unsigned char *dest;    // in the view's output buffer
    uint8_t type;           // dictionary type; 3 long, 5 double, 2 short
    uint16_t size;
    uint16_t flags;         // the column's flag word
    uint8_t state;
};

struct QpsBindOutList {
    QpsBindOutEntry *entries;
    int32_t count;
    int16_t one;
};

// One output column of a top view: its value, aggregate class and place
// in the view's output row.
struct QpsTopBind {
    QpsBindOutEntry *value;
    QpsColumn *column;      // the query column whose value (or aggregate) it holds
    int32_t aggregate;
    unsigned char *position;
    int32_t size;
};

// One entry of the query's select list: where an output column's value
// comes from, and its output column (0-based; -1 none).
struct QpsSelectEntry {
    QpsColumn *column;
    int32_t outcol;
    // Set when the output set is opened, as its layout stands from then on:
    // the output column (null: none) and its room in bytes.
    RdsColumn *to;
    int32_t room;
};

struct QpView {
    QpView *next;
    QpExprNode *conditions;
    QpExprNode *having;
    Rds *result;
    int32_t row_limit;
    int32_t delivered;
    unsigned char *output;
    QpOperand *result_operand;
    QpsTable *table;
    QpsBindOutList *internal_binds;
    QpsBindOutList *external_binds;
    QpsBindOutList *company_binds;
    QpsTopBind *top_binds;
    int32_t top_bind_count;
    QpExprNode **stack_base;
    QpExprNode **stack_top;
    uint16_t stack_capacity;
    int32_t flags;
    uint8_t state;
    unsigned char *result_row;  // the current row of the view's result set
    uint32_t clean_round;       // the pass over all views that cleaned it last
};

// ------------------------------------------------ shared view primitives
// A new view (zeroed, state 1) at the head of the query's views.
QpView *get_new_view(QpsQuery *query);
// The depth of a chain: a leaf counts 1, a list 1 plus its deepest branch.
int calculate_stack_size(QpExprNode *list);
// Pushes a node; -1 ("Stack overflow [QueryId = %d]") when no room is left.
int qp_push(QpView *view, QpExprNode *node);
// Empties a view's stack, keeping its room.
void qp_clean_stack(QpView *view);
// After a complete row: pops back to the node that gives the next one.
int fts_update_stack(QpView *view);
// After the end of a table view's chain: back to its search (1), or to the
// next alternative (0).
int ran_update_stack(QpView *view);
// After a false condition: pops back to the node that can still deliver.
int try_other(QpView *view);
// The next row (or value) of a top view: 0, 1 at the end, -1 error.
int get_next_from_view(QpView *view);
// Evaluates a top view's whole chain into its result set or value.
int build_total_view(QpView *view);
// Prepares the subqueries of a query for a new outer row.
void re_init_subqueries(QpsQuery *query);

// ------------------------------------------------ server views
QpExprNode *build_tbl_view(QpsSelect *part, QpsTable *table, QpExprNode *search, QpExprNode *rest);
int make_view_srch(QpsSelect *part, QpView *view, QpExprNode *list);
int make_bind_out(QpView *view, int n_ext, QpsColumn **ext, int n_int, QpsColumn **internal, int n_comp,
                  QpsColumn **comp);
int make_bind_out_cols(QpsBindOutList *list, QpsColumn **columns);
void assign_table_compnr_bind(QpsBindOutList *list, QpsColumn **columns);
int outcols_of_db_view(QpsTable *table, QpsColumn **columns, int *count, int table_view);
int add_in_outlist(QpsColumn **columns, int *count, QpsColumn *column);
int get_next_result(QpView *view);
int push_next(QpView *view, QpExprNode *node);
void qps_reset_view(QpView *view);
unsigned char *qps_to_rds_format(QpView *view, Rds *rds, unsigned char *row);

// The table view a "DBView" leaf names, or none.
QpView *qps_view_of_node(const QpExprNode *node);
// The bind-out entry a query column received (table views), or none;
// inline, as every output value of every row asks it.
inline QpsBindOutEntry *qps_bind_of_column(const QpsColumn *column)
{
    return column ? reinterpret_cast<QpsBindOutEntry *>(column->eval[0]) : nullptr;
}

// The value of a subquery for the current outer row: its single value, its
// value set or its existence (a long 0 or 1); 0, or -1 on error.
int qps_subquery_result(QpsSelect *subquery, QpOperand *result);

// The search node's evaluation (qs_srch), stepped by the views.
struct QpsSrchOper;
int handle_search(QpsSrchOper *oper);
