// Optimizer hints of the Oracle layer.
#pragma once

#include <string>

#include "lib/qdb/qdb_tree.h"

struct DbsIndex;
struct DbsTableDD;
struct QpsSelect;
struct QueryHints;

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
    const QueryHints *hints = nullptr;    // complex form: the hints the query carries
};

// The hint record of the statement being opened (none when it has no hint).
QdbHintTexts *oracle_hints(int kind, const OraHintRequest &request);
// The hint record of a subquery (a QpsSelect) in *out (a QdbHintTexts **),
// or none.
int oracle_hints_for_subquery(void *context, void *subquery, void *out);
// The SELECT hint text (without its comment marks) of a request.
std::string oracle_select_hint(const OraHintRequest &request);
// Appends the Oracle text of the query's plan hints to *buffer; 0.
int ora_hint_from_qp_hints(const QueryHints *hints, std::string *buffer);
std::string ora_hint_from_index(const DbsTableDD *dd, const char *alias, const DbsIndex *index, int direction);
std::string ora_first_rows_text(void);
