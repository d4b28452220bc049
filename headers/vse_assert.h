// VSE_ASSERT(condition): a check of an invariant the code relies on, as a
// file's opening comment states it. Live in the Debug and sanitizer builds,
// where a broken invariant stops the program at once with the file, line,
// function and condition (a core or the sanitizer's stack shows the rest);
// compiled out in the normal build, where the condition is not evaluated.
// Declarations only, so that every library, the lowest too, may use it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void vse_assert_failed(const char *condition, const char *file, int line,
                                           const char *function)
{
    std::fprintf(stderr, "%s:%d: %s: check failed: %s\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

#ifdef NDEBUG
#define VSE_ASSERT(condition) ((void)sizeof(!(condition)))
#else
#define VSE_ASSERT(condition) \
    ((condition) ? (void)0 : vse_assert_failed(#condition, __FILE__, __LINE__, __func__))
#endif
