// Audit debug log: a per-process file "audit.log.<pid>" in the working
// directory, switched on by the octal option bits of AUDITLOG. Errors and
// warnings always go to the runtime log; this file only adds detail.
#pragma once

// Option bits of AUDITLOG.
enum AuditLogOption : int {
    AUDITLOG_TRACE = 01,      // trace lines of the algorithms
    AUDITLOG_ROWS = 02,       // every row record when it is made
    AUDITLOG_DICT = 04,       // a table's audit dictionary when it is built
    AUDITLOG_HEADERS = 010,   // every header packed or unpacked
    AUDITLOG_TWO_PHASE = 020, // two-phase entries
};

// Reads AUDITLOG and, with any bit set, opens the debug file; a failed
// open is logged and the process runs without it.
void audit_init_log(int pid);
// Clears the options and closes the file.
void audit_exit_log(void);
// The options in force (0 when no file is open).
int audit_log_options(void);
// A trace line, written at once, when bit 01 is set and the file is open.
void audit_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text for the dumps of the other bits (no bit test: the caller tests).
void audit_log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
