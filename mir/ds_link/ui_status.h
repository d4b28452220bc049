// The status bar of a main window: five fields per 4GL process, shown for
// whichever process last wrote them or was last brought forward.
//
// Each process keeps its own texts (five 61-byte slots of its record) and
// its display flags: 0x1 the status line is shown, 0x2 the process sends
// its fields, 0x4 its fields must be redrawn because another process on the
// same main window redrew its own, 0x8 a field of it was set. A field is
// sent only when its text changes; without a main window nothing is sent.
#pragma once

struct ProcessHeader;

// Shows or hides the status line of the current process's main window by
// its flag 0x1; nothing without a main window.
void set_status_bar(void);
// Sends all status fields of process again (field 1 set first when its
// slot is empty) and marks every other process on its main window for a
// redraw.
void restore_status_fields(ProcessHeader *process);
// Sets field 1..5 of process: field 1 always shows the session code (when
// it starts with "m") or the object name; the others text, or without text
// the status text of number (1..50, others empty). Only for a process that
// sends its fields; other field numbers change nothing.
void process_status(ProcessHeader *process, int field, const char *text, int number);

// The built-ins status.on, status.off, status.mess and status.field.
int frm_on_status_bar(int argc);
int frm_off_status_bar(int argc);
int frm_status_mess(int argc);
int frm_status_field(int argc);
