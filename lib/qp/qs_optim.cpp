// The optimiser of the query server's own evaluation (Level 1) and the
// search operators it builds: every select part becomes a plan of table
// views in the cheapest order, each table read by a key search built from
// its conditions (equalities, lower and upper bounds, catenated bounds of
// several columns) or by a full scan, with the conditions the key does not
// express kept as filters after the search.
//
// Invariants:
//  - a condition is used for a key only when its value needs no unread
//    table and not the searched table itself; whatever the key expresses
//    only in part stays behind as a filter, so a search may read more rows
//    than match but never fewer;
//  - everything allocated here belongs to the query's allocation id.
#include "lib/qp/qs_optim.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qp_conv.h"
#include "lib/qp/qs_dexpr.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_int.h"

// The request is charged to Qps_top, or to qs_cur when no top query is set, so plan records share
// the query's allocation id. With neither query, or when the allocator fails, dbs_errno becomes
// DBS_MEMORY and the result is null. A size of 0 is raised to 1. Callers build on the zero flag:
// they set some fields of a record and expect the others to be 0 or null.
void *qps_plan_alloc(size_t n)
{
    QpsQuery *q = Qps_top ? Qps_top : qs_cur;
    if (!q) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, q->mal_id);
    if (!p)
        dbs_errno = DBS_MEMORY;
    return p;
}

// The operand keeps the data pointer as given and copies nothing, so the data has to live as long
// as the plan. Null comes back when memory runs out, and callers that allocate several records in
// a row test them together afterwards.
QpOperand *qps_plan_operand(int kind, void *data)
{
    auto *o = static_cast<QpOperand *>(qps_plan_alloc(sizeof(QpOperand)));
    if (o) {
        o->kind = kind;
        o->data = data;
    }
    return o;
}

namespace {

// This writes a trace line and does not leave the function. Each use decides for itself whether to
// return, continue with the next member or carry on.
#define QSO_ILLEGAL() qps_dump(0, "Illegal condition at %s:%d\n", QS_OPTIM_SOURCE, __LINE__)

// No constructor runs: the memory is merely cast, so T has to be a plain record for which zero
// bytes are a valid start.
template <typename T> T *qso_new(size_t count = 1) { return static_cast<T *>(qps_plan_alloc(sizeof(T) * count)); }

// It picks the query by the same rule as qps_plan_alloc, so expression nodes from
// get_new_expr_node get the same allocation id as the other records of the plan.
int qso_mal_id()
{
    QpsQuery *q = Qps_top ? Qps_top : qs_cur;
    return q ? q->mal_id : 0;
}

// The leaf flag decides how child must be read: as a condition on a leaf, as the first member of a
// nested list otherwise. Test it before calling qso_cond or qso_list, because both are unchecked
// casts.
bool qso_leaf(const QpExprNode *n) { return (n->flags & QP_NODE_LEAF) != 0; }
// The flag sits on the members of a list, so asking it of the first member tells whether the whole
// list is an OR. QPS_NODE_UNION counts too, because qso_fts_union replaces the OR flag by it and
// the list must still be seen as alternatives.
bool qso_or(const QpExprNode *n) { return (n->flags & (QP_NODE_OR | QPS_NODE_UNION)) != 0; }
QpCondition *qso_cond(const QpExprNode *n) { return static_cast<QpCondition *>(n->child); }
QpExprNode *qso_list(const QpExprNode *n) { return static_cast<QpExprNode *>(n->child); }


// The column and table a plain column operand names.
QpsColumn *qso_column(const QpOperand *o)
{
    return o && o->kind == QPS_COL ? static_cast<QpsColumn *>(o->data) : nullptr;
}

// The key part of a searched table's column, or none.
QpsSrchPart *qso_key_part(QpsSrchOper *s, const QpOperand *col)
{
    // Both the dictionary column and the table record must match. When one dictionary table is
    // used twice in a query under two table records, a column of the other use does not count as a
    // part of this key.
    const QpsColumn *c = qso_column(col);
    if (!c || !c->column || c->table != s->table)
        return nullptr;
    for (int i = 0; i < s->part_count; ++i)
        if (s->parts[i].column == c->column)
            return &s->parts[i];
    return nullptr;
}

int qso_key_part_index(QpsSrchOper *s, const QpOperand *col)
{
    QpsSrchPart *p = qso_key_part(s, col);
    return p ? static_cast<int>(p - s->parts) : -1;
}

bool qso_is_range(const QpOperand *o)
{
    // In a range sub-expression op[0] is the lower bound and op[1] the upper one, which is how the
    // callers split it.
    return o && o->kind == QP_SUBEXPR && o->data && static_cast<QpsSubExpr *>(o->data)->oper == QP_RNG;
}

// The test relies on the reference operators having consecutive codes from QP_REF_SKIP to
// QP_REF_CLRUNREF. An operator given a code in between would be taken for one of them.
bool qso_is_ref(int oper) { return oper >= QP_REF_SKIP && oper <= QP_REF_CLRUNREF; }

// The list of a key part an operator's alternatives go to.
QpsSrchElt **qso_list_of(QpsSrchPart *p, int oper)
{
    // Reference operators share the equality list with QP_EQ. That is why make_alternative watches
    // the head of the list and why fill_srch_oper later has to tell the two sorts apart. An
    // operator without a list yields null, which callers take as an illegal condition.
    switch (oper) {
    case QP_EQ: case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF: return &p->equal;
    case QP_GT: case QP_GE: case QP_CGT: case QP_CGE: return &p->lower;
    case QP_LT: case QP_LE: case QP_CLT: case QP_CLE: return &p->upper;
    default: return nullptr;
    }
}

// Whether a value can bound a key of the table: it needs no unread table
// and not the table itself.
bool qso_usable_value(QpOperand *value, QpsTable *table)
{
    return cost_of_operand(value, table) == 0;
}

}  // namespace

// ---------------------------------------------------------------- operand order

void chng_operand_order(QpCondition *c)
{
    // This mirrors the operator for a condition whose sides change places: a < b becomes b > a. It
    // does not swap the operands, which is left to the caller. Symmetric operators such as QP_EQ
    // fall to the default and stay as they are.
    if (!c)
        return;
    switch (c->oper) {
    case QP_GT: c->oper = QP_LT; break;
    case QP_LT: c->oper = QP_GT; break;
    case QP_GE: c->oper = QP_LE; break;
    case QP_LE: c->oper = QP_GE; break;
    case QP_CGT: c->oper = QP_CLT; break;
    case QP_CLT: c->oper = QP_CGT; break;
    case QP_CGE: c->oper = QP_CLE; break;
    case QP_CLE: c->oper = QP_CGE; break;
    default: break;
    }
}

// ---------------------------------------------------------------- column cost

int qps_cost_of_column(QpOperand *o)
{
    // The result is the cost of reaching the column, or columns, through the best index, and on
    // success the operand itself is rewritten into a key choice. A result of 6 means the columns
    // cannot drive a search and the operand is untouched; -1 means memory ran out.
    if (!o)
        return 0;
    std::vector<QpOperand *> ops;
    if (o->kind == QPS_COL) {
        ops.push_back(o);
    } else if (o->kind == QPS_COMBCOL) {
        auto *c = static_cast<QpsCombined *>(o->data);
        for (int i = 0; c && i < c->count; ++i)
            ops.push_back(c->parts[i]);
    } else {
        qps_dump(0, "Unexpected type %d in qps_cost_of_column\n", o->kind);
        return 0;
    }
    if (ops.empty())
        return 6;
    std::vector<DbsColumn *> columns;
    QpsTable *table = nullptr;
    for (QpOperand *p : ops) {
        QpsColumn *c = qso_column(p);
        // A column the dictionary does not know cannot drive a search.
        if (!c || !c->column || !c->table || !c->table->dictionary)
            return 6;
        // One index belongs to one table, so a column list that spans two tables cannot be served
        // by a single key.
        if (table && c->table != table)
            return 6;
        table = c->table;
        columns.push_back(c->column);
    }
    // get_srch_key receives no count, so a null entry has to mark the end of the column list.
    columns.push_back(nullptr);
    int mode = 5, matched = 0;
    DbsIndex *index = nullptr;
    get_srch_key(table->dictionary, columns.data(), &mode, &matched, &index);
    auto *k = qso_new<QpsKeyChoice>();
    auto **parts = qso_new<QpOperand *>(ops.size() + 1);
    if (!k || !parts)
        return -1;
    // For a single column the operand that named it turns into the key choice below. Its column
    // record therefore moves to a fresh operand first; putting o itself into parts would make the
    // choice contain itself.
    if (o->kind == QPS_COL) {
        // The column keeps its own record; the operand becomes the choice.
        QpOperand *copy = qps_plan_operand(QPS_COL, o->data);
        if (!copy)
            return -1;
        parts[0] = copy;
    } else {
        for (size_t i = 0; i < ops.size(); ++i)
            parts[i] = ops[i];
    }
    k->columns.count = static_cast<int32_t>(ops.size());
    k->columns.parts = parts;
    k->index = index;
    k->mode = static_cast<int16_t>(mode);
    k->matched = static_cast<int16_t>(matched);
    // The change is made in place, so whatever shares this operand sees the key choice from here
    // on. qso_restore_operand turns it back into a plain column or column list at the end of the
    // planning.
    o->kind = QPS_COMBINED_KEY;
    o->data = k;
    return map_mode_to_cost(mode);
}

// ---------------------------------------------------------------- search records

int map_ref_oper_to_ref_mode(int oper)
{
    // The answer 0 stands for an operator that is no reference operator; fill_srch_oper_col asks
    // qso_is_ref first and so does not get it.
    switch (oper) {
    case QP_REF_SKIP: return QPS_SRCH_REF_SKIP;
    case QP_REF_CLEAR: return QPS_SRCH_REF_CLEAR;
    case QP_REF_SETUNREF: return QPS_SRCH_REF_SETUNREF;
    case QP_REF_CLRUNREF: return QPS_SRCH_REF_CLRUNREF;
    default: return 0;
    }
}

// The result points into the operand's own data, so changes through it are seen by the operand.
// Null also serves callers as the answer that the operand is a single value and not a list of
// columns or values.
QpsCombined *get_comb_parts(QpOperand *o)
{
    if (!o || !o->data)
        return nullptr;
    switch (o->kind) {
    case QPS_COMBCOL: case QPS_COMBINED: return static_cast<QpsCombined *>(o->data);
    case QPS_COMBINED_KEY: return &static_cast<QpsKeyChoice *>(o->data)->columns;
    default: return nullptr;
    }
}

// Elements are put in front, so the newest alternative comes first. With a null list the element
// stays detached, which make_catenate_list needs for the later members of a chain.
QpsSrchElt *get_new_srch_elt(QpsSrchElt **list, int oper, QpOperand *value)
{
    auto *e = qso_new<QpsSrchElt>();
    if (!e)
        return nullptr;
    e->oper = oper;
    e->value = value;
    if (list) {
        e->next = *list;
        *list = e;
    }
    return e;
}

// A new alternative at the head of its list; an equality goes behind a
// reference operator at the head, which the search keeps first.
QpsSrchElt *make_alternative(QpsSrchElt **list, int oper, QpOperand *value)
{
    // If the list holds a QP_REF_CLEAR element and the equalities 5 and 7 arrive in that order,
    // the list becomes QP_REF_CLEAR, 7, 5. Without this step the reference operator would drift
    // towards the end.
    if (list && *list && oper == QP_EQ && qso_is_ref((*list)->oper))
        return get_new_srch_elt(&(*list)->next, oper, value);
    return get_new_srch_elt(list, oper, value);
}

// This puts one comparison into the lists of one key part. Null means that the comparison is not,
// or not wholly, in the key; fill_srch_oper_col and the combined functions then report 0, so the
// condition stays a filter.
QpsSrchElt *make_srch_oper_col(QpsSrchPart *part, int oper, QpOperand *value, QpsSrchElt **list, QpsTable *table)
{
    if (!part || !value)
        return nullptr;
    // From a list of values just the first one is used here. The caller that hands over a longer
    // list has to report the condition as not fully expressed, as make_srch_oper_combined_col does
    // by testing the count.
    if (QpsCombined *c = get_comb_parts(value)) {
        if (c->count < 1 || !c->parts)
            return nullptr;
        value = c->parts[0];
    }
    if (!qso_usable_value(value, table))
        return nullptr;
    // A range becomes two bounds: BETWEEN 10 and 20 puts QP_GE 10 into the lower list and QP_LE 20
    // into the upper list, and QP_INRANGE does the same with QP_CGE and QP_CLE. The list argument
    // plays no part for ranges.
    if (oper == QP_BETWEEN || oper == QP_INRANGE) {
        if (!qso_is_range(value)) {
            QSO_ILLEGAL();
            return nullptr;
        }
        auto *r = static_cast<QpsSubExpr *>(value->data);
        bool between = oper == QP_BETWEEN;
        QpsSrchElt *lo = make_alternative(&part->lower, between ? QP_GE : QP_CGE, r->op[0]);
        QpsSrchElt *hi = make_alternative(&part->upper, between ? QP_LE : QP_CLE, r->op[1]);
        return lo && hi ? lo : nullptr;
    }
    QpsSrchElt **own = qso_list_of(part, oper);
    if (!own) {
        QSO_ILLEGAL();
        qps_dump(0, "Operator %d in make_srch_oper_col\n", oper);
        return nullptr;
    }
    // A caller's list takes precedence over the one the operator would select, so
    // make_catenate_list can name the list its chain starts in.
    return make_alternative(list ? list : own, oper, value);
}

// The lexicographic bound of several columns: the first value goes into
// the list of the found key part, each following value is chained to the
// previous element as long as its column is the next key part. A chain
// cut short expresses the comparison only in part: strict operators are
// relaxed and the condition stays a filter (0).
int make_catenate_list(QpsSrchOper *s, int remaining, QpsCombined *columns, QpsCombined *values, int oper,
                       QpsSrchElt **list)
{
    // The argument remaining counts the key parts from the first compared column to the end of the
    // key. With 4 parts and 3 remaining the chain starts at part 1. The result is 1 when the key
    // expresses the whole comparison, 0 when a filter must stay, and -1 when memory ran out.
    if (!s || !columns || !values || remaining < 1 || remaining > s->part_count)
        return 0;
    int first = s->part_count - remaining;
    int n = columns->count < values->count ? columns->count : values->count;
    if (n < 1)
        return 0;
    // A first value that cannot be used leaves the whole condition to the
    // filter: the chain is never built on another element of the list.
    QpsSrchElt *head = make_srch_oper_col(&s->parts[first], oper, values->parts[0], list, s->table);
    if (!head)
        return 0;
    QpsSrchElt *prev = head;
    int used = 1;
    while (used < n && first + used < s->part_count) {
        // The columns must follow the key without a gap. For a key (a,b,c) and the condition (a,c)
        // > (1,5), column c is part 2 where part 1 is expected, so the chain ends after a.
        if (qso_key_part_index(s, columns->parts[used]) != first + used)
            break;
        QpOperand *v = values->parts[used];
        if (!v || get_comb_parts(v) || !qso_usable_value(v, s->table))
            break;
        // A null list keeps the element out of the alternatives of its key part. It hangs from its
        // predecessor alone, because the second value matters just where the first one is equal.
        QpsSrchElt *e = get_new_srch_elt(nullptr, oper, v);
        if (!e)
            return -1;
        prev->catenated = e;
        prev = e;
        ++used;
    }
    // Both counts are compared, so two columns against three values also stay a filter even though
    // each column found its value.
    if (used == columns->count && used == values->count)
        return 1;
    // With the chain for (a,c) > (1,5) cut after a, the strict bound a > 1 would lose the rows
    // with a = 1 and c above 5. Relaxed to a >= 1 the search reads them, and the filter removes
    // the surplus.
    for (QpsSrchElt *e = head; e; e = e->catenated) {
        if (e->oper == QP_GT)
            e->oper = QP_GE;
        else if (e->oper == QP_LT)
            e->oper = QP_LE;
    }
    return 0;
}

int make_srch_oper_combined_col(QpsSrchOper *s, QpCondition *c)
{
    // The result follows the same scheme as make_catenate_list: 1 when the key covers the
    // condition, 0 when the condition must also be kept as a filter, negative on failure. Bounds
    // that were entered before a 0 is returned stay in the key and still narrow the search.
    QpsCombined *cols = get_comb_parts(c->left);
    if (!cols || cols->count < 1 || !cols->parts)
        return 0;
    QpOperand *right = c->right;
    if (cols->count == 1) {
        QpsSrchPart *p = qso_key_part(s, cols->parts[0]);
        if (!p)
            return 0;
        if (qso_is_range(right)) {
            auto *r = static_cast<QpsSubExpr *>(right->data);
            bool ok = make_srch_oper_col(p, QP_GE, r->op[0], nullptr, s->table) != nullptr;
            // The second call stands before the && so that the upper bound is entered even when
            // the lower one could not be used. Each bound narrows the search by itself.
            ok = make_srch_oper_col(p, QP_LE, r->op[1], nullptr, s->table) != nullptr && ok;
            return ok && c->oper == QP_BETWEEN ? 1 : 0;
        }
        QpsCombined *rv = get_comb_parts(right);
        QpOperand *v = rv ? (rv->count > 0 ? rv->parts[0] : nullptr) : right;
        // A value list with more than one entry has given just its first value to the key, so the
        // condition is not reported as covered and remains a filter.
        return make_srch_oper_col(p, c->oper, v, nullptr, s->table) && (!rv || rv->count == 1) ? 1 : 0;
    }
    QpsCombined *lower = nullptr, *upper = nullptr;
    if (qso_is_range(right)) {
        auto *r = static_cast<QpsSubExpr *>(right->data);
        lower = get_comb_parts(r->op[0]);
        upper = get_comb_parts(r->op[1]);
    } else {
        lower = get_comb_parts(right);
    }
    if (!lower)
        return 0;
    int oper = c->oper, second = 0;
    bool catenated;
    // The comparison operators fall into two groups. QP_GT and its kin compare the columns as one
    // catenated value, so they need a chain; equality and the QP_C operators hold for each column
    // by itself, so each can go to its own key part. Ranges are split into a lower operator and a
    // second, upper one.
    switch (oper) {
    case QP_EQ: case QP_CGT: case QP_CGE: case QP_CLT: case QP_CLE: catenated = false; break;
    case QP_GT: case QP_GE: case QP_LT: case QP_LE: catenated = true; break;
    case QP_BETWEEN: catenated = true; oper = QP_GE; second = QP_LE; break;
    case QP_INRANGE: catenated = false; oper = QP_CGE; second = QP_CLE; break;
    default:
        QSO_ILLEGAL();
        qps_dump(0, "Operator %d in make_srch_oper_combined_col\n", c->oper);
        return 0;
    }
    if (second && !upper)
        return 0;
    if (!catenated) {
        int result = 1;
        int n = cols->count;
        // With three columns and two values, the first two pairs are used and the result drops to
        // 0, so the filter still sees the whole condition.
        if (lower->count < n) {
            n = lower->count;
            result = 0;
        }
        // The columns are independent here, so one that is no key part is passed over and the next
        // is still tried. For (a,x) = (1,2) on a key that knows only a, the search uses a = 1 and
        // the condition stays as a filter.
        for (int i = 0; i < n; ++i) {
            QpsSrchPart *p = qso_key_part(s, cols->parts[i]);
            if (!p) {
                result = 0;
                continue;
            }
            if (!make_srch_oper_col(p, oper, lower->parts[i], nullptr, s->table))
                result = 0;
            // The count test comes first because the upper value list may be shorter than the
            // lower one, and its parts must not be read beyond their end.
            if (second && (i >= upper->count || !make_srch_oper_col(p, second, upper->parts[i], nullptr, s->table)))
                result = 0;
        }
        return result;
    }
    // A catenated comparison is decided by its first column. If that is no key part, the later
    // columns say nothing on their own: (x,a) > (1,5) allows any a as soon as x is above 1.
    int k = qso_key_part_index(s, cols->parts[0]);
    if (k < 0)
        return 0;
    QpsSrchPart *p = &s->parts[k];
    int remaining = s->part_count - k;
    QpsSrchElt **list = oper == QP_GT || oper == QP_GE ? &p->lower : &p->upper;
    int r = make_catenate_list(s, remaining, cols, lower, oper, list);
    if (r < 0 || !second)
        return r;
    // The upper chain is built even when the lower one was partial, since either bound helps the
    // search. The range counts as covered only if both chains are complete.
    int r2 = make_catenate_list(s, remaining, cols, upper, second, &p->upper);
    if (r2 < 0)
        return r2;
    return r == 1 && r2 == 1 ? 1 : 0;
}

// This decides how one condition relates to the key: 1 means the key expresses it fully, 0 that it
// has to remain a filter, and -1 that planning must stop. fill_srch_oper treats a different value
// as an error.
int fill_srch_oper_col(QpsSrchOper *s, QpCondition *c)
{
    if (!s || !c)
        return -1;
    // These operators have no form as an equality or as a bound of a key part, so they go straight
    // to the filters.
    switch (c->oper) {
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_EXISTS: case QP_NOT_EXISTS:
    case QP_NOT_BETWEEN: case QP_NOT_INRANGE:
        return 0;
    default: break;
    }
    QpOperand *left = c->left;
    if (qso_is_ref(c->oper)) {
        if (!left || left->kind != QPS_COMBINED_KEY) {
            QSO_ILLEGAL();
            return -1;
        }
        int mode = map_ref_oper_to_ref_mode(c->oper);
        // The first reference condition replaces the plain key mode. Until a condition is found to
        // cover the whole key, the reference counts as partial. Later ones can lower the mode but
        // not raise it: the smaller mode code wins whatever the order of the conditions.
        if (!(s->flags & QPS_SO_REF)) {
            s->mode = static_cast<uint8_t>(mode);
            s->flags |= QPS_SO_REF | QPS_SO_REF_PARTIAL;
        } else if (s->mode > mode) {
            s->mode = static_cast<uint8_t>(mode);
        }
        QpsCombined *cols = get_comb_parts(left);
        if (cols->count == 1) {
            // A reference on one column can use the key only at its first part. Otherwise it stays
            // a filter, while the mode and flags set above remain on the search.
            if (s->part_count < 1 || qso_key_part(s, cols->parts[0]) != &s->parts[0])
                return 0;
            if (s->part_count == 1)
                s->flags &= ~QPS_SO_REF_PARTIAL;
            return make_srch_oper_col(&s->parts[0], c->oper, c->right, nullptr, s->table) ? 1 : 0;
        }
        QpsCombined *vals = get_comb_parts(c->right);
        int n = cols->count;
        if (n > s->part_count)
            n = s->part_count;
        // Columns and key parts are paired by position, so the columns have to be in key order. A
        // plain value on the right serves the first column alone; if a further column is left
        // without a value the condition is illegal and planning stops.
        for (int i = 0; i < n; ++i) {
            QpOperand *v = vals ? (i < vals->count ? vals->parts[i] : nullptr) : (i == 0 ? c->right : nullptr);
            if (!v || !make_srch_oper_col(&s->parts[i], c->oper, v, nullptr, s->table)) {
                QSO_ILLEGAL();
                return -1;
            }
        }
        // Only a reference that supplies each key part ends the partial state. Three columns on a
        // key of two parts give n = 2, which covers the key.
        if (n == s->part_count)
            s->flags &= ~QPS_SO_REF_PARTIAL;
        return 1;
    }
    if (!left)
        return 0;
    // By now the cost step should have turned a column list into a key choice. One that is still
    // unreduced is traced, yet it is handled by the same routine, which reads its columns in
    // either form.
    if (left->kind == QPS_COMBCOL || left->kind == QPS_COMBINED) {
        QSO_ILLEGAL();
        return make_srch_oper_combined_col(s, c);
    }
    if (left->kind != QPS_COMBINED_KEY)
        return 0;
    QpsCombined *cols = get_comb_parts(left);
    if (cols->count > 1)
        return make_srch_oper_combined_col(s, c);
    if (cols->count < 1)
        return 0;
    QpsSrchPart *p = qso_key_part(s, cols->parts[0]);
    if (!p)
        return 0;
    return make_srch_oper_col(p, c->oper, c->right, nullptr, s->table) ? 1 : 0;
}

// This creates an empty search from the left side of the first condition: its table, its index and
// the key parts. No value is entered yet; fill_srch_oper does that for this condition and the ones
// that follow. Lists and nodes without a condition give null.
QpsSrchOper *make_srch_oper(QpsSelect *, QpExprNode *node)
{
    if (!node || !qso_leaf(node) || !qso_cond(node))
        return nullptr;
    QpOperand *left = qso_cond(node)->left;
    auto *s = qso_new<QpsSrchOper>();
    if (!s)
        return nullptr;
    if (left && left->kind == QPS_COMBINED_KEY) {
        auto *k = static_cast<QpsKeyChoice *>(left->data);
        QpsColumn *first = k->columns.count > 0 ? qso_column(k->columns.parts[0]) : nullptr;
        if (!first || !k->index) {
            QSO_ILLEGAL();
            return nullptr;
        }
        DbsIndex *x = k->index;
        std::vector<DbsColumn *> bases(static_cast<size_t>(x->part_count) + 1);
        // The key parts are the columns list_base_columns delivers, so their number n need not
        // equal the part count of the index. Later code must go by s->part_count.
        int n = list_base_columns(bases.data(), x->parts, x->part_count);
        s->parts = qso_new<QpsSrchPart>(static_cast<size_t>(n > 0 ? n : 1));
        if (!s->parts)
            return nullptr;
        for (int i = 0; i < n; ++i)
            s->parts[i].column = bases[static_cast<size_t>(i)];
        s->part_count = static_cast<uint16_t>(n);
        s->index = x;
        s->table = first->table;
        // An order of 1 or 2 on the key choice becomes a hint. optim_orderby2 refuses to take the
        // ORDER BY from this search when the hint points the other way.
        if (k->order == 1)
            s->flags |= QPS_SO_HINT_ASC;
        else if (k->order == 2)
            s->flags |= QPS_SO_HINT_DESC;
    } else if (QpsColumn *c = qso_column(left)) {
        // A plain column gives a search of one part and leaves the index null. Such a search can
        // be read by key but cannot deliver an ORDER BY, because optim_orderby2 asks for an index.
        s->parts = qso_new<QpsSrchPart>();
        if (!s->parts)
            return nullptr;
        s->parts[0].column = c->column;
        s->part_count = 1;
        s->table = c->table;
    } else {
        // Only a column of the table, or a choice of its index, can drive
        // a search.
        QSO_ILLEGAL();
        return nullptr;
    }
    s->mode = QPS_SRCH_KEY;
    s->state = 2;
    return s;
}

// This wraps a search in a new leaf, for places where there is no condition node to take over. The
// next and continuation links are left empty, and the caller has to connect them.
QpExprNode *qps_new_srch_node(QpsSrchOper *s)
{
    auto *c = qso_new<QpCondition>();
    QpOperand *o = qps_plan_operand(QPS_SRCH_OPER, s);
    QpExprNode *n = get_new_expr_node(qso_mal_id());
    if (!c || !o || !n)
        return nullptr;
    c->oper = QPS_SEARCH;
    c->left = o;
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = c;
    return n;
}

int fill_srch_oper(QpsSrchOper *s, QpExprNode *node)
{
    // The conditions from node onwards are fed into the key, then node itself is turned into the
    // search and the conditions the key does not cover follow it. Node is changed in place, so
    // whatever points to it finds the search there. For a = 1 AND b LIKE 'x%' on a key of a, the
    // result is the search followed by the LIKE.
    if (!s || !node)
        return -1;
    // The residual filters in the order of the walk: a kept list (which
    // ends the chain) comes after the leaves before it.
    QpExprNode *residual = nullptr, **residual_end = &residual;
    bool list_kept = false;
    for (QpExprNode *n = node; n;) {
        if (qso_leaf(n)) {
            int r = fill_srch_oper_col(s, qso_cond(n));
            if (r < 0)
                return -1;
            if (r != 0 && r != 1) {
                QSO_ILLEGAL();
                return -1;
            }
            // The filter needs a node of its own because the first node is overwritten by the
            // search below. The condition record is shared, not copied. Once a list is kept, later
            // leaves need no copy, as they still hang behind that list, but they are offered to
            // the key all the same.
            if (r == 0 && !list_kept) {
                QpExprNode *copy = get_new_expr_node(qso_mal_id());
                if (!copy)
                    return -1;
                copy->flags = n->flags;
                copy->cost = n->cost;
                copy->child = n->child;
                *residual_end = copy;
                residual_end = &copy->next;
            }
            n = n->continuation;
        } else {
            if (!list_kept) {
                // The list and everything after it stay as one filter.
                QpExprNode *copy = get_new_expr_node(qso_mal_id());
                if (!copy)
                    return -1;
                copy->flags = QP_NODE_AND;
                copy->cost = n->cost;
                copy->child = n;
                *residual_end = copy;
                residual_end = &copy->next;
                list_kept = true;
            }
            // A nested list is stepped over through next; its members are not offered to the key
            // here, since the list stays whole as a filter.
            n = n->next;
        }
    }
    for (int i = 0; i < s->part_count; ++i) {
        // The summary is made after all conditions are in, because alternatives for one part can
        // come from several of them. An equality bounds the part on both sides.
        QpsSrchPart &p = s->parts[i];
        if (p.equal)
            p.bounds |= QPS_PART_HAS_LOWER | QPS_PART_HAS_UPPER;
        else {
            if (p.lower)
                p.bounds |= QPS_PART_HAS_LOWER;
            if (p.upper)
                p.bounds |= QPS_PART_HAS_UPPER;
        }
    }
    if ((s->flags & QPS_SO_REF) && s->mode != QPS_SRCH_REF_SKIP) {
        for (int i = 0; i < s->part_count; ++i) {
            const QpsSrchPart &p = s->parts[i];
            // The search counts as keyed if some part has a bound, or an element in its equality
            // list other than the three operators named here. QP_EQ and QP_REF_SKIP therefore make
            // it keyed.
            bool keyed = p.lower || p.upper;
            for (const QpsSrchElt *e = p.equal; e && !keyed; e = e->next)
                if (e->oper != QP_REF_CLEAR && e->oper != QP_REF_SETUNREF && e->oper != QP_REF_CLRUNREF)
                    keyed = true;
            if (keyed)
                s->flags |= QPS_SO_REF_KEYED;
        }
    }
    for (QpExprNode *r = residual; r; r = r->next)
        r->continuation = r->next;
    QpExprNode *target = node;
    // The links of the target are replaced below. On a member of an OR that would cut off the
    // alternatives after it, so the member first gets an AND level of its own and the search goes
    // inside.
    if (qso_or(node)) {
        if (!make_AND_level(node, 1))
            return -1;
        target = qso_list(node);
    }
    auto *c = qso_new<QpCondition>();
    QpOperand *o = qps_plan_operand(QPS_SRCH_OPER, s);
    if (!c || !o)
        return -1;
    c->oper = QPS_SEARCH;
    c->left = o;
    target->child = c;
    target->flags = static_cast<uint8_t>(target->flags | QP_NODE_LEAF);
    target->next = residual;
    target->continuation = residual;
    return 0;
}

// ================================================================ the optimiser

namespace {

// qps_re_order_expr returns a list and so has no room for an error code; it raises this flag
// instead. complete_srch_oper_tree clears it at the start and tests it after each sorting.
bool qso_failed;

bool qso_trace(int bits) { return (QP_DBG & bits) != 0; }

// The three bits form one number and are not separate flags: QSO_SUM is 0xC0, which contains the
// bits of both QSO_MIN and QSO_MAX. Compare the result with ==, not bit by bit.
int qso_aggregate(const QpsColumn *c) { return c ? c->flags & 0x1C0 : 0; }
int qso_outkind(const QpsColumn *c) { return c ? c->flags & QPS_OUT_KIND : 0; }
enum : int { QSO_MIN = 0x40, QSO_MAX = 0x80, QSO_SUM = 0xC0, QSO_AVG = 0x100, QSO_COUNT = 0x140, QSO_EXISTS = 0x180 };

bool qso_is_compnr_cond(const QpExprNode *n)
{
    if (!qso_leaf(n) || !qso_cond(n))
        return false;
    int oper = qso_cond(n)->oper;
    return oper == QP_COMPNR || oper == QP_COMPNR_CHK;
}

// Once the candidate flags are gone a further call returns at once, so the trace shows just the
// first reason for giving up.
void qso_cancel_minmax(QpsSelect *p, const char *why)
{
    if (!(p->flags & QPS_SEL_MINMAX_CAND))
        return;
    p->flags &= ~QPS_SEL_MINMAX_CAND;
    if (qso_trace(QPS_DBG_MINMAX))
        qps_dump(0, "%s", why);
}

const char *qso_oper_text(int oper)
{
    const char *t = oper_name(oper);
    return t ? t : "?";
}

void qso_dump_operand(const QpOperand *o, std::string &out, int depth = 0);

void qso_dump_operand(const QpOperand *o, std::string &out, int depth)
{
    char buf[64];
    if (!o) {
        out += "-";
        return;
    }
    // The limit ends the text for deeply nested operands with dots, so tracing cannot recurse
    // without end.
    if (depth > 16) {
        out += "...";
        return;
    }
    switch (o->kind) {
    case QPS_COL: {
        auto *c = static_cast<QpsColumn *>(o->data);
        out += c && c->table ? c->table->alias : "?";
        out += ".";
        out += c && c->column ? c->column->name : (c && c->name ? c->name : "?");
        return;
    }
    case QPS_COMBINED_KEY:
    case QPS_COMBCOL:
    case QPS_COMBINED: {
        QpsCombined *c = get_comb_parts(const_cast<QpOperand *>(o));
        out += "(";
        for (int i = 0; c && i < c->count; ++i) {
            if (i)
                out += ",";
            qso_dump_operand(c->parts[i], out, depth + 1);
        }
        out += ")";
        return;
    }
    case QPS_BINDVAR: {
        auto *b = static_cast<QpsBind *>(o->data);
        qso_dump_operand(b ? b->value : nullptr, out, depth + 1);
        return;
    }
    case QP_LONG: std::snprintf(buf, sizeof buf, "%d", o->lval); out += buf; return;
    case QP_STRING: out += "'"; out += o->data ? static_cast<const char *>(o->data) : ""; out += "'"; return;
    case QPS_COMPNR_TBL: out += static_cast<QpsTable *>(o->data)->alias; out += "._compnr"; return;
    case QP_COMPNR_OPER: qso_dump_operand(static_cast<QpsCompnrOper *>(o->data)->inner, out, depth + 1); return;
    case QPS_SRCH_OPER: {
        auto *s = static_cast<QpsSrchOper *>(o->data);
        std::snprintf(buf, sizeof buf, "%s %s", s->mode == QPS_SRCH_FTS ? "FTS" : "KEY", s->table ? s->table->name : "");
        out += buf;
        return;
    }
    case QPS_TBLVIEW: {
        auto *v = static_cast<QpView *>(o->data);
        out += "TblView ";
        out += v && v->table ? v->table->name : "";
        return;
    }
    default: std::snprintf(buf, sizeof buf, "<%d>", o->kind); out += buf; return;
    }
}

void qso_dump_list(const QpExprNode *list, int depth = 0)
{
    for (const QpExprNode *n = list; n && depth < 32; n = n->next) {
        if (qso_leaf(n)) {
            std::string text;
            const QpCondition *c = qso_cond(n);
            if (c) {
                qso_dump_operand(c->left, text);
                text += " ";
                text += qso_oper_text(c->oper);
                text += " ";
                qso_dump_operand(c->right, text);
            }
            qps_dump(depth, "%s[%d] %s\n", qso_or(n) ? "OR " : "AND ", n->cost, text.c_str());
        } else {
            qps_dump(depth, "%s[%d] (\n", qso_or(n) ? "OR " : "AND ", n->cost);
            qso_dump_list(qso_list(n), depth + 1);
            qps_dump(depth, ")\n");
        }
    }
}

// The table view of a table, from the query's list of views.
QpView *qso_view_of_table(const QpsTable *t)
{
    // The search goes through the views of the whole query and accepts one only if it carries
    // QPV_TABLE. Null is a normal answer for a table without such a view, and callers must test
    // for it.
    QpsQuery *q = t && t->select ? t->select->query : nullptr;
    for (QpView *v = q ? q->views : nullptr; v; v = v->next)
        if (v->table == t && (v->flags & QPV_TABLE))
            return v;
    return nullptr;
}

// The cost of a list node while sorting, from its sorted members.
int qso_list_cost(const QpExprNode *list)
{
    if (!list)
        return 0;
    // The members are sorted, so the last one is the dearest, and an OR costs as much as that. If
    // the first costs 0 and the last between 1 and 5, the list is raised to 6: costs 2 and 4 give
    // 4, but 0 and 3 give 6, because one alternative offers nothing to search by.
    if (qso_or(list)) {
        const QpExprNode *last = list;
        while (last->next)
            last = last->next;
        int c = last->cost;
        if (list->cost == 0 && c >= 1 && c <= 5)
            c = 6;
        return c;
    }
    // In an AND a member of cost 8, then one of cost 7, decides for the whole list, since the list
    // can be no earlier than its latest member. Otherwise the first cost of at least 2 counts: 1,
    // 3 and 6 give 3.
    int first = 0;
    bool has8 = false, has7 = false;
    for (const QpExprNode *n = list; n; n = n->next) {
        if (!first && n->cost >= 2)
            first = n->cost;
        has8 |= n->cost == 8;
        has7 |= n->cost == 7;
    }
    return has8 ? 8 : has7 ? 7 : first;
}

}  // namespace

// This inserts one node by ascending cost. Among equal costs a leaf goes in front and a list goes
// behind, so leaves lead; make_srch_oper can start a search only from a leaf. Lists of equal cost
// keep their order of arrival.
QpExprNode *merge_in_list(QpExprNode *sorted, QpExprNode *node)
{
    if (!node)
        return sorted;
    bool leaf = qso_leaf(node);
    QpExprNode **at = &sorted;
    while (*at && (leaf ? (*at)->cost < node->cost : (*at)->cost <= node->cost))
        at = &(*at)->next;
    node->next = *at;
    *at = node;
    return sorted;
}

namespace {

// One member of a list (a leaf, or a sub-list with all its members).
bool qso_member_divides(const QpExprNode *n, int depth)
{
    // Beyond the depth limit the answer is false, so such a member is sorted by cost alone.
    if (!n || depth > QS_MAX_DEPTH)
        return false;
    if (qso_leaf(n)) {
        const QpCondition *c = qso_cond(n);
        return c && (qsd_operand_divides(c->left, depth + 1) || qsd_operand_divides(c->right, depth + 1));
    }
    for (const QpExprNode *x = qso_list(n); x; x = x->next)
        if (qso_member_divides(x, depth + 1))
            return true;
    return false;
}

// AND and OR are taken from left to right and stop where the left side
// decides: the members written before one that may fail are its guards
// (t.den <> 0 AND t.num / t.den > 1), so that member goes after the last of
// them, whatever the costs put first.
QpExprNode *qso_keep_guards(QpExprNode *sorted, const std::vector<QpExprNode *> &written,
                            const std::vector<bool> &fails)
{
    // The sorted list is copied into a vector so that positions can be compared and members moved;
    // the links are rebuilt at the end if something moved. A position equal to the size means that
    // the node was not found.
    std::vector<QpExprNode *> order;
    for (QpExprNode *n = sorted; n; n = n->next)
        order.push_back(n);
    auto at = [&](const QpExprNode *n) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == n)
                return i;
        return order.size();
    };
    bool moved = false;
    // Members are taken in written order, so when a second failing member is looked at, an earlier
    // one has already reached its place and counts as a guard as well.
    for (size_t i = 0; i < written.size(); ++i) {
        if (!fails[i])
            continue;
        size_t self = at(written[i]), last = 0;
        bool guarded = false;
        for (size_t g = 0; g < i; ++g) {
            size_t p = at(written[g]);
            if (p < order.size() && (!guarded || p > last))
                last = p, guarded = true;
        }
        if (!guarded || self >= order.size() || last < self)
            continue;
        // Removing the member shifts its guards one place to the left, so the old index of the
        // last guard is now the place just behind it. With the division at 0 and its guard at 1,
        // the division is erased and inserted at 1, after the guard.
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(self));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(last), written[i]);
        moved = true;
    }
    if (!moved)
        return sorted;
    // The links change but the costs stay, so the list may no longer ascend. Loops that take the
    // leading members up to some cost stop at the first dearer one, which keeps a guard from being
    // overtaken.
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    return order.empty() ? nullptr : order[0];
}

}  // namespace

QpExprNode *qps_re_order_expr(QpExprNode *list, QpsTable *table, QpsSelect *part, int may_swap)
{
    // The written order and the members that may fail are noted before sorting, because the loop
    // below rewrites the next links and the original order would be lost.
    std::vector<QpExprNode *> written;
    std::vector<bool> fails;
    bool any_fails = false;
    for (QpExprNode *n = list; n; n = n->next) {
        written.push_back(n);
        fails.push_back(qso_member_divides(n, 0));
        any_fails |= fails.back();
    }
    QpExprNode *sorted = nullptr;
    for (QpExprNode *n = list; n;) {
        QpExprNode *next = n->next;
        if (qso_leaf(n)) {
            // The cost is stored in the node by the call; a negative answer is an error. Sorting
            // still goes on so that the list stays complete, and the caller learns of the failure
            // through qso_failed.
            if (qps_expr_cost(n, table, part, may_swap) < 0) {
                qso_failed = true;
                QSO_ILLEGAL();
            }
        } else {
            // Nested lists are sorted first, since qso_list_cost reads the first and last members
            // and expects them in order.
            n->child = qps_re_order_expr(qso_list(n), table, part, may_swap);
            n->cost = static_cast<uint8_t>(qso_list_cost(qso_list(n)));
        }
        n->next = nullptr;
        sorted = merge_in_list(sorted, n);
        n = next;
    }
    return any_fails ? qso_keep_guards(sorted, written, fails) : sorted;
}

int this_expr_node_contains_or(QpExprNode *node)
{
    // An OR counts wherever it stands below the node; the two functions call each other to go down
    // level by level. complete_srch_oper_tree uses the answer to give up the min/max shortcut.
    if (!node)
        return 0;
    if (qso_or(node))
        return 1;
    return !qso_leaf(node) && expr_node_list_contains_or(qso_list(node));
}

int expr_node_list_contains_or(QpExprNode *list)
{
    for (QpExprNode *n = list; n; n = n->next)
        if (this_expr_node_contains_or(n))
            return 1;
    return 0;
}

// The answer is 0 only if each company-number condition found names one value; a list without such
// a condition also gives 0. check_optim_minmax needs this because one index scan has to hold the
// extreme value.
int multiple_compnr_expression(QpExprNode *list)
{
    for (QpExprNode *n = list; n; n = n->next) {
        if (!qso_leaf(n)) {
            if (multiple_compnr_expression(qso_list(n)))
                return 1;
            continue;
        }
        if (!qso_is_compnr_cond(n))
            continue;
        // The value may be wrapped in a QP_COMPNR_OPER, which is opened first. Only a bind
        // variable that currently holds a long counts as a single company number; a set, a column
        // or an empty bind may stand for several.
        QpOperand *r = qso_cond(n)->right;
        QpOperand *inner = r && r->kind == QP_COMPNR_OPER ? static_cast<QpsCompnrOper *>(r->data)->inner : r;
        auto *b = inner && inner->kind == QPS_BINDVAR ? static_cast<QpsBind *>(inner->data) : nullptr;
        if (!b || !b->value || b->value->kind != QP_LONG)
            return 1;
    }
    return 0;
}

// Tables with equal ids keep their order because the walk passes over equals: ids 3, 1, 3 become 1
// and then the two 3s as they came. Neighbours with the same id are what complete_srch_oper_tree
// may exchange while placing.
void sort_tables_by_id(QpsSelect *p)
{
    QpsTable *sorted = nullptr;
    for (QpsTable *t = p->tables; t;) {
        QpsTable *next = t->next;
        QpsTable **at = &sorted;
        while (*at && (*at)->table_id <= t->table_id)
            at = &(*at)->next;
        t->next = *at;
        *at = t;
        t = next;
    }
    p->tables = sorted;
}

// This marks a mere candidate. Minimum or maximum can be read from one end of an index only for a
// single output column of a single table, and later steps withdraw the mark through
// qso_cancel_minmax as soon as the plan does not allow it.
void check_optim_minmax(QpsSelect *p)
{
    bool trace = qso_trace(QPS_DBG_MINMAX);
    if (p->nr_outcols > 1) {
        if (trace)
            qps_dump(0, "no min/max optimisation: more than 1 column in select\n");
        return;
    }
    if (!p->tables || p->tables->next) {
        if (trace)
            qps_dump(0, "no min/max optimisation: more than 1 table in query\n");
        return;
    }
    if (multiple_compnr_expression(p->where)) {
        if (trace)
            qps_dump(0, "no min/max optimisation: possibly selected from more than 1 company\n");
        return;
    }
    QpsColumn *c = p->nr_outcols == 1 && p->outcols ? p->outcols[0] : nullptr;
    if (qso_aggregate(c) == QSO_MAX) {
        p->flags |= QPS_SEL_MAX_CAND;
        if (trace)
            qps_dump(0, "candidate max optimisation\n");
    } else if (qso_aggregate(c) == QSO_MIN) {
        p->flags |= QPS_SEL_MIN_CAND;
        if (trace)
            qps_dump(0, "candidate min optimisation\n");
    }
}

// The answer 1 asks for a full scan within the company number, 0 leaves the table to a key search
// and -1 reports an illegal list. The caller tests for a value other than 0, so an illegal list
// leads to a full scan too.
int compnr_and_fts_on_table(QpExprNode *list);

// compnr_and_fts_on_table for an AND list: the first condition that costs
// more than a company number decides.
static int qso_compnr_fts_and(QpExprNode *list)
{
    // Costs of 0 and 1 are passed over. For costs 1, 3, 6 the 3 decides and the result is 0; for
    // 1, 6 it is 1. A list that holds nothing dearer than 1 also ends in a full scan, and a nested
    // list reached first gives its own answer.
    for (QpExprNode *n = list; n; n = n->next) {
        if (!qso_leaf(n))
            return compnr_and_fts_on_table(qso_list(n));
        if (n->cost >= 2)
            return n->cost > 5 ? 1 : 0;
    }
    return 1;
}

int compnr_and_fts_on_table(QpExprNode *list)
{
    if (!list)
        return 0;
    if (!qso_or(list))
        return qso_compnr_fts_and(list);
    // The first well-formed alternative decides for the whole OR, and the loop goes on only past
    // members that are not an AND list.
    for (QpExprNode *m = list; m; m = m->next) {
        if (qso_leaf(m)) {
            if (m->cost == 1 && qso_is_compnr_cond(m))
                return 1;
            QSO_ILLEGAL();
            return -1;
        }
        QpExprNode *sub = qso_list(m);
        if (!sub || qso_or(sub)) {
            QSO_ILLEGAL();
            continue;
        }
        QpExprNode *first = sub;
        while (first && first->cost == 0)
            first = first->next;
        if (!first)
            return 1;
        if (!qso_is_compnr_cond(first))
            QSO_ILLEGAL();
        QpExprNode *after = first->next;
        // Behind the leading company condition there must be nothing, or a condition of cost 6,
        // for the scan to be chosen.
        return !after || after->cost == 6 ? 1 : 0;
    }
    return 0;
}

QpsTable *optim_orderby1(QpsSelect *p)
{
    // The result is the one table whose columns make up the whole ORDER BY. If there is none, the
    // top view is told to sort. Whether an index really delivers the order is settled in
    // optim_orderby2, once the tables are placed.
    if (!(p->flags & QPS_SEL_ORDERED) || !p->nr_order || !p->top_view)
        return nullptr;
    bool trace = qso_trace(QPS_DBG_ORDERBY);
    if (trace)
        qps_dump(0, "Try to eliminatie order by(1):\n");
    if (p->nr_group) {
        if (trace)
            qps_dump(0, "Fails: combined groupby/orderby\n");
        p->top_view->flags |= QPV_ORDERBY;
        return nullptr;
    }
    QpsTable *table = nullptr;
    for (int i = 0; i < p->nr_order; ++i) {
        // Order columns are numbered from 1 in the output list, so 1 is taken off. A number
        // outside the list gives no column and the order goes to the top view.
        int k = p->order[i].column - 1;
        QpsColumn *c = k >= 0 && k < p->nr_outcols && p->outcols ? p->outcols[k] : nullptr;
        QpsTable *t = c ? c->table : nullptr;
        // An aggregate, a column without dictionary entry or a second table rules out the index
        // order, because no index of one table holds those values in sequence.
        if (!t || (table && t != table) || qso_aggregate(c) || !c->column) {
            if (trace)
                qps_dump(0, " Fails: OrderBy for different tables (at least %s and %s)\n", table ? table->name : "",
                       t ? t->name : "");
            p->top_view->flags |= QPV_ORDERBY;
            return nullptr;
        }
        table = t;
    }
    if (trace && table)
        qps_dump(0, "-> Probably optimization for %s\n", table->name);
    return table;
}

// The order cannot come from an index: the rows are sorted by the top
// view's result set (the first table's order is what nested reads keep, so
// sorting there gives the same rows in the same order).
static void qso_orderby_in_view(QpsSelect *p, QpsTable *t, QpView *)
{
    for (int i = 0; i < p->nr_order; ++i) {
        int k = p->order[i].column - 1;
        if (k >= 0 && k < p->nr_outcols && qso_outkind(p->outcols[k]) == QPS_OUT_COMPNR)
            t->flags |= QPS_TBL_ORDER_COMPNR;
    }
    // The top view sorts what the table view keeps.
    p->top_view->flags |= QPV_ORDERBY;
    if (qso_trace(QPS_DBG_ORDERBY))
        qps_dump(0, "Order by can not be optimized for %s\n", t->name);
}

// An index whose order is the order of the n columns: a unique index they
// start with (its rows differ before any further column), an index with
// duplicates that holds exactly them, or one they are a proper prefix of.
// An index with duplicates on fewer columns leaves its ties in no order of
// the further columns. The lowest such mode wins, the first index among
// equals; none when no index serves.
static DbsIndex *qso_index_in_order(const DbsTableDD *dd, DbsColumn *const *cols, int n, int *mode)
{
    DbsIndex *best = nullptr;
    *mode = 5;
    for (int i = 0; dd && i < dd->index_count; ++i) {
        DbsIndex *x = &dd->indexes[i];
        int m = get_index_mode(x, cols, n);
        // For an order by a and b, an index with duplicates on a alone counts one base column
        // against n = 2 and is passed over, since rows with equal a would come in no order of b.
        if (m == 2) {
            int keys = 0;
            for (int k = 0; k < x->part_count; ++k)
                keys += (x->parts[k]->flags & DBS_C_BASE) ? 1 : 0;
            if (keys != n)
                continue;
        }
        if (m <= 3 && m < *mode) {
            *mode = m;
            best = x;
        }
    }
    return best;
}

void optim_orderby2(QpsSelect *p, QpsTable *t)
{
    // On success the order is taken from the reading order of the table, and the top view is not
    // flagged, so qps_make_top opens no result set for sorting. This must run after all tables are
    // placed, because it reads the table's position and the kind of its view.
    bool trace = qso_trace(QPS_DBG_ORDERBY);
    if (trace)
        qps_dump(0, "Try to eliminatie order by(2):\n");
    // Tables are read nested, so just the first one determines the order of the result rows.
    // qso_relink_tables has put the tables into evaluation order, which makes p->tables that first
    // table.
    if (!t || p->tables != t) {
        p->top_view->flags |= QPV_ORDERBY;
        if (trace)
            qps_dump(0, "Fails because not first evaluated table\n");
        return;
    }
    QpView *v = qso_view_of_table(t);
    if (!v) {
        QSO_ILLEGAL();
        p->top_view->flags |= QPV_ORDERBY;
        return;
    }
    // qso_fts_union counts one scan per alternative. Each scan may be ordered by itself, but rows
    // of several scans one after another are not.
    if (t->full_scans >= 2) {
        if (trace)
            qps_dump(0, " Fails: %d union parts (table %s)\n", t->full_scans, t->name);
        qso_orderby_in_view(p, t, v);
        return;
    }
    // An index is read in one direction, so a mixed order such as a ascending, b descending cannot
    // come from it.
    int desc = p->order[0].descending ? 1 : 0;
    for (int i = 1; i < p->nr_order; ++i)
        if ((p->order[i].descending ? 1 : 0) != desc) {
            if (trace)
                qps_dump(0, " Fails: mixed ASC and DESC parts\n");
            qso_orderby_in_view(p, t, v);
            return;
        }
    std::vector<DbsColumn *> cols;
    // The column numbers need no check here: a table was returned by optim_orderby1 only after
    // each of them had been found valid.
    for (int i = 0; i < p->nr_order; ++i)
        cols.push_back(p->outcols[p->order[i].column - 1]->column);
    cols.push_back(nullptr);
    // A full scan is free to follow whichever index gives the order, so the index is chosen by the
    // order alone. For a key search the index is already fixed and can only be tested.
    if (v->flags & QPV_FTS) {
        int mode = 5;
        DbsIndex *x = qso_index_in_order(t->dictionary, cols.data(), static_cast<int>(cols.size()) - 1, &mode);
        if (!x) {
            if (trace)
                qps_dump(0, " Fails: No key available for FTS on %s\n", t->name);
            qso_orderby_in_view(p, t, v);
            return;
        }
        t->index_number = x->number;
        if (qso_trace(QPS_DBG_KEYS))
            qps_dump(0, " Key %d is used for FTS on %s for OrderBy (mode %d)\n", x->number, t->name, mode);
    } else if (v->flags & QPV_RAN) {
        // The search stands behind the company-number conditions and may lie inside nested lists,
        // so those conditions are skipped and the first member is followed down to a leaf.
        QpExprNode *n = v->conditions;
        while (n && qso_is_compnr_cond(n))
            n = n->next;
        while (n && !qso_leaf(n))
            n = qso_list(n);
        QpsSrchOper *s = nullptr;
        if (n && qso_cond(n) && qso_cond(n)->oper == QPS_SEARCH && qso_cond(n)->left)
            s = static_cast<QpsSrchOper *>(qso_cond(n)->left->data);
        if (!s) {
            QSO_ILLEGAL();
            return;
        }
        // The order columns have to be the leading key parts in the same sequence. With a key
        // (a,b,c) an order by a, b passes, while an order by b fails at the first comparison. The
        // column vector ends with a null entry, hence the minus one.
        bool prefix = s->index && static_cast<int>(cols.size()) - 1 <= s->part_count;
        for (size_t i = 0; prefix && i + 1 < cols.size(); ++i)
            prefix = s->parts[i].column == cols[i];
        bool contradicts = (!desc && (s->flags & QPS_SO_HINT_DESC)) || (desc && (s->flags & QPS_SO_HINT_ASC));
        if (!prefix || contradicts) {
            if (qso_trace(QPS_DBG_KEYS))
                qps_dump(0, " Fails: No key available for RAN on %s\n", t->name);
            qso_orderby_in_view(p, t, v);
            return;
        }
        t->index_number = s->index->number;
    } else {
        QSO_ILLEGAL();
        return;
    }
    v->flags |= QPV_ORDERBY | (desc ? QPV_DESCENDING : QPV_ASCENDING) | 0x05;
    if (trace) {
        std::string text;
        for (size_t i = 0; i + 1 < cols.size(); ++i) {
            text += cols[i]->name;
            text += " ";
        }
        qps_dump(0, "Order by defined for table %s\nCols: %s\n", t->name, text.c_str());
    }
}

// ---------------------------------------------------------------- search nodes of views

uint32_t qps_clean_round = 0;

void qps_clean_view(QpView *view)
{
    if (!view)
        return;
    // Within a numbered round a view is cleaned once, however often it is reached. The mark is set
    // before the work, so reaching the view again while its conditions are being cleaned stops
    // there. With round 0 nothing is marked and each call cleans.
    if (qps_clean_round) {
        if (view->clean_round == qps_clean_round)
            return;
        view->clean_round = qps_clean_round;
    }
    qps_reset_view(view);
    qps_cleanup_expr(view->conditions);
}

// This adds a full scan to a view, either directly behind a given condition or at the front. The
// search has no key parts, so the conditions of the view are left in place and act as filters.
int make_fts_srch_oper(QpsSelect *p, QpExprNode *after, QpView *view)
{
    if (!view || !view->table)
        return -1;
    QpsTable *t = view->table;
    auto *s = qso_new<QpsSrchOper>();
    if (!s)
        return -1;
    s->table = t;
    s->mode = QPS_SRCH_FTS;
    s->state = 2;
    // For a minimum the scan follows an index on the column upwards and for a maximum downwards,
    // so the wanted value comes first. Without an index for the column the shortcut is withdrawn
    // and a normal scan remains.
    if (p && (p->flags & QPS_SEL_MINMAX_CAND)) {
        QpsColumn *c = p->nr_outcols == 1 && p->outcols ? p->outcols[0] : nullptr;
        DbsColumn *cols[2] = {c ? c->column : nullptr, nullptr};
        int mode = 5, matched = 0;
        DbsIndex *x = nullptr;
        if (cols[0] && t->dictionary)
            get_srch_key(t->dictionary, cols, &mode, &matched, &x);
        if (mode == 5 || !x) {
            qso_cancel_minmax(p, "optim min/max not possible; no index available.\n");
        } else {
            t->index_number = x->number;
            view->flags |= (p->flags & QPS_SEL_MIN_CAND) ? QPV_ASCENDING : QPV_DESCENDING;
            if (qso_trace(QPS_DBG_MINMAX))
                qps_dump(0, "optim min/max for fts: index %d chosen.\n", x->number);
        }
    }
    QpExprNode *n = qps_new_srch_node(s);
    if (!n)
        return -1;
    if (!after) {
        n->next = view->conditions;
        n->continuation = view->conditions;
        view->conditions = n;
    } else {
        // The scan is linked right behind the company condition, so the company number is
        // evaluated before reading starts. Both links are set, because the walk through the plan
        // follows continuation as well as next.
        n->next = after->next;
        n->continuation = after->continuation;
        after->next = n;
        after->continuation = n;
    }
    return 0;
}

// The search is created from the first condition and then filled, after which node holds the
// search itself. The min/max test has to come last, as it looks at the equalities that filling has
// put into the parts.
int make_srch_expr(QpsSelect *p, QpExprNode *node)
{
    QpsSrchOper *s = make_srch_oper(p, node);
    if (!s)
        return -1;
    if (fill_srch_oper(s, node) < 0)
        return -1;
    if (!p || !(p->flags & QPS_SEL_MINMAX_CAND))
        return 0;
    QpsColumn *c = p->nr_outcols == 1 && p->outcols ? p->outcols[0] : nullptr;
    bool ok = false;
    // The column must be reached through key parts that are fixed by equalities. With a key (a,b)
    // and a = 1, the rows come sorted by b and MAX(b) is at one end; with a > 1 the loop stops at
    // a and the shortcut is withdrawn.
    for (int i = 0; c && i < s->part_count; ++i) {
        if (s->parts[i].column == c->column) {
            ok = true;
            break;
        }
        if (!s->parts[i].equal)
            break;
    }
    if (!ok) {
        qso_cancel_minmax(p, "optim min/max not possible!\n");
        return 0;
    }
    bool max = (p->flags & QPS_SEL_MAX_CAND) != 0;
    if (QpView *v = qso_view_of_table(s->table))
        v->flags |= max ? QPV_DESCENDING : QPV_ASCENDING;
    if (qso_trace(QPS_DBG_MINMAX))
        qps_dump(0, "optim min/max; scan index %d in %sscending order\n", s->index ? s->index->number : 0,
               max ? "de" : "a");
    return 0;
}

// ---------------------------------------------------------------- company numbers of views

int add_compnr_expr(QpsTable *t, QpView *view)
{
    // This makes sure the view has a company-number condition of its table. One that is already
    // there is left alone; otherwise a new one is built from those collected on the table, and a
    // table with none collected is an error.
    if (!t || !view)
        return -1;
    if (compnr_oper_in_expression(view->conditions, t))
        return 0;
    QpsCompnrOper *chain = t->compnr_conds;
    if (!chain) {
        QSO_ILLEGAL();
        return -1;
    }
    auto *co = qso_new<QpsCompnrOper>();
    auto *c = qso_new<QpCondition>();
    QpOperand *left = qps_plan_operand(QPS_COMPNR_TBL, t);
    QpOperand *right = qps_plan_operand(QP_COMPNR_OPER, co);
    QpExprNode *n = get_new_expr_node(qso_mal_id());
    if (!co || !c || !left || !right || !n)
        return -1;
    right->extra = 2;
    co->table = t;
    // With a single collected condition its operand is shared with the new one, and the old
    // condition becomes a mere QP_COMPNR_CHK. With several, the company numbers that fit are
    // evaluated into a set here, during planning.
    if (!chain->next) {
        co->inner = chain->inner;
        if (chain->condition)
            chain->condition->oper = QP_COMPNR_CHK;
    } else {
        Rds *set = rds_open_set(4, RDS_LONG, 1);
        if (!set || find_all_compnrs_for_table(set, chain) < 0) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
        // The set joins the query's list of result sets, where the other result sets of the plan
        // are kept too.
        if (QpsQuery *q = t->select ? t->select->query : nullptr) {
            set->next = q->result_sets;
            q->result_sets = set;
        }
        co->inner = qps_plan_operand(QP_SET, set);
        if (!co->inner)
            return -1;
        if (qso_trace(QPS_DBG_COMPNR))
            qps_dump(0, "Evaluated CompnrSet in make_fts_srch_with_compnr() for %s\n", t->name);
    }
    c->oper = QP_COMPNR;
    c->left = left;
    c->right = right;
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    // The new condition goes to the front with cost 1, so it stays ahead of the conditions to
    // search by, and make_fts_srch_with_compnr finds it as the first company condition.
    n->cost = 1;
    n->child = c;
    n->next = view->conditions;
    n->continuation = view->conditions;
    view->conditions = n;
    return 0;
}

int change_compnr_expr(QpsSelect *p, QpExprNode *list)
{
    for (QpsTable *t = p ? p->tables : nullptr; t; t = t->next) {
        // Only tables whose place is settled are changed. A table that is still being placed keeps
        // its QP_COMPNR conditions as they are.
        if (!(t->flags & QPS_TBL_COMPNR_COND) || !(t->flags & QPS_TBL_FIXED) || (t->flags & QPS_TBL_PLACING))
            continue;
        if (!compnr_oper_in_expression(list, t))
            continue;
        for (QpsCompnrOper *co = t->compnr_conds; co; co = co->next)
            if (co->condition && co->condition->oper == QP_COMPNR)
                co->condition->oper = QP_COMPNR_CHK;
    }
    return 0;
}

// The first company-number condition of an AND list, sub-lists included.
static QpExprNode *qso_first_compnr(QpExprNode *list)
{
    // AND sub-lists are searched too, but OR sub-lists are passed over: a company number inside
    // one alternative does not hold for the others.
    for (QpExprNode *n = list; n; n = n->next) {
        if (qso_leaf(n)) {
            if (qso_is_compnr_cond(n))
                return n;
        } else if (!qso_or(qso_list(n))) {
            if (QpExprNode *f = qso_first_compnr(qso_list(n)))
                return f;
        }
    }
    return nullptr;
}

static int qso_fts_union(QpsSelect *p, QpExprNode *list, QpView *view)
{
    // Each alternative gets a scan of its own. The first row of one scan is not the extreme value
    // of all of them, so the min/max shortcut has to go.
    qso_cancel_minmax(p, "Multiple srch opers; min/max optimisation cancelled\n");
    for (QpExprNode *m = list; m; m = m->next) {
        // The OR flag is exchanged for the union flag; qso_or accepts both, so the list is still
        // treated as alternatives. The scan count raised next to it is what optim_orderby2 reads
        // to refuse the index order from two scans on.
        m->flags = static_cast<uint8_t>((m->flags & ~QP_NODE_OR) | QPS_NODE_UNION);
        view->table->full_scans++;
        // An alternative that is a single leaf first gets an AND level, so that there is a list in
        // which the scan can follow the company condition.
        if (qso_leaf(m) && !make_AND_level(m, 1))
            return -1;
        QpExprNode *c = qso_first_compnr(qso_list(m));
        if (!c) {
            QSO_ILLEGAL();
            continue;
        }
        if (make_fts_srch_oper(p, c, view) < 0)
            return -1;
    }
    return 0;
}

int make_fts_srch_with_compnr(QpsSelect *p, QpExprNode *list, QpView *view)
{
    // The scan is placed behind the company condition that governs it. An OR, at the top or met
    // first inside the list, leads to one scan per alternative; otherwise one scan follows the
    // first company condition. A list that holds none is an error.
    if (!list || !view) {
        QSO_ILLEGAL();
        return -1;
    }
    if (qso_or(list))
        return qso_fts_union(p, list, view);
    for (QpExprNode *n = list; n; n = n->next) {
        if (qso_leaf(n)) {
            if (qso_is_compnr_cond(n))
                return make_fts_srch_oper(p, n, view);
            continue;
        }
        QpExprNode *sub = qso_list(n);
        if (sub && qso_or(sub))
            return qso_fts_union(p, sub, view);
        if (QpExprNode *c = qso_first_compnr(sub))
            return make_fts_srch_oper(p, c, view);
    }
    QSO_ILLEGAL();
    return -1;
}

// ---------------------------------------------------------------- the plan

namespace {

// Undoes the rewriting of columns into key choices once a part is planned:
// the search operators keep what they took of them, and the conditions
// that remain filters read plain columns again.
void qso_restore_operand(QpOperand *o, int depth);

void qso_restore_list(QpExprNode *list, int depth)
{
    for (QpExprNode *n = list; n && depth < QS_MAX_DEPTH; n = n->next) {
        if (qso_leaf(n)) {
            if (QpCondition *c = qso_cond(n)) {
                qso_restore_operand(c->left, depth + 1);
                qso_restore_operand(c->right, depth + 1);
            }
        } else {
            qso_restore_list(qso_list(n), depth + 1);
        }
    }
}

void qso_restore_operand(QpOperand *o, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return;
    switch (o->kind) {
    case QPS_COMBINED_KEY: {
        auto *k = static_cast<QpsKeyChoice *>(o->data);
        // A single column gets back the whole operand that qps_cost_of_column had set aside. A
        // list of columns points into the key choice from then on, so the choice must stay
        // allocated as long as the operand.
        if (k->columns.count == 1 && k->columns.parts[0]) {
            *o = *k->columns.parts[0];
        } else {
            o->kind = QPS_COMBCOL;
            o->data = &k->columns;
        }
        return;
    }
    case QP_SUBEXPR:
        for (QpOperand *p : static_cast<QpsSubExpr *>(o->data)->op)
            qso_restore_operand(p, depth + 1);
        return;
    case QP_COMPNR_OPER: qso_restore_operand(static_cast<QpsCompnrOper *>(o->data)->inner, depth + 1); return;
    case QPS_COMBINED: {
        auto *c = static_cast<QpsCombined *>(o->data);
        for (int i = 0; i < c->count; ++i)
            qso_restore_operand(c->parts[i], depth + 1);
        return;
    }
    case QPS_SUBQUERY: {
        auto *s = static_cast<QpsSelect *>(o->data);
        if (s)
            qso_restore_list(s->where, depth + 1);
        return;
    }
    default: return;
    }
}

// Every condition record of a WHERE tree, subqueries included.
void qso_collect(QpExprNode *list, std::vector<QpCondition *> &out, int depth);
// Ranges and subqueries are followed because their conditions can hold rewritten columns as well;
// other operands contain no conditions to collect.
void qso_collect_operand(QpOperand *o, std::vector<QpCondition *> &out, int depth)
{
    if (!o || depth > QS_MAX_DEPTH)
        return;
    if (o->kind == QPS_SUBQUERY && o->data)
        qso_collect(static_cast<QpsSelect *>(o->data)->where, out, depth + 1);
    else if (o->kind == QP_SUBEXPR)
        for (QpOperand *p : static_cast<QpsSubExpr *>(o->data)->op)
            qso_collect_operand(p, out, depth + 1);
}
void qso_collect(QpExprNode *list, std::vector<QpCondition *> &out, int depth)
{
    for (QpExprNode *n = list; n && depth < QS_MAX_DEPTH; n = n->next) {
        if (qso_leaf(n)) {
            if (QpCondition *c = qso_cond(n)) {
                out.push_back(c);
                qso_collect_operand(c->left, out, depth + 1);
                qso_collect_operand(c->right, out, depth + 1);
            }
        } else {
            qso_collect(qso_list(n), out, depth + 1);
        }
    }
}

void qso_trace_list(const char *title, QpExprNode *list)
{
    if (!qso_trace(QPS_DBG_PLAN | QPS_DBG_TREE))
        return;
    qps_dump(0, "%s", title);
    qso_dump_list(list);
}

// The table list is threaded anew through the next links: placed tables in order of evaluation,
// then the rest in the order still to be tried. Both vectors together must hold each table of the
// part once, or a table would drop out of the list.
void qso_relink_tables(QpsSelect *p, const std::vector<QpsTable *> &placed, const std::vector<QpsTable *> &unplaced)
{
    QpsTable **link = &p->tables;
    for (QpsTable *t : placed) {
        *link = t;
        link = &t->next;
    }
    for (QpsTable *t : unplaced) {
        *link = t;
        link = &t->next;
    }
    *link = nullptr;
}

}  // namespace

int complete_srch_oper_tree(QpsSelect *p)
{
    // The plan grows as one list under the top view: conditions that need no further table, then a
    // table view, then again the conditions that have become decidable, until the tables are used
    // up. Each round sorts the remaining conditions for the table about to be placed. The result
    // is 0, or -1 on failure.
    if (!p || !p->query)
        return -1;
    QpsQuery *q = p->query;
    qso_failed = false;
    QpView *top = get_new_view(q);
    if (!top)
        return -1;
    p->top_view = top;
    if (p->flags & QPS_SEL_SUBQUERY) {
        // Whether the subquery is fixed is worked out once; the done flag keeps the answer for
        // later calls.
        if (!(p->flags & QPS_SEL_FIXED_DONE)) {
            bool fixed = qps_is_fixed_query(p) == 1;
            if (fixed)
                p->flags |= QPS_SEL_FIXED;
            p->flags |= QPS_SEL_FIXED_DONE;
            if (qso_trace(QPS_DBG_PLAN))
                qps_dump(0, "Query %p is%s fixed\n", static_cast<void *>(p), fixed ? "" : " not");
        }
        sort_tables_by_id(p);
    }
    std::vector<QpCondition *> conditions;
    // The condition records are collected before planning starts, because nodes are then moved,
    // copied and overwritten by searches. The records themselves stay, and the last step needs
    // them to restore their operands.
    qso_collect(p->where, conditions, 0);
    qso_trace_list("Initial status complete_tree:\n", p->where);
    QpExprNode *w = p->where;
    // The loops below take members off the front one at a time, which is right for an AND. An OR
    // is therefore wrapped so that it counts as one member and is not torn apart.
    if (w && qso_or(w)) {
        w = make_AND_level(w, 0);
        if (!w)
            return -1;
    }
    QpsTable *order_table = optim_orderby1(p);
    check_optim_minmax(p);

    std::vector<QpsTable *> unplaced, placed;
    for (QpsTable *t = p->tables; t; t = t->next)
        unplaced.push_back(t);
    QpExprNode **tail = &top->conditions;
    auto append = [&tail](QpExprNode *n) {
        *tail = n;
        // A node may bring a chain with it, as the leftover conditions do at the end, so the tail
        // moves to the last node of the chain.
        while (n->next)
            n = n->next;
        tail = &n->next;
    };
    while (!unplaced.empty()) {
        size_t at = 0;
        QpsTable *t = unplaced[0];
        for (;;) {
            if (!w)
                break;
            // Sorting is done afresh for each candidate, as the costs depend on the table and on
            // which tables are already placed.
            t->flags |= QPS_TBL_PLACING;
            w = qps_re_order_expr(w, t, p, 1);
            if (qso_failed) {
                QSO_ILLEGAL();
                return -1;
            }
            // Members of cost 0 need no unread table. Placed ahead of the table view they are
            // decided before the table is read at all. An OR among them ends the min/max shortcut.
            while (w && w->cost == 0) {
                QpExprNode *n = w;
                w = w->next;
                n->next = nullptr;
                if (this_expr_node_contains_or(n))
                    qso_cancel_minmax(
                        p, "table preceeded by a search condition containing an OR; min/max optimisation cancelled\n");
                append(n);
            }
            if (!w)
                break;
            int c = w->cost;
            if (t->flags & QPS_TBL_FTS)
                break;
            if ((t->flags & QPS_TBL_COMPNR_COND) && compnr_and_fts_on_table(w) != 0) {
                t->flags |= QPS_TBL_FTS;
                break;
            }
            // If even the cheapest remaining condition costs 8, the next table may be tried first,
            // but only one with the same table id. The index moves forward only, so the search
            // ends at the last such table, which is then placed whatever its cost.
            if (c == 8 && at + 1 < unplaced.size() && unplaced[at + 1]->table_id == t->table_id) {
                if (qso_trace(QPS_DBG_PLAN))
                    qps_dump(0, "Try table %s before %s\n", unplaced[at + 1]->name, t->name);
                t->flags &= ~QPS_TBL_PLACING;
                t = unplaced[++at];
                continue;
            }
            // From cost 6 on no condition offers a key, so the table is read by a full scan.
            if (c >= 6)
                t->flags |= QPS_TBL_FTS;
            break;
        }
        // Place t: its search conditions are the leading run below 7.
        t->flags |= QPS_TBL_PLACING;
        QpExprNode *run = nullptr, **run_tail = &run;
        // The conditions below 7 belong to this table's view. With costs 2, 5, 6, 8 the first
        // three go along and the 8 waits for a later table.
        while (w && w->cost < 7) {
            QpExprNode *n = w;
            w = w->next;
            n->next = nullptr;
            *run_tail = n;
            run_tail = &n->next;
        }
        // A condition tested after the view may reject the row found at the end of the index, and
        // then the next one would be needed, so the shortcut is not possible.
        if (w)
            qso_cancel_minmax(p, "Filter after table view; min/max optim cancelled.\n");
        QpExprNode *node = build_tbl_view(p, t, run, w);
        if (!node)
            return -1;
        node->flags = static_cast<uint8_t>(node->flags | QP_NODE_AND);
        node->next = nullptr;
        append(node);
        unplaced.erase(unplaced.begin() + static_cast<long>(at));
        placed.push_back(t);
        // From now on the table counts as read, which lowers the cost of conditions that use its
        // columns in the next round.
        t->flags = (t->flags | QPS_TBL_FIXED) & ~QPS_TBL_PLACING;
        qso_relink_tables(p, placed, unplaced);
    }
    // What is left after the last table is appended as it is and evaluated behind the table views.
    if (w)
        append(w);
    qso_trace_list("Status of view_expr after total reduction\n", top->conditions);
    if (order_table)
        optim_orderby2(p, order_table);
    if (p->flags & QPS_SEL_AGGREGATED)
        top->flags |= QPV_GROUPBY;
    QpExprNode *end = make_ENDQ_expr();
    if (!end)
        return -1;
    // The end node has to be in the list before complete_tree goes over it, and nothing may be
    // appended after it.
    append(end);
    complete_tree(top->conditions, nullptr);
    qso_trace_list("Status of view_expr after completion:\n", top->conditions);
    // Searches have taken their values by now, so the operands can become plain columns again for
    // the conditions that remain filters. Subquery conditions are included, as they were collected
    // with the others.
    for (QpCondition *c : conditions) {
        qso_restore_operand(c->left, 0);
        qso_restore_operand(c->right, 0);
    }
    return 0;
}

// ---------------------------------------------------------------- the top view

namespace {

// The result-set type of a dictionary type.
int qso_rds_type(int dd_type)
{
    // Dates, times, sequence numbers and row ids are handled as longs in a result set; a type not
    // named here is treated as a string.
    switch (dd_type) {
    case DBS_T_BYTE: return RDS_BYTE;
    case DBS_T_SHORT: return RDS_SHORT;
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: case DBS_T_SEQ: case DBS_T_ROWID: return RDS_LONG;
    case DBS_T_FLOAT: return RDS_FLOAT;
    case DBS_T_DOUBLE: return RDS_DOUBLE;
    default: return RDS_STRING;
    }
}

int qso_group_function(const QpsColumn *c, int type)
{
    // Sums and averages have one function for whole numbers and one for floating point, and a
    // float takes the double version. A column without aggregate gives RDS_FUNC_NONE.
    bool dbl = type == RDS_DOUBLE || type == RDS_FLOAT;
    switch (qso_aggregate(c)) {
    case QSO_MIN: return RDS_FUNC_MIN;
    case QSO_MAX: return RDS_FUNC_MAX;
    case QSO_SUM: return dbl ? RDS_FUNC_SUM_DBL : RDS_FUNC_SUM_LONG;
    case QSO_AVG: return dbl ? RDS_FUNC_AVG_DBL : RDS_FUNC_AVG_LONG;
    case QSO_COUNT: return RDS_FUNC_COUNT;
    case QSO_EXISTS: return RDS_FUNC_EXISTS;
    default: return RDS_FUNC_NONE;
    }
}

// A descriptor stands in for a bind entry where no table column delivers the value, as for a
// COUNT. It describes type and size and has no source to read from.
QpsBindOutEntry *qso_descriptor(int type, int size, uint16_t flags)
{
    auto *e = qso_new<QpsBindOutEntry>();
    if (e) {
        e->type = static_cast<uint8_t>(type);
        e->size = static_cast<uint16_t>(size);
        e->flags = flags;
    }
    return e;
}

// The size of a subquery's output column in its top row.
int qso_subquery_size(const QpsColumn *c)
{
    // Without a dictionary column the size is 4. A sum or average of types 1 to 3 takes 4 bytes
    // and one of a float 8; otherwise the column size counts times its depth, where a depth below
    // 1 counts as 1.
    if (!(c->flags & 0x01) || !c->column)
        return 4;
    int depth = c->column->depth > 1 ? c->column->depth : 1;
    switch (qso_aggregate(c)) {
    case QSO_SUM: case QSO_AVG:
        if (c->column->type >= 1 && c->column->type <= 3)
            return 4;
        if (c->column->type == DBS_T_FLOAT)
            return 8;
        return c->column->size * depth;
    case QSO_COUNT: case QSO_EXISTS: return 4;
    default: return c->column->size * depth;
    }
}

// Opens the top view's result set over its bind entries: ordered by the
// part's ORDER BY, or grouped by its GROUP BY with its aggregates.
int qso_open_top_rds(QpsSelect *p, QpView *v)
{
    // The bind entries must exist before this runs, since the columns of the result set are laid
    // out from them without gaps: sizes 4, 8 and 2 get the offsets 0, 4 and 12 and a row of 14
    // bytes. Aggregates are noted by their position counted from 0.
    int n = v->top_bind_count;
    std::vector<RdsColumn> cols(static_cast<size_t>(n > 0 ? n : 1));
    int offset = 0;
    std::vector<RdsGroupEntry> aggr;
    for (int i = 0; i < n; ++i) {
        const QpsTopBind &b = v->top_binds[i];
        RdsColumn &c = cols[static_cast<size_t>(i)];
        c.type = b.value ? qso_rds_type(b.value->type) : RDS_LONG;
        c.size = static_cast<uint16_t>(b.size > 0 ? b.size : 4);
        c.offset = static_cast<uint16_t>(offset);
        c.dept = 1;
        offset += c.size;
        if (b.aggregate)
            aggr.push_back({static_cast<int16_t>(i), static_cast<int16_t>(b.aggregate)});
    }
    if (offset > RDS_MAX_SIZE) {
        qps_error("Row of %d bytes exceeds the result set's limit", offset);
        return -1;
    }
    Rds *r = rds_open(0, offset, n, cols.data(), p->query->mal_id, RDS_INDEXED | RDS_SEQUENTIAL | RDS_STATES);
    if (!r)
        return -1;
    r->next = p->query->result_sets;
    p->query->result_sets = r;
    if (v->flags & QPV_GROUPBY) {
        std::vector<int16_t> group;
        for (int i = 0; i < p->nr_group; ++i)
            group.push_back(static_cast<int16_t>(p->group[i]));
        // The group list ends with a 0, which is free for this because columns are numbered from
        // 1. Without GROUP BY a null list is passed along with the aggregates.
        group.push_back(0);
        if (rds_set_group(r, p->nr_group ? group.data() : nullptr, static_cast<int>(aggr.size()), aggr.data()) < 0)
            return -1;
    }
    if (p->nr_order && (v->flags & QPV_ORDERBY)) {
        std::vector<int16_t> order;
        // The sign carries the direction: ORDER BY 2 DESC, 1 becomes -2, 1 and the closing 0.
        for (int i = 0; i < p->nr_order; ++i)
            order.push_back(static_cast<int16_t>(p->order[i].descending ? -p->order[i].column : p->order[i].column));
        order.push_back(0);
        if (rds_set_order(r, order.data()) < 0)
            return -1;
    }
    v->result = r;
    return 0;
}

// The column of the same dictionary column that the table view delivers.
QpsColumn *qso_delivered_column(const QpsColumn *c)
{
    // Besides naming the same dictionary column, the candidate must not be an aggregate itself and
    // must have a bind entry. Null means that the table view delivers no such column yet.
    for (QpsColumn *x = c->table ? c->table->columns : nullptr; x; x = x->next)
        if (x->column == c->column && !(x->flags & 0x02) && qps_bind_of_column(x))
            return x;
    return nullptr;
}

}  // namespace

int top_view_bind(QpsSelect *p)
{
    // This gives each output column a source, a size, an aggregate function when grouping, and a
    // place in the top row. It has to run after the table views exist, because the sources are
    // their bind entries.
    QpView *v = p ? p->top_view : nullptr;
    if (!v)
        return -1;
    QpsQuery *q = p->query;
    bool grouping = (v->flags & QPV_GROUPBY) != 0;
    bool main_part = !(p->flags & (QPS_SEL_SUBQUERY | QPS_SEL_EXISTS));
    std::vector<QpsColumn *> extra;
    if (grouping)
        for (QpsGroupedColumn *g = p->grouped; g; g = g->next) {
            bool out = false;
            for (int i = 0; i < p->nr_outcols && !out; ++i)
                out = p->outcols[i] == g->column;
            // Grouped columns that are not among the outputs, such as aggregates named in HAVING,
            // get extra places behind the output columns. A column that already has a bind entry
            // needs none.
            if (!out && g->column && (!g->column->column || !qps_bind_of_column(g->column)))
                extra.push_back(g->column);
        }
    int n = p->nr_outcols + static_cast<int>(extra.size());
    auto *binds = qso_new<QpsTopBind>(static_cast<size_t>(n > 0 ? n : 1));
    if (!binds)
        return -1;
    for (int i = 0; i < p->nr_outcols; ++i) {
        QpsColumn *c = p->outcols[i];
        QpsTopBind &b = binds[i];
        // Such an entry stays zero, so it takes up no room in the row.
        if (!c || is_map_io_col(c))
            continue;
        b.column = c;
        int cls = qso_aggregate(c);
        if (qso_outkind(c) == QPS_OUT_COMPNR) {
            QpView *tv = qso_view_of_table(c->table);
            if (!tv || !tv->company_binds || tv->company_binds->count < 1) {
                QSO_ILLEGAL();
                return -1;
            }
            // A company number comes from the first company bind of the table's view, not from a
            // column of the row.
            b.value = &tv->company_binds->entries[0];
        } else if (cls == QSO_COUNT || cls == QSO_EXISTS) {
            if (!grouping) {
                QSO_ILLEGAL();
                return -1;
            }
            b.value = qso_descriptor(DBS_T_LONG, 4, static_cast<uint16_t>(c->flags));
        } else {
            QpsColumn *plain = c;
            if (c->flags & 0x02) {
                // An aggregate reads the plain column its table view delivers.
                plain = qso_delivered_column(c);
                if (!plain)
                    plain = qps_column(c->table, nullptr, 0, c->column);
                if (!plain) {
                    dbs_exception(QS_OPTIM_SOURCE, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR,
                                  c->column ? c->column->name : (c->name ? c->name : ""));
                    return -1;
                }
            }
            b.value = qps_bind_of_column(plain);
            if (!b.value) {
                QSO_ILLEGAL();
                return -1;
            }
        }
        if (!b.value)
            return -1;
        b.aggregate = grouping ? qso_group_function(c, qso_rds_type(b.value->type)) : 0;
        // The main part follows the sizes declared for the query's output, multiplied by the
        // depth: size 4 and depth 3 give 12 bytes. Subqueries use their own rule, and a size that
        // is not positive falls back to that of the source.
        if (main_part && q->outcols && i < q->nr_outcols) {
            const RdsColumn &oc = q->outcols[i];
            b.size = oc.size * (oc.dept > 1 ? oc.dept : 1);
        } else if (!main_part) {
            b.size = qso_subquery_size(c);
        } else {
            b.size = b.value->size;
        }
        if (b.size <= 0)
            b.size = b.value->size;
    }
    for (size_t i = 0; i < extra.size(); ++i) {
        QpsColumn *c = extra[i];
        QpsTopBind &b = binds[p->nr_outcols + static_cast<int>(i)];
        int type = c->column ? static_cast<int>(c->column->type) : static_cast<int>(DBS_T_LONG);
        int size = c->column ? get_base_column_size(c->column) : 4;
        int cls = qso_aggregate(c);
        b.column = c;
        if ((c->flags & 0x01) && c->column && cls != QSO_COUNT && cls != QSO_EXISTS) {
            // An aggregate only HAVING names is taken, like one of the output
            // columns, from the plain column its table view delivers, so that
            // the group's row holds its value.
            QpsColumn *plain = qso_delivered_column(c);
            if (!plain)
                plain = qps_column(c->table, nullptr, 0, c->column);
            b.value = plain ? qps_bind_of_column(plain) : nullptr;
            if (!b.value) {
                QSO_ILLEGAL();
                return -1;
            }
            b.size = b.value->size;
            b.aggregate = qso_group_function(c, qso_rds_type(b.value->type));
            continue;
        }
        if (!(c->flags & 0x01) || cls == QSO_COUNT) {
            type = DBS_T_LONG;
            size = 4;
        } else if (cls == QSO_SUM || cls == QSO_AVG) {
            bool whole = type >= 1 && type <= 3;
            type = whole ? DBS_T_LONG : DBS_T_DOUBLE;
            size = whole ? 4 : 8;
        }
        b.value = qso_descriptor(type, size, static_cast<uint16_t>(c->flags));
        if (!b.value)
            return -1;
        b.size = size;
        b.aggregate = qso_group_function(c, qso_rds_type(type));
    }
    // The values lie side by side from the start of the row, and grouping adds 4 bytes after them.
    // Sizes 4 and 8 get the positions 0 and 4 in a row of 16 bytes when grouping, of 12 otherwise.
    long total = grouping ? 4 : 0;
    for (int i = 0; i < n; ++i)
        total += binds[i].size;
    auto *row = qso_new<unsigned char>(static_cast<size_t>(total > 0 ? total : 1));
    if (!row)
        return -1;
    long pos = 0;
    for (int i = 0; i < n; ++i) {
        binds[i].position = row + pos;
        pos += binds[i].size;
    }
    // The view receives the entries at the very end, so a failure further up leaves it without
    // half-filled ones.
    v->top_binds = binds;
    v->top_bind_count = n;
    v->output = row;
    return 0;
}

int qps_make_top(QpsSelect *p)
{
    QpView *v = p ? p->top_view : nullptr;
    if (!v)
        return -1;
    // A view with this flag is left exactly as it is.
    if (v->flags & QPV_DB_PATH)
        return 0;
    QpsQuery *q = p->query;
    bool subquery = (p->flags & (QPS_SEL_SUBQUERY | QPS_SEL_EXISTS)) != 0;
    v->flags |= QPV_TOP;
    if ((q->flags & QPS_PREPARED) && !(p->flags & QPS_SEL_SUBQUERY))
        v->flags |= QPV_PREPARED;
    // The kinds exclude each other, so the old kind bits are cleared before the new one is set.
    // The end of this function relies on it, as it asks whether a kind is set at all.
    if (p->flags & QPS_SEL_EXISTS)
        v->flags = (v->flags & ~QPV_KIND) | QPV_EXISTS;
    if (!subquery)
        v->row_limit = q->nr_rows;
    if (p->flags & QPS_SEL_AGGREGATED) {
        // An average is a sum over a count: without a COUNT of its own the
        // part gets a hidden one.
        bool avg = false, count = false;
        for (int i = 0; i < p->nr_outcols; ++i) {
            avg |= qso_aggregate(p->outcols[i]) == QSO_AVG;
            count |= qso_aggregate(p->outcols[i]) == QSO_COUNT;
        }
        for (QpsGroupedColumn *g = p->grouped; g; g = g->next) {
            avg |= qso_aggregate(g->column) == QSO_AVG;
            count |= qso_aggregate(g->column) == QSO_COUNT;
        }
        if (avg && !count && p->tables) {
            QpsColumn *c = qps_column(p->tables, nullptr, 7, nullptr);
            auto *g = qso_new<QpsGroupedColumn>();
            if (!c || !g)
                return -1;
            // The hidden count joins the grouped columns before top_view_bind runs, because that
            // is where it picks up columns outside the output list. The output itself does not
            // change.
            g->column = c;
            g->next = p->grouped;
            p->grouped = g;
            if (qso_trace(QPS_DBG_VIEWS))
                qps_dump(0, "Hidden COUNT for AVG in %s\n", p->tables->name);
        }
    }
    // The binds come before the result set, since qso_open_top_rds reads the types and sizes from
    // them.
    if (top_view_bind(p) < 0)
        return -1;
    if (subquery) {
        if (p->flags & QPS_SEL_EXISTS) {
            v->result_operand = qps_plan_operand(QP_LONG, nullptr);
            if (!v->result_operand)
                return -1;
        } else {
            QpsColumn *c = p->nr_outcols > 0 ? p->outcols[0] : nullptr;
            // These defaults, a long of 4 bytes, hold for output kinds the switch does not treat,
            // and for a column without a dictionary entry.
            int type = RDS_LONG, size = 4;
            switch (qso_outkind(c)) {
            case 0x08:
                if (c->column) {
                    switch (c->column->type) {
                    case 1: case 2: type = c->column->type; break;
                    case 3: case 7: case 12: type = RDS_LONG; break;
                    case 4: type = RDS_FLOAT; break;
                    case 5: type = RDS_DOUBLE; break;
                    default: type = RDS_STRING; break;
                    }
                    size = get_base_column_size(c->column);
                }
                break;
            case 0x18: type = RDS_DOUBLE; size = 8; break;
            default: break;
            }
            if (p->flags & QPS_SEL_IN) {
                // A subquery after IN delivers a set. The type and size worked out above are those
                // of its elements, and the set joins the query's result sets.
                v->flags = (v->flags & ~QPV_KIND) | QPV_SET;
                Rds *set = rds_open_set(size, type, 1);
                if (!set)
                    return -1;
                set->next = q->result_sets;
                q->result_sets = set;
                v->result_operand = qps_plan_operand(QP_SET, set);
            } else if (p->flags & QPS_SEL_COMPARE) {
                // A subquery in a comparison delivers one value, held in a typed bind variable, so
                // the type and length are known before a row is read.
                v->flags = (v->flags & ~QPV_KIND) | QPV_SINGLE;
                auto *b = qso_new<QpsBind>();
                if (!b)
                    return -1;
                b->type = static_cast<int16_t>(rdstype_to_dbstype(type));
                b->length = static_cast<int16_t>(size);
                b->flags = QPS_BIND_TYPED;
                v->result_operand = qps_plan_operand(QPS_BINDVAR, b);
            } else {
                QSO_ILLEGAL();
                return -1;
            }
            if (!v->result_operand)
                return -1;
        }
    }
    if (v->flags & QPV_GROUPBY) {
        // Groups have to be gathered in a result set, which takes care of an ORDER BY as well. The
        // view is marked as keeping its rows only if it has no other kind; a subquery keeps the
        // one set above.
        if (qso_open_top_rds(p, v) < 0)
            return -1;
        if (!(v->flags & QPV_KIND))
            v->flags |= QPV_KEPT;
        v->having = p->having;
    } else if (v->flags & (QPV_ORDERBY | QPV_PREPARED)) {
        // Sorting and prepared queries need the rows kept as well. Without either, and without a
        // kind of its own, the view passes its rows on directly and no result set is opened.
        if (qso_open_top_rds(p, v) < 0)
            return -1;
        if (!(v->flags & QPV_KIND))
            v->flags |= QPV_KEPT;
    } else if (!(v->flags & QPV_KIND)) {
        v->flags |= QPV_ROWS;
    }
    return 0;
}
