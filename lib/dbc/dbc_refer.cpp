// Referential integrity in the client: checks before, counters and cascades
// after the buffered row actions of tables whose references cross drivers,
// the row-by-row clearing of such tables and the reference-counter question.
//
// Invariants:
//  - the cursors this module opens are its own, have all references of the
//    reference they serve switched off, and are closed before it returns;
//  - the rows of an internal query are all fetched and the query closed
//    before any of them is changed, so no driver has an open query while
//    the rows' actions go to it;
//  - one cascade set per top-level row action: a (table, company, key)
//    already in it is not handled again.
#include "lib/dbc/dbc_refer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qp/qp.h"

namespace {

// The deepest nesting of cascades; a cycle the visited rows do not stop
// ends here with 215.
constexpr int kMaxNesting = 200;

// What this module remembers about one company cursor. It is kept outside the cursor, keyed by its
// address, so it has to be dropped before the cursor is freed; a later cursor at the same address
// would inherit the switches.
struct RefState {
    const DdFromRef *disabled = nullptr;    // the reference a cascade came through
    bool all_off = false;
    std::string error;
    // Orders the errors of a cursor's companies in time; 0 means that no error was recorded.
    unsigned long error_serial = 0;
};

// The map's nodes do not move when others are added, so a RefState pointer stays good until its
// own entry is erased.
std::map<const DbCompanyCursor *, RefState> &states()
{
    static std::map<const DbCompanyCursor *, RefState> s;
    return s;
}
unsigned long error_serial = 0;

// With make false a missing entry gives null, so a mere question leaves nothing behind in the map.
RefState *state_of(const DbCompanyCursor *c, bool make)
{
    auto &s = states();
    auto it = s.find(c);
    if (it != s.end())
        return &it->second;
    return make ? &s[c] : nullptr;
}

// Who does the references, per table and company: 1 the client, 2 the driver.
std::map<std::pair<const DdTable *, int>, int> &decisions()
{
    static std::map<std::pair<const DdTable *, int>, int> d;
    return d;
}

// The running cascade: its depth and the rows it has handled.
int nesting = 0;
// Shared by all levels of the running cascade. It is filled as rows are handled and emptied when
// the outermost level ends.
std::set<std::string> &visited()
{
    static std::set<std::string> v;
    return v;
}

// Identifies a row by its table name, company number and the raw bytes of key 1. Company 7 of
// "abcde123" gives "abcde123007" followed by the key; a table without key 1 has one identity for
// all rows of a company.
std::string row_id(const DdTable *t, int compnr, const unsigned char *row)
{
    std::string id(t->name, strnlen(t->name, 8));
    char c[8];
    std::snprintf(c, sizeof c, "%03d", compnr);
    id += c;
    if (const DdKey *k = key_desc(t, 1)) {
        // The spare byte at the end of the buffer is left out of the identity.
        std::vector<unsigned char> key(size_t(_vdb_key_size(k)) + 1);
        vdb_extract_key(key.data(), row, k);
        id.append(reinterpret_cast<const char *>(key.data()), key.size() - 1);
    }
    return id;
}

// Breaks a combined column down into its parts; a plain column should come back as a list of one.
// A null column gives an empty list, and the filled buffer must end with a null.
std::vector<DdColumn *> plain_columns(const DdColumn *c)
{
    DdColumn *buf[256];
    std::vector<DdColumn *> out;
    if (!c)
        return out;
    list_column_columns(c, buf);
    for (DdColumn **p = buf; *p; ++p)
        out.push_back(*p);
    return out;
}

size_t columns_size(const std::vector<DdColumn *> &cols)
{
    size_t n = 0;
    for (const DdColumn *c : cols)
        n += c->length;
    return n;
}

// Lines the columns' bytes up without gaps, in list order. Referencing and referenced values are
// compared and carried over in this form, wherever the columns lie in their rows.
std::vector<unsigned char> column_bytes(const unsigned char *row, const std::vector<DdColumn *> &cols)
{
    std::vector<unsigned char> out;
    out.reserve(columns_size(cols));
    for (const DdColumn *c : cols)
        out.insert(out.end(), row + c->offset, row + c->offset + c->length);
    return out;
}

// The reverse of column_bytes: spreads a gapless run of bytes over the columns. The run must be at
// least as long as the columns together; bytes outside the columns stay as they are.
void fill_columns(unsigned char *row, const unsigned char *bytes, const std::vector<DdColumn *> &cols)
{
    for (const DdColumn *c : cols) {
        std::memcpy(row + c->offset, bytes, c->length);
        bytes += c->length;
    }
}

// The table is taken from the first eight characters of a "table.column" name, or fewer when the
// text is shorter.
std::string table_of(const char *column)
{
    return std::string(column, strnlen(column, 8));
}

// The referenced table of a from-reference and the columns its values fill:
// the named column, or key 1.
DdTable *referenced_table(const DdFromRef *r)
{
    return ddtable(table_of(r->ref_name).c_str());
}

std::vector<DdColumn *> referenced_columns(const DdFromRef *r, const DdTable *parent)
{
    // A named column that the parent does not have is treated as if none were named: key 1 is
    // taken instead.
    const char *dot = std::strchr(r->ref_name, '.');
    if (dot && dot[1]) {
        if (DdColumn *c = ddcolumn_by_ddtable(parent, dot + 1))
            return plain_columns(c);
    }
    std::vector<DdColumn *> out;
    // The key's parts are expanded in key order, so the referencing bytes fall on the right
    // columns. An empty result tells the caller that there is no usable key.
    if (const DdKey *k = key_desc(parent, 1))
        for (DdColumn **p = k->parts; p && *p; ++p)
            for (DdColumn *c : plain_columns(*p))
                out.push_back(c);
    return out;
}

// Keys in a readable form for error texts.
std::string print_bytes(const unsigned char *bytes, const std::vector<DdColumn *> &cols)
{
    std::string out;
    for (const DdColumn *c : cols) {
        if (!out.empty())
            out += ",";
        if (c->type == DD_STRING || c->type == DD_MBSTRING) {
            std::string s(reinterpret_cast<const char *>(bytes), c->length);
            // An all-blank string becomes empty here: find_last_not_of then gives npos, and adding
            // 1 wraps it to 0.
            s.erase(s.find_last_not_of(' ') + 1);
            out += s;
        } else if (c->type == DD_FLOAT || c->type == DD_DOUBLE) {
            out += "?";
        } else {
            // Starts with all bits set for a negative number, so the sign survives the shifts. The
            // bytes FF FE give -2, and 00 05 give 5.
            int64_t v = (bytes[0] & 0x80) ? -1 : 0;
            for (int i = 0; i < c->length; ++i)
                v = int64_t(uint64_t(v) << 8 | bytes[i]);
            out += std::to_string(v);
        }
        bytes += c->length;
    }
    return out;
}

// Two different specifications count as the same driver when both the driver name and the specs
// text agree; absent specs equal empty ones. A missing specification matches only another missing
// one.
bool same_driver(const DbServerSpec *a, const DbServerSpec *b)
{
    if (a == b)
        return true;
    if (!a || !b || !a->driver || !b->driver)
        return false;
    return std::strcmp(a->driver, b->driver) == 0 &&
           std::strcmp(a->specs ? a->specs : "", b->specs ? b->specs : "") == 0;
}

// An optional reference is worked on only with flag 0x10000. The reference a cascade came through
// is recognised by its address, so both sides must use the dictionary's own object.
bool skipped(const RefState *s, const DdFromRef *r, uint16_t mode, int flags)
{
    if ((mode & REF_OPTIONAL) && !(flags & 0x10000))
        return true;
    return s && s->disabled == r;
}

int company_for(const DbCompanyCursor *c, uint16_t mode) { return (mode & REF_PHYSICAL) ? c->physical : c->logical; }

// A cursor of this module on a table, with the reference it serves off.
struct ForeignCursor {
    // Owns the cursor it opens: the destructor closes it on every way out, so the many early
    // returns of the callers need no cleanup.
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    int open(const char *table, int compnr, DbTransaction *t, const DdFromRef *through)
    {
        if (vdb_open(&cursor, table, compnr, nullptr, 0, t ? t->id : 0) < 0)
            return -1;
        if (vdb_get_internal_cursor(&company, cursor, compnr) < 0 || !company->chain) {
            // The cause is kept across the close, and 509 stands in when the failed call left no
            // number.
            int e = vdb_errno ? vdb_errno : 509;
            close();
            vdb_errno = e;
            return -1;
        }
        // Switched off before any row is handled, so that the reference being served is not
        // checked or counted again from the other side.
        if (through)
            state_of(company, true)->disabled = through;
        return 0;
    }
    void close()
    {
        if (cursor) {
            // The remembered states go first, because they are keyed by the addresses of company
            // cursors that are about to be closed.
            for (DbCompanyCursor *cc = cursor->companies; cc; cc = cc->next)
                dbc_refer_forget(cc);
            // Closing must not hide the error that led to it.
            int keep = vdb_errno;
            vdb_close(cursor);
            vdb_errno = keep;
        }
        cursor = nullptr;
        company = nullptr;
    }
    ~ForeignCursor() { close(); }
};

// The standard texts of the reference errors.
const char *standard_text(int number)
{
    // Each text has one place for the caller's details; a number without a text here gets the
    // details alone.
    switch (number) {
    case 600: return "Unmappable error for reference %s";
    case 602: return "Undefined reference for column %s";
    case 605: return "There are still references for this table (%s)";
    case 606: return "Reference does not exist: %s";
    case 607: return "Parent table not found for reference %s";
    case 608: return "No reference counter(s) in table %s";
    case 609: return "Error in update reference counter %s";
    default: return nullptr;
    }
}

// The referenced row by key 1 in the parent's cursor; 0 found, -1 with
// vdb_errno (111 not there).
int read_parent(ForeignCursor &f, const DdTable *parent, const unsigned char *bytes, const std::vector<DdColumn *> &cols)
{
    // The record is blank except for the key values, so nothing from an earlier read remains in
    // the search record.
    std::memset(f.company->row, 0, parent->int_len);
    fill_columns(f.company->row, bytes, cols);
    DbTransaction *t = f.company->chain->session->transaction;
    // A read that succeeds must not alter the error detail the transaction already carries; a read
    // that fails leaves its own detail there.
    int keep = t ? t->detail_errno : 0;
    int rc = vdb_exec_read_eq(f.company->chain, 0, f.company->row);
    // 520 only says that there is a detail. The detail is brought forward so that callers can tell
    // a missing row (111) from a real failure.
    if (rc < 0 && vdb_errno == 520 && t && t->detail_errno)
        vdb_errno = t->detail_errno;
    if (t && rc == 0)
        t->detail_errno = keep;
    return rc;
}

// One from-reference's parent: existence check or counter change.
struct FromWork {
    const DdFromRef *ref;
    DdTable *parent;
    std::vector<DdColumn *> own;       // the referencing columns
    // Corresponds to own byte for byte, not necessarily column for column.
    std::vector<DdColumn *> target;    // the parent's columns they fill
};

// Resolves both sides of a reference and fills w. The failures are 602 for an unknown own column,
// 607 for an unknown parent table, 215 for a parent without usable columns and 600 for sizes that
// differ.
int from_work(DbCompanyCursor *c, const DdTable *t, const DdFromRef *r, FromWork &w)
{
    w.ref = r;
    w.parent = referenced_table(r);
    const char *dot = std::strchr(r->column_name, '.');
    // The dictionary may have the column resolved already; otherwise it is looked up by the part
    // of the name after the dot.
    DdColumn *col = r->column ? r->column : dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
    if (!col)
        return set_ref_error(c, 602, "%s", r->column_name);
    if (!w.parent)
        return set_ref_error(c, 607, "%s->%s", r->column_name, r->ref_name);
    w.own = plain_columns(col);
    w.target = referenced_columns(r, w.parent);
    if (w.target.empty()) {
        log_mesg(__FILE__, __LINE__, "Keydesc", 0, "Key description failed");
        return set_ref_error(c, 215, "Key description failed");
    }
    // The values are copied as one run of bytes, so the totals must agree: columns of 2 and 4
    // bytes fit a 6-byte target.
    if (columns_size(w.own) != columns_size(w.target))
        return set_ref_error(c, 600, "%s->%s", r->column_name, r->ref_name);
    return 0;
}

// A row that names itself through a reference of its own table needs no
// parent but itself and keeps no counter of its own.
bool names_itself(const DdTable *t, const FromWork &w, const unsigned char *row)
{
    // A row with key 5 that also gives 5 as its parent is such a case. Without this test its
    // insert would look for a parent row that is not there yet.
    if (w.parent != t)
        return false;
    std::vector<unsigned char> mine = column_bytes(row, w.own), target = column_bytes(row, w.target);
    return mine == target;
}

// Reads the parent row in the company the reference's mode asks for, within the same transaction.
// Returns 0 when the row is there, and otherwise records an error that shows the key searched for.
int check_parent(DbCompanyCursor *c, const DdTable *t, const FromWork &w, const unsigned char *row)
{
    std::vector<unsigned char> bytes = column_bytes(row, w.own);
    ForeignCursor f;
    if (f.open(w.parent->name, company_for(c, w.ref->mode), c->chain->session->transaction, nullptr) < 0)
        return set_ref_error(c, vdb_errno ? vdb_errno : 215, "%s->%s", w.ref->column_name, w.ref->ref_name);
    if (read_parent(f, w.parent, bytes.data(), w.target) == 0)
        return 0;
    int e = vdb_errno;
    std::string key = print_bytes(bytes.data(), w.own);
    (void)t;
    // A missing row (111) and a missing table (506) both mean that the referenced value does not
    // exist, so both are reported as 606; other errors keep their number.
    return set_ref_error(c, e == 111 || e == 506 ? 606 : e, "%s->%s [%s]", w.ref->column_name, w.ref->ref_name,
                         key.c_str());
}

// Adds (+1) or takes (-1) one from the parent's counters the reference keeps.
int count_parent(DbCompanyCursor *c, const FromWork &w, const unsigned char *row, int delta)
{
    uint16_t m = w.ref->mode;
    // Code 1 marks a counted reference, separately for deletes and for key changes. A reference
    // with neither keeps no counter, and there is nothing to do.
    bool by_delete = ref_delete_code(m) == 1, by_change = ref_change_code(m) == 1;
    if (!by_delete && !by_change)
        return 0;
    if (!w.parent->refcnt_d && !w.parent->refcnt_u)
        return set_ref_error(c, 608, "%s", w.parent->name);
    std::vector<unsigned char> bytes = column_bytes(row, w.own);
    ForeignCursor f;
    if (f.open(w.parent->name, company_for(c, m), c->chain->session->transaction, nullptr) < 0) {
        // Without the parent's table there is no counter left to lower. Counting up, on the other
        // hand, needs the parent and fails.
        if (delta < 0 && vdb_errno == 506)
            return 0;
        return set_ref_error(c, vdb_errno ? vdb_errno : 215, "%s->%s", w.ref->column_name, w.ref->ref_name);
    }
    if (read_parent(f, w.parent, bytes.data(), w.target) < 0) {
        int e = vdb_errno;
        if (delta < 0 && (e == 111 || e == 506))
            return 0;   // the parent went first: nothing to count down
        std::string key = print_bytes(bytes.data(), w.own);
        return set_ref_error(c, e == 111 ? 606 : e, "%s->%s [%s]", w.ref->column_name, w.ref->ref_name, key.c_str());
    }
    // The counter record: the parent's key with the changes at the counters'
    // places, twice the change (the low bit would set the value).
    std::vector<unsigned char> rec(size_t(w.parent->int_len) + 1, 0);
    // The row just read supplies the parent's key; the counter places are overwritten below.
    std::memcpy(rec.data(), f.company->row, w.parent->int_len);
    auto put = [&](const DdColumn *col, bool on) {
        if (!col || col->offset + 4 > w.parent->int_len)
            return;
        // Stored high byte first: adding one gives 2, written 00 00 00 02, and taking one gives
        // -2, written FF FF FF FE. A counter that this reference does not keep gets 0, in place of
        // the value read from the row.
        uint32_t v = on ? uint32_t(int32_t(2 * delta)) : 0u;
        for (int i = 0; i < 4; ++i)
            rec[col->offset + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put(w.parent->refcnt_d, by_delete);
    put(w.parent->refcnt_u, by_change);
    // The flags tell the driver which counters are meant (0x800 by delete, 0x400 by change) and
    // the direction (0x100 up, 0x200 down).
    int flags = (by_delete ? 0x800 : 0) | (by_change ? 0x400 : 0) | (delta > 0 ? 0x100 : 0x200);
    if (vdb_do_exec_row(f.company->chain, DBC_UPD_REFCNT, rec.data(), flags, 0) < 0)
        return set_ref_error(c, vdb_errno ? vdb_errno : 215, "%s->%s", w.ref->column_name, w.ref->ref_name);
    return 0;
}

// The referencing side of a to-reference.
struct ToWork {
    // This description is also what the child's cursor gets switched off during a cascade.
    const DdFromRef *ref;      // the reference as the referencing table has it
    DdTable *child;
    std::vector<DdColumn *> own;      // referencing columns in the child
    std::vector<DdColumn *> target;   // the columns of this table they name
};

// The counterpart of from_work, seen from the referenced table t: it finds the child table, the
// child's referencing columns and the columns of t they refer to. Any gap is recorded as an error
// on c.
int to_work(DbCompanyCursor *c, const DdTable *t, const DdToRef &to, ToWork &w, int action_code, bool on_update)
{
    w.child = ddtable(table_of(to.column_name).c_str());
    if (!w.child) {
        log_mesg(__FILE__, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", table_of(to.column_name).c_str());
        // The same gap has two numbers: 513 when a key change is being handled and 215 otherwise.
        return set_ref_error(c, on_update ? 513 : 215, "DD of %s not found", table_of(to.column_name).c_str());
    }
    (void)action_code;
    w.ref = ddfrom_ref(to.column_name);
    const char *dot = std::strchr(to.column_name, '.');
    DdColumn *col = dot ? ddcolumn_by_ddtable(w.child, dot + 1) : nullptr;
    if (!col || !w.ref)
        return set_ref_error(c, 602, "%s", to.column_name);
    w.own = plain_columns(col);
    // The reference names its target in terms of this table, so the columns are resolved against t
    // and not against the child.
    w.target = referenced_columns(w.ref, t);
    if (columns_size(w.own) != columns_size(w.target))
        return set_ref_error(c, 600, "%s->%s", w.ref->column_name, w.ref->ref_name);
    return 0;
}

// Query callbacks of the internal queries: whole rows into a list.
std::vector<std::vector<unsigned char>> *fetched_rows = nullptr;
// A row length to match, used by refer_put_var to tell whole rows from single columns. It is set
// together with fetched_rows, since the callbacks are given no context of their own.
size_t fetched_length = 0;
// Its address is handed out as the handle of every output variable, because a handle must not be
// null; its content is not used.
int fetch_handle;
void *refer_crt_var(const char *, int, void **, int *, int) { return &fetch_handle; }
void refer_put_var(void *, const void *data, int type, int length, const int *)
{
    // Whole rows only; the star's columns come one by one as well.
    if (!fetched_rows || type != 0 || size_t(length) != fetched_length)
        return;
    std::vector<unsigned char> row(fetched_length, 0);
    std::memcpy(row.data(), data, std::min(fetched_length, size_t(length > 0 ? length : 0)));
    fetched_rows->push_back(std::move(row));
}

// Sign-extends one to four bytes with the high byte first: the single byte FF gives -1, and 01 00
// gives 256.
int32_t be_signed(const unsigned char *p, int n)
{
    int64_t v = (p[0] & 0x80) ? -1 : 0;
    for (int i = 0; i < n; ++i)
        v = int64_t(uint64_t(v) << 8 | p[i]);
    return int32_t(v);
}

// Binds host variable n to one referencing column's bytes.
int bind_column(SqlQuery *q, int n, const DdColumn *col, const unsigned char *bytes, std::vector<std::string> &texts)
{
    // The variable's name is its number, to match the ":1", ":2" and so on in the query text.
    char name[12];
    std::snprintf(name, sizeof name, "%d", n);
    switch (col->type) {
    case DD_BYTE: case DD_ENUM: case DD_INT: case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2:
    case DD_SET: {
        // All these types are bound as one 4-byte integer, whatever their width in the row.
        int32_t v = be_signed(bytes, col->length > 4 ? 4 : col->length);
        return sql_bind_input(q, name, 3, 4, &v);
    }
    case DD_FLOAT: case DD_DOUBLE: {
        double d = 0;
        if (col->length == 8) {
            uint64_t u = 0;
            // Puts the bytes together by value, high byte first, so the result does not depend on
            // the byte order of the machine.
            for (int i = 0; i < 8; ++i) u = u << 8 | bytes[i];
            std::memcpy(&d, &u, 8);
        } else {
            uint32_t u = 0;
            for (int i = 0; i < 4; ++i) u = u << 8 | bytes[i];
            float f;
            std::memcpy(&f, &u, 4);
            d = f;
        }
        return sql_bind_input(q, name, 5, 8, &d);
    }
    case DD_STRING: case DD_MBSTRING: {
        // Rows hold strings without a terminator, so a terminated copy is made. It belongs to the
        // caller's list and lives until the query is closed.
        texts.emplace_back(reinterpret_cast<const char *>(bytes), col->length);
        const char *p = texts.back().c_str();
        return sql_bind_input(q, name, 6, col->length, &p);
    }
    default:
        std::fprintf(stderr, "Illegal vdb_type : %d\n", col->type);
        log_mesg(__FILE__, __LINE__, "refer_func", 0, "Binding of variable %d failed", n);
        vdb_errno = 215;
        return -1;
    }
}

// The rows of the referencing table whose columns equal the key bytes.
int referring_rows(DbCursor *cursor, int compnr, const unsigned char *key, const std::vector<DdColumn *> &cols, int kind,
                   std::vector<std::vector<unsigned char>> &rows)
{
    // Builds and runs the query with this module's callbacks in place and appends each whole row
    // found to rows. No early return is allowed between installing the callbacks and restoring
    // them.
    const DdTable *t = cursor->table;
    std::string text;
    char buf[64];
    // One comparison per referencing column: the query evaluation takes no
    // tuple comparison.
    std::snprintf(buf, sizeof buf, "SELECT %.8s.* FROM %.8s WHERE ", t->name, t->name);
    text = buf;
    for (size_t i = 0; i < cols.size(); ++i) {
        // For two columns a and b the condition reads "a = :1 AND b = :2"; the numbers are the
        // ones bind_column uses.
        std::snprintf(buf, sizeof buf, "%s%s = :%zu", i ? " AND " : "", cols[i]->name, i + 1);
        text += buf;
    }
    // A test only asks whether there is a row at all, so one is enough.
    if (kind == 1)
        text += " AS SET WITH 1 ROWS ";
    DbTransaction *tr = cursor->transaction;
    // What the query must see: the transaction's changes so far.
    if (tr && vdb_flush(tr->id) < 0)
        return -1;
    // The callbacks are global to the query module and may belong to a query of the caller. They
    // are replaced before the parse and given back at the end, after failures too.
    SqlCallback old_crt = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(refer_crt_var));
    SqlCallback old_put = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(refer_put_var));
    auto *old_rows = fetched_rows;
    size_t old_length = fetched_length;
    fetched_rows = &rows;
    fetched_length = t->int_len;
    int rc = 0;
    SqlQuery *q = sql_parse(text.c_str(), tr ? tr->id : 0, 0);
    if (!q) {
        log_mesg(__FILE__, __LINE__, "refer_func", 0, "Sql_parse returns error: %d", vdb_errno);
        if (!vdb_errno)
            vdb_errno = 215;
        rc = -1;
    } else {
        std::vector<std::string> texts;
        // The bindings point into these strings. Without the reservation a growing list would move
        // them, and short strings keep their characters inside the moved object.
        texts.reserve(cols.size());
        const unsigned char *p = key;
        for (size_t i = 0; i < cols.size() && rc == 0; ++i) {
            if (bind_column(q, int(i + 1), cols[i], p, texts) < 0) {
                log_mesg(__FILE__, __LINE__, "refer_func", 0, "Binding of variable %d failed", int(i + 1));
                if (!vdb_errno)
                    vdb_errno = 215;
                rc = -1;
            }
            // The key bytes lie without gaps in the order of the columns, so each binding starts
            // where the previous column ended.
            p += cols[i]->length;
        }
        if (rc == 0 && sql_exec(q, compnr) < 0) {
            // 520 is passed on without a log entry; other errors are logged with their number.
            if (vdb_errno != 520)
                log_mesg(__FILE__, __LINE__, "refer_func", 0, "Sql_exec returns error: %d", vdb_errno);
            rc = -1;
        }
        // A fetch that returns 0 has already delivered its row through refer_put_var. A test stops
        // after the first one.
        while (rc == 0) {
            if (sql_fetch(q) == 0) {
                if (kind == 1)
                    break;
                continue;
            }
            // 110 and 111 are the normal end of the rows and not a failure, so they are cleared.
            if (vdb_errno == 110 || vdb_errno == 111)
                vdb_errno = 0;
            else
                rc = -1;
            break;
        }
        // The close may set vdb_errno, while the caller needs the result of the fetch.
        int keep = vdb_errno;
        sql_close(q);
        vdb_errno = keep;
    }
    fetched_rows = old_rows;
    fetched_length = old_length;
    sql_init_func(SQL_CRT_EXTVAR, old_crt);
    sql_init_func(SQL_PUT_EXTVAR, old_put);
    return rc;
}

// One referencing row locked and registered as the cursor's delayed lock.
int lock_row(DbCompanyCursor *cc, unsigned char *row)
{
    DbDriverCursor *d = cc->chain;
    // The action that follows works on the cursor's current row, so the fetched image is first
    // copied there.
    std::memcpy(cc->row, row, d->table->int_len);
    // The row was read by a query that is closed by now, so it is locked before anything else; a
    // row that has gone meanwhile is reported with 111, which refer_func passes over.
    if (place_physic_lock(d, cc->row) < 0)
        return -1;
    int id = put_dlock_row(d, cc->row);
    if (id < 0)
        return -1;
    // The lock's number is stored in the row image and in the cursor, so that the delayed delete
    // or update that follows finds its lock.
    put_dlock_in_row(d->table, cc->row, id);
    cc->dlock_id = id;
    // Marks the copied row as read, positioned and locked, as if the cursor had fetched it itself.
    cc->row_state |= DBC_ROW_CURRENT | DBC_ROW_POSITION | DBC_ROW_LOCKED;
    return 0;
}

// The cascade of one to-reference in one company: delete (kind 2), set the
// columns to the new key or to empty values (kind 3) or test (kind 1).
// 0 done, 1 rows still referenced (test), -1 failed.
int cascade(DbCompanyCursor *c, const ToWork &w, int compnr, const unsigned char *key, const unsigned char *other,
            int kind, int flags)
{
    // Opens the child in the given company with this reference switched off and lets refer_func do
    // the work. The cursor is closed again before the function returns.
    ForeignCursor f;
    DbTransaction *t = c->chain->session->transaction;
    if (f.open(w.child->name, compnr, t, w.ref) < 0) {
        // No child table in this company means no referencing rows, so the cascade is done. The
        // same holds when 506 turns up later, in refer_func.
        if (vdb_errno == 506)
            return vdb_errno = 0, 0;
        return set_ref_error(c, vdb_errno ? vdb_errno : 215, "%s->%s", w.ref->column_name, w.ref->ref_name);
    }
    std::vector<DdColumn *> list = w.own;
    // refer_func takes a null-terminated list, so the end mark is added to a copy.
    list.push_back(nullptr);
    int rc = refer_func(f.cursor, key, other, list.data(), kind, flags);
    if (rc < 0) {
        int e = vdb_errno;
        if (e == 506)
            return vdb_errno = 0, 0;
        std::string k = print_bytes(key, w.own);
        // The expected outcome of a test that found a row. The error text is recorded here
        // already, and the return value 1 sets it apart from a failure.
        if (kind == 1 && e == 605) {
            set_ref_error(c, 605, "%s->%s ; %s", w.ref->column_name, w.ref->ref_name, k.c_str());
            return 1;
        }
        return set_ref_error(c, e ? e : 215, "%s->%s ; %s", w.ref->column_name, w.ref->ref_name, k.c_str());
    }
    return 0;
}

// The empty value of columns: 0 for numbers, blanks for strings.
int empty_value(const std::vector<DdColumn *> &cols, std::vector<unsigned char> &out)
{
    // For a string of 3 and a long of 4 bytes the result is three blanks and four zero bytes, laid
    // out for fill_columns.
    out.clear();
    for (const DdColumn *col : cols) {
        switch (col->type) {
        case DD_STRING: case DD_MBSTRING:
            out.insert(out.end(), col->length, ' ');
            break;
        case DD_BYTE: case DD_ENUM: case DD_INT: case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2:
        case DD_SET: case DD_FLOAT: case DD_DOUBLE:
            out.insert(out.end(), col->length, 0);
            break;
        default:
            std::fprintf(stderr, "unknown type in nullify_key 0%o\n", col->type);
            vdb_errno = 215;
            return -1;
        }
    }
    return 0;
}

// Nesting of one cascade level; the top level empties the visited rows.
struct Nesting {
    // False once the limit is passed. The level is counted even then, and the destructor takes it
    // back, so the depth stays balanced on each return.
    bool ok;
    Nesting() : ok(++nesting <= kMaxNesting) {}
    ~Nesting()
    {
        // Leaving the outermost level ends the cascade; a later row action must be free to handle
        // the same rows again.
        if (--nesting == 0)
            visited().clear();
    }
};

// References can be off for the whole client or for one company cursor; either is enough.
bool references_off(const DbCompanyCursor *c)
{
    if (vdb_info.references_disabled)
        return true;
    const RefState *s = state_of(c, false);
    return s && s->all_off;
}

}  // namespace

// ---------------------------------------------------------------- errors

int set_ref_error(DbCompanyCursor *c, int number, const char *format, ...)
{
    char args[512];
    va_list ap;
    va_start(ap, format);
    // Longer details are cut to the buffer, never written past it.
    std::vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    // 107 is reported to the caller under the number 601.
    if (number == 107)
        number = 601;
    std::string text;
    // With number 606 and the details "x.a->y.b [5]" the text becomes "Reference does not exist:
    // x.a->y.b [5]".
    if (const char *standard = standard_text(number)) {
        char out[700];
        std::snprintf(out, sizeof out, standard, args);
        text = out;
    } else {
        text = args;
    }
    // The cursor is optional: without one, the text still goes into the general message.
    if (c) {
        RefState *s = state_of(c, true);
        s->error = text;
        s->error_serial = ++error_serial;
    }
    set_vdb_msg(0, "%s", text.c_str());
    if (VDB_DEBUG & 0x08)
        std::fprintf(stderr, "Cursor %s (error %d): >>%s<<\n", c && c->chain ? c->chain->table->name : "", number,
                     text.c_str());
    // Set last, so that nothing called above can change it. The fixed result -1 lets callers fail
    // with a single return statement.
    vdb_errno = number;
    return -1;
}

// Gives the newest text among the cursor's companies, or an empty string. The text belongs to the
// remembered state and is gone after a newer error or dbc_refer_forget.
const char *vdb_get_ref_error(const DbCursor *cursor)
{
    const RefState *best = nullptr;
    for (const DbCompanyCursor *cc = cursor ? cursor->companies : nullptr; cc; cc = cc->next)
        if (const RefState *s = state_of(cc, false); s && (!best || s->error_serial > best->error_serial))
            best = s;
    return best ? best->error.c_str() : "";
}

// ---------------------------------------------------------------- values

int dbc_chk_key_filled(DdColumn *const *columns, const unsigned char *bytes)
{
    // The key counts as filled only when each column has a value: with 5 and 0 the second column
    // makes the answer 0. The result is 1 for filled, 0 for not filled and -1 for an unknown type.
    for (DdColumn *const *p = columns; p && *p; ++p) {
        const DdColumn *c = *p;
        // The parts of a combined column are tested one by one on the same bytes, so a single
        // empty part makes the whole key unfilled.
        if (c->type == DD_COMBINED) {
            std::vector<DdColumn *> parts = plain_columns(c);
            std::vector<DdColumn *> list = parts;
            list.push_back(nullptr);
            int r = dbc_chk_key_filled(list.data(), bytes);
            if (r != 1)
                return r;
            // The recursive call does not move this level's pointer, so the bytes of all parts are
            // skipped here.
            bytes += columns_size(parts);
            continue;
        }
        bool empty = true;
        switch (c->type) {
        case DD_BYTE: case DD_ENUM: case DD_INT: case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2:
        case DD_SET:
            for (int i = 0; i < c->length; ++i)
                empty = empty && bytes[i] == 0;
            break;
        case DD_FLOAT: case DD_DOUBLE: {
            // Zero of either sign; a NaN is a value.
            for (int i = 0; i < c->length; ++i)
                empty = empty && (bytes[i] & (i == 0 ? 0x7F : 0xFF)) == 0;
            break;
        }
        case DD_STRING: case DD_MBSTRING:
            // Blanks and zero bytes both count as empty, also when they are mixed.
            for (int i = 0; i < c->length; ++i)
                empty = empty && (bytes[i] == ' ' || bytes[i] == 0);
            break;
        default:
            std::fprintf(stderr, "unknown type in dbc_chk_key_filled 0%o\n", c->type);
            vdb_errno = 215;
            return -1;
        }
        if (empty)
            return 0;
        bytes += c->length;
    }
    return 1;
}

// ---------------------------------------------------------------- switches

void disable_all_references(DbCursor *cursor)
{
    // Reaches only the companies the cursor has at this moment; one opened later starts with its
    // references on.
    for (DbCompanyCursor *cc = cursor ? cursor->companies : nullptr; cc; cc = cc->next)
        dbc_disable_company_references(cc);
}

void dbc_disable_company_references(DbCompanyCursor *c)
{
    if (c)
        state_of(c, true)->all_off = true;
}

// Drops the switches and the error text kept for a company cursor. It has to be called before the
// cursor is freed, and an unknown cursor does no harm.
void dbc_refer_forget(DbCompanyCursor *c) { states().erase(c); }

// A reference in physical mode applies only when the other table maps to the cursor's own physical
// company. If the cursor is in 100, a table mapped from 200 to 100 takes part and one that stays
// in 200 is ignored. A failed mapping does not make it ignored.
int ref_ignored_by_phys_ref_mode(const DbCompanyCursor *c, uint16_t mode, const char *table, int compnr)
{
    if (!(mode & REF_PHYSICAL) || !c)
        return 0;
    int physical = vdb_map_compnr(table, compnr);
    return physical >= 0 && physical != c->physical ? 1 : 0;
}

// Entry 0 is the counter for deletes and entry 1 the one for key changes; 0 means it is kept and
// -1 that it is not. The first counted reference settles both, and the later ones are not read.
void init_ref_counts(int counters[2], const DdTable *t)
{
    counters[0] = counters[1] = -1;
    for (int k = 0; t && k < t->to_count; ++k) {
        uint16_t m = t->to_refs[k].mode;
        if (ref_change_code(m) == 1 || ref_delete_code(m) == 1) {
            counters[0] = ref_delete_code(m) == 1 ? 0 : -1;
            counters[1] = ref_change_code(m) == 1 ? 0 : -1;
            return;
        }
    }
}

// ---------------------------------------------------------------- who does it

namespace {

// A table no table definition serves stays with the driver, as before.
bool leaves(const DbServerSpec *mine, const std::string &other, int company)
{
    const DbServerSpec *spec = get_dbc_read_driver(other.c_str(), company);
    return spec && !same_driver(mine, spec);
}

// Whether a table's own references cross from driver mine: a referenced
// table or a referencing one read through another driver.
bool crosses(const DdTable *t, int compnr, const DbServerSpec *mine, const DbCompanyCursor *c)
{
    for (int i = 0; i < t->from_count; ++i) {
        const DdFromRef &r = t->from_refs[i];
        // A reference with check code 3 and no counter never touches the parent, so the parent's
        // driver does not matter.
        if (ref_check_code(r.mode) == 3 && ref_change_code(r.mode) != 1 && ref_delete_code(r.mode) != 1)
            continue;
        std::string other = table_of(r.ref_name);
        // In physical mode the rows lie in the physical company, and that company's table may have
        // another driver.
        int company = (r.mode & REF_PHYSICAL) ? c->physical : compnr;
        if (leaves(mine, other, company))
            return true;
    }
    for (int k = 0; k < t->to_count; ++k) {
        const DdToRef &r = t->to_refs[k];
        int dc = ref_delete_code(r.mode), uc = ref_change_code(r.mode);
        // Only codes 1 to 4 cause work for a referencing table; others cannot lead to another
        // driver.
        if ((dc < 1 || dc > 4) && (uc < 1 || uc > 4))
            continue;
        std::string other = table_of(r.column_name);
        int company = (r.mode & REF_PHYSICAL) ? c->physical : compnr;
        if (leaves(mine, other, company))
            return true;
    }
    return false;
}

}  // namespace

// Answers 1 when the client has to do the reference work and 0 when the driver can or there is
// none. Nothing is cached when the references are switched off, as that can differ from cursor to
// cursor.
int dbc_refer_by_client(DbCompanyCursor *c, DbDriverCursor *d)
{
    if (!c || !d || references_off(c))
        return 0;
    const DdTable *t = d->table;
    if (!t->from_count && !t->to_count)
        return 0;
    // Finding the answer may walk many tables, so it is kept per table and logical company.
    auto key = std::make_pair(t, int(c->logical));
    auto &cache = decisions();
    if (auto it = cache.find(key); it != cache.end())
        return it->second == 1;
    // The driver can do it only when every table a delete or key change
    // of this one reaches through cascades and tests, and every reference
    // of those tables, stays on this table's read driver.
    DbServerSpec *mine = get_dbc_read_driver(t->name, c->logical);
    // Marks the tables already queued, so that tables that refer to each other or to themselves do
    // not keep the walk going.
    std::set<const DdTable *> seen{t};
    std::vector<const DdTable *> todo{t};
    bool client = false;
    while (!todo.empty() && !client) {
        const DdTable *u = todo.back();
        todo.pop_back();
        // One crossing settles the matter for all, so the walk stops at the first.
        if (crosses(u, c->logical, mine, c)) {
            client = true;
            break;
        }
        for (int k = 0; k < u->to_count; ++k) {
            const DdToRef &r = u->to_refs[k];
            int dc = ref_delete_code(r.mode), uc = ref_change_code(r.mode);
            // The walk goes on only through codes 2 to 4, which make rows of the referencing table
            // be searched or changed. A counted reference, code 1, needs nothing further from that
            // table.
            if ((dc < 2 || dc > 4) && (uc < 2 || uc > 4))
                continue;
            const DdTable *next = ddtable(table_of(r.column_name).c_str());
            // insert reports whether the table is new, so a table is queued at most once.
            if (!next || !seen.insert(next).second)
                continue;
            if (seen.size() > 2000) {
                log_mesg(__FILE__, __LINE__, "Table list", 0, "Used table list exceeded");
                client = true;   // the client's cascades are bounded on their own
                break;
            }
            todo.push_back(next);
        }
    }
    // Stored as 1 or 2 rather than as the answer: 2 records a decision for the driver.
    cache[key] = client ? 1 : 2;
    return client ? 1 : 0;
}

// ---------------------------------------------------------------- tolerances

namespace {

// A restricting reference: counted on delete or change, unless conditional.
bool restricting(const DdFromRef &r, int flags)
{
    return (ref_delete_code(r.mode) == 1 || ref_change_code(r.mode) == 1) &&
           (!(r.mode & REF_OPTIONAL) || (flags & 0x10000));
}

}  // namespace

int dbc_refer_narrow(const DdTable *t, const unsigned char *old_row, const unsigned char *new_row, int action,
                     int *flags)
{
    // Two facts decide which flags are withdrawn: whether the table has a restricting reference at
    // all, and whether an update changes the columns of one.
    bool exists = false, changed = false;
    for (int i = 0; t && i < t->from_count; ++i) {
        const DdFromRef &r = t->from_refs[i];
        if (!restricting(r, *flags))
            continue;
        exists = true;
        const char *dot = std::strchr(r.column_name, '.');
        const DdColumn *col = r.column ? r.column : dot ? ddcolumn_by_ddtable(t, dot + 1) : nullptr;
        if (old_row && new_row && col && compare_column(old_row, new_row, col) != 0)
            changed = true;
    }
    int before = *flags;
    // An insert (101) with a restricting reference loses flag 0x10, and a delete (102) loses 0x4.
    // An update (103) loses 0x10 as well, and 0x4 and 0x40 only if a referencing column changes.
    if (action == 101 && exists)
        *flags &= ~0x10;
    if (action == 102 && exists)
        *flags &= ~0x4;
    if (action == 103) {
        if (changed)
            *flags &= ~(0x4 | 0x40);
        if (exists)
            *flags &= ~0x10;
    }
    // Tells the caller whether any flag was really taken away; clearing one that was not set
    // counts as no change.
    return *flags != before ? 1 : 0;
}

// Takes an expected failure back: when the transaction's last error is exactly the given detail,
// its traces are cleared and the answer is 1. Any other error is left untouched and gives 0.
int dbc_refer_tolerated(DbDriverCursor *d, int detail)
{
    DbTransaction *t = d && d->session ? d->session->transaction : nullptr;
    // The error may show as itself or behind the general 520, but the recorded detail has to agree
    // in both cases.
    bool ok = t && (vdb_errno == 520 || vdb_errno == detail) && t->detail_errno == detail;
    if (ok) {
        t->detail_errno = 0;
        // The failure kept for the commit was this row's, now taken as done.
        if (t->failed_errno == detail) t->failed_errno = 0;
        vdb_errno = 0;
    }
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- before and after

int vdb_reference_before(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *before, const unsigned char *after,
                         int action, int flags)
{
    // Only the buffered insert, delete and update (101 to 103) have reference work; other actions
    // pass with 0.
    if (action < 101 || action > 103 || references_off(c))
        return 0;
    const DdTable *t = d->table;
    const RefState *s = state_of(c, false);
    // The referenced rows of new values exist.
    if ((action == 101 || action == 103) && !(flags & 0x200000) && after) {
        for (int i = 0; i < t->from_count; ++i) {
            const DdFromRef *r = &t->from_refs[i];
            int check = ref_check_code(r->mode);
            // Check code 1 demands the parent in every case, code 2 only for filled values. Other
            // codes are not tested.
            if ((check != 1 && check != 2) || skipped(s, r, r->mode, flags))
                continue;
            FromWork w;
            if (from_work(c, t, r, w) < 0)
                return -1;
            // An update that leaves the referencing columns alone cannot break the reference,
            // which saves a read of the parent.
            if (action == 103 && before && column_bytes(before, w.own) == column_bytes(after, w.own))
                continue;
            std::vector<unsigned char> bytes = column_bytes(after, w.own);
            // The end mark is needed for this one call only. It has to go again, because the code
            // below reads own as a list of real columns.
            w.own.push_back(nullptr);
            int filled = dbc_chk_key_filled(w.own.data(), bytes.data());
            w.own.pop_back();
            if (filled < 0)
                return set_ref_error(c, 215, "%s", r->column_name);
            // With check code 2 an unfilled value means that the row refers to nothing. A key with
            // only some columns filled counts as unfilled as well.
            if (check == 2 && filled == 0)
                continue;
            if (names_itself(t, w, after))
                continue;
            if (check_parent(c, t, w, after) < 0)
                return -1;
        }
    }
    // No referencing row blocks a delete or a key change.
    bool key_change = false;
    if (action == 103 && before && after)
        if (const DdKey *k = key_desc(t, 1))
            key_change = vdb_compare_key_in_row(before, after, k) != 0;
    // The new key must be free: the driver's update of a row onto another
    // row's key is not refused on every driver.
    if (key_change) {
        // A copy, because the read takes a writable record and the caller's new row must not be
        // touched.
        std::vector<unsigned char> probe(after, after + t->int_len);
        if (vdb_exec_read_eq(d, 0, probe.data()) == 0)
            return set_ref_error(c, 100, "%s: key exists", t->name);
        // Not finding the row is the wanted result here. Another error makes the action fail,
        // since the key cannot be called free.
        if (vdb_errno != 111)
            return -1;
        vdb_errno = 0;
    }
    if ((action == 102 || key_change) && !(flags & 0x100000) && before) {
        for (int k = 0; k < t->to_count; ++k) {
            const DdToRef &to = t->to_refs[k];
            int code = action == 102 ? ref_delete_code(to.mode) : ref_change_code(to.mode);
            // Code 4 is the one that forbids the action while referencing rows exist; codes 1 to 3
            // are not tested here.
            if (code != 4 || ((to.mode & REF_OPTIONAL) && !(flags & 0x10000)))
                continue;
            ToWork w;
            if (to_work(c, t, to, w, action, action == 103) < 0)
                return -1;
            // The reference a cascade came through is off for this row's own
            // values only: through a table's reference to itself it leads
            // on to other rows (the visited rows end the walk).
            if (ref_ignored_by_phys_ref_mode(c, to.mode, w.child->name, c->logical))
                continue;
            // The referencing rows still hold the old value, so the search uses the row as it was
            // before the action.
            std::vector<unsigned char> key = column_bytes(before, w.target);
            int rc = cascade(c, w, company_for(c, to.mode), key.data(), nullptr, 1, flags);
            if (rc < 0)
                return -1;
            if (rc == 1)
                return -1;   // 605 is set
        }
    }
    return 0;
}

int vdb_reference_after(DbCompanyCursor *c, DbDriverCursor *d, const unsigned char *before, const unsigned char *after,
                        int action, int flags)
{
    if (action < 101 || action > 103 || references_off(c))
        return 0;
    // Counts this level for the whole function. It must come before the first visited row is
    // stored, so that the outermost level's end clears the set.
    Nesting level;
    if (!level.ok) {
        log_mesg(__FILE__, __LINE__, "Reference", 0, "References of %s nested deeper than %d", d->table->name,
                 kMaxNesting);
        return set_ref_error(c, 215, "References of %s nested deeper than %d", d->table->name, kMaxNesting);
    }
    const DdTable *t = d->table;
    const RefState *s = state_of(c, false);
    // An insert has only the new row; for a key change the old key is remembered, since that is
    // the one the referencing rows lead back to.
    const unsigned char *own_row = action == 101 ? after : before;
    if (own_row)
        visited().insert(row_id(t, c->logical, own_row));
    // Counters of the referenced rows.
    if (!(flags & 0x200000)) {
        for (int i = 0; i < t->from_count; ++i) {
            const DdFromRef *r = &t->from_refs[i];
            int check = ref_check_code(r->mode);
            // A counter is kept only for a reference that is also checked, so a value that was
            // never tested does not change a parent's count.
            if ((ref_change_code(r->mode) != 1 && ref_delete_code(r->mode) != 1) || (check != 1 && check != 2) ||
                skipped(s, r, r->mode, flags))
                continue;
            FromWork w;
            if (from_work(c, t, r, w) < 0)
                return -1;
            // Decides whether a row counts at its parent: not with an unfilled value under check
            // code 2, and not when the row is its own parent. Old and new rows go through the same
            // test, so what was added is also what is taken off.
            auto counted = [&](const unsigned char *row) {
                std::vector<unsigned char> bytes = column_bytes(row, w.own);
                std::vector<DdColumn *> list = w.own;
                list.push_back(nullptr);
                if (check == 2 && dbc_chk_key_filled(list.data(), bytes.data()) == 0)
                    return false;
                return !names_itself(t, w, row);
            };
            // Taking one and adding one at the same parent would cancel out, so the parent is not
            // touched.
            if (action == 103 && before && after && column_bytes(before, w.own) == column_bytes(after, w.own))
                continue;
            // The old parent is counted down before the new one is counted up: moving a row from
            // parent 5 to parent 7 takes one from 5 and then adds one to 7. A failure ends the
            // work at once.
            if ((action == 102 || action == 103) && before && counted(before) && count_parent(c, w, before, -1) < 0)
                return -1;
            if ((action == 101 || action == 103) && after && counted(after) && count_parent(c, w, after, +1) < 0)
                return -1;
        }
    }
    // Cascades to the referencing rows.
    bool key_change = false;
    if (action == 103 && before && after)
        if (const DdKey *k = key_desc(t, 1))
            key_change = vdb_compare_key_in_row(before, after, k) != 0;
    // The referencing rows are followed after the action itself, by the old key values; an update
    // that keeps the key concerns none of them.
    if (action == 102 || key_change) {
        for (int k = 0; k < t->to_count; ++k) {
            const DdToRef &to = t->to_refs[k];
            int code = action == 102 ? ref_delete_code(to.mode) : ref_change_code(to.mode);
            // Code 2 carries the action on to the referencing rows and code 3 empties their
            // columns. Code 1 works through counters, and code 4 was tested before the action.
            if ((code != 2 && code != 3) || ((to.mode & REF_OPTIONAL) && !(flags & 0x10000)))
                continue;
            ToWork w;
            if (to_work(c, t, to, w, action, action == 103) < 0)
                return -1;
            if (ref_ignored_by_phys_ref_mode(c, to.mode, w.child->name, c->logical))
                continue;
            std::vector<unsigned char> key = column_bytes(before, w.target), other;
            // A delete with code 2 deletes the referencing rows (kind 2). In the other cases they
            // are updated (kind 3), with the new key for code 2 and with empty values for code 3.
            int kind = 3;
            if (code == 2 && action == 102)
                kind = 2;
            else if (code == 2)
                other = column_bytes(after, w.target);
            else if (empty_value(w.own, other) < 0)
                return set_ref_error(c, 215, "%s", w.ref->column_name);
            // The rows of the cascade go without the send-now flag, so they do not each force a
            // transmission.
            if (cascade(c, w, company_for(c, to.mode), key.data(), other.data(), kind, flags & ~DBC_SEND_NOW) < 0)
                return -1;
        }
    }
    return 0;
}

// Here 21 stands for a delete and 23 for an update. Answers 1 as soon as fts_on_columns says 1 for
// the columns of a referencing table that would have to be searched, 0 when it does so for none,
// and -1 for other actions or an unresolved column.
int vdb_reference_duration(const DdTable *t, int action)
{
    if (!t || (action != 21 && action != 23))
        return -1;
    for (int k = 0; k < t->to_count; ++k) {
        const DdToRef &to = t->to_refs[k];
        int code = action == 21 ? ref_delete_code(to.mode) : ref_change_code(to.mode);
        // Only codes 2 to 4 make the referencing rows be searched.
        if (code < 2 || code > 4)
            continue;
        DdTable *child = ddtable(table_of(to.column_name).c_str());
        const char *dot = std::strchr(to.column_name, '.');
        DdColumn *col = child && dot ? ddcolumn_by_ddtable(child, dot + 1) : nullptr;
        if (!col)
            return -1;
        std::vector<DdColumn *> list = plain_columns(col);
        list.push_back(nullptr);
        if (fts_on_columns(child, list.data()) == 1)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- internal query

int refer_func(DbCursor *cursor, const unsigned char *key, const unsigned char *other, DdColumn *const *columns,
               int kind, int flags)
{
    // Kind is 1 to test, 2 to delete and 3 to update. For kind 3, other must hold the new bytes
    // for all the columns, as it is read without a check.
    if (!cursor || !columns || !key || kind < 1 || kind > 3)
        return vdb_errno = 102, -1;
    std::vector<DdColumn *> cols;
    for (DdColumn *const *p = columns; *p; ++p)
        cols.push_back(*p);
    // The first company of the cursor is the one worked on, so the cursor should be opened for
    // just that company.
    DbCompanyCursor *cc = cursor->companies;
    if (!cc || !cc->chain)
        return vdb_errno = 509, -1;
    int compnr = cc->logical;
    std::vector<std::vector<unsigned char>> rows;
    // All rows are in memory and the query is closed before the first one is changed; changes made
    // by the cascade therefore cannot disturb the fetch.
    if (referring_rows(cursor, compnr, key, cols, kind, rows) < 0)
        return -1;
    if (kind == 1) {
        // For a test, finding a row is reported as error 605, which the callers turn into their
        // own answer.
        if (!rows.empty())
            return vdb_errno = 605, -1;
        return 0;
    }
    const DdTable *t = cursor->table;
    for (auto &row : rows) {
        // A row the running cascade handles already stays as it is.
        std::string id = row_id(t, compnr, row.data());
        // This ends a walk through references that lead back: if row A refers to B and B to A, the
        // delete of A reaches B and then stops at A.
        if (visited().count(id))
            continue;
        if (lock_row(cc, row.data()) < 0) {
            if (vdb_errno == 111)
                continue;   // gone meanwhile
            return -1;
        }
        if (kind == 3) {
            // The lock number lives in the row image too. It is read before the columns are filled
            // and written back afterwards, so that the update still finds the lock.
            int dlock = get_dlock_from_row(t, cc->row);
            fill_columns(cc->row, other, cols);
            put_dlock_in_row(t, cc->row, dlock);
        }
        // The codes 61 and 63 are the delete and the update of a row locked beforehand, named
        // db_delete(51) and db_update(51).
        if (vdb_exec_row(cursor, kind == 2 ? 61 : 63, flags & ~DBC_SEND_NOW, compnr) < 0)
            return -1;
    }
    // Removes the 111 that a skipped row may have left behind.
    vdb_errno = 0;
    return 0;
}

// ---------------------------------------------------------------- clearing a table

int reference_for_table_oper(DbCursor *cursor, int compnr, int action, int flags)
{
    // Handles the references of a whole-table clear (5) or drop (6). Answers 1 when the rows have
    // been dealt with here, 0 when there was nothing to do and the table request goes on as usual,
    // and -1 on failure.
    if (!cursor || (action != 5 && action != 6))
        return 0;
    DbCompanyCursor *c = nullptr;
    if (vdb_get_internal_cursor(&c, cursor, compnr) < 0 || !c->chain)
        return 0;
    if (references_off(c) || (flags & 0x400))
        return 0;
    const DdTable *t = cursor->table;
    bool work = false;
    for (int i = 0; i < t->from_count && !work; ++i)
        work = ref_change_code(t->from_refs[i].mode) == 1 || ref_delete_code(t->from_refs[i].mode) == 1;
    // Only the delete codes matter for the referencing tables, because clearing a table changes no
    // keys.
    for (int k = 0; k < t->to_count && !work; ++k) {
        int dc = ref_delete_code(t->to_refs[k].mode);
        work = dc >= 1 && dc <= 4;
    }
    if (!work)
        return 0;
    if (!dbc_refer_by_client(c, c->chain)) {
        // The driver keeps the references: one buffered action has it delete
        // every row with its cascades (9 for a clear, 10 for a drop), sent at
        // once; the row part of the record is not read.
        std::vector<unsigned char> none(t->int_len > 0 ? size_t(t->int_len) : 1u, 0);
        if (vdb_do_exec_row(c->chain, action == 5 ? 9 : 10, none.data(), flags | 0x380000, 1) < 0)
            return -1;
        return 1;
    }
    DbTransaction *tr = cursor->transaction;
    // A drop always commits as it goes; a clear does so only when bit 1 of the flags asks for it.
    bool committing = action == 6 || (action == 5 && (flags & 1));
    int id = tr ? tr->id : 0;
    // Row by row: the first row locked, deleted with its reference work.
    int deleted = 0, since_commit = 0;
    // Code 2 is db_first(locked).
    int rc = vdb_exec_row(cursor, 2, 0, compnr);
    if (rc < 0) {
        // No row, or no table in this company yet: nothing to clear here.
        bool none = vdb_errno == 110 || vdb_errno == 111 || vdb_errno == 506;
        if (committing) {
            // Action 3 ends the transaction by an abort; the number of the failed read is kept for
            // the test and for the caller.
            int keep = vdb_errno;
            vdb_exec_db(3, id);
            vdb_errno = keep;
        }
        if (none) {
            vdb_errno = 0;
            return 0;   // nothing to clear: the table request still goes
        }
        return -1;
    }
    for (;;) {
        if (vdb_exec_row(cursor, 61, 0, compnr) < 0) {
            rc = -1;
            break;
        }
        ++deleted;
        // Commits after every 51 deleted rows to keep the transaction small. For 120 rows this
        // happens after 51 and 102, and the last 18 are committed at the end.
        if (committing && ++since_commit == 51) {
            since_commit = 0;
            if (vdb_exec_db(1, id) < 0) {
                rc = -1;
                break;
            }
        }
        // Reads the first row again instead of the next one, since the previous first row has just
        // been deleted. The loop ends when no row is left.
        if (vdb_exec_row(cursor, 2, 0, compnr) < 0) {
            if (vdb_errno == 110 || vdb_errno == 111) {
                vdb_errno = 0;
                rc = 0;
            } else {
                rc = -1;
            }
            break;
        }
    }
    (void)deleted;
    if (rc < 0) {
        int keep = vdb_errno;
        log_mesg(__FILE__, __LINE__, "clear failed", 0,
                 "Clearance of table for clear table failed because of problem during reference counter update "
                 "(table: %s%03d)",
                 t->name, compnr);
        if (action == 6 || (action == 5 && flags == 1))
            vdb_exec_db(3, id);
        vdb_errno = keep;
        return -1;
    }
    // Commits the rows since the last full group; without the committing mode the caller's
    // transaction keeps them.
    if (committing && vdb_exec_db(1, id) < 0)
        return -1;
    return 1;
}

// ---------------------------------------------------------------- counter question

namespace {

// What vdbchkres_Initialize found out about a table's references, so that it need not go through
// them again. Table, physical company, read driver and kind together make the key.
struct CharacteristicsEntry {
    std::string table;
    int physical;
    const DbServerSpec *read_driver;
    int kind;
    uint8_t single_server, test, counted;
};
std::vector<CharacteristicsEntry> &characteristics()
{
    static std::vector<CharacteristicsEntry> c;   // most recently used first
    return c;
}

}  // namespace

// Gives null instead of throwing when memory runs out. The braces set all members to zero, so an
// unused check has no cursor to close.
RefCheck *vdbchkres_Construct(void) { return new (std::nothrow) RefCheck{}; }

// Closes the check's cursor and frees the check; a null is accepted. The remembered states are
// dropped while the company list can still be read.
void vdbchkres_Destruct(RefCheck *check)
{
    if (!check)
        return;
    if (check->cursor) {
        for (DbCompanyCursor *cc = check->cursor->companies; cc; cc = cc->next)
            dbc_refer_forget(cc);
        vdb_close(check->cursor);
    }
    delete check;
}

// Kind 1 asks about a delete and kind 2 about a key change. There are two ways to fail: a wrong
// argument returns 102 without setting vdb_errno, and other failures return -1.
int vdbchkres_Initialize(RefCheck *check, const DdTable *table, int kind, int compnr, int mode, int transaction_id)
{
    if (!check || !table || (kind != 1 && kind != 2) || (mode != 1 && mode != 2))
        return 102;
    if (compnr > 999 || compnr < 0) {
        log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr %d for %s", compnr, table->name);
        vdb_errno = 519;
        return -1;
    }
    int physical = vdb_map_compnr(table->name, compnr);
    if (physical < 0)
        return -1;
    // A check may be initialized again for another table; the cursor of its previous use is closed
    // first.
    if (check->cursor)
        vdb_close(check->cursor);
    check->cursor = nullptr;
    if (vdb_open(&check->cursor, table->name, compnr, nullptr, 0, transaction_id) < 0 ||
        vdb_get_internal_cursor(&check->company, check->cursor, compnr) < 0 || !check->company->chain)
        return -1;
    check->table = table;
    check->kind = kind;
    check->compnr = int16_t(compnr);
    check->physical = int16_t(physical);
    // Mode 1 asks about any referencing row, mode 2 only about those that restrict the action.
    check->all_references = mode == 1;
    check->read_driver = get_dbc_read_driver(table->name, compnr);
    auto &cache = characteristics();
    for (size_t i = 0; i < cache.size(); ++i) {
        CharacteristicsEntry &e = cache[i];
        if (e.table == table->name && e.physical == physical && e.read_driver == check->read_driver && e.kind == kind) {
            check->single_server = e.single_server;
            check->test = e.test;
            check->counted = e.counted;
            // Copied before the erase, which makes the reference e invalid. Moving the hit to the
            // front keeps the list in order of use.
            CharacteristicsEntry keep = e;
            cache.erase(cache.begin() + long(i));
            cache.insert(cache.begin(), keep);
            return 0;
        }
    }
    // Starts from a table without references: one server and nothing to test or count. The loop
    // only takes this back where a reference calls for it.
    check->single_server = 1;
    check->test = check->counted = 0;
    for (int k = 0; k < table->to_count; ++k) {
        const DdToRef &to = table->to_refs[k];
        std::string child = table_of(to.column_name);
        // References that do not apply here must not spoil the single-server answer or demand a
        // test.
        if ((to.mode & REF_OPTIONAL) || ref_ignored_by_phys_ref_mode(check->company, to.mode, child.c_str(), compnr))
            continue;
        int code = kind == 1 ? ref_delete_code(to.mode) : ref_change_code(to.mode);
        if (code == 1)
            check->counted = 1;
        if (code == 4)
            check->test = 1;
        // One referencing table on another driver is enough to rule out that a single driver can
        // answer.
        if (!same_driver(check->read_driver, get_dbc_read_driver(child.c_str(), compnr)))
            check->single_server = 0;
    }
    cache.insert(cache.begin(), CharacteristicsEntry{table->name, physical, check->read_driver, kind,
                                                     check->single_server, check->test, check->counted});
    // Keeps the ten most recently used entries; the last one is the longest unused.
    if (cache.size() > 10)
        cache.pop_back();
    return 0;
}

// Answers 1 when the row is referenced, 0 when it is not and -1 on failure. The text points to a
// static buffer of 13 characters and a terminator, which the next call overwrites.
int vdbchkres_Execute(RefCheck *check, unsigned char *row, const char **text)
{
    static char answer[14];
    answer[0] = 0;
    if (text)
        *text = answer;
    if (!check || !check->company || !row)
        return vdb_errno = 102, -1;
    const DdTable *t = check->table;
    const char *refusal = check->kind == 2 ? t->refuse_update : t->refuse_delete;
    // The common way out for "referenced": being referenced is an answer and not an error, so
    // vdb_errno is cleared.
    auto referenced = [&] {
        std::snprintf(answer, sizeof answer, "%.13s", refusal);
        vdb_errno = 0;
        return 1;
    };
    DbDriverCursor *d = check->company->chain;
    const DdKey *key = key_desc(t, 1);
    if (!key)
        return vdb_errno = 215, -1;
    // Puts the question to this table's driver as a read by key 1, with the code saying what to
    // look at. Success means not referenced, 605 means referenced, and everything else is a
    // failure.
    auto ask_driver = [&](int code) {
        std::vector<unsigned char> k(size_t(_vdb_key_size(key)) + 1);
        vdb_extract_key(k.data(), row, key);
        DbTransaction *tr = d->session->transaction;
        // The driver has to know the transaction's buffered changes before it can judge the
        // references.
        if (tr && vdb_flush(tr->id) < 0)
            return -1;
        if (vdb_do_exec_read_eq(d, code, k.data(), _vdb_key_size(key), 1, check->compnr) == 0)
            return 0;
        return vdb_errno == 605 ? 1 : -1;
    };
    // All tables concerned are on one driver, which answers in a single request: code 7 or 8 for
    // all references and 3 or 4 for the restricting ones, for a delete and a key change in that
    // order.
    if (check->single_server) {
        int code = check->all_references ? (check->kind == 1 ? 7 : 8) : (check->kind == 1 ? 3 : 4);
        int r = ask_driver(code);
        return r == 1 ? referenced() : r;
    }
    // With several drivers, the counters in the table's own row are asked first, by code 5 or 6.
    // They are cheaper than the queries below, which are skipped if the counters already show a
    // reference.
    if (check->counted) {
        int r = ask_driver(check->kind == 1 ? 5 : 6);
        if (r != 0)
            return r == 1 ? referenced() : r;
    }
    if (check->test || check->all_references) {
        for (int k = 0; k < t->to_count; ++k) {
            const DdToRef &to = t->to_refs[k];
            int code = check->kind == 1 ? ref_delete_code(to.mode) : ref_change_code(to.mode);
            std::string child = table_of(to.column_name);
            if ((to.mode & REF_OPTIONAL) ||
                ref_ignored_by_phys_ref_mode(check->company, to.mode, child.c_str(), check->compnr))
                continue;
            // When only restricting references are asked for, code 4 is the one that needs a
            // query; counted references were covered by the driver's answer above.
            if (!check->all_references && code != 4)
                continue;
            ToWork w;
            if (to_work(check->company, t, to, w, 0, false) < 0)
                return -1;
            std::vector<unsigned char> bytes = column_bytes(row, w.target);
            ForeignCursor f;
            if (f.open(w.child->name, check->compnr, d->session->transaction, w.ref) < 0) {
                // No such table in this company, so it holds no referencing rows either.
                if (vdb_errno == 506)
                    continue;
                return -1;
            }
            std::vector<DdColumn *> list = w.own;
            list.push_back(nullptr);
            // Kind 1 only looks for a row and changes nothing.
            int r = refer_func(f.cursor, bytes.data(), nullptr, list.data(), 1, 0);
            if (r < 0 && vdb_errno == 605)
                return referenced();
            if (r < 0 && vdb_errno != 506)
                return -1;
        }
    }
    vdb_errno = 0;
    return 0;
}

// Asks for one key whether a delete would be refused by references. The answers are those of
// vdbchkres_Execute, not a number of references, and text stays readable after the call because it
// is static.
int vdb_get_refcount(DbCursor *cursor, const unsigned char *key, const char **text, int compnr)
{
    if (text)
        *text = "";
    if (!cursor || !key)
        return vdb_errno = 102, -1;
    const DdTable *t = cursor->table;
    const DdKey *k = key_desc(t, 1);
    if (!k)
        return vdb_errno = 215, -1;
    RefCheck *check = vdbchkres_Construct();
    if (!check)
        return vdb_errno = 501, -1;
    int rc = vdbchkres_Initialize(check, t, 1, compnr < 0 ? cursor->default_company : compnr, 2,
                                  cursor->transaction ? cursor->transaction->id : 0);
    if (rc == 0) {
        // Builds a row from the key alone: all other columns are zero.
        std::vector<unsigned char> row(size_t(t->int_len) + 1, 0);
        vdb_fill_key(row.data(), key, k);
        rc = vdbchkres_Execute(check, row.data(), text);
    } else if (rc > 0) {
        // The positive argument error is moved to vdb_errno, so that the caller sees -1 for each
        // failure.
        vdb_errno = rc;
        rc = -1;
    }
    vdbchkres_Destruct(check);
    return rc;
}
