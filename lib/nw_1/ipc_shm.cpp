// The host's shared-memory operations for the direct transport, as the
// area's module installed them. Kept apart from the transport so that
// installing them links nothing else of this library.
#include "lib/nw_1/ipc.h"

static const IpcShmHooks *ipc_shm_installed = nullptr;

const IpcShmHooks *ipc_set_shm_hooks(const IpcShmHooks *hooks)
{
    const IpcShmHooks *previous = ipc_shm_installed;
    ipc_shm_installed = hooks;
    return previous;
}

const IpcShmHooks *ipc_shm_hooks(void) { return ipc_shm_installed; }
