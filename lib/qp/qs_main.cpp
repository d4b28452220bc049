// The query server's request cycle: request type 10 of the driver protocol
// carries items of the query stream; this module finds or creates the query
// they belong to, dispatches the items, drives the query through its states
// and writes the reply of the state it ends in.
//
// Invariants:
//  - the items of a request are always read up to DBV_SEND_END_MSG, also
//    when the id names no query (into a scratch query that is dropped), so
//    the next request is read in step;
//  - a request that breaks the stream's rules ends as an undefined item:
//    error 511, state 23, and the driver ends after the reply;
//  - a query's records all live under its allocation id; a close frees
//    the id and the object id together;
//  - a block read ahead between requests is only ever sent as the answer
//    of a fetch of its query; a break or close of the query drops it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/qp/qs_dump.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_update.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"

QpsQuery *Qps_top = nullptr;
int32_t QP_DBG = 0;
QpsQuery *qs_cur = nullptr;
int qs_bad = 0;
int qs_depth = 0;

static const char qs_version_text[] = "Version of client versus server not correct";

// A failed transaction start during this request: its error goes into the
// reply while the query keeps its state, so the next fetch tries again.
static int qs_reply_error = 0;
// The query whose items are being read was closed by one of them.
static int qs_closed_current = 0;

// Reading ahead. After a fetch whose reply said more rows follow, and while
// no request waits, the driver evaluates the query's next block into its
// output set (qps_read_ahead). The block stays there, the query back in
// state 5 and the state the fetch ended in kept beside it, until a fetch
// of the query takes it at once. Until then the query looks exactly as it
// did after its reply: a break or close drops the block with the other
// rows of the query, and a reply without fetch sends no rows of it. The
// rows are those the next fetch would have read, read a little earlier: a
// fetch block is a snapshot of that many rows anyway.
namespace {
struct QsAhead {
    uint8_t state;
    int32_t error_number;
    std::string error_message;
};
std::unordered_map<const QpsQuery *, QsAhead> qs_ahead;
// The query whose fetch in the last request answered that more rows follow.
QpsQuery *qs_ahead_next = nullptr;
// A fetch item of the current query ran in this request.
bool qs_fetched = false;
}  // namespace

// ---------------------------------------------------------------- memory

void *qs_alloc(size_t n)
{
    if (!qs_cur) {
        QS_VIOLATION();
        return nullptr;
    }
    void *p = mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                            qs_cur->mal_id);
    if (!p) {
        dbs_errno = DBS_MEMORY;
        QS_VIOLATION();
    }
    return p;
}

char *qs_strdup(const char *text)
{
    size_t n = std::strlen(text);
    char *p = static_cast<char *>(qs_alloc(n + 1));
    if (p)
        std::memcpy(p, text, n + 1);
    return p;
}

void qs_violation(int line)
{
    if (!qs_bad)
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, line);
    qs_bad = 1;
}

// ---------------------------------------------------------------- readers

static bool qs_stream_trace(void) { return (QP_DBG & QPS_DBG_STREAM) != 0; }

static int qs_byte(Stream *s)
{
    if (qs_bad)
        return -1;
    int c = sgetc(s);
    if (c < 0)
        QS_VIOLATION();
    return c;
}

int qs_tag(Stream *s)
{
    int c = qs_byte(s);
    if (c < 0)
        return 0;
    if (qs_stream_trace()) {
        const char *name = (c > 0 && c < 255) ? oper_name(c) : nullptr;
        qps_dump(0, "\n(T%d)%s ", c, name ? name : "");
    }
    return c;
}

int qs_u8(Stream *s)
{
    int c = qs_byte(s);
    if (c < 0)
        return 0;
    if (qs_stream_trace())
        qps_dump(0, "(Bu1)%d ", c);
    return c;
}

int qs_u16(Stream *s)
{
    int a = qs_byte(s), b = qs_byte(s);
    if (b < 0)
        return 0;
    int v = (a << 8) | b;
    if (qs_stream_trace())
        qps_dump(0, "(Bu2)%d ", v);
    return v;
}

int32_t qs_u32(Stream *s)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int c = qs_byte(s);
        if (c < 0)
            return 0;
        v = (v << 8) | static_cast<uint32_t>(c);
    }
    if (qs_stream_trace())
        qps_dump(0, "(Bu4)%d ", static_cast<int32_t>(v));
    return static_cast<int32_t>(v);
}

char *qs_text(Stream *s, int limit)
{
    char small[QS_NAME_MAX + 1];
    char *buf = small;
    char *big = nullptr;
    if (limit > QS_NAME_MAX) {
        big = static_cast<char *>(mal_allocater(limit + 1, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
        if (!big) {
            dbs_errno = DBS_MEMORY;
            QS_VIOLATION();
            return nullptr;
        }
        buf = big;
    }
    int n = 0;
    for (;;) {
        int c = qs_byte(s);
        if (c < 0)
            break;
        if (c == 0) {
            buf[n] = 0;
            break;
        }
        if (n == limit) {
            QS_VIOLATION();
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    char *copy = nullptr;
    if (!qs_bad) {
        copy = qs_strdup(buf);
        if (copy && qs_stream_trace())
            qps_dump(0, "(S)%s ", copy);
    }
    if (big)
        mal_free(big);
    return copy;
}

int qs_block(Stream *s, void *buffer, int n)
{
    if (qs_bad)
        return -1;
    if (sread_blok(buffer, n, s) != n) {
        QS_VIOLATION();
        return -1;
    }
    if (qs_stream_trace())
        qps_dump(0, "(M%d)%.*s ", n, n, static_cast<const char *>(buffer));
    return 0;
}

// Writers of the reply, traced in lower case.
static void qs_put_tag(Stream *s, int tag)
{
    sputc(tag, s);
    if (qs_stream_trace()) {
        const char *name = oper_name(tag);
        qps_dump(0, "\n(t%d)%s ", tag, name ? name : "");
    }
}
static void qs_put_u32(Stream *s, int32_t v)
{
    w_long(s, v);
    if (qs_stream_trace())
        qps_dump(0, "(bu4)%d ", v);
}
static void qs_put_text(Stream *s, const char *text)
{
    swrite_blok(text, static_cast<int>(std::strlen(text)) + 1, s);
    if (qs_stream_trace())
        qps_dump(0, "(s)%s ", text);
}
static void qs_put_block(Stream *s, const void *bytes, int n)
{
    swrite_blok(bytes, n, s);
    if (qs_stream_trace())
        qps_dump(0, "(m%d)%.*s ", n, n, static_cast<const char *>(bytes));
}

// ---------------------------------------------------------------- start-up

static void qs_trace_switch(void)
{
    if (QP_DBG > 0)
        qps_dump(0, "Server Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(QP_DBG));
}

int qps_init(void)
{
    int32_t v = dbs_server ? dbs_server->xq_sql_trace : 0;
    QP_DBG = v > 0 ? v : 0;
    qs_trace_switch();
    qp_define_oper();
    qps_search_init();
    return 0;
}

int qps_change_xq_sql_trace(void)
{
    QP_DBG = dbs_server ? dbs_server->xq_sql_trace : 0;
    qps_dump(0, "Server Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(QP_DBG));
    return 0;
}

// ---------------------------------------------------------------- finding the query

// A query record without id: the scratch query of a request whose id
// names no query, or the base of a new one.
static QpsQuery *qs_make_query(int32_t session_id)
{
    int mal_id = mal_reserve_id(0, 4096);
    if (!mal_id)
        return nullptr;
    auto *q = static_cast<QpsQuery *>(
        mal_allocater(sizeof(QpsQuery), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, mal_id));
    if (!q) {
        mal_free_id(mal_id);
        return nullptr;
    }
    q->mal_id = mal_id;
    q->state = QPS_STATUS_PARSED;
    q->marker = QPS_MARKER;
    q->session_id = session_id;
    q->client_qid = -1;
    QpsQuery *saved = qs_cur;
    qs_cur = q;
    int bad = qs_bad;
    q->main = get_new_s_query(mal_id);
    qs_cur = saved;
    if (!q->main) {
        qs_bad = bad;
        mal_free_id(mal_id);
        return nullptr;
    }
    if (dbs_supports_sql())
        q->flags |= QPS_SQL | QPS_SQL_SET;
    return q;
}

static void qs_drop_query(QpsQuery *q)
{
    rds_close_all(q->result_sets);
    mal_free_id(q->mal_id);
}

// The query records alive under object ids. The id table holds sessions
// and cursors too, whose records may be smaller than a query: an id names
// a query only when its record is one of these (and carries the marker).
static std::unordered_set<const QpsQuery *> qs_live;

static QpsQuery *qs_query_of_id(int32_t id)
{
    auto *q = static_cast<QpsQuery *>(vdb_id_to_ptr(id));
    if (!q || !qs_live.count(q) || q->marker != QPS_MARKER)
        return nullptr;
    return q;
}

QpsQuery *get_qps_top(int32_t *query_id, int32_t session_id)
{
    if (*query_id != 0) {
        Qps_top = qs_query_of_id(*query_id);
        return Qps_top;
    }
    QpsQuery *q = qs_make_query(session_id);
    if (!q) {
        Qps_top = nullptr;
        return nullptr;
    }
    int32_t id = vdb_ptr_to_id(q);
    if (id <= 0) {
        qs_drop_query(q);
        Qps_top = nullptr;
        return nullptr;
    }
    q->object_id = id;
    *query_id = id;
    qs_live.insert(q);
    qs_ahead.erase(q);
    Qps_top = q;
    return q;
}

void clear_sp(Stream *, int32_t) {}

// ---------------------------------------------------------------- items

static void qs_undefined(QpsQuery *q, int tag)
{
    if (tag >= 0) {
        qps_dump(0, "Illegal condition at %s:%d\n", QS_PARSE_SOURCE, __LINE__);
        qps_dump(0, "Read undefined token %d\n", tag);
    }
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    q->error_number = 0;
    qps_errno(DBS_VERSION);
    qps_errmsg("%s", qs_version_text);
    Qps_top = saved;
    q->state = QPS_STATUS_UNDEFINED;
}

int handle_nr_rows(QpsQuery *q, Stream *s)
{
    q->nr_rows = qs_u32(s);
    return 0;
}

int handle_timeout(QpsQuery *q, Stream *s)
{
    uint32_t left = static_cast<uint32_t>(qs_u32(s));
    time_t now = time(nullptr);
    q->deadline = now == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(now) + left;
    return 0;
}

int handle_compnr(QpsQuery *q, Stream *s)
{
    int compnr = qs_u16(s);
    if (qs_bad)
        return -1;
    return change_compnr_for_sql(q, static_cast<int16_t>(compnr));
}

int handle_prepared_set(QpsQuery *q)
{
    q->flags |= QPS_PREPARED;
    return 0;
}

int read_incols(QpsQuery *q, Stream *s)
{
    if (!q->in_rds) {
        // Rows for a query without input columns: read past them.
        rds_read_from_sp_into_mem(s, 0, 1);
        if (s->flags & (STREAM_EOF | STREAM_ERROR))
            QS_VIOLATION();
        qps_dump(0, "Illegal condition at %s:%d\n", QS_MAIN_SOURCE, __LINE__);
        return 0;
    }
    if (rds_read_from_sp(q->in_rds, s) < 0) {
        QS_VIOLATION();
        return -1;
    }
    rds_start_get_seq(q->in_rds);
    return 0;
}

static int qs_start_transaction(QpsQuery *q);

// A fetch of a query with a block read ahead: the block is the fetch's
// result, the query takes the state and error the read left. False when
// there is no block.
static bool qs_ahead_take(QpsQuery *q)
{
    auto it = qs_ahead.find(q);
    if (it == qs_ahead.end())
        return false;
    QsAhead a = std::move(it->second);
    qs_ahead.erase(it);
    q->state = a.state;
    if (a.error_number || !a.error_message.empty()) {
        QpsQuery *saved = Qps_top;
        Qps_top = q;
        qps_errno(a.error_number);
        if (!a.error_message.empty())
            qps_errmsg("%s", a.error_message.c_str());
        Qps_top = saved;
    }
    return true;
}

// Reads one request's items into q; `actions` is 0 for a scratch query,
// whose exec and fetch items are read but not run.
static void qs_read_items(QpsQuery *&q, Stream *s, bool actions, QpsQuery *&scratch)
{
    qs_cur = q;
    for (;;) {
        dbs_sql_set_c_qid(q->client_qid);
        int tag = qs_tag(s);
        if (qs_bad) {
            qs_undefined(q, -1);
            break;
        }
        bool known = true;
        switch (tag) {
        case DBV_SEND_SEL_STATEMENT:
        case DBV_SEND_DEL_STATEMENT:
        case DBV_SEND_UPD_STATEMENT:
            if (q->nr_tables || (q->main->flags & (QPS_SEL_SELECT | QPS_SEL_DELETE | QPS_SEL_UPDATE))) {
                // A query is defined once; a second definition would mix two
                // table arrays in one model.
                QS_VIOLATION();
                break;
            }
            q->main->flags |= tag == DBV_SEND_SEL_STATEMENT   ? QPS_SEL_SELECT
                              : tag == DBV_SEND_DEL_STATEMENT ? QPS_SEL_DELETE
                                                              : QPS_SEL_UPDATE;
            query_parse(q, q->main, s);
            break;
        case DBV_SEND_HVARS: handle_client_vars(q, q->hostvars, q->nr_hostvars, s); break;
        case DBV_SEND_SUBQ_RESULT: handle_client_vars(q, q->subq_vars, q->nr_subq_vars, s); break;
        case DBV_SEND_INCOLS: read_incols(q, s); break;
        case DBV_SEND_FETCH:
            if (actions) {
                // A block read ahead is taken in the transaction the fetch
                // would have read it in; when that cannot start, the reply
                // says so and the block waits for the next fetch.
                if (!qs_ahead.count(q))
                    query_fetch(q);
                else if (qs_start_transaction(q) == 0)
                    qs_ahead_take(q);
                qs_fetched = true;
            }
            break;
        case DBV_SEND_EXEC:
            if (actions)
                query_exec(q);
            break;
        case DBV_SEND_BREAK: query_break(s); break;
        case DBV_SEND_CLOSE: {
            qs_closed_current = 0;
            query_close(s);
            if (actions && qs_closed_current) {
                // The current query was closed: the rest of the request is
                // read into a scratch query.
                scratch = qs_make_query(0);
                if (!scratch) {
                    q = nullptr;
                    return;
                }
                q = scratch;
                qs_cur = q;
                actions = false;
            }
            break;
        }
        case DBV_SEND_END_MSG: break;
        case DBV_SEND_COMPNR: {
            QpsQuery *saved = Qps_top;
            Qps_top = q;
            handle_compnr(q, s);
            Qps_top = saved;
            break;
        }
        case DBV_SEND_NR_ROWS: handle_nr_rows(q, s); break;
        case DBV_SEND_PREPARED: handle_prepared_set(q); break;
        case DBV_ALLOWED_COMPNRS: read_allowed_compnrs(q, s); break;
        case DBV_SEND_TIMEOUT: handle_timeout(q, s); break;
        default: known = false; break;
        }
        if (!known) {
            qs_undefined(q, tag);
            break;
        }
        if (qs_bad) {
            qs_undefined(q, -1);
            break;
        }
        if (tag == DBV_SEND_END_MSG)
            break;
    }
}

int qps_from_client(Stream *s, int32_t *query_id, int32_t session_id)
{
    qs_ahead_next = nullptr;
    qs_fetched = false;
    qs_bad = 0;
    qs_depth = 0;
    qs_reply_error = 0;
    QpsQuery *q = get_qps_top(query_id, session_id);
    QpsQuery *scratch = nullptr;
    bool actions = true;
    if (!q) {
        clear_sp(s, *query_id);
        // The items are still read, into a query nobody keeps.
        scratch = qs_make_query(session_id);
        if (!scratch) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
        q = scratch;
        actions = false;
    }
    qs_cur = q;
    if (actions)
        qps_reset_err();
    qs_read_items(q, s, actions, scratch);
    dbs_sql_set_c_qid(-1);
    qs_cur = nullptr;
    // What the lookups left in the driver error is no failure of the request.
    dbs_errno = 0;
    if (scratch) {
        if (q == scratch && scratch->state == QPS_STATUS_UNDEFINED) {
            // A stream out of step ends the driver even without a query.
            Qps_top = scratch;
        } else {
            if (Qps_top == scratch)
                Qps_top = nullptr;
            qs_drop_query(scratch);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- dictionaries

int link_dbs_to_qps(QpsQuery *q)
{
    int failed = 0;
    for (int i = 0; i < q->nr_tables && !failed; ++i) {
        QpsTable *t = &q->tables[i];
        if (t->dictionary)
            continue;
        t->dictionary = search_or_create_dd(t->name, q->compnr);
        if (!t->dictionary) {
            log_mesg(QS_MAIN_SOURCE, __LINE__, "DD", 0, "DD for '%s%03d' not found\n", t->name, q->compnr);
            failed = 1;
            break;
        }
        for (QpsColumn *c = t->columns; c; c = c->next) {
            if (!c->name)
                continue;
            if (std::strcmp(c->name, "_compnr") == 0) {
                c->column = nullptr;
                continue;
            }
            c->column = search_column(t->dictionary, c->name);
            // An existence test parsed before the dictionary came holds the
            // stand-in name of the representative column: it is the first
            // part of the table's first index, as it would have been.
            if (!c->column && c->kind == 10)
                if (DbsIndex *x = search_index(t->dictionary, 1); x && x->part_count > 0 && x->parts)
                    c->column = x->parts[0];
            if (!c->column) {
                qps_dump(0, "Column '%s' not found for table '%s'\n", c->name, t->name);
                failed = 1;
                break;
            }
        }
    }
    if (!failed) {
        q->flags &= static_cast<uint16_t>(~QPS_DD_MISSING);
        return 0;
    }
    dbs_errno = DBS_CORRUPT_DD;
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    qps_errno(DBS_CORRUPT_DD);
    Qps_top = saved;
    q->state = QPS_STATUS_ERROR;
    return -1;
}

int handle_pruned_compnr_expressions(QpsQuery *q)
{
    if (!q->pruned)
        return 0;
    for (auto *e = static_cast<QpsCompnrOper *>(firstList(q->pruned)); e;
         e = static_cast<QpsCompnrOper *>(nextList(q->pruned))) {
        QpsTable *t = e->table;
        QpOperand *inner = e->inner;
        if (!t || !inner || inner->kind != QP_LONG)
            continue;
        int compnr = inner->lval;
        DbsTableDD *dd = search_or_create_dd(t->name, compnr);
        if (!dd) {
            qps_error("No dd for '%s%03d' found.", t->name, compnr);
            q->state = QPS_STATUS_FAILED;
            return -1;
        }
        int old_phys = t->dictionary ? t->dictionary->physical_company : -1;
        t->dictionary = dd;
        if (dd->physical_company != old_phys)
            t->flags |= QPS_TBL_PHYS_DIFFERS;
        else
            t->flags &= ~QPS_TBL_PHYS_DIFFERS;
        t->logical_compnr = static_cast<int16_t>(compnr);
        if ((t->flags & QPS_TBL_COMPNR_SELECTED) && t->compnr_value && t->compnr_value->value) {
            t->compnr_value->value[0] = static_cast<unsigned char>((compnr >> 8) & 0xff);
            t->compnr_value->value[1] = static_cast<unsigned char>(compnr & 0xff);
        }
        if (QP_DBG & QPS_DBG_COMPNR)
            qps_dump(0, "Set compnr of table %s (alias %s) to logic=%d, physic=%d\n", t->name, t->alias, compnr,
                   dd->physical_company);
    }
    return 0;
}

// ---------------------------------------------------------------- runs

static int qs_start_transaction(QpsQuery *q)
{
    if (dbs_start_transaction_id(q->session_id) >= 0)
        return 0;
    int number = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
    qps_errno(number);
    qs_reply_error = 1;
    return -1;
}

// Creates the pruned list once and prunes; the count of company-number
// expressions, or -1 (state 22).
static int qs_prune(QpsQuery *q, int *count)
{
    if (q->pruned) {
        *count = q->pruned_count;
        return 0;
    }
    if (createList(&q->pruned, q->mal_id) < 0) {
        qps_errno(DBS_ILLEGAL_STATE);
        q->state = QPS_STATUS_ERROR;
        return -1;
    }
    int n = prune_compnr_expressions_from_query(q);
    if (n < 0) {
        qps_errno(DBS_ILLEGAL_STATE);
        q->state = QPS_STATUS_ERROR;
        return -1;
    }
    for (auto *e = static_cast<QpsCompnrOper *>(firstList(q->pruned)); e;
         e = static_cast<QpsCompnrOper *>(nextList(q->pruned)))
        if (e->table) {
            e->table->flags &= ~QPS_TBL_COMPNR_COND;
            e->table->flags |= QPS_TBL_COMPNR_PRUNED;
        }
    q->pruned_count = n;
    *count = n;
    return 0;
}

static const char qs_update_refused[] = "Update queries handled by driver are not supported";

// A further execute of an update or delete the database took: its checks
// passed and its permissions are in its condition, so it runs the
// statement again with the values received since (a prepared statement
// executed once per row of the client, also after a break or after a run
// that matched no row). Any other query in these states has nothing to do.
static int qs_exec_again(QpsQuery *q)
{
    bool again = q->state == QPS_STATUS_READY || q->state == QPS_STATUS_BROKEN || q->state == QPS_STATUS_FAILED;
    if (!again || !(q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)) || !(q->flags & QPS_UPDATE_BY_DB))
        return 0;
    if (qs_start_transaction(q) < 0)
        return -1;
    if (handle_pruned_compnr_expressions(q) < 0)
        return -1;
    q->state = driver_handle_update_query(q) < 0 ? QPS_STATUS_FAILED : QPS_STATUS_READY;
    return 0;
}

int query_exec(QpsQuery *q)
{
    if (q->state == QPS_STATUS_ERROR) {
        qps_errno(304);
        return 0;
    }
    if (q->state == QPS_STATUS_PARSED) {
        if (q->flags & QPS_DD_MISSING) {
            q->state = QPS_STATUS_DD_MISSING;
            return 0;
        }
        q->state = QPS_STATUS_LINKED;
    } else if (q->state == QPS_STATUS_DD_MISSING) {
        if (link_dbs_to_qps(q) < 0)
            return -1;
        q->state = QPS_STATUS_LINKED;
    }
    if (q->state != QPS_STATUS_LINKED)
        return qs_exec_again(q);
    // A permission condition that cannot be made fails the query: it is
    // never left out.
    if (qps_compnr_permissions(q) < 0) {
        q->state = QPS_STATUS_ERROR;
        return -1;
    }
    if (qs_start_transaction(q) < 0)
        return -1;
    int count = 0;
    if (qs_prune(q, &count) < 0)
        return -1;
    if (handle_pruned_compnr_expressions(q) < 0)
        return -1;
    if (!(q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)))
        return 0;
    q->flags &= static_cast<uint16_t>(~QPS_UPDATE_BY_DB);
    bool ok = false;
    if (count != 1) {
        dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3, "SQL Update/Delete with multiple compnr expressions is not supported.");
    } else if (!dbs_supports_sql()) {
        // The driver evaluates rows itself and takes no statements.
    } else {
        int allowed = qps_sql_action_allowed(q);
        if (allowed == 1) {
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3, "SQL Update/Delete with table data permissions is not supported.");
        } else if (allowed == 0) {
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3, "No permission to execute SQL statement");
            qps_errno(208);
            qps_errmsg("%s", "No permission to execute SQL statement");
            q->state = QPS_STATUS_ERROR;
            return -1;
        } else if (!(q->flags & QPS_PERM_IN_WHERE)) {
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3,
                          "SQL Update/Delete with company nr dependent data  permissions is not supported.");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        qps_errno(DBS_ILLEGAL_STATE);
        qps_errmsg("%s", qs_update_refused);
        q->state = QPS_STATUS_ERROR;
        return -1;
    }
    q->flags |= QPS_UPDATE_BY_DB;
    q->state = driver_handle_update_query(q) < 0 ? QPS_STATUS_FAILED : QPS_STATUS_READY;
    return 0;
}

static void qs_merge_constants(QpsQuery *q)
{
    if (q->consts_merged)
        return;
    q->consts_merged = 1;
    alias_const_binds(q->string_consts);
    alias_const_binds(q->long_consts);
    alias_const_binds(q->double_consts);
}

// The rows of the reply go out reduced in the layout the client gave its
// output columns: a layout wider than a result set's row is refused before
// anything is planned over it.
static int qs_check_reply_row(QpsQuery *q)
{
    int64_t row = 0, reduced = 4;
    for (int i = 0; i < q->nr_outcols; ++i) {
        const RdsColumn &c = q->outcols[i];
        row += static_cast<int64_t>(c.size) * (c.dept > 1 ? c.dept : 1);
        reduced += 3 + (c.type == RDS_VSTRING ? 2 : 0);
    }
    reduced += row;
    if (row <= RDS_MAX_SIZE && reduced <= RDS_MAX_SIZE)
        return 0;
    log_mesg(QS_MAIN_SOURCE, __LINE__, "rds", 0, "Rds size (%lld,%lld) exceeds internal limit (%d)\n",
             static_cast<long long>(reduced), static_cast<long long>(row), RDS_MAX_SIZE);
    qps_error("Rds size (%lld,%lld) exceeds internal limit (%d)", static_cast<long long>(reduced),
              static_cast<long long>(row), RDS_MAX_SIZE);
    return -1;
}

int query_fetch(QpsQuery *q)
{
    if (q->state == QPS_STATUS_ERROR) {
        qps_errno(304);
        return 0;
    }
    if (q->state == QPS_STATUS_PARSED) {
        if (q->flags & QPS_DD_MISSING) {
            q->state = QPS_STATUS_DD_MISSING;
            return 0;
        }
        q->state = QPS_STATUS_LINKED;
    } else if (q->state == QPS_STATUS_DD_MISSING) {
        if (link_dbs_to_qps(q) < 0)
            return -1;
        q->state = QPS_STATUS_LINKED;
    }
    if (q->state == QPS_STATUS_READY || q->state == QPS_STATUS_BROKEN)
        q->state = QPS_STATUS_PLANNED;
    if (q->state == QPS_STATUS_LINKED) {
        if (q->main->hints && q->main->hints->buffer_rows > 0)
            q->rds_full = q->main->hints->buffer_rows;
        qs_merge_constants(q);
        if (qps_compnr_permissions(q) < 0) {
            q->state = QPS_STATUS_ERROR;
            return -1;
        }
        int count = 0;
        if (qs_prune(q, &count) < 0)
            return -1;
        if (qs_check_reply_row(q) < 0 || complete_sql(q) < 0) {
            q->state = QPS_STATUS_ERROR;
            return -1;
        }
        if (QP_DBG & QPS_DBG_VIEWS)
            qps_dump_all(q);
        if (QP_DBG & QPS_DBG_PLAN)
            qps_print_QEP(q);
        q->state = QPS_STATUS_PLANNED;
    }
    if (q->state == QPS_STATUS_PLANNED) {
        if (q->in_rds)
            rds_start_get_seq(q->in_rds);
        if (handle_pruned_compnr_expressions(q) < 0)
            return -1;
        if (!(q->flags & QPS_SQL) && count_star_optim(q) > 0)
            q->flags |= QPS_COUNT_STAR;
        else
            q->flags &= static_cast<uint16_t>(~QPS_COUNT_STAR);
        q->state = QPS_STATUS_EVAL;
    }
    if (q->state != QPS_STATUS_EVAL)
        return 0;
    if (qs_start_transaction(q) < 0)
        return -1;
    if (q->flags & QPS_COUNT_STAR) {
        q->state = fetch_count_star(q) < 0 ? QPS_STATUS_FAILED : QPS_STATUS_READY;
        return 0;
    }
    int rc = get_next_from_query(q);
    if (rc == 1) {
        qps_detach_cursors(q);
        q->state = QPS_STATUS_READY;
    } else if (rc == -1) {
        qps_detach_cursors(q);
        q->state = QPS_STATUS_FAILED;
    }
    return 0;
}

// ---------------------------------------------------------------- break and close

int qps_query_break(QpsQuery *q)
{
    // A block read ahead goes with the other rows; the query is in the
    // state its last reply left it in.
    qs_ahead.erase(q);
    switch (q->state) {
    case QPS_STATUS_ERROR:
    case QPS_STATUS_PARSED:
    case QPS_STATUS_DD_MISSING:
    case QPS_STATUS_LINKED:
        return 0;
    default: break;
    }
    if (q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)) {
        if (q->flags & QPS_UPDATE_BY_DB) {
            q->state = break_update_query(q) < 0 ? QPS_STATUS_ERROR : QPS_STATUS_BROKEN;
        } else {
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3, qs_update_refused);
            q->state = QPS_STATUS_ERROR;
        }
        return 0;
    }
    // A query whose evaluation failed (a zero divisor, a read error) stopped
    // in the middle of its searches, its cursors detached: it is reset as
    // one that ran to its end, so that it can run again.
    if (q->state == QPS_STATUS_PLANNED || q->state == QPS_STATUS_EVAL || q->state == QPS_STATUS_READY ||
        q->state == QPS_STATUS_FAILED) {
        rds_reset_all(q->result_sets);
        qps_reset_views(q);
    }
    q->state = QPS_STATUS_BROKEN;
    return 0;
}

int query_break(Stream *s)
{
    uint32_t n = static_cast<uint32_t>(qs_u32(s));
    for (uint32_t i = 0; i < n && !qs_bad; ++i) {
        int32_t id = qs_u32(s);
        if (qs_bad)
            break;
        QpsQuery *q = qs_query_of_id(id);
        if (!q) {
            qps_dump(0, "Illegal condition at %s:%d\n", QS_MAIN_SOURCE, __LINE__);
            continue;
        }
        dbs_sql_set_c_qid(q->client_qid);
        qps_query_break(q);
    }
    return 0;
}

int qps_query_close(QpsQuery *q, int32_t id)
{
    if (!q || !qs_live.count(q) || q->marker != QPS_MARKER)
        return 0;
    if (q->state != QPS_STATUS_BROKEN)
        qps_query_break(q);
    if (vlat_get_state(VLAT_KIND_SQL))
        vlat_sql_dbs_query_close(q->client_qid);
    rds_close_all(q->result_sets);
    q->result_sets = nullptr;
    q->in_rds = nullptr;
    q->out_rds = nullptr;
    qps_detach_cursors(q);
    if (q->pruned)
        destroyList(&q->pruned);
    if (q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)) {
        if (!(q->flags & QPS_UPDATE_BY_DB)) {
            dbs_exception(QS_PARSE_SOURCE, __LINE__, 64, 1, 3, qs_update_refused);
            QpsQuery *saved = Qps_top;
            Qps_top = q;
            qps_errno(DBS_ILLEGAL_STATE);
            Qps_top = saved;
            q->state = QPS_STATUS_FAILED;
            return -1;
        }
        if (close_update_query(q) < 0) {
            q->state = QPS_STATUS_ERROR;
            return -1;
        }
    }
    q->marker = 0;
    qs_live.erase(q);
    qs_ahead.erase(q);
    if (qs_ahead_next == q)
        qs_ahead_next = nullptr;
    int32_t object_id = q->object_id ? q->object_id : id;
    mal_free_id(q->mal_id);
    vdb_free_object_id(object_id);
    if (Qps_top == q)
        Qps_top = nullptr;
    if (qs_cur == q) {
        qs_cur = nullptr;
        qs_closed_current = 1;
    }
    return 0;
}

int query_close(Stream *s)
{
    uint32_t n = static_cast<uint32_t>(qs_u32(s));
    for (uint32_t i = 0; i < n && !qs_bad; ++i) {
        int32_t id = qs_u32(s);
        if (qs_bad)
            break;
        QpsQuery *q = qs_query_of_id(id);
        if (!q)
            continue;
        dbs_sql_set_c_qid(q->client_qid);
        qps_query_close(q, id);
    }
    return 0;
}

// ---------------------------------------------------------------- the reply

static void qs_put_rows(QpsQuery *q, Stream *s, const char *title)
{
    if (!q->out_rds || qs_ahead.count(q)) {
        // No rows, or a block read ahead that no fetch of this request took.
        qs_put_u32(s, 0);
        return;
    }
    if (QP_DBG & QPS_DBG_ROWS) {
        qps_dump(0, "%s", title);
        dump_rds_rows(q->out_rds, 1);
    }
    if (rds_write_to_sp(q->out_rds, s) < 0) {
        qps_dump(0, "Illegal condition at %s:%d\n", QS_MAIN_SOURCE, __LINE__);
    }
    rds_reset(q->out_rds, 1);
}

static void qs_put_error(QpsQuery *q, Stream *s)
{
    qs_put_tag(s, DBV_RCV_ERROR);
    qs_put_u32(s, q->error_number);
    qs_put_text(s, q->error_message ? q->error_message : "");
}

int qps_to_client(Stream *s)
{
    QpsQuery *q = Qps_top;
    if (!q)
        return 0;
    if (qs_reply_error) {
        qs_reply_error = 0;
        qs_put_error(q, s);
        return 0;
    }
    switch (q->state) {
    case QPS_STATUS_BROKEN: qps_dump(0, "Came at break\n"); break;
    case QPS_STATUS_DD_MISSING: {
        qs_put_tag(s, DBV_RCV_DD_MISSING);
        // One entry per distinct name, in table order.
        int n = 0;
        for (int i = 0; i < q->nr_tables; ++i) {
            const QpsTable &t = q->tables[i];
            if (t.dictionary)
                continue;
            bool seen = false;
            for (int j = 0; j < i && !seen; ++j)
                seen = !q->tables[j].dictionary && std::strncmp(q->tables[j].name, t.name, 8) == 0;
            if (!seen)
                ++n;
        }
        qs_put_u32(s, n);
        for (int i = 0; i < q->nr_tables; ++i) {
            const QpsTable &t = q->tables[i];
            if (t.dictionary)
                continue;
            bool seen = false;
            for (int j = 0; j < i && !seen; ++j)
                seen = !q->tables[j].dictionary && std::strncmp(q->tables[j].name, t.name, 8) == 0;
            if (seen)
                continue;
            unsigned char entry[10] = {};
            std::memcpy(entry, t.name, strnlen(t.name, 8));
            entry[8] = static_cast<unsigned char>((q->compnr >> 8) & 0xff);
            entry[9] = static_cast<unsigned char>(q->compnr & 0xff);
            qs_put_block(s, entry, 10);
        }
        break;
    }
    case QPS_STATUS_EVAL:
        qs_put_tag(s, DBV_RCV_FETCH_CONT);
        qs_put_rows(q, s, "Result after QPS_STATUS_EVAL:\n");
        if (qs_fetched)
            qs_ahead_next = q;
        break;
    case QPS_STATUS_READY:
        if (q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE)) {
            qs_put_tag(s, DBV_RCV_SUCCESS);
        } else {
            qs_put_tag(s, DBV_RCV_FETCH_END);
            qs_put_rows(q, s, "Result after QPS_STATUS_READY:\n");
        }
        break;
    case QPS_STATUS_FAILED:
    case QPS_STATUS_ERROR: qs_put_error(q, s); break;
    case QPS_STATUS_UNDEFINED:
        qs_put_error(q, s);
        sflush(s);
        dbs_abort_server();
        break;
    default: qps_dump(0, "Illegal condition at %s:%d\n", QS_MAIN_SOURCE, __LINE__); break;
    }
    return 0;
}

// ---------------------------------------------------------------- reading ahead

// RDS_AHEAD=0 in the driver's environment turns reading ahead off.
static bool qs_ahead_enabled(void)
{
    static const int on = [] {
        const char *v = std::getenv("RDS_AHEAD");
        return v && *v && std::atoi(v) == 0 ? 0 : 1;
    }();
    return on != 0;
}

// Only a plain select, still running: its reads take no locks, whether the
// driver evaluates it or the database does (the query server's database
// selects lock nothing). A select for update has its rows registered by the
// client as they come, and the count-of-rows shortcut is over in one fetch.
static bool qs_ahead_allowed(const QpsQuery *q)
{
    if (q->state != QPS_STATUS_EVAL || !q->main || !q->out_rds || q->out_rds->tot_entry != 0)
        return false;
    if ((q->main->flags & (QPS_SEL_UPDATE | QPS_SEL_DELETE | QPS_SEL_FOR_UPDATE)) || !(q->main->flags & QPS_SEL_SELECT))
        return false;
    return !(q->flags & QPS_COUNT_STAR);
}

// `idle` says whether the driver's input is free of a next request; it is
// asked only when there is a block to read.
int qps_read_ahead(bool (*idle)(void *), void *argument)
{
    QpsQuery *q = qs_ahead_next;
    qs_ahead_next = nullptr;
    if (!q || !qs_live.count(q) || q->marker != QPS_MARKER || qs_ahead.count(q) || !qs_ahead_enabled() ||
        !qs_ahead_allowed(q) || (idle && !idle(argument)))
        return 0;
    QpsQuery *saved = Qps_top;
    Qps_top = q;
    qs_cur = q;
    qs_bad = 0;
    qs_depth = 0;
    qs_reply_error = 0;
    qps_reset_err();
    dbs_sql_set_c_qid(q->client_qid);
    query_fetch(q);
    dbs_sql_set_c_qid(-1);
    qs_cur = nullptr;
    dbs_errno = 0;
    int done = 0;
    if (qs_reply_error) {
        // The transaction did not start and nothing was read: the next
        // fetch tries again and reports.
        qs_reply_error = 0;
    } else {
        qs_ahead[q] = QsAhead{q->state, q->error_number, q->error_message ? q->error_message : ""};
        q->state = QPS_STATUS_EVAL;
        done = 1;
    }
    qps_reset_err();
    Qps_top = saved;
    return done;
}
