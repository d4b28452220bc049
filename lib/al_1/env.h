// Installation environment: where the installation root and the temporary
// directory are, which release this is, the configuration variables (process
// environment first, then the vse_vars files), the host's names, and opening
// a file given relative to the root.
//
// Invariants: every value is computed on first use and kept for the process;
// only `set_vse` and `set_release` change one afterwards. The vse_vars files
// are read at most once, and an earlier definition always wins.
#pragma once

struct Stream;

// Value of a configuration variable, or null.
const char *getvar(const char *name);

const char *get_vse(void);
// flag 0: the root as `get_vse`; not 0: the argument form (the root given by
// the environment, which `set_vse` never changes).
const char *get_vse_ex(int flag);
void set_vse(const char *path);

const char *get_vse_tmp(void);
const char *get_vse_tmp_ex(int flag);

// "6.2" for release 62 (static buffer).
const char *get_release(void);
int set_release(int release);

// Path of program `name` with the release appended; 1 when it exists.
// `out` must hold at least 1024 bytes.
int expand_vorn_prog(const char *name, char *out);

// Open a file (or one of several separated by ';') below the root.
// Bit 1 (0x1) of `flags`: do not try the VSE_REM host.
Stream *open_vse_file(const char *format, ...) __attribute__((format(printf, 1, 2)));
Stream *open_vse_file_ext(const char *format, const char *mode, ...);
Stream *open_vse_file_ext2(const char *format, const char *mode, int flags, ...);

int vorn_setenv(const char *name, const char *value, int overwrite);
void vorn_unsetenv(const char *name);

const char *getsyshostname(void);
const char *getsyshostsysname(void);
const char *getsyshostrelease(void);
const char *getsyshostversion(void);
