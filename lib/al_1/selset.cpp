// Select sets: wait masks and result masks of one wait, and the wait itself.
// Every wait copies the wait masks into the result masks, so a wait never
// changes what the next one waits on.
#include "lib/al_1/selset.h"

#include "lib/al_1/log.h"

#include <cerrno>
#include <cstring>

// Tracks which descriptors to watch for reading and for exceptions, and waits on them with select.
// Adding or removing a descriptor updates a wait mask and its limit, the highest member + 1, which
// al_select needs for select's count. After a wait, the isset calls read the result masks; setting
// or clearing single result bits leaves the wait masks alone. A set must be cleared before its
// first use, because the add calls build on the values already there.
static_assert(FD_SETSIZE == 1024, "select masks hold descriptors 0 to 1023");

static bool selset_valid(int fd, const char *what)
{
    // FD_SET or FD_CLR outside the fixed mask would touch memory beyond it: 1023 passes, 1024 and
    // -1 fail.
    if (fd >= 0 && fd < FD_SETSIZE)
        return true;
    log_mesg(__FILE__, __LINE__, "al_select", 0, "%s: descriptor %d out of range 0..%d", what, fd,
             FD_SETSIZE - 1);
    // Set after logging, so that the log call cannot replace the EBADF the caller sees.
    errno = EBADF;
    return false;
}

// The highest descriptor of mask below limit, + 1; 0 when none is left.
static int selset_limit(const fd_set *mask, int limit)
{
    for (int fd = limit - 1; fd >= 0; fd--)
        if (FD_ISSET(fd, mask))
            return fd + 1;
    return 0;
}

void clear_select_fds(SelectSet *set)
{
    std::memset(set, 0, sizeof *set);
}

int add_select_rfd(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "add_select_rfd"))
        return -1;
    FD_SET(fd, &set->read_wait);
    if (set->read_limit < fd + 1)
        set->read_limit = fd + 1;
    return 0;
}

int remove_select_rfd(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "remove_select_rfd"))
        return -1;
    FD_CLR(fd, &set->read_wait);
    // Only removing the highest member can lower the limit: with 3 and 7 waiting the limit is 8,
    // and removing 7 scans down from 6, finds 3 and gives 4.
    if (set->read_limit == fd + 1)
        set->read_limit = selset_limit(&set->read_wait, fd);
    return 0;
}

int add_select_efd(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "add_select_efd"))
        return -1;
    FD_SET(fd, &set->exception_wait);
    if (set->exception_limit < fd + 1)
        set->exception_limit = fd + 1;
    return 0;
}

int remove_select_efd(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "remove_select_efd"))
        return -1;
    FD_CLR(fd, &set->exception_wait);
    if (set->exception_limit == fd + 1)
        set->exception_limit = selset_limit(&set->exception_wait, fd);
    return 0;
}

void clear_select_set_rfds(SelectSet *set)
{
    FD_ZERO(&set->read_result);
}

void clear_select_set_efds(SelectSet *set)
{
    FD_ZERO(&set->exception_result);
}

int set_rfd_bit(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "set_rfd_bit"))
        return -1;
    FD_SET(fd, &set->read_result);
    return 0;
}

int clr_rfd_bit(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "clr_rfd_bit"))
        return -1;
    FD_CLR(fd, &set->read_result);
    return 0;
}

int rfd_isset(int fd, const SelectSet *set)
{
    // An out-of-range descriptor counts as not ready, with no log entry and errno unchanged.
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &set->read_result) ? 1 : 0;
}

int set_efd_bit(int fd, SelectSet *set)
{
    if (!selset_valid(fd, "set_efd_bit"))
        return -1;
    FD_SET(fd, &set->exception_result);
    return 0;
}

int efd_isset(int fd, const SelectSet *set)
{
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &set->exception_result) ? 1 : 0;
}

int al_select(long timeout, SelectSet *set)
{
    struct timeval tv, *tvp = nullptr;
    // -1 leaves tvp null, so select blocks without a time limit. Other values are microseconds:
    // 2500000 becomes 2 s and 500000 us, and 0 polls.
    if (timeout != -1) {
        tv.tv_sec = timeout / 1000000;
        tv.tv_usec = timeout % 1000000;
        tvp = &tv;
    }
    set->read_result = set->read_wait;
    fd_set *except = nullptr;
    int count = set->read_limit;
    if (set->exception_limit != 0) {
        set->exception_result = set->exception_wait;
        except = &set->exception_result;
        // One count serves both masks: with limits 4 and 8, passing 4 would make select ignore
        // descriptors 4 to 7.
        if (set->exception_limit > count)
            count = set->exception_limit;
    }
    int n = select(count, &set->read_result, nullptr, except, tvp);
    if (n < 0) {
        int saved = errno;
        // An interrupted wait also returns -1, but unlogged; the caller tells it apart by errno.
        if (saved != EINTR)
            log_mesg(__FILE__, __LINE__, "al_select", 0, "select error");
        errno = saved;
    }
    return n;
}
