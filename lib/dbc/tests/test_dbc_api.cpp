// libdbaccess as a program loads it: its identification strings and the
// client's error number, through dlopen.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/vse_root.h"

// Loads the built shared library with dlopen, calls three functions through their mangled C++
// names, counts the strings of each null-terminated list and checks how its first string begins.
// Three more symbols are only looked up, not called.
TEST(Libdbaccess, IdentsAndErrorNumberAreExported)
{
    std::string path = vse_test::bin_dir() + "/../lib/libdbaccess.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Idents = const char *const *(*)();
    struct { const char *function; const char *first; int count; } lists[] = {
        {"_Z25get_libdbaccess_versidentv", "@(#)(B1) ", 2},
        {"_Z21get_libdbaccess_identv", "@(#)(B3) ", 8},
        {"_Z23get_libdbaccess_csidentv", "@(#)(B11) ", 2},
    };
    for (auto &l : lists) {
        auto f = reinterpret_cast<Idents>(dlsym(lib, l.function));
        ASSERT_NE(f, nullptr) << l.function;
        const char *const *s = f();
        int n = 0;
        while (s[n]) ++n;
        EXPECT_EQ(n, l.count) << l.function;
        // A search by rfind from position 0 can match only at the very start, so the result 0
        // means s[0] begins with the prefix.
        EXPECT_EQ(std::string(s[0]).rfind(l.first, 0), 0u) << s[0];
    }
    EXPECT_NE(dlsym(lib, "vdb_errno"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z12vdb_init_apiPKcS0_iS0_"), nullptr);
    EXPECT_NE(dlsym(lib, "_Z9vdb_logonPKc"), nullptr);
    dlclose(lib);
}
