// Result data sets: the row container of the SQL engine.
//
// A data set keeps its first 64 KiB of row bytes in 4096-byte memory pages
// from a process-wide pool and everything beyond in a private overflow file
// below the temporary directory. Rows are stored fixed-size by number, fixed
// with a separate row index (ordered, distinct and grouped sets), or reduced
// (only the columns that differ from the previous row). One process, one
// query at a time.
//
// The same source is built for the client (library qp) and for the driver's
// query server (library qp_rds_server, QP_RDS_SERVER): the server build has
// the float-conversion list and reports through the driver's exception path.
//
// Invariants:
//  - byte offsets are 64-bit inside; a set whose stored bytes would pass the
//    stream form's 32-bit count refuses the write (304) instead of wrapping;
//  - overflow files are created exclusively, 0600, and removed at reset,
//    close and process exit;
//  - a reduced set is filled strictly in order and read strictly in order;
//    every entry of a stored row is checked against the set while it is
//    expanded (rows may come from a client), a misfit is RDS_BAD_ROW.
#pragma once

#include <cstdint>

struct Stream;

enum RdsFlags : int32_t {
    RDS_REDUCED = 0x02,
    RDS_SEQUENTIAL = 0x04,
    RDS_INDEXED = 0x08,
    RDS_CONST = 0x10,
    RDS_OWN_ID = 0x20,
    RDS_STATES = 0x40,
};

enum RdsColumnType : int32_t {
    RDS_BYTE = 1,
    RDS_SHORT = 2,
    RDS_LONG = 3,
    RDS_FLOAT = 4,
    RDS_DOUBLE = 5,
    RDS_STRING = 6,
    RDS_VSTRING = 7,
};

enum RdsColumnState : uint8_t {
    RDSCOL_VALUE = 0x01,
    RDSCOL_CLEAR = 0x02,
    RDSCOL_NULL = 0x04,
    RDSCOL_UNREF = 0x40,
    RDSCOL_KIND = 0x47,
    RDSCOL_LAST = 0x10,
    RDSCOL_NOCHANGE = 0x20,
};

enum RdsGroupFunction : int16_t {
    RDS_FUNC_NONE = 0,
    RDS_FUNC_MIN = 1,
    RDS_FUNC_MAX = 2,
    RDS_FUNC_COUNT = 3,
    RDS_FUNC_SUM_LONG = 4,
    RDS_FUNC_AVG_LONG = 5,
    RDS_FUNC_SUM_DBL = 6,
    RDS_FUNC_AVG_DBL = 7,
    RDS_FUNC_REFCNTD = 8,
    RDS_FUNC_REFCNTU = 9,
    RDS_FUNC_EXISTS = 10,
};

struct RdsColumn {
    int32_t type = 0;        // RdsColumnType
    uint8_t state = 0;       // RdsColumnState of the current row's value
    uint8_t prev_state = 0;  // what the previous reduced row stored
    uint16_t size = 0;       // bytes of one element
    uint16_t offset = 0;     // in the expanded row
    uint16_t dept = 1;       // elements, at least 1
};

struct RdsGroupEntry {
    int16_t column;      // 0-based
    int16_t function;    // RdsGroupFunction
};

struct RdsGroupInfo {
    int16_t *group_cols; // 0-terminated, 1-based; null: the whole set is one group
    int16_t n_aggr;
    RdsGroupEntry *aggr;
};

struct Rds {
    Rds *next;
    unsigned char **pages;      // 16 pages of bytes 0..65535
    RdsColumn *columns;
    uint16_t nr_cols;
    uint16_t reduce_size;
    uint16_t row_size;
    int32_t tot_entry;
    int32_t cur;
    uint64_t used;              // stored bytes, memory and file together
    char *overflow_path;
    Stream *overflow_stream;
    int32_t flags;              // RdsFlags
    int32_t mal_id;
    RdsGroupInfo *group;
    uint64_t byte_pos;          // reduced sets: next row to write or read
    unsigned char *row_buffer;  // reduced: current row; states: current state bytes
    int16_t *order;             // 0-terminated, 1-based, negative descending
    int32_t *index;             // indexed: row numbers in logical order
    int32_t index_cap;
    int32_t next_row;           // indexed: number of the next row slot (never reused)
    int64_t overflow_pos;       // file position after the last write
    int32_t overflow_dirty;     // written since the last flush
    // Server build: float and double columns (0-based, ended by -1) whose
    // values change format between driver and client; null otherwise. Kept
    // in both builds so that every user of this header sees one layout.
    int16_t *float_cols;
};

inline constexpr int RDS_MAX_SIZE = 30960;
inline constexpr int RDS_PAGE_SIZE = 4096;
inline constexpr int RDS_MEM_LIMIT = 65536;
inline constexpr int32_t RDS_DELETED = 0x7FFFFFFF;
inline constexpr int RDS_CHUNK = 3096;

// The error number of the last failed storage operation (304 for an
// overflow file that cannot be created), and its text.
extern int rds_errno;
// rds_errno of a stored row that does not fit its set (rows from a client).
inline constexpr int RDS_BAD_ROW = 511;
const char *rds_error_text(void);

Rds *rds_open(int reduce_size, int row_size, int nr_cols, const RdsColumn *columns, int mal_id, int flags);
// A one-column value set; operand types 33 string, 34 long, 35 double
// unless flag 1 says `type` is an RdsColumnType already.
Rds *rds_open_set(int size, int type, int flags);
// The list the sets without an own id are linked into (client build).
extern Rds *rds_list;

int rds_start_put(Rds *rds);
int rds_put_seq(Rds *rds, const unsigned char *row);
// The next row's place in a plain sequential set (no states, no reduction,
// no float conversion), zeroed, when it lies in one memory page: the caller
// builds the row there and stores it with rds_put_seq_room_done. Null: build
// the row elsewhere and put it with rds_put_seq.
unsigned char *rds_put_seq_room(Rds *rds);
int rds_put_seq_room_done(Rds *rds);
int rds_put_idx(Rds *rds, const unsigned char *row, int32_t pos, int replace);
int rds_put_first(Rds *rds, const unsigned char *row);
int rds_put_back(Rds *rds, const unsigned char *row);
int rds_put_order(Rds *rds, const unsigned char *row);
int rds_put_unique(Rds *rds, const unsigned char *row);
int rds_put_unique_value(Rds *rds, const unsigned char *row);
// GROUP BY put. `action` is the client build's reference-counter action
// word (REFCNTD in bits 0-2, REFCNTU in bits 3-5); the server ignores it.
int rds_put_group(Rds *rds, const unsigned char *row, int action = 0);
// Group columns (0-terminated, 1-based; null for one group) and aggregates.
int rds_set_group(Rds *rds, const int16_t *group_cols, int n_aggr, const RdsGroupEntry *aggr);
int rds_set_order(Rds *rds, const int16_t *order);

int rds_start_get_seq(Rds *rds);
int rds_get_seq(Rds *rds, unsigned char *row);
int rds_get_idx(Rds *rds, unsigned char *row, int32_t r);
int rds_skip_seq(Rds *rds, int n);
int rds_get_eos(Rds *rds);
void rds_get_expand_row(Rds *rds, unsigned char *buf);
int rds_get_stat(Rds *rds, int column, const unsigned char *states);
int rds_size_of_row(Rds *rds);
int rds_full(Rds *rds, int n);
int rds_srch(Rds *rds, const unsigned char *row, int32_t *pos, unsigned char *buf, const int16_t *order);

int rds_del_curr(Rds *rds);
int rds_del_idx(Rds *rds, int32_t pos);
int rds_cleanup(Rds *rds);

int rds_compare(Rds *rds, const unsigned char *a, const unsigned char *b, const int16_t *order,
                const unsigned char *states_a, const unsigned char *states_b);
uint8_t set_rdscol_state(RdsColumn *column, uint8_t state);
const char *rds_group_func(int function);
int func_in_rds(Rds *rds, int column);
int qsort_compare(const void *a, const void *b);

// Stream form: used (32), then, when not 0, tot_entry (32) and the bytes.
// A driver's update buffer: rows of a 12-byte header and the table's row.
Rds *rds_open_dbs_update(int row_length, int mal_id);
struct DbsTableDD;
// The buffered rows of a table as they cross the wire (server build only):
// three longs at 0, 4 and 8, then every base column of the table whole,
// reduced, floats in the client's format.
Rds *rds_open_dbs_update(const DbsTableDD *table, int mal_id);
#ifdef QP_RDS_SERVER
struct DbsColumn;
// A duplicate-detection set of driver columns, preceded by a short company
// number when asked; under `mal_id`, the query's id (0: an own id).
Rds *rds_for_dups(DbsColumn *const *columns, int n, int with_compnr, int mal_id);
#endif
int rds_write_to_sp(Rds *rds, Stream *stream);
int rds_read_from_sp(Rds *rds, Stream *stream);
int rds_read_from_mem(Rds *rds, const unsigned char *block);
unsigned char *rds_read_from_sp_into_mem(Stream *stream, int mal_id, int skip);

int rds_reset(Rds *rds, int force);
void rds_reset_all(Rds *first);
int rds_close(Rds *rds);
void rds_close_all(Rds *first);
void rds_close_all_non_const(Rds *first);
void rds_drop_mal_id(Rds **head, int mal_id);

// Values of single columns. An element count of dept (at least 1).
int long_to_rdscol(const RdsColumn *column, unsigned char *row, long long value);
int double_to_rdscol(const RdsColumn *column, unsigned char *row, double value);
// Copies one column between layouts: bytewise when the types agree, else
// element by element BYTE/SHORT -> LONG and FLOAT -> DOUBLE; 0 or -1.
int rdscol_to_rdscol(const unsigned char *src_row, const RdsColumn *src, unsigned char *dst_row,
                     const RdsColumn *dst);
// Fills a column of an unreferenced row: numbers 0, texts `fill`.
void rds_fill_unref(const RdsColumn *column, unsigned char *row, int fill);
// Operand type of a column type: 34 long, 35 double, 33 string, else 0.
int rdstype_to_qptype(int type);
// Group function of a database-view function code (0..10), else 0.
int map_dbv_func_to_rds(int function);
// Group function of an output column's aggregate bits (flags & 0x1c0) and
// its dictionary type.
int map_out_func_to_rds(int bits, int dd_type);

long long long_from_rds(Rds *rds, const unsigned char *row);
double double_from_rds(Rds *rds, const unsigned char *row);

#ifndef QP_RDS_SERVER
struct DdColumn;
struct DdTable;
struct DdKey;
// The set column of a dictionary column (client build): dept from the
// dictionary, `forced_type` 2, 3 or 5 makes it a short, long or double; an
// unknown type is refused (-1, error 215).
int make_rds_from_dd(RdsColumn *out, const DdColumn *column, int forced_type);
// One dictionary column of an update-action set and its column in the set.
struct RdsColumnPair {
    const DdColumn *column;
    int16_t rds_column;     // 0-based
};
// Buffered row actions of a table: three longs, then the table's columns by
// offset, leaving out combined and hidden columns; *map (under the set's
// own id) pairs each with its set column.
Rds *rds_open_update_actions(const DdTable *table, RdsColumnPair **map, int *n);
// Reference-counter actions of a key: the key's columns, then REFCNTD and
// REFCNTU, grouped and ordered by the key.
Rds *rds_open_refcount_actions(const DdKey *key);
#endif

#ifdef QP_RDS_SERVER
struct DbsColumn;
// The set column of a driver column (size from the driver's base column,
// dept 1); `forced_type` 2, 3 or 5 makes it a short, long or double. A
// column that is not a base column, or a type the set cannot hold, is the
// driver's internal exception: -1 with driver error 215.
int make_rds_from_dbs(RdsColumn *out, const DbsColumn *column, int forced_type);

// The driver's float format code; the client's is the driver framework's.
inline constexpr int RDS_DRIVER_FLOAT_FORMAT = 2;
// Builds float_cols when the client's float format differs from the driver's.
int rds_check_convert_flt(Rds *rds);
// Converts in place every element of every listed column that holds a value.
int rds_convert_flt(Rds *rds, unsigned char *row, int from, int to);
// Converts in place every stored row of a one-column value set.
int rds_set_convert_floats(Rds *rds, int from, int to);
#endif

// Trace dumps through the query trace. Dumping a set keeps its read
// position, row buffer and column states.
void dump_rds_info(Rds *rds);
void dump_rds_info_short(Rds *rds);
void dump_rds_statistics(Rds *rds);
void dump_rds_cols(Rds *rds);
void dump_rds_index(Rds *rds);
void dump_rds_group(Rds *rds);
void dump_rds_rows(Rds *rds, int expanded);
void dump_rds_row(Rds *rds, const unsigned char *row);
void dump_rds_row_reduced(Rds *rds);

// Pages taken from the pool and on the free list (for tests and dumps).
int rds_pages_in_use(void);
