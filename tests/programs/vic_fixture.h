// An installation root in which `vic` and `vshell` run as a user runs them:
// the build's standard includes below include<release>, a user file, the
// compiled character sets of the text-system tests, and the
// system-wide shared-memory area the compiler attaches, made from the
// root's lib/shm_param in this test process's private IPC namespace (the
// programs started inherit it) and removed again by the destructor.
#pragma once

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/locale_data.h"
#include "shm/shm.h"
#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vic_includes.h"
#include "tests/support/vse_root.h"

namespace vic_test {

// Every test program of this folder calls this before any IPC.
inline bool private_ipc()
{
    static const bool ok = unshare(CLONE_NEWIPC) == 0;
    return ok;
}

class VicRoot {
public:
    explicit VicRoot(bool with_area = true)
    {
        private_ipc();
        set_vse(root.root().c_str());
        // The user's package combination names the file-device table through
        // which the compiler finds its objects ("F_OBJ:<name>").
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: b61\n");
        root.write("lib/fd" VSE_RELEASE ".b61", "*:" + root.path("obj") + "\n" + root.tools_marker());
        std::string error;
        includes_ok = vse_test::install_vic_includes(root, &error);
        // The compiler selects the user's locale at start: it needs the
        // installation's character sets.
        locale_test::make_installation(root, "iso88591: ISO88591, NULL\n");
        EXPECT_TRUE(includes_ok) << error;
        if (with_area) make_area();
    }
    ~VicRoot()
    {
        if (area) {
            testing::internal::CaptureStderr();
            clean_shm();
            while (shm_linked() > 0) unlink_shm();
            testing::internal::GetCapturedStderr();
        }
    }
    VicRoot(const VicRoot &) = delete;
    VicRoot &operator=(const VicRoot &) = delete;

    // Writes a source below the root's src folder; returns its path.
    std::string source(const std::string &name, const std::string &text) const
    {
        return root.write("src/" + name, text);
    }
    // vic in the root's src folder.
    vse_test::ProgramResult vic(const std::vector<std::string> &args, const std::string &program = "vic",
                                const std::map<std::string, std::string> &env = {}) const
    {
        std::vector<std::string> a = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", root.path("src"),
                                      vse_test::bin_dir() + "/" + program};
        a.insert(a.end(), args.begin(), args.end());
        return vse_test::run_program("/bin/sh", a, "", env, 120);
    }
    // vshell -server -install -logfile <log> -keeplog <object> in the root's
    // src folder; the messages the program logged, one per line, in *messages.
    vse_test::ProgramResult vshell(const std::string &object, std::string *messages, std::string *log_text = nullptr) const
    {
        std::string log = root.path("tmp/run.log");
        std::remove(log.c_str());
        auto r = vse_test::run_program("/bin/sh",
                                       {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", root.path("src"),
                                        vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", log,
                                        "-keeplog", object},
                                       "", {}, 120);
        std::string text = root.read("tmp/run.log");
        if (log_text) *log_text = text;
        messages->clear();
        static const std::regex line(R"(^S:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string one = text.substr(start, end - start);
            std::smatch m;
            if (std::regex_match(one, m, line)) *messages += m[1].str() + "\n";
            start = end + 1;
        }
        return r;
    }

    vse_test::VseRoot root;
    bool includes_ok = false;
    bool area = false;

private:
    void make_area()
    {
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)));
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        std::string param = root.path("lib/shm_param");
        ASSERT_EQ(shm_read_param(param.c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1) << "cannot create the shared-memory area";
        area = true;
    }
};

}  // namespace vic_test
