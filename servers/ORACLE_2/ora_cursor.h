// SQL cursors of the Oracle layer: the five SQL-cursor slots.
#pragma once

#include <string>
#include <string_view>

struct DbsServer;
struct OraSession;

int oracle_open_cursor(void *kind, void *request, void *cursor);
// The statement with its placeholders by name (":1" becomes ":b1"), for
// statements past 255 binds; quoted texts stay as they are.
std::string ora_named_placeholders(std::string_view text);
int oracle_exec_cursor(void *cursor, void *mode, void *rows);
int oracle_fetch_cursor(void *cursor, void *, void *);
int oracle_break_cursor(void *cursor, void *, void *);
int oracle_close_cursor(void *cursor, void *, void *);
// Closes the idle Oracle cursors of a session (close-session).
int ora_close_free_cursors(OraSession *session);
// The SQL dialect of the generic layer, from the settled properties.
void ora_set_sql_properties(DbsServer *server);
