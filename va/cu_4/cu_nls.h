// National character tables as the table editor writes them: the names of
// the 256 internal codes, the escaped form of a byte sequence (shown in the
// editor and written to the file) and the writing of a whole table file.
//
// Invariants: whatever nls_escape writes, the table reader (get_tr_tbl)
// decodes back to the same bytes in every number mode; a table file is
// replaced only by a complete, closed copy (a failed write keeps the old
// one).
#pragma once

#include <cstdint>
#include <string>

#include "lib/al_1/keytab.h"

// Number modes of the editor; NLS_NUMERIC is a bit on top of one of them.
enum NlsModes { NLS_DECIMAL = 1, NLS_OCTAL = 2, NLS_HEX = 4, NLS_NUMERIC = 0x10 };

constexpr int NLS_NAME_MAX = 14;   // characters of a table name

// One code of a table being edited: its bytes and its character-set number.
struct NlsEntry {
    std::string bytes;
    int32_t set = 0;
};

// The name of an internal code (empty for the control codes 0-31).
const char *nls_char_name(int code);

// A number as the file writes it: "\%d", "\0%o" or "\0x%x" by the mode.
std::string nls_number(int value, int mode);
// The escaped form of a sequence; in numeric mode every byte as a number.
std::string nls_escape(const std::string &bytes, int mode);
// Decodes an escaped text (the file's field syntax) into bytes.
std::string nls_unescape(const std::string &text);

// Table names are one path component: not empty, no '/', no leading '.'.
bool nls_name_ok(const char *name);

// The text of a table file: the header with the table name, date (ctime
// form, ending with a newline) and user, then one line per code 32-127 and
// 155-255 that is neither empty nor the identity.
std::string nls_file_text(const NlsEntry table[256], const char *name, const char *date,
                          const char *user, int mode);
// The first code whose line the reader, which takes KEYTAB_FILE_MAX bytes,
// would cut or not reach; -1 when the whole text loads.
int nls_first_lost_code(const std::string &text);

// Writes `text` to `path` through a new file in the same folder that is
// renamed over the old one once complete and closed; 0 or an errno value
// (the old file is then unchanged).
int nls_write_file(const std::string &path, const std::string &text);

// A loaded table (from get_tr_tbl) as editable entries; null gives empty ones.
void nls_from_table(const KeyTable *table, NlsEntry out[256]);
