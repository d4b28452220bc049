// Reference cascades on Level 1: a parent row's delete or key change carried
// to the rows that reference it, row by row through internal queries, and
// the deletion of all rows of a table before it is cleared or dropped.
//
// Invariants:
//  - every change of a referencing row is a full row action of its own, with
//    its checks, counters and further cascades;
//  - a row the running cascade already deletes or updates is not visited
//    again, so a self-referencing row or a reference cycle ends; the nesting
//    bound (DBS_CASCADE_DEPTH_MAX, 215) is only the last guard;
//  - the keys of the referencing rows are collected before any of them is
//    changed, so the walk never reads a table it is changing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_qserver.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_sqlstmt.h"

namespace {

// Bits 2 to 4 of a reference's flags hold its update mode and bits 5 to 7 its delete mode. With
// flags 0x68, (0x68 >> 2) & 7 gives update mode 2 and (0x68 >> 5) & 7 gives delete mode 3. As the
// code below uses them, 2 carries the change to the referencing rows, 3 sets their columns to
// null, 4 asks for a run-time check, and 1 is the counted kind.
int cascade_update_mode(uint16_t f) { return (f >> 2) & 7; }
int cascade_delete_mode(uint16_t f) { return (f >> 5) & 7; }
// Bit 0x100 takes a reference out of the integrity work, unless the caller's flags hold 0x10000,
// which brings it back in. ignore_check_runtime_references sets and clears this bit.
bool cascade_ignored(uint16_t ref_flags, int32_t flags) { return (ref_flags & 0x100) && !(flags & 0x10000); }

// The rows the running cascade deletes or updates: table, company and
// primary key. Emptied when the outermost action ends.
std::unordered_set<std::string> cascade_rows;
// Number of CascadeLevel objects alive in the process. It decides both when the nesting bound is
// hit and when cascade_rows may be emptied, so only CascadeLevel should change it.
int cascade_depth = 0;

// Enters one level of nesting; the outermost level owns the row set.
struct CascadeLevel {
    // False when the bound was reached already. The constructor counts the level even then,
    // because the destructor runs in either case and would otherwise leave the count one too low.
    bool ok;
    CascadeLevel() : ok(cascade_depth < DBS_CASCADE_DEPTH_MAX) { ++cascade_depth; }
    ~CascadeLevel()
    {
        // Runs on every way out of a scope, error returns included, so a failed cascade leaves no
        // row names behind that would make the next one skip rows.
        if (--cascade_depth == 0)
            cascade_rows.clear();
    }
};

int cascade_too_deep(const DbsTableDD *dd)
{
    log_mesg(__FILE__, __LINE__, "Cascade", 0, "Cascade deeper than %d levels at table %s%03d", DBS_CASCADE_DEPTH_MAX,
             dd->table, dd->logical_company);
    // The comma expression sets dbs_errno first and then yields -1 as the return value; the same
    // form is used for errors throughout this file.
    return dbs_errno = DBS_ILLEGAL_STATE, -1;
}

// Gives the primary key bytes that identify a row in cascade_rows, or an empty vector when index 1
// is not in the dictionary.
std::vector<unsigned char> cascade_primary_key(const DbsTableDD *dd, const unsigned char *row)
{
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return {};
    // The buffer has one byte more than the key for dbs_extract_key, and that byte is dropped
    // afterwards. The length must be exactly the key size, because keys from cascade_collect have
    // that length and both are turned into names that are compared as a whole.
    std::vector<unsigned char> key(static_cast<size_t>(dbs_key_size(primary)) + 1);
    dbs_extract_key(key.data(), row, primary);
    key.pop_back();
    return key;
}

std::string cascade_row_name(const DbsTableDD *dd, const std::vector<unsigned char> &key)
{
    // The zero byte separates the table part from the key bytes. The key is appended with its
    // length, since a binary key may itself hold zero bytes that would end a C string early.
    std::string name(dd->key);
    name += '\0';
    name.append(reinterpret_cast<const char *>(key.data()), key.size());
    return name;
}

// Records a row of the running cascade; false when it was there already.
bool cascade_enter_row(const DbsTableDD *dd, const unsigned char *row)
{
    return cascade_rows.insert(cascade_row_name(dd, cascade_primary_key(dd, row))).second;
}

// Takes a key and not a row, so the walks can test a collected key before they spend a read on it.
bool cascade_row_seen(const DbsTableDD *dd, const std::vector<unsigned char> &key)
{
    return cascade_rows.count(cascade_row_name(dd, key)) != 0;
}

// The columns of one side of a reference.
std::vector<DbsColumn *> cascade_columns(void *column, int kind)
{
    std::vector<DbsColumn *> out;
    if (!column)
        return out;
    if (kind == 1) {
        out.push_back(static_cast<DbsColumn *>(column));
    } else if (kind == 2) {
        auto *c = static_cast<DbsCombinedColumn *>(column);
        out.assign(c->parts, c->parts + c->part_count);
    }
    return out;
}

// The referencing columns of a to-reference: the referencing table's
// from-reference back to this table, the one with the same modes first.
std::vector<DbsColumn *> cascade_referencing_columns(DbsTableDD *parent, DbsToReference *r)
{
    // Searches the child's own references for those that point back to the parent, and remembers
    // the first match of each rank: named by the to-reference, same modes, or simply pointing
    // there.
    DbsTableDD *child = r->dictionary;
    // The to-reference names the referencing column ("table.column") when
    // the client sent it: that one is the reference.
    const char *dot = std::strchr(r->table, '.');
    const DbsFromReference *any = nullptr, *same = nullptr, *named = nullptr;
    for (int i = 0; i < child->from_count; ++i) {
        DbsFromReference *f = &child->from_refs[i];
        // A from-reference that cannot be resolved is passed over and does not fail the search, as
        // another one may still be the match.
        if (check_from_reference_table(child, f) < 0 || !f->dictionary)
            continue;
        if (std::strcmp(f->dictionary->table, parent->table) != 0 || !f->column)
            continue;
        if (!any)
            any = f;
        // Mask 0xfc covers both mode fields, bits 2 to 7, so this match needs equal update and
        // delete modes and disregards the other flag bits.
        if (!same && (f->flags & 0xfc) == (r->flags & 0xfc))
            same = f;
        const char *own = f->kind == 2 ? static_cast<DbsCombinedColumn *>(f->column)->name
                                       : static_cast<DbsColumn *>(f->column)->name;
        if (!named && dot && std::strcmp(own, dot + 1) == 0)
            named = f;
    }
    // The most exact match wins. If a child has two references to the parent and the to-reference
    // names the second one's column, the second is taken, even when the first has the same modes.
    const DbsFromReference *f = named ? named : same ? same : any;
    return f ? cascade_columns(f->column, f->kind) : std::vector<DbsColumn *>();
}

// Length of the columns when packed one after another. Callers compare it with the parent's
// primary key size, because key bytes are copied onto these columns without conversion.
int cascade_size(const std::vector<DbsColumn *> &cols)
{
    int n = 0;
    for (const DbsColumn *c : cols)
        n += c->size;
    return n;
}

// Tells whether a reference takes part in a walk. Mode 1 is a key change and mode 0 a delete; both
// take references that carry the change (2) or set null (3). Mode 5 takes only counted references
// from the table to itself.
bool cascade_selected(const DbsTableDD *dd, const DbsToReference *r, int mode, int32_t flags)
{
    if (cascade_ignored(r->flags, flags))
        return false;
    int u = cascade_update_mode(r->flags), d = cascade_delete_mode(r->flags);
    switch (mode) {
    case 1: return u == 2 || u == 3;
    case 0: return d == 2 || d == 3;
    case 5: return d == 1 && r->dictionary == dd;
    default: return false;
    }
}

// Looks up the company mapping of a table. The name is cut at the dot, limited to 8 characters by
// the buffer, and its first letter is made lower case, so "Abc001.col" is looked up as "abc001".
CompnrMapping *cascade_company_data(const char *table)
{
    char lower[9];
    std::snprintf(lower, sizeof lower, "%.*s", int(std::strcspn(table, ".")), table);
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    return compnrGetCompnrData(lower);
}

// This walk's own company list of the referencing table: the one for this
// table's physical company first, then those of its logical companies from
// the last to the first, each once. With 0x1000 only the companies that map
// back onto this table's physical company.
void cascade_companies(const DbsTableDD *dd, const DbsToReference *r, std::vector<int16_t> &out)
{
    const CompnrMapping *mine = cascade_company_data(dd->table), *theirs = cascade_company_data(r->table);
    // Translates a company of this table into the physical company of the referencing table.
    // Several logical companies may share one physical company there, so duplicates are dropped;
    // otherwise the same rows would be walked twice.
    auto visit = [&](int logical) {
        int company = compnrLogicToPhysic(theirs, logical);
        if ((r->flags & 0x1000) && compnrLogicToPhysic(mine, company) != dd->physical_company)
            return;
        if (!dbs_check_duplicate_compnrs(out.data(), company, int(out.size())))
            out.push_back(int16_t(company));
    };
    visit(dd->physical_company);
    // Suppose the physical company is 100, the logical ones are 100, 200, 300, and the referencing
    // table maps 200 to 100 and the others to themselves. The visits are 100, 300, 200, 100 and
    // the list becomes 100, 300. Without a logical list only the first visit is made.
    for (int i = dd->logical_count - 1; i >= 0 && dd->logical_companies; --i)
        visit(dd->logical_companies[i]);
}

// The primary keys of the rows of the child table whose referencing
// columns hold the old key, through the cursor's internal query for this
// reference.
int cascade_collect(DbsCursor *child, DbsToReference *r, std::vector<DbsColumn *> &cols, const unsigned char *key,
                    int company, std::vector<std::vector<unsigned char>> &keys)
{
    DbsTableDD *cd = child->table->dictionary;
    const DbsIndex *primary = search_index(cd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    // The query server takes a column list ended by a null pointer, while the count passed beside
    // it leaves that end mark out.
    std::vector<DbsColumn *> where(cols);
    where.push_back(nullptr);
    unsigned char *extra = nullptr;
    // A query built earlier for this table and reference is taken again when there is one; an id
    // of 0 or less means it has to be built first.
    int32_t id = dbs_query_server()->get_query_id(child->table, r, &extra);
    if (id <= 0 &&
        dbs_query_server()->build_query(&id, r, cd, where.data(), int(cols.size()), child->table, company, &extra, 0) < 0) {
        // Callers read the reason of a failure from dbs_errno, so a failure that left none is
        // given one.
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    int rc = 0;
    // Cleared because the end of the fetch loop is judged by dbs_errno alone.
    dbs_errno = 0;
    if (dbs_query_server()->bind_query(id, where.data(), key, int(cols.size()), extra) < 0 || dbs_query_server()->exec_query(id, company) < 0) {
        rc = -1;
    } else {
        std::vector<unsigned char> row(static_cast<size_t>(cd->row_length) + 1);
        size_t size = static_cast<size_t>(dbs_key_size(primary));
        // The key is cut from the front of the fetched row, so this relies on the primary key
        // columns being the first bytes of the row.
        while (dbs_query_server()->fetch_query(id, row.data()) >= 0)
            keys.emplace_back(row.begin(), row.begin() + static_cast<long>(size));
        // Error 110 is the normal end of the rows. Error 506 says that the table does not exist in
        // this company, which counts as no referencing rows.
        if (dbs_errno == 110)
            dbs_errno = 0;
        else if (dbs_errno == 506) {
            log_mesg(__FILE__, __LINE__, "No table", 0, "Table %s%03d does not exist", cd->table, company);
            dbs_errno = 0;
        } else
            rc = -1;
    }
    // Ending the query may change dbs_errno, so the outcome of the fetch is kept across it and put
    // back at the end.
    int32_t keep = dbs_errno;
    if (dbs_query_server()->break_query(id) < 0 && rc == 0)
        rc = -1;
    // The query has to be ended before its id is marked for reuse, and this is done after a
    // failure too, so the id is not lost.
    dbs_query_server()->mark_query_id_for_reuse(child->table, id);
    if (rc < 0 && !keep)
        keep = DBS_ILLEGAL_STATE;
    dbs_errno = keep;
    return rc;
}

}  // namespace

// Writes the null value of each column, packed without gaps, and returns the position after the
// last one. A 4-byte number followed by a 3-byte string gives four zero bytes and three blanks,
// and returns out + 7. The list must end with a null pointer and out must have room for the sum of
// the sizes.
unsigned char *nullify_columns(DbsColumn *const *columns, unsigned char *out)
{
    for (; *columns; ++columns) {
        const DbsColumn *c = *columns;
        switch (c->type) {
        case DBS_T_BYTE: case DBS_T_SHORT: case DBS_T_LONG: case DBS_T_FLOAT: case DBS_T_DOUBLE:
            std::memset(out, 0, static_cast<size_t>(c->size));
            break;
        case DBS_T_STRING: case DBS_T_ZSTRING:
            // The null value of a string is blanks and not zero bytes, for both string types.
            std::memset(out, ' ', static_cast<size_t>(c->size));
            break;
        default:
            // Its bytes are left as they are; the next column keeps its place.
            log_mesg(__FILE__, __LINE__, "nullify_key", 0, "unknown type in nullify_key 0%o\n", unsigned(c->type));
            break;
        }
        out += c->size;
    }
    return out;
}

// The referencing columns of a row set to null.
static void nullify_fetch_row(const std::vector<DbsColumn *> &cols, unsigned char *row)
{
    // The null values are first made in packed form, then dbs_set_cols puts them into the row's
    // columns; the rest of the row keeps its values.
    std::vector<DbsColumn *> list(cols);
    list.push_back(nullptr);
    std::vector<unsigned char> nulls(static_cast<size_t>(cascade_size(cols)) + 1);
    nullify_columns(list.data(), nulls.data());
    dbs_set_cols(row, nulls.data(), cols.data(), int(cols.size()));
}

// Whether a to-reference's referencing "table.column" (or table) is this table.
static bool cascade_from_table(const DbsToReference &r, const char *table)
{
    // Comparing the length as well keeps a table whose name is only the beginning of another from
    // matching.
    size_t n = std::strcspn(r.table, ".");
    return n == std::strlen(table) && std::strncmp(r.table, table, n) == 0;
}

// Counts the table's counted references (delete mode 1) to itself. The number travels unchanged
// through the cascade as self_count until do_act_delete receives it.
int count_restr_ref_to_itself(const DbsTableDD *dd)
{
    int n = 0;
    for (int i = 0; i < dd->to_count; ++i) {
        const DbsToReference &r = dd->to_refs[i];
        if (cascade_delete_mode(r.flags) == 1 && cascade_from_table(r, dd->table))
            ++n;
    }
    return n;
}

// Puts the ignore bit on the table's run-time checked references to itself, or takes it off. The
// bit stays in the dictionary between the two calls, so each call with on set needs a later one
// without it.
void ignore_check_runtime_references(DbsTableDD *dd, int on)
{
    for (int i = 0; i < dd->to_count; ++i) {
        DbsToReference &r = dd->to_refs[i];
        if (cascade_delete_mode(r.flags) != 4 || !cascade_from_table(r, dd->table))
            continue;
        if (on)
            r.flags |= 0x100;
        else
            r.flags &= uint16_t(~0x100u);
    }
}

// The companies of the referencing tables the run-time checks visit: one
// list for the whole process, started anew for each reference.
static std::vector<int16_t> runtime_compnrs;

// Looks in one company for a row that references the given one. Returns 0 when there is none and
// -1 with DBS_REFERENCE_EXISTS when there is; any other error is a failure of the search itself.
int check_runtime_references_internal(DbsCursor *c, DbsToReference *r, const unsigned char *row, int company)
{
    DbsTableDD *dd = c->table->dictionary;
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    size_t key_size = static_cast<size_t>(dbs_key_size(primary));
    std::vector<DbsColumn *> cols = cascade_referencing_columns(dd, r);
    if (cols.empty() || size_t(cascade_size(cols)) != key_size)
        return 0;   // the referencing columns are not known: nothing to look for
    std::vector<unsigned char> key(key_size + 1);
    dbs_extract_key(key.data(), row, primary);
    const char *other = r->dictionary->table;
    std::vector<DbsColumn *> where(cols);
    where.push_back(nullptr);
    unsigned char *extra = nullptr;
    int32_t id = dbs_query_server()->get_query_id(c->table, r, &extra);
    DbsTableDD *od = r->dictionary;
    // The dictionary for this company is needed only to build the query. If the table is missing
    // there, nothing can reference the row and the answer is 0.
    if (id <= 0) {
        od = search_or_create_dd(other, company);
        if (!od) {
            if (dbs_errno != 506)
                return dbs_errno ? -1 : (dbs_errno = DBS_ILLEGAL_STATE, -1);
            log_mesg(__FILE__, __LINE__, "No table", 0, "Table %s%03d does not exist", other, company);
            return dbs_errno = 0, 0;
        }
        if (dbs_query_server()->build_query(&id, r, od, where.data(), int(cols.size()), c->table, company, &extra, 0) < 0) {
            if (!dbs_errno)
                dbs_errno = DBS_ILLEGAL_STATE;
            return -1;
        }
    }
    int rc = 0;
    dbs_errno = 0;
    // The row may be laid out by either of two dictionaries of the referencing table, so the
    // buffer takes the longer one.
    std::vector<unsigned char> found(static_cast<size_t>(std::max(od->row_length, r->dictionary->row_length)) + 1);
    if (dbs_query_server()->bind_query(id, where.data(), key.data(), int(cols.size()), extra) < 0 || dbs_query_server()->exec_query(id, company) < 0) {
        // One fetched row is enough to prove the reference, so the query is ended without reading
        // on.
        rc = -1;
    } else if (dbs_query_server()->fetch_query(id, found.data()) >= 0) {
        char printed[256] = "";
        dbs_print_reference_cols(primary->parts, primary->part_count, row, printed, sizeof printed);
        if (dbs_server->enable_refmsg)
            log_mesg(__FILE__, __LINE__, "Reference", 0, "Reference exists: TO %s  FROM %s [%s]", dd->table, other,
                     printed);
        dbs_query_server()->break_query(id);
        dbs_query_server()->mark_query_id_for_reuse(c->table, id);
        // The error is set last because ending the query and marking its id could overwrite
        // dbs_errno.
        return dbs_errno = DBS_REFERENCE_EXISTS, -1;
    }
    // A missing table may show up when the query is executed, which has already set rc to -1; rc
    // is therefore reset along with the error.
    if (dbs_errno == 506) {
        log_mesg(__FILE__, __LINE__, "No table", 0, "Table %s%03d does not exist", other, company);
        dbs_errno = 0, rc = 0;
    } else if (dbs_errno == 110) {
        dbs_errno = 0;
    } else if (rc == 0) {
        rc = -1;   // the fetch failed otherwise
    }
    // Keeps the result of the search while the query is ended, as in cascade_collect.
    int32_t keep = dbs_errno;
    if (dbs_query_server()->break_query(id) < 0 && rc == 0)
        rc = -1;
    dbs_query_server()->mark_query_id_for_reuse(c->table, id);
    if (rc < 0 && !keep)
        keep = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
    dbs_errno = keep;
    return rc;
}

// Checks every reference to the row's table before a delete (action 3) or another change, and
// stops with -1 at the first row found. Normally only references with mode 4 are checked; force
// extends this to all modes, though ignored references stay out.
int check_runtime_references(DbsCursor *c, const unsigned char *row, int action, int32_t flags, int force)
{
    DbsTableDD *dd = c->table->dictionary;
    if (dd->logical_company != dd->physical_company) {
        // The references are taken from the dictionary of the physical company when the table was
        // opened under a logical one. If that dictionary cannot be had, the cursor's own is used.
        if (DbsTableDD *phys = search_or_create_dd(dd->table, dd->physical_company))
            dd = phys;
    }
    for (int i = 0; i < dd->to_count; ++i) {
        DbsToReference *r = &dd->to_refs[i];
        if (cascade_ignored(r->flags, flags))
            continue;
        int mode = action == 3 ? cascade_delete_mode(r->flags) : cascade_update_mode(r->flags);
        if (mode != 4 && !force)
            continue;
        if (check_to_reference_table(dd, r) < 0)
            return -1;
        if (!r->dictionary)
            continue;
        // Without this the companies of the previous reference would remain in the list and be
        // searched for this one too.
        runtime_compnrs.clear();
        cascade_companies(dd, r, runtime_compnrs);
        for (int16_t company : runtime_compnrs)
            if (check_runtime_references_internal(c, r, row, company) < 0)
                return -1;
    }
    return 0;
}

// Whether one statement may do a cascade over a referencing table: the
// role lets every row of it change, and no row of it starts further
// integrity work (references to it that act, counted references of its own).
static bool cascade_one_statement(DbsCursor *child, int mode, int32_t flags)
{
    // A refusal only means that the cascade must go row by row, where each row is checked on its
    // own, so its error is cleared.
    if (dbs_action_allowed(child, mode == 0 ? 21 : 23, nullptr) != 0) {
        dbs_errno = 0;
        return false;
    }
    const DbsTableDD *cd = child->table->dictionary;
    auto ignored = [flags](uint16_t f) { return (f & 0x100) && !(flags & 0x10000); };
    for (int i = 0; i < cd->to_count; ++i) {
        uint16_t f = cd->to_refs[i].flags;
        // Rows that are referenced themselves need their own cascade or check, which one statement
        // over many rows cannot do. Modes 1 to 4 count as acting here.
        int m = mode == 0 ? cascade_delete_mode(f) : cascade_update_mode(f);
        if (!ignored(f) && m >= 1 && m <= 4)
            return false;
    }
    for (int i = 0; i < cd->from_count; ++i) {
        uint16_t f = cd->from_refs[i].flags;
        // With counted references, a change of the row has to be carried to counters in its
        // parents, so these rows must pass through the row actions.
        if (!ignored(f) && (cascade_delete_mode(f) == 1 || cascade_update_mode(f) == 1))
            return false;
    }
    return true;
}

// Changes all referencing rows with one statement: mode 0 deletes them, mode 1 gives them the new
// key, mode 2 sets the columns to null. cols must not be empty, and its packed size must equal the
// parent's key size, which complex_internal checks first.
int do_sql_complex(DbsCursor *child, const unsigned char *old_key, const unsigned char *new_key,
                   const std::vector<DbsColumn *> &cols, int mode)
{
    DbsAttachedTable *t = child->table;
    // Rows still waiting to be inserted are written first, since the statement works only on what
    // the database holds.
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    DbsColumn *const *where = cols.data();
    int count = int(cols.size());
    std::vector<unsigned char> set;
    DbsSqlStatement *s;
    if (mode == 0) {
        s = get_sql_stmt(t, where, count, nullptr, 0, DBS_SQL_DELETE, DBS_SQLF_MATCH_WHERE | DBS_SQLF_WHERE_COLS);
    } else {
        // Holds the new column values in packed form plus one spare byte, hence the size minus one
        // when the key is copied in.
        set.assign(static_cast<size_t>(cascade_size(cols)) + 1, 0);
        if (mode == 2) {
            std::vector<DbsColumn *> list(cols);
            list.push_back(nullptr);
            nullify_columns(list.data(), set.data());
        } else if (new_key) {
            std::memcpy(set.data(), new_key, set.size() - 1);
        }
        // The same columns serve as condition and as target: rows are found by the old key in
        // them, and those columns are then overwritten.
        s = get_sql_stmt(t, where, count, where, count, DBS_SQL_UPDATE,
                         DBS_SQLF_MATCH_WHERE | DBS_SQLF_SET_COLS | DBS_SQLF_WHERE_COLS);
    }
    if (!s)
        return -1;
    int rc = sql_exec_statement_with_retry(t, s, old_key, mode == 0 ? nullptr : set.data(), DBS_SQLX_NORMAL);
    if (rc < 0 && dbs_errno == 111)
        dbs_errno = 0, rc = 0;   // no referencing rows
    // Ending the statement could replace the error of the execution.
    int32_t keep = dbs_errno;
    sql_break_statement(s);
    dbs_errno = keep;
    return rc;
}

// Carries one parent row's change to the referencing rows in one company. A null new_row means a
// delete. Depending on the child table, this is one SQL statement or a walk that calls
// do_act_complex_delete or do_act_complex_update for each row, and these come back here for the
// next level.
int complex_internal(DbsCursor *c, DbsToReference *r, const unsigned char *old_row, const unsigned char *new_row,
                     int32_t flags, int mode, int company, int self_count)
{
    dbs_debug("function : complex_internal (mode=%d)\n", mode);
    DbsTableDD *dd = c->table->dictionary;
    // Mode 5 only selects which references are followed; from here on it is treated as a delete.
    if (mode == 5) {
        if (r->dictionary != dd)
            return 0;
        mode = 0;
    }
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    size_t key_size = static_cast<size_t>(dbs_key_size(primary));
    std::vector<unsigned char> old_key(key_size + 1), new_key(key_size + 1);
    dbs_extract_key(old_key.data(), old_row, primary);
    if (new_row) {
        dbs_extract_key(new_key.data(), new_row, primary);
        // The references hold the primary key, so an update that leaves it unchanged has nothing
        // to carry over.
        if (std::memcmp(old_key.data(), new_key.data(), key_size) == 0)
            return 0;
    }
    // Reduces the reference's modes to the action on the child row: 0 delete, 1 take the new key,
    // 2 set to null. An update with update mode 3 and a delete with delete mode 3 both give 2.
    int effective = new_row ? (cascade_update_mode(r->flags) == 3 ? 2 : 1)
                            : (cascade_delete_mode(r->flags) == 3 ? 2 : 0);
    std::vector<DbsColumn *> cols = cascade_referencing_columns(dd, r);
    if (cols.empty() || size_t(cascade_size(cols)) != key_size)
        return 0;   // the referencing columns are not known: nothing to follow
    DbsCursor *child = attach_upd_cursor(c->session, r->dictionary->table, company);
    if (!child) {
        if (dbs_errno == 506)
            return dbs_errno = 0, 0;
        return -1;
    }
    // The single statement is used only if the DBMS takes SQL and no child row needs work of its
    // own; the other cases fall through to the walk below.
    if (dbs_supports_sql() && cascade_one_statement(child, effective, flags)) {
        if (do_sql_complex(child, old_key.data(), new_row ? new_key.data() : nullptr, cols, effective) < 0) {
            if (dbs_errno != 506)
                return -1;
            dbs_errno = 0;
        }
        return 0;
    }
    std::vector<std::vector<unsigned char>> keys;
    if (cascade_collect(child, r, cols, old_key.data(), company, keys) < 0)
        return -1;
    DbsTableDD *cd = child->table->dictionary;
    size_t len = static_cast<size_t>(cd->row_length);
    for (const std::vector<unsigned char> &k : keys) {
        // A row the cascade deletes or updates already is passed over, but
        // for the parent row itself under its new key: its own reference
        // follows its key, and that write changes no key, so it ends there.
        bool itself = new_row && cd == dd && std::memcmp(k.data(), new_key.data(), key_size) == 0;
        if (!itself && cascade_row_seen(cd, k))
            continue;
        // Only keys were collected, and an earlier step of the cascade may have changed the row
        // since, so its present contents are read before it is changed.
        if (dbs_read_eq_internal(child, 14, k.data()) < 0)
            return -1;
        // Both images are copies, so they no longer depend on the cursor's row buffer while the
        // action and its nested cascades run.
        std::vector<unsigned char> before(child->row, child->row + len), after(before);
        int rc;
        if (effective == 0) {
            rc = do_act_complex_delete(child, before.data(), flags, self_count);
        } else {
            if (effective == 2)
                nullify_fetch_row(cols, after.data());
            else
                dbs_set_cols(after.data(), new_key.data(), cols.data(), int(cols.size()));
            rc = do_act_complex_update(child, before.data(), after.data(), flags, effective);
        }
        if (rc < 0)
            return -1;
    }
    return 0;
}

// Goes through the references to the table, and for each selected one through the companies of the
// referencing table. The first failure ends the walk with -1; rows changed by then are not
// restored here.
int handle_complex_childs(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int32_t flags,
                          int mode, int self_count)
{
    DbsTableDD *dd = c->table->dictionary;
    if (dd->logical_company != dd->physical_company) {
        if (DbsTableDD *phys = search_or_create_dd(dd->table, dd->physical_company))
            dd = phys;
    }
    for (int i = 0; i < dd->to_count; ++i) {
        DbsToReference *r = &dd->to_refs[i];
        if (check_to_reference_table(dd, r) < 0)
            return -1;
        // Has to follow the check of the reference, because mode 5 compares its dictionary.
        if (!cascade_selected(dd, r, mode, flags))
            continue;
        // This list must be local: complex_internal can lead back into this function, and a shared
        // list would be changed under the loop.
        std::vector<int16_t> companies;
        cascade_companies(dd, r, companies);
        for (int16_t company : companies)
            if (complex_internal(c, r, old_row, new_row, flags, mode, company, self_count) < 0)
                return -1;
    }
    return 0;
}

// Deletes a row after its referencing rows have been handled, so that none of them still points to
// it when do_act_delete runs. For an audit server only the row itself is deleted.
int do_act_complex_delete(DbsCursor *c, const unsigned char *row, int32_t flags, int self_count)
{
    CascadeLevel level;
    DbsTableDD *dd = c->table->dictionary;
    if (!level.ok)
        return cascade_too_deep(dd);
    if (flush_insert_buffer(c->table) < 0)
        return -1;
    // The row action goes through the table's update cursor when there is one, otherwise through
    // the cursor passed in.
    DbsCursor *main = c->table->update_cursor ? c->table->update_cursor : c;
    std::vector<unsigned char> image(row, row + dd->row_length);
    if (!dbs_is_audit_server()) {
        // Entered before the children are visited; a cycle that leads back to this row then finds
        // it and stops.
        cascade_enter_row(dd, image.data());
        if (handle_complex_childs(c, image.data(), nullptr, flags | 0x180000, 0, self_count) < 0)
            return -1;
    }
    if (do_act_delete(main, image.data(), flags, self_count) < 0) {
        // With flag 0x4 a row that is already gone (error 111) counts as deleted.
        if (dbs_errno == 111 && (flags & 0x4) && !dbs_is_audit_server())
            return dbs_errno = 0, 0;
        return -1;
    }
    return 0;
}

// Works in the opposite order to the delete: the row itself is updated first and the referencing
// rows follow, so that the new key exists when they are pointed at it.
int do_act_complex_update(DbsCursor *c, const unsigned char *old_row, const unsigned char *new_row, int32_t flags,
                          int mode)
{
    dbs_debug("function : do_act_complex_update\n");
    CascadeLevel level;
    DbsTableDD *dd = c->table->dictionary;
    if (!level.ok)
        return cascade_too_deep(dd);
    if (flush_insert_buffer(c->table) < 0)
        return -1;
    int32_t f = mode == 2 ? flags & ~0x200000 : flags;
    DbsCursor *main = c->table->update_cursor ? c->table->update_cursor : c;
    size_t len = dd->row_length;
    std::vector<unsigned char> o(old_row, old_row + len), n(new_row, new_row + len);
    // Both names are recorded because the row can be met under either key: the old one before the
    // update and the new one after it.
    cascade_enter_row(dd, o.data());
    cascade_enter_row(dd, n.data());
    int rc = do_act_update(main, o.data(), n.data(), f);
    if (dbs_is_audit_server())
        return rc;
    if (rc < 0) {
        // With the matching flag set, errors 100 and 201 do not stop the action. The parents'
        // counters are still adjusted, for the old image alone after error 100 and for the new
        // image alone after 201, and the referencing rows are then followed as after a successful
        // update.
        if (dbs_errno == 100 && (flags & 0x10)) {
            dbs_errno = 0;
            if (update_parent_refcounters(c, o.data(), nullptr, f | 0x180000) < 0)
                return -1;
        } else if (dbs_errno == 201 && (flags & 0x40)) {
            dbs_errno = 0;
            if (update_parent_refcounters(c, nullptr, n.data(), f | 0x180000) < 0)
                return -1;
        } else if (dbs_errno == 111 && (flags & 0x4)) {
            dbs_errno = 0;
        } else {
            return -1;
        }
    }
    // When the columns were set to null, the cascade ends at this row and its own referencing rows
    // are not walked.
    if (mode == 2)
        return 0;
    return handle_complex_childs(c, o.data(), n.data(), f | 0x180000, 1, 0);
}

static int dbs_delete_all_by_keys(DbsAttachedTable *t, DbsCursor *c, const std::vector<std::vector<unsigned char>> &keys,
                           int32_t flags, int self_count, int kind, int32_t argument);

// The keys of all rows of a table, read by one select over all of them.
int do_act_sql_handle_table(DbsAttachedTable *t, std::vector<std::vector<unsigned char>> &keys)
{
    DbsTableDD *dd = t->dictionary;
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    // The select has no condition and is made for update, since every row it returns is about to
    // be deleted.
    DbsSqlStatement *s = get_sql_stmt(t, nullptr, 0, nullptr, 0, DBS_SQL_SELECT,
                                      DBS_SQLF_SELECT_ALL | DBS_SQLF_FOR_UPDATE);
    if (!s)
        return -1;
    size_t size = static_cast<size_t>(dbs_key_size(primary));
    std::vector<unsigned char> out(dbs_output_size(s) + 1), row(static_cast<size_t>(dd->row_length) + 1);
    int rc = sql_exec_statement_with_retry(t, s, nullptr, nullptr, DBS_SQLX_NORMAL);
    while (rc >= 0) {
        rc = sql_fetch_statement_with_retry(t, s, out.data());
        if (rc < 0)
            break;
        // Cleared for each row, so that nothing of the previous one can remain where the output
        // does not write.
        std::fill(row.begin(), row.end(), 0);
        // The statement's output has its own layout; it is brought into row layout first, because
        // dbs_extract_key works on a row.
        dbs_unpack_output(s, out.data(), row.data());
        std::vector<unsigned char> key(size + 1);
        dbs_extract_key(key.data(), row.data(), primary);
        key.resize(size);
        keys.push_back(std::move(key));
    }
    // Errors 110 and 111 both mean there are no more rows, or none at all; an empty table is a
    // success with no keys.
    if (dbs_errno == 110 || dbs_errno == 111)
        dbs_errno = 0, rc = 0;
    int32_t keep = dbs_errno;
    sql_break_statement(s);
    dbs_errno = keep;
    return rc;
}

// Deletes all rows one by one, with their cascades and checks, and then clears or drops the table
// as kind says. Keys come from a select with SQL and from an internal query otherwise; both ways
// end in dbs_delete_all_by_keys. An audit server goes straight to the table action.
int do_act_handle_table(DbsAttachedTable *t, int32_t flags, int kind)
{
    DbsCursor *c = t->update_cursor;
    if (!c)
        return dbs_errno = DBS_BAD_CURSOR, -1;
    int32_t argument = 0;
    if (dbs_is_audit_server())
        return dbs_table_action(c->id, kind, &argument);
    DbsTableDD *dd = t->dictionary;
    // All rows are to go, so a row of this table that references another one must not block that
    // one's delete.
    ignore_check_runtime_references(dd, 1);
    // Takes the marks off again on every return below, failures included; left in place, they
    // would switch off these checks for later actions too.
    struct Unmark {
        DbsTableDD *dd;
        ~Unmark() { ignore_check_runtime_references(dd, 0); }
    } unmark{dd};
    int self_count = count_restr_ref_to_itself(dd);
    const DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    // The keys first: the deletes must not move the walk over the table.
    std::vector<std::vector<unsigned char>> keys;
    if (dbs_supports_sql()) {
        if (do_act_sql_handle_table(t, keys) < 0)
            return -1;
        return dbs_delete_all_by_keys(t, c, keys, flags, self_count, kind, argument);
    }
    int32_t id = 0;
    if (dbs_query_server()->build_query_select_all(&id, dd, t, dd->physical_company, 0) < 0) {
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    dbs_errno = 0;
    int rc = dbs_query_server()->exec_query(id, dd->physical_company);
    if (rc >= 0) {
        std::vector<unsigned char> row(static_cast<size_t>(dd->row_length) + 1);
        size_t size = static_cast<size_t>(dbs_key_size(primary));
        while (dbs_query_server()->fetch_query(id, row.data()) >= 0)
            keys.emplace_back(row.begin(), row.begin() + static_cast<long>(size));
        if (dbs_errno == 110)
            dbs_errno = 0;
        else
            rc = -1;
    }
    int32_t keep = dbs_errno;
    // This query is closed outright, not marked for reuse like those of the cascades.
    dbs_query_server()->close_query(id);
    if (rc < 0)
        return dbs_errno = keep ? keep : DBS_ILLEGAL_STATE, -1;
    return dbs_delete_all_by_keys(t, c, keys, flags, self_count, kind, argument);
}

static int dbs_delete_all_by_keys(DbsAttachedTable *t, DbsCursor *c, const std::vector<std::vector<unsigned char>> &keys,
                           int32_t flags, int self_count, int kind, int32_t argument)
{
    DbsTableDD *dd = t->dictionary;
    {
        // Held around the whole loop so that cascade_rows survives from one key to the next;
        // otherwise each delete would be the outermost level and empty it. If deleting row A also
        // deletes row B, which references it, B is still recorded when its own key comes up and is
        // skipped.
        CascadeLevel level;   // one cascade: a row goes once
        size_t len = dd->row_length;
        for (const std::vector<unsigned char> &k : keys) {
            if (cascade_row_seen(dd, k))
                continue;
            if (dbs_read_eq_internal(c, 14, k.data()) < 0) {
                if (dbs_errno == 111)
                    continue;   // a cascade of an earlier row took it
                return -1;
            }
            std::vector<unsigned char> image(c->row, c->row + len);
            if (do_act_complex_delete(c, image.data(), flags, self_count) < 0)
                return -1;
        }
    }
    // Clearing is complete once the rows are deleted, and the transaction is left open for the
    // caller to end. The other kinds commit the deletes first and then run the table action, so
    // their deletes can no longer be rolled back if that action fails.
    if (kind == DBS_T_CLEAR_TABLE)
        return 0;
    if (dbs_end_transaction(t->session, DB_COMMIT_TRANS) < 0)
        return -1;
    return dbs_table_action(c->id, kind, &argument);
}
