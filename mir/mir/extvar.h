// External and common variables: the 44 predefined variables every 4GL
// process has (its id, its parent, spool settings, user preferences ...),
// and the variables objects declare "common", shared by name by all the
// objects of a process and of the processes it creates.
//
// `ext_var_tbl` is the one list of the external variables: the VM creates
// their cells from it and the standard include's declarations are generated
// from it, so that 4GL code uses them undeclared.
//
// Invariants:
//  - A common entry lives as long as the VM (base group) and owns the
//    storage every cell of its name uses; a cell that clashes with an entry's
//    type keeps its own storage.
//  - A process and its descendants share one list of entries (the header's
//    common head); entries are linked directly after the head, so an entry
//    made by any of them is seen by all.
#pragma once

#include <cstdint>

struct CpuState;
struct VmValueCell;

struct ExternalVariable {
    const char *name;
    uint32_t flags;    // SymbolFlags; EXTERN is added to the cell
    uint8_t size;      // the string length of a string variable
    uint8_t inherit;   // a child copies it from its parent
};
constexpr int EXT_VAR_COUNT = 44;
extern const ExternalVariable ext_var_tbl[EXT_VAR_COUNT];

// 44.
int count_extern_symbols(void);
// Makes (or finds) the cell of every external variable in the current
// process's symbol hash and appends its pointer at *cursor. 0.
int init_extern_ptr(VmValueCell ***cursor);
// The same without handing the cells out.
void init_extern(void);
// The start values of the current process's external variables.
void fill_extern(void);
// Copies the inherited external variables of parent into child; a type
// difference is the fatal error MR_DIFFTYPE.
void inherit_var(CpuState *child, CpuState *parent);
// Gives a COMMON cell the storage of its common entry (made when new). 0,
// or -1 after the type-clash error.
int link_common(VmValueCell *cell);
// The predefined environment variables of the initial process.
void init_environ(void);
// The runtime's first day of the week from the user's setting.
void set_day(void);
// The week day set_day gives for the user's first-day digit.
int ext_first_day(char digit);

// The declaration of an external variable as 4GL source ("extern long pid").
// buffer of at least 64 bytes; returns buffer.
char *ext_var_declaration(const ExternalVariable *variable, char *buffer, int size);
