// The 4GL database built-ins over the database client, the transaction of
// every 4GL process and the one error policy that follows each failed
// database call: hand the error back, roll back and restart the process at
// its retry point, or end the process (a lost database connection stops the
// whole VM).
#include "mir/mir/vdb_fun.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_domain.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/profiler.h"
#include "mir/mir/prtable.h"
#include "mir/mir/retry.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_sql.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

// One session shared by the processes in transaction mode 1 and by the company table accessor. It
// is 0 until the first of them needs it, and a failed start in check_or_set_transaction_id puts it
// back to 0 so that a later call tries again.
int session_id_notrans;
char db_current_table[16];
char db_db_current_operation[16];
int max_retry = 10;
int test_retry;
// State of the commit test: 0 is idle, 1 means a delayed write has been seen and the next commit
// is tested, and -1 means the wanted number of retries was reached. A successful commit turns -1
// back into 0.
int test_retry_on;

namespace {

// Database state of one 4GL process beside its process record.
struct VdbProcess {
    // What db_error gives back when it is called without an argument; vdb_set_error keeps it equal
    // to the e it stores.
    int32_t last_error = 0;
    // Only stored and read back by the two child transaction built-ins. Whether a process really
    // works in its parent's transaction is decided by transaction_mode.
    int child_transaction = 0;
    PrTable *row_entry = nullptr;
    int row_action = 0, row_flags = 0;
    int company = -1;
    int table_action = 0;
};

// Keyed by process id, with 0 standing in when no process runs. An entry appears on first use
// through vdb_state and goes in vdb_forget_process. References into the map survive later
// insertions, so callers may hold one across calls that add other processes.
std::unordered_map<int32_t, VdbProcess> vdb_processes;
// Tells the caller of the error policy that the process now stands at its retry point. The
// built-ins clear it before their database call and, when it is set afterwards, return 5 without
// giving a result.
bool vdb_jumped = false;

VdbProcess &vdb_state(ProcessHeader *p) { return vdb_processes[p ? p->pid : 0]; }

bool vdb_tracing() { return (DEBUG_LEVEL & VM_DBG_VDBACT) != 0; }

void vdb_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vdb_trace(const char *format, ...)
{
    if (!vdb_tracing()) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed as an argument and not as the format, so a percent sign in a
    // table or session name is not interpreted a second time.
    vsh_mesg("%s", text);
}

// A process text field without its trailing blanks.
std::string vdb_trimmed(const char *field, size_t size)
{
    // The field need not end in a zero byte when it is full, so the length is bounded by its size.
    std::string s(field, strnlen(field, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// e and the process's last database error.
void vdb_set_error(int error)
{
    qput_lval(0, error);
    vdb_state(proces_header).last_error = error;
}

// Ends the 4GL process with a text, logged first under the keyword.
void vdb_fatal(const char *keyword, const std::string &text)
{
    // The callers in check_error return right after this call, so none of them depends on control
    // staying away.
    log_mesg(__FILE__, __LINE__, keyword, LOG_DEST_FILE, "%s", text.c_str());
    mul_vsh_error("%s", text.c_str());
}

std::string vdb_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string vdb_format(const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

const char *vdb_error_text(int error) { return vdberrorstr(error); }

// The database connection is gone: the user is told and the VM stops.
void vdb_connection_lost()
{
    log_mesg(__FILE__, __LINE__, "DB connection lost", LOG_DEST_FILE, "%s", MR_VDB_DB_CONNECTION_LOST);
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_FATAL, "%s", MR_VDB_DB_CONNECTION_LOST);
    stop_db_connection_lost();
}

// "Error %d (%s) on %s" (no table) or "Error %d (%s) on %s in %s", with the
// client's message as its details when there is one.
std::string vdb_error_message(const char *table_name, int company, int error, int kind, int action)
{
    std::string text;
    const char *command = get_command_desc(kind, action);
    if (!table_name || !*table_name)
        text = vdb_format("Error %d (%s) on %s", error, vdb_error_text(error), command);
    else
        text = vdb_format(MR_E_FILE2, error, vdb_error_text(error), make_table_name(table_name, company), command);
    // The client's message outlives the call that set it. That is why the actions call
    // reset_vdb_msg first: otherwise the details of an older error would be added here.
    const char *msg = get_vdb_msg();
    if (msg && *msg) text += vdb_format("\n\tDetails: [%s]", msg);
    return text;
}

// The subject of the retry messages: the table, or the command without one.
std::string vdb_subject(const char *table_name, int company, int kind, int action)
{
    if (table_name && *table_name) return make_table_name(table_name, company);
    return get_command_desc(kind, action);
}

// Mode 0 is a process with its own session, mode 1 uses the shared session, and mode 2 works in
// the session of its transaction_owner. A child must not commit, abort or jump for a retry itself,
// because the transaction belongs to its parent.
bool vdb_is_child(const ProcessHeader *p) { return p && p->transaction_mode == 2; }

// The profiler's timing of one database action of a process that times
// them, booked under the text when the call ends.
class VdbTiming {
public:
    // The decision is taken once and kept, so the end of timing matches its start even if the
    // CPU_TIMING bit changes during the call. The label is copied because the text passed in is a
    // global buffer that another action may overwrite meanwhile.
    explicit VdbTiming(const char *text) : on_(proces_header && (_cpu.status & CPU_TIMING))
    {
        if (!on_) return;
        std::snprintf(text_, sizeof text_, "%s", text);
        sys_b_auto_on();
    }
    ~VdbTiming()
    {
        if (on_) sys_b_auto_off("%s", text_);
    }
    // A copy would book the end of the same timing twice, once in each destructor.
    VdbTiming(const VdbTiming &) = delete;
    VdbTiming &operator=(const VdbTiming &) = delete;

private:
    bool on_;
    char text_[16] = "";
};

}  // namespace

// ---------------------------------------------------------------- texts

const char *make_table_name(const char *table_name, int company)
{
    // The result lives in one static buffer and is overwritten by the next call, so it has to be
    // used or copied at once. Table "abcde100" in company 7 gives "abcde100007"; with company -1
    // the name stands alone.
    static char text[32];
    if (!table_name || !*table_name) {
        std::snprintf(text, sizeof text, "<unknwn>");
        return text;
    }
    if (company >= 0)
        std::snprintf(text, sizeof text, "%.8s%03d", table_name, company);
    else
        std::snprintf(text, sizeof text, "%.8s", table_name);
    return text;
}

const char *get_command_desc(int kind, int action)
{
    // This is a static buffer too, separate from that of make_table_name, so one message can hold
    // both texts. A kind that is not listed gives an empty text.
    static char text[64];
    const char *name = "";
    switch (kind) {
    case 1: name = vdb_row_action(action); break;
    case 2: name = vdb_table_action(action); break;
    case 3: name = vdb_db_action(action); break;
    case 4: name = "db.bind"; break;
    case 5: name = "db.permission"; break;
    case 6: name = action == 0 ? "sql statement" : sql_action(action); break;
    default: break;
    }
    std::snprintf(text, sizeof text, "%s", name ? name : "");
    return text;
}

int vdb_retry_jumped(void) { return vdb_jumped ? 1 : 0; }

// ---------------------------------------------------------------- start-up

static int vdb_env_number(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v) return fallback;
    // Text without leading digits counts as 0, not as the fallback, which is used only for a
    // variable that is unset or empty. The result is held between 0 and 1000000, so the conversion
    // to int cannot overflow.
    long n = std::strtol(v, nullptr, 10);
    if (n < 0) return 0;
    if (n > 1000000) n = 1000000;
    return int(n);
}

void init_db_funcs(void)
{
    max_retry = vdb_env_number("MAX_RETRY", 10);
    test_retry = vdb_env_number("TEST_RETRY", 0);
    if (test_retry == 1) {
        test_retry = 2;
        vsh_mesg("warning: TEST_RETRY set to 2 (should be > 1)\n");
    }
    // The test must end before the retry limit does, otherwise it would fail the process by
    // itself. With MAX_RETRY 10, a TEST_RETRY of 20 becomes 10; with MAX_RETRY 0 the test is
    // switched off.
    if (test_retry > max_retry) test_retry = max_retry;
    test_retry_on = 0;
    if (max_retry != 10 || test_retry != 0) vsh_mesg("MAX_RETRY %d TEST_RETRY %d\n", max_retry, test_retry);
}

int check_test_retry(void) { return test_retry; }

// ---------------------------------------------------------------- transactions

int check_or_set_transaction_id(ProcessHeader *p)
{
    if (!p) p = proces_header;
    if (!p) return -1;
    // A session once chosen is kept, so a later change of transaction_mode has no effect on a
    // process that already has one. The database built-ins call this function before they use
    // db_session.
    if (p->db_session) return 0;
    if (p->transaction_mode == 2) {
        ProcessHeader *master = p->transaction_owner != p->pid ? get_process(p->transaction_owner) : nullptr;
        // A child whose parent is gone, in state 4 or being destroyed cannot borrow a session any
        // more. It is turned into a process with a transaction of its own and goes on below to
        // start one.
        if (!master || master->state == 4 || master->destroy_phase != 0) {
            p->transaction_mode = 0;
            p->transaction_owner = p->pid;
        } else {
            // The parent may not have a session yet, or may be a child itself, so it is resolved
            // first by the same function. Only then is there a session number to copy.
            if (check_or_set_transaction_id(master) < 0) return -1;
            p->db_session = master->db_session;
            vdb_trace("Child (pid = %d) uses session of parent (pid = %d\n", p->pid, master->pid);
            return 0;
        }
    }
    if (p->transaction_mode == 1) {
        if (!session_id_notrans) session_id_notrans = vdb_start_session("vshell(main)");
        if (session_id_notrans <= 0) {
            session_id_notrans = 0;
            mul_vsh_error("Can not start VDB session (vdb_errno %d: %s)", vdb_errno, get_vdb_msg());
            return -1;
        }
        p->db_session = session_id_notrans;
        return 0;
    }
    // The session is named after the session code, or after the object when that code is blank.
    std::string name = vdb_trimmed(p->session_code, sizeof p->session_code);
    if (name.empty()) name = vdb_trimmed(p->object_name, sizeof p->object_name);
    int id = vdb_start_session(name.c_str());
    if (id <= 0) {
        mul_vsh_error("Can not start VDB session (vdb_errno %d: %s)", vdb_errno, get_vdb_msg());
        return -1;
    }
    p->db_session = id;
    return 0;
}

// ---------------------------------------------------------------- error policy

int handle_error(const char *table_name, int company, int error, int action, int flags, int kind)
{
    // The bypass is read from the variable at the moment of the error, so a program can switch it
    // around single calls.
    int bypass = nget_lval("error.bypass");
    return check_error(table_name, company, error, action, flags, bypass, kind);
}

int handle_vdb_sql_error(int action) { return handle_error(nullptr, -1, vdb_errno, action, 0, 6); }

// Classification of a retryable error: 0 retry, 1 hand back, 2 fatal.
static int vdb_classify(int error, int flags)
{
    // The hand-back bit is tested before the fatal bit. For error 111, flags 0x1002 give 1, flags
    // 0x2 alone give 2, and no flags give 0. Errors 605 and 606 are never retried: without their
    // bit they are fatal.
    switch (error) {
    case 107: case 113: case 210: case 601: case 850: return 0;
    case 111:
        if (flags & 0x1000) return 1;
        return flags & 0x2 ? 2 : 0;
    case 100:
        if (flags & 0x2000) return 1;
        return flags & 0x8 ? 2 : 0;
    case 201:
        if (flags & 0x4000) return 1;
        return flags & 0x20 ? 2 : 0;
    case 605: return flags & 0x400000 ? 1 : 2;
    case 606: return flags & 0x8000 ? 1 : 2;
    default: return 2;
    }
}

// The return value is 0 on every path; the outcome is found in vdb_errno and vdb_jumped. The order
// is bypass first, then the detail of buffered updates, then errors that cannot be retried, then
// the verdict from the flags, and last the rollback and jump. Callers save the error number
// beforehand, because the rollback and the jump can change vdb_errno.
int check_error(const char *table_name, int company, int error, int action, int flags, int bypass, int kind)
{
    ProcessHeader *p = proces_header;
    vdb_jumped = false;
    const int level = level_of_retry_point(1);
    if (error == 0) return 0;
    DbTransaction *t = p && p->db_session ? vdb_get_trans_by_id(p->db_session) : nullptr;
    if (bypass) {
        // Action 9 is the flush. Even when bypassed, the program should see why the updates
        // failed, so the failing row's error replaces the general one in vdb_errno, where db_flush
        // picks it up.
        if (kind == 3 && action == 9 && t) {
            char detail_table[16] = "";
            int detail_company = -1;
            const char *extra = nullptr;
            int detail = vdb_get_detail_error_by_trans(detail_table, &detail_company, &extra, t);
            if (detail) vdb_errno = detail;
        }
        return 0;
    }
    // An error inside the buffered updates names its own table.
    char detail_table[16] = "";
    int detail_company = -1;
    const char *extra = nullptr;
    int detail = t ? vdb_get_detail_error_by_trans(detail_table, &detail_company, &extra, t) : 0;
    // A row action's 520 has already been replaced by the failing row's own
    // error, the detail then holding 520; a commit or flush still answers
    // 520 with the row's error in the detail.
    const bool pending = detail == 520 || (error == 520 && detail != 0);
    std::string name = table_name ? table_name : "";
    // The error belongs to an earlier update that was still buffered. Its own table and company go
    // into the message, not those of the call during which it surfaced.
    if (pending && detail_table[0]) {
        name = detail_table;
        company = detail_company;
    }
    // Retry is possible for SQL, for commit (1) and flush (9), and for the delayed row writes 61
    // to 63. Another row action, such as a read, qualifies only when it brought out the error of a
    // buffered update.
    const bool retryable = kind == 6 || (kind == 1 && (action == 61 || action == 62 || action == 63 || pending)) ||
                           (kind == 3 && (action == 1 || action == 9));
    if (!retryable) {
        // Ordinary answers of a row action, such as 111, and the errors 107 and 113 of any action
        // are left to the program. They reach it through vdb_errno, which the caller has kept.
        if ((kind == 1 && (error == 100 || error == 110 || error == 111 || error == 201)) || error == 107 ||
            error == 113)
            return 0;
        if (error == 522) {
            vdb_connection_lost();
            return 0;
        }
        if (error == 850) {
            vdb_fatal("Table io error", vdb_format(MR_VDB_ABORT, make_table_name(name.c_str(), company)));
            return 0;
        }
        // 520 only says that something in the buffered updates failed, so the message shows the
        // detail error when there is one.
        if (error == 520 && detail) error = detail;
        vdb_fatal("Table io error", vdb_error_message(name.c_str(), company, error, kind, action));
        return 0;
    }
    // Bit 0x1 asks for the error to be handed back. It does not cover a pending error, because
    // that one comes from an earlier update and not from the call that carried the flag.
    if ((flags & 0x1) && !pending) return 0;
    int verdict;
    if (error == 520) {
        // A commit that answers 520 with detail 100 and flags 0 is judged as error 100, which
        // gives verdict 0 and so a retry. With no usable detail, or for a row action, 520 is
        // fatal.
        if ((kind == 3 || kind == 6) && detail && detail != 520) {
            error = detail;
            verdict = vdb_classify(error, flags);
        } else {
            verdict = 2;
        }
    } else {
        verdict = vdb_classify(error, flags);
    }
    if (verdict == 1) return 0;
    if (verdict == 2) {
        if (error == 522) {
            vdb_connection_lost();
            return 0;
        }
        if (error == 520 && detail) error = detail;
        vdb_fatal("DB error", vdb_error_message(name.c_str(), company, error, kind, action));
        return 0;
    }
    // Retry.
    if (vdb_is_child(p)) {
        // Rolling back here would undo the parent's work as well. The child goes on and gets the
        // error as the result of its call.
        vdb_trace("slave: %d (Master: %d) Abort + Jump to RetryPoint supressed (e = %d)\n", p->pid,
                  p->transaction_owner, error);
        return 0;
    }
    const std::string subject = vdb_subject(name.c_str(), company, kind, action);
    if (level < 0) {
        vdb_fatal("DB error", vdb_format("Error %d (%s) on %s (No retry point specified)", error,
                                         vdb_error_text(error), subject.c_str()));
        return 0;
    }
    vdb_trace("Abort + Jump to RetryPoint (e = %d)\n", error);
    // The rollback comes before the jump, so that the repeated code does not start on top of the
    // updates of the failed attempt. It also comes before the limit check, so a process that is
    // out of retries ends with its changes undone.
    if (vdb_exec_db(3, p ? p->db_session : 0) < 0) {
        int abort_error = vdb_errno;
        vdb_fatal("DB error", vdb_format("%s: Automatic rollback for retry.point failed (error %d %s)",
                                         p ? vdb_trimmed(p->session_code, sizeof p->session_code).c_str() : "",
                                         abort_error, vdb_error_text(abort_error)));
        return 0;
    }
    // With max_retry 10 the jump is still made at level 10. At level 11 the process ends, and the
    // message shows 10 as the number of retries.
    if (level > max_retry) {
        vdb_fatal("DB error", vdb_format("Error %d (%s) on %s (Max retries (%d) exceeded)", error,
                                         vdb_error_text(error), subject.c_str(), level - 1));
        return 0;
    }
    // The rollback has overwritten vdb_errno. The cause of the retry is put back, because callers
    // store it in e once they see the jump.
    vdb_errno = error;
    if (jump_to_retry_point(0, 1) != 0) {
        vdb_fatal("DB error", vdb_format("Retry failed (during error %d (%s) on %s)", error, vdb_error_text(error),
                                         subject.c_str()));
        return 0;
    }
    vdb_jumped = true;
    return 0;
}

// ---------------------------------------------------------------- table handles

int get_row_action(int code, int mode, int *lock)
{
    // Mode 1 or 2 marks the call as locking; mode 3, the delayed form, does not. Code 13 becomes
    // 14 in mode 1, 31 + 6 = 37 in mode 2 and 51 + 6 = 57 in mode 3. A code without a form in the
    // mode is kept, such as insert (22) in mode 2.
    if (lock) *lock = mode == 1 || mode == 2;
    const bool read = code >= 1 && code <= 19 && (code & 1);
    switch (mode) {
    case 1:
        return read ? code + 1 : code;
    case 2:
        if (read) return 31 + (code - 1) / 2;
        return code == 21 ? 41 : code == 23 ? 42 : code;
    case 3:
        if (read) return 51 + (code - 1) / 2;
        return code == 21 ? 61 : code == 22 ? 62 : code == 23 ? 63 : code;
    default:
        return code;
    }
}

int get_compnr_from_symbol(PrTable *entry)
{
    if (!entry || !entry->table) return -1;
    char name[32];
    std::snprintf(name, sizeof name, "%.8s._compnr", entry->table->name);
    // The entry's own company variable is preferred; failing that, it is looked up by name, as in
    // "abcde100._compnr". The answer -1 means that no company is named, and vdb_open_entry then
    // takes the process's.
    VmValueCell *cell = entry->company ? entry->company : get_symbol(name);
    return cell ? get_lval(cell) : -1;
}

// The table of a table argument (step "table resolution"): the entry, or
// null with e and the last error set.
static PrTable *vdb_resolve(VmValueCell *cell)
{
    // A table variable normally holds a handle. When its value leads to no entry, the table is
    // found from the variable's own name without the first character, so "tabcde100" stands for
    // table "abcde100".
    int32_t handle = cell ? get_lval(cell) : 0;
    auto *entry = handle ? static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, handle)) : nullptr;
    if (entry && entry->table) return entry;
    const char *name = cell ? cell->name : nullptr;
    if (!name || !*name || !name[1]) {
        vdb_set_error(513);
        return nullptr;
    }
    vdb_errno = 0;
    entry = find_or_creat_pr_table(nullptr, name + 1, 1);
    if (!entry) {
        vdb_set_error(vdb_errno ? vdb_errno : 509);
        return nullptr;
    }
    // The handle is stored in the program's variable, so the next call with it finds the entry
    // directly without a search by name.
    put_lval(cell, pointer_to_id(PR_TABLE_ID_KIND, entry));
    return entry;
}

static const char *vdb_table_name(const PrTable *entry)
{
    // One static buffer serves all callers, and a call for another entry changes the text behind
    // pointers obtained earlier.
    static char name[9];
    std::snprintf(name, sizeof name, "%.8s", entry && entry->table ? entry->table->name : "");
    return name;
}

// Opens the entry's cursor in a company (-1: the process's). 0, or -1.
static int vdb_open_entry(PrTable *entry, int company)
{
    ProcessHeader *p = proces_header;
    if (company < 0) company = p ? p->company : 0;
    return vdb_open_record(&entry->cursor, vdb_table_name(entry), company, entry->record, p ? p->db_session : 0);
}

// ---------------------------------------------------------------- row actions

static int _handle_row_cntr(PrTable *entry, int action, int flags, int write)
{
    // Runs one row action on a resolved entry: session, cursor, fields into the record, the call
    // itself, the error policy, and fields out of the record. The return value is vdb_errno, which
    // after a jump holds the error that caused the retry.
    ProcessHeader *p = proces_header;
    VdbProcess &st = vdb_state(p);
    reset_vdb_msg();
    if (check_or_set_transaction_id(p) < 0) return -1;
    // Only the delayed writes arm the commit test, and only from the idle state. After the wanted
    // retries have been made (-1), the same writes do not start another round before a commit
    // succeeds.
    if (test_retry && test_retry_on == 0 && (action == 61 || action == 62 || action == 63)) test_retry_on = 1;
    vdb_errno = 0;
    // An entry bound to a company passes -1, which leaves the choice to the company its cursor was
    // opened in.
    int company = (entry->flags & PRT_KEEP_COMPANY) ? -1 : get_compnr_from_symbol(entry);
    st.company = company;
    const char *table = vdb_table_name(entry);
    vdb_jumped = false;
    bool sent = true;
    if (!entry->cursor) {
        // db_bind opens the cursor of such an entry while the bound company is set for the
        // process. By now that company has been restored, so opening here would pick the wrong
        // one. The call answers 509 and does not go through the error policy.
        if (entry->flags & PRT_KEEP_COMPANY) {
            vdb_errno = 509;
            log_mesg(__FILE__, __LINE__, "row.action", LOG_DEST_FILE, "No cursor for %s (error %d)", table, 509);
            entry->last_error = 509;
            sent = false;
        } else if (vdb_open_entry(entry, company) < 0) {
            entry->last_error = vdb_errno;
            handle_error(table, company, vdb_errno, action, 0, 1);
            sent = false;
        }
    }
    if (sent) {
        // Bit 0x200 marks actions that need the field variables packed into the record beforehand,
        // and bit 0x100 those that deliver a row. The row is unpacked only on success, so a failed
        // read leaves the program's fields as they were.
        const int request = type_commu_row_action(action);
        if (request & 0x200) fill_record(entry);
        vdb_exec_row(entry->cursor, action, flags, company);
        vdb_trace("%s on %s stree %d err %d\n", vdb_row_action(action), table, p ? p->db_session : 0, vdb_errno);
        entry->last_error = vdb_errno;
        if (vdb_errno) {
            int shown = company < 0 ? vdb_compnr_from_cursor(entry->cursor) : company;
            int error = vdb_errno;
            handle_error(table, shown, error, action, flags, 1);
            // The policy may have changed vdb_errno on its way, so the action's own error is put
            // back. After a jump the value stays, because check_error has set it to the cause of
            // the retry.
            if (!vdb_jumped) vdb_errno = error;
        } else if (request & 0x100) {
            extract_fields(entry);
        }
    }
    vdb_set_error(vdb_errno);
    if (vdb_errno) qput_sval(4, table);
    // Writes and locking reads earn the process bonus ticks; a commit or abort takes them away
    // again through del_bonus_ticks.
    if (write) add_bonus_ticks();
    return vdb_errno;
}

static int handle_row_cntr(int code, int argc, int write)
{
    ProcessHeader *p = proces_header;
    VdbProcess &st = vdb_state(p);
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry) {
        vm_result_long(qget_lval(0));
        return 1;
    }
    int action = code, flags = 0, lock = 0;
    if (argc >= 2) action = get_row_action(code, get_lval(vm_arg(2)), &lock);
    if (argc >= 3) flags = get_lval(vm_arg(3));
    // The variable error.bypass also sets bit 0x1 for this call, so the database client receives
    // the request together with the program's own flags.
    if (nget_lval("error.bypass")) flags |= 0x1;
    st.row_entry = entry;
    st.row_action = action;
    st.row_flags = flags;
    std::snprintf(db_current_table, sizeof db_current_table, "%s", vdb_table_name(entry));
    int rc;
    {
        VdbTiming timing(db_current_table);
        rc = _handle_row_cntr(entry, action, flags, write || lock);
    }
    // After a jump the program continues at its retry point, where no result of this call is
    // expected, so vm_result_long is skipped.
    if (vdb_jumped) return 5;
    vm_result_long(rc);
    return 1;
}

// The reads carry the odd codes 1 to 19. get_row_action derives the locking and delayed forms from
// them by arithmetic, so a new read cannot take just any number.
int db_r_first(int argc) { return handle_row_cntr(1, argc, 0); }
int db_r_last(int argc) { return handle_row_cntr(3, argc, 0); }
int db_r_next(int argc) { return handle_row_cntr(5, argc, 0); }
int db_r_prev(int argc) { return handle_row_cntr(7, argc, 0); }
int db_r_gt(int argc) { return handle_row_cntr(9, argc, 0); }
int db_r_gt_eq(int argc) { return handle_row_cntr(11, argc, 0); }
int db_r_equal(int argc) { return handle_row_cntr(13, argc, 0); }
int db_r_curr(int argc) { return handle_row_cntr(15, argc, 0); }
int db_r_less(int argc) { return handle_row_cntr(17, argc, 0); }
int db_r_eqle(int argc) { return handle_row_cntr(19, argc, 0); }
int db_delete(int argc) { return handle_row_cntr(21, argc, 1); }
int db_insert(int argc) { return handle_row_cntr(22, argc, 1); }
int db_update(int argc) { return handle_row_cntr(23, argc, 1); }
// The argument count is cut to one, so further arguments are not taken for a mode or flags.
int db_check_row_changed(int argc) { return handle_row_cntr(43, argc > 1 ? 1 : argc, 0); }

// ---------------------------------------------------------------- table actions

static int handle_table_cntr(int code, int argc)
{
    // Shared path of the table built-ins. Unlike a row action, it needs no test for a jump after
    // an error, because check_error does not retry kind 2; the error is either handed back or ends
    // the process.
    ProcessHeader *p = proces_header;
    VdbProcess &st = vdb_state(p);
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(-1);
        return 1;
    }
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry) {
        vm_result_long(qget_lval(0));
        return 1;
    }
    int company = -1, value = 0;
    switch (code) {
    case 4: case 7: case 11: case 12: case 13:
        if (argc >= 2) company = get_lval(vm_arg(2));
        break;
    case 6:
        if (argc >= 2) {
            int second = get_lval(vm_arg(2));
            // For a drop the second argument can be either thing. A value up to 999 is a company,
            // so 5 means company 5; 1000 or more is the value for the call, and the company then
            // comes from the third argument.
            if (second <= 999) {
                company = second;
            } else {
                value = second;
                if (argc >= 3) company = get_lval(vm_arg(3));
            }
        }
        break;
    default:   // 1, 2, 3, 5, 8
        if (argc >= 3) company = get_lval(vm_arg(3));
        if (argc >= 2 && code != 5) value = get_lval(vm_arg(2));
        if (code == 5 && argc >= 2) value = get_lval(vm_arg(2));
        break;
    }
    st.company = company;
    st.table_action = code;
    reset_vdb_msg();
    vdb_errno = 0;
    entry->last_error = 0;
    const char *table = vdb_table_name(entry);
    vdb_jumped = false;
    if (!entry->cursor) {
        if (vdb_open_entry(entry, company) < 0) {
            int error = vdb_errno;
            entry->last_error = error;
            handle_error(table, company, error, code, 0, 2);
            vdb_set_error(error);
            qput_sval(4, table);
            vm_result_long(error);
            return 1;
        }
    } else if (entry->flags & PRT_KEEP_COMPANY) {
        // The cursor of a bound entry stays in its company, whatever company the program passes.
        company = -1;
    }
    // The value goes in by address, because action 8 returns the number of rows through it. It is
    // copied back to the program only for that action and only without an error.
    vdb_exec_table(entry->cursor, code, &value, company);
    vdb_trace("%s on %s stree %d err %d\n", vdb_table_action(code), table, p ? p->db_session : 0, vdb_errno);
    int error = vdb_errno;
    entry->last_error = error;
    if (error) {
        int shown = company < 0 ? vdb_compnr_from_cursor(entry->cursor) : company;
        handle_error(table, shown, error, code, 0, 2);
    }
    vdb_set_error(error);
    if (!error && code == 8 && argc >= 2) put_lval(vm_arg(2), value);
    if (error) qput_sval(4, table);
    vm_result_long(error);
    return 1;
}

int db_create_index(int argc) { return handle_table_cntr(1, argc); }
int db_drop_index(int argc) { return handle_table_cntr(2, argc); }
int db_change_order(int argc) { return handle_table_cntr(3, argc); }
int db_create_table(int argc) { return handle_table_cntr(4, argc); }
int db_clear_table(int argc) { return handle_table_cntr(5, argc); }
int db_drop_table(int argc) { return handle_table_cntr(6, argc); }
int db_lock_table(int argc) { return handle_table_cntr(7, argc); }
int db_nr_rows(int argc) { return handle_table_cntr(8, argc); }
int db_table_begin_import(int argc) { return handle_table_cntr(11, argc); }
int db_table_end_import(int argc) { return handle_table_cntr(12, argc); }
int db_table_statistics(int argc) { return handle_table_cntr(13, argc); }

// ---------------------------------------------------------------- database actions

// The retry test of a commit: 0 to go on with the commit, 1 when the call
// has ended (rolled back and jumped, or the process ended).
static int vdb_test_retry_commit(ProcessHeader *p, int kind)
{
    // Nothing is tested in state 0, where no delayed write has been made, or in state -1, where
    // the test is already done.
    if (!test_retry || test_retry_on < 1) return 0;
    const int level = level_of_retry_point(1);
    if (level < 0) {
        std::string text = vdb_format("No retry point specified TEST_RETRY (%d)\n", test_retry);
        log_mesg(__FILE__, __LINE__, "DB error", LOG_DEST_FILE, "%s", text.c_str());
        mul_vsh_error("%s", text.c_str());
        if (kind == 2) del_bonus_ticks();
        return 1;
    }
    // With TEST_RETRY 3, commits at a level below 3 are rolled back and sent to the retry point,
    // and the one at level 3 goes ahead. State -1 keeps later commits from being tested until one
    // has succeeded.
    if (level >= test_retry) {
        reset_level_of_retry_point(1);
        test_retry_on = -1;
        return 0;
    }
    vdb_trace("RetryPointCount %d test_retry %d\n", level, test_retry);
    // The steps are those of a real retry in check_error, rollback first and then the jump, so the
    // program's retry code is exercised under the same conditions.
    if (vdb_exec_db(3, p->db_session) == 0) {
        if (jump_to_retry_point(0, 1) == 0) {
            vdb_jumped = true;
        } else {
            std::string text = vdb_format("Retry failed during TEST_RETRY (%d)", test_retry);
            log_mesg(__FILE__, __LINE__, "DB error", LOG_DEST_FILE, "%s", text.c_str());
            mul_vsh_error("%s", text.c_str());
        }
    } else {
        int error = vdb_errno;
        mul_vsh_error("%s: Automatic rollback for retry.point failed (error %d %s)",
                      vdb_trimmed(p->session_code, sizeof p->session_code).c_str(), error, vdb_error_text(error));
    }
    // The commit itself is not reached on this path, so the bonus ticks are removed here as they
    // would be after it.
    if (kind == 2) del_bonus_ticks();
    return 1;
}

static int _handle_db_cntr(int code, int kind);

// Only commit and abort are timed. The label is set before the timing object is made, since its
// constructor copies the text.
static int handle_db_cntr(int code, int kind)
{
    if (code != 1 && code != 3) return _handle_db_cntr(code, kind);
    std::snprintf(db_db_current_operation, sizeof db_db_current_operation, "%s", code == 1 ? "commit  " : "abort   ");
    VdbTiming timing(db_db_current_operation);
    return _handle_db_cntr(code, kind);
}

// Common path of commit, read-only and abort. A child's commit or abort is answered before the
// session is touched, and the retry test comes before the real commit. The call returns 5 after a
// jump and 1 with a result otherwise.
static int _handle_db_cntr(int code, int kind)
{
    ProcessHeader *p = proces_header;
    reset_vdb_msg();
    vdb_jumped = false;
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(-1);
        return 1;
    }
    if (vdb_is_child(p) && (code == 1 || code == 3)) {
        // The master commits or aborts; the child's call is a success.
        vdb_trace(code == 1 ? "Global Transaction (slave) commit suppressed\n"
                            : "Global Transaction (slave) abort suppressed\n");
        vdb_errno = 0;
        vdb_set_error(0);
        vm_result_long(0);
        return 1;
    }
    if (code == 1 && vdb_test_retry_commit(p, kind)) {
        if (vdb_jumped) return 5;
        vm_result_long(vdb_errno);
        return 1;
    }
    vdb_errno = 0;
    vdb_exec_db(code, p->db_session);
    vdb_trace("%s stree %d err %d\n", vdb_db_action(code), p->db_session, vdb_errno);
    int error = vdb_errno;
    // The policy receives the commit's 520 and looks up the detail itself. When it comes back
    // without a jump, the original error is stored in e and returned.
    if (error) {
        handle_error(nullptr, -1, error, code, 0, 3);
        if (vdb_jumped) {
            // e holds the error that caused the retry (the detail of 520).
            vdb_set_error(vdb_errno);
            if (kind == 2) del_bonus_ticks();
            return 5;
        }
    }
    if (code == 1 && error == 0) {
        // The work since the retry point is now permanent, so counting starts again from the
        // beginning. Without this, retries of an earlier transaction would count against the limit
        // of the next one.
        reset_level_of_retry_point(1);
        if (test_retry_on == -1) test_retry_on = 0;
        mir_sql_save_retry();
    }
    vdb_set_error(error);
    if (kind == 2) del_bonus_ticks();
    vm_result_long(error);
    return 1;
}

int db_commit(int) { return handle_db_cntr(1, 2); }
int db_set_transaction_readonly(int) { return handle_db_cntr(2, 0); }
int db_abort_transaction(int) { return handle_db_cntr(3, 2); }

// Sends the buffered updates without ending the transaction. There is no exception for a child:
// its flush runs on the session it shares with the parent, and only the retry is held back by the
// error policy.
int db_flush(int)
{
    ProcessHeader *p = proces_header;
    reset_vdb_msg();
    vdb_jumped = false;
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(-1);
        return 1;
    }
    vdb_errno = 0;
    vdb_flush(p->db_session);
    int error = vdb_errno;
    if (error) handle_error(nullptr, -1, error, 9, 0, 3);
    vdb_trace("%s stree %d err %d\n", vdb_db_action(9), p->db_session, error);
    if (vdb_jumped) {
        vdb_set_error(vdb_errno);
        return 5;
    }
    // A bypassed flush hands back the detail error of the updates.
    error = vdb_errno ? vdb_errno : error;
    vdb_set_error(error);
    vm_result_long(error);
    return 1;
}

// Asks the client with action 5, where the answer 203 means that a transaction is active. This is
// an answer and not a failure, so vdb_errno is cleared and e is left alone. A child, or a process
// that gets no session, reports 0.
int db_transaction_is_on(int)
{
    ProcessHeader *p = proces_header;
    if (vdb_is_child(p) || check_or_set_transaction_id(p) < 0) {
        vm_result_long(0);
        return 1;
    }
    vdb_errno = 0;
    vdb_exec_db(5, p->db_session);
    int on = vdb_errno == 203 ? 1 : 0;
    vdb_errno = 0;
    vm_result_long(on);
    return 1;
}

int db_set_notransaction(int)
{
    ProcessHeader *p = proces_header;
    // A child keeps its mode, otherwise it would leave its parent's transaction. For other
    // processes the mode matters only until a session has been chosen.
    if (p && p->transaction_mode != 2) p->transaction_mode = 1;
    return 5;
}

int db_set_transaction(int)
{
    ProcessHeader *p = proces_header;
    if (p && p->transaction_mode != 2) p->transaction_mode = 0;
    return 5;
}

int db_set_child_transaction(int argc)
{
    vdb_state(proces_header).child_transaction = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    return 5;
}

int db_get_child_transaction(int)
{
    vm_result_long(vdb_state(proces_header).child_transaction);
    return 1;
}

int db_max_retry(int)
{
    vm_result_long(max_retry);
    return 1;
}

int db_schedule(int)
{
    for (int i = 0; i < 3; ++i) vdb_schedule();
    return 5;
}

// ---------------------------------------------------------------- handles

int db_bind(int argc)
{
    // Makes an additional handle on a table, with its own cursor and, if wanted, its own record
    // buffer and company. The company is switched only while the cursor is opened, and every exit
    // after the switch puts the old one back. The result is the handle's id, or 0 when no handle
    // was made.
    ProcessHeader *p = proces_header;
    if (check_or_set_transaction_id(p) < 0) {
        vm_result_long(0);
        return 1;
    }
    vdb_errno = 0;
    if (argc < 1 || argc > 3) {
        qput_lval(0, -1);
        vm_result_long(0);
        return 1;
    }
    char name[16] = "";
    _get_sval(vm_arg(1), name, 10, 3);
    // The name ends at its first blank. Its first character is skipped to get the table code, as
    // vdb_resolve does with variable names.
    for (char *c = name; *c; ++c)
        if (*c == ' ') *c = '\0';
    const char *code = name[0] ? name + 1 : name;
    bool own_buffer = true;
    VmValueCell *record = nullptr;
    int previous_company = -1;
    bool with_company = false;
    if (argc >= 2) {
        record = vm_arg(2);
        char own[24];
        std::snprintf(own, sizeof own, "rcd.%s", name);
        // Passing the table's own record variable, "rcd.tabcde100" for table "tabcde100", means
        // the same as passing none: the handle shares the normal entry's buffer.
        own_buffer = record->name && std::strcmp(record->name, own) == 0;
    }
    if (argc == 3) {
        int company = get_lval(vm_arg(3));
        previous_company = set_new_compnr(company);
        if (previous_company < 0) {
            vdb_set_error(208);
            vm_result_long(0);
            return 1;
        }
        with_company = true;
        // When a company follows, the second argument has to be filled with something. A plain
        // string that is not a combined field is therefore not taken as a buffer, and the table's
        // own record is used.
        if (!own_buffer && (record->flags & SYM_STRING) && !(record->flags & SYM_COMBINED)) own_buffer = true;
    }
    auto restore = [&]() {
        if (with_company && p) p->company = int16_t(previous_company);
    };
    // The last argument 2 asks for an extra entry; 1, as used below and in vdb_resolve, gives the
    // table's normal one.
    PrTable *entry = find_or_creat_pr_table(nullptr, code, 2);
    if (!entry) {
        int error = vdb_errno ? vdb_errno : 509;
        log_mesg(__FILE__, __LINE__, "db.bind", LOG_DEST_FILE, "No table for %s (error %d)", code, error);
        vdb_set_error(error);
        restore();
        vm_result_long(0);
        return 1;
    }
    if (own_buffer) {
        PrTable *owner = find_or_creat_pr_table(nullptr, code, 1);
        if (!owner) {
            free_pr_table(p, entry);
            int error = vdb_errno ? vdb_errno : 509;
            vdb_set_error(error);
            restore();
            vm_result_long(0);
            return 1;
        }
        // Record, columns and company variable are borrowed from the normal entry, so a read
        // through this handle fills the same field variables. With a foreign buffer the columns
        // are not taken over, and db_extract_fill_fun has to go through the normal entry.
        entry->record = owner->record;
        entry->columns = owner->columns;
        entry->column_block = owner->column_block;
        entry->company = owner->company;
    } else {
        char *address = nullptr;
        int32_t bytes = 0;
        if (!record || get_adrs_and_size(record, &address, &bytes) < 0 || !address) {
            free_pr_table(p, entry);
            restore();
            mul_vsh_error("record_buf not defined");
            vm_result_long(0);
            return 1;
        }
        // The cursor works directly on this buffer, so it must hold a whole internal row. The
        // length is copied first, because the entry is freed before the message is made.
        if (bytes < entry->table->int_len) {
            int need = entry->table->int_len;
            free_pr_table(p, entry);
            restore();
            mul_vsh_error("buffer size error int_len %d length %d", need, int(bytes));
            vm_result_long(0);
            return 1;
        }
        entry->record = reinterpret_cast<unsigned char *>(address);
    }
    entry->flags = PRT_EXTRA | (with_company ? (PRT_BOUND_COMPANY | PRT_KEEP_COMPANY) : 0);
    // The -1 means the process's company, which at this point is still the one passed by the
    // program. That is why restore must come after the open and not before it.
    if (vdb_open_entry(entry, -1) < 0) handle_error(code, p ? p->company : -1, vdb_errno, 0, 0, 4);
    entry->last_error = vdb_errno;
    restore();
    int32_t id = pointer_to_id(PR_TABLE_ID_KIND, entry);
    if (!id) vdb_errno = 501;
    vdb_set_error(vdb_errno);
    vm_result_long(id);
    return 1;
}

int db_unbind(int argc)
{
    VmValueCell *cell = argc >= 1 ? vm_arg(1) : nullptr;
    int32_t handle = cell ? get_lval(cell) : 0;
    auto *entry = handle ? static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, handle)) : nullptr;
    if (!entry || !entry->table) {
        mul_vsh_error("Wrong pr_table pointer passed\n");
        vm_result_long(-1);
        return 1;
    }
    // The field variables keep their storage (the column block stays with
    // the process's memory until the process ends).
    free_pr_table(proces_header, entry);
    // The id goes after the entry, and then the program's variable is set to 0. A later call with
    // that variable resolves the table by name and does not follow the old handle.
    free_object_id(PR_TABLE_ID_KIND, handle);
    put_lval(cell, 0);
    vm_result_long(0);
    return 1;
}

int db_error(int argc)
{
    if (argc > 1) {
        mul_vsh_error("Argument problem in db_error");
        vm_result_long(-1);
        return 1;
    }
    if (argc == 0) {
        vm_result_long(vdb_state(proces_header).last_error);
        return 1;
    }
    int32_t handle = get_lval(vm_arg(1));
    auto *entry = handle ? static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, handle)) : nullptr;
    // An entry keeps the error of its own last action, so a program can ask about one table after
    // working with others. A handle that leads nowhere gives -1.
    vm_result_long(entry && entry->table ? entry->last_error : -1);
    return 1;
}

int db_error_message(int)
{
    const char *msg = get_vdb_msg();
    s_assign_top(msg ? msg : "", -1);
    return 1;
}

int db_detail_error(int argc)
{
    ProcessHeader *p = proces_header;
    char table[16] = "";
    int company = -1;
    const char *extra = nullptr;
    int rc = -1;
    DbTransaction *t = p && p->db_session ? vdb_get_trans_by_id(p->db_session) : nullptr;
    if (t) rc = vdb_get_detail_error_by_trans(table, &company, &extra, t);
    // The arguments are filled in any case: without a detail error they get an empty table,
    // company -1 and an empty text. The result still tells a missing transaction (-1) from one
    // without a detail.
    if (rc <= 0) {
        // No detail (or no transaction): the empty values.
        table[0] = '\0';
        company = -1;
        extra = "";
    }
    if (argc >= 1) put_sval(vm_arg(1), table, -1);
    if (argc >= 2) put_lval(vm_arg(2), company);
    if (argc >= 3) put_sval(vm_arg(3), extra ? extra : "", -1);
    vm_result_long(t ? rc : -1);
    return 1;
}

int db_get_physical_compnr(int argc)
{
    char table[16] = "";
    if (argc >= 1) _get_sval(vm_arg(1), table, 9, 3);
    int company = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    vdb_errno = 0;
    // vdb_errno was cleared before this call, so the e stored below belongs to this lookup and not
    // to an older action. Any negative answer is given back as -1.
    int physical = vdb_get_physical_compnr(table, company);
    if (physical < 0) physical = -1;
    vdb_set_error(vdb_errno);
    vm_result_long(physical);
    return 1;
}

int db_set_to_default(int argc)
{
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry || !entry->record) {
        vm_result_long(-1);
        return 1;
    }
    if (entry->table->default_row) std::memcpy(entry->record, entry->table->default_row, entry->table->int_len);
    // Runs even for a table without a default row; the fields are then refreshed from what the
    // record already holds.
    extract_fields(entry);
    vm_result_long(0);
    return 1;
}

int db_check_row_domains(int argc)
{
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry || !entry->record) {
        vm_result_long(-1);
        return 1;
    }
    // The check works on the record, so the current field values are packed into it first.
    // Otherwise values the program has just assigned would not be examined.
    fill_record(entry);
    resetMessage();
    const char *bad = vdb_domain_check(entry->table, entry->record);
    const char *message = bad ? getMessage() : "";
    if (argc >= 2) put_sval(vm_arg(2), message, -1);
    int result = 0;
    if (bad) {
        // The client message becomes the text of error 205 for the program.
        reset_vdb_msg();
        set_vdb_msg(0, "%s", message);
        result = 205;
    }
    vdb_errno = result;
    vdb_set_error(result);
    vm_result_long(result);
    return 1;
}

// Key parts of a key as (offset + 1, length, type) triples; a combined
// column gives its own parts. false when the array had no room left.
static bool dd_key_desc_to_index_info(DdColumn *const *parts, int32_t *out, int room, int *written)
{
    for (int i = 0; parts && parts[i]; ++i) {
        const DdColumn *c = parts[i];
        if (c->type == DD_COMBINED && c->parts) {
            // The counter is shared through the recursion, so the parts of a combined column
            // follow directly after the entries before it.
            if (!dd_key_desc_to_index_info(c->parts, out, room, written)) return false;
            continue;
        }
        // Room is counted in longs and a triple takes three. An array of 7 holds two triples; with
        // 1 left over the third is refused, and the triples already stored remain.
        if (room - 3 * *written < 3) {
            ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR, "%s",
                            "Not enough space to store index information");
            return false;
        }
        int32_t *at = out + 3 * *written;
        // Offsets are handed out counting from 1: a column at offset 4 with length 9 gives 5 and
        // 9.
        at[0] = c->offset + 1;
        at[1] = c->length;
        at[2] = c->type;
        ++*written;
    }
    return true;
}

int db_indexinfo(int argc)
{
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry) {
        vm_result_long(-1);
        return 1;
    }
    DdKey *key = key_desc(entry->table, argc >= 2 ? get_lval(vm_arg(2)) : 0);
    if (!key) {
        vm_result_long(-2);
        return 1;
    }
    int written = 0;
    if (argc >= 3) {
        char *data = nullptr;
        int32_t counts[256] = {};
        // When the third argument gives no usable array, nothing is written; the call still
        // returns 0 and the fourth argument reports 0 parts.
        if (get_aval(vm_arg(3), &data, SYM_LONG, 1, counts) == 0 && data) {
            dd_key_desc_to_index_info(key->parts, reinterpret_cast<int32_t *>(data), counts[0], &written);
        }
    }
    if (argc >= 4) put_lval(vm_arg(4), written);
    if (argc >= 5) put_lval(vm_arg(5), key->duplicates);
    if (argc >= 6) put_lval(vm_arg(6), key->active);
    vm_result_long(0);
    return 1;
}

// A number of the table's description into the second argument: 0, or -1
// for a table that is not known.
static int put_table_number(int argc, int32_t (*number)(const DdTable *))
{
    PrTable *entry = vdb_resolve(argc >= 1 ? vm_arg(1) : nullptr);
    if (!entry) {
        vm_result_long(-1);
        return 1;
    }
    // The number is picked by a function passed in, so the two built-ins below share the table
    // lookup and the result codes.
    if (argc >= 2) put_lval(vm_arg(2), number(entry->table));
    vm_result_long(0);
    return 1;
}

int db_nr_indices(int argc)
{
    return put_table_number(argc, [](const DdTable *t) { return int32_t(t->key_count); });
}

int db_fys_length(int argc)
{
    return put_table_number(argc, [](const DdTable *t) { return int32_t(t->int_len); });
}

int db_get_old_row(int argc)
{
    VmValueCell *cell = argc >= 1 ? vm_arg(1) : nullptr;
    // The value -1 is caught before vdb_resolve, which would otherwise find the table by the
    // variable's name and store a handle over the -1.
    if (cell && get_lval(cell) == -1) {
        vdb_trace("db_get_old_row: Invalid Table Id (-1) specified (Table %s)\n", cell->name ? cell->name : "");
        vm_result_long(-1);
        return 1;
    }
    PrTable *entry = vdb_resolve(cell);
    if (!entry || !entry->cursor || argc < 3) {
        vm_result_long(-1);
        return 1;
    }
    const DdTable *t = entry->table;
    char *buffer = nullptr;
    int32_t size = 0;
    if (get_adrs_and_size(vm_arg(3), &buffer, &size) < 0 || !buffer) {
        vm_result_long(-1);
        return 1;
    }
    if (size < t->int_len) {
        mul_vsh_error("db.get.old.row(): 3th agument buffer too small (buffer size %d, old row size %d)", int(size),
                      int(t->int_len));
        vm_result_long(-1);
        return 1;
    }
    // The row argument names the delayed lock; it is read within its size.
    std::vector<unsigned char> row(t->int_len, 0), image(t->int_len, 0);
    char *row_data = nullptr;
    int32_t row_size = 0;
    if (get_adrs_and_size(vm_arg(2), &row_data, &row_size) == 0 && row_data)
        std::memcpy(row.data(), row_data, size_t(row_size < t->int_len ? row_size : t->int_len));
    DbCompanyCursor *company = nullptr;
    // The old row is looked up in the company the cursor works in, and the same number is written
    // behind the row data below.
    int cursor_company = vdb_compnr_from_cursor(entry->cursor);
    if (vdb_get_internal_cursor(&company, entry->cursor, cursor_company) < 0 ||
        vdb_retrieve_dlock_row(company, row.data(), image.data()) < 0) {
        vm_result_long(-1);
        return 1;
    }
    // The result is the data part, four zero bytes and then the company with its high byte first.
    // Company 300 is 256 + 44, so the last two bytes are 1 and 44.
    std::memcpy(buffer, image.data(), t->real_len);
    std::memset(buffer + t->real_len, 0, 4);
    buffer[t->real_len + 4] = char(cursor_company >> 8);
    buffer[t->real_len + 5] = char(cursor_company);
    vm_result_long(0);
    return 1;
}

// Copies between the record buffer and the field variables; an extra
// handle works on the table's own entry with its own record buffer.
static int db_extract_fill_fun(int argc, bool extract)
{
    VmValueCell *cell = argc >= 1 ? vm_arg(1) : nullptr;
    if (cell && get_lval(cell) == -1) {
        vdb_trace("db_extract: Invalid Table Id (-1) specified (Table %s)\n", cell->name ? cell->name : "");
        return 5;
    }
    PrTable *entry = vdb_resolve(cell);
    if (!entry) return 5;
    // An entry with its own column list can be copied directly. One bound to a foreign buffer has
    // none and needs the list of the table's normal entry.
    if (entry->columns) {
        if (extract) extract_fields(entry);
        else fill_record(entry);
        return 5;
    }
    PrTable *owner = find_or_creat_pr_table(nullptr, vdb_table_name(entry), 1);
    if (!owner) {
        vdb_trace("db_extract Dest tabel %s not found\n", vdb_table_name(entry));
        return 5;
    }
    unsigned char *own = owner->record;
    // The normal entry is pointed at the other buffer for the length of one copy, because the copy
    // routines take both columns and record from the same entry. The old address must be put back,
    // or later actions on the table would use the borrowed buffer.
    owner->record = entry->record;
    if (extract) extract_fields(owner);
    else fill_record(owner);
    owner->record = own;
    return 5;
}

int db_record_to_columns(int argc) { return db_extract_fill_fun(argc, true); }
int db_columns_to_record(int argc) { return db_extract_fill_fun(argc, false); }

// ---------------------------------------------------------------- process end

void vdb_end_transaction_of_process(ProcessHeader *p)
{
    // Ends what a finished process left open in its own transaction. Processes that hold no table
    // entry, children, and users of the shared session are left out before the database is asked.
    if (!p || !p->table_records) return;
    bool any = false;
    for (auto *b = static_cast<PrTableBlock *>(p->table_records); b && !any; b = b->next)
        for (const PrTable &e : b->entries)
            if (e.table) {
                any = true;
                break;
            }
    if (!any) return;
    if (vdb_is_child(p)) {
        vdb_trace(" slave process %d (Master %d) Automatic rollback suppressed\n", p->pid, p->transaction_owner);
        return;
    }
    // The transaction shared by the processes without one of their own is
    // not this process's to end: the others may still be working in it.
    if (!p->db_session || p->db_session == session_id_notrans) return;
    // With the database connection lost there is no driver to end it: the
    // driver's own end has rolled it back.
    if (vsh_state.db_connection_lost) return;
    const std::string session = vdb_trimmed(p->session_code, sizeof p->session_code);
    vdb_errno = 0;
    // The same question as in db_transaction_is_on. Answer 203 leads to an abort that the user is
    // told about, 213 to a silent commit, and 0 to nothing at all; any other answer is only
    // logged.
    vdb_exec_db(5, p->db_session);
    int answer = vdb_errno;
    int action = 0;
    if (answer == 203) {
        action = 3;
        ds_send_message(p->pid, DS_MSG_ERROR, "%s: A not terminated transaction is aborted", session.c_str());
    } else if (answer == 213) {
        action = 1;
    } else if (answer) {
        log_mesg(__FILE__, __LINE__, "free_all_pr_tables", LOG_DEST_FILE, "error %d for TRANS_NOT_ACTIVE", answer);
    }
    if (action) {
        vdb_errno = 0;
        vdb_exec_db(action, p->db_session);
        if (vdb_errno)
            ds_send_message(p->pid, DS_MSG_ERROR, "%s: Automatic %s failed (error %d)", session.c_str(),
                            vdb_db_action(action), vdb_errno);
        vdb_trace("System %s on stree %d err %d\n", vdb_db_action(action), p->db_session, vdb_errno);
    }
}

// Removes the state kept beside the process record. If it stayed, a later process with the same id
// would start with the old last error and child transaction value.
void vdb_forget_process(ProcessHeader *p)
{
    if (p) vdb_processes.erase(p->pid);
}
