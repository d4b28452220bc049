// Value cells and the value interface of the virtual machine.
//
// Every value a 4GL program handles lives in a `VmValueCell`: a declared
// variable, an element or substring view of one, or the temporary cell of an
// evaluation-stack entry. Built-in functions of every subsystem take their
// arguments and give their results only through the functions below; they
// never decode a cell themselves.
//
// Calling convention of a built-in `int f(int argc)`: argument 1 is the cell
// of the top stack entry, argument k the cell k-1 entries above it
// (`vm_arg(k)`); the result is written into the top entry with
// `vm_result_long`, `vm_result_double`, `s_assign_top` or `mbs_assign_top`.
//
// Every function here is total: it is defined for every cell kind, a null
// cell included. Misuse never crashes and never jumps out of the caller:
//   - a kind the operation does not accept raises the fatal run-time error
//     "Illegal type (%o %s) name '%s' in %s" and yields the neutral result;
//   - an indirect cell (STRING, POINTER or ARRAY set) whose data pointer is
//     null raises "Zero pointer: name '%s' in %s", sets CPU_ERROR, ends the
//     slice and yields the neutral result;
//   - a null cell counts as a zero pointer.
// Neutral results: 0 for longs, 0.0 for doubles, -1 for status returns and
// an empty text for text buffers. Both errors go through `mul_vsh_error`,
// which reports and returns.
//
// Layout of a cell on x86-64 (56 bytes):
//   offset  0  value, 16 bytes: a LONG's int32 in bytes 0..3, a DOUBLE's
//              IEEE double in bytes 0..7, or for an indirect cell two
//              pointers: the data pointer (bytes 0..7) and the base
//              (bytes 8..15). The value of a 32-bit build held both pointers
//              in 8 bytes; here it grows to 16 so that both fit.
//   offset 16  data end (pointer), 24 extra word (int32, carried, never
//              read), 28 dimension count (int16), 32 flags (uint32
//              SymbolFlags), 36 size (int32), 40 hash link, 48 name.
// Base: for a declared ARRAY the address just past its dimension
// descriptor; for a view the start of the whole array or string; for a
// plain STRING its data.
//
// Dimension descriptor of an ARRAY: one {stride, count} pair of int32 per
// dimension, in dimension order, ending exactly at the base. The last
// stride is 1 and each earlier stride the product of the counts after it.
// For a string array the last pair is the string itself ({1, length}, for a
// ZSS string {1, width x length}), so the strides of the other dimensions
// count bytes. In 4GL notation the string length is written first.
//
// The string scratch area (VM_SCRATCH_SIZE bytes of the CPU state) holds the
// texts this interface makes: they stay valid until the interpreter resets
// its free pointer. Nothing is written past the area's end: a text that
// does not fit is shortened to the room that is left.
#pragma once

#include <cstdint>

#include "mir/mir/process.h"

struct HashTable;

// The flag word of a cell. The value kind is the three low bits; with
// POINTER the four low bits, with ARRAY the five low bits.
enum SymbolFlags : uint32_t {
    SYM_LONG = 0x1,          // 32-bit signed integer
    SYM_DOUBLE = 0x2,        // 64-bit double
    SYM_STRING = 0x4,        // byte string of `size` bytes
    SYM_POINTER = 0x8,       // value points at data elsewhere (views, linked scalars)
    SYM_ARRAY = 0x10,        // has a dimension descriptor
    SYM_FIXED = 0x20,        // assignment fills the rest with blanks (else zero bytes)
    SYM_DD_NAME = 0x40,      // named after a dictionary field; storage comes with the table
    SYM_FUNCTION = 0x80,     // function symbol; value = code offset
    SYM_EXTERN = 0x100,      // external variable shared between processes
    SYM_BASED = 0x200,       // no storage of its own
    SYM_COMMON = 0x400,      // common variable shared by name
    SYM_COMBINED = 0x800,    // combined field (dictionary type 13)
    SYM_EXPR = 0x1000,       // substring view made by set_point, or an expression result
    SYM_NOT_FIXED = 0x2000,  // assignment leaves the rest of the string alone
    SYM_ZSS_STRING = 0x4000, // ZSS multibyte string; size in bytes (width x length)
    SYM_TABLE = 0x8000,      // external the loader does not create at load
    SYM_NO_TRAILING = 0x40000, // as a copy source: its trailing blanks are not copied
};
constexpr uint32_t SYM_KIND = 0x7;
constexpr uint32_t SYM_KIND_POINTER = 0xF;
constexpr uint32_t SYM_KIND_ARRAY = 0x1F;
// Bits that make a cell indirect (its value is a data pointer).
constexpr uint32_t SYM_INDIRECT = SYM_STRING | SYM_POINTER | SYM_ARRAY;

struct VmValueCell {
    union {
        int32_t l;
        double d;
        struct {
            char *data;
            char *base;
        } p;
    } value;
    char *data_end;
    int32_t extra;
    int16_t dims;
    uint32_t flags;
    int32_t size;
    VmValueCell *hash_link;
    const char *name;
};
static_assert(sizeof(VmValueCell) == 56, "cell layout documented above");

// One entry of the evaluation stack: the cell in use (a variable's own cell
// or `temp`) and the entry's temporary cell.
struct VmStackEntry {
    VmValueCell *cell;
    VmValueCell temp;
};

// The shared empty string that names unnamed cells and temporaries.
extern const char vm_empty_name[];

// ----------------------------------------------------------- arguments
// Cell of argument k (1-based, at most the built-in's argc) of the running
// built-in: the top entry's cell for k = 1. Null when there is no stack.
VmValueCell *vm_arg(int k);
// First pair of the descriptor of an ARRAY cell (null for other cells or
// a missing descriptor).
const int32_t *vm_dims_pairs(const VmValueCell *cell);

// ----------------------------------------------------------- reading
// LONG as is, DOUBLE truncated towards zero, STRING parsed base 10 after
// leading blanks (trailing blanks dropped, at most 8190 bytes), stopping at
// the first non-digit, saturating on overflow.
int32_t get_lval(VmValueCell *cell);
// LONG widened, DOUBLE as is, STRING by vorn_atof.
double get_dval(VmValueCell *cell);
// The value as text without copying where it can: *text and *length.
// Numbers are formatted into the scratch area (doubles with 6 decimals).
// Mode 0: a string is handed out in place (maybe without a NUL within
// *length) and numeric text is not reserved. Mode != 0: strings already
// NUL-terminated in the scratch area (mode 2 also: among the string
// constants) are handed out in place; others are copied there with a NUL
// and *length becomes the copied length; the scratch free pointer moves past
// every text written. 0, or -1 (illegal type, zero pointer: empty text).
int get_sval(VmValueCell *cell, char **text, int *length, int mode);
// Copies the value as text into buffer (always NUL-terminated, at most
// size-1 bytes). Mode bits: 1 drop trailing blanks, 2 no cut warning,
// 4 doubles as "%.*e" with precision 15. 0 fitted, 1 a non-blank byte was
// cut (warning "Possible cut of in _get_sval(%.32s)" on the display unless
// mode 2), -1 illegal type or zero pointer.
int _get_sval(VmValueCell *cell, char *buffer, int size, int mode);
// An ARRAY cell sharing a bit with expected_flags, with expected_dims
// dimensions: *data and counts[0..dims-1] (internal order). -1 with the
// fatal error "Not an array" or "Type mismatch" otherwise.
int get_aval(VmValueCell *cell, char **data, uint32_t expected_flags, int expected_dims,
             int32_t *counts);
// Number of dimensions with their counts: an ARRAY its counts (counts
// needs room for 255 entries), a plain STRING 1 with its size, else 0.
// In 4GL notation a string array gives its string length first.
int _get_dims(VmValueCell *cell, int32_t *counts, int notation);
int get_dims(VmValueCell *cell, int32_t *counts);
int get_dims_4GL_notation(VmValueCell *cell, int32_t *counts);
// Address and byte size of a cell's data, by its five low flag bits; -1
// for other kinds.
int get_adrs_and_size(VmValueCell *cell, char **address, int32_t *bytes);

// ----------------------------------------------------------- writing
// All return 0 (also after reporting an illegal type or a zero pointer).
int put_lval(VmValueCell *cell, int32_t value);
int put_dval(VmValueCell *cell, double value);
// length -1: the text's own length; a null text is empty.
int put_sval(VmValueCell *cell, const char *text, int length);
// As put_sval, a STRING target filled by _Unicpy (zero bytes are data).
int put_unival(VmValueCell *cell, const char *text, int length);

// The string assignment rule: at most the target's size bytes, stopping at
// the text's NUL; overlap handled; a ZSS target never ends in part of a
// four-byte character; the rest filled with blanks (FIXED), zero bytes, or
// left alone (NOT_FIXED); a substring view first turns the zero bytes just
// before it into blanks and becomes FIXED. Source flag bit 0x40000: the
// text's trailing blanks are not copied. A target that is not a STRING or
// has no data is left alone.
void __Strcpy(VmValueCell *target, const char *text, int length, uint32_t source_flags);
void _Strcpy(VmValueCell *target, const char *text, int length);
// The same for data that may hold zero bytes: the forward copy takes
// exactly n bytes and the ZSS end rule is not applied.
void __Unicpy(VmValueCell *target, const char *text, int length, uint32_t source_flags);
void _Unicpy(VmValueCell *target, const char *text, int length);
void handle_front_before_copy(VmValueCell *cell);
void handle_end_after_copy(VmValueCell *cell, int length);

// ----------------------------------------------------------- results
// The top entry becomes its temporary cell holding the result. A text
// inside the scratch area is used in place; other texts are copied there.
// length -1: the text's length.
void vm_result_long(int32_t value);
void vm_result_double(double value);
void s_assign_top(const char *text, int length);
void mbs_assign_top(const char *text, int length, int zss);

// ----------------------------------------------------------- names
VmValueCell *get_symbol(const char *name);
int32_t nget_lval(const char *name);
// buffer must hold the named cell's text and a NUL (its size + 1 bytes).
void nget_sval(const char *name, char *buffer);
void nput_lval(const char *name, int32_t value);
void nput_sval(const char *name, const char *text);
void nput_dval(const char *name, double value);
// Quick-access slots 0..127 of the current process (other n: as empty).
int32_t qget_lval(int n);
void qget_sval(int n, char *buffer);
void qput_sval(int n, const char *text);
void qput_lval(int n, int32_t value);
int get_qid(const VmValueCell *cell);

// ----------------------------------------------------------- views, links
// Makes view designate part of array; every index is 1-based and must lie
// within its dimension, else -1 and the view is untouched.
//   numeric array: indexes[0..dims-1] select one element; the view is
//     LONG|POINTER or DOUBLE|POINTER, size = elements from it to the end;
//   string array: indexes[0] the position in the string, indexes[1..dims-1]
//     the array indexes, indexes[dims] the wanted length (>= 0); the view has
//     the array's flags without ARRAY and COMBINED, plus POINTER;
//   plain string: indexes[0] the position, indexes[1] the wanted length; the
//     view has the string's flags plus EXPR (a substring view).
// A string view's size is the wanted length, at most the rest of the string.
int set_point(VmValueCell *view, VmValueCell *array, const int32_t *indexes);
// Makes target share source's storage. 0, -1 an address cannot be taken,
// -2 types differ, -3 sizes or dimensions differ.
int link_symbols(VmValueCell *target, VmValueCell *source, int mode, uint32_t ignored_flags);

// ----------------------------------------------------------- change checks
struct VmChangeCheck;
int add_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck **entry);
int validate_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck *entry);
int restore_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck *entry);
int drop_change_check(ProcessHeader *proc, int list, VmValueCell *cell);
int on_change_check(VmValueCell *cell);
int off_change_check(VmValueCell *cell);
int change_check(VmValueCell *cell);
int cc_not_curr(VmValueCell *cell);

// ----------------------------------------------------------- buckets
// One queued message; allocated in one block with its data and name.
struct VmsBucket {
    char *data;
    char *name;       // null when none
    int32_t type;
    int32_t id;
    VmsBucket *next;
    int32_t length;
};
struct VmsBucketQueue {
    VmsBucket *first;
    VmsBucket *last;
};
int put_bucket(VmsBucketQueue *queue, const char *data, const char *name, int type,
               int memory_id, int id, int length);
int get_bucket(VmsBucketQueue *queue, int *type, char *buffer, int buffer_size,
               char *name_buffer, int name_size, int wanted_id, int *length);
// The steps of the two: a made bucket appended to a queue; the first bucket
// whose id matches (0 any, > 0 that id, < 0 any id up to its negation)
// unlinked, or null; a bucket's text copied into a buffer of buffer_size
// (> 0) bytes, cut to buffer_size - 1 and ended by a zero: its length.
void queue_bucket(VmsBucketQueue *queue, VmsBucket *bucket);
VmsBucket *take_bucket(VmsBucketQueue *queue, int wanted_id);
int bucket_text(const VmsBucket *bucket, char *buffer, int buffer_size);
// A bucket's text, at most `max` bytes and up to a zero byte, as the
// built-in's string result: copied once, into the string scratch area.
void bucket_text_result(const VmsBucket *bucket, int max);

// ----------------------------------------------------------- process memory
void *_id_malloc(long n);
void *_id_calloc(long count, long size);
void *_id_malloc_wf(long n);
void *_id_calloc_wf(long count, long size);
char *_id_strsave(const char *text);
char *_id_strsave_wf(const char *text);
void exit_proces(void);
const char *get_exit_val(ProcessHeader *proc);
void free_exit_val(ProcessHeader *proc);
int set_new_compnr(int company);
int fmt_date(int32_t date, char *buffer, int style, const char **layout);

// ----------------------------------------------------------- dictionary types
struct DdDomain;
struct DdColumn;
uint32_t conv_to_symflag(int type);
uint32_t symflag_of_domain(const DdDomain *domain);
uint32_t symflag_of_column(const DdColumn *column);

// ----------------------------------------------------------- errors, dumps
// The fatal run-time error of the current process: reports and returns
// (defined with the process built-ins, bi_process.h).
void mul_vsh_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void zero_error_handler(const VmValueCell *cell, const char *operation);
// "|LONG|ARRAY..." for the bits of flags, "" for none; a static buffer.
const char *print_flags(uint32_t flags);

// ----------------------------------------------------------- argument built-ins
int vis_get_argc(int argc);
int vis_get_long_arg(int argc);
int vis_get_double_arg(int argc);
int vis_get_string_arg(int argc);
int vis_get_arg_type(int argc);
int vis_put_long_arg(int argc);
int vis_put_double_arg(int argc);
int vis_put_string_arg(int argc);
