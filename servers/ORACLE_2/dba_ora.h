// The Oracle operations of the administration tool dbadm_ora.
//
// A group of the system is an Oracle user that owns the tables, together
// with the role "R_" followed by the group's name; a user of the system is
// an Oracle user holding CONNECT and its group's role. The framework
// (lib/dba) reaches these operations only through the DbaOperationTable
// dba_db_set_drivers fills; they run their statements with the Oracle
// driver's own set-up, client-library binding and native layer.
//
// Invariants:
//  - the administrator's session is logged on at first use and shared by
//    every request of the run that names the same administrator login;
//    the exit operation logs it off;
//  - a name or password reaches a statement only after it was found to be
//    made of letters, digits, "_", "$" and "#": the statements write them
//    unquoted, as Oracle identifiers;
//  - every operation clears the driver error first and returns 0, or 1
//    with the request's DBMS error code and text filled; no text it fills
//    shows a password.
#pragma once

#include <cstdarg>

struct DbaRequest;
struct OraCursor;
struct OraSession;

// The message of a failing logon.
#define MSG_LOGIN_FAILED "Login failed for user '%s'"
// The prefix of a group's role.
inline constexpr char ORA_ROLE_PREFIX[] = "R_";
// Bytes of the buffer OraParseExecSql formats a statement into.
inline constexpr int ORA_PARSE_EXEC_BUFFER = 1036;

// The administrator's session of the run (null until its first use).
extern OraSession *ora_dba_login;

// ---------------------------------------------------------------- logons
// Allocates a session and logs it on: 0 (also when the logon reported a
// character-set mismatch, 402) and *session_out set; another error number
// with *session_out null; 501 without memory.
int OraLogon(OraSession **session_out, const char *user, const char *password);
// Logs off, frees and clears *session; the logoff's result (0 for none).
int OraLogoff(OraSession **session);
// 1 when a temporary logon succeeds (or reports 402), else 0.
int OraLoginIsValid(const char *user, const char *password);
int oramaint_logon(OraSession **session_out, const char *user, const char *password);
int oramaint_logoff(OraSession **session);
// 0 when the login is valid, 1 when not.
int oramaint_login_is_valid(const char *user, const char *password);

// ---------------------------------------------------------------- statements
// One output of OraParseExecSql: external type, size and address; a list
// ends with an entry whose address is null.
struct OraOutput {
    int external_type;
    int size;
    void *address;
};
// Formats a statement (at most ORA_PARSE_EXEC_BUFFER - 1 bytes: a longer
// one is refused, never cut), opens the cursor, parses, defines the
// outputs at positions 1, 2, ... and executes (a time-out gives 215).
// 0, or -1 with the driver error set (the cursor is then closed).
int OraParseExecSql(OraCursor *cursor, OraSession *session, const OraOutput *outputs, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Fetches one row: 0 a row, 1 no further row, -1 error (driver error set).
int OraFetch(OraCursor *cursor, OraSession *session);
// Closes the cursor; the close's result.
int OraClose(OraCursor *cursor, OraSession *session);

// ---------------------------------------------------------------- operations
// The formatted message becomes the request's DBMS error text and the
// driver error its DBMS error code; an Oracle error without a mapping
// (driver error over 1000) adds a blank and Oracle's own text.
void ora_set_dbms_err_info(DbaRequest *request, const char *format, ...) __attribute__((format(printf, 2, 3)));

int oramaint_init(DbaRequest *request);
int oramaint_exit(DbaRequest *request);
int oramaint_add_user(DbaRequest *request);
int oramaint_drop_user(DbaRequest *request);
int oramaint_change_passwd(DbaRequest *request);
int oramaint_add_group(DbaRequest *request);
int oramaint_drop_group(DbaRequest *request);
int oramaint_check_login(DbaRequest *request);

// 1 when text is a non-empty run of letters, digits, "_", "$" and "#".
int ora_dba_valid_name(const char *text);
