// The query trace dumps of the client's query compiler: a whole query
// (select lists, tables, conditions, host variables, retry list), its parts,
// its database views with their drivers, the distribution of a query over
// drivers, and timestamped status lines. Every dump writes one of a fixed
// set of line forms through `qpdump`, so that traces of two runs can be
// compared; texts and names from the query are always arguments, never
// formats.
#pragma once

#include <cstdio>

#include "lib/qp/qp.h"

// Writes to standard error: 3 blanks per level (at most 129), then the text.
void qpdump(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A rule of 48 characters: "-" for '-', "=" for '=', "*" otherwise.
void dump_line(int c);
// "%s[%s] SqlId : %p - QID : %d - Status : %d": the time stamp (under
// switch 0x20000), the caption and the query.
void qpc_top_info(const char *caption, const SqlQuery *query);
void qpc_dump_sql(const SqlQuery *query, int level);
void qpc_dump_query(const QpcQuery *part, int level);
void qpc_dump_distr(const SqlQuery *query);
// A condition chain from `chain` up to (not including) `stop`; kind is the
// chain's join kind (QP_NODE_AND, QP_NODE_OR, other: union).
void dump_list(const QpExprNode *chain, const QpExprNode *stop, int kind, int level);
// One operand, continuing the current line; nested parts on lines below.
void dump_operand(const QpOperand *operand, int level);
// One condition of a chain.
void final_dump(const QpPredicate *condition, int level);
void dump_subexpr(const QpSubExpr *sub, int level);
void dump_compnr_oper(const QpOperand *operand, int level);
void dump_set(const Rds *set, int level);
void qpc_dump_drivers(int level);
// One value in the layout of a dictionary type (native integers and reals,
// text of `length` bytes) into file, or into the trace when file is null.
void dump_one_col(FILE *file, int type, const void *value, int length);

const char *qp_group_func(int code);
const char *dbv_group_func(int code);
const char *type_of_operand(const QpOperand *operand);
const char *get_sub_expr_operator(int code);
