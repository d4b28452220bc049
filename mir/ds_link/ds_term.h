// Requests to the display server about terminals and the server itself:
// the known servers, further terminals of a character server and the
// linking of their screens and keyboards, the terminal modes that bracket
// shell commands, the keyboard language, and locking the server.
//
// Each request is ChangeServer with its sub-operation in DsNtype. The
// terminal queries wait resumably (the process yields and the built-in
// repeats); the terminal modes wait with the whole VM.
#pragma once

// The list of known display servers.
struct DsServerInfo {
    const char *name;
    int server_type;
    int connection_type;
};
extern const DsServerInfo server_info[];

// The list's server type or connection type of a server; 0 when unknown.
int ds_server_type(const char *name);
int ds_connection_type(const char *name);

// A further terminal on the device: its id, 0 while waiting or after an
// error reply.
int ds_open_display(int pid, const char *device);
void ds_close_display(int pid, int terminal);
// Resumable: the reply status (1 done, -1 error reply, 0 waiting).
int ds_link_display(int pid, int object, int terminal);
int ds_link_keyboard(int pid, int object, int terminal, int link);
void ds_lock_server(void);
void ds_unlock_server(void);
// Blocking: the reply status (-1 without a display).
int ds_set_tty(int pid, int mode);
int ds_reset_tty(int pid, int columns, int mode);
void ds_change_kb_lang(int pid, int main_window, int language);
