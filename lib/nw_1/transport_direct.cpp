// The direct transport: the server is a shared library loaded into the
// client's own process, and the two talk through an in-memory queue.
//
// Owns: the queue of this image (up to 1024 chunks of 4096 bytes, taken
// when first written and kept for reuse) and, on the client side, the
// handle of the loaded library.
//
// Invariants: requests and replies strictly alternate, so one queue serves
// both directions; a read that takes every unread byte returns the queue to
// the start of its first chunk. The client writes and flushes a request and
// then calls the library's driver_main_loop, which serves it from the queue.
// The library stays loaded until both streams of the client's connection
// are closed: the second stream may still flush into the library's queue.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "headers/vse_assert.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/shlib.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"

static unsigned char *Chunks[IPC_DIRECT_CHUNKS];
static int dir_write_index, dir_read_index;
static int dir_write_pos, dir_read_pos;
static long BytesAvail;
// A library's AlSetCombo: the twelve operations in IpcShmHooks order; it
// returns the last one.
using DirIntFn = int (*)(void);
using DirComboFn = decltype(IpcShmHooks::get_node) (*)(
    decltype(IpcShmHooks::brk), decltype(IpcShmHooks::alloc_m_seg), decltype(IpcShmHooks::print_m_seg),
    DirIntFn clean, DirIntFn unlink, DirIntFn linked, DirIntFn link, DirIntFn lock, DirIntFn unlock,
    DirIntFn reset, decltype(IpcShmHooks::set_brk_error_handler), decltype(IpcShmHooks::get_node));

extern "C" int dir_fd_write(intptr_t handle, const void *buffer, int count)
{
    if (count <= 0)
        return 0;
    const auto *src = static_cast<const unsigned char *>(buffer);
    int left = count;
    while (left > 0) {
        if (dir_write_index >= IPC_DIRECT_CHUNKS) {
            log_mesg(__FILE__, __LINE__, "dir_fd_write", 0, "Buffer overflow in combined Vshell/driver.");
            std::abort();
        }
        unsigned char *&chunk = Chunks[dir_write_index];
        if (!chunk) {
            ipc_reserve_id();
            chunk = static_cast<unsigned char *>(
                mal_allocater(IPC_DIRECT_CHUNK, MAL_FLAG_ID, IPC_ALLOC_ID));
        }
        int n = IPC_DIRECT_CHUNK - dir_write_pos;
        if (n > left)
            n = left;
        std::memcpy(chunk + dir_write_pos, src, static_cast<size_t>(n));
        src += n;
        left -= n;
        dir_write_pos += n;
        if (dir_write_pos == IPC_DIRECT_CHUNK) {
            ++dir_write_index;
            dir_write_pos = 0;
        }
    }
    BytesAvail += count;
    return count;
}

extern "C" int dir_fd_read(intptr_t handle, void *buffer, int count)
{
    if (count <= 0)
        return 0;
    if (count > BytesAvail)
        count = static_cast<int>(BytesAvail);
    auto *dst = static_cast<unsigned char *>(buffer);
    int left = count;
    while (left > 0) {
        int n = IPC_DIRECT_CHUNK - dir_read_pos;
        if (n > left)
            n = left;
        VSE_ASSERT(Chunks[dir_read_index] != nullptr);   // unread bytes lie in written chunks
        std::memcpy(dst, Chunks[dir_read_index] + dir_read_pos, static_cast<size_t>(n));
        dst += n;
        left -= n;
        dir_read_pos += n;
        if (dir_read_pos == IPC_DIRECT_CHUNK) {
            ++dir_read_index;
            dir_read_pos = 0;
        }
    }
    BytesAvail -= count;
    VSE_ASSERT(BytesAvail >= 0);
    if (BytesAvail == 0)
        dir_read_index = dir_write_index = dir_read_pos = dir_write_pos = 0;
    return count;
}

// The clean step of the second close: unloads the library (client side) and
// clears errno.
static void dir_clean(IpcConnection *c)
{
    if (c->library) {
        if (sxl_close(c->library) != 0)
            log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d in close of db-driver handle", errno);
        c->library = nullptr;
        c->driver_init = nullptr;
        c->driver_main_loop = nullptr;
    }
    errno = 0;
}

static int dir_close(intptr_t handle)
{
    return detach_ipc_connect(reinterpret_cast<IpcConnection *>(handle), dir_clean);
}

int d_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args)
{
    // Loaded by its path from the table (a short name is searched for).
    SharedLibrary library = sxl_load(info->path, nullptr, SXL_LOAD_PATH | SXL_LOAD_SEARCH);
    if (!library) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot link library '%s'", errno, info->path);
        return -1;
    }
    static const char *const names[] = {"driver_init", "driver_main_loop", "dir_fd_read",
                                        "dir_fd_write", "AlSetCombo"};
    void *found[5];
    for (int i = 0; i < 5; ++i) {
        found[i] = sxl_trysym(library, names[i]);
        if (!found[i]) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot find '%s' in '%s'", errno, names[i],
                     info->path);
            sxl_close(library);
            return -1;
        }
    }
    auto driver_init = reinterpret_cast<IpcDriverInitFn>(found[0]);
    auto driver_main_loop = reinterpret_cast<IpcDriverMainLoopFn>(found[1]);
    auto read = reinterpret_cast<StreamReadFn>(found[2]);
    auto write = reinterpret_cast<StreamWriteFn>(found[3]);
    auto combo = reinterpret_cast<DirComboFn>(found[4]);

    // The library works on this program's attachment of the shared-memory area.
    if (const IpcShmHooks *h = ipc_shm_hooks())
        combo(h->brk, h->alloc_m_seg, h->print_m_seg, h->clean_shm, h->unlink_shm, h->shm_linked,
              h->link_shm, h->lock_shm, h->unlock_shm, h->reset_shm, h->set_brk_error_handler, h->get_node);
    if (driver_init(0, nullptr, nullptr, nullptr) < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: driver_init failed in '%s'", errno, info->path);
        sxl_close(library);
        return -1;
    }
    IpcConnection *c = creat_ipc_connect(info->flags, -1, read, write, dir_close);
    c->peer_pid = getpid();
    c->library = library;
    c->driver_init = driver_init;
    c->driver_main_loop = driver_main_loop;
    ipc_hand_out(c, streams);
    return 0;
}

int d_main(int argc, char **argv, int32_t *flags, Stream **streams)
{
    IpcConnection *c = creat_ipc_connect(*flags, -1, dir_fd_read, dir_fd_write, dir_close);
    c->peer_pid = getpid();
    ipc_hand_out(c, streams);
    return 0;
}
