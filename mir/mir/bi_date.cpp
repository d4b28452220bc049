// The date built-ins: they move arguments and results between the VM and
// the runtime's calendar arithmetic and fix which output goes to which 4GL
// variable.
//
// Invariant: an invalid day number or date changes no output variable
// (gregdate excepted, which zeroes its numbers) and answers -1.
#include "mir/mir/bi_date.h"

#include <cstring>

#include "lib/al_1/date.h"
#include "lib/al_1/datefmt.h"
#include "lib/al_1/hash.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

int32_t date_l(int argc, int k) { return k <= argc ? get_lval(vm_arg(k)) : 0; }

int date_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

int date_company() { return proces_header ? proces_header->company : 0; }

void date_text(int argc, int k, char *buf, int size)
{
    buf[0] = '\0';
    if (k <= argc) _get_sval(vm_arg(k), buf, size, 1 | 2);
}

// A variable of the running process by name: the process's own (externals,
// commons), else a named static of the running object.
VmValueCell *date_symbol(const char *name)
{
    if (VmValueCell *c = get_symbol(name)) return c;
    if (_cpu.object && _cpu.object->symbol_hash)
        return static_cast<VmValueCell *>(hash_search(_cpu.object->symbol_hash, name));
    return nullptr;
}

}  // namespace

int vis_gregdate(int)
{
    char text[64] = {0};
    if (VmValueCell *dat = date_symbol("dat$")) _get_sval(dat, text, sizeof text, 2);
    char first[16] = {0};
    int dow = 0, yday = 0, week = 0;
    gregdate(text, first, &dow, &yday, &week);
    if (VmValueCell *c = date_symbol("daynr1")) put_lval(c, dow);
    if (VmValueCell *c = date_symbol("daynr2")) put_lval(c, yday);
    if (VmValueCell *c = date_symbol("week")) put_lval(c, week);
    if (VmValueCell *c = date_symbol("firstweek$"); c && first[0]) put_sval(c, first, -1);
    return 5;
}

int vis_w_to_dat(int argc)
{
    char buf[16];
    w_to_dat(date_l(argc, 1), date_l(argc, 2), date_l(argc, 3), buf);
    s_assign_top(buf, -1);
    return 3;
}

int vis_ntdate(int argc)
{
    int y, m, d;
    DateNumber n = date_l(argc, 1);
    if (n < 1 || n > DATE_MAX || num_to_date(n, &y, &m, &d) != 0) return date_long(-1);
    if (argc >= 2) put_lval(vm_arg(2), y);
    if (argc >= 3) put_lval(vm_arg(3), m);
    if (argc >= 4) put_lval(vm_arg(4), d);
    return date_long(0);
}

int vis_dtnum(int argc)
{
    // The runtime checks the month and the day against the month's length;
    // the year is not checked, so year 10000 counts on past 31 December 9999.
    int y = date_l(argc, 1), m = date_l(argc, 2), d = date_l(argc, 3);
    return date_long(date_to_num(y, m, d));
}

int vis_ntweek(int argc)
{
    DateNumber n = date_l(argc, 1);
    int dow = 0, yday = 0, week = 0, year = 0;
    if (n < 1 || n > DATE_MAX) return date_long(-1);
    int rc = argc >= 5 ? num_to_week(n, nullptr, &dow, &yday, &week, &year)
                       : num_to_week(n, nullptr, &dow, &yday, &week, nullptr);
    if (rc != 0) return date_long(-1);
    if (argc >= 2) put_lval(vm_arg(2), dow);
    if (argc >= 3) put_lval(vm_arg(3), yday);
    if (argc >= 4) put_lval(vm_arg(4), week);
    if (argc >= 5) put_lval(vm_arg(5), year);
    return date_long(0);
}

int vis_wtnum(int argc)
{
    return date_long(week_to_num(date_l(argc, 1), date_l(argc, 2), date_l(argc, 3)));
}

int vis_ntstr(int argc)
{
    int code = date_l(argc, 2);
    if (code < 0 || code > 3) code = 0;
    char buf[64];
    const char *layout = "";
    int n = fmt_date(date_l(argc, 1), buf, code, &layout);
    if (argc >= 3) put_sval(vm_arg(3), layout, -1);
    s_assign_top(buf, n < 0 ? 0 : n);
    return 3;
}

int vis_inputstr_to_date(int argc)
{
    char text[256], format[256];
    date_text(argc, 1, text, sizeof text);
    date_text(argc, 2, format, sizeof format);
    const char *t = text;
    while (*t == ' ') ++t;
    return date_long(input_str_to_daynr(t, format, date_company()));
}

int vis_date_to_inputstr(int argc)
{
    char format[256], out[16] = {0};
    date_text(argc, 2, format, sizeof format);
    int n = daynr_to_input_str(date_l(argc, 1), format, out, date_l(argc, 3), date_company());
    s_assign_top(out, n > 0 ? n : 0);
    return 3;
}
