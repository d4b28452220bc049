// The runtime's pseudo-random generator (see random.h).
//
// The two constant tables below are part of every installation's data: the
// password scrambler seeds this generator and draws from it, so changing a
// single value makes scrambled passwords of other installations unreadable.
// Every word is uint32_t and every operation wraps modulo 2^32.
#include "lib/al_1/random.h"

#include <cmath>
#include <cstring>

// Start values for the small seeds 0..31; larger seeds are mixed with the
// entry of their low five bits.
static const uint32_t seed_tab[32] = {
    0x0C0041F4, 0xAD8A8A93, 0x121E4F14, 0xAE822674, 0x725652AF, 0x8F9C1493, 0x1101A923, 0x3BE501A0,
    0xF13C3217, 0x3C7AEAC6, 0x21B48EB1, 0xBFF0C7A7, 0x0DED4A27, 0xEF8A3283, 0x31CF77FC, 0x43CF1B44,
    0xA4B2EDF7, 0xA86B1DFC, 0x80DB2102, 0x858C5A81, 0xC508610D, 0x37A90081, 0x9DA7A465, 0x1B72F9F4,
    0x262AD5B2, 0xD0A9F31F, 0x82D4BE9D, 0x6F7886F8, 0x04C9B5C1, 0xFAEB5579, 0xA02A8773, 0xE3A14F3F,
};

// Byte permutations: group g selects, for each result byte, which of the
// four rotations of the word (by 0, 24, 16 and 8 bits to the left) it is
// taken from. The masks of a group are disjoint whole bytes covering the word.
static const uint32_t prmtab[16][4] = {
    {0x00FF0000, 0xFF0000FF, 0x0000FF00, 0x00000000},  // result bytes 0..3 from source bytes 1 3 2 0
    {0xFFFF0000, 0x000000FF, 0x00000000, 0x0000FF00},  // 1 0 2 3
    {0x00000000, 0x0000FF00, 0xFFFF0000, 0x000000FF},  // 3 2 0 1
    {0x0000FFFF, 0x00FF0000, 0x00000000, 0xFF000000},  // 0 1 3 2
    {0x00000000, 0xFF00FF00, 0x00000000, 0x00FF00FF},  // 3 2 1 0
    {0x00000000, 0x00FF00FF, 0x00000000, 0xFF00FF00},  // 1 0 3 2
    {0x000000FF, 0x00000000, 0x0000FF00, 0xFFFF0000},  // 0 3 1 2
    {0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000},  // 0 1 2 3
    {0x0000FF00, 0xFFFF0000, 0x000000FF, 0x00000000},  // 2 1 3 0
    {0x00000000, 0xFFFFFFFF, 0x00000000, 0x00000000},  // 1 2 3 0
    {0x000000FF, 0x00FFFF00, 0xFF000000, 0x00000000},  // 0 2 3 1
    {0xFF00FF00, 0x00000000, 0x00FF00FF, 0x00000000},  // 2 1 0 3
    {0x00FF0000, 0x00000000, 0xFF000000, 0x0000FFFF},  // 3 0 2 1
    {0x00000000, 0x000000FF, 0x00FFFF00, 0xFF000000},  // 1 3 0 2
    {0x00FFFF00, 0xFF000000, 0x00000000, 0x000000FF},  // 3 1 2 0
    {0x00000000, 0xFF000000, 0x0000FFFF, 0x00FF0000},  // 2 3 1 0
};

static uint32_t Fib[55];
static uint32_t Fib_ind;
static uint32_t auxtab[256];
static uint32_t Xrnd_var;
// Fraction mask of an IEEE 754 double: low word, high word.
static uint32_t man[2];

// Largest product (q + 1) * range that rnd_ri accepts.
static constexpr uint32_t rnd_ri_limit = 0x7FFFFFE;

static inline uint32_t rnd_lcg(uint32_t x) { return x * 66049u - 387102719u; }

static inline uint32_t rnd_rotl(uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }

static uint32_t rnd_step(void)
{
    uint32_t i = Fib_ind;
    uint32_t v = i <= 23 ? Fib[i] - Fib[i + 21] : Fib[i] - Fib[i - 24];
    Fib[i] = v;
    Fib_ind = i == 54 ? 0 : i + 1;

    Xrnd_var = rnd_lcg(Xrnd_var);
    uint32_t j = v >> 24;
    uint32_t y = auxtab[j];
    auxtab[j] = Xrnd_var;

    const uint32_t *m = prmtab[(v >> 2) & 15];
    return (y & m[0]) | (rnd_rotl(y, 24) & m[1]) | (rnd_rotl(y, 16) & m[2]) | (rnd_rotl(y, 8) & m[3]);
}

void rnd_init(uint32_t seed)
{
    uint32_t s = seed <= 31 ? seed_tab[seed] : seed ^ seed_tab[seed % 32];
    for (int k = 54; k >= 0; --k) Fib[k] = s = rnd_lcg(s);
    for (int k = 255; k >= 0; --k) auxtab[k] = s = rnd_lcg(s);
    Xrnd_var = s;
    Fib_ind = s % 55;
    man[0] = 0xFFFFFFFFu;
    man[1] = 0x000FFFFFu;
}

uint32_t rnd_i(void) { return rnd_step() & 0x7FFFFF; }

uint32_t rnd_u(void) { return rnd_step(); }

uint32_t rnd_ri(uint32_t range)
{
    if (range == 0) return 0;
    uint32_t r, t;
    for (;;) {
        r = rnd_step() & 0x7FFFFF;
        t = (r / range + 1) * range;
        // A range above the limit would never be accepted: take the draw as it is.
        if (t <= rnd_ri_limit || range > rnd_ri_limit) break;
    }
    return t - 1 - r;
}

// A double in [1, 2) whose fraction comes from two draws (low word first).
static double rnd_one_to_two(void)
{
    // Until the first rnd_init the mask is all zero, as the rest of the state.
    uint64_t bits;
    double one = 1.0;
    std::memcpy(&bits, &one, sizeof bits);
    uint32_t low = static_cast<uint32_t>(bits) | (rnd_step() & man[0]);
    uint32_t high = static_cast<uint32_t>(bits >> 32) | (rnd_step() & man[1]);
    bits = (static_cast<uint64_t>(high) << 32) | low;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double rnd_01d(void) { return rnd_one_to_two() - 1.0; }

double rnd_ned(double rate) { return -std::log(2.0 - rnd_one_to_two()) / rate; }
