// Domain checks of 4GL fields (first form: the calls are declared and
// report themselves as not built).
#include "mir/mir/dom_fun.h"

#include "mir/mir/builtin.h"

int dom_field_chk(int argc) { return vsh_builtin_not_built(argc); }
int dom_fil_chk(int argc) { return vsh_builtin_not_built(argc); }
