// Word splitting (see ds_words.h).
#include "mir/ds_link/ds_words.h"

#include <cstring>

namespace {

// A zero byte is in no set.
bool in_set(char c, const char *set) { return c != '\0' && set && std::strchr(set, c) != nullptr; }

// Copies the word at p (up to a separator, terminator or the end), cut to
// the buffer; the position behind the whole word.
const char *copy_word(const char *p, char *word, int size, const char *separators, const char *terminators)
{
    int n = 0;
    // The test comes before the store, so p runs to the end of the word even when word is null or
    // full: with size 4, "abcdef" stores "abc" and the result points behind the f.
    for (; *p && !in_set(*p, separators) && !in_set(*p, terminators); p++)
        if (word && n < size - 1) word[n++] = *p;
    if (word && size > 0) word[n] = '\0';
    return p;
}

}  // namespace

const char *str_get_word(const char *text, char *word, int size, const char *separators, const char *terminators)
{
    // Emptied first, so a null return for null or blank text still leaves a valid empty word.
    if (word && size > 0) word[0] = '\0';
    if (!text) return nullptr;
    const char *p = text;
    while (in_set(*p, separators) && !in_set(*p, terminators)) p++;
    if (!*p) return nullptr;
    p = copy_word(p, word, size, separators, terminators);
    // Returns before any skipping, so the result may point at a separator or at the final zero
    // byte.
    if (!terminators || !*terminators) return p;
    while (in_set(*p, separators) && !in_set(*p, terminators)) p++;
    // Only one terminator is consumed, which keeps empty fields: with ";" as terminator, "a;;b"
    // yields "a", then an empty word, then "b".
    if (in_set(*p, terminators)) return p + 1;
    return *p ? p : nullptr;
}

const char *str_copy_word(const char *text, char *word, int size, const char *separators, const char *terminators)
{
    if (word && size > 0) word[0] = '\0';
    // Empty text is not refused here, because in_set rejects the zero byte; it gives an empty word
    // and returns text itself.
    if (!text || in_set(*text, terminators)) return nullptr;
    return copy_word(text, word, size, separators, terminators);
}

const char *str_start_word(const char *text, const char *separators, const char *terminators)
{
    if (!text) return nullptr;
    const char *p = text;
    while (in_set(*p, separators) && !in_set(*p, terminators)) p++;
    return *p ? p : nullptr;
}

char *str_bstrip(char *text, const char *characters)
{
    if (!text) return text;
    size_t n = std::strlen(text);
    while (n > 0 && in_set(text[n - 1], characters)) text[--n] = '\0';
    return text;
}

const char *str_first_match(const char *text, const char *characters)
{
    if (!text) return nullptr;
    // A match on the last character returns the position of the final zero byte, not null.
    for (const char *p = text; *p; p++)
        if (in_set(*p, characters)) return p + 1;
    return nullptr;
}
