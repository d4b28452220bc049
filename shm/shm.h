// The system-wide shared-memory area.
//
// One System V area per installation, made of up to 30 segments that every
// process attaches at the same fixed addresses, so that plain pointers stored
// inside the area are valid everywhere. The first segment starts with the
// `ShmSegmentTable` (segment table, sixteen pointer slots, the semaphore that
// guards the area, the parameters it was made with); the rest is handed out
// by a bump allocator that never frees. Invariants: a block never spans two
// segments; data is complete before its address is published in a slot (a
// release store, read back with an acquire load).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shm/shmdir.h"

enum {
    SHM_TABLE_ENTRIES = 32,   // entries of the segment table
    SHM_MAX_SEGMENTS = 30,    // most segments an area may have
    SHM_SLOT_COUNT = 16,      // pointer slots of the header
};

// The pointer slots and their holders.
enum ShmSlot {
    SHM_SLOT_OBJECTS = 4,     // object directory or shared data store root
    SHM_SLOT_COMPNRS = 6,     // company-number mapping of the database client
    SHM_SLOT_DB_DD = 7,       // dictionary cache of the database drivers
    SHM_SLOT_VSHELL_CMD = 11, // VM command block
    SHM_SLOT_AUDIT = 12,      // audit sequence-number block
    SHM_SLOT_OPTIONS = 13,
    SHM_SLOT_TIMER = 15,      // clock block of the clock daemon
};

// What a slot holds while its holder is still filling its block.
#define SHM_SLOT_CLAIMING ((void *)(intptr_t)-8)

// One entry of the segment table.
struct ShmSegmentEntry {
    char *attach;           // fixed attach address; 0 = unused (ends the used entries)
    char *free;             // next free byte
    uint32_t free_bytes;    // bytes left
    int32_t segid;          // System V id of the segment
};

// The header at the start of the first segment. `layout` identifies the
// program layout that made the area; an area of another layout is refused.
struct ShmSegmentTable {
    uint64_t layout;
    ShmSegmentEntry seg[SHM_TABLE_ENTRIES];
    void *slots[SHM_SLOT_COUNT];
    int32_t semid;          // the area's semaphore set
    int32_t segsize;        // bytes per segment
    int32_t maxsegs;        // most segments
    int32_t reserved;
    int64_t step;           // distance between consecutive attach addresses
    char *start;            // attach address of the first segment (the header)
};

// Identifies the layout of the header and of the records in the area: a
// program of another layout must not attach the area.
constexpr uint64_t SHM_LAYOUT = (uint64_t(0x5653484D) << 32) | (uint64_t(1) << 16) |
                                uint64_t(sizeof(ShmSegmentTable));

// An attach address clear of where Linux puts programs, libraries, stacks and
// sanitizer shadows; for parameter files written by the tools.
constexpr uintptr_t SHM_DEFAULT_START = 0x200000000000;

// Offset of the allocation space of the first segment.
constexpr size_t SHM_HEADER_SPACE = (sizeof(ShmSegmentTable) + 7) & ~size_t(7);

// The clock block in slot SHM_SLOT_TIMER, kept by the clock daemon.
// The time word is unsigned: it holds seconds since 1970 until 2106.
struct ShmClockRecord {
    uint32_t time;          // current time in seconds; 0 while no daemon runs
    int32_t pid;            // the daemon's process id; 0 while none runs
};

// The VM command block in slot SHM_SLOT_VSHELL_CMD. Written by vshcmd (target
// last, release) and read by the VM that finds its pid in `target` (acquire);
// the VM stores 0 in `target` last when it has answered.
enum { VM_COMMAND_VERSION = 10, VM_COMMAND_TEXT = 256 };
struct VmControlCommand {
    int32_t version;        // VM_COMMAND_VERSION
    int32_t target;         // pid of the VM that is to execute it; 0 when done
    int32_t issuer;         // real uid of the issuer; -1 for an internal command
    int32_t not_admin;      // 1 when the issuer is no administrator
    int32_t command;        // 1 .. 7
    char text[VM_COMMAND_TEXT];   // argument; after execution the VM's log file
    int32_t result;         // 1 done, 0 refused or failed
};

// Address of the attached header's pointer slots; null while not attached.
extern void **vshellptrs;
// Set to 1 when creating a segment or the area fails.
extern int shm_errno;

typedef int (*ShmPrintFunc)(void *target, const char *format, ...);
typedef int (*ShmBrkErrHandler)(void);

int alloc_m_seg(long segsize, int maxsegs, char *start, long step);
int link_shm(void);
int link_shm_nolog(void);
int unlink_shm(void);
int shm_linked(void);
int update_shm_link(void);
void *shm_brk(size_t size);
char *shm_strsave(const char *text);
void SetShmBrkErrHandler(ShmBrkErrHandler handler);
int lock_shm(void);
int unlock_shm(void);
int print_m_seg(ShmPrintFunc out, void *target);
int clean_shm(void);
int reset_shm(void);
ShmSegmentTable *ShmGetNode(void);
int get_shm_tiv(void);
char *shm_path(char *buffer);

// The value of a pointer slot of the attached area (acquire); null when the
// area is not attached, the slot is empty or its holder is still claiming it.
void *shm_slot_get(int slot);
// Publishes a filled block in a slot (release), so readers see it complete.
void shm_slot_set(int slot, void *value);
// The block of a slot, made (zero-filled, `size` bytes) when the slot is
// empty: the slot is claimed under the area's lock with SHM_SLOT_CLAIMING and
// the block published afterwards; a process that finds the marker waits for
// the holder. Null when the area is not attached or has no room; `made` tells
// whether this call made the block.
void *shm_slot_claim(int slot, size_t size, bool *made);

// Reads the parameter file (sections "default", the machine identifier and
// the operating system's name/release/version/interface); 0 on success with
// the segment size in bytes, the maximum number of segments, the start address
// and the step filled, -1 after the reason was printed on standard error.
int shm_read_param(const char *path, long *segsize, int *maxsegs, char **start, long *step);

// Delegation: a library loaded into a host process works on the host's
// attachment. The twelve operations in this order; returns the last one.
typedef void *(*ShmBrkFunc)(size_t);
typedef int (*ShmAllocSegFunc)(long, int, char *, long);
typedef int (*ShmPrintSegFunc)(ShmPrintFunc, void *);
typedef int (*ShmIntFunc)(void);
typedef void (*ShmSetHandlerFunc)(ShmBrkErrHandler);
typedef ShmSegmentTable *(*ShmGetNodeFunc)(void);

extern "C" ShmGetNodeFunc AlSetCombo(ShmBrkFunc brk, ShmAllocSegFunc alloc, ShmPrintSegFunc print,
                                     ShmIntFunc clean, ShmIntFunc unlink, ShmIntFunc linked,
                                     ShmIntFunc link, ShmIntFunc lock, ShmIntFunc unlock,
                                     ShmIntFunc reset, ShmSetHandlerFunc set_handler,
                                     ShmGetNodeFunc get_node);
