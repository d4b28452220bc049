// Dynamic symbols and array packing: variables created at run time by name,
// the shape and byte size of arrays, and string arrays or parallel arrays
// turned into one flat text or binary buffer.
//
// Invariants: sizes and byte totals from 4GL longs are computed in 64 bits
// and refused (a size below 1, more than 2^31 - 1 bytes) before anything is
// allocated; every write into a destination is checked against its end
// first. Binary records hold integers most significant byte first and
// floating point little-endian (the byte order of the 32-bit platform).
#include "mir/mir/bi_symbol.h"

#include <cstdint>
#include <cstring>

#include "lib/al_1/debug.h"
#include "lib/al_1/hash.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vm_debug.h"

namespace {

// Largest total for the data, and for the whole block with descriptor and name. It equals the
// largest 32-bit value because cell sizes and results are stored as 32-bit longs.
constexpr int64_t SYM_MAX_BYTES = INT32_MAX;

// Stores the value and returns the type code for a long, so a refusal can be written as a single
// return statement.
int sym_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

// Gives error messages something printable even when the cell is null or has no name.
const char *sym_name(const VmValueCell *c) { return c && c->name && c->name[0] ? c->name : "<no name>"; }

}  // namespace

// Creates a variable from a name, a type and up to four sizes. The result is 0, or a negative
// code: -2 for bad arguments, -6 for an empty name, -7 for a name too long, -4 for a name already
// in use, -3 for an unknown type, -5 for a bad size or failed allocation.
int create_new_symbol(int argc)
{
    if (argc < 2 || argc > 6 || !vm_arg(1) || !(vm_arg(1)->flags & SYM_STRING)) return sym_long(-2);
    // Names of up to 255 characters are accepted. The buffer has room for one more, so a longer
    // name still measures 256 and is refused instead of passing in shortened form.
    char name[257];
    _get_sval(vm_arg(1), name, sizeof name, 2);
    size_t name_len = std::strlen(name);
    if (name_len == 0) return sym_long(-6);
    if (name_len >= 256) return sym_long(-7);
    if (get_symbol(name)) return sym_long(-4);
    int32_t type = get_lval(vm_arg(2));
    uint32_t flags;
    // The low byte selects the type and the two bits above it are modifiers, so 0x206 asks for a
    // fixed string.
    switch (type & 0xFF) {
    case 3: flags = SYM_LONG; break;
    case 5: flags = SYM_DOUBLE; break;
    case 6: flags = SYM_STRING; break;
    case 14: flags = SYM_STRING | SYM_ZSS_STRING; break;
    default: return sym_long(-3);
    }
    if (type & 0x200) flags |= SYM_FIXED;
    if (type & 0x100) flags |= SYM_BASED;
    int d = argc - 2;
    bool string = flags & SYM_STRING;
    if (string && d < 1) return sym_long(-5);   // a string needs its length
    // Sizes are kept in internal order, outermost first. A string call with length 10 and sizes 3
    // and 4 has d = 3 and fills counts with 3, 4, 10.
    int64_t counts[4] = {0};
    for (int k = 0; k < d; ++k) {
        int64_t v = get_lval(vm_arg(k + 3));
        if (string && k == 0 && (flags & SYM_ZSS_STRING) && locale.internal_factor > 1) v *= locale.internal_factor;
        if (v < 1) return sym_long(-5);
        // A string's length is its last internal dimension.
        int at = string ? (k == 0 ? d - 1 : k - 1) : k;
        counts[at] = v;
    }
    // For a string the first size is its length, so it takes a second one to make an array. For a
    // number one size is enough.
    bool array = string ? d > 1 : d > 0;
    if (array) flags |= SYM_ARRAY;
    if (string && d > 1) flags |= SYM_FIXED;
    // The limit is tested after each factor, so an oversized partial product is refused before it
    // is multiplied again.
    int64_t product = 1;
    for (int i = 0; i < d; ++i) {
        product *= counts[i];
        if (product > SYM_MAX_BYTES) return sym_long(-5);
    }
    int64_t data_bytes = 0;
    if (array) data_bytes = product * ((flags & SYM_KIND) == SYM_LONG ? 4 : (flags & SYM_KIND) == SYM_DOUBLE ? 8 : 1);
    else if (string) data_bytes = counts[0];
    if (data_bytes > SYM_MAX_BYTES) return sym_long(-5);
    int dims = array ? d : (string ? 1 : 0);
    int64_t descriptor = array ? int64_t(d) * 8 : 0;
    bool has_data = !(flags & SYM_BASED) && data_bytes > 0;
    // One block holds everything: the descriptor pairs, then the data, then the name. A based
    // symbol reserves no data, so its name follows the descriptor directly.
    int64_t block_bytes = descriptor + (has_data ? data_bytes : 0) + int64_t(name_len) + 1;
    if (block_bytes > SYM_MAX_BYTES) return sym_long(-5);

    VmValueCell *cell = _new_symbol();
    if (!cell) return sym_long(-5);
    char *block = static_cast<char *>(_id_malloc(long(block_bytes)));
    if (!block) return sym_long(-5);
    // Numbers therefore start at 0 and a string that is not fixed starts empty. Fixed strings and
    // string arrays are overwritten with blanks further down.
    std::memset(block, 0, size_t(block_bytes));
    char *data = block + descriptor;
    char *stored_name = block + descriptor + (has_data ? data_bytes : 0);
    std::memcpy(stored_name, name, name_len + 1);
    cell->flags = flags;
    cell->dims = int16_t(dims);
    cell->name = stored_name;
    if (array) {
        // Each dimension gets a pair of stride and count, worked out from the innermost outwards.
        // Counts 3, 4, 10 give the pairs (40, 3), (10, 4), (1, 10), with strides counted in
        // elements, or in bytes for strings.
        int32_t *pairs = reinterpret_cast<int32_t *>(block);
        int64_t m = 1;
        for (int i = d - 1; i >= 0; --i) {
            pairs[2 * i] = int32_t(m);
            pairs[2 * i + 1] = int32_t(counts[i]);
            m *= counts[i];
        }
        cell->value.p.base = data;
        // The size of a string array is the length of one element, while that of a numeric array
        // is its number of elements. many_to_string depends on this difference.
        cell->size = string ? int32_t(counts[d - 1]) : int32_t(product);
    } else if (string) {
        cell->size = int32_t(counts[0]);
    }
    if (has_data) {
        cell->value.p.data = data;
        if (!array) cell->value.p.base = data;
        cell->data_end = data + data_bytes;
        if (string && (array || (flags & SYM_FIXED))) std::memset(data, ' ', size_t(data_bytes));
    }
    // Linking comes last, once the name, shape and data pointers are all in place.
    if (_cpu.symbol_hash) hash_link(_cpu.symbol_hash, cell);
    if ((DEBUG_LEVEL & (VM_DBG_SYM | VM_DBG_OBJ)) == (VM_DBG_SYM | VM_DBG_OBJ)) print_loaded_sym(cell, "dynamic", __FILE__, __LINE__);
    return sym_long(0);
}

// Stores the number of dimensions in the second argument and up to four sizes in the third. The
// count is written before the third argument is checked, so it is set even when that check fails.
int array_info(int argc)
{
    if (argc < 3) return 5;
    VmValueCell *a = vm_arg(1), *count = vm_arg(2), *out = vm_arg(3);
    // The count by the assignment rules, not into the raw value word.
    put_lval(count, a ? a->dims : 0);
    if (!out || !(out->flags & SYM_ARRAY) || (out->flags & SYM_KIND) != SYM_LONG) {
        mul_vsh_error("array.info() variable '%s' must be a long array", sym_name(out));
        return 5;
    }
    if (!out->value.p.data) {
        zero_error_handler(out, "array.info");
        return 5;
    }
    // No more elements than the array holds.
    int room = out->size < 4 ? (out->size > 0 ? out->size : 0) : 4;
    // Sizes that do not exist are reported as 0, so nothing from an earlier call remains in the
    // first four elements. Elements after the fourth are left alone.
    int32_t values[4] = {0, 0, 0, 0};
    if (a && (a->flags & SYM_INDIRECT) && a->value.p.data) {
        int32_t dims[256] = {0};
        if (a->flags & SYM_ARRAY) {
            // get_dims returns the internal order, where a string's length comes last, so string
            // arrays go through the 4GL-notation variant instead.
            int n = (a->flags & SYM_STRING) ? get_dims_4GL_notation(a, dims) : get_dims(a, dims);
            for (int i = 0; i < n && i < 4; ++i) values[i] = dims[i];
        } else if (a->flags & SYM_STRING) {
            values[0] = a->size;
        }
    }
    std::memcpy(out->value.p.data, values, sizeof(int32_t) * size_t(room));
    return 5;
}

int vis_buffer_size(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    // A based variable without data occupies no storage yet, so its size is reported as 0 and not
    // taken from its declaration.
    if (!c || ((c->flags & SYM_BASED) && !c->value.p.data)) return sym_long(0);
    return sym_long(sym_size(c));
}

// Joins a two-dimensional string array into text and returns the bytes written, or -1. With flag
// 1, separator ';' and a newline as row end, a row of "AB  " and "C   " becomes "AB;C" plus the
// newline, and the result is 5.
int array_to_string(int argc)
{
    if (argc < 6) return sym_long(-1);
    VmValueCell *array = vm_arg(1), *dest = vm_arg(2);
    int flags = get_lval(vm_arg(3));
    char text[8];
    _get_sval(vm_arg(4), text, sizeof text, 2);
    // Only the first character of the row end, separator and null marker arguments is used.
    char row_end = text[0];
    _get_sval(vm_arg(5), text, sizeof text, 2);
    char separator = text[0];
    _get_sval(vm_arg(6), text, sizeof text, 2);
    char null_char = text[0];
    if (!dest || !dest->value.p.data || !array || !array->value.p.data) {
        // Reports whichever of the two has no data, the destination first if both lack it.
        zero_error_handler(dest && dest->value.p.data ? array : dest, "array.to.string");
        return sym_long(-1);
    }
    char *elements;
    int32_t counts[3] = {0};
    if (get_aval(array, &elements, SYM_STRING, 3, counts) != 0) return sym_long(-1);
    int64_t rows = counts[0], columns = counts[1], length = counts[2];
    char *out = dest->value.p.data;
    int64_t room = dest->size > 0 ? dest->size : 0;
    // The usable room is the smaller of the declared size and the distance to the end of the data.
    if (dest->data_end && dest->data_end - out < room) room = dest->data_end - out;
    // Clearing first leaves zero bytes behind the text. After a "too small" error the destination
    // still holds what was packed up to that point.
    std::memset(out, 0, size_t(room));
    int64_t at = 0;
    for (int64_t r = 0; r < rows; ++r) {
        int64_t row_start = at;
        bool all_empty = true;
        for (int64_t c = 0; c < columns; ++c) {
            const char *e = elements + (r * columns + c) * length;
            int64_t n = length;
            const char *src = e;
            // Flag 1 trims trailing blanks. An element starting with the null marker becomes a
            // single blank, which counts as content for the empty-row test below.
            if (flags & 1) {
                if (e[0] == null_char) {
                    src = " ";
                    n = 1;
                } else {
                    n = int64_t(strnlen(e, size_t(length)));
                    while (n > 0 && e[n - 1] == ' ') --n;
                }
            }
            // The extra byte is for the separator or row end that follows the element, which is
            // why the separator is written without a check of its own.
            if (at + n + 1 > room) {
                mul_vsh_error("array.to.string(): destination buffer too small!");
                return sym_long(-1);
            }
            std::memcpy(out + at, src, size_t(n));
            at += n;
            if (n > 0) all_empty = false;
            if (c + 1 < columns) out[at++] = separator;
        }
        // Flag 2 reduces a row without content to its bare row end by erasing the separators
        // already written. Untrimmed elements count at their full length, so this takes effect
        // together with flag 1.
        if ((flags & 2) && all_empty) {
            std::memset(out + row_start, 0, size_t(at - row_start));
            at = row_start;
        }
        if (at + 1 > room) {
            mul_vsh_error("array.to.string(): destination buffer too small!");
            return sym_long(-1);
        }
        out[at++] = row_end;
    }
    return sym_long(int32_t(at));
}

namespace {

const char *sym_type_name(const VmValueCell *c)
{
    if (c->flags & SYM_STRING) return "STRING";
    if ((c->flags & SYM_KIND) == SYM_DOUBLE) return "DOUBLE";
    return "LONG";
}

void sym_put_le(char *p, const void *value, int n)
{
    // Little-endian whatever the host: the records' floating-point order.
    const unsigned char *v = static_cast<const unsigned char *>(value);
    // The first byte in memory is 1 only on a little-endian host, where the bytes are copied as
    // they stand. Otherwise they are copied in reverse.
    uint16_t probe = 1;
    bool little = *reinterpret_cast<unsigned char *>(&probe) == 1;
    for (int i = 0; i < n; ++i) p[i] = char(little ? v[i] : v[n - 1 - i]);
}

}  // namespace

// Packs parallel arrays row by row, one format letter per array, and returns the bytes written or
// -1. Format "IS" with one row of 258 and "ab  " gives the bytes 1, 2, 'a', 'b', 0, so the result
// is 5.
int many_to_string(int argc)
{
    if (argc < 3) return sym_long(-1);
    VmValueCell *dest = vm_arg(1);
    // At most 255 letters fit here, which keeps every index into the 256 columns below in range.
    char format[256];
    _get_sval(vm_arg(2), format, sizeof format, 2);
    int letters = int(std::strlen(format));
    int64_t rows = get_lval(vm_arg(3));
    // The first three arguments are the destination, the format and the row count. The rest are
    // the arrays.
    if (argc - 3 != letters) {
        mul_vsh_error("many.to.string(): number of supplied arrays (%d) does not match expected format elements (%d)",
                      argc - 3, letters);
        return sym_long(-1);
    }
    struct Column {
        char *data;
        int64_t elements;
        int64_t length;   // string element size
    };
    Column cols[256];
    // All arrays are checked before the destination is cleared, so a wrong type or a short array
    // leaves it unchanged.
    for (int i = 0; i < letters; ++i) {
        VmValueCell *c = vm_arg(i + 4);
        if (!c || !(c->flags & SYM_ARRAY)) {
            mul_vsh_error("%s", "Not an array");
            return sym_long(-1);
        }
        char l = format[i];
        const char *want = nullptr;
        switch (l) {
        case 'B': case 'I': case 'L': case 'b': case 'i': case 'l':
            if ((c->flags & SYM_STRING) || (c->flags & SYM_KIND) != SYM_LONG) want = "LONG";
            break;
        case 'D': case 'F': case 'd': case 'f':
            if ((c->flags & SYM_STRING) || (c->flags & SYM_KIND) != SYM_DOUBLE) want = "DOUBLE";
            break;
        case 'M': case 'S': case 'm': case 's':
            if (!(c->flags & SYM_STRING)) want = "STRING";
            break;
        default: break;
        }
        if (want) {
            mul_vsh_error("many.to.string(format element %i): '%s' expected '%s' ('%c')", i, sym_type_name(c), want, l);
            return sym_long(-1);
        }
        if (!c->value.p.data) {
            zero_error_handler(c, "many.to.string");
            return sym_long(-1);
        }
        int32_t dims[256] = {0};
        int n = get_dims(c, dims);
        cols[i].data = c->value.p.data;
        if (c->flags & SYM_STRING) {
            // The last internal dimension is the element length. Dividing the total size by it
            // gives the number of elements, and a zero length counts as no elements.
            cols[i].length = n > 0 ? dims[n - 1] : 0;
            cols[i].elements = cols[i].length > 0 ? int64_t(sym_size(c)) / cols[i].length : 0;
        } else {
            cols[i].length = 0;
            cols[i].elements = c->size;
        }
        // Every array must hold a value for each row.
        if (rows > 0 && cols[i].elements < rows) {
            mul_vsh_error("many.to.string(format element %i): '%s' holds %d elements, %d rows asked", i,
                          sym_type_name(c), int32_t(cols[i].elements), int32_t(rows));
            return sym_long(-1);
        }
    }
    if (!dest || !dest->value.p.data) {
        zero_error_handler(dest, "many.to.string");
        return sym_long(-1);
    }
    char *out = dest->value.p.data;
    int64_t room = dest->size > 0 ? dest->size : 0;
    if (dest->data_end && dest->data_end - out < room) room = dest->data_end - out;
    std::memset(out, 0, size_t(room));
    // A row count of zero or less still checks the arrays and clears the destination.
    if (rows <= 0) return sym_long(0);
    int64_t at = 0;
    for (int64_t r = 0; r < rows; ++r) {
        for (int i = 0; i < letters; ++i) {
            char l = format[i];
            int64_t need;
            const char *text = nullptr;
            switch (l) {
            case 'B': need = 1; break;
            case 'I': need = 2; break;
            case 'L': need = 4; break;
            case 'F': need = 4; break;
            case 'D': need = 8; break;
            case 'M':
            case 'S': {
                text = cols[i].data + r * cols[i].length;
                // Trailing blanks and zero bytes are cut, but one character is kept, so an
                // all-blank element is packed as one blank and a terminator. "ab  " is cut to 2
                // characters and needs 3 bytes.
                int64_t n = cols[i].length;
                while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
                // An element that starts with a zero byte is empty whatever follows it, and is
                // packed as two zero bytes.
                if (n > 0 && text[0] == '\0') n = 1;
                need = n + 1;
                break;
            }
            default:
                mul_vsh_error("many.to.string(): Illegal type '%c' (element %d)", l, i + 1);
                return sym_long(-1);
            }
            if (at + need > room) {
                mul_vsh_error("many.to.string(): dest. buffer too small (size %d) for type '%c'(nr. %d) element %d",
                              int32_t(room), l, i + 1, int32_t(r + 1));
                return sym_long(-1);
            }
            char *p = out + at;
            if (text) {
                std::memcpy(p, text, size_t(need - 1));
                p[need - 1] = '\0';
            } else if (l == 'D' || l == 'F') {
                double v;
                // Copying the bytes makes no demand on the alignment of the array data.
                std::memcpy(&v, cols[i].data + r * 8, 8);
                if (l == 'F') {
                    float f = float(v);
                    sym_put_le(p, &f, 4);
                } else {
                    sym_put_le(p, &v, 8);
                }
            } else {
                int32_t v;
                std::memcpy(&v, cols[i].data + r * 4, 4);
                // The shifts work on the unsigned value, so negative numbers keep their bit
                // pattern. 'B' and 'I' keep only the low 8 or 16 bits: 300 packed as 'B' is stored
                // as 44.
                uint32_t u = uint32_t(v);
                if (l == 'B') {
                    p[0] = char(u & 0xFF);
                } else if (l == 'I') {
                    p[0] = char((u >> 8) & 0xFF);
                    p[1] = char(u & 0xFF);
                } else {
                    p[0] = char(u >> 24);
                    p[1] = char((u >> 16) & 0xFF);
                    p[2] = char((u >> 8) & 0xFF);
                    p[3] = char(u & 0xFF);
                }
            }
            at += need;
        }
    }
    return sym_long(int32_t(at));
}
