// Expression evaluation: conditions, operands, arithmetic, comparisons,
// value sets, company-number lists, AVG and HAVING; in the server
// build also the operands read from the tables' rows, company-number
// iteration and the internal queries with their registry.
//
// Invariants:
//  - every text an evaluation produces is zero-terminated and lies in the
//    caller's workspace (or in query memory when no workspace is given);
//  - texts are compared with trailing blanks not significant and never read
//    past their terminator or their stated length;
//  - integer arithmetic is done on unsigned 32-bit values, so overflow wraps
//    and never traps.
#include "lib/qp/qp_expr.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_collate.h"
#include "lib/qp/qp_conv.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/qp_value.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"
#ifdef QP_EXPR_SERVER
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_srch.h"
#endif


namespace {

// Bounds the local arrays that qv_parts fills in qpe_compare_evaluated and fill_refrow_oper. The
// limit is passed along with each array, so the arrays and the limit have to change together.
constexpr int QPE_MAX_PARTS = 64;

// The room one side of a comparison gets for its texts and holders.
constexpr size_t QPE_SIDE_WORK = 8192;

// Stack room for the values of one side. An evaluated text or double is only a pointer into bytes,
// so the object has to stay in scope until the compare is done. ws holds the address of this
// object's own bytes, so a copied SideWork would still hand out room from the one it was copied
// from.
struct SideWork {
    alignas(8) char bytes[QPE_SIDE_WORK];
    QpWorkspace ws;
    SideWork() { qp_ws_init(&ws, bytes, sizeof bytes); }
};

bool qpe_is_null(const QpOperand &o) { return o.kind == QP_NULLVALUE; }
// A QP_STRING whose text pointer is null is neither text nor NULL here, so it falls into the
// callers' error branches instead of reaching strlen. The QP_DOUBLE test in qpe_is_number treats a
// missing holder the same way.
bool qpe_is_text(const QpOperand &o) { return o.kind == QP_STRING && qv_text(o); }
bool qpe_is_number(const QpOperand &o) { return o.kind == QP_LONG || (o.kind == QP_DOUBLE && qv_dbl(o)); }

// The whole operand is cleared before the kind is set, so no pointer or number of an earlier value
// survives beside the new kind. The other setters do the same.
void qpe_set_null(QpOperand *r)
{
    *r = QpOperand{};
    r->kind = QP_NULLVALUE;
}

void qpe_set_long(QpOperand *r, int32_t v)
{
    *r = QpOperand{};
    r->kind = QP_LONG;
    r->lval = v;
}

void qpe_no_room() { qp_expr_error("No room for the value of an expression"); }

// The number itself goes into a holder in the workspace and the operand only points to it, so the
// result lasts no longer than that workspace. digits travels with the value because arithmetic and
// comparison take the smaller count of their two sides; 0xFF, the largest a uint8_t holds,
// therefore gives way to the other side.
int qpe_set_double(QpOperand *r, double v, int digits, int rounding, QpWorkspace *ws)
{
    // The holder is taken before *r is touched: when there is no room the result keeps its old
    // content and only the -1 tells of the failure.
    char *h = qp_ws_take(ws, sizeof(QpDoubleValue), alignof(QpDoubleValue));
    if (!h) {
        qpe_no_room();
        return -1;
    }
    QpDoubleValue *d = reinterpret_cast<QpDoubleValue *>(h);
    *d = {static_cast<uint8_t>(digits), static_cast<uint8_t>(rounding), v};
    *r = QpOperand{};
    r->kind = QP_DOUBLE;
    qv_put_dbl(r, d);
    return 0;
}

// Builds one text from two pieces, the second of which may be absent (null with length 0). Pieces
// of 3 and 2 bytes take 6 bytes of workspace, the last for the zero. Both are copied before *r is
// cleared, so they may come from the text *r held until now.
int qpe_set_text(QpOperand *r, const char *a, size_t na, const char *b, size_t nb, QpWorkspace *ws)
{
    char *t = qp_ws_take(ws, na + nb + 1, 1);
    if (!t) {
        qpe_no_room();
        return -1;
    }
    // An empty piece may come with a null pointer, which memcpy must not be given even for a
    // length of 0.
    if (na) std::memcpy(t, a, na);
    if (nb) std::memcpy(t + na, b, nb);
    t[na + nb] = 0;
    *r = QpOperand{};
    r->kind = QP_STRING;
    qv_put_text(r, t);
    return 0;
}

bool qpe_trace_on(int bit) { return (QP_DBG & bit) != 0; }

#define qpe_trace qp_expr_trace
void qpe_illegal(int line) { qp_expr_illegal("lib/qp/qp_expr", line); }
#define QPE_ILLEGAL() qpe_illegal(__LINE__)

// ------------------------------------------------------------ big-endian

int64_t qpe_int_at(int type, const unsigned char *p)
{
    // Integers are stored with the high byte first. A byte is unsigned, while a short is
    // sign-extended through int16_t: FF FE becomes 0xFFFE and then -2. Whatever is neither a byte
    // nor a short is read as four bytes, so the caller has to pass a type that really has them.
    switch (type) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 8 | p[3]);
    }
}

double qpe_real_at(int type, const unsigned char *p)
{
    // Unlike the integers, reals are stored in the machine's own byte order and are copied as they
    // stand. memcpy is used because a column may start at an address that is not aligned for a
    // double. Each type other than RDS_FLOAT is read as eight bytes.
    if (type == RDS_FLOAT) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// ------------------------------------------------------- client operands

#ifndef QP_EXPR_SERVER
// A value of the client's grouped row: the view column that delivers it.
int rdscol_to_qpccol(QpOperand *result, const ViewOutColumn *c, QpWorkspace *ws)
{
    // A missing column, a missing value pointer and the three states all give NULL and count as
    // success, so an expression over an unfilled column becomes NULL instead of failing.
    if (!c || !c->value || (c->state & (RDSCOL_NULL | RDSCOL_CLEAR | RDSCOL_UNREF))) {
        qpe_set_null(result);
        return 0;
    }
    switch (c->rds_type) {
    case RDS_BYTE: case RDS_SHORT: case RDS_LONG:
        qpe_set_long(result, static_cast<int32_t>(qpe_int_at(c->rds_type, c->value)));
        return 0;
    case RDS_FLOAT: case RDS_DOUBLE:
        return qpe_set_double(result, qpe_real_at(c->rds_type, c->value), 0xFF, 1, ws);
    case RDS_STRING: case RDS_VSTRING: {
        const char *t = reinterpret_cast<const char *>(c->value);
        // A text that fills its column has no terminator, so strnlen stops at the column's size;
        // the copy made by qpe_set_text adds the zero.
        return qpe_set_text(result, t, strnlen(t, c->size), nullptr, 0, ws);
    }
    default:
        QPE_ILLEGAL();
        return -1;
    }
}

int qpe_client_operand(QpOperand *result, QpOperand *o, QpWorkspace *ws)
{
    switch (o->kind) {
    case QPC_COMPNR_TBL:
        if (o->table) {
            qpe_set_long(result, o->table->driver_compnr);
            return 0;
        }
        [[fallthrough]];
    case QPC_COL: {
        const QpcCol *c = o->col;
        // Without a row buffer there is no current row, and the column reads as NULL.
        if (!c || !c->column || !c->table || !c->table->row_buffer) {
            qpe_set_null(result);
            return 0;
        }
        const DdColumn *d = c->column;
        // The length covers all elements of an array column, so a length of 40 with 4 elements
        // gives a size of 10. An element count of 0 is taken as 1, which also keeps the division
        // from trapping. The read below starts at the column's offset and so takes the first
        // element.
        int elements = d->elements ? d->elements : 1;
        int size = d->length / elements;
        int type = d->type;
        char *buf = nullptr;
        if (type == DD_STRING || type == DD_MBSTRING) {
            // Only texts and reals need room outside the operand: the text with one byte for its
            // zero, the real as an aligned holder. For integers buf stays null and the value lies
            // in the operand itself.
            if (!(buf = qp_ws_take(ws, static_cast<size_t>(size) + 1, 1))) {
                qpe_no_room();
                return -1;
            }
        } else if (type == DD_FLOAT || type == DD_DOUBLE) {
            if (!(buf = qp_ws_take(ws, sizeof(QpDoubleValue), alignof(QpDoubleValue)))) {
                qpe_no_room();
                return -1;
            }
        }
        QpOperand v{};
        if (dbccol_to_operand(c->table->row_buffer + d->offset, type, size, buf, 0, &v) < 0) return -1;
        // Replaces the digit count set by the conversion, so that a column's value does not lower
        // the precision of a comparison or sum with a more narrowly stated number.
        if (v.kind == QP_DOUBLE) v.dval->digits = 0xFF;
        *result = v;
        return 0;
    }
    case QPC_HAVING:
        return rdscol_to_qpccol(result, get_outcol(o->col), ws);
    // Texts and doubles of a host variable are not copied: the result points to the variable's own
    // value and changes or ends with it. A string or double without a value is an error, not NULL.
    case QPC_HOSTVAR: {
        const QpcHostvar *h = o->hostvar;
        if (!h) break;
        *result = QpOperand{};
        switch (h->kind) {
        case QP_STRING:
            result->kind = QP_STRING;
            result->sval = h->sval;
            return h->sval ? 0 : -1;
        case QP_LONG: qpe_set_long(result, h->lval); return 0;
        case QP_DOUBLE:
            result->kind = QP_DOUBLE;
            result->dval = h->dval;
            return h->dval ? 0 : -1;
        default: qpe_set_null(result); return 0;
        }
    }
    default: break;
    }
    // Also reached by known kinds whose data is missing, such as a host variable operand without
    // its variable, so the traced kind need not be an unknown one.
    qpe_trace("Old->type %d not yet implemented\n", o->kind);
    return -1;
}
#endif

// ------------------------------------------------------- server operands

#ifdef QP_EXPR_SERVER
int qpe_server_operand(QpOperand *result, QpOperand *o, QpWorkspace *ws)
{
    switch (o->kind) {
    case QPS_COL:
        // A break leads to the trace and the -1 at the end, so an operand without its data is an
        // error here, whereas a column without a current row is NULL (see qps_operand).
        if (!o->data) break;
        return qps_operand(static_cast<QpsColumn *>(o->data), ws, result, 0);
    case QPS_COMBCOL: case QPS_COMBINED: case QPS_COMBINED_KEY:
        // A whole combined value stands for itself; comparisons take it
        // part by part.
        *result = *o;
        return 0;
    case QPS_BINDVAR: {
        auto *b = static_cast<QpsBind *>(o->data);
        if (!b || !b->value) return 0;
        return eval_operand(result, b->value, ws);
    }
    case QPS_COMPNR_TBL: {
        auto *t = static_cast<QpsTable *>(o->data);
        if (!t) break;
        // The logical company number is delivered, the one the statement compares with.
        // prepare_compnr_table sets it for each company of a round.
        qpe_set_long(result, t->logical_compnr);
        return 0;
    }
    // The code is handed on unchanged because it has three meanings: qpe_in and the EXISTS case
    // read 1 as a subquery without a row. Folding it to 0 or -1 would change their answers.
    case QPS_SUBQUERY: return qps_subquery_result(static_cast<QpsSelect *>(o->data), result);
    case QPS_GRP_COL:
        if (!o->data) break;
        // The column is looked up in the grouped row that qps_filter_having has published, not in
        // the table's current row.
        return qps_having_operand(static_cast<QpsColumn *>(o->data), ws, result);
    case QP_INCOL: {
        auto *c = static_cast<QpsInputColumn *>(o->data);
        if (!c) break;
        return eval_operand(result, &c->value, ws);
    }
    default: break;
    }
    qpe_trace("Old->type %d not yet implemented\n", o->kind);
    return -1;
}
#endif

// ---------------------------------------------------------- arithmetic

int qpe_long_arith(int oper, int32_t a, int32_t b, int32_t *out)
{
    // Works on the unsigned bit patterns so that overflow wraps: 2147483647 + 1 gives -2147483648.
    // Division has no case here since qpe_arith sends it through doubles, even for two longs.
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (oper) {
    case QP_ADD: *out = static_cast<int32_t>(ua + ub); return 0;
    case QP_SUB: *out = static_cast<int32_t>(ua - ub); return 0;
    case QP_MUL: *out = static_cast<int32_t>(ua * ub); return 0;
    case QP_MOD:
        // The remainder takes the sign of the dividend, so -7 modulo 3 is -1. A zero divisor has
        // to be caught before the % below, which would trap on it.
        if (b == 0) {
            qp_expr_error("Modulo 0 in expression");
            return -1;
        }
        // INT32_MIN \ -1 is 0; the division itself would trap.
        *out = b == -1 ? 0 : a % b;
        return 0;
    default: return -1;
    }
}

// Evaluates both operands into the same workspace, then decides in a fixed order: NULL, wrong
// type, long arithmetic, double arithmetic.
int qpe_arith(QpExprSub *sub, QpOperand *result, QpWorkspace *ws)
{
    QpOperand l{}, r{};
    if (eval_operand(&l, sub_op(sub, 0), ws) < 0 || eval_operand(&r, sub_op(sub, 1), ws) < 0) return -1;
    // NULL is tested before the types, so NULL plus a text is NULL and not a type error.
    if (qpe_is_null(l) || qpe_is_null(r)) {
        qpe_set_null(result);
        return 0;
    }
    if (!qpe_is_number(l) || !qpe_is_number(r)) {
        qp_expr_error("Expected number type in expression");
        return -1;
    }
    // Two longs stay a long except for division: 7 / 2 leaves this branch and becomes the double
    // 3.5.
    if (sub->oper != QP_DIV && l.kind == QP_LONG && r.kind == QP_LONG) {
        int32_t v;
        if (qpe_long_arith(sub->oper, l.lval, r.lval, &v) < 0) return -1;
        qpe_set_long(result, v);
        return 0;
    }
    int da, db;
    // The digit counts come along with the values. The result gets the smaller one, so 2 digits
    // combined with 0xFF give 2.
    double a = get_double_from_operand(&l, &da), b = get_double_from_operand(&r, &db);
    double v = 0;
    switch (sub->oper) {
    case QP_ADD: v = a + b; break;
    case QP_SUB: v = a - b; break;
    case QP_MUL: v = a * b; break;
    case QP_DIV:
        // Only an exact zero is refused; a tiny divisor goes through and may give a very large
        // quotient.
        if (b == 0) {
            qp_expr_error("Divide by 0 in expression");
            return -1;
        }
        v = a / b;
        break;
    case QP_MOD: {
        // Both sides are cut to whole numbers first: 7.9 modulo 2.5 becomes 7 modulo 2, which is
        // 1. A divisor such as 0.5 becomes 0 and therefore counts as modulo 0.
        double ta = std::trunc(a), tb = std::trunc(b);
        if (tb == 0 || std::isnan(tb)) {
            qp_expr_error("Modulo 0 in expression");
            return -1;
        }
        v = std::fmod(ta, tb);
        break;
    }
    default: return -1;
    }
    return qpe_set_double(result, v, da < db ? da : db, 1, ws);
}

// Joins the texts with their trailing blanks kept, so "ab " and "c" give "ab c". Blanks are
// insignificant in comparisons only. A NULL on either side makes the whole result NULL.
int qpe_concat(QpExprSub *sub, QpOperand *result, QpWorkspace *ws)
{
    QpOperand l{}, r{};
    if (eval_operand(&l, sub_op(sub, 0), ws) < 0 || eval_operand(&r, sub_op(sub, 1), ws) < 0) return -1;
    if (qpe_is_null(l) || qpe_is_null(r)) {
        qpe_set_null(result);
        return 0;
    }
    if (!qpe_is_text(l) || !qpe_is_text(r)) {
        std::fprintf(stderr, "Expected string type\n");
        return -1;
    }
    const char *a = qv_text(l), *b = qv_text(r);
    return qpe_set_text(result, a, std::strlen(a), b, std::strlen(b), ws);
}

// The numbers of an indexing: 0, or 1 when one is NULL (the result is
// then NULL). A missing number counts as 0.
int qpe_index_numbers(QpExprSub *sub, int32_t n[3], QpWorkspace *ws)
{
    // Operand 0 of the sub-expression is the indexed value, so parts 1 to 3 fill n[0] to n[2]. On
    // a NULL the loop leaves at once and the later entries stay unset: n may be read only after a
    // return of 0. As a missing part and a written 0 look alike in n, qpe_index asks sub_op again
    // where the difference matters.
    for (int i = 0; i < 3; ++i) {
        n[i] = 0;
        QpOperand *p = sub_op(sub, i + 1);
        if (!p) continue;
        QpOperand v{};
        if (eval_num(&v, p, ws) < 0) return -1;
        if (qpe_is_null(v)) return 1;
        n[i] = v.lval;
    }
    return 0;
}

int qpe_index(QpExprSub *sub, QpOperand *result, QpWorkspace *ws)
{
    int32_t n[3];
    // The numbers are evaluated before the target, so a NULL index gives NULL whatever the target
    // holds.
    int r = qpe_index_numbers(sub, n, ws);
    if (r < 0) return -1;
    if (r == 1) {
        qpe_set_null(result);
        return 0;
    }
    QpOperand *target = sub_op(sub, 0);
#ifdef QP_EXPR_SERVER
    // A column target is read here directly. Going through eval_operand would read it with index
    // 0, which qps_operand refuses for an array column.
    if (target && target->kind == QPS_COL && target->data) {
        auto *qc = static_cast<QpsColumn *>(target->data);
        const DbsColumn *dc = qc->column;
        bool text = dc && (dc->type == DBS_T_STRING || dc->type == DBS_T_ZSTRING);
        if (text) {
            // The second index picks the element, the first is a 1-based
            // start in it, the size bounds what is taken.
            QpOperand whole{};
            // The element number is 0 when no second index was written, which qps_operand accepts
            // for plain columns and refuses for arrays.
            if (qps_operand(qc, ws, &whole, n[1]) < 0) return -1;
            // Without a first index the element is wanted whole, and its text is already in the
            // workspace.
            if (qpe_is_null(whole) || !sub_op(sub, 1)) {
                *result = whole;
                return 0;
            }
            const char *t = qv_text(whole);
            size_t len = std::strlen(t);
            // Turns the 1-based start into an offset; starts of 0 or less count as 1. For "ABCDEF"
            // with start 3 and size 2, start is 2 and take is 2, giving "CD"; with size 10, take
            // is cut to 4, giving "CDEF". A start behind the end, or a size of 0 or less, gives an
            // empty text and no error.
            size_t start = n[0] > 0 ? static_cast<size_t>(n[0] - 1) : 0;
            size_t take = n[2] > 0 ? static_cast<size_t>(n[2]) : 0;
            if (start >= len) take = 0;
            else if (take > len - start) take = len - start;
            return qpe_set_text(result, start < len ? t + start : t, take, nullptr, 0, ws);
        }
        // For a column that is not text the first index is itself the element number, passed on as
        // n[0]. There is nothing to cut from a number, so further parts are an error.
        if (sub_op(sub, 2) || sub_op(sub, 3)) {
            qp_expr_error("Too much indexing parts for %s", dc ? dc->name : "?");
            return -1;
        }
        return qps_operand(qc, ws, result, n[0]);
    }
#endif
    QpOperand v{};
    if (eval_operand(&v, target, ws) < 0) return -1;
    // The double gets a holder of its own in the caller's workspace, with its digits and rounding
    // kept, instead of sharing the holder of the operand it was read from.
    if (v.kind == QP_DOUBLE && qv_dbl(v)) {
        const QpDoubleValue *h = qv_dbl(v);
        return qpe_set_double(result, h->value, h->digits, h->rounding, ws);
    }
    *result = v;
    return 0;
}

#ifdef QP_EXPR_SERVER
// The constant result of a sub-expression, copied into query memory.
void qpe_cache(QpExprSub *sub, const QpOperand &v)
{
    // reduce_subexpr answers from the cache before it computes, so a sub-expression is stored at
    // most once; a second store means that order was broken. The first value is kept.
    if (sub->cached) {
        QPE_ILLEGAL();
        return;
    }
    // The value just computed may lie in a workspace that ends with the current comparison, so the
    // operand, its text or its double are all copied. Whenever an allocation fails the function
    // returns without setting cached, and the expression is simply computed again next time.
    auto *c = static_cast<QpOperand *>(qp_expr_alloc(sizeof(QpOperand)));
    if (!c) return;
    *c = v;
    if (v.kind == QP_STRING) {
        size_t n = std::strlen(qv_text(v)) + 1;
        c->data = qp_expr_alloc(n);
        if (c->data) std::memcpy(c->data, qv_text(v), n);
        if (!c->data) return;
    } else if (v.kind == QP_DOUBLE) {
        auto *h = static_cast<QpDoubleValue *>(qp_expr_alloc(sizeof(QpDoubleValue)));
        if (!h) return;
        *h = *qv_dbl(v);
        c->data = h;
    }
    // Set last, so that a half-made copy is not seen as a cached value.
    sub->cached = c;
}
#endif

// ------------------------------------------------------------- texts

size_t qpe_bounded_len(const char *s, int n) { return n < 0 ? 0 : strnlen(s, static_cast<size_t>(n)); }

// Brings a collation result down to -1, 0 or 1, so callers can negate it without overflow and show
// a uniform value in the trace.
int qpe_sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---------------------------------------------------------- company texts

// The next three-digit group of a company list: 1 with *value, 0 at the
// end, -1 for a bad text.
int qpe_next_group(const char **p, int *value)
{
    // Reads "001,025" as 1 and then 25. Each group needs exactly three digits, so "12" and "1,2"
    // are bad, and a comma must be followed by something, so "001," is bad too. An empty text is
    // an empty list, not an error. *p and *value change only when a group was read.
    const char *s = *p;
    if (!*s) return 0;
    int v = 0;
    for (int i = 0; i < 3; ++i) {
        // The terminator is not a digit, so a text that ends early stops the loop before a byte
        // behind its end is read.
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    s += 3;
    if (*s == ',') {
        ++s;
        if (!*s) return -1;
    } else if (*s) {
        return -1;
    }
    *p = s;
    *value = v;
    return 1;
}

// ------------------------------------------------------------ conditions

bool qpe_relational(int oper)
{
    // Relies on the order of the operator codes: each code placed between QP_EQ and QP_CLE, or
    // within the reference range, is sent to do_compare and needs a case in qpe_result_by_oper.
    return (oper >= QP_EQ && oper <= QP_CLE) || (oper >= QP_REF_SKIP && oper <= QP_REF_CLRUNREF);
}

// Whether the order r of one part lets a combined comparison go on.
bool qpe_part_agrees(int oper, int r)
{
    // The operators of the default case go on only while parts are equal, so the first difference
    // decides, as in the order of a key. The listed ones test each part by itself. (2,1) against
    // (1,3) shows it: QP_GE stops at the first part, which is greater, and holds; QP_CGE accepts
    // the first part, goes on, finds 1 less than 3 and fails.
    switch (oper) {
    case QP_CGT: return r > 0;
    case QP_CGE: case QP_INRANGE: case QP_NOT_INRANGE: return r >= 0;
    case QP_CLT: return r < 0;
    case QP_CLE: return r <= 0;
    default: return r == 0;
    }
}

// Turns an order of -1, 0 or 1 into 1 (holds) or 0 (does not). The range operators stand for one
// half of their test: qpe_between calls do_compare twice and swaps the sides for the upper bound.
// The reference operators compare as equality.
int qpe_result_by_oper(int oper, int r)
{
    switch (oper) {
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return r == 0;
    case QP_NE: return r != 0;
    case QP_GT: case QP_CGT: return r > 0;
    case QP_GE: case QP_CGE: case QP_BETWEEN: case QP_INRANGE: return r >= 0;
    case QP_LT: case QP_CLT: case QP_NOT_BETWEEN: case QP_NOT_INRANGE: return r < 0;
    case QP_LE: case QP_CLE: return r <= 0;
    default:
        QPE_ILLEGAL();
        return -1;
    }
}

int qpe_not_here(int oper, int line)
{
    std::fprintf(stderr, "Should not come here %s:%d operator %d\n", "lib/qp/qp_expr", line, oper);
    return -1;
}

// Answers in the convention of evaluate_expr: 0 the condition holds, 1 it does not, -1 error.
// do_compare uses the opposite, 1 for holds.
int qpe_like(QpExprCond *p)
{
    SideWork lw, rw;
    QpOperand l{}, r{};
    if (eval_operand(&l, p->left, &lw.ws) < 0 || eval_operand(&r, p->right, &rw.ws) < 0) return -1;
    // With a NULL on either side neither LIKE nor NOT LIKE holds, so this test has to come before
    // the operator is looked at.
    if (qpe_is_null(l) || qpe_is_null(r)) return 1;
    if (!qpe_is_text(l) || !qpe_is_text(r)) return -1;
    // The compiled form is never longer than a few bytes per pattern byte;
    // a pattern that needs more fails to compile rather than overflow.
    std::vector<char> compiled(std::strlen(qv_text(r)) * 8 + 256);
    if (!yy_expr_compile_low_level(qv_text(r), compiled.data(), compiled.data() + compiled.size(), 0)) {
        qpe_trace("Error for compile\n");
        return -1;
    }
    bool match = yy_expr_step(qv_text(l), compiled.data()) != 0;
    // The condition holds when the wish and the finding agree: LIKE with a match gives 0, NOT LIKE
    // with a match gives 1, NOT LIKE without one gives 0.
    return (p->oper == QP_LIKE) == match ? 0 : 1;
}

// The set is evaluated before the left value. An empty subquery is therefore decided without
// looking at the left side, and NOT IN holds there even for a NULL on the left.
int qpe_in(QpExprCond *p)
{
    SideWork lw, rw;
    QpOperand r{};
    if (!p->right) return -1;
    int rc = eval_operand(&r, p->right, &rw.ws);
    if (rc < 0) return -1;
#ifdef QP_EXPR_SERVER
    // A subquery without a row: nothing is IN it, everything NOT IN.
    if (rc == 1 && p->right->kind == QPS_SUBQUERY) return p->oper == QP_IN ? 1 : 0;
#endif
    Rds *set = qv_set(r);
    if (!set) {
        qp_expr_error("Incorrect operand2 for IN operator (%d)", p->right->kind);
        return -1;
    }
    QpOperand l{};
    if (eval_operand(&l, p->left, &lw.ws) < 0) return -1;
    // oper_in_set would report NULL as an error, so it is filtered out here; it is neither IN nor
    // NOT IN a set.
    if (qpe_is_null(l)) return 1;
    int found = oper_in_set(set, &l);
    if (found < 0) return -1;
    return (p->oper == QP_IN) == (found == 1) ? 0 : 1;
}

// The two bounds are operands 0 and 1 of one sub-expression. Each half is a do_compare with the
// range operator itself.
int qpe_between(QpExprCond *p)
{
    QpExprSub *range = p->right && p->right->kind == QP_SUBEXPR ? qv_sub(*p->right) : nullptr;
    if (!range) {
        qpe_trace("Expected Subexpr entry\n");
        return -1;
    }
    // Tests the value against the low bound and, with the sides swapped below, the high bound
    // against the value. For 5 between 3 and 7 both orders are 1, so both halves hold. For 9 the
    // second order, 7 against 9, is -1: BETWEEN fails, and the same order makes NOT BETWEEN hold.
    int a = do_compare(p->left, sub_op(range, 0), p->oper, 0);
    if (a < 0) return -1;
    // Evaluated even when the first half has decided, so that an error in the upper bound is
    // reported in either case.
    int b = do_compare(sub_op(range, 1), p->left, p->oper, 0);
    if (b < 0) return -1;
    // The negated forms need only one half. A NULL bound makes its own half 0, so BETWEEN fails,
    // while NOT BETWEEN can still hold through the other bound.
    bool holds = (p->oper == QP_BETWEEN || p->oper == QP_INRANGE) ? (a && b) : (a || b);
    return holds ? 0 : 1;
}

// Tests whether the company number on the left is among those of the right operand, which may come
// as a text list, a single long or a value set.
int qpe_compnr_chk(QpExprCond *p)
{
    if (!p->right || p->right->kind != QP_COMPNR_OPER || !qv_inner(*p->right)) {
        QPE_ILLEGAL();
        return -1;
    }
    SideWork lw, rw;
    QpOperand l{}, companies{};
    if (eval_operand(&l, p->left, &lw.ws) < 0 || eval_operand(&companies, qv_inner(*p->right), &rw.ws) < 0) return -1;
    if (l.kind != QP_LONG) return qpe_is_null(l) ? 1 : -1;
    if (qpe_is_text(companies)) {
        // compare_compnr already answers 0 for "in the list", so its code fits this function's
        // convention as it is. oper_in_set below answers 1 for "found" and has to be turned round.
        int c = compare_compnr(qv_text(companies), l.lval);
        return c < 0 ? -1 : c;
    }
    if (companies.kind == QP_LONG) return companies.lval == l.lval ? 0 : 1;
    if (Rds *set = qv_set(companies)) {
        int found = oper_in_set(set, &l);
        return found < 0 ? -1 : found ? 0 : 1;
    }
#ifdef QP_EXPR_SERVER
    return dbs_exception("lib/qp/qp_expr", __LINE__, 64, 1, 1, companies.kind);
#else
    QPE_ILLEGAL();
    return -1;
#endif
}

#ifndef QP_EXPR_SERVER
// The client's company-number iteration: the next number of the right
// operand's set (1 when the set is exhausted, which starts it again for the
// next round), or the right operand's single long.
int qpe_client_compnr(QpExprCond *p)
{
    QpOperand *left = p->left, *right = p->right;
    if (!left || left->kind != QPC_COMPNR_TBL || !left->table || !right) {
        QPE_ILLEGAL();
        return -1;
    }
    // Tests the operand's set directly, without evaluating it: the read position lives in the set
    // and carries the iteration from one call to the next.
    if (right->set) {
        unsigned char row[8] = {};
        if (rds_get_seq(right->set, row) != 0) {
            rds_start_get_seq(right->set);
            return 1;
        }
        left->table->driver_compnr = static_cast<int16_t>(long_from_rds(right->set, row));
        return 0;
    }
    SideWork w;
    QpOperand v{};
    // A single number is delivered afresh on each call; the return of 1 that ends a round comes
    // only from the set branch above.
    if (eval_operand(&v, right->kind == QP_COMPNR_OPER ? right->inner : right, &w.ws) < 0) return -1;
    if (v.kind != QP_LONG) {
        QPE_ILLEGAL();
        return -1;
    }
    left->table->driver_compnr = static_cast<int16_t>(v.lval);
    return 0;
}
#endif

}  // namespace

// ------------------------------------------------------------ workspace

char *qp_ws_take(QpWorkspace *ws, size_t n, size_t align)
{
    // Without a workspace the room comes from query memory, where the allocator decides the
    // alignment and align is not used.
    if (!ws) return static_cast<char *>(qp_expr_alloc(n));
    uintptr_t p = reinterpret_cast<uintptr_t>(ws->pos);
    // Rounds the position up to the alignment, which must be a power of two: position 13 with
    // align 8 gives (13 + 7) & ~7 = 16.
    uintptr_t a = align > 1 ? (p + align - 1) & ~(static_cast<uintptr_t>(align) - 1) : p;
    uintptr_t e = reinterpret_cast<uintptr_t>(ws->end);
    // The rounding can pass the end, hence the first test; the second subtracts instead of adding
    // n to a, so a very large n cannot wrap round and seem to fit. On failure the position stays
    // where it was, and a smaller request may still succeed.
    if (a > e || e - a < n) return nullptr;
    ws->pos = reinterpret_cast<char *>(a + n);
    return reinterpret_cast<char *>(a);
}

// The memory comes zeroed and is tagged with the current query's id, or marked as owned when there
// is no query. A size of 0 asks for one byte, so null can only mean failure.
void *qp_expr_alloc(size_t n)
{
    int id = qp_expr_mal_id();
    int flags = (id ? MAL_FLAG_ID : MAL_FLAG_OWN) | MAL_FLAG_ZERO;
    return mal_allocater(static_cast<long>(n ? n : 1), flags, id);
}

int qp_expr_mal_id(void)
{
#ifdef QP_EXPR_SERVER
    // The current query decides which id new memory gets. Code that evaluates for another query
    // therefore switches Qps_top first, as bind_query and exec_query do.
    return Qps_top ? Qps_top->mal_id : 0;
#else
    return Qpc_top ? Qpc_top->mal_id : 0;
#endif
}

void qp_expr_trace(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to the buffer. The finished text is handed on through "%s", so a
    // percent sign in a traced value is not read as a format again.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
#ifdef QP_EXPR_SERVER
    qps_dump(0, "%s", text);
#else
    qp_trace("%s", text);
#endif
}

void qp_expr_illegal(const char *file, int line) { qp_expr_trace("Illegal condition at %s:%d\n", file, line); }

void qp_expr_error(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
#ifdef QP_EXPR_SERVER
    qps_error("%s", text);
#else
    sql_error("%s", text);
#endif
}

// ------------------------------------------------------------- operands

// Operands nest through sub-expressions, binds and company operators; a
// chain deeper than this (or one that loops) is an error, not a stack
// overflow.
static constexpr int QPE_MAX_DEPTH = 256;
// Counts the eval_operand calls currently nested, including those of expressions evaluated from
// inside another one. Sub-expressions, binds and company operators all come back through
// eval_operand, so the one counter covers each of those chains.
static int qpe_depth = 0;

static int qpe_eval_operand(QpOperand *result, QpOperand *o, QpWorkspace *ws);

int eval_operand(QpOperand *result, QpOperand *o, QpWorkspace *ws)
{
    // Tested before the increment, so that the refused call leaves the counter as it was and the
    // callers' decrements still balance.
    if (qpe_depth >= QPE_MAX_DEPTH) {
        qp_expr_error("Expression nested too deeply");
        return -1;
    }
    ++qpe_depth;
    int r = qpe_eval_operand(result, o, ws);
    --qpe_depth;
    return r;
}

static int qpe_eval_operand(QpOperand *result, QpOperand *o, QpWorkspace *ws)
{
    if (!result) return -1;
    if (!o) {
        qpe_set_null(result);
        return 0;
    }
    switch (o->kind) {
    // Only the operand is copied. Its text, holder or set stays shared with the expression tree,
    // so a caller must not write through the result.
    case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: case QP_NULLVALUE:
#ifdef QP_EXPR_SERVER
    case QPS_FIXSET:
#endif
        *result = *o;
        return 0;
    case QP_ENUM:
        qpe_set_long(result, o->lval);
        return 0;
    case QP_SUBEXPR:
        if (!qv_sub(*o)) return -1;
        return reduce_subexpr(qv_sub(*o), result, ws);
    case QP_COMPNR_OPER:
        // Goes back through eval_operand and not straight to the inner function, so that the
        // nesting is counted.
        return eval_operand(result, qv_inner(*o), ws);
    default: break;
    }
#ifdef QP_EXPR_SERVER
    return qpe_server_operand(result, o, ws);
#else
    return qpe_client_operand(result, o, ws);
#endif
}

int eval_num(QpOperand *result, QpOperand *o, QpWorkspace *ws)
{
    // Evaluated into a local operand first: *result is written only on success, and result and o
    // may be the same operand.
    QpOperand v{};
    if (eval_operand(&v, o, ws) < 0) return -1;
    if (v.kind == QP_LONG || v.kind == QP_NULLVALUE) {
        *result = v;
        return 0;
    }
    // Texts are refused here, not converted to numbers; a double is converted to a long below.
    // NULL has already been passed on, so callers have to test for it before they use lval.
    if (!qpe_is_number(v)) {
        qp_expr_error("Illegal type %d for get_long_value", v.kind);
        return -1;
    }
    qpe_set_long(result, get_long_from_operand(&v));
    return 0;
}

int is_constant_oper(const QpOperand *o)
{
    // A missing operand counts as constant, so that a sub-expression which uses only some of its
    // four slots can still qualify.
    if (!o) return 1;
    switch (o->kind) {
    case QP_STRING: case QP_LONG: case QP_DOUBLE: return 1;
    case QP_SUBEXPR: return qv_sub(*o) ? is_constant_expr(qv_sub(*o)) : 0;
    // NULL, enum numbers and sets are not treated as constant. An expression with one of them is
    // not cached and is computed again each time.
    default: return 0;
    }
}

int is_constant_expr(const QpExprSub *sub)
{
    if (!sub) return 0;
    // Relies on the order of the operator codes, with QP_ADD as the first and QP_INDEX as the last
    // operator of a sub-expression.
    if (sub->oper < QP_ADD || sub->oper > QP_INDEX) {
        QPE_ILLEGAL();
        return 0;
    }
    // A range is used by its two operands and has no value of its own; reduce_subexpr has no case
    // for it.
    if (sub->oper == QP_RNG) return 0;
    for (int i = 0; i < 4; ++i)
        if (!is_constant_oper(sub_op(sub, i))) return 0;
    return 1;
}

int reduce_subexpr(QpExprSub *sub, QpOperand *result, QpWorkspace *ws)
{
    if (!sub || !result) return -1;
#ifdef QP_EXPR_SERVER
    // A constant expression is computed once per query: the first reduction stores it through
    // qpe_cache, and later ones end here. The result shares the cached text or holder.
    if (sub->cached) {
        *result = *sub->cached;
        return 0;
    }
#endif
    int r;
    switch (sub->oper) {
    case QP_ADD: case QP_SUB: case QP_MUL: case QP_DIV: case QP_MOD: r = qpe_arith(sub, result, ws); break;
    case QP_CAT: r = qpe_concat(sub, result, ws); break;
    case QP_PAREN: r = eval_operand(result, sub_op(sub, 0), ws); break;
    case QP_INDEX: r = qpe_index(sub, result, ws); break;
    default:
        qpe_trace("Unimplemented operator type %d in subexpr\n", sub->oper);
        return -1;
    }
#ifdef QP_EXPR_SERVER
    // Only a plain 0 is stored. In (2 + 3) * column the inner sum is cached as 5, while the
    // product is computed for each row because the column is not constant.
    if (r == 0 && is_constant_expr(sub)) qpe_cache(sub, *result);
#endif
    return r;
}

// ----------------------------------------------------------- comparisons

// Texts compared as if padded with blanks, in collation order. Equal
// one-byte characters never decide, so a common prefix of them is passed
// over, and texts that then end or go on in blanks only are equal; the rest
// is the collation's compare from that character on.
static bool qpe_blank_rest(const unsigned char *p, int n)
{
    // Ends at the length or at the first zero, whichever comes first; nothing left counts as
    // blank.
    for (int i = 0; i < n && p[i]; ++i)
        if (p[i] != ' ') return false;
    return true;
}

static int qpe_padded_cmp(const char *a, int na, const char *b, int nb)
{
    auto *p = reinterpret_cast<const unsigned char *>(a);
    auto *q = reinterpret_cast<const unsigned char *>(b);
    // The loop below stops at a difference, a zero, the shorter length or a ZSS_LEAD byte.
    // Stopping at ZSS_LEAD keeps a multi-byte character whole, because the collation's compare
    // starts at position i.
    int common = na < nb ? na : nb, i = 0;
    while (i < common && p[i] == q[i] && p[i] && p[i] != ZSS_LEAD) ++i;
    // "AB" against "AB  " leaves i at 2, one rest empty and the other blank, so they are equal
    // without the collation. "AB" against "ABC" leaves "C" and goes on to the compare below.
    if (qpe_blank_rest(p + i, na - i) && qpe_blank_rest(q + i, nb - i)) return 0;
    return ZSSmbs_strcmp_with_padding(a + i, na - i, b + i, nb - i);
}

int qp_strcmp_len(const char *a, const char *b, int n)
{
    // Only the first n bytes of each text count: "ABCX" and "ABCY" are equal for n = 3. With n of
    // 0 or less both are empty and thus equal. QP_CMP_BAD marks missing input and must be tested
    // before the result is used as an order.
    if (!a || !b) return QP_CMP_BAD;
    return qpe_sign(qpe_padded_cmp(a, static_cast<int>(qpe_bounded_len(a, n)), b,
                                   static_cast<int>(qpe_bounded_len(b, n))));
}

int do_compare_len(const QpOperand *left, const QpOperand *right, int n)
{
    if (!left || !right || !qpe_is_text(*left) || !qpe_is_text(*right)) return QP_CMP_BAD;
    int r = qp_strcmp_len(qv_text(*left), qv_text(*right), n);
    if (qpe_trace_on(0x40)) qpe_trace("CmpStr '%s' and '%s' len %d ret %d\n", qv_text(*left), qv_text(*right), n, r);
    return r;
}

int do_compare_part(const QpOperand *left, const QpOperand *right)
{
    // The left kind chooses the compare: a text needs a text on the right, a number needs a
    // number, and any other mix is QP_CMP_BAD. NULL is bad here as well, so callers have to settle
    // it beforehand.
    if (!left || !right) return QP_CMP_BAD;
    if (left->kind == QP_STRING) {
        if (!qpe_is_text(*left) || !qpe_is_text(*right)) return QP_CMP_BAD;
        // 0x7FFFFFFF stands for "no stated length": evaluated texts are zero-terminated, and the
        // compare stops at the terminator.
        int r = qpe_sign(qpe_padded_cmp(qv_text(*left), 0x7FFFFFFF, qv_text(*right), 0x7FFFFFFF));
        if (qpe_trace_on(0x40)) qpe_trace("CmpStr '%s' and '%s' ret %d\n", qv_text(*left), qv_text(*right), r);
        return r;
    }
    if (!qpe_is_number(*left)) {
        std::fprintf(stderr, "Illegal type in do_compare %d\n", left->kind);
        return QP_CMP_BAD;
    }
    if (!qpe_is_number(*right)) return QP_CMP_BAD;
    if (select_qptype(left->kind, right->kind) == QP_LONG) {
        // Compared, not subtracted, since the difference of two longs such as 1 and -2147483648
        // does not fit into 32 bits.
        int r = left->lval > right->lval ? 1 : left->lval < right->lval ? -1 : 0;
        if (qpe_trace_on(0x40)) qpe_trace("CmpLng %d and %d ret %d\n", left->lval, right->lval, r);
        return r;
    }
    int da, db;
    double a = get_double_from_operand(left, &da), b = get_double_from_operand(right, &db);
    // The less precise side sets the digits for the comparison, just as it does for the result of
    // an arithmetic operation.
    int digits = da < db ? da : db;
    int r = qp_cmp_double(digits, a, b);
    if (qpe_trace_on(0x40)) qpe_trace("CmpDbl %f and %f diga %d ret %d\n", a, b, digits, r);
    return r;
}

// A constant, or a bind that holds one, is its own value: no evaluation.
static bool qpe_known_value(const QpOperand *o, QpOperand *out)
{
#ifdef QP_EXPR_SERVER
    // Looks through one bind only. A bind whose value is itself an expression or a column is
    // refused below and goes the evaluated way.
    if (o->kind == QPS_BINDVAR) {
        const auto *b = static_cast<const QpsBind *>(o->data);
        if (!b || !b->value) return false;
        o = b->value;
    }
#endif
    switch (o->kind) {
    case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_NULLVALUE: *out = *o; return true;
    default: return false;
    }
}

// A text column of the current row compared where it stands: its bytes up
// to the column's size or its first zero, as its copy would hold them.
static bool qpe_column_text(const QpOperand *o, const char **text, int *length)
{
#ifdef QP_EXPR_SERVER
    if (o->kind != QPS_COL || !o->data) return false;
    const auto *c = static_cast<const QpsColumn *>(o->data);
    const DbsColumn *dc = c->column;
    const QpsTable *t = c->table;
    // An array needs an index, and without a current row the value is NULL; both are left to
    // qps_operand on the general path, which handles them.
    if (!dc || !t || !t->row || (dc->flags & DBS_C_ARRAY) || (dc->type != DBS_T_STRING && dc->type != DBS_T_ZSTRING))
        return false;
    // Points straight into the current row, so the text is valid only until the table moves to
    // another row.
    const char *p = reinterpret_cast<const char *>(t->row + dc->offset);
    *text = p;
    *length = static_cast<int>(qpe_bounded_len(p, get_base_column_size(dc)));
    return true;
#else
    (void)o, (void)text, (void)length;
    return false;
#endif
}

// A text column against an evaluated value.
static int qpe_column_text_compare(const char *text, int length, const QpOperand &v, int oper, int negate)
{
    // A comparison with NULL does not hold, whichever the operator, QP_NE included.
    if (qpe_is_null(v)) return 0;
    if (!qpe_is_text(v)) return -1;
    int r = qpe_sign(qpe_padded_cmp(text, length, qv_text(v), 0x7FFFFFFF));
    if (qpe_trace_on(0x40)) qpe_trace("CmpStr '%.*s' and '%s' ret %d\n", length, text, qv_text(v), r);
    // The order is turned round before the operator sees it: with negate set, an order of -1
    // becomes 1, and QP_LT no longer holds while QP_GT does.
    if (negate) r = -r;
    return qpe_result_by_oper(oper, r);
}

// The compares that evaluate their operands into workspaces: their room is
// taken only when they run.
static int __attribute__((noinline)) qpe_compare_evaluated(QpOperand *left, QpOperand *right, int oper, int negate);

#ifdef QP_EXPR_SERVER
// A text column of the current row against a known text, as
// qpe_column_text_compare over qpe_column_text's bytes, in one pass: the
// common prefix and the blank rests are read where they stand, and the
// column's length is counted only for the collation's compare or a trace.
// False when the operands are of another kind.
static bool qpe_column_text_known(const QpOperand *left, const QpOperand *right, int oper, int negate, int *result)
{
    // A return of false means "not decided here" and leaves *result alone. With true, *result is
    // the final answer, including -1 for an error.
    if (left->kind != QPS_COL || !left->data || qv_combined(right)) return false;
    const auto *c = static_cast<const QpsColumn *>(left->data);
    const DbsColumn *dc = c->column;
    const QpsTable *t = c->table;
    if (!dc || !t || !t->row || (dc->flags & DBS_C_ARRAY) || (dc->type != DBS_T_STRING && dc->type != DBS_T_ZSTRING))
        return false;
    QpOperand v{};
    if (!qpe_known_value(right, &v)) return false;
    // NULL and a value that is not text give the same answers as in qpe_column_text_compare; the
    // two functions have to be changed together.
    if (qpe_is_null(v)) return *result = 0, true;
    if (!qpe_is_text(v)) return *result = -1, true;
    // Compressed and continued columns get their size from get_base_column_size; for the others
    // dc->size is used and the call saved, which counts as this runs for each row.
    const int size = (dc->flags & (DBS_C_COMPRESSED | DBS_C_CONTINUED)) ? get_base_column_size(dc) : dc->size;
    const auto *p = t->row + dc->offset;
    const char *text = qv_text(v);
    const auto *q = reinterpret_cast<const unsigned char *>(text);
    // The loop needs no length for the known text: it goes on only while both bytes are equal and
    // not zero, so the text's own terminator stops it. The column side may lack a terminator and
    // is bounded by size.
    int i = 0;
    while (i < size && p[i] == q[i] && p[i] && p[i] != ZSS_LEAD) ++i;
    int j = i;
    while (j < size && p[j] == ' ') ++j;
    // j == size is tested first, because p[j] would then lie behind the column. For a six-byte
    // column holding "AB" and four blanks against the text "AB", i is 2, j reaches 6, q[2] is the
    // terminator, and r is 0.
    bool column_blank = j == size || !p[j];
    int k = i;
    while (q[k] == ' ') ++k;
    int r;
    // -1 means "not counted yet". The equal case needs no length, so the bytes are counted only
    // for the collation or the trace.
    int length = -1;
    if (column_blank && !q[k]) {
        r = 0;
    } else {
        length = static_cast<int>(qpe_bounded_len(reinterpret_cast<const char *>(p), size));
        // Both texts start at i with their lengths shortened by i, as in qpe_padded_cmp; the
        // prefix passed over held only equal one-byte characters.
        r = qpe_sign(ZSSmbs_strcmp_with_padding(reinterpret_cast<const char *>(p) + i, length - i, text + i,
                                                0x7FFFFFFF - i));
    }
    if (qpe_trace_on(0x40)) {
        if (length < 0) length = static_cast<int>(qpe_bounded_len(reinterpret_cast<const char *>(p), size));
        qpe_trace("CmpStr '%.*s' and '%s' ret %d\n", length, reinterpret_cast<const char *>(p), text, r);
    }
    if (negate) r = -r;
    *result = qpe_result_by_oper(oper, r);
    return true;
}
#endif

// Returns 1 when the comparison holds, 0 when it does not or a side is NULL, and -1 on an error.
// Comparisons that need no evaluated operand are decided first, without touching the workspaces.
int do_compare(QpOperand *left, QpOperand *right, int oper, int negate)
{
    if (!left || !right) return -1;
#ifdef QP_EXPR_SERVER
    int known = 0;
    if (qpe_column_text_known(left, right, oper, negate, &known)) return known;
#else
    const char *column_text = nullptr;
    int column_length = 0;
    if (!qv_combined(right) && qpe_column_text(left, &column_text, &column_length)) {
        QpOperand v{};
        if (qpe_known_value(right, &v)) return qpe_column_text_compare(column_text, column_length, v, oper, negate);
    }
#endif
    return qpe_compare_evaluated(left, right, oper, negate);
}

static int qpe_compare_evaluated(QpOperand *left, QpOperand *right, int oper, int negate)
{
    int r;
    const char *column_text = nullptr;
    int column_length = 0;
    // The column's text is still compared in its row, so only the right side needs a workspace.
    // The left column is not copied.
    if (!qv_combined(right) && qpe_column_text(left, &column_text, &column_length)) {
        QpOperand v{};
        // An evaluated text lives in the workspace: it stays until the compare.
        SideWork rw;
        if (eval_operand(&v, right, &rw.ws) < 0) return -1;
        return qpe_column_text_compare(column_text, column_length, v, oper, negate);
    }
    if (qv_combined(left) && qv_combined(right)) {
        QpOperand *a[QPE_MAX_PARTS], *b[QPE_MAX_PARTS];
        int na = qv_parts(left, a, QPE_MAX_PARTS), nb = qv_parts(right, b, QPE_MAX_PARTS);
        if (na <= 0 || nb <= 0) return -1;
        r = 0;
        // Compares as many parts as both sides have. The workspaces are made anew in each turn, so
        // each part gets the full room and a long key cannot exhaust it.
        for (int i = 0; i < na && i < nb; ++i) {
            SideWork lw, rw;
            QpOperand l{}, v{};
            if (eval_operand(&l, a[i], &lw.ws) < 0 || eval_operand(&v, b[i], &rw.ws) < 0) return -1;
            // A NULL part makes the whole comparison fail, but only if it is reached; an earlier
            // part that has decided ends the loop first.
            if (qpe_is_null(l) || qpe_is_null(v)) return 0;
            r = do_compare_part(&l, &v);
            if (r == QP_CMP_BAD) return -1;
            if (negate) r = -r;
            // r keeps the order of the part that stopped the loop, or of the last one, and the
            // operator is applied to it below. (1,5) against (1,3) with QP_GT gives 0, goes on,
            // then 1, and holds.
            if (!qpe_part_agrees(oper, r)) break;
        }
    } else if (qv_combined(left) || qv_combined(right)) {
        // A key of one part compared with a plain value (the search on
        // another key leaves the comparison as a filter with one side bound
        // to a plain value) is that part's comparison.
        QpOperand *whole = qv_combined(left) ? left : right, *part = nullptr;
        // Asking for at most one part makes a key of several parts fail the test, provided
        // qv_parts does not cut it to one; a part that is combined again is refused, so the call
        // below recurses only once.
        if (qv_parts(whole, &part, 1) != 1 || !part || qv_combined(part)) {
            QPE_ILLEGAL();
            return -1;
        }
        // The part takes the place of its key on the same side, because swapping the sides would
        // turn the order round.
        return whole == left ? do_compare(part, right, oper, negate) : do_compare(left, part, oper, negate);
    } else {
        SideWork lw, rw;
        QpOperand l{}, v{};
        if (eval_operand(&l, left, &lw.ws) < 0 || eval_operand(&v, right, &rw.ws) < 0) return -1;
        // NULL has to be settled before do_compare_part, which would report it as a bad type and
        // turn a plain "does not hold" into an error.
        if (qpe_is_null(l) || qpe_is_null(v)) return 0;
        r = do_compare_part(&l, &v);
        if (r == QP_CMP_BAD) return -1;
        if (negate) r = -r;
    }
    return qpe_result_by_oper(oper, r);
}

// ------------------------------------------------------------ value sets

int oper_in_set(Rds *set, const QpOperand *value)
{
    // Answers 1 for found, 0 for not found and -1 for an error, unlike the condition functions,
    // where 0 means "holds". Only the first column of the set is looked at.
    if (!set || !value || set->nr_cols < 1) return -1;
    const RdsColumn &c = set->columns[0];
    int size = c.size;
    bool text_set = c.type == RDS_STRING || c.type == RDS_VSTRING;
    bool real_set = c.type == RDS_FLOAT || c.type == RDS_DOUBLE;
    if (value->kind == QP_STRING) {
        if (!qv_text(*value)) return -1;
        // A text is simply not in a set of numbers, nor a number in a set of texts; the mix is not
        // an error. A NULL value is one, so callers filter it out before.
        if (!text_set) return 0;
    } else if (qpe_is_number(*value)) {
        if (text_set) return 0;
    } else {
        std::fprintf(stderr, "Unexpected type %d in SET\n", value->kind);
        return -1;
    }
    const char *text = value->kind == QP_STRING ? qv_text(*value) : nullptr;
    size_t vlen = text ? std::strlen(text) : 0;
    // Trailing blanks do not count: a column's padded value is in a set of
    // narrower texts by what it holds.
    while (vlen > 0 && text[vlen - 1] == ' ') --vlen;
    // With the blanks gone, "AB   " has length 2 and fits a column of 3 bytes, whereas "ABCD"
    // cannot be in it and the scan is saved.
    if (text && vlen > static_cast<size_t>(size)) return 0;
    std::vector<unsigned char> row(static_cast<size_t>(set->row_size > 0 ? set->row_size : 1) + 8);
    // A set has one read position, and the search moves it. Starting from the first row is needed
    // because an earlier search may have stopped in the middle at its match.
    rds_start_get_seq(set);
    while (rds_get_seq(set, row.data()) == 0) {
        const unsigned char *p = row.data() + c.offset;
        if (text) {
            // Set membership compares bytes and does not use the collation, unlike
            // do_compare_part.
            if (std::memcmp(p, text, vlen) != 0) continue;
            bool rest_blank = true;
            // What follows the matched bytes may only be blanks, up to a zero or the column's end:
            // the value "AB" matches a stored "AB " but not "ABC".
            for (int i = static_cast<int>(vlen); i < size && p[i]; ++i)
                if (p[i] != ' ') {
                    rest_blank = false;
                    break;
                }
            if (rest_blank) return 1;
        } else if (value->kind == QP_LONG && !real_set) {
            int32_t v = static_cast<int32_t>(qpe_int_at(c.type, p));
            int r = v == value->lval ? 0 : 1;
            if (qpe_trace_on(0x40)) qpe_trace("CmpLongSet: %d %d ret %d\n", value->lval, v, r);
            if (r == 0) return 1;
        } else {
            int digits;
            // Used as soon as the value or the set is real, so the long 5 is found as 5.0 and the
            // double 5.0 in a set of integers. The value's own digit count governs the comparison.
            double v = get_double_from_operand(value, &digits);
            double s = real_set ? qpe_real_at(c.type, p) : static_cast<double>(qpe_int_at(c.type, p));
            if (qp_cmp_double(digits, v, s) == 0) return 1;
        }
    }
    return 0;
}

// -------------------------------------------------------- company numbers

int compare_compnr(const char *companies, int32_t value)
{
    // Answers 0 when the number is in the list and 1 when it is not: for "001,025" the value 25
    // gives 0 and the value 2 gives 1. An empty list contains nothing and gives 1.
    if (!companies) return -1;
    const char *p = companies;
    int v, g;
    bool found = false;
    // The whole text is checked, so a bad one never answers "in".
    while ((g = qpe_next_group(&p, &v)) == 1) {
        if (qpe_trace_on(0x40)) qpe_trace("CmpComp %d and %d\n", v, value);
        if (v == value) found = true;
    }
    if (g < 0) {
        qp_expr_error("Incorrect format for a company-number value");
        return -1;
    }
    return found ? 0 : 1;
}

#ifdef QP_EXPR_SERVER
// A company set lives with the query's result sets, so that the query's
// close closes it.
static Rds *qpe_new_compnr_set()
{
    Rds *set = rds_open_set(4, QP_LONG, 0);
    if (set && Qps_top) {
        // Put at the head of the query's list. Being on this list is also how qpe_iter_set later
        // recognises that a remembered set still belongs to the query.
        set->next = Qps_top->result_sets;
        Qps_top->result_sets = set;
    }
    return set;
}

static int qpe_put_compnr(Rds *set, int32_t v)
{
    // Stored high byte first, as qpe_int_at reads it: 300 becomes 00 00 01 2C.
    unsigned char b[4] = {static_cast<unsigned char>(static_cast<uint32_t>(v) >> 24),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 16),
                          static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8), static_cast<unsigned char>(v)};
    // Each result that is not negative counts as success, so a repeated company in the list does
    // not have to be sorted out by the caller.
    return rds_put_unique(set, b) < 0 ? -1 : 0;
}

int make_compnr_set(QpOperand *holder, const char *companies, int constant)
{
    if (!holder || !companies) return -1;
    // The holder remembers the set between calls. The first call creates and fills it. Later ones
    // only start it again when the list is constant, or empty it and fill it from the new list.
    Rds *set = holder->kind == QP_SET ? static_cast<Rds *>(holder->data) : nullptr;
    if (set) {
        if (constant) return rds_start_get_seq(set);
        rds_reset(set, 1);
    } else {
        set = qpe_new_compnr_set();
        if (!set) return -1;
        holder->kind = QP_SET;
        holder->data = set;
    }
    const char *p = companies;
    int v, g;
    while ((g = qpe_next_group(&p, &v)) == 1)
        if (qpe_put_compnr(set, v) < 0) return -1;
    // The groups before the bad one are already in the set at this point, so the set must not be
    // used after a -1.
    if (g < 0) {
        qp_expr_error("Incorrect format for a company-number value");
        return -1;
    }
    // Leaves the read position before the first company, ready for a round.
    return rds_start_get_seq(set);
}
#endif

// ------------------------------------------------------ AVG and HAVING

int count_avg(Rds *rds, const int16_t *avg_columns, int count_column, unsigned char *row)
{
    // Turns the sums of a grouped row into averages in place, dividing each listed column by the
    // row's count. A second call on the same row would divide again. The list of columns ends with
    // a negative number.
    if (!rds || !row || count_column < 0 || count_column >= rds->nr_cols) return -1;
    const RdsColumn &cc = rds->columns[count_column];
    // Relies on the numeric types lying together from RDS_BYTE to RDS_DOUBLE, with the two reals
    // last; the next statement uses the same order to choose how the count is read.
    if (cc.type < RDS_BYTE || cc.type > RDS_DOUBLE) {
        std::fprintf(stderr, "Illegal type %d for AVG\n", cc.type);
        return -1;
    }
    int64_t count = cc.type >= RDS_FLOAT ? static_cast<int64_t>(qpe_real_at(cc.type, row + cc.offset))
                                         : qpe_int_at(cc.type, row + cc.offset);
    for (const int16_t *a = avg_columns; a && *a >= 0; ++a) {
        if (*a >= rds->nr_cols) return -1;
        const RdsColumn &c = rds->columns[*a];
        const unsigned char *p = row + c.offset;
        // Integer columns keep an integer quotient cut toward zero: a sum of 7 over a count of 2
        // gives 3, and -7 gives -3. Real columns are divided as doubles.
        switch (c.type) {
        case RDS_BYTE: case RDS_SHORT: case RDS_LONG:
            // A group never stored has no COUNT; its sum is left as it is.
            if (count != 0) long_to_rdscol(&c, row, qpe_int_at(c.type, p) / count);
            break;
        case RDS_FLOAT: case RDS_DOUBLE:
            if (count != 0) double_to_rdscol(&c, row, qpe_real_at(c.type, p) / static_cast<double>(count));
            break;
        default:
            std::fprintf(stderr, "Illegal type %d for AVG\n", c.type);
            return -1;
        }
    }
    return 0;
}

int eval_having_expr(QpExprNode *list)
{
    // An empty list answers 1, "does not hold". A view without any HAVING must therefore be
    // handled by the caller, as qps_filter_having does.
    if (!list) return 1;
    // The flag of the first node speaks for the whole list; nested lists carry their own.
    bool and_list = (list->flags & QP_NODE_AND) != 0;
    for (QpExprNode *n = list; n; n = n->next) {
        int r = (n->flags & QP_NODE_LEAF) ? evaluate_expr(n) : eval_having_expr(static_cast<QpExprNode *>(n->child));
        // An AND list ends at the first result other than 0, an OR list at the first other than 1.
        // Either way an error of -1 ends it at once, while nodes behind the deciding one are not
        // evaluated. An OR list of 1, 1, 0 gives 0.
        if (and_list) {
            if (r != 0) return r;
        } else if (r != 1) {
            return r;
        }
    }
    return and_list ? 0 : 1;
}

void fill_subq_operand(void) {}

// ------------------------------------------------------------ one condition

int evaluate_expr(QpExprNode *node)
{
    // Answers 0 when the condition holds, 1 when it does not and -1 on an error. The list
    // evaluation depends on these exact values.
    if (!node || !(node->flags & QP_NODE_LEAF) || !node->child) {
        QPE_ILLEGAL();
        return -1;
    }
    QpExprCond *p = static_cast<QpExprCond *>(node->child);
    int oper = p->oper;
    if (qpe_relational(oper)) {
        int r = do_compare(p->left, p->right, oper, 0);
        // do_compare says 1 for "holds", so its result is turned round here.
        if (r < 0) return -1;
        if (r) return 0;
#ifdef QP_EXPR_SERVER
        // The outer-reference forms keep the row, marked as filled by
        // reference.
        if (oper >= QP_REF_CLEAR && oper <= QP_REF_CLRUNREF) {
            fill_refrow_oper(p->left, 3);
            return 0;
        }
#endif
        return 1;
    }
    switch (oper) {
    case QP_LIKE: case QP_NOT_LIKE: return qpe_like(p);
    case QP_IN: case QP_NOT_IN: return qpe_in(p);
    case QP_EXISTS: case QP_NOT_EXISTS: {
        SideWork w;
        QpOperand v{};
        int rc = eval_operand(&v, p->right, &w.ws);
        if (rc < 0) return -1;
        // A subquery without a row (rc 1), a NULL and a long of 0 all count as "does not exist";
        // each other value counts as existing.
        bool nonzero = rc == 0 && (v.kind == QP_LONG ? v.lval != 0 : v.kind != QP_NULLVALUE);
        return (oper == QP_EXISTS) == nonzero ? 0 : 1;
    }
    case QP_BETWEEN: case QP_NOT_BETWEEN: case QP_INRANGE: case QP_NOT_INRANGE: return qpe_between(p);
    case QP_COMPNR_CHK: return qpe_compnr_chk(p);
#ifndef QP_EXPR_SERVER
    case QP_COMPNR: return qpe_client_compnr(p);
    case QP_SUBQ_EXPR: {
        SideWork w;
        QpOperand v{};
        int r = eval_operand(&v, p->left ? p->left : p->right, &w.ws);
        if (r != 0) return r;
        return qpe_is_null(v) ? 1 : 0;
    }
#else
    case QP_COMPNR: return handle_compnr_oper_expr(node);
    case QPS_SUBQ_EXPR: {
        SideWork w;
        QpOperand v{};
        int r = eval_operand(&v, p->left ? p->left : p->right, &w.ws);
        // A code of 1, no row, is passed on and reads as "does not hold"; -1 stays an error. With
        // a row, the condition holds unless its value is NULL.
        if (r != 0) return r;
        return qpe_is_null(v) ? 1 : 0;
    }
    case QPS_PERM_OPER: return qps_eval_perm_expr(p);
    case QP_CHKFILLED: case QP_DBVIEW: case QPS_SEARCH:
        // Views and searches evaluate these; a leaf that reaches this
        // evaluator without them is out of place.
        QPE_ILLEGAL();
        return qpe_not_here(oper, __LINE__);
#endif
    default:
        qpe_trace("Unimplemented operator %d in eval_expression\n", oper);
        return qpe_not_here(oper, __LINE__);
    }
}

#ifdef QP_EXPR_SERVER
// =================================================================== server

// ------------------------------------------------------- column values

int qps_oper(QpOperand *result, const unsigned char *bytes, int type, int size, const DbsColumn *column,
             QpWorkspace *ws)
{
    // Makes an operand from a column's stored bytes. Integers go into the operand, while reals and
    // texts need room in ws, which must live as long as the result is used.
    if (!result || !bytes) return -1;
    switch (type) {
    case DBS_T_BYTE: qpe_set_long(result, bytes[0]); return 0;
    case DBS_T_SHORT: qpe_set_long(result, static_cast<int32_t>(qpe_int_at(RDS_SHORT, bytes))); return 0;
    // Dates and times are handled as their stored four-byte numbers, so they compare and calculate
    // as longs.
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME:
        qpe_set_long(result, static_cast<int32_t>(qpe_int_at(RDS_LONG, bytes)));
        return 0;
    case DBS_T_FLOAT: case DBS_T_DOUBLE: {
        double v = qpe_real_at(type == DBS_T_FLOAT ? RDS_FLOAT : RDS_DOUBLE, bytes);
        // With a column its digits_after limits later comparisons. Without one the count is 0xFF
        // and the rounding 0.
        return column ? qpe_set_double(result, v, column->digits_after, 1, ws) : qpe_set_double(result, v, 0xFF, 0, ws);
    }
    case DBS_T_STRING: case DBS_T_ZSTRING: {
        if (size < 0) return -1;
        const char *t = reinterpret_cast<const char *>(bytes);
        // A text that fills all its bytes has no terminator; the copy is bounded by size and gets
        // one.
        return qpe_set_text(result, t, strnlen(t, static_cast<size_t>(size)), nullptr, 0, ws);
    }
    default:
        qpe_trace("Undefined type %d in define_operand\n", type);
        return -1;
    }
}

int qps_operand(QpsColumn *column, QpWorkspace *ws, QpOperand *result, int index)
{
    // index 0 means "not indexed" and elements count from 1, so arrays need an index and other
    // columns must not have one.
    if (!column || !result) return -1;
    QpsTable *t = column->table;
    const DbsColumn *dc = column->column;
    if (!dc) {
        // The company-number pseudo column.
        if (t && (!column->name || std::strcmp(column->name, "_compnr") == 0)) {
            qpe_set_long(result, t->logical_compnr);
            return 0;
        }
        QPE_ILLEGAL();
        return -1;
    }
    bool array = (dc->flags & DBS_C_ARRAY) != 0;
    if (array && index == 0) {
        qp_expr_error("Wrong operation on array field '%s'\n", dc->name);
        return -1;
    }
    if (!array && index != 0) {
        qp_expr_error("Indexing not allowed for '%s' (arrays only)\n", dc->name);
        return -1;
    }
    // Only array columns can come this far with a negative index; for others an index other than 0
    // has already been refused.
    if (index < 0) {
        qp_expr_error("Indexing only > 0 (= %d)\n", index);
        return -1;
    }
    // A plain column is read at offset 0 with its base size. For an array both are replaced by
    // those of the one element.
    int offset = 0, size = get_base_column_size(dc);
    if (array && get_array_element_detail(dc, index, &offset, &size) != 0) {
        qp_expr_error("Error in indexing: col %s index %d\n", dc->name, index);
        return -1;
    }
    // Tested after the index, so that a wrong index is reported even while the table has no
    // current row.
    if (!t || !t->row) {
        qpe_set_null(result);
        return 0;
    }
    return qps_oper(result, t->row + dc->offset + offset, dc->type, size, dc, ws);
}

namespace {

// The grouped row a HAVING condition is evaluated on: its operands name
// the view's aggregate and group columns, whose values are in the row.
struct QpeHavingRow {
    const QpView *view;
    const Rds *rds;
    const unsigned char *row;
};
// Operand evaluation has no parameter for a grouped row, so it is published here. It is set only
// while qps_filter_having evaluates one row's condition and is empty otherwise.
QpeHavingRow qpe_having_row{};

// The column of the grouped row that holds the query column; -1 if none.
int qpe_grouped_index(const QpView *v, const Rds *rds, const QpsColumn *column)
{
    // The binds and the columns of the result set run in parallel: position i means the same value
    // in both. The smaller count keeps the index valid for each of them.
    int n = v->top_bind_count < rds->nr_cols ? v->top_bind_count : rds->nr_cols;
    // Columns are matched by address, so the operand must name the very same QpsColumn that the
    // view's bind holds.
    for (int i = 0; i < n; ++i)
        if (v->top_binds[i].column == column)
            return i;
    return -1;
}

}  // namespace

int qps_having_operand(QpsColumn *column, QpWorkspace *ws, QpOperand *result)
{
    const QpeHavingRow &h = qpe_having_row;
    // Without a published row there is nothing to read; a HAVING operand met outside the filtering
    // of groups is an error, not NULL.
    if (!column || !result || !h.view || !h.rds || !h.row || !h.view->top_binds) {
        QPE_ILLEGAL();
        return -1;
    }
    int i = qpe_grouped_index(h.view, h.rds, column);
    if (i < 0) {
        qp_expr_error("Column '%s' of HAVING is not in the grouped row\n", column->name ? column->name : "");
        return -1;
    }
    const RdsColumn &c = h.rds->columns[i];
    // A column state of another kind than a plain value is delivered as NULL.
    if ((c.state & RDSCOL_KIND) != RDSCOL_VALUE) {
        qpe_set_null(result);
        return 0;
    }
    const unsigned char *p = h.row + c.offset;
    int function = h.view->top_binds[i].aggregate;
    bool avg = function == RDS_FUNC_AVG_LONG || function == RDS_FUNC_AVG_DBL;
    // Stays 1 for everything but an average, so that the divisions below leave sums, counts and
    // group columns as they are.
    int64_t count = 1;
    if (avg) {
        // The row keeps an average as its sum; the group's COUNT divides it.
        int k = -1;
        for (int j = 0; j < h.view->top_bind_count && j < h.rds->nr_cols && k < 0; ++j)
            if (h.view->top_binds[j].aggregate == RDS_FUNC_COUNT)
                k = j;
        // An average cannot be formed without the group's count, so a view that has the sum but no
        // COUNT bind is refused.
        if (k < 0) {
            QPE_ILLEGAL();
            return -1;
        }
        const RdsColumn &cc = h.rds->columns[k];
        count = qpe_int_at(cc.type, h.row + cc.offset);
        // A group with a count of 0 has no average and gives NULL; this also keeps the integer
        // division below from trapping.
        if (count == 0) {
            qpe_set_null(result);
            return 0;
        }
    }
    switch (c.type) {
    case RDS_BYTE: case RDS_SHORT: case RDS_LONG:
        // The average of an integer column is the integer quotient, as the
        // grouped row delivers it and the database's TRUNC(AVG) gives it.
        qpe_set_long(result, static_cast<int32_t>(qpe_int_at(c.type, p) / count));
        return 0;
    case RDS_FLOAT: case RDS_DOUBLE:
        return qpe_set_double(result, qpe_real_at(c.type, p) / static_cast<double>(count), 0xFF, 1, ws);
    case RDS_STRING: case RDS_VSTRING: {
        const char *t = reinterpret_cast<const char *>(p);
        // The text may span several pieces of c.size bytes: with size 10 and dept 3 up to 30 bytes
        // are read, fewer when a zero comes first.
        return qpe_set_text(result, t, strnlen(t, static_cast<size_t>(c.size) * (c.dept > 1 ? c.dept : 1)), nullptr,
                            0, ws);
    }
    default:
        QPE_ILLEGAL();
        return -1;
    }
}

// Removes the grouped rows for which the HAVING condition does not hold and returns how many
// entries remain, or -1.
int qps_filter_having(QpView *v)
{
    Rds *r = v ? v->result : nullptr;
    if (!r)
        return -1;
    if (!v->having)
        return r->tot_entry;
    std::vector<unsigned char> row(static_cast<size_t>(rds_size_of_row(r)) + 1);
    if (rds_start_get_seq(r) < 0)
        return -1;
    int rc = 0;
    for (;;) {
        // Three outcomes: 0 brought a row, 1 is the regular end, a negative value is a failure.
        int g = rds_get_seq(r, row.data());
        if (g < 0) {
            rc = -1;
            break;
        }
        if (g == 1)
            break;
        // Published right before and cleared right after the evaluation, since row.data() and the
        // view must not be seen by operands evaluated later.
        qpe_having_row = {v, r, row.data()};
        int holds = eval_having_expr(v->having);
        qpe_having_row = {};
        // A condition that does not hold deletes the row just read. An error in the condition
        // stops the loop without deleting that row, and so does a failed delete.
        if (holds < 0 || (holds != 0 && rds_del_curr(r) < 0)) {
            rc = -1;
            break;
        }
    }
    // rds_cleanup stands first in the test so that it runs after a failed loop too. The count is
    // read only after it.
    if (rds_cleanup(r) < 0 || rc < 0)
        return -1;
    return r->tot_entry;
}

int qps_eval_subquery(QpsSelect *subquery)
{
    (void)subquery;
    qpe_trace("Old->type %d not yet implemented\n", QPS_SUBQUERY);
    return -1;
}

int get_next_from_chk_filled(QpView *view)
{
    (void)view;
    QPE_ILLEGAL();
    return -1;
}

void fill_refrow_oper(QpOperand *o, int state)
{
    if (!o) return;
    if (qv_combined(o)) {
        QpOperand *parts[QPE_MAX_PARTS];
        int n = qv_parts(o, parts, QPE_MAX_PARTS);
        for (int i = 0; i < n; ++i) fill_refrow_oper(parts[i], state);
        return;
    }
    if (o->kind != QPS_COL || !o->data) {
        QPE_ILLEGAL();
        return;
    }
    // The row state lives with the table's view; a table without one keeps
    // its row as it is.
    (void)state;
}

// ------------------------------------------------------ company numbers

namespace {

// The value set a company-number condition iterates, kept across
// evaluations. The condition's record has no room for it, so the sets are
// listed here by condition and query; a set is only taken while it is still
// one of the current query's result sets (a closed query took its sets
// with it).
struct QpeCompnrIter {
    // A condition is recognised by its address together with the query. The memory id is kept as
    // well, because a later query may be created at the address of a closed one.
    const QpsCompnrOper *oper;
    const QpsQuery *query;
    int32_t mal_id;
    Rds *set;
};
std::vector<QpeCompnrIter> qpe_iters;

bool qpe_set_of_query(const QpsQuery *q, const Rds *set)
{
    // The wanted set is only compared by address and not read, so the test also works for a
    // remembered set that has been closed with its query.
    for (const Rds *r = q->result_sets; r; r = r->next)
        if (r == set) return true;
    return false;
}

Rds *qpe_iter_set(const QpsCompnrOper *o)
{
    QpsQuery *q = Qps_top;
    if (!q) return nullptr;
    for (size_t i = 0; i < qpe_iters.size(); ++i) {
        QpeCompnrIter &e = qpe_iters[i];
        // Entries of other queries or conditions are left alone; only an entry with the right
        // addresses is then tested for being current.
        if (e.query != q || e.oper != o) continue;
        if (e.mal_id == q->mal_id && qpe_set_of_query(q, e.set)) return e.set;
        // The addresses agree but the memory id differs or the set is gone, so the entry is stale.
        // It is dropped and null returned, which makes the caller build and keep a new set.
        qpe_iters.erase(qpe_iters.begin() + static_cast<long>(i));
        break;
    }
    return nullptr;
}

void qpe_keep_iter_set(const QpsCompnrOper *o, Rds *set)
{
    // Entries of queries closed meanwhile are never looked at again; keep
    // the list short by dropping the oldest.
    if (qpe_iters.size() >= 1024) qpe_iters.erase(qpe_iters.begin(), qpe_iters.begin() + 512);
    qpe_iters.push_back({o, Qps_top, Qps_top ? Qps_top->mal_id : 0, set});
}

// Moves the table on to the next company that it may use: 0 when it is prepared, 1 at the end of
// the round, -1 when the preparation fails. With 1, 2 and 3 in the set and 2 not allowed,
// successive calls prepare 1, prepare 3 and then return 1.
int qpe_next_allowed(QpsTable *t, Rds *set)
{
    unsigned char row[8] = {};
    while (rds_get_seq(set, row) == 0) {
        int compnr = static_cast<int>(qpe_int_at(RDS_LONG, row));
        if (!compnr_allowed_for_table(t, compnr)) continue;
        return prepare_compnr_table(t, compnr) < 0 ? -1 : 0;
    }
    // Exhausted: the next round starts from the first number again.
    rds_start_get_seq(set);
    return 1;
}

}  // namespace

int prepare_compnr_table(QpsTable *t, int compnr)
{
    if (!t) return -1;
    // The dictionary is sought before anything in the table is changed, so a company without one
    // leaves the table on its former company.
    DbsTableDD *dd = search_or_create_dd(t->name, compnr);
    if (!dd) {
        qp_expr_error("No dd for '%s%03d' found.", t->name, compnr);
        return -1;
    }
    // A table that has no dictionary yet uses -1 as its old physical company, so its first real
    // one normally counts as a change.
    int old_phys = t->dictionary ? t->dictionary->physical_company : -1;
    if (dd->physical_company != old_phys) t->flags |= QPS_TBL_PHYS_DIFFERS;
    // The cursor reads one company's table: another company's rows need a
    // cursor of their own (the next read attaches it), else a round over
    // several companies read the first one's rows again.
    if (dd != t->dictionary && qps_detach_cursor(t) < 0) return -1;
    // Switched only after the cursor has been detached: when that fails, the table still has the
    // dictionary that its cursor belongs to.
    t->dictionary = dd;
    t->logical_compnr = static_cast<int16_t>(compnr);
    // When the company number is itself selected, its output value is updated along with the
    // table, as two bytes with the high one first: 300 is stored as 01 2C.
    if ((t->flags & QPS_TBL_COMPNR_SELECTED) && t->compnr_value && t->compnr_value->value) {
        t->compnr_value->value[0] = static_cast<unsigned char>((compnr >> 8) & 0xff);
        t->compnr_value->value[1] = static_cast<unsigned char>(compnr & 0xff);
    }
    return 0;
}

// Advances a table to the next company of its condition; each call that returns 0 has prepared one
// more. The first call of a query finds or builds the set of numbers, and later ones continue from
// the remembered set.
int handle_compnr_oper_expr(QpExprNode *node)
{
    auto *c = node ? static_cast<QpCondition *>(node->child) : nullptr;
    if (!c || !c->left || c->left->kind != QPS_COMPNR_TBL || !c->left->data || !c->right ||
        c->right->kind != QP_COMPNR_OPER || !c->right->data)
        return dbs_exception("lib/qp/qp_expr", __LINE__, 64, 1, 1, c && c->left ? c->left->kind : 0);
    auto *t = static_cast<QpsTable *>(c->left->data);
    auto *co = static_cast<QpsCompnrOper *>(c->right->data);
    // The sets belong to the query being evaluated.
    if (!Qps_top) {
        QPE_ILLEGAL();
        return -1;
    }
    Rds *set = qpe_iter_set(co);
    if (!set) {
        if (co->inner) {
            SideWork w;
            QpOperand v{};
            if (eval_operand(&v, co->inner, &w.ws) < 0) return -1;
            if (qpe_is_text(v)) {
                QpOperand holder{};
                // The holder is only a local, but make_compnr_set has linked the set into the
                // query's result sets. It therefore outlives this block and passes the membership
                // test below.
                if (make_compnr_set(&holder, qv_text(v), co->inner->kind == QPS_BINDVAR) < 0) return -1;
                set = static_cast<Rds *>(holder.data);
            } else if (v.kind == QP_LONG) {
                // A single number needs no set: each evaluation prepares the same company, or
                // answers 1 when the table may not use it.
                if (!compnr_allowed_for_table(t, v.lval)) return 1;
                return prepare_compnr_table(t, v.lval) < 0 ? -1 : 0;
            } else if ((set = qv_set(v)) == nullptr) {
                qp_expr_error("Expected LONG for compnr, found type %d\n", v.kind);
                return -1;
            }
            // A set of the query (the allowed list, a subquery's or a fixed
            // one) is read on from where the last row left it: starting it
            // again on every evaluation gave its first company for ever.
            // The round ends when the set is exhausted, which also starts
            // it again for the next round.
            if (!qpe_set_of_query(Qps_top, set)) {
                rds_start_get_seq(set);
                return qpe_next_allowed(t, set);
            }
        } else {
            // Without an operand the condition runs over all companies allowed for the table,
            // copied into a set so that the same iteration serves both cases.
            set = rds_open_set(4, RDS_LONG, 1 | 2);
            if (!set) return -1;
            set->next = Qps_top->result_sets;
            Qps_top->result_sets = set;
            for (int i = 0; i < t->allowed_count && t->allowed; ++i) {
                // The numbers are 16 bits wide, so the upper two bytes of the four stored are 0:
                // 300 becomes 0, 0, 1, 44.
                unsigned char b[4] = {0, 0, static_cast<unsigned char>(static_cast<uint16_t>(t->allowed[i]) >> 8),
                                      static_cast<unsigned char>(t->allowed[i])};
                if (rds_put_seq(set, b) < 0) return -1;
            }
        }
        // Remembered only now that the set is complete; after a failure above, the next evaluation
        // starts afresh. The read position then goes to the first number.
        qpe_keep_iter_set(co, set);
        rds_start_get_seq(set);
    }
    return qpe_next_allowed(t, set);
}

// ------------------------------------------------------ internal queries

namespace {

// The query is one the framework runs for itself: no result data set.
constexpr uint16_t QPE_INTERNAL_QUERY = 0x2000;

// One prepared internal query and who may use it: owner and key are compared by address, extra is
// the buffer its where clause got, and in_use keeps a query from being handed out twice at the
// same time.
struct QpeRegistryEntry {
    DbsAttachedTable *owner;
    int in_use;
    int32_t id;
    unsigned char *extra;
    const void *key;
};
std::vector<QpeRegistryEntry> qpe_registry;   // newest first per owner

QpsQuery *qpe_query(int32_t id)
{
    if (id <= 0) return nullptr;
    auto *q = static_cast<QpsQuery *>(vdb_id_to_ptr(id));
    // The marker shows that the id really leads to a query; an id of some other object gives null,
    // just like an unknown one.
    return q && q->marker == QPS_MARKER ? q : nullptr;
}

// The buffer build_where_clause sizes for the values of these columns:
// texts their base size and a zero, doubles a 16-byte holder at 8.
size_t qpe_value_room(DbsColumn **columns, int n)
{
    // Has to add up just as qps_oper takes room from the workspace, in the same column order. With
    // a text of 5 bytes and then a double, 6 bytes are rounded up to 8 and the 16-byte holder
    // brings the sum to 24. Integers need nothing.
    size_t size = 0;
    for (int i = 0; i < n && columns && columns[i]; ++i) {
        const DbsColumn *c = columns[i];
        if (c->type == DBS_T_STRING || c->type == DBS_T_ZSTRING) {
            size += static_cast<size_t>(get_base_column_size(c)) + 1;
        } else if (c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE) {
            size = (size + 7) & ~static_cast<size_t>(7);
            size += sizeof(QpDoubleValue);
        }
    }
    return size;
}

int qpe_new_internal(int32_t *id, DbsTableDD *table, DbsAttachedTable *owner, int compnr, int flags,
                     QpsQuery **out)
{
    *id = 0;
    if (!table || !owner || !owner->session) return -1;
    int32_t qid = 0;
    QpsQuery *q = get_qps_top(&qid, owner->session->id);
    if (!q) {
        // An error code already set by the failed call is more exact and is kept; only a silent
        // failure is reported as lack of memory.
        if (!dbs_errno) dbs_errno = DBS_MEMORY;
        return -1;
    }
    if (build_select_clause(q, table, flags) < 0) {
        // From here on the query exists, so a failure has to close it; the caller gets the id 0
        // and has nothing to clean up.
        qps_query_close(q, qid);
        return -1;
    }
    q->compnr = static_cast<int16_t>(compnr);
    q->flags |= QPE_INTERNAL_QUERY;
    // fetch_query hands over the tables' current rows: the search stops
    // after every row.
    q->rds_full = 1;
    *id = qid;
    *out = q;
    return 0;
}

}  // namespace

int get_query_id(DbsAttachedTable *owner, const void *key, unsigned char **extra)
{
    // Hands out a prepared query that is idle and was built under the same key, and marks it as
    // taken. 0 means there is none and the caller has to build one; real ids are positive.
    for (QpeRegistryEntry &e : qpe_registry)
        if (e.owner == owner && !e.in_use && e.key == key) {
            e.in_use = 1;
            if (extra) *extra = e.extra;
            return e.id;
        }
    return 0;
}

int build_query(int32_t *id, const void *key, DbsTableDD *table, DbsColumn **where_columns, int n_where,
                DbsAttachedTable *owner, int compnr, unsigned char **extra, int flags)
{
    if (!id) return -1;
    QpsQuery *q = nullptr;
    if (qpe_new_internal(id, table, owner, compnr, flags, &q) < 0) return -1;
    unsigned char *buffer = nullptr;
    // Without where columns no clause is built and the buffer stays null, which is then what extra
    // delivers.
    if (n_where > 0 && build_where_clause(q, where_columns, n_where, &buffer) < 0) {
        qps_query_close(q, *id);
        *id = 0;
        return -1;
    }
    try {
        // Entered as in use, since the caller gets it right away. Inserting may fail for lack of
        // memory; the query is then closed, as an unregistered one would not be found at the
        // session's end.
        qpe_registry.insert(qpe_registry.begin(), {owner, 1, *id, buffer, key});
    } catch (...) {
        qps_query_close(q, *id);
        *id = 0;
        dbs_errno = DBS_MEMORY;
        return -1;
    }
    if (extra) *extra = buffer;
    return 0;
}

int build_query_select_all(int32_t *id, DbsTableDD *table, DbsAttachedTable *owner, int compnr, int flags)
{
    if (!id) return -1;
    QpsQuery *q = nullptr;
    // Such a query is not entered in the registry. get_query_id does not find it, and closing by
    // owner does not reach it, so the caller has to close it by its id.
    return qpe_new_internal(id, table, owner, compnr, flags, &q);
}

int mark_query_id_for_reuse(DbsAttachedTable *owner, int32_t id)
{
    // The query itself stays open and prepared, and only the entry becomes free for get_query_id.
    for (QpeRegistryEntry &e : qpe_registry)
        if (e.owner == owner && e.id == id) {
            e.in_use = 0;
            return 0;
        }
    return -1;
}

int qps_registry_count(DbsAttachedTable *owner)
{
    int n = 0;
    for (const QpeRegistryEntry &e : qpe_registry) n += e.owner == owner;
    return n;
}

int bind_query(int32_t id, DbsColumn **columns, const unsigned char *values, int n, unsigned char *workspace)
{
    QpsQuery *q = qpe_query(id);
    if (!q || !columns || !values || n < 0) return -1;
    if (n > q->nr_hostvars || (n > 0 && !q->hostvars)) return -1;
    QpWorkspace ws;
    size_t room = qpe_value_room(columns, n);
    // The room is worked out from the columns, not passed in, so the workspace must have at least
    // the bytes counted by qpe_value_room. With a null workspace the room is 0: integers can still
    // be bound, while a text or double fails.
    qp_ws_init(&ws, reinterpret_cast<char *>(workspace), workspace ? room : 0);
    QpsQuery *saved = Qps_top;
    // Errors and allocations go to the current query, so the one being bound is made current for
    // the loop. Each way out of the loop leads to the line that restores the former one.
    Qps_top = q;
    int rc = 0;
    for (int i = 0; i < n && rc == 0; ++i) {
        const DbsColumn *c = columns[i];
        QpOperand *slot = q->hostvars[i];
        if (!c || !slot) {
            rc = -1;
            break;
        }
        // A bind variable's value is what a slot stands for.
        QpOperand *target = slot;
        if (slot->kind == QPS_BINDVAR && slot->data) {
            auto *b = static_cast<QpsBind *>(slot->data);
            if (!b->value) {
                rc = -1;
                break;
            }
            target = b->value;
        }
        // The values lie packed one behind the other, each with its column's base size and no
        // alignment: a short followed by a text of 10 bytes puts the next value at offset 12.
        int size = get_base_column_size(c);
        QpOperand v{};
        // Converted into v first, so a slot keeps its old value when its own conversion fails.
        // Slots bound earlier in the same call keep their new ones.
        if (qps_oper(&v, values, c->type, size, c, &ws) < 0) {
            rc = -1;
            break;
        }
        *target = v;
        values += size;
    }
    Qps_top = saved;
    return rc;
}

int exec_query(int32_t id, int compnr)
{
    QpsQuery *q = qpe_query(id);
    if (!q) return -1;
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    int rc = 0;
    // A query that is still running or has delivered all its rows is first broken off. The state
    // is read again below, after the break, to choose the branch.
    if (q->state == QPS_STATUS_EVAL || q->state == QPS_STATUS_READY) qps_query_break(q);
    // The first run has to complete the statement. compnr is not used in this branch: the query
    // keeps the company it was built with.
    if (q->state == QPS_STATUS_PARSED || q->state == QPS_STATUS_LINKED || q->state == QPS_STATUS_PLANNED) {
        if (complete_sql(q) < 0) {
            q->state = QPS_STATUS_ERROR;
            rc = -1;
        } else {
            q->state = QPS_STATUS_EVAL;
        }
    } else if (q->state == QPS_STATUS_BROKEN) {
        // A later run only changes the company of the finished plan and does not complete the
        // statement again. On failure the state is left alone, whereas a failed completion marks
        // the query with an error state.
        if (change_compnr_for_sql(q, compnr) < 0) {
            rc = -1;
        } else {
            q->state = QPS_STATUS_EVAL;
        }
    } else {
        // Any other state, such as that after a failed completion or fetch, cannot be run.
        rc = -1;
    }
    // Restored only when the query is still the current one, so a change of Qps_top made by a
    // called function is kept.
    if (Qps_top == q) Qps_top = saved;
    return rc;
}

int fetch_query(int32_t id, unsigned char *row)
{
    QpsQuery *q = qpe_query(id);
    if (!q) return -1;
    // Rows can be fetched only after a successful exec_query and until the end or a failure
    // changes the state again.
    if (q->state != QPS_STATUS_EVAL) {
        if (!dbs_errno) dbs_errno = 110;
        return -1;
    }
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    // The rows go out through the tables' current rows: the result set keeps
    // none of them from one fetch to the next.
    if ((q->flags & QPE_INTERNAL_QUERY) && q->out_rds) rds_reset(q->out_rds, 1);
    int rc = get_next_from_query(q);
    if (rc == 0) {
        QpsSelect *m = q->main;
        // The output columns are packed in their order, each at its base size, in the layout
        // bind_query reads its values. The caller's buffer must hold the sum of these sizes.
        unsigned char *out = row;
        for (int i = 0; m && i < m->nr_outcols; ++i) {
            QpsColumn *c = m->outcols ? m->outcols[i] : nullptr;
            if (!c || !c->column) {
                QPE_ILLEGAL();
                continue;
            }
            int size = get_base_column_size(c->column);
            // A column whose table has no current row is filled with zeros, so its bytes are
            // defined and the next columns keep their places.
            if (c->table && c->table->row)
                std::memcpy(out, c->table->row + c->column->offset, static_cast<size_t>(size));
            else
                std::memset(out, 0, static_cast<size_t>(size));
            out += size;
        }
    } else if (rc == 1) {
        qps_detach_cursors(q);
        q->state = QPS_STATUS_READY;
        dbs_errno = 110;
        rc = -1;
    } else {
        qps_detach_cursors(q);
        // exec_query has no branch for this state and refuses the query until its state changes.
        q->state = QPS_STATUS_FAILED;
        rc = -1;
    }
    if (Qps_top == q) Qps_top = saved;
    return rc;
}

int break_query(int32_t id)
{
    QpsQuery *q = qpe_query(id);
    if (!q) return -1;
    return qps_query_break(q);
}

int close_query(int32_t id)
{
    // Looked up before the registry is cleaned, and the entries are removed even when the query no
    // longer exists, so that get_query_id cannot hand out a dead id.
    QpsQuery *q = qpe_query(id);
    // The index moves on only when nothing was erased, because erasing brings the next entry to
    // the same position.
    for (size_t i = 0; i < qpe_registry.size();)
        if (qpe_registry[i].id == id) qpe_registry.erase(qpe_registry.begin() + static_cast<long>(i));
        else ++i;
    if (!q) return -1;
    return qps_query_close(q, id);
}

// The session's end: every internal query of one of its tables.
int close_query(DbsAttachedTable *owner)
{
    // The ids are collected first, since closing by id erases entries from the registry and would
    // disturb a loop running over it.
    std::vector<int32_t> ids;
    for (const QpeRegistryEntry &e : qpe_registry)
        if (e.owner == owner) ids.push_back(e.id);
    // One failed close does not stop the others; it is only remembered for the result.
    int rc = 0;
    for (int32_t id : ids)
        if (close_query(id) < 0) rc = -1;
    return rc;
}
#endif
