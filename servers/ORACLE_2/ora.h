// The Oracle DBMS layer of the driver process dbdrv_ora.
//
// The driver framework reaches this layer only through the function table
// `db_initialize_driver` fills. The client library is never linked: it is
// loaded at run time from the installation named by ORACLE_HOME and every
// entry point is bound by name into a slot (ora_bind.cpp); the native layer
// (ora_native.cpp) is the only code that calls through those slots, and it
// hands back driver error numbers only (ora_error.cpp maps them).
//
// Invariants:
//  - one server attach per process, shared by every session's logon;
//    detached when the last session logs off;
//  - the SIGALRM handler only breaks the remembered session's call and
//    notes the result in sig_atomic_t fields; its trace and message block
//    are written by the interrupted call once it has returned, and the
//    session is forgotten before the alarm is disarmed;
//  - passwords reach the client library as they are, but every trace, the
//    remembered statement text, the fatal SQL log and message blocks show
//    them masked.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "servers/ORACLE_2/ora_oci.h"

struct DbsServer;
struct DbsSession;
struct QdbCursor;

// ---------------------------------------------------------------- resources
enum OraInitBits : int32_t {
    ORA_CHAR_COLUMNS = 0x200,
    ORA_OCI7_CANCEL = 0x400,
    ORA_LOCK_BEFORE_INSERT = 0x1000,
    ORA_LOCK_FOR_UPDATE = 0x2000,
    ORA_LOCK_FOR_DELETE = 0x4000,
    ORA_ARRAY_OPERATIONS = 0x8000,
};
extern int32_t ora_init;
inline int32_t check_init(int32_t mask) { return ora_init & mask; }

// Statement time-out indexes.
enum : int { ORA_TO_SELECT = 0, ORA_TO_INSERT = 1, ORA_TO_UPDATE = 2, ORA_TO_DELETE = 3, ORA_TO_LOCK = 4 };

struct OraEnv {
    char *nls_lang;
    char *nls_sort;
    char *oracle_home;
    char *oracle_service_name;
    char *oracle_sid;
    char *two_task;
    char *oracle_local_template;
    int32_t ora_column_format;
    int32_t ora_sqlnet_compression;
    char *epc_disabled;
    int32_t first_rows_hint;
    int32_t ora_max_array_fetch;
    int32_t ora_max_array_insert;
    int32_t vorn_oracle_prefetch;
    int32_t ansi_outer_join;
    int32_t use_oci7_interface;
    int32_t max_free_cursors;
    int32_t retained_cursors;
    int32_t max_sql_buffer;
    char *sql_trace;
    char *ora_timeout;
    char *ora_alter_session;
    char *ora_default_tablespace;
    char *ora_temporary_tablespace;
    int32_t timeout[5];
};
extern OraEnv ora_env;

// The Oracle properties the framework's property block has no field for.
struct OraServerProperties {
    int32_t first_word;            // 7
    int32_t max_raw_column;        // by ora_column_format
    int32_t size_limit;
    int32_t max_string;
    uint8_t capability[4];
    int16_t indicator_size;
    int32_t array_fetch;           // rows per array fetch
    uint8_t array_insert;          // array insert on
    int32_t max_array_insert;
    int32_t max_tables_joined;
    char quote;                    // identifier quote character, 0 none
};
extern OraServerProperties ora_server;

// Versions: version, release, update, port release, port update.
extern int OracleClientVersion[5];
extern int OracleServerVersion[5];

extern char *sql_cmd;              // the statement text buffer (max_sql_buffer bytes)

// ---------------------------------------------------------------- records
struct OraServerContext {
    OCIEnv *env;
    OCIError *err;
    OCIServer *server;             // created at the first logon
    int32_t pid;
};

struct OraCursor;

struct OraSession {
    OCISvcCtx *svc;                // release 8
    Lda_Def *lda;                  // release 7
    ub1 *hda;
    int32_t open_cursors;
    OraCursor *free_list;
    int32_t free_count;
    OraCursor *break_newest, *break_oldest;
    int32_t break_count;
    OraSession *group;             // the table owner's connection, opened for DDL
    int32_t trans_state;           // 1 read-only transaction, bit 2 a table lock in the group connection
};

enum : int32_t { ORA_C_FREE = 2, ORA_C_BREAK = 4, ORA_C_FETCH_PENDING = 8 };

struct OraCursor {
    OCIStmt *stmt;                 // release 8
    Cda_Def *cda;                  // release 7
    int32_t state;
    QdbCursor *owner;
    OraCursor *break_newer, *break_older;
    OraCursor *next_free;
    bool is_select;                // the owning statement is a SELECT
    char *profile_text;            // the statement last parsed, masked, for the profile (malloc)
};

OraServerContext *ora_server_context(void);

// ---------------------------------------------------------------- set-up
int db_initialize_driver(DbsServer *server);
void initialize_driver_functions(DbsServer *server);
void initialize_driver_fixed_properties(DbsServer *server);
void initialize_driver_variable_properties(DbsServer *server);
int get_oracle_environment(DbsServer *server);
int oracle_attach_server(DbsServer *server);
int oracle_detach_server(DbsServer *server);
int oracle_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length);
int oracle_open_session(DbsSession *session);
int oracle_close_session(DbsSession *session);
int oracle_attach_session(DbsSession *session);
int oracle_detach_session(DbsSession *session);
int set_oracle_session_parameters(DbsSession *session);
int ora_handle_ddinfo(void *session, void *table, void *);
void ora_get_single_row_table_name(char *buffer);
int get_idxopt_info(int question, uint32_t index_option);
// The service name the logon uses (settled at attach).
const char *ora_service_name(void);
// The Oracle session of a framework session.
OraSession *ora_session_of(DbsSession *session);

// ---------------------------------------------------------------- binding
struct OciFuncEntry {
    const char *name;
    void **slot;
    int required;
};
extern OciFuncEntry Oci8FuncArr[];
extern OciFuncEntry Oci7FuncArr[];
int InitOci(void);
// 1 once InitOci succeeded.
int oci_bound(void);
// Forgets the binding (tests: another library next).
void oci_unbind_for_tests(void);

// ---------------------------------------------------------------- native layer
extern OCISvcCtx *PrevCtx;
extern int NrConnections;
extern int nls_checked;
extern char *last_parsed;
extern const char *const call_desc[16];
enum : int {
    ORA_OP_LOGON = 0, ORA_OP_OPEN = 1, ORA_OP_PARSE = 2, ORA_OP_BIND = 3, ORA_OP_DEFINE = 4, ORA_OP_EXECUTE = 5,
    ORA_OP_FETCH = 6, ORA_OP_COMMIT = 7, ORA_OP_ROLLBACK = 8, ORA_OP_CLOSE = 9, ORA_OP_LOGOFF = 10,
    ORA_OP_EXECUTE_FETCH = 11, ORA_OP_MULTI_FETCH = 12, ORA_OP_MULTI_EXECUTE = 13, ORA_OP_CANCEL = 14,
    ORA_OP_READONLY = 15,
};
int ora_initialize(OraServerContext *context);
int ora_finalize(OraServerContext *context);
int ora_logon(const char *user, const char *password, OraSession *session);
int ora_logoff(OraSession *session);
sword oci_link_server(OCISvcCtx *svc, const char *connect_string);
sword oci_unlink_server(void);
const char *oci_local_connect_string(void);
int ora_open_cursor(OraCursor *cursor, OraSession *session);
int ora_parse(OraCursor *cursor, OraSession *session, const char *text);
int ora_bind(OraCursor *cursor, OraSession *session, int number, void *address, int size, int external_type,
             int by_name, int16_t *indicator);
int ora_define(OraCursor *cursor, OraSession *session, int position, void *address, int size, int external_type,
               int16_t *indicator, uint16_t *return_codes);
int ora_multi_execute(OraCursor *cursor, OraSession *session, int timeout, int timeout_error, int iterations,
                      int row_offset, int32_t *rows_out);
int ora_multi_fetch(OraCursor *cursor, OraSession *session, int timeout, int32_t *rows_in_out);
int ora_close_cursor(OraCursor *cursor, OraSession *session);
int ora_cancel_cursor(OraCursor *cursor, OraSession *session);
int ora_exec_sql(OraSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
int ora_exec_sql_timeout(OraSession *session, int timeout, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int ora_commit(OraSession *session);
int ora_rollback(OraSession *session);
int ora_trans_readonly(OraSession *session);
int ora_check_nls_settings(OraSession *session);
int is_ops_logon(const char *user);
// The banner's version into OracleServerVersion (0 when none was found).
int ora_parse_server_banner(const char *banner, int version[5]);
// Resets the process-wide state of the native layer (tests).
void ora_native_reset_for_tests(void);

// ---------------------------------------------------------------- errors, time-outs, fatal log
int ora_error_handle(int operation, OraSession *session, int oracle_code);
// The driver error of an Oracle code (the table alone, no diagnostics).
int ora_map_code(int operation, int oracle_code);
// The number 604 wraps: read behind the second line's "ORA-", 0 when none.
int ora_unwrap_604(const char *text);
sword oci8_get_error(OCIError *err, char *text, sb4 *code);
sword oci7_get_real_error(Lda_Def *lda, char *text, int code);
void log_cursor_info(const Cda_Def *cda);
void scan_timeout_values(const char *text);
int statement_timeout_value(int action);
void set_alarm(unsigned seconds);
void reset_alarm(void);
void ora_alarm_signal_handler(int);
// Remembers the session the alarm handler breaks (null: none).
void ora_alarm_session(OraSession *session);
// Writes the trace and block of a break the handler made (after the call).
void ora_alarm_report(void);
void log_fatal_sql_statement(const char *text);
// The fatal SQL log file this process writes.
const char *ora_fatal_log_name(void);
// Copies text into out (size bytes) with every password of an IDENTIFIED BY
// clause replaced by asterisks.
void ora_mask_password(const char *text, char *out, size_t size);
std::string ora_masked(const char *text);
extern char ora_error_text[512];
void ora_error_reset_for_tests(void);
