// Domain checks of 4GL fields: the current field's value, or every checked
// field variable of a table, against the domain of its column.
//
// The value checks answer 1 for a valid value and 0 for an invalid one.
// Digits before the point: a double of 10^digits or more is invalid for 0
// to 15 digits; above 15 there is no limit. Negative values are never
// limited by the digits.
#pragma once

#include <cstdint>

#include "lib/yy_1/yy.h"

struct DdDomain;
struct VmValueCell;

// check.domain(field name out, error text out): 0 valid, 2 invalid (name
// and the domain's error text written), 1 without a current form or field.
int dom_field_chk(int argc);
// check.all.domain(table variable name, column name out, error text out):
// 0 all valid, 2 at the first invalid column (its full name and the
// domain's error text written), 1 when the table has no dictionary entry.
int dom_fil_chk(int argc);

int chk_l_doma(YyExpression range, int required, int32_t value);
int chk_d_doma(YyExpression range, int required, int digits_before, double value);
// variable: a text cell (or a view of one element of a text array).
int chk_str_doma(YyExpression range, const char *illegal, const char *legal, int required,
                 VmValueCell *variable);
int chk_e_doma(const DdDomain *domain, int required, int32_t value);
