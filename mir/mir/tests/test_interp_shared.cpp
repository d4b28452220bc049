// Quickened code and the shared-memory object directory: an object loaded
// into the static directory by shmdict_load is run by two VMs at once, both
// taking the loaded copy and quickening its loops, calls and moves; the
// bytes of the object in the area are the same before and after (their sum
// is taken by this test program itself, attached to the area, when run as
// "--object-sum <name>"). The scenario runs in private IPC, PID and mount
// namespaces, as the loader's tests do.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mir/mir/loader.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Prints the size and an FNV-1a sum of the image of object `name` in the
// static directory; 2 without the area, 3 without the object.
int object_sum(const char *name)
{
    if (link_shm_nolog() != 0 || !vshellptrs) return 2;
    if (!shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS])) return 2;
    // (Loaded under the installation's package combination.)
    auto *entry = static_cast<const ObjectHeaderRecord *>(shmObjectIsLoaded("Install", name));
    if (!entry) return 3;
    auto *loaded = reinterpret_cast<const LoadedObject *>(entry + 1);
    uint64_t sum = 1469598103934665603ull;
    for (uint32_t i = 0; i < loaded->image_size; ++i) {
        sum ^= loaded->image[i];
        sum *= 1099511628211ull;
    }
    std::printf("%s %" PRIu32 " %016" PRIx64 "\n", name, loaded->image_size, sum);
    return 0;
}

// A loop of counts, sums into pushed targets, short moves and calls, which
// the interpreter quickens; it logs the final values.
const char kLoop[] = R"(object
var i long
var t double
var a double
var b long
var r long
var x long
var y long
function main locals i t a b r
    PUSH_B a
    PUSHFP 0.5
    MOVE
    PUSH_B b
    PUSHBYTE 2
    MOVE
    PUSH_B r
    PUSHBYTE 0
    MOVE
    PUSH_B i
    PUSHBYTE 0
    MOVE
test:
    PUSH_B i
    PUSHLONG 30000
    F_CBGE out
    PUSH_B t
    TXY_ADD a b
    MOVE
    XY_MOV_B a t
    XY_MOV_B b i
    PUSH_B r
    PUSH_B r
    PUSH_B b
    F_JSR 2 add
    MOVE
    X_INCR i
    B_BRA test
out:
    PUSH r
    JSR_P vsh.mesg$ 1
    PUSH a
    JSR_P vsh.mesg$ 1
    JSR_0P exit
    RET
end
function add args x y
    TXY_ADD x y
    RET
end
)";

struct InterpShared : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        for (const char *p : {"shmadmin", "shmclock", "shmdict_load", "vshell", "objasm"})
            fs::create_symlink(vse_test::bin_dir() + "/" + p, root.path(std::string("bin/") + p));
        fs::create_symlink(vse_test::bin_dir() + "/shmclock", root.path("bin/shmclock" VSE_RELEASE));
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: Install\n");
        root.write("lib/fd" VSE_RELEASE ".Install", "*:" + root.path("obj") + "\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)));
        root.write("lib/dtopt2", "# no choice options\n");
        root.write("tmp/loop.d", kLoop);
        root.write("lib/srdd_tab" VSE_RELEASE, "oloop\n");
    }
};

TEST_F(InterpShared, TwoQuickeningVmsLeaveTheObjectInTheAreaUnchanged)
{
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string body =
        "B=" + root.path("bin") + "\nS=" + self + "\ncd $VSE\nexport SHMTYPE=static\n"
        "mkdir -p obj/oloop && $B/objasm tmp/loop.d obj/oloop/oop || exit 7\n"
        "$B/shmadmin -i >/dev/null 2>&1 || exit 8\n"
        "$B/shmdict_load -i -t 2>/dev/null; echo load=$?\n"
        "$S --object-sum oloop >tmp/before; echo before=$?\n"
        "$B/vshell -dbgsrdduse -server -keeplog -logfile $VSE/tmp/v1.log oloop & a=$!\n"
        "$B/vshell -dbgsrdduse -server -keeplog -logfile $VSE/tmp/v2.log oloop & b=$!\n"
        "wait $a; echo first=$?\nwait $b; echo second=$?\n"
        "$S --object-sum oloop >tmp/after; echo after=$?\n"
        "$B/shmadmin -k >/dev/null 2>&1\n";
    auto r = vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", body},
                                   "", {{"VSE", root.root()}, {"VSE_QUICKEN", "1"}}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "load=0\nbefore=0\nfirst=0\nsecond=0\nafter=0\n")) << r.out << r.err;
    std::string before = root.read("tmp/before"), after = root.read("tmp/after");
    EXPECT_TRUE(has(before, "oloop ")) << before;
    EXPECT_EQ(before, after);
    for (const char *log : {"tmp/v1.log", "tmp/v2.log"}) {
        std::string text = root.read(log);
        EXPECT_TRUE(has(text, "load from srdd")) << log << ":\n" << text;
        // r: the sum of b over the iterations, b being the previous count.
        EXPECT_TRUE(has(text, ":449985000\n")) << log << ":\n" << text;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--object-sum") return object_sum(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
