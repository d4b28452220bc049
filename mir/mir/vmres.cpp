// First version of the VM's resources and profiling hooks that loading a
// process needs: the stack sizes, the user preferences, whether a process
// is timed, and the table-field lookup. The built-in library replaces them.
#include <cstdlib>
#include <cstring>

#include "lib/al_1/env.h"
#include "mir/mir/vmservices.h"

__attribute__((weak)) int A_STACK = 500;
__attribute__((weak)) UserPreferences user_pref = {
    "oxqstpmenu", "oxqstpmess", 1024, 100, 1, "oxqstpdebughelp",
};

static int vmres_env(const char *name, int fallback)
{
    const char *v = getvar(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end && *end == '\0' ? int(n) : fallback;
}

__attribute__((weak)) void set_resources(void)
{
    A_STACK = vmres_env("MAX_A_STACK", 500);
    S_STACK = vmres_env("MAX_S_STACK", 4000);
    user_pref.timeslice = vmres_env("VSE_TIMESLICE", 1024);
    if (A_STACK < 100) A_STACK = 100;
    if (S_STACK < 2560) S_STACK = 2560;
}

__attribute__((weak)) uint32_t init_profile_mode(const char *, uint32_t, ProcessHeader *)
{
    return 0;
}

__attribute__((weak)) VmValueCell *file_field_link(ProcessHeader *, const char *, int)
{
    return nullptr;
}
