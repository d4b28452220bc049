// The debugger's button bars on a graphical display: the main window's bar
// with the buttons that stand for the commonest commands and the stack
// window's bar. A button reports its id when selected; the debugger maps the
// id to its command (Break, 2148, hands the running process to the
// debugger wherever it is).
#pragma once

struct ProcessHeader;

// The main window's bar in `window`: Quit, Continue, Break, Next, Step,
// Return, Status, Stack, Back, Split+5, Split-5, Help. The bar id.
int create_debug_buttons(ProcessHeader *process, int window);
// The stack window's bar in `window`: Close, Stack, Stack Detailed.
int create_debug_buttons_s(ProcessHeader *process, int window);
// The main bar in the process's main window when the display is graphical
// (neither the character display server nor none); else nothing. The bar
// id or 0.
int dbg_create_bars(ProcessHeader *process);
