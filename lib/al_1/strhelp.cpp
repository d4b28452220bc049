// String helpers of the runtime library.
//
// Owns no state. Every routine that moves or cuts text walks it forwards by
// character, so a ZSS four-byte character (0x9B and three bytes) is moved
// whole or not at all, and a byte 0x20 or 0x9B inside one is never taken for
// a blank or a lead byte. Nothing is written beyond a destination's size and
// nothing is read beyond a text's terminator or length limit.
#include "lib/al_1/strhelp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/path.h"
namespace {

constexpr unsigned char BLANK = 0x20;
constexpr unsigned char ZSS_LEAD = AL_ZSS_LEAD;
// The text system's warning of a text that ends inside a four-byte character.
constexpr int STR_ZSS_INCOMPLETE = 42;

// Length of the text within `length` bytes.
int str_len(const char *text, int length) {
    int n = 0;
    while (n < length && text[n]) n++;
    return n;
}

// Byte length of the character at p when `avail` bytes follow it: 1, 4, or
// 0 for a four-byte character cut by avail or by the text's end.
int str_char_len(const unsigned char *p, int avail) {
    if (avail <= 0) return 0;
    if (*p != ZSS_LEAD) return 1;
    for (int i = 1; i < 4; i++)
        if (i >= avail || p[i] == 0) return 0;
    return 4;
}

// The characters of text[0, len): offset of the first non-blank character,
// end of the last one (behind its last byte), and the end of the whole
// characters (a cut four-byte character at the end is not counted).
struct TextSpan {
    int first = -1;
    int last_end = 0;
    int whole_end = 0;
};

TextSpan str_span(const char *text, int len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    TextSpan span;
    int off = 0;
    while (off < len) {
        int r = str_char_len(u + off, len - off);
        if (r == 0) break;
        if (!(r == 1 && u[off] == BLANK)) {
            if (span.first < 0) span.first = off;
            span.last_end = off + r;
        }
        off += r;
    }
    span.whole_end = off;
    return span;
}

// End of the trailing run of characters that `trim` accepts, walking forward.
template <typename Pred>
char *str_strip_if(char *text, Pred trim) {
    if (!text) return text;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    int len = int(strlen(text));
    int keep = 0, off = 0;
    while (off < len) {
        int r = str_char_len(u + off, len - off);
        if (r == 0) {   // a cut character at the end stays as it is
            keep = len;
            break;
        }
        if (!(r == 1 && trim(u[off]))) keep = off + r;
        off += r;
    }
    text[keep] = '\0';
    return text;
}

}  // namespace

// ---------------------------------------------------------------- alignment

int str_lshift(char *text, int length, char *destination, int size) {
    bool in_place = destination == nullptr;
    if (in_place) {
        destination = text;
        size = length + 1;
    }
    if (size <= 0 || !text) return 0;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    int len = str_len(text, length);
    int lead = 0;
    while (lead < len && u[lead] == BLANK) lead++;

    if (in_place) {
        if (lead == 0) return len;
        memmove(text, text + lead, size_t(len - lead));
        memset(text + len - lead, BLANK, size_t(lead));
        return len;
    }
    // Copy whole characters while they fit in size-1 bytes; reading goes
    // ahead of writing, so a destination equal to the text is safe too.
    int out = 0, off = lead;
    while (off < len) {
        int r = str_char_len(u + off, len - off);
        if (r == 0 || out + r > size - 1) break;
        memmove(destination + out, text + off, size_t(r));
        out += r;
        off += r;
    }
    destination[out] = '\0';
    return out;
}

int str_rshift(char *text, int length, char *destination, int size) {
    bool in_place = destination == nullptr;
    if (in_place) {
        destination = text;
        size = length + 1;
    }
    if (size <= 0 || !text) return 0;
    int len = str_len(text, length);
    TextSpan span = str_span(text, len);
    int end = span.first < 0 ? 0 : span.last_end;   // text without trailing blanks

    if (in_place) {
        if (end == len || end == 0) return len;   // nothing to move (or all blank)
        memmove(text + len - end, text, size_t(end));
        memset(text, BLANK, size_t(len - end));
        return len;
    }
    int width = len < size ? len : size - 1;
    // The longest tail of whole characters that fits the field; a character
    // cut by the field's left edge becomes blanks.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    int start = 0;
    while (start < end && end - start > width) {
        int r = str_char_len(u + start, end - start);
        start += r ? r : 1;
    }
    int n = end - start;
    memmove(destination + width - n, text + start, size_t(n));
    memset(destination, BLANK, size_t(width - n));
    destination[width] = '\0';
    return width;
}

int str_cshift(char *text, int length, char *destination, int size) {
    bool in_place = destination == nullptr;
    if (in_place) {
        destination = text;
        size = length + 1;
    }
    if (size <= 0 || !text) return 0;
    int len = str_len(text, length);
    bool zero_met = len < length;
    TextSpan span = str_span(text, len);
    if (span.first < 0) {
        if (!in_place) destination[0] = '\0';
        return 0;
    }
    // The field: in copy mode the position of a terminator counts as one
    // more field position; in place the terminator is kept where it is.
    int L = zero_met && !in_place ? len + 1 : len;
    int n = span.last_end - span.first;
    int A = std::min(L, size);
    int overflow = L > size ? L - size : 0;
    int text_width = al_text_hooks()->width_n(text + span.first, n);
    int offset;
    if (!overflow)
        offset = (al_text_hooks()->width_n(text, L) - text_width) / 2;
    else
        offset = size <= n ? 0 : (size - text_width) / 2;
    // The last field position is always a blank or the terminator; the text
    // ends before it wherever it fits.
    offset = std::min(offset, A - 1 - n);
    offset = std::max(offset, 0);
    if (in_place && offset == span.first) return 0;

    std::string field(static_cast<size_t>(A), static_cast<char>(BLANK));
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    int at = offset;
    for (int off = span.first; off < span.last_end;) {
        int r = str_char_len(u + off, span.last_end - off);
        if (r == 0 || at + r > A - 1) break;
        memcpy(&field[size_t(at)], text + off, size_t(r));
        at += r;
        off += r;
    }
    if (in_place) {
        memcpy(text, field.data(), size_t(A));
    } else if (size > A) {
        memcpy(destination, field.data(), size_t(A));
        destination[A] = '\0';
    } else {
        memcpy(destination, field.data(), size_t(A - 1));
        destination[A - 1] = '\0';
    }
    return A;
}

// --------------------------------------------------------------------- case

char *str_toupper(char *text) { return al_text_hooks()->to_upper(text, AL_ZSS_MAX_BYTES); }
char *str_tolower(char *text) { return al_text_hooks()->to_lower(text, AL_ZSS_MAX_BYTES); }

// ---------------------------------------------------- numbers and trimming

void ltos(int32_t value, char *buffer) {
    char digits[12];
    int n = 0;
    // Work on the magnitude as unsigned so that the most negative value fits.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    char *out = buffer;
    if (value < 0) *out++ = '-';
    while (n) *out++ = digits[--n];
    *out = '\0';
}

char *strip(char *text) {
    return str_strip_if(text, [](unsigned char c) { return c == BLANK; });
}

char *strip_whitespace(char *text) {
    return str_strip_if(text, [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

// ------------------------------------------------------- lists and positions

char *get_item(const char *text, char *item, int separator) {
    if (!text) return nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    unsigned char *q = reinterpret_cast<unsigned char *>(item);
    const unsigned char sep = static_cast<unsigned char>(separator);
    int backslashes = 0;
    for (;;) {
        unsigned char c = *p;
        if (c == 0) break;
        if (c == ZSS_LEAD) {
            int r = str_char_len(p, 4);
            if (r == 0) {
                // The text ends inside a four-byte character: it is not
                // part of the item.
                al_text_hooks()->warning("get_item", STR_ZSS_INCOMPLETE);
                while (*p) p++;
                break;
            }
            memcpy(q, p, 4);
            q += 4;
            p += 4;
            backslashes = 0;
            continue;
        }
        if (c == sep && backslashes % 2 == 0) {
            *q = 0;
            return const_cast<char *>(reinterpret_cast<const char *>(p + 1));
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        *q++ = c;
        p++;
    }
    *q = 0;
    return const_cast<char *>(reinterpret_cast<const char *>(p + 1));
}

int pos(const char *text, const char *pattern) {
    if (!text || !pattern || !*pattern) return 0;
    const char *hit = strstr(text, pattern);
    return hit ? int(hit - text) + 1 : 0;
}

int rpos(const char *text, const char *pattern) {
    if (!text || !pattern || !*pattern) return 0;
    size_t tl = strlen(text), pl = strlen(pattern);
    if (pl > tl) return 0;
    for (size_t start = tl - pl + 1; start-- > 0;)
        if (memcmp(text + start, pattern, pl) == 0) return int(start) + 1;
    return 0;
}

// --------------------------------------------------------- copies and fills

char *copystr(char *destination, const char *source) {
    size_t n = strlen(source) + 1;
    memcpy(destination, source, n);
    return destination + n;
}

char *fillnstr(char *destination, int count, const char *source) {
    if (count <= 0) return destination;
    size_t n = strlen(source);
    char *out = destination;
    for (int k = 0; k < count; k++) {
        memcpy(out, source, n);
        out += n;
    }
    *out = '\0';
    return out;
}

char *ncopystr(char *destination, const char *source, int count, int terminate) {
    char *out = destination;
    for (int k = 0; k < count; k++) {
        *out = source[k];
        if (!source[k]) break;
        out++;
    }
    if (!terminate) return out;
    *out = '\0';
    return out + 1;
}

void shortcpy(int16_t *destination, const int16_t *source, int count) {
    if (count > 0) memmove(destination, source, size_t(count) * sizeof *destination);
}

void chtype_cpy(uint32_t *destination, const uint32_t *source, int count) {
    if (count > 0) memmove(destination, source, size_t(count) * sizeof *destination);
}

void shortset(int16_t *destination, int16_t value, int count) {
    for (int k = 0; k < count; k++) destination[k] = value;
}

void chtype_set(uint32_t *destination, uint32_t value, int count) {
    for (int k = 0; k < count; k++) destination[k] = value;
}

// ------------------------------------------------------------------- probes

int scanterm(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (!isatty(fd)) continue;
        const char *name = ttyname(fd);
        if (!name) continue;
        size_t end = strlen(name), digits = end;
        while (digits > 0 && isdigit(static_cast<unsigned char>(name[digits - 1]))) digits--;
        int number = 0;
        for (size_t i = digits; i < end && number < 100000; i++) number = number * 10 + (name[i] - '0');
        if (digits > 0 && name[digits - 1] == 'b') return number + 10;
        if (digits > 0 && name[digits - 1] == 'l') return 99;
        return number;
    }
    return 99;
}

void split_prognaam(const char *path, char *name, char *package, char *module) {
    const char *base = al_basename(path);
    strcpy(name, base);
    package[0] = '\0';
    module[0] = '\0';
    if (base[0] == 'O' && strlen(base) >= 5) {
        snprintf(package, 4, "%-3.3s", base + 1);
        snprintf(module, 8, "%-7.7s", base + 4);
    }
}

// ------------------------------------------------------- the text system

namespace {

void str_no_default_locale(void) {}

// The four-byte rule alone: a '%' byte inside 0x9B and three more bytes is
// hidden as 0x01 (or shown again), other bytes are copied.
int str_prep_fmt(char *destination, const char *source, int size, int hide) {
    if (!destination || size <= 0) return -1;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(source ? source : "");
    unsigned char *out = reinterpret_cast<unsigned char *>(destination);
    const unsigned char from = hide ? 0x25 : 0x01, to = hide ? 0x01 : 0x25;
    int off = 0, changed = 0;
    while (off < size - 1 && u[off]) {
        int r = str_char_len(u + off, size - 1 - off);
        if (r == 0) break;
        out[off] = u[off];
        for (int i = 1; i < r; i++) {
            unsigned char b = u[off + i];
            if (b == from) {
                b = to;
                changed++;
            }
            out[off + i] = b;
        }
        off += r;
    }
    out[off] = 0;
    return changed;
}

int str_to_native(char *destination, const char *source) {
    std::snprintf(destination, size_t(AL_ZSS_CONVERT_ROOM), "%s", source ? source : "");
    return 0;
}

int str_width_n(const char *text, int length) { return text ? str_len(text, length) : 0; }

char *str_ascii_case(char *text, int length, bool upper) {
    if (!text) return text;
    unsigned char *u = reinterpret_cast<unsigned char *>(text);
    for (int off = 0; off < length && u[off];) {
        int r = str_char_len(u + off, length - off);
        if (r == 0) break;
        if (r == 1) {
            if (upper && u[off] >= 'a' && u[off] <= 'z') u[off] = static_cast<unsigned char>(u[off] - 32);
            if (!upper && u[off] >= 'A' && u[off] <= 'Z') u[off] = static_cast<unsigned char>(u[off] + 32);
        }
        off += r;
    }
    return text;
}
char *str_to_upper(char *text, int length) { return str_ascii_case(text, length, true); }
char *str_to_lower(char *text, int length) { return str_ascii_case(text, length, false); }

void str_no_warning(const char *, int) {}

const AlTextHooks str_default_text = {
    .set_default_locale = str_no_default_locale,
    .prep_fmt = str_prep_fmt,
    .to_native = str_to_native,
    .width_n = str_width_n,
    .to_upper = str_to_upper,
    .to_lower = str_to_lower,
    .warning = str_no_warning,
};
const AlTextHooks *str_text_hooks = &str_default_text;

}  // namespace

const AlTextHooks *al_set_text_hooks(const AlTextHooks *hooks) {
    const AlTextHooks *previous = str_text_hooks;
    str_text_hooks = hooks ? hooks : &str_default_text;
    return previous;
}

const AlTextHooks *al_text_hooks(void) { return str_text_hooks; }
