// Embedded SQL statements of the compiler: the check of a statement's SQL
// text by the query compiler against the data dictionary, the host-variable
// binds and the code around the text (parse once, bind, execute, fetch and
// the outcome tests). The parser reads the statement and its sections and
// calls these operations in the statement's order.
#pragma once

#include <cstdint>

#include "vic/state.h"

struct VicJumpList;

// Numbers of the query built-ins in vic.sql_functions (see init_sql).
enum VicSqlFunction : int {
    VIC_SQL_PARSE = 0, VIC_SQL_SELECT_BIND = 1, VIC_SQL_WHERE_BIND = 2, VIC_SQL_BIND_INPUT = 3,
    VIC_SQL_FETCH = 4, VIC_SQL_EXEC = 5, VIC_SQL_BREAK = 6,
};

// Installs the compiler's error and where-used callbacks into the query
// compiler and reads its trace switches; once per compile.
void vic_sql_init();

// The parse-once code of the statement in vic.sql_buffer; returns the
// branch to the error section (parse failed).
VicJumpList *generate_sql_parse_code(CompilerSymbol *query_id);

// The compile-time check of vic.sql_buffer, with the query compiler's
// messages shown from `line` (the statement's first line) on. Afterwards
// the buffer holds the host-variable list. 0 when the text checked.
int vic_sql_check(uint32_t line);

// One bind call per host variable of the list in `buffer`; returns the
// branches to the error section.
VicJumpList *generate_sql_bind_code(const char *buffer, CompilerSymbol *query_id);

// The variable a host variable of the SQL text names, or null.
CompilerSymbol *search_and_test_bind_symbol(const char *name);

// The execution code. For a select: exec, then at the returned fetch point
// the fetch and its outcome tests; the lists of the outcomes are filled.
struct VicSqlOutcome {
    VicJumpList *error;
    VicJumpList *end_of_set;
    VicJumpList *empty;
    int32_t fetch_point;
};
VicSqlOutcome generate_sql_exec_code(int is_select, CompilerSymbol *query_id);

// The end code of a statement: "sql.break" when the query was parsed.
void generate_sql_end_code(CompilerSymbol *query_id);
