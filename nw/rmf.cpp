// rmf: the remote file server. Serves the remote file protocol for one
// client over the connection that init_server gives, as the user of that
// connection, until the client sends the end request or goes away.
//
// Invariants: only descriptors and directory handles this server opened
// are used (others get EBADF); counts are served in pieces of the 64 KiB
// transfer area, never allocated at the client's size; a path longer than
// its 511-character area gives ENAMETOOLONG (a cut path names another
// file); a value that does not fit its wire field gives EOVERFLOW; an
// unknown request code is answered with EINVAL and ends the connection.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/nw_1/ipc.h"

// The size of the one buffer that rmf_read and rmf_write share. This works because requests are
// served strictly one after another.
static constexpr int RMF_AREA = 65536;
// The closing zero is included, so 511 characters remain for the path.
static constexpr int RMF_PATH_AREA = 512;
static constexpr int RMF_NAME_AREA = 256;

static Stream *rmf_in, *rmf_out;
static unsigned char rmf_area[RMF_AREA];
// Filled by the open handlers and emptied by the close handlers. The two sets are separate, so a
// number handed out for a directory is not accepted as a file, nor the reverse.
static std::set<int> rmf_files, rmf_dirs;
static bool rmf_debug_on;
static int rmf_debug_fd = -1;
static int32_t rmf_version_flag;

// The empty entry closes the table. Both spellings set the same flag, which main tests after
// parsing.
static const ArgumentOption rmf_args[] = {
    {.name = "v", .kind = ARG_FLAG, .target = &rmf_version_flag, .value = 1},
    {.name = "V", .kind = ARG_FLAG, .target = &rmf_version_flag, .value = 1},
    {.name = "set", .kind = ARG_SETENV},
    {},
};

// The debug file of this server, created 0600 and exclusively, never
// through a link; it also takes the place of standard error.
static void _debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Opens the file at the first message, not at startup. If that fails, for example because the name
// already exists, debugging is switched off for the rest of the run and requests are served as
// before.
static void _debug(const char *format, ...)
{
    if (!rmf_debug_on)
        return;
    if (rmf_debug_fd < 0) {
        std::string path = std::string(get_vse_tmp()) + "/rmf." + std::to_string(getpid());
        // With descriptor 2 free, open normally returns 2 itself, the lowest free number. In the
        // other case dup2 below puts the file there.
        close(2);
        rmf_debug_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (rmf_debug_fd < 0) {
            rmf_debug_on = false;
            return;
        }
        if (rmf_debug_fd != 2)
            dup2(rmf_debug_fd, 2);
    }
    // Longer messages are cut at 4095 characters.
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (write(rmf_debug_fd, line, std::strlen(line)) < 0) {
    }
}

// ----------------------------------------------------------------- wire

static void rmf_text(const char *text)
{
    // The closing zero is sent too, because it is what marks the end of a text. An empty text is
    // therefore one zero byte, not nothing.
    swrite_blok(text, static_cast<int>(std::strlen(text) + 1), rmf_out);
}

// Every status is 16 bits wide: 0 for success, otherwise an errno value.
static void rmf_status(int status) { w_short(rmf_out, status & 0xFFFF); }
static void rmf_done(void) { sflush(rmf_out); }
// A failure that left errno at 0 becomes EIO, since a 0 on the wire would read as success.
static int rmf_errno(void) { return errno ? errno : EIO; }

// Reads a text into an area of size bytes; false when it was longer (the
// rest is read and dropped).
static bool rmf_read_text(char *area, int size)
{
    int n = 0, c;
    bool fits = true;
    // Stops at the zero byte or at the end of the stream. With an area of 512, a text of 600
    // characters keeps 511, drops 89 and returns false, and the next field is still read from its
    // right place.
    while ((c = sgetc(rmf_in)) > 0) {
        if (n < size - 1)
            area[n++] = static_cast<char>(c);
        else
            fits = false;
    }
    area[n] = '\0';
    return fits;
}

// A path read and expanded; 0, or the status to reply.
static int rmf_path(char *expanded)
{
    // The text is consumed whatever the result. A caller whose request has more fields must read
    // them before it replies with the status, or they would be taken for the next request.
    char path[RMF_PATH_AREA];
    if (!rmf_read_text(path, sizeof path))
        return ENAMETOOLONG;
    if (!expand_fname(path, expanded))
        return EINVAL;
    return 0;
}

static int rmf_handle(void) { return r_short(rmf_in); }
static bool rmf_own_file(int fd) { return rmf_files.count(fd) != 0; }

// True from 0 to 4294967295. Negative values, such as file times before 1970, do not fit.
static bool rmf_fits(int64_t v) { return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX); }

// The stat block, or EOVERFLOW when a value does not fit its field.
static void write_stbuf(Stream *out, const struct stat &st)
{
    // The order and widths are the wire format. Values above the signed range keep their bit
    // pattern: a size of 3000000000 is passed as -1294967296 and must be read as unsigned. The
    // range checks are made by rmf_reply_stat, so call this only from there.
    w_short(out, static_cast<int>(st.st_mode & 0xFFFF));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_ino)));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_dev)));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_rdev)));
    w_short(out, static_cast<int>(st.st_nlink & 0xFFFF));
    w_long(out, static_cast<int32_t>(st.st_uid));
    w_long(out, static_cast<int32_t>(st.st_gid));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_size)));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_atime)));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_mtime)));
    w_long(out, static_cast<int32_t>(static_cast<uint32_t>(st.st_ctime)));
}

static void rmf_reply_stat(int rc, const struct stat &st)
{
    if (rc != 0) {
        rmf_status(rmf_errno());
        return;
    }
    // All fields are checked before the 0 status goes out, because the client expects the complete
    // block after it.
    if (!rmf_fits(static_cast<int64_t>(st.st_ino)) || st.st_dev > UINT32_MAX || st.st_rdev > UINT32_MAX ||
        st.st_nlink > 0xFFFF || !rmf_fits(st.st_size) || !rmf_fits(st.st_atime) || !rmf_fits(st.st_mtime) ||
        !rmf_fits(st.st_ctime)) {
        rmf_status(EOVERFLOW);
        return;
    }
    rmf_status(0);
    write_stbuf(rmf_out, st);
}

// ------------------------------------------------------------- handlers

static void rmf_open(void)
{
    // Room for the nine-character prefix in front of a full path area. With debugging off the path
    // lands behind the prefix, as in "{nofdlog}/tmp/x"; with debugging on the offset is 0 and the
    // path overwrites it.
    char text[RMF_PATH_AREA + 10];
    int offset = rmf_debug_on ? 0 : 9;
    std::memcpy(text, "{nofdlog}", 9);
    bool fits = rmf_read_text(text + offset, RMF_PATH_AREA);
    int code = r_short(rmf_in);
    int flags = sysflag(code);
    // The permissions are on the wire only when the create bit is set. Reading them in other cases
    // would eat the start of the next request.
    int permissions = (code & OCODE_CREAT) ? r_short(rmf_in) : 0;
    if (!fits) {
        // The reply to an open starts with a file name even when it fails, so an empty one goes
        // before the status.
        rmf_text("");
        rmf_status(ENAMETOOLONG);
        return;
    }
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX], last[EXPLODE_PATH_MAX] = "";
    int fd = -1;
    // One name may expand to several candidates, which are tried in turn until one opens. The last
    // one tried stays in last, so the client learns which file was opened or which attempt failed.
    while (fd < 0 && _explode_fname("rmf", text, candidate, 0, &state)) {
        std::snprintf(last, sizeof last, "%s", candidate);
        errno = 0;
        fd = (flags & O_CREAT) ? open(candidate, flags | O_CLOEXEC, permissions) : open(candidate, flags | O_CLOEXEC);
        _debug(" (explode) open(%s, %s) errno %d fd %d\n", candidate, text, errno, fd);
        // When creating, a refused directory ends the search, so the file does not turn up under a
        // later candidate instead.
        if (fd < 0 && (flags & O_CREAT) && errno == EACCES)
            break;
    }
    _debug(" open(%s, %s) errno %d fd %d\n", last, text, errno, fd);
    rmf_text(last);
    // The client gets the descriptor in 16 bits. A larger one would be cut to a different number,
    // so it is closed and reported as EMFILE.
    if (fd >= 0 && fd > 0xFFFF) {
        close(fd);
        fd = -1;
        errno = EMFILE;
    }
    if (fd < 0) {
        // If there was no candidate at all, errno can still be 0 and ENOENT is sent.
        rmf_status(errno ? errno : ENOENT);
        return;
    }
    rmf_files.insert(fd);
    rmf_status(0);
    w_short(rmf_out, fd);
}

static void rmf_close(void)
{
    int fd = rmf_handle();
    _debug("close(%d);\n", fd);
    if (!rmf_own_file(fd)) {
        rmf_status(EBADF);
        return;
    }
    // Forgotten before the close, so the number is refused afterwards even if close reports an
    // error.
    rmf_files.erase(fd);
    rmf_status(close(fd) == 0 ? 0 : rmf_errno());
}

static void rmf_read(void)
{
    // Both fields are read before the ownership check, so a refused request still leaves the
    // stream at the next one.
    int fd = rmf_handle();
    uint32_t count = static_cast<uint32_t>(r_long(rmf_in));
    if (!rmf_own_file(fd)) {
        rmf_status(EBADF);
        return;
    }
    // One piece of the area: like a short read, the client asks again.
    size_t want = std::min<size_t>(count, RMF_AREA);
    ssize_t n;
    do
        n = read(fd, rmf_area, want);
    while (n < 0 && errno == EINTR);
    _debug("read(%d, <ptr>, %u); return(%zd)\n", fd, count, n);
    if (n < 0) {
        rmf_status(rmf_errno());
        return;
    }
    // The status is followed by the real count and that many bytes. At the end of the file the
    // count is 0 and no data follows. A request for 100000 bytes gets at most 65536, and the
    // client asks again for the other 34464.
    rmf_status(0);
    w_long(rmf_out, static_cast<int32_t>(n));
    if (n > 0)
        swrite_blok(rmf_area, static_cast<int>(n), rmf_out);
}

static void rmf_write(void)
{
    int fd = rmf_handle();
    uint32_t count = static_cast<uint32_t>(r_long(rmf_in));
    bool own = rmf_own_file(fd);
    // A foreign descriptor only sets the error here. The data still has to be taken from the
    // stream, and returning now would leave it to be read as requests.
    int error = own ? 0 : EBADF;
    uint32_t written = 0;
    // Every byte of the request is read, even after a failure, so that the
    // next request starts in place.
    for (uint32_t left = count; left > 0;) {
        // A count of 150000 is taken in pieces of up to 65536, 65536 and 18928 bytes.
        int piece = static_cast<int>(std::min<uint32_t>(left, RMF_AREA));
        int got = sread_blok(rmf_area, piece, rmf_in);
        if (got <= 0) {
            std::exit(1);   // the connection is gone
        }
        left -= static_cast<uint32_t>(got);
        // Repeats after partial writes until the piece is on disk. Once error is set the loop is
        // skipped, and the outer loop only drains the remaining bytes.
        for (int done = 0; !error && done < got;) {
            ssize_t w = write(fd, rmf_area + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = rmf_errno();
                break;
            }
            done += static_cast<int>(w);
            written += static_cast<uint32_t>(w);
        }
    }
    _debug("write(%d, <ptr>, %u); return(%u)\n", fd, count, written);
    // After an error the client gets the status alone, without the number of bytes written before
    // it.
    if (error) {
        rmf_status(error);
        return;
    }
    rmf_status(0);
    w_long(rmf_out, static_cast<int32_t>(written));
}

static void rmf_lseek(void)
{
    int fd = rmf_handle();
    // Signed, so that a seek can go backwards from the current position or the end. The resulting
    // position is sent as unsigned and may reach 4294967295.
    int32_t offset = r_long(rmf_in);
    int whence = r_short(rmf_in);
    if (!rmf_own_file(fd)) {
        rmf_status(EBADF);
        return;
    }
    off_t pos = lseek(fd, offset, whence);
    _debug("lseek(%d, %ld, %d); return(%ld);\n", fd, static_cast<long>(offset), whence, static_cast<long>(pos));
    if (pos < 0) {
        rmf_status(rmf_errno());
        return;
    }
    if (!rmf_fits(pos)) {
        rmf_status(EOVERFLOW);
        return;
    }
    rmf_status(0);
    w_long(rmf_out, static_cast<int32_t>(static_cast<uint32_t>(pos)));
}

static void rmf_access(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    // Read before the path status is looked at, because the client sends the mode in any case.
    int mode = r_short(rmf_in);
    if (status) {
        rmf_status(status);
        return;
    }
    _debug("access(\"%s\", %d);\n", path, mode);
    rmf_status(HAL_access_ex(path, mode, 2) == 0 ? 0 : rmf_errno());
}

static void rmf_mkdir(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    if (status) {
        rmf_status(status);
        return;
    }
    int rc = make_dir(path);
    _debug("mkdir(\"%s\"), errno %d\n", path, rc < 0 ? errno : 0);
    // make_dir signals failure by a negative value, unlike the HAL calls in this file that are
    // compared with 0.
    rmf_status(rc >= 0 ? 0 : rmf_errno());
}

static void rmf_stat(void)
{
    char path[RMF_PATH_AREA];
    struct stat st {};
    if (!rmf_read_text(path, sizeof path)) {
        rmf_status(ENAMETOOLONG);
        return;
    }
    _debug("stat(\"%s\");\n", path);
    // The path goes to stream_stat as it was received, without expand_fname. The reply takes st by
    // reference, so it sees the values filled in by the call in the first argument.
    rmf_reply_stat(stream_stat(path, &st), st);
}

static void rmf_fstat(void)
{
    int fd = rmf_handle();
    _debug("fstat(%d);\n", fd);
    if (!rmf_own_file(fd)) {
        rmf_status(EBADF);
        return;
    }
    struct stat st {};
    rmf_reply_stat(fstat(fd, &st), st);
}

static void rmf_remove(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    if (status) {
        rmf_status(status);
        return;
    }
    int rc = HAL_rm(path);
    _debug("rmf_remove(\"%s\"); errno %d\n", path, rc ? errno : 0);
    rmf_status(rc == 0 ? 0 : rmf_errno());
}

// Creates the directory that is to hold the given path: for "/a/b/c.txt" it is "/a/b". The answer
// is a single number outside the usual status scheme: 22 for a path that is too long or cannot be
// expanded, 0 for nothing to do, 1 for created, 0xFFFF for failed.
static void rmf_make_dir(void)
{
    char path[RMF_PATH_AREA], expanded[EXPLODE_PATH_MAX];
    if (!rmf_read_text(path, sizeof path) || !expand_fname(path, expanded)) {
        w_short(rmf_out, 22);
        return;
    }
    _debug("vshell_make_dir(\"%s\");\n", expanded);
    char *slash = std::strrchr(expanded, '/');
    // A bare name or a name directly below the root has no parent that needs creating.
    if (!slash || slash == expanded) {
        w_short(rmf_out, 0);
        return;
    }
    *slash = '\0';
    struct stat st;
    if (stat(expanded, &st) == 0 && S_ISDIR(st.st_mode)) {
        w_short(rmf_out, 0);
        return;
    }
    w_short(rmf_out, make_dir(expanded) >= 0 ? 1 : 0xFFFF);
}

// The lock requests: kind, offset and length checked, then fcntl.
static void rmf_lock_kind(int code)
{
    int fd = rmf_handle();
    int kind = r_short(rmf_in);
    int32_t offset = r_long(rmf_in);
    int32_t length = r_long(rmf_in);
    const char *name = code == RF_LOCK ? "lock" : code == RF_UNLOCK ? "unlock" : "islocked";
    int status = 0, locked = 0;
    // Zeroed, so start and length 0 already describe the whole file. The two whole-file kinds
    // depend on this and ignore the offset and length that were sent.
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    if (!rmf_own_file(fd))
        status = EBADF;
    else if ((kind == RF_LOCK_SHARED || kind == RF_LOCK_EXCLUSIVE) && offset >= 0 && length >= 0) {
        fl.l_start = offset;
        fl.l_len = length;   // 0: to the end of the file
    } else if (kind != RF_LOCK_FILE_SHARED && kind != RF_LOCK_FILE_EXCLUSIVE)
        status = EINVAL;
    if (!status) {
        // Shared kinds become read locks and exclusive kinds write locks. An unlock ignores the
        // kind once it has been found valid.
        short type = kind == RF_LOCK_SHARED || kind == RF_LOCK_FILE_SHARED ? F_RDLCK : F_WRLCK;
        fl.l_type = code == RF_UNLOCK ? F_UNLCK : type;
        // F_GETLK looks for a lock that would conflict with the given one and sets the type to
        // F_UNLCK if there is none. Locks held by this same process do not count as conflicts.
        if (code == RF_ISLOCKED) {
            if (fcntl(fd, F_GETLK, &fl) < 0)
                status = rmf_errno();
            else
                locked = fl.l_type != F_UNLCK;
        } else if (fcntl(fd, F_SETLK, &fl) < 0) {
            status = rmf_errno();
        }
    }
    _debug("%s(%d, %d, %ld, %d); errno(%ld);\n", name, fd, kind, static_cast<long>(offset), length,
           static_cast<long>(status));
    rmf_status(status);
    // The second field follows even after an error status, then with the value 0.
    if (code == RF_ISLOCKED)
        w_short(rmf_out, locked);
}

static void rmf_chmod(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    int mode = r_short(rmf_in);
    if (status) {
        rmf_status(status);
        return;
    }
    _debug("\nchmod():fname = '%s' mode = %#o, %d\n", path, mode, mode);
    int rc = HAL_chmod(path, static_cast<mode_t>(mode));
    _debug("chmod(\"%s\", %#o);\n", path, mode);
    rmf_status(rc == 0 ? 0 : rmf_errno());
}

static void rmf_mv_cp(int code)
{
    char from[EXPLODE_PATH_MAX], to[EXPLODE_PATH_MAX];
    // Both paths are taken from the stream before either result is tested. If both fail, the
    // status of the first is sent.
    int status = rmf_path(from);
    int status2 = rmf_path(to);
    if (status || status2) {
        rmf_status(status ? status : status2);
        return;
    }
    _debug("mv/cp(\"%s\", \"%s\");\n", from, to);
    // Cleared so that a failing HAL call that leaves errno alone is reported as EIO and not as
    // some older error.
    errno = 0;
    int rc = code == RF_MOVE ? HAL_mv(from, to) : HAL_cp(from, to);
    rmf_status(rc == 0 ? 0 : rmf_errno());
}

static void rmf_rmdir(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    if (status) {
        rmf_status(status);
        return;
    }
    int rc = HAL_rmdir(path);
    _debug("rmdir(\"%s\"), errno %d\n", path, rc ? errno : 0);
    rmf_status(rc == 0 ? 0 : rmf_errno());
}

static void rmf_chown(void)
{
    char path[EXPLODE_PATH_MAX], user[RMF_NAME_AREA], group[RMF_NAME_AREA];
    int status = rmf_path(path);
    bool fits = rmf_read_text(user, sizeof user);
    // The call stands to the left of &&, so the group is read even when the user name was too
    // long.
    fits = rmf_read_text(group, sizeof group) && fits;
    if (status || !fits) {
        rmf_status(status ? status : ENAMETOOLONG);
        return;
    }
    _debug("\nchown():fname = '%s', user '%s', group '%s'\n", path, user, group);
    // An empty name is handed on as a null pointer, which keeps "not given" apart from a real
    // name.
    int rc = HAL_chown(path, user[0] ? user : nullptr, group[0] ? group : nullptr);
    _debug("chown returns %d\n", rc);
    rmf_status(rc == 0 ? 0 : rmf_errno());
}

static void rmf_opendir(int code)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    // Only the tree request carries a depth, so it may be read for that code alone.
    int depth = code == RF_OPENTREE ? static_cast<int>(r_long(rmf_in)) : 0;
    if (status) {
        rmf_status(status);
        return;
    }
    errno = 0;
    int h = code == RF_OPENDIR ? HAL_opendir(path, nullptr) : HAL_opentree(path, nullptr, depth);
    _debug("diropen( %s ); dirfd %d, errno(%d);\n", path, h, errno);
    if (h < 0) {
        // With errno still 0, the negated return value serves as the error number.
        rmf_status(errno ? errno : -h);
        return;
    }
    rmf_dirs.insert(h);
    rmf_status(0);
    w_short(rmf_out, h);
}

static void rmf_readdir(void)
{
    int h = r_short(rmf_in);
    int mask = r_short(rmf_in);
    // This reply has no status field. An unknown handle gets the same empty name as a null entry
    // from HAL_readdir, so the client cannot tell the two apart.
    HalDirEntry *e = rmf_dirs.count(h) ? HAL_readdir(h, mask) : nullptr;
    if (!e || !rmf_fits(e->size)) {
        rmf_text("");
        return;
    }
    rmf_text(e->name);
    w_short(rmf_out, static_cast<int>(e->type));
    w_long(rmf_out, e->access);
    w_long(rmf_out, static_cast<int32_t>(static_cast<uint32_t>(e->size)));
}

static void rmf_dir_op(int code)
{
    int h = r_short(rmf_in);
    _debug(code == RF_REWINDDIR ? "rewinddir(%d);\n" : "closedir(%d);\n", h);
    if (!rmf_dirs.count(h)) {
        rmf_status(EBADF);
        return;
    }
    int rc = code == RF_REWINDDIR ? HAL_rewinddir(h) : HAL_closedir(h);
    // The handle is dropped whatever HAL_closedir returned, so a second close gets EBADF.
    if (code == RF_CLOSEDIR)
        rmf_dirs.erase(h);
    rmf_status(rc >= 0 ? 0 : (errno ? errno : -rc));
}

static void rmf_diskinfo(void)
{
    char path[EXPLODE_PATH_MAX];
    int status = rmf_path(path);
    if (status) {
        rmf_status(status);
        return;
    }
    _debug("diskinfo(\"%s\");\n", path);
    char text[RMF_PATH_AREA];
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    if (HAL_diskinfo(path, &v16, text, sizeof text, &v32) < 0) {
        rmf_status(ENOSYS);   // the host layer gives no disk information
        return;
    }
    rmf_status(0);
    // After the status come the text, the 16-bit value and the 32-bit value, in this fixed order.
    rmf_text(text);
    w_short(rmf_out, v16);
    w_long(rmf_out, static_cast<int32_t>(v32));
}

// Takes the one field of the request from the stream without using it and answers 1 for every
// descriptor.
static void rmf_binmode(void)
{
    (void)r_short(rmf_in);
    _debug("System with no difference between text and binary mode, so binmode is true!\n");
    rmf_status(0);
    w_short(rmf_out, 1);
}

// Called when the client goes away. The process exit releases its open files and their locks.
static void rmf_terminated(Stream *, void *) { std::exit(1); }

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 1);
    init_user();
    int own_argc = argc, skipped = 0;
    // Options are parsed from a copy of the arguments without the IPC numbers, while init_server
    // below gets the full list.
    char **own_argv = strip_ipc_digits(argc, argv, &own_argc, &skipped);
    if (parse_arguments(own_argc, own_argv, rmf_args) < 0) {
        log_mesg(__FILE__, __LINE__, "rmf", 0, "Bad argument\n");
        return 1;
    }
    if (rmf_version_flag) {
        print_version(0);
        return 0;
    }
    const char *name = log_get_progname();
    // A program name starting with d or D, such as a link named "drmf", turns debugging on. This
    // comes before init_server, so the arguments are logged even if the connection fails.
    if (name && (name[0] == 'd' || name[0] == 'D')) {
        DEBUG_LEVEL |= 0x80400;
        rmf_debug_on = true;
        for (int i = 0; i < argc; ++i)
            _debug("Argument %d: %s\n", i, argv[i]);
    }
    Stream *streams[2] = {};
    if (init_server(argc, argv, nullptr, streams) < 0)
        return 1;
    rmf_in = streams[0];
    rmf_out = streams[1];
    // Set before the first request is read, so a client that disappears while a handler waits for
    // data also ends the server.
    ipc_control(rmf_in, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(rmf_terminated));

    for (;;) {
        // Several handlers read errno to build their status. Clearing it here keeps the error of
        // one request out of the next.
        errno = 0;
        int code = r_short(rmf_in);
        // The flags are tested after the read because the value returned at the end of the stream
        // cannot be told from a request code.
        if (rmf_in->flags & (STREAM_EOF | STREAM_ERROR))
            return 0;
        switch (code) {
        case RF_OPEN: rmf_open(); break;
        case RF_CLOSE: rmf_close(); break;
        case RF_READ: rmf_read(); break;
        case RF_WRITE: rmf_write(); break;
        case RF_LSEEK: rmf_lseek(); break;
        case RF_ACCESS: rmf_access(); break;
        case RF_MKDIR: rmf_mkdir(); break;
        case RF_STAT: rmf_stat(); break;
        case RF_FSTAT: rmf_fstat(); break;
        case RF_REMOVE: case RF_REMOVE2: rmf_remove(); break;
        case RF_MAKE_PARENT: rmf_make_dir(); break;
        case RF_LOCK: case RF_UNLOCK: case RF_ISLOCKED: rmf_lock_kind(code); break;
        case RF_CHMOD: rmf_chmod(); break;
        case RF_MOVE: case RF_COPY: rmf_mv_cp(code); break;
        case RF_RMDIR: rmf_rmdir(); break;
        case RF_CHOWN: rmf_chown(); break;
        case RF_OPENDIR: case RF_OPENTREE: rmf_opendir(code); break;
        case RF_READDIR: rmf_readdir(); break;
        case RF_REWINDDIR: case RF_CLOSEDIR: rmf_dir_op(code); break;
        case RF_DISKINFO: rmf_diskinfo(); break;
        case RF_BINMODE: rmf_binmode(); break;
        // The end request gets no reply.
        case RF_END: return 0;
        default:
            // Its fields cannot be skipped: the connection ends after the answer.
            log_mesg(__FILE__, __LINE__, "rmf", 0, "Unknown token %d\n", code);
            _debug("Got an unknown token, returned only an error code EINVAL\n");
            rmf_status(EINVAL);
            rmf_done();
            return 1;
        }
        // The one flush for each request: handlers only write their fields, and the client sees
        // the reply from here on.
        rmf_done();
    }
}
