// Table actions and transactions: the framework's table requests become
// Oracle statements that run either in the user's own session or in the
// session's group connection, logged on as the owner of the tables, so that
// tables, indexes and grants belong to the owner whoever asks.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_info.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_table.h"

namespace {

// Runs the framework's table, index, lock and transaction requests as Oracle statements.
// oracle_exec_table chooses by action number and sends most requests through owner_execute, which
// picks the login, has make_table_sql write the text and passes it to run. Row changes and the
// user's own locks go to the user session, definitions and grants to the group connection that
// getGroupConnection opens on first use. lock_states and the session's trans_state remember what a
// transaction holds, and a successful commit or rollback in oracle_exec_session clears both. A
// failure is answered with -1, its cause in dbs_errno.
const char grant_options[] = "select, insert, update, delete";

// The lock state of each attached table: 0 none, 1 exclusive in the user
// session, 2 exclusive in the group connection, 3 row share. The entry
// keeps the table's session itself: a session's tables are freed before
// the driver is told the session closes.
struct LockEntry {
    const DbsSession *session;
    int state;
};
// Keyed by address, so an entry must be gone before that address can serve another table. Entries
// are erased when a table is dropped, when a transaction ends and when the session closes.
std::unordered_map<const DbsAttachedTable *, LockEntry> lock_states;

int &lock_state(const DbsAttachedTable *t)
{
    // Looking up an unknown table creates its entry with state 0, so even a plain read adds one.
    // The result is a reference, which callers use to set the state.
    LockEntry &e = lock_states[t];
    e.session = t->session;
    return e.state;
}

void forget_locks(const DbsSession *session)
{
    // erase returns the next iterator, because the erased one can no longer be advanced. The
    // session pointer is only compared, never followed.
    for (auto it = lock_states.begin(); it != lock_states.end();)
        it = it->second.session == session ? lock_states.erase(it) : std::next(it);
}

// The fallback carries no owner, so a table without a physical name cannot pass the dot test in
// mk_index_name.
const char *physical(const DbsTableDD *dd) { return dd->physical_name ? dd->physical_name : dd->table; }
const char *dbms_name(const DbsColumn *c) { return c->dbms_name ? c->dbms_name : c->name; }

int illegal(const char *what, int value)
{
    return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, what, DBS_ARG_INT, value);
}

bool append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool append(std::string &out, const char *format, ...)
{
    char piece[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    // A piece of 1024 characters or more is refused whole and out stays unchanged, so a statement
    // never contains a piece that was cut off.
    if (n < 0 || static_cast<size_t>(n) >= sizeof piece)
        return false;
    out += piece;
    return true;
}

int append_storage_param(const DbsTableDD *dd, const char *object, bool analyze, std::string &out)
{
    const char *clause = nullptr;
    // One clause can serve two purposes, split at '!'. From "PCTFREE 5!COMPUTE STATISTICS" a
    // create takes "PCTFREE 5" and an analyze takes "COMPUTE STATISTICS". Without a '!' the create
    // takes all of it and the analyze falls back to ESTIMATE STATISTICS.
    if (qdb_get_storage_param(dd->table, dd->physical_company, object, &clause) < 0)
        return -1;
    std::string text = clause ? clause : "";
    size_t bang = text.find('!');
    if (analyze)
        text = bang == std::string::npos ? "ESTIMATE STATISTICS" : text.substr(bang + 1);
    else if (bang != std::string::npos)
        text.resize(bang);
    if (!text.empty())
        out += " " + text;
    return 0;
}

}  // namespace

const char *mk_index_name(const DbsTableDD *dd, int number)
{
    // The result points into a static buffer that the next call overwrites, so it has to be used
    // or copied at once.
    static char name[300];
    const char *dot = std::strchr(physical(dd), '.');
    if (!dot) {
        dbs_new_message(__FILE__, __LINE__, "Illegal condition");
        dbs_mesg("\nTable name should be in <owner>.<table> format.");
        return nullptr;
    }
    // grp.tabc100007 with number 2 gives tabc100007$idx2. No owner is written, so Oracle looks for
    // the index in the schema of the login that runs the statement.
    std::snprintf(name, sizeof name, "%s$idx%d", dot + 1, number);
    return name;
}

const char *map_lock_mode(int mode)
{
    // Modes 1 and 2 give the same text; they differ in the login that owner_execute chooses for
    // them.
    switch (mode) {
    case 1: case 2: return "EXCLUSIVE";
    case 3: return "ROW SHARE";
    default: return nullptr;
    }
}

int mk_column_spec(const DbsColumn *c, std::string &out)
{
    // The binary flag overrides the declared type, so a flagged string column becomes RAW.
    int type = (c->flags & DBS_C_BINARY) ? int{DBS_T_RAW} : int{c->type};
    // A dbms_length of 0 means that none was set, and the dictionary size is used.
    int size = c->dbms_length ? c->dbms_length : c->size;
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: return append(out, "%s NUMBER%s", dbms_name(c), " not null") ? 0 : -1;
    case 6: case 9:
        // Follows the same ORA_CHAR_COLUMNS setting that fixed the maximum string length at
        // attach, so the two agree.
        return append(out, check_init(ORA_CHAR_COLUMNS) ? "%s CHAR(%d)%s" : "%s VARCHAR2(%d)%s", dbms_name(c), size,
                      " not null") ? 0 : -1;
    case 7: case 12: return append(out, "%s DATE%s", dbms_name(c), " not null") ? 0 : -1;
    case 8: return append(out, "%s RAW(%d)%s", dbms_name(c), size, " not null") ? 0 : -1;
    default: return illegal("column type", type);
    }
}

int make_table_sql(const DbsTableDD *dd, int mode, int argument, std::string &out)
{
    // Cleared first, so the caller's string may be reused. After -1 it can hold part of a
    // statement and must not be run.
    out.clear();
    const char *table = physical(dd);
    switch (mode) {
    case ORA_MODE_CREATE_TABLE: {
        append(out, "CREATE TABLE %s (", table);
        // Every DBMS column: a split string's parts and an array's elements
        // follow their base column; pseudo columns are the DBMS's own.
        for (int i = 0; i < dd->real_count + dd->hash_count; ++i) {
            if (i)
                out += ",";
            if (mk_column_spec(&dd->columns[i], out) < 0)
                return -1;
        }
        out += ")";
        // The storage parameters are looked up under "T" for the table and under "I" with the
        // number for an index, such as "I3".
        return append_storage_param(dd, "T", false, out);
    }
    case ORA_MODE_DROP_TABLE: return append(out, "DROP TABLE %s", table) ? 0 : -1;
    case ORA_MODE_CREATE_INDEX: {
        const DbsIndex *x = search_index(dd, argument);
        if (!x)
            return illegal("index", argument);
        const char *name = mk_index_name(dd, argument);
        if (!name)
            return dbs_flush_message(__FILE__, __LINE__), dbs_errno = DBS_ILLEGAL_STATE, -1;
        // Index 1 without duplicates on column t$a gives: CREATE UNIQUE INDEX tabc100007$idx1 ON
        // grp.tabc100007 (t$a).
        append(out, "CREATE %sINDEX ", x->duplicates ? "" : "UNIQUE ");
        append(out, "%s ON %s (", name, table);
        for (int i = 0; i < x->part_count; ++i) {
            if (i)
                out += ",";
            out += dbms_name(x->parts[i]);
        }
        out += ")";
        char key[16];
        std::snprintf(key, sizeof key, "I%d", argument);
        return append_storage_param(dd, key, false, out);
    }
    case ORA_MODE_DROP_INDEX: {
        const char *name = mk_index_name(dd, argument);
        if (!name)
            return dbs_flush_message(__FILE__, __LINE__), dbs_errno = DBS_ILLEGAL_STATE, -1;
        return append(out, "DROP INDEX %s", name) ? 0 : -1;
    }
    case ORA_MODE_LOCK: {
        const char *lock = map_lock_mode(argument);
        if (!lock) {
            // Nothing is run for a lock mode of no meaning.
            dbs_errno = DBS_ILLEGAL_STATE;
            dbs_new_message(__FILE__, __LINE__, "Illegal condition");
            dbs_mesg("\nError in lock table %s.", table);
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = DBS_ILLEGAL_STATE;
            return -1;
        }
        // With a lock timeout of 0 Oracle is told not to wait and answers at once when another
        // session holds the table. Otherwise owner_execute passes the timeout on with the
        // statement.
        return append(out, "LOCK TABLE %s IN %s MODE%s", table, lock,
                      ora_env.timeout[ORA_TO_LOCK] == 0 ? " NOWAIT" : "") ? 0 : -1;
    }
    case ORA_MODE_DELETE_ALL: return append(out, "DELETE FROM %s", table) ? 0 : -1;
    case ORA_MODE_GRANT: {
        const char *group = qdb_info_files.group && qdb_info_files.group->name ? qdb_info_files.group->name : "";
        // The rights go to a role, R_ and the group name, so they do not have to be granted to
        // each user.
        std::string role = std::string("R_") + group;
        return append(out, "GRANT %s ON %s TO %s", grant_options, table, mk_db_owner(role.c_str())) ? 0 : -1;
    }
    case ORA_MODE_TRUNCATE: return append(out, "TRUNCATE TABLE %s", table) ? 0 : -1;
    case ORA_MODE_ANALYZE:
        append(out, "ANALYZE TABLE %s", table);
        return append_storage_param(dd, "T", true, out);
    case ORA_MODE_CLEAR_REFCNT: {
        // Both counter columns are needed, since the statement names them together.
        if (!dd->refcntd || !dd->refcntu)
            return illegal("reference counters", 0);
        const char *d = dbms_name(dd->refcntd), *u = dbms_name(dd->refcntu);
        // The condition leaves out rows whose counters are both 0 already, so Oracle neither locks
        // nor rewrites them.
        return append(out, "UPDATE %s set %s = 0, %s = 0 WHERE %s != 0 OR %s != 0", table, d, u, d, u) ? 0 : -1;
    }
    default: return illegal("table mode", mode);
    }
}

OraSession *getGroupConnection(DbsSession *session)
{
    // Opened once per session and then kept in s->group, which owns it until oracle_close_session
    // logs it off and frees it.
    OraSession *s = ora_session_of(session);
    if (!s)
        return nullptr;
    if (s->group)
        return s->group;
    auto *g = static_cast<OraSession *>(std::calloc(1, sizeof(OraSession)));
    if (!g)
        return dbs_errno = DBS_MEMORY, nullptr;
    const GroupSecurityInfo *group = qdb_info_files.group;
    int rc = ora_logon(group && group->name ? group->name : "", group ? group->password : "", g);
    if (rc != 0) {
        std::free(g);
        dbs_errno = rc;
        if (log_info.length < 0)
            dbs_new_message(__FILE__, __LINE__, "Logon");
        dbs_mesg("\nLogon failed; errno %d", rc);
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = rc;
        return nullptr;
    }
    // Stored only after the logon succeeded, so a failed attempt leaves null and the next call
    // tries again.
    s->group = g;
    return g;
}

namespace {

int run(OraSession *login, int timeout, const std::string &text)
{
    // The limit counts the closing zero: with max_sql_buffer 32000 the longest text that runs has
    // 31999 bytes.
    if (static_cast<int>(text.size()) >= ora_env.max_sql_buffer) {
        dbs_printf("\nSQL statement of %zu bytes exceeds max_sql_buffer %d: not executed.", text.size(),
                   ora_env.max_sql_buffer);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    int rc = ora_exec_sql_timeout(login, timeout, "%s", text.c_str());
    // Codes from 1000 up are logged together with the statement. Lower ones, such as 107, only
    // flush a message already begun, and callers may translate them.
    if (rc >= 1000) {
        log_fatal_sql_statement(last_parsed ? last_parsed : "");
        dbs_mesg("\niOracle statement failed.");
        dbs_flush_message(__FILE__, __LINE__);
    } else if (rc && log_info.length >= 0) {
        dbs_flush_message(__FILE__, __LINE__);
    }
    // Set after the logging, which may have changed dbs_errno; a success sets it to 0.
    dbs_errno = rc;
    return rc ? -1 : 0;
}

}  // namespace

int owner_execute(DbsAttachedTable *table, int mode, int argument)
{
    const DbsTableDD *dd = table->dictionary;
    // Only the low nine bits name the mode; higher bits are dropped here but still shown in the
    // trace.
    int m = mode & 0777;
    dbs_debug("\nowner_execute ( %s, mode %#o, arg %#o )", physical(dd), static_cast<unsigned>(mode),
              static_cast<unsigned>(argument));
    switch (m) {
    // An unknown mode is refused before a group connection might be opened for it.
    case 1: case 2: case 3: case 4: case 5: case 6: case 64: case 128: case 192: case 256: break;
    default: return illegal("table mode", mode);
    }
    // Oracle commits a session's open transaction when it runs a definition statement, so those
    // statements must not run in the user session. A lock stays with the user unless its argument
    // is 2.
    bool user = m == ORA_MODE_DELETE_ALL || m == ORA_MODE_CLEAR_REFCNT || (m == ORA_MODE_LOCK && argument != 2);
    dbs_debug(": Oracle login mode: %s", user ? "user" : "group");
    OraSession *login = user ? ora_session_of(table->session) : getGroupConnection(table->session);
    // A logon that failed has set dbs_errno already; only a 0 is replaced.
    if (!login)
        return dbs_errno ? -1 : (dbs_errno = DBS_ILLEGAL_STATE, -1);
    std::string text;
    // -100 asks for the text standing in sql_cmd, where ora_make_create_index_sql puts its
    // statement, and nothing is generated.
    if (argument == -100)
        text = sql_cmd ? sql_cmd : "";
    else if (make_table_sql(dd, m, argument, text) < 0)
        return -1;
    int rc = run(login, m == ORA_MODE_LOCK ? ora_env.timeout[ORA_TO_LOCK] : 0, text);
    dbs_debug("\nowner_execute done.");
    return rc;
}

int oracle_exec_sql(DbsSession *session, const char *text)
{
    OraSession *g = getGroupConnection(session);
    if (!g)
        return -1;
    // The log gets the text as ora_masked returns it; Oracle gets it unchanged.
    dbs_log(DBSLOG_SQL, "\nSQL> %s", ora_masked(text).c_str());
    return run(g, 0, text);
}

int ora_lock_table(DbsAttachedTable *table, int kind)
{
    int rc;
    // The framework's kinds map to other numbers: kind 1 becomes lock mode 2 in the group
    // connection, kinds 0 and 2 become mode 1 in the user session.
    if (kind == 1) {
        rc = owner_execute(table, ORA_MODE_LOCK, 2);
        if (rc == 0) {
            lock_state(table) = 2;
            // Bit 2 tells oracle_exec_session that the group connection has to be committed or
            // rolled back too; without it the lock would outlive the transaction.
            if (OraSession *s = ora_session_of(table->session))
                s->trans_state |= 2;
        }
    } else if (kind == 0 || kind == 2) {
        rc = owner_execute(table, ORA_MODE_LOCK, 1);
        if (rc == 0)
            lock_state(table) = 1;
    } else {
        illegal("lock kind", kind);
        dbs_mesg("\nLock table %s failed.", physical(table->dictionary));
        dbs_flush_message(__FILE__, __LINE__);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    // A failed lock reports 113 where the statement gave 107; other codes pass unchanged.
    if (rc < 0 && dbs_errno == 107)
        dbs_errno = 113;
    return rc;
}

int lock_table_shared_update(DbsAttachedTable *table)
{
    // Row share is the weakest state recorded, so whatever lock is already held covers the request
    // and no statement is run.
    if (lock_state(table) != 0)
        return 0;
    int rc = owner_execute(table, ORA_MODE_LOCK, 3);
    if (rc < 0) {
        if (dbs_errno == 107)
            dbs_errno = 113;
        return -1;
    }
    lock_state(table) = 3;
    return 0;
}

int ora_make_create_index_sql(const DbsTableDD *dd, int number)
{
    std::string text;
    if (make_table_sql(dd, ORA_MODE_CREATE_INDEX, number, text) < 0)
        return -1;
    // Tested before the copy, which writes the text and its closing zero into a buffer of
    // max_sql_buffer bytes.
    if (!sql_cmd || static_cast<int>(text.size()) >= ora_env.max_sql_buffer)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    std::memcpy(sql_cmd, text.c_str(), text.size() + 1);
    return 0;
}

int ora_grant_table(DbsAttachedTable *table) { return owner_execute(table, ORA_MODE_GRANT, 0); }

int create_one_index(DbsAttachedTable *table, int number)
{
    const DbsIndex *x = search_index(table->dictionary, number);
    if (!x)
        return illegal("index", number);
    // An inactive index counts as success, so a loop over all indexes goes on past it.
    if (!x->status) {
        dbs_debug("\nIndex %d on table %s not active.", number, physical(table->dictionary));
        return 0;
    }
    int rc = owner_execute(table, ORA_MODE_CREATE_INDEX, number);
    // Code 507 from the statement reaches callers of an index creation as 108.
    if (rc < 0 && dbs_errno == 507)
        dbs_errno = 108;
    return rc;
}

namespace {

int create_table(DbsAttachedTable *table, int32_t *argument)
{
    if (owner_execute(table, ORA_MODE_CREATE_TABLE, 0) < 0)
        return -1;
    int rc = 0;
    const GroupSecurityInfo *group = qdb_info_files.group;
    // Without members in the group nobody needs rights, and the grant is skipped.
    if (group && group->members && *group->members)
        rc = ora_grant_table(table);
    // Indexes are built along only when the argument is present and 0; otherwise they are left to
    // later calls of action 1. Index numbers start at 1, and the first failure ends the loop.
    if (rc == 0 && argument && *argument == 0) {
        const DbsTableDD *dd = table->dictionary;
        for (int i = 1; i <= dd->index_count && rc == 0; ++i) rc = create_one_index(table, i);
    }
    // Oracle cannot roll back a CREATE TABLE, so a table whose grant or index failed is dropped
    // again. The caller is given the first error, even when the drop fails as well.
    if (rc < 0) {
        int first = dbs_errno;
        if (owner_execute(table, ORA_MODE_DROP_TABLE, 0) < 0) {
            int second = dbs_errno;
            dbs_new_message(__FILE__, __LINE__, "Undo-create");
            dbs_mesg("\nUndo-create table %s failed: error %d, was %d.", physical(table->dictionary), second, first);
            dbs_flush_message(__FILE__, __LINE__);
        }
        dbs_errno = first;
        return -1;
    }
    lock_state(table) = 0;
    return 0;
}

int count_rows(DbsAttachedTable *table, int32_t *argument)
{
    OraSession *s = ora_session_of(table->session);
    const char *name = physical(table->dictionary);
    dbs_debug("\nserv_nr_rows( %s ) ", name);
    char text[400];
    std::snprintf(text, sizeof text, "SELECT count(rowid) FROM %s", name);
    OraCursor c{};
    int rc = ora_open_cursor(&c, s);
    if (rc)
        return dbs_errno = rc, -1;
    int32_t count = 0;
    int16_t indicator = 0;
    uint16_t rcode = 0;
    const char *step = nullptr;
    // Each step runs only if the one before it succeeded, and step keeps the text for the one that
    // failed. The cursor is closed below on either path.
    if ((rc = ora_parse(&c, s, text)) != 0) {
        step = "\nError during parse count.";
    } else if ((rc = ora_define(&c, s, 1, &count, sizeof count, SQLT_INT, &indicator, &rcode)) != 0) {
        step = "\nError during define count.";
    } else if ((rc = ora_multi_execute(&c, s, 0, 107, 0, 0, nullptr)) != 0) {
        step = "\nError during exec count.";
    } else {
        int32_t rows = 1;
        rc = ora_multi_fetch(&c, s, 0, &rows);
        // Code 110 may arrive together with the single row; with one row delivered the count is
        // valid.
        if (rc == 110 && rows == 1)
            rc = 0;
        if (rc)
            step = "\nError during fetch count.";
    }
    // Closing the cursor may change dbs_errno, so it is saved around the call.
    int keep = dbs_errno;
    ora_close_cursor(&c, s);
    dbs_errno = keep;
    if (rc) {
        if (log_info.length < 0)
            dbs_new_message(__FILE__, __LINE__, "Count");
        dbs_mesg("%s", step);
        // Errors of define and fetch log the statement whatever their code, those of parse and
        // execute only above 999.
        bool parse_or_exec = std::strstr(step, "parse") || std::strstr(step, "exec");
        if (!parse_or_exec || rc > 999)
            log_fatal_sql_statement(text);
        dbs_flush_message(__FILE__, __LINE__);
        return dbs_errno = rc, -1;
    }
    *argument = count;
    dbs_debug("--> %ld", static_cast<long>(count));
    return 0;
}

}  // namespace

int oracle_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument)
{
    if (!cursor || !cursor->table || !cursor->table->dictionary)
        return illegal("table cursor", action);
    DbsAttachedTable *table = cursor->table;
    const char *name = physical(table->dictionary);
    // Only the low byte selects the action; higher bits are ignored here.
    switch (action & 0xFF) {
    case 1: {
        int n = argument ? *argument : 0;
        // 9999 stands for all indexes. The loop goes on after a failure, then hands back the
        // number and error of the first index that failed: if 2 and 4 fail, *argument becomes 2.
        if (n == 9999) {
            int first = 0, first_error = 0;
            for (int i = 1; i <= table->dictionary->index_count; ++i) {
                if (create_one_index(table, i) < 0 && !first) {
                    first = i;
                    first_error = dbs_errno;
                }
            }
            if (first) {
                *argument = first;
                dbs_errno = first_error;
                return -1;
            }
            return 0;
        }
        return create_one_index(table, n);
    }
    case 2: return owner_execute(table, ORA_MODE_DROP_INDEX, argument ? *argument : 0);
    case 4: return create_table(table, argument);
    case 5: {
        int how = argument ? *argument : 0;
        // The rows are deleted under an exclusive lock in the user session, so a rollback restores
        // them. A truncate runs in the group connection and cannot be rolled back.
        if (how == 0)
            return ora_lock_table(table, 2) < 0 ? -1 : owner_execute(table, ORA_MODE_DELETE_ALL, 0);
        if (how == 1)
            return owner_execute(table, ORA_MODE_TRUNCATE, 0);
        illegal("clear table", how);
        dbs_mesg("\nClear table %s failed.", name);
        dbs_flush_message(__FILE__, __LINE__);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    case 6: {
        int rc = owner_execute(table, ORA_MODE_DROP_TABLE, 0);
        lock_states.erase(table);
        return rc;
    }
    case 7: return ora_lock_table(table, argument ? *argument : 0);
    case 8: {
        int32_t dummy;
        return count_rows(table, argument ? argument : &dummy);
    }
    case 9:
        // State 1 means the user session, which runs the update, already holds the table
        // exclusively. In the other states the lock is requested first.
        if (lock_state(table) != 1 && ora_lock_table(table, 2) < 0)
            return -1;
        return owner_execute(table, ORA_MODE_CLEAR_REFCNT, 0);
    case 11: case 12: return 0;
    case 13:
        // Question 10 tests bit 8 of the table options. Without it the request succeeds and does
        // nothing.
        if (get_idxopt_info(10, table->dictionary->table_options)) {
            int rc = owner_execute(table, ORA_MODE_ANALYZE, 0);
            if (rc == 0)
                dbs_debug("\nTable analyzed.");
            return rc;
        }
        dbs_debug("Statistic generation disabled.");
        return 0;
    default: return illegal("table action", action);
    }
}

int oracle_exec_session(DbsSession *session, int32_t code)
{
    dbs_debug("\noracle_exec_session id %d : %d.", session ? session->id : -1, code);
    OraSession *s = ora_session_of(session);
    if (!s)
        return illegal("session", code);
    switch (code) {
    case 1: case 3: {
        // With bit 2 set the group connection ends its part first and the user session follows
        // below. If the first fails, the second is not tried, and the recorded locks and state
        // stay as they were.
        OraSession *target = (s->trans_state & 2) && s->group ? s->group : s;
        int rc = code == 1 ? ora_commit(target) : ora_rollback(target);
        if (rc) {
            dbs_errno = rc;
            if (log_info.length >= 0)
                dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = rc;
            return -1;
        }
        // A group connection that holds nothing of this transaction still
        // ends it: a lock there is released only with it.
        if (target != s && (rc = code == 1 ? ora_commit(s) : ora_rollback(s)) != 0) {
            if (log_info.length >= 0)
                dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = rc;
            return -1;
        }
        // Reached only when both logins have ended their part, so the records are not cleared
        // while a lock may still be held.
        s->trans_state = 0;
        forget_locks(session);
        return 0;
    }
    case 2: {
        int rc = ora_trans_readonly(s);
        if (rc) {
            if (rc > 999) {
                dbs_mesg("\nError during SET_TRANSACTION_READONLY.");
                dbs_flush_message(__FILE__, __LINE__);
            }
            dbs_errno = rc;
            return -1;
        }
        // Replaces the whole state, so bit 2 is off after the start of a read-only transaction.
        s->trans_state = 1;
        return 0;
    }
    case 6: return 0;
    default: return illegal("transaction code", code);
    }
}

// Gives oracle_close_session access to forget_locks, which is local to this file.
void ora_forget_session_locks(DbsSession *session) { forget_locks(session); }
