// Record sort and search: qss.sort and qss.search order and search a 4GL
// array of fixed-length records in place, by the key fields of a small long
// array (the key descriptor: offset, flags, type and length per row).
//
// Records are byte rows laid out like database rows (integers most
// significant byte first, floating point in the host's order), rows of longs
// or rows of doubles. The prepared descriptor holds 0-based byte offsets
// that always lie inside the record, so a comparison never reads outside a
// record; the comparison is a total order (a NaN sorts after every number
// and equals only a NaN), as the platform quicksort requires.
//
// 64-bit: the sort keeps 64-bit record pointers; record counts and byte
// sizes are computed in 64 bits.
#pragma once

#include <cstdint>

struct VmValueCell;

// One key field of a prepared descriptor; the list ends with offset -1.
struct QssField {
    int32_t offset;   // 0-based byte offset in the record
    int32_t flags;    // QSS_DESCENDING, QSS_ZERO_ENDS
    int32_t type;     // column type code, or QSS_NATIVE_LONG / QSS_NATIVE_DOUBLE
    int32_t size;     // bytes of the field
};

enum : int32_t {
    QSS_DESCENDING = 0x1,
    QSS_ZERO_ENDS = 0x2,          // text fields compare only up to a zero byte
    QSS_NATIVE_LONG = 101,        // fields of long records
    QSS_NATIVE_DOUBLE = 102,      // fields of double records
};

// Rows of a key descriptor, and the room of a prepared one (with its end mark).
constexpr int QSS_MAX_FIELDS = 32;
constexpr int QSS_PREPARED_SIZE = QSS_MAX_FIELDS + 1;

// Record kinds.
enum : int { QSS_BYTES = 0, QSS_LONGS = 1, QSS_DOUBLES = 2 };

// qss.sort(array, descriptor [, count]) and
// qss.search(mode, key, array, descriptor [, count]).
int qss_sort(int argc);
int qss_search(int argc);

// Checks the array and the descriptor and prepares the descriptor.
// *count: -1 for all records on entry, the number of records on return.
// The record kind, or -1 .. -8 (see the descriptor errors).
int qss_chk_dscr_4_4GL(VmValueCell *array, VmValueCell *descriptor, QssField *prepared,
                       int64_t *count, int32_t *record_length);
// Builds the record-shaped search key into key_record (record_length bytes,
// zero-filled first): 0, -1 a whole-record key that is not a string, -2 a
// key too short, -3 a key of the wrong type.
int qss_check_s_arg_for_4GL(int mode, int kind, VmValueCell *key, const QssField *prepared,
                            char *key_record, int32_t record_length);

void qss_qsort(char *base, int64_t count, int32_t record_length, const QssField *prepared);
// The 0-based index of the record found, or -1.
int64_t qss_qsearch(int mode, const char *key, const char *base, int64_t count, int32_t record_length,
                    const QssField *prepared);

// -1, 0 or 1 for records a and b under the prepared descriptor.
int _qss_compar(const void *a, const void *b, const QssField *prepared);
// The same for the platform quicksort over record pointers, through the
// descriptor of the running sort.
int qss_compar(const void *a, const void *b);
