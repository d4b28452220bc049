// A small shared library for the tests of the shared-library interface and
// of the ident tool: it carries version idents and a configuration spec the
// way every library of the system does, and two plain entry points.
//
// It links nothing of the runtime, so that loading it never brings a second
// copy of the runtime's state into the test process.
#include <cstring>

#define SXL_TEST_IDENT "@(#)vport "

static const char *const sxl_testlib_ident[] = {
    SXL_TEST_IDENT "Port no.    : 9.9.test",
    SXL_TEST_IDENT "Date        : test build",
    SXL_TEST_IDENT "Uname       : Linux",
    SXL_TEST_IDENT "Machine-id  : x86_64",
    SXL_TEST_IDENT "OS-release  : linux-gnu",
    SXL_TEST_IDENT "CFLAGS      : -fPIC",
    SXL_TEST_IDENT "LOADFLAGS   : -shared",
    SXL_TEST_IDENT "DBMS ver.   : sxl test library",
    nullptr,
};

static const char *const sxl_testlib_csident[] = {
    "@(#)vcspc # configuration of the test library",
    "@(#)vcspc element * sxl-test-config",
    nullptr,
};

extern "C" {

const char *const *get_libsxl_testlib_ident(void) { return sxl_testlib_ident; }
const char *const *get_libsxl_testlib_csident(void) { return sxl_testlib_csident; }

const char *get_version(int n)
{
    switch (n) {
    case 12: return "7.1.3.4";
    case 13: return "7.1";
    default: return "unknown";
    }
}

int sxl_testlib_add(int a, int b) { return a + b; }
int sxl_testlib_marker = 4711;

}
