// The audit server's operations in the driver function table: it keeps no
// table data; every row and table action of an audited table becomes an
// audit row record, buffered per session and table, and written to the
// table's trail at commit (or thrown away at abort).
//
// Invariants: a table is audited only when its dictionary has audited
// columns; nothing of a transaction reaches a trail before its commit; a
// record is built in a fixed work area that the table's largest record is
// checked to fit when its dictionary arrives.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_resource.h"
#include "servers/AUDIT/audit_log.h"
#include "servers/AUDIT/audit_seqnr.h"
#include "servers/AUDIT/audit_server.h"
#include "servers/AUDIT/audit_serv.h"

namespace {

// The dictionary records of the columns of the table being built, by name:
// the layer learns a column's dictionary type, size and depth here.
std::map<std::string, DbsDDColumnRecord> pending_columns;

// Gives null for a null session and for one whose dbms_private is not set yet, so callers test the
// result before they use it.
AuditSessionState *state_of(DbsSession *s) { return s ? static_cast<AuditSessionState *>(s->dbms_private) : nullptr; }

// A null result is how the cursor operations recognise a table that is not audited:
// audit_handle_ddinfo sets the dictionary's dbms_private only after it has found audited columns
// and set them up.
AuditTableInfo *info_of(const DbsCursor *c)
{
    return c && c->table && c->table->dictionary ? static_cast<AuditTableInfo *>(c->table->dictionary->dbms_private)
                                                 : nullptr;
}

// A column counts only with both flags set. audit_handle_ddinfo uses the same test to build its
// column list, so the two must change together.
int audited_columns(const DbsTableDD *dd)
{
    int n = 0;
    for (int i = 0; i < dd->real_count; ++i) {
        const DbsColumn &c = dd->columns[i];
        if ((c.flags & DBS_C_BASE) && (c.flags & DBS_C_FLAG80)) ++n;
    }
    return n;
}

// Finds the session's entry by the address of the attached table. Null means "no entry" when make
// is false, and "out of memory" when make is true.
AuditSessionTable *session_table(AuditSessionState *s, DbsAttachedTable *owner, AuditTableInfo *info, bool make)
{
    for (AuditSessionTable *t = s->tables; t; t = t->next)
        if (t->owner == owner) return t;
    if (!make) return nullptr;
    auto *t = new (std::nothrow) AuditSessionTable();
    if (!t) return nullptr;
    t->owner = owner;
    t->table = info;
    t->session = s;
    // Walking the address of the link rather than the entry lets an empty list and a filled one be
    // extended by the same assignment, and keeps the tables in order of arrival.
    AuditSessionTable **tail = &s->tables;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    return t;
}

// Called before a record is built, because the row count is a 16-bit signed number: with 32766
// rows one more is let through and makes 32767, and the next is refused before the count could
// overflow.
int record_limit(AuditSessionTable *st)
{
    if (st->tran.rows < AUDIT_MAX_ROWS) return 0;
    dbs_errno = AUDIT_ERR_REFUSED;
    log_mesg(__FILE__, __LINE__, "AUDIT_MAX_ROWS", 0,
             "Reached maximum audit records/table per\ntransaction. Session %s, table %s%03d Limit = %d. ABORT !!!\n",
             st->session->name, st->table->table, st->table->compnr, AUDIT_MAX_ROWS);
    return -1;
}

// Counts the record in the transaction header and buffers it.
int add_record(AuditSessionTable *st, const uint8_t *record, int length)
{
    AuditTransactionHeader &t = st->tran;
    // The byte count is 0 only until the transaction's first record is counted, since even the
    // shortest record has a head. The user and session fields are therefore filled once per
    // transaction and table.
    if (t.bytes == 0) {
        // The server's real user id does not change while it runs.
        static const uid_t real_uid = getuid();
        t.unix_id = static_cast<uint32_t>(real_uid);
        std::snprintf(t.user, sizeof t.user, "%s", user_info.user_name);
        std::snprintf(t.session, sizeof t.session, "%s", st->session->name);
        std::memset(t.reserved, ' ', 8);
        t.reserved[8] = 0;
    }
    t.rows = static_cast<int16_t>(t.rows + 1);
    t.bytes += static_cast<uint32_t>(length);
    return flush_to_buffer(length, record, st) == 0 ? 0 : -1;
}

// The action number of the record being applied.
uint32_t snat_of(const DbsCursor *c)
{
    // A positive sequence on the attached table wins over the session's last one; without a table
    // sequence and without a session the number is 0.
    if (c->table && c->table->next_sequence > 0) return static_cast<uint32_t>(c->table->next_sequence);
    return static_cast<uint32_t>(c->session ? c->session->last_sequence : 0);
}

// Uses up the number of descriptors given in ZEBLO_DUMMY_OPEN and leaves them open on purpose of
// the setting, so files opened later get higher descriptor numbers. Unset or empty, it does
// nothing.
void open_dummy_files()
{
    const char *v = std::getenv("ZEBLO_DUMMY_OPEN");
    if (!v || !*v) return;
    int wanted = std::atoi(v), opened = 0, highest = -1;
    for (int i = 0; i < wanted; ++i) {
        int fd = open("/dev/null", O_RDONLY);
        // The first failure, such as reaching the process's descriptor limit, ends the loop; the
        // log line then shows fewer files opened than wanted.
        if (fd < 0) break;
        ++opened;
        highest = fd;
    }
    log_mesg(__FILE__, __LINE__, "open_dummy_files", LOG_KIND_INFO, "Tryed for %d files, opend %d files. Highest fd %d\n",
             wanted, opened, highest);
}

}  // namespace

// The debug log is opened before the id block is linked. Without that block no commit could draw
// an id, so a failed link fails the whole attach.
int audit_attach_server(DbsServer *)
{
    if (std::getenv("ATTACH_DBDRV_AUD")) {
        log_mesg(__FILE__, __LINE__, "ATTACH_DBDRV_AUD", LOG_KIND_INFO, "Attach audit server; pid = %d",
                 static_cast<int>(getpid()));
        // pause() returns after a handled signal, hence the loop: the process stays here until a
        // debugger moves it on or it is ended.
        for (;;) pause();
    }
    open_dummy_files();
    audit_init_log(static_cast<int>(getpid()));
    audit_align_ptr();
    // A process that already holds the block does not link it again. The comma form sets dbs_errno
    // and then returns -1; the same form is used throughout the file.
    if (!audit_seqnr_block() && !audit_link_seqnr_shm()) return dbs_errno = AUDIT_ERR_REFUSED, -1;
    audit_read_auditset();
    return 0;
}

int audit_detach_server(DbsServer *)
{
    audit_exit_log();
    return 0;
}

int audit_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    return vdb_exec_server(server, code, block, length);
}

// May run again for a session that has its state: the state is kept, and the name, number and
// overflow fields are set anew. audit_attach_cursor also calls it when a session arrives without
// state.
int audit_attach_session(DbsSession *session)
{
    AuditSessionState *s = state_of(session);
    if (!s) {
        s = new (std::nothrow) AuditSessionState();
        if (!s) {
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "ATTACH_SESSION", 0, "CALLOC failed, session '%s'\n", session->name);
            return -1;
        }
        session->dbms_private = s;
    }
    std::snprintf(s->name, sizeof s->name, "%s", session->name);
    s->number = session->id;
    s->oflow_fd = -1;
    s->oflow_end = 0;
    return 0;
}

int audit_detach_session(DbsSession *session)
{
    if (AuditSessionState *s = state_of(session)) free_table_pools(s);
    return 0;
}

// An unaudited table passes with 0 and gets no session entry. For an audited one the session state
// and the table entry are made on demand, and the cursor is counted so that audit_detach_cursor
// knows when the last one goes.
int audit_attach_cursor(DbsCursor *cursor)
{
    AuditTableInfo *info = info_of(cursor);
    DbsTableDD *dd = cursor->table ? cursor->table->dictionary : nullptr;
    if (!info) {
        // No audit information can mean "nothing to audit" or "setup failed". Counting the columns
        // again tells them apart, and the second case is refused so that changes do not go
        // unrecorded.
        int n = dd ? audited_columns(dd) : 0;
        if (n == 0) return 0;
        dbs_errno = AUDIT_ERR_SETUP;
        log_mesg(__FILE__, __LINE__, "ATTACH_CURSOR", 0,
                 "Table %s%03d has %d audited columns but no audit DD !! Probably handle_ddinfo had failed\n",
                 dd->table, cursor->table->company, n);
        return -1;
    }
    AuditSessionState *s = state_of(cursor->session);
    if (!s && (audit_attach_session(cursor->session) != 0 || !(s = state_of(cursor->session)))) return -1;
    AuditSessionTable *st = session_table(s, cursor->table, info, true);
    if (!st) {
        dbs_errno = DBS_MEMORY;
        log_mesg(__FILE__, __LINE__, "ATTACH_CURSOR", 0, "CALLOC failed, Table %s%03d\n", info->table, info->compnr);
        return -1;
    }
    // The table counts sessions, not cursors: two cursors of one session and one of another give
    // 2. Only a session's first cursor on the table raises the count.
    if (st->cursors == 0) ++info->sessions_with_cursors;
    ++st->cursors;
    return 0;
}

int audit_detach_cursor(DbsCursor *cursor)
{
    AuditTableInfo *info = info_of(cursor);
    AuditSessionState *s = state_of(cursor->session);
    if (!info || !s) return 0;
    AuditSessionTable *st = session_table(s, cursor->table, info, false);
    // The counters are unsigned, so a detach without a counted attach must stop here; otherwise
    // the decrement would wrap to 65535.
    if (!st || st->cursors == 0) return 0;
    // The order of the conditions matters, since each decrement runs only if the one before it
    // reached its goal: the session's last cursor lowers the session count, and the last session
    // makes the table's handler the first candidate for reuse. The files are not closed here.
    if (--st->cursors == 0 && info->sessions_with_cursors > 0 && --info->sessions_with_cursors == 0 &&
        info->handler)
        audit_handler_to_lru_end(info);
    return 0;
}

// Builds one record behind room left for the head. Insert and delete store every audited column in
// audit order, without index or mark; an update stores selected columns, each with its index, a
// mark, the first image and, if changed, the second.
int audit_exec_row(DbsCursor *cursor, int32_t action, int32_t)
{
    AuditTableInfo *info = info_of(cursor);
    if (!info) return 0;
    AuditSessionState *s = state_of(cursor->session);
    AuditSessionTable *st = s ? session_table(s, cursor->table, info, true) : nullptr;
    if (!st) return dbs_errno = DBS_MEMORY, -1;
    if (record_limit(st) < 0) return -1;
    uint8_t work[AUDIT_WORK_AREA];
    // Only the low byte names the action; higher bits are ignored in the choice but shown in the
    // log line.
    int a = action & 0xff;
    char letter = a == 22 ? 'I' : a == 21 ? 'D' : a == 23 ? 'U' : 0;
    if (!letter) {
        log_mesg(__FILE__, __LINE__, "EXEC_ROW", 0, "Wrong Row action for Audit. com_code = %#x -> %d\n",
                 static_cast<unsigned>(action), a);
        return -1;
    }
    const uint8_t *row = cursor->row;
    int length = AUDIT_ROW_HEAD_SIZE;
    if (letter != 'U') {
        for (const AuditColumn &c : info->column_list) {
            std::memcpy(work + length, row + c.offset, c.desc.size);
            length += c.desc.size;
        }
    } else {
        // For an update the row buffer holds two images back to back; the second starts one full
        // framework row length behind the first.
        const uint8_t *now = row + info->row_length;
        bool any_change = false;
        for (size_t i = 0; i < info->column_list.size(); ++i) {
            const AuditColumn &c = info->column_list[i];
            bool changed = std::memcmp(row + c.offset, now + c.offset, c.desc.size) != 0;
            any_change = any_change || changed;
            // Unchanged columns are left out, except those of the primary index, which come first
            // in the list and identify the row, and those the audit settings always log.
            if (!changed && i >= info->primary_columns && !audit_is_column_always_logged(&info->set, static_cast<int>(i)))
                continue;
            // The column's place in audit order, high byte first: index 300 is stored as 1 and 44.
            work[length] = static_cast<uint8_t>(i >> 8);
            work[length + 1] = static_cast<uint8_t>(i);
            work[length + 2] = changed ? 'Y' : 'N';
            std::memcpy(work + length + 3, row + c.offset, c.desc.size);
            length += 3 + c.desc.size;
            if (changed) {
                std::memcpy(work + length, now + c.offset, c.desc.size);
                length += c.desc.size;
            }
        }
        // Primary and always-logged columns may already be in the work area, but an update that
        // touches no audited column is dropped without being counted.
        if (!any_change) return 0;
    }
    // The head is written last because its length is known only now, and that length is two less
    // than the record's. An update with an unchanged 4-byte key and a changed 10-byte column takes
    // 11 + 7 + 23 = 41 bytes and stores 39.
    AuditRowRecord head{static_cast<uint16_t>(length - 2), snat_of(cursor), 0, letter};
    put_row_head(work, &head);
    return add_record(st, work, length);
}

// Table actions carry no column data, so the record is the head alone. It goes through the same
// row limit and buffer as row records and so keeps its place among them.
int audit_exec_table(DbsCursor *cursor, int32_t action, int32_t *)
{
    AuditTableInfo *info = info_of(cursor);
    if (!info) return 0;
    AuditSessionState *s = state_of(cursor->session);
    AuditSessionTable *st = s ? session_table(s, cursor->table, info, true) : nullptr;
    if (!st) return dbs_errno = DBS_MEMORY, -1;
    if (record_limit(st) < 0) return -1;
    int a = action & 0xff;
    char letter = a == DBS_T_CREATE_TABLE ? 'C' : a == DBS_T_CLEAR_TABLE ? 'L' : a == DBS_T_DROP_TABLE ? 'R' : 0;
    if (!letter) {
        log_mesg(__FILE__, __LINE__, "EXEC_TABLE", 0, "Wrong Tbl action for Audit. com_code = %#x -> %d\n",
                 static_cast<unsigned>(action), a);
        return -1;
    }
    uint8_t record[AUDIT_ROW_HEAD_SIZE];
    // 9 is the 11-byte head less two, as in audit_exec_row. The action number is taken from the
    // session, not from the attached table.
    AuditRowRecord head{9, static_cast<uint32_t>(cursor->session->last_sequence), 0, letter};
    put_row_head(record, &head);
    return add_record(st, record, AUDIT_ROW_HEAD_SIZE);
}

int audit_commit(DbsSession *session)
{
    AuditSessionState *s = state_of(session);
    if (!s) return 0;
    // Three zero words mean that no id was handed in with the commit, so one is drawn here and
    // stored in the session, its first word doubling as the commit time. An id already present is
    // used as it is.
    if (session->audit[0] == 0 && session->audit[1] == 0 && session->audit[2] == 0) {
        uint32_t id[2];
        if (!audit_get_transaction_id(id)) return dbs_errno = AUDIT_ERR_REFUSED, -1;
        session->audit[0] = static_cast<int32_t>(id[0]);
        session->audit[1] = static_cast<int32_t>(id[1]);
        session->audit[2] = static_cast<int32_t>(id[0]);
    }
    s->transaction_id[0] = static_cast<uint32_t>(session->audit[0]);
    s->transaction_id[1] = static_cast<uint32_t>(session->audit[1]);
    s->commit_time = static_cast<uint32_t>(session->audit[2]);
    // The result is tested only after the locks are released and the buffers dropped, so that a
    // failed commit does not leave either behind for the next transaction.
    int rc = flush_tables(s);
    release_session_locks(s);
    clean_up(s);
    if (rc != 0) return dbs_errno = AUDIT_ERR_REFUSED, -1;
    return 0;
}

namespace {

// Marks the tables the session's last commit wrote as aborted in their
// trails, in the form a failed commit leaves them: the client's commit
// failed on another driver after this one had committed, and a trail must
// not claim rows the database rolled back.
int revoke_commit(AuditSessionState *s)
{
    // Works table by table and goes on after a failure, so one table that cannot be marked does
    // not keep the others from being marked; the result is 1 if any failed.
    int failed = 0;
    for (const AuditTwoPhaseEntry &c : s->committed) {
        AuditSessionTable *st = nullptr;
        for (AuditSessionTable *t = s->tables; t && !st; t = t->next)
            if (t->table && std::strcmp(t->table->table, c.table) == 0 && t->table->compnr == c.compnr) st = t;
        // A copy is made because the entry is linked into the session's two_phase list for the
        // call below, while the original stays in the committed vector.
        auto *e = st ? new (std::nothrow) AuditTwoPhaseEntry(c) : nullptr;
        if (!e) {
            failed = 1;
            continue;
        }
        e->next = nullptr;
        s->two_phase = e;
        AuditFileHandler *h = st->table->handler;
        // With an open info file its header must be locked first, and a failed lock skips the
        // marking. Without one, set_tbl_status is called directly.
        if (h && h->info_fd >= 0 && lock_info_hdr(st->table) != 0) failed = 1;
        else if (set_tbl_status(st, AUDIT_ABORT_DONE) != 0) failed = 1;
        // Unlinked before the delete, so the session never points to a freed entry.
        s->two_phase = nullptr;
        delete e;
    }
    release_session_locks(s);
    log_mesg(__FILE__, __LINE__, "ABORT_COMMITTED", failed ? 0 : LOG_KIND_INFO,
             "Sess %s : transaction %u%010u failed after its audit commit; %zu table(s) %s aborted\n", s->name,
             s->transaction_id[0], s->transaction_id[1], s->committed.size(), failed ? "not all marked" : "marked");
    // Cleared after a failure too: a second abort with the same id finds nothing left to mark.
    s->committed.clear();
    return failed;
}

}  // namespace

int audit_abort(DbsSession *session)
{
    AuditSessionState *s = state_of(session);
    if (!s) return 0;
    // Buffered records are dropped in every case, before it is decided whether a finished commit
    // must be marked as well.
    clean_up(s);
    // An abort that names the id of the session's last commit undoes that
    // commit in the trails; any other abort only drops what is buffered.
    bool named = session->audit[0] != 0 || session->audit[1] != 0;
    // Both words must equal the id audit_commit kept, compared as unsigned because the session
    // holds them as signed numbers. An abort with a zero id or another id leaves the trails alone.
    if (named && !s->committed.empty() && static_cast<uint32_t>(session->audit[0]) == s->transaction_id[0] &&
        static_cast<uint32_t>(session->audit[1]) == s->transaction_id[1]) {
        if (revoke_commit(s) != 0) return dbs_errno = AUDIT_ERR_REFUSED, -1;
        return 0;
    }
    s->committed.clear();
    return 0;
}

int dbms_audit_commit_entries(DbsSession *session, DbAuditEntry **list)
{
    // One list serves all sessions of the process, so a call for any session overwrites the
    // previous reply. The caller gets a pointer into it and must not free it.
    static std::vector<DbAuditEntry> reply;
    reply.clear();
    *list = nullptr;
    AuditSessionState *s = state_of(session);
    if (!s) return 0;
    for (const AuditTwoPhaseEntry &c : s->committed) {
        DbAuditEntry e{};
        std::snprintf(e.name, sizeof e.name, "%s", c.table);
        e.first = static_cast<uint16_t>(c.compnr);
        e.second = static_cast<uint16_t>(c.seqnr);
        e.value = static_cast<int32_t>(c.offset);
        reply.push_back(e);
    }
    *list = reply.empty() ? nullptr : reply.data();
    return static_cast<int>(reply.size());
}

int audit_exec_db(DbsSession *session, int32_t action)
{
    switch (action & 0xff) {
    case DB_COMMIT_TRANS:
        return audit_commit(session);
    case DB_ABORT_TRANS:
        return audit_abort(session);
    // Nothing needs doing at the start of a transaction: its header is filled when the first
    // record is added.
    case DB_SET_READONLY:
    case DB_TRANS_NOT_ACTIVE:
    case DB_START_TRANSACTION:
        return 0;
    case DB_PREPARE_COMMIT:
        log_mesg(__FILE__, __LINE__, "2PHASE_NOT_SUPPORTED", 0, "PREPARE_COMMIT Command is not supported\n");
        return dbs_errno = AUDIT_ERR_REFUSED, -1;
    default:
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_HEX,
                             static_cast<unsigned>(action));
    }
}

// Collects the dictionary records that audit_handle_ddinfo later takes for the whole table, so the
// columns must be mapped before it runs. A second record of the same name replaces the first.
int audit_map_column(void *request, void *column, void *)
{
    auto *c = static_cast<const DbsDDColumnRecord *>(request);
    auto *col = static_cast<DbsColumn *>(column);
    col->dbms_length = col->size;
    if (c && (col->flags & DBS_C_BASE)) pending_columns[c->name] = *c;
    return 0;
}

// Turns a table's dictionary into its audit information: columns in audit order, sizes and
// offsets, the record size check and the audit setup. The information is attached to the
// dictionary only when all of this has succeeded.
int audit_handle_ddinfo(void *, void *table, void *)
{
    auto *dd = static_cast<DbsTableDD *>(table);
    std::map<std::string, DbsDDColumnRecord> columns;
    // Taking the collected columns by swap empties the shared map at once, so none of them leak
    // into the next table, whichever return is taken.
    columns.swap(pending_columns);
    int n = audited_columns(dd);
    // The physical company is used unless it is negative; 0 is a valid one.
    int company = dd->physical_company >= 0 ? dd->physical_company : dd->logical_company;
    if (n == 0) {
        log_mesg(__FILE__, __LINE__, "HANDLE_DDINFO", LOG_KIND_INFO, "No audited columns in table %s%03d\n", dd->table,
                 company);
        return 0;
    }
    auto *info = new (std::nothrow) AuditTableInfo();
    if (!info) {
        dbs_errno = DBS_MEMORY;
        log_mesg(__FILE__, __LINE__, "HANDLE_DDINFO", 0, "CALLOC failed\n");
        return -1;
    }
    std::snprintf(info->table, sizeof info->table, "%s", dd->table);
    for (char *p = info->table; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    info->compnr = company;
    info->dd = dd;
    info->row_length = dd->row_length;
    // Skips a name already in the list, so the second pass over all columns does not repeat those
    // of the primary index.
    auto add = [&](const DbsColumn &c) {
        for (const AuditColumn &have : info->column_list)
            if (std::strcmp(have.desc.name, c.name) == 0) return;
        AuditColumn a{};
        std::snprintf(a.desc.name, sizeof a.desc.name, "%s", c.name);
        auto it = columns.find(c.name);
        // The collected dictionary record is preferred; the framework's column is the fallback. A
        // depth of 0 becomes 1 either way.
        if (it != columns.end()) {
            a.desc.type = it->second.type;
            a.desc.depth = it->second.depth ? it->second.depth : 1;
            a.desc.size = it->second.size;
            a.offset = it->second.offset;
        } else {
            a.desc.type = c.row_type;
            a.desc.depth = c.depth ? c.depth : 1;
            // The size covers the whole column: an array of 5 elements of 4 bytes counts as 20.
            a.desc.size = static_cast<uint16_t>(c.depth > 1 && (c.flags & DBS_C_ARRAY) ? c.size * c.depth : c.size);
            a.offset = c.offset;
        }
        // The index comes from pointer subtraction, so the column passed in must be an element of
        // the dictionary's own array, index parts included.
        a.dd_index = static_cast<uint16_t>(&c - dd->columns);
        info->column_list.push_back(a);
    };
    // The audited columns of the primary index first, in index order.
    const DbsIndex *primary = nullptr;
    for (int i = 0; i < dd->index_count && !primary; ++i)
        if (dd->indexes[i].number == 1) primary = &dd->indexes[i];
    if (primary)
        for (int p = 0; p < primary->part_count; ++p) {
            const DbsColumn *c = primary->parts[p];
            if (c && (c->flags & DBS_C_BASE) && (c->flags & DBS_C_FLAG80)) add(*c);
        }
    // Must be taken between the two passes: audit_exec_row treats every position below this number
    // as a key column. It is 0 when there is no index number 1.
    info->primary_columns = static_cast<uint8_t>(info->column_list.size());
    for (int i = 0; i < dd->real_count; ++i) {
        const DbsColumn &c = dd->columns[i];
        if ((c.flags & DBS_C_BASE) && (c.flags & DBS_C_FLAG80)) add(c);
    }
    info->columns = static_cast<uint16_t>(info->column_list.size());
    uint32_t total = 0;
    for (const AuditColumn &c : info->column_list) total += c.desc.size;
    // The largest record (an update changing every column) must fit the
    // work area it is built in.
    uint64_t largest = 11ull + 3ull * info->columns + 2ull * total;
    // An update may need the head, 3 bytes per column and both images: 10 columns of 1000 bytes in
    // total give 11 + 30 + 2000 = 2041 and fit, while 5 columns of 4090 bytes give 8206 and are
    // refused. The total must also fit the 16-bit row length.
    if (total > 0xffff || largest > AUDIT_WORK_AREA) {
        dbs_errno = AUDIT_ERR_SETUP;
        log_mesg(__FILE__, __LINE__, "HANDLE_DDINFO", 0,
                 "Audit records of table %s%03d need %llu bytes; at most %d can be built\n", info->table, company,
                 static_cast<unsigned long long>(largest), AUDIT_WORK_AREA);
        delete info;
        return -1;
    }
    info->audit_row_length = static_cast<uint16_t>(total);
    info->set.table = info->table;
    info->set.compnr = company;
    // Same order as column_list, because audit_exec_row passes a position in that list when it
    // asks whether a column is always logged.
    for (const AuditColumn &c : info->column_list) info->set.columns.push_back(c.desc.name);
    if (int rc = check_audit_setup(info); rc != 0) {
        delete info;
        return -1;
    }
    // From here on info_of finds the table and its changes are recorded.
    dd->dbms_private = info;
    return 0;
}

// Static storage keeps the address handed over in db_initialize_driver valid as long as the
// process runs.
static const DbsAuditHooks audit_dbs_hooks = {.commit_entries = dbms_audit_commit_entries};

// Connects the operations above to the driver table. Commit and abort have no entry of their own;
// they are reached through audit_exec_db, which is set as exec_session.
int db_initialize_driver(DbsServer *server)
{
    dbs_set_audit_hooks(&audit_dbs_hooks);
    DriverFunctionTable &f = server->functions;
    f.attach_server = audit_attach_server;
    f.detach_server = audit_detach_server;
    f.exec_server = audit_exec_server;
    f.detach_session = audit_detach_session;
    f.attach_session = audit_attach_session;
    f.exec_session = audit_exec_db;
    f.exec_table = audit_exec_table;
    f.detach_cursor = audit_detach_cursor;
    f.attach_cursor = audit_attach_cursor;
    f.exec_row = audit_exec_row;
    f.handle_ddinfo = audit_handle_ddinfo;
    f.map_column = audit_map_column;
    DbsDriverProperties &p = server->properties;
    p.column_size_limit = 9999;
    p.max_string_length = 9999;
    p.max_raw_length = 9999;
    p.array_mode = 2;
    p.separators[1] = '.';
    p.max_sessions = 128;
    // The default of -1 is below 1, which makes lock requests wait instead of counting retries.
    dbs_add_resource("aud_lock_retry", &aud_lock_retry, RES_INT, 0, "-1", nullptr, nullptr, nullptr);
    return 10;
}
