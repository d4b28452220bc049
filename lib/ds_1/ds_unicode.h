// Conversions between ZSS text and UTF-8 / UCS-2 for the Unicode mode of the
// display protocol.
//
// They follow the text system's rules for a one-byte (ISO 8859-1) locale:
// one-byte ZSS codes are Latin-1, the line-drawing codes 0x80-0x8A are the
// box-drawing characters, 0xA4 is the euro sign, a placeholder character is a
// space; other four-byte characters have no Unicode form here.
//
// Every function writes at most `room` bytes, terminates its output when room
// is left, and returns the bytes written (terminator excluded) or -1.
#pragma once

int ds_zss_to_utf8(char *out, int room, const char *zss, int n);
int ds_utf8_to_zss(char *out, int room, const char *utf8, int n);
// UCS-2 units least significant byte first.
int ds_zss_to_ucs2le(char *out, int room, const char *zss, int n);
int ds_ucs2le_to_zss(char *out, int room, const char *ucs2, int n);
