// The where-used list (-u) and the not-used reports.
//
// The where-used table holds one entry per referenced outside thing (include
// file, table, field, domain, message, ...) and the file that references it;
// it exists only with -u and is written once at the end of the compile.
// The not-used warnings and the reachability of functions from "main" work
// on the symbol table and are independent of -u.
#pragma once

#include <cstdint>

#include "vic/state.h"

enum WhereUsedKind : int32_t {
    WU_INCLUDE = 1,
    WU_TABLE = 2,
    WU_FIELD = 3,
    WU_DOMAIN = 4,
    WU_MESSAGE = 5,
    WU_QUESTION = 6,
    WU_SESSION = 7,
    WU_MENU = 8,
    WU_CHART = 9,
    WU_LIBRARY = 10,
    // Parameter kind only: the previous argument's entry is language-dependent.
    WU_LANGUAGE = 108,
};

struct WhereUsedEntry {
    const char *file;        // file in which the reference occurs
    const char *name;        // the referenced name (table key)
    int32_t kind;            // WhereUsedKind
    uint8_t language;        // 1: written with "|lang"
    WhereUsedEntry *hash_next;
};

// Creates the where-used table (with -u) and installs the front end's
// recording hooks (`vic_where_used_fn`, `vic_where_used_hook`). The driver
// calls it once after the options are read and before the sources are;
// without -u nothing is recorded. Through the hooks the kind 108 marks the
// entry recorded just before as language-dependent.
void vic_where_used_init();

// Records a reference made in the current file: the entry, or null when the
// kind is not in the where-used mask, -u is off, or the current file is a
// standard include ("vic_..."). The name is copied.
WhereUsedEntry *where_used(const char *name, int kind);
WhereUsedEntry *look_wused(const char *name, int kind, const char *file);
// The query compiler's callback for tables (2) and fields (3) of embedded SQL.
void vic_sql_where_used(const char *name, int kind);
// Records every library object of `vic.dll_list` with kind 10.
void update_where_used_dlls();
// Writes the file `vic.whereused_file` (with -u): includes first, then the rest.
void print_where_used();

// The not-used warnings, after the source is parsed.
void check_not_used();
// Marks "main" and what it reaches used; 1 when a function of the
// function-use list stays unreachable, else 0.
int check_fun_not_used();
// Marks a function and everything it calls, directly or not, used.
void make_fun_used(CompilerSymbol *function);
