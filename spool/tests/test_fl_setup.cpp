// Printer descriptions: old and new names of one code, escape doubling, the
// national output table and the identity translation, the directory rule.
#include "spool/fl_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/vse_root.h"

namespace {

// Checks how pr_setup turns a printer description's text into the fields of a PrinterDescription,
// and how pr_printinf_dir picks the directory. Each test makes its own Printers, writes a
// description under the first letter of its type, calls pr_setup and reads the object back. The
// environment steers the lookups: the constructor clears PRINTINF, so that the default directory
// applies, and points NLSINF into the private root. The destructor clears NLSINF only, so a test
// that sets PRINTINF has to unset it itself.
struct Printers {
    vse_test::VseRoot root;
    std::unique_ptr<PrinterDescription> d = std::make_unique<PrinterDescription>();
    Printers()
    {
        unsetenv("PRINTINF");
        setenv("NLSINF", root.path("lib/nlsinf").c_str(), 1);
    }
    ~Printers() { unsetenv("NLSINF"); }
    void describe(const std::string &type, const std::string &text)
    {
        root.write("lib/printinf/" + type.substr(0, 1) + "/" + type, text);
    }
    // An absent code is a null pointer, from which no std::string may be built; the marker turns
    // it into an ordinary failed comparison.
    static std::string str(const char *s) { return s ? s : "(absent)"; }
};

TEST(PrinterDescription, OldStyleNamesFillTheNewCodes)
{
    Printers p;
    p.describe("oldie", "large=L, small=S, q3=N, prev=\\E[7m,\n# a comment\n");
    ASSERT_EQ(pr_setup("oldie", p.d.get()), 1);
    const PrinterDescription &d = *p.d;
    EXPECT_EQ(d.old_style, 1);
    EXPECT_EQ(Printers::str(d.font_on[0]), "L");
    EXPECT_EQ(Printers::str(d.font_on[1]), "S");
    // One old name fills two tables: large=L lands in font_on[0] and in charset[0].
    EXPECT_EQ(Printers::str(d.charset[0]), "L");
    EXPECT_EQ(Printers::str(d.charset[1]), "S");
    EXPECT_EQ(Printers::str(d.charset[5]), "N");   // q3 is character set 6
    EXPECT_EQ(Printers::str(d.font_on[4]), "N");   // and near letter quality
    EXPECT_EQ(d.font_on[2], nullptr);
    EXPECT_EQ(pr_code_bytes(d.attr[2]), "\x1b[7m");
}

TEST(PrinterDescription, NewNamesWinAndMakeItNewStyle)
{
    Printers p;
    // q5 and pitalic name one code. q5 stands later in the text and still loses, so the order of
    // entries does not decide.
    p.describe("newer", "pitalic=I, q5=old, landscape=LS, bs_emul, no_carr, hpos=\\E[%p1%dG,");
    ASSERT_EQ(pr_setup("newer", p.d.get()), 1);
    const PrinterDescription &d = *p.d;
    EXPECT_EQ(d.old_style, 0);
    EXPECT_EQ(Printers::str(d.font_on[5]), "I");
    EXPECT_EQ(Printers::str(d.charset[7]), "I");    // q5 takes pitalic's value
    EXPECT_EQ(Printers::str(d.charset[13]), "LS");  // q11 is landscape
    EXPECT_EQ(d.booleans[PR_BS_EMUL], 1);
    EXPECT_EQ(d.booleans[PR_NO_CARR], 1);
    EXPECT_EQ(d.booleans[PR_RSF_PBOLD], 0);
    EXPECT_NE(d.hpos, nullptr);
}

TEST(PrinterDescription, CodesKeepZeroBytesAndBackslashes)
{
    Printers p;
    p.describe("zero", "initpr=\\E\\0A\\\\B, pctl=\\033x,");
    ASSERT_EQ(pr_setup("zero", p.d.get()), 1);
    // The length is given because a plain C string would end at the zero byte: ESC, 0, A, one
    // backslash and B make five.
    EXPECT_EQ(pr_code_bytes(p.d->start_end[0]), std::string("\x1b\0A\\B", 5));
    EXPECT_EQ(pr_code_bytes(p.d->line[0]), "\x1bx");
    EXPECT_EQ(p.d->line[1], nullptr);   // the filter prints PR_LINE_FALLBACK[1] instead
}

TEST(PrinterDescription, TranslationFromTheOutputTableElseIdentity)
{
    Printers p;
    // The row reads: code 228, its output, character set 2. The output \e(Ka becomes ESC ( K a,
    // hence the count of 4 below.
    p.root.write("lib/nlsinf/prout", "\\228\t\\e(Ka\t\\2\n");
    p.describe("intl", "nls_out=prout, set2=\\E(K,");
    ASSERT_EQ(pr_setup("intl", p.d.get()), 1);
    const PrinterTranslation &a = p.d->translation[228];
    EXPECT_EQ(a.bytes, "\x1b(Ka");
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.set, 2);
    for (int c : {0x20, 0x41, 0x7e, 0xa0, 0xff}) {
        EXPECT_EQ(p.d->translation[c].bytes, std::string(1, char(c))) << c;
        EXPECT_EQ(p.d->translation[c].set, 0) << c;
    }

    // A table that cannot be loaded leaves the identity.
    p.describe("lost", "nls_out=nosuch,");
    ASSERT_EQ(pr_setup("lost", p.d.get()), 1);
    // The same object held the prout row for 228 a moment ago, so this also shows that a new setup
    // drops the old table.
    EXPECT_EQ(p.d->translation[228].bytes, std::string(1, char(228)));
}

TEST(PrinterDescription, MissingDescriptionsAndTheDirectory)
{
    Printers p;
    EXPECT_EQ(pr_setup("nosuch", p.d.get()), 0);
    EXPECT_EQ(pr_setup("", p.d.get()), 0);
    EXPECT_EQ(pr_setup("../x", p.d.get()), 0);
    // The identity is there even though no setup has succeeded on this object.
    EXPECT_EQ(p.d->translation[65].bytes, "A");
    EXPECT_EQ(pr_printinf_dir(), p.root.path("lib/printinf"));

    // PRINTINF names another directory; the include entry reads from it too.
    p.root.write("alt/b/base", "pbold=B,");
    p.root.write("alt/d/derived", "include=base, punder=U,");
    setenv("PRINTINF", p.root.path("alt").c_str(), 1);
    EXPECT_EQ(pr_setup("derived", p.d.get()), 1);
    EXPECT_EQ(Printers::str(p.d->attr[0]), "B");
    EXPECT_EQ(Printers::str(p.d->attr[3]), "U");
    // An empty PRINTINF counts as unset.
    setenv("PRINTINF", "", 1);
    EXPECT_EQ(pr_printinf_dir(), p.root.path("lib/printinf"));
    unsetenv("PRINTINF");
}

}  // namespace
