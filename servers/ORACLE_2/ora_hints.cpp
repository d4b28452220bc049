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
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_table.h"

namespace {

QdbHintTexts statement_record;
std::string statement_hint, statement_trailing;

}  // namespace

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
    if (ora_env.first_rows_hint == 0)
        return "";
    if (ora_env.first_rows_hint == 1)
        return "FIRST_ROWS";
    char out[32];
    std::snprintf(out, sizeof out, "%s(%d)", "FIRST_ROWS", ora_server.array_fetch);
    return out;
}

QdbHintTexts *oracle_hints(int kind, const OraHintRequest &r)
{
    dbs_debug("\nGenerating oracle hints");
    statement_record = QdbHintTexts{};
    statement_hint.clear();
    statement_trailing.clear();
    std::string text;
    if (kind == 1) {
        if (r.row_lock) {
            int timeout = ora_env.timeout[ORA_TO_SELECT];
            if (timeout == 0) {
                statement_trailing = "NOWAIT";
                statement_record.flags |= QDB_H_TRAILING;
            } else if (OracleServerVersion[0] >= 9) {
                statement_trailing = "WAIT " + std::to_string(timeout);
                statement_record.flags |= QDB_H_TRAILING;
            }
        }
        if (r.simple) {
            const DbsIndex *x = r.table ? get_index_for_simple_statement(r.table, r.keys) : nullptr;
            if (x)
                text = " " + ora_hint_from_index(r.table, "a", x, 0);
            else
                text = ora_first_rows_text();
        } else {
            text = "FIRST_ROWS";
            if (r.index && r.index_table)
                text += " " + ora_hint_from_index(r.index_table, r.alias, r.index, r.direction);
        }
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
        char comment[600];
        std::snprintf(comment, sizeof comment, "%s %s %s", "/*+", text.c_str(), "*/");
        statement_hint = comment;
        statement_record.hint = statement_hint.c_str();
    }
    if (statement_record.flags & QDB_H_TRAILING)
        statement_record.trailing = statement_trailing.c_str();
    dbs_debug("\nOracle hints: (stat %#o)", static_cast<unsigned>(statement_record.flags));
    dbs_debug("\n\tkeyword  : '%s'", statement_record.hint ? statement_record.hint : "");
    dbs_debug("\n\ttrailing : '%s'", statement_record.trailing ? statement_record.trailing : "");
    return statement_record.flags ? &statement_record : nullptr;
}

int oracle_hints_for_subquery(void *, void *, void *)
{
    // Subqueries carry hints only from the query's own hint list, which
    // this layer does not translate yet: none.
    return 0;
}
