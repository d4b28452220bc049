// Character-set table and the lookups over it.
//
// The text system knows each character set as a list of allocations: ranges
// of native codes with the arithmetic that turns them into ZSS codes and
// back. `zss` points at the table in use and `curset` at the current locale's
// set; until a compiled table is loaded both name the built-in one-set table
// (set 0 "ISO88591": native, ZSS and intrinsic codes 1 to 255).
//
// This first version searches linearly and evaluates the conversion kinds 0
// to 4.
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

extern ZssSetTable *zss;          // the table in use
extern ZssCharacterSet *curset;   // the current locale's set (may be null)

uint32_t calc_ext_intrinsic(uint32_t c, const ZssAllocation *a);
uint32_t calc_in(uint32_t c, const ZssAllocation *a);
uint32_t calc_out(uint32_t z, const ZssAllocation *a);

ZssAllocation *zss_find_in_range_id(int n, uint32_t c);
ZssAllocation *zss_find_out_range(uint32_t z);
