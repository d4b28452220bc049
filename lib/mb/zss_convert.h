// Conversions between native text and ZSS: single characters, strings in
// both directions, fixed-width fields, and the cleaning of text that holds
// characters the locale cannot represent.
//
// A native code is the number formed by the bytes of one native character,
// first byte most significant (A4 A2 is 0xA4A2). Every conversion goes
// through the allocations of the current locale's set (or of the set named
// by number, the `_id` forms); in an ISO-8859-1 locale native and one-byte
// ZSS codes are the same and the string forms copy bytes.
//
// Invariants: an operation with an output size never writes past it; when
// the text does not fit it reports error 41 and returns -1, with what fitted
// left in place and terminated where the operation terminates. Operations
// without an output size take ZSS_CONVERT_ROOM as theirs: their buffers must
// hold that many bytes (or wide characters). Failures: -1 no room, -2 a
// four-byte ZSS character cut off, -3 a character without counterpart, all
// reported through zss_error.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

enum : int {
    // Output size of the forms that take none (bytes, or wide characters,
    // terminator included).
    ZSS_CONVERT_ROOM = ZSS_MAX_BYTES + 1,
};

// ------------------------------------------------------- single characters

ZssWideChar ZSSextwc2zsswc_id(uint32_t c, int n);   // ZSS code, or 0 after error 30
ZssWideChar ZSSextwc2zsswc(uint32_t c);
uint32_t ZSSzsswc2extwc(ZssWideChar z);              // native code, or 0 after error 30
int ZSSzsswc2extmbs_id(char *buf, ZssWideChar z, int n);   // bytes, -1 (30), 0 (38)
int ZSSzsswc2extmbs(char *buf, ZssWideChar z);
int ZSSextwc2extmbs(char *buf, uint32_t c);                // bytes, -1 (29), 0 (38)
int ZSSis_extmbs_leadbyte(int b);

// ------------------------------------------------------ native to ZSS strings

int ZSSextmbs_n2zssmbs_n_id(char *dst, const char *src, int len, int room, int cont, int n);
int ZSSextmbs_n2zssmbs_n(char *dst, const char *src, int len, int room, int cont);
int ZSSextmbs_n2zssmbs(char *dst, const char *src, int len);
int ZSSextmbs_n2zssmbs_n_nonull(char *dst, const char *src, int len, int width, int cont);
int ZSSextmbs2zsswcs_n(ZssWideChar *w, const char *src, int n);   // w holds n+1
int ZSSextmbs2zsswcs(ZssWideChar *w, const char *src);
int ZSSextmbs2zssmbs(char *dst, const char *src);
int ZSSextmbs2zssmbs_n(char *dst, const char *src, int kind, int n);
int ZSSextmbs2extwcs_n(uint32_t *w, const char *src, int n);      // w holds n
int ZSSextmbs2extwcs(uint32_t *w, const char *src);
int ZSSextwcs2extmbs_n(char *dst, const uint32_t *w, int room);
int ZSSextwcs2extmbs(char *dst, const uint32_t *w);

// ------------------------------------------- long conversions in many pieces

// One conversion of a long text through set n in many calls (a file line by
// line): the set's lookups are made once for all the pieces instead of once
// per call. Each call gives what ZSSextmbs_n2zssmbs_n_id or
// ZSSzssmbs_n2extmbs_n_id gives for the same piece, with the same reports.
// A conversion is valid while the set's allocations stay as they were when
// it was opened.
struct ZssConversion;
ZssConversion *ZSSconversion_open(int n);
void ZSSconversion_close(ZssConversion *c);
int ZSSconv_extmbs_n2zssmbs_n(ZssConversion *c, char *dst, const char *src, int len, int room, int cont);
int ZSSconv_zssmbs_n2extmbs_n(ZssConversion *c, char *dst, const char *src, int n, int room);

// ------------------------------------------------------ ZSS to native strings

int ZSSzssmbs_n2extmbs_n_id(char *dst, const char *src, int n, int room, int m);
int ZSSzssmbs_n2extmbs_n(char *dst, const char *src, int n, int room);
int ZSSzssmbs2extmbs_n(char *dst, const char *src, int room);
int ZSSzssmbs2extmbs(char *dst, const char *src);
int ZSSzsswcs2extmbs(char *dst, const ZssWideChar *w);
int ZSSzsswcs2extmbs_n(char *dst, const ZssWideChar *w, int n);
int ZSSzsswcs2extwcs(uint32_t *out, const ZssWideChar *w);
int ZSSzsswcs2extwcs_n(uint32_t *out, const ZssWideChar *w, int n);   // out holds n+1
int ZSSzssmbs_n2extmbs_n_nonull(char *dst, const char *src, int n, int width, int cont);
int ZSSzssmbs_nb2extmbs_nb_id(char *dst, const char *src, int *n, int room, int m);
int ZSSzssmbs_nb2extmbs_nb(char *dst, const char *src, int *n, int room);

// ------------------------------------------------------------------ cleaning

int ZSSextmbs_clean(char *s, int len);
int ZSSzssmbs_clean(char *s, int n);
