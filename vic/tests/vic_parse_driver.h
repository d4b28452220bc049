// Test driver of the parser and code generator: compiles one source file
// in a child process (a compile ends the process) and writes the code
// buffer to standard output as one decoded instruction per line,
// "<address>: <MNEMONIC> <operands>", followed by "parse=<result>" (after
// `parse_file`). Operands are shown by name where the compiler's lists know
// them: variables, functions, global functions, strings ("text"), doubles;
// a branch shows its target address as "->N". The diagnostics and the
// closing totals arrive on standard error; the status is the compile's.
#pragma once

#include <cstdio>
#include <string>

#include "headers/itab.h"
#include "vic/codegen.h"
#include "vic/parser.h"
#include "vic/tests/vic_driver.h"

namespace vic_test {

inline const char *list_name(VicListKind kind, int number)
{
    for (CompilerSymbol *s = vic.list_head[kind]; s; s = s->next)
        if (s->number == number)
            return s->name;
    return "?";
}

inline const char *string_at(int32_t offset)
{
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next)
        if (s->offset == offset)
            return s->name;
    return "?";
}

inline uint32_t be(const unsigned char *p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

// One decoded instruction (without its address).
inline std::string decode_instruction(const unsigned char *c, int32_t address)
{
    const InstructionInfo &info = itab[c[0]];
    std::string out = info.mnemonic;
    char text[256];
    auto add = [&](const char *s) { out += " "; out += s; };
    switch (info.operand_kind) {
    case OPK_SYM16:
        if (c[0] == S_JSR_0 || c[0] == S_JSR_0P)
            add(list_name(VIC_LIST_FUNCTION, int(be(c + 1, 2))));
        else
            add(list_name(VIC_LIST_SYMBOL, int(be(c + 1, 2))));
        break;
    case OPK_SYM8:
        add(list_name(VIC_LIST_SYMBOL, c[1]));
        break;
    case OPK_BRANCH16:
        snprintf(text, sizeof text, "->%d", address + 1 + int16_t(be(c + 1, 2)));
        add(text);
        break;
    case OPK_FWD8:
        snprintf(text, sizeof text, "->%d", address + 1 + c[1]);
        add(text);
        break;
    case OPK_BWD8:
        snprintf(text, sizeof text, "->%d", address + 1 - c[1]);
        add(text);
        break;
    case OPK_GLOB8:
        add(list_name(VIC_LIST_GLOB_FUN, c[1]));
        break;
    case OPK_GLOB16:
        add(list_name(VIC_LIST_GLOB_FUN, int(be(c + 1, 2))));
        break;
    case OPK_GLOB8_ARGS:
        add(list_name(VIC_LIST_GLOB_FUN, c[1]));
        add(std::to_string(c[2]).c_str());
        break;
    case OPK_GLOB16_ARGS:
        add(list_name(VIC_LIST_GLOB_FUN, int(be(c + 1, 2))));
        add(std::to_string(c[3]).c_str());
        break;
    case OPK_SYM16_SYM16:
        add(list_name(VIC_LIST_SYMBOL, int(be(c + 1, 2))));
        add(list_name(VIC_LIST_SYMBOL, int(be(c + 3, 2))));
        break;
    case OPK_SYM8_SYM8:
        add(list_name(VIC_LIST_SYMBOL, c[1]));
        add(list_name(VIC_LIST_SYMBOL, c[2]));
        break;
    case OPK_ARGS_FUNC:
        add(std::to_string(c[1]).c_str());
        add(list_name(VIC_LIST_FUNCTION, int(be(c + 2, 2))));
        break;
    case OPK_SUB_TEXT:
        snprintf(text, sizeof text, "%u %u", be(c + 1, 4), be(c + 5, 2));
        add(text);
        break;
    case OPK_SUB_LINK: {
        int a = c[5], l = int(be(c + 6, 2)), e = int(be(c + 8, 2));
        snprintf(text, sizeof text, "%u args", be(c + 1, 4));
        add(text);
        const unsigned char *p = c + 10;
        for (int i = 0; i < a; i++, p += 2) {
            uint32_t v = be(p, 2);
            add((std::string(v & 0x8000 ? "&" : "") + list_name(VIC_LIST_SYMBOL, int(v & 0x7FFF))).c_str());
        }
        add("locals");
        for (int i = 0; i < l; i++, p += 2)
            add(list_name(VIC_LIST_SYMBOL, int(be(p, 2))));
        add("externals");
        for (int i = 0; i < e; i++, p += 2)
            add(list_name(VIC_LIST_SYMBOL, int(be(p, 2))));
        break;
    }
    case OPK_CONST8:
        add(std::to_string(c[1]).c_str());
        break;
    case OPK_CONST16:
        add(std::to_string(be(c + 1, 2)).c_str());
        break;
    case OPK_CONST32:
        add(std::to_string(int32_t(be(c + 1, 4))).c_str());
        break;
    case OPK_DOUBLE8:
        add(list_name(VIC_LIST_DOUBLE, c[1]));
        break;
    case OPK_DOUBLE16:
        add(list_name(VIC_LIST_DOUBLE, int(be(c + 1, 2))));
        break;
    case OPK_STR8:
        add(("\"" + std::string(string_at(c[1])) + "\"").c_str());
        break;
    case OPK_STR16:
        add(("\"" + std::string(string_at(int32_t(be(c + 1, 2)))) + "\"").c_str());
        break;
    case OPK_STR24:
        add(("\"" + std::string(string_at(int32_t(be(c + 1, 3)))) + "\"").c_str());
        break;
    case OPK_LINE:
        snprintf(text, sizeof text, "%u \"%s\"", be(c + 1, 2), string_at(int32_t(be(c + 3, 3))));
        add(text);
        break;
    default:
        break;
    }
    return out;
}

// Writes the whole code buffer, one instruction per line.
inline void dump_code()
{
    if (!vic.code_buffer)
        return;
    int32_t end = int32_t(vic.code_write - vic.code_buffer);
    for (int32_t a = 0; a < end;) {
        int n = sizeof_instruction(vic.code_buffer + a);
        if (n <= 0 || a + n > end) {
            printf("%d: ?? %d\n", a, vic.code_buffer[a]);
            break;
        }
        printf("%d: %s\n", a, decode_instruction(vic.code_buffer + a, a).c_str());
        a += n;
    }
}

inline vse_test::ChildResult parse_file(const std::string &path, const Options &o = {})
{
    return vse_test::in_child([&] {
        start_compile(o);
        cg_reset();
        vic_init_symtab();
        allocate_object_buffers();
        // The built-ins the code generator calls by itself: the exit of the
        // start-up code and the set operations.
        for (const char *name : {"exit", "bit.and", "bit.or", "bit.exor", "bit.in", "bit.inv"})
            if (!looktoken(nullptr, name, TOK_FUNCTION))
                addsymbol(nullptr, name, GLOBAL | FUNCTION | DECLARED, TOK_FUNCTION);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        start_file(path.c_str());
        int r = vicyacc_parse();
        dump_code();
        printf("parse=%d\n", r);
        preprocess(0);
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

// Compiles as the driver does: the standard include "vic_vshell" from the
// include search list first, then the source, then the end-of-compile
// checks.
inline vse_test::ChildResult compile_file(const std::string &path, const Options &o = {})
{
    return vse_test::in_child([&] {
        start_compile(o);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        compile_control();
        dump_code();
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

}  // namespace vic_test
