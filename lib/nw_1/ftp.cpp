// FTP client: control and passive data connections over blocking sockets
// whose every wait is bounded by poll and the client's time-out.
//
// The control connection reads replies through its 8192-byte buffer; a
// reply line longer than the response field is read to its end, so that the
// next reply starts in step. ASCII data connections convert line ends
// through their own buffer; image connections move the caller's bytes as
// they are.
#include "lib/nw_1/ftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Set to 1 by FtpInit and tested by FtpConnect, FtpLogin and FtpAccess, which return 0 while it is
// zero.
int FtpLibInitialized;

// Seconds, shared by all connections. A connection copies the value into its socket options when
// it is opened, so a later FtpSetTimeout affects connects and sockets made after it, not the
// receives and sends of one already open.
static int ftp_timeout = FTP_DEFAULT_TIMEOUT;

#include "lib/nw_1/ftp_ebcdic.inc"

int FtpInit(void)
{
    FtpLibInitialized = 1;
    return 1;
}

void FtpSetTimeout(int seconds) { ftp_timeout = seconds > 0 ? seconds : FTP_DEFAULT_TIMEOUT; }
int FtpGetTimeout(void) { return ftp_timeout; }

static void ftp_set_response(FtpConnection *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void ftp_set_response(FtpConnection *c, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The text is cut to fit the response field and stays terminated. Local errors thus reach the
    // caller the same way as server replies, through FtpLastResponse.
    std::vsnprintf(c->response, sizeof c->response, format, ap);
    va_end(ap);
}

// ------------------------------------------------------------ socket waits

// 1 when the socket is ready, 0 after the time-out (errno ETIMEDOUT), -1 on error.
static int ftp_wait(int fd, short events)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        // poll counts in milliseconds. With a single descriptor a positive result is 1.
        int rc = poll(&p, 1, ftp_timeout * 1000);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            errno = ETIMEDOUT;
        return rc < 0 ? -1 : rc;
    }
}

// Receives and sends wait through the socket's own time-outs (set once per
// connection), so a transfer costs no extra call per block.
static void ftp_set_timeouts(int fd)
{
    struct timeval tv = {ftp_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Returns the bytes received, 0 when the peer has closed, or -1. An expired SO_RCVTIMEO shows up
// as EAGAIN, which is turned into ETIMEDOUT so that the error text names a time-out.
static ssize_t ftp_recv(int fd, void *buffer, size_t count)
{
    for (;;) {
        ssize_t n = recv(fd, buffer, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            errno = ETIMEDOUT;
        return n;
    }
}

// send may take part of the data: of 100 bytes it may accept 60, then p moves on 60 and the loop
// sends the other 40. True means that the kernel took all of them, not that the peer has read
// them.
static bool ftp_send_all(int fd, const void *data, size_t count)
{
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process. With it the call fails with EPIPE.
        ssize_t n = send(fd, p, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                errno = ETIMEDOUT;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Returns a connected, blocking socket with its time-outs set, or -1 with errno telling why. The
// caller owns the descriptor.
static int ftp_connect_address(const struct sockaddr_in &address, bool no_linger)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (no_linger) {
        // A zero l_onoff turns lingering off: close returns at once and the kernel goes on sending
        // what is still queued.
        struct linger l = {0, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // A blocking connect could wait far longer than the client's time-out. In non-blocking mode it
    // returns at once with EINPROGRESS and ftp_wait sets the limit.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        int error = 0;
        socklen_t length = sizeof error;
        // A failed connect also makes the socket writable, so readiness alone proves nothing and
        // SO_ERROR has to be read. After a time-out error is still 0, and the ETIMEDOUT left by
        // ftp_wait stands.
        if (ftp_wait(fd, POLLOUT) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            rc = 0;
        else if (error)
            errno = error;
    }
    if (rc < 0) {
        // close may overwrite errno, which callers turn into the response text.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // Back to blocking mode: the socket time-outs set next have no effect on a non-blocking
    // socket.
    fcntl(fd, F_SETFL, flags);
    ftp_set_timeouts(fd);
    return fd;
}

// ------------------------------------------------------------- records

static FtpConnection *ftp_new(int socket, int direction, bool with_buffer)
{
    // The zero fill matters: positions, avail, failed and last_was_cr start at 0 and the response
    // is an empty string.
    auto *c = static_cast<FtpConnection *>(std::calloc(1, sizeof(FtpConnection)));
    if (!c)
        return nullptr;
    c->socket = socket;
    c->direction = direction;
    // Having a buffer is what marks a data connection as ASCII later on: FtpRead and FtpWrite
    // choose line conversion or raw bytes by testing this pointer.
    if (with_buffer) {
        c->buffer = static_cast<char *>(std::calloc(1, FTP_BUFFER_SIZE));
        if (!c->buffer) {
            std::free(c);
            return nullptr;
        }
        c->room = FTP_BUFFER_SIZE;
    }
    return c;
}

// Frees memory but leaves the socket open, so callers close it first, while c->socket can still be
// read.
static void ftp_free(FtpConnection *c)
{
    std::free(c->buffer);
    std::free(c);
}

// ------------------------------------------------------------------ lines

// One line of at most max - 1 bytes, zero-terminated; CR LF becomes LF.
static int readline(char *buffer, int max, FtpConnection *c)
{
    if (!c || c->direction == FTP_DATA_WRITE || !c->buffer)
        return -1;
    if (max <= 0)
        return 0;
    int n = 0;
    bool eol = false;
    while (n < max - 1 && !eol) {
        // The socket is read when the buffer has run empty. One receive may bring several lines;
        // those after the first stay in the buffer and serve the next calls without touching the
        // socket.
        if (c->avail == 0) {
            c->read_pos = c->write_pos = 0;
            c->room = FTP_BUFFER_SIZE;
            ssize_t got = ftp_recv(c->socket, c->buffer, FTP_BUFFER_SIZE);
            if (got < 0) {
                // An error and the end of data both return -1. This flag is what lets FtpXfer tell
                // a broken download from a finished one.
                c->failed = 1;
                buffer[n] = '\0';
                return -1;
            }
            // The peer closed. Bytes already gathered are returned as a last line without LF, and
            // the next call returns -1.
            if (got == 0)
                break;
            c->avail = static_cast<int>(got);
            c->write_pos = c->avail;
            c->room = FTP_BUFFER_SIZE - c->avail;
        }
        // A line longer than max - 1 bytes comes back in pieces. A piece without a final LF tells
        // the caller that more follows, which ftp_reply_line relies on.
        while (c->avail > 0 && n < max - 1) {
            char ch = c->buffer[c->read_pos++];
            --c->avail;
            buffer[n++] = ch;
            if (ch == '\n') {
                eol = true;
                break;
            }
        }
    }
    buffer[n] = '\0';
    if (n == 0)
        return -1;
    // For example "ab" CR LF arrives as 4 bytes and is returned as "ab" LF with length 3.
    if (eol && n >= 2 && buffer[n - 2] == '\r') {
        buffer[n - 2] = '\n';
        buffer[n - 1] = '\0';
        --n;
    }
    return n;
}

// The buffer counts as empty afterwards even when sending failed, so the unsent bytes are dropped
// and not retried.
static bool ftp_flush_buffer(FtpConnection *c)
{
    bool ok = ftp_send_all(c->socket, c->buffer, static_cast<size_t>(c->write_pos));
    c->write_pos = 0;
    c->room = FTP_BUFFER_SIZE;
    return ok;
}

static bool ftp_put_byte(FtpConnection *c, char ch)
{
    // write_pos and room add up to FTP_BUFFER_SIZE. A full buffer is sent when the next byte
    // arrives, which keeps the store below within bounds.
    if (c->room == 0 && !ftp_flush_buffer(c))
        return false;
    c->buffer[c->write_pos++] = ch;
    --c->room;
    return true;
}

// Sends count bytes with every LF that does not follow a CR as CR LF.
static int writeline(const char *buffer, int count, FtpConnection *c)
{
    if (!c || c->direction != FTP_DATA_WRITE || !c->buffer)
        return -1;
    for (int i = 0; i < count; ++i) {
        char ch = buffer[i];
        // The state is kept in the connection, not in the loop, so a CR that ends one call and an
        // LF that begins the next are still seen as a pair. The text "a" LF "b" goes out as "a" CR
        // LF "b", while CR LF passes unchanged.
        if (ch == '\n' && !c->last_was_cr && !ftp_put_byte(c, '\r'))
            return -1;
        if (!ftp_put_byte(c, ch))
            return -1;
        c->last_was_cr = ch == '\r';
    }
    // Each successful call leaves the buffer empty. FtpClose does not flush, so anything left here
    // would be lost.
    if (c->write_pos > 0 && !ftp_flush_buffer(c))
        return -1;
    return count;
}

// --------------------------------------------------------------- replies

// Reads one reply line whole: the response field keeps its first 511
// characters, the rest of an over-long line is read and dropped.
static bool ftp_reply_line(FtpConnection *c)
{
    int n = readline(c->response, sizeof c->response, c);
    if (n < 0)
        return false;
    char rest[FTP_RESPONSE_SIZE];
    int m = n;
    const char *last = c->response;
    // The overflow goes into rest, not into the response, so the reply code at the start of the
    // response survives for readresp.
    while (m > 0 && last[m - 1] != '\n') {
        m = readline(rest, sizeof rest, c);
        if (m < 0)
            return true;   // the end of the connection ends the line
        last = rest;
    }
    return true;
}

// Reads one complete reply and returns 1 when its first digit is the expected one, otherwise 0.
// The reply's last line stays in the response field, so a caller can still look at it after a 0,
// as FtpLogin does.
static int readresp(char digit, FtpConnection *c)
{
    if (!ftp_reply_line(c))
        return 0;
    // A dash after the code opens a multi-line reply. After "230-Welcome" lines are read until one
    // starts with "230 ", the same code followed by a space. Stopping earlier would leave lines
    // behind to be taken for the next command's reply.
    if (c->response[3] == '-') {
        char code[4];
        std::memcpy(code, c->response, 3);
        code[3] = ' ';
        do {
            if (!ftp_reply_line(c))
                return 0;
        } while (std::strncmp(c->response, code, 4) != 0);
    }
    return c->response[0] == digit ? 1 : 0;
}

// A command text with CR, LF or NUL, or one whose line would exceed
// FTP_COMMAND_MAX bytes, is refused before anything is sent.
static bool ftp_check(const std::string &command, FtpConnection *c)
{
    // The explicit length 3 is needed to put the NUL into the search set; a plain literal would
    // end before it. A CR LF inside a name would otherwise end the command and start a second one.
    if (command.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        ftp_set_response(c, "Command refused: CR, LF or NUL in its text\n");
        return false;
    }
    // The 2 stands for the CR LF that ftp_send_command appends.
    if (command.size() + 2 > static_cast<size_t>(FTP_COMMAND_MAX)) {
        ftp_set_response(c, "Command refused: longer than %d bytes\n", FTP_COMMAND_MAX);
        return false;
    }
    return true;
}

// Sends without reading the reply. Returns 0 with the reason in the response field when the text
// is refused or the send fails.
static int ftp_send_command(const std::string &command, FtpConnection *c)
{
    if (!ftp_check(command, c))
        return 0;
    std::string line = command + "\r\n";
    if (!ftp_send_all(c->socket, line.data(), line.size())) {
        ftp_set_response(c, "%s\n", std::strerror(errno));
        return 0;
    }
    return 1;
}

// One command, one reply: returns 1 when the reply begins with the expected digit. A null or data
// connection gets 0, so the one-line wrappers below need no check of their own.
static int FtpSendCmd(const std::string &command, char expected, FtpConnection *c)
{
    if (!c || c->direction != FTP_CONTROL)
        return 0;
    if (!ftp_send_command(command, c))
        return 0;
    return readresp(expected, c);
}

// Building a std::string from a null pointer is undefined, so a null argument becomes an empty
// one.
static std::string ftp_text(const char *text) { return text ? text : ""; }

// ------------------------------------------------------------ operations

int FtpConnect(const char *host, FtpConnection **control)
{
    // *control is written on success alone; after a 0 the caller has nothing to release.
    if (!FtpLibInitialized || !host || !control)
        return 0;
    std::string name = host;
    int port = -1;
    // The text after the last colon is a port if it starts with a digit, otherwise the name of a
    // tcp service. "host:2121" gives the name "host" and port 2121; without a colon the system's
    // entry for "ftp" decides.
    if (size_t colon = name.rfind(':'); colon != std::string::npos) {
        std::string service = name.substr(colon + 1);
        name.resize(colon);
        if (!service.empty() && service[0] >= '0' && service[0] <= '9') {
            port = std::atoi(service.c_str());
        } else {
            struct servent *s = getservbyname(service.c_str(), "tcp");
            if (!s)
                return 0;
            port = ntohs(static_cast<uint16_t>(s->s_port));
        }
    } else {
        struct servent *s = getservbyname("ftp", "tcp");
        if (!s)
            return 0;
        port = ntohs(static_cast<uint16_t>(s->s_port));
    }
    // Checked before the cast to 16 bits, which would silently turn 70000 into 4464.
    if (port <= 0 || port > 65535)
        return 0;
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A numeric address needs no resolver. For a name the first IPv4 address found is used; the
    // others are not tried.
    if (inet_aton(name.c_str(), &address.sin_addr) == 0) {
        struct addrinfo hints = {}, *found = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
            return 0;
        address.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    int fd = ftp_connect_address(address, false);
    if (fd < 0)
        return 0;
    FtpConnection *c = ftp_new(fd, FTP_CONTROL, true);
    if (!c) {
        close(fd);
        return 0;
    }
    // The server speaks first. Its greeting has to be consumed here, or each later command would
    // read the reply to the one before it.
    if (!readresp('2', c)) {
        close(fd);
        ftp_free(c);
        return 0;
    }
    *control = c;
    return 1;
}

int FtpLogin(const char *user, const char *password, FtpConnection *control)
{
    if (!FtpLibInitialized || !control || control->direction != FTP_CONTROL)
        return 0;
    // A reply in the 3xx range asks for the password. A 2xx reply, such as 230, means that the
    // user is already logged in, so no PASS is sent.
    if (!FtpSendCmd("USER " + ftp_text(user), '3', control))
        return control->response[0] == '2' ? 1 : 0;
    return FtpSendCmd("PASS " + ftp_text(password), '2', control);
}

int FtpSite(const char *text, FtpConnection *control) { return FtpSendCmd("SITE " + ftp_text(text), '2', control); }
int FtpCommand(const char *text, FtpConnection *control) { return FtpSendCmd(ftp_text(text), '2', control); }

int FtpChmod(int mode, const char *path, FtpConnection *control)
{
    char octal[16];
    // The server expects octal digits: mode 0644, decimal 420, becomes "644".
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    // If this form fails for whatever reason, the SITE EXEC form is tried and its result is
    // returned.
    if (FtpSendCmd("SITE chmod " + std::string(octal) + " " + ftp_text(path), '2', control))
        return 1;
    if (!control || !ftp_check("SITE EXEC chmod " + std::string(octal) + " " + ftp_text(path), control))
        return 0;
    return FtpSendCmd("SITE EXEC chmod " + std::string(octal) + " " + ftp_text(path), '2', control);
}

int FtpMkdir(const char *path, FtpConnection *control) { return FtpSendCmd("MKD " + ftp_text(path), '2', control); }
int FtpChdir(const char *path, FtpConnection *control) { return FtpSendCmd("CWD " + ftp_text(path), '2', control); }
int FtpRmdir(const char *path, FtpConnection *control) { return FtpSendCmd("RMD " + ftp_text(path), '2', control); }
int FtpDelete(const char *path, FtpConnection *control) { return FtpSendCmd("DELE " + ftp_text(path), '2', control); }

int FtpRename(const char *from, const char *to, FtpConnection *control)
{
    // Both names are checked first, so that a refused second name never
    // leaves a pending RNFR behind.
    if (!control || control->direction != FTP_CONTROL)
        return 0;
    if (!ftp_check("RNFR " + ftp_text(from), control) || !ftp_check("RNTO " + ftp_text(to), control))
        return 0;
    // A 3xx reply means that the server holds the old name and waits for RNTO. After any other
    // reply RNTO is not sent.
    if (!FtpSendCmd("RNFR " + ftp_text(from), '3', control))
        return 0;
    return FtpSendCmd("RNTO " + ftp_text(to), '2', control);
}

int FtpQuit(FtpConnection *control)
{
    if (!control || control->direction != FTP_CONTROL)
        return 0;
    // The reply is read but its result is ignored: the socket is closed and the record freed
    // either way, so the caller must not use control again.
    if (ftp_send_command("QUIT", control))
        readresp('2', control);
    close(control->socket);
    ftp_free(control);
    return 1;
}

int FtpOpenPort(FtpConnection *control, FtpConnection **data, int mode, int direction)
{
    if (!control || control->direction != FTP_CONTROL || !data)
        return 0;
    if (direction != FTP_DATA_READ && direction != FTP_DATA_WRITE) {
        ftp_set_response(control, "Invalid direction %d\n", direction);
        return 0;
    }
    // The data connection knows these two modes alone, which is why FtpXfer passes its mode '3' on
    // as 'I'.
    if (mode != 'A' && mode != 'I') {
        ftp_set_response(control, "Invalid mode %c\n", mode);
        return 0;
    }
    if (!FtpSendCmd("PASV", '2', control))
        return 0;
    // The six numbers follow the opening bracket. The last two give the port: 19,137 means 19 *
    // 256 + 137 = 5001. The first four are checked for range but not used.
    const char *open = std::strchr(control->response, '(');
    unsigned v[6];
    if (!open || std::sscanf(open + 1, "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return 0;
    // With each number at most 255 the port computed below cannot exceed 65535.
    for (unsigned x : v)
        if (x > 255)
            return 0;
    // The data connection goes where the control connection goes: a reply
    // naming another host must not send the client elsewhere.
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    if (getpeername(control->socket, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return 0;
    address.sin_port = htons(static_cast<uint16_t>(v[4] * 256 + v[5]));
    int fd = ftp_connect_address(address, true);
    if (fd < 0) {
        ftp_set_response(control, "%s\n", std::strerror(errno));
        return 0;
    }
    // An ASCII connection gets a buffer for line conversion, an image connection none.
    FtpConnection *c = ftp_new(fd, direction, mode == 'A');
    if (!c) {
        close(fd);
        return 0;
    }
    c->mode = static_cast<char>(mode);
    *data = c;
    return 1;
}

int FtpAccess(const char *path, int type, int mode, FtpConnection *control, FtpConnection **data)
{
    if (!FtpLibInitialized || !control || control->direction != FTP_CONTROL || !data)
        return 0;
    // The type indexes this table, so its order must follow the constants from FTP_NLST to
    // FTP_STOR.
    static const char *const words[] = {nullptr, "NLST", "LIST", "RETR", "STOR"};
    if (type < FTP_NLST || type > FTP_STOR) {
        ftp_set_response(control, "Invalid open type %d\n", type);
        return 0;
    }
    bool has_path = path && *path;
    if ((type == FTP_RETR || type == FTP_STOR) && !has_path) {
        ftp_set_response(control, "Missing path argument for file transfer\n");
        return 0;
    }
    std::string command = words[type];
    if (has_path)
        command += std::string(" ") + path;
    // The transfer command is checked before the data connection exists.
    if (!ftp_check(command, control))
        return 0;
    char type_command[8];
    std::snprintf(type_command, sizeof type_command, "TYPE %c", mode);
    // The type has to be set before the transfer command, because the server applies it to the
    // transfers that follow.
    if (!FtpSendCmd(type_command, '2', control))
        return 0;
    FtpConnection *d = nullptr;
    if (!FtpOpenPort(control, &d, mode, type == FTP_STOR ? FTP_DATA_WRITE : FTP_DATA_READ))
        return 0;
    // With passive mode the client connects first and then names the transfer. A 1xx reply says
    // that data will flow; the final reply comes after the data and is still unread when this
    // function returns. FtpXfer reads it once the data connection is closed.
    if (!FtpSendCmd(command, '1', control)) {
        FtpClose(d);
        return 0;
    }
    *data = d;
    return 1;
}

// Returns the number of bytes, or -1 at the end of data as well as on an error, where data->failed
// is set too. A buffered connection yields one line or piece of a line per call, an image
// connection whatever has arrived, up to max.
int FtpRead(void *buffer, int max, FtpConnection *data)
{
    if (!data || data->direction != FTP_DATA_READ)
        return 0;
    if (data->buffer)
        return readline(static_cast<char *>(buffer), max, data);
    if (max <= 0)
        return 0;
    ssize_t n = ftp_recv(data->socket, buffer, static_cast<size_t>(max));
    if (n == 0)
        return -1;
    if (n < 0) {
        data->failed = 1;
        return -1;
    }
    return static_cast<int>(n);
}

int FtpWrite(const void *buffer, int count, FtpConnection *data)
{
    if (!data || data->direction != FTP_DATA_WRITE)
        return 0;
    if (data->buffer)
        return writeline(static_cast<const char *>(buffer), count, data);
    // All or nothing for the caller: after -1 it is unknown how many bytes went out.
    return ftp_send_all(data->socket, buffer, static_cast<size_t>(count)) ? count : -1;
}

int FtpClose(FtpConnection *data)
{
    if (!data || data->direction == FTP_CONTROL)
        return 0;
    // For an upload the end of the connection is the end of the file, so the server sends its
    // final reply only after this.
    shutdown(data->socket, SHUT_RDWR);
    close(data->socket);
    ftp_free(data);
    return 1;
}

// The returned pointer is the connection's own field: the next command overwrites it and FtpQuit
// frees it.
const char *FtpLastResponse(FtpConnection *control, char *buffer)
{
    if (buffer)
        buffer[0] = '\0';
    if (!control || control->direction != FTP_CONTROL)
        return nullptr;
    // The whole field is copied, not just the text, so the caller's buffer must be at least as
    // large as the response field.
    if (buffer)
        std::memcpy(buffer, control->response, sizeof control->response);
    return control->response;
}

// ------------------------------------------------------------ file transfer

namespace {
// The local side of a transfer: the file sent, or the temporary file beside
// the target that takes the target's name only after a good final reply.
struct FtpLocalFile {
    FILE *file = nullptr;
    std::string target, temporary;
    // Covers each early return of FtpXfer: an open file is closed and an unfinished temporary file
    // removed, leaving an existing target untouched.
    ~FtpLocalFile()
    {
        if (file)
            std::fclose(file);
        if (!temporary.empty())
            unlink(temporary.c_str());
    }
};
}  // namespace

static bool ftp_open_local(FtpLocalFile &local, const char *name, bool sending, FtpConnection *control)
{
    if (sending) {
        local.file = std::fopen(name, "r");
    } else {
        local.target = name;
        // Lying in the target's own directory, the file can later be renamed over the target
        // without copying between file systems. mkstemp replaces the six X in place.
        local.temporary = local.target + ".ftpXXXXXX";
        int fd = mkstemp(local.temporary.data());
        if (fd < 0) {
            // No file was made, so the destructor must find no name to remove.
            local.temporary.clear();
        } else {
            // The new file gets the mode a plain create would give it, or the
            // mode of the file it replaces.
            struct stat st;
            // The mask can be read only by setting it, so it is set to 0 and put back at once.
            mode_t mask = umask(0);
            umask(mask);
            // mkstemp creates the file with access for the owner alone. With a mask of 022 a new
            // target gets 0666 & ~022 = 0644.
            fchmod(fd, stat(name, &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
            local.file = fdopen(fd, "w");
            if (!local.file)
                close(fd);
        }
    }
    if (!local.file) {
        ftp_set_response(control, "%s\n", std::strerror(errno));
        return false;
    }
    return true;
}

static int FtpXfer(const char *local_file, const char *path, FtpConnection *control, int type, int mode)
{
    if (!control || control->direction != FTP_CONTROL || !local_file || !path)
        return 0;
    bool sending = type == FTP_STOR;
    // Image data move in blocks of FTP_XFER_BLOCK bytes, ASCII data a line
    // at a time through the connection's buffer. The block is the
    // transfer's own: one in every thread's storage would be laid out at the
    // start of each program that links the client, transfer or not.
    constexpr size_t block_size = FTP_XFER_BLOCK;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_size]);
    if (!buffer) {
        ftp_set_response(control, "%s\n", std::strerror(ENOMEM));
        return 0;
    }
    char *block = buffer.get();
    FtpLocalFile local;
    // The local file is opened before anything is sent, so a missing or unwritable one costs no
    // exchange with the server.
    if (!ftp_open_local(local, local_file, sending, control))
        return 0;
    FtpConnection *data = nullptr;
    // Mode '3' travels as an image transfer; its bytes are translated here through ATOEMAP when
    // sending and ETOAMAP when receiving.
    if (!FtpAccess(path, type, mode == '3' ? 'I' : mode, control, &data))
        return 0;
    bool failed = false;
    if (sending) {
        size_t n;
        while ((n = std::fread(block, 1, mode == 'A' ? FTP_BUFFER_SIZE : block_size, local.file)) > 0) {
            // The cast to unsigned char keeps the table index in 0 to 255; a plain char above 127
            // may be negative.
            if (mode == '3')
                for (size_t i = 0; i < n; ++i)
                    block[i] = static_cast<char>(ATOEMAP[static_cast<unsigned char>(block[i])]);
            if (FtpWrite(block, static_cast<int>(n), data) != static_cast<int>(n)) {
                failed = true;
                break;
            }
        }
        if (std::ferror(local.file))
            failed = true;
    } else {
        int n;
        while ((n = FtpRead(block, mode == 'A' ? FTP_BUFFER_SIZE : static_cast<int>(block_size), data)) > 0) {
            if (mode == '3')
                for (int i = 0; i < n; ++i)
                    block[i] = static_cast<char>(ETOAMAP[static_cast<unsigned char>(block[i])]);
            if (std::fwrite(block, 1, static_cast<size_t>(n), local.file) != static_cast<size_t>(n)) {
                failed = true;
                break;
            }
        }
        // Must be read before FtpClose frees the record. The loop above ends the same way for a
        // complete and a broken download.
        if (data->failed)
            failed = true;
    }
    // Buffered writes can fail as late as here, for example on a full disk, so both results count
    // before the temporary file may replace the target.
    if (std::fflush(local.file) != 0)
        failed = true;
    if (std::fclose(local.file) != 0)
        failed = true;
    // Keeps the destructor from closing the file a second time.
    local.file = nullptr;
    // The data connection is closed first, since the server may be waiting for its end before it
    // replies. The final reply is read even after a local failure, which keeps the control
    // connection in step for the next command.
    FtpClose(data);
    if (!readresp('2', control))
        return 0;
    if (failed)
        return 0;
    if (!sending) {
        if (rename(local.temporary.c_str(), local.target.c_str()) != 0) {
            ftp_set_response(control, "%s\n", std::strerror(errno));
            return 0;
        }
        // The file now bears the target's name, so there is no temporary name left for the
        // destructor to remove.
        local.temporary.clear();
    }
    return 1;
}

// The path may be empty but not null: FtpXfer refuses null, while an empty path sends NLST without
// an argument, which asks for the current directory. FtpDir works likewise with LIST.
int FtpNlst(const char *local_file, const char *path, FtpConnection *control)
{
    return FtpXfer(local_file, path, control, FTP_NLST, 'A');
}

int FtpDir(const char *local_file, const char *path, FtpConnection *control)
{
    return FtpXfer(local_file, path, control, FTP_LIST, 'A');
}

// An existing local file is replaced only after a complete transfer and a 2xx final reply; on a 0
// it keeps its old contents.
int FtpGet(const char *local_file, const char *remote_path, int mode, FtpConnection *control)
{
    return FtpXfer(local_file, remote_path, control, FTP_RETR, mode);
}

int FtpPut(const char *local_file, const char *remote_path, int mode, FtpConnection *control)
{
    return FtpXfer(local_file, remote_path, control, FTP_STOR, mode);
}
