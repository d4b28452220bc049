// The client's side of the audit servers: the notification list a commit
// reply of an audit driver fills (one entry per table written, with the
// transaction's audit numbers), its rows in xqaud110, and the message that
// tells the audit drivers a commit they made failed on another driver.
#pragma once

#include <cstdint>

struct DbTransaction;
struct DbSession;
struct DbAuditEntry;

// Sends a database action to one audit driver session: a commit carries
// the transaction's audit numbers (zero: the driver draws them) and its
// reply fills them and the notification list; 0, or -1 with vdb_errno.
int dbc_audit_exec_db(DbSession *session, int action);
// Empties the transaction's notification list and its audit numbers.
void dbc_audit_forget(DbTransaction *transaction);
// The number of entries of the transaction's notification list.
int dbc_audit_notifications(const DbTransaction *transaction);
// Writes the notification list to xqaud110 in the committing transaction
// and empties it: 0 when it was empty, 1 after writing, -1 (254) on failure.
int audit_write_tnr(DbTransaction *transaction);
// Tells every audit driver of the transaction that its last commit failed
// after they had committed, so that they mark it aborted in their trails;
// 0, or -1 when a driver could not.
int dbc_audit_revoke(DbTransaction *transaction);
