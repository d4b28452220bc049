// The post-box built-ins (see bi_post.h).
#include "mir/mir/bi_post.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/proc.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

static int pbx_result(int value)
{
    vm_result_long(value);
    return 1;
}

static void pbx_set_error(int value) { qput_lval(0, value); }

static bool pbx_flag(int argc, int k) { return argc >= k && get_lval(vm_arg(k)) != 0; }

// Makes the own post-box file exclusively. A file left behind by an earlier
// run of a process with the same id is taken over only when it is a plain
// file of this user; a link or another user's file is refused.
static bool pbx_make_own_file(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        errno = EEXIST;
        return false;
    }
    return true;
}

int pbx_m_open(int argc)
{
    if (argc < 3) return pbx_result(-1);
    const int id = get_lval(vm_arg(1));
    const int mode = get_lval(vm_arg(3));
    const bool give_queue_id = pbx_flag(argc, 4);
    std::string path;
    if (mode == 1) {
        char name[PBX_PATH_MAX + 2];
        int n = std::snprintf(name, sizeof name, "%s/PostB%.5d", get_vse_tmp(), proces_header ? proces_header->pid : 0);
        if (n < 0 || n > PBX_PATH_MAX) {
            pbx_set_error(ENAMETOOLONG);
            return pbx_result(-1);
        }
        path = name;
        if (!pbx_make_own_file(path)) {
            pbx_set_error(errno);
            return pbx_result(-1);
        }
    } else {
        char name[PBX_PATH_MAX + 2];
        _get_sval(vm_arg(2), name, sizeof name, 1 | 2);
        if (std::strlen(name) > PBX_PATH_MAX) {
            pbx_set_error(ENAMETOOLONG);
            return pbx_result(-1);
        }
        path = name;
    }
    errno = 0;
    int result = MSltOpen(id, path.c_str(), mode == 0 || mode == 1, give_queue_id);
    int error = errno;
    if (result == -1 && error == 0) error = ENOENT;
    pbx_set_error(result == -1 ? error : 0);
    if (mode == 1) unlink(path.c_str());
    return pbx_result(result);
}

int pbx_m_send(int argc)
{
    if (argc < 3) return pbx_result(EINVAL);
    const int reference = get_lval(vm_arg(1));
    const int type = get_lval(vm_arg(2));
    // The text up to its first zero byte within its declared size; the
    // blanks that pad a fixed string count only where they fit.
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(3), &text, &length, 0) < 0 || !text) length = 0;
    length = int(strnlen(text ? text : "", size_t(length)));
    while (length > MSLOT_TEXT_MAX && text[length - 1] == ' ') length--;
    // A text no receiver could take whole is refused rather than cut.
    int result;
    if (length > MSLOT_TEXT_MAX) {
        result = E2BIG;
    } else {
        errno = 0;
        result = MSltSend(reference, type, text, length, pbx_flag(argc, 4)) ? 0 : (errno ? errno : EIO);
    }
    pbx_set_error(result);
    return pbx_result(result);
}

int pbx_m_recv(int argc)
{
    if (argc < 4) return pbx_result(-1);
    const int reference = get_lval(vm_arg(1));
    const int type = get_lval(vm_arg(2));
    const long seconds = get_lval(vm_arg(3));
    const int milliseconds = seconds < 0 ? -1 : seconds > INT_MAX / 1000 ? INT_MAX : int(seconds * 1000);
    char text[MSLOT_TEXT_MAX + 1];
    int length = 0;
    errno = 0;
    int got = MSltRecv(reference, type, milliseconds, text, &length, pbx_flag(argc, 5));
    if (got < 0) {
        pbx_set_error(errno ? errno : ENOMSG);
        return pbx_result(-1);
    }
    put_sval(vm_arg(4), text, -1);
    pbx_set_error(0);
    return pbx_result(got);
}

int pbx_m_close(int argc)
{
    if (argc >= 1) MSltClose(get_lval(vm_arg(1)), pbx_flag(argc, 2));
    return 5;
}
