// Native text to ZSS and back against iconv(3): 64 MiB of EUC-JP (JIS X 0208
// text with some ASCII) converted to ZSS and back, against iconv from EUC-JP
// to UTF-32 and back on the same text; and the one-byte copy of the
// ISO-8859-1 locale against memcpy of the same 64 MiB.
//
// The character sets are the ones of the lib/mb tests (data/charsets.txt),
// compiled into a throw-away installation and selected with ZSSsetlocale as
// a program does. Run by hand: build/bench/bench_convert.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/yy_1/yy.h"

namespace {

// 67,108,864 bytes. This value and the doubled ZSS buffer size both fit in an int, which the casts
// to int in the conversion calls rely on.
constexpr size_t TEXT = 64u << 20;

// The path is built from __FILE__, so a relative path given to the compiler is resolved against
// the directory the benchmark is started from.
std::string data_file() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../lib/mb/tests/data/charsets.txt";
}

// The character sets of the description file, in memory, as the compiler
// would hand them to the writer.
struct Sets {
    ZssSetTable table{};
    // Deques, because growing one at the end leaves its elements where they are. The table points
    // into sets, and the sets and allocations point into texts, where even a short string keeps
    // its characters inside the string object.
    std::deque<ZssCharacterSet> sets;
    std::deque<std::vector<ZssAllocation>> allocs;
    std::deque<std::string> texts;
    char *keep(const std::string &s) {
        texts.push_back(s);
        // The pointer stays good for as long as this Sets object lives.
        return texts.back().data();
    }
    Sets() {
        std::ifstream in(data_file());
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", data_file().c_str());
            std::exit(1);
        }
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string key;
            w >> key;
            if (key == "set") {
                ZssCharacterSet &s = sets.emplace_back();
                std::string name, charmap;
                w >> s.number >> name >> charmap;
                s.name = keep(name);
                s.description = keep(charmap);
                // Kept in step with sets, so that back() of both belongs to the same set. An
                // "alloc" line therefore has to follow the "set" line it extends.
                allocs.emplace_back();
                table.sets[s.number] = &s;
                table.count++;
            } else if (key == "alloc") {
                // In order: first, last, bytes, setno, store, in kind, in operand, out kind, out
                // operand. Fields 6 and 8 are kept as expression text or read as numbers,
                // depending on the kind before them.
                std::string f[9];
                for (auto &x : f) w >> x;
                ZssAllocation a{};
                // Base 0 lets the file mix notations: 0xA1A1 and 41377 give the same number, and a
                // leading 0 means octal.
                auto num = [](const std::string &t) { return uint32_t(std::strtoul(t.c_str(), nullptr, 0)); };
                a.first = num(f[0]);
                a.last = num(f[1]);
                a.bytes = int16_t(num(f[2]));
                a.setno = int16_t(num(f[3]));
                a.store = num(f[4]);
                a.in_kind = uint8_t(num(f[5]));
                a.out_kind = uint8_t(num(f[7]));
                a.in_text = keep(a.in_kind == ZSS_CONV_EXPR ? f[6] : "");
                a.out_text = keep(a.out_kind == ZSS_CONV_EXPR ? f[8] : "");
                if (a.in_kind != ZSS_CONV_EXPR) a.in_operand = num(f[6]);
                if (a.out_kind != ZSS_CONV_EXPR) a.out_operand = num(f[8]);
                a.in_compiled = yy_expr_compile(a.in_text, ZSSmalloc);
                a.out_compiled = yy_expr_compile(a.out_text, ZSSmalloc);
                // These calls are handed the allocation itself, so they come after its ranges,
                // operands and compiled expressions are filled in.
                a.intrinsic_first = calc_ext_intrinsic(a.first, &a);
                a.intrinsic_last = calc_ext_intrinsic(a.last, &a);
                a.zss_first = calc_in(a.first, &a);
                a.zss_last = calc_in(a.last, &a);
                allocs.back().push_back(a);
                ZssCharacterSet &s = sets.back();
                // Set again after every push_back, since a growing vector may move its elements
                // and leave the earlier pointer dangling.
                s.allocations = allocs.back().data();
                s.allocation_count = int32_t(allocs.back().size());
                if (uint32_t(a.bytes) > s.max_bytes) s.max_bytes = uint32_t(a.bytes);
            }
        }
    }
};

void write_file(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is on its way to the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

struct Fixture {
    std::string dir;
    std::string eucjp, latin1;
    std::vector<char> zbuf, back;
    int ja = -1, builtin = -1;

    Fixture() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/bench_convert.XXXXXX";
        dir = mkdtemp(tmpl);
        mkdir((dir + "/lib").c_str(), 0755);
        mkdir((dir + "/lib/locale").c_str(), 0755);
        // Overwrites a VSE already in the environment, so the run uses the throw-away
        // installation.
        setenv("VSE", dir.c_str(), 1);
        set_vse(dir.c_str());
        {
            Sets sets;
            // The writer takes its input from the global zss, which points at the table in memory
            // for this call. It has to be put back before the block ends, as the table dies with
            // sets.
            ZssSetTable *saved = zss;
            zss = &sets.table;
            std::string compiled = dir + "/lib/zss_c" + get_release();
            if (ZSSwrite_compiled_data(compiled.c_str()) != 0) std::exit(1);
            zss = saved;
        }
        write_file(dir + "/lib/zss_locale" + get_release(), "ja_JP: EUCJP, C\n");
        write_file(dir + "/lib/locale/ja_JP", "ascii 1\njisx0201 1\njisx0208 2\n");
        ZSSdontreadunicode();
        if (ZSSsetlocale("ja_JP", nullptr) != 0) std::exit(1);

        // Text: JIS X 0208 characters with one ASCII character in five,
        // drawn from every defined cell of the set.
        std::vector<std::string> wide;
        for (int i = 0; i < curset->allocation_count; i++) {
            const ZssAllocation &a = curset->allocations[i];
            // Leaves out the allocations that start below 0xA1A1, one-byte codes among them. The
            // remaining codes are split high byte first: 0xB0A1 becomes the bytes B0 A1.
            if (a.first < 0xA1A1) continue;
            for (uint32_t c = a.first; c <= a.last; c++) wide.push_back({char(c >> 8), char(c)});
        }
        // A fixed seed gives the same text in every run. It must not be zero, since this xorshift
        // generator would then return zero for ever.
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        eucjp.reserve(TEXT + 2);
        // Either kind of character still fits when the loop is entered, so the text ends at TEXT
        // or TEXT - 1 bytes. The benchmarks therefore use eucjp.size() and not TEXT.
        while (eucjp.size() + 2 <= TEXT) {
            uint64_t r = next();
            // The low part of r picks the kind and the bits above 8 the character, here from 0x20
            // to 0x7E. One character in five is one byte in nine, as the other four take two bytes
            // each.
            if (r % 5 == 0) eucjp += char(' ' + (r >> 8) % 95);
            else eucjp += wide[(r >> 8) % wide.size()];
        }
        latin1.resize(TEXT);
        for (size_t i = 0; i < TEXT; i++) {
            unsigned char b = (unsigned char)(next() >> 24);
            // Control codes of both halves become lower-case letters, so no zero byte occurs: 0x85
            // is 133, 133 % 26 is 3, and the result is 'd'.
            if (b < 0x20 || (b >= 0x80 && b < 0xA0)) b = 'a' + b % 26;
            latin1[i] = char(b);
        }
        // Room for ZSS text of twice the native length.
        zbuf.resize(2 * TEXT + 16);
        back.resize(TEXT + 16);
        ja = locale.charset_number;
    }
    ~Fixture() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

// Built at the first call, which the benchmarks make before their timed loop, and destroyed at
// normal program exit. The buffers are shared, so what one benchmark leaves in them is seen by the
// next.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_Zss_EucJp_RoundTrip(benchmark::State &state) {
    Fixture &f = fixture();
    // The locale is global and the Latin-1 benchmarks change it, so each ZSS benchmark selects its
    // own, whatever ran before it.
    ZSSsetlocale("ja_JP", nullptr);
    for (auto _ : state) {
        int zl = ZSSextmbs_n2zssmbs_n(f.zbuf.data(), f.eucjp.data(), int(f.eucjp.size()), int(f.zbuf.size()), 0);
        int nl = ZSSzssmbs_n2extmbs_n(f.back.data(), f.zbuf.data(), zl, int(f.back.size()));
        // Comparing lengths adds no per-byte work to the timed loop.
        if (zl < 0 || nl != int(f.eucjp.size())) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(f.back.data());
    }
    // Native bytes count once per round trip, though they are converted twice. The iconv round
    // trip counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.eucjp.size()));
}

void BM_Iconv_EucJp_Utf32_RoundTrip(benchmark::State &state) {
    Fixture &f = fixture();
    // Enough for the worst case, pure ASCII, where each native byte becomes four. Naming the byte
    // order in UTF-32LE keeps iconv from adding a byte order mark.
    std::vector<char> u32(4 * f.eucjp.size() + 16);
    iconv_t to = iconv_open("UTF-32LE", "EUC-JP"), from = iconv_open("EUC-JP", "UTF-32LE");
    for (auto _ : state) {
        // iconv advances the pointers and counts down the lengths it is given, so they start
        // afresh in each iteration.
        char *ip = f.eucjp.data(), *op = u32.data();
        size_t il = f.eucjp.size(), ol = u32.size();
        if (iconv(to, &ip, &il, &op, &ol) == size_t(-1)) state.SkipWithError("iconv to UTF-32 failed");
        size_t ulen = size_t(op - u32.data());
        char *ip2 = u32.data(), *op2 = f.back.data();
        size_t il2 = ulen, ol2 = f.back.size();
        if (iconv(from, &ip2, &il2, &op2, &ol2) == size_t(-1)) state.SkipWithError("iconv from UTF-32 failed");
        if (size_t(op2 - f.back.data()) != f.eucjp.size()) state.SkipWithError("iconv lost text");
        benchmark::DoNotOptimize(f.back.data());
    }
    iconv_close(to);
    iconv_close(from);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.eucjp.size()));
}

void BM_Zss_EucJp_ToZss(benchmark::State &state) {
    Fixture &f = fixture();
    ZSSsetlocale("ja_JP", nullptr);
    for (auto _ : state) {
        int zl = ZSSextmbs_n2zssmbs_n(f.zbuf.data(), f.eucjp.data(), int(f.eucjp.size()), int(f.zbuf.size()), 0);
        benchmark::DoNotOptimize(zl);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.eucjp.size()));
}

void BM_Iconv_EucJp_ToUtf32(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<char> u32(4 * f.eucjp.size() + 16);
    iconv_t to = iconv_open("UTF-32LE", "EUC-JP");
    for (auto _ : state) {
        char *ip = f.eucjp.data(), *op = u32.data();
        size_t il = f.eucjp.size(), ol = u32.size();
        iconv(to, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.eucjp.size()));
}

void BM_Zss_Latin1_ToZss(benchmark::State &state) {
    Fixture &f = fixture();
    ZSSsetlocale("ISO-8859-1", nullptr);
    for (auto _ : state) {
        int zl = ZSSextmbs_n2zssmbs_n(f.zbuf.data(), f.latin1.data(), int(f.latin1.size()), int(f.zbuf.size()), 0);
        // One byte in gives one byte out in this locale, so any other length is a failure.
        if (zl != int(f.latin1.size())) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(f.zbuf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.latin1.size()));
}

void BM_Zss_Latin1_ToNative(benchmark::State &state) {
    Fixture &f = fixture();
    ZSSsetlocale("ISO-8859-1", nullptr);
    // Latin-1 bytes serve as ZSS text unchanged. They are laid down here, outside the timing,
    // because zbuf may still hold another benchmark's output.
    std::memcpy(f.zbuf.data(), f.latin1.data(), f.latin1.size());
    f.zbuf[f.latin1.size()] = 0;
    for (auto _ : state) {
        int nl = ZSSzssmbs_n2extmbs_n(f.back.data(), f.zbuf.data(), int(f.latin1.size()), int(f.back.size()));
        if (nl != int(f.latin1.size())) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(f.back.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.latin1.size()));
}

// The lower bound for the Latin-1 conversions: same source, same target buffer, and no locale
// needed.
void BM_Memcpy_Latin1(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        std::memcpy(f.zbuf.data(), f.latin1.data(), f.latin1.size());
        benchmark::DoNotOptimize(f.zbuf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.latin1.size()));
}

}  // namespace

// The library may call a function several times while it settles the iteration count, so the code
// before a loop can repeat, but the fixture is built once.
BENCHMARK(BM_Zss_EucJp_RoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_EucJp_Utf32_RoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zss_EucJp_ToZss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_EucJp_ToUtf32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zss_Latin1_ToZss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zss_Latin1_ToNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Latin1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
