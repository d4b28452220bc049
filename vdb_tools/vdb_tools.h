// The database tools' shared layer: the column-aligned progress report and
// error output on standard error, the company and driver options, the
// signal context that stops a tool cleanly, the sequential query over one
// table, the list of a table's dumpable columns, row-buffer loads and stores,
// wildcard matching of table names, the sequential dump file (text and
// binary dumps split into sequence files) and the row text format of every
// dump version.
//
// Invariants:
//  - one dump is open at a time per process; every file of a text dump
//    starts with the same 24-byte timestamp line;
//  - lines of a text dump are at most DUMP_LINE_MAX characters plus the
//    newline: a writer refuses a longer row line, a reader skips one as a
//    single corrupt record;
//  - the signal handler only records the signal; the tools call
//    vdb_check_signal after every line they read and every row, and stop
//    there.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/qpd/qpd.h"

// ---------------------------------------------------------------- messages

void vdb_mess(int column, int newline, const char *format, ...) __attribute__((format(printf, 3, 4)));
void counter(int n);
void std_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
void warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vdb_mess_suppress(void);
int vdb_mess_suppressed(void);
void print_db(void);
// The program name shown by DoError ("vdbpre").
void vdb_set_progname(const char *argv0);
const char *vdb_progname(void);
// The current output column of the report line (for tests).
int vdb_mess_column(void);
void vdb_mess_reset(void);
void ZSS_err_handler(int level, const char *text);

// ---------------------------------------------------------------- options and helpers

inline constexpr int VDB_NO_COMPANY = 1000;

int init_driver(const char **name);
int W_chk_atoi(const char *text);
// args: the arguments after -C (argv style, count n). 0, or 1 after the
// range message.
int get_cust_info(char **args, int n, int *low, int *high, int *is_range);
void init_ssts(void);
// The common start of vdbpre and vdbpost: program name, version block,
// signals, the user's settings, the text system's locale, the local
// dictionary.
void vdb_common_start(int argc, char **argv);
// vdbtool_commit_rate: lib/defaults/db_resource, then the USR_DBC_RES
// file; "100" when neither names it.
int vdb_commit_rate(void);

// Dictionary and row buffers.
DdColumn **sort_columns(const DdTable *table);
float ldfloat(const unsigned char *p);
double lddbl(const unsigned char *p);
void stfloat(float value, unsigned char *p);
void stdbl(double value, unsigned char *p);
int ldchar(const unsigned char *p);
// HHMMSSDDMMYYYY → UtcTime; -1 for a text that is not fourteen digits or
// no valid time (logged).
int32_t str_to_utctime(const char *text);

// Wildcard matching.
int wildmat(const char *text, const char *pattern);

// ---------------------------------------------------------------- signals

void set_signals(void);
void reset_signals(void);
void set_signal_table(const char *table, int company);
void set_signal_rownum(const int *count);
// After each row: when a signal was recorded, prints and logs the stop
// message, logs off (rolling back) and exits 2.
void vdb_check_signal(void);
// The recorded signal (0 none).
int vdb_signal_pending(void);

// ---------------------------------------------------------------- sequential query

struct SqlQuery;
SqlQuery *sql_seq_open(const char *table, unsigned char *row_buffer, int session);
int sql_seq_exec(SqlQuery *query, int company);
int sql_seq_fetch(SqlQuery *query);
int sql_seq_close(SqlQuery *query);

// ---------------------------------------------------------------- the dump file

inline constexpr int DUMP_LINE_MAX = 30718;      // characters of a line without its newline
inline constexpr int DUMP_LINE_BUFFER = 30720;
inline constexpr int32_t DUMP_DEFAULT_SIZE = 2147483647;

enum DumpFixedWidth : int {
    cFixedCharLength = 4, cFixedShortLength = 6, cFixedLongLength = 11, cFixedFloatLength = 14,
    cFixedDoubleLength = 23, cFixedDateLength = 8, cFixedTimeLength = 14,
};

int open_dump(const char *name, const char *mode, int64_t max_size, int kind);
int write_to_dump(const void *bytes, int length);
int mark_dump_oke(void);
int read_from_dump(char *buffer, int length);
int read_from_dump_nbytes(char *buffer, int length);
int check_dump(void);
int remove_dump(const char *name);
void close_dump(void);
int32_t handle_seq_size_arg(const char *text);
int write_pre_header(int version, int separator, int fixed);
int read_pre_header(int *version, int *separator, int *fixed);
int dump_ddfl(const char *table);
int read_dump_line(char *buffer, int size);
int read_dump_nbytes(char *buffer, int size);
int skip_recs(char *buffer);
// The end flag of the line readers: 1 while data was read.
extern int dump_data_read;
// Whether the open dump is an old one, and the system error of the last
// failed write (EFBIG for a file too large).
int dump_is_old(void);
int dump_last_errno(void);
// The file the reader currently reads (for messages).
const char *dump_current_name(void);
// The length of the line read last, and whether it was longer than the
// reader's buffer (then consumed whole and returned empty).
int dump_last_line_length(void);
int dump_line_was_overlong(void);
// A dump being written: flushed and forced to the disk (sync_dump), or
// closed with the result of its last flush (finish_dump). 1 on success.
int sync_dump(void);
int finish_dump(void);

// Row text. The fixed switch of conv_to_aski.
extern int Dump_fixed;
int conv_to_aski(DdColumn *const *columns, const unsigned char *row, int separator);
// The row line (without the newline) conv_to_aski would write, into out
// (DUMP_LINE_BUFFER bytes); its length, or -1 for a bad value or a line past
// DUMP_LINE_MAX.
int format_row_line(DdColumn *const *columns, const unsigned char *row, int separator, int fixed, char *out);
// end: the end of the line (row lines of the zero separator hold zero bytes).
char *aski_to_normal(const DdColumn *column, char *position, char *end, unsigned char *row, int separator,
                     int multibyte, int hex);
char *old_aski_to_normal(const DdColumn *column, char *position, char *end, unsigned char *row, int separator);
// A whole row line (length bytes) of a version 1 to 3 (or, with old set, an
// old) dump into the row; 0, or -1 when the row is corrupt (a missing or
// extra value, a bad escape, a fixed line of the wrong length).
int parse_row_line(DdColumn *const *columns, char *line, int length, unsigned char *row, int separator, int version,
                   int fixed, int old);
int fixed_row_len(DdColumn *const *columns);
int compat_fixed_row_len(DdColumn *const *columns);
// Number text of a float (digits 9) or double (17).
void dbl2str(double value, int digits, int fixed, char *out);

int init_dump_progress(void);
double dump_progress(void);
