// The company table "xqadv999" as the VM reads it (30-character text keys,
// a value behind each), and the built-in compnr.check that switches the
// process's company.
//
// The accessor keeps one cursor and one record buffer for the whole VM,
// opened lazily on the shared transaction "vshell(main)" and released by the
// close operation; a value address it hands out stays valid only until the
// next call.
#pragma once

// Operations of tadv999_io.
enum : int { TADV_FIND = 2, TADV_NEXT = 5, TADV_CLOSE = 6 };

// find (2): the key formatted from format and its arguments, cut or padded to
// 30 characters; next (5): the following row; close (6): cursor and buffer
// released. *value (when given) is cleared, and after a successful read
// points at the value part (byte 30) of the record. 0, or an error number
// (111 not found, shown to nobody; other errors are shown to the process).
int tadv999_io(char **value, int operation, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The company entry of a company number with its trailing blanks removed.
int tadv999_compnr(int company, char **value);

// compnr.check(company): 1 when the process runs in the company now, 0 when
// the session may not use it.
int vis_comp_aut(int argc);
