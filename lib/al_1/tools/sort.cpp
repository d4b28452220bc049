// sort: sorts, merges or checks text files line by line, by whole lines or
// by keys (fields and character positions), as text in the collation order
// of the user's locale, as numbers, reversed, folded, or with blanks,
// non-printable or non-dictionary characters ignored.
//
// Input that does not fit into the work buffer is sorted in runs written to
// temporary files, which are merged sixteen at a time. A line is a byte
// string up to its line feed: zero bytes are data, a last line without line
// feed is written with one, and no line is too long. Invariants: every
// temporary file is created exclusively (0600) and removed after its merge,
// on every exit and on the interrupt, terminate and quit signals; an output
// file that is also an input is replaced only by the complete output, with
// its owner, mode and links kept.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_collate.h"
#include "lib/mb/zss_locale.h"

namespace {

// ------------------------------------------------------------------ keys

struct SortKey {
    int begin_field = 0, begin_offset = 0;
    int end_field = -1, end_offset = 0;   // end_field -1: to the end of the line
    bool reverse = false, blanks = false, dictionary = false, fold = false, printable = false,
         numeric = false;
};

constexpr int SORT_MAX_KEYS = 128;
SortKey fields[SORT_MAX_KEYS];   // 0: the global flags and the whole line
int field_cnt;

enum : unsigned char {
    C_DICT = 0x01, C_PRINT = 0x02, C_BLANK = 0x04, C_DIGIT = 0x08, C_UPPER = 0x10,
};

// Character classes of the one-byte characters.
constexpr struct ClassTable {
    unsigned char c[256];
    constexpr ClassTable() : c()
    {
        auto set = [this](int from, int to, unsigned char v) {
            for (int i = from; i <= to; i++) c[i] = v;
        };
        set(0x09, 0x09, 0x05);
        set(0x20, 0x20, 0x07);
        set(0x9F, 0x9F, 0x07);
        set(0x30, 0x39, 0x0B);
        set(0x41, 0x5A, 0x13);
        set(0xBF, 0xD5, 0x13);
        set(0xD7, 0xDD, 0x13);
        set(0x61, 0x7A, 0x03);
        set(0xDE, 0xF5, 0x03);
        set(0xF7, 0xFE, 0x03);
        set(0x21, 0x2F, 0x02);
        set(0x3A, 0x40, 0x02);
        set(0x5B, 0x60, 0x02);
        set(0x7B, 0x7E, 0x02);
        set(0xA0, 0xBE, 0x02);
        set(0xD6, 0xD6, 0x02);
        set(0xF6, 0xF6, 0x02);
    }
} table;

inline unsigned char cls(const char *p) { return table.c[static_cast<unsigned char>(*p)]; }

// A line without its line feed.
struct Line {
    const char *p;
    size_t len;
};

char separator;   // 0: fields separated by blanks

// ------------------------------------------------------------- comparison

constexpr ZssWideChar SORT_END = 0xFFFFFFFF;   // no character: the end of the span
constexpr unsigned char ZSS_LEAD = 0x9B;

// The character at p (span end e) and its byte count.
inline ZssWideChar char_at(const char *p, const char *e, int *n)
{
    if (p >= e) {
        *n = 0;
        return SORT_END;
    }
    auto b = static_cast<unsigned char>(*p);
    if (b == ZSS_LEAD && e - p >= 4) {
        *n = 4;
        return 0x9B000000u | uint32_t(static_cast<unsigned char>(p[1])) << 16 |
               uint32_t(static_cast<unsigned char>(p[2])) << 8 | static_cast<unsigned char>(p[3]);
    }
    *n = 1;
    return b;
}

bool ignored(const char *p, const char *e, const SortKey &k)
{
    if (p >= e || static_cast<unsigned char>(*p) == ZSS_LEAD)
        return false;
    if (k.printable && !(cls(p) & C_PRINT))
        return true;
    if (k.dictionary && !(cls(p) & C_DICT))
        return true;
    return false;
}

// Two characters in collation order: the locale's when one was loaded,
// else the order of their codes (the bytes).
int byte_charcmp(ZssWideChar a, ZssWideChar b) { return a < b ? -1 : (a > b ? 1 : 0); }
int (*char_cmp)(ZssWideChar, ZssWideChar) = byte_charcmp;

// Numeric comparison; whole is false for the digits after a decimal point.
int digits(const char *a, const char *ae, const char *b, const char *be, bool whole)
{
    auto at = [](const char *p, const char *e) -> int { return p < e ? static_cast<unsigned char>(*p) : -1; };
    auto is_digit = [&](const char *p, const char *e) { return p < e && (cls(p) & C_DIGIT); };
    bool neg_a = false, neg_b = false;
    if (whole) {
        while (a < ae && (cls(a) & C_BLANK)) a++;
        while (b < be && (cls(b) & C_BLANK)) b++;
        if (at(a, ae) == '-' || at(a, ae) == '+') neg_a = *a++ == '-';
        if (at(b, be) == '-' || at(b, be) == '+') neg_b = *b++ == '-';
        if (neg_a != neg_b)
            return neg_a ? -1 : 1;
        while (at(a, ae) == '0') a++;
        while (at(b, be) == '0') b++;
    } else {
        if (at(a, ae) == '-' || at(a, ae) == '+') a++;
        if (at(b, be) == '-' || at(b, be) == '+') b++;
    }
    while (is_digit(a, ae) && is_digit(b, be) && *a == *b) {
        a++;
        b++;
    }
    int r;
    bool da = is_digit(a, ae), db = is_digit(b, be);
    if (at(a, ae) == '.' && at(b, be) == '.') {
        r = digits(a + 1, ae, b + 1, be, false);
    } else if (at(a, ae) == '.') {
        r = db ? -1 : 1;
    } else if (at(b, be) == '.') {
        r = da ? 1 : -1;
    } else if (da && db) {
        if (!whole) {
            r = *a - *b;
        } else {
            const char *ra = a, *rb = b;
            while (is_digit(ra, ae)) ra++;
            while (is_digit(rb, be)) rb++;
            long la = ra - a, lb = rb - b;
            r = la != lb ? (la < lb ? -1 : 1) : *a - *b;
        }
    } else if (da) {
        r = 1;
    } else if (db) {
        r = -1;
    } else {
        r = 0;
    }
    return whole && neg_a && neg_b ? -r : r;
}

int CompareField(const char *a, const char *ae, const char *b, const char *be, const SortKey &k)
{
    if (k.blanks) {
        while (a < ae && (cls(a) & C_BLANK)) a++;
        while (b < be && (cls(b) & C_BLANK)) b++;
    }
    if (k.numeric)
        return digits(a, ae, b, be, true);

    // Equal bytes are equal characters whatever the flags: a common prefix
    // without four-byte characters is passed over at once.
    {
        size_t n = size_t(ae - a) < size_t(be - b) ? size_t(ae - a) : size_t(be - b);
        size_t i = 0;
        bool lead = false;
        while (i < n && a[i] == b[i]) {
            lead |= static_cast<unsigned char>(a[i]) == ZSS_LEAD;
            i++;
        }
        if (!lead) {
            a += i;
            b += i;
        }
    }
    const bool skipping = k.printable || k.dictionary;
    int na, nb;
    ZssWideChar ca = char_at(a, ae, &na), cb = char_at(b, be, &nb);
    for (;;) {
        // Ignored characters are passed over on both sides before the two
        // current characters meet: skipping one side first would let a line
        // whose tail is all ignored compare below the other whichever side
        // it stands on, and equal lines would neither meet nor merge.
        if (skipping) {
            while (ignored(a, ae, k)) {
                a += na;
                ca = char_at(a, ae, &na);
            }
            while (ignored(b, be, k)) {
                b += nb;
                cb = char_at(b, be, &nb);
            }
        }
        if (ca == cb || (ca != SORT_END && cb != SORT_END && char_cmp(ca, cb) == 0)) {
            if (ca == SORT_END)
                return 0;
            a += na;
            b += nb;
            ca = char_at(a, ae, &na);
            cb = char_at(b, be, &nb);
            continue;
        }
        if (ca == SORT_END)
            return -1;
        if (cb == SORT_END)
            return 1;
        if (k.fold) {
            ZssWideChar fa = na == 1 && (cls(a) & C_UPPER) ? ZSSwc_tolower(ca) : ca;
            ZssWideChar fb = nb == 1 && (cls(b) & C_UPPER) ? ZSSwc_tolower(cb) : cb;
            int r = fa == fb ? 0 : char_cmp(fa, fb);
            if (r == 0) {
                a += na;
                b += nb;
                ca = char_at(a, ae, &na);
                cb = char_at(b, be, &nb);
                continue;
            }
            return r;
        }
        return char_cmp(ca, cb);
    }
}

// Skip n fields from p; false when the line ended before they were all
// passed. With a separator a field ends with the separator byte; without
// one it is a run of non-blanks followed by a run of blanks.
bool skip_sep(const char *&p, const char *e, int n)
{
    for (int i = 0; i < n; i++) {
        if (p >= e)
            return false;
        const void *s = std::memchr(p, separator, size_t(e - p));
        p = s ? static_cast<const char *>(s) + 1 : e;
    }
    return true;
}

bool skip_blanks(const char *&p, const char *e, int n)
{
    for (int i = 0; i < n; i++) {
        if (p >= e)
            return false;
        while (p < e && !(cls(p) & C_BLANK)) p++;
        while (p < e && (cls(p) & C_BLANK)) p++;
    }
    return true;
}

bool (*skip_fields)(const char *&p, const char *e, int n) = skip_blanks;

void key_span(const Line &l, const SortKey &k, const char **start, const char **end)
{
    const char *e = l.p + l.len;
    const char *s = l.p;
    if (!skip_fields(s, e, k.begin_field))
        s = l.p;
    const char *t = e;
    if (k.end_field >= 0) {
        t = s;
        if (!skip_fields(t, e, k.end_field - k.begin_field))
            t = e;
        t = size_t(e - t) > size_t(k.end_offset) ? t + k.end_offset : e;
    }
    s = size_t(e - s) > size_t(k.begin_offset) ? s + k.begin_offset : e;
    *start = s;
    *end = t > s ? t : s;
}

int cmp_glob(const Line &a, const Line &b)
{
    int r = CompareField(a.p, a.p + a.len, b.p, b.p + b.len, fields[0]);
    return fields[0].reverse ? -r : r;
}

int cmp_fields(const Line &a, const Line &b)
{
    for (int i = 1; i <= field_cnt; i++) {
        const char *as, *ae, *bs, *be;
        key_span(a, fields[i], &as, &ae);
        key_span(b, fields[i], &bs, &be);
        int r = CompareField(as, ae, bs, be, fields[i]);
        if (r)
            return fields[i].reverse ? -r : r;
    }
    return cmp_glob(a, b);
}

// The whole-line comparison in byte order (no locale, no flags but
// reverse), as CompareField gives it: the first differing byte decides
// when no 0x9B stands before it, a four-byte character there being above
// every one-byte one; a line that is the start of the other is the smaller.
// Behind a 0x9B the characters are walked as CompareField walks them.
// Whether p[0, n) holds the byte 0x9B, eight bytes at a time.
inline bool has_lead(const char *p, size_t n)
{
    constexpr uint64_t ones = 0x0101010101010101ull, leads = ones * ZSS_LEAD;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        v ^= leads;
        if ((v - ones) & ~v & (ones << 7))
            return true;
    }
    for (; i < n; i++)
        if (static_cast<unsigned char>(p[i]) == ZSS_LEAD)
            return true;
    return false;
}

inline int cmp_bytes_forward(const Line &a, const Line &b)
{
    size_t n = a.len < b.len ? a.len : b.len;
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a.p + i, 8);
        std::memcpy(&y, b.p + i, 8);
        if (x != y) {
            i += size_t(__builtin_ctzll(x ^ y)) / 8;
            goto differ;
        }
        i += 8;
    }
    while (i < n && a.p[i] == b.p[i]) i++;
    if (i == n)
        return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
differ:
    if (has_lead(a.p, i))
        return CompareField(a.p, a.p + a.len, b.p, b.p + b.len, fields[0]);
    auto ca = static_cast<unsigned char>(a.p[i]), cb = static_cast<unsigned char>(b.p[i]);
    bool wa = ca == ZSS_LEAD && a.len - i >= 4, wb = cb == ZSS_LEAD && b.len - i >= 4;
    if (wa != wb)
        return wa ? 1 : -1;
    if (wa)   // both four-byte characters: their three bytes behind the lead
        return CompareField(a.p + i, a.p + a.len, b.p + i, b.p + b.len, fields[0]);
    return ca < cb ? -1 : 1;
}

int cmp_bytes(const Line &a, const Line &b) { return cmp_bytes_forward(a, b); }
int cmp_bytes_reverse(const Line &a, const Line &b) { return -cmp_bytes_forward(a, b); }

int (*compare)(const Line &, const Line &) = cmp_glob;

// True when lines compare equal only when they are the same bytes, so that
// any correct sort puts them in the same order: byte order, no key, no flag
// but reverse.
bool total_byte_order()
{
    const SortKey &g = fields[0];
    return field_cnt == 0 && char_cmp == byte_charcmp && !g.blanks && !g.dictionary && !g.fold && !g.printable &&
           !g.numeric;
}

// ------------------------------------------------------------- messages

const char SORT_USAGE[] = "Usage: sort [-qe error-file] [-funbirdcmt'x'] [+beg_pos[-fnbird]] "
                          "[-end_pos]] [-{o|qo} outfile] [file] ..";

void remove_temporaries();

[[noreturn]] void sort_exit(int status)
{
    remove_temporaries();
    std::exit(status);
}

void error(bool flag, const char *text, const char *name, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s.\n", text, name ? name : "");
    std::fflush(stderr);
    if (flag)
        sort_exit(status);
}

[[noreturn]] void usage()
{
    error(true, SORT_USAGE, nullptr, 1);
    std::abort();
}

// ------------------------------------------------------ temporary files

// Temporary names are rebuilt from their number, so that the signal
// handler removes them without allocating: "<dir>/srt<pid>.<abc>".
char temp_dir[4096];
int temp_pid;
volatile sig_atomic_t temp_created;   // files numbered below this were made
std::vector<bool> temp_removed;
constexpr int SORT_MAX_TEMP = 26 * 26 * 26;

// Async-signal-safe: fills buf with the name of file k.
void file_name(int k, char *buf)
{
    size_t n = 0;
    for (const char *d = temp_dir; *d && n < sizeof temp_dir; d++) buf[n++] = *d;
    const char srt[] = "/srt";
    for (const char *s = srt; *s; s++) buf[n++] = *s;
    int pid = temp_pid;
    for (int i = 9; i >= 0; i--) {
        buf[n + size_t(i)] = char('0' + pid % 10);
        pid /= 10;
    }
    n += 10;
    buf[n++] = '.';
    buf[n++] = char('a' + k / 676);
    buf[n++] = char('a' + (k % 676) / 26);
    buf[n++] = char('a' + k % 26);
    buf[n] = 0;
}

constexpr size_t SORT_NAME = sizeof temp_dir + 32;

// The temporary output of an -o that names an input (see OutputTemp).
char output_temp_name[sizeof temp_dir + 64];
volatile sig_atomic_t output_temp_live;

int create_temp(int k, const char *message)
{
    if (k >= SORT_MAX_TEMP)
        error(true, message, "temporary file", 6);
    char name[SORT_NAME];
    file_name(k, name);
    if (temp_removed.size() <= size_t(k))
        temp_removed.resize(size_t(k) + 1, false);
    // Counted before it exists, so that a signal that comes as the file is
    // made removes it too.
    temp_created = k + 1;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        temp_created = k;
        error(true, message, name, 6);
    }
    return fd;
}

void remove_temp(int k)
{
    char name[SORT_NAME];
    file_name(k, name);
    unlink(name);
    if (size_t(k) < temp_removed.size())
        temp_removed[size_t(k)] = true;
}

void remove_temporaries()
{
    if (output_temp_live) {
        unlink(output_temp_name);
        output_temp_live = 0;
    }
    for (int k = 0; k < temp_created; k++)
        if (size_t(k) >= temp_removed.size() || !temp_removed[size_t(k)])
            remove_temp(k);
}

void on_signal(int)
{
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    // Removing a name twice does no harm; the handler keeps to unlink.
    char name[SORT_NAME];
    for (int k = 0; k < temp_created; k++) {
        file_name(k, name);
        unlink(name);
    }
    if (output_temp_live)
        unlink(output_temp_name);
    const char text[] = "The process is aborted.\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    _exit(3);
}

// --------------------------------------------------------------- output

constexpr size_t SORT_OUT = 10240;

struct Output {
    int fd = -1;
    char buf[SORT_OUT];
    size_t fill = 0;

    void flush_out()
    {
        size_t done = 0;
        while (done < fill) {
            ssize_t n = write(fd, buf + done, fill - done);
            if (n <= 0)
                error(true, "Write error", nullptr, 8);
            done += size_t(n);
        }
        fill = 0;
    }
    void put(const char *p, size_t n)
    {
        while (n > 0) {
            size_t room = SORT_OUT - fill;
            size_t take = n < room ? n : room;
            std::memcpy(buf + fill, p, take);
            fill += take;
            p += take;
            n -= take;
            if (fill == SORT_OUT)
                flush_out();
        }
    }
    void put_line(const Line &l)
    {
        if (l.len < SORT_OUT - fill) {   // the line and its line feed fit
            std::memcpy(buf + fill, l.p, l.len);
            fill += l.len;
            buf[fill++] = '\n';
            if (fill == SORT_OUT)
                flush_out();
            return;
        }
        put(l.p, l.len);
        put("\n", 1);
    }
    void close_out()
    {
        flush_out();
        if (fd > 1 && close(fd) != 0)
            error(true, "Write error", nullptr, 8);
        fd = -1;
    }
};

Output out;
const char *output_file;

// An output that names one of the inputs is written to a temporary file and
// put in place only once it is complete, so that an interrupted or failed
// run leaves the target as it was. The temporary lies beside the target (a
// symbolic link followed), carries the target's owner and mode and is
// renamed over it. Where a rename would not keep the file (more than one
// link, an owner this process cannot give, a folder it cannot write), the
// finished output is copied through the named file with the signals held
// off instead, after its room was reserved.
struct OutputTemp {
    std::string target;    // the file renamed over; the resolved name
    struct stat st = {};   // the target as it was
    bool copy_back = false;
    int fd = -1;
};
OutputTemp output_temp;

// Makes the temporary output in dir; false when the folder refuses it.
bool open_output_temp(const std::string &dir)
{
    int n = std::snprintf(output_temp_name, sizeof output_temp_name, "%s/.srt%010d.out", dir.c_str(),
                          temp_pid);
    if (n <= 0 || size_t(n) >= sizeof output_temp_name)
        return false;
    // Live before it exists, so that a signal as it is made removes it.
    output_temp_live = 1;
    int fd = open(output_temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        output_temp_live = 0;
        return false;
    }
    output_temp.fd = fd;
    return true;
}

int create_output()
{
    if (!output_file)
        return 1;
    if (output_temp.fd >= 0) {
        int fd = output_temp.fd;
        output_temp.fd = -1;   // closed by the output's close
        return fd;
    }
    int fd = open(output_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        error(true, "Cannot create", output_file, 6);
    return fd;
}

// Signals held off for the few steps that must not be cut in two.
struct HoldSignals {
    sigset_t old;
    HoldSignals()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGQUIT);
        sigprocmask(SIG_BLOCK, &s, &old);
    }
    ~HoldSignals() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Copies the finished temporary through the named output file; false on a
// failure (the temporary is then kept: it holds the whole output).
bool copy_output_back()
{
    int in = open(output_temp_name, O_RDONLY | O_CLOEXEC);
    int fd = open(output_file, O_WRONLY | O_CLOEXEC);
    struct stat ts;
    bool ok = in >= 0 && fd >= 0 && fstat(in, &ts) == 0;
    // Room first: a full disk then fails here, before the target changed.
    if (ok && ts.st_size > 0 && fallocate(fd, 0, 0, ts.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        ok = false;
    std::vector<char> buf(1 << 16);
    off_t at = 0;
    while (ok) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = pwrite(fd, buf.data() + done, size_t(n - done), at);
            if (w <= 0)
                ok = false;
            else {
                done += w;
                at += w;
            }
        }
    }
    if (ok && ftruncate(fd, at) != 0)
        ok = false;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (in >= 0)
        close(in);
    return ok;
}

void finish_output()
{
    if (!output_temp_live)
        return;
    HoldSignals hold;
    if (output_temp.copy_back) {
        if (!copy_output_back()) {
            output_temp_live = 0;   // the only whole copy: it stays
            error(true, "Write error", nullptr, 8);
        }
        unlink(output_temp_name);
        output_temp_live = 0;
        return;
    }
    if (rename(output_temp_name, output_temp.target.c_str()) != 0)
        error(true, "Cannot create", output_file, 6);
    output_temp_live = 0;
}

// ---------------------------------------------------------- state

bool check, only_merge, uniq, in_core = true;
int nr_of_files;
int exit_status;
std::vector<const char *> file_table;

// -------------------------------------------------------------- sorting

constexpr size_t SORT_WORK = 0x80000;

// The heap sort of the line table, 1-based positions.
void incr(std::vector<Line> &t, size_t i, size_t n)
{
    while (i <= n / 2) {
        size_t c = 2 * i;
        if (c + 1 <= n && compare(t[c - 1], t[c]) <= 0)
            c = c + 1;
        if (compare(t[i - 1], t[c - 1]) >= 0)
            break;
        std::swap(t[i - 1], t[c - 1]);
        i = c;
    }
}

// The first eight bytes of a line as one number (zeros behind a shorter
// line), and whether the number orders the line: false when a 0x9B is
// among those bytes.
inline bool line_key(const Line &l, uint64_t *key)
{
    unsigned char b[8] = {};
    std::memcpy(b, l.p, l.len < 8 ? l.len : 8);
    uint64_t v;
    std::memcpy(&v, b, 8);
    *key = __builtin_bswap64(v);
    return !has_lead(reinterpret_cast<const char *>(b), 8);
}

// In a total byte order any correct sort gives the heap sort's result; the
// lines are sorted by their first eight bytes as one number first, and by
// the comparison only where those are equal or hold a 0x9B.
void sort_table_bytes(std::vector<Line> &t)
{
    struct Keyed {
        uint64_t key;
        bool plain;   // no 0x9B among the bytes of the key
        Line l;
    };
    std::vector<Keyed> k(t.size());
    for (size_t i = 0; i < t.size(); i++) {
        uint64_t v;
        bool plain = line_key(t[i], &v);
        k[i] = Keyed{v, plain, t[i]};
    }
    const bool reverse = compare == cmp_bytes_reverse;
    std::sort(k.begin(), k.end(), [reverse](const Keyed &x, const Keyed &y) {
        if (x.plain && y.plain && x.key != y.key)
            return reverse ? x.key > y.key : x.key < y.key;
        return compare(x.l, y.l) < 0;
    });
    for (size_t i = 0; i < t.size(); i++) t[i] = k[i].l;
}

void sort_table(std::vector<Line> &t)
{
    size_t n = t.size();
    if (compare == cmp_bytes || compare == cmp_bytes_reverse) {
        sort_table_bytes(t);
        return;
    }
    if (n < 2)
        return;
    for (size_t i = n / 2; i >= 1; i--)
        incr(t, i, n);
    for (size_t m = n - 1; m > 0; m--) {
        std::swap(t[0], t[m]);
        incr(t, 1, m);
    }
}

void print_table(const std::vector<Line> &t, int fd)
{
    out.fd = fd;
    for (size_t i = 0; i < t.size(); i++) {
        if (uniq && i + 1 < t.size() && compare(t[i], t[i + 1]) == 0)
            continue;   // the last of a run of equal lines remains
        out.put_line(t[i]);
    }
    out.close_out();
    nr_of_files++;
}

// Sorts the complete lines of text[0, n) (each ends with a line feed).
void DoSort(const char *text, size_t n)
{
    std::vector<Line> t;
    const char *p = text, *e = text + n;
    while (p < e) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(e - p)));
        t.push_back(Line{p, size_t(lf - p)});
        p = lf + 1;
    }
    sort_table(t);
    int fd = in_core ? create_output() : create_temp(nr_of_files, "Cannot create");
    print_table(t, fd);
    if (in_core)
        finish_output();
}

int open_input(const char *name)
{
    if (std::strcmp(name, "-") == 0)
        return 0;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error(false, "Cannot open ", name, 0);
        exit_status = 2;
    }
    return fd;
}

void files_merge(std::vector<std::string> inputs, const std::vector<bool> &temporary);

void sort_files()
{
    std::vector<char> work(SORT_WORK);
    size_t held = 0;
    for (const char *name : file_table) {
        int fd = open_input(name);
        if (fd < 0)
            continue;
        for (;;) {
            if (held == work.size() - 1) {
                // Full: the complete lines go into a run, the cut line
                // behind them moves to the front. A line that fills the
                // buffer alone makes the buffer larger instead.
                const char *last = static_cast<const char *>(
                    memrchr(work.data(), '\n', held));
                if (last == nullptr) {
                    work.resize(work.size() * 2);
                    continue;
                }
                in_core = false;
                size_t done = size_t(last - work.data()) + 1;
                DoSort(work.data(), done);
                std::memmove(work.data(), work.data() + done, held - done);
                held -= done;
                continue;
            }
            ssize_t n = read(fd, work.data() + held, work.size() - 1 - held);
            if (n < 0)
                error(true, "Read error", name, 7);
            if (n == 0)
                break;
            held += size_t(n);
        }
        if (fd > 0)
            close(fd);
    }
    if (held > 0 && work[held - 1] != '\n')
        work[held++] = '\n';   // room is always left for it
    if (in_core || held > 0)
        DoSort(work.data(), held);
    if (!in_core) {
        std::vector<std::string> runs;
        for (int k = 0; k < nr_of_files; k++) {
            char name[SORT_NAME];
            file_name(k, name);
            runs.emplace_back(name);
        }
        files_merge(runs, std::vector<bool>(runs.size(), true));
    }
}

// ------------------------------------------------------------- merging

constexpr size_t SORT_READ = 10240;
constexpr int SORT_MERGE_WIDTH = 16;

struct MergeInput {
    int fd = -1;
    std::vector<char> buf;
    size_t pos = 0, count = 0;
    std::string line;   // without its line feed
    bool has_line = false;
    const char *name = "";

    Line current() const { return Line{line.data(), line.size()}; }

    // The next line; false (and the input closed) at its end.
    bool read_line()
    {
        line.clear();
        has_line = false;
        if (fd < 0)
            return false;
        bool any = false;
        for (;;) {
            if (pos == count) {
                ssize_t n = read(fd, buf.data(), buf.size());
                if (n <= 0) {
                    if (n < 0)
                        error(true, "Read error", name, 7);
                    if (fd > 0)
                        close(fd);
                    fd = -1;
                    buf = std::vector<char>();
                    has_line = any;   // a last line without line feed counts
                    return has_line;
                }
                pos = 0;
                count = size_t(n);
            }
            const char *start = buf.data() + pos;
            const char *lf = static_cast<const char *>(std::memchr(start, '\n', count - pos));
            if (lf) {
                line.append(start, size_t(lf - start));
                pos += size_t(lf - start) + 1;
                has_line = true;
                return true;
            }
            line.append(start, count - pos);
            any = true;
            pos = count;
        }
    }
};

// Merges inputs into fd; with -u a line equal to the one written before it
// is dropped. The inputs with lines form a binary heap ordered by their
// lines, equal lines by input position, so that each line written costs a
// few comparisons however many inputs there are.
void DoMerge(std::vector<MergeInput> &in, int fd)
{
    out.fd = fd;
    std::string last;
    bool written = false;
    auto emit = [&](const Line &l) {
        if (uniq) {
            if (written && compare(Line{last.data(), last.size()}, l) == 0)
                return;
            last.assign(l.p, l.len);
            written = true;
        }
        out.put_line(l);
    };
    // In a total byte order the lines' first eight bytes decide first.
    const bool keyed = compare == cmp_bytes || compare == cmp_bytes_reverse;
    const bool reverse = compare == cmp_bytes_reverse;
    std::vector<uint64_t> key(in.size());
    std::vector<char> plain(in.size());
    auto keep_key = [&](size_t x) {
        if (keyed)
            plain[x] = line_key(in[x].current(), &key[x]);
    };
    auto before = [&](size_t x, size_t y) {
        if (keyed && plain[x] && plain[y] && key[x] != key[y])
            return reverse ? key[x] > key[y] : key[x] < key[y];
        int r = compare(in[x].current(), in[y].current());
        return r < 0 || (r == 0 && x < y);
    };
    std::vector<size_t> heap;
    for (size_t i = 0; i < in.size(); i++)
        if (in[i].has_line) {
            heap.push_back(i);
            keep_key(i);
        }
    auto sift_down = [&](size_t i) {
        const size_t n = heap.size();
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= n)
                return;
            if (c + 1 < n && before(heap[c + 1], heap[c]))
                c++;
            if (!before(heap[c], heap[i]))
                return;
            std::swap(heap[c], heap[i]);
            i = c;
        }
    };
    for (size_t i = heap.size() / 2; i-- > 0;)
        sift_down(i);
    while (!heap.empty()) {
        MergeInput &m = in[heap[0]];
        emit(m.current());
        if (!m.read_line()) {
            heap[0] = heap.back();
            heap.pop_back();
        } else {
            keep_key(heap[0]);
        }
        if (!heap.empty())
            sift_down(0);
    }
    out.close_out();
}

void open_merge_inputs(const std::vector<std::string> &names, size_t from, size_t to,
                       std::vector<MergeInput> &in)
{
    in.resize(to - from);
    for (size_t i = from; i < to; i++) {
        MergeInput &m = in[i - from];
        m.name = names[i].c_str();
        m.fd = open_input(m.name);
        if (m.fd >= 0) {
            m.buf.resize(SORT_READ);
            m.read_line();
        }
    }
}

void files_merge(std::vector<std::string> inputs, const std::vector<bool> &temporary)
{
    std::vector<bool> temp = temporary;
    size_t i = 0;
    while (inputs.size() - i > size_t(SORT_MERGE_WIDTH)) {
        std::vector<MergeInput> in;
        open_merge_inputs(inputs, i, i + SORT_MERGE_WIDTH, in);
        int k = nr_of_files;
        int fd = create_temp(k, "Cannot Create");
        DoMerge(in, fd);
        nr_of_files++;
        for (size_t j = i; j < i + SORT_MERGE_WIDTH; j++)
            if (temp[j])
                unlink(inputs[j].c_str());
        char name[SORT_NAME];
        file_name(k, name);
        inputs.emplace_back(name);
        temp.push_back(true);
        i += SORT_MERGE_WIDTH;
    }
    std::vector<MergeInput> in;
    open_merge_inputs(inputs, i, inputs.size(), in);
    bool any = false;
    for (const MergeInput &m : in) any = any || m.has_line;
    int fd = create_output();
    if (any || output_file) {
        DoMerge(in, fd);
        finish_output();
    }
    for (size_t j = i; j < inputs.size(); j++)
        if (temp[j])
            unlink(inputs[j].c_str());
    // Every run is gone now: nothing is left for the exit to remove.
    for (int k = 0; k < temp_created; k++)
        if (size_t(k) < temp_removed.size())
            temp_removed[size_t(k)] = true;
}

// -------------------------------------------------------------- checking

void check_file(const char *name)
{
    MergeInput m;
    m.name = name;
    m.fd = open_input(name);
    if (m.fd < 0)
        return;
    m.buf.resize(SORT_READ);
    const char *shown = std::strcmp(name, "-") == 0 ? "stdin" : name;
    std::string previous;
    bool first = true;
    while (m.read_line()) {
        if (!first) {
            int r = compare(Line{previous.data(), previous.size()}, m.current());
            if (r > 0 || (uniq && r == 0)) {
                error(false, r > 0 ? "Disorder in file " : "Non uniq line in file ", shown, 0);
                std::fwrite(m.line.data(), 1, m.line.size(), stderr);
                std::fputc('\n', stderr);
                exit_status = exit_status ? exit_status : 1;
                if (m.fd > 0)
                    close(m.fd);
                return;
            }
        }
        previous = m.line;
        first = false;
    }
}

// ------------------------------------------------------------- arguments

// The rest of the argument after position i, else the next argument.
const char *option_value(int argc, char **argv, int &arg, const char *rest)
{
    if (*rest)
        return rest;
    if (arg + 1 >= argc)
        usage();
    return argv[++arg];
}

bool set_flag(SortKey &k, char c)
{
    switch (c) {
    case 'b': k.blanks = true; return true;
    case 'd': k.dictionary = true; return true;
    case 'f': k.fold = true; return true;
    case 'i': k.printable = true; return true;
    case 'n': k.numeric = k.blanks = true; return true;
    case 'r': k.reverse = true; return true;
    default: return false;
    }
}

const char *read_number(const char *p, int *value)
{
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000)
            v = v * 10 + (*p - '0');
        p++;
    }
    *value = int(v);
    return p;
}

void parse_arguments(int argc, char **argv)
{
    for (int arg = 1; arg < argc; arg++) {
        const char *a = argv[arg];
        if (std::strcmp(a, "-") == 0 || (a[0] != '-' && a[0] != '+')) {
            file_table.push_back(a);
            continue;
        }
        if (a[0] == '+') {
            if (a[1] < '0' || a[1] > '9')
                usage();
            if (field_cnt == SORT_MAX_KEYS - 1)
                error(true, "Too many fields", nullptr, 4);
            SortKey &k = fields[++field_cnt];
            const char *p = read_number(a + 1, &k.begin_field);
            if (*p == '.')
                p = read_number(p + 1, &k.begin_offset);
            for (; *p; p++)
                if (!set_flag(k, *p))
                    usage();
            if (arg + 1 < argc && argv[arg + 1][0] == '-' && argv[arg + 1][1] >= '0' &&
                argv[arg + 1][1] <= '9') {
                const char *q = read_number(argv[++arg] + 1, &k.end_field);
                if (*q == '.')
                    read_number(q + 1, &k.end_offset);
                if (k.end_field < k.begin_field)
                    error(true, "End field is before start field", nullptr, 5);
            }
            continue;
        }
        bool rest_used = false;   // -o and -q take the rest of the argument
        for (const char *p = a + 1; *p && !rest_used; p++) {
            switch (*p) {
            case 'c': check = true; break;
            case 'm': only_merge = true; break;
            case 'u': uniq = true; break;
            case 'o':
                output_file = option_value(argc, argv, arg, p + 1);
                rest_used = true;
                break;
            case 'q': {
                char what = p[1];
                if (what != 'e' && what != 'o')
                    usage();
                const char *value = option_value(argc, argv, arg, p + 2);
                if (what == 'o') {
                    output_file = value;
                } else if (HAL_redirect('e', value) != 0) {
                    error(true, "Can not redirect", value, 2);
                }
                rest_used = true;
                break;
            }
            case 't':
                if (!p[1])
                    usage();
                separator = *++p;
                break;
            default:
                if (!set_flag(fields[field_cnt], *p))
                    usage();
                break;
            }
        }
    }
}

// When the output file is one of the inputs (standard input among them),
// the output goes to a temporary file that takes the target's place only
// once it is complete.
void protect_inputs()
{
    struct stat o;
    if (!output_file || stat(output_file, &o) != 0 || !S_ISREG(o.st_mode))
        return;
    auto same = [&o](const struct stat &s) { return s.st_dev == o.st_dev && s.st_ino == o.st_ino; };
    bool named = false;
    for (const char *name : file_table) {
        struct stat s;
        if (std::strcmp(name, "-") == 0 ? fstat(0, &s) == 0 : stat(name, &s) == 0)
            named = named || same(s);
    }
    if (!named)
        return;
    output_temp.st = o;
    char *resolved = realpath(output_file, nullptr);
    output_temp.target = resolved ? resolved : output_file;
    std::free(resolved);
    size_t slash = output_temp.target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output_temp.target.substr(0, slash);
    if (o.st_nlink > 1)
        output_temp.copy_back = true;
    if (!open_output_temp(dir)) {
        // A folder this process may not write: the temporary goes to the
        // temporary folder and the output is copied back.
        output_temp.copy_back = true;
        if (!open_output_temp(temp_dir))
            error(true, "Cannot create", output_file, 6);
    }
    if (!output_temp.copy_back) {
        struct stat t;
        if (fstat(output_temp.fd, &t) != 0 ||
            ((t.st_uid != o.st_uid || t.st_gid != o.st_gid) && fchown(output_temp.fd, o.st_uid, o.st_gid) != 0) ||
            fchmod(output_temp.fd, o.st_mode & 07777) != 0)
            output_temp.copy_back = true;
    }
}

// A locale that cannot be loaded is reported once, to the log file; the
// lines are then compared in byte order.
void locale_report(int, const char *text)
{
    static bool reported;
    if (!reported)
        log_mesg(__FILE__, __LINE__, "sort", LOG_DEST_FILE, "%s", text);
    reported = true;
}

}  // namespace

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 3);
    init_user();
    if (user_info.locale[0] && ZSSsetlocale(user_info.locale, locale_report) == 0)
        char_cmp = ZSSwc_charcmp;
    if (argc == 2 && (std::strncmp(argv[1], "-V", 2) == 0 || std::strncmp(argv[1], "-v", 2) == 0)) {
        print_version(1);
        return 0;
    }

    parse_arguments(argc, argv);
    for (int i = 1; i <= field_cnt; i++) {
        SortKey &k = fields[i];
        const SortKey &g = fields[0];
        k.reverse |= g.reverse;
        k.blanks |= g.blanks;
        k.dictionary |= g.dictionary;
        k.fold |= g.fold;
        k.printable |= g.printable;
        k.numeric |= g.numeric;
    }
    compare = field_cnt > 0 ? cmp_fields : cmp_glob;
    if (total_byte_order())
        compare = fields[0].reverse ? cmp_bytes_reverse : cmp_bytes;
    skip_fields = separator ? skip_sep : skip_blanks;

    const char *dir = getvar("VSE_SORT");
    if (!dir || !*dir)
        dir = get_vse_tmp();
    std::snprintf(temp_dir, sizeof temp_dir, "%s", dir ? dir : "/tmp");
    temp_pid = int(getpid());
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGQUIT, on_signal);

    if (only_merge) {
        if (!file_table.empty()) {
            protect_inputs();
            std::vector<std::string> names(file_table.begin(), file_table.end());
            files_merge(names, std::vector<bool>(names.size(), false));
        }
    } else if (check) {
        if (file_table.empty())
            file_table.push_back("-");
        for (const char *name : file_table) check_file(name);
    } else {
        if (file_table.empty())
            file_table.push_back("-");
        protect_inputs();
        sort_files();
    }
    sort_exit(exit_status);
}
