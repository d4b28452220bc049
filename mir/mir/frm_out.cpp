// Field output, printing and marks (see frm_out.h).
#include "mir/mir/frm_out.h"

#include "mir/mir/ds_form.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

void frm_field_position(const FormRecord *, const FieldRecord *, int, int *row, int *column)
{
    *row = *column = 0;
}
void frm_field_pos(const FormRecord *, const FieldRecord *, int *row, int *column) { *row = *column = 0; }
VmValueCell *frm_field_variable(const FieldRecord *, int *, int *) { return nullptr; }
void frm_field_format(const FieldRecord *, char *out, int size)
{
    if (size > 0) out[0] = 0;
}
void frm_show_field(FormRecord *, const FieldRecord *, FieldRecord *, int) {}
void frm_copy_previous(char *buffer, int size, const char *, int)
{
    if (size > 0) buffer[0] = 0;
}

static int frm_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}
int fgl_output_field(int) { return frm_long(-1); }
int fgl_print_form(int) { return 5; }
int fgl_print_const(int) { return frm_long(-1); }
int fgl_set_field_blank(int) { return frm_long(0); }
int fgl_mark_occurrence(int) { return frm_long(-1); }
int fgl_put_var_to_field(int) { return frm_long(-1); }
