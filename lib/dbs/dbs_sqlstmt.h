// Framework SQL statements of a Level-2 driver: the prepared select, insert,
// update and delete by key that the row actions use, their bind tables, and
// the cache of the five most recently used statements of an attached table.
//
// The DBMS layer gets the statement's shape in an open record and builds
// the text itself; the framework only lays out where the values are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/dbs/dbs.h"

struct DbsColumn;
struct DbsTableDD;

// Statement kinds.
enum : int { DBS_SQL_SELECT = 1, DBS_SQL_INSERT = 2, DBS_SQL_UPDATE = 3, DBS_SQL_DELETE = 4 };

// Statement flags.
enum : int32_t {
    DBS_SQLF_SET_COLS = 0x1, DBS_SQLF_ALL_VALUES = 0x2, DBS_SQLF_ADD = 0x4, DBS_SQLF_WHERE_COLS = 0x8,
    DBS_SQLF_WHERE_ALL = 0x10, DBS_SQLF_SELECT_COLS = 0x20, DBS_SQLF_SELECT_ALL = 0x40,
    DBS_SQLF_SELECT_FIRST = 0x80, DBS_SQLF_FOR_UPDATE = 0x100, DBS_SQLF_MARKER = 0x200,
    DBS_SQLF_REF_LOCK = 0x400, DBS_SQLF_MATCH_WHERE = 0x1000,
};

// State bits of a statement.
enum : int32_t { DBS_SQLS_OPENED = 0x1, DBS_SQLS_EXECUTED = 0x2, DBS_SQLS_FETCHED = 0x4, DBS_SQLS_BROKEN = 0x8 };

// Execution modes.
enum : int32_t { DBS_SQLX_NORMAL = 0, DBS_SQLX_BUFFER = 1, DBS_SQLX_FLUSH_AFTER = 4, DBS_SQLX_FLUSH_ONLY = 8 };

// The attached table's mark while rows wait in its array-insert buffer.
inline constexpr int32_t DBS_SQL_INSERT_PENDING = 0x2;
inline constexpr int DBS_SQL_CACHE_MAX = 5;

// A where or value entry: one column, the address of its value.
struct DbsInputBind {
    uint8_t zero;
    uint16_t operation;             // 1 assign or compare, 17 add to the column
    DbsColumn *column;
    void *data;                     // set at execution
    unsigned char layer[32];        // the DBMS layer's own
};

// An output entry: one column, where its value goes at fetch.
struct DbsOutputBind {
    DbsColumn *column;
    void *data;                     // set at fetch
    unsigned char layer[32];
    int32_t kind;                   // 9
};

struct DbsBindTable {
    void *entries;                  // DbsInputBind or DbsOutputBind
    int32_t count;
    uint16_t marker;
};

struct DbsSqlStatement {
    DbsSqlStatement *next;          // the cache list, most recently used first
    DbsColumn **where_columns;
    int32_t where_count;
    DbsColumn **set_columns;
    int32_t set_count;
    DbsColumn **select_columns;     // never filled by the cache
    int32_t select_count;
    int32_t kind;
    int32_t flags;
    void *cursor_id;                // given by the open operation
    int32_t state;
    DbsBindTable *output;
    DbsBindTable *where;
    DbsBindTable *values;
    int32_t memory_id;
};

// What the open operation receives, by kind. Words are pointer-sized on
// this machine; the reserved ones stay zero.
struct DbsSqlSelectRecord {
    DbsSession *session;
    DbsBindTable *output;
    DbsTableDD *dictionary;
    DbsSession *session_again;
    DbsBindTable *where;
    intptr_t reserved[9];
    intptr_t option;                // 0, 2 (for update) or 130 (reference lock)
    intptr_t reserved_2[5];
    int32_t memory_id;
};
struct DbsSqlInsertRecord {
    DbsAttachedTable *table;
    DbsBindTable *values;
    intptr_t reserved;
    int32_t memory_id;
};
struct DbsSqlUpdateRecord {
    DbsTableDD *dictionary;
    DbsSession *session;
    DbsAttachedTable *table;
    DbsBindTable *values;
    DbsBindTable *where;
    intptr_t zero;
    intptr_t reserved;
    int32_t memory_id;
};
struct DbsSqlDeleteRecord {
    DbsTableDD *dictionary;
    DbsSession *session;
    DbsAttachedTable *table;
    DbsBindTable *where;
    intptr_t zero;
    intptr_t reserved;
    int32_t memory_id;
};
union DbsSqlOpenRecord {
    DbsSqlSelectRecord select;
    DbsSqlInsertRecord insert;
    DbsSqlUpdateRecord update;
    DbsSqlDeleteRecord remove;
};

DbsSqlStatement *get_sql_stmt(DbsAttachedTable *table, DbsColumn *const *where, int where_count,
                              DbsColumn *const *set, int set_count, int kind, int32_t flags);
int sql_open_statement(DbsAttachedTable *table, DbsSqlStatement *statement);
int sql_exec_statement(DbsSqlStatement *statement, const unsigned char *where_values, const unsigned char *values,
                       int32_t mode);
int sql_fetch_statement(DbsSqlStatement *statement, unsigned char *output);
int sql_break_statement(DbsSqlStatement *statement);
int sql_close_statement(DbsSqlStatement *statement);
int mk_input_bind_table(DbsAttachedTable *table, DbsColumn *const *columns, int count, int32_t flags,
                        DbsBindTable **result);
int mk_output_bind_table(DbsAttachedTable *table, DbsColumn *const *columns, int count, int32_t flags,
                         DbsBindTable **result);
int different_cols(DbsColumn *const *a, int a_count, DbsColumn *const *b, int b_count);
int flush_insert_buffer(DbsAttachedTable *table);
// Flushes a pending array insert, then closes and frees every cached
// statement of the table (its session is closing).
int dbs_close_statements(DbsAttachedTable *table);

// Level-2 row access through the statements above.
// Executes a statement with where values (and values), retrying while the
// row is locked (107) as the lock_retry resource says.
int read_row_sql_locked(DbsAttachedTable *table, DbsSqlStatement *statement, const unsigned char *where_values);
int sql_exec_statement_with_retry(DbsAttachedTable *table, DbsSqlStatement *statement,
                                  const unsigned char *where_values, const unsigned char *values, int32_t mode);
int sql_fetch_statement_with_retry(DbsAttachedTable *table, DbsSqlStatement *statement, unsigned char *output);
// Reads a row by its index-1 key (packed as dbs_extract_key writes it) into
// the cursor's row: action 13 without lock, 14 for update, 24 to lock a
// referenced row. 110 becomes 111.
int dbs_do_sql_exec_read_eq(DbsCursor *cursor, int32_t action, const unsigned char *key);
int sql_check_restr_and_lookup(DbsCursor *cursor, int mode, DbsIndex *index, const unsigned char *key);
// The DBMS columns whose values differ between two row images.
int get_changed_cols(const DbsTableDD *dictionary, const unsigned char *old_row, const unsigned char *new_row,
                     DbsColumn **out, int max);
// Packs the given columns of a row one after the other; unpacks a fetched
// row of all real columns (or only the first) into a row image.
std::vector<unsigned char> dbs_pack_columns(DbsColumn *const *columns, int count, const unsigned char *row);
void dbs_unpack_output(const DbsSqlStatement *statement, const unsigned char *packed, unsigned char *row);
// The size of the fetched image of a select statement.
size_t dbs_output_size(const DbsSqlStatement *statement);
// Flushes the table's pending array insert and clears its mark.
int dbs_flush_pending_insert(DbsAttachedTable *table);
// A cascade over all rows of a referencing table by one update or delete on
// its referencing columns (mode 0 delete, 1 copy the new key, 2 nullify).
int do_sql_complex(DbsCursor *child, const unsigned char *old_key, const unsigned char *new_key,
                   const std::vector<DbsColumn *> &columns, int mode);
// The index-1 keys of every row of a table (before a clear or drop).
int do_act_sql_handle_table(DbsAttachedTable *table, std::vector<std::vector<unsigned char>> &keys);
