// The SQL dialect of the driver and the SQL generation's services to the
// query server (see qs_sql.h). The dialect's defaults are those of a
// database that takes whole statements with positional binds; the DBMS
// layer sets its own at start-up.
#include "lib/qp/qs_sql.h"

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"

QdbSqlProperties qdb_sql_properties = {
    "?", "||", QDB_SQL_STATEMENTS | 0x04 | QDB_SQL_ANSI_OJ, 0, 0, 2, 4, 0, 0, 1, 1, 0, 0, 1, 16000, nullptr,
};

namespace {

constexpr const char *QS_SQL_SOURCE = "lib/qp/qs_sql";

int qss_no_bind(QpsBind *, QdbBindDescriptor *)
{
    return dbs_exception(QS_SQL_SOURCE, __LINE__, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR,
                         "qps_bind_to_dbs_input");
}
bool qss_inputs_fit(const QdbCursor *) { return true; }
void qss_set_deadline(QdbCursor *, int64_t) {}

const QpsSqlHooks qss_neutral = {
    .bind_to_dbs_input = qss_no_bind,
    .inputs_fit = qss_inputs_fit,
    .set_deadline = qss_set_deadline,
};
const QpsSqlHooks *qss_hooks = nullptr;

}  // namespace

const QpsSqlHooks *qps_set_sql_hooks(const QpsSqlHooks *hooks)
{
    const QpsSqlHooks *previous = qss_hooks;
    qss_hooks = hooks;
    return previous;
}

const QpsSqlHooks *qps_sql_hooks(void) { return qss_hooks ? qss_hooks : &qss_neutral; }
