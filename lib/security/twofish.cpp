// Twofish from its published definition: the fixed permutations q0 and q1
// built from their 4-bit tables, the MDS matrix over GF(2^8) modulo 0x169,
// the Reed-Solomon matrix modulo 0x14D for the S-box keys, the h function
// and the 16-round Feistel network with input and output whitening.
//
// The key schedule precomputes the four key-dependent S-boxes already
// multiplied by the MDS columns, so that g() is four table lookups.
#include "lib/security/twofish.h"

#include <array>
#include <cstring>

#include "lib/al_1/mal.h"

namespace {

// Indexed as [permutation][table][nibble]; twofish_q_of applies the four 4-bit tables in two
// pairs. Each row is itself a permutation of 0 to 15, which keeps the finished 8-bit tables
// one-to-one.
constexpr uint8_t twofish_qt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// Rotates a 4-bit value right by one; the mask drops what x << 3 pushes above bit 3. 0xE gives 7
// and 1 gives 8. x must be below 16.
constexpr uint8_t twofish_ror4(uint8_t x) { return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF); }

// Two rounds of nibble mixing and table lookup, then the halves swap places in the result. For
// which = 0 and x = 0, the first lookups give a2 = 8 and b2 = 0xE, mixing gives a3 = 6 and b3 =
// 0xF, the last lookups give 9 and 0xA, and the result is 0xA9.
constexpr uint8_t twofish_q_of(int which, uint8_t x)
{
    const auto &t = twofish_qt[which];
    uint8_t a0 = x >> 4, b0 = x & 0xF;
    // After the mask only the lowest bit of a0 survives from 8 * a0, so an odd a0 flips the top
    // bit of b1.
    uint8_t a1 = a0 ^ b0, b1 = static_cast<uint8_t>((a0 ^ twofish_ror4(b0) ^ (8 * a0)) & 0xF);
    uint8_t a2 = t[0][a1], b2 = t[1][b1];
    uint8_t a3 = a2 ^ b2, b3 = static_cast<uint8_t>((a2 ^ twofish_ror4(b2) ^ (8 * a2)) & 0xF);
    uint8_t a4 = t[2][a3], b4 = t[3][b3];
    return static_cast<uint8_t>((b4 << 4) | a4);
}

constexpr std::array<std::array<uint8_t, 256>, 2> twofish_make_q()
{
    std::array<std::array<uint8_t, 256>, 2> q{};
    for (int w = 0; w < 2; ++w)
        for (int x = 0; x < 256; ++x)
            q[w][x] = twofish_q_of(w, static_cast<uint8_t>(x));
    return q;
}
// Evaluated at compile time, so the tables need no set-up call and no initialization order.
constexpr auto twofish_q = twofish_make_q();

// Shift-and-add multiplication without carries. poly includes the x^8 term, so the XOR also clears
// bit 8 and x is back in 8 bits before its next use. 0xEF times 2 modulo 0x169 is 0x1DE ^ 0x169 =
// 0xB7.
constexpr uint8_t twofish_gf_mul(uint8_t a, uint8_t b, unsigned poly)
{
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1)
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= poly;
    }
    return static_cast<uint8_t>(r);
}

constexpr uint8_t twofish_mds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t twofish_rs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                      {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                      {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                      {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column i of the MDS matrix times byte y, as a word.
constexpr uint32_t twofish_mds_column(int i, uint8_t y)
{
    // Row r lands in byte r of the word, so XORing the words of four columns gives the whole
    // matrix product. Column 0 with y = 1 is 0xEFEF5B01.
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r)
        w |= static_cast<uint32_t>(twofish_gf_mul(twofish_mds[r][i], y, 0x169)) << (8 * r);
    return w;
}

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 1, 8 and 9.
inline uint32_t twofish_rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t twofish_ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint8_t twofish_byte(uint32_t x, int n) { return static_cast<uint8_t>(x >> (8 * n)); }

// The q chain of h for byte position i with the key words list[0..k-1].
uint8_t twofish_h_byte(int i, uint8_t y, const uint32_t *list, int k)
{
    // Which permutation each stage uses, per byte position (stage for L3, L2, L1, L0, last).
    static constexpr int order[4][5] = {
        {1, 1, 0, 0, 1}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 1, 1, 0}};
    // Shorter keys enter the chain later: k = 4 starts at o[0], k = 3 at o[1] and k = 2 at o[2].
    // The last three lookups always run, so list needs at least two words.
    const int *o = order[i];
    if (k == 4)
        y = twofish_q[o[0]][y] ^ twofish_byte(list[3], i);
    if (k >= 3)
        y = twofish_q[o[1]][y] ^ twofish_byte(list[2], i);
    y = twofish_q[o[2]][y] ^ twofish_byte(list[1], i);
    y = twofish_q[o[3]][y] ^ twofish_byte(list[0], i);
    return twofish_q[o[4]][y];
}

// Each byte of x runs through its own q chain, and the XOR of the four MDS columns mixes the
// results into one word. reKey derives the round subkeys from it.
uint32_t twofish_h(uint32_t x, const uint32_t *list, int k)
{
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i)
        r ^= twofish_mds_column(i, twofish_h_byte(i, twofish_byte(x, i), list, k));
    return r;
}

// Multiplies eight key bytes by the Reed-Solomon matrix, where XOR is the addition, and packs row
// r into byte r. Each 64-bit piece of the key thus shrinks to one 32-bit S-box key word.
uint32_t twofish_rs_word(const uint8_t *m)
{
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
        uint8_t v = 0;
        for (int c = 0; c < 8; ++c)
            v ^= twofish_gf_mul(twofish_rs[r][c], m[c], 0x14D);
        w |= static_cast<uint32_t>(v) << (8 * r);
    }
    return w;
}

// The terminating zero is not a digit either, so the parsers below stop with an error at the end
// of a short text.
int twofish_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline uint32_t twofish_load(const uint8_t *p)
{
    // Put together byte by byte, so p needs no alignment and the host's byte order does not
    // matter.
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void twofish_store(uint8_t *p, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(w >> (8 * i));
}

// Gives the same word as twofish_h(x, key->sboxKeys, k), but the key chain is already folded into
// the tables, so a round costs the same for every key length.
inline uint32_t twofish_g(const TwofishKeyInstance *key, uint32_t x)
{
    return key->sbox[0][twofish_byte(x, 0)] ^ key->sbox[1][twofish_byte(x, 1)] ^
           key->sbox[2][twofish_byte(x, 2)] ^ key->sbox[3][twofish_byte(x, 3)];
}

// subKeys 0 to 3 whiten the input, 4 to 7 the output, and each round takes two words from 8 on.
// The whole input is loaded before anything is stored, so in and out may be the same block.
void twofish_encrypt_block(const TwofishKeyInstance *key, const uint8_t *in, uint8_t *out)
{
    const uint32_t *k = key->subKeys;
    uint32_t r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = twofish_load(in + 4 * i) ^ k[i];
    for (int round = 0; round < TWOFISH_ROUNDS; ++round) {
        uint32_t t0 = twofish_g(key, r[0]), t1 = twofish_g(key, twofish_rol(r[1], 8));
        // The sums wrap modulo 2^32 as the cipher requires; the words must stay unsigned.
        uint32_t f0 = t0 + t1 + k[2 * round + 8], f1 = t0 + 2 * t1 + k[2 * round + 9];
        uint32_t n2 = twofish_ror(r[2] ^ f0, 1), n3 = twofish_rol(r[3], 1) ^ f1;
        r[2] = r[0];
        r[3] = r[1];
        r[0] = n2;
        r[1] = n3;
    }
    // The last round swaps the halves like the others; reading from (i + 2) % 4 takes that swap
    // back.
    for (int i = 0; i < 4; ++i)
        twofish_store(out + 4 * i, r[(i + 2) % 4] ^ k[i + 4]);
}

// Runs the rounds from 15 down to 0 with the same subkeys. The round function is recomputed from
// the half that the round left unchanged, so it never has to be inverted.
void twofish_decrypt_block(const TwofishKeyInstance *key, const uint8_t *in, uint8_t *out)
{
    const uint32_t *k = key->subKeys;
    uint32_t r[4];
    for (int i = 0; i < 4; ++i)
        r[(i + 2) % 4] = twofish_load(in + 4 * i) ^ k[i + 4];
    for (int round = TWOFISH_ROUNDS - 1; round >= 0; --round) {
        // Undo the swap, then the round.
        uint32_t o0 = r[2], o1 = r[3], n2 = r[0], n3 = r[1];
        uint32_t t0 = twofish_g(key, o0), t1 = twofish_g(key, twofish_rol(o1, 8));
        uint32_t f0 = t0 + t1 + k[2 * round + 8], f1 = t0 + 2 * t1 + k[2 * round + 9];
        r[0] = o0;
        r[1] = o1;
        // Encryption made n2 = ror(r2 ^ f0, 1) and n3 = rol(r3, 1) ^ f1. Solving for the old words
        // turns each rotation round and swaps its order with the XOR.
        r[2] = twofish_rol(n2, 1) ^ f0;
        r[3] = twofish_ror(n3 ^ f1, 1);
    }
    for (int i = 0; i < 4; ++i)
        twofish_store(out + 4 * i, r[i] ^ k[i]);
}

bool twofish_aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Parses the key material into key32 (little-endian words of the key bytes).
int ParseHexDword(int bits, const char *text, uint32_t *words)
{
    int bytes = bits / 8;
    // Only whole 32-bit words are cleared here. For 40 bits that is words[0], while the fifth byte
    // is ORed into words[1], so makeKey must zero key32 beforehand.
    for (int i = 0; i < bits / 32; ++i)
        words[i] = 0;
    for (int i = 0; i < bytes; ++i) {
        int hi = twofish_hex_digit(text[2 * i]);
        // The second digit is read only after a valid first one, so a terminator in the first
        // place is never passed.
        int lo = hi < 0 ? -1 : twofish_hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return BAD_KEY_MAT;
        // Byte i goes to bits 8 * (i % 4) of its word: the digits 01234567 become 0x67452301.
        words[i / 4] |= static_cast<uint32_t>(hi * 16 + lo) << (8 * (i % 4));
    }
    return 0;
}

// Builds the whole schedule from key32 and keyLen and returns 1. k is the key length in 64-bit
// pieces, 2 to 4 for 128 to 256 bits; shorter lengths are refused because the q chain needs two
// words.
int reKey(TwofishKeyInstance *key)
{
    if (!key || key->keySig != TWOFISH_VALID_SIG || key->keyLen < 128)
        return BAD_KEY_INSTANCE;
    int k = key->keyLen / 64;
    uint32_t even[4], odd[4];
    for (int i = 0; i < k; ++i) {
        even[i] = key->key32[2 * i];
        odd[i] = key->key32[2 * i + 1];
        uint8_t m[8];
        twofish_store(m, even[i]);
        twofish_store(m + 4, odd[i]);
        // Stored in reverse, since the S-box chain takes the words derived from the last key piece
        // first.
        key->sboxKeys[k - 1 - i] = twofish_rs_word(m);
    }
    constexpr uint32_t rho = 0x01010101;
    for (int i = 0; i < 4 + TWOFISH_ROUNDS; ++i) {
        // Multiplying by rho repeats the counter in all four bytes: i = 1 gives 0x02020202 for the
        // even words and 0x03030303 for the odd ones.
        uint32_t a = twofish_h(2 * i * rho, even, k);
        uint32_t b = twofish_rol(twofish_h((2 * i + 1) * rho, odd, k), 8);
        key->subKeys[2 * i] = a + b;
        key->subKeys[2 * i + 1] = twofish_rol(a + 2 * b, 9);
    }
    // Needs the finished sboxKeys. Every possible byte is run through the q chain and its MDS
    // column once here, 1024 entries in all, instead of in every round.
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 256; ++x)
            key->sbox[i][x] =
                twofish_mds_column(i, twofish_h_byte(i, static_cast<uint8_t>(x), key->sboxKeys, k));
    return 1;
}

}  // namespace

int makeKey(TwofishKeyInstance *key, int direction, int key_bits, const char *key_material)
{
    if (!key)
        return BAD_KEY_INSTANCE;
    if (!twofish_aligned(key))
        return BAD_ALIGN32;
    if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT)
        return BAD_KEY_DIR;
    if (key_bits < 8 || key_bits > TWOFISH_MAX_KEY_BITS)
        return BAD_KEY_MAT;
    key->direction = direction;
    key->keySig = TWOFISH_VALID_SIG;
    // Rounds up to the next multiple of 64, so 160 bits become 192. Only 40 digits are then read
    // and the last 8 key bytes stay zero from the memset below. Anything up to 64 bits ends as 64,
    // which reKey refuses.
    key->keyLen = (key_bits + 63) & ~63;
    key->numRounds = TWOFISH_ROUNDS;
    std::memset(key->key32, 0, sizeof key->key32);
    key->keyMaterial[0] = '\0';
    if (!key_material || !*key_material)
        return 1;
    // The material must hold the digits of key_bits; shorter is refused,
    // and it must not be read past its end.
    size_t digits = static_cast<size_t>(key_bits / 4);
    if (strnlen(key_material, digits) < digits)
        return BAD_KEY_MAT;
    int rc = ParseHexDword(key_bits, key_material, key->key32);
    if (rc < 0)
        return rc;
    // At most 64 digits are copied, so the text and its terminator fit the 68 characters of
    // keyMaterial.
    std::memcpy(key->keyMaterial, key_material, digits);
    key->keyMaterial[digits] = '\0';
    return reKey(key);
}

int cipherInit(TwofishCipherInstance *cipher, int mode, const char *iv)
{
    if (!cipher)
        return BAD_PARAMS;
    if (!twofish_aligned(cipher))
        return BAD_ALIGN32;
    if (mode < MODE_ECB || mode > MODE_CFB1)
        return BAD_CIPHER_MODE;
    std::memset(cipher->IV, 0, sizeof cipher->IV);
    std::memset(cipher->iv32, 0, sizeof cipher->iv32);
    // ECB has no chaining value, so a given iv is ignored there. For the other modes it is 32
    // hexadecimal digits; a null iv leaves the zero block.
    if (mode != MODE_ECB && iv) {
        for (int i = 0; i < 16; ++i) {
            int hi = twofish_hex_digit(iv[2 * i]);
            int lo = hi < 0 ? -1 : twofish_hex_digit(iv[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return BAD_CIPHER_MODE;
            cipher->IV[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        for (int i = 0; i < 4; ++i)
            cipher->iv32[i] = twofish_load(cipher->IV + 4 * i);
    }
    cipher->mode = mode;
    cipher->cipherSig = TWOFISH_VALID_SIG;
    return 1;
}

// Returns 0 when the call may go on. The signature is tested before mode is read, because mode
// means nothing until cipherInit has run.
static int twofish_check(TwofishCipherInstance *cipher, TwofishKeyInstance *key, int input_bits)
{
    if (!cipher)
        return BAD_PARAMS;
    if (cipher->cipherSig != TWOFISH_VALID_SIG)
        return BAD_CIPHER_STATE;
    if (!key || key->keySig != TWOFISH_VALID_SIG || key->keyLen < 128)
        return BAD_KEY_INSTANCE;
    // CFB1 takes any number of bits, the block modes only whole blocks. Zero bits pass and make
    // the callers return 0.
    if (input_bits < 0 || (cipher->mode != MODE_CFB1 && input_bits % TWOFISH_BLOCK_BITS))
        return BAD_INPUT_LEN;
    return 0;
}

// CFB1 runs one bit at a time through an enciphered shift register.
static void twofish_cfb1(TwofishCipherInstance *cipher, TwofishKeyInstance *key,
                         const uint8_t *input, int input_bits, uint8_t *output, bool decrypt)
{
    for (int n = 0; n < input_bits; ++n) {
        uint8_t block[16];
        // Both directions encipher the register, since only the key stream is needed; each bit
        // costs a full block encryption.
        twofish_encrypt_block(key, cipher->IV, block);
        // Bits run from the top of each byte down: n = 10 is bit 5 of byte 1. Output bits past
        // input_bits keep their old value.
        int bit = 7 - (n % 8);
        uint8_t in_bit = (input[n / 8] >> bit) & 1;
        uint8_t out_bit = in_bit ^ (block[0] >> 7);
        output[n / 8] = static_cast<uint8_t>((output[n / 8] & ~(1u << bit)) | (out_bit << bit));
        // The ciphertext bit is fed back in both directions, which keeps the two registers in
        // step. The register stays in IV, so the next call carries on from it.
        uint8_t feed = decrypt ? in_bit : out_bit;
        for (int i = 0; i < 15; ++i)
            cipher->IV[i] = static_cast<uint8_t>((cipher->IV[i] << 1) | (cipher->IV[i + 1] >> 7));
        cipher->IV[15] = static_cast<uint8_t>((cipher->IV[15] << 1) | feed);
    }
}

int blockEncrypt(TwofishCipherInstance *cipher, TwofishKeyInstance *key, const uint8_t *input,
                 int input_bits, uint8_t *output)
{
    if (int rc = twofish_check(cipher, key, input_bits); rc < 0)
        return rc;
    if (cipher->mode == MODE_CFB1) {
        twofish_cfb1(cipher, key, input, input_bits, output, false);
        return input_bits;
    }
    for (int n = 0; n < input_bits / 128; ++n) {
        uint8_t block[16];
        std::memcpy(block, input + 16 * n, 16);
        if (cipher->mode == MODE_CBC)
            for (int i = 0; i < 16; ++i)
                block[i] ^= cipher->IV[i];
        twofish_encrypt_block(key, block, output + 16 * n);
        // The last ciphertext block stays in IV, so a long message may be passed in several calls.
        if (cipher->mode == MODE_CBC)
            std::memcpy(cipher->IV, output + 16 * n, 16);
    }
    return input_bits;
}

int blockDecrypt(TwofishCipherInstance *cipher, TwofishKeyInstance *key, const uint8_t *input,
                 int input_bits, uint8_t *output)
{
    if (int rc = twofish_check(cipher, key, input_bits); rc < 0)
        return rc;
    if (cipher->mode == MODE_CFB1) {
        twofish_cfb1(cipher, key, input, input_bits, output, true);
        return input_bits;
    }
    for (int n = 0; n < input_bits / 128; ++n) {
        // saved keeps the ciphertext, which is the next chaining value, because output may
        // overwrite input.
        uint8_t saved[16], block[16];
        std::memcpy(saved, input + 16 * n, 16);
        twofish_decrypt_block(key, saved, block);
        if (cipher->mode == MODE_CBC) {
            for (int i = 0; i < 16; ++i)
                block[i] ^= cipher->IV[i];
            std::memcpy(cipher->IV, saved, 16);
        }
        std::memcpy(output + 16 * n, block, 16);
    }
    return input_bits;
}

int TableOp(int op)
{
    (void)op;
    return 0;
}

// bytes needs room for count + 1. On a bad pair the bytes before it are already written and the
// closing zero is not.
int hexString2ByteString(const char *hex, uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        int hi = twofish_hex_digit(hex[2 * i]);
        int lo = hi < 0 ? -1 : twofish_hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    bytes[count] = 0;
    return 0;
}

namespace {
// Wipes and frees a work buffer on every path: it holds clear text.
struct TwofishBuffer {
    uint8_t *data;
    size_t size;
    // BlockCipherEncrypt copies only the text bytes in, so the zero fill of its last block has to
    // come from this allocation.
    explicit TwofishBuffer(size_t n)
        : data(static_cast<uint8_t *>(
              mal_allocater(static_cast<long>(n), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0))),
          size(n) {}
    ~TwofishBuffer()
    {
        // Stores through a volatile pointer are not dropped as useless, though the memory is freed
        // right after.
        volatile uint8_t *p = data;
        for (size_t i = 0; i < size; ++i)
            p[i] = 0;
        mal_free(data);
    }
    // A copy would free the same data twice.
    TwofishBuffer(const TwofishBuffer &) = delete;
    TwofishBuffer &operator=(const TwofishBuffer &) = delete;
};

// Clears the digits, key words and schedule on every return from the helpers, early ones included.
struct TwofishKeyGuard {
    TwofishKeyInstance key{};
    ~TwofishKeyGuard()
    {
        volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&key);
        for (size_t i = 0; i < sizeof key; ++i)
            p[i] = 0;
    }
};
}  // namespace

int BlockCipherEncrypt(const char *text, char *out, int out_size, const char *key)
{
    if (!key || std::strlen(key) != 64)
        return -1;
    TwofishCipherInstance cipher{};
    if (cipherInit(&cipher, MODE_ECB, nullptr) != 1)
        return -2;
    TwofishKeyGuard k;
    if (makeKey(&k.key, DIR_ENCRYPT, 256, key) != 1)
        return -3;
    size_t length = text ? std::strlen(text) : 0;
    // An empty text is still one block.
    size_t n = length == 0 ? 1 : (length - 1) / 16 + 1;
    if (out_size < 0 || static_cast<size_t>(out_size) < 32 * n + 1)
        return -4;
    TwofishBuffer buffer(16 * n);
    for (size_t b = 0; b < n; ++b) {
        uint8_t *block = buffer.data + 16 * b;
        // For an empty text take is 0, which also keeps the unsigned subtraction from wrapping.
        size_t take = length > 16 * b ? std::min<size_t>(16, length - 16 * b) : 0;
        if (take)
            std::memcpy(block, text + 16 * b, take);
        // Each block is enciphered 16 times in place. BlockCipherDecrypt must run the same number
        // of passes, or neither can read the other's output.
        for (int i = 0; i < 16; ++i)
            if (blockEncrypt(&cipher, &k.key, block, 128, block) != 128)
                return -5;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 16 * n; ++i) {
        out[2 * i] = digits[buffer.data[i] >> 4];
        out[2 * i + 1] = digits[buffer.data[i] & 15];
    }
    out[32 * n] = '\0';
    return static_cast<int>(32 * n);
}

int BlockCipherDecrypt(const char *hex, char *out, int out_size, const char *key)
{
    size_t length = hex ? std::strlen(hex) : 0;
    // Whole blocks only, so the digit count must be a multiple of 32.
    if (length == 0 || length % 2 || (length / 2) % 16)
        return -1;
    size_t count = length / 2;
    // The extra byte takes the zero that hexString2ByteString writes after the data.
    TwofishBuffer buffer(count + 1);
    if (hexString2ByteString(hex, buffer.data, static_cast<int>(count)) < 0)
        return -2;
    if (!key || std::strlen(key) != 64)
        return -3;
    TwofishCipherInstance cipher{};
    if (cipherInit(&cipher, MODE_ECB, nullptr) != 1)
        return -4;
    TwofishKeyGuard k;
    if (makeKey(&k.key, DIR_DECRYPT, 256, key) != 1)
        return -5;
    size_t n = count / 16;
    if (out_size < 0 || static_cast<size_t>(out_size) < 16 * n + 1)
        return -6;
    for (size_t b = 0; b < n; ++b) {
        uint8_t *block = buffer.data + 16 * b;
        for (int i = 0; i < 16; ++i)
            if (blockDecrypt(&cipher, &k.key, block, 128, block) != 128)
                return -7;
    }
    std::memcpy(out, buffer.data, 16 * n);
    out[16 * n] = '\0';
    // The length ends at the first zero byte of the last block: two blocks with 4 characters in
    // the second give 20. A full last block counts all 16.
    const uint8_t *last = buffer.data + 16 * (n - 1);
    size_t tail = 0;
    while (tail < 16 && last[tail])
        ++tail;
    return static_cast<int>(16 * (n - 1) + tail);
}
