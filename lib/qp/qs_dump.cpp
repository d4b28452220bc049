// Query dumps of the query server and the evaluation plan of a query.
//
// Every line goes through qps_dump (3 blanks per level, nothing at all while
// the driver log's query classes are off), so a dump costs nothing in a
// driver that does not trace. The printers only read: a record they do not
// know is named by its kind, never followed.
#include "lib/qp/qs_dump.h"

#include <cstdio>
#include <cstring>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_dexpr.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"

// Turns the in-memory records of a query into two indented traces. qps_dump_all prints the
// query-wide data and hands the main select part to qps_dump_query, which goes on to tables,
// columns, the top view and its conditions. Conditions lead to operands, and operands lead back to
// subqueries, views and search records, so these printers are mutually recursive and rely on the
// level they pass down to come to an end. qps_print_QEP is the second way in: it walks the same
// top view but reports only the searches it finds there. Between calls nothing is kept here; only
// the cursors inside the hint and pruned lists move.
static constexpr const char *QS_DUMP_SOURCE = "lib/qp/qp_dump";

namespace {

// Either log class is enough. The three query-wide printers, qps_dump_query, qps_dump_all and
// qps_print_QEP, ask this first and so skip the whole walk; the smaller printers do not ask and
// leave the silence to qps_dump.
bool dump_on() { return (get_dbs_log() & (DBSLOG_QPS | DBSLOG_DUB)) != 0; }

void dump_illegal(int line) { qps_dump(0, "Illegal condition at %s:%d\n", QS_DUMP_SOURCE, line); }

// The result goes straight into a %s, so an operator without a name becomes an empty text instead
// of a null pointer.
const char *dump_oper_name(int code)
{
    const char *name = oper_name(code);
    return name ? name : "";
}

// The dictionary column's name wins over the name kept in the query's own column record, which
// serves only when there is no dictionary column. The result is never null, so callers can print
// it unchecked.
const char *dump_column_name(const QpsColumn *c)
{
    if (c->column)
        return c->column->name;
    return c->name ? c->name : "??";
}

// The child of a node is a condition or another list, and only QP_NODE_LEAF tells which; casting
// without that test would read one record as the other. Null comes back for a missing node, for a
// list node and for a leaf without a condition.
const QpCondition *dump_leaf(const QpExprNode *n)
{
    return n && (n->flags & QP_NODE_LEAF) ? static_cast<const QpCondition *>(n->child) : nullptr;
}

// The counterpart of dump_leaf for list nodes. A leaf gives null here even when its child is
// missing, so a caller that tries both functions in turn ends up with null and can skip the node.
const QpExprNode *dump_sublist(const QpExprNode *n)
{
    return n && !(n->flags & QP_NODE_LEAF) ? static_cast<const QpExprNode *>(n->child) : nullptr;
}

// The cut of a line: a plan or dump never writes more than this many
// nested levels, whatever a damaged tree holds.
constexpr int DUMP_MAX_LEVEL = 64;

}  // namespace

// ---------------------------------------------------------------- operands and conditions

void qps_dump_operand(QpOperand *o, int level)
{
    if (level > DUMP_MAX_LEVEL)
        return;
    if (!o) {
        qps_dump(level, "NIL\n");
        return;
    }
    switch (o->kind) {
    case QP_STRING: qps_dump(level, "String: '%s'\n", o->data ? static_cast<const char *>(o->data) : ""); return;
    case QP_LONG: qps_dump(level, "Long: %d\n", o->lval); return;
    case QP_DOUBLE:
        // 17 significant digits are enough to tell any two IEEE doubles apart, so 0.1 shows as
        // 0.10000000000000001 and not in a rounded form.
        qps_dump(level, "Double: %.17g\n", o->data ? static_cast<const QpDoubleValue *>(o->data)->value : 0.0);
        return;
    case QP_NULLVALUE: qps_dump(level, "NullValue\n"); return;
    case QP_SET: qps_dump(level, "Set\n"); return;
    case QP_SUBEXPR: {
        auto *e = static_cast<QpsSubExpr *>(o->data);
        if (!e) {
            qps_dump(level, "SubExpr NIL\n");
            return;
        }
        qps_dump(level, "SubExpr %s\n", dump_oper_name(e->oper));
        // An index expression has four operand slots, the other operators two. Reading four for
        // the others would go past what they use; empty slots, such as the second one of a
        // one-operand operator, are skipped without a line.
        int n = e->oper == QP_INDEX ? 4 : 2;
        for (int i = 0; i < n; ++i)
            if (e->op[i])
                qps_dump_operand(e->op[i], level + 1);
        return;
    }
    case QP_COMPNR_OPER: {
        auto *c = static_cast<QpsCompnrOper *>(o->data);
        qps_dump(level, "Compnr of\n");
        qps_dump_operand(c ? c->inner : nullptr, level + 1);
        return;
    }
    case QPS_COL:
    case QPS_GRP_COL:
        // qps_dump_column writes nothing for a null column, so the missing case is handled here to
        // keep a line in the dump.
        if (o->data)
            qps_dump_column(static_cast<QpsColumn *>(o->data), level);
        else
            qps_dump(level, "Column NIL\n");
        return;
    case QPS_COMBCOL:
    case QPS_COMBINED:
    case QPS_COMBINED_KEY: qps_dump_combined(static_cast<QpsCombined *>(o->data), level); return;
    case QPS_BINDVAR: {
        auto *b = static_cast<QpsBind *>(o->data);
        qps_dump(level, "Bind\n");
        qps_dump_operand(b ? b->value : nullptr, level + 1);
        return;
    }
    case QPS_SUBQUERY:
        qps_dump(level, "Subquery\n");
        if (o->data)
            qps_dump_query(static_cast<QpsSelect *>(o->data), level + 1);
        return;
    case QPS_TBLVIEW: qps_dump_tbl_view(static_cast<QpView *>(o->data), level); return;
    case QPS_SRCH_OPER: qps_dump_srch_oper(static_cast<QpsSrchOper *>(o->data), level); return;
    // The data is the search record, a QpsDbSearch, and not the DbExpr itself; qps_dump_db_expr
    // casts it accordingly.
    case QPS_DBSRCH: qps_dump_db_expr(o->data, level); return;
    case QPS_COMPNR_TBL: {
        auto *t = static_cast<QpsTable *>(o->data);
        qps_dump(level, "Compnr of table %s (%s)\n", t ? t->name : "", t ? t->alias : "");
        return;
    }
    case QP_INCOL: {
        auto *c = static_cast<QpsInputColumn *>(o->data);
        qps_dump(level, "Input column %d\n", c ? c->number : -1);
        return;
    }
    default: qps_dump(level, "Operand kind %d\n", o->kind); return;
    }
}

// Prints one condition in one of four forms. A search step, a permission step and the end-of-query
// mark have their own layout, because their operands are not plain values; everything else is
// shown as operand, operator, operand. These special cases must stay ahead of the general part and
// return.
void final_dump(QpCondition *c, int level)
{
    if (!c || level > DUMP_MAX_LEVEL)
        return;
    // The left operand of a search step is either an index or table scan search or a database
    // search. Another kind, or no operand at all, is reported as illegal and its data is left
    // alone.
    if (c->oper == QPS_SEARCH) {
        QpOperand *o = c->left;
        if (o && o->kind == QPS_SRCH_OPER)
            qps_dump_srch_oper(static_cast<QpsSrchOper *>(o->data), level + 1);
        else if (o && o->kind == QPS_DBSRCH)
            qps_dump_db_expr(o->data, level);
        else
            dump_illegal(__LINE__);
        return;
    }
    if (c->oper == QPS_PERM_OPER) {
        qps_dump(level, "Operand1: QpsPermCheck\n");
        qps_dump_operand(c->left, level + 1);
        qps_dump(level, "Operator: %s\n", dump_oper_name(c->oper));
        qps_dump(level, "Operand2: QpsPermData\n");
        // The right operand's data is taken as a table without looking at its kind, so whoever
        // builds a permission condition must put a QpsTable there. Without a dictionary the
        // physical company shows as -1.
        auto *t = c->right ? static_cast<QpsTable *>(c->right->data) : nullptr;
        if (t) {
            qps_dump(level, "table  : %s (%s)\n", t->name, t->alias);
            qps_dump(level, "pcompnr: %d, lcompnr: %d\n", t->dictionary ? t->dictionary->physical_company : -1,
                   t->logical_compnr);
        }
        return;
    }
    if (c->oper == QP_ENDQ) {
        qps_dump(level, "[%d] End of Query\n", level);
        return;
    }
    if (c->left) {
        qps_dump(level, "Operand1: \n");
        qps_dump_operand(c->left, level + 1);
    } else {
        qps_dump(level, "Operand1:  --\n");
    }
    qps_dump(level, "Operator: %s\n", dump_oper_name(c->oper));
    if (c->right) {
        qps_dump(level, "Operand2: \n");
        qps_dump_operand(c->right, level + 1);
    } else {
        qps_dump(level, "Operand2:  --\n");
    }
}

// Prints the nodes of one list in order. Leaves stay on the list's own level; a sublist gets a
// heading and its members go one level deeper. The outermost list gets no heading, as only the
// node that holds a list prints one.
void qps_dump_list(QpExprNode *list, int level)
{
    if (level > DUMP_MAX_LEVEL)
        return;
    for (QpExprNode *n = list; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            final_dump(static_cast<QpCondition *>(n->child), level);
        } else {
            auto *sub = static_cast<QpExprNode *>(n->child);
            // AND or OR is marked on the members and not on the node that holds them, so the
            // members must be searched before the heading is written. One OR member is enough:
            // kinds AND, OR, AND give "OR list", while an empty sublist gives "AND list".
            bool any_or = false;
            for (QpExprNode *m = sub; m; m = m->next)
                if ((m->flags & QP_NODE_KIND) == QP_NODE_OR)
                    any_or = true;
            qps_dump(level, "%s list\n", any_or ? "OR" : "AND");
            qps_dump_list(sub, level + 1);
        }
    }
}

// ---------------------------------------------------------------- object printers

void qps_dump_column(QpsColumn *c, int level)
{
    if (!c)
        return;
    qps_dump(level, "%s(%s).%s\n", c->table ? c->table->name : "", c->table ? c->table->alias : "", dump_column_name(c));
}

void qps_dump_idx_col(QpsColumn *column, int key, int mode, int equal, int order, QpOperand *operand, int level)
{
    qps_dump(level, "Index Col key %d mode %d equal %d order %d\n", key, mode, equal, order);
    qps_dump_column(column, level + 1);
    if (operand)
        qps_dump_operand(operand, level + 1);
}

void qps_dump_combined(QpsCombined *c, int level)
{
    if (!c || c->count == 0) {
        qps_dump(level, "NIL\n");
        return;
    }
    qps_dump(level, "Combined {\n");
    for (int i = 0; i < c->count; ++i) {
        qps_dump(level, "(%d) \n", i + 1);
        // A missing parts array or an empty slot still gets its number, followed by NIL from
        // qps_dump_operand, so the numbers keep matching the positions in the key.
        qps_dump_operand(c->parts ? c->parts[i] : nullptr, level + 1);
    }
    qps_dump(level, "}\n");
}

void qps_dump_tbl_view(QpView *v, int level)
{
    if (!v || level > DUMP_MAX_LEVEL)
        return;
    if (v->table)
        qps_dump(level, "Table View on '%s'\n", v->table->name);
    else
        qps_dump(level, "Table(s) View\n");
    if (v->row_limit > 0)
        qps_dump(level, "View returns at most %d rows\n", v->row_limit);
    qps_dump(level, "Expression:\n");
    qps_dump_list(v->conditions, level + 1);
}

// Writes a value as "name: [text] " without a line end, so that several values can share a line;
// the caller has to finish the line. Long values are cut to fit the 64-byte buffer: strings to 60
// characters, table alias and column name to 8 each.
static void dump_one_value(const char *name, QpOperand *o, int level)
{
    char text[64] = "";
    // A bind is replaced by the value it holds now, so the checks below see the real kind. Only
    // one step is taken: a bind inside a bind would print as "kind" with its number. A bind
    // without a value prints as "--".
    if (o && o->kind == QPS_BINDVAR && o->data)
        o = static_cast<QpsBind *>(o->data)->value;
    if (!o)
        std::snprintf(text, sizeof text, "--");
    else if (o->kind == QP_LONG)
        std::snprintf(text, sizeof text, "%d", o->lval);
    else if (o->kind == QP_STRING && o->data)
        std::snprintf(text, sizeof text, "%.60s", static_cast<const char *>(o->data));
    else if (o->kind == QP_DOUBLE && o->data)
        std::snprintf(text, sizeof text, "%g", static_cast<const QpDoubleValue *>(o->data)->value);
    else if ((o->kind == QPS_COL || o->kind == QPS_GRP_COL) && o->data)
        std::snprintf(text, sizeof text, "%.8s.%.8s", static_cast<QpsColumn *>(o->data)->table
                                                          ? static_cast<QpsColumn *>(o->data)->table->alias
                                                          : "",
                      dump_column_name(static_cast<QpsColumn *>(o->data)));
    else
        std::snprintf(text, sizeof text, "kind %d", o->kind);
    qps_dump(level, "%s: [%s] ", name, text);
}

// Prints a chain of search elements on the current line, each followed by its catenated parts. The
// name given by the caller goes before each value; with a null or empty name the element's own
// operator is used. The chain is cut after 1024 elements, which ends the loop even if the links
// run in a circle.
void dump_srch_parts(const char *name, QpsSrchElt *parts, int level)
{
    int guard = 0;
    for (QpsSrchElt *e = parts; e && guard < 1024; e = e->next, ++guard) {
        dump_one_value(name && *name ? name : dump_oper_name(e->oper), e->value, level);
        // Level 0 adds no blanks, so the catenated values follow their element directly, as in
        // "Equal: [5] Cat: [7] ".
        if (e->catenated)
            dump_cat_list(e->catenated, 0);
    }
}

void dump_cat_list(QpsSrchElt *parts, int level)
{
    int guard = 0;
    for (QpsSrchElt *e = parts; e && guard < 1024; e = e->next, ++guard)
        dump_one_value("Cat", e->value, level);
}

// Prints a search on one table: a single line for a full table scan, otherwise a heading and the
// bounds for each key part. Logical and physical company both stand in the line because a table's
// dictionary may belong to another company than the one asked for; without a dictionary the
// physical one shows as 0.
void qps_dump_srch_oper(QpsSrchOper *s, int level)
{
    if (!s)
        return;
    QpsTable *t = s->table;
    const char *name = t ? t->name : "";
    int logic = t ? t->logical_compnr : 0;
    int physic = t && t->dictionary ? t->dictionary->physical_company : 0;
    if (s->mode == QPS_SRCH_FTS) {
        qps_dump(level, "SrchOper for FTS on %s compnr logic:%03d physic:%03d, index ", name, logic, physic);
        // Level 0 here continues the line begun just above, which was left without a line end.
        if (s->index)
            qps_dump(0, "%d\n", s->index->number);
        else
            qps_dump(0, "unknown\n");
        return;
    }
    qps_dump(level, "SrchOper for %s compnr logic:%03d physic:%03d, index %d (mode %d, flag %o)\n", name, logic, physic,
           s->index ? s->index->number : 0, s->mode, s->flags);
    for (int i = 0; s->parts && i < s->part_count; ++i) {
        const QpsSrchPart &p = s->parts[i];
        qps_dump(level + 1, "Field %s:\n", p.column ? p.column->name : "");
        if (p.equal) {
            dump_srch_parts("Equal", p.equal, level + 2);
            // The values above are written without a line end, so this closes their line; without
            // it the next bound would run on behind them.
            qps_dump(0, "\n");
        }
        if (p.lower) {
            dump_srch_parts("Lower", p.lower, level + 2);
            qps_dump(0, "\n");
        }
        if (p.upper) {
            dump_srch_parts("Upper", p.upper, level + 2);
            qps_dump(0, "\n");
        }
        // An equal value bounds the part on both sides, so neither open end is reported then. With
        // only a lower bound the part shows "Lower" and then "Maximum value", meaning the range is
        // open at the top.
        if (!p.equal && !p.lower)
            qps_dump(level + 2, "Minimum value: [%s] \n", p.column ? p.column->name : "");
        if (!p.equal && !p.upper)
            qps_dump(level + 2, "Maximum value: [%s] \n", p.column ? p.column->name : "");
    }
}

void qps_dump_db_expr(void *expression, int level)
{
    qps_dump(level, "DbExpr:\n");
    // The argument is the operand's data, a search record, from which the expression is reached.
    // The ORDER BY, GROUP BY and HAVING below come from the record's request, while tables,
    // conditions and columns come from the expression.
    auto *s = static_cast<QpsDbSearch *>(expression);
    DbExpr *e = s ? s->expr : nullptr;
    if (!e) {
        qps_dump(level + 1, "NIL\n");
        return;
    }
    qps_dump(level, "Tables:\n");
    for (int i = 0; e->tables && e->tables[i] && i < 256; ++i)
        qps_dump(level + 1, "Table %s (alias %s)\n", e->tables[i]->name, e->tables[i]->alias);
    qps_dump(level, "Expression:\n");
    qps_dump_list(e->in_list, level + 1);
    qps_dump(level, "OutCols:\n");
    // n_cmp is the end of the last of the three column groups, so this one loop covers external,
    // internal and compare columns.
    for (int i = 0; e->outcols && i < e->n_cmp; ++i)
        qps_dump_column(e->outcols[i], level + 1);
    const QdbSelectRequest &r = s->request;
    if (r.order && r.nr_order > 0) {
        char text[1024];
        size_t at = static_cast<size_t>(std::snprintf(text, sizeof text, "OrderBy:"));
        // An entry takes at most 15 characters, a blank, 11 for the number and 3 for the
        // direction, plus the closing zero. Asking for more than 16 free bytes keeps each entry
        // whole, and a long list simply ends early. Column 3 descending and then 1 ascending gives
        // "OrderBy: 3(D) 1(A)".
        for (int i = 0; i < r.nr_order && at + 16 < sizeof text; ++i)
            at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, " %d(%c)", r.order[i].column,
                                                    r.order[i].descending ? 'D' : 'A'));
        qps_dump(level, "%s\n", text);
    }
    if (r.group && r.nr_group > 0) {
        char text[1024];
        size_t at = static_cast<size_t>(std::snprintf(text, sizeof text, "GroupBy:"));
        for (int i = 0; i < r.nr_group && at + 12 < sizeof text; ++i)
            at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, " %d", r.group[i]));
        qps_dump(level, "%s\n", text);
    }
    if (r.having) {
        qps_dump(level, "Having:\n");
        qps_dump_list(r.having, level + 1);
    }
}

void qps_dump_hints(QueryHints *h, int level)
{
    if (!h)
        return;
    qps_dump(level, "Hints:\n");
    if (h->index_hints) {
        // The list's cursor is shared; the dump walks it from the start and
        // leaves it where a new walk starts anyway.
        for (auto *x = static_cast<QpsIndexHint *>(firstList(h->index_hints)); x;
             x = static_cast<QpsIndexHint *>(nextList(h->index_hints))) {
            char numbers[200] = "";
            size_t at = 0;
            // snprintf returns the length it wanted to write, so after a cut number the offset may
            // lie beyond the buffer. The test in the loop then fails before the remaining size is
            // computed again, which would otherwise wrap to a huge value.
            for (int i = 0; x->index && i < x->count && at + 8 < sizeof numbers; ++i)
                at += static_cast<size_t>(std::snprintf(numbers + at, sizeof numbers - at, "%d ", x->index[i]));
            qps_dump(level + 1, "Index: %sTable: %s %s", numbers, x->table ? x->table->name : "",
                   x->flag == 1 ? "Mode: ascending\n" : x->flag == 2 ? "Mode: descending\n" : "Mode: default\n");
        }
    }
    if (h->buffer_rows > 0)
        qps_dump(level + 1, "buffer %d rows\n", h->buffer_rows);
    // Three states: 1 switches array fetching on, 0 switches it off, and any other value means no
    // hint was given and prints nothing. Testing it as a plain boolean would lose the third state.
    if (h->array_fetch == 1)
        qps_dump(level + 1, "enable array fetching\n");
    else if (h->array_fetch == 0)
        qps_dump(level + 1, "disable array fetching\n");
    if (h->array_size > 0)
        qps_dump(level + 1, "array size %d\n", h->array_size);
    if (h->row_mode == 1)
        qps_dump(level + 1, "first rows\n");
    else if (h->row_mode == 2)
        qps_dump(level + 1, "all rows\n");
    if (h->string_hint)
        qps_dump(level + 1, "string hint: %s\n", h->string_hint);
    if (h->ordered)
        qps_dump(level + 1, "ordered\n");
    if (h->no_hints)
        qps_dump(level + 1, "hint: no hints\n");
}

// ---------------------------------------------------------------- a select part

void qps_dump_one_table(QpsTable *t, int level)
{
    qps_dump(level, "%s (%s) dep %d flag 0%o\n", t->name, t->alias, t->table_id, static_cast<unsigned>(t->flags));
    qps_dump(level, "Used columns\n");
    int guard = 0;
    // The limit of 100000 only ends a walk over a damaged, circular chain; the same limit guards
    // the table and having-column chains.
    for (QpsColumn *c = t->columns; c && guard < 100000; c = c->next, ++guard)
        qps_dump_column(c, level + 1);
}

void qps_dump_tables(QpsSelect *p, int level)
{
    if (!p->tables) {
        dump_illegal(__LINE__);
        return;
    }
    qps_dump(level, "Tables\n");
    int guard = 0;
    for (QpsTable *t = p->tables; t && guard < 100000; t = t->next, ++guard)
        qps_dump_one_table(t, level + 1);
}

void qps_dump_outcols(QpsSelect *p, int level)
{
    qps_dump(level, "Output Columns (total %d)\n", p->nr_outcols);
    for (int i = 0; p->outcols && i < p->nr_outcols; ++i)
        qps_dump_column(p->outcols[i], level + 1);
}

void qps_dump_having_columns(QpsSelect *p, int level)
{
    if (!p->grouped)
        return;
    qps_dump(level, "Having Columns\n");
    int guard = 0;
    for (QpsGroupedColumn *g = p->grouped; g && guard < 100000; g = g->next, ++guard)
        qps_dump_column(g->column, level + 1);
}

void qps_dump_groupby(QpsSelect *p, int level)
{
    if (p->nr_group && p->group) {
        char text[1024];
        size_t at = static_cast<size_t>(std::snprintf(text, sizeof text, "Group By Ids:"));
        for (int i = 0; i < p->nr_group && at + 12 < sizeof text; ++i)
            at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, " %d", p->group[i]));
        qps_dump(level, "%s\n", text);
    }
    if (p->having) {
        qps_dump(level, "Having expression\n");
        qps_dump_list(p->having, level + 1);
    }
}

void qps_dump_orderby(QpsSelect *p, int level)
{
    if (!p->nr_order || !p->order)
        return;
    char text[1024];
    size_t at = static_cast<size_t>(std::snprintf(text, sizeof text, "Order By Ids:"));
    for (int i = 0; i < p->nr_order && at + 16 < sizeof text; ++i)
        at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, " %d(%c)", p->order[i].column,
                                                p->order[i].descending ? 'D' : 'A'));
    qps_dump(level, "%s\n", text);
}

// Prints one select part, both for the main query and for a subquery met as an operand, which
// arrives here with a deeper level. Once a top view with conditions exists its conditions are
// shown in place of the WHERE list, so the same call shows the query before and after planning.
void qps_dump_query(QpsSelect *p, int level)
{
    if (!p || !dump_on() || level > DUMP_MAX_LEVEL)
        return;
    qps_dump(level, "Query %p flag 0%o\n", static_cast<void *>(p), static_cast<unsigned>(p->flags));
    qps_dump_tables(p, level);
    qps_dump_outcols(p, level);
    qps_dump_having_columns(p, level);
    QpView *v = p->top_view;
    if (v && v->top_binds) {
        qps_dump(level, "View bind\n");
        for (int i = 0; i < v->top_bind_count; ++i) {
            const QpsBindOutEntry *e = v->top_binds[i].value;
            // A bind without an entry stands for the row number, which no column delivers. An
            // entry without a column is shown as "Func".
            if (!e) {
                qps_dump(level + 1, "No Col (RowNr)\n");
                continue;
            }
            const char *name = e->column ? e->column->name : "Func";
            qps_dump(level + 1, "%s : type %d size %d flag %d\n", name, e->type, e->size, e->flags);
        }
    }
    if (v && v->conditions) {
        qps_dump(level, "View expression\n");
        qps_dump_list(v->conditions, level + 1);
    } else if (p->where) {
        qps_dump(level, "Where expression\n");
        qps_dump_list(p->where, level + 1);
    }
    if (v && (v->flags & QPV_GROUPBY))
        qps_dump(level, "GROUP BY handled at top level view.\n");
    if (v && (v->flags & QPV_ORDERBY))
        qps_dump(level, "ORDER BY handled at top level view.\n");
    qps_dump_groupby(p, level);
    qps_dump_orderby(p, level);
    qps_dump_hints(p->hints, level);
}

// ---------------------------------------------------------------- a whole query

void qps_dump_all(QpsQuery *q)
{
    if (!q || !dump_on())
        return;
    qps_dump(0, "Sql id %d company %03d sid %d flag %d (QID : %d)\n", q->mal_id, q->compnr, q->session_id, q->flags,
           q->client_qid);
    qps_dump(0, "Input Columns (total %d)\n", q->nr_incols);
    for (int i = 0; q->incols && i < q->nr_incols; ++i) {
        const QpsInputColumn &c = q->incols[i];
        qps_dump(1, "[%2d] idx %2d type %2d size %2d depth %2d\n", i, c.number, c.type, c.size, c.count);
    }
    if (q->in_rds) {
        qps_dump(0, "Rds In:\n");
        dump_rds_info(q->in_rds);
    }
    QpsSelect *m = q->main;
    if (m && m->nr_outcols && m->outcols) {
        qps_dump(0, "Output Columns (total %d)\n", m->nr_outcols);
        for (int i = 0; i < m->nr_outcols; ++i)
            qps_dump(1, "[%2d] %s\n", i, m->outcols[i] ? dump_column_name(m->outcols[i]) : "??");
    } else if (m && !(m->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE))) {
        dump_illegal(__LINE__);
    }
    // The output description is left out once the query is flagged as having received its output
    // columns.
    if (!(q->flags & QPS_OUTCOLS_RECEIVED) && q->out_rds) {
        qps_dump(0, "Rds Out:\n");
        dump_rds_info(q->out_rds);
    }
    qps_dump(0, "Rds Full: %d\n", q->rds_full);
    if (q->io_map && q->nr_map) {
        qps_dump(0, "IO Map (total %d)\n", q->nr_map);
        for (int i = 0; i < q->nr_map; ++i)
            qps_dump(1, "[%2d] in %d out %d\n", i, q->io_map[i].in, q->io_map[i].out);
    }
    if (q->tables && q->nr_tables) {
        qps_dump(0, "All tables\n");
        for (int i = 0; i < q->nr_tables; ++i)
            qps_dump(1, "%s flag %o\n", q->tables[i].name, static_cast<unsigned>(q->tables[i].flags));
    }
    if (q->pruned && q->pruned_count > 0) {
        qps_dump(0, "Pruned company number expressions\n");
        // firstList and nextList keep their position in the list itself, so nothing inside this
        // loop may walk the same list. Entries without a table are passed over.
        for (auto *e = static_cast<QpsCompnrOper *>(firstList(q->pruned)); e;
             e = static_cast<QpsCompnrOper *>(nextList(q->pruned)))
            if (e->table)
                qps_dump(1, "Table = %s (alias %s)\n", e->table->name, e->table->alias);
    }
    qps_dump_query(m, 0);
}

// ---------------------------------------------------------------- evaluation plan

static const char QEP_DASHES[] = "------------------------------------------------";
static const char QEP_EQUALS[] = "================================================";
// 49 counts the 48 characters and the closing zero.
static_assert(sizeof QEP_DASHES == 49 && sizeof QEP_EQUALS == 49, "plan lines are 48 characters");

// Writes the plan lines of one search step, chosen by the kind of its left operand; other kinds
// write nothing, so the caller may pass any condition. For an index search the bounds come from
// qps_dump_srch_oper.
void print_QEP_part(QpCondition *c, int level)
{
    if (!c || !c->left)
        return;
    QpOperand *o = c->left;
    if (o->kind == QPS_SRCH_OPER) {
        auto *s = static_cast<QpsSrchOper *>(o->data);
        QpsTable *t = s ? s->table : nullptr;
        if (!t)
            return;
        // A search that names no index falls back to the index number kept with the table.
        int index = s->index ? s->index->number : t->index_number;
        if (s->mode == QPS_SRCH_FTS) {
            qps_dump(level, "Table %s (alias: %s): FullTableScan on index %d\n", t->name, t->alias, index);
        } else {
            qps_dump(level, "Table %s (alias: %s): IndexSearch with condition(s):\n", t->name, t->alias);
            qps_dump_srch_oper(s, level + 2);
        }
        // The letters complete the word: "A" gives "Ascending" and "De" gives "Descending". If
        // both flags were set, ascending would be shown.
        if (s->flags & (QPS_SO_HINT_ASC | QPS_SO_HINT_DESC))
            qps_dump(level, "Forced Order: %sscending (index %d)\n", (s->flags & QPS_SO_HINT_ASC) ? "A" : "De", index);
        return;
    }
    if (o->kind == QPS_DBSRCH) {
        auto *s = static_cast<QpsDbSearch *>(o->data);
        DbExpr *e = s ? s->expr : nullptr;
        qps_dump(level, "SQL SELECT expression on Tables:\n");
        for (int i = 0; e && e->tables && e->tables[i] && i < 256; ++i)
            qps_dump(level + 2, "Table %s (alias %s)\n", e->tables[i]->name, e->tables[i]->alias);
        if (e && (e->flags & DBEXPR_ORDERBY))
            qps_dump(level, "Includes ORDERBY Clause\n");
        if (e && (e->flags & DBEXPR_GROUPBY))
            qps_dump(level, "Includes GROUPBY Clause\n");
    }
}

// Looks through a condition list for search steps and prints them in list order. Conditions
// without a search leave no trace in the plan, and a table view adds no heading of its own: its
// chain is walked at the same level and only its row limit gets a line, after its searches.
void print_QEP_node(QpExprNode *list, int level)
{
    if (level > DUMP_MAX_LEVEL)
        return;
    for (QpExprNode *n = list; n; n = n->next) {
        if (const QpCondition *c = dump_leaf(n)) {
            QpOperand *o = c->left;
            if (o && o->kind == QPS_TBLVIEW && o->data) {
                auto *v = static_cast<QpView *>(o->data);
                print_QEP_node(v->conditions, level);
                if (v->row_limit > 0)
                    qps_dump(level, "Table view will return at most %d rows\n", v->row_limit);
            } else if (o && (o->kind == QPS_SRCH_OPER || o->kind == QPS_DBSRCH)) {
                print_QEP_part(const_cast<QpCondition *>(c), level);
            }
            continue;
        }
        auto *sub = const_cast<QpExprNode *>(dump_sublist(n));
        if (!sub)
            continue;
        // The union mark is on the first member of the sublist, not on the node that holds it.
        // Without the mark the sublist is walked as an ordinary list.
        if (!(sub->flags & QPS_NODE_UNION)) {
            print_QEP_node(sub, level);
            continue;
        }
        // The members of a union: each starts with its search; a member
        // that is itself a list is more than this plan shows.
        for (QpExprNode *m = sub; m; m = m->next) {
            if (const QpCondition *c = dump_leaf(m)) {
                if (c->oper == QPS_SEARCH)
                    print_QEP_part(const_cast<QpCondition *>(c), level + 1);
                else
                    print_QEP_node(m->next, level + 1);
                continue;
            }
            qps_dump(level, "Warning: Not all parts are displayed because of query complexity\n");
        }
    }
}

// Writes the plan of the main select part. A query without a top view has no plan yet and is
// skipped, except for UPDATE and DELETE, which get a fixed line and need no view.
void qps_print_QEP(QpsQuery *q)
{
    if (!q || !q->main || !dump_on())
        return;
    QpsSelect *m = q->main;
    bool update = m->flags & QPS_SEL_UPDATE, remove = m->flags & QPS_SEL_DELETE;
    if (!m->top_view && !update && !remove)
        return;
    qps_dump(0, "\nQuery Evaluation Plan (QID : %d)\n", q->client_qid);
    qps_dump(0, "%s\n", QEP_DASHES);
    if (update)
        qps_dump(1, "SQL UPDATE expression\n");
    else if (remove)
        qps_dump(1, "SQL DELETE expression\n");
    else
        print_QEP_node(m->top_view->conditions, 1);
    if (m->flags & QPS_SEL_MINMAX_CAND)
        qps_dump(0, "Select Min/Max optimization applied\n");
    // An UPDATE or DELETE can come this far without a top view, so the pointer is tested again. A
    // view kind other than plain rows means the whole result is built before the first row goes
    // out.
    if (m->top_view && (m->top_view->flags & QPV_KIND) != QPV_ROWS)
        qps_dump(0, "Total Set will be prepared before returning any result\n");
    qps_dump(0, "%s\n", QEP_EQUALS);
}
