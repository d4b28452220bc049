// The bridge library's version block: the idents a what-string search finds
// in the file, and the two routines that hand them out.
#include "mir/jvm2vvm/jvm2vvm.h"

#include <cstdio>

#define J2V_IDENT "@(#)jvm2vvm "

static const char *const j2v_version_block[] = {
    J2V_IDENT "Port no.    : " VSE_RELEASE ".0",
    J2V_IDENT "Date        : " __DATE__ " " __TIME__,
    J2V_IDENT "Uname       : Linux",
    J2V_IDENT "Machine-id  : x86_64",
    J2V_IDENT "OS-release  : linux-gnu",
    J2V_IDENT "Interface   : 3",
};
static const char j2v_machine[] = "LINUX_X86_64";
static const char j2v_release[] = VSE_RELEASE;

extern "C" const char *jvm2vvm_get_version(int n)
{
    switch (n) {
    case 3: return j2v_machine;
    case 8: case 9: return j2v_release;
    default: break;
    }
    constexpr int count = int(sizeof j2v_version_block / sizeof j2v_version_block[0]);
    return n >= 0 && n < count ? j2v_version_block[n] : "";
}

extern "C" void jvm2vvm_print_version(int flag)
{
    if (flag) {
        std::fprintf(stderr, "jvm2vvm %s\n", j2v_release);
        return;
    }
    for (const char *line : j2v_version_block) std::fprintf(stderr, "%s\n", line + 4);
}
