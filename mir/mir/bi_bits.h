// Bit sets and binary buffers: the bit.* built-ins treat longs as 32-bit
// sets; store.* and load.* put binary numbers into, and take them out of,
// the bytes of a 4GL string, so that programs build and read binary layouts.
//
// Byte orders: integers most significant byte first, floating point least
// significant byte first (the order of the native x86 host); the loads'
// order argument 1 reads the other order. A buffer shorter than the width
// is a run-time error of the process and nothing is read or written.
#pragma once

int bit_and(int argc);
int bit_or(int argc);
int bit_exor(int argc);
int bit_inv(int argc);
int bit_in(int argc);
int bit_shiftl(int argc);
int bit_shiftr(int argc);

int dbt_stbyte(int argc);
int dbt_stshort(int argc);
int dbt_stlong(int argc);
int dbt_stfloat(int argc);
int dbt_stdouble(int argc);
int dbt_ldbyte(int argc);
int dbt_ldshort(int argc);
int dbt_ldlong(int argc);
int dbt_ldfloat(int argc);
int dbt_lddouble(int argc);
