// First version of the dictionary and permission lookups the loader makes:
// without a database every user may start every session and use every
// library, and no domain is known. The database client replaces these.
#include "mir/mir/vmservices.h"

__attribute__((weak)) int check_perm(const char *) { return 0; }
__attribute__((weak)) int lib_permission(const char *) { return 1; }
__attribute__((weak)) const DdDomain *dddomain_with_read(const char *) { return nullptr; }
__attribute__((weak)) const void *read_domain_list(const char *) { return nullptr; }
