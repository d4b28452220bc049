// The print stream of the output filter: page selection, lines, columns,
// the left margin, positioning and the escape commands; the printer codes
// that the commands ask for are fl_codes.
//
// Invariants: a line starts at column 0; a move never goes left of the
// margin; a command whose arguments the line's end cuts drops the rest of the
// line's text, and the line's end still counts.
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/mb/zss_locale.h"
#include "spool/filter/filter.h"
#include "va/cu_4/cu_execparm.h"

namespace {

constexpr const char *KW = "filter";
constexpr unsigned char ESC = 0x1B, LF = 0x0A, FF = 0x0C, CR = 0x0D, BS = 0x08;

// The move command: the stretch in force closes before the move and opens
// again after it, so that emulated attributes stay where they were written.
void fl_move(FilterState &s, int target)
{
    // The attribute is saved before the first check_cf so that the same one is opened again after
    // the move. With no attribute in force both calls are left out and only the positioning goes
    // out.
    int attr = s.attr;
    if (attr)
        check_cf(s, attr, 0, false);
    s.column = hpos(s, s.column, target);
    if (attr)
        check_cf(s, 0, attr, false);
}

// Tells convert_line how to go on after a command: Go reads the next byte, Cut leaves the loop but
// still runs the line-end handling, and DropLine returns at once, so neither the line count nor
// the line feed happens.
enum class Escape { Go, Cut, DropLine };

// Called with the cursor just past the ESC byte. Each case checks c.left() before it reads an
// argument, so a command cut by the line's end never reads beyond the line.
Escape fl_escape(FilterState &s, LineCursor &c)
{
    if (c.left() < 1)
        return Escape::Cut;
    int code = c.p[c.i++];
    // Sixteen codes map to sets 1 to 16: 0x03 gives 1 and 0x12 gives 16.
    if (code >= 0x03 && code <= 0x12) {
        fl_select_charset(s, code - 2);
        return Escape::Go;
    }
    if (code >= 0x30 && code <= 0x37) {
        fl_select_color(s, code - 0x30);
        return Escape::Go;
    }
    switch (code) {
    case 0x13:
        if (c.left() < 1)
            return Escape::Cut;
        fl_code_function(s, int(c.p[c.i++]) - 32);
        return Escape::Go;
    case 0x14: {
        if (c.left() < 2)
            return Escape::Cut;
        // The target column comes as two bytes, high part first, with an offset that keeps them
        // printable. The bytes 0x21 0x26 give 33 * 64 + 38 - 2146 = 4. A negative result counts as
        // 0, and the margin is added afterwards, so no target lies left of it.
        int v = int(c.p[c.i]) * 64 + int(c.p[c.i + 1]) - 2146;
        c.i += 2;
        fl_move(s, s.margin + std::max(v, 0));
        return Escape::Go;
    }
    case 0x15: {
        if (c.left() < 1)
            return Escape::Cut;
        // The font number is sent with 32 added, so byte 0x2A selects font 10. A number outside 1
        // to 24 is logged, but its byte is already consumed and the line goes on.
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
        // A count byte, less 32, announces bytes that go to the printer untranslated. They leave
        // s.column alone. A count byte below 32 means no data, and a count larger than what is
        // left of the line is a cut command that sends nothing.
        int n = std::max(int(c.p[c.i++]) - 32, 0);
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
        // The argument is consumed without effect; left in place, it would be handled as the next
        // byte of text.
        c.i++;
        return Escape::Go;
    default:
        // Only the code byte is consumed, so whatever follows an unknown command is handled as
        // ordinary line content.
        fl_bad_escape(code);
        return Escape::Go;
    }
}

// The page is full or a form feed came: false once the last page is passed.
bool fl_next_page(FilterState &s)
{
    s.line = 1;
    s.page++;
    return s.page <= s.last_page;
}

}  // namespace

// Moves the print position from column to target by the cheapest means the printer has and returns
// the new column. It does not touch s.column; the caller has to store the result, as fl_move does.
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
        // execparm delivers bytes with a length, while spool_puts takes a terminated text; the
        // copy supplies the terminator.
        std::string expanded(o.bytes, size_t(o.length));
        spool_puts(expanded.c_str());
        return target;
    }
    if (target > column) {
        for (int i = column; i < target; i++) spool_nputchar(' ');
    } else if (s.d->booleans[PR_BS_EMUL]) {
        // Without usable backspaces a move to the left starts again from column 0: from column 10
        // to 7 this sends a carriage return and seven spaces, where the other branch sends three
        // backspaces.
        spool_nputchar(CR);
        for (int i = 0; i < target; i++) spool_nputchar(' ');
    } else {
        for (int i = target; i < column; i++) spool_nputchar(BS);
    }
    return target;
}

// Converts one line, or the rest of one that select_begin left over. Returns 1 to go on with the
// next line and 0 to stop, either because the last page is done or because the text had no closing
// line feed, which fl_read_line delivers only at the end of the input.
int convert_line(const unsigned char *line, size_t len, FilterState &s)
{
    // The start codes wait for the first converted line, so an empty input, or one that ends
    // before the first wanted page, produces no output at all.
    if (s.start_pending)
        fl_send_start_codes(s);
    if (s.line == 1 && s.d->start_end[FL_SE_INITPAGE])
        spool_puts(s.d->start_end[FL_SE_INITPAGE]);
    s.column = 0;
    bool has_lf = len > 0 && line[len - 1] == LF;
    // The closing line feed is kept out of the cursor's range and handled after the loop. A line
    // feed met inside the loop is therefore never the line's end.
    LineCursor c{line, has_lf ? len - 1 : len, 0};
    bool margin_done = false;
    bool no_carr = s.d->booleans[PR_NO_CARR] != 0;

    while (c.i < c.n) {
        unsigned char b = c.p[c.i];
        // The margin is put out before the first byte that is not CR, LF or FF, so an empty line
        // gets no trailing blanks. An escape command triggers it too, which lets a move start from
        // the margin column.
        if (!margin_done && b != CR && b != LF && b != FF) {
            for (int k = 0; k < s.margin; k++) spool_nputchar(' ');
            s.column = s.margin;
            margin_done = true;
        }
        // The shortcut holds only while no other output set, attribute or reverse emulation is in
        // force. None of these can change within the run, because attribute and escape bytes are
        // never marked plain.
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
            // The sixteen bytes 0x8B to 0x9A stand for attribute values 0 to 15; 0x8B gives 0,
            // which ends the attribute in force.
            fl_set_attr(s, b - 0x8B);
            c.i++;
        } else if (b == 0x9B) {
            if (c.left() < 4) {
                c.i = c.n;   // a cut character drops the rest of the line's text
                break;
            }
            fl_note_stretch(s, c.p + c.i, 4);
            // The column advances by the width fl_put_wide returns, not by one or four. A
            // two-column character between two letters leaves the column at 4, so a following move
            // to column 5 needs a single space.
            s.column += fl_put_wide(s, c.p + c.i);
            c.i += 4;
        } else if (b == FF) {
            spool_nputchar(FF);
            s.column = 0;
            c.i++;
            // Past the last page the rest of the line is given up, including its line feed: with
            // pages 2 to 3 selected, the output ends with the form feed that closes page 3.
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
        } else {
            // Ignored control bytes, and a line feed that the reader kept
            // inside the line as an argument: neither ends it.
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
    // s.line already names the next line here. With a page length of 2, the first line raises it
    // to 2 and gets a line feed; the second raises it to 3, which is past the page, and takes the
    // page change below.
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

// Passes over text before the first wanted page without output, counting lines and pages and
// recording the settings that must hold when printing starts. Returns true when the wanted page
// begins, with *rest as the offset of its first byte; *rest stays untouched on false.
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
                // Colours, bins and orientations are recorded only if the printer description has
                // a code for them; otherwise the earlier value stays.
                if (s.d->color[code - 0x30])
                    s.color = code - 0x30;
            } else if (code == 0x15 && i < len) {
                fl_select_font(s, int(line[i++]) - 32);
            } else if (code == 0x13 && i < len) {
                int n = int(line[i++]) - 32;
                if (n >= 1 && n <= 4 && s.d->code_func[n - 1])
                    s.bin = n;
                else if ((n == 5 || n == 6) && s.d->code_func[n - 1])
                    s.orientation = n;
            } else if (code == 0x22 && i < len) {
                int n = int(line[i++]) - 32;
                if (n > 0)
                    i += std::min(size_t(n), len - i);
            } else if (code == 0x40) {
                return false;   // the rest of the line is dropped, not counted
            }
        }
    }
    return false;
}

// Positions the reader at the first wanted page. A page may begin in the middle of a line after a
// form feed; that remainder is handed back in first, which is empty when the page begins with the
// next line. False means the input ended too early.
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

// Runs the whole job; rd_conversion_codes must have filled the state before. The option values are
// set ahead of select_begin because commands on skipped pages may replace them.
void translate(FilterState &s, LineReader &r)
{
    s.start_pending = true;
    s.bin = s.option_bin >= 1 && s.option_bin <= 4 ? s.option_bin : 0;
    s.orientation = s.option_orientation;
    s.iso = is_iso88591 != 0;

    int n = s.option_font;
    if (n != 0 && (n < 1 || n > 24)) {
        log_mesg(__FILE__, __LINE__, KW, 0, "Bad fontnumber specified on commandline: -c%d\n", n);
    } else if (n) {
        // On an old-style printer, a number up to 16 that has no font code but has a character set
        // code selects that set instead of a font.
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
    // End codes go out only if the job was started, so a job without output stays empty.
    if (s.started)
        fl_send_end_codes(s);
}

// No type, an empty one and "notrans" all count as success; any other type must be known to
// pr_setup, or the failure is logged and the caller gives up.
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

// Loads the printer description and copies the options into the state. The state keeps only a
// pointer to the description, so the description has to outlive it.
bool rd_conversion_codes(FilterState &state, PrinterDescription *description, const FilterOptions &opt)
{
    if (!read_termcap(opt.printer, description))
        return false;
    state.d = description;
    // A margin beyond any paper keeps the column arithmetic in range.
    state.margin = std::clamp(opt.margin, 0, FL_MARGIN_MAX);
    state.page_length = opt.page_length;
    state.first_page = opt.first_page;
    state.last_page = opt.last_page;
    state.formfeed = opt.formfeed != 0;
    state.option_font = opt.font;
    state.option_bin = opt.bin;
    state.option_orientation = 0;
    // 5 and 6 are the same numbers that the function command 0x13 uses for orientation, so an
    // option and a command in the text set the same field alike.
    if (opt.orientation && std::strcmp(opt.orientation, "L") == 0)
        state.option_orientation = 5;
    else if (opt.orientation && std::strcmp(opt.orientation, "P") == 0)
        state.option_orientation = 6;
    state.pc850_euro = description->nls_out && std::strcmp(description->nls_out, "hp_pc850_euro.out") == 0;
    for (int b = 0; b < 256; b++) {
        const PrinterTranslation &e = description->translation[b];
        bool printable = (b >= 0x20 && b <= 0x7F) || b >= 0xA0;
        // A byte is plain only if its translation is that same single byte in set 0. The table
        // must be loaded by then, which is why read_termcap runs first. Byte 0xA4 is excepted
        // under the euro table and takes the path through fl_put_char.
        state.plain[b] = printable && e.set == 0 && e.bytes.size() == 1 &&
                         static_cast<unsigned char>(e.bytes[0]) == b && !(b == 0xA4 && state.pc850_euro);
    }
    return true;
}
