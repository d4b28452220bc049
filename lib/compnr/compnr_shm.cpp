// The company-number mapping in the shared-memory area: one directory in
// its pointer slot, one node per environment string, each node a copy of
// the specs that environment names. Clients put what they read there;
// drivers take the mapping of the environment their client names.
//
// The records live at the area's fixed addresses and hold native pointers
// (64-bit here) and the mapping's 16-bit fields. Creation of the directory
// waits for a claiming holder a bounded time (the area's slot claim), the
// copying of a list is guarded by the directory's busy mark, also waited
// for a bounded time: a holder that died leaves this process on its own
// copy, logged, instead of hanging it.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "shm/shm.h"

namespace {

constexpr uint16_t COMPNR_SHM_MAGIC = 0xB501;
constexpr int COMPNR_BUSY_TRIES = 500;   // 2 ms each

struct CompnrShmSpec {
    CompnrShmSpec *next;
    char name[9];
    CompnrMapping mapping;
};

struct CompnrShmNode {
    char *environment;
    CompnrShmNode *next;
    CompnrShmSpec *specs;
};

struct CompnrShmDirectory {
    uint16_t magic;
    uint16_t busy;
    CompnrShmNode *head;
};

bool compnr_use_shm = true;
bool compnr_shm_failed = false;

CompnrShmDirectory *compnr_directory(bool create)
{
    if (!compnr_use_shm)
        return nullptr;
    if (shm_linked() <= 0) {
        compnr_use_shm = false;   // the area cannot be reached: the process keeps its own copy
        return nullptr;
    }
    if (!create)
        return static_cast<CompnrShmDirectory *>(shm_slot_get(SHM_SLOT_COMPNRS));
    bool made = false;
    auto *d = static_cast<CompnrShmDirectory *>(shm_slot_claim(SHM_SLOT_COMPNRS, sizeof(CompnrShmDirectory), &made));
    if (d && made) {
        d->busy = 0;
        d->head = nullptr;
        __atomic_store_n(&d->magic, COMPNR_SHM_MAGIC, __ATOMIC_RELEASE);
    }
    return d;
}

template <class T> T *compnr_shm_new(size_t count)
{
    void *p = shm_brk(sizeof(T) * (count ? count : 1));
    if (p)
        std::memset(p, 0, sizeof(T) * (count ? count : 1));
    return static_cast<T *>(p);
}

// A copy of a mapping in the area: capacities equal to the counts.
bool compnr_copy_mapping(CompnrMapping &to, const CompnrMapping &from)
{
    to.magic = COMPNR_MAGIC;
    to.count = to.capacity = from.count;
    to.pairs = compnr_shm_new<CompnrPair>(from.count);
    if (!to.pairs)
        return false;
    if (from.count)
        std::memcpy(to.pairs, from.pairs, sizeof(CompnrPair) * from.count);
    to.reverse_count = to.reverse_capacity = from.reverse_count;
    to.reverse = compnr_shm_new<CompnrReverse>(from.reverse_count);
    if (!to.reverse)
        return false;
    for (int i = 0; i < from.reverse_count; ++i) {
        const CompnrReverse &r = from.reverse[i];
        CompnrReverse &c = to.reverse[i];
        c.physical = r.physical;
        c.count = c.capacity = r.count;
        c.logical = compnr_shm_new<int16_t>(r.count);
        if (!c.logical)
            return false;
        if (r.count)
            std::memcpy(c.logical, r.logical, sizeof(int16_t) * r.count);
    }
    return true;
}

CompnrShmNode *compnr_find_node(CompnrShmDirectory *d, const char *env)
{
    for (CompnrShmNode *n = d ? d->head : nullptr; n; n = n->next)
        if (n->environment && std::strcmp(n->environment, env) == 0)
            return n;
    return nullptr;
}

bool compnr_take_busy(CompnrShmDirectory *d)
{
    for (int i = 0; i < COMPNR_BUSY_TRIES; ++i) {
        if (!lock_shm())
            return false;
        bool free = d->busy == 0;
        if (free)
            d->busy = 1;
        unlock_shm();
        if (free)
            return true;
        usleep(2000);
    }
    log_mesg(__FILE__, __LINE__, "compnr", 0,
             "Company mapping in shared memory stays busy: this process uses its own copy");
    return false;
}

void compnr_release_busy(CompnrShmDirectory *d)
{
    if (lock_shm()) {
        d->busy = 0;
        unlock_shm();
    }
}

}  // namespace

void compnrSetUseShm(int on) { compnr_use_shm = on != 0; }

int compnrCheckShmData(void)
{
    CompnrShmDirectory *d = compnr_directory(true);
    if (!d)
        return -1;
    return __atomic_load_n(&d->magic, __ATOMIC_ACQUIRE) == COMPNR_SHM_MAGIC ? 0 : -1;
}

const void *compnrFindInfo(const char *environment)
{
    CompnrShmDirectory *d = compnr_directory(false);
    if (!d || d->magic != COMPNR_SHM_MAGIC || !environment)
        return nullptr;
    CompnrShmNode *n = compnr_find_node(d, environment);
    return n ? n->specs : nullptr;
}

int compnrToShMemory(const char *environment, const CompnrSpec *list)
{
    if (compnr_shm_failed)
        return -2;
    if (!environment || !*environment || compnrCheckShmData() < 0)
        return -1;
    CompnrShmDirectory *d = compnr_directory(false);
    if (!d || !compnr_take_busy(d))
        return -1;
    int rc = 0;
    if (!compnr_find_node(d, environment)) {
        auto *node = compnr_shm_new<CompnrShmNode>(1);
        char *env = node ? compnr_shm_new<char>(std::strlen(environment) + 1) : nullptr;
        bool ok = env != nullptr;
        CompnrShmSpec *specs = nullptr, **tail = &specs;
        for (const CompnrSpec *s = list; s && ok; s = s->next) {
            auto *c = compnr_shm_new<CompnrShmSpec>(1);
            ok = c && compnr_copy_mapping(c->mapping, s->mapping);
            if (c) {
                std::memcpy(c->name, s->name, sizeof c->name);
                *tail = c;
                tail = &c->next;
            }
        }
        if (ok) {
            std::memcpy(env, environment, std::strlen(environment) + 1);
            node->environment = env;
            node->specs = specs;
            node->next = d->head;
            __atomic_store_n(&d->head, node, __ATOMIC_RELEASE);
        } else {
            compnr_shm_failed = true;   // the area is full: not again in this process
            rc = -1;
        }
    }
    compnr_release_busy(d);
    return rc;
}

CompnrSpec *compnrListFromShm(const void *info)
{
    CompnrSpec *list = nullptr, **tail = &list;
    for (auto *s = static_cast<const CompnrShmSpec *>(info); s; s = s->next) {
        auto *c = static_cast<CompnrSpec *>(std::calloc(1, sizeof(CompnrSpec)));
        if (!c) {
            compnrFreeList(list);
            return nullptr;
        }
        std::memcpy(c->name, s->name, sizeof c->name);
        c->mapping.magic = COMPNR_MAGIC;
        for (int i = 0; i < s->mapping.count; ++i)
            compnrAddMapping(&c->mapping, s->mapping.pairs[i].physical, s->mapping.pairs[i].logical,
                             COMPNR_FILE_MODE);
        *tail = c;
        tail = &c->next;
    }
    return list;
}

int compnrInit(const char *environment)
{
    const void *info = compnrFindInfo(environment);
    if (!info)
        return -1;
    CompnrSpec *list = compnrListFromShm(info);
    if (!list)
        return -1;
    compnrSetList(list);
    return 0;
}
