// Audit transaction ids in shared memory (see audit_seqnr.h).
//
// The block's slot holds SHM_SLOT_CLAIMING while its maker fills it; the
// wait for a maker is bounded, so a maker that died never stalls the
// servers after it. The semaphore gets the area's mode (0660), and every
// take and give is undone by the kernel when its process dies.
#include "servers/AUDIT/audit_seqnr.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/dbs/dbs.h"
#include "shm/shm.h"

namespace {

// Draws two-word ids from a shared block that this process finds or makes once, through
// audit_link_seqnr_shm. audit_get_transaction_id takes the semaphore, moves the block's stamp and
// counter forward, and gives the semaphore back before it packs the id. A semaphore that has
// vanished is replaced under the area's lock, so its number is read from the block again before a
// new attempt.
AuditSeqnrBlock *seqnr_block = nullptr;
// Tells whether this process holds the semaphore. A second take would wait for the process itself,
// so lock_seqnr_shm refuses it.
bool seqnr_locked = false;
uint32_t (*seqnr_clock)(void) = nullptr;

constexpr int SEQNR_SEM_MODE = 0660;
constexpr int SEQNR_WAIT_ROUNDS = 1000;   // 10 ms each: a maker gets 10 s

void seqnr_log(const char *function, const char *format, int value = 0)
{
    log_mesg(__FILE__, __LINE__, function, 0, format, value);
}

uint32_t seqnr_now()
{
    if (seqnr_clock) return seqnr_clock();
    return static_cast<uint32_t>(time(nullptr));
}

// Sums the host name and the installation root; the low 16 bits end up in the ids. The buffer is
// zeroed and one byte is withheld from gethostname, so the name is terminated even when cut.
uint32_t seqnr_checksum()
{
    char host[257] = {};
    gethostname(host, sizeof host - 1);
    const char *root = get_vse();
    return fsum16(host, std::strlen(host)) + fsum16(root, std::strlen(root));
}

int create_audit_sem()
{
    int id = semget(IPC_PRIVATE, 1, IPC_CREAT | SEQNR_SEM_MODE);
    if (id < 0) {
        seqnr_log("create_audit_sem", "Could not create semaphore; errno = %d", errno);
        return -1;
    }
    // The value 1 means free: one process can take it and the next waits. On failure the semaphore
    // is removed, since a private one outlives the process and nobody else would know its number.
    if (semctl(id, 0, SETVAL, 1) < 0) {
        seqnr_log("create_audit_sem", "Could set semaphore value; errno = %d", errno);
        semctl(id, 0, IPC_RMID);
        return -1;
    }
    return id;
}

// Another process may have made a new semaphore already: use it if it
// answers, else make one; under the area's lock.
bool recreate_audit_sem()
{
    if (!lock_shm()) return false;
    bool ok = true;
    int id = __atomic_load_n(&seqnr_block->semaphore, __ATOMIC_ACQUIRE);
    // Asked again under the lock: of two processes that both lost the semaphore, the second finds
    // the new one answering and makes none.
    if (semctl(id, 0, GETVAL) < 0) {
        if (errno == EINVAL || errno == EIDRM) {
            int made = create_audit_sem();
            if (made < 0) ok = false;
            else __atomic_store_n(&seqnr_block->semaphore, made, __ATOMIC_RELEASE);
        } else {
            ok = false;
        }
    }
    unlock_shm();
    return ok;
}

// Gives up after five counted failures, which are interruptions and failed replacements. A
// successful replacement is not counted; another error ends the attempt at once.
bool get_audit_sem()
{
    int counted = 0;
    while (counted < 5) {
        struct sembuf op = {0, -1, SEM_UNDO};
        int id = __atomic_load_n(&seqnr_block->semaphore, __ATOMIC_ACQUIRE);
        if (semop(id, &op, 1) == 0) return true;
        if (errno == EINTR) {
            ++counted;
            seqnr_log("get_audit_sem", "get_audit_sem interrupted; retry %d", counted);
            continue;
        }
        if (errno == EINVAL || errno == EIDRM) {
            if (recreate_audit_sem()) {
                seqnr_log("get_audit_sem", "Semaphore not found but created a new one");
                continue;
            }
            ++counted;
            continue;
        }
        seqnr_log("get_audit_sem", "get_audit_sem failed; errno = %d", errno);
        return false;
    }
    seqnr_log("get_audit_sem", "get_audit_sem failed");
    return false;
}

bool release_audit_sem()
{
    // The undo of the give cancels the undo of the take, so a process that exits after a balanced
    // pair leaves the value alone.
    struct sembuf op = {0, 1, SEM_UNDO};
    if (semop(seqnr_block->semaphore, &op, 1) == 0) return true;
    seqnr_log("release_audit_sem", "release_audit_sem failed; errno = %d", errno);
    return false;
}

int seqnr_no_memory()
{
    dbs_errno = DBS_MEMORY;
    seqnr_log("seqnr_init_shm", "Audit: no more shared memory available");
    return 0;
}

// Finds or makes the block; true when it is usable.
bool seqnr_init_shm()
{
    if (seqnr_block) {
        seqnr_log("seqnr_init_shm", "Audit sequence number shm already initialized");
        return false;
    }
    void **slots = vshellptrs;
    if (!slots) return false;
    void **slot = &slots[SHM_SLOT_AUDIT];
    for (int round = 0; round < SEQNR_WAIT_ROUNDS; ++round) {
        void *value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
        if (value == SHM_SLOT_CLAIMING) {
            usleep(10000);
            continue;
        }
        if (!value) {
            uint32_t checksum = seqnr_checksum();
            if (!lock_shm()) return false;
            // Two processes may both have seen the slot empty. The one that gets the lock second
            // finds it taken here and goes back to waiting.
            value = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            if (value) {
                unlock_shm();
                continue;
            }
            // From here the mark, not the lock, keeps other processes out while the block is
            // allocated and filled.
            __atomic_store_n(slot, SHM_SLOT_CLAIMING, __ATOMIC_RELEASE);
            unlock_shm();
            SetShmBrkErrHandler(seqnr_no_memory);
            auto *block = static_cast<AuditSeqnrBlock *>(shm_brk(sizeof(AuditSeqnrBlock)));
            SetShmBrkErrHandler(nullptr);
            if (!block) {
                // Emptied again so that another process can try, instead of waiting for a maker
                // that has given up.
                __atomic_store_n(slot, nullptr, __ATOMIC_RELEASE);
                return false;
            }
            block->version = AUDIT_SEQNR_VERSION;
            block->counter = 0;
            block->last_time = 0;
            block->checksum = checksum;
            block->semaphore = create_audit_sem();
            // The release store pairs with the acquire load above, so a process that sees the
            // address also sees the filled fields. The block is published even without a
            // semaphore; later processes then refuse it by its -1.
            __atomic_store_n(slot, static_cast<void *>(block), __ATOMIC_RELEASE);
            if (block->semaphore < 0) return false;
            seqnr_block = block;
            return true;
        }
        auto *block = static_cast<AuditSeqnrBlock *>(value);
        if (block->version != AUDIT_SEQNR_VERSION) {
            seqnr_log("seqnr_init_shm", "Audit server version mismatch");
            return false;
        }
        if (__atomic_load_n(&block->semaphore, __ATOMIC_ACQUIRE) == -1) {
            seqnr_log("seqnr_init_shm", "No Semaphore available for audit sequencing");
            return false;
        }
        seqnr_block = block;
        return true;
    }
    return false;
}

}  // namespace

int audit_link_seqnr_shm(void)
{
    if (seqnr_init_shm()) return 1;
    log_mesg(__FILE__, __LINE__, "Init seqnrSHM", 0, "Could not initialize shared memory");
    return 0;
}

// Only the local pointer is dropped; the block stays in shared memory for the other servers.
void audit_unlink_seqnr_shm(void)
{
    seqnr_block = nullptr;
    seqnr_locked = false;
}

AuditSeqnrBlock *audit_seqnr_block(void) { return seqnr_block; }

void audit_set_seqnr_clock(uint32_t (*clock)(void)) { seqnr_clock = clock; }

int lock_seqnr_shm(void)
{
    if (seqnr_locked) {
        seqnr_log("lock_seqnr_shm", "lock_seqnr_shm already called");
        return 0;
    }
    if (!seqnr_block || !get_audit_sem()) return 0;
    seqnr_locked = true;
    return 1;
}

int unlock_seqnr_shm(void)
{
    if (!seqnr_locked) {
        seqnr_log("unlock_seqnr_shm", "unlock_seqnr_shm already called");
        return 0;
    }
    seqnr_locked = false;
    return release_audit_sem() ? 1 : 0;
}

int audit_get_transaction_id(uint32_t id[2])
{
    id[0] = id[1] = 0;
    if (!seqnr_block) {
        log_mesg(__FILE__, __LINE__, "GetTransactionID", 0, "Audit sequence number shm not initialized");
        return 0;
    }
    if (!lock_seqnr_shm()) return 0;
    uint32_t now = seqnr_now();
    uint32_t stamp;
    uint32_t counter;
    if (now > seqnr_block->last_time) {
        counter = 0;
        seqnr_block->last_time = now;
        stamp = now;
    } else {
        // Same second, or a clock that was set back: the old stamp goes on. With last_time 1000
        // and counter 5, a clock reading 998 gives stamp 1000, counter 6.
        counter = seqnr_block->counter + 1;
        stamp = seqnr_block->last_time;
    }
    if (counter > 65535) {
        // The counter has 16 bits in the id, so the 65537th id of a second borrows the next one.
        // Stamp 1000 becomes 1001 with counter 0, and ids stay on 1001 until the clock passes it.
        seqnr_block->last_time += 1;
        counter = 0;
        stamp = seqnr_block->last_time;
    }
    seqnr_block->counter = counter;
    uint32_t checksum = seqnr_block->checksum;
    unlock_seqnr_shm();
    // The stamp is unsigned to 2106; a zero stamp means the clock failed.
    if (stamp == 0) {
        log_mesg(__FILE__, __LINE__, "GetTransactionID", 0, "mktime() failed. errno = %d", errno);
        return 0;
    }
    id[0] = stamp;
    // Counter in the upper half, checksum in the lower: counter 3 with checksum 0x1ABCD gives
    // 0x0003ABCD.
    id[1] = counter * 65536u + (checksum % 65536u);
    return 1;
}
