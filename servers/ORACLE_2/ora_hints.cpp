// Optimizer hints of the Oracle layer: the hint comment after SELECT,
// UPDATE or DELETE naming the optimizer goal and the index, and the
// lock-wait clause at the end of a SELECT ... FOR UPDATE.
#include "servers/ORACLE_2/ora_hints.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_hints.h"
#include "lib/qp/qp.h"
#include "lib/qp/qs.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_table.h"

namespace {

// Builds the optimizer hint comment and the lock-wait clause for a statement and hands them out as
// a QdbHintTexts record. oracle_hints serves whole statements and takes its SELECT text from
// oracle_select_hint; oracle_hints_for_subquery uses only the hints written in the subquery. The
// records point into the strings kept here, so a result is valid only until the next call of the
// same function. Subqueries have their own record and string, so building their hints leaves the
// statement's result intact.
QdbHintTexts statement_record, subquery_record;
std::string statement_hint, statement_trailing, subquery_hint;

// The query's own hints that choose a plan: an index list, an optimizer
// goal, a free text or ORDERED (the driver does not link the query
// compiler's own test of them).
bool has_plan_hints(const QueryHints *h)
{
    return h && ((h->index_hints && h->index_hints->first) || h->row_mode > 0 || h->string_hint || h->ordered);
}

}  // namespace

// Gives for example "INDEX_DESC(a IX1)" for direction 2, or an empty string when table, index or
// index name is missing. Directions other than 1 and 2 use the lower-case word, which Oracle reads
// the same way.
std::string ora_hint_from_index(const DbsTableDD *dd, const char *alias, const DbsIndex *index, int direction)
{
    if (!dd || !index)
        return "";
    const char *name = mk_index_name(dd, index->number);
    if (!name) {
        // A table name without owner: no hint rather than a wrong one.
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
        return "";
    }
    const char *word = direction == 2 ? "INDEX_DESC" : direction == 1 ? "INDEX" : "index";
    char out[400];
    std::snprintf(out, sizeof out, "%s(%s %s)", word, alias ? alias : "", name);
    return out;
}

std::string ora_first_rows_text(void)
{
    // The setting selects the form: 0 gives no goal, 1 the plain FIRST_ROWS, and any other value
    // adds the array size, so an array_fetch of 100 gives "FIRST_ROWS(100)".
    if (ora_env.first_rows_hint == 0)
        return "";
    if (ora_env.first_rows_hint == 1)
        return "FIRST_ROWS";
    char out[32];
    std::snprintf(out, sizeof out, "%s(%d)", "FIRST_ROWS", ora_server.array_fetch);
    return out;
}

// Appends to out in a fixed order: free text, goal, ORDERED, index lists. Each part brings its own
// leading blank, except a goal that comes first. The return value is 0 in every case.
int ora_hint_from_qp_hints(const QueryHints *h, std::string *out)
{
    if (!h || !out)
        return 0;
    if (h->string_hint) {
        // The text goes inside the hint comment: one that would end the
        // comment early is left out rather than change the statement.
        if (std::strstr(h->string_hint, "*/"))
            dbs_debug("\nString hint left out: it ends the hint comment");
        else
            *out += std::string(" ") + h->string_hint;
    }
    // Mode 1 follows the first_rows_hint setting and may add nothing; mode 2 is ALL_ROWS. Other
    // modes add no goal.
    if (h->row_mode == 1 || h->row_mode == 2) {
        std::string goal = h->row_mode == 2 ? std::string("ALL_ROWS") : ora_first_rows_text();
        if (!goal.empty()) {
            if (!out->empty())
                *out += ' ';
            *out += goal;
        }
    }
    if (h->ordered)
        *out += " ORDERED";
    if (h->index_hints) {
        for (QpListNode *n = h->index_hints->first; n; n = n->next) {
            auto *x = static_cast<const QpsIndexHint *>(n->item);
            if (!x || !x->table || !x->table->dictionary)
                continue;
            // One hint per table with all its index names, such as " INDEX_DESC(a IX1 IX2)" for
            // flag 2. Names that cannot be built are left out; with none left, "INDEX(a)" lets
            // Oracle choose among the table's indexes.
            const char *word = x->flag == 1 ? "INDEX_ASC" : x->flag == 2 ? "INDEX_DESC" : "INDEX";
            char head[64];
            std::snprintf(head, sizeof head, " %s(%s", word, x->table->alias);
            *out += head;
            for (int i = 0; x->index && i < x->count; ++i) {
                const char *name = mk_index_name(x->table->dictionary, x->index[i]);
                if (name)
                    *out += std::string(" ") + name;
            }
            *out += ")";
        }
    }
    return 0;
}

std::string oracle_select_hint(const OraHintRequest &r)
{
    std::string text;
    // A simple statement gets either an index hint or the configured goal. The hint addresses the
    // table by the alias "a", so the statement text has to use that alias for Oracle to apply it.
    if (r.simple) {
        const DbsIndex *x = r.table ? get_index_for_simple_statement(r.table, r.keys) : nullptr;
        if (x)
            text = " " + ora_hint_from_index(r.table, "a", x, 0);
        else
            text = ora_first_rows_text();
        return text;
    }
    if (r.hints && r.hints->no_hints)
        return "";
    // The query's own hints replace the default below altogether, even when they yield no text, as
    // with a free text that was left out.
    if (has_plan_hints(r.hints)) {
        ora_hint_from_qp_hints(r.hints, &text);
        return text;
    }
    text = "FIRST_ROWS";
    if (r.index && r.index_table)
        text += " " + ora_hint_from_index(r.index_table, r.alias, r.index, r.direction);
    return text;
}

QdbHintTexts *oracle_hints(int kind, const OraHintRequest &r)
{
    dbs_debug("\nGenerating oracle hints");
    // Emptied on each call, so a clause from the previous statement cannot carry over into this
    // one.
    statement_record = QdbHintTexts{};
    statement_hint.clear();
    statement_trailing.clear();
    std::string text;
    if (kind == 1) {
        if (r.row_lock) {
            // For a locking SELECT, time-out 0 gives NOWAIT, and that is also what an unset
            // time-out gives. From version 9 on, 30 gives "WAIT 30"; older servers lack that
            // clause, so nothing is added.
            int timeout = ora_env.timeout[ORA_TO_SELECT];
            if (timeout == 0) {
                statement_trailing = "NOWAIT";
                statement_record.flags |= QDB_H_TRAILING;
            } else if (OracleServerVersion[0] >= 9) {
                statement_trailing = "WAIT " + std::to_string(timeout);
                statement_record.flags |= QDB_H_TRAILING;
            }
        }
        text = oracle_select_hint(r);
        // A single blank comes from a simple statement whose index name could not be built; it
        // counts as no hint.
        if (!text.empty() && text != " ")
            statement_record.flags |= QDB_H_SELECT;
    } else if ((kind == 3 || kind == 4) && r.simple && r.table) {
        const DbsIndex *x = get_index_for_simple_statement(r.table, r.keys);
        if (x) {
            text = ora_hint_from_index(r.table, "a", x, 0);
            if (!text.empty())
                statement_record.flags |= kind == 3 ? QDB_H_UPDATE : QDB_H_DELETE;
        }
    }
    if (statement_record.flags & (QDB_H_SELECT | QDB_H_UPDATE | QDB_H_DELETE)) {
        // "/*+ %s */": a free text may be as long as the query allows.
        statement_hint = std::string("/*+") + " " + text + " " + "*/";
        statement_record.hint = statement_hint.c_str();
    }
    // The pointer is taken only now, when statement_trailing has its final value.
    if (statement_record.flags & QDB_H_TRAILING)
        statement_record.trailing = statement_trailing.c_str();
    dbs_debug("\nOracle hints: (stat %#o)", static_cast<unsigned>(statement_record.flags));
    dbs_debug("\n\tkeyword  : '%s'", statement_record.hint ? statement_record.hint : "");
    dbs_debug("\n\ttrailing : '%s'", statement_record.trailing ? statement_record.trailing : "");
    // Null tells the caller that neither a hint nor a trailing clause applies.
    return statement_record.flags ? &statement_record : nullptr;
}

int oracle_hints_for_subquery(void *, void *subquery, void *out)
{
    auto **record = static_cast<QdbHintTexts **>(out);
    auto *s = static_cast<QpsSelect *>(subquery);
    // Cleared before any early return, so the caller reads null unless a hint was built.
    if (record)
        *record = nullptr;
    if (!s || !s->hints || !record)
        return 0;
    dbs_debug("\nGenerating oracle subquery hints");
    subquery_record = QdbHintTexts{};
    subquery_hint.clear();
    std::string text;
    // Unlike a whole statement, a subquery without plan hints of its own gets no default goal.
    if (!s->hints->no_hints)
        ora_hint_from_qp_hints(s->hints, &text);
    if (!text.empty()) {
        subquery_hint = std::string("/*+") + " " + text + " " + "*/";
        subquery_record.flags = QDB_H_SELECT;
        subquery_record.hint = subquery_hint.c_str();
        *record = &subquery_record;
    }
    dbs_debug("\nOracle subq hints: '%s'", subquery_hint.c_str());
    return 0;
}
