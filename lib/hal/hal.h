// Host abstraction layer: directories, file copy and move, access checks,
// ownership, the working directory, clocks and standard-stream
// redirection, so that callers need not speak to the operating system.
//
// Invariants: directory handles are slots 0..63 of one process-wide table,
// a slot is free while its entry list is empty; the remembered working
// directory and the clock origin of HAL_mtime live for the process.
//
// The layer sits below the runtime library: the memory it hands out and the
// messages it logs go through the small table of services below, which the
// runtime installs; without it memory comes from the C heap and nothing is
// logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Entry types (bit values, also type masks).
enum : int {
    HAL_DIR = 1,
    HAL_OTHER = 2,
    HAL_FILE = 4,
    HAL_LINK = 8,
    HAL_NOSTAT = 16,
    HAL_DEFAULT_MASK = HAL_DIR | HAL_FILE,
};

// Access bits of an entry for the real user and group.
enum : int { HAL_READ = 1, HAL_WRITE = 2, HAL_EXEC = 4 };

enum : int { HAL_MAXDIRS = 64, HAL_MAXDEPTH = 256 };

// What HAL_readdir returns: the fields of an entry from the type on.
struct HalDirEntry {
    uint32_t type;     // HAL_DIR, HAL_OTHER, HAL_FILE or HAL_LINK
    int namelen;
    int access;        // HAL_READ | HAL_WRITE | HAL_EXEC
    int64_t size;      // regular files only, 0 otherwise
    char *name;
};

// One node of a handle's list; the name is stored behind the node.
struct HalDirNode {
    HalDirNode *next;
    HalDirEntry entry;
};

struct HalTime {
    int64_t sec;
    int64_t nsec;
};

using HalAllocFn = void *(*)(size_t size);

// The runtime's services the layer uses. Blocks from `allocate` (zero-filled)
// and `save_text` are given back with `release`, also by the layer's callers
// (the working directory of HAL_getcwd without a buffer).
struct HalHooks {
    void *(*allocate)(size_t size);
    char *(*save_text)(const char *text);
    void (*release)(void *block);
    void (*log)(const char *file, int line, const char *keyword, const char *text);
};
// Installs the services (kept by pointer; null: the defaults, calloc, strdup,
// free and no log); returns the previous ones.
const HalHooks *hal_set_hooks(const HalHooks *hooks);
// The services in force, for the layer's own modules.
const HalHooks *hal_services(void);

int HAL_opendir(const char *path, HalAllocFn allocate);
int HAL_opendirExt(const char *path, HalAllocFn allocate, int mask);
int HAL_opentree(const char *path, HalAllocFn allocate, int depth);
int HAL_opentreeExt(const char *path, HalAllocFn allocate, int depth, int mask);
HalDirEntry *HAL_readdir(int handle, int mask);
int HAL_rewinddir(int handle);
int HAL_closedir(int handle);

int HAL_mv(const char *source, const char *target);
int HAL_cp(const char *source, const char *target);
int HAL_rm(const char *path);
int HAL_rmdir(const char *path);
int HAL_symlink(const char *target, const char *link);
int HAL_readlink(const char *path, char *buffer, size_t size);
int HAL_isDirectory(const char *path);
int HAL_chmod(const char *path, mode_t mode);
int HAL_chown(const char *path, const char *user, const char *group);
int HAL_access(const char *path, int mode);
int HAL_access_ex(const char *path, int mode, int compat);

char *HAL_getcwd(char *buffer, size_t size);
void HAL_putcwd(const char *path);

int HAL_getclock(HalTime *time);
int64_t HAL_mtime(void);
int HAL_diskinfo(const char *path, uint16_t *value16, char *text, size_t text_size, uint32_t *value32);
int HAL_os(void);
int HAL_IsOSVersionOK(void);

int HAL_redir(const char *path);
int HAL_redirect(int letter, const char *path);
