// Result rows of a query: the main part's top view is stepped and every
// result becomes a row of the output set until the set is full or the
// result ends; an iterated query runs its view once per input row; a count
// of all rows of one table without conditions asks the driver for the
// table's row count instead of reading rows.
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"
#include "lib/qp/qs_srch.h"

// Turns the results of a query's top view into rows of its output set. get_next_from_query drives
// the view: it loads an input row where the query has input columns, steps the view and hands a
// result to put_new_rdsrow, which fills a row from the view's own result row or from the column
// binds and then lays mapped input values over it. The input row and the output row live in two
// static buffers shared by all queries. Counting a whole table bypasses this path:
// count_star_optim marks the query and fetch_count_star delivers the single row.
int get_next_incol(QpsQuery *q);
int put_new_rdsrow(QpsQuery *q, QpView *v);
int outrds_from_viewrds(QpsQuery *q, QpView *v, unsigned char *row);
int outrds_from_tblviews(QpsQuery *q, unsigned char *row);
int outrds_map_io(QpsQuery *q, unsigned char *row);
int qps_uncond_read_perm(QpsQuery *q);

namespace {

constexpr const char *QR_SOURCE = "lib/qp/qs_rows";

// The row being built and the current input row: one query is served at a
// time, so one of each serves every query.
std::vector<unsigned char> qr_out_row, qr_in_row;

// Hands out the shared row buffer, zeroed over the whole row so that columns nobody fills read as
// zero bytes. A later call clears it again and may move it while growing, so the pointer must not
// be kept.
unsigned char *out_row(QpsQuery *q)
{
    size_t n = static_cast<size_t>(rds_size_of_row(q->out_rds)) + 1;
    if (qr_out_row.size() < n)
        qr_out_row.resize(n);
    std::memset(qr_out_row.data(), 0, n);
    return qr_out_row.data();
}

void put_be32(unsigned char *p, int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24), p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8), p[3] = static_cast<unsigned char>(u);
}

// Reads n bytes, high byte first; n is 2 or 4 here. Two bytes are narrowed to int16_t so that the
// sign carries over: FF FE is 65534 unsigned and comes back as -2.
int32_t get_be(const unsigned char *p, int n)
{
    uint32_t u = 0;
    for (int i = 0; i < n; ++i) u = u << 8 | p[i];
    if (n == 2)
        return static_cast<int16_t>(u);
    return static_cast<int32_t>(u);
}

int view_kind(const QpView *v) { return v->flags & QPV_KIND; }

QpsSelectEntry *select_list(QpsQuery *q) { return static_cast<QpsSelectEntry *>(q->select_list); }

}  // namespace

// Reads the next input row and puts its values into the operands of the input columns. Answers 0
// with a row, 1 when there is no input set or rds_get_seq gives nothing more, and -1 for a value
// without a holder or a type not handled here.
int get_next_incol(QpsQuery *q)
{
    if (!q->in_rds)
        return 1;
    size_t n = static_cast<size_t>(rds_size_of_row(q->in_rds)) + 1;
    if (qr_in_row.size() < n)
        qr_in_row.resize(n);
    if (rds_get_seq(q->in_rds, qr_in_row.data()) != 0)
        return 1;
    for (int i = 0; i < q->nr_incols; ++i) {
        QpsInputColumn &c = q->incols[i];
        if (static_cast<int>(c.number) >= static_cast<int>(q->in_rds->nr_cols))
            continue;
        const RdsColumn &rc = q->in_rds->columns[c.number];
        if ((rc.state & RDSCOL_KIND) != RDSCOL_VALUE)
            continue;
        const unsigned char *p = qr_in_row.data() + rc.offset;
        QpOperand &v = c.value;
        switch (c.type) {
        case RDS_BYTE: v.kind = QP_LONG; v.lval = p[0]; break;
        case RDS_SHORT: v.kind = QP_LONG; v.lval = get_be(p, 2); break;
        case RDS_LONG: v.kind = QP_LONG; v.lval = get_be(p, 4); break;
        case RDS_FLOAT: case RDS_DOUBLE: {
            auto *d = static_cast<QpDoubleValue *>(v.data);
            if (!d)
                return -1;
            v.kind = QP_DOUBLE;
            d->value = c.type == RDS_FLOAT ? float_out(p) : double_out(p);
            d->digits = c.type == RDS_FLOAT ? 6 : 9;
            d->rounding = 1;
            break;
        }
        case RDS_STRING: case RDS_VSTRING: {
            auto *t = static_cast<char *>(v.data);
            if (!t)
                return -1;
            v.kind = QP_STRING;
            // The holder behind v.data must already exist with rc.size + 1 bytes: the column's
            // full width is copied and the terminator put behind it.
            std::memcpy(t, p, rc.size);
            t[rc.size] = '\0';
            break;
        }
        default:
            dbs_exception(QR_SOURCE, __LINE__, 64, 2, 3, "input column type", 1, static_cast<int>(c.type));
            return -1;
        }
    }
    if (q->main && q->main->top_view)
        qps_cleanup_expr(q->main->top_view->conditions);
    for (QpsSelect *p = q->parts; p; p = p->next)
        if (p->where)
            qps_cleanup_expr(p->where);
    return 0;
}

// Copies by position: item i of the select list takes column i of the view's result row and goes
// to output column sl[i].outcol. Items without a valid output column or beyond the view's columns
// are skipped. A view without a result set or row gives -1.
int outrds_from_viewrds(QpsQuery *q, QpView *v, unsigned char *row)
{
    Rds *vr = v->result;
    const unsigned char *src = v->result_row;
    QpsSelectEntry *sl = select_list(q);
    if (!vr || !src || !sl)
        return -1;
    for (int i = 0; i < q->nr_outcols; ++i) {
        int oc = sl[i].outcol;
        if (oc < 0 || oc >= q->out_rds->nr_cols || i >= vr->nr_cols)
            continue;
        RdsColumn &to = q->out_rds->columns[oc];
        const RdsColumn &from = vr->columns[i];
        uint8_t state = from.state & RDSCOL_KIND;
        to.state = state ? state : static_cast<uint8_t>(RDSCOL_VALUE);
        if (state == RDSCOL_VALUE) {
            // Both lengths count the repeats of an array column and the smaller is copied, so
            // neither row is overrun: 3 times 10 bytes into a column of 2 times 10 copies 20.
            int n = to.size * (to.dept > 1 ? to.dept : 1);
            int have = from.size * (from.dept > 1 ? from.dept : 1);
            std::memcpy(row + to.offset, src + from.offset, static_cast<size_t>(n < have ? n : have));
        }
    }
    return 0;
}

// Takes the values from the places that map_row_to_tbl_view filled. The state it left in the bind
// decides the state of the output column, and bytes are copied for QPB_VALUE alone.
int outrds_from_tblviews(QpsQuery *q, unsigned char *row)
{
    QpsSelectEntry *sl = select_list(q);
    if (!sl)
        return -1;
    // Every row comes here: each value's output column and room were found
    // when the set was opened.
    for (QpsSelectEntry *e = sl, *end = sl + q->nr_outcols; e < end; ++e) {
        RdsColumn *to = e->to;
        if (!to)
            continue;
        const QpsBindOutEntry *b = qps_bind_of_column(e->column);
        if (!b) {
            to->state = RDSCOL_VALUE;
            continue;
        }
        switch (b->state) {
        case QPB_VALUE: {
            to->state = RDSCOL_VALUE;
            if (b->dest) {
                size_t k = static_cast<size_t>(e->room < b->size ? e->room : b->size);
                // Numbers of a fixed size are copied inline.
                if (k == 4)
                    std::memcpy(row + to->offset, b->dest, 4);
                else if (k == 8)
                    std::memcpy(row + to->offset, b->dest, 8);
                else
                    std::memcpy(row + to->offset, b->dest, k);
            }
            break;
        }
        case QPB_NULL: to->state = RDSCOL_NULL; break;
        case QPB_CLEARED: to->state = RDSCOL_CLEAR; break;
        default: to->state = RDSCOL_UNREF; break;
        }
    }
    return 0;
}

// Lays 4-byte values of the current input row over the output row, so it has to run after the
// other fillers, which could otherwise overwrite them. Without a map, an input set or an input row
// read before, it does nothing and answers 0.
int outrds_map_io(QpsQuery *q, unsigned char *row)
{
    if (!q->io_map || !q->in_rds || qr_in_row.empty())
        return 0;
    for (int i = 0; i < q->nr_map; ++i) {
        int in = q->io_map[i].in, out = q->io_map[i].out;
        if (in < 0 || in >= q->in_rds->nr_cols || out < 0 || out >= q->out_rds->nr_cols)
            continue;
        RdsColumn &to = q->out_rds->columns[out];
        const RdsColumn &from = q->in_rds->columns[in];
        if (to.size < 4 || from.size < 4)
            continue;
        std::memcpy(row + to.offset, qr_in_row.data() + from.offset, 4);
        to.state = RDSCOL_VALUE;
    }
    return 0;
}

// Builds one output row and adds it to the set. An EXISTS view gives 0 or 1, a kept result is
// copied from the view's row, and otherwise the table binds are read. The failures on the way
// return before rds_put_seq_room_done, so a half-built row is not handed over.
int put_new_rdsrow(QpsQuery *q, QpView *v)
{
    if (!q->out_rds)
        return -1;
    // The row is built in its place in the set where it can be; else in the
    // query's row and copied in.
    unsigned char *room = rds_put_seq_room(q->out_rds);
    unsigned char *row = room ? room : out_row(q);
    if (view_kind(v) == QPV_EXISTS) {
        QpOperand *r = v->result_operand;
        if (!r || (r->kind != QPS_BINDVAR && r->kind != QP_LONG)) {
            qps_error("No bind_var for EXIST");
            return -1;
        }
        int32_t value = 0;
        if (r->kind == QP_LONG) {
            value = r->lval;
        } else if (auto *b = static_cast<QpsBind *>(r->data); b && b->value && b->value->kind == QP_LONG) {
            value = b->value->lval;
        }
        // The flag goes into the first 4-byte column and the loop stops there. It is cut to 0 or
        // 1, so a value of 7 is stored as 1.
        for (int i = 0; i < q->out_rds->nr_cols; ++i) {
            RdsColumn &c = q->out_rds->columns[i];
            if (c.size == 4) {
                put_be32(row + c.offset, value != 0 ? 1 : 0);
                c.state = RDSCOL_VALUE;
                break;
            }
        }
    } else if (v->result && view_kind(v) == QPV_KEPT) {
        if (outrds_from_viewrds(q, v, row) < 0)
            return -1;
    } else if (outrds_from_tblviews(q, row) < 0) {
        return -1;
    }
    if (q->io_map && outrds_map_io(q, row) < 0)
        return -1;
    if (room) {
        rds_put_seq_room_done(q->out_rds);
    } else if (rds_put_seq(q->out_rds, row) < 0) {
        qps_errno(rds_errno ? rds_errno : 304);
        return -1;
    }
    return 0;
}

// Answers 0 when the set is full and there may be more, 1 at the end of the result and -1 on an
// error. The view keeps its state between calls, so the next call goes on behind the last row
// delivered.
int get_next_from_query(QpsQuery *q)
{
    QpView *v = q->main ? q->main->top_view : nullptr;
    if (!v || !q->out_rds)
        return -1;
    int limit = q->rds_full;
    for (;;) {
        if (q->nr_incols && v->state == QPV_NEW) {
            // The first input row before the first run.
            int r = get_next_incol(q);
            // An empty input set ends the query here with 1, before the view is run or a row
            // written.
            if (r != 0)
                return r;
            v->state = QPV_READY;
        }
        int r = get_next_from_view(v);
        // The view is through for this input row. The next one is loaded before the pruned
        // expressions are handled and the view is reset, because the new run works with its
        // values. When the input ends, its 1 becomes the answer of the query.
        if (q->nr_incols && r == 1) {
            int next = get_next_incol(q);
            if (next != 0)
                return next;
            if (handle_pruned_compnr_expressions(q) < 0)
                return -1;
            qps_reset_view(v);
            v->state = QPV_READY;
            continue;
        }
        if (r != 0)
            return r;
        if (put_new_rdsrow(q, v) < 0)
            return -1;
        if (!q->nr_incols && view_kind(v) == QPV_EXISTS)
            return 1;
        if (rds_full(q->out_rds, limit))
            return 0;
    }
}

// Answers 1 and sets QPS_COUNT_STAR when the driver's row count can stand for the query. Joins,
// conditions, groups and a having clause turn it down, as they can make the answer differ from the
// table's size, and so does a lack of unconditional read permission.
int count_star_optim(QpsQuery *q)
{
    QpsSelect *m = q->main;
    // A grouped count is one count per group, not the table's.
    if (!m || q->nr_tables > 1 || m->nr_outcols > 1 || m->where || m->nr_group || m->having)
        return 0;
    if (m->nr_outcols == 1) {
        const QpsColumn *c = m->outcols[0];
        if (!c || (c->flags & 0x01) || c->column)
            return 0;
    }
    if (!qps_uncond_read_perm(q))
        return 0;
    q->flags |= QPS_COUNT_STAR;
    return 1;
}

int fetch_count_star(QpsQuery *q)
{
    QpsTable *t = q->nr_tables ? &q->tables[0] : nullptr;
    DbsTableDD *dd = t ? t->dictionary : nullptr;
    if (!dd || !q->out_rds) {
        qps_errno(DBS_ILLEGAL_STATE);
        return -1;
    }
    int32_t cursor = 0, count = 0, error = 0;
    if (dbs_attach_cursor(&cursor, q->session_id, dd->table, dd->logical_company, 1) < 0) {
        error = dbs_errno;
    } else {
        if (dbs_table_action(cursor, 8, &count) < 0)
            error = dbs_errno;
        // The cursor is given back even when the count failed. The first error is kept, so a
        // failing detach does not hide why the count itself went wrong.
        if (dbs_detach_cursor(cursor) < 0 && !error)
            error = dbs_errno;
    }
    if (!error) {
        unsigned char *row = out_row(q);
        if (q->out_rds->nr_cols > 0) {
            // The count goes into a 4-byte column; the request's layout was
            // checked for it.
            RdsColumn &c = q->out_rds->columns[0];
            if (c.size * (c.dept > 1 ? c.dept : 1) < 4) {
                qps_errno(DBS_ILLEGAL_STATE);
                qps_errmsg("No room for the count of %s%03d", dd->table, dd->logical_company);
                q->state = QPS_STATUS_FAILED;
                return -1;
            }
            put_be32(row + c.offset, count);
            c.state = RDSCOL_VALUE;
        }
        if (rds_put_seq(q->out_rds, row) == 0)
            return 0;
        error = rds_errno ? rds_errno : q->error_number ? q->error_number : 304;
    }
    if (!error)
        error = DBS_ILLEGAL_STATE;
    qps_errno(error);
    qps_errmsg("dbs_errno %d on table %s compnr %03d", error, dd->table, dd->logical_company);
    q->state = QPS_STATUS_FAILED;
    return -1;
}
