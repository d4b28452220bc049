// The client as a shared library for programs of their own: the
// initialisation call and the library's identification strings. Each list
// is a run of "@(#)(Bn)" texts ending with a null pointer.
#include "lib/dbc/dbc_client.h"

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_locale.h"
#include "lib/vlat/vlat.h"
#include "shm/shm.h"

// Fixed string lists, handed out by three getters as pointers to static storage, and a start-up
// call that runs its set-up steps in order and stops early when the user or shared memory step
// returns nonzero.
#define DBA_IDENT(tag) "@(#)(" tag ") "

// Adjacent literals join at compile time, so the second entry reads "@(#)(B2) Target      :
// libdbaccess". No count is returned, so the closing null is a reader's only end mark.
static const char *const dba_versident[] = {
    DBA_IDENT("B1") "Porting set : " VSE_RELEASE,
    DBA_IDENT("B2") "Target      : libdbaccess",
    nullptr,
};

static const char *const dba_ident[] = {
    DBA_IDENT("B3") "Port no.    : " VSE_RELEASE ".0",
    DBA_IDENT("B4") "Date        : " __DATE__ " " __TIME__,
    DBA_IDENT("B5") "Uname       : Linux",
    DBA_IDENT("B6") "Machine-id  : x86_64",
    DBA_IDENT("B7") "OS-release  : linux-gnu",
    DBA_IDENT("B8") "CFLAGS      : -std=c++20 -fPIC",
    DBA_IDENT("B9") "LOADFLAGS   : -shared",
    DBA_IDENT("B10") "DBMS ver.   : -.-",
    nullptr,
};

static const char *const dba_csident[] = {
    DBA_IDENT("B11") "# configuration of this build",
    DBA_IDENT("B11") "element * release-" VSE_RELEASE,
    nullptr,
};

const char *const *get_libdbaccess_versident(void) { return dba_versident; }
const char *const *get_libdbaccess_ident(void) { return dba_ident; }
const char *const *get_libdbaccess_csident(void) { return dba_csident; }

// The text goes in as an argument to "%s", so a percent sign in it is not taken as a format.
static void dba_locale_error(int, const char *text) { log_mesg(__FILE__, __LINE__, "vdb_init_api", 0, "%s", text); }

// Returns 0 or the failing step's own code; steps already done are not undone.
int vdb_init_api(const char *program, const char *, int use_shared_memory, const char *locale)
{
    log_set_progname(program ? program : "libdbaccess", LOG_DEST_FILE);
    if (int r = init_user()) return r;
    vlat_initiate();
    if (use_shared_memory)
        if (int r = link_shm()) return r;
    init_local_dd();
    // A null or empty locale falls back to the user's, which is why init_user has to succeed
    // first. The call's result is not checked, so a locale problem does not fail the
    // initialisation.
    ZSSsetlocale(locale && *locale ? locale : user_info.locale, dba_locale_error);
    init_dd_mode(4);
    return 0;
}
