// The system's two reversible scramblers. The password scrambler turns a
// short password into a printable text of fixed length (a seed character
// and a body) that differs from call to call, and back. The source
// scrambler makes a text buffer unreadable in place, keyed on the file's
// name, and marks it in the top bits of its first four bytes.
//
// Invariants: the constants below and the generator of lib/al_1/random.h
// are the same in every program of every installation: texts scrambled
// elsewhere must read back.
#pragma once

#include <cstddef>

// Characters of a scrambled password (seed character and body), without the zero byte.
inline constexpr int VORN_CRYPT_LENGTH = 32;
// Characters of the body: the longest padded clear text.
inline constexpr int VORN_CRYPT_BODY = VORN_CRYPT_LENGTH - 1;

// Writes the scrambled form (VORN_CRYPT_LENGTH characters and a zero byte)
// into scrambled; 0, or -1 when the padded clear text does not fit (nothing
// is written then).
int vorn_encrypt(const char *clear, char *scrambled);
// Writes the clear text (at most VORN_CRYPT_BODY characters and a zero
// byte) into clear.
void vorn_decrypt(const char *scrambled, char *clear);
// The chained form: 2 * VORN_CRYPT_LENGTH characters and a zero byte in
// out; 0, or -1 (out empty) when one of the scrambles is refused.
int vorn_encrypt64(const char *clear, const char *scrambled, char *out);

// Mode 1 scrambles, mode 2 unscrambles, in place; 1 when the buffer changed.
int scrpt(unsigned char *buffer, long length, const char *file_name, int mode);
// 1 when length is more than four and the buffer carries the mark.
int scrptd(const unsigned char *buffer, long length);
// Combines count bytes with the scramble table, walking it backward from start.
void scrpt_mem(unsigned char *buffer, int start, long count);
