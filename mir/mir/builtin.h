// The table of the virtual machine's built-in functions and its lookups.
//
// `fun_tbl` is the one list of every built-in 4GL function: its 4GL name,
// the native function behind it and the kinds of its result and arguments
// as the compiler declares them (the prototypes of the standard include can
// be generated from it). The loader finds a name through the name hash
// `fun_hash_tbl` and stores the function into an object instance's built-in
// table; the interpreter calls through that table with the argument count.
//
// Invariants:
//  - The tables are constant apart from the chain fields, which only
//    `init_fhash` sets; nothing is ever copied out of them.
//  - A name whose implementing subsystem is not part of this build points at
//    `vsh_builtin_not_built`, which reports the call like a name that is not
//    a built-in at all: no built-in is ever silently ignored.
#pragma once

#include <cstdint>

#include "mir/mir/process.h"

struct HashTable;

// Kind of a built-in's result, with the result type codes built-ins return.
enum BuiltinKind : uint8_t {
    BI_UNKNOWN = 0,   // prototype not recorded yet
    BI_LONG = 1,
    BI_DOUBLE = 2,
    BI_STRING = 3,
    BI_NONE = 5,      // no value
};

// One built-in. The first three fields are the record the loader and the
// interpreter use; `result` and `args` declare it to the compiler.
//
// `args`, one character per argument in order:
//   'l' long, 'd' double, 's' string, 'n' a number (long or double),
//   'x' a value of any kind;
//   the capital letter ('L', 'D', 'S', 'N', 'X'): passed by reference, the
//   built-in writes the caller's variable;
//   'A': an array of longs, passed by reference;
//   '[' once: the arguments after it are optional;
//   '*' last: any number of further arguments of any kind.
// "" takes no arguments; null (with BI_UNKNOWN) when not recorded yet.
struct BuiltinFunction {
    const char *name;
    BuiltinFunctionPtr function;
    BuiltinFunction *chain;      // next record of the same hash bucket
    BuiltinKind result;
    const char *args;
};

// The standard built-ins, ended by a record whose name is null.
extern BuiltinFunction fun_tbl[];
// Built-ins added when the VM is linked with further modules; same end
// marker. A name defined here replaces the standard one.
extern BuiltinFunction ext_fun_tbl[];
// The name hash (797 buckets) over both tables; null before init_fhash.
extern HashTable *fun_hash_tbl;

// Builds fun_hash_tbl from fun_tbl and then ext_fun_tbl, once per VM.
void init_fhash(void);
// The record of a built-in name (the one linked last wins), or null.
BuiltinFunction *builtin_lookup(const char *name);
// The function the loader stores for a name: the record's function, or
// undefined_vshell_function when the name is not a built-in.
BuiltinFunctionPtr builtin_by_name(const char *name);
// The 4GL name of a function of the tables (first match in fun_tbl, then
// ext_fun_tbl), or the shared empty string.
const char *get_fun_name(BuiltinFunctionPtr function);

// Stands in for a name that is not a built-in: raises "(%s) undefined
// function" with the name of the running built-in call, when the running
// object lists it. Gives 5 and writes no result.
int undefined_vshell_function(int argc);
// Stands in for a built-in of a subsystem this build does not hold;
// reports the call the same way. Gives 5.
int vsh_builtin_not_built(int argc);

// Checks a record's `args` text against the notation above: 0 when it is
// well formed (or not recorded), -1 otherwise.
int builtin_args_valid(const BuiltinFunction *record);
