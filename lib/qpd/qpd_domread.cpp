// The domain lookup that reads a package's domain list when needed. It is a
// module of its own so that a program or test that brings its own lookup of
// this name links without a clash.
#include "lib/qpd/qpd.h"
#include "lib/qpd/qpd_int.h"

#include <cstring>

const DdDomain *dddomain_with_read(const char *name)
{
    if (!name || std::strlen(name) < 3) return nullptr;
    DdDomainList *l = dddomain_list(name);
    if (!l) l = read_domain_list(name);
    return qpd_search_domain(l, name + 2);
}
