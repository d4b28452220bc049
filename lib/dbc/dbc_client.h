// The database client: the one client record of a process (`vdb_info`),
// logon and logoff, transactions known by ids 1..255, the attached driver
// processes with their sessions, and the exchange of requests with them.
//
// Invariants:
//  - requests go strictly one at a time through the one request block
//    `commu`; a caller that must repeat a request after sending missing
//    dictionaries keeps the fields it set and restores them;
//  - a driver that is not activated (audit drivers until first needed) has
//    no streams; requests that need it start it first;
//  - a session is on exactly one driver's list and one transaction's list.
#pragma once

#include <cstdint>

#include "headers/dbs_commu.h"
#include "lib/compnr/compnr.h"   // vdb_get_physical_compnr
#include "lib/qpd/qpd.h"

struct Stream;
struct DbTransaction;
struct DbServer;

struct DbSession {
    DbSession *next;            // in the transaction's list
    DbSession *server_next;     // in the driver's list
    DbTransaction *transaction;
    DbServer *server;
    void *tables;               // table entries of this session
    int32_t session_id;         // the driver's id
    uint8_t flags;              // DBC_RESEND: EXE_UPDATE is being repeated
    uint8_t idle;
};
enum : uint8_t { DBC_RESEND = 0x02 };

struct DbServer {
    DbServer *next;
    DbSession *sessions;
    int max_sessions;
    int session_count;
    int pid;
    int type;                   // flags of its table-definition entry; low 6 bits the kind
    char *name;                 // logical server name
    char *argument;             // the server's argument string
    ServerLink *link;           // the one table-definition entry it was started from
    Stream *in, *out;           // null while not activated
    int level;
    uint8_t session_idle_limit;
    uint8_t idle;
    int host_id;
    // A fetch was sent ahead on this connection and its reply is not read
    // yet: every request, and detaching, takes it in first.
    uint8_t fetch_ahead;
};

struct DbTransaction {
    DbTransaction *next;
    DbSession *sessions;
    void *cursors;
    void *changed_tables;
    int id;
    void *delayed_locks;
    char name[16];
    int32_t detail_errno;
    int32_t detail_duplicate;
    char detail_table[9];
    int16_t detail_company;
    char *detail_extra;
    int32_t next_sequence;
    int32_t audit_commit[3];
    int default_timeout;
    // The first buffered row that failed after the call that buffered it
    // had returned, kept until the transaction ends: the rows buffered
    // with it were not all applied, so the transaction cannot be committed.
    int32_t failed_errno;
    char failed_table[9];
    int16_t failed_company;
};

struct VdbInfo {
    int logged_on;
    char user[9];
    uint8_t ids[32];            // bit n: id n in use
    DbServer *servers;
    DbTransaction *transactions;
    void *tables;
    uint8_t server_idle_limit;
    int32_t ssts_set_rows;
    int32_t vdb_max_server_schedule;
    int32_t rds_full;
    int32_t vdb_debug;
    int32_t xq_sql_trace;
    char vdb_driver[256];
    int32_t use_shm_info;
    int32_t dbcinit;
    int32_t audit_per_compnr;
    int references_disabled;
};
extern VdbInfo vdb_info;
extern int VDB_DEBUG;
extern DbRequest commu;

// Logon and state.
int vdb_logon(const char *user);
int vdb_logoff(void);
int vdb_start(void);
int vdb_error(int number);
int vdb_get_vdb_errno(void);
void vdb_disable_references(void);

// Transactions.
int vdb_start_session(const char *name);
int vdb_stop_session(int id);
int vdb_schedule(void);
int vdb_get_trans(int id, DbTransaction **out);
DbTransaction *vdb_get_trans_by_id(int id);
int vdb_set_default_query_timeout(int id, int seconds);
int vdb_get_default_query_timeout(int id, int *out);
void vdb_set_profile_callback(void (*callback)(int));

// Resources.
int dbc_set_resources(void);
int dbc_update_resources(const char *command);
int dbc_set_resource_mutfun(const char *name, void (*function)(void));
void change_vdb_debug(void);

// Drivers and sessions.
typedef void (*VdbDeathHandler)(Stream *input, void *argument);
void vdb_set_server_death_handler(VdbDeathHandler handler);
// The default: logs "Detected server disconnection" and exits with 1.
void server_death(Stream *input, void *argument);
int vdb_init_commu(void);
int client_commu(DbServer *server);
int vdb_attach_server(DbServer *server);
int vdb_detach_server(DbServer *server);
int vdb_attach_session(DbSession *session);
int vdb_detach_session(DbSession *session);
int attach_delayed_server(DbServer *server);
DbSession *get_new_vdb_server_and_session(ServerLink *spec_list, DbTransaction *transaction, int flags);
DbSession *get_new_vdb_session(DbServer *server, DbTransaction *transaction, int flags);
int vdb_send_permission(DbServer *server);
int vdb_send_compnr_info(DbServer *server);
int vdb_send_dd_to_server(DbSession *session, int count, const MissingDictionaryEntry *list, int compnr);
int vdb_exec_map_dd(DbSession *session, const char *table, int compnr);
int vdb_do_exec_session(DbSession *session, int code, unsigned char *message, int *length);
int vdb_do_exec_server(DbServer *server, int code, unsigned char *message, int *length);
int vdb_do_exec_db(DbSession *session, int action);
int vdb_sql_get_server(ServerLink *link, int id, DbSession **session_out, DbServer **server_out, int flags);
void dump_s_tree(const char *title, int number);

// EXE_SESSION with code and message on every session of a transaction; the
// last reply replaces the message. -1 when any failed (the first error).
int vdb_exec_transaction(int code, unsigned char *message, int *length, int transaction_id);
// SQL_MESSAGE: the fixed fields, then the query stream written by the query
// compiler (qpc_to_server); the reply's view id is stored when *view_id was
// 0, and its answer is read by the query compiler (qpc_from_server).
struct DatabaseView;
struct QpcDriverSession;
int vdb_exec_sql(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                 int32_t *view_id, void *dd_buffer);
// The request half of vdb_exec_sql for the next rows of a view being read in
// order: its reply stays in the stream until the rows are needed or another
// request is made on the connection (vdb_take_in_fetch_ahead), and is then
// handed to the query compiler (qpc_fetch_ahead_reply). 0, or -1 with
// vdb_errno set when nothing was sent ahead.
int vdb_send_fetch_ahead(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                         int32_t *view_id);
// Reads the reply of a fetch sent ahead on the connection, if one is out: 0,
// or -1 when it could not be read (the connection is then of no more use).
int vdb_take_in_fetch_ahead(DbServer *server);
// ALTER_TABLE with the new dictionary dump of table (read in the new
// dictionary); the missing dictionaries are sent and the request repeated.
// The driver's alter result, or -1.
int dbcSessionAlterTable(DbSession *session, const char *table, int compnr, int argument);

// A table on one driver session in one company: what table and row
// requests name (the first form of the client's driver cursors).
struct DbDriverCursor {
    DbSession *session;
    DdTable *table;
    int compnr;
    int new_dictionary;         // the table comes from the ".new" dumps
    DbDriverCursor *copy;       // the next driver of a mirrored table
    DbDriverCursor *audit;      // audit-driver cursors (first cursor of a chain only)
    struct DbTableEntry *entry; // the table in this session (made on first use)
};

struct Rds;
struct RdsColumnPair;
// One table and company in one session: its buffered updates.
struct DbTableEntry {
    DbTableEntry *next;
    DdTable *table;
    int compnr;
    int new_dictionary;
    Rds *updates;               // buffered-update records, opened on first use
    RdsColumnPair *update_map;  // the table's columns in the records (with `updates`)
    int update_columns;
    int marked;                 // has rows to go in the current flush
    uint8_t changed;            // changed in the transaction (until commit or abort)
    uint8_t locked;             // the table is locked in the transaction
};

// Buffered-update operations.
enum : int32_t {
    DBC_UPD_INSERT = 1, DBC_UPD_DELETE = 2, DBC_UPD_OLD = 3, DBC_UPD_NEW = 4, DBC_UPD_REFCNT = 5,
    DBC_UPD_CASCADE_DELETE = 6, DBC_UPD_CASCADE_NEW = 7, DBC_UPD_REFRESH = 8,
};
// Appends (sequence, operation, flags, row) to the cursor's update buffer;
// flushes at once for the flags 0x40f001, when asked, or with
// VDB_ALWAYS_FLUSH set to a non-zero number.
int vdb_do_exec_row(DbDriverCursor *cursor, int operation, const unsigned char *row, int flags, int immediate);
// Sends the buffered updates of the session's whole transaction: audit
// drivers last, nothing more after the first failure.
int flush_updates(DbSession *session);
int vdb_do_exec_read_eq(DbDriverCursor *cursor, int locked, const unsigned char *key, int key_length, int key_number,
                        int compnr);
int vdb_do_exec_table(DbDriverCursor *cursor, int action, int *argument);

// The detail error of the last buffered update of transaction id: its
// number (0 when none) with the table, company (-1) and extra text.
int vdb_get_detail_error(char *table_out, int *compnr_out, const char **extra_out, int id);
int vdb_get_detail_error_by_trans(char *table_out, int *compnr_out, const char **extra_out, DbTransaction *t);
// 0 when the cursor's company is 0..999, else 519 ("Wrong compnr").
int vdb_attach_cursor(DbDriverCursor *cursor);

// The DD_INFO_TABLE payload of a table in a company.
int client_write_ddinfo(Stream *out, int32_t session_id, const DdTable *table, int compnr, int new_layout,
                        int no_refs);
int srch_col_on_offset(DdColumn *const *columns, int offset);

// The current user's settings (copied into the caller's buffer, which is
// returned; a null buffer is returned untouched).
int vdb_user_info_get_language(void);
int vdb_user_info_get_user_type(void);
char *vdb_user_info_get_locale(char *buffer);
char *vdb_user_info_get_package_combination(char *buffer);
char *vdb_user_info_get_timezone(char *buffer);
char *vdb_user_info_get_user_name(char *buffer);

// EXE_DB_CNTR to every activated audit driver of a transaction; after a
// failure the rest receive abort.
int vdb_do_audit_exec_db(DbTransaction *transaction, int action);
// Empties the update buffer of a cursor's table.
int vdb_detach_cursor(DbDriverCursor *cursor);
void show_missing_dd(const char *title, int count, const MissingDictionaryEntry *list);

// Identity of the shared library.
const char *const *get_libdbaccess_versident(void);
const char *const *get_libdbaccess_ident(void);
const char *const *get_libdbaccess_csident(void);
int vdb_init_api(const char *program, const char *argument, int use_shared_memory, const char *locale);

// The client message: one growing text of the process that explains the
// last error to the program; emptied at the start of each row, table and
// database action. set_vdb_msg appends (and, with log set, also logs the
// text with the keyword "domain_check"); get_vdb_msg never gives null.
void set_vdb_msg(int log, const char *format, ...) __attribute__((format(printf, 2, 3)));
void reset_vdb_msg(void);
const char *get_vdb_msg(void);
