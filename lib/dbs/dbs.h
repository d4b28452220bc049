// Driver framework: the generic half of every driver process.
//
// A driver process serves the one client that started it, one request at a
// time: it reads the type byte, runs the reader, the handler and the writer
// of that type from three parallel tables, and flushes the complete reply
// before it reads the next type byte. It reaches its database system only
// through the function table that its DBMS layer fills in
// `db_initialize_driver`.
//
// Invariants:
//  - `dbs_errno` is cleared before a request is read; whatever a reader,
//    handler or DBMS layer leaves in it is the request's return value, and a
//    handler that fails without setting it is answered with 215;
//  - a type byte outside 0..14 never indexes the tables;
//  - signals only note themselves: detaching, closing and dumping run at the
//    next safe point (between requests, or when the wait was interrupted);
//  - object ids are 1-based and 32-bit; their slots hold full pointers.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "headers/dbs_commu.h"

struct Stream;
struct DbsServer;
struct DbsSession;
struct DbsCursor;

// ---------------------------------------------------------------- error numbers
extern int32_t dbs_errno;

enum DbsError : int32_t {
    DBS_NOT_EXCLUSIVE = 106,
    DBS_LOCKED = 107,              // "Record is locked"
    DBS_EOF = 110,
    DBS_NOT_FOUND = 111,
    DBS_FLOCKED = 113,             // "Table is locked"
    DBS_ILLEGAL_ARGUMENT = 102,
    DBS_NOT_IN_TRANSACTION = 203,
    DBS_READ_ONLY = 204,
    DBS_NOT_UPDATED = 213,
    DBS_ILLEGAL_STATE = 215,
    DBS_MEMORY = 501,
    DBS_NO_SERVER = 505,
    DBS_BAD_CURSOR = 509,
    DBS_VERSION = 511,
    DBS_CORRUPT_DD = 512,
    DBS_DD_NOT_FOUND = 513,
    DBS_BAD_COMPNR = 519,
    DBS_BUFFERED_UPDATE = 520,
    DBS_NO_SHM = 521,
    DBS_REFERENCE_EXISTS = 605,
    DBS_LOCALE = 700,
    DBS_VDB_ABORT = 850,           // "Current transaction is aborted"
};

// ---------------------------------------------------------------- function table
// The 52 operation slots a DBMS layer fills; an empty slot means the layer
// has nothing to do for that operation.
typedef int (*DbsServerOp)(DbsServer *server);
typedef int (*DbsExecServerOp)(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length);
typedef int (*DbsSessionOp)(DbsSession *session);
typedef int (*DbsExecSessionOp)(DbsSession *session, int32_t action);
typedef int (*DbsExecTableOp)(DbsCursor *cursor, int32_t action, int32_t *argument);
typedef int (*DbsCursorOp)(DbsCursor *cursor);
typedef int (*DbsExecRowOp)(DbsCursor *cursor, int32_t action, int32_t argument);
typedef int (*DbsGenericOp)(void *a, void *b, void *c);

struct DriverFunctionTable {
    DbsServerOp attach_server;          // 0
    DbsServerOp detach_server;          // 1
    DbsExecServerOp exec_server;        // 2
    DbsSessionOp open_session;          // 3
    DbsSessionOp detach_session;        // 4
    DbsSessionOp attach_session;        // 5
    DbsSessionOp close_session;         // 6
    DbsExecSessionOp exec_session;      // 7
    DbsExecTableOp exec_table;          // 8
    DbsGenericOp column_changed;        // 9
    DbsGenericOp alter_table;           // 10
    DbsCursorOp open_cursor;            // 11
    DbsCursorOp detach_cursor;          // 12
    DbsCursorOp attach_cursor;          // 13
    DbsCursorOp close_cursor;           // 14
    DbsExecRowOp exec_row;              // 15
    DbsGenericOp unused16;              // 16
    DbsGenericOp open_sql_cursor;       // 17
    DbsGenericOp close_sql_cursor;      // 18
    DbsGenericOp exec_sql_cursor;       // 19
    DbsGenericOp fetch_sql_cursor;      // 20
    DbsGenericOp break_sql_cursor;      // 21
    DbsGenericOp supports_expression;   // 22
    DbsGenericOp handle_ddinfo;         // 23
    DbsGenericOp map_column;            // 24
    DbsGenericOp map_type_spec;         // 25
    DbsGenericOp mappable_like_expression;  // 26
    DbsGenericOp fill_concat_opr;       // 27
    DbsGenericOp fill_mod_opr;          // 28
    DbsGenericOp fill_substr_opr;       // 29
    DbsGenericOp hints_for_subquery;    // 30
    DbsGenericOp fill_cast_opr;         // 31
    DbsGenericOp reserved32;            // 32
    DbsGenericOp aggregate_argument;    // 33
    DbsGenericOp fill_trim_opr;         // 34
    // The text of a bound value for the driver log: (value, type, size, type code) -> text.
    const char *(*print_data)(const void *value, int type, int size, int type_code);  // 35
    DbsGenericOp align;                 // 36
    DbsGenericOp unused37;              // 37
    DbsGenericOp get_dd_storage;        // 38
    DbsGenericOp unused39;              // 39
    DbsServerOp stat_report;            // 40
    DbsGenericOp getenv;                // 41
    DbsGenericOp hash_set;              // 42
    DbsGenericOp str_to_key;            // 43
    DbsGenericOp char_to_key;           // 44
    DbsGenericOp date_to_key;           // 45
    DbsGenericOp time_to_key;           // 46
    DbsGenericOp numstr_to_key;         // 47
    DbsGenericOp fill_column;           // 48
    DbsGenericOp key_inverse;           // 49
    DbsGenericOp key_copy;              // 50
    DbsGenericOp key_copy2;             // 51
};
static_assert(sizeof(DriverFunctionTable) == 52 * sizeof(void *), "52 slots");

// Fixed properties of the DBMS layer.
struct DbsDriverProperties {
    int32_t level_bits;            // bit 8: whole SQL statements go to the DBMS
    int32_t max_sessions;          // the layer's default
    int32_t name_length_limit;
    char separators[4];            // array element, replacement of ".", split part
    char column_prefix[8];         // two characters used
    int32_t key_encoding;          // 1 raw, otherwise hexadecimal text
    int32_t array_mode;            // 1 every array compressed, 2 one column per element
    int32_t max_array_columns;
    int32_t column_size_limit;
    char concat_operator[8];
    const char *info_files;
    void *layer_data;
    // Dictionary mapping (0 means: no limit).
    int32_t max_columns;           // DBMS columns per table
    int32_t max_string_length;     // bytes of one string column
    int32_t max_raw_length;        // bytes of one raw column
    char hash_prefix[8];
    uint32_t capabilities;         // 0x1 pseudo columns (0x2 row id, 0x4 sequence), 0x20, 0x40 unique info
    char pseudo_names[2][9];
    uint16_t pseudo_size;
    // The layer's index-option questions: 0 hashed, 2 second hash column,
    // 3 number of hash columns. Null: no index is hashed.
    int (*idxopt_info)(uint32_t options, int query);
    // The lowest byte of raw key encodings: added to every byte the raw
    // encoders write for characters, dates, times and numbers.
    uint8_t key_base;
};

// ---------------------------------------------------------------- sessions and cursors
struct DbsTableDD;
struct Rds;
struct DbsPostponed;

// One table and company attached in a session.
struct DbsAttachedTable {
    DbsAttachedTable *next;             // the session's attached tables, sorted by name
    DbsAttachedTable *next_of_dd;       // the dictionary's attachments
    DbsAttachedTable *next_changed;     // the session's changed tables
    DbsSession *session;
    DbsCursor *cursors;                 // in use
    DbsCursor *free_cursors;
    DbsTableDD *dictionary;
    char name[DB_TABLE_NAME_MAX + 1];
    uint16_t company;
    int32_t import_mode;                // 1 between start_import and end_import
    int32_t changed;                    // 1 while in the session's changed list
    Rds *update_buffer;                 // "DUB": buffered update rows
    DbsCursor *update_cursor;
    unsigned char *row_holder;          // the next buffered row (12 + row length)
    int32_t next_sequence;              // 0 not fetched, -1 none left
    struct RollbackSaveArea *rollback;  // saved row images (level bit 16), made on first save
    struct DbsSqlStatement *statements; // Level 2: the cached framework statements, newest first
    int32_t statement_count;
    int32_t sql_state;                  // 0x2: rows wait in the insert statement's buffer
};

// Cursor state bits.
enum : int32_t {
    DBS_CUR_OPEN_FAILED = 1, DBS_CUR_IN_TRANS = 2, DBS_CUR_ATTACHED = 4, DBS_CUR_OPEN = 8, DBS_CUR_PARKED = 128,
};

struct DbsCursor {
    DbsCursor *next;                    // the attached table's cursors in use
    DbsCursor *next_free;               // the free list, or the session's parked list
    DbsSession *session;
    DbsAttachedTable *table;
    int32_t id;
    struct DbsIndex *index;             // the current index
    int32_t state;
    unsigned char *row;                 // the table's row length
    int64_t cache_expiry;
    struct DbsRequestCache *cache;      // repeated reads of a table with a cache lifetime
    int32_t cache_served;               // 1 after a read answered from the cache: the DBMS position is stale
};

// Session state bits.
enum : int32_t {
    DBS_S_ATTACHED = 1, DBS_S_OPEN = 2, DBS_S_TRANS = 4, DBS_S_READONLY = 8, DBS_S_CHANGED = 16, DBS_S_LOCK = 32,
};

struct DbsSession {
    DbsSession *next;                   // the server's active or detached list
    DbsServer *server;
    int32_t id;
    char name[DB_SESSION_KEEP_MAX + 1];
    int32_t state;
    int32_t mal_id;
    int64_t lock_start_ms;              // monotonic milliseconds; 0 while no lock is held
    DbsAttachedTable *tables;
    DbsAttachedTable *changed_tables;   // changed in this transaction, newest first
    DbsCursor *parked;                  // detached inside the transaction
    DbsPostponed *postponed;            // EXE_UPDATE tables whose dictionary was missing
    int32_t last_sequence;
    int32_t audit[3];
    void *dbms_private;
    // Rollback images (level bit 16): their memory group (0 none), the
    // overflow file's name, its stream and the next write position in it.
    int32_t rollback_mal_id;
    char *rollback_file;
    Stream *rollback_stream;
    int64_t rollback_position;
};
// Row action bits the wrappers look at.
enum : int32_t { DBS_ROW_READ = 0x100, DBS_ROW_PRINT_KEY = 0x200, DBS_ROW_PRINT_ROW = 0xe0000 };
// Table action codes (low byte of the action word).
enum : int32_t {
    DBS_T_CHANGE_ORDER = 3, DBS_T_CREATE_TABLE = 4, DBS_T_CLEAR_TABLE = 5, DBS_T_DROP_TABLE = 6,
    DBS_T_LOCK_TABLE = 7, DBS_T_CLR_REF_CNT = 9, DBS_T_START_IMPORT = 11, DBS_T_END_IMPORT = 12,
};

// Enters a table in its session's list of changed tables (once).
void dbs_mark_changed(DbsSession *session, DbsAttachedTable *table);
// The milliseconds of the monotonic clock that lock start times use.
int64_t dbs_now_ms(void);

// ---------------------------------------------------------------- server record
enum : int32_t { DBS_STATE_ATTACHED = 0x1 };

struct DbsServer {
    DbsSession *active_sessions;
    DbsSession *detached_sessions;
    DriverFunctionTable functions;
    DbsDriverProperties properties;
    char prof_resource[32];
    char stat_resource[32];
    void *dd_hash;
    char server_name[256];
    int32_t mal_id;
    int32_t pid;
    int32_t state;
    int16_t client_float_format;
    int32_t max_sessions;
    uint8_t session_schedule;
    char client_user[11];
    int32_t prof_active, stat_active, prof_requested, stat_requested;

    // resource values
    char *lock_retry;
    char *locale;
    int32_t vdb_max_session_schedule;
    int32_t vdb_max_sessions;
    int32_t rds_full;              // "long" resources keep the runtime's 32-bit long type
    int32_t xq_sql_trace;
    int32_t dbslog;
    char *dbslog_name;
    int32_t dbsinit;
    int32_t max_tables_joined;
    int32_t cs_owner;
    int32_t enable_refmsg;
    int32_t use_binary_columns;
    int32_t use_shm_info;
    int32_t shm_max_dd_cache_size;
    int32_t hint_idx_weight_equal;
    int32_t hint_idx_weight_range;
    double hint_idx_weight_factor;
    char *concat_expr;
    int32_t audit_mask;

    char *compnr_env;
    char *attach_line;
    int32_t references_off;
    int32_t current_session_id;
    void *pending_dictionaries;
    void *compnr_list;                 // the company mapping this process uses
};

extern DbsServer static_server;
extern DbsServer *dbs_server;
extern int32_t SERVER_LEVEL;
extern Stream *channel[2];            // input from the client, output to it
extern char sTagBuf[21];
extern int current_msg_type;
extern unsigned char in_buf[DB_IN_BUF_SIZE];

// Supplied by the DBMS layer: fills the function table and the properties,
// registers its resources, returns its level (64 is added).
int db_initialize_driver(DbsServer *server);

// ---------------------------------------------------------------- start-up and loop
// The whole program of a driver: what `main` of every driver calls.
int dbs_main(int argc, char **argv, char **envp);
void driver_init_standalone(int argc, char **argv);
int dbs_driver_init(int argc, char **argv, char **envp, int register_input);
// In-process entry points of a driver library (the shape the IPC layer calls).
extern "C" int driver_init(int argc, char **argv, void *envp, Stream **streams);
extern "C" int driver_main_loop(void);
void DbsHandleInputRequest(Stream *in, void *out);
// Serves one request on the given streams: 0 served, 1 end of input.
int dbs_serve_request(Stream *in, Stream *out);
void dbs_abort_server(void);
void dump_mem(void);
// Runs what signals have noted since the last safe point.
void dbs_safe_point(void);
// 1 while the driver runs inside its client's process.
int dbs_in_process(void);

// ---------------------------------------------------------------- administration slot
// The driver's command block in the shared-memory area (pointer slot 11):
// native 32-bit fields, shared only between processes of one host.
struct DbsControlCommand {
    int32_t version;
    int32_t target;        // process id that is to run the command; 0 = free
    int32_t issuer;        // user id of the issuer, -1 internal
    int32_t not_admin;     // 1 when the issuer is not an administrator
    int32_t command;
    char text[256];
    int32_t result;        // 1 done, 0 refused or failed
};
typedef int (*DbsPrintFunction)(void *argument, const char *format, ...);
int handle_shm_message(DbsControlCommand *command, DbsPrintFunction print, void *print_arg);
// The print function of the slot's commands that writes to a stdio stream.
int dbs_fprintf_helper(void *stream, const char *format, ...);

// ---------------------------------------------------------------- object ids
int32_t vdb_ptr_to_id(void *pointer);
void *vdb_id_to_ptr(int32_t id);
int vdb_free_object_id(int32_t id);

const char *get_server_name(void);
const char *user_name(void);

// ---------------------------------------------------------------- handlers
int dbs_attach_server(DbRequest *request);
int dbs_detach_server(DbRequest *request);
int dbs_attach_session(DbRequest *request);
int dbs_detach_session(DbRequest *request);
int dbs_exec_table(DbRequest *request);
int dbs_exec_db(DbRequest *request);
int dbs_exec_session(DbRequest *request);
int dbs_exec_server(DbRequest *request);
int dbs_read_ddinfo(DbRequest *request);
int dbs_permission(DbRequest *request);
int dbs_sql(DbRequest *request);
// The query stream of an SQL request: read into the query server after the
// query and session ids, and the server's reply items after the query id.
int dbs_sql_read(DbRequest *request, Stream *in);
int dbs_sql_write(DbRequest *request, Stream *out);
int dbs_exec_update(DbRequest *request);
int dbs_exec_read_eq(DbRequest *request);
int dbs_compnrs(DbRequest *request);
int dbs_exec_alter_table(DbRequest *request);

int detach_server(DbsServer *server);
int vdb_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length);

// ---------------------------------------------------------------- marshalling
typedef int (*DbsHandler)(DbRequest *request);
const DbCommuFunction *server_get_commu_funcs(void);
const DbCommuFunction *server_send_commu_funcs(void);
extern const DbsHandler msg_type_fun_tbl[DB_REQUEST_TYPES];
// 1 for the types whose payload this build cannot read (none now): the
// driver ends the connection as for an unknown type.
int dbs_type_unreadable(int type);

// ---------------------------------------------------------------- DBMS wrappers
int dbms_attach_server(DbsServer *server);
int dbms_detach_server(DbsServer *server);
int dbms_attach_session(DbsSession *session);
int dbms_detach_session(DbsSession *session);
int dbms_open_session(DbsSession *session);
int dbms_close_session(DbsSession *session);
int dbms_open_cursor(DbsCursor *cursor);
int dbms_close_cursor(DbsCursor *cursor);
int dbms_exec_session(DbsSession *session, int32_t action);
int dbms_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
int dbms_exec_row(DbsCursor *cursor, int32_t action, int32_t argument);
// The audit layer's answer to a commit, which has no slot in the function
// table: the list of the tables the commit wrote (its count, or negative),
// installed by the audit layer at db_initialize_driver. Without it (every
// other DBMS layer) a commit's reply carries no list.
struct DbsAuditHooks {
    int (*commit_entries)(DbsSession *session, DbAuditEntry **list);
};
// Kept by pointer; returns the previous.
const DbsAuditHooks *dbs_set_audit_hooks(const DbsAuditHooks *hooks);
int dbs_sql_open_cursor(int kind, void *record, void *cursor);
int dbs_sql_exec_cursor(void *cursor, void *a, void *b);
int dbs_sql_fetch_cursor(void *cursor);
int dbs_sql_close_cursor(void *cursor);
int dbs_sql_break_cursor(void *cursor);
void dbs_sql_set_c_qid(int32_t id);
// The DBMS layer's statement of the cursor it is opening (its session and
// SQL text), for the trace of SQL cursors.
void dbs_sql_note_statement(int32_t session_id, const char *text);
int32_t dbs_sql_get_c_qid(void);
int dbs_supports_operator(void *op, void *left, void *right);
int dbs_supports_sql(void);
int dbs_convert_flt_necessary(void);
int dbs_is_audit_server(void);

// ---------------------------------------------------------------- row actions
// Takes over the layer's key base byte and chooses the key encoders by the
// key-encoding property (1 raw, otherwise hexadecimal); returns the base.
int dbs_init_data(DbsDriverProperties *properties);
// Compares the client's delayed-lock image `old_row` with the database row
// and merges the client's changes (old_row -> new_row) into `db_row`: 0, or
// -1 with 201 when a changed column was changed in the database too. With
// `no_check` set nothing conflicts but the merge is done.
int srv_row_changed_and_merge_rows(DbsTableDD *dictionary, const unsigned char *old_row, unsigned char *db_row,
                                   const unsigned char *new_row, int no_check);
// 1 when the index-1 parts of the two rows differ.
int prim_key_changed(DbsTableDD *dictionary, const unsigned char *a, const unsigned char *b);
// 0 after clearing dbs_errno when the action flags tolerate it (0x10 100,
// 0x4 111, 0x40 201), else -1 with the error kept.
int handle_dbs_errno(int32_t flags);
// Buffered row actions on one table cursor (rows are whole row images):
// 0, or -1 with dbs_errno. The flag word is the action's (0x4, 0x10 and
// 0x40 tolerate 111, 100 and 201; 0x200000 keeps the parents' counters).
int do_act_insert(DbsCursor *cursor, const unsigned char *row, int32_t flags);
int do_act_delete(DbsCursor *cursor, const unsigned char *row, int32_t flags, int self_count);
int do_act_update(DbsCursor *cursor, const unsigned char *old_row, const unsigned char *new_row, int32_t flags);
int do_act_refcnt(DbsCursor *cursor, const unsigned char *counter_row, int32_t flags);
// Reference cascades: deletes and key changes carried to the referencing
// rows as each reference's delete and update modes say (2 cascade, 3 set to
// null), each change a full row action of its own. A row the running
// cascade already deletes or updates is not visited again.
struct DbsColumn;
struct DbsToReference;
int do_act_complex_delete(DbsCursor *cursor, const unsigned char *row, int32_t flags, int self_count);
// mode 1: a key update from the client; 2: the write of a nullify cascade.
int do_act_complex_update(DbsCursor *cursor, const unsigned char *old_row, const unsigned char *new_row,
                          int32_t flags, int mode);
// mode 0 delete, 1 key update (new_row given), 5 the counter-restricted
// self-references of a delete.
int handle_complex_childs(DbsCursor *cursor, const unsigned char *old_row, const unsigned char *new_row,
                          int32_t flags, int mode, int self_count);
int complex_internal(DbsCursor *cursor, DbsToReference *reference, const unsigned char *old_row,
                     const unsigned char *new_row, int32_t flags, int mode, int company, int self_count);
// Null values of the columns (a list ended by none) one after the other;
// returns the end of the output.
unsigned char *nullify_columns(DbsColumn *const *columns, unsigned char *out);
int count_restr_ref_to_itself(const DbsTableDD *dictionary);
void ignore_check_runtime_references(DbsTableDD *dictionary, int on);
// Run-time checks of the references restricted by a query (mode 4) before
// the row's delete (action 3) or key change (4): 605 when a referencing
// row exists in any company of the referencing table that this table's
// physical company reaches. force checks every reference, whatever its mode.
int check_runtime_references(DbsCursor *cursor, const unsigned char *row, int action, int32_t flags, int force);
int check_runtime_references_internal(DbsCursor *cursor, DbsToReference *reference, const unsigned char *row,
                                      int company);
// Deepest nesting of cascades before the action fails with 215.
constexpr int DBS_CASCADE_DEPTH_MAX = 64;
struct DbsTableDD;
int check_delete(DbsTableDD *dictionary, unsigned char *client_row, unsigned char *db_row, int32_t flags);
int check_update_and_merge_rows(DbsTableDD *dictionary, const unsigned char *old_row, unsigned char *db_row,
                                const unsigned char *new_row, int32_t flags);
int check_and_update_reference(DbsCursor *cursor, const unsigned char *old_row, const unsigned char *new_row,
                               int action, int32_t flags);
int update_parent_refcounters(DbsCursor *cursor, const unsigned char *old_row, const unsigned char *new_row,
                              int32_t flags);
// The layer's row action, retried while it answers 107 by the lock_retry
// pairs (retries, wait in ms; default 5,100,5,500; read once per process).
int read_row_locked(DbsCursor *cursor, int32_t action, int32_t mode);
void get_lock_retry_data(int32_t *table17, const char *text);
void reset_lock_retry_data(void);
struct DbsColumn;
// Appends the printed values of the columns of a row to text (cut at size).
void dbs_print_reference_cols(DbsColumn *const *columns, int count, const unsigned char *row, char *text,
                              size_t size);
int dbs_check_duplicate_compnrs(const int16_t *list, int company, int count);
inline constexpr int DBS_REFERENCE_ERROR_MAX = 512;
extern char reference_error[DBS_REFERENCE_ERROR_MAX];
void set_reference_error_text(const char *from_table, const char *from_column, const char *to_table,
                              const char *to_column, const char *key);
// The text of the buffered update's failure detail (kept until the next
// EXE_UPDATE; null clears it).
void dbs_set_detail_text(const char *text);
// Rollback images of a session: one saved image (type byte and row), the
// drop of all of them at a transaction end, and the removal of the overflow
// file at session close.
int server_save_update(DbsAttachedTable *table, const unsigned char *row, int type, int entry_size);
int clear_segments(DbsSession *session);
void unlink_overflow(DbsSession *session);

// Lock-duration report of a transaction end (actions 1 and 3): written to
// the driver log class LOCKS when the lock was held at least as long as
// DBSLOG_LOCK_PROF seconds. `held_ms` is the time since the lock start.
// Returns 1 when a line was written.
int dbs_report_lock_duration(const char *user, const char *session, double held_ms, int32_t action);
// The threshold in milliseconds, read once from DBSLOG_LOCK_PROF (0 unset).
long dbs_lock_prof_threshold(void);
