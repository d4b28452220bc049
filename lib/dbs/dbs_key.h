// Column data and key encodings of a Level-1 driver.
//
// The driver searches rows through keys it builds itself: every value type
// becomes a string of bytes (raw family) or of upper-case hexadecimal
// characters (hex family) whose plain byte order is the order of the values,
// so that the database compares keys as strings. These layouts are stored in
// the databases' key and hash columns: they are a storage format and must
// not change by a single byte.
//
// Invariants:
//  - every number passes through its numeric string first: a sign ('.' for
//    zero and positive values, '-' for negative ones) and zero-padded decimal
//    digits, each digit of a negative value replaced by 9 - digit;
//  - the raw encoders add the key base byte B (modulo 256) to every byte of
//    characters, dates, times and numbers; the low filler is B, the high
//    filler 0xFF, and the inverse maps a complement of 0 to B, so that
//    fillers bracket every key and its inverse;
//  - the encoders write straight into the caller's buffer, allocate nothing,
//    and return the number of bytes (raw) or characters (hex) written.
#pragma once

#include <cstdint>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"

// ---------------------------------------------------------------- encoders
// One family of key encoders; destination first.
struct DbsKeyEncoders {
    int (*hash_set)(unsigned char *destination, int n, int kind);   // kind 4 low filler, else high
    int (*str_to_key)(unsigned char *destination, const unsigned char *source, int n);
    int (*char_to_key)(unsigned char *destination, int byte);
    int (*date_to_key)(unsigned char *destination, int32_t day_number);
    int (*time_to_key)(unsigned char *destination, int32_t utc_seconds);
    int (*numstr_to_key)(unsigned char *destination, const char *numeric_string);
    int (*key_inverse)(unsigned char *destination, const unsigned char *source, int n);
    int (*key_copy)(unsigned char *destination, const unsigned char *source, int n);
    int (*key_copy2)(unsigned char *destination, const unsigned char *source, int n);
};
extern const DbsKeyEncoders dbs_raw_key_encoders;
extern const DbsKeyEncoders dbs_hex_key_encoders;
// The family dbs_init_data chose (raw until then).
const DbsKeyEncoders *dbs_key_encoders(void);
// The key base byte dbs_init_data took.
int dbs_key_base(void);

int hash_set_raw(unsigned char *destination, int n, int kind);
int hash_set_hex(unsigned char *destination, int n, int kind);
int str_to_raw(unsigned char *destination, const unsigned char *source, int n);
int str_to_hex(unsigned char *destination, const unsigned char *source, int n);
int char_to_raw(unsigned char *destination, int byte);
int char_to_hex(unsigned char *destination, int byte);
int date_to_raw(unsigned char *destination, int32_t day_number);
int date_to_hex(unsigned char *destination, int32_t day_number);
int time_to_raw(unsigned char *destination, int32_t utc_seconds);
int time_to_hex(unsigned char *destination, int32_t utc_seconds);
int numstr_to_raw(unsigned char *destination, const char *numeric_string);
int numstr_to_hex(unsigned char *destination, const char *numeric_string);
int rawinv(unsigned char *destination, const unsigned char *source, int n);
int hexinv(unsigned char *destination, const unsigned char *source, int n);   // 2n characters
int rawcpy(unsigned char *destination, const unsigned char *source, int n);
int hexcpy(unsigned char *destination, const unsigned char *source, int n);   // 2n characters
// 2 hex digits per byte; returns 2n.
int raw_to_hex(unsigned char *destination, const unsigned char *source, int n);

// ---------------------------------------------------------------- numeric strings
// Room: 7 bytes for a short, 12 for a long, before + after + 3 for a float.
int short_to_string(char *destination, int16_t value);
int long_to_string(char *destination, int32_t value);
// 0, or 1 when the value does not fit its digits and became the largest
// numeric string of its form (all digits 9, with its sign).
int float_to_string(double value, char *destination, int digits_before, int digits_after);

// ---------------------------------------------------------------- rows and keys
// The DBMS layer's fill operation of one column: value null asks for the
// layer's own filler of that mode (unique information of a search limit).
typedef int (*DbsFillColumnOp)(DbsColumn *column, unsigned char *buffer, const unsigned char *value, int mode);

// The row record a DBMS layer hands to the fillers: its row image, the
// table's dictionary, the index to fill, one destination buffer per DBMS
// column in column order (real, hash, pseudo), and its fill operation (the
// function-table slot's generic form cannot carry the value and the mode).
struct DbsRowRecord {
    DbsAttachedTable *table;
    DbsTableDD *dictionary;
    const unsigned char *row;
    DbsIndex *index;
    unsigned char **buffers;
    DbsFillColumnOp fill_column;
};

// Encodes the column value at `source` (row layout) into `destination`:
// bytes or characters written, -1 on error.
int gen_hash_part(const DbsColumn *column, unsigned char *destination, const unsigned char *source);
// The DBMS form of an index key: key mode and unique mode 1 from the row,
// 4 low filler, other values high filler (hashed indexes; the layer's
// fill_column gets the modes of other indexes). 0 or -1.
int fill_key(DbsRowRecord *row, DbsIndex *index, int key_mode, int unique_mode);
// fill_key, then the key goes to the driver log (class ROW).
int dbs_fill_key(DbsRowRecord *row, DbsIndex *index, int key_mode, int unique_mode);
// Every real column of the row, then every hashed key.
int dbs_fill_row(DbsRowRecord *row);
void log_dbskey(const DbsRowRecord *row, const DbsIndex *index);

// ---------------------------------------------------------------- text conversion
// Mode 0 converts the source up to its first zero byte; mode 1 (lowest) and
// any other mode (highest) convert a work area of source-length bytes of the
// locale's lowest or highest character. The converted length, 0 with 205.
int dbs_zss_2_external(int mode, char *destination, const char *source, int destination_size, int source_length);
// The converted length, or the conversion's negative result with 205.
int dbs_external_2_zss(char *destination, const char *source, int destination_size, int source_size);
