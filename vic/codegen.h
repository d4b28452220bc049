// First version of the code-generation entry points the parser's actions
// call. It emits no byte code yet: every entry records, as one line of
// text, what it would emit, so that the parser's actions can be followed
// and tested; the later code generator replaces the bodies, not the calls.
//
// Invariant: the record is append-only during a compile; `cg_record_clear`
// empties it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vic/state.h"

struct VicJumpList {
    int32_t address;
    VicJumpList *next;
};

// What the actions asked for, in order ("push a", "oper +", ...).
const std::vector<std::string> &cg_record();
void cg_record_clear();
void cg_emit(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The current code address (one per recorded emission).
int32_t cg_address();

// Expressions and simple statements.
int experror(uint32_t left_type, const char *operator_text, uint32_t right_type);
uint32_t boolnum(VicJumpList *true_list, VicJumpList *false_list, uint32_t type);
void vic_generate_code_exit(int kind);
int check_dims_assign(uint32_t type, int target_dims, int value_dims);
// Jump lists.
VicJumpList *makelist(int32_t address);
VicJumpList *merge(VicJumpList *a, VicJumpList *b);
void backpatch(VicJumpList *list, int32_t target);
void golabel(CompilerSymbol *label);
void check_labels();
// Case statements and embedded SQL.
int generate_case_code(void *entries, void *switch_value);
// Functions.
void init_function_object(CompilerSymbol *function);
void currtab_init();
void currtab_close();
void add_funcall(CompilerSymbol *callee, CompilerSymbol *caller);
void save_funref(CompilerSymbol *function, int argument_count, int call_kind);
void check_undefined_functions();
