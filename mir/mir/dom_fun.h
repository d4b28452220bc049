// Domain checks of 4GL fields: the current field's value, or every checked
// field variable of a table, against the domain of its column.
#pragma once

// check.domain(field name out, error text out)
int dom_field_chk(int argc);
// check.all.domain(table variable name, column name out, error text out)
int dom_fil_chk(int argc);
