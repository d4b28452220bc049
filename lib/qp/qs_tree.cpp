// The query tree of the query server (the client's is qp_tree.cpp).
// The server's condition lists hold QpCondition leaves over the server's
// operands (qs.h). One walker answers every question planning asks; each
// call names a mode (QpsWalkMode) and passes a context down unchanged.
// Costs follow one scale: 0 needs no unread table, 1 a company-number
// condition on the target, 2 a reference condition or fill check, 3 to 5
// drives an index search, 6 evaluable but drives no search, 8 needs a table
// not yet placed.

#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qp_conv.h"
#include "lib/qp/qs_dexpr.h"
#include "lib/qp/qs_optim.h"

namespace {

// Shared by the trees of all queries. It is 16 bits wide, so after 65535 it wraps to 0, and a node
// number identifies a node only within a limited span.
uint16_t qst_node_counter;

bool qst_leaf(const QpExprNode *n) { return (n->flags & QP_NODE_LEAF) != 0; }
// The kind sits on the members of a list, not on their parent: it says how a node is joined to its
// siblings. A group node's own flag therefore tells nothing about the list below it.
bool qst_or(const QpExprNode *n) { return (n->flags & (QP_NODE_OR | QPS_NODE_UNION)) != 0; }
// The child pointer is untyped. Test qst_leaf first: a leaf's child is a condition, any other
// node's child is the first node of a nested list.
QpCondition *qst_cond(const QpExprNode *n) { return static_cast<QpCondition *>(n->child); }
QpExprNode *qst_list(const QpExprNode *n) { return static_cast<QpExprNode *>(n->child); }

// The walk's internal exception: an operand or mode this build does not
// know.
int qst_exception(int line, int mode)
{
    dbs_exception(QP_TREE_SOURCE, line, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, mode);
    // Should the exception call return, the walk goes on with 0, which a yes/no mode reads as no
    // and a cost mode as free.
    return 0;
}

bool qst_evaluated(const QpsTable *t) { return t && (t->flags & QPS_TBL_FIXED) != 0; }

// Marks the tables of a subquery evaluated for the length of a walk and
// takes the marks off again (only those it set).
struct QstMarkTables {
    std::vector<QpsTable *> marked;
    explicit QstMarkTables(QpsSelect *s)
    {
        for (QpsTable *t = s ? s->tables : nullptr; t; t = t->next)
            if (!(t->flags & QPS_TBL_FIXED)) {
                t->flags |= QPS_TBL_FIXED;
                // Remembering just the newly marked tables lets these guards nest: a table that
                // was fixed before the walk is still fixed after it.
                marked.push_back(t);
            }
    }
    ~QstMarkTables()
    {
        for (QpsTable *t : marked)
            t->flags &= ~QPS_TBL_FIXED;
    }
};

// The table list of mode 12.
using QstTables = std::vector<QpsTable *>;
bool qst_in_list(const QpsWalk *w, const QpsTable *t)
{
    // The walk's word field changes its type with the mode: here a table vector, elsewhere an
    // output array, the query part being costed or the subquery sought. A mode must be run with
    // the word it expects.
    auto *list = static_cast<const QstTables *>(w->word);
    if (!list || !t)
        return false;
    for (const QpsTable *x : *list)
        if (x == t)
            return true;
    return false;
}

// Mode 5: the output list of a walk.
void qst_add_outcol(QpsWalk *w, QpsColumn *c)
{
    auto **out = static_cast<QpsColumn **>(w->word);
    if (!out || !w->count || !c)
        return;
    // Columns are compared by address, so one column named in several conditions is listed once.
    // The array's capacity is not known here: the caller must give room for every distinct column
    // the walk can meet.
    for (int i = 0; i < *w->count; ++i)
        if (out[i] == c)
            return;
    out[(*w->count)++] = c;
}

QpsTable *qst_column_table(const QpOperand *o)
{
    auto *c = static_cast<QpsColumn *>(o->data);
    return c ? c->table : nullptr;
}

QpsTable *qst_combined_table(const QpOperand *o)
{
    auto *c = static_cast<QpsCombined *>(o->data);
    // The first part stands for the whole combination, and it must be a plain column. Otherwise
    // there is no table, which the cost modes treat like a table not yet placed (8).
    if (!c || c->count < 1 || !c->parts || !c->parts[0] || c->parts[0]->kind != QPS_COL)
        return nullptr;
    return qst_column_table(c->parts[0]);
}

// The cost of a column of a table that is not the one being costed.
int qst_other_column_cost(const QpsTable *t)
{
    // The fixed mark is tested first, so it wins over the placing mark when a table carries both.
    // A null table counts as unread and costs 8.
    if (qst_evaluated(t))
        return 0;
    return t && (t->flags & QPS_TBL_PLACING) ? 3 : 8;
}

// The cost of an index search mode; a hinted index (mode 0) drives a
// search as a prefix does.
int qst_mode_cost(int mode) { return mode == 0 ? 5 : map_mode_to_cost(mode); }

bool qst_costing(int mode) { return mode == QPS_W_COST || mode == QPS_W_COST17; }

// Constants and their like: what modes 6, 9, 12 and 16 ask is true of them.
int qst_constant(int mode)
{
    switch (mode) {
    case 6: case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE: return 1;
    case 7: case 11: return qst_exception(__LINE__, mode);
    // The 0 fits each remaining mode: no cost, no reference to the target, no failure.
    default: return 0;
    }
}

int qst_subquery(QpOperand *o, int mode, QpsWalk *w)
{
    auto *s = static_cast<QpsSelect *>(o->data);
    if (!s)
        return qst_constant(mode);
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17: {
        if (s->flags & QPS_SEL_DB_SUBQUERY)
            return 0;
        int cost;
        {
            // With the subquery's own tables marked, their columns cost 0, so only references to
            // tables outside it decide the cost. The inner block takes the marks off before the
            // cost is used.
            QstMarkTables marks(s);
            cost = do_on_expr_node(s->where, QPS_W_COST17, w);
        }
        // A subquery that depends on the target can be evaluated once the target's row is there,
        // but gives no index search: an inner cost of 3 becomes 6. The values 0, 8 and -1 pass
        // unchanged.
        if (cost >= 1 && cost <= 7)
            cost = 6;
        return cost;
    }
    case QPS_W_USES: case QPS_W_OUTCOLS: case QPS_W_COMPNR: return do_on_expr_node(s->where, mode, w);
    // The subquery itself is checked first, then its conditions, so one nested at any depth below
    // is found too.
    case QPS_W_SUBQ: return s == w->word ? 1 : do_on_expr_node(s->where, mode, w);
    case QPS_W_DB_CAN:
        // The database takes a subquery whose conditions it takes.
        if (s->where && do_on_expr_node(s->where, mode, w) != 1)
            return 0;
        return !s->having || do_on_expr_node(s->having, mode, w) == 1;
    case QPS_W_DB_SUBQ: return make_qps_subquery(s, nullptr) < 0 ? -1 : 0;
    case QPS_W_ONLY_TABLES: {
        auto *list = static_cast<QstTables *>(w->word);
        // The subquery's tables are allowed inside its own conditions only. With 2 outer tables
        // and 3 inner ones the list holds 5 during the walk and is cut back to 2, so a later
        // condition outside cannot match an inner table.
        size_t keep = list ? list->size() : 0;
        if (list)
            for (QpsTable *t = s->tables; t; t = t->next)
                list->push_back(t);
        int r = do_on_expr_node(s->where, mode, w);
        if (list)
            list->resize(keep);
        return r;
    }
    case QPS_W_CLEAN:
        if (s->top_view)
            qps_clean_view(s->top_view);
        return do_on_expr_node(s->where, mode, w);
    case QPS_W_BIND:
        // Columns in a database subquery are left as they are. The 1 counts as success, because
        // callers of this mode test only for a negative result.
        if ((s->flags & QPS_SEL_DB_SUBQUERY) || !s->where)
            return 1;
        return do_on_expr_node(s->where, mode, w);
    case QPS_W_ALL_DONE: {
        if (s->flags & QPS_SEL_DB_SUBQUERY)
            return 1;
        QstMarkTables marks(s);
        // The result is computed before the guard's destructor runs, so the subquery's own tables
        // count as done and just the outer ones are really tested.
        return do_on_expr_node(s->where, mode, w);
    }
    default: return qst_exception(__LINE__, mode);
    }
}

int qst_column(QpOperand *o, int mode, QpsWalk *w, int flag)
{
    QpsTable *t = qst_column_table(o);
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17:
        // Being the target is not enough: the table must also belong to the query part being
        // costed. Otherwise the column is priced like one of any other table.
        if (t && t == w->table && t->select == w->word)
            return qps_cost_of_column(o);
        return qst_other_column_cost(t);
    case QPS_W_USES: return t && t == w->table;
    case QPS_W_OUTCOLS:
        // A set flag collects the column whatever its table; without it only columns of the target
        // are taken.
        if (flag || (t && t == w->table))
            qst_add_outcol(w, static_cast<QpsColumn *>(o->data));
        return 0;
    case QPS_W_SUBQ: case QPS_W_DB_SUBQ: case QPS_W_CLEAN: case QPS_W_COMPNR: return 0;
    case QPS_W_DB_CAN: return 1;
    case QPS_W_ONLY_TABLES: return qst_in_list(w, t);
    case QPS_W_BIND:
        if (qst_evaluated(t)) {
            QpOperand *b = make_qpsbind_from_qpscol(o);
            if (!b)
                return -1;
            // The operand's contents are overwritten instead of its address being replaced, so
            // conditions and combinations that point to it see the bind value without being
            // changed. Columns of tables not yet evaluated stay columns.
            if (b != o)
                *o = *b;
        }
        return 0;
    case QPS_W_ALL_DONE: return qst_evaluated(t);
    default: return qst_exception(__LINE__, mode);
    }
}

int qst_combined_column(QpOperand *o, int mode, QpsWalk *w, int flag)
{
    QpsTable *t = qst_combined_table(o);
    auto *c = static_cast<QpsCombined *>(o->data);
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17:
        if (t && t == w->table && t->select == w->word)
            return qps_cost_of_column(o);
        return qst_other_column_cost(t);
    case QPS_W_USES: return t && t == w->table;
    case QPS_W_OUTCOLS:
    case QPS_W_BIND:
        // These two modes must reach each part by itself: every column has to be listed, or bound,
        // separately. The first failure stops the loop, and parts handled before it keep their
        // change.
        for (int i = 0; c && i < c->count; ++i)
            if (do_on_operand(c->parts[i], mode, w, flag) < 0)
                return -1;
        return 0;
    case QPS_W_SUBQ: case QPS_W_CLEAN: case QPS_W_DB_SUBQ: return 0;
    case QPS_W_DB_CAN: return 1;
    case QPS_W_ONLY_TABLES: return c && c->count > 0 ? do_on_operand(c->parts[0], mode, w, flag) : 1;
    // In this mode 2 says that the operand belongs to the target table and 1 that it does not;
    // qst_compnr_list counts the 2s.
    case QPS_W_COMPNR: return t && t == w->table ? 2 : 1;
    case QPS_W_ALL_DONE: return qst_evaluated(t);
    default: return qst_exception(__LINE__, mode);
    }
}

int qst_combination(QpOperand *o, int mode, QpsWalk *w, int flag)
{
    auto *c = static_cast<QpsCombined *>(o->data);
    int n = c ? c->count : 0;
    // A combination never drives an index search itself: part costs 0 and 3 give 6, 0 and 0 give
    // 0, and a single 8 makes the whole 8.
    if (qst_costing(mode)) {
        int cost = 0;
        for (int i = 0; i < n; ++i) {
            int a = do_on_operand(c->parts[i], mode, w, flag);
            if (a > 7)
                return 8;
            if (a > 0)
                cost = 6;
        }
        return cost;
    }
    for (int i = 0; i < n; ++i) {
        int a = do_on_operand(c->parts[i], mode, w, flag);
        if (a < 0)
            return a;
        if (mode == QPS_W_USES && a)
            return 1;
        if ((mode == QPS_W_ONLY_TABLES || mode == QPS_W_ALL_DONE) && a == 0)
            return 0;
        // Only 1 lets the loop go on. Any other answer, such as the 0 of a plain column, becomes
        // the answer for the whole combination.
        if (mode == QPS_W_COMPNR && a != 1)
            return a;
    }
    return mode == QPS_W_DB_CAN || mode == QPS_W_ONLY_TABLES || mode == QPS_W_ALL_DONE || mode == QPS_W_COMPNR
               ? 1 : 0;
}

int qst_key_choice(QpOperand *o, int mode, QpsWalk *w, int flag)
{
    auto *k = static_cast<QpsKeyChoice *>(o->data);
    QpOperand *first = k && k->columns.count > 0 && k->columns.parts ? k->columns.parts[0] : nullptr;
    QpsTable *t = first && first->kind == QPS_COL ? qst_column_table(first) : nullptr;
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17:
        // The price comes from the index mode already chosen for the key, not from the costs of
        // its columns.
        if (t && t == w->table && t->select == w->word)
            return qst_mode_cost(k->mode);
        return qst_other_column_cost(t);
    case QPS_W_SUBQ: case QPS_W_COMPNR: return 0;
    case QPS_W_DB_CAN: return 1;
    case QPS_W_ONLY_TABLES: return first ? do_on_operand(first, mode, w, flag) : 1;
    case QPS_W_ALL_DONE: return qst_evaluated(t);
    case QPS_W_USES:
        // The columns stand for themselves: a choice of the target's
        // columns refers to the target.
        for (int i = 0; k && i < k->columns.count; ++i)
            if (do_on_operand(k->columns.parts[i], mode, w, flag) > 0)
                return 1;
        return 0;
    default:
        // The remaining modes act on the columns one by one, and an unknown mode reaches the
        // exception through the column handler.
        for (int i = 0; k && i < k->columns.count; ++i)
            if (do_on_operand(k->columns.parts[i], mode, w, flag) < 0)
                return -1;
        return 0;
    }
}

int qst_company_table(QpOperand *o, int mode, QpsWalk *w)
{
    auto *t = static_cast<QpsTable *>(o->data);
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17:
        if (qst_evaluated(t))
            return 0;
        // Unlike an ordinary column, a company number of a table that is just being placed gets no
        // cost of 3: whatever is neither evaluated nor the target costs 8.
        return t == w->table ? 1 : 8;
    case QPS_W_USES: case 4: case QPS_W_OUTCOLS: return t == w->table;
    case QPS_W_SUBQ: case QPS_W_DB_SUBQ: case QPS_W_CLEAN: return 0;
    case QPS_W_DB_CAN: return 1;
    case QPS_W_ONLY_TABLES: return qst_in_list(w, t);
    case QPS_W_COMPNR: return t == w->table ? 2 : 1;
    case QPS_W_ALL_DONE: return qst_evaluated(t);
    default: return qst_exception(__LINE__, mode);
    }
}

// A fill check names its table as the operand's record.
int qst_fill_check(QpOperand *o, int mode, QpsWalk *w)
{
    auto *t = static_cast<QpsTable *>(o->data);
    switch (mode) {
    case QPS_W_COST: case 4: case QPS_W_OUTCOLS: case QPS_W_COST17: return t == w->table ? 2 : 0;
    case QPS_W_USES: return t == w->table;
    case QPS_W_SUBQ: case QPS_W_COMPNR: return 0;
    case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: return 1;
    case QPS_W_CLEAN: o->lval = 2; return 0;
    default: return qst_exception(__LINE__, mode);
    }
}

int qst_search_operand(QpOperand *o, int mode)
{
    if (mode == QPS_W_OUTCOLS)
        return 0;
    if (mode != QPS_W_CLEAN)
        return qst_exception(__LINE__, mode);
    auto *s = static_cast<QpsSrchOper *>(o->data);
    if (!s)
        return 0;
    // States 1 and 2 are kept and any other state falls back to 2. The values of all key parts are
    // cleaned whatever the state was.
    if (s->state != 1 && s->state != 2)
        s->state = 2;
    for (int i = 0; s->parts && i < s->part_count; ++i) {
        QpsSrchPart &p = s->parts[i];
        qps_cleanup_srch_elt(p.equal);
        qps_cleanup_srch_elt(p.lower);
        qps_cleanup_srch_elt(p.upper);
    }
    return 0;
}

// Modes 1 and 17 of one condition: the side costs by operator, the swap
// that puts the searching side left, and the condition's cost.
int qst_condition_cost(QpCondition *c, int mode, QpsWalk *w)
{
    int oper = c->oper;
    bool swap = w->may_swap != 0;
    int l = do_on_operand(c->left, mode, w, 0);
    int r = do_on_operand(c->right, mode, w, 0);
    // Used where an operator cannot drive an index search even on an indexed column: 1 to 6 become
    // 6, while 0, 7, 8 and a failure pass through unchanged.
    auto widen = [](int v) { return v >= 1 && v <= 6 ? 6 : v; };
    switch (oper) {
    case QP_EQ: case QP_GT: case QP_GE: case QP_LT: case QP_LE: case QP_CGT: case QP_CGE: case QP_CLT: case QP_CLE:
    case QP_BETWEEN: case QP_INRANGE: case QP_CHKFILLED:
        // A fill check's cost comes from its operand (2 on the target).
        break;
    case QP_NE: case QP_LIKE: case QP_NOT_LIKE: case QP_IN: case QP_NOT_IN: case QP_NOT_BETWEEN:
    case QP_NOT_INRANGE:
        l = widen(l);
        r = widen(r);
        break;
    case QP_EXISTS: case QP_NOT_EXISTS:
        // The left side plays no part in an existence test, so its cost, and even a failure there,
        // is dropped.
        l = 0;
        r = widen(r);
        swap = false;
        break;
    case QP_REF_SKIP: case QP_REF_CLEAR: case QP_REF_SETUNREF: case QP_REF_CLRUNREF:
        if (l >= 1 && l <= 5)
            l = 2;
        swap = false;
        break;
    case QP_COMPNR: case QP_COMPNR_CHK:
        swap = false;
        // A left cost of 1 means the target's company number. It may be compared with something
        // free (0) or not yet available (8), but not with a value that itself depends on the
        // target.
        if (l == 1 && r >= 1 && r <= 7) {
            qps_error("Illegal usage of a company-number condition");
            return -1;
        }
        break;
    default:
        qst_exception(__LINE__, mode);
        return 0;
    }
    if (l < 0 || r < 0)
        return -1;
    // The right side moves left only when it can drive a search (1 to 5) and the left cannot,
    // being free or not yet available. For "constant = column" with costs 0 and 4 the column goes
    // left and the condition costs 4.
    if (swap && r >= 1 && r <= 7 && (l == 0 || l >= 8) && r < 6) {
        QpOperand *t = c->left;
        c->left = c->right;
        c->right = t;
        chng_operand_order(c);
        // The costs must trade places along with the operands, or the tests below would read them
        // for the wrong side.
        int x = l;
        l = r;
        r = x;
    }
    if (l > 7 || r > 7)
        return 8;
    if (l == 0 && r == 0)
        return 0;
    if (l == 0)
        return r;
    if (r == 0)
        return l;
    // Both sides depend on the target, so neither can supply a key value for the other: costs 4
    // and 4 give 6, a condition to check on each row.
    return 6;
}

// Mode 15 of an AND or OR list.
int qst_compnr_list(QpExprNode *list, QpsWalk *w)
{
    // Answers are 1 for no company-number condition on the target, 2 for one, and 3 for a misuse
    // already reported. OR alternatives must agree: 2 and 2 give 2, while 2 and 1 are an error. An
    // AND list may hold one 2 at most: 1, 2, 1 gives 2.
    int result = 1;
    bool first = true;
    bool found = false;
    for (QpExprNode *n = list; n; n = n->next) {
        int a = qst_leaf(n) ? do_on_expr(qst_cond(n), QPS_W_COMPNR, w) : do_on_expr_node(qst_list(n), QPS_W_COMPNR, w);
        if (a == 3)
            return 3;
        const char *name = w->table ? w->table->name : "";
        if (qst_or(n)) {
            // The first alternative is not compared, since result still holds its starting value
            // and no real answer.
            if (!first && a != result) {
                qps_error("Incorrect usage of OR for %s.%s", name, "_compnr");
                return 3;
            }
            result = a;
        } else if (a == 2) {
            if (found) {
                qps_error("Multiple AND's for %s.%s not allowed", name, "_compnr");
                return 3;
            }
            found = true;
            result = 2;
        }
        first = false;
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------- tree primitives

QpExprNode *get_new_expr_node(int mal_id)
{
    auto *n = static_cast<QpExprNode *>(mal_allocater(sizeof(QpExprNode), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id));
    if (n)
        n->number = ++qst_node_counter;
    else
        dbs_errno = DBS_MEMORY;
    return n;
}

// Wraps a node into an AND level: a new node over it, or (insert) in place,
// the node keeping its place in its list and taking a copy of itself as
// its only member.
QpExprNode *make_AND_level(QpExprNode *node, int insert)
{
    // Without a node or a current query the argument comes back unchanged, so a null result for a
    // real node means that memory ran out.
    if (!node || !Qps_top)
        return node;
    QpExprNode *n = get_new_expr_node(Qps_top->mal_id);
    if (!n)
        return nullptr;
    if (!insert) {
        n->flags = QP_NODE_AND;
        // The node keeps its next pointer, so any siblings after it become members of the new
        // level as well.
        n->child = node;
        return n;
    }
    // The copy takes over everything but the number, which is saved so that the two nodes stay
    // distinguishable. Its next pointer is cleared because the siblings belong to the outer node
    // alone.
    uint16_t number = n->number;
    *n = *node;
    n->number = number;
    n->next = nullptr;
    n->flags = static_cast<uint8_t>((n->flags & ~QP_NODE_KIND) | QP_NODE_AND);
    node->child = n;
    // The node now holds a list, so its leaf mark must go, while its kind stays because it still
    // joins the outer siblings. In "A OR B", wrapping A leaves an OR node whose single AND member
    // is the copy of A.
    node->flags = static_cast<uint8_t>((node->flags & ~(QP_NODE_LEAF | QP_NODE_KIND)) | (node->flags & QP_NODE_KIND));
    return node;
}

QpExprNode *make_ENDQ_expr(void)
{
    if (!Qps_top)
        return nullptr;
    QpExprNode *n = get_new_expr_node(Qps_top->mal_id);
    auto *c = static_cast<QpCondition *>(
        mal_allocater(sizeof(QpCondition), MAL_FLAG_ID | MAL_FLAG_ZERO, Qps_top->mal_id));
    // If only one of the two allocations fails, the other is not released here; it stays allocated
    // under the query's memory id.
    if (!n || !c) {
        dbs_errno = DBS_MEMORY;
        return nullptr;
    }
    // Both operands stay null from the zeroed allocation. A cost walk does not know this operator
    // and would raise its exception, so this leaf has no place in a list that is still to be
    // costed.
    c->oper = QP_ENDQ;
    n->flags = QP_NODE_LEAF | QP_NODE_AND;
    n->child = c;
    return n;
}

// Every node's successor: the next node of its list, for the last one what
// follows the list; the members of an OR list (and union parts) are
// alternatives and all continue with what follows the list.
void complete_tree(QpExprNode *list, QpExprNode *end)
{
    // The first member's kind decides for the whole list, so a list must not mix kinds.
    bool is_or = list && qst_or(list);
    for (QpExprNode *n = list; n; n = n->next) {
        // For the list A, (B OR C), D with end E: A leads to the OR group, the group and both B
        // and C lead to D, and D leads to E.
        QpExprNode *cont = is_or ? end : (n->next ? n->next : end);
        n->continuation = cont;
        if (!qst_leaf(n))
            complete_tree(qst_list(n), cont);
    }
}

// ---------------------------------------------------------------- the walker

int do_on_expr_node(QpExprNode *list, int mode, QpsWalk *w)
{
    if (mode > QPS_W_COST17 || mode < 1)
        return qst_exception(__LINE__, mode);
    // An empty list restricts nothing, so the yes/no modes answer yes, the company-number mode
    // answers 1 (no condition), and costs and searches give 0.
    if (!list)
        return mode == 6 || mode == QPS_W_DB_CAN || mode == QPS_W_ONLY_TABLES || mode == QPS_W_COMPNR ||
               mode == QPS_W_ALL_DONE;
    if (mode == QPS_W_COMPNR)
        return qst_compnr_list(list, w);
    int cost = 0;
    bool any = false;
    bool started = false;
    for (QpExprNode *n = list; n; n = n->next) {
        int a = qst_leaf(n) ? do_on_expr(qst_cond(n), mode, w) : do_on_expr_node(qst_list(n), mode, w);
        if (a < 0 && mode != QPS_W_USES && mode != QPS_W_SUBQ)
            return -1;
        switch (mode) {
        case QPS_W_COST:
            // An OR list grows from 0 towards its dearest member, an AND list sinks from 8 towards
            // its cheapest one that is not free.
            if (!started)
                cost = qst_or(n) ? 0 : 8;
            if (qst_or(n)) {
                // An OR list with any cost at all costs at least 6, since one alternative alone
                // cannot drive the search: 4 and 4 give 6, 4 and 8 give 8.
                if (a > 0 && !any)
                    cost = 6;
                if (a > cost)
                    cost = a;
            } else if (a > 0 && (!any || a < cost)) {
                cost = a;
            }
            if (a > 0)
                any = true;
            break;
        case QPS_W_COST17:
            if (qst_or(n)) {
                if (a > cost)
                    cost = a;
                // In this mode the flag means that an alternative costs nothing, not that one
                // costs something as in the mode above.
                if (a == 0)
                    any = true;
            } else if (cost == 0) {
                cost = a;
            } else {
                // Here a member that needs an unplaced table spoils the whole AND list: 4, 0, 8
                // gives 8, where the other cost mode gives 4. Below 7 the cheapest positive cost
                // wins, so 5 and 3 give 3.
                int hi = a > cost ? a : cost;
                if (hi >= 7)
                    cost = hi;
                else if (a > 0 && a < cost)
                    cost = a;
            }
            break;
        case QPS_W_USES:
        case QPS_W_SUBQ:
            if (a)
                return 1;
            break;
        case 6: case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE:
            if (a == 0)
                return 0;
            break;
        default: break;
        }
        started = true;
    }
    switch (mode) {
    case QPS_W_COST:
        // An AND list whose members all cost nothing costs nothing.
        if (!any)
            cost = 0;
        list->cost = static_cast<uint8_t>(cost);
        return cost;
    case QPS_W_COST17:
        // A free alternative can hold whatever the target's row contains, so an index search on
        // the others would miss rows: 0 and 4 give 6.
        if (qst_or(list) && any && cost >= 1 && cost < 7)
            cost = 6;
        // The cost of a list is kept in its first node. A walk that failed has returned earlier
        // and leaves the old value there.
        list->cost = static_cast<uint8_t>(cost);
        return cost;
    case 6: case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE: return 1;
    default: return 0;
    }
}

int do_on_expr(QpCondition *c, int mode, QpsWalk *w)
{
    if (!c)
        return qst_constant(mode);
    switch (mode) {
    case QPS_W_COST:
    case QPS_W_COST17: return qst_condition_cost(c, mode, w);
    case QPS_W_USES:
    case QPS_W_SUBQ: {
        int l = do_on_operand(c->left, mode, w, 0);
        int r = do_on_operand(c->right, mode, w, 0);
        return l > 0 || r > 0;
    }
    case 4: case QPS_W_OUTCOLS: case QPS_W_CLEAN: case QPS_W_BIND:
        if (do_on_operand(c->left, mode, w, 0) < 0 || do_on_operand(c->right, mode, w, 0) < 0)
            return -1;
        return 0;
    case 6: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE:
        return do_on_operand(c->left, mode, w, 0) != 0 && do_on_operand(c->right, mode, w, 0) != 0;
    case QPS_W_DB_CAN: {
        // Company-number conditions stay with the query server, and so does
        // whatever the driver says its database cannot take.
        if (c->oper == QP_COMPNR || c->oper == QP_COMPNR_CHK)
            return 0;
        // The operator travels as a number inside a pointer argument. An answer of 1 or 2 refuses
        // the condition; after any other answer the operands still have to agree.
        int answer = dbs_supports_operator(reinterpret_cast<void *>(static_cast<intptr_t>(c->oper)), c->left, c->right);
        if (answer == 1 || answer == 2)
            return 0;
        return do_on_operand(c->left, mode, w, 0) != 0 && do_on_operand(c->right, mode, w, 0) != 0;
    }
    case QPS_W_DB_SUBQ: {
        // Set before the operands are visited, so that it is in the walk while they are handled; a
        // company-number condition goes in as a plain equality.
        w->oper = c->oper == QP_COMPNR ? QP_EQ : c->oper;
        int l = do_on_operand(c->left, mode, w, 0);
        int r = do_on_operand(c->right, mode, w, 0);
        return l < 0 || r < 0 ? -1 : 0;
    }
    case QPS_W_COMPNR: {
        int l = do_on_operand(c->left, mode, w, 0);
        int r = do_on_operand(c->right, mode, w, 0);
        // A misuse on either side outranks a company number found on the other.
        if (l == 3 || r == 3)
            return 3;
        return l == 2 || r == 2 ? 2 : 1;
    }
    default: return qst_exception(__LINE__, mode);
    }
}

int do_on_sub_expr(QpsSubExpr *e, int mode, QpsWalk *w)
{
    if (!e)
        return qst_constant(mode);
    int n;
    // Parentheses are transparent: a bracketed column keeps its own cost and can still drive a
    // search, unlike a column inside arithmetic.
    if (e->oper == QP_PAREN)
        return do_on_operand(e->op[0], mode, w, 0);
    // This test relies on the operator codes from QP_ADD to QP_RNG being contiguous and all taking
    // two operands.
    if (e->oper >= QP_ADD && e->oper <= QP_RNG)
        n = 2;
    else if (e->oper == QP_INDEX)
        n = 4;
    else {
        qst_exception(__LINE__, mode);
        return -1;
    }
    int cost = 0;
    for (int i = 0; i < n; ++i) {
        int a = do_on_operand(e->op[i], mode, w, 0);
        switch (mode) {
        case QPS_W_COST:
        case QPS_W_COST17:
            if (a > 7)
                return 8;
            // A calculation hides the column from the index: for "column * 2" with costs 4 and 0
            // the result is 6.
            if (a > 0)
                cost = 6;
            break;
        case QPS_W_USES: case QPS_W_SUBQ: case QPS_W_COMPNR:
            if (a)
                return 1;
            break;
        case 6: case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE:
            if (a == 0)
                return 0;
            break;
        default:
            if (a < 0)
                return -1;
            break;
        }
    }
    switch (mode) {
    case QPS_W_COST: case QPS_W_COST17: return cost;
    case 6: case QPS_W_DB_CAN: case QPS_W_ONLY_TABLES: case QPS_W_ALL_DONE: return 1;
    default: return 0;
    }
}

int do_on_operand(QpOperand *o, int mode, QpsWalk *w, int flag)
{
    // A condition may have one side only. The missing one is treated as a constant, so it neither
    // adds cost nor turns a yes/no answer into no.
    if (!o)
        return qst_constant(mode);
    switch (o->kind) {
    case 0: case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: case QPS_BINDVAR: case QPS_FIXSET:
    case QPS_GRP_COL: case QP_NULLVALUE:
        return qst_constant(mode);
    case QP_SUBEXPR: return do_on_sub_expr(static_cast<QpsSubExpr *>(o->data), mode, w);
    case QP_COMPNR_OPER: {
        auto *co = static_cast<QpsCompnrOper *>(o->data);
        return do_on_operand(co ? co->inner : nullptr, mode, w, flag);
    }
    // These kinds give 0 in every mode: free when costing, but a no to modes such as QPS_W_DB_CAN
    // and QPS_W_ALL_DONE, where a constant would say yes.
    case 53: case QPS_PERM_CHECK: return 0;
    case QPS_COL: return qst_column(o, mode, w, flag);
    case QPS_SRCH_OPER: return qst_search_operand(o, mode);
    case QPS_SUBQUERY: return qst_subquery(o, mode, w);
    case QPS_COMBCOL: return qst_combined_column(o, mode, w, flag);
    case QPS_COMBINED: return qst_combination(o, mode, w, flag);
    case QPS_TBLVIEW:
        if (mode != QPS_W_CLEAN)
            return qst_exception(__LINE__, mode);
        qps_clean_view(static_cast<QpView *>(o->data));
        return 0;
    case QPS_COMBINED_KEY: return qst_key_choice(o, mode, w, flag);
    case QPS_COMPNR_TBL: return qst_company_table(o, mode, w);
    case QPS_FILLCHK: return qst_fill_check(o, mode, w);
    case QPS_DBSRCH:
        // Cleaning a database search: a cursor still delivering is broken,
        // so that the next execution runs its statement again.
        if (mode != QPS_W_CLEAN)
            return qst_exception(__LINE__, mode);
        qps_reset_db_search(static_cast<QpsDbSearch *>(o->data));
        return 0;
    case QPS_SUBQVIEW:
        return mode == QPS_W_CLEAN ? 0 : qst_exception(__LINE__, mode);
    default:
        qps_dump(0, "Unexpected type %d in do_on_operand in %s, fmode %d \n", o->kind, "Server", mode);
        qps_dump(0, "Illegal condition at %s:%d\n", QP_TREE_SOURCE, __LINE__);
        return qst_exception(__LINE__, mode);
    }
}

// ---------------------------------------------------------------- entry points

int qps_table_used(QpExprNode *list, QpsTable *table)
{
    QpsWalk w{table, nullptr, nullptr, 0, 0};
    return do_on_expr_node(list, QPS_W_USES, &w);
}

int qps_expr_cost(QpExprNode *node, QpsTable *table, QpsSelect *part, int may_swap)
{
    if (!node)
        return 0;
    // With may_swap set, costing can change the tree, as conditions may have their operands
    // exchanged. The other cost entries below pass 0 and leave operand order alone.
    QpsWalk w{table, part, nullptr, 0, may_swap};
    int cost = qst_leaf(node) ? do_on_expr(qst_cond(node), QPS_W_COST, &w)
                              : do_on_expr_node(qst_list(node), QPS_W_COST, &w);
    // A failure is not stored: the field is an unsigned byte, and -1 would read back as a cost of
    // 255.
    if (cost >= 0)
        node->cost = static_cast<uint8_t>(cost);
    return cost;
}

int cost_of_operand(QpOperand *operand, QpsTable *table)
{
    QpsWalk w{table, table ? table->select : nullptr, nullptr, 0, 0};
    return do_on_operand(operand, QPS_W_COST17, &w, 0);
}

int cost_of_expr_node(QpExprNode *list, QpsTable *table)
{
    QpsWalk w{table, table ? table->select : nullptr, nullptr, 0, 0};
    return do_on_expr_node(list, QPS_W_COST17, &w);
}

int compnr_oper_in_expression(QpExprNode *list, QpsTable *table)
{
    QpsWalk w{table, nullptr, nullptr, 0, 0};
    // A misuse (3) also gives 0 here, after its error has been reported during the walk.
    return do_on_expr_node(list, QPS_W_COMPNR, &w) == 2 ? 1 : 0;
}

int qps_table_outcols(QpExprNode *list, QpsTable *table, QpsColumn **outcols, int32_t *count)
{
    // New columns are appended after the *count entries already present, so one list can be built
    // over several calls; the caller must set the count before the first.
    QpsWalk w{table, outcols, count, 0, 0};
    return do_on_expr_node(list, QPS_W_OUTCOLS, &w);
}

int qps_table_outcols_in_operand(QpOperand *operand, QpsTable *table, QpsColumn **outcols, int32_t *count)
{
    QpsWalk w{table, outcols, count, 0, 0};
    // The flag takes columns of any table, but it is not handed on into subexpressions and
    // subqueries: there only columns of the given table are collected.
    return do_on_operand(operand, QPS_W_OUTCOLS, &w, 1);
}

int qps_is_fixed_query(QpsSelect *part)
{
    if (!part || !part->where)
        return 1;
    QstTables tables;
    for (QpsTable *t = part->tables; t; t = t->next)
        tables.push_back(t);
    QpsWalk w{nullptr, &tables, nullptr, 0, 0};
    // Returns 1 when the conditions name no table of an outer query. Tables of nested subqueries
    // are allowed because the walk adds them to this list while it is inside them.
    return do_on_expr_node(part->where, QPS_W_ONLY_TABLES, &w);
}

int qps_cleanup_expr(QpExprNode *list)
{
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    return do_on_expr_node(list, QPS_W_CLEAN, &w);
}

int qpscol_to_qpsbind(QpExprNode *list)
{
    // Just the tables marked as evaluated at the time of the call are bound, so those marks must
    // be set first. The column operands are overwritten, not saved.
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    return do_on_expr_node(list, QPS_W_BIND, &w);
}

QpExprNode *qps_subq_in_node(QpsSelect *subquery, QpExprNode *list)
{
    QpsWalk w{nullptr, subquery, nullptr, 0, 0};
    for (QpExprNode *n = list; n; n = n->next) {
        int a = qst_leaf(n) ? do_on_expr(qst_cond(n), QPS_W_SUBQ, &w) : do_on_expr_node(qst_list(n), QPS_W_SUBQ, &w);
        // Returns the member of this list that holds the subquery, however deep it lies below, not
        // the innermost node around it. When none holds it, the miss is logged and null is
        // returned.
        if (a > 0)
            return n;
    }
    qps_dump(0, "Illegal condition at %s:%d\n", QP_TREE_SOURCE, __LINE__);
    return nullptr;
}

int qps_all_tables_done(QpExprNode *node)
{
    if (!node)
        return 1;
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    // A single node is tested without its siblings: a leaf by its condition, a group by its whole
    // nested list.
    return qst_leaf(node) ? do_on_expr(qst_cond(node), QPS_W_ALL_DONE, &w)
                          : do_on_expr_node(qst_list(node), QPS_W_ALL_DONE, &w);
}

// Cleans the alternatives of a key part: every element of the list, its
// value and the chain of its catenated elements.
void qps_cleanup_srch_elt(QpsSrchElt *e)
{
    QpsWalk w{nullptr, nullptr, nullptr, 0, 0};
    // The outer loop follows the alternatives and the inner one the catenated pieces of each; an
    // element without a value is passed over.
    for (; e; e = e->next)
        for (QpsSrchElt *c = e; c; c = c->catenated)
            if (c->value)
                do_on_operand(c->value, QPS_W_CLEAN, &w, 0);
}
