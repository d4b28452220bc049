// The string built-ins: trimming, classification, lengths, character
// codes, joining, repetition, scanning into variables, alignment, case and
// substring search, on single-byte and on ZSS multibyte text (a cell with
// ZSS_STRING takes the multibyte path where a built-in has one).
//
// Invariants: results are made in the string work area and never pass its
// end (a result that does not fit is cut there, as a concatenation is cut);
// a text argument is read in place within its declared size and never past
// its first zero byte where a built-in stops there.
#include "mir/mir/bi_string.h"

#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "lib/al_1/decimal.h"
#include "lib/al_1/strhelp.h"
#include "lib/mb/zss.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

constexpr unsigned char STR_LEAD = 0x9B;

bool str_zss(const VmValueCell *c) { return c && (c->flags & SYM_ZSS_STRING); }

// The stored text of a cell: data and declared size, not copied.
int str_stored(VmValueCell *c, char **text)
{
    int n = 0;
    if (get_sval(c, text, &n, 0) != 0 || !*text) {
        static char empty[1];
        *text = empty;
        return 0;
    }
    return n < 0 ? 0 : n;
}

int str_until_zero(const char *t, int n) { return int(strnlen(t, size_t(n))); }

// The copied text: zero-terminated in the work area.
int str_copied(VmValueCell *c, char **text)
{
    int n = 0;
    if (get_sval(c, text, &n, 1) != 0 || !*text) {
        static char empty[1];
        empty[0] = '\0';
        *text = empty;
        return 0;
    }
    return n;
}

char *str_free() { return _cpu.scratch_free; }
// Bytes that may still be written at the free position, its zero excluded.
long str_room()
{
    if (!_cpu.scratch_base || !_cpu.scratch_free) return -1;
    return long(_cpu.scratch_base + VM_SCRATCH_SIZE - _cpu.scratch_free) - 1;
}

// Makes data (length bytes, maybe holding zero bytes) the string result
// without copying it.
void str_result(char *data, int length, uint32_t flags)
{
    VmStackEntry *top = _cpu.stack_top;
    if (!top) return;
    _cpu.replaced = top->cell;
    top->cell = &top->temp;
    VmValueCell *cell = &top->temp;
    std::memset(&cell->value, 0, sizeof cell->value);
    cell->flags = SYM_STRING | (flags & SYM_ZSS_STRING);
    cell->value.p.data = data;
    cell->value.p.base = data;
    cell->size = length;
    cell->dims = 1;
    cell->data_end = data + length;
    cell->name = vm_empty_name;
}

// A text already in the work area becomes the result, the free position
// moved past it and its zero.
void str_result_scratch(char *data, int length, uint32_t flags)
{
    if (data + length >= _cpu.scratch_free) _cpu.scratch_free = data + length + 1;
    str_result(data, length, flags);
}

}  // namespace

int vis_strip(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    if (c && (c->flags & SYM_STRING)) {
        char *t;
        int n = str_until_zero(t = c->value.p.data ? c->value.p.data : const_cast<char *>(""),
                               c->value.p.data ? (c->size > 0 ? c->size : 0) : 0);
        int last = n;
        while (last > 0 && t[last - 1] == ' ') --last;
        if (!c->value.p.data) zero_error_handler(c, "strip$");
        str_result(t, last, c->flags);
        return 3;
    }
    char *t;
    int n = str_copied(c, &t);
    while (n > 0 && t[n - 1] == ' ') --n;
    mbs_assign_top(t, n, 0);
    return 3;
}

int vis_isdigit(int argc)
{
    char *t;
    int n = str_stored(argc >= 1 ? vm_arg(1) : nullptr, &t);
    n = str_until_zero(t, n);
    int i = n > 0 && t[0] == '-' ? 1 : 0;
    int ok = i < n;
    for (; ok && i < n; ++i)
        if (t[i] < '0' || t[i] > '9') ok = 0;
    vm_result_long(ok);
    return 1;
}

int vis_isspace(int argc)
{
    char *t;
    int n = str_until_zero(t, str_stored(argc >= 1 ? vm_arg(1) : nullptr, &t));
    int ok = 1;
    for (int i = 0; i < n; ++i)
        if (t[i] != ' ') ok = 0;
    vm_result_long(ok);
    return 1;
}

int vis_asc(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = str_stored(c, &t);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(t);
    uint32_t total = 0;
    if (!str_zss(c)) {
        for (int i = 0; i < n; ++i) total += u[i];
    } else {
        for (int i = 0; i < n && u[i];) {
            if (u[i] == STR_LEAD && i + 3 < n) {
                total += uint32_t(u[i]) << 24 | uint32_t(u[i + 1]) << 16 | uint32_t(u[i + 2]) << 8 | u[i + 3];
                i += 4;
            } else {
                total += u[i++];
            }
        }
    }
    vm_result_long(int32_t(total));
    return 1;
}

int vis_len(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = str_until_zero(t, str_stored(c, &t));
    vm_result_long(str_zss(c) ? ZSSmblen_n(t, n) : n);
    return 1;
}

int vis_len_in_bytes(int argc)
{
    char *t;
    int n = str_until_zero(t, str_stored(argc >= 1 ? vm_arg(1) : nullptr, &t));
    vm_result_long(n);
    return 1;
}

int vis_concat(int argc)
{
    if (argc < 2) return 5;
    char *sep_text;
    int sn = str_stored(vm_arg(1), &sep_text);
    char sep = sn > 0 ? sep_text[0] : '\0';
    long room = str_room();
    if (room < 0) return 5;
    char *start = str_free(), *p = start, *end = start + room;
    bool sep_last = false;
    for (int k = 2; k <= argc; ++k) {
        VmValueCell *c = vm_arg(k);
        char number[400];
        const char *part;
        int n;
        if (c && (c->flags & SYM_STRING) && !(c->flags & SYM_ARRAY)) {
            // One pass: the copy stops at the text's first zero byte.
            char *t;
            int stored = str_stored(c, &t);
            int k = stored < end - p ? stored : int(end - p);
            char *z = static_cast<char *>(memccpy(p, t, 0, size_t(k)));
            p += z ? int(z - p) - 1 : k;
            sep_last = p < end;
            if (sep_last) *p++ = sep;
            continue;
        } else if (c && (c->flags & SYM_KIND) == SYM_DOUBLE) {
            f_format(get_dval(c), number, 14);
            part = number;
            n = int(std::strlen(number));
        } else {
            ltos(get_lval(c), number);
            part = number;
            n = int(std::strlen(number));
        }
        if (n > end - p) n = int(end - p);
        std::memmove(p, part, size_t(n));
        p += n;
        sep_last = p < end;
        if (sep_last) *p++ = sep;
    }
    // The last separator becomes the terminator.
    if (sep_last) --p;
    *p = '\0';
    str_result_scratch(start, int(p - start), 0);
    return 5;
}

int vis_str_set(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int L = str_copied(c, &t);
    int32_t count = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    uint32_t flags = c ? c->flags : 0;
    long room = str_room();
    if (count < 1 || L == 0 || room < 0) {
        mbs_assign_top("", 0, str_zss(c));
        return 3;
    }
    // Sizes in 64 bits before they are bounded by the room.
    int64_t want = int64_t(L) * int64_t(count);
    int64_t n = want < room ? want : room;
    char *out = str_free();
    if (L == 1) {
        std::memset(out, t[0], size_t(n));
    } else {
        // t may lie just before the free position: copy chunk by chunk.
        int64_t done = 0;
        while (done < n) {
            int64_t k = n - done < L ? n - done : L;
            std::memmove(out + done, t, size_t(k));
            done += k;
        }
    }
    out[n] = '\0';
    str_result_scratch(out, int(n), flags);
    return 3;
}

int vis_scan(int argc)
{
    VmValueCell *in_cell = argc >= 1 ? vm_arg(1) : nullptr;
    char *in;
    int in_n = str_until_zero(in, str_stored(in_cell, &in));
    // Keep the input in a copy: numbers are formatted into the work area,
    // which the format copy below would reuse.
    char *input = static_cast<char *>(std::malloc(size_t(in_n) + 1));
    if (!input) {
        vm_result_long(0);
        return 1;
    }
    std::memcpy(input, in, size_t(in_n));
    input[in_n] = '\0';
    bool multibyte = str_zss(in_cell);
    char *format;
    int fn = argc >= 2 ? str_copied(vm_arg(2), &format) : 0;
    int assigned = 0;
    int next_var = 3;
    int ip = 0;
    char *field = static_cast<char *>(std::malloc(size_t(in_n) + 1));
    for (int fp = 0; field && fp < fn;) {
        char fc = format[fp];
        if (fc != '%') {
            while (ip < in_n && input[ip] == fc) ++ip;
            ++fp;
            continue;
        }
        if (fp + 1 >= fn) break;   // a '%' at the very end
        char conv = format[fp + 1];
        fp += 2;
        bool has_delim = fp < fn;
        char delim = ' ';
        if (has_delim) {
            if (format[fp] != '%') delim = format[fp++];
        }
        if (next_var > argc) break;
        int start = ip, n = 0;
        bool dot = false, minus = false;
        while (ip < in_n && input[ip]) {
            unsigned char b = static_cast<unsigned char>(input[ip]);
            if (multibyte && b == STR_LEAD) {
                int k = in_n - ip < 4 ? in_n - ip : 4;
                std::memcpy(field + n, input + ip, size_t(k));
                n += k;
                ip += k;
                continue;
            }
            if (has_delim && input[ip] == delim) {
                ++ip;
                break;
            }
            if (conv == 'd' || conv == 'f') {
                if (conv == 'f' && b == '.') {
                    ++ip;
                    if (dot) break;
                    dot = true;
                    field[n++] = '.';
                    continue;
                }
                if (b == '-') {
                    ++ip;
                    if (minus) break;
                    minus = true;
                    field[n++] = '-';
                    continue;
                }
                if (b < '0' || b > '9') break;
            }
            field[n++] = input[ip++];
        }
        field[n] = '\0';
        int consumed = ip - start;
        if (consumed == 0) break;
        if (n == 0 && consumed > 1) break;
        VmValueCell *out = vm_arg(next_var++);
        if (out && (out->flags & SYM_ARRAY)) {
            mul_vsh_error("%s", MR_TYPEMIS);
            break;
        }
        if (out && (out->flags & SYM_STRING)) {
            _Strcpy(out, field, n);
        } else if (out && (out->flags & SYM_KIND) == SYM_DOUBLE) {
            put_dval(out, vorn_atof(field));
        } else {
            put_lval(out, int32_t(std::strtol(field, nullptr, 10)));
        }
        ++assigned;
    }
    std::free(field);
    std::free(input);
    vm_result_long(assigned);
    return 1;
}

int vis_lshift(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = str_copied(c, &t);
    int lead = 0;
    while (lead < n && t[lead] == ' ') ++lead;
    mbs_assign_top(t + lead, n - lead, str_zss(c));
    return 3;
}

namespace {

int str_transform(int argc, int (*shift)(char *, int, char *, int), char *(*cased)(char *, int))
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = str_copied(c, &t);
    if (shift) shift(t, n, nullptr, n + 1);
    if (cased) {
        if (!std::memchr(t, STR_LEAD, size_t(n))) {
            // Single-byte text: the layer's own mapping of every byte,
            // taken once per call, then applied as a table.
            unsigned char map[256];
            for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
            // The lead byte would join the bytes after it into one
            // character: the two runs around it are mapped apart.
            unsigned char below[STR_LEAD], above[256 - STR_LEAD];
            std::memcpy(below, map + 1, STR_LEAD - 1);
            below[STR_LEAD - 1] = 0;
            std::memcpy(above, map + STR_LEAD + 1, 255 - STR_LEAD);
            above[255 - STR_LEAD] = 0;
            cased(reinterpret_cast<char *>(below), STR_LEAD - 1);
            cased(reinterpret_cast<char *>(above), 255 - STR_LEAD);
            std::memcpy(map + 1, below, STR_LEAD - 1);
            std::memcpy(map + STR_LEAD + 1, above, 255 - STR_LEAD);
            unsigned char *u = reinterpret_cast<unsigned char *>(t);
            for (int i = 0; i < n; ++i) u[i] = map[u[i]];
        } else {
            cased(t, n);
        }
    }
    mbs_assign_top(t, n, str_zss(c));
    return 3;
}

}  // namespace

int vis_rshift(int argc) { return str_transform(argc, str_rshift, nullptr); }
int vis_cshift(int argc) { return str_transform(argc, str_cshift, nullptr); }
int vis_tolower(int argc) { return str_transform(argc, nullptr, ZSSstr_tolower); }
int vis_toupper(int argc) { return str_transform(argc, nullptr, ZSSstr_toupper); }

int vis_chr(int argc)
{
    int32_t code = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    long room = str_room();
    if (room < 4) {
        mbs_assign_top("", 0, 0);
        return 3;
    }
    char *out = str_free();
    if (code >= 0 && code <= 256) {
        out[0] = char(code & 0xFF);
        out[1] = '\0';
        str_result_scratch(out, 1, 0);
        return 3;
    }
    uint32_t u = uint32_t(code);
    out[0] = char(u >> 24);
    out[1] = char(u >> 16);
    out[2] = char(u >> 8);
    out[3] = char(u);
    out[4] = '\0';
    str_result_scratch(out, 4, SYM_ZSS_STRING);
    return 3;
}

namespace {

// Byte length of one character at p (n bytes left).
int str_char_len(const char *p, int n)
{
    return static_cast<unsigned char>(*p) == STR_LEAD && n >= 4 ? 4 : 1;
}

int _mb_vis_pos(VmValueCell *text_cell, VmValueCell *pattern_cell, int direction)
{
    char *t, *p;
    int tn = str_until_zero(t, str_stored(text_cell, &t));
    // The stored text of a number lies unreserved in the work area: the
    // pattern's text would overwrite it.
    char *pat_copy = nullptr;
    int pn;
    {
        char *pp;
        pn = str_until_zero(pp, str_stored(pattern_cell, &pp));
        pat_copy = static_cast<char *>(std::malloc(size_t(pn) + 1));
        if (!pat_copy) return 0;
        std::memcpy(pat_copy, pp, size_t(pn));
        p = pat_copy;
    }
    tn = str_until_zero(t, str_stored(text_cell, &t));
    int T = ZSSmblen_n(t, tn), P = ZSSmblen_n(p, pn);
    int result = 0;
    if (P > 0 && P <= T) {
        if (direction > 0) {
            int i = 0;
            for (int k = 1; k <= T - P + 1 && i < tn; ++k) {
                if (i + pn <= tn && std::memcmp(t + i, p, size_t(pn)) == 0) {
                    result = k;
                    break;
                }
                i += str_char_len(t + i, tn - i);
            }
        } else {
            // Start positions, left to right, then searched from the right.
            int *starts = static_cast<int *>(std::malloc(sizeof(int) * size_t(T + 1)));
            if (starts) {
                int i = 0, k = 0;
                while (i < tn && k < T) {
                    starts[k++] = i;
                    i += str_char_len(t + i, tn - i);
                }
                for (int j = T - P; j >= 0; --j) {
                    int at = starts[j];
                    if (at + pn <= tn && std::memcmp(t + at, p, size_t(pn)) == 0) {
                        result = j + 1;
                        break;
                    }
                }
                std::free(starts);
            }
        }
    }
    std::free(pat_copy);
    return result;
}

// The first byte at or after t[from] that is c or a zero, within n bytes;
// -1 when there is none. One pass over the text; with AVX2 128 bytes a step.
__attribute__((target("avx2"))) int str_find_avx2(const char *t, int i, int n, char c)
{
    const __m256i zero = _mm256_setzero_si256(), want = _mm256_set1_epi8(c);
#define STR_HITS(at)                                                                       \
    _mm256_or_si256(                                                                       \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + (at))), zero), \
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + (at))), want))
    for (; i + 128 <= n; i += 128) {
        __m256i any = _mm256_or_si256(_mm256_or_si256(STR_HITS(i), STR_HITS(i + 32)),
                                      _mm256_or_si256(STR_HITS(i + 64), STR_HITS(i + 96)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; i + 32 <= n; i += 32) {
        unsigned mask = unsigned(_mm256_movemask_epi8(STR_HITS(i)));
        if (mask) return i + __builtin_ctz(mask);
    }
#undef STR_HITS
    for (; i < n; ++i)
        if (t[i] == c || t[i] == '\0') return i;
    return -1;
}

int str_find_sse2(const char *t, int i, int n, char c)
{
    const __m128i zero = _mm_setzero_si128(), want = _mm_set1_epi8(c);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i));
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, want)));
        if (mask) return i + __builtin_ctz(unsigned(mask));
    }
    for (; i < n; ++i)
        if (t[i] == c || t[i] == '\0') return i;
    return -1;
}

int str_find_byte_or_zero(const char *t, int from, int n, char c)
{
    // The C library's view of the processor, read from what its loader found:
    // the compiler's own probe would run a constructor of cpuid queries at
    // every start of every program, each one a trap to the hypervisor on a
    // virtual machine.
#if __has_include(<sys/platform/x86.h>)
    static const bool avx2 = CPU_FEATURE_ACTIVE(AVX2);
#else
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    return avx2 ? str_find_avx2(t, from, n, c) : str_find_sse2(t, from, n, c);
}

int _vis_pos(VmValueCell *text_cell, VmValueCell *pattern_cell, int direction)
{
    char *pp;
    int pn = str_until_zero(pp, str_stored(pattern_cell, &pp));
    char small[64];
    char *p = pn < int(sizeof small) ? small : static_cast<char *>(std::malloc(size_t(pn) + 1));
    if (!p) return 0;
    std::memcpy(p, pp, size_t(pn));
    char *t;
    int n = str_stored(text_cell, &t);
    int result = 0;
    if (pn > 0 && pn <= n) {
        const char first = p[0];
        if (direction > 0) {
            // The scan stops at the text's first zero byte; a match holds no
            // zero (the pattern has none), so it lies wholly before it.
            for (int from = 0;;) {
                int at = str_find_byte_or_zero(t, from, n - pn + 1, first);
                if (at < 0 || t[at] == '\0') break;
                if (std::memcmp(t + at, p, size_t(pn)) == 0) {
                    result = at + 1;
                    break;
                }
                from = at + 1;
            }
        } else {
            int tn = str_until_zero(t, n);
            for (int limit = tn - pn + 1; limit > 0;) {
                const void *hit = memrchr(t, first, size_t(limit));
                if (!hit) break;
                int at = int(static_cast<const char *>(hit) - t);
                if (std::memcmp(t + at, p, size_t(pn)) == 0) {
                    result = at + 1;
                    break;
                }
                limit = at;
            }
        }
    }
    if (p != small) std::free(p);
    return result;
}

int str_pos(int argc, int direction)
{
    VmValueCell *t = argc >= 1 ? vm_arg(1) : nullptr;
    VmValueCell *p = argc >= 2 ? vm_arg(2) : nullptr;
    int r = (str_zss(t) || str_zss(p)) ? _mb_vis_pos(t, p, direction) : _vis_pos(t, p, direction);
    vm_result_long(r);
    return 1;
}

}  // namespace

int vis_pos(int argc) { return str_pos(argc, 1); }
int vis_rpos(int argc) { return str_pos(argc, -1); }
