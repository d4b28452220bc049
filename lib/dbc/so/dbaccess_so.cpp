// libdbaccess: the shared form of the database client. Its content is the
// client's and the dictionary's archives taken whole (see CMakeLists.txt);
// this unit only gives the library target a source of its own.
#include "lib/dbc/dbc_client.h"
