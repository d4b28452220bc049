// The value interface of the virtual machine (see value.h): reading,
// converting and writing value cells, results of built-ins, named and
// predefined variables, views and links, change checks, the bucket queue,
// process-tagged allocation and the argument built-ins.
//
// Invariants: no function leaves its caller by a jump and none writes
// outside a cell's data (size bytes from its data pointer) or past the end
// of the string scratch area; every error path yields the neutral result.
#include "mir/mir/value.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/mir_roles.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/xml_listen.h"
#include "mir/mir/sched.h"
#include "mir/mir/vm_debug.h"

// Reads, converts and writes value cells by switching on their kind flags: a long or double sits
// in the cell itself or behind its data pointer, a string behind the pointer with a size. Texts
// made on the way go to the scratch area at _cpu.scratch_free, and the result functions hang them
// on the top stack entry without a second copy. A built-in therefore has to read its arguments
// before it sets a result, which takes over the cell of argument 1. The address of vm_empty_name
// also serves as the mark of an empty text that was not allocated, which free_exit_val relies on.
const char vm_empty_name[] = "";


// Texts made when there is no process yet (no scratch area of its own).
static char val_spare_scratch[VM_SCRATCH_SIZE];

// ------------------------------------------------------------- errors

static const char *val_name(const VmValueCell *cell)
{
    return cell && cell->name && cell->name[0] ? cell->name : "<noname>";
}

// Ends the slice of the current process after an error: the ticks used so
// far are charged to it and the running built-in is recorded.
static void val_end_slice(void)
{
    // Charging comes before the slice is cleared: with a slice_length of 1000 and 400 ticks left,
    // 600 are added to used_ticks. A second error in the same slice finds the slice at 0 and
    // charges nothing more.
    _cpu.status |= CPU_ERROR;
    if (proces_header && _cpu.slice > 0 && proces_header->slice_length > _cpu.slice)
        proces_header->used_ticks += proces_header->slice_length - _cpu.slice;
    _cpu.slice = 0;
    _cpu.interrupted = _cpu.builtin;
}

void zero_error_handler(const VmValueCell *cell, const char *operation)
{
    // A zero pointer ends the slice of the process as well as being reported; val_illegal_type
    // reports without ending it. The cell may be null here, because val_name then supplies
    // "<noname>".
    val_end_slice();
    mul_vsh_error("Zero pointer: name '%s' in %s", val_name(cell), operation);
}

static void val_illegal_type(const VmValueCell *cell, const char *operation)
{
    uint32_t flags = cell ? cell->flags : 0;
    mul_vsh_error("Illegal type (%o %s) name '%s' in %s", flags, print_flags(flags),
                  val_name(cell), operation);
}

// True when the cell can be read: not null and, when indirect, with data.
static bool val_usable(const VmValueCell *cell, const char *operation)
{
    // The data pointer is looked at only for cells flagged SYM_INDIRECT. Callers return their
    // neutral value at once on false, since the error has already been reported here.
    if (!cell || ((cell->flags & SYM_INDIRECT) && !cell->value.p.data)) {
        zero_error_handler(cell, operation);
        return false;
    }
    return true;
}

struct FlagName {
    uint32_t bit;
    const char *name;
};
// The table order is the order in the printed text: SYM_LONG with SYM_POINTER gives
// "|LONG|POINTER". All names together take 127 characters, so they fit the 256 bytes in
// print_flags; a new name has to keep that sum below the buffer size.
static constexpr FlagName val_flag_names[] = {
    {SYM_LONG, "|LONG"},         {SYM_DOUBLE, "|DOUBLE"},     {SYM_STRING, "|STRING"},
    {SYM_POINTER, "|POINTER"},   {SYM_ARRAY, "|ARRAY"},       {SYM_FIXED, "|FIXED"},
    {SYM_DD_NAME, "|DD_NAME"},   {SYM_FUNCTION, "|FUNCTION"}, {SYM_EXTERN, "|EXTERN"},
    {SYM_BASED, "|BASED"},       {SYM_COMMON, "|COMMON"},     {SYM_COMBINED, "|COMBINED"},
    {SYM_EXPR, "|EXPR"},         {SYM_NOT_FIXED, "|NOT_FIXED"},
    {SYM_ZSS_STRING, "|ZSS_STRING"}, {SYM_TABLE, "|TABLE|ALLOCATED"},
};

const char *print_flags(uint32_t flags)
{
    // The buffer is shared by all calls, so a returned text lasts until the next call, and two
    // calls within one message would both show the later text.
    static char text[256];
    text[0] = '\0';
    for (const FlagName &f : val_flag_names)
        if (flags & f.bit) std::strcat(text, f.name);
    return text;
}

// ------------------------------------------------------------- scratch area

static char *val_scratch_base(void)
{
    // Sets up the spare area on first use when no scratch area has been assigned, so that the
    // functions below can rely on a base and a free pointer.
    if (!_cpu.scratch_base) {
        _cpu.scratch_base = val_spare_scratch;
        _cpu.scratch_free = val_spare_scratch;
    }
    // A free pointer exactly at the end is accepted and means that the area is full. One outside
    // the area is set back to the start, after which new texts overwrite the earlier ones.
    if (_cpu.scratch_free < _cpu.scratch_base ||
        _cpu.scratch_free > _cpu.scratch_base + VM_SCRATCH_SIZE)
        _cpu.scratch_free = _cpu.scratch_base;
    return _cpu.scratch_base;
}

static bool val_in_scratch(const char *p)
{
    // The range is half open. Callers that want to use a text in place test both its start and the
    // position after its last byte, so that the closing NUL lies in the area as well.
    char *base = val_scratch_base();
    return p >= base && p < base + VM_SCRATCH_SIZE;
}

// Room left at the free pointer, the final NUL included.
static int val_scratch_room(void)
{
    char *base = val_scratch_base();
    return int(base + VM_SCRATCH_SIZE - _cpu.scratch_free);
}

// Copies at most `length` bytes of text (stopping at a NUL) to the free
// pointer with a NUL, shortened to the room left; *copied gets the count.
// The free pointer moves past the text when `reserve` is set.
static char *val_scratch_put(const char *text, int length, bool reserve, int *copied)
{
    // The base is asked for first because that call sets or repairs scratch_free; reading the
    // pointer before it could give null or an address outside the area.
    char *out = (val_scratch_base(), _cpu.scratch_free);
    int room = val_scratch_room() - 1;
    int n = 0;
    // With the free pointer at the end of the area the room is 0, minus one for the NUL gives -1,
    // and not even an empty text fits. A static byte is handed out instead and cleared again each
    // time, as the caller gets it as writable memory.
    if (room < 0) {
        static char empty[1];
        empty[0] = '\0';
        *copied = 0;
        return empty;
    }
    if (length > room) length = room;
    if (text) {
        const void *nul = std::memchr(text, 0, size_t(length > 0 ? length : 0));
        n = nul ? int(static_cast<const char *>(nul) - text) : (length > 0 ? length : 0);
        // The source may itself lie in the scratch area and overlap the free pointer, hence
        // memmove. The NUL is looked for before anything is moved.
        std::memmove(out, text, size_t(n));
    }
    out[n] = '\0';
    // With "42" put at offset 100 the NUL is at 102 and the pointer moves to 103. Without reserve
    // it stays at 100, so the next text made overwrites this one and the caller has to use it
    // straight away.
    if (reserve) _cpu.scratch_free = out + n + 1;
    *copied = n;
    return out;
}

// ------------------------------------------------------------- number texts

static int val_format_double(double value, char *out, int size, bool exact)
{
    // The exact form keeps 16 significant digits with an exponent, the other one six decimals, so
    // 1.5 becomes "1.500000". snprintf returns the length the full text needs, which is why
    // callers reduce it to their buffer size less one before they use it.
    if (exact) return std::snprintf(out, size_t(size), "%.*e", 15, value);
    return std::snprintf(out, size_t(size), "%.*f", 6, value);
}

static int32_t val_parse_long(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The sum is held in 64 bits and capped at 2147483648 after each digit, so a digit string of
    // any length cannot overflow it. The cap is one above INT32_MAX to keep "-2147483648" exact;
    // "99999999999" ends as 2147483647, "12abc" as 12 and an empty text as 0.
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return int32_t(v);
}

static int32_t val_double_to_long(double d)
{
    // The limits are tested before the cast because converting a double outside the int32 range,
    // or a NaN, is undefined in C++. Fractions are dropped towards zero: -2.7 gives -2.
    if (std::isnan(d)) return INT32_MIN;
    d = std::trunc(d);
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

// ------------------------------------------------------------- reading

int32_t get_lval(VmValueCell *cell)
{
    if (!val_usable(cell, "get_lval")) return 0;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG: return cell->value.l;
    case SYM_LONG | SYM_POINTER: return *reinterpret_cast<int32_t *>(cell->value.p.data);
    case SYM_DOUBLE: return val_double_to_long(cell->value.d);
    case SYM_DOUBLE | SYM_POINTER:
        return val_double_to_long(*reinterpret_cast<double *>(cell->value.p.data));
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER: {
        char buffer[8191];
        // Mode 1 strips trailing blanks and leaves the cut warning on. At most 8190 bytes of the
        // string take part in the number; if more text than blanks follows, _get_sval logs a
        // warning and the number comes from the front part.
        _get_sval(cell, buffer, sizeof buffer, 1);
        return val_parse_long(buffer);
    }
    default: val_illegal_type(cell, "get_lval"); return 0;
    }
}

double get_dval(VmValueCell *cell)
{
    if (!val_usable(cell, "get_dval")) return 0.0;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG: return cell->value.l;
    case SYM_LONG | SYM_POINTER: return *reinterpret_cast<int32_t *>(cell->value.p.data);
    case SYM_DOUBLE: return cell->value.d;
    case SYM_DOUBLE | SYM_POINTER: return *reinterpret_cast<double *>(cell->value.p.data);
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER: {
        char buffer[8191];
        // The string goes through the same bounded, blank-stripped and NUL-terminated copy as in
        // get_lval, because the cell's own data has a size and need not end in a NUL.
        _get_sval(cell, buffer, sizeof buffer, 1);
        return vorn_atof(buffer);
    }
    default: val_illegal_type(cell, "get_dval"); return 0.0;
    }
}

int get_sval(VmValueCell *cell, char **text, int *length, int mode)
{
    static char empty[1];
    empty[0] = '\0';
    *text = empty;
    *length = 0;
    // Text and length already stand at the empty text here, so a caller that ignores the -1 still
    // gets a valid pointer. That static byte is cleared at every call, since it is handed out as
    // writable.
    if (!val_usable(cell, "get_sval")) return -1;
    char number[400];
    int n;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG:
    case SYM_LONG | SYM_POINTER: {
        int32_t v = (cell->flags & SYM_POINTER) ? *reinterpret_cast<int32_t *>(cell->value.p.data)
                                                : cell->value.l;
        // For a number the mode decides whether the text is reserved. In mode 0 it sits at the
        // free pointer without moving it, and the next text made there replaces it.
        n = std::snprintf(number, sizeof number, "%d", v);
        *text = val_scratch_put(number, n, mode != 0, length);
        return 0;
    }
    case SYM_DOUBLE:
    case SYM_DOUBLE | SYM_POINTER: {
        double v = (cell->flags & SYM_POINTER) ? *reinterpret_cast<double *>(cell->value.p.data)
                                               : cell->value.d;
        n = val_format_double(v, number, sizeof number, false);
        if (n >= int(sizeof number)) n = int(sizeof number) - 1;
        *text = val_scratch_put(number, n, mode != 0, length);
        return 0;
    }
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER: {
        char *data = cell->value.p.data;
        int size = cell->size > 0 ? cell->size : 0;
        // Mode 0 hands out the variable's own bytes: the length is the full size with any padding,
        // and no NUL is promised after it. Callers have to work with the length and see later
        // changes of the variable.
        if (mode == 0) {
            *text = data;
            *length = size;
            return 0;
        }
        // Mode 2 also accepts a text between strings_start and strings_end without copying it,
        // provided a NUL follows it. The pointer then leads into that area, so the caller must
        // treat the text as read-only.
        if (mode == 2 && _cpu.strings_start && data >= _cpu.strings_start &&
            data + size < _cpu.strings_end && data[size] == '\0') {
            *text = data;
            *length = size;
            return 0;
        }
        // A terminated text that is already in the scratch area is used where it is. If it was not
        // reserved yet, the free pointer is moved behind its NUL; otherwise the next text would be
        // written over it.
        if (val_in_scratch(data) && val_in_scratch(data + size) && data[size] == '\0') {
            *text = data;
            *length = size;
            if (data + size >= _cpu.scratch_free) _cpu.scratch_free = data + size + 1;
            return 0;
        }
        *text = val_scratch_put(data, size, true, length);
        return 0;
    }
    default: val_illegal_type(cell, "get_sval"); return -1;
    }
}

static void val_cut_warning(const VmValueCell *cell)
{
    int pid = proces_header ? proces_header->pid : 0;
    char text[64];
    // The name is limited to 32 characters because the fixed part takes 29 before it and 2 after
    // it: 63 characters and the NUL fill the 64 bytes exactly. A longer message text needs a
    // larger buffer.
    std::snprintf(text, sizeof text, "Possible cut of in _get_sval(%.32s)\n", cell && cell->name ? cell->name : "");
    xlPutStrToLog(proces_header, text);
    // The finished text is passed as an argument to "%s", so a percent sign in it is not taken as
    // a format.
    ds_send_message(pid, DS_MSG_ERROR, "%s", text);
}

int _get_sval(VmValueCell *cell, char *buffer, int size, int mode)
{
    // The mode is a set of bits: 1 strips trailing blanks, 2 suppresses the cut warning, 4 selects
    // the exponent form for doubles. The result is -1 on an error, 1 when something other than
    // blanks was left out, and 0 otherwise. From here on the buffer is terminated on every return
    // path.
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    if (!val_usable(cell, "_get_sval")) return -1;
    char number[400];
    const char *source;
    int length;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG:
    case SYM_LONG | SYM_POINTER: {
        int32_t v = (cell->flags & SYM_POINTER) ? *reinterpret_cast<int32_t *>(cell->value.p.data)
                                                : cell->value.l;
        length = std::snprintf(number, sizeof number, "%d", v);
        source = number;
        break;
    }
    case SYM_DOUBLE:
    case SYM_DOUBLE | SYM_POINTER: {
        double v = (cell->flags & SYM_POINTER) ? *reinterpret_cast<double *>(cell->value.p.data)
                                               : cell->value.d;
        length = val_format_double(v, number, sizeof number, mode & 4);
        if (length >= int(sizeof number)) length = int(sizeof number) - 1;
        source = number;
        break;
    }
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER:
        source = cell->value.p.data;
        length = cell->size > 0 ? cell->size : 0;
        break;
    default: val_illegal_type(cell, "_get_sval"); return -1;
    }
    // One byte is kept for the NUL, so a buffer of 4 takes three characters. The copy stops
    // earlier at a NUL in the source, which ends a string shorter than its size.
    int limit = size - 1 < length ? size - 1 : length;
    bool no_warning = (mode & 2) || length <= size - 1;
    int n = 0;
    while (n < limit && source[n] != '\0') {
        buffer[n] = source[n];
        n++;
    }
    int end = n;
    if (mode & 1)
        while (end > 0 && buffer[end - 1] == ' ') end--;
    buffer[end] = '\0';
    bool cut = false;
    // Looks at what was not copied. With a 4-byte buffer, "abc   " loses blanks and returns 0,
    // while "ab cd" loses "cd" and returns 1, even though the copied part is "ab" after stripping.
    // If the copy ended at a NUL, the loop stops at once.
    for (int i = n; i < length && source[i] != '\0'; i++)
        if (source[i] != ' ') {
            cut = true;
            break;
        }
    if (!cut) return 0;
    if (!no_warning) val_cut_warning(cell);
    return 1;
}

const int32_t *vm_dims_pairs(const VmValueCell *cell)
{
    // The dimension table lies directly in front of the array's base, two int32 per dimension:
    // first the step between neighbours, then the element count. For two dimensions it starts 16
    // bytes before the base. The table is found from base and not from data, and null means that
    // there is none to read.
    if (!cell || !(cell->flags & SYM_ARRAY) || !cell->value.p.base || cell->dims < 1) return nullptr;
    return reinterpret_cast<const int32_t *>(cell->value.p.base) - 2 * cell->dims;
}

int get_aval(VmValueCell *cell, char **data, uint32_t expected_flags, int expected_dims,
             int32_t *counts)
{
    if (data) *data = nullptr;
    if (!cell || !(cell->flags & SYM_ARRAY)) {
        mul_vsh_error("%s", MR_NOTARRAY);
        return -1;
    }
    const int32_t *pairs = vm_dims_pairs(cell);
    // One common bit with expected_flags is enough for the type, so a caller may pass several
    // accepted kinds, but the number of dimensions must match exactly. On either error *data stays
    // null and counts is left untouched.
    if (!(cell->flags & expected_flags) || cell->dims != expected_dims || !cell->value.p.data ||
        !pairs) {
        mul_vsh_error("%s", MR_TYPEMIS);
        return -1;
    }
    if (data) *data = cell->value.p.data;
    if (counts)
        for (int i = 0; i < cell->dims; i++) counts[i] = pairs[2 * i + 1];
    return 0;
}

int _get_dims(VmValueCell *cell, int32_t *counts, int notation)
{
    // The result is the number of counts written, and counts must have room for the cell's dims. A
    // plain string counts as one dimension holding its size; a plain long or double gives 0 and
    // writes nothing.
    if (!cell || !counts) return 0;
    if (cell->flags & SYM_ARRAY) {
        int n = cell->dims > 0 ? cell->dims : 0;
        const int32_t *pairs = vm_dims_pairs(cell);
        for (int i = 0; i < n; i++) counts[i] = pairs ? pairs[2 * i + 1] : 0;
        // The table keeps the length of the strings as the last dimension, and this notation wants
        // it first: 10 by 5 strings of 20 bytes are stored as 10, 5, 20 and returned as 20, 10, 5.
        // The length is saved before the others shift up, as the shift overwrites its place.
        if (notation && (cell->flags & SYM_STRING) && n > 1) {
            int32_t length = counts[n - 1];
            std::memmove(counts + 1, counts, sizeof(int32_t) * size_t(n - 1));
            counts[0] = length;
        }
        return n;
    }
    if (cell->flags & SYM_STRING) {
        counts[0] = cell->size;
        return 1;
    }
    return 0;
}

int get_dims(VmValueCell *cell, int32_t *counts) { return _get_dims(cell, counts, 0); }

int get_dims_4GL_notation(VmValueCell *cell, int32_t *counts) { return _get_dims(cell, counts, 1); }

int get_adrs_and_size(VmValueCell *cell, char **address, int32_t *bytes)
{
    *address = nullptr;
    *bytes = 0;
    if (!cell) return -1;
    switch (cell->flags & SYM_KIND_ARRAY) {
    // For a direct number the address points into the cell itself, so it is valid as long as the
    // cell is, and writing there changes the value.
    case SYM_LONG: *address = reinterpret_cast<char *>(&cell->value.l); *bytes = 4; return 0;
    case SYM_DOUBLE: *address = reinterpret_cast<char *>(&cell->value.d); *bytes = 8; return 0;
    case SYM_STRING:
    // A zero return does not promise an address: the data pointer of a string or pointer cell is
    // passed on even when null, and callers that use the bytes test it themselves.
    case SYM_STRING | SYM_POINTER: *address = cell->value.p.data; *bytes = cell->size; return 0;
    case SYM_LONG | SYM_POINTER: *address = cell->value.p.data; *bytes = 4; return 0;
    case SYM_DOUBLE | SYM_POINTER: *address = cell->value.p.data; *bytes = 8; return 0;
    // The size of a number array counts elements, so 10 longs give 40 bytes and 10 doubles 80. For
    // arrays of strings sym_size supplies the bytes.
    case SYM_LONG | SYM_ARRAY: *address = cell->value.p.data; *bytes = 4 * cell->size; return 0;
    case SYM_DOUBLE | SYM_ARRAY: *address = cell->value.p.data; *bytes = 8 * cell->size; return 0;
    case SYM_STRING | SYM_ARRAY: *address = cell->value.p.data; *bytes = sym_size(cell); return 0;
    default: return -1;
    }
}

// ------------------------------------------------------------- string copy

void handle_front_before_copy(VmValueCell *cell)
{
    // Applies to a part of a string, as set_point makes it. Zero bytes directly before the part
    // are turned into blanks, since the first of them would end the whole string there: with "AB"
    // in a string of 10 and a write at position 5, the bytes at positions 3 and 4 become blanks
    // and the new text stays reachable.
    if (!cell || !(cell->flags & SYM_EXPR) || (cell->flags & SYM_FIXED)) return;
    char *data = cell->value.p.data, *base = cell->value.p.base;
    if (data && base && base <= data)
        for (char *p = data - 1; p >= base && *p == '\0'; p--) *p = ' ';
    // Marks the view, not the variable it points into. The front is then not searched again, and
    // handle_end_after_copy fills the rest of the view with blanks instead of zero bytes, which
    // would cut off text behind the part.
    cell->flags |= SYM_FIXED;
}

// Whether the n bytes at p (n a multiple of 128) all hold the fill byte,
// read 128 bytes a step: a string's rest is looked at far more often than
// it is found dirty, and this reads it in about half the time of a
// comparison with a block of the fill.
__attribute__((target("avx2"))) static bool val_holds_fill_avx2(const char *p, size_t n, char fill)
{
    if (fill == '\0') {
        // Zero bytes, the fill of every string that is not FIXED: no byte
        // differs when no bit is set in any of them, one OR a load.
        __m256i any = _mm256_setzero_si256();
        for (size_t i = 0; i < n; i += 128) {
            __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)));
            __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 64)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 96)));
            any = _mm256_or_si256(any, _mm256_or_si256(a, b));
        }
        return _mm256_testz_si256(any, any) != 0;
    }
    // XOR with the fill leaves zero where a byte is right, so ORing all results together shows in
    // a single test at the end whether any byte differs.
    const __m256i want = _mm256_set1_epi8(fill);
    __m256i diff = _mm256_setzero_si256();
    for (size_t i = 0; i < n; i += 128) {
        __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), want);
        __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), want);
        __m256i c = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 64)), want);
        __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 96)), want);
        diff = _mm256_or_si256(diff, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
    }
    return _mm256_testz_si256(diff, diff) != 0;
}

// Decided once, during static initialisation. The checking function is compiled for AVX2 whatever
// the build options are, so it may be called only when this is true; other processors take the
// memcmp path in val_fill.
static const bool val_has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Fills n bytes at p with the fill byte. A string is assigned again and
// again while its rest already holds the fill (a text that grows, a loop
// assigning short texts to a long variable): the rest is looked at a block
// at a time and only the blocks that differ are written. What the string
// holds afterwards is the same as after filling it all, at the cost of
// reading what is already right instead of writing it, and pages that hold
// the fill are not written (nor dirtied) again.
static void val_fill(char *p, size_t n, char fill)
{
    constexpr size_t block = 4096;
    // Comparison blocks for processors without AVX2: 4096 zero bytes and 4096 blanks, built at
    // compile time because the constructor is constexpr and the object static.
    struct Blocks {
        char zeros[block];
        char blanks[block];
        constexpr Blocks() : zeros(), blanks()
        {
            for (char &c : blanks) c = ' ';
        }
    };
    static constexpr Blocks filled;
    // Short rests are written without looking. The larger ones go through the loop below in blocks
    // of 4096.
    if (n <= 256) {
        std::memset(p, fill, n);
        return;
    }
    // The fill has to be a blank or a zero byte, the two that handle_end_after_copy passes:
    // anything but a blank is compared with the block of zeros.
    const char *want = fill == ' ' ? filled.blanks : filled.zeros;
    while (n > 0) {
        size_t k = n < block ? n : block;
        if (val_has_avx2 && k >= 128) {
            // What leaves a block dirty is mostly the text the string held
            // before, at its front: the 128-byte steps there are written
            // until one holds the fill, and only then is the rest looked
            // at, as a whole.
            size_t i = 0;
            // Writes from the front until a step already holds the fill. With 300 bytes of old
            // text in a block, three steps are written, up to offset 384, and the check goes on
            // from there.
            while (i + 128 <= k && !val_holds_fill_avx2(p + i, 128, fill)) {
                std::memset(p + i, fill, 128);
                i += 128;
            }
            size_t rest = k - i;
            if (rest >= 128) {
                // A rest of 904 bytes has 7 whole steps, 896 bytes, and 8 left over. The second
                // check then reads bytes 776 to 903 of that rest, overlapping the first, so that
                // the odd end is covered without a loop over single bytes. If either check fails,
                // the whole rest is written.
                size_t bulk = rest & ~size_t(127);
                // the last 128 bytes cover the part after the whole steps
                if (!val_holds_fill_avx2(p + i, bulk, fill) ||
                    (bulk != rest && !val_holds_fill_avx2(p + k - 128, 128, fill)))
                    std::memset(p + i, fill, rest);
            } else if (rest > 0) {
                std::memset(p + i, fill, rest);
            }
        } else if (std::memcmp(p, want, k) != 0) {
            std::memset(p, fill, k);
        }
        p += k;
        n -= k;
    }
}

void handle_end_after_copy(VmValueCell *cell, int length)
{
    // A NOT_FIXED string keeps whatever follows the copied text. For the others the bytes from
    // length to size are filled: a text of 3 in a string of 10 has 7 bytes set, to blanks when the
    // cell is FIXED and to zero bytes otherwise. A negative length fills the whole string.
    if (!cell || !cell->value.p.data || (cell->flags & SYM_NOT_FIXED)) return;
    if (length < 0) length = 0;
    if (length >= cell->size) return;
    val_fill(cell->value.p.data + length, size_t(cell->size - length),
             (cell->flags & SYM_FIXED) ? ' ' : '\0');
}

// End of the copied text of a ZSS target so that no four-byte character
// (lead byte 0x9B) is cut.
static int val_zss_end(const unsigned char *text, int n)
{
    // Walks from the start because a byte's meaning depends on the character it belongs to. With n
    // = 5 and a lead byte at index 2, the character would need bytes 2 to 5, so the end returned
    // is 2.
    int i = 0;
    while (i < n) {
        if (text[i] == 0x9B) {
            if (i + 4 > n) return i;
            i += 4;
        } else {
            i++;
        }
    }
    return n;
}

static void val_copy(VmValueCell *target, const char *text, int length, uint32_t source_flags,
                     bool unicode)
{
    // All string assignments end here. The text is cut to the target's size without a message, and
    // a null text empties the target. A target that is not a string or has no data is left alone
    // silently, so callers do their own error reports first.
    if (!target || !(target->flags & SYM_STRING) || !target->value.p.data) return;
    if (!text) {
        text = "";
        length = 0;
    }
    if (length < 0) length = 0;
    if ((source_flags & SYM_NO_TRAILING) && length > 0) {
        const void *nul = std::memchr(text, 0, size_t(length));
        int end = nul ? int(static_cast<const char *>(nul) - text) : length;
        int last = end;
        while (last > 0 && text[last - 1] == ' ') last--;
        // Trailing blanks are left out only when something else remains: "ab  " is copied as 2
        // characters, but a text of three blanks keeps its length of 3.
        if (last > 0) length = last;
    }
    // Has to run before the rest is filled, because it can set SYM_FIXED on the target, and that
    // flag chooses between blanks and zero bytes at the end.
    handle_front_before_copy(target);
    char *data = target->value.p.data;
    int size = target->size > 0 ? target->size : 0;
    int n = size < length ? size : length;
    int copied;
    if (text < data && text + n > data) {
        // Overlap with the text first: copy backwards, up to a zero byte.
        const void *nul = std::memchr(text, 0, size_t(n));
        // The NUL is searched before the first byte moves: the target starts inside the text here,
        // so writing could overwrite the NUL that marks the end.
        copied = nul ? int(static_cast<const char *>(nul) - text) : n;
        for (int i = copied - 1; i >= 0; i--) data[i] = text[i];
    } else if (unicode) {
        // In the unicode form a zero byte is part of the text and does not end it, so all n bytes
        // are copied and counted.
        std::memmove(data, text, size_t(n));
        copied = n;
    } else {
        // The search is limited to n, so the source needs no NUL of its own as long as its length
        // is right.
        const void *nul = std::memchr(text, 0, size_t(n));
        copied = nul ? int(static_cast<const char *>(nul) - text) : n;
        std::memmove(data, text, size_t(copied));
    }
    // The whole text is already in the target at this point. Lowering the count makes the fill
    // below start at the incomplete character and overwrite its bytes.
    if (!unicode && (target->flags & SYM_ZSS_STRING))
        copied = val_zss_end(reinterpret_cast<unsigned char *>(data), copied);
    if (target->flags & SYM_NOT_FIXED) return;
    handle_end_after_copy(target, copied);
}

void __Strcpy(VmValueCell *target, const char *text, int length, uint32_t source_flags)
{
    // Of the source flags only SYM_NO_TRAILING has an effect in val_copy; the forms without that
    // parameter pass 0 and keep trailing blanks.
    val_copy(target, text, length, source_flags, false);
}

void _Strcpy(VmValueCell *target, const char *text, int length)
{
    val_copy(target, text, length, 0, false);
}

void __Unicpy(VmValueCell *target, const char *text, int length, uint32_t source_flags)
{
    val_copy(target, text, length, source_flags, true);
}

void _Unicpy(VmValueCell *target, const char *text, int length)
{
    val_copy(target, text, length, 0, true);
}

// ------------------------------------------------------------- writing

int put_lval(VmValueCell *cell, int32_t value)
{
    if (!val_usable(cell, "put_lval")) return 0;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG: cell->value.l = value; break;
    case SYM_LONG | SYM_POINTER: *reinterpret_cast<int32_t *>(cell->value.p.data) = value; break;
    case SYM_DOUBLE: cell->value.d = value; break;
    case SYM_DOUBLE | SYM_POINTER: *reinterpret_cast<double *>(cell->value.p.data) = value; break;
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER: {
        char text[16];
        // The longest value, -2147483648, takes 11 characters, so the text always fits its 16
        // bytes. A shorter target string receives the leading digits.
        int n = std::snprintf(text, sizeof text, "%d", value);
        _Strcpy(cell, text, n);
        break;
    }
    default: val_illegal_type(cell, "put_lval");
    }
    // Zero is returned after an error too, so the result does not tell a caller whether the value
    // was stored; the reported message does.
    return 0;
}

int put_dval(VmValueCell *cell, double value)
{
    if (!val_usable(cell, "put_dval")) return 0;
    switch (cell->flags & SYM_KIND_ARRAY) {
    case SYM_LONG: cell->value.l = val_double_to_long(value); break;
    case SYM_LONG | SYM_POINTER:
        *reinterpret_cast<int32_t *>(cell->value.p.data) = val_double_to_long(value);
        break;
    case SYM_DOUBLE: cell->value.d = value; break;
    case SYM_DOUBLE | SYM_POINTER: *reinterpret_cast<double *>(cell->value.p.data) = value; break;
    case SYM_STRING:
    case SYM_STRING | SYM_POINTER: {
        char text[400];
        // A string receives six decimals and is then cut to the target's size without rounding:
        // 123.456 becomes "123.456000", and a string of 6 holds "123.45".
        int n = val_format_double(value, text, sizeof text, false);
        if (n >= int(sizeof text)) n = int(sizeof text) - 1;
        _Strcpy(cell, text, n);
        break;
    }
    default: val_illegal_type(cell, "put_dval");
    }
    return 0;
}

static int val_put_text(VmValueCell *cell, const char *text, int length, bool unicode,
                        const char *operation)
{
    if (!val_usable(cell, operation)) return 0;
    // A null text counts as empty, whatever length was passed, and so stores 0 in a long. A
    // negative length means that the text ends in a NUL and is measured here.
    if (!text) {
        text = "";
        length = 0;
    }
    if (length < 0) length = int(std::strlen(text));
    unsigned kind = cell->flags & SYM_KIND_ARRAY;
    if (kind == SYM_STRING || kind == (SYM_STRING | SYM_POINTER)) {
        if (unicode)
            _Unicpy(cell, text, length);
        else
            _Strcpy(cell, text, length);
        return 0;
    }
    if ((kind & SYM_KIND) != SYM_LONG && (kind & SYM_KIND) != SYM_DOUBLE) {
        val_illegal_type(cell, operation);
        return 0;
    }
    // The text may come with a length and no NUL, but strtol and vorn_atof need a terminated one,
    // so up to 8191 bytes are copied first. An earlier NUL ends the copy.
    char buffer[8192];
    int n = length < int(sizeof buffer) - 1 ? length : int(sizeof buffer) - 1;
    const void *nul = std::memchr(text, 0, size_t(n));
    if (nul) n = int(static_cast<const char *>(nul) - text);
    std::memcpy(buffer, text, size_t(n));
    buffer[n] = '\0';
    if ((kind & SYM_KIND) == SYM_LONG) {
        errno = 0;
        // strtol skips leading white space and stops at the first character that does not fit, so
        // "12abc" stores 12 and an empty text 0. Where long has 64 bits, values outside int32 are
        // brought to the nearest limit before the narrowing.
        long v = std::strtol(buffer, nullptr, 10);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        return put_lval(cell, int32_t(v));
    }
    return put_dval(cell, vorn_atof(buffer));
}

int put_sval(VmValueCell *cell, const char *text, int length)
{
    return val_put_text(cell, text, length, false, "put_sval");
}

int put_unival(VmValueCell *cell, const char *text, int length)
{
    return val_put_text(cell, text, length, true, "put_unival");
}

// ------------------------------------------------------------- results

static VmValueCell *val_result_cell(void)
{
    VmStackEntry *top = _cpu.stack_top;
    if (!top) return nullptr;
    // The old cell is remembered in _cpu.replaced before the entry is switched to its own
    // temporary. If the argument was that temporary, its value is gone after the memset. The flags
    // are not set here, so each result function must set them along with the value.
    _cpu.replaced = top->cell;
    top->cell = &top->temp;
    VmValueCell *cell = &top->temp;
    std::memset(&cell->value, 0, sizeof cell->value);
    cell->data_end = nullptr;
    cell->dims = 0;
    cell->size = 0;
    cell->name = vm_empty_name;
    return cell;
}

void vm_result_long(int32_t value)
{
    if (VmValueCell *cell = val_result_cell()) {
        cell->flags = SYM_LONG;
        cell->value.l = value;
    }
}

void vm_result_double(double value)
{
    if (VmValueCell *cell = val_result_cell()) {
        cell->flags = SYM_DOUBLE;
        cell->value.d = value;
    }
}

void mbs_assign_top(const char *text, int length, int zss)
{
    if (!_cpu.stack_top) return;
    // A negative length asks for strlen. Null gives an empty text, for which val_scratch_put
    // writes just the NUL.
    if (length < 0) length = text ? int(std::strlen(text)) : 0;
    char *data;
    // A text that get_sval has put in the scratch area becomes the result where it lies, with the
    // free pointer moved behind it if needed. Any other text is copied, and the length then
    // shrinks to its first NUL or to the room left.
    if (text && val_in_scratch(text) && val_in_scratch(text + length)) {
        data = const_cast<char *>(text);
        if (data + length >= _cpu.scratch_free) _cpu.scratch_free = data + length + 1;
    } else {
        data = val_scratch_put(text, length, true, &length);
    }
    VmValueCell *cell = val_result_cell();
    cell->flags = zss ? (SYM_ZSS_STRING | SYM_STRING) : SYM_STRING;
    cell->value.p.data = data;
    cell->value.p.base = data;
    cell->size = length;
    cell->dims = 1;
    cell->data_end = data + length;
}

void s_assign_top(const char *text, int length) { mbs_assign_top(text, length, 0); }

VmValueCell *vm_arg(int k)
{
    // Argument 1 is the top entry and argument 2 the one after it in memory. The number is not
    // compared with the built-in's argument count here, so callers test argc before they ask for
    // an argument.
    if (!_cpu.stack_top || k < 1) return nullptr;
    return _cpu.stack_top[k - 1].cell;
}

// ------------------------------------------------------------- names

VmValueCell *get_symbol(const char *name)
{
    // Null stands both for an unknown name and for a symbol table that does not exist yet. The
    // functions below then read 0 or an empty text, or write nothing.
    if (!name || !_cpu.symbol_hash) return nullptr;
    return static_cast<VmValueCell *>(hash_search(_cpu.symbol_hash, name));
}

int32_t nget_lval(const char *name)
{
    VmValueCell *cell = get_symbol(name);
    return cell ? get_lval(cell) : 0;
}

void nget_sval(const char *name, char *buffer)
{
    if (!buffer) return;
    buffer[0] = '\0';
    VmValueCell *cell = get_symbol(name);
    if (!cell) return;
    char *text;
    int length;
    // Mode 0 returns the full size of a string, padding included, so the buffer needs size + 1
    // bytes; its room cannot be checked here. The text of a number is not reserved in the scratch
    // area, which is enough because it is copied at once.
    if (get_sval(cell, &text, &length, 0) != 0) return;
    std::memcpy(buffer, text, size_t(length));
    buffer[length] = '\0';
}

void nput_lval(const char *name, int32_t value)
{
    if (VmValueCell *cell = get_symbol(name)) put_lval(cell, value);
}

void nput_sval(const char *name, const char *text)
{
    if (VmValueCell *cell = get_symbol(name)) put_sval(cell, text, -1);
}

void nput_dval(const char *name, double value)
{
    if (VmValueCell *cell = get_symbol(name)) put_dval(cell, value);
}

static VmValueCell *val_quick(int n)
{
    // Reading or writing through a slot without a process, outside the range or with an empty slot
    // does nothing, the readers giving 0 or an empty text.
    if (!proces_header || n < 0 || n >= VM_QUICK_SLOTS) return nullptr;
    return proces_header->quick[n];
}

int32_t qget_lval(int n)
{
    VmValueCell *cell = val_quick(n);
    return cell ? get_lval(cell) : 0;
}

void qget_sval(int n, char *buffer)
{
    if (!buffer) return;
    buffer[0] = '\0';
    VmValueCell *cell = val_quick(n);
    if (!cell) return;
    char *text;
    int length;
    if (get_sval(cell, &text, &length, 0) != 0) return;
    std::memcpy(buffer, text, size_t(length));
    buffer[length] = '\0';
}

void qput_sval(int n, const char *text)
{
    if (VmValueCell *cell = val_quick(n)) put_sval(cell, text, -1);
}

void qput_lval(int n, int32_t value)
{
    VmValueCell *cell = val_quick(n);
    if (!cell) return;
    // Stored without conversion: the slot of a predefined long variable.
    if (cell->flags & SYM_POINTER) {
        if (cell->value.p.data) *reinterpret_cast<int32_t *>(cell->value.p.data) = value;
    } else if (!(cell->flags & SYM_INDIRECT)) {
        cell->value.l = value;
    }
    // Slot 0 is also mirrored in _cpu.trace, provided tracing is on and both debug bits are set. A
    // write through put_lval does not pass here and leaves _cpu.trace as it was.
    if (n == 0 && tracelevel != 0 && (DEBUG_LEVEL & VM_DBG_CPU) && (DEBUG_LEVEL & VM_DBG_FUN))
        _cpu.trace = value;
}

int get_qid(const VmValueCell *cell)
{
    if (!cell || !proces_header) return -1;
    // Compares addresses, not names: another cell linked to the same data is not found.
    for (int i = 0; i < VM_QUICK_SLOTS; i++)
        if (proces_header->quick[i] == cell) return i;
    return -1;
}

// ------------------------------------------------------------- views, links

int set_point(VmValueCell *view, VmValueCell *array, const int32_t *indexes)
{
    if (!view || !indexes) return -1;
    if (!val_usable(array, "set_point")) return -1;
    // Indexes count from 1 and their meaning depends on the array: one per dimension for numbers;
    // start position, element indexes and wanted length for an array of strings; position and
    // length for a plain string. All checks come before the first write, so the view is unchanged
    // when -1 is returned.
    if (array->flags & SYM_ARRAY) {
        const int32_t *pairs = vm_dims_pairs(array);
        const int n = array->dims;
        if (!pairs) return -1;
        if (!(array->flags & SYM_STRING)) {
            int64_t offset = 0;
            // Adds up the steps from the dimension table. With the pairs (1, 3) and (3, 4), the
            // indexes 2 and 3 give 1 * 1 + 2 * 3 = 7 elements, which is 28 bytes into an array of
            // longs. Its size of 12 then leaves 5 elements for the view.
            for (int i = n - 1; i >= 0; i--) {
                int64_t index = indexes[i];
                if (index - 1 < 0 || index - 1 >= pairs[2 * i + 1]) return -1;
                offset += (index - 1) * pairs[2 * i];
            }
            bool is_double = array->flags & SYM_DOUBLE;
            view->flags = is_double ? (SYM_DOUBLE | SYM_POINTER) : (SYM_LONG | SYM_POINTER);
            view->value.p.data = array->value.p.data + offset * (is_double ? 8 : 4);
            view->value.p.base = array->value.p.data;
            view->data_end = array->data_end;
            view->size = int32_t(array->size - offset);
            view->dims = 0;
            view->name = array->name;
            return 0;
        }
        if (n < 2) return -1;
        int64_t offset = 0;
        // The last pair describes the string itself and is left out of the walk; the steps are
        // bytes here. For 10 strings of 20 with a step of 20, the indexes 3, 4 and 5 mean element
        // 4 from position 3: 60 + 2 = 62 bytes in.
        for (int i = n - 2; i >= 0; i--) {
            int64_t index = indexes[i + 1];
            if (index - 1 < 0 || index - 1 >= pairs[2 * i + 1]) return -1;
            offset += (index - 1) * pairs[2 * i];
        }
        int64_t length = pairs[2 * (n - 1) + 1];
        int64_t position = indexes[0];
        int64_t wanted = indexes[n];
        if (position - 1 < 0 || position - 1 >= length || wanted < 0) return -1;
        view->flags = (array->flags & ~(SYM_ARRAY | SYM_COMBINED)) | SYM_POINTER;
        view->value.p.data = array->value.p.data + offset + position - 1;
        view->value.p.base = array->value.p.data;
        view->data_end = array->data_end;
        // The view ends with its own string and cannot reach into the next element: from position
        // 3 of 20 bytes, a wanted length of 30 is reduced to 18. A wanted length of 0 gives an
        // empty view.
        view->size = int32_t(wanted < length - position + 1 ? wanted : length - position + 1);
        view->dims = 1;
        view->name = array->name;
        return 0;
    }
    if (!(array->flags & SYM_STRING)) return -1;
    int64_t position = indexes[0], wanted = indexes[1];
    if (position - 1 < 0 || position - 1 >= array->size || wanted < 0) return -1;
    // SYM_EXPR marks the view as part of a string, and with it a later assignment runs
    // handle_front_before_copy, which closes the gap of zero bytes before the part. The base stays
    // at the start of the string so that this knows where to stop.
    view->flags = array->flags | SYM_EXPR;
    view->value.p.data = array->value.p.data + position - 1;
    view->value.p.base = array->value.p.data;
    view->data_end = array->data_end;
    view->size = int32_t(wanted < array->size - position + 1 ? wanted : array->size - position + 1);
    view->dims = 1;
    view->name = array->name;
    return 0;
}

int link_symbols(VmValueCell *target, VmValueCell *source, int mode, uint32_t ignored_flags)
{
    char *address, *target_address;
    int32_t bytes, target_bytes;
    if (!target || !source) return -1;
    if (get_adrs_and_size(source, &address, &bytes) != 0) return -1;
    if (get_adrs_and_size(target, &target_address, &target_bytes) != 0) return -1;
    // These flags decide whether two cells fit together; the caller can take some out with
    // ignored_flags. With mode bit 1 the target takes them over from the source. Otherwise a
    // difference in them gives -2 and one in size or dimensions -3, in both cases before the
    // target is changed.
    const uint32_t compared = (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_FIXED |
                               SYM_ZSS_STRING) & ~ignored_flags;
    if (mode & 1) {
        target->flags = (target->flags & ~(compared | SYM_NO_TRAILING)) |
                        (source->flags & (compared | SYM_NO_TRAILING));
    } else {
        if ((target->flags & compared) != (source->flags & compared)) return -2;
        if ((source->flags & (SYM_STRING | SYM_ARRAY)) &&
            (target->size != source->size || target->dims != source->dims ||
             sym_size(target) != sym_size(source)))
            return -3;
    }
    // Strings and arrays share the source's data, so writing through one shows in the other. A
    // single number becomes a pointer cell to the source's storage, which for a direct number lies
    // inside the source cell itself: the source must then outlive the link.
    if (target->flags & (SYM_ARRAY | SYM_STRING)) {
        target->value.p.data = source->value.p.data;
        target->value.p.base = source->value.p.base;
        target->data_end = source->data_end;
        target->size = source->size;
        target->dims = source->dims;
    } else {
        target->flags |= SYM_POINTER;
        target->size = 1;
        target->value.p.data = address;
        target->value.p.base = address;
        target->data_end = address ? address + bytes : nullptr;
    }
    return 0;
}

// ------------------------------------------------------------- change checks

// One watched variable: the header, then the current and the previous
// snapshot of its data, `bytes` each.
struct VmChangeCheck {
    VmChangeCheck *next, *prev;
    char *data;
    intptr_t reserved[2];
    int32_t bytes;
    // Both snapshots are part of the same allocation as the header, one directly after the other,
    // so bytes must be set before previous() is used and must not change afterwards.
    char *current() { return reinterpret_cast<char *>(this + 1); }
    char *previous() { return current() + bytes; }
};

static DsLinkedList *val_cc_list(ProcessHeader *proc, int list)
{
    if (!proc || list < 0 || list > 1) return nullptr;
    return proc->change_checks[list];
}

static VmChangeCheck *val_cc_find(DsLinkedList *list, char *data, VmChangeCheck *entry)
{
    // A known entry saves the search. Otherwise the key is the address of the watched data, not
    // the cell, so two cells that share data find the same record.
    if (entry) return entry;
    return static_cast<VmChangeCheck *>(
        _DsFindListElementValue(list, &data, offsetof(VmChangeCheck, data), sizeof data));
}

int add_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck **entry)
{
    if (!proc || list < 0 || list > 1) return -1;
    // The list is made on first use, in the memory of the process that owns it. Until then the
    // other functions report -1 for it.
    if (!proc->change_checks[list]) {
        proc->change_checks[list] = DsCreateLinkedListId(
            offsetof(VmChangeCheck, next), offsetof(VmChangeCheck, prev), proc->memory_id);
        if (!proc->change_checks[list]) return -1;
    }
    char *data;
    int32_t bytes;
    if (get_adrs_and_size(cell, &data, &bytes) != 0 || !data || bytes < 0) return -3;
    VmChangeCheck *e = val_cc_find(proc->change_checks[list], data, entry ? *entry : nullptr);
    if (!e) {
        e = static_cast<VmChangeCheck *>(
            mal_allocater(long(sizeof(VmChangeCheck)) + 2L * bytes,
                          MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, proc->memory_id));
        // Both snapshots start with the present contents, so a check made right after this reports
        // no change.
        e->data = data;
        e->bytes = bytes;
        std::memcpy(e->current(), data, size_t(bytes));
        std::memcpy(e->previous(), data, size_t(bytes));
        _DsAppendListElement(proc->change_checks[list], e);
        if (entry) *entry = e;
        return 0;
    }
    // Watching a variable again restarts the watch: both snapshots take the present contents and
    // earlier changes are forgotten. The record's room is fixed when it is made, so data of
    // another size is refused with -4.
    if (e->bytes != bytes) return -4;
    std::memcpy(e->current(), data, size_t(bytes));
    std::memcpy(e->previous(), data, size_t(bytes));
    return 0;
}

// Common checks of validate and restore: the entry, or null with *status.
static VmChangeCheck *val_cc_entry(ProcessHeader *proc, int list, VmValueCell *cell,
                                   VmChangeCheck *entry, char **data, int *status)
{
    // The result codes are given in a fixed order: -1 for no list, -3 for a cell without data, -2
    // when the variable is not watched, -4 when its size differs from the record.
    DsLinkedList *l = val_cc_list(proc, list);
    if (!l) {
        *status = -1;
        return nullptr;
    }
    int32_t bytes;
    if (get_adrs_and_size(cell, data, &bytes) != 0 || !*data) {
        *status = -3;
        return nullptr;
    }
    VmChangeCheck *e = val_cc_find(l, *data, entry);
    if (!e) {
        *status = -2;
        return nullptr;
    }
    if (e->bytes != bytes) {
        *status = -4;
        return nullptr;
    }
    return e;
}

int validate_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck *entry)
{
    char *data;
    int status = 0;
    VmChangeCheck *e = val_cc_entry(proc, list, cell, entry, &data, &status);
    if (!e) return status;
    // The current snapshot has to move to previous before it is replaced. With 5 in both and the
    // variable now 7, this leaves previous 5 and current 7 and returns 1; the next call returns 0
    // if nothing else changes.
    if (std::memcmp(data, e->current(), size_t(e->bytes)) == 0) return 0;
    std::memcpy(e->previous(), e->current(), size_t(e->bytes));
    std::memcpy(e->current(), data, size_t(e->bytes));
    return 1;
}

int restore_change_check(ProcessHeader *proc, int list, VmValueCell *cell, VmChangeCheck *entry)
{
    char *data;
    int status = 0;
    VmChangeCheck *e = val_cc_entry(proc, list, cell, entry, &data, &status);
    if (!e) return status;
    // Swaps the variable with the previous snapshot, so a second call undoes the first. The
    // current snapshot is not touched: with variable and current 7 and previous 5, the variable
    // becomes 5 and the next validation reports a change.
    char *previous = e->previous();
    for (int32_t i = 0; i < e->bytes; i++) {
        char c = data[i];
        data[i] = previous[i];
        previous[i] = c;
    }
    return 1;
}

int drop_change_check(ProcessHeader *proc, int list, VmValueCell *cell)
{
    DsLinkedList *l = val_cc_list(proc, list);
    if (!l) return -1;
    char *data;
    int32_t bytes;
    if (get_adrs_and_size(cell, &data, &bytes) != 0 || !data) return -3;
    VmChangeCheck *e = val_cc_find(l, data, nullptr);
    if (!e) return -2;
    // The element is unlinked before it is freed because the links are fields of the record
    // itself. An entry pointer that a caller has kept is invalid from here on.
    _DsRemoveListElement(l, e);
    mal_free(e);
    return 0;
}

// The functions from here down to cc_not_curr work on list 0 of the current process and look the
// record up by address. Without a process they return -1.
int on_change_check(VmValueCell *cell) { return add_change_check(proces_header, 0, cell, nullptr); }

int off_change_check(VmValueCell *cell) { return drop_change_check(proces_header, 0, cell); }

int change_check(VmValueCell *cell) { return validate_change_check(proces_header, 0, cell, nullptr); }

int cc_not_curr(VmValueCell *cell) { return restore_change_check(proces_header, 0, cell, nullptr); }

// ------------------------------------------------------------- buckets

static int val_memory_id(void) { return proces_header ? proces_header->memory_id : 0; }

int put_bucket(VmsBucketQueue *queue, const char *data, const char *name, int type,
               int memory_id, int id, int length)
{
    if (!queue) return -1;
    // -1 stands for the memory of the current process; any other number is used as given, so a
    // bucket can be made in another process's memory.
    if (memory_id == -1) memory_id = val_memory_id();
    if (length < 0) length = data ? int(std::strlen(data)) : 0;
    if (!data) length = 0;
    size_t name_length = name ? std::strlen(name) + 1 : 0;
    // Header, data and name share one block, so a single mal_free releases them all: 5 bytes of
    // data with the name "abc" take the header plus 5 plus 4. No NUL is stored after the data, so
    // readers have to go by the length.
    auto *bucket = static_cast<VmsBucket *>(
        mal_allocater(long(sizeof(VmsBucket) + size_t(length) + name_length),
                      MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, memory_id));
    bucket->data = reinterpret_cast<char *>(bucket + 1);
    if (length) std::memcpy(bucket->data, data, size_t(length));
    if (name) {
        bucket->name = bucket->data + length;
        std::memcpy(bucket->name, name, name_length);
    }
    bucket->type = type;
    bucket->id = id;
    bucket->length = length;
    queue_bucket(queue, bucket);
    return 0;
}

void queue_bucket(VmsBucketQueue *queue, VmsBucket *bucket)
{
    // The link is cleared because the bucket becomes the last one, whatever queue it came from. An
    // empty queue is recognised by a null last pointer, which take_bucket restores when it removes
    // the final bucket.
    bucket->next = nullptr;
    if (queue->last)
        queue->last->next = bucket;
    else
        queue->first = bucket;
    queue->last = bucket;
}

static bool val_bucket_matches(const VmsBucket *bucket, int wanted_id)
{
    // 0 takes any bucket, a positive number just that id, and a negative one any id up to its
    // absolute value: -5 accepts 5, 3 and also 0. The negation is done in 64 bits because the
    // smallest int has no positive counterpart.
    if (wanted_id == 0) return true;
    if (wanted_id > 0) return bucket->id == wanted_id;
    return bucket->id <= -int64_t(wanted_id);
}

VmsBucket *take_bucket(VmsBucketQueue *queue, int wanted_id)
{
    // Searches from the oldest bucket, so among several matches the one queued first is taken and
    // the order of the rest is kept. The bucket then belongs to the caller, who frees it or queues
    // it elsewhere. The queue must not be null.
    VmsBucket *prev = nullptr, *bucket = queue->first;
    while (bucket && !val_bucket_matches(bucket, wanted_id)) {
        prev = bucket;
        bucket = bucket->next;
    }
    if (!bucket) return nullptr;
    if (prev)
        prev->next = bucket->next;
    else
        queue->first = bucket->next;
    // When the last bucket leaves, its predecessor becomes the last, or null if there was none.
    // Without this the next bucket would be appended to one that is no longer in the queue.
    if (queue->last == bucket) queue->last = prev;
    return bucket;
}

int bucket_text(const VmsBucket *bucket, char *buffer, int buffer_size)
{
    // The buffer needs at least one byte, as the NUL is written in any case. A bucket of 10 bytes
    // and a buffer of 4 give 3 bytes and the result 3. Zero bytes within the data are copied and
    // counted.
    int n = buffer_size - 1 < bucket->length ? buffer_size - 1 : bucket->length;
    if (n < 0) n = 0;
    std::memcpy(buffer, bucket->data, size_t(n));
    buffer[n] = '\0';
    return n;
}

void bucket_text_result(const VmsBucket *bucket, int max)
{
    if (!_cpu.stack_top) return;
    // What bucket_text into a buffer of max + 1 bytes and s_assign_top of
    // it would leave, with the text copied once, into the scratch area.
    char *out = (val_scratch_base(), _cpu.scratch_free);
    int room = int(_cpu.scratch_base + VM_SCRATCH_SIZE - out) - 1;
    int n = bucket->length < max ? bucket->length : max;
    if (n < 0) n = 0;
    char *data;
    if (room < 0) {
        static char empty[1];
        empty[0] = '\0';
        data = empty;
        n = 0;
    } else {
        if (n > room) n = room;
        // The result ends at the first zero byte, although the bucket may hold more after it.
        if (const void *nul = n > 0 ? std::memchr(bucket->data, 0, size_t(n)) : nullptr)
            n = int(static_cast<const char *>(nul) - bucket->data);
        std::memcpy(out, bucket->data, size_t(n));
        out[n] = '\0';
        _cpu.scratch_free = out + n + 1;
        data = out;
    }
    // The result refers to the scratch area and not to the bucket, so the caller may free the
    // bucket afterwards; this function does not.
    VmValueCell *cell = val_result_cell();
    cell->flags = SYM_STRING;
    cell->value.p.data = data;
    cell->value.p.base = data;
    cell->size = n;
    cell->dims = 1;
    cell->data_end = data + n;
}

int get_bucket(VmsBucketQueue *queue, int *type, char *buffer, int buffer_size,
               char *name_buffer, int name_size, int wanted_id, int *length)
{
    if (!queue) return -1;
    VmsBucket *bucket = take_bucket(queue, wanted_id);
    if (!bucket) return -1;
    if (type) *type = bucket->type;
    // The bucket is consumed even when the buffer is too small or missing: what did not fit is
    // lost, and *length tells the bytes delivered, not the bytes there were.
    int n = buffer && buffer_size > 0 ? bucket_text(bucket, buffer, buffer_size) : 0;
    if (length) *length = n;
    if (name_buffer && name_size > 0) {
        name_buffer[0] = '\0';
        if (bucket->name) {
            // Appending to the emptied buffer copies at most name_size - 1 characters and always
            // adds the NUL, so a long name is shortened but stays a valid string.
            std::strncat(name_buffer, bucket->name, size_t(name_size - 1));
        }
    }
    mal_free(bucket);
    return 0;
}

// ------------------------------------------------------------- process memory

void *_id_malloc(long n) { return mal_allocater(n, MAL_FLAG_ID | MAL_FLAG_ZERO, val_memory_id()); }

void *_id_calloc(long count, long size)
{
    // The limit is tested by division because the product itself could overflow. A size of 0 skips
    // the division and asks for 0 bytes.
    if (count < 0 || size < 0 || (size && count > MAL_MAX_REQUEST / size)) return nullptr;
    return _id_malloc(count * size);
}

void *_id_malloc_wf(long n)
{
    // Differs from _id_malloc by MAL_FLAG_HEADER, the flag with which the buckets and change
    // records that this code passes to mal_free are allocated.
    return mal_allocater(n, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, val_memory_id());
}

void *_id_calloc_wf(long count, long size)
{
    if (count < 0 || size < 0 || (size && count > MAL_MAX_REQUEST / size)) return nullptr;
    return _id_malloc_wf(count * size);
}

char *_id_strsave(const char *text)
{
    // Null and empty texts share one constant instead of an allocation. The pointer is cast to a
    // writable type, but the caller must neither write to it nor free it.
    if (!text || !*text) return const_cast<char *>(vm_empty_name);
    return mal_strsave(text, MAL_FLAG_ID, val_memory_id());
}

char *_id_strsave_wf(const char *text)
{
    if (!text || !*text) return const_cast<char *>(vm_empty_name);
    return mal_strsave(text, MAL_FLAG_ID | MAL_FLAG_HEADER, val_memory_id());
}

void exit_proces(void)
{
    if (!proces_header || proces_header->pid == 0) return;   // the initial process stays
    terminate_process(proces_header);
}

const char *get_exit_val(ProcessHeader *proc)
{
    return proc && proc->exit_value ? proc->exit_value : vm_empty_name;
}

void free_exit_val(ProcessHeader *proc)
{
    if (!proc || !proc->exit_value) return;
    // The shared empty text was not allocated and must not reach mal_free, hence the comparison of
    // addresses. Clearing the field makes a second call harmless.
    if (proc->exit_value != vm_empty_name) mal_free(proc->exit_value);
    proc->exit_value = nullptr;
}

int set_new_compnr(int company)
{
    if (!proces_header) return -1;
    char session[17];
    // The code is a field of 16 bytes that need not end in a NUL, so it is copied with one added
    // and its trailing blanks are removed before it is used as a string.
    std::memcpy(session, proces_header->session_code, 16);
    session[16] = '\0';
    for (int n = int(std::strlen(session)); n > 0 && session[n - 1] == ' '; n--) session[n - 1] = '\0';
    // The permission is asked for before anything changes: on refusal the process keeps its
    // company and -1 is returned. On success the result is the former number, with which a caller
    // can switch back.
    if (!allowed_to_start_session_in_company(session, company)) {
        ds_send_message(proces_header->pid, DS_MSG_ERROR, MR_NO_PERMS, session);
        return -1;
    }
    int previous = proces_header->company;
    proces_header->company = int16_t(company);
    return previous;
}

int fmt_date(int32_t date, char *buffer, int style, const char **layout)
{
    const char *chosen;
    // Each style takes the user's pattern and has a fixed one for when that is empty, so style 2
    // without a pattern uses "YYYYMMDD". The layout handed back points to the user settings or a
    // constant, and the caller must not free it.
    switch (style) {
    case 1: chosen = user_info.date_pattern[0] ? user_info.date_pattern : "YY:MM:DD"; break;
    case 2: chosen = user_info.date_pattern_long[0] ? user_info.date_pattern_long : "YYYYMMDD"; break;
    case 3:
        chosen = user_info.date_pattern_long_sep[0] ? user_info.date_pattern_long_sep : "YYYY:MM:DD";
        break;
    default: chosen = user_info.dateformat[0] ? user_info.dateformat : "YYMMDD"; break;
    }
    if (layout) *layout = chosen;
    return format_date(date, chosen, buffer);
}

// ------------------------------------------------------------- dictionary types

uint32_t conv_to_symflag(int type)
{
    switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return SYM_LONG;
    case 4: case 5: return SYM_DOUBLE;
    case 6: return SYM_STRING;
    case 13: return SYM_COMBINED;
    // Type 14 depends on the locale setting: a plain string when is_iso88591 is set, otherwise one
    // with SYM_ZSS_STRING, for which val_copy keeps four-byte characters whole. Types not listed
    // give 0.
    case 14: return is_iso88591 ? SYM_STRING : (SYM_ZSS_STRING | SYM_STRING);
    default: return 0;
    }
}

uint32_t symflag_of_domain(const DdDomain *domain)
{
    return domain ? conv_to_symflag(domain->type) : 0;
}

uint32_t symflag_of_column(const DdColumn *column)
{
    if (!column) return 0;
    uint32_t flags = conv_to_symflag(column->type) | SYM_DD_NAME;
    // One element or fewer makes a plain variable; from two on the column is an array. SYM_DD_NAME
    // is set even when the type itself is unknown.
    if (column->elements > 1) flags |= SYM_ARRAY;
    return flags;
}

// ------------------------------------------------------------- argument built-ins

// Cell of argument n of the running 4GL function, or null when n is not
// 1..argc of the current frame.
static VmValueCell *val_frame_arg(int32_t n)
{
    // The last argument lies at the stack mark and the earlier ones below it: of 3 arguments,
    // number 1 is at mark - 2 and number 3 at the mark. An entry at or below the stack base is
    // refused.
    AddressStackFrame *frame = _cpu.frame;
    if (!frame || !frame->stack_mark || n < 1 || n > frame->argc) return nullptr;
    VmStackEntry *entry = frame->stack_mark - (frame->argc - n);
    if (_cpu.stack_base && entry <= _cpu.stack_base) return nullptr;
    return entry->cell;
}

// An argument passed by value: its cell is a stack temporary.
static bool val_is_temporary(const VmValueCell *cell)
{
    // A cell with SYM_POINTER or SYM_EXPR refers to data elsewhere, so it counts as assignable
    // even when it lies on the stack. For the others the address decides: inside the S_STACK
    // entries from the base it is a temporary, and a value stored there would be lost to the
    // caller.
    if (!_cpu.stack_base || (cell->flags & (SYM_POINTER | SYM_EXPR))) return false;
    const char *p = reinterpret_cast<const char *>(cell);
    const char *lo = reinterpret_cast<const char *>(_cpu.stack_base);
    const char *hi = reinterpret_cast<const char *>(_cpu.stack_base + S_STACK);
    return p >= lo && p < hi;
}

int vis_get_argc(int argc)
{
    // The count is that of the running 4GL function's frame; the built-in's own argc is not used.
    // The returned number goes with the kind of result that was set: 1 for a long here, 2 for a
    // double and 3 for a string in the functions below.
    vm_result_long(_cpu.frame ? _cpu.frame->argc : 0);
    return 1;
}

int vis_get_long_arg(int argc)
{
    // A call without arguments asks for number 0, which val_frame_arg refuses, so a missing and an
    // invalid number both give the neutral result. The value is read before the result is set, as
    // that replaces the cell of argument 1.
    VmValueCell *arg = val_frame_arg(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    vm_result_long(arg ? get_lval(arg) : 0);
    return 1;
}

int vis_get_double_arg(int argc)
{
    VmValueCell *arg = val_frame_arg(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    vm_result_double(arg ? get_dval(arg) : 0.0);
    return 2;
}

int vis_get_string_arg(int argc)
{
    VmValueCell *arg = val_frame_arg(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    char *text = nullptr;
    int length = 0;
    if (!arg || get_sval(arg, &text, &length, 1) != 0) {
        s_assign_top("", 0);
        return 3;
    }
    // Mode 1 has normally placed the text in the scratch area, so it becomes the result without
    // another copy, and the ZSS property of the argument is carried over.
    mbs_assign_top(text, length, (arg->flags & SYM_ZSS_STRING) != 0);
    return 3;
}

int vis_get_arg_type(int argc)
{
    VmValueCell *arg = val_frame_arg(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    // -1 stays for an argument that does not exist or is of another kind. The codes are among
    // those conv_to_symflag accepts: 3 for a long, 5 for a double, 6 for a string and 14 for a ZSS
    // string.
    int type = -1;
    if (arg) switch (arg->flags & 0x4007) {
        case SYM_LONG: type = 3; break;
        case SYM_DOUBLE: type = 5; break;
        case SYM_STRING: type = 6; break;
        case SYM_ZSS_STRING | SYM_STRING: type = 14; break;
        default: break;
        }
    vm_result_long(type);
    return 1;
}

// The target of a put built-in: argument n when valid and assignable.
static VmValueCell *val_put_target(int argc)
{
    VmValueCell *arg = val_frame_arg(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    // An argument passed by value has no variable behind it, so it is refused, and the put
    // built-ins answer -1 as they do for an invalid number.
    if (!arg || val_is_temporary(arg)) return nullptr;
    return arg;
}

int vis_put_long_arg(int argc)
{
    // Argument 1 is the number of the target and argument 2 the value, which counts as 0 when it
    // is missing. Both are read before the result takes over the top entry.
    int32_t value = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    VmValueCell *target = val_put_target(argc);
    if (target) put_lval(target, value);
    vm_result_long(target ? 0 : -1);
    return 1;
}

int vis_put_double_arg(int argc)
{
    double value = argc >= 2 ? get_dval(vm_arg(2)) : 0.0;
    VmValueCell *target = val_put_target(argc);
    if (target) put_dval(target, value);
    vm_result_long(target ? 0 : -1);
    return 1;
}

int vis_put_string_arg(int argc)
{
    char *text = nullptr;
    int length = 0;
    if (argc < 2 || get_sval(vm_arg(2), &text, &length, 1) != 0) {
        // Without a readable second argument the text becomes null, which put_sval treats as
        // empty: a string target is cleared and a number target set to 0, and the call still
        // reports success.
        text = nullptr;
        length = 0;
    }
    VmValueCell *target = val_put_target(argc);
    if (target) put_sval(target, text, length);
    vm_result_long(target ? 0 : -1);
    return 1;
}
