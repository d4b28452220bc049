// Tests that cannot run inside an instrumented build say so, with their
// reason, and are skipped there only; the normal build runs them as always.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define VSE_UNDER_SANITIZER 1
#else
#define VSE_UNDER_SANITIZER 0
#endif

#define VSE_SKIP_UNDER_SANITIZER(reason)                                  \
    do {                                                                  \
        if (VSE_UNDER_SANITIZER) GTEST_SKIP() << "sanitizer build: " << reason; \
    } while (0)
