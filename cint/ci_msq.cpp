// The message format of the C interface over System V message queues:
// writing requests (in pieces when long), reading replies (all pieces),
// receiving with a watch on the display server process, and the queues and
// their key files.
//
// Invariants: a reply is trusted in nothing. Its numbers must be decimal,
// its first part at most MAXSTRLEN bytes, its second part shorter than
// FN_LENGTH, the first part not longer than the whole, and every piece must
// carry the bytes it announces; anything else is an illegal message
// (ci_errno ERECEIVE) and nothing is copied past the caller's buffers.
// Queues and key files belong to this program's user alone (0600, as the
// post boxes of the virtual machine are, whose built-ins refuse anything
// else); key files are made exclusively and never through a link.
#include "cint/ci.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/proc.h"
#include "lib/al_1/user.h"

int messtype = 0;
int ci_errno = 0;
int vsh_running = 0;
pid_t ui_pid = 0;
int vsh_queue = -1;
char vsh_mq_name[CI_PATH_MAX];
int local_queue = -1;
char local_mqname[CI_PATH_MAX];

static constexpr int CI_QUEUE_MODE = 0600;
// Seconds after which a wait looks at the display server again.
static constexpr unsigned CI_ALARM_SECONDS = 10;

void ci_log(const char *file, int line, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_mesg(file, line, "CI", 0, "%s", text);
}

// --- numbers of the message text ----------------------------------------------------

// A left-justified, blank-padded decimal field (an optional minus sign);
// false when it holds anything else or no digit.
static bool ci_field(const char *text, int offset, int width, int *value)
{
    const char *p = text + offset, *end = p + width;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    long v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        p++;
        digits++;
    }
    while (p < end && *p == ' ') p++;
    if (p != end || digits == 0) return false;
    *value = int(negative ? -v : v);
    return true;
}

static int ci_field_or_min(const char *text, int offset, int width)
{
    int v;
    return ci_field(text, offset, width, &v) ? v : INT_MIN;
}

// INT_MIN when the field is not a number.
int get_type(const char *text) { return ci_field_or_min(text, 0, 2); }
int get_err(const char *text) { return ci_field_or_min(text, 2, 2); }
int get_length(const char *text) { return ci_field_or_min(text, 4, 4); }
int get_retlength(const char *text) { return ci_field_or_min(text, 8, 4); }

// --- key files and queues -------------------------------------------------------------

int ci_create_key_file(const char *name)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CI_QUEUE_MODE);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        // A file left behind by an earlier program of this user with the same
        // process id is taken over; a link or another user's file never is.
        struct stat st;
        if (errno != EEXIST || attempt > 0 || lstat(name, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid() || unlink(name) != 0)
            break;
    }
    ci_log(__FILE__, __LINE__, "Unable to create file %s errno: %d", name, errno);
    return -1;
}

// A new queue under the key, opened to the installation's group (the VM
// that serves the program may run as another user of it); a queue that
// cannot be opened so stays its owner's.
static int ci_new_queue(key_t key)
{
    int q = msgget(key, IPC_CREAT | IPC_EXCL | CI_QUEUE_MODE);
    if (q >= 0) {
        int saved = errno;
        mslt_share_with_installation(q);
        errno = saved;
    }
    return q;
}

// The queue under the key, made anew when an earlier one of this user is
// still there; another user's queue under the same key is refused.
static int ci_queue_for_key(key_t key)
{
    int q = ci_new_queue(key);
    if (q >= 0 || errno != EEXIST) return q;
    int old = msgget(key, 0);
    struct msqid_ds info;
    if (old < 0 || msgctl(old, IPC_STAT, &info) != 0 || info.msg_perm.uid != geteuid() ||
        info.msg_perm.cuid != geteuid() || msgctl(old, IPC_RMID, nullptr) != 0) {
        errno = EEXIST;
        return -1;
    }
    return ci_new_queue(key);
}

int create_mq(const char *file)
{
    if (access(file, F_OK) != 0) {
        ci_log(__FILE__, __LINE__, "Unable to create message queue; access failed on file '%s'", file);
        return -1;
    }
    key_t key = ftok(file, 1);
    if (key == key_t(-1)) {
        ci_log(__FILE__, __LINE__, "System function ftok() failed");
        return -1;
    }
    int q = ci_queue_for_key(key);
    if (q < 0) {
        ci_log(__FILE__, __LINE__, errno == EEXIST ? "Message queue already exists!"
                                                   : "msgget() Unable to obtain message queue");
        return -1;
    }
    return q;
}

int get_mq(const char *file)
{
    key_t key = ftok(file, 0);
    if (key == key_t(-1)) {
        ci_log(__FILE__, __LINE__, "System function ftok() failed");
        return -1;
    }
    // Only a queue of this user or of the installation's group, open to
    // nobody else, is taken: anyone could have made one under the key.
    int q = msgget(key, 0);
    if (q >= 0) q = mslt_usable(q);
    if (q < 0) ci_log(__FILE__, __LINE__, "msgget() Unable to obtain message queue");
    return q;
}

int remove_mq(int queue)
{
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    return 0;
}

void remove_messq(void)
{
    remove_mq(local_queue);
    local_queue = -1;
    if (local_mqname[0]) unlink(local_mqname);
    local_mqname[0] = '\0';
}

int create_msq_file_name(char *name, size_t size)
{
    const char *user = user_info.user_name[0] ? user_info.user_name : al_os_user_name();
    int n = std::snprintf(name, size, "%s/mq_%s", get_vse_tmp(), user ? user : "");
    if (n < 0 || size_t(n) >= size) {
        ci_log(__FILE__, __LINE__, "Unable to create unique file for message queue");
        return -1;
    }
    return 0;
}

int create_vshell_mq(void)
{
    char name[CI_PATH_MAX];
    if (create_msq_file_name(name, sizeof name) != 0) return -1;
    struct stat st;
    if (lstat(name, &st) == 0) {
        vsh_running = 1;
        return get_mq(name);
    }
    if (ci_create_key_file(name) != 0) return -1;
    return create_mq(name);
}

// --- sending --------------------------------------------------------------------------

static int ci_send(int queue, long type, const char *text, size_t length)
{
    CiMessage m;
    std::memset(&m, 0, sizeof m);
    m.mtype = type;
    std::memcpy(m.mtext, text, length < CI_MSG_TEXT ? length : CI_MSG_TEXT);
    return msgsnd(queue, &m, CI_MSG_TEXT, 0);
}

int mq_write(int queue, long type, int kind, const char *second, int second_len, const char *first)
{
    size_t first_len = first ? std::strlen(first) : 0;
    if (second_len < 0 || !second) second_len = 0;
    size_t total = first_len + size_t(second_len);
    // The header's fields hold at most four and three digits.
    if (total > 9999 || first_len > 999) {
        ci_log(__FILE__, __LINE__, "mq_write(): request of %zu bytes too long", total);
        return -1;
    }
    std::string payload;
    payload.reserve(total);
    if (first_len) payload.append(first, first_len);
    if (second_len) payload.append(second, size_t(second_len));

    char text[CI_MSG_TEXT];
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%-2d%-4d%-3d", kind, int(total), int(first_len));
    size_t piece = total < CI_REQ_FIRST ? total : CI_REQ_FIRST;
    std::memcpy(text + CI_REQ_HEADER, payload.data(), piece);
    if (total <= CI_REQ_FIRST) return ci_send(queue, type, text, sizeof text);
    if (ci_send(queue, type, text, sizeof text) != 0) {
        ci_log(__FILE__, __LINE__, "msgsnd() failed");
        return -1;
    }
    for (size_t at = piece; at < total; at += piece) {
        piece = total - at < CI_CONT_PIECE ? total - at : CI_CONT_PIECE;
        std::memset(text, 0, sizeof text);
        text[0] = '6';
        text[1] = ' ';
        std::memcpy(text + 2, payload.data() + at, piece);
        if (ci_send(queue, type, text, sizeof text) != 0) {
            ci_log(__FILE__, __LINE__, "msgsnd() failed");
            return -1;
        }
    }
    return 0;
}

// --- receiving ------------------------------------------------------------------------

static void alarm_handler(int)
{
    alarm(CI_ALARM_SECONDS);
}

// The program's own SIGALRM handler and alarm, put back when the wait ends
// (a pending alarm keeps the seconds it had left, less those waited).
struct CiAlarmGuard {
    struct sigaction saved;
    unsigned left;
    time_t start;
    CiAlarmGuard()
    {
        left = alarm(0);
        start = time(nullptr);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = alarm_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;   // no restart: the alarm must end a blocked receive
        sigaction(SIGALRM, &sa, &saved);
        alarm(CI_ALARM_SECONDS);
    }
    ~CiAlarmGuard()
    {
        alarm(0);
        sigaction(SIGALRM, &saved, nullptr);
        if (left) {
            time_t spent = time(nullptr) - start;
            alarm(spent >= time_t(left) ? 1 : unsigned(left - spent));
        }
    }
};

int mq_msgrcv(pid_t child, int queue, CiMessage *buffer, size_t size, long type, int flags)
{
    int saved_errno;
    ssize_t got;
    {
        CiAlarmGuard guard;
        if (child <= 0) {
            got = msgrcv(queue, buffer, size, type, flags);
            saved_errno = errno;
        } else {
            for (;;) {
                int status;
                if (waitpid(child, &status, WNOHANG) != 0) {
                    ci_log(__FILE__, __LINE__, "The child process is dead");
                    got = -1;
                    saved_errno = ECHILD;
                    break;
                }
                got = msgrcv(queue, buffer, size, type, flags);
                saved_errno = errno;
                if (got >= 0 || (errno != EINTR && errno != ENOMSG)) break;
            }
        }
    }
    errno = saved_errno;
    return int(got);
}

// A kind-5 message: the virtual machine side has gone.
static int ci_end_received(const char *where)
{
    messtype = 0;
    remove_messq();
    ci_log(__FILE__, __LINE__, "%s: Received END message", where);
    ci_errno = ERECEIVE;
    return -1;
}

static int ci_illegal(const char *text)
{
    ci_log(__FILE__, __LINE__, "%s", text);
    ci_errno = ERECEIVE;
    return -1;
}

int mq_read(pid_t child, int queue, long type, int *code, char *second, char *first)
{
    CiMessage m;
    int got = mq_msgrcv(child, queue, &m, CI_MSG_ROOM - 1, type, MSG_NOERROR);
    if (got < 0) {
        ci_errno = ERECEIVE;
        return got;
    }
    m.mtext[got] = '\0';
    int kind;
    if (got < 2 || !ci_field(m.mtext, 0, 2, &kind)) return ci_illegal("mq_read(): Error: illegal message type");
    if (kind == CI_END) return ci_end_received("mq_read()");
    if (kind != CI_REPLY) return ci_illegal("mq_read(): Error: illegal message type");
    int result, total, first_len;
    if (got < CI_REP_HEADER || !ci_field(m.mtext, 2, 2, &result) || !ci_field(m.mtext, 4, 4, &total) ||
        !ci_field(m.mtext, 8, 4, &first_len) || total < 0 || first_len < 0 || first_len > total ||
        first_len > MAXSTRLEN || total - first_len >= FN_LENGTH)
        return ci_illegal("mq_read(): Illegal message");
    int piece = total < CI_REP_FIRST ? total : CI_REP_FIRST;
    if (got - CI_REP_HEADER < piece) return ci_illegal("mq_read(): Illegal message");

    std::string payload(m.mtext + CI_REP_HEADER, size_t(piece));
    int received = got;
    while (int(payload.size()) < total) {
        got = mq_msgrcv(child, queue, &m, CI_MSG_ROOM - 1, type, MSG_NOERROR);
        if (got < 0) {
            ci_log(__FILE__, __LINE__, "mq_read(): msgrcv() failed");
            ci_errno = ERECEIVE;
            return -1;
        }
        m.mtext[got] = '\0';
        received += got;
        if (got >= 2 && ci_field(m.mtext, 0, 2, &kind) && kind == CI_END) return ci_end_received("mq_read()");
        piece = total - int(payload.size());
        if (piece > CI_CONT_PIECE) piece = CI_CONT_PIECE;
        if (got < 2 || !ci_field(m.mtext, 0, 2, &kind) || kind != CI_CONT || got - 2 < piece)
            return ci_illegal("mq_read(): Illegal message");
        payload.append(m.mtext + 2, size_t(piece));
    }
    if (code) *code = result;
    if (first) {
        std::memcpy(first, payload.data(), size_t(first_len));
        first[first_len] = '\0';
    }
    if (second) {
        std::memcpy(second, payload.data() + first_len, size_t(total - first_len));
        second[total - first_len] = '\0';
    }
    return received;
}
