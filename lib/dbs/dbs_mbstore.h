// The multibyte storage list: which tables, table columns and companies keep
// their multibyte text in the multibyte form in the database. Every other
// multibyte text column of a driver's dictionary is stored as single-byte
// text.
//
// The list is the text file "lib/zss_mbstore<release>" below the
// installation root, read once per process on the first question; a missing
// file is an empty list.
#pragma once

// 1 when the multibyte text of `column` (a column name with or without its
// "table." prefix) is stored in the multibyte form for that table and
// company, 0 when it is stored as single-byte text.
int convert_to_local_format(const char *table, const char *column, int compnr);

// Forgets the list read, so that the next question reads the file again
// (tests, and a driver whose installation root changed).
void dbs_reset_mbstore(void);
