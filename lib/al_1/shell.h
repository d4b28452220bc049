// Shell lookup of the pseudo-terminal support: whether a shell can be run,
// and the first usable standard shell.
//
// Invariant: the search path is split once, on the first lookup of a name
// without a slash that finds PATH set, and kept for the rest of the process.
#pragma once

// 0 when the shell can be run by this process, else -1.
int check_shell(const char *name);
// The first of "/bin/sh", "/bin/ksh", "/usr/bin/sh", "sh", "ksh" that
// check_shell accepts, "" when none; constant text.
const char *get_shell(void);
