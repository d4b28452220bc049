// Floating-point values of other machines (see fltconv.h).
//
// Every conversion reads the value into a 32- or 64-bit integer in the
// source's byte order, rebuilds the fields of the target and writes it back
// in the target's byte order; nothing goes through the host's float unit.
#include "lib/al_1/fltconv.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/log.h"

namespace {

// In all three formats the sign is the top bit of the loaded integer, so these two masks serve
// every conversion.
constexpr uint64_t D_SIGN = 1ULL << 63;
constexpr uint32_t F_SIGN = 1U << 31;
constexpr uint64_t D_IEEE_FRACTION = (1ULL << 52) - 1;
constexpr uint32_t F_IEEE_FRACTION = (1U << 23) - 1;
// The IEEE double that stands for the largest OS/390 value (9.999999999999e+75).
constexpr uint64_t D_OS390_LARGEST_IEEE = 0x4FB61BCCA71196A7ULL;
// Characteristic 0x7F and a fraction of ones. The top bit is clear so that the sign can be OR-ed
// in.
constexpr uint64_t D_OS390_LARGEST = 0x7FFFFFFFFFFFFFFFULL;
constexpr uint32_t F_OS390_LARGEST = 0x7FFFFFFFU;
// Exponent 0x7FE with a full fraction, the last pattern before infinity. It is the overflow result
// when the target is IEEE.
constexpr uint64_t D_IEEE_LARGEST = 0x7FEFFFFFFFFFFFFFULL;
constexpr uint32_t F_IEEE_LARGEST = 0x7F7FFFFFU;
constexpr uint64_t D_NSK_LARGEST = 0x7FFFFFFFFFFFFFFFULL;   // all fraction and exponent bits

// The loop index i is the weight of a byte, not its address: byte i counts from the low end, and
// `little` only decides at which end of the buffer that is. Working byte by byte makes the result
// independent of host order and alignment. Bytes 3F F0 00 00 00 00 00 00 with little false give
// 0x3FF0000000000000.
uint64_t load64(const void *buffer, bool little)
{
    const auto *b = static_cast<const unsigned char *>(buffer);
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= uint64_t(b[little ? i : 7 - i]) << (8 * i);
    return v;
}

// Mirror of load64: storing with the same flag restores the same bytes, and storing with the other
// flag reverses them.
void store64(void *buffer, uint64_t v, bool little)
{
    auto *b = static_cast<unsigned char *>(buffer);
    for (int i = 0; i < 8; i++)
        b[little ? i : 7 - i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t load32(const void *buffer, bool little)
{
    const auto *b = static_cast<const unsigned char *>(buffer);
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= uint32_t(b[little ? i : 3 - i]) << (8 * i);
    return v;
}

void store32(void *buffer, uint32_t v, bool little)
{
    auto *b = static_cast<unsigned char *>(buffer);
    for (int i = 0; i < 4; i++)
        b[little ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

// Only code 2 selects the low byte first. The conversions ask this for their IEEE side alone, as
// NSK and OS/390 values are loaded and stored high byte first.
bool ieee_little(int code) { return code == FLOAT_IEEE_LITTLE; }

// NSK reports through raise, OS/390 by sending the signal to the own process.
void fpe_raise() { std::raise(SIGFPE); }
void fpe_kill() { kill(getpid(), SIGFPE); }

}  // namespace

// ------------------------------------------------------------------- NSK

void d_ieee_to_nsk(void *buffer, int source, int target)
{
    // The NSK double keeps its fraction in bits 11 to 62 and a 9-bit exponent in bits 0 to 8. The
    // biases are 1023 and 256, hence the 767. For 1.0 the exponent 1023 becomes 256 and the word
    // is 0x0000000000000100.
    uint64_t v = load64(buffer, ieee_little(source));
    // Eight zero bytes mean zero in both formats and both byte orders, so the buffer may stay as
    // it is.
    if (v == 0)
        return;
    uint64_t sign = v & D_SIGN;
    int e = int((v >> 52) & 0x7ff);
    int nsk_e = e ? e - 767 : 0;
    uint64_t nsk;
    // Nine bits hold 0 to 511, so IEEE exponents 767 to 1278 fit. 2^256 has exponent 1279, gives
    // 512 and overflows.
    if (nsk_e < 0 || nsk_e > 511) {
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "Exponent overflow in conversion of double  format IEEE to NSK");
        fpe_raise();
        // Reached only if the signal does not end the process, for example when a handler returns.
        // The low side gives a plain zero without the sign.
        nsk = nsk_e > 511 ? (sign | D_NSK_LARGEST) : 0;
    } else {
        nsk = sign | ((v & D_IEEE_FRACTION) << 11) | uint64_t(nsk_e);
    }
    store64(buffer, nsk, false);
}

void d_nsk_to_ieee(void *buffer, int source, int target)
{
    uint64_t v = load64(buffer, false);
    if (v == 0)
        return;
    int nsk_e = int(v & 0x1ff);
    // No range check is needed: exponents 1 to 511 become 768 to 1278, well inside the 11 bits.
    uint64_t e = nsk_e ? uint64_t(nsk_e + 767) : 0;
    // The shift by 11 also moves the sign down to bit 52, and the mask removes it there before the
    // fraction is merged. All 52 fraction bits survive.
    uint64_t ieee = (v & D_SIGN) | (e << 52) | ((v >> 11) & D_IEEE_FRACTION);
    store64(buffer, ieee, ieee_little(target));
}

void f_ieee_to_nsk(void *buffer, int source, int target)
{
    uint32_t v = load32(buffer, ieee_little(source));
    if (v == 0)
        return;
    uint32_t e = (v >> 23) & 0xff;
    // The NSK float has 22 fraction bits in bits 9 to 30, one fewer than IEEE, so the lowest bit
    // is cut: 0x3F800000 and 0x3F800001 both become 0x00000100. The exponent moves by 256 - 127 =
    // 129 and reaches at most 384, which fits nine bits.
    uint32_t nsk = (v & F_SIGN) | (((v & F_IEEE_FRACTION) >> 1) << 9) | (e ? e + 129 : 0);
    store32(buffer, nsk, false);
}

void f_nsk_to_ieee(void *buffer, int source, int target)
{
    uint32_t v = load32(buffer, false);
    if (v == 0)
        return;
    uint32_t sign = v & F_SIGN;
    int nsk_e = int(v & 0x1ff);
    // NSK exponents reach further than the 8-bit IEEE ones at both ends: 100 gives -29 and 400
    // gives 271, and both take the error branch below.
    int e = nsk_e ? nsk_e - 129 : 0;
    uint32_t ieee;
    if (e < 0 || e > 255) {
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "Exponent overflow in conversion of float  format NSK to IEEE");
        fpe_raise();
        // Unlike the double conversion to NSK, a value below the range keeps its sign here and
        // becomes a signed zero.
        ieee = e > 255 ? (sign | F_IEEE_LARGEST) : sign;
    } else {
        // The 22 fraction bits go to the upper part of the 23-bit field, and its lowest bit is
        // zero.
        ieee = sign | (uint32_t(e) << 23) | (((v >> 9) & 0x3fffff) << 1);
    }
    store32(buffer, ieee, ieee_little(target));
}

// ---------------------------------------------------------------- OS/390

void d_ieee_to_os390(void *buffer, int source, int target)
{
    uint64_t v = load64(buffer, ieee_little(source));
    uint64_t sign = v & D_SIGN;
    uint64_t magnitude = v & ~D_SIGN;
    // This must come before the general path. The constant has exponent 1275, thus e = 252 and a
    // final x of 64, and 64 + 64 = 128 would be treated as an overflow.
    if (magnitude == D_OS390_LARGEST_IEEE) {
        store64(buffer, sign | D_OS390_LARGEST, false);
        return;
    }
    int exponent = int((magnitude >> 52) & 0x7ff);
    uint64_t fraction = magnitude & D_IEEE_FRACTION;
    if (exponent == 0) {
        // Zero keeps its sign. A denormal lies far below the OS/390 range and becomes plain zero,
        // with no message and no signal.
        store64(buffer, fraction == 0 ? sign : 0, false);
        return;
    }
    if (exponent == 0x7ff) {
        if (fraction == 0) {
            log_mesg(__FILE__, __LINE__, "FPE", 0, "infinite in d_ieee_to_os390, generating SIGFPE");
            fpe_kill();
        }
        log_mesg(__FILE__, __LINE__, "FPE", 0, "NaN in d_ieee_to_os390, generating SIGFPE");
        fpe_kill();
    }
    // OS/390 stores 0.F times 16^(x), with 56 fraction bits and x + 64 in seven bits. The implicit
    // one is made explicit and put at bit 56, so the value is s / 2^56 times 2^e.
    uint64_t s = ((1ULL << 52) | fraction) << 4;
    int e = exponent - 1023;
    int x;
    if (e >= 0) {
        // The binary exponent is split into a power of 16 and a rest of 0 to 3, which goes into s.
        // The negative case divides -e, so the rest is a right shift there.
        s <<= e % 4;
        x = e / 4;
    } else {
        s >>= (-e) % 4;
        x = -((-e) / 4);
    }
    // A fraction must stay below 1, so a bit at 56 or above costs one hexadecimal digit. For 1.0,
    // s = 2^56 becomes 2^52 and x becomes 1, giving 0x4110000000000000. The four low zero bits
    // added above absorb the shifts, and no fraction bit is lost.
    if (s >> 56) {
        s >>= 4;
        x += 1;
    }
    uint64_t out;
    if (x + 64 > 127) {
        // The message can show the source bytes because the buffer is not written until the end of
        // the function.
        const auto *b = static_cast<const unsigned char *>(buffer);
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of double from IEEE "
                 "0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
                 x + 64, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        fpe_kill();
        out = sign | D_OS390_LARGEST;
    } else if (x + 64 < 0) {
        // Too small for the format: zero with its sign, without a signal. 2^-260 still fits with x
        // = -64, while 2^-261 ends with x = -65 and comes here.
        out = sign;
    } else {
        out = sign | (uint64_t(x + 64) << 56) | s;
    }
    store64(buffer, out, false);
}

void d_os390_to_ieee(void *buffer, int source, int target)
{
    uint64_t v = load64(buffer, false);
    uint64_t sign = v & D_SIGN;
    bool little = ieee_little(target);
    // Counterpart of the special case in d_ieee_to_os390, so that the largest value survives both
    // ways. The general path would give 0x4FAFFFFFFFFFFFFF instead.
    if ((v & ~D_SIGN) == D_OS390_LARGEST) {
        store64(buffer, sign | D_OS390_LARGEST_IEEE, little);
        return;
    }
    uint64_t fraction = v & ((1ULL << 56) - 1);
    // Any characteristic with a zero fraction is zero. The test also guarantees that the shift
    // loop below finds a one bit and ends.
    if (fraction == 0) {
        store64(buffer, sign, little);
        return;
    }
    int e = (int((v >> 56) & 0x7f) - 64) * 4;
    // Moves the leading one up to bit 56 and lowers e for each step, which also handles fractions
    // with leading zero digits. For 0x4110000000000000, e starts at 4, four shifts bring it to 0,
    // and the biased exponent is 1023.
    do {
        fraction <<= 1;
        e--;
    } while (!(fraction >> 56));
    // Puts the leading one at bit 52, where the mask below drops it as implicit. Up to three low
    // bits are cut.
    fraction >>= 4;
    int biased = e + 1023;
    uint64_t out;
    if (biased > 2046) {
        const auto *b = static_cast<const unsigned char *>(buffer);
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of double from OS390 "
                 "0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
                 biased, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        fpe_kill();
        out = sign | D_IEEE_LARGEST;
    } else if (biased <= 0) {
        out = sign;
    } else {
        out = sign | (uint64_t(biased) << 52) | (fraction & D_IEEE_FRACTION);
    }
    store64(buffer, out, little);
}

void f_ieee_to_os390(void *buffer, int source, int target)
{
    uint32_t v = load32(buffer, ieee_little(source));
    uint32_t sign = v & F_SIGN;
    int exponent = int((v >> 23) & 0xff);
    uint32_t fraction = v & F_IEEE_FRACTION;
    if (exponent == 0) {
        store32(buffer, fraction == 0 ? sign : 0, false);
        return;
    }
    if (exponent == 0xff) {
        if (fraction == 0) {
            log_mesg(__FILE__, __LINE__, "FPE", 0, "infinite in f_ieee_to_os390, generating SIGFPE");
            fpe_kill();
        }
        log_mesg(__FILE__, __LINE__, "FPE", 0, "NaN in f_ieee_to_os390, generating SIGFPE");
        fpe_kill();
    }
    // Same method as the double with the implicit one at bit 24. Only one spare low bit exists
    // here, so up to three fraction bits can be cut: 0x3F800000 and 0x3F800001 both give
    // 0x41100000.
    uint32_t s = ((1U << 23) | fraction) << 1;
    int e = exponent - 127;
    int x;
    if (e >= 0) {
        s <<= e % 4;
        x = e / 4;
    } else {
        s >>= (-e) % 4;
        x = -((-e) / 4);
    }
    if (s >> 24) {
        s >>= 4;
        x += 1;
    }
    uint32_t out;
    if (x + 64 > 127) {
        const auto *b = static_cast<const unsigned char *>(buffer);
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of float from IEEE "
                 "0x%02X%02X%02X%02X to OS390",
                 x + 64, b[0], b[1], b[2], b[3]);
        fpe_kill();
        out = sign | F_OS390_LARGEST;
    } else if (x + 64 < 0) {
        out = sign;
    } else {
        out = sign | (uint32_t(x + 64) << 24) | s;
    }
    store32(buffer, out, false);
}

void f_os390_to_ieee(void *buffer, int source, int target)
{
    uint32_t v = load32(buffer, false);
    uint32_t sign = v & F_SIGN;
    bool little = ieee_little(target);
    uint32_t fraction = v & 0xffffff;
    if (fraction == 0) {
        store32(buffer, sign, little);
        return;
    }
    // The -1 is there because the loop stops with the leading one at bit 23, which is worth one
    // half in a 24-bit fraction. For 0x41100000, e goes from 3 to 0 in three shifts and the result
    // is 0x3F800000.
    int e = (int((v >> 24) & 0x7f) - 64) * 4 - 1;
    while (!(fraction & (1U << 23))) {
        fraction <<= 1;
        e--;
    }
    int biased = e + 127;
    uint32_t out;
    // OS/390 floats reach far beyond IEEE ones: 0x61100000 is 2^128, gives 255 and overflows.
    if (biased > 254) {
        const auto *b = static_cast<const unsigned char *>(buffer);
        log_mesg(__FILE__, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of float from OS390 "
                 "0x%02X%02X%02X%02X to IEEE",
                 biased, b[0], b[1], b[2], b[3]);
        fpe_kill();
        out = sign | F_IEEE_LARGEST;
    } else if (biased <= 0) {
        // Values that would need an IEEE denormal become zero with their sign, without a signal.
        out = sign;
    } else {
        out = sign | (uint32_t(biased) << 23) | (fraction & F_IEEE_FRACTION);
    }
    store32(buffer, out, little);
}

// Between NSK and OS/390 the value passes through IEEE in native order.
void d_nsk_to_os390(void *buffer, int source, int target)
{
    // The target code of the first step must equal the source code of the second, since both take
    // the byte order from it.
    d_nsk_to_ieee(buffer, FLOAT_NSK, FLOAT_IEEE_LITTLE);
    d_ieee_to_os390(buffer, FLOAT_IEEE_LITTLE, FLOAT_OS390);
}

void d_os390_to_nsk(void *buffer, int source, int target)
{
    d_os390_to_ieee(buffer, FLOAT_OS390, FLOAT_IEEE_LITTLE);
    d_ieee_to_nsk(buffer, FLOAT_IEEE_LITTLE, FLOAT_NSK);
}

void f_nsk_to_os390(void *buffer, int source, int target)
{
    // The IEEE float range limits this pair as well: a value beyond it is already logged and cut
    // in the first step.
    f_nsk_to_ieee(buffer, FLOAT_NSK, FLOAT_IEEE_LITTLE);
    f_ieee_to_os390(buffer, FLOAT_IEEE_LITTLE, FLOAT_OS390);
}

void f_os390_to_nsk(void *buffer, int source, int target)
{
    f_os390_to_ieee(buffer, FLOAT_OS390, FLOAT_IEEE_LITTLE);
    f_ieee_to_nsk(buffer, FLOAT_IEEE_LITTLE, FLOAT_NSK);
}

// ------------------------------------------------------------- IEEE order

void d_ieee_to_ieee(void *buffer, int source, int target)
{
    // Loading in one order and storing in the other reverses the bytes, so one function serves
    // both directions and ignores the codes.
    store64(buffer, load64(buffer, true), false);
}

void f_ieee_to_ieee(void *buffer, int source, int target)
{
    store32(buffer, load32(buffer, true), false);
}

// Fill the diagonals, so that equal formats need no test before the call.
void d_dummy(void *buffer, int source, int target) {}
void f_dummy(void *buffer, int source, int target) {}

// Rows and columns must follow the order of FloatFormatCode. Source 4 and target 1 select [0][3],
// d_os390_to_ieee.
const FloatConversion double_conversion_matrix[4][4] = {
    {d_dummy, d_ieee_to_ieee, d_nsk_to_ieee, d_os390_to_ieee},
    {d_ieee_to_ieee, d_dummy, d_nsk_to_ieee, d_os390_to_ieee},
    {d_ieee_to_nsk, d_ieee_to_nsk, d_dummy, d_os390_to_nsk},
    {d_ieee_to_os390, d_ieee_to_os390, d_nsk_to_os390, d_dummy},
};

const FloatConversion float_conversion_matrix[4][4] = {
    {f_dummy, f_ieee_to_ieee, f_nsk_to_ieee, f_os390_to_ieee},
    {f_ieee_to_ieee, f_dummy, f_nsk_to_ieee, f_os390_to_ieee},
    {f_ieee_to_nsk, f_ieee_to_nsk, f_dummy, f_os390_to_nsk},
    {f_ieee_to_os390, f_ieee_to_os390, f_nsk_to_os390, f_dummy},
};

static bool fltconv_valid(int code) { return code >= 1 && code <= 4; }

void al_convert_double(void *buffer, int source, int target)
{
    // An unknown code leaves the buffer unchanged and reports nothing. The test also keeps both
    // indexes within 0 to 3.
    if (fltconv_valid(source) && fltconv_valid(target))
        double_conversion_matrix[target - 1][source - 1](buffer, source, target);
}

void al_convert_float(void *buffer, int source, int target)
{
    if (fltconv_valid(source) && fltconv_valid(target))
        float_conversion_matrix[target - 1][source - 1](buffer, source, target);
}

// ------------------------------------------------------- unaligned access

void float_in(double value, void *buffer)
{
    // This narrowing is done by the host and may round, unlike the conversions above. memcpy then
    // allows any address.
    float f = float(value);
    std::memcpy(buffer, &f, sizeof f);
}

double float_out(const void *buffer)
{
    float f;
    std::memcpy(&f, buffer, sizeof f);
    return f;
}

void double_in(double value, void *buffer) { std::memcpy(buffer, &value, sizeof value); }

double double_out(const void *buffer)
{
    double d;
    std::memcpy(&d, buffer, sizeof d);
    return d;
}
