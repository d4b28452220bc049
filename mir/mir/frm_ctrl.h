// Form control and field navigation: the built-ins form.control (its
// options 0 .. 40), next.field and init.first / init.last / init.next /
// init.prev, which move a process between its forms and fields.
//
// Every move ends in one place: the target form is activated (drawn forms:
// window raised, specials drawn) and the old one deactivated, the target
// field becomes current and the form-to-program or field-to-program
// transfer copies its attributes into the attribute variables.
//
// Invariants:
//  - a failed move changes nothing but what an earlier step of the same
//    option did already; no move indexes outside the process's form array
//    (form numbers and tabs are checked against it);
//  - a saved-status block lives in memory of the process and is freed when
//    it is popped;
//  - the trace lines go to the VM's trace output only with trace level 2
//    or more and debug bit 16.
#pragma once

#include <cstdint>

struct FormRecord;
struct FieldRecord;

// Options of form.control that name a move (the others change nothing).
enum FormControlOption : int {
    FRM_FIRST_FORM = 1,
    FRM_PREV_FORM = 2,
    FRM_NEXT_FORM = 3,
    FRM_LAST_FORM = 4,
    FRM_SELECT_FORM = 5,
    FRM_FIRST_FIELD = 6,
    FRM_NEXT_FIELD = 7,
    FRM_PREV_FIELD = 8,
    FRM_LAST_FIELD = 9,
    FRM_SELECT_FIELD = 10,
    FRM_CURR_FIELD = 11,
    FRM_SAVE_STATUS = 16,
    FRM_RESTORE_STATUS = 17,
    FRM_SAVE_SELECT = 19,
    FRM_MAKE_FIELD_CURRENT = 21,
    FRM_CURRKEY_ON = 22,
    FRM_CURRKEY_OFF = 23,
    FRM_GET_SELECTED_FIELD = 24,
    FRM_MOVE_WINDOW = 26,
    FRM_RESIZE_WINDOW = 27,
    FRM_EVENT_WIDTH = 28,
    FRM_EVENT_HEIGHT = 29,
    FRM_GOTO_FORM = 30,
    FRM_GOTO_FIRST_FORM = 31,
    FRM_GOTO_NEXT_FORM = 32,
    FRM_INIT_FIRST = 34,
    FRM_INIT_NEXT = 35,
    FRM_SELECT_UNIQ_FIELD = 36,
    FRM_GOTO_PREV_FIELD = 39,
    FRM_GOTO_LAST_FIELD = 40,
};
constexpr int FRM_CTRL_OPTIONS = 41;   // 0 .. 40

// The trace names of the options ("" for an option without a name).
extern const char *const frm_ctrls[FRM_CTRL_OPTIONS];

// The running process's current form and its current field (null when
// none).
FormRecord *frm_current_form(void);
FieldRecord *frm_current_field(void);
// The form of number 1 .. count of the running process, null outside.
FormRecord *frm_form_by_number(int number);

// Makes field the current field of form (the current form) and runs the
// field-to-program transfer. -1 when form or field is null or the field is
// deleted.
int frm_set_current_field(FormRecord *form, FieldRecord *field);
// Makes target the current form as the common end of form.control does
// (activate, raise, deactivate the old one, specials, transfers). 0, -1
// for a null target.
int frm_switch_form(FormRecord *target);

// The field at window position (column, row), both counted from 0, on
// form's filtered list; its occurrence (from 0) in *occurrence. Null when
// none. A step of 0 finds a field in its first occurrence only.
FieldRecord *frm_field_at(FormRecord *form, int column, int row, int *occurrence);

// One trace line of form.control ("before" or "after ") for option.
void frm_ctrl_trace(const char *when, int option);

// The checks next.field makes on its target: PLAIN without argument (no
// end-of-sequence field), STRICT for form.control(7) alone or a flag of 0
// (neither end-of-sequence nor deleted), FLAG for a non-zero flag (not
// deleted), FREE for three or more arguments (only a missing target fails,
// fattr.nextfld$ is left alone).
enum FrmNextChecks : int { FRM_NEXT_PLAIN = 0, FRM_NEXT_STRICT = 1, FRM_NEXT_FLAG = 2, FRM_NEXT_FREE = 3 };

// The moves behind the built-ins; option is the form.control option the
// trace names. Each returns the built-in's result. flag is next.field's
// flag argument (0 when none), checks one of FrmNextChecks.
int frm_next_field(int checks, int flag, int option);
int frm_init_first(int option);
int frm_init_last(int option);
int frm_init_next(int option);
int frm_init_prev(int option);

// The built-ins.
int fgl_form_control(int argc);
int fgl_next_field(int argc);
int fgl_init_first(int argc);
int fgl_init_last(int argc);
int fgl_init_next(int argc);
int fgl_init_prev(int argc);
