// Copies the build's generated standard includes into a test's root.
#include "tests/support/vic_includes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vse_test {

// Finds the generated files in the include folder beside the build's bin folder and copies them
// byte for byte under the test root, stopping at the first that cannot be opened.
std::string vic_include_dir()
{
    return (fs::path(bin_dir()).parent_path() / ("include" VSE_RELEASE)).string();
}

bool install_vic_includes(const VseRoot &root, std::string *error)
{
    // A failure on the second name leaves the first one copied.
    for (const char *name : {"vic_vshell", "vic_stdlib"}) {
        fs::path from = fs::path(vic_include_dir()) / name;
        std::ifstream in(from, std::ios::binary);
        if (!in) {
            if (error) *error = "missing " + from.string() + " (build the target vic_includes)";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        root.write(std::string("include" VSE_RELEASE "/") + name, text.str());
    }
    return true;
}

}  // namespace vse_test
