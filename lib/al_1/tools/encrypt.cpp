// encrypt: prints the scrambled form of a password for configuration files.
//
// The password is the argument, or is read from standard input; from a
// terminal it is read without echo, and the terminal's settings come back
// on every way out (also on an interrupt). The clear password is never
// logged and is wiped from memory before the program ends.
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/security/scramble.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

// Longest line read from standard input; anything longer is too long anyway.
static constexpr size_t encrypt_line_max = 256;

static struct termios encrypt_saved_tty;
static volatile sig_atomic_t encrypt_tty_changed;

static void encrypt_restore_tty(void)
{
    if (encrypt_tty_changed) {
        tcsetattr(0, TCSAFLUSH, &encrypt_saved_tty);
        encrypt_tty_changed = 0;
    }
}

static void encrypt_on_signal(int sig)
{
    encrypt_restore_tty();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one line into buffer without its newline; the number of characters,
// or -1 when nothing at all could be read.
static long encrypt_read_line(char *buffer, size_t size, bool *too_long)
{
    size_t n = 0;
    bool any = false;
    *too_long = false;
    for (;;) {
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        any = true;
        if (c == '\n' || c == '\r') break;
        if (n + 1 < size) buffer[n++] = c;
        else *too_long = true;
    }
    buffer[n] = '\0';
    return any ? static_cast<long>(n) : -1;
}

// Echo goes off before the prompt shows: what is typed after the prompt is
// never echoed (nor flushed away by the switch).
static long encrypt_read_password(char *buffer, size_t size, bool *too_long)
{
    if (isatty(0) && tcgetattr(0, &encrypt_saved_tty) == 0) {
        struct termios quiet = encrypt_saved_tty;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        signal(SIGINT, encrypt_on_signal);
        signal(SIGTERM, encrypt_on_signal);
        signal(SIGHUP, encrypt_on_signal);
        signal(SIGQUIT, encrypt_on_signal);
        if (tcsetattr(0, TCSAFLUSH, &quiet) == 0) encrypt_tty_changed = 1;
    }
    std::fputs("Password: ", stdout);
    std::fflush(stdout);
    long n = encrypt_read_line(buffer, size, too_long);
    encrypt_restore_tty();
    return n;
}

static void encrypt_too_long(void) { std::fprintf(stderr, "\nPassword too long: must be <= %d", VORN_CRYPT_BODY); }

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 3);
    if (argc > 1 && (std::strncmp(argv[1], "-V", 2) == 0 || std::strncmp(argv[1], "-v", 2) == 0)) {
        print_version(1);
        return 0;
    }

    char password[encrypt_line_max + 1];
    if (argc > 1) {
        if (std::strlen(argv[1]) > static_cast<size_t>(VORN_CRYPT_BODY)) {
            encrypt_too_long();
            return 0;
        }
        std::snprintf(password, sizeof password, "%s", argv[1]);
    } else {
        int saved_stderr = dup(2);
        int null_fd = open("/dev/null", O_WRONLY | O_NONBLOCK);
        if (null_fd < 0 || saved_stderr < 0) {
            std::perror("\nCannot redirect stderr to /dev/null ");
            return 0;
        }
        std::fflush(stderr);
        dup2(null_fd, 2);
        close(null_fd);
        bool too_long = false;
        long n = encrypt_read_password(password, sizeof password, &too_long);
        dup2(saved_stderr, 2);
        close(saved_stderr);
        if (n < 0) {
            std::perror("Cannot open stdin");
            return 0;
        }
        if (too_long || static_cast<size_t>(n) > static_cast<size_t>(VORN_CRYPT_BODY)) {
            explicit_bzero(password, sizeof password);
            encrypt_too_long();
            return 0;
        }
    }

    char scrambled[VORN_CRYPT_LENGTH + 1];
    int rc = vorn_encrypt(password, scrambled);
    explicit_bzero(password, sizeof password);
    if (rc != 0) {
        std::fputs("\nInvalid password.", stderr);
        return 0;
    }
    std::printf("\n%s\n", scrambled);
    return 0;
}
