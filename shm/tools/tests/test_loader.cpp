// shmdict_load as an administrator runs it: a list file with objects, a
// damaged object, a duplicate, a package switch, dumps and faulty lines,
// loaded into the static object directory and into the shared data store;
// the listing; and vshell taking the loaded copy. Every scenario runs in
// private IPC, PID and mount namespaces.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Main passes the one argument 42 to vsh.mesg$, so a log line ending in ":42" shows that the
// program really ran. The built-in's name is also the text that the checksum test searches for and
// alters in the assembled file.
const char kObject[] = "object\nfunction main\n PUSHINT 42\n JSR_P vsh.mesg$ 1\n JSR_0P exit\n RET\nend\n";

// Each test has its own root. SetUp writes the settings and a default list; a test may overwrite
// the list before it calls run, which builds the objects and starts the area.
struct Loader : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        for (const char *p : {"shmadmin", "shmclock", "shmdict_load", "vshell", "objasm"})
            fs::create_symlink(vse_test::bin_dir() + "/" + p, root.path(std::string("bin/") + p));
        // The same program is linked a second time with the release suffix, the name under which
        // an installation holds it.
        fs::create_symlink(vse_test::bin_dir() + "/shmclock", root.path("bin/shmclock" VSE_RELEASE));
        // A user id without a password entry falls back to "root". The name matters because it
        // forms the settings file's name: for root, lib/user/u/uroot and lib/user/uroot.
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: Install\n");
        // Two package combinations, each with its own object folder (the
        // installation's combination needs no database for vshell).
        root.write("lib/fd" VSE_RELEASE ".Install", "*:" + root.path("obj") + "\n");
        // The suffix matches the list's package=c61 line, so a path under obj2 in the loader's
        // output proves that the switch took effect.
        root.write("lib/fd" VSE_RELEASE ".c61", "*:" + root.path("obj2") + "\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)));
        // A VM started without -install reads the options file.
        root.write("lib/dtopt2", "# no choice options\n");
        root.write("tmp/o.d", kObject);
        root.write("lib/srdd_tab" VSE_RELEASE, "obad\nosum\nosum\npackage=c61\nosum2\ndab.pd\ndtable\n" +
                                                   std::string(300, 'o') + "\nolast\n");
    }
    // The script runs between shmadmin -i and -k, and must end with a newline because -k is
    // appended directly. The result's status is that of -k, or 7 or 8 when the preparation fails,
    // so a script has to echo any other status it wants checked. Object files lie in a folder with
    // the logical name and drop its second and third letters: osum is osum/om, olast is olast/ost.
    vse_test::ProgramResult run(const std::string &script)
    {
        // Objects at the paths their logical names resolve to; obad damaged.
        std::string body = "B=" + root.path("bin") + "\ncd $VSE\n"
                           "mkdir -p obj/osum obj/obad obj2/osum2 obj2/olast\n"
                           "$B/objasm tmp/o.d obj/osum/om && $B/objasm tmp/o.d obj/obad/od && "
                           "$B/objasm tmp/o.d obj2/osum2/om2 && $B/objasm tmp/o.d obj2/olast/ost || exit 7\n"
                           "printf 'X' | dd of=obj/obad/od bs=1 seek=200 conv=notrunc 2>/dev/null\n"
                           "$B/shmadmin -i >/dev/null 2>&1 || exit 8\n" +
                           script + "$B/shmadmin -k >/dev/null 2>&1\n";
        // The fork makes sh the first process of the new PID namespace; when it ends, the kernel
        // kills whatever is still running there, so no background process outlives the test.
        return vse_test::run_program("/usr/bin/unshare", {"--ipc", "--pid", "--fork", "--mount-proc", "sh", "-c", body},
                                     "", {{"VSE", root.root()}}, 60);
    }
};

TEST_F(Loader, StaticDirectoryLoadsListedObjectsOnce)
{
    // The listing goes to standard error, so it is redirected to a file to keep it apart from the
    // loading messages in r.err.
    auto r = run("export SHMTYPE=static\n"
                 "$B/shmdict_load -i -l -t; echo load=$?\n"
                 "$B/shmdict_load -p 2>$VSE/tmp/list; echo list=$?\n"
                 "$B/vshell -dbgsrdduse -server -keeplog -logfile $VSE/tmp/v.log osum; echo vshell=$?\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The load status is 0 although obad, the dumps and the long line were refused: a bad entry
    // does not fail the whole run.
    EXPECT_TRUE(has(r.out, "load=0\nlist=0\nvshell=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Unable to load object (obad) checksum corrupt\n")) << r.err;
    EXPECT_TRUE(has(r.err, "load object (osum) path (" + root.path("obj/osum/om") + ")\n")) << r.err;
    EXPECT_TRUE(has(r.err, "object (osum) already loaded; skipped\n")) << r.err;
    // After package=c61 the objects come from the other combination's folder.
    EXPECT_TRUE(has(r.err, "load object (osum2) path (" + root.path("obj2/osum2/om2") + ")\n")) << r.err;
    EXPECT_TRUE(has(r.err, "domain dump 'dab.pd' not loaded")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtable' not loaded")) << r.err;
    EXPECT_TRUE(has(r.err, "line 8 longer than 255 characters skipped\n")) << r.err;
    EXPECT_TRUE(has(r.err, "load object (olast) path")) << r.err;   // the line after it loads
    std::string list = root.read("tmp/list");
    EXPECT_TRUE(has(list, "Srdd Contents\n")) << list;
    EXPECT_TRUE(has(list, "Pathname\t= " + root.path("obj/osum/om"))) << list;
    EXPECT_TRUE(has(list, "Pathname\t= " + root.path("obj2/olast/ost"))) << list;
    EXPECT_FALSE(has(list, "obad")) << list;
    std::string log = root.read("tmp/v.log");
    // The object file still exists on disk, so a correct result alone would not show where vshell
    // got it; this trace line does.
    EXPECT_TRUE(has(log, "load from srdd")) << log;
    EXPECT_TRUE(has(log, ":42\n")) << log;
}

TEST_F(Loader, SharedDataStoreTakesPathsAndSkipsComments)
{
    // There is no package line here, so om2 under obj2 is reached by its full path alone. The
    // blank line and the leading blanks and tab check how lines are trimmed.
    root.write("lib/srdd_tab" VSE_RELEASE, "# objects\n\n  osum\n" + root.path("obj2/osum2/om2") +
                                               "\nxyz\n\tobad\nosum\n");
    auto r = run("$B/shmdict_load -i -l -t; echo load=$?\n"
                 "$B/shmdict_load -p 2>$VSE/tmp/list\n"
                 "$B/vshell -dbgsrdduse -server -keeplog -logfile $VSE/tmp/v.log osum\n"
                 "$B/shmdict_load -i -l -t 2>$VSE/tmp/again\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "load=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "load object (osum) path (" + root.path("obj/osum/om") + ")\n")) << r.err;
    EXPECT_TRUE(has(r.err, "load object (" + root.path("obj2/osum2/om2") + ")")) << r.err;
    EXPECT_TRUE(has(r.err, "line 'xyz' skipped\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Unable to load object (obad)")) << r.err;
    EXPECT_TRUE(has(r.err, "object (osum) already loaded; skipped\n")) << r.err;
    // The pattern copies the message that xyz gets, so it would catch a comment line being treated
    // as an unknown entry.
    EXPECT_FALSE(has(r.err, "line '# objects' skipped")) << r.err;
    std::string list = root.read("tmp/list");
    EXPECT_TRUE(has(list, "Pathname\t= " + root.path("obj/osum/om"))) << list;
    EXPECT_TRUE(has(root.read("tmp/v.log"), "load from srdd")) << root.read("tmp/v.log");
    // A second run finds everything loaded already.
    std::string again = root.read("tmp/again");
    // This text is also part of "Unable to load object (osum)", so the check rules out a failed
    // attempt as well as a second load.
    EXPECT_FALSE(has(again, "load object (osum)")) << again;
    EXPECT_TRUE(has(again, "object (osum) already loaded; skipped\n")) << again;
}

// An object whose bytes no longer add up to its stored checksum is not put
// into the area, though everything else of it is sound: here one letter of
// a built-in's name changed, and the checksum word itself.
TEST_F(Loader, ObjectWithAWrongChecksumIsNotLoaded)
{
    root.write("lib/srdd_tab" VSE_RELEASE, "oname\noword\nosum\n");
    // grep prints the byte offset of the name; adding 4 reaches the "m", giving vsh.xesg at
    // unchanged length. For the other object, the byte at 181 is read as a decimal, raised by one
    // modulo 256 and written back through an octal escape: 65 becomes 66, written as \102, and 255
    // becomes 0. The new byte therefore always differs from the old one. Status 9 marks a failure
    // to assemble these two.
    auto r = run("mkdir -p obj/oname obj/oword\n"
                 "$B/objasm tmp/o.d obj/oname/ome && $B/objasm tmp/o.d obj/oword/ord || exit 9\n"
                 "at=$(grep -abo 'vsh.mesg' obj/oname/ome | head -1 | cut -d: -f1)\n"
                 "printf 'x' | dd of=obj/oname/ome bs=1 seek=$((at + 4)) conv=notrunc 2>/dev/null\n"
                 "b=$(od -An -tu1 -j181 -N1 obj/oword/ord | tr -d ' ')\n"
                 "printf \"\\\\$(printf '%03o' $(((b + 1) % 256)))\" | dd of=obj/oword/ord bs=1 seek=181 conv=notrunc 2>/dev/null\n"
                 "export SHMTYPE=static\n"
                 "$B/shmdict_load -i -l -t; echo load=$?\n"
                 "$B/shmdict_load -p 2>$VSE/tmp/list\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "load=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Unable to load object (oname) checksum corrupt\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Unable to load object (oword) checksum corrupt\n")) << r.err;
    EXPECT_TRUE(has(r.err, "load object (osum) path")) << r.err;
    std::string list = root.read("tmp/list");
    EXPECT_TRUE(has(list, "Pathname\t= " + root.path("obj/osum/om"))) << list;
    EXPECT_FALSE(has(list, "oname")) << list;
    EXPECT_FALSE(has(list, "oword")) << list;
}

TEST_F(Loader, UsageAndMissingArea)
{
    // Without arguments the usage text counts as success, while the unknown option below gives
    // status 1.
    auto r = vse_test::run_program("shmdict_load", {}, "", {{"VSE", root.root()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "usage: ")) << r.err;
    EXPECT_TRUE(has(r.err, " [-liptv]\n\t-l:\tshow information while loading\n")) << r.err;
    r = vse_test::run_program("shmdict_load", {"-x"}, "", {{"VSE", root.root()}});
    EXPECT_EQ(r.status, 1);
    // A fresh IPC namespace holds no segments, so an area already present on the machine cannot be
    // found and linking has to fail.
    r = vse_test::run_program("/usr/bin/unshare", {"--ipc", vse_test::bin_dir() + "/shmdict_load", "-i"}, "",
                              {{"VSE", root.root()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Link to Shared Memory failed: error errno ")) << r.err;
}

}  // namespace
