// ISO 8859 one-byte tables: case partners and the space and digit classes of
// byte values, starting with ISO 8859-1 (Latin-1).
//
// First version: the built-in tables only (no national table files yet); the
// space and digit classes hold their defaults from the start.
#pragma once

#include <cstdint>

extern unsigned char iso8859_upper[256];   // upper-case form, 0 for non-letters
extern unsigned char iso8859_lower[256];   // lower-case form, 0 for non-letters
extern uint8_t iso8859_space[32];          // 256-bit set
extern uint8_t iso8859_digit[32];          // 256-bit set

int iso_islower(int c);
int iso_isupper(int c);
int iso_isspace(int c);
int iso_isdigit(int c);
int iso_toupper(int c);
int iso_tolower(int c);
