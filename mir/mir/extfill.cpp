// The start values of a process's external variables, set by name so that
// a variable the process does not have is skipped. Kept apart from the
// variable table so that a program can put its own start values in place.
#include <cstdio>
#include <cstring>

#include "lib/al_1/date.h"
#include "lib/al_1/user.h"
#include "mir/mir/extvar.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

static void ext_put_text(const char *name, const char *text) { nput_sval(name, text ? text : ""); }

void fill_extern(void)
{
    ProcessHeader *p = proces_header;
    if (!p) return;
    nput_dval("maxdouble", 9.999999999999e+75);
    nput_lval("pid", p->pid);
    nput_lval("parent", p->parent);
    nput_lval("spool.fontnumber", 1);
    nput_lval("spool.pr.copies", 1);
    nput_lval("spool.preview", 0);
    ext_put_text("logname$", user_info.user_name);
    char table[16];
    std::snprintf(table, sizeof table, "t%.8s", p->main_table);
    nput_sval("main.table$", table);
    char field[PROC_ZOOM_FIELD_SIZE + 1] = {};
    std::memcpy(field, p->zoom_field, sizeof p->zoom_field);
    nput_sval("zoomfield$", field);
    std::memcpy(field, p->return_zoom_field, sizeof p->return_zoom_field);
    nput_sval("zoomreturn$", field);
    if (VmValueCell *date = get_symbol("date$")) {
        char *data = nullptr;
        int32_t bytes = 0;
        char today[16] = {};
        // dte gives MMDDYYhhmmss; date$ starts with DDMMYY.
        if ((date->flags & SYM_STRING) && get_adrs_and_size(date, &data, &bytes) == 0 && data &&
            bytes >= 6 && dte(today) >= 6) {
            const char ddmmyy[6] = {today[2], today[3], today[0], today[1], today[4], today[5]};
            std::memcpy(data, ddmmyy, sizeof ddmmyy);
        }
    }
    nput_lval("shell.type", 0);
    nput_lval("user.timer", user_info.timer);
    nput_lval("max.main.windows", user_info.max_main);
    nput_lval("g.use.window.defaults", user_info.stp_win_def);
    ext_put_text("g.text.auth$", user_info.text_auth);
    ext_put_text("g.def.textg$", user_info.def_textg);
    ext_put_text("g.def.textf$", user_info.def_textf);
    nput_lval("g.stp.old.options", user_info.stp_old_options);
    nput_lval("g.stp.session.code", user_info.stp_session_code);
    nput_lval("user.print_delay", user_info.print_delay);
    nput_lval("user.bidi", user_info.bidi);
    nput_lval("user.all_dev", user_info.all_dev);
    nput_lval("user.toolbar1", user_info.toolbar1);
    nput_lval("user.toolbar2", user_info.toolbar2);
    ext_put_text("user.locale$", user_info.locale);
}
