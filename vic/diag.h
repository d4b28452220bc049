// Compiler diagnostics: the four reporting operations (warning, error, fatal
// error, SQL error) and the end of a compile.
//
// Every message about the source goes through give_message, which writes one
// line "%s(%4d): %s" (file base name, line, text) to standard error. The
// module counts given, suppressed and error messages in the compiler state
// and owns every way a compile ends: normal end, the error limit, a fatal
// error and the quit signal; all of them remove a half-written object,
// print the totals and exit with 1 after any error, else 0.
//
// Invariant: a message never overruns its buffer; longer texts are cut.
#pragma once

#include <cstdarg>

inline constexpr int VIC_ERROR_LIMIT = 61;      // this error ends the compile
inline constexpr int VIC_MESSAGE_SIZE = 8192;   // longest formatted message

void warning(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vic_sql_error(int line_offset, const char *text);
void yacc_error(const char *text);
void vicyacc_error(const char *text);
void give_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void aborted(int signal_number);
[[noreturn]] void stop_compiler();
// The compiler's end (the VM's orderly stop of the same name is global).
namespace vicc {
[[noreturn]] void stop(int code);
}
using vicc::stop;

// The parser's level check (run for a syntax error at the end of the input
// and after an unexpected token 125); non-zero when a block is still open.
// Installed by the parser; null: no block is ever open.
extern int (*vic_level_check)();
