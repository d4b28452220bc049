// ISO 8859 one-byte fast paths: five process-wide 256-entry tables (upper
// case, lower case, sort weight, space and digit) that a one-byte locale uses
// for case, classes and collation instead of the character-set tables.
//
// The tables start with the ISO 8859-1 (Latin-1) values; `init_iso` applies
// a locale's table file from "lib/nlsinf" on top of what earlier calls left.
#pragma once

#include <cstdint>

extern unsigned char iso8859_upper[256];       // upper-case form, 0 for non-letters
extern unsigned char iso8859_lower[256];       // lower-case form, 0 for non-letters
extern unsigned char iso8859_sort_table[256];  // collation weight of each byte
extern uint8_t iso8859_space[32];              // 256-bit set
extern uint8_t iso8859_digit[32];              // 256-bit set

// ------------------------------------------------------- character functions

int iso_islower(int c);
int iso_isupper(int c);
int iso_isspace(int c);
int iso_isdigit(int c);
int iso_toupper(int c);
int iso_tolower(int c);
int iso_weight(int c);
int iso_charcmp(int a, int b);
int set_iso_weight(int c, int w);
int set_iso_lower(int c, int l);
int set_iso_upper(int c, int u);
void set_iso_space(int c, int on);
void set_iso_digit(int c, int on);

// ------------------------------------------------ comparisons by sort weight

int iso_strcmp(const char *a, const char *b);
int iso_strncmp(const char *a, const char *b, int n);
int iso_strcmp_len(const char *a, const char *b, int n, int len);
int iso_Strcmp(const char *a, const char *b, int n, int len);
int iso_stricmp(const char *a, const char *b);
int iso_strcmp_ignore_space(const char *a, const char *b);
int iso_strcmp_len_ignore_space(const char *a, const char *b, int n);

// ------------------------------------------------------------------ loading

// Applies the national table file of locale `name` (or the shift and sort
// fallbacks); the first call also sets the default space and digit sets.
void init_iso(const char *name);
// Sets the default space and digit bits; the other tables are left alone.
void init_iso_defaults(void);
