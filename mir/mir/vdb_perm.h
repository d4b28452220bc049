// The 4GL built-ins that ask the database client about permissions and
// references of a table: db.permission and get.db.permission (the user's
// database roles on a table, a column or a row), db.check.restricted (the
// reference-counter check of the table's current row) and
// db.ref.handle.mode (how the client handles a table's references).
#pragma once

int db_permission(int argc);
int db_check_restricted(int argc);
int db_ref_handle_mode(int argc);
