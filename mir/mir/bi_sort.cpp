// Record sort and search over 4GL arrays of fixed-length records.
//
// The sort fills an array of record pointers, orders it with the platform
// quicksort and then moves the records into place by following the cycles
// of the pointer array, one record at a time through a record buffer. The
// search is a linear scan or, for an array declared sorted, a binary search
// with nearest-match modes.
//
// Invariants: every field of a prepared descriptor lies inside the record,
// so comparisons read only record bytes; keys are built into a zero-filled
// record of the array's record length, never read past the key's own size.
#include "mir/mir/bi_sort.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/al_1/mal.h"
#include "mir/mir/value.h"

namespace {

// The work memory: on the stack up to these sizes, else from the allocator.
constexpr int64_t QSS_STACK_POINTERS = 4096;
constexpr int64_t QSS_STACK_RECORD = 4096;
constexpr int64_t QSS_STACK_KEY = 8192;

// The descriptor of the running sort, for qss_compar.
const QssField *qss_current;

// A block of the runtime allocator released on every path.
struct QssBlock {
    void *p = nullptr;
    // A size of zero leaves p null, which the callers use as the sign to work in their stack
    // buffer instead.
    explicit QssBlock(int64_t bytes) : p(bytes > 0 ? mal_allocater(long(bytes), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0) : nullptr) {}
    ~QssBlock()
    {
        if (p) mal_free(p);
    }
    // A copy would free the same block a second time, so copying is ruled out.
    QssBlock(const QssBlock &) = delete;
    QssBlock &operator=(const QssBlock &) = delete;
};

// The bytes are widened to unsigned before the shift, so a set top bit never shifts into a signed
// value: FF FF FF FE gives -2, 00 00 01 02 gives 258.
int32_t qss_be32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// Copies the bytes instead of casting the pointer, because a field may start at any byte offset
// and so need not be aligned for T.
template <typename T>
T qss_native(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Compares instead of subtracting: a difference of two longs could overflow and turn the sign
// round.
template <typename T>
int qss_order(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A total order over doubles: NaN after every number, equal only to NaN.
int qss_order_double(double a, double b)
{
    // Every ordinary comparison with a NaN is false, so qss_order alone would call a NaN equal to
    // every number, and the quicksort would get an inconsistent order.
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return qss_order(a, b);
}

// Bytes compare unsigned, so 0x80 and above sort after ASCII. The zero test comes after the
// difference test, so it is reached only when both texts end at the same place; with zero_ends
// "ab\0x" equals "ab\0y", while "ab" still sorts before "abc".
int qss_text(const unsigned char *a, const unsigned char *b, int32_t size, bool zero_ends)
{
    for (int32_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (zero_ends && a[i] == 0) return 0;
    }
    return 0;
}

int qss_field(const unsigned char *a, const unsigned char *b, const QssField &f)
{
    a += f.offset;
    b += f.offset;
    switch (f.type) {
    case 1: case 11: return qss_order(a[0], b[0]);
    // The two bytes are joined high byte first and then taken as signed: FF FE is -2 and sorts
    // before 00 01.
    case 2: return qss_order(int16_t(uint16_t(a[0] << 8 | a[1])), int16_t(uint16_t(b[0] << 8 | b[1])));
    case 3: case 7: case 8: case 9: case 10: case 12: return qss_order(qss_be32(a), qss_be32(b));
    case 4: return qss_order_double(qss_native<float>(a), qss_native<float>(b));
    case 5: case QSS_NATIVE_DOUBLE: return qss_order_double(qss_native<double>(a), qss_native<double>(b));
    case QSS_NATIVE_LONG: return qss_order(qss_native<int32_t>(a), qss_native<int32_t>(b));
    default: return qss_text(a, b, f.size, (f.flags & QSS_ZERO_ENDS) != 0);
    }
}

// Bytes of a field of a byte record by its type: 0 for a refused type.
int32_t qss_type_size(int32_t type, int32_t length)
{
    // Types 6 and 14 take their size from the descriptor row, so a 0 for them means a bad length
    // and not a refused type; the caller tells the two apart.
    switch (type) {
    case 1: case 11: return 1;
    case 2: return 2;
    case 3: case 4: case 7: case 8: case 9: case 10: case 12: return 4;
    case 5: return 8;
    case 6: case 14: return length;
    default: return 0;
    }
}

bool qss_zero_pointer(VmValueCell *c, const char *operation)
{
    if (c && (c->flags & SYM_INDIRECT) && !c->value.p.data) {
        zero_error_handler(c, operation);
        return true;
    }
    return false;
}

}  // namespace

// Fields are tried in descriptor order and the first difference decides. The negative offset of
// the end mark stops the loop, so a descriptor without it would be read past its end. Field
// results are only -1, 0 or 1, which makes the negation for descending fields exact.
int _qss_compar(const void *a, const void *b, const QssField *prepared)
{
    auto *ra = static_cast<const unsigned char *>(a), *rb = static_cast<const unsigned char *>(b);
    for (const QssField *f = prepared; f->offset >= 0; ++f) {
        int c = qss_field(ra, rb, *f);
        if (c) return (f->flags & QSS_DESCENDING) ? -c : c;
    }
    return 0;
}

// The quicksort passes the addresses of two array elements, which are record pointers themselves,
// hence the one extra dereference. qss_current must be set before the sort starts.
int qss_compar(const void *a, const void *b)
{
    return _qss_compar(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b), qss_current);
}

// Works in three steps: the record shape from the array's dimensions, then the count against the
// records there are, then each descriptor row turned into a byte offset and size checked against
// the record. A negative result leaves *record_length unset, and prepared may lack its end mark,
// so neither may be used then.
int qss_chk_dscr_4_4GL(VmValueCell *array, VmValueCell *descriptor, QssField *prepared, int64_t *count,
                       int32_t *record_length)
{
    if (!array || !descriptor) return -1;
    if (!(array->flags & SYM_ARRAY)) return (array->flags & SYM_STRING) ? -2 : -1;
    if ((descriptor->flags & SYM_KIND_ARRAY) != (SYM_LONG | SYM_ARRAY)) return -1;

    int32_t dims[256] = {0};
    int n = get_dims(array, dims);
    int kind;
    int64_t element;
    switch (array->flags & SYM_KIND) {
    case SYM_STRING: kind = QSS_BYTES; element = 1; break;
    case SYM_LONG: kind = QSS_LONGS; element = 4; break;
    case SYM_DOUBLE: kind = QSS_DOUBLES; element = 8; break;
    default: return -1;
    }
    // A byte array needs at least two dimensions, since the last one is the record length. Arrays
    // of longs or doubles may have one, and then each element is a record of its own.
    if (n < 1 || (kind == QSS_BYTES && n < 2)) return kind == QSS_BYTES ? -2 : -1;
    int64_t length, records = 1;
    if (n == 1) {
        length = element;
        records = dims[0];
    } else {
        // The last dimension is the record and all earlier ones multiply into the record count:
        // longs dimensioned 3, 5, 2 make 15 records of 8 bytes.
        length = int64_t(dims[n - 1]) * element;
        for (int i = 0; i < n - 1; ++i) records *= dims[i];
    }
    if (length > INT32_MAX || records < 0) return -4;

    if (*count < -1) return -3;
    if (*count == -1) *count = records;
    // A caller may name fewer records than the array holds, but not more, or sort and search would
    // run past its end.
    if (*count * length > records * length) return -4;

    int32_t ddims[256] = {0};
    if (get_dims(descriptor, ddims) != 2 || ddims[1] != 4 || ddims[0] > QSS_MAX_FIELDS) return -4;
    const int32_t *rows = reinterpret_cast<const int32_t *>(descriptor->value.p.data);
    int used = 0;
    for (int r = 0; r < ddims[0]; ++r) {
        int32_t row[4];
        std::memcpy(row, rows + 4 * r, sizeof row);
        // The first row with an offset of zero or less ends the list, so a descriptor may be
        // dimensioned larger than the keys it uses.
        if (row[0] <= 0) break;
        QssField f{};
        f.flags = row[1] & (QSS_DESCENDING | QSS_ZERO_ENDS);
        int64_t offset;
        if (kind == QSS_BYTES) {
            f.type = row[2];
            f.size = qss_type_size(row[2], row[3]);
            if (f.size == 0 && row[2] != 6 && row[2] != 14) return -6;
            if (f.size < 1) return -5;
            offset = int64_t(row[0]) - 1;
        } else {
            // For longs and doubles the row's type and length are ignored and its offset counts
            // elements from 1: offset 3 in a record of doubles is byte 16.
            f.type = kind == QSS_LONGS ? QSS_NATIVE_LONG : QSS_NATIVE_DOUBLE;
            f.size = int32_t(element);
            offset = (int64_t(row[0]) - 1) * element;
        }
        // This check is what lets the comparisons run without bounds tests. In a 20-byte record,
        // an 8-byte field at row offset 17 starts at byte 16, would end at 24, and is refused.
        if (offset + f.size > length) return -5;
        f.offset = int32_t(offset);
        prepared[used++] = f;
    }
    if (used == 0) return -8;
    // At most QSS_MAX_FIELDS rows were accepted, so the end mark still fits into QSS_PREPARED_SIZE
    // entries.
    prepared[used] = QssField{-1, 0, 0, 0};
    *record_length = int32_t(length);
    return kind;
}

// Bit 0x80 of the mode says the key is already laid out as a record; otherwise it holds just the
// key values, one after another. Either way the result has the record's layout, so the search can
// compare it with _qss_compar like any record.
int qss_check_s_arg_for_4GL(int mode, int kind, VmValueCell *key, const QssField *prepared, char *key_record,
                            int32_t record_length)
{
    std::memset(key_record, 0, size_t(record_length));
    if (!key) return -3;
    if (mode & 0x80) {
        if (!(key->flags & SYM_STRING) || !key->value.p.data) return -1;
        char *data;
        int32_t bytes;
        if (get_adrs_and_size(key, &data, &bytes) != 0) return -1;
        for (const QssField *f = prepared; f->offset >= 0; ++f)
            if (int64_t(f->offset) + f->size > bytes) return -2;
        // A key shorter than the record leaves the rest of the record zero.
        std::memcpy(key_record, data, size_t(bytes < record_length ? bytes : record_length));
        return 0;
    }

    const char *data;
    int64_t bytes;
    uint32_t want = kind == QSS_BYTES ? SYM_STRING : (kind == QSS_LONGS ? SYM_LONG : SYM_DOUBLE);
    if ((key->flags & SYM_KIND) != want) return -3;
    if (want == SYM_STRING) {
        char *d;
        int32_t n;
        if (get_adrs_and_size(key, &d, &n) != 0 || !d) return -3;
        data = d;
        bytes = n;
    } else if (key->flags & (SYM_ARRAY | SYM_POINTER)) {
        if (!key->value.p.data) return -3;
        data = key->value.p.data;
        // A pointer without a size counts as one element, an array without a size as none, which
        // then fails as too short.
        int64_t elements = key->size > 0 ? key->size : ((key->flags & SYM_ARRAY) ? 0 : 1);
        bytes = elements * (want == SYM_LONG ? 4 : 8);
    } else {
        // A plain long or double lies in the cell itself, so it can serve a single key field only.
        data = reinterpret_cast<const char *>(&key->value);
        bytes = want == SYM_LONG ? 4 : 8;
    }
    int64_t used = 0;
    // The key values are packed in descriptor order and spread to their offsets. With a 4-byte
    // field at offset 8 followed by a 2-byte field at offset 0, key bytes 0-3 go to 8 and bytes
    // 4-5 go to 0; the key must hold 6 bytes.
    for (const QssField *f = prepared; f->offset >= 0; ++f) {
        if (used + f->size > bytes) return -2;
        std::memcpy(key_record + f->offset, data + used, size_t(f->size));
        used += f->size;
    }
    return 0;
}

// Sorting pointers keeps the quicksort's swaps small whatever the record length; each record out
// of place is then copied straight to its final position. Records with equal keys come out in no
// promised order.
void qss_qsort(char *base, int64_t count, int32_t record_length, const QssField *prepared)
{
    if (count < 2 || record_length < 1) return;
    char *stack_pointers[QSS_STACK_POINTERS];
    QssBlock pointer_block(count > QSS_STACK_POINTERS ? count * int64_t(sizeof(char *)) : 0);
    char **pointers = pointer_block.p ? static_cast<char **>(pointer_block.p) : stack_pointers;
    for (int64_t i = 0; i < count; ++i) pointers[i] = base + i * record_length;

    // The previous descriptor is put back afterwards, so a sort started inside another one on the
    // same thread would not disturb it.
    const QssField *saved = qss_current;
    qss_current = prepared;
    std::qsort(pointers, size_t(count), sizeof(char *), qss_compar);
    qss_current = saved;

    char stack_record[QSS_STACK_RECORD];
    QssBlock record_block(record_length > QSS_STACK_RECORD ? record_length : 0);
    char *hold = record_block.p ? static_cast<char *>(record_block.p) : stack_record;
    // pointers[i] names the record that belongs at position i.
    for (int64_t i = 0; i < count; ++i) {
        char *home = base + i * record_length;
        // Skips records already in place, including those an earlier cycle has settled.
        if (pointers[i] == home) continue;
        // The record at the start of the cycle is saved first, because the first move overwrites
        // it. For C A B the sorted pointers name records 1, 2, 0: C is held, A moves to 0, B to 1,
        // and C goes from the buffer to 2.
        std::memcpy(hold, home, size_t(record_length));
        int64_t j = i;
        for (;;) {
            int64_t k = (pointers[j] - base) / record_length;
            char *at = base + j * record_length;
            // Pointing the entry at its own position marks it as done for the outer loop; k must
            // be read from it before that.
            pointers[j] = at;
            if (k == i) {
                std::memcpy(at, hold, size_t(record_length));
                break;
            }
            std::memcpy(at, base + k * record_length, size_t(record_length));
            j = k;
        }
    }
}

namespace {

// Modes 1 and 2 give the smallest and largest record, 7 and 10 an exact match, 5 the nearest
// record above the key and 8 the nearest below; 6 and 9 prefer an equal record over those. For 10
// 20 20 30 and key 20, mode 5 gives index 3, mode 6 index 1 and mode 8 index 0. Other modes find
// nothing.
int64_t qss_linear(int m, const char *key, const char *base, int64_t n, int32_t rl, const QssField *d)
{
    auto rec = [&](int64_t i) { return base + i * rl; };
    if (m == 1 || m == 2) {
        int64_t best = 0;
        for (int64_t i = 1; i < n; ++i) {
            int c = _qss_compar(rec(i), rec(best), d);
            // The strict comparison keeps the first of several equal records.
            if (m == 1 ? c < 0 : c > 0) best = i;
        }
        return best;
    }
    if (m == 6 || m == 7 || m == 9 || m == 10)
        for (int64_t i = 0; i < n; ++i)
            if (_qss_compar(key, rec(i), d) == 0) return i;
    if (m == 5 || m == 6 || m == 8 || m == 9) {
        bool greater = m == 5 || m == 6;
        int64_t best = -1;
        for (int64_t i = 0; i < n; ++i) {
            int c = _qss_compar(rec(i), key, d);
            if (greater ? c <= 0 : c >= 0) continue;
            if (best < 0) {
                best = i;
                continue;
            }
            int b = _qss_compar(rec(i), rec(best), d);
            if (greater ? b < 0 : b > 0) best = i;
        }
        return best;
    }
    return -1;
}

// Needs the records in the descriptor's order. When no probe matches, the loop ends with the key's
// place directly beside the last probe p, on the side the sign of c tells, so the nearest-match
// modes need to step by one at most.
int64_t qss_binary(int m, bool runs, const char *key, const char *base, int64_t n, int32_t rl, const QssField *d)
{
    auto rec = [&](int64_t i) { return base + i * rl; };
    if (m == 1) return 0;
    if (m == 2) return n - 1;
    int64_t low = 0, high = n - 1, p = 0;
    int c = 0;
    while (low <= high) {
        p = low + (high - low) / 2;
        c = _qss_compar(key, rec(p), d);
        if (c > 0)
            low = p + 1;
        else if (c < 0)
            high = p - 1;
        else
            break;
    }
    // Where the result is relative to the last probe: 0 the probe, 1 after, -1 before.
    int where;
    switch (m) {
    // With c below zero the probe is itself the nearest record above the key; otherwise the next
    // one is the candidate. Modes 8 and 9 mirror this downwards.
    case 5: where = c < 0 ? 0 : 1; break;
    case 6: where = c <= 0 ? 0 : 1; break;
    case 7: if (c != 0) return -1; where = 0; break;
    case 8: where = c > 0 ? 0 : -1; break;
    case 9: where = c >= 0 ? 0 : -1; break;
    default: return -1;
    }
    // Without runs the neighbour is taken as it stands. For 10 20 20 30 and key 20 the first probe
    // is index 1, so mode 5 gives 2, another 20; with runs it steps past the whole run and gives
    // 3.
    if (!runs) return p + where;
    auto same = [&](int64_t a, int64_t b) { return _qss_compar(rec(a), rec(b), d) == 0; };
    int64_t first = p, last = p;
    while (first > 0 && same(first - 1, p)) --first;
    while (last < n - 1 && same(last + 1, p)) ++last;
    // Below the key the last record of the run is taken, matching what first - 1 yields when the
    // search ended on the other side of the key.
    if (where == 0) return ((m == 8 || m == 9) && c > 0) ? last : first;
    if (where > 0) return last + 1;
    return first - 1;
}

}  // namespace

// The low four bits of the mode choose the match, 0x40 declares the array sorted and 0x100 asks
// for runs of equal records to be respected. Mode 10 scans linearly even when 0x40 is set.
int64_t qss_qsearch(int mode, const char *key, const char *base, int64_t count, int32_t record_length,
                    const QssField *prepared)
{
    // An empty array must end here, since modes 1 and 2 would otherwise name a record that does
    // not exist.
    if (count < 1) return -1;
    int m = mode & 0xF;
    int64_t r;
    if (m == 10 || !(mode & 0x40))
        r = qss_linear(m, key, base, count, record_length, prepared);
    else
        r = qss_binary(m, (mode & 0x100) != 0, key, base, count, record_length, prepared);
    // The binary search may step to -1 or to count when no record lies on the wanted side; both
    // become "not found".
    return r >= 0 && r < count ? r : -1;
}

// The result is 0 when sorted, -1 for a zero pointer and -11 for too few arguments. Descriptor
// errors are moved down by 10, so -5 from the check arrives as -15.
int qss_sort(int argc)
{
    if (argc < 2) {
        vm_result_long(-11);
        return 1;
    }
    VmValueCell *array = vm_arg(1), *descriptor = vm_arg(2);
    int64_t count = argc >= 3 ? get_lval(vm_arg(3)) : -1;
    // Has to come before the descriptor check, which reads the descriptor's rows through its data
    // pointer.
    if (qss_zero_pointer(array, "qss.sort") || qss_zero_pointer(descriptor, "qss.sort")) {
        vm_result_long(-1);
        return 1;
    }
    QssField prepared[QSS_PREPARED_SIZE];
    int32_t length = 0;
    int kind = qss_chk_dscr_4_4GL(array, descriptor, prepared, &count, &length);
    if (kind < 0) {
        vm_result_long(kind - 10);
        return 1;
    }
    qss_qsort(array->value.p.data, count, length, prepared);
    vm_result_long(0);
    return 1;
}

// Returns the record's position counted from 1, or -1 both for no match and for a zero pointer.
// Descriptor errors are moved down by 10 and key errors by 20, so a key that is too short gives
// -22.
int qss_search(int argc)
{
    if (argc < 4) {
        vm_result_long(-11);
        return 1;
    }
    int mode = get_lval(vm_arg(1));
    VmValueCell *key = vm_arg(2), *array = vm_arg(3), *descriptor = vm_arg(4);
    int64_t count = argc >= 5 ? get_lval(vm_arg(5)) : -1;
    if (qss_zero_pointer(array, "qss.search") || qss_zero_pointer(descriptor, "qss.search")) {
        vm_result_long(-1);
        return 1;
    }
    QssField prepared[QSS_PREPARED_SIZE];
    int32_t length = 0;
    int kind = qss_chk_dscr_4_4GL(array, descriptor, prepared, &count, &length);
    if (kind < 0) {
        vm_result_long(kind - 10);
        return 1;
    }
    char stack_key[QSS_STACK_KEY];
    QssBlock key_block(length > QSS_STACK_KEY ? length : 0);
    char *key_record = key_block.p ? static_cast<char *>(key_block.p) : stack_key;
    int m = mode & 0xF;
    // The first smallest and largest record need no key.
    if (m != 1 && m != 2) {
        int k = qss_check_s_arg_for_4GL(mode, kind, key, prepared, key_record, length);
        if (k < 0) {
            vm_result_long(k - 20);
            return 1;
        }
    }
    // In modes 1 and 2 key_record has not been filled; neither search reads the key in those
    // modes, and a change there must keep it so.
    int64_t found = qss_qsearch(mode, key_record, array->value.p.data, count, length, prepared);
    vm_result_long(found < 0 ? -1 : int32_t(found + 1));
    return 1;
}
