// Reading forms: the built-ins read.form (classic layout, from the last
// form of the session back to the first) and read.fast.form (fast and
// sectioned layouts, first to last), which fill every form record of the
// process from its form file, complete each field from the data dictionary
// and link it to the program variable it shows (made when the program has
// none); the activation of classic form windows and the drawing of a
// form's special items.
//
// Invariants: the variable number.forms holds the number of forms read, 0
// after any failure; a form that fails stops the reading with "Can't read
// form (%s)", the forms read before it keeping their contents. The
// process's unique-field counter (its field_count) numbers the fast
// layout's fields across all forms.
#pragma once

struct FormRecord;
struct FieldRecord;
struct ProcessHeader;

// Mode 1 activate, 2 deactivate, 5 and 6 the same even when the colours do
// not change. Forms of layout 1 and 2 only; the result of the last display
// call (0 when nothing was done).
int form_win(FormRecord *form, int mode);
// Prints the used special slots 0 to 5 of form into its window.
void frm_draw_specials(FormRecord *form);
// Reads every form of the process (the current one; classic when fast is
// 0). The number of forms read, 0 on failure; number.forms is set.
int frm_read_forms(int fast);
// Completes a field from the dictionary (column, or domain by name);
// classic selects the classic variant.
void frm_complete_field(FieldRecord *field, int classic);
// Links a field to the program variable of its name as reading does (one is
// made when the program has none, reported with report set) and sizes its
// display width and previous-value buffer. 0, or -1 when the field's type
// stopped the process.
int frm_link_field(FieldRecord *field, int report);

int fgl_read_form(int argc);
int fgl_read_fast_form(int argc);
