// The sort program as users run it: the documented key, number and flag
// rules, its messages and exit codes, agreement with the system's sort
// (C locale) on generated inputs without ties, inputs far above the work
// buffer sorted through runs and intermediate merges with no temporary file
// left, merging onto an input, and the clean-up on a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::ProgramResult;

class Sort : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<vse_test::VseRoot>();
        root_->write("lib/user/u/u" + os_user(), "");
        tmp_ = root_->path("sorttmp");
        ASSERT_EQ(sh("mkdir -p '" + tmp_ + "'"), 0);
        work_ = root_->path("work");
        ASSERT_EQ(sh("mkdir -p '" + work_ + "'"), 0);
    }
    static std::string os_user()
    {
        const char *u = getenv("LOGNAME");
        std::string name = u ? u : "";
        FILE *p = popen("id -un", "r");
        char buf[256] = "";
        if (p && fgets(buf, sizeof buf, p)) name = std::string(buf, strcspn(buf, "\n"));
        if (p) pclose(p);
        return name;
    }
    static int sh(const std::string &cmd) { return std::system(cmd.c_str()); }
    ProgramResult sort(const std::vector<std::string> &args, const std::string &input = "")
    {
        // The large inputs take tens of seconds under the sanitizers on a
        // loaded machine: far more time than the default allows.
        return vse_test::run_program("sort", args, input, {{"VSE_SORT", tmp_}}, 300);
    }
    std::string file(const std::string &name, const std::string &data) const
    {
        std::string path = work_ + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The system's sort on a file, in the C locale.
    std::string gnu(const std::string &options, const std::string &path) const
    {
        std::string out = work_ + "/gnu.out";
        std::string cmd = "LC_ALL=C _POSIX2_VERSION=199209 /usr/bin/sort " + options + " '" + path +
                          "' > '" + out + "'";
        EXPECT_EQ(sh(cmd), 0) << cmd;
        return read(out);
    }
    bool temp_dir_empty() const { return sh("test -z \"$(ls -A '" + tmp_ + "')\"") == 0; }
    // The names in the work folder other than the given ones, dot files too.
    std::vector<std::string> strays(const std::set<std::string> &known) const
    {
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(work_)) {
            std::string name = e.path().filename().string();
            if (!known.count(name)) left.push_back(name);
        }
        return left;
    }
    // Starts sort without waiting; its standard error goes to err_path.
    pid_t spawn(const std::vector<std::string> &args, const std::string &err_path) const
    {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            setenv("VSE_SORT", tmp_.c_str(), 1);
            std::string path = vse_test::bin_dir() + "/sort";
            std::vector<char *> argv = {const_cast<char *>("sort")};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    std::unique_ptr<vse_test::VseRoot> root_;
    std::string tmp_, work_;
};

struct Case {
    std::vector<std::string> args;
    const char *input, *output;
};

TEST_F(Sort, DocumentedRules)
{
    const Case cases[] = {
        {{}, "", ""},
        {{}, "b\na\nc", "a\nb\nc\n"},   // the last line gets its line feed
        {{"-n"}, "-10\n10.50\n3\n-0\n10\n-5\n10.5\n1\n", "-10\n-5\n-0\n1\n3\n10\n10.5\n10.50\n"},
        {{"-n"}, "1\nabc\n-1\n", "-1\nabc\n1\n"},
        {{"+1", "-2"}, "x b 2\ny a 1\n", "y a 1\nx b 2\n"},
        {{"-t:", "+1", "-2"}, "x:b:1\ny:a:2\n", "y:a:2\nx:b:1\n"},
        // The key holds its separator: "b:" against "b" + letter decides.
        {{"-t:", "+1", "-2"}, "1:ba:x\n2:b:y\n", "2:b:y\n1:ba:x\n"},
        {{"-r", "+1"}, "a 1\nb 1\nc 2\n", "c 2\nb 1\na 1\n"},
        {{"+1r"}, "a 1\nb 1\nc 2\n", "c 2\na 1\nb 1\n"},
        {{"-d"}, "a-c\nab\n", "ab\na-c\n"},
        {{"-u"}, "b\na\nb\na\n", "a\nb\n"},
        {{"-u", "+1", "-2"}, "x k\ny k\n", "x k\ny k\n"},   // keys equal, whole lines not
        {{"-f"}, "b\nA\na\nC\n", "A\na\nb\nC\n"},
        {{"+2"}, "b\na c\n", "a c\nb\n"},   // a missing field: the line from its start
    };
    for (const Case &c : cases) {
        ProgramResult r = sort(c.args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output) << (c.args.empty() ? "" : c.args[0]);
    }
    // Nothing after a zero byte is lost.
    ProgramResult r = sort({}, std::string("b\0z\na\0y\n", 8));
    EXPECT_EQ(r.out, std::string("a\0y\nb\0z\n", 8));
}

TEST_F(Sort, MessagesAndExitCodes)
{
    const char usage[] = "Usage: sort [-qe error-file] [-funbirdcmt'x'] [+beg_pos[-fnbird]] "
                         "[-end_pos]] [-{o|qo} outfile] [file] ...\n";
    struct ErrorCase {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    std::vector<std::string> many_keys;
    for (int i = 0; i < 128; i++) many_keys.push_back("+" + std::to_string(i));
    const ErrorCase cases[] = {
        {{"-x"}, 1, usage},
        {{"-o"}, 1, usage},
        {{"-t"}, 1, usage},
        {{"-q"}, 1, usage},
        {{"-qx", "f"}, 1, usage},
        {{"+"}, 1, usage},
        {{"+1z"}, 1, usage},
        {many_keys, 4, "Too many fields.\n"},
        {{"+2", "-1"}, 5, "End field is before start field.\n"},
        {{"-o", "/nonexistent/dir/out"}, 6, "Cannot create/nonexistent/dir/out.\n"},
    };
    for (const ErrorCase &c : cases) {
        ProgramResult r = sort(c.args, "x\n");
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }

    std::string x = file("x", "b\na\n");
    ProgramResult r = sort({"-c", x});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Disorder in file " + x + ".\na\n");
    r = sort({"-c", "-u"}, "a\na\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Non uniq line in file stdin.\na\n");
    r = sort({"-c", file("ok", "a\nb\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = sort({"-m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // An input that cannot be opened is reported, the others are sorted.
    r = sort({work_ + "/missing", x});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_EQ(r.err, "Cannot open " + work_ + "/missing.\n");

    std::string o = work_ + "/o";
    r = sort({"-o" + o, x});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read(o), "a\nb\n");
    r = sort({"-qo", o, "-r", x});
    EXPECT_EQ(read(o), "b\na\n");
    r = sort({"-qe", work_ + "/err", "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read(work_ + "/err"), usage);
}

// Unique random words of one length over an alphabet without the
// characters where the two tools' folding differs.
std::vector<std::string> words(std::mt19937 &rng, size_t n, int len, const char *alphabet)
{
    std::set<std::string> seen;
    std::vector<std::string> w;
    size_t k = std::strlen(alphabet);
    while (w.size() < n) {
        std::string s;
        for (int i = 0; i < len; i++) s += alphabet[rng() % k];
        if (seen.insert(s).second) w.push_back(s);
    }
    return w;
}

TEST_F(Sort, AgreesWithTheSystemSort)
{
    std::mt19937 rng(18);
    const char *lower = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> a = words(rng, 3000, 6, lower), b = words(rng, 3000, 4, lower);
    std::string plain, fields, colon, numbers, mixed_case, punct, control;
    for (size_t i = 0; i < a.size(); i++) {
        plain += a[i] + "\n";
        fields += b[i] + " " + a[i] + " " + b[(i * 7) % b.size()] + "\n";
        colon += a[i] + ":" + b[i] + ":" + std::to_string(rng() % 100000) + "\n";
        long v = long(rng() % 2000000) - 1000000;
        numbers += std::to_string(v) + (rng() % 2 ? "." + std::to_string(rng() % 100 + 1) : "") + " " +
                   a[i] + "\n";
        std::string m = a[i];
        for (char &c : m)
            if (c >= 'a' && c <= 'z' && rng() % 2) c = char(c - 32);
        mixed_case += m + "\n";
        std::string p = a[i];
        p.insert(rng() % p.size(), rng() % 2 ? "-" : ".");
        punct += p + "\n";
        std::string q = a[i];
        q.insert(rng() % q.size(), 1, char(1 + rng() % 8));
        control += q + "\n";
    }
    struct Compare {
        const std::string *data;
        std::vector<std::string> mine;
        std::string gnu;
    };
    const Compare cases[] = {
        {&plain, {}, ""},
        {&plain, {"-r"}, "-r"},
        {&fields, {"+1", "-2"}, "+1 -2"},
        {&fields, {"-b", "+2"}, "-b +2"},
        {&fields, {"+0.2", "-0.4"}, "+0.2 -0.4"},
        {&colon, {"-t:", "+1", "-2"}, "-t: +1 -2"},
        {&colon, {"-t:", "+2n"}, "-t: +2n"},
        {&numbers, {"-n"}, "-n"},
        {&numbers, {"-nr"}, "-nr"},
        {&mixed_case, {"-f"}, "-f"},
        {&punct, {"-d"}, "-d"},
        {&control, {"-i"}, "-i"},
    };
    for (const Compare &c : cases) {
        std::string in = file("in", *c.data);
        std::vector<std::string> args = c.mine;
        args.push_back(in);
        ProgramResult r = sort(args);
        ASSERT_EQ(r.status, 0) << c.gnu << r.err;
        EXPECT_TRUE(r.out == gnu(c.gnu, in)) << "options: " << c.gnu;
    }

    // -u on exact duplicates, -m on sorted pieces, -c on sorted input.
    std::string dups = plain + plain.substr(0, plain.size() / 2);
    std::string in = file("dups", dups);
    ProgramResult r = sort({"-u", in});
    EXPECT_TRUE(r.out == gnu("-u", in));
    std::string sorted = gnu("", file("plain", plain));
    std::string piece[3];
    size_t line = 0, start = 0;
    for (size_t p = sorted.find('\n'); p != std::string::npos; p = sorted.find('\n', start = p + 1))
        piece[line++ % 3] += sorted.substr(start, p + 1 - start);
    std::vector<std::string> margs = {"-m"};
    for (int i = 0; i < 3; i++) margs.push_back(file("piece" + std::to_string(i), piece[i]));
    r = sort(margs);
    EXPECT_TRUE(r.out == sorted);
    r = sort({"-c", file("sorted", sorted)});
    EXPECT_EQ(r.status, 0);
}

// The order of characters without a locale: a 0x9B and its three
// followers are one character above every one-byte character, a 0x9B with
// fewer than three bytes behind it in its line is a byte of its own, a line
// that is the start of another comes first.
bool char_order_less(const std::string &a, const std::string &b)
{
    auto at = [](const std::string &s, size_t i, size_t *n) -> uint64_t {
        if (i >= s.size()) {
            *n = 0;
            return 0;   // the end: below every character
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x9B && s.size() - i >= 4) {
            *n = 4;
            return 0x100000000ull | uint64_t(c) << 24 | uint64_t(static_cast<unsigned char>(s[i + 1])) << 16 |
                   uint64_t(static_cast<unsigned char>(s[i + 2])) << 8 | static_cast<unsigned char>(s[i + 3]);
        }
        *n = 1;
        return uint64_t(c) + 1;
    };
    for (size_t i = 0, j = 0;;) {
        size_t n, m;
        uint64_t x = at(a, i, &n), y = at(b, j, &m);
        if (x != y || n == 0) return x < y;
        i += n;
        j += m;
    }
}

// Random lines with shared starts, four-byte characters, cut-off lead
// bytes, zero bytes and duplicates, far above the work buffer: the default
// order, -r and -u give the reference order of the characters (and the
// system's sort where no 0x9B is in the text), -c accepts the result, and
// -o onto the input leaves the sorted text in it.
TEST_F(Sort, ByteOrderAgreesWithTheReference)
{
    const std::string alphabet[] = {"a", "b", "z", " ", "-", "0", "\x9c", "\xff", "\x01", std::string(1, '\0'),
                                    "\x9b", "\x9b\x01\x02\x03", "\x9b\x0a\x01\xb1", "abcdefgh"};
    for (unsigned seed = 1; seed <= 2; seed++) {
        std::mt19937 rng(seed);
        bool leads = seed == 2;
        size_t letters = leads ? std::size(alphabet) : 10;
        std::vector<std::string> starts;
        for (int i = 0; i < 30; i++) {
            std::string s;
            for (int n = int(rng() % 12); n > 0; n--) s += alphabet[rng() % letters];
            starts.push_back(s);
        }
        std::vector<std::string> lines;
        size_t bytes = 0;
        while (bytes < 1500000) {
            std::string l = starts[rng() % starts.size()];
            l.resize(std::min(l.size(), size_t(rng() % 14)));
            for (int n = int(rng() % 20); n > 0; n--) l += alphabet[rng() % letters];
            if (rng() % 10 == 0 && !lines.empty()) l = lines[rng() % lines.size()];
            // A line feed inside a four-byte character would cut the line.
            for (size_t p; (p = l.find('\n')) != std::string::npos;) l.erase(p, 1);
            bytes += l.size() + 1;
            lines.push_back(l);
        }
        std::string text;
        for (const std::string &l : lines) text += l + "\n";
        std::string in = file("bytes", text);
        std::vector<std::string> want = lines;
        std::sort(want.begin(), want.end(), char_order_less);
        auto joined = [](const std::vector<std::string> &v) {
            std::string t;
            for (const std::string &l : v) t += l + "\n";
            return t;
        };
        std::vector<std::string> uniq = want;
        uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
        std::vector<std::string> reversed(want.rbegin(), want.rend());

        ProgramResult r = sort({in});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == joined(want)) << "seed " << seed;
        if (!leads) {
            EXPECT_TRUE(r.out == gnu("", in));
        }
        r = sort({"-r", in});
        EXPECT_TRUE(r.out == joined(reversed)) << "seed " << seed;
        r = sort({"-u", in});
        EXPECT_TRUE(r.out == joined(uniq)) << "seed " << seed;
        if (!leads) {
            EXPECT_TRUE(r.out == gnu("-u", in));
        }
        std::string sorted = file("sorted", joined(want));
        r = sort({"-c", sorted});
        EXPECT_EQ(r.err, "") << "seed " << seed;
        r = sort({"-o", in, in});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read(in) == joined(want)) << "seed " << seed;
        EXPECT_TRUE(temp_dir_empty());
    }
}

TEST_F(Sort, LargeInputsThroughRunsAndIntermediateMerges)
{
    // About 12 MiB: more than 17 runs of the 512 KiB work buffer, so that
    // intermediate merge files are needed.
    std::mt19937 rng(7);
    std::vector<std::string> w = words(rng, 400000, 24, "abcdefghijklmnopqrstuvwxyz");
    std::string text;
    for (const std::string &s : w) text += s + " " + std::to_string(rng() % 1000) + "\n";
    text += "zzzz without line feed";
    std::string in = file("big", text);
    ProgramResult r = sort({in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == gnu("", in));
    EXPECT_TRUE(temp_dir_empty());

    std::string o = work_ + "/big.out";
    r = sort({"-r", "+1n", "-o", o, in});
    ASSERT_EQ(r.status, 0) << r.err;
    // Global flags join every key here; the system's sort gives them only to
    // keys without flags of their own, so its key says r itself.
    EXPECT_TRUE(read(o) == gnu("-r +1nr", in));
    EXPECT_TRUE(temp_dir_empty());

    // A single line longer than the work buffer.
    std::string longline(3 * 512 * 1024, 'q');
    r = sort({}, "b\n" + longline + "\na\n");
    EXPECT_TRUE(r.out == "a\nb\n" + longline + "\n");
}

TEST_F(Sort, ManyInputsAndMergeOntoAnInput)
{
    std::vector<std::string> args = {"-m"};
    std::string want;
    for (int i = 0; i < 600; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "m%04d", i);
        args.push_back(file(name, std::string(name) + "\n"));
        want += std::string(name) + "\n";
    }
    ProgramResult r = sort(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == want);
    EXPECT_TRUE(temp_dir_empty());

    std::string a = file("a", "a\nc\ne\n"), b = file("b", "b\nd\n");
    r = sort({"-m", "-o", a, a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(a), "a\nb\nc\nd\ne\n");
    EXPECT_NE(sh("ls '" + work_ + "' | grep -q srt"), 0);   // no temporary left beside it
}

TEST_F(Sort, SignalRemovesTemporaryFiles)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("VSE_SORT", tmp_.c_str(), 1);
        std::string path = vse_test::bin_dir() + "/sort";
        execl(path.c_str(), "sort", (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    std::string chunk(4096, 'x');
    chunk.back() = '\n';
    // Three runs' worth, then wait until the runs exist.
    for (int i = 0; i < 3 * 130; i++) ASSERT_EQ(write(in[1], chunk.data(), chunk.size()), ssize_t(chunk.size()));
    for (int i = 0; i < 200 && temp_dir_empty(); i++) usleep(10000);
    EXPECT_FALSE(temp_dir_empty());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(temp_dir_empty());
}

// What the comparison sees of a line under -d (dictionary characters) or -i
// (printable ones), folded with -f.
std::string kept(const std::string &line, char mode, bool fold)
{
    std::string k;
    for (unsigned char c : line) {
        bool keep = mode == 'd' ? (std::isalnum(c) || c == ' ' || c == '\t') : (c >= 0x20 && c < 0x7f);
        if (keep) k += char(fold ? std::tolower(c) : c);
    }
    return k;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', start = p + 1))
        v.push_back(text.substr(start, p - start));
    return v;
}

TEST_F(Sort, IgnoredCharactersAreSkippedOnBothSides)
{
    // Lines that differ only in ignored characters are equal from either
    // side: they stand in order both ways round and -u keeps one of them.
    ProgramResult r = sort({"-du"}, "a-\na+\na-\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(sort({"-iu"}, "a\x01\na\x02\na\x01\n").out.size(), 3u);
    for (const char *in : {"a+\na-\n", "a-\na+\n", "a\na-\n", "a-\na\n"}) {
        r = sort({"-c", "-d"}, in);
        EXPECT_EQ(r.status, 0) << in;
        EXPECT_EQ(r.err, "") << in;
        r = sort({"-c", "-du"}, in);
        EXPECT_EQ(r.err, "Non uniq line in file stdin.\n" + lines_of(in)[1] + "\n") << in;
    }

    // Random lines full of ties against the system's sort: the sequence of
    // what both outputs compare by is the same, and no line is lost or made.
    struct Mode {
        std::vector<std::string> args;
        const char *gnu, *alphabet;
        char mode;
        bool fold, uniq;
    };
    const Mode modes[] = {
        {{"-d"}, "-d", "ab-+. ", 'd', false, false},
        {{"-du"}, "-du", "ab-+. ", 'd', false, true},
        {{"-i"}, "-i", "ab\x01\x02\x7f\t", 'i', false, false},
        {{"-iu"}, "-iu", "ab\x01\x02\x7f\t", 'i', false, true},
        {{"-dfu"}, "-dfu", "aAbB-+ ", 'd', true, true},
    };
    for (unsigned seed = 1; seed <= 3; seed++) {
        std::mt19937 rng(seed);
        for (const Mode &m : modes) {
            SCOPED_TRACE(std::string(m.gnu) + " seed " + std::to_string(seed));
            std::string text;
            size_t k = std::strlen(m.alphabet);
            for (int i = 0; i < 3000; i++) {
                std::string line;
                for (int n = 1 + int(rng() % 6); n > 0; n--) line += m.alphabet[rng() % k];
                text += line + "\n";
            }
            std::string in = file("ties", text);
            std::vector<std::string> args = m.args;
            args.push_back(in);
            r = sort(args);
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::string> mine = lines_of(r.out), theirs = lines_of(gnu(m.gnu, in));
            std::vector<std::string> mine_kept, theirs_kept;
            for (const std::string &l : mine) mine_kept.push_back(kept(l, m.mode, m.fold));
            for (const std::string &l : theirs) theirs_kept.push_back(kept(l, m.mode, m.fold));
            EXPECT_TRUE(mine_kept == theirs_kept) << mine.size() << " lines against " << theirs.size();
            std::vector<std::string> input = lines_of(text);
            if (!m.uniq) {
                std::sort(mine.begin(), mine.end());
                std::sort(input.begin(), input.end());
                EXPECT_TRUE(mine == input);
            } else {
                std::set<std::string> known(input.begin(), input.end());
                for (const std::string &l : mine) EXPECT_TRUE(known.count(l)) << l;
                if (m.mode == 'd' && !m.fold) {
                    // Merging sorted pieces drops the same ties.
                    std::string sorted = gnu("-d", in), piece[3];
                    std::vector<std::string> all = lines_of(sorted);
                    for (size_t i = 0; i < all.size(); i++) piece[i % 3] += all[i] + "\n";
                    std::vector<std::string> margs = {"-m", "-du"};
                    for (int i = 0; i < 3; i++) margs.push_back(file("piece" + std::to_string(i), piece[i]));
                    std::vector<std::string> merged;
                    for (const std::string &l : lines_of(sort(margs).out)) merged.push_back(kept(l, 'd', false));
                    EXPECT_TRUE(merged == theirs_kept);
                }
            }
        }
    }
}

TEST_F(Sort, OutputOntoAnInputKeepsItsModeOwnerAndLinks)
{
    struct stat st;
    std::string q = file("q", "b\nd\n");
    for (bool merge : {true, false}) {
        SCOPED_TRACE(merge ? "-m" : "sorting");
        std::string p = file("p", "a\nc\ne\n");
        ASSERT_EQ(chmod(p.c_str(), 0600), 0);
        std::vector<std::string> args = {"-o", p, p, q};
        if (merge) args.insert(args.begin(), "-m");
        ProgramResult r = sort(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read(p), "a\nb\nc\nd\ne\n");
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    // A file with a second link is written through: both names see the output.
    std::string h = file("h", "c\na\nb\n"), h2 = work_ + "/h2";
    ASSERT_EQ(link(h.c_str(), h2.c_str()), 0);
    ASSERT_EQ(stat(h.c_str(), &st), 0);
    ino_t inode = st.st_ino;
    EXPECT_EQ(sort({"-o", h, h}).status, 0);
    EXPECT_EQ(read(h2), "a\nb\nc\n");
    ASSERT_EQ(stat(h.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_nlink, 2u);

    // A symbolic link named by -o stays a link; the file it names gets the output.
    std::string t = file("t", "z\ny\n"), l = work_ + "/l";
    ASSERT_EQ(symlink("t", l.c_str()), 0);
    EXPECT_EQ(sort({"-m", "-o", l, l, q}).status, 0);
    ASSERT_EQ(lstat(l.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read(t), "b\nd\nz\ny\n");

    // Standard input read from the output file.
    std::string s = file("s", "2\n1\n");
    EXPECT_EQ(sh("VSE_SORT='" + tmp_ + "' '" + vse_test::bin_dir() + "/sort' -o '" + s + "' < '" + s + "'"), 0);
    EXPECT_EQ(read(s), "1\n2\n");

    // Another user's file keeps its owner and group.
    if (geteuid() == 0) {
        std::string o = file("o", "b\na\n");
        ASSERT_EQ(chown(o.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(o.c_str(), 0640), 0);
        EXPECT_EQ(sort({"-o", o, o}).status, 0);
        ASSERT_EQ(stat(o.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read(o), "a\nb\n");
    }
    EXPECT_TRUE(strays({"p", "q", "h", "h2", "t", "l", "s", "o"}).empty());
    EXPECT_TRUE(temp_dir_empty());
}

// An interrupt in the middle of a large sort or merge onto one of its
// inputs leaves the input whole: as it was, or (when the signal came while
// the output was being copied into a linked file) the complete output.
TEST_F(Sort, InterruptedOutputOntoAnInputLeavesItWhole)
{
    std::mt19937 rng(78);
    std::vector<std::string> w = words(rng, 400000, 24, "abcdefghijklmnopqrstuvwxyz");
    std::string text, half[2];
    for (size_t i = 0; i < w.size(); i++) text += w[i] + "\n";
    std::string big = file("big", text);
    const std::string sorted = gnu("", big);
    std::vector<std::string> all = lines_of(sorted);
    for (size_t i = 0; i < all.size(); i++) half[i % 2] += all[i] + "\n";

    struct Run {
        const char *name;
        bool merge, linked, at_target;   // at_target: wait for the target to change
    };
    const Run runs[] = {
        {"sort", false, false, false},
        {"merge", true, false, false},
        {"sort into a linked file", false, true, false},
        {"copy into a linked file", false, true, true},
    };
    int interrupted = 0;
    for (const Run &run : runs) {
        SCOPED_TRACE(run.name);
        std::string target = file("target", run.merge ? half[0] : text);
        std::string other = file("other", half[1]);
        std::string link_name = work_ + "/target2";
        unlink(link_name.c_str());
        if (run.linked) ASSERT_EQ(link(target.c_str(), link_name.c_str()), 0);
        const std::string before = read(target), after = sorted;
        struct stat st0;
        ASSERT_EQ(stat(target.c_str(), &st0), 0);

        std::vector<std::string> args = {"-o", target, target};
        if (run.merge) args = {"-m", "-o", target, target, other};
        std::string err = root_->path("sort.err");
        pid_t pid = spawn(args, err);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool killed = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            ASSERT_GE(done, 0);
            if (done == pid) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            bool grown = false;
            struct stat st;
            if (stat(target.c_str(), &st) == 0 &&
                (st.st_size != st0.st_size || st.st_mtim.tv_nsec != st0.st_mtim.tv_nsec ||
                 st.st_mtim.tv_sec != st0.st_mtim.tv_sec || st.st_ino != st0.st_ino))
                grown = true;
            if (!run.at_target)
                for (const std::string &n : strays({"target", "target2", "other", "big", "gnu.out"}))
                    if (stat((work_ + "/" + n).c_str(), &st) == 0 && st.st_size > 0) grown = true;
            if (grown && !killed) {
                kill(pid, SIGINT);
                killed = true;
            }
            usleep(200);
        }
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3) {
            interrupted++;
            EXPECT_EQ(read(err), "The process is aborted.\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << read(err);
        }
        std::string now = read(target);
        EXPECT_TRUE(now == before || now == after) << now.size() << " bytes; " << before.size() << " before";
        if (run.linked) EXPECT_TRUE(read(link_name) == now);
        EXPECT_TRUE(strays({"target", "target2", "other", "big", "gnu.out"}).empty());
        EXPECT_TRUE(temp_dir_empty());
    }
    EXPECT_GT(interrupted, 0);
}

}  // namespace
