// Optimizer hints of the Oracle layer.
#pragma once

#include <string>

#include "lib/qdb/qdb_tree.h"

struct DbsIndex;
struct DbsTableDD;

// What the hints of one statement are made from.
struct OraHintRequest {
    bool simple = true;                   // a statement by key (framework or simple form)
    bool row_lock = false;                // SELECT ... FOR UPDATE
    const DbsTableDD *table = nullptr;    // simple form
    const QdbBindList *keys = nullptr;
    const DbsTableDD *index_table = nullptr;  // complex form: the chosen index's table
    const DbsIndex *index = nullptr;
    const char *alias = "";
    int direction = 0;
};

// The hint record of the statement being opened (none when it has no hint).
QdbHintTexts *oracle_hints(int kind, const OraHintRequest &request);
int oracle_hints_for_subquery(void *context, void *subquery, void *);
std::string ora_hint_from_index(const DbsTableDD *dd, const char *alias, const DbsIndex *index, int direction);
std::string ora_first_rows_text(void);
