// Index choice for database hints.
#include "lib/qdb/qdb_hints.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"

namespace {

bool traced() { return (get_dbs_log() & DBSLOG_DEBUG) != 0; }

// Counts every occurrence, so a column named twice in the WHERE conditions weighs twice in
// get_best_index_from_cols. A null list counts as empty.
int count_in(const DbsColumn *const *list, const DbsColumn *c)
{
    int n = 0;
    for (; list && *list; ++list)
        n += *list == c;
    return n;
}

void trace_columns(const char *title, int weight, const DbsColumn *const *list)
{
    dbs_log(DBSLOG_DEBUG, title, weight);
    int i = 0;
    for (; list && *list; ++list, ++i) {
        if (i && i % 5 == 0)
            dbs_log(DBSLOG_DEBUG, "\n   ");
        dbs_log(DBSLOG_DEBUG, " %s", (*list)->name);
    }
}

// A combined key is represented by its first part alone. An empty combination yields null, which
// add() drops.
QpOperand *first_of(QpOperand *op)
{
    if (op && op->kind == QPS_COMBINED_KEY) {
        auto *c = static_cast<QpsCombined *>(op->data);
        return c && c->count > 0 && c->parts ? c->parts[0] : nullptr;
    }
    return op;
}

}  // namespace

// Walks each index's parts in order and sums what they earn. Say equal weighs 10, range 4 and the
// factor is 0.5, for an index on (a, b) with a in the equal list and b in the range list: a earns
// 10, the weights shrink to 5 and 2, b earns 2, and the index weighs 12.
DbsIndex *get_best_index_from_cols(const DbsColumn *const *equal, const DbsColumn *const *range,
                                   const DbsTableDD *dd)
{
    if (!dd || !dd->indexes)
        return nullptr;
    const DbsServer *s = dbs_server;
    // Without a server record both weights are 0, so no index can rise above 0 and the result is
    // null.
    double we0 = s ? s->hint_idx_weight_equal : 0, wr0 = s ? s->hint_idx_weight_range : 0;
    double factor = s ? s->hint_idx_weight_factor : 1.0;
    if (traced()) {
        dbs_log(DBSLOG_DEBUG, "\nIndex selection:");
        trace_columns("\n  columns used in single-value expr (weight %d):", static_cast<int>(we0), equal);
        trace_columns("\n  columns used in range expr (weight %d): ", static_cast<int>(wr0), range);
        dbs_log(DBSLOG_DEBUG, "\n  factor (%f): ", factor);
    }
    DbsIndex *best = nullptr;
    double best_weight = 0;
    for (int x = 0; x < dd->index_count; ++x) {
        DbsIndex *index = &dd->indexes[x];
        double weight = 0, we = we0, wr = wr0;
        if (traced())
            dbs_log(DBSLOG_DEBUG, "\n  _index%d: ", index->number);
        for (int p = 0; p < index->part_count && index->parts; ++p) {
            const DbsColumn *c = index->parts[p];
            double part = 0;
            int e = count_in(equal, c);
            weight += we * e;
            part += we * e;
            // Once a part is not pinned to a single value, an equality on a later part earns no
            // more than a range would.
            if (e == 0)
                we = std::min(we, wr);
            int r = count_in(range, c);
            weight += wr * r;
            part += wr * r;
            // The first part that earns nothing ends the walk, so columns behind a gap in the
            // index add no weight.
            if (part == 0) {
                if (traced())
                    dbs_log(DBSLOG_DEBUG, "[%s] ", c ? c->name : "");
                break;
            }
            if (traced())
                dbs_log(DBSLOG_DEBUG, "%s(%f) ", c ? c->name : "", part);
            we *= factor;
            wr *= factor;
        }
        if (traced())
            dbs_log(DBSLOG_DEBUG, ": weight %f", weight);
        // The strict comparison gives a tie to the index that comes first in the dictionary, and
        // keeps one of weight 0 from being chosen.
        if (weight > best_weight) {
            best_weight = weight;
            best = index;
        }
    }
    if (traced())
        dbs_log(DBSLOG_DEBUG, "\n  Best index: %d", best ? best->number : 0);
    return best;
}

// Appends one column and moves the null terminator behind it. The limit is the last slot and is
// kept for that terminator; columns beyond it are dropped silently. Operands that are not plain
// columns, or belong to another table than the one asked for, are passed over.
static void add(const DbsColumn ***end, const DbsColumn **limit, QpOperand *op, const QpsTable *table)
{
    op = first_of(op);
    if (!op || op->kind != QPS_COL || !op->data)
        return;
    auto *c = static_cast<QpsColumn *>(op->data);
    if (!c->column || (table && c->table != table) || *end >= limit)
        return;
    *(*end)++ = c->column;
    **end = nullptr;
}

int get_columns_for_hint_from_expr(QpCondition *c, const QpsTable *table, const DbsColumn ***eq,
                                   const DbsColumn ***rg, const DbsColumn **eq_limit, const DbsColumn **rg_limit)
{
    if (!c)
        return -1;
    QpOperand *const *l;
    QpOperand *const *r;
    int nl, nr;
    QpOperand *sl[1], *sr[1];
    extract_operands(c->left, &l, &nl, sl);
    // Both sides of each pair are tried, because the column may stand on either side of the
    // operator. When the sides differ in length, the surplus operands are ignored.
    auto pairs = [&](const DbsColumn ***end, const DbsColumn **limit, QpOperand *right) {
        extract_operands(right, &r, &nr, sr);
        for (int i = 0; i < std::min(nl, nr); ++i) {
            add(end, limit, l[i], table);
            add(end, limit, r[i], table);
        }
    };
    switch (c->oper) {
    case QP_EQ: pairs(eq, eq_limit, c->right); break;
    case QP_BETWEEN: case QP_INRANGE: {
        for (int i = 0; i < nl; ++i)
            add(rg, rg_limit, l[i], table);
        // The two bounds sit in one subexpression, and either may itself name columns, so they are
        // gathered as range columns along with the left side.
        QpOperand *range = c->right;
        if (range && range->kind == QP_SUBEXPR && range->data) {
            auto *e = static_cast<QpsSubExpr *>(range->data);
            for (int side = 0; side < 2; ++side) {
                extract_operands(e->op[side], &r, &nr, sr);
                for (int i = 0; i < nr; ++i)
                    add(rg, rg_limit, r[i], table);
            }
        }
        break;
    }
    // An operator outside these ranges adds no column but is not an error, so the rest of the list
    // still counts.
    default:
        if ((c->oper >= QP_GT && c->oper <= QP_CLE) || (c->oper >= QP_REF_SKIP && c->oper <= QP_REF_CLRUNREF))
            pairs(rg, rg_limit, c->right);
        break;
    }
    return 0;
}

int get_columns_for_hint_from_expr_node(QpExprNode *list, const QpsTable *table, const DbsColumn ***eq,
                                        const DbsColumn ***rg, const DbsColumn **eq_limit,
                                        const DbsColumn **rg_limit)
{
    if (!list || (list->flags & QP_NODE_OR))
        return 0;
    // The whole list is checked for OR before anything is gathered, so no part of such a list is
    // left behind in the output. A nested OR list drops out alone: from a = 1 AND (b = 2 OR c = 3)
    // only a is gathered.
    for (QpExprNode *n = list; n; n = n->next) {
        if (n != list && (n->flags & QP_NODE_OR))
            return 0;   // a list joined by OR names no index
    }
    for (QpExprNode *n = list; n; n = n->next) {
        int r = (n->flags & QP_NODE_LEAF)
                    ? get_columns_for_hint_from_expr(static_cast<QpCondition *>(n->child), table, eq, rg, eq_limit,
                                                     rg_limit)
                    : get_columns_for_hint_from_expr_node(static_cast<QpExprNode *>(n->child), table, eq, rg,
                                                          eq_limit, rg_limit);
        if (r < 0)
            return -1;
    }
    return 0;
}

DbsIndex *get_index_from_where_list(QpExprNode *list, const QpsTable *table)
{
    if (!table || !table->dictionary)
        return nullptr;
    // One element more than the limit leaves room for the terminating null when a list is full.
    std::vector<const DbsColumn *> eq(QDB_HINT_EQUAL_MAX + 1), rg(QDB_HINT_RANGE_MAX + 1);
    const DbsColumn **e = eq.data(), **r = rg.data();
    if (get_columns_for_hint_from_expr_node(list, table, &e, &r, eq.data() + QDB_HINT_EQUAL_MAX,
                                            rg.data() + QDB_HINT_RANGE_MAX) < 0)
        return nullptr;
    *e = nullptr;
    *r = nullptr;
    // The end pointers move only when a column is added, so two unmoved pointers mean that there
    // is nothing to weigh.
    if (e == eq.data() && r == rg.data())
        return nullptr;
    return get_best_index_from_cols(eq.data(), rg.data(), table->dictionary);
}

DbsIndex *get_index_for_simple_statement(const DbsTableDD *dd, const QdbBindList *keys)
{
    if (!keys || keys->count <= 0)
        return nullptr;
    // The keys all count as equality columns. If no entry has a column the list is just its
    // terminator, and no index is chosen.
    std::vector<const DbsColumn *> eq;
    for (int i = 0; i < keys->count; ++i)
        if (keys->entries[i].column)
            eq.push_back(keys->entries[i].column);
    eq.push_back(nullptr);
    return get_best_index_from_cols(eq.data(), nullptr, dd);
}

DbsIndex *get_index_from_qp_hints(const QueryHints *hints, QpsTable **table, int *direction)
{
    if (!hints || !hints->index_hints)
        return nullptr;
    // The loop runs to the end because a hint is followed only when it is the sole entry and names
    // a single index; with several there is no one index to return.
    int entries = 0;
    QpsIndexHint *only = nullptr;
    for (auto *h = static_cast<QpsIndexHint *>(firstList(hints->index_hints)); h;
         h = static_cast<QpsIndexHint *>(nextList(hints->index_hints))) {
        ++entries;
        only = h;
    }
    if (entries != 1 || !only || only->count != 1 || !only->index || !only->table || !only->table->dictionary)
        return nullptr;
    *table = only->table;
    *direction = only->flag == 2 ? 2 : 1;
    return search_index(only->table->dictionary, only->index[0]);
}

// Follows the ORDER BY only if its columns all belong to one table and run in one direction. Order
// columns are 1-based positions in the select list, so 1 means items[0].
DbsIndex *get_index_from_orderby_list(const QdbSelectRequest *r, QpsTable **table, int *direction)
{
    if (!r || r->nr_order <= 0 || !r->order || !r->items)
        return nullptr;
    QpsTable *t = nullptr;
    // -1 means that no column has been seen yet, so the first one sets the direction the others
    // must share.
    int desc = -1;
    std::vector<DbsColumn *> columns;
    for (int i = 0; i < r->nr_order; ++i) {
        int item = r->order[i].column;
        if (item < 1 || item > r->nr_items)
            return nullptr;
        QpsColumn *c = r->items[item - 1];
        if (!c || !c->column || !c->table || (c->flags & 0x2))
            return nullptr;
        if (t && c->table != t)
            return nullptr;
        if (desc >= 0 && desc != (r->order[i].descending ? 1 : 0))
            return nullptr;
        t = c->table;
        desc = r->order[i].descending ? 1 : 0;
        columns.push_back(c->column);
    }
    columns.push_back(nullptr);
    // t is set here, because nr_order is at least 1 and each pass that did not return has assigned
    // it.
    if (!t->dictionary)
        return nullptr;
    int mode = 5, matched = 0;
    DbsIndex *index = nullptr;
    if (get_srch_key(t->dictionary, columns.data(), &mode, &matched, &index) < 0 || mode < 1 || mode > 3)
        return nullptr;
    *table = t;
    *direction = desc ? 2 : 1;
    return index;
}
