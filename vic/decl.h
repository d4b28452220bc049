// Declarations and name resolution of the 4GL compiler.
//
// The grammar's declaration actions call these operations in source order:
// a storage class and a type build the declaration flags in `vic.decl_flags`
// (with the domain in `vic.decl_domain`), every declarator is then checked
// and given those flags, its dimensions and its string attributes. Names
// used in expressions and as assignment targets are resolved against the
// current scope, the global scope and the data dictionary.
//
// The data dictionary is reached through the table `VicDictionary`; the
// compiler's driver installs the database client's operations with
// `vic_set_dictionary`, and without one every dictionary lookup fails.
//
// Invariants: a declaration error never stops the declaration — the symbol
// keeps the flags it got, so later uses of the name give no follow-up
// errors; a name is reported "not declared" at most once per scope.
#pragma once

#include <cstdint>

#include "vic/state.h"

struct DdDomain;
struct DdColumn;
struct DdTable;

// The data-dictionary operations used by the compiler (the database client
// implements them; tests install their own).
struct VicDictionary {
    const DdColumn *(*ddcolumn)(const char *name);
    const DdTable *(*ddtable)(const char *code);
    const DdDomain *(*dddomain)(const char *name);
    const void *(*read_domain_list)(const char *package);
    const DdDomain *(*dddomain_from_enum_keyw)(const char *name, int32_t *value);
    char *(*dddomainname_from_domain)(const DdDomain *domain, char *out);
};

// Installs the dictionary operations; null restores the empty dictionary.
void vic_set_dictionary(const VicDictionary *dictionary);
const VicDictionary *vic_dictionary();

// Where-used recording (`where_used(name, kind)`) belongs to the where-used
// module, which installs itself here; a null pointer records nothing.
extern void (*vic_where_used_fn)(const char *name, int kind);

// Where-used kinds given by declarations and name resolution.
enum VicWhereUsedKind : int {
    VIC_WU_TABLE = 2,
    VIC_WU_FIELD = 3,
    VIC_WU_DOMAIN = 4,
};

// String attributes after a declarator, as the grammar reads them.
enum VicStringAttribute : int {
    VIC_ATTR_NONE = 0,
    VIC_ATTR_FIXED,       // "fixed"
    VIC_ATTR_BASED,       // "based"
    VIC_ATTR_MB,          // "mb"
    VIC_ATTR_MB_BASED,    // "mb" "based"
    VIC_ATTR_BASED_MB,    // "based" "mb"
    VIC_ATTR_MB_FIXED,    // "mb" "fixed"
    VIC_ATTR_FIXED_MB,    // "fixed" "mb"
};

inline constexpr int VIC_MAX_DIMS = 4;

// The sizes of one "(" dimension_list ")" as the grammar collects them.
struct VicDimList {
    int count;                       // sizes given
    int32_t size[VIC_MAX_DIMS + 1];  // the fifth only marks the overflow
};

// Parser state bit: a variable declaration is being read.
inline constexpr uint32_t VIC_PS_DECLARATION = 0x1;

// ------------------------------------------------ the Part's named operations

int lookdomain(CompilerSymbol *symbol);
int check_dd_field(CompilerSymbol *symbol);
int candidate_funname(CompilerSymbol *symbol);
int bit_no(uint32_t value);

// ------------------------------------------------------- declaration actions

// `storage_class`: token 0 (none), 309 "extern", 341 "static", 298 "global".
void decl_storage_class(int32_t token);
// `type`: 335 void, 306 dim, 300 double, 299 long, 297 string, 338 bset,
// 302 domain (with `domain` the symbol from `decl_domain_name`), 301 table.
void decl_type(int32_t token, CompilerSymbol *domain);
// `domain_name`: makes a NAME a global domain-name symbol (token 303),
// records the where-used entry and resolves the domain. Returns the symbol.
CompilerSymbol *decl_domain_name(CompilerSymbol *name);
// `first_declarator_mark`, `next_declarator_mark`.
void decl_declarator_mark();
// `declared_name`: checks the name and gives it the declaration flags.
// Returns the symbol the declaration works on (a scratch record for a
// redeclared extern).
CompilerSymbol *decl_declared_name(CompilerSymbol *name);
// One `dimension`: `empty` for "()" else the value's type (ParseValue word
// 0), whether it is a constant and its value. Returns the size to store.
// `reference` is set for a reference parameter.
int32_t decl_dimension_size(int empty, uint32_t type, int32_t value, int reference);
// Appends a size to the list; reports a fifth one against `symbol`.
void decl_dimension_add(VicDimList *list, CompilerSymbol *symbol, int32_t size);
// `dimensions`: null `list` for none.
void decl_dimensions(CompilerSymbol *symbol, const VicDimList *list);
// `string_attributes`.
void decl_string_attributes(CompilerSymbol *symbol, VicStringAttribute attribute);
// End of a `declarator` (BASED rules, DOMA removed, extern handling).
void decl_end_declarator(CompilerSymbol *symbol);
// `common_variable`: the name was resolved with `vic_resolve_name` already.
void decl_common_variable(CompilerSymbol *symbol);

// `name` → NAME: resolves a variable reference, assignment target, "base"
// or "common" name. Returns the symbol's token afterwards: 331 when the name
// turned out to be an enumeration constant (the parser backs up), -1 when it
// cannot be resolved (reported), else the symbol's token. An enumeration
// constant (token 331) holds its domain in `body` and its value in
// `offset` (for a bit set: the bit number, counting from 1).
int32_t vic_resolve_name(CompilerSymbol *symbol);
