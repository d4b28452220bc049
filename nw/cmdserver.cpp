// cmdserver: the shell-command server. One client sends requests (a
// command, its arguments, a client id, whether it wants the exit status,
// and the files for standard input, output and error); the server starts
// each command in a child, answers "started" or an error, and reports the
// exit status of blocking commands when they end. At most 100 commands run
// at once.
//
// Invariants: the SIGCHLD handler only reaps (in a loop, so that no status
// is lost) and writes {pid, code} pairs into a non-blocking pipe; the
// process table is only touched by the event loop (the self-pipe).
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/proc.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipcwait.h"

// These values go over the reply stream as the first long of each answer and tell the client what
// follows: nothing after SH_STARTED, a code and a text block after SH_ERROR, a client id and a
// code after SH_EXITSTATUS.
enum ShellReply : int32_t { SH_STARTED = 0, SH_ERROR = 1, SH_EXITSTATUS = 2 };

inline constexpr int SH_MAX_PROCESSES = 100;
// Counts malformed requests over the whole life of the server, since nothing resets sh_errors. The
// first 100 are answered with an error; number 101 ends the server.
inline constexpr int SH_MAX_ERRORS = 100;

// The members stand in the order in which sh_request reads them from the stream. Each text size
// includes the terminating zero, so a command may have at most 2047 bytes and a path 1023.
struct ShellServerRequest {
    char command[2048];
    char arguments[2048];
    int32_t client_id;
    int32_t blocking;
    char stdin_path[1024];
    char stdout_path[1024];
    char stderr_path[1024];
};

// A slot is claimed in sh_request before the fork, with pid -1, and receives the real pid in
// sh_start. It is emptied by sh_child_ended, or by sh_request when the start fails.
struct ShellProcessEntry {
    bool in_use;
    int32_t client_id;
    int32_t blocking;
    pid_t pid;
};
static ShellProcessEntry pr_table[SH_MAX_PROCESSES];

static Stream *sh_in, *sh_out;
static int sh_signal_pipe[2] = {-1, -1};
static bool sh_running = true;
static int sh_errors;
static volatile sig_atomic_t sh_lost_signals;

static int32_t sh_version_flag, sh_debug_flag;
static int sh_debug_fd = -1;
static bool sh_debug_tried;

static void sh_usage(void)
{
    const char *name = log_get_progname() ? log_get_progname() : "cmdserver";
    std::fprintf(stderr, "Usage: %s [-uUvV]\n", name);
    std::fprintf(stderr, "\t-uU             : show program usage\n");
    std::fprintf(stderr, "\t-vV             : show program version\n");
    std::fprintf(stderr, "\t-debug=1        : debug cmdserver\n");
    std::fprintf(stderr, "\t-set=<name>     : set environment variable\n");
}

// The table is passed without a length, so the empty last entry has to stay at the end. Upper and
// lower case letters are separate entries that share a target.
static const ArgumentOption sh_args[] = {
    {.name = "v", .kind = ARG_FLAG, .target = &sh_version_flag, .value = 1},
    {.name = "V", .kind = ARG_FLAG, .target = &sh_version_flag, .value = 1},
    {.name = "u", .kind = ARG_FUNCTION, .target = reinterpret_cast<void *>(sh_usage), .value = 0},
    {.name = "U", .kind = ARG_FUNCTION, .target = reinterpret_cast<void *>(sh_usage), .value = 0},
    {.name = "set", .kind = ARG_SETENV},
    {.name = "debug", .kind = ARG_FLAG, .target = &sh_debug_flag, .value = 1},
    {},
};

// Debug lines go to a file of this server's own: created 0600 and
// exclusively, never through a link; one attempt only.
static void sh_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void sh_trace(const char *format, ...)
{
    if (!sh_debug_flag)
        return;
    if (sh_debug_fd < 0) {
        if (sh_debug_tried)
            return;
        sh_debug_tried = true;
        std::string path = std::string(get_vse_tmp()) + "/sh" + std::to_string(getpid()) + ".log";
        sh_debug_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (sh_debug_fd < 0)
            return;
    }
    char line[4096];
    va_list ap;
    va_start(ap, format);
    // The size passed is one less than the buffer, so at most 4094 characters and a zero are
    // stored, and the newline added below still fits.
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // The length is measured again because vsnprintf returns the length the full text would have
    // had, which may exceed the buffer.
    size_t len = std::strlen(line);
    line[len++] = '\n';
    if (write(sh_debug_fd, line, len) < 0) {
    }
}

static void sh_flush(void) { sflush(sh_out); }

// This answer carries no client id: the client matches it to the request it has just sent. Only
// the later exit status needs the id, because commands may end in any order.
static void sh_reply_started(void)
{
    w_long(sh_out, SH_STARTED);
    sh_flush();
}

static void sh_reply_exit(int32_t client_id, int32_t code)
{
    w_long(sh_out, SH_EXITSTATUS);
    w_long(sh_out, client_id);
    w_long(sh_out, code);
    sh_flush();
}

static void sh_reply_error(int32_t code, const char *format, ...)
{
    char text[1024];
    // A format as long as the buffer is replaced by a fixed text; an ordinary format whose
    // expansion is too long is cut to 1023 characters.
    if (std::strlen(format) >= sizeof text) {
        std::snprintf(text, sizeof text, "Programming error - bye");
    } else {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    sh_trace("%s", text);
    log_mesg(__FILE__, __LINE__, "cmdserver", 0, "%s", text);
    w_long(sh_out, SH_ERROR);
    w_long(sh_out, code);
    // The block includes the terminating zero, so the receiver gets a complete C string.
    swrite_blok(text, static_cast<int>(std::strlen(text) + 1), sh_out);
    sh_flush();
}

static void sh_trace_table(void)
{
    if (!sh_debug_flag)
        return;
    sh_trace("* process table:");
    for (int i = 0; i < SH_MAX_PROCESSES; ++i)
        if (pr_table[i].in_use)
            sh_trace("   %2d: %6d %6d %d", i, pr_table[i].client_id, static_cast<int>(pr_table[i].pid),
                     pr_table[i].blocking);
}

// Reads one zero-ended field; false when it is longer than size - 1 (the
// rest of it is read and dropped, so the next field starts in place) or the
// stream ended.
static bool sh_read_field(char *buffer, int size, bool *too_long)
{
    int n = 0, c;
    // The loop stops at the zero that ends the field or at a negative value when the stream gives
    // no more. With size 1024, bytes up to number 1023 are stored and the rest are only consumed.
    while ((c = sgetc(sh_in)) > 0) {
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
        else
            *too_long = true;
    }
    buffer[n] = '\0';
    // An overlong field that ends with a zero still returns true; the caller learns of it from
    // too_long. That flag is set here but not cleared, so one variable can serve all five fields
    // of a request.
    return c == 0;
}

// ----------------------------------------------------------- child ends

static void sh_sigchld(int)
{
    // waitpid and write may change errno, and the interrupted code, such as the check after
    // IpcWait, may be about to read it.
    int saved = errno;
    for (;;) {
        int status;
        // WNOHANG keeps the handler from blocking: 0 means that the remaining children still run,
        // and -1 that there are none left.
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        // The sign separates the two ways to end: exit(3) gives 3, while a child killed by signal
        // 9 gives -9.
        int32_t pair[2] = {static_cast<int32_t>(pid),
                           WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status)};
        // The pair is far smaller than PIPE_BUF, so it is written whole or not at all. A full pipe
        // makes the write fail instead of stopping the server inside its own handler.
        if (write(sh_signal_pipe[1], pair, sizeof pair) != static_cast<ssize_t>(sizeof pair))
            sh_lost_signals = sh_lost_signals + 1;
    }
    errno = saved;
}

// Takes one pair per call, finds its slot by pid and frees it. Since it runs from the event loop,
// it can't interrupt sh_request while that function fills a slot or writes a reply.
static void sh_child_ended(int fd, void *)
{
    int32_t pair[2];
    ssize_t n = read(fd, pair, sizeof pair);
    if (n != static_cast<ssize_t>(sizeof pair)) {
        // The read end is non-blocking, so a wakeup without data is harmless and leaves the table
        // alone.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Pipe read error in signal handler - error %d", errno);
        return;
    }
    sh_trace("pid %d returned with code %d", pair[0], pair[1]);
    sh_trace_table();
    for (ShellProcessEntry &e : pr_table) {
        if (e.in_use && e.pid == pair[0]) {
            sh_trace("-> found in list (pid %d = %d, clientId %d, blocking %d )", pair[0], static_cast<int>(e.pid),
                     e.client_id, e.blocking);
            // A client that didn't ask for the exit status gets no message; its slot is freed all
            // the same.
            if (e.blocking)
                sh_reply_exit(e.client_id, pair[1]);
            e = {};
            return;
        }
    }
    sh_trace("pid %d NOT found in list!!!!", pair[0]);
}

// --------------------------------------------------------------- starting

[[noreturn]] static void sh_child(const std::string &program, std::vector<char *> &argv,
                                  const ShellServerRequest &r)
{
    signal(SIGCHLD, SIG_DFL);
    // open returns the lowest free descriptor. With 0, 1 and 2 closed, the three opens below land
    // on exactly these numbers, provided their order is kept; the comparisons with 0, 1 and 2
    // check both success and position.
    close(0);
    close(1);
    close(2);
    const char *in = r.stdin_path[0] ? r.stdin_path : "/dev/null";
    const char *out = r.stdout_path[0] ? r.stdout_path : "/dev/null";
    const char *err = r.stderr_path[0] ? r.stderr_path : "/dev/null";
    if (open(in, O_RDONLY) != 0) {
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Exec failed - cannot open stdin file '%s'", in);
        sh_trace("open of stdin file '%s' failed", in);
        // _exit skips the exit handlers and stdio buffers copied from the server, which would
        // otherwise run or be written twice. The client has SH_STARTED for this command and, if it
        // is blocking, sees 255 as its exit status.
        _exit(255);
    }
    // Output files are truncated: a shorter output must not keep an old tail.
    if (open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666) != 1) {
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Exec failed - cannot open stdout file '%s'", out);
        sh_trace("open of stdout file '%s' failed", out);
        _exit(255);
    }
    // When both paths are the same text, stderr duplicates stdout so that they share one file
    // offset. Two separate opens would each write from the start and overwrite each other.
    int e = std::strcmp(err, out) == 0 ? dup(1) : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (e != 2) {
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Exec failed - cannot open stderr file '%s'", err);
        sh_trace("open of stderr file '%s' failed", err);
        _exit(255);
    }
    // The request and reply streams, the signal pipe and the debug file
    // belong to the server alone.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != sh_debug_fd)
            close(fd);
    // The debug file was left open so that a failed exec can still be traced; O_CLOEXEC closes it
    // when the exec succeeds. A program name without a slash is looked up in PATH.
    execvp(program.c_str(), argv.data());
    // Saved at once, because log_mesg may change errno before the trace prints it.
    int error = errno;
    log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Exec failed - cannot run '%s'", program.c_str());
    sh_trace("execvp for '%s' failed - errno %d", program.c_str(), error);
    _exit(255);
}

// Resolves the program, splits the arguments and forks. Exactly one answer is sent to the client
// on either path: an error before returning false, or SH_STARTED before returning true. On false
// the caller empties the slot.
static bool sh_start(ShellProcessEntry &entry, const ShellServerRequest &r)
{
    std::string program;
    // A leading colon names one of the installation's own programs. With VSE_BIN=/x/bin, ":lp"
    // becomes /x/bin/lp plus the release suffix; if VSE_BIN is unset or empty, or that file
    // doesn't exist, the bin directory under get_vse() is used without a further test.
    if (r.command[0] == ':') {
        std::string name = r.command + 1;
        std::string release = get_release();
        const char *bin = getenv("VSE_BIN");
        std::string candidate = bin && *bin ? std::string(bin) + "/" + name + release : std::string();
        if (candidate.empty() || access(candidate.c_str(), F_OK) != 0)
            candidate = std::string(get_vse()) + "/bin/" + name + release;
        program = candidate;
        sh_trace("Expanded command: %s", program.c_str());
    } else {
        char expanded[EXPLODE_PATH_MAX];
        if (!expand_fname(r.command, expanded)) {
            sh_reply_error(0, "Error in environment expansion");
            return false;
        }
        program = expanded;
    }
    // Arguments with references are expanded; the expansion has the path
    // limit, so plain arguments are taken as they are.
    std::string arguments = r.arguments;
    if (arguments.find("${") != std::string::npos) {
        char expanded[EXPLODE_PATH_MAX];
        if (!expand_fname_ex(r.arguments, expanded, 1)) {
            sh_reply_error(0, "Error in environment expansion");
            return false;
        }
        arguments = expanded;
    }
    sh_trace("arglist = '%s'", arguments.c_str());
    std::vector<char> buffer(arguments.size() + 1);
    // An argument takes at least one character and a separator, so the slots suffice for the
    // program, the arguments and the final null. "a b c" has 5 characters and gets 5/2 + 3 = 5
    // slots, all of them used.
    std::vector<char *> argv(arguments.size() / 2 + 3);
    argsplit(argv.data(), buffer.data(), program.c_str(), arguments.c_str());
    for (int i = 0; argv[static_cast<size_t>(i)]; ++i)
        sh_trace("arg[%d] = '%s'", i, argv[static_cast<size_t>(i)]);
    pid_t pid = fork();
    if (pid < 0) {
        sh_reply_error(errno, "Fork failed - cannot start process: errno %d", errno);
        return false;
    }
    if (pid == 0)
        sh_child(program, argv, r);
    // The child may already have ended here, but its status waits in the pipe until the event loop
    // reads it. The pid is therefore stored before sh_child_ended looks for it, and SH_STARTED
    // precedes the exit status.
    entry.pid = pid;
    sh_reply_started();
    sh_trace("unix pid %d, client id %d, blocking %d", static_cast<int>(pid), r.client_id, r.blocking);
    return true;
}

static void sh_request(Stream *, void *)
{
    // Static because the record takes about 7 KB; it is cleared for each request so that nothing
    // remains from the previous one.
    static ShellServerRequest r;
    r = {};
    bool too_long = false;
    bool ok = sh_read_field(r.command, sizeof r.command, &too_long) &&
              sh_read_field(r.arguments, sizeof r.arguments, &too_long);
    if (ok) {
        r.client_id = r_long(sh_in);
        r.blocking = r_long(sh_in);
        ok = sh_read_field(r.stdin_path, sizeof r.stdin_path, &too_long) &&
             sh_read_field(r.stdout_path, sizeof r.stdout_path, &too_long) &&
             sh_read_field(r.stderr_path, sizeof r.stderr_path, &too_long);
    }
    // The number reads return no status of their own, so the stream flags are tested too. Overlong
    // fields are refused only now, after the whole request has been consumed, which leaves the
    // stream at the start of the next one.
    if (!ok || (sh_in->flags & (STREAM_EOF | STREAM_ERROR)) || !r.command[0] || too_long) {
        sh_trace("HandleRequest() failed, terminate");
        if (++sh_errors > SH_MAX_ERRORS) {
            sh_reply_error(0, "Too many errors - bye");
            // Only clears the flag; the loop in main ends after this callback has returned and the
            // reply has been flushed.
            sh_running = false;
        } else if (too_long) {
            sh_reply_error(0, "Bad command (field too long)");
        } else {
            sh_reply_error(0, "Bad command (empty)");
        }
        return;
    }
    bool control = true;
    // The control words must match the whole command exactly. They use no process slot, and the
    // server answers them itself as if a command had started and, for a blocking request, ended
    // with 0.
    if (std::strcmp(r.command, "QUIT") == 0) {
        sh_trace("Exit on request");
        sh_running = false;
    } else if (std::strcmp(r.command, "DEBUG ON") == 0) {
        // The flag is set before the trace here and cleared after it below, since sh_trace drops
        // lines while the flag is off.
        sh_debug_flag = 1;
        sh_trace("debug mode on");
    } else if (std::strcmp(r.command, "DEBUG OFF") == 0) {
        sh_trace("debug mode off");
        sh_debug_flag = 0;
    } else {
        control = false;
    }
    if (control) {
        sh_reply_started();
        if (r.blocking)
            sh_reply_exit(r.client_id, 0);
        return;
    }
    ShellProcessEntry *entry = nullptr;
    for (ShellProcessEntry &e : pr_table)
        if (!e.in_use) {
            entry = &e;
            break;
        }
    // All 100 slots are taken. The request itself was well formed, so it doesn't count towards
    // SH_MAX_ERRORS and the client may try again later.
    if (!entry) {
        sh_reply_error(0, "Too many shell processes");
        return;
    }
    sh_trace("got command: '%s', args '%s'", r.command, r.arguments);
    sh_trace("blocking mode = %d, client id = %d", r.blocking, r.client_id);
    sh_trace("stdin = %s\nstdout = %s\nstderr = %s", r.stdin_path, r.stdout_path, r.stderr_path);
    *entry = {.in_use = true, .client_id = r.client_id, .blocking = r.blocking, .pid = -1};
    if (sh_start(*entry, r))
        sh_trace_table();
    else
        *entry = {};
}

// Runs as the termination callback of the input stream and leaves through exit, so the loop and
// the closing steps of main are not reached.
static void sh_terminated(Stream *, void *)
{
    sh_trace("Shell server terminated");
    log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Shell server terminated");
    std::exit(1);
}

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 1);
    init_user();
    int own_argc = argc, skipped = 0;
    // The options are parsed from a copy without the IPC arguments, while init_server below still
    // gets the original argument list.
    char **own_argv = strip_ipc_digits(argc, argv, &own_argc, &skipped);
    if (parse_arguments(own_argc, own_argv, sh_args) < 0) {
        log_mesg(__FILE__, __LINE__, "rmf", 0, "Bad argument\n");
        return 1;
    }
    if (sh_version_flag) {
        print_version(0);
        return 0;
    }
    const char *name = log_get_progname();
    if (name && (name[0] == 'd' || name[0] == 'D'))
        sh_debug_flag = 1;
    if (const char *v = getvar("SH_DEBUG"); v && v[0] == '1') {
        sh_debug_flag = 1;
        sh_trace("progname is '%s'", name ? name : "");
    }
    Stream *streams[2] = {};
    mode_t old = umask(0);
    int rc = init_server(argc, argv, nullptr, streams);
    // The mask is put back before the result is tested, so the cleared mask applies to init_server
    // alone and not to files the commands create.
    umask(old);
    if (rc < 0) {
        sh_trace("init_server() failed, terminate");
        return 1;
    }
    sh_in = streams[0];
    sh_out = streams[1];
    ipc_control(sh_in, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(sh_terminated));

    // The pipe has to exist before the handler is installed, since the handler writes to it
    // without a check. O_CLOEXEC keeps both ends out of the started programs.
    if (pipe2(sh_signal_pipe, O_CLOEXEC) < 0) {
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "Can't create signal pipe: errno %d", errno);
        sh_trace("Can't create signal pipe: errno %d", errno);
        return 1;
    }
    fcntl(sh_signal_pipe[1], F_SETFL, O_NONBLOCK);
    fcntl(sh_signal_pipe[0], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = sh_sigchld;
    // SA_RESTART resumes stream reads and writes that a child's end interrupts; SA_NOCLDSTOP
    // suppresses the signal for children that are merely stopped.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);

    IpcAddInputFd(sh_signal_pipe[0], sh_child_ended, nullptr);
    IpcAddInputStream(sh_in, sh_request, nullptr);
    // The length 16 is the 15 characters and the terminating zero. The message goes out last, when
    // the handler and both inputs are in place.
    swrite_blok("cmdserver ready", 16, sh_out);
    sh_flush();

    while (sh_running) {
        sh_trace("--- waiting for command ---");
        int n = IpcWait(-1);
        // A child's end can interrupt the wait with EINTR; the next round then finds the status in
        // the pipe. Any other error ends the loop.
        if (n >= 0 || errno == EINTR)
            continue;
        sh_trace("No more data available (errno %d)", errno);
        log_mesg(__FILE__, __LINE__, "cmdserver", 0, "No more data available (errno %d)", errno);
        break;
    }
    if (sh_debug_fd >= 0)
        close(sh_debug_fd);
    close(sh_signal_pipe[0]);
    close(sh_signal_pipe[1]);
    sleep(1);
    return 0;
}
