// The number built-ins: conversions between text, long and double, rounding
// under the runtime's modes, edit masks, tolerant comparison of doubles,
// the mathematics functions and two random generators (the platform's and
// the runtime's, both process-wide).
//
// Invariants: a result is always written to the first argument's entry (or
// the string work area); misuse that the value interface does not catch
// (lpow with a negative exponent) is the 4GL process's fatal error.
#include "mir/mir/bi_number.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/datefmt.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/edit.h"
#include "lib/al_1/log.h"
#include "lib/al_1/random.h"
#include "lib/al_1/strhelp.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

VmValueCell *mat_arg(int argc, int k) { return k <= argc ? vm_arg(k) : nullptr; }
double mat_d(int argc, int k) { return k <= argc ? get_dval(vm_arg(k)) : 0.0; }
int32_t mat_l(int argc, int k) { return k <= argc ? get_lval(vm_arg(k)) : 0; }

bool mat_is_double(const VmValueCell *c)
{
    return c && !(c->flags & (SYM_STRING | SYM_ARRAY)) && (c->flags & SYM_KIND) == SYM_DOUBLE;
}

int mat_double(double x)
{
    vm_result_double(x);
    return 2;
}
int mat_long(int32_t x)
{
    vm_result_long(x);
    return 1;
}

// The text of a value: a long in decimal, a double shortest with at most 6
// decimals, a string as it is. buf holds 400 bytes.
void mat_text(VmValueCell *c, char *buf, int size)
{
    if (c && !(c->flags & SYM_STRING) && (c->flags & SYM_KIND) == SYM_LONG) {
        ltos(get_lval(c), buf);
    } else if (mat_is_double(c)) {
        f_format(get_dval(c), buf, 6);
    } else {
        _get_sval(c, buf, size, 2);
    }
}

int mat_unary(int argc, double (*f)(double)) { return mat_double(f(mat_d(argc, 1))); }

}  // namespace

int mat_abs(int argc)
{
    VmValueCell *c = mat_arg(argc, 1);
    if (mat_is_double(c)) return mat_double(std::fabs(get_dval(c)));
    int32_t v = get_lval(c);
    // The magnitude of the smallest long does not fit: it stays as it is.
    return mat_long(v < 0 ? int32_t(0u - uint32_t(v)) : v);
}

int mat_lval(int argc)
{
    if (argc >= 2) {
        int32_t q = get_lval(vm_arg(2));
        if (q == LVAL_QUERY_VM) return mat_long(LVAL_ANSWER_VM);
        if (q == LVAL_QUERY_RESERVED1 || q == LVAL_QUERY_RESERVED2) return mat_long(0);
    }
    return mat_long(mat_l(argc, 1));
}

int mat_val(int argc) { return mat_double(mat_d(argc, 1)); }

int mat_int(int argc)
{
    VmValueCell *c = mat_arg(argc, 1);
    if (!mat_is_double(c)) return mat_long(get_lval(c));
    double x = get_dval(c);
    x = x < 0 ? x - 0.0000001 : x + 0.0000001;
    x = std::trunc(x);
    if (!(x > -2147483649.0 && x < 2147483648.0)) x = x < 0 ? -2147483648.0 : 2147483647.0;
    return mat_long(int32_t(x));
}

int mat_str(int argc)
{
    char buf[8192];
    mat_text(mat_arg(argc, 1), buf, sizeof buf);
    s_assign_top(buf, -1);
    return 3;
}

int mat_edit(int argc)
{
    char value[8192], mask[8192];
    mat_text(mat_arg(argc, 1), value, sizeof value);
    _get_sval(mat_arg(argc, 2), mask, sizeof mask, 2);
    int width = len_edit_str(mask);
    if (width < 0) width = 0;
    char *out = static_cast<char *>(std::malloc(size_t(width) + 2));
    if (!out) {
        s_assign_top("", 0);
        return 3;
    }
    char shown[8192];
    std::memcpy(shown, value, sizeof shown);
    if (!str_edit(value, mask, out)) {
        const char *session = proces_header ? proces_header->session_code : "";
        log_mesg("mir/mir/mat_fun", __LINE__, session, 0, MR_OVERFLOW, mask, shown);
        ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_WARNING, MR_OVERFLOW, mask,
                        shown);
    }
    out[width + 1] = '\0';
    s_assign_top(out, -1);
    std::free(out);
    return 3;
}

int mat_halfadj(int argc) { return mat_double(halfadj(mat_d(argc, 1), mat_l(argc, 2))); }

int mat_round(int argc)
{
    // Modes other than the three truncate toward zero, within the value's
    // precision as mode 0 does (2.34 stays 2.34, not 2.33).
    int mode = mat_l(argc, 3);
    if (mode < DEC_TRUNCATE || mode > DEC_UP) mode = DEC_TRUNCATE;
    return mat_double(b_round(mat_d(argc, 1), mat_l(argc, 2), mode));
}

int mat_format_round(int argc)
{
    double x = mat_d(argc, 1);
    char format[DATEFMT_MASK_MAX], mask[DATEFMT_MASK_MAX];
    _get_sval(mat_arg(argc, 2), format, sizeof format, 2);
    int mode = argc >= 3 ? get_lval(vm_arg(3)) : 1;
    int before = 0, after = 0;
    int company = proces_header ? proces_header->company : 0;
    cnv_output_to_input_format(format, &before, &after, company, mask);
    if (before + after > 0) x = b_round(x, after, mode);
    return mat_double(x);
}

int mat_d_compare(int argc)
{
    return mat_long(double_cmp(mat_d(argc, 1), mat_d(argc, 2), mat_d(argc, 3)));
}

int mat_cos(int argc) { return mat_unary(argc, std::cos); }
int mat_sin(int argc) { return mat_unary(argc, std::sin); }
int mat_tan(int argc) { return mat_unary(argc, std::tan); }
int mat_acos(int argc) { return mat_unary(argc, std::acos); }
int mat_asin(int argc) { return mat_unary(argc, std::asin); }
int mat_atan(int argc) { return mat_unary(argc, std::atan); }
int mat_cosh(int argc) { return mat_unary(argc, std::cosh); }
int mat_sinh(int argc) { return mat_unary(argc, std::sinh); }
int mat_tanh(int argc) { return mat_unary(argc, std::tanh); }
int mat_exp(int argc) { return mat_unary(argc, std::exp); }
int mat_log(int argc) { return mat_unary(argc, std::log); }
int mat_log10(int argc) { return mat_unary(argc, std::log10); }
int mat_sqrt(int argc) { return mat_unary(argc, std::sqrt); }
int mat_atan2(int argc) { return mat_double(std::atan2(mat_d(argc, 1), mat_d(argc, 2))); }
int mat_pow(int argc) { return mat_double(std::pow(mat_d(argc, 1), mat_d(argc, 2))); }

int mat_lpow(int argc)
{
    int32_t x = mat_l(argc, 1), n = mat_l(argc, 2);
    if (n < 0) {
        mul_vsh_error("Error in lpow(%d, %d)\n", x, n);
        return mat_long(-1);
    }
    return mat_long(lpow(x, n));
}

int mat_max(int argc)
{
    double a = mat_d(argc, 1), b = mat_d(argc, 2);
    return mat_double(b > a ? b : a);
}

int mat_min(int argc)
{
    double a = mat_d(argc, 1), b = mat_d(argc, 2);
    return mat_double(a > b ? b : a);
}

int mat_random(int) { return mat_long(std::rand() & 0x7FFF); }

int mat_srand(int argc)
{
    std::srand(unsigned(mat_l(argc, 1)));
    return 5;
}

int mat_rnd_init(int argc)
{
    rnd_init(uint32_t(mat_l(argc, 1)));
    return 5;
}

int mat_rnd_i(int argc)
{
    uint32_t v = argc >= 1 ? rnd_ri(uint32_t(mat_l(argc, 1))) : rnd_i();
    return mat_long(int32_t(v & 0x7FFF));
}

int mat_rnd_d(int)
{
    double a = double(rnd_i()) + 1, b = double(rnd_i()) + 1;
    return mat_double(a < b ? a / b : b / a);
}
