// Codecs against the tools a user would otherwise run: SHA-1 of 256 MiB
// against sha1sum, base64 encoding and decoding of 256 MiB against coreutils
// base64, and the compress program on 64 MiB of mixed text against the
// system's compress (Debian ncompress).
//
// Like is compared with like: the "File" cases read the same file from the
// page cache and write to /dev/null, as the tools do; the "Memory" cases
// show the library functions alone. Run by hand: build/bench/bench_codec.
#include "lib/security/base64.h"
#include "lib/security/sha1.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A multiple of 8, which the generator's 8-byte steps rely on, and small enough that its base64
// length still fits the int parameters of the codec calls.
constexpr size_t BIG = 256u << 20;
constexpr size_t TEXT = 64u << 20;
constexpr size_t CHUNK = 3u << 18;   // 768 KiB: a multiple of 3 and of 4 bytes per group

// Builds all inputs once and owns the temporary folder holding them. The random bytes also stay in
// memory in `data`, so the memory and file cases work on the same content.
struct BenchFiles {
    std::string dir, random, b64, text, vse;
    std::vector<unsigned char> data;

    BenchFiles()
    {
        char tmpl[] = "/tmp/bench_codec.XXXXXX";
        dir = mkdtemp(tmpl);
        random = dir + "/random";
        b64 = dir + "/random.b64";
        text = dir + "/text";
        vse = dir + "/vse";
        // mkdir makes one level at a time, so parents come first: the empty name creates the root
        // itself, and /lib precedes /lib/defaults.
        for (const char *sub : {"", "/log", "/lib", "/lib/defaults", "/tmp", "/bin", "/lib/user"})
            mkdir((vse + sub).c_str(), 0755);
        data.resize(BIG);
        // A 64-bit xorshift generator. The fixed seed repeats the same bytes on every run; it must
        // not be zero, because xorshift would then yield only zeros.
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < BIG; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(&data[i], &x, 8);
        }
        write_file(random, data.data(), data.size());
        // Four characters for each started group of three bytes: (268435456 + 2) / 3 = 89478486
        // groups, so 357913944 characters. The file gets no line breaks, like the output of base64
        // -w0.
        std::string enc(4 * ((BIG + 2) / 3), '\0');
        Base64Encode(data.data(), static_cast<int>(BIG), enc.data(), static_cast<int>(enc.size()));
        write_file(b64, enc.data(), enc.size());
        std::string t = mixed_text(TEXT);
        write_file(text, t.data(), t.size());
        // Commands started later through system() inherit this setting. Each benchmark calls
        // files() before its first command, so it is in place by then.
        setenv("VSE", vse.c_str(), 1);
    }
    ~BenchFiles()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    // Aborts when the file can't be opened or is written short, since a truncated input would make
    // the reported rates wrong.
    static void write_file(const std::string &path, const void *p, size_t n)
    {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(p, 1, n, f) != n) abort();
        fclose(f);
    }

    // Prose, program text, numbers and tables, the kind of file users compress.
    static std::string mixed_text(size_t size)
    {
        // 35 words. The program text and table rows below use that number as a literal, so
        // removing a word without changing it would index past the end.
        static const char *const words[] = {
            "the", "customer", "order", "invoice", "amount", "total", "of", "and", "record",
            "select", "from", "where", "update", "set", "value", "return", "if", "else",
            "while", "int", "char", "struct", "account", "balance", "date", "report", "line",
            "page", "number", "name", "address", "city", "country", "price", "quantity"};
        std::string s;
        // The last line may overshoot `size`. The longest is prose: 17 words of at most 8 letters,
        // each with a separator, plus a newline, 17 * 9 + 1 = 154 bytes, so 256 spare bytes avoid
        // a reallocation.
        s.reserve(size + 256);
        uint32_t x = 2463534242u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        while (s.size() < size) {
            switch (next() % 4) {
            case 0:   // prose
                // 8 to 17 words, separated by spaces, with a full stop after the last one.
                for (int w = 0, n = 8 + next() % 10; w < n; w++) {
                    s += words[next() % (sizeof words / sizeof *words)];
                    s += w + 1 < n ? ' ' : '.';
                }
                s += '\n';
                break;
            case 1:   // program text
                s += "    if (";
                s += words[next() % 35];
                s += " > ";
                s += std::to_string(next() % 1000);
                s += ") { ";
                s += words[next() % 35];
                s += "++; }\n";
                break;
            case 2: {   // a table row
                char row[96];
                // The field widths add up to 36 characters with separators and newline; the
                // largest amount, 99999.99, stays within its 10 columns.
                snprintf(row, sizeof row, "%06u|%-12s|%10.2f|%4u\n", next() % 1000000,
                         words[next() % 35], (next() % 10000000) / 100.0, next() % 500);
                s += row;
                break;
            }
            default:   // a date and time line
                // Days stop at 28 so that each one exists in every month. The numbers are not
                // padded, so the length of these lines varies.
                s += "2026-" + std::to_string(1 + next() % 12) + "-" + std::to_string(1 + next() % 28) +
                     " " + std::to_string(next() % 24) + ":" + std::to_string(next() % 60) + " ok\n";
            }
        }
        // Cuts the last line wherever `size` falls, so the file has exactly the byte count the
        // rates are computed from.
        s.resize(size);
        return s;
    }
};

// The inputs are made on first use, not at program start, and the folder is removed at exit.
// Callers fetch them before their timed loop, so generation is never measured.
BenchFiles &files()
{
    static BenchFiles f;
    return f;
}

// Times the whole command, including the start of the shell and the program. `bytes` is the
// uncompressed or decoded size, also for decoding and decompressing, so that both directions
// report comparable rates.
void run(benchmark::State &state, const std::string &cmd, size_t bytes)
{
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

std::string our_compress()
{
    // This benchmark lives in build/bench; the programs in build/bin.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length.
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/bin/compress";
}

// --- SHA-1 ---------------------------------------------------------------------

void BM_Sha1_Memory(benchmark::State &state)
{
    BenchFiles &f = files();
    for (auto _ : state) {
        // A fresh hash state for each pass, so every iteration digests the full data from the
        // start. DoNotOptimize keeps the result in use.
        SecureHash h;
        SecureHash_Initialize(&h);
        SecureHash_AddData(&h, f.data.data(), f.data.size());
        benchmark::DoNotOptimize(SecureHash_ComputeOutput(&h));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

// Feeds the file to one hash state piece by piece: 341 full chunks and a last one of 262144 bytes.
// Opening and closing are timed too, as they are for sha1sum.
void BM_Sha1_File_ours(benchmark::State &state)
{
    BenchFiles &f = files();
    std::vector<unsigned char> buf(CHUNK);
    for (auto _ : state) {
        int fd = open(f.random.c_str(), O_RDONLY);
        SecureHash h;
        SecureHash_Initialize(&h);
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            SecureHash_AddData(&h, buf.data(), static_cast<size_t>(n));
        benchmark::DoNotOptimize(SecureHash_ComputeOutput(&h));
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

void BM_Sha1_File_sha1sum(benchmark::State &state)
{
    run(state, "sha1sum '" + files().random + "' >/dev/null", BIG);
}

// --- base64 --------------------------------------------------------------------

void BM_Base64Encode_Memory(benchmark::State &state)
{
    BenchFiles &f = files();
    // Allocated and filled before the loop, so neither the allocation nor the first touch of its
    // pages is timed.
    std::string out(4 * ((BIG + 2) / 3), '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(f.data.data(), static_cast<int>(BIG), out.data(),
                                              static_cast<int>(out.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

void BM_Base64Decode_Memory(benchmark::State &state)
{
    BenchFiles &f = files();
    std::string text(4 * ((BIG + 2) / 3), '\0');
    // Prepares the decoder's input outside the timed loop.
    Base64Encode(f.data.data(), static_cast<int>(BIG), text.data(), static_cast<int>(text.size()));
    std::vector<unsigned char> out(BIG);
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(text.data(), static_cast<int>(text.size()), out.data(),
                                              static_cast<int>(out.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

// Encodes each chunk on its own. As a full chunk is a multiple of 3 bytes, it ends without
// padding, and the joined pieces equal the encoding of the whole file. Only the last chunk, 262144
// bytes with one byte left over, is padded.
void BM_Base64Encode_File_ours(benchmark::State &state)
{
    BenchFiles &f = files();
    std::vector<unsigned char> buf(CHUNK);
    // 786432 / 3 * 4 = 1048576 characters, exactly one encoded full chunk.
    std::vector<char> text(CHUNK / 3 * 4);
    for (auto _ : state) {
        int in = open(f.random.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
        ssize_t n;
        while ((n = read(in, buf.data(), buf.size())) > 0) {
            int len = Base64Encode(buf.data(), static_cast<int>(n), text.data(),
                                   static_cast<int>(text.size()));
            if (write(out, text.data(), static_cast<size_t>(len)) != len) state.SkipWithError("write");
        }
        close(in);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

void BM_Base64Encode_File_coreutils(benchmark::State &state)
{
    // -w0 turns off line wrapping, so the tool writes one unbroken line, as our encoder does.
    run(state, "base64 -w0 '" + files().random + "' >/dev/null", BIG);
}

void BM_Base64Decode_File_ours(benchmark::State &state)
{
    BenchFiles &f = files();
    // Reads 1048576 characters at a time, a multiple of 4, so no group is split between two calls
    // of the decoder. The decoded chunk then fits `buf` exactly.
    std::vector<char> text(CHUNK / 3 * 4);
    std::vector<unsigned char> buf(CHUNK);
    for (auto _ : state) {
        int in = open(f.b64.c_str(), O_RDONLY), out = open("/dev/null", O_WRONLY);
        ssize_t n;
        while ((n = read(in, text.data(), text.size())) > 0) {
            int len = Base64Decode(text.data(), static_cast<int>(n), buf.data(),
                                   static_cast<int>(buf.size()));
            if (write(out, buf.data(), static_cast<size_t>(len)) != len) state.SkipWithError("write");
        }
        close(in);
        close(out);
    }
    // Counts the decoded bytes, not the 357913944 characters read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG));
}

void BM_Base64Decode_File_coreutils(benchmark::State &state)
{
    run(state, "base64 -d '" + files().b64 + "' >/dev/null", BIG);
}

// --- compress --------------------------------------------------------------------

void BM_Compress_ours(benchmark::State &state)
{
    // -c writes to standard output and leaves the input file in place for the next iteration.
    run(state, our_compress() + " -c '" + files().text + "' >/dev/null", TEXT);
}

void BM_Compress_ncompress(benchmark::State &state)
{
    run(state, "/usr/bin/compress -c '" + files().text + "' >/dev/null", TEXT);
}

// The compressed file is made before the timed loop and lies in the shared folder, which is
// removed at exit.
void BM_Decompress_ours(benchmark::State &state)
{
    BenchFiles &f = files();
    std::string z = f.dir + "/ours.Z";
    if (system((our_compress() + " -c '" + f.text + "' >'" + z + "'").c_str()) != 0)
        state.SkipWithError("compress failed");
    run(state, our_compress() + " -dc '" + z + "' >/dev/null", TEXT);
}

// Each program decompresses the output of its own compressor, so the two inputs may differ in
// size; the rate is based on the same original text in both cases.
void BM_Decompress_ncompress(benchmark::State &state)
{
    BenchFiles &f = files();
    std::string z = f.dir + "/theirs.Z";
    if (system(("/usr/bin/compress -c '" + f.text + "' >'" + z + "'").c_str()) != 0)
        state.SkipWithError("compress failed");
    run(state, "/usr/bin/compress -dc '" + z + "' >/dev/null", TEXT);
}

}  // namespace

// Wall time is needed because the commands run in child processes, whose CPU time is not counted
// for the benchmark's thread. At least two seconds per case evens out the slow single iterations.
#define CODEC_BENCH(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)

CODEC_BENCH(BM_Sha1_Memory);
CODEC_BENCH(BM_Sha1_File_ours);
CODEC_BENCH(BM_Sha1_File_sha1sum);
CODEC_BENCH(BM_Base64Encode_Memory);
CODEC_BENCH(BM_Base64Encode_File_ours);
CODEC_BENCH(BM_Base64Encode_File_coreutils);
CODEC_BENCH(BM_Base64Decode_Memory);
CODEC_BENCH(BM_Base64Decode_File_ours);
CODEC_BENCH(BM_Base64Decode_File_coreutils);
CODEC_BENCH(BM_Compress_ours);
CODEC_BENCH(BM_Compress_ncompress);
CODEC_BENCH(BM_Decompress_ours);
CODEC_BENCH(BM_Decompress_ncompress);

BENCHMARK_MAIN();
