// Retry points of queries: a query with an ORDER BY declared with a retry
// point saves its current row while the program fetches, and a retry plans
// and runs it again so that it continues after (or at) the saved row.
#include "lib/qp/qc_int.h"

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_client.h"

int sql_retry(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlRetry");
    if (!(q->query->flags & QPC_RETRY)) {
        sql_error("Not a RetryPoint query\n");
        return -1;
    }
    // Continuing from a saved position runs the views again; they cannot be
    // sent in this build, so the retry fails like an execution.
    if (q->status != SQL_PARSED && q->status != SQL_BROKEN) sql_break(q);
    Qpc_top = q;
    if (build_db_views(q) < 0) return -1;
    qpc_errno(215);
    qpc_errmsg("Database views can not be sent to the drivers");
    vdb_errno = 215;
    return -1;
}

int sql_save_rpoint(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return -1;
    if (!(q->query->flags & QPC_RETRY)) return 0;
    if (QP_DBG & 0x400) qpc_status_line((q->query->flags & QPC_REPEAT_LAST) ? "SqlSaveRpoint (incl)" : "SqlSaveRpoint (excl)");
    if (q->query->flags & QPC_REPEAT_LAST) sql_again_for_update(q);
    q->mode |= SQL_RPOINT_SAVED;
    return 0;
}

int sql_again_for_update(SqlQuery *q)
{
    if (!q || !q->query) return 0;
    // Re-registers the delayed lock of the current row of every table
    // selected for update.
    for (QpcSelect *p = q->query->select; p; p = p->next)
        if ((p->flags & SEL_DLOCK) && p->table && p->table->row_buffer) {
            const DdColumn *dl = p->col ? p->col->column : nullptr;
            int32_t lock = 0;
            if (dl && dl->offset + 4 <= p->table->dd->int_len) {
                const unsigned char *b = p->table->row_buffer + dl->offset;
                lock = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                            static_cast<uint32_t>(b[2]) << 8 | b[3]);
            }
            qpc_for_update(p->handle, p->table->row_buffer, 0, lock);
        }
    return 0;
}

int sql_query_with_rpoint(SqlQuery *q)
{
    if (!qpc_validate_query(q)) return 0;
    return (q->query->flags & QPC_RETRY) ? 1 : 0;
}
