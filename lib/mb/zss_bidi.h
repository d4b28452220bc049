// Bidirectional text: the reordering of a ZSS string from logical order into
// display order for right-to-left locales, in a reduced form of the phases
// of the Unicode Bidirectional Algorithm (explicit levels from a paragraph
// level of 1, weak types, neutral types, implicit levels, reordering and
// mirroring), and the table of bidirectional categories it reads.
//
// Invariants: the category table in use is sorted by first code and its
// ranges do not overlap; a code in no range is other neutral. Display escape
// sequences and format codes keep level 0 and are never moved.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

enum ZssBidiCategory : int8_t {
    ZSS_BIDI_NONE = -1,   // a neutral run whose sides agree on no direction
    ZSS_BIDI_L = 0,
    ZSS_BIDI_R = 1,
    ZSS_BIDI_EN = 2,
    ZSS_BIDI_ES = 3,
    ZSS_BIDI_ET = 4,
    ZSS_BIDI_AN = 5,
    ZSS_BIDI_CS = 6,
    ZSS_BIDI_B = 7,
    ZSS_BIDI_SS = 8,
    ZSS_BIDI_WS = 9,
    ZSS_BIDI_ON = 10,
};

struct ZssBidiRange {
    ZssWideChar first, last;
    int8_t category;
};

enum : int { ZSS_BIDI_MAX_CHARS = 8192, ZSS_BIDI_MAX_LEVEL = 15 };

// The switch of the display functions is the user setting `unicode_l2d`
// (lib/al_1/user.h): 1 uses ZSSbidi_reverse_zssmbs.

// Prepares the category table for the current locale: the number of ranges
// of a table built for it, or the locale's bidirectional flag when the
// default table is kept.
int ZSSbidi_init(void);
// dst (as many bytes as the first len bytes of src, and a terminator) gets
// the display order of src.
void ZSSbidi_reverse_zssmbs(char *dst, const char *src, int len);

// The category of one character in the table in use.
int ZSSbidi_category(ZssWideChar c);
// The resolved embedding levels of n wide characters (at most
// ZSS_BIDI_MAX_CHARS) before reordering; the characters handled.
int zss_bidi_levels(const ZssWideChar *w, int n, uint8_t *levels);
