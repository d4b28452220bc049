// Select sets: the descriptors a program waits on, kept apart from the
// result of the last wait, so that registrations can come and go and every
// wait starts afresh from the wait masks.
//
// Invariants: the read (exception) limit is the highest descriptor of the
// read (exception) wait mask + 1, or 0 when the mask is empty; descriptors
// outside 0 .. FD_SETSIZE-1 are refused, never stored past a mask.
#pragma once

#include <sys/select.h>

struct SelectSet {
    fd_set read_result;        // handed to select; readable descriptors after a wait
    fd_set read_wait;          // descriptors to wait on for reading
    fd_set exception_result;   // handed to select as the exception set
    fd_set exception_wait;     // descriptors to wait on for exceptions
    int read_limit;            // highest read-wait descriptor + 1
    int exception_limit;       // highest exception-wait descriptor + 1
};

void clear_select_fds(SelectSet *set);
// The add, remove and set operations return 0, or -1 (errno EBADF, logged)
// for a descriptor outside the masks.
int add_select_rfd(int fd, SelectSet *set);
int remove_select_rfd(int fd, SelectSet *set);
int add_select_efd(int fd, SelectSet *set);
int remove_select_efd(int fd, SelectSet *set);
void clear_select_set_rfds(SelectSet *set);
void clear_select_set_efds(SelectSet *set);
int set_rfd_bit(int fd, SelectSet *set);
int clr_rfd_bit(int fd, SelectSet *set);
int rfd_isset(int fd, const SelectSet *set);
int set_efd_bit(int fd, SelectSet *set);
int efd_isset(int fd, const SelectSet *set);

// Waits on the set; timeout in microseconds (-1 without limit, 0 polls).
// Returns the number of ready descriptors, 0 on time-out, -1 with errno.
int al_select(long timeout, SelectSet *set);
