// Password and cipher built-ins: operating-system password checks and
// changes, the product's password scrambler, verification of a user's
// enciphered password through the login daemon of this host, and the block
// cipher over texts.
//
// Invariants: clear passwords live only in buffers that are wiped before
// they are released and are never logged; a user name or password longer
// than its buffer is refused, never cut (a cut name would check another
// user). The cache of verified users keeps a digest of the enciphered text,
// never the text, and forgets an entry after five minutes.
#pragma once

int vis_cmp_password(int argc);
int vis_crypt_password(int argc);
int vis_is_password_ok(int argc);
int vis_change_password(int argc);
int vis_change_password_supported(int argc);
int vis_verify_user_pwd(int argc);
int vis_encrypt_user_pwd(int argc);
int vis_bcipher_encrypt(int argc);
int vis_bcipher_decrypt(int argc);

// Seconds a verified user stays in the cache.
inline constexpr int VERIFY_CACHE_SECONDS = 300;
// Seconds the login daemon has to connect and to answer each step.
inline constexpr int VERIFY_DAEMON_TIMEOUT = 10;
// How often the daemon was asked (for the tests of the cache).
extern int verify_daemon_calls;
// Forgets every verified user.
void verify_cache_clear(void);
