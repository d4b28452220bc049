// Base initialisation: the program's name, full path and process-set name;
// the emergency handlers that run when the process crashes; the version
// block; and the small platform adapters (shared-memory clock, sleeping, the
// exported library path, the installed development-tools release).
//
// Invariants: only the first `BaseInit` acts; the emergency table has 8
// slots, handlers run in slot order; the crash handler runs in signal
// context, which is acceptable only because the process ends right after.
#include "lib/al_1/base.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/path.h"
#include "lib/al_1/strhelp.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"

#ifndef VSE_RELEASE
// A build may define its own value, but it must be a string literal, because it is pasted into
// neighbouring literals such as ".0" in port_ident.
#define VSE_RELEASE "6.2"
#endif

// These buffers start zeroed, so the getters return empty strings, never null, until something
// fills them.
static char sProgname[32];
static char sProcessSet[128];
static char sProgramFullpath[1024];
static bool sBaseInitDone;

// --- program name and process set ------------------------------------------

int BaseInit(const char *argv0)
{
    // The first call uses up the only chance: if it passes a null argv0, a later call with a real
    // name still changes nothing.
    if (sBaseInitDone) return 1;
    sBaseInitDone = true;
    // When getvar finds CORE, whatever its value, the crash handlers are not installed and the
    // signals keep the action they had.
    if (!getvar("CORE")) init_emergency();
    al_text_hooks()->set_default_locale();
    if (!argv0) return 1;
    char text[120];
    std::strncpy(text, argv0, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    // This must see the text before it is cut at the blank below, since a set handed over as "prog
    // <joe@hosta:812>" stands behind that blank.
    BaseProcessSetSet(text);
    if (char *blank = std::strchr(text, ' ')) *blank = '\0';
    std::strncpy(sProgname, al_basename(static_cast<const char *>(text)), sizeof sProgname - 1);
    sProgname[sizeof sProgname - 1] = '\0';
    // An '@' or ':' left in the first word marks text that is not taken as a path; the full path
    // then stays as it was.
    if (*text && !std::strchr(text, '@') && !std::strchr(text, ':')) set_program_fullpath(text);
    return 1;
}

// Takes over a set found in the text, else builds one for this process. "prog <joe@hosta:812>"
// gives "joe@hosta:812"; text without such a part gives the user, host and pid of the caller.
void BaseProcessSetSet(const char *text)
{
    if (!text) text = "";
    // A parent hands its own set to a child as "<user@host:pid>" in argument 0.
    if (const char *open = std::strchr(text, '<')) {
        // A '<' counts only when an '@' or ':' follows and a '>' comes after that mark; otherwise
        // the process builds its own set.
        const char *mark = std::strpbrk(open + 1, "@:");
        const char *close = mark ? std::strchr(mark, '>') : nullptr;
        if (close) {
            size_t len = std::min<size_t>(close - open - 1, sizeof sProcessSet - 1);
            std::memcpy(sProcessSet, open + 1, len);
            sProcessSet[len] = '\0';
            return;
        }
    }
    const char *user = "";
    char name[257];
    // If neither source yields a user, the name stays empty and the '@' is dropped as well,
    // leaving for example "hosta:812".
    if (HAL_CurUserName(name, sizeof name) && *name) user = name;
    else if (const char *logname = getenv("LOGNAME")) user = logname;
    char host[129] = "";
    if (gethostname(host, 128) != 0) host[0] = '\0';
    // gethostname need not terminate a name it had to cut, so the spare last byte guarantees the
    // end of the string.
    host[128] = '\0';
    if (!*host) std::strcpy(host, "unknown_host");
    std::snprintf(sProcessSet, sizeof sProcessSet, "%s%s%s:%d", user, *user ? "@" : "", host,
                  (int)getpid());
}

const char *BasePrognameGet(void) { return sProgname; }
const char *BaseProcessSetGet(void) { return sProcessSet; }
const char *get_program_fullpath(void) { return sProgramFullpath; }

// A null path keeps the earlier value; a longer one is cut to 1023 characters.
void set_program_fullpath(const char *path)
{
    if (!path) return;
    std::strncpy(sProgramFullpath, path, sizeof sProgramFullpath - 1);
    sProgramFullpath[sizeof sProgramFullpath - 1] = '\0';
}

// --- emergency handlers ----------------------------------------------------------

struct EmergencySlot {
    EmergencyHandler handler;
    int argument;
};
// A null handler marks a free slot, which is why the zeroed static table starts out empty.
static EmergencySlot emergency_table[8];

// Takes the first free slot and returns 0, or 1 when all are taken. Adding a handler twice fills
// two slots, so it runs twice.
int add_emergency(EmergencyHandler handler, int argument)
{
    for (EmergencySlot &slot : emergency_table) {
        if (!slot.handler) {
            slot.handler = handler;
            slot.argument = argument;
            return 0;
        }
    }
    return 1;
}

// Clears only the first slot holding this handler, whatever its argument. The gap is refilled by
// the next add_emergency, so slot order can differ from the order of registration.
int del_emergency(EmergencyHandler handler)
{
    for (EmergencySlot &slot : emergency_table) {
        if (slot.handler == handler) {
            slot = {};
            return 0;
        }
    }
    return 1;
}

// The slots are left filled, so a second call runs the same handlers again.
void do_emergency(void)
{
    for (const EmergencySlot &slot : emergency_table)
        if (slot.handler) slot.handler(slot.argument);
}

// The crash handler: log, run the clean-up handlers, then die of the same
// signal with its default action so that the system writes the core dump.
static void core_dumped(int signal_number)
{
    al_enable_log_mesg();
    // The default action has to be back before the clean-up handlers run, so that a repeated fault
    // in one of them cannot re-enter this function, and before raise, which relies on it to end
    // the process.
    std::signal(signal_number, SIG_DFL);
    do_emergency();
    char cwd[257] = "";
    if (!HAL_getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    log_mesg(__FILE__, __LINE__, "CORE DUMPED", 0, "core_dumped() signal %d cwd: '%s'", signal_number, cwd);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    // A signal is blocked while its own handler runs; without this step the raised one would stay
    // pending instead of ending the process here.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    // Reached only if raise did not end the process.
    abort();
}

void add_init_emergency(int signal_number)
{
    struct sigaction action = {};
    action.sa_handler = core_dumped;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void init_emergency(void)
{
    add_init_emergency(SIGSEGV);
    add_init_emergency(SIGBUS);
    add_init_emergency(SIGILL);
}

// Undoes init_emergency only: signals given to add_init_emergency separately keep the crash
// handler, and the table of clean-up handlers is untouched.
void reset_emergency(void)
{
    std::signal(SIGSEGV, SIG_DFL);
    std::signal(SIGBUS, SIG_DFL);
    std::signal(SIGILL, SIG_DFL);
}

// --- version block ------------------------------------------------------------------

#define BASE_IDENT "@(#)vport "
// Position and layout both matter. The prefix has 10 characters and each label 14, so a value
// starts at offset 24, where get_version reads it; print_version_ex skips just the prefix and
// treats the eighth entry separately.
const char *const port_ident[] = {
    BASE_IDENT "Port no.    : " VSE_RELEASE ".0",
    BASE_IDENT "Date        : " __DATE__ " " __TIME__,
    BASE_IDENT "Uname       : Linux",
    BASE_IDENT "Machine-id  : x86_64",
    BASE_IDENT "OS-release  : linux-gnu",
    BASE_IDENT "CFLAGS      : -std=c++20 -Wall -Wextra",
    BASE_IDENT "LOADFLAGS   : -ldl",
    BASE_IDENT "DBMS ver.   : none",
    nullptr,
};
const char *const cs_ident[] = {
    "@(#)vcspc # configuration of this build",
    "@(#)vcspc element * release-" VSE_RELEASE,
    nullptr,
};

static const char base_portingset[] = VSE_RELEASE;
// The label with its padding is 12 characters wide; print_version_ex skips exactly that many when
// it prints its own label.
static const char base_notice[] = "Notice      VornERP run-time layer, release " VSE_RELEASE;
static const char base_dashes[] = "-------------------------------------------------------";
// These numbers, like those in case 9 of get_version, do not follow VSE_RELEASE and must be
// changed along with it.
static const int base_build_version[4] = {6, 2, 0, 0};

// Numbers 0 to 7 pick a value from port_ident, so 0 gives "6.2.0" with the default release; higher
// ones pick fixed texts. Results for 9, 12 and 13 share one static buffer, so a caller must copy
// such a text before asking for another.
const char *get_version(int n)
{
    static char text[256];
    if (n >= 0 && n <= 7) {
        int count = 0;
        while (port_ident[count]) ++count;
        if (n < count && std::strlen(port_ident[n]) >= 24) return port_ident[n] + 24;
        return n == 0 ? "DT.PROTO" : "unknown";
    }
    switch (n) {
    case 8: return base_portingset;
    case 9: std::snprintf(text, sizeof text, "%1d.%1d", 6, 2); return text;
    case 10: return base_notice;
    case 11: return "VornERP";
    case 12:
    case 13:
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", base_build_version[0], base_build_version[1],
                      base_build_version[2], base_build_version[3]);
        return text;
    default: return "unknown";
    }
}

// Bit 1 prints the porting set and the first seven lines, bit 2 the eighth. Without lines, bit 1
// gives a short block instead and bit 2 alone prints nothing.
void print_version_ex(int flags, const char *const *lines)
{
    if (lines && *lines) {
        std::fprintf(stderr, "%s\n", base_dashes);
        int i = 0;
        if (flags & 1) {
            std::fprintf(stderr, "Portingset  : %s\n", base_portingset);
            for (; i < 7 && lines[i]; ++i)
                std::fprintf(stderr, "%s\n", std::strlen(lines[i]) > 10 ? lines[i] + 10 : "");
        } else {
            while (i < 7 && lines[i]) ++i;
        }
        // Reaching 7 proves that no null came earlier, so lines[7] is still inside the list; a
        // shorter list must not be read that far.
        if ((flags & 2) && i == 7 && lines[7])
            std::fprintf(stderr, "%s\n", std::strlen(lines[7]) > 10 ? lines[7] + 10 : "");
        std::fprintf(stderr, "%s\n", base_dashes);
        std::fprintf(stderr, "%s\n", base_notice);
    } else if (flags & 1) {
        std::fprintf(stderr, "%-16s%s\n", "Notice", base_notice + 12);
        std::fprintf(stderr, "Porting set     %s\n", base_portingset);
        std::fprintf(stderr, "Port number     %s\n", "DT.PROTO");
    }
}

// Prints only when CONFIGSPEC is exactly "PRINT". Of cs_ident, the first entry is left out because
// its text starts with '#', and the second appears as "element * release-6.2".
void print_configspec_ex(FILE *file, const char *const *lines)
{
    const char *spec = getvar("CONFIGSPEC");
    if (!spec || std::strcmp(spec, "PRINT") != 0 || !lines || !*lines) return;
    if (!file) file = stderr;
    std::fprintf(file, "Config spec: \n");
    for (; *lines; ++lines) {
        const char *text = std::strlen(*lines) > 10 ? *lines + 10 : "";
        if (*text != '#') std::fprintf(file, "%s\n", text);
    }
    std::fprintf(file, "%s\n", base_dashes);
}

void print_version(int flag)
{
    // A nonzero flag leaves out the eighth line; zero asks for all of them.
    print_version_ex(flag ? 1 : 3, port_ident);
    print_configspec_ex(stderr, cs_ident);
}

void print_lib_version(const char *const *lines) { print_version_ex(3, lines); }
void print_configspec(const char *const *lines) { print_configspec_ex(stderr, lines); }
void print_lib_configspec(const char *const *lines) { print_configspec_ex(stderr, lines); }

static int base_no_version(char *out, int size)
{
    if (out && size > 0) {
        std::strncpy(out, "???", size - 1);
        out[size - 1] = '\0';
    }
    return -1;
}

int get_DLL_version(const char *name, char *out, int size) { return base_no_version(out, size); }
int get_bin_version(const char *name, char *out, int size) { return base_no_version(out, size); }

// --- platform adapters ------------------------------------------------------------

static int base_no_area_clock(time_t *) { return 0; }
static int base_no_area_link(void) { return 1; }
static const AlShmHooks base_no_area = {
    .clock = base_no_area_clock,
    .update_link = base_no_area_link,
};
// Never null, so callers use the table without a check.
static const AlShmHooks *base_shm_hooks = &base_no_area;

// Both functions of a given table must be set, since al_time calls the clock without testing it.
// The returned pointer can be passed back later to restore the earlier services.
const AlShmHooks *al_shm_set_hooks(const AlShmHooks *hooks)
{
    const AlShmHooks *previous = base_shm_hooks;
    base_shm_hooks = hooks ? hooks : &base_no_area;
    return previous;
}

const AlShmHooks *al_shm_hooks(void) { return base_shm_hooks; }

time_t al_time(time_t *now)
{
    // The area is looked for at the first call only: a process follows the
    // clock daemon when it was attached before it first asked for the time.
    static const AlShmHooks *area;
    if (!area) area = base_shm_hooks;
    time_t t;
    // The clock has to fill t whenever it returns nonzero, as t has no other value then.
    if (!area->clock(&t)) t = time(nullptr);
    if (now) *now = t;
    return t;
}

// With no descriptors to watch, select only waits: 0 after the full time, or -1 when a signal cuts
// the wait short, in which case the rest is not slept.
static int base_select_sleep(long seconds, long microseconds)
{
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return select(0, nullptr, nullptr, nullptr, &tv);
}

// Splitting keeps the microsecond part below one million, as select expects: 2500 ms becomes 2 s
// and 500000 µs.
int al_msleep(long milliseconds) { return base_select_sleep(milliseconds / 1000, milliseconds % 1000 * 1000); }
int al_usleep(long microseconds) { return base_select_sleep(microseconds / 1000000, microseconds % 1000000); }

// Puts "name=value" into the environment, cut to 2048 characters of value.
static std::string base_export(const char *name, std::string value, bool *truncated)
{
    *truncated = value.size() > 2048;
    if (*truncated) value.resize(2048);
    std::string text = std::string(name) + "=" + value;
    // putenv keeps the pointer itself rather than a copy, so the string must outlive this
    // function; the buffer of the local text would not.
    putenv(mal_strsave(text.c_str(), MAL_FLAG_BASE, 0));
    return value;
}

// True when `path` is one of the ':'-separated directories of `list`.
static bool base_list_has(const std::string &list, const std::string &path)
{
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        // Whole entries are compared, so "/a/lib" is not found in "/a/lib64:/b". Spelling counts
        // too: "/a/lib/" is a different entry.
        if (list.compare(start, end == std::string::npos ? std::string::npos : end - start, path) == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void setSystemVarsEx(const char *path, int flags)
{
    bool cut;
    if (const char *home = getvar("VORNHOME")) {
        base_export("VORNHOME", home, &cut);
        if (cut)
            log_mesg(__FILE__, __LINE__, "setSystemVars", 0,
                     "Environment variable VORNHOME exceeds maximum of %d characters, and is truncated to this maximum.",
                     2048);
    }
    const char *current = getvar("LD_LIBRARY_PATH");
    // The default applies only when the variable is unset; one that is set but empty stays empty.
    std::string list = current ? current : "/usr/lib/java/jre/lib/i386:/usr/lib/java/jre/lib/i386/client";
    // A path already listed keeps its place, so repeated calls do not lengthen the list.
    if (path && *path && !base_list_has(list, path)) {
        // Joining to an empty list would leave an empty entry, which the dynamic loader reads as
        // the current directory.
        if (list.empty()) list = path;
        else if (flags & 1) list = list + ":" + path;
        else list = std::string(path) + ":" + list;
    }
    if (list.empty()) return;
    // The limit applies to the joined list, so it is the tail that gets lost. The loader reads
    // this variable at program start, so the new value serves programs started from here on.
    std::string put = base_export("LD_LIBRARY_PATH", list, &cut);
    if (cut)
        log_mesg(__FILE__, __LINE__, "setSystemVars", 0,
                 "Value of environment variable %s exceeds maximum of %d characters, and is truncated to '%s'.",
                 "LD_LIBRARY_PATH", 2048, put.c_str());
}

void setSystemVars(const char *path) { setSystemVarsEx(path, 0); }

void enable_FPE_traps(void) {}
void flt_clear_exception_flag(void) {}
void set_max_files(void) {}

// --- development tools --------------------------------------------------------------

static int bIsGTEQVantaro;

// Sets the flag that is_GTEQ_Vantaro returns, so it has to run first; until then the answer is 0.
// Returns 1 when the release could be determined, else 0.
int determine_DT_version(void)
{
    if (std::strcmp(alGetPacComb(), "Install") == 0) {
        bIsGTEQVantaro = 1;
        return 1;
    }
    char name[512] = "";
    if (al_full_object_name("oxqiex1287", name, sizeof name) == 1) {
        // Upper case and '/' let the comparisons below work for either spelling and either
        // separator.
        for (char *p = name; *p; ++p) *p = *p == '\\' ? '/' : (char)std::toupper((unsigned char)*p);
        // The directory holding the object names the release: "/bse/xq7.1_a/oxqiex1287" becomes
        // "/BSE/XQ7.1_A/OXQIEX1287" and yields "XQ7.1_A".
        if (char *obj = std::strstr(name, "/OXQIEX"); obj && obj != name) {
            *obj = '\0';
            char *dir = std::strrchr(name, '/');
            dir = dir ? dir + 1 : name;
            if (std::strncmp(dir, "XQ", 2) == 0) {
                // Needs its own case because 'B' sorts after '7', so the byte comparison below
                // would rank it as newer.
                if (std::strncmp(dir, "XQB50", 5) == 0) {
                    bIsGTEQVantaro = 0;
                } else {
                    char first[8] = {};
                    std::memcpy(first, dir, std::min<size_t>(std::strlen(dir), sizeof first));
                    // Compares eight bytes, counting the zero padding: "XQ7.1_A" is equal and
                    // gives 1, while "XQ7.1" has a zero where '_' stands and gives 0.
                    bIsGTEQVantaro = std::memcmp(first, "XQ7.1_A", 8) >= 0 ? 1 : 0;
                }
                return 1;
            }
        }
    }
    // Reached when the object name is not resolved, lacks the expected part, or its directory does
    // not start with "XQ"; the flag keeps its earlier value.
    log_mesg(__FILE__, __LINE__, "determine_DT_version", 0,
             "Failed to determine Development Tools version (could not explode 'F_OBJ:oxqiex1287')");
    return 0;
}

int is_GTEQ_Vantaro(void) { return bIsGTEQVantaro; }
