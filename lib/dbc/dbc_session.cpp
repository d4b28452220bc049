// The document-management override of the permission checks (see
// dbc_session.h); transactions themselves are the client's (dbc_client.cpp).
#include "lib/dbc/dbc_session.h"

static int dbc_dms_override = 0;

void init_dms_overrules_ams(int on) { dbc_dms_override = on ? 1 : 0; }
int dms_overrules_ams(void) { return dbc_dms_override; }
