// The area's services to the libraries below it: the text system's tables
// loaded into the area, and the operations the direct transport hands to a
// library it loads. Installed as soon as the area's module is part of the
// program (see shm.cpp), so that the lower libraries behave as if they called
// the area directly, whether or not the process is attached yet.
#include "shm/shm_hooks.h"

#include <sys/stat.h>

#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/table.h"
#include "lib/mb/zss_hooks.h"
#include "lib/nw_1/ipc.h"
#include "shm/shm.h"
#include "shm/shmdir.h"

// The kind of directory decides where a text-system table is kept: the
// shared data store by file status, or the object directory by the file's
// full name as type SHM_TYPE_ZSS.
static int shm_zss_bind(void)
{
    if (!vshellptrs) return -1;
    if (shmGetShmType() == SHM_KIND_SDS)
        sds_set_base(static_cast<SdsDeviceNode *>(vshellptrs[SHM_SLOT_OBJECTS]));
    else
        shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS]);
    return 0;
}

static void *shm_zss_find(const char *path, const struct stat *status)
{
    if (shmGetShmType() == SHM_KIND_SDS) return status ? sds_search(path, status) : nullptr;
    return shmGetZssObject(path);
}

static int shm_zss_add(const char *path, const struct stat *status, void *table)
{
    if (shmGetShmType() == SHM_KIND_SDS) return status ? sds_add(path, status, table) : -1;
    std::string file = std::string(get_vse()) + "/" + path;
    return shmAddObjectToShm(nullptr, path, file.c_str(), SHM_TYPE_ZSS, table);
}

static const ZssShmHooks shm_zss_hooks = {
    .linked = shm_linked, .bind = shm_zss_bind, .find = shm_zss_find, .add = shm_zss_add,
    .allocate = shm_brk,
};

static const IpcShmHooks shm_ipc_hooks = {
    .brk = shm_brk, .alloc_m_seg = alloc_m_seg, .print_m_seg = print_m_seg, .clean_shm = clean_shm,
    .unlink_shm = unlink_shm, .shm_linked = shm_linked, .link_shm = link_shm, .lock_shm = lock_shm,
    .unlock_shm = unlock_shm, .reset_shm = reset_shm, .set_brk_error_handler = SetShmBrkErrHandler,
    .get_node = ShmGetNode,
};

void shm_install_hooks(void)
{
    zss_set_shm_hooks(&shm_zss_hooks);
    ipc_set_shm_hooks(&shm_ipc_hooks);
}
