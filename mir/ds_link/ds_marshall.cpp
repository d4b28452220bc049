// Marshalling buffers (see ds_marshall.h). The write side grows by doubling
// through the runtime allocator; a doubling that would overflow fails the
// buffer like a failed allocation.
#include "mir/ds_link/ds_marshall.h"

#include <cstring>
#include <limits>

#include "lib/al_1/mal.h"

// Supplies the out-of-line half of the marshalling buffers: set-up, growth, error latching, string
// transfer and final accounting. The inline accessors of the header serve the case where enough
// bytes are at hand and otherwise come here, through ds_unmarshall_short or
// ds_marshall_grow_and_put. An error zeroes the remaining or free count, which sends later
// accesses of one or more bytes down those slow paths, where only the cursor moves. A write buffer
// owns its block between DsMarshallInitBuffer and DsMarshallFreeBuffer; a read buffer only points
// into the caller's data.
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
    // The first error wins: a later one must not move error_position, from which the missing bytes
    // are counted.
    if (buffer->flags & DS_MARSHALL_ERROR) return;
    buffer->flags |= DS_MARSHALL_ERROR;
    buffer->remaining = 0;
    buffer->error_position = buffer->cursor;
}

const unsigned char *ds_unmarshall_short(DsUnmarshallBuffer *buffer, size_t n)
{
    // Nothing asked of no data is no shortage.
    if (n > 0) DsUnmarshallSetError(buffer);
    // The cursor moves after the error is recorded. With 8 bytes of data and the cursor at 6, a
    // read of 4 sets error_position 6 and cursor 10, so 4 bytes count as missing.
    buffer->cursor += n;
    return nullptr;
}

void DsUnmarshallReadString(DsUnmarshallBuffer *buffer, char *text, int length)
{
    if (length < 0) {
        // A negative length can never be satisfied: short data.
        DsUnmarshallSetError(buffer);
        return;
    }
    const unsigned char *b = ds_unmarshall_take(buffer, size_t(length));
    // A null text skips the string: the cursor has already moved past it.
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
    // The result is held apart from block, so a failure leaves the old block and capacity in place
    // for reading out and freeing.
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
    // A hint of 5 gives 3 here and a first block of 6 bytes; a hint of 0 gives 1 and then 2.
    size_t half = size_hint / 2 + (size_hint % 2);   // (hint + 1) / 2 without overflow
    buffer->capacity = half > 0 ? half : 1;
    // The first growth step allocates the first block, of twice that.
    buffer->free_bytes = buffer->capacity;
    DsMarshallIncreaseBuffer(buffer);
    return buffer->flags & DS_MARSHALL_ERROR ? 0 : 1;
}

void ds_marshall_grow_and_put(DsMarshallBuffer *buffer, const void *bytes, size_t n)
{
    while (buffer->free_bytes < n && !(buffer->flags & DS_MARSHALL_ERROR)) DsMarshallIncreaseBuffer(buffer);
    // A write is stored whole or not at all.
    if (!(buffer->flags & DS_MARSHALL_ERROR)) {
        if (n) std::memcpy(buffer->block + buffer->cursor, bytes, n);
        buffer->free_bytes -= n;
    }
    buffer->cursor += n;
}

void DsMarshallWriteString(DsMarshallBuffer *buffer, const void *data, size_t length)
{
    if (!data) length = 0;
    ds_marshall_put(buffer, data, length);
}

size_t DsMarshallGetBufferContents(const DsMarshallBuffer *buffer, unsigned char **block)
{
    if (block) *block = buffer->block;
    // After a failure only the bytes before the first failed write count as contents.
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
