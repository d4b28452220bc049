// Key translation tables: table files with escapes, comments, bad lines and
// set numbers; the key-link tables with identical and overlapping
// sequences; sequences holding zero bytes; names that are no file name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/keytab.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "tests/support/vse_root.h"

namespace {

// Checks key translation in two stages. Table files written under a VseRoot tree are loaded by
// get_tr_tbl into entries indexed by character code; load_input_tables and link_key then build the
// reverse tables, which lead from input bytes back to a code. The root is shared by the suite,
// while the link tables, the log and NLSINF are reset before each test.
vse_test::VseRoot *root;

// Fixture with empty link tables for each test; a table returned by get_tr_tbl is released by the
// test itself with mal_free.
class KeyTab : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("keytest", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        root->write("log/log.keytest", "");
        // Null marks an empty chain, so both arrays must be cleared before anything is linked into
        // them.
        std::memset(single, 0, sizeof single);
        std::memset(multi, 0, sizeof multi);
        // A value inherited from the environment would redirect the table lookup away from the
        // test tree.
        unsetenv("NLSINF");
    }
    static void table(const std::string &name, const std::string &text)
    {
        root->write("lib/nlsinf/" + name.substr(0, 1) + "/" + name, text);
    }
    static std::string logged() { return root->read("log/log.keytest"); }
    // Built with the explicit length, so zero bytes inside a sequence are kept.
    static std::string seq(const KeyTableEntry &e) { return std::string(e.bytes, size_t(e.length)); }

    // Both are indexed by the first input byte: single for sequences of one byte, multi for chains
    // of longer ones.
    KeyLinkNode *single[256], *multi[256];
};

TEST_F(KeyTab, LoadsCodesSequencesAndSets)
{
    // Each line gives a code, its sequence and optionally a set number. The set is a decoded byte
    // value: \1 means set 1, whereas the character 5 is byte 53 and is reported, leaving set 0 but
    // keeping the sequence.
    table("german", "# national keys\n"
                    "\n"
                    "  \\228\t\\ea\n"
                    "! comment\n"
                    "\\246 \\eo \\1\n"
                    "x y\r\n"
                    "\\228 \\eA\n"      // a later line replaces the earlier one
                    "\\252\n"          // only a code
                    "\\220 \\eU 5\n"   // the character 5 is no set number
                    "\\0 a\n");        // a code that decodes to nothing
    KeyTable *t = get_tr_tbl("german");
    ASSERT_NE(t, nullptr);
    // The literal is split because A is a hex digit and would otherwise be taken into the \x
    // escape.
    EXPECT_EQ(seq(t->entries[228]), "\x1b" "A");
    EXPECT_EQ(t->entries[228].set, 0);
    EXPECT_EQ(seq(t->entries[246]), "\x1bo");
    EXPECT_EQ(t->entries[246].set, 1);
    EXPECT_EQ(seq(t->entries['x']), "y");
    EXPECT_EQ(seq(t->entries[220]), "\x1bU");
    EXPECT_EQ(t->entries[220].set, 0);
    EXPECT_EQ(t->entries[252].length, 0);
    EXPECT_EQ(t->entries[252].bytes, nullptr);
    std::string log = logged();
    // Line numbers skip empty lines: the code-only line is line 7.
    EXPECT_NE(log.find("Unexpected end of line at line 7 in file lib/nlsinf/german"), std::string::npos) << log;
    // Comment lines do count: the tally is two comments and five entries before this one, with the
    // blank line left out.
    EXPECT_NE(log.find("Bad character set number at line 8 of lib/nlsinf/german"), std::string::npos) << log;
    mal_free(t);
}

TEST_F(KeyTab, OnlyCommentsGiveAnEmptyTable)
{
    table("empty", "# nothing\n! here\n");
    KeyTable *t = get_tr_tbl("empty");
    ASSERT_NE(t, nullptr);
    for (const KeyTableEntry &e : t->entries) {
        EXPECT_EQ(e.length, 0);
        EXPECT_EQ(e.bytes, nullptr);
    }
    mal_free(t);
}

TEST_F(KeyTab, MissingTablesAndBadNames)
{
    EXPECT_EQ(get_tr_tbl("nosuch"), nullptr);
    // The message names the table without the first-letter subdirectory that the file would be in.
    EXPECT_NE(logged().find("Can't open lib/nlsinf/nosuch: error"), std::string::npos) << logged();
    EXPECT_EQ(load_input_tables("nosuch", single, multi), -1);
    table("ok", "a b\n");
    EXPECT_EQ(get_tr_tbl("../o/ok"), nullptr);
    EXPECT_EQ(get_tr_tbl(".."), nullptr);
    EXPECT_EQ(get_tr_tbl(""), nullptr);
}

TEST_F(KeyTab, NlsinfDirectoryFirst)
{
    // The same name in both directories with different sequences, so the result shows which file
    // was read.
    root->write("nls/m/mine", "a \\eM\n");
    root->write("lib/nlsinf/m/mine", "a \\eV\n");
    setenv("NLSINF", root->path("nls").c_str(), 1);
    KeyTable *t = get_tr_tbl("mine");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(seq(t->entries['a']), "\x1bM");
    mal_free(t);
    unsetenv("NLSINF");
    // NLSINF is looked up on each call, so removing it is enough to fall back to lib/nlsinf.
    t = get_tr_tbl("mine");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(seq(t->entries['a']), "\x1bV");
    mal_free(t);
}

TEST_F(KeyTab, LinkTablesStaySortedWithoutPrefixes)
{
    table("links", "\\228 \\ea\n"
                   "\\246 \\ea\n"      // identical to 228's
                   "\\252 \\eab\n"     // 228's is a prefix of it
                   "\\220 \\eZ\n"
                   "\\214 \\eb\n"
                   "q w\n");
    // Of the five escape sequences three are linked: the second ESC a is reported as identical,
    // and ESC a b is left out because it begins with ESC a.
    ASSERT_EQ(load_input_tables("links", single, multi), 0);
    std::string log = logged();
    EXPECT_NE(log.find("Identical key: '\\ea'"), std::string::npos) << log;
    EXPECT_NE(log.find("Overlapping key: '\\eab'"), std::string::npos) << log;
    ASSERT_NE(single['w'], nullptr);
    // The reverse direction: input byte w yields code q.
    EXPECT_EQ(single['w']->code, 'q');
    EXPECT_EQ(single['w']->next, nullptr);
    std::string order;
    int codes = 0;
    // Every sequence in this chain begins with the escape byte, so only the rest is collected.
    // Byte order puts Z (0x5A) before a (0x61).
    for (KeyLinkNode *n = multi[0x1b]; n; n = n->next, codes++)
        order += std::string(n->bytes + 1, size_t(n->length - 1)) + " ";
    EXPECT_EQ(order, "Z a b ");
    EXPECT_EQ(codes, 3);
    EXPECT_EQ(multi[0x1b]->next->code, 228);
}

TEST_F(KeyTab, ZeroBytesInsideSequencesCompare)
{
    // "\e\0a" and "\e\0b" differ after the zero byte: both are entered.
    const char a[] = {'\x1b', '\0', 'a'};
    const char b[] = {'\x1b', '\0', 'b'};
    // The greater sequence is linked first, so finding code 1 at the head shows sorting and not
    // insertion order. A comparison that ended at the zero byte would take the two for equal.
    link_key(multi, b, 3, 2);
    link_key(multi, a, 3, 1);
    ASSERT_NE(multi[0x1b], nullptr);
    ASSERT_NE(multi[0x1b]->next, nullptr);
    EXPECT_EQ(multi[0x1b]->code, 1);
    EXPECT_EQ(multi[0x1b]->next->code, 2);
    EXPECT_EQ(logged().find("Identical"), std::string::npos);
    // Same bytes with another code: only the sequence decides whether a key is identical.
    link_key(multi, a, 3, 9);
    EXPECT_NE(logged().find("Identical key"), std::string::npos);
}

}  // namespace
