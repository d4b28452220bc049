// The stop signals of the shell tools (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGPIPE): blocked in the program's own thread and taken by one watcher
// thread, which only notes the signal; while the terminal is in the tool's
// modes the watcher writes the terminal's reset codes (the main screen
// again, normal cursor keys, the cursor shown), puts back the line settings
// saved before them and ends the program, without output, with the exit
// status the tool gave to start().
//
// Invariants: the watcher touches nothing of the terminal library, only the
// copies of the descriptors and settings handed to it under its mutex, so
// it never races the program's own use of the terminal.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "va/cu_4/cu_tty.h"

namespace tool_signals {

inline std::atomic<int> noted{0};
inline std::mutex guard;
inline bool held = false;
inline int in_fd = -1, out_fd = -1;
inline termios saved_in{}, saved_out{};
inline std::string reset_bytes;
inline int stop_status = 1;

inline sigset_t stop_set()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
        sigaddset(&s, sig);
    return s;
}

inline void *watch(void *)
{
    sigset_t s = stop_set();
    for (;;) {
        int sig = 0;
        if (sigwait(&s, &sig) != 0)
            continue;
        noted.store(sig);
        std::lock_guard<std::mutex> lock(guard);
        if (held) {
            for (size_t at = 0; at < reset_bytes.size();) {
                ssize_t n = write(out_fd, reset_bytes.data() + at, reset_bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            tcsetattr(out_fd, TCSADRAIN, &saved_out);
            tcsetattr(in_fd, TCSADRAIN, &saved_in);
            static const char newline[] = "\r\n";
            (void)!write(out_fd, newline, sizeof newline - 1);
            _exit(stop_status);
        }
        // Not in the tool's modes: the program sees the note at its next step.
    }
    return nullptr;
}

// Before the terminal library starts: blocks the signals and starts the
// watcher; `status` is the exit status of a stop.
inline void start(int status = 1)
{
    stop_status = status;
    sigset_t s = stop_set();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    pthread_t t;
    if (pthread_create(&t, nullptr, watch, nullptr) == 0)
        pthread_detach(t);
}

// The terminal is in the tool's modes: what a stop puts back.
inline void hold(const CuTty *tty)
{
    std::lock_guard<std::mutex> lock(guard);
    in_fd = tty->in_fd;
    out_fd = tty->out_fd;
    saved_in = tty->saved_in;
    saved_out = tty->saved_out;
    reset_bytes = reset_codes_text();
    held = true;
}

// Before the library puts the terminal back itself.
inline void release()
{
    std::lock_guard<std::mutex> lock(guard);
    held = false;
}

inline bool stopped() { return noted.load() != 0; }

}  // namespace tool_signals
