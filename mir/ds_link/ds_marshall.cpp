// Marshalling buffers (see ds_marshall.h). The write side grows by doubling
// through the runtime allocator; a doubling that would overflow fails the
// buffer like a failed allocation.
#include "mir/ds_link/ds_marshall.h"

#include <cstring>
#include <limits>

#include "lib/al_1/fltconv.h"
#include "lib/al_1/mal.h"

static void *ds_marshall_default_realloc(void *block, size_t bytes)
{
    if (bytes > size_t(std::numeric_limits<long>::max())) return nullptr;
    if (!block) return mal_allocater(long(bytes), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    return mal_realloc(block, long(bytes));
}
void *(*ds_marshall_realloc)(void *block, size_t bytes) = ds_marshall_default_realloc;

// ------------------------------------------------------------------ reading

void DsUnmarshallInitBuffer(DsUnmarshallBuffer *buffer, const void *data, size_t length)
{
    buffer->data = static_cast<const unsigned char *>(data);
    buffer->cursor = 0;
    buffer->remaining = data ? length : 0;
    buffer->flags = 0;
    buffer->error_position = 0;
}

void DsUnmarshallSetError(DsUnmarshallBuffer *buffer)
{
    if (buffer->flags & DS_MARSHALL_ERROR) return;
    buffer->flags |= DS_MARSHALL_ERROR;
    buffer->remaining = 0;
    buffer->error_position = buffer->cursor;
}

// The n bytes at the cursor, or null when fewer are left; the cursor moves
// by n either way.
static const unsigned char *ds_unmarshall_take(DsUnmarshallBuffer *buffer, size_t n)
{
    const unsigned char *at = nullptr;
    if (buffer->remaining >= n && !(buffer->flags & DS_MARSHALL_ERROR)) {
        at = buffer->data + buffer->cursor;
        buffer->remaining -= n;
    } else {
        DsUnmarshallSetError(buffer);
    }
    buffer->cursor += n;
    return at;
}

static uint32_t ds_be32(const unsigned char *b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

int DsUnmarshallReadChar(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 1);
    return b ? b[0] : 0;
}

int DsUnmarshallReadShort(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 2);
    return b ? int16_t(uint16_t(b[0] << 8 | b[1])) : 0;
}

int32_t DsUnmarshallReadLong(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 4);
    return b ? int32_t(ds_be32(b)) : 0;
}

float DsUnmarshallReadFloat(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 4);
    if (!b) return 0;
    unsigned char bytes[4];
    std::memcpy(bytes, b, 4);
    al_convert_float(bytes, FLOAT_IEEE_BIG, FLOAT_IEEE_LITTLE);
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
}

double DsUnmarshallReadDouble(DsUnmarshallBuffer *buffer)
{
    const unsigned char *b = ds_unmarshall_take(buffer, 8);
    if (!b) return 0;
    unsigned char bytes[8];
    std::memcpy(bytes, b, 8);
    al_convert_double(bytes, FLOAT_IEEE_BIG, FLOAT_IEEE_LITTLE);
    double d;
    std::memcpy(&d, bytes, 8);
    return d;
}

void DsUnmarshallReadString(DsUnmarshallBuffer *buffer, char *text, int length)
{
    if (length < 0) {
        // A negative length can never be satisfied: short data.
        DsUnmarshallSetError(buffer);
        return;
    }
    const unsigned char *b = ds_unmarshall_take(buffer, size_t(length));
    if (!b || !text) return;
    std::memcpy(text, b, size_t(length));
    text[length] = 0;
}

size_t DsUnmarshallGetMissingByteCount(const DsUnmarshallBuffer *buffer)
{
    return buffer->flags & DS_MARSHALL_ERROR ? buffer->cursor - buffer->error_position : 0;
}

// ------------------------------------------------------------------ writing

void DsMarshallSetError(DsMarshallBuffer *buffer)
{
    if (buffer->flags & DS_MARSHALL_ERROR) return;
    buffer->flags |= DS_MARSHALL_ERROR;
    buffer->free_bytes = 0;
    buffer->error_position = buffer->cursor;
}

void DsMarshallIncreaseBuffer(DsMarshallBuffer *buffer)
{
    if (buffer->flags & DS_MARSHALL_ERROR) return;
    size_t old = buffer->capacity;
    if (old > std::numeric_limits<size_t>::max() / 2) {
        DsMarshallSetError(buffer);
        return;
    }
    void *grown = ds_marshall_realloc(buffer->block, old * 2);
    if (!grown) {
        DsMarshallSetError(buffer);
        return;
    }
    buffer->block = static_cast<unsigned char *>(grown);
    buffer->capacity = old * 2;
    buffer->free_bytes += old;
}

int DsMarshallInitBuffer(DsMarshallBuffer *buffer, size_t size_hint)
{
    *buffer = {};
    size_t half = size_hint / 2 + (size_hint % 2);   // (hint + 1) / 2 without overflow
    buffer->capacity = half > 0 ? half : 1;
    // The first growth step allocates the first block, of twice that.
    buffer->free_bytes = buffer->capacity;
    DsMarshallIncreaseBuffer(buffer);
    return buffer->flags & DS_MARSHALL_ERROR ? 0 : 1;
}

static void ds_marshall_put(DsMarshallBuffer *buffer, const void *bytes, size_t n)
{
    while (buffer->free_bytes < n && !(buffer->flags & DS_MARSHALL_ERROR)) DsMarshallIncreaseBuffer(buffer);
    if (!(buffer->flags & DS_MARSHALL_ERROR)) {
        if (n) std::memcpy(buffer->block + buffer->cursor, bytes, n);
        buffer->free_bytes -= n;
    }
    buffer->cursor += n;
}

void DsMarshallWriteChar(DsMarshallBuffer *buffer, int value)
{
    unsigned char b = static_cast<unsigned char>(value);
    ds_marshall_put(buffer, &b, 1);
}
void DsMarshallWriteUChar(DsMarshallBuffer *buffer, unsigned value) { DsMarshallWriteChar(buffer, int(value & 0xFF)); }

void DsMarshallWriteUShort(DsMarshallBuffer *buffer, unsigned value)
{
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    ds_marshall_put(buffer, b, 2);
}
void DsMarshallWriteShort(DsMarshallBuffer *buffer, int value) { DsMarshallWriteUShort(buffer, unsigned(value) & 0xFFFF); }

void DsMarshallWriteULong(DsMarshallBuffer *buffer, uint32_t value)
{
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    ds_marshall_put(buffer, b, 4);
}
void DsMarshallWriteLong(DsMarshallBuffer *buffer, int32_t value) { DsMarshallWriteULong(buffer, uint32_t(value)); }

void DsMarshallWriteFloat(DsMarshallBuffer *buffer, float value)
{
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    al_convert_float(b, FLOAT_IEEE_LITTLE, FLOAT_IEEE_BIG);
    ds_marshall_put(buffer, b, 4);
}

void DsMarshallWriteDouble(DsMarshallBuffer *buffer, double value)
{
    unsigned char b[8];
    std::memcpy(b, &value, 8);
    al_convert_double(b, FLOAT_IEEE_LITTLE, FLOAT_IEEE_BIG);
    ds_marshall_put(buffer, b, 8);
}

void DsMarshallWriteString(DsMarshallBuffer *buffer, const void *data, size_t length)
{
    if (!data) length = 0;
    ds_marshall_put(buffer, data, length);
}

size_t DsMarshallGetBufferContents(const DsMarshallBuffer *buffer, unsigned char **block)
{
    if (block) *block = buffer->block;
    return buffer->flags & DS_MARSHALL_ERROR ? buffer->error_position : buffer->cursor;
}

size_t DsMarshallGetLostByteCount(const DsMarshallBuffer *buffer)
{
    return buffer->flags & DS_MARSHALL_ERROR ? buffer->cursor - buffer->error_position : 0;
}

void DsMarshallFreeBuffer(DsMarshallBuffer *buffer)
{
    if (buffer->block) mal_free(buffer->block);
    *buffer = {};
}
