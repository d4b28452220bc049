// The login protocol: the request block a client sends to a host's login
// daemon (user, password, action, command, release) and the daemon's
// response block, their buffered send and receive primitives on a TCP
// socket, the table of password transformations (crypt methods), the choice
// of the daemon's port, and the client entry `VornLogin`.
//
// Invariants: integers travel most significant byte first, strings as their
// bytes and one zero byte; a receive never writes past the caller's size
// (an over-long string fails the call). Clear passwords live only in
// buffers that are wiped after use and are never logged.
#pragma once

#include <cstdint>

struct VlConnection {
    int socket;
    char buffer[512];
    char *next;            // first unread byte in buffer
    int avail;             // unread bytes from next on
    int protocol;          // protocol number of the request tag
    int16_t peer_version;
    char user[257];
    char password[65];
    int timeout;           // seconds per send or receive; 0 or less: no limit
    // Receives fail once this moment (steady clock, milliseconds, as
    // vl_now_ms gives it) has passed, however the bytes trickle in: the
    // bound of a whole request. 0: none.
    int64_t deadline_ms;
};

// The steady clock of deadline_ms.
int64_t vl_now_ms(void);

inline constexpr const char VL_LOGIN_TAG[] = "VorNLogin";
inline constexpr int VL_PROTOCOL_VERSION = 1;
// Buffers of transformed user names and passwords.
inline constexpr int VL_CRYPT_BUFFER = 2048;

enum VlAction : int { VL_ACTION_VERIFY = 0, VL_ACTION_START = 1 };
enum VlResponseCode : int {
    VL_OK = 0,
    VL_AUTH_FAILURE = 3,
    VL_PASSWORD_STATE = 4,
    VL_ILLEGAL = 6,
    VL_COMM_FAILURE = 7,
};

// Field order of the two blocks, for readers of this header; the wire form
// is written and read field by field by the block functions below.
struct VlRequestBlock {
    const char *tag;
    uint16_t version, length, method;
    const char *user, *password;
    uint16_t action;
    const char *command, *release;
};
struct VlResponseBlock {
    uint16_t version, length, code;
    const char *text;
};

typedef int (*VlCryptFunction)(const char *source, char *destination, int size);
struct VlCryptMethod {
    int method;
    VlCryptFunction encrypt;
    VlCryptFunction decrypt;
};
extern const VlCryptMethod CryptTable[];

int VLVornEncrypt(const char *source, char *destination, int size);
int VLVornDecrypt(const char *source, char *destination, int size);
int VLSimpleEncrypt(const char *source, char *destination, int size);
int VLSimpleDecrypt(const char *source, char *destination, int size);
int VLCipherEncrypt(const char *source, char *destination, int size);
int VLCipherDecrypt(const char *source, char *destination, int size);

// The 64-digit login cipher key of the installation ("" when none is set;
// method 3 is then refused). Read once from the installation's key file.
const char *GetBlockCipherSecretKey(void);

// Primitives: 0, or -1 (logged, network error code 3).
int SendString(VlConnection *conn, const char *text);
int SendShort(VlConnection *conn, int value);
int SendInt(VlConnection *conn, int32_t value);
int SendRequestTag(VlConnection *conn, const char *tag);
int RecvString(VlConnection *conn, char *buffer, int size);
int RecvShort(VlConnection *conn, int16_t *value);
int RecvInt(VlConnection *conn, int32_t *value);
int RecvRequestTag(VlConnection *conn, char *buffer, int size);
int RecvBytes(VlConnection *conn, int wanted);
int DiscardBytes(VlConnection *conn, int count);

int SendVLRequestBlock(VlConnection *conn, const char *user, const char *password, int action,
                       const char *command);
int RecvVLRequestBlock(VlConnection *conn, char *user, int user_size, char *password,
                       int password_size, int *action, char *command, int command_size,
                       char *release, int release_size);
int SendVLResponseBlock(VlConnection *conn, int code, const char *text);
int RecvVLResponseBlock(VlConnection *conn, int *code, char *text, int text_size);

const VlCryptMethod *GetCryptMethod(int method);
int VLDecrypt(const char *source, char *destination, int size, int method);

int DetermineDaemonPort(int kind, int port);
const char *GetServiceName(int kind);

// Action 0: 0 when the login is valid; action 1: the connected socket that
// now carries the started command. -1 on failure with code and message.
int VornLogin(const char *host, int port, const char *user, const char *password, int action,
              const char *command, int *code, char *message, int message_size);

// Overwrites a buffer that held a secret so that the compiler keeps the stores.
void vl_wipe(void *buffer, int size);
