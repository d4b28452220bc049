// The text system's programs as a user runs them: the real binaries on a
// throw-away installation root that holds the installation data the build
// made (character-set source, compiled sets, Unicode tables, locales).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;
using vse_test::ProgramResult;
using vse_test::run_program;

namespace {

// Runs each program as a separate process on a temporary tree and judges it by exit status,
// standard output, standard error and the files it leaves. A test builds a ToolRoot, which copies
// the built data and writes a user file with a locale; its run method passes the tree to the
// program through the VSE variable. slurp and entry read results back. Conversions are compared
// with expected bytes, with iconv or with their own input after a round trip. One test also loads
// a compiled file into this process and so touches the library's global state.
std::string release() { return VSE_RELEASE; }

// A file that cannot be opened gives an empty string and no error, so a check of size or exit
// status has to go with it.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An installation root with the build's text-system data and a user whose
// locale is `user_locale`.
class ToolRoot {
public:
    // The data is copied for each instance, so a program may overwrite its files without touching
    // the build's data or another test.
    explicit ToolRoot(const std::string &user_locale = "ISO-8859-1") {
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            root.write("lib/" + fs::relative(e.path(), data).string(), slurp(e.path().string()));
        }
        std::string user = "root";
        // getpwuid gives null for a user id without an entry, as can happen in a container; the
        // name then stays "root".
        if (struct passwd *pw = getpwuid(getuid())) user = pw->pw_name;
        // The programs start from this locale when a test passes no -l.
        root.write("lib/user/u/u" + user, "locale: " + user_locale + "\n");
    }
    ProgramResult run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "",
                      int timeout_seconds = 30) {
        return run_program(program, args, input, {{"VSE", root.root()}}, timeout_seconds);
    }
    vse_test::VseRoot root;
};

// ------------------------------------------------------------------ zsscomp

TEST(Zsscomp, CompilesTheInstallationSource) {
    ToolRoot t;
    std::string out = t.root.path("lib/zss_c.again");
    // Without -i the program takes its source from the installation root. The name given with -o
    // keeps the new file apart from the compiled set already there, which it must match byte for
    // byte.
    ProgramResult r = t.run("zsscomp", {"-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), t.root.read("lib/zss_c" + release()));
    // Two empty strings would also compare equal, so the size is checked as well.
    EXPECT_GT(slurp(out).size(), 1000u);
}

// One source text and the answer zsscomp must give. An empty messages list checks nothing in
// standard error; such a case rests on its status and output file.
struct SourceCase {
    const char *name;
    std::string source;
    std::vector<std::string> messages;   // expected in standard error, in order
    int status;
};

const std::string kHead = "set ( 1, \"A\", \"test set\" ) {\n";

TEST(Zsscomp, SourceErrorsGiveTheirMessagesAndLines) {
    // In "round trip" 0xa1 & 0x7f is 0x21, and adding 0 does not bring 0xa1 back. In the case
    // after it 0x41 returns as itself and only 0x141 ends as 0x41, so testing the first code would
    // not be enough. In "after conversion" 0x120 - 0x100 is 0x20, which lands on the first range
    // although the native ranges are apart. Ranges that merely touch, at 0x7e and 0x7f, are
    // accepted.
    const SourceCase cases[] = {
        {"empty", "", {"*** Error at line 1:\n(Unknown locale) *** Error in Scanner:\nScanner: syntax error\n",
                       "Bad character set declaration.\n"}, 1},
        {"set 256", "set ( 256, \"A\", \"B\" ) { }\n", {"256 : bad set number; must be between 0 and 256\n"}, 1},
        {"set 255", "set ( 255, \"A\", \"B\" ) { }\n", {}, 0},
        {"twice", kHead + "}\nset ( 1, \"B\", \"C\" ) { }\n", {"*** Error at line 3:", "set 1 already used by A\n"}, 1},
        {"round trip", kHead + "( range 0xa1 - 0xfe in & 0x7f out + 0 store 1 bytes 1 setno 1 )\n}\n",
         {"IN  type = 3 : Character a1 -> 21\n", "RESULT = ERROR\n", "Expression error\n"}, 1},
        // The first code comes back, the last one does not.
        {"round trip of last", kHead + "( range 0x41 - 0x141 in & 0xff out + 0 store 1 bytes 1 setno 1 )\n}\n",
         {"Character 141 -> 41", "RESULT = ERROR\n", "Expression error\n"}, 1},
        {"overlap", kHead + "( range 0x20 - 0x7f store 0 bytes 1 setno 1 )\n( range 0x7f - 0xff store 0 bytes 1 setno 1 )\n}\n",
         {"Range 0x20-0x7f overlaps 0x7f-0xff (A)\n"}, 1},
        {"neighbours", kHead + "( range 0x20 - 0x7e store 0 bytes 1 setno 1 )\n( range 0x7f - 0xff store 0 bytes 1 setno 1 )\n}\n", {}, 0},
        // A range inside another, with a third range sorted between them.
        {"containment", kHead + "( range 0x20 - 0xff store 0 bytes 1 setno 1 )\n( range 0x30 - 0x31 store 0x100 bytes 1 setno 1 )\n"
                                "( range 0x40 - 0x50 store 0x200 bytes 1 setno 1 )\n}\n",
         {"Range 0x20-0xff overlaps 0x30-0x31 (A)\n"}, 1},
        {"after conversion", kHead + "( range 0x20 - 0x2f store 0 bytes 1 setno 1 )\n"
                                     "( range 0x120 - 0x12f in - 0x100 out + 0x100 store 0 bytes 1 setno 1 )\n}\n",
         {"Range 0x20-0x2f overlaps 0x120-0x12f after conversion (A)\n"}, 1},
        {"bad allocation", kHead + "( range 0x20 store 0 bytes 1 setno 1 )\n}\n", {"Bad allocation syntax\n"}, 1},
        {"bad expression", kHead + "( range 0x20 - 0x7e in 5 out + 0 store 0 bytes 1 setno 1 )\n}\n",
         {"Bad expression construct\n"}, 1},
        {"bad header", "set ( 1 \"A\", \"B\" ) { }\n", {"Bad header\n"}, 1},
        {"inside braces", kHead + "sort 'a' ; foo\n}\n", {"syntax error.\n"}, 1},
        {"bad range", kHead + "sort 'z' - 'a' ;\n}\n", {"Bad range\n"}, 1},
        {"hash inside a line", "set ( 1, \"A\", \"B\" ) { } # not a comment\n", {"Bad character set declaration.\n"}, 1},
        {"keywords and characters", "# comment\n! another\nSET ( 2, \"X\", \"d\" ) {\n"
                                    "SoRt \\017, \\0x41, \\65, 'a', \\n - \\t ;\n}\ndebug ( 0 ) ;\n"
                                    "set ( 3, \"Y\", \"e\" ) { ( Range 0xa1 - 0xfe IN - 0x80 OUT + 0x80 StOrE 0x10000 BYTES 1 SETNO 1 ) }\n",
         {"Bad range\n"}, 1},   // \n (10) - \t (9) is a descending range
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new root, so an output file of an earlier case cannot affect the check
        // on "out".
        ToolRoot t;
        t.root.write("src", c.source);
        ProgramResult r = t.run("zsscomp", {"-i", t.root.path("src"), "-o", t.root.path("out")});
        EXPECT_EQ(r.status, c.status) << r.err;
        size_t at = 0;
        // Each search starts behind the previous hit, which enforces the order of the messages. A
        // missing message leaves the position alone, so the later ones can still be found.
        for (const std::string &m : c.messages) {
            size_t found = r.err.find(m, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << m << "\nin: " << r.err;
            if (found != std::string::npos) at = found + m.size();
        }
        // A successful run must leave the output file, and a failed one must leave none.
        EXPECT_EQ(t.root.exists("out"), c.status == 0);
    }
}

// Allocations given in descending order are written ascending, with the
// codes of both ends computed.
TEST(Zsscomp, WritesSortedAllocationsWithTheirCodes) {
    // The source gives the range from 0xa1 before the one from 0x00, so the indexes checked below
    // hold only if the program has sorted them.
    ToolRoot t;
    t.root.write("src", "set ( 0, \"L\", \"latin\" ) { ( range 0x00 - 0x7f store 0 bytes 1 setno 1 ) }\n"
                        "set ( 1, \"G\", \"greek\" ) {\n"
                        "  ( range 0xa1 - 0xfe in - 0x80 out + 0x80 store 0x10000 bytes 1 setno 2 )\n"
                        "  ( range 0x00 - 0xa0 store 0 bytes 1 setno 1 )\n}\n");
    ProgramResult r = t.run("zsscomp", {"-i", t.root.path("src"), "-o", t.root.path("lib/zss_test")});
    ASSERT_EQ(r.status, 0) << r.err;
    // From here on the library reads the compiled file inside the test process, so its root has to
    // be the tree that the program wrote to.
    set_vse(t.root.root().c_str());
    // Reading changes the process-wide table pointer; the old one is put back at the end for other
    // tests in this process.
    ZssSetTable *saved = zss;
    ASSERT_EQ(ZSSread_compiled_data("lib/zss_test", 0, 0), 0);
    ZssCharacterSet *g = zss->sets[1];
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->allocation_count, 2);
    EXPECT_EQ(g->allocations[0].first, 0x00u);
    EXPECT_EQ(g->allocations[1].first, 0xA1u);
    // 0xa1 - 0x80 is 0x21, and the store offset 0x10000 is added to that for the ZSS code. The
    // other end, 0xfe, arrives at 0x7e in the same way.
    EXPECT_EQ(g->allocations[1].intrinsic_first, 0x21u);
    EXPECT_EQ(g->allocations[1].zss_first, 0x9B000000u + 0x10000u + 0x21u);
    EXPECT_EQ(g->allocations[1].zss_last, 0x9B000000u + 0x10000u + 0x7Eu);
    EXPECT_EQ(g->max_bytes, 1u);
    zss = saved;
}

TEST(Zsscomp, QuietAndMessageFileAndScannerLimit) {
    ToolRoot t;
    t.root.write("bad", "set ( 256, \"A\", \"B\" ) { }\n");
    // -s silences the message but must not hide the failure from the exit status.
    ProgramResult r = t.run("zsscomp", {"-s", "-i", t.root.path("bad"), "-o", t.root.path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // With -e the messages go to the named file, and standard error has to stay empty.
    r = t.run("zsscomp", {"-e", t.root.path("messages"), "-i", t.root.path("bad"), "-o", t.root.path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t.root.read("messages"), "*** Error at line 1:\n(Unknown locale) 256 : bad set number; must be between 0 and 256\n");
    t.root.write("long", "set ( 1, \"" + std::string(9000, 'a') + "\", \"B\" ) { }\n");
    // A name of 9000 characters exceeds the scanner's token limit. That ends with status 2, apart
    // from the 1 given for errors in the source.
    r = t.run("zsscomp", {"-i", t.root.path("long"), "-o", t.root.path("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("token too large, exceeds ZSSLMAX"), std::string::npos);
    r = t.run("zsscomp", {"-i", t.root.path("none"), "-o", t.root.path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't open"), std::string::npos);
    r = t.run("zsscomp", {"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: "), std::string::npos);
}

// --------------------------------------------------------------- charmapgen

uint16_t entry(const std::string &table, uint32_t i) {
    // Entry i starts at byte 2 * i, so 0xA4 sits at bytes 0x148 and 0x149. The casts to uint8_t
    // matter because plain char may be signed, and a byte such as 0xAC would then spread its sign
    // into the upper bits. Nothing checks the bounds: i must be below 65535 for a full table.
    return uint16_t((uint8_t(table[2 * i]) << 8) | uint8_t(table[2 * i + 1]));
}

TEST(Charmapgen, BuildsBothTables) {
    ToolRoot t;
    t.root.write("map.txt", "NATIVE UNICODE\n0x41\t0x0041\n\n# a comment\n0xA4 0x20AC\nzz 0x1234\n0x10 0xFFFF\n");
    std::string base = t.root.path("x");
    ProgramResult r = t.run("charmapgen", {t.root.path("map.txt"), base});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string n2u = slurp(base + ".N2U"), u2n = slurp(base + ".U2N");
    // 65535 entries of two bytes each make 131070.
    ASSERT_EQ(n2u.size(), 131070u);
    ASSERT_EQ(u2n.size(), 131070u);
    // 0x82 is twice 0x41. The length 2 has to be given because the expected bytes begin with a
    // zero, which would end a plain literal at once.
    EXPECT_EQ(n2u.substr(0x82, 2), std::string("\x00\x41", 2));
    EXPECT_EQ(entry(n2u, 0xA4), 0x20AC);
    EXPECT_EQ(entry(u2n, 0x20AC), 0xA4);
    EXPECT_EQ(entry(n2u, 0x7F), 0x7F);   // identity fill
    EXPECT_EQ(entry(n2u, 0x10), 0x10);   // the line with 0xFFFF was skipped
    EXPECT_NE(r.err.find("line 6"), std::string::npos) << r.err;   // "zz" is no number
    EXPECT_NE(r.err.find("line 7"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("NATIVE to UNICODE mapping file : " + base + ".N2U"), std::string::npos) << r.out;

    // The output name is used again, so each run has to replace the tables of the one before. -f
    // fills only up to 0x20 and leaves 0x7F at zero; -z fills nothing.
    ASSERT_EQ(t.run("charmapgen", {"-f", t.root.path("map.txt"), base}).status, 0);
    EXPECT_EQ(entry(slurp(base + ".N2U"), 0x7F), 0);
    EXPECT_EQ(entry(slurp(base + ".N2U"), 0x20), 0x20);
    ASSERT_EQ(t.run("charmapgen", {"-z", t.root.path("map.txt"), base}).status, 0);
    EXPECT_EQ(entry(slurp(base + ".N2U"), 0x20), 0);
}

TEST(Charmapgen, LeadBytesAndEuc) {
    ToolRoot t;
    t.root.write("sjis.txt", "SJIS UNICODE\n0x8140 0x3000\n0x81 0x1234\n");
    std::string base = t.root.path("sjis");
    // The list makes two ranges, 0x81-0x9f and 0xe0-0xfc. The checks below sit at their ends, and
    // 0xFD, just beyond the second, gets the identity fill.
    ASSERT_EQ(t.run("charmapgen", {t.root.path("sjis.txt"), base, "81,9f,e0,fc"}).status, 0);
    std::string n2u = slurp(base + ".N2U");
    EXPECT_EQ(entry(n2u, 0x81), 0x1234);   // a mapping line wins over the mark
    EXPECT_EQ(entry(n2u, 0x82), 0xFFFF);
    EXPECT_EQ(entry(n2u, 0x9F), 0xFFFF);
    EXPECT_EQ(entry(n2u, 0xE0), 0xFFFF);
    EXPECT_EQ(entry(n2u, 0xFC), 0xFFFF);
    EXPECT_EQ(entry(n2u, 0xFD), 0xFD);
    EXPECT_EQ(entry(n2u, 0x8140), 0x3000);

    // EUC as the first header word selects the first column for shifting: 3021 becomes B0A1 and
    // the single byte B1 becomes 8EB1. The digits also do without 0x here.
    t.root.write("jis.txt", "EUC UNICODE\n3021 4E9C\nB1 FF71\n");
    base = t.root.path("euc");
    ASSERT_EQ(t.run("charmapgen", {"-e", t.root.path("jis.txt"), base}).status, 0);
    n2u = slurp(base + ".N2U");
    EXPECT_EQ(entry(n2u, 0xB0A1), 0x4E9C);
    EXPECT_EQ(entry(n2u, 0x8EB1), 0xFF71);
    // The reverse table has to hold the shifted code as its value, not the 3021 of the text.
    EXPECT_EQ(entry(slurp(base + ".U2N"), 0x4E9C), 0xB0A1);

    // A plain name lands below the installation root.
    ASSERT_EQ(t.run("charmapgen", {t.root.path("jis.txt"), "PLAIN"}).status, 0);
    EXPECT_TRUE(t.root.exists("lib/unicode/PLAIN.N2U"));
}

TEST(Charmapgen, ArgumentAndOpenErrorsExitOne) {
    ToolRoot t;
    t.root.write("m", "A B\n");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The first three cases add one argument kind at a time, so that each gets past the check
    // before it. A name of 40 characters is the shortest one refused for its length, and 130
    // characters exceed the limit of the range list.
    const Case cases[] = {
        {{}, "No file name is given."},
        {{"-d"}, "No input file is given"},
        {{t.root.path("m")}, "No locale name is given"},
        {{t.root.path("none"), t.root.path("x")}, "Unable to open : "},
        {{t.root.path("m"), t.root.path("no/such/dir/x")}, "Unable to open : "},
        {{t.root.path("m"), std::string(40, 'n')}, "Table name too long"},
        {{t.root.path("m"), "x", std::string(130, '1')}, "Range list too long"},
        {{"-q"}, "Usage: charmapgen"},
    };
    for (const Case &c : cases) {
        ProgramResult r = t.run("charmapgen", c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// ------------------------------------------------------------------ zssinfo

TEST(Zssinfo, DefaultAndListedLocales) {
    // No -l is given in the first run, so the locale shown comes from the user file that ToolRoot
    // wrote.
    ToolRoot t;
    ProgramResult r = t.run("zssinfo", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ZSS locale         : ISO-8859-1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ZSS characterset   : ISO88591\n"), std::string::npos);
    EXPECT_NE(r.out.find("Multi byte strings (external):\n Database min.     : 0x1\n Database max.     : 0xf7\n"
                         " Forms min.        : 0x20\n Forms max.        : 0x7a\n"), std::string::npos);
    EXPECT_NE(r.out.find("Unicode to Native Mapping Table:\tlib/unicode/ISO88591.U2N\n"), std::string::npos);

    // An unknown locale is no error: the program shows ISO-8859-1 again and ends with status 0.
    r = t.run("zssinfo", {"-l", "nonesuch"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ZSS locale         : ISO-8859-1\n"), std::string::npos);

    r = t.run("zssinfo", {"-l", "ja_JP", "-s", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ZSS characterset   : EUCJP\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nCharacter set definition for EUCJP\n"), std::string::npos);
    // The row pairs the native ends 8ea1 and 8edf with the ZSS codes 9b0a01a1 and 9b0a01df. The
    // kana 8eb1 of the zsscvt tests lies between them and accordingly becomes 9b0a01b1.
    EXPECT_NE(r.out.find("|    8ea1|    8edf|9b0a01a1|9b0a01df|\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2             2  jisx0208\n"), std::string::npos);

    r = t.run("zssinfo", {"-a", "-l", "he_IL"});
    EXPECT_NE(r.out.find("Character set definition for ISO88598"), std::string::npos);
    EXPECT_EQ(t.run("zssinfo", {"-x"}).status, 1);
}

// ------------------------------------------------------------------- zsscvt

TEST(Zsscvt, SetsListAndSmallFiles) {
    // The user's locale decides the native side of the conversion, so the EUC-JP bytes below need
    // ja_JP.
    ToolRoot t("ja_JP");
    ProgramResult r = t.run("zsscvt", {"-L"});
    EXPECT_EQ(r.out, "ISO88591\nISO88597\nISO88598\nEUCJP\n");
    r = t.run("zsscvt", {"-s", "NOSUCH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown characterset: NOSUCH\n"), std::string::npos);
    r = t.run("zsscvt", {"-d"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Converted 0 lines\n"), std::string::npos) << r.err;
    // A missing input file ends with 2, unlike the 1 for an unknown character set.
    r = t.run("zsscvt", {"-I", t.root.path("none")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open input file"), std::string::npos);

    // A kana character's ZSS form holds the byte 0x0A: it is no line end.
    r = t.run("zsscvt", {}, "\x8e\xb1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("\x9b\x0a\x01\xb1\n"));
    // -o converts ZSS text back to the native set, so feeding in the previous output closes the
    // round trip.
    r = t.run("zsscvt", {"-o"}, r.out);
    EXPECT_EQ(r.out, "\x8e\xb1\n");

    // A byte that is no character: reported, left out, the tail kept, exit 1.
    r = t.run("zsscvt", {}, "ab\xa9\xa1" "cd\nef\n");   // an empty cell of JIS X 0208
    // Both bytes of the empty cell are dropped and the text around them stays. The input literal
    // is split before "cd" because c and d would otherwise be read as further digits of the last
    // hex escape.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "abcd\nef\n");
    // -s replaces the set of the user's locale. 9b0c2422 is the ZSS form of U+3042, which ISO
    // 8859-7 does not contain, so only the letters around it come out.
    r = t.run("zsscvt", {"-o", "-s", "ISO88597"}, "x\x9b\x0c\x24\x22y\n");   // a Japanese character in Greek
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "xy\n");
}

// A lead byte without its second byte is reported and dropped alone: the
// line end behind it stays. Random EUC-JP text with such bytes at line ends
// comes back as iconv, dropping what it cannot convert, gives it.
TEST(Zsscvt, LoneLeadBytesKeepTheLineEnd) {
    ToolRoot t("ja_JP");
    ProgramResult r = t.run("zsscvt", {}, "ab\xa4\nnext\n");
    EXPECT_EQ(r.out, "ab\nnext\n");
    EXPECT_NE(r.err.find("0xa4"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 0);
    r = t.run("zsscvt", {"-o"}, "x\n\x9b\x0a\x01\xb1\n");   // ZSS back: the kana holds 0x0A
    EXPECT_EQ(r.out, "x\n\x8e\xb1\n");

    const char *pieces[] = {"\xa4\xa2", "\xb4\xc1", "\xbb\xfa", "\x8e\xb1", "abc", " ", "\xa5\xa2", "0123", "\xa4"};
    for (unsigned seed = 1; seed <= 4; seed++) {
        // A fixed seed and the raw engine output give the same text on every run, so a failing
        // seed can be repeated.
        std::mt19937 random(seed);
        std::string text;
        for (int line = 0; line < 2000; line++) {
            // A line gets 0 to 11 pieces, so empty lines are covered too.
            for (int n = int(random() % 12); n > 0; n--) text += pieces[random() % 8];
            // The sum covers 0xa1 to 0xfe. As it is added after the pieces, only another stray
            // byte or the line end can follow it.
            if (random() % 3 == 0) text += char(0xa1 + random() % 0x5e);   // a lone lead byte
            if (random() % 7 == 0) text += "\x8e";
            text += "\n";
        }
        text += "\xb4";   // and one at the very end
        t.root.write("in", text);
        r = t.run("zsscvt", {"-I", t.root.path("in"), "-O", t.root.path("zss")}, "", 120);
        // The lead byte at the very end is enough to make this run report a failure, but it must
        // still write its output. The ZSS file then holds converted characters only, so the way
        // back has to succeed.
        EXPECT_NE(r.status, 0) << "seed " << seed;
        r = t.run("zsscvt", {"-o", "-I", t.root.path("zss"), "-O", t.root.path("back")}, "", 120);
        EXPECT_EQ(r.status, 0) << "seed " << seed << r.err.substr(0, 300);
        // Converting EUC-JP to itself with -c makes iconv a filter that drops invalid bytes; its
        // output is the expected text.
        std::string cmd = "iconv -c -f EUC-JP -t EUC-JP < '" + t.root.path("in") + "' > '" + t.root.path("ref") +
                          "' 2>/dev/null";
        (void)std::system(cmd.c_str());   // exits non-zero: it dropped bytes
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
        EXPECT_TRUE(slurp(t.root.path("back")) == slurp(t.root.path("ref"))) << "seed " << seed;
    }
}

// The input is read in blocks: lines and characters that straddle a block
// boundary, a line longer than a block and lone lead bytes at line ends
// everywhere come out as iconv, dropping what it cannot convert, gives them.
TEST(Zsscvt, BlockBoundariesAgreeWithIconv) {
    ToolRoot t("ja_JP");
    const char *pieces[] = {"\xa4\xa2", "\xb4\xc1", "\xbb\xfa", "\x8e\xb1", "abc", " ", "\xa5\xa2", "0123", "x"};
    for (unsigned seed = 1; seed <= 2; seed++) {
        std::mt19937 random(seed);
        std::string text;
        // Lines are added until at least 5 MiB are there. About one in fifty may reach 3 MiB.
        // Whole pieces are added, so a line can pass len by up to three bytes.
        while (text.size() < (5u << 20)) {
            // Mostly short lines; now and then one of up to 3 MiB.
            size_t len = random() % 50 == 0 ? random() % (3u << 20) : random() % 200;
            std::string line;
            while (line.size() < len) line += pieces[random() % 9];
            // Wherever a block happens to end, this byte must not take the newline behind it along
            // when it is dropped.
            if (random() % 3 == 0) line += char(0xa1 + random() % 0x5e);   // a lone lead byte
            text += line + "\n";
        }
        text += "\xa4";
        t.root.write("in", text);
        ProgramResult r = t.run("zsscvt", {"-I", t.root.path("in"), "-O", t.root.path("zss")}, "", 300);
        // The single 0xa4 at the end of the text guarantees a nonzero status here, whatever the
        // random lines contain.
        EXPECT_NE(r.status, 0) << "seed " << seed;
        r = t.run("zsscvt", {"-o", "-I", t.root.path("zss"), "-O", t.root.path("back")}, "", 300);
        EXPECT_EQ(r.status, 0) << "seed " << seed << r.err.substr(0, 300);
        std::string cmd = "iconv -c -f EUC-JP -t EUC-JP < '" + t.root.path("in") + "' > '" + t.root.path("ref") +
                          "' 2>/dev/null";
        (void)std::system(cmd.c_str());   // exits non-zero: it dropped bytes
        EXPECT_TRUE(slurp(t.root.path("back")) == slurp(t.root.path("ref"))) << "seed " << seed;
    }
}

TEST(Zsscvt, LargeFileThereAndBack) {
    ToolRoot t("ja_JP");
    // Over 50 MiB of EUC-JP text in lines of up to 20000 bytes.
    std::mt19937 random(17);
    // These are complete characters only, so nothing may be dropped and both runs have to end with
    // status 0.
    const char *pieces[] = {"\xa4\xa2", "\xb4\xc1", "\xbb\xfa", "\x8e\xb1", "abc", " ", "\xa5\xa2", "0123"};
    std::string text;
    while (text.size() < (50u << 20) + 1000) {
        size_t len = 1 + random() % 20000;
        std::string line;
        while (line.size() < len) line += pieces[random() % 8];
        text += line + "\n";
    }
    // The text ends without a newline, and the comparison fails if a conversion adds one.
    text += "no newline at the end \xa4\xa2";
    t.root.write("in", text);
    // 50 MiB each way: tens of seconds under the sanitizers on a loaded
    // machine.
    ProgramResult r = t.run("zsscvt", {"-I", t.root.path("in"), "-O", t.root.path("zss")}, "", 300);
    // ASSERT ends the test here on failure, as the way back would have no complete file to read.
    // The messages are cut to 500 bytes to keep the report short.
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
    r = t.run("zsscvt", {"-o", "-I", t.root.path("zss"), "-O", t.root.path("back")}, "", 300);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_TRUE(slurp(t.root.path("back")) == text);
}

// ----------------------------------------------------------------- uniprobe

TEST(Uniprobe, ListingAndSingleValues) {
    ToolRoot t("ja_JP");
    // -l takes precedence over the ja_JP of the user file, as the first line of the listing shows.
    ProgramResult r = t.run("uniprobe", {"-l", "de_DE", "-u", "41"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Locale : de_DE\nUnicode\t\t| Native\t| UTF-8\t\t| ZSS \t\t|\n"
                     "41\t\t| 41            | 41            | 41            | \n");
    struct Case {
        std::vector<std::string> args;
        std::string row;
        int status;
    };
    // The first four cases give U+3042 in each input form and expect the same row. The ZSS column
    // prints bytes without padding, so 9b 0c 24 22 appears as 9bc2422. Among the refused UTF-8
    // values, c0af and e080af are overlong forms of the slash, eda080 is the surrogate U+D800,
    // e382 is cut short and 80 is a lone continuation byte. f09f9880 is well formed but lies above
    // U+FFFF, beyond one 16-bit unit.
    const Case cases[] = {
        {{"-u", "3042"}, "3042\t\t| a4a2          | e38182        | 9bc2422       | \n", 0},
        {{"-n", "0xA4A2"}, "3042\t\t| a4a2          | e38182        | 9bc2422       | \n", 0},
        {{"-t", "9b0c2422"}, "3042\t\t| a4a2          | e38182        | 9bc2422       | \n", 0},
        {{"-8", "E38182"}, "3042\t\t| a4a2          | e38182        | 9bc2422       | \n", 0},
        {{"-n", "a4"}, "This native character value is leading byte.\nWithout trainling byte, given value is invalid.\n", 1},
        {{"-8", "0"}, "Illigal UTF-8 value.\n", 1},
        {{"-8", "c0af"}, "Unable convert UTF-8 value.\n", 1},
        {{"-8", "e080af"}, "Unable convert UTF-8 value.\n", 1},
        {{"-8", "eda080"}, "Unable convert UTF-8 value.\n", 1},
        {{"-8", "e382"}, "Unable convert UTF-8 value.\n", 1},
        {{"-8", "80"}, "Unable convert UTF-8 value.\n", 1},
        {{"-8", "f09f9880"}, "Unable convert UTF-8 value.\n", 1},
    };
    for (const Case &c : cases) {
        r = t.run("uniprobe", c.args);
        // args[1] is the probed value, which identifies the case in a failure report.
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.out.find(c.row), std::string::npos) << c.args[1] << "\n" << r.out;
    }
    // The whole listing: one row per code of 0x00-0xFF; -s leaves out what has no native form.
    r = t.run("uniprobe", {"-l", "el_GR"});
    // The leading newline ties the code to the first column, so the same digits in another column
    // do not match.
    EXPECT_NE(r.out.find("\na3\t\t| a3 "), std::string::npos);
    EXPECT_NE(r.out.find("\nff\t\t|"), std::string::npos);
    r = t.run("uniprobe", {"-l", "el_GR", "-s"});
    EXPECT_EQ(r.out.find("\nb4\t\t|"), std::string::npos) << "U+00B4 is not in ISO 8859-7";
    // Both byte orders give the same rows.
    EXPECT_EQ(t.run("uniprobe", {"-1", "-u", "3042"}).out, t.run("uniprobe", {"-2", "-u", "3042"}).out);
}

TEST(Uniprobe, TablesAndTestMode) {
    ToolRoot t("ja_JP");
    ProgramResult r = t.run("uniprobe", {"-o"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Unicode\t\t| Native"), std::string::npos);
    // A line counts as a row when it holds the column mark and does not begin with "Index"; rfind
    // with position 0 looks at the start of the line only. Each comparison adds 0 or 1.
    size_t rows = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) rows += line.find("\t| ") != std::string::npos && line.rfind("Index", 0) != 0;
    // One row is expected for each table entry, from code 0 to 0xFFFE.
    EXPECT_EQ(rows, 65535u);
    EXPECT_NE(r.out.find("\na4a2\t| 3042\t\t|"), std::string::npos);

    // The self-test has to pass for each of the four locales. Its output is searched for "Error"
    // in addition to the status check.
    for (const char *name : {"ja_JP", "de_DE", "el_GR", "he_IL"}) {
        r = t.run("uniprobe", {"-d", "-l", name});
        EXPECT_EQ(r.status, 0) << name << r.out.substr(0, 2000);
        EXPECT_NE(r.out.find("Zero Length Test:\nZSSunicode_n2zssmbs_n returns 0\nZSSunicode_n2utf8_n returns 0\n"),
                  std::string::npos);
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << name;
    }
    r = t.run("uniprobe", {"-dp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ZSS to UTF-8 \n"), std::string::npos) << r.out;
}

}  // namespace
