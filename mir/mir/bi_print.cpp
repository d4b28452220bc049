// The formatted print engine: a format text and a list of values become a
// ZSS text. Values are 4GL cells (sprintf$, vsprintf$) or the variable
// arguments of a caller inside the VM (the debugger, form output).
//
// Directive: % [n$] [-] [+] [0] [width|*[n$]] [.precision|.*[n$]] letter.
// Besides the C conversions the engine has edit masks (@mask@), currency
// amounts (Afff[,ccc]), the user's date layouts (t, T) and date and time
// layouts (D, u, U, inline "(...)" or by code from the datecurr table).
//
// Invariants: every directive works in fixed buffers and the output never
// passes its room (a result that does not fit is cut, as a concatenation is
// cut); a ZSS character of the format is never split.
#include "mir/mir/bi_print.h"

#include <cstdio>
#include <cstring>

#include "lib/al_1/decimal.h"
#include "lib/al_1/edit.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_width.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/bi_layout.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

constexpr int PRT_NUMBER = 1024;   // a number's text, a mask, a layout
constexpr int PRT_RESULT = 128;    // value text of @ and A, an edited/date/time result
constexpr int PRT_CURRENCY = 16;
constexpr int PRT_STRING_MAX = 8191;
constexpr unsigned char ZSS_LEAD_BYTE = 0x9B;

const char PRT_MISSING[] = "Missing argument(s) for format '%s'.";
const char PRT_MIXING[] = "Mixing index and no-index modes in format '%s'.";
const char PRT_NO_INDEX[] = "Argument indexing not supported internally in Vshell (format '%s')";
const char PRT_NULL_BASED[] = "'%s' NULL and BASED";

int prt_pid() { return proces_header ? proces_header->pid : 0; }

// Copies at most size - 1 bytes of src and closes with a zero.
void prt_copy(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

struct PrtOut {
    char *start, *p, *end;   // end: the byte kept for the zero
    bool room(int n) const { return end - p >= n; }
    void put(char c)
    {
        if (p < end) *p++ = c;
    }
    void fill(char c, int n)
    {
        int k = int(end - p) < n ? int(end - p) : n;
        if (k > 0) {
            std::memset(p, c, size_t(k));
            p += k;
        }
    }
    void put(const char *s, int n)
    {
        int k = int(end - p) < n ? int(end - p) : n;
        if (k > 0) {
            std::memmove(p, s, size_t(k));
            p += k;
        }
    }
    int close()
    {
        *p = '\0';
        return int(p - start);
    }
};

struct PrtValues {
    VmStackEntry *args;   // null: direct form
    int count;
    va_list *ap;
    int used = 0;
    int sequential = 0, indexed = 0;
};

struct Directive {
    int index = 0;
    bool left = false, plus = false;
    char pad = ' ';
    int width = 0, precision = -1;
    bool negative = false;
    bool columns = false;
};

// Why a directive ends the result.
enum PrtStop { PRT_GO_ON, PRT_END, PRT_ZERO };

int prt_number(const char **f)
{
    long v = 0;
    while (**f >= '0' && **f <= '9') {
        if (v < 100000) v = v * 10 + (**f - '0');
        ++*f;
    }
    return int(v);
}

// The decimal digits of a value's magnitude, with leading zeros up to
// min_digits (a precision; at most the buffer's room), into work (PRT_NUMBER
// bytes, closed with a zero); *negative tells the sign. The digits are
// written from the back into a buffer of their own and moved once.
int prt_decimal(int32_t value, char *work, int min_digits, int *negative)
{
    *negative = value < 0;
    uint32_t m = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    char digits[12];
    char *end = digits + sizeof digits, *b = end;
    do {
        *--b = char('0' + m % 10);
        m /= 10;
    } while (m);
    int n = int(end - b);
    int total = min_digits > n ? min_digits : n;
    if (total > PRT_NUMBER - 1) total = PRT_NUMBER - 1;
    int zeros = total - n;
    std::memset(work, '0', size_t(zeros));
    std::memcpy(work + zeros, b, size_t(n));
    work[total] = '\0';
    return total;
}

// The cell of value n (1-based), or null with the missing-argument message.
VmValueCell *prt_cell(PrtValues *v, int n, const char *format)
{
    if (n < 1 || n > v->count) {
        ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_MISSING, format);
        return nullptr;
    }
    return v->args[n - 1].cell;
}

// Emits text after the sign and padding rules; columns: text measured and
// copied in display columns.
void prt_emit(PrtOut *o, Directive &d, const char *text, int n)
{
    if (d.width > 512 || d.width < 0) d.width = 0;
    if (d.precision > 512) d.precision = -1;
    // A text of plain characters (blank to tilde) is as many columns wide
    // as it is long, holds no escape sequence and shows as it is stored:
    // it is measured and copied as bytes.
    if (d.columns) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
        int i = 0;
        while (i < n && u[i] >= 0x20 && u[i] <= 0x7E) ++i;
        if (i == n) d.columns = false;
    }
    int measure = n, copy_cols = 0;
    if (d.columns) {
        measure = ZSSmbs_width_n(text, n);
        copy_cols = measure;
    }
    // The smaller of the text's length and the precision is copied.
    if (d.precision >= 0 && d.precision < measure) {
        measure = d.precision;
        copy_cols = d.precision;
        if (!d.columns) n = d.precision;
    }
    int pad = d.width ? d.width - measure : 0;
    char sign = d.negative ? '-' : d.plus ? '+' : 0;
    if (sign) --pad;
    if (sign && d.pad == '0') o->put(sign);
    if (!d.left) o->fill(d.pad, pad);
    if (sign && d.pad != '0') o->put(sign);
    if (d.columns) {
        int room = int(o->end - o->p) + 1;
        if (room > 1 && n > 0 && copy_cols > 0) {
            char *endp = nullptr;
            ZSSdisplay(o->p, text, n, room - 1, copy_cols, &endp, ' ',
                       ZSS_DISPLAY_FILL | ZSS_DISPLAY_PLAIN);
            if (endp && endp >= o->p && endp <= o->end) o->p = endp;
        }
    } else {
        o->put(text, n);
    }
    if (d.left) o->fill(' ', pad);
}

// The text of a value for @ and A: a long in decimal, a double shortest
// with at most `decimals` decimals, a string as it is.
void prt_value_text(PrtValues *v, VmValueCell *cell, int decimals, char *out)
{
    out[0] = '\0';
    if (!v->args) {
        double x = va_arg(*v->ap, double);
        char big[400];
        f_format(x, big, decimals < 0 ? 6 : decimals);
        prt_copy(out, PRT_RESULT, big);
        return;
    }
    if ((cell->flags & SYM_KIND) == SYM_LONG && !(cell->flags & SYM_STRING)) {
        std::snprintf(out, PRT_RESULT, "%d", get_lval(cell));
    } else if ((cell->flags & SYM_KIND) == SYM_DOUBLE && !(cell->flags & SYM_STRING)) {
        char big[400];
        f_format(get_dval(cell), big, decimals < 0 ? 6 : decimals);
        prt_copy(out, PRT_RESULT, big);
    } else {
        _get_sval(cell, out, PRT_RESULT, 1 | 2);
    }
}

// The mask between the two '@' at *f (f just past the first); false when
// the second is missing.
bool prt_mask(const char **f, char *mask)
{
    const char *close = std::strchr(*f, '@');
    if (!close) return false;
    size_t n = size_t(close - *f);
    if (n > PRT_NUMBER - 1) n = PRT_NUMBER - 1;
    std::memcpy(mask, *f, n);
    mask[n] = '\0';
    *f = close + 1;
    return true;
}

// Edits value text through mask into out (PRT_RESULT bytes); an overflow is
// logged with the mask and the value.
void prt_edit(char *value, const char *mask, char *out)
{
    char edited[PRT_NUMBER + 2];
    char number[PRT_RESULT];
    prt_copy(number, sizeof number, value);
    char m[PRT_NUMBER];
    prt_copy(m, sizeof m, mask);
    if (!str_edit(number, m, edited))
        log_mesg("mir/mir/mir_prtf", __LINE__, "sym_sprintf", 0, MR_OVERFLOW, mask, value);
    edited[PRT_NUMBER + 1] = '\0';
    prt_copy(out, PRT_RESULT, edited);
}

// A layout "(...)" at *f (f at the '('), nesting counted; false when the
// format ends first.
bool prt_inline_layout(const char **f, char *layout)
{
    const char *p = *f + 1;
    int depth = 1, n = 0;
    for (; *p; ++p) {
        if (*p == '(') ++depth;
        if (*p == ')' && --depth == 0) break;
        if (n < PRT_NUMBER - 1) layout[n++] = *p;
    }
    if (!*p) return false;
    layout[n] = '\0';
    *f = p + 1;
    return true;
}

}  // namespace

const char *SearchArgIndex(const char *position, int *index, int *sequential_seen, int *indexed_seen,
                           const char *format)
{
    const char *p = position;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    bool is_index = p > position && *p == '$';
    if (!is_index) {
        *index = 0;
        if (*indexed_seen) {
            ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_MIXING, format);
            *index = -1;
        }
        *sequential_seen = 1;
        return position;
    }
    *index = v;
    if (*sequential_seen) {
        ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_MIXING, format);
        *index = -1;
    }
    *indexed_seen = 1;
    return p + 1;
}

int replace_currency_sym(char *text, const char *symbol, int max_length)
{
    const char *s = symbol;
    for (char *p = text; *p; ++p) {
        if (*p != '$') continue;
        *p = *s ? *s++ : ' ';
    }
    int n = int(std::strlen(text));
    if (max_length >= 1 && n > max_length) {
        int cut = n - max_length;
        bool fits = true;
        for (int i = 0; i < cut; ++i)
            if ((text[i] >= '1' && text[i] <= '9') || text[i] == '-') fits = false;
        if (!fits) {
            char c = user_info.overflow_ch ? user_info.overflow_ch : '!';
            std::memset(text, c, size_t(max_length));
            text[max_length] = '\0';
        } else {
            std::memmove(text, text + cut, size_t(max_length) + 1);
        }
        n = max_length;
    }
    return n;
}

namespace {

// A '*' width or precision: its own optional index, then the value.
bool prt_star(PrtValues *v, const char **f, int *out, const char *format)
{
    int index = 0;
    if (**f >= '0' && **f <= '9') {
        const char *p = *f;
        int n = prt_number(&p);
        if (*p == '$') {
            index = n;
            *f = p + 1;
        }
    }
    if (!v->args) {
        *out = va_arg(*v->ap, int);
        return true;
    }
    if (index) {
        VmValueCell *c = prt_cell(v, index, format);
        if (!c) return false;
        *out = get_lval(c);
        return true;
    }
    if (v->used >= v->count) {
        ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_MISSING, format);
        return false;
    }
    *out = get_lval(v->args[v->used++].cell);
    return true;
}

// One directive at *f (just past the '%').
PrtStop prt_directive(PrtOut *o, PrtValues *v, const char **fp, const char *format)
{
    const char *f = *fp;
    Directive d;
    if (v->args) {
        f = SearchArgIndex(f, &d.index, &v->sequential, &v->indexed, format);
        if (d.index < 0) return PRT_END;
    } else if (*f >= '0' && *f <= '9') {
        const char *p = f;
        prt_number(&p);
        if (*p == '$') {
            ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_NO_INDEX, format);
            return PRT_END;
        }
    }
    const char *after_index = f;
    if (*f == '-') { d.left = true; ++f; }
    if (*f == '+') { d.plus = true; ++f; }
    if (*f == '0') { d.pad = '0'; ++f; }
    if (*f == '*') {
        ++f;
        if (!prt_star(v, &f, &d.width, format)) return PRT_END;
    } else {
        d.width = prt_number(&f);
    }
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            ++f;
            if (!prt_star(v, &f, &d.precision, format)) return PRT_END;
        } else if (*f >= '0' && *f <= '9') {
            d.precision = prt_number(&f);
        }
    }
    // An out-of-range precision counts as none (-1); precision 0 is a
    // precision, and copies nothing of a text.
    if (d.width > 512 || d.width < 0) d.width = 0;
    if (d.precision > 512 || d.precision < -1) d.precision = -1;
    if (!*f) {
        o->put('%');
        *fp = f;
        return PRT_END;
    }
    char conv = *f++;

    // The argument is taken before the letter is looked at.
    VmValueCell *cell = nullptr;
    if (v->args) {
        int n = d.index;
        if (!n) {
            if (v->used >= v->count) {
                ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_MISSING, format);
                return PRT_END;
            }
            n = ++v->used;
        }
        cell = prt_cell(v, n, format);
        if (!cell) return PRT_END;
        if ((cell->flags & (SYM_STRING | SYM_BASED)) && !cell->value.p.data) {
            ds_send_message(prt_pid(), DS_MSG_ERROR, PRT_NULL_BASED, cell->name ? cell->name : "");
            _cpu.status |= CPU_ERROR;
            return PRT_ZERO;
        }
    }
    auto long_value = [&]() -> int32_t { return cell ? get_lval(cell) : va_arg(*v->ap, int); };
    auto double_value = [&]() -> double { return cell ? get_dval(cell) : va_arg(*v->ap, double); };

    char work[PRT_NUMBER];
    int n = 0;
    int neg = 0;
    switch (conv) {
    case 'd': {
        n = prt_decimal(long_value(), work, d.precision, &neg);
        d.negative = neg;
        d.precision = -1;
        break;
    }
    case 'o':
    case 'x': {
        uint32_t u = uint32_t(long_value());
        char digits[16];
        int k = std::snprintf(digits, sizeof digits, conv == 'o' ? "%o" : "%x", u);
        int w = d.width > k ? d.width : k;
        if (w > PRT_NUMBER - 1) w = PRT_NUMBER - 1;
        std::memset(work, d.pad == '0' ? '0' : ' ', size_t(w - k));
        std::memcpy(work + (w - k), digits, size_t(k));
        n = w;
        d.plus = false;
        d.width = 0;
        d.precision = -1;
        break;
    }
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        double x = double_value();
        char big[520];
        if (conv == 'f') n = prt_f(x, big, d.precision, &neg);
        else if (conv == 'e' || conv == 'E') n = prt_e(x, big, d.precision, conv, &neg);
        else n = prt_g(x, big, d.precision, conv == 'g' ? 'e' : 'E', &neg);
        if (n > PRT_NUMBER - 1) n = PRT_NUMBER - 1;
        std::memcpy(work, big, size_t(n));
        d.negative = neg;
        d.precision = -1;
        break;
    }
    case 's': {
        d.plus = false;
        d.columns = true;
        const char *text;
        if (!cell) {
            text = va_arg(*v->ap, const char *);
            if (!text) text = "";
            n = int(strnlen(text, PRT_STRING_MAX));
        } else if (cell->flags & SYM_STRING) {
            text = cell->value.p.data;
            n = cell->size > 0 ? int(strnlen(text, size_t(cell->size))) : 0;
        } else {
            static char value_text[PRT_STRING_MAX + 1];
            _get_sval(cell, value_text, sizeof value_text, 1 | 2);
            text = value_text;
            n = int(std::strlen(text));
        }
        prt_emit(o, d, text, n);
        *fp = f;
        return PRT_GO_ON;
    }
    case '@':
    case 'A': {
        char value[PRT_RESULT];
        prt_value_text(v, cell, d.precision, value);
        char result[PRT_RESULT];
        if (conv == '@') {
            char mask[PRT_NUMBER];
            if (!prt_mask(&f, mask)) {
                o->put('%');
                *fp = f;
                return PRT_END;
            }
            prt_edit(value, mask, result);
        } else {
            char code[8] = {0};
            int k = 0;
            while (k < 3 && *f) code[k++] = *f++;
            char currency[8] = {0};
            if (*f == ',') {
                ++f;
                for (int i = 0; i < 3 && *f; ++i) currency[i] = *f++;
            }
            if (!currency[0] || std::strcmp(currency, "   ") == 0) {
                char def[PRT_NUMBER] = {0};
                if (!user_info.datecurr ||
                    get_default_currency_code(def, proces_header ? proces_header->company : 0) != 0) {
                    o->put('%');
                    *fp = f;
                    return PRT_END;
                }
                std::snprintf(currency, sizeof currency, "%.3s", def);
            }
            for (int i = 0; i < 3; ++i)
                if (!currency[i]) currency[i] = ' ';
            currency[3] = '\0';
            char key[8];
            std::snprintf(key, sizeof key, "%.3s%.3s", code, currency);
            for (int i = int(std::strlen(key)); i < 6; ++i) key[i] = ' ';
            key[6] = '\0';
            char symbol_field[PRT_NUMBER] = {0}, mask_field[PRT_NUMBER] = {0};
            if (!user_info.datecurr ||
                get_currency_format(key, 1, symbol_field, mask_field, 0) != 0) {
                o->put('%');
                *fp = f;
                return PRT_END;
            }
            char symbol[PRT_CURRENCY];
            prt_copy(symbol, sizeof symbol, symbol_field);
            prt_edit(value, mask_field, result);
            replace_currency_sym(result, symbol, d.precision);
        }
        n = int(std::strlen(result));
        std::memcpy(work, result, size_t(n));
        d.plus = false;
        d.precision = -1;
        break;
    }
    case 't':
    case 'T': {
        int32_t day = long_value();
        int style = conv == 't' ? (d.width > 7 ? 2 : 0) : (d.width > 9 ? 3 : 1);
        char text[PRT_RESULT];
        n = fmt_date(day, text, style, nullptr);
        if (n < 0) n = 0;
        if (n > PRT_RESULT - 1) n = PRT_RESULT - 1;
        std::memcpy(work, text, size_t(n));
        d.plus = false;
        d.precision = -1;
        break;
    }
    case 'D':
    case 'u':
    case 'U': {
        int32_t value = long_value();
        char layout[PRT_NUMBER];
        char language = user_info.language;
        if (*f == '(') {
            if (!prt_inline_layout(&f, layout)) {
                o->put('%');
                *fp = f;
                return PRT_END;
            }
        } else {
            char code[8];
            if (!GetDatecurrFormat(code, &f, layout, sizeof layout, conv == 'U' ? 2 : 1)) {
                o->put('%');
                *fp = f;
                return PRT_END;
            }
            language = code[3];
        }
        char text[PRT_RESULT];
        if (conv == 'U') n = format_utc_time(value, text, sizeof text, layout, language);
        else n = format_daynr(value, text, sizeof text, layout, language, conv == 'D' ? 1 : 2);
        d.plus = false;
        d.columns = true;
        prt_emit(o, d, text, n);
        *fp = f;
        return PRT_GO_ON;
    }
    default:
        // Unknown letter: '%' and the rest of the directive as plain text.
        o->put('%');
        *fp = after_index;
        return PRT_GO_ON;
    }
    prt_emit(o, d, work, n);
    *fp = f;
    return PRT_GO_ON;
}

// The directive a report's fields mostly use, "%[-][0][width][.precision]"
// with d or s and the next value in order (a number for d, a string for
// s): taken in one walk of its bytes, with the results prt_directive gives
// it. False, with nothing read or written, for any other directive (an
// index, '+', '*', another letter, a value missing or of another kind),
// which prt_directive then takes from its start.
bool prt_simple(PrtOut *o, PrtValues *v, const char **fp)
{
    if (!v->args || v->indexed || v->used >= v->count) return false;
    const char *f = *fp;
    Directive d;
    if (*f == '-') { d.left = true; ++f; }
    if (*f == '0') { d.pad = '0'; ++f; }
    d.width = prt_number(&f);   // (an index's digits are followed by '$', no letter)
    if (*f == '.') {
        ++f;
        if (*f >= '0' && *f <= '9') d.precision = prt_number(&f);
    }
    char conv = *f;
    if (conv != 'd' && conv != 's') return false;
    VmValueCell *cell = v->args[v->used].cell;
    if (!cell || ((cell->flags & (SYM_STRING | SYM_BASED)) && !cell->value.p.data)) return false;
    if (conv == 's' && !(cell->flags & SYM_STRING)) return false;
    if (d.width > 512 || d.width < 0) d.width = 0;
    if (d.precision > 512 || d.precision < -1) d.precision = -1;
    v->sequential = 1;
    ++v->used;
    if (conv == 'd') {
        char work[PRT_NUMBER];
        int neg = 0;
        int n = prt_decimal(get_lval(cell), work, d.precision, &neg);
        d.negative = neg;
        d.precision = -1;
        prt_emit(o, d, work, n);
    } else {
        d.columns = true;
        const char *text = cell->value.p.data;
        prt_emit(o, d, text, cell->size > 0 ? int(strnlen(text, size_t(cell->size))) : 0);
    }
    *fp = f + 1;
    return true;
}

}  // namespace

namespace {

// The engine; ap is read only in the direct form (null args).
int prt_run(VmStackEntry *args, int count, char *out, int room, const char *format, va_list *ap)
{
    if (!out || room < 1) return 0;
    PrtOut o{out, out, out + room - 1};
    if (!format) return o.close();
    PrtValues v{args, count < 0 ? 0 : count, ap};
    const char *f = format;
    while (*f) {
        if (static_cast<unsigned char>(*f) == ZSS_LEAD_BYTE) {
            int k = 1;
            while (k < 4 && f[k]) ++k;
            if (!o.room(k)) break;
            o.put(f, k);
            f += k;
            continue;
        }
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        ++f;
        if (*f == '%') {
            o.put('%');
            ++f;
            continue;
        }
        if (prt_simple(&o, &v, &f)) continue;
        PrtStop stop = prt_directive(&o, &v, &f, format);
        if (stop == PRT_ZERO) {
            out[0] = '\0';
            return 0;
        }
        if (stop == PRT_END) break;
    }
    return o.close();
}

}  // namespace

int sym_vsprintf_room(VmStackEntry *args, int count, char *out, int room, const char *format,
                      va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = prt_run(args, count, out, room, format, &copy);
    va_end(copy);
    return n;
}

int sym_sprintf(VmStackEntry *args, int count, char *out, const char *format, ...)
{
    int room = SYM_PRINT_ROOM;
    if (_cpu.scratch_base && out >= _cpu.scratch_base && out < _cpu.scratch_base + VM_SCRATCH_SIZE)
        room = int(_cpu.scratch_base + VM_SCRATCH_SIZE - out);
    va_list ap;
    va_start(ap, format);
    int n = sym_vsprintf_room(args, count, out, room, format, ap);
    va_end(ap);
    return n;
}

namespace {

// The format as a zero-terminated text: in place when it is one of the
// object's literals or lies in the string work area, else copied (at most
// limit characters).
const char *prt_format_text(VmValueCell *cell, char *copy, int limit)
{
    char *text = nullptr;
    int length = 0;
    if (!(cell->flags & SYM_STRING)) {
        _get_sval(cell, copy, limit + 1, 2);
        return copy;
    }
    if (get_sval(cell, &text, &length, 0) != 0 || !text) {
        copy[0] = '\0';
        return copy;
    }
    bool literal = _cpu.strings_start && text >= _cpu.strings_start && text < _cpu.strings_end;
    bool scratch = _cpu.scratch_base && text >= _cpu.scratch_base &&
                   text < _cpu.scratch_base + VM_SCRATCH_SIZE;
    int n = int(strnlen(text, size_t(length)));
    const char *bound = literal ? _cpu.strings_end : _cpu.scratch_base + VM_SCRATCH_SIZE;
    if ((literal || scratch) && (n < length || (text + n < bound && text[n] == '\0')))
        return text;
    if (n > limit) n = limit;
    std::memcpy(copy, text, size_t(n));
    copy[n] = '\0';
    return copy;
}

int prt_builtin(VmValueCell *format_cell, VmStackEntry *args, int count, int limit)
{
    static char copy[VM_SCRATCH_SIZE];
    uint32_t zss = format_cell ? (format_cell->flags & SYM_ZSS_STRING) : 0;
    const char *format = format_cell ? prt_format_text(format_cell, copy, limit) : "";
    if (!_cpu.scratch_base || !_cpu.scratch_free) {
        mbs_assign_top("", 0, 0);
        return 3;
    }
    char *out = _cpu.scratch_free;
    int room = int(_cpu.scratch_base + VM_SCRATCH_SIZE - out);
    if (room < 1) {
        mbs_assign_top("", 0, zss != 0);
        return 3;
    }
    // The format may itself lie at the free position (a temporary text): it
    // is then read from the copy, never overwritten while it is read.
    if (format >= out && format < out + room) {
        size_t n = std::strlen(format);
        if (n > size_t(VM_SCRATCH_SIZE - 1)) n = VM_SCRATCH_SIZE - 1;
        std::memmove(copy, format, n);
        copy[n] = '\0';
        format = copy;
    }
    int n = prt_run(args, count, out, room, format, nullptr);
    _cpu.scratch_free = out + n + 1;
    mbs_assign_top(out, n, zss != 0);
    return 3;
}

}  // namespace

int vis_sprintf(int argc)
{
    VmValueCell *format = argc >= 1 ? vm_arg(1) : nullptr;
    return prt_builtin(format, _cpu.stack_top ? _cpu.stack_top + 1 : nullptr, argc - 1, VM_SCRATCH_SIZE - 1);
}

int vis_vsprintf(int argc)
{
    VmValueCell *format = argc >= 1 ? vm_arg(1) : nullptr;
    int32_t first = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    // The values are the calling function's own parameters from `first`
    // on; a first outside them formats without values, never reading
    // another frame's entries.
    VmStackEntry *values = _cpu.stack_top;
    int count = 0;
    AddressStackFrame *frame = _cpu.frame;
    if (frame && frame->stack_mark && first >= 1 && first <= frame->argc) {
        VmStackEntry *entry = frame->stack_mark - (frame->argc - first);
        if (!_cpu.stack_base || entry > _cpu.stack_base) {
            values = entry;
            count = frame->argc - first + 1;
        }
    }
    return prt_builtin(format, values, count, 511);
}
