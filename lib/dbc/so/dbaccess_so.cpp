// libdbaccess: the shared form of the database client. Its content is the
// client's and the dictionary's archives taken whole (see CMakeLists.txt);
// this unit gives the library target a source of its own, and the idents
// by the plain names under which the ident tool finds every library's:
// "get_libdbaccess_ident" and "get_libdbaccess_csident" give the
// identification lines of the runtime it was built with, in the tool's
// layout ("get_version" is the runtime's). The client's own accessors of
// the same names keep their lists and their C++ names.
#include "lib/al_1/base.h"
#include "lib/dbc/dbc_client.h"

const char *const *dba_plain_ident(void) __asm__("get_libdbaccess_ident");
const char *const *dba_plain_csident(void) __asm__("get_libdbaccess_csident");

const char *const *dba_plain_ident(void) { return port_ident; }
const char *const *dba_plain_csident(void) { return cs_ident; }
