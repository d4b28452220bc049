// Compiled character-set file: the writer and the reader of the binary file
// "lib/zss_c<release>" below the installation root, which holds the whole
// character-set table (`ZssSetTable`) that the character-set compiler built.
//
// Format (all integers most significant byte first; a string is its bytes
// and one zero byte):
//   file header, 836 bytes: version 10 (16 bits), set count (16 bits), 832
//       zero bytes;
//   per defined set, ascending by number: set number, allocation count and
//       longest native character (16 bits each), name, description;
//   per allocation: first, last, zss_first, zss_last, intrinsic_first,
//       intrinsic_last (32 bits each), bytes, setno (16 bits each), store
//       (32), in_kind, out_kind (16 each), in_operand, out_operand (32 each),
//       in_text, out_text.
//
// Invariants: the reader builds a new table aside and makes it the table in
// use only when the whole file was read and found sound, so a failed read
// leaves the previous table in force. A set number above 255, a repeated set
// number, more sets than slots, a string longer than 1035 bytes, a record cut
// short by the end of the file or counts that the file cannot hold are
// refused as a damaged file. Compiled expressions are never stored; the
// reader compiles the texts again with the memory of the rest of the table.
#pragma once

#include <cstdint>

struct Stream;

enum {
    ZSS_CFILE_VERSION = 10,
    ZSS_CFILE_HEADER_SIZE = 836,
    ZSS_CFILE_STRING_MAX = 1035,   // longest string read back, zero byte not counted
};

// Writes the table `zss` to `path`: 0, or -1 when the file cannot be opened,
// written or closed.
int ZSSwrite_compiled_data(const char *path);
// Reads the table from `path` (relative to the installation root), into the
// shared-memory area when `to_shared` is set; `verbose` prints progress on
// standard error. On success makes it `zss` and returns 0; else -1.
int ZSSread_compiled_data(const char *path, int to_shared, int verbose);

// 32-bit values of the file, high byte first. r_ulong gives 0xFFFFFFFF at
// the end of the data (the stream's end-of-file flag tells it apart).
int w_ulong(Stream *stream, uint32_t value);
uint32_t r_ulong(Stream *stream);

// The steps of the writer and the reader, each on the module's current
// stream (and, for the reader, on the table being read). The writers return
// -1 for a write error, the readers -1 for a damaged record.
int write_hdr_format(void);
int read_hdr_format(void);             // -2 for a version other than 10
int write_cs_hdr_format(int n);
int read_cs_hdr_format(void);          // the set number read, or -1
int write_cs_alloc_format(int n, int i);
int read_cs_alloc_format(int n, int i);
int create_sorted_oalloc(int n);       // by_zss_code of set n
int create_sorted_ialloc(int n);       // by_font_code of set n
// Orders of the sorted arrays (qsort comparisons over allocation pointers).
int qcmp(const void *a, const void *b);
int qicmp(const void *a, const void *b);
// Strings of the file; READ_STRING returns a ZSSstrsave copy, or null for a
// damaged or over-long string.
int WRITE_STRING(Stream *stream, const char *text);
char *READ_STRING(Stream *stream);
