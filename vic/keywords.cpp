// The keyword table and the operator symbols of the scanner.
#include "vic/keywords.h"

// The records name only the fields that matter; the rest start as zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#define KW(tok, text) CompilerSymbol{.token = tok, .name = text}
// Carries the instruction code in `number`, so a word operator and its symbol can hold the same
// pair: "ge" and ">=" are both token 274 with code 61.
#define KWN(tok, text, code) CompilerSymbol{.token = tok, .name = text, .number = code}
// The flag given here stays set, because init_keytab adds KEYWORD with an OR and does not assign.
#define KWF(tok, text, fl) CompilerSymbol{.token = tok, .flags = fl, .name = text}

// Two spellings may share a token, as "end" and "stop" do with 295, and the parser then can't tell
// them apart by token. The last record's token 0 is what ends the walk in init_keytab, so a real
// keyword must not have token 0. The array size is fixed: a new keyword also needs a higher
// VIC_KEYWORD_COUNT.
CompilerSymbol keyword[VIC_KEYWORD_COUNT + 1] = {
    KWF(325, "default", LABEL_NAME),
    KWN(273, "eq", 64), KWN(274, "ne", 63), KWN(274, "ge", 61), KWN(274, "gt", 62),
    KWN(274, "le", 59), KWN(274, "lt", 60),
    KW(271, "and"), KW(311, "at"), KW(312, "base"), KW(307, "based"), KW(326, "break"),
    KW(338, "bset"), KW(315, "call"), KW(321, "case"), KW(318, "common"), KW(344, "const"),
    KW(327, "continue"), KW(347, "dllusage"), KW(348, "enddllusage"), KW(349, "functionusage"),
    KW(350, "endfunctionusage"), KW(306, "dim"), KW(302, "domain"), KW(304, "domainof"),
    KW(300, "double"), KW(259, "else"), KW(295, "end"), KW(295, "stop"), KW(322, "endcase"),
    KW(288, "endfor"), KW(282, "endif"), KW(358, "endselect"), KW(320, "endwhile"),
    KW(336, "etol"), KW(309, "extern"), KW(332, "empty"), KW(308, "fixed"),
    KW(333, "function"), KW(283, "for"), KW(298, "global"), KW(284, "goto"), KW(285, "if"),
    KW(275, "in"), KW(317, "input"), KW(299, "long"), KW(337, "ltoe"), KW(345, "mb"),
    KW(345, "multibyte"), KW(272, "not"), KW(305, "on"), KW(270, "or"), KW(289, "print"),
    KW(316, "prompt"), KW(334, "reference"), KW(334, "ref"), KW(323, "repeat"),
    KW(314, "return"), KW(351, "select"), KW(353, "selectbind"), KW(354, "selectdo"),
    KW(355, "selectempty"), KW(356, "selecterror"), KW(357, "selecteos"), KW(346, "selectid"),
    KW(361, "bindinput"), KW(359, "update"), KW(363, "updateempty"), KW(362, "updateerror"),
    KW(366, "endupdate"), KW(360, "delete"), KW(365, "deleteempty"), KW(364, "deleteerror"),
    KW(367, "enddelete"), KW(341, "static"), KW(290, "step"), KW(297, "string"),
    KW(301, "table"), KW(291, "then"), KW(294, "to"), KW(324, "until"), KW(335, "void"),
    KW(352, "wherebind"), KW(342, "whereused"), KW(319, "while"), KW(368, "__file__"),
    KW(369, "__line__"), KW(370, "__date__"), KW(371, "__time__"),
    KW(374, "__enable_yacc_debug"), KW(375, "__disable_yacc_debug"), KW(372, "__function__"),
    KW(373, "__object__"),
    KW(0, nullptr),
};

#define OP(tok, text) CompilerSymbol{.token = tok, .name = text}
#define OP2(tok, text, a, b) CompilerSymbol{.token = tok, .name = text, .number = a, .number2 = b}

// These records are not linked by init_keytab; they are reached through their variables.
CompilerSymbol p_quest = OP(TOK_QUEST, "?"), p_colon = OP(TOK_COLON, ":"),
               p_lb = OP(TOK_LB, "{"), p_rb = OP(TOK_RB, "}"), p_lp = OP(TOK_LP, "("),
               p_rp = OP(TOK_RP, ")"), p_ls = OP(TOK_LS, "["), p_rs = OP(TOK_RS, "]"),
               p_semcol = OP(TOK_SEMCOL, ";"), p_comma = OP(TOK_COMMA, ",");
// For the arithmetic and "&" operators the second code is the first plus 9, as in 21 and 30 for
// "+". In the comparisons `number2` is 273 for "=" and "<>" and 0 for the four ordering operators.
CompilerSymbol p_eq = OP2(TOK_EQ, "=", 64, 273), p_ne = OP2(TOK_CMP, "<>", 63, 273),
               p_ge = OP2(TOK_CMP, ">=", 61, 0), p_le = OP2(TOK_CMP, "<=", 59, 0),
               p_gt = OP2(TOK_CMP, ">", 62, 0), p_lt = OP2(TOK_CMP, "<", 60, 0),
               p_add = OP2(TOK_ADD, "+", 21, 30), p_sub = OP2(TOK_ADD, "-", 22, 31),
               p_cat = OP2(TOK_CAT, "&", 26, 35), p_mul = OP2(TOK_MUL, "*", 23, 32),
               p_div = OP2(TOK_MUL, "/", 24, 33), p_mod = OP2(TOK_MUL, "\\", 25, 34);
CompilerSymbol p_line = OP(TOK_LINE, "#line"), p_any = OP(TOK_ANY, "ILLEGAL CHAR"),
               p_ident = OP(TOK_IDENT_DIR, "#ident"), p_ellips = OP(TOK_ELLIPS, "..."),
               p_conton = OP(TOK_CONTON, "#context_on"),
               p_contoff = OP(TOK_CONTOFF, "#context_off"), p_eof = OP(TOK_EOF, "END-OF-FILE");
// Null until init_keytab has run.
CompilerSymbol *p_or = nullptr, *p_and = nullptr;

void init_keytab()
{
    // Runs up to the record with token 0, not up to a count.
    for (CompilerSymbol *k = keyword; k->token; k++) {
        if (k->flags & KEYWORD)
            continue;   // linked already (a second compile in one process)
        k->flags |= KEYWORD;
        // A null owner matches the null scope that the two lookups below pass.
        vic_set_owner(k, nullptr);
        vic_hash_link(k);
    }
    // Must follow the loop, since the lookup finds "or" and "and" only once their records are
    // linked.
    p_or = looktoken(nullptr, "or", TOK_OR);
    p_and = looktoken(nullptr, "and", TOK_AND);
}
