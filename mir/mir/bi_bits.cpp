// Bit operations on longs and binary numbers in string buffers.
//
// Every store and load first takes the buffer's bytes through the value
// interface and checks that the width fits; the bytes are then moved one by
// one in the stated order, so no unaligned or out-of-range access is made.
#include "mir/mir/bi_bits.h"

#include <cstring>

#include "mir/mir/builtin.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/value.h"

namespace {

uint32_t bit_arg(int argc, int k) { return k <= argc ? uint32_t(get_lval(vm_arg(k))) : 0u; }

int bit_result(uint32_t v)
{
    vm_result_long(int32_t(v));
    return 1;
}

// The first byte of the buffer argument k when it holds width bytes; null
// after the run-time error otherwise.
unsigned char *dbt_buffer(int argc, int k, int width)
{
    VmValueCell *c = k <= argc ? vm_arg(k) : nullptr;
    if (!c || !(c->flags & SYM_STRING)) {
        mul_vsh_error("%s", MR_TYPEMIS);
        return nullptr;
    }
    if (!c->value.p.data) {
        zero_error_handler(c, "binary buffer");
        return nullptr;
    }
    char *data;
    int32_t size;
    if (get_adrs_and_size(c, &data, &size) != 0 || size < width) {
        // A substring view has no name of its own: the built-in names it.
        const char *name = c->name && *c->name ? c->name : get_fun_name(_cpu.builtin);
        mul_vsh_error(MR_ARRY_ERR, width, name);
        return nullptr;
    }
    return reinterpret_cast<unsigned char *>(data);
}

// Order argument 1 reverses the built-in's default order.
bool dbt_reversed(int argc, int k) { return k <= argc && get_lval(vm_arg(k)) == 1; }

// Writes the low `width` bytes of v, most significant first.
void dbt_put_be(unsigned char *p, uint64_t v, int width)
{
    for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint64_t dbt_get(const unsigned char *p, int width, bool big_endian)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[big_endian ? i : width - 1 - i];
    return v;
}

int dbt_store_int(int argc, int width)
{
    if (unsigned char *p = dbt_buffer(argc, 2, width)) dbt_put_be(p, uint32_t(argc >= 1 ? get_lval(vm_arg(1)) : 0), width);
    return 5;
}

}  // namespace

int bit_and(int argc) { return bit_result(bit_arg(argc, 1) & bit_arg(argc, 2)); }
int bit_or(int argc) { return bit_result(bit_arg(argc, 1) | bit_arg(argc, 2)); }
int bit_exor(int argc) { return bit_result(bit_arg(argc, 1) ^ bit_arg(argc, 2)); }
int bit_inv(int argc) { return bit_result(~bit_arg(argc, 1)); }
int bit_in(int argc)
{
    uint32_t a = bit_arg(argc, 1);
    return bit_result((a & bit_arg(argc, 2)) == a ? 1 : 0);
}
int bit_shiftl(int argc) { return bit_result(bit_arg(argc, 1) << (bit_arg(argc, 2) & 31)); }
int bit_shiftr(int argc)
{
    int32_t a = int32_t(bit_arg(argc, 1));
    return bit_result(uint32_t(a >> (bit_arg(argc, 2) & 31)));
}

int dbt_stbyte(int argc) { return dbt_store_int(argc, 1); }
int dbt_stshort(int argc) { return dbt_store_int(argc, 2); }
int dbt_stlong(int argc) { return dbt_store_int(argc, 4); }

int dbt_stfloat(int argc)
{
    if (unsigned char *p = dbt_buffer(argc, 2, 4)) {
        float f = float(argc >= 1 ? get_dval(vm_arg(1)) : 0.0);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    return 5;
}

int dbt_stdouble(int argc)
{
    if (unsigned char *p = dbt_buffer(argc, 2, 8)) {
        double d = argc >= 1 ? get_dval(vm_arg(1)) : 0.0;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    return 5;
}

int dbt_ldbyte(int argc)
{
    unsigned char *p = dbt_buffer(argc, 1, 1);
    vm_result_long(p ? p[0] : 0);
    return 1;
}

int dbt_ldshort(int argc)
{
    unsigned char *p = dbt_buffer(argc, 1, 2);
    vm_result_long(p ? int16_t(uint16_t(dbt_get(p, 2, !dbt_reversed(argc, 2)))) : 0);
    return 1;
}

int dbt_ldlong(int argc)
{
    unsigned char *p = dbt_buffer(argc, 1, 4);
    vm_result_long(p ? int32_t(uint32_t(dbt_get(p, 4, !dbt_reversed(argc, 2)))) : 0);
    return 1;
}

int dbt_ldfloat(int argc)
{
    unsigned char *p = dbt_buffer(argc, 1, 4);
    float f = 0;
    if (p) {
        uint32_t bits = uint32_t(dbt_get(p, 4, dbt_reversed(argc, 2)));
        std::memcpy(&f, &bits, 4);
    }
    vm_result_double(f);
    return 2;
}

int dbt_lddouble(int argc)
{
    unsigned char *p = dbt_buffer(argc, 1, 8);
    double d = 0;
    if (p) {
        uint64_t bits = dbt_get(p, 8, dbt_reversed(argc, 2));
        std::memcpy(&d, &bits, 8);
    }
    vm_result_double(d);
    return 2;
}
