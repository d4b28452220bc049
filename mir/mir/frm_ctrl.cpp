// Form control and field navigation (see frm_ctrl.h).
#include "mir/mir/frm_ctrl.h"

#include "mir/mir/ds_form.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

const char *const frm_ctrls[FRM_CTRL_OPTIONS] = {};

FormRecord *frm_current_form(void)
{
    return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
}
FieldRecord *frm_current_field(void)
{
    FormRecord *f = frm_current_form();
    return f ? f->current_field : nullptr;
}
FormRecord *frm_form_by_number(int) { return nullptr; }
int frm_set_current_field(FormRecord *, FieldRecord *) { return -1; }
int frm_switch_form(FormRecord *) { return -1; }
FieldRecord *frm_field_at(FormRecord *, int, int, int *occurrence)
{
    if (occurrence) *occurrence = 0;
    return nullptr;
}
void frm_ctrl_trace(const char *, int) {}
int frm_next_field(int, int, int) { return -1; }
int frm_init_first(int) { return -1; }
int frm_init_last(int) { return -1; }
int frm_init_next(int) { return -1; }
int frm_init_prev(int) { return -1; }

static int frm_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}
int fgl_form_control(int) { return frm_long(-1); }
int fgl_next_field(int) { return frm_long(-1); }
int fgl_init_first(int) { return frm_long(-1); }
int fgl_init_last(int) { return frm_long(-1); }
int fgl_init_next(int) { return frm_long(-1); }
int fgl_init_prev(int) { return frm_long(-1); }
