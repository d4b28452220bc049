// The object directory in the shared-memory area.
//
// A hash index kept inside the area through which loaded objects, dictionary
// dumps and character sets are found again: once by resolved file path, once
// by package combination and component name. Only the loader writes; readers
// take no lock. Invariant: a node is complete before it is linked at the head
// of its bucket (release store; lookups load bucket heads and links with
// acquire), so a reader sees either the old chain or the whole new node.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds of directory of loaded files (shmGetShmType): the shared data store
// keyed by file status, or the area's object directory keyed by file name
// (SHMTYPE "static").
enum ShmDirectoryKind {
    SHM_KIND_SDS = 1,
    SHM_KIND_STATIC = 2,
};

// Kinds of directory entry.
enum ShmObjectType {
    SHM_TYPE_NONAME = -1,
    SHM_TYPE_UNKNOWN = 0,
    SHM_TYPE_PACKAGE = 1,   // "package=" line of the loader's list
    SHM_TYPE_DOMAINS = 2,   // domain-list dump
    SHM_TYPE_TABLE = 3,     // table dictionary dump
    SHM_TYPE_OBJECT = 4,    // 4GL object
    SHM_TYPE_OBJECT_R = 5,  // 4GL object whose name begins with "r"
    SHM_TYPE_ZSS = 6,       // compiled character set / text-system table
};

struct ShmObjectNode {
    char *path;             // resolved file path (copy in the area)
    char *name;             // component name (copy in the area)
    char pac[12];           // package combination, zero-terminated
    uint32_t check;         // FNV-1a of this node's key text (path, or name), for quick rejection
    void *entry;            // the loaded thing
    int32_t type;
    ShmObjectNode *next;    // next node of the same bucket
};

struct ShmObjectDirectory {
    uint32_t size;          // buckets per table (a prime); 0 while empty
    uint32_t multiplier;    // prime used by the hash
    ShmObjectNode **path_table;
    ShmObjectNode **name_table;
};

typedef void *(*ShmAllocFunc)(size_t);
typedef void (*ShmLoopFunc)(void *user, const char *path, const char *name, const char *pac,
                            void *entry, int type);

int shmDetermineObjectType(const char *line);
ShmObjectDirectory *shmInitGlobals(ShmAllocFunc alloc, void **root_slot);
ShmObjectDirectory *shmSetShmContents(void **root_slot);
long shmdictLoadNodeArrays(long list_size);
int shmAddObjectToShm(const char *pac, const char *name, const char *path, int type, void *entry);
int shmHideObjectInShm(const char *pac, const char *name, const char *path);
void *shmGetObjectByFN(const char *path);
void *shmGetObject(const char *name);
void *shmObjectIsLoaded(const char *pac, const char *name);
void *shmGetObjectByType(const char *name, int type);
void *shmGetObjectByDesc(const char *logical_name);
void *shmGetZssObject(const char *relative_path);
const char *shmGetPacComb(void);
int shmNewPackage(const char *line, char *buffer, int size);
int shmGetShmType(void);
int shmIamShmdictLoad(void);
ShmObjectDirectory *SshmLoop(ShmLoopFunc func, void *user);
void shmSetToZero(void);
void shmClearShmContents(void **root_slot);
