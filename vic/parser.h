// The 4GL grammar and its parser.
//
// The parser is recursive descent over the token stream of the scanner; it
// builds no tree: every construct runs its action as soon as it is complete
// (type checks now, code emission through the code-generation entry
// points). It owns the parse-value record the actions pass along, the
// tracking of open blocks (`program_level`) and the stack of query ids of
// open SQL statements (`select_level`).
//
// Syntax errors are reported through `vicyacc_error` and recovered at the
// two places the language allows: a top-level item and a statement; the
// rest of the source line is skipped and parsing resumes on the next line.
//
// Invariant: `vic.lookahead` always holds the token the parser looks at
// (0 = end of input), `vic.current_token` its symbol.
#pragma once

#include <cstdint>

#include "vic/state.h"

struct DdDomain;
struct VicJumpList;

// The value kept per grammar symbol. The words have several views; the
// record keeps one field per view so that pointers stay full width.
struct ParseValue {
    // expression view
    uint32_t type;                 // CompilerSymbolFlags & 0x600007, | CONSTANT, | BOOL; 0: open
    VicJumpList *true_list;
    VicJumpList *false_list;
    const DdDomain *domain;        // dictionary domain, or an enumeration's descriptor
    int32_t dims;                  // dimension count (a string counts 1)
    CompilerSymbol *symbol;        // constant, variable or function the value came from
    void *code;                    // copy of the value's code cut out of the stream
    int32_t address;               // code address where the value's code starts
    // statement view
    VicJumpList *next_list;        // jumps to the statement that follows
    VicJumpList *break_list;
    VicJumpList *continue_list;
    uint32_t case_state;           // state of the last case body
};

// Parser state bits (vic.parser_state).
// (0x1, a declaration is being read, and 0x20, the start-up code is out,
// are declared with the modules that set them.)
inline constexpr uint32_t VIC_PS_UNREACHABLE = 0x2;
inline constexpr uint32_t VIC_PS_HEADER = 0x4;
inline constexpr uint32_t VIC_PS_BODY = 0x8;
inline constexpr uint32_t VIC_PS_STRING_OP = 0x80;
inline constexpr uint32_t VIC_PS_LIBRARY = 0x100;

inline constexpr int VIC_MAX_QUERY_IDS = 50;
inline constexpr int VIC_PARSE_DEPTH = 400;   // nesting limit, as the parser's stack

// 0 when the input was accepted (also after reported errors), 1 when the
// parser gave up.
int vicyacc_parse();
// Number of syntax errors the parser reported.
extern int vicyacc_nerrs;
// Parses the standard include "vic_vshell", emits the start-up code and
// parses the source named in vic.source_name.
void compile_control();
int program_level(int token);
CompilerSymbol *select_level(int command);
// Set when the source belongs to the tools package (compile_control).
extern int vic_tools_source;
