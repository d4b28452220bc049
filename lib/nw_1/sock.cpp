// Socket helpers and network error texts (see sock.h).
//
// Owns the service-name cache and `nw_errno`. Every wait for a socket goes
// through poll, so descriptors above FD_SETSIZE are waited on like any
// other; time-outs are whole seconds converted to 64-bit milliseconds, and
// a wait interrupted by a signal goes on for the time that is left. Sends
// and receives keep going after a partial transfer and after a
// non-blocking socket reports that it would block; only a real error or
// the peer's end of data ends them early.
#include "lib/nw_1/sock.h"

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/tz/tz.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens, accepts and serves IPv4 TCP sockets and turns failures into texts. A connect by name runs
// from SockTcpConnect through sock_resolve and sock_port to sock_connect_address, which creates
// the socket and hands it to SockDoConnect; listeners are built in one function each. SockSend and
// SockRecv move the bytes and share sock_wait with the connect for their time limits. Failed host
// lookups set nw_errno, which nw_errstr prefers to errno and which nothing here clears, so an old
// value hides a newer errno until a caller resets it. The service cache and nw_errno are plain
// statics and globals without a lock.
int nw_errno;

// Indexed by error number minus NW_ENOERR, so the order must follow the NW_ codes and a new text
// belongs at the end. nw_nerr is derived from the table and bounds the lookup in nw_errstr.
const char *const nw_errlist[] = {
    "No error",
    "Unknown host",
    "Unknown service",
    "Too many connections",
    "Bad system identifier",
    "Connection type not supported",
    "Not a server program",
    "No connection",
    "Too many open remote files",
    "Connection broken",
    "No process waiting at that port",
};
const int nw_nerr = sizeof nw_errlist / sizeof nw_errlist[0];

// Counts repeats after the first attempt: a port that keeps refusing is tried 12 times, with 11
// pauses of about a second between.
static constexpr int sock_connect_retries = 11;
static constexpr int sock_listen_backlog = 10;
static constexpr int sock_linger_seconds = 5;
static constexpr size_t sock_line_max = 256;   // formatted message of nw_perror and nw_log_error

// --- service cache -------------------------------------------------------------------

struct ServCacheEntry {
    // The key is what the caller asked for, not what the system answered: a service asked for by
    // an alias is cached under that alias, while entry.s_name holds the official name. A null
    // protocol is a key of its own.
    char *name;
    char *protocol;
    bool known;          // false: the system does not know the service
    struct servent entry;
};

// Entries are never removed or moved, so a pointer into the cache stays valid for the life of the
// process. The price is that later changes to the services database go unnoticed.
static ServCacheEntry servcache[SERVCACHE_SIZE];
static int servcache_used;
// One null pointer, which is an empty alias list that all entries share; the system's aliases are
// not kept.
static char *servcache_no_aliases[1];

static bool sock_same(const char *a, const char *b)
{
    return (a == nullptr && b == nullptr) || (a && b && std::strcmp(a, b) == 0);
}

struct servent *cached_getservbyname(const char *name, const char *protocol)
{
    if (!name) return nullptr;
    for (int i = 0; i < servcache_used; ++i) {
        ServCacheEntry &e = servcache[i];
        // A known failure answers null from the cache too, so asking again for a missing service
        // costs no new system lookup.
        if (sock_same(e.name, name) && sock_same(e.protocol, protocol)) return e.known ? &e.entry : nullptr;
    }
    struct servent result, *found = nullptr;
    char buffer[1024];
    // An error of the lookup is treated like a missing service and is cached as such below.
    if (getservbyname_r(name, protocol, &result, buffer, sizeof buffer, &found) != 0) found = nullptr;
    if (servcache_used >= SERVCACHE_SIZE) {
        // A full cache still answers; the answer is not kept.
        static struct servent uncached;
        // This one static record is overwritten by the next lookup that finds the cache full, so
        // its result must be used at once. Longer names are cut to 255 and 31 characters.
        static char uncached_name[256], uncached_proto[32];
        if (!found) return nullptr;
        std::snprintf(uncached_name, sizeof uncached_name, "%s", found->s_name);
        std::snprintf(uncached_proto, sizeof uncached_proto, "%s", found->s_proto ? found->s_proto : "");
        uncached = {uncached_name, servcache_no_aliases, found->s_port, uncached_proto};
        return &uncached;
    }
    ServCacheEntry &e = servcache[servcache_used++];
    e.name = mal_strsave(name, MAL_FLAG_BASE, 0);
    e.protocol = protocol ? mal_strsave(protocol, MAL_FLAG_BASE, 0) : nullptr;
    e.known = found != nullptr;
    if (found) {
        // The strings in found point into the local buffer, which ends with this call, so the
        // entry needs copies of its own.
        e.entry.s_name = mal_strsave(found->s_name, MAL_FLAG_BASE, 0);
        e.entry.s_aliases = servcache_no_aliases;
        e.entry.s_port = found->s_port;
        e.entry.s_proto = mal_strsave(found->s_proto ? found->s_proto : "", MAL_FLAG_BASE, 0);
    }
    return e.known ? &e.entry : nullptr;
}

// --- waiting ---------------------------------------------------------------------------

// Waits until the socket is ready for `events`: 1 ready, 0 the time ran
// out, -1 poll failed. A negative time-out waits without limit.
static int sock_wait(int socket, short events, int timeout)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout >= 0;
    // The end is fixed once, before the loop, so interruptions cannot stretch the wait: with a
    // time-out of 5 and a signal after 2 seconds, the next poll gets about 3000 ms. A time-out of
    // 0 polls once without blocking.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<int64_t>(limited ? timeout : 0));
    for (;;) {
        int wait_ms = -1;
        if (limited) {
            int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            // poll takes an int. 3000000 seconds are 3000000000 ms, more than INT_MAX, so the
            // first poll waits 2147483647 ms and the loop goes on with the rest.
            wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        struct pollfd p = {socket, events, 0};
        int n = poll(&p, 1, wait_ms);
        // An error or hang-up also counts as ready, because poll reports those unasked; the
        // caller's next operation on the socket then brings out the actual error.
        if (n > 0) return 1;
        if (n == 0) {
            // The remainder is cut to whole milliseconds, so poll can return slightly before the
            // deadline; the clock decides, not the poll.
            if (!limited || Clock::now() >= deadline) return 0;
            continue;   // a long wait is made of several polls
        }
        if (errno != EINTR) return -1;
    }
}

// --- options -----------------------------------------------------------------------------

int SockSetLinger(int socket, int seconds)
{
    struct linger l = {};
    // A value of -1 switches lingering off. 0 switches it on with no time, which makes close abort
    // the connection and discard unsent data; a positive value lets close wait that many seconds
    // for it.
    l.l_onoff = seconds == -1 ? 0 : 1;
    l.l_linger = seconds == -1 ? 0 : seconds;
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
        return -1;
    }
    return 0;
}

int SockSetReuse(int socket)
{
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_REUSEADDR: error %d", errno);
        return -1;
    }
    return 0;
}

int SockSetopt(int socket, int flags)
{
    // With neither mode flag the blocking mode stays as it is; with both, non-blocking wins, which
    // SockDoConnect relies on. Options set before a failing one remain set.
    if (flags & (SOCK_OPT_BLOCKING | SOCK_OPT_NONBLOCKING)) {
        int on = (flags & SOCK_OPT_NONBLOCKING) ? 1 : 0;
        if (ioctl(socket, FIONBIO, &on) < 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
            return -1;
        }
    }
    if ((flags & SOCK_OPT_LINGER) && SockSetLinger(socket, sock_linger_seconds) < 0) return -1;
    if (flags & SOCK_OPT_NODELAY) {
        int on = 1;
        if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt TCP_NODELAY: error %d", errno);
            return -1;
        }
    }
    return 0;
}

void SockInherit(int socket, int inherit)
{
    // The current flags are read first so that only the close-on-exec bit changes. With inherit
    // non-zero the descriptor stays open in a program started by exec. Failures are not reported.
    int fd_flags = fcntl(socket, F_GETFD);
    if (fd_flags < 0) return;
    fd_flags = inherit ? (fd_flags & ~FD_CLOEXEC) : (fd_flags | FD_CLOEXEC);
    fcntl(socket, F_SETFD, fd_flags);
}

int SockGetPeerName(int socket, char *buffer, int size)
{
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    if (!buffer || size <= 0) return -1;
    // Only IPv4 peers are answered, as a dotted number without a name lookup. INET_ADDRSTRLEN
    // bytes are enough for any of them; if the text does not fit, the buffer is left untouched.
    if (getpeername(socket, reinterpret_cast<struct sockaddr *>(&peer), &length) < 0 || peer.sin_family != AF_INET)
        return -1;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return -1;
    if (std::strlen(text) + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}

int SockClose(int socket) { return close(socket); }

int SockCloseNoFlush(int socket)
{
    // shutdown ends the connection itself, also for a forked process that holds the same socket,
    // whereas close alone only gives up this descriptor.
    shutdown(socket, SHUT_RDWR);
    return close(socket);
}

// --- connect -----------------------------------------------------------------------------

// The port of a connect or listen: a negative port negated, else the
// service's port, else `port`; 0 when none is known (logged).
static int sock_port(const char *service, int port)
{
    // A negative port is the way to insist on a number: -7150 gives 7150 with no lookup. With a
    // positive port, a service the system knows still wins and the number is only the fallback.
    if (port < 0) return -port;
    if (service) {
        if (struct servent *s = cached_getservbyname(service, "tcp")) return ntohs(static_cast<uint16_t>(s->s_port));
    }
    if (port == 0)
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
                 service ? service : "<NULL>");
    return port;
}

// Resolves a host name to its first IPv4 address; the official name into
// canonical when it is not null. 0, or the resolver's error code.
static int sock_resolve(const char *host, struct in_addr *address, std::string *canonical)
{
    struct addrinfo hints = {};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = canonical ? AI_CANONNAME : 0;
    struct addrinfo *list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    // These codes are the resolver's own EAI_ values, not errno numbers, so they must not be
    // passed to strerror.
    if (rc != 0) return rc;
    if (!list) return EAI_NONAME;
    *address = reinterpret_cast<struct sockaddr_in *>(list->ai_addr)->sin_addr;
    // Both results are copied out before freeaddrinfo releases the list they come from.
    if (canonical) *canonical = list->ai_canonname ? list->ai_canonname : host;
    freeaddrinfo(list);
    return 0;
}

int SockDoConnect(int socket, const struct sockaddr *address, socklen_t address_length, int flags, int timeout,
                  int *timed_out)
{
    int dummy;
    if (!timed_out) timed_out = &dummy;
    const bool limited = timeout >= 0;
    // In blocking mode connect would wait as long as the system likes. Non-blocking, it returns at
    // once with EINPROGRESS and sock_wait can apply the limit. On failure the socket stays
    // non-blocking and open; closing it is the caller's job.
    if (limited && SockSetopt(socket, SOCK_OPT_NONBLOCKING) < 0) return -1;

    int refusals = 0;
    bool just_refused = false;
    for (;;) {
        *timed_out = 0;
        int rc = connect(socket, address, address_length);
        int error = rc == 0 ? 0 : errno;
        if (error == ECONNABORTED && just_refused) {
            // Some stacks report the end of the refused attempt once before
            // they start a new one on the same socket.
            just_refused = false;
            continue;
        }
        just_refused = false;
        if (limited && (error == EINPROGRESS || error == EWOULDBLOCK || error == EALREADY)) {
            // Each attempt gets the full time-out anew, so with SOCK_OPT_RETRY the whole call can
            // last far longer than timeout seconds.
            int ready = sock_wait(socket, POLLOUT, timeout);
            if (ready == 0) {
                *timed_out = 1;
                errno = ETIMEDOUT;
                return -1;
            }
            if (ready < 0) return -1;
            // The outcome of the attempt is the socket's pending error.
            socklen_t length = sizeof error;
            // Being writable does not mean connected. The pending error replaces EINPROGRESS: 0
            // leads to the success branch just below, ECONNREFUSED to the retry.
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return -1;
        }
        // EISCONN is success as well: it is what connect reports when an earlier, interrupted
        // attempt on this socket has completed meanwhile.
        if (error == 0 || error == EISCONN) {
            // With a time-out the socket goes back to blocking unless the
            // caller asked for non-blocking mode itself (0x20 wins over 0x10).
            SockSetopt(socket, limited ? (flags | SOCK_OPT_BLOCKING) : flags);
            return 0;
        }
        // A refusal usually means that nobody listens yet, so the caller may choose to wait for a
        // server that is starting. Other errors are not retried.
        if (error == ECONNREFUSED && (flags & SOCK_OPT_RETRY) && refusals < sock_connect_retries) {
            ++refusals;
            just_refused = true;
            sleep(1);
            continue;
        }
        if (error == EINTR && !limited) {
            // An interrupted blocking connect goes on in the background.
            int ready = sock_wait(socket, POLLOUT, -1);
            socklen_t length = sizeof error;
            // Once the background attempt has succeeded, the loop calls connect again, gets
            // EISCONN and leaves through the success branch, so the caller's flags are applied
            // there too.
            if (ready > 0 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) continue;
        }
        errno = error;
        return -1;
    }
}

// The message is a format with exactly one %d, filled with errno. Returns a connected socket that
// the caller owns, or -1 with nothing left open.
static int sock_connect_address(struct in_addr address, int port, int flags, int timeout, const char *socket_message)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, socket_message, errno);
        return -1;
    }
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = address;
    int timed_out = 0;
    if (SockDoConnect(s, reinterpret_cast<struct sockaddr *>(&to), sizeof to, flags, timeout, &timed_out) < 0) {
        // close may change errno, and the caller needs the reason the connect failed.
        int saved = errno;
        close(s);
        errno = saved;
        return -1;
    }
    return s;
}

int SockTcpConnect(char **host, const char *service, int port, int flags, int timeout)
{
    if (!host || !*host) {
        nw_errno = NW_EUNKHOST;
        return -1;
    }
    struct in_addr address = {};
    // A dotted address needs no resolver, and *host then keeps the caller's pointer even with
    // SOCK_OPT_HOSTNAME.
    if (inet_aton(*host, &address) == 0) {
        std::string canonical;
        int rc = sock_resolve(*host, &address, (flags & SOCK_OPT_HOSTNAME) ? &canonical : nullptr);
        if (rc != 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", *host, rc);
            nw_errno = NW_EUNKHOST;
            return -1;
        }
        if (flags & SOCK_OPT_HOSTNAME) {
            // Keeps the part before the first dot: "alpha.beta.gamma" becomes "alpha", and a name
            // without a dot stays whole. The new string belongs to the caller even when a later
            // step returns -1, so a caller must compare the pointer with the one passed in, as
            // VornLogin does.
            canonical = canonical.substr(0, canonical.find('.'));
            *host = mal_strsave(canonical.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        }
    }
    int p = sock_port(service, port);
    if (p == 0) return -1;
    return sock_connect_address(address, p, flags, timeout, "Create Tcp socket( ) failed: error %d");
}

int SockConnectUnique(const char *host, int port, int flags, int timeout)
{
    struct in_addr address = {};
    // A null host is turned into the resolver's unknown-name code, so it takes the same error
    // path. The port is used as given, with no service lookup and no meaning for a negative one.
    int rc = host ? sock_resolve(host, &address, nullptr) : EAI_NONAME;
    if (rc != 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostbyname for address '%s': error %d", host ? host : "<NULL>", rc);
        nw_errno = NW_EUNKHOST;
        return -1;
    }
    return sock_connect_address(address, port, flags, timeout, "socket() for ConnectUniqueSocket failed, error %d");
}

// --- listen and accept ---------------------------------------------------------------------

static int sock_fail_closed(int s)
{
    // Lets a caller give up in a single return statement while errno still tells why the step
    // before failed.
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
}

int SockTcpListen(const char *service, int port, int flags)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    int p = sock_port(service, port);
    if (p == 0) return sock_fail_closed(s);
    // SO_REUSEADDR has to be set before bind, since bind is where it counts: it allows a restarted
    // server to take its port while old connections linger in TIME_WAIT.
    if ((flags & SOCK_OPT_REUSEADDR) && SockSetReuse(s) < 0) return sock_fail_closed(s);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(p));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&at), sizeof at) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "TCP bind() to port %d failed, error %d", p, errno);
        return sock_fail_closed(s);
    }
    if (listen(s, sock_listen_backlog) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "TCP listen() failed, error %d", errno);
        return sock_fail_closed(s);
    }
    // The remaining flags act on the listening socket itself; non-blocking, for instance, makes a
    // later accept return at once when nobody is waiting.
    if (SockSetopt(s, flags) < 0) return sock_fail_closed(s);
    return s;
}

int SockListenUnique(int reserved, char *host_buffer, int host_size, int *port)
{
    (void)reserved;
    if (host_buffer && host_size > 0) {
        if (gethostname(host_buffer, static_cast<size_t>(host_size)) < 0) host_buffer[0] = '\0';
        // gethostname need not terminate a name it had to cut, so the last byte is set in any
        // case.
        host_buffer[host_size - 1] = '\0';
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "socket() failed: error %d", errno);
        return -1;
    }
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is still 0 from the initialisation, which asks the system to choose a free one;
    // getsockname below finds out which.
    if (bind(s, reinterpret_cast<struct sockaddr *>(&at), sizeof at) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "bind() failed: error %d", errno);
        return sock_fail_closed(s);
    }
    socklen_t length = sizeof at;
    if (getsockname(s, reinterpret_cast<struct sockaddr *>(&at), &length) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "getsockname() failed: error %d", errno);
        return sock_fail_closed(s);
    }
    if (listen(s, 1) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "listen() failed: error %d", errno);
        return sock_fail_closed(s);
    }
    if (port) *port = ntohs(at.sin_port);
    return s;
}

int SockAccept(int socket, int flags)
{
    int s = accept(socket, nullptr, nullptr);
    if (s < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "accept() failed: error %d", errno);
        return -1;
    }
    // The flags go to the accepted socket, not to the listening one. If they cannot be set, the
    // new connection is closed instead of being handed over in the wrong mode.
    if (SockSetopt(s, flags) < 0) return sock_fail_closed(s);
    return s;
}

// --- send and receive ------------------------------------------------------------------------

int SockSend(int socket, const void *data, int count, int timeout, int *timed_out)
{
    int dummy;
    if (!timed_out) timed_out = &dummy;
    *timed_out = 0;
    // The result is count or -1, never a smaller number. After a failure part of the data may
    // already be out, so the stream cannot be resumed at a known place.
    if (count <= 0) return 0;
    const char *p = static_cast<const char *>(data);
    int sent = 0;
    while (sent < count) {
        if (timeout >= 0) {
            // The limit applies to each wait, not to the whole transfer: with a time-out of 10, a
            // peer that makes some room every 9 seconds can draw the send out much longer.
            int ready = sock_wait(socket, POLLOUT, timeout);
            if (ready == 0) {
                *timed_out = 1;
                errno = ETIMEDOUT;
                return -1;
            }
            if (ready < 0) {
                log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockSend: select failed (error %d)", errno);
                return -1;
            }
        }
        // A peer that has gone away is an error of this call, not a signal that ends the process.
        ssize_t n = send(socket, p + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking socket is full: wait for room (with a time-out,
            // the wait at the top of the loop does it).
            if (timeout < 0 && sock_wait(socket, POLLOUT, -1) < 0) {
                log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockSend: select failed (error %d)", errno);
                return -1;
            }
            continue;
        }
        if (n < 1) {
            log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockSend: send failed ( error %d)\n", errno);
            return -1;
        }
        sent += static_cast<int>(n);   // a partial send goes on with the rest
    }
    return count;
}

int SockRecv(int socket, void *buffer, int count, int timeout, int *timed_out, int whole)
{
    int dummy;
    if (!timed_out) timed_out = &dummy;
    *timed_out = 0;
    if (count <= 0) return 0;
    char *p = static_cast<char *>(buffer);
    int got = 0;
    while (got < count) {
        if (timeout >= 0) {
            // As in SockSend, the limit starts afresh for each chunk when whole is set; RecvBytes
            // therefore shortens its time-out itself to keep a deadline.
            int ready = sock_wait(socket, POLLIN, timeout);
            if (ready == 0) {
                *timed_out = 1;
                errno = ETIMEDOUT;
                return -1;
            }
            if (ready < 0) {
                log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockRecv: select failed (error %d)", errno);
                return -1;
            }
        }
        ssize_t n = recv(socket, p + got, static_cast<size_t>(count - got), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing there yet on a non-blocking socket: wait for it (with a
            // time-out, the wait at the top of the loop does it).
            if (timeout < 0 && sock_wait(socket, POLLIN, -1) < 0) {
                log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockRecv: select failed (error %d)", errno);
                return -1;
            }
            continue;
        }
        if (n < 1) {
            // The peer's end of data is also -1, but with errno 0, which tells it from a real
            // error. With whole set, bytes received before it are in the buffer but their number
            // is not reported.
            if (n == 0) errno = 0;
            log_mesg(__FILE__, __LINE__, "ipc", LOG_DEST_FILE, "SockRecv: recv failed (error %d)", errno);
            return -1;
        }
        got += static_cast<int>(n);
        // Without whole the first chunk is enough: a request for 512 bytes returns 40 if 40 have
        // arrived.
        if (!whole) break;
    }
    return got;
}

// --- error texts -------------------------------------------------------------------------------

const char *nw_errstr(void)
{
    int saved = errno;
    // The network error wins over errno when both are set. Numbers in the range of nw_errlist get
    // its texts, others the system's description.
    int number = nw_errno ? nw_errno : saved;
    const char *text;
    if (number >= NW_ENOERR && number < NW_ENOERR + nw_nerr) {
        text = nw_errlist[number - NW_ENOERR];
    } else if (const char *system = strerrordesc_np(number)) {
        text = system;
    } else {
        // Used for numbers the system does not know either. The buffer is static and overwritten
        // by the next unknown number, so the text must be copied if it is to be kept.
        static char unknown[20];
        std::snprintf(unknown, sizeof unknown, "Error %d", number);
        text = unknown;
    }
    errno = saved;
    return text;
}

// Formats the caller's message into a bounded line buffer.
static void sock_format(char *out, const char *format, va_list args)
{
    if (!format) {
        out[0] = '\0';
        return;
    }
    // The output buffer must hold sock_line_max bytes; a longer message is cut to 255 characters,
    // not refused.
    std::vsnprintf(out, sock_line_max, format, args);
}

int nw_perror(const char *format, ...)
{
    int saved = errno;
    char message[sock_line_max];
    va_list args;
    va_start(args, format);
    sock_format(message, format, args);
    va_end(args);
    // nw_errstr reads errno, which formatting may have changed, so the value from entry is put
    // back first.
    errno = saved;
    std::string line = message;
    if (nw_errno || saved) {
        line += ": ";
        line += nw_errstr();
    }
    line += '\n';
    // The line goes out in a single write instead of pieces, which keeps other output from getting
    // between message and error text. The result is that of write; errno is restored afterwards
    // even if it failed.
    int rc = static_cast<int>(write(2, line.data(), line.size()));
    errno = saved;
    return rc;
}

int nw_log_error(const char *path, const char *format, ...)
{
    int saved = errno;
    // (A log file: no link followed, nothing but a regular file written.)
    int fd = path ? log_open_append(path, O_WRONLY, 0666) : -1;
    // A null path ends here as well, with -1 and nothing written.
    if (fd < 0) return fd;
    char message[sock_line_max];
    va_list args;
    va_start(args, format);
    sock_format(message, format, args);
    va_end(args);

    time_t now = time(nullptr);
    // The time text is copied into a string at once, and line ends at its tail are removed below
    // so that stamp and message share one line.
    std::string stamp = vorn_ctime(&now);
    while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
    errno = saved;
    std::string line = stamp + ": " + message;
    if (nw_errno || saved) {
        line += ": ";
        line += nw_errstr();
    }
    line += '\n';
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    // The result reports only the closing of the file; a failed or short write is not passed on.
    int rc = close(fd);
    errno = saved;
    return rc;
}
