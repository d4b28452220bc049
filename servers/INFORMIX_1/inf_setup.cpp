// Informix driver set-up: the fixed properties and slots, the resources with
// their defaults, and attach-server, which settles the option word and the
// level, fills the level's slots, exports the client library's switches and
// allocates the per-server state.
//
// The level is fixed at attach for the life of the process; a value out of
// range in a resource is never an error but is replaced by its documented
// substitute.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/qdb/qdb_info.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_cursor.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/inf_later.h"

// Prepares the driver in two stages. db_initialize_driver fills the properties and slots that hold
// for both levels and registers the resource variables. informix_attach_server then turns their
// values into the option word inf_init, picks the slots for the chosen level and stores the
// per-server state in layer_data, where inf_server_state finds it. Detach undoes the attach. The
// option word must be settled before anything tests it through check_init. Here -1 means that no
// options were preset.
int32_t inf_init = -1;
int16_t opt_msg = 1;
// bonus_enable -1 until the general resource file is read: a preset bit 0x80 stands.
InfEnv inf_env{.bonus_enable = -1};
InfServerProperties inf_server;
// Statement buffer of level 2, max_sql_buffer bytes long. Attach allocates it and detach frees it.
char *g_sql_cmd;

// Null while no server is set, before the first successful attach and again after detach, so
// callers have to test the result.
InfServerState *inf_server_state(void)
{
    return dbs_server ? static_cast<InfServerState *>(dbs_server->properties.layer_data) : nullptr;
}

// ---------------------------------------------------------------- fixed part

void init_driver_fixed_properties(DbsServer *server)
{
    DbsDriverProperties &p = server->properties;
    // Falls back to 4 bytes when the client library reports no usable size for a long.
    inf_server.first_word = rtypmsize(ESQL_LONG, 4) > 0 ? rtypmsize(ESQL_LONG, 4) : 4;
    p.max_columns = 99999;
    p.column_size_limit = 32767;
    p.max_string_length = 32767;
    p.max_raw_length = 32767;
    inf_server.max_column_size = 32767;
    inf_server.max_array_column_size = 32767;
    p.array_mode = 2;
    inf_server.second_flag = 1;
    p.key_encoding = 1;
    // The lengths here count the closing zero byte: three underscores plus the terminator make 4,
    // and likewise 3 for "t_" and 5 for "hash".
    std::memcpy(p.separators, "___", 4);
    std::memcpy(p.column_prefix, "t_", 3);
    std::memcpy(p.hash_prefix, "hash", 5);
    // Must be set before qdb_set_info_files, which receives it a few lines below. The role name in
    // get_infsession_info is quoted with it too.
    inf_server.quote = '"';
    std::snprintf(server->prof_resource, sizeof server->prof_resource, "infprof");
    std::snprintf(server->stat_resource, sizeof server->stat_resource, "infstat");
    qdb_set_info_files("informix", "inf", inf_server.quote);
    p.info_files = qdb_info_files.users;
    inf_server.capability[0] = 0x40;
    p.idxopt_info = inf_idxopt_question;
}

// Fills only the slots that are the same at both levels. The cursor and row slots wait for
// informix_attach_server, because the level is not known yet.
void init_driver_fixed_functions(DbsServer *server)
{
    DriverFunctionTable &f = server->functions;
    f.attach_server = informix_attach_server;
    f.detach_server = informix_detach_server;
    f.exec_server = informix_exec_server;
    f.open_session = informix_open_session;
    f.close_session = informix_close_session;
    f.exec_session = informix_exec_session;
    f.exec_table = informix_exec_table;
    f.handle_ddinfo = inf_handle_ddinfo;
    f.map_column = inf_map_column;
    f.print_data = inf_print_data;
    f.get_dd_storage = qdb_get_dd_storage;
    f.getenv = informix_getenv;
    // The raw key encoders (key encoding 1) belong to the framework's key
    // layer, which has none to offer yet: those slots stay empty.
}

// ---------------------------------------------------------------- resources

namespace {

constexpr uint32_t ENV = RES_ENV;

// One row of the registration table. The variable behind address must have the width that type
// announces, since the untyped pointer lets the compiler check nothing.
struct InfResource {
    const char *name;
    void *address;
    uint32_t type;
    const char *default_text;
};

// opt_msg is a 16-bit variable and therefore the only RES_SHORT row. Some defaults are
// deliberately out of range: -1 for inf_max_cursors or max_sql_buffer is replaced at attach by 255
// or 16000. A new row needs a variable that lives as long as the process.
const InfResource inf_resources[] = {
    {"inf_init", &inf_init, RES_INT | ENV | RES_OCTAL, "-1"},
    {"inf_level1", &inf_env.level1, RES_INT | ENV, "1"},
    {"infenv_lock_timeout", &inf_server.lock_timeout, RES_INT | ENV, ""},
    {"infenv_dd_map", &inf_server.dd_map, RES_INT | RES_OCTAL, "0"},
    {"use_cleartable_autocommit", &inf_env.use_cleartable_autocommit, RES_INT | ENV, "0"},
    {"inf_max_cursors", &inf_server.max_cursors, RES_INT, "-1"},
    {"inf_fetarrsize", &inf_server.fetarrsize, RES_INT | ENV, "1"},
    {"inf_hold_cursor", &inf_server.hold_cursor, RES_INT | ENV, "1"},
    {"inf_use_rowids", &inf_server.use_rowids, RES_INT | ENV, "0"},
    {"inf_flush_rows", &inf_server.flush_rows, RES_INT | ENV, "100"},
    {"optmsg", &opt_msg, RES_SHORT | ENV, "1"},
    {"max_sql_buffer", &inf_env.max_sql_buffer, RES_INT | ENV, "-1"},
    {"inf_max_array_insert", &inf_env.max_array_insert, RES_INT | ENV, "5"},
    {"inf_max_array_fetch", &inf_env.max_array_fetch, RES_INT | ENV, "5"},
    {"inf_retained_cursors", &inf_env.retained_cursors, RES_INT | ENV, "20"},
    {"inf_open_cursors", &inf_env.open_cursors, RES_INT | ENV, "30"},
    {"supp_retain_upd_locks", &inf_env.supp_retain_upd_locks, RES_INT | ENV, "1"},
    {"inf_use_hints", &inf_env.use_hints, RES_INT | ENV, "1"},
    {"inf_use_prepare_cache", &inf_env.use_prepare_cache, RES_INT | ENV, "1"},
    {"inf_prepare_cache_length", &inf_env.prepare_cache_length, RES_INT | ENV, "70"},
    {"inf_stmt_least_fit_policy", &inf_env.stmt_least_fit_policy, RES_INT | ENV, "1"},
    {"oj_help_opt_choose_index", &inf_env.oj_help_opt_choose_index, RES_INT | ENV, "0"},
    {"inf_update_statistics", &inf_env.update_statistics, RES_INT | ENV, "1"},
};

// The general resource of the Informix layer, read from $VSE/lib/defaults/all.
ResourceDescriptor inf_general_resources[] = {
    {.name = "bonus_enable", .address = &inf_env.bonus_enable, .flags = RES_INT | RES_ENV, .default_text = "0",
     .env_name = "VSE_BONUS_ENABLE"},
    {},
};

void inf_put_env(const char *assignment)
{
    // putenv keeps the string itself: these literals live for the process.
    putenv(const_cast<char *>(assignment));
}

const char *yes_no(bool b) { return b ? "Yes" : "No"; }

// Runs after all substitutions, so it shows the values in force, not those the user entered. Only
// the block of the chosen level is printed, and the option words appear in octal, the form in
// which they are entered.
void inf_settings_report(void)
{
    dbs_debug("\n%s\n", std::string(80, '-').c_str());
    dbs_debug("\t\t\t   EFFECTIVE INFORMIX DRIVER SETTINGS\n");
    dbs_debug("Common\n~~~~~~\n");
    dbs_debug("\tLevel\t\t\t: %d\n\tInf init\t\t: %#o\n\tFetArr\t\t\t: %d\n\tLock timeout\t\t: %d\n"
              "\tDD Map\t\t\t: %#o\n\tUse OptMsg\t\t: %s\n\tRUL\t\t\t: %s\n",
              check_init(INF_LEVEL2) ? 2 : 1, static_cast<unsigned>(inf_init), FetArrSize, inf_server.lock_timeout,
              static_cast<unsigned>(inf_server.dd_map), yes_no(check_init(INF_OPTMSG)),
              yes_no(check_init(INF_RETAIN_UPDATE_LOCKS)));
    if (check_init(INF_LEVEL2)) {
        dbs_debug("Level-2\n~~~~~~~\n");
        dbs_debug("\tOpen Cursors\t\t: %d\n\tBreak Cursors\t\t: %d\n\tArray Fetch\t\t: %d\n\tArray Insert\t\t: %d\n"
                  "\tMax. SQL Buffer\t\t: %d\n",
                  inf_env.open_cursors, inf_env.retained_cursors, inf_env.max_array_fetch, inf_env.max_array_insert,
                  inf_env.max_sql_buffer);
        dbs_debug("\tUse Prepare cache\t: %s\n\tPrepare Cache Length\t: %d\n\tStmt Least fit Policy\t: %#o\n",
                  yes_no(inf_env.use_prepare_cache), inf_env.prepare_cache_length,
                  static_cast<unsigned>(inf_env.stmt_least_fit_policy));
    } else {
        dbs_debug("Level-1\n~~~~~~~\n");
        dbs_debug("\tHold Cursors\t: %s\n\tUse Rowids\t: %s\n\tMax. Cursors\t: %d\n\tFlush rows\t: %d\n",
                  yes_no(check_init(INF_HOLD_CURSORS)), yes_no(check_init(INF_USE_ROWIDS)), inf_server.cursor_limit,
                  inf_server.flush_rows);
    }
    dbs_debug("%s\n", std::string(80, '-').c_str());
}

}  // namespace

// Must run before attach, which reads the variables registered here. A session maximum already set
// by the framework is kept, and only 0 becomes 64. Success is reported as 1, unlike the attach,
// where it is 0.
int db_initialize_driver(DbsServer *server)
{
    init_driver_fixed_properties(server);
    init_driver_fixed_functions(server);
    if (server->properties.max_sessions == 0)
        server->properties.max_sessions = 64;
    // A resource the table has no room for is reported by the framework (an
    // internal exception in the process log); the driver still starts.
    for (const InfResource &r : inf_resources)
        dbs_add_resource(r.name, r.address, r.type, 0, r.default_text, nullptr, nullptr, nullptr);
    return 1;
}

// ---------------------------------------------------------------- attach

namespace {

// Steps of the environment that hold for both levels.
void get_fixed_env_variables(void)
{
    // Zero or less gives 255, and 1 to 9 are raised to 10. So -1 becomes 255, 5 becomes 10 and 40
    // stays 40.
    inf_server.cursor_limit = inf_server.max_cursors <= 0 ? 255 : inf_server.max_cursors < 10 ? 10 : inf_server.max_cursors;
    set_max_cursor_limit(inf_server.cursor_limit);
    if (inf_server.lock_timeout < 0)
        inf_server.lock_timeout = 0;
    // Any nonzero resource value counts as on, a negative one included.
    FetArrSize = inf_server.fetarrsize ? 1 : 0;
    // Three cases: a positive value turns connection sharing on, 0 turns it off, and a negative
    // value leaves the bit as inf_init brought it.
    if (inf_env.bonus_enable > 0)
        inf_init |= INF_SHARED_CONNECTION;
    else if (inf_env.bonus_enable == 0)
        inf_init &= ~INF_SHARED_CONNECTION;
    // All negative values are folded into -1, so later code has a single value to deal with.
    if (inf_server.flush_rows < 0)
        inf_server.flush_rows = -1;
    // A value the user has already exported wins; the driver only supplies a default.
    if (!std::getenv("OPTOFC"))
        inf_put_env("OPTOFC=1");
    // A nonzero resource sets the bit, but 0 does not clear it, so a bit preset through inf_init
    // survives.
    if (opt_msg)
        inf_init |= INF_OPTMSG;
    // Message chaining is made available through the environment but starts switched off.
    // serv_start_transaction turns it on just around "begin work".
    OptMsg = 0;
    if (check_init(INF_OPTMSG))
        inf_put_env("OPTMSG=1");
    inf_init |= INF_LOCKSSFU;
    if (!std::getenv("LOCKSSFU"))
        inf_put_env("LOCKSSFU=1");
    // Set without looking at the environment first, so it replaces any value already there. It
    // keeps new tables from being granted to PUBLIC by default.
    inf_put_env("NODEFDAC=yes");
}

void get_level2_env_variables(DbsServer *server)
{
    // Acts as a lower bound: -1 and 8000 both become 16000, while 32000 stays. Attach later
    // allocates exactly this many bytes.
    if (inf_env.max_sql_buffer < 16000)
        inf_env.max_sql_buffer = 16000;
    // Only negative values are replaced here and in the next three settings. A 0 is kept as a
    // valid choice.
    if (inf_env.open_cursors < 0)
        inf_env.open_cursors = 30;
    if (inf_env.retained_cursors < 0)
        inf_env.retained_cursors = 20;
    if (inf_env.max_array_fetch < 0)
        inf_env.max_array_fetch = 5;
    if (inf_env.max_array_insert < 0)
        inf_env.max_array_insert = 5;
    // Settles the bit both ways, so a preset in inf_init does not count. set_isolation reads it to
    // choose the form of dirty read.
    if (inf_env.supp_retain_upd_locks && check_init(INF_LEVEL2))
        inf_init |= INF_RETAIN_UPDATE_LOCKS;
    else
        inf_init &= ~INF_RETAIN_UPDATE_LOCKS;
    if (inf_env.use_prepare_cache < 0)
        inf_env.use_prepare_cache = 1;
    // The default is also the minimum: 50 becomes 70, and 200 stays 200.
    if (inf_env.prepare_cache_length < 70)
        inf_env.prepare_cache_length = 70;
    // Text resources keep their previous value when set again, so a static
    // text may stand in for the default.
    static char keystart[] = "KEYSTART";
    // A text already configured is kept. The array is static because the server structure holds on
    // to the pointer after this function returns.
    if (!server->concat_expr || !*server->concat_expr)
        server->concat_expr = keystart;
    // Level 2 positions by key whatever inf_use_rowids says, so a preset rowid bit is removed.
    inf_init = (inf_init | INF_KEY_POSITIONING) & ~INF_USE_ROWIDS;
}

}  // namespace

// Settles the option word in a fixed order: the preset, the level, the settings for both levels,
// those of the one level, and last the report. The level has to come early because the later steps
// branch on it.
int get_informix_environment(DbsServer *server)
{
    // In -1 every bit is set, so without this reset an absent preset would switch all options on.
    if (inf_init < 0)
        inf_init = 0;
    if (inf_env.level1) {
        // Setting one level bit clears the other, so exactly one is set afterwards. The resource
        // inf_level1 overrules whatever level a preset named.
        inf_init = (inf_init | INF_LEVEL1) & ~INF_LEVEL2;
        dbs_debug("\nDriver Mode set to Level 1\n");
    } else {
        inf_init = (inf_init | INF_LEVEL2) & ~INF_LEVEL1;
        dbs_debug("\n\nDriver Mode set to Level 2\n");
    }
    get_fixed_env_variables();
    if (check_init(INF_LEVEL2)) {
        get_level2_env_variables(server);
    } else {
        if (inf_server.hold_cursor)
            inf_init |= INF_HOLD_CURSORS;
        // Without rowids the level needs another way to find its rows again, so key positioning is
        // chosen instead. A negative value counts as no rowids.
        if (inf_server.use_rowids > 0)
            inf_init |= INF_USE_ROWIDS;
        else
            inf_init |= INF_KEY_POSITIONING;
    }
    inf_settings_report();
    return 0;
}

// Publishes the properties that depend on the option word, so it has to follow
// get_informix_environment. The array limits are passed on only when the array bit is set.
void initialize_driver_variable_properties(DbsServer *server)
{
    DbsDriverProperties &p = server->properties;
    if (check_init(INF_ARRAY_OPERATIONS)) {
        inf_server.capability[1] |= 0x02;
        inf_server.array_fetch = inf_env.max_array_fetch;
        inf_server.array_insert = 1;
        inf_server.max_array_insert = inf_env.max_array_insert;
    }
    if (check_init(INF_LEVEL2)) {
        // The two values differ only in bit 0x40, which oj_help_opt_choose_index adds.
        p.level_bits = inf_env.oj_help_opt_choose_index ? 0x6C : 0x2C;
        inf_server.capability[1] |= 0x04;
        inf_server.indicator_size = 2;
        inf_server.bind_placeholder = "?";
        inf_server.concat_operator = "||";
        std::memcpy(p.concat_operator, "||", 3);
    } else {
        p.level_bits &= ~0x08;
    }
    // A configured limit of at least 1 is used as it is; 0 or a negative value becomes 999.
    inf_server.max_tables_joined = server->max_tables_joined >= 1 ? server->max_tables_joined : 999;
}

// Settles the options first, since the level decides which cursor slots are filled, then loads the
// logon data and creates or refreshes the server state. Returns 0 on success.
int informix_attach_server(DbsServer *server)
{
    get_informix_environment(server);
    DriverFunctionTable &f = server->functions;
    if (check_init(INF_LEVEL1)) {
        f.open_cursor = informix_open_cursor_1;
        f.close_cursor = informix_close_cursor_1;
        f.exec_row = informix_exec_row;
        f.fill_column = inf_fill_column_1;
    } else {
        f.open_sql_cursor = informix_open_cursor;
        f.close_sql_cursor = informix_close_cursor;
        f.exec_sql_cursor = informix_exec_cursor;
        f.fetch_sql_cursor = informix_fetch_cursor;
        f.break_sql_cursor = informix_break_cursor;
        f.align = inf_align;
        f.map_type_spec = inf_map_type_spec;
        f.mappable_like_expression = inf_mappable_like_expression;
        f.supports_expression = inf_supports_expression;
        f.fill_mod_opr = inf_fill_mod_opr;
    }
    initialize_driver_variable_properties(server);
    // A second attach keeps the state its open sessions use.
    auto *state = static_cast<InfServerState *>(server->properties.layer_data);
    // Loads the group and user records that the state and informix_open_session rely on. Without
    // them no session can log on, so the attach ends here.
    if (qdb_get_security_info(server) < 0) {
        if (state)
            state->group_user = state->group_password = nullptr;   // they went with the old records
        return -1;
    }
    // calloc starts the state with no current connection, no sessions and no group flags. An
    // existing state is not cleared, because its session count and current connection are still in
    // use.
    if (!state)
        state = static_cast<InfServerState *>(std::calloc(1, sizeof(InfServerState)));
    if (!state)
        return dbs_errno = DBS_MEMORY, -1;
    // These pointers are borrowed from the security records, not copied. They are set again at
    // every attach, and the driver must not free them.
    state->group_user = qdb_info_files.group->name;
    state->group_password = qdb_info_files.group->password;
    server->properties.layer_data = state;
    set_dbs_driver(&server->functions);
    if (check_init(INF_LEVEL2)) {
        if (log_level & DBSLOG_DEBUG)
            dbs_log(DBSLOG_DEBUG, "\nMax. SQL Statement size %d.", inf_env.max_sql_buffer);
        // On a second attach the old buffer goes first, since the size may have changed. On the
        // first attach the pointer is null and free does nothing.
        std::free(g_sql_cmd);
        g_sql_cmd = static_cast<char *>(std::calloc(1, static_cast<size_t>(inf_env.max_sql_buffer)));
        if (!g_sql_cmd) {
            dbs_errno = DBS_MEMORY;
            dbs_new_message(__FILE__, __LINE__, "Sql buffer");
            dbs_mesg("Error allocation %d bytes for SQL buffer.", inf_env.max_sql_buffer);
            return dbs_flush_message(__FILE__, __LINE__);
        }
        inf_set_sql_properties(server);
    }
    al_load_specified_res("lib/defaults/all", inf_general_resources);
    return 0;
}

// Releases what attach built. The result of the group logout is not checked, so a failed
// disconnect does not hold up the rest of the clean-up.
int informix_detach_server(DbsServer *server)
{
    dbs_debug("INFORMIX detach server entry\n");
    // The group connection outlives the sessions only when none closed
    // after it was opened.
    if (auto *state = static_cast<InfServerState *>(server->properties.layer_data);
        state && (state->flags & INF_GROUP_CONNECTED))
        logout_INFORMIX(nullptr, 1);
    // Freed only after the logout, which still looks up the current connection in this state. The
    // pointer is set to null so that a later attach allocates a new one.
    std::free(server->properties.layer_data);
    server->properties.layer_data = nullptr;
    std::free(g_sql_cmd);
    g_sql_cmd = nullptr;
    // Comes after the state is gone, because group_user and group_password pointed into these
    // records.
    qdb_remove_security_info(server);
    dbs_debug("INFORMIX detach server exit\n");
    return 0;
}

// Has no server actions of its own; the request goes unchanged to the framework's common handler,
// and its result is returned.
int informix_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    return vdb_exec_server(server, code, block, length);
}

const char *informix_getenv_text(void)
{
    static std::string text;
    // The first complete text is kept for the life of the process, so later changes to the
    // environment are not seen. A failure is not kept, and the next call looks again.
    if (!text.empty())
        return text.c_str();
    const char *dir = std::getenv("INFORMIXDIR");
    const char *server = std::getenv("INFORMIXSERVER");
    // INFORMIXDIR is tested first, so when both variables are absent only that one is named in the
    // message.
    const char *missing = !dir ? "INFORMIXDIR" : !server ? "INFORMIXSERVER" : nullptr;
    if (missing) {
        dbs_errno = DBS_NO_SERVER;
        std::string title = std::string(missing) + " not set";
        log_mesg(__FILE__, __LINE__, title.c_str(), 0, "Unix shell/Windows NT Environment Variable %s not set.\n",
                 missing);
        return nullptr;
    }
    // With INFORMIXDIR set to /opt/inf and INFORMIXSERVER to srv1, this gives
    // "INFORMIXDIR=/opt/inf,INFORMIXSERVER=srv1". The string stays owned by this function.
    text = std::string("INFORMIXDIR=") + dir + ",INFORMIXSERVER=" + server;
    return text.c_str();
}

// Ignores its arguments and reports only whether both variables are set; the text itself comes
// from informix_getenv_text.
int informix_getenv(void *, void *, void *) { return informix_getenv_text() ? 0 : -1; }
