// Domain checks of column values: every column value of a row buffer, or a
// single column value, against its column's domain before the row is
// written: the required flag, the range expression, legal and illegal
// characters, the case a domain converts to, and the digits before the
// decimal point.
//
// The checks of whole rows and columns run only while the user's
// domain-check switch is on; `vdb_domain_check` answers regardless of it.
// The value checks answer one of the result codes below and leave the text
// of a failure in one process-wide message (cleared before each check).
//
// Digits before the point: 1 to 15 limit a value to below 10 to that power;
// 0 and counts above 15 set no limit (the limit table ends at 10^15, and a
// wider domain is one that takes any value a double holds).
#pragma once

#include <cstdint>

struct DdColumn;
struct DdTable;

// Results of a value check; each is also the index of its short name.
enum VdbDomainResult : int {
    VDB_DOM_OK = 0,       // "No domain errors"
    VDB_DOM_FILL = 1,     // required and empty
    VDB_DOM_RANG = 2,     // the range expression rejects the value
    VDB_DOM_ILCH = 3,     // an illegal character
    VDB_DOM_LECH = 4,     // a non-blank character outside the legal ones
    VDB_DOM_CONV_U = 5,   // upper-case domain, lower-case character
    VDB_DOM_CONV_L = 6,   // lower-case domain, upper-case character
    VDB_DOM_DIGV = 7,     // at or above 10^digits before
};
inline constexpr int VDB_DOM_RESULTS = 8;
// The short names of the results ("No domain errors", "FILL", ...).
extern const char *const vdb_dom_short_names[VDB_DOM_RESULTS];

// 10^digits for 1 to 15 digits before the point; 0.0 (no limit) otherwise.
double vdb_dd_digit_limit(int digits);

// 1 when the switch is off or every column of the table (hidden and index
// columns included) passes; else the message is logged ("Check dd") and the
// answer is 0 at the first failing column.
int vdb_dd_check(const DdTable *table, const unsigned char *row);
// The same for one column (combined columns by their parts, arrays element
// by element).
int vdb_dd_check_column(const DdColumn *column, const unsigned char *row);
// The user's domain-check switch.
int vdb_dd_check_enabled(void);
// The full name of the first column of the table whose value fails (of a
// combined or index column: its part that fails), or
// null; regardless of the switch, logs nothing (the message stays set).
const char *vdb_domain_check(const DdTable *table, const unsigned char *row);
// 1 when the column's domain has something to check, else 0.
int vdb_dd_column_has_domain_constraints(const DdColumn *column);

// Value checks: a VdbDomainResult; a failure leaves its message.
int vdb_dd_check_integer(const DdColumn *column, int32_t value);
int vdb_dd_check_real(const DdColumn *column, double value);
int vdb_dd_check_date(const DdColumn *column, int32_t value);
int vdb_dd_check_time(const DdColumn *column, int32_t value);
// bytes: the domain length of bytes (a zero byte ends the value early).
int vdb_dd_check_str(const DdColumn *column, const unsigned char *bytes);
int vdb_dd_check_mbstr(const DdColumn *column, const unsigned char *bytes);

// The message of the last failed check ("" when none), formatting it, and
// clearing it.
const char *getMessage(void);
void setMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
void resetMessage(void);
