// A server program for the IPC tests. Started through the server table, it
// takes over its connection with init_server and answers requests (see
// ipc_testproto.h) until its client goes away.
//
// Options behind the connection elements: "-m <file>" makes the termination
// callback write the file before the server ends.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "lib/nw_1/ipc.h"
#include "lib/nw_1/testserver/ipc_testproto.h"

static void ipc_testserver_ended(Stream *, void *argument)
{
    if (FILE *f = std::fopen(static_cast<const char *>(argument), "w")) {
        std::fprintf(f, "ended %d\n", static_cast<int>(getpid()));
        std::fclose(f);
    }
}

int main(int argc, char **argv)
{
    Stream *streams[2];
    if (init_server(argc, argv, nullptr, streams) < 0)
        return 2;
    int own_argc = 0, skipped = 0;
    char **own = strip_ipc_digits(argc, argv, &own_argc, &skipped);
    for (int i = 1; i + 1 < own_argc; ++i)
        if (std::strcmp(own[i], "-m") == 0)
            IpcSetOnTermination(streams[0], ipc_testserver_ended, own[i + 1]);

    char request[4096];
    for (;;) {
        // A broken or ended connection ends the process inside the read.
        r_string_n(streams[0], request, sizeof request);
        if (std::strcmp(request, "quit") == 0)
            _exit(0);   // goes away without a word: the client sees the end of data
        if (std::strcmp(request, "close") == 0)
            server_exit();
        ipc_test::answer(request, streams[0], streams[1], argc, argv);
    }
}
