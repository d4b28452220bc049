// Query permissions from roles: the database roles of the user, as the
// driver keeps them (dbs_roles.h), turned into conditions of the query.
//
// Where a table has no company-dependent entries and no outer reference,
// its role conditions are ANDed into the WHERE clause of its select part
// and filter rows like any other condition. Otherwise the condition is held
// in the permission step of the table's view and rebuilt whenever the
// search reads the table in another company. A condition is never dropped
// for want of memory: a table whose condition cannot be built is read as a
// table without read permission, and the query fails with 501.
//
// Role conditions are trees of the expression language's tokens; the
// comparisons and arithmetic map onto the query's operators, constants
// become bind variables, names become columns of the table.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qs.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_srch.h"

namespace {

constexpr const char *QS_PERM_SOURCE = "lib/qp/qs_perm";
// An entry stored under this company number holds in every company, so
// compnr_dependent_perm_defined does not count it as company-dependent.
constexpr uint16_t EVERY_COMPANY = 65535;

// Both user types bypass the role checks: each public step that asks this builds no condition,
// filters no row and allows every action.
bool super_user() { return user_info.usertype == 'S' || user_info.usertype == 0; }

// The query whose memory the conditions are built in, and whether an
// allocation failed while they were.
QpsQuery *perm_query;
// A null from the builders below can mean no memory or merely a name that is no column, and this
// flag tells the two apart. PermScope does not save it. Whoever starts a build clears it first and
// must test it before trusting a null condition or an answer of 1.
bool perm_failed;

// With no query set there is no memory id to allocate under, and that counts as a failed
// allocation too. The memory comes back zeroed, so callers fill in only the fields that differ
// from zero.
void *perm_alloc(size_t n)
{
    void *p = perm_query ? mal_allocater(static_cast<long>(n), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                                         perm_query->mal_id)
                         : nullptr;
    if (!p)
        perm_failed = true;
    return p;
}
template <typename T> T *perm_new() { return static_cast<T *>(perm_alloc(sizeof(T))); }

// Restoring the saved query in the destructor covers every early return, and scopes can nest:
// get_perm_for_table opens one inside that of its callers.
struct PermScope {
    QpsQuery *saved;
    explicit PermScope(QpsQuery *q) : saved(perm_query) { perm_query = q; }
    ~PermScope() { perm_query = saved; }
};

QpsQuery *query_of(QpsTable *t) { return t && t->select ? t->select->query : Qps_top; }

// The roles of the user, in the client's order.
template <typename F> bool each_role(F f)
{
    // The roles are collected before any callback runs, because rpl_get_role walks by call (1
    // starts, 0 continues) and a callback should not meet a walk that is half done. The result is
    // true as soon as one callback returns true; for a user without roles it is false.
    std::vector<Role *> roles;
    for (Role *r = rpl_get_role(ROLE_TABLE, 1); r; r = rpl_get_role(ROLE_TABLE, 0))
        roles.push_back(r);
    for (Role *r : roles)
        if (f(r))
            return true;
    return false;
}

QpOperand *operand(int kind, void *data)
{
    auto *o = perm_new<QpOperand>();
    if (o) {
        o->kind = kind;
        o->data = data;
    }
    return o;
}

// Takes ownership of the value: when either allocation fails the value is freed here, so the
// caller must not free it again.
QpOperand *bind_over(QpOperand *value)
{
    if (!value)
        return nullptr;
    auto *b = perm_new<QpsBind>();
    if (!b) {
        free_operand(value);
        return nullptr;
    }
    b->value = value;
    QpOperand *o = operand(QPS_BINDVAR, b);
    if (!o) {
        free_operand(value);
        mal_free(b);
    }
    return o;
}

// Owns both operands from the call on, and frees them when there is no memory for the condition or
// its node. A new leaf is tagged as an AND member; join retags it when it goes into an OR list.
QpExprNode *leaf(int oper, QpOperand *left, QpOperand *right)
{
    auto *c = perm_new<QpCondition>();
    auto *n = c ? perm_new<QpExprNode>() : nullptr;
    if (!n) {
        if (c)
            mal_free(c);
        free_operand(left);
        free_operand(right);
        return nullptr;
    }
    c->oper = oper;
    c->left = left;
    c->right = right;
    make_qps_bind(left, right);
    make_qps_bind(right, left);
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = c;
    return n;
}

// A leaf over the table's representative column: "<>" itself is false for
// every row, "=" itself true.
QpExprNode *dummy_leaf(QpsTable *t, int oper)
{
    // qps_dummy_col does not allocate through perm_alloc, so its failure has to be recorded by
    // hand. Otherwise transform_perm_tree would return null without perm_failed, and the entry
    // would be lost silently.
    QpsColumn *c = qps_dummy_col(t, 0);
    if (!c) {
        perm_failed = true;
        return nullptr;
    }
    QpOperand *a = operand(QPS_COL, c), *b = a ? operand(QPS_COL, c) : nullptr;
    if (!b) {
        free_operand(a);
        return nullptr;
    }
    return leaf(oper, a, b);
}

// Joins two lists at one level (QP_NODE_AND or QP_NODE_OR).
QpExprNode *join(QpExprNode *a, QpExprNode *b, uint8_t level)
{
    // A null list is the neutral element: the other list comes back unchanged, whatever the level.
    // Callers for whom null means "all rows" must therefore test for it before joining. Both lists
    // belong to join, which frees them if it fails.
    if (!a)
        return b;
    if (!b)
        return a;
    // All nodes of one list carry the same level. A list already at the level is used as it is, a
    // single node is retagged, and a longer list of the other level goes under a new node.
    // Example: OR-joining the list "a = 1 AND b = 2" with the leaf "c = 3" wraps the first two and
    // retags the third, giving (a = 1 AND b = 2) OR c = 3.
    auto member = [level](QpExprNode *x) -> QpExprNode * {
        if ((x->flags & QP_NODE_KIND) == level)
            return x;
        if (!x->next) {
            x->flags = static_cast<uint8_t>((x->flags & ~QP_NODE_KIND) | level);
            return x;
        }
        auto *w = perm_new<QpExprNode>();
        if (!w)
            return nullptr;
        w->flags = level;
        w->child = x;
        return w;
    };
    QpExprNode *ma = member(a), *mb = member(b);
    if (!ma || !mb) {
        if (ma != a && ma)
            mal_free(ma);
        free_expr_node(a);
        free_expr_node(b);
        return nullptr;
    }
    QpExprNode *end = ma;
    while (end->next)
        end = end->next;
    end->next = mb;
    return ma;
}

// A lower answer is the stricter one, so where two companies are involved both must grant what is
// returned.
int min_answer(int a, int b) { return a < b ? a : b; }

// The entries of a level: the group stored under its key.
DbsPermEntry *entries(Role *role, QpsTable *t, int company, int level)
{
    return dbs_get_perm_from_role(role, t->dictionary ? t->dictionary->table : t->name, company, level);
}

const char *table_name(QpsTable *t) { return t->dictionary ? t->dictionary->table : t->name; }

// The plain level: the first entry of levels 7 to 14, 1 without one.
int plain_level(Role *role, QpsTable *t, int company)
{
    // The search ends at the first level that has an entry, even if that entry's own level is 1. A
    // lower-numbered key thus overrides the higher ones, whether it grants more or less than they
    // do.
    for (int level = 7; level <= 14; ++level)
        if (DbsPermEntry *e = entries(role, t, company, level))
            return e->level;
    return 1;
}

// Allocation failed: the table is read as one without read permission and
// the query is failed with 501.
int perm_memory_failure(QpsTable *t)
{
    // Setting the no-read flag makes the failure close the table rather than leave it unfiltered.
    // The return value is always -1, so callers can pass it straight on.
    if (t)
        t->flags |= QPS_TBL_NO_READ;
    qps_errno(501);
    qps_errmsg("%s", "Memory error while adding the role permissions");
    log_mesg(QS_PERM_SOURCE, __LINE__, "Permission", 501, "No memory for the permissions of table %s",
             t ? table_name(t) : "");
    return -1;
}

}  // namespace

// ------------------------------------------------------------ stand-in's calls

int qps_compnr_permissions(QpsQuery *q)
{
    if (!q)
        return 0;
    // The order matters: qps_init_permissions sets the flag by which can_add_perm_to_where_clause
    // decides where a table's condition goes.
    if (qps_init_permissions(q) < 0)
        return -1;
    return qps_add_perm_to_where_clause(q);
}

// ------------------------------------------------------------ 1, 2: where clause

int compnr_dependent_perm_defined(Role *role, const char *name, int level)
{
    // Levels 1 to 4 go from the full table name to its first five characters, its first two, and
    // "*" for all tables. For "abcde123" the keys are "abcde123", "abcde", "ab" and "*".
    char key[16];
    switch (level) {
    case 1: std::snprintf(key, sizeof key, "%s", name); break;
    case 2: std::snprintf(key, sizeof key, "%.*s", 5, name); break;
    case 3: std::snprintf(key, sizeof key, "%.*s", 2, name); break;
    case 4: std::snprintf(key, sizeof key, "*"); break;
    default: return 0;
    }
    void **slot = rpl_get_perm_from_role(role, key);
    for (auto *e = slot ? static_cast<DbsPermEntry *>(*slot) : nullptr; e; e = e->next_in_list)
        if (e->company != EVERY_COMPANY)
            return 1;
    return 0;
}

// Marks each table for which some role has a company-dependent entry under one of the four keys.
// One such entry is enough, so the search stops at the first; a table already marked is skipped,
// and no mark is removed here.
int qps_init_permissions(QpsQuery *q)
{
    for (QpsSelect *p = q->parts; p; p = p->next)
        for (QpsTable *t = p->tables; t; t = t->next) {
            if (t->flags & QPS_TBL_COMPNR_PERMS)
                continue;
            const char *name = table_name(t);
            each_role([&](Role *r) {
                for (int level = 1; level <= 4; ++level)
                    if (compnr_dependent_perm_defined(r, name, level)) {
                        t->flags |= QPS_TBL_COMPNR_PERMS;
                        return true;
                    }
                return false;
            });
        }
    return 0;
}

// With an outer reference a refused row must still appear with its columns nullified, which a
// WHERE condition could not do, as it would drop the row. A QP_REF_SKIP reference drops such rows
// anyway, so its condition can go into the WHERE clause.
int can_add_perm_to_where_clause(QpsTable *t)
{
    if (t->flags & QPS_TBL_COMPNR_PERMS)
        return 0;
    return !t->ref_expr || t->ref_expr->oper == QP_REF_SKIP;
}

int qps_add_perm_to_where_clause(QpsQuery *q)
{
    if (super_user()) {
        q->flags |= QPS_PERM_IN_WHERE;
        return 0;
    }
    PermScope scope(q);
    // The flag is cleared first and set again only if every table of every part had its condition
    // placed in the WHERE clause. One table left to the permission step, or one memory failure,
    // keeps it off.
    q->flags &= static_cast<uint16_t>(~QPS_PERM_IN_WHERE);
    bool all = true;
    int rc = 0;
    for (QpsSelect *p = q->parts; p; p = p->next)
        for (QpsTable *t = p->tables; t; t = t->next) {
            if (!can_add_perm_to_where_clause(t)) {
                all = false;
                continue;
            }
            perm_failed = false;
            QpExprNode *cond = nullptr;
            // Company 0 serves for both arguments because tables with company-dependent entries
            // were sorted out above, so the answer is the same in every company.
            int r = get_perm_for_table(t, 0, 0, &cond);
            // perm_failed is tested before the answer, since get_perm_for_table also answers 1
            // when memory ran out. For a real 1 the false condition makes the part return no rows,
            // in addition to the flag.
            if (!perm_failed && r == 1) {
                t->flags |= QPS_TBL_NO_READ;
                free_expr_node(cond);
                cond = build_FALSE_node(t);
            }
            if (!perm_failed && cond)
                p->where = ANDexpr(p->where, cond);
            if (perm_failed) {
                rc = perm_memory_failure(t);
                all = false;
            }
        }
    if (all)
        q->flags |= QPS_PERM_IN_WHERE;
    return rc;
}

// ------------------------------------------------------------ 3: conditions

int get_perm_cond(Role *role, QpsTable *t, int company, int level, QpExprNode **allow, QpExprNode **deny)
{
    *allow = *deny = nullptr;
    // Entries of level 1 are denials: their conditions are negated and ANDed, so a row must escape
    // each of them. The others are allows and are ORed. Denials on "x = 3" and "x = 4" give x <> 3
    // AND x <> 4, while allows on "x = 1" and "x = 2" give x = 1 OR x = 2. Entries without a
    // condition tree are passed over.
    for (DbsPermEntry *e = entries(role, t, company, level); e && !perm_failed; e = e->next_alternative) {
        if (!e->condition || !e->condition->tree)
            continue;
        bool negate = e->level == 1;
        QpExprNode *c = transform_perm_tree(t, e->condition->tree, negate);
        if (!c)
            break;
        if (negate)
            *deny = ANDexpr(*deny, c);
        else
            *allow = ORexpr(*allow, c);
    }
    if (perm_failed) {
        free_expr_node(*allow);
        free_expr_node(*deny);
        *allow = *deny = nullptr;
        return -1;
    }
    return 0;
}

// Level 5 outranks level 6, which outranks the plain level. a5 and a6 are the allows, d5 and d6
// the denials already negated. Without a plain grant the result is a5 OR (a6 AND d5); with one it
// is ((a6 OR d6) AND d5) OR a5. The answer is 1 for no read and 2 for read, where a null condition
// with 2 means all rows.
int get_perm_from_role_for_compnr(QpsTable *t, int company, Role *role, QpExprNode **condition)
{
    *condition = nullptr;
    QpExprNode *a5, *d5, *a6, *d6;
    get_perm_cond(role, t, company, 5, &a5, &d5);
    get_perm_cond(role, t, company, 6, &a6, &d6);
    if (perm_failed) {
        for (QpExprNode *x : {a5, d5, a6, d6})
            free_expr_node(x);
        return 1;
    }
    int p = plain_level(role, t, company);
    if (p == 1) {
        QpExprNode *c = a5;
        // Without level 6 allows the denials of level 5 must go. ANDexpr would hand back d5 alone,
        // and ORing that in would grant every row that is merely not denied.
        if (a6)
            c = ORexpr(c, ANDexpr(a6, d5));
        else
            free_expr_node(d5);
        // With nothing granted by the plain level, rows denied at level 6 are already refused, so
        // these conditions have nothing to take away.
        free_expr_node(d6);
        *condition = c;
        return c ? 2 : 1;
    }
    QpExprNode *g = nullptr;
    // Without level 6 denials the plain level already grants every row at this stage, and keeping
    // a6 would narrow that to the rows it names. With a denial of x < 5 and an allow of x = 2, g
    // becomes x = 2 OR x >= 5.
    if (d6)
        g = ORexpr(a6, d6);
    else
        free_expr_node(a6);
    // A null gd means that every row is granted. Joining a5 to it would return a5 alone and
    // restrict the table to those rows, so a5 is freed instead.
    QpExprNode *gd = ANDexpr(g, d5);
    *condition = gd ? ORexpr(gd, a5) : nullptr;
    if (!gd)
        free_expr_node(a5);
    return 2;
}

int get_perm_from_role(QpsTable *t, int company1, int company2, Role *role, QpExprNode **condition)
{
    QpExprNode *c1 = nullptr;
    int r1 = get_perm_from_role_for_compnr(t, company1, role, &c1);
    int r2 = r1;
    // The second company is looked up only if the first grants something and differs from it. A
    // row must pass the conditions of both, and a company without a condition adds none; if either
    // refuses, no condition is kept.
    if (r1 != 1 && company2 != company1) {
        QpExprNode *c2 = nullptr;
        r2 = get_perm_from_role_for_compnr(t, company2, role, &c2);
        if (r2 == 1) {
            free_expr_node(c1);
            free_expr_node(c2);
            c1 = nullptr;
        } else {
            c1 = ANDexpr(c1, c2);
        }
    }
    *condition = c1;
    return min_answer(r1, r2);
}

// Roles add up: a row is readable if one role grants it, so the conditions of the roles are ORed.
// The answer stays 1 if no role grants anything, which includes a user without roles. It is also 1
// when memory ran out, so callers must look at perm_failed first. The caller owns the condition.
int get_perm_for_table(QpsTable *t, int company1, int company2, QpExprNode **condition)
{
    PermScope scope(perm_query ? perm_query : query_of(t));
    perm_failed = false;
    int result = 1;
    QpExprNode *gathered = nullptr;
    *condition = nullptr;
    each_role([&](Role *role) {
        QpExprNode *c = nullptr;
        int r = get_perm_from_role(t, company1, company2, role, &c);
        if (perm_failed) {
            free_expr_node(c);
            return true;
        }
        if (r == 1) {
            free_expr_node(c);
            return false;
        }
        if (r > result)
            result = r;
        // All rows are readable through this role, so what earlier roles contributed is dropped
        // and later roles need not be asked.
        if (!c) {
            // This role allows the rows without a condition.
            free_expr_node(gathered);
            gathered = nullptr;
            return true;
        }
        gathered = ORexpr(gathered, c);
        return false;
    });
    if (perm_failed) {
        free_expr_node(gathered);
        return 1;
    }
    *condition = gathered;
    return result;
}

// ------------------------------------------------------------ 4, 5: trees into conditions

int translate_perm_node_operator(const PermTreeNode *node, int negate)
{
    // Negation turns a comparison into its complement, not its mirror image: "<=" becomes ">" and
    // "<" becomes ">=". The arithmetic operators ignore the flag, because they yield values and
    // only the comparison above them is reversed.
    switch (node->oper) {
    case YY_T_EQ: return negate ? QP_NE : QP_EQ;
    case YY_T_NE: return negate ? QP_EQ : QP_NE;
    case YY_T_LE: return negate ? QP_GT : QP_LE;
    case YY_T_GE: return negate ? QP_LT : QP_GE;
    case YY_T_LT: return negate ? QP_GE : QP_LT;
    case YY_T_GT: return negate ? QP_LE : QP_GT;
    case YY_T_PLUS: return QP_ADD;
    case YY_T_MINUS: return QP_SUB;
    case YY_T_CONCAT: return QP_CAT;
    case YY_T_TIMES: return QP_MUL;
    case YY_T_DIVIDE: return QP_DIV;
    case YY_T_REMAINDER: return QP_MOD;
    }
    qps_dump(0, "Illegal condition at %s:%d\n", QS_PERM_SOURCE, __LINE__);
    return 0;
}

// An operand, or none (perm_failed tells a missing column from no memory).
QpOperand *fill_operand_out_of_perm_node(QpsTable *t, int32_t kind, const PermOperand &side, int negate)
{
    switch (kind) {
    case PERM_OPND_LONG: {
        QpOperand *c = operand(QP_LONG, nullptr);
        if (!c)
            return nullptr;
        c->lval = side.l;
        c->extra = 4;
        return bind_over(c);
    }
    case PERM_OPND_DOUBLE: {
        auto *d = perm_new<QpDoubleValue>();
        QpOperand *c = d ? operand(QP_DOUBLE, d) : nullptr;
        if (!c) {
            if (d)
                mal_free(d);
            return nullptr;
        }
        d->digits = 8;
        d->rounding = 1;
        d->value = side.d;
        c->extra = 4;
        return bind_over(c);
    }
    case PERM_OPND_STRING: {
        size_t n = std::strlen(side.text) + 1;
        auto *text = static_cast<char *>(perm_alloc(n));
        QpOperand *c = text ? operand(QP_STRING, text) : nullptr;
        if (!c) {
            if (text)
                mal_free(text);
            return nullptr;
        }
        std::memcpy(text, side.text, n);
        c->extra = 4;
        return bind_over(c);
    }
    case PERM_OPND_NAME: {
        // Only base columns of the table can be used. Any other name gives null with perm_failed
        // unset, which transform_perm_tree reads as a comparison that cannot hold, whereas failing
        // to get the query column for a valid name counts as no memory.
        DbsColumn *dc = t->dictionary ? search_column(t->dictionary, side.text) : nullptr;
        QpsColumn *c = dc && (dc->flags & DBS_C_BASE) ? qps_column(t, side.text, 0, dc) : nullptr;
        if (dc && (dc->flags & DBS_C_BASE) && !c)
            perm_failed = true;
        return c ? operand(QPS_COL, c) : nullptr;
    }
    case PERM_OPND_TREE: {
        const PermTreeNode *n = side.node;
        // The right side is built only after the left one succeeded. A null from either side frees
        // what was built and passes up, so one unknown name deep in an expression makes the whole
        // comparison one without a value.
        QpOperand *l = fill_operand_out_of_perm_node(t, n->left_kind, n->left, negate);
        QpOperand *r = l ? fill_operand_out_of_perm_node(t, n->right_kind, n->right, negate) : nullptr;
        auto *e = r ? perm_new<QpsSubExpr>() : nullptr;
        QpOperand *o = e ? operand(QP_SUBEXPR, e) : nullptr;
        if (!o) {
            free_operand(l);
            free_operand(r);
            if (e)
                mal_free(e);
            return nullptr;
        }
        e->oper = static_cast<uint8_t>(translate_perm_node_operator(n, negate));
        e->op[0] = l;
        e->op[1] = r;
        make_qps_bind(l, r);
        make_qps_bind(r, l);
        return o;
    }
    }
    return nullptr;
}

// The negation is pushed down to the comparisons instead of being kept as an operator. A null
// result for a tree that is not null means that memory ran out, and whatever had been built is
// freed by then.
QpExprNode *transform_perm_tree(QpsTable *t, const PermTreeNode *tree, int negate)
{
    if (!tree)
        return nullptr;
    if (tree->oper == YY_T_OR || tree->oper == YY_T_AND) {
        if (tree->left_kind != PERM_OPND_TREE || tree->right_kind != PERM_OPND_TREE) {
            // "and" and "or" of plain values: no condition the query can take.
            return negate ? dummy_leaf(t, QP_EQ) : build_FALSE_node(t);
        }
        QpExprNode *a = transform_perm_tree(t, tree->left.node, negate);
        QpExprNode *b = a ? transform_perm_tree(t, tree->right.node, negate) : nullptr;
        if (!b) {
            free_expr_node(a);
            return nullptr;
        }
        // De Morgan's rule: under negation OR and AND change places while both sides are negated.
        // A denial of "x = 1 or y = 2" becomes x <> 1 AND y <> 2.
        bool as_or = (tree->oper == YY_T_OR) != (negate != 0);
        return as_or ? ORexpr(a, b) : ANDexpr(a, b);
    }
    QpOperand *l = fill_operand_out_of_perm_node(t, tree->left_kind, tree->left, negate);
    QpOperand *r = l ? fill_operand_out_of_perm_node(t, tree->right_kind, tree->right, negate) : nullptr;
    if (!r) {
        free_operand(l);
        if (perm_failed)
            return nullptr;
        // A name that is no column of the table has no value: the
        // comparison never holds, so its negation always does.
        return negate ? dummy_leaf(t, QP_EQ) : build_FALSE_node(t);
    }
    return leaf(translate_perm_node_operator(tree, negate), l, r);
}

QpExprNode *build_FALSE_node(QpsTable *t) { return dummy_leaf(t, QP_NE); }

QpExprNode *ANDexpr(QpExprNode *a, QpExprNode *b) { return join(a, b, QP_NODE_AND); }
QpExprNode *ORexpr(QpExprNode *a, QpExprNode *b) { return join(a, b, QP_NODE_OR); }

// Frees an operand together with what it owns, going down through bind variables and
// subexpressions. Null is accepted, so the error paths can pass operands that were never built.
// For an unknown kind the data is left alone and only the operand goes.
void free_operand(QpOperand *o)
{
    if (!o)
        return;
    switch (o->kind) {
    case QP_STRING:
    case QP_DOUBLE:
        if (o->data)
            mal_free(o->data);
        break;
    case QPS_BINDVAR:
        if (auto *b = static_cast<QpsBind *>(o->data)) {
            free_operand(b->value);
            mal_free(b);
        }
        break;
    case QP_SUBEXPR:
        if (auto *e = static_cast<QpsSubExpr *>(o->data)) {
            free_operand(e->op[0]);
            free_operand(e->op[1]);
            mal_free(e);
        }
        break;
    case QP_LONG:
    case QPS_COL:
        // A column stays in its table's list; only the operand goes.
        break;
    default:
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PERM_SOURCE, __LINE__);
        break;
    }
    mal_free(o);
}

// Siblings are freed in the loop and nested groups by recursion. The successor is read first,
// because the node is gone by the time the loop moves on.
void free_expr_node(QpExprNode *list)
{
    while (list) {
        QpExprNode *next = list->next;
        if (list->flags & QP_NODE_LEAF) {
            if (auto *c = static_cast<QpCondition *>(list->child)) {
                free_operand(c->left);
                free_operand(c->right);
                mal_free(c);
            }
        } else {
            free_expr_node(static_cast<QpExprNode *>(list->child));
        }
        mal_free(list);
        list = next;
    }
}

// ------------------------------------------------------------ 6, 7: the view's permission step

namespace {

// The permission step's parts: its condition list (left operand) and the
// table with the companies it was built for (right operand).
QpOperand *step_check(QpsTable *t) { return t && t->perm_step ? t->perm_step->left : nullptr; }
QpOperand *step_data(QpsTable *t) { return t && t->perm_step ? t->perm_step->right : nullptr; }

}  // namespace

// Rebuilds the condition for the companies the table's dictionary names now. It does nothing for
// tables whose condition belongs in the WHERE clause or that have no permission step.
int qps_add_perm_to_perm_oper(QpsTable *t)
{
    if (super_user() || !t || can_add_perm_to_where_clause(t))
        return 0;
    QpOperand *check = step_check(t), *data = step_data(t);
    if (!check || !t->dictionary)
        return 0;
    PermScope scope(query_of(t));
    // The old condition and the no-read flag both belong to the companies of the previous build.
    // They go before the new build, so that a refusal in one company does not carry over into the
    // next.
    free_expr_node(static_cast<QpExprNode *>(check->data));
    check->data = nullptr;
    t->flags &= ~QPS_TBL_NO_READ;
    perm_failed = false;
    QpExprNode *cond = nullptr;
    int r = get_perm_for_table(t, t->dictionary->physical_company, t->dictionary->logical_company, &cond);
    if (perm_failed) {
        free_expr_node(cond);
        return perm_memory_failure(t);
    }
    if (r == 1) {
        free_expr_node(cond);
        t->flags |= QPS_TBL_NO_READ;
    } else if (cond) {
        complete_tree(cond, nullptr);
        check->data = cond;
    }
    if (data) {
        // Kept one higher, so that 0 stays "not built yet".
        data->extra = t->dictionary->physical_company + 1;
        data->lval = t->dictionary->logical_company + 1;
    }
    return 0;
}

int qps_perm_search_companies(QpsTable *t)
{
    QpOperand *data = step_data(t);
    if (!data || !t->dictionary || super_user() || can_add_perm_to_where_clause(t))
        return 0;
    // A table last built for physical company 100 and logical company 200 holds 101 and 201 here,
    // and as long as both match the condition is kept. A change in either one forces a rebuild.
    if (data->extra == t->dictionary->physical_company + 1 && data->lval == t->dictionary->logical_company + 1)
        return 0;
    int rc = qps_add_perm_to_perm_oper(t);
    if (QP_DBG & QPS_DBG_TREE)
        qps_dump(0, "Added Permission Expression (pcompnr: %d, lcompnr: %d):\n%s", t->dictionary->physical_company,
               t->dictionary->logical_company, step_check(t) && step_check(t)->data ? "" : "No Expression\n");
    return rc;
}

// States 3 and 4 are the two that nullify_columns sets, for an unreferenced and for a cleared row.
int is_null_row(QpsTable *t)
{
    QpsTableSearch *st = t ? t->search : nullptr;
    return st && (st->row_state == 3 || st->row_state == 4);
}

void nullify_columns(QpsTable *t)
{
    QpsTableSearch *st = t ? t->search : nullptr;
    if (!st)
        return;
    // An operator set on the table itself takes precedence over that of its reference expression.
    int oper = t->ref_oper ? t->ref_oper : (t->ref_expr ? t->ref_expr->oper : 0);
    switch (oper) {
    case QP_REF_CLEAR: st->row_state = 4; break;
    case QP_REF_SETUNREF: st->row_state = 3; break;
    case QP_REF_CLRUNREF: {
        // Unreferenced when the reference key is filled, else cleared.
        bool filled = !t->ref_expr || !is_null_row(get_table_for_ref(t->ref_expr->right));
        st->row_state = filled ? 3 : 4;
        break;
    }
    default:
        // Only the reference operators nullify.
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PERM_SOURCE, __LINE__);
        return;
    }
    // The row state must be set before the row is mapped to the view. An operator that nullifies
    // nothing returns earlier and leaves both untouched.
    map_row_to_tbl_view(t);
}

// Answers 0 to keep the row and 1 to drop it. The right operand of the condition leads to the
// table, the left one holds the condition list that qps_add_perm_to_perm_oper built.
int qps_eval_perm_expr(QpCondition *c)
{
    QpOperand *data = c ? c->right : nullptr;
    auto *t = data ? static_cast<QpsTable *>(data->data) : nullptr;
    if (!t)
        return 0;
    if (super_user())
        return 0;
    bool referenced = t->ref_expr != nullptr;
    bool skip = referenced && t->ref_expr->oper == QP_REF_SKIP;
    if (referenced) {
        QpsTable *r = get_table_for_ref(t->ref_expr->right);
        // If the row this table is reached from is itself nullified, there is no valid reference
        // to follow. The row is then dropped for QP_REF_SKIP and nullified otherwise, without
        // looking at the permissions. A table that refers to itself is left out of this test.
        if (r && r != t && is_null_row(r)) {
            if (skip)
                return 1;
            nullify_columns(t);
            return 0;
        }
    }
    int verdict = 0;
    // The no-read flag comes before the condition, since a refused table has no condition and
    // would otherwise pass every row. A row already nullified is not tested again, and any result
    // of eval_having_expr other than 0 counts as refused.
    if (t->flags & QPS_TBL_NO_READ)
        verdict = 1;
    else if (auto *cond = static_cast<QpExprNode *>(c->left ? c->left->data : nullptr); cond && !is_null_row(t))
        verdict = eval_having_expr(cond) == 0 ? 0 : 1;
    // A refused row behind an outer reference is kept with its columns nullified, so the row that
    // refers to it does not vanish from the result.
    if (verdict == 1 && referenced && !skip) {
        nullify_columns(t);
        return 0;
    }
    return verdict;
}

// ------------------------------------------------------------ columns of the conditions

int add_permission_columns(QpsTable *t, QpsColumn **list, int32_t *count, const PermTreeNode *tree)
{
    // Collects the base columns named in the tree, nested expressions included, and adds each one
    // once. The caller's list needs room for every new column, as no length is passed in.
    if (!tree)
        return 0;
    const PermOperand *sides[2] = {&tree->left, &tree->right};
    const int32_t kinds[2] = {tree->left_kind, tree->right_kind};
    for (int i = 0; i < 2; ++i) {
        if (kinds[i] == PERM_OPND_TREE && add_permission_columns(t, list, count, sides[i]->node) < 0)
            return -1;
        if (kinds[i] != PERM_OPND_NAME || !t->dictionary)
            continue;
        DbsColumn *dc = search_column(t->dictionary, sides[i]->text);
        if (!dc || !(dc->flags & DBS_C_BASE))
            continue;
        QpsColumn *c = qps_column(t, sides[i]->text, 0, dc);
        if (!c)
            return -1;
        bool known = false;
        for (int k = 0; k < *count && !known; ++k)
            known = list[k] == c;
        if (!known)
            list[(*count)++] = c;
    }
    return 0;
}

// Applies only to tables whose condition sits in the permission step, as that step needs the
// columns in the row it tests.
int qps_perm_outcols(QpsTable *t, QpsColumn **list, int32_t *count)
{
    if (super_user() || !t || can_add_perm_to_where_clause(t))
        return 0;
    const char *name = table_name(t);
    int rc = 0;
    each_role([&](Role *role) {
        char keys[4][16];
        std::snprintf(keys[0], sizeof keys[0], "%s", name);
        std::snprintf(keys[1], sizeof keys[1], "%.*s", 5, name);
        std::snprintf(keys[2], sizeof keys[2], "%.*s", 2, name);
        std::snprintf(keys[3], sizeof keys[3], "*");
        for (const char *key : keys) {
            void **slot = rpl_get_perm_from_role(role, key);
            // The company of an entry is deliberately not compared: the condition may be rebuilt
            // for another company during the search, and its columns must be in the output by
            // then.
            for (auto *e = slot ? static_cast<DbsPermEntry *>(*slot) : nullptr; e; e = e->next_in_list)
                if (e->condition && add_permission_columns(t, list, count, e->condition->tree) < 0) {
                    rc = -1;
                    return true;
                }
        }
        return false;
    });
    return rc;
}

// ------------------------------------------------------------ 8: unconditional read

int uncond_read_on_table(Role *role, QpsTable *t, int company)
{
    for (int level : {5, 6})
        if (DbsPermEntry *e = entries(role, t, company, level); e && e->level == 1)
            return 0;
    // Conditional allows are not looked at, since with a plain level above 1 and no denials
    // get_perm_from_role_for_compnr leaves them out as well.
    return plain_level(role, t, company) == 1 ? 0 : 1;
}

int qps_uncond_read_perm(QpsQuery *q)
{
    if (super_user() || !q)
        return 1;
    bool change = q->main && (q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE));
    // One role has to cover all the tables alone; two roles that each cover half of them do not
    // add up to an unconditional read. Each table must pass in its physical company and, if
    // different, in its logical one, and a table without a dictionary rules the role out.
    return each_role([&](Role *role) {
        for (QpsSelect *p = q->parts; p; p = p->next) {
            // The table being changed is not judged here, because qps_sql_action_allowed decides
            // on the main part of an update or delete.
            if (change && p == q->main)
                continue;
            for (QpsTable *t = p->tables; t; t = t->next) {
                if (!t->dictionary)
                    return false;
                int pc = t->dictionary->physical_company, lc = t->dictionary->logical_company;
                if (!uncond_read_on_table(role, t, pc) || (lc != pc && !uncond_read_on_table(role, t, lc)))
                    return false;
            }
        }
        return true;
    }) ? 1 : 0;
}

// ------------------------------------------------------------ 9: update and delete by the database

// 2 when the database may change every row the statement's WHERE clause
// (with the role conditions in it) selects, 1 when conditional entries
// restrict the change in a way the WHERE clause does not carry, 0 when no
// entry grants it. A plain level that reaches the need grants it only when
// no conditional allow below the need overrides it for some rows; a plain
// level of 1 leaves the conditional allows, which are in the WHERE clause,
// and they must all reach the need.
int action_allowed_by_role_for_compnr(Role *role, QpsTable *t, int company, int kind)
{
    // Delete needs a higher level than update, so a level that reaches delete reaches update too.
    // Take an update, which needs 4: plain level 7 alone answers 2, plain level 7 with a
    // conditional allow of 2 answers 1, and plain level 1 with a single conditional allow of 4
    // answers 2.
    int needed = kind == QPS_SEL_DELETE ? 16 : 4;
    int plain = plain_level(role, t, company);
    bool reached = plain >= needed, allow_below = false, allow_reaches = false;
    for (int level : {5, 6})
        for (DbsPermEntry *e = entries(role, t, company, level); e; e = e->next_alternative) {
            // Denials are passed over: they take rows away and say nothing about how far an
            // allowed row may be changed.
            if (e->level <= 1)
                continue;
            if (e->level >= needed)
                allow_reaches = true;
            else
                allow_below = true;
        }
    if (!reached && !allow_reaches)
        return 0;
    if (reached && !allow_below)
        return 2;
    if (plain == 1 && !allow_below)
        return 2;
    return 1;
}

int action_allowed_on_table(QpsTable *t, int kind)
{
    if (!t || !t->dictionary)
        return 0;
    int pc = t->dictionary->physical_company, lc = t->dictionary->logical_company;
    int best = 0;
    // The best role decides, but within a role the stricter of the two companies counts. Once a
    // role reaches 2 no other can improve on it, and the walk ends.
    each_role([&](Role *role) {
        int a = action_allowed_by_role_for_compnr(role, t, pc, kind);
        if (lc != pc && a != 0)
            a = min_answer(a, action_allowed_by_role_for_compnr(role, t, lc, kind));
        if (a > best)
            best = a;
        return best == 2;
    });
    return best;
}

int qps_sql_action_allowed(QpsQuery *q)
{
    if (super_user() || !q || !q->main)
        return 2;
    // Delete is tested first, so it wins if both flags are set. A query that changes nothing
    // answers 2, as there is no action to refuse.
    int kind = q->main->flags & QPS_SEL_DELETE ? QPS_SEL_DELETE : q->main->flags & QPS_SEL_UPDATE ? QPS_SEL_UPDATE : 0;
    if (!kind)
        return 2;
    return action_allowed_on_table(q->main->tables, kind);
}
