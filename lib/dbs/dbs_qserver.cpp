// The framework's link to the query server: the installed table of its
// entry points, and the neutral table the framework runs with when no query
// server is linked (see dbs_qserver.h).
#include "lib/dbs/dbs_qserver.h"

#include "lib/dbs/dbs.h"

namespace {

// The comma expression sets dbs_errno first and then yields -1, so a refusing entry reports the
// code and the failure in one return.
int qsn_refuse() { return dbs_errno = DBS_ILLEGAL_STATE, -1; }

int qsn_none(void) { return 0; }
int qsn_from_client(Stream *, int32_t *, int32_t) { return qsn_refuse(); }
int qsn_to_client(Stream *) { return qsn_refuse(); }
int qsn_read_ahead(bool (*)(void *), void *) { return 0; }
// Answers 0 and leaves extra untouched, so a caller must not count on that pointer having been
// set.
int qsn_get_query_id(DbsAttachedTable *, const void *, unsigned char **) { return 0; }
int qsn_build_query(int32_t *, const void *, DbsTableDD *, DbsColumn **, int, DbsAttachedTable *, int,
                    unsigned char **, int)
{
    return qsn_refuse();
}
int qsn_build_query_select_all(int32_t *, DbsTableDD *, DbsAttachedTable *, int, int) { return qsn_refuse(); }
int qsn_mark_query_id_for_reuse(DbsAttachedTable *, int32_t) { return qsn_refuse(); }
int qsn_bind_query(int32_t, DbsColumn **, const unsigned char *, int, unsigned char *) { return qsn_refuse(); }
int qsn_exec_query(int32_t, int) { return qsn_refuse(); }
int qsn_query(int32_t) { return qsn_refuse(); }
int qsn_fetch_query(int32_t, unsigned char *) { return qsn_refuse(); }
int qsn_close_table_queries(DbsAttachedTable *) { return 0; }
Rds *qsn_open_update_buffer(int, int) { return nullptr; }
int qsn_append_updates(Rds *, const DbsTableDD *, const unsigned char *, int32_t *got)
{
    *got = 0;
    return qsn_refuse();
}
int qsn_set(Rds *) { return qsn_refuse(); }
int qsn_get_seq(Rds *, unsigned char *) { return qsn_refuse(); }
// Reset and close succeed because this table never hands out a buffer; a cleanup path can run
// through them.
int qsn_reset(Rds *, int) { return 0; }
int qsn_close(Rds *) { return 0; }

// The designators must follow the order of the struct's members. A hook left out here would be a
// null pointer in the table that dbs_query_server gives its callers.
const DbsQueryServerHooks qsn_neutral = {
    .init = qsn_none,
    .change_sql_trace = qsn_none,
    .from_client = qsn_from_client,
    .to_client = qsn_to_client,
    .read_ahead = qsn_read_ahead,
    .get_query_id = qsn_get_query_id,
    .build_query = qsn_build_query,
    .build_query_select_all = qsn_build_query_select_all,
    .mark_query_id_for_reuse = qsn_mark_query_id_for_reuse,
    .bind_query = qsn_bind_query,
    .exec_query = qsn_exec_query,
    .fetch_query = qsn_fetch_query,
    .break_query = qsn_query,
    .close_query = qsn_query,
    .close_table_queries = qsn_close_table_queries,
    .open_update_buffer = qsn_open_update_buffer,
    .append_updates = qsn_append_updates,
    .start_get_seq = qsn_set,
    .get_seq = qsn_get_seq,
    .reset = qsn_reset,
    .close = qsn_close,
};

// Null stands for the neutral table. It is a constant initial value, so a table installed during
// program start is not overwritten later.
const DbsQueryServerHooks *dbs_qs_hooks = nullptr;

}  // namespace

const DbsQueryServerHooks *dbs_set_query_server_hooks(const DbsQueryServerHooks *hooks)
{
    // The raw pointer is returned, null when the neutral table was in force, so passing the result
    // back restores the earlier state.
    const DbsQueryServerHooks *previous = dbs_qs_hooks;
    dbs_qs_hooks = hooks;
    return previous;
}

const DbsQueryServerHooks *dbs_query_server(void) { return dbs_qs_hooks ? dbs_qs_hooks : &qsn_neutral; }
