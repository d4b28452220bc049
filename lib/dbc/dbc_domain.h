// The client's domain checks live with the data dictionary they read
// (lib/qpd/qpd_domain.h); the client's users keep this name for them.
#pragma once

#include "lib/qpd/qpd_domain.h"
