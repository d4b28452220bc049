// The shared tokenizer: literals and quoted names stay whole, comments go,
// and braces are comments only where the dialect says so.
#include <gtest/gtest.h>

#include "platform/esql/sqltoken.h"

using namespace sqltok;

TEST(SqlToken, BracesAreCommentsOnlyWhenAsked)
{
    std::vector<Token> t;
    ASSERT_EQ(tokenize("select {x} a /* y */ from t -- z", t), 0);
    std::vector<bool> keep(t.size(), true);
    EXPECT_EQ(join(t, keep, std::vector<std::string>(t.size())), "select a from t");
    t.clear();
    ASSERT_EQ(tokenize("select {x} a", t, TokenizeOptions{false}), 0);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_TRUE(is_punct(t[1], '{'));
}

TEST(SqlToken, LiteralsAndQuotedNamesAreSingleTokens)
{
    std::vector<Token> t;
    ASSERT_EQ(tokenize("x = 'it''s -- {a}' and \"g\"\"h\".n", t), 0);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[2].kind, Tok::String);
    EXPECT_EQ(t[2].text, "'it''s -- {a}'");
    EXPECT_EQ(t[4].kind, Tok::Quoted);
    EXPECT_TRUE(is_word(t[3], "and"));
    EXPECT_EQ(tokenize("select 'open", t), -1);
    EXPECT_EQ(tokenize("select /* open", t), -1);
}
