// Key translation tables: for each one-byte character code, the byte
// sequence that stands for it at a device (what a terminal sends for a
// national key, what a printer needs for a character) and an optional
// character-set number; and the key-link tables an input reader uses to
// recognise those sequences and map them back to codes.
//
// Invariants: sequences are byte strings with a length (a zero byte inside
// one is data); every key-link list is sorted by its sequences' bytes and no
// sequence in a list is a prefix of another.
#pragma once

#include <cstdint>

// One code of a loaded table; no sequence: length 0 and a null pointer.
struct KeyTableEntry {
    int16_t length;
    char *bytes;
    int32_t set;
};

// A loaded table: one block of the runtime allocator (own group, freed with
// mal_free by the caller), the 256 entries followed by their bytes.
struct KeyTable {
    KeyTableEntry entries[256];
};

struct KeyLinkNode {
    KeyLinkNode *next;
    char *bytes;
    int16_t length;
    int16_t code;
};

constexpr int KEYTAB_FILE_MAX = 8091;   // bytes of a table file that are read

// Loads the table file `name` (one path component); null when no file opens.
KeyTable *get_tr_tbl(const char *name);
// Loads the table and enters its sequences into the key-link tables (single
// for one-byte sequences, multi for longer ones, 256 heads each); 0, or -1
// when the table cannot be loaded.
int load_input_tables(const char *name, KeyLinkNode **single, KeyLinkNode **multi);
// The same for a table already loaded (it stays the caller's).
void cvt_tr_table_to_keylink_tables(const KeyTable *table, KeyLinkNode **single,
                                    KeyLinkNode **multi);
// Enters one sequence; a sequence equal to or a prefix of one already in
// the list (or the other way round) is logged and left out.
void link_key(KeyLinkNode **heads, const char *bytes, int length, int code);
