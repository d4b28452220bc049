// The driver's spine: program start, the connection to its one client, the
// request loop with its three tables, object ids, signals and the
// administration slot.
//
// Invariants:
//  - a request's reply is complete and flushed before the next type byte is
//    read; a type byte outside 0..14, or one whose payload this build cannot
//    read, ends the connection (logged, detached, exit 1) without indexing
//    the tables;
//  - signal handlers only set a flag; the work runs at dbs_safe_point;
//  - between two requests, and only while no byte of the next one waits,
//    the query server may read the next block of the query it answered;
//  - after such a block, a request whose bytes are already on the
//    connection is served without the loop's wait (a bounded number in a
//    row, the safe point between them); the loop never blocks on a
//    connection that has no byte for it.
#include "lib/dbs/dbs.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_qserver.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipcwait.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "shm/shm.h"

Stream *channel[2];
char sTagBuf[21];
int current_msg_type = -1;
unsigned char in_buf[DB_IN_BUF_SIZE];

static int dbs_inside_client = 0;
static volatile sig_atomic_t dbs_pending_term = 0;
static volatile sig_atomic_t dbs_pending_dump = 0;
static const DbCommuFunction *server_get_commu_fun_tbl;
static const DbCommuFunction *server_send_commu_fun_tbl;

int dbs_in_process(void) { return dbs_inside_client; }
const char *get_server_name(void) { return static_server.server_name; }
const char *user_name(void) { return user_info.user_name; }

// ---------------------------------------------------------------- ending

// Detaches everything and closes the connection; the process ends with
// `status` unless the driver runs inside its client.
static void dbs_end(int status)
{
    signal(SIGTERM, SIG_IGN);
    if (dbs_server)
        detach_server(dbs_server);
    Stream *out = channel[1], *in = channel[0];
    channel[0] = channel[1] = nullptr;
    if (out)
        sclose(out);
    if (in)
        sclose(in);
    dbs_exit_logging();
    if (!dbs_inside_client) {
        // _exit runs no exit handlers: the trace ends the process's records here.
        vlat_process_exit();
        _exit(status);
    }
}

void dbs_abort_server(void) { dbs_end(0); }

static void dbs_connection_lost(Stream *, void *) { dbs_abort_server(); }

void dump_mem(void) { m_help(511); }

static void dbs_note_signal(int sig)
{
    if (sig == SIGTERM)
        dbs_pending_term = 1;
    else if (sig == SIGUSR1)
        dbs_pending_dump = 1;
}

void dbs_safe_point(void)
{
    if (dbs_pending_dump) {
        dbs_pending_dump = 0;
        dump_mem();
    }
    if (dbs_pending_term) {
        dbs_pending_term = 0;
        dbs_abort_server();
    }
}

// ---------------------------------------------------------------- start-up

void driver_init_standalone(int argc, char **argv)
{
    dbs_inside_client = 0;
    struct sigaction ignore = {}, note = {};
    ignore.sa_handler = SIG_IGN;
    note.sa_handler = dbs_note_signal;   // no SA_RESTART: the wait returns EINTR
    sigemptyset(&note.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGQUIT, &ignore, nullptr);
    // A client that went away is seen as a failed write, not as a signal.
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGTERM, &note, nullptr);
    sigaction(SIGUSR1, &note, nullptr);
    log_set_progname(argc > 0 ? argv[0] : "dbserver", LOG_DEST_FILE);
    init_server_user();
}

// Opens one end of a manual-start pipe: no link is followed, it must be a
// FIFO of this user that nobody else may write. It is checked before the
// open (which waits for the peer) and again on the open descriptor, so a
// name swapped in between is refused too. The descriptor or -1.
static bool dbs_pipe_acceptable(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 022);
}

static int dbs_open_manual_pipe(const char *path, int flags)
{
    struct stat before;
    if (lstat(path, &before) < 0 || !dbs_pipe_acceptable(before))
        return -1;
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !dbs_pipe_acceptable(st) || st.st_ino != before.st_ino ||
        st.st_dev != before.st_dev) {
        close(fd);
        return -1;
    }
    return fd;
}

static int dbs_manual_start(void)
{
    char to_client[512], to_dbs[512];
    const char *tmp = get_vse_tmp();
    std::snprintf(to_client, sizeof to_client, "%s/dbs.to.client", tmp);
    std::snprintf(to_dbs, sizeof to_dbs, "%s/client.to.dbs", tmp);
    int out = dbs_open_manual_pipe(to_client, O_WRONLY);
    int in = out < 0 ? -1 : dbs_open_manual_pipe(to_dbs, O_RDONLY);
    if (out >= 0 && in >= 0) {
        channel[1] = sdopen(out, "w");
        channel[0] = sdopen(in, "r");
    }
    if (!channel[0] || !channel[1]) {
        if (out >= 0 && !channel[1])
            close(out);
        if (in >= 0 && !channel[0])
            close(in);
        std::fputs("Could not start db driver manually\n", stderr);
        std::exit(1);
    }
    vlat_initiate();
    std::fputs("Started db driver manually\n", stderr);
    return 0;
}

static int dbs_vlat_is_audit(void) { return dbs_is_audit_server(); }
static int dbs_vlat_supports_sql(void) { return dbs_supports_sql(); }
extern VlatDbsFunctions dbs_trace_cursor_functions;   // dbs_func.cpp
static const VlatDbsServer dbs_vlat_server = {
    .functions = &dbs_trace_cursor_functions, .is_audit_server = dbs_vlat_is_audit, .supports_sql = dbs_vlat_supports_sql};

int dbs_driver_init(int argc, char **argv, char **envp, int register_input)
{
    if (argc == 0) {
        dbs_inside_client = 1;
        log_set_progname("dbserver_dll", LOG_DEST_FILE);
        init_server_user();
    }
    if (std::getenv("DB_MANUAL")) {
        dbs_manual_start();
    } else {
        mode_t old = umask(0);
        int rc = init_server(argc, argv, envp, channel);
        umask(old);
        if (rc < 0) {
            log_mesg(__FILE__, __LINE__, "init_server", 0, "init_server() failed.");
            std::exit(1);
        }
        ipc_control(channel[0], IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(dbs_connection_lost));
    }
    dbs_server = &static_server;
    static_server.pid = static_cast<int32_t>(getpid());
    vlat_dbs_set_server(&dbs_vlat_server);
    if (argc >= 1) {
        std::snprintf(static_server.server_name, sizeof static_server.server_name, "%s", argv[0]);
        vlat_initiate();
        if (argc >= 2) {
            char host[128] = "";
            ipc_control(channel[0], IPC_CTL_PEER_HOST, host);
            vlat_proc_ppid(std::atoi(argv[1]), host);
        }
    } else {
        std::snprintf(static_server.server_name, sizeof static_server.server_name, "local_server");
    }
    server_get_commu_fun_tbl = server_get_commu_funcs();
    server_send_commu_fun_tbl = server_send_commu_funcs();
    SERVER_LEVEL = db_initialize_driver(dbs_server) | 64;
    static_server.max_sessions = static_server.properties.max_sessions;
    std::snprintf(sTagBuf, sizeof sTagBuf, "db.%d", ipc_client_pid(channel[0]));
    if (register_input)
        IpcAddInputStream(channel[0], DbsHandleInputRequest, channel[1]);
    return 0;
}

extern "C" int driver_init(int argc, char **argv, void *envp, Stream **)
{
    return dbs_driver_init(argc, argv, static_cast<char **>(envp), 0);
}

// ---------------------------------------------------------------- the loop

const DbsHandler msg_type_fun_tbl[DB_REQUEST_TYPES] = {
    dbs_attach_server, dbs_detach_server, dbs_attach_session, dbs_detach_session,
    dbs_exec_table,    dbs_exec_db,       dbs_exec_session,   dbs_exec_server,
    dbs_read_ddinfo,   dbs_permission,    dbs_sql,            dbs_exec_update,
    dbs_exec_read_eq,  dbs_compnrs,       dbs_exec_alter_table,
};

int dbs_type_unreadable(int) { return 0; }

static bool dbs_stream_broken(Stream *s) { return (s->flags & (STREAM_EOF | STREAM_ERROR)) != 0; }

int dbs_serve_request(Stream *in, Stream *out)
{
    if (!server_get_commu_fun_tbl) {
        server_get_commu_fun_tbl = server_get_commu_funcs();
        server_send_commu_fun_tbl = server_send_commu_funcs();
    }
    int type = sgetc(in);
    if (type < 0) {
        dbs_end(0);
        return 1;
    }
    current_msg_type = type;
    dbs_log(DBSLOG_DEBUG, "\nMsg_type %d received.", type);
    if (type >= DB_REQUEST_TYPES || dbs_type_unreadable(type)) {
        log_mesg(__FILE__, __LINE__, "dbs_main", 0, "Illegal message type %d received, connection closed.",
                 type);
        dbs_end(1);
        return 1;
    }
    if (static_server.state & DBS_STATE_ATTACHED)
        handle_shm_message(nullptr, dbs_fprintf_helper, stderr);

    DbRequest request = {};
    request.type = static_cast<uint8_t>(type);
    dbs_errno = 0;
    server_get_commu_fun_tbl[type](&request, in);
    if (dbs_stream_broken(in)) {
        // A request cut short is the end of the input.
        dbs_end(0);
        return 1;
    }
    CheckpointMark mark;
    ChkpntStart(&mark);
    dbs_debug("\nlocal_server type %d", type);
    int32_t retval;
    if (dbs_errno) {
        dbs_debug("(not called, dbs_errno = %d)", dbs_errno);
        retval = dbs_errno;
    } else if (msg_type_fun_tbl[type](&request) < 0) {
        if (dbs_errno == 0) {
            log_mesg(__FILE__, __LINE__, "dbs_exec_XXX()", 0,
                     "Msg type = %d returned error without setting dbs_errno", type);
            dbs_errno = DBS_ILLEGAL_STATE;
        }
        retval = dbs_errno;
    } else {
        retval = dbs_errno;
    }
    request.retval = retval;
    // The client's query a request named is served: the trace's network
    // query id goes with it.
    vlat_sql_unset_netId();
    ChkpntStop(&mark, sTagBuf, "DBS request type %2d: retval = %d", type, retval);
    server_send_commu_fun_tbl[type](&request, out);
    sflush(out);
    return 0;
}

// No byte of a next request is buffered. The connection itself is not
// asked, which would cost a system call after every reply: a request that
// is already waiting there is most often the fetch of the very block read
// ahead, which then goes out as soon as it would have without reading
// ahead; any other request waits for one block at most.
static bool dbs_input_idle(void *stream)
{
    auto *in = static_cast<Stream *>(stream);
    return in && in == channel[0] && stream_avail(in) <= 0 && sfileno(in) >= 0;
}

// Bytes of a next request wait on the connection (asked of the system).
static bool dbs_request_waiting(Stream *in)
{
    int fd = sfileno(in);
    int n = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// Requests served in a row before the loop's wait gets its turn again.
static constexpr int DBS_REQUESTS_IN_A_ROW = 64;

void DbsHandleInputRequest(Stream *in, void *out)
{
    for (int round = 1;; ++round) {
        dbs_safe_point();
        // While the client reads a reply and no request waits, the query
        // server may build the block its next fetch asks for.
        if (dbs_serve_request(in, static_cast<Stream *>(out)) != 0 || dbs_inside_client)
            break;
        // By the time a block is read ahead, the client has most often asked
        // for it already: a request whose bytes are there is served without
        // another wait of the loop. Only bytes already there are taken, so a
        // signal is seen as before.
        if (dbs_query_server()->read_ahead(dbs_input_idle, in) <= 0 || round >= DBS_REQUESTS_IN_A_ROW ||
            channel[0] != in || stream_avail(in) > 0 || !dbs_request_waiting(in))
            break;
    }
    dbs_safe_point();
}

extern "C" int driver_main_loop(void)
{
    Stream *in = channel[0], *out = channel[1];
    if (!in || !out)
        return -1;
    int served = 0;
    do {
        if (dbs_serve_request(in, out) != 0)
            break;
        ++served;
    } while (channel[0] && stream_avail(channel[0]) > 0);
    return served;
}

int dbs_main(int argc, char **argv, char **envp)
{
    if (argc == 2 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'v')) {
        print_version(1);
        return 0;
    }
    driver_init_standalone(argc, argv);
    dbs_driver_init(argc, argv, envp, 1);
    for (;;) {
        int rc = IpcWait(-1);
        if (rc >= 1)
            continue;
        if (rc < 0 && errno == EINTR) {
            dbs_safe_point();
            continue;
        }
        break;
    }
    log_mesg(__FILE__, __LINE__, "dbs_main", 0, "No more data available (errno %d)", errno);
    dbs_end(0);
    return 0;
}

// ---------------------------------------------------------------- object ids

struct DbsObjectIdTable {
    DbsObjectIdTable *next;
    void *slots[128];
    int count;
};
static DbsObjectIdTable *slot_list = nullptr;

int32_t vdb_ptr_to_id(void *pointer)
{
    int32_t base = 0;
    DbsObjectIdTable **link = &slot_list;
    for (DbsObjectIdTable *b = slot_list; b; link = &b->next, b = b->next, base += 128) {
        if (b->count >= 128)
            continue;
        for (int i = 0; i < 128; ++i)
            if (!b->slots[i]) {
                b->slots[i] = pointer;
                ++b->count;
                return base + i + 1;
            }
    }
    auto *b = static_cast<DbsObjectIdTable *>(
        mal_allocater(sizeof(DbsObjectIdTable), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    if (!b) {
        dbs_errno = DBS_MEMORY;
        return 0;
    }
    *link = b;
    b->slots[0] = pointer;
    b->count = 1;
    return base + 1;
}

static DbsObjectIdTable *dbs_id_block(int32_t id)
{
    if (id < 1)
        return nullptr;
    DbsObjectIdTable *b = slot_list;
    for (int32_t n = (id - 1) / 128; b && n > 0; --n)
        b = b->next;
    return b;
}

void *vdb_id_to_ptr(int32_t id)
{
    DbsObjectIdTable *b = dbs_id_block(id);
    return b ? b->slots[(id - 1) % 128] : nullptr;
}

int vdb_free_object_id(int32_t id)
{
    DbsObjectIdTable *b = dbs_id_block(id);
    if (!b)
        return 1;
    void *&slot = b->slots[(id - 1) % 128];
    if (slot) {
        slot = nullptr;
        --b->count;
    }
    return 0;
}

// ---------------------------------------------------------------- administration slot

namespace {

pid_t own_pid = 0;

void forget_own_pid() { own_pid = 0; }

pid_t dbs_own_pid()
{
    if (own_pid == 0) {
        static bool hooked = pthread_atfork(nullptr, nullptr, forget_own_pid) == 0;
        own_pid = getpid();
        if (!hooked)
            return std::exchange(own_pid, 0);
    }
    return own_pid;
}

} // namespace

namespace {

// A command record addressed to this process: carried out and answered.
__attribute__((noinline)) int run_shm_command(DbsControlCommand *c, DbsPrintFunction print, void *print_arg)
{
    char text[sizeof c->text];
    std::memcpy(text, c->text, sizeof text);
    text[sizeof text - 1] = 0;
    const char *who = "<Unknown>";
    if (struct passwd *pw = c->issuer >= 0 ? getpwuid(static_cast<uid_t>(c->issuer)) : nullptr)
        who = pw->pw_name;
    dbs_log(DBSLOG_DEBUG, "Command %d (arg '%s') issued by user %s\n", c->command, text, who);

    int32_t result = 1;
    bool allowed = c->not_admin == 0 || c->issuer == static_cast<int32_t>(getuid());
    if (!allowed) {
        log_mesg(__FILE__, __LINE__, "handle_shm_message", 0, "Command %d (arg '%s') issued by user %s\n",
                 c->command, text, who);
        result = 0;
    } else {
        switch (c->command) {
        case 2: m_help(15); break;
        case 3: DEBUG_LEVEL = static_cast<int32_t>(std::strtol(text, nullptr, 8)); break;
        case 7:
            if (dbs_update_resources(text) < 0)
                result = 0;
            break;
        default:
            if (print)
                print(print_arg, "Unsupported command (ignored).\n");
            break;
        }
    }
    c->result = result;
    c->target = 0;
    return 1;
}

} // namespace

int handle_shm_message(DbsControlCommand *command, DbsPrintFunction print, void *print_arg)
{
    DbsControlCommand *c = command;
    if (!c) {
        // Every row action looks here, so the usual case (nothing for this
        // process) must stay cheap: the segments are brought up to date only
        // when the slot holds a command record not seen mapped before, and the
        // process id is asked of the system once per process. The command
        // itself is carried out out of line.
        static void *mapped_slot = nullptr;
        void *slot = shm_linked() ? shm_slot_get(SHM_SLOT_VSHELL_CMD) : nullptr;
        if (!slot)
            return 0;
        if (slot != mapped_slot) {
            update_shm_link();
            slot = shm_slot_get(SHM_SLOT_VSHELL_CMD);
            mapped_slot = slot;
        }
        c = static_cast<DbsControlCommand *>(slot);
    }
    if (!c || c->target != static_cast<int32_t>(dbs_own_pid()))
        return 0;
    return run_shm_command(c, print, print_arg);
}
