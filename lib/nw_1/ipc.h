// Server table and connection attach: how one program of the system reaches
// another by a logical server name and gets a pair of buffered streams to it.
//
// A client calls `attach_process` with a logical name; the name is looked up
// in the server table $VSE/lib/ipc_info (or names a server on another host,
// "machine!server"), and the transport of the entry's kind starts or reaches
// the server: pipes or a local socket pair to a child program, a TCP
// connection to a server that the remote bootstrap of another host started,
// or a shared library loaded into this process ("direct" mode). The started
// program calls `init_server` first thing and takes over the streams its
// client prepared. Both sides end up with an `IpcConnection` that owns an
// input and an output `Stream`.
//
// Invariants:
//  - a connection record lives until both of its streams are closed; the
//    first close only marks it (IPC_ONE_CLOSED), the second frees it;
//  - the transport is `flags & IPC_TRANSPORT_MASK`: exactly IPC_SOCKET,
//    IPC_PIPE or IPC_DIRECT;
//  - descriptors of a connection are close-on-exec in the process that holds
//    them, so that later children never inherit another program's connection;
//  - a broken connection runs its termination callback and then ends the
//    process (client status 1, server status 0).
//
// Single-threaded: the connection lists and the cached tables are process
// globals of the thread that runs the event loop.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "lib/al_1/stream.h"

// --- protocol flags ------------------------------------------------------------
// One 32-bit word, kept in IpcServerInfo and IpcConnection and passed in
// decimal as the third element of a started server's argument vector.
enum IpcProtocolFlags : int32_t {
    IPC_CLIENT = 0x0001,         // client side (attach_process)
    IPC_SERVER = 0x0002,         // server side (init_server)
    IPC_SOCKET = 0x0020,         // socket transport (letters s, S)
    IPC_PIPE = 0x0040,           // pipe transport (letters p, P, m, M)
    IPC_ONE_CLOSED = 0x0080,     // connection only: one of its streams is closed
    IPC_LOCAL = 0x0100,          // program started on this host from the table
    IPC_REMOTE = 0x0200,         // server on another host (machine!server)
    IPC_DIRECT = 0x1000,         // in-process shared library (letters d, D)
    IPC_TRANSPORT_MASK = 0x1060,
};

// Allocation id of connection records and of the direct-mode queue.
constexpr int IPC_ALLOC_ID = 50;
// Longest line of the server table and of the remote-host file.
constexpr int IPC_LINE_MAX = 511;

// --- server table entry ----------------------------------------------------------
struct IpcServerInfo {
    int32_t flags;          // IPC_LOCAL or IPC_REMOTE|IPC_SOCKET, plus the entry's transport bit
    char name[128];         // logical name; for remote forms the server name behind '!'
    char path[128];         // program or library path after expansion; empty for remote forms
    char host[128];         // remote host; empty for local names
    char user[257];         // login user of the explicit-login form
    char password[33];      // clear-text password of the explicit-login form
    char root[256];         // remote installation root of the explicit-login form
};

// --- per-user remote-host file entry ------------------------------------------------
enum IpcLoginKind : int32_t {
    IPC_LOGIN_NONE = 0,     // remote-execution service
    IPC_LOGIN_VORN = 1,     // the login daemon
    IPC_LOGIN_SSPI = 2,
    IPC_LOGIN_UNILOG = 3,
};

struct IpcRemoteInfo {
    char host[128];
    char root[256];         // installation root on that host
    char password[33];      // clear text (unscrambled)
    char user[257];         // login user; preset to the local user name
    char domain_user[258];  // "domain\user" of the 4-word form, else empty
    int32_t switch_user;    // 1: the fifth word of a 6-word line is "yes"
    int32_t use_remote_user;  // 1: the sixth word of a 6-word line is "yes"
    char port[12];          // port text behind the login kind
    int32_t login_kind;     // IpcLoginKind
};

// --- connection ----------------------------------------------------------------------
struct IpcConnection;
typedef void *SharedLibrary;

// Run when a connection breaks: (input stream, argument).
typedef void (*IpcTerminationFn)(Stream *input, void *argument);
// The transport's clean step of the second close (closes descriptors).
typedef void (*IpcCleanFn)(IpcConnection *connection);
// Entry points of a direct-mode library.
typedef int (*IpcDriverInitFn)(int argc, char **argv, void *reserved, Stream **streams);
typedef int (*IpcDriverMainLoopFn)(void);

struct IpcConnection {
    IpcConnection *next;              // server list or client list
    int32_t flags;                    // IpcProtocolFlags, plus IPC_ONE_CLOSED
    pid_t creator_pid;                // process that created the record
    // Server side: the client's pid (-1 unknown, own pid in direct mode).
    // Client side: the pid of the child it started (-1 when none).
    pid_t peer_pid;
    Stream *input;                    // the peer's data is read from here
    Stream *output;                   // data for the peer is written here
    int input_fd;                     // -1 when none
    int output_fd;                    // the input fd again for sockets
    IpcTerminationFn on_termination;
    void *argument;
    char *peer_host;                  // remote sockets only; freed with the record
    SharedLibrary library;            // direct mode, client side
    IpcDriverInitFn driver_init;
    IpcDriverMainLoopFn driver_main_loop;
};

// The I/O functions of connection streams; the handle is the IpcConnection.
struct IpcFdFunctions {
    StreamReadFn read;
    StreamWriteFn write;
    StreamCloseFn close;
};

// --- attach and server start ------------------------------------------------------------
// Client entry: streams[0] input, streams[1] output; mode is not examined;
// count and args are appended to the server's argument vector. 0 or -1.
int attach_process(const char *name, Stream **streams, int mode, int count, char **args);
// Server entry, called first thing by every program that can be started
// through this layer. 0 or -1.
int init_server(int argc, char **argv, void *reserved, Stream **streams);
// Fills info for a logical or remote name; allow_direct 0 passes direct
// entries over. 0 or -1.
int get_server_info(const char *name, IpcServerInfo *info, int allow_direct);
// Fills info from the user's remote-host file for host. 0 or -1.
int ipc_remote_info(IpcRemoteInfo *info, const char *host);

// --- connection records ---------------------------------------------------------------
// bufsize -1 gives 4096. Links the record into the server or client list.
IpcConnection *creat_ipc_connect(int32_t flags, int bufsize, StreamReadFn read,
                                 StreamWriteFn write, StreamCloseFn close);
// The close step of every transport, once per stream. Always 0.
int detach_ipc_connect(IpcConnection *connection, IpcCleanFn clean);
// The policy for a failed or ended read or write: callback, then end.
void detach_on_io_error(IpcConnection *connection);
// Closes both streams, runs the emergency handlers, exits with status 0.
void detach_client(IpcConnection *connection);
// Runs the callbacks of all server-side connections, closes them, exits 0.
void server_exit(void);

// Codes of ipc_control.
enum IpcControlCode : int {
    IPC_CTL_ON_TERMINATION = 1,   // argument: the IpcTerminationFn
    IPC_CTL_PEER_HOST = 16,       // argument: char buffer of at least 128 bytes
    IPC_CTL_SET_HOSTNAME = 128,   // argument: const char * host name
    IPC_CTL_REMOTE_ROOT = 256,    // argument: char buffer of 256 bytes holding a host name
};
int ipc_control(Stream *stream, int code, void *argument);
int IpcSetOnTermination(Stream *stream, IpcTerminationFn callback, void *argument);
// Input descriptor of a socket or pipe connection, else -1 (used by sfileno).
int ipc_fileno(IpcConnection *connection);
// Peer pid of the connection behind a connection stream, else -1.
int ipc_client_pid(Stream *stream);
// Drops the four connection elements of a pipe or socket server's vector.
char **strip_ipc_digits(int argc, char **argv, int *new_argc, int *skipped);

int is_server(void);
void disable_disassociate(void);
// The own host name without its domain part ("" until a socket connection set it).
const char *get_hostname(void);
// The last connection error: 1 resource or lookup failure, 4 unexpected
// answer during a remote start.
int nw_seterror(int code);
int nw_geterror(void);

// --- transports ------------------------------------------------------------------------
// Client halves: same arguments as attach_process, the looked-up entry first.
int p_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args);
int ls_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args);
int d_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args);
// Server halves, called by init_server with the protocol flags. 0 or -1.
int p_main(int argc, char **argv, int32_t *flags, Stream **streams);
int ls_main(int argc, char **argv, int32_t *flags, Stream **streams);
int d_main(int argc, char **argv, int32_t *flags, Stream **streams);

// The descriptor transports' functions: fd_read, fd_write, fd_close.
void ipc_get_fd_functions(StreamReadFn *read, StreamWriteFn *write, StreamCloseFn *close);
extern const IpcFdFunctions ipc_fd_functions;

// The direct-mode queue of this image. A direct-mode library exports both
// under these names, together with driver_init, driver_main_loop and
// AlSetCombo.
constexpr int IPC_DIRECT_CHUNK = 4096;
constexpr int IPC_DIRECT_CHUNKS = 1024;
extern "C" int dir_fd_read(intptr_t handle, void *buffer, int count);
extern "C" int dir_fd_write(intptr_t handle, const void *buffer, int count);

// The host's shared-memory operations that d_attach hands to the library it
// loads (through the library's AlSetCombo, in this order), so that the
// library works on the host's one attachment of the area. The area's module
// installs them (kept by pointer) once it is part of the program; without
// them the host has no area of its own and the library keeps its own.
struct ShmSegmentTable;
struct IpcShmHooks {
    void *(*brk)(size_t size);
    int (*alloc_m_seg)(long segsize, int maxsegs, char *start, long step);
    int (*print_m_seg)(int (*out)(void *target, const char *format, ...), void *target);
    int (*clean_shm)(void);
    int (*unlink_shm)(void);
    int (*shm_linked)(void);
    int (*link_shm)(void);
    int (*lock_shm)(void);
    int (*unlock_shm)(void);
    int (*reset_shm)(void);
    void (*set_brk_error_handler)(int (*handler)(void));
    ShmSegmentTable *(*get_node)(void);
};
// Installs the operations (null: none); returns the previous ones.
const IpcShmHooks *ipc_set_shm_hooks(const IpcShmHooks *hooks);
// The installed operations, or null.
const IpcShmHooks *ipc_shm_hooks(void);

// Sets the own host name once per process (gethostname, then the official
// name), through ipc_control code 128 on one of the connection's streams.
void ipc_set_own_hostname(Stream *stream);
