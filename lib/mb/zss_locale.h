// ZSS locales: the current locale record and the switches that the string
// functions read.
//
// This first version holds the process state only: `locale` is zero until a
// locale is selected (no name, multibyte rules, built-in character set), so
// the string functions behave as in the built-in ISO-8859-1 locale for every
// one-byte character and give four-byte characters no class.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

// Display width of one set number of the current locale.
struct ZssSetInfo {
    char *name;
    int32_t width;     // columns of one character, above 0
    int32_t bidi;      // 1 for 8859-6/8859-8 fonts, else -1
};

enum ZssLocaleFlags : int32_t {
    ZSS_LOCALE_RTL = 0x01,          // right-to-left locale
    ZSS_LOCALE_SINGLE_BYTE = 0x02,  // every native character is one byte
};

struct ZssLocale {
    ZssLocale *link;                // chain link of the locale table
    int32_t charset_number;
    char *name;
    char *nls_locale;
    char *charset_name;
    ZssSetInfo *set_infos;
    int32_t set_info_count;
    int32_t internal_factor;
    int32_t database_factor;
    ZssWideChar db_min, db_max, forms_min, forms_max;
    ZssWideChar db_min_1b, db_max_1b, forms_min_1b, forms_max_1b;
    int32_t locale_flags;
    uint32_t ext_db_min, ext_db_max, ext_forms_min, ext_forms_max;
    uint32_t ext_db_min_1b, ext_db_max_1b, ext_forms_min_1b, ext_forms_max_1b;
};

extern ZssLocale locale;       // the current locale (a copy of a table record)
extern int is_iso88591;        // the current locale is ISO-8859-1
extern int zss_keep_warnings;  // warnings stay visible while silenced

// v non-zero keeps warnings visible in silent stretches; returns v.
int ZSSenablewarnings(int v);
