// The user-interface services the VM core calls when it creates processes:
// the status bar of the current window and the dictionary's choice options.
// Without a display server there is no status bar to switch, and without a
// database there are no choice options to read.
#pragma once

struct ProcessHeader;

// Switches the status bar of the current window.
void set_status_bar(void);
// Sends the process's status-bar fields again.
void restore_status_fields(ProcessHeader *process);
// Reads the dictionary's choice options.
void read_from_dd(void);
