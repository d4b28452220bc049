// Instruction table, value-kind widths, the instruction length rule, the
// checked code walker and the attribute table of object entries.
//
// The table is constant data: every program that handles byte code links
// this one copy. The checked walker is the only code here that looks at
// untrusted bytes; it reads nothing outside the span it is given.
#include "headers/itab.h"

#include "lib/al_1/log.h"

#include <cstdio>
#include <cstring>

// Byte code is measured, walked and searched through this table, where a row's position is its
// opcode and its first value the instruction's length in bytes. Length 0 marks rows without a
// fixed size: SUB_LINK and SWITCH_T are worked out from their own bytes, the others have no length
// to give. The walker and the branch decoder both rely on the checked length function, so an
// instruction is known to fit before its operands are read. The attribute functions at the end are
// separate and map attribute words to table positions.
const InstructionInfo itab[ITAB_SIZE] = {
    {1, "NOP", 0, 0, 0},
    {3, "PUSH", 0, 0, 1},
    {2, "PUSH_B", 0, 0, 2},
    {1, "RESETBUF", 0, 0, 0},
    {2, "PUSHBYTE", 0, 0, 21},
    {3, "PUSHINT", 0, 0, 22},
    {5, "PUSHLONG", 0, 0, 23},
    {2, "PUSHNEGB", 0, 0, 21},
    {3, "PUSHNEGI", 0, 0, 22},
    {5, "PUSHNEGL", 0, 0, 23},
    {2, "PUSHFP_B", 0, 0, 24},
    {3, "PUSHFP", 0, 0, 25},
    {2, "PUSHS_B", 0, 0, 26},
    {3, "PUSHS", 0, 0, 27},
    {4, "PUSHS_3B", 0, 0, 28},
    {1, "MOVE", 0, 0, 0},
    {5, "XY_MOVE", 0, XY_MOV_B, 15},
    {3, "XY_MOV_B", 0, 0, 16},
    {3, "POFF", 0, 0, 1},
    {3, "POES", 0, 0, 1},
    {1, "POP", 0, 0, 0},
    {1, "ADD", 0, 0, 0},
    {1, "SUB", 0, 0, 0},
    {1, "MUL", 0, 0, 0},
    {1, "DIV", 0, 0, 0},
    {1, "MOD", 0, 0, 0},
    {1, "CAT", 0, 0, 0},
    {1, "NEG", 0, 0, 0},
    {1, "INCR", X_INCR, 0, 0},
    {1, "DECR", X_DECR, 0, 0},
    {3, "TTX_ADD", 0, 0, 1},
    {3, "TTX_SUB", 0, 0, 1},
    {3, "TTX_MUL", 0, 0, 1},
    {3, "TTX_DIV", 0, 0, 1},
    {3, "TTX_MOD", 0, 0, 1},
    {3, "TTX_CAT", 0, 0, 1},
    {5, "TXY_ADD", XXY_ADD, 0, 15},
    {5, "TXY_SUB", XXY_SUB, 0, 15},
    {5, "TXY_MUL", XXY_MUL, 0, 15},
    {5, "TXY_DIV", XXY_DIV, 0, 15},
    {5, "TXY_MOD", XXY_MOD, 0, 15},
    {5, "TXY_CAT", XXY_CAT, 0, 15},
    {3, "TX_NEG", X_NEG, 0, 1},
    {3, "TX_INCR", X_INCR, 0, 1},
    {3, "TX_DECR", X_DECR, 0, 1},
    {5, "XXY_ADD", 0, 0, 15},
    {5, "XXY_SUB", 0, 0, 15},
    {5, "XXY_MUL", 0, 0, 15},
    {5, "XXY_DIV", 0, 0, 15},
    {5, "XXY_MOD", 0, 0, 15},
    {5, "XXY_CAT", 0, 0, 15},
    {3, "X_NEG", 0, 0, 1},
    {3, "X_INCR", 0, 0, 1},
    {3, "X_DECR", 0, 0, 1},
    {3, "TBGT", TBLE, F_TBGT, 3},
    {3, "TBLE", TBGT, F_TBLE, 3},
    {3, "TBEQ", TBNE, F_TBEQ, 3},
    {3, "TBNE", TBEQ, F_TBNE, 3},
    {3, "EQ21", 0, F_EQ21, 3},
    {3, "CBGT", CBLE, F_CBGT, 3},
    {3, "CBGE", CBLT, F_CBGE, 3},
    {3, "CBLT", CBGE, F_CBLT, 3},
    {3, "CBLE", CBGT, F_CBLE, 3},
    {3, "CBEQ", CBNE, F_CBEQ, 3},
    {3, "CBNE", CBEQ, F_CBNE, 3},
    {3, "BRA", 0, F_BRA, 3},
    {2, "F_TBGT", 0, B_TBGT, 4},
    {2, "F_TBLE", 0, B_TBLE, 4},
    {2, "F_TBEQ", 0, B_TBEQ, 4},
    {2, "F_TBNE", 0, B_TBNE, 4},
    {2, "F_EQ21", 0, B_EQ21, 4},
    {2, "F_CBGT", 0, B_CBGT, 4},
    {2, "F_CBGE", 0, B_CBGE, 4},
    {2, "F_CBLT", 0, B_CBLT, 4},
    {2, "F_CBLE", 0, B_CBLE, 4},
    {2, "F_CBEQ", 0, B_CBEQ, 4},
    {2, "F_CBNE", 0, B_CBNE, 4},
    {2, "F_BRA", 0, B_BRA, 4},
    {2, "B_TBGT", 0, F_TBGT, 5},
    {2, "B_TBLE", 0, F_TBLE, 5},
    {2, "B_TBEQ", 0, F_TBEQ, 5},
    {2, "B_TBNE", 0, F_TBNE, 5},
    {2, "B_EQ21", 0, F_EQ21, 5},
    {2, "B_CBGT", 0, F_CBGT, 5},
    {2, "B_CBGE", 0, F_CBGE, 5},
    {2, "B_CBLT", 0, F_CBLT, 5},
    {2, "B_CBLE", 0, F_CBLE, 5},
    {2, "B_CBEQ", 0, F_CBEQ, 5},
    {2, "B_CBNE", 0, F_CBNE, 5},
    {2, "B_BRA", 0, F_BRA, 5},
    {1, "BASE", 0, 0, 0},
    {6, "LINE", 0, 0, 29},
    {1, "TO_LONG", 0, 0, 0},
    {4, "F_JSR", 0, B_JSR, 8},
    {3, "F_JSR_0", 0, B_JSR_0, 6},
    {4, "F_JSR_P", 0, B_JSR_P, 8},
    {3, "F_JSR_0P", 0, B_JSR_0P, 6},
    {4, "B_JSR", 0, F_JSR, 9},
    {3, "B_JSR_0", 0, F_JSR_0, 7},
    {4, "B_JSR_P", 0, F_JSR_P, 9},
    {3, "B_JSR_0P", 0, F_JSR_0P, 7},
    {4, "I_JSR", 0, 0, 18},
    {3, "I_JSR_0", 0, 0, 1},
    {4, "I_JSR_P", 0, 0, 18},
    {3, "I_JSR_0P", 0, 0, 1},
    {4, "S_JSR", 0, F_JSR, 18},
    {3, "S_JSR_0", 0, F_JSR_0, 1},
    {4, "S_JSR_P", 0, F_JSR_P, 18},
    {3, "S_JSR_0P", 0, F_JSR_0P, 1},
    {4, "JSR", 0, JSR_B, 14},
    {3, "JSR_0", 0, JSR_0_B, 12},
    {4, "JSR_P", 0, JSR_P_B, 14},
    {3, "JSR_0P", 0, JSR_0P_B, 12},
    {3, "JSR_B", 0, 0, 13},
    {2, "JSR_0_B", 0, 0, 11},
    {3, "JSR_P_B", 0, 0, 13},
    {2, "JSR_0P_B", 0, 0, 11},
    {0, "SUB_LINK", 0, 0, 20},
    {1, "RET", 0, 0, 0},
    {0, "CAT_N", 0, 0, 30},
    {0, "SWITCH_T", 0, 0, 31},
    {7, "SUB_TEXT", 0, 0, 19},
    {0, "LAST", 0, 0, 0},
    {3, "PUSH_PR", 0, 0, 1},
};

// Indexed by value-kind code 0 to 16, giving the number of value bytes that follow the code byte.
// Kinds 7 to 10, for instance, carry 1, 2, 3 and 4 bytes, while kind 0 carries none.
const unsigned char size_in_instructions[17] = {
    0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0, 0, 0, 0,
};

// Most significant byte first: the bytes 01 2C with width 2 give 300. Width 0 reads nothing and
// gives 0, which is what a kind without value bytes needs; more than 4 bytes would not fit the
// result.
static uint32_t itab_be(const unsigned char *p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++) v = (v << 8) | p[i];
    return v;
}

// Takes no end pointer, so the caller must already know that a complete, well-formed instruction
// starts at code. For bytes whose extent is still unknown, use itab_instruction_length. A result
// of 0 means that no length can be given.
int sizeof_instruction(const unsigned char *code)
{
    switch (code[0]) {
    case SUB_LINK:
        return (int)itab_be(code + 1, 4);
    case SWITCH_T: {
        const unsigned char *p = code + 1;
        // Each operand is one kind byte plus its value, hence the 1 + width step. The mask keeps
        // the index below 16; kind 16 becomes 0, which has the same width of zero.
        p += 1 + size_in_instructions[*p & 0x0F];                    // switch operand
        int count_width = size_in_instructions[*p & 0x0F];
        uint32_t n = itab_be(p + 1, count_width);
        p += 1 + count_width;                                        // entry count
        for (int i = 0; i < 3; i++) p += 1 + size_in_instructions[*p & 0x0F];  // default, subtrahend, divisor
        int key = size_in_instructions[p[0] & 0x0F];
        int target = size_in_instructions[p[1] & 0x0F];
        p += 2;
        // p now stands behind the two kind bytes, so p - code is the fixed part. The entries
        // follow without kind bytes of their own: 3 entries with a 1-byte key and a 2-byte target
        // add 9 bytes.
        return (int)((p - code) + (long)n * (key + target));
    }
    case CAT_N:
        return 0;
    default:
        if (code[0] >= ITAB_SIZE) return 0;
        return itab[code[0]].length;
    }
}

// Reads a value-kind code and its value at code[*pos]; false when the code
// is not one of 0..16 or its bytes run past `end`.
static bool itab_value(std::span<const unsigned char> code, uint64_t *pos, uint32_t *kind,
                       uint32_t *value)
{
    if (*pos >= code.size()) return false;
    unsigned char c = code[*pos];
    if (c > 16) return false;
    uint64_t width = size_in_instructions[c];
    // The position moves on only after the whole value is known to fit, so a failed read leaves it
    // on the kind byte.
    if (*pos + 1 + width > code.size()) return false;
    *kind = c;
    *value = itab_be(code.data() + *pos + 1, (int)width);
    *pos += 1 + width;
    return true;
}

// Returns 0 for whatever cannot be accepted as a complete instruction at offset: an offset at or
// past the end, an unknown opcode, inconsistent length fields or too few bytes left. Callers need
// only this one test before they touch the operands.
uint32_t itab_instruction_length(std::span<const unsigned char> code, size_t offset)
{
    if (offset >= code.size()) return 0;
    const unsigned char *insn = code.data() + offset;
    uint64_t avail = code.size() - offset;
    unsigned char op = insn[0];
    if (op >= ITAB_SIZE) return 0;
    uint64_t length;
    if (op == SUB_LINK) {
        // The fixed head is 10 bytes: opcode, 4-byte length, one 1-byte count and two 2-byte
        // counts. It must be present before any of these is read.
        if (avail < 10) return 0;
        length = itab_be(insn + 1, 4);
        // The stored length has to agree with the three counts, each unit taking 2 bytes. Counts
        // of 2, 3 and 1 require 10 + 2 * 6 = 22, and any other stored length is refused.
        uint64_t frame = 10 + 2 * ((uint64_t)insn[5] + itab_be(insn + 6, 2) + itab_be(insn + 8, 2));
        if (length != frame) return 0;
    } else if (op == SWITCH_T) {
        uint64_t pos = offset + 1;
        uint32_t kind, value, n;
        if (!itab_value(code, &pos, &kind, &value)) return 0;             // switch operand
        // The entry count must use one of the kinds 7 to 10, so at least one byte really holds it;
        // a kind of width 0 would silently read as no entries.
        if (!itab_value(code, &pos, &kind, &n) || kind < 7 || kind > 10) return 0;
        for (int i = 0; i < 3; i++)
            if (!itab_value(code, &pos, &kind, &value)) return 0;         // default, subtrahend, divisor
        if (pos + 2 > code.size()) return 0;
        unsigned char s = code[pos], a = code[pos + 1];
        if (s > 16 || a > 16) return 0;
        pos += 2;
        // With operand and count of kind 7, three values of kind 0 and the two kind bytes, the
        // fixed part is 1 + 2 + 2 + 3 + 2 = 10. Two entries of 1 + 2 bytes make it 16. The product
        // is formed in 64 bits because a 4-byte count could overflow 32.
        length = pos - offset + (uint64_t)n * (size_in_instructions[s] + size_in_instructions[a]);
    } else {
        // CAT_N and LAST have length 0 in the table and are therefore refused by the test below.
        length = (uint64_t)(itab[op].length > 0 ? itab[op].length : 0);
    }
    if (length == 0 || length > avail || length > UINT32_MAX) return 0;
    return (uint32_t)length;
}

// Visits the instructions in order, each already checked to lie inside the span. A nonzero result
// from the visitor stops the walk and is returned as it is; bad_offset is written only for a
// malformed instruction, which tells that -1 from a visitor's own. Without a visitor the walk just
// validates, and empty code gives 0.
int itab_walk(std::span<const unsigned char> code, ItabVisit visit, void *context,
              uint32_t *bad_offset)
{
    size_t offset = 0;
    while (offset < code.size()) {
        uint32_t length = itab_instruction_length(code, offset);
        if (length == 0) {
            if (bad_offset) *bad_offset = (uint32_t)offset;
            return -1;
        }
        if (visit) {
            int rc = visit(context, (uint32_t)offset, code.data() + offset, length);
            if (rc != 0) return rc;
        }
        // The length is at least 1 here, so the loop advances each time and ends exactly at the
        // end of the span.
        offset += length;
    }
    return 0;
}

// Gives the target as an offset from the start of the span, or -1 when the instruction is
// malformed, is no relative branch or call, or would land before the start.
int64_t itab_branch_target(std::span<const unsigned char> code, size_t offset)
{
    uint32_t length = itab_instruction_length(code, offset);
    if (length == 0) return -1;
    const unsigned char *insn = code.data() + offset;
    // Distances count from this byte and not from the opcode. At offset 20 the base is 21, so a
    // one-byte distance of 5 leads to 26 forwards and 16 backwards.
    int64_t base = (int64_t)offset + 1;     // first byte of the distance operand
    int64_t target;
    switch (itab[insn[0]].operand_kind) {
    // The only signed distance: the cast turns FF FB, read as 65531, into -5. The other kinds hold
    // a magnitude and take their direction from the opcode.
    case OPK_BRANCH16: target = base + (int16_t)itab_be(insn + 1, 2); break;
    case OPK_FWD8: target = base + insn[1]; break;
    case OPK_BWD8: target = base - insn[1]; break;
    case OPK_FWD_FUNC: target = base + itab_be(insn + 1, 2); break;
    case OPK_BWD_FUNC: target = base - itab_be(insn + 1, 2); break;
    // One more operand byte precedes the distance here, so the distance starts at insn + 2 and the
    // base moves along by 1. At offset 20 a distance of 10 leads to 32.
    case OPK_ARGS_FWD_FUNC: target = base + 1 + itab_be(insn + 2, 2); break;
    case OPK_ARGS_BWD_FUNC: target = base + 1 - (int64_t)itab_be(insn + 2, 2); break;
    default: return -1;
    }
    return target < 0 ? -1 : target;
}

int itab_opcode(const char *mnemonic)
{
    if (mnemonic == nullptr) return -1;
    // The match is exact and case-sensitive, and the row number found is the opcode. Every row
    // needs a mnemonic, since strcmp cannot take a null one.
    for (int op = 0; op < ITAB_SIZE; op++)
        if (strcmp(itab[op].mnemonic, mnemonic) == 0) return op;
    return -1;
}

// --- attribute table --------------------------------------------------------

void obj_attr_overflow(int count)
{
    log_mesg(__FILE__, __LINE__, "obj_attr_add", 0, "b_flags overflow %d", count);
}

const ObjectAttributeTable *obj_attr_compiler_table()
{
    // Built at compile time and kept for the whole run, so the returned pointer stays valid. The
    // assertion stops the build when the compiler's bit list no longer yields OBJ_ATTR_COUNT
    // entries.
    static constexpr ObjectAttributeTable table = obj_attr_table_of(obj_compiler_bits);
    static_assert(table.count == OBJ_ATTR_COUNT);
    return &table;
}

// Compares whole attribute words, so a word sharing only some bits with an entry is not found and
// gives -1.
int obj_attr_index(const ObjectAttributeTable *table, uint32_t attributes)
{
    for (int i = 0; i < table->count; i++)
        if (table->entry[i] == attributes) return i;
    return -1;
}
