// The query server inside a driver process: the model of a client's query
// (select parts, tables, columns, condition trees, binds, hints, company
// numbers), the request cycle that reads the query stream of request type 10
// into it and answers every state, and the services the rest of the server
// shares (query errors, company changes, duplicate-key checks, the clauses
// of internal queries and the trace writer).
//
// Invariants:
//  - every record of a query is allocated under the query's allocation id
//    and goes with one mal_free_id at close;
//  - one query is served at a time; `Qps_top` names it, and an id in the
//    driver's id table names a query only when its record carries the
//    marker 166;
//  - every index, slot, count and byte count read from the stream is
//    checked against what it indexes before use: a violation is the
//    undefined-item end (511, state 23), never an access outside a record.
//
// The query compiler (qp.h) keeps a richer operand record of its own under
// the name QpOperand; the server's operand is the three-word record below.
// This header therefore takes qp.h with the compiler's record renamed, and
// a server source includes qs.h instead of qp.h (before it, or alone).
#pragma once

#include <cstdint>

#define QpOperand QpcOperand
#include "lib/qp/qp.h"
#undef QpOperand
#include "lib/qp/qp_rds.h"

struct Stream;
struct DbsTableDD;
struct DbsColumn;
struct QpView;
struct QpsQuery;
struct QpsSelect;
struct QpsTable;
struct QpsColumn;

// ---------------------------------------------------------------- stream items

// Section tags of a query definition, request items and reply items.
enum QpsStreamCode : int {
    DBV_TABLES = 170, DBV_OUTCOLS = 171, DBV_INCOLS = 172, DBV_WHERE = 173, DBV_HAVING = 174,
    DBV_HOSTVAR = 175, DBV_ORDERBY = 176, DBV_GROUPBY = 177, DBV_END_QUERY = 178, DBV_QUERY_TBL = 179,
    DBV_MAP_IN_OUT = 181, DBV_SUBQ_VAR = 182, DBV_QID = 183, DBV_UPDATE_SPEC = 184, DBV_RDS_FULL = 185,
    DBV_HINTS = 186,
    DBV_SEND_SEL_STATEMENT = 200, DBV_SEND_HVARS = 201, DBV_SEND_INCOLS = 202, DBV_SEND_FETCH = 203,
    DBV_SEND_BREAK = 204, DBV_SEND_CLOSE = 205, DBV_SEND_END_MSG = 206, DBV_SEND_COMPNR = 207,
    DBV_SEND_NR_ROWS = 208, DBV_SEND_PREPARED = 209, DBV_SEND_SUBQ_RESULT = 210, DBV_ALLOWED_COMPNRS = 211,
    DBV_SEND_DEL_STATEMENT = 212, DBV_SEND_UPD_STATEMENT = 213, DBV_SEND_EXEC = 214, DBV_SEND_TIMEOUT = 215,
    DBV_RCV_DD_MISSING = 220, DBV_RCV_FETCH_CONT = 221, DBV_RCV_FETCH_END = 222, DBV_RCV_SUCCESS = 223,
    DBV_RCV_ERROR = 229,
};

// Operand kinds and operators of the server's query tree (the compiler's
// codes 33..52 and 150..166 are in QpOperatorCode).
enum QpsOperandKind : int {
    QPS_SEARCH = 31, QPS_SUBQ_EXPR = 39,
    QPS_COL = 60, QPS_GRP_COL = 62, QPS_SRCH_OPER = 64, QPS_SUBQUERY = 65, QPS_COMBCOL = 66,
    QPS_COMBINED = 70, QPS_TBLVIEW = 71, QPS_COMBINED_KEY = 72, QPS_DBSRCH = 73, QPS_BINDVAR = 74,
    QPS_COMPNR_TBL = 75, QPS_SUBQVIEW = 76, QPS_FILLCHK = 77, QPS_FIXSET = 78, QPS_PERM_CHECK = 79,
    QPS_PERM_OPER = 80,
};

// ---------------------------------------------------------------- states

enum QpsState : uint8_t {
    QPS_STATUS_PARSED = 1,
    QPS_STATUS_DD_MISSING = 2,
    QPS_STATUS_LINKED = 3,
    QPS_STATUS_PLANNED = 4,
    QPS_STATUS_EVAL = 5,
    QPS_STATUS_READY = 6,
    QPS_STATUS_BROKEN = 7,
    QPS_STATUS_FAILED = 20,
    QPS_STATUS_ERROR = 22,
    QPS_STATUS_UNDEFINED = 23,
};
inline constexpr uint8_t QPS_MARKER = 166;

// QpsQuery flags.
enum : uint16_t {
    QPS_DD_MISSING = 0x1, QPS_SQL = 0x4, QPS_PREPARED = 0x8, QPS_SQL_SET = 0x10, QPS_OUTCOLS_RECEIVED = 0x20,
    QPS_UPDATE_BY_DB = 0x200, QPS_PERM_IN_WHERE = 0x400, QPS_COUNT_STAR = 0x800,
};

// QpsSelect flags.
enum : int32_t {
    QPS_SEL_COMPNR_SOURCE = 0x1, QPS_SEL_SUBQUERY = 0x2, QPS_SEL_AGGREGATED = 0x8, QPS_SEL_ORDERED = 0x10,
    QPS_SEL_INDEPENDENT = 0x80, QPS_SEL_COMPARE = 0x400, QPS_SEL_IN = 0x800, QPS_SEL_EXISTS = 0x1000,
    QPS_SEL_DB_SUBQUERY = 0x4000, QPS_SEL_SELECT = 0x8000, QPS_SEL_DELETE = 0x10000, QPS_SEL_UPDATE = 0x20000,
};

// QpsTable flags.
enum : int32_t {
    QPS_TBL_CLAIMED = 0x1, QPS_TBL_NO_READ = 0x2, QPS_TBL_FIXED = 0x8, QPS_TBL_REF_CONST = 0x10,
    QPS_TBL_CHECK_DUPS = 0x20, QPS_TBL_COMPNR_COND = 0x40, QPS_TBL_UNMAPPABLE = 0x100,
    QPS_TBL_COMPNR_NONBIND = 0x200, QPS_TBL_REF_CONST2 = 0x400, QPS_TBL_REF_CONST3 = 0x800,
    QPS_TBL_COMPNR_USED = 0x1000, QPS_TBL_MULTI_COMPNR = 0x4000, QPS_TBL_PHYS_DIFFERS = 0x8000,
    QPS_TBL_COMPNR_PERMS = 0x10000, QPS_TBL_COMPNR_SELECTED = 0x40000, QPS_TBL_COMPNR_PRUNED = 0x80000,
};

// QpsBind flags.
enum : uint16_t {
    QPS_BIND_COLUMN = 0x1, QPS_BIND_TYPED = 0x2, QPS_BIND_LONG = 0x100, QPS_BIND_DOUBLE = 0x200,
};

// Trace bits of QP_DBG.
enum : int32_t {
    QPS_DBG_UPDATE = 0x4, QPS_DBG_TREE = 0x8, QPS_DBG_COMPNR = 0x10, QPS_DBG_ROWS = 0x40,
    QPS_DBG_VIEWS = 0x800, QPS_DBG_PLAN = 0x1000, QPS_DBG_STREAM = 0x4000,
};

// ---------------------------------------------------------------- records

// The value of an operand. `data` points at the kind's record (below);
// QpLong keeps its value in `lval`; `extra` is the third word (4 for
// constants, 2 for a company-number operator).
//   33 text: char *            34 QpLong: lval         35 QpDouble: QpDoubleValue *
//   36 set: Rds *              37 QpsSubExpr *         47 QpsCompnrOper *
//   60, 62 QpsColumn *         65 QpsSelect *          66, 70, 72 QpsCombined *
//   74 QpsBind *               75 QpsTable *           78 QpsFixSet *
//   165 (input column) QpsInputColumn *
// Flag bit of `extra` a driver sets on an operand that the SQL text is to
// compare blank-trimmed (written through the driver's trim operator).
inline constexpr int32_t QPS_OPERAND_TRIM = 0x1;
struct QpOperand {
    int32_t kind;
    int32_t extra;
    void *data;
    int32_t lval;
};

// Double holders are QpDoubleValue (qp.h): digits, rounding, the double;
// 16 bytes aligned to 8.
static_assert(sizeof(QpDoubleValue) == 16 && alignof(QpDoubleValue) == 8, "double holder");

// Arithmetic sub-expression (150..158): left, right; indexing: the operand,
// first index, second index, size. `cached` is the constant result once
// computed.
struct QpsSubExpr {
    uint8_t oper;
    QpOperand *op[4];
    QpOperand *cached;
};

struct QpsCombined {
    int32_t count;
    QpOperand **parts;
};

// The company-number operator (47): the operand it wraps and, when its
// condition is on a table's own company number, its place in the table's
// chain and the condition.
struct QpsCompnrOper {
    QpsCompnrOper *next;
    QpOperand *inner;
    struct QpCondition *condition;
    QpsTable *table;
};

// A value set the database fills (SQL drivers).
struct QpsFixSet {
    Rds *set;
    int32_t count;
    struct QpsBind **binds;
};

// A leaf of a condition list (the child of a QpExprNode with flag 0x8).
struct QpCondition {
    QpOperand *left;
    QpOperand *right;
    int32_t oper;
};

struct QpsBind {
    QpOperand *value;
    int32_t cleared;
    QpsColumn *column;      // when bound to a column
    int16_t type;           // driver type when typed from the value
    int16_t length;
    int32_t word;
    uint16_t flags;
};

struct QpsInputColumn {
    uint16_t number;
    int16_t type;           // RdsColumnType
    int16_t size;
    int16_t count;
    QpOperand value;        // the current value
};

// One distinct column and output kind of a table.
struct QpsColumn {
    QpsColumn *next;
    QpsTable *table;
    DbsColumn *column;      // once linked
    char *name;             // the name while the dictionary is missing; null for "_compnr"
    intptr_t eval[2];
    int32_t flags;          // map_outcol_flag
    int32_t kind;           // as the client sent it
    unsigned char *value;   // the value record (company-number column: two bytes)
};

struct QpsGroupedColumn {
    QpsGroupedColumn *next;
    QpsColumn *column;
};

struct QpsSetEntry {
    QpsSetEntry *next;
    QpOperand *value;
    QpsColumn *column;
};

struct QpsOrderEntry {
    uint16_t column;
    uint8_t descending;
};

struct QpsIndexHint {
    QpsTable *table;
    uint8_t flag;
    uint8_t count;
    uint8_t *index;
};

struct QpsDupPart {
    const void *address;
    int32_t length;
};
struct QpsDupKey {
    QpsDupKey *next;
    QpsDupPart *parts;
    Rds *set;
    int16_t compnr;
    uint8_t flags;          // 0x1 row buffer, 0x2 value records, 0x4 company number first
    uint8_t count;
};

struct QpsTable {
    QpsTable *next;
    QpsSelect *select;
    char name[9];
    char alias[3];
    QpsColumn *compnr_value;
    DbsTableDD *dictionary;
    QpsColumn *columns;
    QpsCompnrOper *compnr_conds;
    QpsDupKey *dup_keys;
    unsigned char *row;
    QpCondition *ref_expr;
    QpList *ref_list;
    QpCondition *perm_step;
    int16_t *allowed;
    uint16_t allowed_count;
    uint16_t full_scans;
    int32_t flags;
    uint8_t table_id;
    uint8_t order;
    uint8_t ref_oper;
    int16_t logical_compnr;
    uint8_t index_number;   // the index a full scan or an ORDER BY reads in (0 none)
    struct QpsTableSearch *search;   // the Level-1 search: cursor, order, row state, view (qs_srch)
};

struct QpsSelect {
    QpsSelect *next;
    QpsQuery *query;
    QpsSelect *owner;       // the part a subquery is used in
    QpsColumn **outcols;
    QpsSetEntry *set_list;
    QpsGroupedColumn *grouped;
    QpsTable *tables;
    QpsOrderEntry *order;
    uint16_t *group;
    QpExprNode *where;
    QpExprNode *having;
    QueryHints *hints;      // index hints are QpsIndexHint; buffer_rows is the result-set limit
    QpView *top_view;
    uint16_t nr_outcols;
    uint16_t nr_order;
    uint16_t nr_group;
    int32_t flags;
};

struct QpsIoPair {
    int32_t in;
    int32_t out;
};

struct QpsQuery {
    QpsSelect *main;
    QpsSelect *parts;
    QpView *views;
    void *db_exprs;
    Rds *result_sets;
    int32_t mal_id;
    QpsInputColumn *incols;
    QpOperand **hostvars;
    QpOperand **subq_vars;
    QpsTable *tables;
    QpsIoPair *io_map;
    int32_t client_qid;
    void *select_list;
    Rds *in_rds;
    RdsColumn *outcols;
    Rds *out_rds;
    int32_t session_id;
    int32_t nr_rows;
    int16_t compnr;
    QpList *pruned;
    int32_t pruned_count;
    uint16_t select_count, nr_incols, nr_tables, nr_map;
    uint16_t nr_outcols;
    uint8_t nr_hostvars, nr_subq_vars;
    uint16_t flags;
    uint8_t state;
    uint8_t marker;
    int32_t error_number;
    char *error_message;
    int32_t error_capacity;
    int32_t rds_full;
    int64_t deadline;       // clock second, 0 none
    QpList *string_consts;
    QpList *long_consts;
    QpList *double_consts;
    int32_t consts_merged;
    int32_t object_id;
    Rds *allowed_set;       // the allowed company numbers' set of the leading condition
    void *update_expr;      // the statement record of an update or delete the database runs (qs_update)
};

// ---------------------------------------------------------------- globals

extern QpsQuery *Qps_top;
extern int32_t QP_DBG;
extern int qps_errors;

// ---------------------------------------------------------------- request cycle

int qps_init(void);
int qps_change_xq_sql_trace(void);
int qps_from_client(Stream *stream, int32_t *query_id, int32_t session_id);
QpsQuery *get_qps_top(int32_t *query_id, int32_t session_id);
int query_exec(QpsQuery *query);
int query_fetch(QpsQuery *query);
int query_break(Stream *stream);
int query_close(Stream *stream);
int qps_query_break(QpsQuery *query);
int qps_query_close(QpsQuery *query, int32_t id);
int qps_to_client(Stream *stream);
// Between requests: builds the block the next fetch of the query answered
// last asks for, while `idle` answers true.
int qps_read_ahead(bool (*idle)(void *), void *argument);
// Installs the query server's entry points into the driver framework
// (lib/dbs/dbs_qserver.h); done as the program starts.
int qps_install(void);
int link_dbs_to_qps(QpsQuery *query);
int handle_pruned_compnr_expressions(QpsQuery *query);
void clear_sp(Stream *stream, int32_t query_id);

// ---------------------------------------------------------------- query model

int query_parse(QpsQuery *query, QpsSelect *part, Stream *stream);
QpExprNode *build_expression(Stream *stream, QpsSelect *part);
QpExprNode *build_expr_node(int tag, Stream *stream, QpsSelect *part);
QpCondition *build_expr(int oper, Stream *stream, QpsSelect *part);
QpOperand *build_operand(Stream *stream, QpsSelect *part);
void make_qps_bind(QpOperand *a, QpOperand *b);
int build_hints(Stream *stream, QpsQuery *query, QpsSelect *part);
// The index hint of a table (its index numbers copied), and the hint
// "ordered" (the tables' order numbers are set by the caller).
int hints_add_index(QueryHints *hints, QpsTable *table, int flag, const uint8_t *index, int count);
int hints_add_ordered(QueryHints *hints);
// Marks every table an operand refers to as having a condition the
// database cannot take.
void mark_unmappable_operator(QpOperand *operand, int depth = 0);
int handle_client_vars(QpsQuery *query, QpOperand **slots, int nr_slots, Stream *stream);
int read_allowed_compnrs(QpsQuery *query, Stream *stream);
int read_incols(QpsQuery *query, Stream *stream);
int handle_nr_rows(QpsQuery *query, Stream *stream);
int handle_timeout(QpsQuery *query, Stream *stream);
int handle_compnr(QpsQuery *query, Stream *stream);
int handle_prepared_set(QpsQuery *query);
int prepare_incols(QpsQuery *query);
int get_double_operand(QpOperand *operand, Stream *stream);
QpsSelect *get_new_s_query(int mal_id);
int alias_const_binds(QpList *list);
void get_dbs_type_of_qps_bind(const QpsBind *bind, int *type, int *length);
int ref_expression_on_table(QpCondition *condition);
QpsTable *get_table_for_ref(QpOperand *operand);
int define_const_ref_expr(QpsTable *table);
QpOperand *qps_make_combined(QpOperand *operand);
int dbstype_to_type(int driver_type);
QpsGroupedColumn *qps_grp_column(QpsTable *table, const char *name, int kind);
QpsColumn *qps_dummy_col(QpsTable *table, int kind);
QpOperand *make_qpsbind_from_qpscol(QpOperand *operand);
int map_outcol_flag(int named, int kind);
int get_select_id(const QpsColumn *column, QpsColumn *const *columns, int n);
int is_map_io_col(const QpsColumn *column);
// The alias of the table at a 0-based position ("a".."z", then "a0".."z9").
void qps_table_alias(int position, char alias[3]);

// Column references of a table (type conversions): finds or adds the
// QpsColumn of a name and output kind; null on allocation failure.
QpsColumn *qps_column(QpsTable *table, const char *name, int kind, DbsColumn *column);
// The query type of an operand: 6 integer, 7 floating, 8 text, 9
// multibyte text, 4 none (type conversions).
int get_qp_type_detail(QpOperand *operand);
// Removes superfluous company-number conditions; their count, or -1.
int prune_compnr_expressions_from_query(QpsQuery *query);

// ---------------------------------------------------------------- errors, companies, duplicates

void qps_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qps_errno(int number);
void qps_errmsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qps_reset_err(void);
int change_compnr_for_sql(QpsQuery *query, int compnr);
int compnr_allowed_for_table(QpsTable *table, int compnr);
int chk_key_already_used(QpsTable *table);
int set_key_already_used(QpsTable *table);

// ---------------------------------------------------------------- internal-query clauses, trace

int build_select_clause(QpsQuery *query, DbsTableDD *dictionary, int flags);
int build_where_clause(QpsQuery *query, DbsColumn **columns, int count, unsigned char **buffer);
// The kind of an output column, its flag word & QPS_OUT_KIND: a table
// column, a 4-byte integer, an 8-byte double, a company-number column (a
// 2-byte short).
enum : int32_t {
    QPS_OUT_KIND = 0x38, QPS_OUT_COLUMN = 0x08, QPS_OUT_LONG = 0x10, QPS_OUT_DOUBLE = 0x18, QPS_OUT_COMPNR = 0x28,
};
void qps_dump(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- role permissions

// The user's database roles turned into query conditions (qs_perm): into
// the WHERE clause where a table allows it, else into the permission step
// of its view; whether an update or delete may go to the database as one
// statement (0 no, 1 restricted by conditional entries, 2 yes).
struct Role;
struct PermTreeNode;
union PermOperand;
int qps_init_permissions(QpsQuery *query);
int qps_add_perm_to_where_clause(QpsQuery *query);
int compnr_dependent_perm_defined(Role *role, const char *name, int level);
int can_add_perm_to_where_clause(QpsTable *table);
int get_perm_for_table(QpsTable *table, int company1, int company2, QpExprNode **condition);
int get_perm_from_role(QpsTable *table, int company1, int company2, Role *role, QpExprNode **condition);
int get_perm_from_role_for_compnr(QpsTable *table, int company, Role *role, QpExprNode **condition);
int get_perm_cond(Role *role, QpsTable *table, int company, int level, QpExprNode **allow, QpExprNode **deny);
QpExprNode *transform_perm_tree(QpsTable *table, const PermTreeNode *tree, int negate);
QpOperand *fill_operand_out_of_perm_node(QpsTable *table, int32_t kind, const PermOperand &side, int negate);
int translate_perm_node_operator(const PermTreeNode *node, int negate);
QpExprNode *build_FALSE_node(QpsTable *table);
QpExprNode *ANDexpr(QpExprNode *a, QpExprNode *b);
QpExprNode *ORexpr(QpExprNode *a, QpExprNode *b);
void free_expr_node(QpExprNode *list);
void free_operand(QpOperand *operand);
int qps_add_perm_to_perm_oper(QpsTable *table);
int qps_perm_search_companies(QpsTable *table);
int qps_eval_perm_expr(QpCondition *condition);
int is_null_row(QpsTable *table);
void nullify_columns(QpsTable *table);
int qps_perm_outcols(QpsTable *table, QpsColumn **list, int32_t *count);
int add_permission_columns(QpsTable *table, QpsColumn **list, int32_t *count, const PermTreeNode *tree);
int qps_uncond_read_perm(QpsQuery *query);
int uncond_read_on_table(Role *role, QpsTable *table, int company);
int action_allowed_on_table(QpsTable *table, int kind);
int action_allowed_by_role_for_compnr(Role *role, QpsTable *table, int company, int kind);

// Select-part flag: the client selects the part's rows for update (hint
// kind 8), so its next block is not read before a fetch asks for it.
inline constexpr int32_t QPS_SEL_FOR_UPDATE = 0x100000;
