// UPDATE and DELETE statements. They are not split like SELECT queries: the
// whole statement goes to the driver of its table as one database view of
// kind UPDATE or DELETE (the update view), and the driver's query server
// applies it. Before that the client refuses what it does not support
// (deletes on tables taking part in counting references, updates of key or
// foreign-key columns), checked once after the parse, and at each execution
// checks the SET values against their columns' storage and domains.
//
// Invariants: every refusal and value check happens before any request is
// sent; the update view lives in the query's allocation id and is reused by
// later executions as long as the table stays on the same driver, so that
// its definition travels once.
#include "lib/qp/qc_int.h"
#include "lib/qp/qpc_dump.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/qp/qpc_client.h"
#include "lib/qpd/qpd_domain.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"
#include "headers/dbs_commu.h"

namespace {

// A reference counts unless both low bits are set or flag 0x100 is.
bool reference_counts(unsigned mode) { return (mode & 0x3) != 0x3 && !(mode & 0x100); }

bool table_is_referenced(const DdTable *t)
{
    for (int k = 0; k < t->to_count; ++k) {
        unsigned mode = t->to_refs[k].mode;
        if (reference_counts(mode) && ((mode >> 5) & 0x7) != 5) return true;
    }
    return false;
}

bool parent_table_needs_update_on_delete(const DdTable *t)
{
    for (int k = 0; k < t->from_count; ++k)
        if (reference_counts(t->from_refs[k].mode)) return true;
    return false;
}

bool is_primary_key_part(const DdTable *t, const DdColumn *c)
{
    if (!t->key_count || !t->keys[0].parts) return false;
    for (DdColumn **p = t->keys[0].parts; *p; ++p) {
        if (*p == c) return true;
        if ((*p)->type == DD_COMBINED && (*p)->parts)
            for (DdColumn **q = (*p)->parts; *q; ++q)
                if (*q == c) return true;
    }
    return false;
}

bool foreign_key_is_updated(const DdTable *t, const DdColumn *c)
{
    if (qpc_client()->references_disabled()) return false;
    if (!((c->flags & DD_F_REFERENCE) || ((c->flags & DD_F_PART) && (c->flags & DD_F_REF_PART)))) return false;
    for (int k = 0; k < t->from_count; ++k) {
        const DdColumn *key = t->from_refs[k].column;
        if (!key) continue;
        if (key == c) return true;
        if (key->type == DD_COMBINED && key->parts)
            for (DdColumn **p = key->parts; *p; ++p)
                if (*p == c) return true;
    }
    return false;
}

}  // namespace

int check_restrictions_on_update(SqlQuery *query)
{
    QpcQuery *q = query ? query->query : nullptr;
    if (!q) return -1;
    QpcRefTable *first = q->tables;
    while (first && first->next) first = first->next;
    if (!first) return 0;
    const DdTable *t = first->dd;
    if (q->flags & QPC_DELETE) {
        if (table_is_referenced(t)) {
            sql_error("Deletes on referenced tables are not supported yet.");
            return -1;
        }
        if (parent_table_needs_update_on_delete(t)) {
            sql_error("Deletes of foreign keys are not supported yet.");
            return -1;
        }
        return 0;
    }
    if (q->flags & QPC_UPDATE) {
        // The SET list is newest first; check in the order written.
        std::vector<QpcSet *> sets;
        for (QpcSet *s = q->set_list; s; s = s->next) sets.insert(sets.begin(), s);
        for (QpcSet *s : sets) {
            if (is_primary_key_part(t, s->col->column)) {
                sql_error("Updates on primary key are not allowed.");
                return -1;
            }
            if (foreign_key_is_updated(t, s->col->column)) {
                sql_error("Updates on foreign keys are not supported yet.");
                return -1;
            }
        }
    }
    return 0;
}


// ------------------------------------------------------------ value checks

namespace {

enum FillResult { FILL_STORED, FILL_UNCONVERTED, FILL_TOO_LARGE, FILL_TOO_SMALL };

// The value a SET operand gives: a constant, or a host variable's current one.
struct SetValue {
    int kind = 0;           // QP_LONG, QP_DOUBLE, QP_STRING; 0 anything else
    int32_t l = 0;
    double d = 0;
    const char *s = nullptr;
};

SetValue set_value_of(const QpOperand *o)
{
    SetValue v;
    if (!o) return v;
    int kind = o->kind;
    int32_t l = o->lval;
    const QpDoubleValue *dv = o->dval;
    const char *s = o->sval;
    if (kind == QPC_HOSTVAR) {
        if (!o->hostvar) return v;
        kind = o->hostvar->kind;
        l = o->hostvar->lval;
        dv = o->hostvar->dval;
        s = o->hostvar->sval;
    }
    switch (kind) {
    case QP_LONG: v.kind = QP_LONG; v.l = l; break;
    case QP_DOUBLE: if (dv) { v.kind = QP_DOUBLE; v.d = dv->value; } break;
    case QP_STRING: v.kind = QP_STRING; v.s = s ? s : ""; break;
    default: break;
    }
    return v;
}

// An integer of the range [low, high], from a long or a double.
FillResult fill_integer(const SetValue &v, double low, double high, int64_t *out)
{
    if (v.kind == QP_LONG) {
        if (v.l > high) return FILL_TOO_LARGE;
        if (v.l < low) return FILL_TOO_SMALL;
        *out = v.l;
        return FILL_STORED;
    }
    // NaN is above every range.
    if (!(v.d <= high)) return FILL_TOO_LARGE;
    if (v.d < low) return FILL_TOO_SMALL;
    *out = static_cast<int64_t>(v.d);
    return FILL_STORED;
}

// Converts a SET value into the column's storage form at `store` (the
// column's place in a row buffer); numbers only from longs and doubles,
// texts only from texts.
FillResult fill_column_value(const DdColumn *c, const QpOperand *value, unsigned char *store)
{
    SetValue v = set_value_of(value);
    int type = c->type;
    bool text_column = type == DD_STRING || type == DD_MBSTRING;
    if (type == 0 || type == DD_COMBINED || type >= 15) return FILL_UNCONVERTED;
    if (text_column) {
        if (v.kind != QP_STRING) return FILL_UNCONVERTED;
        size_t size = c->elements > 1 ? c->length / c->elements : c->length;
        size_t n = std::strlen(v.s);
        if (n > size) return FILL_TOO_LARGE;
        std::memset(store, 0, size);
        std::memcpy(store, v.s, n);
        return FILL_STORED;
    }
    if (v.kind != QP_LONG && v.kind != QP_DOUBLE) return FILL_UNCONVERTED;
    int64_t i = 0;
    FillResult r;
    switch (type) {
    case DD_BYTE: case 11:
        r = fill_integer(v, 0, 127, &i);
        if (r == FILL_STORED) store[0] = static_cast<unsigned char>(i);
        return r;
    case DD_INT:
        r = fill_integer(v, -32768, 32767, &i);
        if (r == FILL_STORED) {
            auto u = static_cast<uint16_t>(i);
            store[0] = static_cast<unsigned char>(u >> 8);
            store[1] = static_cast<unsigned char>(u);
        }
        return r;
    case DD_FLOAT: {
        double d = v.kind == QP_LONG ? v.l : v.d;
        if (!(d <= 9.999999999999E31)) return FILL_TOO_LARGE;
        if (d < -9.999999999999E31) return FILL_TOO_SMALL;
        float f = static_cast<float>(d);
        std::memcpy(store, &f, sizeof f);
        return FILL_STORED;
    }
    case DD_DOUBLE: {
        double d = v.kind == QP_LONG ? v.l : v.d;
        std::memcpy(store, &d, sizeof d);
        return FILL_STORED;
    }
    default:
        r = fill_integer(v, -2147483648.0, 2147483647.0, &i);
        if (r == FILL_STORED) {
            auto u = static_cast<uint32_t>(i);
            store[0] = static_cast<unsigned char>(u >> 24);
            store[1] = static_cast<unsigned char>(u >> 16);
            store[2] = static_cast<unsigned char>(u >> 8);
            store[3] = static_cast<unsigned char>(u);
        }
        return r;
    }
}

// A failed value check: the query error 205 with its text.
int value_refused(const char *format, const char *column)
{
    if (column) {
        sql_error(format, column);
        qpc_errmsg(format, column);
    } else {
        sql_error("%s", format);
        qpc_errmsg("%s", format);
    }
    qpc_errno(QPC_ERR_OUT_OF_RANGE);
    vdb_errno = QPC_ERR_OUT_OF_RANGE;
    return 0;
}

const DdTable *update_table(const QpcQuery *q)
{
    const QpcRefTable *first = q ? q->tables : nullptr;
    while (first && first->next) first = first->next;
    return first ? first->dd : nullptr;
}

}  // namespace

int check_update_columns(SqlQuery *query)
{
    QpcQuery *q = query ? query->query : nullptr;
    if (!q) return 0;
    if (!vdb_dd_check_enabled()) return 1;
    const DdTable *t = update_table(q);
    if (!t) return 1;
    std::vector<QpcSet *> sets;
    for (QpcSet *s = q->set_list; s; s = s->next) sets.insert(sets.begin(), s);
    std::vector<unsigned char> row(static_cast<size_t>(t->int_len) + 8);
    for (QpcSet *s : sets) {
        const DdColumn *c = s->col ? s->col->column : nullptr;
        if (!c || static_cast<size_t>(c->offset) + c->length > row.size()) continue;
        switch (fill_column_value(c, s->value, row.data() + c->offset)) {
        case FILL_TOO_LARGE: return value_refused("Value too large for column %s", c->name);
        case FILL_TOO_SMALL: return value_refused("Value too small for column %s", c->name);
        case FILL_UNCONVERTED: continue;
        case FILL_STORED: break;
        }
        if (!vdb_dd_check_column(c, row.data())) return value_refused("Value not in range", nullptr);
    }
    return 1;
}

// --------------------------------------------------------------- execution

namespace {

// The tables of every part of the query, each part in FROM order.
std::vector<QpcRefTable *> update_view_tables(QpcQuery *first)
{
    std::vector<QpcRefTable *> all;
    for (QpcQuery *p = first; p; p = p->next) {
        std::vector<QpcRefTable *> part;
        for (QpcRefTable *t = p->tables; t; t = t->next) part.insert(part.begin(), t);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The top-level elements of a condition (its AND level).
QpExprNode *update_top_elements(QpExprNode *where)
{
    if (!where) return nullptr;
    if (!(where->flags & QP_NODE_LEAF) && !where->next && (where->flags & QP_NODE_KIND) == QP_NODE_AND) {
        auto *inner = static_cast<QpExprNode *>(where->child);
        if (inner && (inner->flags & QP_NODE_KIND) == QP_NODE_OR && inner->next) return where;
        return inner;
    }
    return where;
}

template <typename T> T **update_array(const std::vector<T *> &items)
{
    auto **a = static_cast<T **>(qpc_alloc(sizeof(T *) * (items.size() + 1)));
    if (a) std::copy(items.begin(), items.end(), a);
    return a;
}

// The update view: the whole statement as the query's only database view.
DatabaseView *build_update_view(SqlQuery *q)
{
    QpcQuery *part = q->query;
    auto *v = static_cast<DatabaseView *>(qpc_alloc(sizeof(DatabaseView)));
    auto *set = static_cast<ViewSet *>(qpc_alloc(sizeof(ViewSet)));
    if (!v || !set) return nullptr;
    std::vector<QpcRefTable *> tables = update_view_tables(part);
    std::vector<QpExprNode *> where;
    for (QpExprNode *n = update_top_elements(part->where); n; n = n->next) where.push_back(n);
    std::vector<QpcHostvar *> vars;
    for (QpcHostvar *h = q->hostvars; h; h = h->next) vars.push_back(h);
    if (q->date_var) vars.push_back(q->date_var);
    if (q->time_var) vars.push_back(q->time_var);
    if (tables.empty()) return nullptr;
    v->tables = update_array(tables);
    v->where = update_array(where);
    v->hostvars = update_array(vars);
    if (!v->tables || !v->where || !v->hostvars) return nullptr;
    v->update_list = (part->flags & QPC_UPDATE) ? part->set_list : nullptr;
    v->part = part;
    v->query = q;
    v->driver = tables[0]->driver;
    v->compnr = q->compnr;
    v->flags = (part->flags & QPC_DELETE) ? VIEW_DELETE : VIEW_UPDATE;
    for (QpcRefTable *t : tables) {
        t->flags |= TBL_IN_VIEW;
        t->view = v;
    }
    set->views = v;
    part->view_set = set;
    q->db_views = v;
    return v;
}

// The host variables changed since the last request are marked in the
// view, which sends those values; the variables start unchanged again.
int mark_changed_hostvars(DatabaseView *v)
{
    int n = 0;
    while (v->hostvars && v->hostvars[n]) ++n;
    if (n && !v->hvar_changed) {
        v->hvar_changed = static_cast<uint8_t *>(qpc_alloc(static_cast<size_t>(n)));
        if (!v->hvar_changed) return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (v->hostvars[i]->flags & 0x01) v->hvar_changed[i] = 1;
        v->hostvars[i]->flags &= ~0x01;
    }
    return 0;
}

// The session's server and database session for the SQL request.
bool update_link(DatabaseView *v, DbServer **server, DbSession **session)
{
    if (!v->session || !v->session->server || !v->session->db_session) return false;
    *server = v->session->server;
    *session = v->session->db_session;
    return true;
}

int32_t missing_count(const unsigned char *buffer)
{
    return static_cast<int32_t>(static_cast<uint32_t>(buffer[0]) << 24 | static_cast<uint32_t>(buffer[1]) << 16 |
                                static_cast<uint32_t>(buffer[2]) << 8 | buffer[3]);
}

int update_request_failed()
{
    qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_ILLEGAL_STATE);
    return -1;
}

// Runs the update view at its driver: one SQL request, repeated once after
// the dictionaries the driver reports missing were sent.
int exec_update_db_view(DatabaseView *v)
{
    if (v->fetch_state != 2) return 0;
    DbServer *server = nullptr;
    DbSession *session = nullptr;
    if (!update_link(v, &server, &session)) {
        vdb_errno = QPC_ERR_NO_SERVER;
        return update_request_failed();
    }
    unsigned char missing[4 + QPC_DD_MISSING_MAX * MISSING_ENTRY_SIZE];
    std::memset(missing, 0, 4);
    if (qpc_client()->exec_sql(server, session, v, v->session, &v->server_qid, missing) < 0) return update_request_failed();
    if (int32_t n = missing_count(missing); n > 0) {
        std::vector<MissingDictionaryEntry> entries(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const unsigned char *e = missing + 4 + i * MISSING_ENTRY_SIZE;
            std::memcpy(entries[static_cast<size_t>(i)].table, e, 8);
            entries[static_cast<size_t>(i)].company = static_cast<uint16_t>(e[8] << 8 | e[9]);
        }
        if (qpc_client()->send_dd_to_server(session, n, entries.data(), -1) < 0) return update_request_failed();
        std::memset(missing, 0, 4);
        if (qpc_client()->exec_sql(server, session, v, v->session, &v->server_qid, missing) < 0 ||
            missing_count(missing) > 0)
            return update_request_failed();
    }
    if (v->fetch_state == 8) {
        v->fetch_state = 4;
        return -1;
    }
    v->fetch_state = 4;
    return 0;
}

}  // namespace

int client_handle_update_query(SqlQuery *q, int company)
{
    if (!q || !q->query) return -1;
    Qpc_top = q;
    int errors_before = qpc_errors;
    if (!update_handled_by_single_driver(q, company)) {
        if (qpc_errors == errors_before) sql_error("Updating queries from client is not supported.");
        qpc_errno(QPC_ERR_ILLEGAL_STATE);
        return -1;
    }
    // The SET values are checked before anything is sent.
    if ((q->query->flags & QPC_UPDATE) && !check_update_columns(q)) return -1;

    bool same_company = company == q->compnr;
    if (same_company) q->mode |= SQL_SAME_COMPNR;
    else q->mode &= ~SQL_SAME_COMPNR;
    q->compnr = static_cast<int16_t>(company);

    DatabaseView *v = q->db_views;
    bool fresh = false;
    if (v) {
        int changed = get_driver_for_tables();
        if (changed < 0) return -1;
        if (!changed) {
            // The server keeps the definition: the request carries what an
            // execution needs, the company only when it changed.
            v->send_state = 2;
            v->fetch_state = 2;
            if (!same_company) {
                v->compnr = q->compnr;
                v->flags |= VIEW_SEND_COMPNR;
            }
            if (!v->session) {
                // Its session was detached, and with it the server's query:
                // the definition goes again on the new session.
                v->server_qid = 0;
                v->send_state = 1;
                v->flags |= VIEW_SEND_COMPNR;
                if (dbv_attach_server(v) != 0) {
                    qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_NO_SERVER);
                    return -1;
                }
            }
        } else {
            if (qpc_close_db_view(v, v->session, 0) != 0) return -1;
            v = nullptr;
        }
    } else if (get_driver_for_tables() < 0) {
        return -1;
    }
    if (!v) {
        v = build_update_view(q);
        if (!v) {
            if (qpc_errors == errors_before) sql_error("Update view could not be built");
            return -1;
        }
        fresh = true;
    }
    if (fresh) {
        if (dbv_attach_server(v) != 0) {
            qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_NO_SERVER);
            return -1;
        }
        v->send_state = 1;
        v->fetch_state = 2;
        v->flags |= VIEW_SEND_COMPNR;
    }
    // Every execution, not only the first, must see the rows its
    // transaction buffered since: they are sent first.
    if (force_flushing(v) != 0) qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_BUFFERED_UPDATE);
    if (mark_changed_hostvars(v) != 0) return -1;
    if (QP_DBG & 0x4) {
        qp_trace("Update statement:\n");
        qpc_dump_sql(q, 1);
    }
    if (exec_update_db_view(v) != 0) return -1;
    return qpc_errors != errors_before ? -1 : 0;
}

// The driver of the table takes the statement whole, unless the table is
// audited in the company: its audit drivers must see every row the
// statement changes, and the driver that runs it tells no one which.
int update_handled_by_single_driver(SqlQuery *query, int company)
{
    QpcRefTable *target = query && query->query ? query->query->tables : nullptr;
    while (target && target->next) target = target->next;
    if (!target || !target->dd) return 1;
    char name[9];
    std::snprintf(name, sizeof name, "%.8s", target->dd->name);
    char hosts[256] = "";
    if (get_audit_hosts(name, company, hosts, sizeof hosts) == 0 && hosts[0]) return 0;
    return 1;
}
