// What the modules of the trace library share among themselves and nobody
// else calls: the switch module tells the file module about a new file name
// and reaches the process-exit path; the file module asks for the file name
// and the log-file-change callback.
#pragma once

#include "lib/vlat/vlat.h"

// The trace file name changed: an open file is closed and reopened in the
// same mode.
void vlat_file_reopen(void);
// Writes the process-exit record and closes the file (once).
void vlat_file_exit(void);
// The name to open for writing: the file name, or the default one when
// nothing has chosen a name yet.
const char *vlat_file_name_to_open(void);
// Calls the log-file-change callback when one is installed.
void vlat_notify_log_file(void);
// Checks a body on the file-order side without converting it: 0 when it
// holds the fixed fields of its subtype and its strings, else -1.
int vlat_check_body(int kind, const void *body, int length, bool file_order);
