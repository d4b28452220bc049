// filter: converts one print file of the application into the byte stream of
// one printer type.
//
// The print file is text with embedded one-byte commands (attributes, line
// drawing, four-byte characters) and escape commands (character sets, fonts,
// colours, code functions, moves, barcodes, raw blocks); the printer type's
// description says which bytes each feature becomes. The job's start codes
// go out with the first converted line, its end codes after the last one;
// a job that converts no line writes nothing at all.
//
// Invariants: every command reads its arguments from the line it stands in
// and never past it (a cut command drops the rest of the line's text, the
// line end still counts); a line longer than the reader's block continues
// into the next read; all output goes through one 2048-byte buffer.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"
#include "lib/security/base64.h"
#include "spool/fl_setup.h"
#include "va/cu_4/cu_execparm.h"

namespace {

constexpr const char *KW = "filter";
constexpr int FL_LINE_BLOCK = 1024;        // the reader's block: 1023 bytes and a zero
constexpr size_t FL_OUT_SIZE = 2048;
constexpr int FL_BARCODE_NUL_MAX = 1023;   // data ended by a zero byte
constexpr int32_t FL_BARCODE_MAX = 4095;   // longest data of a coded barcode
constexpr int FL_MARGIN_MAX = 1 << 24;

constexpr unsigned char ESC = 0x1B, LF = 0x0A, FF = 0x0C, CR = 0x0D, BS = 0x08;

enum AttrBits { A_BOLD = 0x03, A_REVERSE = 0x04, A_UNDER = 0x08 };
enum AttrSlot { AT_BOLD, AT_BLINK, AT_REV, AT_UNDER, AT_OBOLD, AT_OBLINK, AT_OREV, AT_OUNDER };
enum StartEnd { SE_INITPR, SE_INITPROG, SE_INITPR2, SE_RESETPR, SE_RESETPROG, SE_RESETPR2,
                SE_INITPAGE };

// ------------------------------------------------------------------ options

struct FilterOptions {
    const char *printer = nullptr;
    int font = 0;
    const char *input = nullptr;
    const char *output = nullptr;
    int first_page = 0;
    int last_page = 999999;
    int page_length = 66;
    int margin = 0;
    int formfeed = 0;
    const char *locale = nullptr;
    int bin = 0;
    const char *orientation = nullptr;
    const char *redirect = nullptr;
    const char *ignored = nullptr;
    bool version = false;
};

FilterOptions opt;

enum OptionKind { OPT_INT, OPT_TEXT, OPT_FLAG };
struct OptionRow {
    char letter;
    OptionKind kind;
    void *target;
};
const OptionRow option_table[] = {
    {'p', OPT_TEXT, &opt.printer},    {'c', OPT_INT, &opt.font},
    {'i', OPT_TEXT, &opt.input},      {'o', OPT_TEXT, &opt.output},
    {'f', OPT_INT, &opt.first_page},  {'t', OPT_INT, &opt.last_page},
    {'l', OPT_INT, &opt.page_length}, {'m', OPT_INT, &opt.margin},
    {'n', OPT_INT, &opt.formfeed},    {'L', OPT_TEXT, &opt.locale},
    {'b', OPT_INT, &opt.bin},         {'d', OPT_TEXT, &opt.orientation},
    {'q', OPT_TEXT, &opt.redirect},   {'r', OPT_TEXT, &opt.ignored},
    {'w', OPT_TEXT, &opt.ignored},    {'s', OPT_TEXT, &opt.ignored},
    {'a', OPT_TEXT, &opt.ignored},    {'k', OPT_TEXT, &opt.ignored},
    {'v', OPT_FLAG, &opt.version},    {'V', OPT_FLAG, &opt.version},
};

void fl_usage(const char *program)
{
    std::fprintf(stderr,
                 "Usage %s [-q output-file] -p printer -c font -f frompage -t tillpage\n"
                 "\t[-i ifile] [-o ofile] [-l page_length] [-m left_margin]\n"
                 "\t[-L locale]\n\n"
                 "\t-n:  1 = use formfeed; 0 do not use formfeed\n"
                 "\t-L:  default locale is ISO88591\n"
                 "\t-q output-file: redirect terminal output to file output-file\n",
                 program);
}

// A decimal number that must fill the whole word and fit an int.
bool fl_number(const char *text, int *out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int(v);
    return true;
}

// false: usage.
bool fl_parse_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-' || word[1] == '\0')
            return false;
        const OptionRow *row = nullptr;
        for (const OptionRow &r : option_table)
            if (r.letter == word[1])
                row = &r;
        if (!row)
            return false;
        if (row->kind == OPT_FLAG) {
            *static_cast<bool *>(row->target) = true;
            continue;
        }
        const char *value = word[2] ? word + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value)
            return false;
        if (row->kind == OPT_TEXT)
            *static_cast<const char **>(row->target) = value;
        else if (!fl_number(value, static_cast<int *>(row->target)))
            return false;
    }
    return true;
}

// ------------------------------------------------------------------ output

struct SpoolBuffer {
    int fd = 1;
    size_t used = 0;
    bool failed = false;
    unsigned char bytes[FL_OUT_SIZE];
};

SpoolBuffer out;

void spool_buffer_flush()
{
    size_t done = 0;
    while (done < out.used && !out.failed) {
        ssize_t n = write(out.fd, out.bytes + done, out.used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.failed = true;
            log_mesg(__FILE__, __LINE__, KW, 0x20, "write error on output\n");
            break;
        }
        done += size_t(n);
    }
    out.used = 0;
}

void spool_nputchar(unsigned char c)
{
    if (out.used == FL_OUT_SIZE)
        spool_buffer_flush();
    out.bytes[out.used++] = c;
}

void spool_nputs(const char *bytes, size_t n)
{
    while (n > 0) {
        if (out.used == FL_OUT_SIZE)
            spool_buffer_flush();
        size_t part = std::min(n, FL_OUT_SIZE - out.used);
        std::memcpy(out.bytes + out.used, bytes, part);
        out.used += part;
        bytes += part;
        n -= part;
    }
}

void spool_nputs(std::string_view s) { spool_nputs(s.data(), s.size()); }

// A stored code: "\0" is a zero byte, "\\" one backslash, every other byte
// (a lone backslash too) goes out unchanged.
void spool_puts(const char *code)
{
    if (code)
        spool_nputs(pr_code_bytes(code));
}

// ------------------------------------------------------------------ state

struct FilterState {
    PrinterDescription *d = nullptr;
    int page = 1, line = 1, column = 0;
    int margin = 0, page_length = 66, first_page = 0, last_page = 999999;
    bool formfeed = false;
    int attr = 0;                 // combination in force
    int pending_attr = 0;         // remembered from skipped pages
    std::string stretch;          // input bytes written since attr was set
    int stretch_chars = 0, stretch_column = 0;
    bool reverse_emul = false;
    int color = 0, font = 0, charset = 0, out_set = 0;
    bool start_pending = true, started = false, skipping = false;
    int bin = 0;                  // 1..4, 0 none
    int orientation = 0;          // 5 landscape, 6 portrait, 0 none
    bool iso = true;
    bool pc850_euro = false;
    bool plain[256] = {};         // printable and sent as itself in set 0
};

bool has(const char *code) { return code != nullptr; }

int fl_equivalent_font(int set)
{
    static constexpr int eq[17] = {0, 1, 2, 3, 4, 0, 5, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    return set >= 1 && set <= 16 ? eq[set] : 0;
}

void fl_write_code(FilterState &s, const char *code)
{
    if (!s.skipping)
        spool_puts(code);
}

// ------------------------------------------------------------------ fonts and sets

void fl_reset_font(FilterState &s)
{
    if (s.font && has(s.d->font_off[s.font - 1]))
        fl_write_code(s, s.d->font_off[s.font - 1]);
}

void fl_reselect_font(FilterState &s)
{
    if (s.font)
        fl_write_code(s, s.d->font_on[s.font - 1]);
    else if (s.charset)
        fl_write_code(s, s.d->charset[s.charset - 1]);
}

void fl_select_font(FilterState &s, int n)
{
    if (n == s.font || !has(s.d->font_on[n - 1]))
        return;
    fl_reset_font(s);
    if (fl_equivalent_font(s.charset) != n)
        fl_write_code(s, s.d->font_on[n - 1]);
    s.font = n;
    s.charset = 0;
}

void fl_select_charset(FilterState &s, int k)
{
    if (k == s.charset || !has(s.d->charset[k - 1]))
        return;
    bool off_set = k == 5 || k == 7 || k == 9;
    int eq = fl_equivalent_font(k);
    if (!off_set && (eq == 0 || eq != s.font))
        fl_reset_font(s);
    fl_write_code(s, s.d->charset[k - 1]);
    s.charset = k;
    s.font = 0;
}

void fl_select_color(FilterState &s, int k)
{
    if (k == s.color || !has(s.d->color[k]))
        return;
    fl_write_code(s, s.d->color[k]);
    s.color = k;
}

// ------------------------------------------------------------------ characters

// Moves the head from column to target; returns the new column.
int hpos(FilterState &s, int column, int target)
{
    if (column == target)
        return column;
    if (target == 0) {
        spool_nputchar(CR);
        return 0;
    }
    if (s.d->hpos) {
        CuOutput o;
        execparm(s.d->hpos, &o, long(target));
        std::string expanded(o.bytes, size_t(o.length));
        spool_puts(expanded.c_str());
        return target;
    }
    if (target > column) {
        for (int i = column; i < target; i++) spool_nputchar(' ');
    } else if (s.d->booleans[PR_BS_EMUL]) {
        spool_nputchar(CR);
        for (int i = 0; i < target; i++) spool_nputchar(' ');
    } else {
        for (int i = target; i < column; i++) spool_nputchar(BS);
    }
    return target;
}

void fl_note_stretch(FilterState &s, const unsigned char *bytes, size_t n)
{
    if (s.attr == 0)
        return;
    if (s.stretch_chars == 0)
        s.stretch_column = s.column;
    s.stretch.append(reinterpret_cast<const char *>(bytes), n);
    s.stretch_chars++;
}

// An ordinary character through the national output table.
void fl_put_char(FilterState &s, unsigned char c)
{
    if (c == ' ' && s.reverse_emul)
        c = '#';
    const PrinterTranslation &e = s.d->translation[c];
    int set = e.set >= 0 && e.set <= 9 ? e.set : 0;
    if (set != s.out_set && has(s.d->out_set[set])) {
        spool_puts(s.d->out_set[set]);
        s.out_set = set;
    }
    spool_nputs(e.bytes);
    if (c == 0xA4 && s.pc850_euro)
        fl_reselect_font(s);
}

void fl_put_line_char(FilterState &s, unsigned char c)
{
    const char *code = s.d->line[c - 0x80];
    if (!code) {
        fl_put_char(s, static_cast<unsigned char>(PR_LINE_FALLBACK[c - 0x80]));
        return;
    }
    if (s.out_set != 0) {
        if (has(s.d->out_set[0]))
            spool_puts(s.d->out_set[0]);
        s.out_set = 0;
    }
    spool_puts(code);
}

// A four-byte character; returns the columns it takes.
int fl_put_wide(FilterState &s, const unsigned char *p)
{
    if (s.iso)
        return 0;
    ZssWideChar z = ZssWideChar(p[0]) << 24 | ZssWideChar(p[1]) << 16 | ZssWideChar(p[2]) << 8 | p[3];
    char buf[16];
    int n = ZSSzsswc2extmbs(buf, z);
    if (n <= 0)
        return 0;
    spool_nputs(buf, size_t(n));
    int w = ZSSwc_width(z);
    return w > 0 ? w : 0;
}

// Prints the stretch once more over itself (bold without its codes).
void fl_overprint(FilterState &s)
{
    s.column = hpos(s, s.column, s.stretch_column);
    const std::string again = s.stretch;
    for (size_t i = 0; i < again.size();) {
        auto c = static_cast<unsigned char>(again[i]);
        if (c == 0x9B && i + 4 <= again.size()) {
            s.column += fl_put_wide(s, reinterpret_cast<const unsigned char *>(again.data() + i));
            i += 4;
            continue;
        }
        if (c >= 0x80 && c <= 0x8A)
            fl_put_line_char(s, c);
        else
            fl_put_char(s, c);
        s.column++;
        i++;
    }
}

bool fl_rsf(FilterState &s, PrinterBoolean b) { return s.d->booleans[b] != 0; }

// The change of the attribute combination from old to new.
void check_cf(FilterState &s, int old, int now, bool reselect)
{
    const PrinterDescription &d = *s.d;
    bool again = reselect;
    bool bold_ends = (old & A_BOLD) && !(now & A_BOLD);
    if ((old & A_REVERSE) && !(now & A_REVERSE)) {
        bool emulated = s.reverse_emul;
        s.reverse_emul = false;
        if (d.attr[AT_OREV]) {
            spool_puts(d.attr[AT_OREV]);
            again |= fl_rsf(s, PR_RSF_POREV);
        } else if (emulated || !(now & A_BOLD)) {
            bold_ends = true;
        }
    }
    if ((old & A_UNDER) && !(now & A_UNDER)) {
        if (d.attr[AT_OUNDER]) {
            spool_puts(d.attr[AT_OUNDER]);
            again |= fl_rsf(s, PR_RSF_POUNDER);
        } else {
            s.column = hpos(s, s.column, s.stretch_column);
            for (int i = 0; i < s.stretch_chars; i++) spool_nputchar('_');
            s.column += s.stretch_chars;
        }
    }
    if (bold_ends) {
        if (d.attr[AT_OBOLD]) {
            spool_puts(d.attr[AT_OBOLD]);
            again |= fl_rsf(s, PR_RSF_POBOLD);
        } else {
            fl_overprint(s);
        }
    }
    if (!(old & A_REVERSE) && (now & A_REVERSE)) {
        if (d.attr[AT_REV]) {
            spool_puts(d.attr[AT_REV]);
            again |= fl_rsf(s, PR_RSF_PREV);
        } else {
            s.reverse_emul = true;
        }
    }
    if (!(old & A_UNDER) && (now & A_UNDER) && d.attr[AT_UNDER]) {
        spool_puts(d.attr[AT_UNDER]);
        again |= fl_rsf(s, PR_RSF_PUNDER);
    }
    if (!(old & A_BOLD) && (now & A_BOLD) && d.attr[AT_BOLD]) {
        spool_puts(d.attr[AT_BOLD]);
        again |= fl_rsf(s, PR_RSF_PBOLD);
    }
    if (again && (reselect || (s.font != 7 && s.font != 8)))
        fl_reselect_font(s);
    s.attr = now;
    s.stretch.clear();
    s.stretch_chars = 0;
    s.stretch_column = s.column;
}

// An attribute byte: the same combination again keeps its stretch, so that
// an emulated bold or underline still covers everything written under it.
void fl_set_attr(FilterState &s, int now)
{
    if (now != s.attr)
        check_cf(s, s.attr, now, false);
}

// At a line's end an attribute stays in force, but what its emulation
// prints over the text must happen on this line, before the head leaves it.
void fl_finish_stretch(FilterState &s)
{
    const PrinterDescription &d = *s.d;
    if (s.attr && s.stretch_chars) {
        if ((s.attr & A_UNDER) && !d.attr[AT_OUNDER]) {
            s.column = hpos(s, s.column, s.stretch_column);
            for (int i = 0; i < s.stretch_chars; i++) spool_nputchar('_');
            s.column += s.stretch_chars;
        }
        bool bold = (s.attr & A_BOLD) || (s.reverse_emul && !d.attr[AT_OREV]);
        if (bold && !d.attr[AT_OBOLD])
            fl_overprint(s);
    }
    s.stretch.clear();
    s.stretch_chars = 0;
}

// ------------------------------------------------------------------ commands

void fl_command_output(FilterState &s, const char *stored)
{
    std::string command = pr_code_bytes(stored);
    spool_buffer_flush();
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        log_mesg(__FILE__, __LINE__, KW, 0, "%s: error opening pipe\n", command.c_str());
        return;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) spool_nputs(buf, n);
    pclose(p);
}

void fl_send_start_codes(FilterState &s)
{
    const PrinterDescription &d = *s.d;
    s.start_pending = false;
    s.started = true;
    spool_puts(d.start_end[SE_INITPR]);
    if (d.start_end[SE_INITPROG])
        fl_command_output(s, d.start_end[SE_INITPROG]);
    spool_puts(d.start_end[SE_INITPR2]);
    if (s.bin >= 1 && s.bin <= 4)
        spool_puts(d.code_func[s.bin - 1]);
    if (s.orientation == 5 || s.orientation == 6)
        spool_puts(d.code_func[s.orientation - 1]);
    if (s.color >= 1 && s.color <= 7)
        spool_puts(d.color[s.color]);
    int remembered = s.pending_attr;
    s.pending_attr = 0;
    if (remembered)
        check_cf(s, 0, remembered, false);
    fl_reselect_font(s);
}

void fl_send_end_codes(FilterState &s)
{
    const PrinterDescription &d = *s.d;
    fl_reset_font(s);
    spool_puts(d.start_end[SE_RESETPR]);
    if (d.start_end[SE_RESETPROG])
        fl_command_output(s, d.start_end[SE_RESETPROG]);
    spool_puts(d.start_end[SE_RESETPR2]);
    spool_buffer_flush();
}

// Runs the site's script of a barcode type and copies what it prints. The
// data go to the script as one argument of its own, never through a shell.
void print_barcode(FilterState &s, long type, long value, std::string_view data)
{
    const char *dir = s.d->barcode_dir;
    if (!dir) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Parameter 'barcode_dir' is not set in prininfo file");
        return;
    }
    char script[4096];
    std::snprintf(script, sizeof script, "%s/lib/barcode/%s/type%02ld", get_vse(),
                  pr_code_bytes(dir).c_str(), type);
    struct stat st;
    if (stat(script, &st) != 0 || !S_ISREG(st.st_mode) || access(script, X_OK) != 0) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Barcode script '%s' not found or executable", script);
        return;
    }
    // An argument ends at its first zero byte.
    std::string argument(data.substr(0, data.find('\0')));
    std::string value_text = std::to_string(value);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Error opening pipe to '%s'\n", script);
        return;
    }
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        log_mesg(__FILE__, __LINE__, KW, 0, "Error opening pipe to '%s'\n", script);
        return;
    }
    spool_buffer_flush();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        char *argv[] = {script, argument.data(), value_text.data(), nullptr};
        execv(script, argv);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    close(to_child[1]);   // the script reads nothing from us
    if (pid < 0) {
        close(from_child[0]);
        log_mesg(__FILE__, __LINE__, KW, 0, "Error opening pipe to '%s'\n", script);
        return;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(from_child[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        spool_nputs(buf, size_t(n));
    }
    close(from_child[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fl_reselect_font(s);
}

int32_t fl_be32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

bool fl_base64_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

void fl_bad_escape(int code)
{
    log_mesg(__FILE__, __LINE__, KW, 0, "skipped bad escape code: <ESC>-{%d}\n", code);
}

// One line being converted: its text without the final line feed.
struct LineCursor {
    const unsigned char *p;
    size_t n;   // text bytes (the final line feed excluded)
    size_t i;
    size_t left() const { return n - i; }
};

// A barcode command after its code byte (16, 17, 18: `extra` further bytes
// before the data). false: the command is cut by the end of the line.
bool fl_barcode_command(FilterState &s, LineCursor &c, int extra)
{
    if (c.left() < size_t(3 + extra))
        return false;
    long type = long(c.p[c.i]) - 32, value = long(c.p[c.i + 1]) - 32;
    int count = int(c.p[c.i + 2]) - 32;
    c.i += size_t(3 + extra);
    std::string_view rest(reinterpret_cast<const char *>(c.p + c.i), c.left());
    std::string_view data;
    if (count < 0) {
        size_t limit = rest.size() < size_t(FL_BARCODE_NUL_MAX) ? rest.size() : size_t(FL_BARCODE_NUL_MAX);
        size_t end = rest.substr(0, limit).find('\0');
        data = rest.substr(0, end == std::string_view::npos ? limit : end);
        c.i += data.size() + (end == std::string_view::npos ? 0 : 1);
    } else {
        if (size_t(count) > rest.size())
            return false;
        data = rest.substr(0, size_t(count));
        c.i += size_t(count);
    }
    print_barcode(s, type, value, data);
    return true;
}

// The coded barcode: 24 Base64 characters with type, value and length.
bool fl_coded_barcode(FilterState &s, LineCursor &c)
{
    if (c.left() < 24)
        return false;
    for (size_t k = 0; k < 24; k++)
        if (!fl_base64_char(c.p[c.i + k])) {
            fl_bad_escape(0x19);
            c.i += 24;
            return true;
        }
    unsigned char head[18];
    int got = Base64Decode(reinterpret_cast<const char *>(c.p + c.i), 24, head, sizeof head);
    c.i += 24;
    if (got < 12) {
        fl_bad_escape(0x19);
        return true;
    }
    int32_t type = fl_be32(head), value = fl_be32(head + 4), length = fl_be32(head + 8);
    if (length < 0) {
        fl_bad_escape(0x19);
        return true;
    }
    if (length > FL_BARCODE_MAX)
        length = FL_BARCODE_MAX;
    if (size_t(length) > c.left())
        return false;
    std::string_view data(reinterpret_cast<const char *>(c.p + c.i), size_t(length));
    c.i += size_t(length);
    print_barcode(s, type, value, data);
    return true;
}

// The move command: the stretch in force closes before the move and opens
// again after it, so that emulated attributes stay where they were written.
void fl_move(FilterState &s, int target)
{
    int attr = s.attr;
    if (attr)
        check_cf(s, attr, 0, false);
    s.column = hpos(s, s.column, target);
    if (attr)
        check_cf(s, 0, attr, false);
}

enum class Escape { Go, Cut, DropLine };

Escape fl_escape(FilterState &s, LineCursor &c)
{
    if (c.left() < 1)
        return Escape::Cut;
    int code = c.p[c.i++];
    if (code >= 0x03 && code <= 0x12) {
        fl_select_charset(s, code - 2);
        return Escape::Go;
    }
    if (code >= 0x30 && code <= 0x37) {
        fl_select_color(s, code - 0x30);
        return Escape::Go;
    }
    switch (code) {
    case 0x13: {
        if (c.left() < 1)
            return Escape::Cut;
        int n = int(c.p[c.i++]) - 32;
        if (n < 1 || n > 22)
            log_mesg(__FILE__, __LINE__, KW, 0, "Bad code in PC$() function: %d\n", n);
        else
            spool_puts(s.d->code_func[n - 1]);
        return Escape::Go;
    }
    case 0x14: {
        if (c.left() < 2)
            return Escape::Cut;
        int v = int(c.p[c.i]) * 64 + int(c.p[c.i + 1]) - 2146;
        c.i += 2;
        fl_move(s, s.margin + (v < 0 ? 0 : v));
        return Escape::Go;
    }
    case 0x15: {
        if (c.left() < 1)
            return Escape::Cut;
        int n = int(c.p[c.i++]) - 32;
        if (n < 1 || n > 24)
            log_mesg(__FILE__, __LINE__, KW, 0, "Bad fontnumber in PF$() function: %d\n", n);
        else
            fl_select_font(s, n);
        return Escape::Go;
    }
    case 0x16:
        return fl_barcode_command(s, c, 0) ? Escape::Go : Escape::Cut;
    case 0x17:
        return fl_barcode_command(s, c, 2) ? Escape::Go : Escape::Cut;
    case 0x18:
        return fl_barcode_command(s, c, 1) ? Escape::Go : Escape::Cut;
    case 0x19:
        return fl_coded_barcode(s, c) ? Escape::Go : Escape::Cut;
    case 0x22: {
        if (c.left() < 1)
            return Escape::Cut;
        int n = int(c.p[c.i++]) - 32;
        if (n < 0)
            n = 0;
        if (size_t(n) > c.left())
            return Escape::Cut;
        spool_nputs(reinterpret_cast<const char *>(c.p + c.i), size_t(n));
        c.i += size_t(n);
        return Escape::Go;
    }
    case 0x40:
        return Escape::DropLine;
    case 0x64:
        if (c.left() < 1)
            return Escape::Cut;
        c.i++;
        return Escape::Go;
    default:
        fl_bad_escape(code);
        return Escape::Go;
    }
}

// ------------------------------------------------------------------ lines

// The page is full or a form feed came: false once the last page is passed.
bool fl_next_page(FilterState &s)
{
    s.line = 1;
    s.page++;
    return s.page <= s.last_page;
}

// One line; 1 to go on, 0 to stop.
int convert_line(const unsigned char *line, size_t len, FilterState &s)
{
    if (s.start_pending)
        fl_send_start_codes(s);
    if (s.line == 1 && s.d->start_end[SE_INITPAGE])
        spool_puts(s.d->start_end[SE_INITPAGE]);
    s.column = 0;
    bool has_lf = len > 0 && line[len - 1] == LF;
    LineCursor c{line, has_lf ? len - 1 : len, 0};
    bool margin_done = false;
    bool no_carr = s.d->booleans[PR_NO_CARR] != 0;

    while (c.i < c.n) {
        unsigned char b = c.p[c.i];
        if (!margin_done && b != CR && b != LF && b != FF) {
            for (int k = 0; k < s.margin; k++) spool_nputchar(' ');
            s.column = s.margin;
            margin_done = true;
        }
        if (s.plain[b] && s.out_set == 0 && s.attr == 0 && !s.reverse_emul) {
            // A run of characters the printer takes as they are.
            size_t j = c.i + 1;
            while (j < c.n && s.plain[c.p[j]]) j++;
            spool_nputs(reinterpret_cast<const char *>(c.p + c.i), j - c.i);
            s.column += int(j - c.i);
            c.i = j;
        } else if ((b >= 0x20 && b <= 0x7F) || b >= 0xA0) {
            fl_put_char(s, b);
            fl_note_stretch(s, c.p + c.i, 1);
            s.column++;
            c.i++;
        } else if (b >= 0x80 && b <= 0x8A) {
            fl_put_line_char(s, b);
            fl_note_stretch(s, c.p + c.i, 1);
            s.column++;
            c.i++;
        } else if (b >= 0x8B && b <= 0x9A) {
            fl_set_attr(s, b - 0x8B);
            c.i++;
        } else if (b == 0x9B) {
            if (c.left() < 4) {
                c.i = c.n;   // a cut character drops the rest of the line's text
                break;
            }
            s.column += fl_put_wide(s, c.p + c.i);
            fl_note_stretch(s, c.p + c.i, 4);
            c.i += 4;
        } else if (b == FF) {
            spool_nputchar(FF);
            s.column = 0;
            c.i++;
            if (!fl_next_page(s))
                return 0;
        } else if (b == CR) {
            spool_nputchar(CR);
            s.column = 0;
            c.i++;
        } else if (b == ESC) {
            c.i++;
            Escape e = fl_escape(s, c);
            if (e == Escape::DropLine)
                return 1;
            if (e == Escape::Cut)
                break;
        } else if (b == LF) {
            // A line feed inside the text (an argument position the reader
            // kept): it is not the line's end.
            c.i++;
        } else {
            c.i++;
        }
    }
    if (!has_lf) {
        if (s.attr)
            check_cf(s, s.attr, 0, false);
        return 0;
    }
    fl_finish_stretch(s);
    s.line++;
    if (!no_carr)
        spool_nputchar(CR);
    if (s.line <= s.page_length) {
        spool_nputchar(LF);
        return 1;
    }
    if (s.formfeed) {
        if (!no_carr)
            spool_nputchar(CR);
        spool_nputchar(FF);
    } else {
        spool_nputchar(LF);
    }
    return fl_next_page(s) ? 1 : 0;
}

// ------------------------------------------------------------------ reader

struct LineReader {
    int fd = 0;
    unsigned char buf[65536];
    size_t pos = 0, have = 0;
    bool eof = false;
    int prev1 = -1, prev2 = -1;   // the two bytes before the next one
    bool ended_line = false;      // the last read ended at a line's end
};

// Refills the reader's buffer; false at the end of the input.
bool fl_fill(LineReader &r)
{
    if (r.eof)
        return false;
    ssize_t n;
    do n = read(r.fd, r.buf, sizeof r.buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0)
            log_mesg(__FILE__, __LINE__, KW, 0x20, "read error on input\n");
        r.eof = true;
        return false;
    }
    r.have = size_t(n);
    r.pos = 0;
    return true;
}

// Up to size - 1 bytes; a line ends after its line feed, except a line feed
// that is an escape's code byte or a move's first argument. 0 only at the
// end of the input with nothing read.
size_t sgetsnl(unsigned char *buffer, size_t size, LineReader &r)
{
    size_t n = 0;
    r.ended_line = false;
    int p1 = r.prev1, p2 = r.prev2;
    while (n + 1 < size && !r.ended_line) {
        if (r.pos == r.have && !fl_fill(r))
            break;
        const unsigned char *src = r.buf + r.pos;
        size_t room = std::min(size - 1 - n, r.have - r.pos), k = 0;
        if (p1 != ESC && !(p2 == ESC && p1 == 0x14)) {
            // Most text holds no escape: take it up to its line feed at once.
            auto lf = static_cast<const unsigned char *>(std::memchr(src, LF, room));
            size_t limit = lf ? size_t(lf - src) + 1 : room;
            if (limit >= 2 && !std::memchr(src, ESC, limit)) {
                k = limit;
                p2 = src[k - 2];
                p1 = src[k - 1];
                r.ended_line = lf != nullptr;
            }
        }
        while (k < room && !r.ended_line) {
            unsigned char c = src[k++];
            bool argument = p1 == ESC || (p2 == ESC && p1 == 0x14);
            p2 = p1;
            // An escape byte that is itself an argument starts no command.
            p1 = c == ESC && argument ? 0x100 : c;
            if (c == LF && !argument) {
                r.ended_line = true;
                break;
            }
        }
        std::memcpy(buffer + n, src, k);
        n += k;
        r.pos += k;
    }
    r.prev1 = p1;
    r.prev2 = p2;
    buffer[n] = 0;
    return n;
}

// One whole line: reads continue until the line feed or the input's end.
bool fl_read_line(LineReader &r, std::string &line)
{
    line.clear();
    unsigned char block[FL_LINE_BLOCK];
    for (;;) {
        size_t n = sgetsnl(block, sizeof block, r);
        if (n == 0)
            return !line.empty();
        line.append(reinterpret_cast<const char *>(block), n);
        if (r.ended_line)
            return true;
    }
}

// ------------------------------------------------------------------ pages

// Scans a skipped line; true when the first page begins in it, `rest` then
// the offset of the text that belongs to that page.
bool skip_line(const unsigned char *line, size_t len, FilterState &s, size_t *rest)
{
    size_t i = 0;
    while (i < len) {
        unsigned char b = line[i++];
        if (b == LF) {
            if (++s.line > s.page_length) {
                s.line = 1;
                if (++s.page >= s.first_page) {
                    *rest = i;
                    return true;
                }
            }
        } else if (b == FF) {
            s.line = 1;
            if (++s.page >= s.first_page) {
                *rest = i;
                return true;
            }
        } else if (b >= 0x8B && b <= 0x9A) {
            s.pending_attr = b - 0x8B;
        } else if (b == ESC && i < len) {
            unsigned char code = line[i++];
            if (code >= 0x03 && code <= 0x12) {
                fl_select_charset(s, code - 2);
            } else if (code >= 0x30 && code <= 0x37) {
                if (s.d->color[code - 0x30])
                    s.color = code - 0x30;
            } else if (code == 0x15 && i < len) {
                int n = int(line[i++]) - 32;
                if (n >= 1 && n <= 24)
                    fl_select_font(s, n);
            } else if (code == 0x13 && i < len) {
                int n = int(line[i++]) - 32;
                if (n >= 1 && n <= 4 && s.d->code_func[n - 1])
                    s.bin = n;
                else if ((n == 5 || n == 6) && s.d->code_func[n - 1])
                    s.orientation = n;
            } else if (code == 0x22 && i < len) {
                int n = int(line[i++]) - 32;
                if (n > 0)
                    i += size_t(n) < len - i ? size_t(n) : len - i;
            } else if (code == 0x40) {
                return false;   // the rest of the line is dropped, not counted
            }
        }
    }
    return false;
}

// true when printing may begin; `first` then holds the text that opens the
// first page (empty when it begins with a new line).
bool select_begin(FilterState &s, LineReader &r, std::string &first)
{
    s.page = 1;
    s.line = 1;
    first.clear();
    if (s.first_page <= 1)
        return true;
    s.skipping = true;
    std::string line;
    while (fl_read_line(r, line)) {
        size_t rest = 0;
        if (skip_line(reinterpret_cast<const unsigned char *>(line.data()), line.size(), s, &rest)) {
            s.skipping = false;
            first = line.substr(rest);
            return true;
        }
    }
    s.skipping = false;
    return false;
}

void translate(FilterState &s, LineReader &r)
{
    s.start_pending = true;
    s.bin = opt.bin >= 1 && opt.bin <= 4 ? opt.bin : 0;
    s.orientation = 0;
    if (opt.orientation && std::strcmp(opt.orientation, "L") == 0)
        s.orientation = 5;
    else if (opt.orientation && std::strcmp(opt.orientation, "P") == 0)
        s.orientation = 6;
    s.iso = is_iso88591 != 0;

    if (opt.font != 0 && (opt.font < 1 || opt.font > 24)) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Bad fontnumber specified on commandline: -c%d\n", opt.font);
    } else if (opt.font) {
        int n = opt.font;
        if (s.d->old_style && n <= 16 && !s.d->font_on[n - 1] && s.d->charset[n - 1])
            s.charset = n;
        else
            s.font = n;
    }

    std::string line;
    if (!select_begin(s, r, line))
        return;
    bool go = true;
    if (!line.empty())
        go = convert_line(reinterpret_cast<const unsigned char *>(line.data()), line.size(), s) != 0;
    while (go && fl_read_line(r, line))
        go = convert_line(reinterpret_cast<const unsigned char *>(line.data()), line.size(), s) != 0;
    if (s.started)
        fl_send_end_codes(s);
}

// ------------------------------------------------------------------ start-up

void fl_locale_report(int error_class, const char *text)
{
    log_mesg(__FILE__, __LINE__, KW, 0, "%s\n", text ? text : "");
    if (error_class == ZSS_FATAL)
        std::exit(1);
}

// The description, or the identity for "notrans" and an empty type; false
// when the type has no readable description.
bool read_termcap(const char *type, PrinterDescription *d)
{
    if (!type || !*type || std::strcmp(type, "notrans") == 0) {
        pr_setup("", d);
        return true;
    }
    if (pr_setup(type, d))
        return true;
    log_mesg(__FILE__, __LINE__, "device", 0, "unknown_dev %s\n", type);
    return false;
}

// Prepares the conversion: options into the state, the printer's
// description read, the runs of text the printer takes unchanged marked.
bool rd_conversion_codes(FilterState &state, PrinterDescription *description)
{
    out.used = 0;
    if (!read_termcap(opt.printer, description))
        return false;
    state.d = description;
    // A margin beyond any paper keeps the column arithmetic in range.
    state.margin = std::clamp(opt.margin, 0, FL_MARGIN_MAX);
    state.page_length = opt.page_length;
    state.first_page = opt.first_page;
    state.last_page = opt.last_page;
    state.formfeed = opt.formfeed != 0;
    state.pc850_euro = description->nls_out && std::strcmp(description->nls_out, "hp_pc850_euro.out") == 0;
    for (int b = 0; b < 256; b++) {
        const PrinterTranslation &e = description->translation[b];
        bool printable = (b >= 0x20 && b <= 0x7F) || b >= 0xA0;
        state.plain[b] = printable && e.set == 0 && e.bytes.size() == 1 &&
                         static_cast<unsigned char>(e.bytes[0]) == b && !(b == 0xA4 && state.pc850_euro);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *program = argv[0] ? argv[0] : "filter";
    if (!fl_parse_options(argc, argv)) {
        fl_usage(program);
        return 1;
    }
    if (opt.version) {
        print_version(0);
        return 0;
    }
    if (!opt.printer) {
        fl_usage(program);
        return 1;
    }
    if (opt.redirect && HAL_redir(opt.redirect) != 0)
        return 1;

    log_set_progname(program, 1);
    if (init_user() != 0) {
        log_mesg(__FILE__, __LINE__, KW, 0, "init_user failed\n");
        return 1;
    }
    // Without -L the built-in ISO-8859-1 locale serves: it needs no files.
    if (opt.locale)
        ZSSsetlocale(opt.locale, fl_locale_report);
    else
        ZSSset_default_locale();

    LineReader *reader = new LineReader;
    std::unique_ptr<LineReader> reader_guard(reader);
    if (opt.input) {
        reader->fd = open(opt.input, O_RDONLY | O_CLOEXEC);
        if (reader->fd < 0) {
            log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open %s for input.\n", opt.input);
            return 1;
        }
    } else if (fcntl(0, F_GETFD) < 0) {
        log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open stdin for input.\n");
        return 1;
    }
    if (opt.output) {
        // The output never follows a link: the daemon may run us for another
        // user in a directory that user can write.
        out.fd = open(opt.output, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.fd < 0) {
            log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open %s for output.\n", opt.output);
            return 1;
        }
    } else if (fcntl(1, F_GETFD) < 0) {
        log_mesg(__FILE__, __LINE__, KW, 0x20, "Cannot open stdout for output.\n");
        return 1;
    }

    auto description = std::make_unique<PrinterDescription>();
    FilterState state;
    if (!rd_conversion_codes(state, description.get()))
        return 1;
    signal(SIGPIPE, SIG_IGN);
    translate(state, *reader);
    spool_buffer_flush();
    if (opt.input)
        close(reader->fd);
    if (opt.output && close(out.fd) != 0)
        out.failed = true;
    return out.failed ? 1 : 0;
}
