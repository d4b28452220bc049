// The conversion in-process: print streams through translate() for printer
// descriptions written into a throw-away installation, compared byte for
// byte with what the printer must receive, and the filter's log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_locale.h"
#include "spool/filter/filter.h"
#include "tests/support/vse_root.h"

namespace {

using namespace std::string_literals;

// Every log text since the latest Converter was built gathers here, in one string, so a test can
// search for messages from any of its runs.
std::string g_log;
void fl_test_hook(const char *text) { g_log += text ? text : ""; }

// The descriptions the cases use: name, text.
const char *const kDescriptions[][2] = {
    {"jobcodes", "initpr=<I>, initpr2=<J>, resetpr=<R>, resetpr2=<S>, initpage=<P>,"
                 "initprog=printf PROG, resetprog=printf END,"},
    {"pagecodes", "initpr=<I>, resetpr=<R>,"},
    {"bare", "large=L,"},
    {"bsemul", "large=L, bs_emul,"},
    {"fonts", "large=L, small=S, olarge=l, osmall=s, q1=<W>, q2=<w>, pbold=<B>, pobold=<b>, rsf_pbold,"},
    {"oldsets", "large=L, small=S, q3=<N>,"},
    {"italic", "pitalic=<I>, q5=<Q>, poitalic=<i>,"},
    {"escapes", "initpr=\\E[0m, resetpr=A\\0B\\\\C,"},
    {"colors", "p_red=<r>, p_black=<k>,"},
    {"lines", "pctl=[TL], set0=<0>, set2=<2>, nls_out=prout,"},
    {"codes", "bin2=<B2>, landscape=<LS>, portrait=<PO>, usr1=<U1>, usr16=<U16>,"},
    {"skipper", "bin2=<B2>, landscape=<LS>, p_red=<r>, pbold=<B>, pobold=<b>, large=L, olarge=l,"},
    {"nocarr", "large=L, no_carr,"},
    {"absolute", "hpos=<%p1%d>,"},
    {"attrs", "prev=<R>, porev=<r>, punder=<U>, pounder=<u>, pbold=<B>, pobold=<b>, pblink=<K>,"},
    {"rsfs", "large=L, prev=<R>, porev=<r>, rsf_prev,"},
    {"super", "psuperscript=<S7>, pbold=<B>, rsf_pbold,"},
    {"euro", "large=L, olarge=l, nls_out=hp_pc850_euro.out,"},
    {"included", "large=L, include=jobcodes,"},
    {"bars", "barcode_dir=bc, large=L,"},
    {"nobars", "large=L,"},
};

// The constructor builds the installation and points the environment and the log at it; run() then
// converts one stream. The environment and g_log belong to the whole process, so one Converter
// lives at a time, and descriptions a test writes later through root are found by its later runs.
struct Converter {
    vse_test::VseRoot root;
    Converter()
    {
        // pr_printinf_dir prefers PRINTINF over the installation root, so a value inherited from
        // the caller's shell would send the reader past the files written below.
        unsetenv("PRINTINF");
        setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
        // Each file lies in a directory named after the type's first letter: "jobcodes" goes to
        // lib/printinf/j/jobcodes.
        for (const auto &d : kDescriptions)
            root.write("lib/printinf/"s + d[0][0] + "/" + d[0], d[1]);
        // A row holds an input byte in decimal, its output and its output set, with tabs between.
        // \228 is 0xE4, which goes out as "ae" in set 2; \164 below is 0xA4, which goes out as the
        // single byte 213 (0xD5) in set 0.
        root.write("lib/nlsinf/prout", "\\228\tae\t\\2\n\\246\toe\t\\2\n");
        root.write("lib/nlsinf/hp_pc850_euro.out", "\\164\t\\213\t\\0\n");
        // The script leaves two traces: argv.log gets the argument count and then each argument on
        // its own line, and standard output, which ends up in the print data, gets the first two
        // as [data|value]. Text split into several arguments would show in the count.
        std::string script = root.write("lib/barcode/bc/type03",
                                        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$VSE/argv.log\"\n"
                                        "printf '[%s|%s]' \"$1\" \"$2\"\n");
        chmod(script.c_str(), 0755);
        set_vse(root.root().c_str());
        g_log.clear();
        log_set_log_hook(fl_test_hook);
        ZSSset_default_locale();
    }
    ~Converter()
    {
        // This body runs before root is destroyed, so neither the hook nor NLSINF outlives the
        // installation they were set up for.
        log_set_log_hook(nullptr);
        unsetenv("NLSINF");
    }

    // The bytes the printer receives; "<unknown>" for a type without
    // description.
    std::string run(const char *type, FilterOptions opt, const std::string &input) const
    {
        // Memory files stand in for the job and the printer: they take output of any size without
        // a reader on the other side, unlike a pipe, and vanish when closed.
        int in = memfd_create("fl_in", MFD_CLOEXEC), out = memfd_create("fl_out", MFD_CLOEXEC);
        EXPECT_EQ(write(in, input.data(), input.size()), ssize_t(input.size()));
        // The write left the offset at the end; without going back the reader would meet the end
        // of input at once.
        lseek(in, 0, SEEK_SET);
        spool_buffer_init(out);
        // Description, state and reader are new for each run, so fonts, attributes or half-read
        // lines of one case cannot reach the next.
        auto d = std::make_unique<PrinterDescription>();
        auto s = std::make_unique<FilterState>();
        auto r = std::make_unique<LineReader>();
        r->fd = in;
        // opt is this call's own copy, so the const entries of kStreams stay as they are.
        opt.printer = type;
        std::string got = "<unknown>";
        // When the description is refused, nothing is translated and got keeps "<unknown>", which
        // tells this apart from a job with empty output.
        if (rd_conversion_codes(*s, d.get(), opt)) {
            translate(*s, *r);
            // The flush has to come before the size is taken, or bytes still in the spool buffer
            // would be missing from the result.
            spool_buffer_flush();
            got.clear();
            off_t size = lseek(out, 0, SEEK_END);
            got.resize(size_t(size));
            // lseek left the offset at the end of the file; pread takes its own offset, 0, and so
            // needs no second seek.
            EXPECT_EQ(pread(out, got.data(), got.size(), 0), ssize_t(size));
        }
        close(in);
        close(out);
        return got;
    }
};

// Builds options from letter and number pairs: {{'l', 10}, {'n', 1}} sets page_length 10 and
// formfeed 1. Fields not named keep the defaults of FilterOptions, and a letter without a case is
// passed over silently, so a new option needs its case here.
FilterOptions with(std::initializer_list<std::pair<char, int>> numbers, const char *orientation = nullptr)
{
    FilterOptions o;
    for (auto [k, v] : numbers) {
        switch (k) {
        case 'c': o.font = v; break;
        case 'f': o.first_page = v; break;
        case 't': o.last_page = v; break;
        case 'l': o.page_length = v; break;
        case 'm': o.margin = v; break;
        case 'n': o.formfeed = v; break;
        case 'b': o.bin = v; break;
        }
    }
    o.orientation = orientation;
    return o;
}

// One row of the table: what is printed when the comparison fails. input and want are std::string
// because some hold zero bytes, at which a C string would end.
struct StreamCase {
    const char *what;
    const char *type;
    FilterOptions opt;
    std::string input, want;
};

// Each line names its page and its place on it, "3.1" to "3.66", so an error of a single line in
// page counting shows in the comparison. This and the next constant must stay above kStreams:
// dynamic initialisation follows the order of definition, and the table copies both.
const std::string kSixPages = [] {
    std::string s;
    for (int p = 1; p <= 6; p++)
        for (int l = 1; l <= 66; l++) s += std::to_string(p) + "." + std::to_string(l) + "\n";
    return s;
}();
const std::string kPages3And4 = [] {
    std::string s = "<I>";
    for (int p = 3; p <= 4; p++)
        for (int l = 1; l <= 66; l++) s += std::to_string(p) + "." + std::to_string(l) + "\r\n";
    return s + "<R>";
}();
std::string repeat(const std::string &s, int n)
{
    std::string r;
    while (n-- > 0) r += s;
    return r;
}

// Argument bytes carry 32 more than their value: 0x25 after ESC 0x15 is font 5, 0x23 after ESC
// 0x22 a raw block of 3 bytes. A move to a, b goes to column (a-32)*64 + (b-32) - 66 from the
// margin: 0x22 0x22 gives 64, 0x21 0x23 gives 1. Literals are split after some hex escapes, as in
// "\x0c" "b", because the escape would swallow a following hex digit. Zero bytes need the s
// suffix.
const StreamCase kStreams[] = {
    // Lines, pages, form feeds.
    {"plain text gets a carriage return", "notrans", {}, "AB\n", "AB\r\n"},
    {"an empty input writes nothing", "jobcodes", {}, "", ""},
    {"start, page and end codes with program output", "jobcodes", {}, "x\n", "<I>PROG<J><P>x\r\n<R>END<S>"},
    {"initpage at every page", "jobcodes", with({{'l', 1}}), "a\nb\n", "<I>PROG<J><P>a\r\n<P>b\r\n<R>END<S>"},
    {"a full page of 10 lines ends with CR CR FF", "notrans", with({{'l', 10}, {'n', 1}}), repeat("x\n", 20),
     repeat(repeat("x\r\n", 9) + "x\r\r\f", 2)},
    {"without -n a full page ends with a line feed", "notrans", with({{'l', 2}}), "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
    {"no_carr: bare line feeds and form feeds", "nocarr", with({{'l', 2}, {'n', 1}}), "a\nb\nc\n", "a\nb\fc\n"},
    {"pages 3 and 4 of six", "pagecodes", with({{'f', 3}, {'t', 4}}), kSixPages, kPages3And4},
    {"a first page past the end: no codes at all", "pagecodes", with({{'f', 9}}), kSixPages, ""},
    {"a form feed ends a skipped page, the rest opens the next", "notrans", with({{'f', 2}}),
     "one\x0ctwo\nthree\n", "two\r\nthree\r\n"},
    {"the last page stops at a form feed", "notrans", with({{'t', 1}}), "a\x0c" "b\nc\n", "a\x0c"},
    {"a form feed in the stream", "notrans", {}, "a\x0c" "b\n", "a\x0c" "b\r\n"},
    {"a carriage return goes back to column 0", "notrans", {}, "ab\rc\n", "ab\rc\r\n"},
    {"the margin before the first byte of a line", "notrans", with({{'m', 3}}), "a\n\nb\n", "   a\r\n\r\n   b\r\n"},
    {"a margin beyond any paper is held", "notrans", with({{'m', -5}}), "a\n", "a\r\n"},
    {"escape @ drops the rest of the line uncounted", "notrans", with({{'l', 2}, {'n', 1}}),
     "ab\x1b@rest\nc\nd\n", "abc\r\nd\r\r\f"},
    {"ignored control bytes and ESC d with its argument", "notrans", {}, "a\x01\x9c\x9f\x1b" "dZb\n", "ab\r\n"},
    {"a bad escape is skipped with its code", "notrans", {}, "\x1b~x\n", "x\r\n"},
    {"a line feed as an escape's code byte does not end the line", "notrans", {}, "a\x1b\nb\n", "ab\r\n"},
    // Descriptions.
    {"a code starting with the escape byte, a zero byte inside", "escapes", {}, "x\n",
     "\x1b[0mx\r\nA\0B\\C"s},
    {"an include reads the other type's file", "included", {}, "x\n", "<I>PROG<J><P>x\r\n<R>END<S>"},
    {"without nls_out every printable byte is itself", "notrans", {},
     "\x20\x7e\xa0\xff\n", "\x20\x7e\xa0\xff\r\n"},
    {"an unknown printer type", "nosuch", {}, "x\n", "<unknown>"},
    // Fonts and character sets.
    {"-c selects the font at the start, its off code at the end", "fonts", with({{'c', 2}}), "x\n", "Sx\r\ns"},
    {"-c out of range is no font", "fonts", with({{'c', 25}}), "x\n", "x\r\n"},
    {"-c of an old-style font without code takes the character set", "oldsets", with({{'c', 6}}), "x\n",
     "<N>x\r\n"},
    {"old names: q3 is near letter quality (font 5)", "oldsets", {}, "\x1b\x15\x25x\n", "<N>x\r\n"},
    {"pitalic wins over q5 for both", "italic", {}, "\x1b\x0a" "a\x1b\x15\x26" "b\n", "<I>ab\r\n<i>"},
    {"character set 1 then font 1 writes nothing, font 2 its code", "fonts", {},
     "\x1b\x03\x1b\x15\x21\x1b\x15\x22x\n", "LlSx\r\ns"},
    {"a double-width set and its off set", "fonts", {}, "\x1b\x06" "a\x1b\x07" "b\n", "<W>a<w>b\r\n"},
    {"a font without code is not selected", "fonts", {}, "\x1b\x15\x29x\n", "x\r\n"},
    {"bad font numbers are logged and skipped", "fonts", {}, "\x1b\x15\x20\x1b\x15\x39x\n", "x\r\n"},
    // Attributes.
    {"bold without codes overprints", "bare", {}, " \x8c" "ABC\x8b\n", " ABC\b\b\bABC\r\n"},
    {"bold that stays to the line's end overprints there", "bare", {}, "\x8c" "AB\nC\x8b\n", "AB\rAB\r\nC\rC\r\n"},
    {"underline without codes", "bare", {}, " \x93" "ABCD\x8b\n", " ABCD\b\b\b\b____\r\n"},
    {"underline with bs_emul", "bsemul", {}, " \x93" "ABCD\x8b\n", " ABCD\r ____\r\n"},
    {"reverse emulated prints blanks as # and counts as bold", "bare", {}, "x\x8f" "a b\x8b\n",
     "xa#b\b\b\ba b\r\n"},
    {"attribute codes on and off", "attrs", {}, "\x8f" "a\x93" "b\x8c" "c\x8b\n", "<R>a<r><U>b<u><B>c<b>\r\n"},
    {"all three at once, blink never sent", "attrs", {}, "\x9a" "a\x8b\n", "<R><U><B>a<r><u><b>\r\n"},
    {"an rsf flag selects the font again", "rsfs", with({{'c', 1}}), "\x8f" "a\x8b\n", "L<R>La<r>\r\n"},
    {"bold with codes and font reselection", "fonts", {}, "\x1b\x15\x21\x8c" "a\x8b\n", "L<B>La<b>\r\nl"},
    {"no reselection after an attribute under superscript", "super", {}, "\x1b\x15\x27\x8c" "x\x8b\n",
     "<S7><B>x\rx\r\n"},
    {"a line without line feed closes its attributes", "bare", {}, "\x8c" "ab", "ab\rab"},
    // Colours, code functions, lines, national output.
    {"colours only when they change and exist", "colors", {}, "\x1b\x31" "a\x1b\x31" "b\x1b\x33" "c\x1b\x30\n",
     "<r>abc<k>\r\n"},
    {"code functions, 23 logged as bad", "codes", {}, "\x1b\x13\x22x\x1b\x13\x37y\x1b\x13\x21\x1b\x13\x36\n",
     "<B2>xy<U16>\r\n"},
    {"-b and -d send bin and orientation first", "codes", with({{'b', 2}}, "L"), "x\n", "<B2><LS>x\r\n"},
    {"-b 5 and -d X choose nothing", "codes", with({{'b', 5}}, "X"), "x\n", "x\r\n"},
    {"skipped pages remember bin, orientation, colour, attribute and font", "skipper", with({{'f', 2}}),
     "\x1b\x13\x22\x1b\x13\x25\x1b\x31\x1b\x15\x21\x8c" "skip\x0c" "x\x8b\n", "<B2><LS><r><B>Lx<b>\r\nl"},
    {"line drawing and the fallback", "lines", {}, "\x80\x81\x8a\n", "[TL]++\r\n"},
    {"the national table with output set switching", "lines", {}, "a\xe4\xf6\x80" "b\n",
     "a<2>aeoe<0>[TL]b\r\n"},
    {"the euro sign of the PC-850 table selects the font again", "euro", with({{'c', 1}}), "a\xa4" "b\n",
     "La\xd5Lb\r\nl"},
    {"four-byte characters are dropped in ISO 8859-1", "notrans", {}, "a\x9b\x07\x01\x61" "b\n", "ab\r\n"},
    // Moves.
    {"move to the margin and 64 right of it", "notrans", with({{'m', 2}}),
     "\x1b\x14\x21\x22x\x1b\x14\x22\x22y\n", "  x" + std::string(63, ' ') + "y\r\n"},
    {"a move left of the margin stops at it", "notrans", with({{'m', 2}}), "ab\x1b\x14\x20\x20x\n",
     "  ab\b\bx\r\n"},
    {"a move to column 0 is a carriage return", "notrans", {}, "ab\x1b\x14\x21\x22x\n", "ab\rx\r\n"},
    {"a move left with bs_emul", "bsemul", {}, "abc\x1b\x14\x21\x23x\n", "abc\r x\r\n"},
    {"hpos is expanded with the column", "absolute", {}, "a\x1b\x14\x22\x22x\n", "a<64>x\r\n"},
    {"a move whose first argument is a line feed", "notrans", {}, "a\x1b\x14\x0a\x22x\n",
     "a" + std::string(0, ' ') + "\rx\r\n"},
    {"a move closes and reopens an emulated underline", "bare", {}, "\x93" "ab\x1b\x14\x21\x26" "c\x8b\n",
     "ab\r__  c\b_\r\n"},
    // Raw blocks.
    {"a raw block goes out unchanged", "notrans", {}, "a\x1b\x22\x23\x1b\x80\x0c" "b\n", "a\x1b\x80\x0c" "b\r\n"},
    {"a raw block of zero bytes", "notrans", {}, "a\x1b\x22\x20" "b\n", "ab\r\n"},
    // Damaged input: nothing read past the line, the line's end still counts.
    {"an escape at the end of the input", "notrans", {}, "a\x1b", "a"},
    {"an escape at the end of a line", "notrans", {}, "a\x1b\x13\nb\n", "a\r\nb\r\n"},
    {"a cut font command", "notrans", {}, "a\x1b\x15", "a"},
    {"a cut four-byte character", "notrans", {}, "a\x9b\x01\nb\n", "a\r\nb\r\n"},
    {"a cut move", "notrans", {}, "a\x1b\x14\x21\nb\n", "a\r\nb\r\n"},
    {"a raw block longer than its line", "notrans", {}, "a\x1b\x22\x7f" "bc\nd\n", "a\r\nd\r\n"},
    {"a barcode longer than its line", "bars", {}, "a\x1b\x16\x23\x20\x7f" "bc\nd\n", "a\r\nd\r\n"},
    {"a barcode cut in its header", "bars", {}, "a\x1b\x17\x23\x20\x21\x01\nd\n", "a\r\nd\r\n"},
    {"a coded barcode cut in its 24 characters", "bars", {}, "a\x1b\x19" "AAAA\nd\n", "a\r\nd\r\n"},
    {"a coded barcode with bad Base64", "bars", {}, "\x1b\x19" "AAAA*AAAAAAAAAAAAAAAAAAA" "x\n", "x\r\n"},
    {"a coded barcode with a negative length", "bars", {}, "\x1b\x19" "AAAAAwAAAAf////7AAAAAA==" "x\n", "x\r\n"},
    {"a coded barcode whose length passes the line", "bars", {}, "\x1b\x19" "AAAAAwAAAAcAAYagAAAAAA==" "xy\nz\n",
     "\r\nz\r\n"},
    {"a barcode on a printer without barcode directory", "nobars", {}, "\x1b\x16\x23\x21\x20x\n", "x\r\n"},
    {"a barcode type without script", "bars", {}, "\x1b\x16\x24\x21\x20x\n", "x\r\n"},
};

TEST(FilterConversion, PrintStreamsBecomePrinterBytes)
{
    // One Converter serves the whole table, so its log still holds the messages of all cases when
    // the second loop searches it.
    Converter f;
    for (const StreamCase &c : kStreams)
        EXPECT_EQ(f.run(c.type, c.opt, c.input), c.want) << c.what;
    // The numbers come from the streams above: 23 is 0x37-32, font 0 is 0x20-32, font 25 is
    // 0x39-32, escape 126 is the '~', and escape 25 is the code byte 0x19 of the coded barcodes
    // that were refused.
    for (const char *logged :
         {"Bad code in PC$() function: 23", "skipped bad escape code: <ESC>-{126}",
          "Bad fontnumber specified on commandline: -c25", "Bad fontnumber in PF$() function: 0",
          "Bad fontnumber in PF$() function: 25", "unknown_dev nosuch", "skipped bad escape code: <ESC>-{25}",
          "Parameter 'barcode_dir' is not set in prininfo file", "not found or executable"})
        EXPECT_NE(g_log.find(logged), std::string::npos) << logged;
}

// The data reach the script as one argument, never through a shell; the
// value in decimal; a zero byte ends the data; the font is selected again.
TEST(FilterConversion, BarcodeScriptsGetTheDataAsOneArgument)
{
    Converter f;
    // A shell that saw this text would run touch, split it at the blanks and the semicolon, and
    // stumble over the single quote. The missing file "owned" and the unchanged argument together
    // show that none did.
    const std::string quoted = "a $(touch \"$VSE/owned\"); b'c\td";
    // The count byte is the length plus 32, here 30 + 32 = 62. A longer text still has to fit in
    // one byte.
    std::string n(1, char(32 + quoted.size()));
    // 0x23 is type 3, so the script is type03, and 0x25 is the value 5. The second L is font 1
    // selected again after the barcode; no off code ends the job since "bars" sets no olarge.
    EXPECT_EQ(f.run("bars", with({{'c', 1}}), "x\x1b\x16\x23\x25" + n + quoted + "y\n"),
              "Lx[" + quoted + "|5]Ly\r\n");
    EXPECT_FALSE(f.root.exists("owned"));
    // Two further bytes (17), one (18) with the data ended by a zero byte,
    // and the coded form (19: type 3, value 7, length 4) cut at a zero byte.
    EXPECT_EQ(f.run("bars", {}, "\x1b\x17\x23\x22\x22\x01\x02" "ab" "c\n"), "[ab|2]c\r\n");
    // The byte 0x10 in the place of the count marks data that end at a zero byte. That byte is
    // consumed, so printing resumes at "cd".
    EXPECT_EQ(f.run("bars", {}, "\x1b\x18\x23\x21\x10\x01" "ab\0cd\n"s), "[ab|1]cd\r\n");
    // All four bytes w, zero, y and z are taken from the line although the script receives just
    // "w"; only q is left to print as text.
    EXPECT_EQ(f.run("bars", {}, "\x1b\x19" "AAAAAwAAAAcAAAAEAAAAAA==" "w\0yzq\n"s), "[w|7]q\r\n");
    // Zero-ended data stop after 1023 bytes.
    std::string long_data(1500, 'd');
    std::string got = f.run("bars", {}, "\x1b\x16\x23\x21\x10" + long_data + "\n");
    // Of the 1500 bytes 1023 go to the script and the other 477 are printed as ordinary text, so
    // none is lost.
    EXPECT_EQ(got, "[" + std::string(1023, 'd') + "|1]" + std::string(477, 'd') + "\r\n");
    // The script appends, so the five runs stand here in order, each as the count 2, the data and
    // the value.
    EXPECT_EQ(f.root.read("argv.log"),
              "2\n" + quoted + "\n5\n2\nab\n2\n2\nab\n1\n2\nw\n7\n2\n" + std::string(1023, 'd') + "\n1\n");
}

// A coded barcode's length above 4095 counts as 4095.
TEST(FilterConversion, CodedBarcodeLengthsAreBounded)
{
    Converter f;
    // type 3, value 1, length 100000 (0x000186A0)
    std::string head = "AAAAAwAAAAEAAYagAAAAAA==";
    // There must be more than 4095 bytes on the line: the table above shows that the same length
    // with too little data drops the barcode. Here 5000 - 4095 = 905 bytes remain as text.
    std::string data(5000, 'z');
    std::string got = f.run("bars", {}, "\x1b\x19" + head + data + "\n");
    EXPECT_EQ(got, "[" + std::string(4095, 'z') + "|1]" + std::string(905, 'z') + "\r\n");
}

// The reader hands out at most 1023 bytes; a longer line goes on in the next
// read instead of ending the job; a line feed that is an escape's code byte
// or a move's first argument stays inside the line.
TEST(FilterConversion, LongLinesContinueIntoTheNextRead)
{
    Converter f;
    // 1500 bytes need two reads. The first expectation would show a line end put in at the seam,
    // the second one added where the input has none.
    std::string big(1500, 'a');
    EXPECT_EQ(f.run("notrans", {}, big + "\nb\n"), big + "\r\nb\r\n");
    EXPECT_EQ(f.run("notrans", {}, big), big);
    std::string many(70000, 'c');
    // The line feed is the move's first argument: (10-32)*64 + (34-32) - 66 is negative, so the
    // move stops at column 0 and goes out as a carriage return. The 70000 bytes after it belong to
    // the same line.
    EXPECT_EQ(f.run("notrans", {}, "x\x1b\x14\x0a\x22" + many + "\nz\n"), "x\r" + many + "\r\nz\r\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The third line holds three line feeds: one is the code byte of an escape, one a move's first
    // argument, and the last, in the place of the second argument, ends the line. The whole input
    // is 1511 bytes, which the pipe holds, so the write returns before anything reads.
    std::string input = std::string(1500, 'q') + "\n\x1b\n\x1b\x14\n\nend\n";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    // With the write end still open the reader would wait for more input instead of reporting the
    // end, and the loop below would hang.
    close(fds[1]);
    auto r = std::make_unique<LineReader>();
    r->fd = fds[0];
    unsigned char block[FL_LINE_BLOCK];
    std::vector<size_t> sizes;
    std::vector<bool> ends;
    while (size_t n = sgetsnl(block, sizeof block, *r)) {
        sizes.push_back(n);
        ends.push_back(r->ended_line);
        // The reader puts a zero byte after the data, so a block has to have room for one byte
        // more than the count returned.
        EXPECT_EQ(block[n], 0);
    }
    close(fds[0]);
    // 1500 bytes and their line feed make 1501 = 1023 + 478; then come the 6 bytes with the inner
    // line feeds and the 4 of "end". Only the first piece stops without a line end.
    EXPECT_EQ(sizes, (std::vector<size_t>{1023, 478, 6, 4}));
    EXPECT_EQ(ends, (std::vector<bool>{false, true, true, true}));
}

// Lines past FL_LINE_MAX are cut: memory and columns stay bounded and the
// line still ends at its line feed.
TEST(FilterConversion, HugeLinesAreCut)
{
    Converter f;
    std::string huge(FL_LINE_MAX + 5000, 'h');
    std::string got = f.run("notrans", {}, huge + "\nnext\n");
    // FL_LINE_MAX bytes of h, the CR LF of that line, and the 6 bytes of "next" with its own. The
    // 5000 surplus bytes are gone, and they did not spill into the next line.
    EXPECT_EQ(got.size(), FL_LINE_MAX + 2 + 6);
    EXPECT_EQ(got.substr(got.size() - 8), "\r\nnext\r\n");
    EXPECT_NE(g_log.find("line longer than"), std::string::npos);
}

// Damaged descriptions: what can be read serves, the rest is logged; the
// output stays small.
TEST(FilterConversion, DamagedDescriptionsStillConvertBounded)
{
    Converter f;
    // The text includes itself, has entries without a usable name, a code ending in a backslash
    // and a malformed hpos. The s suffix makes the literal's length count past its zero byte.
    f.root.write("lib/printinf/d/damaged", "large=L, \x01\xff=, =x, pbold=\\E\\, include=damaged, hpos=%p9%d%%%,"
                                           "initpr=\\0x,\0, junk"s);
    // The file names itself in its include, so reading it must come to an end by itself; a reader
    // that followed it forever would hang here.
    f.root.write("lib/printinf/l/loop", "include=loop, large=L,");
    f.root.write("lib/printinf/b/badnls", "large=L, nls_out=../../etc/passwd,");
    std::string got = f.run("damaged", with({{'c', 1}}), "\x8c" "ab\x8b\x1b\x14\x22\x22x\n");
    // Just the size is checked, as the exact bytes sent for broken codes are no promise of the
    // filter; the upper limit catches a code or a move that runs away.
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), 128u);
    got = f.run("loop", {}, "x\n");
    EXPECT_LT(got.size(), 64u);
    // No national table comes from this name, so 0xE4 goes out as itself through the identity
    // translation.
    EXPECT_EQ(f.run("badnls", {}, "a\xe4\n"), "a\xe4\r\n");
}

// Random print streams, heavy in commands and cut arguments, on descriptions
// with and without codes: no crash, nothing read past a line (the sanitizer
// run checks that), and an output bounded by what the commands may ask for
// (a move goes at most 14429 columns right).
TEST(FilterConversion, RandomStreamsStayBounded)
{
    Converter f;
    // The escape byte stands three times among the 34 entries so that commands are frequent; the
    // others are command codes, attribute bytes, line ends and argument bytes from both ends of
    // the range.
    const unsigned char alphabet[] = {0x1b, 0x1b, 0x1b, 0x0a, 0x0c, 0x0d, 0x9b, 0x8c, 0x8f, 0x93, 0x8b, 0x80,
                                      0x03, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x22, 0x31, 0x40, 0x64,
                                      0x20, 0x21, 0x41, 0x7f, 0xa4, 0xe4, 0xff, 0x00, 0x2b, 0x3d};
    uint32_t seed = 53;
    // A linear congruential generator with a fixed start, so a failing round comes back on the
    // next run. Bits 16 to 30 are returned because the low bits of such a generator repeat after
    // few steps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (const char *type : {"notrans", "bare", "attrs", "lines", "absolute", "fonts", "bars"}) {
        for (int round = 0; round < 150; round++) {
            std::string input;
            for (int n = int(next() % 300); n > 0; n--)
                input += char(next() % 4 == 0 ? next() % 256 : alphabet[next() % sizeof alphabet]);
            // Margin and first page are 0 to 2, the page length 1 to 5, so short inputs still
            // cross pages. Braced lists are evaluated left to right, which keeps the order of the
            // draws fixed.
            FilterOptions opt = with({{'m', int(next() % 3)}, {'f', int(next() % 3)}, {'l', 1 + int(next() % 5)}});
            std::string got = f.run(type, opt, input);
            // The largest move is (255-32)*64 + (255-32) - 66 = 14429 columns. Allowing 14500
            // bytes for each input byte covers it generously, and the 64 leave room for output
            // that belongs to no input byte.
            EXPECT_LE(got.size(), 64 + input.size() * 14500) << type << " round " << round;
        }
    }
}

}  // namespace
