// Growable byte buffer. Small buffers grow fast, large ones by a factor
// approaching 1.3; the length never exceeds the capacity.
#include "lib/al_1/path.h"

#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

#include <climits>
#include <cmath>
#include <cstring>

// Collects bytes in a heap block that is replaced by a larger one when full, and reads text lines
// from a stream into it. Both the line reader and direct callers append through dynbuf_add, the
// one place that triggers growth. Nothing here clears old content by itself, so a caller reusing a
// buffer for the next line calls dynbuf_reset first.
DynamicBuffer *dynbuf_create(int capacity)
{
    if (capacity <= 0)
        return nullptr;
    auto *buffer = static_cast<DynamicBuffer *>(mal_allocater(sizeof(DynamicBuffer), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 50));
    if (!buffer)
        return nullptr;
    buffer->data = static_cast<char *>(mal_allocater(capacity, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 50));
    if (!buffer->data) {
        mal_free(buffer);
        return nullptr;
    }
    buffer->capacity = capacity;
    buffer->length = 0;
    return buffer;
}

void dynbuf_destroy(DynamicBuffer *buffer)
{
    if (!buffer)
        return;
    mal_free(buffer->data);
    mal_free(buffer);
}

// Keeps the block and its capacity for reuse; the old bytes stay until overwritten.
void dynbuf_reset(DynamicBuffer *buffer)
{
    if (buffer)
        buffer->length = 0;
}

static int dynbuf_grow(DynamicBuffer *buffer)
{
    double cap = buffer->capacity;
    // Capacity 10 gives exponent 6 and grows to 48; 90 gives exponent 2 and grows to 152.
    double grown = std::floor(cap * std::pow(1.3, 100.0 / (cap + 10.0) + 1.0));
    if (grown > INT_MAX - 16 || grown <= cap)
        return -1;
    int capacity = static_cast<int>(grown);
    // The old block is freed only after the copy, so a failed allocation leaves the buffer intact.
    char *data = static_cast<char *>(mal_allocater(capacity, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 50));
    if (!data)
        return -1;
    std::memcpy(data, buffer->data, static_cast<size_t>(buffer->length));
    mal_free(buffer->data);
    buffer->data = data;
    buffer->capacity = capacity;
    return 0;
}

int dynbuf_add(DynamicBuffer *buffer, int byte)
{
    if (!buffer)
        return -1;
    if (buffer->length >= buffer->capacity && dynbuf_grow(buffer) != 0)
        return -1;
    buffer->data[buffer->length++] = static_cast<char>(byte);
    return 0;
}

int dynbuf_get_size(const DynamicBuffer *buffer)
{
    return buffer ? buffer->length : 0;
}

// The pointer goes stale once a later dynbuf_add grows the buffer.
char *dynbuf_get_buf(const DynamicBuffer *buffer)
{
    return buffer ? buffer->data : nullptr;
}

// Appends one line without its line end, plus a terminating NUL that dynbuf_get_size counts too.
int dynbuf_sgets(Stream *stream, DynamicBuffer *buffer)
{
    if (!stream || !buffer || (stream->flags & (STREAM_EOF | STREAM_ERROR)))
        return -1;
    bool ended = false;  // the end of the data came, not a line feed
    int pending = -2;    // a byte read after a lone carriage return
    for (;;) {
        int c = pending != -2 ? pending : sgetc(stream);
        pending = -2;
        if (c < 0) {
            ended = true;
            break;
        }
        if (c == '\n')
            break;
        if (c == '\r') {
            int next = sgetc(stream);
            if (next == '\n')
                break;
            // A lone carriage return is data; the byte after it is read
            // again for the line.
            if (dynbuf_add(buffer, '\r') != 0)
                return -1;
            // Going through the loop again lets "a\r\r\n" end properly, giving "a\r".
            pending = next;
            continue;
        }
        if (dynbuf_add(buffer, c) != 0)
            return -1;
    }
    if (stream->flags & STREAM_ERROR)
        return -1;
    // An empty line still succeeds, as its line feed leaves ended false.
    if (ended && buffer->length == 0)
        return -1;
    return dynbuf_add(buffer, '\0');
}
