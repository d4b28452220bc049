// Database client: the dictionary records (lib/qpd) and the permission
// checks the virtual machine calls.
//
// Without a database (no driver attached, no dictionary loaded) every
// session may run in every company.
#pragma once

#include "lib/qpd/qpd.h"

// Non-zero when `session` may run in `company`.
int allowed_to_start_session_in_company(const char *session, int company);
