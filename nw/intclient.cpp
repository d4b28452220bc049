// intclient: a command-line test and batch client of the integration
// server. It names a protocol, calls "<class>::<function>" with string
// arguments, optionally sends a file and receives one back, and writes the
// function's results as a small report to a file or the standard output,
// which it can mail.
//
// Invariants:
//  - every length and count from the server is checked before it sizes or
//    drives anything; reply strings keep their first 1024 characters (the
//    rest is read and dropped), and returned variables are copied to the
//    report whole, in pieces, never through a fixed line buffer;
//  - a reply that ends before everything it announced has arrived fails
//    the call (status 36), whatever part of the report was written;
//  - the mail program is started without a shell, the address as its own
//    argument (an address beginning with '-' is refused), and every line that
//    data puts into the mail text beginning with '~' is escaped as "~~", so
//    no parameter becomes a mail command;
//  - the debug file is created 0600 and never opened through a link.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/sock.h"

namespace {

// The same size serves the receive buffer, the pieces in which files are moved and the lines
// formatted by ic_log and ic_report_line, so such a line holds at most 4095 characters plus its
// zero byte.
constexpr int IC_BUFFER = 4096;
constexpr int IC_REPLY_MAX = 1024;
constexpr int IC_DEFAULT_PORT = 7688;

// --- settings ---------------------------------------------------------------------
int32_t ic_version, ic_help, ic_append, ic_debug_flag, ic_stdout, ic_time_flag;
// The settings below are filled from two tables, ic_resources and ic_args. Their initial values
// apply where neither table stores anything.
int32_t ic_port = IC_DEFAULT_PORT;
int32_t ic_retries = 5, ic_timeout = 20, ic_debug_res, ic_timetrace_res;
char ic_server[256], ic_out[1024], ic_err[1024], ic_sendfile[1024], ic_recv[1024], ic_logfile[256], ic_mail[256];
char ic_protocol[256] = "Tessalink1.0";

// Resource table, ended by the empty entry. The connect timeout and the retry count share their
// variables with -T and -R, so whichever is stored last wins. Debug and timetrace have variables
// of their own, and main and ic_trace treat either the resource or the option as enough.
ResourceDescriptor ic_resources[] = {
    {.name = "connect_timeout", .address = &ic_timeout, .flags = RES_INT, .default_text = "20"},
    {.name = "retries", .address = &ic_retries, .flags = RES_INT, .default_text = "5"},
    {.name = "debug", .address = &ic_debug_res, .flags = RES_INT, .default_text = "0"},
    {.name = "timetrace", .address = &ic_timetrace_res, .flags = RES_INT, .default_text = "0"},
    {},
};

// Option table, ended by the empty entry. The value field has two roles: for a flag it is the
// number stored in the target, for a string it is the size of the target buffer. It must therefore
// stay the sizeof of the very array named beside it.
const ArgumentOption ic_args[] = {
    {.name = "v", .kind = ARG_FLAG, .target = &ic_version, .value = 1},
    {.name = "V", .kind = ARG_FLAG, .target = &ic_version, .value = 1},
    {.name = "h", .kind = ARG_FLAG, .target = &ic_help, .value = 1},
    {.name = "?", .kind = ARG_FLAG, .target = &ic_help, .value = 1},
    {.name = "s", .kind = ARG_STRING, .target = ic_server, .value = sizeof ic_server},
    {.name = "p", .kind = ARG_INT, .target = &ic_port},
    {.name = "o", .kind = ARG_STRING, .target = ic_out, .value = sizeof ic_out},
    {.name = "a", .kind = ARG_FLAG, .target = &ic_append, .value = 1},
    {.name = "e", .kind = ARG_STRING, .target = ic_err, .value = sizeof ic_err},
    {.name = "f", .kind = ARG_STRING, .target = ic_sendfile, .value = sizeof ic_sendfile},
    {.name = "r", .kind = ARG_STRING, .target = ic_recv, .value = sizeof ic_recv},
    {.name = "R", .kind = ARG_INT, .target = &ic_retries},
    {.name = "T", .kind = ARG_INT, .target = &ic_timeout},
    {.name = "d", .kind = ARG_FLAG, .target = &ic_debug_flag, .value = 1},
    {.name = "logfile", .kind = ARG_STRING, .target = ic_logfile, .value = sizeof ic_logfile},
    {.name = "P", .kind = ARG_STRING, .target = ic_protocol, .value = sizeof ic_protocol},
    {.name = "mail", .kind = ARG_STRING, .target = ic_mail, .value = sizeof ic_mail},
    {.name = "stdout", .kind = ARG_FLAG, .target = &ic_stdout, .value = 1},
    {.name = "time", .kind = ARG_FLAG, .target = &ic_time_flag, .value = 1},
    {.name = "set", .kind = ARG_SETENV},
    {},
};

void ic_usage(const char *name)
{
    std::fprintf(stderr,
                 "Usage: %s [-vV] [-h?] -s <server> [-p <portnumber>]\n\t\t[-o <file out>] [-a] [-f <file to send>] "
                 "[-r <file to receive>]\n\t\t[-R <retry>] [-T <TimeOut>] [-d] [-logfile <logfile>]\n\t\t"
                 "<class>::<function> [arguments ...]\n",
                 name);
    std::fprintf(stderr,
                 "\t-v or -V\tDisplay version information\n\t-h or -?\tDisplay this message\n\t-s <server>\tConnect "
                 "to server <server>\n\t-p <portnumber>\tConnect to port <portnumber> (default: %u)\n\t-o <file "
                 "out>\tRedirect stdout to file <file out>\n\t-a\t\tUse append mode for file <file out>\n\t-e <error "
                 "file>\tNot implemented. Do not use.\n\t-f <file to send>\n\t\t\tTransfer file <file to send> to "
                 "server\n\t-r <file to receive>\n\t\t\tStore file received from server in file <file to "
                 "receive>\n\t-R <retry>\tConnect retry (default: 5)\n\t-T <TimeOut>\tConnect timeout (default: "
                 "10)\n\t-d\t\tEnable debugging\n\t-logfile <file>\tOutput file for debugging\n\t<class>::<function> "
                 "[arguments ...]\n\t\t\tCall function <function> in dll <class>.dll with the supplied arguments\n",
                 static_cast<unsigned>(IC_DEFAULT_PORT));
}

// --- debug trace ---------------------------------------------------------------------
int ic_debug_fd = -1;

// Declared apart from the definition so that the compiler checks the arguments against the format
// at each call.
void ic_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes one line to the debug file, or does nothing while ic_debug_fd is negative, so callers
// need not test whether tracing is on. The text is measured first and allocated to fit, so it is
// not cut at IC_BUFFER.
void ic_trace(const char *format, ...)
{
    if (ic_debug_fd < 0)
        return;
    std::string line;
    if (ic_time_flag || ic_timetrace_res) {
        char stamp[32];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &tm);
        line = stamp;
    }
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring call uses up the argument list it is given, so it works on a copy and leaves
    // ap fresh for the second call.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error gives a negative n. It counts as length 0, which leaves room for the zero
    // byte and yields an empty line.
    std::vector<char> text(static_cast<size_t>(n > 0 ? n : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    line += text.data();
    line += '\n';
    // Stamp, text and newline go out in one write, so the line is handed over as a unit. A failure
    // is ignored: tracing must not stop the call, and reporting through ic_log would come straight
    // back here.
    if (write(ic_debug_fd, line.data(), line.size()) < 0) {
    }
}

// Uses the file given with -logfile, or else one in the temporary directory whose name ends in the
// process number, so that runs at the same time do not share a trace.
void ic_open_debug()
{
    std::string path = ic_logfile[0] ? ic_logfile
                                     : std::string(get_vse_tmp()) + "/intclient." + std::to_string(getpid());
    ic_debug_fd = log_open_append(path.c_str(), O_WRONLY, 0600);
}

void ic_log(const char *keyword, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Sends a message to the common log and, if tracing is on, to the debug file as well.
void ic_log(const char *keyword, const char *format, ...)
{
    char text[IC_BUFFER];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed as an argument to "%s", not as the format, because it may hold
    // server replies or file names with percent signs that must not be interpreted again.
    log_mesg(__FILE__, __LINE__, keyword, 0, "%s", text);
    ic_trace("%s", text);
}

// --- connection ----------------------------------------------------------------------
struct IcConnection {
    // The unread bytes are buffer[next] up to buffer[next + avail - 1]. One recv can bring in the
    // end of one reply and the start of the next, so whatever reads from the socket must use up
    // these bytes first or the data arrives out of order.
    int socket = -1;
    char buffer[IC_BUFFER];
    int next = 0, avail = 0;
};

IcConnection ic_conn;
// Set when a receive found the connection ended or failed: what the server
// announced did not all arrive.
bool ic_conn_broken = false;

// Replaces the buffer contents with the next bytes from the socket. Call it only when avail is 0,
// since unread bytes would be overwritten. An orderly end of the connection (recv returning 0)
// counts as a failure just like an error, but is logged with errno 0 because recv sets none then.
bool ic_refill(IcConnection &c, const char *keyword)
{
    ssize_t n;
    do
        n = recv(c.socket, c.buffer, sizeof c.buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        int error = n == 0 ? 0 : errno;
        ic_conn_broken = true;
        ic_log("IntClient", "recv() failed %d", error);
        nw_seterror(3);
        ic_log("Tessalink CLient", "%s: RecvBytes() failed errno %d", keyword, error);
        return false;
    }
    c.next = 0;
    c.avail = static_cast<int>(n);
    return true;
}

// Sends all count bytes, looping because send may accept just a part of them. False means that the
// connection failed and that an unknown share of the data has gone out.
bool ic_send(IcConnection &c, const void *data, size_t count)
{
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        // MSG_NOSIGNAL turns a connection closed by the server into an EPIPE error here; without
        // it SIGPIPE would end the program before anything was logged.
        ssize_t n = send(c.socket, p, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ic_log("IntClient", "send() failed errno %d", errno);
            nw_seterror(3);
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The extra byte is the terminating zero, which marks the end of a string in this protocol.
// Numbers travel the same way as decimal text, so 12 is sent as '1', '2' and a zero byte.
bool ic_send_string(IcConnection &c, const std::string &text) { return ic_send(c, text.c_str(), text.size() + 1); }
bool ic_send_number(IcConnection &c, long long value) { return ic_send_string(c, std::to_string(value)); }

// A string of at most IC_REPLY_MAX characters; the rest up to its zero byte
// is read and dropped.
bool ic_recv_string(IcConnection &c, std::string &out)
{
    out.clear();
    for (;;) {
        // The refill happens only when the buffer is empty, so bytes after the zero byte stay
        // there for the next receive. On failure out keeps the characters that did arrive, which
        // ic_expect then logs.
        if (c.avail == 0 && !ic_refill(c, "RecvString"))
            return false;
        char ch = c.buffer[c.next++];
        --c.avail;
        if (ch == '\0')
            return true;
        if (out.size() < static_cast<size_t>(IC_REPLY_MAX))
            out += ch;
    }
}

// A number from the server: a decimal string within [0, INT_MAX].
bool ic_recv_count(IcConnection &c, long long *value)
{
    std::string text;
    if (!ic_recv_string(c, text))
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would make a good number look invalid. Comparing end with the start catches text without a
    // number, such as an empty reply.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || v < 0 || v > INT_MAX) {
        ic_log("IntClient", "invalid number '%s' from the server", text.c_str());
        return false;
    }
    *value = v;
    return true;
}

// Hands count bytes of the connection to sink in pieces: the unread buffer
// first, then straight from the socket.
template <typename Sink>
bool ic_recv_block(IcConnection &c, long long count, const char *keyword, Sink sink)
{
    // For example, with count 5000 and 100 bytes unread, sink first gets those 100 and then pieces
    // of at most 4096 until the other 4900 have come. A count of 0 returns true without calling
    // sink.
    while (count > 0) {
        if (c.avail > 0) {
            int take = static_cast<int>(std::min<long long>(c.avail, count));
            // The third argument tells sink whether the piece came from the connection's buffer
            // (true) or directly from the socket (false). When sink returns false the block is
            // abandoned with bytes still unread, so the next receive would not start at a reply
            // boundary.
            if (!sink(c.buffer + c.next, take, true))
                return false;
            c.next += take;
            c.avail -= take;
            count -= take;
            continue;
        }
        char piece[IC_BUFFER];
        ssize_t n;
        do
            n = recv(c.socket, piece, static_cast<size_t>(std::min<long long>(sizeof piece, count)), 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ic_conn_broken = true;
            ic_log("Tessalink CLient", "%s failed errno %d", keyword, n == 0 ? 0 : errno);
            nw_seterror(3);
            return false;
        }
        if (!sink(piece, static_cast<int>(n), false))
            return false;
        count -= n;
    }
    return true;
}

// Ends the program from any depth of the exchange, closing the socket if one is open. The code
// becomes the exit status, which tells the caller which step failed.
[[noreturn]] void ic_exit(int code)
{
    if (ic_conn.socket >= 0)
        close(ic_conn.socket);
    std::exit(code);
}

// Reads one reply and ends the program with the given status unless it contains the expected text.
// The text may stand anywhere in the reply, so the server can add words around it. As each call
// takes exactly one string off the connection, the calls must follow the order in which the server
// replies.
void ic_expect(const char *expected, int code)
{
    std::string reply;
    bool ok = ic_recv_string(ic_conn, reply);
    ic_trace("reply: %s", reply.c_str());
    if (!ok || reply.find(expected) == std::string::npos) {
        ic_log("intclient", "Server Replied '%s'\nexpected '%s'\n", reply.c_str(), expected);
        ic_exit(code);
    }
}

// --- report ----------------------------------------------------------------------------
Stream *ic_report;

void ic_report_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats one line for both the report and the trace. A newline at the end of the format is taken
// off first and added back only in the report, because ic_trace appends its own; callers may
// therefore write it or leave it out.
void ic_report_line(const char *format, ...)
{
    char line[IC_BUFFER];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    ic_trace("%s", line);
    swrite_blok(line, static_cast<int>(n), ic_report);
    sputc('\n', ic_report);
}

// A reply cut short fails the call: the report keeps what arrived, without
// its end line, and the program ends with the status of a failed receive.
void ic_reply_complete()
{
    if (!ic_conn_broken)
        return;
    ic_log("IntClient", "%d Error in RecvBlock() %d (%s): the reply ended early\n", getpid(), errno,
           std::strerror(errno));
    sflush(ic_report);
    if (ic_out[0])
        sclose(ic_report);
    ic_exit(36);
}

// Takes an exclusive lock on the report, so that runs appending to the same file do not mix their
// blocks. It tries five times, waiting a second after each refusal because another holder has the
// lock, and then ends the program with status 38. The static flag makes later calls return
// immediately.
void ic_lock_report()
{
    static bool held;
    if (held)
        return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (stream_lock(ic_report, RF_LOCK_FILE_EXCLUSIVE, 0, 0) == 0) {
            held = true;
            return;
        }
        if (errno == EACCES || errno == EAGAIN)
            sleep(1);
    }
    ic_log("intclient", "lock_handling: cannot obtain lock on stream\n");
    ic_exit(38);
}

// --- mail --------------------------------------------------------------------------------
// Data that goes into the mail text: a line it starts that begins with '~'
// gets a second '~', so that the mail program reads it as text.
std::string ic_mail_escape(const std::string &data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        out += data[i];
        if (data[i] == '\n' && i + 1 < data.size() && data[i + 1] == '~')
            out += '~';
    }
    return out;
}

// Mails the report by feeding mailx a text of tilde commands through a pipe. The report file must
// be complete and closed beforehand, because it is named here and not passed as data. Failures are
// printed on stderr and do not change the exit status of the program.
void ic_send_mail(const std::string &server, const std::string &klass, const std::string &function,
                  const std::vector<std::string> &params)
{
    if (ic_mail[0] == '-') {
        std::fprintf(stderr, "mailx failed <%d> \"%s\"", EINVAL, "address begins with '-'");
        return;
    }
    std::string text = "~:set charset=us-ascii\n";
    text += "~s intclient output to " + ic_mail_escape(server) + " calling " + ic_mail_escape(klass) + "::" +
            ic_mail_escape(function) + "\n";
    text += ic_sendfile[0] ? "File '" + ic_mail_escape(ic_sendfile) + "' transferred:" : std::string("No File Transferred");
    text += "Parameters:\t" + std::to_string(params.size()) + "\n";
    for (size_t i = 0; i < params.size(); ++i)
        text += "\tparam " + std::to_string(i + 1) + ": " + ic_mail_escape(params[i]) + "\n";
    text += "Returns:\n";
    // The ~r command of mailx inserts the named file, here the report, into the message; ~. then
    // ends the input.
    text += "~r " + ic_mail_escape(ic_out) + "\n";
    text += "~.\n";

    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of mailx. If it inherited the writing
    // end, it would never see the end of its input and the wait below would not finish. The copy
    // made by dup2 as descriptor 0 does not carry the flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "mailx failed <%d> \"%s\"", errno, std::strerror(errno));
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "mailx failed <%d> \"%s\"", errno, std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        dup2(fds[0], 0);
        const char *argv[] = {"mailx", "-s", "url", ic_mail, nullptr};
        execvp("mailx", const_cast<char **>(argv));
        int error = errno;
        std::fprintf(stderr, "mailx failed <%d> \"%s\"", error, std::strerror(error));
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise write pending output twice.
        _exit(127);
    }
    close(fds[0]);
    // If mailx ends early, the write now fails with EPIPE and the loop stops, where the signal
    // would have killed the program. It is set after the fork because an ignored signal stays
    // ignored across exec and would change how mailx runs.
    signal(SIGPIPE, SIG_IGN);
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fds[1], p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Closing the writing end gives mailx its end of input, so it has to come before the wait.
    close(fds[1]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Runs one call from start to finish: settings, report, file to send, connection, exchange, then
// mail and copy. The local files are opened before connecting, so a bad path ends the program
// without the server having been called.
int main(int argc, char **argv)
{
    log_set_progname(argv[0], 1);
    al_add_resources(ic_resources);
    init_user();
    // The result is used as the index in argv of the first argument after the options, the class
    // and function; a negative one means that the options could not be parsed.
    int first = parse_arguments(argc, argv, ic_args);
    if (first < 0) {
        ic_usage(argv[0]);
        return 1;
    }
    if (ic_version) {
        print_version(0);
        return 0;
    }
    if (ic_help) {
        ic_usage(argv[0]);
        return 0;
    }
    if (ic_debug_flag || ic_debug_res)
        ic_open_debug();
    if (!ic_server[0])
        std::snprintf(ic_server, sizeof ic_server, "localhost");

    // 1. The report.
    if (ic_out[0]) {
        ic_report = sopen(ic_out, ic_append ? "a" : "w");
        if (!ic_report) {
            int error = errno;
            ic_log("intclient", "%d Error in opening '%s' %d (%s)\n", getpid(), ic_out, error, std::strerror(error));
            return 32;
        }
    } else if (!(ic_report = sdopen(1, "w"))) {
        ic_log("intclient", "%d Error in opening stdout to stream\n", getpid());
        return 32;
    }
    // The report opens with the command line as given, ahead of the lock and the Begin line.
    sputs("\n\n", ic_report);
    for (int i = 0; i < argc; ++i) {
        sputs(argv[i], ic_report);
        sputc(' ', ic_report);
    }
    sputs("\n\n", ic_report);

    // 2. The file to send.
    int send_fd = -1;
    // send_fd stays -1 when no file was asked for, and the exchange below uses that to choose what
    // to send.
    if (ic_sendfile[0] && (send_fd = open(ic_sendfile, O_RDONLY | O_CLOEXEC)) < 0) {
        int error = errno;
        ic_log("intclient", "%d Error in open  %d (%s)\n", getpid(), error, std::strerror(error));
        return 34;
    }

    // 3. Connect.
    int attempts = ic_retries > 0 ? ic_retries : 1;
    for (int attempt = 1;; ++attempt) {
        // The pointer is set afresh for each attempt because its address is handed over and the
        // call could move it.
        char *host = ic_server;
        ic_conn.socket = SockTcpConnect(&host, nullptr, -ic_port, SOCK_OPT_RETRY | SOCK_OPT_LINGER, ic_timeout);
        if (ic_conn.socket >= 0)
            break;
        if (errno == EINVAL)
            errno = ECONNREFUSED;
        // errno is saved at once, since the trace and log calls before its last use may change it.
        int error = errno;
        ic_trace("connect retry %d: errno %d (%s)", attempt, error, std::strerror(error));
        if (attempt >= attempts) {
            nw_seterror(3);
            ic_log("intclient",
                   "%d Error in SockTcpConnect %d %d (%s) (after %d retries)\n(Is the Server running?!)\n", getpid(),
                   ic_port, error, std::strerror(error), attempt);
            return 3;
        }
        sleep(3);
    }

    // 4. The exchange.
    std::string greeting;
    // The greeting has to be taken off the connection first, or ic_expect would read it as the
    // answer to the protocol name. Its result is not tested, because a connection that has ended
    // fails in that ic_expect with status 4.
    ic_recv_string(ic_conn, greeting);
    ic_trace("greeting: %s", greeting.c_str());
    ic_send_string(ic_conn, ic_protocol);
    ic_expect("Protocol OK", 4);

    if (first >= argc) {
        ic_log("intclient", "No class::function not present\n");
        ic_exit(16);
    }
    std::string call = argv[first];
    // The first "::" divides the call, so "a::b::c" gives class "a" and function "b::c".
    size_t sep = call.find("::");
    if (sep == std::string::npos) {
        ic_log("intclient", "Syntax error class::function not present in: '%s'\n", call.c_str());
        ic_exit(16);
    }
    std::string klass = call.substr(0, sep), function = call.substr(sep + 2);
    ic_send_string(ic_conn, klass);
    ic_send_string(ic_conn, function);
    ic_expect("Class::Function OK", 16);

    std::vector<std::string> params(argv + first + 1, argv + argc);
    // The number of parameters goes first, then each one as its length and its bare bytes without
    // a zero byte: "abc" is sent as "3", a zero byte and "abc". With no arguments the count is 0
    // and nothing follows.
    ic_send_number(ic_conn, static_cast<long long>(params.size()));
    for (const std::string &p : params) {
        ic_send_number(ic_conn, static_cast<long long>(p.size()));
        ic_send(ic_conn, p.data(), p.size());
    }
    ic_expect("Param OK", 17);

    if (send_fd >= 0) {
        struct stat st;
        if (fstat(send_fd, &st) != 0) {
            int error = errno;
            ic_log("intclient", "%d Error in fstat %d (%s)\n", getpid(), error, std::strerror(error));
            ic_exit(error);
        }
        ic_send_number(ic_conn, static_cast<long long>(st.st_size));
        // For an empty file nothing more is sent and no start reply is awaited. The server gets
        // the same "0" as when there is no file at all.
        if (st.st_size != 0) {
            ic_expect("Start File Transfer", 37);
            char piece[IC_BUFFER];
            ssize_t n;
            long long left = st.st_size;
            while (left > 0 && (n = read(send_fd, piece, sizeof piece)) > 0) {
                // Limits the transfer to the announced size if the file has grown since fstat.
                // With 5000 announced, the second read may return 4096 bytes but only 904 of them
                // are sent; more would be taken for the next message.
                n = static_cast<ssize_t>(std::min<long long>(n, left));
                if (!ic_send(ic_conn, piece, static_cast<size_t>(n)))
                    break;
                left -= n;
            }
        }
        close(send_fd);
    } else {
        ic_send_string(ic_conn, "0");
    }
    ic_expect("File Transfer OK", 35);

    ic_expect("Reply", 48);
    long long length = 0;
    if (!ic_recv_count(ic_conn, &length)) {
        ic_log("IntClient", "%d Error in ReadBlockToFile() %d (%s)\n", getpid(), errno, std::strerror(errno));
        ic_exit(36);
    }
    if (length != 0) {
        bool ok;
        if (ic_recv[0]) {
            Stream *file = sopen(ic_recv, "w");
            if (!file) {
                ic_log("IntClient", "%d Error in ReadBlockToFile() %d (%s)\n", getpid(), errno, std::strerror(errno));
                ic_exit(36);
            }
            bool broken = false;
            ok = ic_recv_block(ic_conn, length, "ReadBlockToFile: revc()", [&](const char *p, int n, bool buffered) {
                if (swrite_blok(p, n, file) != n) {
                    ic_log("IntClient", "ReadBlockToFile: swrite_block(%d) failed errno %d", buffered ? 1 : 3, errno);
                    if (buffered)
                        broken = true;
                    return !buffered;
                }
                return true;
            });
            // Written data may still sit in the stream's buffer, so a failed close also counts as
            // a failed receive.
            if (sclose(file) != 0 || broken)
                ok = false;
        } else {
            // Without -r the file must still be read to its end, because the return value and the
            // variables follow it on the same connection.
            ok = ic_recv_block(ic_conn, length, "DiscardBytes: RecvBytes()", [](const char *, int, bool) { return true; });
        }
        if (!ok) {
            ic_log("IntClient", "%d Error in ReadBlockToFile() %d (%s)\n", getpid(), errno, std::strerror(errno));
            ic_exit(36);
        }
    }

    // The lock is taken only now, so that a slow server or a long file transfer does not keep
    // other runs waiting for the report.
    ic_lock_report();
    ic_report_line("Begin: %s::%s\n", klass.c_str(), function.c_str());
    if (length == 0)
        ic_report_line("\tfile returned: <no file>\n");
    else if (ic_recv[0])
        ic_report_line("\tfile returned: %s\n", ic_recv);
    else
        ic_report_line("\tfile returned: <ignored>\n");
    // Both start at 0 because a malformed number leaves them untouched: the report then shows 0,
    // and a variable count of 0 skips the loop.
    long long returns = 0, variables = 0;
    ic_recv_count(ic_conn, &returns);
    ic_reply_complete();
    ic_report_line("\treturns: %lld\n", returns);
    ic_recv_count(ic_conn, &variables);
    ic_reply_complete();
    ic_report_line("\tnumber of parameters: %lld\n", variables);
    for (long long i = 1; i <= variables; ++i) {
        long long size = 0;
        if (!ic_recv_count(ic_conn, &size)) {
            ic_reply_complete();
            break;
        }
        // The variable goes into the report whole, however long it is.
        std::string head = "\tvariable " + std::to_string(i) + ": ";
        swrite_blok(head.data(), static_cast<int>(head.size()), ic_report);
        std::string traced = head;
        bool ok = ic_recv_block(ic_conn, size, "RecvBlock: recv()", [&](const char *p, int n, bool) {
            // The trace copy is bounded while the report is not. Appending stops once 4096
            // characters are reached, and a piece adds at most 4096, so the copy stays below 8192
            // however long the variable is.
            if (traced.size() < IC_BUFFER)
                traced.append(p, static_cast<size_t>(std::min<int>(n, IC_BUFFER)));
            return swrite_blok(p, n, ic_report) == n;
        });
        sputc('\n', ic_report);
        ic_trace("%s", traced.c_str());
        // This ends the program if the connection broke. If ok is still false afterwards, writing
        // the report failed, and the loop stops because part of the variable is unread.
        ic_reply_complete();
        if (!ok)
            break;
    }
    ic_report_line("End: %s::%s\n", klass.c_str(), function.c_str());
    ic_lock_report();
    sflush(ic_report);
    // A report file is closed here because the mail and the copy below read it again by name.
    if (ic_out[0])
        sclose(ic_report);
    else
        sflush(ic_report);

    std::string final_reply;
    // Read for the trace only; by now the report is finished, and a failure here does not change
    // the exit status.
    ic_recv_string(ic_conn, final_reply);
    ic_trace("final reply: %s", final_reply.c_str());
    close(ic_conn.socket);
    ic_conn.socket = -1;

    // 5. Mail, 6. the copy on the standard output.
    if (ic_mail[0]) {
        // Without -o there is no report file for the mail to include, so none is sent.
        if (!ic_out[0])
            return 0;
        ic_send_mail(ic_server, klass, function, params);
    }
    if (ic_out[0] && ic_stdout) {
        // The copy shows the file as it now stands, so with -a it also contains the reports of
        // earlier runs. If it cannot be opened the copy is left out and the status is still 0.
        Stream *copy = sopen(ic_out, "r");
        if (copy) {
            char piece[IC_BUFFER];
            int n;
            while ((n = sread_blok(piece, sizeof piece, copy)) > 0)
                if (fwrite(piece, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
                    break;
            sclose(copy);
            fflush(stdout);
        }
    }
    return 0;
}
