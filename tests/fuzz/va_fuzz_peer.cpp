// The VM's half of a display link for the display-stream fuzz stage: va
// starts it as its vshell (through the server table), it exchanges the
// acknowledgement, then builds the requests of a script (the words of the
// display test peers: "request TYPE PROCESS OBJECT NAME=VALUE...") into
// memory, damages the bytes with the given seed and sends them as they
// then are, reading whatever va answers, until va has been quiet for a
// moment; then it ends the link. A script line "raw HEX" puts those bytes
// into the stream as they stand.
//
//   va_fuzz_peer SCRIPT SEED      (after the IPC layer's own arguments)
//
// SEED 0 sends the requests undamaged.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"
#include "lib/ds_1/testserver/ds_testwords.h"
#include "lib/nw_1/ipc.h"
#include "tests/fuzz/fuzz_run.h"

using namespace ds_testpeer;

namespace {

std::vector<std::string> texts;
std::vector<std::vector<int16_t>> shorts;
std::vector<std::vector<int32_t>> longs;

void add_attribute(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos) return;
    int id = attribute_id(word.substr(0, eq));
    std::string value = word.substr(eq + 1);
    switch (DsDataTypeOfAttribute(id)) {
    case DsTypeInt:
    case DsTypeLong:
        DsSetAttribute(id, intptr_t(std::strtol(value.c_str(), nullptr, 0)));
        break;
    case DsTypeString:
        texts.push_back(value);
        DsSetAttribute(id, texts.back().c_str());
        break;
    case DsTypeBlock:
        texts.push_back(value);
        DsSetAttribute(id, texts.back().data(), int(texts.back().size()));
        break;
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: {
        std::vector<int32_t> v;
        for (const char *p = value.c_str(); *p;) {
            char *end;
            v.push_back(int32_t(std::strtol(p, &end, 0)));
            if (end == p) break;
            p = *end == ',' ? end + 1 : end;
        }
        if (DsDataTypeOfAttribute(id) == DsTypeShortArray) {
            shorts.emplace_back(v.begin(), v.end());
            DsSetAttribute(id, shorts.back().data(), int(shorts.back().size()));
        } else {
            longs.push_back(v);
            DsSetAttribute(id, longs.back().data(), int(longs.back().size()));
        }
        break;
    }
    default:
        break;
    }
}

// The script's requests as the link writes them.
std::string build(const char *script)
{
    Stream *real = ds_outstream;
    Stream *memory = sopenVariableByteArray("w", 0, 0);
    DsSetStreams(ds_instream, memory);
    std::ifstream in(script);
    std::string line;
    texts.reserve(4096);
    shorts.reserve(4096);
    longs.reserve(4096);
    while (std::getline(in, line)) {
        auto w = words(line);
        if (w.size() == 2 && w[0] == "raw") {   // bytes as they stand, in hexadecimal
            DsFlush();
            std::string b;
            for (size_t i = 0; i + 1 < w[1].size(); i += 2) b.push_back(char(std::stoi(w[1].substr(i, 2), nullptr, 16)));
            swrite_blok(b.data(), int(b.size()), memory);
            continue;
        }
        if (w.size() < 4 || w[0] != "request") continue;
        DsSetRequest(message_type(w[1]), std::atoi(w[2].c_str()), std::atoi(w[3].c_str()));
        for (size_t i = 4; i < w.size(); i++) add_attribute(w[i]);
        DsSendRequest();
    }
    DsFlush();
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(memory, &start, &length);
    std::string bytes(reinterpret_cast<char *>(start), size_t(length > 0 ? length : 0));
    DsSetStreams(ds_instream, real);
    sclose(memory);
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    int own_argc = argc, skipped = 0;
    char **own = strip_ipc_digits(argc, argv, &own_argc, &skipped);
    if (own_argc < 3) return 2;
    const char *script = own[1];
    uint32_t seed = uint32_t(std::strtoul(own[2], nullptr, 10));
    if (!DsConnectDs(argc, argv, nullptr, 2, 2, nullptr, 0, nullptr)) return 2;
    ds_send_ack();
    char ack[DS_ACK_VM_SIZE];
    if (DsRecAckN(ack, int(sizeof ack)) != 0) return 3;
    std::string bytes = build(script);
    std::string what;
    if (seed) bytes = fuzz::mutate(bytes, 0, bytes.size(), seed, &what);

    // Writes what is left while reading what va sends, so that neither side
    // waits on a full pipe; ends once all is sent and va has been quiet for
    // half a second (or five seconds in all).
    int out = DsOutputFileNo(), in = DsInputFileNo();
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    int quiet = 0;
    for (int rounds = 0; rounds < 50 && quiet < 5; ++rounds) {
        pollfd p[2] = {{in, POLLIN, 0}, {out, short(sent < bytes.size() ? POLLOUT : 0), 0}};
        int n = poll(p, 2, 100);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) {
            if (sent >= bytes.size()) ++quiet;
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char b[4096];
            ssize_t k = read(in, b, sizeof b);
            if (k <= 0 && sent >= bytes.size()) break;
            quiet = 0;
        }
        if (p[1].revents & POLLOUT) {
            ssize_t k = write(out, bytes.data() + sent, bytes.size() - sent);
            if (k > 0) sent += size_t(k);
            else if (errno != EAGAIN && errno != EINTR) break;
        }
        if (p[1].revents & (POLLERR | POLLHUP)) break;
    }
    return 0;
}
