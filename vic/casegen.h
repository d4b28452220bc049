// Case statements: the case-value records, the parse actions of
// "on case" ... "endcase", the duplicate checks and the dispatch code.
//
// The bodies of a case statement are compiled where they stand; the code
// that chooses among them (one SWITCH_T with a direct or keyed table, or a
// chain of EQ21 comparisons) is generated when the statement ends and is
// placed after the last body:
//
//     switch value code, BRA to dispatch, body 1, body 2, ..., BRA to end,
//     dispatch code, end
//
// The case values' code is cut out of the stream while the statement is
// parsed and kept in the entries (bytes and their reference counts), so
// that the compare chain can emit it again.
//
// What the parser calls, in source order (`pa_case`):
//
//   1. "on" "case": program_level(K_CASE) (block tracking is the parser's).
//   2. mark = mark() (the current code address); compile the switch value as a `value`
//      (boolnum applied); then
//          CaseSwitchValue sw;  case_switch_value(&sw, mark, value);
//      The switch value's code stays where it is.
//   3. The parser's forward_jump: BRA with distance 0, directly after the
//      switch value's code; keep its jump list (`dispatch_jump`).
//          CaseEntries entries;  case_entries_init(&entries);
//   4. For each entry:
//        "case": mark = current address; compile the value as a `value`;
//          CaseValue *cv = case_value(mark, value);      // cuts the code out
//          case_value_check(&sw, cv);                    // type message
//        "default": CaseValue *cv = case_default();     // at the ":"
//        then ":" and the body (a statement list, giving a ParseValue in the
//        statement view: next, break and continue lists); then
//          case_entry_end(&entries, cv, &body);
//        which patches the body's next list to here (fall-through into the
//        next body), merges break/continue lists, inserts the entry (with
//        the duplicate checks), updates the reachability state and clears
//        parser state bit 0x2. The parser must not clear bit 0x2 itself
//        before the body: case_entry_end has done it after the last one.
//   5. "endcase": program_level(K_ENDCASE); then
//          case_statement_end(&entries, &sw, dispatch_jump, &result);
//      which emits the BRA to the end, patches dispatch_jump to the
//      dispatch code, emits it (generate_case_code), sets result.next_list
//      (end jump + all break lists) and result.continue_list (passes up to
//      the enclosing loop), clears result.break_list, and sets parser state
//      bit 0x2 when the position after the statement is unreachable (last
//      body unreachable, no "break" anywhere, and a default), else clears it.
//
// Invariants: the entry list keeps the constant entries first, in ascending
// order (numbers by value, strings by vic_strcmp); a non-constant entry or
// a default ends the ordered part. Entries and code copies are owned by the
// list until generate_case_code frees them.
#pragma once

#include <cstdint>

#include "vic/codegen.h"
#include "vic/parser.h"
#include "vic/state.h"

// One "case" or "default" of a case statement.
struct CaseValue {
    int32_t code_length;        // length of the value's code; 0 for "default"
    int32_t body_address;       // code address where the entry's body starts
    uint32_t type;              // the value's type flags, CONSTANT included
    int32_t value;              // LONG constant: its value; string constant: its string offset
    CompilerSymbol *string_symbol;   // string constant: its string symbol (texts compared)
    void *value_aux;            // the value's ParseValue.code, kept; the dispatch does not read it
    unsigned char *code_copy;   // 3 x code_length bytes: code, then 16-bit reference counts
    CaseValue *next;
    int32_t is_default;         // 1 for "default"
};

// The switch value of a case statement.
struct CaseSwitchValue {
    int32_t code_length;        // bytes of the switch value's code
    uint32_t type;              // its type flags
    int32_t address;            // code address where its code starts (the code
                                // buffer may grow and move, so no pointer is kept)
};

// The entries of a case statement while it is parsed.
struct CaseEntries {
    VicJumpList *break_list;    // break lists of all bodies
    VicJumpList *continue_list; // continue lists of all bodies
    CaseValue *head;            // entry list
    CaseValue *last;            // last entry in source order
    uint32_t state;             // 2 at start; 1: last body unreachable and no break so far;
                                // 2: last body can complete; 0: a break was seen
};

void case_switch_value(CaseSwitchValue *switch_value, int32_t mark, const ParseValue &value);
void case_entries_init(CaseEntries *entries);
CaseValue *case_value(int32_t mark, const ParseValue &value);
// "Case value should have type %s"; returns 1 when reported.
int case_value_check(const CaseSwitchValue *switch_value, const CaseValue *entry);
CaseValue *case_default();
void case_entry_end(CaseEntries *entries, CaseValue *entry, ParseValue *body);
void case_statement_end(CaseEntries *entries, const CaseSwitchValue *switch_value,
                        VicJumpList *dispatch_jump, ParseValue *result);

// Emits the dispatch code at the current address and frees all entries.
// Returns the default's dispatch distance (table form) or the default body's
// address (chain form); 0 without a default.
int generate_case_code(CaseValue *entries, const CaseSwitchValue *switch_value);
