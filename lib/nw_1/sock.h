// Socket helpers: TCP connect by host and service or port with an optional
// time-out and retries, listening on a service port, accepting, socket
// options chosen by one bit word, sending and receiving whole buffers with a
// time-out, a cache of service-name lookups and the texts of the network
// layer's own error numbers.
//
// Invariants: time-outs are whole seconds, -1 means none (the call blocks);
// waits go through poll, so descriptors of any number work. Failures are
// logged under the keyword "ipc" and returned as -1. Single-threaded: the
// service cache and `nw_errno` are process globals.
#pragma once

#include <cstddef>
#include <sys/socket.h>

struct servent;

// The option bit word of the connect, listen, accept and option calls.
enum SockOptionFlags : int {
    SOCK_OPT_HOSTNAME = 0x01,     // connect: hand back the host's official name, cut at its first '.'
    SOCK_OPT_RETRY = 0x02,        // connect: retry a refused connection, once a second, at most 11 times
    SOCK_OPT_LINGER = 0x04,       // linger on close for 5 seconds
    SOCK_OPT_NODELAY = 0x08,      // TCP_NODELAY
    SOCK_OPT_BLOCKING = 0x10,     // blocking mode
    SOCK_OPT_NONBLOCKING = 0x20,  // non-blocking mode (wins over 0x10)
    SOCK_OPT_REUSEADDR = 0x40,    // listen: reuse the local address
};

// Entries of the service-name cache.
inline constexpr int SERVCACHE_SIZE = 64;

// The network layer's own error numbers (1000 and above have texts of their own).
enum NwErrorNumber : int {
    NW_ENOERR = 1000,      // "No error"
    NW_EUNKHOST = 1001,    // "Unknown host"
    NW_EUNKSERV = 1002,    // "Unknown service"
    NW_ETOOMANY = 1003,    // "Too many connections"
    NW_EBADSYS = 1004,     // "Bad system identifier"
    NW_ENOTSUPP = 1005,    // "Connection type not supported"
    NW_ENOTSERV = 1006,    // "Not a server program"
    NW_ENOCONN = 1007,     // "No connection"
    NW_ETOOMANYRF = 1008,  // "Too many open remote files"
    NW_EBROKEN = 1009,     // "Connection broken"
    NW_ENOPROC = 1010,     // "No process waiting at that port"
};

// The network layer's error number; 0 when unset.
extern int nw_errno;
extern const char *const nw_errlist[];
extern const int nw_nerr;   // 11

// Service lookup through a cache of at most 64 entries (failed lookups are
// kept too). Callers use only s_port (network byte order).
struct servent *cached_getservbyname(const char *name, const char *protocol);

// Connects to host (dotted IPv4 address or name) at the port of `service`,
// else `port`; a negative port is used negated and the service ignored.
// With SOCK_OPT_HOSTNAME *host is replaced by an allocated copy (own group,
// freeable) of the host's official name, cut at its first '.'.
int SockTcpConnect(char **host, const char *service, int port, int flags, int timeout);
// Connects to host (by name) at port (host byte order).
int SockConnectUnique(const char *host, int port, int flags, int timeout);
// The connect step shared by both: 0, or -1 (timed_out = 1 when the time ran out).
int SockDoConnect(int socket, const struct sockaddr *address, socklen_t address_length,
                  int flags, int timeout, int *timed_out);

// Listens on all interfaces at the service's port, else `port`; backlog 10.
int SockTcpListen(const char *service, int port, int flags);
// Listens on any free port of all interfaces, backlog 1; the host name goes
// into host_buffer, the port chosen by the system into *port.
int SockListenUnique(int reserved, char *host_buffer, int host_size, int *port);
// Accepts one connection and applies `flags` to it.
int SockAccept(int socket, int flags);

// Applies the bits 0x30, 0x04 and 0x08 of SockOptionFlags.
int SockSetopt(int socket, int flags);
// -1 seconds turns lingering off; any other value turns it on.
int SockSetLinger(int socket, int seconds);
int SockSetReuse(int socket);
// The peer's IPv4 address in dotted form; -1 when unknown or too long for the buffer.
int SockGetPeerName(int socket, char *buffer, int size);
// 1 clears close-on-exec, 0 sets it.
void SockInherit(int socket, int inherit);
int SockClose(int socket);
// Shuts both directions down, then closes.
int SockCloseNoFlush(int socket);

// Sends the whole buffer: count, or -1 (timed_out = 1 when the time ran out).
int SockSend(int socket, const void *data, int count, int timeout, int *timed_out);
// Receives up to count bytes; with whole = 1 until count bytes have arrived,
// otherwise after the first successful receive. Bytes received, or -1; the
// end of data counts as a failure.
int SockRecv(int socket, void *buffer, int count, int timeout, int *timed_out, int whole);

// Text of nw_errno, or of the system error number when nw_errno is 0; errno
// is left as it was.
const char *nw_errstr(void);
// One line "message: error text" (or the message alone) on descriptor 2.
int nw_perror(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line with the local time to the file at path.
int nw_log_error(const char *path, const char *format, ...) __attribute__((format(printf, 2, 3)));
