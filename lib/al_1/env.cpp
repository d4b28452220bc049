// Installation environment: the installation root, the temporary directory,
// the release, configuration variables, host names, and files below the root.
//
// Configuration variables come from the process environment and, for names
// the environment lacks, from the vse_vars files (current directory, the
// root's lib, /usr/vse), read once per process; an earlier definition wins.
// Every value is computed on first use and kept; only `set_vse` and
// `set_release` change one afterwards.
#include "lib/al_1/env.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/tz/tz.h"

extern char **environ;

// One variable read from a vse_vars file.
struct VseVar {
    char *name;
    char *value;
    VseVar *next;
};

static VseVar *sVarFirst, *sVarLast;
static bool sVarinit;

static char *sVsePtr, *sVsePtrAsArgument;
static char *sVseTmpPtr, *sVseTmpPtrAsArgument;
static int REL = 62;

static char sHostname[256], sHostsysname[256], sHostrelease[256], sHostversion[256];

static const char *env_list_lookup(const char *name)
{
    for (VseVar *v = sVarFirst; v; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v->value;
    return nullptr;
}

// Takes one line "name=value"; comments, lines without '=' and names already
// known (environment or an earlier line) are skipped.
static void env_take_line(const char *line)
{
    if (line[0] == '#') return;
    const char *eq = std::strchr(line, '=');
    if (!eq) return;
    std::string name(line, eq - line);
    if (getenv(name.c_str()) || env_list_lookup(name.c_str())) return;
    VseVar *v = static_cast<VseVar *>(mal_allocater(sizeof(VseVar), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0, 0));
    v->name = mal_strsave(name.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    v->value = mal_strsave(eq + 1, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    v->next = nullptr;
    if (sVarLast) sVarLast->next = v; else sVarFirst = v;
    sVarLast = v;
}

// Reads one vse_vars file; a file that cannot be opened is skipped. The file
// is opened as a plain local file: name resolution could itself ask for
// configuration variables while they are being read.
static void env_read_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Stream *s = sdopen(fd, "r");
    if (!s) { close(fd); return; }
    char line[255];   // 254 characters at a time; a longer line comes in pieces
    while (sbgets(line, sizeof line, s)) env_take_line(line);
    sclose(s);
}

// The root as known so far, without caching it: the root's vse_vars may be
// decided by a VSE of the current directory's file.
static std::string env_root_now(void)
{
    const char *v = getenv("VSE");
    if (!v) v = env_list_lookup("VSE");
    std::string root = v ? v : "/usr/vse";
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

static void env_read_vars(void)
{
    if (sVarinit) return;
    sVarinit = true;
    env_read_file("vse_vars");
    env_read_file((env_root_now() + "/lib/vse_vars").c_str());
    env_read_file("/usr/vse/vse_vars");
}

const char *getvar(const char *name)
{
    if (!name) return nullptr;
    if (const char *v = getenv(name)) return v;
    env_read_vars();
    return env_list_lookup(name);
}

static const char *_get_vse(int flag)
{
    char *&slot = flag ? sVsePtrAsArgument : sVsePtr;
    if (slot) return slot;
    const char *v = getvar("VSE");
    if (!v) v = "/usr/vse";
    char *copy = mal_strsave(v, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    size_t len = std::strlen(copy);
    if (len > 1 && copy[len - 1] == '/') copy[len - 1] = '\0';
    slot = copy;
    return slot;
}

const char *get_vse(void) { return _get_vse(0); }

// The time zones find their files below the root that is computed here, so
// their services are installed before main wherever the root is linked.
static const char *env_tz_user_zone(void) { return user_info.timezone; }
static void env_tz_log(const char *file, int line, const char *keyword, const char *text)
{
    log_mesg(file, line, keyword, 0, "%s", text);
}
static const TzHooks env_tz_hooks = {
    .root = get_vse,
    .clock = al_time,
    .user_zone = env_tz_user_zone,
    .log = env_tz_log,
};
[[maybe_unused]] static const TzHooks *const env_tz_installed = tz_set_hooks(&env_tz_hooks);
const char *get_vse_ex(int flag) { return _get_vse(flag); }

void set_vse(const char *path)
{
    if (!path || !*path) return;
    char *old = sVsePtr;
    sVsePtr = mal_strsave(path, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    if (old) mal_free(old);
}

static bool env_accessible(const char *dir)
{
    return std::strlen(dir) < 512 && access(dir, R_OK | W_OK) == 0;
}

static const char *_get_vse_tmp(int flag)
{
    char *&slot = flag ? sVseTmpPtrAsArgument : sVseTmpPtr;
    if (slot) return slot;
    std::string chosen;
    const char *tmp = getvar("VSE_TMP");
    if (tmp && env_accessible(tmp)) {
        chosen = tmp;
    } else {
        if (tmp)
            log_mesg(__FILE__, __LINE__, "try_vse_tmp", 0x81,
                     "%s: not accessable; defaulting to $VSE/tmp", tmp);
        std::string below = std::string(_get_vse(flag)) + "/tmp";
        if (env_accessible(below.c_str())) {
            chosen = below;
        } else {
            log_mesg(__FILE__, __LINE__, "try_vse_tmp", 0x81,
                     "%s: not accessable; defaulting to /usr/tmp", below.c_str());
            chosen = "/usr/tmp";
        }
    }
    slot = mal_strsave(chosen.c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    return slot;
}

const char *get_vse_tmp(void) { return _get_vse_tmp(0); }
const char *get_vse_tmp_ex(int flag) { return _get_vse_tmp(flag); }

const char *get_release(void)
{
    static char text[16];
    std::snprintf(text, sizeof text, "%1d.%1d", REL / 10, REL % 10);
    return text;
}

int set_release(int release)
{
    REL = release;
    return REL;
}

int expand_vorn_prog(const char *name, char *out)
{
    struct stat st;
    const char *bin = getvar("VSE_BIN");
    if (bin && *bin) {
        std::snprintf(out, 1024, "%s/%s%s", bin, name, get_release());
        if (stat(out, &st) == 0) return 1;
    }
    std::snprintf(out, 1024, "%s/bin/%s%s", get_vse(), name, get_release());
    return stat(out, &st) == 0 ? 1 : 0;
}

// Builds the path list of every relative path of `relative` (separated by
// ';'): each below the root and, unless bit 0x1 of flags, through the
// VSE_REM host. Paths that do not fit the fixed buffers are refused.
static Stream *v_open_vse_file(const char *format, const char *mode, int flags, va_list args)
{
    char relative[512];
    int n = std::vsnprintf(relative, sizeof relative, format, args);
    if (n < 0 || n >= (int)sizeof relative) return nullptr;
    std::string list;
    const char *p = relative;
    for (;;) {
        const char *end = std::strchr(p, ';');
        std::string one = end ? std::string(p, end - p) : std::string(p);
        if (!list.empty()) list += ';';
        list += "${VSE}/" + one;
        if (!(flags & 0x1)) list += ";${VSE_REM}!${VSE}/" + one;
        if (!end) break;
        p = end + 1;
    }
    if (list.size() >= 1024) return nullptr;
    return sopen(list.c_str(), mode);
}

Stream *open_vse_file(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Stream *s = v_open_vse_file(format, "rt", 0, args);
    va_end(args);
    return s;
}

Stream *open_vse_file_ext(const char *format, const char *mode, ...)
{
    va_list args;
    va_start(args, mode);
    Stream *s = v_open_vse_file(format, mode, 0, args);
    va_end(args);
    return s;
}

Stream *open_vse_file_ext2(const char *format, const char *mode, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    Stream *s = v_open_vse_file(format, mode, flags, args);
    va_end(args);
    return s;
}

int vorn_setenv(const char *name, const char *value, int overwrite)
{
    if (!name || !value) return -1;
    if (!overwrite && getenv(name)) return 0;
    size_t len = std::strlen(name) + std::strlen(value) + 2;
    char *text = static_cast<char *>(mal_allocater((long)len, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0, 0));
    std::snprintf(text, len, "%s=%s", name, value);
    return putenv(text);
}

void vorn_unsetenv(const char *name)
{
    if (!name || !environ) return;
    size_t len = std::strlen(name);
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') {
            for (char **m = e; *m; ++m) m[0] = m[1];
            return;
        }
    }
}

static void env_copy(char *out, const char *text)
{
    size_t len = text ? std::min<size_t>(std::strlen(text), 255) : 0;
    if (len) std::memcpy(out, text, len);
    out[len] = '\0';
}

const char *getsyshostname(void)
{
    const char *v = getvar("VSE_HOSTNAME");
    if (v && *v) { env_copy(sHostname, v); return sHostname; }
    static char res[4096];   // a text resource may be long; the host name is cut to 255
    if (al_getres_by_name("hostname", res) == 1 && *res) { env_copy(sHostname, res); return sHostname; }
    char host[256];
    if (gethostname(host, sizeof host) == 0 && (host[sizeof host - 1] = '\0', *host)) {
        env_copy(sHostname, host);
        return sHostname;
    }
    struct utsname u;
    env_copy(sHostname, uname(&u) == 0 ? u.nodename : "");
    return sHostname;
}

static const char *env_uname_field(char *out, int which)
{
    struct utsname u;
    if (uname(&u) != 0) { out[0] = '\0'; return out; }
    env_copy(out, which == 0 ? u.sysname : which == 1 ? u.release : u.version);
    return out;
}

const char *getsyshostsysname(void) { return env_uname_field(sHostsysname, 0); }
const char *getsyshostrelease(void) { return env_uname_field(sHostrelease, 1); }
const char *getsyshostversion(void) { return env_uname_field(sHostversion, 2); }
