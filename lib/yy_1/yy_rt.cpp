// Number texts for the expression language: the plain decimal text of a
// double, tolerant rounding to a number of decimals, and edit masks, all
// through the runtime's decimal and edit modules so that an expression shows
// a number exactly as a form does.
#include <string>

#include "lib/al_1/decimal.h"
#include "lib/al_1/edit.h"
#include "lib/yy_1/yy_int.h"

void yy_f_format(double x, char *buf, int decimals) { f_format(x, buf, decimals); }

double yy_b_round(double x, int decimals, int mode) { return b_round(x, decimals, mode); }

char *yy_str_edit(const char *number, const char *mask, char *out)
{
    // str_edit cuts the number text in place; the caller's text stays whole.
    std::string text(number);
    return str_edit(text.data(), mask, out);
}
