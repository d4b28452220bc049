// Accounts and passwords: hash comparison over current crypt(3) forms,
// refusals of empty and placeholder passwords, the aging states and their
// messages, the aging switch and the current user's name.
#include "lib/al_1/passwd.h"

#include "lib/al_1/env.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string hash_of(const char *clear, const char *prefix)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt), nullptr);
    struct crypt_data data {};
    const char *h = crypt_r(clear, salt, &data);
    return h ? h : "";
}

bool pam_library_mapped()
{
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[1024];
    bool found = false;
    while (std::fgets(line, sizeof line, maps))
        if (std::strstr(line, "/libpam.so")) found = true;
    std::fclose(maps);
    return found;
}

// A program that links the library but never authenticates does not load
// the PAM library (nor what it loads); the first question loads it. First
// in this file, so that no test before it has asked.
TEST(Password, PamIsLoadedOnlyWhenFirstAsked)
{
    EXPECT_FALSE(pam_library_mapped());
    EXPECT_EQ(pam_is_available(), 1);
    EXPECT_TRUE(pam_library_mapped());
}

TEST(Password, CompareAcrossHashForms)
{
    for (const char *prefix : {"$y$", "$6$", "$5$", ""}) {   // "" is the traditional DES form
        std::string stored = hash_of("correct horse", prefix);
        ASSERT_FALSE(stored.empty()) << prefix;
        EXPECT_EQ(HAL_cmp_password(stored.c_str(), "correct horse", "u"), 0) << prefix;
        EXPECT_EQ(HAL_cmp_password(stored.c_str(), "Correct horse", "u"), 1) << prefix;
        EXPECT_EQ(HAL_cmp_password(stored.c_str(), "", "u"), 1) << prefix;
        // A locked account's hash never matches.
        std::string locked = "!" + stored;
        EXPECT_EQ(HAL_cmp_password(locked.c_str(), "correct horse", "u"), 1) << prefix;
    }
    EXPECT_EQ(HAL_cmp_password("*", "*", "u"), 1);
    EXPECT_EQ(HAL_cmp_password("", "", "u"), 1);      // empty passwords never log in
    EXPECT_EQ(HAL_cmp_password("", "x", "u"), 1);
}

struct AgingCase {
    long last, min, max, warn;
    int length;
    long now_days;   // days since 1970 of "now" (plus one hour)
    int status;
    long seconds;    // -1: not checked
};

constexpr long H = 3600, D = 86400;
const AgingCase aging_cases[] = {
    {100, 0, -1, 7, 13, 100, -5, -1},     // aging off with a password
    {100, 0, -1, 7, 0, 100, -4, -1},      // aging off, no password
    {100, 0, 30, 7, 13, 100, 2, 31 * D - H},
    {100, 0, 30, 7, 13, 124, 3, 7 * D - H},
    {100, 0, 30, 7, 13, 131, 4, H},
    {100, 5, 3, 7, 13, 110, 8, -1},
    {100, 5, 30, 7, 13, 102, 1, 3 * D - H},
    {100, 0, 30, 7, 0, 110, -4, -1},
    {100, 0, 30, 7, 13, 99, -9, -1},      // last change in the future
};

TEST(Password, AgingStates)
{
    for (const AgingCase &c : aging_cases) {
        int status = 0;
        long seconds = 0;
        int rc = pwd_aging_status(c.last, c.min, c.max, c.warn, c.length, c.now_days * D + H, &status, &seconds);
        EXPECT_EQ(status, c.status) << c.now_days << " " << c.max;
        EXPECT_EQ(rc, c.status > 0 ? 0 : 1);
        if (c.seconds >= 0)
            EXPECT_EQ(seconds, c.seconds) << c.now_days;
    }
}

TEST(Password, Messages)
{
    struct Case {
        int status;
        long seconds;
        const char *text;
    };
    const Case cases[] = {
        {-5, 0, "-2005: The aging for name is turned off."},
        {-4, 0, "-2004: NULL password is not allowed."},
        {-17, 0, "-17: Error, password aging is not initialized yet."},
        {-1, 0, "-1: This should be a set_user-ID program owned by superuser."},
        {4, 0, "4: Your password has expired."},
        {2, 3 * D + 4 * H + 5 * 60 + 6, "2: Your password can be changed within 3D 4H 5M 6S."},
        {42, 0, "42: This is an illegal assignment."},
    };
    for (const Case &c : cases) {
        char m[PWD_MESSAGE_SIZE];
        pwd_status_message(c.status, c.seconds, m);
        EXPECT_STREQ(m, c.text);
    }
}

// The aging switch starts off; this runs in its own process (one test per
// process under CTest), before anything turns it on.
TEST(Password, SwitchOffRefusesEverything)
{
    int status = 0;
    long seconds = 0;
    char m[PWD_MESSAGE_SIZE];
    EXPECT_EQ(check_password("root", &status, m, &seconds), 1);
    EXPECT_EQ(status, -17);
    EXPECT_STREQ(m, "-17: Error, password aging is not initialized yet.");
    char stored[128];
    EXPECT_EQ(get_password("root", stored), -17);
    EXPECT_STREQ(stored, "***********");
}

TEST(Password, AccountsAndCurrentUser)
{
    EXPECT_EQ(HAL_user_exists("root"), 1);
    EXPECT_EQ(HAL_user_exists(""), 0);
    EXPECT_EQ(HAL_user_exists("no-such-user-h38"), 0);
    EXPECT_EQ(HAL_group_exists("root"), 1);
    EXPECT_EQ(HAL_group_exists("no-such-group-h38"), 0);
    EXPECT_EQ(HAL_is_administrator(), geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(HAL_change_password_supported(), 0);
    EXPECT_EQ(HAL_change_password(), -1);
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    char small[4];
    ASSERT_EQ(HAL_CurUserName(small, sizeof small), small);
    EXPECT_EQ(std::string(small), std::string(pw->pw_name).substr(0, 3));
    EXPECT_STREQ(HAL_CurUserName(nullptr, 0), pw->pw_name);
    EXPECT_EQ(pam_is_available(), 1);
    EXPECT_EQ(authenticate_user("root", ""), 1);
    EXPECT_EQ(authenticate_user("", "x"), 1);
}

// The account tool gets the user name as one argument of its own: blanks
// and shell characters reach it unchanged.
TEST(Password, AccountToolGetsTheNameAsOneArgument)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    char buffer[64];
    EXPECT_EQ(HAL_get_password("x", buffer, sizeof buffer), 0);   // no tool
    std::string tool = root.write(std::string("bin/vadmin") + get_release(),
                                  "#!/bin/sh\nprintf '%s|%s|%s\\nsecond line\\n' \"$#\" \"$1\" \"$2\"\n");
    chmod(tool.c_str(), 0755);
    ASSERT_EQ(HAL_get_password("a b;$(touch x)", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "2|-getpwd|a b;$(touch x)");
    char small[5];
    ASSERT_EQ(HAL_get_password("u", small, sizeof small), 1);
    EXPECT_STREQ(small, "2|-g");
}

}  // namespace
