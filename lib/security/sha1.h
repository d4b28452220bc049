// SHA-1 message digest (FIPS 180-1), incremental.
//
// The caller owns the context: initialise it, add data in any number of
// pieces, then take the 20-byte digest. Invariant: `position` always points
// into `block` at byte 64 - `free`; a block that becomes exactly full stays
// in the buffer until more data arrive or the digest is taken.
#pragma once

#include <cstddef>
#include <cstdint>

struct SecureHash {
    uint32_t state[5];        // the five chaining words
    unsigned char block[64];  // data not yet compressed
    unsigned char *position;  // where the next byte goes
    int free;                 // bytes still free in block
    uint32_t blocks;          // 64-byte blocks compressed so far
    unsigned char digest[20]; // result of SecureHash_ComputeOutput
};

SecureHash *SecureHash_Initialize(SecureHash *context);
SecureHash *SecureHash_AddData(SecureHash *context, const void *data, size_t length);
// Pads, compresses the last block(s) and stores the digest most significant
// byte first; returns context->digest. The context is finished afterwards.
unsigned char *SecureHash_ComputeOutput(SecureHash *context);
