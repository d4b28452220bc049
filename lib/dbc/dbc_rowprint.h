// Debug printing of row buffers: a whole row, its visible columns, a list of
// columns (a key, say) or one column, as text on standard error or into a
// caller's buffer. Values are read in the row buffer's independent form
// (integers most significant byte first, reals in the machine's order).
//
// Printing never fails: a buffer too small cuts the text, columns of types
// 0, 13 (combined itself) and above 14 print nothing.
#pragma once

#include <cstddef>

struct DdTable;
struct DdColumn;

// All plain (not combined) columns of a row, hidden ones included, in the
// order of their offsets, on standard error as "%s %s\n" (title, values).
void print_row_from_table(const DdTable *table, const unsigned char *row, const char *title);
// The visible columns (not hidden, not combined) of the row at *position
// into buffer; *position moves on by the table's row length. The buffer.
char *_print_row_from_table(const DdTable *table, const unsigned char **position, char *buffer, size_t size);
// The columns of a zero-terminated list (combined ones as their parts) into
// buffer, or on standard error with a title.
char *row_from_column(DdColumn *const *columns, const unsigned char *row, char *buffer, size_t size);
void print_row_from_column(DdColumn *const *columns, const unsigned char *row, const char *title);
// One column (every element of an array, the parts of a combined column)
// into buffer. The buffer.
char *print_one_col(const DdColumn *column, const unsigned char *row, char *buffer, size_t size);
// The column at place `index` of the table into buffer; combined and array
// columns are refused with "Combined & Array not allowed\n" on standard
// error. 0, or -1 when refused or out of range.
int print_one_col_index(const DdTable *table, int index, const unsigned char *row, char *buffer, size_t size);
// One element of a column at `value` appended to buffer (of `size` bytes
// in all); the number of characters appended.
int _print_one_col(const DdColumn *column, const unsigned char *value, char *buffer, size_t size);
