// One wake-up of a server loop: 250 idle connections and one busy one. Each
// iteration writes one byte to the busy connection and lets the loop find
// and serve it: IpcWait over descriptor registrations, IpcWait over buffered
// streams (the connections as servers hold them), and a plain poll loop over
// the same 251 descriptors, in the same run.
//
// Where the busy descriptor sits matters to the kernel: a wait that meets a
// ready descriptor early skips hooking itself onto the rest. So each variant
// runs with the busy connection first (lowest descriptor, first in the
// table or poll array; argument 0) and last (highest, last; argument 1).
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/al_1/stream.h"
#include "lib/nw_1/ipcwait.h"

namespace {

constexpr int IDLE = 250;

struct Pairs {
    std::vector<int> local, peer;   // in descriptor order
    int busy_index;
    explicit Pairs(bool busy_last) : busy_index(busy_last ? IDLE : 0)
    {
        for (int i = 0; i <= IDLE; i++) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) < 0)
                std::abort();
            local.push_back(fds[0]);
            peer.push_back(fds[1]);
        }
    }
    ~Pairs()
    {
        for (int fd : local) close(fd);
        for (int fd : peer) close(fd);
    }
    void poke() const
    {
        if (write(peer[busy_index], "x", 1) != 1)
            std::abort();
    }
};

long served;

void on_fd(int fd, void *)
{
    char c;
    if (read(fd, &c, 1) == 1)
        served++;
}

void on_stream(Stream *stream, void *)
{
    if (sgetc(stream) != -1)
        served++;
}

void BM_IpcWaitFds(benchmark::State &state)
{
    Pairs pairs(state.range(0) != 0);
    IpcDelAllInput();
    for (int i = 0; i <= IDLE; i++)
        IpcAddInputFd(pairs.local[i], on_fd, nullptr);
    served = 0;
    for (auto _ : state) {
        pairs.poke();
        if (IpcWait(-1) != 1)
            std::abort();
    }
    if (served != state.iterations())
        state.SkipWithError("a wake-up was missed");
    IpcDelAllInput();
}

void BM_IpcWaitStreams(benchmark::State &state)
{
    Pairs pairs(state.range(0) != 0);
    std::vector<Stream *> streams;
    IpcDelAllInput();
    for (int i = 0; i <= IDLE; i++) {
        Stream *s = sdopen(dup(pairs.local[i]), "r");
        streams.push_back(s);
        IpcAddInputStream(s, on_stream, nullptr);
    }
    served = 0;
    for (auto _ : state) {
        pairs.poke();
        if (IpcWait(-1) != 1)
            std::abort();
    }
    if (served != state.iterations())
        state.SkipWithError("a wake-up was missed");
    IpcDelAllInput();
    for (Stream *s : streams) sclose(s);
}

void BM_PlainPoll(benchmark::State &state)
{
    Pairs pairs(state.range(0) != 0);
    std::vector<pollfd> fds;
    for (int i = 0; i <= IDLE; i++) fds.push_back({pairs.local[i], POLLIN, 0});
    served = 0;
    for (auto _ : state) {
        pairs.poke();
        int n = poll(fds.data(), fds.size(), -1);
        if (n != 1)
            std::abort();
        for (pollfd &p : fds)
            if (p.revents & POLLIN)
                on_fd(p.fd, nullptr);
    }
    if (served != state.iterations())
        state.SkipWithError("a wake-up was missed");
}

BENCHMARK(BM_IpcWaitFds)->Arg(0)->Arg(1);
BENCHMARK(BM_IpcWaitStreams)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainPoll)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
