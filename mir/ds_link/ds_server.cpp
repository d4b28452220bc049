// Start and end of the VM's display session (see ds_server.h).
//
// The server data never appears in a trace or log: the InitServer request
// carries the user record's password field, so only its size is traced.
#include "mir/ds_link/ds_server.h"

#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds.h"
#include "lib/nw_1/ipcwait.h"
#include "lib/nw_1/sock.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_vm.h"

// Holds the display preferences and opens, initialises and closes the session with the display
// server. ds_connect_server must come first, as it stores the fatal handler and sets up the link;
// ds_init_server then sends the user data, waits for the reply and lets it overwrite the
// preferences. The running state and the input flag are shared by all steps, and a broken link
// changes both, so that later calls stop using it. Without a display the session still counts as
// running, but with server type none.
DsUserPrefs ds_user_pref = {
    .server_type = 1,
    .server_protocol = 2,
    .session_file = "",
    .shell_object = "oxqstpshell",
    .keymap = "",
    .capability = {0, 0, 0, 325, 260, 0, 0, 0, 0},
    .debug_object = "xqstpvshdebug",
    .server_flags = 0,
    .unicode = 0,
    .prog_id = "",
};

// 0 before initialisation and after a regular close, 1 while the session runs, -1 once the link
// has broken. ds_close_server acts differently on each.
int ds_server_is_running = 0;

static char ds_server_ip[32] = "127.0.0.1";
static int64_t ds_init_time = 0;
static int ds_has_input = 0;

static int64_t ds_wall_seconds(void) { return int64_t(std::time(nullptr)); }
// A replaceable clock, read at initialisation and at close; both readings must come from the same
// clock for the session's age to make sense.
int64_t (*ds_seconds_clock)(void) = ds_wall_seconds;
unsigned ds_close_pause_short = 2, ds_close_pause_long = 5;

static DsVmFatalHandler ds_vm_fatal = nullptr;

static void ds_on_fatal(const char *text)
{
    // The state is set before the handler runs, so code called from it already sees the link as
    // broken.
    ds_server_is_running = -1;
    ds_has_input = 0;
    if (ds_vm_fatal) ds_vm_fatal(text);
}

// A dead peer only marks the link as broken; the VM's handler is not called from here.
static void ds_on_peer_death(Stream *, void *) { ds_fatal_error_handler_on_io(); }

void ds_report_link_lost(const char *text)
{
    // The counter lets the report through once per run of the program. The first call uses it up
    // even when no handler is set.
    static int reported = 0;
    if (reported++) return;
    if (ds_vm_fatal) ds_vm_fatal(text);
}

int ds_connect_server(int argc, char **argv, char **envp, int server_type, int protocol,
                      DsVmFatalHandler fatal_handler)
{
    // Any type below 1 means no display server, and the protocol is then forced to 2 whatever the
    // caller passed.
    if (server_type < 1) {
        server_type = 0;
        protocol = 2;
    }
    ds_user_pref.server_type = server_type;
    ds_user_pref.server_protocol = protocol;
    // Stored before connecting, because ds_on_fatal may already be called while DsConnectDs runs.
    ds_vm_fatal = fatal_handler;
    ds_dispatch_register();
    if (!DsConnectDs(argc, argv, envp, server_type, protocol, ds_on_fatal, ds_user_pref.unicode,
                     ds_on_peer_death))
        return 0;
    // Protocol 4 gives a link without input, for which ds_init_server later takes the path without
    // a display.
    ds_has_input = protocol != 4;
    // A display server that went away must not kill the VM on its next
    // write: the write fails and the link is marked broken instead.
    if (ds_has_input) std::signal(SIGPIPE, SIG_IGN);
    return 1;
}

int ds_link_has_input(void) { return ds_has_input && ds_server_is_running >= 0 && DsInputFileNo() >= 0; }

void ds_link_to_null(void)
{
    DsCloseUiConnections();
    Stream *out = sopen("/dev/null", "w");
    Stream *in = sopen("/dev/null", "r");
    DsSetStreams(in, out);
    // /dev/null always polls as readable, so leaving it among the watched inputs would end every
    // wait at once.
    if (in) IpcDelInputStream(in);
    DsNoInputStreamCheck();
    ds_has_input = 0;
}

void ds_fatal_error_handler_on_io(void)
{
    ds_server_is_running = -1;
    ds_has_input = 0;
}

// ------------------------------------------------------------------ server data

namespace {

// A bounded writer of the two item forms.
struct DsDataWriter {
    char *out;
    int size;
    int used = 0;
    bool full = false;
    bool put(const void *bytes, int n)
    {
        // Being full is permanent: with size 10 and 8 bytes used, a 3-byte put fails, and a later
        // 1-byte put fails too although it would fit. No shorter item can therefore slip in after
        // a lost one. The expression sets the flag and returns false.
        if (full || n < 0 || used + n > size) return !(full = true);
        std::memcpy(out + used, bytes, size_t(n));
        used += n;
        return true;
    }
    // Writes name=value in the unicode form and name,length,value in the other. Both end with the
    // value's null byte, and the length counts it: lang with value E becomes lang,2,E and a null.
    // A null value is written as an empty string.
    void item(const char *name, const char *value, int unicode)
    {
        if (!value) value = "";
        int vn = int(std::strlen(value));
        if (unicode) {
            put(name, int(std::strlen(name)));
            put("=", 1);
            put(value, vn + 1);
            return;
        }
        char head[96];
        int hn = std::snprintf(head, sizeof head, "%.64s,%d,", name, vn + 1);
        put(head, hn);
        put(value, vn + 1);
    }
};

// One line of the UI resource file as name and value, or false.
bool ds_resource_line(char *line, char **name, char **value)
{
    while (*line == ' ' || *line == '\t') line++;
    // The line is cut up in place, so name and value point into the caller's buffer and last only
    // until the next line is read. A line holding "font: fixed" gives font and fixed.
    if (!*line || *line == '\n' || *line == '#' || *line == '!') return false;
    char *colon = std::strchr(line, ':');
    if (!colon) return false;
    *colon = '\0';
    char *v = colon + 1;
    while (*v == ' ' || *v == '\t') v++;
    size_t n = std::strlen(v);
    while (n && (v[n - 1] == ' ' || v[n - 1] == '\t' || v[n - 1] == '\n' || v[n - 1] == '\r')) v[--n] = '\0';
    // A name without a value is skipped as if the line were not there.
    if (!*v) return false;
    *name = line;
    *value = v;
    return true;
}

const char *ds_user_group(void)
{
    struct group *g = getgrgid(getgid());
    return g && g->gr_name ? g->gr_name : "";
}

}  // namespace

// Returns the number of bytes written, or -1 if any item did not fit. The individual puts are not
// checked, because the writer remembers the first failure.
int ds_build_server_data(char *out, int size, int unicode)
{
    DsDataWriter w{out, size};
    char language[2] = {user_info.language, '\0'};
    char wait[16];
    std::snprintf(wait, sizeof wait, "%d", int(user_info.lockdelay));
    w.item("lang", language, unicode);
    w.item("user", user_info.user_name, unicode);
    w.item("group", ds_user_group(), unicode);
    w.item("passwd", user_info.passwd, unicode);
    w.item("wait_sec", wait, unicode);
    w.item("locale", user_info.locale, unicode);
    static const char *const versions[] = {"port_set", "port_no", "port_date", "machine_id", "os_release"};
    static const int version_numbers[] = {8, 0, 1, 3, 4};
    // The two tables are paired by position: port_date, at index 2, is filled from get_version(1).
    // A new entry needs a place in both, and the loop bound has to grow with them.
    for (int i = 0; i < 5; i++) w.item(versions[i], get_version(version_numbers[i]), unicode);

    char path[1024];
    std::snprintf(path, sizeof path, "%s/lib/defaults/ui_resources", get_vse());
    // The resource file is optional; without it only the fixed items are sent.
    if (FILE *f = std::fopen(path, "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            // The rest of an over-long line is not a line of its own.
            bool whole = std::strchr(line, '\n') || std::feof(f);
            char *name = nullptr, *value = nullptr;
            if (ds_resource_line(line, &name, &value)) w.item(name, value, unicode);
            while (!whole && std::fgets(line, sizeof line, f)) whole = std::strchr(line, '\n') || std::feof(f);
        }
        std::fclose(f);
    }
    // The end marker belongs to the comma form only, and its 6 bytes leave out the string's null.
    if (!unicode) w.put("<END>,", 6);
    return w.full ? -1 : w.used;
}

// ------------------------------------------------------------------ initialisation

static void ds_take_reply(ProcessHeader *process)
{
    DsReply *reply = DsGetReply(process->pid);
    if (!reply) return;
    intptr_t value = 0;
    int n = DsGetAttributeSize(process->pid, DsNshortArray);
    if (n > 0 && DsGetAttribute(process->pid, DsNshortArray, &value) && value) {
        const int16_t *caps = reinterpret_cast<const int16_t *>(value);
        // Reply values are stored one place up, leaving capability[0] alone. A reply of two values
        // sets entries 1 and 2, while entry 3 keeps its earlier value.
        for (int i = 0; i < n && i < 8; i++) ds_user_pref.capability[i + 1] = caps[i];
    }
    if (DsGetAttribute(process->pid, DsNserverType, &value)) ds_user_pref.server_type = int(value);
    DsGetAttribute(process->pid, DsNserverVersion, &value);
    if (DsGetAttribute(process->pid, DsNflags, &value)) ds_user_pref.server_flags = int(value);
    ds_user_pref.prog_id[0] = '\0';
    if (DsGetAttribute(process->pid, DsNprogId, &value) && value)
        std::snprintf(ds_user_pref.prog_id, sizeof ds_user_pref.prog_id, "%s",
                      reinterpret_cast<const char *>(value));
    // The address comes from the reply if it names one, else from the socket's peer under protocol
    // 2, else from this machine's host name.
    if (DsGetAttribute(process->pid, DsNname, &value) && value) {
        std::snprintf(ds_server_ip, sizeof ds_server_ip, "%s", reinterpret_cast<const char *>(value));
    } else if (ds_user_pref.server_protocol == 2 &&
               SockGetPeerName(DsInputFileNo(), ds_server_ip, int(sizeof ds_server_ip)) == 0) {
    } else {
        if (gethostname(ds_server_ip, sizeof ds_server_ip) != 0) std::snprintf(ds_server_ip, sizeof ds_server_ip, "localhost");
        // gethostname need not terminate a name it had to cut short.
        ds_server_ip[sizeof ds_server_ip - 1] = '\0';
    }
}

int ds_init_server(ProcessHeader *process)
{
    DsRecAck(nullptr);
    ds_create_action_table();
    ds_install_default_keymap();
    if (ds_user_pref.keymap[0]) ds_read_keymap(nullptr);
    ds_init_time = ds_seconds_clock();

    // All three conditions are needed to talk to a server: SPECIAL_SERVER unset, a link with
    // input, and a process whose pid can carry the request and its reply.
    const bool display = !getenv("SPECIAL_SERVER") && ds_has_input && process;
    if (display) {
        DsSetRequest(DsMsgInitServer, process->pid, 0);
        static char data[65536];
        int n = ds_build_server_data(data, int(sizeof data), ds_user_pref.unicode);
        // If the data did not fit, n is -1 and the request goes out without it.
        if (n > 0) {
            if (ds_user_pref.unicode) DsSetAttribute(DsNstringArray, data, n);
            else DsSetAttribute(DsNdata, data, n);
        }
        if (_ds_print_message) DsMessage("InitServer with %d bytes of server data\n", n);
        DsSendRequest();
        DsFlush();
        int answer = 0;
        for (int tries = 0; tries < 100; tries++) {
            answer = DsNextReply(process->pid);
            // Any nonzero answer ends the wait, and so does a link lost meanwhile; only an answer
            // of 1 counts as success below.
            if (answer != 0 || !ds_link_has_input()) break;
            // Up to a second per try, but no longer than the reply takes.
            pollfd p{DsInputFileNo(), POLLIN, 0};
            // When poll itself fails, the sleep stands in for its timeout, so the 100 tries are
            // not used up in an instant.
            if (poll(&p, 1, 1000) < 0 && errno != EINTR) sleep(1);
        }
        if (answer != 1) {
            DsError("ds_init_server", DS_NORESPONSE);
            return 0;
        }
        ds_take_reply(process);
    } else {
        for (int i = 1; i <= 8; i++) ds_user_pref.capability[i] = 0;
        // Type none keeps requests from being sent although the session is marked as running
        // below.
        ds_user_pref.server_type = DS_SERVER_NONE;
        ds_user_pref.prog_id[0] = '\0';
    }
    ds_server_is_running = 1;
    return 1;
}

// A session never started only has its connections closed. A broken one is logged and gets no
// close request, and a running one is shut down in order.
void ds_close_server(void)
{
    if (ds_server_is_running == 0) {
        DsCloseUiConnections();
        return;
    }
    if (ds_server_is_running < 0) {
        log_mesg(__FILE__, __LINE__, "ds_close_server", LOG_DEST_FILE, "Detected Display Server Termination");
        return;
    }
    // A session younger than 10 seconds first has its pending output flushed and gets a short
    // pause before the shutdown begins.
    if (ds_seconds_clock() - ds_init_time < 10) {
        DsFlush();
        sleep(ds_close_pause_short);
    }
    DsSynchronize(0);
    DsSetRequest(DsMsgCloseServer, 0, 0);
    DsSendRequest();
    DsFlush();
    // The close request has been flushed, and the pause gives the server time to act on it before
    // the connections go.
    sleep(ds_close_pause_long);
    DsCloseUiConnections();
    ds_has_input = 0;
    ds_server_is_running = 0;
}

int ds_get_server_type(void) { return ds_user_pref.server_type; }
int ds_get_server_protocol(void) { return ds_user_pref.server_protocol; }

// Fills values with the server type at 0, capabilities 1 to 7 at the same indexes and the flags at
// 8. With n of 3 only the type and two capabilities are written, and above 9 the rest is left
// untouched.
int ds_get_server_data(int *values, int n)
{
    int all[9] = {ds_user_pref.server_type};
    for (int i = 1; i <= 7; i++) all[i] = ds_user_pref.capability[i];
    all[8] = ds_user_pref.server_flags;
    for (int i = 0; i < n && i < 9; i++) values[i] = all[i];
    return ds_user_pref.server_type;
}

const char *ds_get_server_ip(void) { return ds_server_ip; }
void ds_flush(void) { DsFlush(); }
