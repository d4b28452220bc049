// Database roles of the client: the user's table roles (role type 1 of the
// role store), read from "lib/roles/db/<letter>/<name>" at logon, sent to
// every driver in the PERMISSION request, and asked before every insert,
// delete, update and table action and when a program asks for its
// permission on a table, a column or a row.
//
// A role keeps one permission entry per name: the line's "object:company",
// with the letter c behind it when the line has a condition. Only entries
// with a condition form chains (newest first); for the same name a table
// line keeps the higher permission and a column line the lower.
//
// Permission values: 1 none, 2 read, 4 modify, 8 write, 16 delete; 30 is
// the answer for a super user (nothing is checked), 32 an answer that
// depends on the row, 64 "no column entry applies".
//
// Invariants: roles are loaded once per process and never change
// afterwards (a corrupt role is dropped whole while it is read); a super
// user (user type "S", the default of an unread user type) loads none.
#pragma once

#include <cstdint>

struct Stream;
struct DbCursor;
struct DbCompanyCursor;
struct DdTable;
struct DdColumn;

enum : int {
    VDB_PERM_NONE = 1, VDB_PERM_READ = 2, VDB_PERM_MODIFY = 4, VDB_PERM_WRITE = 8, VDB_PERM_DELETE = 16,
    VDB_PERM_SUPER = 30, VDB_PERM_ROW = 32, VDB_PERM_NO_COLUMN = 64,
};

// Row actions that are checked; the table actions 4 to 7 and 10 use their
// own codes.
enum : int { VDB_CHECK_INSERT = 101, VDB_CHECK_DELETE = 102, VDB_CHECK_UPDATE = 103 };

// Loads the user's database roles (at logon): 0, or -1 (no roles in the
// user's settings, a role whose heading does not name it, no memory).
int vdb_load_roles(void);
// The roles as the PERMISSION payload (after the type byte).
int dbc_send_roles(Stream *out);
// The permission of the user's roles on the cursor's table in a company
// (-1: the cursor's default), on one column when given, for a row when
// given; -1 when the company cursor cannot be had.
int vdb_permission(DbCursor *cursor, int company, const DdColumn *column, const unsigned char *row);
// 0 when the action is allowed on the company's table, else -1 with 208.
int vdb_action_allowed(DbCompanyCursor *company, int action, const unsigned char *row);
int srch_permission(void);
void dump_vdb_permission(const char *table);

// The same questions on a table and its logical and physical company,
// without a cursor.
int dbc_roles_permission(const DdTable *table, int logical, int physical, const DdColumn *column,
                         const unsigned char *row);
int dbc_roles_action_allowed(const DdTable *table, const unsigned char *row, int action, int logical, int physical);
// True for a super user (user type "S"; an unread user type counts as the
// default "S").
bool dbc_super_user(void);
