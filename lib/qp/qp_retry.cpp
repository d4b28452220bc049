// Retry points of queries: a query with an ORDER BY declared WITH RETRY
// saves the ORDER BY values of its current row while the program fetches,
// and a retry plans and runs it again so that it continues after the saved
// row (or at it, for REPEAT LAST ROW) instead of from the beginning.
//
// The retry condition is built once, when the clause is parsed: for ORDER BY
// c1 ... cn it is the OR of the alternatives
//     c1 op s1,  c1 = s1 AND c2 op s2,  (c1, c2) = (s1, s2) AND c3 op s3, ...
// (newest first), followed by the part's own conditions. Its value operands
// are the saved values themselves, so saving a row only overwrites them.
//
// Invariants: the retry record and its operands live in the query's
// allocation id; a retry run swaps the retry condition in for the outermost
// part's WHERE only while its views are built, so every later execution
// plans with the query's own condition again.
#include "lib/qp/qc_int.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/qp/qp_conv.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

namespace {

// One saved ORDER BY value: the select part that delivers the column, its
// dictionary column and the value operand the retry condition compares with.
struct RetryValue {
    RetryValue *next;
    QpcSelect *part;
    const DdColumn *column;
    QpOperand *value;
};

// The retry record of a query part.
struct RetryRecord {
    QpExprNode *expr;       // the generated alternatives, then the part's own conditions
    QpExprNode *generated;  // the generated element alone (for the trace)
    RetryValue *values;     // in ORDER BY order
};

// ------------------------------------------------------------- printing

std::string retry_operand_text(const QpOperand *o);

std::string retry_column_name(const QpcCol *c)
{
    if (!c || !c->column) return "?";
    const char *dot = std::strchr(c->column->name, '.');
    std::string name = dot ? dot + 1 : c->column->name;
    if (c->table && c->table->alias && c->table->query && c->table->query->tables && c->table->query->tables->next)
        return std::string(c->table->alias) + "." + name;
    return name;
}

std::string retry_operand_text(const QpOperand *o)
{
    if (!o) return "NOP";
    char buf[64];
    switch (o->kind) {
    case QP_LONG: case QP_ENUM:
        std::snprintf(buf, sizeof buf, "%d", o->lval);
        return buf;
    case QP_DOUBLE:
        std::snprintf(buf, sizeof buf, "%.15g", o->dval ? o->dval->value : 0.0);
        return buf;
    case QP_STRING: return std::string("'") + (o->sval ? o->sval : "") + "'";
    case QPC_COL: case QPC_COMBCOL: return retry_column_name(o->col);
    case QPC_HOSTVAR: return std::string(":") + (o->hostvar && o->hostvar->name ? o->hostvar->name : "?");
    case QPC_COMBINED: {
        std::string s = "(";
        for (const QpOperandList *l = o->list; l; l = l->next) {
            s += retry_operand_text(l->operand);
            if (l->next) s += ", ";
        }
        return s + ")";
    }
    default:
        std::snprintf(buf, sizeof buf, "<%s>", oper_name(o->kind));
        return buf;
    }
}

std::string retry_element_text(const QpExprNode *n);

// A list of elements joined by the list's kind.
std::string retry_list_text(const QpExprNode *list)
{
    std::string s;
    bool is_or = list && (list->flags & QP_NODE_KIND) == QP_NODE_OR;
    for (const QpExprNode *x = list; x; x = x->next) {
        // Alternatives of an OR each stand in brackets.
        bool bracket = is_or && (x->flags & QP_NODE_LEAF);
        s += bracket ? "(" + retry_element_text(x) + ")" : retry_element_text(x);
        if (x->next) s += is_or ? " OR " : " AND ";
    }
    return s;
}

std::string retry_element_text(const QpExprNode *n)
{
    if (!n) return "";
    if (n->flags & QP_NODE_LEAF) {
        const auto *p = static_cast<const QpPredicate *>(n->child);
        if (!p) return "?";
        return retry_operand_text(p->left) + " " + oper_name(p->oper) + " " + retry_operand_text(p->right);
    }
    return "(" + retry_list_text(static_cast<const QpExprNode *>(n->child)) + ")";
}

// ------------------------------------------------------------- building

QpExprNode *retry_leaf(QpOperand *left, int oper, QpOperand *right)
{
    auto *p = static_cast<QpPredicate *>(qpc_alloc(sizeof(QpPredicate)));
    if (!p) return nullptr;
    p->left = left;
    p->right = right;
    p->oper = oper;
    return qpc_leaf(p);
}

QpOperand *retry_column_operand(QpcCol *c)
{
    QpOperand *o = qpc_operand(QPC_COL);
    if (o) o->col = c;
    return o;
}

// The saved value of a column, empty until the first save.
QpOperand *retry_value_operand(const DdColumn *c)
{
    int kind = vdbtype_to_qpctype(c->type);
    if (kind == 0) return nullptr;
    QpOperand *o = qpc_operand(kind);
    if (!o) return nullptr;
    if (kind == QP_DOUBLE) {
        o->dval = static_cast<QpDoubleValue *>(qpc_alloc(sizeof(QpDoubleValue)));
        if (!o->dval) return nullptr;
        o->dval->digits = 0xFF;
    } else if (kind == QP_STRING) {
        o->sval = static_cast<char *>(qpc_alloc(static_cast<size_t>(c->length) + 1));
        if (!o->sval) return nullptr;
    }
    return o;
}

// (c1 ... ck) as one combined operand of columns, or of the saved values.
QpOperand *retry_combined(RetryValue *first, int count, bool values)
{
    QpOperand *o = qpc_operand(QPC_COMBINED);
    if (!o) return nullptr;
    QpOperandList **link = &o->list;
    for (RetryValue *v = first; v && count > 0; v = v->next, --count) {
        auto *l = static_cast<QpOperandList *>(qpc_alloc(sizeof(QpOperandList)));
        if (!l) return nullptr;
        l->operand = values ? v->value : retry_column_operand(v->part->col);
        if (!l->operand) return nullptr;
        *link = l;
        link = &l->next;
    }
    return o;
}

// The top-level elements of a condition (its AND level).
QpExprNode *retry_top_elements(QpExprNode *where)
{
    if (!where) return nullptr;
    if (!(where->flags & QP_NODE_LEAF) && !where->next && (where->flags & QP_NODE_KIND) == QP_NODE_AND) {
        auto *inner = static_cast<QpExprNode *>(where->child);
        if (inner && (inner->flags & QP_NODE_KIND) == QP_NODE_OR && inner->next) return where;
        return inner;
    }
    return where;
}

}  // namespace

int generate_retry_expr(QpcQuery *part, int inclusive)
{
    SqlQuery *handle = Qpc_top;
    if (!part || !handle) return -1;
    if ((part->flags & QPC_GROUPED) || part->group) {
        sql_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
        return -1;
    }
    auto *rec = static_cast<RetryRecord *>(qpc_alloc(sizeof(RetryRecord)));
    if (!rec) return -1;
    part->flags |= QPC_RETRY | (inclusive ? QPC_REPEAT_LAST : 0);

    // The saved values, one per ORDER BY column.
    RetryValue **link = &rec->values;
    int n = 0;
    for (QpcOrder *o = part->order; o; o = o->next) {
        if (!o->part || !o->part->col || !o->part->col->column) {
            QP_ILLEGAL("lib/qp/qp_retry");
            return -1;
        }
        auto *v = static_cast<RetryValue *>(qpc_alloc(sizeof(RetryValue)));
        if (!v) return -1;
        v->part = o->part;
        v->column = o->part->col->column;
        v->value = retry_value_operand(v->column);
        if (!v->value) {
            QP_ILLEGAL("lib/qp/qp_retry");
            return -1;
        }
        *link = v;
        link = &v->next;
        ++n;
    }
    if (n == 0) return 0;

    // The alternatives, newest first: alternative k holds the first k-1
    // columns at their saved values and the k-th beyond its one.
    QpExprNode *alternatives = nullptr;
    int k = 1;
    QpcOrder *order = part->order;
    for (RetryValue *v = rec->values; v; v = v->next, order = order->next, ++k) {
        bool last = !v->next;
        int oper = order->descending ? (last && inclusive ? QP_LE : QP_LT) : (last && inclusive ? QP_GE : QP_GT);
        QpExprNode *cmp = retry_leaf(retry_column_operand(v->part->col), oper, v->value);
        if (!cmp) return -1;
        QpExprNode *alt = cmp;
        if (k > 1) {
            QpExprNode *eq = k == 2 ? retry_leaf(retry_column_operand(rec->values->part->col), QP_EQ, rec->values->value)
                                    : retry_leaf(retry_combined(rec->values, k - 1, false), QP_EQ,
                                                 retry_combined(rec->values, k - 1, true));
            if (!eq) return -1;
            eq->flags |= QP_NODE_AND;
            eq->next = cmp;
            alt = get_new_expr_node(handle->mal_id);
            if (!alt) return -1;
            alt->child = eq;
        }
        alt->next = alternatives;
        alternatives = alt;
    }
    QpExprNode *generated = alternatives;
    if (generated->next) {
        generated->flags = static_cast<uint8_t>((generated->flags & ~QP_NODE_KIND) | QP_NODE_OR);
        QpExprNode *level = get_new_expr_node(handle->mal_id);
        if (!level) return -1;
        level->child = generated;
        generated = level;
    }
    // The generated element heads the AND level; the part's own conditions
    // follow it.
    generated->flags = static_cast<uint8_t>((generated->flags & ~QP_NODE_KIND) | QP_NODE_AND);
    generated->next = retry_top_elements(part->where);
    rec->generated = generated;
    rec->expr = generated;
    part->retry_point = rec;
    handle->retry_expr = rec->expr;
    if (QP_DBG & 0x40) {
        qp_trace("After Generate...\n");
        QpExprNode *own = retry_top_elements(part->where);
        qp_trace("1. Original part\n%s\n", own ? retry_list_text(own).c_str() : "");
        const auto *alternatives = static_cast<const QpExprNode *>(generated->child);
        std::string text = (generated->flags & QP_NODE_LEAF) ? retry_element_text(generated) : retry_list_text(alternatives);
        qp_trace("2. Generated part\n%s\n", text.c_str());
    }
    return 0;
}

void fill_rp_values(void *retry_record)
{
    auto *rec = static_cast<RetryRecord *>(retry_record);
    if (!rec) {
        QP_ILLEGAL("lib/qp/qp_retry");
        return;
    }
    for (RetryValue *v = rec->values; v; v = v->next) {
        // The value of the column in the current row: where the select part
        // takes it from.
        const ViewOutColumn *src = v->part->outcol;
        if (!src || !src->value) {
            QP_ILLEGAL("lib/qp/qp_retry");
            continue;
        }
        int size = src->size ? src->size : v->column->length;
        QpOperand *o = v->value;
        switch (o->kind) {
        case QP_STRING: {
            size_t n = strnlen(reinterpret_cast<const char *>(src->value), static_cast<size_t>(size));
            if (n > v->column->length) n = v->column->length;
            std::memcpy(o->sval, src->value, n);
            o->sval[n] = 0;
            if (QP_DBG & 0x40) qp_trace("Set retry value for vcol %s: '%s'\n", v->column->name, o->sval);
            break;
        }
        case QP_LONG: {
            QpOperand tmp{};
            if (dbccol_to_operand(src->value, v->column->type, size, nullptr, QP_LONG, &tmp) != 0) {
                QP_ILLEGAL("lib/qp/qp_retry");
                break;
            }
            o->lval = tmp.lval;
            if (QP_DBG & 0x40) qp_trace("Set retry value for vcol %s: %d\n", v->column->name, o->lval);
            break;
        }
        case QP_DOUBLE: {
            alignas(8) char holder[sizeof(QpDoubleValue)];
            QpOperand tmp{};
            if (dbccol_to_operand(src->value, v->column->type, size, holder, QP_DOUBLE, &tmp) != 0 || !tmp.dval) {
                QP_ILLEGAL("lib/qp/qp_retry");
                break;
            }
            o->dval->value = tmp.dval->value;
            if (QP_DBG & 0x40) qp_trace("Set retry value for vcol %s: %f\n", v->column->name, o->dval->value);
            break;
        }
        default: QP_ILLEGAL("lib/qp/qp_retry"); break;
        }
    }
}

void re_init_tables(QpcQuery *part)
{
    if (!part) return;
    for (QpcRefTable *t = part->tables; t; t = t->next) {
        t->flags &= ~(TBL_PLACED | TBL_IN_VIEW | TBL_TAKEN);
        t->view = nullptr;
    }
}

void disable_query_for_retry(SqlQuery *q)
{
    if (!q || !q->query) return;
    QpcQuery *part = q->query;
    if (!part->view_set && !q->db_views) return;
    // The execution's result sets go first, while the views still name them.
    free_query(q, 1);
    // The view sets may live in the execution memory just released: they
    // are dropped, never touched.
    for (QpcQuery *p = part; p; p = p->next) p->view_set = nullptr;
    q->eval_views = nullptr;
    q->db_views = nullptr;
    re_init_tables(part);
    cleanup_tree(part);
    if (q->exec_mal_id != q->mal_id) rds_drop_mal_id(&q->result_sets, q->exec_mal_id);
}

int sql_retry(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlRetry");
    if (!(q->query->flags & QPC_RETRY)) {
        sql_error("Not a RetryPoint query\n");
        return -1;
    }
    auto *rec = static_cast<RetryRecord *>(q->query->retry_point);
    int company = q->compnr;
    if (!(q->mode & SQL_RPOINT_SAVED) || !rec) {
        // Nothing saved since the last execution: the query runs again
        // from its beginning.
        return qpc_exec_retry(q, company);
    }
    // Plan again with the retry condition in place of the WHERE; the
    // execution builds the views from it and sends them.
    disable_query_for_retry(q);
    QpExprNode *own = q->query->where;
    q->query->where = rec->expr;
    int rc = qpc_exec_retry(q, company);
    q->query->where = own;
    Qpc_top = q;
    // The views of this run hold the retry condition: the next execution
    // plans with the WHERE again.
    q->mode |= SQL_RETRY_RUN;
    if (rc != 0) {
        // A failed retry keeps the saved position for the next attempt.
        q->mode |= SQL_RPOINT_SAVED;
        return -1;
    }
    return 0;
}

int sql_save_rpoint(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return -1;
    if (!(q->query->flags & QPC_RETRY)) return 0;
    if (QP_DBG & 0x400) qpc_status_line((q->query->flags & QPC_REPEAT_LAST) ? "SqlSaveRpoint (incl)" : "SqlSaveRpoint (excl)");
    fill_rp_values(q->query->retry_point);
    if (q->query->flags & QPC_REPEAT_LAST) sql_again_for_update(q);
    q->mode |= SQL_RPOINT_SAVED;
    return 0;
}

int sql_again_for_update(SqlQuery *q)
{
    if (!q || !q->query) return 0;
    // Re-registers the delayed lock of the current row of every table
    // selected for update.
    for (QpcSelect *p = q->query->select; p; p = p->next)
        if ((p->flags & SEL_DLOCK) && p->table && p->table->row_buffer) {
            const DdColumn *dl = p->col ? p->col->column : nullptr;
            int32_t lock = 0;
            if (dl && dl->offset + 4 <= p->table->dd->int_len) {
                const unsigned char *b = p->table->row_buffer + dl->offset;
                lock = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                            static_cast<uint32_t>(b[2]) << 8 | b[3]);
            }
            if (p->table->table_handle) qpc_for_update(p->table->table_handle, p->table->row_buffer, 0, lock);
        }
    return 0;
}

int sql_query_with_rpoint(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return 0;
    return (q->query->flags & QPC_RETRY) ? 1 : 0;
}
