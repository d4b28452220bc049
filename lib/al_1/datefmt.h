// Input formats of form fields, derived from their output formats: the digit
// counts of a numeric field and the input order of a date field (three of the
// letters D, M, Y and W), the reading of a typed date in its input order and
// the writing of a day number as the digits of that order.
//
// Invariant: a date text is read as day number 0 (the empty date) or -1
// (invalid) whenever it cannot be a date; nothing is guessed.
#pragma once

#include "lib/al_1/date.h"

// Room for an input order or an edit mask taken from an output format; a
// longer one is cut to this many characters minus one.
constexpr int DATEFMT_MASK_MAX = 256;

// The digits before and after the point of a numeric output format; buf
// (DATEFMT_MASK_MAX bytes) receives the edit mask of a '%' format. 0 with
// both counts 0 when no mask can be derived.
int cnv_output_to_input_format(const char *format, int *before, int *after, int company,
                               char *buf);
// The input order of a date output format into order_out (DATEFMT_MASK_MAX
// bytes); layout_out (the same size, or null) receives the output layout of a
// named format. Returns order_out, or null.
char *cnv_date_output_to_input_format(const char *format, char *order_out, int company,
                                      char *layout_out);
// The day number of a typed date: 0 for the empty date (or when no order can
// be derived), -1 for an invalid text; "+n" and "-n" are today plus or minus
// n days.
DateNumber input_str_to_daynr(const char *text, const char *format, int company);
// Writes daynr as the digits of the format's input order; the field's display
// width decides between two and four year digits. Returns the length, 0 for
// an invalid day number (empty text), -1 when no order can be derived. out
// holds 16 bytes.
int daynr_to_input_str(DateNumber daynr, const char *format, char *out, int width, int company);
