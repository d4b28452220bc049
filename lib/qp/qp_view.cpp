// Views of the query server: the evaluation stack and its backtracking,
// table views and their bind-out buffers, the next result of a view,
// resets, and result rows in result-set layout.
#include "lib/qp/qp_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qs_dexpr.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"
#include "lib/qp/qs_srch.h"

namespace {

constexpr const char *QV_SOURCE = "lib/qp/qp_view";
#define QV_ILLEGAL() qps_dump(0, "Illegal condition at %s:%d\n", QV_SOURCE, __LINE__)

constexpr int QV_GROW = 32;

bool is_leaf(const QpExprNode *n) { return (n->flags & QP_NODE_LEAF) != 0; }
QpCondition *cond_of(const QpExprNode *n) { return is_leaf(n) ? static_cast<QpCondition *>(n->child) : nullptr; }
QpExprNode *list_of(const QpExprNode *n) { return is_leaf(n) ? nullptr : static_cast<QpExprNode *>(n->child); }
int oper_of(const QpExprNode *n)
{
    const QpCondition *c = cond_of(n);
    return c ? c->oper : -1;
}

// The table view of a view leaf, in line for the row path (qps_view_of_node).
inline QpView *view_of_node(const QpExprNode *node)
{
    const QpCondition *c = node ? cond_of(node) : nullptr;
    if (!c || c->oper != QP_DBVIEW || !c->left || c->left->kind != QPS_TBLVIEW)
        return nullptr;
    return static_cast<QpView *>(c->left->data);
}

QpsQuery *qv_query(void) { return Qps_top; }

void *qv_alloc(size_t n)
{
    QpsQuery *q = qv_query();
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                            q ? q->mal_id : 0);
    if (!p)
        dbs_errno = DBS_MEMORY;
    return p;
}

bool stack_empty(const QpView *v) { return !v->stack_base || v->stack_top == v->stack_base; }
QpExprNode *stack_peek(const QpView *v) { return stack_empty(v) ? nullptr : v->stack_top[-1]; }
void stack_pop(QpView *v)
{
    if (!stack_empty(v))
        --v->stack_top;
}

// Whether x lies in the sub-chain of a list node.
bool in_subtree(const QpExprNode *list, const QpExprNode *x, int depth = 0)
{
    if (depth > 256)
        return false;
    for (const QpExprNode *n = list_of(list); n; n = n->next) {
        if (n == x)
            return true;
        if (!is_leaf(n) && in_subtree(n, x, depth + 1))
            return true;
    }
    return false;
}

// Nodes that give further rows when evaluated again: they end backtracking.
bool delivers_rows(const QpExprNode *n)
{
    int op = oper_of(n);
    return op == QP_DBVIEW || op == QPS_SEARCH || op == QP_COMPNR;
}

// The search operator of a "Search" leaf.
QpsSrchOper *search_of(const QpExprNode *n)
{
    const QpCondition *c = cond_of(n);
    if (!c || !c->left || c->left->kind != QPS_SRCH_OPER)
        return nullptr;
    return static_cast<QpsSrchOper *>(c->left->data);
}

// The condition after a search that the search may test itself on each
// row it reads: one comparison of a column of the searched table (not an
// array) with a constant, that has no alternative after it, so that a row it
// fails goes straight back to the search in the view as well. Never while
// tracing (the trace shows every evaluation) or for the outer-reference
// searches (they mark their rows by how the search ends).
QpExprNode *search_filter(QpExprNode *n, const QpsSrchOper *s)
{
    if (QP_DBG || (s->flags & QPS_SO_REF) || s->mode >= QPS_SRCH_REF_SKIP)
        return nullptr;
    QpExprNode *f = n->continuation;
    if (!f || !is_leaf(f) || (f->flags & (QP_NODE_OR | 0x4)))
        return nullptr;
    const QpCondition *c = cond_of(f);
    if (!c || c->oper < QP_EQ || c->oper > QP_CLE || !c->left || !c->right || c->left->kind != QPS_COL ||
        !c->left->data)
        return nullptr;
    const auto *column = static_cast<const QpsColumn *>(c->left->data);
    if (column->table != s->table || !column->column || (column->column->flags & DBS_C_ARRAY))
        return nullptr;
    // A constant, or a bind that holds a constant value of its own (a
    // constant of the query typed by the column, a host variable, an input
    // row's value): the same for every row of the search. A bind that stands
    // for a column or an expression is not taken.
    const QpOperand *value = c->right;
    if (value->kind == QPS_BINDVAR) {
        const auto *b = static_cast<const QpsBind *>(value->data);
        if (!b || !b->value)
            return nullptr;
        value = b->value;
    }
    switch (value->kind) {
    case QP_STRING: return value->data ? f : nullptr;
    case QP_LONG: case QP_NULLVALUE: return f;
    default: return nullptr;
    }
}

// One leaf of a chain: 0 true, 1 false, -1 error.
int eval_leaf(QpExprNode *n)
{
    switch (oper_of(n)) {
    case QP_DBVIEW: {
        QpView *tv = view_of_node(n);
        if (!tv) {
            QV_ILLEGAL();
            return -1;
        }
        return get_next_result(tv);
    }
    case QPS_SEARCH: {
        // A database expression's step fetches the next row of its SELECT.
        if (const QpCondition *c = cond_of(n); c && c->left && c->left->kind == QPS_DBSRCH)
            return get_next_from_dbms(static_cast<QpsDbSearch *>(c->left->data));
        QpsSrchOper *s = search_of(n);
        if (!s) {
            QV_ILLEGAL();
            return -1;
        }
        if (s->state != 3)
            s->filter = search_filter(n, s);
        return handle_search(s);
    }
    default: return evaluate_expr(n);
    }
}

int value_of_bind(const QpsBindOutEntry *b, QpOperand *out, QpWorkspace *ws)
{
    if (!b || b->state != QPB_VALUE) {
        out->kind = QP_NULLVALUE;
        out->data = nullptr;
        return 0;
    }
    return qps_oper(out, b->dest, b->type, b->size, b->column, ws);
}

}  // namespace

// ---------------------------------------------------------------- primitives

QpView *get_new_view(QpsQuery *query)
{
    auto *v = static_cast<QpView *>(qv_alloc(sizeof(QpView)));
    if (!v)
        return nullptr;
    v->state = QPV_NEW;
    if (query) {
        v->next = query->views;
        query->views = v;
    }
    return v;
}

int calculate_stack_size(QpExprNode *list)
{
    int deepest = 0, count = 0;
    for (QpExprNode *n = list; n && count < 100000; n = n->next, ++count) {
        int d = is_leaf(n) ? 1 : 1 + calculate_stack_size(list_of(n));
        if (d > deepest)
            deepest = d;
        if (!is_leaf(n) || !(n->flags & QP_NODE_OR))
            deepest += 0;
    }
    // An AND chain stacks all its members, an OR list one member at a time.
    int total = 0;
    count = 0;
    for (QpExprNode *n = list; n && count < 100000; n = n->next, ++count)
        total += is_leaf(n) ? 1 : 1 + calculate_stack_size(list_of(n));
    return total > deepest ? total : deepest;
}

int qp_push(QpView *v, QpExprNode *node)
{
    size_t used = v->stack_base ? static_cast<size_t>(v->stack_top - v->stack_base) : 0;
    if (!v->stack_base || used >= v->stack_capacity) {
        size_t capacity = v->stack_base ? static_cast<size_t>(v->stack_capacity) + QV_GROW
                                        : static_cast<size_t>(calculate_stack_size(v->conditions)) +
                                              ((v->flags & QPV_TABLE) ? 2 : 0) + 1;
        if (capacity > 0xFFFF) {
            qps_error("Stack overflow [QueryId = %d]", qv_query() ? qv_query()->mal_id : 0);
            return -1;
        }
        auto *grown = static_cast<QpExprNode **>(qv_alloc(capacity * sizeof(QpExprNode *)));
        if (!grown) {
            qps_error("Stack overflow [QueryId = %d]", qv_query() ? qv_query()->mal_id : 0);
            return -1;
        }
        if (used)
            std::memcpy(grown, v->stack_base, used * sizeof(QpExprNode *));
        if (v->stack_base)
            mal_free(v->stack_base);
        v->stack_base = grown;
        v->stack_top = grown + used;
        v->stack_capacity = static_cast<uint16_t>(capacity);
    }
    *v->stack_top++ = node;
    return 0;
}

void qp_clean_stack(QpView *v) { v->stack_top = v->stack_base; }

int fts_update_stack(QpView *v)
{
    while (!stack_empty(v)) {
        if (delivers_rows(stack_peek(v)))
            return 0;
        stack_pop(v);
    }
    v->state = QPV_AT_END;
    return 0;
}

int ran_update_stack(QpView *v)
{
    // The row is complete: the search (or the table view below it) gives the
    // next one when it is evaluated again.
    while (!stack_empty(v)) {
        if (delivers_rows(stack_peek(v)))
            return 1;
        stack_pop(v);
    }
    return 1;
}

int try_other(QpView *v)
{
    QpExprNode *failed = stack_peek(v);
    bool top = true;
    while (!stack_empty(v)) {
        QpExprNode *n = stack_peek(v);
        if (!top && is_leaf(n) && delivers_rows(n))
            return 0;
        stack_pop(v);
        // An alternative is tried only for what failed: the failing node
        // itself, or a list it lies in. A member that held once is not tried
        // again, so no row is delivered twice.
        if ((n->flags & (QP_NODE_OR | 0x4)) && n->next && (n == failed || (!is_leaf(n) && in_subtree(n, failed)))) {
            int r = push_next(v, n->next);
            return r == 1 ? 2 : r;
        }
        top = false;
    }
    return 0;
}

// ---------------------------------------------------------------- stepping

int push_next(QpView *v, QpExprNode *node)
{
    if (!node) {
        if (v->flags & QPV_TOP) {
            QV_ILLEGAL();
            fts_update_stack(v);
            return 1;
        }
        int r = ran_update_stack(v);
        if (r == 0)
            return 0;
        if (r == 1) {
            if (v->table && (v->table->flags & QPS_TBL_CHECK_DUPS) && set_key_already_used(v->table) < 0)
                return -1;
            return 1;
        }
        return -1;
    }
    int depth = 0;
    while (!is_leaf(node)) {
        if (qp_push(v, node) < 0)
            return -1;
        node = list_of(node);
        if (!node || ++depth > 256) {
            QV_ILLEGAL();
            return -1;
        }
    }
    switch (oper_of(node)) {
    case QP_DBVIEW: {
        QpView *tv = view_of_node(node);
        if (tv && (tv->state == QPV_AT_END || tv->state == QPV_RUNNING))
            qps_reset_view(tv);
        break;
    }
    case QP_COMPNR: {
        const QpCondition *c = cond_of(node);
        if (!c->right || c->right->kind != QP_COMPNR_OPER) {
            QV_ILLEGAL();
            return -1;
        }
        break;
    }
    case QP_ENDQ:
        fts_update_stack(v);
        return 1;
    default: break;
    }
    return qp_push(v, node);
}

int get_next_result(QpView *v)
{
    if (!v->conditions) {
        QV_ILLEGAL();
        return -1;
    }
    if (v->state == QPV_AT_END)
        return 1;
    if (v->state == QPV_NEW || v->state == QPV_READY) {
        qp_clean_stack(v);
        v->state = QPV_RUNNING;
        int r = push_next(v, v->conditions);
        if (r < 0)
            return -1;
        if (r == 1)
            return 0;
    }
    for (;;) {
        QpExprNode *n = stack_peek(v);
        if (!n) {
            v->state = QPV_AT_END;
            return 1;
        }
        if (!is_leaf(n)) {
            stack_pop(v);
            int r = push_next(v, n);
            if (r < 0)
                return -1;
            if (r == 1)
                return 0;
            continue;
        }
        int r = eval_leaf(n);
        if (r < 0)
            return -1;
        if (r == 0 && delivers_rows(n)) {
            // The usual chains end right after a search or a table view:
            // in the end node, or in one plain test (the permission step)
            // and the chain's end. Such a row is taken here with the stack
            // left as the general steps below leave it: the row-giving node
            // stays on top for the next row.
            QpExprNode *c = n->continuation;
            if (c && is_leaf(c) && oper_of(c) == QP_ENDQ)
                return 0;
            int op = c ? oper_of(c) : -1;
            if (c && is_leaf(c) && !c->continuation && !(v->flags & QPV_TOP) &&
                !(c->flags & (QP_NODE_OR | 0x4)) && op != QP_DBVIEW && op != QPS_SEARCH && op != QP_COMPNR &&
                op != QP_ENDQ) {
                // The permission step is asked straight, as the evaluator would.
                int rc = op == QPS_PERM_OPER ? qps_eval_perm_expr(cond_of(c)) : eval_leaf(c);
                if (rc < 0)
                    return -1;
                if (rc != 0)
                    continue;   // failed: back to the search for its next row
                if (v->table && (v->table->flags & QPS_TBL_CHECK_DUPS) && set_key_already_used(v->table) < 0)
                    return -1;
                return 0;
            }
        }
        if (r == 0) {
            int p = push_next(v, n->continuation);
            if (p < 0)
                return -1;
            if (p == 1)
                return 0;
            continue;
        }
        int t = try_other(v);
        if (t < 0)
            return -1;
        if (t == 2)
            return 0;
    }
}

void qps_reset_view(QpView *v)
{
    v->state = (v->flags & QPV_TOP) ? QPV_NEW : QPV_READY;
    qp_clean_stack(v);
    if (v->row_limit)
        v->delivered = 0;
    if (v->result)
        rds_reset(v->result, 1);
    if (v->table) {
        // The table's cursor stays for the view's next run (the next outer
        // row); a break and the fetch's end detach the cursors.
        for (QpsDupKey *d = v->table->dup_keys; d; d = d->next) {
            if (d->set)
                rds_reset(d->set, 1);
            if (d->flags & 0x04)
                d->compnr = -1;
        }
    }
    // Searches start again from a new key. A leaf of the chain is looked at
    // by itself (the chain's later leaves come in their turn), a list by its
    // members up to its first database search.
    for (QpExprNode *n = v->conditions; n; n = n->next) {
        if (QpsSrchOper *s = search_of(n))
            qps_reset_search(s);
        if (is_leaf(n)) {
            if (const QpCondition *c = cond_of(n); c && c->left && c->left->kind == QPS_DBSRCH)
                qps_reset_db_search(static_cast<QpsDbSearch *>(c->left->data));
            continue;
        }
        for (QpExprNode *m = list_of(n); m; m = m->next)
            if (const QpCondition *c = cond_of(m); c && c->left && c->left->kind == QPS_DBSRCH) {
                qps_reset_db_search(static_cast<QpsDbSearch *>(c->left->data));
                break;
            }
    }
}

// ---------------------------------------------------------------- whole views

namespace {

// The first output value of a top view's current row as an operand.
int first_value(QpView *v, QpOperand *out, QpWorkspace *ws)
{
    if (!v->top_binds || v->top_bind_count < 1) {
        QV_ILLEGAL();
        return -1;
    }
    return value_of_bind(v->top_binds[0].value, out, ws);
}

QpsBind *result_bind(QpView *v)
{
    if (!v->result_operand || v->result_operand->kind != QPS_BINDVAR)
        return nullptr;
    return static_cast<QpsBind *>(v->result_operand->data);
}

// A value that outlives the row: copied into memory of the query.
QpOperand *keep_value(const QpOperand &value)
{
    auto *o = static_cast<QpOperand *>(qv_alloc(sizeof(QpOperand)));
    if (!o)
        return nullptr;
    *o = value;
    if (value.kind == QP_STRING && value.data) {
        size_t n = std::strlen(static_cast<const char *>(value.data));
        auto *t = static_cast<char *>(qv_alloc(n + 1));
        if (!t)
            return nullptr;
        std::memcpy(t, value.data, n);
        o->data = t;
    } else if (value.kind == QP_DOUBLE && value.data) {
        auto *d = static_cast<QpDoubleValue *>(qv_alloc(sizeof(QpDoubleValue)));
        if (!d)
            return nullptr;
        *d = *static_cast<const QpDoubleValue *>(value.data);
        o->data = d;
    }
    return o;
}

// Into a value set: distinct where the set keeps an order, else in turn.
int put_value(Rds *set, const unsigned char *row)
{
    if (set->flags & RDS_INDEXED)
        return rds_put_unique_value(set, row);
    if (set->nr_cols && !(set->columns[0].state & RDSCOL_VALUE))
        return 0;
    return rds_put_seq(set, row);
}

// The first column of a stored row as an operand.
int rds_value(Rds *r, const unsigned char *row, QpOperand *out)
{
    const RdsColumn &c = r->columns[0];
    if ((c.state & RDSCOL_KIND) != RDSCOL_VALUE) {
        out->kind = QP_NULLVALUE;
        return 0;
    }
    const unsigned char *p = row + c.offset;
    switch (c.type) {
    case RDS_BYTE: out->kind = QP_LONG; out->lval = p[0]; return 0;
    case RDS_SHORT: out->kind = QP_LONG; out->lval = static_cast<int16_t>(p[0] << 8 | p[1]); return 0;
    case RDS_LONG:
        out->kind = QP_LONG;
        out->lval = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                         static_cast<uint32_t>(p[2]) << 8 | p[3]);
        return 0;
    case RDS_FLOAT: case RDS_DOUBLE: {
        auto *d = static_cast<QpDoubleValue *>(qv_alloc(sizeof(QpDoubleValue)));
        if (!d)
            return -1;
        d->value = c.type == RDS_FLOAT ? float_out(p) : double_out(p);
        d->digits = 0xFF;
        out->kind = QP_DOUBLE;
        out->data = d;
        return 0;
    }
    default: {
        auto *t = static_cast<char *>(qv_alloc(static_cast<size_t>(c.size) + 1));
        if (!t)
            return -1;
        std::memcpy(t, p, c.size);
        out->kind = QP_STRING;
        out->data = t;
        return 0;
    }
    }
}

bool is_average(int function);
int count_column(const QpView *v);
int finish_averages(QpView *v, unsigned char *row);
int64_t int_at(const RdsColumn &c, const unsigned char *row);
double real_at(const RdsColumn &c, const unsigned char *row);

// The value of a grouping subquery from its groups: one group for a single
// value, every group's first column for a value set. An average is its
// group's sum divided by its count in the column's own type, as a grouped
// row delivers it (the integer quotient of an integer column).
int group_value(QpView *v, int kind, QpOperand *single)
{
    Rds *r = v->result;
    if (kind == QPV_SINGLE && r->tot_entry > 1) {
        qps_error("Subquery should return just 1 result");
        return -1;
    }
    std::vector<unsigned char> row(static_cast<size_t>(rds_size_of_row(r)) + 1);
    rds_start_get_seq(r);
    bool average = v->top_bind_count > 0 && is_average(v->top_binds[0].aggregate);
    while (rds_get_seq(r, row.data()) == 0) {
        QpOperand value{};
        if (average && finish_averages(v, row.data()) < 0)
            return -1;
        if (rds_value(r, row.data(), &value) < 0)
            return -1;
        if (kind == QPV_SINGLE) {
            *single = value;
            return 0;
        }
        if (!v->result_operand || v->result_operand->kind != QP_SET || !v->result_operand->data)
            return -1;
        Rds *set = static_cast<Rds *>(v->result_operand->data);
        std::vector<unsigned char> one(static_cast<size_t>(rds_size_of_row(set)) + 1);
        const RdsColumn &from = r->columns[0];
        RdsColumn &to = set->columns[0];
        to.state = from.state;
        std::memcpy(one.data(), row.data() + from.offset, std::min<size_t>(from.size, to.size));
        if (put_value(set, one.data()) < 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- finished groups

bool is_average(int function) { return function == RDS_FUNC_AVG_LONG || function == RDS_FUNC_AVG_DBL; }

// The column of a grouping top view's rows that counts each group's rows
// (an output COUNT or the hidden one an average brings); -1 when none.
int count_column(const QpView *v)
{
    int n = v->result ? std::min<int>(v->top_bind_count, v->result->nr_cols) : 0;
    for (int i = 0; i < n; ++i)
        if (v->top_binds[i].aggregate == RDS_FUNC_COUNT)
            return i;
    return -1;
}

// A group's row keeps each average as its sum while rows come in, and
// HAVING and the ORDER BY read the quotient from sum and count; the
// delivered row gets the average itself, in its column's type.
int finish_averages(QpView *v, unsigned char *row)
{
    Rds *r = v->result;
    int n = std::min<int>(v->top_bind_count, r->nr_cols);
    std::vector<int16_t> averages;
    for (int i = 0; i < n; ++i)
        if (is_average(v->top_binds[i].aggregate))
            averages.push_back(static_cast<int16_t>(i));
    if (averages.empty())
        return 0;
    int k = count_column(v);
    if (k < 0) {
        QV_ILLEGAL();
        return -1;
    }
    averages.push_back(-1);
    return count_avg(r, averages.data(), k, row);
}

int64_t int_at(const RdsColumn &c, const unsigned char *row)
{
    const unsigned char *p = row + c.offset;
    switch (c.type) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return static_cast<int16_t>(p[0] << 8 | p[1]);
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 8 | p[3]);
    }
}

double real_at(const RdsColumn &c, const unsigned char *row)
{
    if (c.type == RDS_FLOAT)
        return float_out(row + c.offset);
    if (c.type == RDS_DOUBLE)
        return double_out(row + c.offset);
    return static_cast<double>(int_at(c, row));
}

// The order of two groups' averages, each a sum over its group's count,
// without rounding either.
int compare_averages(const RdsColumn &sum, const RdsColumn &count, const unsigned char *a, const unsigned char *b)
{
    int64_t na = int_at(count, a), nb = int_at(count, b);
    if (na <= 0 || nb <= 0)
        return na < nb ? -1 : na > nb ? 1 : 0;
    if (sum.type == RDS_FLOAT || sum.type == RDS_DOUBLE) {
        double x = real_at(sum, a) / static_cast<double>(na), y = real_at(sum, b) / static_cast<double>(nb);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // An integer column's average is the integer quotient the row delivers.
    int64_t x = int_at(sum, a) / na, y = int_at(sum, b) / nb;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The state of a column as result sets order them: a value first, then
// unreferenced, cleared and NULL.
int state_rank(uint8_t state)
{
    switch (state & RDSCOL_KIND) {
    case RDSCOL_UNREF: return 1;
    case RDSCOL_CLEAR: return 2;
    case RDSCOL_NULL: return 3;
    default: return 0;
    }
}

// The complete groups of a grouping and ordering top view put in the
// order of the ORDER BY: the groups are found by their group key, so they
// are stored in its order; the index of the set is rearranged once they are
// all made. Equal groups keep the order of their keys.
int sort_groups(QpView *v)
{
    Rds *r = v->result;
    if (!r || !r->order || !r->index || r->tot_entry < 2)
        return 0;
    size_t n = static_cast<size_t>(r->tot_entry), width = static_cast<size_t>(rds_size_of_row(r)) + 1;
    size_t cols = static_cast<size_t>(r->nr_cols);
    std::vector<int32_t> numbers(n);
    std::vector<unsigned char> bytes(n * width);
    std::vector<uint8_t> ranks(n * cols);
    for (size_t i = 0; i < n; ++i) {
        numbers[i] = r->index[i];
        if (numbers[i] == RDS_DELETED || rds_get_idx(r, bytes.data() + i * width, numbers[i]) < 0) {
            QV_ILLEGAL();
            return -1;
        }
        for (size_t c = 0; c < cols; ++c)
            ranks[i * cols + c] = static_cast<uint8_t>(state_rank(r->columns[c].state));
    }
    int k = count_column(v);
    int binds = std::min<int>(v->top_bind_count, r->nr_cols);
    auto before = [&](size_t x, size_t y) {
        const unsigned char *a = bytes.data() + x * width, *b = bytes.data() + y * width;
        for (const int16_t *o = r->order; *o; ++o) {
            int col = (*o < 0 ? -*o : *o) - 1;
            if (col < 0 || col >= r->nr_cols)
                continue;
            int sa = ranks[x * cols + static_cast<size_t>(col)], sb = ranks[y * cols + static_cast<size_t>(col)];
            int c;
            if (sa != sb)
                c = sa < sb ? -1 : 1;
            else if (sa != 0)
                c = 0;
            else if (col < binds && k >= 0 && is_average(v->top_binds[col].aggregate))
                c = compare_averages(r->columns[col], r->columns[k], a, b);
            else {
                const int16_t one[2] = {static_cast<int16_t>(col + 1), 0};
                c = rds_compare(r, a, b, one, nullptr, nullptr);
            }
            if (c)
                return *o < 0 ? c > 0 : c < 0;
        }
        return false;
    };
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), before);
    for (size_t i = 0; i < n; ++i)
        r->index[i] = numbers[order[i]];
    return 0;
}

}  // namespace

int build_total_view(QpView *v)
{
    int kind = v->flags & QPV_KIND;
    if (v->state == QPV_NEW || v->state == QPV_READY)
        qp_clean_stack(v);
    if (v->result)
        rds_reset(v->result, 1);
    if (kind == QPV_SET && v->result_operand && v->result_operand->kind == QP_SET && v->result_operand->data)
        rds_reset(static_cast<Rds *>(v->result_operand->data), 1);
    int rows = 0;
    QpOperand single{};
    single.kind = QP_NULLVALUE;
    bool grouped_value = (kind == QPV_SINGLE || kind == QPV_SET) && (v->flags & QPV_GROUPBY) && v->result;
    // An EXISTS over groups with a HAVING condition holds only if a complete
    // group passes it: every row is read into its group first. Without HAVING
    // the first row answers.
    bool having_exists = kind == QPV_EXISTS && (v->flags & QPV_GROUPBY) && v->having && v->result;
    for (;;) {
        int r = get_next_result(v);
        if (r < 0)
            return -1;
        if (r == 1)
            break;
        ++rows;
        if (grouped_value || having_exists) {
            // A value of groups: the groups first, the value from them below.
            unsigned char *row = qps_to_rds_format(v, v->result, nullptr);
            if (!row || rds_put_group(v->result, row) < 0)
                return -1;
            continue;
        }
        switch (kind) {
        case QPV_SINGLE: {
            if (rows > 1) {
                qps_error("Subquery should return just 1 result");
                return -1;
            }
            char work[512];
            QpWorkspace ws;
            qp_ws_init(&ws, work, sizeof work);
            QpOperand value{};
            if (first_value(v, &value, &ws) < 0)
                return -1;
            QpOperand *kept = keep_value(value);
            if (!kept)
                return -1;
            single = *kept;
            break;
        }
        case QPV_SET: {
            if (!v->result_operand || v->result_operand->kind != QP_SET || !v->result_operand->data) {
                QV_ILLEGAL();
                return -1;
            }
            Rds *set = static_cast<Rds *>(v->result_operand->data);
            if (!v->top_binds || v->top_bind_count < 1 || !v->top_binds[0].value)
                return -1;
            const QpsBindOutEntry *b = v->top_binds[0].value;
            if (b->state != QPB_VALUE)
                break;
            unsigned char *row = qps_to_rds_format(v, set, nullptr);
            if (!row || put_value(set, row) < 0)
                return -1;
            break;
        }
        case QPV_EXISTS:
            single.kind = QP_LONG;
            single.lval = 1;
            break;
        default: {
            if (!v->result)
                return -1;
            unsigned char *row = qps_to_rds_format(v, v->result, nullptr);
            if (!row)
                return -1;
            int put;
            if (v->flags & QPV_GROUPBY)
                put = rds_put_group(v->result, row);
            else if (v->flags & QPV_ORDERBY)
                put = rds_put_order(v->result, row);
            else if (v->result->flags & RDS_INDEXED)
                put = rds_put_idx(v->result, row, v->result->tot_entry, 0);
            else
                put = rds_put_seq(v->result, row);
            if (put < 0) {
                qps_errno(rds_errno ? rds_errno : 304);
                return -1;
            }
            if (v->row_limit && !(v->flags & (QPV_GROUPBY | QPV_ORDERBY)) && rows >= v->row_limit)
                goto done;
            break;
        }
        }
        if (kind == QPV_EXISTS)
            break;
    }
done:
    if ((kind == QPV_KEPT || grouped_value || having_exists) && rows == 0 && (v->flags & QPV_GROUPBY) && v->result && v->result->group &&
        !v->result->group->group_cols) {
        // Aggregates without GROUP BY over no row: one row, whose COUNT is
        // 0 and whose other aggregates are NULL, as no row gives them a
        // value: a comparison with such a value holds for no row.
        unsigned char *row = qps_to_rds_format(v, v->result, nullptr);
        if (!row)
            return -1;
        std::memset(row, 0, static_cast<size_t>(rds_size_of_row(v->result)));
        const RdsGroupInfo *g = v->result->group;
        for (int i = 0; i < v->result->nr_cols; ++i) {
            int function = RDS_FUNC_NONE;
            for (int a = 0; a < g->n_aggr; ++a)
                if (g->aggr[a].column == i)
                    function = g->aggr[a].function;
            bool none = function != RDS_FUNC_NONE && function != RDS_FUNC_COUNT && function != RDS_FUNC_EXISTS;
            v->result->columns[i].state = none ? RDSCOL_NULL : RDSCOL_VALUE;
        }
        if (rds_put_idx(v->result, row, 0, 0) < 0)
            return -1;
        rows = 1;
    }
    if ((kind == QPV_KEPT || grouped_value || having_exists) && (v->flags & QPV_GROUPBY) && v->having && v->result) {
        // The groups are complete: only those the HAVING condition holds
        // for are delivered.
        int left = qps_filter_having(v);
        if (left < 0)
            return -1;
        rows = left;
    }
    if (kind == QPV_KEPT && (v->flags & QPV_GROUPBY) && (v->flags & QPV_ORDERBY) && sort_groups(v) < 0)
        return -1;
    if (having_exists && rows > 0) {
        single.kind = QP_LONG;
        single.lval = 1;
    }
    if (grouped_value && group_value(v, kind, &single) < 0)
        return -1;
    if (grouped_value)
        rows = v->result->tot_entry;
    if (kind == QPV_SINGLE || kind == QPV_EXISTS) {
        if (kind == QPV_EXISTS && rows == 0) {
            single.kind = QP_LONG;
            single.lval = 0;
        }
        if (QpsBind *b = result_bind(v)) {
            QpOperand *kept = keep_value(single);
            if (!kept)
                return -1;
            b->value = kept;
        } else if (v->result_operand) {
            *v->result_operand = single;
        }
    }
    if (kind == QPV_KEPT && v->result)
        rds_start_get_seq(v->result);
    return rows == 0 && kind != QPV_EXISTS ? 1 : 0;
}

int get_next_from_view(QpView *v)
{
    if (v->state == QPV_AT_END)
        return 1;
    int kind = v->flags & QPV_KIND;
    if (kind == QPV_ROWS || kind == 0) {
        if (v->row_limit && v->delivered >= v->row_limit) {
            v->state = QPV_AT_END;
            return 1;
        }
        // A running view whose stack ends in a table view followed by the
        // chain's end: the table view's next row is this view's next row.
        // When the table view has no more, the general step goes on from
        // that failure as it would after evaluating it itself.
        if (v->state == QPV_RUNNING) {
            QpExprNode *n = stack_peek(v);
            QpExprNode *c = n && is_leaf(n) && oper_of(n) == QP_DBVIEW ? n->continuation : nullptr;
            QpView *tv = c && is_leaf(c) && oper_of(c) == QP_ENDQ ? view_of_node(n) : nullptr;
            if (tv) {
                int r = get_next_result(tv);
                if (r < 0)
                    return -1;
                if (r == 0) {
                    ++v->delivered;
                    return 0;
                }
                int t = try_other(v);
                if (t < 0)
                    return -1;
                if (t == 2) {
                    ++v->delivered;
                    return 0;
                }
            }
        }
        int r = get_next_result(v);
        if (r == 0)
            ++v->delivered;
        else if (r == 1)
            v->state = QPV_AT_END;
        return r;
    }
    if (v->state == QPV_NEW || v->state == QPV_READY) {
        int r = build_total_view(v);
        if (r < 0)
            return -1;
        v->state = QPV_RUNNING;
        if (kind != QPV_KEPT)
            return 0;
    } else if (kind != QPV_KEPT) {
        v->state = QPV_AT_END;
        return 1;
    }
    if (v->row_limit && v->delivered >= v->row_limit) {
        v->state = QPV_AT_END;
        return 1;
    }
    if (!v->result)
        return -1;
    if (!v->result_row) {
        v->result_row = static_cast<unsigned char *>(qv_alloc(static_cast<size_t>(rds_size_of_row(v->result)) + 1));
        if (!v->result_row)
            return -1;
    }
    if (rds_get_seq(v->result, v->result_row) != 0) {
        v->state = QPV_AT_END;
        return 1;
    }
    if ((v->flags & QPV_GROUPBY) && finish_averages(v, v->result_row) < 0)
        return -1;
    ++v->delivered;
    return 0;
}

void re_init_subqueries(QpsQuery *query)
{
    if (!query)
        return;
    for (QpsSelect *p = query->parts; p; p = p->next)
        if ((p->flags & QPS_SEL_SUBQUERY) && p->top_view && !(p->flags & QPS_SEL_INDEPENDENT))
            qps_reset_view(p->top_view);
}

// ---------------------------------------------------------------- result rows

unsigned char *qps_to_rds_format(QpView *v, Rds *rds, unsigned char *row)
{
    if (!v->top_binds)
        return v->output;
    if (!rds)
        return nullptr;
    if (!row) {
        if (!v->result_row) {
            v->result_row = static_cast<unsigned char *>(qv_alloc(static_cast<size_t>(rds_size_of_row(rds)) + 1));
            if (!v->result_row)
                return nullptr;
        }
        row = v->result_row;
    }
    int n = v->top_bind_count < rds->nr_cols ? v->top_bind_count : rds->nr_cols;
    for (int i = 0; i < n; ++i) {
        RdsColumn &col = rds->columns[i];
        const QpsTopBind &tb = v->top_binds[i];
        const QpsBindOutEntry *b = tb.value;
        unsigned char *to = row + col.offset;
        int room = col.size * (col.dept > 1 ? col.dept : 1);
        if (!b) {
            col.state = RDSCOL_VALUE;
            continue;
        }
        if (!b->dest) {
            // A counted row (COUNT, existence) has no value of its own: it
            // counts one.
            col.state = RDSCOL_VALUE;
            if (room == 4) {
                to[0] = to[1] = to[2] = 0;
                to[3] = 1;
            }
            continue;
        }
        switch (b->state) {
        case QPB_VALUE: break;
        case QPB_NULL: col.state = RDSCOL_NULL; continue;
        case QPB_CLEARED: col.state = RDSCOL_CLEAR; continue;
        case QPB_UNREF: col.state = RDSCOL_UNREF; continue;
        default: QV_ILLEGAL(); col.state = RDSCOL_NULL; continue;
        }
        col.state = RDSCOL_VALUE;
        const unsigned char *from = b->dest;
        int size = b->size;
        if (size == room) {
            std::memcpy(to, from, static_cast<size_t>(room));
        } else if (room == 4 && size == 2) {
            int16_t s = static_cast<int16_t>(from[0] << 8 | from[1]);
            uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(s));
            to[0] = static_cast<unsigned char>(u >> 24), to[1] = static_cast<unsigned char>(u >> 16);
            to[2] = static_cast<unsigned char>(u >> 8), to[3] = static_cast<unsigned char>(u);
        } else if (room == 4 && size == 1) {
            to[0] = to[1] = to[2] = 0;
            to[3] = from[0];
        } else if (room == 8 && size == 4 && b->type == DBS_T_FLOAT) {
            double d = float_out(from);
            double_in(d, to);
        } else {
            std::memcpy(to, from, static_cast<size_t>(size < room ? size : room));
            if (size < room)
                std::memset(to + size, 0, static_cast<size_t>(room - size));
        }
    }
    return row;
}

// ---------------------------------------------------------------- table views

QpView *qps_view_of_node(const QpExprNode *node) { return view_of_node(node); }

int add_in_outlist(QpsColumn **columns, int *count, QpsColumn *column)
{
    for (int i = 0; i < *count; ++i)
        if (columns[i] == column)
            return 0;
    columns[(*count)++] = column;
    return 1;
}

int make_bind_out_cols(QpsBindOutList *list, QpsColumn **columns)
{
    int total = 0;
    if (QP_DBG & QPS_DBG_TREE)
        qps_dump(0, "Bind out:\n");
    for (int i = 0; i < list->count; ++i) {
        QpsBindOutEntry &e = list->entries[i];
        QpsColumn *c = columns[i];
        e.flags = static_cast<uint16_t>(c->flags);
        switch (c->flags & QPS_OUT_KIND) {
        case QPS_OUT_COLUMN:
            if (!c->column) {
                dbs_exception(QV_SOURCE, __LINE__, 64, 2, 3, c->name ? c->name : "", 1, c->flags);
                return -1;
            }
            e.column = c->column;
            e.type = c->column->type;
            // A database statement delivers one element of an array kept
            // in one DBMS column, but every element of one kept element by
            // element.
            e.size = static_cast<uint16_t>(
                (Qps_top && (Qps_top->flags & QPS_SQL)) &&
                        !(!(c->flags & 0x1C0) && c->column->depth > 1 &&
                          (c->column->flags & (DBS_C_ARRAY | DBS_C_BASE | DBS_C_COMPRESSED)) == (DBS_C_ARRAY | DBS_C_BASE))
                    ? get_column_size(c->column)
                    : get_base_column_size(c->column));
            break;
        case QPS_OUT_LONG: e.type = DBS_T_LONG; e.size = 4; break;
        case QPS_OUT_DOUBLE: e.type = DBS_T_DOUBLE; e.size = 8; break;
        case QPS_OUT_COMPNR: e.type = DBS_T_SHORT; e.size = 2; break;
        default:
            dbs_exception(QV_SOURCE, __LINE__, 64, 2, 3, c->name ? c->name : "Func", 1, c->flags);
            return -1;
        }
        e.state = QPB_UNREF;
        c->eval[0] = reinterpret_cast<intptr_t>(&e);
        if (QP_DBG & QPS_DBG_TREE)
            qps_dump(0, "%s : type %d size %d flag %d\n", c->column ? c->column->name : "Func", e.type, e.size, e.flags);
        total += e.size;
    }
    return total;
}

void assign_table_compnr_bind(QpsBindOutList *list, QpsColumn **columns)
{
    for (int i = 0; i < list->count; ++i) {
        list->entries[i].state = QPB_VALUE;
        if (columns[i] && columns[i]->table)
            columns[i]->table->compnr_value = columns[i];
    }
}

int make_bind_out(QpView *v, int n_ext, QpsColumn **ext, int n_int, QpsColumn **internal, int n_comp,
                  QpsColumn **comp)
{
    int total_count = n_ext + n_int + n_comp;
    auto *entries = static_cast<QpsBindOutEntry *>(qv_alloc(sizeof(QpsBindOutEntry) * (total_count ? total_count : 1)));
    auto *lists = static_cast<QpsBindOutList *>(qv_alloc(sizeof(QpsBindOutList) * 3));
    if (!entries || !lists)
        return -1;
    QpsBindOutList *order[3] = {&lists[0], &lists[1], &lists[2]};
    QpsColumn **cols[3] = {ext, internal, comp};
    int counts[3] = {n_ext, n_int, n_comp};
    int total = 0, at = 0;
    for (int k = 0; k < 3; ++k) {
        order[k]->entries = entries + at;
        order[k]->count = counts[k];
        order[k]->one = 1;
        int size = counts[k] ? make_bind_out_cols(order[k], cols[k]) : 0;
        if (size < 0)
            return -1;
        total += size;
        at += counts[k];
    }
    assign_table_compnr_bind(order[2], comp);
    v->external_binds = order[0];
    v->internal_binds = order[1];
    v->company_binds = order[2];
    v->output = static_cast<unsigned char *>(qv_alloc(static_cast<size_t>(total) + 1));
    if (!v->output)
        return -1;
    unsigned char *dest = v->output;
    for (int i = 0; i < total_count; ++i) {
        entries[i].dest = dest;
        dest += entries[i].size;
    }
    return 0;
}

int outcols_of_db_view(QpsTable *t, QpsColumn **columns, int *count, int table_view)
{
    QpsSelect *p = t->select;
    if (!p)
        return 0;
    for (int i = 0; i < p->nr_outcols; ++i) {
        QpsColumn *c = p->outcols[i];
        if (!c)
            continue;
        if (c->table == t && c->column) {
            if (table_view && (c->flags & 0x02)) {
                QpsColumn *plain = qps_column(t, nullptr, 0, c->column);
                if (!plain)
                    return -1;
                add_in_outlist(columns, count, plain);
            } else {
                add_in_outlist(columns, count, c);
            }
        } else if (c->table == t && !c->column && c->name == nullptr) {
            // The company number is delivered through the company binds.
            continue;
        } else if (c->table == t && !table_view) {
            int kind = (c->flags & 0x1c0) == 0x180 ? 10 : 7;
            QpsColumn *d = qps_dummy_col(t, kind);
            if (!d)
                return -1;
            add_in_outlist(columns, count, d);
        }
    }
    if (table_view) {
        // An aggregate only HAVING names is built from the rows like one of
        // the output: the view delivers its column.
        for (QpsGroupedColumn *g = p->grouped; g; g = g->next) {
            QpsColumn *c = g->column;
            if (!c || c->table != t || !c->column || !(c->flags & 0x02))
                continue;
            QpsColumn *plain = qps_column(t, nullptr, 0, c->column);
            if (!plain)
                return -1;
            add_in_outlist(columns, count, plain);
        }
    }
    return 0;
}

namespace {

QpExprNode *qv_leaf(int oper, QpOperand *left, QpOperand *right)
{
    QpsQuery *q = qv_query();
    QpExprNode *n = get_new_expr_node(q ? q->mal_id : 0);
    auto *c = static_cast<QpCondition *>(qv_alloc(sizeof(QpCondition)));
    if (!n || !c)
        return nullptr;
    c->oper = oper;
    c->left = left;
    c->right = right;
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = c;
    return n;
}

QpOperand *qv_operand(int kind, void *data)
{
    auto *o = static_cast<QpOperand *>(qv_alloc(sizeof(QpOperand)));
    if (o) {
        o->kind = kind;
        o->data = data;
    }
    return o;
}

void dump_chain(const QpExprNode *n, int level)
{
    for (int k = 0; n && k < 64; n = n->next, ++k) {
        if (is_leaf(n))
            qps_dump(level, "%p flags %x oper %d cost %d -> %p\n", static_cast<const void *>(n), n->flags, oper_of(n),
                   n->cost, static_cast<const void *>(n->continuation));
        else {
            qps_dump(level, "%p flags %x list cost %d -> %p\n", static_cast<const void *>(n), n->flags, n->cost,
                   static_cast<const void *>(n->continuation));
            if (level < 12)
                dump_chain(list_of(n), level + 1);
        }
    }
}

void trace_columns(const char *title, QpsTable *t, QpsColumn **cols, int n)
{
    if (!(QP_DBG & QPS_DBG_TREE))
        return;
    qps_dump(0, title, t->name);
    for (int i = 0; i < n; ++i)
        qps_dump(0, "  %s\n", cols[i]->column ? cols[i]->column->name : (cols[i]->name ? cols[i]->name : "Func"));
}

}  // namespace

int make_view_srch(QpsSelect *p, QpView *v, QpExprNode *list)
{
    QpsTable *t = v->table;
    for (QpExprNode *n = list; n; n = n->next) {
        if (n->cost > 5)
            QV_ILLEGAL();
        if (n->cost <= 1)
            continue;
        if (is_leaf(n))
            return make_srch_expr(p, n) < 0 ? -1 : 0;
        QpExprNode *sub = list_of(n);
        if (!sub)
            continue;
        if ((sub->flags & QP_NODE_KIND) != QP_NODE_OR)
            return make_view_srch(p, v, sub);
        if (p->flags & QPS_SEL_MINMAX_CAND) {
            p->flags &= ~QPS_SEL_MINMAX_CAND;
            if (QP_DBG & QPS_DBG_MINMAX)
                qps_dump(0, "Multiple srch opers; min/max optimisation cancelled\n");
        }
        for (QpExprNode *m = sub; m; m = m->next) {
            if (!(m->flags & QP_NODE_OR))
                qps_dump(0, "Expected OrList, found %d\n", m->flags);
            m->flags = static_cast<uint8_t>((m->flags & ~QP_NODE_OR) | QPS_NODE_UNION);
            ++t->full_scans;
            int r;
            if (!is_leaf(m)) {
                r = make_view_srch(p, v, list_of(m));
            } else if (m->cost <= 1) {
                r = make_view_srch(p, v, m->next);
            } else {
                make_AND_level(m, 1);
                QpExprNode *inner = list_of(m);
                if (!inner)
                    return -1;
                inner->flags = static_cast<uint8_t>((inner->flags & ~QP_NODE_KIND) | QP_NODE_AND);
                r = make_srch_expr(p, inner) < 0 ? -1 : 0;
            }
            if (r < 0)
                return -1;
        }
        return 0;
    }
    return 0;
}

QpExprNode *build_tbl_view(QpsSelect *p, QpsTable *t, QpExprNode *search, QpExprNode *rest)
{
    QpsQuery *q = p->query;
    QpsTableSearch *st = qps_table_search(t);
    QpView *v = get_new_view(q);
    QpOperand *view_operand = v ? qv_operand(QPS_TBLVIEW, v) : nullptr;
    QpExprNode *node = view_operand ? qv_leaf(QP_DBVIEW, view_operand, nullptr) : nullptr;
    if (!st || !node)
        return nullptr;
    st->view = v;
    v->table = t;
    v->flags |= QPV_TABLE;
    if (search && !(t->flags & QPS_TBL_FTS)) {
        v->flags |= QPV_RAN;
    } else {
        v->flags |= QPV_FTS;
        if (QP_DBG & QPS_DBG_FTS)
            qps_dump(0, "FullTableScan for table %s (QID : %d)\n", t->name, q->client_qid);
    }
    t->full_scans = 0;
    v->conditions = search;
    complete_tree(v->conditions, nullptr);
    if (v->flags & QPV_RAN) {
        if ((t->flags & QPS_TBL_COMPNR_COND) && add_compnr_expr(t, v) < 0)
            return nullptr;
        change_compnr_expr(p, v->conditions);
        if (make_view_srch(p, v, v->conditions) < 0)
            return nullptr;
    } else if (t->flags & QPS_TBL_COMPNR_COND) {
        if (add_compnr_expr(t, v) < 0)
            return nullptr;
        change_compnr_expr(p, v->conditions);
        if (make_fts_srch_with_compnr(p, v->conditions, v) < 0)
            return nullptr;
    } else {
        change_compnr_expr(p, v->conditions);
        if (make_fts_srch_oper(p, nullptr, v) < 0)
            return nullptr;
    }
    if (t->full_scans >= 2) {
        t->flags |= QPS_TBL_CHECK_DUPS;
        if (v->flags & QPV_RAN) {
            if (QP_DBG & QPS_DBG_DUPS)
                qps_dump(0, "Check dups for %s (%d)\n", t->name, t->full_scans);
        } else if (QP_DBG & QPS_DBG_COMPNR) {
            qps_dump(0, "Check fts dups for %s (%d)\n", t->name, t->full_scans);
        }
    }
    if (p->flags & QPS_SEL_MINMAX_CAND)
        v->row_limit = 1;
    // The permission step closes the chain.
    auto *perm_data = qv_operand(53, t);
    QpOperand *perm_check = qv_operand(QPS_PERM_CHECK, nullptr);
    QpExprNode *perm = perm_data && perm_check ? qv_leaf(QPS_PERM_OPER, perm_check, perm_data) : nullptr;
    if (!perm)
        return nullptr;
    t->perm_step = static_cast<QpCondition *>(perm->child);
    if (!v->conditions) {
        v->conditions = perm;
    } else {
        if ((v->conditions->flags & QP_NODE_KIND) != QP_NODE_AND) {
            QpExprNode *wrap = get_new_expr_node(q->mal_id);
            if (!wrap)
                return nullptr;
            wrap->flags = QP_NODE_AND;
            wrap->child = v->conditions;
            v->conditions = wrap;
        }
        QpExprNode *last = v->conditions;
        while (last->next)
            last = last->next;
        last->next = perm;
        last->continuation = perm;
    }
    // The columns the view delivers: to later conditions and the output
    // (external), and to its own conditions (internal).
    int capacity = p->nr_outcols + 8;
    for (QpsColumn *c = t->columns; c; c = c->next)
        ++capacity;
    // Role conditions name each column of the table at most once.
    capacity += t->dictionary ? t->dictionary->column_count : 0;
    capacity *= 2;
    auto *ext = static_cast<QpsColumn **>(qv_alloc(sizeof(QpsColumn *) * static_cast<size_t>(capacity)));
    auto *in = static_cast<QpsColumn **>(qv_alloc(sizeof(QpsColumn *) * static_cast<size_t>(capacity)));
    auto *comp = static_cast<QpsColumn **>(qv_alloc(sizeof(QpsColumn *) * 2));
    if (!ext || !in || !comp)
        return nullptr;
    int32_t n_ext = 0, n_in = 0, n_comp = 0;
    if (rest)
        qps_table_outcols(rest, t, ext, &n_ext);
    if (outcols_of_db_view(t, ext, &n_ext, 1) < 0)
        return nullptr;
    std::vector<QpsColumn *> inner(static_cast<size_t>(capacity));
    int32_t n_inner = 0;
    if (search)
        qps_table_outcols(v->conditions, t, inner.data(), &n_inner);
    // The columns that the role conditions of the table's permission step
    // read, when its permissions are checked row by row in the view.
    std::vector<QpsColumn *> role_columns(static_cast<size_t>(capacity));
    int32_t n_role = 0;
    if (qps_perm_outcols(t, role_columns.data(), &n_role) < 0)
        return nullptr;
    for (int32_t i = 0; i < n_role && n_inner < capacity; ++i)
        inner[static_cast<size_t>(n_inner++)] = role_columns[static_cast<size_t>(i)];
    for (int i = 0; i < n_inner && n_in < capacity; ++i) {
        bool outside = false;
        for (int k = 0; k < n_ext && !outside; ++k)
            outside = ext[k] == inner[static_cast<size_t>(i)];
        if (!outside)
            add_in_outlist(in, &n_in, inner[static_cast<size_t>(i)]);
    }
    trace_columns("Ext Outcols for %s\n", t, ext, n_ext);
    trace_columns("Int Outcols for %s\n", t, in, n_in);
    if ((t->flags & QPS_TBL_COMPNR_SELECTED) && t->compnr_value)
        comp[n_comp++] = t->compnr_value;
    if (n_ext + n_in + n_comp > 0 && make_bind_out(v, n_ext, ext, n_in, in, n_comp, comp) < 0)
        return nullptr;
    if (!t->row) {
        t->row = static_cast<unsigned char *>(qv_alloc(static_cast<size_t>(t->dictionary->row_length) + 1));
        if (!t->row)
            return nullptr;
    }
    if (QP_DBG & QPS_DBG_TREE) {
        qps_dump(0, "Final Table View\n");
        dump_chain(v->conditions, 1);
    }
    v->flags |= QPV_ROWS;
    return node;
}

// ---------------------------------------------------------------- subqueries

int qps_subquery_result(QpsSelect *sub, QpOperand *result)
{
    QpView *v = sub ? sub->top_view : nullptr;
    if (!v || !v->result_operand) {
        QV_ILLEGAL();
        return -1;
    }
    // A subquery that refers to the outer rows runs again for every outer
    // row; one of its own only once.
    if (!(sub->flags & QPS_SEL_INDEPENDENT) || v->state == QPV_NEW || v->state == QPV_READY) {
        if (v->conditions)
            qps_cleanup_expr(v->conditions);
        qps_reset_view(v);
        if (build_total_view(v) < 0)
            return -1;
        v->state = QPV_AT_END;
    }
    QpOperand *r = v->result_operand;
    if (r->kind == QPS_BINDVAR) {
        auto *b = static_cast<QpsBind *>(r->data);
        if (!b || !b->value) {
            result->kind = QP_NULLVALUE;
            result->data = nullptr;
            return 0;
        }
        *result = *b->value;
        return 0;
    }
    *result = *r;
    return 0;
}
