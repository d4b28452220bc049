// The system-wide shared-memory area: parameters, creation at fixed
// addresses, attaching with link counts, the area lock, the bump allocator,
// listing, clearing, resetting and delegation to a host's copy.
//
// Owns the per-process attachment state below. Invariants: `sh.nsegs` is the
// number of segment-table entries attached in this process, always the used
// entries 0 .. nsegs-1; a new segment's entry is published by storing its
// attach address last (release), so a process that sees the address (acquire)
// sees the whole entry. Segments and semaphores are made exclusively with the
// mode of the setting SHM_MODE and never writable by others; an area whose
// segment is owned by a stranger or writable by others is not attached.
#include "shm/shm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/table.h"
#include "shm/shm_hooks.h"

void **vshellptrs = nullptr;
int shm_errno = 0;

// The text system and the direct transport reach the area through the
// services installed here, before main, in every program that contains this
// module; a program without it has no area, which is their default.
[[maybe_unused]] static const bool shm_hooks_installed = (shm_install_hooks(), true);

static const char SHM_KEYWORD[] = "shared memory";

// The twelve operations of a host that this copy hands every call to.
struct ShmHostOps {
    ShmBrkFunc brk;
    ShmAllocSegFunc alloc;
    ShmPrintSegFunc print;
    ShmIntFunc clean, unlink, linked, link, lock, unlock, reset;
    ShmSetHandlerFunc set_handler;
    ShmGetNodeFunc get_node;
};

// Per-process attachment state (not shared).
struct ShmProcessState {
    ShmSegmentTable *header = nullptr;   // attached header, or none
    int links = 0;                       // link count of this process
    int nsegs = 0;                       // attached segments = next entry to attach
    int semid = -1;                      // semaphore set in use
    ShmBrkErrHandler handler = nullptr;  // allocation-failure handler
    bool combined = false;               // delegation to `host`
    ShmHostOps host{};
};
static ShmProcessState sh;

// --- small helpers -----------------------------------------------------------

static char *shm_load_attach(ShmSegmentEntry *e)
{
    return __atomic_load_n(&e->attach, __ATOMIC_ACQUIRE);
}

static void shm_publish_attach(ShmSegmentEntry *e, char *address)
{
    __atomic_store_n(&e->attach, address, __ATOMIC_RELEASE);
}

// Addresses in messages: one "0x" prefix, also for null.
static const char *shm_addr(const void *p, char *buf)
{
    snprintf(buf, 24, "0x%lx", (unsigned long)(uintptr_t)p);
    return buf;
}

static int shm_stderr_print(void *, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}

// Mode of new segments and semaphores: the setting SHM_MODE (octal), default
// 0660; others never get write permission.
static int shm_create_mode(void)
{
    int mode = 0660;
    if (const char *text = getvar("SHM_MODE"); text && *text) {
        char *end = nullptr;
        long value = strtol(text, &end, 8);
        if (end && *end == '\0' && value >= 0 && value <= 0777) mode = (int)value;
        else
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_KIND_WARNING,
                     "SHM_MODE '%s' is no octal mode; using %o", text, mode);
    }
    return mode & ~0002;
}

// A segment may be used when its owner is root, this process's user or the
// owner of the parameter file, and others cannot write it.
static bool shm_segment_trusted(int id, struct shmid_ds *info)
{
    struct shmid_ds local;
    if (!info) info = &local;
    if (shmctl(id, IPC_STAT, info) != 0) return false;
    uid_t owner = info->shm_perm.uid;
    bool owner_ok = owner == 0 || owner == geteuid();
    if (!owner_ok) {
        char path[1024];
        struct stat st;
        if (stat(shm_path(path), &st) == 0 && st.st_uid == owner) owner_ok = true;
    }
    if (owner_ok && (info->shm_perm.mode & 0002) == 0) return true;
    log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0,
             "shared memory id %d not used: owner %d, mode %o", id, (int)owner,
             (unsigned)(info->shm_perm.mode & 0777));
    errno = EACCES;
    return false;
}

// Attaches a segment at its fixed address. When the address is refused but
// the system would map the segment elsewhere, says which address it chose:
// the parameter file then names an address that is in use in this process.
static char *shm_attach_segment(int id, char *address)
{
    void *p = shmat(id, address, 0);
    if (p != (void *)-1) return (char *)p;
    if (address) {
        int saved = errno;
        void *q = shmat(id, nullptr, 0);
        if (q != (void *)-1) {
            char a[24], b[24];
            errno = saved;
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR,
                     "shmat: address %s is wrong (but calling shmat with NULL succeeds, "
                     "mapping to: %s). Check or regenerate shm_param file",
                     shm_addr(address, a), shm_addr(q, b));
            shmdt(q);
        }
        errno = saved;
    }
    return nullptr;
}

static key_t shm_key(void)
{
    char path[1024];
    return ftok(shm_path(path), 1);
}

static void shm_forget(void)
{
    sh.header = nullptr;
    sh.links = 0;
    sh.nsegs = 0;
    sh.semid = -1;
    vshellptrs = nullptr;
}

// Detaches every segment this process has attached, the header last.
static void shm_detach_all(void)
{
    ShmSegmentTable *h = sh.header;
    if (h) {
        for (int i = sh.nsegs - 1; i >= 1; --i) shmdt(h->seg[i].attach);
        shmdt(h);
    }
    shm_forget();
}

// Attaches the first segment at its start address; null when the area is not
// there (or not trustworthy). Logs nothing of its own about a missing area.
static ShmSegmentTable *shm_link_first_segment(void)
{
    key_t key = shm_key();
    if (key == -1) return nullptr;
    int id = shmget(key, sizeof(ShmSegmentTable), 0);
    if (id < 0) return nullptr;
    if (!shm_segment_trusted(id, nullptr)) return nullptr;
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == (void *)-1) return nullptr;
    const ShmSegmentTable *peek = (const ShmSegmentTable *)p;
    uint64_t layout = __atomic_load_n(&peek->layout, __ATOMIC_ACQUIRE);
    int32_t segsize = peek->segsize;
    char *start = peek->start;
    shmdt(p);
    if (layout != SHM_LAYOUT) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0,
                 "shared memory was made by a program of another layout (0x%llx, "
                 "expected 0x%llx)",
                 (unsigned long long)layout, (unsigned long long)SHM_LAYOUT);
        errno = EPROTO;
        return nullptr;
    }
    id = shmget(key, (size_t)segsize, 0);
    if (id < 0) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR,
                 "link_first_segment: shmget failed");
        return nullptr;
    }
    char *q = shm_attach_segment(id, start);
    if (!q) return nullptr;
    if (q != start) {   // cannot happen with a fixed address, but never trust it
        shmdt(q);
        errno = EINVAL;
        return nullptr;
    }
    return (ShmSegmentTable *)q;
}

// Attaches the used entries behind the ones this process has; the caller
// holds the lock. 0, or 1 when the table is full or an attach failed.
static int shm_attach_further(void)
{
    ShmSegmentTable *h = sh.header;
    int max = h->maxsegs;
    if (max > SHM_MAX_SEGMENTS) max = SHM_MAX_SEGMENTS;
    for (int i = sh.nsegs; i < max; ++i) {
        char *address = shm_load_attach(&h->seg[i]);
        if (!address) break;
        if (sh.nsegs >= max) {
            fprintf(stderr, "All memory blocks are used\n");
            return 1;
        }
        if (!shm_segment_trusted(h->seg[i].segid, nullptr)) return 1;
        if (!shm_attach_segment(h->seg[i].segid, address)) return 1;
        sh.nsegs++;
    }
    return 0;
}

static const AlShmHooks *shm_al_services(void);

static void shm_point_slots(ShmSegmentTable *h)
{
    vshellptrs = h ? h->slots : nullptr;
    al_shm_set_hooks(shm_al_services());
}

// --- the area lock -------------------------------------------------------------

// One semaphore with undo: a holder that dies gives the lock back.
static int shm_semop(int delta)
{
    if (sh.combined) return delta < 0 ? sh.host.lock() : sh.host.unlock();
    struct sembuf op = {0, (short)delta, SEM_UNDO};
    for (;;) {
        if (semop(sh.semid, &op, 1) == 0) return 1;
        if (errno == EINTR) continue;
        if (delta < 0)
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "get_sem %d failed", sh.semid);
        else
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "rel_sem %d failed", sh.semid);
        return 0;
    }
}

int lock_shm(void) { return shm_semop(-1); }
int unlock_shm(void) { return shm_semop(+1); }

// --- parameters ------------------------------------------------------------------

int get_shm_tiv(void) { return 100; }

char *shm_path(char *buffer)
{
    const char *root = get_vse();
    sprintf(buffer, "%s/lib/shm_param", root ? root : "");
    return buffer;
}

static void shm_upper(char *s)
{
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

struct ShmParams {
    long segsize = 0;
    int maxsegs = 0;
    char *start = nullptr;
    long step = 0;
};

// Reads one section; values override those read before. 0, or -1 when the
// section is missing or faulty (the reason printed).
static int shm_read_section(FILE *f, const char *section, ShmParams *p)
{
    char wanted[600];
    snprintf(wanted, sizeof wanted, "%s:", section);
    shm_upper(wanted);
    rewind(f);
    char line[512], upper[512];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#') continue;
        strcpy(upper, line);
        shm_upper(upper);
        if (strstr(upper, wanted)) {
            found = true;
            break;
        }
    }
    bool ok = found;
    if (found && !strchr(line, '{') && !fgets(line, sizeof line, f)) ok = false;
    while (ok && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strchr(line, '}')) break;
        if (strchr(line, '#')) continue;
        const char *eq = strchr(line, '=');
        if (!eq) {
            fprintf(stderr, "error in (%s)\n", line);
            continue;
        }
        strcpy(upper, line);
        shm_upper(upper);
        long dec = strtol(eq + 1, nullptr, 10);
        unsigned long long hex = strtoull(eq + 1, nullptr, 16);
        bool zero = false;
        if (strstr(upper, "SHM_BUFSIZE")) {
            p->segsize = dec * 1024;
            zero = dec == 0;
        } else if (strstr(upper, "SHM_MAXMEM")) {
            if (dec > SHM_MAX_SEGMENTS) {
                fprintf(stderr, "size to big: may not exceed %d\n", SHM_MAX_SEGMENTS);
                ok = false;
                break;
            }
            p->maxsegs = (int)dec;
            zero = dec == 0;
        } else if (strstr(upper, "SHM_START")) {
            p->start = (char *)(uintptr_t)hex;
            zero = hex == 0;
        } else if (strstr(upper, "SHM_STEP")) {
            // A step written as a 32-bit value with its top bit set is negative.
            long long step = (long long)hex;
            if (hex <= 0xFFFFFFFFull && (hex & 0x80000000ull)) step = (int32_t)(uint32_t)hex;
            p->step = (long)step;
            zero = step == 0 && p->maxsegs > 1;
        } else {
            fprintf(stderr, "ERROR \"%s\" unknown\n", line);
            ok = false;
            break;
        }
        if (zero) {
            fprintf(stderr, "ERROR: \"%s\"\n", line);
            ok = false;
            break;
        }
    }
    if (!ok) fprintf(stderr, "Error in reading '%s' shm_param entries\n", wanted);
    return ok ? 0 : -1;
}

int shm_read_param(const char *path, long *segsize, int *maxsegs, char **start, long *step)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "open %s error no = %d\n", path, errno);
        return -1;
    }
    char os_section[600];
    snprintf(os_section, sizeof os_section, "%s/%s/%s/%d", getsyshostsysname(),
             getsyshostrelease(), getsyshostversion(), get_shm_tiv());
    const char *machine = get_version(3);
    const char *sections[] = {"default", machine ? machine : "", os_section};
    ShmParams p;
    int rc = 0;
    for (const char *s : sections)
        if ((rc = shm_read_section(f, s, &p)) != 0) break;
    fclose(f);
    if (rc != 0) return -1;
    *segsize = p.segsize;
    *maxsegs = p.maxsegs;
    *start = p.start;
    *step = p.step;
    return 0;
}

// --- creation, attaching, detaching ------------------------------------------------

static void shm_remove_sem(int semid)
{
    if (semctl(semid, 0, IPC_RMID) != 0)
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "semctl failed");
}

int alloc_m_seg(long segsize, int maxsegs, char *start, long step)
{
    if (sh.combined) {
        int rc = sh.host.alloc(segsize, maxsegs, start, step);
        if (rc) shm_point_slots(sh.host.get_node());
        return rc;
    }
    ShmSegmentTable *h = sh.header;
    bool just_now = false;
    if (!h && (h = shm_link_first_segment()) != nullptr) just_now = true;
    if (h) {
        fprintf(stderr, "Note: Shared memory already created.\n");
        if (just_now) {
            sh.header = h;
            sh.nsegs = 1;
            sh.semid = h->semid;
        }
        sh.links++;
        shm_point_slots(h);
        update_shm_link();
        return 1;
    }
    if (segsize < (long)SHM_HEADER_SPACE || segsize > INT32_MAX || maxsegs < 1 ||
        maxsegs > SHM_MAX_SEGMENTS || !start) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0,
                 "invalid shared memory parameters: size %ld, segments %d", segsize, maxsegs);
        shm_errno = 1;
        return 0;
    }
    key_t key = shm_key();
    if (key == -1) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "ftok failed");
        shm_errno = 1;
        return 0;
    }
    int mode = shm_create_mode();
    int semid = semget(IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | mode);
    if (semid < 0) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "semget failed");
        shm_errno = 1;
        return 0;
    }
    if (semctl(semid, 0, SETVAL, 1) != 0) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "semctl failed");
        semctl(semid, 0, IPC_RMID);
        shm_errno = 1;
        return 0;
    }
    int id = shmget(key, (size_t)segsize, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "shmget failed");
        semctl(semid, 0, IPC_RMID);
        shm_errno = 1;
        return 0;
    }
    char *p = shm_attach_segment(id, start);
    if (!p) {
        if (shmctl(id, IPC_RMID, nullptr) != 0)
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "shmctl failed");
        semctl(semid, 0, IPC_RMID);
        shm_errno = 1;
        return 0;
    }
    h = (ShmSegmentTable *)p;
    h->seg[0].free = p + SHM_HEADER_SPACE;
    h->seg[0].free_bytes = (uint32_t)(segsize - (long)SHM_HEADER_SPACE);
    h->seg[0].segid = id;
    h->seg[0].attach = p;
    h->semid = semid;
    h->segsize = (int32_t)segsize;
    h->maxsegs = maxsegs;
    h->step = step;
    h->start = p;
    // Attachers check the layout word first: it goes in last.
    __atomic_store_n(&h->layout, SHM_LAYOUT, __ATOMIC_RELEASE);
    sh.header = h;
    sh.links = 1;
    sh.nsegs = 1;
    sh.semid = semid;
    shm_point_slots(h);
    return 1;
}

int link_shm(void)
{
    if (sh.combined) {
        int rc = sh.host.link();
        if (rc == 0) shm_point_slots(sh.host.get_node());
        return rc;
    }
    if (sh.header) {
        sh.links++;
        return 0;
    }
    if (sh.nsegs > 0) log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0, "sNumSegs %d in link_shm\n", sh.nsegs);
    ShmSegmentTable *h = shm_link_first_segment();
    if (!h) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0,
                 "link_shm: Cannot link to shared memory (errno %d). Check whether shared "
                 "memory is loaded.\n",
                 errno);
        return 1;
    }
    sh.header = h;
    sh.nsegs = 1;
    sh.semid = h->semid;
    shm_point_slots(h);
    lock_shm();
    int rc = shm_attach_further();
    unlock_shm();
    if (rc != 0) {
        // Half an area is no attachment: give back what was attached.
        shm_detach_all();
        return 1;
    }
    sh.links = 1;
    // The shared data store is found through the objects slot: a process
    // that attaches reads the store the loader filled.
    // (Read here without fixing the process's directory kind.)
    const char *kind = getvar("SHMTYPE");
    if (!kind || strcmp(kind, "static") != 0) {
        SdsDeviceNode *root = nullptr;
        sds_get_base(&root);
        if (!root) sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
    }
    return 0;
}

int link_shm_nolog(void)
{
    al_disable_log_mesg();
    int rc = link_shm();
    al_enable_log_mesg();
    return rc;
}

int unlink_shm(void)
{
    if (sh.combined) {
        int rc = sh.host.unlink();
        shm_point_slots(sh.host.get_node());
        return rc;
    }
    if (!sh.header) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0, "unlink_shm: Shared memory not attached\n");
        return 1;
    }
    if (--sh.links > 0) return 1;
    shm_detach_all();
    return 0;
}

int shm_linked(void)
{
    if (sh.combined) return sh.host.linked();
    return sh.links;
}

int update_shm_link(void)
{
    if (sh.combined) {
        // The host's allocator catches up after every allocation; a zero-byte
        // allocation is that catch-up alone.
        if (sh.host.linked() <= 0) return 1;
        return sh.host.brk(0) ? 0 : 1;
    }
    ShmSegmentTable *h = sh.header;
    if (!h || sh.links <= 0) return 1;
    if (sh.nsegs >= SHM_TABLE_ENTRIES || !shm_load_attach(&h->seg[sh.nsegs])) return 0;
    lock_shm();
    int rc = shm_attach_further();
    unlock_shm();
    return rc;
}

ShmSegmentTable *ShmGetNode(void)
{
    if (sh.combined) return sh.host.get_node();
    return sh.header;
}

// --- allocation --------------------------------------------------------------------

void SetShmBrkErrHandler(ShmBrkErrHandler handler)
{
    if (sh.combined) {
        sh.host.set_handler(handler);
        return;
    }
    sh.handler = handler;
}

// Makes (or, when an id is recorded already, attaches) the segment of entry
// `index`; the caller holds the lock and has caught up. 0 or -1.
static int shm_new_segment(ShmSegmentTable *h, int index)
{
    ShmSegmentEntry *e = &h->seg[index];
    char *address = h->start + (long)index * h->step;
    int id = e->segid;
    if (id != 0) {
        struct shmid_ds info;
        char *p = nullptr;
        if (shm_segment_trusted(id, &info) && info.shm_segsz == (size_t)h->segsize)
            p = shm_attach_segment(id, address);
        if (!p) {
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR,
                     "Attach to shm_page with id %d failed\n", id);
            shm_errno = 1;
            return -1;
        }
    } else {
        id = shmget(IPC_PRIVATE, (size_t)h->segsize, IPC_CREAT | IPC_EXCL | shm_create_mode());
        if (id < 0) {
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "shmget failed");
            shm_errno = 1;
            return -1;
        }
        if (!shm_attach_segment(id, address)) {
            shmctl(id, IPC_RMID, nullptr);
            shm_errno = 1;
            return -1;
        }
    }
    e->free = address;
    e->free_bytes = (uint32_t)h->segsize;
    e->segid = id;
    shm_publish_attach(e, address);
    sh.nsegs++;
    return 0;
}

void *shm_brk(size_t size)
{
    if (sh.combined) return sh.host.brk(size);
    if (!sh.header && link_shm() != 0) return nullptr;
    ShmSegmentTable *h = sh.header;
    if (size > (size_t)h->segsize || ((size + 7) & ~size_t(7)) > (size_t)h->segsize) {
        errno = EDOM;
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR,
                 "Requested size > buffersize: %ld > %d\n", (long)((size + 7) & ~size_t(7)),
                 h->segsize);
        return nullptr;
    }
    uint32_t rounded = (uint32_t)((size + 7) & ~size_t(7));
    int max = h->maxsegs > SHM_MAX_SEGMENTS ? SHM_MAX_SEGMENTS : h->maxsegs;
    char *block = nullptr;
    lock_shm();
    // Catch up first: the entries this process scans must all be attached here,
    // and a new segment must go into the entry behind the last used one. A
    // process that cannot catch up gets nothing, but the area is not exhausted.
    if (shm_attach_further() != 0) {
        unlock_shm();
        return nullptr;
    }
    {
        int i = 0;
        for (; i < max && h->seg[i].attach; ++i)
            if (h->seg[i].free_bytes >= rounded) break;
        if (i < max && !h->seg[i].attach) {
            if (shm_new_segment(h, i) != 0) i = max;
        } else if (i >= max) {
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, 0, "All memory blocks are used\n");
            shm_errno = 1;
        }
        if (i < max) {
            ShmSegmentEntry *e = &h->seg[i];
            block = e->free;
            e->free += rounded;
            e->free_bytes -= rounded;
        }
    }
    unlock_shm();
    if (block) {
        update_shm_link();
        memset(block, 0, rounded);
        return block;
    }
    if (sh.handler && sh.handler() != 0) return nullptr;
    log_mesg(__FILE__, __LINE__, "SHM", 0,
             "shm_brk errno: most possible no more shared memory space\r\n");
    fflush(nullptr);
    _exit(1);
}

char *shm_strsave(const char *text)
{
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)shm_brk(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

// --- slots -------------------------------------------------------------------------

void *shm_slot_get(int slot)
{
    void **slots = vshellptrs;
    if (!slots || slot < 0 || slot >= SHM_SLOT_COUNT) return nullptr;
    void *value = __atomic_load_n(&slots[slot], __ATOMIC_ACQUIRE);
    return value == SHM_SLOT_CLAIMING ? nullptr : value;
}

// The runtime's clock and shared data store reach the area through these,
// installed whenever the area's slots are pointed at (attach, creation or a
// host's area): before that there is no area for them to read.
static int shm_al_clock(time_t *now)
{
    static bool looked;
    static const ShmClockRecord *clock;
    if (!looked) {
        looked = true;
        if (shm_linked() > 0) clock = static_cast<const ShmClockRecord *>(shm_slot_get(SHM_SLOT_TIMER));
    }
    if (!clock || __atomic_load_n(&clock->pid, __ATOMIC_ACQUIRE) == 0) return 0;
    *now = (time_t)__atomic_load_n(&clock->time, __ATOMIC_RELAXED);
    return 1;
}
static const AlShmHooks shm_al_hooks = {
    .clock = shm_al_clock,
    .update_link = update_shm_link,
};
static const AlShmHooks *shm_al_services(void) { return &shm_al_hooks; }

void shm_slot_set(int slot, void *value)
{
    void **slots = vshellptrs;
    if (!slots || slot < 0 || slot >= SHM_SLOT_COUNT) return;
    __atomic_store_n(&slots[slot], value, __ATOMIC_RELEASE);
}

void *shm_slot_claim(int slot, size_t size, bool *made)
{
    if (made) *made = false;
    void **slots = vshellptrs;
    if (!slots || slot < 0 || slot >= SHM_SLOT_COUNT) return nullptr;
    // A holder that died while claiming leaves the marker: give up after 10 s.
    for (int waited = 0; waited < 1000; ++waited) {
        if (!lock_shm()) return nullptr;
        void *value = __atomic_load_n(&slots[slot], __ATOMIC_ACQUIRE);
        if (!value) __atomic_store_n(&slots[slot], SHM_SLOT_CLAIMING, __ATOMIC_RELEASE);
        unlock_shm();
        if (value && value != SHM_SLOT_CLAIMING) return value;
        if (!value) {
            // The allocator takes the lock itself: allocate outside it.
            void *block = shm_brk(size);
            __atomic_store_n(&slots[slot], block, __ATOMIC_RELEASE);
            if (block && made) *made = true;
            return block;
        }
        usleep(10000);
    }
    return nullptr;
}

// --- listing -----------------------------------------------------------------------

static const char *const shm_slot_labels[SHM_SLOT_COUNT] = {
    "Reserved\t", "Visam\t",     "File Addr.\t", "Domain Addr.", "Objects\t",    "Reserved\t",
    "Compnrs\t",  "Db driver DD\t", "Ref. Addr\t", "Reserved\t",  "Reserved\t",   "Vshell Cmd",
    "Audit SeqNr\t", "Options\t", "Db Sar\t",    "Shm Timer",
};

int print_m_seg(ShmPrintFunc out, void *target)
{
    if (sh.combined) return sh.host.print(out, target);
    if (!out) out = shm_stderr_print;
    bool attached_here = false;
    if (!sh.header) {
        if (link_shm() != 0) return 1;
        attached_here = true;
    }
    ShmSegmentTable *h = sh.header;
    char a[24], b[24], c[24];
    out(target, "SEMID %d\n", h->semid);
    out(target, "Vshell common ptrs :\n");
    for (int i = 0; i < SHM_SLOT_COUNT; ++i) {
        out(target, "%s\t%s\n", shm_slot_labels[i],
            shm_addr(__atomic_load_n(&h->slots[i], __ATOMIC_ACQUIRE), a));
        if (i % 4 == 3) out(target, "\n");
    }
    out(target, "      DESCRIPTION OF SEGMENT TABLE       \n");
    int max = h->maxsegs > SHM_MAX_SEGMENTS ? SHM_MAX_SEGMENTS : h->maxsegs;
    for (int i = 0; i < max; ++i) {
        lock_shm();
        ShmSegmentEntry e = h->seg[i];
        struct shmid_ds info;
        bool stat_ok = e.attach && shmctl(e.segid, IPC_STAT, &info) == 0;
        unlock_shm();
        if (!e.attach) break;
        if (!stat_ok) {
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "shmctl IPC_STAT failed");
            break;
        }
        out(target, "USED BYTES %lu FREE BYTES %lu SHMID %d NO ATTCH %d\n",
            (unsigned long)(h->segsize - (long)e.free_bytes), (unsigned long)e.free_bytes,
            e.segid, (int)info.shm_nattch);
        out(target, "NODE %s SEG [%d] ATCH_ADDR %s FREE_ADDR %s \n", shm_addr(h, a), i,
            shm_addr(e.attach, b), shm_addr(e.free, c));
    }
    if (attached_here) unlink_shm();
    return 0;
}

// --- clearing and resetting --------------------------------------------------------

// Removes the segments of the area (all, or all but the first). Every entry's
// attach count is checked before anything is removed, so a refusal leaves the
// area whole. 0 done, -1 refused or failed.
static int shm_remove_segments(bool keep_first)
{
    ShmSegmentTable *h = sh.header;
    int max = h->maxsegs > SHM_MAX_SEGMENTS ? SHM_MAX_SEGMENTS : h->maxsegs;
    int lowest = keep_first ? 1 : 0;
    lock_shm();
    if (shm_attach_further() != 0) {
        unlock_shm();
        return -1;
    }
    int last = max - 1;
    for (int i = last; i >= lowest; --i) {
        if (!h->seg[i].attach) continue;
        struct shmid_ds info;
        if (shmctl(h->seg[i].segid, IPC_STAT, &info) != 0) {
            lowest = i + 1;   // the walk ends here; what is above is checked
            break;
        }
        int others = (int)info.shm_nattch - 1;
        fprintf(stderr, "# of attaches = %d\n", others);
        if (others != 0) {
            fprintf(stderr, "Cannot remove ..# of attaches not eq 0\n ");
            unlock_shm();
            return -1;
        }
    }
    int semid = sh.semid;
    for (int i = last; i >= lowest; --i) {
        ShmSegmentEntry *e = &h->seg[i];
        if (!e->attach) continue;
        int id = e->segid;
        char *address = e->attach;
        if (i > 0) {
            shm_publish_attach(e, nullptr);
            e->segid = 0;
            e->free = nullptr;
            e->free_bytes = 0;
        }
        shmdt(address);
        sh.nsegs--;
        if (shmctl(id, IPC_RMID, nullptr) != 0) {
            log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "shmctl IPC_RMID failed");
            if (i == 0) shm_forget();
            sh.semid = semid;
            unlock_shm();
            return -1;
        }
        if (i == 0) shm_forget();
    }
    sh.semid = semid;
    unlock_shm();
    if (!sh.header) sh.semid = -1;
    return 0;
}

int clean_shm(void)
{
    if (sh.combined) return sh.host.clean();
    if (!sh.header && link_shm() != 0) return 0;
    ShmSegmentTable *h = sh.header;
    update_shm_link();   // the audit block may lie in a segment added since
    int audit_semid = -1;
    if (const int32_t *audit = (const int32_t *)shm_slot_get(SHM_SLOT_AUDIT)) audit_semid = audit[3];
    int semid = h->semid;
    if (shm_remove_segments(false) != 0) return -1;
    // The audit server's own set; id 0 is a valid id. Its block is gone with
    // the segments, so the id was read before.
    if (audit_semid >= 0 && audit_semid != semid) {
        struct semid_ds info;
        if (semctl(audit_semid, 0, IPC_STAT, &info) == 0) shm_remove_sem(audit_semid);
    }
    if (semctl(semid, 0, IPC_RMID) != 0) {
        log_mesg(__FILE__, __LINE__, SHM_KEYWORD, LOG_ADD_OSERROR, "semctl failed");
        return -1;
    }
    return 0;
}

int reset_shm(void)
{
    if (sh.combined) return sh.host.reset();
    if (!sh.header && link_shm() != 0) return -1;
    ShmSegmentTable *h = sh.header;
    shm_remove_segments(true);   // a segment still in use stays; the reset goes on
    lock_shm();
    for (int i = 0; i < SHM_SLOT_COUNT; ++i) __atomic_store_n(&h->slots[i], nullptr, __ATOMIC_RELEASE);
    memset((char *)h + SHM_HEADER_SPACE, 0, (size_t)h->segsize - SHM_HEADER_SPACE);
    h->seg[0].free = (char *)h + SHM_HEADER_SPACE;
    h->seg[0].free_bytes = (uint32_t)(h->segsize - (long)SHM_HEADER_SPACE);
    h->start = (char *)h;
    unlock_shm();
    unlink_shm();
    return 0;
}

// --- delegation ----------------------------------------------------------------------

extern "C" ShmGetNodeFunc AlSetCombo(ShmBrkFunc brk, ShmAllocSegFunc alloc, ShmPrintSegFunc print,
                                     ShmIntFunc clean, ShmIntFunc unlink, ShmIntFunc linked,
                                     ShmIntFunc link, ShmIntFunc lock, ShmIntFunc unlock,
                                     ShmIntFunc reset, ShmSetHandlerFunc set_handler,
                                     ShmGetNodeFunc get_node)
{
    sh.host = ShmHostOps{.brk = brk, .alloc = alloc, .print = print, .clean = clean,
                         .unlink = unlink, .linked = linked, .link = link, .lock = lock,
                         .unlock = unlock, .reset = reset, .set_handler = set_handler,
                         .get_node = get_node};
    sh.combined = true;
    shm_point_slots(get_node ? get_node() : nullptr);
    return get_node;
}
