// Server table, connection records and the attach and server-start entry
// points of the IPC library.
//
// Owns: the server table text ($VSE/lib/ipc_info, read once per process), the
// cached remote-host file of the current user, the two lists of connection
// records (server side appended at the end, client side put at the head), and
// the module state (own host name, is-server flag, disassociate switch, last
// connection error, the mark that a direct library was chosen).
//
// Invariants: a connection record is freed only at the second close of its
// streams; a broken connection runs its callback once and then ends the
// process; a client reaps only the child it started itself.
#include "lib/nw_1/ipc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc_transport.h"
#include "lib/security/scramble.h"

// ------------------------------------------------------------------ module state

static char ipc_own_host[128];
static int ipc_server_flag;
static int ipc_disassociate = 1;
static int ipc_error_code;
static int ipc_direct_chosen;
static IpcConnection *ipc_server_list;
static IpcConnection *ipc_client_list;
// Records of neither side (made by hand, for instance in tools): kept so
// that a stream handle can always be checked against the records we made.
static IpcConnection *ipc_other_list;
// Set while a broken connection is being taken down, so that a failing
// flush of its other stream does not start the same policy again.
static bool ipc_detaching;

int is_server(void) { return ipc_server_flag; }
void disable_disassociate(void) { ipc_disassociate = 0; }
const char *get_hostname(void) { return ipc_own_host; }
int nw_seterror(int code) { return ipc_error_code = code; }
int nw_geterror(void) { return ipc_error_code; }

// ------------------------------------------------------------------ small helpers

const char *ipc_local_user(void)
{
    static bool tried;
    if (!user_info.user_name[0] && !tried) {
        tried = true;
        initUsernames();
    }
    return user_info.user_name;
}

std::string ipc_process_set_suffix(void)
{
    const char *set = log_get_process_set();
    if (!set || !*set)
        return "";
    return std::string("<") + set + ">";
}

std::string ipc_decimal(long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

std::string ipc_process_description(const char *name, const char *kind, pid_t client_pid)
{
    const char *user = ipc_local_user();
    std::string login;
    const char *logname = std::getenv("LOGNAME");
    if (logname && std::strcmp(logname, user) != 0)
        login = std::string("[") + logname + "]";
    return std::string(name) + " (" + user + login + ":" + ipc_decimal(client_pid) + "/" + kind +
           ipc_process_set_suffix() + ")";
}

void ipc_ignore_sigpipe(void) { std::signal(SIGPIPE, SIG_IGN); }

int ipc_argument_fd(const char *text)
{
    if (!text || !*text)
        return -1;
    char *end = nullptr;
    errno = 0;
    long fd = std::strtol(text, &end, 10);
    if (errno || *end || fd < 0 || fd > 1 << 20)
        return -1;
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return -1;
    return static_cast<int>(fd);
}

void ipc_exec_server(const char *path, char **argv, const std::string &description,
                     const int *inherit, int inherit_count, const char *fail_format)
{
    for (int i = 0; i < inherit_count; ++i)
        fcntl(inherit[i], F_SETFD, 0);
    argv[0] = const_cast<char *>(description.c_str());
    setenv("PROCESS_SET_INFO", description.c_str(), 1);
    execv(path, argv);
    log_mesg(__FILE__, __LINE__, "ipc", 0, fail_format, path, errno);
    _exit(1);
}

// Splits a line at blanks and tabs. Returns the number of words, or max + 1
// when there are more than max.
static int ipc_split(std::string_view line, std::string_view *words, int max)
{
    int n = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (n == max)
            return max + 1;
        words[n++] = line.substr(start, i - start);
    }
    return n;
}

// Walks the lines of a text; `visit(line_number, line)` gets each line
// without its end (and without a carriage return before it), with leading
// white space skipped; comments and empty lines are not handed on. A
// visitor result other than 0 ends the walk and is returned.
template <class Visit>
static int ipc_each_line(const char *text, Visit visit)
{
    int line_no = 0;
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        if (!end)
            end = p + std::strlen(p);
        ++line_no;
        std::string_view line(p, static_cast<size_t>(end - p));
        p = *end ? end + 1 : end;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string_view::npos || line[lead] == '#')
            continue;
        int rc = visit(line_no, line, lead);
        if (rc)
            return rc;
    }
    return 0;
}

static bool ipc_copy(char *out, size_t size, std::string_view text)
{
    if (text.size() >= size)
        return false;
    if (text.size()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// Reads a whole file.
static std::string ipc_read_file(int fd)
{
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Copies a text into block (of capacity bytes) with two terminating zero
// bytes. A block that is too small is replaced by a larger one of `flags`
// and `id`; a freeable old block is freed.
static void ipc_store_text(char *&block, size_t &capacity, const std::string &text, int flags, int id)
{
    if (!block || text.size() + 2 > capacity) {
        if (block && (flags & MAL_FLAG_HEADER))
            mal_free(block);
        capacity = text.size() + 2;
        block = static_cast<char *>(mal_allocater(static_cast<long>(capacity), flags, id));
    }
    if (text.size()) std::memcpy(block, text.data(), text.size());
    block[text.size()] = block[text.size() + 1] = '\0';
}

// ------------------------------------------------------------------ server table

static char *ipc_table_text;

static int ipc_table_load(void)
{
    if (ipc_table_text)
        return 0;
    std::string path = std::string(get_vse()) + "/lib/ipc_info";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
        return -1;
    }
    size_t capacity = 0;
    ipc_store_text(ipc_table_text, capacity, ipc_read_file(fd), MAL_FLAG_BASE, 0);
    close(fd);
    return 0;
}

static int32_t ipc_protocol_bit(char letter)
{
    switch (letter) {
    case 's': case 'S': return IPC_SOCKET;
    case 'p': case 'P': case 'm': case 'M': return IPC_PIPE;
    case 'd': case 'D': return IPC_DIRECT;
    default: return 0;
    }
}

// Replaces "${VSE}" by the installation root and "${VSE_BIN}" by the
// variable VSE_BIN until neither is left. False when the result does not fit
// out (or the replacements do not come to an end).
static bool ipc_expand_path(std::string_view word, char *out, size_t size)
{
    static constexpr std::string_view vse_tag = "${VSE}", bin_tag = "${VSE_BIN}";
    const char *root = get_vse();
    const char *bin = getvar("VSE_BIN");
    std::string s(word);
    for (int replacements = 0;;) {
        bool changed = false;
        for (auto [tag, value] : {std::pair{vse_tag, root ? root : ""}, {bin_tag, bin ? bin : ""}}) {
            size_t at;
            while ((at = s.find(tag)) != std::string::npos) {
                s.replace(at, tag.size(), value);
                changed = true;
                if (++replacements > 64 || s.size() >= size)
                    return false;
            }
        }
        if (!changed)
            break;
    }
    return ipc_copy(out, size, s);
}

// The two remote forms: "machine!server" and the explicit-login form
// ":user:passwd:vse@machine!server" with a scrambled 32-character password.
static int ipc_parse_remote(const char *name, IpcServerInfo *info)
{
    std::string_view s(name);
    info->flags = IPC_REMOTE | IPC_SOCKET;
    size_t host_start = 0;
    if (s[0] == ':') {
        size_t colon = s.find(':', 1);
        if (colon == std::string_view::npos || s.size() < colon + 1 + VORN_CRYPT_LENGTH + 1)
            return -1;
        if (!ipc_copy(info->user, sizeof info->user, s.substr(1, colon - 1)))
            return -1;
        std::string scrambled(s.substr(colon + 1, VORN_CRYPT_LENGTH));
        vorn_decrypt(scrambled.c_str(), info->password);
        size_t root_start = colon + 1 + VORN_CRYPT_LENGTH + 1;   // one separator
        size_t at = s.find('@', root_start);
        if (at == std::string_view::npos)
            return -1;
        if (!ipc_copy(info->root, sizeof info->root, s.substr(root_start, at - root_start)))
            return -1;
        host_start = at + 1;
    }
    size_t bang = s.find('!', host_start);
    if (bang == std::string_view::npos || bang == host_start || bang + 1 >= s.size())
        return -1;
    if (!ipc_copy(info->host, sizeof info->host, s.substr(host_start, bang - host_start)) ||
        !ipc_copy(info->name, sizeof info->name, s.substr(bang + 1)))
        return -1;
    return 0;
}

int get_server_info(const char *name, IpcServerInfo *info, int allow_direct)
{
    if (!name || !*name || !info)
        return -1;
    std::memset(info, 0, sizeof *info);
    if (std::strchr(name, '!'))
        return ipc_parse_remote(name, info);

    info->flags = IPC_LOCAL;
    if (!ipc_copy(info->name, sizeof info->name, name)) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
        return -1;
    }
    if (ipc_table_load() < 0)
        return -1;

    const char *root = get_vse();
    std::string_view wanted(name);
    int rc = ipc_each_line(ipc_table_text, [&](int line_no, std::string_view line, size_t lead) {
        std::string_view words[7];
        std::string_view rest = line.substr(lead);
        size_t first_end = rest.find_first_of(" \t");
        if (rest.substr(0, first_end) != wanted)
            return 0;
        if (line.size() > IPC_LINE_MAX) {
            log_mesg(__FILE__, __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - line longer than %d characters.\n",
                     root, line_no, name, IPC_LINE_MAX);
            return 0;
        }
        int n = ipc_split(rest, words, 7);
        if (n > 7)
            return 0;   // more words than any form: passed over silently
        if (n != 3 && n != 6) {
            log_mesg(__FILE__, __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n",
                     root, line_no, name, n);
            return 0;
        }
        std::string_view letter = n == 3 ? words[1] : words[4];
        std::string_view path = n == 3 ? words[2] : words[5];
        int32_t bit = ipc_protocol_bit(letter[0]);
        if (!bit) {
            log_mesg(__FILE__, __LINE__, "ipc_info", 0, "Unknown protocol '%c'.", letter[0]);
            return -1;
        }
        // A direct line that is passed over cannot fail the lookup, whatever its path.
        bool path_ok = ipc_expand_path(path, info->path, sizeof info->path);
        if (bit == IPC_DIRECT) {
            if (!allow_direct)
                return 0;
            if (ipc_direct_chosen) {
                if (!hide_combo_errors)
                    log_mesg(__FILE__, __LINE__, "ipc", LOG_KIND_WARNING,
                             "Attempt to start more than one shared library: %s. Trying to fallback to standalone driver with same logical name (see %s/lib/ipc_info)",
                             path_ok ? info->path : std::string(path).c_str(), root);
                return 0;
            }
        }
        if (!path_ok) {
            log_mesg(__FILE__, __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - path longer than %d characters.\n",
                     root, line_no, name, static_cast<int>(sizeof info->path) - 1);
            return -1;
        }
        if (bit == IPC_DIRECT) {
            ipc_direct_chosen = 1;
        }
        info->flags |= bit;
        return 1;
    });
    if (rc == 1)
        return 0;
    info->path[0] = '\0';
    if (rc == 0)
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
    return -1;
}

// ------------------------------------------------------------------ remote-host file

static char *ipc_remote_text;
static size_t ipc_remote_capacity;
static std::string ipc_remote_path;
static struct timespec ipc_remote_mtime;

static int ipc_login_kind(std::string_view text, std::string_view *port)
{
    static constexpr std::pair<std::string_view, int> kinds[] = {
        {"UNILOG", IPC_LOGIN_UNILOG}, {"VORN", IPC_LOGIN_VORN}, {"SSPI", IPC_LOGIN_SSPI}};
    *port = {};
    for (auto [kind_name, kind] : kinds) {
        if (text.size() >= kind_name.size() &&
            strncasecmp(text.data(), kind_name.data(), kind_name.size()) == 0) {
            std::string_view rest = text.substr(kind_name.size());
            if (!rest.empty() && rest[0] == ':')
                rest.remove_prefix(1);
            *port = rest;
            return kind;
        }
    }
    return IPC_LOGIN_NONE;
}

static void ipc_unscramble(std::string_view word, char *clear)
{
    std::string scrambled(word.substr(0, VORN_CRYPT_LENGTH));
    vorn_decrypt(scrambled.c_str(), clear);
}

int ipc_remote_info(IpcRemoteInfo *info, const char *host)
{
    if (!info || !host)
        return -1;
    const char *user = ipc_local_user();
    std::string vse = get_vse();
    std::string path = vse + "/lib/user/r/r" + user;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        path = vse + "/lib/user/r" + user;
        if (stat(path.c_str(), &st) != 0) {
            log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error %d: cannot stat '%s'.\n",
                     errno, path.c_str());
            return -1;
        }
    }
    if (st.st_size == 0) {
        log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error: nothing in '%s'.\n", path.c_str());
        return -1;
    }
    if (!ipc_remote_text || path != ipc_remote_path ||
        st.st_mtim.tv_sec != ipc_remote_mtime.tv_sec || st.st_mtim.tv_nsec != ipc_remote_mtime.tv_nsec) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error %d: cannot open '%s'.\n", errno,
                     path.c_str());
            return -1;
        }
        std::string text = ipc_read_file(fd);
        close(fd);
        // The cached block is kept and grows only when the file has grown.
        ipc_reserve_id();
        ipc_store_text(ipc_remote_text, ipc_remote_capacity, text, MAL_FLAG_ID | MAL_FLAG_HEADER,
                       IPC_ALLOC_ID);
        ipc_remote_path = path;
        ipc_remote_mtime = st.st_mtim;
    }

    info->login_kind = IPC_LOGIN_NONE;
    info->port[0] = '\0';
    int rc = ipc_each_line(ipc_remote_text, [&](int line_no, std::string_view line, size_t lead) {
        std::string_view w[32];
        int n = ipc_split(line.substr(lead), w, 32);
        if (n > 32)
            n = 33;
        if (w[0].size() != std::strlen(host) || strncasecmp(w[0].data(), host, w[0].size()) != 0)
            return 0;
        IpcRemoteInfo r{};
        std::string_view root = n >= 2 ? w[1] : std::string_view{}, port;
        int kind = IPC_LOGIN_NONE;
        if (size_t bang = root.find('!'); bang != std::string_view::npos) {
            kind = ipc_login_kind(root.substr(0, bang), &port);
            root = root.substr(bang + 1);
        }
        bool valid = n == 3 || n == 4 || n == 6 || (n == 2 && kind == IPC_LOGIN_SSPI);
        if (!valid || line.size() > IPC_LINE_MAX || !ipc_copy(r.host, sizeof r.host, w[0]) ||
            !ipc_copy(r.root, sizeof r.root, root) || !ipc_copy(r.port, sizeof r.port, port) ||
            !ipc_copy(r.user, sizeof r.user, user)) {
            log_mesg(__FILE__, __LINE__, "remote info", 0,
                     "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n",
                     path.c_str(), line_no, std::string(w[0]).c_str(), n > 32 ? 32 : n);
            return 0;
        }
        r.login_kind = kind;
        switch (n) {
        case 3:
            ipc_unscramble(w[2], r.password);
            break;
        case 4: {
            std::string domain(w[2]);
            if (domain.find('\\') == std::string::npos)
                domain += std::string("\\") + user;
            if (!ipc_copy(r.domain_user, sizeof r.domain_user, domain))
                return 0;
            ipc_unscramble(w[3], r.password);
            break;
        }
        case 6:
            if (!ipc_copy(r.user, sizeof r.user, w[2]))
                return 0;
            ipc_unscramble(w[3], r.password);
            if (w[2] != user) {
                r.switch_user = w[4].size() == 3 && strncasecmp(w[4].data(), "yes", 3) == 0;
                r.use_remote_user = w[5].size() == 3 && strncasecmp(w[5].data(), "yes", 3) == 0;
            }
            break;
        default:
            break;   // two words (SSPI): no password
        }
        *info = r;
        return 1;
    });
    if (rc == 1)
        return 0;
    log_mesg(__FILE__, __LINE__, "remote info", 0,
             "Host '%s' not listed (or error in format line) in %s file.", host, path.c_str());
    return -1;
}

// ------------------------------------------------------------------ attach and start

int attach_process(const char *name, Stream **streams, int mode, int count, char **args)
{
    IpcServerInfo info;
    if (!name || !streams || get_server_info(name, &info, 1) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "cannot get the hostname of the server");
        nw_seterror(1);
        return -1;
    }
    if (count < 0 || !args)
        count = 0;
    info.flags |= IPC_CLIENT;
    if ((info.flags & IPC_LOCAL) && !(info.flags & IPC_DIRECT)) {
        if (access(info.path, X_OK) != 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "%s path '%s' not executable", name, info.path);
            return -1;
        }
        setSystemVars(nullptr);
    }
    switch (info.flags & IPC_TRANSPORT_MASK) {
    case IPC_SOCKET: return ls_attach(&info, streams, mode, count, args);
    case IPC_PIPE: return p_attach(&info, streams, mode, count, args);
    case IPC_DIRECT: return d_attach(&info, streams, mode, count, args);
    default:
        log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", name,
                 static_cast<unsigned>(info.flags));
        return -1;
    }
}

int init_server(int argc, char **argv, void *reserved, Stream **streams)
{
    ipc_server_flag = 1;
    // A library started in-process has no vector: it runs inside its
    // client, whose session, terminal signals and hang-up handling are not
    // its to change.
    bool in_process = argc < 3 || !argv;
    if (!in_process && getppid() != 1) {
        std::signal(SIGTTOU, SIG_IGN);
        std::signal(SIGTTIN, SIG_IGN);
        std::signal(SIGTSTP, SIG_IGN);
        if (ipc_disassociate && getpgrp() != getpid())
            setsid();
        std::signal(SIGHUP, SIG_IGN);
    }
    // The file-creation mask stays as inherited: files the server creates get
    // the permissions its starter meant.
    errno = 0;
    get_vse();

    int32_t flags = IPC_DIRECT | IPC_SERVER;
    if (!in_process) {
        char *end = nullptr;
        long value = std::strtol(argv[2], &end, 10);
        flags = (end && *end == '\0' && end != argv[2]) ? static_cast<int32_t>(value) : 0;
        flags = (flags & ~IPC_CLIENT) | IPC_SERVER;
    }
    int rc;
    switch (flags & IPC_TRANSPORT_MASK) {
    case IPC_SOCKET: rc = ls_main(argc, argv, &flags, streams); break;
    case IPC_PIPE: rc = p_main(argc, argv, &flags, streams); break;
    case IPC_DIRECT: rc = d_main(argc, argv, &flags, streams); break;
    default:
        log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported",
                 argv && argv[0] ? argv[0] : "init_server", static_cast<unsigned>(flags));
        return -1;
    }
    return rc < 0 ? -1 : 0;
}

// ------------------------------------------------------------------ connection records

void ipc_reserve_id(void)
{
    static bool reserved;
    if (!reserved) {
        if (!mal_get_group(IPC_ALLOC_ID))
            mal_reserve_id(IPC_ALLOC_ID, 0);
        reserved = true;
    }
}

IpcConnection *creat_ipc_connect(int32_t flags, int bufsize, StreamReadFn read, StreamWriteFn write,
                                 StreamCloseFn close)
{
    ipc_reserve_id();
    auto *c = static_cast<IpcConnection *>(mal_allocater(
        sizeof(IpcConnection), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, IPC_ALLOC_ID));
    c->flags = flags;
    c->creator_pid = getpid();
    c->peer_pid = -1;
    c->input_fd = c->output_fd = -1;
    int extra = STREAM_CONNECTION | ((flags & IPC_SOCKET) ? STREAM_IPC_SOCKET : STREAM_IPC_PIPE);
    auto handle = reinterpret_cast<intptr_t>(c);
    c->input = screate_remote(handle, "r+", extra, bufsize, read, write, nullptr, close, nullptr);
    c->output = screate_remote(handle, "r+", extra, bufsize, read, write, nullptr, close, nullptr);
    if (flags & IPC_SERVER) {
        IpcConnection **link = &ipc_server_list;
        while (*link)
            link = &(*link)->next;
        *link = c;
    } else if (flags & IPC_CLIENT) {
        c->next = ipc_client_list;
        ipc_client_list = c;
    } else {
        c->next = ipc_other_list;
        ipc_other_list = c;
    }
    return c;
}

void ipc_hand_out(IpcConnection *connection, Stream **streams)
{
    if (streams) {
        streams[0] = connection->input;
        streams[1] = connection->output;
    }
}

static bool ipc_unlink(IpcConnection **list, IpcConnection *c)
{
    for (IpcConnection **link = list; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            return true;
        }
    }
    return false;
}

int detach_ipc_connect(IpcConnection *c, IpcCleanFn clean)
{
    if (!c)
        return 0;
    if (!(c->flags & IPC_ONE_CLOSED)) {
        c->flags |= IPC_ONE_CLOSED;
        return 0;
    }
    if (!ipc_unlink(&ipc_server_list, c) && !ipc_unlink(&ipc_client_list, c))
        ipc_unlink(&ipc_other_list, c);
    if (clean)
        clean(c);
    if (c->peer_host)
        mal_free(c->peer_host);
    // A client reaps the program it started itself, and only that one: the
    // status of any other child stays for whoever waits for it.
    if ((c->flags & (IPC_LOCAL | IPC_CLIENT)) == (IPC_LOCAL | IPC_CLIENT) &&
        !(c->flags & IPC_DIRECT) && c->peer_pid > 0 && c->creator_pid == getpid()) {
        int status;
        while (waitpid(c->peer_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    mal_free(c);
    return 0;
}

IpcConnection *ipc_connection_of(Stream *stream)
{
    if (!stream || !(stream->flags & STREAM_CONNECTION) || !stream->handle)
        return nullptr;
    auto *c = reinterpret_cast<IpcConnection *>(stream->handle);
    for (IpcConnection *list : {ipc_server_list, ipc_client_list, ipc_other_list})
        for (IpcConnection *p = list; p; p = p->next)
            if (p == c)
                return c;
    return nullptr;
}

// Closes what is still open of a connection's two streams. After the first
// close, one of the two pointers names a closed stream, whose place a stream
// opened since (of another connection, or a file) may have taken: only a
// stream that still carries this record as its handle is closed.
static void ipc_close_both(IpcConnection *c)
{
    Stream *in = c->input, *out = c->output;
    auto ours = [c](const Stream *s) {
        return s && (s->flags & STREAM_CONNECTION) && s->handle == reinterpret_cast<intptr_t>(c);
    };
    bool one_closed = (c->flags & IPC_ONE_CLOSED) != 0;
    bool close_in = !one_closed || ours(in);
    bool close_out = !one_closed || ours(out);
    if (close_in)
        sclose(in);
    if (close_out)
        sclose(out);
}

void detach_on_io_error(IpcConnection *c)
{
    if (!c || ipc_detaching)
        return;
    ipc_detaching = true;
    if (c->on_termination)
        c->on_termination(c->input, c->argument);
    if (c->flags & IPC_SERVER) {
        ipc_close_both(c);
        do_emergency();
        std::exit(0);
    }
    if (c->flags & IPC_CLIENT) {
        do_emergency();
        std::exit(1);
    }
    ipc_detaching = false;
}

void detach_client(IpcConnection *c)
{
    ipc_detaching = true;
    if (c)
        ipc_close_both(c);
    do_emergency();
    std::exit(0);
}

void server_exit(void)
{
    ipc_detaching = true;
    while (IpcConnection *c = ipc_server_list) {
        if (c->on_termination)
            c->on_termination(c->input, c->argument);
        ipc_close_both(c);
        if (ipc_server_list == c)   // a stream was closed before: take it off by hand
            ipc_server_list = c->next;
    }
    do_emergency();
    std::exit(0);
}

// ------------------------------------------------------------------ control

static void ipc_store_hostname(const char *name)
{
    std::snprintf(ipc_own_host, sizeof ipc_own_host, "%s", name ? name : "");
    if (char *dot = std::strchr(ipc_own_host, '.'))
        *dot = '\0';
}

int ipc_control(Stream *stream, int code, void *argument)
{
    IpcConnection *c = ipc_connection_of(stream);
    if (!c)
        return -1;
    switch (code) {
    case IPC_CTL_ON_TERMINATION:
        c->on_termination = reinterpret_cast<IpcTerminationFn>(argument);
        return 0;
    case IPC_CTL_PEER_HOST: {
        auto *out = static_cast<char *>(argument);
        if (!out)
            return -1;
        const char *peer = c->peer_host && std::strcmp(c->peer_host, ipc_own_host) != 0 ? c->peer_host : "";
        std::snprintf(out, 128, "%s", peer);
        return 0;
    }
    case IPC_CTL_SET_HOSTNAME:
        ipc_store_hostname(static_cast<const char *>(argument));
        return 0;
    case IPC_CTL_REMOTE_ROOT: {
        auto *buffer = static_cast<char *>(argument);
        if (!buffer)
            return -1;
        IpcRemoteInfo info;
        if (ipc_remote_info(&info, buffer) < 0)
            return -1;
        std::snprintf(buffer, sizeof info.root, "%s", info.root);
        return 0;
    }
    default:
        return 0;
    }
}

int IpcSetOnTermination(Stream *stream, IpcTerminationFn callback, void *argument)
{
    IpcConnection *c = ipc_connection_of(stream);
    if (!c)
        return -1;
    c->on_termination = callback;
    c->argument = argument;
    return 0;
}

int ipc_fileno(IpcConnection *connection)
{
    if (!connection || !(connection->flags & (IPC_SOCKET | IPC_PIPE)))
        return -1;
    return connection->input_fd;
}

// The runtime's streams reach connections and remote file servers through
// these, installed before main wherever this library is linked: the
// library's link line asks for the installation by name, so that a program
// that reads a remote file through the streams alone has them too.
static int ipc_stream_fileno(intptr_t handle)
{
    return ipc_fileno(reinterpret_cast<IpcConnection *>(handle));
}
static const StreamIpcHooks ipc_stream_hooks = {
    .connection_fileno = ipc_stream_fileno,
    .attach = attach_process,
};
extern "C" const StreamIpcHooks *const ipc_stream_installed = stream_set_ipc_hooks(&ipc_stream_hooks);

int ipc_client_pid(Stream *stream)
{
    IpcConnection *c = ipc_connection_of(stream);
    return c ? c->peer_pid : -1;
}

char **strip_ipc_digits(int argc, char **argv, int *new_argc, int *skipped)
{
    bool started = false;
    if (argv && argc >= 5 && argv[2]) {
        long flags = std::strtol(argv[2], nullptr, 10);
        started = (flags & 0x60) != 0;
    }
    if (new_argc)
        *new_argc = started ? argc - 4 : argc;
    if (skipped)
        *skipped = started ? 4 : 0;
    return started ? argv + 4 : argv;
}
