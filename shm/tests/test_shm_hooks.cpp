// The area's module installs its services into the text system and the
// direct transport before main, in every program that contains it.
#include <gtest/gtest.h>

#include "lib/mb/zss_hooks.h"
#include "lib/nw_1/ipc.h"
#include "shm/shm.h"
#include "shm/shm_hooks.h"

// Checks that the shared-memory functions are already plugged in as hooks when the first test
// runs, and that a process with no area attached gets empty answers through them. The text
// system's hooks are only read. The transport's are taken out, compared slot by slot and put back.
TEST(ShmHooks, InstalledBeforeMain) {
    const ZssShmHooks *zss = zss_shm();
    EXPECT_EQ(zss->linked, &shm_linked);
    EXPECT_EQ(zss->allocate, &shm_brk);

    // Setting hooks returns the previous set, so passing null both fetches the table and leaves
    // none installed until it is put back below.
    const IpcShmHooks *ipc = ipc_set_shm_hooks(nullptr);
    ASSERT_NE(ipc, nullptr);
    const void *order[] = {(void *)ipc->brk, (void *)ipc->alloc_m_seg, (void *)ipc->print_m_seg,
                           (void *)ipc->clean_shm, (void *)ipc->unlink_shm, (void *)ipc->shm_linked,
                           (void *)ipc->link_shm, (void *)ipc->lock_shm, (void *)ipc->unlock_shm,
                           (void *)ipc->reset_shm, (void *)ipc->set_brk_error_handler, (void *)ipc->get_node};
    const void *want[] = {(void *)shm_brk, (void *)alloc_m_seg, (void *)print_m_seg, (void *)clean_shm,
                          (void *)unlink_shm, (void *)shm_linked, (void *)link_shm, (void *)lock_shm,
                          (void *)unlock_shm, (void *)reset_shm, (void *)SetShmBrkErrHandler,
                          (void *)ShmGetNode};
    for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(order[i], want[i]) << i;   // AlSetCombo's order
    // Null comes back because the call above emptied the slot; this puts the table back for
    // whatever runs later in the process.
    EXPECT_EQ(ipc_set_shm_hooks(ipc), nullptr);
    shm_install_hooks();   // again: no change
    EXPECT_EQ(ipc_set_shm_hooks(ipc), ipc);
}

TEST(ShmHooks, NotAttachedNothingIsFound) {
    const ZssShmHooks *zss = zss_shm();
    ASSERT_EQ(shm_linked(), 0);
    EXPECT_EQ(zss->linked(), 0);
    struct stat status = {};
    EXPECT_EQ(zss->find("lib/zss_c", nullptr), nullptr);
    EXPECT_EQ(zss->find("lib/zss_c", &status), nullptr);
}
