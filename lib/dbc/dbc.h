// Database client: the dictionary records (lib/qpd) and the permission
// checks the virtual machine calls.
//
// Without a database (no driver attached, no dictionary loaded) every
// session may run in every company.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/qpd/qpd.h"

// Non-zero when `session` may run in `company`.
int allowed_to_start_session_in_company(const char *session, int company);

// ---------------------------------------------------------------- delayed locks
// Row images a transaction read without locking them in the database, by
// delayed-lock id (start + 1, start + 2, ... per table entry and release
// period) and by the row's primary key (dbc_dlock.cpp).
struct DbDriverCursor;
struct DbTableEntry;
struct DbTransaction;
struct DbSession;
struct DbCursor;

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
