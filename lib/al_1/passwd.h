// Operating-system accounts for the rest of the system: whether a user or
// group exists, administrator rights, the current user's login name, whether
// a clear password is the user's system password (through the pluggable
// authentication service "vlogind", else by crypt(3) over the stored hash),
// and the state of the password's aging with its user-facing message.
//
// Invariants: no function changes an account; clear and stored passwords
// are never logged, and the copies this module makes are wiped after use.
// Empty clear or stored passwords never authenticate.
#pragma once

#include <ctime>

// The message buffer size that check_password writes (at most).
inline constexpr int PWD_MESSAGE_SIZE = 256;
// Status of a password read or check before initialize_pwdaging.
inline constexpr int PWD_NOT_INITIALISED = -17;

int HAL_user_exists(const char *name);
int HAL_group_exists(const char *name);
int HAL_is_administrator(void);
int HAL_change_password_supported(void);
int HAL_change_password(void);
// The login name of the real user id into buffer (static 257 bytes when
// buffer is null); the buffer used, or null when the database has no entry.
char *HAL_CurUserName(char *buffer, int size);
// 0 when clear matches stored, else 1.
int HAL_cmp_password(const char *stored, const char *clear, const char *user);
int SYS_cmp_password(const char *clear, const char *stored);
// Through the account tool `vadmin -getpwd <user>`; 1 with the first line of
// its output, else 0.
int HAL_get_password(const char *user, char *buffer, int size);

void initialize_pwdaging(void);
int authenticate_user(const char *user, const char *clear);
// buffer holds at least 128 bytes.
int get_password(const char *user, char *buffer);
int OS_get_password(const char *user, char *buffer);
// message holds at least PWD_MESSAGE_SIZE bytes; 0 for a positive status, 1 otherwise.
int check_password(const char *user, int *status, char *message, long *seconds);
int OS_check_password(const char *user, int *status, char *message, long *seconds);
// The same check against given aging values (days) at time now; for tests
// and for callers that read the shadow entry themselves.
int pwd_aging_status(long last_change, long min_days, long max_days, long warn_days,
                     int password_length, time_t now, int *status, long *seconds);
// The message of a status, written into message (PWD_MESSAGE_SIZE bytes).
void pwd_status_message(int status, long seconds, char *message);

typedef void (*PwdDebugCallback)(const char *format, ...);
int user_pwd_set_debug_callback(PwdDebugCallback callback);

// The pluggable route: the service "vlogind" of the system's PAM.
int pam_is_available(void);
// 0 when the service accepts the user and password and the account may log
// in (a password that only needs changing still counts: its aging is
// checked separately), else -1.
int pam_user_authenticate(const char *user, const char *clear);
int pam_user_change_password(const char *user, const char *old_password, const char *new_password);
void pam_set_debug_callback(PwdDebugCallback callback);
