// The embedded statements over SQLite (not written yet: every statement fails).
#include "platform/esql/esql.h"

sqlca_s sqlca;
char SQLSTATE[6] = "00000";
int FetArrSize = 0;
int OptMsg = 0;

static int esql_unavailable()
{
    sqlca = sqlca_s{};
    sqlca.sqlcode = -30001;
    return sqlca.sqlcode;
}

int esql_connect(const char *, const char *, const char *, const char *) { return esql_unavailable(); }
int esql_set_connection(const char *) { return esql_unavailable(); }
int esql_disconnect(const char *) { return esql_unavailable(); }
int esql_set_deferred_prepare(int) { return esql_unavailable(); }
int esql_prepare(const char *, const char *) { return esql_unavailable(); }
int esql_describe(const char *, sqlda **out) { *out = nullptr; return esql_unavailable(); }
int esql_declare(const char *, const char *, int) { return esql_unavailable(); }
int esql_open(const char *, const sqlda *) { return esql_unavailable(); }
int esql_fetch(const char *, sqlda *) { return esql_unavailable(); }
int esql_put(const char *, const sqlda *) { return esql_unavailable(); }
int esql_flush(const char *) { return esql_unavailable(); }
int esql_close(const char *) { return esql_unavailable(); }
int esql_free(const char *) { return esql_unavailable(); }
int esql_execute(const char *, const sqlda *, sqlda *) { return esql_unavailable(); }
int esql_execute_immediate(const char *) { return esql_unavailable(); }
int esql_begin_work() { return esql_unavailable(); }
int esql_commit_work() { return esql_unavailable(); }
int esql_rollback_work() { return esql_unavailable(); }
int esql_set_isolation(int) { return esql_unavailable(); }
int esql_set_explain(int) { return esql_unavailable(); }
int rgetmsg(int, char *buf, int buflen, int *msglen) { if (buflen > 0) buf[0] = 0; if (msglen) *msglen = 0; return -1; }
int rmdyjul(const int16_t *, int32_t *) { return -1204; }
int rjulmdy(int32_t, int16_t *) { return -1204; }
int rleapyear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int dttofmtasc(const EsqlDatetime *, char *, int, const char *) { return -1; }
int rtypmsize(int, int) { return -1; }
int rtypalign(int pos, int) { return pos; }
int sqlbreak() { return 0; }
int sqldone() { return 0; }
int esql_reload_switches() { return 0; }
