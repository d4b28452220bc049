// String helpers of the runtime library: alignment of a text in a fixed-width
// field, case, number to text, trimming, separated lists, substring positions,
// bounded copies, cell fills and two small environment probes.
//
// Texts are zero-terminated byte strings that may hold ZSS four-byte
// characters (0x9B and three bytes); alignment and list splitting never cut
// such a character in two and never read its bytes past the end of the text.
// Functions with a destination size never write beyond it.
#pragma once

#include <cstdint>

// ZSS texts: 0x9B opens a four-byte character.
inline constexpr unsigned char AL_ZSS_LEAD = 0x9B;
// Default bound of the text system's unbounded forms.
inline constexpr int AL_ZSS_MAX_BYTES = 32767;
// Room of a conversion to the native encoding (the bound and its terminator).
inline constexpr int AL_ZSS_CONVERT_ROOM = AL_ZSS_MAX_BYTES + 1;

// The multibyte text system's services the runtime uses (lib/mb), installed
// by the text system wherever a program links it, before main. Without them
// texts are single bytes of the C locale: no default locale is set, a
// format's four-byte characters are still kept whole, widths count one per
// byte, case changes only ASCII letters, the native form is the text itself
// and warnings are not reported.
struct AlTextHooks {
    void (*set_default_locale)(void);
    // Hides (hide 1) or shows again (hide 0) the '%' bytes inside four-byte
    // characters of a printf format: as ZSSprep_fmt.
    int (*prep_fmt)(char *destination, const char *source, int size, int hide);
    // The text in the native encoding, into AL_ZSS_CONVERT_ROOM bytes: >= 0, or < 0.
    int (*to_native)(char *destination, const char *source);
    int (*width_n)(const char *text, int length);     // display width of the first bytes
    char *(*to_upper)(char *text, int length);
    char *(*to_lower)(char *text, int length);
    void (*warning)(const char *name, int number);   // a text system warning of that number
};
// Installs the services (kept by pointer; null: the defaults); returns the previous ones.
const AlTextHooks *al_set_text_hooks(const AlTextHooks *hooks);
// The services in force.
const AlTextHooks *al_text_hooks(void);

// Alignment. A null destination aligns in place (size = length + 1); a size
// of 0 or less does nothing and gives 0.
int str_lshift(char *text, int length, char *destination, int size);
int str_rshift(char *text, int length, char *destination, int size);
int str_cshift(char *text, int length, char *destination, int size);

// Case of the whole text, in place, through the ZSS case tables; return text.
char *str_toupper(char *text);
char *str_tolower(char *text);

// Decimal text of a signed 32-bit value; buffer needs 12 bytes.
void ltos(int32_t value, char *buffer);
char *strip(char *text);             // trailing spaces (0x20)
char *strip_whitespace(char *text);  // trailing white space

// Copies the next item of a separated list into item (which needs room for
// the rest of the text and its terminator) and returns the position behind
// the separator, or behind the text's terminator when the text ended.
char *get_item(const char *text, char *item, int separator);
int pos(const char *text, const char *pattern);
int rpos(const char *text, const char *pattern);

char *copystr(char *destination, const char *source);
char *fillnstr(char *destination, int count, const char *source);
char *ncopystr(char *destination, const char *source, int count, int terminate);
void shortcpy(int16_t *destination, const int16_t *source, int count);
void chtype_cpy(uint32_t *destination, const uint32_t *source, int count);
void shortset(int16_t *destination, int16_t value, int count);
void chtype_set(uint32_t *destination, uint32_t value, int count);

// Number of the terminal on descriptors 0-2, 99 when none.
int scanterm(void);
// name needs room for the base name of path; package 4 and module 8 bytes.
void split_prognaam(const char *path, char *name, char *package, char *module);
