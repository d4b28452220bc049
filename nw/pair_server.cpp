// server: the echo half of the throughput test pair. Started through the IPC
// layer by `client`, it reads series of blocks from its connection, echoes
// each block with the number of bytes it read (unless told not to), and
// answers every series and the whole run with its processor seconds.
//
// Invariants: a negative block count or size ends the server with status 1
// before it sizes anything; processor seconds come from the system's clock
// ticks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/times.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"

static Stream *srv_in, *srv_out;

static void srv_usage(const char *name)
{
    std::fprintf(stderr, "Usage: %s [-uUvV]\n", name);
    std::fprintf(stderr, "\t-uU     : show program usage\n");
    std::fprintf(stderr, "\t-vV     : show program version\n");
}

static void srv_client_gone(Stream *, void *) { std::exit(0); }

// The process times of a series: user and system seconds since `from`.
static void srv_line(const struct tms &from, const struct tms &to)
{
    double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    char line[64];
    std::snprintf(line, sizeof line, "     %6.3f|     %6.3f", (to.tms_utime - from.tms_utime) / ticks,
                  (to.tms_stime - from.tms_stime) / ticks);
    swrite_blok(line, static_cast<int>(std::strlen(line) + 1), srv_out);
    sflush(srv_out);
}

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 1);
    init_user();
    if (argc == 2 && argv[1][0] == '-') {
        const char *o = argv[1];
        if (std::strcmp(o, "-u") == 0 || std::strcmp(o, "-U") == 0) {
            srv_usage(argv[0]);
            return 0;
        }
        if (std::strcmp(o, "-v") == 0 || std::strcmp(o, "-V") == 0) {
            print_version(0);
            return 0;
        }
        std::fprintf(stderr, "Unknown option: %s\n", o);
        srv_usage(argv[0]);
        return 1;
    }
    Stream *streams[2] = {};
    if (init_server(argc, argv, nullptr, streams) < 0) {
        std::fprintf(stderr, "init_server() failed, terminating");
        return 1;
    }
    srv_in = streams[0];
    srv_out = streams[1];
    ipc_control(srv_in, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(srv_client_gone));

    struct tms start, before, after;
    times(&start);
    bool echo = r_long(srv_in) == 0;
    std::vector<char> block;
    for (int32_t blocks = r_long(srv_in); blocks != 0; blocks = r_long(srv_in)) {
        int32_t size = r_long(srv_in);
        if (blocks < 0 || size < 0) {
            log_mesg(__FILE__, __LINE__, "server", 0, "negative block count %d or size %d", blocks, size);
            return 1;
        }
        block.assign(static_cast<size_t>(size), 0);
        times(&before);
        for (int32_t i = 0; i < blocks; ++i) {
            int got = sread_blok(block.data(), size, srv_in);
            if (echo) {
                w_long(srv_out, got < 0 ? 0 : got);
                swrite_blok(block.data(), size, srv_out);
                sflush(srv_out);
            }
        }
        times(&after);
        srv_line(before, after);
    }
    times(&after);
    srv_line(start, after);
    r_long(srv_in);
    sclose(srv_in);
    sclose(srv_out);
    return 0;
}
