// First versions of the query server's calls into parts that come later:
// the plan (which fails, so a query past its link ends as a failed plan),
// rows, views and cursors, role permissions (which allow everything), the
// database's update handling, and the search tables. Each keeps the call
// its caller makes and answers what the caller may rely on now.
//
// The column references, query types and company-number pruning of the
// type conversions are given weak first versions here, which the
// conversions' own definitions replace when they are linked.
#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/qp/qs_int.h"

int complete_sql(QpsQuery *)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    qps_error("Query evaluation is not available in this driver");
    return -1;
}

int count_star_optim(QpsQuery *) { return 0; }
int fetch_count_star(QpsQuery *) { return -1; }
int get_next_from_query(QpsQuery *) { return -1; }
int qps_compnr_permissions(QpsQuery *) { return 0; }
int qps_sql_action_allowed(QpsQuery *) { return 2; }
int driver_handle_update_query(QpsQuery *) { return -1; }
int qps_break_update(QpsQuery *) { return 0; }
int qps_close_update(QpsQuery *) { return 0; }
void qps_detach_cursors(QpsQuery *) {}
void qps_reset_views(QpsQuery *) {}
void qps_search_init(void) {}
void qps_print_plan(QpsQuery *) {}

__attribute__((weak)) int close_query(DbsAttachedTable *) { return 0; }

__attribute__((weak)) QpsColumn *qps_column(QpsTable *t, const char *name, int kind, DbsColumn *column)
{
    int named = (name || column) ? 1 : 0;
    int flags = map_outcol_flag(named, kind);
    for (QpsColumn *c = t->columns; c; c = c->next) {
        if (c->flags != flags)
            continue;
        if (column && c->column == column)
            return c;
        if (!column && !c->column && ((!name && !c->name) || (name && c->name && std::strcmp(name, c->name) == 0)))
            return c;
    }
    auto *c = qs_new<QpsColumn>();
    if (!c)
        return nullptr;
    c->table = t;
    c->column = column;
    c->name = name ? qs_strdup(name) : (column ? qs_strdup(column->name) : nullptr);
    c->flags = flags;
    c->kind = kind;
    c->next = t->columns;
    t->columns = c;
    return c;
}

__attribute__((weak)) int get_qp_type_detail(QpOperand *op)
{
    if (!op)
        return 4;
    switch (op->kind) {
    case QP_LONG: return 6;
    case QP_DOUBLE: return 7;
    case QP_STRING: return 8;
    case QPS_BINDVAR: {
        auto *b = static_cast<QpsBind *>(op->data);
        return b && b->value && b->value != op ? get_qp_type_detail(b->value) : 4;
    }
    default: return 4;
    }
}

// Counts the company-number conditions of the query's tables; none is
// removed yet.
__attribute__((weak)) int prune_compnr_expressions_from_query(QpsQuery *q)
{
    int n = 0;
    for (int i = 0; i < q->nr_tables; ++i)
        for (QpsCompnrOper *c = q->tables[i].compnr_conds; c; c = c->next)
            ++n;
    return n;
}
