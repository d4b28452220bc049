// Terminals and server requests (see ds_term.h).
#include "mir/ds_link/ds_term.h"

#include <cstring>
#include <unistd.h>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

// The entry with the empty name ends the table; find_server stops there, so new servers must go
// before it.
const DsServerInfo server_info[] = {
    {"vx debug", 1, 0},
    {"va debug", 2, 0},
    {"", 0, 0},
};

namespace {

// ChangeServer sub-operations.
enum : int {
    // These numbers travel to the server in DsNtype, so they must not be renumbered; 10 has no
    // name here.
    TERM_RESET_TTY = 1,
    TERM_SET_TTY = 2,
    TERM_LOCK = 3,
    TERM_UNLOCK = 4,
    TERM_OPEN = 5,
    TERM_CLOSE = 6,
    TERM_LINK_DISPLAY = 7,
    TERM_LINK_KEYBOARD = 8,
    TERM_UNLINK_KEYBOARD = 9,
    TERM_KB_LANG = 11,
};

// Both tests are needed: the link can be running while the server type says there is no display.
// Callers check this before building a request.
bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }

// The comparison is exact, including case. An empty name finds nothing, because the loop ends at
// the empty entry before comparing it.
const DsServerInfo *find_server(const char *name)
{
    if (!name) return nullptr;
    for (const DsServerInfo *s = server_info; s->name[0]; s++)
        if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
}

// Opens a ChangeServer request with 0 as its object; callers add further attributes before
// sending. Functions that need another object number build the request themselves.
void start(int pid, int sub)
{
    DsSetRequest(DsMsgChangeServer, pid, 0);
    DsSetAttribute(DsNtype, sub);
}

void send(bool flush)
{
    DsSendRequest();
    if (flush) ds_flush();
}

int value_of(int pid, int id)
{
    // Starts at 0 so that an attribute that is not delivered reads as 0.
    intptr_t v = 0;
    DsGetAttribute(pid, id, &v);
    return int(v);
}

// Waits with the whole VM for the reply of pid's request.
int blocking_reply(int pid)
{
    // The request has to leave before the polling starts, or the loop could wait for a reply to
    // something never sent.
    ds_flush();
    for (;;) {
        int status = DsNextReply(pid);
        if (status != 0) return status;
        // Without this test the loop would never end once the server is gone. It comes after the
        // reply check, so a reply already received still counts.
        if (ds_server_is_running != 1) return -1;
        // Half a millisecond between polls, so at most about 2000 a second.
        usleep(500);
    }
}

}  // namespace

int ds_server_type(const char *name)
{
    const DsServerInfo *s = find_server(name);
    return s ? s->server_type : 0;
}

int ds_connection_type(const char *name)
{
    const DsServerInfo *s = find_server(name);
    return s ? s->connection_type : 0;
}

int ds_open_display(int pid, const char *device)
{
    if (!sending()) return 0;
    // A set wait bit means the built-in is being repeated after a yield; the request was made on
    // the first pass and must not be made again.
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        start(pid, TERM_OPEN);
        DsSetAttribute(DsNname, device ? device : "");
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    // Only status 1 carries a terminal id; waiting (0) and an error reply (-1) both come out as 0.
    return status == 1 ? value_of(pid, DsNdisplay) : 0;
}

void ds_close_display(int pid, int terminal)
{
    if (!sending()) return;
    DsSetRequest(DsMsgChangeServer, pid, terminal);
    DsSetAttribute(DsNtype, TERM_CLOSE);
    send(false);
}

int ds_link_display(int pid, int object, int terminal)
{
    if (!sending()) return -1;
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgChangeServer, pid, object);
        DsSetAttribute(DsNtype, TERM_LINK_DISPLAY);
        DsSetAttribute(DsNdisplay, terminal);
    }
    return ds_request_reply(CPU_REPLY_WAIT);
}

int ds_link_keyboard(int pid, int object, int terminal, int link)
{
    if (!sending()) return -1;
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgChangeServer, pid, object);
        DsSetAttribute(DsNtype, link ? TERM_LINK_KEYBOARD : TERM_UNLINK_KEYBOARD);
        // Unlinking sends no terminal, so the terminal argument counts only when link is nonzero.
        if (link) DsSetAttribute(DsNdisplay, terminal);
    }
    return ds_request_reply(CPU_REPLY_WAIT);
}

// Flushed at once, as is the unlock, so that the lock does not linger behind in the output;
// neither waits for a reply.
void ds_lock_server(void)
{
    if (!sending()) return;
    start(0, TERM_LOCK);
    send(true);
}

void ds_unlock_server(void)
{
    if (!sending()) return;
    start(0, TERM_UNLOCK);
    send(true);
}

// No other process runs until the server answers, unlike the resumable requests above.
int ds_set_tty(int pid, int mode)
{
    if (!sending()) return -1;
    start(pid, TERM_SET_TTY);
    DsSetAttribute(DsNmode, mode);
    DsSendRequest();
    return blocking_reply(pid);
}

int ds_reset_tty(int pid, int columns, int mode)
{
    if (!sending()) return -1;
    start(pid, TERM_RESET_TTY);
    DsSetAttribute(DsNmode, mode);
    DsSetAttribute(DsNcolumns, columns);
    DsSendRequest();
    return blocking_reply(pid);
}

void ds_change_kb_lang(int pid, int main_window, int language)
{
    if (!sending()) return;
    start(pid, TERM_KB_LANG);
    DsSetAttribute(DsNdisplay, main_window);
    DsSetAttribute(DsNkeyboardLang, language);
    send(false);
}
