// File and path helpers: unique temporary files, directory creation with
// parents, path pieces, a link-based move, checksumming stream writers, line
// and block readers, a growable byte buffer, reserve descriptors, lookup of
// compiled objects and Fletcher checksums.
//
// Invariants: every function with an output size terminates its output
// (or reports failure); the temporary-file counter, the slot table and the
// static buffer of al_dirname are process-wide (single-threaded use).
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct Stream;

// Size of the buffer that make_absolute_path fills: 1023 characters and the
// zero byte.
constexpr int AL_PATH_MAX = 1024;

// --- temporary files and directories ------------------------------------
// Creates a new empty file with a unique name below dir (null: the
// temporary directory of the installation); out receives its path (at
// least 256 bytes: names of at most 255 characters). 0, or the error number.
int creat_tmp_file(const char *dir, const char *prefix, int tag, char *out);
// 0 when the directory existed, 1 when created (with parents), -1 failed.
int make_dir(const char *path);
int os_mkdir(const char *path, mode_t mode);

// --- path pieces ----------------------------------------------------------
// Directory part of path into out (at most size - 1 characters, always
// terminated); out null: a static 4096-byte buffer. Returns out.
char *al_dirname(const char *path, char *out, size_t size);
// File part: pointer into path (after a host name and '!', after the last
// slash that is not the first character).
const char *al_basename(const char *path);
char *al_basename(char *path);
// Absolute, normalised path into out (at least AL_PATH_MAX bytes): 0 or -1.
int make_absolute_path(const char *path, char *out);
int PathIsAbsolute(const char *path);
const char *FindFirstSlash(const char *text);
char *FindFirstSlash(char *text);
// The last '/' from the end down to the second character: a slash in the
// first position is not found.
const char *FindLastSlash(const char *text);
char *FindLastSlash(char *text);

// Move by hard link (same file system only): 0 or -1.
int mv(const char *source, const char *target);

// --- checksumming writers -------------------------------------------------
int write_string(Stream *stream, const char *text);
int write_short(Stream *stream, int value);
int write_long(Stream *stream, long value);
int write_blok(Stream *stream, const void *data, int count);

// --- readers --------------------------------------------------------------
char *read_str(char *buffer, int size, FILE *file);
int read_all(int fd, void *buffer, int count);

// --- growable byte buffer -------------------------------------------------
struct DynamicBuffer {
    int capacity;
    int length;
    char *data;
};
DynamicBuffer *dynbuf_create(int capacity);
void dynbuf_destroy(DynamicBuffer *buffer);
void dynbuf_reset(DynamicBuffer *buffer);
int dynbuf_add(DynamicBuffer *buffer, int byte);
int dynbuf_get_size(const DynamicBuffer *buffer);
char *dynbuf_get_buf(const DynamicBuffer *buffer);
int dynbuf_sgets(Stream *stream, DynamicBuffer *buffer);

// --- reserve descriptors --------------------------------------------------
struct SlotTable {
    int count;   // descriptors reserved by init_slots
    int *slots;  // -1 for a released slot
};
int init_slots(void);
int get_slot(void);
int get_all_slots(void);
int free_slot(void);
int free_all_slots(void);
void deinit_slots(void);
int slot_open(const char *path, int flags, mode_t mode);
int slot_close(int fd);

// --- compiled objects -----------------------------------------------------
int al_object_avail(const char *name);
int al_full_object_name(const char *name, char *out, size_t size);

// --- Fletcher checksums ---------------------------------------------------
unsigned fsum16(const void *data, size_t length);
unsigned fname_sum(const char *path);
