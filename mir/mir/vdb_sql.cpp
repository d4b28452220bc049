// Embedded SQL of 4GL programs (first form: the calls are declared and
// report themselves as not built).
#include "mir/mir/vdb_sql.h"

#include "mir/mir/builtin.h"

int mir_sql_parse(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_select_bind(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_bind_input(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_exec(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_fetch(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_break(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_close(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_get_error(int argc) { return vsh_builtin_not_built(argc); }
int mir_sql_set_rds_full(int argc) { return vsh_builtin_not_built(argc); }
void init_sql_funcs(void) {}
int mir_sql_save_retry(void) { return -1; }
int bi_compnr_check(int argc) { return vsh_builtin_not_built(argc); }
