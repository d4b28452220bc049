// The login protocol's blocks and primitives and the login client.
//
// A connection buffers received bytes in its 512-byte buffer; sends go out
// whole, in a loop. The client transforms user and password with method 1
// (the password scrambler); the daemon accepts methods 1 to 3.
#include "lib/nw_1/login.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/sock.h"
#include "lib/security/scramble.h"
#include "lib/security/twofish.h"

// Carries a login from client to daemon and back over a buffered TCP connection. VornLogin picks
// the port, connects, sends the request block and reads the response; RecvVLRequestBlock and
// SendVLResponseBlock are the daemon's half of that exchange. Both halves rest on primitives that
// share one VlConnection, where next and avail mark the unread bytes and the socket is asked for
// more only when too few are left. User and password pass through the CryptTable row that the
// block's method number selects. VlSecret buffers are cleared through vl_wipe, whose volatile
// stores the compiler may not drop.
void vl_wipe(void *buffer, int size)
{
    volatile char *p = static_cast<volatile char *>(buffer);
    for (int i = 0; i < size; ++i)
        p[i] = 0;
}

namespace {
// A stack buffer that holds a transformed or clear secret.
template <int N>
struct VlSecret {
    char text[N] = {};
    // The destructor runs on each way out of the owning function, so early error returns need no
    // wipe of their own.
    ~VlSecret() { vl_wipe(text, N); }
};
}  // namespace

// ------------------------------------------------------------ crypt methods

int VLVornEncrypt(const char *source, char *destination, int size)
{
    (void)size;
    // The crypt functions answer 1 for success and 0 for failure, so the 0 that vorn_encrypt gives
    // on success is turned round here.
    return vorn_encrypt(source, destination) == 0 ? 1 : 0;
}

int VLVornDecrypt(const char *source, char *destination, int size)
{
    // A scrambled text has a fixed length; a longer one is not ours.
    if (std::strlen(source) > static_cast<size_t>(VORN_CRYPT_LENGTH))
        return 0;
    // Decrypting goes into a local buffer sized for the longest body, because the caller's buffer
    // may be smaller; the text is copied only once it is known to fit with its zero byte.
    VlSecret<VORN_CRYPT_BODY + 1> clear;
    vorn_decrypt(source, clear.text);
    size_t n = std::strlen(clear.text);
    if (size <= 0 || n + 1 > static_cast<size_t>(size))
        return 0;
    std::memcpy(destination, clear.text, n + 1);
    return 1;
}

static int vl_shift(const char *source, char *destination, int size, int delta)
{
    // Adds delta to each byte and keeps room for the zero byte throughout. With "ab", delta 1 and
    // size 3 the result is "bc"; with size 2 the second byte is refused, because 1 + 1 >= 2. After
    // a refusal the destination may hold bytes without a terminator, so the caller must not read
    // it as a string.
    int i = 0;
    for (; source[i]; ++i) {
        if (i + 1 >= size)
            return 0;
        destination[i] = static_cast<char>(static_cast<unsigned char>(source[i]) + delta);
    }
    // Reached with i >= size only for an empty source and a size of 0 or less, where not even the
    // zero byte has room.
    if (i >= size)
        return 0;
    destination[i] = '\0';
    return 1;
}

int VLSimpleEncrypt(const char *source, char *destination, int size) { return vl_shift(source, destination, size, 1); }
int VLSimpleDecrypt(const char *source, char *destination, int size) { return vl_shift(source, destination, size, -1); }

int VLCipherEncrypt(const char *source, char *destination, int size)
{
    const char *key = GetBlockCipherSecretKey();
    // An empty key means no usable key file was read, so the method fails here instead of running
    // the cipher with no key.
    if (!*key)
        return 0;
    return BlockCipherEncrypt(source, destination, size, key) >= 0 ? 1 : 0;
}

int VLCipherDecrypt(const char *source, char *destination, int size)
{
    const char *key = GetBlockCipherSecretKey();
    if (!*key)
        return 0;
    return BlockCipherDecrypt(source, destination, size, key) >= 0 ? 1 : 0;
}

// The method number is the value that travels in the request block, so a row may move but must
// keep its number. The row with method 0 ends the table for GetCryptMethod; a new row goes before
// it.
const VlCryptMethod CryptTable[] = {
    {.method = 1, .encrypt = VLVornEncrypt, .decrypt = VLVornDecrypt},
    {.method = 2, .encrypt = VLSimpleEncrypt, .decrypt = VLSimpleDecrypt},
    {.method = 3, .encrypt = VLCipherEncrypt, .decrypt = VLCipherDecrypt},
    {.method = 0, .encrypt = nullptr, .decrypt = nullptr},
};

// The key is an installation setting: the file lib/login.key below the
// root, four pieces of 16 hexadecimal digits (one per line, or joined).
// Nothing is compiled in; a missing or malformed file leaves the key empty.
const char *GetBlockCipherSecretKey(void)
{
    static char key[65];
    static bool first_time = true;
    if (!first_time)
        return key;
    // The flag is set before the file is tried, so a failed attempt is final for the process: a
    // key file installed later is seen only after a restart.
    first_time = false;
    const char *root = get_vse();
    if (!root || !*root)
        return key;
    std::string path = std::string(root) + "/lib/login.key";
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return key;
    char piece[128];
    int have = 0;
    bool bad = false;
    // Digits are collected across lines until 64 are held, so four lines of 16 and one line of 64
    // give the same key. A line longer than the piece buffer is simply continued by the next
    // fgets.
    while (have < 64 && std::fgets(piece, sizeof piece, f)) {
        for (char *p = piece; *p && *p != '\n' && *p != '\r'; ++p) {
            // A 65th character on the line that completes the key, or anything but a hexadecimal
            // digit, even a blank, spoils the whole file. Lines after the complete key are not
            // read.
            if (have >= 64 || !std::isxdigit(static_cast<unsigned char>(*p))) {
                bad = true;
                break;
            }
            key[have++] = *p;
        }
        if (bad)
            break;
    }
    vl_wipe(piece, sizeof piece);
    std::fclose(f);
    // A short file leaves its digits in the static key, so they are wiped; callers then see the
    // empty string and refuse method 3, never a partial key.
    if (bad || have != 64) {
        vl_wipe(key, sizeof key);
        log_mesg(__FILE__, __LINE__, "GetCryptMethod", 0, "login cipher key file %s is not usable",
                 path.c_str());
    }
    return key;
}

const VlCryptMethod *GetCryptMethod(int method)
{
    // The loop stops at the 0 row before comparing it, so a received method number of 0 yields
    // null like any unknown one.
    for (const VlCryptMethod *m = CryptTable; m->method; ++m)
        if (m->method == method)
            return m;
    return nullptr;
}

int VLDecrypt(const char *source, char *destination, int size, int method)
{
    // The result follows the crypt functions, 1 for success and 0 for failure, unlike the
    // primitives below with their 0 and -1.
    const VlCryptMethod *m = GetCryptMethod(method);
    if (!m) {
        log_mesg(__FILE__, __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", method);
        return 0;
    }
    return m->decrypt(source, destination, size);
}

// --------------------------------------------------------------- primitives

static int vl_send(VlConnection *conn, const void *data, int count)
{
    // Sends all of count or fails. SockSend already loops until everything is out, so with a
    // time-out one pass is enough; the plain send may take only part, and the loop then goes on
    // with the rest.
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        int timed_out = 0, n;
        if (conn->timeout > 0) {
            n = SockSend(conn->socket, p, count, conn->timeout, &timed_out);
        } else {
            // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error here;
            // otherwise SIGPIPE would by default end the process.
            n = static_cast<int>(send(conn->socket, p, static_cast<size_t>(count), MSG_NOSIGNAL));
            if (n < 0 && errno == EINTR)
                continue;
        }
        if (n <= 0) {
            int error = errno;
            log_mesg(__FILE__, __LINE__, "VornLogin", 0, "send() failed, %s (%d)",
                     timed_out ? "operation timed out" : "no timeout", error);
            nw_seterror(3);
            return -1;
        }
        p += n;
        count -= n;
    }
    return 0;
}

int SendString(VlConnection *conn, const char *text)
{
    // The + 1 sends the terminating zero byte too, since it is the only mark by which RecvString
    // finds the end.
    return vl_send(conn, text, static_cast<int>(std::strlen(text) + 1));
}
int SendRequestTag(VlConnection *conn, const char *tag) { return SendString(conn, tag); }

int SendShort(VlConnection *conn, int value)
{
    // Only the low 16 bits are sent, high byte first: 7150 is 0x1BEE and goes out as 0x1B, 0xEE.
    // Callers check the range beforehand where it matters, as the block lengths do.
    unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return vl_send(conn, b, 2);
}

int SendInt(VlConnection *conn, int32_t value)
{
    // The shifts work on the unsigned value, so a negative number travels as its two's complement
    // bytes, which RecvInt puts together again.
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return vl_send(conn, b, 4);
}

int64_t vl_now_ms(void)
{
    struct timespec t;
    // The monotonic clock does not jump when the system time is set, so a deadline stays where it
    // was put. A reading of 12 s and 345678901 ns becomes 12345.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int RecvBytes(VlConnection *conn, int wanted)
{
    // Makes one receive and appends what arrives, which may be less than wanted; callers loop if
    // they need more. They call it only while the buffer is not full of unread bytes, since
    // otherwise room would be 0 and the receive would count as a failure.
    if (conn->avail == 0 || !conn->next)
        conn->next = conn->buffer;
    int used_end = static_cast<int>(conn->next - conn->buffer) + conn->avail;
    // Unread bytes move to the front only when they touch the end of the buffer. With next at
    // offset 511 and avail 1, used_end is 512; after the move the byte is at offset 0 and 511
    // bytes are free.
    if (used_end >= static_cast<int>(sizeof conn->buffer)) {
        std::memmove(conn->buffer, conn->next, static_cast<size_t>(conn->avail));
        conn->next = conn->buffer;
        used_end = conn->avail;
    }
    int room = static_cast<int>(sizeof conn->buffer) - used_end;
    if (wanted > room)
        wanted = room;
    int timed_out = 0, n;
    // The wait: the connection's time-out, shortened to what is left
    // before its deadline (whole seconds, rounded up).
    int timeout = conn->timeout > 0 ? conn->timeout : -1;
    // Rounding up keeps a remainder from becoming 0 too soon: 1500 ms left give 2 seconds, 1 ms
    // gives 1. Only a deadline that has passed gives 0, because a connection time-out of 0 was
    // already turned into -1.
    if (conn->deadline_ms > 0) {
        int64_t left = conn->deadline_ms - vl_now_ms();
        int seconds = left <= 0 ? 0 : int((left + 999) / 1000);
        if (timeout < 0 || seconds < timeout)
            timeout = seconds;
    }
    if (timeout == 0) {
        timed_out = 1;
        n = -1;
        errno = ETIMEDOUT;
    } else if (timeout > 0) {
        // The last argument 0 makes SockRecv return after the first bytes; asking for the full
        // amount would block, as RecvString requests a whole buffer for a string of unknown
        // length.
        n = SockRecv(conn->socket, conn->buffer + used_end, wanted, timeout, &timed_out, 0);
    } else {
        do
            n = static_cast<int>(recv(conn->socket, conn->buffer + used_end, static_cast<size_t>(wanted), 0));
        while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
        // A return of 0 is the peer's end of data and sets no errno, so 0 is logged instead of a
        // stale value.
        int error = n == 0 ? 0 : errno;
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "recv() failed, %s (%d)",
                 timed_out ? "operation timed out" : "no timeout", error);
        nw_seterror(3);
        // Bytes that were still unread are dropped too, so a failed receive ends the use of the
        // connection's data.
        conn->avail = 0;
        return -1;
    }
    conn->avail += n;
    return 0;
}

static int vl_need(VlConnection *conn, int count)
{
    // One receive may bring too little. With next at offset 509 and avail 1, a need of 4 first
    // gets at most the 2 bytes up to the buffer's end; the next round moves the data forward and
    // fetches the last one.
    while (conn->avail < count)
        if (RecvBytes(conn, count - conn->avail) < 0)
            return -1;
    return 0;
}

int RecvShort(VlConnection *conn, int16_t *value)
{
    if (vl_need(conn, 2) < 0)
        return -1;
    const unsigned char *p = reinterpret_cast<unsigned char *>(conn->next);
    *value = static_cast<int16_t>((p[0] << 8) | p[1]);
    conn->next += 2;
    conn->avail -= 2;
    return 0;
}

int RecvInt(VlConnection *conn, int32_t *value)
{
    if (vl_need(conn, 4) < 0)
        return -1;
    const unsigned char *p = reinterpret_cast<unsigned char *>(conn->next);
    *value = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                  (uint32_t(p[2]) << 8) | p[3]);
    conn->next += 4;
    conn->avail -= 4;
    return 0;
}

// A string that does not fit the caller's size fails the call; the bytes
// already taken are gone, so the connection is of no further use.
int RecvString(VlConnection *conn, char *buffer, int size)
{
    for (int i = 0;; ++i) {
        if (conn->avail == 0 && RecvBytes(conn, static_cast<int>(sizeof conn->buffer)) < 0)
            return -1;
        // The zero byte counts towards size: with size 5, "abcd" fits, while "abcde" fails at i =
        // 5 and leaves "abcd" in the buffer.
        if (i >= size) {
            log_mesg(__FILE__, __LINE__, "VornLogin", 0, "received string longer than %d bytes", size);
            nw_seterror(3);
            if (size > 0)
                buffer[size - 1] = '\0';
            return -1;
        }
        char c = *conn->next++;
        --conn->avail;
        buffer[i] = c;
        if (c == '\0')
            return 0;
    }
}

int RecvRequestTag(VlConnection *conn, char *buffer, int size) { return RecvString(conn, buffer, size); }

int DiscardBytes(VlConnection *conn, int count)
{
    while (count > 0) {
        if (conn->avail == 0 && RecvBytes(conn, count < 512 ? count : 512) < 0)
            return -1;
        // Takes no more than count, so bytes of a following item that are already buffered stay
        // for the next receive.
        int take = conn->avail < count ? conn->avail : count;
        conn->next += take;
        conn->avail -= take;
        count -= take;
    }
    return 0;
}

// ------------------------------------------------------------------- blocks

int SendVLRequestBlock(VlConnection *conn, const char *user, const char *password, int action,
                       const char *command)
{
    VlSecret<VL_CRYPT_BUFFER> tuser, tpassword;
    const VlCryptMethod *m = GetCryptMethod(1);
    if (!m->encrypt(user, tuser.text, VL_CRYPT_BUFFER) ||
        !m->encrypt(password, tpassword.text, VL_CRYPT_BUFFER)) {
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "Encryption failure");
        return -1;
    }
    // The length covers what follows the length field: four strings with their zero bytes and the
    // two shorts for method and action, hence the 8. It must stay within the 16 bits that
    // SendShort transmits.
    const char *release = get_release();
    size_t length = std::strlen(tuser.text) + std::strlen(tpassword.text) + std::strlen(command) +
                    std::strlen(release) + 8;
    if (length > 0xFFFF) {
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "request block too long (%zu bytes)", length);
        return -1;
    }
    // The order is the wire format and must match RecvVLRequestBlock, which starts at the version;
    // the daemon has to take the tag off beforehand. The 1 after the length must name the same row
    // as GetCryptMethod(1) above.
    if (SendRequestTag(conn, VL_LOGIN_TAG) < 0 || SendShort(conn, VL_PROTOCOL_VERSION) < 0 ||
        SendShort(conn, static_cast<int>(length)) < 0 || SendShort(conn, 1) < 0 ||
        SendString(conn, tuser.text) < 0 || SendString(conn, tpassword.text) < 0 ||
        SendShort(conn, action) < 0 || SendString(conn, command) < 0 || SendString(conn, release) < 0)
        return -1;
    return 0;
}

static int vl_check_version(VlConnection *conn, int16_t version, int16_t length, bool daemon_side)
{
    if (version == VL_PROTOCOL_VERSION)
        return 0;
    if (daemon_side)
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "Protocol mismatch (client: %d, daemon %d)",
                 version, VL_PROTOCOL_VERSION);
    else
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "Protocol mismatch (client: %d, daemon %d)",
                 VL_PROTOCOL_VERSION, version);
    // The cast restores lengths above 32767: 40000 arrives in the int16_t as -25536 and becomes
    // 40000 again. The return is -1 whether or not the rest of the block could be drained.
    DiscardBytes(conn, static_cast<uint16_t>(length));
    return -1;
}

int RecvVLRequestBlock(VlConnection *conn, char *user, int user_size, char *password,
                       int password_size, int *action, char *command, int command_size,
                       char *release, int release_size)
{
    int16_t version, length, method, act;
    if (RecvShort(conn, &version) < 0 || RecvShort(conn, &length) < 0)
        return -1;
    if (vl_check_version(conn, version, length, true) < 0)
        return -1;
    VlSecret<VL_CRYPT_BUFFER> tuser, tpassword;
    if (RecvShort(conn, &method) < 0 || RecvString(conn, tuser.text, VL_CRYPT_BUFFER) < 0 ||
        RecvString(conn, tpassword.text, VL_CRYPT_BUFFER) < 0 || RecvShort(conn, &act) < 0 ||
        RecvString(conn, command, command_size) < 0 || RecvString(conn, release, release_size) < 0)
        return -1;
    *action = act;
    if (!GetCryptMethod(method)) {
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "Unknown crypt-method %d", method);
        return -1;
    }
    if (!VLDecrypt(tuser.text, user, user_size, method) ||
        !VLDecrypt(tpassword.text, password, password_size, method)) {
        // The password may already be decrypted, or partly written, when this fails, so the output
        // is cleared. After success the caller holds the clear password and has to wipe it.
        vl_wipe(password, password_size);
        return -1;
    }
    return 0;
}

int SendVLResponseBlock(VlConnection *conn, int code, const char *text)
{
    // Two bytes for the code and one for the text's zero byte.
    size_t length = std::strlen(text) + 3;
    if (length > 0xFFFF)
        return -1;
    if (SendShort(conn, VL_PROTOCOL_VERSION) < 0 || SendShort(conn, static_cast<int>(length)) < 0 ||
        SendShort(conn, code) < 0 || SendString(conn, text) < 0)
        return -1;
    return 0;
}

int RecvVLResponseBlock(VlConnection *conn, int *code, char *text, int text_size)
{
    int16_t version, length, value;
    if (RecvShort(conn, &version) < 0 || RecvShort(conn, &length) < 0)
        return -1;
    if (vl_check_version(conn, version, length, false) < 0)
        return -1;
    if (RecvShort(conn, &value) < 0 || RecvString(conn, text, text_size) < 0)
        return -1;
    *code = value;
    return 0;
}

// -------------------------------------------------------------------- ports

const char *GetServiceName(int kind) { return kind == 4 ? "VornASM" : "VornLogin"; }

int DetermineDaemonPort(int kind, int port)
{
    // An explicit port wins, then the system's service entry, then a built-in default. For kind 2
    // without a service entry, as VornLogin asks, that is 7150. The entry holds the port in
    // network byte order, hence ntohs.
    if (port > 0)
        return port;
    if (struct servent *s = cached_getservbyname(GetServiceName(kind), "tcp"))
        return ntohs(static_cast<uint16_t>(s->s_port));
    if (kind == 2 || kind == 3)
        return 7150;
    if (kind == 4)
        return 7250;
    return 512;
}

// ------------------------------------------------------------------- client

static void vl_message(char *message, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static void vl_message(char *message, int size, const char *format, ...)
{
    if (!message || size <= 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, static_cast<size_t>(size), format, ap);
    va_end(ap);
}

int VornLogin(const char *host, int port, const char *user, const char *password, int action,
              const char *command, int *code, char *message, int message_size)
{
    if (action != VL_ACTION_VERIFY && action != VL_ACTION_START) {
        log_mesg(__FILE__, __LINE__, "VornLogin", 0, "Illegal action code (%d)", action);
        vl_message(message, message_size, "Illegal action code");
        *code = VL_ILLEGAL;
        return -1;
    }
    port = DetermineDaemonPort(2, port);
    char *name = const_cast<char *>(host);
    // The port is passed negated so that sock_port takes it as it is and looks up no service.
    // SockTcpConnect may replace name with an allocated one even when the connection then fails,
    // so it is freed before fd is tested.
    int fd = SockTcpConnect(&name, nullptr, -port, SOCK_OPT_HOSTNAME | SOCK_OPT_RETRY, -1);
    if (name != host)
        mal_free(name);
    if (fd < 0) {
        nw_seterror(3);
        vl_message(message, message_size, "Could not setup socket connection to port: %d", port);
        *code = VL_COMM_FAILURE;
        return -1;
    }
    // Zero initialisation sets no time-out and no deadline, so the exchange waits as long as the
    // daemon takes; it also leaves next null, which RecvBytes handles.
    VlConnection conn{};
    conn.socket = fd;
    if (SendVLRequestBlock(&conn, user, password, action, command ? command : "") < 0) {
        nw_seterror(3);
        vl_message(message, message_size, "Could not send request block");
        *code = VL_COMM_FAILURE;
        close(fd);
        return -1;
    }
    int answer = VL_COMM_FAILURE;
    char text[1024] = "";
    if (RecvVLResponseBlock(&conn, &answer, text, sizeof text) < 0) {
        nw_seterror(3);
        vl_message(message, message_size, "Could not recv response block");
        *code = VL_COMM_FAILURE;
        close(fd);
        return -1;
    }
    // The daemon's text is passed as an argument, not as the format, so a percent sign in it is
    // harmless. The caller gets it on success as well.
    vl_message(message, message_size, "%s", text);
    *code = answer;
    if (answer != VL_OK) {
        nw_seterror(answer == VL_AUTH_FAILURE ? 2 : 3);
        close(fd);
        return -1;
    }
    // After a start the open socket belongs to the caller, who must close it; a verification has
    // no more use for the connection.
    if (action == VL_ACTION_START)
        return fd;
    close(fd);
    return 0;
}
