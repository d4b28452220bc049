// ZSS strings and wide characters: the system's own text encoding.
//
// A ZSS multibyte string is a zero-terminated byte string in which every byte
// other than 0x00 and 0x9B is one character and 0x9B opens a four-byte
// character (0x9B b1 b2 b3, value 0x9B000000 + b1<<16 + b2<<8 + b3). Its wide
// form is an array of 32-bit values ended by 0. This module decodes, encodes,
// measures, copies, searches, indexes and changes the case of both forms.
//
// Invariants: a four-byte character is never split: the three bytes after a
// 0x9B are read only while they are there, so a string that ends inside one
// is an error (-2, or the stated null/0 result), never a read past its end;
// every operation with an output size terminates its output or returns -1.
// Only character classes and case consult the current locale.
#pragma once

#include <cstdint>

// One character of the wide form; values below 256 are one-byte characters.
typedef uint32_t ZssWideChar;
// The multibyte form (documentation name of the `char *` arguments below).
typedef char *ZssMultibyteString;

enum : uint32_t {
    ZSS_LEAD = 0x9B,                 // opens a four-byte character
    ZSS_LINE_FIRST = 0x80,           // line-drawing codes 0x80-0x8A
    ZSS_LINE_LAST = 0x8A,
    ZSS_FORMAT_FIRST = 0x8B,         // format codes 0x8B-0x9A
    ZSS_FORMAT_LAST = 0x9A,
    ZSS_PLACEHOLDER_FIRST = 0x9B9C9D00u,  // placeholders: one column, a space elsewhere
    ZSS_PLACEHOLDER_LAST = 0x9B9C9DFFu,
    ZSS_MAX_BYTES = 32767,           // default bound of the unbounded forms
};

// Result codes of the text system (see zss_alloc.h for the reports).
enum : int {
    ZSS_ERR_ROOM = -1,        // no room
    ZSS_ERR_INCOMPLETE = -2,  // incomplete four-byte character
    ZSS_ERR_NO_COUNTERPART = -3,
};

inline bool ZSSis_placeholder(ZssWideChar c) {
    return c >= ZSS_PLACEHOLDER_FIRST && c <= ZSS_PLACEHOLDER_LAST;
}

// ------------------------------------------------------ decoding, encoding

ZssWideChar ZSSmbs2wc(const char *s);
const char *ZSSmbnext(const char *s);
inline char *ZSSmbnext(char *s) { return const_cast<char *>(ZSSmbnext(const_cast<const char *>(s))); }
int ZSSmbs2wcs(ZssWideChar *w, const char *s);
int ZSSmbs2wcs_n(ZssWideChar *w, const char *s, int n);
int ZSSmbs_n2wcs_n(ZssWideChar *w, const char *s, int nbytes, int room);
int ZSSwc2mbs(char *buf, ZssWideChar c);
int ZSSwcs2mbs(char *buf, const ZssWideChar *w);
int ZSSwcs_n2mbs(char *buf, const ZssWideChar *w, int n);
int ZSSwcs2mbs_n(char *buf, const ZssWideChar *w, int room);
int ZSSwcs_n2mbs_n(char *buf, const ZssWideChar *w, int n, int room);

// ------------------------------------------------------------------ lengths

int ZSSmblen_n(const char *s, int n);
int ZSSmblen(const char *s);
int ZSSwclen(const ZssWideChar *w);
int ZSSwcs_bytes(const ZssWideChar *w);
int ZSSisASCII(const char *s, int n);

// ------------------------------------------------- equality, search, copies

int ZSSmbseq(const char *s1, const char *s2);
int ZSSmbseq_n(const char *s1, const char *s2, int n);
int ZSSwcseq(const ZssWideChar *w1, const ZssWideChar *w2);
const ZssWideChar *ZSSstrchr_wc(const ZssWideChar *w, ZssWideChar c);
inline ZssWideChar *ZSSstrchr_wc(ZssWideChar *w, ZssWideChar c) {
    return const_cast<ZssWideChar *>(ZSSstrchr_wc(const_cast<const ZssWideChar *>(w), c));
}
const char *ZSSstrchr_mb(const char *s, const char *m);
inline char *ZSSstrchr_mb(char *s, const char *m) {
    return const_cast<char *>(ZSSstrchr_mb(const_cast<const char *>(s), m));
}
const char *ZSSstrchr_ch(const char *s, ZssWideChar c);
inline char *ZSSstrchr_ch(char *s, ZssWideChar c) {
    return const_cast<char *>(ZSSstrchr_ch(const_cast<const char *>(s), c));
}
ZssWideChar *ZSSwcscpy(ZssWideChar *d, const ZssWideChar *w);
ZssWideChar *ZSSwcscpy_n(ZssWideChar *d, const ZssWideChar *w, int n);
ZssWideChar *ZSSwcsset(ZssWideChar *w, ZssWideChar c, int n);
ZssWideChar *ZSSwcsstrip(ZssWideChar *w);
int ZSSmbs_replicate(char *buf, ZssWideChar c, int len);

// -------------------------------------------------------- indexing by char

int ZSSmbs_index_off(const char *s, int len, int n);
ZssWideChar ZSSmbs_index_wc(const char *s, int len, int n);
const char *ZSSmbs_index_mb(const char *s, int len, int n);
inline char *ZSSmbs_index_mb(char *s, int len, int n) {
    return const_cast<char *>(ZSSmbs_index_mb(const_cast<const char *>(s), len, n));
}

// ------------------------------------------------------- classes and case

int ZSSwc_isspace(ZssWideChar c);
int ZSSwc_isdigit(ZssWideChar c);
int ZSSwc_isupper(ZssWideChar c);
int ZSSwc_islower(ZssWideChar c);
ZssWideChar ZSSwc_tolower(ZssWideChar c);
ZssWideChar ZSSwc_toupper(ZssWideChar c);
char *ZSSstr_tolower(char *s, int n);
char *ZSSstr_toupper(char *s, int n);
int ZSSisvalidwc(ZssWideChar c);

// ------------------------------------------------------------ printf formats

int ZSSprep_fmt(char *dst, const char *src, int n, int hide);
