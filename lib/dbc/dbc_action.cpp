// Row, table and database actions of the client: what a program asks of a
// table cursor, turned into buffered update records, direct reads by key,
// table requests and transaction ends on every driver of a transaction.
// The module also owns the action-code tables that client and trace share.
//
// Invariants:
//  - an update or delete sends the delayed-lock image (the row as it was
//    read), never the program's row, as the old row;
//  - the sequence counter of a transaction restarts at 1 once its update
//    buffers have gone (flush, commit, abort);
//  - a company outside 0..999 never reaches a driver (519).
#include "lib/dbc/dbc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_audit.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_trace.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_refer.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/dbc/dbc_ssts.h"
#include "lib/qp/qp_rds.h"

namespace {

int dbc_fail(int number)
{
    vdb_errno = number;
    return -1;
}

// Row flag bits of the client.
enum : int {
    ROW_RETURNS = 0x100, ROW_NEEDS_CURRENT = 0x400, ROW_LOCKS = 0x1000, ROW_NEW_IMAGE = 0x10000,
    ROW_CONTINUES = 0x100000,
};

// The table entry of a driver cursor (made on first use).
DbTableEntry *dbc_action_entry(DbDriverCursor *d)
{
    if (d->entry)
        return d->entry;
    for (auto *e = static_cast<DbTableEntry *>(d->session->tables); e; e = e->next)
        if (e->table == d->table && e->compnr == d->compnr)
            return d->entry = e;
    return nullptr;
}

// The row between the program's variables and the company's row buffer:
// values travel unconverted, each at its column's place.
void dbc_row_from_binds(DbCompanyCursor *c, const DdTable *t)
{
    for (int i = 0; i < c->bind_count; ++i) {
        const DbMappedBind &b = c->binds[i];
        if (!b.address || b.offset >= t->int_len)
            continue;
        size_t n = std::min<size_t>(size_t(b.length) * (b.depth ? b.depth : 1), size_t(t->int_len - b.offset));
        std::memcpy(c->row + b.offset, b.address, n);
    }
}

void dbc_row_to_binds(DbCompanyCursor *c, const DdTable *t)
{
    for (int i = 0; i < c->bind_count; ++i) {
        const DbMappedBind &b = c->binds[i];
        if (!b.address || b.offset >= t->int_len)
            continue;
        size_t n = std::min<size_t>(size_t(b.length) * (b.depth ? b.depth : 1), size_t(t->int_len - b.offset));
        std::memcpy(b.address, c->row + b.offset, n);
    }
}

void dbc_store_compnr(DbCursor *cursor, int compnr)
{
    DbMappedBind *b = cursor->company_bind;
    if (!b || !b->address)
        return;
    if (b->length == 2) {
        int16_t v = int16_t(compnr);
        std::memcpy(b->address, &v, 2);
    } else if (b->length == 4) {
        int32_t v = compnr;
        std::memcpy(b->address, &v, 4);
    }
}

// Appends one record on every driver of the chain and the audit drivers.
int dbc_append(DbDriverCursor *main, int operation, const unsigned char *row, int flags, int immediate)
{
    for (DbDriverCursor *d = main; d; d = d->copy)
        if (vdb_do_exec_row(d, operation, row, flags, immediate) < 0)
            return -1;
    for (DbDriverCursor *d = main->audit; d; d = d->copy)
        if (vdb_do_exec_row(d, operation, row, flags, immediate) < 0)
            return -1;
    return 0;
}

// The driver-side integrity bits: references are left to the driver, which
// keeps the counters and checks restricting references at run time when no
// audit driver follows the table.
int dbc_driver_ref_flags(const DbDriverCursor *d) { return d->audit ? 0 : 0x300000; }

int dbc_buffered_insert(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *row, int flags)
{
    if (vdb_action_allowed(c, VDB_CHECK_INSERT, row) < 0)
        return -1;
    // References that cross drivers are the client's: checked before, counted after.
    if (dbc_refer_by_client(c, d)) {
        int now = dbc_refer_narrow(d->table, nullptr, row, 101, &flags);
        if (vdb_reference_before(c, d, nullptr, row, 101, flags) < 0)
            return -1;
        if (dbc_append(d, DBC_UPD_INSERT, row, flags & ~0x5000, now) < 0)
            return now && dbc_refer_tolerated(d, 100) ? 0 : -1;
        if (vdb_reference_after(c, d, nullptr, row, 101, flags & ~0x40f000) < 0)
            return -1;
        if (DbTableEntry *e = dbc_action_entry(d))
            dbc_on_table_update(e, 1);
        return 0;
    }
    flags |= d->audit ? 0 : 0x200000;
    if (dbc_append(d, DBC_UPD_INSERT, row, flags & ~0x5000, 0) < 0)
        return -1;
    if (DbTableEntry *e = dbc_action_entry(d))
        dbc_on_table_update(e, 1);
    return 0;
}

// The delayed-lock image of the current row; its mark adds 0x40000.
DelayedLockElement *dbc_image(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *row, int *flags)
{
    int id = get_dlock_from_row(d->table, row);
    if (id <= 0) {
        log_mesg(__FILE__, __LINE__, "Delayed lock", 0, "get dlock_id failed (id = %d, cursor = %p)", id,
                 static_cast<void *>(c));
        vdb_errno = 517;
        return nullptr;
    }
    DelayedLockElement *el = get_dlock_row(d, id);
    if (!el) {
        log_mesg(__FILE__, __LINE__, "Delayed lock", 0, "get dlock failed (id = %d, cursor = %p)", id,
                 static_cast<void *>(c));
        vdb_errno = 517;
        return nullptr;
    }
    if (el->state & DLOCK_UPDATED)
        *flags |= 0x40000;
    return el;
}

int dbc_buffered_delete(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *row, int flags)
{
    bool client = dbc_refer_by_client(c, d);
    flags = (flags | (client ? 0 : dbc_driver_ref_flags(d))) & ~0xa000;
    DelayedLockElement *el = dbc_image(c, d, row, &flags);
    if (!el || vdb_action_allowed(c, VDB_CHECK_DELETE, dlock_element_row(el)) < 0)
        return -1;
    if (client) {
        std::vector<unsigned char> old_row(dlock_element_row(el), dlock_element_row(el) + d->table->int_len);
        int now = dbc_refer_narrow(d->table, nullptr, nullptr, 102, &flags);
        if (vdb_reference_before(c, d, old_row.data(), nullptr, 102, flags) < 0)
            return -1;
        if (dbc_append(d, DBC_UPD_DELETE, old_row.data(), flags, now) < 0)
            return now && dbc_refer_tolerated(d, 111) ? 0 : -1;
        if (vdb_reference_after(c, d, old_row.data(), nullptr, 102, flags & ~0x40f000) < 0)
            return -1;
        if (DbTableEntry *e = dbc_action_entry(d))
            dbc_on_table_update(e, 1);
        return 0;
    }
    // The driver cascades: references are its own.
    if (dbc_append(d, DBC_UPD_CASCADE_DELETE, dlock_element_row(el), flags, 0) < 0)
        return -1;
    if (DbTableEntry *e = dbc_action_entry(d))
        dbc_on_table_update(e, 1);
    return 0;
}

int dbc_buffered_update(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *row, int flags)
{
    bool check_only = flags & 0x20000;
    DelayedLockElement *el = dbc_image(c, d, row, &flags);
    if (!el)
        return -1;
    const unsigned char *old_row = dlock_element_row(el);
    if (vdb_action_allowed(c, VDB_CHECK_UPDATE, old_row) < 0)
        return -1;
    if (!check_only && std::memcmp(old_row, row, d->table->real_len) == 0) {
        if (VDB_DEBUG & 2)
            std::fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) - row not modified\n",
                         static_cast<void *>(c), d->table->name, d->compnr);
        return 0;
    }
    if (!check_only && vdb_action_allowed(c, VDB_CHECK_UPDATE, row) < 0)
        return -1;
    bool client = !check_only && dbc_refer_by_client(c, d);
    flags |= client ? 0 : dbc_driver_ref_flags(d);
    std::vector<unsigned char> before(old_row, old_row + d->table->int_len);
    int now = client ? dbc_refer_narrow(d->table, before.data(), row, 103, &flags) : 0;
    if (client && vdb_reference_before(c, d, before.data(), row, 103, flags) < 0)
        return -1;
    // The old record travels with the new one: it never sends on its own.
    if (dbc_append(d, DBC_UPD_OLD, old_row, flags & ~DBC_SEND_NOW, 0) < 0)
        return -1;
    if (dbc_append(d, client ? DBC_UPD_NEW : DBC_UPD_CASCADE_NEW, row, flags, now) < 0)
        return now && dbc_refer_tolerated(d, 111) ? 0 : -1;
    if (client && vdb_reference_after(c, d, before.data(), row, 103, flags & ~0x40f000) < 0)
        return -1;
    if (DbTableEntry *e = dbc_action_entry(d))
        dbc_on_table_update(e, 1);
    if (!check_only) {
        if (VDB_DEBUG & 4)
            std::fprintf(stderr, "Dlock before copy on table %s%03d\n", d->table->name, d->compnr);
        if (dlock_update_row(d, el, row) < 0)
            return -1;
    }
    return 0;
}

bool dbc_is_eq_read(int action) { return action == 13 || action == 14 || action == 37; }

// A read by key 1 of the row; the locked and delayed forms keep the image
// as a delayed lock whose id goes into the row and the current-row state.
int dbc_read_key1(DbCompanyCursor *c, DbDriverCursor *d, int action)
{
    int locked = action == 14 ? 1 : 0;
    if (vdb_exec_read_eq(d, locked, c->row) < 0)
        return -1;
    if (action == 14 || action == 37 || action == 38) {
        int id = put_dlock_row(d, c->row);
        if (id < 0)
            return -1;
        put_dlock_in_row(d->table, c->row, id);
        c->dlock_id = id;
    }
    return 0;
}

// The delayed form of a read without lock on a locked table.
int dbc_delayed_form(int action)
{
    static constexpr int forms[21] = {0, 31, 0, 32, 0, 33, 0, 34, 0, 35, 0, 36, 0, 37, 0, 38, 0, 39, 0, 40, 0};
    return action >= 1 && action <= 20 && forms[action] ? forms[action] : action;
}

bool dbc_tolerated(int flags)
{
    return (vdb_errno == 100 && (flags & DBC_OK_DUPLICATE)) || (vdb_errno == 111 && (flags & DBC_OK_NOT_FOUND)) ||
           (vdb_errno == 201 && (flags & DBC_OK_CHANGED));
}

void dbc_update_row_state(DbCompanyCursor *c, int action, bool ok, int error)
{
    uint8_t &s = c->row_state;
    const uint8_t cur = DBC_ROW_CURRENT | DBC_ROW_POSITION;
    if (action == 0 || action == 22 || (action >= 24 && action <= 30) || (action >= 43 && action <= 50) ||
        action == 62)
        return;
    switch (action) {
    case 5: case 6: case 7: case 8: case 15: case 16: case 33: case 34: case 38: case 53: case 54: case 58:
        if (ok || error == 208) s |= cur;
        else if (error != 107) s &= uint8_t(~cur);
        break;
    case 21: case 41: case 61:
        if (ok) s &= uint8_t(~DBC_ROW_CURRENT);
        break;
    case 23: case 42: case 63: case 64:
        if (ok) s |= cur;
        break;
    default:
        if (ok || error == 208) s |= cur;
        else s &= uint8_t(~cur);
        break;
    }
    if (ok) {
        if (type_commu_row_action(action) & ROW_LOCKS)
            s |= DBC_ROW_LOCKED;
        else if (action != 22 && action != 43)
            s &= uint8_t(~DBC_ROW_LOCKED);
    }
}

int dbc_company_for(DbCursor *cursor, int compnr, const char *what)
{
    if (compnr == -1)
        compnr = cursor->default_company;
    if (compnr < 0 || compnr >= 1000) {
        if (compnr == -1)
            log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr for %s on '%s'.", what, cursor->table->name);
        else
            log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s on '%s'.", compnr, what,
                     cursor->table->name);
        vdb_errno = 519;
        return -1;
    }
    return compnr;
}

// The transaction's detail error takes the place of 520.
void dbc_replace_520(DbTransaction *t)
{
    if (vdb_errno == 520 && t && t->detail_errno) {
        vdb_errno = t->detail_errno;
        t->detail_errno = 520;
    }
}

void dbc_restart_sequence(DbTransaction *t) { t->next_sequence = 1; }

void dbc_empty_buffers(DbTransaction *t)
{
    for (DbSession *s = t->sessions; s; s = s->next)
        for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
            if (e->updates) {
                rds_reset(e->updates, 1);
                e->marked = 0;
            }
}

bool dbc_has_buffered_rows(DbTransaction *t)
{
    for (DbSession *s = t->sessions; s; s = s->next)
        for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
            if (e->updates && e->updates->tot_entry > 0)
                return true;
    return false;
}

void dbc_forget_changes(DbTransaction *t)
{
    for (DbSession *s = t->sessions; s; s = s->next)
        for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
            e->changed = e->locked = 0;
    for (auto *c = static_cast<DbCursor *>(t->cursors); c; c = c->next)
        for (DbCompanyCursor *cc = c->companies; cc; cc = cc->next)
            cc->row_state &= uint8_t(~(DBC_ROW_LOCKED | DBC_ROW_TABLE_LOCKED));
}

int dbc_check_transaction(int id, DbTransaction **out)
{
    *out = nullptr;
    if (!vdb_info.logged_on)
        return dbc_fail(215);
    if (vdb_get_trans(id, out) != 0) {
        log_mesg(__FILE__, __LINE__, "Transaction id", 0, "Invalid transaction id %d specified.", id);
        return dbc_fail(518);
    }
    return 0;
}

int dbc_flush_transaction(DbTransaction *t)
{
    int rc = t->sessions ? flush_updates(t->sessions) : 0;
    dbc_restart_sequence(t);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------- tables of codes


// ---------------------------------------------------------------- hidden columns

void dbc_on_table_update(DbTableEntry *entry, int refresh)
{
    entry->changed = 1;
    // Sets the statement handles fetched before the change are stale.
    if (refresh) ssts_refresh_table(entry->table, entry->compnr);
}

int vdb_retrieve_dlock_row(DbCompanyCursor *c, const unsigned char *row, unsigned char *out)
{
    DbDriverCursor *d = c ? c->chain : nullptr;
    if (!d || !row || !out)
        return dbc_fail(509);
    int id = get_dlock_from_row(d->table, row);
    DelayedLockElement *el = id > 0 ? get_dlock_row(d, id) : nullptr;
    if (!el)
        return dbc_fail(517);
    std::memcpy(out, dlock_element_row(el), d->table->int_len);
    return 0;
}

// ---------------------------------------------------------------- reads by key

int vdb_exec_read_eq(DbDriverCursor *d, int locked, unsigned char *row)
{
    DbTransaction *t = d->session->transaction;
    if (t && dbc_has_buffered_rows(t) && flush_updates(d->session) < 0)
        return -1;
    const DdKey *key = key_desc(d->table, 1);
    if (!key) {
        log_mesg(__FILE__, __LINE__, "Key description", 0, "Get key description failed");
        return dbc_fail(215);
    }
    std::vector<unsigned char> k(size_t(_vdb_key_size(key)) + 1);
    vdb_extract_key(k.data(), row, key);
    if (vdb_do_exec_read_eq(d, locked, k.data(), _vdb_key_size(key), 1, d->compnr) < 0)
        return -1;
    size_t n = std::min<size_t>(commu.length, d->table->real_len);
    if (commu.block)
        std::memcpy(row, commu.block, n);
    return 0;
}

int place_physic_lock(DbDriverCursor *d, unsigned char *row) { return vdb_exec_read_eq(d, 1, row); }

// ---------------------------------------------------------------- row actions

int vdb_exec_row_1(DbCompanyCursor *c, DbDriverCursor *d, int action, int flags)
{
    if (vdb_attach_cursor(d) < 0)
        return -1;
    // A mode-3 write (61 to 63) keeps the caller's send-now bits: they are
    // the requests to have an error handed back (0x2000 a duplicate ...),
    // so the row goes out at once and the error reaches the call; buffered,
    // it would fail the commit instead, which only retries the same row.
    // The references' own writes come without these bits.
    // A change is told to the statement handles: the changed row becomes
    // the current key position of the next read.
    int rc = 0;
    switch (action) {
    case 21: case 41: case 61:
        rc = dbc_buffered_delete(c, d, c->row, flags);
        break;
    case 22: case 62:
        rc = dbc_buffered_insert(c, d, c->row, flags);
        break;
    case 23: case 42: case 63:
        rc = dbc_buffered_update(c, d, c->row, flags);
        break;
    case 43:
        return dbc_buffered_update(c, d, c->row, flags | 0x20001);
    case 64:
        // A change of reference counters: the row is the referenced row's
        // key with the changes at the counters' places.
        rc = dbc_append(d, DBC_UPD_REFCNT, c->row, flags & ~DBC_SEND_NOW, 0);
        if (DbTableEntry *e = rc == 0 ? dbc_action_entry(d) : nullptr)
            dbc_on_table_update(e, 1);
        break;
    case 105:
        rc = dbc_append(d, DBC_UPD_REFRESH, c->row, flags, 0);
        break;
    default:
        rc = 1;   // not a write
        break;
    }
    if (rc != 1) {
        if (rc == 0) ssts_call(2, c->row, action, c);
        return rc;
    }
    if (action >= 1 && action <= 60 && (type_commu_row_action(action) & ROW_RETURNS)) {
        if (c->key == 1 && dbc_is_eq_read(action)) {
            if (dbc_read_key1(c, d, action) < 0)
                return -1;
            vdb_set_ssts_curr_info(c, c->row);
            return 0;
        }
        return ssts_call(1, c->row, action, c) == 0 ? 0 : -1;
    }
    log_mesg(__FILE__, __LINE__, "Row action", 0, "Row action %s (%d) not available on %s", vdb_row_action(action),
             action, d->table->name);
    return dbc_fail(215);
}

int vdb_exec_row(DbCursor *cursor, int action, int flags, int compnr)
{
    if (!cursor)
        return dbc_fail(509);
    int company = dbc_company_for(cursor, compnr, vdb_row_action(action));
    if (company < 0) {
        dbc_store_compnr(cursor, compnr);
        return -1;
    }
    DbCompanyCursor *c = nullptr;
    if (vdb_get_internal_cursor(&c, cursor, company) < 0 || !c->chain) {
        if (!vdb_errno)
            vdb_errno = 509;
        dbc_store_compnr(cursor, company);
        return -1;
    }
    DbTransaction *t = cursor->transaction;
    if (t)
        t->detail_errno = 0;
    DbDriverCursor *d = c->chain;
    const DdTable *table = cursor->table;
    int request = action >= 1 ? type_commu_row_action(action) : 0;
    int rc = 0, error = 0;
    if (!vdb_info.logged_on || c->validity != 255) {
        rc = dbc_fail(vdb_info.logged_on ? 509 : 215);
    } else if (((request & ROW_NEEDS_CURRENT) && !(c->row_state & DBC_ROW_CURRENT)) ||
               ((request & ROW_CONTINUES) && !(c->row_state & DBC_ROW_POSITION))) {
        rc = dbc_fail(112);
    } else {
        dbc_row_from_binds(c, table);
        int run = action;
        if (action == 21 || action == 23) {
            if ((c->row_state & DBC_ROW_TABLE_LOCKED) && !(c->row_state & DBC_ROW_LOCKED)) {
                // A delayed lock stands in for the row lock of a locked table.
                std::vector<unsigned char> keep(c->row, c->row + table->int_len);
                rc = dbc_read_key1(c, d, 38);
                if (rc == 0) {
                    put_dlock_in_row(table, keep.data(), c->dlock_id);
                    std::memcpy(c->row, keep.data(), table->int_len);
                }
            } else if (!(c->row_state & (DBC_ROW_LOCKED | DBC_ROW_TABLE_LOCKED))) {
                if (VDB_DEBUG & 2)
                    std::fprintf(stderr, "<-> EXE_ROW_CNTR on cursor %p (%s%03d) action %s - error %d\n",
                                 static_cast<void *>(c), table->name, company, vdb_row_action(action), 206);
                rc = dbc_fail(206);
            }
        } else if (action <= 30 && (c->row_state & DBC_ROW_TABLE_LOCKED)) {
            run = dbc_delayed_form(action);
        }
        if (rc == 0) {
            rc = vdb_exec_row_1(c, d, run, flags);
            if (rc < 0 && dbc_tolerated(flags)) {
                vdb_errno = 0;
                rc = 0;
            }
            if (rc == 0 && (request & ROW_RETURNS))
                dbc_row_to_binds(c, table);
        }
    }
    if (rc < 0) {
        error = vdb_errno;
        dbc_replace_520(t);
        if (vdb_errno == 111 && (request & ROW_NEEDS_CURRENT))
            vdb_errno = 112;
    }
    dbc_update_row_state(c, action, rc == 0, error);
    dbc_store_compnr(cursor, company);
    return rc;
}

// ---------------------------------------------------------------- table actions

int vdb_exec_table(DbCursor *cursor, int action, int *argument, int compnr)
{
    if (!cursor)
        return dbc_fail(509);
    int code = action & 0xFF;
    int company = dbc_company_for(cursor, compnr, vdb_table_action(code));
    if (company < 0)
        return -1;
    DbCompanyCursor *c = nullptr;
    if (vdb_get_internal_cursor(&c, cursor, company) < 0 || !c->chain)
        return vdb_errno ? -1 : dbc_fail(509);
    if (!vdb_info.logged_on)
        return dbc_fail(215);
    if (c->validity != 255)
        return dbc_fail(509);
    DbDriverCursor *d = c->chain;
    if (vdb_attach_cursor(d) < 0)
        return -1;
    const DdTable *table = cursor->table;
    int arg = argument ? *argument : 0;
    if (code >= 4 && code <= 7 && vdb_action_allowed(c, code, nullptr) < 0) {
        log_mesg(__FILE__, __LINE__, "check_perm", 0, "Unallowed operation (%s) on '%s'", vdb_table_action(code),
                 table->name);
        return -1;
    }
    if (code == 6 && c->physical != c->logical) {
        log_mesg(__FILE__, __LINE__, "compnr", 0, "Unallowed operation (%s) for mapped compnr (%03d mapped to %03d)",
                 vdb_table_action(code), c->logical, c->physical);
        return dbc_fail(214);
    }
    if (code == 3) {
        if (!key_desc(table, arg)) {
            log_mesg(__FILE__, __LINE__, "Wrong order", 0, "Illegal key %d specified for table '%s'.", arg,
                     table->name);
            return dbc_fail(103);
        }
        c->key = uint16_t(arg);
        c->row_state &= uint8_t(~(DBC_ROW_CURRENT | DBC_ROW_POSITION));
        return 0;
    }
    // Clearing a table whose references the client does goes row by row.
    if (code == 5 || code == 6) {
        int done = reference_for_table_oper(cursor, company, code, arg);
        if (done < 0)
            return -1;
        if (done > 0 && code == 5)
            return 0;
    }
    int rc = vdb_do_exec_table(d, code | (action & ~0xFF) | type_commu_table_action(code), &arg);
    int error = rc < 0 ? vdb_errno : 0;
    if (argument)
        *argument = arg;
    DbTableEntry *e = dbc_action_entry(d);
    if (rc == 0 && code == 5 && e)
        dbc_on_table_update(e, 1);
    if (rc == 0 && code == 7) {
        c->row_state |= DBC_ROW_TABLE_LOCKED;
        if (e) {
            e->locked = 1;
            dbc_on_table_update(e, 0);
        }
    }
    DbTransaction *t = cursor->transaction;
    int follow = 0;
    if ((code == 4 || code == 6) && d->audit)
        follow = vdb_exec_db(rc == 0 ? 7 : 8, t->id);
    else if (code == 5 && arg == 0 && rc == 0)
        follow = vdb_flush(t->id);
    else if ((code == 5 && arg != 0) || code == 9)
        follow = vdb_exec_db(rc == 0 ? 1 : 3, t->id);
    if (follow < 0)
        dbc_replace_520(t);
    if (rc < 0) {
        vdb_errno = error;
        return -1;
    }
    return follow < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- database actions

int vdb_flush(int id)
{
    DbTransaction *t = nullptr;
    if (dbc_check_transaction(id, &t) < 0)
        return -1;
    if (!t)
        return 0;
    return dbc_flush_transaction(t);
}

int vdb_exec_db(int action, int id)
{
    DbTransaction *t = nullptr;
    if (dbc_check_transaction(id, &t) < 0)
        return -1;
    if (!t)
        return 0;
    if (action == 9)
        return dbc_flush_transaction(t);
    dbc_trace_transaction(t->id, action, false, false);
    int normal = action == 7 ? 1 : action == 8 ? 3 : action;
    int first_error = 0;
    if (normal == 1 && t->failed_errno) {
        // Buffered rows of this transaction were lost to an earlier
        // failure: the commit becomes an abort with that failure's error.
        t->detail_errno = t->failed_errno;
        std::memcpy(t->detail_table, t->failed_table, sizeof t->detail_table);
        t->detail_company = t->failed_company;
        first_error = 520;
        normal = 3;
        dbc_restart_sequence(t);
        dbc_empty_buffers(t);
    } else if (normal == 1) {
        if (dbc_flush_transaction(t) < 0) {
            first_error = vdb_errno ? vdb_errno : 215;
            normal = 3;
            dbc_empty_buffers(t);
        }
    } else if (normal == 3) {
        dbc_restart_sequence(t);
        dbc_empty_buffers(t);
    } else if (normal == 5 && dbc_has_buffered_rows(t)) {
        return dbc_fail(203);
    }
    // The audit drivers first, with the table-action codes as they are.
    int audit_action = (action == 7 || action == 8) ? action : normal;
    bool audit_committed = false;
    if (vdb_do_audit_exec_db(t, audit_action) < 0) {
        if (!first_error)
            first_error = vdb_errno ? vdb_errno : 215;
        if (normal == 1)
            normal = 3;
    } else if (normal == 1 && dbc_audit_notifications(t) > 0) {
        // The audit drivers committed: their notification rows go with the
        // transaction, and an abort from here on is undone in their trails.
        audit_committed = true;
        int written = audit_write_tnr(t);
        if (written < 0 || (written == 1 && dbc_flush_transaction(t) < 0)) {
            first_error = vdb_errno ? vdb_errno : 254;
            normal = 3;
            dbc_empty_buffers(t);
        }
    }
    for (DbSession *s = t->sessions; s; s = s->next) {
        if ((s->server->type & SRV_TYPE_MASK) == SRV_AUDIT)
            continue;
        if (vdb_do_exec_db(s, normal) == 0)
            continue;
        int e = vdb_errno ? vdb_errno : 215;
        if (!first_error)
            first_error = e;
        if (normal == 1)
            normal = 3;
        else if (normal == 3 || (normal == 5 && e == 213))
            continue;
        else if (normal != 3) {
            vdb_errno = first_error;
            return -1;
        }
    }
    if (audit_committed && normal == 3)
        dbc_audit_revoke(t);
    if (normal == 1 || normal == 3) {
        // Sets fetched before the transaction's end may hold rows it
        // changed: after an abort the handles of its changed tables are
        // refreshed, after a commit those of the same tables in every other
        // transaction.
        for (DbSession *s = t->sessions; s; s = s->next)
            for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
                if (e->changed) ssts_refresh_table(e->table, e->compnr, normal == 1 ? t->id : 0);
        dlock_on_transaction_end(t);
        dbc_forget_changes(t);
        t->failed_errno = 0;
    }
    dbc_trace_transaction(t->id, action, true, first_error != 0);
    vdb_errno = first_error;
    return first_error ? -1 : 0;
}

int vdb_exec_server_reply(int code, unsigned char *message, int *length, int id)
{
    DbTransaction *t = nullptr;
    if (dbc_check_transaction(id, &t) < 0)
        return -1;
    if (!t)
        return 0;
    std::vector<DbServer *> done;
    int first_error = 0;
    for (DbSession *s = t->sessions; s; s = s->next) {
        if (std::find(done.begin(), done.end(), s->server) != done.end())
            continue;
        done.push_back(s->server);
        if (vdb_do_exec_server(s->server, code, message, length) < 0 && !first_error)
            first_error = vdb_errno ? vdb_errno : 215;
    }
    vdb_errno = first_error;
    return first_error ? -1 : 0;
}
