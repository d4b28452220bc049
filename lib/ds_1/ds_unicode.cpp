// ZSS text to and from UTF-8 and UCS-2 for the display protocol (see ds_unicode.h).
#include "lib/ds_1/ds_unicode.h"

#include <cstdint>

// Converts ZSS text to UTF-8 or little-endian UCS-2 and back, one 16-bit unit at a time. Both
// outward functions share ds_walk_zss and pass it a callback that encodes a unit and refuses it
// when room runs out; both inward ones decode a unit and look up its byte with ds_unit_zss. This
// table serves both directions, its index being the ZSS code minus 0x80.
static const uint16_t ds_box_drawing[11] = {
    0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524, 0x251C, 0x2534, 0x2500, 0x2502, 0x253C,
};

// The Unicode unit of a one-byte ZSS code.
static uint16_t ds_zss_unit(unsigned char b)
{
    // Code 0x88, for example, takes entry 8, the unit 0x2500.
    if (b >= 0x80 && b <= 0x8A) return ds_box_drawing[b - 0x80];
    if (b == 0xA4) return 0x20AC;
    return b;
}

// The ZSS byte of a unit, or -1 when it has none.
static int ds_unit_zss(uint32_t u)
{
    if (u == 0x7F) return 0xFF;   // the locale's highest one-byte character
    if (u < 0x100) return int(u);
    for (int i = 0; i < 11; i++)
        if (ds_box_drawing[i] == u) return 0x80 + i;
    if (u == 0x20AC) return 0xA4;
    if (u == 0xFFFD) return 0xFF;
    return -1;
}

// Walks ZSS text, calling put(unit) per character; -1 on a four-byte
// character that is no placeholder or is cut off.
template <typename Put>
static int ds_walk_zss(const char *zss, int n, Put put)
{
    const auto *s = reinterpret_cast<const unsigned char *>(zss);
    for (int i = 0; i < n && s[i]; i++) {
        if (s[i] == 0x9B) {
            // The length test comes first, so the bytes after the lead byte are read only when all
            // four are there.
            if (n - i < 4 || s[i + 1] != 0x9C || s[i + 2] != 0x9D) return -1;
            if (!put(uint16_t(' '))) return -1;
            // Three here and one from the loop step over the four-byte character.
            i += 3;
            continue;
        }
        if (!put(ds_zss_unit(s[i]))) return -1;
    }
    return 0;
}

static int ds_utf8_length(uint16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

int ds_zss_to_utf8(char *out, int room, const char *zss, int n)
{
    if (!out || room <= 0) return -1;
    int used = 0;
    auto *o = reinterpret_cast<unsigned char *>(out);
    int rc = ds_walk_zss(zss, n, [&](uint16_t u) {
        int len = ds_utf8_length(u);
        // One byte is held back for the terminator. The unit 0x20AC needs three bytes, E2 82 AC,
        // and is refused whole when they do not fit.
        if (used + len > room - 1) return false;
        if (len == 1) {
            o[used++] = static_cast<unsigned char>(u);
        } else if (len == 2) {
            o[used++] = static_cast<unsigned char>(0xC0 + (u >> 6));
            o[used++] = static_cast<unsigned char>(0x80 + (u & 0x3F));
        } else {
            o[used++] = static_cast<unsigned char>(0xE0 + (u >> 12));
            o[used++] = static_cast<unsigned char>(0x80 + ((u >> 6) & 0x3F));
            o[used++] = static_cast<unsigned char>(0x80 + (u & 0x3F));
        }
        return true;
    });
    // Also reached after a failure, so the part converted so far is a valid text.
    o[used] = 0;
    return rc < 0 ? -1 : used;
}

int ds_utf8_to_zss(char *out, int room, const char *utf8, int n)
{
    if (!out || room <= 0) return -1;
    const auto *s = reinterpret_cast<const unsigned char *>(utf8);
    int used = 0;
    for (int i = 0; i < n && s[i];) {
        uint32_t u;
        unsigned char b = s[i];
        if (b < 0x80) {
            u = b;
            i += 1;
        } else if (b < 0xC0) {
            out[used] = 0;
            return -1;
        } else if (b < 0xE0) {
            // A character cut off at the end is dropped without an error; the result is what came
            // before it.
            if (n - i < 2) break;
            u = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            i += 2;
        } else {
            if (n - i < 3) break;
            u = (((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)) & 0xFFFF;
            i += 3;
        }
        int z = ds_unit_zss(u);
        // One output byte comes from at least one input byte, so a room of n + 1 suffices.
        if (z < 0 || used >= room - 1) {
            out[used] = 0;
            return -1;
        }
        out[used++] = static_cast<char>(z);
    }
    out[used] = 0;
    return used;
}

int ds_zss_to_ucs2le(char *out, int room, const char *zss, int n)
{
    if (!out || room <= 0) return -1;
    int used = 0;
    auto *o = reinterpret_cast<unsigned char *>(out);
    int rc = ds_walk_zss(zss, n, [&](uint16_t u) {
        // No byte is kept for a terminator and none is written; callers go by the returned byte
        // count.
        if (used + 2 > room) return false;
        o[used++] = static_cast<unsigned char>(u & 0xFF);
        o[used++] = static_cast<unsigned char>(u >> 8);
        return true;
    });
    return rc < 0 ? -1 : used;
}

int ds_ucs2le_to_zss(char *out, int room, const char *ucs2, int n)
{
    if (!out || room <= 0) return -1;
    const auto *s = reinterpret_cast<const unsigned char *>(ucs2);
    int used = 0;
    // An odd last byte is ignored, and a zero unit ends the text early. The bytes AC 20 form
    // 0x20AC and become 0xA4.
    for (int i = 0; i + 1 < n; i += 2) {
        uint32_t u = s[i] | (uint32_t(s[i + 1]) << 8);
        if (u == 0) break;
        int z = ds_unit_zss(u);
        if (z < 0 || used >= room - 1) {
            out[used] = 0;
            return -1;
        }
        out[used++] = static_cast<char>(z);
    }
    out[used] = 0;
    return used;
}
