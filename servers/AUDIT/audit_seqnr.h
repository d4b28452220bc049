// Audit transaction ids: one block in the installation's shared-memory
// area (pointer slot 12) from which every audit server draws the ids that
// order committed transactions across tables, companies and processes,
// under a System V semaphore of its own.
//
// Invariants: ids rise strictly in (stamp, counter) order for one
// installation; the block is filled before its address is published, and
// there is never a second block (it is made under the area's lock).
#pragma once

#include <cstdint>

constexpr uint32_t AUDIT_SEQNR_VERSION = 602;

// The block: five 32-bit words.
struct AuditSeqnrBlock {
    uint32_t version;
    uint32_t counter;     // ids of the current second
    uint32_t last_time;   // seconds since 1970 (unsigned: to 2106)
    int32_t semaphore;    // -1 when none could be made
    uint32_t checksum;
};

// Finds or makes the block at attach server: 1 usable, 0 after
// "Could not initialize shared memory".
int audit_link_seqnr_shm(void);
// Forgets this process's link (detach, tests).
void audit_unlink_seqnr_shm(void);
// A new id: 1 with both words filled, 0 with the id zero.
int audit_get_transaction_id(uint32_t id[2]);
int lock_seqnr_shm(void);
int unlock_seqnr_shm(void);
// The block this process uses (tests, audtool).
AuditSeqnrBlock *audit_seqnr_block(void);
// The clock the ids read; tests set another one (null: the system's).
void audit_set_seqnr_clock(uint32_t (*clock)(void));
