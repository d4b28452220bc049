// The audit servers' commit replies in the client: a transaction's audit
// numbers (the id's two words and the commit time) and the tables each
// audit driver wrote, kept until the commit's notification rows are in
// xqaud110.
//
// Invariants: the list belongs to the transaction's last audit commit
// only: it is emptied before every audit action and after it is written;
// the numbers the first audit driver answered go to every further audit
// driver of the transaction, so that all trails carry one id.
#include "lib/dbc/dbc_audit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "headers/dbs_commu.h"
#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_trace.h"
#include "lib/qpd/qpd.h"

namespace {

// Room for the entries of one reply (a table written per entry).
constexpr int REPLY_ROOM = 1024;

std::map<const DbTransaction *, std::vector<DbAuditEntry>> notifications;

bool is_commit(int action) { return (action & 0xff) == DB_COMMIT_TRANS || (action & 0xff) == DB_AUDIT_COMMIT_TABLE_ACTION; }

void put_be(unsigned char *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

// A text column: the value padded with blanks (or cut) to the column.
void put_text(unsigned char *row, const DdColumn *c, const char *value)
{
    size_t n = std::min<size_t>(std::strlen(value), c->length);
    std::memset(row + c->offset, ' ', c->length);
    std::memcpy(row + c->offset, value, n);
}

// The notification table's cursor of a transaction, kept from one commit
// to the next: opening it asks the driver to prepare the table each time,
// which a program committing often pays for at every commit. It is used
// again only while the transaction still lists it (the client closes a
// transaction's cursors with it) with the same dictionary and row buffer.
struct TnrCursor {
    const DbTransaction *transaction = nullptr;
    int id = 0;
    DbCursor *cursor = nullptr;
    DdTable *dd = nullptr;
    DdColumn *col[9] = {};
    std::vector<unsigned char> row;
};
std::vector<TnrCursor> tnr_cursors;

bool tnr_alive(const TnrCursor &k)
{
    const DbTransaction *t = vdb_info.transactions;
    while (t && t != k.transaction) t = t->next;
    if (!t || t->id != k.id) return false;
    for (auto *c = static_cast<const DbCursor *>(t->cursors); c; c = c->next)
        if (c == k.cursor)
            return c->table == k.dd && c->mapped && c->bind_count == 1 && c->mapped[0].address == k.row.data();
    return false;
}

const char *const tnr_names[] = {"trid", "tsnr", "sess", "user", "comt", "tabl", "comp", "seqn", "trof"};

// The transaction's notification cursor, opened when it has none that is
// still good; null after the failure's log line (fail_tnr follows).
TnrCursor *tnr_cursor(DbTransaction *t, const char **failure)
{
    DdTable *dd = ddtable("xqaud110");
    *failure = "DD of xqaud110 not found;\nCan't create transaction notification; ABORT";
    if (!dd) return nullptr;
    // Entries whose transaction or cursor is gone are dropped (without a
    // close: the client has closed their cursors already).
    std::erase_if(tnr_cursors, [](const TnrCursor &k) { return !tnr_alive(k); });
    for (TnrCursor &k : tnr_cursors)
        if (k.transaction == t && k.dd == dd) {
            std::fill(k.row.begin(), k.row.end(), 0);
            return &k;
        }
    for (auto it = tnr_cursors.begin(); it != tnr_cursors.end(); ++it)
        if (it->transaction == t) {
            vdb_close(it->cursor);
            tnr_cursors.erase(it);
            break;
        }
    TnrCursor k;
    k.transaction = t;
    k.id = t->id;
    k.dd = dd;
    for (int i = 0; i < 9; ++i)
        if (!(k.col[i] = ddcolumn_by_ddtable(dd, tnr_names[i]))) return nullptr;
    k.row.assign(dd->int_len + 1u, 0);
    if (vdb_open_record(&k.cursor, "xqaud110", -1, k.row.data(), t->id) != 0) {
        *failure = "Open xqaud110 failed\nCan't create transaction notification; ABORT";
        return nullptr;
    }
    tnr_cursors.push_back(std::move(k));
    return &tnr_cursors.back();
}

void tnr_drop(TnrCursor *k)
{
    vdb_close(k->cursor);
    std::erase_if(tnr_cursors, [k](const TnrCursor &e) { return &e == k; });
}

int fail_tnr(DbTransaction *t, const char *format, int company = 0)
{
    log_mesg(__FILE__, __LINE__, "audit_write_tnr", 0, format, company);
    notifications.erase(t);
    vdb_errno = 254;
    return -1;
}

}  // namespace

int dbc_audit_exec_db(DbSession *s, int action)
{
    DbServer *srv = s->server;
    if (!srv->out && attach_delayed_server(srv) < 0) return -1;
    DbTransaction *t = s->transaction;
    static std::vector<DbAuditEntry> reply;
    std::memset(&commu, 0, sizeof commu);
    commu.type = EXE_DB_CNTR;
    commu.session_id = s->session_id;
    // trans_not_active travels with its request flag 0x8000, which makes a
    // driver answer from the state of its transaction; set_readonly goes
    // without it, as the flag would refuse it after the transaction's
    // first read.
    commu.action = action == DB_TRANS_NOT_ACTIVE ? action | type_commu_db_action(action) : action;
    bool commit = is_commit(action) && t;
    if (commit) {
        std::memcpy(commu.audit, t->audit_commit, sizeof commu.audit);
        reply.resize(REPLY_ROOM);
        commu.audit_list = reply.data();
        commu.audit_capacity = REPLY_ROOM;
    }
    dbc_trace_vdb_db(s, action, false);
    int r = client_commu(srv);
    int e = vdb_errno;
    dbc_trace_vdb_db(s, action, true);
    commu.audit_list = nullptr;
    commu.audit_capacity = 0;
    if (r == 0 && commit) {
        std::memcpy(t->audit_commit, commu.audit, sizeof t->audit_commit);
        if (commu.audit_count >= REPLY_ROOM)
            log_mesg(__FILE__, __LINE__, "audit_notification", 0,
                     "Audit commit reply lists more than %d tables; the rest are not recorded", REPLY_ROOM);
        auto &list = notifications[t];
        list.insert(list.end(), reply.begin(), reply.begin() + std::min(commu.audit_count, REPLY_ROOM));
    }
    vdb_errno = e;
    return r;
}

void dbc_audit_forget(DbTransaction *t)
{
    notifications.erase(t);
    if (t) std::memset(t->audit_commit, 0, sizeof t->audit_commit);
}

int dbc_audit_notifications(const DbTransaction *t)
{
    auto it = notifications.find(t);
    return it == notifications.end() ? 0 : static_cast<int>(it->second.size());
}

int audit_write_tnr(DbTransaction *t)
{
    auto it = notifications.find(t);
    if (it == notifications.end() || it->second.empty()) {
        notifications.erase(t);
        return 0;
    }
    std::vector<DbAuditEntry> list;
    list.swap(it->second);
    notifications.erase(it);
    if (VDB_DEBUG & 2) std::fprintf(stderr, "write transaction-notifications\n");
    const char *failure = nullptr;
    TnrCursor *k = tnr_cursor(t, &failure);
    if (!k) return fail_tnr(t, failure);
    DdColumn *const *col = k->col;
    unsigned char *row = k->row.data();
    // The id's words are unsigned: a counter word of 32768 or more stays
    // within the column's 20 characters.
    char trid[32];
    std::snprintf(trid, sizeof trid, "%10u%010u", static_cast<uint32_t>(t->audit_commit[0]),
                  static_cast<uint32_t>(t->audit_commit[1]));
    char user[16];
    std::snprintf(user, sizeof user, "%-8s", vdb_info.user);
    put_text(row, col[0], trid);
    put_text(row, col[2], t->name);
    put_text(row, col[3], user);
    put_be(row + col[4]->offset, static_cast<uint32_t>(t->audit_commit[2]), 4);
    int position = 0;
    for (const DbAuditEntry &e : list) {
        char table[16];
        std::snprintf(table, sizeof table, "%-8.8s", e.name);
        table[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(table[0])));
        put_be(row + col[1]->offset, static_cast<uint32_t>(++position), 2);
        put_text(row, col[5], table);
        put_be(row + col[6]->offset, e.first, 2);
        put_be(row + col[7]->offset, e.second, 2);
        put_be(row + col[8]->offset, static_cast<uint32_t>(e.value), 4);
        int company = vdb_info.audit_per_compnr ? e.first : 0;
        if (vdb_exec_row(k->cursor, 22, 1, company) != 0) {
            // A cursor that failed is not kept.
            tnr_drop(k);
            return fail_tnr(t, "Insert into xqaud110 compnr %03d failed\nCan't create transaction notification; ABORT",
                            company);
        }
    }
    return 1;
}

int dbc_audit_revoke(DbTransaction *t)
{
    if (!t || (t->audit_commit[0] == 0 && t->audit_commit[1] == 0)) return 0;
    int result = 0;
    for (DbSession *s = t->sessions; s; s = s->next) {
        if ((s->server->type & SRV_TYPE_MASK) != SRV_AUDIT || !s->server->out) continue;
        // The audit abort of a table action, naming the commit's id.
        std::memset(&commu, 0, sizeof commu);
        commu.type = EXE_DB_CNTR;
        commu.session_id = s->session_id;
        commu.action = DB_AUDIT_ABORT_TABLE_ACTION;
        std::memcpy(commu.audit, t->audit_commit, sizeof commu.audit);
        if (client_commu(s->server) != 0) {
            log_mesg(__FILE__, __LINE__, "audit_revoke", 0,
                     "Audit server '%s' could not mark transaction %u%010u aborted (error %d)", s->server->name,
                     static_cast<uint32_t>(t->audit_commit[0]), static_cast<uint32_t>(t->audit_commit[1]), vdb_errno);
            result = -1;
        }
    }
    dbc_audit_forget(t);
    return result;
}
