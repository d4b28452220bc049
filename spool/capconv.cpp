// Capability text conversions: decimal output and escape decoding.
#include "spool/capconv.h"

#include <cstring>

char *digit_to_str(uint32_t value, char *out)
{
    // Ten places are exactly enough: the largest 32-bit value, 4294967295, has ten digits.
    char digits[10];
    int n = 0;
    // Digits come out lowest first, so they are stored and then copied backwards; testing after
    // the first pass makes 0 print as "0".
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
    return out;
}

// The caller's buffer must hold the larger of width and the digit count, plus the zero byte: 42
// with fill "0" and width 5 gives 00042.
char *formdigit(long value, char *out, const char *fill, int width)
{
    char digits[24];
    unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char pad = fill && *fill ? *fill : ' ';
    for (int i = n; i < width; i++)
        *out++ = pad;
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
    return out;
}

static bool capconv_is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte a backslash and a letter stand for.
static char capconv_letter(char c)
{
    // Setting bit 0x20 folds capitals to small letters, so \N equals \n; this works because
    // make_asc passes letters only.
    switch (c | 0x20) {
    case 'b': return '\b';
    case 'e': return 27;
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return char(c | 0x20);
    }
}

char *make_asc(const char *text, char **cursor)
{
    char *start = *cursor, *out = start;
    const char *p = text;
    while (*p) {
        char c = *p++;
        if (c == '^') {
            if (*p == 0) {
                *out++ = '^';
                break;
            }
            // ^[ gives 91 - 64 = 27. Outside 64 to 95 a caret is written and the character after
            // it is consumed too.
            unsigned char x = static_cast<unsigned char>(*p++);
            *out++ = x >= 64 && x <= 95 ? char(x - 64) : '^';
        } else if (c == '\\' && *p) {
            char x = *p;
            if (x >= '0' && x <= '7') {
                // An octal run may have any length and wraps at 256: \1234 gives 668 % 256 = 156.
                unsigned value = 0;
                while (*p >= '0' && *p <= '7')
                    value = (value * 8 + unsigned(*p++ - '0')) % 256;
                // Decimal digits after the octal run are dropped: \128 yields byte 10 alone.
                while (capconv_is_digit(*p))
                    p++;
                *out++ = char(value);
            } else if (x == '8' || x == '9') {
                // No octal digit starts here: the digit stands for itself.
                *out++ = x;
                p++;
            } else if ((x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z')) {
                *out++ = capconv_letter(x);
                p++;
            } else {
                *out++ = x;
                p++;
            }
        } else {
            *out++ = c;
        }
    }
    // Emptiness is judged by position, since a decoded \0 is a real byte of the result.
    if (out == start)
        return nullptr;
    *out++ = 0;
    *cursor = out;
    return start;
}
