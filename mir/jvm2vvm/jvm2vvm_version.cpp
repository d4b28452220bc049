// The bridge library's version block: the identification lines a
// what-string search finds in the file, and the exports by which the ident
// tool and the VM read them (get_libjvm2vvm_ident, get_libjvm2vvm_csident
// and get_version, numbered as the runtime's get_version).
//
// The library links nothing of the runtime, so the block is its own; its
// release and build version are the ones the runtime reports.
#include "mir/jvm2vvm/jvm2vvm.h"

#include <cstdio>
#include <cstring>

// Each line: "@(#)", a five-character tag and a blank, then a label of 12
// characters, ": " and the value.
#define J2V_IDENT "@(#)vport "

static const char *const j2v_port_ident[] = {
    J2V_IDENT "Port no.    : " VSE_RELEASE ".0",
    J2V_IDENT "Date        : " __DATE__ " " __TIME__,
    J2V_IDENT "Uname       : Linux",
    J2V_IDENT "Machine-id  : x86_64",
    J2V_IDENT "OS-release  : linux-gnu",
    J2V_IDENT "CFLAGS      : -std=c++20 -fPIC",
    J2V_IDENT "LOADFLAGS   : -shared -Wl,-Bsymbolic",
    J2V_IDENT "DBMS ver.   : none",
    nullptr,
};
static const char *const j2v_cs_ident[] = {
    "@(#)vcspc # configuration of the Java bridge library",
    "@(#)vcspc element * release-" VSE_RELEASE,
    "@(#)vcspc element * jvm2vvm-interface-3",
    nullptr,
};
static const char j2v_portingset[] = VSE_RELEASE;
static const char j2v_notice[] = "Notice      VornERP Java bridge, release " VSE_RELEASE;

extern "C" const char *const *get_libjvm2vvm_ident(void) { return j2v_port_ident; }
extern "C" const char *const *get_libjvm2vvm_csident(void) { return j2v_cs_ident; }

extern "C" const char *get_version(int n)
{
    static char text[64];
    if (n >= 0 && n <= 7) {
        const char *line = j2v_port_ident[n];
        return std::strlen(line) >= 24 ? line + 24 : "unknown";
    }
    switch (n) {
    case 8: return j2v_portingset;
    case 9: std::snprintf(text, sizeof text, "%1d.%1d", 6, 2); return text;
    case 10: return j2v_notice;
    case 11: return "VornERP";
    case 12:
    case 13: return "6.2.0.0";
    default: return "unknown";
    }
}

extern "C" const char *jvm2vvm_get_version(int n) { return get_version(n); }

extern "C" void jvm2vvm_print_version(int flag)
{
    if (flag) {
        std::fprintf(stderr, "jvm2vvm %s\n", j2v_portingset);
        return;
    }
    for (const char *const *line = j2v_port_ident; *line; ++line) std::fprintf(stderr, "%s\n", *line + 10);
}
