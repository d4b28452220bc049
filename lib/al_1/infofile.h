// Capability description files of terminals and printers: comma-separated
// entries of boolean, numeric, string and key capabilities, one file per
// device type in the subdirectory named after the type's first letter.
//
// The reader fills tables its caller owns: each table names the capabilities
// the caller understands and where each value goes. Invariants: a value is
// stored only when it fits its area (4095 bytes for a string, 255 for a key);
// an include chain ends, with a logged error, at a cycle or at
// INFO_MAX_INCLUDE_DEPTH nested files.
#pragma once

#include <cstdint>

// One capability of a caller's table; a null name ends the table. The value
// word is, by table: booleans an int32_t *, numbers an int16_t *, strings a
// char ** (set to a permanent copy, or null), keys the key string itself
// (replaced by a permanent copy).
struct InfoFileEntry {
    const char *name;
    void *value;
};

constexpr int INFO_FILE_MAX = 8191;         // bytes of a file that are read
constexpr int INFO_STRING_MAX = 4095;       // longest string capability
constexpr int INFO_KEY_MAX = 255;           // longest key capability
constexpr int INFO_MAX_INCLUDE_DEPTH = 16;  // files open in one include chain

// Reads the description "dir/<first letter>/name" into the tables (any may
// be null): 1 when the file was read, 0 when it could not be opened (or the
// name is not one path component). quiet suppresses the unknown-entry
// messages; keep_escapes is handed to the escape decoder.
int read_info_file(const char *dir, const char *name, InfoFileEntry *booleans,
                   InfoFileEntry *numbers, InfoFileEntry *strings, InfoFileEntry *keys,
                   int keep_escapes);
int read_info_file_part(const char *dir, const char *name, InfoFileEntry *booleans,
                        InfoFileEntry *numbers, InfoFileEntry *strings, InfoFileEntry *keys,
                        int quiet, int keep_escapes);

// Every entry that has a value, as "%-15s %s\n" on standard error.
void print_strings(const InfoFileEntry *strings);
void print_keys(const InfoFileEntry *keys);
void print_numbers(const InfoFileEntry *numbers);
void print_bools(const InfoFileEntry *booleans);
