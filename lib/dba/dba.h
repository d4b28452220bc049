// The database administration tools' framework: the command line or a
// batch file becomes a request, the request is checked for completeness,
// the driver information files (users and groups files) are kept in step
// with the database, and every outcome is one result line.
//
// A tool is this framework plus one DBMS-specific set of operations that it
// reaches only through the request's DbaOperationTable; the tool supplies
// dba_db_set_drivers, which fills the table (and the driver properties of
// the server record that the information-file layer reads), and its main
// calls dba_main.
//
// Invariants:
//  - one DbaRequest lives for the run and is reused for every batch line;
//    every text field is cleared between lines and passwords are wiped;
//  - a file change is made between a prepare and a commit or rollback
//    inside one operation: a failing DBMS operation rolls the file back, so
//    no changed information file is left behind by a DBMS failure;
//  - clear passwords live only in the request: the argument vector is
//    overwritten at once, batch files hold scrambled passwords, and the
//    debug log masks every password value.
#pragma once

#include <cstdint>
#include <cstdio>

struct DbsServer;
struct DbaRequest;

// ---------------------------------------------------------------- operations
// Every slot takes the request and returns 0 for success, DBA_DBMS_KIND3 for
// a DBMS failure reported with status -2, any other nonzero value for a
// failure reported with status -1. An empty slot counts as success.
typedef int (*DbaOperation)(DbaRequest *request);

struct DbaOperationTable {
    DbaOperation init;                    // 1: before the first operation that needs the DBMS
    DbaOperation exit;                    // 2: at the end of the run, when init was done
    DbaOperation add_user;                // 3: -a
    DbaOperation drop_user;               // 4: -d
    DbaOperation change_user_password;    // 5: -r
    DbaOperation add_group;               // 6: -A
    DbaOperation drop_group;              // 7: -D
    DbaOperation change_group_password;   // 8: -R
    DbaOperation verify_login;            // 9: -h
    DbaOperation print_usage;             // 10: after the framework's usage text (-U)
};

inline constexpr int DBA_DBMS_KIND3 = 3;

// The request's operation.
enum DbaOperationCode : int32_t {
    DBA_OP_NONE = 0,
    DBA_OP_ADD_USER = 1,
    DBA_OP_DROP_USER = 2,
    DBA_OP_CHANGE_USER_PASSWORD = 3,
    DBA_OP_ADD_GROUP = 4,
    DBA_OP_DROP_GROUP = 5,
    DBA_OP_CHANGE_GROUP_PASSWORD = 6,
    DBA_OP_VERIFY_LOGIN = 7,
    DBA_OP_EXPORT_ENV = 8,
    DBA_OP_USAGE = 9,
};

// Bits of DbaRequest::state and DbaRequest::flags.
enum : int32_t { DBA_STATE_INIT_DONE = 0x1 };
enum : uint8_t { DBA_FLAG_ADMIN = 0x1, DBA_FLAG_NO_FILES = 0x2, DBA_FLAG_BATCH = 0x4 };

// Kinds of put_mesg (the result line's two status numbers).
enum DbaMessageKind : int {
    DBA_MSG_SUCCESS = 0,      // 0, 0
    DBA_MSG_REQUEST = 1,      // -1, -1: options, validation, information-file consistency
    DBA_MSG_SYSTEM = 2,       // -1, errno (or -1)
    DBA_MSG_DBMS = 3,         // -1, DBMS error code (or -1), DBMS error text in brackets
    DBA_MSG_DBMS_KIND3 = 4,   // -2, DBMS error code (or -1), DBMS error text in brackets
};

// Sizes. A user of the system has at most 8 characters; every other text
// field holds what a batch argument may hold and more; a command-line
// value that does not fit is a request error, never cut.
inline constexpr int DBA_VORN_USER_MAX = 8;
inline constexpr int DBA_TEXT_SIZE = 256;
inline constexpr int DBA_ERROR_TEXT_SIZE = 4096;
// Batch lines: at most 1024 bytes, 63 arguments of at most 63 characters.
inline constexpr int DBA_BATCH_LINE_MAX = 1024;
inline constexpr int DBA_BATCH_ARGS_MAX = 63;
inline constexpr int DBA_BATCH_ARG_MAX = 63;
// Length of a scrambled password: a value of this length starting with "-"
// is a value, not the next option.
inline constexpr int DBA_SCRAMBLED_LENGTH = 32;

struct DbaRequest {
    int32_t state;                  // DBA_STATE_INIT_DONE
    uint8_t flags;                  // DBA_FLAG_*
    int32_t status;                 // -1 after an option error
    int32_t dbms_error_code;        // filled by the DBMS operation
    int32_t operation;              // DbaOperationCode
    char vorn_user[DBA_TEXT_SIZE];          // -a, -d, -r
    char dbms_user[DBA_TEXT_SIZE];          // -m; taken from the users file by drop user
    char group[DBA_TEXT_SIZE];              // -G, -A, -D, -R
    char admin_user[DBA_TEXT_SIZE];         // -c
    char current_password[DBA_TEXT_SIZE];   // -o
    char user_password[DBA_TEXT_SIZE];      // -p
    char group_password[DBA_TEXT_SIZE];     // -P
    char admin_password[DBA_TEXT_SIZE];     // -i
    char *env_list;                         // -O (allocated copy, or null)
    char dbms_error_text[DBA_ERROR_TEXT_SIZE];  // printed in brackets after a failed DBMS operation
    FILE *output;                   // result lines: the -q file, else standard output
    FILE *batch;                    // the -b file
    DbsServer *server;              // driver properties: information files, quote character
    DbaOperationTable operations;
    int debug_log;                  // descriptor of the debug log, -1 = none
    int debug_lock_depth;           // nested dba_lock_log calls
    int32_t work;                   // the DBMS operations' work word
    void *dbms_data;                // the DBMS operations' own state
};

// One line of a batch file split into arguments (the program-name position
// is empty). Lines are read whole; a line, an argument or an argument count
// over the limits is refused, never cut.
struct DbaBatchFile {
    FILE *stream;
    long line_number;
    char line[DBA_BATCH_LINE_MAX + 2];
    int argc;
    char *argv[DBA_BATCH_ARGS_MAX + 2];
    char args[DBA_BATCH_LINE_MAX + 2];
};

// ---------------------------------------------------------------- framework
// The run of a tool: version, start-up, options, dispatch, exit code.
int dba_main(int argc, char **argv);

// 0, 1 for an option error, 2 when a file cannot be opened.
int get_options(int argc, char **argv, DbaRequest *request);
// 0 or 1.
int validate_input(DbaRequest *request);
int process_cmdline(DbaRequest *request);
// 0 when every line succeeded, else 1.
int process_batch(DbaRequest *request);
// The usage text on standard output.
void dba_print_usage(DbaRequest *request);

// One result line on the output stream (flushed), copied into the debug log.
void put_mesg(DbaRequest *request, int kind, const char *format, ...) __attribute__((format(printf, 3, 4)));
// A formatted text in the debug log (nothing when there is none).
void dba_debug(DbaRequest *request, const char *format, ...) __attribute__((format(printf, 2, 3)));

// 0 or 1.
int dba_add_user(DbaRequest *request);
int dba_drop_user(DbaRequest *request);
int dba_change_user_password(DbaRequest *request);
int dba_add_group(DbaRequest *request);
int dba_drop_group(DbaRequest *request);
int dba_change_group_password(DbaRequest *request);
int dba_export_env_var(DbaRequest *request);

// 1 and the user of the system copied to out (DBA_TEXT_SIZE bytes) when a
// line of the users file has that DBMS user, else 0 and an empty out.
int dbms_to_vorn_user(DbaRequest *request, const char *dbms_user, char *out);

// The debug log ($DBALOG set: $DBALOG_NAME or "dba.log").
int dba_init_logging(DbaRequest *request);
void dba_exit_logging(DbaRequest *request);
// mode 1 locks, 2 unlocks (nested).
int dba_lock_log(DbaRequest *request, int mode);

// The work records of the server's user and group information; 0 or -1.
int dba_alloc_dbs_structs(DbaRequest *request);
void dba_free_dbs_structs(DbaRequest *request);

// Supplied by each tool: fills request->operations (and the server's
// driver properties); 0 or nonzero on failure.
int dba_db_set_drivers(DbaRequest *request);
// Puts the tools' message functions in place of the driver's (done as the
// program starts; see tool_mesg.cpp).
int dba_install_message_hooks(void);

// ---------------------------------------------------------------- helpers
// The path of the users and groups files of the tool's driver.
const char *dba_users_file(const DbaRequest *request);
const char *dba_groups_file(const DbaRequest *request);
// Copies text into a DBA_TEXT_SIZE field; -1 (field empty) when it does not fit.
int dba_set_text(char *field, const char *text);
// Wipes a password or other secret held in a buffer.
void dba_wipe(void *buffer, size_t length);
// Formats the DBMS error text of the request (cut at its size).
void dba_set_error_text(DbaRequest *request, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends to the DBMS error text (cut at its size).
void dba_add_error_text(DbaRequest *request, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Clears every per-request field (between batch lines), wiping passwords.
void dba_reset_request(DbaRequest *request);
// Splits the current line of the batch file; 0, or -1 with a request-error
// text in message (at least 128 bytes) when a limit is passed.
int dba_split_batch_line(DbaBatchFile *batch, char *message, size_t size);
// Copies line into out (size bytes) with the values of -p, -P, -i and -o
// replaced by "********".
void dba_mask_passwords(const char *line, char *out, size_t size);
// Overwrites the values of -p, -P, -i and -o in the argument vector so that
// the process list does not show them (the values must be copied first).
void dba_hide_passwords(int argc, char **argv);
