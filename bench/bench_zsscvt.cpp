// zsscvt against iconv on generated text (32 MiB each, or the MiB in
// BENCH_ZSSCVT_MB): EUC-JP text (JIS X 0208 characters, half-width kana,
// ASCII words) to ZSS against iconv from EUC-JP to UTF-8 and to its wide
// characters, the ZSS text back to EUC-JP against iconv from the UTF-8 and
// the wide form, and Latin-1 text to ZSS against iconv from ISO-8859-1 to
// UTF-8 and to ISO-8859-1 itself. Each side reads its file and writes to
// /dev/null; they run one after the other, round by round (BENCH_ROUNDS,
// 5), and the medians are compared: zsscvt's time over the peer's, with the
// peak resident size of each program (getrusage of the child).
//
// The installation root is a copy of the build's text-system data. Run by
// hand: build/bench/bench_zsscvt.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_cmd.h"
#include "bench/bench_run.h"

namespace fs = std::filesystem;

namespace {

struct Child {
    double seconds = 0;
    long max_rss_kb = 0;
    bool ok = false;
};

// argv with stdin from `in` and stdout to /dev/null, its time and peak RSS.
Child run_child(const std::vector<std::string> &argv, const std::string &in, const std::string &vse)
{
    Child c;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return c;
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY), null = open("/dev/null", O_RDWR);
        dup2(i, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("VSE", vse.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru = {};
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR) return c;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.max_rss_kb = ru.ru_maxrss;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

struct Peer {
    std::vector<std::string> argv;
    std::string input;
};

struct Case {
    const char *name;
    std::vector<std::string> ours;
    std::string input;
    std::vector<Peer> peers;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string build = fs::path(bench_self_dir()).parent_path().string();
    std::string zsscvt = build + "/bin/zsscvt", iconv = find_on_path("iconv");
    if (access(zsscvt.c_str(), X_OK) != 0 || iconv.empty()) {
        fprintf(stderr, "needs %s (target zsscvt, zss_installation_data) and iconv on PATH\n", zsscvt.c_str());
        return 1;
    }
    const char *mb = getenv("BENCH_ZSSCVT_MB");
    size_t want = size_t(mb ? atol(mb) : 32) << 20;

    char tmpl[] = "/tmp/bench_zsscvt.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string d = tmpl, vse = d + "/root";
    std::error_code ec;
    fs::create_directories(vse + "/lib/user/u", ec);
    fs::copy(build + "/share/zss/lib", vse + "/lib", fs::copy_options::recursive, ec);
    std::string user = "root";
    if (struct passwd *pw = getpwuid(getuid())) user = pw->pw_name;
    write_file(vse + "/lib/user/u/u" + user, "locale: ja_JP\n");

    // EUC-JP: runs of hiragana, kanji and katakana, half-width kana and
    // ASCII words, in lines of 10 to 120 characters.
    {
        std::mt19937_64 rng(81);
        std::ofstream f(d + "/eucjp", std::ios::binary);
        std::string line;
        for (size_t n = 0; n < want; n += line.size()) {
            line.clear();
            for (int i = 0, len = 10 + int(rng() % 110); i < len; i++) {
                switch (rng() % 6) {
                case 0: line += char(0xA4), line += char(0xA1 + rng() % 83); break;           // hiragana
                case 1: line += char(0xB0 + rng() % 30), line += char(0xA1 + rng() % 94); break;   // kanji
                case 2: line += char(0xA5), line += char(0xA1 + rng() % 86); break;           // katakana
                case 3: line += char(0x8E), line += char(0xB1 + rng() % 40); break;           // half-width
                default: line += char('a' + rng() % 26); break;
                }
            }
            line += '\n';
            f << line;
        }
    }
    {
        std::mt19937_64 rng(82);
        std::ofstream f(d + "/latin1", std::ios::binary);
        std::string line;
        for (size_t n = 0; n < want; n += line.size()) {
            line.clear();
            for (int i = 0, len = 10 + int(rng() % 110); i < len; i++) {
                unsigned c = rng() % 8 == 0 ? 0xC0 + unsigned(rng() % 64) : 0x20 + unsigned(rng() % 95);
                line += char(c);
            }
            line += '\n';
            f << line;
        }
    }
    // The ZSS form of the EUC-JP text, and its UTF-8 and wide forms for the peers.
    if (!run_child({zsscvt, "-l", "ja_JP", "-O", d + "/zss"}, d + "/eucjp", vse).ok ||
        !ok(run({"/bin/sh", "-c", iconv + " -f EUC-JP -t UTF-8 < " + d + "/eucjp > " + d + "/utf8"}, d)) ||
        !ok(run({"/bin/sh", "-c", iconv + " -f EUC-JP -t WCHAR_T < " + d + "/eucjp > " + d + "/wide"}, d))) {
        fprintf(stderr, "preparing the inputs failed\n");
        fs::remove_all(d, ec);
        return 1;
    }

    const Case cases[] = {
        {"EUC-JP to ZSS",
         {zsscvt, "-l", "ja_JP"},
         d + "/eucjp",
         {{{iconv, "-f", "EUC-JP", "-t", "UTF-8"}, d + "/eucjp"}, {{iconv, "-f", "EUC-JP", "-t", "WCHAR_T"}, d + "/eucjp"}}},
        {"ZSS to EUC-JP",
         {zsscvt, "-o", "-l", "ja_JP"},
         d + "/zss",
         {{{iconv, "-f", "UTF-8", "-t", "EUC-JP"}, d + "/utf8"}, {{iconv, "-f", "WCHAR_T", "-t", "EUC-JP"}, d + "/wide"}}},
        {"ISO-8859-1 to ZSS",
         {zsscvt, "-l", "de_DE"},
         d + "/latin1",
         {{{iconv, "-f", "ISO-8859-1", "-t", "UTF-8"}, d + "/latin1"},
          {{iconv, "-f", "ISO-8859-1", "-t", "ISO-8859-1"}, d + "/latin1"}}},
    };
    const char *r = getenv("BENCH_ROUNDS");
    int rounds = r ? atoi(r) : 5;
    bool failed = false;
    printf("%zu MiB inputs, medians of %d alternated rounds\n", want >> 20, rounds);
    for (const Case &c : cases) {
        // Round by round: zsscvt, then each peer.
        std::vector<std::vector<double>> t(c.peers.size() + 1);
        std::vector<long> rss(c.peers.size() + 1, 0);
        for (int k = 0; k < rounds && !failed; k++)
            for (size_t w = 0; w <= c.peers.size(); w++) {
                Child ch = w == 0 ? run_child(c.ours, c.input, vse) : run_child(c.peers[w - 1].argv, c.peers[w - 1].input, vse);
                if (!ch.ok) {
                    fprintf(stderr, "%s: %s failed\n", c.name, w ? "iconv" : "zsscvt");
                    failed = true;
                    break;
                }
                t[w].push_back(ch.seconds);
                rss[w] = std::max(rss[w], ch.max_rss_kb);
            }
        if (failed) break;
        for (auto &v : t) std::sort(v.begin(), v.end());
        double ours = t[0][size_t(rounds / 2)];
        printf("%s: zsscvt %.3f s, peak resident %ld KiB\n", c.name, ours, rss[0]);
        for (size_t w = 1; w <= c.peers.size(); w++) {
            const auto &a = c.peers[w - 1].argv;
            double peer = t[w][size_t(rounds / 2)];
            printf("  iconv %s to %s: %.3f s, peak resident %ld KiB; zsscvt takes %.2fx its time\n", a[2].c_str(),
                   a[4].c_str(), peer, rss[w], ours / peer);
        }
    }
    fs::remove_all(d, ec);
    return failed ? 1 : 0;
}
