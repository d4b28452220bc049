// The dialect's error table: how a failure of the SQLite core becomes the
// SQL code, ISAM code, message parameter and SQLSTATE of the outcome area,
// and the message texts rgetmsg gives for the codes.
#ifndef PLATFORM_ESQL_ESQL_ERRORS_H
#define PLATFORM_ESQL_ESQL_ERRORS_H

#include <string>

#include "platform/esql/esql_rewrite.h"

struct EsqlOutcome {
    int sqlcode = 0;
    int isam = 0;
    std::string param;                // sqlerrm
    const char *sqlstate = "HY000";
};

// The outcome of SQLite's extended result code with its text, met by a
// statement of the given kind (a lock refused reads as the kind's lock
// error, or as a locked table, -242 with ISAM code -113, for a kind
// without one). SQLite codes without an entry give -(30000 + code), the text in
// the parameter.
EsqlOutcome esql_outcome_of(int sqlite_code, const std::string &text, EsqlKind kind);

#endif
