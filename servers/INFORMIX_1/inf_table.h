// Informix table operations: the framework's table actions (create and drop
// a table, create its indexes, clear, lock, count, reset the reference
// counters, change a cursor's index, refresh the statistics).
//
// Statements only the table owner may run (CREATE, DROP, GRANT, CREATE
// INDEX) go over the group connection inside a group transaction: a failure
// rolls it back, so nothing is left half done, and no group transaction is
// left open behind an owner statement. Every action ends with the session's
// own connection current again.
#pragma once

#include <cstdint>

struct DbsCursor;

// Lock modes of lock_table.
enum : int {
    INF_LOCK_NONE = 1,        // nothing to do
    INF_LOCK_SESSION = 2,     // exclusive, on the session connection
    INF_LOCK_CLEAR = 4,       // exclusive, on the session connection, before a clear
    INF_LOCK_OWNER = 8,       // exclusive, on the owner's group connection
};

// The table action (low byte of action) on the cursor's table; the argument
// is in and out. 0, or -1 with dbs_errno.
int informix_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
// 1 when the count statement of the table can be prepared, else 0.
int table_exist(DbsCursor *cursor);
// Locks the cursor's table in a mode above; any other mode is refused (-1).
int lock_table(DbsCursor *cursor, int mode);
// Creates index number (9999: every active index, each committed at once
// and a new group transaction begun) inside an open group transaction.
// 0, or the number of the first index that failed.
int crt_indexes(DbsCursor *cursor, int number);
// Deletes the table's rows a thousand at a time, committing after each
// thousand. 0, 1 when an error is left, -1 on failure.
int clear_table_with_autocommit(DbsCursor *cursor);
