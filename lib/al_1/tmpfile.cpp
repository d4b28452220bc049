// Unique temporary files: a process-wide counter seeded from the process id,
// the caller's tag and the user's terminal, and exclusive creation, so that
// two calls never hand out the same name.
#include "lib/al_1/path.h"

#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>


static int tmp_counter;
static bool tmp_counter_set;

// The remote file layer's access test: a directory on another host is asked
// of its server, a local one of the host layer.
static int tmp_access(const char *path, int mode)
{
    return stream_access(path, mode);
}

int creat_tmp_file(const char *dir, const char *prefix, int tag, char *out)
{
    if (!out)
        return EINVAL;
    out[0] = '\0';
    if (!tmp_counter_set) {
        int tty = std::atoi(user_info.tty);
        unsigned value = (static_cast<unsigned>(getpid()) << 16) |
                         ((static_cast<unsigned>(tag) & 0xFFF) << 4) |
                         (static_cast<unsigned>(tty) & 0xF);
        tmp_counter = static_cast<int>(value & 0x7FFFFFFF);
        tmp_counter_set = true;
    }
    if (!dir)
        dir = get_vse_tmp();
    if (!prefix)
        prefix = "tmp";
    if (*dir && tmp_access(dir, 6) != 0) {
        int err = errno ? errno : EACCES;
        log_mesg(__FILE__, __LINE__, "creat_tmp_file", 0, "Cannot create tmp file: Cannot access %s", dir);
        return err;
    }
    // Longer names could not be opened by name anyway.
    char path[EXPLODE_PATH_MAX];
    path[0] = '\0';
    int err = 0;
    for (int tries = 0; tries < 100000000; tries++) {
        int n = std::snprintf(path, sizeof path, "%s%s%.3s%09d", dir, *dir ? "/" : "", prefix,
                              tmp_counter % 100000000);
        tmp_counter = tmp_counter == 0x7FFFFFFF ? 0 : tmp_counter + 1;
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            err = ENAMETOOLONG;
            break;
        }
        struct stat st;
        if (lstat(path, &st) == 0) {
            err = EEXIST;
            continue;
        }
        // Quiet while trying: a taken name is expected, not an error. The
        // caller's own setting is put back afterwards.
        int log_setting = no_log_mesg;
        al_disable_log_mesg();
        errno = 0;
        Stream *s = sopen(path, "x");
        err = errno;
        no_log_mesg = log_setting;
        if (s) {
            sclose(s);
            std::memcpy(out, path, static_cast<size_t>(n) + 1);
            return 0;
        }
        if (err == 0)
            err = EIO;
        if (err != EEXIST && err != EACCES)
            break;
    }
    log_mesg(__FILE__, __LINE__, "creat_tmp_file", 0, "Cannot create tmp file: %s (%d)", path, err);
    return err;
}
