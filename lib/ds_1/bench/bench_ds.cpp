// Display protocol speed: request/reply round trips between two processes
// through both halves against a plain echo of the same bytes, and the encode
// and decode of a PrintPrimitive request against copying its bytes.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"

namespace {

// Measures two pairs of benchmarks, each protocol run beside a bare run that moves the same number
// of bytes, so the difference is the cost of the protocol code. In the round trips a forked child
// answers over a socket pair while the parent sends one request and waits for its reply. The
// protocol runs share the library's global streams, so each sets them before its loop and gives
// them up after it. One reply object serves whatever process number is looked up.
DsReply bench_reply;
DsReply *bench_lookup(int) { return &bench_reply; }

// A stream socket may hand over part of a message, so the loop goes on until n bytes are in. End
// of input and a read error both give false.
bool read_all(int fd, char *p, size_t n)
{
    while (n) {
        ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// The server half in a child, answering GetCWindow with the cursor.
pid_t start_protocol_server(int fd, int other_end)
{
    pid_t child = fork();
    if (child != 0) return child;
    // The child must drop its copy of the parent's end, or its own open descriptor would keep the
    // link alive and it would never see end of input.
    close(other_end);
    DsCheckTables();
    DsSetStreams(sdopen(fd, "r"), sdopen(dup(fd), "w"));
    DsInitRequest();
    int type, process, object;
    for (;;) {
        if (!DsNextRequest(&type, &process, &object)) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent. A request
            // that fails on an unbroken link is passed over.
            if (DsLinkBroken()) _exit(0);
            continue;
        }
        DsSetReply(type, process, object);
        DsSetAttribute(DsNrow, 3);
        DsSetAttribute(DsNcolumn, 9);
        DsSendReply();
        // The parent sends nothing more until it has this reply, so leaving it in the buffer would
        // stall both processes.
        DsFlush();
    }
}

constexpr size_t request_bytes = 18 + 6;   // header, DsNtype
constexpr size_t reply_bytes = 18 + 12;    // header, DsNrow, DsNcolumn

void BM_RoundTripBothHalves(benchmark::State &state)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t child = start_protocol_server(sv[1], sv[0]);
    close(sv[1]);
    DsCheckTables();
    DsSetStreams(sdopen(sv[0], "r"), sdopen(dup(sv[0]), "w"));
    DsSetReplyLookup(bench_lookup);
    for (auto _ : state) {
        DsSetRequest(DsMsgGetCWindow, 1, 101);
        DsSetAttribute(DsNtype, 11);
        DsSendRequest();
        DsFlush();
        if (!DsReadMessageNumber() || DsReadMessageClass() != DsClassReply || DsReadReply() != 1) {
            state.SkipWithError("no reply");
            break;
        }
        intptr_t row;
        DsGetAttribute(1, DsNrow, &row);
        benchmark::DoNotOptimize(row);
    }
    // Closing comes before waitpid because the child leaves its loop only on a broken link;
    // waiting first would hang.
    DsCloseUiConnections();
    DsCleanMessage(bench_reply.slots);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RoundTripBothHalves);

void BM_RoundTripPlainEcho(benchmark::State &state)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        char in[request_bytes], out[reply_bytes] = {};
        while (read_all(sv[1], in, sizeof in))
            if (write(sv[1], out, sizeof out) != ssize_t(sizeof out)) break;
        _exit(0);
    }
    close(sv[1]);
    char request[request_bytes] = {}, reply[reply_bytes];
    for (auto _ : state) {
        if (write(sv[0], request, sizeof request) != ssize_t(sizeof request) ||
            !read_all(sv[0], reply, sizeof reply)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply[0]);
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RoundTripPlainEcho);

const std::string text80(80, 't');

// Messages go through the streams in batches, as a busy link carries them.
constexpr int batch = 64;

void BM_PrintPrimitiveEncodeDecode(benchmark::State &state)
{
    DsCheckTables();
    static char buffer[batch * 128];
    // Both streams lie over one buffer with positions of their own, so each round rewinds both. A
    // batch takes 64 * 104 = 6656 of the 8192 bytes.
    Stream *out = sopenFixedByteArray(buffer, sizeof buffer, "w");
    Stream *in = sopenFixedByteArray(buffer, sizeof buffer, "r");
    DsSetStreams(in, out);
    DsInitRequest();
    int type, process, object;
    for (auto _ : state) {
        sseek(out, 0, 0);
        for (int i = 0; i < batch; i++) {
            DsSetRequest(DsMsgPrintPrimitive, 1, 101);
            DsSetAttribute(DsNdata, text80.data(), int(text80.size()));
            DsSendRequest();
        }
        sflush(out);
        sseek(in, 0, 0);
        for (int i = 0; i < batch; i++) {
            DsNextRequest(&type, &process, &object);
            intptr_t v;
            DsGetAttribute(DsNdata, &v);
            benchmark::DoNotOptimize(v);
        }
    }
    // Counting messages rather than batches makes the rate comparable with the plain copy below.
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    sclose(out);
    sclose(in);
    // The globals still point at the closed streams, and other library code takes a null stream as
    // no link.
    ds_instream = ds_outstream = nullptr;
}
BENCHMARK(BM_PrintPrimitiveEncodeDecode);

void BM_PrintPrimitiveCopyBytes(benchmark::State &state)
{
    constexpr size_t n = 18 + 2 + 4 + 80;
    static char message[n], back[n];
    // The text starts after the first 18 + 2 + 4 = 24 bytes and fills the message to its end at
    // 104.
    std::memcpy(message + 24, text80.data(), 80);
    static char wire[batch * n];
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) std::memcpy(wire + i * n, message, n);
        // Makes the compiler assume wire is observed here, so it cannot drop the copies or merge
        // the two loops.
        benchmark::ClobberMemory();
        for (int i = 0; i < batch; i++) {
            std::memcpy(back, wire + i * n, n);
            benchmark::DoNotOptimize(back[n - 1]);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}
BENCHMARK(BM_PrintPrimitiveCopyBytes);

}  // namespace

BENCHMARK_MAIN();
