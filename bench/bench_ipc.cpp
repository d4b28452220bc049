// Request/reply round trips between two processes over pipes, a local
// socket pair and loopback TCP: through IpcConnection streams on both sides
// (the connection functions of the IPC library under buffered streams)
// against a raw ping-pong with read and write on the same transport.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"

namespace {

enum Transport { PIPES, SOCKET_PAIR, LOOPBACK_TCP };

// The descriptors of both ends. Over pipes all four differ; over a socket, one descriptor serves
// both directions of a side.
struct Link {
    int client_in = -1, client_out = -1, server_in = -1, server_out = -1;
    int32_t kind_flag = IPC_PIPE;
};

Link make_link(Transport t)
{
    Link l;
    if (t == PIPES) {
        int to_client[2], to_server[2];
        if (pipe(to_client) || pipe(to_server)) std::abort();
        // Each pipe runs one way: the client reads to_client[0] and writes to_server[1], and the
        // server holds the opposite ends.
        l = {to_client[0], to_server[1], to_server[0], to_client[1], IPC_PIPE};
    } else if (t == SOCKET_PAIR) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair)) std::abort();
        l = {pair[0], pair[0], pair[1], pair[1], IPC_SOCKET};
    } else {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port was left at zero, so the kernel picks a free one, and getsockname writes it
        // back into a for the connect below.
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(listener, 1) ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len))
            std::abort();
        int client = socket(AF_INET, SOCK_STREAM, 0);
        // Returns before accept is called, since the kernel completes the handshake from the
        // listen queue. That is why one thread can play both sides.
        if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a)) std::abort();
        int server = accept(listener, nullptr, nullptr);
        close(listener);
        int on = 1;
        // Set on both ends, or small messages could be held back until earlier data is
        // acknowledged.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        l = {client, client, server, server, IPC_SOCKET};
    }
    return l;
}

// Takes the two descriptors of one side and closes a shared one only once.
void close_pair(int a, int b)
{
    close(a);
    if (b != a) close(b);
}

// A read may return less than was asked for, so 4096 bytes can arrive as 3000 and then 1096. End
// of file and errors both give false.
bool read_full(int fd, char *buf, int size)
{
    for (int done = 0; done < size;) {
        ssize_t n = read(fd, buf + done, static_cast<size_t>(size - done));
        if (n <= 0) return false;
        done += static_cast<int>(n);
    }
    return true;
}

IpcConnection *connection_on(int in, int out, int32_t kind_flag)
{
    // Neither side's bit: the end of the run closes it without ending the process.
    IpcConnection *c = creat_ipc_connect(kind_flag, -1, ipc_fd_functions.read,
                                         ipc_fd_functions.write, ipc_fd_functions.close);
    c->input_fd = in;
    c->output_fd = out;
    return c;
}

// The echo peer: answers every request of `size` bytes with as many bytes.
pid_t start_peer(const Link &l, bool streams, int size)
{
    // Each process closes the other side's descriptors. If the child kept the client's ends, it
    // would never see end of file, its loop would not finish and the final waitpid would hang.
    pid_t pid = fork();
    if (pid != 0) {
        close_pair(l.server_in, l.server_out);
        return pid;
    }
    close_pair(l.client_in, l.client_out);
    std::string buf(static_cast<size_t>(size), '\0');
    if (streams) {
        IpcConnection *c = connection_on(l.server_in, l.server_out, l.kind_flag);
        while (sread_blok(buf.data(), size, c->input) == size) {
            swrite_blok(buf.data(), size, c->output);
            // Without the flush the answer could stay in the buffer while the client waits for it.
            sflush(c->output);
        }
    } else {
        while (read_full(l.server_in, buf.data(), size))
            if (write(l.server_out, buf.data(), static_cast<size_t>(size)) != size) break;
    }
    // The child must not return into the benchmark code it was forked from.
    _exit(0);
}

void run(benchmark::State &state, Transport t, bool streams)
{
    const int size = static_cast<int>(state.range(0));
    Link l = make_link(t);
    // Forked before any stream exists, so each process builds its own and shares no buffered data.
    pid_t peer = start_peer(l, streams, size);
    std::string request(static_cast<size_t>(size), 'q'), reply(static_cast<size_t>(size), '\0');
    if (streams) {
        IpcConnection *c = connection_on(l.client_in, l.client_out, l.kind_flag);
        Stream *in = c->input, *out = c->output;
        for (auto _ : state) {
            swrite_blok(request.data(), size, out);
            sflush(out);
            if (sread_blok(reply.data(), size, in) != size) state.SkipWithError("short reply");
        }
        // Closing the client's side is what ends the peer: its next read comes up short and it
        // leaves its loop.
        sclose(in);
        sclose(out);
    } else {
        for (auto _ : state) {
            if (write(l.client_out, request.data(), static_cast<size_t>(size)) != size ||
                !read_full(l.client_in, reply.data(), size))
                state.SkipWithError("broken link");
        }
        close_pair(l.client_in, l.client_out);
    }
    // Only after the closes above, since the peer runs until it sees end of file.
    waitpid(peer, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}

void BM_PipesIpcStreams(benchmark::State &s) { run(s, PIPES, true); }
void BM_PipesRaw(benchmark::State &s) { run(s, PIPES, false); }
void BM_SocketPairIpcStreams(benchmark::State &s) { run(s, SOCKET_PAIR, true); }
void BM_SocketPairRaw(benchmark::State &s) { run(s, SOCKET_PAIR, false); }
void BM_LoopbackTcpIpcStreams(benchmark::State &s) { run(s, LOOPBACK_TCP, true); }
void BM_LoopbackTcpRaw(benchmark::State &s) { run(s, LOOPBACK_TCP, false); }

// Real time, because the client sleeps while the peer answers and its own processor time would
// leave that part out. The arguments are the message sizes in bytes.
BENCHMARK(BM_PipesIpcStreams)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_PipesRaw)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SocketPairIpcStreams)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SocketPairRaw)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_LoopbackTcpIpcStreams)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_LoopbackTcpRaw)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
