// The tax-interface API unit (see api_vorn.h).
#include "lib/tax/api_vorn.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/al_1/proc.h"

// State shared by the whole unit. The slots come from setup_passed_queues, the parent's process id
// from init_provider_type, and both must be in place before get_next_message runs. nmsq_in and
// nmsq_out must hold the slot names by then too, since tax_watch opens the slots by name and ends
// the process if one fails. A received message is left in msgin_raw as text and in msgin as its
// first five numbers; replies are built in msgout_raw.
int msq_in = -1, msq_out = -1;
const char *nmsq_in = nullptr, *nmsq_out = nullptr;
pid_t parent = 0;
int msgin[5] = {};
TaxApiMessage msgin_raw = {}, msgout_raw = {};
int api_tax = 0, api_subtype = 0, mode = 0;
int api_log = 0;
FILE *log_file = nullptr, *msg_file = nullptr;
const char *username = "";
volatile std::sig_atomic_t api_signal = 0;

static const TaxApiReceive tax_slot_receive = {.recv = MSltRecv};
// get_next_message receives through this pointer, so another receiver can be put in its place.
const TaxApiReceive *tax_api_receive = &tax_slot_receive;

static constexpr int TAX_PROJECT_ID = 1;
// Passes without a message before the receive waits a second per pass.
static constexpr int TAX_QUICK_PASSES = 50;

// The input slot's file, when this process made it (removed at the exit).
static std::string tax_made_file;
static bool tax_signal_logged = false;

#define TAX_LOG(text) api_log_write(username, (text), __FILE__, __LINE__, log_file)

// Two-digit years since 2000 and months from 1.
static void tax_date(char *out, size_t size)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // tm_year counts from 1900, so 124 prints as 24; adding 100 before the second remainder keeps
    // earlier years from going negative.
    std::snprintf(out, size, "%02d-%02d-%02d[%02d:%02d:%02d]", (t.tm_year % 100 + 100) % 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

void api_log_write(const char *user, const char *message, const char *source, int line, FILE *file)
{
    if (api_log == 0 || !message || !source || !file) return;
    char d[64];
    tax_date(d, sizeof d);
    if (!user) user = "";
    std::fprintf(file, "%s%s: %s", d, user, "\n");
    std::fprintf(file, "%s%s: %s%s", d, user, "******** START of Log message ********", "\n");
    std::fprintf(file, "%s%s: Pid %d Uid %d  %s", d, user, static_cast<int>(getpid()), static_cast<int>(getuid()), "\n");
    std::fprintf(file, "%s%s: Log mesg: %s%s", d, user, message, "\n");
    std::fprintf(file, "%s%s:File:%s %d%s", d, user, source, line, "\n");
    std::fprintf(file, "%s%s: %s%s", d, user, "********  END of Log message  ********", "\n");
    // Flushed at once, so the entry is not lost if the process ends abruptly.
    std::fflush(file);
}

void api_message_log(const char *text, int direction)
{
    if (!msg_file) return;
    static const char *const marks[] = {" I ", " R ", " S "};
    char d[64];
    tax_date(d, sizeof d);
    const char *mark = direction >= 0 && direction <= 2 ? marks[direction] : marks[0];
    // The precision bounds the read as well as the output, so text may lack a terminator within
    // that length.
    std::fprintf(msg_file, "%s%s%.*s\n", d, mark, TAX_TEXT_SIZE - 1, text ? text : "");
    std::fflush(msg_file);
}

// A decimal integer at p followed by p's next character as its separator;
// clamped to int; 0 when there is no digit.
static int tax_parse_int(const char *&p, const char *end)
{
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    long long value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // Digits stop counting once value passes INT_MAX, which keeps the long long from
        // overflowing, but they are still consumed so that p reaches the separator. 99999999999
        // comes out as INT_MAX.
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
        p++;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

// Fields that are empty or not present are 0: "5~~8" gives 5, 0, 8, 0, 0. With no digit at p the
// character itself is skipped as the separator, so "a12" gives 0 and then 12.
void decode_message(const char *text)
{
    std::memset(msgin, 0, sizeof msgin);
    if (!text) return;
    const char *p = text;
    const char *end = text + strnlen(text, TAX_TEXT_SIZE);
    for (int i = 0; i < 5 && p < end; i++) {
        msgin[i] = tax_parse_int(p, end);
        if (p < end) p++;   // the separator, whatever character it is
    }
}

// Fields count from 1: field 3 of "5~0~8" is "8" with length 1. An empty field returns 0, and -1
// means that there are too few separators. No terminator is written, so the returned length marks
// the end, and buffer may need up to TAX_TEXT_SIZE bytes.
int get_field_of_msg(int n, const char *text, char *buffer)
{
    if (n < 1 || !text || !buffer) return -1;
    const char *p = text;
    const char *end = text + strnlen(text, TAX_TEXT_SIZE);
    for (int field = 1; field < n; field++) {
        const char *sep = static_cast<const char *>(std::memchr(p, '~', static_cast<size_t>(end - p)));
        if (!sep) return -1;
        p = sep + 1;
    }
    const char *sep = static_cast<const char *>(std::memchr(p, '~', static_cast<size_t>(end - p)));
    const size_t length = static_cast<size_t>((sep ? sep : end) - p);
    std::memcpy(buffer, p, length);
    return static_cast<int>(length);
}

// The input slot's file: made exclusively; one that exists is taken only
// when it is a plain file of this user, never through a link.
static bool tax_key_file(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Only the name is needed later, for MSltOpen; remembering it in tax_made_file limits the
        // later removal to a file that this process created.
        close(fd);
        tax_made_file = name;
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    if (lstat(name, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        errno = EEXIST;
        return false;
    }
    return true;
}

int initialize_queue(const char *name, int recreate)
{
    int slot = -1;
    // A null name makes no system call, so errno is preset to keep a stale value out of the
    // message below.
    errno = EINVAL;
    if (name && (!recreate || tax_key_file(name))) slot = MSltOpen(TAX_PROJECT_ID, name, recreate, 0);
    if (slot == -1) std::fprintf(stderr, "MSltOpen() failed, errno: %d\n", errno);
    return slot;
}

void terminate_queue(int slot) { MSltClose(slot, 0); }

int setup_passed_queues(const char *in, const char *out)
{
    if (api_log > 0) {
        char text[TAX_TEXT_SIZE];
        std::snprintf(text, sizeof text, "\npid: %d\nppid: %d\nin: %s\nout: %s", static_cast<int>(getpid()),
                      static_cast<int>(getppid()), in ? in : "", out ? out : "");
        api_message_log(text, TAX_LOG_INFO);
    }
    msq_in = initialize_queue(in, 1);
    if (msq_in == -1) return -1;
    msq_out = initialize_queue(out, 0);
    if (msq_out == -1) {
        // Undoes the input slot and its file, so that a failed set-up leaves nothing half open.
        terminate_queue(msq_in);
        msq_in = -1;
        if (!tax_made_file.empty()) unlink(tax_made_file.c_str());
        tax_made_file.clear();
        return -1;
    }
    return 0;
}

int check_queues(const char *in, const char *out)
{
    // Both slots are tried even when the first fails, so each failure gets its own line on stderr.
    int a = initialize_queue(in, 0);
    int b = initialize_queue(out, 0);
    return a == -1 || b == -1 ? -1 : 0;
}

void sigterm_handler(int signal)
{
    // Only system calls here; the receive loop writes the log line.
    const int saved = errno;
    // The handler does not end the process. get_next_message sees api_signal on its next pass,
    // logs it once and then runs tax_watch.
    api_signal = signal;
    MSltClose(msq_in, 0);
    MSltClose(msq_out, 0);
    // The interrupted code may be about to read errno, and the closes can change it.
    errno = saved;
}

// Types other than 1 and 2 change nothing; the result is the subtype in force.
int init_tax_globals(int type)
{
    if (type == 1 || type == 2) {
        api_tax = 1;
        api_subtype = type;
    }
    return api_subtype;
}

int init_provider_type(int must_be_one, int type)
{
    if (must_be_one != 1) return -1;
    // Recorded once at the start; tax_watch later takes a different parent id as a sign that the
    // parent has ended.
    parent = getppid();
    struct sigaction action;
    // Leaves sa_flags at 0, so without SA_RESTART an interrupted call can fail with EINTR, which
    // get_next_message treats as an empty pass.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = sigterm_handler;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGABRT}) sigaction(s, &action, nullptr);
    init_tax_globals(type);
    return 0;
}

static void tax_log_signal(void)
{
    if (api_signal == 0 || tax_signal_logged) return;
    tax_signal_logged = true;
    TAX_LOG("Signal caught. Closing queues and exiting.");
}

// Ends the process when the parent has changed or a slot is gone.
static void tax_watch(void)
{
    const pid_t now = getppid();
    // Opening by name with recreate 0 makes no file, so this only tests whether the slots can
    // still be reached.
    const int in = initialize_queue(nmsq_in, 0);
    const int out = initialize_queue(nmsq_out, 0);
    const char *gone = now != parent ? "Parent" : in == -1 || out == -1 ? "Message queue" : nullptr;
    if (!gone) return;
    char line[3 * TAX_TEXT_SIZE];
    std::snprintf(line, sizeof line, "%s gone. Closing queues %s and %s and exiting.", gone, nmsq_in ? nmsq_in : "",
                  nmsq_out ? nmsq_out : "");
    TAX_LOG(line);
    terminate_queue(msq_in);
    terminate_queue(msq_out);
    if (!tax_made_file.empty()) unlink(tax_made_file.c_str());
    std::exit(-1);
}

// Takes a message too long for any slot receive out of the input slot, so
// that it cannot block the slot.
static void tax_drop_oversized(void)
{
    // The slot number serves as the System V queue key.
    int qid = msgget(static_cast<key_t>(msq_in), 0);
    struct {
        long type;
        char text[1];
    } head;
    // MSG_NOERROR cuts the message to one byte and still removes all of it. IPC_NOWAIT returns at
    // once if the queue is empty by now.
    if (qid < 0 || msgrcv(qid, &head, sizeof head.text, 0, MSG_NOERROR | IPC_NOWAIT) < 0) return;
    char line[96];
    std::snprintf(line, sizeof line, "Message longer than %d bytes dropped", MSLOT_TEXT_MAX);
    TAX_LOG(line);
}

int get_next_message(void)
{
    std::memset(msgin, 0, sizeof msgin);
    std::memset(msgin_raw.mtext, 0, sizeof msgin_raw.mtext);
    for (int empty = 0;; empty++) {
        // The first 50 passes wait 100 each and later ones 1000, so an idle process wakes less
        // often. A dropped message counts as a pass too.
        const int timeout = empty >= TAX_QUICK_PASSES ? 1000 : 100;
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        text[0] = '\0';
        errno = 0;
        const int got = tax_api_receive->recv(msq_in, 0, timeout, text, &length, 0);
        // Saved at once, because the logging and the slot checks below can change errno.
        const int error = errno;
        bool received = got >= 0;
        if (got < 0 && error == E2BIG) tax_drop_oversized();
        if (received) {
            text[MSLOT_TEXT_MAX] = '\0';
            const size_t n = std::strlen(text);
            if (n >= static_cast<size_t>(TAX_TEXT_SIZE)) {
                char line[96];
                std::snprintf(line, sizeof line, "Message of %zu characters dropped: longer than %d", n,
                              TAX_TEXT_SIZE - 1);
                TAX_LOG(line);
                received = false;
            } else {
                msgin_raw.mtype = got;
                std::memcpy(msgin_raw.mtext, text, n + 1);
                if (api_log == 2) api_message_log(msgin_raw.mtext, TAX_LOG_RECEIVED);
                decode_message(msgin_raw.mtext);
            }
        }
        tax_log_signal();
        // Runs before the return, so a message that arrives after the parent has gone ends the
        // process instead of being handed on.
        tax_watch();
        if (received) return 1;
        // No message, an interruption and an oversized message only start another pass; any other
        // error returns 0.
        if (got < 0 && error != ENOMSG && error != EINTR && error != E2BIG) return 0;
    }
}

// Returns 0 when sent and 1 when refused or failed. n equal to TAX_TEXT_SIZE means that no
// terminator was found, and type must fit the int that MSltSend takes. The terminator is sent
// along, hence n + 1.
static int tax_send(long type)
{
    msgout_raw.mtype = type;
    const size_t n = strnlen(msgout_raw.mtext, TAX_TEXT_SIZE);
    if (n >= static_cast<size_t>(TAX_TEXT_SIZE) || type < INT_MIN || type > INT_MAX) return 1;
    if (api_log == 2) api_message_log(msgout_raw.mtext, TAX_LOG_SENT);
    return MSltSend(msq_out, static_cast<int>(type), msgout_raw.mtext, static_cast<int>(n) + 1, 0) ? 0 : 1;
}

int send_ack(int a, int b)
{
    std::memset(msgout_raw.mtext, 0, sizeof msgout_raw.mtext);
    // For a = 7 and b = 3 the text is "10~0~7~3~0~~".
    std::snprintf(msgout_raw.mtext, sizeof msgout_raw.mtext, "%d%s%d%s%d%s%d%s%d%s%s", 10, "~", 0, "~", a, "~", b, "~",
                  0, "~", "~");
    return tax_send(1);
}

int send_error(int a, int b, double value)
{
    std::memset(msgout_raw.mtext, 0, sizeof msgout_raw.mtext);
    // For a = 7, b = 3 and value 1.5 the text is "5~0~7~3~0~1.500000~". A very large double prints
    // with some 300 digits, hence the length check.
    int n = std::snprintf(msgout_raw.mtext, sizeof msgout_raw.mtext, "%d%s%d%s%d%s%d%s%d%s%f%s", 5, "~", 0, "~", a,
                          "~", b, "~", 0, "~", value, "~");
    // A value too large for one message is no reply at all.
    if (n < 0 || n >= TAX_TEXT_SIZE) return 1;
    return tax_send(1);
}

// The caller fills msgout_raw.mtext beforehand.
int api_send_request(long type) { return tax_send(type); }
