// Edit masks (see edit.h).
//
// The mask is cut at its split point: the right part (fraction digits, a
// trailing sign, a closing parenthesis) is written left to right from the
// split, the left part (integer digits) right to left towards the start, so
// that a floating sign lands just left of the leftmost digit shown.
#include "lib/al_1/edit.h"

#include <cstdio>
#include <cstring>

#include "lib/al_1/strhelp.h"
#include "lib/al_1/user.h"

namespace {

// The kept characters of the number text are at most this many.
constexpr int EDIT_KEPT = 511;

struct EditState {
    char fill = ' ';
    char pending = ' ';      // the sign still to be shown
    bool trailing = false;   // the mask ends in '+' or '-'
    char radix = 'D', thousands = 'T';
};

// One digit source of a part: the next digit, walking in `step` direction.
struct Digits {
    const char *next;
    int step;
    int left;   // r: digits left for this part
};

// The output character for mask character m; n counts the '9' positions
// left in this part.
char edit_one(EditState &st, char m, Digits &d, int &n, bool right)
{
    if (st.pending == ' ' && st.fill == '*')
        st.pending = '*';
    const bool leading_right = right && !st.trailing;
    auto take = [&]() {
        char c = *d.next;
        d.next += d.step;
        d.left--;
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
        return d.left > 0 ? take() : '0';
    case 'Z':
    case '+':
    case '-':
    case '(':
    case ')':
        if (d.left > 0)
            return take();
        if (m == 'Z' && leading_right && (st.pending == '+' || st.pending == '-'))
            return st.fill;
        return shown_pending();
    case 'D':
    case 'T': {
        char c = m == 'D' ? st.radix : st.thousands;
        if (d.left > 0 || n > 0)
            return c;
        if (leading_right)
            return st.fill;
        return shown_pending();
    }
    case '.':
    case ',':
        if (d.left > 0 || n > 0)
            return m;
        if (leading_right && st.pending == '-')
            return st.fill;
        return shown_pending();
    default:
        return m;
    }
}

char edit_overflow_char() { return user_info.overflow_ch ? user_info.overflow_ch : '!'; }

}  // namespace

char *str_edit(char *number, const char *mask, char *out)
{
    const char over = edit_overflow_char();

    // 1. The number's significant characters.
    char kept[EDIT_KEPT + 1];
    int nk = 0;
    bool negative = false;
    bool cut = false;   // more characters than the kept part holds
    char *p = number;
    while (*p == ' ' || *p == '0' || *p == '-') {
        if (*p == '-')
            negative = true;
        p++;
    }
    for (; *p && *p != ' '; p++) {
        if (*p == '-') {
            negative = true;
            continue;
        }
        if (nk < EDIT_KEPT)
            kept[nk++] = *p;
        else
            cut = true;
    }
    *p = 0;
    kept[nk] = 0;

    // 2. Fill character.
    EditState st;
    st.radix = user_info.radixchar ? user_info.radixchar : 'D';
    st.thousands = user_info.thousep ? user_info.thousep : 'T';
    if (*mask == '*') {
        st.fill = '*';
        mask++;
    }
    const int mlen = int(std::strlen(mask));

    // 3. Split point, the left part's nines, parentheses and '+'.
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
        if (c == '(')
            parens = true;
        if (c == '+')
            plus = true;
    }
    const int left_end = has_v ? split - 1 : split;   // the left part is mask[0, left_end)
    int nines_left = 0;
    for (int i = 0; i < left_end; i++)
        if (mask[i] == '9')
            nines_left++;

    // 4. Right part.
    int nines = 0, others = 0;
    for (int i = split; i < mlen; i++) {
        char c = mask[i];
        if (c == '9')
            nines++;
        if (c == 'Z' || c == '+' || c == '-')
            others++;
        if (c == '+')
            plus = true;
    }
    if (mlen > 0 && (mask[mlen - 1] == '+' || mask[mlen - 1] == '-')) {
        st.trailing = true;
        if (split < mlen)
            others--;
    }
    const int width = mlen - (has_v ? 1 : 0);

    // 5. Integer and fraction digits. A second decimal point leaves no
    // meaning to the digits between them: the text is no number.
    int point = -1;
    for (int i = 0; i < nk; i++) {
        char c = kept[i];
        if (c == '.' || c == ',') {
            if (point >= 0) {
                out[0] = over;
                out[1] = 0;
                return nullptr;
            }
            point = i;
        } else if (c < '0' || c > '9') {
            out[0] = over;
            out[1] = 0;
            return nullptr;
        }
    }
    const char *idigits = kept;
    const int ni = point >= 0 ? point : nk;
    const char *fdigits = point >= 0 ? kept + point + 1 : kept + nk;
    int nf = point >= 0 ? nk - point - 1 : 0;
    while (nf > 0 && fdigits[nf - 1] == '0')
        nf--;

    // 6. No rounding: surplus fraction digits go.
    if (nf > nines + others)
        nf = nines + others;

    // 7. Right part, left to right from the split.
    if (negative)
        st.pending = parens ? ')' : '-';
    else
        st.pending = plus ? '+' : ' ';
    int pos = left_end;
    Digits d{fdigits, 1, nf};
    int n = nines;
    for (int i = split; i < mlen; i++)
        out[pos++] = edit_one(st, mask[i], d, n, true);
    out[width] = 0;

    // 8. Left part, right to left.
    if (negative && parens)
        st.pending = '(';
    pos = left_end - 1;
    d = Digits{idigits + ni - 1, -1, ni};
    n = nines_left;
    for (int i = left_end - 1; i >= 0; i--)
        out[pos--] = edit_one(st, mask[i], d, n, false);

    // 9-11. Every integer digit shown, and the sign of a negative number.
    // Integer digits cut from the kept part never fit.
    bool fits = !(cut && point < 0);
    for (int i = 0; i < d.left; i++)
        if (idigits[i] != '0')
            fits = false;
    if (negative) {
        if (parens)
            fits = fits && std::strchr(out, '(') && std::strchr(out, ')');
        else
            fits = fits && std::strchr(out, '-');
    }
    if (!fits) {
        std::memset(out, over, size_t(width));
        out[width] = 0;
        return nullptr;
    }
    return out;
}

char *long_edit(int32_t value, const char *mask, char *out)
{
    char number[16];
    ltos(value, number);
    return str_edit(number, mask, out);
}

int count_digits_edit_fmt(char *mask, int *before, int *after)
{
    strip_whitespace(mask);
    const char *p = mask;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    const bool leading_sign = *p == '+' || *p == '-';
    bool seen_v = false;
    char last = 0;
    for (; *p; p++) {
        char c = *p;
        last = c;
        if (c == 'V')
            seen_v = true;
        else if (c == '+' || c == '-' || c == '9' || c == 'Z')
            (seen_v ? *after : *before) += 1;
    }
    if (last == '+' || last == '-')
        (seen_v ? *after : *before) -= 1;
    else if (leading_sign)
        *before -= 1;
    return *before + *after;
}

int len_edit_str(const char *mask)
{
    int n = int(std::strlen(mask));
    return std::strchr(mask, 'V') ? n - 1 : n;
}
