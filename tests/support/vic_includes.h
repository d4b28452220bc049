// The compiler's standard includes for tests: copies "vic_vshell" and
// "vic_stdlib" from this build (generated into <build>/include<release>)
// into an installation root, where the compiler looks for them, so that
// tests run `vic` against the same prototypes an installation has.
#pragma once

#include <string>

#include "tests/support/vse_root.h"

namespace vse_test {

// The build's include folder (<build>/include<release>).
std::string vic_include_dir();
// Copies the standard includes into root/include<release>; false (with the
// reason in *error) when the build has not generated them.
bool install_vic_includes(const VseRoot &root, std::string *error = nullptr);

}  // namespace vse_test
