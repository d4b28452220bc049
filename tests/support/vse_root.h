// A throw-away installation root for one test.
//
// Construction makes a fresh folder under the system's temporary directory
// with the layout an installation has ($VSE/lib, $VSE/lib/defaults, $VSE/log,
// $VSE/tmp, $VSE/bin, $VSE/lib/user), points VSE at it and clears the VSE_*
// companions so that no setting of the developer's own shell leaks in. The
// destructor restores the environment and removes the whole tree. Tests never
// touch a real installation or the user's home.
#pragma once

#include <string>
#include <string_view>

namespace vse_test {

class VseRoot {
public:
    VseRoot();
    ~VseRoot();
    VseRoot(const VseRoot &) = delete;
    VseRoot &operator=(const VseRoot &) = delete;

    const std::string &root() const { return root_; }
    // Path of a file below the root: path("lib/defaults/all").
    std::string path(std::string_view relative) const;
    // Writes a file below the root, making its folders; returns its path.
    std::string write(std::string_view relative, std::string_view contents) const;
    // Reads a file below the root (empty when it does not exist).
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // The development tools' marker object an installation carries, which
    // the database logon looks for through the user's package combination:
    // writes XQ<release>/oxqiex/oiex1287 and returns the file-device line
    // that finds it ("oxqiex:<root>/XQ<release>\n") for the root's
    // lib/fd<release>.<combination>.
    std::string tools_marker() const;

private:
    std::string root_;
};

// Folder holding the programs of this build (build/bin).
std::string bin_dir();

}  // namespace vse_test
