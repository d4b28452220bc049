// va: the character display server. Start-up, options, resources, the
// terminal, the choice of the application server and the connection.
#include "va/va/va.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/altext.h"
#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_message.h"
#include "va/cu_4/cu_popup.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"

// Brings va from its command line to its message loop. va_main parses the options into variables
// private to the code, has the user record and resources set up, and then calls the terminal
// start-up, the server menu and the connection in that order, since each uses what the one before
// left behind. The shared state is vaServerInfo, which the resource table fills and the options
// are then laid over, and user_info, whose server choice the menu narrows to one name. Small
// accessors resolve terminals and colours from that state, and a lost connection ends the process
// through a callback.
VaServerInfo vaServerInfo;
const char *va_progname = "va";
int VaShowMessages = 0;
int Delay = 0;
int va_manual = 0;
CuDisplay *va_intro = nullptr;

namespace {

int32_t sFlags = 0;
// Passed to DsConnectToVshell. It stays 2 unless -manual makes it 0 or -pipe makes it 3; va_main
// tests -pipe last, so that wins when both are given.
int sConnectionType = 2;
// An empty string means the option was not given, and the logfile resource then stands.
char sLogfileOption[512] = "";
char *sLogmaskOption = nullptr;
std::vector<std::string> sTerminals;

// Each value is a bit of its own, because all the flag options share sFlags.
enum : int32_t {
    F_DEFTEXT = 0x1, F_VERSION = 0x2, F_NOREAD = 0x4, F_MDEBUG = 0x8, F_EDEBUG = 0x10, F_MANUAL = 0x20,
    F_PIPE = 0x40, F_LD = 0x80, F_PM = 0x100, F_IM = 0x200, F_AM = 0x400,
};

void va_no_fields_option() { no_fields(); }

// The empty last entry ends the table: usage() stops at its null name.
const ArgumentOption va_args[] = {
    {"deftext", ARG_FLAG, &sFlags, F_DEFTEXT},
    {"v", ARG_FLAG, &sFlags, F_VERSION},
    {"V", ARG_FLAG, &sFlags, F_VERSION},
    {"noread", ARG_FLAG, &sFlags, F_NOREAD},
    {"mdebug", ARG_FLAG, &sFlags, F_MDEBUG},
    {"edebug", ARG_FLAG, &sFlags, F_EDEBUG},
    {"manual", ARG_FLAG, &sFlags, F_MANUAL},
    {"pipe", ARG_FLAG, &sFlags, F_PIPE},
    {"nofields", ARG_FUNCTION, reinterpret_cast<void *>(va_no_fields_option), 0},
    {"logfile", ARG_STRING, sLogfileOption, sizeof sLogfileOption},
    {"logmask", ARG_POINTER, &sLogmaskOption, 0},
    {"delay", ARG_INT, &Delay, 0},
    {"ld", ARG_FLAG, &sFlags, F_LD},
    {"pm", ARG_FLAG, &sFlags, F_PM},
    {"im", ARG_FLAG, &sFlags, F_IM},
    {"am", ARG_FLAG, &sFlags, F_AM},
    {},
};

// The targets lie inside vaServerInfo, so va_main clears that structure before it registers this
// table.
ResourceDescriptor va_resources[] = {
    {"extra_ttys", &vaServerInfo.extra_ttys, RES_STRING, 0, nullptr, nullptr, ""},
    {"shadow_ttys", &vaServerInfo.shadow_ttys, RES_STRING, 0, nullptr, nullptr, ""},
    {"logfile", &vaServerInfo.logfile, RES_STRING, 0, nullptr, nullptr, ""},
    {"max_mess", &vaServerInfo.max_mess, RES_INT, 0, "256", nullptr, ""},
    {"lock_mode", &vaServerInfo.lock_mode, RES_INT, 0, "0", nullptr, ""},
    {"logmask", &vaServerInfo.logmask, RES_INT, 0, "0", nullptr, ""},
    {"mess_color", vaServerInfo.mess_color, RES_ARRAY, 32, "red", nullptr, ""},
    {"fg_color", vaServerInfo.fg_color, RES_ARRAY, 32, "blue", nullptr, ""},
    {"bg_color", vaServerInfo.bg_color, RES_ARRAY, 32, "white", nullptr, ""},
    {"curr_color", vaServerInfo.curr_color, RES_ARRAY, 32, "magenta", nullptr, ""},
    {"hot_color", vaServerInfo.hot_color, RES_ARRAY, 32, "red", nullptr, ""},
    {"hdr_color", vaServerInfo.hdr_color, RES_ARRAY, 32, "red", nullptr, ""},
    {"logical_display", &vaServerInfo.logical_display, RES_INT, 0, "0", nullptr, ""},
    {"push_mode", &vaServerInfo.push_mode, RES_INT, 0, "0", nullptr, ""},
    {"insert_mode", &vaServerInfo.insert_mode, RES_INT, 0, "0", nullptr, ""},
    {"append_mode", &vaServerInfo.append_mode, RES_INT, 0, "0", nullptr, ""},
    {"max_input", &vaServerInfo.max_input, RES_INT, 0, "20", nullptr, ""},
    {},
};

[[noreturn]] void usage(const char *progname)
{
    std::fprintf(stderr, "Usage: %s ", progname);
    for (const ArgumentOption *o = va_args; o->name; o++) std::fprintf(stderr, "[-%s]", o->name);
    std::fputc('\n', stderr);
    std::exit(1);
}

// The value of a logmask option: decimal, octal with a leading 0 or
// hexadecimal with a leading 0x.
int logmask_value(const char *text) { return int(std::strtol(text, nullptr, 0)); }

// Runs twice: from va_main before the resources are registered, so that early start-up already
// logs as the options ask, and from va_init_curses after init_user, when resource values can count
// as well. An option given on the command line wins both times.
void apply_log_settings()
{
    if (sLogmaskOption) vaServerInfo.logmask = logmask_value(sLogmaskOption);
    if (vaServerInfo.logmask) SetLogMask(nullptr, vaServerInfo.logmask);
    if (sLogfileOption[0]) {
        // The old value must be null or malloc memory. On the first run it is null from the
        // memset, which free accepts.
        std::free(vaServerInfo.logfile);
        vaServerInfo.logfile = strdup(sLogfileOption);
    }
    if (vaServerInfo.logfile && *vaServerInfo.logfile) InitLog(vaServerInfo.logfile);
}

void locale_error(int, const char *text) { VaError("VaInitServer", "%s", text); }

// Splits DS_AS, or the user record's server when that variable is unset, at commas. Blanks and
// tabs around a name are trimmed and empty pieces dropped: "a, b,,c" gives a, b and c.
std::vector<std::string> server_names()
{
    std::vector<std::string> names;
    const char *list = std::getenv("DS_AS");
    if (!list) list = user_info.appl_server;
    if (!list) return names;
    std::string all = list, one;
    size_t start = 0;
    // The bound includes the size: after "a," start is 2, equal to the size, and substr yields an
    // empty piece that is dropped. The last piece sets start to size + 1, which ends the loop.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        one = all.substr(start, comma - start);
        size_t a = one.find_first_not_of(" \t"), b = one.find_last_not_of(" \t");
        if (a != std::string::npos) names.push_back(one.substr(a, b - a + 1));
        start = comma + 1;
    }
    return names;
}

}  // namespace

// A name the lookup rejects with a negative number becomes colour 4, so callers get a usable index
// even from a mistyped resource.
int va_color(const char *name)
{
    int c = get_color_by_name(name);
    return c < 0 ? 4 : c;
}

const char *VaGetInitialTty(void) { return vaServerInfo.tty ? vaServerInfo.tty : CU_STDTTY; }

// Numbers count from 1, so 1 is the first entry of sTerminals; 0, negatives and numbers past the
// end give the initial terminal. A pointer into the list holds only until va_split_terminals
// rebuilds it.
const char *VaGetTty(int n)
{
    if (n >= 1 && n <= int(sTerminals.size())) return sTerminals[size_t(n - 1)].c_str();
    return VaGetInitialTty();
}

// Empty words are dropped but blanks are kept: "a+b::c" gives a, b and c. The list is cleared
// first, so a repeated call replaces it.
void va_split_terminals(void)
{
    sTerminals.clear();
    if (!vaServerInfo.extra_ttys) return;
    std::string all = vaServerInfo.extra_ttys, word;
    for (char c : all) {
        if (c == '+' || c == ':' || c == ',') {
            if (!word.empty()) sTerminals.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) sTerminals.push_back(word);
}

// Needs user_info filled, for the locale and language. The error branches rely on VaStopVa not
// returning; otherwise a null term would reach strdup.
int va_init_curses(void)
{
    if (ZSSsetlocale(user_info.locale[0] ? user_info.locale : nullptr, locale_error) != 0) {
        VaError("va_init_curses", "Can't set locale '%s'\n", user_info.locale);
        VaStopVa(0);
    }
    init_mess_text(user_info.language);
    init_al_messages(user_info.language);
    apply_log_settings();
    const char *mode = std::getenv("VAMODE");
    int vamode = mode ? std::atoi(mode) : 0;
    set_curses_mode(vamode);
    // In this mode standard input and output are turned to /dev/null, while standard error stays
    // open for messages.
    if (vamode == 1) {
        int fd = open("/dev/null", O_RDWR, 0666);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            // If a standard descriptor was closed, open may have returned 0, 1 or 2 itself, and
            // closing it would undo the redirection.
            if (fd > 2) close(fd);
        }
    }
    const char *term = std::getenv("TERM");
    if (!term || !*term) {
        VaError("va_init_curses", CU_TERMFAIL);
        VaStopVa(0);
    }
    vaServerInfo.term = strdup(term);
    vaServerInfo.tty = strdup(CU_STDTTY);
    if (!init_curses(term, CU_STDTTY)) {
        // Saved at once, because later calls may change errno.
        int e = errno;
        VaError("va_init_curses", CU_INITCUFAIL, term, CU_STDTTY, std::strerror(e), e);
        VaStopVa(0);
    }
    set_tty_chars(nullptr);
    set_default_tty(std::getenv("VATTY"));
    return 0;
}

// With fewer than two names there is nothing to choose, and user_info stays as it is.
int connection_menu(void)
{
    std::vector<std::string> names = server_names();
    if (names.size() < 2) return 0;
    CuDisplay *d = open_display(nullptr, 0);
    if (!d) return 0;
    put_display_on_foreground(d);
    CuPopup *p = create_popup(CU_VACMENU, -1, -1, 0, va_color(vaServerInfo.fg_color),
                              va_color(vaServerInfo.bg_color), va_color(vaServerInfo.hot_color),
                              va_color(vaServerInfo.hdr_color));
    for (size_t i = 0; i < names.size(); i++) {
        char text[300];
        if (names.size() <= 8)
            std::snprintf(text, sizeof text, "~%d %s", int(i + 1), names[i].c_str());
        else
            std::snprintf(text, sizeof text, "%s", names[i].c_str());
        // The item's value is the index plus one, which keeps 0 free for the quit entry: the third
        // name returns 3 and is read back as names[2].
        add_item(p, text, nullptr, 1, long(i + 1), -1, 0);
    }
    add_item(p, nullptr, nullptr, 1, 0, -1, 0);
    add_item(p, CU_QUIT_SEL, nullptr, 1, 0, -1, 0);
    long chosen = run_popup(d, p);
    destroy_popup(p);
    close_display(d, 0);
    // VaExit must not return here, as a result of 0 would index before the first name.
    if (chosen <= 0) VaExit(0);
    const std::string &name = names[size_t(chosen - 1)];
    // The user record's text belongs to the runtime: replaced, not freed.
    user_info.appl_server = strdup(name.c_str());
    // DS_AS is read ahead of the user record, so if it is set it must change too, or the whole
    // list would still win over the choice.
    if (std::getenv("DS_AS")) setenv("DS_AS", name.c_str(), 1);
    return 0;
}

int VaIntro(void)
{
    va_intro = open_display(VaGetInitialTty(), 68);
    if (!va_intro) {
        VaError("VaIntro", CU_CANTOPDISP, VaGetInitialTty(), 0L, 0L);
        return -1;
    }
    set_display_title(va_intro, "INTRO");
    put_display_on_foreground(va_intro);
    // Without terminal data the size falls back to 24 by 80, which puts the release text on row
    // 23.
    int lines = va_intro->tty ? va_intro->tty->lines : 24;
    int cols = va_intro->tty ? va_intro->tty->width : 80;
    CuWindow *w = __newwin(va_intro, lines, cols, 0, 0, 7, 0);
    if (w) {
        wmove(w, lines - 1, 0);
        wattrset(w, 0x400 | (6u << 12));
        wprintw(w, " va%s (portingset: %s)", get_release(), get_version(8));
        wrefresh(w);
    }
    return 0;
}

// Clearing the pointer makes a second call harmless.
void VaCloseIntro(void)
{
    if (!va_intro) return;
    close_display(va_intro, 0);
    va_intro = nullptr;
}

void broken_connection(Stream *, void *)
{
    static bool once = false;
    // A second call while the first is still reporting the loss exits at once instead of opening
    // another display.
    if (once) VaExit(1);
    once = true;
    CuDisplay *d = open_display(nullptr, 0);
    const char *server = std::getenv("DS_AS");
    if (!server) server = user_info.appl_server ? user_info.appl_server : "vshell";
    if (d) {
        put_display_on_foreground(d);
        char text[300];
        std::snprintf(text, sizeof text, CU_LOST_CONN, server);
        _mess(d, text);
    }
    VaExit(1);
}

int va_main(int argc, char **argv, char **envp)
{
    // Has to come before anything stores into the structure; the null pointers it leaves are what
    // later tests take as "not set".
    std::memset(&vaServerInfo, 0, sizeof vaServerInfo);
    init_default_text();
    DsInitDefaultText();
    const char *slash = std::strrchr(argv[0], '/');
    va_progname = slash ? slash + 1 : argv[0];
    log_set_progname(va_progname, 3);

    int first = parse_arguments(argc, argv, va_args);
    if (first < 0) usage(va_progname);
    // This and the version option return before signals, resources or the terminal are touched, so
    // they work without a usable TERM.
    if (sFlags & F_DEFTEXT) {
        dump_all_default_text();
        DsDumpDefaultText();
        return 0;
    }
    if (sFlags & F_VERSION) {
        print_version(1);
        return 0;
    }
    if (sFlags & F_MDEBUG) DsMessagePrintSwitch();
    if (sFlags & F_EDEBUG) DsEventPrintSwitch();
    if (sFlags & F_MANUAL) {
        sConnectionType = 0;
        va_manual = 1;
    }
    if (sFlags & F_PIPE) sConnectionType = 3;
    if (sFlags & F_NOREAD) VaSetNoTtyRead(1);

    VaSetSignals();
    apply_log_settings();
    DsInitTimers();
    if (LevelIsSet(0x10000)) VaShowMessages = 1;

    al_add_resources(va_resources);
    init_user();
    // Applied after init_user so that resource values do not replace them. The flags can only
    // switch a mode on, not turn off one the resources enabled.
    if (sFlags & F_LD) vaServerInfo.logical_display = 1;
    if (sFlags & F_PM) vaServerInfo.push_mode = 1;
    if (sFlags & F_IM) vaServerInfo.insert_mode = 1;
    if (sFlags & F_AM) vaServerInfo.append_mode = 1;
    va_init_curses();
    // The menu draws on a display, so curses must be up, and the chosen server must be in place
    // before the connection is made.
    connection_menu();

    // The words after the options go to the VM.
    std::vector<char *> rest{argv[0]};
    // With first 5 and argc 8, rest holds argv[0], argv[5] to argv[7] and the closing null: five
    // entries, passed on as a count of 4.
    for (int i = first; i < argc; i++) rest.push_back(argv[i]);
    rest.push_back(nullptr);
    if (sConnectionType == 3) {
        VaError("main", "unsupported connection type\n");
        VaError("main", CU_CANTCONN);
        cleanup_curses();
        return 1;
    }
    if (!DsConnectToVshell(int(rest.size()) - 1, rest.data(), envp, 2, sConnectionType)) {
        VaError("main", CU_CANTCONN);
        cleanup_curses();
        VaLogInfo();
        return 1;
    }
    // A manual connection gets no handler, so broken_connection is not called for it.
    if (!va_manual) DsSetCommErrorHandler(broken_connection);
    DsSendAck();
    log_set_dest(1);
    VaCreatePollSet();
    VaPoll();
}
