// Built-ins around table rows: the strip flag of string fields, comparing two
// rows by a key description, the default values of form fields and rounding
// the double fields of tables to their domains.
//
// Key descriptions are long arrays of triples (1-based byte offset, length,
// column type); record buffers keep integers most significant byte first
// and floating point in the machine's own byte order. No part is read
// outside either record: such a part is a run-time error of the process.
#pragma once

int set_strip_mode(int argc);
int set_symbol_strip_mode(int argc);
int fgl_key_compare(int argc);
// The default values of the current form's fields into their variables:
// 0, or -1 without a current form or fields.
int fgl_set_fld_default(int argc);
int fgl_table_round(int argc);
