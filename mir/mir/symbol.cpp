// Object symbol records, the flag table and the readers (see symbol.h).
//
// Every record reader goes through one decoder over a byte source: a
// stream (with its running total) or a memory range. The decoder checks the
// index, the count and every byte's presence before it uses them, so a
// damaged object is refused instead of being read past its end.
#include "mir/mir/symbol.h"

#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "mir/mir/mir_txt.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_link.h"

// Turns compact symbol records into value cells. The first byte of a record is a position in
// `_flags`, and the flag word found there decides which values follow, most significant byte
// first. Stream readers and memory readers share `sym_decode`; the stream side also keeps running
// totals, while the memory side moves the caller's cursor past a record only on success. Patching
// and comparing work on the raw bytes of the same layout. The table is filled on first need, and
// reports of damaged records use the name given to `obj_set_reading_name`.
uint32_t _flags[256];
// The number of valid entries in `_flags`; 0 means that the table is not filled yet.
int _no = 0;
// Despite the name of the second, both totals add up byte values rather than count bytes: the
// bytes 1 and 2 add 3.
uint32_t obj_checksum = 0;
uint32_t Rtot_bytes = 0;
// Set when data ends too early. The primitive readers never clear it; only `sym_stream_symbol`
// does, before each record.
int obj_read_error = 0;

// The VM's flag table, built while the program is compiled; a start copies
// it instead of running the building steps.
static constexpr ObjectAttributeTable sym_vm_table = obj_attr_table_of(obj_vm_bits);
// Records store only a position in this table, so a table of another length must fail the build.
static_assert(sym_vm_table.count == OBJ_ATTR_COUNT);
static ObjectAttributeTable sym_table;   // the steps' working copy of _flags
static char sym_reading_name[256];

void obj_set_reading_name(const char *name)
{
    // Emptying the buffer first makes the append start at its beginning. Longer names are cut at
    // 255 characters, and a null name leaves it empty.
    sym_reading_name[0] = '\0';
    if (name) std::strncat(sym_reading_name, name, sizeof sym_reading_name - 1);
}

static void sym_corrupted(void)
{
    mul_vsh_error(MR_OBJ_CURP, sym_reading_name);
}

// ------------------------------------------------------------- flag table

int add_object_flag(uint32_t mask, uint32_t exclude, uint32_t bit)
{
    int rc = obj_attr_add(&sym_table, mask, exclude, bit);
    // The copy is made even when the addition failed, so `_flags` and `_no` always mirror the
    // working table.
    std::memcpy(_flags, sym_table.entry, sizeof(uint32_t) * size_t(sym_table.count));
    _no = sym_table.count;
    if (rc < 0) {
        log_mesg(__FILE__, __LINE__, "add_object_flag", 0, "_flags overflow %d\n", _no);
        return -1;
    }
    return 0;
}

int init_object_flags(void)
{
    sym_table = sym_vm_table;
    std::memcpy(_flags, sym_table.entry, sizeof(uint32_t) * size_t(sym_table.count));
    _no = sym_table.count;
    return _no;
}

static void sym_need_table(void)
{
    if (_no == 0) init_object_flags();
}

int search_flag(uint32_t flags)
{
    sym_need_table();
    // The match is exact, width bits included, because the position found can be written into a
    // record as its index byte.
    for (int i = 0; i < _no; i++)
        if (_flags[i] == flags) return i;
    mul_vsh_error("Unknown flag %011o\n", flags);
    return -1;
}

// ------------------------------------------------------------- primitive readers

enum SymTotal { SYM_TOTAL_NONE, SYM_TOTAL_OBJ, SYM_TOTAL_READ };

static void sym_add(SymTotal total, uint32_t value)
{
    if (total == SYM_TOTAL_OBJ) obj_checksum += value;
    if (total == SYM_TOTAL_READ) Rtot_bytes += value;
}

// One byte, or -1 (obj_read_error) at the end.
static int sym_getc(Stream *stream, SymTotal total)
{
    // A null stream is treated like one at its end, so callers get the same error flag in both
    // cases.
    int c = stream ? sgetc(stream) : -1;
    if (c < 0) {
        obj_read_error = 1;
        return -1;
    }
    sym_add(total, uint32_t(c));
    return c;
}

// n bytes most significant first into *value; false at the end.
static bool sym_get_be(Stream *stream, int n, SymTotal total, uint32_t *value)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        int c = sym_getc(stream, total);
        if (c < 0) return false;
        // Each byte moves the earlier ones up: 0x01 then 0x2C gives 300. When the data ends early,
        // `*value` is untouched, but the bytes already read stay consumed and counted.
        v = (v << 8) | uint32_t(c);
    }
    *value = v;
    return true;
}

int read_obj_char(Stream *stream) { return sym_getc(stream, SYM_TOTAL_OBJ); }

int read_obj_short(Stream *stream)
{
    uint32_t v;
    // The value is 0 to 65535, so -1 can only mean the end of the data.
    return sym_get_be(stream, 2, SYM_TOTAL_OBJ, &v) ? int(v) : -1;
}

int32_t read_obj_long(Stream *stream)
{
    uint32_t v = 0;
    // Here -1 is also what four bytes of 0xFF give; only `obj_read_error` tells the end of the
    // data from that value.
    return sym_get_be(stream, 4, SYM_TOTAL_OBJ, &v) ? int32_t(v) : -1;
}

static int sym_read_string(Stream *stream, char *buffer, int size, SymTotal total)
{
    int n = 0;
    if (buffer && size > 0) buffer[0] = '\0';
    for (;;) {
        int c = sym_getc(stream, total);
        if (c < 0) return -1;
        if (c == 0) return n;
        // Reading goes on to the terminating null even when the buffer is full, so the stream ends
        // up behind the string. The result is the stored length: "SPOOL" into a buffer of 4 leaves
        // "SPO" and returns 5. A null buffer just passes over the string.
        if (buffer && n < size - 1) {
            buffer[n] = char(c);
            buffer[n + 1] = '\0';
        }
        n++;
    }
}

int read_obj_string(Stream *stream, char *buffer, int size)
{
    return sym_read_string(stream, buffer, size, SYM_TOTAL_OBJ);
}

static int sym_read_block(Stream *stream, void *buffer, int length, SymTotal total)
{
    if (!stream || !buffer || length <= 0) return 0;
    int n = sread_blok(buffer, length, stream);
    if (n < 0) n = 0;
    // A short block sets the error flag but still returns what arrived, and only those bytes enter
    // the total.
    if (n < length) obj_read_error = 1;
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    for (int i = 0; i < n; i++) sym_add(total, p[i]);
    return n;
}

int read_obj_block(void *buffer, int length, Stream *stream)
{
    return sym_read_block(stream, buffer, length, SYM_TOTAL_OBJ);
}

int read_string(Stream *stream, char *buffer, int size)
{
    return sym_read_string(stream, buffer, size, SYM_TOTAL_READ);
}

int read_short(Stream *stream)
{
    uint32_t v;
    if (!sym_get_be(stream, 2, SYM_TOTAL_NONE, &v)) return -1;
    // The total grows by the whole 16-bit value, not byte by byte: the bytes 1 and 2 add 258 here,
    // where `read_obj_short` adds 3 to its own total.
    Rtot_bytes += v;
    return int(v);
}

int read_nshorts(Stream *stream, int16_t *array, int n)
{
    for (int i = 0; i < n; i++) {
        uint32_t v;
        // These values enter neither total. With a null array they are read and dropped.
        if (!sym_get_be(stream, 2, SYM_TOTAL_NONE, &v)) return -1;
        if (array) array[i] = int16_t(v);
    }
    return 0;
}

int32_t read_long(Stream *stream)
{
    uint32_t v = 0;
    // As with `read_obj_long`, a stored -1 looks like a failed read except for `obj_read_error`.
    return sym_get_be(stream, 4, SYM_TOTAL_READ, &v) ? int32_t(v) : -1;
}

int read_blok(Stream *stream, void *buffer, int length)
{
    return sym_read_block(stream, buffer, length, SYM_TOTAL_READ);
}

// ------------------------------------------------------------- record decoder

// A byte source: a stream with its total, or a memory range.
struct SymSource {
    // A stream, when set, takes precedence; otherwise the bytes from `cursor` up to, but not
    // including, `end` are read.
    Stream *stream = nullptr;
    SymTotal total = SYM_TOTAL_NONE;
    const unsigned char *cursor = nullptr;
    const unsigned char *end = nullptr;

    bool get(int n, uint32_t *value)
    {
        if (stream) return sym_get_be(stream, n, total, value);
        // The remaining length is checked before the first byte, so a failed read leaves the
        // cursor where it was.
        if (!cursor || !end || end - cursor < n) return false;
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v = (v << 8) | cursor[i];
        cursor += n;
        *value = v;
        return true;
    }
};

// The value width of a table entry, and its flags without the width bit.
static int sym_width(uint32_t *flags)
{
    // The width describes only how the record is stored. Removing its bit gives cells the same
    // flags whether their sizes took one, two or four bytes.
    if (*flags & SYM_WIDTH32) {
        *flags &= ~SYM_WIDTH32;
        return 4;
    }
    if (*flags & SYM_WIDTH16) {
        *flags &= ~SYM_WIDTH16;
        return 2;
    }
    return 1;
}

static int sym_zss_width(void)
{
    // A factor not above 0 counts as 1, so scaled sizes never become zero or negative through it.
    return locale.internal_factor > 0 ? locale.internal_factor : 1;
}

enum SymDecodeMode {
    SYM_DECODE_FULL,       // every field, FUNCTION values included
    SYM_DECODE_NO_FUNC,    // FUNCTION values passed over
    SYM_DECODE_SKIP,       // flags only, no descriptor
};

// Decodes one record into cell; false for a damaged record.
static bool sym_decode(SymSource *src, VmValueCell *cell, SymDecodeMode mode)
{
    sym_need_table();
    uint32_t index;
    if (!src->get(1, &index)) return false;
    if (int(index) >= _no) return false;
    uint32_t flags = _flags[index];
    // With the single-byte character set the flag is dropped before the size is worked out, so
    // string sizes are not multiplied.
    if (is_iso88591) flags &= ~SYM_ZSS_STRING;
    const int width = sym_width(&flags);
    // Everything the record describes is reset before its values are read; `cell->name` is left as
    // the caller set it.
    std::memset(&cell->value, 0, sizeof cell->value);
    cell->data_end = nullptr;
    cell->flags = flags;
    cell->dims = 0;
    cell->size = 0;
    if (flags & SYM_FUNCTION) {
        // A function's value takes four bytes whatever the width. It is consumed in each mode, so
        // the next record is found, but stored only in full mode.
        uint32_t value;
        if (!src->get(4, &value)) return false;
        if (mode == SYM_DECODE_FULL) cell->value.l = int32_t(value);
        return true;
    }
    // Such a record consists of its index byte alone.
    if (flags & SYM_DD_NAME) return true;
    if (flags & SYM_ARRAY) {
        uint32_t n;
        // The upper limit of 4 matches the size of `counts`.
        if (!src->get(1, &n) || n < 1 || n > 4) return false;
        int32_t counts[4];
        // The last dimension is stored first. A string array of 10 elements of length 20 holds 2,
        // 20, 10 and gives the counts 10, 20.
        for (int slot = int(n) - 1; slot >= 0; slot--) {
            uint32_t v;
            if (!src->get(width, &v) || v > uint32_t(INT32_MAX)) return false;
            counts[slot] = int32_t(v);
        }
        cell->dims = int16_t(n);
        // The last count of a string array is the string length, so at least one more dimension is
        // needed.
        if ((flags & SYM_STRING) && n < 2) return false;
        // Skipping returns before `pre_load_array`, so the cell has its flags and number of
        // dimensions but no descriptor.
        if (mode == SYM_DECODE_SKIP) return true;
        return pre_load_array(cell, counts) == 0;
    }
    if (flags & SYM_STRING) {
        uint32_t v;
        if (!src->get(width, &v) || v > uint32_t(INT32_MAX)) return false;
        // The product is formed in 64 bits so that it can be checked: 20 with factor 4 gives 80,
        // while 2^30 with factor 4 is refused instead of wrapping to 0.
        int64_t size = v;
        if (flags & SYM_ZSS_STRING) size *= sym_zss_width();
        if (size > INT32_MAX) return false;
        cell->size = int32_t(size);
        cell->dims = 1;
    }
    return true;
}

static int sym_stream_symbol(Stream *stream, VmValueCell *cell, SymTotal total)
{
    if (!cell) return -1;
    SymSource src;
    src.stream = stream;
    src.total = total;
    // Clearing the flag ties the check below to this record and not to an earlier read.
    obj_read_error = 0;
    if (!stream || !sym_decode(&src, cell, SYM_DECODE_FULL) || obj_read_error) {
        sym_corrupted();
        return -1;
    }
    return 0;
}

int read_symbol(Stream *stream, VmValueCell *cell)
{
    return sym_stream_symbol(stream, cell, SYM_TOTAL_READ);
}

int read_obj_symbol(Stream *stream, VmValueCell *cell)
{
    return sym_stream_symbol(stream, cell, SYM_TOTAL_OBJ);
}

static bool sym_core(const unsigned char **cursor, const unsigned char *end, VmValueCell *cell,
                     SymDecodeMode mode)
{
    if (!cursor || !cell) return false;
    SymSource src;
    // Decoding moves a copy of the cursor, so after a damaged record the caller still stands at
    // its start.
    src.cursor = *cursor;
    src.end = end;
    if (!sym_decode(&src, cell, mode)) {
        sym_corrupted();
        return false;
    }
    *cursor = src.cursor;
    return true;
}

const unsigned char *shm_read_symbol(const unsigned char *address, const unsigned char *end,
                                     VmValueCell *cell)
{
    const unsigned char *cursor = address;
    // The result is the address behind the record, where the next one can be read, or null for a
    // damaged record.
    return sym_core(&cursor, end, cell, SYM_DECODE_FULL) ? cursor : nullptr;
}

int read_symbol_from_core(const unsigned char **cursor, const unsigned char *end,
                          VmValueCell *cell)
{
    return sym_core(cursor, end, cell, SYM_DECODE_NO_FUNC) ? 0 : -1;
}

int skip_symbol_from_core(const unsigned char **cursor, const unsigned char *end,
                          VmValueCell *scratch)
{
    return sym_core(cursor, end, scratch, SYM_DECODE_SKIP) ? 0 : -1;
}

uint32_t read_symbol_flag_from_core(const unsigned char *address)
{
    sym_need_table();
    // Gives the table entry as it is, width bits included, which the decoder would remove. There
    // is no end to check against, so the caller must know that the byte exists.
    if (!address || *address >= _no) return 0;
    return _flags[*address];
}

int read_function_from_core(const unsigned char **cursor, const unsigned char *end,
                            DllFunctionEntry *entry)
{
    sym_need_table();
    if (!cursor || !entry) return -1;
    const unsigned char *p = *cursor;
    // Five bytes are needed: the index and a four-byte value.
    if (!p || !end || end - p < 5 || p[0] >= _no || !(_flags[p[0]] & SYM_FUNCTION)) {
        sym_corrupted();
        return -1;
    }
    uint32_t value = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    entry->flags = _flags[p[0]];
    // The value has two meanings. For an extern function its low 16 bits are the library number,
    // so 0x00010003 gives 3; otherwise the whole value is kept in the code field.
    if (entry->flags & SYM_EXTERN) {
        entry->code = nullptr;
        entry->library = uint16_t(value & 0xFFFF);
    } else {
        entry->code = reinterpret_cast<unsigned char *>(uintptr_t(value));
        entry->library = 0;
    }
    *cursor = p + 5;
    return 0;
}

int patch_symbol_in_core(unsigned char *record, const unsigned char *end, int length, int type)
{
    sym_need_table();
    if (!record || !end || record >= end || *record >= _no || length < 0) {
        sym_corrupted();
        return -1;
    }
    uint32_t flags = _flags[*record];
    // Records without a string length are left unchanged and count as success.
    if ((flags & SYM_DD_NAME) || (flags & (SYM_FUNCTION)) || !(flags & SYM_STRING)) return 0;
    uint32_t plain = flags;
    const int width = sym_width(&plain);
    unsigned char *value = record + 1;
    if (flags & SYM_ARRAY) {
        if (end - record < 2 || record[1] < 2 || record[1] > 4) {
            sym_corrupted();
            return -1;
        }
        value = record + 2;   // the first stored value is the string length
    }
    if (end - value < width) {
        sym_corrupted();
        return -1;
    }
    // A length that does not fit the stored width is refused, because the record cannot grow in
    // place: 300 does not fit one byte.
    if ((width == 1 && length > 0xFF) || (width == 2 && length > 0xFFFF)) return -1;
    // The index byte is switched to the entry that differs only by SYM_ZSS_STRING. The search uses
    // the flags with their width bit, so the bytes that follow keep their layout. Without such an
    // entry the record stays as it was.
    if (type == 14 && !is_iso88591 && !(flags & SYM_ZSS_STRING)) {
        int zss = search_flag(flags | SYM_ZSS_STRING);
        if (zss < 0) return -1;
        *record = uint8_t(zss);
    }
    // Filled from the last byte backwards: 300 in two bytes becomes 0x01, 0x2C.
    for (int i = width - 1; i >= 0; i--) {
        value[i] = uint8_t(length & 0xFF);
        length >>= 8;
    }
    return 0;
}

int compare_ext_symbol_in_core(VmValueCell *existing, const unsigned char *record,
                               const unsigned char *end)
{
    sym_need_table();
    if (!existing || !record || !end || record >= end || *record >= _no) {
        sym_corrupted();
        return 1;
    }
    uint32_t record_flags = _flags[*record];
    // The same reduction as in the decoder, so the record is compared with a cell on equal terms.
    if (is_iso88591) record_flags &= ~SYM_ZSS_STRING;
    if (record_flags & SYM_DD_NAME) return 0;
    // Only these bits must agree; a different stored width, for example, does not make two
    // externals incompatible.
    const uint32_t kind = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_EXTERN |
                          SYM_ZSS_STRING;
    const int pid = proces_header ? proces_header->pid : 0;
    const char *name = existing->name ? existing->name : "";
    if ((record_flags & kind) != (existing->flags & kind)) {
        char record_names[256];
        // The first text is copied before `print_flags` is called again, so it does not depend on
        // whether that function reuses its buffer.
        std::strcpy(record_names, print_flags(record_flags & ~(SYM_WIDTH16 | SYM_WIDTH32)));
        ds_send_message(pid, DS_MSG_ERROR, "Load DLL: Incompatible types in link external '%s'",
                        name);
        ds_send_message(pid, DS_MSG_ERROR, "Flags %s expected %s\n", record_names,
                        print_flags(existing->flags));
        return 1;
    }
    // The record's dimensions as the reader decodes them (a string: one
    // dimension, its size).
    VmValueCell decoded = {};
    int32_t values[4] = {0, 0, 0, 0};
    int count = 0;
    {
        const unsigned char *cursor = record;
        SymSource src;
        src.cursor = cursor;
        src.end = end;
        // Besides giving the dimensions, this proves that all values lie before `end`, so the loop
        // below can read them without checks.
        if (!sym_decode(&src, &decoded, SYM_DECODE_SKIP)) {
            sym_corrupted();
            return 1;
        }
        if (decoded.flags & SYM_ARRAY) {
            count = decoded.dims;
            // Decode the values again from the record: slot i = dimension i.
            uint32_t plain = _flags[*record];
            int width = sym_width(&plain);
            const unsigned char *v = record + 2;
            for (int slot = count - 1; slot >= 0; slot--, v += width) {
                uint32_t x = 0;
                for (int b = 0; b < width; b++) x = (x << 8) | v[b];
                values[slot] = int32_t(x);
            }
            // The last value is the string length, which is scaled like a single string's size.
            // Flags from the decoder are used, so nothing is scaled when it dropped
            // SYM_ZSS_STRING.
            if ((decoded.flags & SYM_STRING) && (decoded.flags & SYM_ZSS_STRING))
                values[count - 1] *= sym_zss_width();
        } else if (decoded.flags & SYM_STRING) {
            count = 1;
            values[0] = decoded.size;
        }
    }
    // This one external, when its existing size is 5000, accepts a plain string of whatever length
    // the record gives.
    if (count == 1 && !(decoded.flags & SYM_ARRAY) && existing->name &&
        std::strcmp(existing->name, "spool.pr.line") == 0 && existing->size == 5000)
        return 0;
    int32_t existing_values[255];
    int existing_count = _get_dims(existing, existing_values, 0);
    if (count != existing_count) {
        ds_send_message(pid, DS_MSG_ERROR,
                        "Load DLL: Incompatible array dimensions in link external '%s'", name);
        ds_send_message(pid, DS_MSG_ERROR, "No of array dimensions %d expected %d\n", count,
                        existing_count);
        return 1;
    }
    // For based symbols only the number of dimensions has to agree; a count of 0 leaves no values
    // to compare.
    if ((record_flags & SYM_BASED) || count == 0) return 0;
    // Comparison starts at the last dimension, so in a string array a different string length is
    // reported before a different element count.
    for (int i = count - 1; i >= 0; i--) {
        if (values[i] != existing_values[i]) {
            ds_send_message(pid, DS_MSG_ERROR,
                            "Load DLL: Incompatible array subscripts in link external '%s'", name);
            ds_send_message(pid, DS_MSG_ERROR, "Load DLL: Subscripts %d, source %d, external %d",
                            i + 1, existing_values[i], values[i]);
            return 1;
        }
    }
    return 0;
}
