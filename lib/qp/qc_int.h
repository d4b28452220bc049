// Internal interfaces between the modules of the query compiler: the
// scanner's tokens, the parser's globals and the semantic actions the parser
// calls. Nothing outside lib/qp includes this header.
#pragma once

#include "lib/qp/qp.h"

// ------------------------------------------------------------------ scanner

enum QpToken : int {
    T_EOF = 0, T_LP = 258, T_RP = 259, T_LBRACE = 260, T_RBRACE = 261, T_OR = 262, T_AND = 263, T_NOT = 264,
    T_ADD = 265, T_SUB = 266, T_CAT = 267, T_MUL = 268, T_DIV = 269, T_MOD = 270,
    T_SELECT = 272, T_UPDATE = 273, T_DELETE = 274, T_FROM = 275, T_WHERE = 276, T_GROUP = 277, T_BY = 278,
    T_HAVING = 279, T_ORDER = 280, T_ASC = 281, T_DESC = 282, T_EQ = 283, T_NE = 284, T_BETWEEN = 285,
    T_INRANGE = 286, T_LIKE = 287, T_IN = 288, T_EXISTS = 289, T_GT = 290, T_CGT = 291, T_GE = 292,
    T_CGE = 293, T_LT = 294, T_CLT = 295, T_LE = 296, T_CLE = 297, T_REFERRED = 298, T_REFERS = 299,
    T_TO = 300, T_PATH = 301, T_UNREF = 302, T_SKIP = 303, T_CLEAR = 304, T_SETUNREF = 305,
    T_CLEARUNREF = 306, T_DATE_NUM = 307, T_DATE_TO_NUM = 308, T_DATE = 309, T_EMPTY = 310,
    T_HOSTVAR = 311, T_IDENT = 312, T_STRING = 313, T_REAL = 314, T_INTEGER = 315, T_TABLE_STAR = 316,
    T_TIMESTAMP = 317, T_CURRENT_DATE = 318, T_CURRENT_TIMESTAMP = 319, T_COUNT = 320, T_MAX = 321,
    T_MIN = 322, T_AVG = 323, T_SUM = 324, T_FOR = 325, T_USING = 326, T_LBRACKET = 327, T_RBRACKET = 328,
    T_COMMA = 329, T_SEMI = 330, T_AS = 331, T_PREPARED = 332, T_SET = 333, T_WITH = 334, T_ROWS = 335,
    T_RETRY = 336, T_REPEAT = 337, T_LAST = 338, T_ROW = 339, T_EOL = 340, T_HINT = 341, T_USE = 342,
    T_INDEX = 343, T_ON = 344, T_ARRAY = 345, T_FETCHING = 346, T_ALL = 347, T_FIRST = 348, T_BUFFER = 349,
    T_SIZE = 350, T_ORDERED = 351, T_NO = 352, T_HINTS = 353,
};

struct QpToken_rec {
    int32_t number;
    char *text;
    QpToken_rec *link;
};

// The longest word, number or string the scanner takes (bytes before the
// terminating zero); a longer one is a query error.
inline constexpr int QP_TOKEN_MAX = 1023;

extern QpToken_rec *tokptr;
int qpc_parse(const char *text);
int qp_yy_lex(void);
int qpc_lineno(void);
void qp_yy_error(const char *message);
QpToken_rec *qpc_word(const char *text, int last, int number);
int qp_yy_parse(void);
const char *qp_token_name(int token);

// ---------------------------------------------------------- parse globals

struct QpcReference {
    int kind;               // T_REFERS or T_REFERRED
    QpOperand *operand;
    char *table;            // REFERS TO name (may be t.c)
    char *from;             // FROM name
    char *path[QP_MAX_PATH];
    int npath;
    int unref;              // 0 or 23..26
};

extern QpcQuery *qpc_cur;   // the query being parsed
extern int qpc_negate;

// Allocation in the current query's memory id (zero-filled); null on failure.
void *qpc_alloc(size_t size);
char *qpc_strdup(const char *text);
void *qpc_exec_alloc(size_t size);

// ---------------------------------------------------------- semantic actions

QpcQuery *get_new_c_query(int mal_id);
QpcRefTable *qpc_table(QpcQuery *query, const char *name, const char *alias, int flags, const char *using_var);
QpcCol *_search_col(QpcQuery *query, const char *name, int search_enclosing, int add_table);
QpOperand *search_col(QpcQuery *query, const char *name);
QpcSelect *make_select(const char *name, int flags);
void add_select(QpcQuery *query, QpcSelect *part, const char *hostvar);
void complete_select1(QpcQuery *query);
void complete_select2(QpcQuery *query);
void add_set_spec(QpcQuery *query, const char *column, QpOperand *value);
int add_in_const_set(QpPredicate *pred, QpToken_rec *constant, int token);
int subquery_result(QpcQuery *subquery, int oper);
int comparison_predicate(QpPredicate *pred);
int convert_oper(QpOperand *left, QpOperand *right);
int define_enum(QpcCol *column, QpOperand *operand);
int check_compnr_expr(QpPredicate *pred);
QpOperand *make_sub_expr(QpOperand *left, QpOperand *right, int oper);
QpOperand *make_combined(QpOperandList *list);
QpcHostvar *add_hostvar(SqlQuery *handle, const char *name);
int make_reference(QpcQuery *query, QpcReference *ref, QpExprNode **out);
void make_orderby(QpcQuery *query, const char *text, int descending, int is_number);
void make_groupby(QpcQuery *query, const char *name);
void check_group_ident(QpcQuery *query);
QpOperand *having_function(QpcQuery *query, int function, const char *column);
int operand_allowed(QpOperand *operand);
int operator_allowed(int oper);
QpcGroupEntry *qpc_grp_column(QpcRefTable *table, QpcCol *column, int function);

QpOperand *qpc_operand(int kind);
QpOperand *qpc_long(int32_t value);
QpExprNode *qpc_leaf(QpPredicate *pred);

// In check mode 0x02: the host variables met, for the caller's list.
void qpc_list_hostvar(const char *name, int kind);

// The restrictions on UPDATE and DELETE statements: 0, or -1 after the
// query error was recorded.
int check_restrictions_on_update(SqlQuery *query);
// Prepares and executes an UPDATE or DELETE statement's update view on its
// driver: 0, or -1 after the query error was recorded. Called by sql_exec
// after the host variables are bound.
int client_handle_update_query(SqlQuery *query, int company);
// 1 when every SET value fits its column (or value checks are off), 0 after
// the query error was recorded.
int check_update_columns(SqlQuery *query);
// 1 when the driver of the statement's table may take it whole (not when
// the table is audited in the company), else 0.
int update_handled_by_single_driver(SqlQuery *query, int company);

// Handle validation shared by the interface's entry points: makes the
// query current and, with `clear`, empties its error; false after the error
// report for an undefined handle.
// The callbacks installed by sql_init_func (defaults trace their absence).
extern QpcErrorFunction qpc_error;
extern QpcHandleStarFunction qpc_handle_star;
extern QpcCrtExtvarFunction qpc_crt_extvar;
extern QpcGetExtvarFunction qpc_get_extvar;
extern QpcPutExtvarFunction qpc_put_extvar;
extern QpcWhereUsedFunction qpc_where_used;
extern QpcForUpdateFunction qpc_for_update;

bool qpc_validate_query(SqlQuery *query, bool clear = true);
// sql_exec of a retry point's run: the trace counts it as a retry.
int qpc_exec_retry(SqlQuery *query, int company);
// A status line of the interface's trace (switch 0x400), with a time stamp
// under switch 0x20000.
void qpc_status_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The where-used callback of the interface.
void qpc_call_where_used(const char *name, int kind);
