// The driver's diagnostic message block: a text of at most 2048 bytes that a
// failing operation assembles piece by piece and then writes, framed, into
// the process log (and, with class DEBUG, into the driver log). Text that
// would pass the block is cut, and the cut is marked.
#pragma once

#include <cstdarg>
#include <cstdint>

inline constexpr int DBS_MESG_SIZE = 2048;
// The mark that ends a cut message.
inline constexpr char DBS_MESG_CUT[] = " ...[cut]";

struct DbsMessageBlock {
    char text[DBS_MESG_SIZE];
    const char *caption;
    const char *open_file;
    int open_line;
    const char *flush_file;
    int flush_line;
    int32_t saved_errno;
    int length = -1;     // -1 while no block is open
    bool cut;
};
extern DbsMessageBlock log_info;

// Exception kinds: low 6 bits index the captions, bit 64 flushes at once.
enum : int { DBS_EXC_ILLEGAL = 0, DBS_EXC_UNEXPECTED = 1, DBS_EXC_NOT_IMPLEMENTED = 2, DBS_EXC_FLUSH = 64 };
// Argument type codes of dbs_exception.
enum : int { DBS_ARG_OCT = 0, DBS_ARG_INT = 1, DBS_ARG_HEX = 2, DBS_ARG_STR = 3, DBS_ARG_DBL = 4,
             DBS_ARG_PTR = 5, DBS_ARG_CHAR = 6 };

void dbs_new_message(const char *file, int line, const char *caption);
int dbs_mesg(const char *format, ...) __attribute__((format(printf, 1, 2)));
int dbs_flush_message(const char *file, int line);
int dbs_exception(const char *file, int line, int kind, int count, ...);
// The text of the open block ("" when none).
const char *dbs_message_text(void);

// A program of the framework's modules that keeps no driver log and no
// diagnostic block (the administration tools, which report every outcome in
// their own result line) installs its own message functions, which then
// take the place of dbs_new_message, dbs_mesg, dbs_flush_message and
// dbs_printf. Without them the block is kept and written as above.
struct DbsMessageHooks {
    void (*new_message)(const char *file, int line, const char *caption);
    int (*vmesg)(const char *format, va_list ap);
    int (*flush_message)(const char *file, int line);
    void (*vprintf)(const char *format, va_list ap);
};
// Kept by pointer; returns the previous. dbs_message_hooks: the installed
// record, or null.
const DbsMessageHooks *dbs_set_message_hooks(const DbsMessageHooks *hooks);
const DbsMessageHooks *dbs_message_hooks(void);

// An internal exception of kind "Not implemented", flushed: -1 with 215.
int dbs_not_implemented(const char *file, int line, const char *what);
#define DBS_NOT_IMPLEMENTED(what) dbs_not_implemented(__FILE__, __LINE__, what)
