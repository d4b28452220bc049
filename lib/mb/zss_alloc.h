// ZSS allocation and error reports: where the text system's data lives and
// how its errors are reported.
//
// Allocation: every table of the text system is taken from one settable
// allocation function (`sMallocFun`): permanent process memory by default,
// the shared-memory area (`shm_brk`) while a loader fills it, and a separate
// pool for the character-set compiler that is released as a whole.
//
// Errors: every report is formatted from one numbered message table and goes
// either to the installed handler or to standard error; a fatal report (bit 0
// of the class) without a handler ends the process with exit code 1. Messages
// from the table are the only formats used; names and strings handed in are
// always data ("%s").
#pragma once

#include <cstddef>

// ---------------------------------------------------------------- allocation

// Takes a byte count, returns zero-filled memory or null.
typedef void *(*ZssAllocFunction)(size_t len);

// The ZSS allocation function in force; initially `zss_malloc`.
extern ZssAllocFunction sMallocFun;

void *zss_malloc(size_t len);               // permanent, zero-filled
char *zss_strsave(const char *s);           // permanent copy
void ZSSset_alloc(ZssAllocFunction fn);     // null restores zss_malloc
void *ZSSmalloc(size_t len);                // from sMallocFun
char *ZSSstrsave(const char *s);            // copy from sMallocFun; null on failure

void *zss_pool_alloc(size_t len);           // zero-filled, freeable, in the pool
void *zss_pool_realloc(void *p, size_t len);
int zss_free_pool(void);                    // releases the whole pool; 0

// ------------------------------------------------------------ error reports

enum {
    ZSS_ERROR_COUNT = 54,       // messages 0 to 53
    ZSS_REPORT_SIZE = 524,      // bytes of a report text handed to a handler
};

// Error classes: bit 0 fatal. The layer itself uses these two.
enum ZssErrorClass : int {
    ZSS_FATAL = 1,
    ZSS_WARNING = 2,
};

// Receives the class and the complete report text.
typedef void (*ZssErrorHandler)(int error_class, const char *text);

extern const char *const zss_errors[ZSS_ERROR_COUNT];
extern int zss_errno;            // number of the last report
extern int zss_debug_level;      // mask of zss_debug

// Reports message `number` of the table, formatted with the arguments.
void zss_error(const char *name, int error_class, int number, ...);
ZssErrorHandler zss_set_error_handler(ZssErrorHandler h);
void zss_save_error_handler(void);
void zss_restore_error_handler(void);
void zss_set_default_error_locale_name(const char *name);
const char *ZSSerrorstr(int number);
int ZSSsilent(int on);
int zss_debug(int mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
