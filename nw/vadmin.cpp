// vadmin: answers questions about operating-system accounts for scripts and
// unprivileged programs: whether a user or group exists, the state of a
// user's password, the stored system password, and the host's family. The
// answer is the exit status and, for some questions, the standard output.
//
// Invariants: the tool is installed without the set-user-id bit; should it
// run set-user-id all the same, the -qo/-qe files are opened with the real
// user's rights, and a stored password is shown only when the real user is
// an administrator (others get the placeholder and 255). A parameter longer
// than 255 characters is refused, never cut to name another account.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/mb/iso8859.h"

static constexpr int VADMIN_PARAM_MAX = 255;

enum VadminCode : int {
    VA_CHKUSER = 1,
    VA_CHKGROUP = 2,
    VA_CHKPWD = 3,
    VA_GETPWD = 4,
    VA_AGED = 5,
    VA_OSTYPE = 6,
    VA_QO = 7,
    VA_QE = 8,
    VA_VERSION = 9,
    VA_USAGE = 10,
};

struct VadminOption {
    const char *text;
    int code;
};

static constexpr VadminOption vadmin_options[] = {
    {"-chkuser", VA_CHKUSER}, {"-chkgroup", VA_CHKGROUP}, {"-chkpwd", VA_CHKPWD}, {"-getpwd", VA_GETPWD},
    {"-p", VA_AGED},          {"-ostype", VA_OSTYPE},     {"-qo", VA_QO},         {"-qe", VA_QE},
    {"-V", VA_VERSION},       {"-v", VA_VERSION},         {"-U", VA_USAGE},       {"-u", VA_USAGE},
    {nullptr, 0},
};

static ResourceDescriptor vadmin_resources[] = {{}};

static void vadmin_usage(const char *name)
{
    std::fprintf(stderr,
                 "Usage: %s [-pUuVv] [-qo outfile] [-qe errfile] -getpwd <user> <pwd> | -chkpwd <user> | "
                 "-chkuser <user> | -chkgroup <group> | -ostype <ostype>\n\n",
                 name);
    std::fputs("-p                : Tag for Aged Password Notification. Has only effect with some other flags, "
               "e.g. -chkpwd.\n"
               "-U or -u          : Print usage\n"
               "-V or -v          : Print release number\n"
               "-qo outfile       : Redirect standard output to file outfile\n"
               "-qe errfile       : Redirect error output to file errfile\n"
               "-chkuser <user>   : Returns 0 if user exists, else 1.\n"
               "-chkgroup <group> : Returns 0 if group exists, else 1.\n"
               "-chkpwd <user>    : Returns 0 if successful, else 1.\n"
               "-getpwd <user>    : Returns 0 if successful, else 1.\n"
               "-ostype <osname>  : Returns 0 if ostype is osname, else 1.\n"
               "                    osname can be NT, OS400 or UNIX\n"
               "\n",
               stderr);
}

static int vadmin_lookup(const char *text)
{
    for (const VadminOption *o = vadmin_options; o->text; ++o)
        if (std::strcmp(o->text, text) == 0)
            return o->code;
    return 0;
}

// Opens a redirection file with the rights of the real user, so that a
// set-user-id run cannot write where its caller may not.
static int vadmin_redirect(int letter, const char *path)
{
    uid_t euid = geteuid();
    gid_t egid = getegid();
    bool drop = euid != getuid() || egid != getgid();
    if (drop && (setegid(getgid()) != 0 || seteuid(getuid()) != 0))
        return -1;
    int rc = HAL_redirect(letter, path);
    int error = errno;
    if (drop && (seteuid(euid) != 0 || setegid(egid) != 0))
        std::exit(1);
    errno = error;
    return rc;
}

static int vadmin_ostype(const char *name)
{
    int family;
    if (iso_stricmp(name, "unix") == 0)
        family = 3;
    else if (iso_stricmp(name, "NT") == 0)
        family = 1;
    else if (iso_stricmp(name, "os400") == 0)
        family = 5;
    else {
        std::fprintf(stderr, "Invalid parameter with option -ostype. Valid types are: unix, NT, os400\n");
        return 1;
    }
    return HAL_os() == family ? 0 : 1;
}

int main(int argc, char **argv)
{
    initialize_pwdaging();
    log_set_progname(argv[0], 1);
    al_add_resources(vadmin_resources);
    init_user();
    const char *name = argv[0];

    int action = 0;
    const char *param = nullptr;
    bool aged = false;
    for (int i = 1; i < argc; ++i) {
        int code = vadmin_lookup(argv[i]);
        switch (code) {
        case 0:
            std::fprintf(stderr, "Invalid option %s\n", argv[i]);
            break;
        case VA_CHKUSER:
        case VA_CHKGROUP:
        case VA_CHKPWD:
        case VA_GETPWD:
        case VA_OSTYPE:
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing parameter with option %s\n", argv[i]);
                return 1;
            }
            if (std::strlen(argv[i + 1]) > VADMIN_PARAM_MAX) {
                std::fprintf(stderr, "Parameter too long with option %s (at most %d characters)\n", argv[i],
                             VADMIN_PARAM_MAX);
                return 1;
            }
            action = code;
            param = argv[++i];
            break;
        case VA_AGED:
            aged = true;
            break;
        case VA_QO:
        case VA_QE:
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing output file with option %s\n", argv[i]);
                return 1;
            }
            if (std::strlen(argv[i + 1]) > VADMIN_PARAM_MAX) {
                std::fprintf(stderr, "Parameter too long with option %s (at most %d characters)\n", argv[i],
                             VADMIN_PARAM_MAX);
                return 1;
            }
            if (vadmin_redirect(argv[i][2], argv[i + 1]) != 0) {
                int error = errno;
                std::fprintf(stderr, "Opening file '%s' failed, errno %d\n", argv[i + 1], error);
                return 1;
            }
            ++i;
            break;
        case VA_VERSION:
            print_version(0);
            return 1;
        case VA_USAGE:
            break;
        }
    }
    if (!action) {
        std::fprintf(stderr, "\nInsufficient or wrong option(s) provided\n\n");
        vadmin_usage(name);
        return 1;
    }

    switch (action) {
    case VA_CHKUSER:
        return HAL_user_exists(param) ? 0 : 1;
    case VA_CHKGROUP:
        return HAL_group_exists(param) ? 0 : 1;
    case VA_CHKPWD: {
        int status = 0;
        long seconds = 0;
        char message[PWD_MESSAGE_SIZE] = "";
        int rc = check_password(param, &status, message, &seconds);
        if (aged)
            std::printf("%d\n%s\n%ld\n", status, message, seconds);
        else
            std::printf("%s\n", message);
        return rc;
    }
    case VA_GETPWD: {
        char password[128] = "";
        int rc;
        if (getuid() != 0) {
            // Only an administrator may read stored passwords, whatever
            // rights the program itself was given.
            std::strcpy(password, "***********");
            rc = -1;
        } else {
            rc = get_password(param, password);
        }
        std::printf("%s\n", password);
        std::fflush(stdout);
        explicit_bzero(password, sizeof password);
        return rc < 0 ? (256 + rc) & 0xFF : rc;
    }
    case VA_OSTYPE:
        return vadmin_ostype(param);
    }
    return 1;
}
