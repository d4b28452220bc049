// The database client's trace calls (dbc_trace.cpp): the trace's link to the
// attached drivers and the records of sessions and transactions. Each call
// does nothing while its kind's trace state is 0.
#pragma once

struct DbServer;
struct DbSession;
struct DbTransaction;

// Makes the trace reach the drivers through the client (at logon).
void dbc_trace_install(void);
// A driver was just attached: the trace settings go to it.
void dbc_trace_new_server(DbServer *server);
// A session id was taken: a start record, or a rename record when the
// record already had a name.
void dbc_trace_session_start(const char *name, int id, bool renamed);
void dbc_trace_session_stop(int id);
// A driver session attached (start) or detached.
void dbc_trace_vdb_session(const DbSession *session, bool start);
// Commit or abort on a driver session: before the exchange, and after it.
void dbc_trace_vdb_db(const DbSession *session, int action, bool after);
// Commit (1, 7) or abort (3, 8) of a transaction: before the drivers are
// asked, and after they answered (a failed commit then also reported, with
// the abort it became).
void dbc_trace_transaction(int id, int action, bool after, bool failed);
