// Which conditions Oracle evaluates exactly as the query server would, and
// the texts of the operators Oracle writes as functions.
#include <cstdint>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp.h"
#include "lib/qp/qs.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_pushdown.h"

namespace {

// Decides which conditions can be handed to Oracle and writes the Oracle function text for modulo,
// substring and trim. oracle_supports_expression looks at the operator and passes the two sides to
// pair or range, which descend through oracle_supports_operand and oracle_supports_sub_expr; these
// two call each other for nested expressions. The answers share one scale: 0 accepts, 1 declines,
// -1 is a reported error, and the first nonzero answer ends the walk. On its way the walk marks
// operands that must be compared blank-trimmed. The text writers append to a SqlTextBuilder and
// answer 0 or -1.
enum : int { MODE_INDEX = 1, MODE_SUBEXPR = 2 };

// Reports a tree that should not occur and answers -1, which keeps it apart from the 1 of a
// well-formed condition Oracle cannot take.
int internal(int value)
{
    dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, value);
    dbs_flush_message(__FILE__, __LINE__);
    return -1;
}

// Both sides are flattened into lists and checked position by position. With three operands left
// and one right the loop runs three times; in the last two rounds b is null and the left operand
// is checked alone.
int pair(QpOperand *left, QpOperand *right)
{
    QpOperand *scratch_l[1], *scratch_r[1];
    QpOperand *const *l = nullptr, *const *r = nullptr;
    int nl = 0, nr = 0;
    if ((left && extract_operands(left, &l, &nl, scratch_l) < 0) ||
        (right && extract_operands(right, &r, &nr, scratch_r) < 0))
        return dbs_flush_message(__FILE__, __LINE__), -1;
    int n = nl > nr ? nl : nr;
    for (int i = 0; i < n; ++i) {
        QpOperand *a = i < nl ? l[i] : nullptr, *b = i < nr ? r[i] : nullptr;
        // A substring result is compared blank-trimmed on both sides, as
        // the query server compares strings.
        if (a && b && (oracle_operand_needs_trim(a) || oracle_operand_needs_trim(b))) {
            // The mark is or-ed in, so other bits of extra survive. One substring among the two is
            // enough to mark both.
            a->extra |= QPS_OPERAND_TRIM;
            b->extra |= QPS_OPERAND_TRIM;
        }
        // The partner decides the mode: a date column against a bind variable passes, the same
        // column against a sub-expression is declined.
        if (a)
            if (int x = oracle_supports_operand(a, b && b->kind == QP_SUBEXPR ? MODE_SUBEXPR : 0))
                return x;
        if (b)
            if (int x = oracle_supports_operand(b, a && a->kind == QP_SUBEXPR ? MODE_SUBEXPR : 0))
                return x;
    }
    return 0;
}

// A range's bounds as two comparisons of the left operand.
int range(QpOperand *left, QpOperand *right)
{
    // Without a sub-expression holding the bounds, the right side is checked like that of a plain
    // comparison.
    if (!right || right->kind != QP_SUBEXPR || !right->data)
        return pair(left, right);
    const auto *rng = static_cast<const QpsSubExpr *>(right->data);
    for (int i = 0; i < 2; ++i)
        if (int x = pair(left, rng->op[i]))
            return x;
    return 0;
}

}  // namespace

int oracle_supports_operand(QpOperand *o, int mode)
{
    // An absent operand is declined, not reported as an error.
    if (!o)
        return 1;
    switch (o->kind) {
    case QPS_COMBINED_KEY: {
        // Only the first part of the key is examined, under the mode of the whole key.
        const auto *k = static_cast<const QpsCombined *>(o->data);
        if (!k || k->count < 1 || !k->parts || !k->parts[0])
            return internal(o->kind);
        return oracle_supports_operand(k->parts[0], mode);
    }
    // The mode is not handed down: a sub-expression chooses the modes of its own operands.
    case QP_SUBEXPR: return oracle_supports_sub_expr(static_cast<QpsSubExpr *>(o->data));
    case QPS_COL:
    case QPS_GRP_COL: {
        const auto *c = static_cast<const QpsColumn *>(o->data);
        // A column without dictionary data is accepted here, because the checks below need its
        // DbsColumn.
        if (!c || !c->table || !c->table->dictionary || !c->column)
            return 0;
        const DbsColumn *d = c->column;
        // One of the three low bits is enough to decline: flags 012 give 2 and are refused, flags
        // 010 give 0 and pass.
        if (d->flags & 7) {
            dbs_debug("\nNon-supported flag 0%o column %s.", static_cast<unsigned>(d->flags), d->name);
            return 1;
        }
        // A substring can be taken of string and raw columns only; the mode comes from the
        // QP_INDEX case of oracle_supports_sub_expr.
        if ((mode & MODE_INDEX) && d->type != DBS_T_STRING && d->type != DBS_T_RAW && d->type != DBS_T_ZSTRING) {
            dbs_debug("\nNon-string type column '%s', type %d used for indexing operator.", d->name, d->type);
            return 1;
        }
        if ((mode & MODE_SUBEXPR) && (d->type == DBS_T_DATE || d->type == DBS_T_TIME)) {
            dbs_debug("\nDatatype DATE column '%s', type %d used in sub expression.", d->name, d->type);
            return 1;
        }
        return 0;
    }
    case QPS_SUBQUERY:
    case QPS_BINDVAR:
    case QPS_FIXSET: return 0;
    case 63:
        dbs_exception(__FILE__, __LINE__, DBS_EXC_NOT_IMPLEMENTED, 1, DBS_ARG_INT, o->kind);
        dbs_flush_message(__FILE__, __LINE__);
        return -1;
    case QPS_COMBCOL:
    case QPS_COMBINED: return internal(o->kind);
    default: return 1;
    }
}

int oracle_supports_sub_expr(QpsSubExpr *e)
{
    if (!e)
        return internal(0);
    switch (e->oper) {
    // The bounds are not looked at here; for the between and in-range operators range() has each
    // of them checked.
    case QP_RNG: return 0;
    case QP_INDEX: {
        // The offset in op[1] is required and its absence is an error, while the size in op[2] may
        // be left out.
        if (int x = oracle_supports_operand(e->op[0], MODE_INDEX))
            return x;
        if (!e->op[1]) {
            dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "Substring offset not set in operand.");
            dbs_flush_message(__FILE__, __LINE__);
            return -1;
        }
        if (int x = oracle_supports_operand(e->op[1], 0))
            return x;
        return e->op[2] ? oracle_supports_operand(e->op[2], 0) : 0;
    }
    case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_MOD: case QP_CAT:
        for (int i = 0; i < 2; ++i)
            if (int x = oracle_supports_operand(e->op[i], MODE_SUBEXPR))
                return x;
        return 0;
    case QP_PAREN:
        if (int x = oracle_supports_operand(e->op[0], MODE_SUBEXPR))
            return x;
        return oracle_supports_operand(e->op[1], 0);
    default: return internal(e->oper);
    }
}

// A concatenation inherits the need from either half, at whatever depth: a substring joined to a
// plain column gives true, two plain columns give false.
bool oracle_operand_needs_trim(const QpOperand *o)
{
    if (!o || o->kind != QP_SUBEXPR || !o->data)
        return false;
    const auto *e = static_cast<const QpsSubExpr *>(o->data);
    if (e->oper == QP_INDEX)
        return true;
    return e->oper == QP_CAT && (oracle_operand_needs_trim(e->op[0]) || oracle_operand_needs_trim(e->op[1]));
}

int oracle_supports_expression(void *oper_arg, void *left_arg, void *right_arg)
{
    // The operator number travels in the pointer value itself, so oper_arg must never be
    // dereferenced.
    int oper = static_cast<int>(reinterpret_cast<intptr_t>(oper_arg));
    auto *left = static_cast<QpOperand *>(left_arg);
    auto *right = static_cast<QpOperand *>(right_arg);
    switch (oper) {
    case QP_LIKE:
    case QP_NOT_LIKE:
        dbs_debug("\nNot supported operator %d.", oper);
        return 1;
    case QP_REF_CLRUNREF: return 2;
    case QP_COMPNR: return 0;
    case QP_BETWEEN: case QP_NOT_BETWEEN: case QP_INRANGE: case QP_NOT_INRANGE: return range(left, right);
    default: return pair(left, right);
    }
}

// ---------------------------------------------------------------- operator texts

int oracle_fill_mod_opr(void *builder_arg, void *expr_arg, void *)
{
    // Writes MOD(a, b) for the infix operator. When an operand fails, what was appended before it
    // stays in the builder, so the caller has to drop the text on -1.
    auto *b = static_cast<SqlTextBuilder *>(builder_arg);
    auto *e = static_cast<QpsSubExpr *>(expr_arg);
    if (!b || !e)
        return -1;
    qdb_append(b, "MOD(");
    if (qdb_do_on_operand(b, e->op[0])) {
        dbs_mesg("\nError in sub_expr operand%s: operator '%s'.", "1", "MOD");
        return -1;
    }
    qdb_append(b, ", ");
    if (qdb_do_on_operand(b, e->op[1])) {
        dbs_mesg("\nError in sub_expr operand%s: operator '%s'.", "2", "MOD");
        return -1;
    }
    return qdb_append(b, ")") ? 0 : -1;
}

int oracle_fill_substr_opr(void *builder_arg, void *expr_arg, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder_arg);
    auto *e = static_cast<QpsSubExpr *>(expr_arg);
    if (!b || !e)
        return -1;
    // Tested before anything is appended, so this failure leaves the builder as it was.
    if (!e->op[1]) {
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_STR, "Substring offset not set in operand.");
        return -1;
    }
    qdb_append(b, "SUBSTR(");
    if (qdb_do_on_operand(b, e->op[0])) {
        dbs_mesg("\nError in sub_expr operand%s: operator '%s'.", "1", "(,,)");
        return -1;
    }
    qdb_append(b, ",");
    if (qdb_do_on_operand(b, e->op[1])) {
        dbs_mesg("\nError in sub_expr operand%s: operator '%s'.", "2[POS]", "(,,)");
        return -1;
    }
    // Without a size the call closes after the position, and Oracle's SUBSTR then runs to the end
    // of the string.
    if (e->op[2]) {
        qdb_append(b, ",");
        if (qdb_do_on_operand(b, e->op[2])) {
            dbs_mesg("\nError in sub_expr operand%s: operator '%s'.", "2[SIZE]", "(,,)");
            return -1;
        }
    }
    return qdb_append(b, ")") ? 0 : -1;
}

// Writes nothing and answers -1 on every call, so a caller gets no cast text from this driver.
int oracle_fill_cast_opr(void *, void *, void *) { return -1; }

int oracle_fill_trim_opr(void *builder_arg, void *operand_arg, void *writer_arg)
{
    auto *b = static_cast<SqlTextBuilder *>(builder_arg);
    auto *o = static_cast<QpOperand *>(operand_arg);
    // The third argument is a function passed as a plain pointer; it must have exactly this
    // signature, since the cast cannot check it.
    auto writer = reinterpret_cast<int (*)(SqlTextBuilder *, QpOperand *)>(writer_arg);
    if (!b || !o || !writer)
        return -1;
    // Oracle treats an empty string as null, so a bare RTRIM would turn an all-blank value into
    // null. Here 'ab  ' becomes 'ab' and '   ' becomes ' ' through the outer NVL. A null becomes
    // CHR(0), passes RTRIM unchanged, and REPLACE removes it again, so it ends as null.
    qdb_append(b, "REPLACE(NVL(RTRIM(NVL(");
    if (writer(b, o))
        return -1;
    return qdb_append(b, ",CHR(0))),' '),CHR(0))") ? 0 : -1;
}
