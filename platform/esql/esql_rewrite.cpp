// The statement rewriter: a tokenizer and a few rewrites on its tokens.
// Literals and quoted names are single tokens, copied byte for byte.
#include "platform/esql/esql_rewrite.h"

#include <cctype>
#include <cstdlib>

#include "platform/esql/sqltoken.h"

namespace {

using namespace sqltok;

EsqlWord word_of(const Token &t)
{
    EsqlWord w;
    if (t.kind == Tok::Quoted) {
        w.quoted = true;
        for (size_t i = 1; i + 1 < t.text.size(); i++) {
            w.text += t.text[i];
            if (t.text[i] == '"') i++;   // a doubled quote stands for one
        }
        return w;
    }
    for (char ch : t.text) w.text += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return w;
}

// The parenthesised list that follows position `from` of the kept tokens:
// DATETIME YEAR TO SECOND columns become TEXT (their text form),
// CHAR(n) and NCHAR(n) compare without their trailing blanks, and what
// follows the list (storage clauses, fragmentation) is the server's own.
void rewrite_column_list(const std::vector<Token> &t, std::vector<bool> &keep, const std::vector<size_t> &k,
                         size_t from, std::vector<std::string> &extra)
{
    size_t open = 0;
    while (from < k.size() && !is_punct(t[k[from]], '(')) from++;
    if (from >= k.size()) return;
    open = from;
    int depth = t[k[open]].depth;
    size_t close = k.size();
    for (size_t n = open + 1; n < k.size(); n++)
        if (is_punct(t[k[n]], ')') && t[k[n]].depth == depth) {
            close = n;
            break;
        }
    if (close == k.size()) return;
    for (size_t n = open + 1; n < close; n++) {
        const Token &a = t[k[n]];
        if (a.depth != depth + 1) continue;
        if (is_word(a, "datetime") && n + 3 < close && is_word(t[k[n + 1]], "year") && is_word(t[k[n + 2]], "to") &&
            is_word(t[k[n + 3]], "second")) {
            extra[k[n]] = "TEXT";
            keep[k[n + 1]] = keep[k[n + 2]] = keep[k[n + 3]] = false;
            n += 3;
        } else if ((is_word(a, "char") || is_word(a, "nchar")) && n + 3 < close && is_punct(t[k[n + 1]], '(') &&
                   t[k[n + 2]].kind == Tok::Number && is_punct(t[k[n + 3]], ')')) {
            extra[k[n + 3]] = " COLLATE RTRIM";
            n += 3;
        }
    }
    for (size_t n = close + 1; n < k.size(); n++) keep[k[n]] = false;
}

// MATCHES becomes GLOB; a LIKE without ESCAPE takes the backslash as its
// escape character.
void rewrite_patterns(const std::vector<Token> &t, const std::vector<bool> &keep, const std::vector<size_t> &k,
                      std::vector<std::string> &extra)
{
    for (size_t n = 0; n < k.size(); n++) {
        const Token &a = t[k[n]];
        if (!keep[k[n]]) continue;
        if (is_word(a, "matches")) {
            extra[k[n]] = "GLOB";
            continue;
        }
        if (!is_word(a, "like") || n + 1 >= k.size()) continue;
        // The operand: one token (a bind, literal or name).
        size_t op = n + 1;
        if (op + 1 < k.size() && is_word(t[k[op + 1]], "escape")) continue;
        extra[k[op]] = " ESCAPE '\\'";
    }
}

// The name after position i, skipping "if not exists" / "if exists".
std::string object_after(const std::vector<Token> &t, const std::vector<bool> &keep, size_t i)
{
    for (; i < t.size(); i++) {
        if (!keep[i]) continue;
        if (is_word(t[i], "if") || is_word(t[i], "not") || is_word(t[i], "exists")) continue;
        if (t[i].kind == Tok::Word || t[i].kind == Tok::Quoted) return word_of(t[i]).text;
        break;
    }
    return {};
}

// Same column name, ignoring case.
bool same_name(const Token &a, const Token &b)
{
    if (a.text.size() != b.text.size()) return false;
    for (size_t i = 0; i < a.text.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a.text[i])) != std::tolower(static_cast<unsigned char>(b.text[i])))
            return false;
    return true;
}

// The seek form of a query whose WHERE begins with a key position "a OP ?
// OR a = ? AND": OP > or >= reads forward, < or <= backward. Every "?"
// gets its number, so that the bound can name the first parameter again.
//
// A position over one column is bounded by that column ("a >= ?1 AND
// (...)"). One over several columns of the same direction ("a > ? OR a = ?
// AND (b > ? OR b = ? AND (c >= ?))") is bounded by them all as a row
// value, "(a, b, c) >= (?1, ?3, ?5) AND +(...)": with a first column that
// many rows share, a bound on it alone leaves the database to walk all of
// them up to the position. The unary plus keeps the condition as it is
// while the database takes the row value as the range of the index. Either
// bound is implied by the condition when every pair of position parameters
// holds the same value (seek_pairs), so the rows are the query's own.
//
// Where the WHERE is nothing but the position, every level but the last
// strict ("a > ? OR a = ? AND (b > ? OR b = ? AND (c >= ?))"), the
// condition with its pairs holding the same values is the row value's
// comparison itself, with the last level's operator: the database compares
// a row value column by column, in the order and with the unknowns of the
// OR chain. The seek form is then the row value alone, "(a, b, c) >= (?1,
// ?3, ?5)", and the database does not check the chain again on every row.
void make_seek(const std::vector<Token> &t, const std::vector<bool> &keep, const std::vector<std::string> &extra,
               EsqlRewrite *out)
{
    std::vector<size_t> k;
    for (size_t i = 0; i < t.size(); i++)
        if (keep[i]) k.push_back(i);
    auto at = [&](size_t n) -> const Token * { return n < k.size() ? &t[k[n]] : nullptr; };
    size_t where = k.size();
    for (size_t n = 0; n < k.size(); n++)
        if (t[k[n]].depth == 0 && is_word(t[k[n]], "where")) {
            where = n;
            break;
        }
    if (where == k.size()) return;
    size_t n = where + 1;
    const Token *column = at(n);
    if (!column || column->kind != Tok::Word || column->depth != 0) return;
    const Token *op = at(++n);
    if (!op || !(is_punct(*op, '>') || is_punct(*op, '<'))) return;
    const bool forward = is_punct(*op, '>');
    const char *bound = forward ? ">=" : "<=";
    const bool strict = !(at(n + 1) && is_punct(*at(n + 1), '=') && !at(n + 1)->space_before);
    if (!strict) ++n;
    const Token *first = at(++n), *word_or = at(++n), *again = at(++n), *eq = at(++n), *second = at(++n),
                *word_and = at(++n);
    if (!first || !is_punct(*first, '?') || !word_or || !is_word(*word_or, "or") || !again ||
        again->kind != Tok::Word || !eq || !is_punct(*eq, '=') || !second || !is_punct(*second, '?') || !word_and ||
        !is_word(*word_and, "and") || !same_name(*column, *again))
        return;
    // The deeper levels of the position, as far as they read the same way:
    // a column, its comparison and parameter, and its "OR c = ? AND".
    struct Level {
        const Token *column, *first, *second;
        size_t column_at, or_at;   // positions in k; or_at k.size() for none
        size_t first_at;
        bool strict;               // "a > ?", not "a >= ?"
        bool parenthesised;        // "(" before its column
    };
    std::vector<Level> levels{{column, first, second, where + 1, n - 4, n - 5, strict, false}};
    for (size_t m = n + 1; levels.back().second;) {
        const bool parenthesised = at(m) && is_punct(*at(m), '(');
        if (parenthesised) ++m;
        const size_t column_at = m;
        const Token *c = at(m), *o = at(m + 1);
        if (!c || c->kind != Tok::Word || !o || !is_punct(*o, forward ? '>' : '<')) break;
        m += 2;
        const bool level_strict = !(at(m) && is_punct(*at(m), '=') && !at(m)->space_before);
        if (!level_strict) ++m;
        const Token *f = at(m);
        if (!f || !is_punct(*f, '?')) break;
        levels.push_back({c, f, nullptr, column_at, k.size(), m, level_strict, parenthesised});
        const Token *w_or = at(m + 1), *a = at(m + 2), *e = at(m + 3), *s = at(m + 4), *w_and = at(m + 5);
        if (w_or && is_word(*w_or, "or") && a && a->kind == Tok::Word && same_name(*c, *a) && e && is_punct(*e, '=') &&
            s && is_punct(*s, '?') && w_and && is_word(*w_and, "and")) {
            levels.back().second = s;
            levels.back().or_at = m + 1;
            m += 6;
        }
    }
    // The end of the WHERE: the first clause word after it at depth 0.
    size_t end = k.size();
    for (size_t m = where + 1; m < k.size(); m++) {
        const Token &a = t[k[m]];
        if (a.depth == 0 && (is_word(a, "order") || is_word(a, "group") || is_word(a, "having") ||
                             is_word(a, "union") || is_word(a, "limit") || is_word(a, "into"))) {
            end = m;
            break;
        }
    }
    // A level implies its bound only while no other OR joins its
    // comparisons ("a > ? OR a = ? AND (...) OR x = ?" holds rows below the
    // position): such a level and those inside it give no bound.
    for (size_t l = 0; l < levels.size(); l++) {
        const int depth = t[k[levels[l].column_at]].depth;
        bool alone = true;
        for (size_t m = levels[l].column_at + 1; alone && m < end && t[k[m]].depth >= depth; m++)
            if (t[k[m]].depth == depth && is_word(t[k[m]], "or") && m != levels[l].or_at) alone = false;
        if (alone) continue;
        if (l == 0) return;
        levels.resize(l);
        break;
    }
    std::vector<std::string> seek = extra;
    std::vector<int> first_numbers(levels.size(), 0);
    std::vector<std::pair<int, int>> pairs(levels.size(), {-1, -1});
    int number = 0;
    for (size_t m = 0; m < k.size(); m++) {
        const Token &a = t[k[m]];
        if (!is_punct(a, '?')) continue;
        // A numbered or named parameter of the text itself: left as it is.
        if (m + 1 < k.size() && !t[k[m + 1]].space_before && t[k[m + 1]].kind != Tok::Punct) return;
        if (!seek[k[m]].empty()) return;
        ++number;
        for (size_t l = 0; l < levels.size(); l++) {
            if (&a == levels[l].first) first_numbers[l] = number, pairs[l].first = number - 1;
            if (&a == levels[l].second) pairs[l].second = number - 1;
        }
        seek[k[m]] = "?" + std::to_string(number);
    }
    out->seek_first = pairs[0].first;
    out->seek_second = pairs[0].second;
    std::string &w = seek[k[where]];
    if (!w.empty()) return;
    std::string columns, values;
    for (size_t l = 0; l < levels.size(); l++) {
        columns += (l ? ", " : "") + std::string(levels[l].column->text);
        values += (l ? ", ?" : "?") + std::to_string(first_numbers[l]);
    }
    for (const auto &pair : pairs)
        if (pair.second >= 0) out->seek_pairs.push_back(pair);
    // The WHERE as the position alone: the levels one inside the other, each
    // in its parentheses, closed right after the last one's parameter.
    bool only = levels.size() >= 2 && !levels.back().second;
    for (size_t l = 0; only && l < levels.size(); l++)
        only = (l + 1 == levels.size() || levels[l].strict) && (l == 0 || levels[l].parenthesised);
    for (size_t m = levels.back().first_at + 1; only && m < end; m++) only = is_punct(t[k[m]], ')');
    if (only && levels.back().first_at + levels.size() == end) {
        const char *compare = levels.back().strict ? (forward ? ">" : "<") : bound;
        w = " (" + columns + ") " + compare + " (" + values + ")";
        std::vector<bool> shown = keep;
        for (size_t m = where + 1; m < end; m++) shown[k[m]] = false;
        out->seek_sql = join(t, shown, seek);
        return;
    }
    if (levels.size() == 1)
        w = " " + std::string(column->text) + " " + bound + " ?" + std::to_string(first_numbers[0]) + " AND (";
    else
        w = " (" + columns + ") " + bound + " (" + values + ") AND +(";
    std::string &last = seek[k[end - 1]];
    if (last.empty()) last = " )";
    else last += " )";
    out->seek_sql = join(t, keep, seek);
}

}  // namespace

int esql_rewrite(std::string_view text, EsqlRewrite *out)
{
    *out = EsqlRewrite{};
    std::vector<Token> t;
    if (tokenize(text, t) != 0) return -1;
    std::vector<bool> keep(t.size(), true);
    // A closing semicolon is no part of the statement.
    while (!t.empty() && is_punct(t.back(), ';')) {
        t.pop_back();
        keep.pop_back();
    }
    if (t.empty()) return 0;

    // Owner qualifiers: a quoted name or the word informix before a dot.
    for (size_t i = 0; i + 1 < t.size(); i++)
        if ((t[i].kind == Tok::Quoted || is_word(t[i], "informix")) && is_punct(t[i + 1], '.') && keep[i] &&
            i + 2 < t.size() && (t[i + 2].kind == Tok::Word || t[i + 2].kind == Tok::Quoted)) {
            keep[i] = keep[i + 1] = false;
            t[i + 2].space_before = t[i + 2].space_before || t[i].space_before;
        }

    // The first kept token and the one after it.
    std::vector<size_t> k;
    for (size_t i = 0; i < t.size(); i++)
        if (keep[i]) k.push_back(i);
    auto word_at = [&](size_t n, std::string_view w) { return n < k.size() && is_word(t[k[n]], w); };

    out->kind = ESQL_K_OTHER;
    std::string limit;
    std::vector<std::string> extra(t.size());
    if (word_at(0, "select") || word_at(0, "with")) {
        out->kind = ESQL_K_SELECT;
        // SELECT FIRST n: LIMIT n at the end.
        if (word_at(0, "select") && word_at(1, "first") && k.size() > 2 && t[k[2]].kind == Tok::Number) {
            limit = std::string(t[k[2]].text);
            keep[k[1]] = keep[k[2]] = false;
        }
        // FOR UPDATE [OF ...] and FOR READ ONLY end the statement.
        for (size_t n = 0; n + 1 < k.size(); n++) {
            const Token &a = t[k[n]];
            if (a.depth != 0 || !is_word(a, "for")) continue;
            bool update = is_word(t[k[n + 1]], "update");
            bool read_only = is_word(t[k[n + 1]], "read") && word_at(n + 2, "only");
            if (!update && !read_only) continue;
            out->locked_read = update;
            for (size_t m = n; m < k.size(); m++) keep[k[m]] = false;
            break;
        }
    } else if (word_at(0, "insert")) {
        out->kind = ESQL_K_INSERT;
    } else if (word_at(0, "update") && word_at(1, "statistics")) {
        out->sql = "ANALYZE";
        return 0;
    } else if (word_at(0, "update")) {
        out->kind = ESQL_K_UPDATE;
    } else if (word_at(0, "delete")) {
        out->kind = ESQL_K_DELETE;
    } else if (word_at(0, "lock") && word_at(1, "table")) {
        out->kind = ESQL_K_LOCK_TABLE;
        out->object = object_after(t, keep, k[1] + 1);
    } else if (word_at(0, "unlock") && word_at(1, "table")) {
        out->kind = ESQL_K_UNLOCK_TABLE;
        out->object = object_after(t, keep, k[1] + 1);
    } else if (word_at(0, "set") && word_at(1, "lock") && word_at(2, "mode") && word_at(3, "to")) {
        out->kind = ESQL_K_LOCK_MODE;
        if (word_at(4, "not") && word_at(5, "wait") && k.size() == 6) {
            out->lock_wait = SQC_DEFAULT_LOCK_WAIT;
        } else if (word_at(4, "wait") && k.size() == 5) {
            out->lock_wait = SQC_WAIT_FOREVER;
        } else if (word_at(4, "wait") && k.size() == 6 && t[k[5]].kind == Tok::Number) {
            char *end = nullptr;
            std::string n(t[k[5]].text);
            long v = std::strtol(n.c_str(), &end, 10);
            if (*end || v < 0 || v > 86400 * 365) out->kind = ESQL_K_OTHER;   // SQLite refuses it
            else out->lock_wait = static_cast<int>(v);
        } else {
            out->kind = ESQL_K_OTHER;
        }
    } else if (word_at(0, "set") &&
               (word_at(1, "isolation") || word_at(1, "explain") || word_at(1, "role") ||
                word_at(1, "deferred_prepare"))) {
        out->kind = ESQL_K_ACCEPTED;
    } else if ((word_at(0, "begin") || word_at(0, "commit") || word_at(0, "rollback")) &&
               (k.size() == 1 || (k.size() == 2 && (word_at(1, "work") || word_at(1, "transaction"))))) {
        out->kind = word_at(0, "begin") ? ESQL_K_BEGIN : word_at(0, "commit") ? ESQL_K_COMMIT : ESQL_K_ROLLBACK;
    } else if (word_at(0, "create") && (word_at(1, "table") || (word_at(1, "temp") && word_at(2, "table")))) {
        out->kind = ESQL_K_CREATE_TABLE;
        size_t at = word_at(1, "temp") ? 2 : 1;
        out->object = object_after(t, keep, k[at] + 1);
        rewrite_column_list(t, keep, k, at + 1, extra);
    } else if (word_at(0, "drop") && word_at(1, "table")) {
        out->kind = ESQL_K_DROP_TABLE;
        out->object = object_after(t, keep, k[1] + 1);
    } else if (word_at(0, "create") && (word_at(1, "index") || word_at(2, "index") || word_at(3, "index"))) {
        // CREATE [UNIQUE] [CLUSTER] INDEX: the clustering is the server's.
        for (size_t n = 1; n < 3 && n < k.size(); n++)
            if (word_at(n, "cluster")) keep[k[n]] = false;
        rewrite_column_list(t, keep, k, 1, extra);
    } else if ((word_at(0, "create") || word_at(0, "drop")) && word_at(1, "role")) {
        out->kind = word_at(0, "create") ? ESQL_K_CREATE_ROLE : ESQL_K_DROP_ROLE;
        out->object = object_after(t, keep, k[1] + 1);
    } else if (word_at(0, "grant") || word_at(0, "revoke")) {
        out->kind = word_at(0, "grant") ? ESQL_K_GRANT : ESQL_K_REVOKE;
        for (size_t n = 1; n < k.size(); n++) {
            const Token &w = t[k[n]];
            if (w.kind == Tok::Word || w.kind == Tok::Quoted) out->words.push_back(word_of(w));
            else if (w.kind != Tok::Punct || !is_punct(w, ',')) out->words.push_back({std::string(w.text), false});
        }
    }
    if (out->kind == ESQL_K_SELECT || out->kind == ESQL_K_UPDATE || out->kind == ESQL_K_DELETE)
        rewrite_patterns(t, keep, k, extra);
    out->sql = join(t, keep, extra);
    if (out->kind == ESQL_K_SELECT) make_seek(t, keep, extra, out);
    if (!limit.empty()) {
        out->sql += " LIMIT " + limit;
        if (!out->seek_sql.empty()) out->seek_sql += " LIMIT " + limit;
    }
    return 0;
}
