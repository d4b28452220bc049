// Table actions, DDL and transactions of the Oracle layer.
#pragma once

#include <cstdint>
#include <string>

// Declares the entry points through which table and session actions are run as Oracle statements,
// their SQL text is built and locks are taken, together with the mode numbers that name the
// statements.
struct DbsAttachedTable;
struct DbsColumn;
struct DbsCursor;
struct DbsSession;
struct DbsTableDD;
struct OraSession;

// The values are not independent bits: ORA_MODE_ANALYZE (192) equals ORA_MODE_GRANT |
// ORA_MODE_TRUNCATE (64 + 128), and ORA_MODE_LOCK (5) equals 1 | 4. Compare a mode for equality,
// because a test with & would take an analyze for a grant.
enum : int {
    ORA_MODE_CREATE_TABLE = 1, ORA_MODE_DROP_TABLE = 2, ORA_MODE_CREATE_INDEX = 3, ORA_MODE_DROP_INDEX = 4,
    ORA_MODE_LOCK = 5, ORA_MODE_DELETE_ALL = 6, ORA_MODE_GRANT = 64, ORA_MODE_TRUNCATE = 128, ORA_MODE_ANALYZE = 192,
    ORA_MODE_CLEAR_REFCNT = 256,
};

int oracle_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
int oracle_exec_session(DbsSession *session, int32_t code);
int owner_execute(DbsAttachedTable *table, int mode, int argument);
int make_table_sql(const DbsTableDD *dd, int mode, int argument, std::string &out);
int mk_column_spec(const DbsColumn *column, std::string &out);
const char *mk_index_name(const DbsTableDD *dd, int number);
const char *map_lock_mode(int mode);
int create_one_index(DbsAttachedTable *table, int number);
// The create-index text of one index into the SQL text buffer.
int ora_make_create_index_sql(const DbsTableDD *dd, int number);
int ora_grant_table(DbsAttachedTable *table);
int lock_table_shared_update(DbsAttachedTable *table);
int ora_lock_table(DbsAttachedTable *table, int kind);
OraSession *getGroupConnection(DbsSession *session);
int oracle_exec_sql(DbsSession *session, const char *text);
void ora_forget_session_locks(DbsSession *session);
