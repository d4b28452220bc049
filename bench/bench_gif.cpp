// GIF encoding and decoding of a 1024x768 image of 256 colours: the VM's
// codec against giflib, in the same run. Half the image is noise, half long
// runs, so that both the string table's growth and its resets are measured.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "mir/mir/ds_gif.h"

namespace {

constexpr int W = 1024, H = 768;

// The image and its encoded form, shared by the four benchmarks. gif comes from the VM's encoder,
// and both decoders read it, so they work on identical input.
struct Sample {
    std::vector<uint32_t> colours = std::vector<uint32_t>(256);
    std::vector<unsigned char> pixels = std::vector<unsigned char>(size_t(W) * H);
    std::vector<unsigned char> gif;
    Sample()
    {
        // A fixed seed gives the same image on every run, which keeps timings comparable.
        std::mt19937 rng(42);
        for (auto &c : colours) c = rng() & 0xFFFFFF;
        // The first 393216 pixels are noise. After them i / 29 yields runs of 29 equal pixels, cut
        // to a byte: the second half starts with 13559, which becomes colour 247.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i < pixels.size() / 2 ? rng() : i / 29);
        gif.resize(4 << 20);
        // size goes in as the capacity and comes back as the encoded length, to which gif is then
        // trimmed.
        int size = int(gif.size());
        ds_compress_gif(colours.data(), 256, pixels.data(), int(pixels.size()), W, H, gif.data(), &size);
        gif.resize(size_t(size));
    }
};
Sample &sample()
{
    static Sample s;
    return s;
}

struct MemOut {
    std::vector<unsigned char> *out;
};
// giflib's output callback. Returning n reports that everything was taken; giflib treats a smaller
// count as a write error.
int gl_write(GifFileType *f, const GifByteType *data, int n)
{
    auto *m = static_cast<MemOut *>(f->UserData);
    m->out->insert(m->out->end(), data, data + n);
    return n;
}
struct MemIn {
    const unsigned char *data;
    size_t size, pos;
};
// giflib's input callback. It hands out at most what is left and returns 0 at the end. pos never
// passes size, so the subtraction cannot wrap.
int gl_read(GifFileType *f, GifByteType *data, int n)
{
    auto *m = static_cast<MemIn *>(f->UserData);
    size_t k = std::min(size_t(n), m->size - m->pos);
    std::memcpy(data, m->data + m->pos, k);
    m->pos += k;
    return int(k);
}

void BM_encode_vm(benchmark::State &state)
{
    Sample &s = sample();
    std::vector<unsigned char> out(4 << 20);
    for (auto _ : state) {
        // Set again on every pass, because the call replaces the capacity with the encoded length.
        int size = int(out.size());
        int ok = ds_compress_gif(s.colours.data(), 256, s.pixels.data(), int(s.pixels.size()), W, H, out.data(), &size);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_encode_giflib(benchmark::State &state)
{
    Sample &s = sample();
    std::vector<GifColorType> table(256);
    // Splits each 0xRRGGBB value by shifting and truncating: 0x123456 becomes 0x12, 0x34, 0x56.
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = {GifByteType(s.colours[size_t(i)] >> 16), GifByteType(s.colours[size_t(i)] >> 8),
                            GifByteType(s.colours[size_t(i)])};
    std::vector<unsigned char> out;
    out.reserve(4 << 20);
    for (auto _ : state) {
        out.clear();
        MemOut m{&out};
        int err = 0;
        GifFileType *f = EGifOpen(&m, gl_write, &err);
        // giflib keeps its own copy of the map, so this one is freed separately after the file is
        // closed.
        ColorMapObject *map = GifMakeMapObject(256, table.data());
        EGifPutScreenDesc(f, W, H, 8, 0, map);
        // Without a local map the image uses the screen's colours. It is not interlaced, so the
        // lines below go in from top to bottom.
        EGifPutImageDesc(f, 0, 0, W, H, false, nullptr);
        for (int y = 0; y < H; ++y) EGifPutLine(f, s.pixels.data() + size_t(y) * W, W);
        EGifCloseFile(f, &err);
        GifFreeMapObject(map);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_decode_vm(benchmark::State &state)
{
    Sample &s = sample();
    std::vector<uint32_t> colours(256);
    std::vector<unsigned char> pixels(size_t(W) * H);
    for (auto _ : state) {
        int t;
        int ok = ds_decompress_gif(s.gif.data(), int(s.gif.size()), colours.data(), 256, pixels.data(),
                                   int(pixels.size()), &t);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_decode_giflib(benchmark::State &state)
{
    Sample &s = sample();
    std::vector<unsigned char> pixels(size_t(W) * H);
    for (auto _ : state) {
        MemIn m{s.gif.data(), s.gif.size(), 0};
        int err = 0;
        GifFileType *f = DGifOpen(&m, gl_read, &err);
        GifRecordType type;
        // Walks the records up to the first image and stops there, as the sample holds one image.
        while (DGifGetRecordType(f, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
            if (type == IMAGE_DESC_RECORD_TYPE) {
                DGifGetImageDesc(f);
                for (int y = 0; y < H; ++y) DGifGetLine(f, pixels.data() + size_t(y) * W, W);
                break;
            }
            // An extension must be read to its last block, or the next record type would be taken
            // from the middle of it.
            if (type == EXTENSION_RECORD_TYPE) {
                int code;
                GifByteType *ext;
                DGifGetExtension(f, &code, &ext);
                while (ext) DGifGetExtensionNext(f, &ext);
            }
        }
        DGifCloseFile(f, &err);
        benchmark::DoNotOptimize(pixels.data());
    }
}

}  // namespace

BENCHMARK(BM_encode_vm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_vm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_giflib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
