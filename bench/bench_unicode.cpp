// Unicode, collation and bidirectional text against their usual peers:
//  - 64 MiB of Japanese UTF-8 to ZSS and back in the EUC-JP locale, against
//    iconv(3) UTF-8 <-> EUC-JP on the same text;
//  - sorting 10^6 Latin-1 words with ZSSmbs_strcmp in a one-byte locale,
//    against strcoll(3) in the glibc locale de_DE.UTF-8 (made with localedef
//    into a temporary folder);
//  - display reordering of 1 MiB of right-to-left text in lines of 80
//    characters, against fribidi_log2vis of libfribidi on the same lines.
//
// The locales are the installation data the build made (build/share/zss),
// copied into a throw-away installation root. Run by hand:
// build/bench/bench_unicode.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if __has_include(<fribidi/fribidi.h>)
#include <fribidi/fribidi.h>
// Set only when the libfribidi header is found at compile time. It gates the peer benchmark below,
// which needs the header's types but not the library at link time.
#define BENCH_FRIBIDI 1
#endif

#include "lib/al_1/env.h"
#include "lib/mb/zss_bidi.h"
#include "lib/mb/zss_collate.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

namespace fs = std::filesystem;

namespace {

// 64 << 20 is 67,108,864 bytes. The conversion calls take int sizes, and even the doubled output
// buffer of about 134 million bytes stays below the int limit.
constexpr size_t TEXT = 64u << 20;

void bench_handler(int, const char *text) { std::fputs(text, stderr); }

// A throw-away root with the build's text-system data.
struct Installation {
    fs::path root;
    Installation() {
        char self[4096];
        // readlink does not end the path with a zero byte, so one byte is held back for it. A
        // failed call returns -1, and the next line then makes the path empty.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        // Two steps up from the program: build/bench/bench_unicode gives build, and so
        // build/share/zss.
        fs::path data = fs::path(self).parent_path().parent_path() / "share/zss";
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/bench_unicode.XXXXXX";
        root = mkdtemp(tmpl);
        fs::copy(data, root, fs::copy_options::recursive);
        set_vse(root.c_str());
        if (ZSSinitialize(bench_handler) != 0) std::exit(1);
    }
    ~Installation() { fs::remove_all(root); }
};

// The root is made on the first call and removed when the program exits, so a run limited to the
// iconv or strcoll benchmarks never creates it.
Installation &installation() {
    static Installation i;
    return i;
}

// The locale is process-wide state that the benchmarks change in turn, so each ZSS benchmark
// selects its own before touching any text. The installation has to exist first, as it initializes
// the text system.
void use(const char *name) {
    installation();
    if (ZSSsetlocale(name, bench_handler) != 0) std::exit(1);
}

std::string iconv_all(const char *from, const char *to, const std::string &in) {
    // iconv_open takes the target first, the reverse of this function's own parameter order.
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 2 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv has lowered ol to the number of unused bytes, so the size less ol is what was written.
    out.resize(out.size() - ol);
    return out;
}

// Japanese text (kana, kanji) with some ASCII, as UTF-8.
const std::string &japanese_utf8() {
    // Built once and shared by the four conversion benchmarks. The fixed seed gives the same text
    // on every run, so rates can be compared between runs. The last piece may carry the size
    // slightly past TEXT.
    static const std::string text = [] {
        const char *pieces[] = {"あいうえお", "漢字", "日本語の文章", "カタカナ", "abc def ", "12345", "、。", "\n"};
        std::mt19937 random(7);
        std::string s;
        while (s.size() < TEXT) s += pieces[random() % 8];
        return s;
    }();
    return text;
}

void BM_Utf8ToZss(benchmark::State &state) {
    use("ja_JP");
    const std::string &u = japanese_utf8();
    std::vector<char> out(u.size() * 2);
    for (auto _ : state) {
        int n = ZSSutf8_n2zssmbs_n(out.data(), u.data(), int(out.size()), int(u.size()));
        if (n <= 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(n);
    }
    // All four conversion benchmarks count UTF-8 bytes, whichever side is the input, so their
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations() * u.size()));
}

void BM_IconvUtf8ToEucJp(benchmark::State &state) {
    const std::string &u = japanese_utf8();
    std::string out(u.size() * 2, '\0');
    // Opened once outside the loop, so that looking up and loading the conversion is not timed.
    iconv_t cd = iconv_open("EUC-JP", "UTF-8");
    for (auto _ : state) {
        // iconv advances the pointers and lowers the counts as it works, so all four are set
        // afresh for each pass.
        char *ip = const_cast<char *>(u.data()), *op = out.data();
        size_t il = u.size(), ol = out.size();
        // The call without buffers puts the descriptor back into its initial state, so no pass
        // depends on the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations() * u.size()));
}

void BM_ZssToUtf8(benchmark::State &state) {
    use("ja_JP");
    const std::string &u = japanese_utf8();
    std::vector<char> zss(u.size() * 2);
    // The ZSS form is prepared before the loop; only the way back to UTF-8 is timed.
    int zn = ZSSutf8_n2zssmbs_n(zss.data(), u.data(), int(zss.size()), int(u.size()));
    std::vector<char> out(u.size() + 16);
    for (auto _ : state) {
        int n = ZSSzssmbs_n2utf8_n(out.data(), zss.data(), int(out.size()), zn, 0);
        // The result must be exactly as long as the text the ZSS form was made from, so a
        // character lost or changed in length in either direction fails the run.
        if (n != int(u.size())) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * u.size()));
}

void BM_IconvEucJpToUtf8(benchmark::State &state) {
    // Converted before timing starts, as the counterpart of the ZSS text in BM_ZssToUtf8.
    const std::string euc = iconv_all("UTF-8", "EUC-JP", japanese_utf8());
    std::string out(japanese_utf8().size() + 16, '\0');
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    for (auto _ : state) {
        char *ip = const_cast<char *>(euc.data()), *op = out.data();
        size_t il = euc.size(), ol = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations() * japanese_utf8().size()));
}

// ----------------------------------------------------------------- sorting

std::vector<std::string> latin1_words() {
    // 52 ASCII letters and eight Latin-1 letters of one byte each, 60 in all.
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xe4\xf6\xfc\xdf\xe9\xc4\xd6\xdc";
    std::mt19937 random(11);
    std::vector<std::string> words(1000000);
    for (std::string &w : words) {
        // Lengths run from 3 to 12 letters.
        size_t len = 3 + random() % 10;
        // The array size less one leaves out the closing zero byte, which would otherwise land
        // inside words and cut them short as C strings.
        for (size_t i = 0; i < len; i++) w += letters[random() % (sizeof letters - 1)];
    }
    return words;
}

void BM_SortZssStrcmp(benchmark::State &state) {
    use("de_DE");
    const std::vector<std::string> words = latin1_words();
    for (auto _ : state) {
        // Rebuilt on every pass, because the sort leaves its input ordered and a second pass would
        // measure sorted data. Filling the vector is part of the measured time, here and in
        // BM_SortStrcoll.
        std::vector<const char *> v;
        for (const std::string &w : words) v.push_back(w.c_str());
        // Only pointers are swapped, so the cost is mainly the comparisons. std::sort needs a
        // strict order, hence less than zero: equal words must compare false both ways.
        std::sort(v.begin(), v.end(), [](const char *a, const char *b) { return ZSSmbs_strcmp(a, b) < 0; });
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_SortStrcoll(benchmark::State &state) {
    char tmpl[] = "/tmp/bench_locale.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("localedef de_DE.UTF-8 failed");
        return;
    }
    // glibc looks in LOCPATH when setlocale loads a locale, so it has to be set before the call
    // below.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_COLLATE, "de_DE.UTF-8")) {
        state.SkipWithError("de_DE.UTF-8 is not available");
        return;
    }
    std::vector<std::string> words;
    // The same words as in BM_SortZssStrcmp, in the encoding that the strcoll locale expects. The
    // conversion is done before the loop.
    for (const std::string &w : latin1_words()) words.push_back(iconv_all("ISO-8859-1", "UTF-8", w));
    for (auto _ : state) {
        std::vector<const char *> v;
        for (const std::string &w : words) v.push_back(w.c_str());
        std::sort(v.begin(), v.end(), [](const char *a, const char *b) { return std::strcoll(a, b) < 0; });
        benchmark::DoNotOptimize(v.data());
    }
    // Leaves the temporary locale before its folder is deleted, and gives later benchmarks the
    // plain C order again.
    std::setlocale(LC_COLLATE, "C");
    fs::remove_all(dir);
}

// ------------------------------------------------------------------- bidi

// Lines of 80 characters: Hebrew words (ISO 8859-8 in the he_IL locale),
// digits and Latin words, and their UTF-32 form for libfribidi.
struct BidiText {
    // One byte per character. Entry i here and entry i of utf32 come from the same line.
    std::vector<std::string> zss;
    std::vector<std::vector<uint32_t>> utf32;
};

const BidiText &bidi_text() {
    static const BidiText text = [] {
        BidiText t;
        std::mt19937 random(3);
        size_t total = 0;
        // Every line adds 80, so the loop stops after 13,108 lines, the first count to reach
        // 1,048,576 characters.
        while (total < (1u << 20)) {
            std::string line;
            while (line.size() < 80) {
                // Half of the draws give a Hebrew word, a quarter Latin and a quarter digits, so
                // that lines mix directions and need real reordering.
                switch (random() % 4) {
                case 0: line += "abc "; break;
                case 1: line += "123 "; break;
                default:
                    // 0xE0 to 0xFA, the 27 Hebrew letters of ISO 8859-8, final forms included.
                    for (int i = 0; i < 5; i++) line += char(0xE0 + random() % 27);
                    line += ' ';
                }
            }
            // The last word can run past the end, for instance from 79 to 85 characters, and is
            // cut off here.
            line.resize(80);
            std::string utf8 = iconv_all("ISO-8859-8", "UTF-8", line);
            std::string u32 = iconv_all("UTF-8", "UTF-32LE", utf8);
            std::vector<uint32_t> v(u32.size() / 4);
            std::memcpy(v.data(), u32.data(), v.size() * 4);
            t.zss.push_back(line);
            t.utf32.push_back(v);
            total += line.size();
        }
        return t;
    }();
    return text;
}

void BM_BidiZss(benchmark::State &state) {
    use("he_IL");
    const BidiText &t = bidi_text();
    char out[128];
    // One iteration reorders the whole set of lines, each into the same output buffer.
    for (auto _ : state)
        for (const std::string &line : t.zss) ZSSbidi_reverse_zssmbs(out, line.c_str(), int(line.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.zss.size() * 80));
}

#ifdef BENCH_FRIBIDI
// libfribidi is loaded at run time, so that the benchmarks build without it.
void BM_BidiFribidi(benchmark::State &state) {
    void *lib = dlopen("libfribidi.so.0", RTLD_NOW);
    // decltype takes the function's type from the header without creating a link-time reference.
    // The leading :: is needed because the local variable of the same name is already in scope
    // here.
    auto fribidi_log2vis = lib ? reinterpret_cast<decltype(&::fribidi_log2vis)>(dlsym(lib, "fribidi_log2vis")) : nullptr;
    if (!fribidi_log2vis) {
        state.SkipWithError("libfribidi is not installed");
        return;
    }
    const BidiText &t = bidi_text();
    FriBidiChar out[128];
    for (auto _ : state)
        for (const auto &line : t.utf32) {
            // Set again for each line, because fribidi_log2vis writes the direction it resolved
            // back through this pointer.
            FriBidiParType base = FRIBIDI_PAR_RTL;
            fribidi_log2vis(line.data(), FriBidiStrIndex(line.size()), &base, out, nullptr, nullptr, nullptr);
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.utf32.size() * 80));
    dlclose(lib);
}
BENCHMARK(BM_BidiFribidi)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Utf8ToZss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvUtf8ToEucJp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZssToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvEucJpToUtf8)->Unit(benchmark::kMillisecond);
// The pass count is fixed at three for both sorts rather than chosen by the library.
BENCHMARK(BM_SortZssStrcmp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortStrcoll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BidiZss)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
