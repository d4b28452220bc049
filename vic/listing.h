// The assembler listing: one readable line (or block) per instruction of the
// code buffer, with names taken from the compiler's tables.
//
// It owns the listing stream while it is open. After a compilation the
// tables hold every name; after reading an object they hold the names the
// object carries, or "<%d>" names.
#pragma once

#include <cstdint>

struct Stream;

// Opens the listing `vic.output_name` and writes its first line; a failure
// ends the compile with "Can't open output file '%s'.". 0 on success.
int open_assembler();
// Prints every instruction of the code buffer (`vic.code_buffer` up to
// `vic.code_write`). Nothing without a stream.
void write_assembler(Stream *stream);
// Closes the listing ("Generated: '%s' Readable Instructions" in verbose mode).
void close_assembler();
// Prints the instruction at `code` (inside `vic.code_buffer`) and returns its
// length in bytes.
int print_instruction(const unsigned char *code, Stream *stream);

// Set by the object tools: the tables come from an object file, and a
// symbol, function or string the code names but the tables lack is listed
// as its number or offset in brackets instead of ending the run.
extern int vic_listing_read_object;

// The listing stream while it is open, else null.
Stream *vic_listing_stream();
