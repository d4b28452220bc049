// Accounts, passwords and password aging.
//
// Authentication tries the PAM service "vlogind" (Debian falls back to its
// "other" service) with a conversation that answers the password prompt,
// then the account check; when PAM is not usable it compares crypt(3) of
// the clear text, salted with the whole stored hash (yescrypt, SHA-512,
// MD5 or DES), with the stored hash in constant time. The PAM library is
// opened on the first authentication, so programs that never log a user in
// do not load it (nor the libraries it brings) when they start.
#include "lib/al_1/passwd.h"

#include <dlfcn.h>

#include <cerrno>
#include <crypt.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"

// Nothing clears this once initialize_pwdaging sets it. Until then get_password and check_password
// answer PWD_NOT_INITIALISED, so the crypt(3) route of authenticate_user refuses everyone as well.
static bool pwd_aging_on;
// Traces the decisions of authenticate_user, while pwd_pam_debug below gets the texts and errors
// of the PAM exchange. user_pwd_set_debug_callback sets both; null switches the output off.
static PwdDebugCallback pwd_debug;
static PwdDebugCallback pwd_pam_debug;

namespace {
// The stores go through a volatile pointer because a compiler may drop a plain memset on a buffer
// that is not read again, which would leave the hash or password in memory.
void pwd_wipe(void *p, size_t n)
{
    volatile char *c = static_cast<volatile char *>(p);
    for (size_t i = 0; i < n; ++i)
        c[i] = 0;
}

// getpwnam_r / getgrnam_r with a buffer of their own.
struct PwdEntry {
    // The strings of pw point into buffer, so they last only as long as this object, and a copied
    // PwdEntry would still point into the original.
    struct passwd pw {};
    char buffer[4096];
    bool found = false;
    explicit PwdEntry(const char *name)
    {
        struct passwd *out = nullptr;
        // getpwnam_r returns 0 for an unknown name too and reports the miss by leaving out null,
        // so both are tested. A null or empty name is never looked up.
        found = name && *name && getpwnam_r(name, &pw, buffer, sizeof buffer, &out) == 0 && out;
    }
};

// Same lookup for the shadow entry. The hash lies in buffer, which the destructor wipes, so
// anything needed from sp must be copied or used before the object goes out of scope.
struct ShadowEntry {
    struct spwd sp {};
    char buffer[4096];
    bool found = false;
    explicit ShadowEntry(const char *name)
    {
        struct spwd *out = nullptr;
        found = name && *name && getspnam_r(name, &sp, buffer, sizeof buffer, &out) == 0 && out;
    }
    ~ShadowEntry() { pwd_wipe(buffer, sizeof buffer); }
};
}  // namespace

// The arguments are evaluated only when a callback is set, and the do/while wrapper makes the
// macro a single statement that is usable after an unbraced if.
#define PWD_TRACE(...)                  \
    do {                                \
        if (pwd_debug) pwd_debug(__VA_ARGS__); \
    } while (0)

// ------------------------------------------------------------ host functions

int HAL_user_exists(const char *name) { return PwdEntry(name).found ? 1 : 0; }

int HAL_group_exists(const char *name)
{
    // Tested here because getgrnam_r is called directly, without a wrapper that screens null and
    // empty names.
    if (!name || !*name)
        return 0;
    struct group gr, *out = nullptr;
    char buffer[4096];
    return getgrnam_r(name, &gr, buffer, sizeof buffer, &out) == 0 && out ? 1 : 0;
}

// Looks at the effective user id, so a set-user-ID root program counts as administrator whoever
// started it. OS_check_password and HAL_CurUserName use the real id instead.
int HAL_is_administrator(void) { return geteuid() == 0 ? 1 : 0; }
int HAL_change_password_supported(void) { return 0; }
int HAL_change_password(void) { return -1; }

// Gives the login name of the real user id, cut to fit size, or null when size is not positive or
// the lookup fails. With a null buffer the result is a static array that the next such call
// overwrites, and the size passed in is ignored.
char *HAL_CurUserName(char *buffer, int size)
{
    static char own[257];
    if (!buffer) {
        buffer = own;
        size = sizeof own;
    }
    if (size <= 0)
        return nullptr;
    // The name of the last real user id asked for: a start asks for it more
    // than once, and each lookup reads the name-service configuration and
    // the password file again.
    static uid_t known_uid;
    static char known_name[257];
    uid_t uid = getuid();
    // An empty known_name marks the cache as unfilled. The id alone cannot tell, because known_uid
    // starts as 0, which is also root's id.
    if (!known_name[0] || known_uid != uid) {
        struct passwd pw, *out = nullptr;
        char work[4096];
        if (getpwuid_r(uid, &pw, work, sizeof work, &out) != 0 || !out || !pw.pw_name)
            return nullptr;
        // A name of up to 256 characters fits with its terminator. A longer one is handed out
        // directly, and the cache is emptied so that the next call looks it up again.
        if (std::strlen(pw.pw_name) < sizeof known_name) {
            std::strcpy(known_name, pw.pw_name);
            known_uid = uid;
        } else {
            known_name[0] = '\0';
            std::snprintf(buffer, static_cast<size_t>(size), "%s", pw.pw_name);
            return buffer;
        }
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", known_name);
    return buffer;
}

// Returns 0 for a match and 1 for everything else, including null or empty input, a stored "*" and
// a failed hash.
int SYS_cmp_password(const char *clear, const char *stored)
{
    if (!clear || !stored || !*clear || !*stored || std::strcmp(stored, "*") == 0)
        return 1;
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    // crypt_r takes the method and salt from the front of the stored hash, so the right password
    // reproduces the whole string. The result points into data, so the comparison has to finish
    // before data is wiped.
    const char *hashed = crypt_r(clear, stored, &data);
    int result = 1;
    // crypt_r reports failure by null or by a string that starts with '*', depending on the
    // library; neither may be compared as a hash.
    if (hashed && hashed[0] != '*') {
        size_t a = std::strlen(hashed), b = std::strlen(stored);
        // Starts at 1 when the lengths differ, so a hash that is only a prefix of the other still
        // fails. The loop then collects differing bits without stopping early, so its duration
        // does not tell where the first mismatch is.
        unsigned diff = a != b;
        size_t n = a < b ? a : b;
        for (size_t i = 0; i < n; ++i)
            diff |= static_cast<unsigned char>(hashed[i]) ^ static_cast<unsigned char>(stored[i]);
        result = diff ? 1 : 0;
    }
    pwd_wipe(&data, sizeof data);
    return result;
}

int HAL_cmp_password(const char *stored, const char *clear, const char *user)
{
    (void)user;
    // An empty password on either side never logs anyone in.
    if (!stored || !clear || !*stored || !*clear)
        return 1;
    // The stored hash comes first in this function but second in SYS_cmp_password, so the two
    // arguments trade places here.
    return SYS_cmp_password(clear, stored);
}

// Runs the vadmin program with -getpwd and the user name and takes the first line of its standard
// output. Returns 1 on success and 0 on failure, the reverse of get_password; on the failures
// before the read loop, buffer is left untouched.
int HAL_get_password(const char *user, char *buffer, int size)
{
    char path[1024];
    if (!expand_vorn_prog("vadmin", path)) {
        log_mesg(__FILE__, __LINE__, "expand_vorn_prog", 0, "%s: error command invalid\n",
                 "expand_vorn_prog");
        return 0;
    }
    int fds[2];
    // O_CLOEXEC closes both pipe ends when the child executes the program. The copy that dup2 puts
    // on descriptor 1 does not carry the flag and stays open as its standard output.
    if (!user || size <= 0 || pipe2(fds, O_CLOEXEC) < 0) {
        log_mesg(__FILE__, __LINE__, "get_pwd", 0, "%s: error opening pipe\n", path);
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        log_mesg(__FILE__, __LINE__, "get_pwd", 0, "%s: error opening pipe\n", path);
        return 0;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        // The user name is one argument of its own: no shell ever sees it.
        execl(path, path, "-getpwd", user, static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must give up its write end, or read would never report end of file after the
    // child exits.
    close(fds[1]);
    int n = 0;
    bool line = false;
    char c;
    while (true) {
        ssize_t r = read(fds[0], &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        line = true;
        if (c == '\n')
            break;
        // Characters that do not fit are still read but dropped, leaving room for the terminator:
        // with size 8, a line of 10 characters keeps its first 7.
        if (n < size - 1)
            buffer[n++] = c;
    }
    buffer[n] = '\0';
    close(fds[0]);
    int status;
    // Waiting reaps the child so that no zombie remains; a signal restarts the wait. The exit
    // status itself is not used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // line is set by any byte, even a lone line feed, so an empty first line succeeds with an
    // empty buffer, and only output without a single byte is an error.
    if (!line) {
        log_mesg(__FILE__, __LINE__, "get_pwd", 0, "%s: error reading pipe\n", path);
        return 0;
    }
    return 1;
}

// ----------------------------------------------------------------- passwords

void initialize_pwdaging(void) { pwd_aging_on = true; }

// Copies the shadow hash, at most 127 characters, into a buffer that must hold 128 bytes. An
// unknown user gets a row of stars and -2.
int OS_get_password(const char *user, char *buffer)
{
    ShadowEntry sp(user);
    if (!sp.found) {
        std::strcpy(buffer, "************");
        return -2;
    }
    std::snprintf(buffer, 128, "%s", sp.sp.sp_pwdp ? sp.sp.sp_pwdp : "");
    return 0;
}

// Guards OS_get_password: aging must be initialised and the effective user must be root. On
// refusal the buffer holds stars rather than a hash, so callers must check for a return of 0
// before using it.
int get_password(const char *user, char *buffer)
{
    if (!pwd_aging_on) {
        std::strcpy(buffer, "***********");
        return PWD_NOT_INITIALISED;
    }
    if (!HAL_is_administrator()) {
        std::strcpy(buffer, "***********");
        return -1;
    }
    return OS_get_password(user, buffer);
}

// Returns 0 when the user is accepted and 1 otherwise. The crypt(3) route runs only if the PAM
// library cannot be used, never as a second chance after a PAM refusal.
int authenticate_user(const char *user, const char *clear)
{
    if (!user || !*user || !clear || !*clear) {
        PWD_TRACE("Empty user name or password refused");
        return 1;
    }
    PWD_TRACE("Try authentication via PAM");
    if (pam_is_available()) {
        PWD_TRACE("PAM available for this platform");
        if (pam_user_authenticate(user, clear) == 0) {
            PWD_TRACE("Authentication via PAM succeeded");
            return 0;
        }
        // PAM is the system's judge where it is available: a refusal is
        // final, so that locked or expired accounts stay refused.
        PWD_TRACE("Authentication via PAM failed for user %s", user);
        log_mesg(__FILE__, __LINE__, "authenticate_user", 0, "Login failed for user %s", user);
        return 1;
    }
    PWD_TRACE("No success via PAM; try classic route");
    // Has the 128 bytes that OS_get_password writes into, and is wiped on both ways out, before
    // the result is logged.
    char stored[128];
    int rc = get_password(user, stored);
    if (rc != 0) {
        pwd_wipe(stored, sizeof stored);
        PWD_TRACE("Function get_password failed for user %s", user);
        log_mesg(__FILE__, __LINE__, "authenticate_user", 0,
                 "error retrieving system password for user %s", user);
        return 1;
    }
    int cmp = HAL_cmp_password(stored, clear, user);
    pwd_wipe(stored, sizeof stored);
    if (cmp == 0) {
        PWD_TRACE("Function HAL_cmp_password OK for user %s", user);
        return 0;
    }
    PWD_TRACE("Function HAL_cmp_password failed for user %s", user);
    log_mesg(__FILE__, __LINE__, "authenticate_user", 0, "Login failed for user %s", user);
    return 1;
}

// ------------------------------------------------------------------- aging

void pwd_status_message(int status, long seconds, char *message)
{
    // Splits the seconds into days, hours, minutes and seconds: 93784 gives 1D 2H 3M 4S.
    long d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    int shown = status;
    switch (status) {
    case -2: case -3: case -4: case -5: case -7: case -9:
        // These codes are printed 2000 lower, so -3 reads "-2003: Permission denied."; the switch
        // below still selects the text by the original status.
        shown = status - 2000;
        break;
    default:
        break;
    }
    const char *text;
    switch (status) {
    case 1:
        std::snprintf(message, PWD_MESSAGE_SIZE,
                      "%d: Sorry, your password cannot be changed within %ldD %ldH %ldM %ldS.", shown, d, h, m, s);
        return;
    case 2:
        std::snprintf(message, PWD_MESSAGE_SIZE, "%d: Your password can be changed within %ldD %ldH %ldM %ldS.",
                      shown, d, h, m, s);
        return;
    case 3:
        std::snprintf(message, PWD_MESSAGE_SIZE, "%d: Your password will expire within %ldD %ldH %ldM %ldS.",
                      shown, d, h, m, s);
        return;
    case 4: text = "%d: Your password has expired."; break;
    case 5: text = "%d: Your password has expired for too long."; break;
    case 6: text = "%d: Your password never expires."; break;
    case 7: text = "%d: Your password has expired, but cannot be changed."; break;
    case 8: text = "%d: Only superuser can change this password."; break;
    case 9: text = "%d: User does not have a password."; break;
    case 10: text = "%d: User account/profile is disabled."; break;
    case -1: text = "%d: This should be a set_user-ID program owned by superuser."; break;
    case -2: text = "%d: This is an illegal user."; break;
    case -3: text = "%d: Permission denied."; break;
    case -4: text = "%d: NULL password is not allowed."; break;
    case -5: text = "%d: The aging for name is turned off."; break;
    case -6: text = "%d: The aging for name is wrong."; break;
    case -7: text = "%d: Something is wrong with system functions."; break;
    case -8: text = "%d: It's not available this moment."; break;
    case -9: text = "%d: The password configuration is wrong."; break;
    case -10: text = "%d: No password aging."; break;
    case -11: text = "%d: Password validation error for the user."; break;
    case -12: text = "%d: Error retrieving user information."; break;
    case -13: text = "%d: User account/profile is disabled."; break;
    case -14: text = "%d: The password has expired."; break;
    case -15: text = "%d: Error retrieving system value."; break;
    case -16: text = "%d: Error converting date."; break;
    case -17: text = "%d: Error, password aging is not initialized yet."; break;
    case -18: text = "%d: User account/profile is disabled because of too many unsuccessful login attempts."; break;
    default: text = "%d: This is an illegal assignment."; break;
    }
    std::snprintf(message, PWD_MESSAGE_SIZE, text, shown);
}

// Works out the aging status from shadow values in days and the current time in seconds. Returns 0
// for a positive status and 1 for a negative one, so an expired password (status 4) also returns 0
// and callers must look at *status.
int pwd_aging_status(long last_change, long min_days, long max_days, long warn_days,
                     int password_length, time_t now, int *status, long *seconds)
{
    constexpr long day = 86400;
    // e is the age of the password in seconds; last_change counts days since the epoch.
    long t = static_cast<long>(now), e = t - last_change * day;
    *seconds = 0;
    // The order of the tests matters: a change date in the future comes first, and a maximum of -1
    // means no aging before minimum and maximum are compared. With a minimum of 7 days and an age
    // of 2, the status is 1 with 432000 seconds left. A maximum of 90 expires at an age of 91
    // days, as the last day counts in full; at 92 days the status is 4 with 86400 seconds overdue.
    if (t < last_change * day)
        *status = -9;
    else if (max_days == -1)
        *status = password_length > 0 ? -5 : -4;
    else if (e < min_days * day) {
        *status = 1;
        *seconds = min_days * day - e;
    } else if (max_days < min_days)
        *status = 8;
    else if (password_length == 0)
        *status = -4;
    else if (max_days < 0)
        *status = 6;
    else if (e >= (max_days + 1) * day) {
        *status = 4;
        *seconds = e - (max_days + 1) * day;
    } else {
        *seconds = (max_days + 1) * day - e;
        // With a maximum of 90 and a warning of 7, status 2 lasts until an age of 83 days and 3
        // follows. Without a warning period, -1 makes the test e < (max_days + 1) * day, which
        // always holds in this branch, so the status stays 2.
        long w = max_days && warn_days ? warn_days : -1;
        *status = e + w * day < max_days * day ? 2 : 3;
    }
    return *status > 0 ? 0 : 1;
}

// Only real user root or the account's owner may ask, even in a set-user-ID root program. Message
// must hold PWD_MESSAGE_SIZE bytes and is filled for every outcome.
int OS_check_password(const char *user, int *status, char *message, long *seconds)
{
    *seconds = 0;
    PwdEntry pw(user);
    if (!pw.found)
        *status = -2;
    else if (getuid() != 0 && getuid() != pw.pw.pw_uid)
        *status = -3;
    else {
        ShadowEntry sp(user);
        time_t now = time(nullptr);
        if (!sp.found || now == static_cast<time_t>(-1))
            *status = -7;
        else
            pwd_aging_status(sp.sp.sp_lstchg, sp.sp.sp_min, sp.sp.sp_max, sp.sp.sp_warn,
                             static_cast<int>(std::strlen(sp.sp.sp_pwdp ? sp.sp.sp_pwdp : "")), now,
                             status, seconds);
    }
    pwd_status_message(*status, *seconds, message);
    return *status > 0 ? 0 : 1;
}

int check_password(const char *user, int *status, char *message, long *seconds)
{
    *seconds = 0;
    // Missing initialisation is reported ahead of missing root rights when both apply.
    if (!pwd_aging_on || !HAL_is_administrator()) {
        *status = !pwd_aging_on ? PWD_NOT_INITIALISED : -1;
        pwd_status_message(*status, 0, message);
        return 1;
    }
    return OS_check_password(user, status, message, seconds);
}

int user_pwd_set_debug_callback(PwdDebugCallback callback)
{
    pwd_debug = callback;
    pam_set_debug_callback(callback);
    // Gives 0 when PAM is usable and -1 when it is not. Asking this may already load the PAM
    // library.
    return pam_is_available() - 1;
}

// -------------------------------------------------------------------- PAM

namespace {
// The functions of the PAM library used here, from the library opened at
// the first need; all null when it cannot be opened.
struct PamFunctions {
    // These types must agree with the declarations in pam_appl.h: dlsym returns untyped addresses,
    // so the compiler cannot notice a mismatch.
    int (*start)(const char *service, const char *user, const struct pam_conv *conversation,
                 pam_handle_t **handle);
    int (*authenticate)(pam_handle_t *handle, int flags);
    int (*acct_mgmt)(pam_handle_t *handle, int flags);
    const char *(*strerror)(pam_handle_t *handle, int error);
    int (*end)(pam_handle_t *handle, int status);
};

// F is deduced from the member that out points to, so each address is cast to that member's own
// type.
template <typename F> bool pam_symbol(void *library, const char *name, F *out)
{
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

// Opened once; the library stays loaded for the life of the process.
const PamFunctions *pam_functions(void)
{
    static PamFunctions functions{};
    static bool tried = false;
    static bool usable = false;
    if (tried)
        return usable ? &functions : nullptr;
    // Set before the attempt, so a failed open is remembered and not repeated at every login.
    tried = true;
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a login; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void *library = dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    // Filled as a local copy and published only when all five functions were found, so callers
    // never see a partly filled table.
    PamFunctions f{};
    if (!pam_symbol(library, "pam_start", &f.start) || !pam_symbol(library, "pam_authenticate", &f.authenticate) ||
        !pam_symbol(library, "pam_acct_mgmt", &f.acct_mgmt) || !pam_symbol(library, "pam_strerror", &f.strerror) ||
        !pam_symbol(library, "pam_end", &f.end)) {
        dlclose(library);
        return nullptr;
    }
    functions = f;
    usable = true;
    return &functions;
}
}  // namespace

int pam_is_available(void) { return pam_functions() ? 1 : 0; }
void pam_set_debug_callback(PwdDebugCallback callback) { pwd_pam_debug = callback; }

namespace {
// Answers every hidden prompt with the password; shows nothing.
int pwd_conversation(int count, const struct pam_message **messages, struct pam_response **responses,
                     void *data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // calloc leaves resp null for messages that need no answer. The array and its strings must
    // come from malloc because the PAM side frees them after a successful return.
    auto *answers = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            // data is the clear password that pam_user_authenticate put in the conversation. Each
            // prompt needs its own copy, since each response is freed separately.
            answers[i].resp = strdup(static_cast<const char *>(data));
            if (!answers[i].resp) {
                // On failure PAM gets no array to free, so the copies made so far are wiped and
                // released here.
                for (int j = 0; j < i; ++j)
                    if (answers[j].resp) {
                        pwd_wipe(answers[j].resp, std::strlen(answers[j].resp));
                        std::free(answers[j].resp);
                    }
                std::free(answers);
                return PAM_BUF_ERR;
            }
        } else if (pwd_pam_debug && messages[i]->msg) {
            pwd_pam_debug("PAM says: %s", messages[i]->msg);
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}
}  // namespace

// Returns 0 only if both the password and the account check pass, and -1 for a refusal, a failed
// start or an unusable library.
int pam_user_authenticate(const char *user, const char *clear)
{
    if (!user || !*user || !clear || !*clear)
        return -1;
    const PamFunctions *pam = pam_functions();
    if (!pam)
        return -1;
    // The cast only satisfies the field's type; pwd_conversation copies the password and does not
    // change it.
    struct pam_conv conversation = {pwd_conversation, const_cast<char *>(clear)};
    pam_handle_t *handle = nullptr;
    int rc = pam->start("vlogind", user, &conversation, &handle);
    if (rc != PAM_SUCCESS) {
        if (pwd_pam_debug)
            pwd_pam_debug("pam_start failed: %d", rc);
        return -1;
    }
    rc = pam->authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) {
        // The account check runs only after the password was accepted; it is what turns away
        // expired or locked accounts whose password is right.
        rc = pam->acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        // A password that must be changed was still the right one; its
        // aging check refuses the start with the status text.
        if (rc == PAM_NEW_AUTHTOK_REQD)
            rc = PAM_SUCCESS;
    }
    // The error text needs the open handle, so it is fetched before pam_end, which also receives
    // the last result.
    if (rc != PAM_SUCCESS && pwd_pam_debug)
        pwd_pam_debug("PAM refused user %s: %s", user, pam->strerror(handle, rc));
    pam->end(handle, rc);
    return rc == PAM_SUCCESS ? 0 : -1;
}

// Changing passwords is not offered: this always fails, in line with HAL_change_password_supported
// returning 0.
int pam_user_change_password(const char *user, const char *old_password, const char *new_password)
{
    (void)user;
    (void)old_password;
    (void)new_password;
    return -1;
}
