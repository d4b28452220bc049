// The object tools as a user runs them: library objects compiled by the
// real vic and used by other sources with -d, the programs run by vshell,
// and vic_info, vic_cstub and explode on real objects, damaged copies
// included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Reads the file as raw bytes. A file that cannot be opened gives an empty string and no failure
// here, so a missing source shows up only when its compile fails.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The two string literals are joined by the compiler, so VIC_PROGRAMS_DIR has to be defined as a
// quoted string.
const fs::path kDir = VIC_PROGRAMS_DIR "/dll";

// Two library objects and a program that calls them.
struct Libraries : ::testing::Test {
    vic_test::VicRoot v;
    void SetUp() override
    {
        // All three sources are copied, but prog is left uncompiled because the tests build it
        // with different -d lists.
        for (const char *n : {"lib1", "lib2", "prog"}) v.source(std::string(n) + ".4gl", slurp(kDir / (std::string(n) + ".4gl")));
        for (const char *n : {"lib1", "lib2"}) {
            auto c = v.vic({"-o", n, std::string(n) + ".4gl"});
            // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs
            // against a library that was not built.
            ASSERT_EQ(c.status, 0) << c.err;
        }
    }
};

}  // namespace

TEST_F(Libraries, ProgramCallsTheExportedFunctionsAndRuns)
{
    // The order in the -d list decides which library supplies a function that both export; lib1
    // comes first here.
    auto c = v.vic({"-d", "lib1:lib2", "-o", "prog", "prog.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    // both() is exported by both objects: taken from the first, with a warning.
    EXPECT_TRUE(has(c.err, "Function 'both' in DLL 'lib2' ignored. Taken from DLL 'lib1'")) << c.err;
    std::string messages, log;
    auto r = v.vshell("prog", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << log;
    // The last line comes from both(): 1 is the answer of lib1's version, and the next test gets 2
    // when lib2 is searched first.
    EXPECT_EQ(messages, "5\n2.500000\nhey!\n42\n1\n") << log;
}

TEST_F(Libraries, PragmaUsedDllAndNoWarningWhenLevel19IsOff)
{
    v.source("prag.4gl", "#pragma used dll lib1\n" + slurp(kDir / "prog.4gl"));
    // Both libraries still export both(), so the clash is still there; -w19 only keeps the warning
    // about it from being shown.
    auto c = v.vic({"-w19", "-d", "lib2", "-o", "prag", "prag.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(has(c.err, "ignored")) << c.err;
    std::string messages;
    auto r = v.vshell("prag", &messages);
    EXPECT_EQ(r.status, 0) << r.err;
    // -d comes before the source's pragma: both() is lib2's now.
    EXPECT_EQ(messages, "5\n2.500000\nhey!\n42\n2\n");
}

TEST_F(Libraries, LibraryErrorsOfTheCompiler)
{
    // The args hold only the library options, because the loop appends the output and source
    // names. The wanted text is a substring, so a message can be given without the file name in
    // front of it.
    struct Case {
        const char *source;
        std::vector<std::string> args;
        const char *want;
    };
    // A non-object named as a library object.
    v.source("notobj", "this is text, not an object\n");
    // In the first case the call of nowhere() is on the third line of the source, hence "(   3)".
    // The case with three arguments asks only that the message names lsum, so its wording is left
    // open.
    const Case cases[] = {
        {"function main()\n{\n  vsh.mesg$(nowhere(1))\n}\n", {"-d", "lib1"},
         "(   3): Error: Unresolved reference to function 'nowhere'."},
        // The source's declaration disagrees with the library's prototype.
        {"function double lsum(long a, long b)\nfunction main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "lib1"},
         "Inconsistency in type of function 'lsum'"},
        {"function long lsum(long a, string b)\nfunction main()\n{\n  vsh.mesg$(lsum(1, \"2\"))\n}\n", {"-d", "lib1"},
         "Argument 'b' of function 'lsum' differs from line"},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2, 3))\n}\n", {"-d", "lib1"}, "lsum"},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "notobj"}, "DLL 'notobj' not in proper format."},
        {"function main()\n{\n  vsh.mesg$(lsum(1, 2))\n}\n", {"-d", "missing"}, "Can't open DLL 'missing' for reading"},
    };
    for (const Case &k : cases) {
        // Each case overwrites the same bad.4gl, so the loop keeps no state from one case to the
        // next apart from that file.
        v.source("bad.4gl", k.source);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-o", "bad", "bad.4gl"});
        auto c = v.vic(args);
        EXPECT_EQ(c.status, 1) << k.source << c.err;
        EXPECT_TRUE(has(c.err, k.want)) << k.source << c.err;
    }
}

// ------------------------------------------------------------- vic_info

namespace {

// The big-endian word at `at` of a file, as od prints its bytes.
uint32_t od_word(const std::string &file, int at)
{
    // od skips `at` bytes and prints four bytes as unsigned decimals, without addresses (-An) and
    // without folding repeated lines into a star (-v). Reading the file with another program keeps
    // the expected values independent of vic_info.
    auto r = vse_test::run_program("/usr/bin/od", {"-An", "-tu1", "-v", "-j", std::to_string(at), "-N4", file});
    std::istringstream in(r.out);
    uint32_t v = 0, b = 0;
    // The first byte ends up highest: 0 0 1 2 gives 1 * 256 + 2 = 258. If od prints fewer than
    // four bytes, the loop stops and the value is built from those it got.
    for (int i = 0; i < 4 && in >> b; i++) v = (v << 8) | b;
    return v;
}

// Returns the value printed for a name at the start of a line, or an empty string if there is
// none. From "\nobject_flags\t= 8=DLL  \n" it takes what follows the first "= ", which is "8=DLL
// " with its trailing blanks. The leading newline in the search means a name on the very first
// line is not found.
std::string field(const std::string &text, const std::string &name)
{
    size_t at = text.find("\n" + name);
    if (at == std::string::npos) return "";
    at = text.find("= ", at) + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// The offsets and mnemonics of a listing, without the operands' names.
std::vector<std::string> instructions(const std::string &listing)
{
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // An instruction line has its offset in five columns and then a tab. The second test
        // demands that the tab is the first character that is neither blank nor digit, which drops
        // headings and other text.
        if (tab == 5 && line.find_first_not_of(" 0123456789") == 5) {
            // Cuts after the mnemonic: "   12\tPUSHBYTE   14" becomes "   12\tPUSHBYTE". Without
            // an operand, end is npos and substr keeps the whole line.
            size_t end = line.find_first_of(" \t", tab + 1);
            out.push_back(line.substr(0, end));
        }
    }
    return out;
}

struct Info : Libraries {
    vse_test::ProgramResult info(const std::vector<std::string> &args) { return v.vic(args, "vic_info"); }
    void SetUp() override
    {
        // The libraries must exist before prog can be compiled against them. An ASSERT that fails
        // in there leaves only that function, so the compile below is still tried.
        Libraries::SetUp();
        auto c = v.vic({"-d", "lib1:lib2", "-o", "prog", "prog.4gl"});
        ASSERT_EQ(c.status, 0) << c.err;
    }
};

}  // namespace

TEST_F(Info, HeaderFieldsAreTheBytesOfTheFile)
{
    auto r = info({"-h", "lib1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = v.root.path("src/lib1");
    EXPECT_EQ(field(r.out, "Magic"), "[_vic_dll_]");
    // The path the runtime resolved "F_OBJ:lib1" to, relative to the folder.
    EXPECT_EQ(field(r.out, "Pathname"), "lib1");
    // The byte offsets at which these header fields lie in the object. Together with od_word they
    // state the file layout apart from the tool, so a change to the header has to be repeated
    // here.
    const struct {
        const char *name;
        int at;
    } words[] = {{"relno", 12}, {"bytesheader", 16}, {"options", 28}, {"count_extern", 36}, {"obj_revision", 40}, {"fsm", 44}};
    // The cast to int matches a signed print: a word of all one bits is expected as -1 and not as
    // 4294967295.
    for (const auto &w : words) EXPECT_EQ(field(r.out, w.name), std::to_string(int(od_word(file, w.at)))) << w.name;
    // The prototypes' descriptor: start, size and count.
    std::string protos = field(r.out, "prototypes");
    char want[128];
    // The count sits in the upper half of its word, hence the shift: 0x00050000 stands for 5. The
    // numbers are padded to six columns on the right, so the blanks have to agree as well.
    snprintf(want, sizeof want, "start: %-6d size: %-6d count: %d", int(od_word(file, 48)), int(od_word(file, 52)),
             int(od_word(file, 56) >> 16));
    EXPECT_EQ(protos, want);
    EXPECT_TRUE(has(r.out, "object_flags\t= 8=DLL  \n")) << r.out;
}

TEST_F(Info, PrototypesUsageDllsAndTables)
{
    // Letters can be combined in one word: -e and -u each add their part, and a part that was not
    // asked for, such as the symbol table, must stay out.
    auto r = info({"-eu", "lib1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "DLL USAGE DESCRIPTION")) << r.out;
    EXPECT_TRUE(has(r.out, "Arithmetic helpers.")) << r.out;
    EXPECT_TRUE(has(r.out, "function long lsum(\n\t long a,\n\t long b )\n\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Adds two longs.")) << r.out;
    EXPECT_TRUE(has(r.out, "function twice(\n\t ref long x )\n")) << r.out;
    // An optional argument is shown in square brackets, a reference argument with "ref" in front
    // of its type.
    EXPECT_TRUE(has(r.out, "function long opt.total(\n\t long a,\n\t [ long b ] )\n")) << r.out;
    EXPECT_FALSE(has(r.out, "SYMBOL TABLE")) << r.out;

    r = info({"-d", "prog"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Used DLL\t= lib1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "DLL HINTS")) << r.out;
    EXPECT_TRUE(has(r.out, "function lsum                      (Hint: Located in DLL: lib1)")) << r.out;
    // With -s added, the hints are no longer a section of their own: each one stands beside its
    // function in the symbol table, so "DLL HINTS" must be gone.
    r = info({"-ds", "prog"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "DLL HINTS")) << r.out;
    EXPECT_TRUE(has(r.out, "SYMBOL TABLE")) << r.out;
    EXPECT_TRUE(has(r.out, "lsum\t(Hint: Located in DLL: lib1)")) << r.out;
    EXPECT_TRUE(has(r.out, "STRING CONSTANTS")) << r.out;
    EXPECT_TRUE(has(r.out, "\"hey\"\n")) << r.out;

    r = info({"-w", "lib1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "OBJECT IDENTS")) << r.out;
    EXPECT_TRUE(has(r.out, "lib1.4gl")) << r.out;
    EXPECT_FALSE(has(r.out, "SYMBOL TABLE")) << r.out;
}

TEST_F(Info, AssemblerListsWhatTheCompilerLists)
{
    // The same sources and the same -d list as in SetUp, so the listing describes the code of the
    // object already there. With -i and no -o the compiler writes the listing and leaves src/prog
    // alone.
    auto c = v.vic({"-i", "-d", "lib1:lib2", "prog.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<std::string> want = instructions(v.root.read("src/prog.4gl.i"));
    // Two empty lists would compare equal below, so the listing must first prove to hold
    // instructions.
    ASSERT_FALSE(want.empty());
    auto r = info({"-i", "prog"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "ASSEMBLER CODE")) << r.out;
    // Only offsets and mnemonics are compared, because the two programs may name operands
    // differently.
    EXPECT_EQ(instructions(r.out), want) << r.out;

    // A call naming a function index beyond the table: listed in brackets.
    std::string listing = v.root.read("src/prog.4gl.i");
    size_t at = listing.find("\tS_JSR_P");
    ASSERT_NE(at, std::string::npos) << listing;
    // Goes back to the start of the instruction's line and reads the five-column offset in front
    // of the tab; stoi skips the leading blanks.
    int offset = std::stoi(listing.substr(listing.rfind('\n', at) + 1, 5));
    std::string bytes = v.root.read("src/prog");
    // The header word at byte 68 tells where the code starts in the file. Adding the instruction's
    // offset and 2 more bytes reaches its operand: with code at 300 and offset 12 that is byte
    // 314.
    size_t operand = od_word(v.root.path("src/prog"), 68) + size_t(offset) + 2;
    // The two bytes together make the big-endian index 0x7fff, the 32767 expected in brackets
    // below.
    bytes[operand] = char(0x7f);
    bytes[operand + 1] = char(0xff);
    v.root.write("src/prog", bytes);
    r = info({"-i", "prog"});
    // The code was changed but not its checksum, so the tool exits with 1, yet it still prints the
    // whole listing, bad index included.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "S_JSR_P    [32767]")) << r.out;
    EXPECT_TRUE(has(r.err, "Illegal checksum")) << r.err;
}

TEST_F(Info, ChecksumAndFlagTestsForScripts)
{
    // Here -d follows the source, which the compiler accepts too. The -l sets the flag that -f2
    // asks about; prog was built without it.
    auto c = v.vic({"-l", "-o", "dbg", "prog.4gl", "-d", "lib1"});
    ASSERT_EQ(c.status, 0) << c.err;
    for (auto [object, status] : {std::pair{"dbg", 0}, std::pair{"prog", 1}}) {
        auto r = info({"-f2", object});
        EXPECT_EQ(r.status, status) << object << r.err;
        // The answer lies in the exit code alone, so a script can use the test without discarding
        // output.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(info({"-f8", "lib1"}).status, 0);
    // All the bits asked for must be set: lib1 has flags 8, and 8 & 9 is 8 and not 9, so the
    // answer is no.
    EXPECT_EQ(info({"-f9", "lib1"}).status, 1);
    auto r = info({"-c", "prog"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    // One changed code byte.
    std::string bytes = v.root.read("src/prog");
    uint32_t code = od_word(v.root.path("src/prog"), 68);
    // Flipping the lowest bit is certain to change the byte whatever its value, and the file keeps
    // its length, so only the checksum can tell the difference.
    bytes[code + 2] = char(bytes[code + 2] ^ 0x01);
    v.root.write("src/prog", bytes);
    r = info({"-c", "prog"});
    EXPECT_EQ(r.status, 1);
    // With -c even a wrong checksum gives no message, only the exit code 1.
    EXPECT_EQ(r.out + r.err, "");
    r = info({"prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "OBJECT HEADER")) << r.out;
    // Without options the header is shown and the exit code already tells of the mismatch, but the
    // message appears only in the run with -h below.
    EXPECT_FALSE(has(r.err, "Illegal checksum")) << r.err;
    r = info({"-h", "prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Illegal checksum")) << r.err;
}

TEST_F(Info, DamagedRenamedAndBadCommandLines)
{
    std::string bytes = v.root.read("src/lib1");
    // The content is identical to lib1, but the object records its own path, so under another name
    // it is refused.
    v.root.write("src/copy", bytes);
    auto r = info({"copy"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "object 'copy' has incorrect path or name.")) << r.err;

    // Short files and cuts anywhere in the sections.
    for (size_t n : {size_t(0), size_t(181), size_t(182), size_t(200), bytes.size() / 2, bytes.size() - 1}) {
        // Every cut is taken from the intact bytes read at the start, not from the previous cut.
        // Even a file that lacks only its last byte must be refused.
        v.root.write("src/lib1", bytes.substr(0, n));
        r = info({"-a", "lib1"});
        EXPECT_EQ(r.status, 1) << n;
        EXPECT_TRUE(has(r.err, "object 'lib1' not in proper format.")) << n << r.err;
    }
    // A directory opens but cannot be read.
    fs::create_directories(v.root.path("src/adir"));
    r = info({"adir"});
    EXPECT_EQ(r.status, 1);
    // Errno 21 is EISDIR on Linux: opening the directory succeeds and the read is what fails.
    EXPECT_TRUE(has(r.err, "Error 21 while reading 'adir'")) << r.err;
    r = info({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "\nUsage: ")) << r.err;
    EXPECT_TRUE(has(r.err, "[-aideushwcV] [-f[flags]] object\n\n   -a: Show all object information\n")) << r.err;
    r = info({"-k", "prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, ": illegal option k\n")) << r.err;
    // Unlike the message for a single letter, the one for -q options includes the dash.
    r = info({"-qx", "prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, ": illegal option -qx\n")) << r.err;
}

// ------------------------------------------------------------- explode

namespace {

// Explode only turns names into paths, so its root is made without the shared-memory area, and
// every test here also shows that the tool runs without one.
struct Explode : ::testing::Test {
    vic_test::VicRoot v{false};
    // Puts a file into src so that the folder exists even in tests that write no component there.
    void SetUp() override { v.root.write("src/.keep", ""); }
    vse_test::ProgramResult run(const std::vector<std::string> &args) { return v.vic(args, "explode"); }
};

}  // namespace

// The first candidate of a missing component, as explode reports it.
static std::string first_candidate(const std::string &err)
{
    size_t at = err.find("First exploded '");
    if (at == std::string::npos) return "";
    // Skips the 16 characters of "First exploded '" including the opening quote, so that the next
    // quote found is the closing one.
    at += 16;
    return err.substr(at, err.find('\'', at) - at);
}

TEST_F(Explode, EveryFirstLetterResolvesThroughTheTables)
{
    // Each kind's candidate lies below the table's directory; once the file
    // exists there, explode prints its path.
    for (const char *name : {"order1", "report7", "form2", "menu3", "dump4", "include5", "prog6"}) {
        // The file does not exist yet, so this run serves to learn the path from the message. A
        // component that is not found still gives exit code 0.
        auto r = run({name});
        EXPECT_EQ(r.status, 0) << name;
        std::string path = first_candidate(r.err);
        // rfind with position 0 tests for a prefix. It must hold before the next lines create
        // directories and a file at that path, and it also stops the test when no candidate was
        // reported and the path is empty.
        ASSERT_EQ(path.rfind(v.root.path("obj/"), 0), 0u) << name << r.err;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream closes the file at the end of the statement, so the component is on
        // disk before explode looks again.
        std::ofstream(path) << "x";
        r = run({name});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.out, path + "\n") << name << r.err;
    }
    // Another first letter: the component is the name itself.
    std::string plain = v.root.write("src/xtra", "x");
    auto r = run({"xtra"});
    // The name is found as it stands in src, so its full path is printed without going through
    // obj.
    EXPECT_EQ(r.out, plain + "\n") << r.err;
}

TEST_F(Explode, AMissingComponentShowsTheFirstAndLastCandidates)
{
    auto r = run({"onowhere"});
    EXPECT_EQ(r.status, 0);
    // Nothing may reach stdout, so a caller that reads the path from there gets an empty string,
    // while the explanation goes to stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "First exploded '")) << r.err;
    EXPECT_TRUE(has(r.err, "' errno 2\nLast  exploded '")) << r.err;
}

TEST_F(Explode, RedirectionsAndBadCommandLines)
{
    std::string path = v.root.write("src/xtra", "x");
    // Both spellings in one call: the file name in the next word for -qo and in the same word for
    // -qe.
    auto r = run({"-qo", v.root.path("out.txt"), "-qe" + v.root.path("err.txt"), "xtra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(v.root.read("out.txt"), path + "\n");
    // The messages of a missing component go to the file as well, so the captured stderr stays
    // empty.
    r = run({"-qe", v.root.path("err.txt"), "onowhere"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(v.root.read("err.txt"), "First exploded")) << v.root.read("err.txt");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *want;
    };
    // Asking for help with -? is no error and exits with 0, though the usage goes to stderr like
    // the messages. In the last case the redirection fails before the name is looked up, and the
    // message names the path.
    const Case cases[] = {
        {{}, 1, "No file specified\n"},
        {{"-k", "order1"}, 1, ": illegal option k\n"},
        {{"-q", "order1"}, 1, ": illegal option -q\n"},
        {{"-qz", "order1"}, 1, ": illegal option -qz\n"},
        {{"-?"}, 0, "\nUsage: "},
        {{"-qo", "/nonexistent/dir/out", "order1"}, 1, "/nonexistent/dir/out"},
    };
    for (const Case &c : cases) {
        r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.want)) << r.err;
    }
}

// ------------------------------------------------------------- vic_cstub

namespace {

struct Stubs : Libraries {
    vse_test::ProgramResult cstub(const std::vector<std::string> &args) { return v.vic(args, "vic_cstub"); }
    // gcc -Wall -Werror -fsyntax-only on the generated file.
    vse_test::ProgramResult compile(const std::string &file)
    {
        // The warnings of -Wall count as errors, so a stub that merely draws a warning fails the
        // test. -fsyntax-only writes no object, and the include directory supplies the headers the
        // stub names.
        return vse_test::run_program("/usr/bin/gcc", {"-Wall", "-Werror", "-fsyntax-only", "-I", VIC_CINT_DIR,
                                                      v.root.path("src/" + file)});
    }
};

}  // namespace

TEST_F(Stubs, EveryFormCompilesAsC)
{
    // The four combinations of -a and -s. Each round overwrites lib1.c, and the order of the list
    // matters below, as the last file stays for the final check.
    for (auto options : {std::vector<std::string>{}, {"-a"}, {"-s"}, {"-a", "-s"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-d", "lib1", "-o", "lib1.c"});
        auto r = cstub(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Optional arguments cannot be expressed in a stub.
        EXPECT_TRUE(has(r.err, "Skipping function opt.total\n")) << r.err;
        auto g = compile("lib1.c");
        EXPECT_EQ(g.status, 0) << g.err << v.root.read("src/lib1.c");
        std::string c = v.root.read("src/lib1.c");
        EXPECT_EQ(c.rfind("/* --- lib1.c --- */\n\n#include <stdio.h>\n", 0), 0u) << c;
        EXPECT_TRUE(has(c, "static\tchar\t*dll=\"lib1\";\n")) << c;
        // calc.total is called by its 4GL name from the C function calc_total.
        EXPECT_TRUE(has(c, "calc_total(")) << c;
        EXPECT_TRUE(has(c, "\"calc.total(%ld,%ld)\"")) << c;
        EXPECT_TRUE(has(c, "\"half(%.16e)\"")) << c;
        EXPECT_TRUE(has(c, "ETOOBIG")) << c;
        // True for the two lists with -s: the one with both options and the one where -s stands
        // alone.
        bool single = options.size() == 2 || (options.size() == 1 && options[0] == "-s");
        // Looking at the first entry is enough, because -a comes first in both lists that contain
        // it.
        bool prototypes = !options.empty() && options[0] == "-a";
        // Without -s the stub uses the two conversion functions; with -s neither name may occur
        // and a local buffer takes their place. Each check compares two booleans, so it covers
        // presence and absence alike.
        EXPECT_EQ(has(c, "ZSSextmbs2zssmbs"), !single) << c;
        EXPECT_EQ(has(c, "ZSSzssmbs2extmbs"), !single) << c;
        EXPECT_EQ(has(c, "char\t_ciqstr0[2*MAXSTRLEN+1];"), single) << c;
        // With -a the definition has its types inside the parentheses; without it the parameters
        // are declared between the parentheses and the body, in the old K&R style. Exactly one of
        // the two forms must be there.
        EXPECT_EQ(has(c, "lsum(\tlong a,\n\tlong b )\n{"), prototypes) << c;
        EXPECT_EQ(has(c, "lsum(\ta,\n\tb )\nlong a;\nlong b;\n{"), !prototypes) << c;
        EXPECT_TRUE(has(c, "arg_compile(\tfncall")) << c;
    }
    // A function without strings and references has no conversion lines.
    std::string c = v.root.read("src/lib1.c");
    // Cuts out one function: from its name at the start of a line to the closing brace in the
    // first column. The text is that of the last round, made with -a and -s.
    size_t at = c.find("\nlsum(");
    std::string lsum = c.substr(at, c.find("\n}\n", at) - at);
    EXPECT_FALSE(has(lsum, "arg_compile")) << lsum;
    EXPECT_FALSE(has(lsum, "quote_filter")) << lsum;
}

TEST_F(Stubs, BadCommandLinesAndObjects)
{
    // Nothing at all, an output without a library, and an illegal letter in an otherwise complete
    // call: each ends with the usage.
    for (auto args : {std::vector<std::string>{}, {"-o", "x.c"}, {"-k", "-d", "lib1", "-o", "x.c"}}) {
        auto r = cstub(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "\nUsage: ")) << r.err;
        EXPECT_TRUE(has(r.err, "[-a] [-s] -d dll -o libfile\n\n   -V: Show version\n")) << r.err;
    }
    v.source("short", "tiny");
    auto r = cstub({"-d", "short", "-o", "x.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "object 'short' not in proper format.")) << r.err;
    // The object is checked before the output file is created, so a bad object leaves no empty x.c
    // behind.
    EXPECT_FALSE(fs::exists(v.root.path("src/x.c")));
    r = cstub({"-d", "missing", "-o", "x.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Can't open object 'missing' for reading")) << r.err;
    // The library is a good one here, so the failure comes from the output path, whose directory
    // does not exist.
    r = cstub({"-d", "lib1", "-o", "/nonexistent/x.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Can't open '/nonexistent/x.c'.")) << r.err;
}
