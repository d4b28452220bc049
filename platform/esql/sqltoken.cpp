// The shared tokenizer of the stand-ins' statement rewriters.
#include "platform/esql/sqltoken.h"

#include <cctype>

namespace sqltok {


// Bytes from 0x80 up count as letters, so a UTF-8 name stays one word. A '$' continues a word but
// cannot start one: a leading '$' becomes a Punct token.
bool is_word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// b is compared as it stands, so an upper-case letter in b matches nothing.
bool lower_eq(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// The end of a quoted token starting at i (quote q, doubled inside), or npos.
size_t quoted_end(std::string_view s, size_t i, char q)
{
    for (size_t j = i + 1; j < s.size(); j++) {
        if (s[j] != q) continue;
        // Two quotes in a row stand for one inside the text: 'it''s' from position 0 skips the
        // pair at 3 and 4 and returns 7.
        if (j + 1 < s.size() && s[j + 1] == q) {
            j++;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

// Tokens are appended to out, and their texts are views into s, so the characters of s must
// outlive them. After -1, out still holds the tokens read before the unclosed part.
int tokenize(std::string_view s, std::vector<Token> &out, TokenizeOptions opt)
{
    bool space = false;
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            space = true;
            i++;
            continue;
        }
        if (c == '{' && opt.brace_comments) {
            size_t e = s.find('}', i);
            if (e == std::string_view::npos) return -1;
            i = e + 1;
            space = true;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            size_t e = s.find('\n', i);
            i = e == std::string_view::npos ? s.size() : e + 1;
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string_view::npos) return -1;
            i = e + 2;
            space = true;
            continue;
        }
        size_t start = i;
        Tok kind;
        if (c == '\'' || c == '"') {
            size_t e = quoted_end(s, i, static_cast<char>(c));
            if (e == std::string_view::npos) return -1;
            i = e;
            kind = c == '\'' ? Tok::String : Tok::Quoted;
        } else if (is_word_start(c)) {
            while (i < s.size() && is_word_char(static_cast<unsigned char>(s[i]))) i++;
            kind = Tok::Word;
        } else if (std::isdigit(c)) {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) i++;
            kind = Tok::Number;
        } else {
            i++;
            kind = Tok::Punct;
            // Lowering the depth before the push, and raising it after the push of '(', gives both
            // parentheses the outer depth: a(b) yields 0, 0, 1, 0.
            if (c == ')') depth--;
        }
        out.push_back({kind, s.substr(start, i - start), space, depth});
        if (kind == Tok::Punct && c == '(') depth++;
        space = false;
    }
    return 0;
}

bool is_word(const Token &t, std::string_view lower)
{
    return t.kind == Tok::Word && lower_eq(t.text, lower);
}

bool is_punct(const Token &t, char c)
{
    return t.kind == Tok::Punct && t.text.size() == 1 && t.text[0] == c;
}

// extra[i], when not empty, replaces token i (a kept token) or, starting
// with a blank, follows it.
std::string join(const std::vector<Token> &toks, const std::vector<bool> &keep,
                 const std::vector<std::string> &extra)
{
    // keep and extra need an entry for each token, since they are indexed by token number.
    std::string out;
    bool pending = false;
    for (size_t i = 0; i < toks.size(); i++) {
        // A blank before a dropped token is carried to the next kept one, so words around a gap do
        // not run together.
        pending = pending || toks[i].space_before;
        if (!keep[i]) continue;
        if (!out.empty() && pending) out += ' ';
        const std::string &x = extra[i];
        if (x.empty()) out += toks[i].text;
        else if (x[0] == ' ') out += std::string(toks[i].text) + x;
        else out += x;
        pending = false;
    }
    return out;
}

}  // namespace sqltok
