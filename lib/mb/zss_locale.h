// ZSS locales: the locale list, the current locale and the start-up of the
// whole ZSS layer.
//
// A locale names the character set that maps native text to ZSS, the
// operating system's locale, the range bounds of database and form input,
// the right-to-left flag and, once selected, the display width of each set
// number (from "lib/locale/<name>"). The list "lib/zss_locale<release>" is
// read once per process (or found in shared memory) into a hash table keyed
// by name; `ZSSsetlocale` copies one record into `locale`. A name that is not
// in the list selects the built-in ISO-8859-1 locale with the built-in
// one-set table.
//
// Invariants: `locale` is always a copy, never the table record itself, so a
// table in shared memory is only read; names that become part of a path (the
// locale name, the character-set name) are single path components of letters,
// digits and "_.@-", anything else is treated as a missing file.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"
#include "lib/mb/zss_alloc.h"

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

// Bits of ZSSis_shared: what was found in shared memory.
enum ZssSharedBits : int {
    ZSS_SHARED_CHARSETS = 1,
    ZSS_SHARED_LOCALES = 2,
};

// Host byte order, for the Unicode conversions.
enum ZssByteOrder : int {
    ZSS_ORDER_MSB_FIRST = 1,
    ZSS_ORDER_LSB_FIRST = 2,
};

extern ZssLocale locale;       // the current locale (a copy of a table record)
extern int is_iso88591;        // the current locale is ISO-8859-1
extern int zss_keep_warnings;  // warnings stay visible while silenced
extern int zss_host_order;     // ZssByteOrder, set by ZSSinitialize
extern int zss_old_bidi;       // OLD_BIDI was set at start-up

// Functions handed to the enumerators; the record is a table record.
typedef int (*ZssLocaleEnumFunction)(ZssLocale *record, void *arg);
typedef void (*ZssLocaleLoopFunction)(ZssLocale *record);

// ------------------------------------------------------- start-up, selection

int ZSSinitialize(ZssErrorHandler handler);                // 0 or -1
int ZSSsetlocale(const char *name, ZssErrorHandler handler);   // 0 or -1
int ZSSset_default_locale(void);       // 1 switched, 0 already in force
int ZSSreset_default_locale(void);     // 0 left it, -1 not in force

// ---------------------------------------------------------- the locale list

int ZSSread_locales(int to_shared, int verbose);   // 0 or -1
int ZSSload_in_shared_memory(int verbose);         // 0 or -1
ZssLocale *ZSSfind_locale(const char *name);       // table record or null
int ZSSenumerate_locales(ZssLocaleEnumFunction fn, void *arg);
void ZSSloop_locales(ZssLocaleLoopFunction fn);

// ------------------------------------------------------ the current locale

ZssSetInfo *ZSSsetinfo(int n);         // set number 1..set_info_count, else error 37 and null
ZssWideChar ZSSmin(void);
ZssWideChar ZSSmax(void);
ZssWideChar ZSSfmin(void);
ZssWideChar ZSSfmax(void);
ZssWideChar ZSS_1B_min(void);
ZssWideChar ZSS_1B_max(void);
ZssWideChar ZSS_1B_fmin(void);
ZssWideChar ZSS_1B_fmax(void);

// ----------------------------------------------------------------- switches

int ZSSdontreadunicode(void);          // 1
int ZSSenablewarnings(int v);          // v
int ZSSis_shared(void);
int ZSSset_shared(int bits);           // the new bits

// "lib/zss_c<release>" and "lib/zss_locale<release>" into buf; the length.
int GetZssOFilename(char *buf);
int GetZssLocFilename(char *buf);

// ------------------------------------------------- steps of the selection

// Reads "lib/locale/<name>" into the current locale's set information.
int read_fonts(const char *name);
// Converts the native bounds of a new record to ZSS, defaults for the rest.
void check_locale(ZssLocale *record);
// Single-byte locales: the database bounds from the national sort weights.
void AdaptMaxSortValues(void);
// 1 when `name` may stand as one component of a path below the root.
int ZSSis_safe_name(const char *name);
