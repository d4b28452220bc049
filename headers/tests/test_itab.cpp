// Instruction table, instruction lengths, the checked code walker and the
// attribute table.
#include "headers/itab.h"

#include "lib/al_1/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Operand bytes of every fixed-size operand kind (-1: variable).
static const int kind_bytes[32] = {
    0, 2, 1, 2, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 4,
    2, 4, 3, 6, -1, 1, 2, 4, 1, 2, 1, 2, 3, 5, -1, -1,
};

// The expected length is worked out apart from the table: one opcode byte plus the operand bytes
// of the kind, so XY_MOVE with kind 15 needs 1 + 4 = 5. Kinds 20, 30 and 31 have no fixed size,
// and the table then holds length 0.
TEST(Itab, LengthsFollowTheOperandKinds)
{
    for (int op = 0; op < ITAB_SIZE; op++) {
        const InstructionInfo &i = itab[op];
        // Asserted rather than expected, because operand_kind indexes the 32 entries of kind_bytes
        // further down.
        ASSERT_GE(i.operand_kind, 0) << i.mnemonic;
        ASSERT_LE(i.operand_kind, 31) << i.mnemonic;
        // The longest names, such as SUB_LINK and SWITCH_T, have eight characters, so byte 8 must
        // be the terminator.
        EXPECT_EQ(i.mnemonic[8], 0) << op;
        EXPECT_EQ(itab_opcode(i.mnemonic), op) << i.mnemonic;
        // LAST has operand kind 0, which would give length 1 by the rule below; its length is 0
        // instead, so a walk cannot step over it.
        if (op == LAST) {
            EXPECT_EQ(i.length, 0);
            continue;
        }
        int bytes = kind_bytes[i.operand_kind];
        int want = bytes < 0 ? 0 : 1 + bytes;
        EXPECT_EQ(i.length, want) << i.mnemonic;
    }
    EXPECT_EQ(itab_opcode("NOSUCH"), -1);
}

TEST(Itab, SelectedRecordsAndPairings)
{
    struct Case { int op; const char *name; int length, kind, paired, alternate; };
    // Columns are opcode, mnemonic, length, operand kind, paired opcode and alternate opcode, with
    // 0 for no partner. The literal opcodes pin positions in the table, which a renumbering would
    // shift.
    static const Case cases[] = {
        {0x00, "NOP", 1, 0, 0, 0},           {0x10, "XY_MOVE", 5, 15, 0, XY_MOV_B},
        {0x1c, "INCR", 1, 0, X_INCR, 0},     {0x24, "TXY_ADD", 5, 15, XXY_ADD, 0},
        {0x2a, "TX_NEG", 3, 1, X_NEG, 0},    {0x36, "TBGT", 3, 3, TBLE, F_TBGT},
        {0x3a, "EQ21", 3, 3, 0, F_EQ21},     {0x41, "BRA", 3, 3, 0, F_BRA},
        {0x4d, "F_BRA", 2, 4, 0, B_BRA},     {0x59, "B_BRA", 2, 5, 0, F_BRA},
        {0x5b, "LINE", 6, 29, 0, 0},         {0x5d, "F_JSR", 4, 8, 0, B_JSR},
        {0x69, "S_JSR", 4, 18, 0, F_JSR},    {0x6a, "S_JSR_0", 3, 1, 0, F_JSR_0},
        {0x6d, "JSR", 4, 14, 0, JSR_B},      {0x74, "JSR_0P_B", 2, 11, 0, 0},
        {0x75, "SUB_LINK", 0, 20, 0, 0},     {0x77, "CAT_N", 0, 30, 0, 0},
        {0x78, "SWITCH_T", 0, 31, 0, 0},     {0x79, "SUB_TEXT", 7, 19, 0, 0},
        {0x7a, "LAST", 0, 0, 0, 0},          {0x7b, "PUSH_PR", 3, 1, 0, 0},
    };
    for (const Case &c : cases) {
        const InstructionInfo &i = itab[c.op];
        EXPECT_STREQ(i.mnemonic, c.name);
        EXPECT_EQ(i.length, c.length) << c.name;
        EXPECT_EQ(i.operand_kind, c.kind) << c.name;
        EXPECT_EQ(i.paired_opcode, c.paired) << c.name;
        EXPECT_EQ(i.alternate_opcode, c.alternate) << c.name;
    }
    // Branches: three encodings of twelve conditions; the opposite condition
    // pairs both ways and the 8-bit forms are each other's alternate.
    for (int k = 0; k < 12; k++) {
        // The three runs must list the conditions in the same order, since only the distance k
        // links them. TBGT is 0x36 and BRA 0x41, so BRA is the case k = 11.
        int wide = TBGT + k, fwd = F_TBGT + k, bwd = B_TBGT + k;
        EXPECT_EQ(itab[wide].alternate_opcode, fwd);
        EXPECT_EQ(itab[fwd].alternate_opcode, bwd);
        EXPECT_EQ(itab[bwd].alternate_opcode, fwd);
        EXPECT_STREQ(itab[fwd].mnemonic + 2, itab[wide].mnemonic);
        EXPECT_STREQ(itab[bwd].mnemonic + 2, itab[wide].mnemonic);
        int paired = itab[wide].paired_opcode;
        // Zero stands for no partner, as with EQ21 and BRA, so the way back is checked just for
        // conditions that have an opposite.
        if (paired) {
            EXPECT_EQ(itab[paired].paired_opcode, wide) << itab[wide].mnemonic;
        }
    }
}

TEST(Itab, ValueKindWidths)
{
    // The index is a value code as SWITCH_T uses it and the entry its width in bytes: codes 7, 8,
    // 9 and 10 take 1, 2, 3 and 4 bytes, codes 0 and 1 none.
    static const unsigned char want[17] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(size_in_instructions, want, 17), 0);
}

TEST(Itab, VariableLengths)
{
    // SUB_LINK: 2 arguments, 1 local, 0 externals.
    Bytes link = {SUB_LINK, 0, 0, 0, 0x10, 2, 0, 1, 0, 0, 0x80, 1, 0, 2, 0, 3};
    // Bytes 1 to 4 state the length 16. The fixed part takes 10 bytes and each of the 2 + 1 + 0
    // counted items two more, so 10 + 6 agrees with it.
    EXPECT_EQ(sizeof_instruction(link.data()), 16);
    EXPECT_EQ(itab_instruction_length(link, 0), 16u);
    // SWITCH_T: operand code 1, count code 7 N=3, default/subtrahend/divisor
    // code 0, S = 0, A = 7: opcode + 1 + 2 + 3 + 2 + 3 x 1 = 12.
    Bytes sw = {SWITCH_T, 1, 7, 3, 0, 0, 0, 0, 7, 5, 4, 0};
    EXPECT_EQ(sizeof_instruction(sw.data()), 12);
    EXPECT_EQ(itab_instruction_length(sw, 0), 12u);
    // Keys of 2-byte string offsets and 2-byte targets, operand a 1-byte symbol.
    Bytes sw2 = {SWITCH_T, 2, 9, 8, 0, 2, 7, 4, 0, 0, 5, 8, 0, 0, 0, 1, 0, 3, 0, 2};
    // Opcode 1, operand 2, count code 8 with N = 2 in 3, default 2, two empty codes 2, S and A 2,
    // and two entries of 2 + 2 bytes: 1 + 2 + 3 + 2 + 2 + 2 + 8 = 20.
    EXPECT_EQ(sizeof_instruction(sw2.data()), 20);
    EXPECT_EQ(itab_instruction_length(sw2, 0), 20u);
    Bytes last = {LAST}, cat = {CAT_N, 0};
    EXPECT_EQ(sizeof_instruction(last.data()), 0);
    EXPECT_EQ(sizeof_instruction(cat.data()), 0);
    EXPECT_EQ(itab_instruction_length(last, 0), 0u);
    EXPECT_EQ(itab_instruction_length(cat, 0), 0u);
}

TEST(Itab, BranchAndCallTargets)
{
    struct Case { Bytes insn; size_t at; int64_t target; };
    // Displacements count from their own first byte, not from the opcode or the next instruction.
    // F_BRA at 100 gives 101 + 10 = 111, while F_JSR has one byte before its displacement and
    // gives 202 + 80 = 282. BRA is signed: 0xFFF6 is -10, hence 91.
    const Case cases[] = {
        {{F_BRA, 10}, 100, 111},
        {{B_BRA, 10}, 100, 91},
        {{BRA, 0xFF, 0xF6}, 100, 91},
        {{BRA, 0x00, 0x10}, 100, 117},
        {{F_JSR, 1, 0x00, 0x50}, 200, 282},
        {{B_JSR, 1, 0x00, 0x50}, 200, 122},
        {{F_JSR_0, 0x00, 0x50}, 200, 281},
        {{B_JSR_0P, 0x00, 0x50}, 200, 121},
        {{B_BRA, 200}, 100, -1},            // would lie before the code
        {{JSR, 0x01, 0x23, 2}, 0, -1},      // no relative target
    };
    for (const Case &c : cases) {
        // The buffer ends right after the instruction, so a forward target such as 111 lies past
        // its end and is still reported; comparing it with the code size is left to the caller.
        Bytes code(c.at, NOP);
        code.insert(code.end(), c.insn.begin(), c.insn.end());
        EXPECT_EQ(itab_branch_target(code, c.at), c.target) << itab[c.insn[0]].mnemonic;
    }
}

struct Walked { std::vector<uint32_t> offsets; };
static int walk_collect(void *context, uint32_t offset, const unsigned char *, uint32_t)
{
    static_cast<Walked *>(context)->offsets.push_back(offset);
    return 0;
}

TEST(ItabWalk, WalksSoundCodeToItsEnd)
{
    // Lengths 7, 2, 10, 1 and 10 put the starts at 0, 7, 9, 19 and 20 and end the code at exactly
    // 30.
    Bytes code = {SUB_TEXT, 0, 0, 0, 14, 0, 0,       // 0
                  PUSHBYTE, 5,                       // 7
                  SWITCH_T, 1, 7, 1, 0, 0, 0, 0, 7, 3,      // 9: one entry
                  RET,                               // 19
                  SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0};  // 20
    // Index 4 is the low byte of the 32-bit offset in SUB_TEXT; 20 is where its SUB_LINK begins.
    code[4] = 20;
    Walked w;
    // An arbitrary mark: finding 99 unchanged below shows that a successful walk does not write
    // the output.
    uint32_t bad = 99;
    ASSERT_EQ(itab_walk(code, walk_collect, &w, &bad), 0);
    EXPECT_EQ(w.offsets, (std::vector<uint32_t>{0, 7, 9, 19, 20}));
    EXPECT_EQ(bad, 99u);
}

TEST(ItabWalk, RefusesCodeThatCannotBeWalked)
{
    struct Case { const char *why; Bytes code; uint32_t bad; };
    // The reported offset is the start of the refused instruction, not the byte where data ran
    // out. In the last case 0x7FFFFFFF entries of two bytes plus 12 fixed bytes make 4294967306,
    // which in 32 bits would wrap to 10 and seem to fit the 14-byte buffer, so the size has to be
    // reckoned wider or bounded first.
    const Case cases[] = {
        {"unknown opcode", {NOP, 0x7C}, 1},
        {"LAST", {NOP, LAST}, 1},
        {"CAT_N", {CAT_N, 0}, 0},
        {"truncated operand", {NOP, PUSHLONG, 0, 0, 0}, 1},
        {"SUB_LINK length disagrees with its counts", {SUB_LINK, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"SUB_LINK truncated", {SUB_LINK, 0, 0, 0, 10, 0}, 0},
        {"SUB_LINK huge", {SUB_LINK, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"SWITCH_T count code", {SWITCH_T, 1, 4, 1, 0, 0, 0, 0, 7, 1, 3}, 0},
        {"SWITCH_T value code", {SWITCH_T, 40, 7, 1, 0, 0, 0, 0, 7, 1, 3}, 0},
        {"SWITCH_T entries missing", {SWITCH_T, 1, 10, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7, 7, 1, 3}, 0},
    };
    for (const Case &c : cases) {
        uint32_t bad = 12345;
        EXPECT_EQ(itab_walk(c.code, nullptr, nullptr, &bad), -1) << c.why;
        EXPECT_EQ(bad, c.bad) << c.why;
    }
}

TEST(ItabWalk, RandomBytesNeverReadOutside)
{
    // Each buffer is its own heap block of exact size; the walk must end
    // with 0 or -1 and report offsets inside the buffer.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; round++) {
        size_t n = 1 + rng() % 40;
        std::vector<unsigned char> code(n);
        // The remainder keeps bytes at 0x7B or below, within the known opcodes, so that walks get
        // past the first instruction more often than with full-range bytes.
        for (auto &b : code) b = (unsigned char)(rng() % 0x7C);
        uint32_t bad = 0;
        int rc = itab_walk(code, nullptr, nullptr, &bad);
        ASSERT_TRUE(rc == 0 || rc == -1);
        if (rc == -1) {
            ASSERT_LT(bad, n);
        }
        // Offsets inside instructions are tried too, not just the starts a walk would reach. A
        // length of 0, meaning none, also meets the bound.
        for (size_t at = 0; at < n; at++) ASSERT_LE(itab_instruction_length(code, at), n - at);
    }
}

TEST(AttributeTable, BuildsTheSameCombinationsInBothEncodings)
{
    ObjectAttributeTable c{}, v{};
    ASSERT_EQ(obj_attr_build(&c, &obj_compiler_bits), OBJ_ATTR_COUNT);
    ASSERT_EQ(obj_attr_build(&v, &obj_vm_bits), OBJ_ATTR_COUNT);
    const ObjectAttributeBits &b = obj_compiler_bits;
    struct Row { int index; uint32_t attrs; };
    const Row rows[] = {
        {0, b.LONG}, {1, b.LONG | b.EXTERN}, {3, b.LONG | b.ARRAY}, {6, b.DOUBLE},
        {54, b.STRING}, {58, b.STRING | b.FIXED}, {71, b.STRING | b.ARRAY | b.FIXED},
        {88, b.STRING | b.WIDTH16}, {122, b.STRING | b.ZSS_STRING}, {190, b.FUNCTION},
        {191, b.FUNCTION | b.EXTERN}, {192, b.LONG | b.ARRAY | b.WIDTH32},
        {220, b.STRING | b.WIDTH32}, {237, b.LONG | b.EXTERN | b.TABLE},
    };
    for (const Row &r : rows) EXPECT_EQ(c.entry[r.index], r.attrs) << r.index;

    // Index for index, the virtual machine's entry is the compiler's with
    // every attribute translated.
    const uint32_t ObjectAttributeBits::*fields[] = {
        &ObjectAttributeBits::LONG, &ObjectAttributeBits::DOUBLE, &ObjectAttributeBits::STRING,
        &ObjectAttributeBits::EXTERN, &ObjectAttributeBits::ARRAY, &ObjectAttributeBits::FIXED,
        &ObjectAttributeBits::BASED, &ObjectAttributeBits::ZSS_STRING, &ObjectAttributeBits::COMMON,
        &ObjectAttributeBits::FUNCTION, &ObjectAttributeBits::DD_NAME, &ObjectAttributeBits::WIDTH16,
        &ObjectAttributeBits::WIDTH32, &ObjectAttributeBits::TABLE,
    };
    // Bits are translated one attribute at a time, because the two encodings may place the same
    // attribute at different positions. Equal results keep an attribute index valid in both
    // tables.
    for (int i = 0; i < OBJ_ATTR_COUNT; i++) {
        uint32_t translated = 0;
        for (auto f : fields)
            if (c.entry[i] & obj_compiler_bits.*f) translated |= obj_vm_bits.*f;
        EXPECT_EQ(v.entry[i], translated) << i;
    }
    EXPECT_EQ(obj_attr_compiler_table()->count, OBJ_ATTR_COUNT);
    EXPECT_EQ(memcmp(obj_attr_compiler_table()->entry, c.entry, sizeof c.entry), 0);
}

TEST(AttributeTable, FirstOfTwinsWinsAndOverflowStops)
{
    const ObjectAttributeTable *t = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    int twins = 0;
    for (int i = 0; i < t->count; i++) {
        // A lookup by combination returns the lowest index that holds it, so for a repeated
        // combination the result may be less than i but must not be greater.
        int first = obj_attr_index(t, t->entry[i]);
        ASSERT_GE(first, 0);
        ASSERT_LE(first, i);
        if (first < i) twins++;
    }
    // Without at least one repeated combination the loop above could not tell a first match from a
    // last one.
    EXPECT_GT(twins, 0);                    // some combinations stand twice
    EXPECT_EQ(obj_attr_index(t, b.FUNCTION | b.ARRAY), -1);

    ObjectAttributeTable full{};
    obj_attr_build(&full, &obj_compiler_bits);
    while (full.count < OBJ_ATTR_MAX) ASSERT_EQ(obj_attr_add(&full, 0, 0, b.LONG), 0);
    // Static, so that the lambda can use it without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static std::string logged;
    log_set_log_hook([](const char *text) { logged += text; });
    EXPECT_EQ(obj_attr_add(&full, 0, 0, b.DOUBLE), -1);
    // The hook is removed before the checks, so that later log lines do not end up in this string.
    log_set_log_hook(nullptr);
    EXPECT_NE(logged.find("b_flags overflow 256"), std::string::npos) << logged;
    EXPECT_EQ(full.count, OBJ_ATTR_MAX);
}
