// Row conversion between two layouts of one table: the pairing of the
// columns of the current and the ".new" dictionary by name, and the value
// conversion between any two column types (numbers, dates, UTC times,
// strings with their domain's alignment and case, multibyte strings), row
// by row (convertRow) and column by column (do_convert).
//
// Conversions never fail: an invalid text gives 0 (or an empty text for a
// UTC time), a value out of range is cut to the target's size, and a number
// that does not fit its string field becomes a field of "*".
#pragma once

#include <cstdint>

#include "lib/qpd/qpd.h"

struct ConversionPair {
    const DdColumn *new_column;
    const DdColumn *old_column;
};

struct ConversionSchema {
    ConversionPair *pairs;
    int count;
    int row_length;                // the new row without hidden columns
    unsigned char *default_row;    // the new table's default row (row_length bytes)
};

// The schema of a table between its current (mode 1) and ".new" (mode 3)
// dictionary; none when either is missing. Leaves the dictionary in mode 1.
ConversionSchema *createConversionSchema(const char *table);
void destroyConversionSchema(ConversionSchema *schema);
// Converts every paired column of old_row into new_row; the rest of new_row
// is left as it is (fill it with the default row once before the first row).
void convertRow(const unsigned char *old_row, unsigned char *new_row, const ConversionSchema *schema);

// The column-by-column form: 0, or 1 when a number did not fit its string
// field. table: the target's table (its default row fills further elements).
int do_convert(const DdTable *table, const unsigned char *source, unsigned char *target, const DdColumn *source_column,
               const DdColumn *target_column);
void cp_corbyts(const DdTable *table, const unsigned char *source, unsigned char *target, const DdColumn *source_column,
                const DdColumn *target_column);
// One string element by the target domain's rules; text: the element of a
// string source, or a zero-terminated converted text.
void _cp_corbyts(const DdTable *table, const char *text, unsigned char *target, const DdColumn *source_column,
                 const DdColumn *target_column);
void ncpystr(char *target, const char *text, int n);
void lcpystr(char *target, const char *text, int width, int length);
void ccpystr(char *target, const char *text, int width, int length);
void rcpystr(char *target, const char *text, int width, int length);
void set_cpy_ptr(const char *text, int length, const char **start, int *trimmed);
// Number text of at most width characters (zero-terminated, target holds
// width + 1 bytes); -1 with the field filled with "*" when it does not fit.
int double_to_str(double value, int digits, char *target, int width);
void addfld(const DdTable *table, unsigned char *target, const DdColumn *target_column, int count);
int32_t convert_DATE_to_UTC(int32_t day_number);
int32_t convert_UTC_to_DATE(int32_t utc);
int findLastLeadZSSchar(const char *text, int n);
