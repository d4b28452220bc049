// The session start (see chk_perm.h): objects and reports are not checked,
// sessions need a session role unless the user is a super user; then the
// process takes the session code and its record from the company table (a
// root without sessions runs every session on the default record).
#include "mir/mir/chk_perm.h"

#include <cstdio>
#include <cstring>

#include "mir/mir/mir_roles.h"
#include "mir/mir/process.h"
#include "mir/mir/rc_info.h"

int check_perm(const char *session)
{
    if (!session || !*session) return -1;
    const bool plain_session = std::strlen(session) < 6 || (session[0] != 'o' && session[0] != 'r');
    if (plain_session && !permission_for_session(session)) return 1;

    ProcessHeader *p = proces_header;
    if (p) std::snprintf(p->session_code, sizeof p->session_code, "%-13.13s", session);
    if (rc_info_load(p, session) != 0) return 1;
    // The kind of a session that has a record decides whether the process
    // goes by its session code.
    if (p)
        if (const RcSession *s = rc_session(p)) p->session_flags = s->kind_flags;
    return 0;
}
