// Zoom, choices, options and domain limits of forms: the built-ins
// act.zoom and reset.zoom.info (a lookup session started from a field whose
// exit value flows back into the field), key.to.option, option.to.key,
// get.choice.data and is.option.on (the form's choice options), and
// set.min, set.max, set.fmin and set.fmax (a variable filled with the
// smallest or largest value of its domain).
//
// Invariants:
//  - CPU_ZOOMED marks, from act.zoom until input.field has taken the value
//    or reset.zoom.info is called, that a zoom result waits in the
//    process's exit-value slot;
//  - the zoom slots of the process (field name, return name) take at most
//    17 bytes and a zero byte;
//  - get.choice.data never writes past the caller's array; is.option.on
//    reads options outside 0..127 as clear in every mask;
//  - set.min and its companions write whole characters within the
//    variable's bytes and leave variables of other kinds (and domain types
//    10, 13 or no type at all) unchanged.
#pragma once

#include <cstdint>

struct FormRecord;
struct FieldRecord;
struct VmValueCell;

// The status-word bit of a process whose zoom session has returned.
constexpr uint32_t CPU_ZOOMED = 0x400;

// The day number of 31 December 9999, the largest date.
constexpr int32_t FRM_LAST_DAY = 3652059;

// is.option.on for form (null: none) and its current field (null: none).
int frm_is_option_on(const FormRecord *form, const FieldRecord *field, int group, int option);
// key.to.option for form (null: none): the option number or -1.
int frm_key_to_option(const FormRecord *form, int group, int key);

// The limit set.min (minimum, !input), set.max, set.fmin (input) and
// set.fmax store into variable; domain_name null or "" for none.
void frm_set_limit(VmValueCell *variable, const char *domain_name, bool maximum, bool input);

// The built-ins.
int fgl_act_zoom(int argc);
int fgl_reset_zoom_info(int argc);
int fgl_key_to_option(int argc);
int fgl_option_to_key(int argc);
int fgl_get_choice_data(int argc);
int fgl_is_option_on(int argc);
int fgl_set_min(int argc);
int fgl_set_max(int argc);
int fgl_set_fmin(int argc);
int fgl_set_fmax(int argc);
