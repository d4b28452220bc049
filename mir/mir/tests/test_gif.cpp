// The GIF codec against the system's GIF tools: images the encoder writes
// give gif2rgb the pixels they were made from, images gifsicle rewrites
// (interlaced, GIF89a transparency) and images with a local colour table
// decode to gif2rgb's pixels; the table repetition, the output capacity,
// the interlace order, and damaged or truncated images giving 0.
#include "mir/mir/ds_gif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Image {
    int width, height;
    std::vector<uint32_t> colours;
    Bytes pixels;
};

// Noise in the top half, long runs below: both paths of the string table,
// and enough codes to fill it and clear it.
Image sample(int width, int height, int colours, unsigned seed)
{
    Image img{width, height, {}, Bytes(size_t(width) * size_t(height))};
    std::mt19937 rng(seed);
    for (int i = 0; i < colours; ++i) img.colours.push_back(rng() & 0xFFFFFF);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<unsigned char>(i < img.pixels.size() / 2 ? rng() % unsigned(colours)
                                                                              : (i / 37) % unsigned(colours));
    return img;
}

Bytes encode(const Image &img, int capacity = 4 << 20)
{
    Bytes out = Bytes(size_t(capacity));
    int size = capacity;
    EXPECT_EQ(ds_compress_gif(img.colours.data(), int(img.colours.size()), img.pixels.data(),
                              int(img.pixels.size()), img.width, img.height, out.data(), &size),
              1);
    out.resize(size_t(size));
    return out;
}

struct Decoded {
    int result = 0;
    std::vector<uint32_t> colours = std::vector<uint32_t>(256);
    Bytes pixels;
    int transparent = -2;
};

Decoded decode(const Bytes &gif, size_t pixel_room)
{
    Decoded d;
    d.pixels.assign(pixel_room, 0);
    d.result = ds_decompress_gif(gif.data(), int(gif.size()), d.colours.data(), 256, d.pixels.data(),
                                 int(pixel_room), &d.transparent);
    return d;
}

// The RGB bytes of decoded pixels.
std::string rgb(const Decoded &d)
{
    std::string s;
    for (unsigned char p : d.pixels) {
        uint32_t c = d.colours[p];
        s += char(c >> 16 & 0xFF);
        s += char(c >> 8 & 0xFF);
        s += char(c & 0xFF);
    }
    return s;
}

struct GifTools : ::testing::Test {
    vse_test::VseRoot dir;
    std::string put(const std::string &name, const Bytes &gif)
    {
        return dir.write(name, std::string(gif.begin(), gif.end()));
    }
    Bytes get(const std::string &name)
    {
        std::string s = dir.read(name);
        return Bytes(s.begin(), s.end());
    }
    // gif2rgb's pixels of a file, as RGB bytes.
    std::string gif2rgb(const std::string &name)
    {
        auto r = vse_test::run_program("/usr/bin/gif2rgb", {"-1", "-o", dir.path(name + ".rgb"), dir.path(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.read(name + ".rgb");
    }
    Bytes gifsicle(const std::vector<std::string> &options, const std::string &in, const std::string &out)
    {
        std::vector<std::string> args = options;
        args.push_back(dir.path(in));
        args.push_back("-o");
        args.push_back(dir.path(out));
        auto r = vse_test::run_program("/usr/bin/gifsicle", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return get(out);
    }
};

TEST_F(GifTools, EncodedImagesGiveTheToolTheirPixels)
{
    for (int colours : {2, 16, 200, 256}) {
        Image img = sample(157, 93, colours, unsigned(colours));
        Bytes gif = encode(img);
        put("enc.gif", gif);
        std::string want;
        for (unsigned char p : img.pixels) {
            uint32_t c = img.colours[p];
            want += {char(c >> 16 & 0xFF), char(c >> 8 & 0xFF), char(c & 0xFF)};
        }
        EXPECT_EQ(gif2rgb("enc.gif"), want) << colours << " colours";
        Decoded d = decode(gif, img.pixels.size());
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.pixels, img.pixels);
        EXPECT_EQ(d.transparent, -1);
        int n = 0, w = 0, h = 0;
        ASSERT_EQ(ds_decompress_gif_info(gif.data(), int(gif.size()), &n, &w, &h), 1);
        EXPECT_EQ(n, 256);
        EXPECT_EQ(w, 157);
        EXPECT_EQ(h, 93);
    }
}

TEST_F(GifTools, RewrittenImagesDecodeToTheToolsPixels)
{
    Image img = sample(211, 67, 64, 7);
    put("base.gif", encode(img));
    struct Case { const char *what; std::vector<std::string> options; int transparent; };
    const Case cases[] = {
        {"interlaced", {"--interlace"}, -1},
        {"transparent", {"--transparent", "#" + std::string("000000")}, -2},   // index chosen by the tool
        {"optimised", {"-O2"}, -1},
    };
    for (const Case &c : cases) {
        Bytes gif = gifsicle(c.options, "base.gif", "out.gif");
        Decoded d = decode(gif, img.pixels.size());
        ASSERT_EQ(d.result, 1) << c.what;
        EXPECT_EQ(rgb(d), gif2rgb("out.gif")) << c.what;
        if (c.transparent != -2) EXPECT_EQ(d.transparent, c.transparent) << c.what;
    }
    // Index 3 made transparent: the graphic control extension names it.
    Bytes gif = gifsicle({"--transparent", "3"}, "base.gif", "t3.gif");
    EXPECT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0);
    EXPECT_EQ(decode(gif, img.pixels.size()).transparent, 3);
}

TEST_F(GifTools, LocalColourTablesReplaceTheGlobalOne)
{
    Image img = sample(40, 30, 256, 11);
    Bytes gif = encode(img);
    // Move the global table behind the image descriptor as a local one, and
    // give the screen a small global table of grey.
    Bytes local(gif.begin(), gif.begin() + 13);
    local[10] = 0x80;   // a global table of 2 entries
    for (int i = 0; i < 6; ++i) local.push_back(0x80);
    local.insert(local.end(), gif.begin() + 13 + 768, gif.begin() + 13 + 768 + 9);
    local.push_back(0x87);
    local.insert(local.end(), gif.begin() + 13, gif.begin() + 13 + 768);
    local.insert(local.end(), gif.begin() + 13 + 768 + 10, gif.end());
    put("local.gif", local);
    Decoded d = decode(local, img.pixels.size());
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.pixels, img.pixels);
    EXPECT_EQ(rgb(d), gif2rgb("local.gif"));
    int n = 0, w = 0, h = 0;
    ASSERT_EQ(ds_decompress_gif_info(local.data(), int(local.size()), &n, &w, &h), 1);
    EXPECT_EQ(n, 256);
    // A table larger than the caller's room fails.
    std::vector<uint32_t> small(16);
    Bytes pixels(img.pixels.size());
    int t;
    EXPECT_EQ(ds_decompress_gif(local.data(), int(local.size()), small.data(), 16, pixels.data(),
                                int(pixels.size()), &t),
              0);
}

TEST(Gif, InterlacedRowsComeInTheirPassOrder)
{
    // A 1-pixel-wide image of 9 rows whose stream holds the row numbers in
    // pass order: row k must end up holding k.
    const unsigned char order[9] = {0, 8, 4, 2, 6, 1, 3, 5, 7};
    Image img{1, 9, std::vector<uint32_t>(16, 0), Bytes(order, order + 9)};
    Bytes gif = encode(img);
    gif[13 + 768 + 9] |= 0x40;
    Decoded d = decode(gif, 9);
    ASSERT_EQ(d.result, 1);
    for (int row = 0; row < 9; ++row) EXPECT_EQ(d.pixels[size_t(row)], row);
}

TEST(Gif, EncoderRepeatsTheColoursAndRespectsTheCapacity)
{
    Image img{3, 2, {0x102030, 0xA0B0C0}, {0, 1, 1, 0, 1, 0}};
    Bytes gif = encode(img);
    EXPECT_EQ(std::memcmp(gif.data(), "GIF87a\x03\x00\x02\x00\xE7\x00\x00", 13), 0);
    for (int i = 0; i < 256; ++i) {
        const unsigned char *c = &gif[13 + 3 * size_t(i)];
        uint32_t v = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        EXPECT_EQ(v, img.colours[size_t(i % 2)]) << i;
    }
    EXPECT_EQ(gif.back(), ';');
    Bytes out(gif.size());
    for (int capacity : {int(gif.size()) - 1, 0, 20, 800}) {
        int size = capacity;
        EXPECT_EQ(ds_compress_gif(img.colours.data(), 2, img.pixels.data(), 6, 3, 2, out.data(), &size), 0)
            << capacity;
    }
    int size = int(gif.size());
    EXPECT_EQ(ds_compress_gif(img.colours.data(), 2, img.pixels.data(), 6, 3, 2, out.data(), &size), 1);
    EXPECT_EQ(size, int(gif.size()));
    std::vector<uint32_t> many(300, 0);
    for (int count : {0, 257, -1}) {
        size = int(out.size());
        EXPECT_EQ(ds_compress_gif(many.data(), count, img.pixels.data(), 6, 3, 2, out.data(), &size), 0) << count;
    }
    // Long images use sub-blocks of at most 254 bytes.
    Image big = sample(300, 200, 256, 3);
    Bytes g = encode(big);
    size_t at = 13 + 768 + 10 + 1;
    while (at < g.size() && g[at] != 0) {
        EXPECT_LE(g[at], 254);
        at += size_t(g[at]) + 1;
    }
    EXPECT_EQ(at, g.size() - 2);
}

TEST(Gif, DamagedAndTruncatedImagesGiveZero)
{
    Image img = sample(64, 48, 256, 5);
    Bytes gif = encode(img);
    // Cut anywhere before the last data block is complete: 0.
    for (size_t cut = 0; cut + 2 < gif.size(); ++cut) {
        Bytes part(gif.begin(), gif.begin() + long(cut));
        EXPECT_EQ(decode(part, img.pixels.size()).result, 0) << cut;
    }
    // Bytes of the image data changed at random: never a read or write
    // outside the buffers (the sanitizer build watches), whatever the result.
    std::mt19937 rng(1);
    for (int round = 0; round < 300; ++round) {
        Bytes bad = gif;
        for (int k = 0; k < 4; ++k) bad[13 + 768 + 10 + rng() % (bad.size() - 13 - 768 - 10)] = uint8_t(rng());
        decode(bad, img.pixels.size() / 2 + rng() % img.pixels.size());
    }
    struct Case { const char *what; Bytes data; };
    const Case cases[] = {
        {"not a gif", Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0}},
        {"unknown block", Bytes{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 'x'}},
        // code 6 when only 0..5 exist (clear 4, end 5, no entry yet)
        {"code past the table", Bytes{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 4, 0, 2, 0,
                                      0, 2, 1, 0x0E, 0, ';'}},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(c.data, 16).result, 0) << c.what;
    int n, w, h;
    EXPECT_EQ(ds_decompress_gif_info(cases[0].data.data(), int(cases[0].data.size()), &n, &w, &h), 0);
}

}  // namespace
