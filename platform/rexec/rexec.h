// Our own stand-in for the remote-execution service and the system
// library's call that reaches it, which this platform lacks.
//
// The wire form is the classic one of that service: the client connects to
// the service port and sends four zero-terminated texts (the port of a
// separate error channel, empty for none; the user; the password; the
// command); the service answers one byte, 0 when the command was started,
// else 1 followed by a line of error text. From then on the connection
// carries the command's standard input and output.
//
// Invariants: the client opens no second channel; every descriptor it
// makes is close-on-exec; nothing here starts a service by itself: a
// program that wants one (a test's peer) calls the server half.
#pragma once

#include <cstddef>

// Connects to *host at port (network byte order, as a service lookup gives
// it), logs in as user with password and starts command. Returns the
// connected socket, or -1 with a reason on standard error. *host is
// replaced by the host's official name (a static buffer) when it is known.
// errfd, when given, is set to -1: there is no error channel.
int vse_rexec(char **host, int port, const char *user, const char *password, const char *command,
              int *errfd);

// Server half: reads the four texts of a request from fd into the buffers
// (each cut to its size). 0, or -1 when the connection ended or a text was
// longer than its buffer.
int vse_rexec_read_request(int fd, char *user, size_t user_size, char *password, size_t password_size,
                           char *command, size_t command_size);
// Answers a request: null error_text gives the success byte, else the
// failure byte and the text with a line end. 0 or -1.
int vse_rexec_answer(int fd, const char *error_text);
