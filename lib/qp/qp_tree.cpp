// The query tree: conditions as lists of expression nodes (AND and OR
// levels with predicates at the leaves), and the walks every later stage
// makes over them: the cost of a table under a condition, the dependencies
// between tables, the conditions one database view can evaluate, the use of
// company-number columns and the clearing of the taken marks.
//
// Invariant: the kind of a list (AND or OR) is kept in the flags of its
// first node; nodes live in the query's allocation id.
//
// The query server has its own walker over its condition lists
// (qs_tree.cpp).
#include "lib/qp/qc_int.h"

#include <cstring>
#include <initializer_list>

#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"

namespace {

// One counter serves all queries of the process. It has 16 bits, so after 65535 it wraps to 0 and
// numbers start to repeat.
uint16_t node_counter;

int node_kind(const QpExprNode *n) { return n->flags & QP_NODE_KIND; }
bool is_leaf(const QpExprNode *n) { return (n->flags & QP_NODE_LEAF) != 0; }
// The child pointer is untyped: the leaf flag decides whether it holds a predicate or the first
// node of a nested list. Test is_leaf before choosing between these two casts.
QpPredicate *pred_of(const QpExprNode *n) { return static_cast<QpPredicate *>(n->child); }
QpExprNode *list_of(const QpExprNode *n) { return static_cast<QpExprNode *>(n->child); }

}  // namespace

QpExprNode *get_new_expr_node(int mal_id)
{
    // Callers rely on the zeroed memory. make_AND_level, for instance, leaves next untouched on a
    // new top node, which must then end its list.
    auto *n = static_cast<QpExprNode *>(mal_allocater(sizeof(QpExprNode), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id));
    if (n) n->number = ++node_counter;
    return n;
}

// Without insert a new AND node is put above the given one, and the caller must go on with the
// returned pointer. With insert the given node keeps its address and number and becomes the AND
// level itself, while its old content moves to a copy below it, so pointers held to the node stay
// usable. If no node can be allocated the tree is left unchanged.
QpExprNode *make_AND_level(QpExprNode *node, int insert)
{
    if (!node || !Qpc_top) return node;
    QpExprNode *n = get_new_expr_node(Qpc_top->mal_id);
    if (!n) return node;
    if (!insert) {
        n->flags = QP_NODE_AND;
        n->child = node;
        return n;
    }
    // The struct copy below overwrites the fresh number, so it is saved here and put back
    // afterwards.
    uint16_t number = n->number;
    *n = *node;
    n->number = number;
    // The copy becomes the only member of the new level. The siblings stay linked through the
    // original node, which keeps its own next pointer.
    n->next = nullptr;
    node->child = n;
    // The leaf bit has to go because the child is now a list and no longer a predicate. Flags
    // outside the leaf and kind bits are kept.
    node->flags = static_cast<uint8_t>((node->flags & ~(QP_NODE_LEAF | QP_NODE_KIND)) | QP_NODE_AND);
    return node;
}

// Builds a single leaf whose predicate has the operator QP_ENDQ and no operands. Unlike the other
// nodes made here, it is allocated under the execution id. The result is null if either allocation
// fails.
QpExprNode *make_ENDQ_expr(void)
{
    if (!Qpc_top) return nullptr;
    QpExprNode *n = get_new_expr_node(Qpc_top->exec_mal_id);
    auto *p = static_cast<QpPredicate *>(qpc_exec_alloc(sizeof(QpPredicate)));
    if (!n || !p) return nullptr;
    p->oper = QP_ENDQ;
    n->flags = 0x09;
    n->child = p;
    return n;
}

// Joins two lists under one kind, with the elements of right placed before those of left. For
// example, with kind AND, left "a, b" (AND) and right "c, d" (OR), the right list is wrapped in
// one new node W and the result is W, a, b. Either list may be null, and the nodes are relinked
// rather than copied, so the old list heads should not be used as separate lists afterwards.
QpExprNode *merge_list(QpExprNode *left, QpExprNode *right, int kind)
{
    auto shape = [kind](QpExprNode *c) -> QpExprNode * {
        if (!c) return c;
        // With one element AND and OR mean the same, so the node is simply relabelled and no extra
        // level is needed.
        if (!c->next) {
            c->flags = static_cast<uint8_t>((c->flags & ~QP_NODE_KIND) | kind);
            return c;
        }
        // A list that already has the wanted kind can be chained flat. A longer list of the other
        // kind has to become a single element first, or its members would change meaning.
        if (node_kind(c) == kind) return c;
        QpExprNode *w = get_new_expr_node(Qpc_top->mal_id);
        if (!w) return c;
        w->flags = static_cast<uint8_t>(kind);
        w->child = c;
        return w;
    };
    if (!Qpc_top) return right ? right : left;
    left = shape(left);
    right = shape(right);
    if (!right) return left;
    if (!left) return right;
    QpExprNode *last = right;
    while (last->next) last = last->next;
    last->next = left;
    return right;
}

// Sets for each leaf the node where evaluation goes on. In an AND list that is the next sibling,
// or end after the last one; in an OR list each alternative goes straight to end. For "a AND (b OR
// c) AND d" with end E: a continues at the OR element, b and c at d, and d at E. Only leaves
// receive a continuation; for a nested list it is passed down to the leaves.
void complete_tree(QpExprNode *list, QpExprNode *end)
{
    if (!list) return;
    bool is_or = node_kind(list) == QP_NODE_OR;
    for (QpExprNode *n = list; n; n = n->next) {
        QpExprNode *cont = is_or ? end : (n->next ? n->next : end);
        if (is_leaf(n)) n->continuation = cont;
        else complete_tree(list_of(n), cont);
    }
}

// ------------------------------------------------------------------ cost

namespace {

int cost_of_list(QpExprNode *list, QpcRefTable *table);
int cost_of_operand(QpOperand *o, QpcRefTable *table);

// A column inside an expression cannot use an index.
int cost_inside(int c) { return c >= 1 && c <= 5 ? 6 : c; }

// Rates an operand for the given table. 0 means it puts no demand on the table, as with a
// constant, and 8 means it needs another table that has not been placed yet. Values between come
// from the table's own columns, lower being better.
int cost_of_operand(QpOperand *o, QpcRefTable *table)
{
    if (!o) return 0;
    switch (o->kind) {
    case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: case QP_ENUM: case QPC_HOSTVAR: case QP_NULLVALUE:
    case QPC_HAVING:
        return 0;
    case QPC_COL: case QPC_COMBCOL:
        if (!o->col) return 0;
        if (o->col->table == table) return qpc_cost_of_column(o->col);
        // The rating depends on the placing done so far: a column of another table counts 8 until
        // that table carries TBL_PLACED and 0 from then on, when its value is like a constant.
        return (o->col->table->flags & TBL_PLACED) ? 0 : 8;
    case QPC_REFTABLE:
        qp_trace("********************* Found REF_TABLE ******************\n");
        return 2;
    case QPC_COMPNR_TBL: return o->table == table ? 1 : 0;
    case QP_COMPNR_OPER: return cost_of_operand(o->inner, table);
    case QPC_SUBQUERY: return o->subquery ? cost_of_list(o->subquery->where, table) % 9 : 0;
    case QP_SUBEXPR: {
        if (!o->sub) return 0;
        int c = 0;
        // The worst part decides. A column that rates 2 on its own gives 6 inside "column + 1",
        // and an unplaced table anywhere in the expression gives 8.
        for (QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length}) {
            int k = cost_inside(cost_of_operand(x, table));
            if (k > c) c = k;
        }
        return c;
    }
    case QPC_COMBINED: {
        int c = 0;
        for (QpOperandList *l = o->list; l; l = l->next) {
            int k = cost_inside(cost_of_operand(l->operand, table));
            if (k > c) c = k;
        }
        return c;
    }
    default:
        qp_trace("Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind, "Client", 1);
        return 0;
    }
}

// Levels a usable rating to 6 while 0, 7 and 8 pass unchanged, so "this table is not involved" and
// "another table is missing" are not lost.
int cap6(int c) { return c >= 1 && c <= 6 ? 6 : c; }

// Combines the ratings of both sides. For a column rated 2 compared with a constant the result is
// 2; compared with a column of an unplaced table it is 8, and once that table is placed it is 2
// again. A result of -1 means an error has been reported.
int cost_of_predicate(QpPredicate *p, QpcRefTable *table)
{
    if (!p) return 0;
    int l = cost_of_operand(p->left, table), r = cost_of_operand(p->right, table);
    switch (p->oper) {
    // For these operators a column of the table gives no better rating than 6, even when it would
    // rate 1 to 5 in a plain comparison.
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN: case QP_NOT_INRANGE:
        l = cap6(l);
        r = cap6(r);
        break;
    case QP_EXISTS: case QP_NOT_EXISTS:
        // Only the right side, which holds the subquery, counts for EXISTS.
        l = 0;
        r = cap6(r);
        break;
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
        if (l >= 1 && l <= 5) l = 2;
        break;
    case QP_COMPNR: case QP_COMPNR_CHK:
        // The left side is this table's own company number, and a right side between 1 and 7 makes
        // demands on the table too. The value must come from elsewhere.
        if (l == 1 && r >= 1 && r <= 7) {
            sql_error("Illegal usage of a company-number condition");
            return -1;
        }
        break;
    default: break;
    }
    if (l > 7 || r > 7) return 8;
    // Both sides involve the table, so neither can serve as a known value to search the other
    // with.
    if (l && r) return 6;
    return l ? l : r;
}

// In an AND list the cheapest element that involves the table decides, since one good condition is
// enough to find the rows: costs 0, 4 and 2 give 2. If several elements exist and none involves
// the table the result is 8. In an OR list the worst alternative decides, and never below 6: costs
// 2 and 3 give 6. The result is also kept in the first node of the list.
int cost_of_list(QpExprNode *list, QpcRefTable *table)
{
    if (!list) return 0;
    bool is_or = node_kind(list) == QP_NODE_OR && list->next;
    int best = 8, worst = 6;
    bool any = false;
    for (QpExprNode *n = list; n; n = n->next) {
        int c = is_leaf(n) ? cost_of_predicate(pred_of(n), table) : cost_of_list(list_of(n), table);
        if (c < 0) return -1;
        if (is_or) {
            // One alternative without any demand on the table means that the whole OR does not
            // restrict it, so the remaining alternatives are not rated.
            if (c == 0) {
                list->cost = 0;
                return 0;
            }
            if (c > worst) worst = c;
        } else if (c > 0) {
            any = true;
            if (c < best) best = c;
        }
    }
    int cost = is_or ? worst : (any ? best : 8);
    // A one-element list is its element.
    if (!list->next) {
        // This matters when the only element rates 0: the loop above leaves the default of 8,
        // while the element itself gives 0.
        QpExprNode *n = list;
        cost = is_leaf(n) ? cost_of_predicate(pred_of(n), table) : cost_of_list(list_of(n), table);
    }
    list->cost = static_cast<uint8_t>(cost < 0 ? 0 : cost);
    return cost;
}

}  // namespace

// Returns the cost and stores it in the table. Without a condition it is 0. On -1 the table keeps
// its previous cost.
int calc_table_cost(QpcRefTable *table, QpcQuery *query)
{
    if (!table || !query) return 0;
    int c = query->where ? cost_of_list(query->where, table) : 0;
    if (c < 0) return -1;
    table->cost = static_cast<int16_t>(c);
    if (QP_DBG & 0x40) qp_trace("Cost of table '%s': %d\n", table->alias, c);
    return c;
}

// ---------------------------------------------------------- dependencies

namespace {

// State of one dependency walk: the table being examined, and an error mark that stops the walk
// through all nested lists.
struct DepWalk {
    QpcRefTable *examined;
    int error;
};

bool operand_uses(QpOperand *o, QpcRefTable *t);

bool query_uses(QpcQuery *q, QpcRefTable *t);

bool list_uses(QpExprNode *list, QpcRefTable *t)
{
    for (QpExprNode *n = list; n; n = n->next) {
        if (is_leaf(n)) {
            QpPredicate *p = pred_of(n);
            if (p && (operand_uses(p->left, t) || operand_uses(p->right, t))) return true;
        } else if (list_uses(list_of(n), t)) {
            return true;
        }
    }
    return false;
}

bool query_uses(QpcQuery *q, QpcRefTable *t) { return q && list_uses(q->where, t); }

// Mode 3: does an operand refer to the table.
bool operand_uses(QpOperand *o, QpcRefTable *t)
{
    if (!o) return false;
    switch (o->kind) {
    case QPC_COL: case QPC_COMBCOL: case QPC_HAVING: return o->col && o->col->table == t;
    case QPC_REFTABLE: case QPC_COMPNR_TBL: return o->table == t;
    case QP_COMPNR_OPER: return operand_uses(o->inner, t);
    case QP_SUBEXPR:
        return o->sub && (operand_uses(o->sub->left, t) || operand_uses(o->sub->right, t) ||
                          operand_uses(o->sub->third, t) || operand_uses(o->sub->length, t));
    case QPC_COMBINED:
        for (QpOperandList *l = o->list; l; l = l->next)
            if (operand_uses(l->operand, t)) return true;
        return false;
    case QPC_SUBQUERY: return query_uses(o->subquery, t);
    default: return false;
    }
}

// Can record two entries per table of the subquery. If the condition of the subquery refers to the
// examined table, an entry with weight 5 goes from the subquery's table to the examined one; a
// nonzero weight adds an entry the other way round.
void dep_subquery(DepWalk &w, QpcQuery *sub, int weight)
{
    if (!sub) return;
    bool refers = query_uses(sub, w.examined);
    for (QpcRefTable *t = sub->tables; t; t = t->next) {
        if (t == w.examined) continue;
        if (refers) set_dependency(Qpc_top->matrix, t, w.examined, 5);
        if (weight) set_dependency(Qpc_top->matrix, w.examined, t, weight);
    }
}

// Records the tables of an operand with a weight.
void dep_tables(DepWalk &w, QpOperand *o, int weight)
{
    if (!o) return;
    switch (o->kind) {
    case QPC_COL: case QPC_COMBCOL: case QPC_HAVING:
        if (o->col && o->col->table != w.examined && weight) set_dependency(Qpc_top->matrix, w.examined, o->col->table, weight);
        return;
    case QPC_REFTABLE: case QPC_COMPNR_TBL:
        if (o->table && o->table != w.examined && weight) set_dependency(Qpc_top->matrix, w.examined, o->table, weight);
        return;
    case QP_COMPNR_OPER: dep_tables(w, o->inner, weight); return;
    case QP_SUBEXPR:
        if (o->sub)
            for (QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length}) dep_tables(w, x, weight);
        return;
    case QPC_COMBINED:
        for (QpOperandList *l = o->list; l; l = l->next) dep_tables(w, l->operand, weight);
        return;
    case QPC_SUBQUERY: dep_subquery(w, o->subquery, weight); return;
    default: return;
    }
}

// Accepts only a bare column. In "a + 1 = b" the left side is an expression and does not count as
// a column of the table.
bool own_column(QpOperand *o, QpcRefTable *t)
{
    return o && (o->kind == QPC_COL || o->kind == QPC_COMBCOL) && o->col && o->col->table == t;
}

void dep_list(DepWalk &w, QpExprNode *list, int weight)
{
    for (QpExprNode *n = list; n && !w.error; n = n->next) {
        if (!is_leaf(n)) {
            dep_list(w, list_of(n), weight);
            continue;
        }
        QpPredicate *p = pred_of(n);
        if (!p) continue;
        int op = p->oper;
        bool comparison = (op >= 1 && op <= 14) || op == 17 || (op >= 20 && op <= 22);
        // The side opposite the table's own column supplies the value, so its tables are recorded.
        // For "t1.a = t2.b" an entry t1 to t2 with weight 2 is made while t1 is examined, and t2
        // to t1 while t2 is. If both sides are columns of the examined table nothing is recorded,
        // because dep_tables skips that table.
        if (comparison && w.examined->query && (own_column(p->left, w.examined) || own_column(p->right, w.examined))) {
            if (own_column(p->left, w.examined)) dep_tables(w, p->right, 2);
            if (own_column(p->right, w.examined)) dep_tables(w, p->left, 2);
        } else if (op >= QP_REF_SKIP && op <= QP_REF_CLRUNREF && own_column(p->left, w.examined)) {
            dep_tables(w, p->right, 4);
        } else if ((op == QP_COMPNR || op == QP_COMPNR_CHK) && p->left && p->left->kind == QPC_COMPNR_TBL &&
                   p->left->table == w.examined) {
            // The company number of a table cannot be derived from the table itself, so this is
            // rejected before any entry is made.
            if (operand_uses(p->right, w.examined)) {
                sql_error("Illegal usage of a company-number condition");
                w.error = 1;
                return;
            }
            dep_tables(w, p->right, 6);
        } else if (op == QP_EXISTS || op == QP_NOT_EXISTS) {
            if (p->right) dep_subquery(w, p->right->subquery, weight);
        } else {
            // calc_table_dependency starts the walk with weight 0 and nested lists inherit it.
            // Plain columns therefore record nothing here, but subqueries are still reached and
            // can add their entries of weight 5.
            dep_tables(w, p->left, weight);
            dep_tables(w, p->right, weight);
        }
    }
}

}  // namespace

// Records the dependencies of one table in the matrix of the current query; it has to be called
// for each table in turn. Returns -1 when the walk reported an error, otherwise 0. Entries made
// before the error stay in the matrix.
int calc_table_dependency(QpcQuery *query, QpcRefTable *table)
{
    if (!query || !table) return 0;
    if (QP_DBG & 0x200) qp_trace("Dependencies for table '%s'.\n", table->alias);
    QpcQuery *main = Qpc_top ? Qpc_top->query : query;
    if (main && main->hints && main->hints->ordered && table->query) {
        // Every table depends on the one written before it.
        for (QpcRefTable *t = table->query->tables; t; t = t->next)
            if (t->next) set_dependency(Qpc_top->matrix, t, t->next, 3);
    }
    DepWalk w{table, 0};
    // The condition of the query that the table belongs to takes precedence; the query passed in
    // is used only when the table has none.
    dep_list(w, table->query ? table->query->where : query->where, 0);
    return w.error ? -1 : 0;
}

// ------------------------------------------------------------- per view

int table_in_view(QpcRefTable *table, int *found)
{
    // A table of the view itself is available without touching found. Only a table marked
    // TBL_TAKEN sets it, and it is never reset here, so the caller has to clear it before each
    // element.
    if (table->flags & TBL_IN_VIEW) return 1;
    if (table->flags & TBL_TAKEN) {
        if (found) *found = 1;
        return 1;
    }
    return 0;
}

namespace {

// Mode 6: can the operand be evaluated with the tables available.
bool operand_available(QpOperand *o, int *found)
{
    if (!o) return true;
    switch (o->kind) {
    case QPC_COL: case QPC_COMBCOL: case QPC_HAVING: return !o->col || table_in_view(o->col->table, found);
    case QPC_REFTABLE: case QPC_COMPNR_TBL: return table_in_view(o->table, found);
    case QP_COMPNR_OPER: return operand_available(o->inner, found);
    case QP_SUBEXPR:
        if (!o->sub) return true;
        for (QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length})
            if (!operand_available(x, found)) return false;
        return true;
    case QPC_COMBINED:
        for (QpOperandList *l = o->list; l; l = l->next)
            if (!operand_available(l->operand, found)) return false;
        return true;
    case QPC_SUBQUERY: {
        if (!o->subquery) return true;
        for (QpcRefTable *t = o->subquery->tables; t; t = t->next)
            if (!table_in_view(t, found)) return false;
        return true;
    }
    // Constants and host variables need no table and can be evaluated anywhere.
    default: return true;
    }
}

// An element goes to a view as a whole or not at all, so each part of a nested list must be
// available, in OR lists as well as AND lists. found may already be set when the answer is false,
// so look at the result first.
bool element_available(QpExprNode *n, int *found)
{
    if (is_leaf(n)) {
        QpPredicate *p = pred_of(n);
        return !p || (operand_available(p->left, found) && operand_available(p->right, found));
    }
    for (QpExprNode *x = list_of(n); x; x = x->next)
        if (!element_available(x, found)) return false;
    return true;
}

void clear_taken(QpExprNode *list)
{
    for (QpExprNode *n = list; n; n = n->next) {
        n->flags &= static_cast<uint8_t>(~QP_NODE_TAKEN);
        if (!is_leaf(n)) clear_taken(list_of(n));
    }
}

// The top-level elements of a condition: the nodes of its AND level.
QpExprNode *top_elements(QpExprNode *where)
{
    if (!where) return nullptr;
    // A single AND node on top is only a wrapper, so its members are the elements. If it wraps an
    // OR list the wrapper itself is returned as one element, because alternatives cannot be handed
    // out separately: AND(a, b) gives a and b, while AND(a OR b) gives one element.
    if (!is_leaf(where) && !where->next && node_kind(where) == QP_NODE_AND) {
        QpExprNode *inner = list_of(where);
        if (inner && node_kind(inner) == QP_NODE_OR && inner->next) return where;
        return inner;
    }
    return where;
}

}  // namespace

// Collects the conditions that can be evaluated with the tables now available, writes them to out
// with a closing null and returns their count. Each one is marked as taken, so a later call for
// another view skips it; the order of the calls thus decides which view gets a condition, and
// cleanup_tree must run before the conditions can be handed out anew. With outer_only set, only
// elements that use a TBL_TAKEN table are chosen.
int expr_per_view(QpcQuery *query, int outer_only, QpExprNode **out, int capacity)
{
    int count = 0;
    for (QpExprNode *n = top_elements(query->where); n; n = n->next) {
        if (n->flags & QP_NODE_TAKEN) continue;
        int found = 0;
        if (!element_available(n, &found)) continue;
        if (outer_only && !found) continue;
        // One slot is reserved for the closing null: with a capacity of 10 the tenth condition
        // fails. Conditions collected before the failure stay marked as taken.
        if (count + 1 >= capacity) {
            sql_error("Query too complex: more than %d conditions for one view", capacity - 1);
            return -1;
        }
        n->flags |= QP_NODE_TAKEN;
        out[count++] = n;
    }
    out[count] = nullptr;
    return count;
}

// Clears the marks in each query of the chain, nested lists included. It does not descend into
// subqueries used as operands.
void cleanup_tree(QpcQuery *query)
{
    for (QpcQuery *q = query; q; q = q->next) clear_taken(q->where);
}

// ---------------------------------------------------- company-number usage

namespace {

bool restricts_compnr(QpExprNode *n, QpcRefTable *t)
{
    if (!is_leaf(n)) return false;
    QpPredicate *p = pred_of(n);
    return p && (p->oper == QP_COMPNR || p->oper == QP_COMPNR_CHK) && p->left && p->left->kind == QPC_COMPNR_TBL &&
           p->left->table == t;
}

// Returns 1 if the list does not restrict the company number of the table, 2 if it does and 3
// after a reported error. An OR list must restrict it in all alternatives or in none, and an AND
// list at most once. With c for the company number, "(c = 1 AND x) OR (c = 2 AND y)" gives 2,
// whereas "c = 1 OR x" and "c = 1 AND c = 2" both give 3.
int compnr_in_list(QpExprNode *list, QpcRefTable *t)
{
    if (!list) return 1;
    bool is_or = node_kind(list) == QP_NODE_OR && list->next;
    int uses = 0, total = 0;
    for (QpExprNode *n = list; n; n = n->next) {
        ++total;
        int r;
        if (is_leaf(n)) r = restricts_compnr(n, t) ? 2 : 1;
        else r = compnr_in_list(list_of(n), t);
        // An error below is passed straight up, so it is reported only once.
        if (r == 3) return 3;
        if (r == 2) ++uses;
    }
    if (is_or) {
        if (uses && uses != total) {
            sql_error("Incorrect usage of OR for %s.%s", t->alias, "_compnr");
            return 3;
        }
        return uses ? 2 : 1;
    }
    if (uses > 1) {
        sql_error("Multiple AND's for %s.%s not allowed", t->alias, "_compnr");
        return 3;
    }
    return uses ? 2 : 1;
}

}  // namespace

// Checks only tables flagged TBL_COMPNR_SPEC and stops at the first one with an error.
int chk_compnr_usage(QpcQuery *query)
{
    if (!query) return 0;
    for (QpcRefTable *t = query->tables; t; t = t->next) {
        if (!(t->flags & TBL_COMPNR_SPEC)) continue;
        if (compnr_in_list(query->where, t) == 3) return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ sending

namespace {

// Items of the view stream: tags and fixed-width integers most significant
// byte first, texts with their terminating zero, doubles in host order.
struct SendStream {
    Stream *s;
    bool trace;
    // Once set, the error stays. Writing goes on after a failure, and the callers look at this
    // field only when everything has been sent.
    int error = 0;
    void tag(int t)
    {
        if (trace) qp_trace("\n(t%d)%s ", t, oper_name(t) ? oper_name(t) : "");
        if (sputc(t, s) < 0) error = -1;
    }
    void u1(int v)
    {
        if (trace) qp_trace("(bu1)%d ", v);
        // Only the low eight bits are written, so a value has to lie between 0 and 255; 300 would
        // go out as 44.
        if (sputc(v & 0xFF, s) < 0) error = -1;
    }
    void u2(int v)
    {
        if (trace) qp_trace("(bu2)%d ", v);
        unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        if (swrite_blok(b, 2, s) != 2) error = -1;
    }
    void u4(int32_t v)
    {
        if (trace) qp_trace("(bu4)%d ", v);
        // Shifting the unsigned copy gives defined bytes for negative numbers too: -1 is sent as
        // four bytes of 255.
        uint32_t u = static_cast<uint32_t>(v);
        unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
        if (swrite_blok(b, 4, s) != 4) error = -1;
    }
    void str(const char *text)
    {
        if (trace) qp_trace("(s)%s ", text);
        // The terminating zero is counted and sent, since no length precedes the text.
        int n = static_cast<int>(std::strlen(text)) + 1;
        if (swrite_blok(text, n, s) != n) error = -1;
    }
    void dbl(const QpDoubleValue *d)
    {
        // The tag is written here, so unlike for the other items the caller must not send one
        // first.
        tag(QP_DOUBLE);
        unsigned char b[8];
        std::memcpy(b, &d->value, 8);
        if (trace) qp_trace("(m8)%f ", d->value);
        if (swrite_blok(b, 8, s) != 8) error = -1;
        u1(d->digits);
        u1(d->rounding);
    }
};

// The running number of an input column of the view, or -1.
int input_number(const DatabaseView *v, const QpcCol *c)
{
    // Columns are matched by pointer, so the operand must refer to the same QpcCol object as the
    // input group.
    for (ViewInputGroup *g = v ? v->input_groups : nullptr; g; g = g->next)
        for (int k = 0; k < g->count; ++k)
            if (g->columns[k].operand && g->columns[k].operand->col == c) return g->columns[k].number;
    return -1;
}

int hostvar_index(const DatabaseView *v, const QpcHostvar *h)
{
    for (int i = 0; v && v->hostvars && v->hostvars[i]; ++i)
        if (v->hostvars[i] == h) return i;
    return -1;
}

void send_operand(SendStream &out, const DatabaseView *v, const QpOperand *o);

// A column of a table in the view goes out as table id and name. Any other column has to be an
// input of the view and is sent by its running number, whatever tag was asked for.
void send_column(SendStream &out, const DatabaseView *v, const QpcCol *c, int tag, int function)
{
    int t = v ? table_id_in_view(v, c->table) : -1;
    if (t >= 0) {
        out.tag(tag);
        out.u1(t);
        out.str(c->column->name);
        if (tag == QPC_HAVING) out.u1(function);
        return;
    }
    int n = input_number(v, c);
    if (n < 0) {
        QP_ILLEGAL("lib/qp/qp_tree");
        out.tag(QP_NOP);
        return;
    }
    out.tag(QP_INCOL);
    out.u2(n);
}

void send_operand(SendStream &out, const DatabaseView *v, const QpOperand *o)
{
    // Even a missing operand writes a tag. A predicate thus has two operands in the stream in
    // every case, and a reader can count them without further marks.
    if (!o) {
        out.tag(QP_NOP);
        return;
    }
    switch (o->kind) {
    case QP_STRING: out.tag(QP_STRING); out.str(o->sval ? o->sval : ""); return;
    case QP_LONG: case QP_ENUM: out.tag(QP_LONG); out.u4(o->lval); return;
    case QP_DOUBLE: out.dbl(o->dval); return;
    case QP_SET: {
        out.tag(QP_SET);
        const RdsColumn &c = o->set->columns[0];
        out.u1(c.type);
        out.u2(c.size);
        out.u4(o->set->tot_entry);
        if (rds_write_to_sp(o->set, out.s) < 0) out.error = -1;
        return;
    }
    case QPC_COL: send_column(out, v, o->col, QPC_COL, 0); return;
    case QPC_HAVING: send_column(out, v, o->col, QPC_HAVING, o->function); return;
    case QPC_HOSTVAR: {
        int i = hostvar_index(v, o->hostvar);
        if (i < 0) QP_ILLEGAL("lib/qp/qp_tree");
        out.tag(QPC_HOSTVAR);
        out.u1(i < 0 ? 0 : i);
        return;
    }
    case QPC_COMPNR_TBL: {
        int t = v ? table_id_in_view(v, o->table) : -1;
        if (t >= 0) {
            out.tag(QPC_COMPNR_TBL);
            out.u1(t);
            return;
        }
        // The table lies outside the view, so its company number has to arrive as an input. The
        // matching column is looked up among the table's columns, and send_column then sends its
        // input number.
        const DdColumn *c = ddcolumn_by_ddtable(o->table->dd, "_compnr");
        for (QpcCol *x = o->table->cols; x; x = x->next)
            if (x->column == c) {
                send_column(out, v, x, QPC_COL, 0);
                return;
            }
        out.tag(QP_NOP);
        return;
    }
    case QP_COMPNR_OPER: out.tag(QP_COMPNR_OPER); send_operand(out, v, o->inner); return;
    case QP_SUBEXPR: {
        const QpSubExpr *s = o->sub;
        // Operators are sent before their operands, which makes parentheses redundant: "(a + b) *
        // c" goes out as *, +, a, b, c.
        if (s->oper == QP_PAREN) {
            send_operand(out, v, s->left);
            return;
        }
        out.tag(s->oper);
        send_operand(out, v, s->left);
        send_operand(out, v, s->right);
        // Only this operator carries four operands; the others have two, a missing one being sent
        // as QP_NOP.
        if (s->oper == QP_INDEX) {
            send_operand(out, v, s->third);
            send_operand(out, v, s->length);
        }
        return;
    }
    case QPC_COMBINED: case QPC_COMBCOL: {
        int n = 0;
        for (QpOperandList *l = o->list; l; l = l->next) ++n;
        out.tag(QPC_COMBINED);
        out.u1(n);
        for (QpOperandList *l = o->list; l; l = l->next) send_operand(out, v, l->operand);
        return;
    }
    case QPC_SUBQUERY: {
        // A subquery the client evaluates is sent as its variable.
        int i = -1;
        for (int k = 0; v && v->subq_vars && v->subq_vars[k]; ++k)
            if (v->subq_vars[k]->subquery == o->subquery) i = k;
        if (i < 0) {
            QP_ILLEGAL("lib/qp/qp_tree");
            out.tag(QP_NOP);
            return;
        }
        // The index refers to the view's own list of subquery variables, so sender and receiver
        // must keep that list in the same order.
        out.tag(QPC_SUBQVIEW);
        out.u1(i);
        return;
    }
    case QPC_REFTABLE:
        qp_trace("********************* Found REF_TABLE ******************\n");
        out.tag(QP_NOP);
        return;
    default:
        qp_trace("Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind, "Client", 7);
        out.tag(QP_NOP);
        return;
    }
}

// Sends one element and everything below it, but never looks at the element's own next pointer.
// Siblings that were given to another view therefore stay out of the stream.
void send_element(SendStream &out, const DatabaseView *v, const QpExprNode *n)
{
    if (is_leaf(n)) {
        const QpPredicate *p = pred_of(n);
        out.tag(p->oper);
        send_operand(out, v, p->left);
        send_operand(out, v, p->right);
        return;
    }
    // A nested list: its kind before every node with a successor.
    const QpExprNode *list = list_of(n);
    int kind = node_kind(list) == QP_NODE_OR ? QP_OR : QP_AND;
    for (const QpExprNode *x = list; x; x = x->next) {
        // For "a OR b OR c" the stream is OR, a, OR, b, c, ENDLIST; the last member has no kind
        // tag before it.
        if (x->next) out.tag(kind);
        send_element(out, v, x);
    }
    out.tag(QP_ENDLIST);
}

}  // namespace

// Expects the null-terminated array that expr_per_view fills and joins its elements with AND. Two
// elements give AND, e1, e2, ENDLIST, ENDEXPR; one gives e1, ENDEXPR; an empty or null array gives
// ENDEXPR alone. Returns 0, or -1 if any write failed.
int put_where_expression(DatabaseView *view, QpExprNode **elements, Stream *stream)
{
    SendStream out{stream, (QP_DBG & 0x4000) != 0};
    int n = 0;
    while (elements && elements[n]) ++n;
    for (int i = 0; i < n; ++i) {
        if (i + 1 < n) out.tag(QP_AND);
        send_element(out, view, elements[i]);
    }
    if (n > 1) out.tag(QP_ENDLIST);
    out.tag(QP_ENDEXPR);
    return out.error;
}

// Sends a single operand in the same format, without a closing ENDEXPR. The view is needed to turn
// tables, columns and variables into its own numbers.
int put_operand(DatabaseView *view, QpOperand *operand, Stream *stream)
{
    SendStream out{stream, (QP_DBG & 0x4000) != 0};
    send_operand(out, view, operand);
    return out.error;
}
