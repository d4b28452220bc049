// The Informix DBMS layer of the driver process dbdrv_ifx.
//
// The driver framework reaches this layer only through the function table
// that `db_initialize_driver` fills; every statement the layer sends goes
// through one wrapper per embedded statement (inf_native.cpp), which names
// the statement, runs it, times it for the statistics and maps a failure to
// a driver error number. Each framework session gets its own connection
// "conn_<n>" (n from 2); connection 1 is the group connection of the table
// owner.
//
// Invariants:
//  - the option word `inf_init` is settled once, at attach-server, and the
//    level (1 row access, 2 SQL statements) never changes afterwards;
//  - the client library's current connection is process-wide: every
//    operation first makes its own connection current, and the number held
//    in the server state is the one the library has;
//  - the statement time-out's signal handler only calls sqldone/sqlbreak
//    and sets a sig_atomic_t; its messages are written once the statement
//    has returned;
//  - no password reaches a log, a trace or an error text.
#pragma once

// The database's -710 (a table changed since the statement was prepared) as
// the driver sees it: the Level-2 cursors prepare again, a transaction's
// statements give DBS_VDB_ABORT.
inline constexpr int INF_TABLE_CHANGED = 1710;

#include <csignal>
#include <cstdint>

#include "platform/esql/esql.h"

struct DbsServer;
struct DbsSession;
struct DbsCursor;

// ---------------------------------------------------------------- option word
enum InfInitBits : int32_t {
    INF_HOLD_CURSORS = 0x1,
    INF_USE_ROWIDS = 0x2,
    INF_KEY_POSITIONING = 0x4,
    INF_CHECK_TABLE = 0x8,
    INF_OPTMSG = 0x10,
    INF_LOCKED_EQUAL_READ = 0x20,
    INF_FULL_ROW_SELECT = 0x40,
    INF_SHARED_CONNECTION = 0x80,
    INF_LOCKSSFU = 0x100,
    INF_PREPARE_OPTION = 0x200,
    INF_LEVEL1 = 0x800,
    INF_LEVEL2 = 0x1000,
    INF_LOCK_BEFORE_INSERT = 0x2000,
    INF_LOCK_FOR_UPDATE = 0x4000,
    INF_LOCK_FOR_DELETE = 0x8000,
    INF_ARRAY_OPERATIONS = 0x10000,
    INF_RETAIN_UPDATE_LOCKS = 0x20000,
};

extern int32_t inf_init;
extern int16_t opt_msg;
// Inline: the row actions ask it several times for every row.
inline int32_t check_init(int32_t mask) { return inf_init & mask; }

// The Informix resource record (fifteen 32-bit integers).
struct InfEnv {
    int32_t level1;
    int32_t use_cleartable_autocommit;
    int32_t max_sql_buffer;
    int32_t max_array_insert;
    int32_t max_array_fetch;
    int32_t retained_cursors;
    int32_t open_cursors;
    int32_t supp_retain_upd_locks;
    int32_t use_hints;
    int32_t use_prepare_cache;
    int32_t prepare_cache_length;
    int32_t stmt_least_fit_policy;
    int32_t oj_help_opt_choose_index;
    int32_t update_statistics;
    int32_t bonus_enable;          // general resource of $VSE/lib/defaults/all
};
extern InfEnv inf_env;

// The Informix properties of the server record that the framework's own
// property block has no field for, with the fixed values this layer sets.
struct InfServerProperties {
    int32_t first_word;            // memory size of the 4-byte long host type: 4
    int32_t max_column_size;       // ordinary column
    int32_t max_array_column_size; // compressed array column
    uint8_t second_flag;
    char quote;
    uint8_t capability[4];         // [0] 0x40; [1] 0x02 array insert, 0x04 indicator arrays
    int16_t indicator_size;
    const char *bind_placeholder;  // null: numbered binds
    const char *concat_operator;
    int32_t array_fetch;
    uint8_t array_insert;
    int32_t max_array_insert;
    int32_t max_tables_joined;
    // resources
    int32_t lock_timeout;
    int32_t dd_map;
    int32_t max_cursors;           // the resource as set
    int32_t cursor_limit;          // settled at attach
    int32_t fetarrsize;
    int32_t hold_cursor;
    int32_t use_rowids;
    int32_t flush_rows;
};
extern InfServerProperties inf_server;

// ---------------------------------------------------------------- server state
enum : int32_t { INF_GROUP_CONNECTED = 1, INF_GROUP_TRANSACTION = 2 };

// One per process, owned by the server record (properties.layer_data). The
// group user and password point into the driver's security information,
// which wipes the password at detach.
struct InfServerState {
    int32_t flags;
    int32_t sessions;              // DBMS sessions open on this server
    uint8_t trans_open;            // with INF_SHARED_CONNECTION
    uint8_t ansi;
    int32_t current;               // current connection: 0 none, 1 group, else a session number
    int32_t shared;                // with INF_SHARED_CONNECTION: the number of the one connection
    const char *group_user;
    const char *group_password;
};

extern char *g_sql_cmd;            // the Level-2 statement text buffer (max_sql_buffer bytes)

InfServerState *inf_server_state(void);

int db_initialize_driver(DbsServer *server);
void init_driver_fixed_properties(DbsServer *server);
void init_driver_fixed_functions(DbsServer *server);
int informix_attach_server(DbsServer *server);
int informix_detach_server(DbsServer *server);
int informix_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length);
int informix_getenv(void *, void *, void *);
// The text informix_getenv returns (null with 505 when a variable is missing).
const char *informix_getenv_text(void);
int get_informix_environment(DbsServer *server);
void initialize_driver_variable_properties(DbsServer *server);

// ---------------------------------------------------------------- sessions
// Statement entry of a row cursor (the fields the statement wrappers use).
enum : int32_t {
    INF_STAGE_PREPARED = 3, INF_STAGE_OPEN = 4, INF_STAGE_EXECUTED = 8, INF_STAGE_FETCHED = 16,
    INF_STAGE_CLOSED = 32, INF_STAGE_INSERT_CURSOR = 128,
};
struct InformixSessionInfo;
struct InfCursorInfo;
struct InfQueryInfo {
    InfQueryInfo *next;            // circular list of the entry's operation
    InfQueryInfo *prev;
    DbsCursor *owner;              // the row cursor the statement belongs to
    InfCursorInfo *block;          // the query block tied to the entry
    int32_t index_number;          // 255: none
    int32_t direction;             // 1 normal, 2 first hash part, 4 second
    int32_t operation;             // 0 lock, 1 locked read, 2 read, 3 update, 4 delete, 5 insert, 6 count
    int32_t stmt;
    int32_t cursor;
    int32_t action;                // of the row request
    int32_t input;                 // bit 1: the statement has input variables
    int32_t stage;
    int32_t block_options;         // bit 32: insert cursor
    int32_t cursor_options;        // bit 4: hold
    int32_t use_stamp;
    InformixSessionInfo *session;
};

struct InformixSessionInfo {
    InfQueryInfo *qinfo;           // the session's statement entries
    char *role;                    // quoted role name: the group followed by "r"
    int32_t session_number;
    uint8_t trans_open;
    uint8_t ansi;
    int32_t cursor_counter;
    void *l2_open, *l2_break;
    int32_t l2_open_count, l2_break_count;
    void *stmt_cache;
    int32_t last_stmt_number;
    int32_t cache_count;
    InfServerState *server;
    int32_t flush_rows;
    int32_t last_stmt;             // statement and cursor numbering
    int32_t limit_reached;
    int32_t reserve;               // reserve statements held
    InfQueryInfo *lists[7];        // statement entries by operation (circular, newest first)
    InfQueryInfo *free_entries;    // entries without statement, linked by next
    int32_t entry_count;
    int32_t last_cursor;
};

extern int32_t inf_session_counter;

int informix_open_session(DbsSession *session);
int informix_close_session(DbsSession *session);
int informix_exec_session(DbsSession *session, int32_t action);
int inf_set_session(int operation, DbsSession *session);
int logon_INFORMIX(const char *database, const char *user, const char *password, InformixSessionInfo *info,
                   int mode);
int logout_INFORMIX(InformixSessionInfo *info, int mode);
int set_isolation(int level);
int group_tran_mgmt(int kind, DbsSession *session);
int serv_start_transaction(DbsSession *session);
int serv_commit_transaction(DbsSession *session);
int serv_abort_transaction(DbsSession *session);
InformixSessionInfo *get_infsession_info(DbsSession *session);

// ---------------------------------------------------------------- error mapping
// A Level-2 cursor's state as the error analysis sets it.
enum : int32_t { INF_L2_NO_MORE_FETCH = 8, INF_L2_END_OF_DATA = 16 };
struct InfL2Cursor {
    int32_t is_select;
    int32_t state;
    int32_t buffered_rows;         // rows waiting in the row buffer
};
int map_error(const char *caption, const sqlca_s *ca);
int map_isam_to_dbs(int32_t isam);
void error_analyse(const char *caption, const sqlca_s *ca);
int infl2_err_analyse(InfL2Cursor *cursor, int operation, int error);
// The client library's text of an SQL code with its first placeholder
// filled by a bounded copy of the message parameter (never used as a format).
void inf_message_text(int32_t code, const char *parameter, char *out, int size);
// The same for a given text: its first "%s", else "%d", else "%c" becomes
// the parameter (at most 71 characters of it).
void inf_fill_placeholder(const char *text, const char *parameter, char *out, int size);

// ---------------------------------------------------------------- statement layer
extern int explain;
int map_to_dbs_error(const char *caption, const sqlca_s *ca);
// One statement measured for the driver's statistics and profile while a
// measurement is active (a timer of the framework's stack around it).
class InfMeasure {
public:
    InfMeasure();
    ~InfMeasure();
    InfMeasure(const InfMeasure &) = delete;
    InfMeasure &operator=(const InfMeasure &) = delete;
    void stop();
    void event(int event);                          // a statistics event
    void prof(int kind);                            // a profile kind
    void sql(const char *text, const char *label);  // a profiled SQL statement
    bool on() const { return on_; }

private:
    bool on_;
    bool stopped_ = false;
    int timer_ = -1;
};
int map_dbs_errno(int32_t action, int error);
int inf_prepare(int stmt, const char *text, int flags);
int inf_declare(int stmt, int cursor, int flags);
int inf_open(int cursor, const sqlda *descriptor, int flags);
int inf_fetch(int cursor, sqlda *descriptor, int timeout);
int inf_execute(int stmt, const sqlda *descriptor, int flags, int timeout);
int inf_put(int cursor, const sqlda *descriptor);
int inf_flush(int cursor);
int inf_close(int cursor);
int inf_close_ignore_err259(int cursor);
int inf_free(int stmt, int cursor, int flags);
sqlda *inf_describe(int stmt);
int32_t inf_rows_processed(void);
int flush_chained_messages(void);
int parse_query(const char *text, InfQueryInfo *entry);
int open_cursor(InfQueryInfo *entry, const sqlda *descriptor);
int fetch_row(InfQueryInfo *entry, sqlda *descriptor);
int execute_into(InfQueryInfo *entry, const sqlda *input, sqlda *output);
int execute_query(InfQueryInfo *entry, const sqlda *descriptor);
int put_query(InfQueryInfo *entry, const sqlda *descriptor);
int flush_cursor(InfQueryInfo *entry);
int close_int_cursor(InfQueryInfo *entry);
int free_qinfo(InfQueryInfo *entry);
int execute_immediate(const char *text);
int db_static_trans(const char *text, int operation);
int set_role(InformixSessionInfo *info);
int set_explain_facility(void);
int make_reserve(int n);
int free_reserve(int n, InformixSessionInfo *info);
int inf_set_current_session(int number);
// Reserve statements each session connection prepares at logon.
inline constexpr int INF_RESERVE_STATEMENTS = 2;

// ---------------------------------------------------------------- entry points of later modules
// Statement entries and cursor limits.
void set_max_cursor_limit(int n);
void set_start_cursor_id(int n, InformixSessionInfo *info);
void set_current_cursor_limit(int n, InformixSessionInfo *info);
int release_qinfo(DbsCursor *cursor, InformixSessionInfo *info, InfQueryInfo *keep);
void reset_q_info(InfQueryInfo *entry);
// Finds or makes the statement entry of a row action (null with 501 or 509).
InfQueryInfo *get_q_info(InformixSessionInfo *info, InfCursorInfo *block, int32_t qep, DbsCursor *owner, int operation,
                         int action, int index);
int rm_q_info(InfQueryInfo *entry);
void set_qinfo_cursor(InfQueryInfo *entry, InfCursorInfo *block);
void add_q_entry(InfQueryInfo **list, InfQueryInfo *entry);
int get_max_cursor_limit(void);
int close_insert_cursors(InformixSessionInfo *info);
void close_all_q_info(InformixSessionInfo *info);
// ROLLBACK WORK closes the hold cursors too: their read entries are marked closed.
void close_hold_q_info(InformixSessionInfo *info);
void close_q_info_all_sessions(void);
void free_q_info(InformixSessionInfo *info);
void reset_use_stamps(DbsSession *session);
// Level-2 cursors and the prepared-statement cache.
void informix_free_l2_cursors(InformixSessionInfo *info);
void free_stmt_pool(InformixSessionInfo *info);
// Statement texts: writes the text of a code into buffer (size bytes) and
// returns its end (inf_map.h has the growing form). A text that does not
// fit is refused: null with 215 and a log entry.
char *make_query(int code, int argument, char *buffer, int size, DbsCursor *cursor);
