// The installation step as a user runs it: `cmake --install` of this build
// into an empty folder gives a root in which, after `shmadmin -i`, vic
// compiles a program and vshell runs it, with nothing else set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Installation, RootWorksAfterShmadminInit)
{
    namespace fs = std::filesystem;
    vse_test::VseRoot scratch;
    const std::string root = scratch.path("install");
    const std::string build = fs::path(vse_test::bin_dir()).parent_path().string();
    // The step runs shmprobe: its probe segments stay in a private namespace.
    auto i = vse_test::run_program("/usr/bin/unshare", {"--ipc", CMAKE_COMMAND, "--install", build, "--prefix", root},
                                   "", {}, 120);
    ASSERT_EQ(i.status, 0) << i.out << i.err;
    for (const char *f : {"bin/shmadmin", "bin/shmclock" VSE_RELEASE, "bin/shmdict_load" VSE_RELEASE, "bin/vic",
                          "bin/vshell", "include" VSE_RELEASE "/vic_vshell", "lib/shm_param", "lib/zss_c" VSE_RELEASE,
                          "lib/unicode/ISO88591.N2U", "lib/zoneinfo/UTC", "lib/fd" VSE_RELEASE ".Install"})
        EXPECT_TRUE(fs::exists(fs::path(root) / f)) << f;
    scratch.write("work/sum.4gl", "long i, s\nfunction main()\n{\n  for i = 1 to 10\n    s = s + i\n  endfor\n"
                                  "  vsh.mesg$(s)\n}\n");
    std::string script = "cd " + scratch.path("work") +
                         " && $VSE/bin/shmadmin -i && $VSE/bin/vic -o osum sum.4gl && "
                         "$VSE/bin/vshell -server -keeplog -logfile " + scratch.path("work/v.log") +
                         " osum; echo vshell=$?; $VSE/bin/shmadmin -k; echo kill=$?\n";
    auto r = vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", script},
                                   "", {{"VSE", root}}, 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "vshell=0\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "kill=0\n")) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "Error in ZSSsetlocale")) << r.err;
    EXPECT_TRUE(has(scratch.read("work/v.log"), ":55\n")) << scratch.read("work/v.log");
}

}  // namespace
