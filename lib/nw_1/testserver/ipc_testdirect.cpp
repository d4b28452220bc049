// An in-process server library for the IPC tests: the entry points a
// direct-mode library exports, serving the requests of ipc_testproto.h from
// the in-memory queue of its own image.
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/testserver/ipc_testproto.h"

static Stream *direct_streams[2];

extern "C" int driver_init(int argc, char **argv, void *reserved, Stream **)
{
    return init_server(argc, argv, reserved, direct_streams);
}

// Serves every request the client has written so far.
extern "C" int driver_main_loop(void)
{
    Stream *in = direct_streams[0], *out = direct_streams[1];
    if (!in)
        return -1;
    int served = 0;
    char request[4096];
    do {
        if (r_string_n(in, request, sizeof request) <= 0 && stream_avail(in) == 0)
            break;
        ipc_test::answer(request, in, out, 0, nullptr);
        ++served;
    } while (stream_avail(in) > 0);
    return served;
}
