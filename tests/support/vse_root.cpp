// The throw-away installation root of the tests.
#include "tests/support/vse_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace vse_test {

// Gives a test its own directory tree and an environment that points to it. The constructor stores
// the listed variables in one file-wide record and unsets them; the destructor clears the list,
// puts the stored values back and deletes the tree. Since that record is shared, only one root may
// live at a time. bin_dir stands apart from the class and only locates the build's programs.
static const char *const vse_root_vars[] = {
    "VSE", "VSE_TMP", "VSE_BIN", "VSE_LOG", "VSE_HOSTNAME", "VSE_USER", "VSE_LIB_PATH", "VSE_SHLIB",
};

namespace {
struct SavedEnv {
    std::vector<std::pair<std::string, std::string>> values;  // name, value
    std::vector<std::string> unset;
};
SavedEnv saved;
}  // namespace

VseRoot::VseRoot() {
    std::string tmpl = (fs::temp_directory_path() / "vse-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    root_ = buf.data();
    for (const char *d : {"lib", "lib/defaults", "lib/user", "log", "tmp", "bin", "include6.2"})
        fs::create_directories(fs::path(root_) / d);
    saved = {};
    for (const char *v : vse_root_vars) {
        // The value is copied before unsetenv, which may invalidate getenv's pointer.
        if (const char *old = getenv(v)) saved.values.emplace_back(v, old);
        else saved.unset.emplace_back(v);
        unsetenv(v);
    }
    setenv("VSE", root_.c_str(), 1);
}

VseRoot::~VseRoot() {
    // Clearing first also drops variables that the test set itself and that were absent before.
    for (const char *v : vse_root_vars) unsetenv(v);
    for (auto &[name, value] : saved.values) setenv(name.c_str(), value.c_str(), 1);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string VseRoot::path(std::string_view relative) const {
    // The argument must be relative: joining an absolute path would discard the root.
    return (fs::path(root_) / relative).string();
}

std::string VseRoot::write(std::string_view relative, std::string_view contents) const {
    fs::path p = fs::path(root_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return p.string();
}

std::string VseRoot::read(std::string_view relative) const {
    std::ifstream in(fs::path(root_) / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool VseRoot::exists(std::string_view relative) const {
    return fs::exists(fs::path(root_) / relative);
}

std::string VseRoot::tools_marker() const {
    const std::string dir = "XQ" VSE_RELEASE;
    write(dir + "/oxqiex/oiex1287", "development tools\n");
    return "oxqiex:" + path(dir) + "\n";
}

std::string bin_dir() {
    if (const char *b = getenv("VSE_BUILD_DIR")) return std::string(b) + "/bin";
    // Run by hand from build/<folder>: the programs are one level up.
    char self[4096];
    // readlink adds no terminator, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "bin";
    self[n] = '\0';
    fs::path p(self);
    // From /b/build/tests/x this tries /b/build/tests/bin, then /b/build/bin.
    for (fs::path d = p.parent_path(); !d.empty() && d != d.root_path(); d = d.parent_path())
        if (fs::exists(d / "bin")) return (d / "bin").string();
    return "bin";
}

}  // namespace vse_test
