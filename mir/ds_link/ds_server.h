// The VM's side of starting and ending a display session: the connection,
// the server initialisation (InitServer) with the description of the user
// and the installation, the server's answer kept in the display preferences,
// and the orderly close.
//
// Invariants: the display preferences are written only here and read by the
// rest of the VM; the link state goes 0 -> 1 at initialisation, back to 0 at
// close, and to -1 when the display server has gone (then nothing is sent).
#pragma once

#include <cstdint>

struct ProcessHeader;

// Display server types of the preferences (the others are graphical servers).
enum DsServerType : int {
    DS_SERVER_CHARACTER = 2,   // the character display server
    DS_SERVER_NONE = 5,        // no display
};

// The display fields of the VM's user preferences.
struct DsUserPrefs {
    int server_type;          // DsServerType
    int server_protocol;      // connection kind used
    char session_file[256];   // below lib/user; empty: none
    char shell_object[64];
    char keymap[64];          // below lib/user; empty: none
    int capability[9];        // elements 1 to 8 of the server's array (index 0 unused)
    char debug_object[64];
    int server_flags;
    int unicode;
    char prog_id[64];         // empty: none
};
extern DsUserPrefs ds_user_pref;

// Link state: 0 not running, 1 running, -1 the display server has gone.
extern int ds_server_is_running;

typedef void (*DsVmFatalHandler)(const char *text);

// Stores the server type and protocol and connects; 1 or 0.
int ds_connect_server(int argc, char **argv, char **envp, int server_type, int protocol,
                      DsVmFatalHandler fatal_handler);
// 1 when the link runs, 0 when the server did not answer InitServer.
int ds_init_server(ProcessHeader *process);
void ds_fatal_error_handler_on_io(void);
// The display connection ended: the VM's fatal handler (given at connect)
// ends the VM.
void ds_report_link_lost(const char *text);
void ds_close_server(void);
int ds_get_server_type(void);
int ds_get_server_protocol(void);
// Server type, capabilities 1 to 7 and the server flags; up to n (9) values.
int ds_get_server_data(int *values, int n);
const char *ds_get_server_ip(void);
void ds_flush(void);
// 1 while the display connection can deliver input to the scheduler's wait.
int ds_link_has_input(void);
// Takes the input stream out of the wait and puts both streams on the null
// device (a server without display reached through the IPC layer).
void ds_link_to_null(void);

// The server data of InitServer into `out` (`size` bytes): the user and
// installation items, then one per line of the UI resource file. Returns
// the bytes used, or -1 when it does not fit.
int ds_build_server_data(char *out, int size, int unicode);
// Seconds since the server initialisation; the clock the close reads.
extern int64_t (*ds_seconds_clock)(void);
// The pauses of the close (seconds); tests shorten them.
extern unsigned ds_close_pause_short, ds_close_pause_long;
