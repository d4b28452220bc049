// Buffered streams: the one handle type through which every program reads and
// writes files, files on other hosts, connections to other programs and
// blocks of memory.
//
// A Stream owns a buffer window and four device operations (StreamFunctions).
// On top of them this module gives buffered block, byte and line transfer,
// seeking, and the big-endian integer and zero-terminated string primitives
// that every protocol of the system is written with.
//
// Invariants:
//  - a stream is in read mode (STREAM_RDMODE), write mode (STREAM_WRMODE) or
//    idle, never in both. The bytes of read data left (avail) are
//    rend - cursor and the write space left (room) is wend - cursor; either
//    is positive only in its own mode, so the inline sgetc/sputc fast paths
//    compare one pointer;
//  - `position` is the device position as far as the stream knows it; in
//    read mode the buffer window covers [position - (rend - base), position]
//    of the device;
//  - buffers are taken on the first buffered transfer and may be lent to
//    another stream of the same buffer size while this one is idle.
//
// Integers on the wire: w_short/r_short carry 16 bits, w_long/r_long carry 32
// bits (int32_t, never C long), most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;
struct StreamServer;   // remote file server connection (lib/al_1/rstream.h)

// --- stream flags ------------------------------------------------------------
enum : uint16_t {
    STREAM_READ = 0x0001,          // open for reading
    STREAM_WRITE = 0x0002,         // open for writing
    STREAM_RDMODE = 0x0008,        // buffer holds data read from the device
    STREAM_EOF = 0x0010,           // end of file was met
    STREAM_ERROR = 0x0020,         // an error was met
    STREAM_WRMODE = 0x0080,        // buffer collects data for the device
    STREAM_TEXT = 0x0100,          // opened with a "t" mode
    STREAM_CONNECTION = 0x0200,    // IPC connection stream: not seekable
    STREAM_REMOTE = 0x0400,        // file on another host
    STREAM_IPC_PIPE = 0x0800,      // set by the IPC layer, not examined here
    STREAM_IPC_SOCKET = 0x4000,    // set by the IPC layer, not examined here
    STREAM_BYTEARRAY = 0x8000,     // memory block (ByteArrayStream)
};

constexpr int STREAM_BUFSIZE = 4096;          // default buffer
constexpr int STREAM_REMOTE_BUFSIZE = 4088;   // remote-file streams
constexpr int STREAM_ALLOC_ID = 50;           // allocation id of buffers and arrays
constexpr int STREAM_FNAME_SIZE = 256;        // size of last_exploded_fname

// --- the four device operations ----------------------------------------------
// handle is what the stream holds: a file descriptor, the Stream itself
// (remote file), the ByteArrayStream record, or the IPC connection.
using StreamReadFn = int (*)(intptr_t handle, void *buffer, int count);          // bytes, 0 end, -1 error
using StreamWriteFn = int (*)(intptr_t handle, const void *buffer, int count);   // bytes, -1 error
using StreamLseekFn = int64_t (*)(intptr_t handle, int64_t offset, int whence);  // position or -1
using StreamCloseFn = int (*)(intptr_t handle);                                  // 0 or -1

struct StreamFunctions {
    StreamReadFn read;
    StreamWriteFn write;
    StreamLseekFn lseek;   // may be null (connection streams)
    StreamCloseFn close;
};

// One record per open stream. Records come from the module's entry pool.
struct Stream {
    unsigned char *cursor;   // next byte to read or write
    unsigned char *rend;     // read mode: end of the read data (avail = rend - cursor)
    unsigned char *wend;     // write mode: end of the write space (room = wend - cursor)
    int bufsize;             // 0 = unbuffered
    unsigned char *base;     // start of the buffer; null until first needed
    StreamServer *server;    // remote file: its server connection; else null
    StreamFunctions fn;      // read, write, lseek, close
    intptr_t handle;         // what the four functions receive
    int64_t position;        // device position as far as the stream knows it
    Stream *next;            // list of open streams, newest first
    uint16_t flags;          // STREAM_* bits
    uint16_t remote_handle;  // file handle the remote file server gave
};

// --- the IPC library's services ------------------------------------------------
// Connection streams and the remote file servers' connections are made by the
// IPC library (lib/nw_1/ipc.h), which installs these when a program links it.
// Without them a connection stream has no descriptor (sfileno gives -1) and
// no remote file server can be attached (a remote path is not found).
struct StreamIpcHooks {
    // The descriptor of a connection stream's handle, or -1.
    int (*connection_fileno)(intptr_t handle);
    // Attaches the server of a logical name ("host!rmf6.2") and fills
    // streams[0] (replies) and streams[1] (requests): as attach_process.
    int (*attach)(const char *name, Stream **streams, int mode, int count, char **args);
};
// Installs the services (kept by pointer; null: none); returns the previous ones.
const StreamIpcHooks *stream_set_ipc_hooks(const StreamIpcHooks *hooks);
// The services in force, or null.
const StreamIpcHooks *stream_ipc_hooks(void);

// --- memory-block streams ------------------------------------------------------
enum : int {
    BYTEARRAY_READ = 1,
    BYTEARRAY_WRITE = 2,
    BYTEARRAY_GROWABLE = 4,
};

struct ByteArrayStream {
    unsigned char *start;           // first byte of the memory
    unsigned char *current;         // next byte to read or write
    unsigned char *end_of_data;     // one past the last byte holding data
    unsigned char *end_of_memory;   // one past the last byte of the allocation
    int flags;                      // BYTEARRAY_* bits
    int initial_size;               // growable: first allocation (0 -> 4096)
    int growth_step;                // growable: rounding step (0 = double)
};

// --- mode table ------------------------------------------------------------------
// One entry of the table of mode texts ("r", "wb+", ...): the internal open
// code (see sysflag) and the stream flags the mode gives.
struct StreamMode {
    const char *text;
    int code;
    uint16_t flags;
};
constexpr int STREAM_MODE_COUNT = 24;
// 24 entries and an empty end entry (text ""), matched exactly.
extern const StreamMode o_types[STREAM_MODE_COUNT + 1];

// Open-code bits.
enum : int {
    OCODE_WRONLY = 0x001,
    OCODE_RDWR = 0x002,
    OCODE_RDONLY = 0x004,
    OCODE_APPEND = 0x008,
    OCODE_EXCL = 0x010,
    OCODE_CREAT = 0x100,
    OCODE_TRUNC = 0x200,
    OCODE_BINARY = 0x400,
    OCODE_TEXTMODE = 0x800,
};

// The mode's table entry, or null for an unknown text ("" is the end entry).
const StreamMode *stream_find_mode(const char *mode);
// System open flags (O_*) of an open code.
int sysflag(int code);

// Path of the file the last open by name resolved to.
extern char last_exploded_fname[STREAM_FNAME_SIZE];

// Bytes of read data left in the buffer, and write space left in it.
inline int stream_avail(const Stream *stream)
{
    return stream->rend > stream->cursor ? static_cast<int>(stream->rend - stream->cursor) : 0;
}
inline int stream_room(const Stream *stream)
{
    return stream->wend > stream->cursor ? static_cast<int>(stream->wend - stream->cursor) : 0;
}

// --- creating and closing -----------------------------------------------------------
Stream *sopen(const char *path, const char *mode);
// bufsize -1: 4096; 0: unbuffered (local files only; remote files get 4088).
Stream *sopen_ex(const char *path, const char *mode, int bufsize);
Stream *sdopen(int fd, const char *mode);
Stream *screate_local(int fd, const char *mode, int extra_flags, int bufsize, int *out_open_flags);
Stream *screate_remote(intptr_t handle, const char *mode, int extra_flags, int bufsize,
                       StreamReadFn read, StreamWriteFn write, StreamLseekFn lseek,
                       StreamCloseFn close, int *out_code);
Stream *sopenFixedByteArray(void *buffer, int size, const char *mode);
Stream *sopenVariableByteArray(const char *mode, int initial_size, int growth_step);
Stream *sreopen(const char *path, const char *mode, Stream *stream);
int sclose(Stream *stream);

// --- reading --------------------------------------------------------------------------
int sread_blok(void *buffer, int count, Stream *stream);
int _sfilbuf(Stream *stream);
inline int sgetc(Stream *stream)
{
    if (stream->cursor < stream->rend)
        return *stream->cursor++;
    return _sfilbuf(stream);
}
int sungetc(int byte, Stream *stream);
char *StreamSgets(char *buffer, int size, Stream *stream, int crlf);
char *sgets(char *buffer, int size, Stream *stream);    // a CR LF ends a line too
char *sbgets(char *buffer, int size, Stream *stream);   // only LF ends a line
int sskip(Stream *stream, int64_t count);
int r_short(Stream *stream);      // 0..65535; 0xFFFF at end of data
int32_t r_long(Stream *stream);   // -1 at end of data
// Reads a zero-terminated text, keeping at most size - 1 bytes and dropping
// the rest up to its zero byte; always terminates. Returns the stored length.
int r_string_n(Stream *stream, char *buffer, int size);
// r_string takes its capacity from the caller's array, like r_string_n;
// callers holding only a pointer use r_string_n with the size.
template <size_t N>
inline int r_string(Stream *stream, char (&buffer)[N])
{
    return r_string_n(stream, buffer, static_cast<int>(N));
}
template <size_t N>
inline int r_string(Stream *stream, unsigned char (&buffer)[N])
{
    return r_string_n(stream, reinterpret_cast<char *>(buffer), static_cast<int>(N));
}

// --- writing --------------------------------------------------------------------------
int swrite_blok(const void *buffer, int count, Stream *stream);
int _sflsbuf(int byte, Stream *stream);
inline int sputc(int byte, Stream *stream)
{
    if (stream->cursor < stream->wend) {
        *stream->cursor++ = static_cast<unsigned char>(byte);
        return static_cast<unsigned char>(byte);
    }
    return _sflsbuf(byte, stream);
}
int sputs(const char *text, Stream *stream);
int stream_printf(Stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int w_short(Stream *stream, int value);       // 0, or -1 when a byte could not be written
int w_long(Stream *stream, int32_t value);    // 0, or -1 when a byte could not be written
int sflush(Stream *stream);

// --- positioning and control ------------------------------------------------------------
int64_t sseek(Stream *stream, int64_t offset, int whence);
int64_t stream_stell(Stream *stream, int raw);
int sfileno(Stream *stream);
int set_close_on_exec(int fd);
int reset_close_on_exec(int fd);
char *get_last_exploded_fname(char *buffer, int size);
const char *get_last_exploded_fname_ptr();

// --- memory blocks ----------------------------------------------------------------------
int isFixedByteArray(Stream *stream);
int getByteArrayProperties(Stream *stream, unsigned char **out_start, int *out_length);
int setVariableByteArrayProperties(Stream *stream, int growth_step);
int extendVarByteArray(ByteArrayStream *array, int need);

// --- device functions of the two local kinds ---------------------------------------------
int fileDescriptorRead(intptr_t handle, void *buffer, int count);
int fileDescriptorWrite(intptr_t handle, const void *buffer, int count);
int64_t fileDescriptorLseek(intptr_t handle, int64_t offset, int whence);
int fileDescriptorClose(intptr_t handle);
int byteArrayRead(intptr_t handle, void *buffer, int count);
int byteArrayWrite(intptr_t handle, const void *buffer, int count);
int64_t byteArrayLseek(intptr_t handle, int64_t offset, int whence);
int byteArrayClose(intptr_t handle);
