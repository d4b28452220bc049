// The SQL generation's services to the query server below it (see
// lib/qp/qs_sql.h), installed as the program starts. The library asks the
// linker for qdb_install_query_server_hooks, which keeps this module in
// every program over it.
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_tree.h"

namespace {

void qdb_set_deadline(QdbCursor *cursor, int64_t deadline)
{
    if (cursor)
        cursor->timeout = deadline;
}

const QpsSqlHooks qdb_query_server_hooks = {
    .bind_to_dbs_input = qps_bind_to_dbs_input,
    .inputs_fit = qdb_inputs_fit,
    .set_deadline = qdb_set_deadline,
};

}  // namespace

int qdb_install_query_server_hooks(void)
{
    qps_set_sql_hooks(&qdb_query_server_hooks);
    return 0;
}

[[maybe_unused]] static const int qdb_query_server_hooks_installed = qdb_install_query_server_hooks();
