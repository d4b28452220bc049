// Unicode for the ZSS layer: the per-set mapping tables between native codes
// and UCS-2, and the conversions between ZSS text, native text, UCS-2 and
// UTF-8 that go through them.
//
// A table file holds exactly 65535 entries of 16 bits, most significant byte
// first, no header (entry i belongs to code i, 0 to 0xFFFE). In memory a
// loaded table has 65536 host-order entries, so that every 16-bit index,
// 0xFFFF included, is inside it (entry 0xFFFF is always 0: no mapping).
// In a native-to-Unicode table 0xFFFF marks a lead byte of a two-byte native
// character, whose entry is then at lead * 256 + second byte.
//
// UTF-8 is read as RFC 3629 defines it, with one addition: C0 80 is the
// system's own form of the zero unit. Overlong forms, surrogates, bad or
// missing continuation bytes and sequences that run past the input's bound
// or into a zero byte are invalid (-1). A valid four-byte sequence is a
// character outside UCS-2: it has no counterpart (-3, or -1 where an
// operation has no -3) and is never cut to 16 bits.
//
// Results: the bytes written, or -1 (invalid UTF-8, unmappable character,
// missing table, no room for a four-byte character), -2 (a four-byte ZSS
// character cut off), -3 (a Unicode character without native form).
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"
#include "lib/mb/zss_locale.h"

enum : int {
    UNI_TABLE_ENTRIES = 65535,            // entries of a table file
    UNI_TABLE_FILE_BYTES = 2 * 65535,     // 131070
    UNI_TABLE_MEMORY_ENTRIES = 65536,     // entries of a loaded table
    UNI_LEAD_MARK = 0xFFFF,               // native-to-Unicode: a lead byte
    // Room of the path buffer handed to UNIread_mapping_table: an override
    // from UNI_2_NAT / NAT_2_UNI longer than this (terminator included) is
    // not used.
    UNI_PATH_ROOM = 256,
    ZSS_UTF8_STACK_AREA = 8192,           // UTF-8 work areas up to this use the stack
};

// `order` of the UCS-2 operations: 0 the host's byte order, else a
// ZssByteOrder (zss_locale.h).

// The tables in use (null when none is loaded).
extern uint16_t *pNat2Uni;
extern uint16_t *pUni2Nat;

// Loads "<path>" below the installation root into pUni2Nat (direction 1) or
// pNat2Uni (other directions); 0 or -1. `path` must hold UNI_PATH_ROOM bytes:
// an environment override is copied into it.
int UNIread_mapping_table(char *path, int to_shared, int verbose, int direction);

// ------------------------------------------------------- ZSS and UTF-8

int ZSSzssmbs_n2utf8_n(char *out, const char *s, int room, int n, int zero_as_two);
int ZSSutf8_n2zssmbs_n(char *out, const char *u, int room, int n);
int ZSSutf82zssmbs_n(char *out, const char *u, int room);
int ZSSutf8_n2zssmbs(char *out, const char *u, int n);
int ZSSutf82zssmbs(char *out, const char *u);

// ---------------------------------------------------- UCS-2 and UTF-8
// UCS-2 buffers are byte areas of 16-bit units; counts and rooms are bytes.

// The bytes written; never negative, and not cut to 16 bits.
int ZSSunicode_n2utf8_n(char *out, const void *w, int room, int n, int zero_as_two,
                        int order);
int ZSSunicode_n2utf8(char *out, const void *w, int n, int zero_as_two, int order);
int ZSSunicode2utf8_n(char *out, const void *w, int room, int zero_as_two, int order);
int ZSSunicode2utf8(char *out, const void *w, int zero_as_two, int order);

int ZSSutf8_n2unicode_n_utf8count(void *w, const char *u, int room, int n, int ignored,
                                  int order, int *used);
int ZSSutf8_n2unicode_n(void *w, const char *u, int room, int n, int ignored, int order);
int ZSSutf82unicode_n(void *w, const char *u, int room, int ignored, int order);
int ZSSutf8_n2unicode(void *w, const char *u, int n, int ignored, int order);
int ZSSutf82unicode(void *w, const char *u, int ignored, int order);

// ------------------------------------------------------ ZSS and UCS-2

int ZSSzssmbs_n2unicode_n(void *w, const char *s, int room, int n, int order);
int ZSSunicode_n2zssmbs_n(char *out, const void *w, int room, int n, int order);

// --------------------------------------------------- native and UCS-2

int ZSSextmbs_n2unicode_n(void *w, const char *t, int room, int n, int order);
int ZSSunicode_n2extmbs_n(char *out, const void *w, int room, int n, int order);

// --------------------------------------------------------- one unit

// UTF-8 of one unit (given in `order`) into out (3 bytes of room); bytes.
int _unicode2utf8(uint16_t unit, char *out, int zero_as_two, int order);
// Decodes one sequence of at most `left` bytes; the unit is stored in
// `order`. Bytes taken, -1 invalid, -3 a valid four-byte sequence.
int _utf82unicode(const char *p, int left, uint16_t *unit, int order);
