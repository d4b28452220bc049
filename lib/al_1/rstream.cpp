// Remote file streams and the client half of the remote file protocol.
//
// A server connection is attached with the IPC layer under the logical
// name "<host>!<server><release>" the first time a path names its host and
// user, and kept in the cache `server_node` (newest first) until
// close_stream_servers. Each request writes the code and its fields, flushes,
// and reads the whole reply; a nonzero status becomes errno.
#include "lib/al_1/rstream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/hal/hal.h"

// Runs file operations on a remote host when the path contains '!' and on the local file system
// otherwise, so callers use one set of functions for both. A path leads through the host lookup to
// a cached connection, and an open stream or directory keeps a pointer to that connection for its
// later requests. Requests on a connection strictly alternate with replies, so the fields must be
// written and read in exactly the order the server uses, including those the caller does not want.
// Arguments are therefore checked before the first byte of a request is written. Closing the
// connections must come after the last use of remote streams and directories.
static StreamServer *server_node;

// Texts the server keeps: 511 characters.
static constexpr size_t RF_PATH_MAX = 511;

// ------------------------------------------------------------ wire helpers

static void rf_text(Stream *out, std::string_view text)
{
    // Text travels without a length: the zero byte ends it, so an empty text is still a field of
    // one byte.
    swrite_blok(text.data(), static_cast<int>(text.size()), out);
    sputc(0, out);
}

// Flushes the request and reads the status; 0, or -1 with errno.
static int rf_status(StreamServer *s)
{
    // Without the flush the request could stay in the output buffer while this side waits for an
    // answer to it.
    sflush(s->output);
    int status = r_short(s->input);
    if (status != 0) {
        errno = status;
        return -1;
    }
    return 0;
}

// ------------------------------------------------------- finding a server

// The file part a request carries: after the last '!' of a ':' path, else
// after the first.
static const char *rf_file_part(const char *path)
{
    // A login path may have a '!' in its password, so there the last one separates host and file.
    // In a plain path the first does: "h!a!b" asks host h for "a!b".
    const char *bang = path[0] == ':' ? std::strrchr(path, '!') : std::strchr(path, '!');
    return bang ? bang + 1 : path;
}

// The '@' of a login path, searched from the 34th character after the
// second ':' so that the scrambled password may hold any character.
static const char *rf_login_at(const char *path)
{
    const char *second = std::strchr(path + 1, ':');
    if (!second)
        return nullptr;
    size_t rest = std::strlen(second + 1);
    if (rest < 34)
        return nullptr;
    // second + 34 is the 34th character after the colon, which the length check above has made
    // sure exists.
    return std::strchr(second + 34, '@');
}

// Returns the connection for the host in the path, attaching one if the cache has none. Null means
// the path has no '!', is a malformed login path, or the attach failed.
StreamServer *host_node(const char *path)
{
    if (!path || !std::strchr(path, '!'))
        return nullptr;
    std::string host, user, prefix;
    if (path[0] == ':') {
        const char *second = std::strchr(path + 1, ':');
        const char *at = rf_login_at(path);
        if (!second || !at)
            return nullptr;
        // The search starts at the '@' found before, so a '!' inside the password cannot be taken
        // for the end of the host.
        const char *bang = std::strchr(at, '!');
        if (!bang)
            return nullptr;
        user.assign(path + 1, second);
        host.assign(at + 1, bang);
        // The prefix keeps the whole login text for the attach name, while the cache is searched
        // by host and user alone.
        prefix.assign(path, bang);
    } else {
        const char *p = path;
        const char *bang = std::strchr(p, '!');
        // Skips leading "{...}" groups, so "{x}h!f" gives host "h". A group that closes only after
        // the '!' belongs to the file part and ends the loop.
        while (*p == '{') {
            const char *close = std::strchr(p, '}');
            if (!close || close > bang)
                break;
            p = close + 1;
        }
        host.assign(p, bang);
        prefix = host;
    }
    // Cut before the cache is searched, so that the text compared and the text stored in a new
    // node are the same.
    if (host.size() > 31)
        host.resize(31);
    if (user.size() > 255)
        user.resize(255);
    for (StreamServer *s = server_node; s; s = s->next)
        if (host == s->host && user == s->user)
            return s;

    const char *server = getvar("RMF_SERVER");
    // For host "h" with RMF_SERVER unset or empty this gives "h!rmf" followed by the release text.
    std::string name = prefix + "!" + (server && *server ? server : "rmf") + get_release();
    // Declared outside the block below because args points into its text, which must live until
    // the attach call.
    std::string group;
    char *args[3] = {};
    int count = 0;
    if (const char *g = getvar("VORN_SCM_GRP"); g && *g) {
        group = std::string("VORN_SCM_GRP=") + g;
        args[0] = const_cast<char *>("-set");
        args[1] = group.data();
        count = 2;
    }
    Stream *streams[2] = {};
    const StreamIpcHooks *ipc = stream_ipc_hooks();
    // A program that has installed no IPC hooks cannot reach remote files: each new host then
    // gives null here.
    if (!ipc || ipc->attach(name.c_str(), streams, 0, count, args) < 0)
        return nullptr;
    auto *s = static_cast<StreamServer *>(
        mal_allocater(sizeof(StreamServer), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    std::snprintf(s->host, sizeof s->host, "%s", host.c_str());
    std::snprintf(s->user, sizeof s->user, "%s", user.c_str());
    s->input = streams[0];
    s->output = streams[1];
    s->next = server_node;
    server_node = s;
    return s;
}

// Tries the alternatives of a path in turn and returns the first connection that can be had. That
// candidate, without the login part, is left in last_exploded_fname for the caller.
StreamServer *host_explode_node(const char *path)
{
    if (!path)
        return nullptr;
    const char *search = path;
    if (path[0] == ':') {
        const char *at = std::strrchr(path, '@');
        if (!at)
            return nullptr;
        // Only the text after the last '@' is expanded, so that the login part is not read as
        // alternatives.
        search = at + 1;
    }
    // Carries the progress of the expansion from one call to the next, so it must start zeroed and
    // stay the same object through the loop.
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    while (_explode_fname("host_explode_node", search, candidate, 0, &state)) {
        // search - path - 1 is the index of the '@'. In ":u:p:v@h!f" the '@' is at 6, so the first
        // six characters are kept and "@" and the candidate are added.
        std::string full = candidate;
        if (path[0] == ':')
            full = std::string(path, static_cast<size_t>(search - path - 1)) + "@" + candidate;
        if (StreamServer *s = host_node(full.c_str())) {
            std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", candidate);
            return s;
        }
    }
    std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", path);
    return nullptr;
}

// Tells each server to end and frees its node. Streams and directories hold bare pointers to these
// nodes, so none may be used afterwards. RF_END has no reply to wait for.
void close_stream_servers(void)
{
    while (StreamServer *s = server_node) {
        // The node leaves the list before it is freed, so the loop never reads freed memory.
        server_node = s->next;
        w_short(s->output, RF_END);
        sflush(s->output);
        sclose(s->input);
        sclose(s->output);
        mal_free(s);
    }
}

// ----------------------------------------------------------- stream functions

static Stream *rf_stream(intptr_t handle)
{
    // The handle of the r_ functions is the address of the Stream, not the number r_open returns.
    // A null stream, or one whose server was cleared by r_close, gives EBADF.
    Stream *stream = reinterpret_cast<Stream *>(handle);
    if (!stream || !stream->server) {
        errno = EBADF;
        return nullptr;
    }
    return stream;
}

// Opens a file on the host named in name and ties the stream to that connection. The stream is
// changed only on success.
int r_open(Stream *stream, const char *name, char *resolved, int resolved_size, int code,
           int permissions)
{
    StreamServer *s = host_node(name);
    if (!s) {
        errno = ENOENT;
        return -1;
    }
    // The host comes from name, but a nonempty resolved supplies the file, so a path worked out
    // earlier can be opened on the same connection.
    std::string file = rf_file_part(resolved && *resolved ? resolved : name);
    if (file.size() > RF_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    w_short(s->output, RF_OPEN);
    rf_text(s->output, file);
    w_short(s->output, code);
    // The permissions field exists only in a creating request; sending it otherwise would be read
    // as the start of the next request.
    if (code & OCODE_CREAT)
        w_short(s->output, permissions & 0xFFFF);
    sflush(s->output);
    char path[RF_PATH_MAX + 1];
    // Unlike the other requests, the reply starts with the path and the status follows. The path
    // must be read even if the open failed or the caller gave no buffer, and resolved is therefore
    // also written on failure.
    r_string_n(s->input, path, sizeof path);
    if (resolved && resolved_size > 0)
        std::snprintf(resolved, static_cast<size_t>(resolved_size), "%s!%s", s->host, path);
    int status = r_short(s->input);
    if (status != 0) {
        errno = status;
        return -1;
    }
    // The handle is sent only after a zero status, so it must not be read before the status is
    // checked.
    int handle = r_short(s->input);
    stream->server = s;
    stream->remote_handle = static_cast<uint16_t>(handle);
    return handle;
}

// Returns the bytes the server delivered, which may be fewer than asked, or -1 with errno.
int r_read(intptr_t handle, void *buffer, int count)
{
    Stream *stream = rf_stream(handle);
    if (!stream)
        return -1;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    StreamServer *s = stream->server;
    w_short(s->output, RF_READ);
    w_short(s->output, stream->remote_handle);
    w_long(s->output, count);
    if (rf_status(s) < 0)
        return -1;
    uint32_t got = static_cast<uint32_t>(r_long(s->input));
    // A reply longer than asked would overrun the caller's buffer.
    if (got > static_cast<uint32_t>(count)) {
        errno = EPROTO;
        return -1;
    }
    int n = static_cast<int>(got);
    // The server has announced n bytes, so getting fewer means the connection broke off, not that
    // the file ended.
    if (n > 0 && sread_blok(buffer, n, s->input) != n) {
        errno = EIO;
        return -1;
    }
    return n;
}

int r_write(intptr_t handle, const void *buffer, int count)
{
    Stream *stream = rf_stream(handle);
    if (!stream)
        return -1;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    StreamServer *s = stream->server;
    w_short(s->output, RF_WRITE);
    w_short(s->output, stream->remote_handle);
    w_long(s->output, count);
    // A count of 0 still makes a full request with a reply; only the data block is left out.
    if (count > 0)
        swrite_blok(buffer, count, s->output);
    if (rf_status(s) < 0)
        return -1;
    return static_cast<int>(static_cast<uint32_t>(r_long(s->input)));
}

int64_t r_lseek(intptr_t handle, int64_t offset, int whence)
{
    Stream *stream = rf_stream(handle);
    if (!stream)
        return -1;
    // The offset travels as 32 bits, signed for relative seeks.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    StreamServer *s = stream->server;
    w_short(s->output, RF_LSEEK);
    w_short(s->output, stream->remote_handle);
    w_long(s->output, static_cast<int32_t>(offset));
    w_short(s->output, whence);
    if (rf_status(s) < 0)
        return -1;
    // The position comes back unsigned: reply bits 0x80000000 mean 2147483648, not a negative
    // number that would look like a failure.
    return static_cast<uint32_t>(r_long(s->input));
}

int r_close(intptr_t handle)
{
    Stream *stream = rf_stream(handle);
    if (!stream)
        return -1;
    StreamServer *s = stream->server;
    w_short(s->output, RF_CLOSE);
    w_short(s->output, stream->remote_handle);
    if (rf_status(s) < 0)
        return -1;
    // Cleared only after the server confirmed. From then on rf_stream refuses the handle, so a
    // second close fails with EBADF.
    stream->server = nullptr;
    return 0;
}

// --------------------------------------------------------------- by path

static bool rf_is_remote(const char *path) { return path && std::strchr(path, '!') != nullptr; }

static bool rf_expand(const char *path, char *out)
{
    if (!path || !expand_fname(path, out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Starts a request that carries the path: the server, or null with errno.
static StreamServer *rf_begin(int code, const char *path)
{
    // The length is checked before the host is looked up, so an overlong name does not cause a
    // connection to be attached.
    std::string file = rf_file_part(path);
    if (file.size() > RF_PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    StreamServer *s = host_node(path);
    if (!s) {
        errno = ENOENT;
        return nullptr;
    }
    // Nothing is flushed here: the caller adds the remaining fields of the request and then calls
    // rf_status.
    w_short(s->output, code);
    rf_text(s->output, file);
    return s;
}

// Handles requests that consist of a path alone, plus the mode in the case of RF_ACCESS. For other
// codes the mode is ignored.
int com_type_1(int code, const char *path, int mode)
{
    StreamServer *s = rf_begin(code, path);
    if (!s)
        return -1;
    if (code == RF_ACCESS)
        w_short(s->output, mode);
    return rf_status(s);
}

// Reads the fixed sequence of fields that follows a zero status of a stat request. Sizes and times
// are 32 bits wide and taken as unsigned, so a size of 3000000000 stays positive.
int read_stbuf(Stream *in, struct stat *st)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = static_cast<mode_t>(r_short(in));
    st->st_ino = static_cast<uint32_t>(r_long(in));
    st->st_dev = static_cast<uint32_t>(r_long(in)) & 0xFFFF;
    (void)r_long(in);   // special-file device: dropped
    st->st_nlink = static_cast<nlink_t>(r_short(in));
    st->st_uid = static_cast<uid_t>(static_cast<uint32_t>(r_long(in)));
    st->st_gid = static_cast<gid_t>(static_cast<uint32_t>(r_long(in)));
    st->st_size = static_cast<uint32_t>(r_long(in));
    st->st_atime = static_cast<uint32_t>(r_long(in));
    st->st_mtime = static_cast<uint32_t>(r_long(in));
    st->st_ctime = static_cast<uint32_t>(r_long(in));
    // A connection that ended within the record is noticed only here, after the fields have been
    // filled, so st is not to be used when -1 is returned.
    return (in->flags & STREAM_EOF) ? -1 : 0;
}

int stream_stat(const char *path, struct stat *st)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        if (!rf_expand(path, local))
            return -1;
        return stat(local, st);
    }
    StreamServer *s = rf_begin(RF_STAT, path);
    if (!s || rf_status(s) < 0)
        return -1;
    return read_stbuf(s->input, st);
}

// True for a stream whose handle is a plain file descriptor; fstat and fcntl must not be given the
// handle of another kind.
static bool rf_local_file_stream(Stream *stream)
{
    return !(stream->flags & (STREAM_CONNECTION | STREAM_BYTEARRAY | STREAM_REMOTE));
}

// Remote streams ask the server and local files use the descriptor. Connections and byte arrays
// have no file behind them and give -1 without setting errno.
int stream_fstat(Stream *stream, struct stat *st)
{
    if (!stream)
        return -1;
    if (stream->flags & STREAM_REMOTE) {
        StreamServer *s = stream->server;
        if (!s) {
            errno = EBADF;
            return -1;
        }
        w_short(s->output, RF_FSTAT);
        w_short(s->output, stream->remote_handle);
        if (rf_status(s) < 0)
            return -1;
        return read_stbuf(s->input, st);
    }
    if (!rf_local_file_stream(stream))
        return -1;
    return fstat(static_cast<int>(stream->handle), st);
}

int stream_access(const char *path, int mode)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) ? HAL_access_ex(local, mode, 2) : -1;
    }
    return com_type_1(RF_ACCESS, path, mode);
}

int stream_chmod(const char *path, int mode)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) ? HAL_chmod(local, static_cast<mode_t>(mode)) : -1;
    }
    StreamServer *s = rf_begin(RF_CHMOD, path);
    if (!s)
        return -1;
    w_short(s->output, mode & 0xFFFF);
    return rf_status(s);
}

int stream_chown(const char *path, const char *user, const char *group)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) ? HAL_chown(local, user, group) : -1;
    }
    StreamServer *s = rf_begin(RF_CHOWN, path);
    if (!s)
        return -1;
    // Both texts are always sent, since the server expects two fields; a null name travels as an
    // empty one.
    rf_text(s->output, user ? user : "");
    rf_text(s->output, group ? group : "");
    return rf_status(s);
}

int stream_mkdir(const char *path)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) ? make_dir(local) : -1;
    }
    // Turns the 0 of the request into the 1 that means success here; stream_rmdir and stream_rm
    // use the same convention, while stream_unlink returns 0.
    return com_type_1(RF_MKDIR, path, 0) == 0 ? 1 : -1;
}

int stream_rmdir(const char *path)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) && HAL_rmdir(local) == 0 ? 1 : -1;
    }
    return com_type_1(RF_RMDIR, path, 0) == 0 ? 1 : -1;
}

int stream_unlink(const char *path)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        return rf_expand(path, local) && HAL_rm(local) == 0 ? 0 : -1;
    }
    return com_type_1(RF_REMOVE, path, 0);
}

int stream_rm(const char *path) { return stream_unlink(path) == 0 ? 1 : -1; }

int stream_diskinfo(const char *path, uint16_t *value16, char *text, int text_size, uint32_t *value32)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        if (!rf_expand(path, local))
            return -1;
        return HAL_diskinfo(local, value16, text, static_cast<size_t>(text_size > 0 ? text_size : 0), value32) < 0
                   ? -1
                   : 0;
    }
    StreamServer *s = rf_begin(RF_DISKINFO, path);
    if (!s || rf_status(s) < 0)
        return -1;
    // The text is read into a buffer of its own and the numbers into locals, so the whole reply is
    // consumed whichever results the caller asked for.
    char buffer[512];
    r_string_n(s->input, buffer, sizeof buffer);
    if (text && text_size > 0)
        std::snprintf(text, static_cast<size_t>(text_size), "%s", buffer);
    uint16_t v16 = static_cast<uint16_t>(r_short(s->input));
    uint32_t v32 = static_cast<uint32_t>(r_long(s->input));
    if (value16)
        *value16 = v16;
    if (value32)
        *value32 = v32;
    return 0;
}

// ------------------------------------------------------------------ locks

static int rf_lock_request(Stream *stream, int code, int kind, long offset, long length)
{
    StreamServer *s = stream->server;
    if (!s) {
        errno = EBADF;
        return -1;
    }
    // Both numbers travel as 32 bits. They are checked before the first field is written, so a
    // refused lock leaves no half-sent request behind.
    if (offset < INT32_MIN || offset > INT32_MAX || length < INT32_MIN || length > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    w_short(s->output, code);
    w_short(s->output, stream->remote_handle);
    w_short(s->output, kind);
    w_long(s->output, static_cast<int32_t>(offset));
    w_long(s->output, static_cast<int32_t>(length));
    // rf_status cannot be used here: it would return on a nonzero status and leave the second word
    // of an RF_ISLOCKED reply to be taken for the next answer.
    sflush(s->output);
    int status = r_short(s->input);
    int locked = code == RF_ISLOCKED ? r_short(s->input) : 0;   // sent whatever the status
    if (status != 0) {
        errno = status;
        return -1;
    }
    return code == RF_ISLOCKED ? (locked ? 1 : 0) : 0;
}

// Applies one fcntl command to a range or to the whole file, depending on kind. Returns 0 or -1,
// and for F_GETLK also 1 when another process holds a conflicting lock.
static int rf_local_lock(Stream *stream, int command, short type, int kind, long offset, long length)
{
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    fl.l_type = type;
    switch (kind) {
    case RF_LOCK_SHARED:
    case RF_LOCK_EXCLUSIVE:
        // A length of 0 would mean "to the end of the file" to fcntl, so it is refused for the
        // range kinds.
        if (offset < 0 || length <= 0)
            return -1;
        fl.l_start = offset;
        fl.l_len = length;
        break;
    case RF_LOCK_FILE_SHARED:
    case RF_LOCK_FILE_EXCLUSIVE:
        // Start and length stay 0, which fcntl takes as the whole file, including what is appended
        // later. The caller's offset and length are ignored.
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    int fd = static_cast<int>(stream->handle);
    if (command == F_GETLK) {
        if (fcntl(fd, F_GETLK, &fl) < 0)
            return -1;
        // F_GETLK overwrites the structure with the lock that stands in the way, or sets only the
        // type to F_UNLCK when there is none. Locks of the calling process itself are not
        // reported.
        return fl.l_type == F_UNLCK ? 0 : 1;
    }
    return fcntl(fd, command, &fl) < 0 ? -1 : 0;
}

static short rf_lock_type(int kind)
{
    return kind == RF_LOCK_SHARED || kind == RF_LOCK_FILE_SHARED ? F_RDLCK : F_WRLCK;
}

int stream_lock(Stream *stream, int kind, long offset, long length)
{
    if (!stream)
        return -1;
    if (stream->flags & STREAM_REMOTE)
        return rf_lock_request(stream, RF_LOCK, kind, offset, length);
    if (!rf_local_file_stream(stream))
        return -1;
    // F_SETLK does not wait: if another process holds a conflicting lock the call fails at once
    // with -1.
    return rf_local_lock(stream, F_SETLK, rf_lock_type(kind), kind, offset, length);
}

int stream_unlock(Stream *stream, int kind, long offset, long length)
{
    if (!stream)
        return -1;
    if (stream->flags & STREAM_REMOTE)
        return rf_lock_request(stream, RF_UNLOCK, kind, offset, length);
    if (!rf_local_file_stream(stream))
        return -1;
    // The type is always F_UNLCK, so kind only decides between the given range and the whole file.
    return rf_local_lock(stream, F_SETLK, F_UNLCK, kind, offset, length);
}

int stream_islocked(Stream *stream, int kind, long offset, long length)
{
    if (!stream)
        return -1;
    if (stream->flags & STREAM_REMOTE)
        return rf_lock_request(stream, RF_ISLOCKED, kind, offset, length);
    if (!rf_local_file_stream(stream))
        return -1;
    return rf_local_lock(stream, F_GETLK, rf_lock_type(kind), kind, offset, length);
}

// ------------------------------------------------------------- directories

static StreamDir *rf_new_dir(int handle, StreamServer *server)
{
    auto *d = static_cast<StreamDir *>(
        mal_allocater(sizeof(StreamDir), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    d->handle = handle;
    d->server = server;
    return d;
}

// Opens a directory or a tree, here or on a server. A null server in the result marks a local one,
// and the later calls choose their way by it.
static StreamDir *rf_open_dir(const char *path, int code, int depth)
{
    if (!rf_is_remote(path)) {
        char local[EXPLODE_PATH_MAX];
        if (!rf_expand(path, local))
            return nullptr;
        int h = code == RF_OPENDIR ? HAL_opendir(local, nullptr) : HAL_opentree(local, nullptr, depth);
        return h < 0 ? nullptr : rf_new_dir(h, nullptr);
    }
    StreamServer *s = rf_begin(code, path);
    if (!s)
        return nullptr;
    // The depth is a field of the tree request only and must go out before rf_status flushes.
    if (code == RF_OPENTREE)
        w_long(s->output, depth);
    if (rf_status(s) < 0)
        return nullptr;
    return rf_new_dir(r_short(s->input), s);
}

StreamDir *stream_opendir(const char *path) { return rf_open_dir(path, RF_OPENDIR, 0); }
StreamDir *stream_opentree(const char *path, int depth) { return rf_open_dir(path, RF_OPENTREE, depth); }

// Returns the next entry's name, or null at the end. The text lies inside dir, so the next call
// overwrites it and stream_closedir frees it. Null result pointers are allowed.
const char *stream_readdir(StreamDir *dir, int mask, int *type, int *access, long *size)
{
    if (!dir)
        return nullptr;
    // Bits other than the two kinds are dropped, and a mask left empty asks for both rather than
    // for nothing.
    mask &= HAL_DIR | HAL_FILE;
    if (mask == 0)
        mask = HAL_DIR | HAL_FILE;
    int t = 0, a = 0;
    long sz = 0;
    if (!dir->server) {
        HalDirEntry *e = HAL_readdir(dir->handle, mask);
        if (!e)
            return nullptr;
        std::snprintf(dir->name, sizeof dir->name, "%s", e->name);
        t = static_cast<int>(e->type);
        a = e->access;
        sz = static_cast<long>(e->size);
    } else {
        StreamServer *s = dir->server;
        w_short(s->output, RF_READDIR);
        w_short(s->output, dir->handle);
        w_short(s->output, mask);
        sflush(s->output);
        r_string_n(s->input, dir->name, sizeof dir->name);
        // This reply has no status word. An empty name ends the listing, and the type, access and
        // size fields follow only after a real name.
        if (!dir->name[0])
            return nullptr;
        t = r_short(s->input);
        a = static_cast<int>(r_long(s->input));
        sz = static_cast<uint32_t>(r_long(s->input));
    }
    if (type)
        *type = t;
    if (access)
        *access = a;
    if (size)
        *size = sz;
    return dir->name;
}

static int rf_dir_request(StreamDir *dir, int code)
{
    StreamServer *s = dir->server;
    w_short(s->output, code);
    w_short(s->output, dir->handle);
    return rf_status(s);
}

int stream_rewinddir(StreamDir *dir)
{
    if (!dir)
        return -1;
    if (!dir->server)
        return HAL_rewinddir(dir->handle) < 0 ? -1 : 0;
    return rf_dir_request(dir, RF_REWINDDIR);
}

int stream_closedir(StreamDir *dir)
{
    if (!dir)
        return -1;
    int rc = !dir->server ? (HAL_closedir(dir->handle) < 0 ? -1 : 0) : rf_dir_request(dir, RF_CLOSEDIR);
    // Freed whether or not the close succeeded, so dir must not be used or closed again even after
    // -1.
    mal_free(dir);
    return rc;
}

// ------------------------------------------------------------ copy and move

static int rf_copy_through(const char *source, const char *target, bool move)
{
    // The source is opened first, so that a missing source does not leave the target emptied by
    // its opening for writing.
    Stream *in = sopen(source, "r");
    if (!in)
        return -1;
    Stream *out = sopen(target, "w");
    if (!out) {
        sclose(in);
        return -1;
    }
    int rc = 0;
    char block[4096];
    for (;;) {
        int n = sread_blok(block, sizeof block, in);
        // A read of 0 bytes can be the end of the file or an error, and only the stream's flag
        // tells them apart.
        if (n < 0 || (n == 0 && (in->flags & STREAM_ERROR))) {
            rc = -2;
            break;
        }
        if (n == 0)
            break;
        if (swrite_blok(block, n, out) != n) {
            rc = -3;
            break;
        }
    }
    sclose(in);
    // Buffered data may be written only at the close, so its failure counts as a write error. An
    // earlier error code is kept.
    if (sclose(out) != 0 && rc == 0)
        rc = -3;
    if (rc != 0) {
        stream_unlink(target);
        return rc;
    }
    if (move && stream_unlink(source) != 0) {
        // The source still exists, so the copy is removed to leave one file rather than two.
        stream_unlink(target);
        return -4;
    }
    return 0;
}

// Two paths on one server are handled there by a single request, two local paths by the system
// layer. A mixed pair, or two different servers, is copied through this process.
int stream_mv_cp(const char *source, const char *target, int move)
{
    bool rs = rf_is_remote(source), rt = rf_is_remote(target);
    if (rs && rt) {
        StreamServer *a = host_node(source), *b = host_node(target);
        if (!a || !b) {
            errno = ENOENT;
            return -1;
        }
        // The cache gives the same node for the same host and user, so comparing pointers is
        // enough.
        if (a == b) {
            std::string from = rf_file_part(source), to = rf_file_part(target);
            if (from.size() > RF_PATH_MAX || to.size() > RF_PATH_MAX) {
                errno = ENAMETOOLONG;
                return -1;
            }
            w_short(a->output, move ? RF_MOVE : RF_COPY);
            rf_text(a->output, from);
            rf_text(a->output, to);
            return rf_status(a) < 0 ? -3 : 0;
        }
    } else if (!rs && !rt) {
        char from[EXPLODE_PATH_MAX], to[EXPLODE_PATH_MAX];
        if (!rf_expand(source, from) || !rf_expand(target, to))
            return -1;
        return move ? HAL_mv(from, to) : HAL_cp(from, to);
    }
    return rf_copy_through(source, target, move);
}

int stream_cp(const char *source, const char *target) { return stream_mv_cp(source, target, 0); }
int stream_mv(const char *source, const char *target) { return stream_mv_cp(source, target, 1); }

// Answers 1 or 0 and has no separate failure value: a null stream or a failed request also gives
// 0. Local streams are compatible unless they are connections.
int stream_isBinModeCompatible(Stream *stream)
{
    if (!stream)
        return 0;
    if (stream->flags & STREAM_REMOTE) {
        StreamServer *s = stream->server;
        if (!s) {
            errno = EBADF;
            return 0;
        }
        w_short(s->output, RF_BINMODE);
        w_short(s->output, stream->remote_handle);
        if (rf_status(s) < 0)
            return 0;
        // Only the low byte of the reply carries the answer, so 0x0101 counts as yes.
        return (r_short(s->input) & 0xFF) == 1 ? 1 : 0;
    }
    return (stream->flags & STREAM_CONNECTION) ? 0 : 1;
}

// ------------------------------------------------------------ by name

const char *stream_shown_name(const char *path, char *out, int size)
{
    if (!out || size <= 0)
        return "";
    std::snprintf(out, static_cast<size_t>(size), "%s", path ? path : "");
    if (!path || path[0] != ':')
        return out;
    const char *second = std::strchr(path + 1, ':');
    if (!second)
        return out;
    // The bound is the length of the copy, not of the path, so a short buffer keeps its
    // terminator. For ":u:" the stars start at index 3 and end at 34 at the latest.
    size_t from = static_cast<size_t>(second - path) + 1, length = std::strlen(out);
    for (size_t i = from; i < length && i < from + 32; ++i)
        out[i] = '*';
    return out;
}

static void rf_explode_failed(const char *what, const char *name)
{
    char shown[1024];
    if (DEBUG_LEVEL & 0x400)
        std::fprintf(stderr,
                     "%s(%s) failed.\nValid format ':user:passwd:vse@machine!file_path' or 'machine!file_path'.\n",
                     what, stream_shown_name(name, shown, sizeof shown));
}

// Runs stream_stat on each alternative until one exists, and leaves that candidate, without its
// login part, in last_exploded_fname.
int stream_stat_with_explode(const char *name, struct stat *st)
{
    if (!name)
        return -1;
    const char *search = name;
    std::string login;
    if (name[0] == ':') {
        const char *at = std::strrchr(name, '@');
        if (!at) {
            rf_explode_failed("stream_stat_with_explode", name);
            errno = EINVAL;
            return -1;
        }
        // The login text includes the '@', so a candidate can be appended to it directly.
        login.assign(name, at + 1);
        search = at + 1;
    }
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    while (_explode_fname("stream_stat_with_explode", search, candidate, 0, &state)) {
        // Only a candidate that names a host gets the login part back; a local one would otherwise
        // no longer be a valid path.
        std::string full = std::strchr(candidate, '!') ? login + candidate : std::string(candidate);
        if (stream_stat(full.c_str(), st) == 0) {
            std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", candidate);
            return 0;
        }
    }
    std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", name);
    return -1;
}

// Stores the first alternative without testing whether the file exists. Returns 1 even when the
// expansion yields nothing, and 0 only for a null name or a login path without '@'.
int get_explode_fname(const char *name)
{
    if (!name)
        return 0;
    const char *search = name;
    if (name[0] == ':') {
        const char *at = std::strrchr(name, '@');
        if (!at) {
            rf_explode_failed("get_explode_fname", name);
            return 0;
        }
        search = at + 1;
    }
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    if (_explode_fname("get_explode_fname", search, candidate, 0, &state))
        std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", candidate);
    else
        std::snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", name);
    return 1;
}
