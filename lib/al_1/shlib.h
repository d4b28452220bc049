// Shared-library interface: the runtime's one way to load shared libraries
// at run time, by path, by a short name N (the file "libN.so" searched along
// the library search path) or through a configuration variable that holds
// either; symbols are looked up by name and the library is closed again.
// Failures are logged under the keyword "shl".
//
// Invariants: the search path is built anew for every search from the first
// directory, the library directory and LD_LIBRARY_PATH, the added
// directories and "/usr/lib"; relative directories (".", "lib", ...) are
// never searched. The library directory is handed to setSystemVarsEx once
// per process. Not synchronised.
#pragma once

// A handle of the dynamic loader; null on failure.
typedef void *SharedLibrary;

// Flags of sxl_load.
enum SxlLoadFlags : int {
    SXL_LOAD_PATH = 1,     // load the path directly
    SXL_LOAD_SEARCH = 2,   // search for the short name along the search path
};

SharedLibrary sxl_load(const char *path, const char *var, int flags);
// sxl_load(path, var, 2).
SharedLibrary sxl_open(const char *path, const char *var);
// sxl_open with logging switched off for the call.
SharedLibrary sxl_access(const char *path, const char *var);
// dlsym; null is logged.
void *sxl_sym(SharedLibrary handle, const char *name);
// dlsym of an optional symbol: null is not logged.
void *sxl_trysym(SharedLibrary handle, const char *name);
// 0 or the loader's error; a null handle gives 0.
int sxl_close(SharedLibrary handle);

// One directory searched before all others (null or empty: none).
void sxl_1st_libpath(const char *dir);
// Appends a directory to the added directories (null is ignored).
void sxl_addlibpath(const char *dir);
// Puts dir in front of LD_LIBRARY_PATH in the process environment.
void sxl_addenvpath(const char *dir);
