// SHA-1 message digest (FIPS 180-1): the 80-step compression written out
// step by step over a 16-word rolling message schedule.
//
// Data are copied into the context's block at most once; whole blocks of the
// caller's data are compressed in place without a copy.
#include "lib/security/sha1.h"

#include <cstring>

static inline uint32_t sha1_rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static inline uint32_t sha1_load_be(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One step of each round: the message word w[i & 15] is expanded in place
// from step 16 on, so the schedule never holds more than one block.
#define SHA1_W(i) (w[(i) & 15] = sha1_rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ \
                                           w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_R0(a, b, c, d, e, i) \
    e += SHA1_F1(b, c, d) + w[i] + 0x5A827999u + sha1_rol(a, 5); b = sha1_rol(b, 30);
#define SHA1_R1(a, b, c, d, e, i) \
    e += SHA1_F1(b, c, d) + SHA1_W(i) + 0x5A827999u + sha1_rol(a, 5); b = sha1_rol(b, 30);
#define SHA1_R2(a, b, c, d, e, i) \
    e += SHA1_F2(b, c, d) + SHA1_W(i) + 0x6ED9EBA1u + sha1_rol(a, 5); b = sha1_rol(b, 30);
#define SHA1_R3(a, b, c, d, e, i) \
    e += SHA1_F3(b, c, d) + SHA1_W(i) + 0x8F1BBCDCu + sha1_rol(a, 5); b = sha1_rol(b, 30);
#define SHA1_R4(a, b, c, d, e, i) \
    e += SHA1_F2(b, c, d) + SHA1_W(i) + 0xCA62C1D6u + sha1_rol(a, 5); b = sha1_rol(b, 30);

// Five steps rotate the roles of a..e back to where they started.
#define SHA1_FIVE(R, i) \
    R(a, b, c, d, e, (i)) R(e, a, b, c, d, (i) + 1) R(d, e, a, b, c, (i) + 2) \
    R(c, d, e, a, b, (i) + 3) R(b, c, d, e, a, (i) + 4)

static void sha1_compress(uint32_t state[5], const unsigned char *data)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = sha1_load_be(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    SHA1_FIVE(SHA1_R0, 0) SHA1_FIVE(SHA1_R0, 5) SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17) SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20) SHA1_FIVE(SHA1_R2, 25) SHA1_FIVE(SHA1_R2, 30) SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40) SHA1_FIVE(SHA1_R3, 45) SHA1_FIVE(SHA1_R3, 50) SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60) SHA1_FIVE(SHA1_R4, 65) SHA1_FIVE(SHA1_R4, 70) SHA1_FIVE(SHA1_R4, 75)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Compresses the buffered block and starts a new empty one.
static void SecureHash_ProcessOneBlock(SecureHash *context)
{
    sha1_compress(context->state, context->block);
    context->blocks++;
    context->position = context->block;
    context->free = 64;
}

SecureHash *SecureHash_Initialize(SecureHash *context)
{
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    context->position = context->block;
    context->free = 64;
    context->blocks = 0;
    return context;
}

SecureHash *SecureHash_AddData(SecureHash *context, const void *data, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (length == 0) return context;
    // A full block waiting in the buffer is compressed once more data come.
    if (context->free == 0) SecureHash_ProcessOneBlock(context);
    if (context->free < 64 && length > static_cast<size_t>(context->free)) {
        size_t take = static_cast<size_t>(context->free);
        memcpy(context->position, p, take);
        p += take;
        length -= take;
        SecureHash_ProcessOneBlock(context);
    }
    // Whole blocks straight from the caller's memory; the last piece (even a
    // whole block) goes into the buffer.
    if (context->free == 64) {
        while (length > 64) {
            sha1_compress(context->state, p);
            context->blocks++;
            p += 64;
            length -= 64;
        }
    }
    memcpy(context->position, p, length);
    context->position += length;
    context->free -= static_cast<int>(length);
    return context;
}

static void SecureHash_DoPadding(SecureHash *context)
{
    // Length in bits, taken before the padding changes anything. The high
    // word comes from the block count alone.
    uint32_t low_bytes = context->blocks * 64u + static_cast<uint32_t>(64 - context->free);
    uint32_t high = context->blocks >> 23;
    uint32_t low = low_bytes << 3;
    if (context->free == 0) SecureHash_ProcessOneBlock(context);
    *context->position++ = 0x80;
    context->free--;
    if (context->free < 8) {
        memset(context->position, 0, static_cast<size_t>(context->free));
        SecureHash_ProcessOneBlock(context);
    }
    memset(context->position, 0, static_cast<size_t>(context->free - 8));
    unsigned char *tail = context->block + 56;
    for (int i = 0; i < 4; i++) {
        tail[i] = static_cast<unsigned char>(high >> (24 - 8 * i));
        tail[4 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
    }
    SecureHash_ProcessOneBlock(context);
}

unsigned char *SecureHash_ComputeOutput(SecureHash *context)
{
    SecureHash_DoPadding(context);
    for (int i = 0; i < 5; i++) {
        uint32_t v = context->state[i];
        context->digest[4 * i] = static_cast<unsigned char>(v >> 24);
        context->digest[4 * i + 1] = static_cast<unsigned char>(v >> 16);
        context->digest[4 * i + 2] = static_cast<unsigned char>(v >> 8);
        context->digest[4 * i + 3] = static_cast<unsigned char>(v);
    }
    return context->digest;
}
