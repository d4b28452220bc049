// Escape notation of texts and key codes.
//
// Resource values, message texts, key tables and terminal descriptions write
// control characters and other bytes as backslash and caret escapes. This
// module decodes the notation into raw bytes, writes raw bytes back in it, and
// turns a key definition into a 16-bit key code. A four-byte multibyte
// character (a 0x9B byte and three more) is never split by the decoder.
#pragma once

// Decodes `text` into `out` (which must hold strlen(text) + 1 bytes: the
// result is never longer than the text). Returns the number of bytes written
// (terminator not counted); 0 when the text ends inside an escape, the bytes
// decoded before it staying in `out`, terminated.
int make_string(const char *text, char *out);

// As make_string; with `filter` not 0 "\\" decodes to two backslashes and a
// numeric escape of value 0 to the two characters '\' '0', so that the result
// still holds every byte as text. The result is never longer than the text
// either.
int make_string_filtered(const char *text, char *out, int filter);

// Writes raw bytes in escape notation. `mode` is a base (10 "\%d", 8 "\0%o",
// other "\0x%x") plus the levels 100 (blank as itself), 200 (four-byte
// characters copied) and 300 (0x7F and 0x9B..0xFF copied). `max_in` limits
// the input bytes read, `max_out` the output bytes written; -1 means 8192.
// A terminator is added when room is left. Returns the bytes written.
int to_ascii_len(const char *text, char *out, int mode, int max_in, int max_out);
int to_ascii(const char *text, char *out, int mode);

// `to_ascii_len(text, buffer, 108, -1, -1)` into a static 8192-byte buffer
// that the next call overwrites.
char *unctrl_str(const char *text);

// The 16-bit key code of a key definition ("^A", "\e", "f1", "~a", ...).
int make_ascii16(const char *definition);
