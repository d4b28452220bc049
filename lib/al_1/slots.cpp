// Reserve descriptors: duplicates of descriptor 0 held back so that a
// process that runs out of descriptors can still open a file (or let a
// child run a program) by giving one up.
//
// Invariant: a slot holds a reserved descriptor or -1 once released; the
// table is static for up to 2 slots, allocated for more (MAXSLOTS).
#include "lib/al_1/path.h"

#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

static int slot_static[2] = {-1, -1};
static int slot_size;  // entries of the array in use
static SlotTable slot_table = {0, slot_static};

static int slot_reserve(void)
{
    return fcntl(0, F_DUPFD_CLOEXEC, 0);
}

int init_slots(void)
{
    if (slot_table.count != 0)
        return slot_table.count;
    int wanted = 2;
    if (const char *v = getvar("MAXSLOTS")) {
        int n = std::atoi(v);
        if (n > 0)
            wanted = n;
    }
    if (wanted > 2) {
        slot_table.slots = static_cast<int *>(mal_allocater(static_cast<long>(wanted) * sizeof(int), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 33));
    } else {
        slot_table.slots = slot_static;
    }
    slot_size = wanted;
    for (int i = 0; i < slot_size; i++)
        slot_table.slots[i] = -1;
    int count = 0;
    while (count < slot_size) {
        int fd = slot_reserve();
        if (fd < 0)
            break;
        slot_table.slots[count++] = fd;
    }
    slot_table.count = count;
    return count;
}

int get_slot(void)
{
    for (int i = 0; i < slot_table.count; i++) {
        if (slot_table.slots[i] >= 0) {
            int fd = slot_table.slots[i];
            slot_table.slots[i] = -1;
            return close(fd) == 0 ? 0 : -1;
        }
    }
    return -1;
}

int get_all_slots(void)
{
    for (int i = 0; i < slot_table.count; i++) {
        if (slot_table.slots[i] >= 0) {
            int fd = slot_table.slots[i];
            slot_table.slots[i] = -1;
            if (close(fd) != 0)
                return -1;
        }
    }
    return 0;
}

int free_slot(void)
{
    for (int i = 0; i < slot_table.count; i++) {
        if (slot_table.slots[i] < 0) {
            int fd = slot_reserve();
            if (fd < 0)
                return -1;
            slot_table.slots[i] = fd;
            return 0;
        }
    }
    return -1;
}

int free_all_slots(void)
{
    int rc = 0;
    for (int i = 0; i < slot_table.count; i++) {
        if (slot_table.slots[i] < 0) {
            int fd = slot_reserve();
            if (fd < 0) {
                rc = -1;
                break;
            }
            slot_table.slots[i] = fd;
        }
    }
    return rc;
}

void deinit_slots(void)
{
    // The reserved descriptors are given back too; an empty table holding
    // open descriptors would leak them.
    for (int i = 0; i < slot_table.count; i++)
        if (slot_table.slots[i] >= 0)
            close(slot_table.slots[i]);
    if (slot_table.slots != slot_static)
        mal_free(slot_table.slots);
    slot_static[0] = slot_static[1] = -1;
    slot_table.slots = slot_static;
    slot_table.count = 0;
    slot_size = 0;
}

int slot_open(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0 && errno == EMFILE && get_slot() == 0)
        fd = open(path, flags, mode);
    return fd;
}

int slot_close(int fd)
{
    int rc = close(fd);
    int saved = errno;
    for (int i = 0; i < 2; i++)
        if (free_slot() != 0)
            break;
    errno = saved;
    return rc;
}
