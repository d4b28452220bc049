// Plan completion: at its first fetch a query gets a top view per select
// part, built by the optimiser over table views and search operators when
// the driver reads its own rows, or over database expressions (whole
// SELECT statements) when the driver's database takes SQL. Then the output
// set of the reply is opened over the received output layout. A later
// fetch only resets the views.
//
// Also the request cycle's hooks into the views: breaking a query resets
// them, and the last fetch detaches the tables' row cursors.
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_dexpr.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"
#include "lib/qp/qs_srch.h"

int make_rds_out(QpsQuery *q);

namespace {

constexpr const char *QC_SOURCE = "lib/qp/qs_optim";

void reset_views(QpsQuery *q)
{
    for (QpView *v = q->views; v; v = v->next) {
        qp_clean_stack(v);
        if (v->flags & QPV_TOP)
            v->state = QPV_NEW;
        else if (v->state != QPV_NEW)
            v->state = QPV_READY;
        if (v->row_limit)
            v->delivered = 0;
    }
}

// A value of a key part whose cleaning changes nothing.
bool plain_value(const QpOperand *o)
{
    if (!o)
        return true;
    switch (o->kind) {
    case 0: case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: case QPS_BINDVAR: case QPS_FIXSET:
    case QPS_GRP_COL: case QP_NULLVALUE: case QPS_COL:
        return true;
    default: return false;
    }
}

bool plain_clean(QpExprNode *list, uint32_t pass, int depth);

// The cleaning of one operand where it is no more than a search starting
// again or a table view reset and cleaned in its turn; false for anything
// else, which the general walk cleans.
bool plain_operand(QpOperand *o, uint32_t pass, int depth)
{
    if (plain_value(o))
        return true;
    switch (o->kind) {
    case 53: case QPS_PERM_CHECK:
        return true;
    case QPS_SRCH_OPER: {
        auto *s = static_cast<QpsSrchOper *>(o->data);
        if (!s)
            return true;
        for (int i = 0; s->parts && i < s->part_count; ++i)
            for (QpsSrchElt *list : {s->parts[i].equal, s->parts[i].lower, s->parts[i].upper})
                for (QpsSrchElt *e = list; e; e = e->next)
                    for (QpsSrchElt *c = e; c; c = c->catenated)
                        if (!plain_value(c->value))
                            return false;
        if (s->state != 1 && s->state != 2)
            s->state = 2;
        return true;
    }
    case QPS_TBLVIEW: {
        auto *v = static_cast<QpView *>(o->data);
        if (!v || v->clean_round == pass)
            return true;
        v->clean_round = pass;
        qps_reset_view(v);
        return plain_clean(v->conditions, pass, depth + 1);
    }
    default: return false;
    }
}

bool plain_clean(QpExprNode *list, uint32_t pass, int depth)
{
    if (depth > 64)
        return false;
    for (QpExprNode *n = list; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            auto *c = static_cast<QpCondition *>(n->child);
            if (c && (!plain_operand(c->left, pass, depth) || !plain_operand(c->right, pass, depth)))
                return false;
        } else if (!plain_clean(static_cast<QpExprNode *>(n->child), pass, depth + 1)) {
            return false;
        }
    }
    return true;
}

uint32_t next_clean_round()
{
    static uint32_t pass = 0;
    pass = pass == UINT32_MAX ? 1 : pass + 1;
    return pass;
}

}  // namespace

int make_rds_out(QpsQuery *q)
{
    int n = q->nr_outcols;
    std::vector<RdsColumn> cols(static_cast<size_t>(n > 0 ? n : 1));
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        RdsColumn &c = cols[static_cast<size_t>(i)];
        c = q->outcols[i];
        if (c.dept == 0)
            c.dept = 1;
        c.offset = static_cast<uint16_t>(offset);
        offset += c.size * c.dept;
        if (offset > RDS_MAX_SIZE) {
            qps_error("Row of %d bytes exceeds the result set's limit", offset);
            return -1;
        }
    }
    // The reply's rows travel reduced: each row holds the columns that
    // changed since the row before, with their states.
    int reduce = 4;
    for (int i = 0; i < n; ++i)
        reduce += 3 + (cols[static_cast<size_t>(i)].type == RDS_VSTRING ? 2 : 0);
    reduce += offset;
    Rds *r = rds_open(reduce, offset, n, cols.data(), q->mal_id, RDS_REDUCED);
    if (!r || rds_check_convert_flt(r) < 0) {
        qps_errno(DBS_MEMORY);
        return -1;
    }
    r->next = q->result_sets;
    q->result_sets = r;
    q->out_rds = r;
    q->outcols = r->columns;
    return 0;
}

int complete_sql(QpsQuery *q)
{
    if (q->views) {
        // A re-run: the plan stands, its views start again.
        for (QpView *v = q->views; v; v = v->next) {
            qp_clean_stack(v);
            if (v->flags & QPV_TOP)
                v->state = QPV_NEW;
            else if (v->state != QPV_NEW)
                v->state = QPV_READY;
        }
        return 0;
    }
    std::vector<QpsSelect *> parts;
    if (q->main)
        parts.push_back(q->main);
    for (QpsSelect *p = q->parts; p; p = p->next)
        if (p != q->main)
            parts.push_back(p);
    if (q->flags & QPS_SQL) {
        // The database evaluates the query: the main part's plan is its
        // database expressions, and the subqueries the database does not
        // take get theirs as their conditions are placed.
        if (!q->main || complete_db_expr_tree(q->main) < 0) {
            qps_error("Complete sql failed");
            return -1;
        }
        parts.clear();
    }
    for (QpsSelect *p : parts) {
        if (complete_srch_oper_tree(p) < 0) {
            qps_error("Complete sql failed");
            return -1;
        }
        if (qps_make_top(p) < 0)
            return -1;
        QpView *v = p->top_view;
        if (v && !(v->flags & QPV_KIND))
            v->flags |= (v->flags & (QPV_ORDERBY | QPV_GROUPBY)) ? QPV_KEPT : QPV_ROWS;
    }
    QpsSelect *m = q->main;
    if (!m)
        return -1;
    auto *list = static_cast<QpsSelectEntry *>(mal_allocater(
        static_cast<long>(sizeof(QpsSelectEntry) * (m->nr_outcols ? m->nr_outcols : 1)),
        MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, q->mal_id));
    if (!list)
        return -1;
    for (int i = 0; i < m->nr_outcols; ++i) {
        list[i].column = m->outcols[i];
        list[i].outcol = i < q->nr_outcols ? i : -1;
    }
    if (m->top_view && m->top_view->top_binds && m->top_view->top_bind_count < m->nr_outcols)
        qps_dump(0, "Illegal condition at %s:%d\n", QC_SOURCE, __LINE__);
    q->select_list = list;
    if (make_rds_out(q) < 0)
        return -1;
    // Each output value's place, looked up once rather than for every row.
    for (int i = 0; i < m->nr_outcols; ++i) {
        int oc = list[i].outcol;
        if (static_cast<unsigned>(oc) >= q->out_rds->nr_cols)
            continue;
        RdsColumn &to = q->out_rds->columns[oc];
        list[i].to = &to;
        list[i].room = to.size * (to.dept > 1 ? to.dept : 1);
    }
    q->flags = static_cast<uint16_t>(q->flags & ~QPS_OUTCOLS_RECEIVED);
    if (QP_DBG & QPS_DBG_VIEWS)
        qps_dump(0, "Generated Query Execution Tree:\n");
    return 0;
}

void qps_reset_views(QpsQuery *q)
{
    detach_all_cursors(q);
    for (QpView *v = q->views; v; v = v->next)
        qps_reset_view(v);
    // Cleaning is the same however often it is done: a view that a view
    // cleaned before, through the view operand of its conditions, is not
    // cleaned again in this pass.
    // Most plans hold nothing to clean but their searches and table views:
    // those are cleaned by a short walk. A plan with anything else (a
    // subquery, a database search, an expression) is cleaned by the general
    // walk, in a pass of its own.
    uint32_t pass = next_clean_round();
    bool plain = true;
    for (QpView *v = q->views; v && plain; v = v->next)
        if (v->conditions && v->clean_round != pass) {
            v->clean_round = pass;
            plain = plain_clean(v->conditions, pass, 0);
        }
    if (!plain) {
        pass = next_clean_round();
        qps_clean_round = pass;
        for (QpView *v = q->views; v; v = v->next)
            if (v->conditions && v->clean_round != pass) {
                v->clean_round = pass;
                qps_cleanup_expr(v->conditions);
            }
        qps_clean_round = 0;
    }
    reset_views(q);
}

void qps_detach_cursors(QpsQuery *q)
{
    detach_all_cursors(q);
    // The statements of the database expressions stay prepared for a re-run;
    // they go when the query is closed, which has dropped its result sets.
    if (!q->result_sets)
        qps_close_db_exprs(q);
}

void qps_search_init(void) {}
