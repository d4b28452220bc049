// First version of the external variables: the table of the system's
// external variables is not part of this build yet, so there is nothing to
// join or fill. The module of common and external variables replaces these.
#include "mir/mir/vmservices.h"

__attribute__((weak)) int init_extern_ptr(VmValueCell ***) { return 0; }
__attribute__((weak)) void fill_extern(void) {}
