// The VM's message table and its translation (see mir_txt.h).
#include "mir/mir/mir_txt.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "lib/al_1/altext.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"

#define MIR_TEXT_DEFINE(code, text) const char *code = text;
MIR_TEXTS(MIR_TEXT_DEFINE)
#undef MIR_TEXT_DEFINE

#define MIR_TEXT_ENTRY(code, text) {#code, &code, text},
TextTableEntry mir_txt[] = {MIR_TEXTS(MIR_TEXT_ENTRY){nullptr, nullptr, nullptr}};
#undef MIR_TEXT_ENTRY

static constexpr size_t mir_text_count = sizeof mir_txt / sizeof mir_txt[0] - 1;
// The processed defaults, to tell a translation from a default and to go
// back to the default when a translation is refused.
static const char *mir_defaults[mir_text_count];

// The argument kinds a format consumes, one letter per argument: 'i' an int
// (also a '*' width or precision), 'l' a long, 'L' a long long, 'f' a
// double, 'F' a long double, 's' a text, 'p' a pointer. False for %n and
// for a conversion this notation does not know.
static bool mir_text_signature(const char *format, std::string &kinds)
{
    kinds.clear();
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // Flags, width, precision; a star takes an int argument.
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        for (; *p && (std::strchr("0123456789.*$", *p)); ++p)
            if (*p == '*') kinds += 'i';
        int longs = 0;
        bool long_double = false, size_like = false;
        for (; *p && std::strchr("hlLqjzt", *p); ++p) {
            if (*p == 'l') ++longs;
            else if (*p == 'L') long_double = true;
            else if (*p == 'q' || *p == 'j') longs = 2;
            else if (*p == 'z' || *p == 't') size_like = true;
        }
        if (!*p) return false;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            kinds += size_like ? 'l' : longs >= 2 ? 'L' : longs == 1 ? 'l' : 'i';
            break;
        case 'c': kinds += 'i'; break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            kinds += long_double ? 'F' : 'f';
            break;
        case 's': kinds += 's'; break;
        case 'p': kinds += 'p'; break;
        default: return false;   // %n and anything unknown
        }
    }
    return true;
}

int mir_text_conversions_match(const char *original, const char *translation)
{
    std::string want, got;
    if (!original || !translation) return 0;
    if (!mir_text_signature(original, want) || !mir_text_signature(translation, got)) return 0;
    return want == got ? 1 : 0;
}

void init_mir_text(void)
{
    init_text_array(mir_txt);
    for (size_t i = 0; i < mir_text_count; ++i) mir_defaults[i] = *mir_txt[i].variable;
}

int init_messages(void)
{
    if (!mir_defaults[0]) init_mir_text();
    int result = read_text_file(mir_txt, "mr", static_cast<unsigned char>(user_info.language));
    for (size_t i = 0; i < mir_text_count; ++i) {
        const char *now = *mir_txt[i].variable;
        if (now == mir_defaults[i] || mir_text_conversions_match(mir_defaults[i], now)) continue;
        log_mesg(__FILE__, __LINE__, "init_messages", LOG_DEST_FILE,
                 "message %s: the translation \"%.200s\" does not take the arguments of \"%s\"; "
                 "the default stays",
                 mir_txt[i].key, now, mir_defaults[i]);
        *mir_txt[i].variable = mir_defaults[i];
    }
    return result;
}

void dump_mir_text(void) { dump_text(mir_txt); }
