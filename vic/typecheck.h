// Type checks of expressions, assignments, return values and calls.
//
// Every operation with two operands, every assignment, return value,
// argument and call is checked here and reported through the diagnostics;
// no check stops the compile except the fatal "Check of Unprototyped
// function arg". A function used before its declaration collects
// `PendingCallCheck` records on its symbol (`next_param` until it is
// declared); `check_arg_decl` runs and frees them when the declaration
// arrives, at the file and line of each use.
#pragma once

#include <cstdint>

#include "vic/state.h"

struct DdDomain;
struct ParseValue;

inline constexpr uint32_t VIC_TYPE_MASK = 0x600007;
inline constexpr int VIC_VARARGS = 255;
inline constexpr int VIC_USE_RESULT = 109;     // 'm': the call's result is used
inline constexpr int VIC_USE_STATEMENT = 111;  // 'o': the call stands as a statement

struct PendingCallCheck {
    uint32_t type;                // expected or given type; 0 when open
    const DdDomain *domain;
    uint8_t dimensions;           // dimension count; call record: usage code
    uint8_t argument;             // 1-based; 0: expected return type; call record: count
    const char *file;
    uint32_t line;
    CompilerSymbol *symbol;
    PendingCallCheck *next;
};

uint32_t type2(CompilerSymbol *op, ParseValue *left, ParseValue *right);
void check_type(uint32_t left_type, CompilerSymbol *symbol, uint32_t right_type,
                const DdDomain *left_domain, const DdDomain *right_domain);
void check_return_type(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions);
void check_fun_arg(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions,
                   CompilerSymbol *symbol, int number);
void save_fun_arg(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions,
                  CompilerSymbol *symbol, int number);
void check_funref(CompilerSymbol *function, int count, int usage);
void check_funref_type(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions);
void check_arg_decl(CompilerSymbol *function, int minimum, int maximum, int defining,
                    PendingCallCheck *pending);
void check_arg_consistency(CompilerSymbol *previous, CompilerSymbol *parameter);

// Pending records of a function not declared yet (null when none).
PendingCallCheck *vic_pending_checks(CompilerSymbol *function);
// Releases every pending record (a new compile).
void vic_release_pending_checks();
// Prepends a call record (argument count and usage code) at the current line.
void vic_save_call_check(CompilerSymbol *function, int count, int usage);
// The name of a type in the type-combination report.
const char *vic_type_name(uint32_t type);
