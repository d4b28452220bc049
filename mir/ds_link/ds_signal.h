// What reaches a 4GL session without 4GL code asking for it: the signals
// the display server sends (kill a process or a group, debug, abort, start
// a shell or the debugger, reload the keymap, timer signals) and the keys
// the keymap binds to an action instead of input.
//
// Sessions started from the display (a key bound to a process, the shell
// signal, the debugger's user signal) run only when the user's permission
// flag for them is set; each gets a main window and a process group of its
// own.
#pragma once

#include "lib/ds_1/ds_event.h"

struct ProcessHeader;
struct DsKeyAction;

// Carries out a display signal; the table's result (the receiver for kill
// and debug, else 0).
int ds_process_signal(int signal, int receiver, int value);
// Carries out a bound key (the dispatcher frees the key's own element).
void DsTranslateEvent(DsKeyAction *action, DsEvent *event);
// Starts a session process for the command with its own main window and group.
void DsActivateProcess(const char *command);
// Starts the command as a child of the process; the child, or null.
ProcessHeader *DsActivateSubProcess(const char *command, ProcessHeader *process);
// 1 when the user may start sessions from the display.
int ds_may_start_sessions(void);
// The display link's signal handler: ds_process_signal without its result.
void ds_signal_entry(int signal, int receiver, int value);
