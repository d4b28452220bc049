// Marshalling buffers: packing values into a byte block and unpacking them
// in the display protocol's byte order (most significant byte first).
//
// Both buffers keep a sticky error instead of failing each call, so that a
// caller writes or reads a whole record and tests once at the end: a short
// read gives 0 (or nothing) and a failed write drops its bytes, and in both
// cases the cursor still moves, so that the missing or lost byte count says
// how much the caller wanted beyond what there was.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DS_MARSHALL_ERROR = 0x1;

// 64-bit: cursors and counts are size_t offsets into the block.
struct DsUnmarshallBuffer {
    const unsigned char *data;
    size_t cursor;        // offset of the next byte
    size_t remaining;     // bytes left after the cursor
    int flags;            // DS_MARSHALL_ERROR: the data ran short
    size_t error_position;
};

struct DsMarshallBuffer {
    unsigned char *block;
    size_t capacity;
    size_t cursor;
    size_t free_bytes;
    int flags;            // DS_MARSHALL_ERROR: an allocation failed
    size_t error_position;
};

// The paths of a short read and of a growth (out of line).
const unsigned char *ds_unmarshall_short(DsUnmarshallBuffer *buffer, size_t n);
void ds_marshall_grow_and_put(DsMarshallBuffer *buffer, const void *bytes, size_t n);

// The n bytes at the cursor, or null when fewer are left; the cursor moves
// by n either way.
inline const unsigned char *ds_unmarshall_take(DsUnmarshallBuffer *buffer, size_t n)
{
    if (buffer->remaining >= n && buffer->data) {
        const unsigned char *at = buffer->data + buffer->cursor;
        buffer->remaining -= n;
        buffer->cursor += n;
        return at;
    }
    return ds_unmarshall_short(buffer, n);
}
inline uint32_t ds_marshall_be32(const unsigned char *b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
inline void ds_marshall_put(DsMarshallBuffer *buffer, const void *bytes, size_t n)
{
    if (n && buffer->free_bytes >= n) {
        __builtin_memcpy(buffer->block + buffer->cursor, bytes, n);
        buffer->free_bytes -= n;
        buffer->cursor += n;
        return;
    }
    ds_marshall_grow_and_put(buffer, bytes, n);
}

void DsUnmarshallInitBuffer(DsUnmarshallBuffer *buffer, const void *data, size_t length);
inline int DsUnmarshallReadChar(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 1);
    return b ? b[0] : 0;
}
inline int DsUnmarshallReadShort(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 2);
    return b ? int16_t(uint16_t(b[0] << 8 | b[1])) : 0;
}
inline int32_t DsUnmarshallReadLong(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 4);
    return b ? int32_t(ds_marshall_be32(b)) : 0;
}
// The external representation of floats and doubles is IEEE 754 with the
// most significant byte first; the machine's own is IEEE 754 least
// significant first, so converting between them is the byte order alone
// (what al_convert_float and al_convert_double do for these two formats).
inline float DsUnmarshallReadFloat(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 4);
    if (!b) return 0;
    uint32_t bits = ds_marshall_be32(b);
    float f;
    __builtin_memcpy(&f, &bits, 4);
    return f;
}
inline double DsUnmarshallReadDouble(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 8);
    if (!b) return 0;
    uint64_t bits = uint64_t(ds_marshall_be32(b)) << 32 | ds_marshall_be32(b + 4);
    double d;
    __builtin_memcpy(&d, &bits, 8);
    return d;
}
// Copies length bytes and a zero byte into text (length + 1 bytes); a
// negative length or fewer bytes than asked is short data (text unchanged).
void DsUnmarshallReadString(DsUnmarshallBuffer *buffer, char *text, int length);
void DsUnmarshallSetError(DsUnmarshallBuffer *buffer);
size_t DsUnmarshallGetMissingByteCount(const DsUnmarshallBuffer *buffer);

// 1, or 0 when the first block could not be had (the buffer is then failed).
int DsMarshallInitBuffer(DsMarshallBuffer *buffer, size_t size_hint);
void DsMarshallIncreaseBuffer(DsMarshallBuffer *buffer);
inline void DsMarshallWriteChar(DsMarshallBuffer *buffer, int value)
{
    unsigned char b = static_cast<unsigned char>(value);
    ds_marshall_put(buffer, &b, 1);
}
inline void DsMarshallWriteUChar(DsMarshallBuffer *buffer, unsigned value)
{
    DsMarshallWriteChar(buffer, int(value & 0xFF));
}
inline void DsMarshallWriteUShort(DsMarshallBuffer *buffer, unsigned value)
{
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    ds_marshall_put(buffer, b, 2);
}
inline void DsMarshallWriteShort(DsMarshallBuffer *buffer, int value)
{
    DsMarshallWriteUShort(buffer, unsigned(value) & 0xFFFF);
}
inline void DsMarshallWriteULong(DsMarshallBuffer *buffer, uint32_t value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    ds_marshall_put(buffer, b, 4);
}
inline void DsMarshallWriteLong(DsMarshallBuffer *buffer, int32_t value) { DsMarshallWriteULong(buffer, uint32_t(value)); }
inline void DsMarshallWriteFloat(DsMarshallBuffer *buffer, float value)
{
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);
    DsMarshallWriteULong(buffer, bits);
}
inline void DsMarshallWriteDouble(DsMarshallBuffer *buffer, double value)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &value, 8);
    const unsigned char b[8] = {
        static_cast<unsigned char>(bits >> 56), static_cast<unsigned char>(bits >> 48),
        static_cast<unsigned char>(bits >> 40), static_cast<unsigned char>(bits >> 32),
        static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
        static_cast<unsigned char>(bits >> 8),  static_cast<unsigned char>(bits),
    };
    ds_marshall_put(buffer, b, 8);
}
void DsMarshallWriteString(DsMarshallBuffer *buffer, const void *data, size_t length);
void DsMarshallSetError(DsMarshallBuffer *buffer);
size_t DsMarshallGetBufferContents(const DsMarshallBuffer *buffer, unsigned char **block);
size_t DsMarshallGetLostByteCount(const DsMarshallBuffer *buffer);
void DsMarshallFreeBuffer(DsMarshallBuffer *buffer);

// The growth step's allocator (the runtime allocator's realloc); tests
// replace it to make growth fail.
extern void *(*ds_marshall_realloc)(void *block, size_t bytes);
