// Permission checks of the database client (see dbc.h).
#include "lib/dbc/dbc.h"

int allowed_to_start_session_in_company(const char *session, int company)
{
    (void)session;
    (void)company;
    return 1;   // no database: no company restriction is defined
}
