// What the call-interface tests share: a throw-away Oracle home with a
// library variant under lib32/, lib/ or both, a database made by the real
// ocidb, and the release 8 and release 7 entry points bound by name from
// the loaded library, as a program that loads it at run time binds them.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/oci/oci.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace oci_test {

inline std::string build_dir()
{
    const char *b = getenv("VSE_BUILD_DIR");
    return b ? b : ".";
}

inline std::string variant_library(const std::string &variant)
{
    return build_dir() + "/platform/oci/variants/" + variant + "/libclntsh.so";
}

// Entry points of both tables; a slot stays empty when the library lacks it.
struct Api {
    void *lib = nullptr;
#define OCI8(name) decltype(&::name) name = nullptr;
    OCI8(OCIEnvNlsCreate) OCI8(OCINlsEnvironmentVariableGet) OCI8(OCITerminate) OCI8(OCIEnvCreate)
    OCI8(OCIHandleAlloc) OCI8(OCIHandleFree) OCI8(OCIServerAttach) OCI8(OCIServerDetach) OCI8(OCISessionBegin)
    OCI8(OCISessionEnd) OCI8(OCIStmtPrepare) OCI8(OCIBindByName) OCI8(OCIStmtExecute) OCI8(OCIDefineByPos)
    OCI8(OCIStmtFetch) OCI8(OCITransStart) OCI8(OCITransCommit) OCI8(OCITransRollback) OCI8(OCIErrorGet)
    OCI8(OCIBreak) OCI8(OCIServerVersion) OCI8(OCIAttrGet) OCI8(OCIAttrSet) OCI8(OCIConnectionPoolCreate)
    OCI8(OCIPing) OCI8(OCIClientVersion)
    OCI8(ocom) OCI8(obreak) OCI8(oclose) OCI8(oexn) OCI8(oopen) OCI8(oerhms) OCI8(ofen) OCI8(obndrn) OCI8(obndrv)
    OCI8(ologof) OCI8(olog) OCI8(oparse) OCI8(orol) OCI8(ocan) OCI8(odefin)
#undef OCI8
    ub4 *vsnnum = nullptr;
    std::string missing;   // the first required name not found

    // Binds the table rows in order as the driver does: a required name
    // that is missing stops the binding.
    bool bind(void *handle, bool with_oci7)
    {
        lib = handle;
        struct Row {
            const char *name;
            void **slot;
            bool required;
        };
#define R(name, req) {#name, reinterpret_cast<void **>(&name), req}
        const Row r8[] = {R(OCIEnvNlsCreate, false), R(OCINlsEnvironmentVariableGet, false), R(OCITerminate, true),
                          R(OCIEnvCreate, true), R(OCIHandleAlloc, true), R(OCIHandleFree, true),
                          R(OCIServerAttach, true), R(OCIServerDetach, true), R(OCISessionBegin, true),
                          R(OCISessionEnd, true), R(OCIStmtPrepare, true), R(OCIBindByName, true),
                          R(OCIStmtExecute, true), R(OCIDefineByPos, true), R(OCIStmtFetch, true),
                          R(OCITransStart, true), R(OCITransCommit, true), R(OCITransRollback, true),
                          R(OCIErrorGet, true), R(OCIBreak, true), R(OCIServerVersion, true), R(OCIAttrGet, true),
                          R(OCIAttrSet, true), {"vsnnum", reinterpret_cast<void **>(&vsnnum), false},
                          R(OCIConnectionPoolCreate, false), R(OCIPing, false), R(OCIClientVersion, false)};
        const Row r7[] = {R(ocom, true),   R(obreak, true), R(oclose, true), R(oexn, true),   R(oopen, true),
                          R(oerhms, true), R(ofen, true),   R(obndrn, true), R(obndrv, true), R(ologof, true),
                          R(olog, true),   R(oparse, true), R(orol, true),   R(ocan, true),   R(odefin, true)};
#undef R
        for (const auto &row : r8) {
            *row.slot = dlsym(handle, row.name);
            if (!*row.slot && row.required) {
                missing = row.name;
                return false;
            }
        }
        if (with_oci7)
            for (const auto &row : r7) {
                *row.slot = dlsym(handle, row.name);
                if (!*row.slot) {
                    missing = row.name;
                    return false;
                }
            }
        return true;
    }

    // The client version by the first rule that applies.
    std::vector<int> client_version() const
    {
        std::vector<int> v(5, 0);
        if (OCIClientVersion) {
            OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
        } else if (vsnnum) {
            ub4 w = *vsnnum;
            v = {int(w >> 24), int((w >> 20) & 15), int((w >> 12) & 255), int((w >> 8) & 15), int(w & 255)};
        } else if (OCIPing) {
            v[0] = 10, v[1] = 1;
        } else if (OCIEnvNlsCreate) {
            v[0] = 9, v[1] = 2;
        } else if (OCIConnectionPoolCreate) {
            v[0] = 9;
        } else {
            v[0] = 8, v[1] = 1;
        }
        return v;
    }
};

// An Oracle home below a throw-away installation root.
class Home {
public:
    explicit Home(const std::vector<std::string> &dirs = {"lib"}, const std::string &variant = "full")
    {
        home_ = root_.path("oracle");
        for (const auto &d : dirs) place(d, variant);
        setenv("ORACLE_HOME", home_.c_str(), 1);
        unsetenv("OCI_STANDIN");
        unsetenv("NLS_LANG");
    }
    ~Home()
    {
        unsetenv("ORACLE_HOME");
        unsetenv("OCI_STANDIN");
        unsetenv("NLS_LANG");
    }
    void place(const std::string &dir, const std::string &variant)
    {
        std::string d = home_ + "/" + dir;
        root_.write("oracle/" + dir + "/.keep", "");
        std::string target = d + "/libclntsh.so";
        unlink(target.c_str());
        EXPECT_EQ(symlink(variant_library(variant).c_str(), target.c_str()), 0);
    }
    const std::string &path() const { return home_; }
    vse_test::VseRoot &root() { return root_; }

    // Loads the library as the driver finds it: lib32 before lib.
    void *load(std::string *dir_out = nullptr) const
    {
        std::string dir = home_ + "/lib32";
        struct stat st{};
        if (stat(dir.c_str(), &st) != 0) dir = home_ + "/lib";
        if (dir_out) *dir_out = dir;
        return dlopen((dir + "/libclntsh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    // ocidb create, password on standard input.
    vse_test::ProgramResult create(const std::string &sid, const std::string &password = "manager",
                                   const std::string &charset = "")
    {
        std::vector<std::string> args = {"create", home_, sid};
        if (!charset.empty()) args.push_back(charset);
        return vse_test::run_program("ocidb", args, password + "\n");
    }
    vse_test::ProgramResult run(const std::string &sid, const std::string &user, const std::string &password,
                                const std::string &statements)
    {
        return vse_test::run_program("ocidb", {"run", home_, sid, user}, password + "\n" + statements);
    }

private:
    vse_test::VseRoot root_;
    std::string home_;
};

}  // namespace oci_test
