// File and directory built-ins of the 4GL.
//
// Every operation reads its paths as zero-terminated copies and checks their
// length first; the operating-system error number of a failure goes to the
// process's error variable `e` (predefined variable 0).
#include "mir/mir/bi_fileops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/hal/hal.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

// Longest texts of the arguments (bytes without the zero byte).
constexpr size_t FIL_PATH_MAX = 1023;
constexpr size_t FIL_STAT_PATH_MAX = 256;
constexpr size_t FIL_MKDIR_MAX = 255;
constexpr size_t FIL_NAME_MAX = 32;
constexpr int32_t FIL_DEBUG_PATHS = 0x400;

int fil_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

// Argument k as text in out; false when it is longer than limit bytes.
bool fil_text(int argc, int k, size_t limit, std::string *out)
{
    out->clear();
    if (k > argc) return true;
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) != 0 || !text) return true;
    size_t n = strnlen(text, size_t(length > 0 ? length : 0));
    if (n > limit) return false;
    out->assign(text, n);
    return true;
}

void fil_strip(std::string *s)
{
    while (!s->empty() && s->back() == ' ') s->pop_back();
}

void fil_error(int err) { qput_lval(0, err); }

// The result of a stream-layer operation: negative with errno on failure,
// otherwise success (some give 1 for it); the built-ins give 0 for success.
int fil_status(int rc)
{
    if (rc >= 0) return fil_long(0);
    fil_error(errno ? errno : EIO);
    return fil_long(rc);
}

// Stores v into cell as the cell's kind allows: false when a long cannot
// hold it (a double takes the exact value).
bool fil_fits(VmValueCell *c, int64_t v)
{
    bool is_double = c && !(c->flags & SYM_STRING) && (c->flags & SYM_KIND) == SYM_DOUBLE;
    return is_double || (v >= INT32_MIN && v <= INT32_MAX);
}
void fil_put(VmValueCell *c, int64_t v)
{
    bool is_double = c && !(c->flags & SYM_STRING) && (c->flags & SYM_KIND) == SYM_DOUBLE;
    if (is_double)
        put_dval(c, double(v));
    else
        put_lval(c, int32_t(v));
}

// Stores the first n of the fields into arguments 2 .. n+1; EOVERFLOW and
// nothing stored when one does not fit its variable.
int fil_store(const int64_t *fields, int n)
{
    for (int i = 0; i < n; ++i)
        if (!fil_fits(vm_arg(i + 2), fields[i])) return EOVERFLOW;
    for (int i = 0; i < n; ++i) fil_put(vm_arg(i + 2), fields[i]);
    return 0;
}

int fil_stat_common(int argc, bool all_fields)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_STAT_PATH_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(ENAMETOOLONG);
    }
    struct stat st {};
    errno = 0;
    if (stream_stat(path.c_str(), &st) != 0) {
        int err = errno ? errno : ENOENT;
        fil_error(err);
        return fil_long(err);
    }
    int max = all_fields ? 10 : 4;
    int n = argc - 1;
    if (n < 1 || n > max) return fil_long(0);
    int64_t fields[10];
    if (all_fields) {
        const int64_t f[10] = {int64_t(st.st_size), int64_t(st.st_mode), int64_t(st.st_ino),
                               int64_t(int32_t(uint32_t(st.st_dev))), int64_t(st.st_uid), int64_t(st.st_gid),
                               int64_t(st.st_nlink), int64_t(st.st_ctime), int64_t(st.st_mtime),
                               int64_t(st.st_atime)};
        std::memcpy(fields, f, sizeof f);
    } else {
        const int64_t f[4] = {int64_t(st.st_size), int64_t(st.st_ctime), int64_t(st.st_mtime),
                              int64_t(st.st_atime)};
        std::memcpy(fields, f, sizeof f);
    }
    int rc = fil_store(fields, n);
    if (rc) fil_error(rc);
    return fil_long(rc);
}

void fil_trace(const char *format, const char *a, const char *b, int err)
{
    if (DEBUG_LEVEL & FIL_DEBUG_PATHS) vsh_mesg(format, a, b, err);
}

}  // namespace

int fil_pathname(int argc)
{
    std::string name, kind;
    VmValueCell *out = argc >= 3 ? vm_arg(3) : nullptr;
    if (!fil_text(argc, 1, FIL_NAME_MAX, &name) || !fil_text(argc, 2, FIL_NAME_MAX, &kind)) {
        fil_error(ENAMETOOLONG);
        return fil_long(ENAMETOOLONG);
    }
    const char *prefix = nullptr;
    switch (kind.empty() ? 0 : kind[0]) {
    case 'D': prefix = "F_BRDD:"; break;
    case 'M': prefix = "F_MENU:"; break;
    case 'O': prefix = "F_OBJ:"; break;
    case 'P': prefix = "F_SRC:"; break;
    case 'S': prefix = "F_FORM:"; break;
    default:
        put_sval(out, name.c_str(), -1);
        return fil_long(-1);
    }
    std::string logical = prefix + name;
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX], first[EXPLODE_PATH_MAX] = "";
    int err = ENOENT, tried = 0;
    while (_explode_fname("fil_pathname", logical.c_str(), candidate, 0, &state)) {
        if (tried++ == 0) std::memcpy(first, candidate, sizeof first);
        errno = 0;
        if (Stream *s = sopen(candidate, "r")) {
            sclose(s);
            fil_trace("fil_pathname(%s:%s), oke\n", logical.c_str(), candidate, 0);
            put_sval(out, candidate, -1);
            return fil_long(0);
        }
        err = errno ? errno : ENOENT;
        fil_trace("fil_pathname(%s:%s), not found errno %d\n", logical.c_str(), candidate, err);
        if (err != ENOENT) break;
    }
    if (tried == 0) {
        if (DEBUG_LEVEL & FIL_DEBUG_PATHS) vsh_mesg("fil_pathname(%s), not found in fd-file\n", logical.c_str());
        fil_error(ENOENT);
        return fil_long(ENOENT);
    }
    // Not found: where the component would be created, else the last one tried.
    put_sval(out, err == ENOENT ? first : candidate, -1);
    fil_error(err);
    return fil_long(err);
}

int fil_file_stat(int argc) { return fil_stat_common(argc, false); }
int fil_stat(int argc) { return fil_stat_common(argc, true); }

int fil_diskinfo(int argc)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_STAT_PATH_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(ENAMETOOLONG);
    }
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    char text[256] = "";
    errno = 0;
    if (stream_diskinfo(path.c_str(), &v16, text, sizeof text, &v32) != 0) {
        int err = errno ? errno : ENOSYS;
        fil_error(err);
        return fil_long(err);
    }
    if (argc >= 2) put_lval(vm_arg(2), v16);
    if (argc >= 3) put_sval(vm_arg(3), text, -1);
    if (argc >= 4) fil_put(vm_arg(4), v32);
    return fil_long(0);
}

int fil_mkdir(int argc)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_MKDIR_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    int rc = stream_mkdir(path.c_str());
    // The stream layer gives 0 for a directory that was there already.
    if (rc == 0) {
        fil_error(EEXIST);
        return fil_long(-1);
    }
    return fil_status(rc);
}

int fil_rmdir(int argc)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    return fil_status(stream_rmdir(path.c_str()));
}

int fil_rm(int argc)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    return fil_status(stream_rm(path.c_str()));
}

int fil_mv(int argc)
{
    std::string from, to;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &from) || !fil_text(argc, 2, FIL_PATH_MAX, &to)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    return fil_status(stream_mv(from.c_str(), to.c_str()));
}

int fil_cp(int argc)
{
    std::string from, to;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &from) || !fil_text(argc, 2, FIL_PATH_MAX, &to)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    int rc = stream_cp(from.c_str(), to.c_str());
    // A copy that worked leaves no error, except EPERM for a file copied
    // onto itself (nothing was copied); a probe inside the copy may have
    // left another number behind.
    fil_error(rc == 0 ? (errno == EPERM ? EPERM : 0) : (errno ? errno : EIO));
    return fil_long(rc == 0 ? 1 : rc);
}

int fil_symlink(int argc)
{
    std::string target, link;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &target) || !fil_text(argc, 2, FIL_PATH_MAX, &link)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    errno = 0;
    int rc = HAL_symlink(target.c_str(), link.c_str());
    if (rc < 0) fil_error(errno ? errno : EIO);
    return fil_long(rc);
}

int fil_chmod(int argc)
{
    std::string path;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &path)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    int mode = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    errno = 0;
    return fil_status(stream_chmod(path.c_str(), mode));
}

int fil_chown(int argc)
{
    std::string path, user, group;
    if (!fil_text(argc, 1, FIL_PATH_MAX, &path) || !fil_text(argc, 2, FIL_PATH_MAX, &user) ||
        !fil_text(argc, 3, FIL_PATH_MAX, &group)) {
        fil_error(ENAMETOOLONG);
        return fil_long(-1);
    }
    fil_strip(&user);
    fil_strip(&group);
    errno = 0;
    return fil_status(stream_chown(path.c_str(), user.c_str(), group.c_str()));
}
