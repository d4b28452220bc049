/*
 * Feeds small terminal descriptions to cu_setup and checks what ends up in the global cu_td and in
 * the key sequences. Tests write a description below their own root, call cu_setup, which returns
 * 0 when it finds no description, and then look at the results. Since cu_td is shared by the whole
 * process, the checks always concern the latest cu_setup or reset. The last two tests need no
 * description: they check the colour names and the sizes of the entry tables.
 */
#include "va/cu_4/cu_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/al_1/env.h"
#include "tests/support/vse_root.h"
#include "va/cu_4/cu_execparm.h"

namespace {

class CuSetup : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    void SetUp() override
    {
        // The installation root is kept once looked up: point it at this test's.
        set_vse(root.root().c_str());
        // TERMINF replaces the root's lib/terminf as the place to search, so a value left in the
        // environment would hide the files written here.
        unsetenv("TERMINF");
    }
    void describe(const std::string &name, const std::string &text)
    {
        // Descriptions are filed under their first letter: "tst" goes to lib/terminf/t/tst.
        root.write("lib/terminf/" + name.substr(0, 1) + "/" + name, text);
    }
};

TEST_F(CuSetup, DefaultsBeforeReading)
{
    cu_reset_description();
    EXPECT_EQ(cu_td.lines, 24);
    EXPECT_EQ(cu_td.cols, 132);
    EXPECT_EQ(cu_td.tmo, 10);
    EXPECT_EQ(cu_td.c_intr, 31);
    EXPECT_EQ(cu_td.c_quit, 28);
    EXPECT_EQ(cu_td.color_map[7], 7);
    EXPECT_EQ(cu_td.home, nullptr);
    // A known key without a sequence gives an empty string, an unknown key name gives null.
    EXPECT_STREQ(cu_key_sequence("k1"), "");
    EXPECT_EQ(cu_key_sequence("nokey"), nullptr);
}

TEST_F(CuSetup, ReadsEntriesAndSharedTargets)
{
    // A bare name sets a flag, "!" clears it, and "kd@ku" copies the value of ku. An empty value
    // leaves a string such as el null but a key such as k1 empty. The unknown "bogus" is passed
    // over.
    describe("tst", "# comment line, with a comma\n"
                    "xhp, !vt100, mcf, lines=30, tmo=3, red=4,\n"
                    "cup=\\E[%i%p1%d;%p2%dH, home=\\E[H, el=,\n"
                    "cf_d=\\E[1m, cf_B=\\E[2m, gr_ond=^N, gr_onB=^O,\n"
                    "if=init.tst, ku=\\EOA, k1=, bogus=1, kd@ku,\n"
                    "nclrwc");
    ASSERT_NE(cu_setup("tst"), 0);
    EXPECT_EQ(cu_td.xhp, 1);
    EXPECT_EQ(cu_td.vt100, 0);
    EXPECT_EQ(cu_td.mcf, 1);
    EXPECT_EQ(cu_td.nclrwc, 0);   // not closed by a comma
    EXPECT_EQ(cu_td.lines, 30);
    EXPECT_EQ(cu_td.tmo, 3);
    // red is entry 1 of the colour map, which red=4 changes to 4.
    EXPECT_EQ(cu_td.color_map[1], 4);
    EXPECT_EQ(cu_td.el, nullptr);
    EXPECT_STREQ(cu_td.cf[1], "\x1b[2m");
    EXPECT_STREQ(cu_td.gr_on[1], "\x0f");
    EXPECT_STREQ(cu_td.init_file, "init.tst");
    EXPECT_STREQ(cu_key_sequence("ku"), "\x1bOA");
    EXPECT_STREQ(cu_key_sequence("kd"), "\x1bOA");
    EXPECT_STREQ(cu_key_sequence("k1"), "");
    CuOutput out;
    execparm(cu_td.cup, &out, 4, 9);
    // %i makes the zero-based row and column count from one: 4 and 9 become 5 and 10.
    EXPECT_EQ(std::string(out.bytes, size_t(out.length)), "\x1b[5;10H");
}

TEST_F(CuSetup, DirectoryAndMissingType)
{
    EXPECT_EQ(cu_setup("nosuchterm"), 0);
    EXPECT_EQ(cu_setup(""), 0);
    EXPECT_EQ(cu_setup("../x"), 0);
    root.write("other/o/oth", "home=\\E[H,");
    setenv("TERMINF", root.path("other").c_str(), 1);
    EXPECT_NE(cu_setup("oth"), 0);
    EXPECT_STREQ(cu_td.home, "\x1b[H");
    unsetenv("TERMINF");
}

TEST_F(CuSetup, DamagedDescriptionsKeepValidEntries)
{
    std::string binary = "home=\\E[H,\x01\x02\xff\xfe,=,@,@x,name@,cup=\\E[%p1%dH,";
    // The length is given because the text starts with zero bytes; without it the string would end
    // before the first one.
    binary += std::string("\0\0garbage,", 10);
    binary += "el=\\E[K,";
    describe("bin", binary);
    ASSERT_NE(cu_setup("bin"), 0);
    EXPECT_STREQ(cu_td.home, "\x1b[H");
    EXPECT_STREQ(cu_td.cup, "\x1b[%p1%dH");

    // The two descriptions include each other. Reading must still end, and the entries after each
    // include must still count.
    describe("cyc", "include=cyd, home=A,");
    describe("cyd", "include=cyc, el=B,");
    ASSERT_NE(cu_setup("cyc"), 0);
    EXPECT_STREQ(cu_td.home, "A");
    EXPECT_STREQ(cu_td.el, "B");

    describe("mix", "home@lines, tmo@home, el=C,");   // copies across tables are refused
    ASSERT_NE(cu_setup("mix"), 0);
    // Null also shows that every cu_setup starts afresh, as the description before this one had
    // set home to "A".
    EXPECT_EQ(cu_td.home, nullptr);
    EXPECT_EQ(cu_td.tmo, 10);
    EXPECT_STREQ(cu_td.el, "C");

    std::string big = "home=H,";
    // Starting from 7 bytes, 585 filler lines of 14 bytes bring the text to 8197, and el begins
    // there.
    while (big.size() < 8185)
        big += "# filler line\n";
    big += "el=\\E[K,";   // beyond the bytes that are read
    describe("big", big);
    ASSERT_NE(cu_setup("big"), 0);
    EXPECT_STREQ(cu_td.home, "H");
    EXPECT_EQ(cu_td.el, nullptr);
}

TEST(CuColours, Names)
{
    EXPECT_EQ(get_color_by_name("MaGenta"), 5);
    EXPECT_EQ(get_color_by_name("white"), 7);
    // Unknown names and null both give 0, so 0 does not prove that a name was found.
    EXPECT_EQ(get_color_by_name("pink"), 0);
    EXPECT_EQ(get_color_by_name(nullptr), 0);
    EXPECT_STREQ(get_name_by_color(3), "yellow");
    EXPECT_EQ(get_name_by_color(8), nullptr);
    EXPECT_EQ(get_name_by_color(-1), nullptr);
}

TEST(CuTables, Sizes)
{
    auto rows = [](const InfoFileEntry *t) {
        int n = 0;
        while (t[n].name)
            n++;
        return n;
    };
    EXPECT_EQ(rows(tc_b_tbl), 10);
    EXPECT_EQ(rows(tc_n_tbl), 18);
    EXPECT_EQ(rows(tc_s_tbl), 155);
    EXPECT_EQ(rows(tc_k_tbl), 120);   // with kend, the End key (517)
    EXPECT_EQ(tc_k_code[0], KEY_UP);
    // The codes run parallel to the rows of tc_k_tbl and end with 0 where the table ends, so a new
    // key needs its row and its code at the same position.
    EXPECT_EQ(tc_k_code[rows(tc_k_tbl)], 0);
}

}  // namespace
