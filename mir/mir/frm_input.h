// Field input: the built-ins input.field, which lets the user edit the
// current field of the current form, and get.var.from.field.
//
// input.field prepares the field once (its value as initial text, an input
// options string telling the display side what may be typed and which keys
// end the input), hands it to the display-side input (the VM's own field
// editor or the display server's), is called again while the input runs
// (the process waits, other processes run), converts and checks the typed
// text, stores it into the program variable, redisplays the field and
// gives the program the key or event that ended the input.
//
// Invariants:
//  - nothing reaches the wire without a current form, field and variable
//    (the result is then -1);
//  - every copy into an InputValue text (a variable's text, a zoom exit
//    value, a default) counts bytes and keeps whole characters;
//  - quoted values of the options string escape the apostrophe, the
//    backslash and the caret (\047, \\, \^), so that no character of a
//    field's lists ends a value or reads as an option;
//  - a failed conversion leaves the variable unchanged and keeps the user
//    in the field; an input ended by a key stores nothing.
//
// The InputValue of a process lives beside its header, in a table of this
// module, from the preparation of an input until the input ends.
#pragma once

#include <cstdint>
#include <string>

struct FormRecord;
struct FieldRecord;
struct VmValueCell;

constexpr int INPUT_VALUE_SIZE = 528;

enum InputKind : uint8_t { INPUT_NONE = 0, INPUT_LONG = 1, INPUT_DOUBLE = 2, INPUT_TEXT = 4 };

struct InputValue {
    int32_t l = 0;
    double d = 0;
    char text[INPUT_VALUE_SIZE + 1] = {};
    uint8_t kind = INPUT_TEXT;
    uint8_t changed = 0;
};

// Predefined variables input.field reads and writes.
constexpr int QV_ACTUAL_OCC = 8, QV_LAST_INPUT = 12, QV_ATTR_CHANGED = 61;

// The value kind of a domain type: integer, double or text; INPUT_NONE for
// a type outside the table.
InputKind frm_input_kind(int domain_type);

// Copies at most n bytes of text (up to a zero byte) into out of size
// bytes, never a part of a four-byte character; the length copied.
int frm_copy_text(char *out, int size, const char *text, size_t n);

// Appends text to out with the escapes of a quoted options value.
void frm_quote_option(std::string *out, const char *text);

// The digits before and after the point of a number field: those of its
// output format and format addition when the format yields digits, else
// attr.digv and attr.diga.
void frm_field_digits(const FieldRecord *field, int company, int *before, int *after);

// The leave keys of a field of form (the keys besides the no-wait keys
// that end its input); the per-mode key strings are built once per VM.
std::string frm_leave_keys(const FormRecord *form, const FieldRecord *field);
// Forgets the per-mode key strings (a test that changes the options).
void frm_forget_leave_keys(void);

// The input options string of field (a working copy) on form.
// variable_size: bytes of the variable shown; zoom_x: a zoom returned a
// value and the X option applies; bidi: the locale is bidirectional.
std::string frm_input_options(const FormRecord *form, const FieldRecord *field, int variable_size, bool zoom_x,
                              bool bidi);

// Converts typed into variable by field's (a working copy's) domain type.
// value holds the value the input started with and receives the stored
// one and the changed flag. 0, or -1 with *message set (nothing stored).
// A warning that does not stop the store (an overflowing edit) goes to
// *warning.
int frm_convert_input(const FieldRecord *field, VmValueCell *variable, InputValue *value, const char *typed,
                      int company, std::string *message, std::string *warning);

// The working copy of field (the program-to-field transfer): the stored
// record with the attribute variables marked for it copied in, the texts
// into area (size bytes), each behind the one before.
void frm_working_copy(FormRecord *form, const FieldRecord *field, FieldRecord *copy, char *area, int size);

// The InputValue of the running process (made on first use).
InputValue *frm_input_value(void);

// The built-ins.
int fgl_input_field(int argc);
int fgl_get_var_from_field(int argc);
