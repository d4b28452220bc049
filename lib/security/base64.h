// Base64 codecs with the standard alphabet ("A".."Z", "a".."z", "0".."9",
// "+", "/") and "=" padding, without line breaks.
//
// The buffer codec works on caller memory and decodes tolerantly: every
// character outside the alphabet is skipped. The allocating codec returns
// memory of the runtime allocator (own group, freeable) and is used for byte
// arrays carried in XML text.
#pragma once

#include <cstddef>

// Returns the encoded length 4 * ((count + 2) / 3); writes the characters
// only when text_size is at least that length. Writes no zero byte.
int Base64Encode(const void *bytes, int count, char *text, int text_size);
// Returns the number of bytes the text decodes to; stores at most bytes_size.
int Base64Decode(const char *text, int text_length, void *bytes, int bytes_size);

// New zero-terminated encoded string (free with mal_free), or null when
// bytes is null.
char *al_Base64StringFromByteArray(const void *bytes, int count);
// Decodes text into a new block (free with mal_free) and stores its address
// and length; with a null text it does nothing.
void al_ByteArrayFromBase64String(const char *text, unsigned char **bytes, int *count);
