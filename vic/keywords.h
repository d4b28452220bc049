// The keyword table and the scanner's operator and special symbols.
//
// `keyword` holds the 93 keywords of the language as compiler symbols in
// table order, ended by a record whose token is 0; `init_keytab` links each
// into the symbol hash table with the flag KEYWORD. The operator symbols
// carry in `number` and `number2` the instruction codes the parser emits.
// Invariant: the records are static and never freed or unlinked.
#pragma once

#include "vic/state.h"

inline constexpr int VIC_KEYWORD_COUNT = 93;

extern CompilerSymbol keyword[VIC_KEYWORD_COUNT + 1];

// Scanner tokens without a keyword.
enum VicScannerToken : int32_t {
    TOK_EOF = 0,
    TOK_QUEST = 260, TOK_COLON = 261, TOK_LB = 262, TOK_RB = 263, TOK_LP = 264,
    TOK_RP = 265, TOK_LS = 266, TOK_RS = 267, TOK_SEMCOL = 268, TOK_COMMA = 269,
    TOK_OR = 270, TOK_AND = 271,
    TOK_EQ = 273, TOK_CMP = 274, TOK_ADD = 276, TOK_CAT = 277, TOK_MUL = 278,
    TOK_LINE = 287, TOK_ANY = 328, TOK_IDENT_DIR = 339, TOK_ELLIPS = 340,
    TOK_CONTON = 376, TOK_CONTOFF = 377,
};

extern CompilerSymbol p_quest, p_colon, p_lb, p_rb, p_lp, p_rp, p_ls, p_rs, p_semcol, p_comma;
extern CompilerSymbol p_eq, p_ne, p_ge, p_le, p_gt, p_lt, p_add, p_sub, p_cat, p_mul, p_div, p_mod;
extern CompilerSymbol p_line, p_any, p_ident, p_ellips, p_conton, p_contoff, p_eof;
// The global symbols of "or" and "and" (set by init_keytab for the parser).
extern CompilerSymbol *p_or, *p_and;

void init_keytab();
