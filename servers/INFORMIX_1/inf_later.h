// The slots of the Informix layer's function table: they live in
// inf_types.cpp, inf_convert.cpp, inf_row.cpp, inf_table.cpp and, for the
// Level-2 SQL cursors, inf_cursor.cpp (inf_cursor.h).
#pragma once

#include <cstdint>

struct DbsCursor;
struct DriverFunctionTable;

int informix_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
int inf_handle_ddinfo(void *, void *, void *);
int inf_map_column(void *, void *, void *);
const char *inf_print_data(const void *value, int type, int size, int type_code);
int informix_open_cursor_1(DbsCursor *cursor);
int informix_close_cursor_1(DbsCursor *cursor);
int informix_exec_row(DbsCursor *cursor, int32_t action, int32_t argument);
int inf_fill_column_1(void *, void *, void *);
int informix_open_cursor(void *, void *, void *);
int informix_close_cursor(void *, void *, void *);
int informix_exec_cursor(void *, void *, void *);
int informix_fetch_cursor(void *, void *, void *);
int informix_break_cursor(void *, void *, void *);
int inf_align(void *, void *, void *);
int inf_map_type_spec(void *, void *, void *);
int inf_mappable_like_expression(void *, void *, void *);
int inf_supports_expression(void *, void *, void *);
int inf_fill_mod_opr(void *, void *, void *);
void set_dbs_driver(DriverFunctionTable *functions);
