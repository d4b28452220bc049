// Small stores of the runtime library.
//
// - SdsTable: the index of files whose contents were loaded into the
//   system-wide shared-memory area, by device, inode and base name with the
//   modification time. Its nodes are made with the store's allocation
//   function (the area's allocator) and are never freed. Because the area is
//   mapped at the same fixed addresses in every process, the links between
//   nodes are plain native pointers, valid in every attached process.
//   Orders: device nodes of one host prefix ascend by device; the pages of a
//   device ascend by inode; a page's entries ascend by inode, one per inode.
//   One loader writes, readers search without a lock of their own.
// - HandleIdTree: small integer ids mapped to addresses with an owner tag;
//   released ids are handed out again, last released first. Id 0 is reserved.
// - TaggedDataString: a flat text of named values "name,length,bytes" ended
//   by the mark "<END>,", written and read in memory.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- SdsTable

enum {
    SDS_NAME_SIZE = 32,        // base name and host prefix, with the zero byte
    SDS_PAGE_ENTRIES = 256,
};

struct SdsEntry {
    char name[SDS_NAME_SIZE];  // base name, zero-terminated
    void *value;               // the caller's value: where the contents were loaded
    uint64_t inode;
    int64_t mtime;             // modification time in seconds
};

struct SdsPage {
    SdsPage *next;             // page with higher inode numbers
    SdsPage *previous;         // page with lower inode numbers
    uint64_t highest_inode;    // inode of the last entry (empty page: the inode that made it)
    int32_t count;             // entries in use
    int32_t reserved;
    SdsEntry entries[SDS_PAGE_ENTRIES];
};

struct SdsDeviceNode {
    SdsPage *first_page;
    SdsDeviceNode *next;
    uint64_t device;
    char host_prefix[SDS_NAME_SIZE];   // name part before the first "!"; empty for local names
};

typedef void *(*SdsAllocFunction)(size_t size);
typedef void (*SdsLoopFunction)(const char *name, const struct stat *status, void *value);

SdsAllocFunction sds_set_alloc(SdsAllocFunction function);
SdsDeviceNode *sds_set_base(SdsDeviceNode *root);
void sds_get_base(SdsDeviceNode **root);
int sds_load_possible(void);
int sds_add(const char *path, const struct stat *status, void *value);
void *sds_search(const char *path, const struct stat *status);
int sds_change(const char *path, const struct stat *status, void *value);
void sds_loop(SdsLoopFunction function);

// ----------------------------------------------------------- HandleIdTree

struct HandleIdSlot {
    uintptr_t address;         // in a free slot: the next free id
    int32_t owner;
    uint32_t id;               // 0 in a free slot
};

struct HandleIdLeaf {
    HandleIdSlot slots[256];
};

struct HandleIdNode {
    int32_t level;             // 1: the children are leaves; 2 or 3: nodes
    void *children[256];
    HandleIdNode *parent;
    uint32_t prefix;           // the id bits above this node's digit
};

int haNewId(void *address, int owner, uint32_t *id);
int haIdToAdres(uint32_t id, void **address);
int haReleaseId(uint32_t id);
void haReleaseMid(int owner);

// ------------------------------------------------------- TaggedDataString

char *add_data(const char *name, const void *value, char *buffer, int length);
char *add_string(const char *name, const char *text, char *buffer);
char *get_data(const char *name, const char *data, void *value_buffer, int *length);
char *set_data_buf(const char *data);
char *get_next(char *name_buffer, const char *data, void *value_buffer, int *length);
char *get_string(void);
