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

struct DbsServer;
struct DbsSession;
struct DbsTableDD;
struct DbsColumn;
struct DbsIndex;
struct DbsCursor;
struct QdbCursor;

inline constexpr int QDB_MAX_BINDS = 512;
inline constexpr int QDB_MAX_SUBQUERY_TABLES = 64;
inline constexpr int QDB_OJ_TRACE_SIZE = 1024;
inline constexpr const char *QDB_TREE_SOURCE = "lib/qdb/qdb_tree";

// ---------------------------------------------------------------- dialect

// SQL capability word.
enum : uint32_t {
    QDB_SQL_STATEMENTS = 0x08, QDB_SQL_ANSI_OJ = 0x20, QDB_SQL_OJ_IN_WHERE = 0x40, QDB_SQL_NO_ROW_LOCK = 0x80,
    QDB_SQL_ALIAS_NO_AS = 0x100, QDB_SQL_SHARE_MODE = 0x400,
};
// Second capability byte.
enum : uint8_t { QDB_CAP_ARRAY_FETCH = 0x01, QDB_CAP_ARRAY_INSERT = 0x02, QDB_CAP_INDICATORS = 0x04,
                 QDB_CAP_LENGTHS = 0x80 };
// Third capability byte.
enum : uint8_t { QDB_CAP_DML_ALIAS = 0x02 };

// The SQL dialect of the driver: set by the DBMS layer at start-up (the
// framework's property block has no room for these).
struct QdbSqlProperties {
    const char *placeholder;        // "?" positional binds; null or "" numbered ":%d"
    const char *concat_operator;    // written for "&" when fill_concat_opr is empty
    uint32_t sql_capabilities;
    uint8_t capability2;
    uint8_t capability3;
    int16_t indicator_size;
    int16_t length_size;
    int32_t array_fetch;            // array fetch on by default
    uint8_t array_insert;           // array insert switched on
    int16_t default_array_size;
    int32_t max_array_insert;
    int32_t max_tables_joined;
    int32_t dyadic_cast;            // nonzero: two binds of one operation are cast
    int32_t key_encoding;           // 1 raw, 2 hexadecimal
    int32_t max_sql_buffer;         // bytes of the statement text buffer
    // Index-option questions of 4 "iterative", 5 "filter", 6 "nested",
    // 11 "keystart": nonzero when the option is set. Null: none set.
    int (*get_idxopt_info)(int question, uint32_t options);
    // The day numbers the database holds as days of their own, no date (0)
    // aside, which it keeps as its first day: a comparison of a date column
    // with a day outside them is written as the truth it has on every row
    // (0 and 0: every day is held).
    int32_t first_day;
    int32_t last_day;
};
extern QdbSqlProperties qdb_sql_properties;

// ---------------------------------------------------------------- binds

enum : uint16_t {
    QDB_B_COLUMN = 0x0001, QDB_B_TYPESPEC = 0x0002, QDB_B_PATTERN = 0x0008, QDB_B_INCREMENT = 0x0010,
    QDB_B_NATIVE = 0x0020, QDB_B_INDIRECT = 0x0040, QDB_B_PLACEHOLDER = 0x0080, QDB_B_LONG_VALUE = 0x0100,
    QDB_B_DOUBLE_VALUE = 0x0200, QDB_B_NULL = 0x0400, QDB_B_CAST = 0x0800, QDB_B_LIKE = 0x4000,
};

struct QdbTypeSpec {
    uint8_t type;
    int16_t size;
};

struct QdbBindDescriptor {
    uint8_t special;                // 0 value, 1 lowest, 2 highest of the type
    uint16_t flags;
    uint8_t type;                   // the data type byte
    const DbsColumn *column;        // value source of a column-typed bind
    QdbTypeSpec spec;               // value source of a type-spec bind
    void *data;
    void **rows;                    // array-size pointers into the list's data area
    void *indicators;
    void *lengths;
};

// List flag 1: the buffers are laid out.
struct QdbBindList {
    QdbBindDescriptor *entries;
    int32_t count;
    int32_t array_size;
    uint8_t flags;
    void *data_area;
};

struct QdbOutputColumn {
    const DbsColumn *column;        // a plain table column, else null
    void **rows;
    void *indicators;
    void *lengths;
    QdbTypeSpec spec;
    uint16_t kind;                  // (kind & 0x38) == 0x08: a plain table column
};

struct QdbOutputList {
    QdbOutputColumn *columns;
    int32_t count;
    uint16_t array_size;            // requested; the laid-out size after the open
    uint8_t flags;                  // 1 laid out
    void *data_area;
};

// ---------------------------------------------------------------- hints

enum : uint32_t {
    QDB_H_SELECT = 0x01, QDB_H_TABLES = 0x02, QDB_H_JOIN = 0x04, QDB_H_TRAILING = 0x08, QDB_H_UPDATE = 0x10,
    QDB_H_DELETE = 0x20,
};
struct QdbTableHint {
    int32_t table;                  // -1 in first place: the default of tables without their own
    const char *text;               // null ends the list
};
struct QdbHintTexts {
    uint32_t flags;
    const char *hint;
    const char *trailing;
    const char *join;
    const QdbTableHint *tables;
};

// ---------------------------------------------------------------- statement and requests

enum : int32_t { QDB_ST_COPY_INPUT1 = 1, QDB_ST_COPY_INPUT2 = 2, QDB_ST_OUTPUT_TYPED = 4 };

struct QdbStatement {
    int32_t length;
    int32_t flags;
    int32_t steps;                  // iteration steps
    char *text;                     // the DBMS layer's buffer of `capacity` bytes
    int32_t capacity;               // 0: qdb_sql_properties.max_sql_buffer
    QdbBindList *input1;            // key or condition binds
    QdbBindList *input2;            // SET or VALUES binds
    QdbOutputList *output;
    QpsBind *binds[QDB_MAX_BINDS];  // bind operands in placeholder order
    int32_t nr_binds;
    int32_t hint_flags;             // 1 array fetch on by a hint, 2 off by a hint
};

enum : int32_t {
    QDB_SEL_COMPLEX = 0x01, QDB_SEL_ROW_LOCK = 0x02, QDB_SEL_ITERATION = 0x04, QDB_SEL_CHILD = 0x08,
    QDB_SEL_ITER_DECIDED = 0x10, QDB_SEL_OUTPUT_TYPED = 0x40, QDB_SEL_SHARED_LOCK = 0x80,
};

struct QdbSelectRequest {
    DbsSession *session;
    QdbOutputList *output;
    QpsColumn **items;              // complex form
    DbsTableDD *table;              // simple form
    QpsTable **tables;              // complex form: the query tables
    QdbBindList *keys;              // simple form: the key equalities
    QpExprNode *where;
    QpExprNode *having;
    QpsOrderEntry *order;           // 1-based item numbers
    uint16_t *group;                // 1-based item numbers
    QueryHints *hints;
    int16_t nr_tables;
    int16_t nr_items;
    int16_t nr_order;
    int16_t nr_group;
    int32_t reserved;
    int32_t flags;
    int16_t step;
    QpCondition *iter_condition;
    QdbHintTexts *hint_texts;
    DbsIndex *iter_index;
    int8_t direction;
    int32_t mal_id;
};

struct QdbDeleteRequest {
    DbsTableDD *table;
    DbsSession *session;
    void *companion;
    QdbBindList *keys;              // simple form
    QpExprNode *where;              // complex form
    QpsTable *query_table;          // complex form: the table the condition names
    int32_t flags;
    QdbHintTexts *hint_texts;
    int32_t mal_id;
};

struct QdbUpdateRequest {
    DbsTableDD *table;
    DbsSession *session;
    void *companion;
    QdbBindList *set;
    QdbBindList *keys;
    QpExprNode *where;
    QpsTable *query_table;
    int32_t flags;
    QdbHintTexts *hint_texts;
    int32_t mal_id;
};

struct QdbInsertRequest {
    DbsCursor *cursor;
    QdbBindList *values;
    QdbHintTexts *hint_texts;
    int32_t mal_id;
};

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
