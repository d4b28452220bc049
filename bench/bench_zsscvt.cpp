// zsscvt against iconv on generated text (32 MiB each, or the MiB in
// BENCH_ZSSCVT_MB): EUC-JP text (JIS X 0208 characters, half-width kana,
// ASCII words) to ZSS against iconv from EUC-JP to UTF-8, the ZSS text back
// to EUC-JP against iconv from UTF-8 to EUC-JP, and Latin-1 text to ZSS
// against iconv from ISO-8859-1 to UTF-8. Both sides read the same file and
// write to /dev/null; they run one after the other, round by round, and the
// median ratio is printed (above 1: zsscvt is faster), with the peak
// resident size of each program (getrusage of the child).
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

struct Case {
    const char *name;
    std::vector<std::string> ours, peer;
    std::string input;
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
    // The ZSS form of the EUC-JP text, and its UTF-8 form for the peer.
    if (!run_child({zsscvt, "-l", "ja_JP", "-O", d + "/zss"}, d + "/eucjp", vse).ok ||
        !ok(run({"/bin/sh", "-c", iconv + " -f EUC-JP -t UTF-8 < " + d + "/eucjp > " + d + "/utf8"}, d))) {
        fprintf(stderr, "preparing the inputs failed\n");
        fs::remove_all(d, ec);
        return 1;
    }

    const Case cases[] = {
        {"EUC-JP to ZSS / iconv EUC-JP to UTF-8", {zsscvt, "-l", "ja_JP"}, {iconv, "-f", "EUC-JP", "-t", "UTF-8"},
         d + "/eucjp"},
        {"ZSS to EUC-JP / iconv UTF-8 to EUC-JP", {zsscvt, "-o", "-l", "ja_JP"},
         {iconv, "-f", "UTF-8", "-t", "EUC-JP"}, d + "/zss"},
        {"Latin-1 to ZSS / iconv ISO-8859-1 to UTF-8", {zsscvt, "-l", "de_DE"},
         {iconv, "-f", "ISO-8859-1", "-t", "UTF-8"}, d + "/latin1"},
    };
    const char *r = getenv("BENCH_ROUNDS");
    int rounds = r ? atoi(r) : 5;
    bool failed = false;
    printf("%zu MiB inputs, %d alternated rounds\n", want >> 20, rounds);
    for (const Case &c : cases) {
        // The peer's input for the ZSS case is the same text as UTF-8.
        std::string peer_in = c.input == d + "/zss" ? d + "/utf8" : c.input;
        std::vector<double> t[2];
        long rss[2] = {0, 0};
        for (int k = 0; k < rounds && !failed; k++)
            for (int w = 0; w < 2; w++) {
                Child ch = w ? run_child(c.ours, c.input, vse) : run_child(c.peer, peer_in, vse);
                if (!ch.ok) {
                    fprintf(stderr, "%s: %s failed\n", c.name, w ? "zsscvt" : "iconv");
                    failed = true;
                    break;
                }
                t[w].push_back(ch.seconds);
                rss[w] = std::max(rss[w], ch.max_rss_kb);
            }
        if (failed) break;
        for (auto &v : t) std::sort(v.begin(), v.end());
        double peer = t[0][size_t(rounds / 2)], ours = t[1][size_t(rounds / 2)];
        printf("%-44s zsscvt %.3f s (%ld KiB peak), iconv %.3f s (%ld KiB peak): zsscvt takes %.2fx iconv's time\n",
               c.name, ours, rss[1], peer, rss[0], ours / peer);
    }
    fs::remove_all(d, ec);
    return failed ? 1 : 0;
}
