// Level-2 SQL cursors of the Informix layer and their prepared-statement
// cache.
//
// The generic SQL cursor layer (lib/qdb) writes the statement text and
// lays out the driver-value buffers of a QdbCursor; this layer turns the
// cursor into Informix statements: it prepares (or takes from the session's
// cache) the statement "s<n>", declares the cursor "c<n>", converts the
// driver values into host variables of its own, executes, fetches whole
// arrays of rows and delivers one row at a time into the first row of the
// cursor's output buffers, in the driver row format.
//
// Invariants:
//  - an InformixL2Cursor is in at most one of its session's two lists: the
//    open list (at most inf_open_cursors) or the break list (at most
//    inf_retained_cursors);
//  - statement and cursor numbers come from the session's one counter that
//    the row cursors' statement entries use too, so that no two Informix
//    names of a connection ever meet;
//  - a cached statement lives until it is evicted, its table is dropped or
//    the session closes; a cursor only holds a reference to it.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/qdb/qdb_driver.h"
#include "servers/INFORMIX_1/inf.h"

// QdbCursor state bits of this layer (bit 1 and the active bit 4 of an
// iteration are the generic layer's).
enum : int32_t {
    INF_QC_OPENED = 1, INF_QC_EXECUTED = 4, INF_QC_FETCHED = 8, INF_QC_END_OF_SET = 16, INF_QC_DETACHED = 32,
    INF_QC_BROKEN = 64,
};

// Kind bits of an InformixL2Cursor.
enum : int32_t {
    INF_L2K_DECLARE = 1, INF_L2K_EXECUTE = 2, INF_L2K_CURSOR = 4, INF_L2K_INSERT_CURSOR = 8,
    INF_L2K_DEFERRED = 16, INF_L2K_HOLD = 32,
};
// State bits of an InformixL2Cursor.
enum : int32_t {
    INF_L2S_IN_BREAK = 2, INF_L2S_IN_OPEN = 4, INF_L2S_OPEN = 8, INF_L2S_PREPARED = 16, INF_L2S_DECLARED = 32,
    INF_L2S_CACHED = 64,
};

struct StatementTableLink {
    const char *table_code;         // held by the table's DbsTableDD
    int32_t company;
    StatementTableLink *next;
};

struct InformixCachedStatement {
    char *text;
    int32_t length;
    int32_t kind;                   // 1 SELECT, 2 INSERT, 3 UPDATE, 4 DELETE
    InformixCachedStatement *next;  // circular, most recently used first
    InformixCachedStatement *prev;
    int32_t number;                 // "s%d"
    int32_t references;
    StatementTableLink *links;
    bool prepared;                  // a PREPARE of it succeeded
};

// One host variable per bind or output column, with one value and one
// indicator per row of the cursor's array.
struct InfHostVar {
    DbsColumn column;               // the column, or one made from a type spec
    int32_t element;                // bytes of one row's value
    std::vector<char> data;
    std::vector<int16_t> indicators;
    uint16_t flags;                 // conversion flags of an input
    bool aggregate;                 // an output of a group function
};

// What a framework statement hands over: its bind tables, read again at
// every execute and fetch for the value addresses.
struct InfFrameworkBinds {
    DbsBindTable *where = nullptr;
    DbsBindTable *values = nullptr;
    DbsBindTable *output = nullptr;
    DbsCursor insert_cursor{};      // an insert's table cursor for the generic layer
};

struct InformixL2Cursor {
    void *companion_object;
    int32_t cursor_number;          // "c%d"; "s%d" too while the cache is off
    int32_t kind;                   // INF_L2K_*
    int32_t state;                  // INF_L2S_*
    sqlda *input;
    QdbCursor *owner;
    InformixL2Cursor *next_break;
    InformixL2Cursor *next_open;
    InformixCachedStatement *statement;
    // The layer's fields of the QdbCursor (64-bit: kept here, not in the
    // generic record).
    InformixSessionInfo *info;
    DbsTableDD *table;              // the table an UPDATE, DELETE or INSERT names
    char *text;                     // the statement text (own copy)
    int32_t length;
    int32_t current_row;            // INSERT: rows buffered so far
    int32_t rows_in_buffer;
    bool fetch_under_lock;
    sqlda output;
    int32_t bound_row;              // the row the output variables point at
    std::vector<sqlvar_struct> in_vars;
    std::vector<sqlvar_struct> out_vars;
    std::vector<InfHostVar> in1, in2, out;
    InfFrameworkBinds *framework;   // null for the query server's statements
};

// ---------------------------------------------------------------- cursors (the five SQL-cursor slots)
int informix_open_cursor(void *kind, void *request, void *cursor);
int informix_exec_cursor(void *cursor, void *mode, void *rows);
int informix_fetch_cursor(void *cursor, void *, void *);
int informix_break_cursor(void *cursor, void *, void *);
int informix_close_cursor(void *cursor, void *, void *);
int _informix_open_cursor(const char *file, int line, int kind, void *request, QdbCursor **cursor);
int _informix_exec_cursor(const char *file, int line, QdbCursor *cursor, int mode, int32_t *rows);
int _informix_fetch_cursor(const char *file, int line, QdbCursor *cursor);
int _informix_break_cursor(const char *file, int line, QdbCursor *cursor);
int _informix_close_cursor(const char *file, int line, QdbCursor *cursor);
int informix_prepare_cursor(InformixL2Cursor *l2);
int informix_redo_prepare(InformixL2Cursor *l2);
void informix_free_l2_cursors(InformixSessionInfo *info);
// Level 2 dialect of the SQL generation, set at attach from the layer's
// properties.
void inf_set_sql_properties(DbsServer *server);
// The optimizer hints of an open: the hint record handed to the request.
QdbHintTexts *gen_inf_hints(int kind, const DbsTableDD *table, const DbsIndex *index, const char *alias);

// ---------------------------------------------------------------- statement cache
InformixCachedStatement *chk_stmt_in_cache(const char *text, int kind, InformixSessionInfo *info);
InformixCachedStatement *mk_inf_stmt(InformixL2Cursor *l2, InformixSessionInfo *info, DbsTableDD *linked);
int get_stmt_id(const InformixL2Cursor *l2);
int decr_noref_on_stmt(InformixL2Cursor *l2);
int remove_linked_stmts_from_cache(const char *table_code, int company, InformixSessionInfo *info);
int remove_least_fit_stmt(InformixSessionInfo *info);
void free_stmt_pool(InformixSessionInfo *info);
// The next Informix statement or cursor number of the session.
int inf_next_number(InformixSessionInfo *info);
