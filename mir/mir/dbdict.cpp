// First version of the permission lookups the loader makes: without
// database roles every user may start every session and use every library.
// The dictionary lookups come from the data dictionary (lib/qpd).
#include "mir/mir/vmservices.h"

__attribute__((weak)) int check_perm(const char *) { return 0; }
__attribute__((weak)) int lib_permission(const char *) { return 1; }
