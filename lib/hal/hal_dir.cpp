// Directory handles of the host layer: a table of 64 slots, each the head of
// a list of entries read at open time plus a reading position.
//
// Invariants: a handle is a slot number; a slot is free while its list is
// empty (so an empty directory leaves its slot free). Nodes that the layer
// allocated itself are freed by HAL_closedir; nodes from a caller's
// allocation function belong to the caller.
#include "lib/hal/hal.h"
#include "headers/vse_assert.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct HalDirSlot {
    HalDirNode *head = nullptr;
    HalDirNode *tail = nullptr;
    HalDirNode *pos = nullptr;
    bool own_memory = false;  // nodes came from the allocator, not the caller
};

// What reading a directory yields before the entries go into a slot.
struct RawEntry {
    std::string name;
    uint32_t type;
    int access;
    int64_t size;
};

}  // namespace

static HalDirSlot hal_dirs[HAL_MAXDIRS];

static int hal_free_slot(void)
{
    for (int i = 0; i < HAL_MAXDIRS; i++)
        if (!hal_dirs[i].head)
            return i;
    return -1;
}

static void hal_release_slot(int handle)
{
    HalDirSlot &slot = hal_dirs[handle];
    if (slot.own_memory) {
        for (HalDirNode *n = slot.head; n;) {
            HalDirNode *next = n->next;
            hal_services()->release(n);
            n = next;
        }
    }
    slot = HalDirSlot{};
}

static int hal_append(int handle, HalAllocFn allocate, const RawEntry &e)
{
    VSE_ASSERT(handle >= 0 && handle < HAL_MAXDIRS);
    size_t len = e.name.size();
    size_t need = sizeof(HalDirNode) + len + 1;
    HalDirNode *node = static_cast<HalDirNode *>(
        allocate ? allocate(need) : hal_services()->allocate(need));
    if (!node) {
        errno = ENOMEM;
        return -1;
    }
    std::memset(node, 0, sizeof(HalDirNode));
    char *name = reinterpret_cast<char *>(node + 1);
    std::memcpy(name, e.name.data(), len);
    name[len] = '\0';
    node->entry.type = e.type;
    node->entry.namelen = static_cast<int>(len);
    node->entry.access = e.access;
    node->entry.size = e.size;
    node->entry.name = name;
    HalDirSlot &slot = hal_dirs[handle];
    if (!slot.head) {
        slot.head = node;
        slot.own_memory = allocate == nullptr;
    } else {
        slot.tail->next = node;
    }
    slot.tail = node;
    slot.pos = slot.head;
    return 0;
}

// Access bits for the real user and group; supplementary groups are not
// considered here.
static int hal_access_bits(const struct stat &st)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    int bits = 0;
    static const struct { mode_t other, owner, group; int bit; } perms[] = {
        {S_IROTH, S_IRUSR, S_IRGRP, HAL_READ},
        {S_IWOTH, S_IWUSR, S_IWGRP, HAL_WRITE},
        {S_IXOTH, S_IXUSR, S_IXGRP, HAL_EXEC},
    };
    for (const auto &p : perms) {
        if ((st.st_mode & p.other) || ((st.st_mode & p.owner) && st.st_uid == uid) ||
            ((st.st_mode & p.group) && st.st_gid == gid))
            bits |= p.bit;
    }
    return bits;
}

static uint32_t hal_type(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return HAL_DIR;
    if (S_ISREG(st.st_mode))
        return HAL_FILE;
    if (S_ISLNK(st.st_mode))
        return HAL_LINK;
    return HAL_OTHER;
}

// Reads one directory into out. -ENOENT when it cannot be opened.
static int hal_read_directory(const char *path, int mask, std::vector<RawEntry> &out)
{
    if (std::strcmp(path, "\\\\.") == 0) {
        // The platform's list of roots: there is only one.
        struct stat st;
        if (stat("/", &st) != 0)
            return -ENOENT;
        out.push_back({"/", HAL_DIR, hal_access_bits(st), 0});
        return 0;
    }
    DIR *dir = opendir(path);
    if (!dir)
        return -ENOENT;
    std::string base = path;
    if (!base.empty() && base.back() != '/')
        base += '/';
    while (struct dirent *d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        std::string full = base + d->d_name;
        struct stat st;
        int rc = (mask & HAL_LINK) ? lstat(full.c_str(), &st) : stat(full.c_str(), &st);
        if (rc != 0)
            continue;  // status unreadable: left out
        uint32_t type = hal_type(st);
        if (mask && !(type & static_cast<uint32_t>(mask)))
            continue;
        int64_t size = type == HAL_FILE ? static_cast<int64_t>(st.st_size) : 0;
        out.push_back({d->d_name, type, hal_access_bits(st), size});
    }
    closedir(dir);
    return 0;
}

static int _HAL_opendir(const char *path, HalAllocFn allocate, int mask)
{
    int handle = hal_free_slot();
    if (handle < 0) {
        errno = EMFILE;
        return -1;
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::vector<RawEntry> entries;
    int rc = hal_read_directory(path, mask, entries);
    if (rc < 0)
        return rc;
    for (const RawEntry &e : entries) {
        if (hal_append(handle, allocate, e) != 0) {
            hal_release_slot(handle);
            return -1;
        }
    }
    return handle;
}

int HAL_opendir(const char *path, HalAllocFn allocate)
{
    return _HAL_opendir(path, allocate, HAL_DEFAULT_MASK);
}

int HAL_opendirExt(const char *path, HalAllocFn allocate, int mask)
{
    return _HAL_opendir(path, allocate, mask);
}

// A folder on the path from the tree's root down to the one being read,
// by device and inode: a link back to one of them is listed but not
// descended, or a link loop would repeat the tree until the depth limit
// (256 levels) and exhaust the memory long before.
struct HalFolderId {
    dev_t dev;
    ino_t ino;
};

static bool hal_folder_id(const std::string &path, HalFolderId *id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// Depth-first: each directory entry is followed by its own contents, down to
// `depth` levels (level 1 is the directory itself). `path` holds the folders
// from the root down to `dir`.
static int hal_walk(const std::string &dir, int mask, int level, int depth,
                    std::vector<HalFolderId> &path, std::vector<RawEntry> &out)
{
    std::vector<RawEntry> entries;
    int rc = hal_read_directory(dir.c_str(), mask, entries);
    if (rc < 0)
        return rc;
    bool sep = !dir.empty() && dir.back() != '/' && dir.back() != '\\';
    for (RawEntry &e : entries) {
        e.name = dir + (sep ? "/" : "") + e.name;
        bool descend = e.type == HAL_DIR && level < depth;
        std::string sub = e.name;
        out.push_back(std::move(e));
        if (!descend)
            continue;
        HalFolderId id;
        if (!hal_folder_id(sub, &id))
            continue;
        bool on_path = false;
        for (const HalFolderId &f : path)
            on_path = on_path || (f.dev == id.dev && f.ino == id.ino);
        if (on_path)
            continue;
        path.push_back(id);
        hal_walk(sub, mask, level + 1, depth, path, out);  // an unreadable subdirectory adds nothing
        path.pop_back();
    }
    return 0;
}

int HAL_opentreeExt(const char *path, HalAllocFn allocate, int depth, int mask)
{
    if (depth == 0)
        depth = HAL_MAXDEPTH;
    if (depth < 0 || depth > HAL_MAXDEPTH || !path) {
        errno = EINVAL;
        return -1;
    }
    int handle = hal_free_slot();
    if (handle < 0) {
        errno = EMFILE;
        return -1;
    }
    std::vector<RawEntry> entries;
    std::vector<HalFolderId> folders;
    HalFolderId root;
    if (hal_folder_id(path, &root))
        folders.push_back(root);
    int rc = hal_walk(path, mask, 1, depth, folders, entries);
    if (rc < 0)
        return rc;
    for (const RawEntry &e : entries) {
        if (hal_append(handle, allocate, e) != 0) {
            hal_release_slot(handle);
            return -1;
        }
    }
    return handle;
}

int HAL_opentree(const char *path, HalAllocFn allocate, int depth)
{
    return HAL_opentreeExt(path, allocate, depth, HAL_DEFAULT_MASK);
}

HalDirEntry *HAL_readdir(int handle, int mask)
{
    if (mask < 0 || mask > 14) {
        errno = EINVAL;
        return nullptr;
    }
    if (handle < 0 || handle >= HAL_MAXDIRS || !hal_dirs[handle].head)
        return nullptr;
    HalDirSlot &slot = hal_dirs[handle];
    while (slot.pos) {
        HalDirNode *n = slot.pos;
        slot.pos = n->next;
        if (!mask || (n->entry.type & static_cast<uint32_t>(mask)))
            return &n->entry;
    }
    return nullptr;
}

int HAL_rewinddir(int handle)
{
    if (handle < 0 || handle >= HAL_MAXDIRS || !hal_dirs[handle].head)
        return -ESRCH;
    hal_dirs[handle].pos = hal_dirs[handle].head;
    return 0;
}

int HAL_closedir(int handle)
{
    if (handle < 0 || handle >= HAL_MAXDIRS)
        return -ESRCH;
    hal_release_slot(handle);
    return 0;
}
