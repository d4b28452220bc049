// The tokenizer the stand-ins' statement rewriters share: literals and
// quoted names are single tokens, copied byte for byte, so that no rewrite
// ever reaches inside them; comments become blanks.
#ifndef PLATFORM_ESQL_SQLTOKEN_H
#define PLATFORM_ESQL_SQLTOKEN_H

#include <string>
#include <string_view>
#include <vector>

namespace sqltok {

enum class Tok { Word, Number, String, Quoted, Punct };

struct Token {
    Tok kind;
    std::string_view text;
    bool space_before;   // blanks or a comment came before it
    int depth;           // parentheses around it
};

struct TokenizeOptions {
    bool brace_comments = true;   // {...} is a comment (the embedded dialect's)
};

bool is_word_start(unsigned char c);
bool is_word_char(unsigned char c);
// a equals the lower-case b without regard to the case of a.
bool lower_eq(std::string_view a, std::string_view b);
// The end of a quoted token starting at i (quote q, doubled inside), or npos.
size_t quoted_end(std::string_view s, size_t i, char q);
// 0, or -1 when a literal, quoted name or comment is not closed. Comments
// (-- and /* */, and {...} when the options say so) are dropped.
int tokenize(std::string_view s, std::vector<Token> &out, TokenizeOptions opt = {});
bool is_word(const Token &t, std::string_view lower);
bool is_punct(const Token &t, char c);
// The kept tokens, one blank where blanks or comments were. extra[i], when
// not empty, replaces token i or, starting with a blank, follows it.
std::string join(const std::vector<Token> &toks, const std::vector<bool> &keep,
                 const std::vector<std::string> &extra);

}  // namespace sqltok

#endif
