// The VM's resource table: defaults, environment overrides, the stack
// minimums and the stack bounds that stay put once the stacks exist.
#include "mir/mir/vmres.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/al_1/resource.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/process.h"
#include "mir/mir/vmservices.h"
#include "tests/support/vse_root.h"

extern int A_STACK;

TEST(VmResources, DefaultsOverridesMinimumsAndFixedStackBounds)
{
    vse_test::VseRoot root;
    unsetenv("VSE_TIMESLICE");
    unsetenv("DS_MAX_WAIT");
    unsetenv("VORN_ART_USER");
    setenv("MAX_S_STACK", "1000", 1);
    setenv("MAX_A_STACK", "50", 1);
    setenv("SESSION_TIMEOUT", "7", 1);
    set_resources();
    // The table has its 57 rows and the end row.
    int rows = 0;
    while (vshell_resources[rows].name && vshell_resources[rows].name[0]) rows++;
    EXPECT_EQ(rows, 57);
    EXPECT_STREQ(vshell_resources[0].name, "dbg_disp");
    EXPECT_STREQ(vshell_resources[56].name, "prof_client");

    EXPECT_EQ(S_STACK, 2560);
    EXPECT_EQ(A_STACK, 100);
    EXPECT_EQ(user_pref.timeslice, 1024);
    EXPECT_EQ(ds_max_wait, 30);
    EXPECT_EQ(ds_timeout_detect, 30);
    EXPECT_EQ(vshell_max_strbuf_size, 0x20000);
    ASSERT_NE(art_user, nullptr);
    EXPECT_STREQ(art_user, "VORN");
    char text[256] = "";
    ASSERT_GE(al_getres_by_name("art_user", text), 0);
    EXPECT_STREQ(text, "VORN");

    // Display names land in the display preferences, bounded by their fields.
    EXPECT_GE(al_setres_by_name("keymap", "kuser", 1), 0);
    EXPECT_STREQ(ds_user_pref.keymap, "kuser");
    std::string longname(400, 'x');
    al_setres_by_name("sessions", longname.c_str(), 1);
    EXPECT_LT(std::strlen(ds_user_pref.session_file), sizeof ds_user_pref.session_file);

    // Before the stacks exist a file may move the bounds (never below the
    // minimum); afterwards a change is ignored.
    unsetenv("MAX_S_STACK");
    unsetenv("MAX_A_STACK");
    EXPECT_GE(al_setres_by_name("max_s_stack", "5000", 1), 0);
    EXPECT_EQ(S_STACK, 5000);
    al_setres_by_name("max_a_stack", "10", 1);
    EXPECT_EQ(A_STACK, 100);
    vmres_fix_stack_sizes();
    al_setres_by_name("max_s_stack", "8000", 1);
    al_setres_by_name("vshell_max_strbuf_size", "999999", 1);
    EXPECT_EQ(S_STACK, 5000);
    EXPECT_EQ(vshell_max_strbuf_size, 0x20000);
}
