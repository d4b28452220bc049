// Client-side evaluation of a query part over its database views: a nested
// loop in join order (each view fetches its next row from its driver, and a
// view that takes input rows from earlier views is executed again for every
// new row of theirs), and the part's top view, which hands rows on one by
// one or collects them to group, filter by HAVING, sort, or turn them into
// a subquery's value.
//
// Invariants: the evaluation keeps no row outside the views' row buffers,
// the top views' result sets and the replies of fetches sent ahead (at
// most one per view, and one unread per driver connection); a subquery is
// evaluated before the first request of a view that needs its value.
#include "lib/qp/qc_int.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <sys/times.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/qp/qpc_client.h"
#include "lib/qp/qp_rds.h"
#include "lib/qpd/qpd.h"
#include "headers/dbs_commu.h"

namespace {

constexpr const char *SRC = "lib/qp/qp_eval";

std::vector<DatabaseView *> part_views(QpcQuery *part)
{
    std::vector<DatabaseView *> v;
    for (DatabaseView *x = part && part->view_set ? part->view_set->views : nullptr; x; x = x->next_in_part)
        v.push_back(x);
    return v;
}

int mode_of(const QpcTopView *top) { return top->flags & TOP_MODE; }

// The database view column the first select item of a subquery reads.
ViewOutColumn *subquery_column(QpcQuery *part)
{
    QpcSelect *p = part ? part->select : nullptr;
    if (!p) return nullptr;
    QpcCol *c = p->col;
    if (!c && (p->flags & SEL_AGGR) == SEL_COUNT && p->table)
        for (QpcGroupEntry *g = p->table->aggr; g; g = g->next)
            if (g->function == SEL_COUNT) c = g->col;
    for (DatabaseView *v : part_views(part))
        for (int i = 0; i < v->nr_outcols; ++i)
            if (v->outcols[i].operand && v->outcols[i].operand->col == c) return &v->outcols[i];
    return nullptr;
}

// Aggregates without GROUP BY: one row even over no rows.
bool aggregates_only(const QpcQuery *part)
{
    if (!part || part->group) return false;
    bool any = false;
    for (QpcSelect *p = part->select; p; p = p->next) {
        if ((p->flags & SEL_KIND) != SEL_COLUMN) return false;
        if (!(p->flags & SEL_AGGR)) return false;
        any = true;
    }
    return any;
}

}  // namespace

// ------------------------------------------------------- fetches ahead

namespace {

// The reply to a fetch sent ahead for a view, kept as it came until the
// view reaches those rows: qpc_from_server then reads it as it would have
// read it from the connection, so its errors and its end surface where they
// would have without the early request.
struct FetchAhead {
    DatabaseView *view = nullptr;          // null once the view is closed: read and thrown away
    QpcDriverSession *session = nullptr;   // what the view was bound to when it was sent
    DbServer *server = nullptr;
    int32_t qid = 0;
    bool received = false;
    bool lost = false;                     // the reply could not be read
    std::vector<unsigned char> item;       // the reply item: its tag, then what the tag carries
};

// A few at most: one out per connection, and one kept per view.
std::list<FetchAhead> fetch_aheads;

std::list<FetchAhead>::iterator fetch_ahead_of(const DatabaseView *v)
{
    return std::find_if(fetch_aheads.begin(), fetch_aheads.end(), [v](const FetchAhead &a) { return a.view == v; });
}

std::list<FetchAhead>::iterator fetch_ahead_out(const DbServer *server)
{
    return std::find_if(fetch_aheads.begin(), fetch_aheads.end(),
                        [server](const FetchAhead &a) { return a.server == server && !a.received; });
}

// Forgets a view's reply; one still out stays to be read and thrown away.
void forget_fetch_ahead(std::list<FetchAhead>::iterator a)
{
    if (a->received) fetch_aheads.erase(a);
    else a->view = nullptr;
}

// n more bytes of the stream behind the item.
bool read_more(std::vector<unsigned char> &item, Stream *in, size_t n)
{
    size_t at = item.size();
    item.resize(at + n);
    unsigned char *to = item.data() + at;
    while (n > 0) {
        int k = n > 65536 ? 65536 : static_cast<int>(n);
        if (sread_blok(to, k, in) != k) return false;
        to += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The reply item of a fetch, as far as qpc_from_server reads it, into
// a.item: false when the stream is out of step.
bool read_fetch_reply(FetchAhead &a, Stream *in)
{
    std::vector<unsigned char> &item = a.item;
    if (!read_more(item, in, 1)) return false;
    switch (item[0]) {
    case 220: {
        if (!read_more(item, in, 4)) return false;
        auto n = static_cast<int32_t>(be32(&item[1]));
        if (n < 0 || n > QPC_DD_MISSING_MAX) {
            in->flags |= STREAM_ERROR;
            return false;
        }
        return read_more(item, in, size_t(n) * MISSING_ENTRY_SIZE);
    }
    case 221:
    case 222: {
        if (!read_more(item, in, 4)) return false;
        uint32_t used = be32(&item[1]);
        if (used == 0) return true;
        // A block this large is no block of rows of a view.
        if (used > (1u << 30)) {
            in->flags |= STREAM_ERROR;
            return false;
        }
        return read_more(item, in, 4 + size_t(used));
    }
    case 229: {
        if (!read_more(item, in, 4)) return false;
        // The text up to its zero; qpc_from_server keeps no more than this.
        size_t kept = 0;
        for (;;) {
            unsigned char c;
            if (sread_blok(&c, 1, in) != 1) return false;
            if (c == 0) break;
            if (kept++ < 3000) item.push_back(c);
        }
        item.push_back(0);
        return true;
    }
    default: return true;
    }
}

// What the view's request would have done with the reply, now that the view
// reaches it: 0, or -1 with vdb_errno set as a failed request sets it.
int apply_fetch_reply(DatabaseView *v, FetchAhead &a, unsigned char *dd)
{
    Stream *s = a.lost ? nullptr : sopenFixedByteArray(a.item.data(), static_cast<int>(a.item.size()), "r");
    int r = s ? qpc_from_server(v, dd, s) : -1;
    if (s) sclose(s);
    if (r < 0) vdb_errno = 215;
    return r;
}

// RDS_AHEAD=0, which keeps the driver from reading ahead, keeps the client
// from asking ahead too.
bool fetch_ahead_enabled()
{
    static const bool on = [] {
        const char *v = std::getenv("RDS_AHEAD");
        return !(v && *v && std::atoi(v) == 0);
    }();
    return on;
}

// A view whose next rows may be asked for before they are needed: a plain
// read in order of an executed query that has more rows, whose next
// request would carry the fetch alone. Views that lock the rows they read,
// change them, take input rows or go over companies ask when they need them.
bool fetch_ahead_fits(const DatabaseView *v)
{
    if (!fetch_ahead_enabled()) return false;
    for (int i = 0; v->tables && v->tables[i]; ++i)
        if (v->tables[i]->flags & TBL_FOR_UPDATE) return false;
    const QpcClientHooks *c = qpc_client();
    if (!c->send_fetch_ahead || !c->take_in_fetch_ahead) return false;
    // The stream trace shows each reply where the view reads it.
    if (QP_DBG & 0x4000) return false;
    if (v->fetch_state != 3 || v->send_state != 4 || !v->server_qid || !v->out_rds) return false;
    if (v->flags & (VIEW_DELETE | VIEW_UPDATE | VIEW_COMPNR_SET)) return false;
    if (v->input_groups) return false;
    const QpcDriverSession *ds = v->session;
    return ds && ds->server && ds->db_session && !ds->nr_break && !ds->nr_close;
}

void send_fetch_ahead(DatabaseView *v)
{
    if (!fetch_ahead_fits(v) || fetch_ahead_of(v) != fetch_aheads.end()) return;
    QpcDriverSession *ds = v->session;
    int saved = vdb_errno;
    int32_t id = v->server_qid;
    // Not sent: the view asks when it needs the rows, as it always did.
    if (qpc_client()->send_fetch_ahead(ds->server, ds->db_session, v, ds, &id) == 0) {
        FetchAhead &a = fetch_aheads.emplace_back();
        a.view = v;
        a.session = ds;
        a.server = ds->server;
        a.qid = v->server_qid;
    }
    vdb_errno = saved;
}

}  // namespace

int qpc_fetch_ahead_reply(DbServer *server, Stream *in)
{
    auto a = fetch_ahead_out(server);
    if (a == fetch_aheads.end()) {
        // No view waits for it: the stream cannot be read on.
        if (in) in->flags |= STREAM_ERROR;
        return -1;
    }
    a->received = true;
    bool ok = read_fetch_reply(*a, in);
    if (!ok) {
        a->lost = true;
        a->item.clear();
    }
    if (!a->view) fetch_aheads.erase(a);
    return ok ? 0 : -1;
}

void qpc_fetch_ahead_lost(DbServer *server)
{
    auto a = fetch_ahead_out(server);
    if (a == fetch_aheads.end()) return;
    a->received = true;
    a->lost = true;
    if (!a->view) fetch_aheads.erase(a);
}

void qpc_fetch_ahead_drop(DatabaseView *v)
{
    auto a = fetch_ahead_of(v);
    if (a != fetch_aheads.end()) forget_fetch_ahead(a);
}

// ------------------------------------------------------------ requests

// One SQL_MESSAGE request of a view, with the dictionaries the driver asks
// for sent and the request repeated: 0 or -1. The next rows of a view that
// were asked for ahead are that request's reply.
int fill_db_view_results(DatabaseView *v)
{
    QpcDriverSession *ds = v->session;
    auto ahead = fetch_ahead_of(v);
    bool use_ahead = false;
    if (ahead != fetch_aheads.end()) {
        // Only the fetch it was sent for: a view started again or bound
        // elsewhere since then asks anew.
        if (v->fetch_state == 3 && v->send_state == 4 && ahead->qid == v->server_qid && ahead->session == ds && ds &&
            ds->server == ahead->server) {
            use_ahead = true;
            if (!ahead->received) {
                const QpcClientHooks *c = qpc_client();
                if (!c->take_in_fetch_ahead || c->take_in_fetch_ahead(ds->server) < 0 || !ahead->received) {
                    // Not read: the view fails as a request that got no reply.
                    ahead->received = true;
                    ahead->lost = true;
                }
            }
        } else {
            forget_fetch_ahead(ahead);
            ahead = fetch_aheads.end();
        }
    }
    if (!use_ahead && (!ds || !ds->server || !ds->db_session)) {
        qpc_errno(QPC_ERR_NO_SERVER);
        return -1;
    }
    if (!v->server_qid && v->send_state > 1 && v->send_state < 5) {
        // The server never named a query for it: the definition again.
        v->send_state = 1;
        v->flags |= VIEW_SEND_COMPNR;
        if (v->rows_per_fetch) v->flags |= VIEW_SEND_ROWS;
    }
    unsigned char dd[4 + QPC_DD_MISSING_MAX * MISSING_ENTRY_SIZE];
    for (int round = 0; round < 8; ++round) {
        std::memset(dd, 0, 4);
        int32_t id = v->server_qid;
        int r;
        if (use_ahead) {
            use_ahead = false;
            r = apply_fetch_reply(v, *ahead, dd);
            fetch_aheads.erase(ahead);
            if (r == 0) vdb_errno = 0;
        } else {
            r = qpc_client()->exec_sql(ds->server, ds->db_session, v, ds, &id, dd);
        }
        if (r < 0) {
            qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_ILLEGAL_STATE);
            return -1;
        }
        if (!v->server_qid) v->server_qid = id;
        uint32_t n = (uint32_t(dd[0]) << 24) | (uint32_t(dd[1]) << 16) | (uint32_t(dd[2]) << 8) | dd[3];
        if (n == 0) return 0;
        std::vector<MissingDictionaryEntry> list(n);
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned char *e = dd + 4 + i * MISSING_ENTRY_SIZE;
            std::memcpy(list[i].table, e, 8);
            list[i].company = static_cast<uint16_t>((e[8] << 8) | e[9]);
        }
        if (qpc_client()->send_dd_to_server(ds->db_session, static_cast<int>(n), list.data(), v->compnr) < 0) {
            qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_DD_NOT_FOUND);
            return -1;
        }
    }
    qpc_errno(QPC_ERR_ILLEGAL_STATE);
    qpc_errmsg("Driver keeps asking for dictionaries");
    return -1;
}

void fill_outcol_flags(DatabaseView *v)
{
    for (int i = 0; i < v->nr_outcols && v->out_rds && i < v->out_rds->nr_cols; ++i) {
        switch (v->out_rds->columns[i].state & RDSCOL_KIND) {
        case RDSCOL_VALUE: v->outcols[i].state = 1; break;
        case RDSCOL_CLEAR: v->outcols[i].state = 4; break;
        case RDSCOL_NULL: v->outcols[i].state = 2; break;
        case RDSCOL_UNREF: v->outcols[i].state = 3; break;
        default: break;
        }
    }
}

namespace {

// After a request: an error turns into -1, no rows into 1.
int after_request(DatabaseView *v, const char *title)
{
    if (v->fetch_state == 8) {
        v->fetch_state = 4;
        return -1;
    }
    if (QP_DBG & 0x4000) {
        qp_trace("%s\n", title);
        dump_rds_info_short(v->out_rds);
    }
    return v->out_rds && v->out_rds->tot_entry > 0 ? 0 : 1;
}

int start_view(DatabaseView *v)
{
    for (;;) {
        if (v->flags & VIEW_COMPNR_SET) {
            int r = next_compnr_for_driver(v);
            if (r != 0) return r;
        }
        if (v->input_groups && fill_in_view(v) < 0) return -1;
        if (v->out_rds) rds_reset(v->out_rds, 0);
        if (fill_db_view_results(v) < 0) return -1;
        int r = after_request(v, "After fetch(1)");
        if (r != 1) return r;
        // No rows: a company-set view goes on with its next round.
        if (!(v->flags & VIEW_COMPNR_SET)) return 1;
        v->fetch_state = 2;
    }
}

}  // namespace

int get_db_view_result(DatabaseView *v)
{
    if (v->fetch_state == 2 || v->fetch_state == 1) {
        int r = start_view(v);
        if (r != 0) {
            if (r == 1) v->fetch_state = 2;
            return r;
        }
        // The driver works on the next rows while these are handed out.
        send_fetch_ahead(v);
    }
    for (;;) {
        if (v->out_rds && rds_get_seq(v->out_rds, v->row) == 0) {
            fill_outcol_flags(v);
            return 0;
        }
        if (v->fetch_state != 3) {
            // The server sent its last rows (or finished).
            v->fetch_state = 2;
            if (!(v->flags & VIEW_COMPNR_SET)) return 1;
            int r = start_view(v);
            if (r != 0) {
                if (r == 1) v->fetch_state = 2;
                return r;
            }
            continue;
        }
        if (v->out_rds) rds_reset(v->out_rds, 0);
        if (fill_db_view_results(v) < 0) return -1;
        int r = after_request(v, "After fetch(2)");
        if (r < 0) return -1;
        if (r == 1 && v->fetch_state != 3) {
            v->fetch_state = 2;
            return 1;
        }
        if (r == 0) send_fetch_ahead(v);
    }
}

int get_next_from_driver(DatabaseView *v)
{
    if (!v) return -1;
    if (!(v->flags & VIEW_COMPNR_SET) && !v->session && dbv_attach_server(v) < 0) {
        qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_NO_SERVER);
        return -1;
    }
    return get_db_view_result(v);
}

// ------------------------------------------------------------ the chain

int intern_fetch(QpcTopView *top)
{
    // The part's views, on the stack for the usual counts: a row's fetch
    // allocates nothing.
    DatabaseView *few[16];
    std::vector<DatabaseView *> many;
    DatabaseView **views = few;
    int n = 0;
    QpcQuery *part = top->part;
    for (DatabaseView *x = part && part->view_set ? part->view_set->views : nullptr; x; x = x->next_in_part) {
        if (n < 16) {
            few[n] = x;
        } else {
            if (many.empty()) many.assign(few, few + 16);
            many.push_back(x);
        }
        ++n;
    }
    if (n > 16) views = many.data();
    if (n == 0) {
        top->state = 4;
        return 1;
    }
    int d;
    if (top->state == 4) return 1;
    if (top->state != 3) {
        for (int i = 0; i < n; ++i) qpc_reset_db_view(views[i]);
        top->state = 3;
        d = 0;
    } else {
        d = n - 1;
    }
    for (;;) {
        int r = get_next_from_driver(views[d]);
        if (r < 0) return -1;
        if (r == 1) {
            if (d == 0) {
                top->state = 4;
                return 1;
            }
            --d;
            continue;
        }
        if (d == n - 1) return 0;
        ++d;
        // A view joined to the earlier ones starts again under their rows.
        if (qpc_reset_db_view(views[d]) < 0) return -1;
        views[d]->fetch_state = 2;
    }
}

int to_group_format(QpcTopView *top, unsigned char *row)
{
    if (!top->rds) return -1;
    for (int i = 0; i < top->nr_outcols; ++i) {
        ViewOutColumn &o = top->outcols[i];
        RdsColumn &to = top->rds->columns[i];
        if (!o.source || !o.source->value) {
            set_rdscol_state(&to, RDSCOL_VALUE);
            std::memset(row + to.offset, 0, to.size);
            continue;
        }
        RdsColumn from{};
        from.type = o.source->rds_type;
        from.size = o.source->size;
        from.offset = 0;
        from.dept = 1;
        if (rdscol_to_rdscol(o.source->value, &from, row, &to) < 0) return -1;
        set_rdscol_state(&to, RDSCOL_VALUE);
    }
    return 0;
}

unsigned char *qpc_to_rds_format(QpcTopView *top, Rds *rds, unsigned char *buffer)
{
    for (int i = 0; i < top->nr_outcols && i < rds->nr_cols; ++i) {
        ViewOutColumn &o = top->outcols[i];
        RdsColumn &to = rds->columns[i];
        if (!o.source) {
            set_rdscol_state(&to, RDSCOL_VALUE);
            continue;
        }
        switch (o.source->state) {
        case 0: case 1: {
            RdsColumn from{};
            from.type = o.source->rds_type;
            from.size = o.source->size;
            from.dept = 1;
            if (!o.source->value || rdscol_to_rdscol(o.source->value, &from, buffer, &to) < 0) return nullptr;
            set_rdscol_state(&to, RDSCOL_VALUE);
            break;
        }
        case 2: set_rdscol_state(&to, RDSCOL_NULL); break;
        case 3: set_rdscol_state(&to, RDSCOL_UNREF); break;
        case 4: set_rdscol_state(&to, RDSCOL_CLEAR); break;
        default: QP_ILLEGAL(SRC); break;
        }
    }
    return buffer;
}

int final_view_result(QpcTopView *top)
{
    Rds *rds = top->rds;
    if (!rds || ((top->flags & 0x80) && !rds->group)) {
        QP_ILLEGAL(SRC);
        return -1;
    }
    if ((top->flags & 0x80) && rds->tot_entry == 0 && !rds->group->group_cols) {
        std::vector<unsigned char> zero(rds->row_size ? rds->row_size : 1, 0);
        for (int i = 0; i < rds->nr_cols; ++i) set_rdscol_state(&rds->columns[i], RDSCOL_VALUE);
        if (rds_put_seq(rds, zero.data()) < 0 && rds_put_idx(rds, zero.data(), 0, 0) < 0) return -1;
    }
    std::vector<int16_t> avg;
    for (int i = 0; i < top->nr_outcols; ++i)
        if (top->outcols[i].function == 5 || top->outcols[i].function == 6) avg.push_back(static_cast<int16_t>(i));
    if ((top->flags & 0x80) && !avg.empty()) {
        // Sums become averages: the group's count is in a COUNT column.
        int count_col = -1;
        for (int i = 0; i < top->nr_outcols; ++i)
            if (top->outcols[i].function == 7) count_col = i;
        if (count_col >= 0) {
            std::vector<unsigned char> row(rds->row_size);
            for (int32_t r = 0; r < rds->tot_entry; ++r) {
                if (rds_get_idx(rds, row.data(), r) != 0) continue;
                long long n = 0;
                const RdsColumn &cc = rds->columns[count_col];
                const unsigned char *p = row.data() + cc.offset;
                n = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
                if (n <= 0) continue;
                for (int16_t a : avg) {
                    const RdsColumn &ac = rds->columns[a];
                    if (ac.type == RDS_DOUBLE) {
                        double d;
                        std::memcpy(&d, row.data() + ac.offset, 8);
                        double_to_rdscol(&ac, row.data(), d / static_cast<double>(n));
                    } else {
                        const unsigned char *q = row.data() + ac.offset;
                        int32_t s = static_cast<int32_t>((uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) |
                                                         (uint32_t(q[2]) << 8) | q[3]);
                        long_to_rdscol(&ac, row.data(), s / n);
                    }
                }
                rds_put_idx(rds, row.data(), r, 1);
            }
        }
    }
    if ((top->flags & 0xC0) == 0xC0 && rds->order && rds->tot_entry > 1) {
        // Grouped, then sorted by the ORDER BY columns.
        size_t size = rds->row_size ? rds->row_size : 1;
        std::vector<std::vector<unsigned char>> rows;
        for (int32_t r = 0; r < rds->tot_entry; ++r) {
            std::vector<unsigned char> row(size);
            if (rds_get_idx(rds, row.data(), r) == 0) rows.push_back(std::move(row));
        }
        std::stable_sort(rows.begin(), rows.end(), [rds](const auto &a, const auto &b) {
            return rds_compare(rds, a.data(), b.data(), rds->order, nullptr, nullptr) < 0;
        });
        rds_reset(rds, 0);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rds_put_idx(rds, rows[i].data(), static_cast<int32_t>(i), 0) < 0) return -1;
    }
    return 0;
}

// ------------------------------------------------------------ top views

namespace {

int put_top_row(QpcTopView *top)
{
    if (!qpc_to_rds_format(top, top->rds, top->row)) return -1;
    if (top->flags & 0x80) return rds_put_group(top->rds, top->row);
    if (top->flags & 0x40) return rds_put_order(top->rds, top->row);
    return rds_put_seq(top->rds, top->row);
}

int add_to_value_set(QpcTopView *top, const ViewOutColumn *col)
{
    if (!top->value_set) {
        int type = col->rds_type == RDS_DOUBLE || col->rds_type == RDS_FLOAT ? QP_DOUBLE
                   : col->rds_type == RDS_STRING ? QP_STRING : QP_LONG;
        int size = type == QP_LONG ? 4 : type == QP_DOUBLE ? 8 : col->size;
        top->value_set = rds_open_set(size, type, 0);
        if (!top->value_set) return -1;
    }
    Rds *set = top->value_set;
    std::vector<unsigned char> row(set->row_size ? set->row_size : 1, 0);
    RdsColumn from{};
    from.type = col->rds_type;
    from.size = col->size;
    from.dept = 1;
    if (rdscol_to_rdscol(col->value, &from, row.data(), &set->columns[0]) < 0) return -1;
    set_rdscol_state(&set->columns[0], RDSCOL_VALUE);
    int r = rds_put_unique_value(set, row.data());
    return r < 0 ? -1 : 0;
}

int set_single_value(QpcTopView *top, const ViewOutColumn *col)
{
    QpOperand &v = top->value;
    v = QpOperand{};
    switch (col->rds_type) {
    case RDS_BYTE: v.kind = QP_LONG; v.lval = static_cast<int8_t>(col->value[0]); break;
    case RDS_SHORT: v.kind = QP_LONG; v.lval = static_cast<int16_t>((col->value[0] << 8) | col->value[1]); break;
    case RDS_LONG:
        v.kind = QP_LONG;
        v.lval = static_cast<int32_t>((uint32_t(col->value[0]) << 24) | (uint32_t(col->value[1]) << 16) |
                                      (uint32_t(col->value[2]) << 8) | col->value[3]);
        break;
    case RDS_FLOAT: case RDS_DOUBLE: {
        SqlQuery *q = Qpc_top;
        auto *d = static_cast<QpDoubleValue *>(
            mal_allocater(sizeof(QpDoubleValue), MAL_FLAG_ID | MAL_FLAG_ZERO, q ? q->exec_mal_id : 0));
        if (!d) return -1;
        if (col->rds_type == RDS_FLOAT) {
            float f;
            std::memcpy(&f, col->value, 4);
            d->value = f;
        } else {
            std::memcpy(&d->value, col->value, 8);
        }
        d->digits = 0xFF;
        v.kind = QP_DOUBLE;
        v.dval = d;
        break;
    }
    case RDS_STRING: {
        SqlQuery *q = Qpc_top;
        auto *t = static_cast<char *>(mal_allocater(col->size + 1, MAL_FLAG_ID | MAL_FLAG_ZERO, q ? q->exec_mal_id : 0));
        if (!t) return -1;
        std::memcpy(t, col->value, col->size);
        v.kind = QP_STRING;
        v.sval = t;
        break;
    }
    default: QP_ILLEGAL(SRC); return -1;
    }
    return 0;
}

bool is_exists(const QpcTopView *top)
{
    return top->part && (top->part->subq_oper == QP_EXISTS || top->part->subq_oper == QP_NOT_EXISTS);
}

}  // namespace

int build_total_view(QpcTopView *top)
{
    int mode = mode_of(top);
    if (top->rds) rds_reset(top->rds, 0);
    if (top->value_set) rds_reset(top->value_set, 0);
    top->value = QpOperand{};
    top->value.kind = QP_NULLVALUE;
    ViewOutColumn *col = mode == TOP_SINGLE || mode == TOP_SET ? subquery_column(top->part) : nullptr;
    int rows = 0;
    for (;;) {
        int r = intern_fetch(top);
        if (r < 0) return -1;
        if (r == 1) break;
        ++rows;
        if (mode == TOP_SINGLE) {
            if (is_exists(top)) {
                top->value = QpOperand{};
                top->value.kind = QP_LONG;
                top->value.lval = 1;
                break;
            }
            if (rows > 1) {
                sql_error("Subquery should return just 1 result");
                qpc_errmsg("Subquery should return just 1 result");
                return -1;
            }
            if (!col || set_single_value(top, col) < 0) return -1;
        } else if (mode == TOP_SET) {
            if (!col || add_to_value_set(top, col) < 0) return -1;
        } else {
            if (put_top_row(top) < 0) return -1;
            if (top->row_limit > 0 && !(top->flags & 0xC0) && top->rds->tot_entry >= top->row_limit) break;
        }
    }
    if (mode == TOP_SINGLE && is_exists(top) && top->value.kind == QP_NULLVALUE) {
        top->value.kind = QP_LONG;
        top->value.lval = 0;
    }
    if (mode == TOP_SET) {
        if (!top->value_set && col && add_to_value_set(top, col) == 0) rds_reset(top->value_set, 0);
        top->value = QpOperand{};
        top->value.kind = QP_SET;
        top->value.set = top->value_set;
    }
    if (mode == TOP_ROWS && (top->flags & 0x80) && final_view_result(top) < 0) return -1;
    if (top->rds) rds_start_get_seq(top->rds);
    return 0;
}

int get_next_from_view(QpcTopView *top)
{
    if (top->state == 4 && mode_of(top) != TOP_ROWS) return 1;
    int mode = mode_of(top);
    if (mode == TOP_PASS) {
        if (top->row_limit > 0 && top->delivered >= top->row_limit) {
            top->state = 4;
            return 1;
        }
        bool first = top->state != 3;
        int r = intern_fetch(top);
        if (r == 1 && first && top->delivered == 0 && aggregates_only(top->part)) {
            // Aggregates over no rows: one row of zeros.
            for (DatabaseView *v : part_views(top->part))
                if (v->row && v->out_rds) std::memset(v->row, 0, v->out_rds->row_size);
            ++top->delivered;
            return 0;
        }
        if (r == 0) ++top->delivered;
        return r;
    }
    if (top->state != 3 && top->state != 4) {
        if (build_total_view(top) < 0) return -1;
        top->state = 3;
    }
    if (mode == TOP_SINGLE || mode == TOP_SET) return top->value.kind == QP_NULLVALUE ? 1 : 0;
    if (top->row_limit > 0 && top->delivered >= top->row_limit) {
        top->state = 4;
        return 1;
    }
    if (!top->rds || rds_get_seq(top->rds, top->row) != 0) {
        top->state = 4;
        return 1;
    }
    ++top->delivered;
    return 0;
}

void re_init_subquery_views(QpcTopView *top)
{
    top->state = 2;
    top->delivered = 0;
    if (top->flags & 0x8000) return;
    for (DatabaseView *v : part_views(top->part))
        if (qpc_reset_db_view(v) == 0) v->fetch_state = 2;
}

void re_init_subqueries(SqlQuery *q)
{
    for (QpcQuery *part = q ? q->query : nullptr; part; part = part->next)
        if (part->flags & QPC_OWN_COLS) part->flags &= ~QPC_CORRELATED;
}

namespace {

int32_t ticks()
{
    struct tms t;
    return static_cast<int32_t>(times(&t) & 0x7FFFFFFF);
}

// Subqueries the client evaluates, innermost first, before the first
// request of the views that need their values.
int evaluate_subqueries(SqlQuery *q)
{
    std::vector<QpcQuery *> subs;
    for (QpcQuery *part = q->query; part; part = part->next)
        if (part->parent && part->view_set && part->view_set->top_view &&
            (!part->parent->view_set || part->view_set != part->parent->view_set))
            subs.push_back(part);
    std::stable_sort(subs.begin(), subs.end(), [](QpcQuery *a, QpcQuery *b) {
        int da = 0, db = 0;
        for (QpcQuery *x = a; x; x = x->parent) ++da;
        for (QpcQuery *x = b; x; x = x->parent) ++db;
        return da > db;
    });
    for (QpcQuery *part : subs) {
        QpcTopView *top = part->view_set->top_view;
        if (top->state == 3 || top->state == 4) continue;
        if (get_next_from_view(top) < 0) return -1;
    }
    return 0;
}

}  // namespace

int get_next_for_fetch(SqlQuery *q)
{
    QpcQuery *part = q ? q->query : nullptr;
    QpcTopView *top = part && part->view_set ? part->view_set->top_view : nullptr;
    if (!top) {
        QP_ILLEGAL(SRC);
        return -1;
    }
    int32_t start = (QP_DBG & 0x80) ? ticks() : 0;
    int r = 0;
    if (top->state != 3 && top->state != 4) r = evaluate_subqueries(q);
    if (r == 0) r = get_next_from_view(top);
    if ((QP_DBG & 0x80) && q->times) {
        int32_t spent = ticks() - start;
        q->times->total += spent;
        if (r == 0) {
            if (q->times->rows == 0) q->times->first = spent;
            if (spent > q->times->longest) q->times->longest = spent;
            ++q->times->rows;
        }
    }
    return r;
}

// ------------------------------------------------------------ execution

namespace {

void collect_subqueries(QpOperand *o, std::vector<QpOperand *> &out, int depth = 0)
{
    if (!o || depth > 64) return;
    switch (o->kind) {
    case QPC_SUBQUERY:
        // A subquery planned inside the view travels with its definition.
        if (o->subquery && o->subquery->view_set && o->subquery->parent &&
            o->subquery->view_set == o->subquery->parent->view_set)
            return;
        if (std::find_if(out.begin(), out.end(), [o](QpOperand *x) { return x->subquery == o->subquery; }) == out.end())
            out.push_back(o);
        return;
    case QP_COMPNR_OPER: collect_subqueries(o->inner, out, depth + 1); return;
    case QP_SUBEXPR:
        if (o->sub)
            for (QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length})
                collect_subqueries(x, out, depth + 1);
        return;
    case QPC_COMBINED: case QPC_COMBCOL:
        for (QpOperandList *l = o->list; l; l = l->next) collect_subqueries(l->operand, out, depth + 1);
        return;
    default: return;
    }
}

void collect_node_subqueries(QpExprNode *n, std::vector<QpOperand *> &out, bool chain, int depth = 0)
{
    for (; n && depth < 64; n = chain ? n->next : nullptr) {
        if (n->flags & QP_NODE_LEAF) {
            auto *p = static_cast<QpPredicate *>(n->child);
            if (p) {
                collect_subqueries(p->left, out);
                collect_subqueries(p->right, out);
            }
        } else {
            collect_node_subqueries(static_cast<QpExprNode *>(n->child), out, true, depth + 1);
        }
        if (!chain) break;
    }
}

bool inside(const QpcQuery *q, const QpcQuery *sub)
{
    for (; q; q = q->parent)
        if (q == sub) return true;
    return false;
}

bool operand_outside(const QpOperand *o, const QpcQuery *sub, int depth = 0)
{
    if (!o || depth > 64) return false;
    switch (o->kind) {
    case QPC_COL: case QPC_HAVING: return o->col && o->col->table && !inside(o->col->table->query, sub);
    case QPC_COMPNR_TBL: return o->table && !inside(o->table->query, sub);
    case QP_COMPNR_OPER: return operand_outside(o->inner, sub, depth + 1);
    case QP_SUBEXPR:
        if (o->sub)
            for (const QpOperand *x : {o->sub->left, o->sub->right, o->sub->third, o->sub->length})
                if (operand_outside(x, sub, depth + 1)) return true;
        return false;
    case QPC_COMBINED: case QPC_COMBCOL:
        for (QpOperandList *l = o->list; l; l = l->next)
            if (operand_outside(l->operand, sub, depth + 1)) return true;
        return false;
    default: return false;
    }
}

bool node_outside(const QpExprNode *n, const QpcQuery *sub, int depth = 0)
{
    for (; n && depth < 64; n = n->next) {
        if (n->flags & QP_NODE_LEAF) {
            auto *p = static_cast<const QpPredicate *>(n->child);
            if (p && (operand_outside(p->left, sub) || operand_outside(p->right, sub))) return true;
        } else if (node_outside(static_cast<const QpExprNode *>(n->child), sub, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Whether a subquery's conditions use a column of a table outside it: its
// value then changes with the outer row, which a value sent once per
// execution can not follow.
bool refers_outside(QpcQuery *sub, QpcQuery *all)
{
    for (QpcQuery *x = all; x; x = x->next)
        if (inside(x, sub) && (node_outside(x->where, sub) || node_outside(x->having, sub))) return true;
    return false;
}

int subquery_variables(SqlQuery *q, DatabaseView *v)
{
    std::vector<QpOperand *> subs;
    for (int i = 0; v->where && v->where[i]; ++i) collect_node_subqueries(v->where[i], subs, false);
    if (v->having) collect_node_subqueries(v->having, subs, true);
    if (subs.empty()) return 0;
    if (subs.size() > static_cast<size_t>(QP_MAX_SUBQ_VARS)) {
        sql_error("Query too complex: more than %d %s for one database view", QP_MAX_SUBQ_VARS, "subqueries");
        return -1;
    }
    for (QpOperand *o : subs)
        if (!o->subquery || !o->subquery->view_set || !o->subquery->view_set->top_view || refers_outside(o->subquery, q->query)) {
            sql_error("Subquery referring to the outer query can not be evaluated by the client");
            return -1;
        }
    auto **list = static_cast<QpOperand **>(
        mal_allocater(static_cast<long>(sizeof(QpOperand *) * (subs.size() + 1)), MAL_FLAG_ID | MAL_FLAG_ZERO, q->exec_mal_id));
    if (!list) return -1;
    std::copy(subs.begin(), subs.end(), list);
    v->subq_vars = list;
    return 0;
}

int prepare_top_view(QpcQuery *part)
{
    QpcTopView *top = part->view_set ? part->view_set->top_view : nullptr;
    if (!top) return 0;
    top->part = part;
    int mode;
    if (part->parent) mode = (part->subq_oper == QP_IN || part->subq_oper == QP_NOT_IN) ? TOP_SET : TOP_SINGLE;
    else mode = (top->flags & 0x1C0) ? TOP_ROWS : TOP_PASS;
    top->flags = (top->flags & ~TOP_MODE) | mode;
    top->state = 1;
    top->delivered = 0;
    top->value = QpOperand{};
    top->value.kind = QP_NULLVALUE;
    if (mode != TOP_ROWS || !top->rds) return 0;
    rds_reset(top->rds, 0);
    if ((top->flags & 0x80) && !top->rds->group) {
        std::vector<int16_t> group;
        std::vector<RdsGroupEntry> aggr;
        for (int i = 0; i < top->nr_outcols; ++i) {
            int f = top->outcols[i].function;
            if (f == 0) group.push_back(static_cast<int16_t>(i + 1));
            else aggr.push_back({static_cast<int16_t>(i), static_cast<int16_t>(map_dbv_func_to_rds(f))});
        }
        group.push_back(0);
        if (rds_set_group(top->rds, group.size() > 1 ? group.data() : nullptr, static_cast<int>(aggr.size()),
                          aggr.data()) < 0)
            return -1;
    }
    if ((top->flags & 0x40) && !top->rds->order) {
        std::vector<int16_t> order;
        for (QpcOrder *o = part->order; o; o = o->next) {
            int at = -1;
            for (int i = 0; i < top->nr_outcols && o->part; ++i)
                if (top->outcols[i].operand && o->part->col && top->outcols[i].operand->col == o->part->col) at = i;
            if (at < 0) {
                QP_ILLEGAL(SRC);
                continue;
            }
            order.push_back(static_cast<int16_t>(o->descending ? -(at + 1) : at + 1));
        }
        order.push_back(0);
        if (rds_set_order(top->rds, order.data()) < 0) return -1;
    }
    return 0;
}

// The top-level elements of a condition, as the planner hands them to the
// views: the members of its AND level.
QpExprNode *top_level(QpExprNode *where)
{
    if (!where) return nullptr;
    if (!(where->flags & QP_NODE_LEAF) && !where->next && (where->flags & QP_NODE_KIND) == QP_NODE_AND) {
        auto *inner = static_cast<QpExprNode *>(where->child);
        if (inner && (inner->flags & QP_NODE_KIND) == QP_NODE_OR && inner->next) return where;
        return inner;
    }
    return where;
}

// Every condition of a part with views of its own must be evaluated by one
// of them: a condition left over would silently widen the result.
int every_condition_placed(SqlQuery *q)
{
    for (QpcQuery *part = q->query; part; part = part->next) {
        if (!part->view_set || (part->parent && part->view_set == part->parent->view_set)) continue;
        for (QpExprNode *n = top_level(part->where); n; n = n->next)
            if (!(n->flags & QP_NODE_TAKEN)) {
                sql_error("A condition of the query can not be evaluated by any of its database views");
                return -1;
            }
    }
    return 0;
}

}  // namespace

int qpc_prepare_views(SqlQuery *q)
{
    if (every_condition_placed(q) < 0) return -1;
    for (QpcQuery *part = q->query; part; part = part->next)
        if (!(part->parent && part->view_set == part->parent->view_set) && prepare_top_view(part) < 0) return -1;
    for (DatabaseView *v = q->db_views; v; v = v->next) {
        v->query = q;
        int nh = 0;
        while (v->hostvars && v->hostvars[nh]) ++nh;
        if (nh && !v->hvar_changed) {
            v->hvar_changed = static_cast<uint8_t *>(mal_allocater(nh, MAL_FLAG_ID | MAL_FLAG_ZERO, q->exec_mal_id));
            if (!v->hvar_changed) return -1;
        }
        for (int i = 0; i < nh; ++i)
            if (v->hostvars[i]->flags & 0x01) v->hvar_changed[i] = 1;
        if (v->send_state == 1 && !v->subq_vars && subquery_variables(q, v) < 0) return -1;
        if (v->send_state == 6 || (v->send_state != 1 && !v->server_qid)) {
            v->send_state = 1;
            v->flags |= VIEW_SEND_COMPNR;
            if (v->rows_per_fetch) v->flags |= VIEW_SEND_ROWS;
        } else if (v->send_state != 1) {
            if (v->send_state == 4 && v->server_qid && v->session) {
                // Executed before: the server query starts again.
                if (qpc_break_db_view(v, 0) < 0) return -1;
            }
            v->send_state = 2;
        }
        if (q->compnr >= 0 && v->compnr != q->compnr && !(v->flags & VIEW_COMPNR_SET)) {
            v->compnr = q->compnr;
            v->flags |= VIEW_SEND_COMPNR;
        }
        v->fetch_state = 2;
        if (v->out_rds) rds_reset(v->out_rds, 0);
        if (v->in_rds) rds_reset(v->in_rds, 0);
        if (!(v->flags & VIEW_COMPNR_SET)) {
            if (dbv_attach_server(v) < 0) {
                qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_NO_SERVER);
                qpc_errmsg("No database session for the driver of table '%s'",
                           v->tables && v->tables[0] ? v->tables[0]->dd->name : "?");
                return -1;
            }
            if (force_flushing(v) < 0) {
                qpc_errno(vdb_errno ? vdb_errno : QPC_ERR_ILLEGAL_STATE);
                return -1;
            }
        }
    }
    for (QpcHostvar *h = q->hostvars; h; h = h->next) h->flags &= ~0x01;
    return 0;
}

int qpc_close_query_views(SqlQuery *q)
{
    int r = 0;
    for (DatabaseView *v = q->db_views; v; v = v->next)
        if (v->send_state != 6 && qpc_close_db_view(v, nullptr, 0) < 0) r = -1;
    return r;
}
