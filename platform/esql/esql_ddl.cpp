// Table privileges in the embedded database's catalog. The catalog table is
// made at the first grant, in the grant's own transaction, so that a
// database that never saw one has none.
#include "platform/esql/esql_ddl.h"

#include <initializer_list>
#include <string>

namespace {

// The letters of a privilege word; null for a word that names none.
const char *privilege_letters(const std::string &word)
{
    // The words are matched in lower case, the form word_of gives to unquoted words. "all" must
    // hold the same letters that merged() walks: a letter added only here is dropped when the row
    // is built.
    static const struct { const char *word; const char *letters; } table[] = {
        {"select", "s"}, {"update", "u"}, {"insert", "i"}, {"delete", "d"},
        {"index", "x"},  {"alter", "a"},  {"references", "r"}, {"all", "suidxar"},
    };
    for (const auto &p : table)
        if (word == p.word)
            return p.letters;
    return nullptr;
}

// Binds the values as text to the "?" marks in order and steps once, which is enough for the
// one-row queries and the writes made here. *first is left alone when no row comes back.
int run(SqcConnection *conn, const char *sql, std::initializer_list<std::string> values, SqcError *err,
        std::string *first = nullptr)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqc_prepare(conn, sql, &stmt, err) != 0)
        return -1;
    int i = 1;
    for (const std::string &v : values)
        sqlite3_bind_text(stmt, i++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    int rc = sqc_step(conn, stmt, true, err);
    if (rc == SQLITE_ROW && first) {
        // A NULL column reads as an empty string. The text belongs to the statement, so it is
        // copied before the finalize.
        const unsigned char *t = sqlite3_column_text(stmt, 0);
        *first = t ? reinterpret_cast<const char *>(t) : "";
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : -1;
}

// The privileges in a fixed order, each once.
std::string merged(const std::string &have, const std::string &add, const std::string &remove)
{
    std::string out;
    // The removal wins over both other sets: "si" with "us" added gives "sui", and "sui" with "i"
    // removed gives "su".
    for (char c : std::string("suidxar"))
        if ((have.find(c) != std::string::npos || add.find(c) != std::string::npos) &&
            remove.find(c) == std::string::npos)
            out += c;
    return out;
}

}  // namespace

int esql_ddl_table_privilege(SqcConnection *conn, bool grant, const std::vector<EsqlWord> &w, SqcError *err)
{
    size_t on = 0;
    std::string letters;
    // The rewriter has already dropped the commas, so "select, update on t to bob" stops with on =
    // 2 and letters "su". A quoted word is never taken as a privilege.
    for (; on < w.size() && !(!w[on].quoted && w[on].text == "on"); ++on) {
        // "all privileges" is "all"
        if (!w[on].quoted && w[on].text == "privileges" && on > 0 && w[on - 1].text == "all")
            continue;
        const char *l = w[on].quoted ? nullptr : privilege_letters(w[on].text);
        if (!l)
            return -201;
        letters += l;
    }
    // Needs a privilege before "on" and three words after it: table, to or from, and a first
    // grantee. Without an "on" the index equals w.size() and fails here too, so the reads below
    // stay in range.
    if (on == 0 || on + 3 >= w.size())
        return -201;
    const std::string &table = w[on + 1].text;
    const EsqlWord &to = w[on + 2];
    if (to.quoted || to.text != (grant ? "to" : "from"))
        return -201;
    std::string exists;
    if (run(conn, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ? COLLATE NOCASE", {table}, err,
            &exists) != 0)
        return -1;
    // The same code and wording as SQLite's own error, which esql_outcome_of turns into -206.
    if (exists == "0") {
        err->code = SQLITE_ERROR;
        err->text = "no such table: " + table;
        return -1;
    }
    // Comes after the table check, so a statement that names a missing table does not create the
    // catalog.
    if (run(conn,
            "CREATE TABLE IF NOT EXISTS esql_tabauth(tabname TEXT NOT NULL, grantee TEXT NOT NULL,"
            " tabauth TEXT NOT NULL, PRIMARY KEY(tabname, grantee))",
            {}, err) != 0)
        return -1;
    for (size_t i = on + 3; i < w.size(); ++i) {
        const std::string &who = w[i].text;
        // AS grantor, WITH GRANT OPTION, CASCADE / RESTRICT end the list.
        if (!w[i].quoted && (who == "as" || who == "with" || who == "cascade" || who == "restrict"))
            break;
        // Fresh for each grantee: it stays empty when there is no row yet.
        std::string have;
        if (run(conn, "SELECT tabauth FROM esql_tabauth WHERE tabname = ? AND grantee = ?", {table, who}, err, &have) != 0)
            return -1;
        std::string now = grant ? merged(have, letters, "") : merged(have, "", letters);
        // A grantee left without letters loses the row, so no empty tabauth is stored. The replace
        // relies on the primary key (tabname, grantee) to overwrite the old row.
        int rc = now.empty()
                     ? run(conn, "DELETE FROM esql_tabauth WHERE tabname = ? AND grantee = ?", {table, who}, err)
                     : run(conn, "INSERT OR REPLACE INTO esql_tabauth(tabname, grantee, tabauth) VALUES (?, ?, ?)",
                           {table, who, now}, err);
        if (rc != 0)
            return -1;
    }
    return 0;
}
