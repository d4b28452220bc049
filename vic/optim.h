// The compiler's optimiser: combining of pushes and operators while an
// expression is generated, the per-function peephole passes, and the
// end-of-compilation passes that drop what nothing uses, renumber densely
// and write the requested outputs.
//
// Code addresses. The generation-time combiners take code addresses as the
// code generator counts them (`cg_address`, `cg_code_at`, with the label
// counts of `cg_refcounts()`, vic/codegen.h). The per-function passes work
// on the current function, which starts at the code base `vic_code_base`;
// their addresses count from the function's first byte (its SUB_TEXT). The
// end-of-compilation passes walk the whole buffer `vic.code_buffer` up to
// `vic.code_write`. After a function is complete its label counts are 0.
//
// Push memory. A ring of two entries remembers the last two `PUSH`es the
// generator emitted through `__push`/`_push`. An entry's address is the code
// address of its `PUSH`, or OPTIM_NO_PUSH (nothing remembered) or
// OPTIM_PUSH_BARRIER (a push that must not be combined across, e.g. after a
// conditional value). Every operator resets both entries to OPTIM_NO_PUSH.
#pragma once

#include <cstdint>

#include "vic/state.h"

struct DdDomain;

inline constexpr int32_t OPTIM_NO_PUSH = -100;
inline constexpr int32_t OPTIM_PUSH_BARRIER = -200;
// Longest function body (SUB_TEXT through RET) the optimiser accepts.
inline constexpr int32_t OPTIM_MAX_FUNCTION = 32 * 1024;

struct PushMemoryEntry {
    int32_t address;          // code address of the PUSH, or one of the markers above
    int32_t index;            // symbol index it pushed
    CompilerSymbol *symbol;   // the symbol (null for _push of a bare index)
};

struct PushMemory {
    PushMemoryEntry entry[2];
    int last;                 // ring position of the most recent entry
};

extern PushMemory push_memory;

// ---------------------------------------------------------- push memory

// Forgets both remembered pushes.
void push_memory_clear();
// Forgets the most recent push only (a subscripted element is never combined).
void push_memory_forget();
// Marks the most recent entry so that nothing is combined across it.
void push_memory_barrier();
// The most recent remembered push (back 0) or the one before it (back 1);
// null when that entry holds no push.
const PushMemoryEntry *push_memory_get(int back);
// The remembered push whose PUSH is exactly the code [start, end), or null.
const PushMemoryEntry *push_memory_at(int32_t start, int32_t end);

// ------------------------------------------------------ generation time

// Emit PUSH with the symbol's number (resp. the index) and remember it.
void __push(CompilerSymbol *symbol);
void _push(int32_t index);

// Two-operand operator after two pushes made with _push/__push. `op` is an
// operator record of the keyword table ("+", "-", "*", "/", "\\", "&").
void oper_opt(const CompilerSymbol *op);

// Two-operand operator of an expression whose left operand's code starts at
// `left_start` and right operand's code at `right_start` (and ends at the
// current length). Types are the expression types of the parser (flags
// masked with 0x600007, plus CONSTANT for constants). Returns 1 when both
// operands were folded into one constant, whose value is stored in
// *result_value (when given); else 0.
int oper_opt_new(const CompilerSymbol *op, uint32_t left_type, uint32_t right_type,
                 int32_t left_value, int32_t right_value, int32_t *result_value,
                 int32_t left_start, int32_t right_start);

// Negation of the value just generated.
void neg_opt();

// An assignment whose code (PUSH of the target, then the value) starts at
// `start` and ends at `end` (the current length): 1 when it was folded into
// one storing instruction, else 0 after a MOVE was emitted.
int assign_opt(int32_t start, int32_t end);

// Set operation on BITSET operands; emits the call of the bit built-in.
// Returns the result domain, or null after an error (or when neither
// operand has a domain).
const DdDomain *bit_opt(const DdDomain *left, const CompilerSymbol *op, const DdDomain *right);

// Replaces the branch opcode at `address` by its opposite; a branch without
// one is the fatal error "Bad branch inversion.".
void bra_invert(int32_t address);

// ---------------------------------------------------------- per function

// The function whose SUB_TEXT is at `start` is complete through its RET
// (`length` bytes); `start` must be the code base. Returns its new length,
// with the code write position behind it; the function's label counts are 0
// afterwards, also when no output is asked for.
int32_t optim_function_object(int32_t length, int32_t start);
// Peephole passes over the `length` bytes of the current function (from the
// code base). Returns the new length; the function's label counts are 0.
int32_t peephole(int32_t length);

// The passes of peephole. They work on the current function: `length`
// bytes from the code base, addresses relative to it. cbra/bra retarget the
// branch whose distance operand is at `p` in the function the running pass
// works on; bra returns 1 when it turned the BRA into a RET.
void cbra(int32_t p);
int bra(int32_t p);
// Shortens branches, moves and calls and compacts the function: the NOPs
// go, the kept instructions move down and their distances follow. Returns
// the new length.
int32_t tel_nops(int32_t length);

// ------------------------------------------------- end of compilation

// Runs the finishing passes and writes the object and/or the listing the
// options ask for; nothing when the compile counted errors.
void object_control();

// The finishing passes, all in their order (what object_control runs
// before each output); afterwards the numbered lists and the index arrays
// hold only the used records, by their new numbers.
void optim_finishing_passes();
// The finishing passes one by one.
void clear_used_marks();
void mark_reachable_functions();
void remove_fun_not_used();
void create_renumber_array();
void check_symbols_not_used();
void renumber_used_symbols();
void renumber_syms_in_object();
void renumber_str_offset();
void renumber_dlls();

// 4GL DLL objects (the entries of vic.dll_list) as the finishing passes see
// them: the library-object reader records which object a function was taken
// from; the object writer reads the used marks and numbers.
void optim_set_function_dll(CompilerSymbol *function, VicListLink *dll);
VicListLink *optim_function_dll(const CompilerSymbol *function);
// Number of a DLL object after renumber_dlls (1, 2, ...), 0 when unused.
int optim_dll_number(const VicListLink *dll);
bool optim_dll_used(const VicListLink *dll);
// Forgets the DLL records, the push memory and the looked-up bit built-ins
// (a new compile in the same process).
void optim_reset();
