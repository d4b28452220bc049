// Collation of ZSS text: the weight of one character under the current
// locale, the string comparisons the rest of the system uses, and the two
// forms of sort key (32-bit weights, and fixed-length byte keys).
//
// Three kinds of locale: ISO-8859-1 (and the built-in locale in force before
// any selection), where the ISO 8859 comparisons run on the ZSS bytes; other
// one-byte locales, where a character weighs the national sort weight of its
// native byte; multibyte locales, where it weighs its native code moved to
// the top of 32 bits, so that weights compare the native byte sequences.
//
// Invariants: weights are compared unsigned; only a terminator weighs 0 (a
// character without native form weighs its own ZSS value), so different
// strings never compare equal because one of them holds such a character.
// A byte key holds, per character, the weight in its shortest byte form
// (nothing for line-drawing and format codes in multibyte locales) and is
// padded with the first byte of the key of the space in the current locale.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

uint32_t ZSSwc_weight(ZssWideChar c);
int ZSSwc_charcmp(ZssWideChar c1, ZssWideChar c2);          // -1, 0, 1

int ZSSmbs_strcmp(const char *s1, const char *s2);
int ZSSmbs_strncmp(const char *s1, const char *s2, int n);
// Strings of len1 and len2 bytes, which a terminator may end earlier.
int ZSSmbs_Strcmp(const char *s1, const char *s2, int len1, int len2);
// Strings of exactly len1 and len2 bytes; terminators are characters.
int ZSSmbs_strcmp_len(const char *s1, const char *s2, int len1, int len2);
int ZSSmbs_strcmp_with_padding(const char *s1, int len1, const char *s2, int len2);
int ZSSmbs_strequal_with_padding(const char *s1, int len1, const char *s2, int len2);

// Weights of the characters of the first n bytes of s into keys (at most
// room of them), then a 0 element: keys holds room + 1. The weights written.
int ZSSzss_xfrm(const char *s, int n, uint32_t *keys, int room);
// Byte key of exactly room bytes, no terminator: 0, -1 key too small, -2 a
// four-byte character cut off.
int ZSSmbs_n2weights_n_nonull(const char *s, char *key, int len, int room);
