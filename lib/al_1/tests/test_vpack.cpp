// The vpack program as users run it: trees packed and unpacked identically
// (checked with diff -r), listings, the command-line errors and their codes,
// and hostile archives that must not write outside the target directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_program.h"

namespace {

using vse_test::run_program;

// Every test runs in a fresh directory of its own and makes it the current one, because vpack
// refuses absolute paths and all names in the tests are relative. The current directory belongs to
// the whole process, so these tests cannot run in parallel threads.
class Vpack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vpack_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old directory is stored before the change, since TearDown needs it to get back.
        ASSERT_EQ(getcwd(old_, sizeof old_) != nullptr, true);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // The process leaves the directory before it is removed; otherwise the next SetUp would
        // call getcwd in a directory that no longer exists, and fail.
        ASSERT_EQ(chdir(old_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void write(const std::string &path, const std::string &data)
    {
        // The stream is a temporary and is closed at the end of this statement, so the data is in
        // the file before vpack is started. Binary mode keeps the bytes as they are.
        std::ofstream(path, std::ios::binary) << data;
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators skip no white space, so the text can be compared byte by byte. A
        // file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int sh(const std::string &cmd) { return std::system(cmd.c_str()); }
    vse_test::ProgramResult vpack(const std::vector<std::string> &args)
    {
        return run_program("vpack", args);
    }
    std::string dir_;
    char old_[4096];
};

TEST_F(Vpack, TreeRoundTripsIdentically)
{
    ASSERT_EQ(sh("mkdir -p tree/sub/deeper tree/empty_dir"), 0);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. The data is
    // arbitrary binary, which the archive has to carry by its size and not by its lines.
    std::mt19937 rng(18);
    std::string big;
    for (int i = 0; i < 300000; i++) big += char(rng());
    write("tree/big.bin", big);
    write("tree/empty", "");
    write("tree/sub/text", "line one\nline two\n");
    write("tree/sub/deeper/x", "x");
    ASSERT_EQ(symlink("sub/text", "tree/link_to_file"), 0);
    ASSERT_EQ(symlink("sub", "tree/link_to_dir"), 0);
    // The target does not exist, so packing works only if the link itself is stored and not
    // followed.
    ASSERT_EQ(symlink("/nonexistent/target", "tree/dangling"), 0);

    auto r = vpack({"-p", "-i", "tree", "-o", "a.vpk"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tree/big.bin                             packed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" symbolic link to sub/text\n"), std::string::npos) << r.out;

    ASSERT_EQ(mkdir("out", 0777), 0);
    r = vpack({"-u", "-i", "a.vpk", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --no-dereference the links are compared as links. Without it a directory copied in
    // place of link_to_dir would pass as equal.
    EXPECT_EQ(sh("diff -r --no-dereference tree out/tree"), 0);
    struct stat st;
    ASSERT_EQ(lstat("out/tree/link_to_dir", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    r = vpack({"-l", "-i", "a.vpk"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tree/sub/deeper/x                       \n"), std::string::npos) << r.out;

    // Unpacking again over the files stops at the first one without -f ...
    r = vpack({"-u", "-i", "a.vpk", "-o", "out"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("Error: Could not overwrite existent file"), std::string::npos) << r.err;
    // ... and with -f replaces them.
    write("out/tree/empty", "changed");
    r = vpack({"-u", "-f", "-i", "a.vpk", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sh("diff -r --no-dereference tree out/tree"), 0);
}

TEST_F(Vpack, ParentsAndTheArchiveItself)
{
    ASSERT_EQ(sh("mkdir -p a/b && echo hi > a/b/c.txt"), 0);
    auto r = vpack({"-i", "a/b/c.txt", "-o", "x.vpk"});   // pack is the default action
    ASSERT_EQ(r.status, 0) << r.err;
    // The archive starts with the version 2, the sum of the file sizes 3 and the number of entries
    // 3. Each entry is a name, a size and a type, where 1 is a directory and 2 a file, followed by
    // the data of a file. The parents a and a/b become entries of their own, although only the
    // file was named.
    EXPECT_EQ(read("x.vpk"), "2\n3\n3\na\n0\n1\na/b\n0\n1\na/b/c.txt\n3\n2\nhi\n");

    // The archive is created inside the directory being packed and must not become an entry of
    // itself. Names keep the leading ./ they were given with.
    r = vpack({"-p", "-i", "./a", "-o", "./a/in.vpk"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("a/in.vpk").find("in.vpk"), std::string::npos);
    r = vpack({"-l", "-i", "a/in.vpk"});
    EXPECT_EQ(r.out, "./a                                     \n"
                     "./a/b                                   \n"
                     "./a/b/c.txt                             \n");
}

TEST_F(Vpack, CommandLineErrors)
{
    write("f", "data");
    // The fourth argument labels a failure through c.args[3], so each row needs at least four
    // arguments.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err;
    };
    const Case cases[] = {
        {{"-p", "-u", "-i", "f", "-o", "f.vpk"}, 1, "Error: Conflicting arguments provided.\n"},
        {{"-p", "-i", "f*", "-o", "f.vpk"}, 1, "Error: wildcards are not allowed\n"},
        {{"-p", "-i", "/etc/hostname", "-o", "f.vpk"}, 1, "Error: absolute paths (/etc/hostname) are not allowed\n"},
        {{"-p", "-i", "f", "-o", "f.tar"}, 1, "Error: File \"f.tar\" should have .vpk extension\n"},
        {{"-p", "-i", "missing", "-o", "f.vpk"}, 6, "Could not access 'missing': No such file or directory\n"},
        {{"-u", "-i", "f", "-i", "g"}, 1, "Error: more that one input file specified\n"},
        {{"-u", "-i", ".", "-o", "."}, 1, "Error: \".\" is not a file.\n"},
        {{"-u", "-i", "f", "-o", "f"}, 1, "Error: Could not unpack to file.\n"},
    };
    for (const Case &c : cases) {
        auto r = vpack(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[3];
        EXPECT_EQ(r.err, c.err) << c.args[3];
    }
    // A command line that names no work gets the usage; an unknown option
    // is named first.
    const std::vector<std::string> no_work[] = {
        {}, {"-x"}, {"-p", "-i", "f"}, {"-p", "-i", "f", "-o", "f.vpk", "extra"}, {"-u"},
    };
    for (const auto &args : no_work) {
        auto r = vpack(args);
        EXPECT_EQ(r.status, 1) << args.size();
        // For the unknown option the usage begins after the first line, so its expected position
        // is one past the first line feed; for the other rows it is 0. The comparison with
        // no_work[1] depends on the place of {"-x"} in the list.
        EXPECT_EQ(r.err.find("Usage: vpack [-p] -i path"), args == no_work[1] ? r.err.find('\n') + 1 : 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(vpack({"-x"}).err.rfind("vpack: Unknown argument: -x\nUsage: vpack", 0), 0u);
    // None of the refused command lines above may have left an archive behind.
    EXPECT_NE(access("f.vpk", F_OK), 0);

    write("exists.vpk", "");
    auto r = vpack({"-p", "-i", "f", "-o", "exists.vpk"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "File \"exists.vpk\" already exists.\n");
}

TEST_F(Vpack, InputList)
{
    std::vector<std::string> args = {"-p"};
    // One input more than the limit: the last is reported and left out, and the rest is packed
    // with status 0. Each file holds one byte, so the header read below shows 32 both as the total
    // size and as the number of entries.
    for (int i = 0; i < 33; i++) {
        write("f" + std::to_string(i), "x");
        args.insert(args.end(), {"-i", "f" + std::to_string(i)});
    }
    args.insert(args.end(), {"-o", "many.vpk"});
    auto r = vpack(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Error: Maximum number (32) of input files/directories reached\n");
    EXPECT_EQ(read("many.vpk").substr(0, 9), "2\n32\n32\nf");

    r = vpack({"-p", "-i", "f1", "-i", "f1", "-i", "f2", "-i", "f1", "-o", "dup.vpk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Error: Duplicate entry (f1) specified in input list\n");
    EXPECT_EQ(read("dup.vpk").substr(0, 6), "2\n3\n3\n");
}

TEST_F(Vpack, VersionOneCountsFilesOnly)
{
    // The third line says 1, though two entries follow, the directory d and the file d/f: version
    // 1 leaves directories out of its count. Reading ends after the data of the last counted file,
    // so the text behind it must do no harm.
    write("v1.vpk", "1\n2\n1\nd\n0\n1\nd/f\n2\n2\nhiJUNK AFTER THE LAST ENTRY");
    ASSERT_EQ(mkdir("out", 0777), 0);
    auto r = vpack({"-u", "-i", "v1.vpk", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out/d/f"), "hi");
    // A total size of 0 is valid as long as there is an entry, here an empty file without data.
    // The row count0 below, with no entries at all, is refused.
    write("zero.vpk", "2\n0\n1\nz\n0\n2\n");
    r = vpack({"-u", "-i", "zero.vpk", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out/z"), "");
}

// Each archive is refused with its code and nothing appears outside out/.
TEST_F(Vpack, HostileArchivesAreRefused)
{
    ASSERT_EQ(mkdir("outside", 0777), 0);
    struct Case {
        const char *name;
        std::string archive;
        int status;
    };
    const std::string outside = dir_ + "/outside";
    // In through_link the first entry, of type 3, is a link to outside and the second tries to
    // write through it. In link_then_same the second entry meets the link of the same name and
    // stops with 7, the code for an existing file. The size in oversized is above 2147483647, the
    // largest signed 32-bit number. The entry cut promises 10 bytes and has 3, which gives the
    // separate code 3.
    const Case cases[] = {
        {"version3", "3\n0\n1\n", 2},
        {"count0", "2\n0\n0\n", 2},
        {"dotdot", "2\n1\n1\n../outside/evil\n1\n2\nx", 2},
        {"inner_dotdot", "2\n1\n1\nd/../../outside/evil\n1\n2\nx", 2},
        {"absolute", ("2\n1\n1\n" + outside + "/evil\n1\n2\nx"), 2},
        {"backslash", "2\n1\n1\n..\\outside\\evil\n1\n2\nx", 2},
        {"through_link", ("2\n1\n2\nl\n0\n3\n" + outside + "\nl/evil\n1\n2\nx"), 5},
        {"link_then_same", "2\n1\n2\nl\n0\n3\n../outside/evil\nl\n1\n2\nx", 7},
        {"oversized", "2\n1\n1\nbig\n3000000000\n2\n", 2},
        {"negative", "2\n1\n1\nneg\n-5\n2\n", 2},
        {"cut", "2\n10\n1\ncut\n10\n2\nabc", 3},
        {"bad_type", "2\n0\n1\nt\n0\n7\n", 2},
    };
    for (const Case &c : cases) {
        std::string name = std::string(c.name) + ".vpk";
        write(name, c.archive);
        // Each row needs an empty target: a file left by an earlier row could lead to the code 7
        // and hide the one expected.
        sh("rm -rf out && mkdir out");
        auto r = vpack({"-u", "-i", name, "-o", "out"});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // ls -A also lists names beginning with a dot, so the test is true only when nothing at
        // all was written to outside.
        EXPECT_EQ(sh("test -z \"$(ls -A outside)\""), 0) << c.name;
    }
    auto r = vpack({"-u", "-i", "version3.vpk", "-o", "out"});
    EXPECT_NE(r.err.find("Error: Unrecognized format of input file \"\"\n"), std::string::npos) << r.err;

    // With -f a link in the way is replaced by the file, not written through.
    sh("rm -rf out && mkdir out");
    r = vpack({"-u", "-f", "-i", "link_then_same.vpk", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the name itself; stat would follow a link that was still there and report on
    // its target.
    ASSERT_EQ(lstat("out/l", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read("out/l"), "x");
    EXPECT_EQ(sh("test -z \"$(ls -A outside)\""), 0);

    // Listing shows names without writing anything.
    r = vpack({"-l", "-i", "dotdot.vpk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "../outside/evil                         \n");
}

// Names the archive's lines cannot carry as they are are refused when
// packing, each with its name; what the format can carry comes back as the
// file system had it.
TEST_F(Vpack, NamesTheFormatCannotStoreAreRefused)
{
    // For a file, what is only the expected message. For a link, it also decides which target is
    // created.
    struct Case {
        const char *name, *what;
        bool link;
    };
    const Case cases[] = {
        {"two\nlines", "the name \"t/two\nlines\" holds a line feed", false},
        {"x\n0\n3\nevil", "the name \"t/x\n0\n3\nevil\" holds a line feed", false},
        {"blank ", "the name \"t/blank \" ends in a blank", false},
        {"to_lines", "the target \"a\nb\" of symbolic link \"t/to_lines\" holds a line feed", true},
        {"to_blank", "the target \"b \" of symbolic link \"t/to_blank\" ends in a blank", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The archive is removed as well, since an existing output file would end the run with 7
        // before any name is looked at.
        sh("rm -rf t x.vpk && mkdir t");
        write("t/ok", "fine");
        if (c.link)
            ASSERT_EQ(symlink(std::string(c.what).find("a\nb") != std::string::npos ? "a\nb" : "b ",
                              (std::string("t/") + c.name).c_str()),
                      0);
        else
            write(std::string("t/") + c.name, "data");
        auto r = vpack({"-p", "-i", "t", "-o", "x.vpk"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error: ") + c.what + ": a pack archive cannot store it\n");
    }
    // An input named with a line feed, and a parent directory of one.
    sh("rm -rf t && mkdir -p 'p\nq'");
    // The file's own name f is harmless. It is refused because its parent directory would become
    // an entry too, and the message names that directory.
    write("p\nq/f", "x");
    auto r = vpack({"-p", "-i", "p\nq/f", "-o", "y.vpk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the name \"p\nq\" holds a line feed: a pack archive cannot store it\n");

    // Random names of what the format does carry: blanks inside, quotes,
    // tabs, characters above 0x7F; diff -r is the judge.
    std::mt19937 rng(5);
    // The last two bytes above 0x7F are drawn one at a time, so names that are not valid UTF-8
    // occur too. There is no slash, which would split a name into directories.
    const std::string alphabet = "abcXYZ019 _-.,;'\"\t\x7f\xc3\xa4#%&()[]{}=+~!@$^";
    sh("rm -rf r out && mkdir -p r out");
    for (int i = 0; i < 200; i++) {
        std::string name;
        // Names have 1 to 12 characters. Blanks at the end are removed in the next line because
        // vpack refuses them; a name of blanks only becomes empty and is skipped, like . and ..,
        // which always exist.
        for (int n = 1 + int(rng() % 12); n > 0; n--) name += alphabet[rng() % alphabet.size()];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty() || name == "." || name == "..") continue;
        std::string dir = rng() % 3 ? "r" : "r/sub";
        sh("mkdir -p r/sub");
        // About one name in five becomes a link to itself, which can never be resolved, so packing
        // must store its text. A name drawn twice makes symlink fail; this is ignored, since the
        // comparison takes whatever r holds in the end.
        if (rng() % 5 == 0)
            (void)symlink(name.c_str(), (dir + "/" + name).c_str());
        else
            write(dir + "/" + name, name + std::to_string(i));
    }
    r = vpack({"-p", "-i", "r", "-o", "r.vpk"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vpack({"-u", "-i", "r.vpk", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sh("diff -r --no-dereference r out/r"), 0);
}

}  // namespace
