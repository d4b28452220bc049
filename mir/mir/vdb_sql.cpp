// Embedded SQL of 4GL programs: the sql.* built-ins, the process's list of
// parsed queries with their retry state, and the callbacks through which
// the query compiler reads and writes the program's variables and registers
// the delayed locks of rows selected for update.
#include "mir/mir/vdb_sql.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lib/al_1/decimal.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/builtin.h"
#include "mir/mir/loader.h"
#include "mir/mir/objid.h"
#include "mir/mir/profiler.h"
#include "mir/mir/prtable.h"
#include "mir/mir/retry.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/xml_listen.h"

namespace {

// Kind under which query handles are registered; parse, lookup and close must use the same one, or
// a handle no longer leads back to its query.
constexpr int SQL_ID_KIND = 1;
constexpr int SQL_TEXT_MAX = 8190;   // characters of a query text that are read

// The states are ordered, and the tests with >= rely on it: -3 for a query without a retry point,
// -2 for one that has not run, -1 once its position was up for saving. A value from 0 up is the
// retry point level of the last run.
constexpr int32_t RETRY_NONE = -3;
constexpr int32_t RETRY_NOT_EXECUTED = -2;
constexpr int32_t RETRY_SAVED = -1;

// Returns a reference into the process record itself, so assigning to the result changes the head
// of the list.
SqlListEntry *&list_head(ProcessHeader *p) { return reinterpret_cast<SqlListEntry *&>(p->sql_queries); }

// The entry of a handle on the current process's list, or null: a handle
// the process did not parse (or closed) never reaches the query interface.
SqlListEntry *entry_of_handle(int32_t handle)
{
    if (!proces_header || handle <= 0) return nullptr;
    auto *q = static_cast<SqlQuery *>(id_to_pointer(SQL_ID_KIND, handle));
    // The number alone is not enough: the query it leads to must also be on this process's list.
    return q ? get_sql_list(q) : nullptr;
}

// A variable of the running program by name: the running object's own
// (its globals live in its symbol hash), else the process's (externals,
// commons, the predefined variables and the tables' field variables).
VmValueCell *program_variable(const char *name)
{
    if (!name || !*name) return nullptr;
    // The object's own hash is asked first, so a program's variable hides a process-wide one of
    // the same name.
    if (_cpu.object && _cpu.object->symbol_hash)
        if (auto *v = static_cast<VmValueCell *>(hash_search(_cpu.object->symbol_hash, name))) return v;
    return get_symbol(name);
}

bool error_bypass()
{
    // Only the value 1 counts; a program without the variable has no bypass.
    VmValueCell *v = program_variable("error.bypass");
    return v && get_lval(v) == 1;
}

bool timing() { return proces_header && (_cpu.status & CPU_TIMING); }

// The error policy for a failed statement; the failure's vdb_errno stays.
// True when the policy jumped to the retry point: the built-in then writes
// no result, the process goes on at the point.
bool sql_policy(int action)
{
    // The policy may change vdb_errno on its way, and the callers still copy it into e afterwards.
    int error = vdb_errno;
    handle_vdb_sql_error(action);
    vdb_errno = error;
    return vdb_retry_jumped() != 0;
}

void set_e(int value) { qput_lval(0, value); }

// The fetch and execution profile line of a query.
void timing_off(SqlQuery *q, bool parse)
{
    // The parse line carries a named anchor and the query text, while execution and fetch lines
    // only link to it. The anchor and the link must format the id alike (%8d), or the links lead
    // nowhere.
    int id = prof_map_qid(q, nullptr);
    if (parse)
        sys_b_auto_off("%8d<A NAME=\"#query id %8d\"> query id %d</A>\n        %s", id, id, id,
                       q && q->text ? q->text : "");
    else
        sys_b_auto_off("%8d<A HREF=\"#query id %8d\"> query id %d</A>", id, id, id);
}

const char *name_of(const VmValueCell *v) { return v && v->name ? v->name : ""; }

// Reads n bytes of a column value into a zero-padded buffer, so that a
// short value never reads past its data.
template <size_t N> void take(unsigned char (&out)[N], const void *data, int length)
{
    std::memset(out, 0, N);
    if (data && length > 0) std::memcpy(out, data, size_t(length) < N ? size_t(length) : N);
}

// Bytes of one element of a column type in a value; 0 for text and rows.
int element_bytes(int type)
{
    switch (type) {
    case 1: case 11: return 1;
    case 2: return 2;
    case 3: case 7: case 8: case 9: case 10: case 12: return 4;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
    }
}

// 13 is the one number between 0 and 14 that is refused.
bool known_type(int type) { return (type >= 0 && type <= 12) || type == 14; }

// Widening a float shows its binary remainder: 0.1 becomes 0.10000000149. The value therefore goes
// through f_round with the column's digits from info[1], or 6 when there is no info or the entry
// is 0.
double float_value(const unsigned char *p, const int *info)
{
    float f;
    std::memcpy(&f, p, sizeof f);
    int digits = info && info[1] ? info[1] : 6;
    int mode = info ? info[2] : 0;
    return f_round(double(f), digits, mode);
}

// One numeric element of a value as long or double.
bool is_integer_type(int type) { return type != 4 && type != 5; }
// Multi-byte integers arrive with the most significant byte first, whatever the host's byte order.
// Callers must supply as many bytes as element_bytes gives for the type.
int32_t long_element(const unsigned char *p, int type)
{
    // Every fetched number comes here: decoded by its size without a loop.
    switch (element_bytes(type)) {
    // A single byte is unsigned: 0xFF gives 255, not -1.
    case 1: return int32_t(p[0]);
    // The cast through 16 bits brings the sign back: FF FE is 0xFFFE and becomes -2.
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    // Each byte is widened to unsigned before the shift, because shifting a first byte of 0x80 or
    // more as a signed int would overflow.
    case 4: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
    default: return 0;
    }
}
double double_element(const unsigned char *p, int type, const int *info)
{
    if (type == 4) return float_value(p, info);
    double d;
    // Copied rather than read through a cast pointer, since a column value may lie at an unaligned
    // address. Unlike the integers, the bytes are taken in host order.
    std::memcpy(&d, p, sizeof d);
    return d;
}

// Tables whose record buffer received a whole row during the current fetch, each listed once.
// mir_sql_put_extvar adds them, mir_sql_fill_cols works them off, and mir_sql_fetch empties the
// list before it starts.
PrTable *pending_rows[16];
int pending_count;

bool callbacks_installed;

}  // namespace

// ------------------------------------------------------------------ the list

SqlListEntry *get_sql_list(SqlQuery *query)
{
    // The query pointer is only compared, not followed, so the search itself does not depend on
    // what it points to.
    if (!proces_header || !query) return nullptr;
    for (SqlListEntry *e = list_head(proces_header); e; e = e->next)
        if (e->query == query) return e;
    return nullptr;
}

// Unlinks and frees the list entry only; closing the query and releasing its handle is left to the
// caller.
static void remove_entry(ProcessHeader *p, SqlListEntry *entry)
{
    // The loop walks the links rather than the entries, so the first entry is unlinked in the same
    // way as a later one.
    for (SqlListEntry **at = &list_head(p); *at; at = &(*at)->next)
        if (*at == entry) {
            *at = entry->next;
            mal_free(entry);
            return;
        }
}

// Closes whatever queries a process still has open. It works on the process passed in, which need
// not be the running one.
void close_sql_list(ProcessHeader *process)
{
    if (!process) return;
    while (SqlListEntry *e = list_head(process)) {
        // The entry leaves the list before its query is closed, so the list does not lead to a
        // query that is already gone.
        list_head(process) = e->next;
        if (e->query) sql_close(e->query);
        mal_free(e);
    }
}

// Saves the position of each query that has run under a retry point. Queries without one (-3) or
// not yet executed (-2) are passed over: states -3, -2, 0 and 2 become -3, -2, -1 and -1.
int mir_sql_save_retry(void)
{
    if (!proces_header || level_of_retry_point(1) < 0) return -1;
    for (SqlListEntry *e = list_head(proces_header); e; e = e->next)
        if (e->retry_state >= RETRY_SAVED) {
            // position_saved is set only when the save worked, as mir_sql_exec uses it to decide
            // whether a repeat run may start from the saved position.
            if (sql_save_rpoint(e->query) == 0) e->position_saved = 1;
            // -1 differs from every real level, so the next mir_sql_exec under a retry point takes
            // the statement as a repeat run.
            e->retry_state = RETRY_SAVED;
        }
    return 0;
}

// --------------------------------------------------------------- built-ins

int mir_sql_parse(int argc)
{
    // A VM whose start-up did not install the callbacks gets them with its
    // first query, before the query needs any variable.
    if (!callbacks_installed) init_sql_funcs();
    ProcessHeader *p = proces_header;
    // One byte more than the longest text, for the terminator.
    std::vector<char> text(SQL_TEXT_MAX + 1);
    _get_sval(vm_arg(1), text.data(), int(text.size()), 2);
    bool check = argc >= 2 && get_lval(vm_arg(2)) == 1;
    int32_t handle = 0;
    // Without a process or a transaction nothing is parsed: the program gets handle 0 and the
    // reason in e.
    if (!p || check_or_set_transaction_id(p) != 0) {
        set_e(vdb_errno);
        vm_result_long(0);
        return 0;
    }
    bool timed = timing();
    if (timed) sys_b_auto_on();
    SqlQuery *q = sql_parse(text.data(), p->db_session, check ? SQL_CHECK : 0);
    if (timed) {
        // The query is entered with its text before timing_off, which asks for the id without
        // giving a text.
        if (q) prof_map_qid(q, text.data());
        timing_off(q, true);
    }
    // When sql_parse gives no query, handle stays 0 and vdb_errno keeps the parser's error for the
    // steps below.
    if (q) {
        auto *e = static_cast<SqlListEntry *>(
            mal_allocater(sizeof(SqlListEntry), MAL_FLAG_ID | MAL_FLAG_ZERO | MAL_FLAG_HEADER, p->memory_id));
        handle = e ? pointer_to_id(SQL_ID_KIND, q) : 0;
        // Either the entry or the handle could not be made. Both halves are undone here, because a
        // query that is not on the list could not be reached or closed later.
        if (!handle) {
            if (e) mal_free(e);
            sql_close(q);
            vdb_errno = 501;
        } else {
            e->query = q;
            e->retry_state = sql_query_with_rpoint(q) ? RETRY_NOT_EXECUTED : RETRY_NONE;
            e->next = list_head(p);
            list_head(p) = e;
            // The success path clears the error, since e is filled from vdb_errno below.
            vdb_errno = 0;
        }
    }
    // A parse that was only a check skips the error policy: the program just gets 0 and the error
    // in e.
    if (!handle && !check && sql_policy(0)) return 0;
    set_e(vdb_errno);
    vm_result_long(handle);
    return 0;
}

// The value of a bind argument in the query interface's kinds; false after
// the fatal error of an unusable variable.
static bool bind_value(VmValueCell *v, int *kind, int *length, int32_t *l, double *d, const char **s)
{
    // A missing variable counts as flags 0 and so ends in the default case.
    uint32_t f = v ? v->flags : 0;
    if (f & SYM_ARRAY) {
        mul_vsh_error("Array not implemented");
        return false;
    }
    switch (f & SYM_KIND) {
    case SYM_LONG:
        *l = get_lval(v);
        *kind = 3;
        *length = 4;
        return true;
    case SYM_DOUBLE:
        *d = get_dval(v);
        *kind = 5;
        *length = 8;
        return true;
    case SYM_STRING: {
        char *text = nullptr;
        int n = 0;
        if (get_sval(v, &text, &n, 0) != 0) return false;
        *s = text;
        *kind = 6;
        *length = n;
        return true;
    }
    default:
        mul_vsh_error("Unimplemented type %#o for '%s'", f, name_of(v));
        vm_result_long(-1);
        return false;
    }
}

// The name argument of a bind: a text, or the number of a pseudo variable.
static std::string bind_name(VmValueCell *v)
{
    char buffer[256];
    // A name that cannot be read becomes empty, and the query interface decides about it.
    if (_get_sval(v, buffer, int(sizeof buffer), 3) < 0) return "";
    return buffer;
}

// Hands the query interface the variable's cell itself, not its present value, because the
// variable is a target for fetched data.
int mir_sql_select_bind(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    std::string name = bind_name(vm_arg(2));
    VmValueCell *v = vm_arg(3);
    // The array flag is not part of SYM_KIND, so arrays of these kinds pass here, although
    // bind_value refuses them for input. put_array fills them.
    uint32_t kind = v ? v->flags & SYM_KIND : 0;
    if (kind != SYM_LONG && kind != SYM_DOUBLE && kind != SYM_STRING) {
        mul_vsh_error("Unimplemented type %#o for '%s'", v ? v->flags : 0, name_of(v));
        vm_result_long(-1);
        return 0;
    }
    vm_result_long(e ? sql_sel_bind(e->query, name.c_str(), v) : -1);
    return 0;
}

// Passes the variable's value at this moment as input. The type is examined before the handle, so
// an unusable variable is reported even for an unknown query.
int mir_sql_bind_input(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    std::string name = bind_name(vm_arg(2));
    int kind = 0, length = 0;
    int32_t l = 0;
    double d = 0;
    const char *s = nullptr;
    if (!bind_value(vm_arg(3), &kind, &length, &l, &d, &s)) return 0;
    if (!e) {
        vm_result_long(-1);
        return 0;
    }
    // Each kind passes the address of its local; for text that is the address of the pointer, not
    // of the characters.
    const void *value = kind == 3 ? static_cast<const void *>(&l) : kind == 5 ? static_cast<const void *>(&d)
                                                                                : static_cast<const void *>(&s);
    int result = sql_bind_input(e->query, name.c_str(), kind, length, value);
    // A refused value is the program's error: the section that handles it
    // finds it in e.
    if (result != 0) set_e(vdb_errno);
    vm_result_long(result);
    return 0;
}

// Runs a query for the first time, afresh, or as a repeat after a jump to the retry point. Which
// of these it is follows from the state kept in the list entry, so the state must be updated after
// each run.
int mir_sql_exec(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    if (!e) {
        vm_result_long(-1);
        return 0;
    }
    SqlQuery *q = e->query;
    bool timed = timing();
    auto run = [&](bool retry) {
        if (timed) sys_b_auto_on();
        // Every restart after the commit that saved the position goes on
        // from it (rows committed since the start do not come again): the
        // interface takes a saved position for one retry run only.
        if (retry && e->position_saved) q->mode = (q->mode | SQL_RPOINT_SAVED) & ~SQL_RETRY_RUN;
        int r = retry ? sql_retry(q) : sql_exec(q, proces_header->company);
        if (timed) timing_off(q, false);
        return r;
    };
    int result;
    bool nothing_found = false;
    if (e->retry_state >= RETRY_NOT_EXECUTED) {
        int level = level_of_retry_point(1);
        bool again = false;
        if (level < 0) {
            // Set first because sql_error takes no query argument.
            Qpc_top = q;
            sql_error("sql_exec: No RetryPoint specified");
        } else {
            // A query that has run before is repeated only when the level has changed. With level
            // 1 now, state -2 or 1 starts it with sql_exec, while state 0 or -1 goes to sql_retry.
            again = e->retry_state != RETRY_NOT_EXECUTED && e->retry_state != level;
        }
        result = run(again);
        // Remembered as the level of this run, for the comparison at the next one.
        e->retry_state = level;
    } else {
        result = run(false);
        // For a query without a retry point, 111 is an answer and not a failure: the program gets
        // 111 as the result and 0 in e.
        if (result != 0 && vdb_errno == 111) {
            result = 111;
            vdb_errno = 0;
            nothing_found = true;
        }
    }
    // A 111 turned into a result above skips the policy as success does. Any other failure goes
    // through it, and when there is no jump the result and e are still written.
    if (result == 0) {
        int action = sql_action_type(q);
        if (action == 2 || action == 4) add_bonus_ticks();
    } else if (!nothing_found && sql_policy(sql_action_type(q))) {
        return 0;
    }
    set_e(vdb_errno);
    vm_result_long(result);
    return 0;
}

int mir_sql_fetch(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    if (!e) {
        vm_result_long(-1);
        return 0;
    }
    SqlQuery *q = e->query;
    // e is filled from vdb_errno at the end, so an error left by an earlier call would otherwise
    // show up after a good fetch.
    vdb_errno = 0;
    // Whole rows noted for the select-star callback belong to this fetch.
    pending_count = 0;
    bool timed = timing();
    if (timed) sys_b_auto_on();
    int result = sql_fetch(q);
    if (timed) timing_off(q, false);
    // Kept aside because reading the error text and sending the message may change vdb_errno.
    int error = vdb_errno;
    if (result != 0) {
        // 110 and 111 move from the error to the result: a fetch ending with 111 returns 111 and
        // sets e to 0, with neither message nor policy.
        if (error == 110 || error == 111) {
            result = error;
            error = 0;
        } else {
            // The bypass silences only the message; the error policy below applies either way.
            if (!error_bypass()) {
                int number = 0;
                const char *text = nullptr;
                if (sql_get_error(q, &number, &text) == 0 && text && *text) {
                    Qpc_top = q;
                    sql_error("%s (error %d)", text, number);
                }
            }
            // sql_policy reads the error from vdb_errno, so it must be put back first.
            vdb_errno = error;
            if (sql_policy(sql_action_type(q))) return 0;
        }
    }
    vdb_errno = error;
    set_e(error);
    vm_result_long(result);
    return 0;
}

int mir_sql_break(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    int result = e ? sql_break(e->query) : -1;
    // A broken-off query counts as never executed, so its next run begins with sql_exec and not at
    // a position of the abandoned run. A query without a retry point keeps -3.
    if (e && result == 0 && e->retry_state >= RETRY_SAVED) {
        e->retry_state = RETRY_NOT_EXECUTED;
        e->position_saved = 0;
    }
    vm_result_long(result);
    return 0;
}

int mir_sql_close(int argc)
{
    int32_t handle = get_lval(vm_arg(1));
    SqlListEntry *e = entry_of_handle(handle);
    if (!e) {
        vm_result_long(-1);
        return 0;
    }
    // The order matters: the query is closed while the entry still leads to it, then remove_entry
    // frees the entry, and the handle goes last. A failed close does not stop the cleanup; its
    // result is only passed on.
    int result = sql_close(e->query);
    remove_entry(proces_header, e);
    free_object_id(SQL_ID_KIND, handle);
    vm_result_long(result);
    return 0;
}

int mir_sql_get_error(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    int number = 0;
    const char *text = nullptr;
    // On failure the program's number and text variables stay untouched.
    if (!e || sql_get_error(e->query, &number, &text) != 0) {
        vm_result_long(-1);
        return 0;
    }
    if (argc >= 2) put_lval(vm_arg(2), number);
    if (argc >= 3) put_sval(vm_arg(3), text, -1);
    vm_result_long(0);
    return 0;
}

int mir_sql_set_rds_full(int argc)
{
    SqlListEntry *e = entry_of_handle(get_lval(vm_arg(1)));
    vm_result_long(e ? sql_set_rds_full(e->query, get_lval(vm_arg(2))) : -1);
    return 0;
}

// --------------------------------------------------------------- callbacks

void mir_sql_error(int line, const char *text)
{
    // With the bypass on, neither the log nor the user sees the text.
    if (error_bypass()) return;
    xlPutStrToLog(proces_header, text ? text : "");
    // The text goes through "%s" because it may contain percent signs of its own.
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR, "%s", text ? text : "");
}

// Select-star rows went straight into the record buffers of their tables:
// the field variables follow.
int mir_sql_fill_cols(void)
{
    for (int i = 0; i < pending_count; ++i) extract_fields(pending_rows[i]);
    // Emptied so that a second call does not extract the same rows again.
    pending_count = 0;
    return 0;
}

// Finds the variable behind a name in a query: kind 1 a column, 2 a table's row, 3 a plain
// variable, 4 a variable that may hold a table handle. Returns the cell, or null after a message.
// The table and size outputs may be null.
void *mir_sql_crt_extvar(const char *name, int kind, void **table, int *size, int mal_id)
{
    // Cleared first, so a caller that gets null back finds no stale table.
    if (table) *table = nullptr;
    if (!name) name = "";
    VmValueCell *v = nullptr;
    switch (kind) {
    case 1: {
        // When the caller does not want the table, a program variable with the whole name is
        // enough and no table entry is made.
        if (!table && (v = program_variable(name))) break;
        const char *point = std::strchr(name, '.');
        if (!point) {
            qp_trace("Illegal column name '%s'\n", name);
            return nullptr;
        }
        // The part before the point is the table code: "abc.item" gives "abc", while the field
        // variable is looked up under the full name.
        std::string code(name, size_t(point - name));
        PrTable *entry = find_or_creat_pr_table(nullptr, code.c_str(), 1);
        if (!entry) {
            sql_error("Undefined table %s used", code.c_str());
            return nullptr;
        }
        if (table) *table = entry;
        v = get_symbol(name);
        if (!v) v = file_field_link(nullptr, name, nullptr);
        break;
    }
    case 2: {
        // A name known to the dictionary is a table code, and its row variable is "rcd.t" plus the
        // code: "abc" gives "rcd.tabc". Any other name must be a variable holding a table handle.
        if (ddtable(name)) {
            PrTable *entry = find_or_creat_pr_table(nullptr, name, 1);
            std::string record = std::string("rcd.t") + name;
            v = entry ? get_symbol(record.c_str()) : nullptr;
            if (!v) {
                sql_error("Undefined table %s used", name);
                return nullptr;
            }
            if (table) *table = entry;
            break;
        }
        v = program_variable(name);
        if (!v) break;
        auto *entry = static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, get_lval(v)));
        if (!entry || !entry->table) {
            sql_error("Undefined table %s", name);
            return nullptr;
        }
        if (table) *table = entry;
        break;
    }
    case 3:
        v = program_variable(name);
        break;
    case 4:
        v = program_variable(name);
        if (v && table) {
            // Unlike in kind 2, a value that is no table handle is no error here; the table output
            // just stays null.
            auto *entry = static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, get_lval(v)));
            *table = entry && entry->table ? entry : nullptr;
        }
        break;
    default:
        qp_trace("Unexpected type %d in mir_sql_var\n", kind);
        return nullptr;
    }
    if (!v) {
        sql_error("Undefined symbol %s (type %d) used in query", name, kind);
        return nullptr;
    }
    if (size) *size = total_sym_size(v);
    return v;
}

// Reads a variable for the query interface, in the same kinds as bind_value: 3 long, 5 double, 6
// text. The caller's buffer must have room for a double or a pointer.
int mir_sql_get_extvar(void *variable, void *value, int *kind, int *length)
{
    auto *v = static_cast<VmValueCell *>(variable);
    uint32_t f = v ? v->flags : 0;
    if (!v || (f & SYM_ARRAY)) {
        sql_error("Symbol type %o not (yet) implemented", f);
        return -1;
    }
    switch (f & SYM_KIND) {
    case SYM_LONG: {
        int32_t l = get_lval(v);
        std::memcpy(value, &l, sizeof l);
        *kind = 3;
        *length = 4;
        return 0;
    }
    case SYM_DOUBLE: {
        double d = get_dval(v);
        std::memcpy(value, &d, sizeof d);
        *kind = 5;
        *length = 8;
        return 0;
    }
    case SYM_STRING: {
        char *text = nullptr;
        int n = 0;
        if (get_sval(v, &text, &n, 0) != 0) return -1;
        // For text the buffer receives the address of the characters, and the length goes out
        // separately.
        const char *t = text;
        std::memcpy(value, &t, sizeof t);
        *kind = 6;
        *length = n;
        return 0;
    }
    default:
        sql_error("Symbol type %o not (yet) implemented", f);
        return -1;
    }
}

// An array variable receives the elements of a column value.
static void put_array(VmValueCell *v, const unsigned char *data, int type, int length, const int *info)
{
    int32_t counts[256] = {};
    char *target = nullptr;
    bool text = type == 6 || type == 14;
    // Numbers may go into long or double arrays and are converted below; text goes only into
    // strings.
    uint32_t expected = text ? SYM_STRING : (SYM_LONG | SYM_DOUBLE);
    if (get_aval(v, &target, expected, v->dims, counts) != 0 || !target) return;
    // info[0] is the number of elements in the column; without it the column counts as a single
    // value.
    int column_elements = info && info[0] > 0 ? info[0] : 1;
    if (text) {
        // The last dimension of a string array is the string length. With two dimensions the first
        // counts the strings; with one there is a single string.
        int elements = v->dims >= 2 ? counts[0] : 1;
        int size = counts[v->dims - 1];
        int n = elements < column_elements ? elements : column_elements;
        // A column of 30 bytes with 3 elements has strings 10 wide. A target of 2 strings of 12
        // takes the first two and adds two blanks to each.
        int width = length > 0 ? length / column_elements : 0;
        for (int i = 0; i < n; ++i) {
            char *to = target + size_t(i) * size_t(size);
            int copy = width < size ? width : size;
            std::memcpy(to, data + size_t(i) * size_t(width), size_t(copy));
            std::memset(to + copy, ' ', size_t(size - copy));
        }
        return;
    }
    int each = element_bytes(type);
    int elements = counts[0];
    int n = elements < column_elements ? elements : column_elements;
    // The data may be shorter than the column's element count says: 10 bytes of a 4-byte type hold
    // only 2 whole elements. Target elements beyond n keep their old values.
    if (each > 0 && n > length / each) n = length / each;
    bool long_target = (v->flags & SYM_KIND) == SYM_LONG;
    for (int i = 0; i < n; ++i) {
        const unsigned char *from = data + size_t(i) * size_t(each);
        if (long_target) {
            // A fraction is cut off, not rounded: 2.9 is stored as 2.
            int32_t l = is_integer_type(type) ? long_element(from, type) : int32_t(double_element(from, type, info));
            std::memcpy(target + size_t(i) * sizeof l, &l, sizeof l);
        } else {
            double d = is_integer_type(type) ? double(long_element(from, type)) : double_element(from, type, info);
            std::memcpy(target + size_t(i) * sizeof d, &d, sizeof d);
        }
    }
}

// Stores one column value, or a whole row for type 0, in a program variable. Rows are copied as
// bytes, arrays go to put_array, and single values are converted to the variable's type.
void mir_sql_put_extvar(void *variable, const void *data, int type, int length, const int *info)
{
    auto *v = static_cast<VmValueCell *>(variable);
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (!known_type(type)) {
        mul_vsh_error("Illegal type %d in mir_sql_put_extvar", type);
        return;
    }
    if (type == 0) {
        char *address = nullptr;
        int32_t size = 0;
        if (!v || get_adrs_and_size(v, &address, &size) != 0 || !address) {
            zero_error_handler(v, "mir_sql_put_extvar");
            return;
        }
        // The smaller of the two sizes limits the copy, so a long row cannot run past the
        // variable.
        int n = length < size ? length : size;
        if (n > 0 && bytes) std::memcpy(address, bytes, size_t(n));
        // A whole row in a table's record: its fields follow at fill time.
        if (PrTable *entry = comb_parts(v); entry && pending_count < int(std::size(pending_rows))) {
            // A table may receive several rows in one fetch; its fields need extracting only once.
            bool listed = false;
            for (int i = 0; i < pending_count; ++i) listed |= pending_rows[i] == entry;
            if (!listed) pending_rows[pending_count++] = entry;
        }
        return;
    }
    if (!v) {
        zero_error_handler(v, "mir_sql_put_extvar");
        return;
    }
    bool text = type == 6 || type == 14;
    // Text may have one dimension more than numbers, for the string length. put_array counts on
    // this check, as it looks only at the first and last dimension.
    if (v->dims > (text ? 2 : 1) && (v->flags & SYM_ARRAY)) {
        mul_vsh_error("Too many dimensions for symbol %s", name_of(v));
        return;
    }
    if (v->flags & SYM_ARRAY) {
        if (bytes) put_array(v, bytes, type, length, info);
        return;
    }
    if (text) {
        // A missing value or a length of 0 or less stores an empty text.
        int n = length > 0 && bytes ? length : 0;
        put_sval(v, n ? reinterpret_cast<const char *>(bytes) : "", n);
        return;
    }
    // A value as long as its type is read where it lies; a shorter one is
    // padded with zeros first.
    const unsigned char *from = bytes;
    // Eight bytes are enough for the widest element, a double.
    unsigned char value[8];
    // A missing value becomes all zeros here and is stored as 0.
    if (!bytes || length < element_bytes(type)) {
        take(value, bytes, length);
        from = value;
    }
    if (is_integer_type(type)) put_lval(v, long_element(from, type));
    else put_dval(v, double_element(from, type, info));
}

// Registers a delayed lock for a row the query selected for update, and makes that row the current
// one of the table's cursor. Returns the lock's id, which is above 0, or -1.
int32_t mir_sql_for_update(void *table, unsigned char *row, int, int32_t lock_info)
{
    auto *entry = static_cast<PrTable *>(table);
    ProcessHeader *p = proces_header;
    if (!entry || !entry->table || !row || !p) return -1;
    if (check_or_set_transaction_id(p) != 0) return -1;
    const DdTable *t = entry->table;
    // The cursor is opened on first use and stays with the table entry for later rows. After a
    // failed open it is reset to null, so the next row tries again.
    if (!entry->cursor) {
        if (vdb_open_record(&entry->cursor, t->name, p->company, entry->record, p->db_session) != 0) {
            entry->last_error = vdb_errno;
            entry->cursor = nullptr;
            return -1;
        }
    }
    // The row's own company decides, not the process's. The cursor is switched to it before the
    // cursor lookups below, the second of which passes default_company on.
    int company = get_compnr_from_row(t, row);
    if (company != entry->cursor->default_company) vdb_set_default_compnr(entry->cursor, company);
    DbDriverCursor *d = nullptr;
    if (vdb_determine_row_cursor(&d, entry->cursor) != 0 || !d) return -1;
    if (lock_info) init_dlock_offset(d, lock_info);
    int id = put_dlock_row(d, row);
    if (id <= 0) return -1;
    // The id also goes into the table's record buffer, beside the row given to put_dlock_row.
    if (entry->record) put_dlock_in_row(t, entry->record, id);
    // The query read the row locked: it is the cursor's current row, which
    // the program may update or delete now.
    DbCompanyCursor *c = nullptr;
    if (vdb_get_internal_cursor(&c, entry->cursor, entry->cursor->default_company) == 0 && c) {
        // The flags are added to those already set. If this cursor cannot be found, the lock still
        // stands and its id is returned.
        c->row_state |= DBC_ROW_CURRENT | DBC_ROW_POSITION | DBC_ROW_LOCKED;
        c->dlock_id = id;
    }
    return id;
}

void init_sql_funcs(void)
{
    // Tells mir_sql_parse that it need not install the callbacks again.
    callbacks_installed = true;
    init_qpc_debug();
    // The casts keep the compiler from checking the signatures, so a changed parameter list of a
    // callback must be matched by hand where the query interface calls it.
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(mir_sql_error));
    sql_init_func(SQL_HANDLE_STAR, reinterpret_cast<SqlCallback>(mir_sql_fill_cols));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(mir_sql_crt_extvar));
    sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<SqlCallback>(mir_sql_get_extvar));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(mir_sql_put_extvar));
    sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<SqlCallback>(mir_sql_for_update));
}
