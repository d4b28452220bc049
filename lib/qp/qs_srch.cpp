// Level-1 search: key conditions of the current row context, reads in
// index order through the table's row cursor, the range check that skips
// ahead, and the row cursor operations of the query server.
#include "lib/qp/qs_srch.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/hal/hal.h"
#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/mb/zss_locale.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qp_value.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_int.h"

namespace {

// Reads the rows of a table that meet its key conditions, through one driver cursor per table.
// handle_search is the entry: build_srch_cond evaluates the conditions into packed lower and upper
// keys, and srch_loop then alternates between placing a start key in the row buffer, reading, and
// checking the row. The check leaves a status in the key parts that tells the next round where to
// position. An accepted row is spread over the view's binds by map_row_to_tbl_view. State is
// carried between calls, so starting over before the end takes qps_reset_search.
constexpr const char *QSR_SOURCE = "lib/qp/qs_srch";
#define QSR_ILLEGAL() qps_dump(0, "Illegal condition at %s:%d\n", QSR_SOURCE, __LINE__)

// Read actions by key kind (strict, inclusive, continue, from the end,
// exact) and direction.
constexpr int rmodes[5][2] = {{17, 9}, {19, 11}, {7, 5}, {3, 1}, {13, 13}};

// Values evaluated for keys and comparisons live here for one call.
struct Work {
    // Evaluated values may point into these bytes, so a Work has to outlive the operands made with
    // it, and two values in use together need one apiece.
    char bytes[2048];
    QpWorkspace ws;
    Work() { qp_ws_init(&ws, bytes, sizeof bytes); }
};

void *qsr_alloc(size_t n)
{
    QpsQuery *q = Qps_top;
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                            q ? q->mal_id : 0);
    if (!p)
        dbs_errno = DBS_MEMORY;
    return p;
}

bool is_ref_oper(int op) { return op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF; }

// A missing value counts as NULL. Constants are copied as operands, so their data pointer is
// shared with the original and the workspace stays unused; other kinds are computed by
// eval_operand.
int eval_value(QpOperand *out, QpOperand *value, QpWorkspace *ws)
{
    if (!value) {
        out->kind = QP_NULLVALUE;
        out->data = nullptr;
        return 0;
    }
    switch (value->kind) {
    case QP_LONG: case QP_DOUBLE: case QP_STRING: case QP_NULLVALUE:
        *out = *value;
        return 0;
    default: return eval_operand(out, value, ws);
    }
}

// Compares the values of two elements: -1, 0, 1; QP_CMP_BAD when they
// cannot be ordered.
int sp_compare_part(QpsSrchElt *a, QpsSrchElt *b)
{
    Work wa, wb;
    QpOperand va{}, vb{};
    if (eval_value(&va, a->value, &wa.ws) < 0 || eval_value(&vb, b->value, &wb.ws) < 0)
        return QP_CMP_BAD;
    return do_compare_part(&va, &vb);
}

// Sorts an operator by the end it bounds: 1 and 2 are lower bounds, 3 and 4 upper ones, the even
// numbers being strict, and 5 is an equality that bounds both ends. -1 marks an operator that is
// no bound. do_compare_cat tests these numbers directly.
int bound_mode(int op)
{
    switch (op) {
    case QP_GE: case QP_CGE: return 1;
    case QP_GT: case QP_CGT: return 2;
    case QP_LE: case QP_CLE: return 3;
    case QP_LT: case QP_CLT: return 4;
    case QP_EQ: return 5;
    default: return is_ref_oper(op) ? 5 : -1;
    }
}

int map_operator(int op)
{
    switch (op) {
    case QP_CGT: return QP_GT;
    case QP_CGE: return QP_GE;
    case QP_CLT: return QP_LT;
    case QP_CLE: return QP_LE;
    default: return is_ref_oper(op) ? QP_EQ : op;
    }
}

// Gives the place of a part in the packed search key, where the columns follow one another without
// gaps: with columns of 4, 10 and 2 bytes, part 2 starts at 14. Passing the part count gives the
// length of the whole key.
int key_offset(const QpsSrchOper *s, int part)
{
    int at = 0;
    for (int i = 0; i < part; ++i)
        at += get_base_column_size(s->parts[i].column);
    return at;
}

// The table's search record on the row path, where it exists already.
inline QpsTableSearch *search_of_table(QpsTable *t)
{
    return t && t->search ? t->search : qps_table_search(t);
}

QpView *view_of(QpsTable *t)
{
    QpsTableSearch *st = search_of_table(t);
    return st ? st->view : nullptr;
}

}  // namespace

// The record is made on first use and kept with the table. It is requested zero-filled, so at
// first no cursor is attached, no row counts as refused and no last key is known.
QpsTableSearch *qps_table_search(QpsTable *t)
{
    if (!t)
        return nullptr;
    if (!t->search)
        t->search = static_cast<QpsTableSearch *>(qsr_alloc(sizeof(QpsTableSearch)));
    return t->search;
}

// ---------------------------------------------------------------- key values

int qp_set_minmax_part(unsigned char *p, DbsColumn *col, int maximum)
{
    // Writes the lowest or highest key of the column's type over its base size, numbers high byte
    // first. For bytes, integers and floats these are the limits to which build_key_value holds a
    // value, so an open end made here does not shut out a key made there.
    int size = get_base_column_size(col);
    switch (col->type) {
    case DBS_T_BYTE: p[0] = maximum ? 127 : 0; break;
    case DBS_T_SHORT: {
        uint16_t v = maximum ? 0x7FFF : 0x8000;
        p[0] = static_cast<unsigned char>(v >> 8), p[1] = static_cast<unsigned char>(v);
        break;
    }
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: {
        uint32_t v = maximum ? 0x7FFFFFFFu : 0x80000000u;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        break;
    }
    case DBS_T_FLOAT: float_in(maximum ? 1e32 : -1e32, p); break;
    case DBS_T_DOUBLE: double_in(maximum ? 9.999999999999e75 : -9.999999999999e75, p); break;
    case DBS_T_STRING: case DBS_T_ZSTRING: {
        ZssWideChar c = maximum ? ZSS_1B_max() : ZSS_1B_min();
        if (col->type == DBS_T_ZSTRING)
            c = maximum ? ZSSmax() : ZSSmin();
        // A character code above 255 takes four bytes, written as often as they fit whole, and
        // blanks fill the rest: a column of 10 bytes gets two characters and 2 blanks.
        if (c > 255) {
            int i = 0;
            for (; i + 4 <= size; i += 4)
                for (int k = 0; k < 4; ++k) p[i + k] = static_cast<unsigned char>(c >> (24 - 8 * k));
            std::memset(p + i, ' ', static_cast<size_t>(size - i));
        } else {
            std::memset(p, static_cast<int>(c), static_cast<size_t>(size));
        }
        break;
    }
    default: qps_dump(0, "Unimplemented type in build_key %d\n", col->type); break;
    }
    return 0;
}

namespace {

// The key bytes of an evaluated value for one column. A value the column
// cannot hold (a real on an integer column, a number beyond the column's
// range, a text longer than the column) gets the nearest key; *off then
// tells on which side of the value that key lies, as the evaluator compares
// them: negative below, positive above, 0 when the key is the value.
int build_key_value(const QpOperand &v, unsigned char **position, DbsColumn *col, int *off = nullptr);

}  // namespace

// Evaluates a value and writes its key at *position, which moves past the column on success and on
// failure alike, so a caller packing several columns stays aligned. It does not tell when the
// nearest key had to stand for the value; best_srch_part calls build_key_value itself to learn
// that.
int build_key(QpOperand *value, unsigned char **position, DbsColumn *col)
{
    Work w;
    QpOperand v{};
    if (eval_value(&v, value, &w.ws) < 0) {
        *position += get_base_column_size(col);
        return -1;
    }
    return build_key_value(v, position, col);
}

namespace {

// The side of the value its key lies on: the key read back as the column's
// value and compared with the value itself.
int key_side(const QpOperand &key, const QpOperand &v)
{
    int c = do_compare_part(&key, &v);
    return c == QP_CMP_BAD ? 0 : c;
}

// The position moves before the checks, so it is past the column even when the value is refused. A
// value of the wrong kind gives -1, and that includes NULL, which best_srch_part therefore sorts
// out beforehand.
int build_key_value(const QpOperand &v, unsigned char **position, DbsColumn *col, int *off)
{
    unsigned char *p = *position;
    int size = get_base_column_size(col);
    *position += size;
    int ignored = 0;
    if (!off)
        off = &ignored;
    *off = 0;
    const char *name = col->name[0] ? col->name : "<unknown>";
    auto wrong = [&](const char *type) {
        qps_error("Wrong QPoperand type %d assigned to %s (column %s)", v.kind, type, name);
        return -1;
    };
    bool is_long = v.kind == QP_LONG, is_double = v.kind == QP_DOUBLE && v.data;
    double d = is_long ? v.lval : is_double ? qv_dbl(v)->value : 0;
    auto clamp = [&](double lo, double hi) {
        double r = std::nearbyint(d);
        return r < lo ? lo : r > hi ? hi : r;
    };
    // An integer key made from a real, or clamped to the column's range.
    auto integer_side = [&](double key) {
        // A real goes through key_side, so the evaluator's rules decide whether the key equals it:
        // 3.7 rounds to key 4 and gives a positive side. A long is exact and compared directly:
        // 40000 on a short column is held to 32767 and gives -1.
        if (is_double) {
            QpOperand k{};
            k.kind = QP_LONG;
            k.lval = static_cast<int32_t>(key);
            *off = key_side(k, v);
        } else if (key != d) {
            *off = key < d ? -1 : 1;
        }
    };
    switch (col->type) {
    case DBS_T_BYTE:
        if (!is_long && !is_double) return wrong("CHAR");
        p[0] = static_cast<unsigned char>(clamp(0, 127));
        integer_side(p[0]);
        return 0;
    case DBS_T_SHORT: {
        if (!is_long && !is_double) return wrong("SHORT");
        auto k = static_cast<int16_t>(clamp(-32768, 32767));
        auto u = static_cast<uint16_t>(k);
        p[0] = static_cast<unsigned char>(u >> 8), p[1] = static_cast<unsigned char>(u);
        integer_side(k);
        return 0;
    }
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: {
        if (!is_long && !is_double) return wrong("LONG");
        auto k = static_cast<int32_t>(is_long ? v.lval : clamp(-2147483648.0, 2147483647.0));
        auto u = static_cast<uint32_t>(k);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
        integer_side(k);
        return 0;
    }
    case DBS_T_FLOAT:
        if (!is_long && !is_double) return wrong("FLOAT");
        float_in(d < -1e32 ? -1e32 : d > 1e32 ? 1e32 : d, p);
        return 0;
    case DBS_T_DOUBLE:
        if (!is_long && !is_double) return wrong("DOUBLE");
        double_in(d, p);
        return 0;
    case DBS_T_STRING: case DBS_T_ZSTRING: {
        if (v.kind != QP_STRING || !v.data) return wrong("STRING");
        const char *t = qv_text(v);
        size_t n = strnlen(t, static_cast<size_t>(size));
        std::memcpy(p, t, n);
        std::memset(p + n, ' ', static_cast<size_t>(size) - n);
        if (t[n]) {
            // Longer than the column: the key is its first bytes, which
            // lie below the whole text unless the rest is only blanks.
            std::string cut(reinterpret_cast<const char *>(p), static_cast<size_t>(size));
            QpOperand k{};
            k.kind = QP_STRING;
            k.data = cut.data();
            *off = key_side(k, v);
        }
        return 0;
    }
    default:
        qps_dump(0, "Unimplemented type in build_key %d\n", col->type);
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- bounds

int do_compare_cat(QpsSrchElt *a, QpsSrchElt *b)
{
    // Ranks bound a against bound b, catenated parts included: 1 when a is the tighter, 0 when b
    // can stay, 2 when no value meets both, -1 when they cannot be compared. x > 5 against x >= 5
    // gives 1, and x > 5 against x < 3 gives 2.
    int ka = bound_mode(a->oper), kb = bound_mode(b->oper);
    if (ka < 0 || kb < 0) {
        dbs_exception(QSR_SOURCE, __LINE__, 64, 1, 1, ka < 0 ? a->oper : b->oper);
        return -1;
    }
    int c = 0;
    QpsSrchElt *pa = a, *pb = b;
    while (pa && pb) {
        c = sp_compare_part(pa, pb);
        if (c == QP_CMP_BAD)
            return -1;
        if (c)
            break;
        pa = pa->catenated;
        pb = pb->catenated;
    }
    // The chains are equal as far as the shorter one, b, goes. With >= or < its edge lies below
    // the rows that share this prefix, so a counts as higher; with > or <= it lies above them. (x,
    // y) >= (5, 3) against x >= 5 thus gives 1: the longer bound is tighter.
    if (c == 0 && pa && !pb) {
        if (kb == 5) return 1;
        c = (kb == 1 || kb == 4) ? 1 : -1;
    } else if (c == 0 && !pa && pb) {
        if (ka == 5) return 0;
        c = (ka == 1 || ka == 4) ? -1 : 1;
    } else if (c == 0) {
        // With the same values throughout, the operators decide: a strict bound is tighter than
        // the inclusive one on its side, and an equality conflicts with a strict bound at its own
        // value.
        int x = map_operator(a->oper), y = map_operator(b->oper);
        switch (x) {
        case QP_EQ: return (y == QP_GT || y == QP_LT) ? 2 : 0;
        case QP_GT: return (y == QP_EQ || y == QP_LT || y == QP_LE) ? 2 : y == QP_GE ? 1 : 0;
        case QP_GE: return y == QP_LT ? 2 : 0;
        case QP_LT: return (y == QP_EQ || y == QP_GT || y == QP_GE) ? 2 : y == QP_LE ? 1 : 0;
        case QP_LE: return y == QP_GT ? 2 : 0;
        default: dbs_exception(QSR_SOURCE, __LINE__, 64, 1, 1, a->oper); return -1;
        }
    }
    bool a_low = ka <= 2, a_up = ka == 3 || ka == 4;
    bool b_low = kb <= 2, b_up = kb == 3 || kb == 4;
    // Of two lower bounds the higher is tighter, of two upper bounds the lower. A lower bound
    // above an upper bound or an equality leaves nothing, so x > 5 with x = 3 is a conflict.
    if (a_low) return b_low ? (c > 0 ? 1 : 0) : (c > 0 ? 2 : 0);
    if (a_up) return b_up ? (c < 0 ? 1 : 0) : (c < 0 ? 2 : 0);
    // From here on a is an equality. It is tighter than a bound it satisfies and conflicts with
    // one it does not; two equalities with different values conflict.
    if (b_low) return c < 0 ? 2 : 1;
    if (b_up) return c > 0 ? 2 : 1;
    return 2;
}

// Takes the tightest element of a bound list into *best: 0, 2 when an
// element conflicts with the opposite bound `other`, -1 on a failed compare.
static int tighten_bound(QpsSrchElt *list, QpsSrchElt *other, QpsSrchElt **best)
{
    // An element must be tighter to replace the best so far, so of equal ones the first stays.
    // *best may come in holding the part's equality; a catenated bound that starts with the same
    // value still replaces it, which keeps its further parts for the later columns.
    for (QpsSrchElt *e = list; e; e = e->next) {
        if (other) {
            int r = do_compare_cat(e, other);
            if (r < 0) return -1;
            if (r == 2) {
                if (QP_DBG & QPS_DBG_ROWS)
                    qps_dump(0, "Conflict[%d] \n", __LINE__);
                return 2;
            }
        }
        if (!*best) {
            *best = e;
        } else {
            int r = do_compare_cat(e, *best);
            if (r < 0) return -1;
            if (r == 1) *best = e;
        }
    }
    return 0;
}

namespace {

// An equality whose value no key of the column holds: no row can match (a
// conflict), and a reference search finds no referenced row, as for a NULL.
int no_equal_key(const QpsSrchElt *e)
{
    if (QP_DBG & QPS_DBG_ROWS)
        qps_dump(0, "No key for the value of an equality\n");
    return is_ref_oper(e->oper) ? 0 : 2;
}

}  // namespace

// Settles one key column for the current values: writes the lower key, and the upper one where
// upper is not null, and notes the chosen elements and which bounds are inclusive. Answers 1 when
// done, 0 for a NULL value, 2 when no value can meet the conditions and -1 on an error.
int best_srch_part(QpsSrchPart *part, unsigned char *lower, unsigned char *upper)
{
    auto inclusive = [](const QpsSrchElt *e, int op_incl) {
        return e && (e->oper == QP_EQ || e->oper == op_incl || e->oper == op_incl + 4 || is_ref_oper(e->oper));
    };
    // The usual part, one equality and no range: its value is both bounds
    // (what the general way below comes to for it, without its lists).
    if (QpsSrchElt *e = part->equal; e && !e->next && !part->lower && !part->upper) {
        Work w;
        QpOperand v{};
        if (eval_value(&v, e->value, &w.ws) < 0)
            return -1;
        if (v.kind == QP_NULLVALUE) {
            if (QP_DBG & QPS_DBG_ROWS)
                qps_dump(0, "NULL value for key(part)\n");
            return 0;
        }
        part->bounds = static_cast<uint8_t>(part->bounds & ~(QPS_PART_LOWER_INCL | QPS_PART_UPPER_INCL));
        if (inclusive(e, QP_GE))
            part->bounds |= QPS_PART_LOWER_INCL;
        if (inclusive(e, QP_LE))
            part->bounds |= QPS_PART_UPPER_INCL;
        unsigned char *at = lower;
        int off = 0;
        if (build_key_value(v, &at, part->column, &off) < 0)
            return -1;
        // An equality has to be met exactly. For x = 3.7 on an integer column the nearest key is
        // 4, and reading it would give rows that do not match.
        if (off)
            return no_equal_key(e);
        if (upper) {
            at = upper;
            if (build_key_value(v, &at, part->column) < 0)
                return -1;
        }
        part->lower_chosen = e;
        part->upper_chosen = e;
        return 1;
    }
    QpsSrchElt *lo = nullptr, *up = nullptr;
    // Every alternative's value must be known: a NULL can match no row. The
    // first one's value is kept for its key (mostly the only one).
    Work first_work;
    QpOperand first_value{};
    QpsSrchElt *first = nullptr;
    for (QpsSrchElt **list : {&part->equal, &part->lower, &part->upper})
        for (QpsSrchElt *e = *list; e; e = e->next) {
            Work w;
            QpOperand v{};
            if (eval_value(&v, e->value, first ? &w.ws : &first_work.ws) < 0)
                return -1;
            if (!first) {
                first = e;
                first_value = v;
            }
            if (v.kind == QP_NULLVALUE) {
                if (QP_DBG & QPS_DBG_ROWS)
                    qps_dump(0, "NULL value for key(part)\n");
                return 0;
            }
        }
    for (QpsSrchElt *e = part->equal; e; e = e->next) {
        if (!lo) {
            lo = up = e;
            continue;
        }
        // Several equalities on one column have to agree: x = 5 twice keeps the first, while x = 5
        // and x = 7 can match no row.
        int c = sp_compare_part(lo, e);
        if (c == QP_CMP_BAD)
            return -1;
        if (c) {
            if (QP_DBG & QPS_DBG_ROWS)
                qps_dump(0, "Conflict[%d] \n", __LINE__);
            return 2;
        }
    }
    // The tightest lower bound, checked against the upper one found so far;
    // then the tightest upper bound, checked against that lower one.
    if (int r = tighten_bound(part->lower, up, &lo)) return r;
    if (int r = tighten_bound(part->upper, lo, &up)) return r;
    bool lower_incl = inclusive(lo, QP_GE), upper_incl = inclusive(up, QP_LE);
    auto key_of = [&](QpsSrchElt *e, unsigned char **at, int *off) {
        if (e == first)
            return build_key_value(first_value, at, part->column, off);
        Work w;
        QpOperand v{};
        if (eval_value(&v, e->value, &w.ws) < 0) {
            *at += get_base_column_size(part->column);
            return -1;
        }
        return build_key_value(v, at, part->column, off);
    };
    // A bound whose key is not its value: the key next to the value on its
    // side, so that no key lies between them, and the bound strict or
    // inclusive at that key as the value asks. An equality has no such key.
    unsigned char *at = lower;
    if (lo) {
        int off = 0;
        if (key_of(lo, &at, &off) < 0)
            return -1;
        if (off && bound_mode(lo->oper) == 5)
            return no_equal_key(lo);
        // A key above the value lies within the bound, one below it does not, whatever the
        // operator was: on an integer column x > 3.7 becomes x >= 4, and x >= 3.2 becomes x > 3.
        if (off)
            lower_incl = off > 0;
    } else {
        // An open lower end gets the column's lowest key, but lower_chosen stays null, and that is
        // how the later steps know there is no bound to check.
        qp_set_minmax_part(lower, part->column, 0);
    }
    if (upper) {
        at = upper;
        if (up) {
            int off = 0;
            if (key_of(up, &at, &off) < 0)
                return -1;
            if (off && bound_mode(up->oper) == 5)
                return no_equal_key(up);
            // The mirror of the lower end: x < 3.2 becomes x <= 3, and x <= 3.7 becomes x < 4.
            if (off)
                upper_incl = off < 0;
        } else {
            qp_set_minmax_part(upper, part->column, 1);
        }
    }
    part->bounds = static_cast<uint8_t>(part->bounds & ~(QPS_PART_LOWER_INCL | QPS_PART_UPPER_INCL));
    if (lower_incl)
        part->bounds |= QPS_PART_LOWER_INCL;
    if (upper_incl)
        part->bounds |= QPS_PART_UPPER_INCL;
    part->lower_chosen = lo;
    part->upper_chosen = up;
    return 1;
}

// Prepares a run for the current values and direction. Answers 1 when there is something to read,
// 0 when no row can match and -1 on an error. It is called again for a new set of values; the key
// block and a scan's index are kept from the first time.
int build_srch_cond(QpsSrchOper *s)
{
    QpsTable *t = s->table;
    s->flags = static_cast<uint16_t>(s->flags & ~QPS_SO_REF_NULL);
    QpView *v = view_of(t);
    if (s->mode == QPS_SRCH_FTS) {
        if (!s->index)
            s->index = search_index(t->dictionary, t->index_number ? t->index_number : 1);
        if (!s->index)
            return dbs_errno = DBS_CORRUPT_DD, -1;
        if (v && (v->flags & QPV_DESCENDING))
            s->flags = static_cast<uint16_t>(s->flags & ~QPS_SO_ASCENDING);
        else
            s->flags |= QPS_SO_ASCENDING;
        s->flags |= QPS_SO_FTS_FIRST;
        return 1;
    }
    if (!s->parts || s->part_count < 1) {
        QSR_ILLEGAL();
        return -1;
    }
    bool all_equal = true;
    for (int i = 0; i < s->part_count; ++i)
        if (!s->parts[i].equal)
            all_equal = false;
    if (!s->key_block) {
        int size = key_offset(s, s->part_count);
        // One key length comes first in the block, then the lower key and, where a part has no
        // equality, the upper key: with a key of 14 bytes the lower starts at 14 and the upper at
        // 28. Equal lower_key and upper_key pointers later say that one key serves both ends.
        s->key_block = static_cast<unsigned char *>(qsr_alloc(static_cast<size_t>(size) * (all_equal ? 2 : 3) + 1));
        if (!s->key_block)
            return -1;
        s->lower_key = s->key_block + size;
        s->upper_key = all_equal ? s->lower_key : s->key_block + 2 * size;
    }
    s->flags = static_cast<uint16_t>(s->flags & ~(QPS_SO_LOWER | QPS_SO_UPPER | QPS_SO_ONE_ROW));
    bool whole_ref = (s->flags & QPS_SO_REF) && !(s->flags & QPS_SO_REF_PARTIAL);
    // An index without duplicates whose columns are all fixed by equalities can give one row at
    // most. build_srch_key then asks for an exact read and stops after it.
    if (s->index && !s->index->duplicates && s->part_count >= s->index->part_count && (whole_ref || all_equal))
        s->flags |= QPS_SO_ONE_ROW;
    for (int i = 0; i < s->part_count; ++i) {
        QpsSrchPart &p = s->parts[i];
        int off = key_offset(s, i);
        int r = best_srch_part(&p, s->lower_key + off, s->upper_key != s->lower_key ? s->upper_key + off : nullptr);
        if (r == 0) {
            // A NULL ends a plain search without a read. A reference goes on with QPS_SO_REF_NULL
            // set, since handle_search may still have to deliver a row with its binds marked as
            // cleared or unreferenced.
            if (s->flags & QPS_SO_REF) {
                s->flags |= QPS_SO_REF_NULL;
                p.status = 2;
                return 1;
            }
            if (QP_DBG & QPS_DBG_ROWS)
                qps_dump(0, "Srch: NULL value result\n");
            return 0;
        }
        if (r == 2) {
            if (QP_DBG & QPS_DBG_ROWS)
                qps_dump(0, "Srch: No/Conflicting conditions\n");
            return 0;
        }
        if (r < 0)
            return -1;
        if (!p.equal) {
            if (p.lower_chosen)
                s->flags |= QPS_SO_LOWER;
            if (p.upper_chosen)
                s->flags |= QPS_SO_UPPER;
        }
        p.status = 2;
    }
    // The order the view asks for comes first, then the hints, where ascending wins if both are
    // set, and last the bounds. When the first column has nothing but an upper bound, as in x <
    // 10, reading starts there and goes down, so that it begins at a known key.
    bool ascending;
    if (v && (v->flags & (QPV_ASCENDING | QPV_DESCENDING)))
        ascending = (v->flags & QPV_ASCENDING) != 0;
    else if (s->flags & (QPS_SO_HINT_ASC | QPS_SO_HINT_DESC))
        ascending = !((s->flags & QPS_SO_HINT_DESC) && !(s->flags & QPS_SO_HINT_ASC));
    else
        ascending = s->parts[0].equal || s->parts[0].lower_chosen || !s->parts[0].upper_chosen;
    if (ascending)
        s->flags |= QPS_SO_ASCENDING;
    else
        s->flags = static_cast<uint16_t>(s->flags & ~QPS_SO_ASCENDING);
    if (QP_DBG & QPS_DBG_ROWS)
        qps_dump(0, "Srch condition for %s:\n", t->name);
    return 1;
}

// ---------------------------------------------------------------- reading

int build_srch_key(QpsSrchOper *s)
{
    // Writes the start key into the table's row buffer, which still holds the last row read, and
    // answers the row of rmodes to use: 0 strict, 1 inclusive, 2 read on, 3 from the end, 4 exact;
    // -1 means that nothing more can come. The part statuses steer it: 1 within the bounds, 2
    // start from the bound, 3 past the end, 4 on the end value.
    QpsTable *t = s->table;
    bool asc = (s->flags & QPS_SO_ASCENDING) != 0;
    if (s->mode == QPS_SRCH_FTS) {
        if (s->flags & QPS_SO_FTS_FIRST) {
            s->flags = static_cast<uint16_t>(s->flags & ~QPS_SO_FTS_FIRST);
            return 3;
        }
        return 2;
    }
    if ((s->flags & QPS_SO_ONE_ROW) && s->parts[0].status != 2) {
        if (QP_DBG & QPS_DBG_ROWS)
            qps_dump(0, "Only one result expected\n");
        return -1;
    }
    int strict = -1;
    QpsSrchElt *chained = nullptr;
    bool earlier_at_end = true;
    for (int i = 0; i < s->part_count; ++i) {
        QpsSrchPart &p = s->parts[i];
        DbsColumn *col = p.column;
        unsigned char *pos = t->row + col->offset;
        switch (p.status) {
        case 2: {
            int off = key_offset(s, i);
            QpsSrchElt *own = asc ? p.lower_chosen : p.upper_chosen;
            const unsigned char *own_key = (asc ? s->lower_key : s->upper_key) + off;
            int incl = asc ? (p.bounds & QPS_PART_LOWER_INCL) : (p.bounds & QPS_PART_UPPER_INCL);
            QpsSrchElt *taken = nullptr;
            if (!chained) {
                // Behind a strict bound the later columns take the far extreme in reading
                // direction, so the whole group is stepped over: x > 5 ascending on (x, y) reads
                // on behind 5 with the highest y.
                if (strict == 0) {
                    qp_set_minmax_part(pos, col, asc);
                } else if (own) {
                    std::memcpy(pos, own_key, static_cast<size_t>(get_base_column_size(col)));
                    taken = own;
                    strict = incl ? 1 : 0;
                } else {
                    qp_set_minmax_part(pos, col, !asc);
                }
            } else {
                // A catenated bound of the column before runs on into this one, as in (x, y) > (5,
                // 3). The column's own bound takes over when it is tighter; otherwise the chained
                // value becomes the key and strict stays as the earlier bound set it.
                int r = own ? do_compare_cat(own, chained) : 0;
                if (r < 0)
                    return -1;
                if (own && r == 1) {
                    std::memcpy(pos, own_key, static_cast<size_t>(get_base_column_size(col)));
                    taken = own;
                    strict = incl ? 1 : 0;
                } else {
                    unsigned char *at = pos;
                    if (build_key(chained->value, &at, col) < 0)
                        return -1;
                    taken = chained;
                }
            }
            chained = taken ? taken->catenated : nullptr;
            break;
        }
        case 3:
            // The columns before this one are on their end values, or there are none, so no
            // further key can lie within the bounds.
            if (earlier_at_end) {
                if (QP_DBG & QPS_DBG_ROWS)
                    qps_dump(0, "No more rows expected (MAX)\n");
                return -1;
            }
            // The group of the earlier columns is used up. With x from 1 to 9 and y = 5, the row
            // (3, 8) leads to a strict read behind 3 with the highest y, which arrives at the next
            // x.
            qp_set_minmax_part(pos, col, asc);
            strict = 0;
            chained = nullptr;
            break;
        case 1: case 4: chained = nullptr; break;
        default: QSR_ILLEGAL(); break;
        }
        if (p.status != 4)
            earlier_at_end = false;
    }
    if (s->flags & QPS_SO_ONE_ROW)
        return 4;
    if (strict >= 0)
        return strict;
    // No bound gave a key. A fresh search then starts at the end of the index that comes first in
    // reading direction, and one under way reads on.
    return s->parts[0].status == 2 ? 3 : 2;
}

namespace {

// One key column of the row against its key bytes, as dbs_compare_cols
// orders them: the integer types here, the others there.
inline int compare_key_column(DbsColumn *col, const unsigned char *a, const unsigned char *b)
{
    // Integers stand with the high byte first and are put together and compared signed; comparing
    // the raw bytes would place negative numbers behind positive ones.
    switch (col->type) {
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: {
        auto x = static_cast<int32_t>(uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3]);
        auto y = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case DBS_T_SHORT: {
        auto x = static_cast<int16_t>(a[0] << 8 | a[1]), y = static_cast<int16_t>(b[0] << 8 | b[1]);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case DBS_T_BYTE: return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0;
    default: return dbs_compare_cols(a, b, &col, 1);
    }
}

}  // namespace

// Compares the row with a bound: first the part's own column with its prebuilt key, then, while
// they are equal, the catenated elements with the index columns that follow. The first difference
// gives the sign, and *count tells how many columns were looked at.
int sp_compare(QpsSrchOper *s, int part, QpsSrchElt *e, const unsigned char *row, const unsigned char *key, int *count)
{
    QpsSrchPart &p = s->parts[part];
    DbsColumn *col = p.column;
    int c = compare_key_column(col, row + col->offset, key);
    *count = 1;
    if (c != 0 || !e)
        return c;
    int i = part + 1;
    for (QpsSrchElt *n = e->catenated; n && i < s->part_count; n = n->catenated, ++i) {
        DbsColumn *next = s->parts[i].column;
        Work wr, wv;
        QpOperand rv{}, vv{};
        if (qps_oper(&rv, row + next->offset, next->type, get_base_column_size(next), next, &wr.ws) < 0 ||
            eval_value(&vv, n->value, &wv.ws) < 0)
            return 0;
        int d;
        // A 4-byte float holds fewer digits than the value, so the value is brought into the
        // column's form first. Compared as a double, 0.1 would differ from a stored 0.1.
        if (next->type == DBS_T_FLOAT) {
            unsigned char f[4];
            unsigned char *at = f;
            if (build_key(n->value, &at, next) < 0)
                return 0;
            d = dbs_compare_cols(row + next->offset, f, &next, 1);
        } else if (next->type == DBS_T_STRING || next->type == DBS_T_ZSTRING) {
            d = do_compare_len(&rv, &vv, get_base_column_size(next));
        } else {
            d = do_compare_part(&rv, &vv);
        }
        ++*count;
        if (d == QP_CMP_BAD)
            return 0;
        if (d)
            return d < 0 ? -1 : 1;
    }
    return 0;
}

namespace {

// sp_compare where the first column decides or no further part follows:
// the compare in line.
inline int part_compare(QpsSrchOper *s, int part, QpsSrchElt *e, const unsigned char *row, const unsigned char *key)
{
    DbsColumn *col = s->parts[part].column;
    int c = compare_key_column(col, row + col->offset, key);
    if (c != 0 || !e || !e->catenated)
        return c;
    int count = 0;
    return sp_compare(s, part, e, row, key, &count);
}

// Error 305, logged and answered: out of line, off every row's path.
__attribute__((noinline)) void wrong_row(QpsTable *t)
{
    char message[128];
    std::snprintf(message, sizeof message, "Wrong row returned for table %s%03d", t->name,
                  t->dictionary ? t->dictionary->physical_company : 0);
    log_mesg(__FILE__, __LINE__, "Wrong row", 0, "!!! Wrong row returned (error %d)\n", 305);
    log_mesg(__FILE__, __LINE__, "Wrong row", 0, "%s", message);
    dbs_errno = 305;
    qps_errno(305);
    qps_errmsg("%s", message);
}

}  // namespace

// Judges the row just read against the bounds, column by column in index order. 1 accepts it, -1
// reports a row the read should not have given, and 0 rejects it after setting the statuses from
// which build_srch_key works out how far to skip.
int chk_valid_row(QpsSrchOper *s)
{
    QpsTable *t = s->table;
    bool asc = (s->flags & QPS_SO_ASCENDING) != 0;
    // True while the earlier columns sit exactly on their start bounds. A row short of the start
    // then lies before the key that was sought, which is an error. Once an earlier column has
    // moved past its start, a later one may rightly begin below its own bound.
    bool at_start = true;
    for (int i = 0; i < s->part_count; ++i) {
        QpsSrchPart &p = s->parts[i];
        p.status = 1;
        int off = key_offset(s, i);
        QpsSrchElt *start = asc ? p.lower_chosen : p.upper_chosen;
        QpsSrchElt *end = asc ? p.upper_chosen : p.lower_chosen;
        const unsigned char *start_key = (asc ? s->lower_key : s->upper_key) + off;
        const unsigned char *end_key = (asc ? s->upper_key : s->lower_key) + off;
        bool start_incl = asc ? (p.bounds & QPS_PART_LOWER_INCL) : (p.bounds & QPS_PART_UPPER_INCL);
        bool end_incl = asc ? (p.bounds & QPS_PART_UPPER_INCL) : (p.bounds & QPS_PART_LOWER_INCL);
        // An equality is both bounds with one key: compared once.
        int start_compare = 0;
        if (start) {
            start_compare = part_compare(s, i, start, t->row, start_key);
            int c = asc ? start_compare : -start_compare;
            if (c < 0 && at_start) {
                wrong_row(t);
                return -1;
            }
            if (c < 0 || (c == 0 && !start_incl)) {
                // This column has not reached its range within the current group, so it and the
                // later ones are sought from their bounds: with x from 1 to 9 and y = 5, the row
                // (3, 2) leads to the key (3, 5).
                for (int k = i; k < s->part_count; ++k) s->parts[k].status = 2;
                return 0;
            }
            if (c > 0)
                at_start = false;
        } else {
            at_start = false;
        }
        if (end) {
            int raw = start && end == start && end_key == start_key ? start_compare
                                                                   : part_compare(s, i, end, t->row, end_key);
            int c = asc ? raw : -raw;
            if (c > 0 || (c == 0 && !end_incl)) {
                for (int k = i; k < s->part_count; ++k) s->parts[k].status = 3;
                // Earlier columns on their end values are used up together with this one, so the
                // mark is carried back over them. With x on its end value and y past its own, part
                // 0 becomes 3 and the next key step ends the search.
                for (int k = i - 1; k >= 0 && s->parts[k].status == 4; --k) s->parts[k].status = 3;
                return 0;
            }
            if (c == 0)
                p.status = 4;
        }
    }
    return 1;
}

namespace {

// Remembers the primary key of the row just read; false (error 305) when a
// read on from the last row gave that same row again. The same row comes
// back with the same bytes: a different row of a unique primary index never
// has a key of equal bytes, so the bytes decide without a typed compare.
// The whole check: the primary index looked up again for a new dictionary,
// a combined primary key, and the wrong row.
__attribute__((noinline)) bool stepped_on_slow(QpsTable *t, QpsTableSearch *st)
{
    if (st->key_dictionary != t->dictionary || !st->last_key) {
        const DbsIndex *primary = search_index(t->dictionary, 1);
        st->key_dictionary = t->dictionary;
        st->primary = primary;
        st->have_last = 0;
        if (!primary)
            return true;
        int n = dbs_key_size(primary);
        if (n > st->key_size || !st->last_key) {
            if (st->last_key)
                mal_free(st->last_key);
            st->last_key = static_cast<unsigned char *>(qsr_alloc(2 * static_cast<size_t>(n) + 1));
            if (!st->last_key) {
                st->key_dictionary = nullptr;
                return false;
            }
        }
        st->key_size = n;
    }
    const DbsIndex *primary = st->primary;
    if (!primary)
        return true;
    // The key's parts are compared and kept where they stand in the row.
    bool same = st->have_last;
    unsigned char *last = st->last_key;
    const unsigned char *row = t->row;
    const int parts = primary->part_count;
    // This path must keep the key in the same form as stepped_on, which compares the four bytes of
    // last_key without coming here.
    if (parts == 1 && primary->parts[0]->size == 4) {
        const unsigned char *at = row + primary->parts[0]->offset;
        same = same && std::memcmp(last, at, 4) == 0;
        std::memcpy(last, at, 4);
    } else {
        size_t at = 0;
        for (int i = 0; i < parts && same; ++i) {
            const DbsColumn *c = primary->parts[i];
            same = std::memcmp(last + at, row + c->offset, static_cast<size_t>(c->size)) == 0;
            at += static_cast<size_t>(c->size);
        }
        dbs_extract_key(last, row, primary);
    }
    st->have_last = 1;
    if (same) {
        wrong_row(t);
        return false;
    }
    return true;
}

// The usual case in line (a known dictionary whose primary key is one
// column of four bytes, another row than the last): the rest out of line.
inline bool stepped_on(QpsTable *t, QpsTableSearch *st)
{
    const DbsIndex *primary = st->primary;
    if (st->key_dictionary == t->dictionary && st->last_key && primary && primary->part_count == 1 &&
        primary->parts[0]->size == 4) {
        const unsigned char *at = t->row + primary->parts[0]->offset;
        unsigned char *last = st->last_key;
        if (!st->have_last || std::memcmp(last, at, 4) != 0) {
            std::memcpy(last, at, 4);
            st->have_last = 1;
            return true;
        }
    }
    return stepped_on_slow(t, st);
}

// build_srch_key's answer where it is plain, in line (-2: ask it): a scan
// past its first row reads on; a search for one row that has had it reads
// no more (unless traced, which says so); and a range whose every part held
// at the last row read reads on without its key rebuilt.
inline int quick_key(const QpsSrchOper *s)
{
    if (s->mode == QPS_SRCH_FTS)
        return (s->flags & QPS_SO_FTS_FIRST) ? -2 : 2;
    if (s->flags & QPS_SO_ONE_ROW)
        return s->parts[0].status != 2 && !(QP_DBG & QPS_DBG_ROWS) ? -1 : -2;
    if (s->part_count <= 0)
        return -2;
    for (int i = 0; i < s->part_count; ++i)
        if (s->parts[i].status != 1 && s->parts[i].status != 4)
            return -2;
    return 2;
}

// chk_valid_row for a key of one column whose bounds have no catenated
// parts, in line: the row against its start and its end.
inline int valid_one_part(QpsSrchOper *s)
{
    // With one column there is no earlier one that could have moved on, so a row before the start
    // is an error without further tests. Answers and statuses have to match those of
    // chk_valid_row, as build_srch_key and quick_key read both the same way.
    QpsSrchPart &p = s->parts[0];
    bool asc = (s->flags & QPS_SO_ASCENDING) != 0;
    QpsSrchElt *start = asc ? p.lower_chosen : p.upper_chosen;
    QpsSrchElt *end = asc ? p.upper_chosen : p.lower_chosen;
    const unsigned char *start_key = asc ? s->lower_key : s->upper_key;
    const unsigned char *end_key = asc ? s->upper_key : s->lower_key;
    const unsigned char *at = s->table->row + p.column->offset;
    p.status = 1;
    int start_compare = 0;
    if (start) {
        start_compare = compare_key_column(p.column, at, start_key);
        int c = asc ? start_compare : -start_compare;
        if (c < 0) {
            wrong_row(s->table);
            return -1;
        }
        if (c == 0 && !(p.bounds & (asc ? QPS_PART_LOWER_INCL : QPS_PART_UPPER_INCL))) {
            p.status = 2;
            return 0;
        }
    }
    if (end) {
        int raw = start && end == start && end_key == start_key ? start_compare
                                                               : compare_key_column(p.column, at, end_key);
        int c = asc ? raw : -raw;
        if (c > 0 || (c == 0 && !(p.bounds & (asc ? QPS_PART_UPPER_INCL : QPS_PART_LOWER_INCL)))) {
            p.status = 3;
            return 0;
        }
        if (c == 0)
            p.status = 4;
    }
    return 1;
}

inline int valid_row(QpsSrchOper *s)
{
    if (s->part_count == 1) {
        const QpsSrchPart &p = s->parts[0];
        const QpsSrchElt *lo = p.lower_chosen, *up = p.upper_chosen;
        if ((!lo || !lo->catenated) && (!up || !up->catenated))
            return valid_one_part(s);
    }
    return chk_valid_row(s);
}

}  // namespace

// Reads until a row passes the tests. Answers 3 with a row in the table's buffer, 2 when the
// search is at its end and 1 on an error. A row outside the bounds sends the loop back to the key
// step, which can jump over a gap instead of reading through it.
int srch_loop(QpsSrchOper *s)
{
    QpsTable *t = s->table;
    QpsTableSearch *st = search_of_table(t);
    if (!st)
        return 1;
    bool asc = (s->flags & QPS_SO_ASCENDING) != 0;
    for (;;) {
        QpsQuery *q = Qps_top;
        // Looked at before a read in each round, because a search that rejects many rows can stay
        // in this loop for long.
        if (q && q->deadline) {
            HalTime now{};
            if (HAL_getclock(&now) >= 0 && now.sec >= q->deadline) {
                dbs_errno = 313;
                qps_errno(313);
                return 1;
            }
        }
        int k;
        if (st->refused) {
            // The refused row is passed over: go on from where the cursor
            // stands, never from the key that led to it again.
            if (s->flags & QPS_SO_ONE_ROW)
                return 2;
            k = 2;
        } else {
            k = quick_key(s);
            if (k == -2)
                k = build_srch_key(s);
            if (k < 0)
                return 2;
        }
        st->refused = 0;
        // k picks the row of rmodes and the direction its column, 1 for ascending: a strict
        // ascending start uses action 9, reading on ascending uses 5. The key stands in t->row
        // until the row read replaces it.
        if (qps_read_row(t, rmodes[k][asc ? 1 : 0]) < 0) {
            // 208 marks a refused row, which the next round passes over. 110 and 111 end the
            // search without an error, and other numbers have been reported by qps_read_row
            // already.
            switch (dbs_errno) {
            case 208: st->refused = 1; continue;
            case 110: case 111: return 2;
            default: return 1;
            }
        }
        // Reading on has to give another row, since the same one again could keep the loop going
        // for ever. A read by key may rightly land on the row read last, so there the memory is
        // cleared first and just filled anew.
        if (k == 2) {
            if (!stepped_on(t, st))
                return 1;
        } else {
            st->have_last = 0;
            stepped_on(t, st);
        }
        if (s->mode != QPS_SRCH_FTS) {
            int v = valid_row(s);
            if (v < 0)
                return 1;
            if (v == 0)
                continue;
        }
        if (t->flags & QPS_TBL_CHECK_DUPS) {
            int used = chk_key_already_used(t);
            if (used < 0)
                return 1;
            if (used > 0)
                continue;
        }
        // A row the filter after the search fails would come straight back
        // here from the view: it is passed over at once (not while tracing,
        // which shows each evaluation, should it have been switched on since).
        if (s->filter && !QP_DBG && evaluate_expr(s->filter) == 1)
            continue;
        st->row_state = 2;
        return 3;
    }
}

// Spreads the current row over the binds of the table's view, from which outrds_from_tblviews
// takes its values. Row state 2 copies the columns, 4 marks the binds as cleared, and other states
// mark them as unreferenced; in the marked cases the old bytes stay in place.
void map_row_to_tbl_view(QpsTable *t)
{
    QpsTableSearch *st = search_of_table(t);
    QpView *v = st ? st->view : nullptr;
    if (!v)
        return;
    const int row_state = st->row_state;
    const int row_length = t->dictionary->row_length;
    const unsigned char *row = t->row;
    QpsBindOutList *lists[2] = {v->external_binds, v->internal_binds};
    for (QpsBindOutList *list : lists) {
        if (!list)
            continue;
        QpsBindOutEntry *e = list->entries, *end = e + list->count;
        if (row_state != 2) {
            for (; e < end; ++e) e->state = row_state == 4 ? QPB_CLEARED : QPB_UNREF;
            continue;
        }
        for (; e < end; ++e) {
            const DbsColumn *c = e->column;
            unsigned char *dest = e->dest;
            e->state = QPB_VALUE;
            if (!c || !dest)
                continue;
            const int offset = c->offset;
            const int size = e->size;
            if (offset + size > row_length)
                continue;
            const unsigned char *from = row + offset;
            // Most values are numbers or short texts: copied inline, a
            // value of five to eight bytes as two overlapping words.
            if (size == 4) {
                std::memcpy(dest, from, 4);
            } else if (size > 4 && size <= 8) {
                uint32_t head, tail;
                std::memcpy(&head, from, 4);
                std::memcpy(&tail, from + size - 4, 4);
                std::memcpy(dest, &head, 4);
                std::memcpy(dest + size - 4, &tail, 4);
            } else if (size == 2) {
                std::memcpy(dest, from, 2);
            } else {
                std::memcpy(dest, from, static_cast<size_t>(size));
            }
        }
    }
    // The company number comes from the dictionary and not from the row, so it is set in each row
    // state, cleared and unreferenced rows included.
    if (QpsBindOutList *c = v->company_binds)
        for (int i = 0; i < c->count; ++i) {
            QpsBindOutEntry &e = c->entries[i];
            if (e.dest && e.size == 2) {
                auto u = static_cast<uint16_t>(t->dictionary->logical_company);
                e.dest[0] = static_cast<unsigned char>(u >> 8), e.dest[1] = static_cast<unsigned char>(u);
            }
            e.state = QPB_VALUE;
        }
}

// Makes the next handle_search evaluate the bounds anew. The cursor stays attached for reuse. The
// refused mark is dropped, or the new run would read on from the old position instead of seeking
// its first key.
void qps_reset_search(QpsSrchOper *s)
{
    if (!s)
        return;
    s->state = 2;
    if (s->table)
        if (QpsTableSearch *st = s->table->search)
            st->refused = 0;
}

// Gives the next row of a search: 0 with the binds filled, 1 when there are no more rows, -1 on an
// error. State 3 means that a run is under way; otherwise the conditions are evaluated, the cursor
// attached and the index chosen first, so the bounds stay fixed for the whole run.
int handle_search(QpsSrchOper *s)
{
    QpsTable *t = s->table;
    QpsTableSearch *st = search_of_table(t);
    if (!t || !t->dictionary || !t->row || !st)
        return -1;
    bool first = false;
    if (s->state != 3) {
        int r = build_srch_cond(s);
        if (r == 0) {
            s->state = 2;
            return 1;
        }
        if (r < 0)
            return -1;
        QpsQuery *q = Qps_top;
        if (!st->cursor && qps_attach_cursor(t, t->dictionary->physical_company, q ? q->session_id : 0, &st->cursor) < 0)
            return -1;
        // The roles' conditions follow the companies the table is read in.
        if (qps_perm_search_companies(t) < 0)
            return -1;
        // The order is changed when the cursor is not yet on this index. qps_attach_cursor sets
        // ordered to 0, which makes a new cursor get its order here.
        if (s->index && s->index->number != st->ordered) {
            if (qps_change_order(t, s->index->number) < 0)
                return -1;
            st->ordered = s->index->number;
        }
        st->refused = 0;
        s->state = 3;
        first = true;
    }
    bool ref_mode = (s->flags & QPS_SO_REF) && s->mode >= QPS_SRCH_REF_SETUNREF && s->mode <= QPS_SRCH_REF_CLEAR;
    if (first && ref_mode) {
        bool unusable = (s->flags & QPS_SO_REF_NULL) != 0;
        if (!unusable && s->mode == QPS_SRCH_REF_CLRUNREF && s->index) {
            std::vector<unsigned char> packed(static_cast<size_t>(key_offset(s, s->part_count)) + 1);
            DbsColumn *cols[64];
            int n = s->part_count < 64 ? s->part_count : 64;
            for (int i = 0; i < n; ++i) cols[i] = s->parts[i].column;
            std::memcpy(packed.data(), s->lower_key, packed.size() - 1);
            unusable = !dbs_chk_key_filled(cols, packed.data(), n);
        }
        if (unusable) {
            // With QPS_SO_REF_KEYED an unusable key gives no row at all. Without it one row is
            // delivered whose binds are marked instead of filled.
            if (s->flags & QPS_SO_REF_KEYED) {
                s->state = 2;
                qps_detach_cursor(t);
                return 1;
            }
            st->row_state = s->mode == QPS_SRCH_REF_SETUNREF ? 3 : 4;
            // Part 0 past its end makes the key step of the next call answer -1, so the marked row
            // is delivered once and the search then reports its end.
            if (s->parts)
                s->parts[0].status = 3;
            map_row_to_tbl_view(t);
            return 0;
        }
    }
    switch (srch_loop(s)) {
    case 3: map_row_to_tbl_view(t); return 0;
    case 2:
        // The key was usable but its first read found nothing, so a marked row takes the place of
        // the missing one. Under QPS_SRCH_REF_CLRUNREF this makes the binds unreferenced, whereas
        // an unusable key above makes them cleared.
        if (ref_mode && first && !(s->flags & QPS_SO_REF_KEYED)) {
            st->row_state = s->mode == QPS_SRCH_REF_CLEAR ? 4 : 3;
            if (s->parts)
                s->parts[0].status = 3;
            map_row_to_tbl_view(t);
            return 0;
        }
        // The cursor stays for the next range (the next outer row); the
        // fetch's end detaches it.
        s->state = 2;
        return 1;
    case 1: return -1;
    default: QSR_ILLEGAL(); return -1;
    }
}

// ---------------------------------------------------------------- cursors

int qps_attach_cursor(QpsTable *t, int company, int32_t session, int32_t *cursor)
{
    QpsTableSearch *st = search_of_table(t);
    if (!st)
        return -1;
    st->ordered = 0;
    (void)company;
    if (dbs_attach_cursor(cursor, session, t->dictionary->table, t->dictionary->logical_company, 1) < 0) {
        qps_errno(dbs_errno ? dbs_errno : 215);
        return -1;
    }
    return 0;
}

int qps_detach_cursor(QpsTable *t)
{
    QpsTableSearch *st = t ? t->search : nullptr;
    if (!st || !st->cursor)
        return 0;
    // The record is cleared before the detach, so a second call for the same table does nothing.
    // detach_all_cursors needs that, as it can meet a table through a view and again in the table
    // list.
    int32_t id = st->cursor;
    st->cursor = 0;
    st->ordered = 0;
    return dbs_detach_cursor(id) < 0 ? -1 : 0;
}

int qps_exec_row(QpsTable *t, unsigned char *buffer, int action)
{
    QpsTableSearch *st = qps_table_search(t);
    if (!st || !st->cursor)
        return dbs_errno = DBS_BAD_CURSOR, -1;
    return dbs_exec_row(st->cursor, action, buffer, t->dictionary->row_length);
}

int qps_read_row(QpsTable *t, int action)
{
    // srch_loop takes 111 as a quiet end, so a table marked this way behaves like an empty one.
    if (t->flags & QPS_TBL_NO_READ)
        return dbs_errno = 111, -1;
    // qps_exec_row into the table's row, in line: every row read passes here.
    QpsTableSearch *st = search_of_table(t);
    int rc = !st || !st->cursor ? (dbs_errno = DBS_BAD_CURSOR, -1)
                                : dbs_exec_row(st->cursor, action, t->row, t->dictionary->row_length);
    if (rc == 0)
        return 0;
    int e = dbs_errno;
    if (e != 208 && e != 110 && e != 111) {
        qps_errno(e);
        qps_errmsg("Read row error %d on %s%03d\n", e, t->name, t->dictionary->physical_company);
        // Put back after the error has been reported, because srch_loop decides by dbs_errno what
        // to do next.
        dbs_errno = e;
    }
    return -1;
}

int qps_change_order(QpsTable *t, int index)
{
    QpsTableSearch *st = qps_table_search(t);
    int32_t arg = index;
    if (!st || dbs_table_action(st->cursor, 3, &arg) < 0) {
        int e = dbs_errno;
        qps_errno(e);
        if (e == 506)
            qps_errmsg("Table %s%03d does not exist", t->name, t->dictionary->physical_company);
        else
            qps_errmsg("Change order (to idx %d) error %d on %s%03d", index, e, t->name,
                       t->dictionary->physical_company);
        dbs_errno = e;
        return -1;
    }
    return 0;
}

// Goes on after a failed detach so that the remaining cursors are still given back, and answers -1
// if one of them failed.
int detach_all_cursors(QpsQuery *q)
{
    if (!q)
        return 0;
    int rc = 0;
    for (QpView *v = q->views; v; v = v->next)
        if (v->table && qps_detach_cursor(v->table) < 0)
            rc = -1;
    for (int i = 0; i < q->nr_tables; ++i)
        if (qps_detach_cursor(&q->tables[i]) < 0)
            rc = -1;
    return rc;
}
