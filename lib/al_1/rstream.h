// Remote file streams and file operations by path: a path "host!file" (or
// ":user:passwd:vse@host!file") names a file on another host; its Stream's
// four operations and every by-path operation (stat, chmod, chown, mkdir,
// rmdir, remove, access, locks, directories, copy, move) become requests of
// the remote file protocol to that host's remote file server, over a pair of
// streams attached once per host and user and kept. Local paths go to the
// host layer.
//
// Invariants: one request at a time per server connection; every request
// is flushed and its whole reply read before the next. Wire integers are
// 16 and 32 bits: a value that does not fit gives EOVERFLOW, never a cut
// value. An operation on a remote stream without server fails with EBADF.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "lib/al_1/stream.h"

// Request codes of the remote file protocol.
enum RemoteFileRequestCode : int {
    RF_OPEN = 100,
    RF_CLOSE = 101,
    RF_READ = 102,
    RF_WRITE = 103,
    RF_LSEEK = 104,
    RF_ACCESS = 105,
    RF_MKDIR = 106,
    RF_STAT = 107,
    RF_FSTAT = 108,
    RF_REMOVE = 109,
    RF_MAKE_PARENT = 110,
    RF_LOCK = 111,
    RF_UNLOCK = 112,
    RF_ISLOCKED = 113,
    RF_CHMOD = 115,
    RF_MOVE = 116,
    RF_RMDIR = 117,
    RF_REMOVE2 = 118,
    RF_CHOWN = 119,
    RF_OPENDIR = 120,
    RF_OPENTREE = 121,
    RF_READDIR = 122,
    RF_REWINDDIR = 123,
    RF_CLOSEDIR = 124,
    RF_DISKINFO = 125,
    RF_COPY = 126,
    RF_END = 127,
    RF_BINMODE = 128,
};

// Lock kinds.
enum : int { RF_LOCK_SHARED = 1, RF_LOCK_EXCLUSIVE = 2, RF_LOCK_FILE_SHARED = 3, RF_LOCK_FILE_EXCLUSIVE = 4 };

// One attached remote file server.
struct StreamServer {
    char host[32];          // host name, at most 31 characters
    char user[256];         // login user of the path; empty for "machine!"
    Stream *input;          // replies arrive here
    Stream *output;         // requests go here
    StreamServer *next;     // cache list, newest first
};

// A directory being read, local (server null) or remote.
struct StreamDir {
    int handle;
    StreamServer *server;
    char name[512];         // the last entry's name
};

// Opens name (the path as given, or the resolved alternative) on its host's
// server. resolved holds the resolved alternative and receives "host!" and
// the server's path of the file (at most resolved_size - 1 characters).
// Returns the server's file handle, or -1 with errno (ENOENT when the server
// cannot be reached).
int r_open(Stream *stream, const char *name, char *resolved, int resolved_size, int code,
           int permissions);

// StreamFunctions of remote files; handle is the Stream.
int r_read(intptr_t handle, void *buffer, int count);
int r_write(intptr_t handle, const void *buffer, int count);
int64_t r_lseek(intptr_t handle, int64_t offset, int whence);
int r_close(intptr_t handle);

// The server connection of a path ("host!..." or ":user:pw:vse@host!..."), or null.
StreamServer *host_node(const char *path);
StreamServer *host_explode_node(const char *path);
void close_stream_servers(void);
// Requests that carry only a path (and, for access, a mode): 0 or -1.
int com_type_1(int code, const char *path, int mode);
// Reads a stat block into st: 0, or -1 at the end of data.
int read_stbuf(Stream *stream, struct stat *st);

int stream_stat(const char *path, struct stat *st);
int stream_fstat(Stream *stream, struct stat *st);
int stream_access(const char *path, int mode);
int stream_chmod(const char *path, int mode);
int stream_chown(const char *path, const char *user, const char *group);
int stream_mkdir(const char *path);
int stream_rmdir(const char *path);
int stream_unlink(const char *path);
int stream_rm(const char *path);
int stream_diskinfo(const char *path, uint16_t *value16, char *text, int text_size, uint32_t *value32);
int stream_lock(Stream *stream, int kind, long offset, long length);
int stream_unlock(Stream *stream, int kind, long offset, long length);
int stream_islocked(Stream *stream, int kind, long offset, long length);
StreamDir *stream_opendir(const char *path);
StreamDir *stream_opentree(const char *path, int depth);
const char *stream_readdir(StreamDir *dir, int mask, int *type, int *access, long *size);
int stream_rewinddir(StreamDir *dir);
int stream_closedir(StreamDir *dir);
int stream_cp(const char *source, const char *target);
int stream_mv(const char *source, const char *target);
int stream_mv_cp(const char *source, const char *target, int move);
int stream_isBinModeCompatible(Stream *stream);
int stream_stat_with_explode(const char *name, struct stat *st);
// The path as it may be shown in traces and messages: the scrambled
// password of a ":user:passwd:vse@" name replaced by stars. Returns out.
const char *stream_shown_name(const char *path, char *out, int size);
int get_explode_fname(const char *name);
