// Object symbol records, the flag table and the readers of the virtual
// machine.
//
// A symbol or function record of a compiled object starts with one byte, an
// index into the flag table `_flags` (the attribute table of the object
// format in SymbolFlags bits, WIDTH16 = 0x2000 and WIDTH32 = 0x1000); the
// rest of the record is what the flags call for:
//   FUNCTION  u32 code offset (FUNCTION|EXTERN: the DLL number);
//   DD_NAME   nothing;
//   ARRAY     u8 count N (1..4), then N values (1, 2 or 4 bytes by the
//             width bits), the first read into slot N-1, the last into 0;
//   STRING    one value, the length;
//   others    nothing.
// A name that may follow a record is the loader's business.
//
// The readers trust no object: every index byte is checked against the
// table, every count against its limit and every byte against the end of
// the data at hand. A damaged record is refused (-1, or null) with the
// fatal run-time error "corrupted object (%s)" naming the object set with
// `obj_set_reading_name`; no reader reads past its end.
//
// Running totals: `obj_checksum` (bytes of the object file read so far,
// reset by the loader at the start of a load) and `Rtot_bytes` (the form
// reader's total). The stream readers never stop at the end of data
// silently: they set `obj_read_error`, which only the caller clears.
//
// The byte length of an instruction is `sizeof_instruction` of the shared
// instruction table (headers/itab.h), and its checked form
// `itab_instruction_length` for code that has not been walked yet.
#pragma once

#include <cstdint>

#include "headers/itab.h"
#include "mir/mir/value.h"

struct Stream;
struct ObjectInProcess;

// Width bits of the flag table entries (file only; never in a loaded cell).
constexpr uint32_t SYM_WIDTH16 = 0x2000;
constexpr uint32_t SYM_WIDTH32 = 0x1000;

// One entry of an instance's function table. `code` holds the code offset
// as read (the loader adds the code base); 0 for an external function until
// it is linked.
struct DllFunctionEntry {
    const char *name;
    uint32_t flags;
    unsigned char *code;
    intptr_t word;
    uint16_t library;            // external function: 1-based used-DLL number
    ObjectInProcess *owner;
    int32_t number;
};

// ----------------------------------------------------------- flag table
extern uint32_t _flags[256];
extern int _no;
// One building step: mask 0 adds bit; otherwise every entry holding mask
// (and, with exclude, not all of exclude) is extended by bit. Past 256
// entries "_flags overflow %d\n" is logged and -1 returned.
int add_object_flag(uint32_t mask, uint32_t exclude, uint32_t bit);
// Builds the table (238 entries); returns the count. Idempotent.
int init_object_flags(void);
// Index of that exact flag word, or -1 after the fatal run-time error
// "Unknown flag %011o\n".
int search_flag(uint32_t flags);

// ----------------------------------------------------------- totals, errors
extern uint32_t obj_checksum;
extern uint32_t Rtot_bytes;
// Set to 1 by a stream reader that met the end of data or a read error.
extern int obj_read_error;
// Names the object in the "corrupted object (%s)" report (null: none).
void obj_set_reading_name(const char *name);

// ----------------------------------------------------------- primitive readers
// Most significant byte first. At the end of data they set obj_read_error
// and return -1 (read_obj_char, read_obj_short, read_short) or the value of
// the bytes that were there.
int read_obj_char(Stream *stream);
int read_obj_short(Stream *stream);
int32_t read_obj_long(Stream *stream);
// Up to and including a NUL, at most size bytes stored (always NUL-
// terminated); bytes beyond are read and counted but dropped. Returns the
// text length, or -1 (obj_read_error) when the data ended before the NUL.
int read_obj_string(Stream *stream, char *buffer, int size);
// Bytes read (short at the end of data, obj_read_error set).
int read_obj_block(void *buffer, int length, Stream *stream);
int read_string(Stream *stream, char *buffer, int size);
// Adds the 16-bit value (not its bytes) to Rtot_bytes.
int read_short(Stream *stream);
// n 16-bit values, no total; 0 or -1.
int read_nshorts(Stream *stream, int16_t *array, int n);
int32_t read_long(Stream *stream);
int read_blok(Stream *stream, void *buffer, int length);

// ----------------------------------------------------------- symbol readers
// Each fills the flags, dimension count, size and (arrays) the dimension
// descriptor of a cell, clears its value and data pointers, and returns 0,
// or -1 for a damaged record (cell then unspecified but safe to drop).
int read_symbol(Stream *stream, VmValueCell *cell);       // Rtot_bytes
int read_obj_symbol(Stream *stream, VmValueCell *cell);   // obj_checksum
// Over memory [address, end): the address after the record, or null.
const unsigned char *shm_read_symbol(const unsigned char *address, const unsigned char *end,
                                     VmValueCell *cell);
// Over memory, advancing *cursor; FUNCTION values are passed over, not read.
int read_symbol_from_core(const unsigned char **cursor, const unsigned char *end,
                          VmValueCell *cell);
// Advances *cursor over one record and leaves its flag word in scratch.
int skip_symbol_from_core(const unsigned char **cursor, const unsigned char *end,
                          VmValueCell *scratch);
// The flag word of the record's index, 0 for an index beyond the table.
uint32_t read_symbol_flag_from_core(const unsigned char *address);
// One function record (5 bytes) into entry; 0 or -1.
int read_function_from_core(const unsigned char **cursor, const unsigned char *end,
                            DllFunctionEntry *entry);
// Rewrites the length of a STRING record (the string length of a string
// array) with `length` in the record's width; a dictionary type 14 under a
// locale other than ISO 8859-1 first switches the index to the same flags
// plus ZSS_STRING. 0 done or left alone (DD_NAME, other kinds), -1 for a
// damaged record or a length that does not fit the record's width.
int patch_symbol_in_core(unsigned char *record, const unsigned char *end, int length, int type);
// 0 when the record's declaration is compatible with the existing cell,
// 1 otherwise (messages on the display; a damaged record is incompatible).
int compare_ext_symbol_in_core(VmValueCell *existing, const unsigned char *record,
                               const unsigned char *end);
