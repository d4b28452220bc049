// The query server's entry points as the driver framework calls them: the
// table of lib/dbs/dbs_qserver.h, installed as the program starts (before
// any request is read), so that every driver that links the query server
// serves SQL requests, internal queries and update buffers with it. The
// library asks the linker for qps_install, which keeps this module in every
// program over it.
//
// Also here: the expansion of the client's buffered update rows into a
// table's update buffer, which reads the result sets' column layout.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_qserver.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/qs.h"

namespace {

// The block holds reduced rows of three longs (sequence, action, flags) and
// the table's base columns in row order; each goes into the buffer as the
// 12-byte header and the row image that the row actions take.
int qs_append_updates(Rds *buffer, const DbsTableDD *dd, const unsigned char *block, int32_t *got)
{
    *got = 0;
    Rds *in = rds_open_dbs_update(dd, 0);
    if (!in)
        return dbs_errno = DBS_MEMORY, -1;
    std::vector<unsigned char> expanded(static_cast<size_t>(rds_size_of_row(in)) + 1);
    std::vector<unsigned char> rec(12u + dd->row_length);
    int rc = rds_read_from_mem(in, block) < 0 ? -1 : rds_start_get_seq(in);
    while (rc == 0) {
        int g = rds_get_seq(in, expanded.data());
        if (g == 1)
            break;
        if (g < 0) {
            rc = -1;
            break;
        }
        std::fill(rec.begin(), rec.end(), 0);
        std::memcpy(rec.data(), expanded.data(), 12);
        int k = 3;
        for (int i = 0; i < dd->column_count && k < in->nr_cols; ++i) {
            const DbsColumn &c = dd->columns[i];
            if (!(c.flags & DBS_C_BASE))
                continue;
            const RdsColumn &from = in->columns[k++];
            size_t n = static_cast<size_t>(from.size) * (from.dept > 1 ? from.dept : 1);
            if (c.offset + n <= dd->row_length)
                std::memcpy(rec.data() + 12 + c.offset, expanded.data() + from.offset, n);
        }
        if (rds_put_seq(buffer, rec.data()) != 0) {
            rds_close(in);
            return dbs_errno = DBS_MEMORY, -1;
        }
        ++*got;
    }
    rds_close(in);
    return rc < 0 ? 1 : 0;
}

Rds *qs_open_update_buffer(int row_length, int mal_id) { return rds_open_dbs_update(row_length, mal_id); }
int qs_close_table_queries(DbsAttachedTable *table) { return close_query(table); }
int qs_close_query(int32_t id) { return close_query(id); }

const DbsQueryServerHooks qs_dbs_hooks = {
    .init = qps_init,
    .change_sql_trace = qps_change_xq_sql_trace,
    .from_client = qps_from_client,
    .to_client = qps_to_client,
    .read_ahead = qps_read_ahead,
    .get_query_id = get_query_id,
    .build_query = build_query,
    .build_query_select_all = build_query_select_all,
    .mark_query_id_for_reuse = mark_query_id_for_reuse,
    .bind_query = bind_query,
    .exec_query = exec_query,
    .fetch_query = fetch_query,
    .break_query = break_query,
    .close_query = qs_close_query,
    .close_table_queries = qs_close_table_queries,
    .open_update_buffer = qs_open_update_buffer,
    .append_updates = qs_append_updates,
    .start_get_seq = rds_start_get_seq,
    .get_seq = rds_get_seq,
    .reset = rds_reset,
    .close = rds_close,
};

}  // namespace

int qps_install(void)
{
    dbs_set_query_server_hooks(&qs_dbs_hooks);
    return 0;
}

// The installation as the program (or the driver's library) is loaded.
[[maybe_unused]] static const int qs_dbs_installed = qps_install();
