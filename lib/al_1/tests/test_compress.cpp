// The .Z codec and the compress program, tested as users run it: the real
// binary on real files in a throw-away installation root, its output, its
// exit status and what it leaves on disk; interoperability with the system's
// own .Z tools where they are installed.
#include "lib/al_1/compress.h"

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using vse_test::ProgramResult;
using vse_test::run_program;
using vse_test::VseRoot;

namespace {

// Text with long repeats, short words and numbers, then bytes from a linear
// congruential generator: the coder fills its table, and at small widths the
// ratio check sends clear codes.
std::string mixed_data(size_t text_bytes, size_t noise_bytes)
{
    std::string s;
    static const char *const words[] = {"alpha ", "beta ", "gamma\n", "delta ", "compress ",
                                        "the ", "of ", "record ", "1234 ", "\t"};
    // The fixed seed makes the data the same on each run, and unsigned overflow simply wraps.
    // Exact figures elsewhere, such as the 72.93% compression, depend on this generator and on the
    // word list, so a change to either breaks them.
    unsigned x = 12345;
    while (s.size() < text_bytes) {
        x = x * 1103515245u + 12345u;
        // The word is picked from the upper bits, because the low bits of a generator modulo a
        // power of two repeat after short periods.
        s += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0) s += std::to_string(x % 100000);
    }
    // The last word or number can overshoot the wanted size, so the text is cut to the exact
    // length before the noise is added.
    s.resize(text_bytes);
    for (size_t i = 0; i < noise_bytes; i++) {
        x = x * 1103515245u + 12345u;
        // The shift leaves nine bits and the cast keeps the lower eight of them, so each noise
        // byte comes from bits 23 to 30 of the state.
        s += static_cast<char>(x >> 23);
    }
    return s;
}

// An empty string means that the tool is not installed. Callers test for it and leave out the
// comparison instead of failing.
std::string peer(const char *path) { return access(path, X_OK) == 0 ? path : ""; }

// The system's .Z tool, when installed (Debian package ncompress).
std::string system_compress() { return peer("/usr/bin/compress"); }
std::string system_gzip()
{
    std::string g = peer("/usr/bin/gzip");
    return g.empty() ? peer("/bin/gzip") : g;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own installation root
// and can reuse simple file names. The helpers put their files under data/, and file() gives back
// the path that goes on the command line.
class CompressProgram : public ::testing::Test {
protected:
    VseRoot root;
    std::string file(const std::string &name, const std::string &contents)
    {
        return root.write("data/" + name, contents);
    }
    std::string path(const std::string &name) { return root.path("data/" + name); }
    bool exists(const std::string &name) { return root.exists("data/" + name); }
    std::string read(const std::string &name) { return root.read("data/" + name); }
    // Runs the program to its end with the given arguments and standard input. Tests that name no
    // file use the input parameter and find the result in out; messages are found in err.
    ProgramResult compress(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run_program("compress", args, input);
    }
};

}  // namespace

TEST_F(CompressProgram, RepeatedByteRoundTripsAndKeepsModeAndTimes)
{
    std::string data(1000, 'x');
    std::string f = file("rep", data);
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    // The access time comes first in this structure and the modification time second. The second
    // value is the one checked after both directions, so a program that left the current time on
    // its output would fail.
    struct utimbuf times = {1000000000, 1200000000};
    ASSERT_EQ(utime(f.c_str(), &times), 0);

    ProgramResult r = compress({f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("rep"));
    std::string z = read("rep.Z");
    ASSERT_GE(z.size(), 3u);
    // The first two bytes identify the format. The third holds the maximum code width in its low
    // bits and 0x80 for block mode, so 0x90 stands for 16 bits with clear codes, the default.
    EXPECT_EQ(z.substr(0, 3), std::string("\x1f\x9d\x90"));
    struct stat st;
    ASSERT_EQ(stat((f + ".Z").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1200000000);

    r = compress({"-d", f});   // the name without suffix finds rep.Z
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("rep"), data);
    EXPECT_FALSE(exists("rep.Z"));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1200000000);
}

TEST_F(CompressProgram, EveryWidthAndModeRoundTripsAndPeersReadIt)
{
    std::string data = mixed_data(150000, 100000);
    std::string f = file("mix", data);
    std::string nc = system_compress(), gz = system_gzip();
    // Eight widths in two modes give sixteen round trips over the same 250000 bytes. The noise at
    // the end is there to make the coder meet data its table does not fit.
    for (int bits = 9; bits <= 16; bits++) {
        for (bool block : {true, false}) {
            std::vector<std::string> args = {"-c", "-b", std::to_string(bits)};
            if (!block) args.push_back("-C");
            args.push_back(f);
            ProgramResult c = compress(args);
            ASSERT_EQ(c.status, 0) << bits << c.err;
            // Both sides are compared as char, since a header byte with 0x80 set is negative where
            // char is signed. For 12 bits the byte is 0x8C in block mode and 0x0C without it.
            ASSERT_EQ(c.out[2], static_cast<char>(bits | (block ? 0x80 : 0)));
            root.write("data/out.Z", c.out);
            std::string what = std::to_string(bits) + (block ? " bits, block mode" : " bits");
            ProgramResult d = compress({"-dc", path("out.Z")});
            EXPECT_EQ(d.status, 0) << what << d.err;
            // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both
            // strings, a quarter of a million bytes each.
            EXPECT_TRUE(d.out == data) << what;
            if (!nc.empty()) {
                ProgramResult p = run_program(nc, {"-dc", path("out.Z")});
                EXPECT_EQ(p.status, 0) << what << p.err;
                EXPECT_TRUE(p.out == data) << "system compress reads " << what;
            }
            if (!gz.empty()) {
                // gzip gets the data on standard input, so the name of the file plays no part in
                // what it accepts.
                ProgramResult p = run_program(gz, {"-dc"}, c.out);
                EXPECT_EQ(p.status, 0) << what << p.err;
                EXPECT_TRUE(p.out == data) << "gzip reads " << what;
            }
        }
    }
    // The original stays in place with -c.
    EXPECT_EQ(read("mix"), data);
}

TEST_F(CompressProgram, ReadsWhatTheSystemToolWrites)
{
    std::string nc = system_compress();
    if (nc.empty()) GTEST_SKIP() << "no system compress (Debian package ncompress) installed";
    std::string data = mixed_data(200000, 150000);
    std::string f = file("peer", data);
    // The system tool's block mode at every width it writes correctly.
    for (int bits = 10; bits <= 16; bits++) {
        ProgramResult p = run_program(nc, {"-c", "-b", std::to_string(bits), f});
        ASSERT_EQ(p.status, 0) << p.err;
        ProgramResult d = compress({"-d"}, p.out);   // standard input to standard output
        EXPECT_EQ(d.status, 0) << bits << d.err;
        EXPECT_TRUE(d.out == data) << "reading the system tool's " << bits << "-bit output";
    }
}

TEST_F(CompressProgram, BlockModeSendsClearCodesThatDecodersFollow)
{
    // Text the table learns, then noise: the ratio drops and the coder clears.
    std::string data = mixed_data(60000, 60000) + mixed_data(60000, 0);
    std::string f = file("clr", data);
    // At 12 bits the table has 4096 codes and fills early in the data, which leaves plenty of
    // input after that point for the ratio to fall. The last text part repeats the first one,
    // because the generator starts from the same seed.
    ProgramResult c = compress({"-c", "-b", "12", f});
    ASSERT_EQ(c.status, 0);
    root.write("data/clr.Z", c.out);
    // With -D the decoder lists the codes on standard error. Code 256 is the clear code, and the
    // change to 10 bits happens when the table outgrows the 512 codes that nine bits can express.
    // The file has to survive this run, since it is decoded again below.
    ProgramResult codes = compress({"-d", "-D", path("clr.Z")});
    EXPECT_EQ(codes.status, 0);
    EXPECT_NE(codes.err.find("  256"), std::string::npos) << "no clear code was sent";
    EXPECT_NE(codes.err.find("\nChange to 10 bits\n"), std::string::npos);
    ProgramResult d = compress({"-dc", path("clr.Z")});
    EXPECT_TRUE(d.out == data);
}

TEST_F(CompressProgram, StandardInputToStandardOutput)
{
    std::string data = mixed_data(5000, 0);
    ProgramResult c = compress({}, data);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.substr(0, 3), std::string("\x1f\x9d\x90"));
    ProgramResult d = compress({"-d"}, c.out);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.out == data);
}

TEST_F(CompressProgram, NoHeaderMode)
{
    std::string data = mixed_data(30000, 0);
    ProgramResult c = compress({"-n"}, data);
    ASSERT_EQ(c.status, 0);
    EXPECT_NE(c.out.substr(0, 2), "\x1f\x9d");
    ProgramResult with_header = compress({}, data);
    // Without a header the stream is the same apart from the three missing bytes. The reader then
    // cannot learn the width or mode from the data, so it needs -n as well and falls back on the
    // same defaults as the writer.
    EXPECT_EQ(c.out, with_header.out.substr(3));
    ProgramResult d = compress({"-d", "-n"}, c.out);
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.out == data);
}

TEST_F(CompressProgram, NotSmallerNeedsForce)
{
    // Ten different digits offer no repeats: ten codes of nine bits take 12 bytes, and the header
    // makes it 15, more than the original 10. Without -f the program therefore gives status 2 and
    // leaves the input alone.
    std::string f = file("tiny", "0123456789");
    ProgramResult r = compress({f});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read("tiny"), "0123456789");
    EXPECT_FALSE(exists("tiny.Z"));

    r = compress({"-f", f});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("tiny"));
    r = compress({"-d", path("tiny.Z")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("tiny"), "0123456789");

    // An empty file gives a header alone and decodes to nothing.
    std::string e = file("empty", "");
    // Three header bytes are more than nothing, so an empty file also counts as not smaller and
    // needs -f.
    r = compress({"-f", e});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("empty.Z"), std::string("\x1f\x9d\x90"));
    r = compress({"-d", e});
    EXPECT_EQ(r.status, 0);
    // Decoding to nothing must still create the file, so its existence is checked apart from its
    // contents.
    EXPECT_TRUE(exists("empty"));
    EXPECT_EQ(read("empty"), "");
}

TEST_F(CompressProgram, StatisticsWithU)
{
    std::string f = file("stat", std::string(20000, 'a'));
    ProgramResult r = compress({"-u", f});
    EXPECT_EQ(r.status, 0);
    // The statistics go to standard error and start with the file name. The percentage is left out
    // of the check here; the exact figure is tested for standard input further down.
    EXPECT_NE(r.err.find(f + ": Compression: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -- replaced with " + f + ".Z\n"), std::string::npos) << r.err;
}

TEST_F(CompressProgram, NameAlreadyEndingInZIsRefused)
{
    std::string f = file("a.Z", std::string(5000, 'q'));
    // The suffix decides, not the contents: the file holds plain text and would compress well, yet
    // it is refused with status 3 and keeps its bytes.
    ProgramResult r = compress({f});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("already has .Z suffix -- no change"), std::string::npos) << r.err;
    EXPECT_EQ(read("a.Z"), std::string(5000, 'q'));
}

TEST_F(CompressProgram, MaxbitsOption)
{
    std::string data = mixed_data(20000, 0);
    std::string f = file("b", data);
    // The header byte shows which width was really used. Values outside 9 to 16 are pulled to the
    // nearest limit: 20 becomes 16 (0x90) and 3 becomes 9 (0x89). The value may be attached to -b,
    // follow as its own word, or end a group of flags as in -cb11.
    struct Case { std::vector<std::string> args; int header; };
    const Case cases[] = {
        {{"-c", "-b12", f}, 0x8C}, {{"-c", "-b", "12", f}, 0x8C},
        {{"-c", "-b", "20", f}, 0x90}, {{"-c", "-b", "3", f}, 0x89},
        {{"-cb11", f}, 0x8B},
    };
    for (const Case &c : cases) {
        ProgramResult r = compress(c.args);
        ASSERT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(static_cast<unsigned char>(r.out[2]), c.header) << c.args[1];
        // The width of a file comes from its header.
        ProgramResult d = compress({"-d"}, r.out);
        EXPECT_TRUE(d.out == data) << c.args[1];
    }
    // Here -b is the last word and has no value. The whole command line is rejected with status 1
    // before any file is touched, even though the file name comes first.
    ProgramResult r = compress({f, "-b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Missing maxbits\n"), std::string::npos);
    EXPECT_NE(r.err.find("Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n"), std::string::npos);
    EXPECT_EQ(read("b"), data);
}

TEST_F(CompressProgram, BadHeadersAreRefused)
{
    // Contents with a zero byte are built with an explicit length, as the string would otherwise
    // end there. 0x91 asks for 17 bits, which is a known format but too wide and gives status 9.
    // 0x88 asks for 8 bits, below the smallest width, and counts as not compressed at all, status
    // 8.
    struct Case { const char *name; std::string contents; int status; const char *message; };
    const Case cases[] = {
        {"w17.Z", std::string("\x1f\x9d\x91\x41\x00", 5), 9,
         "w17.Z: compressed with 17 bits, can only handle 16 bits\n"},
        {"plain.Z", "just some text\n", 8, "not in compressed format"},
        {"short.Z", std::string("\x1f", 1), 8, "not in compressed format"},
        {"w8.Z", std::string("\x1f\x9d\x88\x41\x00", 5), 8, "not in compressed format"},
    };
    for (const Case &c : cases) {
        std::string f = file(c.name, c.contents);
        ProgramResult r = compress({"-d", f});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // A refused file keeps its contents, and no output appears under the name without its last
        // two characters, the ".Z".
        EXPECT_EQ(read(c.name), c.contents);
        std::string out(c.name);
        EXPECT_FALSE(exists(out.substr(0, out.size() - 2))) << c.name;
    }
}

// Packs 9-bit codes after a header, least significant bit first.
static std::string pack9(const std::vector<int> &codes)
{
    std::string s("\x1f\x9d\x90", 3);
    uint32_t acc = 0;
    int n = 0;
    for (int c : codes) {
        // At most seven bits are left over from the code before, so the accumulator never holds
        // more than 16. For {65, 257} the bytes after the header are 41, 02, 02: the first code
        // fills one byte and passes on one bit, and the last two bits are written after the loop.
        acc |= static_cast<uint32_t>(c) << n;
        n += 9;
        while (n >= 8) {
            s += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
    }
    if (n) s += static_cast<char>(acc);
    return s;
}

TEST_F(CompressProgram, DamagedInputFailsAndLeavesNoOutput)
{
    struct Case { const char *name; std::string contents; };
    std::string good = compress({"-c"}, mixed_data(30000, 0)).out;
    std::string smashed = good;
    // Twenty bytes well behind the header are overwritten, so the file is accepted as compressed
    // and the damage shows up during decoding.
    for (size_t i = 40; i < 60; i++) smashed[i] = '\xff';
    // In block mode the first free code is 257. In "ahead.Z" the table has barely begun, so 400
    // cannot exist yet. In "clear.Z" the six zeros fill up the group of eight codes, nine bytes,
    // that a reader skips after a clear code; 258 is then the first code of an empty table and
    // would have to be a plain byte.
    const Case cases[] = {
        {"first.Z", pack9({300, 65})},             // first code is not a byte
        {"ahead.Z", pack9({65, 66, 400, 67})},     // code beyond the next free one
        {"clear.Z", pack9({65, 256, 0, 0, 0, 0, 0, 0, 258, 66})},   // string code right after a clear
        {"smash.Z", smashed},
    };
    for (const Case &c : cases) {
        std::string f = file(c.name, c.contents);
        ProgramResult r = compress({"-d", f});
        EXPECT_EQ(r.status, 14) << c.name << r.err;
        EXPECT_NE(r.err.find("corrupt input"), std::string::npos) << c.name;
        EXPECT_EQ(read(c.name), c.contents) << c.name;
        std::string out(c.name);
        EXPECT_FALSE(exists(out.substr(0, out.size() - 2))) << c.name;

        // Output to standard output must report the damage through the same status, as there is no
        // file whose absence would show it.
        r = compress({"-dc", f});
        EXPECT_EQ(r.status, 14) << c.name;
    }
    // A code that is exactly the next free one is valid (the KwKwK case).
    ProgramResult r = compress({"-d"}, pack9({65, 257}));
    // After 65, code 257 is being used before the decoder has entered it. It means the previous
    // string plus its own first character, "AA", so the whole output is "AAA".
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AAA");
}

TEST_F(CompressProgram, HardLinkedInputIsLeftAlone)
{
    std::string data = mixed_data(20000, 0);
    std::string f = file("linked", data);
    // The second name raises the link count to two, which the message reports as one other link.
    // Replacing the file would leave the other name with the uncompressed data, so the program
    // stops with status 13.
    ASSERT_EQ(link(f.c_str(), path("other").c_str()), 0);
    ProgramResult r = compress({"-u", f});
    EXPECT_EQ(r.status, 13);
    EXPECT_NE(r.err.find(" -- has 1 other links: unchanged\n"), std::string::npos) << r.err;
    EXPECT_EQ(read("linked"), data);
    EXPECT_FALSE(exists("linked.Z"));
}

// Command lines as users type them, with their exact standard error, exit
// status and what is left on disk. "{F}" stands for the data file's path.
TEST_F(CompressProgram, OverwritesStatisticsAndOutputModes)
{
    // Selects what goes to standard input: nothing, the plain text, or its compressed form. The
    // same value decides below which of the two the program's output is compared with.
    enum Input { NONE, DATA, COMPRESSED };
    struct Case {
        const char *what;
        std::vector<std::string> args;
        Input input;
        bool old_z;          // a file {F}.Z is there before the run
        int status;
        std::string err;     // the whole standard error, or with -D its start
        bool input_stays;    // {F} is still there afterwards
        unsigned z_mode;     // permissions of {F}.Z afterwards; 0: no {F}.Z
    };
    const Case cases[] = {
        // Scripts and batch jobs: nobody at a terminal to ask, so the answer is yes.
        {"existing output, no terminal", {"{F}"}, NONE, true, 0, "{F}.Z already exists;\n", false, 0640},
        {"existing output, forced", {"-f", "{F}"}, NONE, true, 0, "", false, 0640},
        // Without a file name the ratio stands alone on its line.
        {"statistics of standard input", {"-u"}, DATA, false, 0, "Compression: 72.93%\n", true, 0},
        {"statistics, output with -c", {"-u", "-c"}, DATA, false, 0, "", true, 0},
        {"statistics, decompressing standard input", {"-u", "-d"}, COMPRESSED, false, 0, "", true, 0},
        // No status copy in debug mode: the output is a new file like any
        // other (0666 under the umask), not the input's 0640 nor private.
        {"debug output file", {"-D", "{F}"}, NONE, false, 0, "{F}: ", true, 0644},
    };
    const std::string data = mixed_data(20000, 0);
    // The reference comes from the program itself through standard input. The cases thus check
    // that the other ways of calling it give the same bytes, while correctness of the format is
    // covered by the round trips.
    const std::string packed = compress({"-c"}, data).out;
    // The umask is inherited by the started program. With 022 a new file opened with 0666 gets
    // 0644, which tells it apart from the 0640 copied from the input. The old mask is put back at
    // the end because it belongs to the whole test process.
    const mode_t old_umask = umask(022);
    for (const Case &c : cases) {
        const std::string f = file("user", data);
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        if (c.old_z) file("user.Z", "precious");
        auto subst = [&](std::string s) {
            // The search starts again after each replacement and ends when no placeholder is left,
            // which works because the path put in does not contain "{F}" itself.
            for (size_t at; (at = s.find("{F}")) != std::string::npos;) s.replace(at, 3, f);
            return s;
        };
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(subst(a));
        ProgramResult r = compress(args, c.input == DATA ? data : c.input == COMPRESSED ? packed : "");

        EXPECT_EQ(r.status, c.status) << c.what;
        // Debug output goes on with details that are not fixed here, so its start is compared. For
        // the other cases the whole standard error has to match, including that it is empty.
        if (c.args[0] == "-D")
            EXPECT_EQ(r.err.substr(0, subst(c.err).size()), subst(c.err)) << c.what;
        else
            EXPECT_EQ(r.err, subst(c.err)) << c.what;
        if (c.input == DATA) { EXPECT_TRUE(r.out == packed) << c.what; }
        if (c.input == COMPRESSED) { EXPECT_TRUE(r.out == data) << c.what; }
        EXPECT_EQ(exists("user"), c.input_stays) << c.what;
        struct stat st;
        bool have_z = stat((f + ".Z").c_str(), &st) == 0;
        EXPECT_EQ(have_z, c.z_mode != 0) << c.what;
        if (have_z) {
            EXPECT_EQ(st.st_mode & 07777, c.z_mode) << c.what;
            EXPECT_TRUE(read("user.Z") == packed) << c.what;
            // Both files are removed before the next case; a compressed file left behind would
            // count as existing output there and change the message.
            unlink((f + ".Z").c_str());
        }
        unlink(f.c_str());
    }
    umask(old_umask);
}

TEST_F(CompressProgram, StopsAtTheFirstFailure)
{
    std::string a = file("one", mixed_data(9000, 0));
    // One byte cannot shrink, so the second file fails with status 2. The first stays converted
    // and the third is never reached: work already done is not undone.
    std::string b = file("two", "x");
    std::string c = file("three", mixed_data(9000, 0));
    ProgramResult r = compress({a, b, c});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(exists("one.Z"));
    EXPECT_TRUE(exists("two"));
    EXPECT_FALSE(exists("two.Z"));
    EXPECT_TRUE(exists("three"));
    EXPECT_FALSE(exists("three.Z"));
    r = compress({path("missing")});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("Could not open"), std::string::npos);
}

TEST_F(CompressProgram, VersionUsageAndUnknownFlags)
{
    ProgramResult r = compress({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.err.empty());
    // The named file does not exist. Status 0 instead of 5, the status for a file that cannot be
    // opened, shows that -v ends the run before any file is looked at.
    r = compress({"-v", path("never-read")});
    EXPECT_EQ(r.status, 0);

    r = compress({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("-n:\t\tNo header: useful to uncompress old files\n"), std::string::npos);
    EXPECT_NE(r.err.find("\t\tor stdout if stdin used as input or -c flag specified\n"), std::string::npos);

    r = compress({"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unknown flag: 'x'; \n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: compress"), std::string::npos);
}

TEST_F(CompressProgram, InterruptRemovesTheOutputInProgress)
{
    // The output is a named pipe nobody reads: the program waits in its open
    // with the output name set, and the interrupt finds it there.
    std::string data = mixed_data(20000, 0);
    std::string f = file("intr", data);
    ASSERT_EQ(mkfifo(path("intr.Z").c_str(), 0600), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    std::string program = vse_test::bin_dir() + "/compress";
    // The test starts the program by itself because it has to send a signal while the program is
    // still running. Status 127 from the child would mean that the program could not be started.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        execl(program.c_str(), program.c_str(), "-f", f.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent has to close its copy of the write end. Otherwise the read loop below would never
    // see the end of the data and the test would hang.
    close(err[1]);
    // Gives the program half a second to install its signal handling and reach the blocking open.
    // An earlier interrupt could find no output name set.
    usleep(500000);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string text;
    char buf[512];
    // The leading colons select the system call, since the fixture has a member function of the
    // same name that reads a file.
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(err[0]);
    // The program has to catch the interrupt, clean up and exit with its own status 11. Death by
    // the signal itself would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_NE(text.find("file " + f + ".Z will be removed\n"), std::string::npos) << text;
    EXPECT_FALSE(exists("intr.Z"));
    EXPECT_EQ(read("intr"), data);
}

TEST(CompressArguments, FlagWordsActionsAndFileList)
{
    struct Case {
        std::vector<const char *> argv;
        int result;
        uint32_t flags, actions;
        std::vector<std::string> files;
        const char *message;
    };
    // The low bits of flags hold the width, 16 unless -b changes it, and 0x80 is block mode, which
    // -C switches off. The actions add up: 1 for -d, 2 for -V and 4 for -h, so "-hd" gives 5: the
    // rest of its word is still read, the words after it are not. A lone "-" is skipped, and a
    // failed parse leaves no files.
    const Case cases[] = {
        {{"compress"}, 0, 0x80 | 16, 0, {}, ""},
        {{"compress", "a", "-", "b"}, 0, 0x80 | 16, 0, {"a", "b"}, ""},
        {{"compress", "-cCf", "x"}, 0, 0x400 | 0x40 | 16, 0, {"x"}, ""},
        {{"compress", "-d", "-n", "-F"}, 0, 0x80 | 0x200 | 0x40 | 16, 1, {}, ""},
        {{"compress", "-D", "-q"}, 0, 0x80 | 0x800 | 16, 0, {}, ""},
        {{"compress", "-u"}, 0, 0x80 | 0x100 | 16, 0, {}, ""},
        {{"compress", "-b9c"}, 0, 0x80 | 9, 0, {}, ""},            // "c" is part of the value
        {{"compress", "-b", "13", "f"}, 0, 0x80 | 13, 0, {"f"}, ""},
        {{"compress", "-hd", "-c", "f"}, 0, 0x80 | 16, 5, {}, ""},  // parsing ends after -h
        {{"compress", "-V", "f"}, 0, 0x80 | 16, 2, {}, ""},
        {{"compress", "-b"}, 1, 0x80 | 16, 0, {}, "Missing maxbits\n"},
        {{"compress", "-kz", "f"}, 1, 0x80 | 16, 0, {}, "Unknown flag: 'k'; Unknown flag: 'z'; "},
    };
    for (const Case &c : cases) {
        // This vector has no null pointer at its end, unlike the argv of main, so the parser has
        // to rely on the count.
        std::vector<char *> argv;
        for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
        // The list starts full of invalid pointers and has one slot more than there are words. The
        // loop that collects the files can end only at a null pointer the parser wrote itself,
        // also after an error.
        std::vector<char *> list(argv.size() + 1, reinterpret_cast<char *>(1));
        uint32_t flags = 0, actions = 0;
        // The buffer starts with text so that an empty message in the result proves that the
        // parser clears it, even when it has nothing to report.
        char message[256] = "junk";
        int rc = parse_compress_arguments(static_cast<int>(argv.size()), argv.data(), list.data(),
                                          &flags, &actions, message);
        std::string what = c.argv.size() > 1 ? c.argv[1] : "(none)";
        EXPECT_EQ(rc, c.result) << what;
        EXPECT_EQ(flags, c.flags) << what;
        EXPECT_EQ(actions, c.actions) << what;
        EXPECT_STREQ(message, c.message) << what;
        std::vector<std::string> files;
        for (size_t i = 0; list[i]; i++) files.push_back(list[i]);
        EXPECT_EQ(files, c.files) << what;
    }
}
