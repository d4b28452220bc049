// The session start (see chk_perm.h): objects and reports are not checked,
// sessions need a session role unless the user is a super user; then the
// process takes the session code and its record from the company table (a
// root without sessions runs every session on the default record).
#include "mir/mir/chk_perm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/mir_roles.h"
#include "mir/mir/process.h"
#include "mir/mir/rc_info.h"

static bool chk_company_table()
{
    int saved_log = no_log_mesg, saved_errno = vdb_errno;
    al_disable_log_mesg();
    bool found = ddtable("xqadv999") != nullptr;
    no_log_mesg = saved_log;
    vdb_errno = saved_errno;
    return found;
}

int check_perm(const char *session)
{
    if (!session || !*session) return -1;
    const bool plain_session = std::strlen(session) < 6 || (session[0] != 'o' && session[0] != 'r');
    if (plain_session && !permission_for_session(session)) return 1;

    ProcessHeader *p = proces_header;
    if (p) std::snprintf(p->session_code, sizeof p->session_code, "%-13.13s", session);
    // A root without the company table has no session records: its
    // sessions run on the default record, read when a built-in asks for it,
    // and asking the dictionary here must leave no trace in the log.
    if (!chk_company_table()) return 0;
    if (rc_info_load(p, session) != 0) return 1;
    // The kind of a session that has a record decides whether the process
    // goes by its session code.
    if (p)
        if (const RcSession *s = rc_session(p)) {
            p->session_flags = s->kind_flags;
            std::snprintf(p->main_table, sizeof p->main_table, "%.8s", s->main_table.c_str());
            // The session's forms, one record each, as the record lists them;
            // a zoom that started the session gives their position.
            std::string forms;
            for (const RcForm &f : s->forms) {
                char entry[19];
                std::snprintf(entry, sizeof entry, "  %-14.14s%c%c", f.name + 1, f.digit1 ? f.digit1 : '0',
                              f.digit2 ? f.digit2 : '0');
                forms += entry;
            }
            if (!forms.empty() && !p->forms_read && frm_create_session_forms(p, forms.c_str(), p->zoom_kind) < 0)
                return 1;
        }
    return 0;
}
