// A root made by the installation step as a site makes one: `cmake --install`
// of this build into a throw-away folder, then only what the installation
// leaves to the site (its users and groups of the drivers, its table
// definitions), and the shared-memory area made by `shmadmin -i`, removed
// again by `shmadmin -k` in the destructor. The programs run are the
// installed ones, below $VSE/bin, with VSE pointing at the root; sources
// and the programs' output go to the root's src folder.
//
// The test process and everything it starts run in an IPC namespace of
// their own, so the area and the probe segments of the installation step
// never meet another test's. A sanitized build's programs take gigabytes:
// tests that install take the CTest resource lock `whole_installation`.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#ifndef CMAKE_COMMAND
#define CMAKE_COMMAND "cmake"
#endif

namespace vse_test {

class InstalledRoot {
public:
    InstalledRoot()
    {
        static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;
        if (!private_ipc) {
            error_ = "no private IPC namespace";
            return;
        }
        namespace fs = std::filesystem;
        root_ = scratch_.path("vse");
        const std::string build = fs::path(bin_dir()).parent_path().string();
        auto i = run_program(CMAKE_COMMAND, {"--install", build, "--prefix", root_}, "", {}, 600);
        if (i.status != 0) {
            error_ = "cmake --install failed (" + std::to_string(i.status) + "): " + i.out + i.err;
            return;
        }
        // The folder a test works in, as a developer works beside the root.
        std::error_code ec;
        fs::create_directories(path("src"), ec);
        const passwd *pw = getpwuid(getuid());
        user_ = pw ? pw->pw_name : "root";
        for (char &c : user_) c = char(std::tolower(static_cast<unsigned char>(c)));
        auto a = run("shmadmin", {"-i"});
        if (a.status != 0) {
            error_ = "shmadmin -i failed (" + std::to_string(a.status) + "): " + a.err;
            return;
        }
        area_ = true;
    }
    ~InstalledRoot()
    {
        if (!area_) return;
        auto k = run("shmadmin", {"-k"});
        EXPECT_EQ(k.status, 0) << "shmadmin -k: " << k.err;
    }
    InstalledRoot(const InstalledRoot &) = delete;
    InstalledRoot &operator=(const InstalledRoot &) = delete;

    bool ok() const { return area_; }
    const std::string &error() const { return error_; }
    const std::string &root() const { return root_; }
    // The operating-system user (lower case), whose user file the
    // installation step wrote.
    const std::string &user() const { return user_; }
    std::string path(const std::string &relative) const { return root_ + "/" + relative; }
    std::string write(const std::string &relative, const std::string &text) const
    {
        return scratch_.write("vse/" + relative, text);
    }
    std::string read(const std::string &relative) const { return scratch_.read("vse/" + relative); }
    bool exists(const std::string &relative) const { return scratch_.exists("vse/" + relative); }

    // An installed program with VSE set to the root, in `dir` below the
    // root when given.
    ProgramResult run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "",
                      std::map<std::string, std::string> env = {}, int timeout = 120, const std::string &dir = "") const
    {
        env["VSE"] = root_;
        if (dir.empty()) return run_program(path("bin/" + program), args, input, env, timeout);
        std::vector<std::string> a{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", path(dir), path("bin/" + program)};
        a.insert(a.end(), args.begin(), args.end());
        return run_program("/bin/sh", a, input, env, timeout);
    }

    // The scrambled form of a password, as a site makes it with `encrypt`.
    std::string scrambled(const std::string &clear) const
    {
        std::string text = run("encrypt", {clear}).out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
        return text;
    }

    // What a site adds for the Informix driver: the group (the database and
    // table owner) and the user in the driver's information files, the
    // group's database of the embedded database, made empty (the driver's
    // catalog comes with its first connection), and every table served by
    // the driver of that group.
    void informix_site(const std::string &group) const
    {
        write("lib/informix/inf_users", user_ + ":" + user_ + ":" + scrambled("dbsecret") + ":" + group + "\n");
        write("lib/informix/inf_groups", group + ":" + scrambled("owner") + "\n");
        std::error_code ec;
        std::filesystem::create_directories(path("db/informix"), ec);
        write("db/informix/" + group + ".db", "");
        write("lib/tabledef" VSE_RELEASE, "*::informix(" + group + ")\n");
    }

    // sqlite3 on a database file below the root.
    ProgramResult sql(const std::string &database, const std::string &text) const
    {
        return run_program("/usr/bin/sqlite3", {"-cmd", ".timeout 20000", path(database), text});
    }

private:
    VseRoot scratch_;
    std::string root_, user_, error_;
    bool area_ = false;
};

}  // namespace vse_test
