// What the SQL generation's own sources share: the builder's text helpers,
// the failure reporters and the names of tables and columns.
#pragma once

#include <cstddef>

#include "lib/qdb/qdb_tree.h"

void qdb_cut(SqlTextBuilder *builder, size_t position);
void qdb_oj_trace(SqlTextBuilder *builder, const char *text);
// Adds the text to the message block (opening one) and sets 215 when no
// error is set yet: -1.
int qdb_fail(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same, and the block goes to the log at once.
int qdb_flush_fail(int line, const char *text);
// An internal exception naming what: -1 with 215.
int qdb_exception(int line, int kind, const char *what);
const char *qdb_table_name(const DbsTableDD *dd);
const char *qdb_query_table_name(const QpsTable *table);
const char *qdb_column_name(const DbsColumn *column);
const char *qdb_qps_column_name(const QpsColumn *column);
// UPDATE and DELETE without the alias capability write columns bare.
bool qdb_columns_bare(const SqlTextBuilder *builder);
// The query table an operand's (first) column belongs to, or none.
QpsTable *qdb_operand_table(QpOperand *operand);
