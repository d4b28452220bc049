// User settings: who runs the process (the operating-system user and the
// system's own user name it maps to), that user's settings in the one record
// `user_info`, the access rules applied at start-up (terminal, working hours,
// OS users allowed to act as the user), and the date and currency format
// table $VSE/lib/datecurr with its lookups.
//
// The module owns `user_info`, the user resources `al_resources`, the
// datecurr buffer and the vrc_path list (both in the base group, for the
// life of the process). Only the first user initialisation of a process
// acts.
//
// A name handed in by the environment (USER, PROCBOOT_USER) is taken only
// when it names the process's real user, and the user file it leads to must
// then list an OS user of the real user id in `unixuser` whatever kind of
// program runs: otherwise any caller could act under another user's settings
// simply by setting a variable.
#include "lib/al_1/user.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/altext.h"
#include "lib/al_1/base.h"
#include "lib/al_1/compress.h"
#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/stream.h"
#include "lib/hal/hal.h"
#include "lib/tz/tz.h"

UserInfo user_info;

int32_t unicode_l2d = 1;
int32_t hide_combo_errors = 0;

static char user_os_name[257];
static bool user_name_from_env;     // the user name came from USER or PROCBOOT_USER
static char user_tty_full[256];     // the terminal name (after its last '/')
static char user_tty_short[4];      // its short form, kept as T in the user record

// Module variables set by the user resources.
static char user_hostname[30];
static int32_t user_enable_all_logs;
static int32_t user_hide_format_errors;

// Values read from the configuration at start-up.
static char user_pacc_env[16];      // PACKAGE_COMB
// VSE_COMPNR is kept whole, not cut to three digits, so that a number of
// 1000 or more is refused instead of being read as another company.
static char user_compnr_env[16];

static constexpr int USER_VRC_DEFAULT = 20;
static int user_vrc_capacity;       // slots of user_info.vrc_path, without the final null
static size_t user_datecurr_size;   // bytes of the datecurr buffer before its two zero bytes

static constexpr int USER_MAX_UNIXUSERS = 255;

static const char *user_text(const char *variable, const char *fallback)
{
    return variable ? variable : fallback;
}

// A copy of an environment text in the base group, put into the environment
// for the rest of the process.
static void user_putenv(const std::string &text)
{
    putenv(mal_strsave(text.c_str(), MAL_FLAG_BASE, 0));
}

static void user_copy(char *out, size_t size, std::string_view text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// ---- names -----------------------------------------------------------------------------------

// The OS user of the real user id; false when the password database does not know it.
static bool user_init_os_name(void)
{
    char name[257];
    if (!HAL_CurUserName(name, sizeof name) || !*name) return false;
    user_copy(user_os_name, sizeof user_os_name, name);
    return true;
}

// True when `name` is an OS user whose user id is the process's real user id.
static bool user_is_real_user(const char *name)
{
    if (!name || !*name) return false;
    struct passwd *pw = getpwnam(name);
    return pw && pw->pw_uid == getuid();
}

// A variable that names a user, accepted only when that user is the
// process's real user.
static const char *user_trusted_env(const char *variable)
{
    const char *value = getenv(variable);
    return user_is_real_user(value) ? value : nullptr;
}

// The map resource of the user map file: the system's user name of an OS user.
static char user_vornuser[21];
static ResourceDescriptor user_map_resources[] = {
    {.name = "vornuser", .address = user_vornuser, .flags = RES_ARRAY | RES_RAW,
     .size = sizeof user_vornuser, .default_text = "", .env_name = ""},
    {},
};

// The name the map file lib/user/c/c<OS user> gives, or false. The file is
// read with the map array alone, which stays unregistered.
static bool user_from_map_file(char *name, size_t size)
{
    std::string relative = std::string("lib/user/c/c") + user_os_name;
    std::string path = std::string(get_vse()) + "/" + relative;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    al_load_specified_res(relative.c_str(), user_map_resources);
    if (!*user_vornuser) {
        log_mesg(__FILE__, __LINE__, "initVornUserName", 0,
                 "vornuser resource not found in resource file '%s'", path.c_str());
        return false;
    }
    user_copy(name, size, user_vornuser);
    return true;
}

static int initVornUserName(void)
{
    char name[257];
    user_name_from_env = false;
    if (const char *user = user_trusted_env("USER")) {
        user_copy(name, sizeof name, user);
        user_info.mapped = 1;
        user_name_from_env = true;
    } else if (user_from_map_file(name, sizeof name)) {
        user_info.mapped = 1;
    } else {
        user_info.mapped = 0;
        const char *source = user_trusted_env("PROCBOOT_USER");
        user_name_from_env = source != nullptr;
        if (!source) source = user_os_name;
        user_copy(name, sizeof name, source);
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
    return initVornUserName();
}

const char *al_os_user_name(void) { return user_os_name; }

// True when the unixuser list names an OS user of the process's real user id.
static bool user_os_user_allowed(void)
{
    const char *list = user_info.unixuser ? user_info.unixuser : "";
    int names = 0;
    for (const char *p = list; *p && names < USER_MAX_UNIXUSERS;) {
        const char *end = p + std::strcspn(p, ":;,");
        const char *b = p, *e = end;
        while (b < e && (*b == ' ' || *b == '\t')) ++b;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
        if (e > b) {
            ++names;
            if (user_is_real_user(std::string(b, e).c_str())) return true;
        }
        p = *end ? end + 1 : end;
    }
    return false;
}

// ---- set functions of the user resources ------------------------------------------------------

static int user_set_perms(ResourceDescriptor *d, const char *text)
{
    if (!text || !*text) return 0;
    unsigned char bits = text[0] == '1' ? 1 : text[0] == '2' ? 2 : 0;
    if (text[1] == '1') bits |= 4;
    if (text[1] && text[2] == '1') bits |= 8;
    *static_cast<unsigned char *>(d->address) = bits;
    return 0;
}

static int user_set_compauth(ResourceDescriptor *d, const char *text)
{
    auto *map = static_cast<unsigned char *>(d->address);
    for (const char *p = text; p && std::isdigit((unsigned char)p[0]) &&
                               std::isdigit((unsigned char)p[1]) && std::isdigit((unsigned char)p[2]);
         p += 3) {
        int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        map[n / 8] |= (unsigned char)(1u << (n % 8));
    }
    return 0;
}

static int user_set_termauth(ResourceDescriptor *d, const char *text)
{
    std::string_view list = text ? text : "";
    while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.remove_suffix(1);
    bool allowed = list.empty();
    while (!allowed && !list.empty()) {
        size_t start = list.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        list.remove_prefix(start);
        size_t end = list.find_first_of(" \t");
        std::string_view word = list.substr(0, end);
        if (*user_tty_full && word == user_tty_full) allowed = true;
        list.remove_prefix(end == std::string_view::npos ? list.size() : end);
    }
    *static_cast<int16_t *>(d->address) = allowed ? 1 : 0;
    return 0;
}

static int user_set_vrc_count(ResourceDescriptor *d, const char *text)
{
    auto *count = static_cast<int16_t *>(d->address);
    if (*count == 0) *count = (int16_t)std::atoi(text ? text : "0");
    return 0;
}

static int user_set_vrc_path(ResourceDescriptor *, const char *text)
{
    if (!text) return -1;
    if (!user_info.vrc_path) {
        if (user_info.n_vrc_path <= 0) {
            log_mesg(__FILE__, __LINE__, "user", 0, "%s",
                     user_text(AL_VRCN, "resource n_vrc_path should be defined before vrc_path\n"));
            user_info.n_vrc_path = USER_VRC_DEFAULT;
        }
        user_vrc_capacity = user_info.n_vrc_path;
        user_info.vrc_path = static_cast<char **>(mal_allocater(
            (long)((user_vrc_capacity + 1) * sizeof(char *)), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
    }
    int used = 0;
    for (; used < user_vrc_capacity && user_info.vrc_path[used]; ++used)
        if (std::strcmp(user_info.vrc_path[used], text) == 0) return 0;
    if (used >= user_vrc_capacity || user_info.n_vrc_path != user_vrc_capacity) {
        log_mesg(__FILE__, __LINE__, "user", 0,
                 user_text(AL_MAXVRC,
                           "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n"),
                 user_vrc_capacity);
        return -1;
    }
    user_info.vrc_path[used] = mal_strsave(text, MAL_FLAG_BASE, 0);
    return 0;
}

// ---- the user resources ----------------------------------------------------------------------

// Descriptor helpers: a setting of user_info, with or without an
// environment variable that overrides it.
static constexpr ResourceDescriptor user_res(const char *name, void *address, uint32_t flags,
                                             const char *default_text, int size = 0,
                                             ResourceSetFunction set = nullptr)
{
    return {.name = name, .address = address, .flags = flags, .size = size,
            .default_text = default_text, .set_function = set, .env_name = ""};
}
static constexpr ResourceDescriptor user_env_res(const char *name, void *address, uint32_t flags,
                                                 const char *default_text, const char *env,
                                                 int size = 0)
{
    return {.name = name, .address = address, .flags = flags | RES_ENV, .size = size,
            .default_text = default_text, .env_name = env};
}
#define USER_ARRAY(field) &user_info.field, RES_ARRAY
#define USER_SIZE(field) (int)sizeof user_info.field

constinit ResourceDescriptor al_resources[] = {
    user_res("ghoststart", &user_info.ghoststart, RES_CHAR, "<"),
    user_res("ghostend", &user_info.ghostend, RES_CHAR, ">"),
    user_res("unixuser", &user_info.unixuser, RES_STRING, ""),
    user_res("usertype", &user_info.usertype, RES_CHAR, "S"),
    user_res("exec_perms", &user_info.exec_perms, RES_SETFUN | RES_BYTE, "1", 0, user_set_perms),
    user_res("startmenu", USER_ARRAY(startmenu), "", USER_SIZE(startmenu)),
    user_res("compnr", &user_info.compnr, RES_SHORT, nullptr),
    user_res("company", USER_ARRAY(company), "Vorn", USER_SIZE(company)),
    user_env_res("language", &user_info.language, RES_CHAR, "2", "VSE_LANG"),
    user_res("dateformat", USER_ARRAY(dateformat), "YYMMDD", USER_SIZE(dateformat)),
    user_res("datesep", &user_info.datesep, RES_CHAR, "/"),
    user_res("timesep", &user_info.timesep, RES_CHAR, ":"),
    user_res("thousep", &user_info.thousep, RES_CHAR, "."),
    user_res("radixchar", &user_info.radixchar, RES_CHAR, ","),
    user_res("starttime", &user_info.starttime, RES_SHORT, "0"),
    user_res("endtime", &user_info.endtime, RES_SHORT, "2400"),
    user_res("termauth", &user_info.termauth, RES_SETFUN | RES_SHORT, "", 0, user_set_termauth),
    user_res("compauth", user_info.compauth, RES_SETFUN, nullptr, 0, user_set_compauth),
    user_res("history", &user_info.history, RES_BYTE, "0"),
    user_res("passwd", &user_info.passwd, RES_ARRAY | RES_RAW, nullptr, USER_SIZE(passwd)),
    user_res("lockdelay", &user_info.lockdelay, RES_SHORT, "-1"),
    user_res("1st_dow", &user_info.first_dow, RES_CHAR, "1"),
    user_res("pacc", USER_ARRAY(pacc), nullptr, USER_SIZE(pacc)),
    user_res("shell", USER_ARRAY(shell), nullptr, USER_SIZE(shell)),
    user_res("domaincheck", &user_info.domaincheck, RES_SHORT, "0"),
    user_res("overflow_ch", &user_info.overflow_ch, RES_CHAR, "!"),
    user_res("hide_ch", &user_info.hide_ch, RES_CHAR, "+"),
    user_res("noref_ch", &user_info.noref_ch, RES_CHAR, "*"),
    user_res("input_ch", &user_info.input_ch, RES_CHAR, "u"),
    user_res("timer", &user_info.timer, RES_SHORT, "0"),
    user_res("max_main", &user_info.max_main, RES_BYTE, "5"),
    user_env_res("locale", USER_ARRAY(locale), "ISO-8859-1", "VSE_LOCALE", USER_SIZE(locale)),
    user_res("n_vrc_path", &user_info.n_vrc_path, RES_SETFUN | RES_SHORT, nullptr, 0,
             user_set_vrc_count),
    user_res("vrc_path", &user_info.vrc_path, RES_SETFUN, nullptr, 0, user_set_vrc_path),
    user_res("bidi", &user_info.bidi, RES_INT, "1"),
    user_res("print_delay", &user_info.print_delay, RES_INT, "1"),
    user_res("all_dev", &user_info.all_dev, RES_INT, "1"),
    user_env_res("debug_level", &DEBUG_LEVEL, RES_INT | RES_OCTAL, "0", "DEBUG_LEVEL"),
    user_res("appl_server", &user_info.appl_server, RES_STRING, "vshell"),
    user_env_res("std_program", USER_ARRAY(std_program), "", "VSE_STD_PROGRAM",
                 USER_SIZE(std_program)),
    user_res("startprogram", &user_info.startprogram, RES_STRING, ""),
    user_res("startprogram_gui", &user_info.startprogram_gui, RES_STRING, ""),
    user_res("startprogram_inet", &user_info.startprogram_inet, RES_STRING, ""),
    user_res("system_shell", &user_info.system_shell, RES_STRING, "/bin/sh"),
    user_res("timeam", USER_ARRAY(timeam), "am", USER_SIZE(timeam)),
    user_res("timepm", USER_ARRAY(timepm), "pm", USER_SIZE(timepm)),
    user_env_res("timezone", USER_ARRAY(timezone), "Europe/Amsterdam", "VORNTZ",
                 USER_SIZE(timezone)),
    user_res("hostname", user_hostname, RES_ARRAY, nullptr, (int)sizeof user_hostname),
    user_res("log_mailcmd", &log_mailcmd, RES_STRING, nullptr),
    user_res("log_errorhook", &log_errorhook, RES_STRING, nullptr),
    user_res("stp_win_def", &user_info.stp_win_def, RES_INT, "0"),
    user_res("def_textg", &user_info.def_textg, RES_STRING, ""),
    user_res("def_textf", &user_info.def_textf, RES_STRING, ""),
    user_res("text_auth", &user_info.text_auth, RES_STRING, ""),
    user_res("roles", &user_info.roles, RES_STRING, nullptr),
    user_res("stp_old_options", &user_info.stp_old_options, RES_INT, "0"),
    user_res("stp_session_code", &user_info.stp_session_code, RES_INT, "0"),
    user_env_res("enable_all_logs", &user_enable_all_logs, RES_INT, "0", "ENABLE_ALL_LOGS"),
    user_res("compress_iobuf_size", &compress_iobuf_size, RES_INT, "0"),
    user_res("toolbar1", &user_info.toolbar1, RES_INT, "0"),
    user_res("toolbar2", &user_info.toolbar2, RES_INT, "0"),
    user_env_res("unicode_l2d", &unicode_l2d, RES_LONG, "1", "NEWBIDI"),
    user_env_res("hide_format_errors", &user_hide_format_errors, RES_LONG, nullptr,
                 "HIDE_FORMAT_ERRORS"),
    user_env_res("hide_combo_errors", &hide_combo_errors, RES_INT, "0", "HIDE_COMBO_ERRORS"),
    {},
};

#undef USER_ARRAY
#undef USER_SIZE

// Registers the user resources and loads the installation's two default
// files; false when the program has no name.
static bool user_load_defaults(void)
{
    const char *program = BasePrognameGet();
    if (!program || !*program) {
        log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return false;
    }
    al_add_resources(al_resources);
    al_loadres(("@" + std::string(get_vse()) + "/lib/defaults/all").c_str());
    al_loadres(("@" + std::string(get_vse()) + "/lib/defaults/" + program).c_str());
    if (user_enable_all_logs > 0) no_log_mesg = -1;
    return true;
}

void al_load_default_res(void) { user_load_defaults(); }

// ---- terminal --------------------------------------------------------------------------------

static const char *user_after_slash(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The first three of the trailing digits, or the last three characters.
static void user_short_tty(const char *name, char *out)
{
    size_t len = std::strlen(name), digits = 0;
    while (digits < len && std::isdigit((unsigned char)name[len - 1 - digits])) ++digits;
    if (digits > 0) user_copy(out, 4, std::string_view(name + len - digits, digits > 3 ? 3 : digits));
    else user_copy(out, 4, std::string_view(name + (len > 3 ? len - 3 : 0)));
}

static void user_find_terminal(const char *t_variable)
{
    const char *name = nullptr;
    if (t_variable && *t_variable) {
        name = user_after_slash(t_variable);
    } else {
        for (int fd = 0; fd <= 2 && !name; ++fd) {
            if (!isatty(fd)) continue;
            const char *device = ttyname(fd);
            if (!device) continue;
            name = user_after_slash(device);
            if (name != device) user_putenv(std::string("T=") + name);
        }
    }
    if (!name) return;
    user_copy(user_tty_full, sizeof user_tty_full, name);
    user_short_tty(user_tty_full, user_tty_short);
}

// ---- the user file ---------------------------------------------------------------------------

static bool user_file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// True when the working window does not contain the time `now` (HHMM).
static bool user_outside_window(int now)
{
    int start = user_info.starttime, end = user_info.endtime;
    if (start < end) return now < start || now > end;
    return now < start && now > end;
}

int read_user_info(const char *name)
{
    user_copy(user_info.user_name, sizeof user_info.user_name, name ? name : "");
    const char *program = BasePrognameGet();
    if (!program || !*program) {
        log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return USER_ERROR;
    }
    // A name with a '/' can name no file of the user directory.
    std::string user = name ? name : "";
    std::string path;
    bool found = false;
    for (const char *format : {"lib/user/u/u", "lib/user/u"}) {
        path = std::string(get_vse()) + "/" + format + user;
        if (!user.empty() && user.find('/') == std::string::npos && user_file_exists(path)) {
            found = true;
            break;
        }
    }
    if (!found) {
        log_mesg(__FILE__, __LINE__, "user", 0,
                 "User file for user '%s' does not exist. Last searched location '%s'",
                 user.c_str(), path.c_str());
        return USER_NOT_ALLOWED;
    }
    al_loadres(("@" + path).c_str());

    set_formatted_date();
    vorn_timezone_set(user_info.timezone);
    user_copy(user_info.tty, sizeof user_info.tty, user_tty_short);

    if (user_info.usertype != 'S') {
        if (user_info.termauth == 0) return USER_BAD_TERMINAL;
        struct tm *now = al_getdate();
        if (user_outside_window(now->tm_hour * 100 + now->tm_min)) return USER_BAD_TIME;
    }

    std::memset(user_info.datecurr_lines, 0, sizeof user_info.datecurr_lines);
    if (*user_pacc_env) user_copy(user_info.pacc, sizeof user_info.pacc, user_pacc_env);

    if (*user_compnr_env) {
        int compnr = std::atoi(user_compnr_env);
        if (compnr < 0 || compnr >= 1000) {
            log_mesg(__FILE__, __LINE__, "user", 0, "Invalid VSE_COMPNR = %d", compnr);
            return USER_ERROR;
        }
        user_info.compnr = (int16_t)compnr;
    }
    return USER_OK;
}

// ---- start-up --------------------------------------------------------------------------------

enum : int { USER_VARIANT_VM = 1, USER_VARIANT_PLAIN = 2, USER_VARIANT_SERVER = 4 };

static void user_getvar_text(const char *name, char *out, size_t size)
{
    const char *value = getvar(name);
    user_copy(out, size, value ? value : "");
}

static long user_getvar_octal(const char *name, long fallback)
{
    const char *value = getvar(name);
    return value && *value ? std::strtol(value, nullptr, 8) : fallback;
}

static int _init_user(int variant)
{
    static bool done = false;
    if (done) return USER_OK;
    done = true;

    long vmask = user_getvar_octal("VMASK", 06);
    long vmask_absolute = user_getvar_octal("USE_VMASK_AS_ABSOLUTE", 0);
    char t_variable[21], getcwd_variable[256];
    user_getvar_text("T", t_variable, sizeof t_variable);
    user_getvar_text("GETCWD", getcwd_variable, sizeof getcwd_variable);
    user_getvar_text("PACKAGE_COMB", user_pacc_env, sizeof user_pacc_env);
    user_getvar_text("VSE_COMPNR", user_compnr_env, sizeof user_compnr_env);

    user_find_terminal(t_variable);

    if (!((variant & USER_VARIANT_SERVER) && *getcwd_variable)) {
        char here[1025];
        if (getcwd(here, sizeof here)) {
            user_putenv(std::string("GETCWD=") + here);
            HAL_putcwd(here);
        }
    }

    if (vmask_absolute) {
        umask((mode_t)vmask);
    } else {
        mode_t current = umask(0);
        umask(current | (mode_t)vmask | 06);
    }

    user_putenv(std::string("USERNAME=") + user_os_name);
    user_putenv(std::string("LOGNAME=") + user_os_name);

    user_load_defaults();

    if (!getenv("VORN_SCM_GRP")) user_putenv(std::string("VORN_SCM_GRP=") + user_info.user_name);

    int rc = read_user_info(user_info.user_name);

    if (variant & USER_VARIANT_PLAIN) {
        if (rc == USER_OK && user_name_from_env && !user_os_user_allowed()) rc = USER_NOT_ALLOWED;
        if (rc == USER_NOT_ALLOWED)
            log_mesg(__FILE__, __LINE__, "user", 0, "Current user is not a valid Vorn user.\n");
        return rc;
    }

    if (variant & USER_VARIANT_VM) user_putenv(std::string("USER=") + user_info.user_name);
    read_datecurr_info();
    if (rc == USER_OK && (user_info.mapped || user_name_from_env) && !user_os_user_allowed())
        rc = USER_NOT_ALLOWED;
    return rc;
}

int init_user(void) { return _init_user(USER_VARIANT_PLAIN); }
int init_vshell_user(void) { return _init_user(USER_VARIANT_VM); }
int init_server_user(void) { return _init_user(USER_VARIANT_PLAIN | USER_VARIANT_SERVER); }

int compnr_change_allowed(int n)
{
    if (user_info.usertype == 'S') return 1;
    if (n < 0 || n >= 1000) return 0;
    return (user_info.compauth[n / 8] >> (n % 8)) & 1;
}

// ---- date patterns ---------------------------------------------------------------------------

void set_formatted_date(void)
{
    const char *format = user_info.dateformat;
    size_t len = std::strlen(format);
    std::string two, four, four_sep;
    for (size_t position = 1; position <= 5; position += 2) {
        char letter = position < len ? format[position] : ' ';
        std::string component(2, letter);
        std::string wide = letter == 'Y' ? std::string(4, 'Y') : component;
        if (position > 1) {
            two += user_info.datesep;
            four_sep += user_info.datesep;
        }
        two += component;
        four += wide;
        four_sep += wide;
    }
    user_copy(user_info.date_pattern, sizeof user_info.date_pattern, two);
    user_copy(user_info.date_pattern_long, sizeof user_info.date_pattern_long, four);
    user_copy(user_info.date_pattern_long_sep, sizeof user_info.date_pattern_long_sep, four_sep);
}

// ---- the datecurr file -----------------------------------------------------------------------

static constexpr char user_tags[] = "ACDTU";

static int user_tag_index(char tag)
{
    const char *p = std::strchr(user_tags, tag);
    return tag && p ? (int)(p - user_tags) : -1;
}

static const char *user_skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The next line of the buffer (lines end in a zero byte), or null at its end.
static char *user_next_line(char *line)
{
    char *end = user_info.datecurr + user_datecurr_size;
    char *next = line + std::strlen(line) + 1;
    return next < end ? next : nullptr;
}

int read_datecurr_info(void)
{
    Stream *in = open_vse_file("%s", "lib/datecurr");
    if (!in) return -1;
    std::string text;
    char block[4096];
    int n;
    while ((n = sread_blok(block, sizeof block, in)) > 0) text.append(block, (size_t)n);
    sclose(in);

    char *buffer = static_cast<char *>(mal_allocater((long)text.size() + 2, MAL_FLAG_BASE, 0));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = buffer[text.size() + 1] = '\0';
    user_info.datecurr = buffer;
    user_datecurr_size = text.size();
    std::memset(user_info.datecurr_lines, 0, sizeof user_info.datecurr_lines);

    // Every line end becomes a zero byte, so that each line is a text of its own.
    for (size_t i = 0; i < text.size(); ++i)
        if (buffer[i] == '\n') buffer[i] = '\0';
    for (char *line = buffer; line; line = user_next_line(line)) {
        size_t len = std::strlen(line);
        if (len && line[len - 1] == '\r') line[len - 1] = '\0';
        const char *p = user_skip_blanks(line);
        if (!*p) continue;
        int index = user_tag_index(*p);
        if (index < 0) {
            log_mesg(__FILE__, __LINE__, "user", 0, "Invalid tag in datecurr (%c)", *p);
            continue;
        }
        if (p[1] == '|' && !user_info.datecurr_lines[index][0])
            user_info.datecurr_lines[index][0] = line;
    }
    return 0;
}

// The code part of a line of `tag` (the text after "<tag>|"), or null when
// the line is not of that tag.
static const char *user_line_body(const char *line, char tag)
{
    const char *p = user_skip_blanks(line);
    return p[0] == tag && p[1] == '|' ? p + 2 : nullptr;
}

static bool user_line_matches(const char *line, char tag, std::string_view code)
{
    const char *body = user_line_body(line, tag);
    return body && std::strncmp(body, code.data(), code.size()) == 0 && body[code.size()] == '|';
}

// Field k after the code of a matching line into `out` (when not null; a
// caller's buffer must hold the field, a buffer of our own gives its size);
// 0, or 1 when the field is empty or missing.
static int user_line_field(const char *line, char tag, std::string_view code, int k, char *out,
                           size_t out_size = SIZE_MAX)
{
    const char *p = user_line_body(line, tag) + code.size() + 1;
    for (int i = 0; i < k && *p; ++i) {
        const char *bar = std::strchr(p, '|');
        p = bar ? bar + 1 : p + std::strlen(p);
    }
    size_t len = std::strcspn(p, "|");
    if (out_size == 0) return 1;
    if (len >= out_size) len = out_size - 1;
    if (out) {
        std::memcpy(out, p, len);
        out[len] = '\0';
    }
    return len ? 0 : 1;
}

// The line of `tag` whose code is `code`, or null (the miss logged).
static const char *user_find_format_line(char tag, std::string_view code, int k)
{
    int index = user_tag_index(tag);
    int slot = 2 * index + 1;
    char *first = user_info.datecurr_lines[index][0];
    if (!first) {
        log_mesg(__FILE__, __LINE__, "currency", 0, "default currency code not filled");
        return nullptr;
    }
    char *last = user_info.datecurr_lines[index][1];
    if (last && user_line_matches(last, tag, code)) return last;

    bool currency_met = false;
    for (char *line = first; line; line = user_next_line(line)) {
        if (user_line_matches(line, tag, code)) {
            user_info.datecurr_lines[index][1] = line;
            return line;
        }
        const char *c = user_line_body(line, 'C');
        if (c && code.size() >= 3 && std::strncmp(c, code.data(), 3) == 0) currency_met = true;
    }
    std::string shown(code);
    if (!user_hide_format_errors) {
        log_mesg(__FILE__, __LINE__, "get_format_entry", 0,
                 "get_format_entry pattern '%s' index %d entry %d not found\n", shown.c_str(), slot, k);
    } else if (!currency_met) {
        log_mesg(__FILE__, __LINE__, "get_format_entry", 0,
                 "get_format_entry pattern '%s' index %d entry %d, format code %s not found\n",
                 shown.c_str(), slot, k, shown.substr(0, 3).c_str());
    }
    return nullptr;
}

static int get_format_entry(char tag, int k, std::string_view code, char *out,
                            size_t out_size = SIZE_MAX)
{
    const char *line = user_find_format_line(tag, code, k);
    if (!line) {
        if (out) *out = '\0';
        return 1;
    }
    return user_line_field(line, tag, code, k, out, out_size);
}

static std::string user_company_code(int n)
{
    char code[16];
    std::snprintf(code, sizeof code, "%03d", n);
    return code;
}

int get_default_currency_code(char *out, int n) { return get_format_entry('A', 0, user_company_code(n), out); }
int get_default_date_code(char *out, int n) { return get_format_entry('A', 1, user_company_code(n), out); }
int get_default_time_code(char *out, int n) { return get_format_entry('A', 2, user_company_code(n), out); }
int get_default_utc_code(char *out, int n) { return get_format_entry('A', 3, user_company_code(n), out); }

// Field 0 and field k of the format line of `code` (or of the default code
// of company n, field `default_field` of its A line).
static int user_get_format(char tag, int default_field, const char *code, int k, char *out,
                           char *out_k, int n)
{
    std::string key;
    if (code) {
        key = code;
    } else {
        char fallback[256];
        if (get_format_entry('A', default_field, user_company_code(n), fallback, sizeof fallback) != 0) {
            if (out) *out = '\0';
            if (out_k) *out_k = '\0';
            return 1;
        }
        key = fallback;
    }
    const char *line = user_find_format_line(tag, key, k);
    if (!line) {
        if (out) *out = '\0';
        if (out_k) *out_k = '\0';
        return 1;
    }
    int rc = 0;
    if (out) rc |= user_line_field(line, tag, key, 0, out);
    if (out_k) rc |= user_line_field(line, tag, key, k, out_k);
    return rc;
}

int get_currency_format(const char *code, int k, char *out, char *out_k, int n)
{
    return user_get_format('C', 0, code, k, out, out_k, n);
}
int get_date_format(const char *code, int k, char *out, char *out_k, int n)
{
    return user_get_format('D', 1, code, k, out, out_k, n);
}
int get_time_format(const char *code, int k, char *out, char *out_k, int n)
{
    return user_get_format('T', 2, code, k, out, out_k, n);
}
int get_utc_format(const char *code, int k, char *out, char *out_k, int n)
{
    return user_get_format('U', 3, code, k, out, out_k, n);
}

// ---- small accessors -------------------------------------------------------------------------

const char *get_vrc_path(const char *code)
{
    if (!code || !user_info.vrc_path) return nullptr;
    for (char **entry = user_info.vrc_path; *entry; ++entry)
        if (std::strncmp(*entry, code, 2) == 0 && std::strlen(*entry) >= 3) return *entry + 3;
    return nullptr;
}

UserInfo *vdb_get_user_info(void) { return &user_info; }

const char *get_tty_name(void) { return user_tty_full; }

const char *alGetPacComb(void) { return user_info.pacc; }

void dump_resources(void) { al_dump_res(); }

int vorn_putenv(char *text) { return putenv(text); }
