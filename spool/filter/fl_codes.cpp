// Printer codes of the output filter: every byte of the print stream that
// asks for a printer feature becomes the strings of the printer description
// (start and end codes, attributes with their emulation by overprinting,
// fonts and the older character sets, colours, code functions, line drawing,
// the national output table with its output character sets, four-byte
// characters, barcodes from the site's scripts).
//
// Invariants: a font and a character set are never current together; while
// pages are skipped, font and character-set strings change only the state;
// a missing string never fails a job, each rule says what happens without it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_width.h"
#include "lib/security/base64.h"
#include "spool/filter/filter.h"

namespace {

constexpr const char *KW = "filter";

// Only a null pointer counts as missing; an empty string is present, so selecting it still changes
// the state.
bool has(const char *code) { return code != nullptr; }

// Callers update font, set or colour whether or not the string goes out, so a selection made on a
// skipped page is remembered and fl_send_start_codes can send it later.
void fl_write_code(FilterState &s, const char *code)
{
    if (!s.skipping)
        spool_puts(code);
}

// A set flag makes check_cf send the current font's string again after the attribute string it
// belongs to.
bool fl_rsf(FilterState &s, PrinterBoolean b) { return s.d->booleans[b] != 0; }

// Prints the stretch once more over itself (bold without its codes).
void fl_overprint(FilterState &s)
{
    // The head goes back to where the stretch began; s.column must be exact here, or the second
    // pass lands beside the first.
    s.column = hpos(s, s.column, s.stretch_column);
    const std::string again = s.stretch;
    for (size_t i = 0; i < again.size();) {
        auto c = static_cast<unsigned char>(again[i]);
        // A 0x9B with fewer than three bytes after it falls through and is printed as an ordinary
        // character, so the loop never reads past the copy.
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

void fl_underline_stretch(FilterState &s)
{
    // Works like fl_overprint, but prints one underscore for each noted character instead of the
    // text.
    s.column = hpos(s, s.column, s.stretch_column);
    for (int i = 0; i < s.stretch_chars; i++) spool_nputchar('_');
    s.column += s.stretch_chars;
}

// The output of a start or end command of the description.
void fl_command_output(const char *stored)
{
    std::string command = pr_code_bytes(stored);
    // What is buffered so far is written before the command starts; the command's output then
    // passes through the same buffer, so the byte order holds.
    spool_buffer_flush();
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        // A command that cannot be started is logged and the codes after it still go out.
        log_mesg(__FILE__, __LINE__, KW, 0, "%s: error opening pipe\n", command.c_str());
        return;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) spool_nputs(buf, n);
    pclose(p);
}

int32_t fl_be32(const unsigned char *p)
{
    // The bytes are widened to unsigned before the shift, because a first byte of 0x80 or more
    // would not fit a signed int. The bytes 0, 0, 1, 2 give 258; four bytes of 0xFF give -1, which
    // is why fl_coded_barcode tests the length for a negative value.
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

bool fl_base64_char(unsigned char c)
{
    // The padding sign passes at any position; the decoded byte count is checked separately by
    // fl_coded_barcode.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

// ------------------------------------------------------------ fonts and sets

int fl_equivalent_font(int set)
{
    // Indexed by character set: sets 1 to 4 match fonts 1 to 4, set 6 matches font 5, set 8
    // matches font 6. Zero means no equivalent font.
    static constexpr int eq[17] = {0, 1, 2, 3, 4, 0, 5, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    return set >= 1 && set <= 16 ? eq[set] : 0;
}

void fl_reset_font(FilterState &s)
{
    // Leaves s.font as it is; callers that change the font must call this first, while s.font
    // still names the old one.
    if (s.font && has(s.d->font_off[s.font - 1]))
        fl_write_code(s, s.d->font_off[s.font - 1]);
}

void fl_reselect_font(FilterState &s)
{
    // At most one of the two is nonzero, and with neither there is nothing to restore.
    if (s.font)
        fl_write_code(s, s.d->font_on[s.font - 1]);
    else if (s.charset)
        fl_write_code(s, s.d->charset[s.charset - 1]);
}

void fl_select_font(FilterState &s, int n)
{
    // A number out of range, the font already in force or a font without a string leaves both
    // output and state untouched.
    if (n < 1 || n > 24 || n == s.font || !has(s.d->font_on[n - 1]))
        return;
    fl_reset_font(s);
    // When the current set already stands for this font, only the bookkeeping changes: with set 6
    // in force, selecting font 5 sends nothing.
    if (fl_equivalent_font(s.charset) != n)
        fl_write_code(s, s.d->font_on[n - 1]);
    s.font = n;
    s.charset = 0;
}

void fl_select_charset(FilterState &s, int k)
{
    if (k < 1 || k > 16 || k == s.charset || !has(s.d->charset[k - 1]))
        return;
    // These three sets are selected without sending the current font's off string first.
    bool off_set = k == 5 || k == 7 || k == 9;
    int eq = fl_equivalent_font(k);
    // With font 3 in force, set 6 (equivalent to font 5) first sends the off string of font 3;
    // with font 5 in force it does not. Unlike fl_select_font, the set's own string is sent in
    // both cases.
    if (!off_set && (eq == 0 || eq != s.font))
        fl_reset_font(s);
    fl_write_code(s, s.d->charset[k - 1]);
    s.charset = k;
    s.font = 0;
}

void fl_select_color(FilterState &s, int k)
{
    // Colour 0 is a valid slot and also the initial state, so asking for it before another colour
    // was chosen sends nothing.
    if (k < 0 || k > 7 || k == s.color || !has(s.d->color[k]))
        return;
    fl_write_code(s, s.d->color[k]);
    s.color = k;
}

void fl_code_function(FilterState &s, int n)
{
    // Function numbers count from 1 and slots from 0: function 5 is code_func[4]. Numbers outside
    // 1 to 22 are logged and dropped.
    if (n < 1 || n > 22)
        log_mesg(__FILE__, __LINE__, KW, 0, "Bad code in PC$() function: %d\n", n);
    else
        spool_puts(s.d->code_func[n - 1]);
}

// ------------------------------------------------------------ characters

void fl_note_stretch(FilterState &s, const unsigned char *bytes, size_t n)
{
    // Call this once per character and before s.column advances: the first call fixes the column
    // that the emulation returns to, and a four-byte character counts as one.
    if (s.attr == 0)
        return;
    if (s.stretch_chars == 0)
        s.stretch_column = s.column;
    s.stretch.append(reinterpret_cast<const char *>(bytes), n);
    s.stretch_chars++;
}

void fl_put_char(FilterState &s, unsigned char c)
{
    // Emulated reverse shows blanks as a hash sign, which then goes through the translation table
    // like any other character.
    if (c == ' ' && s.reverse_emul)
        c = '#';
    const PrinterTranslation &e = s.d->translation[c];
    int set = e.set >= 0 && e.set <= 9 ? e.set : 0;
    // Without a string for the wanted set, the character goes out in the set in force and
    // s.out_set stays, so the state keeps naming the set last selected.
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
    // c indexes the table directly, so it must lie in 0x80 to 0x8A.
    const char *code = s.d->line[c - 0x80];
    if (!code) {
        // The substitute is an ordinary character and may therefore switch the output set.
        fl_put_char(s, static_cast<unsigned char>(PR_LINE_FALLBACK[c - 0x80]));
        return;
    }
    // Line-drawing strings belong to output set 0. After a character of set 2, the string of set 0
    // goes out first, and the next character of set 2 selects its set again.
    if (s.out_set != 0) {
        if (has(s.d->out_set[0]))
            spool_puts(s.d->out_set[0]);
        s.out_set = 0;
    }
    spool_puts(code);
}

int fl_put_wide(FilterState &s, const unsigned char *p)
{
    // In this mode four-byte characters print nothing and take no columns.
    if (s.iso)
        return 0;
    ZssWideChar z = ZssWideChar(p[0]) << 24 | ZssWideChar(p[1]) << 16 | ZssWideChar(p[2]) << 8 | p[3];
    char buf[16];
    int n = ZSSzsswc2extmbs(buf, z);
    if (n <= 0 || n > int(sizeof buf))
        return 0;
    spool_nputs(buf, size_t(n));
    int w = ZSSwc_width(z);
    // A width that is not positive counts as 0, so the column never moves backwards.
    return w > 0 ? w : 0;
}

// ------------------------------------------------------------ attributes

void check_cf(FilterState &s, int old, int now, bool reselect)
{
    const PrinterDescription &d = *s.d;
    bool again = reselect;
    // Both bits mean bold, so a change from 1 to 2 neither ends nor starts it. Endings are handled
    // before beginnings, since the emulation needs the old stretch and must not run under the new
    // attributes.
    bool bold_ends = (old & FL_A_BOLD) && !(now & FL_A_BOLD);
    if ((old & FL_A_REVERSE) && !(now & FL_A_REVERSE)) {
        bool emulated = s.reverse_emul;
        // Cleared before any overprinting below, so the second pass prints blanks as blanks and
        // only the text gets darker, not the hash signs.
        s.reverse_emul = false;
        if (d.attr[FL_AT_OREV]) {
            spool_puts(d.attr[FL_AT_OREV]);
            again |= fl_rsf(s, PR_RSF_POREV);
        } else if (emulated || !(now & FL_A_BOLD)) {
            // Reverse without an off string is ended by the means that end bold. Going from 4 to 0
            // sends the bold off string, or prints the stretch a second time if there is none.
            bold_ends = true;
        }
    }
    if ((old & FL_A_UNDER) && !(now & FL_A_UNDER)) {
        if (d.attr[FL_AT_OUNDER]) {
            spool_puts(d.attr[FL_AT_OUNDER]);
            again |= fl_rsf(s, PR_RSF_POUNDER);
        } else {
            fl_underline_stretch(s);
        }
    }
    if (bold_ends) {
        if (d.attr[FL_AT_OBOLD]) {
            spool_puts(d.attr[FL_AT_OBOLD]);
            again |= fl_rsf(s, PR_RSF_POBOLD);
        } else {
            fl_overprint(s);
        }
    }
    if (!(old & FL_A_REVERSE) && (now & FL_A_REVERSE)) {
        if (d.attr[FL_AT_REV]) {
            spool_puts(d.attr[FL_AT_REV]);
            again |= fl_rsf(s, PR_RSF_PREV);
        } else {
            s.reverse_emul = true;
        }
    }
    // Without an on string nothing happens yet; whether underscores are printed depends on the off
    // string, when the attribute or the line ends.
    if (!(old & FL_A_UNDER) && (now & FL_A_UNDER) && d.attr[FL_AT_UNDER]) {
        spool_puts(d.attr[FL_AT_UNDER]);
        again |= fl_rsf(s, PR_RSF_PUNDER);
    }
    if (!(old & FL_A_BOLD) && (now & FL_A_BOLD) && d.attr[FL_AT_BOLD]) {
        spool_puts(d.attr[FL_AT_BOLD]);
        again |= fl_rsf(s, PR_RSF_PBOLD);
    }
    // A flagged attribute string brings the font back, except for fonts 7 and 8, which are sent
    // again only when the caller asks for it.
    if (again && (reselect || (s.font != 7 && s.font != 8)))
        fl_reselect_font(s);
    s.attr = now;
    // The stretch is dropped only now, after the emulation above has used it.
    s.stretch.clear();
    s.stretch_chars = 0;
    s.stretch_column = s.column;
}

// The same combination again keeps its stretch, so that an emulated bold or
// underline still covers everything written under it.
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
        if ((s.attr & FL_A_UNDER) && !d.attr[FL_AT_OUNDER])
            fl_underline_stretch(s);
        // Must match the endings in check_cf: emulated reverse without its own off string is
        // finished like bold. Here s.reverse_emul stays set, because the attribute continues on
        // the next line.
        bool bold = (s.attr & FL_A_BOLD) || (s.reverse_emul && !d.attr[FL_AT_OREV]);
        if (bold && !d.attr[FL_AT_OBOLD])
            fl_overprint(s);
    }
    // Emptied although s.attr stays, so text already overprinted on this line is not printed again
    // when the attribute ends later.
    s.stretch.clear();
    s.stretch_chars = 0;
}

// ------------------------------------------------------------ start and end

void fl_send_start_codes(FilterState &s)
{
    const PrinterDescription &d = *s.d;
    s.start_pending = false;
    s.started = true;
    spool_puts(d.start_end[FL_SE_INITPR]);
    if (d.start_end[FL_SE_INITPROG])
        fl_command_output(d.start_end[FL_SE_INITPROG]);
    spool_puts(d.start_end[FL_SE_INITPR2]);
    // Bins 1 to 4 use code_func[0] to [3]; orientations 5 and 6 use [4] and [5].
    if (s.bin >= 1 && s.bin <= 4)
        spool_puts(d.code_func[s.bin - 1]);
    if (s.orientation == 5 || s.orientation == 6)
        spool_puts(d.code_func[s.orientation - 1]);
    if (s.color >= 1 && s.color <= 7)
        spool_puts(d.color[s.color]);
    // The attribute met on skipped pages is applied as a change from 0, so only beginnings are
    // sent and no emulation prints anything.
    int remembered = s.pending_attr;
    s.pending_attr = 0;
    if (remembered)
        check_cf(s, 0, remembered, false);
    // Comes last so that the strings above cannot undo the font. It sends nothing while s.skipping
    // is set, so that flag must be cleared before this function is called.
    fl_reselect_font(s);
}

void fl_send_end_codes(FilterState &s)
{
    const PrinterDescription &d = *s.d;
    fl_reset_font(s);
    spool_puts(d.start_end[FL_SE_RESETPR]);
    if (d.start_end[FL_SE_RESETPROG])
        fl_command_output(d.start_end[FL_SE_RESETPROG]);
    spool_puts(d.start_end[FL_SE_RESETPR2]);
    // Without this the last bytes of the job could stay in the buffer.
    spool_buffer_flush();
}

// ------------------------------------------------------------ barcodes

// The data go to the script as one argument of its own, never through a
// shell, so nothing in them can change what runs.
void print_barcode(FilterState &s, long type, long value, std::string_view data)
{
    const char *dir = s.d->barcode_dir;
    if (!dir) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Parameter 'barcode_dir' is not set in prininfo file");
        return;
    }
    char script[4096];
    // The type has at least two digits: type 5 runs type05, type 128 runs type128.
    int len = std::snprintf(script, sizeof script, "%s/lib/barcode/%s/type%02ld", get_vse(),
                            pr_code_bytes(dir).c_str(), type);
    struct stat st;
    // A path cut by the buffer is refused before stat could find some other file under the
    // shortened name.
    if (len < 0 || size_t(len) >= sizeof script || stat(script, &st) != 0 || !S_ISREG(st.st_mode) ||
        access(script, X_OK) != 0) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Barcode script '%s' not found or executable", script);
        return;
    }
    // An argument ends at its first zero byte.
    std::string argument(data.substr(0, data.find('\0')));
    std::string value_text = std::to_string(value);
    int to_child[2], from_child[2];
    // Close-on-exec keeps the pipe's original descriptors out of the script; the copies made by
    // dup2 on 0 and 1 do not carry the flag.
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
    // Puts the text before the barcode on the output before the script runs.
    spool_buffer_flush();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        char *argv[] = {script, argument.data(), value_text.data(), nullptr};
        execv(script, argv);
        // Reached only if execv failed; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    close(to_child[0]);
    // The parent must drop its write end, or the read loop below would never see the end of the
    // script's output.
    close(from_child[1]);
    close(to_child[1]);   // the script reads nothing from us
    // The closes above also ran for a failed fork, so only the read end is left to release.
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
    // Reaps the script so that no zombie remains; a signal only restarts the wait, and the exit
    // status is not used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The script's output may have left the printer in another font.
    fl_reselect_font(s);
}

void fl_bad_escape(int code)
{
    // The code is logged in decimal: 0x19 appears as 25.
    log_mesg(__FILE__, __LINE__, KW, 0, "skipped bad escape code: <ESC>-{%d}\n", code);
}

bool fl_barcode_command(FilterState &s, LineCursor &c, int extra)
{
    // Three header bytes plus the extra ones must be present; false tells the caller that the line
    // cut the command.
    if (c.left() < size_t(3 + extra))
        return false;
    // Header bytes carry an offset of 32: a percent sign (37) means type 5, and an asterisk (42)
    // as the count means 10 data bytes.
    long type = long(c.p[c.i]) - 32, value = long(c.p[c.i + 1]) - 32;
    int count = int(c.p[c.i + 2]) - 32;
    c.i += size_t(3 + extra);
    std::string_view rest(reinterpret_cast<const char *>(c.p + c.i), c.left());
    std::string_view data;
    // A count byte below 32 selects data ended by a zero byte.
    if (count < 0) {
        size_t limit = std::min(rest.size(), size_t(FL_BARCODE_NUL_MAX));
        size_t end = rest.substr(0, limit).find('\0');
        data = rest.substr(0, end == std::string_view::npos ? limit : end);
        // The zero byte is consumed only if it was found; otherwise the data end at the limit or
        // at the line's end.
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

bool fl_coded_barcode(FilterState &s, LineCursor &c)
{
    // The 24 characters decode to at most 18 bytes, of which the first 12 hold type, value and
    // length.
    if (c.left() < 24)
        return false;
    for (size_t k = 0; k < 24; k++)
        if (!fl_base64_char(c.p[c.i + k])) {
            fl_bad_escape(0x19);
            c.i += 24;
            // A malformed header is logged and skipped, yet returns true: the command was
            // complete, so the text after it is still converted.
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
    // Tested before the cast to size_t below, where -1 would become a huge number and pass for a
    // command cut by the line's end.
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
