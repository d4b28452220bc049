// The shared-memory dictionary cache: creation and attachment, the data
// lock, lookups, saves, invalidation and the copies between a process's
// dictionary and the stored one.
//
// Waiting is bounded where a dead process could stall everybody: a driver
// that finds the header still being created after DBS_SHM_CREATE_WAIT_MS
// goes on without the cache (logged once); a data-lock owner is taken for
// dead only when signal 0 says the process does not exist (ESRCH), never on
// EPERM, which a living process of another user gives.
#include "lib/dbs/dbs_shm.h"

#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "shm/shm.h"

// Keeps table dictionaries in shared memory so that a driver can copy one another process stored
// instead of building its own. One anchor word leads to a header, the header to a list of
// directories, one per attach line, and each directory to a hash of stored dictionaries. Lookup
// and save first go through dbsShmNotOn, which attaches by way of dbsShmInit. Entries are built
// completely, then published with a release store under the data lock, so readers walk the chains
// without a lock. Nothing is unlinked or freed: a changed table is entered in a separate
// invalidation hash, which lookup and save consult first.
DbsShmDDCache *shm_dbs_info = nullptr;
// This process's directory in the header's list, chosen by attach line. It can be null while
// shm_dbs_info is set, because invalidation attaches to the header alone; dbsShmInit therefore
// tests this pointer and not the other.
DbsShmDriverEntry *shm_dbs_desc = nullptr;

namespace {

// The once-only flags have two polarities: first_call and firsttime start true and drop to false
// once used, the others start false and are raised. dbs_shm_reset_process must restore each to its
// own start value.
bool first_call = true;       // statistics printed
bool mess_is_logged = false;  // "can not be used" reported
bool recur = false;           // DBS_DD_RESET tried
bool firsttime = true;        // out-of-memory reported
bool wait_logged = false;     // creation wait given up
bool magic_logged = false;    // wrong magic reported
// GetShmMem adds to this on each success, whoever the caller is, so dbsShmSaveDbsDD must zero it
// before its first allocation.
size_t call_bytes = 0;        // bytes GetShmMem gave during the current save

// The acquire load pairs with the release store below: a reader that sees a published pointer also
// sees everything written to the object before it was published. Lock-free reading of the chains
// depends on this pair.
template <class T> T load(T *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <class T> void store(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
// Relaxed order is enough for adding up numbers: no increment is lost, but a counter says nothing
// about whether other memory is visible yet.
void count(uint32_t *p, uint32_t n = 1) { __atomic_fetch_add(p, n, __ATOMIC_RELAXED); }

// The anchor word has four states: null (no cache yet), DBS_SHM_CREATING (one process is building
// the header), DBS_SHM_DISABLED (off for all processes), or the header's address. Callers must
// rule out the first three before following it.
void **anchor_word(void)
{
    void **slots = vshellptrs;
    return slots ? &slots[SHM_SLOT_DB_DD] : nullptr;
}

// Whether [p, p+size) lies inside a segment attached here: a damaged anchor
// must not be followed outside the area.
bool in_area(const void *p, size_t size)
{
    ShmSegmentTable *h = ShmGetNode();
    if (!h || !p)
        return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    // The table is taken to be filled from the front, so the first segment without an attach
    // address ends the search. The whole object must fit in one segment; one that straddles two is
    // refused.
    for (int i = 0; i < SHM_TABLE_ENTRIES && h->seg[i].attach; ++i) {
        auto s = reinterpret_cast<uintptr_t>(h->seg[i].attach);
        if (a >= s && a + size <= s + static_cast<uintptr_t>(h->segsize))
            return true;
    }
    return false;
}

// Checks a header found in the anchor; reports a damaged one once.
DbsShmDDCache *checked_header(void *v)
{
    auto *h = static_cast<DbsShmDDCache *>(v);
    // The range test must come first, since reading the magic number through a bad address could
    // crash the process.
    if (in_area(h, sizeof *h) && load(&h->magic) == DBS_SHM_MAGIC)
        return h;
    if (!magic_logged) {
        magic_logged = true;
        log_mesg(__FILE__, __LINE__, "SHM", 0,
                 "dbs_shm: the dictionary cache at %p has a wrong magic number; cache not used", v);
    }
    dbs_debug("\nShared DBS_DD's: wrong magic number");
    return nullptr;
}

// Multiplies by 31 and adds each byte: "ab" gives 97 * 31 + 98 = 3105, then modulo n. Unsigned
// overflow simply wraps. Processes share the tables, so all must compute the same bucket; a
// process with a different formula would miss existing entries.
unsigned bucket(const char *key, unsigned n)
{
    unsigned h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p)
        h = h * 31 + *p;
    return h % n;
}

// Needs no lock: an entry is complete before it is reachable and is never unlinked. A miss may be
// out of date a moment later, which is why writers search again once they hold the data lock. A
// table not yet created counts as a miss.
DbsShmHashEntry *hash_find(DbsShmHashEntry **table, unsigned n, const char *key)
{
    if (!table)
        return nullptr;
    for (DbsShmHashEntry *e = load(&table[bucket(key, n)]); e; e = load(&e->link))
        if (std::strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

// Links a complete entry at the head of its chain; the caller holds the data lock.
void hash_link(DbsShmHashEntry **table, unsigned n, DbsShmHashEntry *e)
{
    DbsShmHashEntry **head = &table[bucket(e->key, n)];
    // The link must be set before the head is stored. Readers then see either the old chain or the
    // new one, and a process that dies between the two steps leaves the old chain intact.
    e->link = load(head);
    store(head, e);
}

// Cuts the name to eight characters and lowers only the first one, so "ABcd" becomes "aBcd". An
// empty name stays empty.
void lower_name(char *out, size_t size, const char *table)
{
    std::snprintf(out, size, "%.8s", table);
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
}

// The company is reduced to at most three digits so that the key fits its 12 bytes: 1234 becomes
// 234. The cast to unsigned keeps a negative number from producing a minus sign. Save and lookup
// must both build their keys here, or they would not match.
void make_key(char *key, const char *table, int company)
{
    char name[9];
    std::snprintf(name, sizeof name, "%.8s", table);
    std::snprintf(key, 12, FMT_HASH_DD_KEY, name, static_cast<int>(static_cast<unsigned>(company) % 1000u));
}

// Stored dictionaries are keyed by physical company, so logical companies that map to the same
// physical one share a single stored copy.
int physical_of(const char *table, int logical)
{
    char lower[9];
    lower_name(lower, sizeof lower, table);
    return compnrLogicToPhysic(compnrGetCompnrData(lower), logical);
}

// The invalidation hash hangs off the header and not off a directory, so one entry hides the table
// for every attach line and every company.
bool is_invalidated(const char *table)
{
    DbsShmDDCache *h = shm_dbs_info;
    return h && hash_find(load(&h->inval_hash), DBS_SHM_INVAL_BUCKETS, table) != nullptr;
}

// The handler is installed only around this one request and removed straight after, so that other
// users of shm_brk in the process do not inherit it.
void *brk_checked(size_t bytes)
{
    SetShmBrkErrHandler(ShmBrkErrorHandler);
    void *p = shm_brk(bytes);
    SetShmBrkErrHandler(nullptr);
    return p;
}

// A count of zero still asks for one element. The memory is not cleared here, so callers must set
// every field or clear it themselves.
template <class T> T *shm_new(size_t n) { return static_cast<T *>(GetShmMem(sizeof(T) * (n ? n : 1))); }

// Memory of the invalidation table: a full cache must still learn that a
// table changed, or a stale dictionary would go on being found.
void *inval_mem(size_t bytes)
{
    // The fallback goes past the configured limit and is not added to allocs or alloc_bytes. A
    // null for any reason other than a full cache is passed on. A first refusal by GetShmMem marks
    // the cache full, so that same request already gets the fallback.
    if (void *p = GetShmMem(bytes))
        return p;
    return ShmCacheFull() ? brk_checked(bytes) : nullptr;
}

bool audit(void) { return dbs_is_audit_server() != 0; }

}  // namespace

// Forgets only what this process knows; the anchor and the header stay as they are, and the next
// use attaches again. call_bytes needs no reset because each save zeroes it.
void dbs_shm_reset_process(void)
{
    shm_dbs_info = nullptr;
    shm_dbs_desc = nullptr;
    first_call = true;
    mess_is_logged = recur = wait_logged = magic_logged = false;
    firsttime = true;
}

int ShmBrkErrorHandler(void)
{
    static bool reported = false;
    // Reported once in the life of the process; dbs_shm_reset_process does not bring the message
    // back.
    if (!reported) {
        reported = true;
        log_mesg(__FILE__, __LINE__, "SHM", 0, "dbs_shm: non_fatal: no more shared memory available");
    }
    return 1;
}

// ---------------------------------------------------------------- the data lock

int dbs_lock_shm_data(void)
{
    // The lock needs an attached header, so shm_dbs_info must be set before the call. It is not
    // recursive: a caller that already holds it would find its own pid and treat it as stale.
    DbsShmDDCache *h = shm_dbs_info;
    if (!h)
        return -1;
    const int32_t me = static_cast<int32_t>(getpid());
    int waits = 0;
    for (;;) {
        // Polls without taking the general shared-memory lock, so waiters do not hold up its other
        // users. After 10 polls of 20 ms, about 200 ms, the owner is checked for being alive.
        if (load(&h->owner) && waits < 10) {
            al_msleep(20);
            ++waits;
            continue;
        }
        // The owner word goes from zero to a pid only under this lock, so two waiters that both
        // saw it free cannot both take it.
        if (!lock_shm())
            return -1;
        int32_t owner = load(&h->owner);
        if (owner && waits >= 10) {
            // We hold no data lock while waiting, so our own pid is a stale
            // word of a dead process that had it before.
            if (owner == me || (kill(owner, 0) == -1 && errno == ESRCH)) {
                dbs_debug("\nShared DBS_DD's: lock of dead process %d taken over", owner);
                // The owner may release the word at any moment without the general lock, so it is
                // cleared only if it still holds the pid that was tested.
                __atomic_compare_exchange_n(&h->owner, &owner, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
            }
            // If the owner turns out to be alive, a new round of polls starts before it is tested
            // again.
            waits = 0;
            owner = load(&h->owner);
        }
        if (owner == 0) {
            store(&h->owner, me);
            unlock_shm();
            return 0;
        }
        unlock_shm();
        al_msleep(20);
    }
}

void dbs_unlock_shm_data(void)
{
    // Clears the word without looking at who owns it, so only the holder may call this. The
    // release store makes the holder's changes visible to the next owner.
    if (DbsShmDDCache *h = shm_dbs_info)
        store(&h->owner, 0);
}

// ---------------------------------------------------------------- memory

int ShmCacheFull(void)
{
    DbsShmDDCache *h = shm_dbs_info;
    // The full mark is a count of refusals that nothing here lowers, so one refusal stops further
    // GetShmMem allocations for all processes using this header.
    return h && load(&h->full) ? 1 : 0;
}

void *GetShmMem(size_t bytes)
{
    DbsShmDDCache *h = shm_dbs_info;
    if (!h || ShmCacheFull())
        return nullptr;
    uint32_t max = load(&h->max_size);
    uint32_t used = load(&h->alloc_bytes);
    // With a limit, the room is what is left of it: limit 1000 and 900 used leave 100, so a
    // request for 100 passes and one for 101 fails. When usage has passed the limit the room is 0,
    // not a wrapped huge number. Without a limit only the size of a single request is bounded.
    size_t room = max ? (max > used ? max - used : 0) : DBS_SHM_SINGLE_MAX;
    void *p = bytes <= room ? brk_checked(bytes) : nullptr;
    if (p) {
        count(&h->allocs);
        count(&h->alloc_bytes, static_cast<uint32_t>(bytes));
        call_bytes += bytes;
        return p;
    }
    // A refused size and a failed shm_brk both end here and mark the cache full, even if a smaller
    // request would still have fitted.
    __atomic_fetch_add(&h->full, 1, __ATOMIC_RELAXED);
    uint8_t reports = __atomic_add_fetch(&h->full_reports, 1, __ATOMIC_RELAXED);
    // The shared counter picks the first refusal among all processes, so that not every driver
    // prints the message; firsttime keeps this process to one.
    if (reports == 1 && firsttime) {
        firsttime = false;
        // The message is produced through dbs_errno, so the caller's value is put back afterwards:
        // a full cache must not look like a database error.
        int32_t saved = dbs_errno;
        dbs_errno = 501;
        dbs_new_message(__FILE__, __LINE__, "DD cache");
        dbs_mesg("Error is not fatal.");
        dbs_mesg("Cache size limit reached. (resource shm_max_dd_cache_size)");
        dbs_mesg("\nAllocated %d bytes. (# dbs_dd: %d)\n", static_cast<int>(load(&h->alloc_bytes)),
                 static_cast<int>(load(&h->n_dd)));
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = saved;
    }
    return nullptr;
}

char *ShmStrSave(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char *p = static_cast<char *>(GetShmMem(n));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

// ---------------------------------------------------------------- creation and usability

int dbsShmInit(void)
{
    if (shm_dbs_desc)
        return 0;
    // On failure shm_dbs_info is put back to null wherever this function had set it, so a process
    // is never left half attached by it.
    void **word = anchor_word();
    if (!word)
        return -1;
    int polls = 0;
    void *v;
    for (;;) {
        v = load(word);
        if (v == nullptr) {
            if (!lock_shm())
                return -1;
            // Another process may have claimed the word between the load and the lock; the loop
            // then starts over and handles whatever state it finds.
            if (load(word) != nullptr) {
                unlock_shm();
                continue;
            }
            // Claiming the word under the lock makes this process the only creator. The lock is
            // dropped before the allocation, and the others see the CREATING state and poll.
            store(word, DBS_SHM_CREATING);
            unlock_shm();
            auto *h = static_cast<DbsShmDDCache *>(brk_checked(sizeof(DbsShmDDCache)));
            if (h) {
                std::memset(h, 0, sizeof *h);
                // The limit comes from the resource of whichever process creates the header, and
                // later processes live with it. Zero or less is stored as 0, meaning no total
                // limit.
                h->max_size = dbs_server && dbs_server->shm_max_dd_cache_size > 0
                                  ? static_cast<uint32_t>(dbs_server->shm_max_dd_cache_size) : 0;
                h->magic = DBS_SHM_MAGIC;
            }
            // The header is published only when filled in. On failure the word must still leave
            // the CREATING state, or every other driver would wait out its full time.
            store(word, h ? static_cast<void *>(h) : DBS_SHM_DISABLED);
            continue;
        }
        if (v == DBS_SHM_CREATING) {
            // Each poll sleeps 10 ms, so polls * 10 approximates the milliseconds waited. Giving
            // up leaves the word alone, and the creator can still finish for others.
            if (polls * 10 >= DBS_SHM_CREATE_WAIT_MS) {
                if (!wait_logged) {
                    wait_logged = true;
                    log_mesg(__FILE__, __LINE__, "SHM", 0,
                             "dbs_shm: the dictionary cache is still being created after %d ms; cache not used",
                             DBS_SHM_CREATE_WAIT_MS);
                }
                return -1;
            }
            ++polls;
            al_msleep(10);
            continue;
        }
        break;
    }
    if (v == DBS_SHM_DISABLED)
        return -1;
    DbsShmDDCache *h = checked_header(v);
    if (!h)
        return -1;
    // Must be set before the lock is taken, because both dbs_lock_shm_data and GetShmMem work on
    // this pointer.
    shm_dbs_info = h;
    const char *name = dbs_server && dbs_server->attach_line ? dbs_server->attach_line : "";
    // Directories are matched on the exact attach line, so only drivers with the same line share
    // stored dictionaries.
    auto find = [&] {
        DbsShmDriverEntry *e = load(&h->first);
        while (e && std::strcmp(e->name, name) != 0)
            e = load(&e->next);
        return e;
    };
    // Entries are linked complete and never removed: an existing one needs no lock.
    if (DbsShmDriverEntry *e = find()) {
        shm_dbs_desc = e;
        return 0;
    }
    if (dbs_lock_shm_data() < 0) {
        shm_dbs_info = nullptr;
        return -1;
    }
    // Searched again under the lock, since another driver with the same attach line may have added
    // the directory in the meantime.
    DbsShmDriverEntry *e = find();
    if (!e) {
        dbs_debug("\nShared DBS_DD's: new directory for '%s'", name);
        e = shm_new<DbsShmDriverEntry>(1);
        char *text = e ? ShmStrSave(name) : nullptr;
        if (e && text) {
            // Clearing must come before the name is set. It also leaves dd_hash null, which tells
            // the first save to create the hash.
            std::memset(e, 0, sizeof *e);
            e->name = text;
            e->next = load(&h->first);
            store(&h->first, e);
        } else {
            e = nullptr;
        }
    }
    dbs_unlock_shm_data();
    if (!e) {
        shm_dbs_info = nullptr;
        return -1;
    }
    shm_dbs_desc = e;
    return 0;
}

// Returns 1 when the cache cannot be used and 0 when it can, attaching on the way if needed.
// Lookup and save rely on a 0 meaning that shm_dbs_info and shm_dbs_desc are both set.
int dbsShmNotOn(void)
{
    if (!dbs_server)
        return 1;
    DbsServer *s = dbs_server;
    for (;;) {
        void **word = anchor_word();
        if (word && load(word) != DBS_SHM_DISABLED) {
            // A negative setting turns the cache off for everyone by way of the anchor; the
            // process's own setting then becomes 0. Positive means use it, zero means leave it
            // alone.
            if (s->use_shm_info < 0) {
                store(word, DBS_SHM_DISABLED);
                dbs_debug("\nShared DBS_DD's: disable future use (all processes)");
                s->use_shm_info = 0;
            } else if (s->use_shm_info > 0) {
                // The order matters: the link to shared memory is refreshed before the anchor's
                // header is attached. Any failure sets use_shm_info to 0, so later calls do not
                // repeat the attempt.
                if (update_shm_link() != 0)
                    s->use_shm_info = 0;
                else if (!shm_dbs_desc && dbsShmInit() != 0)
                    s->use_shm_info = 0;
                else if (s->references_off)
                    s->use_shm_info = 0;
                else if (shm_dbs_desc) {
                    if (first_call && (log_level & DBSLOG_DEBUG)) {
                        first_call = false;
                        DbsShmDDCache *h = shm_dbs_info;
                        dbs_debug("\nShare database driver cache:");
                        dbs_debug("\n\tmax_cache_size   = %d", static_cast<int>(h->max_size));
                        dbs_debug("\n\tn_alloc_dd       = %d", static_cast<int>(load(&h->n_dd)));
                        dbs_debug(", # bytes = %d", static_cast<int>(load(&h->dd_bytes)));
                        dbs_debug("\n\ttotal allocs     = %d", static_cast<int>(load(&h->allocs)));
                        dbs_debug(", # bytes = %d", static_cast<int>(load(&h->alloc_bytes)));
                        dbs_debug("\n\tn_inval_dd       = %d", static_cast<int>(load(&h->n_inval)));
                        dbs_debug("\nCache efficiency:");
                        dbs_debug("\n\tdbs_dd:   Hit %d, Invalid %d, Miss %d", static_cast<int>(load(&h->hits)),
                                  static_cast<int>(load(&h->invalid)), static_cast<int>(load(&h->misses)));
                    }
                    return 0;
                }
            }
        }
        // Once the refusal has been reported, later calls return quietly and no longer try the
        // reset below.
        if (mess_is_logged)
            return 1;
        if (word && load(word) == DBS_SHM_DISABLED) {
            if (!recur && std::getenv("DBS_DD_RESET")) {
                recur = true;
                // An empty anchor lets the next dbsShmInit build a new header. recur is raised
                // first, so the loop is repeated for this reason only once.
                store(word, static_cast<void *>(nullptr));
                continue;
            }
        }
        mess_is_logged = true;
        dbs_debug("\nShared DBS_DD's: Shared memory can not be used");
        if (word && load(word) == DBS_SHM_DISABLED)
            dbs_debug(" : disabled for all processes");
        if (s->references_off)
            dbs_debug(" : client ignores all references");
        else if (s->use_shm_info <= 0)
            dbs_debug(" : resource disabled");
        return 1;
    }
}

// ---------------------------------------------------------------- copies

namespace {

// Where a deep copy goes: the cache's memory (may fail) or the process's.
struct CopyMemory {
    // May return null, and deep_copy then gives up. Memory is requested piece by piece and never
    // handed back, so an abandoned copy keeps what it already took.
    void *(*alloc)(size_t bytes);
    template <class T> T *make(size_t n) const { return static_cast<T *>(alloc(sizeof(T) * (n ? n : 1))); }
    char *save(const char *text) const
    {
        size_t n = std::strlen(text) + 1;
        char *p = make<char>(n);
        if (p)
            std::memcpy(p, text, n);
        return p;
    }
};

// A whole copy of a dictionary's leading part and every array it points to,
// each pointer into the column or combined-column array pointing to the
// copied element at the same position; the reference records lose their
// resolved dictionaries. Null when memory runs out (what was allocated stays).
DbsTableDD *deep_copy(const DbsTableDD *dd, const CopyMemory &m)
{
    auto *s = m.make<DbsTableDD>(1);
    if (!s)
        return nullptr;
    // Only the leading part travels; the process fields behind it stay zero.
    std::memcpy(static_cast<void *>(s), dd, offsetof(DbsTableDD, copy_word));
    // The chain link and the key belong to the source's own hash; dbsCopyShmToDbsDD makes a new
    // key for its copy.
    s->hash_link = nullptr;
    s->key[0] = 0;
    DbsColumn *cols = nullptr;
    if (dd->columns) {
        cols = m.make<DbsColumn>(dd->column_count + 1u);
        if (!cols)
            return nullptr;
        std::memcpy(static_cast<void *>(cols), dd->columns, sizeof(DbsColumn) * dd->column_count);
        // After the raw copy dbms_name would still point into the source. If it pointed to the
        // column's own name or buffer, it is turned to the same member of the copy; a null becomes
        // the name; any other text is duplicated.
        for (int i = 0; i < dd->column_count; ++i) {
            const DbsColumn &o = dd->columns[i];
            if (o.dbms_name == o.name || !o.dbms_name)
                cols[i].dbms_name = cols[i].name;
            else if (o.dbms_name == o.dbms_name_buf)
                cols[i].dbms_name = cols[i].dbms_name_buf;
            else if (!(cols[i].dbms_name = m.save(o.dbms_name)))
                return nullptr;
        }
    }
    s->columns = cols;
    // Translates by position: a pointer to dd->columns[3] becomes cols + 3. Null, or a pointer
    // outside the source array, becomes null, so no address of the source gets through.
    auto col = [&](const DbsColumn *c) -> DbsColumn * {
        return c && cols && c >= dd->columns && c < dd->columns + dd->column_count ? cols + (c - dd->columns) : nullptr;
    };
    // Returns false only when memory runs out. A missing list is a success with a null result, so
    // callers need not test for it.
    auto col_list = [&](DbsColumn *const *list, int n, DbsColumn ***out) {
        *out = nullptr;
        if (!list)
            return true;
        DbsColumn **p = m.make<DbsColumn *>(n + 1u);
        if (!p)
            return false;
        for (int i = 0; i < n; ++i)
            p[i] = col(list[i]);
        *out = p;
        return true;
    };
    if (!col_list(dd->base_columns, dd->base_count, &s->base_columns))
        return nullptr;
    DbsCombinedColumn *comb = nullptr;
    if (dd->combined) {
        comb = m.make<DbsCombinedColumn>(dd->combined_count + 1u);
        if (!comb)
            return nullptr;
        for (int i = 0; i < dd->combined_count; ++i) {
            comb[i] = dd->combined[i];
            if (!col_list(dd->combined[i].parts, dd->combined[i].part_count, &comb[i].parts))
                return nullptr;
        }
    }
    s->combined = comb;
    // Kind 2 marks a pointer into the combined columns; anything else is looked up among the plain
    // columns. The result is null when the pointer lies in neither.
    auto any = [&](const void *p, uint8_t kind) -> void * {
        if (kind == 2 && comb && p >= dd->combined && p < dd->combined + dd->combined_count)
            return comb + (static_cast<const DbsCombinedColumn *>(p) - dd->combined);
        return col(static_cast<const DbsColumn *>(p));
    };
    s->refcntd = col(dd->refcntd);
    s->refcntu = col(dd->refcntu);
    if (dd->indexes) {
        auto *x = m.make<DbsIndex>(dd->index_count + 1u);
        if (!x)
            return nullptr;
        for (int i = 0; i < dd->index_count; ++i) {
            x[i] = dd->indexes[i];
            if (!col_list(dd->indexes[i].parts, dd->indexes[i].part_count, &x[i].parts))
                return nullptr;
        }
        auto idxopt = dbs_server ? dbs_server->properties.idxopt_info : nullptr;
        // A second pass, so that every index's parts are already copied. The inherited key_info is
        // cleared first, because the structure assignment left it pointing into the source.
        for (int i = 0; i < dd->index_count; ++i) {
            const DbsIndex &o = dd->indexes[i];
            x[i].key_info = nullptr;
            if (!o.key_info)
                continue;
            // key_info has no type of its own: the driver's idxopt_info decides from the options
            // whether it is a DbsHashInfo. Without that function it is read as a DbsUniqueInfo.
            if (idxopt && idxopt(o.options, 0)) {
                const auto *oh = static_cast<const DbsHashInfo *>(o.key_info);
                auto *nh = m.make<DbsHashInfo>(1);
                if (!nh)
                    return nullptr;
                *nh = *oh;
                nh->hash_column = col(oh->hash_column);
                nh->hash_column2 = col(oh->hash_column2);
                nh->primary_parts = nullptr;
                if (oh->primary_parts) {
                    // When the source shares its list with the first index, the copy shares the
                    // copied list in the same way and takes no second one.
                    if (dd->index_count && oh->primary_parts == dd->indexes[0].parts)
                        nh->primary_parts = x[0].parts;
                    else if (!col_list(oh->primary_parts, oh->primary_part_count, &nh->primary_parts))
                        return nullptr;
                }
                x[i].key_info = nh;
            } else {
                const auto *ou = static_cast<const DbsUniqueInfo *>(o.key_info);
                auto *nu = m.make<DbsUniqueInfo>(1);
                if (!nu)
                    return nullptr;
                nu->count = ou->count;
                if (!col_list(ou->columns, ou->count, &nu->columns))
                    return nullptr;
                x[i].key_info = nu;
            }
        }
        s->indexes = x;
    }
    if (dd->relations) {
        auto *r = m.make<DbsColumnRelation>(dd->relation_count + 1u);
        if (!r)
            return nullptr;
        for (int i = 0; i < dd->relation_count; ++i) {
            r[i].count = dd->relations[i].count;
            if (!col_list(dd->relations[i].columns, dd->relations[i].count, &r[i].columns))
                return nullptr;
        }
        s->relations = r;
    }
    if (!col_list(dd->float_columns, dd->float_count, &s->float_columns))
        return nullptr;
    if (dd->to_refs) {
        auto *t = m.make<DbsToReference>(dd->to_count + 1u);
        if (!t)
            return nullptr;
        for (int i = 0; i < dd->to_count; ++i) {
            const DbsToReference &o = dd->to_refs[i];
            t[i] = o;
            t[i].dictionary = nullptr;
            // The mask keeps bits 0 to 8 and bit 12 and drops the rest: 0xffff becomes 0x11ff, and
            // 0x0e00 becomes 0.
            t[i].flags = static_cast<uint16_t>(o.flags & 0x11ff);
            t[i].key_column = any(o.key_column, o.kind);
            if (o.table && !(t[i].table = m.save(o.table)))
                return nullptr;
        }
        s->to_refs = t;
    }
    if (dd->from_refs) {
        auto *f = m.make<DbsFromReference>(dd->from_count + 1u);
        if (!f)
            return nullptr;
        for (int i = 0; i < dd->from_count; ++i) {
            const DbsFromReference &o = dd->from_refs[i];
            f[i] = o;
            f[i].dictionary = nullptr;
            // Cleared along with the dictionary, since it would otherwise carry a pointer resolved
            // in the source over to a process where it means nothing.
            f[i].referenced_column = nullptr;
            f[i].flags = static_cast<uint16_t>(o.flags & 0x11ff);
            f[i].column = any(o.column, o.kind);
            if (o.referenced && !(f[i].referenced = m.save(o.referenced)))
                return nullptr;
        }
        s->from_refs = f;
    }
    for (int k = 0; k < 2; ++k) {
        const uint16_t *list = k ? dd->float_rest_list : dd->float_key_list;
        if (!list)
            continue;
        size_t n = 0;
        // The list has no count and ends at 0xFFFF. The end mark is copied too: for 2, 5, 0xFFFF,
        // n is 2 and three values are copied.
        while (list[n] != 0xFFFF)
            ++n;
        auto *p = m.make<uint16_t>(n + 1);
        if (!p)
            return nullptr;
        std::memcpy(p, list, sizeof(uint16_t) * (n + 1));
        (k ? s->float_rest_list : s->float_key_list) = p;
    }
    return s;
}

}  // namespace

// Null means the cache ran out of memory part way. The result is not reachable by others until the
// caller links it into a hash.
DbsTableDD *dbsCopyDbsDDToShm(const DbsTableDD *dd) { return deep_copy(dd, CopyMemory{GetShmMem}); }

DbsTableDD *dbsCopyShmToDbsDD(const DbsTableDD *stored, int company)
{
    // The process gets its own copy of every array: the reference resolution
    // writes into the reference records, and a DBMS layer may adapt the
    // columns to this company's storage, which must not change what other
    // drivers read.
    DbsTableDD *dd = deep_copy(stored, CopyMemory{dbs_dd_alloc});
    dd->mal_id = dbs_dd_mal_id();
    // Set before the company data is filled in, so the name starts as the plain table name and not
    // as a pointer taken over from the stored copy.
    dd->physical_name = dd->table;
    dbs_fill_company_data(dd, company);
    dbs_dd_make_key(dd->key, dd->table, company);
    // The DBMS layer gets a snapshot of the dictionary as it stood next to the one it may change.
    // The snapshot is shallow: both point to the same arrays.
    DbsTableDD old = *dd;
    if (dbms_dup_dd(&old, dd) < 0) {
        dbs_debug("\nDuplication error %d.", dbs_errno);
        return nullptr;
    }
    // Linked only after the DBMS layer has succeeded, so a dictionary that failed halfway is not
    // entered among the process's own.
    dbs_dd_link(dd);
    if (log_level & DBSLOG_DICT)
        dbs_log_dict(dd);
    return dd;
}

// ---------------------------------------------------------------- lookup, save, invalidation

DbsTableDD *dbsShmGetDbsDD(const char *table, int company)
{
    if (audit() || !table || dbsShmNotOn())
        return nullptr;
    DbsShmDDCache *h = shm_dbs_info;
    int32_t saved = dbs_errno;
    dbs_debug("\nSearch DBS_DD in shared memory for '%.8s%03d' ", table, company);
    // Must come before the hash search, because the outdated entry is still stored there. This
    // case has its own counter and is not counted as a miss.
    if (is_invalidated(table)) {
        dbs_debug(" - Found but invalidated ");
        count(&h->invalid);
        return nullptr;
    }
    char key[12];
    // The search uses the physical company, while the copy made from the entry below is filled in
    // for the logical company asked for.
    make_key(key, table, physical_of(table, company));
    if (DbsShmHashEntry *e = hash_find(load(&shm_dbs_desc->dd_hash), DBS_SHM_DD_BUCKETS, key)) {
        dbs_debug(" - Found ");
        if (DbsTableDD *dd = dbsCopyShmToDbsDD(static_cast<const DbsTableDD *>(e->value), company)) {
            count(&h->hits);
            return dd;
        }
        dbs_debug(" - Converting failed ");
        // A stored dictionary that cannot be converted is invalidated, so later lookups do not
        // fail on it again. dbs_errno is restored because the caller sees this as an ordinary
        // miss.
        dbsShmInvalidateDbsDD(table);
        dbs_errno = saved;
    } else {
        dbs_debug(" - Not found ");
    }
    count(&h->misses);
    return nullptr;
}

// Returns 0 both when the dictionary is stored and when there is nothing to do, and -1 when memory
// or the lock fails. An invalidated table is not stored again, since its name stays in the
// invalidation hash.
int dbsShmSaveDbsDD(DbsTableDD *dd)
{
    if (audit() || !dd || dbsShmNotOn() || ShmCacheFull() || is_invalidated(dd->table))
        return 0;
    DbsShmDDCache *h = shm_dbs_info;
    DbsShmDriverEntry *me = shm_dbs_desc;
    char key[12];
    make_key(key, dd->table, dd->physical_company);
    dbs_debug("\nStore dbs_dd in shared memory, key = '%s'", key);
    call_bytes = 0;
    if (!load(&me->dd_hash)) {
        if (dbs_lock_shm_data() < 0)
            return -1;
        // Tested again under the lock: a second table stored over the first would lose the entries
        // already linked there.
        if (!load(&me->dd_hash)) {
            auto **table = shm_new<DbsShmHashEntry *>(DBS_SHM_DD_BUCKETS);
            if (!table) {
                dbs_unlock_shm_data();
                return -1;
            }
            // Cleared before it is published, because readers take any non-null bucket for an
            // entry.
            std::memset(static_cast<void *>(table), 0, sizeof(DbsShmHashEntry *) * DBS_SHM_DD_BUCKETS);
            store(&me->dd_hash, table);
            dbs_debug(" - hash created");
        }
        dbs_unlock_shm_data();
    }
    DbsShmHashEntry **table = load(&me->dd_hash);
    if (hash_find(table, DBS_SHM_DD_BUCKETS, key))
        return 0;
    // The entry, the copy and the key are made before the data lock is taken, so the lock is held
    // only for the final search and link and not for a long copy.
    auto *e = shm_new<DbsShmHashEntry>(1);
    DbsTableDD *stored = e ? dbsCopyDbsDDToShm(dd) : nullptr;
    char *text = stored ? ShmStrSave(key) : nullptr;
    if (!text)
        return -1;
    e->link = nullptr;
    e->key = text;
    e->value = stored;
    if (dbs_lock_shm_data() < 0)
        return -1;
    // Another driver may have stored the same key during the copy. Its entry stays, and the memory
    // used for this one is not given back.
    if (hash_find(table, DBS_SHM_DD_BUCKETS, key)) {
        dbs_debug(" - not saved (already done)");
    } else {
        hash_link(table, DBS_SHM_DD_BUCKETS, e);
        count(&h->n_dd);
    }
    dbs_unlock_shm_data();
    // Counts everything this save allocated, including a newly created hash table and a copy that
    // lost the race.
    count(&h->dd_bytes, static_cast<uint32_t>(call_bytes));
    return 0;
}

int dbsShmInvalidateDbsDD(const char *table)
{
    if (audit() || !table)
        return 0;
    // Works without a directory and without dbsShmNotOn, so a process that does not use the cache
    // for lookups can still announce a change. It never creates a cache: without a header there is
    // nothing to invalidate.
    if (!shm_dbs_info) {
        void **word = anchor_word();
        void *v = word ? load(word) : nullptr;
        if (!v || v == DBS_SHM_CREATING || v == DBS_SHM_DISABLED)
            return 0;
        DbsShmDDCache *h = checked_header(v);
        if (!h)
            return 0;
        shm_dbs_info = h;
    } else if (load(&shm_dbs_info->magic) != DBS_SHM_MAGIC) {
        return 0;
    }
    DbsShmDDCache *h = shm_dbs_info;
    char name[9];
    // Only the table name is stored, cut to eight characters and without a company.
    std::snprintf(name, sizeof name, "%.8s", table);
    dbs_debug("\nInvalidate DBS_DD in shared memory. tname = '%s'", name);
    if (!load(&h->inval_hash)) {
        if (dbs_lock_shm_data() < 0)
            return -1;
        // Tested again under the lock, so that a table another process has just created, with its
        // entries, is not replaced by an empty one.
        if (!load(&h->inval_hash)) {
            auto **t = static_cast<DbsShmHashEntry **>(inval_mem(sizeof(DbsShmHashEntry *) * DBS_SHM_INVAL_BUCKETS));
            if (t) {
                std::memset(static_cast<void *>(t), 0, sizeof(DbsShmHashEntry *) * DBS_SHM_INVAL_BUCKETS);
                store(&h->inval_hash, t);
            }
        }
        dbs_unlock_shm_data();
        // Without the table the change cannot be recorded, and the caller must learn from the -1
        // that stored copies are still being found.
        if (!load(&h->inval_hash))
            return -1;
    }
    DbsShmHashEntry **t = load(&h->inval_hash);
    if (hash_find(t, DBS_SHM_INVAL_BUCKETS, name)) {
        dbs_debug(" - already invalidated before");
        return 0;
    }
    if (dbs_lock_shm_data() < 0)
        return -1;
    int rc = 0;
    // Searched again under the lock to keep the name from being entered twice. Allocating here,
    // inside the lock, also means that no memory is spent on a duplicate.
    if (!hash_find(t, DBS_SHM_INVAL_BUCKETS, name)) {
        auto *e = static_cast<DbsShmHashEntry *>(inval_mem(sizeof(DbsShmHashEntry)));
        char *text = e ? static_cast<char *>(inval_mem(std::strlen(name) + 1)) : nullptr;
        if (text) {
            std::strcpy(text, name);
            e->link = nullptr;
            e->key = text;
            // The presence of the key is the whole message, so there is no value to store.
            e->value = nullptr;
            hash_link(t, DBS_SHM_INVAL_BUCKETS, e);
            count(&h->n_inval);
            dbs_debug(" - invalidated");
        } else {
            rc = -1;
        }
    } else {
        dbs_debug(" - already invalidated before");
    }
    dbs_unlock_shm_data();
    return rc;
}
