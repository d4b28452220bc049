// The Oracle operations of dbadm_ora: logons, the one-shot statements of
// the user and group administration, and the DBMS error information of a
// failed request.
//
// Statements name users, groups and passwords unquoted; every value is
// checked before the first statement of an operation is built, so that a
// bad value fails the operation with nothing run. The administrator's
// session is kept for the run, but only for the login it was made with: a
// request naming another administrator (or another password) logs on anew.
#include "servers/ORACLE_2/dba_ora.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "lib/dba/dba.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/qdb/qdb_info.h"
#include "servers/ORACLE_2/ora.h"

// Carries out user and group requests by formatting Oracle statements and running them in the
// administrator's session or in one logged on for the request alone. Each operation clears the old
// error, checks the values it will write into statements, obtains a session, then runs its
// statements in order. The driver error travels in the global dbs_errno: ora_set_dbms_err_info
// copies it into the request, so it must still hold the failure at that moment. The init operation
// has to succeed before the others, and exit releases what init and the kept session hold.
OraSession *ora_dba_login;

namespace {

// A logon can report this and still be usable; OraLogon decides by whether a handle was left in
// the session.
constexpr int NLS_MISMATCH = 402;
// Oracle errors as driver errors (unmapped: 1000 + the Oracle number).
constexpr int USER_OR_ROLE_MISSING = 2917;   // ORA-01917
// The drop operations count a missing user or role as already dropped, so a drop can be repeated
// after a partial failure.
constexpr int USER_MISSING = 2918;           // ORA-01918
constexpr int ROLE_MISSING = 2919;           // ORA-01919
// oramaint_add_group accepts this one, so adding a group again goes on to the grant.
constexpr int ROLE_EXISTS = 2921;            // ORA-01921
constexpr size_t ORACLE_TEXT_SIZE = 4096;

// The login the administrator session was made with (wiped at logoff).
std::string dba_admin_user, dba_admin_password;
// The session the last statement ran on: release 7 reads an error's text
// through its data area.
OraSession *dba_last_session;

// Overwrites the characters before clearing, because clear() alone only resets the length and
// would leave a password in the string's storage.
void dba_ora_wipe(std::string &s)
{
    if (!s.empty())
        dba_wipe(s.data(), s.size());
    s.clear();
}

// The flag selects whose session does the work in adding a user and dropping a group; in a
// password change it decides whether anything is changed at all.
bool dba_admin(const DbaRequest *r) { return (r->flags & DBA_FLAG_ADMIN) != 0; }

// Runs one formatted statement on the session with the native layer's
// one-shot routine; 0 or the driver error.
int dba_ora_exec(OraSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Besides running the statement, leaves two things for ora_set_dbms_err_info: the result in
// dbs_errno, and the session in dba_last_session. The caller must therefore report a failure
// before running another statement.
int dba_ora_exec(OraSession *session, const char *format, ...)
{
    char text[ORA_PARSE_EXEC_BUFFER];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, without the final zero. With the 1036-byte
    // buffer a statement of 1035 characters runs and one of 1036 is refused, since a cut statement
    // could mean something else.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        dba_wipe(text, sizeof text);
        return dbs_errno = DBS_ILLEGAL_STATE;
    }
    dba_last_session = session;
    // ora_exec_sql formats its argument again, so the finished text goes in as data for "%s"; a
    // percent sign in it would otherwise be read as a conversion.
    int rc = ora_exec_sql(session, "%s", text);
    // The text may contain a password after IDENTIFIED BY, so the stack copy is erased on this
    // path as well as on the refusal above.
    dba_wipe(text, sizeof text);
    dbs_errno = rc;
    return rc;
}

// The administrator's session for this request's login.
int dba_admin_session(DbaRequest *r, OraSession **out)
{
    // Both parts of the login are compared. A request with the same name but another password must
    // prove itself by a new logon instead of using the session already open.
    if (ora_dba_login && (dba_admin_user != r->admin_user || dba_admin_password != r->admin_password)) {
        OraLogoff(&ora_dba_login);
        dba_ora_wipe(dba_admin_user);
        dba_ora_wipe(dba_admin_password);
    }
    if (!ora_dba_login) {
        int rc = OraLogon(&ora_dba_login, r->admin_user, r->admin_password);
        if (rc != 0) {
            dbs_errno = rc;
            // dbs_errno is set just before this call because the message function takes the error
            // code from there.
            ora_set_dbms_err_info(r, MSG_LOGIN_FAILED, r->admin_user);
            return 1;
        }
        // The login is remembered only after a successful logon. After a failure the session
        // pointer is null and both strings are empty, so the next request simply tries again.
        dba_admin_user = r->admin_user;
        dba_admin_password = r->admin_password;
    }
    *out = ora_dba_login;
    return 0;
}

// A session of its own, logged off when it goes out of scope.
struct DbaOwnSession {
    OraSession *session = nullptr;
    DbaOwnSession() = default;
    // A copy would hold the same pointer, and the session would be logged off and freed twice.
    DbaOwnSession(const DbaOwnSession &) = delete;
    DbaOwnSession &operator=(const DbaOwnSession &) = delete;
    // Covers the early error returns, so an operation needs no logoff of its own on each of them.
    ~DbaOwnSession() { close(); }
    // May be called early: OraLogoff sets the pointer to null, and the destructor's second call
    // then does nothing.
    void close()
    {
        if (!session)
            return;
        // The logoff may change dbs_errno, so the number is put back for the caller that still has
        // to return or report it.
        int keep = dbs_errno;
        OraLogoff(&session);
        dbs_errno = keep;
    }
};

// The check of the values a step writes into its statement: on a bad one
// the step's failure message and 1.
bool dba_bad_value(DbaRequest *r, const char *value, const char *format, const char *a, const char *b = nullptr)
{
    // The result is true for a bad value, so callers can chain several checks with || and stop at
    // the first failure.
    if (ora_dba_valid_name(value))
        return false;
    // No statement has run, so the request gets code 0 and the plain message, without an Oracle
    // text left from something earlier.
    dbs_errno = 0;
    // The second argument serves messages that show a role as prefix plus group name, such as "R_"
    // and "sales".
    if (b)
        ora_set_dbms_err_info(r, format, a, b);
    else
        ora_set_dbms_err_info(r, format, a);
    return true;
}

// The two tablespace statements of a new user or group.
int dba_set_tablespaces(DbaRequest *r, OraSession *s, const char *name)
{
    const char *def = ora_env.ora_default_tablespace;
    // A tablespace setting that is null or empty skips its statement and leaves the user's
    // tablespace as it is. The statement runs inside the condition, so the message is written only
    // when it was tried and failed.
    if (def && *def && dba_ora_exec(s, "ALTER USER %s DEFAULT TABLESPACE %s", name, def) != 0) {
        ora_set_dbms_err_info(r, "Could not set default tablespace for Oracle user '%s'", name);
        return 1;
    }
    const char *temp = ora_env.ora_temporary_tablespace;
    if (temp && *temp && dba_ora_exec(s, "ALTER USER %s TEMPORARY TABLESPACE %s", name, temp) != 0) {
        ora_set_dbms_err_info(r, "Could not set temporary tablespace for Oracle user '%s'", name);
        return 1;
    }
    return 0;
}

void dba_clear(DbaRequest *r)
{
    // A request can be reused and dbs_errno is global, so an earlier failure would otherwise show
    // up in this operation's result.
    dbs_errno = 0;
    r->dbms_error_code = 0;
    r->dbms_error_text[0] = 0;
}

}  // namespace

int ora_dba_valid_name(const char *text)
{
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        // The ranges are spelled out instead of using isalnum, whose answer depends on the locale.
        // "R_sales1" passes, while "a b", "x;y" and a quoted name fail at the first foreign
        // character.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '$' || c == '#';
        if (!ok)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- logons

int OraLogon(OraSession **session_out, const char *user, const char *password)
{
    *session_out = nullptr;
    // The memory must start zeroed: the tests below read a non-null svc or lda as a logon that is
    // still open.
    auto *s = static_cast<OraSession *>(std::calloc(1, sizeof(OraSession)));
    if (!s)
        return dbs_errno = DBS_MEMORY;
    int rc = ora_logon(user ? user : "", password ? password : "", s);
    // With both handles null the mismatch left no open logon, so a second attempt is needed. With
    // a handle set, this step is skipped and the session is used as it is.
    if (rc == NLS_MISMATCH && !s->svc && !s->lda) {
        // The character-set check took its logon back; it is made once per
        // process, so the second logon is the session the tool goes on with.
        nls_checked = 1;
        rc = ora_logon(user ? user : "", password ? password : "", s);
    }
    // The mismatch is only a report when a handle exists, so it becomes success here, after the
    // first or the second attempt.
    if (rc == NLS_MISMATCH && (s->svc || s->lda))
        rc = 0;
    if (rc != 0) {
        // A failed logon can leave a handle behind, which has to be released before the record
        // holding it is freed. rc was saved first, so the logoff cannot replace the error
        // returned.
        if (s->svc || s->lda)
            ora_logoff(s);
        std::free(s);
        return dbs_errno = rc;
    }
    *session_out = s;
    return 0;
}

int OraLogoff(OraSession **session)
{
    // Accepts a null address and a null session, so callers need not know whether a logon ever
    // took place.
    if (!session || !*session)
        return 0;
    OraSession *s = *session;
    *session = nullptr;
    // The error report reads through dba_last_session, so a pointer to this session must not
    // outlive the memory freed below.
    if (dba_last_session == s)
        dba_last_session = nullptr;
    int rc = ora_logoff(s);
    std::free(s);
    return rc;
}

int OraLoginIsValid(const char *user, const char *password)
{
    // The only test is a real logon, so a refused login leaves its driver error in dbs_errno,
    // which oramaint_check_login then reports.
    OraSession *s = nullptr;
    if (OraLogon(&s, user, password) != 0)
        return 0;
    OraLogoff(&s);
    return 1;
}

int oramaint_logon(OraSession **session_out, const char *user, const char *password)
{
    return OraLogon(session_out, user, password);
}

int oramaint_logoff(OraSession **session) { return OraLogoff(session); }

int oramaint_login_is_valid(const char *user, const char *password) { return OraLoginIsValid(user, password) ? 0 : 1; }

// ---------------------------------------------------------------- statements

int OraParseExecSql(OraCursor *cursor, OraSession *session, const OraOutput *outputs, const char *format, ...)
{
    char text[ORA_PARSE_EXEC_BUFFER];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        dba_wipe(text, sizeof text);
        dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    // Set before the first call on the cursor, so that a failure in opening it can already be
    // explained through this session.
    dba_last_session = session;
    // From here rc works as a chain: each later step runs only while it is 0, and the first error
    // falls through to the common cleanup.
    int rc = ora_open_cursor(cursor, session);
    if (rc == 0)
        rc = ora_parse(cursor, session, text);
    dba_wipe(text, sizeof text);
    // Column positions in Oracle start at 1. A list of two entries and the null end entry defines
    // positions 1 and 2; a null list defines none.
    for (int position = 1; rc == 0 && outputs && outputs->address; ++outputs, ++position)
        rc = ora_define(cursor, session, position, outputs->address, outputs->size, outputs->external_type, nullptr,
                        nullptr);
    // A SELECT executes with 0 iterations, which fetches nothing yet and leaves the rows to
    // OraFetch; another statement needs 1 iteration to run once. is_select must be right by this
    // point.
    if (rc == 0)
        rc = ora_multi_execute(cursor, session, 0, DBS_ILLEGAL_STATE, cursor->is_select ? 0 : 1, 0, nullptr);
    if (rc != 0) {
        // The cursor is closed before dbs_errno is set, so the close cannot hide the error that
        // caused it.
        ora_close_cursor(cursor, session);
        dbs_errno = rc;
        return -1;
    }
    return 0;
}

int OraFetch(OraCursor *cursor, OraSession *session)
{
    // Goes in as the number of rows wanted and comes back as the number delivered.
    int32_t rows = 1;
    int rc = ora_multi_fetch(cursor, session, 0, &rows);
    // The end of the rows shows up either as error 110 or as success with 0 rows. Both return 1
    // with dbs_errno cleared, because running out of rows is no failure.
    if (rc == 110 || (rc == 0 && rows == 0)) {
        dbs_errno = 0;
        return 1;
    }
    return rc == 0 ? 0 : -1;
}

int OraClose(OraCursor *cursor, OraSession *session) { return ora_close_cursor(cursor, session); }

// ---------------------------------------------------------------- error information

void ora_set_dbms_err_info(DbaRequest *r, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->dbms_error_text, sizeof r->dbms_error_text, format, ap);
    va_end(ap);
    // Callers must have put the failure into dbs_errno by now; this function receives no error
    // number of its own.
    r->dbms_error_code = dbs_errno;
    // Up to 1000 the number is a driver error, for which the message stands alone. Above it the
    // Oracle number is recovered by subtraction: 2918 gives 1918.
    if (dbs_errno <= 1000)
        return;
    int code = dbs_errno - 1000;
    char oracle[ORACLE_TEXT_SIZE] = {};
    if (ora_env.use_oci7_interface) {
        // The release 7 text needs the session's data area; without one the buffer stays empty and
        // only the formatted message is reported.
        if (dba_last_session && dba_last_session->lda)
            oerhms(dba_last_session->lda, static_cast<sb2>(code), reinterpret_cast<text *>(oracle), sizeof oracle);
    } else if (OraServerContext *c = ora_server_context(); c && c->err) {
        // Reads the first diagnostic record of the shared error handle. Later client calls can
        // replace it, so the report has to come before any cleanup statement.
        sb4 got = 0;
        OCIErrorGet(c->err, 1, nullptr, &got, reinterpret_cast<text *>(oracle), sizeof oracle, OCI_HTYPE_ERROR);
    }
    // Guarantees an end for strlen even if the client library filled the whole buffer.
    oracle[sizeof oracle - 1] = 0;
    size_t n = std::strlen(oracle);
    if (n && oracle[n - 1] == '\n')
        oracle[--n] = 0;
    if (!n)
        return;
    // Oracle's text may quote the statement: its passwords stay masked.
    std::string masked = ora_masked(oracle);
    // The message above is already terminated inside its field, so used is smaller than the field
    // size and the subtraction cannot wrap. A long Oracle text is cut at the end of the field.
    size_t used = std::strlen(r->dbms_error_text);
    std::snprintf(r->dbms_error_text + used, sizeof r->dbms_error_text - used, " %s", masked.c_str());
}

// ---------------------------------------------------------------- the operation table

int dba_db_set_drivers(DbaRequest *request)
{
    // User and group password changes share one function, which tells them apart by the request's
    // operation code.
    request->operations = DbaOperationTable{
        .init = oramaint_init,
        .exit = oramaint_exit,
        .add_user = oramaint_add_user,
        .drop_user = oramaint_drop_user,
        .change_user_password = oramaint_change_passwd,
        .add_group = oramaint_add_group,
        .drop_group = oramaint_drop_group,
        .change_group_password = oramaint_change_passwd,
        .verify_login = oramaint_check_login,
        .print_usage = nullptr,
    };
    // The information files' paths are wanted before the first operation.
    if (request->server)
        initialize_driver_fixed_properties(request->server);
    return 0;
}

// ---------------------------------------------------------------- init and exit

int oramaint_init(DbaRequest *r)
{
    dba_clear(r);
    DbsServer *server = r->server ? r->server : &static_server;
    // A server already in use stays the current one, so dbs_server and the request's server can be
    // two different objects; oramaint_exit allows for that.
    if (!dbs_server)
        dbs_server = server;
    auto *context = static_cast<OraServerContext *>(std::calloc(1, sizeof(OraServerContext)));
    if (!context) {
        r->dbms_error_code = dbs_errno = DBS_MEMORY;
        return 1;
    }
    // Frees the context of an earlier init before replacing it. From here the server's property
    // block owns the new one, also when a later step fails, so the error returns below do not free
    // it.
    std::free(server->properties.layer_data);
    server->properties.layer_data = context;
    // No security information is read: every login comes from the request.
    if (db_initialize_driver(server) < 0 || dbs_set_resources() < 0 || get_oracle_environment(server) < 0) {
        r->dbms_error_code = dbs_errno;
        return 1;
    }
    initialize_driver_variable_properties(server);
    // The native layer measures nothing in this program.
    server->stat_active = server->prof_active = 0;
    context->pid = static_cast<int32_t>(getpid());
    if (ora_initialize(context) < 0) {
        // The driver's diagnostic block is not written by a tool: the
        // result line names the cause.
        ora_set_dbms_err_info(r, "%s", oci_bound() ? "Initialization of the Oracle client libraries failed."
                                                   : "Could not load shared Oracle library");
        return 1;
    }
    return 0;
}

int oramaint_exit(DbaRequest *r)
{
    dba_clear(r);
    // The session is logged off first, while the environment that ora_finalize takes down still
    // exists.
    OraLogoff(&ora_dba_login);
    dba_ora_wipe(dba_admin_user);
    dba_ora_wipe(dba_admin_password);
    DbsServer *server = r->server ? r->server : dbs_server;
    if (OraServerContext *c = ora_server_context()) {
        ora_finalize(c);
        std::free(c);
        // Either server object may point to the freed context, so both are compared and cleared; a
        // later init would otherwise free it again.
        if (server && server->properties.layer_data == c)
            server->properties.layer_data = nullptr;
        if (dbs_server && dbs_server->properties.layer_data == c)
            dbs_server->properties.layer_data = nullptr;
    }
    std::free(sql_cmd);
    sql_cmd = nullptr;
    return 0;
}

// ---------------------------------------------------------------- users

int oramaint_add_user(DbaRequest *r)
{
    dba_clear(r);
    const char *user = r->dbms_user;
    // The group is checked too, because it becomes part of the role name in the grant. The group's
    // password is not, as it goes only to a logon and never into a statement.
    if (dba_bad_value(r, user, "Could not create Oracle user '%s'", user) ||
        dba_bad_value(r, r->user_password, "Could not create Oracle user '%s'", user) ||
        dba_bad_value(r, r->group, "Could not grant priviliges to user '%s'", user))
        return 1;
    OraSession *s = nullptr;
    // Declared outside the branch so that a group logon lasts until the last statement; with an
    // administrator it stays empty.
    DbaOwnSession group_session;
    if (dba_admin(r)) {
        if (dba_admin_session(r, &s))
            return 1;
    } else {
        // Without the administrator flag the group's own Oracle user creates the user and grants
        // the role.
        int rc = OraLogon(&group_session.session, r->group, r->group_password);
        if (rc != 0) {
            dbs_errno = rc;
            ora_set_dbms_err_info(r, MSG_LOGIN_FAILED, r->group);
            return 1;
        }
        s = group_session.session;
    }
    // Remembers whether this call made the user, so that a failed grant never drops one that
    // existed before.
    bool created = false;
    // If the user can already log on with this password, it is kept and only receives the grant.
    // If the name exists with another password, CREATE USER is tried and Oracle's refusal is
    // reported.
    if (!OraLoginIsValid(user, r->user_password)) {
        if (dba_ora_exec(s, "CREATE USER %s IDENTIFIED BY %s", user, r->user_password) != 0) {
            ora_set_dbms_err_info(r, "Could not create Oracle user '%s'", user);
            return 1;
        }
        created = true;
    }
    // For user "ann" in group "sales" this gives "GRANT connect, R_sales TO ann".
    if (dba_ora_exec(s, "GRANT connect, %s%s TO %s", ORA_ROLE_PREFIX, r->group, user) != 0) {
        // The message is filled before the DROP below, which would overwrite both dbs_errno and
        // Oracle's own error text.
        ora_set_dbms_err_info(r, "Could not grant priviliges to user '%s'", user);
        if (created) {
            // The new user goes again; the grant's error is the one reported.
            int keep = dbs_errno;
            dba_ora_exec(s, "DROP USER %s", user);
            dbs_errno = keep;
        }
        return 1;
    }
    if (dba_set_tablespaces(r, s, user))
        return 1;
    group_session.close();
    return 0;
}

int oramaint_drop_user(DbaRequest *r)
{
    dba_clear(r);
    const char *user = r->dbms_user;
    if (dba_bad_value(r, user, "Could not drop Oracle login for user '%s'", user))
        return 1;
    OraSession *s = nullptr;
    // Dropping a user goes through the administrator login whatever the request's flags say.
    if (dba_admin_session(r, &s))
        return 1;
    int rc = dba_ora_exec(s, "DROP USER %s", user);
    // A missing user already is the wanted result, so its error number is cleared and success
    // returned.
    if (rc == 0 || rc == USER_MISSING) {
        dbs_errno = 0;
        return 0;
    }
    ora_set_dbms_err_info(r, "Could not drop Oracle login for user '%s'", user);
    return 1;
}

int oramaint_change_passwd(DbaRequest *r)
{
    dba_clear(r);
    bool user_op = r->operation == DBA_OP_CHANGE_USER_PASSWORD;
    const char *target = user_op ? r->dbms_user : r->group;
    const char *password = user_op ? r->user_password : r->group_password;
    // A named administrator logs on for the change. With an empty name the target logs on itself
    // with its current password, which works because Oracle lets users change their own password.
    bool by_admin = r->admin_user[0] != 0;
    const char *login = by_admin ? r->admin_user : target;
    const char *login_password = by_admin ? r->admin_password : r->current_password;
    // Without the flag no statement runs: the result only says whether the chosen login is
    // accepted.
    if (!dba_admin(r))
        return OraLoginIsValid(login, login_password) ? 0 : 1;
    if (dba_bad_value(r, target, "Could not change Oracle password for user '%s'", target) ||
        dba_bad_value(r, password, "Could not change Oracle password for user '%s'", target))
        return 1;
    OraSession *s = nullptr;
    DbaOwnSession own;
    if (by_admin) {
        if (dba_admin_session(r, &s))
            return 1;
    } else {
        int rc = OraLogon(&own.session, login, login_password);
        if (rc != 0) {
            dbs_errno = rc;
            ora_set_dbms_err_info(r, MSG_LOGIN_FAILED, login);
            return 1;
        }
        s = own.session;
    }
    if (dba_ora_exec(s, "ALTER USER %s IDENTIFIED BY %s", target, password) != 0) {
        ora_set_dbms_err_info(r, "Could not change Oracle password for user '%s'", target);
        return 1;
    }
    return 0;
}

int oramaint_check_login(DbaRequest *r)
{
    dba_clear(r);
    // Name and password go only to a logon and not into a statement, so the identifier check is
    // not needed here.
    if (OraLoginIsValid(r->dbms_user, r->user_password))
        return 0;
    // Makes sure a refused login never reports code 0.
    if (dbs_errno == 0)
        dbs_errno = 540;
    ora_set_dbms_err_info(r, MSG_LOGIN_FAILED, r->dbms_user);
    return 1;
}

// ---------------------------------------------------------------- groups

int oramaint_add_group(DbaRequest *r)
{
    dba_clear(r);
    const char *group = r->group;
    if (dba_bad_value(r, group, "Could not create Oracle user for group '%s'", group) ||
        dba_bad_value(r, r->group_password, "Could not create Oracle user for group '%s'", group))
        return 1;
    OraSession *s = nullptr;
    if (dba_admin_session(r, &s))
        return 1;
    // CREATE USER runs only if the logon fails, so an existing group user with this password is
    // taken over. The tablespaces, role and grant below are then applied to it as to a new one.
    if (!OraLoginIsValid(group, r->group_password) &&
        dba_ora_exec(s, "CREATE USER %s IDENTIFIED BY %s", group, r->group_password) != 0) {
        ora_set_dbms_err_info(r, "Could not create Oracle user for group '%s'", group);
        return 1;
    }
    if (dba_set_tablespaces(r, s, group))
        return 1;
    // The role has to exist before the grant that names it. For group "sales" the two statements
    // are "CREATE ROLE R_sales" and "GRANT connect, resource, R_sales TO sales".
    int rc = dba_ora_exec(s, "CREATE ROLE %s%s", ORA_ROLE_PREFIX, group);
    if (rc != 0 && rc != ROLE_EXISTS) {
        ora_set_dbms_err_info(r, "Could not create role '%s%s'", ORA_ROLE_PREFIX, group);
        return 1;
    }
    if (dba_ora_exec(s, "GRANT connect, resource, %s%s TO %s", ORA_ROLE_PREFIX, group, group) != 0) {
        ora_set_dbms_err_info(r, "Could not grant priviliges to user '%s'", group);
        return 1;
    }
    dbs_errno = 0;
    return 0;
}

int oramaint_drop_group(DbaRequest *r)
{
    dba_clear(r);
    const char *group = r->group;
    if (dba_bad_value(r, group, "Could not drop Oracle role '%s%s'", ORA_ROLE_PREFIX, group))
        return 1;
    // The administrator drops both the group's user and its role; the group's own login, further
    // down, drops the role only and leaves the user in place.
    if (dba_admin(r)) {
        OraSession *s = nullptr;
        if (dba_admin_session(r, &s))
            return 1;
        // The group's user goes first: a group that still owns tables is
        // refused there, and then keeps its role and the grants made to it.
        int rc = dba_ora_exec(s, "DROP USER %s", group);
        // A user that is already gone does not stop the operation, so a repeated drop still
        // reaches the role.
        if (rc != 0 && rc != USER_OR_ROLE_MISSING && rc != USER_MISSING) {
            ora_set_dbms_err_info(r, "Could not drop Oracle user '%s'", group);
            return 1;
        }
        rc = dba_ora_exec(s, "DROP ROLE %s%s", ORA_ROLE_PREFIX, group);
        if (rc != 0 && rc != USER_OR_ROLE_MISSING && rc != ROLE_MISSING) {
            ora_set_dbms_err_info(r, "Could not drop Oracle role '%s%s'", ORA_ROLE_PREFIX, group);
            return 1;
        }
        // An accepted "missing" error may still be in dbs_errno, and success should not leave an
        // error number behind.
        dbs_errno = 0;
        return 0;
    }
    DbaOwnSession own;
    if (int rc = OraLogon(&own.session, group, r->group_password); rc != 0) {
        r->dbms_error_code = rc;
        return 1;
    }
    // The role name is the same prefix and group as in oramaint_add_group, and a role already
    // missing again counts as dropped.
    int rc = dba_ora_exec(own.session, "DROP ROLE %s%s", ORA_ROLE_PREFIX, group);
    if (rc != 0 && rc != USER_OR_ROLE_MISSING && rc != ROLE_MISSING) {
        ora_set_dbms_err_info(r, "Could not drop Oracle role '%s%s'", ORA_ROLE_PREFIX, group);
        return 1;
    }
    own.close();
    dbs_errno = 0;
    return 0;
}
