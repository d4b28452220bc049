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
