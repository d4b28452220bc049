// User settings, first part: the record `user_info` and the names of the
// user who runs the process (the operating-system user and the system's own
// user name).
//
// A name handed in by the environment (USER, PROCBOOT_USER) is taken only
// when it names the process's real user: otherwise any caller could log and
// act under another user's name simply by setting a variable.
#include "lib/al_1/user.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include <string>
#include <sys/stat.h>

UserInfo user_info;

static char user_os_name[257];
static char user_tty_full[256];

// The OS user of the real user id; false when the password database does not know it.
static bool user_init_os_name(void)
{
    struct passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_name || !*pw->pw_name) return false;
    std::strncpy(user_os_name, pw->pw_name, sizeof user_os_name - 1);
    user_os_name[sizeof user_os_name - 1] = '\0';
    return true;
}

// A variable that names a user, accepted only when that user is the
// process's real user.
static const char *user_trusted_env(const char *variable)
{
    const char *value = getenv(variable);
    if (!value || !*value) return nullptr;
    struct passwd *pw = getpwnam(value);
    if (!pw || pw->pw_uid != getuid()) return nullptr;
    return value;
}

// The map resource of the user map file: the system's user name of an OS user.
static char user_vornuser[21];
static ResourceDescriptor user_map_resources[] = {
    {.name = "vornuser", .address = user_vornuser, .flags = RES_ARRAY | RES_RAW,
     .size = sizeof user_vornuser, .default_text = "", .set_function = nullptr, .env_name = "",
     .change_function = nullptr},
    {},
};

// The name the map file lib/user/c/c<OS user> gives, or false.
static bool user_from_map_file(char *name, size_t size)
{
    std::string relative = std::string("lib/user/c/c") + user_os_name;
    std::string path = std::string(get_vse()) + "/" + relative;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    static bool registered;
    if (!registered) {
        registered = true;
        al_add_resources(user_map_resources);
    }
    al_load_specified_res(relative.c_str(), user_map_resources);
    if (!*user_vornuser) {
        log_mesg(__FILE__, __LINE__, "initVornUserName", 0,
                 "vornuser resource not found in resource file '%s'", path.c_str());
        return false;
    }
    std::strncpy(name, user_vornuser, size - 1);
    name[size - 1] = '\0';
    return true;
}

static int user_init_vorn_name(void)
{
    char name[257];
    if (const char *user = user_trusted_env("USER")) {
        std::strncpy(name, user, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        user_info.mapped = 1;
    } else if (user_from_map_file(name, sizeof name)) {
        user_info.mapped = 1;
    } else {
        user_info.mapped = 0;
        const char *source = user_trusted_env("PROCBOOT_USER");
        if (!source) source = user_os_name;
        std::strncpy(name, source, sizeof name - 1);
        name[sizeof name - 1] = '\0';
        for (char *p = name; *p; ++p) *p = (char)std::tolower((unsigned char)*p);
    }
    if (std::strlen(name) >= sizeof user_info.user_name) {
        log_mesg(__FILE__, __LINE__, "initVornUserName", 0,
                 "Current user '%s' is not a valid Vorn user: name too long", name);
        return 0;
    }
    std::strcpy(user_info.user_name, name);
    return 1;
}

int initUsernames(void)
{
    if (!user_init_os_name()) {
        log_mesg(__FILE__, __LINE__, "initOSUserName", 0, "Getting OS user failed");
        return 0;
    }
    return user_init_vorn_name();
}

const char *al_os_user_name(void) { return user_os_name; }

UserInfo *vdb_get_user_info(void) { return &user_info; }

const char *get_tty_name(void) { return user_tty_full; }

const char *alGetPacComb(void) { return user_info.pacc; }
