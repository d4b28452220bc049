// Number texts for the expression language: the plain decimal text of a
// double, tolerant rounding to a number of decimals, and edit masks. These
// follow the runtime's decimal and edit rules exactly; they live here because
// the runtime library does not offer them yet.
//
// Invariant: every output is written within the bounds the caller gives (the
// edit output holds the mask's output width plus one byte).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/user.h"
#include "lib/yy_1/yy_int.h"

// Digits after the decimal point that a double still carries.
static int yy_dbl_precision(double x) {
    if (x > -1.0 && x < 1.0) return 14;
    double l = std::log10(std::fabs(x));
    if (l > 0) return int(std::floor(14.45 - l));
    return 14;
}

void yy_f_format(double x, char *buf, int decimals) {
    if (decimals == -1) decimals = 6;
    int n;
    if (decimals > 6) {
        n = decimals < yy_dbl_precision(x) ? decimals : yy_dbl_precision(x);
    } else {
        x = x >= 0 ? x + 1e-9 : x - 1e-9;
        if (std::fabs(x) < 1e9) {
            n = decimals;
        } else {
            int p = int(std::floor(14.45 - std::log10(std::fabs(x))));
            n = decimals < p ? decimals : p;
        }
    }
    if (n < 0) n = 0;
    if (!std::isfinite(x)) {
        std::snprintf(buf, 32, "%s", std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf"));
        return;
    }
    char digits[400];
    int decpt = 0, sign = 0;
    if (fcvt_r(x, n, &decpt, &sign, digits, sizeof digits) != 0) {
        std::strcpy(buf, "0");
        return;
    }
    int len = int(std::strlen(digits));
    while (len > 0 && digits[len - 1] == '0') len--;
    if (len == 0 || decpt < -6) {
        std::strcpy(buf, "0");
        return;
    }
    char *o = buf;
    if (sign) *o++ = '-';
    int used = 0;
    if (decpt <= 0) {
        *o++ = '0';
    } else {
        for (int i = 0; i < decpt; i++) *o++ = i < len ? digits[i] : '0';
        used = decpt;
    }
    if (used < len) {
        *o++ = '.';
        for (int i = decpt; i < 0; i++) *o++ = '0';
        for (int i = used; i < len; i++) *o++ = digits[i];
    }
    *o = 0;
}

static const double yy_half_precision[11] = {0.49,      0.49,       0.499,       0.499,
                                              0.4999,    0.49999,    0.499999,    0.4999999,
                                              0.49999999, 0.499999999, 0.4999999999};
static const double yy_zero_precision[11] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06,
                                              1e-07, 1e-08, 1e-09, 1e-10, 1e-11};
static const double yy_one_precision[11] = {0.9,        0.99,        0.999,        0.9999,
                                             0.99999,    0.999999,    0.9999999,    0.99999999,
                                             0.999999999, 0.9999999999, 0.99999999999};

static long double yy_scale(long double y, int decimals, bool up) {
    while (decimals > 9) {
        y = up ? y * 1e9L : y / 1e9L;
        decimals -= 9;
    }
    long double p = 1;
    for (int i = 0; i < decimals; i++) p *= 10;
    return up ? y * p : y / p;
}

double yy_b_round(double x, int decimals, int mode) {
    if (decimals < 0) return x;
    int idx = yy_dbl_precision(x) - decimals;
    if (idx > 10) idx = 10;
    if (idx < 0) return x;
    long double y = yy_scale(x, decimals, true);
    long double e;
    if (y < 0) {
        e = std::ceil(y);
        if (mode == 0 && e - y > yy_one_precision[idx]) e -= 1;
        else if (mode == 1 && e - y >= yy_half_precision[idx]) e -= 1;
        else if (mode == 2 && e - y > yy_zero_precision[idx]) e -= 1;
    } else {
        e = std::floor(y);
        if (mode == 0 && y - e > yy_one_precision[idx]) e += 1;
        else if (mode == 1 && y - e >= yy_half_precision[idx]) e += 1;
        else if (mode == 2 && y - e > yy_zero_precision[idx]) e += 1;
    }
    return double(yy_scale(e, decimals, false));
}

// ---------------------------------------------------------------- edit masks

namespace {

struct EditState {
    char fill = ' ';
    char pending = ' ';
    bool trailing = false;
    char radix = 'D', thousands = 'T';
};

// One output character for mask character m; r digits and n '9' positions
// are left in this part; right tells the part.
char edit_one(EditState &st, char m, int &r, int &n, const char *&digit, int step, bool right) {
    if (st.pending == ' ' && st.fill == '*') st.pending = '*';
    bool leading_right = right && !st.trailing;
    auto take = [&]() {
        char c = *digit;
        digit += step;
        r--;
        return c;
    };
    auto shown_pending = [&]() {
        char c = st.pending;
        st.pending = st.fill;
        return c;
    };
    switch (m) {
    case '9':
        n--;
        if (r > 0) return take();
        return '0';
    case 'Z': case '+': case '-': case '(': case ')':
        if (r > 0) return take();
        if (m == 'Z' && leading_right && (st.pending == '+' || st.pending == '-')) return st.fill;
        return shown_pending();
    case 'D': case 'T': {
        char c = m == 'D' ? st.radix : st.thousands;
        if (r > 0 || n > 0) return c;
        if (leading_right) return st.fill;
        return shown_pending();
    }
    case '.': case ',':
        if (r > 0 || n > 0) return m;
        if (leading_right && st.pending == '-') return st.fill;
        return shown_pending();
    default:
        return m;
    }
}

}  // namespace

char *yy_str_edit(const char *number, const char *mask, char *out) {
    char over = user_info.overflow_ch ? user_info.overflow_ch : '!';
    // 1. The number's significant characters.
    char kept[512];
    int nk = 0;
    bool negative = false;
    const char *p = number;
    while (*p == ' ' || *p == '0' || *p == '-') {
        if (*p == '-') negative = true;
        p++;
    }
    for (; *p && *p != ' '; p++) {
        if (*p == '-') {
            negative = true;
            continue;
        }
        if (nk < 511) kept[nk++] = *p;
    }
    kept[nk] = 0;
    // 2. Fill character.
    EditState st;
    st.radix = user_info.radixchar ? user_info.radixchar : 'D';
    st.thousands = user_info.thousep ? user_info.thousep : 'T';
    if (*mask == '*') {
        st.fill = '*';
        mask++;
    }
    int mlen = int(std::strlen(mask));
    // 3. Split point.
    int split = mlen;
    bool has_v = false, parens = false, plus = false;
    for (int i = 0; i < mlen; i++) {
        char c = mask[i];
        if (c == 'V') {
            has_v = true;
            split = i + 1;
            break;
        }
        if (c == ')') {
            parens = true;
            split = i;
            break;
        }
        if ((c == '+' || c == '-') && i > 0 && (mask[i - 1] == '9' || mask[i - 1] == 'Z')) {
            split = i;
            break;
        }
        if (c == '(') parens = true;
        if (c == '+') plus = true;
    }
    int left_end = has_v ? split - 1 : split;  // left part is mask[0, left_end)
    int nines_left = 0;
    for (int i = 0; i < left_end; i++)
        if (mask[i] == '9') nines_left++;
    // 4. Right part.
    int nines = 0, others = 0;
    for (int i = split; i < mlen; i++) {
        char c = mask[i];
        if (c == '9') nines++;
        if (c == 'Z' || c == '+' || c == '-') others++;
        if (c == '+') plus = true;
    }
    if (mlen > 0 && (mask[mlen - 1] == '+' || mask[mlen - 1] == '-')) {
        st.trailing = true;
        if (split < mlen) others--;
    }
    int width = mlen - (has_v ? 1 : 0);
    // 5. Integer and fraction digits.
    const char *point = nullptr;
    for (int i = 0; i < nk; i++) {
        char c = kept[i];
        if (c == '.' || c == ',') point = kept + i;
        else if (c < '0' || c > '9') {
            out[0] = over;
            out[1] = 0;
            return nullptr;
        }
    }
    const char *ip = kept;
    int ni = point ? int(point - kept) : nk;
    const char *fp = point ? point + 1 : kept + nk;
    int nf = point ? int(kept + nk - fp) : 0;
    // Characters between several points are no digits of either part.
    int clean_i = 0;
    char idigits[512], fdigits[512];
    for (int i = 0; i < ni; i++)
        if (ip[i] >= '0' && ip[i] <= '9') idigits[clean_i++] = ip[i];
    ni = clean_i;
    int clean_f = 0;
    for (int i = 0; i < nf; i++) fdigits[clean_f++] = fp[i];
    nf = clean_f;
    while (nf > 0 && fdigits[nf - 1] == '0') nf--;
    // 6. No rounding: surplus fraction digits go.
    if (nf > nines + others) nf = nines + others;
    // 7. Right part.
    if (negative) st.pending = parens ? ')' : '-';
    else st.pending = plus ? '+' : ' ';
    int pos = has_v ? split - 1 : split;
    int r = nf, n = nines;
    const char *digit = fdigits;
    for (int i = split; i < mlen; i++) out[pos++] = edit_one(st, mask[i], r, n, digit, 1, true);
    out[width] = 0;
    // 8. Left part.
    if (negative && parens) st.pending = '(';
    pos = (has_v ? split - 1 : split) - 1;
    r = ni;
    n = nines_left;
    digit = idigits + ni - 1;
    for (int i = left_end - 1; i >= 0; i--) out[pos--] = edit_one(st, mask[i], r, n, digit, -1, false);
    // 9-11. Fit and sign.
    bool fits = true;
    for (int i = 0; i < r; i++)
        if (idigits[i] != '0') fits = false;
    if (negative) {
        if (parens) fits = fits && std::strchr(out, '(') && std::strchr(out, ')');
        else fits = fits && std::strchr(out, '-');
    }
    if (!fits) {
        std::memset(out, over, width);
        out[width] = 0;
        return nullptr;
    }
    return out;
}
