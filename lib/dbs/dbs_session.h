// Sessions, transactions and table cursors of the driver.
//
// A session is the driver's side of one client transaction: it owns the
// tables the client attached in it, their cursors (in use, free for reuse,
// or parked until the transaction ends), the update buffers of EXE_UPDATE
// and the tables whose dictionary was missing when their rows came.
//
// Invariants:
//  - a session is on exactly one of the server's two lists (active or
//    detached); a detached one keeps its id, memory group and DBMS session;
//  - a cursor is in its table's in-use list, its free list, or the session's
//    parked list (state bit 128), never in two;
//  - free and parked cursors keep their id, row buffer and DBMS cursor, so
//    that attaching the same table again costs no DBMS call.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"

// A table of an EXE_UPDATE whose dictionary was missing: its rows wait in
// the session until the client has sent the dictionary.
struct DbsPostponed {
    DbsPostponed *next;
    char name[9];
    uint16_t company;
    int32_t rows;
    std::vector<unsigned char> bytes;   // rows x (12 + row length)
};

// ---------------------------------------------------------------- sessions
DbsSession *dbs_find_session(int32_t id);
int get_server_env(DbsServer *server);
int detach_session(DbsSession *session);
int close_session(DbsSession *session);
int remove_attached_table(DbsAttachedTable *table);
int dbs_start_transaction(DbsSession *session);
int dbs_start_transaction_id(int32_t id);
int dbs_end_transaction(DbsSession *session, int32_t action);
void reset_cursor_flag(DbsSession *session);
void dbs_drop_postponed(DbsSession *session);

// ---------------------------------------------------------------- cursors
DbsCursor *attach_cursor(DbsSession *session, const char *table, int company, int mode);
int dbs_attach_cursor(int32_t *cursor_id, int32_t session_id, const char *table, int company, int mode);
DbsCursor *attach_upd_cursor(DbsSession *session, const char *table, int company);
int dbs_detach_cursor(int32_t cursor_id);
int detach_cursor(DbsCursor *cursor);
DbsCursor *get_detached_cursor(DbsSession *session, DbsAttachedTable *table);
int dbs_init_cursor1(int32_t session_id, DbsSession *session, DbsCursor *cursor, int join);
int dbs_exec_row(int32_t cursor_id, int32_t action, unsigned char *row, int length);
int dbs_table_action(int32_t cursor_id, int32_t action, int32_t *argument);
int dbs_do_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
int dbs_do_exec_read_eq(int32_t cursor_id, DbRequest *request);
int dbs_read_eq_internal(DbsCursor *cursor, int32_t action, const unsigned char *key);
int check_restr_and_lookup(DbsCursor *cursor, int mode, DbsIndex *index, const unsigned char *key);
int has_counter_restricted_references(DbsCursor *cursor, int mode);
int dbs_do_update(DbsSession *session, DbsAttachedTable *table, int32_t sequence);
// The cursor an id names, or null (the id table also holds sessions).
DbsCursor *dbs_find_cursor(int32_t id);
// Makes sure the table has its update buffer; 0 or -1 with 501.
int dbs_ensure_update_buffer(DbsAttachedTable *table);
// Appends buffered rows as the client sends them (`used` bytes of `rows`
// reduced rows: sequence, action, flags and the table's base columns) to
// the buffer, each as its 12-byte header and the table's row; -1 with 102
// when the bytes are not that many such rows.
int dbs_append_updates(DbsAttachedTable *table, const unsigned char *bytes, uint32_t used, int32_t rows);

// ---------------------------------------------------------------- pending dictionaries
int detect_pending_dd(void);
int find_missing_dds(MissingDictionaryEntry *list);
int fill_missing_dd(MissingDictionaryEntry *list, const char *name, int company, int *count);
void cleanup_pending_dd(void);
int check_from_reference_table(DbsTableDD *dictionary, DbsFromReference *reference);
int check_to_reference_table(DbsTableDD *dictionary, DbsToReference *reference);

// ---------------------------------------------------------------- refreshing
void dbs_refresh_table(DbsAttachedTable *table);
void do_act_refresh(DbsAttachedTable *table);

// The missing-dictionary list of the request being served (room for 256).
extern MissingDictionaryEntry dbs_missing[DB_MISSING_MAX];

// ---------------------------------------------------------------- payload readers
int server_get_commu_ddinfo(DbRequest *request, Stream *in);
int server_get_commu_permission(DbRequest *request, Stream *in);
int server_get_commu_exec_update(DbRequest *request, Stream *in);
int server_get_commu_compnr(DbRequest *request, Stream *in);
int dbs_read_updates(Stream *in, int32_t session_id, DbRequest *request);
// Reads the DD_INFO_TABLE fields after the session id into `out`; 0, or -1
// with dbs_errno (512 for a record outside its limits, 501) after the
// whole payload was read.
struct DbsDDInfoBuffers;
int dbs_read_ddinfo_payload(Stream *in, DbsDDInfoRequest *out, DbsDDInfoBuffers **buffers);
void dbs_free_ddinfo_buffers(DbsDDInfoBuffers *buffers);
// Forgets the multibyte-storage list read so far.
void dbs_reset_mbstore(void);
