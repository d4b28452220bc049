// Database client: the dictionary records (lib/qpd) and the permission
// checks the virtual machine calls.
//
// Without a database (no driver attached, no dictionary loaded) every
// session may run in every company.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/qpd/qpd.h"

// ---------------------------------------------------------------- delayed locks
// Row images a transaction read without locking them in the database, by
// delayed-lock id (start + 1, start + 2, ... per table entry and release
// period) and by the row's primary key (dbc_dlock.cpp).
struct DbDriverCursor;
struct DbTableEntry;
struct DbTransaction;
struct DbSession;
struct DbCursor;
struct DbCompanyCursor;

// One stored image: the id, the CRC-32 of its key-1 bytes, the state
// (DLOCK_UPDATED: replaced by an update in this transaction) and the row
// (the table's whole row) behind these nine bytes.
struct DelayedLockElement {
    int32_t id;
    uint32_t hash;
    uint8_t state;
};
enum : uint8_t { DLOCK_UPDATED = 0x01 };
unsigned char *dlock_element_row(DelayedLockElement *element);

int put_dlock_row(DbDriverCursor *cursor, const unsigned char *row);
DelayedLockElement *get_dlock_row(DbDriverCursor *cursor, int id);
int dlock_update_row(DbDriverCursor *cursor, DelayedLockElement *element, const unsigned char *row);
int put_dlock_row_fixed(DbDriverCursor *cursor, const unsigned char *row, int id);
int init_dlock_offset(DbDriverCursor *cursor, int start);
void release_dlock(DbTableEntry *entry);
void rm_dlock(DbTableEntry *entry);
// Releases the delayed locks of every table entry of the session.
void release_session_locks(DbSession *session, int release);
void dlock_on_transaction_end(DbTransaction *transaction);
// The main driver cursor of the bound row's company (its _compnr bind, else
// the cursor's default company): 0, or -1 with 519.
int vdb_determine_row_cursor(DbDriverCursor **out, DbCursor *cursor);
void dump_dlock(DbTableEntry *entry);
// The standard CRC-32 of n bytes, continued from crc (0 to start).
uint32_t dlock_crc32(uint32_t crc, const unsigned char *bytes, size_t n);

// ---------------------------------------------------------------- row, table and database actions
// What a program asks of a table cursor (dbc_action.cpp). Row codes 1..24
// are the program's actions, 31..43 their delayed-lock forms, 51..64 the
// forms used inside referential integrity; the flag lookups give the
// request flags of a code (0 for an unknown one).
int type_commu_row_action(int code);
int type_commu_table_action(int code);
int type_commu_db_action(int code);
const char *vdb_row_action(int code);
const char *vdb_table_action(int code);
const char *vdb_db_action(int code);

// Current-row state bits of a company cursor.
enum : uint8_t { DBC_ROW_CURRENT = 0x1, DBC_ROW_LOCKED = 0x2, DBC_ROW_TABLE_LOCKED = 0x4, DBC_ROW_POSITION = 0x8 };

// Caller flags of a row action.
enum : int {
    DBC_OK_NOT_FOUND = 0x4, DBC_OK_DUPLICATE = 0x10, DBC_OK_CHANGED = 0x40, DBC_SEND_NOW = 0x40f001,
};

// One row action on the bound variables of the cursor in a company (-1: the
// cursor's default company): 0, or -1 with vdb_errno.
int vdb_exec_row(DbCursor *cursor, int action, int flags, int compnr);
int vdb_exec_row_1(DbCompanyCursor *company, DbDriverCursor *driver, int action, int flags);
// One table action; the argument is in and out.
int vdb_exec_table(DbCursor *cursor, int action, int *argument, int compnr);
// One database action on every driver of a transaction; 9 flushes.
int vdb_exec_db(int action, int transaction_id);
// Sends the transaction's update buffers.
int vdb_flush(int transaction_id);
// EXE_SYSTEM with code and message on every driver that has a session of
// the transaction; -1 when any failed (the first error).
int vdb_exec_server_reply(int code, unsigned char *message, int *length, int transaction_id);
// Reads the row by its primary key from the main driver (the update buffers
// go first); on success the driver's row replaces the caller's.
int vdb_exec_read_eq(DbDriverCursor *cursor, int locked, unsigned char *row);
int place_physic_lock(DbDriverCursor *cursor, unsigned char *row);
// The image stored under the row's delayed-lock id: 0, or -1 with 517.
int vdb_retrieve_dlock_row(DbCompanyCursor *company, const unsigned char *row, unsigned char *out);
// Records a changed table in its transaction until commit or abort.
void dbc_on_table_update(DbTableEntry *entry, int refresh);
