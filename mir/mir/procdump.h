// The process and screen dump: what the VM knows of its 4GL processes,
// written into the VM log when a process hits a fatal run-time error or the
// VM fails or is told to quit.
//
// Every line goes through the VM log writer (`vsh_mesg`). A dump never
// changes a process: a routine that must look at another process through
// the current-process globals switches them and restores both.
#pragma once

#include <cstddef>
#include <string>

struct ProcessHeader;

// Every process of the running, sleeping and blocking queues, then the
// screen of the current process, each between its frame lines.
void log_all_processes(void);
// The dump of one process.
void log_proces(ProcessHeader *process);
// The session part of a process dump; null: the current process.
void log_sessie_items(ProcessHeader *process);
// The screen image of the current process's main window (nothing headless).
void log_screen(void);

// The text of a main window's dump bytes as the screen section writes it:
// attribute bytes 139..154 switch the highlight (blanks then print as "#"),
// 27 hides itself and the next byte, 128..138 are line-drawing characters.
std::string log_screen_text(const unsigned char *bytes, size_t size);
// The items of a process's reports list, one "report name 'r...' : ..."
// line each, read within `size` bytes.
std::string log_reports_text(const char *reports, size_t size);
