// Shared data store of loaded files, handle ids and tagged data strings.
// See table.h for the orders the store keeps.
#include "lib/al_1/table.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/al_1/base.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"

// =============================================================== SdsTable

// The store's records are read by every process attached to the area: their
// layout is fixed for this build (native 64-bit pointers at the area's fixed
// addresses, 64-bit device, inode and time).
static_assert(sizeof(SdsEntry) == 56);
static_assert(sizeof(SdsPage) == 32 + SDS_PAGE_ENTRIES * sizeof(SdsEntry));
static_assert(sizeof(SdsDeviceNode) == 56);

namespace {

SdsDeviceNode *sds_root = nullptr;
SdsAllocFunction sds_alloc = nullptr;

// A registered name split into its host prefix and base name; `ok` is false
// when either does not fit its 32-byte field (such a file is not shared).
struct SdsName {
    char prefix[SDS_NAME_SIZE] = "";
    const char *base = "";
    bool ok = false;
};

SdsName sds_split(const char *path)
{
    SdsName n;
    if (!path) return n;
    if (const char *bang = strchr(path, '!')) {
        size_t len = (size_t)(bang - path);
        if (len >= SDS_NAME_SIZE) return n;
        memcpy(n.prefix, path, len);
        n.prefix[len] = 0;
    }
    n.base = al_basename(path);
    n.ok = strlen(n.base) < SDS_NAME_SIZE;
    return n;
}

// Published links are read with acquire and written with release, so that a
// reader in another process never follows a link to a half-written node.
template <typename T>
inline T *sds_load(T *const &link)
{
    return std::atomic_ref<T *>(const_cast<T *&>(link)).load(std::memory_order_acquire);
}
template <typename T>
inline void sds_store(T *&link, T *value)
{
    std::atomic_ref<T *>(link).store(value, std::memory_order_release);
}

SdsDeviceNode *sds_find_device(const char *prefix, uint64_t device)
{
    for (SdsDeviceNode *d = sds_root; d; d = sds_load(d->next)) {
        if (strcmp(d->host_prefix, prefix) != 0) continue;
        if (d->device == device) return d;
        if (d->device > device) return nullptr;
    }
    return nullptr;
}

SdsPage *sds_new_page(uint64_t inode)
{
    SdsPage *p = (SdsPage *)sds_alloc(sizeof(SdsPage));
    memset(p, 0, sizeof *p);
    p->highest_inode = inode;
    return p;
}

// The device node of a file, made (with an empty first page) when absent.
SdsDeviceNode *sds_device_for_add(const char *prefix, uint64_t device, uint64_t inode)
{
    SdsDeviceNode **at = &sds_root;
    for (; *at; at = &(*at)->next) {
        SdsDeviceNode *d = *at;
        if (strcmp(d->host_prefix, prefix) != 0) continue;
        if (d->device == device) return d;
        if (d->device > device) break;   // the new node goes in front of this one
    }
    SdsDeviceNode *n = (SdsDeviceNode *)sds_alloc(sizeof(SdsDeviceNode));
    memset(n, 0, sizeof *n);
    n->first_page = sds_new_page(inode);
    n->device = device;
    strcpy(n->host_prefix, prefix);
    n->next = *at;
    sds_store(*at, n);
    return n;
}

SdsPage *sds_choose_page(SdsDeviceNode *d, uint64_t inode, bool fall_back_to_last)
{
    SdsPage *p = sds_load(d->first_page);
    for (;;) {
        if (p->highest_inode >= inode) return p;
        SdsPage *next = sds_load(p->next);
        if (!next) return fall_back_to_last ? p : nullptr;
        p = next;
    }
}

inline void sds_fix_highest(SdsPage *p)
{
    if (p->count > 0) p->highest_inode = p->entries[p->count - 1].inode;
}

// Puts the entry into a page that has room: 1 added, -1 same file already
// there; a different file under the same inode takes that entry over.
int sds_insert(SdsPage *p, const char *base, void *value, uint64_t inode, int64_t mtime)
{
    int i = 0;
    while (i < p->count && p->entries[i].inode < inode) ++i;
    SdsEntry *e = &p->entries[i];
    if (i < p->count && e->inode == inode) {
        if (strcmp(e->name, base) == 0) return -1;
        strcpy(e->name, base);
        e->value = value;
        e->mtime = mtime;
        return 1;
    }
    memmove(e + 1, e, sizeof(SdsEntry) * (size_t)(p->count - i));
    memset(e, 0, sizeof *e);
    strcpy(e->name, base);
    e->value = value;
    e->inode = inode;
    e->mtime = mtime;
    ++p->count;
    sds_fix_highest(p);
    return 1;
}

// Makes room around a full page by moving entries to a neighbour; returns the
// page the new inode must go to.
SdsPage *sds_spill(SdsDeviceNode *d, SdsPage *full, uint64_t inode)
{
    for (;;) {
        SdsPage *prev = full->previous, *next = full->next;
        if (prev && prev->count <= SDS_PAGE_ENTRIES - 2) {
            if (inode < full->entries[0].inode) return prev;
            int k = SDS_PAGE_ENTRIES - (full->count + prev->count) / 2;
            memcpy(&prev->entries[prev->count], &full->entries[0], sizeof(SdsEntry) * (size_t)k);
            prev->count += k;
            sds_fix_highest(prev);
            memmove(&full->entries[0], &full->entries[k], sizeof(SdsEntry) * (size_t)(full->count - k));
            full->count -= k;
            return inode <= prev->highest_inode ? prev : full;
        }
        if (next && next->count <= SDS_PAGE_ENTRIES - 2) {
            if (inode > full->highest_inode) return next;
            int k = SDS_PAGE_ENTRIES - (full->count + next->count) / 2;
            memmove(&next->entries[k], &next->entries[0], sizeof(SdsEntry) * (size_t)next->count);
            memcpy(&next->entries[0], &full->entries[full->count - k], sizeof(SdsEntry) * (size_t)k);
            next->count += k;
            sds_fix_highest(next);
            full->count -= k;
            sds_fix_highest(full);
            return inode > full->highest_inode ? next : full;
        }
        // Neither neighbour has room: a new empty page beside the full one.
        SdsPage *p = sds_new_page(inode);
        if (inode > full->highest_inode) {
            p->previous = full;
            p->next = next;
            if (next) next->previous = p;
            sds_store(full->next, p);
        } else {
            p->next = full;
            p->previous = prev;
            full->previous = p;
            if (prev)
                sds_store(prev->next, p);
            else
                sds_store(d->first_page, p);
        }
    }
}

// The link must be usable before every operation: other processes may have
// added segments that hold nodes of the store.
inline bool sds_link_usable() { return al_shm_hooks()->update_link() == 0; }

SdsEntry *sds_lookup(const char *path, const struct stat *status, SdsName *name)
{
    *name = sds_split(path);
    if (!name->ok || !status) return nullptr;
    SdsDeviceNode *d = sds_find_device(name->prefix, (uint64_t)status->st_dev);
    if (!d) return nullptr;
    SdsPage *p = sds_choose_page(d, (uint64_t)status->st_ino, false);
    if (!p) return nullptr;
    int low = 0, high = p->count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        SdsEntry *e = &p->entries[mid];
        if (e->inode == (uint64_t)status->st_ino) return e;
        if (e->inode < (uint64_t)status->st_ino)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

}  // namespace

SdsAllocFunction sds_set_alloc(SdsAllocFunction function) { return sds_alloc = function; }

SdsDeviceNode *sds_set_base(SdsDeviceNode *root) { return sds_root = root; }

void sds_get_base(SdsDeviceNode **root) { *root = sds_root; }

int sds_load_possible(void) { return sds_alloc != nullptr; }

int sds_add(const char *path, const struct stat *status, void *value)
{
    if (!sds_alloc || !sds_link_usable()) return 0;
    SdsName name = sds_split(path);
    if (!name.ok || !status) return 0;
    uint64_t inode = (uint64_t)status->st_ino;
    SdsDeviceNode *d = sds_device_for_add(name.prefix, (uint64_t)status->st_dev, inode);
    SdsPage *p = sds_choose_page(d, inode, true);
    if (p->count >= SDS_PAGE_ENTRIES) p = sds_spill(d, p, inode);
    return sds_insert(p, name.base, value, inode, (int64_t)status->st_mtime);
}

void *sds_search(const char *path, const struct stat *status)
{
    if (!sds_link_usable()) return nullptr;
    SdsName name;
    SdsEntry *e = sds_lookup(path, status, &name);
    if (!e || strcmp(e->name, name.base) != 0 || e->mtime != (int64_t)status->st_mtime) return nullptr;
    return e->value;
}

int sds_change(const char *path, const struct stat *status, void *value)
{
    if (!sds_alloc || !sds_link_usable()) return 0;
    SdsName name;
    SdsEntry *e = sds_lookup(path, status, &name);
    if (!e || strcmp(e->name, name.base) != 0) return -1;
    e->value = value;
    e->mtime = (int64_t)status->st_mtime;
    return 0;
}

void sds_loop(SdsLoopFunction function)
{
    al_shm_hooks()->update_link();
    if (!function) return;
    for (SdsDeviceNode *d = sds_root; d; d = sds_load(d->next)) {
        for (SdsPage *p = sds_load(d->first_page); p; p = sds_load(p->next)) {
            for (int i = 0; i < p->count; ++i) {
                const SdsEntry &e = p->entries[i];
                char name[2 * SDS_NAME_SIZE + 1];
                if (d->host_prefix[0])
                    snprintf(name, sizeof name, "%s!%s", d->host_prefix, e.name);
                else
                    snprintf(name, sizeof name, "%s", e.name);
                struct stat st;
                memset(&st, 0, sizeof st);
                st.st_dev = (dev_t)d->device;
                st.st_ino = (ino_t)e.inode;
                st.st_mtime = (time_t)e.mtime;
                function(name, &st, e.value);
            }
        }
    }
}

// =========================================================== HandleIdTree

namespace {

HandleIdNode *ha_root = nullptr;
HandleIdNode *ha_last_node = nullptr;
uint32_t ha_free_count = 0;
uint32_t ha_first_free = 0;

constexpr int kHaAlloc = MAL_FLAG_BASE | MAL_FLAG_ZERO;

HandleIdNode *ha_new_node(int level, HandleIdNode *parent, uint32_t prefix)
{
    HandleIdNode *n = (HandleIdNode *)mal_allocater((long)sizeof(HandleIdNode), kHaAlloc, 0);
    if (!n) return nullptr;
    n->level = level;
    n->parent = parent;
    n->prefix = prefix;
    return n;
}

// Bits of an id below a node of `level` and of its children: the node's
// digit is bits 8*level .. 8*level+7.
inline uint32_t ha_child_prefix(const HandleIdNode *n, int index)
{
    return n->prefix | ((uint32_t)index << (8 * n->level));
}

// A new leaf under level-1 node n at child i: its 256 ids become free, the
// lowest first.
bool ha_new_leaf(HandleIdNode *n, int index)
{
    HandleIdLeaf *leaf = (HandleIdLeaf *)mal_allocater((long)sizeof(HandleIdLeaf), kHaAlloc, 0);
    if (!leaf) return false;
    uint32_t base = ha_child_prefix(n, index);
    for (int s = 0; s < 256; ++s) leaf->slots[s].address = s < 255 ? base | (uint32_t)(s + 1) : ha_first_free;
    n->children[index] = leaf;
    ha_first_free = base;
    ha_free_count += 256;
    return true;
}

inline int ha_first_empty_child(const HandleIdNode *n)
{
    for (int i = 0; i < 256; ++i)
        if (!n->children[i]) return i;
    return -1;
}

// Grows the tree by one leaf, climbing from the last created node.
bool ha_grow()
{
    HandleIdNode *n = ha_last_node;
    int index = ha_first_empty_child(n);
    while (index < 0) {
        if (n->parent) {
            n = n->parent;
        } else {
            if (n->level >= 3) return false;   // every id of 32 bits is in use
            HandleIdNode *root = ha_new_node(n->level + 1, nullptr, 0);
            if (!root) return false;
            root->children[0] = n;
            n->parent = root;
            ha_root = root;
            n = root;
        }
        index = ha_first_empty_child(n);
    }
    while (n->level > 1) {
        HandleIdNode *child = ha_new_node(n->level - 1, n, ha_child_prefix(n, index));
        if (!child) return false;
        n->children[index] = child;
        ha_last_node = n = child;
        index = 0;
    }
    return ha_new_leaf(n, index);
}

// The slot of an id, or null when no leaf holds it.
HandleIdSlot *ha_slot(uint32_t id)
{
    HandleIdNode *n = ha_root;
    if (!n) return nullptr;
    if (n->level < 3 && (id >> (8 * (n->level + 1))) != 0) return nullptr;
    for (;;) {
        void *child = n->children[(id >> (8 * n->level)) & 0xff];
        if (!child) return nullptr;
        if (n->level == 1) return &((HandleIdLeaf *)child)->slots[id & 0xff];
        n = (HandleIdNode *)child;
    }
}

void ha_free_slot(HandleIdSlot *s)
{
    uint32_t id = s->id;
    s->address = ha_first_free;
    s->owner = 0;
    s->id = 0;
    ha_first_free = id;
    ++ha_free_count;
}

void ha_release_owner(HandleIdNode *n, int owner)
{
    for (int i = 0; i < 256 && n->children[i]; ++i) {
        if (n->level > 1) {
            ha_release_owner((HandleIdNode *)n->children[i], owner);
            continue;
        }
        HandleIdLeaf *leaf = (HandleIdLeaf *)n->children[i];
        for (int s = 255; s >= 0; --s)
            if (leaf->slots[s].id != 0 && leaf->slots[s].owner == owner) ha_free_slot(&leaf->slots[s]);
    }
}

}  // namespace

int haNewId(void *address, int owner, uint32_t *id)
{
    if (!ha_root) {
        HandleIdNode *root = ha_new_node(1, nullptr, 0);
        if (!root) return -1;
        ha_root = ha_last_node = root;
        if (!ha_new_leaf(root, 0)) return -1;
        // Id 0 is taken for good, so that 0 is never a handle.
        HandleIdSlot *zero = ha_slot(0);
        ha_first_free = (uint32_t)zero->address;
        --ha_free_count;
        zero->address = 1;
        zero->owner = 0;
        zero->id = 0;
    }
    if (ha_free_count == 0 && !ha_grow()) return -1;
    uint32_t taken = ha_first_free;
    HandleIdSlot *s = ha_slot(taken);
    ha_first_free = (uint32_t)s->address;
    --ha_free_count;
    s->address = (uintptr_t)address;
    s->owner = owner;
    s->id = taken;
    *id = taken;
    return 0;
}

int haIdToAdres(uint32_t id, void **address)
{
    HandleIdSlot *s = ha_slot(id);
    if (!s || s->id != id) return -1;   // a free slot holds id 0; id 0 itself stays used
    *address = (void *)s->address;
    return 0;
}

int haReleaseId(uint32_t id)
{
    if (id == 0) return -1;
    HandleIdSlot *s = ha_slot(id);
    if (!s || s->id != id) return -1;
    ha_free_slot(s);
    return 0;
}

void haReleaseMid(int owner)
{
    if (owner == 0 || !ha_root) return;
    ha_release_owner(ha_root, owner);
}

// ======================================================= TaggedDataString

namespace {

constexpr std::string_view kEndMark = "<END>,";
constexpr size_t kNameMax = 255;     // longest name a reader accepts
constexpr size_t kDigitsMax = 15;    // longest length text a reader accepts

const char *tds_position = nullptr;

// One item as it stands in the data; `valid` is false at the end mark and
// for malformed items (which end the reading as the end mark does).
struct TdsItem {
    std::string_view name;
    int length = 0;
    const char *value = nullptr;
    const char *after = nullptr;
    bool valid = false;
};

TdsItem tds_parse(const char *p)
{
    TdsItem it;
    if (!p || strncmp(p, kEndMark.data(), kEndMark.size()) == 0) return it;   // stops at a zero byte
    const char *comma = p;
    while (*comma && *comma != ',' && (size_t)(comma - p) < kNameMax) ++comma;
    if (*comma != ',') return it;
    const char *digits = comma + 1, *q = digits;
    long length = 0;
    while (*q >= '0' && *q <= '9' && (size_t)(q - digits) < kDigitsMax) length = length * 10 + (*q++ - '0');
    if (q == digits || *q != ',' || length > INT32_MAX) return it;
    it.name = std::string_view(p, (size_t)(comma - p));
    it.length = (int)length;
    it.value = q + 1;
    it.after = it.value + length;
    it.valid = true;
    return it;
}

char *tds_end_mark(char *buffer)
{
    memcpy(buffer, kEndMark.data(), kEndMark.size());
    return buffer + kEndMark.size();
}

}  // namespace

char *add_data(const char *name, const void *value, char *buffer, int length)
{
    if (!name) return tds_end_mark(buffer);
    if (length < 0) length = 0;
    size_t n = strlen(name);
    memcpy(buffer, name, n);
    buffer += n;
    *buffer++ = ',';
    char digits[24];
    int d = snprintf(digits, sizeof digits, "%d,", length);
    memcpy(buffer, digits, (size_t)d);
    buffer += d;
    if (length > 0) memcpy(buffer, value, (size_t)length);
    return buffer + length;
}

char *add_string(const char *name, const char *text, char *buffer)
{
    if (!name) return tds_end_mark(buffer);
    if (!text) text = "";
    return add_data(name, text, buffer, (int)strlen(text) + 1);
}

char *get_data(const char *name, const char *data, void *value_buffer, int *length)
{
    if (length) *length = 0;
    if (!name) return nullptr;
    for (TdsItem it = tds_parse(data); it.valid; it = tds_parse(it.after)) {
        if (it.name != name) continue;
        if (it.length == 0) return nullptr;
        if (length) *length = it.length;
        if (value_buffer) memcpy(value_buffer, it.value, (size_t)it.length);
        return (char *)it.value;
    }
    return nullptr;
}

char *set_data_buf(const char *data) { return (char *)(tds_position = data); }

char *get_next(char *name_buffer, const char *data, void *value_buffer, int *length)
{
    if (!name_buffer) return set_data_buf(data);
    TdsItem it = tds_parse(tds_position);
    if (!it.valid) return nullptr;
    memcpy(name_buffer, it.name.data(), it.name.size());
    name_buffer[it.name.size()] = 0;
    if (length) *length = it.length;
    if (value_buffer) memcpy(value_buffer, it.value, (size_t)it.length);
    tds_position = it.after;
    return (char *)it.value;
}

char *get_string(void)
{
    tds_position = nullptr;
    return nullptr;
}
