// The SQL texts the Informix driver writes itself: the row statements of
// the row cursors (positioned on an index), table and index creation, the
// clear-table queries, Informix index names and the log of statements that
// failed fatally.
//
// Every builder appends to a std::string, so that a table of any width gets
// its whole text; only make_query's fixed caller buffer can refuse a text,
// and then nothing cut short is ever run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_info.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

using Cols = std::vector<const DbsColumn *>;

// Each placeholder takes the next argument: the first %s gets a, the second b, and a third or
// later one gets nothing. Longer statements are therefore put together from several calls, as the
// counter reset of code 14 is.
void appendf(std::string &out, const char *format, const char *a, const char *b = "")
{
    // Only "%s" placeholders: the arguments are names the dictionary made.
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += a;
            a = b;
            b = "";
            ++p;
        } else {
            out += *p;
        }
    }
}

// Removes the separator the list loops leave behind, and does nothing when the text ends
// otherwise. The tail must match exactly: "a = ? AND " loses " AND " as a whole, while dropping
// "AND " keeps the blank before a following word.
void drop_tail(std::string &s, const char *tail)
{
    size_t n = std::strlen(tail);
    if (s.size() >= n && s.compare(s.size() - n, n, tail) == 0)
        s.erase(s.size() - n);
}

const char *name_of(const DbsColumn *c) { return c->dbms_name ? c->dbms_name : c->name; }

// A target without an index falls back to index 1, so the builders can ask for key columns in
// either case. The result is still null when the dictionary has no index 1.
const DbsIndex *index_of(const InfTextTarget &t) { return t.index ? t.index : search_index(t.dd, 1); }

// key_info has two meanings: a DbsHashInfo for a hash index, a DbsUniqueInfo for any other. The
// option test must come before the cast, or the wrong structure would be read.
const DbsHashInfo *hash_of(const DbsIndex *x)
{
    return inf_is_hash_index(x) ? static_cast<const DbsHashInfo *>(x->key_info) : nullptr;
}

// The hash column a hash cursor compares: the second part with flag 16.
const DbsColumn *hash_column(const DbsIndex *x, int32_t qep)
{
    const DbsHashInfo *h = hash_of(x);
    if (!h)
        return nullptr;
    // An index with a single hash column answers with that one even when the second is asked for.
    return (qep & INF_Q_HASH2) && h->hash_column2 ? h->hash_column2 : h->hash_column;
}

// The flag alone does not make a hash cursor: the index must also have a hash column. Otherwise
// the position and order texts treat the cursor as one on the plain key parts.
bool is_hash_cursor(const InfTextTarget &t) { return (t.qep & INF_Q_HASH) && hash_column(index_of(t), t.qep); }

// Gives the parts in key order, or an empty list for a null index. The order matters, because the
// comparisons, the sort and the placeholders all follow it.
Cols index_columns(const DbsIndex *x)
{
    Cols out;
    if (!x)
        return out;
    for (int i = 0; i < x->part_count; ++i)
        out.push_back(x->parts[i]);
    return out;
}

// The key columns of a cursor: the hash column of a hash cursor, else the parts.
Cols key_columns(const InfTextTarget &t)
{
    const DbsIndex *x = index_of(t);
    if (t.qep & INF_Q_HASH)
        if (const DbsColumn *h = hash_column(x, t.qep))
            return Cols{h};
    return index_columns(x);
}

// The columns that address a row without rowids: the primary index's (its
// hash column when it is stored as one).
Cols primary_columns(const DbsTableDD *dd)
{
    const DbsIndex *p = search_index(dd, 1);
    // A primary index stored as a hash is addressed by its one hash column, not by its parts.
    if (const DbsHashInfo *h = p ? hash_of(p) : nullptr; h && h->hash_column)
        return Cols{h->hash_column};
    return index_columns(p);
}

// The columns that make an index with duplicates unique.
Cols unique_columns(const DbsTableDD *dd, const DbsIndex *x)
{
    Cols out;
    // A unique index, or none at all, needs no columns of its own to tell rows apart, so the
    // primary columns are the answer.
    if (!x || !x->duplicates)
        return primary_columns(dd);
    if (const DbsHashInfo *h = hash_of(x)) {
        for (int i = 0; h->primary_parts && i < h->primary_part_count; ++i)
            out.push_back(h->primary_parts[i]);
    } else if (auto *u = static_cast<const DbsUniqueInfo *>(x->key_info)) {
        for (int i = 0; u->columns && i < u->count; ++i)
            out.push_back(u->columns[i]);
    }
    // An index with duplicates whose key_info lists no columns falls back to the primary ones, so
    // the list is empty only when the primary index gives nothing either.
    if (out.empty())
        out = primary_columns(dd);
    return out;
}

// The real columns come first and the hash columns after them, never past column_count. Table
// creation, insert and update all use this list. Its order must stay the same for them, since the
// insert names no columns and relies on the order in which the table was created.
Cols row_columns(const DbsTableDD *dd)
{
    Cols out;
    int n = dd->real_count + dd->hash_count;
    for (int i = 0; i < n && i < dd->column_count; ++i)
        out.push_back(&dd->columns[i]);
    return out;
}

const char *table_name(const DbsTableDD *dd) { return dd->physical_name ? dd->physical_name : dd->table; }

// Only the key-only select reads from this name; it is the ordinary table name when the dictionary
// has no mapped one.
const char *mapped_name(const DbsTableDD *dd)
{
    return dd->mapped_physical_name ? dd->mapped_physical_name : table_name(dd);
}

// With INF_KEY_POSITIONING set, a row is addressed by key columns instead of its rowid. That
// changes select lists, conditions, sort order and the number of placeholders together, so a
// caller's binds must follow the same switch.
bool no_rowids() { return check_init(INF_KEY_POSITIONING) != 0; }

// Writes the select list and the from part, and ends with "where ", so a condition has to follow.
// Codes 297 and 298 fetch no data, only a 1 that shows the row exists.
void bld_select(int action, const InfTextTarget &t, std::string &out)
{
    const DbsTableDD *dd = t.dd;
    if (action == 297 || action == 298) {
        appendf(out, "select 1 from %s where ", table_name(dd));
        return;
    }
    // A key-only cursor fetches just the index columns and the rowid; the row itself is read by a
    // later statement.
    if (t.qep & INF_Q_KEY_ONLY) {
        out += "select ";
        for (const DbsColumn *c : key_columns(t))
            appendf(out, "%s, ", name_of(c));
        // Without rowids the read of the whole row names an index with
        // duplicates by its unique columns too.
        if (const DbsIndex *x = index_of(t); no_rowids() && x && x->duplicates)
            for (const DbsColumn *c : unique_columns(dd, x))
                appendf(out, "%s, ", name_of(c));
        out += "rowid ";
        appendf(out, "from %s where ", mapped_name(dd));
        return;
    }
    out += "select ";
    // The optimizer hint names the index by its ascending name, so it must come from mk_index_name
    // just as the index creation does.
    if (check_init(INF_FULL_ROW_SELECT)) {
        const DbsIndex *x = index_of(t);
        appendf(out, "{+ INDEX(%s) } ", mk_index_name(x ? x->number : 1, 'a', dd).c_str());
    }
    for (int i = 0; i < dd->real_count; ++i)
        appendf(out, "%s, ", name_of(&dd->columns[i]));
    // Normally every hash column of the table is fetched. With INF_Q_ADD_HASH only the hash column
    // of the cursor's own index is added, so the number of fetched columns differs between the two
    // forms.
    if (!(t.qep & INF_Q_ADD_HASH)) {
        for (int i = dd->real_count; i < dd->real_count + dd->hash_count && i < dd->column_count; ++i)
            appendf(out, "%s, ", name_of(&dd->columns[i]));
    } else if (const DbsColumn *h = hash_column(index_of(t), t.qep)) {
        appendf(out, "%s, ", name_of(h));
    }
    // The rowid, when there is one, ends the list and needs no comma after it. Without it the last
    // comma has to go: "a, b, " becomes "a, b " before "from".
    if (no_rowids()) {
        drop_tail(out, ", ");
        out += " ";
    } else {
        out += "rowid ";
    }
    appendf(out, "from %s where ", table_name(dd));
}

// Writes an equality on the key, then what the action needs to hit one single row. A two-part key
// a, b under code 291 with rowids gives "a = ? AND b = ? AND rowid = ? for update".
void simple_where_clause(int action, const InfTextTarget &t, std::string &out)
{
    // The four hash forms exclude each other and are tried in this order. Only the range form has
    // two placeholders for the column, so its caller binds a lower and an upper value.
    if (t.qep & INF_Q_HASH) {
        const char *h = name_of(key_columns(t).front());
        if (t.qep & INF_Q_LIKE)
            appendf(out, "%s like ? AND ", h);
        else if (t.qep & INF_Q_MATCHES)
            appendf(out, "%s matches ? AND ", h);
        else if (t.qep & INF_Q_RANGE)
            appendf(out, "%s >= ? AND %s <= ? AND ", h, h);
        else
            appendf(out, "%s = ? AND ", h);
    } else {
        for (const DbsColumn *c : key_columns(t))
            appendf(out, "%s = ? AND ", name_of(c));
    }
    const DbsIndex *x = index_of(t);
    switch (action) {
    case 289:
        // Only "AND " is cut, which keeps the blank: "a = ? AND " becomes "a = ? for read only".
        drop_tail(out, "AND ");
        out += "for read only";
        return;
    case 290:
    case 291:
    case 298:
        // The key of an index with duplicates does not tell rows apart. Without rowids the unique
        // columns are compared as well, and their values are bound after the key's.
        if (no_rowids()) {
            if (x && x->duplicates)
                for (const DbsColumn *c : unique_columns(t.dd, x))
                    appendf(out, "%s = ? AND ", name_of(c));
            drop_tail(out, " AND ");
        } else {
            out += "rowid = ?";
        }
        // Code 290 reads the row without the update lock; 291 and 298 ask for it.
        if (action != 290)
            out += " for update";
        return;
    default: drop_tail(out, " AND "); return;
    }
}

// Gives the comparison for the last key column. The even codes go down the index and the odd ones
// up, but INF_Q_HASH2 turns 794, 798 and 800 upwards, to match the ascending sort bld_order_by
// then writes.
const char *position_operator(int action, const InfTextTarget &t)
{
    bool rev = (t.qep & INF_Q_HASH2) != 0;
    bool hash = is_hash_cursor(t);
    const DbsIndex *x = index_of(t);
    bool dup = x && x->duplicates;
    switch (action) {
    case 793:
    case 797: return ">=";
    case 794:
    case 798: return rev ? ">=" : "<=";
    case 799: return ">";
    case 800: return rev ? ">" : "<";
    // On an index with duplicates the next row may have the same key, so the operator keeps
    // equality. comp_where_clause then takes only its first character and breaks the tie itself.
    case 795: return hash || !dup ? ">" : ">=";
    case 796:
        if (hash)
            return rev ? ">" : "<";
        return dup ? "<=" : "<";
    default: return "=";
    }
}

// Compares the key column by column, as a sort does. A unique key a, b under code 793 gives "a > ?
// OR a = ? AND (b >= ?)". Every column but the last is bound twice, so the values are a, a, b.
void comp_where_clause(int action, const InfTextTarget &t, std::string &out)
{
    std::string op = position_operator(action, t);
    // The leading columns need the operator without its equality: ">=" becomes ">", "<=" becomes
    // "<", and a plain "=" stays as it is.
    std::string strict = op.substr(0, 1);
    if (is_hash_cursor(t)) {
        out += name_of(key_columns(t).front());
        out += " " + op + " ?";
        return;
    }
    Cols cols = key_columns(t);
    const DbsIndex *x = index_of(t);
    int open = 0;
    for (size_t i = 0; i + 1 < cols.size(); ++i, ++open)
        out += std::string(name_of(cols[i])) + " " + strict + " ? OR " + name_of(cols[i]) + " = ? AND (";
    if (!cols.empty()) {
        const char *last = name_of(cols.back());
        // Steps to the next or previous row among equal keys. One column a with rowids under code
        // 795 gives "a > ? OR a = ? AND rowid > ?", so a row with the same key is neither skipped
        // nor read twice.
        if ((action == 795 || action == 796) && x && x->duplicates) {
            out += std::string(last) + " " + strict + " ? OR " + last + " = ?";
            if (no_rowids()) {
                out += " AND (";
                ++open;
                // Without rowids the unique columns take over the tie-break in the same nested
                // form. For key a and unique columns u, v the text is "a > ? OR a = ? AND (u > ?
                // OR u = ? AND (v > ? ))".
                Cols u = unique_columns(t.dd, x);
                for (size_t i = 0; i < u.size(); ++i) {
                    if (i + 1 < u.size()) {
                        out += std::string(name_of(u[i])) + " " + strict + " ? OR " + name_of(u[i]) + " = ? AND (";
                        ++open;
                    } else {
                        out += std::string(name_of(u[i])) + " " + strict + " ? ";
                    }
                }
            } else {
                out += " AND rowid " + strict + " ?";
            }
        } else {
            out += std::string(last) + " " + op + " ?";
        }
    }
    // open counts each "AND (" written above, so this closes them all. A new branch that opens one
    // must count it too.
    out.append(static_cast<size_t>(open), ')');
}

// The sort must use the columns and direction of comp_where_clause, tie-break included. With
// another order the first row fetched would not be the neighbour of the position given.
void bld_order_by(int action, const InfTextTarget &t, std::string &out)
{
    // The even codes read downwards. INF_Q_HASH2 keeps them ascending, in step with the operators
    // position_operator picks for it.
    bool desc = (action == 794 || action == 796 || action == 798 || action == 800) && !(t.qep & INF_Q_HASH2);
    std::string dir = desc ? "DESC" : "";
    out += " order by ";
    for (const DbsColumn *c : key_columns(t))
        out += std::string(name_of(c)) + " " + dir + ", ";
    const DbsIndex *x = index_of(t);
    // Equal keys are put in a fixed order by the rowid or by the unique columns, the same ones the
    // position condition compares.
    if (!is_hash_cursor(t) && x && x->duplicates) {
        if (no_rowids()) {
            for (const DbsColumn *c : unique_columns(t.dd, x))
                out += std::string(name_of(c)) + " " + dir + ", ";
            drop_tail(out, ", ");
        } else {
            out += "rowid " + dir + " ";
        }
    } else {
        drop_tail(out, ", ");
    }
}

// Sets every stored column, so the binds are the whole row in row_columns order, followed by the
// rowid or by the primary columns that find the row.
void bld_update_clause(const InfTextTarget &t, std::string &out)
{
    appendf(out, "update %s set  ", table_name(t.dd));
    for (const DbsColumn *c : row_columns(t.dd))
        appendf(out, "%s = ?, ", name_of(c));
    drop_tail(out, ", ");
    if (no_rowids()) {
        out += " where ";
        for (const DbsColumn *c : primary_columns(t.dd))
            appendf(out, "%s = ? AND ", name_of(c));
        drop_tail(out, " AND ");
    } else {
        out += " where rowid = ?";
    }
}

// Chooses the SQL type mainly by the host type code, so a widened column is created wide: a driver
// short mapped to ESQL_LONG becomes "integer". The driver type only separates cases that share a
// code, such as a date from a long, or a time from a string.
std::string column_type(const DbsColumn *c)
{
    char n[16];
    // A string column with no size is created with 3072 characters, the length inf_sqllen assumes
    // for its host variable.
    int size = c->size == 0 && (c->type == DBS_T_STRING || c->type == DBS_T_ZSTRING) ? 3072 : c->size;
    std::snprintf(n, sizeof n, "%d", size);
    switch (c->dbms_type_code) {
    case ESQL_SHORT: return "smallint";
    case ESQL_LONG: return c->type == DBS_T_DATE ? "date" : "integer";
    case ESQL_FLOAT: return "smallfloat";
    case ESQL_DOUBLE: return "float";
    case ESQL_FIXCHAR:
    case ESQL_STRING:
        if (c->type == DBS_T_ZSTRING)
            return std::string("nchar(") + n + ")";
        if (c->type == DBS_T_TIME)
            return "datetime year to second";
        return std::string("char(") + n + ")";
    case ESQL_DTIME: return "datetime year to second";
    default: return "char(1)";
    }
}

// Joins a letter and a number into the key of a storage line: "I" and 2 give "I2", the line of
// index 2.
std::string company_key(const char *key, int number)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%d", key, number);
    return buf;
}

}  // namespace

// Takes the table name without its first letter, then adds number, direction and a piece of the
// owner. Table "owner1".tabc100 with index 2 and 'a' gives abc1002aowner. Creation and optimizer
// hint both build the name here, so a change would make the hint miss indexes already created.
std::string mk_index_name(int number, char direction, const DbsTableDD *dd)
{
    std::string physical = dd ? table_name(dd) : "";
    // The digits shorten the owner piece, so number and owner together take at most six
    // characters: one digit leaves five for the owner, three digits leave three. A number outside
    // 0 to 999 is written as 0.
    int digits = number >= 100 ? 3 : number >= 10 ? 2 : 1;
    if (number < 0 || number > 999)
        number = 0, digits = 1;
    char num[8];
    std::snprintf(num, sizeof num, "%d", number);
    std::string out;
    size_t dot = physical.find('.');
    std::string owner;
    if (dot == std::string::npos) {
        out = physical.size() > 1 ? physical.substr(1) : "";
    } else {
        out = physical.substr(dot + 1);
        out = out.empty() ? out : out.substr(1);
        // The quotes around the owner are left out, since they cannot stand inside the index name.
        for (size_t i = 0; i < dot; ++i)
            if (physical[i] != '"')
                owner += physical[i];
        owner = owner.substr(0, static_cast<size_t>(6 - digits));
    }
    out += num;
    out += direction;
    out += owner;
    // Informix names hold 18 characters.
    if (out.size() > 18)
        out.resize(18);
    return out;
}

// The result lives in one static buffer that the next call overwrites, so a caller must copy it to
// keep it. Its 19 bytes hold the 18 characters of a name and the terminator.
const char *mk_rdbms_idx_name(int number, const DbsTableDD *dd)
{
    static char name[19];
    std::snprintf(name, sizeof name, "%s", mk_index_name(number, 'a', dd).c_str());
    return name;
}

// Writes the columns with their types, then the fragment and storage clauses of the table's "T"
// line. A table without such a line is still created, just without those clauses.
void mk_create_tbl(const InfTextTarget &t, std::string &out)
{
    const DbsTableDD *dd = t.dd;
    std::string clauses, fragment;
    if (get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_TABLE, &clauses) < 0)
        clauses.clear();
    if (get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_FRAGMENT, &fragment) < 0)
        fragment.clear();
    // The first character of the INF_SQL_TABLE text is a marker and not SQL: make_sql_part puts Y
    // there for a temporary table and N for others. It must be removed before the rest is
    // appended.
    bool temp = !clauses.empty() && clauses[0] == 'Y';
    if (!clauses.empty())
        clauses.erase(0, 1);
    out += "create ";
    out += temp ? "temp" : "";
    appendf(out, " table %s (", table_name(dd));
    for (const DbsColumn *c : row_columns(dd))
        out += std::string(name_of(c)) + " " + column_type(c) + " not null,";
    // Each column ends with a comma, and the last one is turned into the closing bracket.
    if (!out.empty() && out.back() == ',')
        out.back() = ')';
    if (!fragment.empty())
        out += " fragment by " + fragment;
    if (!clauses.empty())
        out += " " + clauses;
}

void mk_add_index(const InfTextTarget &t, const InfIndexRequest &r, std::string &out)
{
    const DbsTableDD *dd = t.dd;
    const DbsIndex *x = search_index(dd, r.number);
    const char *word = r.direction ? r.direction : "";
    // The letter goes into the index name, the word behind every column. Flag 16 selects the
    // descending form when no direction word is given.
    char dir = (word[0] == 'd' || word[0] == 'D' || (r.flags & 16)) ? 'd' : 'a';
    if (!*word)
        word = dir == 'd' ? "desc" : "asc";
    // Either flag, 8 or 16, makes the index unique, as does a dictionary index that allows no
    // duplicates.
    const char *unique = (r.flags & (8 | 16)) || (x && !x->duplicates) ? "unique" : "";
    std::string cluster;
    // Rows can be stored in the order of one index only, so the cluster word is looked up just for
    // the ascending index 1.
    if (r.number == 1 && dir == 'a' && get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_CLUSTER, &cluster) < 0)
        cluster.clear();
    out += "create ";
    out += unique;
    out += " ";
    out += cluster;
    out += " index " + mk_index_name(r.number, dir, dd) + " on " + table_name(dd) + " ( ";
    // A hash index gets INF_Q_HASH added, so that key_columns gives its hash column instead of the
    // parts it was made from.
    InfTextTarget it{dd, x, t.qep | (x && inf_is_hash_index(x) ? INF_Q_HASH : 0)};
    for (const DbsColumn *c : key_columns(it))
        out += std::string(name_of(c)) + " " + word + ", ";
    drop_tail(out, ", ");
    std::string key = company_key("I", r.number), fragment, space;
    if (get_inf_spec(dd->table, dd->physical_company, key.c_str(), INF_SQL_FRAGMENT, &fragment) < 0)
        fragment.clear();
    // A fragment clause already says where the index is stored, so it replaces the dbspace lookup.
    if (!fragment.empty()) {
        out += " ) fragment by " + fragment;
        return;
    }
    if (get_inf_spec(dd->table, dd->physical_company, key.c_str(), INF_SQL_DBSPACE, &space) < 0)
        space.clear();
    out += " ) " + space;
}

// Both texts go through the same key columns in the same order, so a key fetched by the select can
// be bound to the delete as it comes. They do not end in ";" as the texts of inf_make_query do.
void mk_cleartable_autocommit_queries(const DbsTableDD *dd, std::string &select, std::string &remove)
{
    const DbsIndex *x = search_index(dd, 1);
    InfTextTarget t{dd, x, x && inf_is_hash_index(x) ? INF_Q_HASH : 0};
    Cols cols = key_columns(t);
    select = "select first 1000 ";
    for (const DbsColumn *c : cols)
        appendf(select, "%s, ", name_of(c));
    drop_tail(select, ", ");
    appendf(select, " from %s order by ", table_name(dd));
    for (const DbsColumn *c : cols)
        appendf(select, "%s, ", name_of(c));
    drop_tail(select, ", ");
    remove.clear();
    appendf(remove, "delete from %s where ", table_name(dd));
    for (size_t i = 0; i < cols.size(); ++i)
        appendf(remove, i == 0 ? "%s <= ? " : "AND %s = ? ", name_of(cols[i]));
}

// Appends the statement of one code. A code that is unknown, or lacks the table, group or columns
// it needs, adds only the closing ";" and line end, so a caller gets an empty statement and no
// error.
void inf_make_query(int code, int argument, const InfTextTarget &t, std::string &out)
{
    const DbsTableDD *dd = t.dd;
    char num[16];
    std::snprintf(num, sizeof num, "%d", argument);
    switch (code) {
    case 1: if (dd) mk_create_tbl(t, out); break;
    case 2: if (dd) appendf(out, "drop table %s", table_name(dd)); break;
    case 3:
        // The arguments are the exclusive modes of lock_table: 2, 4 and 8. Mode 1 locks nothing
        // and gives no text.
        if (dd && (argument == 2 || argument == 4 || argument == 8))
            appendf(out, "lock table %s in exclusive mode", table_name(dd));
        break;
    case 4: if (dd) appendf(out, "delete from %s", table_name(dd)); break;
    case 5:
        if (dd)
            mk_add_index(t, InfIndexRequest{0, nullptr, argument}, out);
        break;
    case 7: out += "commit work"; break;
    case 8: out += "rollback work"; break;
    case 9: out += "begin work"; break;
    case 10: if (dd) appendf(out, "select count(*) from %s", table_name(dd)); break;
    case 11:
        if (dd && qdb_info_files.group && qdb_info_files.group->name)
            appendf(out, "grant select, insert, update, delete on %s to %s", table_name(dd), qdb_info_files.group->name);
        break;
    case 12: out += "set lock mode to wait "; out += num; break;
    case 13: if (dd) appendf(out, "revoke all on %s from public", table_name(dd)); break;
    case 14:
        // Both counter columns must exist. The condition limits the update to rows where a counter
        // is not already zero, so the other rows are neither written nor locked for it.
        if (dd && dd->refcntd && dd->refcntu) {
            const char *d = name_of(dd->refcntd), *u = name_of(dd->refcntu);
            appendf(out, "update %s set %s = 0, ", table_name(dd), d);
            appendf(out, "%s = 0 where %s != 0 or ", u, d);
            appendf(out, "%s != 0", u);
        }
        break;
    case 289: case 290: case 291: case 297: case 298:
        if (!dd) break;
        bld_select(code, t, out);
        simple_where_clause(code, t, out);
        break;
    case 292:
        if (!dd) break;
        if (no_rowids()) {
            appendf(out, "delete from %s where ", table_name(dd));
            for (const DbsColumn *c : primary_columns(dd))
                appendf(out, "%s = ? AND ", name_of(c));
            drop_tail(out, " AND ");
        } else {
            appendf(out, "delete from %s where rowid = ?", table_name(dd));
        }
        break;
    case 293:
        if (!dd) break;
        // No column names are given, so the values go in by position, in the order mk_create_tbl
        // laid the columns out.
        appendf(out, "insert into %s values ( ", table_name(dd));
        for (size_t i = 0, n = row_columns(dd).size(); i < n; ++i)
            out += "?, ";
        drop_tail(out, ", ");
        out += " )";
        break;
    case 294: if (dd) bld_update_clause(t, out); break;
    case 793: case 794: case 795: case 796: case 797: case 798: case 799: case 800:
        if (!dd) break;
        bld_select(code, t, out);
        comp_where_clause(code, t, out);
        bld_order_by(code, t, out);
        break;
    default: break;
    }
    out += ";\n";
}

// On success this returns the address of the closing null, so a caller can append or work out the
// length. The text is built with no qep flags, so hash and key-only forms do not come from this
// call.
char *make_query(int code, int argument, char *buffer, int size, DbsCursor *cursor)
{
    InfTextTarget t{nullptr, nullptr, 0};
    if (cursor && cursor->table) {
        t.dd = cursor->table->dictionary;
        t.index = cursor->index;
    }
    std::string text;
    inf_make_query(code, argument, t, text);
    // The terminator needs a byte too: a text of 99 characters fits a buffer of 100 but not one of
    // 99.
    if (size <= 0 || text.size() >= static_cast<size_t>(size)) {
        // A statement cut short would run as another statement: refuse it.
        log_mesg(__FILE__, __LINE__, "SQL buffer", 0, "Statement text of code %d does not fit the SQL buffer of %d bytes.\n",
                 code, size);
        if (size > 0)
            buffer[0] = 0;
        dbs_errno = DBS_ILLEGAL_STATE;
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer + text.size();
}

// ---------------------------------------------------------------- fatal-SQL log

namespace {
bool dump_sql_read = false;
std::string dump_sql_name;
}  // namespace

// Makes the next logged statement read INF_DUMP_SQL again; until then the first value read stays
// in use.
void inf_reset_fatal_sql_log(void)
{
    dump_sql_read = false;
    dump_sql_name.clear();
}

void log_fatal_sql_statement(const char *text)
{
    if (!dump_sql_read) {
        dump_sql_read = true;
        const char *v = std::getenv("INF_DUMP_SQL");
        dump_sql_name = v ? v : "";
    }
    // Appended only, never through a symbolic link, readable by the group;
    // the process umask is left as it is.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    std::string used;
    if (!dump_sql_name.empty()) {
        fd = open(dump_sql_name.c_str(), flags, 0660);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "DUMP_SQL", 0,
                     "\nWarning: error %d during open file '%s'.  Dumping to default log file.", errno,
                     dump_sql_name.c_str());
            // Forgetting the name sends later statements straight to the default file, with no new
            // attempt or warning until the reset.
            dump_sql_name.clear();
        } else {
            used = dump_sql_name;
        }
    }
    // Reached when no file is named or the named one could not be opened. If the default cannot be
    // opened either, the statement is dropped with a warning and the caller goes on.
    if (fd < 0) {
        const char *vse = std::getenv("VSE");
        used = std::string(vse ? vse : "") + "/log/log.inf.sql";
        fd = open(used.c_str(), flags, 0660);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "DUMP_SQL", 0,
                     "Warning: error %d during open file '%s'. Could not dump SQL statement", errno, used.c_str());
            return;
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const char *user = std::getenv("LOGNAME");
    char head[256];
    std::snprintf(head, sizeof head,
                  "\n------ Log Fatal SQL Statement -----\nUser\t: %s (pid %d)\nDate\t: %02d-%02d-%02d[%02d:%02d:%02d]",
                  user ? user : "", static_cast<int>(getpid()), tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    // The fixed head buffer holds only user and date; the SQL text joins in a string, so its
    // length is not limited.
    std::string all = head;
    all += "\nSQL\t:\n";
    all += text ? text : "";
    all += "\n------ End of Log Message -----";
    size_t done = 0;
    // write may take only part of the text or be interrupted by a signal. The loop goes on from
    // where it stopped and gives up on any other error.
    while (done < all.size()) {
        ssize_t n = write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    log_mesg(__FILE__, __LINE__, "DUMP_SQL", 0, "\nSee fatal SQL statement in '%s'.", used.c_str());
}
