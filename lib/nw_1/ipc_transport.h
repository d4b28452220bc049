// Helpers shared by the server-table module and the transports of the IPC
// library; not for use outside lib/nw_1.
#pragma once

#include <string>
#include <sys/types.h>

#include "lib/nw_1/ipc.h"

// Reserves the allocation id of connection records and queue chunks.
void ipc_reserve_id(void);
// The local user name of the process (the system's user name).
const char *ipc_local_user(void);
// "%s (%s%s:%s/<kind>%s)": server name, local user, "[LOGNAME]" when it
// differs, the client pid and "<process set>".
std::string ipc_process_description(const char *name, const char *kind, pid_t client_pid);
// The process-set name in angle brackets, or "".
std::string ipc_process_set_suffix(void);
void ipc_ignore_sigpipe(void);
// A descriptor of an argument vector: the number when it names an open
// descriptor, else -1.
int ipc_argument_fd(const char *text);
// Builds the child's argument vector texts: name, pid, flags, fd3, fd4, extras.
std::string ipc_decimal(long value);
// In the child after fork: clears close-on-exec of the descriptors it must
// inherit, sets PROCESS_SET_INFO and element 0, and execs path. Never returns.
[[noreturn]] void ipc_exec_server(const char *path, char **argv, const std::string &description,
                                  const int *inherit, int inherit_count, const char *fail_format);
// The connection behind a connection stream, or null.
IpcConnection *ipc_connection_of(Stream *stream);
// Streams of a new connection into streams[0] and streams[1].
void ipc_hand_out(IpcConnection *connection, Stream **streams);
