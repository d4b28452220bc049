// Values between the driver's stored form and the external forms bound to
// Oracle statements: the type mapping, one value in and one value out, the
// LIKE pattern mapping, alignment and the printable form for the driver
// log.
#pragma once

#include <cstdint>

#include "lib/dbs/dbs_dict.h"
#include "lib/qdb/qdb_tree.h"

// Bind flags this layer reads (the generic layer's descriptor).
enum : uint16_t {
    ORA_B_COLUMN = 0x0001, ORA_B_LIKE = 0x0008, ORA_B_NATIVE = 0x0020, ORA_B_INDIRECT = 0x0040,
    ORA_B_CLAMP = 0x0080, ORA_B_NATIVE_LONG = 0x0100, ORA_B_NATIVE_DOUBLE = 0x0200, ORA_B_NULL = 0x0400,
};
// Result states of an output.
enum : int { ORA_OUT_NULL = 1, ORA_OUT_ERROR = 2, ORA_OUT_VALUE = 3 };

extern const unsigned char min_date[7];
extern const unsigned char max_date[7];
extern const unsigned char min_date_obsolete[7];

// External type and size of a column type; -1 (215) for a type without one.
int ora_map_db_type(int type, int size, int *external_type, int *external_size);
int ora_map_column(void *server, void *column, void *);
int ora_map_type_spec(void *spec, void *, void *);
int ora_align(void *type, void *offset, void *);
int ora_mappable_like_expression(void *pattern, void *length, void *);
// Maps a pattern into buffer (length bytes, filled up): 0, or -1 with 215
// and the "LIKE Expr" block (left open) when it cannot be mapped or does
// not fit.
int ora_map_like_expr(const char *pattern, char *buffer, int length);

// One input value: from the bind's value into target (the external form of
// external size bytes), indicator set. 0 or -1 (205, 215).
int ora_fill_input_bind(const QdbBindDescriptor *bind, int number, int row, void *target, int external_size,
                         int16_t *indicator);
// One fetched value: from the external form into the stored target of the
// column type and size (a multibyte part of a value spread over several
// DBMS columns: at the running offset of the whole value's target).
// Returns 0 (value or NULL), 1 a NULL group-function result, -1 an error;
// *state the result state.
int ora_fill_output_bind(int type, int size, const char *name, bool aggregate, int number, int row,
                          const void *fetched, int fetched_size, uint16_t return_code, void *target, int *state,
                          const DbsColumn *column = nullptr);
const char *ora_print_data(const void *value, int type, int size, int type_code);
// The Oracle DATE of a day number (0 the lowest date): false outside the range.
bool ora_date_from_day(int32_t day, unsigned char out[7]);
