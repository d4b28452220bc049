// The hand-off of SQL requests to the query server. The query stream is
// read, and its exec and fetch items are run, by the query server while
// the request is read; the handler has nothing left to do, and the writer
// puts the server's reply items behind the query id.
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_qserver.h"

int dbs_sql_read(DbRequest *r, Stream *in)
{
    if (dbs_query_server()->from_client(in, &r->view_id, r->session_id) < 0)
        return -1;
    return 0;
}

int dbs_sql_write(DbRequest *, Stream *out) { return dbs_query_server()->to_client(out); }

int dbs_sql(DbRequest *) { return 0; }
