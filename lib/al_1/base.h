// Base initialisation: the program's name, full path and process-set name,
// the emergency handlers run on a crash, the version block printed for -v and
// -V, and small platform adapters (the shared-memory clock, sleeping, the
// exported library path, the installed development-tools release).
//
// Invariants: only the first `BaseInit` acts; the emergency table has 8
// slots and handlers run in slot order.
#pragma once

#include <cstdio>
#include <ctime>

int BaseInit(const char *argv0);
void BaseProcessSetSet(const char *text);
const char *BasePrognameGet(void);
const char *BaseProcessSetGet(void);
const char *get_program_fullpath(void);
void set_program_fullpath(const char *path);

// Emergency handlers: called with their argument when the process crashes.
typedef void (*EmergencyHandler)(int argument);
int add_emergency(EmergencyHandler handler, int argument);
int del_emergency(EmergencyHandler handler);
void do_emergency(void);
void init_emergency(void);
void reset_emergency(void);
void add_init_emergency(int signal_number);

// Identification lines compiled into the program (null-terminated lists).
extern const char *const port_ident[];
extern const char *const cs_ident[];

// C linkage: the ident tool finds a library's version by this name.
extern "C" const char *get_version(int n);
void print_version(int flag);
void print_version_ex(int flags, const char *const *lines);
void print_configspec_ex(FILE *file, const char *const *lines);
void print_lib_version(const char *const *lines);
void print_configspec(const char *const *lines);
void print_lib_configspec(const char *const *lines);
int get_DLL_version(const char *name, char *out, int size);
int get_bin_version(const char *name, char *out, int size);

// Current time: the shared-memory clock while its daemon runs, else the system clock.
time_t al_time(time_t *now);

// The shared-memory area's services the runtime uses (the area's clock, the
// link for the shared data store), installed by the area's library when a
// process attaches to or makes the area. Without them there is no area: the
// system clock, and a link that is never usable. al_time takes the services
// in force at its first call for the rest of the process.
struct AlShmHooks {
    int (*clock)(time_t *now);   // 1 with *now set while the area's clock daemon runs, else 0
    int (*update_link)(void);    // 0 once the link to the area is usable (new segments attached)
};
// Installs the services (kept by pointer; null: none); returns the previous ones.
const AlShmHooks *al_shm_set_hooks(const AlShmHooks *hooks);
// The services in force.
const AlShmHooks *al_shm_hooks(void);

int al_msleep(long milliseconds);
int al_usleep(long microseconds);

void setSystemVars(const char *path);
// Bit 1 (0x1) of `flags`: add `path` behind the library path (else in front).
void setSystemVarsEx(const char *path, int flags);

void enable_FPE_traps(void);
void flt_clear_exception_flag(void);
void set_max_files(void);

int determine_DT_version(void);
int is_GTEQ_Vantaro(void);
