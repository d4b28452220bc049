// The driver log: a plain-text trace file written class by class.
//
// The classes are the bits of the resource dbslog; the file is named by
// dbslog_name. Several driver processes may share one file: every printer
// holds a whole-file write lock while it writes, so that the lines of one
// printer call never interleave with another process's. The lock nests
// within a process; only the outermost take and release act.
//
// The file is opened for appending, created 0600, never through a symbolic
// link, and is close-on-exec.
#pragma once

#include <cstdint>
#include <cstdio>

enum DbsLogClass : int32_t {
    DBSLOG_DICT = 0x1,
    DBSLOG_QUERY = 0x2,
    DBSLOG_PLAN = 0x4,
    DBSLOG_ROW = 0x8,
    DBSLOG_TABLE = 0x10,
    DBSLOG_DB = 0x20,
    DBSLOG_DBMS = 0x40,
    DBSLOG_ADMIN = 0x80,
    DBSLOG_SQL = 0x100,
    DBSLOG_DEBUG = 0x200,
    DBSLOG_QPS = 0x400,
    DBSLOG_DUB = 0x800,
    DBSLOG_RETRY = 0x8000,
    DBSLOG_LOCKS = 0x10000,
};

// The process-wide log mask (0 = off).
extern int32_t log_level;

int dbs_init_logging(void);
int dbs_open_log(void);
void dbs_exit_logging(void);
void dbs_lock_log(int mode);     // 1 takes, 2 releases
void dbs_log(int32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
void dbs_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbs_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
int32_t get_dbs_log(void);
// The open log file, or null.
FILE *dbs_log_file(void);

// ---------------------------------------------------------------- printers
// Name tables; an index outside a table gives "" (actions) or "???" (modes).
const char *str_type(int type);
const char *str_mode(int mode);
const char *row_to_string(int action);
const char *tbl_to_string(int action);
const char *db_to_string(int action);
// "%d NAME" for the known driver error numbers, "%d " otherwise; one static
// buffer overwritten by each call.
const char *errno_to_string(int number);

// The action headers: the table key of the cursor's table, or none for a
// database action ("DATABASE").
void log_dbs_action(const char *(*name)(int), int32_t id, const char *table_key, int32_t action);
void dbs_log_row_action(int32_t id, const char *table_key, int32_t action);
void dbs_log_db_action(int32_t id, int32_t action);
void dbs_log_table_action(int32_t id, const char *table_key, int32_t action, int32_t argument);
void dbs_log_alter_table(int32_t id, const char *table, int company, int mode);
// The row and key printers (class ROW): every real DBMS column of the
// cursor's row, or the parts of its current index, one column line each.
// With an error the row printer writes only the error line.
struct DbsColumn;
struct DbsCursor;
void dbs_print_vdb_row(const DbsCursor *cursor, const char *caption, int error);
void dbs_print_vdb_key(const DbsCursor *cursor);
// One column line of a row buffer that holds the column's bytes.
void dbs_print_vdb_col(const DbsColumn *column, const unsigned char *row);
void dbs_print_vdb_table(int error);
void dbs_print_vdb_db(int error);

// Row values and raw bytes into out (room for at least 1100 bytes; longer
// values are cut with " > 1024"). Returns the output length.
int dbs_format_vdb_data(char *out, int out_size, const void *address, int type, int size);
void dbs_log_vdb_data(const void *address, int type, int size);
int dbs_print_raw_data(const unsigned char *bytes, int n, char *out, int out_size);
// Copies n bytes of multibyte text into out, showing zero bytes as "\0" and
// broken characters as "[0x........]"; stops once the output passed limit,
// so out needs limit + 17 bytes.
int dbs_printf_zss_string(const unsigned char *source, char *out, int n, int limit);
// Types 6 and 9 between quotes into a caller's buffer (at least 1100 bytes).
int dbs_print_string_data(const void *value, int type, int size, char *out);
// Query-server values (machine-order numbers) into out, as dbs_format_vdb_data.
int dbs_format_qps_data(char *out, int out_size, const void *address, int type, int size);
void dbs_log_qps_data(const void *address, int type, int size);

// Appends "SQL> %s\n" to "log.sql" in the working directory.
void log_dbsquery(const char *text);
