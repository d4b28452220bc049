// Select sets: limits follow the wait masks, waits start afresh from them,
// and descriptors outside the masks are refused.
#include "lib/al_1/selset.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

TEST(SelectSet, LimitsFollowTheHighestDescriptor)
{
    SelectSet set;
    clear_select_fds(&set);
    EXPECT_EQ(add_select_rfd(3, &set), 0);
    EXPECT_EQ(add_select_rfd(200, &set), 0);
    EXPECT_EQ(set.read_limit, 201);
    EXPECT_EQ(remove_select_rfd(200, &set), 0);
    EXPECT_EQ(set.read_limit, 4);
    EXPECT_EQ(remove_select_rfd(3, &set), 0);
    EXPECT_EQ(set.read_limit, 0);

    add_select_efd(1023, &set);
    add_select_efd(5, &set);
    EXPECT_EQ(set.exception_limit, 1024);
    remove_select_efd(5, &set);   // not the highest: the limit stays
    EXPECT_EQ(set.exception_limit, 1024);
    remove_select_efd(1023, &set);
    EXPECT_EQ(set.exception_limit, 0);
    EXPECT_EQ(set.read_limit, 0);
}

TEST(SelectSet, DescriptorsOutsideTheMasksAreRefused)
{
    SelectSet set;
    clear_select_fds(&set);
    SelectSet untouched = set;
    int (*ops[])(int, SelectSet *) = {add_select_rfd, remove_select_rfd, add_select_efd,
                                      remove_select_efd, set_rfd_bit, clr_rfd_bit, set_efd_bit};
    for (int fd : {-1, FD_SETSIZE, 5000})
        for (auto op : ops) {
            errno = 0;
            EXPECT_EQ(op(fd, &set), -1) << fd;
            EXPECT_EQ(errno, EBADF);
            EXPECT_EQ(rfd_isset(fd, &set), 0);
            EXPECT_EQ(efd_isset(fd, &set), 0);
        }
    EXPECT_EQ(std::memcmp(&set, &untouched, sizeof set), 0);
}

TEST(SelectSet, ResultBits)
{
    SelectSet set;
    clear_select_fds(&set);
    set_rfd_bit(7, &set);
    set_efd_bit(8, &set);
    EXPECT_EQ(rfd_isset(7, &set), 1);
    EXPECT_EQ(efd_isset(8, &set), 1);
    clr_rfd_bit(7, &set);
    EXPECT_EQ(rfd_isset(7, &set), 0);
    set_rfd_bit(7, &set);
    clear_select_set_rfds(&set);
    clear_select_set_efds(&set);
    EXPECT_EQ(rfd_isset(7, &set), 0);
    EXPECT_EQ(efd_isset(8, &set), 0);
    EXPECT_EQ(set.read_limit, 0);   // result bits do not touch the wait side
}

TEST(SelectSet, WaitReportsReadyDescriptorsAndKeepsTheWaitMasks)
{
    Pipe quiet, busy;
    SelectSet set;
    clear_select_fds(&set);
    add_select_rfd(quiet.fd[0], &set);
    add_select_rfd(busy.fd[0], &set);
    ASSERT_EQ(write(busy.fd[1], "x", 1), 1);
    // Only read descriptors: no exception set is handed to select, so the
    // exception result is left as it was.
    set_efd_bit(quiet.fd[0], &set);

    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(al_select(0, &set), 1);
        EXPECT_EQ(rfd_isset(busy.fd[0], &set), 1);
        EXPECT_EQ(rfd_isset(quiet.fd[0], &set), 0);
        EXPECT_EQ(efd_isset(quiet.fd[0], &set), 1);
    }
    // With an exception wait the exception result is rebuilt by the wait.
    add_select_efd(quiet.fd[0], &set);
    EXPECT_EQ(al_select(0, &set), 1);
    EXPECT_EQ(efd_isset(quiet.fd[0], &set), 0);
    EXPECT_EQ(rfd_isset(busy.fd[0], &set), 1);
}

TEST(SelectSet, TimeoutsAndErrors)
{
    Pipe p;
    SelectSet set;
    clear_select_fds(&set);
    add_select_rfd(p.fd[0], &set);
    EXPECT_EQ(al_select(0, &set), 0);
    EXPECT_EQ(al_select(150000, &set), 0);   // 0.15 s, then nothing ready
    EXPECT_EQ(rfd_isset(p.fd[0], &set), 0);

    int fd = dup(p.fd[0]);
    add_select_rfd(fd, &set);
    close(fd);
    errno = 0;
    EXPECT_EQ(al_select(0, &set), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
