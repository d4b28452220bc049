// Character-set table and the lookups over it.
//
// The text system knows each character set as a list of allocations: ranges
// of native codes with the arithmetic that turns them into ZSS codes and
// back. `zss` points at the table in use and `curset` at the current locale's
// set; until a compiled table is loaded both name the built-in one-set table
// (set 0 "ISO88591": native, ZSS and intrinsic codes 1 to 255).
//
// Three codes describe one character of an allocation: its native code c
// (first..last), its intrinsic code (its position in the font `setno`) and
// its ZSS code (intrinsic + store). Ranges of one set never overlap in any of
// the three codes, so every lookup is a binary search with a unique match.
#pragma once

#include <cstdint>

#include "lib/mb/zss.h"

enum ZssConversionKind : uint8_t {
    ZSS_CONV_NONE = 0,
    ZSS_CONV_SUB = 1,
    ZSS_CONV_ADD = 2,
    ZSS_CONV_AND = 3,
    ZSS_CONV_OR = 4,
    ZSS_CONV_EXPR = 5,
};

// One contiguous range of native codes and how it maps to ZSS codes.
struct ZssAllocation {
    uint32_t first, last;                     // native codes, inclusive
    uint32_t zss_first, zss_last;             // ZSS codes of first and last
    uint32_t intrinsic_first, intrinsic_last; // intrinsic codes of first and last
    int16_t bytes;                            // native bytes of these characters
    int16_t setno;                            // set-information entry (from 1)
    uint32_t store;                           // ZSS base: 0 or 0x9B000000 + store
    uint8_t in_kind, out_kind;                // ZssConversionKind
    uint32_t in_operand, out_operand;
    char *in_text, *out_text;                 // expressions of kind 5
    void *in_compiled, *out_compiled;         // compiled expressions (memory only)
};

struct ZssCharacterSet {
    int32_t number;
    char *name;
    char *description;
    ZssAllocation *allocations;       // ascending by first native code
    ZssAllocation **by_zss_code;      // ascending by ZSS code
    ZssAllocation **by_font_code;     // ascending by setno, intrinsic code
    int32_t allocation_count;
    uint32_t max_bytes;               // longest native character, 0..4
    uint32_t set_flags;               // bit 0: used by a right-to-left locale
};

enum { ZSS_SET_SLOTS = 256 };

struct ZssSetTable {
    ZssCharacterSet *sets[ZSS_SET_SLOTS];
    int32_t count;
};

// What a character is in its set: 12 bytes, fields in this order.
struct ZssCharInfo {
    int16_t setno;            // font (set-information entry) of the character
    int16_t intrinsic_bytes;  // 1 when the intrinsic code is below 256, else 2
    uint32_t intrinsic;
    uint32_t native;
};
static_assert(sizeof(ZssCharInfo) == 12);

// Called per allocation by ZSSenum_charset: native range and its ZSS codes;
// returning 0 stops the enumeration.
typedef int (*ZssEnumFunction)(uint32_t first, uint32_t last, ZssWideChar zss_first,
                               ZssWideChar zss_last);

extern ZssSetTable *zss;          // the table in use
extern ZssCharacterSet *curset;   // the current locale's set (may be null)

// The built-in one-set table (set 0 "ISO88591") that the default locale
// installs; it is never changed.
ZssSetTable *ZSSbuiltin_table(void);

// ------------------------------------------------------ allocation arithmetic

uint32_t calc_ext_intrinsic(uint32_t c, const ZssAllocation *a);   // native -> intrinsic
uint32_t calc_in(uint32_t c, const ZssAllocation *a);              // native -> ZSS
uint32_t calc_zss_intrinsic(uint32_t z, const ZssAllocation *a);   // ZSS -> intrinsic
uint32_t calc_zss_from_intrinsic(uint32_t i, const ZssAllocation *a);  // intrinsic -> ZSS
uint32_t calc_out(uint32_t z, const ZssAllocation *a);             // ZSS -> native

// ------------------------------------------------------------------ lookups

int zss_find_set(const char *name);                       // set number or -1
ZssAllocation *zss_find_in_range(uint32_t c);             // current set, native code
ZssAllocation *zss_find_in_range_id(int n, uint32_t c);   // set n, native code
ZssAllocation *zss_find_out_range(uint32_t z);            // current set, ZSS code
ZssAllocation *zss_find_out_range_id(int n, uint32_t z);  // set n, ZSS code
ZssAllocation *zss_find_i_range(uint32_t i, int setno);   // current set, font and intrinsic
// Number of the set whose ZSS ranges hold z (set and allocation stored), or
// -1 with both stored as null.
int zss_find_zss(uint32_t z, ZssCharacterSet **set, ZssAllocation **alloc);

// -------------------------------------------------------------- set queries

int ZSSget_nsets(void);
ZssCharacterSet *ZSSget_setinfo(int n);
int ZSSget_charinfo(ZssWideChar z);
void ZSSenum_charset(ZssEnumFunction fn);
void ZSSenum_charset_n(int n, ZssEnumFunction fn);

// ---------------------------------------------------- character information

int ZSSzsswc_charinfo(ZssCharInfo *info, ZssWideChar z);
int ZSSzssmb_charinfo(ZssCharInfo *info, const char *p);
int ZSSextwc_charinfo(ZssCharInfo *info, uint32_t c);
int ZSSextmb_charinfo(ZssCharInfo *info, const char *p);

// ------------------------------------------------- intrinsic codes to ZSS

ZssWideChar ZSSchval2zsswc(uint32_t i, int setno);        // ZSS code, or -1 (all ones)
int ZSSchval2zssmb(uint32_t i, int setno, char *out);     // 1 or 4 bytes written, or -1
