// Passwords and ciphers for 4GL programs.
//
// cmp.password asks the login chain's user check (the pluggable
// authentication service first, then the stored hash); verify.user.password
// deciphers the text with the login key and asks the login daemon of this
// host, with a time-out on every step so that a dead daemon does not hold
// the VM. Verified users are cached by user name with the SHA-1 digest of
// the enciphered text that was accepted.
#include "mir/mir/bi_passwd.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/passwd.h"
#include "lib/mb/zss.h"
#include "lib/nw_1/login.h"
#include "lib/nw_1/sock.h"
#include "lib/security/scramble.h"
#include "lib/security/sha1.h"
#include "lib/security/twofish.h"
#include "mir/mir/value.h"

int verify_daemon_calls;

namespace {

constexpr size_t PWD_USER_MAX = 32;
constexpr size_t PWD_CLEAR_MAX = 256;
constexpr int PWD_MESSAGE = 256;

// A text argument copied into a buffer that is wiped when it goes.
struct Secret {
    std::vector<char> bytes;
    size_t length = 0;
    bool too_long = false;
    Secret(int argc, int k, size_t limit)
    {
        char *text = nullptr;
        int n = 0;
        if (k <= argc && get_sval(vm_arg(k), &text, &n, 1) == 0 && text) length = strnlen(text, size_t(n > 0 ? n : 0));
        too_long = length > limit;
        if (too_long) length = 0;
        bytes.assign(length + 1, '\0');
        if (length) std::memcpy(bytes.data(), text, length);
        // The copy in the string work area is not needed any more.
        if (text && n > 0) vl_wipe(text, n);
    }
    ~Secret() { vl_wipe(bytes.data(), int(bytes.size())); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    const char *c_str() const { return bytes.data(); }
};

int pwd_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

struct VerifiedUser {
    unsigned char digest[20];
    time_t when;
};
// The verified users by name: created on first use, kept for the VM.
std::unordered_map<std::string, VerifiedUser> *UserPwdHashTable;

std::unordered_map<std::string, VerifiedUser> &verify_cache()
{
    if (!UserPwdHashTable) UserPwdHashTable = new std::unordered_map<std::string, VerifiedUser>;
    return *UserPwdHashTable;
}

void verify_digest(const char *text, size_t n, unsigned char out[20])
{
    SecureHash h;
    SecureHash_Initialize(&h);
    SecureHash_AddData(&h, text, n);
    std::memcpy(out, SecureHash_ComputeOutput(&h), 20);
}

// The login daemon of this host checks user and password: 0 accepted, else
// -1 with the daemon's (or the connection's) text in message.
int verify_ask_daemon(const char *user, const char *password, char *message, int size)
{
    ++verify_daemon_calls;
    int port = DetermineDaemonPort(2, 0);
    char *host = const_cast<char *>("localhost");
    int fd = SockTcpConnect(&host, nullptr, -port, 0, VERIFY_DAEMON_TIMEOUT);
    if (fd < 0) {
        std::snprintf(message, size_t(size), "Could not setup socket connection to port: %d", port);
        return -1;
    }
    VlConnection conn{};
    conn.socket = fd;
    conn.timeout = VERIFY_DAEMON_TIMEOUT;
    int code = VL_COMM_FAILURE;
    int rc = -1;
    if (SendVLRequestBlock(&conn, user, password, VL_ACTION_VERIFY, "") < 0)
        std::snprintf(message, size_t(size), "Could not send request block");
    else if (RecvVLResponseBlock(&conn, &code, message, size) < 0)
        std::snprintf(message, size_t(size), "Could not recv response block");
    else
        rc = code == VL_OK ? 0 : -1;
    vl_wipe(conn.buffer, int(sizeof conn.buffer));
    vl_wipe(conn.password, int(sizeof conn.password));
    close(fd);
    return rc;
}

// The destination string of the cipher built-ins: its data and size.
bool pwd_destination(int argc, int k, char **data, int32_t *size)
{
    VmValueCell *c = k <= argc ? vm_arg(k) : nullptr;
    if (!c || !(c->flags & SYM_STRING) || !c->value.p.data) {
        *data = nullptr;
        *size = 0;
        return false;
    }
    return get_adrs_and_size(c, data, size) == 0;
}

// Runs a cipher helper into the destination: its result. The helper checks
// the destination's size before it writes anything.
int pwd_cipher(int argc, int (*cipher)(const char *, char *, int, const char *), const char *key)
{
    Secret text(argc, 1, SIZE_MAX);
    char *out;
    int32_t size;
    if (!pwd_destination(argc, 2, &out, &size)) out = nullptr, size = 0;
    char spare[1];
    return pwd_long(cipher(text.c_str(), out ? out : spare, out ? size : 0, key ? key : ""));
}

}  // namespace

void verify_cache_clear(void) { verify_cache().clear(); }

int vis_cmp_password(int argc)
{
    Secret user(argc, 1, PWD_USER_MAX);
    Secret clear(argc, 2, PWD_CLEAR_MAX);
    if (user.too_long || clear.too_long || !user.length) return pwd_long(1);
    return pwd_long(authenticate_user(user.c_str(), clear.c_str()) == 0 ? 0 : 1);
}

int vis_crypt_password(int argc)
{
    Secret clear(argc, 1, PWD_CLEAR_MAX);
    char scrambled[VORN_CRYPT_LENGTH + 1] = "";
    if (clear.too_long || clear.length >= VORN_CRYPT_LENGTH || vorn_encrypt(clear.c_str(), scrambled) != 0)
        scrambled[0] = '\0';
    s_assign_top(scrambled, -1);
    return 3;
}

int vis_is_password_ok(int argc)
{
    Secret clear(argc, 1, PWD_CLEAR_MAX);
    Secret scrambled(argc, 2, PWD_CLEAR_MAX);
    if (clear.too_long || scrambled.too_long || clear.length >= VORN_CRYPT_LENGTH || scrambled.length < 1 ||
        scrambled.length > VORN_CRYPT_LENGTH)
        return pwd_long(0);
    char back[VORN_CRYPT_BODY + 2] = "";
    vorn_decrypt(scrambled.c_str(), back);
    int same = std::strcmp(back, clear.c_str()) == 0;
    vl_wipe(back, int(sizeof back));
    return pwd_long(same ? 1 : 0);
}

int vis_change_password(int argc)
{
    Secret old_password(argc, 1, PWD_CLEAR_MAX);
    Secret new_password(argc, 2, PWD_CLEAR_MAX);
    if (old_password.too_long || !ZSSisASCII(old_password.c_str(), int(old_password.length))) return pwd_long(-3);
    if (new_password.too_long || !ZSSisASCII(new_password.c_str(), int(new_password.length))) return pwd_long(-4);
    return pwd_long(HAL_change_password());
}

int vis_change_password_supported(int) { return pwd_long(HAL_change_password_supported()); }

int vis_verify_user_pwd(int argc)
{
    Secret user(argc, 1, PWD_USER_MAX);
    Secret enciphered(argc, 2, SIZE_MAX);
    if (user.too_long || !user.length) return pwd_long(0);

    unsigned char digest[20];
    verify_digest(enciphered.c_str(), enciphered.length, digest);
    auto &cache = verify_cache();
    std::string name = user.c_str();
    time_t now = std::time(nullptr);
    auto hit = cache.find(name);
    if (hit != cache.end()) {
        bool fresh = now >= hit->second.when && now - hit->second.when < VERIFY_CACHE_SECONDS;
        if (fresh && std::memcmp(hit->second.digest, digest, sizeof digest) == 0) return pwd_long(1);
        cache.erase(hit);
    }

    int size = int(enciphered.length / 2 + 1);
    std::vector<char> clear(size_t(size), '\0');
    int rc = BlockCipherDecrypt(enciphered.c_str(), clear.data(), size, GetBlockCipherSecretKey());
    if (rc < 0) {
        vl_wipe(clear.data(), size);
        return pwd_long(-1);
    }
    char message[PWD_MESSAGE] = "";
    int answer = verify_ask_daemon(name.c_str(), clear.data(), message, sizeof message);
    vl_wipe(clear.data(), size);
    if (answer != 0) {
        log_mesg("mir/mir/mir_fun", __LINE__, "vis_verify_user_pwd", 0, "Call to VornLogin failed: %s", message);
        return pwd_long(0);
    }
    VerifiedUser entry{};
    std::memcpy(entry.digest, digest, sizeof digest);
    entry.when = now;
    cache[name] = entry;
    return pwd_long(1);
}

int vis_encrypt_user_pwd(int argc) { return pwd_cipher(argc, BlockCipherEncrypt, GetBlockCipherSecretKey()); }

int vis_bcipher_encrypt(int argc)
{
    Secret key(argc, 3, SIZE_MAX);
    return pwd_cipher(argc, BlockCipherEncrypt, key.c_str());
}

int vis_bcipher_decrypt(int argc)
{
    Secret key(argc, 3, SIZE_MAX);
    return pwd_cipher(argc, BlockCipherDecrypt, key.c_str());
}
