// The instruction set of the virtual machine, shared by the compiler, its
// tools, the virtual machine, the debugger and the shared-memory loader.
//
// Byte code is a stream of instructions: one opcode byte, then the operand
// bytes that the opcode's operand kind lays out. Every multi-byte operand is
// stored most significant byte first; a relative distance counts from the
// first byte of the distance operand itself. `itab` holds one record per
// opcode and is the only description of the encoding: every copy in every
// program is this one table.
//
// The code walker (`itab_instruction_length`, `itab_walk`) is the checked
// form of `sizeof_instruction` for code that comes from a file: it never
// reads outside the buffer and refuses an instruction without a length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One record of the instruction table.
struct InstructionInfo {
    int8_t length;              // total length with the opcode; 0 = variable (sizeof_instruction)
    char mnemonic[9];           // at most 8 characters, zero-padded
    uint8_t paired_opcode;      // opposite branch, or the storing form of an arithmetic op; 0 = none
    uint8_t alternate_opcode;   // the other encoding of the same operation; 0 = none
    int16_t operand_kind;       // layout of the operand bytes (ItabOperandKind)
};

// Opcodes, by mnemonic.
enum InstructionOpcode : uint8_t {
    NOP = 0x00, PUSH, PUSH_B, RESETBUF, PUSHBYTE, PUSHINT, PUSHLONG, PUSHNEGB,
    PUSHNEGI, PUSHNEGL, PUSHFP_B, PUSHFP, PUSHS_B, PUSHS, PUSHS_3B, MOVE,
    XY_MOVE = 0x10, XY_MOV_B, POFF, POES, POP, ADD, SUB, MUL,
    DIV, MOD, CAT, NEG, INCR, DECR, TTX_ADD, TTX_SUB,
    TTX_MUL = 0x20, TTX_DIV, TTX_MOD, TTX_CAT, TXY_ADD, TXY_SUB, TXY_MUL, TXY_DIV,
    TXY_MOD, TXY_CAT, TX_NEG, TX_INCR, TX_DECR, XXY_ADD, XXY_SUB, XXY_MUL,
    XXY_DIV = 0x30, XXY_MOD, XXY_CAT, X_NEG, X_INCR, X_DECR, TBGT, TBLE,
    TBEQ, TBNE, EQ21, CBGT, CBGE, CBLT, CBLE, CBEQ,
    CBNE = 0x40, BRA, F_TBGT, F_TBLE, F_TBEQ, F_TBNE, F_EQ21, F_CBGT,
    F_CBGE, F_CBLT, F_CBLE, F_CBEQ, F_CBNE, F_BRA, B_TBGT, B_TBLE,
    B_TBEQ = 0x50, B_TBNE, B_EQ21, B_CBGT, B_CBGE, B_CBLT, B_CBLE, B_CBEQ,
    B_CBNE, B_BRA, BASE, LINE, TO_LONG, F_JSR, F_JSR_0, F_JSR_P,
    F_JSR_0P = 0x60, B_JSR, B_JSR_0, B_JSR_P, B_JSR_0P, I_JSR, I_JSR_0, I_JSR_P,
    I_JSR_0P, S_JSR, S_JSR_0, S_JSR_P, S_JSR_0P, JSR, JSR_0, JSR_P,
    JSR_0P = 0x70, JSR_B, JSR_0_B, JSR_P_B, JSR_0P_B, SUB_LINK, RET, CAT_N,
    SWITCH_T, SUB_TEXT, LAST, PUSH_PR,
};

// Number of records in itab (opcodes 0x00 to 0x7B).
constexpr int ITAB_SIZE = 124;

// Operand kinds ("+" in a comment separates operands in their order).
enum ItabOperandKind : int16_t {
    OPK_NONE = 0,          // no operand
    OPK_SYM16 = 1,         // symbol index (function index for S_JSR_0, S_JSR_0P)
    OPK_SYM8 = 2,          // symbol index
    OPK_BRANCH16 = 3,      // signed branch distance
    OPK_FWD8 = 4,          // forward branch distance
    OPK_BWD8 = 5,          // backward branch distance
    OPK_FWD_FUNC = 6,      // forward distance to a function of this object
    OPK_BWD_FUNC = 7,      // backward distance to a function of this object
    OPK_ARGS_FWD_FUNC = 8, // argument count + forward distance
    OPK_ARGS_BWD_FUNC = 9, // argument count + backward distance
    OPK_BYTE = 10,         // a byte value (unused)
    OPK_GLOB8 = 11,        // global-function index
    OPK_GLOB16 = 12,       // global-function index
    OPK_GLOB8_ARGS = 13,   // global-function index + argument count
    OPK_GLOB16_ARGS = 14,  // global-function index + argument count
    OPK_SYM16_SYM16 = 15,  // two symbol indexes
    OPK_SYM8_SYM8 = 16,    // two symbol indexes
    OPK_NUM16_SYM16 = 17,  // 16-bit number + symbol index (unused)
    OPK_ARGS_FUNC = 18,    // argument count + function index
    OPK_SUB_TEXT = 19,     // 32-bit size + 16-bit function number
    OPK_SUB_LINK = 20,     // function frame description
    OPK_CONST8 = 21,       // unsigned byte constant
    OPK_CONST16 = 22,      // unsigned 16-bit constant
    OPK_CONST32 = 23,      // 32-bit constant
    OPK_DOUBLE8 = 24,      // floating-point constant index
    OPK_DOUBLE16 = 25,     // floating-point constant index
    OPK_STR8 = 26,         // string offset
    OPK_STR16 = 27,        // string offset
    OPK_STR24 = 28,        // string offset
    OPK_LINE = 29,         // source line + string offset of the file name
    OPK_CAT_N = 30,        // concatenation list
    OPK_SWITCH = 31,       // switch table
};

// The instruction table, indexed by opcode.
extern const InstructionInfo itab[ITAB_SIZE];

// Number of value bytes that follow a value-kind code inside SWITCH_T.
extern const unsigned char size_in_instructions[17];

// Length in bytes of the instruction at `code`, for code known to be sound
// (produced by this compiler or already walked with itab_walk). 0 for CAT_N
// and LAST, which sound code never holds.
int sizeof_instruction(const unsigned char *code);

// Checked length of the instruction at `code[offset]`: the same rule as
// sizeof_instruction, but 0 when the opcode is unknown, the instruction has
// no length, its operands are malformed or it does not fit in `code`.
uint32_t itab_instruction_length(std::span<const unsigned char> code, size_t offset);

// Calls `visit` for every instruction of `code` from offset 0 to the end.
// Returns 0 when the code walks to its exact end, else -1 with the offset of
// the instruction that cannot be walked in *bad_offset (when given). A
// non-zero return of `visit` stops the walk and is returned.
using ItabVisit = int (*)(void *context, uint32_t offset, const unsigned char *insn,
                          uint32_t length);
int itab_walk(std::span<const unsigned char> code, ItabVisit visit, void *context,
              uint32_t *bad_offset);

// Target code offset of the relative branch or call at `offset` (operand
// kinds 3 to 9), or -1 when the instruction has no relative target or it
// lies below offset 0. The instruction must fit in `code`.
int64_t itab_branch_target(std::span<const unsigned char> code, size_t offset);

// Opcode of a mnemonic, or -1 when there is none.
int itab_opcode(const char *mnemonic);

// ---------------------------------------------------------------------------
// Attribute table: the ordered table of symbol-attribute combinations whose
// index is the first byte of every symbol-table and function-table entry of
// an object. Compiler and virtual machine build it by the same steps in the
// same order, each in its own bit encoding, so an index means the same
// combination on both sides.

// The bits of each attribute in one encoding.
struct ObjectAttributeBits {
    uint32_t LONG, DOUBLE, STRING, EXTERN, ARRAY, FIXED, BASED, ZSS_STRING,
        COMMON, FUNCTION, DD_NAME, WIDTH16, WIDTH32, TABLE;
};

// The compiler's encoding (CompilerSymbolFlags) and the virtual machine's
// (SymbolFlags). WIDTH16 and WIDTH32 exist only in the file.
inline constexpr ObjectAttributeBits obj_compiler_bits = {
    .LONG = 0x1, .DOUBLE = 0x2, .STRING = 0x4, .EXTERN = 0x8, .ARRAY = 0x10,
    .FIXED = 0x20, .BASED = 0x40, .ZSS_STRING = 0x80, .COMMON = 0x100,
    .FUNCTION = 0x200, .DD_NAME = 0x400, .WIDTH16 = 0x800, .WIDTH32 = 0x1000,
    .TABLE = 0x40000,
};
inline constexpr ObjectAttributeBits obj_vm_bits = {
    .LONG = 0x1, .DOUBLE = 0x2, .STRING = 0x4, .EXTERN = 0x100, .ARRAY = 0x10,
    .FIXED = 0x20, .BASED = 0x200, .ZSS_STRING = 0x4000, .COMMON = 0x400,
    .FUNCTION = 0x80, .DD_NAME = 0x40, .WIDTH16 = 0x2000, .WIDTH32 = 0x1000,
    .TABLE = 0x8000,
};

constexpr int OBJ_ATTR_MAX = 256;
// Number of entries the building steps yield.
constexpr int OBJ_ATTR_COUNT = 238;

struct ObjectAttributeTable {
    uint32_t entry[OBJ_ATTR_MAX];
    int count;
};

// One building step. mask 0: append `bit`. Otherwise append, for every entry
// that existed when the step began and holds all of `mask` (and, when
// `exclude` is not 0, not all of `exclude`), that entry plus `bit`; a step
// with `exclude` ends as soon as the combination to append already stands
// among the entries before the last one. Past 256 entries nothing more is
// appended and -1 is returned ("b_flags overflow %d" is logged).
// The steps are constexpr, so that a program can hold its table as a
// constant instead of building it at every start.
void obj_attr_overflow(int count);   // logs the overflow

constexpr int obj_attr_append(ObjectAttributeTable *table, uint32_t entry)
{
    if (table->count >= OBJ_ATTR_MAX) {
        obj_attr_overflow(table->count);
        return -1;
    }
    table->entry[table->count++] = entry;
    return 0;
}

constexpr int obj_attr_add(ObjectAttributeTable *table, uint32_t mask, uint32_t exclude, uint32_t bit)
{
    if (mask == 0) return obj_attr_append(table, bit);
    int existing = table->count;
    for (int i = 0; i < existing; i++) {
        uint32_t e = table->entry[i];
        if ((e & mask) != mask) continue;
        if (exclude != 0 && (e & exclude) == exclude) continue;
        uint32_t combination = e | bit;
        if (exclude != 0)
            for (int j = 0; j < table->count - 1; j++)
                if (table->entry[j] == combination) return 0;
        if (obj_attr_append(table, combination) < 0) return -1;
    }
    return 0;
}

// Builds the whole table in the given encoding; returns the entry count.
constexpr int obj_attr_build(ObjectAttributeTable *t, const ObjectAttributeBits *b)
{
    t->count = 0;
    obj_attr_add(t, 0, 0, b->LONG);
    obj_attr_add(t, 0, 0, b->LONG | b->EXTERN);
    obj_attr_add(t, 0, 0, b->LONG | b->EXTERN | b->DD_NAME);
    obj_attr_add(t, b->LONG, 0, b->ARRAY);
    obj_attr_add(t, 0, 0, b->DOUBLE);
    obj_attr_add(t, 0, 0, b->DOUBLE | b->EXTERN);
    obj_attr_add(t, 0, 0, b->DOUBLE | b->EXTERN | b->DD_NAME);
    obj_attr_add(t, b->DOUBLE, 0, b->ARRAY);
    obj_attr_add(t, b->ARRAY, 0, b->BASED);
    obj_attr_add(t, b->ARRAY, 0, b->WIDTH16);
    obj_attr_add(t, b->ARRAY, 0, b->COMMON);
    obj_attr_add(t, 0, 0, b->STRING);
    obj_attr_add(t, b->STRING, 0, b->COMMON);
    obj_attr_add(t, b->STRING, 0, b->EXTERN);
    obj_attr_add(t, b->STRING, 0, b->FIXED);
    obj_attr_add(t, b->STRING, 0, b->BASED);
    obj_attr_add(t, 0, 0, b->STRING | b->FIXED | b->EXTERN | b->DD_NAME);
    obj_attr_add(t, b->STRING, 0, b->ARRAY | b->FIXED);
    obj_attr_add(t, b->STRING, 0, b->WIDTH16);
    obj_attr_add(t, b->STRING, 0, b->ZSS_STRING);
    obj_attr_add(t, 0, 0, b->FUNCTION);
    obj_attr_add(t, 0, 0, b->FUNCTION | b->EXTERN);
    obj_attr_add(t, b->ARRAY, b->ARRAY | b->WIDTH16, b->WIDTH32);
    obj_attr_add(t, b->STRING, b->STRING | b->WIDTH16, b->WIDTH32);
    obj_attr_add(t, 0, 0, b->LONG | b->EXTERN | b->TABLE);
    return t->count;
}

// The whole table in the given encoding, as a value.
constexpr ObjectAttributeTable obj_attr_table_of(const ObjectAttributeBits &bits)
{
    ObjectAttributeTable t{};
    obj_attr_build(&t, &bits);
    return t;
}

// The table in the compiler's encoding.
const ObjectAttributeTable *obj_attr_compiler_table();

// Index of the first entry equal to `attributes`, or -1.
int obj_attr_index(const ObjectAttributeTable *table, uint32_t attributes);
