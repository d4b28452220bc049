// Code generation of the 4GL compiler: the code buffer and its emission
// primitives, jump lists and backpatching, markers and source lines,
// conditions and jumping code, calls and simple statements, labels, and
// the opening and closing of functions with their frames.
//
// The parser's actions call these operations while they read: every
// operand is pushed as soon as it is reduced and operators follow their
// operands. Branches whose target is not known yet are kept in jump lists
// (`VicJumpList`) and patched when the target is reached.
//
// Addressing: the code buffer `vic.code_buffer` holds the whole object's
// code; the function being compiled occupies its end, from the code base
// (`vic_code_base`, the offset of its `SUB_TEXT`) to `vic.code_write`.
// A code address is the offset of a byte from the start of the code buffer
// (the optimiser uses the same addresses); the companion buffer holds one
// 16-bit reference count per code address (native byte order, index = code
// address): the number of branches that target the address.
//
// Invariant: every emitted 16-bit branch distance is target minus the
// address of the distance operand, stored most significant byte first;
// every branch patched or emitted towards an address raises that
// address's reference count by one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vic/state.h"

struct DdDomain;
struct ParseValue;

// One node of a jump list: the code address of the 16-bit distance operand
// of one branch (the byte after its opcode).
struct VicJumpList {
    int32_t address;
    VicJumpList *next;
};

// The value of a long constant's decimal text, as strtoul reads it and
// truncated to 32 bits (the constants are looked at again and again while
// their pushes are folded and emitted).
int32_t cg_long_text_value(const char *text);

// Offset of the current function's SUB_TEXT in the code buffer.
extern int32_t vic_code_base;

// ------------------------------------------------------------ code buffer

// The current code address (address of the next byte). Inline: the parser
// asks for it at nearly every token.
inline int32_t cg_address() { return static_cast<int32_t>(vic.code_write - vic.code_buffer); }
// The byte at a code address of the current function.
inline unsigned char *cg_code_at(int32_t address) { return vic.code_buffer + address; }
// Reference counts of the current function, indexed by code address.
inline uint16_t *cg_refcounts() { return reinterpret_cast<uint16_t *>(vic.companion_buffer); }
// Raises the reference count of a code address by one.
void cg_add_ref(int32_t address);
// Sets the code write position back to an address (code cut out).
inline void cg_set_address(int32_t address) { vic.code_write = vic.code_buffer + address; }
// Makes room for `bytes` more bytes (grows both buffers when needed).
void cg_reserve(int32_t bytes);

// ------------------------------------------------------ emission primitives

void code(int b);
void codes(int s);
void codel(int32_t l);
void codeu3b(int32_t v);
void code2(int op, int s);
void code_i(int op, int s);
void code2b(int op, int b);
void code_b(int op, int b);
void code3b(int op, int b1, int b2);
void code3s(int op, int s1, int s2);
void code3sb(int op, int s, int b);
void code3bs(int op, int b, int s);
void code3s3b(int op, int32_t s, int32_t v);
void code_l(int op, int32_t l);
void code_3b(int op, int32_t v);

// Shortest pushes of constants.
void push_long_constant(int32_t value);
// Appends the string to the string list when not USED, then pushes it.
void push_string_constant(CompilerSymbol *string);
// Appends the double to the double list when not USED, then pushes it.
void push_double_constant(CompilerSymbol *number);
// The string constant of a text (a global constant symbol), pushed.
CompilerSymbol *push_string_text(const char *text);

// ------------------------------------------------- expressions, statements

int experror(uint32_t left_type, const char *operator_text, uint32_t right_type);
// A condition's value as a long (its two jump lists resolved to 1 and 0);
// any other type is returned as it is, inline: most values are no condition.
uint32_t cg_bool_to_long(VicJumpList *true_list, VicJumpList *false_list);
inline uint32_t boolnum(VicJumpList *true_list, VicJumpList *false_list, uint32_t type)
{
    return (type & BOOL) ? cg_bool_to_long(true_list, false_list) : type;
}
void vic_generate_code_exit(int kind);
int check_dims_assign(uint32_t type, int target_dims, int value_dims);

// Conditions (`condition`, `boolean_left`): turns a value into jumping code.
// `in_condition` selects the messages of "if", "while" and "until".
void cg_condition(ParseValue *value, bool in_condition);
// "or" / "and" once both operands are conditions; `right_start` is the
// address where the right operand's code starts.
// `boolean_left` of "or": makes sure the left operand ends with a branch
// that the reduction can invert (see cg_or).
void cg_boolean_left_or(ParseValue *left);
void cg_or(ParseValue *result, ParseValue *left, ParseValue *right, int32_t right_start);
void cg_and(ParseValue *result, ParseValue *left, ParseValue *right, int32_t right_start);
void cg_not(ParseValue *value);

// ------------------------------------------------------------- jump lists

VicJumpList *makelist(int32_t address);
// list2 appended to a list1 that is not empty; merge answers an empty
// list1, the common case, inline.
VicJumpList *cg_append_list(VicJumpList *list1, VicJumpList *list2);
inline VicJumpList *merge(VicJumpList *list1, VicJumpList *list2)
{
    return list1 ? cg_append_list(list1, list2) : list2;
}
void backpatch(VicJumpList *list, int32_t target);
VicJumpList *unmerge(VicJumpList **list, int32_t address);
// Emits a 16-bit branch; returns the address of its distance operand.
int32_t cg_branch(int op);
// Emits a branch back to a known target (its reference count raised).
void cg_branch_to(int op, int32_t target);
// Frees a list without patching it.
void cg_free_list(VicJumpList *list);

// ------------------------------------------------------------------ markers

inline int32_t mark() { return cg_address(); }
int32_t statement_mark();
int32_t body_line_mark();
int32_t end_line_mark();
VicJumpList *forward_jump();
// The string offset of the current file name for LINE (0 without -l).
int32_t cg_file_string_offset();
// The line directive: the current file name becomes `name`.
void cg_line_directive(const char *name, int line, bool debug_on);

// -------------------------------------------------------------------- labels

// The definition "label:" at the current address.
void cg_define_label(CompilerSymbol *label);
void golabel(CompilerSymbol *label);
void check_labels();

// ----------------------------------------------------------------- functions

void init_function_object(CompilerSymbol *function);
void currtab_init();
void currtab_close();
void check_return(CompilerSymbol *function, int unreachable);
void add_funcall(CompilerSymbol *callee, CompilerSymbol *caller);
void save_funref(CompilerSymbol *function, int argument_count, int call_kind);
void check_extern_in_globtab(CompilerSymbol *symbol);
void add_dllfunc_list(CompilerSymbol *function);
int link_dll_function(CompilerSymbol *function);
void check_undefined_functions();
void save_description(const char *text, int function_usage);
int validate_fito(const char *name);
// Emits the call instruction of a 4GL function or built-in function.
// `usage` is VIC_USE_RESULT or VIC_USE_STATEMENT; `with_arguments` false
// for a call without an argument list.
void cg_call(CompilerSymbol *function, int argument_count, int usage, bool with_arguments);
// The function's "last RET with a value" address (its fourth size).
void cg_note_value_return(CompilerSymbol *function);

// Exported functions ("function extern"), in name order.
struct VicDllFunction {
    CompilerSymbol *function;
    char *description;
    VicDllFunction *next;
};
extern VicDllFunction *vic_dllfunc_list;
// The object's own description ("dllusage" outside functions), or null.
extern char *vic_object_description;

// The object's start-up code (installed into vic_emit_startup_code).
void cg_emit_startup_code(int call_initialize);
// Installs the code generator's hooks (start-up code, extern check,
// object-writer sources).
void cg_init();
// Forgets the code generator's per-compile state (exported functions,
// descriptions, open function); called once at the start of a compile.
void cg_reset();
