// SQL cursors of the Oracle layer: the five SQL-cursor slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dbs/dbs_dict.h"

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

// One bind or define of an Oracle statement: the column it stands for and
// its array of external values with their indicators and return codes.
struct OraHostVar {
    DbsColumn column{};
    int element = 0;
    std::vector<char> data;
    std::vector<int16_t> indicators;
    std::vector<uint16_t> rcodes;
    uint16_t flags = 0;
    bool aggregate = false;
};

// The driver log (DBMS class) of one input row: a title line and a line per
// bind numbered from number; of one fetched row with NULLs and errors.
void ora_log_input(const std::vector<OraHostVar> &vars, int row, int number, const char *title);
void ora_log_output(const std::vector<OraHostVar> &vars, int row, const char *title);
// Adds every output of the row with an error code to the current message,
// then logs the row as "Row fetched after error".
void ora_log_fatal_output(const std::vector<OraHostVar> &vars, int row);
