// Display fields, screen positions, simple right-to-left handling, mirrored
// brackets and the debugging printer of ZSS text.
//
// Owns `bidi_ignore` and the mirror list. Every walk is bounded by its byte
// count, its terminator and its output room; a four-byte character is copied
// whole or not at all. The reordering paths decode into fixed areas of
// ZSS_DISPLAY_CHARS characters on the stack.
#include "lib/mb/zss_display.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lib/al_1/user.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_bidi.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"

// The work areas of the reordering paths, one record per path, made zero
// on a thread's first use of that path and kept for the thread's life: a
// program that never reorders or converts text this way does not carry (nor
// clear at its start) their some 390 KB in every thread's storage. Null
// when there is no memory.
template <typename Area> static Area *zss_work_area() {
    // Each function passes its own local Area type, so each path gets a separate object even
    // though the types share a name. The contents survive from call to call, so a path must write
    // an entry before it reads it, and must not be re-entered on the same thread while it still
    // uses its area.
    thread_local std::unique_ptr<Area> area;
    if (!area) area.reset(new (std::nothrow) Area());
    return area.get();
}

// Nonzero makes zss_rtl_handling answer no, even for a caller that forces the handling with flag
// 0x01. ZSSdisplay itself does not look at it.
int bidi_ignore = 0;

namespace {

// Pairs separated by ':', the first character of each pair being the partner of the second.
constexpr const char kBuiltinMirrors[] = "():{}:[]:<>";
// What ZSSmirror reads. It is never null: it points to the built-in list, to "" when mirroring is
// off, or to the private copy.
const char *sMirrors = kBuiltinMirrors;
char *sPrivateMirrors = nullptr;   // a copy made by ZSSset_mirror_characters

// Bytes from 0x80 up must compare as positive numbers and must not be sign-extended when they are
// shifted into a wide character.
const unsigned char *zss_u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

bool zss_is_format(ZssWideChar c) { return c >= ZSS_FORMAT_FIRST && c <= ZSS_FORMAT_LAST; }
bool zss_is_line(ZssWideChar c) { return c >= ZSS_LINE_FIRST && c <= ZSS_LINE_LAST; }

// The bytes of the character at s (1 or 4) within `left` bytes, or 0 at the
// end or for a four-byte character cut off.
int zss_char_at(const unsigned char *s, int left, ZssWideChar *c) {
    if (left <= 0 || !s[0]) return 0;
    if (s[0] != ZSS_LEAD) {
        *c = s[0];
        return 1;
    }
    // The tests stop at the first zero byte, so nothing behind a terminator is read even when
    // `left` promises more than the string holds. zss_render relies on this when it passes a plain
    // 4.
    if (left < 4 || !s[1] || !s[2] || !s[3]) return 0;
    *c = (ZssWideChar(s[0]) << 24) | (ZssWideChar(s[1]) << 16) | (ZssWideChar(s[2]) << 8) | s[3];
    return 4;
}

// Decodes at most `max` characters of the first n bytes; the count. starts
// (may be null) receives each character's byte offset, and starts[count]
// the offset after the last.
int zss_decode(const char *s, int n, ZssWideChar *w, int *starts, int max) {
    // Both w and starts need max + 1 entries, which is why callers with areas of ZSS_DISPLAY_CHARS
    // pass one less as max.
    const unsigned char *u = zss_u(s);
    int count = 0, off = 0;
    while (count < max) {
        ZssWideChar c = 0;
        int len = zss_char_at(u + off, n - off, &c);
        if (!len) break;
        if (starts) starts[count] = off;
        w[count++] = c;
        off += len;
    }
    // Characters of 1, 4 and 1 bytes give starts 0, 1, 5 and the end offset 6. ZSSmbs_strpos uses
    // that last entry to find how many bytes lie behind the text.
    if (starts) starts[count] = off;
    w[count] = 0;
    return count;
}

// Escape-sequence recogniser over wide values: values above a byte are
// ordinary text outside a sequence.
int zss_esc_wc(ZssWideChar c, int *state, int *count) { return esc_seq(c <= 0xFF ? int(c) : 0x41, state, count); }

int zss_put_wc(char *out, ZssWideChar c) { return ZSSwc2mbs(out, c); }

bool zss_rtl_handling(const ZssWideChar *w, int flags) {
    // The order matters: the global switch beats the caller's flag, and the flag beats the locale.
    // The text is scanned last, and only in a right-to-left locale.
    if (bidi_ignore) return false;
    if (flags & 0x01) return true;
    return ZSSbidi_locale() && ZSSisBIDI_wcs(w, ZSS_MAX_BYTES);
}

// Reverses the first `len` bytes of buf in place with the chosen method;
// the new length (a reversal may drop format codes beyond the maximum).
int zss_reorder_bytes(char *buf, int len, int how) {
    // A longer field is cut to the work areas. The returned length then covers just the reordered
    // part, so the caller must use it as the new end.
    if (len > ZSS_DISPLAY_CHARS) len = ZSS_DISPLAY_CHARS;
    char src[ZSS_DISPLAY_CHARS + 1], work[ZSS_DISPLAY_CHARS + 1], out[ZSS_DISPLAY_CHARS + 1];
    std::memcpy(src, buf, size_t(len));
    src[len] = 0;
    switch (how) {
    case 0:   // plain reversal
        ZSSreverse_zssmbs(out, src, len);
        break;
    case 1:   // the Unicode-style reordering
        ZSSbidi_reverse_zssmbs(out, src, len);
        break;
    // The first pass reverses the left-to-right runs, the second everything, so those runs read
    // forwards again. With R1 and R2 right-to-left, "ab R1 R2" written without spaces becomes b a
    // R1 R2 and then R2 R1 a b.
    default:  // runs first, then the whole field
        ZSSfield_reverse_zssmbs(work, src, len);
        ZSSreverse_zssmbs(out, work, int(std::strlen(work)));
        break;
    }
    int n = int(std::strlen(out));
    // buf is only known to hold len bytes, so the result may shrink but not grow. No terminator is
    // written here; ZSSdisplay adds it when there is room.
    if (n > len) n = len;
    std::memcpy(buf, out, size_t(n));
    return n;
}

}  // namespace

// ----------------------------------------------------------------- filter

int ZSSmbsfilter(char *dst, const char *src, int n, int room, int flags) {
    // Without room for a terminator nothing is written. A null src passes this test and yields an
    // empty string, because the loop checks u.
    if (!dst || room <= 0) return 0;
    const unsigned char *u = zss_u(src);
    int pos = 0, state = 0, count = 0;
    for (int i = 0; u && i < n && u[i];) {
        // Escape bytes are recognised before any decoding, so the bytes of a sequence are never
        // taken for format or line codes. The recogniser keeps its place in state and count, so it
        // must see every byte in order.
        if (esc_seq(u[i], &state, &count)) {
            if (!(flags & ZSS_DISPLAY_NO_ESCAPES)) {
                if (pos >= room - 1) break;
                dst[pos++] = char(u[i]);
            }
            i++;
            continue;
        }
        ZssWideChar c = 0;
        int len = zss_char_at(u + i, n - i, &c);
        if (!len) break;
        bool drop = (zss_is_format(c) && (flags & ZSS_DISPLAY_NO_FORMAT)) ||
                    (zss_is_line(c) && (flags & ZSS_DISPLAY_NO_LINES));
        if (!drop) {
            // The copy stops at the first character that does not fit, without trying shorter ones
            // behind it, so the result is a true beginning of the filtered text. One byte stays
            // reserved for the terminator.
            if (pos + len > room - 1) break;
            std::memcpy(dst + pos, u + i, size_t(len));
            pos += len;
        }
        i += len;
    }
    dst[pos] = 0;
    return pos;
}

// ---------------------------------------------------------- display field

int ZSSdisplay(char *dst, const char *src, int n, int room, int cols, char **endp, int mark, int flags) {
    // cols counts down the free columns while pos counts output bytes; the two limits are
    // independent. The result is the number of characters placed in columns, not bytes: escapes,
    // filler, the mark and trailing characters of no width are not counted.
    const unsigned char *u = zss_u(src);
    int pos = 0, i = 0, count = 0, state = 0, esc_count = 0;
    bool ended = !u || !dst || room <= 0;
    // Copies one escape byte; false when it does not fit.
    auto copy_escape = [&](void) {
        // An escape byte takes output room but no column. When escapes are suppressed it is still
        // consumed from the source.
        if (!(flags & ZSS_DISPLAY_NO_ESCAPES)) {
            if (pos >= room) return false;
            dst[pos++] = char(u[i]);
        }
        i++;
        return true;
    };
    while (!ended && cols > 0 && i < n && u[i]) {
        if (esc_seq(u[i], &state, &esc_count)) {
            if (!copy_escape()) ended = true;
            continue;
        }
        // A newline ends the field without being copied. Filling and reordering below still take
        // place.
        if (u[i] == 0x0A) {
            ended = true;
            break;
        }
        ZssWideChar c = 0;
        int len = zss_char_at(u + i, n - i, &c);
        if (!len) {
            ended = true;
            break;
        }
        if ((zss_is_format(c) && (flags & ZSS_DISPLAY_NO_FORMAT)) || (zss_is_line(c) && (flags & ZSS_DISPLAY_NO_LINES))) {
            i += len;
            continue;
        }
        int w = ZSSwc_width(c);
        // A wide character can meet a single free column. With cols 3 and characters two columns
        // wide, the first leaves 1, the second does not fit, and mark takes the last column. This
        // path returns at once, so the field is neither filled nor reordered.
        if (w > cols) {
            if (room - pos > 2) {
                dst[pos++] = char(mark);
                dst[pos] = 0;
                if (endp) *endp = dst + pos;
                return count;
            }
            ended = true;
            break;
        }
        // Unlike ZSSmbsfilter, the text may use all of room. A field that fills it exactly is left
        // without a terminator, so callers must go by *endp.
        if (pos + len > room) {
            ended = true;
            break;
        }
        std::memcpy(dst + pos, u + i, size_t(len));
        pos += len;
        i += len;
        cols -= w;
        count++;
    }
    // The columns are used up: characters of no width still follow their text.
    while (!ended && i < n && u[i]) {
        if (esc_seq(u[i], &state, &esc_count)) {
            if (!copy_escape()) break;
            continue;
        }
        ZssWideChar c = u[i];
        // Just one-byte characters are considered here; a four-byte character ends the tail
        // whatever its width.
        if (c == ZSS_LEAD || ZSSwc_width(c) != 0) break;
        if (zss_is_format(c) && (flags & ZSS_DISPLAY_NO_FORMAT)) {
            i++;
            continue;
        }
        if (pos >= room) break;
        dst[pos++] = char(c);
        i++;
    }
    // Filling comes before the reordering, so a reversal moves the padding along with the text:
    // reversing R1 R2 and two blanks gives two blanks, R2, R1.
    if (flags & ZSS_DISPLAY_FILL)
        while (cols > 0 && pos < room) {
            dst[pos++] = ' ';
            cols--;
        }
    if (dst && pos < room) dst[pos] = 0;

    if (dst && pos > 0) {
        bool rtl_locale = ZSSbidi_locale() != 0;
        // In a right-to-left locale with unicode_l2d set, the field is reordered even when the
        // source is pure ASCII. The branch below leaves ASCII text as it is.
        if ((flags & ZSS_DISPLAY_RTL_LOCALE) && rtl_locale && unicode_l2d) {
            pos = zss_reorder_bytes(dst, pos, 1);
        } else if ((((flags & ZSS_DISPLAY_RTL_LOCALE) && rtl_locale) || (flags & ZSS_DISPLAY_REORDER)) &&
                   !ZSSisASCII(src, n)) {
            // The plain flag wins over unicode_l2d here. The unicode_l2d case that follows is
            // reached through ZSS_DISPLAY_REORDER, since the locale case was taken above.
            if (flags & ZSS_DISPLAY_PLAIN) pos = zss_reorder_bytes(dst, pos, 0);
            else if (unicode_l2d) pos = zss_reorder_bytes(dst, pos, 1);
            else pos = zss_reorder_bytes(dst, pos, 2);
        }
        // The reordering may have shortened the text, so the terminator is set again at the new
        // end.
        if (pos < room) dst[pos] = 0;
    }
    if (endp && dst) *endp = dst + pos;
    return count;
}

// -------------------------------------------------------------- positions

int ZSSwcs_scrpos(const ZssWideChar *w, int pos, uint16_t *widths, int flags) {
    // The result is the column where character pos begins. In left-to-right text that is the sum
    // of the widths before it, with escape bytes counting as zero.
    if (!w) return -1;
    if (!zss_rtl_handling(w, flags)) {
        int total = 0, state = 0, count = 0, i = 0;
        for (; i < pos && w[i]; i++) {
            int wd = zss_esc_wc(w[i], &state, &count) ? 0 : ZSSwc_width(w[i]);
            if (widths) widths[i] = uint16_t(wd);
            total += wd;
        }
        if (pos < 0) return -1;
        // pos lies at or behind the terminator. With flag 0x02 each missing character counts as
        // one column: "abc" and pos 5 stop at i = 3 with total 3, which gives 3 + 2 = 5.
        if (w[i] == 0 && i <= pos) {
            if (flags & 0x02) return total + (pos - i);
            return -1;
        }
        return total;
    }
    struct Area {
        ZssWideChar src[ZSS_DISPLAY_CHARS], shown[ZSS_DISPLAY_CHARS];
        uint16_t map[ZSS_DISPLAY_CHARS];
    };
    Area *area = zss_work_area<Area>();
    if (!area) return -1;
    ZssWideChar *src = area->src, *shown = area->shown;
    uint16_t *map = area->map;
    int len = 0;
    // One entry is kept for the terminator; characters beyond the area are ignored, and a pos
    // among them gives -1.
    while (len < ZSS_DISPLAY_CHARS - 1 && w[len]) {
        src[len] = w[len];
        len++;
    }
    src[len] = 0;
    ZSSfield_reverse_zsswcs(shown, src, len, map);
    int total = 0, start = -1, state = 0, count = 0;
    for (int k = 0; shown[k]; k++) {
        int wd = zss_esc_wc(shown[k], &state, &count) ? 0 : ZSSwc_width(shown[k]);
        // On this path widths is filled in display order and for the whole line, not just up to
        // pos, so the caller's array must hold an entry for each shown character.
        if (widths) widths[k] = uint16_t(wd);
        // map gives the source index of each shown character, so this finds where the wanted one
        // landed.
        if (map[k] == pos && start < 0) start = total;
        total += wd;
    }
    if (start < 0) return -1;
    return total - start - 1;
}

int ZSSmbs_scrpos(const char *s, int n, int pos) {
    // pos counts characters, not bytes, as the text is decoded before it is measured.
    ZssWideChar w[ZSS_DISPLAY_CHARS];
    zss_decode(s, n, w, nullptr, ZSS_DISPLAY_CHARS - 1);
    return ZSSwcs_scrpos(w, pos, nullptr, 0);
}

int ZSSwcs_strpos(const ZssWideChar *w, int col) {
    if (!w || col < 0) return -1;
    if (!zss_rtl_handling(w, 0)) {
        int total = 0, state = 0, count = 0;
        for (int i = 0; w[i]; i++) {
            if (zss_esc_wc(w[i], &state, &count) || zss_is_format(w[i])) continue;
            total += ZSSwc_width(w[i]);
            // The first character whose end passes col covers it. With widths 1, 2, 1 and col 2
            // the totals run 1, 3, so the answer is index 1. Escapes and format codes were skipped
            // and are never the answer.
            if (total > col) return i;
        }
        return -1;
    }
    struct Area {
        ZssWideChar src[ZSS_DISPLAY_CHARS], shown[ZSS_DISPLAY_CHARS];
        uint16_t map[ZSS_DISPLAY_CHARS], width[ZSS_DISPLAY_CHARS];
    };
    Area *area = zss_work_area<Area>();
    if (!area) return -1;
    ZssWideChar *src = area->src, *shown = area->shown;
    uint16_t *map = area->map, *width = area->width;
    int len = 0;
    while (len < ZSS_DISPLAY_CHARS - 1 && w[len]) {
        src[len] = w[len];
        len++;
    }
    src[len] = 0;
    ZSSfield_reverse_zsswcs(shown, src, len, map);
    int total = 0, state = 0, count = 0, k = 0;
    for (; shown[k]; k++) {
        bool esc = zss_esc_wc(shown[k], &state, &count) != 0;
        width[k] = uint16_t(esc ? 0 : ZSSwc_width(shown[k]));
        // The mark sits above the width bits, so the second loop can skip escape bytes without
        // running the recogniser again. It must be masked out of sums, hence the test in the next
        // line.
        if (esc) width[k] |= 0x8000;   // marks an escape byte
        total += esc ? 0 : width[k];
    }
    if (col >= total) return -1;
    int so_far = 0;
    for (int j = 0; j < k; j++) {
        if ((width[j] & 0x8000) || zss_is_format(shown[j])) continue;
        // This undoes the right-edge counting of ZSSwcs_scrpos: with a total of 5, col 0 asks for
        // the first character starting at column 4 or later. map turns the display index back into
        // a source index.
        if (so_far >= total - col - 1) return map[j];
        so_far += width[j];
    }
    return -1;
}

int ZSSmbs_strpos(const char *s, int len, int col) {
    ZssWideChar w[ZSS_DISPLAY_CHARS];
    int starts[ZSS_DISPLAY_CHARS + 1];
    int count = zss_decode(s, len, w, starts, ZSS_DISPLAY_CHARS - 1);
    int r = ZSSwcs_strpos(w, col);
    if (r != -1) return r;
    // Bytes behind the decoded text count as blanks one column wide. For "abc" in a field of 10
    // bytes, filler is 7, and col 5 gives 3 + (5 - 3) = 5.
    int filler = len - starts[count];
    int total = 0, state = 0, esc = 0;
    for (int i = 0; i < count; i++)
        if (!zss_esc_wc(w[i], &state, &esc)) total += ZSSwc_width(w[i]);
    if (col - total >= 0 && col - total < filler) return count + (col - total);
    return -1;
}

// -------------------------------------------------------------- reversals

int ZSSreverse_zssmbs(char *dst, const char *src, int n) {
    if (!dst) return 0;
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    // dst must be separate from src and hold n + 1 bytes: output is written from the front while
    // the units are read from the end.
    const unsigned char *u = zss_u(src);
    // Units of the text: escape sequences whole, characters whole.
    struct Area {
        int start[ZSS_DISPLAY_CHARS + 1], length[ZSS_DISPLAY_CHARS + 1];
        unsigned char kind[ZSS_DISPLAY_CHARS + 1];   // 0 text, 1 escape, 2 format code
    };
    Area *area = zss_work_area<Area>();
    if (!area) {
        dst[0] = 0;
        return 0;
    }
    int *start = area->start, *length = area->length;
    unsigned char *kind = area->kind;
    unsigned char formats[ZSS_FORMAT_CODES_MAX];
    int units = 0, nformats = 0, state = 0, count = 0;
    for (int i = 0; i < n && u[i] && units < ZSS_DISPLAY_CHARS;) {
        int e = esc_seq(u[i], &state, &count);
        // A continuing escape byte joins the unit before it, so the backward loop moves the
        // sequence whole. Reversed byte by byte it would no longer be an escape sequence.
        if (e == 2 && units > 0 && kind[units - 1] == 1) {
            length[units - 1]++;
            i++;
            continue;
        }
        if (e) {
            start[units] = i;
            length[units] = 1;
            kind[units++] = 1;
            i++;
            continue;
        }
        ZssWideChar c = 0;
        int len = zss_char_at(u + i, n - i, &c);
        if (!len) break;
        if (zss_is_format(c)) {
            // A code beyond the table is dropped from the output and reported; the text around it
            // is still reversed.
            if (nformats >= ZSS_FORMAT_CODES_MAX) {
                zss_error("ZSSreverse_zssmbs", ZSS_WARNING, 45, int(ZSS_FORMAT_CODES_MAX));
                i += len;
                continue;
            }
            formats[nformats++] = static_cast<unsigned char>(c);
            kind[units] = 2;
        } else {
            kind[units] = 0;
        }
        start[units] = i;
        length[units++] = len;
        i += len;
    }
    int pos = 0, next_format = 0;
    for (int k = units - 1; k >= 0; k--) {
        if (kind[k] == 2) {
            // Format codes keep their source order although their places are mirrored. F1 a b F2
            // becomes F1 b a F2; moved like text, the two codes would change places.
            dst[pos++] = char(formats[next_format++]);
            continue;
        }
        std::memmove(dst + pos, u + start[k], size_t(length[k]));
        pos += length[k];
    }
    dst[pos] = 0;
    return nformats;
}

void ZSSfield_reverse_zsswcs(ZssWideChar *dst, const ZssWideChar *src, int n, uint16_t *map) {
    // Each source character is emitted exactly once, so the output has the same length and map is
    // a permutation of 0..len-1. dst needs len + 1 entries, map needs len. Leading and trailing
    // spaces keep their places.
    int len = 0;
    while (len < n && src[len]) len++;
    int lead = 0;
    while (lead < len && src[lead] == 0x20) lead++;
    int last = len;   // one past the last non-space
    while (last > lead && src[last - 1] == 0x20) last--;

    int out = 0;
    auto emit = [&](int from) {
        dst[out] = src[from];
        if (map) map[out] = uint16_t(from);
        out++;
    };
    for (int i = 0; i < lead; i++) emit(i);
    int run_start = -1;   // first source position of the pending run
    auto flush = [&](int end) {   // the run is run_start..end-1
        if (run_start < 0) return;
        int stop = end;
        // A space that ends the run stays behind it as the separator from what follows: a, b,
        // space, R becomes b, a, space, R.
        bool space_after = src[end - 1] == 0x20;
        if (space_after) stop = end - 1;
        for (int k = stop - 1; k >= run_start; k--) emit(k);
        if (space_after) emit(end - 1);
        run_start = -1;
    };
    int state = 0, count = 0;
    for (int i = lead; i < last; i++) {
        ZssWideChar c = src[i];
        bool esc = zss_esc_wc(c, &state, &count) != 0;
        // Right-to-left characters, line and format codes and escape bytes end the pending run and
        // are emitted in source order. The run must be flushed first, or they would land in front
        // of it.
        if (esc || ZSSisBIDI_wc(c) || (c >= ZSS_LINE_FIRST && c <= ZSS_FORMAT_LAST)) {
            flush(i);
            emit(i);
            continue;
        }
        // A space outside a run stays where it is, which keeps the gaps between right-to-left
        // words.
        if (c == 0x20 && run_start < 0) {
            emit(i);
            continue;
        }
        if (run_start < 0) run_start = i;
    }
    flush(last);
    for (int i = last; i < len; i++) emit(i);
    dst[out] = 0;
}

int ZSSfield_reverse_zssmbs(char *dst, const char *src, int n) {
    struct Area {
        ZssWideChar w[ZSS_DISPLAY_CHARS], out[ZSS_DISPLAY_CHARS];
    };
    Area *area = zss_work_area<Area>();
    if (!area) {
        dst[0] = 0;
        return -1;
    }
    ZssWideChar *w = area->w, *out = area->out;
    int count = zss_decode(src, n, w, nullptr, ZSS_DISPLAY_CHARS - 1);
    ZSSfield_reverse_zsswcs(out, w, count, nullptr);
    int pos = 0;
    // Each call returns the bytes it wrote, which is where the next character goes.
    for (int i = 0; out[i]; i++) pos += zss_put_wc(dst + pos, out[i]);
    dst[pos] = 0;
    return 0;
}

// ------------------------------------------------------- right-to-left test

int ZSSisBIDI_wc(ZssWideChar c) {
    // With zss_old_bidi set, the one-byte range alone decides and no set is looked up: 0xE5 is
    // right-to-left, 0x41 is not.
    if (zss_old_bidi) return c >= 0xE0 && c <= 0xFA;
    // Codes up to the last format code are answered without the set lookup, which spares plain
    // text its cost.
    if (c <= ZSS_FORMAT_LAST) return 0;
    ZssCharacterSet *set = nullptr;
    ZssAllocation *alloc = nullptr;
    if (zss_find_zss(c, &set, &alloc) < 0 || !set) return 0;
    return (set->set_flags & 1) ? 1 : 0;
}

int ZSSisBIDI(const char *s, int n) {
    const unsigned char *u = zss_u(s);
    for (int i = 0; u && i < n && u[i];) {
        ZssWideChar c = 0;
        int len = zss_char_at(u + i, n - i, &c);
        if (!len) break;
        if (!(zss_old_bidi && len == 4) && ZSSisBIDI_wc(c)) return 1;
        i += len;
    }
    return 0;
}

// n counts wide characters here, while ZSSisBIDI takes bytes.
int ZSSisBIDI_wcs(const ZssWideChar *w, int n) {
    for (int i = 0; w && i < n && w[i]; i++) {
        if (zss_old_bidi && w[i] > 0xFF) continue;
        if (ZSSisBIDI_wc(w[i])) return 1;
    }
    return 0;
}

// Both switches return the new value, not the one before, so a caller who wants to restore the
// setting must read bidi_ignore first.
int ZSSbidi_ignore_on(void) { return bidi_ignore = 1; }
int ZSSbidi_ignore_off(void) { return bidi_ignore = 0; }
int ZSSbidi_locale(void) { return locale.locale_flags & ZSS_LOCALE_RTL ? 1 : 0; }

// -------------------------------------------------------------- mirroring

const char *mirror_chars = kBuiltinMirrors;

const char *ZSSset_mirror_characters(const char *list) {
    char *previous = sPrivateMirrors;
    sPrivateMirrors = nullptr;
    // Null or an empty list brings back the built-in pairs; the word "empty" is what turns
    // mirroring off.
    if (!list || !*list) {
        sMirrors = kBuiltinMirrors;
    } else if (!std::strcmp(list, "empty")) {
        sMirrors = "";
    } else {
        sPrivateMirrors = zss_strsave(list);
        // If the copy cannot be made, the built-in list is used, so sMirrors stays valid.
        sMirrors = sPrivateMirrors ? sPrivateMirrors : kBuiltinMirrors;
    }
    // zss_strsave memory is permanent: a released private list is simply
    // no longer used.
    (void)previous;
    // mirror_chars just repeats the choice. ZSSmirror reads sMirrors, so assigning to mirror_chars
    // alone does not change the mirroring.
    mirror_chars = sMirrors;
    return sMirrors;
}

int ZSSmirror(char *s, int n) {
    // With mirroring off the result is 0 even for a text that is not empty; otherwise it is the
    // number of bytes walked.
    if (!sMirrors[0] || !s) return 0;
    unsigned char *u = reinterpret_cast<unsigned char *>(s);
    int i = 0;
    while (i < n && u[i]) {
        // A four-byte character is no bracket, whatever its bytes.
        if (u[i] == ZSS_LEAD) {
            int k = 1;
            while (k < 4 && i + k < n && u[i + k]) k++;
            i += k;
            continue;
        }
        // The list is pairs separated by ':'; the separators are no partners.
        for (const char *p = sMirrors; *p;) {
            const char *end = std::strchr(p, ':');
            size_t len = end ? size_t(end - p) : std::strlen(p);
            // The first two characters of an entry form the pair; shorter entries are passed over.
            if (len >= 2) {
                unsigned char open = static_cast<unsigned char>(p[0]), close = static_cast<unsigned char>(p[1]);
                if (u[i] == open || u[i] == close) {
                    u[i] = u[i] == open ? close : open;
                    // Leaving the list after one exchange matters: in a list such as "():()" the
                    // second entry would turn the bracket back.
                    break;
                }
            }
            p += len + (end ? 1 : 0);
        }
        i++;
    }
    return i;
}

// ---------------------------------------------------------------- printer

namespace {

void zss_render(std::string &out, const unsigned char *s) {
    int state = 0, count = 0, chars = 0;
    bool in_escape = false;
    for (int i = 0; s[i] && chars < 4095; chars++) {
        int e = esc_seq(s[i], &state, &count);
        // Escape sequences that follow each other directly share one bracket, which is closed at
        // the next ordinary character.
        if (e == 1 && !in_escape) out += "[ESC:";
        if (e == 0 && in_escape) out += "]";
        in_escape = e != 0;
        ZssWideChar c = s[i];
        int len = 1;
        if (!e && s[i] == ZSS_LEAD) {
            len = zss_char_at(s + i, 4, &c);
            // A four-byte character cut off is shown by its lead byte alone, and the walk goes on
            // with the byte after it.
            if (!len) {
                c = s[i];
                len = 1;
            }
        }
        char buf[32];
        if (c == 0x0A) out += '\n';
        else if (c >= 0x01 && c <= 0x1E) {
            // Control codes appear in caret form: 0x01 as ^A and 0x1B as ^[, since 0x1B + 0x40 is
            // 0x5B.
            out += '^';
            out += char(c + 0x40);
        } else if (c >= 0x20 && c <= 0x7E) out += char(c);
        else if (c >= 0xA0 && c <= 0xFF) {
            std::snprintf(buf, sizeof buf, "<%02x>", c);
            out += buf;
        } else if (zss_is_format(c)) {
            std::snprintf(buf, sizeof buf, "CF(%d)", int(c - ZSS_FORMAT_FIRST));
            out += buf;
        } else if (zss_is_line(c)) {
            std::snprintf(buf, sizeof buf, "LDC(%d)", int(c - ZSS_LINE_FIRST));
            out += buf;
        } else if (c >= 512 && c <= 9299) {
            std::snprintf(buf, sizeof buf, "[KEY:%d]", int(c));
            out += buf;
        } else if (c > 0x9AFFFFFFu) {
            std::snprintf(buf, sizeof buf, "[%4x]", c);
            out += buf;
        } else if (c > 0xFE) {
            std::snprintf(buf, sizeof buf, "<%4x?>", c);
            out += buf;
        } else {
            // The question mark sets codes that have none of the forms above apart from the plain
            // hexadecimal of 0xA0 to 0xFF.
            std::snprintf(buf, sizeof buf, "<%02x?>", c);
            out += buf;
        }
        i += len;
    }
}

}  // namespace

int ZSSprintf(int mode, const char *fmt, ...) {
    char prepared[1024], text[1024], restored[1024];
    // The format is prepared before the arguments are touched, so a failure can return with no
    // va_list open. Longer results are cut to the 1024-byte buffers.
    if (ZSSprep_fmt(prepared, fmt, sizeof prepared, 1) < 0) return -1;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, prepared, ap);
    va_end(ap);
    ZSSprep_fmt(restored, text, sizeof restored, 0);
    // Only the low two bits choose the form: 1 prints native text, 2 the readable rendering, and
    // the rest the ZSS bytes as they are.
    switch (mode & 3) {
    case 1: {
        struct Area {
            ZssWideChar w[1024];
            char native[ZSS_CONVERT_ROOM];
        };
        Area *area = zss_work_area<Area>();
        if (!area) return -1;
        ZssWideChar *w = area->w;
        char *native = area->native;
        ZSSmbs_n2wcs_n(w, restored, 1023, 1024);
        // This conversion takes no output size and assumes ZSS_CONVERT_ROOM, so native must not be
        // made smaller. When it fails, nothing is printed.
        if (ZSSzsswcs2extmbs(native, w) < 0) return -1;
        return std::fputs(native, stderr);
    }
    case 2: {
        std::string out;
        zss_render(out, zss_u(restored));
        return std::fputs(out.c_str(), stderr);
    }
    default:
        return std::fputs(restored, stderr);
    }
}
