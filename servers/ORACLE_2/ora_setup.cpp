// Oracle driver set-up: the function table, the fixed and resource-settled
// properties, the resources with their defaults, the environment the client
// library reads, attach and detach of the server, and the opening and
// closing of DBMS sessions with their session parameters.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_key.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/qdb/qdb_info.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_alter.h"
#include "servers/ORACLE_2/ora_convert.h"
#include "servers/ORACLE_2/ora_cursor.h"
#include "servers/ORACLE_2/ora_hints.h"
#include "servers/ORACLE_2/ora_pushdown.h"
#include "servers/ORACLE_2/ora_table.h"

// Takes the Oracle driver from registration to open sessions. db_initialize_driver fills the
// function table and ties each resource to a field of ora_env; oracle_attach_server later turns
// the settled values into ora_server and the framework's properties, allocates sql_cmd and
// initializes the client library. oracle_open_session then logs on and hangs an OraSession on the
// session's dbms_private, where the other functions find it. The order initialize, attach, open,
// close, detach matters, because each step reads what the one before it stored in these shared
// globals.
int32_t ora_init = -1;
OraEnv ora_env;
OraServerProperties ora_server;
// One statement buffer of max_sql_buffer bytes, shared by the sessions, so its text lasts only
// until the next writer. It is allocated during attach and freed, then set to null, at detach.
char *sql_cmd;

namespace {

// Kept at file scope because ora_service_name hands out a pointer into it; that pointer goes stale
// when the next attach assigns a new name.
std::string service_name;

int do_nothing(void *, void *, void *) { return 0; }
int do_nothing_row(DbsCursor *, int32_t, int32_t) { return 0; }
// Adapts rawcpy to the generic three-pointer slot: the third pointer is the byte count itself, not
// an address.
int ora_rawcpy(void *to, void *from, void *n)
{
    return rawcpy(static_cast<unsigned char *>(to), static_cast<const unsigned char *>(from),
                  static_cast<int>(reinterpret_cast<intptr_t>(n)));
}
// The framework passes the options first and get_idxopt_info takes the question first, so the two
// are swapped here.
int ora_idxopt_question(uint32_t options, int question) { return get_idxopt_info(question, options); }

}  // namespace

// Null before oracle_attach_server has stored a context and again after detach.
OraServerContext *ora_server_context(void)
{
    return dbs_server ? static_cast<OraServerContext *>(dbs_server->properties.layer_data) : nullptr;
}

const char *ora_service_name(void) { return service_name.c_str(); }

// Null for a null session, and also before the logon and after oracle_close_session, so callers
// have to test the result.
OraSession *ora_session_of(DbsSession *session)
{
    return session ? static_cast<OraSession *>(session->dbms_private) : nullptr;
}

// ---------------------------------------------------------------- fixed part

void initialize_driver_functions(DbsServer *server)
{
    // A reference, so the assignments below change the server's own table and not a copy.
    DriverFunctionTable &f = server->functions;
    f.attach_server = oracle_attach_server;
    f.detach_server = oracle_detach_server;
    f.exec_server = oracle_exec_server;
    f.open_session = oracle_open_session;
    f.detach_session = oracle_detach_session;
    f.attach_session = oracle_attach_session;
    f.close_session = oracle_close_session;
    f.exec_session = oracle_exec_session;
    f.exec_table = oracle_exec_table;
    f.column_changed = oracle_column_changed;
    f.alter_table = oracle_alter_table;
    // No row-level cursors.
    f.open_cursor = nullptr;
    f.detach_cursor = nullptr;
    f.attach_cursor = nullptr;
    f.close_cursor = nullptr;
    f.exec_row = do_nothing_row;
    f.open_sql_cursor = oracle_open_cursor;
    f.close_sql_cursor = oracle_close_cursor;
    f.exec_sql_cursor = oracle_exec_cursor;
    f.fetch_sql_cursor = oracle_fetch_cursor;
    f.break_sql_cursor = oracle_break_cursor;
    f.handle_ddinfo = ora_handle_ddinfo;
    f.map_column = ora_map_column;
    f.map_type_spec = ora_map_type_spec;
    f.mappable_like_expression = ora_mappable_like_expression;
    f.print_data = ora_print_data;
    f.align = ora_align;
    f.supports_expression = oracle_supports_expression;
    f.hints_for_subquery = oracle_hints_for_subquery;
    f.fill_mod_opr = oracle_fill_mod_opr;
    f.fill_substr_opr = oracle_fill_substr_opr;
    f.fill_cast_opr = oracle_fill_cast_opr;
    f.fill_trim_opr = oracle_fill_trim_opr;
    f.get_dd_storage = qdb_get_dd_storage;
    f.stat_report = nullptr;
    // The list holds the addresses of nine slots, so the loop writes into the table itself. Each
    // of them then answers 0 without doing anything.
    for (DbsGenericOp *slot : {&f.getenv, &f.hash_set, &f.str_to_key, &f.char_to_key, &f.date_to_key, &f.time_to_key,
                               &f.numstr_to_key, &f.fill_column, &f.key_inverse})
        *slot = do_nothing;
    // Keys are copied byte for byte, without conversion.
    f.key_copy = ora_rawcpy;
    f.key_copy2 = ora_rawcpy;
}

void initialize_driver_fixed_properties(DbsServer *server)
{
    DbsDriverProperties &p = server->properties;
    ora_server.first_word = 7;
    p.array_mode = 2;
    // The lengths here and below include the terminating zero: three characters and a zero make 4.
    std::memcpy(p.separators, "$$#", 4);
    std::memcpy(p.column_prefix, "t$", 3);
    p.hash_prefix[0] = 0;
    std::memcpy(p.concat_operator, "||", 3);
    p.key_encoding = 1;
    ora_server.capability[0] = 0x00;
    ora_server.capability[1] = 0x0F;
    ora_server.capability[2] = 0x02;
    ora_server.capability[3] = 0x00;
    p.level_bits = 0x108;
    ora_server.indicator_size = 2;
    std::snprintf(server->prof_resource, sizeof server->prof_resource, "oraprof");
    std::snprintf(server->stat_resource, sizeof server->stat_resource, "orastat");
    // Comes before the next line, which copies a member of qdb_info_files into the properties.
    qdb_set_info_files("ora", "ora", 0);
    p.info_files = qdb_info_files.users;
    p.idxopt_info = ora_idxopt_question;
}

// ---------------------------------------------------------------- resources

namespace {

constexpr uint32_t TEXT = RES_STRING;
constexpr uint32_t INT = RES_INT;
constexpr uint32_t ENV = RES_ENV;
constexpr uint32_t EXPORT = RES_EXPORT;
constexpr uint32_t RAW = RES_RAW;

// Ties a resource name to the variable that receives it. The address is untyped, so the type bits
// must agree with the variable: RES_STRING for a character pointer, RES_INT for an integer.
struct OraResource {
    const char *name;
    void *address;
    uint32_t type;
    const char *default_text;
};

// Defaults are given as text even for numbers, such as "50" for retained_cursors. A new resource
// needs a row here and a variable that lives as long as the process, since the address is kept by
// the resource layer.
const OraResource ora_resources[] = {
    {"nls_lang", &ora_env.nls_lang, TEXT | ENV | EXPORT | RAW, ""},
    {"nls_sort", &ora_env.nls_sort, TEXT | ENV | RAW, "binary"},
    {"oracle_home", &ora_env.oracle_home, TEXT | ENV | EXPORT | RAW, ""},
    {"oracle_service_name", &ora_env.oracle_service_name, TEXT | ENV | RAW, ""},
    {"oracle_sid", &ora_env.oracle_sid, TEXT | ENV | EXPORT | RAW, ""},
    {"two_task", &ora_env.two_task, TEXT | ENV | RAW, ""},
    {"oracle_local_template", &ora_env.oracle_local_template, TEXT | ENV | RAW, ""},
    {"ora_column_format", &ora_env.ora_column_format, INT | ENV, "8"},
    {"ora_sqlnet_compression", &ora_env.ora_sqlnet_compression, INT | ENV, "1"},
    {"epc_disabled", &ora_env.epc_disabled, TEXT | ENV | EXPORT | RAW, "TRUE"},
    {"first_rows_hint", &ora_env.first_rows_hint, INT | ENV, "1"},
    {"ora_max_array_fetch", &ora_env.ora_max_array_fetch, INT | ENV, "5"},
    {"ora_max_array_insert", &ora_env.ora_max_array_insert, INT | ENV, "5"},
    {"vorn_oracle_prefetch", &ora_env.vorn_oracle_prefetch, INT | ENV, "1"},
    {"ansi_outer_join", &ora_env.ansi_outer_join, INT | ENV, "0"},
    {"use_oci7_interface", &ora_env.use_oci7_interface, INT | ENV, "0"},
    {"max_free_cursors", &ora_env.max_free_cursors, INT | ENV, "32"},
    {"retained_cursors", &ora_env.retained_cursors, INT | ENV, "50"},
    {"max_sql_buffer", &ora_env.max_sql_buffer, INT | ENV, "32000"},
    {"sql_trace", &ora_env.sql_trace, TEXT | ENV, ""},
    {"ora_timeout", &ora_env.ora_timeout, TEXT | ENV, ""},
    {"ora_alter_session", &ora_env.ora_alter_session, TEXT | ENV | RAW, ""},
    {"ora_default_tablespace", &ora_env.ora_default_tablespace, TEXT | ENV | RAW, ""},
    {"ora_temporary_tablespace", &ora_env.ora_temporary_tablespace, TEXT | ENV | RAW, ""},
    {"ora_init", &ora_init, INT | ENV | RES_OCTAL, "-1"},
};

// Makes an unset resource an empty string, because neither std::string nor a %s format may be
// given a null pointer.
const char *text_of(const char *s) { return s ? s : ""; }

}  // namespace

int db_initialize_driver(DbsServer *server)
{
    initialize_driver_functions(server);
    // Drops a disposition inherited from the parent process. If SIGCHLD were ignored, ended
    // children would vanish unseen and waitpid could not report their status.
    signal(SIGCHLD, SIG_DFL);
    initialize_driver_fixed_properties(server);
    // Zero means that no limit was set beforehand; a limit already present is kept.
    if (server->properties.max_sessions == 0)
        server->properties.max_sessions = 64;
    // Set directly because the loop below normally skips this resource, and then nothing else
    // would give the field a value. The mere presence of OBSOLETE_ORA_COL_FMT, even empty, brings
    // the resource back.
    ora_env.ora_column_format = 8;
    const bool column_format = std::getenv("OBSOLETE_ORA_COL_FMT") != nullptr;
    for (const OraResource &r : ora_resources) {
        // The row is recognized by the address it fills, not by its name.
        if (r.address == &ora_env.ora_column_format && !column_format)
            continue;
        dbs_add_resource(r.name, r.address, r.type, 0, r.default_text, nullptr, nullptr, nullptr);
    }
    return 1;
}

// ---------------------------------------------------------------- attach

int get_oracle_environment(DbsServer *)
{
    // The first name that is not empty wins: oracle_service_name, then two_task, then the
    // environment variable LOCAL.
    service_name = text_of(ora_env.oracle_service_name);
    if (service_name.empty())
        service_name = text_of(ora_env.two_task);
    if (service_name.empty()) {
        const char *local = std::getenv("LOCAL");
        if (local && *local)
            service_name = local;
    }
    // The client library takes its default connect string from TWO_TASK, so it has to be in the
    // environment before ora_initialize runs. With no name found, the variable is left as it was.
    if (!service_name.empty())
        setenv("TWO_TASK", service_name.c_str(), 1);
    if (ora_env.ora_sqlnet_compression == 0) {
        setenv("ORA_OCI_NO_OPTIMIZED_FETCH", "1", 1);
        dbs_debug("\nDisabled SQL*Net data compression");
    }
    struct stat st;
    const char *home = text_of(ora_env.oracle_home);
    // A missing directory is reported but does not stop the attach. dbs_errno is put back
    // afterwards so that the report does not look like a failure to the caller.
    if (stat(home, &st) != 0 || !S_ISDIR(st.st_mode)) {
        int saved = dbs_errno;
        dbs_new_message(__FILE__, __LINE__, "Configuration");
        dbs_mesg("Oracle_home '%s' does not exist.\n", home);
        dbs_mesg("check the oracle_home resource.\n");
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = saved;
    }
    // -1 is the default from the resource table and means not set. The replacement 0x1200 is
    // 011000 in octal, the notation this resource is marked with.
    if (ora_init == -1)
        ora_init = 0x1200;
    scan_timeout_values(ora_env.ora_timeout);
    int size = ora_env.max_sql_buffer;
    dbs_debug("\nallocate_sql_buffer_area size %d.", size);
    // Frees the buffer of an earlier attach, so attaching again does not leak it. A size of zero
    // or less gives no buffer and ends in the same error as a failed allocation.
    std::free(sql_cmd);
    sql_cmd = size > 0 ? static_cast<char *>(std::calloc(1, static_cast<size_t>(size))) : nullptr;
    if (!sql_cmd) {
        dbs_errno = DBS_MEMORY;
        dbs_new_message(__FILE__, __LINE__, "Sql buffer");
        dbs_mesg("Error allocation %d bytes for sql buffer.", size);
        return dbs_flush_message(__FILE__, __LINE__);
    }
    return 0;
}

void initialize_driver_variable_properties(DbsServer *server)
{
    DbsDriverProperties &p = server->properties;
    // Runs after get_oracle_environment, when ora_init has its default and the resources are read.
    int format = ora_env.ora_column_format;
    // Only the local copy falls back to 8; the resource itself keeps the value that was
    // configured.
    if (format != 7 && format != 8) {
        int saved = dbs_errno;
        dbs_new_message(__FILE__, __LINE__, "Configuration");
        dbs_mesg("resource 'ora_column_format' should be set to 7 or 8");
        dbs_mesg("\nDefault value for Oracle8 will be taken.");
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = saved;
        format = 8;
    }
    // The limits follow the Oracle release and the column type: a string may have 255 characters
    // as CHAR or 2000 as VARCHAR2 in format 7, and 2000 or 4000 in format 8.
    if (format == 7) {
        ora_server.max_raw_column = 255;
        ora_server.size_limit = 254;
        ora_server.max_string = check_init(ORA_CHAR_COLUMNS) ? 255 : 2000;
    } else {
        ora_server.max_raw_column = 2000;
        ora_server.size_limit = 1000;
        ora_server.max_string = check_init(ORA_CHAR_COLUMNS) ? 2000 : 4000;
    }
    // The framework gets the same limits as the driver, so both judge a column's size alike.
    p.max_raw_length = ora_server.max_raw_column;
    p.column_size_limit = ora_server.size_limit;
    p.max_string_length = ora_server.max_string;
    // Capped in the resource itself, before it is used: 5000 becomes 1000. Values of zero or less
    // become 1 below, so a fetch asks for at least one row.
    if (ora_env.ora_max_array_fetch > 1000)
        ora_env.ora_max_array_fetch = 1000;
    if (check_init(ORA_ARRAY_OPERATIONS)) {
        ora_server.array_fetch = ora_env.ora_max_array_fetch > 0 ? ora_env.ora_max_array_fetch : 1;
        ora_server.array_insert = 1;
        ora_server.max_array_insert = ora_env.ora_max_array_insert > 0 ? ora_env.ora_max_array_insert : 1;
    } else {
        // Without array operations each call carries one row.
        ora_server.array_fetch = 1;
        ora_server.array_insert = 0;
        ora_server.max_array_insert = 1;
    }
    // Unlike the array sizes, prefetch and the cursor counts may be 0, so negative values end
    // there and not at 1.
    if (ora_env.vorn_oracle_prefetch < 0)
        ora_env.vorn_oracle_prefetch = 0;
    if (ora_env.vorn_oracle_prefetch > 1000)
        ora_env.vorn_oracle_prefetch = 1000;
    if (ora_env.retained_cursors < 0)
        ora_env.retained_cursors = 0;
    if (ora_env.max_free_cursors < 0)
        ora_env.max_free_cursors = 0;
    // 999 stands in when the server sets no limit of its own.
    ora_server.max_tables_joined = server->max_tables_joined > 0 ? server->max_tables_joined : 999;
    // The character is 0 when cs_owner is not positive. It is shared with the qdb layer so that
    // both work with one setting.
    ora_server.quote = server->cs_owner > 0 ? '"' : 0;
    qdb_info_files.quote = ora_server.quote;
}

int oracle_attach_server(DbsServer *server)
{
    dbs_debug("\noracle_attach_server ");
    // A context left by an earlier attach is used again; a new one is zero-filled, so its env is
    // null and ora_initialize runs below.
    auto *context = static_cast<OraServerContext *>(server->properties.layer_data);
    if (!context)
        context = static_cast<OraServerContext *>(std::calloc(1, sizeof(OraServerContext)));
    if (!context)
        return dbs_errno = DBS_MEMORY, -1;
    // Stored before the steps that can fail, so that oracle_detach_server can still find and free
    // the context after a failed attach.
    server->properties.layer_data = context;
    // Comes first because it settles the environment variables the client library reads when it
    // starts, and the resources the properties are derived from.
    if (get_oracle_environment(server) < 0)
        return -1;
    initialize_driver_variable_properties(server);
    if (qdb_get_security_info(server) < 0)
        return -1;
    ora_set_sql_properties(server);
    context->pid = static_cast<int32_t>(getpid());
    // An environment that already exists is kept, so a repeated attach does not initialize the
    // library twice.
    if (!context->env && ora_initialize(context) < 0)
        return -1;
    dbs_debug("\noracle_attach_server done.");
    return 0;
}

int oracle_detach_server(DbsServer *server)
{
    qdb_remove_security_info(server);
    auto *context = static_cast<OraServerContext *>(server->properties.layer_data);
    // The library is finalized before its context is freed. Clearing layer_data afterwards makes
    // ora_server_context answer null and a second detach harmless for the context.
    if (context) {
        ora_finalize(context);
        std::free(context);
    }
    server->properties.layer_data = nullptr;
    std::free(sql_cmd);
    sql_cmd = nullptr;
    return 0;
}

int oracle_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    return vdb_exec_server(server, code, block, length);
}

// ---------------------------------------------------------------- sessions

int oracle_attach_session(DbsSession *) { return 0; }
// Attach and detach need no work, since the login lives from oracle_open_session to
// oracle_close_session.
int oracle_detach_session(DbsSession *) { return 0; }

int oracle_open_session(DbsSession *session)
{
    // Zero-filled on purpose: group must start as null and trans_state as 0, which
    // getGroupConnection and oracle_close_session rely on.
    auto *s = static_cast<OraSession *>(std::calloc(1, sizeof(OraSession)));
    if (!s)
        return dbs_errno = DBS_MEMORY, -1;
    const UserSecurityInfo *user = qdb_info_files.user;
    int rc = ora_logon(user && user->dbms_user ? user->dbms_user : "", user ? user->password : "", s);
    if (rc != 0) {
        dbs_errno = rc;
        // A negative length means no message is open. Otherwise the line below is added to the one
        // already begun.
        if (log_info.length < 0)
            dbs_new_message(__FILE__, __LINE__, "Logon");
        dbs_mesg("\nLogon failed; errno %d", rc);
        dbs_flush_message(__FILE__, __LINE__);
        // Set a second time because writing the message may have changed it.
        dbs_errno = rc;
        std::free(s);
        return -1;
    }
    // Must precede the parameter statements and the close on failure, as both find the OraSession
    // through this field.
    session->dbms_private = s;
    // Decided after the logon and from the server's version: ANSI join syntax exists from Oracle 9
    // on. The bit belongs to the server, so the latest logon sets it for all sessions.
    if (OracleServerVersion[0] > 8 && ora_env.ansi_outer_join)
        dbs_server->properties.level_bits |= 0x20;
    else
        dbs_server->properties.level_bits &= ~0x20;
    if (set_oracle_session_parameters(session) < 0) {
        // Closing runs calls that may overwrite dbs_errno, so the cause is saved around it.
        int keep = dbs_errno;
        oracle_close_session(session);
        dbs_errno = keep;
        return -1;
    }
    dbs_debug("\nSession successfully opened.");
    return 0;
}

int set_oracle_session_parameters(DbsSession *session)
{
    // Parameters that are unset or empty are skipped, and the first statement that fails ends the
    // series with -1. With the default nls_sort of "binary" the sort statement is run.
    OraSession *s = ora_session_of(session);
    if (ora_env.sql_trace && *ora_env.sql_trace &&
        ora_exec_sql(s, "ALTER SESSION SET %s = %s", "SQL_TRACE", ora_env.sql_trace) != 0)
        return -1;
    if (ora_env.nls_sort && *ora_env.nls_sort) {
        if (ora_exec_sql(s, "ALTER SESSION SET %s = %s", "NLS_SORT", ora_env.nls_sort) != 0)
            return -1;
        // NLS_COMP = ANSI makes comparisons follow NLS_SORT as well, not just the ordering of
        // rows.
        if (OracleServerVersion[0] > 8 && ora_exec_sql(s, "ALTER SESSION SET %s = %s", "NLS_COMP", "ANSI") != 0)
            return -1;
    }
    // The resource holds everything after ALTER SESSION, its own SET included, for example: SET
    // NLS_DATE_FORMAT = 'YYYY'.
    if (ora_env.ora_alter_session && *ora_env.ora_alter_session &&
        ora_exec_sql(s, "ALTER SESSION %s", ora_env.ora_alter_session) != 0)
        return -1;
    return 0;
}

int oracle_close_session(DbsSession *session)
{
    OraSession *s = ora_session_of(session);
    // Cleared first, so a second close finds null and returns 0.
    session->dbms_private = nullptr;
    if (!s)
        return 0;
    ora_forget_session_locks(session);
    // The group connection belongs to this session, so it is logged off and freed here, before the
    // session's own login ends.
    if (s->group) {
        ora_logoff(s->group);
        std::free(s->group);
        s->group = nullptr;
    }
    if (ora_close_free_cursors(s) < 0) {
        // The session stays detached; its Oracle login is still ended.
        ora_logoff(s);
        std::free(s);
        return -1;
    }
    ora_logoff(s);
    std::free(s);
    return 0;
}

// ---------------------------------------------------------------- dictionary hooks

int ora_handle_ddinfo(void *, void *table, void *)
{
    auto *dd = static_cast<DbsTableDD *>(table);
    if (!dd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    const char *group = qdb_info_files.group && qdb_info_files.group->name ? qdb_info_files.group->name : "";
    size_t n = std::strlen(group) + 1;
    // Allocated under the table definition's own mal_id, as is the physical name below, so neither
    // is freed here.
    auto *owner = static_cast<char *>(mal_allocater(static_cast<long>(n), MAL_FLAG_ID | MAL_FLAG_ZERO, dd->mal_id));
    if (!owner)
        return dbs_errno = DBS_MEMORY, -1;
    std::memcpy(owner, group, n);
    dd->owner = owner;
    char name[256];
    // Owner grp, table abc100 and company 7 give grp.tabc100007. The dot matters later:
    // mk_index_name takes the part behind it.
    int len = std::snprintf(name, sizeof name, "%s.t%s%03d", owner, dd->table, dd->physical_company);
    // A name that does not fit in 255 characters is refused; a shortened one could name another
    // table.
    if (len < 0 || static_cast<size_t>(len) >= sizeof name)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    auto *p = static_cast<char *>(mal_allocater(len + 1, MAL_FLAG_ID | MAL_FLAG_ZERO, dd->mal_id));
    if (!p)
        return dbs_errno = DBS_MEMORY, -1;
    std::memcpy(p, name, static_cast<size_t>(len) + 1);
    dd->physical_name = p;
    return 0;
}

// dual is Oracle's own one-row table. The buffer must hold at least five bytes.
void ora_get_single_row_table_name(char *buffer) { std::strcpy(buffer, "dual"); }

// The low three bits of the option form one number, compared as a whole, while bit 8 is a flag of
// its own. Option 12 answers yes to question 4, since 12 & 7 is 4, no to question 5, and yes to
// question 10, since 12 & 8 is not 0.
int get_idxopt_info(int question, uint32_t option)
{
    switch (question) {
    case 0: case 1: case 2: case 3: case 11: return 0;
    case 4: return (option & 7) == 4;
    case 5: return (option & 7) == 5;
    case 6: return (option & 7) == 3;
    case 10: return (option & 8) != 0;
    default:
        // An unknown question is logged and answered with no; the caller cannot tell it from an
        // ordinary no.
        dbs_new_message(__FILE__, __LINE__, "Illegal condition");
        dbs_mesg("\nIllegal idxopt %d with type %d encountered.", static_cast<int>(option), question);
        dbs_flush_message(__FILE__, __LINE__);
        return 0;
    }
}
