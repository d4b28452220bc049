// The output filter as the daemon and a user run it: the real program on
// print streams, printer descriptions and national tables in a throw-away
// installation, its output bytes, its log and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::run_program;

// Each test holds one of these for its whole body. Descriptions and tables go into the root first,
// because every run is a process of its own that finds them there; its messages are then read back
// from the same root.
struct Filter {
    vse_test::VseRoot root;
    Filter()
    {
        for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\n");
        // The environment belongs to the whole test process, so a PRINTINF set by the caller's
        // shell is cleared before any run, and NLSINF is pointed at this root's national tables.
        unsetenv("PRINTINF");
        setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    }
    // The path names a directory in this object's root, so the next test must not inherit it.
    ~Filter() { unsetenv("NLSINF"); }
    void describe(const std::string &type, const std::string &text) const
    {
        // Descriptions are filed under the first letter of their type: "jobcodes" becomes
        // lib/printinf/j/jobcodes.
        root.write("lib/printinf/" + type.substr(0, 1) + "/" + type, text);
    }
    vse_test::ProgramResult run(const std::vector<std::string> &args, const std::string &input) const
    {
        return run_program("filter", args, input);
    }
    // Messages of successive runs collect in one file, so a test may make several runs and look
    // for all their messages at the end.
    std::string log() const { return root.read("log/log.filter"); }
};

// The descriptions the cases below use.
const char *const kDescriptions[][2] = {
    {"jobcodes", "initpr=<I>, initpr2=<J>, resetpr=<R>, resetpr2=<S>, initpage=<P>,"
                 "initprog=printf PROG, resetprog=printf END,"},
    {"bare", "large=L,"},
    {"bsemul", "large=L, bs_emul,"},
    {"fonts", "large=L, small=S, olarge=l, osmall=s, q1=<W>, q2=<w>, pbold=<B>, pobold=<b>, rsf_pbold,"},
    {"colors", "p_red=<r>, p_black=<k>,"},
    {"lines", "pctl=[TL], set0=<0>, set2=<2>, nls_out=prout,"},
    {"codes", "bin2=<B2>, landscape=<LS>, portrait=<PO>, usr1=<U1>,"},
    {"nocarr", "large=L, no_carr,"},
    {"absolute", "hpos=<%p1%d>,"},
    {"zeros", "initpr=A\\0B\\\\C,"},
    {"bars", "barcode_dir=bc,"},
    {"euro", "large=L, olarge=l, nls_out=hp_pc850_euro.out,"},
    {"super", "psuperscript=<S7>, pbold=<B>, rsf_pbold,"},
};

struct StreamCase {
    const char *what;
    // The value given to -p. It names an entry of kDescriptions or is notrans, which runs without
    // a description from that table.
    const char *type;
    std::vector<std::string> args;
    // A string holding a zero byte needs its length spelled out, as the 8 bytes expected from
    // "zeros"; built from a bare literal it would end at the zero.
    std::string input, want;
};

// Numbers inside escapes are sent as printable bytes, 32 added: in the raw block 0x23 means 3
// bytes, and 0x22 after 0x13 picks bin2. A move's two bytes fit (first - 33) * 64 + (second - 34),
// counted from the margin: 0x22 0x22 is column 64, 0x21 0x22 the margin itself. Literals are split
// after a hex escape when the next letter is a hex digit, since "\x8cABC" would be read as a
// single escape.
const StreamCase kStreams[] = {
    {"plain text gets a carriage return", "notrans", {}, "AB\n", "AB\r\n"},
    {"start, page and end codes with program output", "jobcodes", {}, "x\n",
     "<I>PROG<J><P>x\r\n<R>END<S>"},
    {"a zero byte and a backslash inside a code", "zeros", {}, "x\n", std::string("A\0B\\Cx\r\n", 8)},
    {"bold without codes overprints", "bare", {}, " \x8c" "ABC\x8b\n", " ABC\b\b\bABC\r\n"},
    {"underline without codes", "bare", {}, " \x93" "ABCD\x8b\n", " ABCD\b\b\b\b____\r\n"},
    {"underline with bs_emul", "bsemul", {}, " \x93" "ABCD\x8b\n", " ABCD\r ____\r\n"},
    {"reverse emulated prints blanks as #", "bare", {}, "x\x8f" "a b\x8b\n", "xa#b\b\b\ba b\r\n"},
    {"bold with codes and font reselection", "fonts", {}, "\x1b\x15\x21\x8c" "a\x8b\n",
     "L<B>La<b>\r\nl"},
    {"character set 1 then font 1 writes nothing, font 2 its code", "fonts", {},
     "\x1b\x03\x1b\x15\x21\x1b\x15\x22x\n", "LlSx\r\ns"},
    {"a double-width set and its off set", "fonts", {}, "\x1b\x06" "a\x1b\x07" "b\n", "<W>a<w>b\r\n"},
    {"-c selects the font at the start", "fonts", {"-c", "2"}, "x\n", "Sx\r\ns"},
    {"-c out of range is no font", "fonts", {"-c", "25"}, "x\n", "x\r\n"},
    {"colours only when they change and exist", "colors", {}, "\x1b\x31" "a\x1b\x31" "b\x1b\x33" "c\x1b\x30\n",
     "<r>abc<k>\r\n"},
    {"line drawing and the fallback", "lines", {}, "\x80\x81\n", "[TL]+\r\n"},
    {"national table with output set switching", "lines", {}, "a\xe4\xf6\x80" "b\n",
     "a<2>aeoe<0>[TL]b\r\n"},
    {"code functions, a bad one skipped", "codes", {}, "\x1b\x13\x22x\x1b\x13\x37y\x1b\x13\x27\n",
     "<B2>xy<U1>\r\n"},
    {"-b and -d send bin and orientation first", "codes", {"-b", "2", "-d", "L"}, "x\n", "<B2><LS>x\r\n"},
    {"a raw block goes out unchanged", "notrans", {}, "a\x1b\x22\x23\x1b\x80\x0c" "b\n", "a\x1b\x80\x0c" "b\r\n"},
    {"no_carr", "nocarr", {}, "a\nb\n", "a\nb\n"},
    {"move to the margin and 64 right of it", "notrans", {"-m", "2"}, "\x1b\x14\x21\x22x\x1b\x14\x22\x22y\n",
     "  x" + std::string(63, ' ') + "y\r\n"},
    {"a move left of the margin stops at it", "notrans", {"-m", "2"}, "ab\x1b\x14\x20\x20x\n", "  ab\b\bx\r\n"},
    {"hpos is expanded with the column", "absolute", {}, "a\x1b\x14\x22\x22x\n", "a<64>x\r\n"},
    {"escape @ drops the rest of the line", "notrans", {}, "ab\x1b@rest\nc\n", "abc\r\n"},
    {"a bad escape is skipped with its code", "notrans", {}, "\x1b~x\n", "x\r\n"},
    {"a form feed in the stream", "notrans", {}, "a\x0c" "b\n", "a\x0c" "b\r\n"},
    {"a carriage return goes back to column 0", "notrans", {}, "ab\rc\n", "ab\rc\r\n"},
    {"ignored control bytes and ESC d", "notrans", {}, "a\x01\x9c\x1b" "dZb\n", "ab\r\n"},
    // Damaged input: nothing read past the line, the line end still counts.
    {"escape at the end of the input", "notrans", {}, "a\x1b", "a"},
    {"a cut four-byte character", "notrans", {}, "a\x9b\x01\nb\n", "a\r\nb\r\n"},
    {"a cut move", "notrans", {}, "a\x1b\x14\x21\nb\n", "a\r\nb\r\n"},
    {"a raw block longer than its line", "notrans", {}, "a\x1b\x22\x7f" "bc\nd\n", "a\r\nd\r\n"},
    {"a barcode longer than its line", "bars", {}, "a\x1b\x16\x23\x20\x7f" "bc\nd\n", "a\r\nd\r\n"},
    {"a coded barcode with bad Base64", "bars", {}, "\x1b\x19" "AAAA*AAAAAAAAAAAAAAAAAAA" "x\n", "x\r\n"},
    {"a coded barcode with a negative length", "bars", {}, "\x1b\x19" "AAAAAwAAAAf////7AAAAAA==" "x\n", "x\r\n"},
    {"a coded barcode whose length passes the line", "bars", {}, "\x1b\x19" "AAAAAwAAAAcAAYagAAAAAA==" "xy\nz\n",
     "\r\nz\r\n"},
    {"the euro sign of the PC-850 table selects the font again", "euro", {"-c", "1"}, "a\xa4" "b\n",
     "La\xd5Lb\r\nl"},
    {"no font reselection after an attribute under superscript", "super", {}, "\x1b\x15\x27\x8c" "x\x8b\n",
     "<S7><B>x\rx\r\n"},
    {"four-byte characters are dropped in ISO 8859-1", "notrans", {}, "a\x9b\x07\x01\x61" "b\n", "ab\r\n"},
};

TEST(Filter, ConvertsPrintStreams)
{
    Filter f;
    for (const auto &d : kDescriptions) f.describe(d[0], d[1]);
    // Character codes are decimal, 228 being 0xe4 and 246 being 0xf6, and the last column is the
    // output set the replacement needs. The set's code is sent only on a change: <2> once before
    // "aeoe", then <0> before the line-drawing character.
    f.root.write("lib/nlsinf/prout", "\\228\tae\t\\2\n\\246\toe\t\\2\n");
    // 164 is the input byte 0xa4 and 213 the output byte 0xd5. The case expects the font code L
    // again straight after it.
    f.root.write("lib/nlsinf/hp_pc850_euro.out", "\\164\t\\213\t\\0\n");
    for (const StreamCase &c : kStreams) {
        std::vector<std::string> args = {"-p", c.type};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = f.run(args, c.input);
        // Damaged input counts as a normal job here: those cases must also exit with 0.
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.want) << c.what;
    }
    std::string log = f.log();
    // The byte 0x37 in the "codes" case less 32 is 23, a function the filter does not know.
    EXPECT_NE(log.find("Bad code in PC$() function: 23"), std::string::npos);
    // 126 is the tilde that follows the escape in the bad-escape case.
    EXPECT_NE(log.find("skipped bad escape code: <ESC>-{126}"), std::string::npos);
    EXPECT_NE(log.find("Bad fontnumber specified on commandline: -c25"), std::string::npos);
}

TEST(Filter, PagesLinesAndFormFeeds)
{
    Filter f;
    f.describe("jobcodes", "initpr=<I>, resetpr=<R>,");
    std::string ten;
    for (int i = 0; i < 10; i++) ten += "x\n";
    auto r = f.run({"-p", "notrans", "-l", "10", "-n", "1"}, ten + ten);
    std::string page;
    for (int i = 0; i < 9; i++) page += "x\r\n";
    // With ten lines to a page, a carriage return and a form feed take the place of the tenth line
    // feed. The second page ends the same way although no text follows it.
    page += "x\r\r\f";
    EXPECT_EQ(r.out, page + page);

    // Six pages of 66 lines; pages 3 and 4 only.
    std::string stream;
    for (int p = 1; p <= 6; p++)
        for (int l = 1; l <= 66; l++) stream += std::to_string(p) + "." + std::to_string(l) + "\n";
    // No -l is given, so the page length is the filter's own, and the expected text holds it to 66
    // lines. Each line carries its page and line number, which makes a selection that is off by
    // one line show up in the comparison.
    r = f.run({"-p", "jobcodes", "-f", "3", "-t", "4"}, stream);
    ASSERT_EQ(r.status, 0);
    std::string want = "<I>";
    for (int p = 3; p <= 4; p++)
        for (int l = 1; l <= 66; l++) want += std::to_string(p) + "." + std::to_string(l) + "\r\n";
    EXPECT_EQ(r.out, want + "<R>");

    // A form feed ends a skipped page; the rest of its line opens the next.
    r = f.run({"-p", "notrans", "-f", "2"}, "one\x0ctwo\nthree\n");
    EXPECT_EQ(r.out, "two\r\nthree\r\n");

    // A first page past the end: no start or end codes at all.
    r = f.run({"-p", "jobcodes", "-f", "9"}, stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Empty input is treated like a job with no selected page: neither <I> nor <R> is sent.
    r = f.run({"-p", "jobcodes"}, "");
    EXPECT_EQ(r.out, "");
}

// A four-byte character goes out in the locale's own form and takes its
// display width: a move after it counts the columns it took.
TEST(Filter, FourByteCharactersInAMultibyteLocale)
{
    Filter f;
    namespace fs = std::filesystem;
    // The locale cases need the installed character set data, so the whole tree is copied under
    // the root's lib with its relative paths kept.
    fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
    for (const auto &e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        f.root.write("lib/" + fs::relative(e.path(), data).string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    const std::string alpha = "\x9b\x07\x01\x61";   // Greek small alpha
    // The move asks for column 4. The letters a, alpha and b take three columns, so one blank is
    // enough to get there; had alpha's four input bytes been counted, the position would be 6 and
    // the move would go backwards.
    auto r = f.run({"-p", "notrans", "-L", "el_GR"}, "a" + alpha + "b\x1b\x14\x21\x26x\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\xe1" "b x\r\n");
    r = f.run({"-p", "notrans", "-L", "ISO88591"}, "a" + alpha + "b\n");
    EXPECT_EQ(r.out, "ab\r\n");
    // Cut by the end of the line: the rest of the line's text is dropped.
    r = f.run({"-p", "notrans", "-L", "el_GR"}, "a\x9b\x07\nb\n");
    EXPECT_EQ(r.out, "a\r\nb\r\n");
}

TEST(Filter, LongLinesContinueIntoTheNextRead)
{
    Filter f;
    // However the input is divided into reads, the 1500 characters must come out in one piece,
    // with a carriage return only at the real line end.
    std::string big(1500, 'a');
    auto r = f.run({"-p", "notrans"}, big + "\nb\n");
    EXPECT_EQ(r.out, big + "\r\nb\r\n");
    // Without a final line feed the text goes out as it is, with no line end added.
    r = f.run({"-p", "notrans"}, big);
    EXPECT_EQ(r.out, big);
    // A line feed that is an escape's code byte does not end the line.
    r = f.run({"-p", "notrans"}, "a\x1b\nb\n");
    EXPECT_EQ(r.out, "ab\r\n");
}

TEST(Filter, BarcodeScriptsGetTheDataAsOneArgument)
{
    Filter f;
    f.describe("bars", "barcode_dir=bc, large=L,");
    f.describe("nobars", "large=L,");
    // Barcode type 3 is served by the script type03. It appends its argument count and each
    // argument on a line of its own to argv.log, and prints the first two in brackets, which the
    // filter puts into the output stream.
    std::string script = f.root.write("lib/barcode/bc/type03",
                                      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$VSE/argv.log\"\n"
                                      "printf '[%s|%s]' \"$1\" \"$2\"\n");
    chmod(script.c_str(), 0755);
    // The data holds a command substitution, quotes, a semicolon and blanks, all of which a shell
    // would interpret if the text were pasted into a command line.
    const std::string quoted = "a $(touch \"$VSE/owned\"); b'c";
    // The length travels as one byte with 32 added: the 28 characters here become 60, the
    // character "<".
    std::string n(1, char(32 + quoted.size()));
    // After the escape, 0x23 selects type 3 and 0x25 gives 5, the script's second argument. The
    // expected output has L again behind the barcode because font 1 was chosen with -c.
    auto r = f.run({"-p", "bars", "-c", "1"}, "x\x1b\x16\x23\x25" + n + quoted + "y\n");
    EXPECT_EQ(r.out, "Lx[" + quoted + "|5]Ly\r\n");
    // The file would exist if the substitution in the data had been executed.
    EXPECT_FALSE(f.root.exists("owned"));

    // Ended by a zero byte; the coded form cut at a zero byte inside its data.
    r = f.run({"-p", "bars"}, std::string("\x1b\x18\x23\x21\x10\x01" "ab\0cd\n", 12));
    EXPECT_EQ(r.out, "[ab|1]cd\r\n");
    // Four data bytes are taken from the line, w, zero, y and z, but the script is given only the
    // part before the zero. Printing goes on with q.
    r = f.run({"-p", "bars"}, std::string("\x1b\x19" "AAAAAwAAAAcAAAAEAAAAAA==" "w\0yzq\n", 32));
    EXPECT_EQ(r.out, "[w|7]q\r\n");
    // Three calls with exactly two arguments each: the first one's data arrived whole, blanks
    // included.
    EXPECT_EQ(f.root.read("argv.log"), "2\n" + quoted + "\n5\n2\nab\n1\n2\nw\n7\n");

    // A type without script and a printer without barcode directory.
    r = f.run({"-p", "bars"}, "\x1b\x16\x24\x21\x20x\n");
    EXPECT_EQ(r.out, "x\r\n");
    r = f.run({"-p", "nobars"}, "\x1b\x16\x23\x21\x20x\n");
    EXPECT_EQ(r.out, "x\r\n");
    std::string log = f.log();
    EXPECT_NE(log.find("Barcode script '" + f.root.path("lib/barcode/bc/type04") + "' not found or executable"),
              std::string::npos);
    EXPECT_NE(log.find("Parameter 'barcode_dir' is not set in prininfo file"), std::string::npos);
}

TEST(Filter, OptionsFilesAndErrors)
{
    Filter f;
    auto r = f.run({}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage "), std::string::npos);
    EXPECT_NE(r.err.find("-q output-file: redirect terminal output to file output-file\n"), std::string::npos);
    // Each of these must end in the usage text: -z, -u, -l without a value, -l with a value that
    // is no number, and a word that belongs to no option.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"-p", "notrans", "-z"}, {"-p", "notrans", "-u"}, {"-p", "notrans", "-l"},
             {"-p", "notrans", "-l", "x"}, {"-p", "notrans", "stray"}}) {
        r = f.run(bad, "x\n");
        EXPECT_EQ(r.status, 1) << bad.back();
        EXPECT_NE(r.err.find("Usage "), std::string::npos) << bad.back();
    }
    // The one call without -p in this test that succeeds.
    EXPECT_EQ(f.run({"-V"}, "").status, 0);

    // An unknown printer type is an error, not an empty "printed" job.
    r = f.run({"-p", "nosuch"}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(f.log().find("unknown_dev nosuch"), std::string::npos);

    // Damaged descriptions: what can be read serves, the rest is logged.
    using namespace std::string_literals;
    // The description includes itself, so reading it must come to an end by some limit. The s
    // suffix keeps the zero byte and the text behind it, which a plain literal would lose.
    f.describe("damaged", "large=L, \x01\xff=, =x, pbold=\\E\\, include=damaged, hpos=%p9%d%%%,"
                          "initpr=\\0x,\0, junk"s);
    r = f.run({"-p", "damaged", "-c", "1"}, "\x8c" "ab\x8b\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    // The exact bytes are left open; the bound only makes sure that two printed characters do not
    // grow into repeated or runaway codes.
    EXPECT_LT(r.out.size(), 64u);

    // Files; ignored options take their argument.
    std::string in = f.root.write("tmp/job", "hello\n");
    std::string outp = f.root.path("tmp/job.out");
    // If -r or -k left its argument behind, "1" or "x" would count as a stray word and the run
    // would end with the usage text.
    r = f.run({"-p", "notrans", "-r", "1", "-k", "x", "-i", in, "-o", outp}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.root.read("tmp/job.out"), "hello\r\n");
    r = f.run({"-p", "notrans", "-i", f.root.path("tmp/missing")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(f.log().find("Cannot open " + f.root.path("tmp/missing") + " for input."), std::string::npos);

    // -o never follows a link.
    std::string victim = f.root.write("tmp/victim", "keep\n");
    // Without the link the filter could simply create the output file, and the checks below would
    // say nothing about links, so a failure here ends the test.
    ASSERT_EQ(symlink(victim.c_str(), f.root.path("tmp/link").c_str()), 0);
    r = f.run({"-p", "notrans", "-i", in, "-o", f.root.path("tmp/link")}, "");
    EXPECT_EQ(r.status, 1);
    // The exit status alone is not enough: a file opened for writing through the link could
    // already have been emptied.
    EXPECT_EQ(f.root.read("tmp/victim"), "keep\n");

    // -q takes standard output and error.
    r = f.run({"-q", f.root.path("tmp/q.log"), "-p", "notrans"}, "via q\n");
    EXPECT_EQ(r.status, 0);
    // The captured output stays empty because the converted text went to the -q file instead.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.root.read("tmp/q.log"), "via q\r\n");
    // A -q file that cannot be created ends the run with an error.
    r = f.run({"-q", f.root.path("no/such/dir/q.log"), "-p", "notrans"}, "x\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
