// Field output, printing and marks: the built-ins output.field,
// print.form, print.const, set.field.blank, mark.occurrence and
// put.var.to.field, and the display of one field that input.field shares.
//
// All of them write character-window requests of the form's window through
// the display link; nothing reaches the wire without a current form and
// field (the built-ins then return -1, print.form nothing).
//
// Invariants: output texts are sized from the field's 16-bit maximum
// length, never from a fixed buffer; a previous-value buffer (display
// width + 1 bytes) receives whole characters only.
#pragma once

#include <cstdint>

struct FormRecord;
struct FieldRecord;
struct VmValueCell;

// Where a field's occurrence actual.occ (from 1) lies in its form's window:
// on a horizontal form the rows, on a vertical form the columns step apart.
void frm_field_position(const FormRecord *form, const FieldRecord *field, int occurrence, int *row,
                        int *column);
// The same for the process's actual.occ.
void frm_field_pos(const FormRecord *form, const FieldRecord *field, int *row, int *column);

// The variable a field shows: for an array the element attr.element, for
// a text the part from the start position. *start receives the byte offset
// into the text (0 for other kinds), *element the element number (0 for a
// scalar). An element out of range stops the process with "element %d of
// (%s) out of dims" and gives null; a field without variable gives null.
// An element or a part is a view cell of this module, valid until the next
// call (frm_show_field makes one too).
VmValueCell *frm_field_variable(const FieldRecord *field, int *element, int *start);

// The output format of a field ("" for none) into out (size bytes).
void frm_field_format(const FieldRecord *field, char *out, int size);

// Shows one field: show is the record shown (a working copy or the stored
// field), stored the field whose previous value is updated (or null),
// attribute 0 uses the field's cf attribute.
void frm_show_field(FormRecord *form, const FieldRecord *show, FieldRecord *stored, int attribute);

// Copies text into a previous-value buffer of size bytes, at most max_chars
// characters and never a part of one.
void frm_copy_previous(char *buffer, int size, const char *text, int max_chars);

// The built-ins.
int fgl_output_field(int argc);
int fgl_print_form(int argc);
int fgl_print_const(int argc);
int fgl_set_field_blank(int argc);
int fgl_mark_occurrence(int argc);
int fgl_put_var_to_field(int argc);
