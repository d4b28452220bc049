// The call interface of the database client library as this driver uses it:
// the declarations of the library's own header (scalar types, handle,
// attribute, data-type and status numbers, the release-7 data areas and
// the entry points). The driver never links the library: the functions of
// those names in this driver are its own forwarders, each calling through
// the slot that binding filled (ora_bind.cpp).
#pragma once

#include "platform/oci/oci.h"

typedef Cda_Def OraCda;
typedef void dvoid;
