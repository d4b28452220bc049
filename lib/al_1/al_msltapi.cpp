// The message-slot API frame (see al_msltapi.h). The process state lives in
// one record of this module; the integrator reaches it only through the
// interface functions and its callbacks.
#include "lib/al_1/al_msltapi.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/proc.h"
#include "lib/mb/zss_locale.h"

namespace {

constexpr int MSLTAPI_PROJECT_ID = 1;
constexpr unsigned char MSLTAPI_MB_LEAD = 0x9B;   // starts a four-byte character

struct MsltApiState {
    int msq_in = -1, msq_out = -1;
    const char *inputQueue = nullptr;
    bool inputFileMade = false;   // this process made the input slot's file
    const char *appName = "";
    const char *username = "";
    int logging = 0;
    FILE *log = nullptr;
    int msgin[5] = {};
    char raw[MSLTAPI_TEXT_MAX + 2] = {};
    char funcName[MSLTAPI_FUNCNAME_SIZE] = {};
    char dataBuffer[MSLTAPI_TEXT_MAX + 1] = {};
    size_t dataPos = 0;            // unread parameter data starts here
    bool pending = false;          // raw holds a message the loop has yet to take
    int apiON = 0;
    int mode = 0;
    CsInitApiFunc init = nullptr;
    CsTerminateApiFunc terminate = nullptr;
    CsProcessArgsFunc args = nullptr;
    CsProcessActionFunc action = nullptr;
};

MsltApiState S;

}  // namespace

#define CS_LOG(text) cs_api_log_write((text), __FILE__, __LINE__)

// Bytes of the character at p (a four-byte character ends early at a zero).
static size_t cs_char_bytes(const char *p)
{
    if (static_cast<unsigned char>(*p) != MSLTAPI_MB_LEAD) return 1;
    size_t n = 1;
    while (n < 4 && p[n] != '\0') n++;
    return n;
}

static long cs_char_count(const char *p, size_t bytes)
{
    long count = 0;
    for (size_t i = 0; i < bytes; count++) i += cs_char_bytes(p + i);
    return count;
}

// A decimal integer at p (optional sign), clamped to int; false when there
// is no digit.
static bool cs_parse_int(const char *&p, int *out)
{
    const char *q = p;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = *q++ == '-';
    if (*q < '0' || *q > '9') return false;
    long long value = 0;
    while (*q >= '0' && *q <= '9') {
        if (value < INT_MAX + 1LL) value = value * 10 + (*q - '0');
        q++;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = static_cast<int>(value);
    p = q;
    return true;
}

void cs_set_user_funcs(CsInitApiFunc init, CsTerminateApiFunc terminate, CsProcessArgsFunc args,
                       CsProcessActionFunc action)
{
    S.init = init;
    S.terminate = terminate;
    S.args = args;
    S.action = action;
}

void cs_api_log_write(const char *message, const char *source, int line)
{
    if (!S.logging || !S.log) return;
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char d[64];
    // Two-digit years since 2000 and months from 1, as the tax unit writes them.
    std::snprintf(d, sizeof d, "%02d-%02d-%02d[%02d:%02d:%02d]", (t.tm_year % 100 + 100) % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const char *user = S.username;
    std::fprintf(S.log, "%s %s%s: %s", S.appName, d, user, "\n");
    std::fprintf(S.log, "%s%s: %s%s", d, user, "******** START of Log message ********", "\n");
    std::fprintf(S.log, "%s%s: Pid %d Uid %d  %s", d, user, static_cast<int>(getpid()), static_cast<int>(getuid()), "\n");
    std::fprintf(S.log, "%s%s: Log mesg: %s%s", d, user, message ? message : "", "\n");
    std::fprintf(S.log, "%s%s:File:%s %d%s", d, user, source ? source : "", line, "\n");
    std::fprintf(S.log, "%s%s: %s%s", d, user, "********  END of Log message  ********", "\n");
    std::fflush(S.log);
}

// A message that names the user at its end.
static void cs_log_user(const char *text, int line)
{
    std::string message = std::string(text) + S.username;
    cs_api_log_write(message.c_str(), __FILE__, line);
}
#define CS_LOG_USER(text) cs_log_user((text), __LINE__)

// The input slot's file: made exclusively; one left behind is taken only
// when it is a plain file of this user, never through a link.
static bool cs_make_key_file(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        S.inputFileMade = true;
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Removes what this process made of the input slot.
static void cs_remove_input_slot(void)
{
    if (S.msq_in != -1) MSltClose(S.msq_in, 0);
    S.msq_in = -1;
    if (S.inputFileMade && S.inputQueue) unlink(S.inputQueue);
    S.inputFileMade = false;
}

[[noreturn]] static void cs_exit(int status)
{
    if (S.log) std::fclose(S.log);
    S.log = nullptr;
    std::fflush(stdout);
    std::exit(status);
}

static int cs_send_text(const char *text)
{
    errno = 0;
    if (MSltSend(S.msq_out, 1, text, static_cast<int>(std::strlen(text)) + 1, 0)) return 0;
    int error = errno ? errno : EIO;
    char line[96];
    std::snprintf(line, sizeof line, "Error sending to reply handler. ErrorCode = %d", error);
    CS_LOG(line);
    return -100 - error;
}

// Drops everything pending on the input slot by making it anew.
static void cs_flush_input_queue(void)
{
    S.dataBuffer[0] = '\0';
    S.dataPos = 0;
    S.pending = false;
    int slot = S.inputQueue ? MSltOpen(MSLTAPI_PROJECT_ID, S.inputQueue, 1, 0) : -1;
    if (slot == -1) {
        CS_LOG("FATAL ERROR - API process failed to open queues.");
        cs_remove_input_slot();
        cs_exit(1);
    }
    S.msq_in = slot;
}

// Decodes the head of raw (and an INVOKE's function name and data); false
// for an INVOKE whose name does not fit.
static bool cs_decode(void)
{
    const char *p = S.raw;
    for (int i = 0; i < 5; i++) {
        if (!cs_parse_int(p, &S.msgin[i])) break;
        if (*p != '\0') p++;   // one separator
    }
    if (S.msgin[0] != MSLTAPI_INVOKE) return true;
    const char *end = std::strchr(p, '~');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length >= MSLTAPI_FUNCNAME_SIZE) return false;
    std::memcpy(S.funcName, p, length);
    S.funcName[length] = '\0';
    // The parameter data starts at the separator after the name.
    std::snprintf(S.dataBuffer, sizeof S.dataBuffer, "%s", p + length);
    S.dataPos = 0;
    return true;
}

static void cs_clear_message(void)
{
    std::memset(S.msgin, 0, sizeof S.msgin);
    std::memset(S.raw, 0, sizeof S.raw);
    S.funcName[0] = '\0';
    S.dataBuffer[0] = '\0';
    S.dataPos = 0;
}

// Takes a message too long for any slot receive out of the input slot, so
// that it cannot block the slot; false when there is none.
static bool cs_drop_oversized(void)
{
    int qid = msgget(static_cast<key_t>(S.msq_in), 0);
    struct {
        long type;
        char text[1];
    } head;
    if (qid < 0 || msgrcv(qid, &head, sizeof head.text, 0, MSG_NOERROR | IPC_NOWAIT) < 0) return false;
    char line[96];
    std::snprintf(line, sizeof line, "Message longer than %d bytes dropped", MSLOT_TEXT_MAX);
    CS_LOG(line);
    return true;
}

// The next message of the input slot: 0, or minus the receive's errno. The
// receive waits until a message comes (an interrupted wait is resumed), so
// a removed slot ends it at once.
static int cs_get_next_message(void)
{
    if (S.pending) {
        S.pending = false;
        return 0;
    }
    for (;;) {
        cs_clear_message();
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        errno = 0;
        int got = MSltRecv(S.msq_in, 0, -1, text, &length, 0);
        if (got < 0) {
            if (errno == EINTR || errno == ENOMSG) continue;
            if (errno == E2BIG && cs_drop_oversized()) continue;
            return -(errno ? errno : EIO);
        }
        size_t n = std::strlen(text);
        if (n > static_cast<size_t>(MSLTAPI_TEXT_MAX)) {
            char line[96];
            std::snprintf(line, sizeof line, "Message of %zu characters dropped: longer than %d", n, MSLTAPI_TEXT_MAX);
            CS_LOG(line);
            continue;
        }
        std::memcpy(S.raw, text, n + 1);
        if (!cs_decode()) {
            std::string line = "INVOKE dropped: function name longer than " + std::to_string(MSLTAPI_FUNCNAME_SIZE - 1) +
                               " characters: " + std::string(S.raw, std::min<size_t>(n, 200));
            CS_LOG(line.c_str());
            continue;
        }
        return 0;
    }
}

// Terminate step: ends the integrator's part and the log.
static int cs_process_terminate_message(void)
{
    S.apiON = 0;
    cs_remove_input_slot();
    if (S.terminate) S.terminate();
    if (S.log) std::fclose(S.log);
    S.log = nullptr;
    return 1;
}

static int cs_process_input(void)
{
    int rc = cs_get_next_message();
    if (rc < 0) {
        char line[160];
        std::snprintf(line, sizeof line, "%s. Errno: %d", "FATAL ERROR - API queue closed, send failed ", -rc);
        CS_LOG(line);
        CS_LOG_USER("FATAL ERROR - API fatal error occurred for user ");
        return 1;
    }
    switch (S.msgin[0]) {
    case MSLTAPI_INVOKE: {
        CS_LOG("Processing INVOKE");
        int result = S.action(S.funcName, S.msgin[1], S.msgin[2]);
        if (result == 0) return 0;
        const int kind = result == MSLTAPI_SESSION_EXIT ? MSLTAPI_SESSION_EXIT : MSLTAPI_INVOKE;
        char text[MSLTAPI_TEXT_MAX + 1];
        std::snprintf(text, sizeof text, "%d~%d~%d~%d~%d~", kind, S.msgin[1], S.msgin[2], result, 2);
        return cs_send_text(text) != 0 ? 1 : 0;
    }
    case MSLTAPI_EXIT:
        CS_LOG_USER("API process exited by user ");
        if (S.msgin[1] != -1) cs_send_text(S.raw);
        return cs_process_terminate_message();
    case MSLTAPI_SESSION_EXIT:
        CS_LOG("API process recieved SESSION_EXIT message");
        return cs_send_text(S.raw);
    default:
        CS_LOG_USER("FATAL ERROR - API fatal error occurred for user ");
        return 1;
    }
}

// Fatal start-up report: the log (once logging is on) and standard output.
[[noreturn]] static void cs_start_failed(const char *text)
{
    std::printf("%s\n", text);
    CS_LOG(text);
    cs_exit(1);
}

static void cs_open_log(void)
{
    const char *vse = std::getenv("VSE");
    const char *home = std::getenv("HOME");
    std::string path;
    if (vse) path = std::string(vse) + "/log/log.csapi";
    else if (home) path = std::string(home) + "/log.csapi";
    else return;
    int fd = log_open_append(path.c_str(), O_RDWR, 0640);
    if (fd < 0) return;
    S.log = fdopen(fd, "a+");
    if (!S.log) close(fd);
}

// The text system's reports while the locale is set; the warning below
// says what failed, and a fatal report must not end the process.
static void cs_zss_report(int, const char *) {}

void cs_start_api(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("%s: message-slot API process, release %s\n", argv[0], VSE_RELEASE);
        std::printf("All rights reserved.\n");
        cs_exit(1);
    }
    cs_open_log();
    if (!S.init) cs_start_failed("FATAL ERROR - function cs_init_api() not set");
    if (!S.terminate) cs_start_failed("FATAL ERROR - function cs_terminate_api() not set");
    if (!S.args) cs_start_failed("FATAL ERROR - function cs_process_args() not set");
    if (!S.action) cs_start_failed("FATAL ERROR - function cs_process_action_message() not set");
    if (argc < 10) {
        std::printf("Illegal number of arguments passed to application\n");
        CS_LOG("FATAL ERROR - API process passed invalid init. message");
        cs_exit(1);
    }
    S.appName = argv[0];
    S.username = argv[6];
    S.logging = std::atoi(argv[7]);
    S.inputQueue = argv[1];

    // The integrator sees its program name and the arguments from 10 on.
    std::vector<char *> own;
    own.push_back(argv[0]);
    for (int i = 10; i < argc; i++) own.push_back(argv[i]);
    own.push_back(nullptr);
    S.args(static_cast<int>(own.size()) - 1, own.data());

    if (!cs_make_key_file(S.inputQueue) || (S.msq_in = MSltOpen(MSLTAPI_PROJECT_ID, S.inputQueue, 1, 0)) == -1 ||
        (S.msq_out = MSltOpen(MSLTAPI_PROJECT_ID, argv[2], 0, 0)) == -1) {
        CS_LOG("FATAL ERROR - API process failed to open queues.");
        cs_remove_input_slot();
        cs_exit(1);
    }

    S.apiON = S.init();
    if (ZSSsetlocale(argv[8], cs_zss_report) != 0) {
        std::string line = std::string("WARNING Cannot set locale: ") + argv[8];
        CS_LOG(line.c_str());
    }

    char started[MSLTAPI_TEXT_MAX + 2];
    int n = std::snprintf(started, sizeof started, "%d~%s~%s~%d~%s~", MSLTAPI_STARTED, argv[3], argv[4],
                          std::atoi(argv[9]), argv[5]);
    if (n < 0 || n > MSLTAPI_TEXT_MAX || cs_send_text(started) != 0) {
        CS_LOG_USER("FATAL ERROR - API fatal error occurred for user ");
        cs_remove_input_slot();
        cs_exit(1);
    }
    CS_LOG_USER("API process started for user ");

    while (cs_process_input() == 0) {
    }
    S.mode = 1;
    if (S.apiON) cs_process_terminate_message();
    cs_remove_input_slot();
    cs_exit(0);
}

// Takes the next message for cs_get_next_field: 0 with parameter data, 6 on
// a SESSION_EXIT, -1 for another kind (kept for the loop), or the error.
static int cs_field_receive(void)
{
    int rc = cs_get_next_message();
    if (rc < 0) {
        cs_flush_input_queue();
        return rc;
    }
    if (S.msgin[0] == MSLTAPI_SESSION_EXIT) return 6;
    if (S.msgin[0] != MSLTAPI_INVOKE) {
        CS_LOG("Parameter expected; message kept for the loop");
        S.pending = true;
        return -1;
    }
    return 0;
}

static int cs_field_refused(const char *why)
{
    std::string line = std::string("Parameter refused: ") + why;
    CS_LOG(line.c_str());
    cs_flush_input_queue();
    return -1;
}

int cs_get_next_field(char *buffer)
{
    if (!buffer) return -1;
    std::memset(buffer, 0, MSLTAPI_FIELD_SIZE);
    size_t have = 0;
    long chars = 0, want = -1;
    int id = 0;
    for (;;) {
        while (S.dataBuffer[S.dataPos] == '\0') {
            int rc = cs_field_receive();
            if (rc != 0) return rc;
        }
        // An item: "~", the id, "~", the length, "~", the value up to the
        // next "~".
        const char *p = S.dataBuffer + S.dataPos;
        int item_id = 0, length = 0;
        if (*p++ != '~' || !cs_parse_int(p, &item_id) || *p++ != '~' || !cs_parse_int(p, &length) || *p++ != '~')
            return cs_field_refused("malformed item");
        const char *value = p;
        while (*p != '\0' && *p != '~') p += cs_char_bytes(p);
        const size_t bytes = static_cast<size_t>(p - value);
        S.dataPos = static_cast<size_t>(p - S.dataBuffer);
        if (want < 0) {
            if (length < 0 || length >= MSLTAPI_FIELD_SIZE) return cs_field_refused("announced length beyond the buffer");
            id = item_id;
            want = length;
        } else if (item_id != id) {
            return cs_field_refused("piece of another parameter");
        }
        if (have + bytes >= static_cast<size_t>(MSLTAPI_FIELD_SIZE)) return cs_field_refused("value beyond the buffer");
        std::memcpy(buffer + have, value, bytes);
        have += bytes;
        chars += cs_char_count(value, bytes);
        if (chars >= want) return 0;
    }
}

namespace {

// One parameter message being filled: the head, then items.
struct CsParamMessage {
    char text[MSLTAPI_TEXT_MAX + 1];
    size_t head = 0, used = 0;

    bool has_items() const { return used > head; }
    int send()
    {
        text[used] = '\0';
        int rc = cs_send_text(text);
        used = head;
        return rc;
    }
    void append(const char *bytes, size_t n)
    {
        std::memcpy(text + used, bytes, n);
        used += n;
        text[used] = '\0';
    }
};

// The conversion letters of format for count values; false for a bad or
// missing one.
bool cs_param_kinds(const char *format, int count, std::string *kinds)
{
    const char *p = format;
    for (int i = 0; i < count; i++) {
        p = p ? std::strchr(p, '%') : nullptr;
        if (!p) return false;
        p++;
        while (*p != '\0' && std::strchr("-+ #0123456789.l", *p)) p++;
        if (*p == '\0' || !std::strchr("dcfs", *p)) return false;
        kinds->push_back(*p++);
    }
    return true;
}

}  // namespace

// A string item, continued in further messages (head repeated) when it does
// not fit; a message is kept below MSLTAPI_TEXT_MAX bytes.
static int cs_handle_string(CsParamMessage &m, int id, const char *s)
{
    size_t bytes = 0;
    long chars = 0;
    while (s[bytes] != '\0' && chars < MSLTAPI_STRING_MAX) {
        bytes += cs_char_bytes(s + bytes);
        chars++;
    }
    char prefix[48];
    const size_t prefix_length = static_cast<size_t>(std::snprintf(prefix, sizeof prefix, "~%d~%ld~", id, chars));
    size_t at = 0;
    for (;;) {
        const size_t next = at < bytes ? cs_char_bytes(s + at) : 0;
        if (m.has_items() && m.used + prefix_length + next >= static_cast<size_t>(MSLTAPI_TEXT_MAX)) {
            if (int rc = m.send()) return rc;
        }
        m.append(prefix, prefix_length);
        while (at < bytes) {
            size_t n = cs_char_bytes(s + at);
            if (m.used + n >= static_cast<size_t>(MSLTAPI_TEXT_MAX)) break;
            m.append(s + at, n);
            at += n;
        }
        if (at >= bytes) return 0;
        if (int rc = m.send()) return rc;
    }
}

int cs_send_params(int id1, int id2, int count, const char *format, ...)
{
    std::string kinds;
    if (count < 0 || !cs_param_kinds(format, count, &kinds)) return 1;
    CsParamMessage m;
    m.head = m.used = static_cast<size_t>(
        std::snprintf(m.text, sizeof m.text, "%d~%d~%d~%d~%d", MSLTAPI_INVOKE, id1, id2, count, 2));
    if (count == 0) return m.send();
    va_list ap;
    va_start(ap, format);
    int rc = 0;
    for (char kind : kinds) {
        const int id = va_arg(ap, int);
        char item[400];
        int n = 0;
        if (kind == 's') {
            const char *s = va_arg(ap, const char *);
            if ((rc = cs_handle_string(m, id, s ? s : "")) != 0) break;
            continue;
        }
        if (kind == 'd') {
            int v = va_arg(ap, int);
            char value[16];
            int length = std::snprintf(value, sizeof value, "%d", v);
            n = std::snprintf(item, sizeof item, "~%d~%d~%d", id, length, v);
        } else if (kind == 'c') {
            int c = va_arg(ap, int);
            n = std::snprintf(item, sizeof item, "~%d~%d~%c", id, 1, c);
        } else {
            double v = va_arg(ap, double);
            char value[360];
            int length = std::snprintf(value, sizeof value, "%f", v);
            if (length < 0 || length >= static_cast<int>(sizeof value)) length = static_cast<int>(sizeof value) - 1;
            n = std::snprintf(item, sizeof item, "~%d~%d~%.*s", id, length, length, value);
        }
        if (n < 0) n = 0;
        if (static_cast<size_t>(n) >= sizeof item) n = static_cast<int>(sizeof item) - 1;
        if (m.used + static_cast<size_t>(n) > static_cast<size_t>(MSLTAPI_TEXT_MAX)) {
            if ((rc = m.send()) != 0) break;
        }
        m.append(item, static_cast<size_t>(n));
    }
    va_end(ap);
    if (rc == 0 && m.has_items()) rc = m.send();
    return rc;
}
