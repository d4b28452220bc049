// Escape notation of texts and key codes (see escape.h).
//
// The decoder never writes more bytes than it reads (except the filtered
// form, which doubles at most), so callers size the output after the input.
// All bytes are handled as unsigned; a 0x9B lead byte and its three
// followers travel together in both directions.
#include "lib/al_1/escape.h"

#include <cstdio>
#include <cstdlib>

static constexpr unsigned char ESC_ZSS_LEAD = 0x9B;
// Replaces a negative max_in or max_out and also sizes the buffer of unctrl_str. The two uses must
// stay equal, because to_ascii_len called with -1 may write this many bytes.
static constexpr int ESC_DEFAULT_LIMIT = 8192;

using uchar = unsigned char;

// The byte a letter escape stands for, or -1 when the letter is none.
static int esc_letter_value(uchar c)
{
    // Letters match in either case here, while make_ascii16 takes only the lower-case ones.
    switch (c) {
    case 'b': case 'B': return 8;
    case 't': case 'T': return 9;
    case 'n': case 'N': return 10;
    case 'v': case 'V': return 11;
    case 'f': case 'F': return 12;
    case 'r': case 'R': return 13;
    case 'e': case 'E': return 27;
    case 's': case 'S': return 32;
    case '\\': return '\\';
    case '^': return '^';
    default: return -1;
    }
}

static int esc_digit(uchar c, int base)
{
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    // A digit too large for the base counts as no digit, so '8' ends an octal number and stays in
    // the text: "\018" gives byte 1 and then '8'.
    return d < base ? d : -1;
}

// Reads up to `max_digits` digits of `base` at *p; advances *p past them.
static long esc_read_number(const uchar *&p, int base, int max_digits)
{
    long value = 0;
    // With no digit at all the value is 0 and p does not move, so "\0" alone is a zero byte. The
    // limit decides where a number ends: with two hex digits, "\0x414" is 'A' followed by '4'.
    for (int n = 0; n < max_digits; ++n) {
        int d = esc_digit(*p, base);
        if (d < 0)
            break;
        value = value * base + d;
        ++p;
    }
    return value;
}

// Decodes a numeric escape whose first character (after the backslash) is
// at p, with the digit limits of the text notation. p is advanced.
static int esc_numeric_text(const uchar *&p)
{
    // A leading 0 selects octal, "0x" hexadecimal, any other digit decimal. Up to three octal
    // digits follow the 0, so "\0101" is 65. Values beyond a byte wrap: "\0777" gives 255 and
    // "\300" gives 44.
    if (*p == '0') {
        ++p;
        if (*p == 'x') {
            ++p;
            return static_cast<int>(esc_read_number(p, 16, 2));
        }
        return static_cast<int>(esc_read_number(p, 8, 3) & 0xFF);
    }
    return static_cast<int>(esc_read_number(p, 10, 3) % 256);
}

// Each turn of the loop takes one character or escape and writes no more bytes than it consumed,
// with or without the filter. Callers rely on this when they size out, so a new escape form must
// keep to it.
static int esc_decode(const char *text, char *out_text, bool filter)
{
    if (out_text == nullptr)
        return 0;
    const uchar *p = reinterpret_cast<const uchar *>(text ? text : "");
    uchar *out = reinterpret_cast<uchar *>(out_text);
    uchar *start = out;
    int result = -1;   // -1 while decoding goes on

    while (result < 0 && *p) {
        uchar c = *p;
        if (c == '\\') {
            uchar n = p[1];
            if (n == 0) {
                result = 0;   // the text ends inside an escape
                break;
            }
            // esc_numeric_text expects p on the first digit and leaves it behind the last one
            // used, so this branch must not advance p again.
            if (n >= '0' && n <= '9') {
                p += 1;
                int v = esc_numeric_text(p);
                // Without the filter the zero byte itself goes into out, and strlen of the result
                // then falls short of the returned count. The two characters written here fit,
                // since the shortest such escape, "\0", is two characters long.
                if (v == 0 && filter) {
                    *out++ = '\\';
                    *out++ = '0';
                } else {
                    *out++ = static_cast<uchar>(v);
                }
                continue;
            }
            int v = esc_letter_value(n);
            if (v >= 0) {
                if (n == '\\' && filter)
                    *out++ = '\\';
                *out++ = static_cast<uchar>(v);
                p += 2;
                continue;
            }
            // Unknown escape: drop the backslash, read the character normally.
            p += 1;
            // The next turn cannot see a backslash or caret here, as both are letter escapes. It
            // finds a plain byte, or a 0x9B lead byte that still takes its three followers along.
            continue;
        }
        if (c == '^') {
            // The low five bits of the next byte make the control character: "^A" and "^a" both
            // give 1, "^[" gives 27. A caret at the end of the text fails like a lone backslash.
            if (p[1] == 0) {
                result = 0;
                break;
            }
            *out++ = p[1] & 0x1F;
            p += 2;
            continue;
        }
        if (c == ESC_ZSS_LEAD) {
            // result stays -1, so the count decoded so far is returned, unlike the 0 for a cut
            // escape. The tests stop at the first zero byte and so never read past the terminator.
            if (p[1] == 0 || p[2] == 0 || p[3] == 0)
                break;   // an incomplete character ends the decoding
            for (int i = 0; i < 4; ++i)
                *out++ = *p++;
            continue;
        }
        *out++ = c;
        ++p;
    }
    *out = 0;
    return result == 0 ? 0 : static_cast<int>(out - start);
}

int make_string(const char *text, char *out)
{
    return esc_decode(text, out, false);
}

int make_string_filtered(const char *text, char *out, int filter)
{
    return esc_decode(text, out, filter != 0);
}

// Each turn writes one input byte, or one four-byte character, in the first form that applies:
// letter escape, caret form, the byte itself, then a number.
int to_ascii_len(const char *text, char *out_text, int mode, int max_in, int max_out)
{
    if (out_text == nullptr)
        return 0;
    if (text == nullptr)
        text = "";
    if (max_in < 0)
        max_in = ESC_DEFAULT_LIMIT;
    if (max_out < 0)
        max_out = ESC_DEFAULT_LIMIT;
    int level = 0;
    // Splits mode into level and base: 108 gives level 1 and base 8, 310 gives level 3 and base
    // 10.
    while (mode >= 100) {
        mode -= 100;
        ++level;
    }
    const int base = mode;

    const uchar *in = reinterpret_cast<const uchar *>(text);
    uchar *out = reinterpret_cast<uchar *>(out_text);
    int nin = 0, nout = 0;

    auto put2 = [&](uchar a, uchar b) {
        out[nout++] = a;
        out[nout++] = b;
    };

    while (nin < max_in && in[nin] != 0 && nout < max_out) {
        uchar c = in[nin];
        int left = max_out - nout;
        char letter = 0;
        switch (c) {
        case 8: letter = 'b'; break;
        case 9: letter = 't'; break;
        case 10: letter = 'n'; break;
        case 11: letter = 'v'; break;
        case 12: letter = 'f'; break;
        case 13: letter = 'r'; break;
        case 27: letter = 'e'; break;
        case ' ': letter = level >= 1 ? 0 : 's'; break;
        case '\\': letter = '\\'; break;
        case '^': letter = '^'; break;
        default: break;
        }
        if (letter && left >= 2) {
            put2('\\', static_cast<uchar>(letter));
            ++nin;
            continue;
        }
        if (c < 32) {
            // This leaves the loop, so no half escape is written. A tab with one byte of room also
            // ends here, because its letter form needs two.
            if (left < 2)
                break;   // a control character has no one-byte form
            put2('^', static_cast<uchar>(c + 64));
            ++nin;
            continue;
        }
        if (c <= 126) {
            out[nout++] = c;
            ++nin;
            continue;
        }
        // Must come before the level 3 rule, which also covers 0x9B and would copy the lead byte
        // without its followers.
        if (level >= 2 && c == ESC_ZSS_LEAD) {
            if (nin + 4 > max_in || left < 4 || in[nin + 1] == 0 || in[nin + 2] == 0 ||
                in[nin + 3] == 0)
                break;
            for (int i = 0; i < 4; ++i)
                out[nout++] = in[nin++];
            continue;
        }
        if (level >= 3 && (c < 0x80 || c > 0x9A)) {
            out[nout++] = c;
            ++nin;
            continue;
        }
        // Only bytes from 127 up get here, so the number has two hex digits or three octal or
        // decimal ones, exactly the limits of esc_numeric_text. A digit that follows is therefore
        // not drawn into the escape: 0x9B and '1' become "\02331" in octal and decode back to
        // both.
        char esc[16];
        int n;
        if (base == 10)
            n = std::snprintf(esc, sizeof esc, "\\%d", c);
        else if (base == 8)
            n = std::snprintf(esc, sizeof esc, "\\0%o", c);
        else
            n = std::snprintf(esc, sizeof esc, "\\0x%x", c);
        for (int i = 0; i < n && nout < max_out; ++i)
            out[nout++] = static_cast<uchar>(esc[i]);
        ++nin;
    }
    if (nout < max_out)
        out[nout] = 0;
    return nout;
}

int to_ascii(const char *text, char *out, int mode)
{
    return to_ascii_len(text, out, mode, -1, -1);
}

char *unctrl_str(const char *text)
{
    static char buffer[ESC_DEFAULT_LIMIT];
    to_ascii_len(text, buffer, 108, -1, -1);
    buffer[ESC_DEFAULT_LIMIT - 1] = 0;   // a full buffer gets no terminator
    return buffer;
}

// A plain character or a function key ("f1".."f20", "F1".."F20").
static int esc_key_plain(const uchar *p)
{
    // "f1" gives 1024 and "f20" 1043, "F1" gives 1044 and "F20" 1063. A lone letter, or a number
    // above 20, yields the letter's own code: "f25" is 102.
    if ((p[0] == 'f' || p[0] == 'F') && p[1] != 0) {
        int n = std::atoi(reinterpret_cast<const char *>(p + 1));
        if (n >= 0 && n <= 20)
            return (p[0] == 'f' ? 1023 : 1043) + n;
        return p[0];
    }
    return p[0];
}

int make_ascii16(const char *definition)
{
    const uchar *p = reinterpret_cast<const uchar *>(definition);
    if (p == nullptr || *p == 0)
        return 0;
    if (*p == '^')
        return p[1] & 0x1F;
    if (*p == '~') {
        if (p[1] == 0)
            return 0;
        // "~a" gives 0x800 + 97 = 2145 and "~f1" gives 3072. Escapes are not decoded after the
        // tilde.
        return (0x800 + esc_key_plain(p + 1)) & 0xFFFF;
    }
    if (*p == '\\') {
        const uchar *q = p + 2;
        switch (p[1]) {
        case 'e': return 27;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 's': return 32;
        case 't': return 9;
        case 'v': return 11;
        case '\\': return '\\';
        case '^': return '^';
        case '0':
            // The digit limits are wider than in texts because a key code has 16 bits: "\0x1F4"
            // gives 500. Larger values keep their low 16 bits, so "\70000" gives 4464.
            if (*q == 'x') {
                ++q;
                return static_cast<int>(esc_read_number(q, 16, 4) & 0xFFFF);
            }
            return static_cast<int>(esc_read_number(q, 8, 6) & 0xFFFF);
        default:
            if (p[1] >= '1' && p[1] <= '9') {
                q = p + 1;
                return static_cast<int>(esc_read_number(q, 10, 5) & 0xFFFF);
            }
            return 0;
        }
    }
    return esc_key_plain(p);
}
