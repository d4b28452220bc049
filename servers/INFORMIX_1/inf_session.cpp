// Informix sessions and transactions: one connection per framework session
// ("conn_<n>", n from 2), the group connection "conn_1" of the table owner,
// switching the current connection before every statement, and the
// transaction statements.
//
// With option bit 0x80 all sessions share the first session's connection
// and one transaction flag of the server; the connection is logged off when
// the last of them closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_log.h"
#include "lib/qdb/qdb_info.h"
#include "servers/INFORMIX_1/inf.h"

// Opens, switches and closes database connections and runs begin, commit and rollback on them.
// Opening a session builds its InformixSessionInfo, logs on if needed and stores it in
// dbms_private, where the later calls find it until the close frees it. The server state's
// "current" holds the number of the connection last made current, with 0 for none known, so
// inf_set_session can skip a needless switch. Commit and rollback act on whatever connection is
// current, so their callers switch first. This counter holds the last number given out and is
// incremented before use.
int32_t inf_session_counter = 1;

namespace {

InformixSessionInfo *inf_info(DbsSession *s) { return s ? static_cast<InformixSessionInfo *>(s->dbms_private) : nullptr; }

// The name lives in one static buffer, so the pointer is good only until the next call. Callers
// use it at once or call again, as the failure path of logon_INFORMIX does.
const char *connection_name(int number)
{
    static char name[24];
    std::snprintf(name, sizeof name, "conn_%d", number);
    return name;
}

// A text of make_query without its closing ";\n", as one statement.
std::string inf_statement(int code, int argument)
{
    char text[128];
    // An unbuildable text comes back as an empty string, which callers test before they execute
    // anything.
    if (!make_query(code, argument, text, sizeof text, nullptr))
        return {};
    std::string s = text;
    // Strips from the end until another character appears, so a text ending in ";\n" loses the
    // newline first and then the semicolon.
    while (!s.empty() && (s.back() == '\n' || s.back() == ';'))
        s.pop_back();
    return s;
}

bool shared_connection(void) { return check_init(INF_SHARED_CONNECTION) != 0; }

// Picks the flag that says whether "begin work" is in force. Sessions on one connection share one
// transaction, so they must share the flag too; otherwise each session keeps its own.
uint8_t *transaction_flag(InfServerState *state, InformixSessionInfo *info)
{
    return shared_connection() ? &state->trans_open : &info->trans_open;
}

// The session's statement cursors after a transaction end. A rollback
// closes the hold cursors as well, so that none of their reads fetches on
// from a cursor the server no longer has.
void inf_after_transaction(DbsSession *session, InfServerState *state, InformixSessionInfo *info, bool rollback = false)
{
    // On a shared connection the end of the transaction hits the cursors of every session, not
    // just those of the caller, so all of them are closed here.
    if (shared_connection()) {
        close_q_info_all_sessions();
        state->trans_open = 0;
        // Detached sessions are walked as well as active ones, because their hold cursors sit on
        // the same connection and end with the same rollback.
        if (rollback && dbs_server)
            for (DbsSession *list : {dbs_server->active_sessions, dbs_server->detached_sessions})
                for (DbsSession *s = list; s; s = s->next)
                    close_hold_q_info(static_cast<InformixSessionInfo *>(s->dbms_private));
    } else {
        close_all_q_info(info);
        info->trans_open = 0;
        if (rollback)
            close_hold_q_info(info);
    }
    reset_use_stamps(session);
}

}  // namespace

// Builds a zeroed record, so the transaction flag and the reserve count start at 0. The caller
// owns the result and releases it with inf_free_session_info. Null means that memory ran out, and
// nothing is left allocated.
InformixSessionInfo *get_infsession_info(DbsSession *session)
{
    auto *info = static_cast<InformixSessionInfo *>(std::calloc(1, sizeof(InformixSessionInfo)));
    if (!info)
        return nullptr;
    // The role every session connection takes: the group's name followed by
    // "r", as a quoted identifier (a quote inside the name is doubled).
    const char *group = qdb_info_files.group && qdb_info_files.group->name ? qdb_info_files.group->name : "";
    char q = inf_server.quote;
    std::string role;
    if (q)
        role += q;
    // With the quote character set to ", a group named sales gives "salesr", and a group named a"b
    // gives "a""br". With no quote character the name is copied as it is and only the r is added.
    for (const char *p = group; *p; ++p) {
        role += *p;
        if (q && *p == q)
            role += q;
    }
    role += 'r';
    if (q)
        role += q;
    info->role = strdup(role.c_str());
    if (!info->role) {
        std::free(info);
        return nullptr;
    }
    info->server = inf_server_state();
    (void)session;
    return info;
}

static void inf_free_session_info(InformixSessionInfo *info)
{
    if (!info)
        return;
    std::free(info->role);
    std::free(info);
}

// ---------------------------------------------------------------- logon and logout

int logon_INFORMIX(const char *database, const char *user, const char *password, InformixSessionInfo *info, int mode)
{
    // Mode 1 is the group connection and must not touch info, which is null on that path. Other
    // modes take the number already stored in info, so the caller has to assign it before the
    // call.
    int number = mode == 1 ? 1 : info->session_number;
    const char *name = connection_name(number);
    esql_connect(database, name, user, password);
    if (SQLCODE < 0) {
        map_to_dbs_error("INFORMIX_LOGON", &sqlca);
        dbs_debug("INFORMIX LOGON ERROR\n");
        return 1;
    }
    dbs_stat_event(DBS_EV_LOGON, -1);
    InfServerState *state = inf_server_state();
    // Both warning flags must be set for ANSI mode. The result decides later whether a transaction
    // must be begun explicitly, so it is kept in the session and in the server state.
    bool ansi = sqlca.sqlwarn.sqlwarn1 == 'W' && sqlca.sqlwarn.sqlwarn2 == 'W';
    dbs_debug(ansi ? "Database '%s' is ANSI compliant with transaction Management\n"
                   : "Database '%s' is not ANSI compliant with transaction Management\n",
              database);
    if (info) {
        info->ansi = ansi ? 1 : 0;
        if (state)
            state->ansi = info->ansi;
    }
    if (sqlca.sqlwarn.sqlwarn7 == 'W') {
        dbs_debug("WARNING ! DB_LOCALE and locale of database '%s' do no match !!\n", database);
        log_mesg(__FILE__, __LINE__, "LOCALE_MISMATCH", 0,
                 "WARNING ! DB_LOCALE and locale of database '%s' do not match !!\n", database);
    }
    if (state)
        state->current = number;
    // A step after the connect that fails leaves no half-set-up connection.
    auto fail = [&]() {
        // The disconnect overwrites sqlca, so the area is saved and put back. The caller then
        // still sees the error of the step that failed, not the outcome of the disconnect.
        sqlca_s saved = sqlca;
        esql_disconnect(connection_name(number));
        sqlca = saved;
        if (state)
            state->current = 0;
        return -1;
    };
    // A lock timeout of 0 sends no statement and leaves the server's own setting. The group
    // connection passes no info and so skips this step as well.
    if (info && inf_server.lock_timeout != 0) {
        std::string text = inf_statement(12, inf_server.lock_timeout);
        if (text.empty() || execute_immediate(text.c_str()) < 0)
            return fail();
    }
    // Only session connections get the role, the isolation level and the reserved statements. Any
    // of these failing goes through fail(), which returns -1, while a failed connect returns 1;
    // callers therefore test for nonzero.
    if (mode == 2) {
        set_start_cursor_id(0, info);
        if (set_role(info) < 0) {
            log_mesg(__FILE__, __LINE__, "ROLE_SETUP", 0, "Could not set role to %s.\n", info->role);
            return fail();
        }
        if (set_isolation(4) < 0)
            return fail();
        set_explain_facility();
        if (make_reserve(INF_RESERVE_STATEMENTS) < 0)
            return fail();
        // Recorded only after make_reserve succeeds, because logout_INFORMIX passes this count to
        // free_reserve when it has to give the statements back.
        info->reserve = INF_RESERVE_STATEMENTS;
        dbs_debug("INFORMIX LOGON OK\n");
    }
    return 0;
}

// Disconnects the session's connection, or conn_1 for mode 1 or a null info. Two error codes each
// earn one more attempt after resources are released, so the loop makes at most three attempts.
// Returns 0 on success and 1 on failure, with the error mapped for the framework.
int logout_INFORMIX(InformixSessionInfo *info, int mode)
{
    int number = mode == 1 || !info ? 1 : info->session_number;
    if (explain)
        esql_set_explain(0);
    bool retried_208 = false, retried_257 = false;
    for (;;) {
        esql_disconnect(connection_name(number));
        if (SQLCODE >= 0) {
            dbs_stat_event(DBS_EV_LOGOFF, -1);
            dbs_debug("INFORMIX LOGOUT Session disconnected %d\n", number);
            // Clears the mark only if this very connection was current; a different current
            // connection is still valid and need not be switched to again.
            if (InfServerState *state = inf_server_state(); state && state->current == number)
                state->current = 0;
            return 0;
        }
        if (SQLCODE == -208 && !retried_208) {
            retried_208 = true;
            // Frees the session's cursors before the second attempt. The group connection has no
            // info, so it simply tries again.
            if (info)
                free_q_info(info);
            dbs_debug("INFORMIX LOGOUT %d ERROR 208 retry\n", number);
            continue;
        }
        if (SQLCODE == -208) {
            dbs_debug("INFORMIX LOGOUT %d 208 Failed\n", number);
            log_mesg(__FILE__, __LINE__, "LOGOUT_208_FAIL", 0, "Informix 208 failure encountered on close database.\n");
            map_to_dbs_error("INFORMIX_LOGOUT", &sqlca);
            return 1;
        }
        // Needs info, because the reserved statements belong to a session. Without one, or on the
        // second occurrence, the code falls through to the general error exit.
        if (SQLCODE == -257 && !retried_257 && info) {
            retried_257 = true;
            free_reserve(info->reserve, info);
            continue;
        }
        int code = SQLCODE;
        map_to_dbs_error("INFORMIX_LOGOUT", &sqlca);
        dbs_debug("INFORMIX LOGOUT ERROR %d\n", code);
        return 1;
    }
}

// Accepts levels 1, 2 and 4 only. Level 4 is the dirty read every session logon asks for, and it
// retains update locks when the option bit is set. Any other value, 3 included, sets
// DBS_ILLEGAL_STATE and sends nothing to the server.
int set_isolation(int level)
{
    const char *text = nullptr;
    int isolation = 0;
    switch (level) {
    case 1: text = "set isolation to repeatable read"; isolation = ESQL_REPEATABLE_READ; break;
    case 2: text = "set isolation to committed read"; isolation = ESQL_COMMITTED_READ; break;
    case 4:
        if (check_init(INF_RETAIN_UPDATE_LOCKS)) {
            text = "set isolation to dirty read retain update locks";
            isolation = ESQL_DIRTY_READ_RETAIN_UPDATE_LOCKS;
        } else {
            text = "set isolation to dirty read";
            isolation = ESQL_DIRTY_READ;
        }
        break;
    default: break;
    }
    if (!text) {
        dbs_errno = DBS_ILLEGAL_STATE;
        dbs_debug("SET ISOLATION INPUT %d ERROR %d\n", level, dbs_errno);
        return -1;
    }
    dbs_log(DBSLOG_SQL, "SQL> %s\n", text);
    esql_set_isolation(isolation);
    if (SQLCODE < 0) {
        map_to_dbs_error("SET_ISOLATION", &sqlca);
        dbs_debug("SET ISOLATION INPUT %d ERROR %d\n", level, dbs_errno);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- current connection

int inf_set_session(int operation, DbsSession *session)
{
    // Operation 1 forgets the current connection, 2 selects the session's own, and 3 selects the
    // group connection, logging it on at first use.
    InfServerState *state = inf_server_state();
    InformixSessionInfo *info = inf_info(session);
    if (!state)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (log_level & DBSLOG_DEBUG)   // on every row action: no call while the log is off
        dbs_debug("\nsession->sid %d curr_sid %d opr %d\n", info ? info->session_number : 0, state->current, operation);
    // With one connection for all there is nothing to switch, so group work also runs on the
    // shared connection and conn_1 is not opened here.
    if ((operation == 2 || operation == 3) && shared_connection())
        return 0;
    switch (operation) {
    case 1:
        state->current = 0;
        return 0;
    case 2:
        if (!info)
            return dbs_errno = DBS_ILLEGAL_STATE, -1;
        if (state->current == info->session_number)
            return 0;
        if (inf_set_current_session(info->session_number) < 0) {
            // After a failed switch the current connection is uncertain. Setting 0 makes the next
            // call switch for real instead of trusting a stale number.
            state->current = 0;
            return -1;
        }
        state->current = info->session_number;
        return 0;
    case 3:
        if (!(state->flags & INF_GROUP_CONNECTED)) {
            if (!state->group_user || !state->group_password)
                return dbs_errno = DBS_ILLEGAL_STATE, -1;
            // The group's name is passed twice, as the database and as the user. The null info
            // keeps the session set-up steps out of this logon.
            if (logon_INFORMIX(state->group_user, state->group_user, state->group_password, nullptr, 1) != 0) {
                state->current = 0;
                return -1;
            }
            state->flags |= INF_GROUP_CONNECTED;
            state->current = 1;
            return 0;
        }
        if (state->current == 1)
            return 0;
        if (inf_set_current_session(1) < 0) {
            state->current = 0;
            return -1;
        }
        state->current = 1;
        return 0;
    default:
        log_mesg(__FILE__, __LINE__, "INFORMIX", 0, "Unknown function argument in inf_set_session\n");
        return -1;
    }
}

// Runs a transaction statement on the group connection: 9 begins, 7 commits and 8 rolls back. It
// leaves the group connection current, so a caller that goes on with session work must switch back
// with inf_set_session(2).
int group_tran_mgmt(int kind, DbsSession *session)
{
    if (inf_set_session(3, session) < 0)
        return -1;
    InfServerState *state = inf_server_state();
    bool open = (state->flags & INF_GROUP_TRANSACTION) != 0;
    // Outside ANSI mode a commit or rollback without an open transaction is skipped. In ANSI mode
    // it is sent regardless of the flag, since a transaction is open there without a "begin work".
    if ((kind == 7 || kind == 8) && !state->ansi && !open)
        return 0;
    if (kind == 9 && open)
        return 0;
    std::string text = inf_statement(kind, 0);
    if (text.empty())
        return -1;
    int rc = db_static_trans(text.c_str(), kind);
    if (rc == 0) {
        if (kind == 9)
            state->flags |= INF_GROUP_TRANSACTION;
        else
            state->flags &= ~INF_GROUP_TRANSACTION;
    }
    return rc;
}

// ---------------------------------------------------------------- sessions

int informix_open_session(DbsSession *session)
{
    dbs_debug("In informix_open_session\n");
    InfServerState *state = inf_server_state();
    if (!state)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    InformixSessionInfo *info = get_infsession_info(session);
    if (!info)
        return dbs_errno = DBS_MEMORY, -1;
    // A later session on the shared connection borrows its number and skips the logon, including
    // the role and isolation set-up that the first session has already done there.
    if (shared_connection() && state->sessions >= 1) {
        info->session_number = state->shared;
    } else {
        info->session_number = ++inf_session_counter;
        const UserSecurityInfo *user = qdb_info_files.user;
        if (!user || !state->group_user ||
            logon_INFORMIX(state->group_user, user->dbms_user, user->password, info, 2) != 0) {
            // The number already drawn from the counter is not given back, so a failed logon
            // leaves a gap: if conn_3 fails, the next attempt uses conn_4.
            state->current = 0;
            inf_free_session_info(info);
            return -1;
        }
        state->shared = info->session_number;
    }
    state->current = info->session_number;
    info->flush_rows = inf_server.flush_rows;
    info->ansi = state->ansi;
    state->sessions++;
    session->dbms_private = info;
    dbs_debug("Out informix_open_session sid %d\n", info->session_number);
    return 0;
}

// Ends the group's work first, then the session's transaction, cursors, statements and connection,
// in that order, because each step needs the connection it works on. A failing step returns -1
// with dbms_private still set and the session still counted.
int informix_close_session(DbsSession *session)
{
    dbs_debug("In informix_close_session\n");
    InformixSessionInfo *info = inf_info(session);
    InfServerState *state = inf_server_state();
    if (!info || !state)
        return 0;
    if (state->flags & INF_GROUP_CONNECTED) {
        if (group_tran_mgmt(8, session) < 0)
            return -1;
        if (logout_INFORMIX(nullptr, 1) != 0)
            return -1;
        // Other sessions may still be open. With the flags cleared, the next inf_set_session(3)
        // logs the group connection on again.
        state->flags &= ~(INF_GROUP_CONNECTED | INF_GROUP_TRANSACTION);
    }
    if (inf_set_session(2, session) < 0)
        return -1;
    if (serv_abort_transaction(session) < 0)
        return -1;
    if (check_init(INF_LEVEL2))
        informix_free_l2_cursors(info);
    free_q_info(info);
    free_stmt_pool(info);
    // The count still includes this session. With sharing on, 2 open sessions keep the connection,
    // and at 1 this is the last user and logs it off.
    bool keep_connection = shared_connection() && state->sessions > 1;
    if (!keep_connection && logout_INFORMIX(info, 2) != 0)
        return -1;
    state->sessions--;
    inf_free_session_info(info);
    session->dbms_private = nullptr;
    state->current = 0;
    dbs_debug("Out informix_close_session\n");
    return 0;
}

int informix_exec_session(DbsSession *session, int32_t action)
{
    if (inf_set_session(2, session) < 0)
        return -1;
    // Only the low byte selects the action, so 0x106 starts a transaction just as 6 does. Actions
    // 2 and 4 and unknown values succeed without doing anything.
    switch (action & 0xff) {
    case 1: return serv_commit_transaction(session);
    case 2: return 0;
    case 3: return serv_abort_transaction(session);
    case 4: return 0;
    case 5:
        log_mesg(__FILE__, __LINE__, "INFORMIX_not_implemented:", 0, "Server function not implemented\n");
        return 0;
    case 6: return serv_start_transaction(session);
    default: return 0;
    }
}

// ---------------------------------------------------------------- transactions

int serv_start_transaction(DbsSession *session)
{
    InfServerState *state = inf_server_state();
    InformixSessionInfo *info = inf_info(session);
    if (!state || !info)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    // Starting twice is harmless: an open transaction is kept, and an ANSI-mode database needs no
    // "begin work" at all.
    if (state->ansi || *transaction_flag(state, info))
        return 0;
    if (inf_set_session(2, session) < 0)
        return -1;
    bool chained = check_init(INF_OPTMSG) != 0;
    if (chained)
        OptMsg = 1;
    int rc = db_static_trans("begin work", 9);
    // Reset before the result is tested, so that message chaining covers this one statement even
    // when it fails.
    OptMsg = 0;
    if (rc < 0)
        return -1;
    *transaction_flag(state, info) = 1;
    return 0;
}

// Commits on the current connection without switching to it; informix_exec_session has done that
// before calling.
int serv_commit_transaction(DbsSession *session)
{
    InfServerState *state = inf_server_state();
    InformixSessionInfo *info = inf_info(session);
    if (!state || !info)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    // Nothing to commit outside a transaction (an ANSI-mode database is
    // always inside one).
    if (!state->ansi && !*transaction_flag(state, info))
        return 0;
    // Closing an insert cursor sends its buffered rows, so this must come before the commit or
    // those rows would miss the transaction. If it fails, nothing is committed and the flag stays
    // set.
    if (close_insert_cursors(info) < 0)
        return -1;
    if (db_static_trans("commit work", 7) < 0)
        return -1;
    inf_after_transaction(session, state, info);
    return 0;
}

// Rolls back the group's transaction, if that connection exists, and then the session's. Without a
// group connection it relies on the caller having made the session's connection current.
int serv_abort_transaction(DbsSession *session)
{
    InfServerState *state = inf_server_state();
    InformixSessionInfo *info = inf_info(session);
    if (!state || !info)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (state->flags & INF_GROUP_CONNECTED) {
        if (group_tran_mgmt(8, session) < 0)
            return -1;
        // group_tran_mgmt has left conn_1 current; without this switch the session's rollback
        // would go to the wrong connection.
        if (inf_set_session(2, session) < 0)
            return -1;
    }
    if (!state->ansi && !*transaction_flag(state, info))
        return 0;
    if (db_static_trans("rollback work", 8) < 0)
        return -1;
    inf_after_transaction(session, state, info, true);
    return 0;
}
