// Display width of ZSS characters and strings; display escape sequences.
//
// The width of a character follows from its class or, for a character of the
// character-set tables, from the locale's set information; the bytes of a
// display escape sequence occupy no column.
#include "lib/mb/zss_width.h"


#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"

int ZSSwc_width(ZssWideChar c) {
    if (c < 0x20 || c == 0x7F || (c >= ZSS_FORMAT_FIRST && c <= ZSS_LEAD)) return 0;
    if (c < 0x7F || (c >= ZSS_LINE_FIRST && c <= ZSS_LINE_LAST) || (c >= 0xA0 && c <= 0xFF)) return 1;
    if (const ZssAllocation *a = zss_find_out_range(c)) {
        // A set number without set information (the built-in set has none)
        // counts one column.
        if (a->setno >= 1 && a->setno <= locale.set_info_count && locale.set_infos) {
            int w = locale.set_infos[a->setno - 1].width;
            return w > 0 ? w : 1;
        }
        return 1;
    }
    if (ZSSis_placeholder(c)) return 1;
    zss_error("ZSSwc_width", ZSS_WARNING, 30, c);
    return 0;
}

static int zss_mb_width(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (!u || !*u) return 0;
    if (*u != ZSS_LEAD) return ZSSwc_width(*u);
    for (int i = 1; i < 4; i++)
        if (!u[i]) return 0;
    return ZSSwc_width((ZssWideChar(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3]);
}

int esc_seq(int byte, int *state, int *count) {
    byte &= 0xff;
    switch (*state) {
    case 1:
        if ((byte >= 0x03 && byte <= 0x12) || (byte >= 0x30 && byte <= 0x37)) {
            *state = 0;
            return 2;
        }
        if (byte == 0x13 || byte == 0x15 || byte == 0x64) {
            *state = 2;
            *count = 1;
            return 2;
        }
        if (byte == 0x14) {
            *state = 2;
            *count = 2;
            return 2;
        }
        if (byte >= 0x16 && byte <= 0x19) {
            *state = 3;
            return 2;
        }
        *state = 0;   // not a sequence: the byte is an ordinary one
        break;
    case 2:
        if (*count > 0) {
            --*count;
            return 2;
        }
        *state = 0;
        break;
    case 3:
        *state = 4;
        return 2;
    case 4:
        *state = 5;
        return 2;
    case 5:
        *count = byte - 32;
        *state = 2;
        return 2;
    default:
        *state = 0;
        break;
    }
    if (byte == 0x1B) {
        *state = 1;
        return 1;
    }
    return 0;
}

int ZSSmbs_width_n(const char *s, int n) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    if (!u) return 0;
    int total = 0, state = 0, count = 0;
    for (int off = 0; off < n && u[off];) {
        if (esc_seq(u[off], &state, &count)) {
            off++;
            continue;
        }
        if (u[off] != ZSS_LEAD) {
            total += ZSSwc_width(u[off]);
            off++;
            continue;
        }
        // A four-byte character counts only when it lies wholly inside the
        // n bytes and the string.
        if (off + 4 > n || !u[off + 1] || !u[off + 2] || !u[off + 3]) break;
        total += zss_mb_width(s + off);
        off += 4;
    }
    return total;
}

int ZSSmb_width(const char *p) { return zss_mb_width(p); }

int ZSSmbs_width(const char *s) { return ZSSmbs_width_n(s, ZSS_MAX_BYTES); }

int ZSSwcs_width(const ZssWideChar *w) {
    if (!w) return 0;
    int total = 0, state = 0, count = 0;
    for (; *w; w++) {
        ZssWideChar c = *w;
        if (esc_seq(c <= 0xFF ? int(c) : 0x41, &state, &count)) continue;
        if (is_iso88591) {
            bool none = c < 0x20 || c == 0x7F || (c >= ZSS_FORMAT_FIRST && c <= ZSS_LEAD);
            total += none ? 0 : 1;
        } else {
            total += ZSSwc_width(c);
        }
    }
    return total;
}
