// Word splitting: words, fields ended by terminators, and words cut to the
// buffer they are copied into.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mir/ds_link/ds_words.h"

namespace {

// Runs the word functions on literal strings and checks two results together: the word copied into
// the caller's buffer and the returned pointer to the text behind it. The first test walks a table
// of cases through str_get_word, while the others call their functions directly. A null return
// means that no text is left to read, which differs from an empty word with text still behind it.
struct Case {
    const char *text;
    const char *separators, *terminators;
    int size;
    const char *word;
    const char *rest;   // nullptr: none
};

TEST(Words, GetWordFindsWordsAndFields)
{
    const Case cases[] = {
        {"  abc, def", " \t", ",", 64, "abc", " def"},
        {"abc def", " ", ",", 64, "abc", "def"},
        {"abc  ,def", " ", ",", 64, "abc", "def"},
        {",def", " ", ",", 64, "", "def"},          // an empty field
        {"abc", " ", ",", 64, "abc", nullptr},
        {"   ", " ", ",", 64, "", nullptr},
        {"abc def", " ", "", 64, "abc", " def"},    // no terminators: right behind the word
        {"abcdefgh ij", " ", ",", 4, "abc", "ij"},  // cut to the buffer, the rest skipped
        {"abcdefgh", " ", ",", 1, "", nullptr},
    };
    for (const Case &c : cases) {
        char word[65];
        // The fill makes stray writes visible. The largest size is 64, so word[c.size] is at most
        // index 64, the last of the 65 bytes.
        std::memset(word, 'x', sizeof word);
        const char *rest = str_get_word(c.text, word, c.size, c.separators, c.terminators);
        EXPECT_STREQ(word, c.word) << c.text;
        if (c.rest) EXPECT_STREQ(rest ? rest : "(none)", c.rest) << c.text;
        else EXPECT_EQ(rest, nullptr) << c.text;
        // Nothing written behind the buffer.
        EXPECT_EQ(word[c.size], 'x') << c.text;
    }
}

TEST(Words, CopyWordStartsAtTheFirstCharacter)
{
    char word[8];
    // Unlike str_get_word, this returns the place where the word stopped, with the separator still
    // in front.
    EXPECT_STREQ(str_copy_word("ab cd", word, int(sizeof word), " ", ","), " cd");
    EXPECT_STREQ(word, "ab");
    EXPECT_STREQ(str_copy_word(" ab", word, int(sizeof word), " ", ","), " ab");
    EXPECT_STREQ(word, "");
    EXPECT_EQ(str_copy_word(",ab", word, int(sizeof word), " ", ","), nullptr);
    EXPECT_EQ(str_copy_word(nullptr, word, int(sizeof word), " ", ","), nullptr);
    // Size 5 holds four characters and the terminating zero; "efghijkl" is skipped up to the
    // comma.
    EXPECT_STREQ(str_copy_word("abcdefghijkl,", word, 5, " ", ","), ",");
    EXPECT_STREQ(word, "abcd");
}

TEST(Words, StartStripAndMatch)
{
    EXPECT_STREQ(str_start_word("  ,a", " ", ","), ",a");
    EXPECT_STREQ(str_start_word("  a", " ", ","), "a");
    EXPECT_EQ(str_start_word("   ", " ", ","), nullptr);
    char a[] = "word   ", b[] = "    ";
    // Text of blanks alone strips to an empty string, not to null.
    EXPECT_STREQ(str_bstrip(a, " "), "word");
    EXPECT_STREQ(str_bstrip(b, " "), "");
    EXPECT_STREQ(str_first_match("key=value", "=:"), "value");
    EXPECT_EQ(str_first_match("key", "=:"), nullptr);
}

}  // namespace
