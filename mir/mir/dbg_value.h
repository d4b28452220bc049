// Value texts of the debugger: the short form of a cell used in call and
// stack traces, the escaping of raw bytes, and the variable lists written
// to the VM log and to the log of the process dump.
//
// Invariant: every rendering stops at the end of the buffer it is given;
// a cell is never read past its size.
#pragma once

#include <cstddef>
#include <cstdio>

struct VmValueCell;

// Room `print_sym_contents` needs in its output buffer.
constexpr size_t DBG_SYM_TEXT_SIZE = 264;

// A cell's value as a short text for traces: 1 for numbers, 0 otherwise.
// `out` holds at least DBG_SYM_TEXT_SIZE bytes.
int print_sym_contents(VmValueCell *cell, int ignored, char *out);
// Escapes raw bytes into out (always terminated, output stops 12 bytes
// before its end). The low five bits of mode are the base of numeric
// escapes (10, 8, other: hexadecimal); 0x20 writes control characters as
// "\0x0%x"; 0x40 escapes every byte. Length 0: the text ends at its zero
// byte and the special escapes (\n, \r, ...) are used; else exactly length
// bytes are taken. Returns the length written.
int strconvert(const char *text, char *out, int out_size, int mode, int length);
// The kind word of a variable list ("LONG", "DOUBLE", "FXD-BSD", ...).
const char *get_type(const VmValueCell *cell);
// The type word of call traces from tracelevel 3 on, else "".
const char *debug_print_sym_type(const VmValueCell *cell);
// Lists the named variables of every object of the current process.
// Modes 0 (the debugger's info window, paged), 1 (the debugger's temporary
// file, shown by the spool viewer), 2 (process-dump log) and 3 (VM log); 0,
// or -1 without objects or when no file can be made.
int used_vars(int mode, int with_values);
// Where mode 0 lines go (the debugger's info window).
extern void (*dbg_info_writer)(const char *text);
// The debugger's pager, asked before each mode 0 line of a listing: -1 go
// on, 0 stop the listing, 1 skip the rest of the item. Null: no paging.
extern int (*dbg_page_hook)(int *scroll_state, int characters);
// Writes one line of a listing file in pages of 66 lines, each page headed
// by "survey of variables in program %s, page %d". The line counter is
// reset by every listing that starts a file.
void printer_formatter(const char *line, FILE *file);
extern int dbg_printer_lines;
// One array variable element by element: mode 0 the info window, 1 the
// listing file, 2 the process-dump log, 3 the VM log; -1 done, 0 stopped
// by paging.
int dump_array(int mode, void *window, void *file, VmValueCell *cell, int *scroll_state, int format,
               int level);
// The symbol tables of every object of a process (0: the current one) into
// the debugger's temporary file: 0, or -1 when the process does not exist,
// has no objects or the file cannot be made.
int pr_symbol_tbl(int pid);
struct ObjectInProcess;
void pr_symbol_table(ObjectInProcess *object, FILE *file);
