// Conversions of single characters between native codes and ZSS codes
// through the current locale's character set.
//
// First version: the single-character forms the string functions need.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

// ZSS code of native c in set n; error 30 and 0 when no allocation holds it.
ZssWideChar ZSSextwc2zsswc_id(uint32_t c, int n);
// Native code of z; error 30 and 0 when it has none.
uint32_t ZSSzsswc2extwc(ZssWideChar z);
