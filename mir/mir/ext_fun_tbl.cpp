// The table of built-ins a program adds to the VM's own (see builtin.h):
// empty here. A program linked with further modules defines its own
// `ext_fun_tbl` in one of its objects, and the linker then never takes this
// module from the library. It holds nothing else, so that nothing else can
// pull it in beside such a table.
#include "mir/mir/builtin.h"

BuiltinFunction ext_fun_tbl[] = {
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};
