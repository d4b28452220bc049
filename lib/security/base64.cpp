// Base64 codecs (RFC 4648 alphabet, "=" padding, no line breaks).
//
// Buffer codec: four encoding tables, one per output position, each indexed
// by a whole byte (or a byte holding two bit groups) give the character
// directly; four decoding tables give each character's six bits already
// shifted into place for its position plus flag bits: B64_ALPHA for an
// alphabet character, B64_PAD for "=" in the third and fourth positions.
// All tables are built at compile time, so they need no first-call set-up.
//
// Allocating codec: a 64-character alphabet and a reverse table in which "="
// is 0 and every character outside the alphabet has all six bits set.
#include "lib/security/base64.h"

#include "lib/al_1/mal.h"

#include <array>
#include <cstdint>
#include <cstring>

static constexpr char b64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static constexpr uint32_t B64_ALPHA = 0x80000000u;
static constexpr uint32_t B64_PAD = 0x40000000u;

using B64EncodeTable = std::array<char, 256>;
using B64DecodeTable = std::array<uint32_t, 256>;

// Position 0 takes the high six bits of the first byte; positions 1 and 2
// are indexed by a byte whose low six bits are the group (callers shift the
// two source bytes together); position 3 takes the low six bits of the third.
static constexpr B64EncodeTable b64_make_encode(int position)
{
    B64EncodeTable t{};
    for (int i = 0; i < 256; i++) t[i] = b64_alphabet[position == 0 ? i >> 2 : i & 63];
    return t;
}

static constexpr B64DecodeTable b64_make_decode(int position)
{
    B64DecodeTable t{};
    for (int i = 0; i < 64; i++) {
        unsigned char c = static_cast<unsigned char>(b64_alphabet[i]);
        t[c] = B64_ALPHA | static_cast<uint32_t>(i) << (18 - 6 * position);
    }
    if (position >= 2) t['='] = B64_PAD;
    return t;
}

static constexpr B64EncodeTable b64_enc0 = b64_make_encode(0), b64_enc1 = b64_make_encode(1),
                                b64_enc2 = b64_make_encode(2), b64_enc3 = b64_make_encode(3);
static constexpr B64DecodeTable b64_dec[4] = {b64_make_decode(0), b64_make_decode(1),
                                              b64_make_decode(2), b64_make_decode(3)};

int Base64Encode(const void *bytes, int count, char *text, int text_size)
{
    if (count <= 0) return 0;
    int length = 4 * ((count + 2) / 3);
    if (text_size < length) return length;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + (count - count % 3);
    char *out = text;
    for (; p < end; p += 3, out += 4) {
        unsigned b0 = p[0], b1 = p[1], b2 = p[2];
        out[0] = b64_enc0[b0];
        out[1] = b64_enc1[((b0 << 4) | (b1 >> 4)) & 0xFF];
        out[2] = b64_enc2[((b1 << 2) | (b2 >> 6)) & 0xFF];
        out[3] = b64_enc3[b2];
    }
    if (count % 3) {
        unsigned b0 = p[0], b1 = count % 3 == 2 ? p[1] : 0;
        out[0] = b64_enc0[b0];
        out[1] = b64_enc1[((b0 << 4) | (b1 >> 4)) & 0xFF];
        out[2] = count % 3 == 2 ? b64_enc2[(b1 << 2) & 0xFF] : '=';
        out[3] = '=';
    }
    return length;
}

int Base64Decode(const char *text, int text_length, void *bytes, int bytes_size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = p + (text_length > 0 ? text_length : 0);
    unsigned char *out = static_cast<unsigned char *>(bytes);
    long room = bytes_size > 0 ? bytes_size : 0;
    int produced = 0;
    auto put = [&](uint32_t byte) {
        if (produced < room) out[produced] = static_cast<unsigned char>(byte);
        produced++;
    };
    for (;;) {
        // Fast path: four alphabet characters in a row and room for three bytes.
        while (end - p >= 4 && room - produced >= 3) {
            uint32_t v0 = b64_dec[0][p[0]], v1 = b64_dec[1][p[1]], v2 = b64_dec[2][p[2]],
                     v3 = b64_dec[3][p[3]];
            if (!(v0 & v1 & v2 & v3 & B64_ALPHA)) break;
            uint32_t v = v0 | v1 | v2 | v3;
            out[produced] = static_cast<unsigned char>(v >> 16);
            out[produced + 1] = static_cast<unsigned char>(v >> 8);
            out[produced + 2] = static_cast<unsigned char>(v);
            produced += 3;
            p += 4;
        }
        // One group the tolerant way: each position skips every character
        // that is not valid for it.
        uint32_t group[4];
        int pos = 0;
        for (; pos < 4; pos++) {
            while (p < end && !(b64_dec[pos][*p] & (B64_ALPHA | B64_PAD))) p++;
            if (p == end) break;
            group[pos] = b64_dec[pos][*p++];
        }
        if (pos >= 2) put((group[0] | group[1]) >> 16);
        if (pos >= 3 && (group[2] & B64_ALPHA)) put((group[0] | group[1] | group[2]) >> 8);
        if (pos == 4 && (group[3] & B64_ALPHA))
            put(group[0] | group[1] | (group[2] & ~B64_PAD) | group[3]);
        if (pos < 4) return produced;
    }
}

// --- allocating codec -------------------------------------------------------

// Reverse table of the allocating codec: "=" is 0, outside the alphabet 63.
static constexpr std::array<unsigned char, 256> b64_reverse = [] {
    std::array<unsigned char, 256> t{};
    for (auto &v : t) v = 63;
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(b64_alphabet[i])] = static_cast<unsigned char>(i);
    t['='] = 0;
    return t;
}();

char *al_Base64StringFromByteArray(const void *bytes, int count)
{
    if (!bytes) return nullptr;
    if (count < 0) count = 0;
    long length = 4L * (count / 3) + (count % 3 ? 4 : 0);
    char *text = static_cast<char *>(mal_allocater(length + 1, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    Base64Encode(bytes, count, text, static_cast<int>(length));
    text[length] = '\0';
    return text;
}

void al_ByteArrayFromBase64String(const char *text, unsigned char **bytes, int *count)
{
    if (!text) return;
    size_t text_length = strlen(text);
    long length = static_cast<long>(text_length / 4) * 3;
    if (const char *pad = strchr(text, '=')) length -= pad[1] == '=' ? 2 : 1;
    if (length < 0) length = 0;
    auto *out = static_cast<unsigned char *>(
        mal_allocater(length, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    long at = 0;
    for (size_t g = 0; g + 4 <= text_length; g += 4, at += 3) {
        uint32_t v = static_cast<uint32_t>(b64_reverse[p[g]]) << 18 |
                     static_cast<uint32_t>(b64_reverse[p[g + 1]]) << 12 |
                     static_cast<uint32_t>(b64_reverse[p[g + 2]]) << 6 | b64_reverse[p[g + 3]];
        // A "=" before the last group shortens the length below the groups.
        if (at < length) out[at] = static_cast<unsigned char>(v >> 16);
        if (at + 1 < length) out[at + 1] = static_cast<unsigned char>(v >> 8);
        if (at + 2 < length) out[at + 2] = static_cast<unsigned char>(v);
    }
    *bytes = out;
    *count = static_cast<int>(length);
}
