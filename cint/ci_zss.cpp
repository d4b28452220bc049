// The multibyte conversions of the text system for the C interface's
// stubs, which call them by their C names (c_interface.h): the text
// system's own declarations have C++ linkage, so this unit, which sees only
// those, hands them to the C entry points in ci_args.
#include "lib/mb/zss_convert.h"

int ci_ext_to_zss(char *dst, const char *src) { return ZSSextmbs2zssmbs(dst, src); }
int ci_zss_to_ext(char *dst, const char *src) { return ZSSzssmbs2extmbs(dst, src); }
