// Updates and deletes handed to the database as one statement: the
// statement record of the query, its request for the SQL cursor layer, and
// the cursor's life from the first execute to the close of the query.
//
// The record hangs in the query's update_expr, apart from the database
// expressions of selects, whose own records are listed in db_exprs. The
// cursor layer writes the statement from the request when the DBMS layer
// opens the cursor; every later execute only runs it again with the binds'
// current values.
#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qp/qs_dump.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_update.h"

// The SQL text generation is linked only into drivers that take SQL (the
// audit server carries the query server without it); such a driver never
// hands an update to the database, and without it a SET value is refused.
static int upd_bind_to_dbs_input(QpsBind *bind, QdbBindDescriptor *descriptor)
{
    return qps_sql_hooks()->bind_to_dbs_input(bind, descriptor);
}

static constexpr const char *QS_UPDATE_SOURCE = "lib/qp/qs_update";

namespace {

// Zeroed memory under the query's allocation id; a shortage is driver and
// query error 501.
void *upd_alloc(QpsQuery *q, size_t n)
{
    void *p = q ? mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, q->mal_id)
                : nullptr;
    if (!p) {
        dbs_errno = DBS_MEMORY;
        qps_errno(DBS_MEMORY);
    }
    return p;
}

void upd_trace(const char *name)
{
    if (get_dbs_log() & DBSLOG_DEBUG)
        dbs_printf("%s\n", name);
}

// The query's error, whichever query is being served: a break or close can
// name a query other than the current one.
void upd_fail(QpsQuery *q, int fallback)
{
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    qps_errno(dbs_errno ? dbs_errno : fallback);
    Qps_top = saved;
}

QpsUpdateDbExpr *upd_record(QpsQuery *q)
{
    if (!q || !q->main || !(q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)))
        return nullptr;
    return static_cast<QpsUpdateDbExpr *>(q->update_expr);
}

bool upd_is_update(const QpsUpdateDbExpr *r) { return (r->flags & QPS_UPD_KIND) == QPS_UPD_UPDATE; }

void upd_set_state(QpsUpdateDbExpr *r, int32_t state)
{
    r->flags = (r->flags & ~QPS_UPD_STATE) | state;
}

// The request fields the record shares between both kinds.
DbsTableDD *&upd_table(QpsUpdateDbExpr *r) { return upd_is_update(r) ? r->request.update.table : r->request.remove.table; }
DbsSession *&upd_session(QpsUpdateDbExpr *r)
{
    return upd_is_update(r) ? r->request.update.session : r->request.remove.session;
}
int32_t upd_mal_id(QpsUpdateDbExpr *r) { return upd_is_update(r) ? r->request.update.mal_id : r->request.remove.mal_id; }

// The dictionary and session the statement is written for, taken anew:
// a change of company may have given the table another dictionary.
int upd_take_table_and_session(QpsQuery *q, QpsUpdateDbExpr *r)
{
    QpsTable *t = q->main->tables;
    if (!t || !t->dictionary)
        return dbs_exception(QS_UPDATE_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_STR,
                             "update table");
    upd_table(r) = t->dictionary;
    upd_session(r) = static_cast<DbsSession *>(vdb_id_to_ptr(q->session_id));
    if (upd_is_update(r))
        r->request.update.query_table = t;
    else
        r->request.remove.query_table = t;
    return 0;
}

// The values of the SET binds as they are now: a host variable received
// since the last execute may hold another kind of value (or none).
int upd_refresh_set(QpsQuery *q, QpsUpdateDbExpr *r)
{
    if (!upd_is_update(r))
        return 0;
    int i = 0;
    for (QpsSetEntry *e = q->main->set_list; e && i < r->set.count; e = e->next, ++i) {
        auto *bind = static_cast<QpsBind *>(e->value->data);
        QdbBindDescriptor fresh;
        if (upd_bind_to_dbs_input(bind, &fresh) < 0)
            return -1;
        QdbBindDescriptor &d = r->set.entries[i];
        constexpr uint16_t value_flags = QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE | QDB_B_NULL;
        d.flags = static_cast<uint16_t>((d.flags & ~value_flags) | (fresh.flags & (QDB_B_LONG_VALUE | QDB_B_DOUBLE_VALUE)));
        if (bind->value && bind->value->kind == QP_NULLVALUE)
            d.flags |= QDB_B_NULL;
        d.data = fresh.data;
    }
    return 0;
}

}  // namespace

int update_query_handled_by_dbms(QpsQuery *q)
{
    upd_trace("update_query_handled_by_dbms");
    return q && (q->flags & QPS_UPDATE_BY_DB) ? 1 : 0;
}

int make_input_binds(QpsSetEntry *set, QdbBindList *list)
{
    upd_trace("make_input_binds");
    int n = 0;
    for (QpsSetEntry *e = set; e; e = e->next) ++n;
    std::memset(list, 0, sizeof *list);
    if (n > QDB_MAX_BINDS)
        return dbs_exception(QS_UPDATE_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR,
                             "MaxInputBinds", DBS_ARG_INT, n);
    if (n == 0)
        return 0;
    QpsTable *t = set->column ? set->column->table : nullptr;
    QpsQuery *q = t && t->select ? t->select->query : Qps_top;
    auto *entries = static_cast<QdbBindDescriptor *>(upd_alloc(q, sizeof(QdbBindDescriptor) * static_cast<size_t>(n)));
    if (!entries)
        return -1;
    int i = 0;
    for (QpsSetEntry *e = set; e; e = e->next, ++i) {
        // Every SET value arrives as a bind (constants and host variables
        // alike); anything else cannot be handed down as a value.
        if (!e->value || e->value->kind != QPS_BINDVAR || !e->value->data)
            return dbs_exception(QS_UPDATE_SOURCE, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 2, DBS_ARG_STR,
                                 "SET value", DBS_ARG_INT, e->value ? e->value->kind : 0);
        if (upd_bind_to_dbs_input(static_cast<QpsBind *>(e->value->data), &entries[i]) < 0)
            return -1;
    }
    list->entries = entries;
    list->count = n;
    return 0;
}

int build_update_db_expr(QpsQuery *q)
{
    upd_trace("build_update_db_expr");
    auto *r = static_cast<QpsUpdateDbExpr *>(upd_alloc(q, sizeof(QpsUpdateDbExpr)));
    if (!r)
        return -1;
    bool update = q->main->flags & QPS_SEL_UPDATE;
    r->flags = update ? QPS_UPD_UPDATE : QPS_UPD_DELETE;
    if (update && make_input_binds(q->main->set_list, &r->set) < 0)
        return -1;
    int id = mal_reserve_id(0, 4096);
    if (id < 0) {
        dbs_errno = DBS_MEMORY;
        qps_errno(DBS_MEMORY);
        return -1;
    }
    if (update) {
        r->request.update.set = &r->set;
        r->request.update.where = q->main->where;
        r->request.update.flags = 0x01;
        r->request.update.mal_id = id;
    } else {
        r->request.remove.where = q->main->where;
        r->request.remove.flags = 0x01;
        r->request.remove.mal_id = id;
    }
    if (upd_take_table_and_session(q, r) < 0) {
        mal_free_id(id);
        return -1;
    }
    r->step = QPS_UPD_STEP_BUILT;
    upd_set_state(r, QPS_UPD_BUILT);
    q->update_expr = r;
    return 0;
}

int open_update_db_expr_cursor(QpsUpdateDbExpr *r)
{
    upd_trace("open_update_db_expr_cursor");
    void *cursor = nullptr;
    int action = upd_is_update(r) ? 3 : 4;
    void *request = upd_is_update(r) ? static_cast<void *>(&r->request.update) : static_cast<void *>(&r->request.remove);
    if (dbs_sql_open_cursor(action, request, &cursor) < 0) {
        r->cursor = nullptr;
        return -1;
    }
    r->cursor = cursor;
    return 0;
}

int close_update_db_expr_cursor(QpsUpdateDbExpr *r)
{
    upd_trace("close_update_db_expr_cursor");
    int rc = r->cursor ? dbs_sql_close_cursor(r->cursor) : 0;
    r->cursor = nullptr;
    upd_set_state(r, QPS_UPD_CLOSED);
    return rc < 0 ? -1 : 0;
}

int init_update_db_expr(QpsQuery *q)
{
    upd_trace("init_update_db_expr");
    QpsUpdateDbExpr *r = upd_record(q);
    if (!r)
        return -1;
    mal_reset_id(upd_mal_id(r));
    if (upd_take_table_and_session(q, r) < 0 || open_update_db_expr_cursor(r) < 0)
        return -1;
    r->step = QPS_UPD_STEP_OPEN;
    upd_set_state(r, QPS_UPD_OPENED);
    return 0;
}

int re_init_update_db_expr(QpsQuery *q)
{
    upd_trace("re_init_update_db_expr");
    QpsUpdateDbExpr *r = upd_record(q);
    if (!r)
        return -1;
    r->step = QPS_UPD_STEP_OPEN;
    upd_set_state(r, QPS_UPD_OPENED);
    return 0;
}

int close_update_db_expr(QpsQuery *q)
{
    upd_trace("close_update_db_expr");
    QpsUpdateDbExpr *r = upd_record(q);
    return r && r->cursor ? close_update_db_expr_cursor(r) : 0;
}

int prepare_update_db_expr_for_exec(QpsQuery *q)
{
    upd_trace("prepare_update_db_expr_for_exec");
    if (!upd_record(q))
        return build_update_db_expr(q) < 0 ? -1 : init_update_db_expr(q);
    QpsUpdateDbExpr *r = upd_record(q);
    bool moved = false;
    for (int i = 0; i < q->nr_tables; ++i)
        if (q->tables[i].flags & QPS_TBL_PHYS_DIFFERS)
            moved = true;
    if (moved || !r->cursor) {
        if (moved)
            qps_dump(0, "Free old db_expr and build new\n");
        if (close_update_db_expr(q) < 0)
            return -1;
        return init_update_db_expr(q);
    }
    return re_init_update_db_expr(q);
}

int driver_handle_update_query(QpsQuery *q)
{
    upd_trace("driver_handle_update_query");
    if (prepare_update_db_expr_for_exec(q) < 0) {
        upd_fail(q, 304);
        return -1;
    }
    if (QP_DBG & QPS_DBG_UPDATE) {
        qps_dump(0, "Update query:\n");
        qps_dump_query(q->main, 0);
    }
    QpsUpdateDbExpr *r = upd_record(q);
    if (upd_refresh_set(q, r) < 0) {
        upd_fail(q, DBS_ILLEGAL_STATE);
        return -1;
    }
    upd_trace("exec_update_db_expr_cursor");
    int32_t mode = 0;
    int32_t rows = 0;
    dbs_errno = 0;
    if (dbs_sql_exec_cursor(r->cursor, &mode, &rows) < 0) {
        upd_fail(q, 304);
        return -1;
    }
    r->rows = rows;
    r->step = QPS_UPD_STEP_EXECUTED;
    upd_set_state(r, QPS_UPD_EXECUTED);
    if (rows == 0) {
        dbs_errno = 111;
        upd_fail(q, 111);
        return -1;
    }
    return 0;
}

int break_update_query(QpsQuery *q)
{
    upd_trace("break_update_query");
    QpsUpdateDbExpr *r = upd_record(q);
    if (!r)
        return 0;
    if (r->cursor) {
        upd_trace("break_update_db_expr_cursor");
        dbs_errno = 0;
        // A DBMS layer without a break slot has nothing running to stop.
        if (dbs_server && dbs_server->functions.break_sql_cursor && dbs_sql_break_cursor(r->cursor) < 0) {
            upd_fail(q, 304);
            return -1;
        }
    }
    upd_set_state(r, QPS_UPD_BROKEN);
    return 0;
}

int close_update_query(QpsQuery *q)
{
    upd_trace("close_update_query");
    QpsUpdateDbExpr *r = upd_record(q);
    if (!r)
        return 0;
    dbs_errno = 0;
    if (close_update_db_expr(q) < 0) {
        upd_fail(q, 304);
        return -1;
    }
    mal_free_id(upd_mal_id(r));
    q->update_expr = nullptr;
    return 0;
}
