// A stand-in for the shell-command server in the VM's client tests: it is
// attached like the real one, but it starts nothing. Every request is
// answered "started" and no exit status ever follows, so that runs stay
// outstanding for as long as a test needs. Settings by environment:
//   SH_TEST_GREETING  the greeting to send instead of "cmdserver ready";
//   SH_TEST_STRAY     after the first request, an exit status for this
//                     client id that no run of the client has;
//   SH_TEST_RECORD    a file that receives one line per request:
//                     command, arguments and blocking field, "|" between.
// "QUIT" is answered and ends the server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"

int main(int argc, char **argv)
{
    Stream *streams[2] = {};
    if (init_server(argc, argv, nullptr, streams) < 0) return 1;
    Stream *in = streams[0], *out = streams[1];
    const char *greeting = std::getenv("SH_TEST_GREETING");
    if (!greeting) greeting = "cmdserver ready";
    swrite_blok(greeting, int(std::strlen(greeting)) + 1, out);
    sflush(out);
    const char *stray = std::getenv("SH_TEST_STRAY");
    for (int request = 0;; request++) {
        char command[2048], arguments[4096], text[4096];
        r_string_n(in, command, sizeof command);
        r_string_n(in, arguments, sizeof arguments);
        r_long(in);
        const int32_t blocking = r_long(in);
        for (int i = 0; i < 3; i++) r_string_n(in, text, sizeof text);
        if (in->flags & (STREAM_EOF | STREAM_ERROR)) return 0;
        if (const char *record = std::getenv("SH_TEST_RECORD")) {
            if (FILE *f = std::fopen(record, "a")) {
                std::fprintf(f, "%s|%s|%d\n", command, arguments, int(blocking));
                std::fclose(f);
            }
        }
        if (request == 0 && stray) {
            w_long(out, 2);
            w_long(out, std::atoi(stray));
            w_long(out, 0);
        }
        w_long(out, 0);
        sflush(out);
        if (std::strcmp(command, "QUIT") == 0) return 0;
    }
}
