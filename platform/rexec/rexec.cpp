// Stand-in remote-execution client and service half (see rexec.h).
#include "platform/rexec/rexec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Carries out both ends of the remote-execution handshake over a stream socket. The client
// resolves the host, connects, sends four zero-terminated texts and waits for one answer byte; the
// service reads the texts in the same order and sends that byte, with a line of text after a
// failure. After success the same socket carries the command's data, so neither end may read past
// the handshake.
static int rexec_send_all(int fd, const void *data, size_t count)
{
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        // MSG_NOSIGNAL makes a closed peer an error return; otherwise SIGPIPE would by default end
        // the process.
        ssize_t n = send(fd, p, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        // send may take only part of the data, so the loop goes on from where it stopped.
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

// The terminator is sent too, since it alone divides the texts: "abc" is 4 bytes. Null goes out as
// an empty text.
static int rexec_send_text(int fd, const char *text)
{
    return rexec_send_all(fd, text ? text : "", std::strlen(text ? text : "") + 1);
}

// Takes a single byte, because a larger read could swallow command data that follows the
// handshake. A closed connection counts as failure.
static int rexec_recv_byte(int fd, char *byte)
{
    for (;;) {
        ssize_t n = recv(fd, byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? 0 : -1;
    }
}

// The socket returned belongs to the caller and stands at the first byte of the command's output.
// Failures after connecting close it here.
int vse_rexec(char **host, int port, const char *user, const char *password, const char *command,
              int *errfd)
{
    // *host may point here after the call, and the next call overwrites it, so a caller that needs
    // the name longer must copy it.
    static char official[256];
    if (errfd)
        *errfd = -1;
    if (!host || !*host) {
        std::fprintf(stderr, "rexec: no host\n");
        return -1;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    if (int rc = getaddrinfo(*host, nullptr, &hints, &found); rc != 0) {
        std::fprintf(stderr, "%s: %s\n", *host, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (struct addrinfo *a = found; a; a = a->ai_next) {
        // The cast holds because the hints ask for AF_INET only. The port goes into a copy,
        // already in network order, so it must not be swapped again.
        auto address = *reinterpret_cast<struct sockaddr_in *>(a->ai_addr);
        address.sin_port = static_cast<in_port_t>(port);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            break;
        close(fd);
        // Marks the attempt as failed, so that running out of addresses is seen below.
        fd = -1;
    }
    // The name belongs to the list and must be copied before freeaddrinfo. It is set on the first
    // entry only.
    if (found && found->ai_canonname) {
        std::snprintf(official, sizeof official, "%s", found->ai_canonname);
        *host = official;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::fprintf(stderr, "rexec: connect: %s\n", std::strerror(errno));
        return -1;
    }
    if (rexec_send_text(fd, "") < 0 || rexec_send_text(fd, user) < 0 ||
        rexec_send_text(fd, password) < 0 || rexec_send_text(fd, command) < 0) {
        std::fprintf(stderr, "rexec: send: %s\n", std::strerror(errno));
        close(fd);
        return -1;
    }
    char answer;
    if (rexec_recv_byte(fd, &answer) < 0) {
        std::fprintf(stderr, "rexec: no answer from the service\n");
        close(fd);
        return -1;
    }
    if (answer != 0) {
        std::string text;
        char c;
        // Stops at the line end, at a closed connection or at 1024 characters, so the service
        // can't make the text grow without limit.
        while (text.size() < 1024 && rexec_recv_byte(fd, &c) == 0 && c != '\n')
            text += c;
        std::fprintf(stderr, "%s\n", text.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

static int rexec_read_text(int fd, char *out, size_t size)
{
    size_t n = 0;
    for (;;) {
        char c;
        if (rexec_recv_byte(fd, &c) < 0)
            return -1;
        // Keeps room for the terminator: with size 16, fifteen characters pass and a sixteenth is
        // refused, not cut. The buffer is then left without a terminator.
        if (n + 1 >= size && c != '\0')
            return -1;
        if (out)
            out[n] = c;
        if (c == '\0')
            return 0;
        ++n;
    }
}

int vse_rexec_read_request(int fd, char *user, size_t user_size, char *password, size_t password_size,
                           char *command, size_t command_size)
{
    // Read only to get past it; the number is dropped, as no error channel is opened.
    char error_port[16];
    if (rexec_read_text(fd, error_port, sizeof error_port) < 0 ||
        rexec_read_text(fd, user, user_size) < 0 ||
        rexec_read_text(fd, password, password_size) < 0 ||
        rexec_read_text(fd, command, command_size) < 0)
        return -1;
    return 0;
}

int vse_rexec_answer(int fd, const char *error_text)
{
    // The one byte sent is the empty literal's terminator, which is the 0 for success.
    if (!error_text)
        return rexec_send_all(fd, "", 1);
    // The line end tells the client where to stop: "Login incorrect." goes out as 1 + 16 + 1 = 18
    // bytes.
    std::string text = std::string(1, '\1') + error_text + "\n";
    return rexec_send_all(fd, text.data(), text.size());
}
