// Database expressions of the query server (drivers whose database takes
// SQL): which tables and conditions of a select part go into one SELECT,
// the columns it delivers, whether GROUP BY and ORDER BY go with it, and
// the search that opens, executes and fetches its cursor row by row into
// the bind-out entries of its table view. See qs_dexpr.h.
#include "lib/qp/qs_dexpr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/hal/hal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_dump.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"
#include "lib/qp/qs_srch.h"

namespace {

const QdbSqlProperties *qsd_dialect() { return &qdb_sql_properties; }

#define QSD_ILLEGAL() qps_dump(0, "Illegal condition at %s:%d\n", QS_DEXPR_SOURCE, __LINE__)

constexpr int QSD_MAX_TABLES = 64;
// A table taken into an expression being built, or into one built before.
constexpr int32_t qsd_taken = static_cast<int32_t>(QPS_TBL_PLACING) | static_cast<int32_t>(QPS_TBL_FIXED);

QpsQuery *qsd_query() { return Qps_top ? Qps_top : qs_cur; }

template <typename T> T *qsd_new(size_t count = 1) { return static_cast<T *>(qps_plan_alloc(sizeof(T) * count)); }

bool qsd_leaf(const QpExprNode *n) { return (n->flags & QP_NODE_LEAF) != 0; }
QpCondition *qsd_cond(const QpExprNode *n) { return static_cast<QpCondition *>(n->child); }
QpExprNode *qsd_list(const QpExprNode *n) { return static_cast<QpExprNode *>(n->child); }

QpExprNode *qsd_leaf_node(int oper, QpOperand *left, QpOperand *right)
{
    QpsQuery *q = qsd_query();
    QpExprNode *n = q ? get_new_expr_node(q->mal_id) : nullptr;
    auto *c = qsd_new<QpCondition>();
    if (!n || !c)
        return nullptr;
    c->oper = oper;
    c->left = left;
    c->right = right;
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = c;
    return n;
}

// Appends a node (and whatever follows it) at the end of a chain.
void qsd_append(QpExprNode **list, QpExprNode *n)
{
    while (*list)
        list = &(*list)->next;
    *list = n;
}

// An AND-level member wrapping a condition node taken out of its list.
QpExprNode *qsd_member(QpExprNode *n)
{
    n->next = nullptr;
    n->continuation = nullptr;
    n->flags = static_cast<uint8_t>((n->flags & ~QP_NODE_KIND) | QP_NODE_AND);
    return n;
}

int qsd_aggregate(const QpsColumn *c) { return c ? c->flags & 0x1C0 : 0; }
int qsd_outkind(const QpsColumn *c) { return c ? c->flags & QPS_OUT_KIND : 0; }
bool qsd_is_compnr_column(const QpsColumn *c)
{
    return c && (qsd_outkind(c) == QPS_OUT_COMPNR || (!c->column && !c->name && !qsd_aggregate(c)));
}

bool qsd_in_expr(const DbExpr *e, const QpsTable *t)
{
    for (int i = 0; i < e->nr_tables; ++i)
        if (e->tables[i] == t)
            return true;
    return false;
}

// The tables a condition may name: those of the expression and those
// evaluated before it (their columns become binds).
int qsd_only_these(DbExpr *e, QpExprNode *n)
{
    std::vector<QpsTable *> list;
    for (int i = 0; i < e->nr_tables; ++i)
        list.push_back(e->tables[i]);
    for (QpsTable *t = e->query->tables; t; t = t->next)
        if (t->flags & QPS_TBL_FIXED)
            list.push_back(t);
    for (QpsSelect *p = e->query->parts; p; p = p->next)
        for (QpsTable *t = p->tables; t; t = t->next)
            if (t->flags & QPS_TBL_FIXED)
                list.push_back(t);
    QpsWalk w{nullptr, &list, nullptr, 0, 0};
    return qsd_leaf(n) ? do_on_expr(qsd_cond(n), QPS_W_ONLY_TABLES, &w)
                       : do_on_expr_node(qsd_list(n), QPS_W_ONLY_TABLES, &w);
}

int qsd_db_can(QpExprNode *n)
{
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    return qsd_leaf(n) ? do_on_expr(qsd_cond(n), QPS_W_DB_CAN, &w) : do_on_expr_node(qsd_list(n), QPS_W_DB_CAN, &w);
}


int qsd_plan_subquery(QpsSelect *s);

// The subqueries an "after" condition names: each gets its own plan, its
// columns of evaluated tables turned into binds.
int qsd_plan_subqueries_of_operand(QpOperand *o, int depth);
int qsd_plan_subqueries(QpExprNode *list, int depth)
{
    if (depth > QS_MAX_DEPTH)
        return -1;
    for (QpExprNode *n = list; n; n = n->next) {
        if (!qsd_leaf(n)) {
            if (qsd_plan_subqueries(qsd_list(n), depth + 1) < 0)
                return -1;
            continue;
        }
        QpCondition *c = qsd_cond(n);
        if (c && (qsd_plan_subqueries_of_operand(c->left, depth + 1) < 0 ||
                  qsd_plan_subqueries_of_operand(c->right, depth + 1) < 0))
            return -1;
    }
    return 0;
}

int qsd_plan_subqueries_of_operand(QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return o ? -1 : 0;
    switch (o->kind) {
    case QPS_SUBQUERY: {
        auto *s = static_cast<QpsSelect *>(o->data);
        if (!s || s->top_view)
            return 0;
        return qsd_plan_subquery(s);
    }
    case QP_SUBEXPR: {
        auto *e = static_cast<QpsSubExpr *>(o->data);
        for (int i = 0; e && i < 4; ++i)
            if (qsd_plan_subqueries_of_operand(e->op[i], depth + 1) < 0)
                return -1;
        return 0;
    }
    case QP_COMPNR_OPER: {
        auto *co = static_cast<QpsCompnrOper *>(o->data);
        return co ? qsd_plan_subqueries_of_operand(co->inner, depth + 1) : 0;
    }
    default: return 0;
    }
}

// The statement items of an output column: an array the DBMS keeps in one
// column per element is selected element by element, so that every element
// reaches the row and not only the first.
int qsd_elements(const QpsColumn *c)
{
    const DbsColumn *dc = c ? c->column : nullptr;
    if (!dc || qsd_outkind(c) != 0x08 || qsd_aggregate(c) || dc->depth < 2 ||
        (dc->flags & (DBS_C_ARRAY | DBS_C_BASE | DBS_C_COMPRESSED)) != (DBS_C_ARRAY | DBS_C_BASE))
        return 1;
    return dc->depth;
}

// Item number (1-based) of a part's output column among the SELECT's items.
int qsd_item_of(const DbExpr *e, const QpsColumn *c)
{
    int item = 1;
    for (int i = 0; i < e->n_int; ++i) {
        if (e->outcols[i] == c)
            return item;
        item += qsd_elements(e->outcols[i]);
    }
    return 0;
}

void qsd_trace_cols(const char *title, const DbExpr *e, int from, int to)
{
    if (!(QP_DBG & QPS_DBG_TREE))
        return;
    qps_dump(0, title, static_cast<const void *>(e));
    for (int i = from; i < to; ++i) {
        const QpsColumn *c = e->outcols[i];
        qps_dump(0, "  %s.%s\n", c->table ? c->table->name : "<unknown table>",
               c->column ? c->column->name : (c->name ? c->name : "Func"));
    }
}

// The driver's type spec of a typed output column.
QdbTypeSpec qsd_spec_of(const QpsColumn *c)
{
    switch (qsd_outkind(c)) {
    case QPS_OUT_LONG: return {DBS_T_LONG, 4};
    case QPS_OUT_DOUBLE: return {DBS_T_DOUBLE, 8};
    case QPS_OUT_COMPNR: return {DBS_T_SHORT, 2};
    default:
        if (c->column)
            return {c->column->type, static_cast<int16_t>(get_column_size(c->column))};
        return {DBS_T_LONG, 4};
    }
}

bool qsd_indicator_null(const QdbOutputColumn &o)
{
    const QdbSqlProperties *d = qsd_dialect();
    if (!o.indicators || !d || !(d->capability2 & QDB_CAP_INDICATORS))
        return false;
    switch (d->indicator_size) {
    case 4: {
        int32_t v;
        std::memcpy(&v, o.indicators, 4);
        return v < 0;
    }
    case 2: {
        int16_t v;
        std::memcpy(&v, o.indicators, 2);
        return v < 0;
    }
    default: return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- tables

int table_compnr_used(QpsSelect *part)
{
    // A table whose company number is an output column or a condition of its
    // own is delivered with its company number (compare column); one
    // whose company number varies within the query stands alone.
    for (QpsTable *t = part ? part->tables : nullptr; t; t = t->next)
        for (QpsColumn *c = t->columns; c; c = c->next)
            if (qsd_is_compnr_column(c))
                t->flags |= QPS_TBL_COMPNR_USED;
    return 0;
}

int select_tables_for_db_expr(QpsSelect *part, QpsTable **out, int *level, QpsSelect **subquery_out)
{
    if (subquery_out)
        *subquery_out = nullptr;
    if (level)
        *level = 0;
    const QdbSqlProperties *d = qsd_dialect();
    int room = d && d->max_tables_joined > 0 ? d->max_tables_joined : QSD_MAX_TABLES;
    if (dbs_server && dbs_server->max_tables_joined > 0 && dbs_server->max_tables_joined < room)
        room = dbs_server->max_tables_joined;
    if (room > QSD_MAX_TABLES)
        room = QSD_MAX_TABLES;
    int n = 0;
    for (QpsTable *t = part ? part->tables : nullptr; t && n < room; t = t->next) {
        if (t->flags & qsd_taken)
            continue;
        // A table whose company number varies within the query stands alone.
        if (t->flags & QPS_TBL_MULTI_COMPNR) {
            if (n > 0)
                continue;
            t->flags |= QPS_TBL_PLACING;
            out[n++] = t;
            break;
        }
        t->flags |= QPS_TBL_PLACING;
        out[n++] = t;
    }
    out[n] = nullptr;
    return n;
}

int collect_all_tables_from_operand(QpOperand *o, QpsTable **tables, int *count, int room)
{
    if (!o)
        return 0;
    auto add = [&](QpsTable *t) {
        if (!t)
            return 0;
        for (int i = 0; i < *count; ++i)
            if (tables[i] == t)
                return 0;
        if (*count >= room)
            return -1;
        tables[(*count)++] = t;
        return 0;
    };
    switch (o->kind) {
    case QPS_COL: case QPS_GRP_COL: {
        auto *c = static_cast<QpsColumn *>(o->data);
        return add(c ? c->table : nullptr);
    }
    case QPS_COMPNR_TBL: return add(static_cast<QpsTable *>(o->data));
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: {
        auto *c = static_cast<QpsCombined *>(o->data);
        for (int i = 0; c && i < c->count; ++i)
            if (collect_all_tables_from_operand(c->parts[i], tables, count, room) < 0)
                return -1;
        return 0;
    }
    case QP_SUBEXPR: {
        auto *e = static_cast<QpsSubExpr *>(o->data);
        for (int i = 0; e && i < 4; ++i)
            if (collect_all_tables_from_operand(e->op[i], tables, count, room) < 0)
                return -1;
        return 0;
    }
    case QP_COMPNR_OPER: {
        auto *co = static_cast<QpsCompnrOper *>(o->data);
        return co ? collect_all_tables_from_operand(co->inner, tables, count, room) : 0;
    }
    case QPS_SUBQUERY: {
        auto *s = static_cast<QpsSelect *>(o->data);
        return s ? collect_all_tables_from_expr_node(s->where, tables, count, room) : 0;
    }
    default: return 0;
    }
}

int collect_all_tables_from_expr(QpCondition *c, QpsTable **tables, int *count, int room)
{
    if (!c)
        return 0;
    if (collect_all_tables_from_operand(c->left, tables, count, room) < 0)
        return -1;
    return collect_all_tables_from_operand(c->right, tables, count, room);
}

int collect_all_tables_from_expr_node(QpExprNode *list, QpsTable **tables, int *count, int room)
{
    for (QpExprNode *n = list; n; n = n->next) {
        int r = qsd_leaf(n) ? collect_all_tables_from_expr(qsd_cond(n), tables, count, room)
                            : collect_all_tables_from_expr_node(qsd_list(n), tables, count, room);
        if (r < 0)
            return -1;
    }
    return 0;
}

int collect_all_tables(QpsSelect *part, QpsTable **tables, int *count, int room)
{
    if (!part)
        return 0;
    for (int i = 0; i < part->nr_outcols; ++i) {
        QpsColumn *c = part->outcols[i];
        QpOperand o{QPS_COL, 0, c, 0};
        if (c && collect_all_tables_from_operand(&o, tables, count, room) < 0)
            return -1;
    }
    return collect_all_tables_from_expr_node(part->where, tables, count, room);
}

// ---------------------------------------------------------------- conditions

int is_compnr_cost(DbExpr *, QpExprNode *n)
{
    // A company-number condition runs before the expression: it chooses the
    // company whose table the statement reads.
    return n && qsd_leaf(n) && n->child && qsd_cond(n)->oper == QP_COMPNR;
}

namespace {

int qsd_binds_of_node(const QpExprNode *list, int depth);

// The values an operand binds in a statement at most: a bound value or a
// column of another table one each, a value set one per value.
int qsd_binds_of_operand(const QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return 0;
    switch (o->kind) {
    case QPS_BINDVAR: {
        const auto *b = static_cast<const QpsBind *>(o->data);
        return b && b->value && b->value->kind == QPS_FIXSET ? qsd_binds_of_operand(b->value, depth + 1) : 1;
    }
    case QPS_FIXSET: {
        const auto *f = static_cast<const QpsFixSet *>(o->data);
        return f ? std::max(f->count, f->set ? f->set->tot_entry : 0) : 0;
    }
    case QPS_COL: return 1;
    case QP_SUBEXPR: {
        const auto *x = static_cast<const QpsSubExpr *>(o->data);
        int n = 0;
        for (int i = 0; x && i < 4; ++i)
            n += qsd_binds_of_operand(x->op[i], depth + 1);
        return n;
    }
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: {
        const auto *c = static_cast<const QpsCombined *>(o->data);
        int n = 0;
        for (int i = 0; c && i < c->count; ++i)
            n += qsd_binds_of_operand(c->parts[i], depth + 1);
        return n;
    }
    case QPS_SUBQUERY: {
        const auto *q = static_cast<const QpsSelect *>(o->data);
        return q ? qsd_binds_of_node(q->where, depth + 1) + qsd_binds_of_node(q->having, depth + 1) : 0;
    }
    default: return 0;
    }
}

int qsd_binds_of_node(const QpExprNode *list, int depth)
{
    int n = 0;
    for (const QpExprNode *x = list; x && depth <= QS_MAX_DEPTH; x = x->next) {
        if (qsd_leaf(x)) {
            const QpCondition *c = qsd_cond(x);
            n += c ? qsd_binds_of_operand(c->left, depth + 1) + qsd_binds_of_operand(c->right, depth + 1) : 0;
        } else {
            n += qsd_binds_of_node(qsd_list(x), depth + 1);
        }
    }
    return n;
}

// The SQL text an operand may take at most, in bytes: what the SQL
// generation writes for it, with the wrappers a driver may add (a trim
// operator, a cast, the truncated average) and each part of a combined key
// as often as a comparison plan repeats it.
int qsd_text_of_node(const QpExprNode *list, int depth);

int qsd_placeholder_text()
{
    const QdbSqlProperties *d = qsd_dialect();
    int n = d && d->placeholder && d->placeholder[0] ? static_cast<int>(std::strlen(d->placeholder)) : 4;
    return n + (d && d->dyadic_cast ? 40 : 0);
}

int qsd_column_text(const QpsColumn *c)
{
    if (!c)
        return 0;
    const char *name = c->column ? (c->column->dbms_name && c->column->dbms_name[0] ? c->column->dbms_name
                                                                                  : c->column->name)
                                 : c->name;
    // alias.name, or an aggregate of it: TRUNC(AVG(alias.name))
    int n = static_cast<int>(std::strlen(c->table ? c->table->alias : "") + 1 + (name ? std::strlen(name) : 0));
    return (c->flags & 0x02) || !c->column ? n + 14 : n;
}

bool qsd_is_combined(const QpOperand *o)
{
    return o && (o->kind == QPS_COMBCOL || o->kind == QPS_COMBINED || o->kind == QPS_COMBINED_KEY);
}

int qsd_text_of_operand(const QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return 0;
    int trim = (o->extra & QPS_OPERAND_TRIM) ? 48 : 0;
    switch (o->kind) {
    case QPS_BINDVAR: {
        const auto *b = static_cast<const QpsBind *>(o->data);
        if (b && b->value && b->value->kind == QPS_FIXSET)
            return qsd_text_of_operand(b->value, depth + 1);
        return qsd_placeholder_text() + trim;
    }
    case QPS_FIXSET: {
        const auto *f = static_cast<const QpsFixSet *>(o->data);
        int n = f ? std::max(f->count, f->set ? f->set->tot_entry : 0) : 0;
        return 2 + n * (qsd_placeholder_text() + 1);
    }
    case QPS_COL: case QPS_GRP_COL: return qsd_column_text(static_cast<const QpsColumn *>(o->data)) + trim;
    case QP_SUBEXPR: {
        // "(", the operands with the operator, ")"; a dividend's CAST( AS
        // FLOAT), a driver's function of its operands
        const auto *x = static_cast<const QpsSubExpr *>(o->data);
        int n = 8 + trim + (!x ? 0 : x->oper == QP_DIV ? 16 : x->oper == QP_ADD || x->oper == QP_SUB || x->oper == QP_MUL ? 0 : 32);
        for (int i = 0; x && i < 4; ++i)
            n += qsd_text_of_operand(x->op[i], depth + 1);
        return n;
    }
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: {
        const auto *c = static_cast<const QpsCombined *>(o->data);
        int n = 0;
        for (int i = 0; c && i < c->count; ++i)
            n += 6 + qsd_text_of_operand(c->parts[i], depth + 1);
        return n;
    }
    case QPS_SUBQUERY: {
        const auto *q = static_cast<const QpsSelect *>(o->data);
        if (!q)
            return 0;
        int n = 256 + trim + (q->nr_outcols > 0 ? qsd_column_text(q->outcols[0]) : 0);
        for (const QpsTable *t = q->tables; t; t = t->next) {
            const DbsTableDD *dd = t->dictionary;
            const char *name = dd ? (dd->physical_name ? dd->physical_name : dd->table) : t->name;
            n += static_cast<int>(std::strlen(name ? name : "")) + 96;
        }
        n += qsd_text_of_node(q->where, depth + 1) + qsd_text_of_node(q->having, depth + 1);
        n += 40 * (q->nr_group + q->nr_order);
        return n;
    }
    default: return 32;
    }
}

int qsd_text_of_condition(const QpCondition *c, int depth)
{
    if (!c)
        return 0;
    int l = qsd_text_of_operand(c->left, depth + 1), r = qsd_text_of_operand(c->right, depth + 1);
    // A combined key's ordering and range comparisons: every plan writes a
    // pair up to three times.
    int plan = qsd_is_combined(c->left) || qsd_is_combined(c->right) ? 3 : 1;
    switch (c->oper) {
    case QP_GT: case QP_GE: case QP_LT: case QP_LE: return plan * (l + r) + 16 * plan;
    case QP_BETWEEN: case QP_NOT_BETWEEN: case QP_INRANGE: case QP_NOT_INRANGE:
        return plan * (2 * l + r) + 24 * plan;   // the left side against each bound
    case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
        return 3 * (l + r) + 48;   // the ON condition, or its NULL-tolerant form
    case QP_IN: case QP_NOT_IN: return 2 * l + r + 12;   // an empty set compares the left side with itself
    case QP_LIKE: case QP_NOT_LIKE: return l + r + 12;
    case QP_EXISTS: case QP_NOT_EXISTS: return r + 12;
    default: return l + r + 8;   // " = ", " <> " (pairs of a combined key joined by " AND ")
    }
}

int qsd_text_of_node(const QpExprNode *list, int depth)
{
    int n = 0;
    for (const QpExprNode *x = list; x && depth <= QS_MAX_DEPTH; x = x->next)
        n += qsd_leaf(x) ? 5 + qsd_text_of_condition(qsd_cond(x), depth + 1)
                         : 7 + qsd_text_of_node(qsd_list(x), depth + 1);   // " AND (" ... ")"
    return n;
}

// The room a statement's SQL condition has in the driver's SQL buffer: the
// buffer less what the rest of the statement may take (its items, tables,
// hints, grouping, HAVING and ordering). No limit without SQL generation.
int qsd_condition_room(const DbExpr *e)
{
    const QdbSqlProperties *d = qsd_dialect();
    if (!d || d->max_sql_buffer <= 0)
        return INT32_MAX;
    const QpsSelect *p = e->part;
    int fixed = 1024;   // hints, the row lock and the trailing text
    for (int i = 0; i < p->nr_outcols; ++i)
        fixed += qsd_column_text(p->outcols[i]) + 16;
    for (int i = 0; i < e->nr_tables; ++i) {
        const DbsTableDD *dd = e->tables[i]->dictionary;
        const char *name = dd ? (dd->physical_name ? dd->physical_name : dd->table) : e->tables[i]->name;
        fixed += static_cast<int>(std::strlen(name ? name : "")) + 96;
    }
    fixed += qsd_text_of_node(p->having, 0) + 40 * (p->nr_group + p->nr_order);
    return d->max_sql_buffer - fixed;
}

// Whether an operand holds a set of values that a bind brings with each
// execution, or a subquery.
bool qsd_operand_has(const QpOperand *o, int kind, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return false;
    switch (o->kind) {
    case QPS_BINDVAR: {
        const auto *b = static_cast<const QpsBind *>(o->data);
        return kind == QPS_FIXSET && b && b->value && b->value->kind == QPS_FIXSET;
    }
    case QPS_SUBQUERY: return kind == QPS_SUBQUERY;
    case QP_SUBEXPR: {
        const auto *x = static_cast<const QpsSubExpr *>(o->data);
        for (int i = 0; x && i < 4; ++i)
            if (qsd_operand_has(x->op[i], kind, depth + 1))
                return true;
        return false;
    }
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY: {
        const auto *c = static_cast<const QpsCombined *>(o->data);
        for (int i = 0; c && i < c->count; ++i)
            if (qsd_operand_has(c->parts[i], kind, depth + 1))
                return true;
        return false;
    }
    default: return false;
    }
}

}  // namespace

// A division or remainder whose divisor may be zero on some row: a divisor
// other than a number written into the condition that is not zero (a
// column, an expression, and every bound value: a host variable's value
// changes from one execution of the prepared statement to the next). The
// query server reports such a division ("Divide by 0 in expression"), where
// a database may give NULL and so drop the row without a word: the query
// server evaluates a condition that holds one.
static bool qsd_nonzero_number(const QpOperand *o)
{
    if (!o)
        return false;
    if (o->kind == QP_LONG)
        return o->lval != 0;
    if (o->kind == QP_DOUBLE) {
        const auto *d = static_cast<const QpDoubleValue *>(o->data);
        return d && d->value != 0;
    }
    return false;
}

bool qsd_operand_divides(const QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return false;
    if (o->kind == QP_SUBEXPR) {
        const auto *x = static_cast<const QpsSubExpr *>(o->data);
        if (!x)
            return false;
        if ((x->oper == QP_DIV || x->oper == QP_MOD) && !qsd_nonzero_number(x->op[1]))
            return true;
        for (int i = 0; i < 4; ++i)
            if (qsd_operand_divides(x->op[i], depth + 1))
                return true;
        return false;
    }
    if (o->kind == QPS_COMBCOL || o->kind == QPS_COMBINED || o->kind == QPS_COMBINED_KEY) {
        const auto *c = static_cast<const QpsCombined *>(o->data);
        for (int i = 0; c && i < c->count; ++i)
            if (qsd_operand_divides(c->parts[i], depth + 1))
                return true;
    }
    return false;
}

namespace {

bool qsd_node_divides(const QpExprNode *list, int depth)
{
    for (const QpExprNode *x = list; x && depth <= QS_MAX_DEPTH; x = x->next) {
        if (qsd_leaf(x)) {
            const QpCondition *c = qsd_cond(x);
            if (c && (qsd_operand_divides(c->left, depth + 1) || qsd_operand_divides(c->right, depth + 1)))
                return true;
        } else if (qsd_node_divides(qsd_list(x), depth + 1)) {
            return true;
        }
    }
    return false;
}

bool qsd_node_has(const QpExprNode *list, int kind, int depth)
{
    for (const QpExprNode *x = list; x && depth <= QS_MAX_DEPTH; x = x->next) {
        if (qsd_leaf(x)) {
            const QpCondition *c = qsd_cond(x);
            if (c && (qsd_operand_has(c->left, kind, depth + 1) || qsd_operand_has(c->right, kind, depth + 1)))
                return true;
        } else if (qsd_node_has(qsd_list(x), kind, depth + 1)) {
            return true;
        }
    }
    return false;
}

// A copy of a node and its sub-lists (the conditions are shared), for a
// second chain.
QpExprNode *qsd_copy_node(const QpExprNode *n, int mal_id, int depth)
{
    QpExprNode *c = depth <= QS_MAX_DEPTH ? get_new_expr_node(mal_id) : nullptr;
    if (!c)
        return nullptr;
    c->cost = n->cost;
    c->flags = n->flags;
    c->child = n->child;
    if (!qsd_leaf(n)) {
        QpExprNode **tail = reinterpret_cast<QpExprNode **>(&c->child);
        *tail = nullptr;
        for (const QpExprNode *x = qsd_list(n); x; x = x->next) {
            if (!(*tail = qsd_copy_node(x, mal_id, depth + 1)))
                return nullptr;
            tail = &(*tail)->next;
        }
    }
    return c;
}

// The guard of a member whose set varies: "open = 1" or the member, after
// the search step.
int qsd_guard(DbExpr *e, QpExprNode *member)
{
    QpsQuery *q = e->query;
    auto *g = qsd_new<QpsDbGuard>();
    QpOperand *open = qps_plan_operand(QP_LONG, nullptr), *one = qps_plan_operand(QP_LONG, nullptr);
    QpExprNode *test = open && one ? qsd_leaf_node(QP_EQ, open, one) : nullptr;
    QpExprNode *copy = test ? qsd_copy_node(member, q->mal_id, 0) : nullptr;
    QpExprNode *either = copy ? get_new_expr_node(q->mal_id) : nullptr;
    if (!g || !either)
        return -1;
    open->lval = one->lval = 1;
    test->flags = QP_NODE_LEAF | QP_NODE_OR;
    copy->flags = static_cast<uint8_t>((copy->flags & ~QP_NODE_KIND) | QP_NODE_OR);
    test->next = copy;
    either->flags = QP_NODE_AND;
    either->child = test;
    qsd_append(&e->after, either);
    g->member = member;
    g->open = open;
    g->next = e->guards;
    e->guards = g;
    return 0;
}

const QpsDbGuard *qsd_guard_of(const DbExpr *e, const QpExprNode *member)
{
    for (const QpsDbGuard *g = e->guards; g; g = g->next)
        if (g->member == member)
            return g;
    return nullptr;
}

bool qsd_refill_fixsets(QpExprNode *list, int depth);

// The SQL condition of this execution: every member, but those whose sets
// have grown past what the statement holds, which the query server then
// tests (their guards closed). True when that choice differs from the one
// the open statement was made with.
bool qsd_choose_members(QpsDbSearch *s)
{
    DbExpr *e = s->expr;
    if (!e->guards)
        return false;
    for (int i = 0; i < e->nr_members; ++i)
        e->members[i]->next = nullptr;
    int binds = 0, text = 0, room = qsd_condition_room(e);
    for (int i = 0; i < e->nr_members; ++i)
        if (!qsd_guard_of(e, e->members[i])) {
            binds += qsd_binds_of_node(e->members[i], 0);
            text += qsd_text_of_node(e->members[i], 0);
        }
    bool changed = false;
    QpExprNode *first = nullptr, **tail = &first;
    for (int i = 0; i < e->nr_members; ++i) {
        QpExprNode *m = e->members[i];
        const QpsDbGuard *g = qsd_guard_of(e, m);
        if (g) {
            qsd_refill_fixsets(m, 0);
            int b = qsd_binds_of_node(m, 0), t = qsd_text_of_node(m, 0);
            bool take = binds + b <= QDB_MAX_BINDS && text + t <= room;
            if (take) {
                binds += b;
                text += t;
            }
            changed |= g->open->lval != (take ? 1 : 0);
            g->open->lval = take ? 1 : 0;
            if (!take)
                continue;
        }
        *tail = m;
        tail = &m->next;
    }
    s->request.where = first;
    e->in_list = first;
    return changed;
}

}  // namespace

int make_dbms_expression(DbExpr *e, QpExprNode *list)
{
    // The members of an AND list: each goes before, into or after the
    // expression by what it needs. A statement takes a bounded number of
    // binds and a bounded text: a member whose values would pass the bound
    // of binds (a long IN list), or whose text the driver's SQL buffer would
    // no longer hold, is evaluated by the query server over the rows the
    // statement gives.
    int binds = 0, text = 0, room = qsd_condition_room(e);
    for (QpExprNode *n = list; n;) {
        QpExprNode *next = n->next;
        if (!qsd_leaf(n) && qsd_list(n) && (qsd_list(n)->flags & QP_NODE_KIND) != QP_NODE_OR &&
            (qsd_list(n)->flags & QP_NODE_KIND) != QP_NODE_AND) {
            qps_dump(0, "Expected OrList, found %d\n", qsd_list(n)->flags);
            return -1;
        }
        qsd_member(n);
        if (is_compnr_cost(e, n)) {
            qsd_append(&e->before, n);
        } else if (qsd_only_these(e, n) != 1) {
            // Needs a table still to come: stays for a later expression.
            qsd_append(&e->part->where, n);
        } else if (qsd_db_can(n) == 1 && !qsd_node_divides(n, 0) &&
                   binds + qsd_binds_of_node(n, 0) <= QDB_MAX_BINDS &&
                   text + qsd_text_of_node(n, 0) <= room) {
            binds += qsd_binds_of_node(n, 0);   // the member alone: qsd_member cut it off
            text += qsd_text_of_node(n, 0);
            if (qsd_node_has(n, QPS_FIXSET, 0) && !qsd_node_has(n, QPS_SUBQUERY, 0) && qsd_guard(e, n) < 0)
                return -1;
            qsd_append(&e->in_list, n);
        } else {
            qsd_append(&e->after, n);
        }
        n = next;
    }
    return 0;
}

int make_db_expr(DbExpr *e, QpExprNode *and_list)
{
    QpExprNode *list = and_list;
    e->part->where = nullptr;
    if (make_dbms_expression(e, list) < 0)
        return -1;
    int n = 0;
    for (QpExprNode *m = e->in_list; m; m = m->next)
        ++n;
    e->members = qsd_new<QpExprNode *>(static_cast<size_t>(n + 1));
    if (!e->members)
        return -1;
    for (QpExprNode *m = e->in_list; m; m = m->next)
        e->members[e->nr_members++] = m;
    // Columns of tables evaluated before this expression are binds of its
    // statement.
    if (e->in_list) {
        qpscol_to_qpsbind(e->in_list);
        if (make_db_expr_subq(e->part, e->in_list) < 0)
            return -1;
    }
    if (QP_DBG & QPS_DBG_TREE) {
        qps_dump(0, "Before DB_EXPR\n");
        qps_dump_list(e->before, 1);
        qps_dump(0, "In DB_EXPR\n");
        qps_dump_list(e->in_list, 1);
        qps_dump(0, "After DB_EXPR\n");
        qps_dump_list(e->after, 1);
    }
    return 0;
}

// ---------------------------------------------------------------- grouping and order

int check_and_set_groupby_and_orderby(DbExpr *e, int *group_left, int *order_left)
{
    QpsSelect *p = e->part;
    *group_left = (p->flags & QPS_SEL_AGGREGATED) ? 1 : 0;
    *order_left = p->nr_order > 0;
    int all = 0;
    for (QpsTable *t = p->tables; t; t = t->next)
        all += qsd_in_expr(e, t) ? 0 : 1;
    if (*group_left && all == 0 && !e->after) {
        bool ok = true;
        for (int i = 0; i < p->nr_outcols && ok; ++i) {
            QpsColumn *c = p->outcols[i];
            ok = c && !qsd_is_compnr_column(c) && !is_map_io_col(c) && qsd_aggregate(c) != 0x180;
        }
        if (ok && p->having && qps_subq_supported(p->having) != 1)
            ok = false;
        if (ok) {
            e->flags |= DBEXPR_GROUPBY;
            *group_left = 0;
        }
    }
    if (*order_left && (*group_left == 0 || !(p->flags & QPS_SEL_AGGREGATED))) {
        bool ok = !(p->flags & QPS_SEL_AGGREGATED) || (e->flags & DBEXPR_GROUPBY);
        for (int i = 0; i < p->nr_order && ok; ++i) {
            int col = p->order[i].column;
            QpsColumn *c = col >= 1 && col <= p->nr_outcols ? p->outcols[col - 1] : nullptr;
            ok = c && !qsd_is_compnr_column(c) && (e->flags & DBEXPR_GROUPBY || qsd_in_expr(e, c->table)) &&
                 !is_map_io_col(c);
        }
        if (ok) {
            e->flags |= DBEXPR_ORDERBY;
            *order_left = 0;
        }
    }
    return 0;
}

int revoke_groupby(DbExpr *e)
{
    e->flags &= ~(DBEXPR_GROUPBY | DBEXPR_ORDERBY);
    QpView *top = e->part->top_view;
    if (top) {
        if (e->part->flags & QPS_SEL_AGGREGATED)
            top->flags |= QPV_GROUPBY;
        if (e->part->nr_order)
            top->flags |= QPV_ORDERBY;
    }
    return 0;
}

int extend_outcols(DbExpr *e)
{
    // Combined output columns are delivered by their parts; this model keeps
    // its output columns plain, so there is nothing to split.
    (void)e;
    return 0;
}

// ---------------------------------------------------------------- the expression

namespace {

void qsd_add(std::vector<QpsColumn *> &list, QpsColumn *c)
{
    if (!c)
        return;
    for (QpsColumn *x : list)
        if (x == c)
            return;
    list.push_back(c);
}

// The output columns of the expression. Without grouping by the database,
// plain columns: those the part's result reads, those of conditions after
// the expression and of other select parts (correlated subqueries the
// server evaluates). With it, the part's output columns as they are.
int qsd_outcols(DbExpr *e)
{
    QpsSelect *p = e->part;
    std::vector<QpsColumn *> ext, in;
    if (e->flags & DBEXPR_GROUPBY) {
        // The grouping items are output columns, and HAVING goes along.
        for (int i = 0; i < p->nr_outcols; ++i)
            qsd_add(ext, p->outcols[i]);
    } else {
        for (int i = 0; i < p->nr_outcols; ++i) {
            QpsColumn *c = p->outcols[i];
            if (!c || !qsd_in_expr(e, c->table) || qsd_is_compnr_column(c) || is_map_io_col(c))
                continue;
            if (!c->column)
                continue;      // COUNT(*) and EXISTS: counted by the top view
            if (c->flags & 0x02) {
                QpsColumn *plain = qps_column(c->table, nullptr, 0, c->column);
                if (!plain)
                    return -1;
                qsd_add(ext, plain);
            } else {
                qsd_add(ext, c);
            }
        }
        for (QpsGroupedColumn *g = p->grouped; g; g = g->next) {
            QpsColumn *c = g->column;
            if (!c || !c->column || !qsd_in_expr(e, c->table) || qsd_is_compnr_column(c))
                continue;
            QpsColumn *plain = (c->flags & 0x02) ? qps_column(c->table, nullptr, 0, c->column) : c;
            if (!plain)
                return -1;
            qsd_add(ext, plain);
        }
        for (int k = 0; k < e->nr_tables; ++k) {
            QpsTable *t = e->tables[k];
            int room = 8;
            for (QpsColumn *c = t->columns; c; c = c->next)
                ++room;
            room *= 4;
            std::vector<QpsColumn *> cols(static_cast<size_t>(room));
            int32_t n = 0;
            if (e->after)
                qps_table_outcols(e->after, t, cols.data(), &n);
            for (QpsSelect *s = e->query->parts; s; s = s->next)
                if (s != p && s->where && n < room / 2)
                    qps_table_outcols(s->where, t, cols.data(), &n);
            if (n < room / 2)
                qps_perm_outcols(t, cols.data(), &n);
            for (int i = 0; i < n; ++i) {
                QpsColumn *c = cols[static_cast<size_t>(i)];
                if (!c || !c->column || qsd_is_compnr_column(c))
                    continue;
                bool outside = false;
                for (QpsColumn *x : ext)
                    outside |= x == c;
                if (!outside)
                    qsd_add(in, (c->flags & 0x02) ? qps_column(c->table, nullptr, 0, c->column) : c);
            }
        }
    }
    if (ext.empty() && in.empty()) {
        // The SELECT is never empty: the first column of the first table.
        QpsTable *t = e->tables[0];
        DbsTableDD *dd = t ? t->dictionary : nullptr;
        if (!dd || dd->column_count < 1 || !dd->columns)
            return dbs_exception(QS_DEXPR_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, t ? t->name : "");
        QpsColumn *c = qps_column(t, nullptr, 0, &dd->columns[0]);
        if (!c)
            return -1;
        in.push_back(c);
        e->flags |= DBEXPR_EXTENDED;
    }
    int total = static_cast<int>(ext.size() + in.size());
    e->outcols = qsd_new<QpsColumn *>(static_cast<size_t>(total + 1));
    if (!e->outcols)
        return -1;
    int at = 0;
    for (QpsColumn *c : ext)
        e->outcols[at++] = c;
    e->n_ext = at;
    for (QpsColumn *c : in)
        e->outcols[at++] = c;
    e->n_int = at;
    e->n_cmp = at;
    qsd_trace_cols("Ext Outcols for %p\n", e, 0, e->n_ext);
    qsd_trace_cols("Int Outcols for %p\n", e, e->n_ext, e->n_int);
    qsd_trace_cols("Cmp Outcols for %p\n", e, e->n_int, e->n_cmp);
    return 0;
}

// With grouping by the database the top view reads every output column as
// a plain value: the part's aggregate columns are replaced, for the top
// view only, by columns that read the expression's bind of the aggregate.
int qsd_plain_top_columns(DbExpr *e)
{
    QpsSelect *p = e->part;
    auto *cols = qsd_new<QpsColumn *>(static_cast<size_t>(p->nr_outcols + 1));
    if (!cols)
        return -1;
    for (int i = 0; i < p->nr_outcols; ++i) {
        QpsColumn *c = p->outcols[i];
        cols[i] = c;
        if (!c || !qsd_aggregate(c))
            continue;
        auto *plain = qsd_new<QpsColumn>();
        if (!plain)
            return -1;
        *plain = *c;
        plain->next = nullptr;
        plain->flags = (c->flags & 0x38) | ((c->flags & 0x38) == 0x08 ? 0x01 : 0);
        if (!plain->column)
            plain->flags = c->flags & 0x38;
        plain->eval[0] = c->eval[0];
        cols[i] = plain;
    }
    p->outcols = cols;
    return 0;
}

}  // namespace

int make_view_for_db_expr(DbExpr *e)
{
    QpView *v = get_new_view(e->query);
    if (!v)
        return -1;
    e->view = v;
    v->table = e->tables[0];
    v->flags |= QPV_TABLE | QPV_ROWS;
    std::vector<QpsColumn *> comp;
    for (int i = 0; i < e->nr_tables; ++i) {
        QpsTable *t = e->tables[i];
        if ((t->flags & QPS_TBL_COMPNR_SELECTED) && t->compnr_value && t == v->table)
            comp.push_back(t->compnr_value);
    }
    if (make_bind_out(v, e->n_ext, e->outcols, e->n_int - e->n_ext, e->outcols + e->n_ext,
                      static_cast<int>(comp.size()), comp.data()) < 0)
        return -1;
    return 0;
}

QpExprNode *build_db_expr(DbExpr *e)
{
    QpsSelect *p = e->part;
    QpsQuery *q = e->query;
    if (qsd_outcols(e) < 0 || make_view_for_db_expr(e) < 0)
        return nullptr;
    QpView *v = e->view;
    // The search step, then the conditions the database does not take, then
    // the permission step of every table.
    auto *s = qsd_new<QpsDbSearch>();
    QpOperand *so = s ? qps_plan_operand(QPS_DBSRCH, s) : nullptr;
    QpExprNode *step = so ? qsd_leaf_node(QPS_SEARCH, so, nullptr) : nullptr;
    if (!step)
        return nullptr;
    s->expr = e;
    s->state = DBS_ST_NEW;
    e->search = s;
    QpExprNode *chain = step;
    for (QpExprNode *n = e->after; n;) {
        QpExprNode *next = n->next;
        n->next = nullptr;
        qsd_append(&chain, n);
        n = next;
    }
    for (int i = 0; i < e->nr_tables; ++i) {
        QpsTable *t = e->tables[i];
        QpOperand *data = qps_plan_operand(53, t);
        QpOperand *check = qps_plan_operand(QPS_PERM_CHECK, nullptr);
        QpExprNode *perm = data && check ? qsd_leaf_node(QPS_PERM_OPER, check, data) : nullptr;
        if (!perm || !qps_table_search(t))
            return nullptr;
        t->perm_step = qsd_cond(perm);
        qps_table_search(t)->view = v;
        qsd_append(&chain, perm);
        if (!t->row) {
            t->row = qsd_new<unsigned char>(static_cast<size_t>(t->dictionary ? t->dictionary->row_length : 0) + 1);
            if (!t->row)
                return nullptr;
        }
    }
    auto *wrap = get_new_expr_node(q->mal_id);
    if (!wrap)
        return nullptr;
    wrap->flags = QP_NODE_AND;
    wrap->child = chain;
    v->conditions = wrap;
    complete_tree(v->conditions, nullptr);
    for (int i = 0; i < e->nr_tables; ++i)
        e->tables[i]->flags = (e->tables[i]->flags | QPS_TBL_FIXED) & ~QPS_TBL_PLACING;
    // The subqueries of the conditions after the expression run in the
    // query server, each with its own plan.
    if (qsd_plan_subqueries(e->after, 0) < 0)
        return nullptr;
    // The statement request.
    QdbSelectRequest &r = s->request;
    r.session = dbs_find_session(q->session_id);
    int items = 0;
    for (int i = 0; i < e->n_int; ++i)
        items += qsd_elements(e->outcols[i]);
    r.items = e->outcols;
    if (items != e->n_int) {
        // The elements after the first: the same column of the same table,
        // their own DBMS columns (they follow the first in the dictionary).
        r.items = qsd_new<QpsColumn *>(static_cast<size_t>(items + 1));
        if (!r.items)
            return nullptr;
        int at = 0;
        for (int i = 0; i < e->n_int; ++i) {
            QpsColumn *c = e->outcols[i];
            r.items[at++] = c;
            for (int k = 1; k < qsd_elements(c); ++k) {
                auto *x = qsd_new<QpsColumn>();
                if (!x)
                    return nullptr;
                *x = *c;
                x->next = nullptr;
                x->column = c->column + k;
                r.items[at++] = x;
            }
        }
    }
    r.nr_items = static_cast<int16_t>(items);
    r.tables = e->tables;
    r.nr_tables = static_cast<int16_t>(e->nr_tables);
    if (e->in_list) {
        auto *top = get_new_expr_node(q->mal_id);
        if (!top)
            return nullptr;
        top->flags = QP_NODE_AND;
        top->child = e->in_list;
        complete_tree(top, nullptr);
        r.where = e->in_list;
    }
    r.flags = QDB_SEL_COMPLEX;
    // Rows the client selects for update are locked by the database as the
    // statement reads them.
    if (p->flags & QPS_SEL_FOR_UPDATE)
        r.flags |= QDB_SEL_ROW_LOCK;
    r.mal_id = q->mal_id;
    r.hints = e->hints;
    if (e->flags & DBEXPR_GROUPBY) {
        int n = 0;
        s->group = qsd_new<uint16_t>(static_cast<size_t>(p->nr_group + 1));
        if (!s->group)
            return nullptr;
        for (int i = 0; i < p->nr_group; ++i) {
            int col = p->group[i];
            QpsColumn *c = col >= 1 && col <= p->nr_outcols ? p->outcols[col - 1] : nullptr;
            int item = c ? qsd_item_of(e, c) : 0;
            if (!item)
                return nullptr;
            s->group[n++] = static_cast<uint16_t>(item);
        }
        // Grouped columns that are no output column: the grouped list.
        if (n == 0)
            for (QpsGroupedColumn *g = p->grouped; g; g = g->next)
                if (int item = qsd_item_of(e, g->column); item && !qsd_aggregate(g->column))
                    s->group[n < p->nr_group ? n++ : n] = static_cast<uint16_t>(item);
        r.group = s->group;
        r.nr_group = static_cast<int16_t>(n);
        r.having = p->having;
    }
    if (e->flags & DBEXPR_ORDERBY) {
        s->order = qsd_new<QpsOrderEntry>(static_cast<size_t>(p->nr_order + 1));
        if (!s->order)
            return nullptr;
        for (int i = 0; i < p->nr_order; ++i) {
            int col = p->order[i].column;
            QpsColumn *c = col >= 1 && col <= p->nr_outcols ? p->outcols[col - 1] : nullptr;
            if (c && (c->flags & 0x02) && !(e->flags & DBEXPR_GROUPBY))
                c = qps_column(c->table, nullptr, 0, c->column);
            int item = c ? qsd_item_of(e, c) : 0;
            if (!item)
                return nullptr;
            s->order[i].column = static_cast<uint16_t>(item);
            s->order[i].descending = p->order[i].descending;
        }
        r.order = s->order;
        r.nr_order = static_cast<int16_t>(p->nr_order);
    }
    // The output list the DBMS layer fills, one entry per statement item.
    s->output.count = r.nr_items;
    s->output.columns = qsd_new<QdbOutputColumn>(static_cast<size_t>(r.nr_items + 1));
    if (!s->output.columns)
        return nullptr;
    for (int i = 0; i < r.nr_items; ++i) {
        QpsColumn *c = r.items[i];
        QdbOutputColumn &o = s->output.columns[i];
        o.kind = static_cast<uint16_t>(c->flags);
        if (qsd_outkind(c) == 0x08 && !qsd_aggregate(c))
            o.column = c->column;
        o.spec = qsd_spec_of(c);
    }
    r.output = &s->output;
    if ((e->flags & DBEXPR_GROUPBY) && qsd_plain_top_columns(e) < 0)
        return nullptr;
    QpOperand *vo = qps_plan_operand(QPS_TBLVIEW, v);
    QpExprNode *node = vo ? qsd_leaf_node(QP_DBVIEW, vo, nullptr) : nullptr;
    if (!node)
        return nullptr;
    if (QP_DBG & QPS_DBG_TREE)
        qps_dump(0, "Generated DB_EXPR %p over %d table(s)\n", static_cast<void *>(e), e->nr_tables);
    return node;
}

// ---------------------------------------------------------------- hints

QueryHints *get_hints_for_db_expr(DbExpr *e, QueryHints *hints)
{
    if (!hints)
        return nullptr;
    auto *h = qsd_new<QueryHints>();
    if (!h)
        return nullptr;
    *h = *hints;
    h->index_hints = nullptr;
    if (hints->index_hints && createList(&h->index_hints, e->query->mal_id) == 0)
        for (void *x = firstList(hints->index_hints); x; x = nextList(hints->index_hints)) {
            auto *ih = static_cast<QpsIndexHint *>(x);
            if (ih && qsd_in_expr(e, ih->table))
                insertList(h->index_hints, ih);
        }
    return h;
}

int add_hints_to_db_exprs(QpsQuery *q)
{
    int n = 0;
    for (auto *e = static_cast<DbExpr *>(q->db_exprs); e; e = e->next)
        ++n;
    for (auto *e = static_cast<DbExpr *>(q->db_exprs); e; e = e->next) {
        QueryHints *h = e->part->hints;
        if (!h)
            continue;
        e->hints = n == 1 ? h : get_hints_for_db_expr(e, h);
        if (e->search)
            e->search->request.hints = e->hints;
    }
    return 0;
}

// ---------------------------------------------------------------- fetching

int add_compnr_dependent_permissions(QpsDbSearch *s)
{
    DbExpr *e = s->expr;
    for (int i = 0; i < e->nr_tables; ++i)
        if (qps_perm_search_companies(e->tables[i]) < 0)
            return -1;
    return 0;
}

int qps_check_filled(QpOperand *key)
{
    if (!key)
        return -1;
    QpOperand *const *parts = &key;
    int count = 1;
    if (key->kind == QPS_COMBCOL || key->kind == QPS_COMBINED || key->kind == QPS_COMBINED_KEY) {
        auto *c = static_cast<QpsCombined *>(key->data);
        if (!c)
            return -1;
        parts = c->parts;
        count = c->count;
    }
    for (int i = 0; i < count; ++i) {
        QpOperand *o = parts[i];
        if (!o || o->kind != QPS_COL)
            return -1;
        const QpsBindOutEntry *b = qps_bind_of_column(static_cast<QpsColumn *>(o->data));
        if (!b || b->state != QPB_VALUE)
            return 0;
        DbsColumn *part = b->column;
        if (part && dbs_chk_key_filled(&part, b->dest, 1) == 0)
            return 0;
    }
    return 1;
}

int fill_dbms_unref(QpsDbSearch *s, int all, int state)
{
    DbExpr *e = s->expr;
    QpView *v = e->view;
    // Per table: every delivered column NULL means the outer reference found
    // no row.
    for (int k = 0; k < e->nr_tables; ++k) {
        QpsTable *t = e->tables[k];
        QpsTableSearch *st = qps_table_search(t);
        if (!st)
            return -1;
        bool outer = t->ref_expr && t->ref_expr->oper >= QP_REF_CLEAR && t->ref_expr->oper <= QP_REF_CLRUNREF;
        int row_state = 2;
        if (state) {
            row_state = state == QPB_CLEARED ? 4 : 3;
        } else if (outer) {
            bool any = false, none = true;
            for (QpsBindOutList *list : {v->external_binds, v->internal_binds})
                for (int i = 0; list && i < list->count; ++i) {
                    const QpsColumn *c = e->outcols[(list == v->internal_binds ? e->n_ext : 0) + i];
                    if (c->table != t)
                        continue;
                    any = true;
                    none &= list->entries[i].state != QPB_VALUE;
                }
            if (any && none) {
                switch (t->ref_expr->oper) {
                case QP_REF_SETUNREF: row_state = 3; break;
                case QP_REF_CLRUNREF: row_state = qps_check_filled(t->ref_expr->left) == 1 ? 3 : 4; break;
                default: row_state = 4; break;
                }
            }
        }
        st->row_state = static_cast<uint8_t>(row_state);
        if (row_state == 2 && !all)
            continue;
        uint8_t b = row_state == 4 ? QPB_CLEARED : row_state == 3 ? QPB_UNREF : QPB_VALUE;
        for (QpsBindOutList *list : {v->external_binds, v->internal_binds})
            for (int i = 0; list && i < list->count; ++i) {
                const QpsColumn *c = e->outcols[(list == v->internal_binds ? e->n_ext : 0) + i];
                if (!c->table) {
                    dbs_exception(QS_DEXPR_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 2, DBS_ARG_STR, "<unknown table>",
                                  DBS_ARG_STR, c->column ? c->column->name : "<unknown column>");
                    return -1;
                }
                if (c->table == t && (all || b != QPB_VALUE))
                    list->entries[i].state = b;
            }
    }
    if (QpsBindOutList *c = v->company_binds)
        for (int i = 0; i < c->count; ++i) {
            QpsBindOutEntry &b = c->entries[i];
            if (b.dest && b.size == 2 && v->table && v->table->dictionary) {
                auto u = static_cast<uint16_t>(v->table->dictionary->logical_company);
                b.dest[0] = static_cast<unsigned char>(u >> 8), b.dest[1] = static_cast<unsigned char>(u);
            }
            b.state = QPB_VALUE;
        }
    return 0;
}

namespace {

// A fetched value of a plain column also goes into its table's row: the
// conditions the database did not take, the permission steps and the binds
// of later expressions read the columns of the expression's tables there,
// as they read the rows of a table search. A NULL leaves the column zeroed.
void qsd_to_table_row(const DbExpr *e, const QpsColumn *c, const void *from, int size)
{
    if (!c || !c->table || !c->column || !c->table->row || !c->table->dictionary || qsd_aggregate(c) ||
        qsd_outkind(c) != 0x08 || !qsd_in_expr(e, c->table))
        return;
    const DbsColumn *dc = c->column;
    int room = static_cast<int>(c->table->dictionary->row_length) - static_cast<int>(dc->offset);
    // An array kept element by element takes all its elements.
    int width = qsd_elements(c) > 1 ? get_base_column_size(dc) : get_column_size(dc);
    if (room <= 0 || width <= 0)
        return;
    width = std::min(width, room);
    unsigned char *to = c->table->row + dc->offset;
    int n = from ? std::min(size, width) : 0;
    if (n > 0)
        std::memcpy(to, from, static_cast<size_t>(n));
    if (n < width)
        std::memset(to + n, 0, static_cast<size_t>(width - n));
}

// The fetched row into the view's bind-out entries and the tables' rows.
void qsd_take_row(QpsDbSearch *s)
{
    DbExpr *e = s->expr;
    QpView *v = e->view;
    std::vector<unsigned char> gathered;
    for (int i = 0, first = 0; i < e->n_int; first += qsd_elements(e->outcols[i]), ++i) {
        QpsBindOutList *list = i < e->n_ext ? v->external_binds : v->internal_binds;
        int at = i < e->n_ext ? i : i - e->n_ext;
        if (!list || at >= list->count || first >= s->output.count)
            continue;
        QpsBindOutEntry &b = list->entries[at];
        const QdbOutputColumn &o = s->output.columns[first];
        if (int elements = qsd_elements(e->outcols[i]); elements > 1) {
            // An array selected element by element: the elements one after
            // the other, a NULL element as zero bytes.
            int element = get_column_size(o.column);
            gathered.assign(static_cast<size_t>(element) * static_cast<size_t>(elements), 0);
            for (int k = 0; k < elements && first + k < s->output.count; ++k) {
                const QdbOutputColumn &part = s->output.columns[first + k];
                if (part.rows && part.rows[0] && !qsd_indicator_null(part))
                    std::memcpy(gathered.data() + static_cast<size_t>(k) * static_cast<size_t>(element), part.rows[0],
                                static_cast<size_t>(element));
            }
            int size = std::min<int>(b.size, static_cast<int>(gathered.size()));
            std::memcpy(b.dest, gathered.data(), static_cast<size_t>(size));
            b.state = QPB_VALUE;
            qsd_to_table_row(e, e->outcols[i], gathered.data(), static_cast<int>(gathered.size()));
            continue;
        }
        const void *from = o.rows ? o.rows[0] : nullptr;
        if (!from || qsd_indicator_null(o)) {
            b.state = QPB_NULL;
            qsd_to_table_row(e, e->outcols[i], nullptr, 0);
            continue;
        }
        // Never more than the element the DBMS layer wrote.
        int size = b.size;
        int element = o.column ? o.column->size : o.spec.size;
        if (element > 0 && element < size)
            size = element;
        std::memcpy(b.dest, from, static_cast<size_t>(size));
        b.state = QPB_VALUE;
        qsd_to_table_row(e, e->outcols[i], from, size);
    }
}

// The fixed sets of a condition list are filled again from their result
// sets; true when the list holds one (its statement then has as many
// placeholders as the set has values, written anew at each execution).
bool qsd_refill_fixsets_of_operand(QpOperand *o, int depth);
bool qsd_refill_fixsets(QpExprNode *list, int depth)
{
    bool any = false;
    for (QpExprNode *n = list; n && depth < QS_MAX_DEPTH; n = n->next) {
        if (!qsd_leaf(n)) {
            any |= qsd_refill_fixsets(qsd_list(n), depth + 1);
            continue;
        }
        if (QpCondition *c = qsd_cond(n)) {
            any |= qsd_refill_fixsets_of_operand(c->left, depth + 1);
            any |= qsd_refill_fixsets_of_operand(c->right, depth + 1);
        }
    }
    return any;
}
bool qsd_refill_fixsets_of_operand(QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return false;
    if (o->kind == QPS_BINDVAR && o->data && static_cast<QpsBind *>(o->data)->value)
        return qsd_refill_fixsets_of_operand(static_cast<QpsBind *>(o->data)->value, depth + 1);
    if (o->kind == QPS_FIXSET) {
        fill_fix_set(static_cast<QpsFixSet *>(o->data));
        return true;
    }
    if (o->kind == QPS_SUBQUERY && o->data)
        return qsd_refill_fixsets(static_cast<QpsSelect *>(o->data)->where, depth + 1);
    return false;
}

bool qsd_dictionary_changed(QpsDbSearch *s)
{
    DbExpr *e = s->expr;
    if (!s->opened_for)
        return false;
    for (int i = 0; i < e->nr_tables; ++i)
        if (s->opened_for[i] != e->tables[i]->dictionary)
            return true;
    return false;
}

int qsd_fail(QpsQuery *q)
{
    int error = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
    if (q && !q->error_number)
        qps_errno(error);
    return -1;
}

int qsd_close(QpsDbSearch *s)
{
    if (s->cursor) {
        dbs_sql_close_cursor(s->cursor);
        s->cursor = nullptr;
    }
    s->state = DBS_ST_NEW;
    return 0;
}

}  // namespace

int re_init_db_expr(QpsDbSearch *s)
{
    // The prepared statement stays: the next execution runs it again.
    if (s->cursor && (s->state == DBS_ST_FETCHING || s->state == DBS_ST_DONE))
        dbs_sql_break_cursor(s->cursor);
    s->state = s->cursor ? DBS_ST_OPENED : DBS_ST_NEW;
    return 0;
}

void qps_close_db_exprs(QpsQuery *q)
{
    for (auto *e = q ? static_cast<DbExpr *>(q->db_exprs) : nullptr; e; e = e->next)
        if (e->search)
            qsd_close(e->search);
}

void qps_reset_db_search(QpsDbSearch *s)
{
    if (!s)
        return;
    if (s->state == DBS_ST_FETCHING || s->state == DBS_ST_DONE)
        re_init_db_expr(s);
}

int get_next_from_dbms(QpsDbSearch *s)
{
    if (!s || !s->expr)
        return dbs_exception(QS_DEXPR_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 0);
    DbExpr *e = s->expr;
    QpsQuery *q = e->query;
    if (q->deadline) {
        HalTime now{};
        if (HAL_getclock(&now) >= 0 && now.sec >= q->deadline) {
            qps_errno(313);
            dbs_errno = 313;
            return -1;
        }
    }
    bool executed = false;
    for (int guard = 0; guard < 8; ++guard) {
        switch (s->state) {
        case DBS_ST_NEW:
        case DBS_ST_OPENED:
            if (s->state == DBS_ST_OPENED && s->cursor &&
                (qsd_choose_members(s) || qsd_dictionary_changed(s) || qsd_refill_fixsets(s->request.where, 0) ||
                 !qps_sql_hooks()->inputs_fit(static_cast<QdbCursor *>(s->cursor))))
                qsd_close(s);
            else if (s->state == DBS_ST_NEW || !s->cursor)
                qsd_choose_members(s);
            if (s->state == DBS_ST_NEW || !s->cursor) {
                if (add_compnr_dependent_permissions(s) < 0)
                    return -1;
                qsd_refill_fixsets(s->request.where, 0);
                s->request.session = dbs_find_session(q->session_id);
                void *cursor = nullptr;
                dbs_errno = 0;
                if (dbs_sql_open_cursor(QDB_ACT_SELECT, &s->request, &cursor) < 0) {
                    if (cursor)
                        dbs_sql_close_cursor(cursor);
                    return qsd_fail(q);
                }
                s->cursor = cursor;
                if (!s->opened_for)
                    s->opened_for = qsd_new<DbsTableDD *>(static_cast<size_t>(e->nr_tables + 1));
                if (!s->opened_for)
                    return -1;
                for (int i = 0; i < e->nr_tables; ++i)
                    s->opened_for[i] = e->tables[i]->dictionary;
                s->state = DBS_ST_OPENED;
            }
            {
                if (q->deadline && s->cursor)
                    qps_sql_hooks()->set_deadline(static_cast<QdbCursor *>(s->cursor), q->deadline);
                int32_t rows = 0;
                dbs_errno = 0;
                if (dbs_sql_exec_cursor(s->cursor, nullptr, &rows) < 0)
                    return qsd_fail(q);
            }
            s->state = DBS_ST_FETCHING;
            executed = true;
            break;
        case DBS_ST_FETCHING: {
            dbs_errno = 0;
            int r = dbs_sql_fetch_cursor(s->cursor);
            bool first_fetch = executed;
            executed = false;
            if (r < 0) {
                if (dbs_errno != 110)
                    return qsd_fail(q);
                dbs_errno = 0;
                s->state = DBS_ST_DONE;
                // A driver ends the set at a row whose group function gave
                // NULL. Without GROUP BY such a first row is the one row of
                // aggregates over no row, its NULLs marked: it is the answer.
                if (!first_fetch || !(e->flags & DBEXPR_GROUPBY) || !e->part || e->part->nr_group)
                    break;
                qsd_take_row(s);
                if (fill_dbms_unref(s, 0, 0) < 0)
                    return -1;
                return 0;
            }
            qsd_take_row(s);
            QpsTable *first = e->tables[0];
            if (first->flags & QPS_TBL_CHECK_DUPS) {
                if (chk_key_already_used(first) == 1)
                    continue;
                set_key_already_used(first);
            }
            if (fill_dbms_unref(s, 0, 0) < 0)
                return -1;
            return 0;
        }
        case DBS_ST_DONE:
            re_init_db_expr(s);
            return 1;
        default:
            return dbs_exception(QS_DEXPR_SOURCE, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, s->state);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- fix sets, subqueries

int fill_fix_set(QpsFixSet *f)
{
    if (!f || !f->set || !f->set->columns || f->set->nr_cols < 1)
        return -1;
    Rds *set = f->set;
    const RdsColumn &col = set->columns[0];
    int n = set->tot_entry > 0 ? set->tot_entry : 0;
    f->count = 0;
    f->binds = qsd_new<QpsBind *>(static_cast<size_t>(n + 1));
    std::vector<unsigned char> row(static_cast<size_t>(set->row_size) + 8);
    if (!f->binds)
        return -1;
    rds_start_get_seq(set);
    for (int i = 0; i < n; ++i) {
        if (rds_get_seq(set, row.data()) != 0)
            break;
        auto *b = qsd_new<QpsBind>();
        auto *v = qsd_new<QpOperand>();
        if (!b || !v)
            return -1;
        const unsigned char *p = row.data() + col.offset;
        switch (col.type) {
        case RDS_BYTE: v->kind = QP_LONG; v->lval = p[0]; break;
        case RDS_SHORT: v->kind = QP_LONG; v->lval = static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); break;
        case RDS_LONG:
            v->kind = QP_LONG;
            v->lval = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                           static_cast<uint32_t>(p[2]) << 8 | p[3]);
            break;
        case RDS_FLOAT: case RDS_DOUBLE: {
            auto *d = qsd_new<QpDoubleValue>();
            if (!d)
                return -1;
            if (col.type == RDS_FLOAT) {
                float x;
                std::memcpy(&x, p, sizeof x);
                d->value = x;
            } else {
                std::memcpy(&d->value, p, sizeof d->value);
            }
            d->digits = 255;
            d->rounding = 0;
            v->kind = QP_DOUBLE;
            v->data = d;
            break;
        }
        default: {
            // Texts: each copied with a zero byte after it.
            auto *t = qsd_new<char>(static_cast<size_t>(col.size) + 1);
            if (!t)
                return -1;
            std::memcpy(t, p, col.size);
            size_t len = strnlen(t, col.size);
            while (len > 0 && t[len - 1] == ' ')
                --len;
            t[len] = 0;
            v->kind = QP_STRING;
            v->data = t;
            break;
        }
        }
        v->extra = 4;
        b->value = v;
        f->binds[f->count++] = b;
    }
    return 0;
}

int make_fix_set(QpOperand *o, Rds *rds)
{
    auto *f = qsd_new<QpsFixSet>();
    if (!f || !o)
        return -1;
    f->set = rds;
    o->kind = QPS_FIXSET;
    o->data = f;
    if (QP_DBG & QPS_DBG_TREE)
        qps_dump(0, "Generated fix set:\n");
    return fill_fix_set(f);
}

namespace {

// A subquery the query server evaluates for each outer row: its own plan,
// its columns of tables the outer query evaluates turned into binds of its
// statement.
int qsd_plan_subquery(QpsSelect *s)
{
    if (s->top_view)
        return 0;
    // Whether it names the outer row is known only before its columns of
    // evaluated tables become binds: afterwards every condition names its
    // own tables alone, and a subquery taken as independent would answer
    // every outer row with the first row's result.
    bool own = qps_is_fixed_query(s) == 1;
    if (s->where)
        qpscol_to_qpsbind(s->where);
    if (complete_db_expr_tree(s) < 0)
        return -1;
    if (own)
        s->flags |= QPS_SEL_INDEPENDENT;
    else
        s->flags &= ~QPS_SEL_INDEPENDENT;
    return 0;
}

// A subquery written into its outer statement. An EXISTS subquery has no
// value column of its own: it selects the first column of its first table.
int qsd_embed_subquery(QpsSelect *s)
{
    s->flags |= QPS_SEL_DB_SUBQUERY;
    QpsColumn *first = s->nr_outcols > 0 ? s->outcols[0] : nullptr;
    if (first && !first->column && (first->flags & 0x1C0) == 0x180 && s->tables && s->tables->dictionary &&
        s->tables->dictionary->column_count > 0 && s->tables->dictionary->columns) {
        QpsColumn *c = qps_column(s->tables, nullptr, 0, &s->tables->dictionary->columns[0]);
        if (!c)
            return -1;
        auto **cols = qsd_new<QpsColumn *>(static_cast<size_t>(s->nr_outcols + 1));
        if (!cols)
            return -1;
        for (int i = 0; i < s->nr_outcols; ++i)
            cols[i] = s->outcols[i];
        cols[0] = c;
        s->outcols = cols;
    }
    return make_db_expr_subq(s, s->where);
}

}  // namespace

int make_qps_subquery(QpsSelect *s, QpExprNode **and_list)
{
    if (!s)
        return -1;
    if (!and_list && qps_subq_supported(s->where) == 1 && (!s->having || qps_subq_supported(s->having) == 1))
        return qsd_embed_subquery(s);
    if (qsd_plan_subquery(s) < 0)
        return -1;
    if (and_list) {
        QpOperand *so = qps_plan_operand(QPS_SUBQUERY, s);
        QpExprNode *n = so ? qsd_leaf_node(QPS_SUBQ_EXPR, so, nullptr) : nullptr;
        if (!n)
            return -1;
        qsd_append(and_list, n);
    }
    return 0;
}

int make_db_expr_subq(QpsSelect *context, QpExprNode *node)
{
    if (!node)
        return 0;
    QpsWalk w{nullptr, context, nullptr, 0, 0};
    return qsd_leaf(node) ? do_on_expr(qsd_cond(node), QPS_W_DB_SUBQ, &w)
                          : do_on_expr_node(qsd_list(node), QPS_W_DB_SUBQ, &w);
}

int qps_subq_supported(QpExprNode *node)
{
    if (!node)
        return 1;
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    return do_on_expr_node(node, QPS_W_DB_CAN, &w);
}

QpsBindOutEntry *get_dbms_bind_out(QpsQuery *q, QpsColumn *column)
{
    if (!q || !column)
        return nullptr;
    QpView *top = q->main ? q->main->top_view : nullptr;
    for (int i = 0; top && i < top->top_bind_count; ++i) {
        QpsBindOutEntry *b = top->top_binds[i].value;
        if (b && (b->flags & 0x1f8) == (column->flags & 0x1f8))
            return b;
    }
    return nullptr;
}

// ---------------------------------------------------------------- the plan of a part

int complete_db_expr_tree(QpsSelect *p)
{
    if (!p || !p->query)
        return -1;
    QpsQuery *q = p->query;
    table_compnr_used(p);
    if ((p->flags & QPS_SEL_SUBQUERY) && qps_is_fixed_query(p) == 1)
        p->flags |= QPS_SEL_INDEPENDENT;
    if (p->where && (p->where->flags & QP_NODE_KIND) == QP_NODE_OR) {
        QpExprNode *w = make_AND_level(p->where, 0);
        if (!w)
            return -1;
        p->where = w;
    }
    QpView *top = get_new_view(q);
    if (!top)
        return -1;
    p->top_view = top;
    int pass = 0;
    int group_left = 0, order_left = 0;
    QpsTable *tables[QSD_MAX_TABLES + 1];
    for (;;) {
        int level = 0;
        QpsSelect *first_sub = nullptr;
        int n = select_tables_for_db_expr(p, tables, &level, &first_sub);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        ++pass;
        auto *e = qsd_new<DbExpr>();
        if (!e)
            return -1;
        e->query = q;
        e->part = p;
        e->tables = qsd_new<QpsTable *>(static_cast<size_t>(n + 1));
        if (!e->tables)
            return -1;
        for (int i = 0; i < n; ++i)
            e->tables[i] = tables[i];
        e->nr_tables = n;
        // The last group of tables takes what is left of the WHERE list.
        bool last = true;
        for (QpsTable *t = p->tables; t; t = t->next)
            last &= (t->flags & qsd_taken) != 0;
        if (make_db_expr(e, p->where) < 0)
            return -1;
        if (last && p->where) {
            for (QpExprNode *m = p->where; m;) {
                QpExprNode *next = m->next;
                qsd_append(&e->after, qsd_member(m));
                m = next;
            }
            p->where = nullptr;
        }
        if (pass == 1 && last) {
            if (check_and_set_groupby_and_orderby(e, &group_left, &order_left) < 0)
                return -1;
        } else {
            group_left = (p->flags & QPS_SEL_AGGREGATED) ? 1 : 0;
            order_left = p->nr_order > 0;
        }
        e->hints = p->hints;
        QpExprNode *node = build_db_expr(e);
        if (!node)
            return -1;
        for (QpExprNode *b = e->before; b;) {
            QpExprNode *next = b->next;
            b->next = nullptr;
            qsd_append(&top->conditions, b);
            b = next;
        }
        node->flags = static_cast<uint8_t>(node->flags | QP_NODE_AND);
        qsd_append(&top->conditions, node);
        e->next = static_cast<DbExpr *>(q->db_exprs);
        q->db_exprs = e;
    }
    if (group_left)
        top->flags |= QPV_GROUPBY;
    if (order_left)
        top->flags |= QPV_ORDERBY;
    QpExprNode *end = make_ENDQ_expr();
    if (!end)
        return -1;
    qsd_append(&top->conditions, end);
    complete_tree(top->conditions, nullptr);
    add_hints_to_db_exprs(q);
    if (qps_make_top(p) < 0)
        return -1;
    if (!(top->flags & QPV_KIND))
        top->flags |= (top->flags & (QPV_ORDERBY | QPV_GROUPBY)) ? QPV_KEPT : QPV_ROWS;
    return 0;
}
