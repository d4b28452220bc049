// The GIF codec (see ds_gif.h): a bounded reader over the image's bytes,
// the block walk shared by the examination and the decoder, the LZW decoder
// with its prefix and suffix tables, and the LZW encoder with its 5003-entry
// open-addressing hash table.
#include "mir/mir/ds_gif.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Turns GIF bytes into colour-index pixels and back. Examination and decoding both walk the
// headers up to the first image; the decoder then carries on from the position where the walk left
// the GifReader, so the walk must come first. Codes flow from the sub-blocks through GifCodeReader
// into the LZW loop, which hands single pixels to GifPixelSink for placement. Encoding runs the
// other way: gif_encode_lzw gives codes to GifCodeWriter, which packs them into sub-blocks for the
// bounded GifWriter.
constexpr int GIF_MAX_CODES = 4096;

// Reads bytes of the image; every read is checked against the end.
struct GifReader {
    const unsigned char *data;
    size_t size;
    size_t pos = 0;

    // Compares by subtraction, since pos + n could wrap round for a huge n.
    bool has(size_t n) const { return pos <= size && size - pos >= n; }
    int byte() { return has(1) ? data[pos++] : -1; }
    int word()
    {
        if (!has(2)) return -1;
        int v = data[pos] | data[pos + 1] << 8;
        pos += 2;
        return v;
    }
    bool skip(size_t n)
    {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
    // Skips sub-blocks up to and including the zero-length terminator.
    bool skip_sub_blocks()
    {
        for (;;) {
            int n = byte();
            if (n < 0) return false;
            if (n == 0) return true;
            if (!skip(size_t(n))) return false;
        }
    }
};

// What the walk to the first image found.
struct GifImage {
    int colours = 0;
    int width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;
};

// Reads a colour table of n entries; stores it when table has room.
bool gif_colour_table(GifReader &r, int n, uint32_t *table, int max_colours, bool store)
{
    // Checked even when nothing is stored, so the examination fails on a cut-off table just as
    // decoding does.
    if (!r.has(size_t(n) * 3)) return false;
    if (store) {
        // A table larger than the caller's array refuses the image; it is not cut to fit.
        if (!table || n > max_colours) return false;
        for (int i = 0; i < n; ++i) {
            const unsigned char *c = r.data + r.pos + 3 * size_t(i);
            table[i] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
    }
    r.pos += size_t(n) * 3;
    return true;
}

// Header, screen descriptor, tables and extensions up to the first image's
// descriptor; the reader is left at the image's data.
bool gif_walk(GifReader &r, GifImage &img, uint32_t *table, int max_colours, bool store)
{
    if (!r.has(13)) return false;
    if (std::memcmp(r.data, "GIF87a", 6) != 0 && std::memcmp(r.data, "GIF89a", 6) != 0) return false;
    // Offset 10 passes the 6-byte signature and the screen's width and height; the size reported
    // comes from the image descriptor instead.
    r.pos = 10;
    int flags = r.byte();
    r.skip(2);   // background, aspect
    if (flags & 0x80) {
        // The low three bits hold the size as a power of two: 7 gives 1 << 8 = 256 entries, 0
        // gives 2.
        img.colours = 1 << ((flags & 7) + 1);
        if (!gif_colour_table(r, img.colours, table, max_colours, store)) return false;
    }
    for (;;) {
        int b = r.byte();
        if (b < 0) return false;
        if (b == 0) continue;
        if (b == '!') {
            int label = r.byte();
            if (label < 0) return false;
            // This only peeks at the graphic control block: pos stays on its size byte, so
            // skip_sub_blocks can pass over it like any other extension.
            if (label == 0xF9 && r.has(5) && r.data[r.pos] == 4) {
                const unsigned char *gc = r.data + r.pos + 1;
                if (gc[0] & 1) img.transparent = gc[3];
            }
            if (!r.skip_sub_blocks()) return false;
            continue;
        }
        if (b != ',') return false;
        if (!r.has(9)) return false;
        r.skip(4);   // left, top
        img.width = r.word();
        img.height = r.word();
        int f = r.byte();
        img.interlaced = f & 0x40;
        if (f & 0x80) {
            // An image's own table replaces the colour count and is stored from entry 0 again,
            // over the screen's table.
            img.colours = 1 << ((f & 7) + 1);
            if (!gif_colour_table(r, img.colours, table, max_colours, store)) return false;
        }
        return true;
    }
}

// Where the decoded pixels go: in order, or in the four interlace passes.
struct GifPixelSink {
    unsigned char *pixels;
    size_t capacity;
    size_t width, height;
    bool interlaced;
    size_t written = 0, x = 0, row = 0;
    int pass = 0;
    bool done = false;

    void put(unsigned char v)
    {
        if (done) return;
        size_t at = interlaced ? row * width + x : written;
        // Pixels beyond the buffer are dropped but still counted, so an interlaced picture runs
        // through all its passes even when the buffer is short.
        if (at < capacity) pixels[at] = v;
        ++written;
        if (!interlaced) {
            if (written >= capacity || written >= width * height) done = true;
            return;
        }
        if (++x < width) return;
        x = 0;
        static const size_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        row += step[pass];
        // A loop, because a low picture can have passes without rows. With height 5 the rows come
        // as 0, 4, 2, 1, 3; with height 1 the three later passes are all skipped.
        while (row >= height) {
            if (++pass == 4) {
                done = true;
                return;
            }
            row = start[pass];
        }
    }
};

// Reads the image's codes out of its sub-blocks, least significant bit first.
struct GifCodeReader {
    GifReader &r;
    size_t block_left = 0;
    bool ended = false;     // the zero-length block met
    bool damaged = false;   // the data ended inside a block
    uint32_t bits = 0;
    int count = 0;

    int next_byte()
    {
        while (block_left == 0) {
            if (ended) return -1;
            int n = r.byte();
            if (n < 0) {
                damaged = true;
                ended = true;
                return -1;
            }
            if (n == 0) {
                ended = true;
                return -1;
            }
            // The whole sub-block must be present before its first byte is handed out, so
            // next_byte can count block_left down without meeting the end.
            if (!r.has(size_t(n))) {
                damaged = true;
                ended = true;
                return -1;
            }
            block_left = size_t(n);
        }
        --block_left;
        return r.byte();
    }
    // The next code of width bits, -1 at the end of the data.
    int code(int width)
    {
        while (count < width) {
            int b = next_byte();
            if (b < 0) return -1;
            // New bytes go above the bits still waiting. For width 9, bytes 05 and 03 make 0x305:
            // the code is the low nine bits, 0x105 = 261, and 1 stays behind as the start of the
            // next code.
            bits |= uint32_t(b) << count;
            count += 8;
        }
        int c = int(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        return c;
    }
};

// Each table entry is a string stored as the code of its beginning (prefix) plus one last byte
// (suffix). Every code after the first following a clear adds one entry: the previous string plus
// the first byte of the current one.
bool gif_decode_lzw(GifReader &r, GifPixelSink &sink)
{
    int min_size = r.byte();
    // With 11 the first code width is already 12 bits, the widest that the 4096-entry tables can
    // serve.
    if (min_size < 1 || min_size > 11) return false;
    const int clear = 1 << min_size, end = clear + 1;
    std::vector<uint16_t> prefix(GIF_MAX_CODES);
    std::vector<unsigned char> suffix(GIF_MAX_CODES), stack(GIF_MAX_CODES + 1);
    for (int i = 0; i < clear; ++i) suffix[size_t(i)] = static_cast<unsigned char>(i);
    int width = min_size + 1, avail = clear + 2, old = -1;
    unsigned char first = 0;
    GifCodeReader codes{r};
    while (!sink.done) {
        int code = codes.code(width);
        // The loop runs only while pixels are still wanted, so data that stops here without an end
        // code is a failure.
        if (code < 0) return !codes.damaged && sink.done;
        if (code == clear) {
            width = min_size + 1;
            avail = clear + 2;
            old = -1;
            continue;
        }
        if (code == end) return true;
        if (old < 0) {
            if (code > clear) return false;
            first = suffix[size_t(code)];
            sink.put(first);
            old = code;
            continue;
        }
        const int in = code;
        size_t top = 0;
        if (code > avail) return false;
        // The code may name the entry about to be made, which must be the old string plus its own
        // first byte. After code 5, code 258 with avail 258 yields 5 5.
        if (code == avail) {
            stack[top++] = first;
            code = old;
        }
        // Following the prefixes gives the string last byte first, so it is stacked and then
        // popped into the sink in the right order.
        while (code >= clear) {
            if (top >= GIF_MAX_CODES) return false;
            stack[top++] = suffix[size_t(code)];
            code = prefix[size_t(code)];
        }
        first = suffix[size_t(code)];
        stack[top++] = first;
        // Once full, the table stays as it is and codes keep 12 bits until a clear code arrives.
        if (avail < GIF_MAX_CODES) {
            prefix[size_t(avail)] = uint16_t(old);
            suffix[size_t(avail)] = first;
            ++avail;
            if (avail == (1 << width) && width < 12) ++width;
        }
        old = in;
        while (top > 0 && !sink.done) sink.put(stack[--top]);
    }
    return true;
}

// ------------------------------------------------------------- encoder

constexpr int GIF_HASH_SIZE = 5003;
// Lengths up to 254 fit the one-byte length in front of a sub-block.
constexpr int GIF_BLOCK = 254;

// Once a byte does not fit, ok stays false and later writes are dropped as well, so callers may
// write freely and test ok at the end.
struct GifWriter {
    unsigned char *out;
    size_t capacity;
    size_t pos = 0;
    bool ok = true;

    void byte(int b)
    {
        if (pos >= capacity) {
            ok = false;
            return;
        }
        out[pos++] = static_cast<unsigned char>(b);
    }
    void word(int w)
    {
        byte(w & 0xFF);
        byte(w >> 8 & 0xFF);
    }
};

struct GifCodeWriter {
    GifWriter &w;
    unsigned char block[GIF_BLOCK];
    int used = 0;
    uint32_t bits = 0;
    int count = 0;

    void flush_block()
    {
        // A length byte of 0 would end the image data early, so an empty block is never written.
        if (used == 0) return;
        w.byte(used);
        for (int i = 0; i < used; ++i) w.byte(block[i]);
        used = 0;
    }
    void add(int b)
    {
        block[used++] = static_cast<unsigned char>(b);
        if (used == GIF_BLOCK) flush_block();
    }
    void code(int c, int width)
    {
        // At most 7 bits wait here, so a 12-bit code fits easily. Codes 256 and 5 at 9 bits give
        // the bytes 00 and 0B, with two bits left over.
        bits |= uint32_t(c) << count;
        count += width;
        while (count >= 8) {
            add(int(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    void finish()
    {
        // The last bits go out as a full byte, padded with zeros above them.
        if (count > 0) add(int(bits & 0xFF));
        bits = 0;
        count = 0;
        flush_block();
    }
};

// Extends the current string, held as its code in ent, while the table knows it with the next
// pixel added; otherwise writes ent, enters the longer string and starts again from that pixel.
void gif_encode_lzw(GifCodeWriter &cw, const unsigned char *pixels, size_t n)
{
    constexpr int clear = 256, end = 257, init_bits = 9;
    std::vector<int32_t> htab(GIF_HASH_SIZE, -1);
    std::vector<uint16_t> codetab(GIF_HASH_SIZE);
    int width = init_bits, max_code = (1 << init_bits) - 1, free_ent = clear + 2;
    bool clear_flag = false;
    auto output = [&](int code) {
        cw.code(code, width);
        // The width changes only after the code is written, to stay in step with a decoder, whose
        // table is one entry behind. With free_ent at 512 the current code still has 9 bits and
        // the next one 10.
        if (free_ent > max_code || clear_flag) {
            if (clear_flag) {
                width = init_bits;
                max_code = (1 << width) - 1;
                clear_flag = false;
            } else {
                ++width;
                // free_ent never passes 4096, so this limit keeps the width from growing to 13.
                max_code = width == 12 ? GIF_MAX_CODES : (1 << width) - 1;
            }
        }
    };
    output(clear);
    if (n == 0) {
        output(end);
        return;
    }
    int ent = pixels[0];
    constexpr int shift = 4;   // 5003 needs 4 doublings to pass 65536
    for (size_t k = 1; k < n; ++k) {
        int c = pixels[k];
        // ent stays below 4096, so the pair of pixel and code has a unique key: pixel 65 after
        // code 66 gives 266306. Its first slot, 1040 ^ 66 = 1106, is always below 4096 and so
        // inside the table.
        int32_t fcode = (int32_t(c) << 12) + ent;
        int i = (c << shift) ^ ent;
        if (htab[size_t(i)] == fcode) {
            ent = codetab[size_t(i)];
            continue;
        }
        bool found = false;
        if (htab[size_t(i)] >= 0) {
            // Each further probe steps back by 5003 - i, wrapping round: 1106, 2212, 3318. As 5003
            // is prime and at most 3838 slots are filled, the search always reaches a free one.
            int disp = i == 0 ? 1 : GIF_HASH_SIZE - i;
            do {
                i -= disp;
                if (i < 0) i += GIF_HASH_SIZE;
                if (htab[size_t(i)] == fcode) {
                    ent = codetab[size_t(i)];
                    found = true;
                    break;
                }
            } while (htab[size_t(i)] >= 0);
        }
        if (found) continue;
        output(ent);
        ent = c;
        if (free_ent < GIF_MAX_CODES) {
            codetab[size_t(i)] = uint16_t(free_ent++);
            htab[size_t(i)] = fcode;
        } else {
            std::fill(htab.begin(), htab.end(), -1);
            free_ent = clear + 2;
            // Set before the call, so the clear code itself still goes out at the old width and
            // the codes after it start again at 9 bits.
            clear_flag = true;
            output(clear);
        }
    }
    output(ent);
    output(end);
}

}  // namespace

// Results are written only after the whole walk has succeeded; a null pointer leaves that result
// out.
int ds_decompress_gif_info(const unsigned char *data, int size, int *colours, int *width, int *height)
{
    if (!data || size <= 0) return 0;
    GifReader r{data, size_t(size)};
    GifImage img;
    if (!gif_walk(r, img, nullptr, 0, false)) return 0;
    if (colours) *colours = img.colours;
    if (width) *width = img.width;
    if (height) *height = img.height;
    return 1;
}

int ds_decompress_gif(const unsigned char *data, int size, uint32_t *colour_table, int max_colours,
                      unsigned char *pixels, int pixel_buffer_size, int *transparent)
{
    // Set ahead of the checks, so the caller has a defined value on failure too.
    if (transparent) *transparent = -1;
    if (!data || size <= 0 || !pixels || pixel_buffer_size < 0) return 0;
    GifReader r{data, size_t(size)};
    GifImage img;
    if (!gif_walk(r, img, colour_table, max_colours, true)) return 0;
    if (transparent) *transparent = img.transparent;
    GifPixelSink sink{pixels, size_t(pixel_buffer_size), size_t(img.width), size_t(img.height), img.interlaced};
    // An empty picture or buffer counts as success without looking at the codes.
    if (img.width == 0 || img.height == 0 || pixel_buffer_size == 0) return 1;
    return gif_decode_lzw(r, sink) ? 1 : 0;
}

// On entry *output_size is the room in output, on success the bytes written; a failure leaves it
// unchanged, though output may be partly filled.
int ds_compress_gif(const uint32_t *colour_table, int colour_count, const unsigned char *pixels, int,
                    int width, int height, unsigned char *output, int *output_size)
{
    if (!output_size) return 0;
    int capacity = *output_size;
    if (!colour_table || colour_count <= 0 || colour_count > 256 || !output || capacity < 0 || width < 0 ||
        height < 0 || width > 0xFFFF || height > 0xFFFF || (!pixels && width * height > 0))
        return 0;
    GifWriter w{output, size_t(capacity)};
    for (const char *p = "GIF87a"; *p; ++p) w.byte(*p);
    w.word(width);
    w.word(height);
    w.byte(0xE7);
    w.byte(0);
    w.byte(0);
    for (int i = 0; i < 256; ++i) {
        // The header announces 256 entries, so a shorter table is repeated: with 3 colours, entry
        // 3 is colour 0 again.
        uint32_t c = colour_table[i % colour_count];
        w.byte(int(c >> 16 & 0xFF));
        w.byte(int(c >> 8 & 0xFF));
        w.byte(int(c & 0xFF));
    }
    w.byte(',');
    w.word(0);
    w.word(0);
    w.word(width);
    w.word(height);
    w.byte(0);
    // The minimum code size of 8 must match the encoder's clear code 256 and its 9-bit start.
    w.byte(8);
    if (!w.ok) return 0;
    GifCodeWriter cw{w};
    gif_encode_lzw(cw, pixels, size_t(width) * size_t(height));
    // Pending bits and the last sub-block must be out before the zero length that ends the image
    // data.
    cw.finish();
    w.byte(0);
    w.byte(';');
    if (!w.ok) return 0;
    *output_size = int(w.pos);
    return 1;
}
