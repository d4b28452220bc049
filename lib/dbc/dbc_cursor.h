// Client table cursors: the program's handle on a table in a transaction.
//
// Behind one cursor the client keeps, per company the program touches, a
// company record with its row buffer and one driver cursor on every driver
// that serves the table and company: the main driver and its copies as one
// chain (first server first), the audit drivers in a list of their own.
// Requests carry the logical company; each driver maps it itself, so a
// driver is sent the process's company map before its first cursor.
//
// Invariants:
//  - a company record's driver cursors are all valid (255) while it is open;
//  - a company closed while its table still holds buffered rows is parked
//    with its driver cursors, and the next open of the same table and
//    company in the same transaction takes exactly those cursors back.
#pragma once

#include <cstdint>

#include "lib/dbc/dbc_client.h"
#include "lib/qpd/qpd.h"

// A program variable bound to a column.
struct DbBind {
    void *address;
    uint16_t length;
    uint16_t depth;
    const char *column;
    uint8_t type;
};

// A bind mapped onto the row layout.
struct DbMappedBind {
    void *address;
    uint16_t length;        // for strings the smaller of column size and variable length
    uint16_t offset;        // of the column in the row
    uint8_t column_class;
    uint8_t variable_class;
    uint8_t depth;          // the smaller of column depth and variable depth
    uint8_t digits_before;
    uint8_t digits_after;
};

// Buffers shared by the company records of one table and company in one
// transaction: how many driver cursors use them.
struct DbTableBuffers {
    int count;
    DdTable *table;
    int compnr;
    DbTransaction *transaction;
    DbTableBuffers *next;
};

struct DbCompanyCursor {
    DbCompanyCursor *next;
    const DbMappedBind *binds;
    unsigned char *row;             // the table's row and its hidden columns
    DbDriverCursor *read_cursor;
    DbDriverCursor *audit;          // audit-driver cursors
    DbDriverCursor *chain;          // main driver, then the copies
    uint16_t bind_count;
    uint16_t key;                   // current key number (1 after open)
    uint16_t key_duplicates;
    int16_t logical;
    int16_t physical;
    uint16_t reference_marks;
    DbTableBuffers *buffers;
    unsigned char *scratch;
    unsigned char *key_buffers[2];
    uint8_t validity;               // 255 open, 0 closed
    uint8_t row_state;              // current-row bits (dbc.h DBC_ROW_*)
    int32_t dlock_id;               // delayed-lock id of the current row
};

struct DbCursor {
    DbCursor *next;                 // the transaction's cursors
    DbCompanyCursor *companies;
    DdTable *table;
    DbTransaction *transaction;
    const DbBind *binds;
    DbMappedBind *mapped;           // owned; null with a ready row layout
    DbMappedBind *company_bind;     // the bind of the hidden _compnr column
    int bind_count;
    int16_t default_company;
};

int vdb_open(DbCursor **out, const char *table, int compnr, const DbBind *binds, int count, int transaction_id);
// A cursor whose row is the caller's record buffer in the dictionary's row
// layout (the table's internal row length, hidden columns included).
int vdb_open_record(DbCursor **out, const char *table, int compnr, unsigned char *record, int transaction_id);
int vdb_get_internal_cursor(DbCompanyCursor **out, DbCursor *cursor, int compnr);
int vdb_open_internal(DbCompanyCursor **out, DdTable *table, int compnr, const DbMappedBind *binds, int count,
                      DbTransaction *transaction);
int vdb_close(DbCursor *cursor);
int vdb_close_internal(DbCompanyCursor *company);
// A session that ends takes the companies parked on its driver cursors
// along (their table entries and rows end with it), so that no later open
// takes one back.
void dbc_drop_parked(const DbSession *session);
// True while an open cursor, or a company parked with buffered rows, has
// a driver cursor in the session.
bool dbc_session_has_cursors(const DbSession *session);
int vdb_start_drivers_for_table(DdTable *table, int compnr, int transaction_id);
DbSession *VdbGetSession(DdTable *table, int compnr, DbTransaction *transaction, ServerLink *server,
                         DbTableEntry **entry_out);
// The table entry of a table and company for the index-th server of a
// table definition, with its session (made when needed).
DbTableEntry *vdb_get_table(DdTable *table, int compnr, DbTransaction *transaction, const DbServerList *servers,
                            int index, DbSession **session_out);
int vdb_set_default_compnr(DbCursor *cursor, int compnr);
int vdb_compnr_from_cursor(const DbCursor *cursor);
const char *get_table_name_from_maincursor(const DbCursor *cursor);
int vdb_get_phys_compnr(const DbCursor *cursor, int compnr);
// The physical company of a table's logical one: -1 outside 0..999 (519).
int vdb_map_compnr(const char *table, int compnr);
