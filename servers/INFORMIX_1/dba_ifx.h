// The Informix operations of the database administration tool dbadm_ifx.
//
// An Informix database user is an operating-system login: the tool grants
// and revokes database privileges and roles and never creates logins or
// sets their passwords. A group owns the database named like it; a user
// belongs to a group through the group's role, the group name followed by
// "r". User, group and role names reach the database only as delimited
// identifiers.
//
// Invariant: at most one connection is open, remembered with its database,
// login user and password; an operation whose login is the same reuses it.
#pragma once

struct DbaRequest;

// The operation slots (0 success, 1 failure; the DBMS error text and code
// of the request are filled on failure).
int inf_db_init(DbaRequest *request);
int inf_db_exit(DbaRequest *request);
int inf_add_user(DbaRequest *request);
int inf_drop_user(DbaRequest *request);
int inf_change_pwd(DbaRequest *request);
int inf_add_group(DbaRequest *request);
int inf_drop_group(DbaRequest *request);
int inf_verify_login(DbaRequest *request);

// The request's DBMS error text (message, then the last client message)
// and code (the SQL code of the failed step).
void inf_set_dbms_err_info(DbaRequest *request, const char *message);

// Connection handling: 0 success, 1 (login) or -1 failure with the client message set.
int inf_login(const char *database, const char *user, const char *password);
int chk_inf_login(const char *user, const char *password, const char *database);
int inf_logout(void);
// 1 when the user has RESOURCE or DBA, 0 when not, -1 on failure.
int inf_user_has_privs(const char *name);
// 1 when the user owns tables, 0 when not, -1 on failure.
int inf_user_has_objects(const char *name);
// The last client-library message of the operations.
const char *inf_client_message(void);
