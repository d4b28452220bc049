// Client table cursors: opening and closing cursors and their companies,
// the sessions and drivers they need, and the binds of program variables.
//
// A company record's driver cursors are parked, not closed, while their
// table still has buffered rows, so that the rows are sent with the
// cursors they were made on; the next open of the table and company in the
// transaction takes the parked chain back.
#include "lib/dbc/dbc_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc_refer.h"
#include "lib/dbc/dbc_ssts.h"
#include "lib/qp/qp_rds.h"

namespace {

// A company parked at close: its record, waiting for the same table and
// company to be opened again in its transaction.
struct DbParked {
    // A parked company is on no cursor's list, so this list is the one way to reach it until it is
    // taken back or dropped.
    DbParked *next;
    // Taken from the session of the chain's first driver cursor when the company is parked.
    DbTransaction *transaction;
    DdTable *table;
    // The logical company number, as the program asked for it, not the mapped one.
    int compnr;
    // Owned by the parked record: dbc_take_back hands it to a cursor, and dbc_drop_parked frees
    // it.
    DbCompanyCursor *company;
};
DbParked *parked_companies = nullptr;
// One record per table, logical company and transaction, shared by the company cursors opened on
// them and counted by their driver cursors.
DbTableBuffers *table_buffers = nullptr;
std::set<DbServer *> mapped_servers;   // drivers that were sent the company map

int dbc_fail(int number)
{
    vdb_errno = number;
    return -1;
}

// Type classes: 7 to 10 and 12 count as 3, 11 as 1.
int dbc_type_class(int type)
{
    // A variable of type 9, for example, is treated as class 3 in matching and in the mapped bind.
    if ((type >= 7 && type <= 10) || type == 12)
        return 3;
    if (type == 11)
        return 1;
    return type;
}

bool dbc_types_match(int column_type, int variable_type)
{
    // Columns of types 0 and 13 cannot be bound at all, not even to a variable of the same type.
    if (column_type == 0 || column_type == 13)
        return false;
    int a = dbc_type_class(column_type), b = dbc_type_class(variable_type);
    // Classes 1 to 3 mix freely, and so do 4 and 5; other classes match only themselves. A column
    // of type 8 (class 3) takes a variable of type 1, while a column of type 2 refuses one of type
    // 4.
    return a == b || (a >= 1 && a <= 3 && b >= 1 && b <= 3) || (a >= 4 && a <= 5 && b >= 4 && b <= 5);
}

// The company map goes to a driver before its first cursor: requests carry
// logical companies and the driver maps them itself.
void dbc_send_company_map(DbServer *server)
{
    // Each driver is sent the map once; a server without an output stream is passed over and not
    // marked, so a later call can still send it.
    if (!server || !server->out || mapped_servers.count(server))
        return;
    mapped_servers.insert(server);
    if (!compnrGetList())
        return;
    Stream *body = sopenVariableByteArray("w+", 0, 0);
    if (!body)
        return;
    dbc_send_compnrs(body);
    // Flushed first, so that the byte array holds all that dbc_send_compnrs wrote.
    sflush(body);
    unsigned char *bytes = nullptr;
    int length = 0;
    getByteArrayProperties(body, &bytes, &length);
    // Copied before the stream is closed, so the payload does not depend on the stream's memory.
    std::vector<unsigned char> payload(bytes, bytes + length);
    sclose(body);
    // commu is a record shared between requests, so fields left by an earlier one are cleared
    // before this one is filled in.
    std::memset(&commu, 0, sizeof commu);
    commu.type = SEND_COMPNR;
    commu.payload = payload.data();
    commu.payload_length = static_cast<int>(payload.size());
    client_commu(server);
    // The payload vector ends with this function; the shared record must not keep a pointer into
    // it.
    commu.payload = nullptr;
    commu.payload_length = 0;
}

DbTableEntry *dbc_find_entry(DbSession *s, const DdTable *table, int compnr)
{
    for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
        if (e->table == table && e->compnr == compnr)
            return e;
    return nullptr;
}

bool dbc_has_buffered_rows(const DbCompanyCursor *c)
{
    auto rows = [](const DbDriverCursor *d) {
        // A driver cursor without its own entry is looked up in its session by table and company.
        // No entry, or an entry without updates, counts as no rows.
        DbTableEntry *e = d->entry ? d->entry : dbc_find_entry(d->session, d->table, d->compnr);
        return e && e->updates && e->updates->tot_entry > 0;
    };
    for (const DbDriverCursor *d = c->chain; d; d = d->copy)
        if (rows(d))
            return true;
    // Audit drivers are on a list of their own, so rows waiting for them alone also count.
    for (const DbDriverCursor *d = c->audit; d; d = d->copy)
        if (rows(d))
            return true;
    return false;
}

// Finds or creates the shared record. A new one starts at count 0, and the caller adds one for
// each driver cursor it makes.
DbTableBuffers *dbc_buffers(DdTable *table, int compnr, DbTransaction *t)
{
    for (DbTableBuffers *b = table_buffers; b; b = b->next)
        if (b->table == table && b->compnr == compnr && b->transaction == t)
            return b;
    auto *b = new (std::nothrow) DbTableBuffers{0, table, compnr, t, table_buffers};
    if (b)
        table_buffers = b;
    return b;
}

void dbc_release_buffers(DbTableBuffers *b)
{
    // Each driver cursor gives back one count; with three cursors the first two calls return here
    // and the third unlinks and deletes the record.
    if (!b || --b->count > 0)
        return;
    for (DbTableBuffers **p = &table_buffers; *p; p = &(*p)->next)
        if (*p == b) {
            *p = b->next;
            break;
        }
    delete b;
}

// Frees the record and its buffers but not its driver cursors, so _vdb_close_cursor has to run
// first on a company that has any.
void dbc_free_company(DbCompanyCursor *c)
{
    // The cursor's statement handles and its reference state go with it.
    ssts_forget_cursor(c);
    dbc_refer_forget(c);
    std::free(c->row);
    std::free(c->scratch);
    std::free(c->key_buffers[0]);
    std::free(c->key_buffers[1]);
    delete c;
}

// Gives the length of the longest key, so that one buffer can hold any of them. Keys with parts of
// 4 + 9 and of 9 bytes give 13; a table without keys gives 0.
int dbc_key_room(const DdTable *t)
{
    int longest = 0;
    for (int k = 0; k < t->key_count; ++k) {
        int n = 0;
        // The part list ends with a null pointer, and a key without a list counts as length 0.
        for (DdColumn **p = t->keys[k].parts; p && *p; ++p)
            n += (*p)->length;
        longest = std::max(longest, n);
    }
    return longest;
}

}  // namespace

int vdb_map_compnr(const char *table, int compnr)
{
    // Only 0 to 999 are company numbers. Anything else fails with 519 before the mapping is asked.
    if (compnr < 0 || compnr > 999)
        return dbc_fail(519);
    return compnrLogicToPhysic(compnrGetCompnrData(table), compnr);
}

// ---------------------------------------------------------------- sessions

DbSession *VdbGetSession(DdTable *table, int compnr, DbTransaction *t, ServerLink *server, DbTableEntry **entry_out)
{
    // Cleared first, so a caller that gets a session but no entry knows that it has to make the
    // entry.
    if (entry_out)
        *entry_out = nullptr;
    // Looks in four places, cheapest first: a session of the transaction that already has the
    // table and company, any session of it on the same server, a running server with room for one
    // more session, and last a new server. The first choice keeps a table's entry, and the rows
    // buffered in it, on one session.
    DbSession *first = nullptr;
    for (DbSession *s = t ? t->sessions : nullptr; s; s = s->next) {
        if (!s->server->link || compare_single_spec(s->server->link, server) != 0)
            continue;
        if (DbTableEntry *e = dbc_find_entry(s, table, compnr)) {
            if (entry_out)
                *entry_out = e;
            return s;
        }
        // Remembered but not returned yet, because a later session on the same server may already
        // hold the entry.
        if (!first)
            first = s;
    }
    if (first)
        return first;
    // The transaction has no session on this server, so a running driver is used only while it is
    // below its own session limit.
    for (DbServer *srv = vdb_info.servers; srv; srv = srv->next)
        if (srv->link && compare_single_spec(srv->link, server) == 0 && srv->session_count < srv->max_sessions)
            if (DbSession *s = get_new_vdb_session(srv, t, 0))
                return s;
    DbSession *s = get_new_vdb_server_and_session(server, t, 0);
    // An error already set is more exact and is kept; 505 is used only when none is. Callers clear
    // vdb_errno before the call so that an old value is not taken for this one.
    if (!s && !vdb_errno)
        vdb_errno = 505;
    return s;
}

DbTableEntry *vdb_get_table(DdTable *table, int compnr, DbTransaction *t, const DbServerList *servers, int index,
                            DbSession **session_out)
{
    if (!servers || index < 0 || index >= servers->count) {
        dbc_fail(505);
        return nullptr;
    }
    vdb_errno = 0;
    DbTableEntry *entry = nullptr;
    DbSession *s = VdbGetSession(table, compnr, t, servers->link[index], &entry);
    if (!s) {
        dbc_fail(vdb_errno ? vdb_errno : 505);
        return nullptr;
    }
    if (!entry) {
        entry = new (std::nothrow) DbTableEntry{};
        if (!entry) {
            dbc_fail(501);
            return nullptr;
        }
        entry->table = table;
        entry->compnr = compnr;
        // Fixed when the entry is made: later cursors on the same entry use this value, not the
        // table's mode at their own opening.
        entry->new_dictionary = (table->mode & DD_NEW) != 0;
        // The session's list holds the entry from here on, so later opens in the transaction find
        // it through dbc_find_entry.
        entry->next = static_cast<DbTableEntry *>(s->tables);
        s->tables = entry;
    }
    if (session_out)
        *session_out = s;
    return entry;
}

// Gets the sessions ready without opening a cursor. They join the transaction, so a later open of
// the table finds them there instead of starting drivers.
int vdb_start_drivers_for_table(DdTable *table, int compnr, int transaction_id)
{
    DbTransaction *t = vdb_get_trans_by_id(transaction_id);
    if (!t)
        return dbc_fail(518);
    int physical = vdb_map_compnr(table->name, compnr);
    if (physical < 0)
        return -1;
    DbServerList list{};
    if (client_get_tabledef(table->name, physical, &list) != 0 || list.count == 0)
        return dbc_fail(505);
    // Goes from the last server to the first, the same order in which vdb_open_internal attaches
    // them.
    for (int i = list.count - 1; i >= 0; --i) {
        vdb_errno = 0;
        DbSession *s = VdbGetSession(table, compnr, t, list.link[i], nullptr);
        if (!s)
            return dbc_fail(vdb_errno ? vdb_errno : 505);
        dbc_send_company_map(s->server);
    }
    return 0;
}

// ---------------------------------------------------------------- companies

// A company taken back serves the cursor that opens it now: its binds are
// that cursor's (the closed cursor's binds went with it).
static int dbc_take_back(DbCompanyCursor **out, DbTransaction *t, DdTable *table, int compnr, int servers,
                         const DbMappedBind *binds, int count)
{
    // Returns 1 when a parked company was taken, 0 when there is none and -1 on error. Walking by
    // the address of the link lets the match be unlinked without a special case for the head.
    for (DbParked **p = &parked_companies; *p; p = &(*p)->next) {
        DbParked *q = *p;
        if (q->transaction != t || q->table != table || q->compnr != compnr)
            continue;
        int n = 0;
        for (DbDriverCursor *d = q->company->chain; d; d = d->copy)
            ++n;
        for (DbDriverCursor *d = q->company->audit; d; d = d->copy)
            ++n;
        // A parked chain must have one driver cursor for each server of the table definition,
        // audit ones included. If the definition gives three servers and the chain has two, the
        // open fails with 509 and the record stays parked.
        if (n != servers) {
            log_mesg(__FILE__, __LINE__, "vdb_open_internal", 0,
                     "Number of copy cursors (%d) does not equal number of servers (%d)", n, servers);
            return dbc_fail(509);
        }
        *p = q->next;
        // Parking set this to 0; 255 makes the company open again, which vdb_close_internal
        // insists on.
        q->company->validity = 255;
        q->company->binds = binds;
        q->company->bind_count = static_cast<uint16_t>(count);
        q->company->next = nullptr;
        *out = q->company;
        delete q;
        return 1;
    }
    return 0;
}

int vdb_open_internal(DbCompanyCursor **out, DdTable *table, int compnr, const DbMappedBind *binds, int count,
                      DbTransaction *t)
{
    *out = nullptr;
    if (!vdb_info.logged_on)
        return dbc_fail(215);
    // The physical number only chooses the servers. Sessions, entries, buffers and parked
    // companies are all looked up by the logical one.
    int physical = vdb_map_compnr(table->name, compnr);
    if (physical < 0)
        return -1;
    if (physical != compnr && (VDB_DEBUG & 1))
        std::fprintf(stderr, "Warning: compnr %03d mapped to %03d for %s\n", compnr, physical, table->name);
    DbServerList list{};
    if (client_get_tabledef(table->name, physical, &list) != 0)
        return dbc_fail(505);
    if (list.count == 0) {
        log_mesg(__FILE__, __LINE__, "No server", 0, "No server, server_nr: %d, tabledef.nr_server: %d", 0, list.count);
        return dbc_fail(505);
    }
    // Tried before anything is allocated, since a parked company brings its own buffers and driver
    // cursors.
    int taken = dbc_take_back(out, t, table, compnr, list.count, binds, count);
    if (taken < 0)
        return -1;
    if (taken)
        return 0;

    auto *c = new (std::nothrow) DbCompanyCursor{};
    if (!c)
        return dbc_fail(501);
    c->logical = static_cast<int16_t>(compnr);
    c->physical = static_cast<int16_t>(physical);
    c->binds = binds;
    c->bind_count = static_cast<uint16_t>(count);
    // At least one byte, because calloc may return null for size 0 and that would look like lack
    // of memory below.
    int key_room = std::max(dbc_key_room(table), 1);
    c->key_buffers[0] = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(key_room), 1));
    c->key_buffers[1] = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(key_room), 1));
    c->buffers = dbc_buffers(table, compnr, t);
    c->row = static_cast<unsigned char *>(std::calloc(table->int_len + 1u, 1));
    if (!c->key_buffers[0] || !c->key_buffers[1] || !c->buffers || !c->row) {
        dbc_free_company(c);
        return dbc_fail(501);
    }
    std::vector<DbDriverCursor *> chain, audit;
    std::vector<DbServer *> servers;
    // Walks the list backwards and inserts at the front, so chain and audit both end up in the
    // order of the server list.
    for (int i = list.count - 1; i >= 0; --i) {
        DbSession *s = nullptr;
        DbTableEntry *entry = vdb_get_table(table, compnr, t, &list, i, &s);
        if (!entry) {
            for (DbDriverCursor *d : chain) delete d;
            for (DbDriverCursor *d : audit) delete d;
            dbc_release_buffers(c->buffers);
            dbc_free_company(c);
            return dbc_fail(vdb_errno ? vdb_errno : 505);
        }
        dbc_send_company_map(s->server);
        // A table read in the new dictionary names its new layout in every
        // request the cursor makes.
        auto *d = new (std::nothrow) DbDriverCursor{s, table, compnr, entry->new_dictionary, nullptr, nullptr, entry};
        if (!d)
            return dbc_fail(501);
        // One count for each driver cursor, given back one by one in _vdb_close_cursor.
        ++c->buffers->count;
        // Audit drivers are kept apart, so they are not in servers and can never become the read
        // cursor. chain and servers grow together: servers[i] belongs to chain[i].
        if ((s->server->type & SRV_TYPE_MASK) == SRV_AUDIT) {
            audit.insert(audit.begin(), d);
        } else {
            chain.insert(chain.begin(), d);
            servers.insert(servers.begin(), s->server);
        }
    }
    // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i]->copy = chain[i + 1];
    for (size_t i = 0; i + 1 < audit.size(); ++i)
        audit[i]->copy = audit[i + 1];
    c->chain = chain.empty() ? nullptr : chain[0];
    c->audit = audit.empty() ? nullptr : audit[0];
    // Row and table actions reach the audit drivers through the chain's head.
    if (c->chain)
        c->chain->audit = c->audit;
    // A wrong table is only logged; the open goes on.
    if (c->chain && c->chain->table && std::strncmp(c->chain->table->name, table->name, 8) != 0)
        log_mesg(__FILE__, __LINE__, "Wrong table", 0, "Wrong table attached: srch %s found %s\n", table->name,
                 c->chain->table->name);
    // The read cursor: the first server's, unless a copy is the reading driver.
    c->read_cursor = c->chain;
    // A first server marked SRV_READ_DRIVER, or a single one, keeps the reading. Otherwise the
    // first marked copy takes it: with only servers[2] marked, chain[2] reads. Type values are
    // compared only when no copy is marked.
    if (chain.size() > 1 && !(servers[0]->type & SRV_READ_DRIVER)) {
        DbDriverCursor *best = nullptr;
        for (size_t i = 1; i < chain.size() && !best; ++i)
            if (servers[i]->type & SRV_READ_DRIVER)
                best = chain[i];
        for (size_t i = 1; i < chain.size() && !best; ++i)
            if (servers[i]->type < servers[0]->type &&
                (!best || servers[i]->type < best->session->server->type))
                best = chain[i];
        if (best)
            c->read_cursor = best;
    }
    c->key = 1;
    c->key_duplicates = 0;
    c->validity = 255;
    *out = c;
    return 0;
}

// Opens a company on first use and keeps it on the cursor, so later calls for the same logical
// number get the same record.
int vdb_get_internal_cursor(DbCompanyCursor **out, DbCursor *cursor, int compnr)
{
    if (!cursor)
        return dbc_fail(509);
    for (DbCompanyCursor *c = cursor->companies; c; c = c->next)
        if (c->logical == compnr) {
            *out = c;
            return 0;
        }
    DbCompanyCursor *c = nullptr;
    if (vdb_open_internal(&c, cursor->table, compnr, cursor->mapped, cursor->bind_count, cursor->transaction) < 0)
        return -1;
    // Linked only after the open succeeded, so the cursor's list holds no half-built company.
    c->next = cursor->companies;
    cursor->companies = c;
    *out = c;
    return 0;
}

// ---------------------------------------------------------------- cursors

static int map_bind(const DdTable *t, const DbBind &b, DbMappedBind *out, DbCursor *cursor)
{
    // A bind without an address fails with 503, one without a usable column with 504.
    if (!b.address)
        return dbc_fail(503);
    // The column by its part name; "table.column" names the same part.
    const char *part = b.column ? std::strchr(b.column, '.') : nullptr;
    const DdColumn *col = b.column ? ddcolumn_by_ddtable(t, part ? part + 1 : b.column) : nullptr;
    if (!col) {
        log_mesg(__FILE__, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", b.column ? b.column : "");
        return dbc_fail(504);
    }
    if (!dbc_types_match(col->type, b.type)) {
        log_mesg(__FILE__, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", b.column);
        return dbc_fail(504);
    }
    out->address = b.address;
    out->offset = col->offset;
    out->column_class = static_cast<uint8_t>(dbc_type_class(col->type));
    out->variable_class = static_cast<uint8_t>(dbc_type_class(b.type));
    int col_depth = col->elements ? col->elements : 1;
    // The smaller depth wins and 0 counts as 1: a column of 3 elements bound with depth 5 moves 3,
    // and one bound with depth 0 moves 1.
    out->depth = static_cast<uint8_t>(std::min<int>(col_depth, b.depth ? b.depth : 1));
    // For types 6 and 14 the shorter length wins, so a column of 30 bound to 20 uses 20. Other
    // types take the length of the bind.
    out->length = (col->type == 6 || col->type == 14) ? std::min<uint16_t>(col->length, b.length) : b.length;
    if (col->domain && (out->column_class == 4 || out->column_class == 5)) {
        out->digits_before = col->domain->digits_before;
        out->digits_after = col->domain->digits_after;
    }
    // The cursor keeps a pointer into its mapped array, so that array must stay where it is while
    // the cursor lives.
    if (col->offset == t->real_len + 4)
        cursor->company_bind = out;
    return 0;
}

int vdb_open_record(DbCursor **out, const char *table, int compnr, unsigned char *record, int transaction_id)
{
    if (!record) {
        *out = nullptr;
        return dbc_fail(503);
    }
    // Opened without binds; the single bind for the whole record is made afterwards.
    if (vdb_open(out, table, compnr, nullptr, 0, transaction_id) < 0)
        return -1;
    DbCursor *c = *out;
    // The whole row travels between the caller's buffer and the company's
    // row buffer, hidden columns included.
    c->mapped = new (std::nothrow) DbMappedBind[1]();
    if (!c->mapped) {
        // The cursor is already on the transaction's list, so vdb_close has to take it off. The
        // error is set after that, so that closing cannot replace it.
        vdb_close(c);
        *out = nullptr;
        return dbc_fail(501);
    }
    // The offset stays 0 and the length is the full row, so the one bind spans the record. The
    // caller's buffer must have int_len bytes and outlive the cursor.
    c->mapped[0].address = record;
    c->mapped[0].length = c->table->int_len;
    c->mapped[0].depth = 1;
    c->bind_count = 1;
    return 0;
}

// Checks the names and maps the binds but contacts no table driver: companies are opened later, by
// vdb_get_internal_cursor. The company number is stored as given and its range is tested only
// then.
int vdb_open(DbCursor **out, const char *table, int compnr, const DbBind *binds, int count, int transaction_id)
{
    *out = nullptr;
    if (!table || !*table) {
        log_mesg(__FILE__, __LINE__, "No table-name", 0, "No table-name specified");
        return dbc_fail(215);
    }
    DdTable *t = ddtable(table);
    if (!t) {
        log_mesg(__FILE__, __LINE__, "No DD", 0, "No DD found for %s", table);
        return dbc_fail(513);
    }
    DbTransaction *tr = vdb_get_trans_by_id(transaction_id);
    if (!tr)
        return dbc_fail(518);
    auto *c = new (std::nothrow) DbCursor{};
    if (!c)
        return dbc_fail(501);
    c->table = t;
    c->transaction = tr;
    // Kept by pointer, not copied, and the mapped binds hold the addresses of the program's
    // variables, which must stay valid while the cursor is used.
    c->binds = binds;
    c->bind_count = count;
    c->default_company = static_cast<int16_t>(compnr);
    if (count > 0) {
        c->mapped = new (std::nothrow) DbMappedBind[static_cast<size_t>(count)]();
        if (!c->mapped) {
            delete c;
            return dbc_fail(501);
        }
        for (int i = 0; i < count; ++i)
            if (map_bind(t, binds[i], &c->mapped[i], c) < 0) {
                // The cursor is not on the transaction's list yet, so deleting it and its binds is
                // all the undoing needed.
                delete[] c->mapped;
                delete c;
                return -1;
            }
    }
    c->next = static_cast<DbCursor *>(tr->cursors);
    tr->cursors = c;
    // 0200 is octal, so this trace needs a debug value of 128 or more.
    if (VDB_DEBUG >= 0200)
        std::fprintf(stderr, "vdb_open       on %8s company %03d (cursor %08p)\n", t->name, compnr,
                     static_cast<void *>(c));
    *out = c;
    return 0;
}

static void _vdb_close_cursor(DbCompanyCursor *c)
{
    // Deletes the driver cursors of both lists and gives back their buffer counts; the company
    // record itself stays for dbc_free_company.
    for (DbDriverCursor *lists : {c->audit, c->chain})
        for (DbDriverCursor *d = lists, *next; d; d = next) {
            // Read before the delete, since the link is inside the cursor being freed.
            next = d->copy;
            dbc_release_buffers(c->buffers);
            delete d;
        }
    c->audit = c->chain = c->read_cursor = nullptr;
    c->validity = 0;
}

int vdb_close_internal(DbCompanyCursor *c)
{
    // Only an open company has validity 255. A parked one has 0, so it cannot be closed a second
    // time here.
    if (!vdb_info.logged_on || !c || c->validity != 255)
        return dbc_fail(509);
    if (VDB_DEBUG >= 0200)
        std::fprintf(stderr, "vdb_close(int) on %8s company %03d (cursor %08p)\n",
                     c->chain ? c->chain->table->name : "", c->logical, static_cast<void *>(c));
    // Without buffered rows the company is freed at once; otherwise it goes to the parked list
    // with its driver cursors and buffer counts untouched.
    if (dbc_has_buffered_rows(c)) {
        // The rows go out with the cursors they were made on.
        auto *p = new (std::nothrow) DbParked{parked_companies, c->chain ? c->chain->session->transaction : nullptr,
                                              c->chain ? c->chain->table : nullptr, c->logical, c};
        if (!p)
            return dbc_fail(501);
        c->validity = 0;
        // The binds belong to the cursor being closed.
        c->binds = nullptr;
        // Cleared with the pointer, because vdb_close deletes the mapped array right after its
        // companies are closed.
        c->bind_count = 0;
        parked_companies = p;
        return 0;
    }
    _vdb_close_cursor(c);
    dbc_free_company(c);
    return 0;
}

bool dbc_session_has_cursors(const DbSession *session)
{
    // True when one of the company's driver cursors, audit or not, runs on the session.
    auto on = [session](const DbCompanyCursor *c) {
        for (const DbDriverCursor *lists : {c->audit, c->chain})
            for (const DbDriverCursor *d = lists; d; d = d->copy)
                if (d->session == session)
                    return true;
        return false;
    };
    // Parked companies are searched separately, because the walk over the transactions' cursors
    // below does not reach them.
    for (const DbParked *q = parked_companies; q; q = q->next)
        if (on(q->company))
            return true;
    for (const DbTransaction *t = vdb_info.transactions; t; t = t->next)
        for (auto *c = static_cast<const DbCursor *>(t->cursors); c; c = c->next)
            for (const DbCompanyCursor *k = c->companies; k; k = k->next)
                if (on(k))
                    return true;
    return false;
}

void dbc_drop_parked(const DbSession *session)
{
    for (DbParked **p = &parked_companies; *p;) {
        DbParked *q = *p;
        bool uses = false;
        // One driver cursor on the session is enough to drop the whole company, including its
        // copies on other sessions.
        for (DbDriverCursor *lists : {q->company->audit, q->company->chain})
            for (DbDriverCursor *d = lists; d; d = d->copy)
                uses |= d->session == session;
        if (!uses) {
            // The link moves on only when the record is kept; after a removal it already points to
            // the next one.
            p = &q->next;
            continue;
        }
        *p = q->next;
        // The driver cursors go first: their buffer counts are given back through the company,
        // which the next call frees.
        _vdb_close_cursor(q->company);
        dbc_free_company(q->company);
        delete q;
    }
}

int vdb_close(DbCursor *cursor)
{
    if (!cursor)
        return dbc_fail(509);
    if (VDB_DEBUG >= 0200)
        std::fprintf(stderr, "vdb_close      on %8s             (cursor %08p)\n", cursor->table->name,
                     static_cast<void *>(cursor));
    while (DbCompanyCursor *c = cursor->companies) {
        // Taken off the cursor before closing, since closing either frees the company or hands it
        // to the parked list, which uses it on its own.
        cursor->companies = c->next;
        if (vdb_close_internal(c) < 0)
            return -1;
    }
    if (DbTransaction *t = cursor->transaction)
        for (DbCursor **p = reinterpret_cast<DbCursor **>(&t->cursors); *p; p = &(*p)->next)
            if (*p == cursor) {
                *p = cursor->next;
                break;
            }
    // Freed after the companies, whose binds point into this array.
    delete[] cursor->mapped;
    delete cursor;
    return 0;
}

int vdb_set_default_compnr(DbCursor *cursor, int compnr)
{
    // A refused number leaves the old default in place and, unlike most failures here, does not
    // set vdb_errno.
    if (!cursor || compnr < 0 || compnr > 999)
        return -1;
    cursor->default_company = static_cast<int16_t>(compnr);
    return 0;
}

// A null cursor gives -1, which is no valid company number.
int vdb_compnr_from_cursor(const DbCursor *cursor) { return cursor ? cursor->default_company : -1; }

const char *get_table_name_from_maincursor(const DbCursor *cursor)
{
    return cursor && cursor->table ? cursor->table->name : nullptr;
}

int vdb_get_phys_compnr(const DbCursor *cursor, int compnr)
{
    if (!cursor)
        return dbc_fail(509);
    // A negative number stands for the cursor's default company: with default 100, both -1 and 100
    // give the mapping of 100.
    return vdb_map_compnr(cursor->table->name, compnr < 0 ? cursor->default_company : compnr);
}
