// The dialect rewriter: statements of the driver's SQL become what SQLite
// runs. It works on the shared tokenizer's tokens, so nothing inside a
// literal or a quoted name ever changes.
//
// Rewrites: owner.name (and an unqualified name, which belongs to the
// session's user) in table positions becomes the one SQLite table
// "owner.name", lower case, with the bare name as its alias when it has
// none; owner.name.column becomes name.column; index names get the owner
// the same way. NUMBER becomes NUMERIC, VARCHAR2(n), CHAR(n) and RAW(n)
// record their size in a named CHECK constraint (which reads back as
// 12899), CHAR compares without trailing blanks; storage clauses are
// dropped. FOR UPDATE [OF ...] [NOWAIT | WAIT n] and LOCK TABLE set the
// lock wait; TRUNCATE becomes DELETE, ANALYZE TABLE t ANALYZE; the
// generator's "a.x (+) = b.y" conditions become LEFT JOIN ... ON; NVL,
// CHR, TO_DATE and SYSDATE become the stand-in's functions; an empty
// literal '' is NULL. User, role and
// grant statements and ALTER SESSION are told apart for the catalog.
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/esql/sqltoken.h"
#include "platform/oci/oci_int.h"

namespace oci {

using namespace sqltok;

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte above 127 is where char is signed.
std::string lower(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The name a token stands for: quoted names without their quotes.
std::string name_of(const Token &t)
{
    // Quoted and plain names both fold to lower case, so "Emp" and EMP give the same key. For a
    // quoted token the loop leaves out the outer quotes and turns a doubled quote into one: the
    // token "a""b" yields a"b.
    if (t.kind != Tok::Quoted) return lower(t.text);
    std::string r;
    for (size_t i = 1; i + 1 < t.text.size(); i++) {
        r += t.text[i];
        if (t.text[i] == '"') i++;
    }
    return lower(r);
}

// The reverse of name_of() for a lower-case name: embedded quotes are doubled, so a"b comes back
// as "a""b" and cannot end the quoted name early.
std::string quote(std::string_view name)
{
    std::string r = "\"";
    for (char c : name) {
        r += c;
        if (c == '"') r += '"';
    }
    return r + "\"";
}

// Keywords are plain words to this test too, so a caller that looks for an alias or a table has to
// rule out words such as WHERE itself, which from_stops is for.
bool is_name(const Token &t) { return t.kind == Tok::Word || t.kind == Tok::Quoted; }

namespace {

// A plain word in this set ends a FROM list and cannot be an alias. AS is left out on purpose of
// the lookup in table_at(): there it counts as the start of an alias. A missing keyword here would
// be taken for the alias of the table before it.
const std::set<std::string> from_stops = {"where", "group", "order", "having", "union", "minus", "intersect",
                                          "connect", "start", "for", "set", "left", "right", "inner", "outer",
                                          "join", "on", "natural", "cross", "full", "using", "values", "select",
                                          "limit", "returning", "in", "with", "nowait", "wait"};

// These names belong to no user, so table_at() leaves them unqualified. The rfind(x, 0) == 0 form
// tests for a prefix.
bool public_name(const std::string &n)
{
    return n == "dual" || n.rfind("v$", 0) == 0 || n.rfind("sqlite_", 0) == 0 || n.rfind("oci_", 0) == 0;
}

// Edits are recorded beside the tokens, not made in them: keep[i] false drops token i, extra[i]
// carries the text set for it, and join() builds the result from the three vectors. Indexes
// therefore stay valid through all the steps, and a later step can see from extra[i] that a token
// is already handled.
struct Pass {
    std::vector<Token> &t;
    std::vector<bool> keep;
    std::vector<std::string> extra;
    std::string user;
    // table_at() fills this while the statement's branch runs, and the last loop of rewrite()
    // reads it, so that loop has to come after the tables are done. With scott.emp in the set,
    // scott.emp.sal loses its first two tokens and becomes emp.sal, which matches the alias given
    // to the table.
    std::set<std::string> qualified;   // "owner.name" of the tables met, for owner.name.column

    // keep and extra take their size from the token vector here, and t is a reference to it, so no
    // token may be added or removed once a Pass exists.
    explicit Pass(std::vector<Token> &toks, std::string_view u)
        : t(toks), keep(toks.size(), true), extra(toks.size()), user(u) {}

    // Both tests check the range first, so callers may look ahead past the last token and simply
    // get false.
    bool word(size_t i, std::string_view w) const { return i < t.size() && is_word(t[i], w); }
    bool punct(size_t i, char c) const { return i < t.size() && is_punct(t[i], c); }

    // Qualifies the name at i; returns the index after it and the bare name.
    size_t table_at(size_t i, bool alias, std::string *bare_out = nullptr)
    {
        // Nothing is recorded when there is no name at i, and the unchanged index tells the caller
        // so. Note that bare_out is left as it was in that case.
        if (i >= t.size() || !is_name(t[i])) return i;
        std::string owner = user, bare = name_of(t[i]);
        size_t next = i + 1;
        // An owner written in the statement wins over the session's user. The dot and the second
        // name are dropped because the replacement text for token i holds the whole name.
        if (punct(i + 1, '.') && i + 2 < t.size() && is_name(t[i + 2])) {
            owner = bare;
            bare = name_of(t[i + 2]);
            keep[i + 1] = keep[i + 2] = false;
            next = i + 3;
        } else if (public_name(bare)) {
            // Returning before extra[i] is set leaves the token as written. Callers use the empty
            // extra as the sign of a public name and fall back on the bare name.
            if (bare_out) *bare_out = bare;
            return next;
        }
        // For user scott, emp becomes "scott.emp" AS "emp", and hr.emp e becomes "hr.emp" AS e.
        // Owner and name share one pair of quotes, since together they are a single SQLite table
        // name with a dot in it.
        std::string full = owner + "." + bare;
        qualified.insert(full);
        extra[i] = quote(full);
        // A quoted name counts as an alias even when it is spelled like a stop word; the set
        // applies to plain words.
        bool has_alias = next < t.size() && is_name(t[next]) &&
                         !(t[next].kind == Tok::Word && from_stops.count(lower(t[next].text)));
        if (alias && !has_alias) extra[i] += " AS " + quote(bare);
        // UPDATE and DELETE take an alias only after AS.
        else if (alias && !is_word(t[next], "as")) extra[i] += " AS";
        if (bare_out) *bare_out = bare;
        return next;
    }

    // A FROM list starting at i: items separated by commas at its depth.
    size_t from_list(size_t i, bool alias)
    {
        // The first token sets the depth of the list. Deeper tokens are passed over, and a
        // shallower one means the enclosing parenthesis has closed. Subqueries are reached through
        // their own FROM, as rewrite() calls this for each FROM it meets.
        int depth = i < t.size() ? t[i].depth : 0;
        bool expect = true;
        for (; i < t.size(); i++) {
            const Token &a = t[i];
            if (a.depth < depth) break;
            if (a.depth > depth) continue;
            if (is_punct(a, ')')) break;
            if (is_punct(a, ',')) {
                expect = true;
                continue;
            }
            // JOIN stops the list as well; for a SELECT, rewrite() qualifies the table after it
            // with a separate table_at() call.
            if (a.kind == Tok::Word && from_stops.count(lower(a.text))) break;
            if (expect && is_name(a)) {
                // table_at() returns the index after the name, and the loop's own i++ would skip
                // one token more, hence the - 1. Clearing expect makes the alias that may follow
                // pass unread until the next comma.
                i = table_at(i, alias) - 1;
                expect = false;
                continue;
            }
            expect = false;
        }
        return i;
    }
};

// Column types of a CREATE TABLE list starting at the '(' of position open.
void column_types(Pass &p, size_t open)
{
    // A parenthesis has the depth of the text around it and its contents are one deeper. So column
    // definitions sit at depth + 1, and the ')' at depth ends the list, while the parentheses of a
    // CHECK or a size do not.
    int depth = p.t[open].depth;
    size_t n = open + 1;
    std::string column;
    bool at_start = true;
    for (; n < p.t.size(); n++) {
        Token &a = p.t[n];
        if (is_punct(a, ')') && a.depth == depth) break;
        if (a.depth != depth + 1) continue;
        if (is_punct(a, ',')) {
            at_start = true;
            continue;
        }
        // The first token after '(' or a comma is taken as the column's name and not matched
        // against the types, so a column called date or number keeps its name.
        if (at_start) {
            column = name_of(a);
            at_start = false;
            continue;
        }
        // Reads the size after a type and, as a side effect, drops the whole parenthesis: for
        // NUMBER(10,2) it returns 10 and removes all of "(10,2)". It returns -1 and drops nothing
        // when no number follows in parentheses.
        auto sized = [&](size_t at) -> long {
            if (p.punct(at + 1, '(') && at + 2 < p.t.size() && p.t[at + 2].kind == Tok::Number) {
                long v = std::strtol(std::string(p.t[at + 2].text).c_str(), nullptr, 10);
                size_t close = at + 3;
                while (close < p.t.size() && !(is_punct(p.t[close], ')') && p.t[close].depth == depth + 1)) close++;
                for (size_t m = at + 1; m <= close && m < p.t.size(); m++) p.keep[m] = false;
                return v;
            }
            return -1;
        };
        std::string check_name = quote("12899:" + column + ":");
        if (is_word(a, "number") || is_word(a, "integer") || is_word(a, "float")) {
            // Called just for dropping the parenthesis; the precision is not turned into a check.
            sized(n);
            p.extra[n] = "NUMERIC";
        } else if (is_word(a, "varchar2") || is_word(a, "varchar") || is_word(a, "nvarchar2")) {
            // The column's name and limit go into the constraint's name, so that an error message
            // which quotes it tells both. For a column name VARCHAR2(10) the type becomes TEXT
            // CONSTRAINT "12899:name:10" CHECK(length("name") <= 10). NULL passes, because SQLite
            // treats a CHECK that yields NULL as met. Without a size there is no constraint.
            long v = sized(n);
            p.extra[n] = "TEXT";
            if (v > 0)
                p.extra[n] += " CONSTRAINT " + quote("12899:" + column + ":" + std::to_string(v)) + " CHECK(length(" +
                              quote(column) + ") <= " + std::to_string(v) + ")";
        } else if (is_word(a, "char") || is_word(a, "nchar")) {
            long v = sized(n);
            // SQLite's RTRIM collation ignores trailing blanks when it compares. The check trims
            // them as well, so a CHAR(3) column takes 'ab   ', whose trimmed length is 2, but
            // refuses 'abcd'.
            p.extra[n] = "TEXT COLLATE RTRIM";
            if (v > 0)
                p.extra[n] += " CONSTRAINT " + quote("12899:" + column + ":" + std::to_string(v)) +
                              " CHECK(length(rtrim(" + quote(column) + ", ' ')) <= " + std::to_string(v) + ")";
        } else if (is_word(a, "raw")) {
            // On a BLOB, SQLite's length() counts bytes, so the limit here is in bytes, where for
            // TEXT it is in characters.
            long v = sized(n);
            p.extra[n] = "BLOB";
            if (v > 0)
                p.extra[n] += " CONSTRAINT " + quote("12899:" + column + ":" + std::to_string(v)) + " CHECK(length(" +
                              quote(column) + ") <= " + std::to_string(v) + ")";
        } else if (is_word(a, "date")) {
            p.extra[n] = "DATE";
        }
    }
    // What follows the list (TABLESPACE, STORAGE, PCTFREE ...) is the
    // server's own.
    for (size_t m = n + 1; m < p.t.size(); m++) p.keep[m] = false;
}

// The parenthesised list after position from ends the statement.
void drop_after_list(Pass &p, size_t from)
{
    while (from < p.t.size() && !is_punct(p.t[from], '(')) from++;
    // With no '(' at all the statement is left whole.
    if (from >= p.t.size()) return;
    int depth = p.t[from].depth;
    // Comparing depths finds the partner of the opening parenthesis, so in "(lower(a), b)
    // TABLESPACE x" the inner ')' does not end the list and what goes is TABLESPACE x.
    for (size_t n = from + 1; n < p.t.size(); n++)
        if (is_punct(p.t[n], ')') && p.t[n].depth == depth) {
            for (size_t m = n + 1; m < p.t.size(); m++) p.keep[m] = false;
            return;
        }
}

// The generator's outer-join conditions: in the top-level WHERE, a
// conjunct "x.c (+) = y.d" makes the item of alias x a LEFT JOIN of the
// others on that condition.
std::string outer_joins(const std::string &sql)
{
    // A cheap test before tokenizing again. It accepts the marker with a blank after the
    // parenthesis too, since the text comes from join() and not straight from the caller. Wherever
    // the function finds nothing it can convert, it returns the SQL unchanged.
    if (sql.find("(+)") == std::string::npos && sql.find("( +") == std::string::npos) return sql;
    std::vector<Token> t;
    if (tokenize(sql, t, TokenizeOptions{false}) != 0) return sql;
    // Token texts are views into sql, so pointer differences give offsets, and pieces can be
    // copied with their original spacing. sql must stay unmodified while the tokens are in use.
    auto off = [&](const Token &x) { return size_t(x.text.data() - sql.data()); };
    auto end = [&](const Token &x) { return off(x) + x.text.size(); };
    // t.size() stands for "not found" in all three. Tokens inside parentheses are ignored, so the
    // FROM and WHERE of a subquery are not mistaken for the outer ones.
    size_t from = t.size(), where = t.size(), tail = t.size();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].depth != 0) continue;
        if (from == t.size() && is_word(t[i], "from")) from = i;
        else if (from != t.size() && where == t.size() && is_word(t[i], "where")) where = i;
        else if (where != t.size() && t[i].kind == Tok::Word &&
                 (is_word(t[i], "group") || is_word(t[i], "order") || is_word(t[i], "having") ||
                  is_word(t[i], "union") || is_word(t[i], "minus") || is_word(t[i], "intersect") ||
                  is_word(t[i], "limit"))) {
            // From here on the text is copied as it stands, and the last WHERE condition ends
            // before it.
            tail = i;
            break;
        }
    }
    if (from == t.size() || where == t.size()) return sql;
    // FROM items and their aliases.
    struct Item {
        size_t a, b;   // tokens [a, b)
        std::string alias;
        std::vector<std::string> on;
    };
    std::vector<Item> items;
    size_t s = from + 1;
    // The loop runs up to and including where, so that WHERE closes the last item just as a comma
    // closes the others.
    for (size_t i = from + 1; i <= where; i++) {
        if (i == where || (t[i].depth == 0 && is_punct(t[i], ','))) {
            if (i > s) {
                // The last token of an item is its alias or, without one, its name. This relies on
                // the earlier pass, which has already turned emp into "scott.emp" AS "emp";
                // otherwise the qualified name would be compared with the alias in the condition.
                Item it{s, i, name_of(t[i - 1]), {}};
                items.push_back(it);
            }
            s = i + 1;
        }
    }
    // WHERE conjuncts.
    std::vector<std::pair<size_t, size_t>> conj;
    s = where + 1;
    // The first AND after BETWEEN belongs to it and must not split. "a BETWEEN 1 AND 5 AND b = 2"
    // gives two conjuncts, a BETWEEN 1 AND 5 and b = 2.
    bool between = false;
    for (size_t i = where + 1; i <= tail; i++) {
        if (i < tail && t[i].depth == 0 && is_word(t[i], "between")) between = true;
        if (i == tail || (t[i].depth == 0 && is_word(t[i], "and"))) {
            if (i < tail && between) {
                between = false;
                continue;
            }
            if (i > s) conj.push_back({s, i});
            s = i + 1;
        }
    }
    std::vector<std::string> rest;
    bool changed = false;
    for (auto [a, b] : conj) {
        std::string alias;
        std::string text;
        size_t pos = off(t[a]);
        // Copies the conjunct without its markers. In "x.c (+)" the marker starts at i, so the
        // column is at i - 1, the dot at i - 2 and the alias at i - 3. A column without an alias
        // in front leaves alias empty.
        for (size_t i = a; i + 2 < b; i++)
            if (is_punct(t[i], '(') && is_punct(t[i + 1], '+') && is_punct(t[i + 2], ')')) {
                if (i >= a + 3 && is_punct(t[i - 2], '.')) alias = name_of(t[i - 3]);
                text += sql.substr(pos, off(t[i]) - pos);
                while (!text.empty() && text.back() == ' ') text.pop_back();
                pos = end(t[i + 2]);
                i += 2;
            }
        text += sql.substr(pos, end(t[b - 1]) - pos);
        // A conjunct whose alias matches no FROM item stays in WHERE exactly as written, as do the
        // conjuncts without a marker.
        Item *target = nullptr;
        if (!alias.empty())
            for (auto &it : items)
                if (it.alias == alias) target = &it;
        if (target && text != sql.substr(off(t[a]), end(t[b - 1]) - off(t[a]))) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            target->on.push_back(text);
            changed = true;
        } else {
            rest.push_back(sql.substr(off(t[a]), end(t[b - 1]) - off(t[a])));
        }
    }
    if (!changed) return sql;
    // Plain items come first because the ON conditions refer to them, then the joined items in
    // FROM order. "FROM a, b WHERE a.id = b.id (+) AND a.x = 1" becomes "FROM a LEFT JOIN b ON
    // a.id = b.id WHERE a.x = 1". Several conditions on one item are joined by AND in a single ON.
    std::string out = sql.substr(0, end(t[from])) + " ";
    bool first = true;
    for (auto &it : items)
        if (it.on.empty()) {
            if (!first) out += ", ";
            out += sql.substr(off(t[it.a]), end(t[it.b - 1]) - off(t[it.a]));
            first = false;
        }
    for (auto &it : items)
        if (!it.on.empty()) {
            out += " LEFT JOIN " + sql.substr(off(t[it.a]), end(t[it.b - 1]) - off(t[it.a])) + " ON ";
            for (size_t n = 0; n < it.on.size(); n++) out += (n ? " AND " : "") + it.on[n];
        }
    if (!rest.empty()) {
        out += " WHERE ";
        for (size_t n = 0; n < rest.size(); n++) out += (n ? " AND " : "") + rest[n];
    }
    if (tail < t.size()) out += " " + sql.substr(off(t[tail]));
    return out;
}

// The statements the stand-in runs itself (users, roles, grants,
// transactions, table locks) are read word by word: each must take every
// token of the text, so that nothing after a complete statement is
// dropped unseen ("CREATE USER a IDENTIFIED BY x CREATE USER b ...").
class Grammar {
public:
    explicit Grammar(const std::vector<Token> &t) : t_(t) {}
    // Like the other one-token readers, this moves forward on a match and stays put on a mismatch,
    // so alternatives can be chained with || and an optional word can be read by ignoring the
    // result. Readers made of several steps, such as object(), may stop halfway; their failure has
    // to end the check.
    bool word(std::string_view w)
    {
        if (i_ >= t_.size() || !is_word(t_[i_], w)) return false;
        i_++;
        return true;
    }
    bool punct(char c)
    {
        if (i_ >= t_.size() || !is_punct(t_[i_], c)) return false;
        i_++;
        return true;
    }
    bool name()
    {
        if (i_ >= t_.size() || !is_name(t_[i_])) return false;
        i_++;
        return true;
    }
    bool number()
    {
        if (i_ >= t_.size() || t_[i_].kind != Tok::Number) return false;
        i_++;
        return true;
    }
    // owner.name or name.
    bool object() { return name() && (!punct('.') || name()); }
    // A password after BY: one word, number or quoted name.
    bool password()
    {
        if (i_ >= t_.size() || t_[i_].kind == Tok::Punct || t_[i_].kind == Tok::String) return false;
        i_++;
        return true;
    }
    bool at_word(std::string_view w) const { return i_ < t_.size() && is_word(t_[i_], w); }
    bool at_end() const { return i_ == t_.size(); }
    size_t at() const { return i_; }

private:
    const std::vector<Token> &t_;
    size_t i_ = 0;
};

// IDENTIFIED BY password | IDENTIFIED EXTERNALLY.
bool identified(Grammar &g)
{
    return g.word("identified") && (g.word("externally") || (g.word("by") && g.password()));
}

// One option of CREATE or ALTER USER after the name.
bool user_option(Grammar &g)
{
    // This peeks instead of consuming, as identified() reads the word IDENTIFIED itself.
    if (g.at_word("identified")) return identified(g);
    if (g.word("default")) {
        if (g.word("tablespace")) return g.name();
        if (!g.word("role")) return false;
        if (g.word("none")) return true;
        if (g.word("all")) {
            // DEFAULT ROLE ALL is complete here; with EXCEPT it goes on to the same list of names
            // that DEFAULT ROLE a, b uses.
            if (!g.word("except")) return true;
        }
        do
            if (!g.name()) return false;
        while (g.punct(','));
        return true;
    }
    if (g.word("temporary")) return g.word("tablespace") && g.name();
    if (g.word("quota")) return (g.word("unlimited") || g.number()) && g.word("on") && g.name();
    if (g.word("account")) return g.word("lock") || g.word("unlock");
    if (g.word("password")) return g.word("expire");
    if (g.word("profile")) return g.name();
    return false;
}

// A list of privileges or roles: words ("create session", "select any
// table") or names, separated by commas.
bool privilege_list(Grammar &g)
{
    do {
        if (!g.name()) return false;
        // Takes the remaining words of one privilege, such as SESSION in CREATE SESSION. ON, TO
        // and FROM have to stop it because they are words like the rest and belong to the caller;
        // a comma stops it by not being a name.
        while (!g.at_end() && !g.at_word("on") && !g.at_word("to") && !g.at_word("from") && g.name()) {}
    } while (g.punct(','));
    return true;
}

bool grantee_list(Grammar &g)
{
    do
        if (!g.name()) return false;
    while (g.punct(','));
    return true;
}

// 0 when the statement of this kind takes all its tokens, else the ORA
// number: 922 for an option a user or role statement does not have, 933
// for text after the end of any other statement.
int check_grammar(const std::vector<Token> &t, Kind kind)
{
    Grammar g(t);
    bool ok = false;
    int bad = 933;
    switch (kind) {
    case Kind::CreateUser:
    case Kind::AlterUser:
        bad = 922;
        // The results are ignored because rewrite() chose the kind by these very words. The calls
        // just move past them.
        g.word(kind == Kind::CreateUser ? "create" : "alter");
        g.word("user");
        if (!g.name()) return 900;
        // Text that runs out, as in CREATE USER a, is 900; a wrong token in that place is 922.
        if (kind == Kind::CreateUser && !identified(g)) return g.at_end() ? 900 : 922;
        // A successful option consumes at least one token, so the loop comes to an end.
        while (!g.at_end())
            if (!user_option(g)) return 922;
        return 0;
    case Kind::DropUser:
        ok = g.word("drop") && g.word("user") && g.name();
        // Optional words are read without looking at the result. Anything else in their place
        // remains unread and fails the at_end() test at the bottom.
        g.word("cascade");
        break;
    case Kind::CreateRole:
        bad = 922;
        ok = g.word("create") && g.word("role") && g.name();
        if (ok && !g.at_end()) ok = (g.word("not") && g.word("identified")) || identified(g);
        break;
    case Kind::DropRole:
        ok = g.word("drop") && g.word("role") && g.name();
        break;
    case Kind::Grant:
    case Kind::Revoke: {
        bool grant = kind == Kind::Grant;
        ok = g.word(grant ? "grant" : "revoke") && privilege_list(g);
        if (ok && g.word("on")) ok = g.object();
        ok = ok && g.word(grant ? "to" : "from") && grantee_list(g);
        // Read for GRANT alone, so a REVOKE that ends in WITH ADMIN OPTION has tokens left and
        // gets 933.
        if (ok && grant && g.word("with")) ok = (g.word("admin") || g.word("grant")) && g.word("option");
        break;
    }
    case Kind::Commit:
    case Kind::Rollback:
        ok = g.word(kind == Kind::Commit ? "commit" : "rollback");
        g.word("work");
        break;
    case Kind::SetTransactionReadOnly:
        ok = g.word("set") && g.word("transaction") && g.word("read") && g.word("only");
        break;
    case Kind::LockTable:
        ok = g.word("lock") && g.word("table") && g.object();
        if (ok && g.word("in")) {
            // The lock mode may be several words, as in IN ROW EXCLUSIVE MODE; they are not told
            // apart, but the closing MODE is required.
            while (!g.at_end() && !g.at_word("mode") && g.name()) {}
            ok = g.word("mode");
        }
        // NOWAIT, WAIT n or neither. A consumed NOWAIT short-circuits the rest, so NOWAIT WAIT 5
        // fails on the leftover tokens.
        if (ok && !g.word("nowait") && g.word("wait")) ok = g.number();
        break;
    case Kind::Truncate:
        ok = g.word("truncate") && g.word("table") && g.object();
        if (ok && (g.word("drop") || g.word("reuse"))) {
            g.word("all");
            ok = g.word("storage");
        }
        break;
    default:
        return 0;
    }
    return ok && g.at_end() ? 0 : bad;
}

}  // namespace

int rewrite(std::string_view text, std::string_view user, Rewrite *out, OraError *e)
{
    *out = Rewrite{};
    // Returns 0 or the ORA number, which is also put into e. On an error out may already hold the
    // kind.
    std::vector<Token> t;
    if (tokenize(text, t, TokenizeOptions{false}) != 0) {
        set_error(e, 1756, "quoted string not properly terminated");
        return 1756;
    }
    while (!t.empty() && is_punct(t.back(), ';')) t.pop_back();
    std::deque<std::string> hash_names;
    quote_hash_names(t, hash_names);
    // Tested after the trailing semicolons are gone, so a text of ";" is reported as 900 like an
    // empty one.
    if (t.empty()) {
        set_error(e, 900);
        return 900;
    }
    // Has to come after the semicolons are removed and quote_hash_names() has run, as the Pass is
    // sized for the tokens it is given.
    Pass p(t, lower(user));
    auto w = [&](size_t i, std::string_view x) { return p.word(i, x); };
    auto whole = [&](Kind kind) {
        int rc = check_grammar(t, kind);
        if (rc) set_error(e, rc);
        return rc;
    };

    // Words of the catalog's statements: names lower case, the password
    // after IDENTIFIED BY as written.
    auto words = [&]() {
        // The list holds the statement's keywords too, just without commas: GRANT a, b TO c gives
        // grant, a, b, to, c. A password is recognised by the two words before it and keeps its
        // case; a quoted one loses its quotes here because name_of() would also fold it to lower
        // case.
        for (size_t i = 0; i < t.size(); i++) {
            if (is_punct(t[i], ',')) continue;
            bool password = i >= 2 && is_word(t[i - 1], "by") && is_word(t[i - 2], "identified");
            if (password && t[i].kind == Tok::Quoted) {
                std::string r;
                for (size_t j = 1; j + 1 < t[i].text.size(); j++) {
                    r += t[i].text[j];
                    if (t[i].text[j] == '"') j++;
                }
                out->words.push_back(r);
            } else {
                out->words.push_back(password ? std::string(t[i].text) : name_of(t[i]));
            }
        }
    };

    if (w(0, "select") || w(0, "with")) {
        out->kind = Kind::Select;
        for (size_t n = 0; n + 1 < t.size(); n++) {
            // Depth 0 keeps this to the clause of the outermost query.
            if (t[n].depth != 0 || !is_word(t[n], "for") || !is_word(t[n + 1], "update")) continue;
            out->locked_read = true;
            for (size_t m = n + 2; m < t.size(); m++) {
                if (is_word(t[m], "nowait")) out->lock_wait = 0;
                if (is_word(t[m], "wait") && m + 1 < t.size() && t[m + 1].kind == Tok::Number) {
                    long v = std::strtol(std::string(t[m + 1].text).c_str(), nullptr, 10);
                    // The wait is held between 0 and 86400 before it is narrowed to int, so a
                    // number too large for int cannot wrap: WAIT 100000 gives 86400.
                    out->lock_wait = v < 0 ? 0 : v > 86400 ? 86400 : int(v);
                }
            }
            // SQLite has no FOR UPDATE, so everything from FOR onwards goes; the request survives
            // in locked_read and lock_wait.
            for (size_t m = n; m < t.size(); m++) p.keep[m] = false;
            break;
        }
        for (size_t n = 0; n < t.size(); n++)
            if (p.keep[n] && (is_word(t[n], "from") || is_word(t[n], "join"))) {
                if (is_word(t[n], "join")) p.table_at(n + 1, true);
                else p.from_list(n + 1, true);
            }
    } else if (w(0, "insert") && w(1, "into")) {
        out->kind = Kind::Insert;
        // No alias is added for INSERT, as the name is followed by the column list, VALUES or a
        // query. The loop below handles the tables of INSERT ... SELECT.
        p.table_at(2, false);
        for (size_t n = 3; n < t.size(); n++)
            if (is_word(t[n], "from")) p.from_list(n + 1, true);
    } else if (w(0, "update")) {
        out->kind = Kind::Update;
        p.table_at(1, true);
        for (size_t n = 2; n < t.size(); n++)
            if (is_word(t[n], "from")) p.from_list(n + 1, true);
    } else if (w(0, "delete")) {
        out->kind = Kind::Delete;
        // Skips the optional FROM, and the scan for further FROMs starts after the table, so it
        // meets those of subqueries.
        size_t at = w(1, "from") ? 2 : 1;
        p.table_at(at, true);
        for (size_t n = at + 1; n < t.size(); n++)
            if (is_word(t[n], "from")) p.from_list(n + 1, true);
    } else if (w(0, "lock") && w(1, "table")) {
        out->kind = Kind::LockTable;
        // The grammar comes first: once it has passed, token 2 is known to be a name, and extra[2]
        // and bare can be relied on.
        if (int rc = whole(out->kind)) return rc;
        std::string bare;
        size_t after = p.table_at(2, false, &bare);
        out->object = p.extra[2].empty() ? quote(bare) : p.extra[2];
        for (size_t m = after; m < t.size(); m++)
            if (is_word(t[m], "nowait")) out->lock_wait = 0;
        // Returns no rows, but SQLite must still resolve the table to prepare it, so locking a
        // table that does not exist gives an error.
        out->sql = "SELECT 1 FROM " + out->object + " WHERE 0";
        return 0;
    } else if (w(0, "truncate") && w(1, "table")) {
        out->kind = Kind::Truncate;
        if (int rc = whole(out->kind)) return rc;
        std::string bare;
        p.table_at(2, false, &bare);
        out->object = p.extra[2].empty() ? quote(bare) : p.extra[2];
        out->sql = "DELETE FROM " + out->object;
        return 0;
    } else if (w(0, "analyze")) {
        out->kind = Kind::Ddl;
        if (w(1, "table") || w(1, "index")) {
            std::string bare;
            p.table_at(2, false, &bare);
            out->object = p.extra[2].empty() ? quote(bare) : p.extra[2];
            out->sql = "ANALYZE " + out->object;
        } else {
            out->sql = "ANALYZE";
        }
        return 0;
    } else if (w(0, "commit") || w(0, "rollback")) {
        out->kind = w(0, "commit") ? Kind::Commit : Kind::Rollback;
        // No SQL is set for transaction statements; the caller has to act on the kind.
        return whole(out->kind);
    } else if (w(0, "set") && w(1, "transaction") && w(2, "read") && w(3, "only")) {
        out->kind = Kind::SetTransactionReadOnly;
        return whole(out->kind);
    } else if (w(0, "alter") && w(1, "session")) {
        out->kind = Kind::Accepted;
        return 0;
    } else if ((w(0, "create") || w(0, "alter") || w(0, "drop")) && w(1, "user")) {
        out->kind = w(0, "create") ? Kind::CreateUser : w(0, "alter") ? Kind::AlterUser : Kind::DropUser;
        if (int rc = whole(out->kind)) return rc;
        words();
        return 0;
    } else if ((w(0, "create") || w(0, "drop")) && w(1, "role")) {
        out->kind = w(0, "create") ? Kind::CreateRole : Kind::DropRole;
        if (int rc = whole(out->kind)) return rc;
        words();
        return 0;
    } else if (w(0, "grant") || w(0, "revoke")) {
        out->kind = w(0, "grant") ? Kind::Grant : Kind::Revoke;
        if (int rc = whole(out->kind)) return rc;
        words();
        // The object of an object grant, qualified like a table.
        for (size_t n = 1; n < t.size(); n++)
            if (is_word(t[n], "on")) {
                std::string bare;
                p.table_at(n + 1, false, &bare);
                std::string q = p.extra[n + 1];
                // Here object is stored without its outer quotes, as scott.emp, whereas LOCK
                // TABLE, TRUNCATE and ANALYZE store it quoted for use in SQL. Code that reads it
                // must know which kind it has.
                out->object = q.empty() ? bare : q.substr(1, q.size() - 2);
                break;
            }
        return 0;
    } else if (int rc = 0; w(0, "alter") && w(1, "table") && alter_table_rewrite(text, user, out, e, &rc)) {
        // The call gets the original text, not the tokens or the Pass. When it returns false the
        // chain goes on, and the ALTER TABLE has just its table name qualified further down.
        return rc;   // column changes: oci_alter.cpp
    } else if (w(0, "create") && w(1, "table")) {
        out->kind = Kind::Ddl;
        size_t after = p.table_at(2, false);
        // Without a '(' after the name, as in CREATE TABLE t AS SELECT, there are no column types
        // to convert.
        if (p.punct(after, '(')) column_types(p, after);
    } else if (w(0, "create") && (w(1, "index") || (w(1, "unique") && w(2, "index")))) {
        out->kind = Kind::Ddl;
        // CREATE UNIQUE INDEX has one word more in front of the name.
        size_t at = w(1, "index") ? 2 : 3;
        size_t after = p.table_at(at, false);
        if (w(after, "on")) p.table_at(after + 1, false);
        drop_after_list(p, after);
    } else if (w(0, "drop") && w(1, "index")) {
        out->kind = Kind::Ddl;
        p.table_at(2, false);
    } else if (w(0, "drop") && w(1, "table")) {
        out->kind = Kind::Ddl;
        size_t after = p.table_at(2, false);
        for (size_t m = after; m < t.size(); m++) p.keep[m] = false;   // CASCADE CONSTRAINTS, PURGE
    } else if ((w(0, "create") || w(0, "drop") || w(0, "alter")) && (w(1, "view") || w(1, "table"))) {
        out->kind = Kind::Ddl;
        p.table_at(2, false);
    } else {
        out->kind = Kind::Ddl;
    }

    // Functions, three-part column names, LIKE's escape character.
    for (size_t n = 0; n < t.size(); n++) {
        // An empty character literal is NULL in this dialect.
        if (p.keep[n] && p.extra[n].empty() && t[n].kind == Tok::String && t[n].text == "''") p.extra[n] = "NULL";
        // Dropped tokens and those that already have a replacement are left alone, so a table name
        // set by table_at() is not overwritten. Quoted names are skipped as well: "NVL" in quotes
        // is a name, not the function.
        if (!p.keep[n] || !p.extra[n].empty() || t[n].kind != Tok::Word) continue;
        // The parenthesis separates a function from a column of the same name: nvl(a, b) becomes
        // ifnull(a, b), while a column nvl stays. SYSDATE is the other way round, a word without
        // parentheses that becomes a call.
        bool call = p.punct(n + 1, '(');
        if (call && is_word(t[n], "nvl")) p.extra[n] = "ifnull";
        else if (call && is_word(t[n], "chr")) p.extra[n] = "char";
        else if (call && is_word(t[n], "to_date")) p.extra[n] = "oci_to_date";
        else if (!call && is_word(t[n], "sysdate")) p.extra[n] = "oci_sysdate()";
        else if (is_word(t[n], "like") && n + 1 < t.size() &&
                 (out->kind == Kind::Select || out->kind == Kind::Update || out->kind == Kind::Delete)) {
            // SQLite's LIKE has no escape character unless one is named, so backslash is named
            // here, tied to the token that ends the pattern: in LIKE :pat that is pat, not the
            // colon. A statement with its own ESCAPE keeps it.
            size_t op = p.punct(n + 1, ':') && n + 2 < t.size() ? n + 2 : n + 1;   // a bind is two tokens
            if (!w(op + 1, "escape"))
                p.extra[op] = p.extra[op].empty() ? " ESCAPE '\\'" : p.extra[op] + " ESCAPE '\\'";
        }
        else if (p.punct(n + 1, '.') && n + 3 < t.size() && is_name(t[n + 2]) && p.punct(n + 3, '.') &&
                 p.qualified.count(name_of(t[n]) + "." + name_of(t[n + 2])))
            p.keep[n] = p.keep[n + 1] = false;
    }
    out->sql = join(t, p.keep, p.extra);
    // Must follow join(), because outer_joins() finds its items by the aliases that the rewrite
    // has just written out.
    if (out->kind == Kind::Select) out->sql = outer_joins(out->sql);
    return 0;
}

}  // namespace oci
