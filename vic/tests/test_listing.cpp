// The assembler listing: the printed form of every operand kind (symbols of
// every scope, branch and call targets as absolute offsets, global
// functions, constants, strings, line marks), the function heading, the
// frame description and both switch-table forms, the fatal error on code
// without a format, and a whole listing file written, headed and closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"
#include "vic/listing.h"
#include "vic/objwrite.h"
#include "vic/state.h"

namespace {

CompilerSymbol *variable(const char *name, uint32_t flags, CompilerSymbol *owner = nullptr)
{
    CompilerSymbol *s = addsymbol(owner, name, flags | DECLARED | IDENT, TOK_NAME);
    add_symbol_list(s);
    return s;
}

// The compiler tables the cases name: symbols 0-7, functions main (at 0)
// and f (at 100), global functions exit and message, strings "abc" (offset
// 0) and "prog.vc" (offset 6), the double 2.5.
void tables()
{
    vic.hash = nullptr;
    init_vic_struct();
    allocate_object_buffers();
    CompilerSymbol *main = addsymbol(nullptr, "main", IDENT | FUNCTION, TOK_FUNCTION);
    add_fun_list(main);
    main->offset = 0;
    CompilerSymbol *f = addsymbol(nullptr, "f", IDENT | FUNCTION, TOK_FUNCTION);
    add_fun_list(f);
    f->offset = 100;
    variable("x", LONG);                                        // 0
    variable("i", LONG, f);                                     // 1
    add_symbol_list(constant("lit", TOK_STRING_CONST));         // 2
    variable("a", LONG, f);                                     // 3
    variable("b", STRING | REF_ARG, f);                         // 4
    variable("c", STRING | REF_ARG | CONST_ARG, f);             // 5
    variable("s", LONG | STATIC);                               // 6
    variable("e", LONG | EXTERN);                               // 7
    add_glob_fun_list(addsymbol(nullptr, "exit", GLOBAL | FUNCTION, TOK_FUNCTION));
    add_glob_fun_list(addsymbol(nullptr, "message", GLOBAL | FUNCTION, TOK_FUNCTION));
    add_str_list(constant("abc", TOK_STRING_CONST));
    add_str_list(constant("prog.vc", TOK_STRING_CONST));
    add_dbl_list(constant("2.5", TOK_DOUBLE_CONST));
}

std::string contents(Stream *out)
{
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    return std::string(reinterpret_cast<char *>(start), length);
}

// Prints the instruction `bytes` placed at code offset `at`.
std::string print_at(int at, const std::vector<unsigned char> &bytes, int *length)
{
    memcpy(vic.code_buffer + at, bytes.data(), bytes.size());
    vic.code_write = vic.code_buffer + at + bytes.size();
    Stream *out = sopenVariableByteArray("w", 256, 0);
    *length = print_instruction(vic.code_buffer + at, out);
    std::string text = contents(out);
    sclose(out);
    return text;
}

struct Case {
    int at;
    std::vector<unsigned char> bytes;
    const char *want;
};

const Case cases[] = {
    // Branches print the absolute target.
    {10, {BRA, 0x00, 0x05}, "   10\tBRA        16\n"},
    {30, {BRA, 0xFF, 0xF6}, "   30\tBRA        21\n"},
    {20, {F_BRA, 3}, "   20\tF_BRA      24\n"},
    {20, {B_BRA, 5}, "   20\tB_BRA      16\n"},
    {20, {CBEQ, 0x00, 0x10}, "   20\tCBEQ       37\n"},
    // Symbols: global, a function's local, a string constant.
    {40, {PUSH, 0, 0}, "   40\tPUSH       x\n"},
    {40, {PUSH_B, 1}, "   40\tPUSH_B     f.i\n"},
    {40, {PUSH, 0, 2}, "   40\tPUSH       \"lit\"\n"},
    {40, {XY_MOVE, 0, 0, 0, 1}, "   40\tXY_MOVE    x   f.i\n"},
    {40, {XY_MOV_B, 1, 0}, "   40\tXY_MOV_B   f.i   x\n"},
    // Constants, doubles and strings.
    {40, {PUSHBYTE, 7}, "   40\tPUSHBYTE   7\n"},
    {40, {PUSHINT, 1, 0}, "   40\tPUSHINT    256\n"},
    {40, {PUSHLONG, 0xFF, 0xFF, 0xFF, 0xFF}, "   40\tPUSHLONG   4294967295\n"},
    {40, {PUSHFP_B, 0}, "   40\tPUSHFP_B   2.5\n"},
    {40, {PUSHS, 0, 0}, "   40\tPUSHS      \"abc\"\n"},
    {40, {PUSHS_B, 6}, "   40\tPUSHS_B    \"prog.vc\"\n"},
    {40, {PUSHS_3B, 0, 0, 6}, "   40\tPUSHS_3B   \"prog.vc\"\n"},
    {40, {LINE, 0, 12, 0, 0, 6}, "   40\tLINE       12   prog.vc\n"},
    // Calls of global functions, by index, by distance.
    {40, {JSR_0P, 0, 0}, "   40\tJSR_0P     exit\n"},
    {40, {JSR_0P_B, 1}, "   40\tJSR_0P_B   message\n"},
    {40, {JSR, 0, 1, 3}, "   40\tJSR        message   3\n"},
    {40, {JSR_B, 1, 2}, "   40\tJSR_B      message   2\n"},
    {40, {S_JSR, 2, 0, 1}, "   40\tS_JSR      f   2\n"},
    {40, {S_JSR_0P, 0, 1}, "   40\tS_JSR_0P   f\n"},
    {50, {F_JSR_0, 0, 49}, "   50\tF_JSR_0    f\n"},
    {50, {F_JSR, 1, 0, 48}, "   50\tF_JSR      f   1\n"},
    {150, {B_JSR_0P, 0, 51}, "  150\tB_JSR_0P   f\n"},
    {150, {B_JSR_P, 2, 0, 52}, "  150\tB_JSR_P    f   2\n"},
    {50, {F_JSR_0, 0, 10}, "   50\tF_JSR_0    [61]\n"},
    {60, {RET}, "   60\tRET     \n"},
    // Function heading, with and without a function at the offset.
    {100, {SUB_TEXT, 0, 0, 0, 32, 0, 1}, "\nfunction f:\n  100\tSUB_TEXT   size(32) funnr <1>\n"},
    {7, {SUB_TEXT, 0, 0, 0, 7, 0, 9}, "\nfunction [7]:\n    7\tSUB_TEXT   size(7) funnr <9>\n"},
    // The frame: three arguments, a local, a static and an external.
    {200,
     {SUB_LINK, 0, 0, 0, 22, 3, 0, 1, 0, 2, 0, 3, 0x80, 4, 0x80, 5, 0, 1, 0, 6, 0, 7},
     "  200\tSUB_LINK   3 arguments, 1 locals, 2 externs/global/statics:\n"
     "\t\t   (val)     a\n\t\t   (ref)     b\n\t\t   (const)   c\n"
     "\t\t   (loc)     i\n"
     "\t\t   (static)  s\n\t\t   (extern)  e\n"},
    // A direct switch without a default; one value has no case (target 0).
    {300,
     {SWITCH_T, 1, 7, 3, 0, 0, 0, 0, 7, 5, 0, 10},
     "  300\tSWITCH_T\n\tType arg:  1\n\tDept:      3\n\tDefault:   0\n\tSubtract:  0\n"
     "\tDivide:\t   0\n\tJump    -> addr\n\t---------------\n"
     "\t0       -> 296  \n\t1       -> 0    \n\t2       -> 291  \n"},
    // A search by string keys with a default, on a variable.
    {300,
     {SWITCH_T, 3, 0, 0, 7, 2, 7, 4, 7, 1, 7, 2, 4, 7, 0, 6, 6, 8},
     "  300\tSWITCH_T\n\tType arg:  3\n\tDept:      2\n\tDefault:   297\n\tSubtract:  1\n"
     "\tDivide:\t   2\n\tSearch  -> addr\n\t---------------\n"
     "\t        -> 295   \"abc\"\n\t        -> 293   \"prog.vc\"\n"},
    // A search by numeric keys of two bytes.
    {300,
     {SWITCH_T, 1, 7, 1, 0, 0, 0, 8, 7, 0x01, 0x2C, 6},
     "  300\tSWITCH_T\n\tType arg:  1\n\tDept:      1\n\tDefault:   0\n\tSubtract:  0\n"
     "\tDivide:\t   0\n\tSearch  -> addr\n\t---------------\n\t300     -> 295  \n"},
};

TEST(Listing, EveryOperandKindInItsFormat)
{
    tables();
    for (const Case &c : cases) {
        int length = -1;
        std::string text = print_at(c.at, c.bytes, &length);
        EXPECT_EQ(text, c.want) << itab[c.bytes[0]].mnemonic << " at " << c.at;
        EXPECT_EQ(length, int(c.bytes.size())) << itab[c.bytes[0]].mnemonic << " at " << c.at;
    }
}

TEST(Listing, CodeWithoutAFormatIsFatal)
{
    tables();
    for (unsigned char opcode : {(unsigned char)CAT_N, (unsigned char)0x7C}) {
        vse_test::ChildResult r = vse_test::in_child([&] {
            int length = 0;
            print_at(0, {opcode, 1, 0}, &length);
            return 0;
        });
        EXPECT_EQ(r.status, 1) << int(opcode);
        EXPECT_NE(r.err.find("ERROR IN OBJECT CODE"), std::string::npos) << r.err;
    }
    // A symbol the tables do not hold.
    vse_test::ChildResult r = vse_test::in_child([&] {
        int length = 0;
        print_at(0, {PUSH, 0, 99}, &length);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Symbol number '99' not found."), std::string::npos) << r.err;
}

TEST(Listing, WholeListingFileIsHeadedWalkedAndClosed)
{
    vse_test::VseRoot root;
    tables();
    // main: SUB_TEXT, PUSHS "abc", JSR_P message 1, RET, SUB_LINK; then f.
    const std::vector<unsigned char> code = {
        SUB_TEXT, 0, 0, 0, 15, 0, 0, PUSHS, 0, 0, JSR_P, 0, 1, 1, RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0,
    };
    memcpy(vic.code_buffer, code.data(), code.size());
    vic.code_write = vic.code_buffer + code.size();
    vic.list_head[VIC_LIST_FUNCTION]->next->offset = 1000;   // f is not in this code
    std::string path = root.path("ptest.vc.i");
    snprintf(vic.output_name, sizeof vic.output_name, "%s", path.c_str());
    snprintf(vic.source_name, sizeof vic.source_name, "ptest.vc");
    ASSERT_EQ(open_assembler(), 0);
    write_assembler(vic_listing_stream());
    write_assembler(nullptr);   // nothing without a stream
    vic_verbose = 1;
    testing::internal::CaptureStdout();
    close_assembler();
    std::string out = testing::internal::GetCapturedStdout();
    vic_verbose = 0;
    EXPECT_EQ(out, "Generated: '" + path + "' Readable Instructions\n");
    EXPECT_EQ(root.read("ptest.vc.i"),
              "Instructions from programm: ptest.vc\n\n"
              "\nfunction main:\n"
              "    0\tSUB_TEXT   size(15) funnr <0>\n"
              "    7\tPUSHS      \"abc\"\n"
              "   10\tJSR_P      message   1\n"
              "   14\tRET     \n"
              "   15\tSUB_LINK   0 arguments, 0 locals, 0 externs/global/statics:\n");
}

TEST(Listing, UnopenableListingIsFatal)
{
    vse_test::VseRoot root;
    tables();
    root.write("file", "x");
    std::string bad = root.path("file/sub/p.vc.i");
    snprintf(vic.output_name, sizeof vic.output_name, "%s", bad.c_str());
    vse_test::ChildResult r = vse_test::in_child([&] { return open_assembler(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't open output file '" + bad + "'."), std::string::npos) << r.err;
}

}  // namespace
