// The table privileges of the embedded database: GRANT and REVOKE of
// privileges on a table are recorded in the catalog table esql_tabauth (one
// row per table and grantee, the privileges as letters: s select, u update,
// i insert, d delete, x index, a alter, r references), kept out of the
// table list like the rest of the stand-in's catalog. Like the other grants they are recorded, not
// enforced: access to an embedded database is access to its file.
#ifndef PLATFORM_ESQL_ESQL_DDL_H
#define PLATFORM_ESQL_ESQL_DDL_H

#include <vector>

#include "platform/esql/esql_rewrite.h"
#include "platform/esql/sqlcore.h"

// GRANT (grant true) or REVOKE of the words after the first:
// "<privilege>[, ...] on <table> to|from <grantee>[, ...]". 0; -201 when the
// statement is not of that form; -1 with *err when the database failed
// (a table that does not exist reads "no such table: <table>").
int esql_ddl_table_privilege(SqcConnection *conn, bool grant, const std::vector<EsqlWord> &words, SqcError *err);

#endif
