// ALTER TABLE of the stand-in: the dialect's column changes
//
//   ALTER TABLE t ADD (c type [DEFAULT expr] [NOT NULL], ...)
//   ALTER TABLE t DROP (c, ...) | DROP COLUMN c
//   ALTER TABLE t MODIFY (c type, ...)
//
// (clauses may follow one another) carried out on the SQLite table as one
// transaction, so that a statement that fails changes nothing. SQLite adds
// and drops columns itself; a MODIFY changes only the size the stand-in
// records for a column, the named CHECK constraint "12899:<column>:<size>"
// of the table's definition, after checking that no stored value is longer.
//
// Oracle's rules kept here: dropping a column drops the indexes over it; a
// default is evaluated once and stored as a constant (SQLite takes no
// expression as the default of an added column); a raw column's text
// default is hexadecimal digits; a NOT NULL column needs a default.
#include <cctype>
#include <cstdlib>
#include <functional>

#include "platform/esql/sqltoken.h"
#include "platform/oci/oci_int.h"

namespace oci {
namespace {

using namespace sqltok;

std::string literal(std::string_view text)
{
    std::string r = "'";
    for (char c : text) {
        r += c;
        if (c == '\'') r += '\'';
    }
    return r + "'";
}

int fail(OraError *e, int code, std::string_view detail = {})
{
    set_error(e, code, detail);
    return code;
}

// The column family a type word stands for: "number", "text", "char",
// "raw", "date", or empty when the stand-in does not know it.
std::string family_of(std::string_view type)
{
    std::string t = lower(type);
    if (t == "number" || t == "integer" || t == "float") return "number";
    if (t == "varchar2" || t == "varchar" || t == "nvarchar2") return "text";
    if (t == "char" || t == "nchar") return "char";
    if (t == "raw") return "raw";
    if (t == "date") return "date";
    return "";
}

// The size constraint of a column, as the CREATE TABLE rewrite writes it.
std::string size_check(const std::string &family, const std::string &column, long size)
{
    std::string name = quote("12899:" + column + ":" + std::to_string(size));
    std::string value = family == "char" ? "rtrim(" + quote(column) + ", ' ')" : quote(column);
    return "CONSTRAINT " + name + " CHECK(length(" + value + ") <= " + std::to_string(size) + ")";
}

// The SQLite type text of a column of the dialect.
std::string sqlite_type(const AlterColumn &c)
{
    if (c.family == "number") return "NUMERIC";
    if (c.family == "date") return "DATE";
    std::string base = c.family == "raw" ? "BLOB" : c.family == "char" ? "TEXT COLLATE RTRIM" : "TEXT";
    return c.size > 0 ? base + " " + size_check(c.family, c.name, c.size) : base;
}

// The tokens [a, b) of an expression as SQLite runs it: the dialect's
// functions renamed, an empty literal NULL.
std::string expression(const std::vector<Token> &t, size_t a, size_t b)
{
    std::string r;
    for (size_t i = a; i < b; i++) {
        if (i > a && t[i].space_before) r += ' ';
        bool call = i + 1 < b && is_punct(t[i + 1], '(');
        if (t[i].kind == Tok::String && t[i].text == "''") r += "NULL";
        else if (call && is_word(t[i], "to_date")) r += "oci_to_date";
        else if (call && is_word(t[i], "nvl")) r += "ifnull";
        else if (!call && is_word(t[i], "sysdate")) r += "oci_sysdate()";
        else r += t[i].text;
    }
    return r;
}

// One column of an ADD or MODIFY list: tokens [a, b).
int column_definition(const std::vector<Token> &t, size_t a, size_t b, AlterColumn *c, OraError *e)
{
    if (a >= b || !is_name(t[a])) return fail(e, 904);
    c->name = name_of(t[a]);
    size_t i = a + 1;
    if (i < b && t[i].kind == Tok::Word && !is_word(t[i], "default") && !is_word(t[i], "not") &&
        !is_word(t[i], "null")) {
        c->family = family_of(t[i].text);
        if (c->family.empty()) return fail(e, 902);
        i++;
        if (i < b && is_punct(t[i], '(')) {
            int depth = t[i].depth;
            if (i + 1 >= b || t[i + 1].kind != Tok::Number) return fail(e, 907);
            c->size = std::strtol(std::string(t[i + 1].text).c_str(), nullptr, 10);
            if (c->size <= 0) return fail(e, 1727);
            while (i < b && !(is_punct(t[i], ')') && t[i].depth == depth)) i++;
            if (i >= b) return fail(e, 907);
            i++;
        }
        if (c->family == "number") c->size = -1;   // NUMBER's precision is not kept
    }
    while (i < b) {
        if (is_word(t[i], "default")) {
            size_t start = ++i;
            while (i < b && !is_word(t[i], "not") && !is_word(t[i], "null")) i++;
            if (start == i) return fail(e, 936);
            c->default_sql = expression(t, start, i);
            c->has_default = true;
        } else if (is_word(t[i], "not") && i + 1 < b && is_word(t[i + 1], "null")) {
            c->not_null = true;
            i += 2;
        } else if (is_word(t[i], "null")) {
            i++;
        } else {
            return fail(e, 907);
        }
    }
    return 0;
}

// A clause's list: "( item, item )" or one item up to the next clause word.
// Returns the index after it; *items the token ranges.
size_t clause_items(const std::vector<Token> &t, size_t i, std::vector<std::pair<size_t, size_t>> *items)
{
    if (i < t.size() && is_punct(t[i], '(')) {
        int depth = t[i].depth;
        size_t start = i + 1;
        for (size_t n = i + 1; n < t.size(); n++) {
            if (t[n].depth != depth + 1 && !(t[n].depth == depth && is_punct(t[n], ')'))) continue;
            bool close = is_punct(t[n], ')') && t[n].depth == depth;
            if (close || (is_punct(t[n], ',') && t[n].depth == depth + 1)) {
                items->push_back({start, n});
                start = n + 1;
                if (close) return n + 1;
            }
        }
        items->clear();
        return t.size();
    }
    size_t end = i;
    while (end < t.size() && !(t[end].depth == 0 && (is_word(t[end], "add") || is_word(t[end], "drop") ||
                                                     is_word(t[end], "modify"))))
        end++;
    items->push_back({i, end});
    return end;
}

}  // namespace

bool alter_table_rewrite(std::string_view text, std::string_view user, Rewrite *out, OraError *e, int *rc)
{
    std::vector<Token> t;
    *rc = 0;
    if (tokenize(text, t, TokenizeOptions{false}) != 0) return false;
    while (!t.empty() && is_punct(t.back(), ';')) t.pop_back();
    std::deque<std::string> hash_names;
    quote_hash_names(t, hash_names);
    if (t.size() < 4 || !is_word(t[0], "alter") || !is_word(t[1], "table") || !is_name(t[2])) return false;
    std::string owner = lower(user), table = name_of(t[2]);
    size_t i = 3;
    if (i + 1 < t.size() && is_punct(t[i], '.') && is_name(t[i + 1])) {
        owner = table;
        table = name_of(t[i + 1]);
        i += 2;
    }
    if (i >= t.size() || !(is_word(t[i], "add") || is_word(t[i], "drop") || is_word(t[i], "modify"))) return false;
    *out = Rewrite{};
    out->kind = Kind::AlterTable;
    out->object = owner + "." + table;
    while (i < t.size()) {
        AlterColumn::Action action;
        if (is_word(t[i], "add")) action = AlterColumn::Add;
        else if (is_word(t[i], "drop")) action = AlterColumn::Drop;
        else if (is_word(t[i], "modify")) action = AlterColumn::Modify;
        else return *rc = fail(e, 900, "invalid ALTER TABLE option"), true;
        i++;
        if (action == AlterColumn::Drop && i < t.size() && is_word(t[i], "column")) i++;
        std::vector<std::pair<size_t, size_t>> items;
        i = clause_items(t, i, &items);
        if (items.empty()) return *rc = fail(e, 907), true;
        for (auto [a, b] : items) {
            AlterColumn c;
            c.action = action;
            if (action == AlterColumn::Drop) {
                if (b != a + 1 || !is_name(t[a])) return *rc = fail(e, 904), true;
                c.name = name_of(t[a]);
            } else if ((*rc = column_definition(t, a, b, &c, e)) != 0) {
                return true;
            } else if (action == AlterColumn::Add && c.family.empty()) {
                return *rc = fail(e, 902), true;
            }
            out->alter.push_back(c);
        }
    }
    return true;
}

namespace {

struct Step {
    SqcConnection *conn;
    OraError *e;

    int error(const SqcError &err)
    {
        std::string t = err.text;
        // An error of one of the dialect's functions carries its ORA text.
        if (t.rfind("ORA-", 0) == 0) {
            e->code = std::atoi(t.c_str() + 4);
            e->text = t;
            return e->code;
        }
        if (t.find("duplicate column name") != std::string::npos) return fail(e, 1430);
        if (t.find("no such column") != std::string::npos) return fail(e, 904);
        if (t.find("CHECK constraint failed") != std::string::npos && t.find("12899:") != std::string::npos) {
            std::string s = t.substr(t.find("12899:") + 6);
            size_t colon = s.find(':');
            return fail(e, 12899, "column " + s.substr(0, colon) + ", maximum " +
                                      (colon == std::string::npos ? "" : s.substr(colon + 1)));
        }
        if (t.find("CHECK constraint failed") != std::string::npos) return fail(e, 12899);
        if ((err.code & 0xff) == SQLITE_BUSY || (err.code & 0xff) == SQLITE_LOCKED) return fail(e, 54);
        if ((err.code & 0xff) == SQLITE_INTERRUPT) return fail(e, 1013);
        return fail(e, 600, t);
    }

    int exec(const std::string &sql)
    {
        SqcError err;
        return sqc_exec(conn, sql.c_str(), &err) == 0 ? 0 : error(err);
    }

    // The first row's values of a query with text binds; 0, or an ORA number.
    int query(const std::string &sql, const std::vector<std::string> &args,
              const std::function<void(sqlite3_stmt *)> &row)
    {
        sqlite3_stmt *st = nullptr;
        SqcError err;
        if (sqc_prepare(conn, sql.c_str(), &st, &err) != 0) return error(err);
        for (size_t i = 0; i < args.size(); i++) sqlite3_bind_text(st, int(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
        int code = sqlite3_extended_errcode(conn->db);
        std::string msg = sqlite3_errmsg(conn->db);
        sqlite3_finalize(st);
        if (rc == SQLITE_DONE) return 0;
        err.code = code;
        err.text = msg;
        return error(err);
    }
};

// A column of the table as SQLite declares it.
struct Declared {
    bool found = false;
    std::string type;   // upper case
};

Declared declared(Step &st, const std::string &table, const std::string &column)
{
    Declared d;
    st.query("SELECT type FROM pragma_table_info(?1) WHERE lower(name) = ?2", {table, column}, [&](sqlite3_stmt *s) {
        d.found = true;
        const unsigned char *t = sqlite3_column_text(s, 0);
        d.type = t ? reinterpret_cast<const char *>(t) : "";
        for (char &c : d.type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return d;
}

// The family of a declared column; CHAR and VARCHAR2 are both "text" here
// (a modify between them keeps the column's comparison as it was).
std::string family_of_declared(const Declared &d)
{
    if (d.type == "NUMERIC") return "number";
    if (d.type == "DATE") return "date";
    if (d.type == "BLOB") return "raw";
    return "text";
}

int drop_column(Step &st, const std::string &table, const AlterColumn &c)
{
    if (!declared(st, table, c.name).found) return fail(st.e, 904);
    // Oracle drops the indexes over the column with it.
    std::vector<std::string> indexes;
    int rc = st.query("SELECT DISTINCT l.name FROM pragma_index_list(?1) AS l, pragma_index_info(l.name) AS i "
                      "WHERE lower(i.name) = ?2",
                      {table, c.name}, [&](sqlite3_stmt *s) {
                          indexes.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
                      });
    if (rc) return rc;
    for (const std::string &x : indexes)
        if ((rc = st.exec("DROP INDEX " + quote(x)))) return rc;
    return st.exec("ALTER TABLE " + quote(table) + " DROP COLUMN " + quote(c.name));
}

// The default as a constant SQLite stores: evaluated once.
int default_literal(Step &st, const AlterColumn &c, std::string *out)
{
    if (!c.has_default) {
        *out = "NULL";
        return 0;
    }
    int rc = st.query("SELECT " + c.default_sql, {}, [&](sqlite3_stmt *s) {
        switch (sqlite3_column_type(s, 0)) {
        case SQLITE_INTEGER: *out = std::to_string(sqlite3_column_int64(s, 0)); break;
        case SQLITE_FLOAT: {
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(s, 0));
            *out = buf;
            break;
        }
        case SQLITE_TEXT:
            *out = literal(std::string_view(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                            size_t(sqlite3_column_bytes(s, 0))));
            break;
        case SQLITE_BLOB: {
            static const char hex[] = "0123456789ABCDEF";
            const auto *b = static_cast<const unsigned char *>(sqlite3_column_blob(s, 0));
            std::string r = "X'";
            for (int i = 0; i < sqlite3_column_bytes(s, 0); i++) r += hex[b[i] >> 4], r += hex[b[i] & 15];
            *out = r + "'";
            break;
        }
        default: *out = "NULL"; break;
        }
    });
    if (rc) return rc;
    if (c.family == "raw" && out->size() >= 2 && (*out)[0] == '\'') {
        // Hexadecimal digits of a raw value.
        std::string digits = out->substr(1, out->size() - 2);
        if (digits.size() % 2) return fail(st.e, 1465);
        for (char ch : digits)
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return fail(st.e, 1465);
        *out = "X'" + digits + "'";
    }
    return 0;
}

int add_column(Step &st, const std::string &table, const AlterColumn &c)
{
    std::string value;
    if (int rc = default_literal(st, c, &value)) return rc;
    if (c.not_null && value == "NULL")
        return fail(st.e, 1758);
    std::string sql = "ALTER TABLE " + quote(table) + " ADD COLUMN " + quote(c.name) + " " + sqlite_type(c);
    if (c.has_default) sql += " DEFAULT " + value;
    if (c.not_null) sql += " NOT NULL";
    int rc = st.exec(sql);
    // SQLite checks the default of every existing row against the size
    // without naming the constraint.
    if (rc == 12899 && c.size > 0)
        set_error(st.e, 12899, "column " + c.name + ", maximum " + std::to_string(c.size));
    return rc;
}

// The table's definition with the size constraint of column replaced by
// text (the constraint's tokens found by name, so that nothing inside a
// literal or another name is taken for it). False when it has none.
bool replace_size_check(const std::string &sql, const std::string &column, const std::string &text,
                        std::string *out)
{
    std::vector<Token> t;
    if (tokenize(sql, t, TokenizeOptions{false}) != 0) return false;
    std::string prefix = "12899:" + column + ":";
    for (size_t i = 0; i + 3 < t.size(); i++) {
        if (!is_word(t[i], "constraint") || t[i + 1].kind != Tok::Quoted || name_of(t[i + 1]).rfind(prefix, 0) != 0 ||
            !is_word(t[i + 2], "check") || !is_punct(t[i + 3], '('))
            continue;
        int depth = t[i + 3].depth;
        for (size_t n = i + 4; n < t.size(); n++)
            if (is_punct(t[n], ')') && t[n].depth == depth) {
                size_t from = size_t(t[i].text.data() - sql.data());
                size_t to = size_t(t[n].text.data() - sql.data()) + 1;
                *out = sql.substr(0, from) + text + sql.substr(to);
                return true;
            }
    }
    return false;
}

int modify_column(Step &st, const std::string &table, const AlterColumn &c)
{
    Declared d = declared(st, table, c.name);
    if (!d.found) return fail(st.e, 904);
    std::string sql;
    int rc = st.query("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", {table},
                      [&](sqlite3_stmt *s) { sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 0)); });
    if (rc) return rc;
    std::string now = family_of_declared(d);
    if (c.family.empty() || c.size <= 0) return 0;   // nothing the stand-in records
    bool text_like = now == "text" && (c.family == "text" || c.family == "char");
    if (now != c.family && !text_like)
        return fail(st.e, 1439);
    std::string value = c.family == "char" ? "rtrim(" + quote(c.name) + ", ' ')" : quote(c.name);
    bool too_long = false;
    rc = st.query("SELECT 1 FROM " + quote(table) + " WHERE length(" + value + ") > " + std::to_string(c.size) +
                      " LIMIT 1",
                  {}, [&](sqlite3_stmt *) { too_long = true; });
    if (rc) return rc;
    if (too_long) return fail(st.e, 1441);
    std::string changed;
    if (!replace_size_check(sql, c.name, size_check(c.family, c.name, c.size), &changed)) return 0;
    long long version = 0;
    if ((rc = st.query("PRAGMA schema_version", {}, [&](sqlite3_stmt *s) { version = sqlite3_column_int64(s, 0); })))
        return rc;
    // A changed CHECK constraint leaves every stored row as it is: the
    // definition's text is all that changes (SQLite's documented way).
    if ((rc = st.exec("PRAGMA writable_schema = ON"))) return rc;
    rc = st.query("UPDATE sqlite_schema SET sql = ?1 WHERE type = 'table' AND name = ?2", {changed, table},
                  [](sqlite3_stmt *) {});
    if (rc == 0) rc = st.exec("PRAGMA schema_version = " + std::to_string(version + 1));
    int off = st.exec("PRAGMA writable_schema = OFF");
    return rc ? rc : off;
}

}  // namespace

int alter_table_execute(Session *s, const Rewrite &rw, OraError *e)
{
    if (int rc = session_commit(s, e)) return rc;   // Oracle ends the open transaction first
    SqcConnection *conn = s->conn;
    Step st{conn, e};
    bool table = false;
    int rc = st.query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", {rw.object},
                      [&](sqlite3_stmt *) { table = true; });
    if (rc) return rc;
    if (!table) return fail(e, 942);
    SqcError err;
    conn->lock_wait = 0;
    if (sqc_begin(conn, &err) != 0 || sqc_take_write_lock(conn, &err) != 0) {
        conn->lock_wait = SQC_WAIT_FOREVER;
        rc = st.error(err);
        sqc_rollback(conn, nullptr);
        return rc;
    }
    conn->lock_wait = SQC_WAIT_FOREVER;
    for (const AlterColumn &c : rw.alter) {
        rc = c.action == AlterColumn::Drop  ? drop_column(st, rw.object, c)
             : c.action == AlterColumn::Add ? add_column(st, rw.object, c)
                                            : modify_column(st, rw.object, c);
        if (rc) break;
    }
    if (rc == 0 && sqc_commit(conn, &err) != 0) rc = st.error(err);
    if (rc) sqc_rollback(conn, nullptr);
    return rc;
}

}  // namespace oci
