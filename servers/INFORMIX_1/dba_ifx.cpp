// The Informix operations behind dbadm_ifx's operation table: privileges
// and roles granted and revoked over the embedded-SQL client library, with
// the login, privilege and ownership checks they need.
//
// Every change logs in to the database named by the group (as the DBMS
// administrator with -F, else as the group) and runs its statements at
// once; in an ANSI-mode database each change is committed when it
// succeeded and rolled back when it failed.
//
// The database keeps a login for each user and group the tool adds, with
// the password the information files get (as a salted hash): adding a
// group makes its database when it is not there, adding sets the login,
// dropping removes it, and a password change keeps it in step with the
// file, so that the driver's connections and the login test are checked
// against what this tool set.
#include "servers/INFORMIX_1/dba_ifx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dba/dba.h"
#include "lib/dbs/dbs.h"
#include "lib/qdb/qdb_info.h"
#include "platform/esql/esql.h"

namespace {

constexpr char inf_connection_name[] = "conn_1";
constexpr char inf_test_connection[] = "login_test";
constexpr char inf_password_connection[] = "pwd_change";

struct InfLogin {
    bool open = false;
    bool ansi = false;
    std::string database, user, password;
    void forget()
    {
        open = false;
        ansi = false;
        database.clear();
        user.clear();
        dba_wipe(password.data(), password.size());
        password.clear();
    }
};
InfLogin inf_conn;

std::string inf_client_msg;
int inf_last_sqlcode;

void inf_client(const char *format, ...) __attribute__((format(printf, 1, 2)));
void inf_client(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    inf_client_msg = text;
}

// A name as a delimited identifier: in double quotes, an embedded double
// quote doubled, so that no name can end the identifier early.
std::string inf_ident(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string inf_role(const DbaRequest *r) { return std::string(r->group) + "r"; }

// Who logs in for a change: the administrator with -F, else the group.
const char *inf_login_user(const DbaRequest *r) { return (r->flags & DBA_FLAG_ADMIN) ? r->admin_user : r->group; }
const char *inf_login_password(const DbaRequest *r)
{
    return (r->flags & DBA_FLAG_ADMIN) ? r->admin_password : r->group_password;
}

int inf_connect_for(const DbaRequest *r)
{
    if (inf_login(r->group, inf_login_user(r), inf_login_password(r)) != 0) {
        std::string before = inf_client_msg;
        inf_client("Login failed for '%s'. %s", inf_login_user(r), before.c_str());
        return -1;
    }
    return 0;
}

// Runs one statement at once under the request's login.
int inf_exec_sql(const DbaRequest *r, const std::string &statement)
{
    if (inf_connect_for(r) < 0) return -1;
    int rc = esql_execute_immediate(statement.c_str());
    if (rc < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Error while executing command '%s'. SQL %d ISAM %d", statement.c_str(), SQLCODE, sqlca.sqlerrd[1]);
        if (inf_conn.ansi) esql_rollback_work();
        return -1;
    }
    if (inf_conn.ansi && esql_commit_work() < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Error while executing command '%s'. SQL %d ISAM %d", "COMMIT WORK", SQLCODE, sqlca.sqlerrd[1]);
        return -1;
    }
    return 0;
}

enum InfAction { ADD_USER, DROP_USER, ADD_GROUP, DROP_GROUP, GRANT_ROLE, REVOKE_ROLE, CREATE_ROLE, DROP_ROLE };

int inf_action(const DbaRequest *r, InfAction action)
{
    std::string user = inf_ident(r->dbms_user), group = inf_ident(r->group), role = inf_ident(inf_role(r));
    switch (action) {
    case ADD_USER:
        if (inf_exec_sql(r, "GRANT RESOURCE TO " + user) < 0) return -1;
        return inf_exec_sql(r, "GRANT CONNECT TO " + user);
    case DROP_USER:
        if (inf_exec_sql(r, "REVOKE RESOURCE FROM " + user) < 0) return -1;
        return inf_exec_sql(r, "REVOKE CONNECT FROM " + user);
    case ADD_GROUP: return inf_exec_sql(r, "GRANT DBA TO " + group);
    case DROP_GROUP:
        if (inf_exec_sql(r, "REVOKE DBA FROM " + group) < 0) return -1;
        return inf_exec_sql(r, "REVOKE CONNECT FROM " + group);
    case GRANT_ROLE: return inf_exec_sql(r, "GRANT " + role + " TO " + user);
    case REVOKE_ROLE: return inf_exec_sql(r, "REVOKE " + role + " FROM " + user);
    case CREATE_ROLE: return inf_exec_sql(r, "CREATE ROLE " + role);
    case DROP_ROLE: return inf_exec_sql(r, "DROP ROLE " + role);
    }
    return -1;
}

// The login of a user or group in the request's database, under the
// request's login. No password ever reaches a message.
int inf_set_login(const DbaRequest *r, const char *name, const char *password, EsqlLoginChange change)
{
    if (inf_connect_for(r) < 0) return -1;
    if (esql_set_login_password(name, password, change) < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Error while setting the login of '%s'. SQL %d ISAM %d", name, SQLCODE, sqlca.sqlerrd[1]);
        if (inf_conn.ansi) esql_rollback_work();
        return -1;
    }
    if (inf_conn.ansi && esql_commit_work() < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Error while executing command '%s'. SQL %d ISAM %d", "COMMIT WORK", SQLCODE, sqlca.sqlerrd[1]);
        return -1;
    }
    return 0;
}

// Adding a group makes the owner of the database of its name, which is
// made when it is not there yet.
int inf_group_database(const DbaRequest *r)
{
    if (esql_create_database(r->group) == 0 || SQLCODE == -330) return 0;
    inf_last_sqlcode = SQLCODE;
    inf_client("Could not create database '%s'. SQL %d", r->group, SQLCODE);
    return -1;
}

// A password as the information file holds it, unscrambled: without the
// blanks that fill its field.
std::string inf_file_password(const char *field)
{
    std::string p(field, strnlen(field, QDB_PASSWORD_SIZE));
    while (!p.empty() && p.back() == ' ') p.pop_back();
    return p;
}

// The failure of an operation: its message and the last client message.
int inf_fail(DbaRequest *r, const char *format, const char *name)
{
    char message[512];
    std::snprintf(message, sizeof message, format, name);
    inf_set_dbms_err_info(r, message);
    return 1;
}

// A query of one value with one bound name, inside the check frame: a
// transaction outside an ANSI-mode database, committed once in every case.
// 0 a row (its first column in value), 100 none, <0 the SQL code.
int inf_query_one(const char *text, const char *name, char *value, int size)
{
    if (!inf_conn.ansi) esql_begin_work();
    int rc = esql_prepare("dba_s1", text);
    if (rc >= 0) rc = esql_declare("dba_c1", "dba_s1", 0);
    if (rc >= 0) {
        sqlvar_struct in = {};
        in.sqltype = ESQL_STRING;
        in.sqllen = static_cast<int32_t>(std::strlen(name) + 1);
        in.sqldata = const_cast<char *>(name);
        sqlda input = {};
        input.sqld = 1;
        input.sqlvar = &in;
        rc = esql_open("dba_c1", &input);
        if (rc >= 0) {
            sqlvar_struct out = {};
            out.sqltype = ESQL_STRING;
            out.sqllen = size;
            out.sqldata = value;
            sqlda output = {};
            output.sqld = 1;
            output.sqlvar = &out;
            rc = esql_fetch("dba_c1", &output);
        }
    }
    int sqlcode = rc, isam = sqlca.sqlerrd[1];
    esql_close("dba_c1");
    esql_free("dba_c1");
    esql_free("dba_s1");
    esql_commit_work();
    sqlca.sqlcode = sqlcode;
    sqlca.sqlerrd[1] = isam;
    return sqlcode;
}

// The log lines of a failed check and its client message.
int inf_check_failed(const char *what, const char *name)
{
    int sqlcode = SQLCODE, isam = sqlca.sqlerrd[1];
    inf_last_sqlcode = sqlcode;
    log_mesg(__FILE__, __LINE__, "INFORMIX_MAINTAIN", LOG_DEST_FILE, "%s User '%s' SQL %d ISAM %d\n", what, name,
             sqlcode, isam);
    char text[512] = "";
    rgetmsg(sqlcode, text, sizeof text);
    log_mesg(__FILE__, __LINE__, "INFORMIX_ERROR_MESSAGE", LOG_DEST_FILE, "Message %s\n", text);
    inf_client("%s User '%s' SQL %d ISAM %d", what, name, sqlcode, isam);
    return -1;
}

}  // namespace

const char *inf_client_message(void) { return inf_client_msg.c_str(); }

void inf_set_dbms_err_info(DbaRequest *r, const char *message)
{
    dba_set_error_text(r, "%s%s", message, inf_client_msg.c_str());
    r->dbms_error_code = inf_last_sqlcode;
}

// ---------------------------------------------------------------- connections

int inf_login(const char *database, const char *user, const char *password)
{
    if (inf_conn.open && inf_conn.database == database && inf_conn.user == user && inf_conn.password == password)
        return 0;
    if (inf_conn.open) {
        if (esql_disconnect(inf_connection_name) < 0) {
            inf_last_sqlcode = SQLCODE;
            inf_client("Disconnect current login failed. SQL error %d", SQLCODE);
            return -1;
        }
        inf_conn.forget();
    }
    if (esql_connect(database, inf_connection_name, user, password) < 0) {
        inf_last_sqlcode = SQLCODE;
        log_mesg(__FILE__, __LINE__, "ADM_LOGIN_ERR", LOG_DEST_FILE, "Login to database %s failed. SQL error %d\n",
                 database, SQLCODE);
        inf_client("Database login failed. SQL error %d", SQLCODE);
        return 1;
    }
    // The second and third warning flags: transactions and ANSI mode.
    bool ansi = sqlca.sqlwarn.sqlwarn1 == 'W' && sqlca.sqlwarn.sqlwarn2 == 'W';
    if (esql_set_isolation(ESQL_COMMITTED_READ) < 0) {
        inf_last_sqlcode = SQLCODE;
        log_mesg(__FILE__, __LINE__, "SET_ISOLATION_ERR", LOG_DEST_FILE, "set isolation failed. SQL error %d\n", SQLCODE);
        inf_client("set isolation failed. SQL error %d", SQLCODE);
        esql_disconnect(inf_connection_name);
        return 1;
    }
    inf_conn.open = true;
    inf_conn.ansi = ansi;
    inf_conn.database = database;
    inf_conn.user = user;
    inf_conn.password = password;
    return 0;
}

int chk_inf_login(const char *user, const char *password, const char *database)
{
    if (inf_logout() < 0) return 1;
    if (esql_connect(database, inf_test_connection, user, password) < 0) {
        inf_last_sqlcode = SQLCODE;
        log_mesg(__FILE__, __LINE__, "TEST_DBMS_LOGIN", LOG_DEST_FILE,
                 "DBMS user %s could not login to database %s. SQL error %d\n", user, database, SQLCODE);
        inf_client("DBMS user %s could not login to database %s. SQL error %d", user, database, SQLCODE);
        return 1;
    }
    esql_disconnect(inf_test_connection);
    inf_client("DBMS user %s login to %s OK\n", user, database);
    return 0;
}

int inf_logout(void)
{
    if (!inf_conn.open) return 0;
    int rc = esql_disconnect(inf_connection_name);
    inf_conn.forget();
    if (rc < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Disconnect failed. SQL error %d", SQLCODE);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- checks

int inf_user_has_privs(const char *name)
{
    char type[16] = "";
    int rc = inf_query_one("select usertype from \"informix\" . sysusers where username = ?", name, type, sizeof type);
    if (rc == 0) return type[0] == 'R' || type[0] == 'D' ? 1 : 0;
    if (rc == 100 || sqlca.sqlerrd[1] == -111) return 0;
    return inf_check_failed("Check to see if user has resource privilege failed.", name);
}

int inf_user_has_objects(const char *name)
{
    char count[32] = "";
    int rc = inf_query_one("select count ( * ) from \"informix\" . systables where owner = ?", name, count, sizeof count);
    if (rc == 0) return std::strcmp(count, "0") != 0 && count[0] ? 1 : 0;
    if (rc == 100) return 0;
    return inf_check_failed("Check to see if user has objects failed.", name);
}

// ---------------------------------------------------------------- operations

int inf_db_init(DbaRequest *r)
{
    r->work = 0;
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    return 0;
}

int inf_db_exit(DbaRequest *r)
{
    if (inf_logout() < 0) return inf_fail(r, "DBMS logout failed. %s", "");
    return 0;
}

int inf_add_user(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (std::strcmp(r->dbms_user, "informix") == 0) return inf_fail(r, "Informix user can not be '%s'. ", "informix");
    // The operating-system login is neither checked nor made.
    inf_client("Don't know how to check if OS login exist. ");
    if (inf_connect_for(r) < 0) return inf_fail(r, "Could not add user '%s'. ", r->dbms_user);
    int privs = inf_user_has_privs(r->dbms_user);
    if (privs < 0) return inf_fail(r, "Could not add user '%s'. ", r->dbms_user);
    if (privs == 0 && inf_action(r, ADD_USER) < 0) return inf_fail(r, "Could not add user '%s'. ", r->dbms_user);
    if (inf_action(r, GRANT_ROLE) < 0) return inf_fail(r, "Could not grant role to user '%s'. ", r->dbms_user);
    if (inf_set_login(r, r->dbms_user, r->user_password, ESQL_LOGIN_SET) < 0)
        return inf_fail(r, "Could not add user '%s'. ", r->dbms_user);
    return 0;
}

int inf_drop_user(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (inf_action(r, REVOKE_ROLE) < 0) return inf_fail(r, "Could not revoke role from user '%s'. ", r->dbms_user);
    if (inf_action(r, DROP_USER) < 0) return inf_fail(r, "Could not drop user '%s'. ", r->dbms_user);
    if (inf_set_login(r, r->dbms_user, nullptr, ESQL_LOGIN_REMOVE) < 0)
        return inf_fail(r, "Could not drop user '%s'. ", r->dbms_user);
    return 0;
}

int inf_add_group(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (std::strcmp(r->group, "informix") == 0) return inf_fail(r, "Informix group can not be '%s'. ", "informix");
    inf_client("Don't know how to check if OS login exist. ");
    if (inf_group_database(r) < 0 || inf_connect_for(r) < 0) return inf_fail(r, "Could not add group '%s'. ", r->group);
    int privs = inf_user_has_privs(r->group);
    if (privs < 0) return inf_fail(r, "Could not add group '%s'. ", r->group);
    if (privs == 0 && inf_action(r, ADD_GROUP) < 0) return inf_fail(r, "Could not add group '%s'. ", r->group);
    if (inf_action(r, CREATE_ROLE) < 0) return inf_fail(r, "Could not create role for group '%s'. ", r->group);
    if (inf_set_login(r, r->group, r->group_password, ESQL_LOGIN_SET) < 0)
        return inf_fail(r, "Could not add group '%s'. ", r->group);
    return 0;
}

int inf_drop_group(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (inf_connect_for(r) < 0) return inf_fail(r, "Could not drop role from group '%s'. ", r->group);
    int objects = inf_user_has_objects(r->group);
    if (objects > 0) inf_client("Group '%s' still has objects in the database. ", r->group);
    if (objects != 0 || inf_action(r, DROP_ROLE) < 0)
        return inf_fail(r, "Could not drop role from group '%s'. ", r->group);
    if (inf_action(r, DROP_GROUP) < 0) return inf_fail(r, "Could not drop group '%s'. ", r->group);
    if (inf_set_login(r, r->group, nullptr, ESQL_LOGIN_REMOVE) < 0)
        return inf_fail(r, "Could not drop group '%s'. ", r->group);
    return 0;
}

int inf_change_pwd(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (r->flags & DBA_FLAG_ADMIN) return inf_fail(r, "Don't know how to change OS login password. %s", "");
    // The login the database keeps follows the information file: changed
    // under the login itself, with the current password (-o, else the one
    // the file holds until this change is committed). A database that is
    // not there, or a login without a password, has nothing to follow.
    bool group = r->operation == DBA_OP_CHANGE_GROUP_PASSWORD;
    const char *name = group ? r->group : r->dbms_user;
    const char *fresh = group ? r->group_password : r->user_password;
    std::string current = r->current_password;
    if (current.empty()) {
        UserSecurityInfo user = {};
        GroupSecurityInfo info = {};
        int found = group ? qdb_get_group_info(dba_groups_file(r), dba_users_file(r), r->group, &info, 0)
                          : qdb_get_user_info(dba_users_file(r), r->vorn_user, &user, &info);
        if (found == 1) current = inf_file_password(group ? info.password : user.password);
        std::free(user.dbms_user);
        std::free(info.name);
        std::free(info.members);
        dba_wipe(&user, sizeof user);
        dba_wipe(&info, sizeof info);
    }
    if (inf_logout() < 0) return inf_fail(r, "Could not change the password of '%s'. ", name);
    int rc = esql_connect(r->group, inf_password_connection, name, current.c_str());
    dba_wipe(current.data(), current.size());
    if (rc == -329) return 0;
    if (rc < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("DBMS user %s could not login to database %s. SQL error %d", name, r->group, SQLCODE);
        return inf_fail(r, "Could not change the password of '%s'. ", name);
    }
    bool ansi = sqlca.sqlwarn.sqlwarn1 == 'W' && sqlca.sqlwarn.sqlwarn2 == 'W';
    rc = esql_set_login_password(name, fresh, ESQL_LOGIN_CHANGE);
    if (rc == 0 && ansi) rc = esql_commit_work();
    if (rc < 0) {
        inf_last_sqlcode = SQLCODE;
        inf_client("Error while setting the login of '%s'. SQL %d ISAM %d", name, SQLCODE, sqlca.sqlerrd[1]);
        if (ansi) esql_rollback_work();
    }
    esql_disconnect(inf_password_connection);
    return rc < 0 ? inf_fail(r, "Could not change the password of '%s'. ", name) : 0;
}

int inf_verify_login(DbaRequest *r)
{
    inf_client_msg.clear();
    inf_last_sqlcode = 0;
    if (chk_inf_login(r->dbms_user, r->user_password, r->group) != 0) return inf_fail(r, "Login failed for %s. ", r->dbms_user);
    return 0;
}

// ---------------------------------------------------------------- the tool's table

int dba_db_set_drivers(DbaRequest *r)
{
    r->operations = DbaOperationTable{
        .init = inf_db_init,
        .exit = inf_db_exit,
        .add_user = inf_add_user,
        .drop_user = inf_drop_user,
        .change_user_password = inf_change_pwd,
        .add_group = inf_add_group,
        .drop_group = inf_drop_group,
        .change_group_password = inf_change_pwd,
        .verify_login = inf_verify_login,
        .print_usage = nullptr,
    };
    // The driver's fixed properties, so that the information files read and
    // are rewritten as in the driver.
    if (DbsServer *s = r->server) {
        std::snprintf(s->prof_resource, sizeof s->prof_resource, "infprof");
        std::snprintf(s->stat_resource, sizeof s->stat_resource, "infstat");
        s->properties.capabilities = 0x40;
    }
    qdb_set_info_files("informix", "inf", '"');
    if (r->server) r->server->properties.info_files = qdb_info_files.users;
    return 0;
}
