// The compiler's data dictionary (see vic_dd.h). The compiler only reads
// the dictionary, so each operation hands out the model read-only.
#include "vic/vic_dd.h"

#include "lib/qpd/qpd.h"
#include "vic/decl.h"

// Connects the compiler to the dictionary library through one table of function pointers. Each
// small function passes its arguments straight on and returns the library's result, the model
// pointers as const. The table is static, so the installed pointer stays valid for the whole run.
static const DdColumn *vic_dd_column(const char *name) { return ddcolumn(name); }
static const DdTable *vic_dd_table(const char *code) { return ddtable(code); }
static const DdDomain *vic_dd_domain(const char *name) { return dddomain(name); }
static const void *vic_dd_domain_list(const char *package) { return read_domain_list(package); }
static const DdDomain *vic_dd_enum(const char *name, int32_t *value) { return dddomain_from_enum_keyw(name, value); }
static char *vic_dd_domain_name(const DdDomain *domain, char *out) { return dddomainname_from_domain(domain, out); }

static const VicDictionary vic_dd_dictionary = {
    .ddcolumn = vic_dd_column,
    .ddtable = vic_dd_table,
    .dddomain = vic_dd_domain,
    .read_domain_list = vic_dd_domain_list,
    .dddomain_from_enum_keyw = vic_dd_enum,
    .dddomainname_from_domain = vic_dd_domain_name,
};

void vic_init_dictionary()
{
    init_local_dd();
    // Installed after the switch to local mode, so lookups through the table find that mode set.
    vic_set_dictionary(&vic_dd_dictionary);
}
