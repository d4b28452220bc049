// The query compiler, client build: the query interface through which
// programs parse, bind, execute, fetch, break and close embedded-SQL
// queries, and the records the front end builds for a query (compiled
// query, tables, columns, select parts, condition tree, table matrix and
// database views).
//
// Invariants:
//  - everything a parse builds lives in the query handle's allocation id and
//    goes with one mal_free_id at close (or at a failed parse);
//  - exactly one parse runs at a time: the scanner, parser and semantic
//    actions share process-wide state, and `Qpc_top` is the query they build;
//  - long constants and host-variable longs are 32-bit signed, the width the
//    view stream carries; parser value words hold pointers.
#pragma once

#include <cstddef>
#include <cstdint>

struct DdTable;
struct DdColumn;
struct DdDomain;
struct Rds;
struct DbServerSpec;

// ---------------------------------------------------------- operator codes

enum QpOperatorCode : int {
    QP_EQ = 1, QP_NE = 2, QP_GT = 3, QP_GE = 4, QP_LT = 5, QP_LE = 6,
    QP_CGT = 7, QP_CGE = 8, QP_CLT = 9, QP_CLE = 10,
    QP_LIKE = 11, QP_NOT_LIKE = 12, QP_IN = 13, QP_NOT_IN = 14, QP_EXISTS = 15, QP_NOT_EXISTS = 16,
    QP_BETWEEN = 17, QP_CHKFILLED = 18, QP_NOT_BETWEEN = 20, QP_INRANGE = 21, QP_NOT_INRANGE = 22,
    QP_REF_SKIP = 23, QP_REF_CLEAR = 24, QP_REF_SETUNREF = 25, QP_REF_CLRUNREF = 26,
    QP_DBVIEW = 27, QP_COMPNR = 28, QP_SUBQ_EXPR = 29, QP_COMPNR_CHK = 30, QP_ENDQ = 32,
    QP_STRING = 33, QP_LONG = 34, QP_DOUBLE = 35, QP_SET = 36, QP_SUBEXPR = 37, QP_NULLVALUE = 38,
    QPC_COL = 40, QPC_HAVING = 42, QPC_HOSTVAR = 43, QP_ENUM = 44, QPC_REFTABLE = 45,
    QPC_COMPNR_TBL = 46, QP_COMPNR_OPER = 47, QPC_SUBQUERY = 48, QPC_COMBCOL = 49, QPC_COMBINED = 50,
    QPC_DBVIEW = 51, QPC_SUBQVIEW = 52,
    QP_ADD = 150, QP_SUB = 151, QP_MUL = 152, QP_DIV = 153, QP_MOD = 154, QP_CAT = 155,
    QP_RNG = 156, QP_PAREN = 157, QP_INDEX = 158,
    QP_OR = 160, QP_AND = 161, QP_UNION = 162, QP_NOP = 163, QP_ENDEXPR = 164, QP_INCOL = 165, QP_ENDLIST = 166,
};

void qp_define_oper(void);
const char *oper_name(int code);
int oper_flags(int code);
int qp_where_oper(int code);
int qp_having_oper(int code);

// ------------------------------------------------------------ error numbers

// The client's error numbers (vdb_errno, a query's error number) that the
// query compiler gives itself; the texts are those of vdberrorstr.
inline constexpr int QPC_ERR_EOF = 110;              // "End of file reached"
inline constexpr int QPC_ERR_NOT_FOUND = 111;        // "No record found"
inline constexpr int QPC_ERR_OUT_OF_RANGE = 205;     // "Out of range"
inline constexpr int QPC_ERR_ILLEGAL_STATE = 215;    // "Illegal state"
inline constexpr int QPC_ERR_QUERY = 301;            // "Query not correct"
inline constexpr int QPC_ERR_SYNTAX = 302;           // "SQL syntax not correct"
inline constexpr int QPC_ERR_REFERENCE = 303;        // "Reference in query not found"
inline constexpr int QPC_ERR_MEMORY = 501;           // "Memory error"
inline constexpr int QPC_ERR_NO_SERVER = 505;        // "No server specified in tabledef or server cannot be started"
inline constexpr int QPC_ERR_DD_NOT_FOUND = 513;     // "Data dictionary not found"
inline constexpr int QPC_ERR_BUFFERED_UPDATE = 520;  // "Error during buffered updates"

// -------------------------------------------------------------------- lists

struct QpListNode {
    QpListNode *next;
    void *item;
};
struct QpList {
    QpListNode *first;
    QpListNode *cursor;     // node last returned; null: at the header
    int advance;            // the next nextList keeps the cursor (after a delete)
    int iterating;
    int mal_id;
};
int createList(QpList **list, int mal_id);
int insertList(QpList *list, void *item);
void *firstList(QpList *list);
void *nextList(QpList *list);
int deleteCurList(QpList *list);
void destroyList(QpList **list);

// -------------------------------------------------------------- query tree

struct QpcQuery;
struct QpcRefTable;
struct QpcCol;
struct QpcHostvar;
struct QpOperand;
struct DatabaseView;

struct QpDoubleValue {
    uint8_t digits;         // 0xFF: not given
    uint8_t rounding;
    double value;
};

struct QpSubExpr {
    int oper;               // 150..158
    QpOperand *left;
    QpOperand *right;
    QpOperand *third;       // indexing: second index; length after ';' in `length`
    QpOperand *length;
    int type;               // query type of the result
};

// A list of operands in braces; also the parts of a combined column.
struct QpOperandList {
    QpOperandList *next;
    QpOperand *operand;
};

struct QpOperand {
    int kind;               // QpOperatorCode 33..52
    int type;               // cached query type; 1 after a failed check
    int32_t lval;           // QP_LONG, QP_ENUM (value)
    QpDoubleValue *dval;    // QP_DOUBLE
    char *sval;             // QP_STRING; QPC_COMBCOL: index column name
    QpcCol *col;            // QPC_COL, QPC_HAVING, QPC_COMPNR_TBL column
    QpcRefTable *table;     // QPC_REFTABLE, QPC_COMPNR_TBL
    QpcHostvar *hostvar;    // QPC_HOSTVAR
    QpSubExpr *sub;         // QP_SUBEXPR
    QpcQuery *subquery;     // QPC_SUBQUERY
    QpOperandList *list;    // QPC_COMBINED, QPC_COMBCOL (columns)
    Rds *set;               // QP_SET
    const DdDomain *domain; // QP_ENUM
    QpOperand *inner;       // QP_COMPNR_OPER: the value
    int function;           // QPC_HAVING: aggregate
};

struct QpPredicate {
    QpOperand *left;
    QpOperand *right;
    int oper;
};

enum : uint8_t {
    QP_NODE_AND = 1, QP_NODE_OR = 2, QP_NODE_KIND = 0x07, QP_NODE_LEAF = 0x08, QP_NODE_TAKEN = 0x10,
};

struct QpExprNode {
    QpExprNode *next;
    QpExprNode *continuation;
    uint16_t number;
    uint8_t cost;
    uint8_t flags;
    void *child;            // QpPredicate (leaf) or QpExprNode (nested list)
};

QpExprNode *get_new_expr_node(int mal_id);
QpExprNode *make_AND_level(QpExprNode *node, int insert);
QpExprNode *make_ENDQ_expr(void);
QpExprNode *merge_list(QpExprNode *left, QpExprNode *right, int kind);
void complete_tree(QpExprNode *list, QpExprNode *end);
int calc_table_cost(QpcRefTable *table, QpcQuery *query);
int calc_table_dependency(QpcQuery *query, QpcRefTable *table);
int expr_per_view(QpcQuery *query, int outer_only, QpExprNode **out, int capacity);
int chk_compnr_usage(QpcQuery *query);
void cleanup_tree(QpcQuery *query);
int table_in_view(QpcRefTable *table, int *found);
// The condition of a database view (its zero-terminated list of top-level
// elements) and one operand in the view stream's prefix encoding.
struct Stream;
int put_where_expression(DatabaseView *view, QpExprNode **elements, Stream *stream);
int put_operand(DatabaseView *view, QpOperand *operand, Stream *stream);

// ------------------------------------------------------------ compiled query

struct QueryHints {
    QpList *index_hints;    // QpIndexHint per table
    int row_mode;           // 1 FIRST ROWS, 2 ALL ROWS
    int array_fetch;        // -1 unset, 0 off, 1 on
    int array_size;
    int buffer_rows;
    char *string_hint;
    int ordered;
    int no_hints;
};
struct QpIndexHint {
    QpcRefTable *table;
    int count;
    int index[4];
    int direction;          // 0 none, 1 ASC, 2 DESC
};
int hints_index_count(const QueryHints *hints);
int hints_is_ordered(const QueryHints *hints);

struct QpcCol {
    QpcCol *next;
    QpcRefTable *table;
    DdColumn *column;
    int8_t access_done;     // the access mode below is computed
    int8_t mode;
    int8_t count;
    int8_t index;
};

struct QpcGroupEntry {
    QpcGroupEntry *next;
    QpcCol *col;
    int function;           // aggregate 2..6; 0 a group column
};

struct QpcSelect {
    QpcSelect *next;
    char *name;
    int flags;
    QpcCol *col;
    QpcRefTable *table;
    int type;               // dictionary type of the value
    int length;
    char *hostvar;          // name after the item, without the colon
    void *handle;           // the caller's variable
    struct ViewOutColumn *outcol;   // the view column that delivers it, once planned
};

enum : int {
    SEL_AGGR = 0x7, SEL_COUNT = 2, SEL_MIN = 3, SEL_MAX = 4, SEL_AVG = 5, SEL_SUM = 6,
    SEL_KIND = 0x38, SEL_COLUMN = 0x08, SEL_ROW = 0x10, SEL_ALL = 0x18,
    SEL_USER = 0x40, SEL_VAR = 0x100, SEL_GROUP = 0x200, SEL_FOR_UPDATE = 0x400,
    SEL_DLOCK = 0x1000, SEL_COMPNR = 0x2000,
};

struct QpcRefTable {
    QpcRefTable *next;
    QpcQuery *query;
    QpcCol *cols;
    DdTable *dd;
    char *alias;
    QpcCol *refcol;
    unsigned char *row_buffer;
    int number;             // in the query, from 0
    QpcGroupEntry *aggr;
    int flags;
    QpOperandList *compnr_spec;
    int16_t cost;
    int16_t place;
    DatabaseView *view;
    struct QpcDriver *driver;
    int16_t driver_compnr;
    int16_t matrix_index;   // over all parts of the query
    int from_pos;
    // The caller's table of a whole-row part (from the create-variable
    // callback) and the delayed-lock id its current row got when the
    // table is selected for update.
    void *table_handle;
    int32_t dlock;
};

enum : int {
    TBL_SELECTED = 0x1, TBL_COMPNR_SELECTED = 0x2, TBL_PLACED = 0x4, TBL_ROW = 0x8, TBL_MULTI_COMPNR = 0x10,
    TBL_COMPNR_SPEC = 0x40, TBL_REFERENCED = 0x80, TBL_FOR_UPDATE = 0x100, TBL_IN_VIEW = 0x200,
    TBL_TAKEN = 0x400, TBL_DRIVER_FIXED = 0x800, TBL_MULTI_DRIVER = 0x1000, TBL_DRIVER_UNKNOWN = 0x2000,
    TBL_FIXED_DONE = 0x4000,
};

struct QpcSet {
    QpcSet *next;
    QpcCol *col;
    QpOperand *value;
};
struct QpcOrder {
    QpcOrder *next;
    QpcSelect *part;
    int descending;
};

struct QpcQuery {
    QpcQuery *parent;
    QpcQuery *next;
    QpcSelect *select;
    QpcRefTable *tables;
    int next_table;
    QpcSet *set_list;
    QpExprNode *where;
    QpExprNode *having;
    QpcGroupEntry *group;
    QpcOrder *order;
    QpOperand *row_count;
    void *eval_view;
    void *retry_point;
    QueryHints *hints;
    int flags;
    struct ViewSet *view_set;
    int subq_oper;          // operator the subquery serves (IN, EXISTS, comparison)
};

enum : int {
    QPC_FOR_UPDATE = 0x4, QPC_GROUPED = 0x8, QPC_ORDERED = 0x10, QPC_PREPARED = 0x20, QPC_NEGATED = 0x40,
    QPC_OWN_COLS = 0x80, QPC_CORRELATED = 0x100, QPC_RETRY = 0x200, QPC_REPEAT_LAST = 0x400,
    QPC_CLIENT_SUBQ = 0x800, QPC_SELECT = 0x1000, QPC_DELETE = 0x2000, QPC_UPDATE = 0x4000,
};

// ------------------------------------------------------------ drivers, views

struct ServerLink;
struct DbSession;
struct DbServer;
struct QpcDriverSession;

struct QpcDriver {
    QpcDriver *next;
    DbServerSpec *spec;     // null for the sentinel
    char name[64];
    QpcDriverSession *sessions;
    ServerLink *link;       // the table-definition entry its tables came from
};

// Close and break orders wait here until the next request on the session,
// or until the queue is full.
inline constexpr int QPC_ORDER_QUEUE = 128;

// One pair of database session and driver a query's views are sent
// through; allocated outside any query so that it outlives them.
struct QpcDriverSession {
    QpcDriverSession *next;
    QpcDriver *driver;
    int session;            // the database session's driver-side id
    DbSession *db_session;
    DbServer *server;
    int32_t close_queue[QPC_ORDER_QUEUE];
    int nr_close;
    int32_t break_queue[QPC_ORDER_QUEUE];
    int nr_break;
};
extern QpcDriver unknown_driver;
extern QpcDriver *all_drivers;
int is_unknown_driver(const QpcDriver *driver);

struct ViewOutColumn {
    QpOperand *operand;     // null for COUNT and RowNr
    int function;           // DbvFunction
    uint8_t rds_type;
    uint8_t state;
    uint16_t size;
    uint16_t index;
    unsigned char *value;
    ViewOutColumn *source;  // top view: the view column it takes
};

struct ViewInputColumn {
    int16_t rds_column;
    int16_t number;
    ViewOutColumn *source;
    QpOperand *operand;
};
struct ViewInputGroup {
    ViewInputGroup *next;
    DatabaseView *view;
    int16_t rownr_column;
    int16_t rownr_out;
    int16_t count;
    ViewInputColumn *columns;
};

struct DatabaseView {
    DatabaseView *next_in_part;
    DatabaseView *next;
    QpcRefTable **tables;
    void *update_list;
    QpExprNode **where;
    QpcHostvar **hostvars;
    ViewInputGroup *input_groups;
    QpOperand **subq_vars;
    QpcQuery *part;
    ViewOutColumn *outcols;
    int16_t nr_outcols;
    Rds *in_rds;
    Rds *out_rds;
    int16_t compnr;
    QpcDriverSession *session;
    QpcOrder **order;
    QpcGroupEntry **group;
    QpExprNode *having;
    unsigned char *row;
    int fetch_state;
    int send_state;
    int flags;
    int32_t server_qid;
    int32_t rows_per_fetch;
    int16_t *compnr_cols;
    int32_t rds_full;
    QpcDriver *driver;
    struct SqlQuery *query;
    int16_t *compnr_list;   // company-set view: the companies of this round
    int nr_compnrs;
    Rds *compnr_set;        // company-set view: the companies still to visit
    uint8_t compnr_evaluated;
    uint8_t *hvar_changed;  // per host variable: changed since it was last sent
};

enum : int {
    VIEW_GROUPBY = 0x2, VIEW_SEND_COMPNR = 0x8, VIEW_SEND_ROWS = 0x10, VIEW_LAST = 0x20, VIEW_INPUT = 0x40,
    VIEW_EXISTS = 0x80, VIEW_ONLY_SUBQ = 0x100, VIEW_COMPNR_SET = 0x200, VIEW_SELECT = 0x400,
    VIEW_DELETE = 0x800, VIEW_UPDATE = 0x1000, VIEW_ALL_HVARS = 0x4000,
};

// The client's view on top of a query part's database views: it passes
// their rows on (flags 0x5) or works on them (0x40 sorts, 0x80 groups,
// 0x100 keeps a subquery's or a prepared set's rows) into a result set of
// its own.
struct QpcTopView {
    int flags;
    ViewOutColumn *outcols;
    int16_t nr_outcols;
    Rds *rds;
    unsigned char *row;
    int32_t row_limit;
    // The evaluation: the part it serves, its state (1 new, 2 to be
    // started, 3 running, 4 at end), the rows delivered, the view that is
    // stepped now (nested loop over the part's database views in join
    // order) and, for a subquery, its value (kind 34 long, 36 set, 38 null).
    QpcQuery *part;
    uint8_t state;
    int32_t delivered;
    int depth;
    QpOperand value;
    Rds *value_set;
};
enum : int { TOP_MODE = 0x7, TOP_SINGLE = 1, TOP_SET = 2, TOP_ROWS = 4, TOP_PASS = 5 };
int rds_open_view(QpcTopView *top);

struct ViewSet {
    QpcTopView *top_view;
    DatabaseView *views;
    int decisions;          // 0x1 ORDER BY by a view, 0x2 by the client, 0x4 GROUP BY decided
    int groupby_by_view;
};

// The dependency matrix of a query's tables.
struct TableMatrix {
    int n;
    uint8_t *cells;         // n * n: row i depends on column j
    QpcRefTable **tables;
    uint8_t *level;
};
struct PendingDependency {
    QpcRefTable *table;
    QpcRefTable *on;
    int level;
};

inline constexpr int QP_MAX_WORK = 2560;
inline constexpr int QP_MAX_SUBQ_VARS = 32;
inline constexpr int QP_MAX_TABLES = 255;     // the matrix keeps one-byte table numbers
inline constexpr int QP_MAX_PATH = 10;
inline constexpr int QP_MAX_STACK = 500;

int set_dependency(TableMatrix *matrix, QpcRefTable *table, QpcRefTable *on, int level);
int make_table_matrix(QpcQuery *first_part);
int reorder_tables(struct SqlQuery *query, TableMatrix *matrix);
int build_db_views(struct SqlQuery *query);
int get_driver_for_tables(void);
QpcDriver *get_driver_one_table(QpcRefTable *table, int company);
int key_for_cols(const DdTable *table, DdColumn *const *columns, int *mode, int *count, int *index);
int fts_on_columns(const DdTable *table, DdColumn *const *columns);
int qpc_cost_of_column(QpcCol *column);
int table_id_in_view(const DatabaseView *view, const QpcRefTable *table);
int bind_select_parts(struct SqlQuery *query);
void dump_matrix(const TableMatrix *matrix);
int rds_open_for_db_view(DatabaseView *view);
// Closes the result sets of the query's top views.
void close_top_views(struct SqlQuery *query);
int col_id_in_outcols(const DatabaseView *view, const QpOperand *node);
ViewOutColumn *get_outcol_in_view(ViewOutColumn *columns, int n, const QpcCol *column, int function);
ViewOutColumn *get_outcol(const QpcCol *column);
int force_flushing(DatabaseView *view);
// Before a database session is detached: its driver sessions send their
// queued closes and are freed; the views bound to them bind again when
// they run next.
void qpc_on_detach_session(DbSession *session);

// The view stream to the drivers' query servers (sending side). Binds a view
// to the driver session of its first table's driver for the current query's
// transaction: 0 or -1.
int dbv_attach_server(DatabaseView *view);
// Queue and send the close and break orders of a view's server query: 0 or -1.
int qpc_close_db_view(DatabaseView *view, QpcDriverSession *driver_session, int force);
int qpc_break_db_view(DatabaseView *view, int force);
int qpc_reset_db_view(DatabaseView *view);

// The view stream itself (one SQL_MESSAGE request's body and one reply
// item), the operands the condition writer needs, company rounds and the
// input row of a depending view.
inline constexpr int QPC_MAX_LIST = 1024;       // entries of a list in the stream
inline constexpr int QPC_INROW_MAX = 30984;     // bytes of one input row
inline constexpr int QPC_DD_MISSING_MAX = 256;  // entries of the missing-dictionary buffer
// The body of an SQL_MESSAGE request and its reply items: written and read
// with the runtime's stream primitives.
using DbViewStream = Stream;
int qpc_to_server(DatabaseView *view, QpcDriverSession *driver_session, DbViewStream *stream);
int qpc_from_server(DatabaseView *view, void *dd_buffer, DbViewStream *stream);
// Fetches sent ahead (a view read in order asks for its next rows before it
// hands out the rows it has): the client reads the reply of the one out on
// a connection when the rows are needed or before any other request there,
// and hands it over here; it is kept unread until the view reaches it.
// qpc_fetch_ahead_reply reads the reply's item: 0, or -1 when the stream is
// out of step. qpc_fetch_ahead_lost: the reply could not be read. A view
// closed drops its reply (qpc_fetch_ahead_drop; one still out is read and
// thrown away).
int qpc_fetch_ahead_reply(DbServer *server, DbViewStream *stream);
void qpc_fetch_ahead_lost(DbServer *server);
void qpc_fetch_ahead_drop(DatabaseView *view);
int dbv_send_query(DatabaseView *view, Stream *stream);
int put_query_definition(DatabaseView *view, Stream *stream);
int put_query_hints(DatabaseView *view, QueryHints *hints, Stream *stream);
int dbv_put_double(const QpDoubleValue *value, Stream *stream);
int put_subquery(DatabaseView *view, QpcQuery *subquery, Stream *stream);
int put_column_from_query(DatabaseView *view, Stream *stream, QpcCol *column, int function);
int put_compnr_table(DatabaseView *view, Stream *stream, QpcRefTable *table);
int make_expr_to_send(QpExprNode *condition, QpExprNode **out, int capacity);
int next_compnr_for_driver(DatabaseView *view);
int fill_in_view(DatabaseView *view);
void dump_inview_extra(DatabaseView *view);

// Hints: kinds 0 index, 1 rds_full, 2 array fetch, 3 array size, 4 row
// mode, 5 text, 6 ordered, 7 no hints.
QueryHints *hints_create(int mal_id);
void hints_destroy(QueryHints *hints);
int hints_is_added(const QueryHints *hints, int kind);
int hints_add(int *flag_word, int kind);
int hints_add_index(QueryHints *hints, QpcRefTable *table, const int *index_numbers, int count, int direction);
int hints_add_rds_full(QueryHints *hints, int n);
int hints_add_array_fetch(QueryHints *hints, int n);
int hints_add_array_size(QueryHints *hints, int n);
int hints_add_row_mode(QueryHints *hints, int n);
int hints_add_string(QueryHints *hints, const char *text);
int hints_add_ordered(QueryHints *hints);
int hints_add_no_hints(QueryHints *hints);
int hints_has_exec_plan_hints(const QueryHints *hints);

// Client-side evaluation of the top views.
int get_next_for_fetch(SqlQuery *query);
int get_next_from_view(QpcTopView *top);
int build_total_view(QpcTopView *top);
int get_next_from_driver(DatabaseView *view);
int get_db_view_result(DatabaseView *view);
void fill_outcol_flags(DatabaseView *view);
int fill_db_view_results(DatabaseView *view);
int final_view_result(QpcTopView *top);
int intern_fetch(QpcTopView *top);
void re_init_subqueries(SqlQuery *query);
void re_init_subquery_views(QpcTopView *top);
int to_group_format(QpcTopView *top, unsigned char *row);
unsigned char *qpc_to_rds_format(QpcTopView *top, Rds *rds, unsigned char *buffer);
// Readies the query's views for an execution (binding, flushing the
// sessions' buffered changes, subquery variables): 0 or -1.
int qpc_prepare_views(SqlQuery *query);
// Sends the queued close orders of a query's views at once: 0 or -1.
int qpc_close_query_views(SqlQuery *query);

// Retry points: the retry condition of a query part with an ORDER BY, the
// saved values of the current row, and re-planning for a retry.
int generate_retry_expr(QpcQuery *query_part, int inclusive);
void fill_rp_values(void *retry_record);
void disable_query_for_retry(struct SqlQuery *query);
void re_init_tables(QpcQuery *query_part);

// --------------------------------------------------------------- the handle

struct QpcHostvar {
    QpcHostvar *next;
    char *name;
    void *handle;
    int kind;               // 0, 33, 34, 35
    int32_t lval;
    char *sval;
    QpDoubleValue *dval;
    int expected;           // 0 or 4 open, 2 string, 3 number
    int flags;              // 0x01 changed, 0x02 string owned, 0x04 bound explicitly
};

struct SqlFetchTimes {
    int32_t first;
    int32_t longest;
    int32_t total;
    int32_t rows;
};

enum SqlQueryStatus : int32_t {
    SQL_PARSED = 2, SQL_EXECUTED = 3, SQL_EVALUATING = 4, SQL_BROKEN = 7,
};

enum SqlQueryMode : int32_t {
    SQL_CHECK = 0x01, SQL_NO_STORE = 0x02, SQL_RETRY_RUN = 0x04, SQL_RPOINT_SAVED = 0x08, SQL_SAME_COMPNR = 0x10,
};

struct SqlQuery {
    SqlQuery *next;
    Rds *result_sets;
    void *eval_views;
    DatabaseView *db_views;
    QpcQuery *query;
    int32_t mal_id;
    int32_t exec_mal_id;
    int32_t qid;
    int32_t status;
    int32_t transaction;
    int32_t parse_phase;
    void *retry_expr;
    QpcHostvar *hostvars;
    TableMatrix *matrix;
    PendingDependency *pending;
    int16_t compnr;
    int32_t error_number;
    int32_t error_capacity;
    char *error_text;
    char *text;
    int32_t mode;
    uint8_t valid;
    SqlFetchTimes *times;
    int32_t rds_full;
    int32_t timeout;
    int32_t deadline;
    QpcHostvar *date_var;
    QpcHostvar *time_var;
    int32_t prof_qid;
    // Below: the pending list's size, and whether views were built.
    int32_t pending_count;
    int32_t pending_capacity;
    int32_t views_built;
};

inline constexpr uint8_t SQL_VALID_TAG = 0xA6;
inline constexpr int SQL_MAX_BIND = 3071;

enum SqlCallbackCode : int {
    SQL_FUNC_ERROR = 1, SQL_HANDLE_STAR = 3, SQL_CRT_EXTVAR = 5, SQL_GET_EXTVAR = 6, SQL_PUT_EXTVAR = 7,
    SQL_WHERE_USED = 8, SQL_FOR_UPDATE = 9,
};

typedef void (*QpcErrorFunction)(int line, const char *text);
typedef int (*QpcHandleStarFunction)(void);
typedef void *(*QpcCrtExtvarFunction)(const char *name, int kind, void **table_handle, int *size, int mal_id);
typedef int (*QpcGetExtvarFunction)(void *handle, void *value, int *kind, int *length);
typedef void (*QpcPutExtvarFunction)(void *handle, const void *data, int type, int length, const int *info);
typedef void (*QpcWhereUsedFunction)(const char *name, int kind);
typedef int32_t (*QpcForUpdateFunction)(void *table_handle, unsigned char *row, int zero, int32_t lock_id);
typedef void (*SqlCallback)(void);

extern SqlQuery *Qpc_top;
extern SqlQuery *sql_top_list;
extern int32_t QP_DBG;
extern int parse_mode;
extern int qpc_errors;

SqlCallback sql_init_func(int code, SqlCallback function);
SqlQuery *sql_parse(const char *text, int transaction, int mode);
int sql_query_check(char *text, int mode);
// The check with the size of the caller's buffer, so that the host-variable
// list never runs past it; a list that does not fit is a query error.
int sql_query_check_sized(char *text, size_t size, int mode);
int sql_bind_input(SqlQuery *query, const char *name, int kind, int length, const void *value);
int sql_wh_bind(SqlQuery *query, const char *name, int kind, int length, const void *value);
int sql_sel_bind(SqlQuery *query, const char *name, void *handle);
int sql_exec(SqlQuery *query, int company);
int sql_fetch(SqlQuery *query);
int sql_break(SqlQuery *query);
int sql_close(SqlQuery *query);
int sql_close_all(void);
int sql_set_rds_full(SqlQuery *query, int rows);
int sql_set_timeout(SqlQuery *query, int seconds);
int sql_get_error(SqlQuery *query, int *number, const char **text);
int sql_action_type(SqlQuery *query);
const char *sql_action(int kind);
int sql_set_prof_qid(SqlQuery *query, int id);
int sql_get_prof_qid(SqlQuery *query);
void sql_where_used(const char *name, int kind);
// 1 when an open query still has a database view in the database session.
int qpc_session_used(const DbSession *session);
int sql_query_with_rpoint(SqlQuery *query);
int sql_retry(SqlQuery *query);
int sql_save_rpoint(SqlQuery *query);
int sql_again_for_update(SqlQuery *query);

void sql_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qpc_errno(int number);
void qpc_errmsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qpc_reset_err(void);
void qpc_set_ref_err(const char *table);
void qpc_unset_header(void);
void init_qpc_debug(void);
void init_iq_debug(void);
void change_xq_sql_trace(void);
void free_query(SqlQuery *query, int keep);
void qpc_times(SqlQuery *query, const char *where);

// The query trace (standard error).
void qp_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "Illegal condition at %s:%d" into the trace.
void qp_illegal(const char *file, int line);
#define QP_ILLEGAL(file) qp_illegal(file, __LINE__)

// ------------------------------------------------------------- type checks

int qpc_type_check(QpOperand *left, QpOperand *right, int report);
int qpc_type_operand(QpOperand *left, QpOperand *right, int report);
int chk_indexing(QpOperand *indexing);
int vdbtype_to_type(int dd_type);
int vdbtype_to_qpctype(int dd_type);
int get_qp_type(QpOperand *operand);
int get_qp_type_detail(QpOperand *operand);
const char *type_description(int type);
int map_mode_to_cost(int mode);
int make_compnr_set(QpOperand *element, const char *text, int constant);
int find_all_compnrs_for_table(Rds *set, QpOperandList *spec);
