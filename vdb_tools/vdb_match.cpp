// Wildcard matching of table names ("xqadv2*", "xqadv2??", "[^a-c]x"):
// "*" any run, "?" one character, brackets a set with ranges and "^" for
// its complement, "\" makes the next pattern character literal.
#include "vdb_tools/vdb_tools.h"

static int Star(const char *text, const char *pattern);

// Text and pattern advance in step, one text character per pattern element; a bracket set leaves p
// on its closing bracket for the loop to step over.
static int DoMatch(const char *text, const char *p)
{
    for (; *p; ++text, ++p) {
        // Once the text is used up only a star can still match, so "ab" fails "ab?" but passes
        // "ab*".
        if (*text == 0 && *p != '*') return 0;
        switch (*p) {
        case '\\':
            ++p;
            if (*p == 0) return 0;
            if (*text != *p) return 0;
            break;
        case '?':
            break;
        case '*':
            return Star(text, p + 1);
        case '[': {
            bool reverse = p[1] == '^';
            if (reverse) ++p;
            bool matched = false;
            int last = 256;
            for (++p; *p && *p != ']'; last = static_cast<unsigned char>(*p), ++p) {
                // A range needs both ends: a "-" first or last in the set is a plain character.
                // For "[a-c]" last holds 'a' and p moves on to 'c'.
                if (*p == '-' && last != 256 && p[1] && p[1] != ']') {
                    ++p;
                    unsigned char c = static_cast<unsigned char>(*text);
                    if (c >= last && c <= static_cast<unsigned char>(*p)) matched = true;
                } else if (*p == *text) {
                    matched = true;
                }
            }
            // A set without its closing bracket matches nothing, even a complemented one.
            if (*p != ']') return 0;
            if (matched == reverse) return 0;
            break;
        }
        default:
            if (*text != *p) return 0;
        }
    }
    return *text == 0;
}

static int Star(const char *text, const char *pattern)
{
    if (*pattern == 0) return 1;
    for (; *text; ++text)
        if (DoMatch(text, pattern)) return 1;
    // The empty rest is tried too, which lets "a**" match "a".
    return DoMatch(text, pattern);
}

int wildmat(const char *text, const char *pattern)
{
    if (!text || !pattern) return 0;
    return DoMatch(text, pattern);
}
