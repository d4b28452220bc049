// The services the object loader calls in other modules of the VM: process
// storage, external variables, the VM's resources and profiling, library
// calls and the dictionary lookups of the database client, each defined in
// the module named after what it holds.
#pragma once

#include <cstdint>

#include "mir/mir/process.h"

struct HashTable;
struct VmValueCell;
struct DdDomain;
struct DdDomainList;

// Process storage (alloc_oip_id, alloc_symbols, _new_symbol,
// reset_symbol_pool, link_quick_access, init_proc_Malloc) is declared by the
// process module (process.h).

// ----------------------------------------------------------- external variables (extern.cpp)
// Appends one cell pointer per external variable at *cursor; the loader
// gives it room for VM_EXTERN_ROOM cells.
constexpr int VM_EXTERN_ROOM = 1024;
int init_extern_ptr(VmValueCell ***cursor);
void fill_extern(void);

// ----------------------------------------------------------- resources, profiling (vmres.cpp)
extern int A_STACK;
struct UserPreferences {
    char menu_shell[64];
    char message_prog[64];
    int timeslice;
    int maxinterval;
    int dbg_disp;
    char debug_help[64];
};
extern UserPreferences user_pref;
void set_resources(void);
uint32_t init_profile_mode(const char *object_name, uint32_t object_flags, ProcessHeader *process);
// The table records module (prtable.h) defines it.
VmValueCell *file_field_link(ProcessHeader *process, const char *name, VmValueCell *cell);

// ----------------------------------------------------------- library calls (lib_call.cpp)
// dll_load_dll(name [, options]): options 1 overload first, 2 quietly,
// 4 search all the process's objects. Result the library's handle, 0 when
// it cannot or may not be loaded.
int dll_load_dll(int argc);

// ----------------------------------------------------------- dictionary (dbdict.cpp)
int check_perm(const char *name);
int lib_permission(const char *name);
const DdDomain *dddomain_with_read(const char *name);
DdDomainList *read_domain_list(const char *package);
