// Host layer for Linux: file copy and move, removal and links, access
// checks, ownership, the remembered working directory, clocks, system facts
// and standard-stream redirection.
//
// Invariants: copying or moving a file onto itself (same device and inode,
// whatever the names) never truncates or removes it; a move replaces an
// existing target only once the new file is complete.
#include "lib/hal/hal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// --- copy and move -----------------------------------------------------------

// 1 when both names are the same existing file (by device and inode).
static int hal_same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static int hal_write_all(int fd, const char *data, ssize_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(count));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = EIO;
            return -1;
        }
        data += n;
        count -= n;
    }
    return 0;
}

// Copies every byte of in to out. 0, or -1 with errno.
static int hal_copy_fd(int in, int out)
{
    char block[4096];
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (hal_write_all(out, block, n) != 0)
            return -1;
    }
}

int HAL_cp(const char *source, const char *target)
{
    if (!source || !target) {
        errno = EINVAL;
        return -1;
    }
    if (std::strcmp(source, target) == 0 || hal_same_file(source, target)) {
        errno = EPERM;  // nothing to copy; the file stays as it is
        return 0;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    int rc = hal_copy_fd(in, out);
    int saved = errno;
    close(in);
    if (close(out) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0) {
        unlink(target);
        errno = saved;
        return -1;
    }
    return 0;
}

// Copies source to a new file beside target and renames it over target, so
// that target is replaced only by a complete copy.
static int hal_copy_beside(const char *source, const char *target)
{
    static unsigned hal_tmp_counter;
    // The temporary lives in the target's directory, so that the final
    // rename stays on one file system.
    const char *slash = std::strrchr(target, '/');
    int dirlen = slash ? static_cast<int>(slash - target) + 1 : 0;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    char tmp[4096];
    int out = -1;
    for (int tries = 0; tries < 100 && out < 0; tries++) {
        int n = std::snprintf(tmp, sizeof tmp, "%.*s.mv%d.%u", dirlen, target,
                              static_cast<int>(getpid()), hal_tmp_counter++);
        if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) {
            errno = ENAMETOOLONG;
            break;
        }
        out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        int saved = errno;
        close(in);
        errno = saved;
        return -1;
    }
    int rc = hal_copy_fd(in, out);
    int saved = errno;
    close(in);
    if (close(out) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    if (rc == 0 && rename(tmp, target) != 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0) {
        unlink(tmp);
        errno = saved;
        return -1;
    }
    return 0;
}

int HAL_mv(const char *source, const char *target)
{
    if (!source || !target) {
        errno = EINVAL;
        return -1;
    }
    if (access(source, F_OK) != 0)
        return -1;
    if (access(source, W_OK) != 0)
        return -1;
    if (std::strcmp(source, target) == 0 || hal_same_file(source, target)) {
        errno = EPERM;  // moving a file onto itself would lose it
        return -1;
    }
    // rename replaces an existing target in one step, so the target is never
    // removed before the new file is in place.
    if (rename(source, target) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    if (hal_copy_beside(source, target) != 0)
        return -1;
    if (unlink(source) != 0)
        return -1;
    return 0;
}

// --- plain file operations --------------------------------------------------

int HAL_rm(const char *path)
{
    return path ? remove(path) : (errno = EINVAL, -1);
}

int HAL_rmdir(const char *path)
{
    return path ? rmdir(path) : (errno = EINVAL, -1);
}

int HAL_symlink(const char *target, const char *link)
{
    return symlink(target, link);
}

int HAL_readlink(const char *path, char *buffer, size_t size)
{
    if (!path || !buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n = readlink(path, buffer, size);
    if (n < 0)
        return -1;
    if (static_cast<size_t>(n) >= size - 1) {
        buffer[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int HAL_isDirectory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int HAL_chmod(const char *path, mode_t mode)
{
    return chmod(path, mode & 07777);
}

int HAL_chown(const char *path, const char *user, const char *group)
{
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (user && *user) {
        struct passwd *pw = getpwnam(user);
        if (!pw) {
            errno = EINVAL;
            return -1;
        }
        uid = pw->pw_uid;
    }
    if (group && *group) {
        struct group *gr = getgrnam(group);
        if (!gr) {
            errno = EINVAL;
            return -1;
        }
        gid = gr->gr_gid;
    }
    return chown(path, uid, gid);
}

// --- access checks --------------------------------------------------------------

// Whether the three permission bits (read 4, write 2, execute 1) at `shift`
// of st_mode allow mode.
// --- the runtime's services -------------------------------------------------------

static void *hal_default_allocate(size_t size) { return std::calloc(1, size); }
static char *hal_default_save_text(const char *text) { return strdup(text); }
static void hal_default_release(void *block) { std::free(block); }
static void hal_default_log(const char *, int, const char *, const char *) {}

static const HalHooks hal_default_hooks = {
    .allocate = hal_default_allocate,
    .save_text = hal_default_save_text,
    .release = hal_default_release,
    .log = hal_default_log,
};
static const HalHooks *hal_hooks = &hal_default_hooks;

const HalHooks *hal_set_hooks(const HalHooks *hooks)
{
    const HalHooks *previous = hal_hooks;
    hal_hooks = hooks ? hooks : &hal_default_hooks;
    return previous;
}

const HalHooks *hal_services(void) { return hal_hooks; }

static bool hal_bits_allow(mode_t st_mode, int shift, int mode)
{
    int bits = static_cast<int>((st_mode >> shift) & 7);
    return (bits & mode) == mode;
}

int HAL_access_ex(const char *path, int mode, int compat)
{
    if (compat == 2)
        return access(path, mode & 7);
    if (compat != 0) {
        hal_hooks->log(__FILE__, __LINE__, "HAL_access_ex", "No valid HAL compat flag specified.");
        return -1;
    }
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    uid_t euid = geteuid();
    if (euid == 0)
        return 0;
    errno = 0;
    mode &= 7;
    bool ok;
    if (euid == st.st_uid) {
        ok = hal_bits_allow(st.st_mode, 6, mode);
    } else if (getegid() == st.st_gid && hal_bits_allow(st.st_mode, 3, mode)) {
        ok = true;
    } else {
        // All supplementary groups, however many the user has.
        int n = getgroups(0, nullptr);
        if (n < 0)
            return -1;
        std::vector<gid_t> groups(static_cast<size_t>(n) + 1);
        n = getgroups(n, groups.data());
        if (n < 0)
            return -1;
        bool member = false;
        for (int i = 0; i < n; i++)
            if (groups[static_cast<size_t>(i)] == st.st_gid)
                member = true;
        ok = member ? hal_bits_allow(st.st_mode, 3, mode) : hal_bits_allow(st.st_mode, 0, mode);
    }
    if (!ok) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int HAL_access(const char *path, int mode)
{
    return HAL_access_ex(path, mode, 0);
}

// --- remembered working directory -------------------------------------------------

static char *hal_cwd;          // the remembered directory, null: none
static bool hal_cwd_known;     // taken from the system or told by HAL_putcwd

static void hal_cwd_remember(const char *path)
{
    if (hal_cwd)
        hal_hooks->release(hal_cwd);
    hal_cwd = nullptr;
    if (path && *path)
        hal_cwd = hal_hooks->save_text(path);
    hal_cwd_known = true;
}

char *HAL_getcwd(char *buffer, size_t size)
{
    if (!hal_cwd_known) {
        // The system call only: no program is run to find the directory.
        char here[1025];
        const char *got = getcwd(here, 1024);
        hal_cwd_remember(got && *got ? here : nullptr);
    }
    const char *text = hal_cwd ? hal_cwd : "";
    size_t len = std::strlen(text);
    if (!buffer) {
        buffer = static_cast<char *>(hal_hooks->allocate(1025));
        size = 1025;
    }
    if (size == 0) {
        errno = ERANGE;
        return nullptr;
    }
    if (len >= size) {
        buffer[0] = '\0';
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, text, len + 1);
    return buffer;
}

void HAL_putcwd(const char *path)
{
    hal_cwd_remember(path);
}

// --- clocks and system facts ---------------------------------------------------------

int HAL_getclock(HalTime *time)
{
    struct timeval tv;
    if (!time || gettimeofday(&tv, nullptr) != 0)
        return -1;
    time->sec = tv.tv_sec;
    time->nsec = static_cast<int64_t>(tv.tv_usec) * 1000;
    return 0;
}

int64_t HAL_mtime(void)
{
    static bool started;
    static HalTime origin;
    HalTime now;
    if (HAL_getclock(&now) != 0)
        return -1;
    if (!started) {
        origin = now;
        started = true;
        return 0;
    }
    return (now.nsec - origin.nsec) / 1000000 + (now.sec - origin.sec) * 1000;
}

int HAL_diskinfo(const char *path, uint16_t *value16, char *text, size_t text_size, uint32_t *value32)
{
    return -1;  // the platform gives no such information
}

int HAL_os(void)
{
    return 3;
}

int HAL_IsOSVersionOK(void)
{
    return 0;
}

// --- standard-stream redirection --------------------------------------------------------

int HAL_redir(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    fflush(stdout);
    fflush(stderr);
    if (dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (fd > 2)
        close(fd);
    return 0;
}

int HAL_redirect(int letter, const char *path)
{
    int target;
    int fd;
    switch (letter) {
    case 'i':
        target = 0;
        fd = open(path, O_RDONLY);
        break;
    case 'o':
        target = 1;
        fflush(stdout);
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case 'e':
        target = 2;
        fflush(stderr);
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (fd < 0)
        return -1;
    if (fd != target) {
        if (dup2(fd, target) < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        close(fd);
    }
    return 0;
}
