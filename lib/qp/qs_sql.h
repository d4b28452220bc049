// The statement requests the query server hands to the SQL generation of
// an SQL driver: the dialect the DBMS layer sets (qdb_sql_properties), the
// input binds, output columns and hint texts, and the SELECT, DELETE,
// UPDATE and INSERT requests that the framework's SQL cursor open passes
// to the DBMS layer, which has the text written by lib/qdb (qdb_tree.h).
// The query server fills these records and sits below the SQL generation;
// the two services of the SQL generation it needs reach it through
// QpsSqlHooks, which the SQL generation installs as the program starts.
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

// The statement kinds of an SQL cursor (the kind the framework's SQL
// cursor open takes).
enum : int32_t { QDB_ACT_SELECT = 1, QDB_ACT_INSERT = 2, QDB_ACT_UPDATE = 3, QDB_ACT_DELETE = 4 };

inline constexpr int QDB_MAX_BINDS = 512;
inline constexpr int QDB_MAX_SUBQUERY_TABLES = 64;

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

// ---------------------------------------------------------------- the SQL generation's services

struct QpsSqlHooks {
    // A query's bind as an input descriptor of a statement; 0, or -1 with
    // the driver's exception logged.
    int (*bind_to_dbs_input)(QpsBind *bind, QdbBindDescriptor *descriptor);
    // Whether the texts now bound to an open SQL cursor still fit the
    // statement it was opened with.
    bool (*inputs_fit)(const QdbCursor *cursor);
    // The time (seconds since the epoch; 0 none) by which an open SQL
    // cursor's statements must have finished.
    void (*set_deadline)(QdbCursor *cursor, int64_t deadline);
};
// Installs the SQL generation's table (kept by pointer; null puts the
// neutral one back); returns the previous. Without one (a driver whose
// database takes no SQL) a bind is refused as not implemented and the
// inputs always fit.
const QpsSqlHooks *qps_set_sql_hooks(const QpsSqlHooks *hooks);
// The installed table, or the neutral one: never null.
const QpsSqlHooks *qps_sql_hooks(void);
