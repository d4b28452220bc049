// The object directory in the shared-memory area: two hash tables inside the
// area, one by resolved file path, one by package combination and component
// name, through which loaded objects, dictionary dumps and character sets are
// found again.
//
// Owns the per-process directory state below (the loader's allocation
// function and package combination, the root in use, the cached directory
// kind). Invariants: only the loader writes; a node is filled completely
// before it is linked at the head of its bucket with a release store, and a
// table size becomes non-zero (release) only after both tables are cleared, so
// lock-free readers (acquire loads) never see half a record.
#include "shm/shmdir.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "shm/shm.h"

struct ShmDirState {
    ShmAllocFunc alloc = nullptr;   // set only in the loader
    void **slot = nullptr;          // the root slot in use
    ShmObjectDirectory *root = nullptr;
    char pac[9] = "";               // the loader's current package combination
    int type = 0;                   // cached shmGetShmType; 0 not yet known
    // Fast modulo for the current table size (same result as %).
    uint32_t mod_size = 0;
    uint64_t mod_magic = 0;
};
static ShmDirState sd;

template <typename T> static T sshm_load(T *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <typename T> static void sshm_store(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// The root currently published in the slot (a reset or a new loader may have
// changed it); a slot being claimed reads as empty.
static ShmObjectDirectory *sshm_root(void)
{
    if (shm_linked() <= 0) return nullptr;   // the slot lies in the area
    // A reader that bound no slot of its own reads the directory's slot of
    // the attached area, as the loader filled it.
    void **slot = sd.slot ? sd.slot : (vshellptrs ? &vshellptrs[SHM_SLOT_OBJECTS] : nullptr);
    if (slot) {
        void *v = sshm_load(slot);
        sd.root = v == SHM_SLOT_CLAIMING ? nullptr : (ShmObjectDirectory *)v;
    }
    return sd.root;
}

static void *sshm_alloc(size_t n)
{
    return sd.alloc ? sd.alloc(n) : shm_brk(n);
}

// --- hashing -------------------------------------------------------------------

// a % d without a division (Lemire's fastmod; exact for all 32-bit a, d > 0).
static inline uint32_t sshm_mod(uint32_t a, uint32_t d)
{
    if (sd.mod_size != d) {
        sd.mod_size = d;
        sd.mod_magic = UINT64_MAX / d + 1;
    }
    uint64_t low = sd.mod_magic * a;
    return (uint32_t)(((unsigned __int128)low * d) >> 64);
}

// One pass of the bucket hash over a text: h = (h + i * c * multiplier) mod
// size, i counting from 1, c the (lower-cased for paths) character as a
// signed byte. The same pass computes `check`, a well-mixed FNV-1a of the
// text as written, stored in the node so that a chain walk compares strings
// only where it matches, however the bucket hash clusters similar names.
static inline uint32_t sshm_hash_step(uint32_t h, const char *s, bool lower, uint32_t mult,
                                      uint32_t size, uint32_t *check)
{
    uint32_t i = 1, f = 2166136261u;
    for (; *s; ++s, ++i) {
        unsigned char u = (unsigned char)*s;
        f = (f ^ u) * 16777619u;
        if (lower && u >= 'A' && u <= 'Z') u = (unsigned char)(u - 'A' + 'a');
        uint32_t c = (uint32_t)(int32_t)(signed char)u;
        h = sshm_mod(h + i * c * mult, size);
    }
    if (check) *check = f;
    return h;
}

static uint32_t sshm_path_hash(const ShmObjectDirectory *d, uint32_t size, const char *path,
                               uint32_t *check = nullptr)
{
    return sshm_hash_step(0, path, true, d->multiplier, size, check);
}

// Names of the tools package are the same under every package combination.
static bool sshm_is_tools_name(const char *name)
{
    return (name[0] == 'x' && name[1] == 'q') ||
           (name[0] && name[1] == 'x' && name[2] == 'q');
}

static uint32_t sshm_name_hash(const ShmObjectDirectory *d, uint32_t size, const char *pac,
                               const char *name, uint32_t *check = nullptr)
{
    const char *first = sshm_is_tools_name(name) ? name : pac;
    uint32_t h = sshm_hash_step(0, first ? first : "", false, d->multiplier, size, nullptr);
    return sshm_hash_step(h, name, false, d->multiplier, size, check);
}

// The directory ready for lookups (table size above 0) after catching up, or none.
static ShmObjectDirectory *sshm_ready(uint32_t *size)
{
    if (update_shm_link() != 0) return nullptr;
    ShmObjectDirectory *d = sshm_root();
    if (!d) return nullptr;
    *size = sshm_load(&d->size);
    return *size ? d : nullptr;
}

// --- primes ----------------------------------------------------------------------

static uint32_t sshm_prime_above(uint32_t n)
{
    for (uint32_t c = n + 1;; ++c) {
        if (c < 2) continue;
        bool prime = true;
        for (uint32_t q = 2; q * q <= c; ++q)
            if (c % q == 0) {
                prime = false;
                break;
            }
        if (prime) return c;
    }
}

// --- object types ------------------------------------------------------------------

int shmDetermineObjectType(const char *line)
{
    if (!line) return SHM_TYPE_NONAME;
    if (strncmp(line, "pack", 4) == 0) return SHM_TYPE_PACKAGE;
    switch (line[0]) {
    case 'd': {
        size_t n = strlen(line);
        bool ends = n == 6 || (n > 6 && strchr(" \t\r\n", line[6]));
        if (n >= 6 && strncmp(line + 3, ".pd", 3) == 0 && ends) return SHM_TYPE_DOMAINS;
        return SHM_TYPE_TABLE;
    }
    case 'o': return SHM_TYPE_OBJECT;
    case 'r': return SHM_TYPE_OBJECT_R;
    default: return SHM_TYPE_UNKNOWN;
    }
}

// --- the root ----------------------------------------------------------------------

// Gives an empty slot an empty root, by the slot-claiming convention: under
// the area lock the slot is marked as being claimed, then (lock released,
// because allocating takes it) filled and published.
static ShmObjectDirectory *sshm_claim_root(void **slot)
{
    for (int tries = 0; tries < 500; ++tries) {
        void *v = sshm_load(slot);
        if (v == SHM_SLOT_CLAIMING) {
            usleep(10000);
            continue;
        }
        if (v) return (ShmObjectDirectory *)v;
        lock_shm();
        bool mine = false;
        if (!sshm_load(slot)) {
            sshm_store(slot, SHM_SLOT_CLAIMING);
            mine = true;
        }
        unlock_shm();
        if (!mine) continue;
        ShmObjectDirectory *d = (ShmObjectDirectory *)sshm_alloc(sizeof(ShmObjectDirectory));
        sshm_store(slot, (void *)d);
        return d;
    }
    log_mesg(__FILE__, __LINE__, "shared memory", 0, "object directory slot stays claimed");
    return nullptr;
}

ShmObjectDirectory *shmInitGlobals(ShmAllocFunc alloc, void **root_slot)
{
    sd.alloc = alloc;
    update_shm_link();
    sd.slot = root_slot;
    sd.root = root_slot ? sshm_claim_root(root_slot) : nullptr;
    return sd.root;
}

ShmObjectDirectory *shmSetShmContents(void **root_slot)
{
    update_shm_link();
    sd.slot = root_slot;
    sd.root = nullptr;
    if (!root_slot) return nullptr;
    if (sd.alloc) sd.root = sshm_claim_root(root_slot);
    return sshm_root();
}

long shmdictLoadNodeArrays(long list_size)
{
    ShmObjectDirectory *d = sshm_root();
    if (!d) return 0;
    if (sshm_load(&d->size) != 0) return d->multiplier;
    if (list_size < 0) list_size = 0;
    uint32_t size = sshm_prime_above((uint32_t)(list_size / 3));
    uint32_t mult = sshm_prime_above(size / 2);
    size_t bytes = (size_t)size * sizeof(ShmObjectNode *);
    ShmObjectNode **paths = (ShmObjectNode **)sshm_alloc(bytes);
    ShmObjectNode **names = (ShmObjectNode **)sshm_alloc(bytes);
    if (!paths || !names) return 0;
    memset(paths, 0, bytes);
    memset(names, 0, bytes);
    d->multiplier = mult;
    d->path_table = paths;
    d->name_table = names;
    sshm_store(&d->size, size);
    return mult;
}

void shmSetToZero(void)
{
    ShmObjectDirectory *d = sshm_root();
    if (!d) return;
    sshm_store(&d->size, 0u);
    d->path_table = nullptr;
    d->name_table = nullptr;
}

void shmClearShmContents(void **root_slot)
{
    if (root_slot) sshm_store(root_slot, (void *)nullptr);
    sd.root = nullptr;
}

// --- adding and hiding ---------------------------------------------------------------

static void sshm_push(ShmObjectNode **bucket, ShmObjectNode *node)
{
    node->next = sshm_load(bucket);
    sshm_store(bucket, node);
}

int shmAddObjectToShm(const char *pac, const char *name, const char *path, int type, void *entry)
{
    if (type < 0 || (!pac && type != SHM_TYPE_ZSS) || !path || !name) return -1;
    if (update_shm_link() != 0) return -1;
    ShmObjectDirectory *d = sshm_root();
    if (!d) return -1;
    if (sshm_load(&d->size) == 0) shmdictLoadNodeArrays(0);
    uint32_t size = sshm_load(&d->size);
    if (size == 0) return -1;
    const char *node_pac = type == SHM_TYPE_ZSS ? "" : pac;
    uint32_t path_check;
    uint32_t ph = sshm_path_hash(d, size, path, &path_check);
    int result = 0;
    for (ShmObjectNode *n = sshm_load(&d->path_table[ph]); n; n = sshm_load(&n->next)) {
        if (n->check != path_check || strcmp(n->path, path) != 0) continue;
        if (type == SHM_TYPE_ZSS || strcmp(n->pac, node_pac) == 0) return 2;
        result = 1;
    }
    bool two = type != SHM_TYPE_ZSS;
    char *path_copy = (char *)sshm_alloc(strlen(path) + 1);
    char *name_copy = (char *)sshm_alloc(strlen(name) + 1);
    ShmObjectNode *pn = (ShmObjectNode *)sshm_alloc(sizeof(ShmObjectNode));
    ShmObjectNode *nn = two ? (ShmObjectNode *)sshm_alloc(sizeof(ShmObjectNode)) : nullptr;
    if (!path_copy || !name_copy || !pn || (two && !nn)) return -1;
    strcpy(path_copy, path);
    strcpy(name_copy, name);
    *pn = ShmObjectNode{};
    pn->path = path_copy;
    pn->name = name_copy;
    strncpy(pn->pac, node_pac, sizeof pn->pac - 1);
    pn->check = path_check;
    pn->entry = entry;
    pn->type = type;
    sshm_push(&d->path_table[ph], pn);
    if (two) {
        *nn = *pn;
        nn->next = nullptr;
        uint32_t nh = sshm_name_hash(d, size, pac, name, &nn->check);
        sshm_push(&d->name_table[nh], nn);
    }
    return result;
}

// Unlinks the first node of a chain that `match` accepts; the node stays allocated.
template <typename Match> static ShmObjectNode *sshm_unlink(ShmObjectNode **bucket, Match match)
{
    for (ShmObjectNode **link = bucket; ShmObjectNode *n = sshm_load(link); link = &n->next) {
        if (!match(n)) continue;
        sshm_store(link, sshm_load(&n->next));
        return n;
    }
    return nullptr;
}

int shmHideObjectInShm(const char *pac, const char *name, const char *path)
{
    if (!path) return -1;
    uint32_t size;
    ShmObjectDirectory *d = sshm_ready(&size);
    if (!d) return -1;
    ShmObjectNode *pn = sshm_unlink(&d->path_table[sshm_path_hash(d, size, path)],
                                    [&](const ShmObjectNode *n) {
                                        return strcmp(n->path, path) == 0 &&
                                               (n->type == SHM_TYPE_ZSS ||
                                                (pac && strcmp(n->pac, pac) == 0));
                                    });
    if (!pn) return -1;
    if (pn->type != SHM_TYPE_ZSS && name)
        sshm_unlink(&d->name_table[sshm_name_hash(d, size, pac, name)],
                    [&](const ShmObjectNode *n) {
                        return strcmp(n->path, path) == 0 && strcmp(n->pac, pn->pac) == 0;
                    });
    return 0;
}

// --- lookups -------------------------------------------------------------------------

void *shmGetObjectByFN(const char *path)
{
    if (!path) return nullptr;
    uint32_t size;
    ShmObjectDirectory *d = sshm_ready(&size);
    if (!d) return nullptr;
    uint32_t check;
    ShmObjectNode **table = d->path_table;
    for (ShmObjectNode *n = sshm_load(&table[sshm_path_hash(d, size, path, &check)]); n;
         n = sshm_load(&n->next))
        if (n->check == check && strcmp(n->path, path) == 0) return n->entry;
    return nullptr;
}

void *shmObjectIsLoaded(const char *pac, const char *name)
{
    if (!name) return nullptr;
    uint32_t size;
    ShmObjectDirectory *d = sshm_ready(&size);
    if (!d) return nullptr;
    bool tools = sshm_is_tools_name(name);
    if (!pac) pac = "";
    uint32_t check;
    ShmObjectNode **table = d->name_table;
    for (ShmObjectNode *n = sshm_load(&table[sshm_name_hash(d, size, pac, name, &check)]); n;
         n = sshm_load(&n->next))
        if (n->check == check && strcmp(n->name, name) == 0 && (tools || strcmp(n->pac, pac) == 0))
            return n->entry;
    return nullptr;
}

void *shmGetObject(const char *name)
{
    return shmObjectIsLoaded(shmGetPacComb(), name);
}

void *shmGetObjectByDesc(const char *logical_name)
{
    if (!logical_name) return nullptr;
    Stream *s = sopen(logical_name, "r");
    if (!s) return nullptr;
    char path[STREAM_FNAME_SIZE + 1];
    get_last_exploded_fname(path, sizeof path);
    sclose(s);
    return shmGetObjectByFN(path);
}

void *shmGetObjectByType(const char *name, int type)
{
    if (!name) return nullptr;
    char logical[600];
    const char *pac = shmGetPacComb();
    switch (type) {
    case SHM_TYPE_DOMAINS:
        snprintf(logical, sizeof logical, "{package=%s}%s:d%s.pd", pac, "F_BRDD", name);
        break;
    case SHM_TYPE_OBJECT:
    case SHM_TYPE_OBJECT_R:
        snprintf(logical, sizeof logical, "{package=%s}%s:%s", pac, "F_OBJ", name);
        break;
    default: return nullptr;
    }
    return shmGetObjectByDesc(logical);
}

void *shmGetZssObject(const char *relative_path)
{
    if (!relative_path) return nullptr;
    char path[2048];
    snprintf(path, sizeof path, "%s/%s", get_vse(), relative_path);
    return shmGetObjectByFN(path);
}

ShmObjectDirectory *SshmLoop(ShmLoopFunc func, void *user)
{
    uint32_t size;
    ShmObjectDirectory *d = sshm_ready(&size);
    if (!d || !func) return d;
    for (uint32_t b = 0; b < size; ++b)
        for (ShmObjectNode *n = sshm_load(&d->path_table[b]); n; n = sshm_load(&n->next))
            func(user, n->path, n->name, n->pac, n->entry, n->type);
    return d;
}

// --- package combination and directory kind -------------------------------------------

const char *shmGetPacComb(void)
{
    if (sd.alloc) return sd.pac;
    const char *pac = alGetPacComb();
    return pac ? pac : "";
}

int shmNewPackage(const char *line, char *buffer, int size)
{
    if (!line || !buffer) return -1;
    const char *eq = strchr(line, '=');
    const char *value = eq ? eq + 1 : line;
    size_t n = strcspn(value, "\r\n");
    if (size <= 0 || n >= (size_t)size) return -1;
    memcpy(buffer, value, n);
    buffer[n] = '\0';
    snprintf(sd.pac, sizeof sd.pac, "%s", buffer);
    return 3;
}

int shmGetShmType(void)
{
    if (sd.type == 0) {
        const char *v = getvar("SHMTYPE");
        sd.type = v && strcmp(v, "static") == 0 ? SHM_KIND_STATIC : SHM_KIND_SDS;
    }
    return sd.type;
}

int shmIamShmdictLoad(void)
{
    return sd.alloc != nullptr;
}
