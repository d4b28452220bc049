// Path pieces (slashes, directory and file parts, absolute paths),
// directory creation with parents and the same-file-system move.
//
// Invariant: every output with a size is terminated, or the call fails.
#include "lib/al_1/path.h"

#include "lib/al_1/lfn.h"
#include "lib/al_1/rstream.h"
#include "lib/hal/hal.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>


const char *FindFirstSlash(const char *text)
{
    return text ? std::strchr(text, '/') : nullptr;
}

char *FindFirstSlash(char *text)
{
    return const_cast<char *>(FindFirstSlash(static_cast<const char *>(text)));
}

// The search stops above the first character, so that a leading slash (the
// root) is never taken as the separator of a directory part.
const char *FindLastSlash(const char *text)
{
    if (!text)
        return nullptr;
    size_t len = std::strlen(text);
    for (size_t i = len; i-- > 1;)
        if (text[i] == '/')
            return text + i;
    return nullptr;
}

char *FindLastSlash(char *text)
{
    return const_cast<char *>(FindLastSlash(static_cast<const char *>(text)));
}

const char *al_basename(const char *path)
{
    if (!path)
        return nullptr;
    const char *bang = std::strchr(path, '!');
    const char *rest = bang ? bang + 1 : path;
    const char *slash = FindLastSlash(rest);
    return slash ? slash + 1 : rest;
}

char *al_basename(char *path)
{
    return const_cast<char *>(al_basename(static_cast<const char *>(path)));
}

char *al_dirname(const char *path, char *out, size_t size)
{
    static char al_dirname_buf[4096];
    if (!out) {
        out = al_dirname_buf;
        size = sizeof al_dirname_buf;
    }
    if (size == 0)
        return out;
    if (!path)
        path = "";
    const char *slash = FindLastSlash(path);
    if (!slash) {
        const char *text = path[0] == '/' ? "/" : ".";
        std::strncpy(out, text, size - 1);
        out[size - 1] = '\0';
        return out;
    }
    size_t n = static_cast<size_t>(slash - path);
    if (n > size - 1)
        n = size - 1;
    if (out != path)
        std::memmove(out, path, n);
    out[n] = '\0';
    return out;
}

int PathIsAbsolute(const char *path)
{
    return path && path[0] == '/' ? 1 : 0;
}

// Copies the components of path onto out (which holds a '/' and perhaps
// more), dropping "." components and empty ones, and taking ".." as one step
// up. -1 when ".." would leave the root or the result does not fit.
static int al_normalise(const char *path, std::string &out)
{
    const char *p = path;
    while (*p) {
        // A '/' or '\' right after a '/' is dropped.
        while (*p == '/' || (*p == '\\' && !out.empty() && out.back() == '/'))
            p++;
        if (!*p)
            break;
        const char *end = std::strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len == 1 && p[0] == '.') {
            // "./" is dropped
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            if (out.size() <= 1)
                return -1;  // above the root
            out.pop_back();
            out.erase(out.rfind('/') + 1);
        } else {
            out.append(p, len);
            if (end)
                out += '/';
        }
        p += len;
    }
    // "/a/b/" keeps its last slash only when the path ended with one.
    if (out.size() > 1 && out.back() == '/' && !(*path && path[std::strlen(path) - 1] == '/'))
        out.pop_back();
    return out.size() < static_cast<size_t>(AL_PATH_MAX) ? 0 : -1;
}

int make_absolute_path(const char *path, char *out)
{
    if (!out)
        return -1;
    out[0] = '\0';
    if (!path)
        return -1;
    std::string result = "/";
    if (!PathIsAbsolute(path)) {
        char cwd[AL_PATH_MAX];
        if (!HAL_getcwd(cwd, 992) || !cwd[0])
            return -1;
        std::string whole = cwd;
        whole += '/';
        whole += path;
        if (al_normalise(whole.c_str(), result) != 0)
            return -1;
    } else if (al_normalise(path, result) != 0) {
        return -1;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int os_mkdir(const char *path, mode_t mode)
{
    return mkdir(path, mode);
}

int make_dir(const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // Directory creation on another host belongs to the remote file layer.
    if (std::strchr(path, '!'))
        return stream_mkdir(path);
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        errno = ENOTDIR;  // a file of that name is no directory
        return -1;
    }
    char work[512];
    int n = std::snprintf(work, sizeof work, "%s%s", path[0] == '/' ? "" : "./", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof work) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Find the longest existing prefix; it must be readable and writable.
    std::string existing = work;
    for (;;) {
        size_t slash = existing.rfind('/');
        if (slash == std::string::npos) {
            errno = ENOENT;
            return -1;
        }
        existing.erase(slash == 0 ? 1 : slash);
        if (access(existing.c_str(), R_OK | W_OK) == 0)
            break;
        if (errno != ENOENT)
            return -1;
        if (existing == "/") {
            errno = ENOENT;
            return -1;
        }
    }
    // Create the components behind it one by one.
    size_t pos = existing.size();
    std::string whole = work;
    while (pos < whole.size()) {
        size_t next = whole.find('/', pos + 1);
        std::string part = whole.substr(0, next);
        if (part.size() > existing.size() && part.back() != '/') {
            if (mkdir(part.c_str(), 0777) != 0) {
                if (errno != EEXIST || stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return -1;
            }
        }
        if (next == std::string::npos)
            break;
        pos = next;
    }
    return 1;
}

int mv(const char *source, const char *target)
{
    char from[EXPLODE_PATH_MAX], to[EXPLODE_PATH_MAX];
    if (!source || !target || !expand_fname(source, from) || !expand_fname(target, to)) {
        errno = EINVAL;
        return -1;
    }
    struct stat ss, ts;
    if (lstat(from, &ss) != 0)
        return -1;
    if (access(from, W_OK) != 0)
        return -1;
    if (S_ISDIR(ss.st_mode)) {
        errno = EPERM;  // directories cannot be linked
        return -1;
    }
    if (stat(to, &ts) == 0 && ts.st_dev == ss.st_dev && ts.st_ino == ss.st_ino) {
        errno = EPERM;  // onto itself: removing either name would lose the file
        return -1;
    }
    // One rename is the link, the removal of the old target and the removal
    // of the source in a single step: the target is replaced only when the
    // source's name is gone, and nothing is lost when either step would fail.
    // Like a link it does not cross file systems (EXDEV).
    return rename(from, to) == 0 ? 0 : -1;
}
