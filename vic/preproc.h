// The preprocessor: file inclusion, macros, conditional compilation and
// pragmas, handled inside the scanner's reading.
//
// Macros are global symbols (token 329, flag MACRO; CONSTANT for a macro
// without parameter list) that may coexist under one name when they differ
// in kind or in their maximum argument count. Conditions are evaluated with
// the expression language; names in them resolve through getid_if and
// getid_ifdef.
//
// Invariants: at most VIC_COND_LEVELS conditionals are open; the
// replacement text of one macro call never exceeds VIC_MACRO_EXPANSION_MAX.
#pragma once

#include <cstdint>

#include "lib/yy_1/yy.h"
#include "vic/state.h"

inline constexpr int VIC_COND_LEVELS = 49;
inline constexpr int VIC_MACRO_PART_MAX = 4096;
inline constexpr int VIC_MACRO_ARGS_MAX = 255;
inline constexpr int VIC_MACRO_ARGTEXT_MAX = 4094;
inline constexpr int VIC_MACRO_EXPANSION_MAX = 81919;

struct MacroBodyPart {
    uint8_t kind;     // 'c' text, 'v' a parameter, 'e' the "..." parameter
    char *text;       // 'c'
    int32_t index;    // 'v', 'e'
    MacroBodyPart *next;
};

struct ConditionalLevel {
    int32_t taken;
    int32_t else_seen;
    int32_t active;
    int32_t parent_active;
    uint32_t line;
};

enum VicCondKind { COND_END = 0, COND_IF = 1, COND_IFDEF = 2, COND_IFNDEF = 3,
                   COND_ELIF = 4, COND_ELSE = 5, COND_ENDIF = 6 };

extern ConditionalLevel cond_stack[VIC_COND_LEVELS];
extern int cond_count;
// Text of the current conditional's argument (set by the scanner).
extern char cond_argument[];

int include_file();
char *explode_system_include(char **list, const char *name, int *found_in_standard);
int define_macro();
int undef_macro();
int read_pragma();
void compile_commandline_macro(const char *text);
void compile_pragma(const char *text);
int expand_macro(CompilerSymbol *symbol);
void preprocess(int kind);
void install_macro(CompilerSymbol *symbol);
void destroy_macro(CompilerSymbol *symbol, int unlink);
int macro_cmp(CompilerSymbol *a, CompilerSymbol *b);
int read_macro_args(const char *name, char **array, char *buffer, int mode);
int read_next_part(char *buffer, char **parameters, int *in_string);
CompilerSymbol *new_macro_symbol(const char *name, uint32_t flags);
int read_constant_macro(CompilerSymbol *symbol, int c);
int define_macro_with_args(CompilerSymbol *symbol);
int search_arg(char **parameters, const char *name);
int getid_if(YyValue *value, YyIdentifier *id);
int getid_ifdef(YyValue *value, YyIdentifier *id);
int setid(YyIdentifier *id, YyValue *value);
void init_standard_defines();
void vicyacc_skip();
// Builds the include search list from the -I texts (each ':'-separated list
// in command-line order) followed by the two standard include directories.
void build_include_search_list(const char *dash_i_texts);
// Where-used entry hook (the where-used module installs it): kind and name.
extern void (*vic_where_used_hook)(int kind, const char *name);
