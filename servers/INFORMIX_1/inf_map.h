// The Informix dictionary completion, the column conversions and the SQL
// texts the driver writes itself.
//
// The dictionary completion gives every DBMS column its Informix host type
// (`dbms_type_code`), host length (`dbms_length`) and offset in the
// Informix row buffer (`dbms_offset`), names the table physically and keeps
// the table's key sizes in a completion block at the dictionary
// (`dbms_private`).
//
// Invariants:
//  - host layouts align every value by rtypalign of its host type (the long
//    host type is 4 bytes) from a base aligned for a double;
//  - the text builders write into a growing std::string: no table is too
//    wide for them, and make_query refuses (215) only what does not fit the
//    caller's buffer;
//  - a conversion that cannot represent a value fails with 205 and leaves
//    no undefined conversion behind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/esql/esql.h"

struct DbsTableDD;
struct DbsColumn;
struct DbsIndex;
struct DbsCursor;
struct DbsDDColumnRecord;
struct InfQueryInfo;
struct sqlda;
struct sqlvar_struct;

// ---------------------------------------------------------------- type mapping
// The completion block of a table (allocated under the table's memory id).
struct InfTableCompletion {
    int32_t flags;                 // 1 STATISTICS, 2 PROFILE in the table's storage line
    int32_t max_key_len;           // longest key + 4
    int32_t prim_key_len;          // aligned length of the primary key's host layout
    int32_t max_parts;             // twice (largest number of key parts + 1)
    int32_t row_len;               // Informix row: packed columns, aligned for a long, + the rowid
    void *table_block;             // the table block of the row cursors
};
enum : int32_t { INF_DD_STATISTICS = 1, INF_DD_PROFILE = 2 };

// Dictionary-map bits (infenv_dd_map or the table's dictionary flags).
enum : int32_t { INF_MAP_SHORT_AS_LONG = 1, INF_MAP_LONG_AS_DOUBLE = 2 };

// Host type and host length of a driver type and size; -1 for a type
// without a host type (no error is set).
int inf_host_type(int driver_type);
int inf_sqllen(int driver_type, int size);
int remap_columns(DbsTableDD *dd, int bits);
// Host type of a range value; -1 with 512 and a log entry for a bad type.
int map_type(int driver_type, int bits);
int get_inf_info(DbsTableDD *dd);
InfTableCompletion *inf_completion(const DbsTableDD *dd);
int inf_align_type(int driver_type, int offset);

// Storage lines: selectors of make_sql_part.
enum : int {
    INF_SQL_STATISTICS = 1, INF_SQL_PROFILE = 2, INF_SQL_CLUSTER = 8, INF_SQL_DBSPACE = 16,
    INF_SQL_FRAGMENT = 32, INF_SQL_HOLD = 64, INF_SQL_TABLE = 0,
};
// Interprets a storage line for a selector: the text asked for (for the
// table clauses "Y" or "N" followed by the clauses); selectors 1 and 2
// answer "1" or "0", the others "" when the line has nothing for them.
std::string make_sql_part(const char *line, int selector);
// The storage line of a table and key ("T", "I1", ...) interpreted; -1 when
// the information files cannot be read.
int get_inf_spec(const char *table, int company, const char *key, int selector, std::string *out);

int get_idxopt_info(int question, uint32_t option);
int get_index_optimization(const DbsIndex *index);
bool inf_is_hash_index(const DbsIndex *index);
int inf_get_keylen(const DbsIndex *index);
int inf_aligned_key_len(const DbsIndex *index);
// The framework's index-option question slot (options, question).
int inf_idxopt_question(uint32_t options, int question);

// ---------------------------------------------------------------- SQL texts
// Row-cursor plan flags the builders read.
enum : int32_t {
    INF_Q_KEY_ONLY = 0x1, INF_Q_CONTINUE = 0x2, INF_Q_HASH = 0x4, INF_Q_HASH1 = 0x8, INF_Q_HASH2 = 0x10,
    INF_Q_FORWARD = 0x40, INF_Q_BACKWARD = 0x80, INF_Q_RANGE = 0x100, INF_Q_LIKE = 0x400, INF_Q_MATCHES = 0x800,
    INF_Q_ADD_HASH = 0x1000, INF_Q_INSERT_CURSOR = 0x2000, INF_Q_SINGLE = 0x8000,
};

// What a text is written for: the table, the row cursor's index and plan.
struct InfTextTarget {
    const DbsTableDD *dd;
    const DbsIndex *index;         // the row cursor's index (null: index 1)
    int32_t qep;                   // plan flags
};

// Appends the statement of a code (see make_query) to out, ";\n" ended.
void inf_make_query(int code, int argument, const InfTextTarget &target, std::string &out);
struct InfIndexRequest {
    int32_t flags;                 // 8 or 16 unique; 16 descending
    const char *direction;         // "asc", "desc", ...
    int32_t number;
};
void mk_add_index(const InfTextTarget &target, const InfIndexRequest &request, std::string &out);
void mk_create_tbl(const InfTextTarget &target, std::string &out);
void mk_cleartable_autocommit_queries(const DbsTableDD *dd, std::string &select, std::string &remove);
// The Informix index name of index number of the table: at most 18 bytes.
std::string mk_index_name(int number, char direction, const DbsTableDD *dd);
const char *mk_rdbms_idx_name(int number, const DbsTableDD *dd);
// The table's physical name from owner, table code and company.
std::string inf_physical_name(const char *owner, const char *table, int company);
void log_fatal_sql_statement(const char *text);
// Forgets the INF_DUMP_SQL choice (tests).
void inf_reset_fatal_sql_log(void);

// ---------------------------------------------------------------- conversions
enum : int { INF_FILL_VALUE = 1, INF_FILL_MAX = 2, INF_FILL_MIN = 4, INF_FILL_SAVE = 8, INF_FILL_RESTORE = 16 };
enum : int32_t {
    INF_BIND_PATTERN = 8, INF_BIND_NATIVE = 32, INF_BIND_CLAMP = 0x80, INF_BIND_NATIVE_INT = 0x100,
    INF_BIND_NATIVE_DOUBLE = 0x200, INF_BIND_NULL = 0x400,
};
extern bool making_row;
int inf_fill_column(const DbsColumn *column, void *target, const void *source, int mode, int32_t flags);
int fill_DBS_column(const DbsColumn *column, void *target, const void *source);
int inf_map_like_expr(const char *source, char *target, int size);
int inf_mappable_like(const char *pattern, int length);
int vshell_to_INFORMIX(int32_t day, int32_t *informix, bool clamp);
int INFORMIX_to_vshell(int32_t informix, int32_t *day);

// ---------------------------------------------------------------- row cursors and SQLDA binding
// The table block: the two descriptors of the table's row cursors.
// What a descriptor was last filled for: the same row cursor binding the
// same flags again finds its variables in place.
struct InfBindCache {
    const void *block;
    const void *index;
    int32_t flags, qep, init, capacity;
};
struct InfTableBlock {
    sqlda in, out;                 // key and row descriptors
    sqlvar_struct *in_vars, *out_vars;
    int32_t capacity;              // variables each descriptor holds
    int32_t no_bind;               // real + hash columns (+ key parts with key positioning) + 1
    InfBindCache in_cache, out_cache;
};

// A row cursor's query block (kept at the row cursor).
// The current key's copy, worked out once for an index and plan: each key
// column's host value and its place and size in the copy. Reads copy the
// key of every row, so they take it from here; a key of more columns than
// fit is worked out at each copy.
struct InfKeyPart {
    int32_t host;                  // index into InfCursorInfo::host
    int32_t at;                    // offset in cur_key
    int32_t size;
};
struct InfKeyLayout {
    static constexpr int MAX_PARTS = 16;
    const DbsIndex *index;         // made for this index,
    int32_t hash_bits;             // these hash bits of the plan,
    int32_t init;                  // and this key-positioning bit of inf_init
    int32_t count;                 // parts; more than MAX_PARTS: worked out at each copy
    bool made;
    InfKeyPart parts[MAX_PARTS];
};

struct InfCursorInfo {
    int32_t bind_flags;            // of the last bind_SQLDA
    int32_t qep;                   // plan flags
    int32_t open_action;           // the action of the open positioned read
    int32_t rowid;                 // -1: none
    int32_t buffered;              // rows put through the insert cursor
    int32_t range_prefix;          // known prefix of a range value (0: no range)
    int32_t index_optimization;    // plan flags the current index gives its reads
    bool hash_index;               // the current index is stored as one hash column
    const DbsTableDD *dd;
    const DbsIndex *index;         // the current index
    unsigned char *row;            // Informix row (host values), then the key copy and the upper bound
    unsigned char *row2;
    unsigned char *cur_key;        // with key positioning: the current key
    char **host;                   // one per real and hash column, then the primary key's, then the rowid
    int32_t host_count;
    InfTableBlock *table;
    sqlda *current;
    InfQueryInfo *entry;
    InfQueryInfo *completing;      // the whole-row read of key-only reads, while the entry is the positioned read's
    bool entry_session_buffers;    // the session buffers its inserts
    InfKeyLayout key_layout;       // where the current key's columns are copied
};
// The framework's session flag of buffered inserts.
inline constexpr int32_t INF_SESSION_BUFFERED_INSERTS = 64;

enum : int32_t {
    INF_B_ROW = 0x1, INF_B_KEY = 0x2, INF_B_TWICE = 0x4, INF_B_LAST_TWICE = 0x8, INF_B_ROWID = 0x20,
    INF_B_APPEND_ROWID = 0x80, INF_B_HASH1 = 0x100, INF_B_HASH2 = 0x200, INF_B_UPPER = 0x400,
    INF_B_FROM_PRIMARY = 0x800, INF_B_ADD_HASH = 0x1000, INF_B_UNIQUE = 0x4000, INF_B_APPEND_UNIQUE = 0x6000,
    INF_B_KEY_SQLDA = 0x8000,
};

// The table block of a completed dictionary, made at its first row cursor
// under the dictionary's memory id; null with 501.
InfTableBlock *get_inftable_info(const DbsTableDD *dd);
// Makes the query block of a row cursor on a completed dictionary (and the
// table block at the first); null with 501.
InfCursorInfo *get_infcursor_info(const DbsTableDD *dd, const DbsIndex *index);
void free_infcursor_info(InfCursorInfo *info);
int set_binding(InfCursorInfo *info);
int get_bind(int action, int kind, const InfCursorInfo *info);
// Fills the key or row descriptor by the bind flags; the variable count,
// or -1 with 215 when the descriptor cannot hold them.
int bind_SQLDA(int flags, InfCursorInfo *info);
void disp_SQLDA(const sqlda *descriptor);
// Whether an open read of action `had` serves action `want` on an index.
int cmp_q_type(int had, int want, const DbsIndex *index);

// Row and key images of a row cursor (row: the driver row).
int mk_INFORMIX_row(int32_t rowid, InfCursorInfo *info, const unsigned char *row);
int mk_INFORMIX_key(int kind, int mode, int32_t rowid, InfCursorInfo *info, const unsigned char *row);
void mk_cur_key(int direction, InfCursorInfo *info);
void set_curr_info(int32_t rowid, InfCursorInfo *info);
int mk_DBS_info(int flags, int32_t *rowid, InfCursorInfo *info, unsigned char *row);
int fill_row_only_key(InfCursorInfo *info, unsigned char *row);
// The bounds of a range search on a hash column: the known prefix of the
// search value completed with the lowest key filler (lower bound) and, in
// the copy after the buffer, with the highest (upper bound); for LIKE and
// MATCHES the prefix gets its wildcard and the pattern variable its length.
int fill_range_values(InfCursorInfo *info, const DbsColumn *column);
int get_prim_key(InfCursorInfo *info);
void bind_nr_rows(int32_t *rowid_buffer, sqlvar_struct *variable);

// The query block of an open row cursor (null when none).
InfCursorInfo *inf_cursor_block(const DbsCursor *cursor);
// Where the upper bound of a range lies: after the rowid, aligned for the
// column's host type.
char *inf_upper_bound(InfCursorInfo *info, const DbsColumn *column);

// ---------------------------------------------------------------- row actions
// The steps of a row action; `action` is the statement code of make_query
// (289 to 298, 793 to 800), `operation` that of the statement entry.
// Plan flags of the row cursor's query block for the statement.
int set_qep(int action, int operation, DbsCursor *cursor);
// One read: the statement's row into the host values (a key-only read is
// completed by a read of the whole row; without shared update locks a
// locked read is followed by the update that makes its lock exclusive).
int read_row(int action, int operation, DbsCursor *cursor);
// A read through the entry's cursor (OPEN and FETCH, or FETCH alone when it
// goes on from the open cursor); pass 1 first read, 2 the completing one.
int execute_read(int action, int operation, DbsCursor *cursor, int pass);
// A single-row read by EXECUTE INTO.
int exec_ssfu(int action, int operation, DbsCursor *cursor);
// Insert (293), update (294, and 295: the lock update of a read) and
// delete (292) of the current row.
int update_row(int action, int operation, DbsCursor *cursor);
// The driver error adjusted to the action; the entry's cursor closed unless
// the error leaves it usable. Always -1.
int err_analyse(int action, InfQueryInfo *entry);
