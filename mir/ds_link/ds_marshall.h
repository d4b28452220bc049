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

void DsUnmarshallInitBuffer(DsUnmarshallBuffer *buffer, const void *data, size_t length);
int DsUnmarshallReadChar(DsUnmarshallBuffer *buffer);
int DsUnmarshallReadShort(DsUnmarshallBuffer *buffer);
int32_t DsUnmarshallReadLong(DsUnmarshallBuffer *buffer);
float DsUnmarshallReadFloat(DsUnmarshallBuffer *buffer);
double DsUnmarshallReadDouble(DsUnmarshallBuffer *buffer);
// Copies length bytes and a zero byte into text (length + 1 bytes); a
// negative length or fewer bytes than asked is short data (text unchanged).
void DsUnmarshallReadString(DsUnmarshallBuffer *buffer, char *text, int length);
void DsUnmarshallSetError(DsUnmarshallBuffer *buffer);
size_t DsUnmarshallGetMissingByteCount(const DsUnmarshallBuffer *buffer);

// 1, or 0 when the first block could not be had (the buffer is then failed).
int DsMarshallInitBuffer(DsMarshallBuffer *buffer, size_t size_hint);
void DsMarshallIncreaseBuffer(DsMarshallBuffer *buffer);
void DsMarshallWriteChar(DsMarshallBuffer *buffer, int value);
void DsMarshallWriteUChar(DsMarshallBuffer *buffer, unsigned value);
void DsMarshallWriteShort(DsMarshallBuffer *buffer, int value);
void DsMarshallWriteUShort(DsMarshallBuffer *buffer, unsigned value);
void DsMarshallWriteLong(DsMarshallBuffer *buffer, int32_t value);
void DsMarshallWriteULong(DsMarshallBuffer *buffer, uint32_t value);
void DsMarshallWriteFloat(DsMarshallBuffer *buffer, float value);
void DsMarshallWriteDouble(DsMarshallBuffer *buffer, double value);
void DsMarshallWriteString(DsMarshallBuffer *buffer, const void *data, size_t length);
void DsMarshallSetError(DsMarshallBuffer *buffer);
size_t DsMarshallGetBufferContents(const DsMarshallBuffer *buffer, unsigned char **block);
size_t DsMarshallGetLostByteCount(const DsMarshallBuffer *buffer);
void DsMarshallFreeBuffer(DsMarshallBuffer *buffer);

// The growth step's allocator (the runtime allocator's realloc); tests
// replace it to make growth fail.
extern void *(*ds_marshall_realloc)(void *block, size_t bytes);
