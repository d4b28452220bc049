// The two layouts of an operand's value: the client's operand keeps each
// kind's value in a field of its own, the server's in one data word. These
// accessors are the only place the evaluation and the conversions see the
// difference; both builds of those sources include this header.
#pragma once

#include "lib/qp/qp_expr.h"

namespace {

#ifdef QP_EXPR_SERVER
inline char *qv_text(const QpOperand &o) { return static_cast<char *>(o.data); }
inline QpDoubleValue *qv_dbl(const QpOperand &o) { return static_cast<QpDoubleValue *>(o.data); }
inline Rds *qv_set(const QpOperand &o)
{
    if (o.kind == QP_SET) return static_cast<Rds *>(o.data);
    if (o.kind == QPS_FIXSET && o.data) return static_cast<QpsFixSet *>(o.data)->set;
    return nullptr;
}
inline QpExprSub *qv_sub(const QpOperand &o) { return static_cast<QpsSubExpr *>(o.data); }
inline QpOperand *qv_inner(const QpOperand &o) { return o.data ? static_cast<QpsCompnrOper *>(o.data)->inner : nullptr; }
inline void qv_put_text(QpOperand *r, char *t) { r->data = t; }
inline void qv_put_dbl(QpOperand *r, QpDoubleValue *d) { r->data = d; }
inline QpOperand *sub_op(const QpExprSub *s, int i) { return s->op[i]; }
inline bool qv_combined(const QpOperand *o) { return o && (o->kind == QPS_COMBCOL || o->kind == QPS_COMBINED || o->kind == QPS_COMBINED_KEY); }
inline int qv_parts(const QpOperand *o, QpOperand **out, int max)
{
    auto *c = static_cast<QpsCombined *>(o->data);
    if (!c || !c->parts || c->count < 0 || c->count > max) return -1;
    for (int i = 0; i < c->count; ++i) out[i] = c->parts[i];
    return c->count;
}
#else
inline char *qv_text(const QpOperand &o) { return o.sval; }
inline QpDoubleValue *qv_dbl(const QpOperand &o) { return o.dval; }
inline Rds *qv_set(const QpOperand &o) { return o.kind == QP_SET ? o.set : nullptr; }
inline QpExprSub *qv_sub(const QpOperand &o) { return o.sub; }
inline QpOperand *qv_inner(const QpOperand &o) { return o.inner; }
inline void qv_put_text(QpOperand *r, char *t) { r->sval = t; }
inline void qv_put_dbl(QpOperand *r, QpDoubleValue *d) { r->dval = d; }
inline QpOperand *sub_op(const QpExprSub *s, int i)
{
    switch (i) {
    case 0: return s->left;
    case 1: return s->right;
    case 2: return s->third;
    default: return s->length;
    }
}
inline bool qv_combined(const QpOperand *o) { return o && (o->kind == QPC_COMBCOL || o->kind == QPC_COMBINED); }
inline int qv_parts(const QpOperand *o, QpOperand **out, int max)
{
    int n = 0;
    for (const QpOperandList *l = o->list; l; l = l->next) {
        if (n == max) return -1;
        out[n++] = l->operand;
    }
    return n;
}
#endif

}  // namespace
