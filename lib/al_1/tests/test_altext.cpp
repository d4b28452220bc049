// Message text tables: defaults, language files (comments, escaped quotes,
// four-byte characters, bad lines), the language override, loading a
// language once, and the dump read back as a language file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/altext.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

namespace {

// These variables are shared by the tests here: init_text_array sets each one, and read_text_file
// repoints those its file names. Tests that load a file do it in a child process, so the parent's
// pointers stay as they were for the next test.
const char *T_PLAIN, *T_ESCAPED, *T_QUOTE, *T_OTHER;
// The null key ends the table. T_ESCAPED holds the characters backslash, t and caret, A, which
// decoding turns into a tab and byte 1; T_QUOTE already holds a raw quote and newline, so decoding
// leaves it unchanged.
TextTableEntry test_table[] = {
    {"T_PLAIN", &T_PLAIN, "plain text"},
    {"T_ESCAPED", &T_ESCAPED, "tab\\there^A"},
    {"T_QUOTE", &T_QUOTE, "say \"hi\"\n"},
    {"T_OTHER", &T_OTHER, "other"},
    {nullptr, nullptr, nullptr},
};

// Called first in a child. An AL_TEXT_LANG inherited from the caller's environment would override
// the language a test asks for, so it is removed.
void start(const VseRoot &root, const char *program)
{
    unsetenv("AL_TEXT_LANG");
    set_vse(root.root().c_str());
    log_set_progname(program, LOG_DEST_STDERR);
}

TEST(TextDefaults, DecodedOnlyWhereEscapesChangeTheText)
{
    EXPECT_EQ(init_text_array(test_table), 0);
    // Compares pointers, not characters: a text without escapes gets no decoded copy.
    EXPECT_EQ(T_PLAIN, test_table[0].text);   // the default itself
    EXPECT_STREQ(T_ESCAPED, "tab\there\x01");
    EXPECT_STREQ(T_QUOTE, "say \"hi\"\n");
    EXPECT_EQ(init_default_al_text(), 1);
    EXPECT_STREQ(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n");
    EXPECT_STREQ(AL_DISCARD, "%s sequences: \"%s\" discarded\n");
}

// Texts with a four-byte character: a whole one decodes to itself and the
// default is taken as it is; a cut one ends the text before it.
TEST(TextDefaults, FourByteCharactersWholeAndCut)
{
    // The lead byte 0x9b takes the three bytes after it, so the 0x22 in T_WHOLE is part of a
    // character and not a quote. T_CUT has one byte after the lead and ends at "cut"; the caret in
    // T_CARET has nothing to combine with and is dropped.
    const char *whole = nullptr, *cut = nullptr, *caret = nullptr;
    TextTableEntry table[] = {
        {"T_WHOLE", &whole, "\x9b\x22\x41\x42 wide"},
        {"T_CUT", &cut, "cut\x9b\x41"},
        {"T_CARET", &caret, "a^"},
        {nullptr, nullptr, nullptr},
    };
    EXPECT_EQ(init_text_array(table), 0);
    EXPECT_EQ(whole, table[0].text);
    EXPECT_STREQ(cut, "cut");
    EXPECT_STREQ(caret, "a");
}

TEST(TextFile, AppliesALanguageFile)
{
    VseRoot root;
    std::string file =
        "# a comment\n"
        "\n"
        "   T_PLAIN    \"platte tekst\"\n"
        "T_QUOTE \"zeg \\\"hoi\\\"\\n\" trailing words\n"
        "T_ESCAPED \"\x9b\x22\x41\x42 four\"\n"      // a four-byte character holding a quote byte
        "T_UNKNOWN \"ignored\"\n"
        "T_OTHER\n"
        "T_OTHER 'single'\n"
        "T_OTHER \"not closed\n";
    root.write("lib/textinf/tetext03", file);
    auto r = in_child([&] {
        start(root, "texts");
        init_text_array(test_table);
        // Kept to show by pointer that the three bad T_OTHER lines left the variable alone.
        const char *other = T_OTHER;
        // The first two letters of "test" and the digit '3' give the name tetext03. Bad lines and
        // an unknown key are passed over, so the result is still 0.
        int rc = read_text_file(test_table, "test", '3');
        std::printf("%d|%s|%s|%s|%d", rc, T_PLAIN, T_QUOTE, T_ESCAPED, T_OTHER == other);
        return 0;
    });
    EXPECT_EQ(r.out, "0|platte tekst|zeg \"hoi\"\n|\x9b\x22\x41\x42 four|1") << r.err;
    std::string name = root.path("lib/textinf/tetext03");
    EXPECT_NE(r.err.find("Unexpected eof at 7 of " + name + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unexpected char at 8 of " + name + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unexpected eof at 9 of " + name + "\n"), std::string::npos) << r.err;
}

TEST(TextFile, MissingFileAndLanguageOverride)
{
    VseRoot root;
    root.write("lib/textinf/tetext05", "T_PLAIN \"five\"\n");
    auto r = in_child([&] {
        start(root, "texts");
        init_text_array(test_table);
        int missing = read_text_file(test_table, "te", '2');
        // The first character of the override is what counts: "5x" selects tetext05 although the
        // call asks for '2', whose file does not exist.
        setenv("AL_TEXT_LANG", "5x", 1);
        int forced = read_text_file(test_table, "te", '2');
        std::printf("%d %d %s", missing, forced, T_PLAIN);
        return 0;
    });
    EXPECT_EQ(r.out, "-1 0 five") << r.err;
}

// A translated AL_MAXRES is what the resource module reports.
TEST(TextFile, RuntimeMessagesAreTranslated)
{
    VseRoot root;
    root.write("lib/textinf/altext03", "AL_MAXRES \"Niet meer dan %d tabellen\\n\"\n");
    auto r = in_child([&] {
        start(root, "texts");
        init_al_messages('3');
        // One array more than the limit: with a limit of 5, the sixth call is refused and reports
        // the translated text.
        static ResourceDescriptor arrays[RES_MAX_ARRAYS + 1][2];
        for (auto &a : arrays) al_add_resources(a);
        return 0;
    });
    EXPECT_NE(r.err.find("texts: Niet meer dan 5 tabellen\n"), std::string::npos) << r.err;
}

TEST(TextFile, LanguageLoadedOnce)
{
    VseRoot root;
    root.write("lib/textinf/altext03", "AL_VRCN \"drie\"\n");
    root.write("lib/textinf/altext04", "AL_VRCN \"vier\"\n");
    auto r = in_child([&] {
        start(root, "texts");
        init_al_messages(0);   // counts as loaded: the defaults stay
        std::printf("%s|", AL_VRCN);
        init_al_messages('3');
        std::printf("%s|", AL_VRCN);
        // The file changes under a loaded language. Asking for '3' again still gives "drie"; only
        // after '4' has been loaded in between is the file read again, giving "changed".
        root.write("lib/textinf/altext03", "AL_VRCN \"changed\"\n");
        init_al_messages('3');
        std::printf("%s|", AL_VRCN);
        init_al_messages('4');
        init_al_messages('3');
        std::printf("%s", AL_VRCN);
        return 0;
    });
    EXPECT_EQ(r.out, "resource n_vrc_path should be defined before vrc_path\n|drie|drie|changed") << r.err;
}

// The dump is a language file of the defaults: the runtime's table, whose
// defaults hold raw control characters and quotes, reads back as the same texts.
TEST(TextDump, ReadsBackAsTheDefaults)
{
    VseRoot root;
    auto r = in_child([&] {
        start(root, "texts");
        return dump_text(test_table);
    });
    EXPECT_EQ(r.status, 0);
    // Keys are padded to 16 columns: seven letters and nine blanks here.
    EXPECT_NE(r.out.find("T_PLAIN         \"plain text\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("T_QUOTE         \"say \\\"hi\\\"\\n\"\n"), std::string::npos) << r.out;

    r = in_child([&] {
        start(root, "texts");
        return dump_text(al_text);
    });
    EXPECT_NE(r.out.find("AL_CANTOPEN     \"Can't open %s: error %d\\n\"\n"), std::string::npos) << r.out;
    root.write("lib/textinf/altext07", r.out);
    auto back = in_child([&] {
        start(root, "texts");
        static const char *copies[32];
        // Static storage is zeroed, so the row after the last one filled serves as the null end
        // row. The loop has no bound of its own: al_text must have at most 31 entries.
        static TextTableEntry empty[32];
        int n = 0;
        // Empty defaults make a gap visible: a text the dump left out stays "" and differs from
        // the runtime's own.
        for (; al_text[n].key; ++n) empty[n] = {al_text[n].key, &copies[n], ""};
        init_text_array(empty);
        if (read_text_file(empty, "al", '7') != 0) return 2;
        // The exit status names the first text that differs: 13 means entry 3. Status 2 is kept
        // for a file that could not be read.
        for (int i = 0; i < n; ++i)
            if (std::strcmp(copies[i], *al_text[i].variable) != 0) return 10 + i;
        return 0;
    });
    EXPECT_EQ(back.status, 0) << r.out << back.err;
}

TEST(TextDump, LongTextsAreCut)
{
    static const char *LONG;
    static std::string text(300, 'x');
    static TextTableEntry table[] = {{"LONG", &LONG, text.c_str()}, {nullptr, nullptr, nullptr}};
    VseRoot root;
    auto r = in_child([&] { return dump_text(table); });
    // Of the 300 characters 110 are written, and the closing quote still follows them.
    EXPECT_EQ(r.out, "LONG            \"" + std::string(110, 'x') + "\"\n");
}

}  // namespace
