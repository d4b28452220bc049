// SQL statement text generation for the SQL drivers.
//
// Turns one statement request — the driver framework's simple row
// statements or a query the query server hands to the database — into one
// SQL statement text with its input binds, in the dialect that the DBMS
// layer's properties describe (placeholder text or numbered binds,
// concatenation operator, outer-join form, alias rules, row-lock clause).
// Nothing here names a database system.
//
// Invariants:
//  - values reach the database only as binds: no operand is ever written
//    as a literal, so a text value cannot change what a statement does;
//  - the text never passes the DBMS layer's buffer (`max_sql_buffer`
//    bytes): a statement that does not fit is refused with 215 and a log
//    line, and the buffer then holds an empty text;
//  - at most QDB_MAX_BINDS input descriptors per statement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/qp/qs.h"
#include "lib/qp/qs_sql.h"

inline constexpr int QDB_OJ_TRACE_SIZE = 1024;
inline constexpr const char *QDB_TREE_SOURCE = "lib/qdb/qdb_tree";

// ---------------------------------------------------------------- builder

// Where a day number compared with a date column lies among the days the
// database holds: held (the comparison goes as written), before every row,
// between no date and the first day, or after every row.
enum : int8_t { QDB_DAY_HELD = 0, QDB_DAY_BEFORE_ALL = 1, QDB_DAY_BEFORE_FIRST = 2, QDB_DAY_AFTER_ALL = 3 };
struct QdbDayBind {
    QpsBind *bind;
    int8_t place;
};
// The place of a bind's value (QDB_DAY_*), -1 when it is no day number the
// text is made for (a column of another table, an expression).
int qdb_day_place(const QpsBind *bind);

enum SqlTextBuilderKind : int32_t { QDB_K_SELECT = 1, QDB_K_INSERT = 2, QDB_K_UPDATE = 3, QDB_K_DELETE = 4 };

struct SqlTextBuilder {
    SqlTextBuilderKind kind;
    char *text;
    size_t capacity;
    size_t pos;
    bool overflow;
    QdbBindDescriptor *descriptors;  // the statement's first (or second) input list
    int32_t descriptor_room;
    QdbStatement *statement;
    int32_t nr_descriptors;
    int32_t next_number;
    int32_t iter_step;
    int32_t iter_steps;
    QpCondition *iter_condition;
    DbsIndex *index;
    int32_t direction;              // 1 ascending, 2 descending
    QdbHintTexts *hints;
    bool in_where;
    bool in_pattern;                // writing the pattern of a LIKE
    // outer joins: tables already written, and the trace of the clause
    QpsTable **written;
    int32_t nr_written;
    char oj_trace[QDB_OJ_TRACE_SIZE];
    size_t oj_trace_pos;
    // The day binds the text was made for, with their places then.
    QdbDayBind days[QDB_MAX_BINDS];
    int32_t nr_days;
};

// The driver's writer slots (fill_concat_opr, fill_mod_opr, fill_substr_opr
// with a QpsSubExpr, fill_cast_opr with a QpsBind) are called as
// (builder, record, null) and append through qdb_append and
// qdb_do_on_operand, returning 0 or nonzero on error; hints_for_subquery is
// called as (builder, QpsSelect, QdbHintTexts **) and stores the hint texts
// of the subquery, or leaves none.
//
// Appends text at the builder's write position (slots use it too); false
// once the text no longer fits.
bool qdb_append(SqlTextBuilder *builder, const char *text);
bool qdb_appendf(SqlTextBuilder *builder, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Copies text to position, never past end (end - 1 keeps the terminator);
// the new end.
char *sappend(char *position, const char *end, const char *text);

int qdb_do_on_select(QdbCursor *cursor, QdbSelectRequest *request, QdbStatement *statement);
int qdb_do_on_delete(QdbCursor *cursor, QdbDeleteRequest *request, QdbStatement *statement);
int qdb_do_on_update(QdbCursor *cursor, QdbUpdateRequest *request, QdbStatement *statement);
int qdb_do_on_insert(QdbCursor *cursor, QdbInsertRequest *request, QdbStatement *statement);

int qps_bind_to_dbs_input(QpsBind *bind, QdbBindDescriptor *descriptor);
void qdb_set_NULLs_on_inputs(QpsBind *const *binds, QdbBindList *inputs);
int qdb_set_bind(SqlTextBuilder *builder, QpsBind *bind);
// The size a text bind compared with a text column asks for: the text's
// length without its trailing blanks when that is more than the column
// holds, else 0 (the column's own size will do).
int qdb_text_beyond_column(const QpsBind *bind);
int mk_select_item(SqlTextBuilder *builder, QpsColumn *item);
const char *qdb_get_table_hint(const QdbHintTexts *hints, int table);
int extract_operands(QpOperand *operand, QpOperand *const **list, int *count, QpOperand **scratch);
int mk_simple_set_clause(SqlTextBuilder *builder, const QdbBindList *set);
int mk_simple_insert_statement(SqlTextBuilder *builder, const DbsTableDD *dd, const QdbBindList *values);
int mk_for_update_clause(SqlTextBuilder *builder, int32_t request_flags);
int mk_from_clause(SqlTextBuilder *builder, QpsTable *const *tables, int count, QueryHints *hints,
                   QpExprNode *where);

// ---------------------------------------------------------------- conditions

int mk_where_clause(SqlTextBuilder *builder, QpExprNode *list);
int mk_having_clause(SqlTextBuilder *builder, QpExprNode *list);
int qdb_do_on_expr_node(SqlTextBuilder *builder, QpExprNode *list);
int qdb_do_on_expr(SqlTextBuilder *builder, QpCondition *condition);
int qdb_do_on_operand(SqlTextBuilder *builder, QpOperand *operand);
int init_complex_select(SqlTextBuilder *builder, QdbSelectRequest *request);
int init_complex_delete(void);
int init_complex_update(void);

// Combined-key plans: [0] default, [1] fallback, [2] combined BETWEEN.
enum : int32_t { QDB_PLAN_NESTED = 1, QDB_PLAN_ITERATIVE = 2, QDB_PLAN_FILTER = 3, QDB_PLAN_KEYSTART = 5 };
extern int32_t concat_plan[3];
void set_concat_expr_plan(int32_t *plans);
// Reads the plan settings again at the next statement (tests, and a
// driver whose resources were read again).
void qdb_reset_concat_plan(void);
// The iteration condition of a WHERE list for an index and direction:
// 1 found (*condition set), 0 none, -1 error.
int qdb_check_iteration(QpExprNode *list, const DbsIndex *index, int direction, QpCondition **condition);
