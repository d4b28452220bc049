// The request language of the IPC test peers: one zero-terminated request
// text, answered with zero-terminated texts and a flush. Shared by the test
// server program and the test in-process library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"

namespace ipc_test {

inline void put(Stream *out, const std::string &text)
{
    swrite_blok(text.c_str(), static_cast<int>(text.size() + 1), out);
}

// The connection kind the argument vector names.
inline std::string kind_of(int argc, char **argv)
{
    if (argc < 3 || !argv)
        return "direct";
    long flags = std::strtol(argv[2], nullptr, 10);
    if (flags & IPC_REMOTE)
        return "remote";
    if (flags & IPC_SOCKET)
        return "lsocket";
    if (flags & IPC_PIPE)
        return "pipe";
    return "unknown";
}

// Descriptors above 2 that this process holds, as "3 4 ...".
inline std::string open_fds()
{
    std::string list;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return "?";
    int own = dirfd(dir);
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own)
            list += (list.empty() ? "" : " ") + std::to_string(fd);
    }
    closedir(dir);
    return list;
}

// Answers one request; "ask" reads the client's answer to the server's own
// question before it replies.
inline void answer(const char *request, Stream *in, Stream *out, int argc, char **argv)
{
    if (std::strcmp(request, "kind") == 0) {
        put(out, kind_of(argc, argv));
    } else if (std::strcmp(request, "argv") == 0) {
        put(out, std::to_string(argc));
        for (int i = 0; i < argc; ++i)
            put(out, argv[i]);
    } else if (std::strcmp(request, "pid") == 0) {
        put(out, std::to_string(getpid()));
    } else if (std::strcmp(request, "umask") == 0) {
        mode_t mask = umask(0);
        umask(mask);
        char text[16];
        std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mask));
        put(out, text);
    } else if (std::strncmp(request, "env ", 4) == 0) {
        const char *value = std::getenv(request + 4);
        put(out, value ? value : "(unset)");
    } else if (std::strcmp(request, "fds") == 0) {
        put(out, open_fds());
    } else if (std::strcmp(request, "ask") == 0) {
        // A request of the server to its client, inside the client's request.
        put(out, "question?");
        sflush(out);
        char reply[1024];
        r_string_n(in, reply, sizeof reply);
        put(out, std::string("got:") + reply);
    } else if (std::strncmp(request, "big ", 4) == 0) {
        int n = std::atoi(request + 4);
        w_long(out, n);
        std::string data(static_cast<size_t>(n), '\0');
        for (int i = 0; i < n; ++i)
            data[static_cast<size_t>(i)] = static_cast<char>((i * 7 + 3) & 0xff);
        swrite_blok(data.data(), n, out);
    } else {
        put(out, std::string("echo:") + request);
    }
    sflush(out);
}

}  // namespace ipc_test
