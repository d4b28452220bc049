// Layouts and print lines: one print function per layout and one per group
// of layouts, whose lines merge the layout's text items, specials and
// fields by position; and the print expressions of the fields with their
// suppression variables, domain formats and text-output conditions.
//
// Invariants: the line assembly only moves forward through the rows of a
// layout, so every line is finished exactly once; the three lists of this
// module (suppressions, domain formats, text outputs) only grow during the
// layouts and are written out after them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_bidi.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"
#include "reportgen/rg_label.h"

namespace {

// Writes the print functions of the generated program. rg_generate_layouts() copies the layout
// rows, has layout_function() write a function for a layout, and adds a group function that calls
// these in order. write_lines() merges text items, specials and fields into the shared line state,
// and move_to() closes a line when the row changes. print_field() feeds the suppression, domain
// format and text output lists, so rg_suppression_functions(), rg_domain_init_function() and
// rg_text_output_function() must run after the layouts.
enum RowAction { R_NEXT = 5, R_GE = 11 };

// A layout group holds the sequence numbers of its layouts for the group
// function; more is an error, never an overrun.
constexpr int RG_MAX_GROUP = 2048;
// Size of the text array of a line; print_field() reports a sixth text field as an error and
// leaves it out.
constexpr int RG_MAX_TEXT_FIELDS = 5;
// The text-line column of the layout text table.
constexpr size_t RG_TEXT_LINE = 260;

bool read_row(RgTable &t, int action) { return rg_read(t, action); }

std::string strip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    return s.substr(b);
}

// Inside a string literal of the generated program a quote is written twice: say "x" becomes say
// ""x"".
std::string doubled_quotes(const std::string &s)
{
    std::string q;
    for (char c : s) {
        q += c;
        if (c == '"') q += '"';
    }
    return q;
}

// Each "$$" of a condition stands for the expression it tests.
std::string replace_dollars(const std::string &condition, const std::string &expression)
{
    // Scans from the left, so in "$$$" the first two dollars are replaced and the third is copied.
    // The parentheses guard the expression against the operators around it.
    std::string out;
    for (size_t i = 0; i < condition.size(); ++i) {
        if (condition[i] == '$' && i + 1 < condition.size() && condition[i + 1] == '$') {
            out += "(" + expression + ")";
            ++i;
        } else {
            out += condition[i];
        }
    }
    return out;
}

// ------------------------------------------------------------ the lists

struct SuppressionEntry {
    int number;
    // True for a field of a detail layout; it decides whether r.reset.detail() or r.reset.other()
    // handles the entry.
    bool detail;
    // Sort level of the field that governs the suppression, or 999 without one, so that a reset at
    // a lower number includes it.
    int level;
};
struct DomainFormatEntry {
    std::string domain;
    unsigned flags;
    int number;
};
struct TextOutputExpr {
    int sequence;
    std::string expression;
};
constexpr unsigned RG_ROUNDING = 0x80000;

std::vector<SuppressionEntry> suppressions;
std::vector<DomainFormatEntry> domain_formats;
std::vector<TextOutputExpr> text_outputs;

std::string domain_name_of(const DdDomain *d)
{
    char buf[32] = "";
    dddomainname_from_domain(d, buf);
    return buf;
}

// Keeps one entry per domain name. A domain first met with flags 0 and later with RG_ROUNDING
// keeps its number and gains the flag, so both places in the generated code use the same
// variables.
int domain_format(const std::string &domain, unsigned flags)
{
    for (DomainFormatEntry &e : domain_formats)
        if (e.domain == domain) {
            e.flags |= flags;
            return e.number;
        }
    domain_formats.push_back({domain, flags, int(domain_formats.size()) + 1});
    return domain_formats.back().number;
}

// ------------------------------------------------------------ line assembly

struct TextField {
    int sequence = 0;
    int layout_rows = 0, layout_need = 0;
    int length = 0, row = 0, column = 0, format = 0, colour = 0, font = 0;
    std::string expression, name, language;
    int lines_min = 0, lines_max = 0;
};

// What a layout function knows about its layout.
struct Layout {
    int kind = 0, sequence = 0;
    std::string field, group, description;
    int font = 0, mcol = 0, need = 0, page = 0, rows = 0, cols = 0;
    std::string condition;
};

struct LineAssembly {
    // Layout row being filled, counted from 1. pending tells that something has been put on it
    // which finish_line() must still write out.
    int row = 1;
    bool pending = false;
    int items = 0;
    int text_count = 0;
    TextField text[RG_MAX_TEXT_FIELDS];
};

LineAssembly line;
// Set while layout_function() runs and null otherwise; finish_line(), move_to() and
// parse_text_line() read through it unchecked.
const Layout *current = nullptr;
bool layout_has_fields = false;

bool font_switch()
{
    return rg.fixed_font && current->font != rg.font;
}

// Without text fields the appended items go out with one r_spool_line(). With them, the values of
// the text fields are first put in the r_text_ arrays, which count from 1 where line.text counts
// from 0, and r_print_text() prints the line.
void finish_line()
{
    bool sw = font_switch();
    bool xml = !rg.xml_header.empty();
    if (line.text_count == 0) {
        if (sw) genv("r_enclose_line(pf$(%d), pf$(%d))", current->font, rg.font);
        if (xml) genv("lattr.layout.row\t= %d", line.row);
        genv("r_spool_line()");
    } else {
        for (int i = 1; i <= line.text_count; ++i) {
            const TextField &t = line.text[i - 1];
            genv("r_text_col(%d)     = %d", i, t.column);
            genv("r_text_cf(%d)      = %d", i, t.format);
            genv("r_text_colr(%d)    = %d", i, t.colour);
            genv("r_text_pf(%d)      = %d", i, t.font);
            genv("r_text_len(%d)     = %d", i, t.length);
            genv("r_text_no(%d)      = %s", i, t.expression.c_str());
            genv("r_text_field(1,%d) = \"%s\"", i, doubled_quotes(t.name).c_str());
            genv("r_text_lang(%d)    = %s", i, t.language.c_str());
            genv("r_text_seq_nr(%d)  = %d", i, t.sequence);
            genv("r_text_need1(%d)   = %d", i, t.layout_need);
            // Rows of the layout still below the text: row 2 of 5 gives 3.
            genv("r_text_need2(%d)   = %d", i, t.layout_rows - t.row);
            genv("r_text_lines_min(%d)   = %d", i, t.lines_min);
            genv("r_text_lines_max(%d)   = %d", i, t.lines_max);
        }
        if (xml) genv("lattr.layout.row\t= %d", line.row);
        genv("r_print_text(%d,%d,%d,%d,%d,r_text_col,r_text_cf,r_text_colr,r_text_pf,r_text_len,r_text_no,"
             "r_text_field,r_text_lang,r_text_seq_nr,r_text_need1,r_text_need2,r_text_lines_min,r_text_lines_max)",
             line.text_count, line.items, current->kind == 4 ? 1 : 0, sw ? rg.font : 0, sw ? current->font : 0);
    }
    // The row is left alone here, because move_to() still needs it to work out the skip.
    line.pending = false;
    line.items = 0;
    line.text_count = 0;
}

// Finishing a pending line already advances one row, so it counts against the skip: from row 2 to
// row 5 it prints row 2 and skips two rows, 3 and 4. From an empty row 1 to row 3 it also skips
// two.
void move_to(int row)
{
    if (row == line.row) return;
    bool finished = false;
    if (line.pending) {
        finish_line();
        finished = true;
    }
    int skip = row - line.row - (finished ? 1 : 0);
    // The merge never goes back; a negative skip would only come from an
    // item outside the layout's rows and is not written.
    if (skip > 0) {
        genv("r.skip.value\t= %d", skip);
        genv("r.skip.cmd()");
        rg.flags |= b_r_skip;
    }
    // Written after row 1 is finished, so the code of that row still sees the old lattr.header.
    if (current->kind == 4 && line.row == 1) genv("lattr.header = false");
    line.row = row;
}

// ------------------------------------------------------------ text items

struct TextItem {
    int row, column, attribute;
    std::string text;
};

bool has_right_to_left(const std::string &text)
{
    std::vector<ZssWideChar> w(text.size() + 1);
    int n = ZSSmbs_n2wcs_n(w.data(), text.c_str(), int(text.size()), int(w.size()));
    for (int i = 0; i < n; ++i) {
        int c = ZSSbidi_category(w[size_t(i)]);
        if (c == ZSS_BIDI_R || c == ZSS_BIDI_AN) return true;
    }
    return false;
}

// Attribute 139 means no codes; 142 gives cf$(3) before the text and cf$(0) after it. The
// direction is tested on the text as stored, before its quotes are doubled.
void write_text_item(const TextItem &item)
{
    std::string text = doubled_quotes(item.text);
    std::string open = "\"\"", close = "\"\"";
    if (item.attribute != 139) {
        open = "cf$(" + std::to_string(item.attribute - 139) + ")";
        close = "cf$(0)";
    }
    if (has_right_to_left(item.text)) {
        std::string shown(text.size() + 1, '\0');
        ZSSbidi_reverse_zssmbs(shown.data(), text.c_str(), int(text.size()));
        genv("r_append_line(%d, %s, \"%s\", %s, REP_TEXT) | Bidi", item.column, open.c_str(), shown.c_str(),
             close.c_str());
    } else {
        genv("r_append_line(%d, %s, \"%s\", %s, REP_TEXT) | No Bidi", item.column, open.c_str(), text.c_str(),
             close.c_str());
    }
    line.pending = true;
    ++line.items;
}

// The raw bytes of a text-line column (items may hold any byte).
std::vector<unsigned char> raw_column(const RgTable &t, const char *name)
{
    // A missing dictionary entry or a column outside the row gives an empty result, which
    // parse_text_line() takes as no items.
    const DdColumn *c = t.dd ? ddcolumn_by_ddtable(t.dd, name) : nullptr;
    if (!c || size_t(c->offset) + c->length > t.row.size()) return {};
    return {t.row.begin() + c->offset, t.row.begin() + c->offset + c->length};
}

// The items of one text-line record: row, column, length, attribute and
// the text, up to the end byte 0xFF. An item running past the column ends
// the record's items with an error.
void parse_text_line(const std::vector<unsigned char> &bytes, int line_sequence, std::vector<TextItem> *items)
{
    // Bytes past RG_TEXT_LINE are ignored, even if the dictionary column is longer.
    size_t end = std::min(bytes.size(), RG_TEXT_LINE);
    size_t at = 0;
    while (at < end && bytes[at] != 0xFF) {
        // The order of the tests matters: the length byte is read once the four header bytes are
        // known to fit. The text abc takes 4 + 3 = 7 bytes, so an item at 0 is followed by one at
        // 7. Items taken before a bad one stay in the list.
        if (bytes[at] == 0 || at + 4 > end || at + 4 + bytes[at + 2] > end) {
            if (bytes[at] == 0) return;   // a record stored without its end byte
            rg_error("Text line %d of %s %d runs past its column", line_sequence, current->description.c_str(),
                     current->sequence);
            return;
        }
        TextItem item;
        item.row = bytes[at];
        item.column = bytes[at + 1];
        size_t n = bytes[at + 2];
        item.attribute = bytes[at + 3];
        item.text.assign(reinterpret_cast<const char *>(bytes.data()) + at + 4, n);
        items->push_back(std::move(item));
        at += 4 + n;
    }
}

// Starts at sequence 1 and reads on until a key column differs. write_lines() takes the items in
// the order found here and does not sort them, so the stored order must follow the rows.
std::vector<TextItem> read_text_items(const Layout &l)
{
    std::vector<TextItem> items;
    RgTable &t = rg.tables[T_ADV335];
    rg_set_layout_key(t);
    t.set_num("layt", l.kind);
    t.set_str("fldn", l.field);
    t.set_num("rseq", l.sequence);
    t.set_num("sequ", 1);
    for (bool ok = read_row(t, R_GE); ok && rg_same_layout_report(t) && t.num("layt") == l.kind &&
                                      t.str("fldn") == l.field && t.num("rseq") == l.sequence;
         ok = read_row(t, R_NEXT))
        parse_text_line(raw_column(t, "layo"), int(t.num("sequ")), &items);
    return items;
}

// ------------------------------------------------------------ print expressions

// The field row of the layout being written.
RgTable &fields() { return rg.tables[T_ADV334]; }

// A read can land on a row of the next layout or report, so the whole key is compared.
bool field_of_layout(const Layout &l)
{
    const RgTable &t = rg.tables[T_ADV334];
    return rg_same_layout_report(t) && t.num("layt") == l.kind && t.str("fldn") == l.field &&
           t.num("rseq") == l.sequence;
}

bool contains(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }

// The leading name of a print expression: a name followed by one
// parenthesised group (an array subscript) names the array.
std::string leading_name(const std::string &e)
{
    // arr(3) gives arr, while a(1) + b(2) and (a) come back unchanged. An empty text has no
    // parenthesis, so back() is not reached for it.
    size_t open = e.find('(');
    if (open != std::string::npos && open > 0 && e.back() == ')' && e.find('(', open + 1) == std::string::npos &&
        e.find(')') == e.size() - 1)
        return strip(e.substr(0, open));
    return e;
}

// Looks in three places: the input fields, then a table column if the name holds a dot, then the
// domain code of the field row. A matching input field ends the search even when its domain is
// null. The name handed back belongs to the place where the search ended.
const DdDomain *find_domain(const std::string &expression, const std::string &by_code, std::string *name)
{
    std::string n = leading_name(expression);
    if (const ReportInputField *f = rg_lookup(n, RG_INPUT)) {
        *name = f->domain_name;
        return f->domain;
    }
    if (n.find('.') != std::string::npos && check_syntax_column_name(n.c_str()) != 0)
        if (const DdColumn *c = ddcolumn(n.c_str()); c && c->domain) {
            *name = domain_name_of(c->domain);
            return c->domain;
        }
    *name = by_code;
    // Cleared so that the number print_field() reports comes from this read and not from an
    // earlier one.
    vdb_errno = 0;
    return by_code.empty() ? nullptr : dddomain_with_read(by_code.c_str());
}

// Types 4 and 5 are rounded through variables of their domain, as in round(x,r_diga_2,r_rndo_2),
// and this puts RG_ROUNDING on the domain's entry. For an aggregate that step is skipped, because
// rg_aggregate() has already rounded its result. Types 6 and 14 go through strip$().
std::string round_of(const std::string &e, const DdDomain *d, const std::string &dname, int type, bool aggregate)
{
    if ((type == 4 || type == 5) && !aggregate && d) {
        int n = domain_format(dname, RG_ROUNDING);
        return "round(" + e + ",r_diga_" + std::to_string(n) + ",r_rndo_" + std::to_string(n) + ")";
    }
    if (type == 6 || type == 14) return "strip$(" + e + ")";
    return e;
}

// Types 9 and 11 get a bare argument. For the others the result is a piece to join to the end of a
// format string, with its own & and comma, or empty when no language applies.
std::string language_argument(int type, const std::string &dcex, const std::string &difo)
{
    if (type == 9) return dcex.empty() ? "lattr.textlang$" : dcex;
    if (type == 11) return dcex.empty() ? "lattr.language$" : dcex;
    if (!dcex.empty()) return "& \",\" & " + dcex;
    if ((type == 7 || type == 8) && !contains(difo, "(")) return "& \",\" & lattr.language$";
    return {};
}

struct FieldRow {
    // formatted() reads adju 2 as left for numbers, and 3 as right and 4 as centred for strings.
    int plen, adju, link, bc, colour, pf, format, xpos, ypos;
    std::string dcex, difo;
};

// Tries three sources in order: the domain's format when link is 1, the field's own format, and a
// default by type. It may write statements itself, such as the r.bidi calls whose result is taken
// from r.toprint, so the caller has to write the line that uses the returned text after this call.
std::string formatted(const std::string &e, const DdDomain *d, const std::string &dname, int type, bool aggregate,
                      FieldRow &f)
{
    std::string R = round_of(e, d, dname, type, aggregate);
    std::string L = language_argument(type, f.dcex, f.difo);
    const std::string &difo = f.difo;
    // When the expression holds a "?" and the language part an "&", the format is assigned to
    // r.format$ in a statement of its own.
    bool query_with_language = contains(e, "?") && contains(L, "&");
    bool rtl_mb = rg.bidi && type == 14;
    const char *d_side = d && d->adjust == 'r' ? "right" : "left";
    if (f.link == 1) {
        int n = domain_format(dname, 0);
        std::string N = std::to_string(n);
        if (type == 11) {
            genv("r.bidi.left.aligned(enum.descr$(\"%s\",%s,%s),%d)", dname.c_str(), R.c_str(), L.c_str(), f.plen);
            return "r_sprintf$(r_difo_" + N + ",strip$(shiftl$(r.toprint)))";
        }
        if (rtl_mb) {
            genv("r.bidi.%s.aligned(%s,%d)", d_side, R.c_str(), f.plen);
            return "r_sprintf$(r_difo_" + N + ",sprintf$(\"%s\", r.toprint))";
        }
        if (query_with_language) {
            genv("\tr.format$ = r_difo_%d%s", n, L.c_str());
            return "r_sprintf$(r.format$," + R + ")";
        }
        if (type == 8) return "r_sprintf$(r_difo_" + N + L + "," + R + "," + R + ")";
        return "r_sprintf$(r_difo_" + N + L + "," + R + ")";
    }
    // A format that does not start with a percent sign is enclosed: DDMM becomes "%@DDMM@".
    if (!difo.empty() && difo[0] != '%') return "r_sprintf$(\"%@" + difo + "@\"," + R + ")";
    if (!difo.empty()) {
        bool twice = contains(difo, "%u") && contains(difo, "%U");
        if (twice) genv("\t| UTC fields need parameter twice.");
        std::string args = twice ? R + "," + R : R;
        if (query_with_language) {
            genv("\tr.format$ = \"%s\"%s", difo.c_str(), L.c_str());
            return "sprintf$(r.format$," + args + ")";
        }
        return "r_sprintf$(\"" + difo + "\"" + L + "," + args + ")";
    }
    // Width 8 with adju 2 gives "%-8d"; width 10 with two digits after the point gives "%10.2f".
    std::string F = f.adju == 2 ? "-" : "";
    char buf[64];
    switch (type) {
    case 1: case 2: case 3: case 12:
        std::snprintf(buf, sizeof buf, "%%%s%dd", F.c_str(), f.plen);
        return "r_sprintf$(\"" + std::string(buf) + "\"," + e + ")";
    case 4: case 5:
        std::snprintf(buf, sizeof buf, "%%%s%d.%df", F.c_str(), f.plen, d ? int(d->digits_after) : 0);
        return "r_sprintf$(\"" + std::string(buf) + "\"," + R + ")";
    case 6: case 14: {
        // A width of 0 falls back to the length of the domain. Width 20 gives "%20.20s" for right,
        // "%-20.20s" for centred and "%.20s" otherwise, so the text is cut at 20 in the three
        // cases.
        int plen = f.plen == 0 && d ? d->length : f.plen;
        if (f.adju == 3) std::snprintf(buf, sizeof buf, "%%%d.%ds", plen, plen);
        else if (f.adju == 4) std::snprintf(buf, sizeof buf, "%%-%d.%ds", plen, plen);
        else std::snprintf(buf, sizeof buf, "%%.%ds", plen);
        if (rtl_mb) {
            genv("r.bidi.%s.aligned(%s,%d)", f.adju == 3 ? "right" : f.adju == 4 ? "centre" : "left", e.c_str(), plen);
            return "r.toprint";
        }
        if (f.adju == 4) return "shiftc$(sprintf$(\"" + std::string(buf) + "\"," + e + "))";
        if (f.adju == 3) return "sprintf$(\"" + std::string(buf) + "\",strip$(" + e + "))";
        return "sprintf$(\"" + std::string(buf) + "\",strip$(shiftl$(" + e + ")))";
    }
    case 7: return "r_num_to_date$(" + e + "," + (f.plen == 10 ? "3" : "1") + ")";
    case 8: return e;
    case 11: {
        std::string descr = "enum.descr$(\"" + dname + "\"," + e + "," + L + ")";
        bool right = f.adju == 3;
        if (rg.bidi) {
            genv("r.bidi.%s.aligned(%s,%d)", right ? "right" : "left", descr.c_str(), f.plen);
            return "r.toprint";
        }
        if (right) std::snprintf(buf, sizeof buf, "%%%d.%ds", f.plen, f.plen);
        else std::snprintf(buf, sizeof buf, "%%.%ds", f.plen);
        return "r_sprintf$(\"" + std::string(buf) + "\"," + descr + ")";
    }
    default:
        // Types without a formatting rule print their expression as it is.
        return e;
    }
}

// The marks add up as 1, 4 and 8, so cfbo and cful together give 9; with 0 print_field() writes no
// cf$ codes.
int format_attribute(const RgTable &t)
{
    return (t.num("cfbo") == 1 ? 1 : 0) + (t.num("cfre") == 1 ? 4 : 0) + (t.num("cful") == 1 ? 8 : 0);
}

// The type is the one after aggregation, so a count over a string domain is held in a long. Types
// 11 and 12 also fall to long, which is why print_field() converts them with etol() and ltoe().
void declare_suppression(const std::string &var, int type, const DdDomain *d)
{
    int length = d ? d->length : 0;
    switch (type) {
    case 4: case 5: dgenv("double\t%s", var.c_str()); break;
    case 6: dgenv("string\t%s(%d)", var.c_str(), length); break;
    case 14: dgenv("string\t%s(%d) mb", var.c_str(), length); break;
    default: dgenv("long\t%s", var.c_str()); break;
    }
}

// Prints the current field row of the layout; true when the layout has
// more fields.
bool print_field(const Layout &l)
{
    // The columns come from the shared row buffer, which the read at the end replaces; nothing may
    // move this cursor in between.
    RgTable &t = fields();
    std::string pexp = strip(t.str("pexp")), pcon = strip(t.str("pcon")), agge = strip(t.str("agge"));
    std::string sfld = strip(t.str("sfld"));
    if (pcon.empty()) pcon = "1";
    FieldRow f{int(t.num("plen")), int(t.num("adju")), int(t.num("link")), int(t.num("bc")), int(t.num("colr")),
               int(t.num("pf")), format_attribute(t), int(t.num("xpos")), int(t.num("ypos")),
               strip(t.str("dcex")), strip(t.str("difo"))};
    int aggf = int(t.num("aggf"));
    bool suppress = t.num("supp") == 1;

    std::string dname;
    std::string by_code = strip(t.str("pacd").substr(0, 2) + t.str("cdom"));
    const DdDomain *d = find_domain(pexp, by_code, &dname);
    if (!d) {
        rg_error("Domain '%s' not found in DD (vdb_errno = %d)", by_code.c_str(), vdb_errno);
        rg_error("Printexpression '%s' has unknown Domain '%s'", pexp.c_str(), by_code.c_str());
    } else {
        int type = d->type;
        std::string e = pexp;
        bool aggregate = aggf >= 1 && aggf <= 6;
        // From here on e is the aggregate's result and type is 3 for a count or 5 for the rest,
        // whatever type the domain has.
        if (aggregate) e = rg_aggregate(aggf, e, agge, d, &type);
        line.pending = true;
        if (type == 9) {
            if (line.text_count >= RG_MAX_TEXT_FIELDS) {
                rg_error("Max %d textfields allowed on one line.", RG_MAX_TEXT_FIELDS);
            } else {
                TextField &x = line.text[line.text_count++];
                // The condition is kept under this number and r_text_lattr_print() returns it at
                // run time, so no if is written around the text.
                text_outputs.push_back({int(text_outputs.size()) + 1, replace_dollars(pcon, e)});
                x.sequence = text_outputs.back().sequence;
                x.layout_rows = l.rows;
                x.layout_need = l.need;
                x.length = f.plen;
                x.row = f.ypos;
                x.column = f.xpos;
                x.format = f.format;
                x.colour = f.colour - 1;
                x.font = f.pf != 0 ? l.font : 0;
                x.expression = e;
                x.name = leading_name(pexp);
                x.language = language_argument(9, f.dcex, f.difo);
                x.lines_min = int(t.num("tmin"));
                x.lines_max = int(t.num("tmax"));
                rg.flags |= b_r_text | b_r_push | b_r_skip;
            }
        } else {
            ++line.items;
            bool opened = false;
            std::string context = doubled_quotes(pexp);
            if (suppress) {
                int level = 999;
                // With a sorted field the entry follows its level. rg_break_control() tests the
                // flag set here, so it must run after the layouts.
                if (const ReportInputField *s = rg_lookup(sfld, RG_INPUT); s && s->sort_level > 0) {
                    level = s->sort_level;
                    rg.flags |= b_r_sort_suppr;
                }
                suppressions.push_back({int(suppressions.size()) + 1, l.kind == 4, level});
                // The value is copied to a declared variable, and changed() on that variable
                // leaves out a value that repeats.
                std::string var = "suppr__" + std::to_string(suppressions.back().number);
                declare_suppression(var, type, d);
                bool enumerated = type == 11 || type == 12;
                if (enumerated) genv("%s = etol(%s)", var.c_str(), e.c_str());
                else genv("%s = %s", var.c_str(), e.c_str());
                e = enumerated ? "ltoe(" + var + ")" : var;
                if (pcon != "1") {
                    genv("#context_on \"%s %d, PrintExp '%s'\"", l.description.c_str(), l.sequence, context.c_str());
                    genv("if (changed(%s) and (%s)) then", var.c_str(), replace_dollars(pcon, e).c_str());
                    genv("#context_off");
                } else {
                    genv("if (changed(%s)) then", var.c_str());
                }
                ++rg.indentation;
                opened = true;
            } else if (pcon != "1") {
                genv("#context_on \"%s %d, PrintExp '%s'\"", l.description.c_str(), l.sequence, context.c_str());
                genv("if (%s) then", replace_dollars(pcon, e).c_str());
                genv("#context_off");
                ++rg.indentation;
                opened = true;
            }
            // Called after the if is opened, so that statements written by formatted() stand
            // inside it.
            std::string x = formatted(e, d, dname, type, aggregate, f);
            if (f.bc != 0) x = "bc$(" + std::to_string(f.bc) + ",lattr.barcode.lines," + x + ")";
            std::string open = "\"\"", close = "\"\"";
            if (f.format != 0) {
                open = "cf$(" + std::to_string(f.format) + ")";
                close = "cf$(0)";
            }
            // Colours 0 and 8 add nothing; colour 3 gives fg$(2), and the end goes back to fg$(7).
            if (f.colour != 0 && f.colour != 8) {
                open = "fg$(" + std::to_string(f.colour - 1) + ") & " + open;
                close += " & fg$(7)";
            }
            if (f.pf != 0) {
                open = "pf$(" + std::to_string(f.pf) + ") & " + open;
                close += l.font ? " & pf$(" + std::to_string(l.font) + ")" : std::string(" & pf$(spool.fontnumber)");
            }
            genv("r_append_line(%d, %s, %s, %s, REP_FIELD) | rep_printexp", f.xpos, open.c_str(), x.c_str(),
                 close.c_str());
            // The else branch appends an empty item at the same column, so the number of appended
            // items agrees with line.items whichever way the test goes.
            if (opened) {
                --rg.indentation;
                genv("else");
                ++rg.indentation;
                genv("r_append_line(%d, \"\", \"\", \"\", REP_FIELD) | empty suppress", f.xpos);
                --rg.indentation;
                genv("endif");
            }
        }
    }
    return read_row(t, R_NEXT) && field_of_layout(l);
}

// ------------------------------------------------------------ one layout

const char *const kind_names[] = {nullptr, "before.report", "header", "before.", "detail", "after.", "footer",
                                  "after.report"};
const char *const kind_descriptions[] = {nullptr, "Before.report", "Header", "Before.field %s", "Detail",
                                         "After.field %s", "Footer", "After.report"};

std::string lower(std::string s)
{
    for (char &c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// Merges three ordered sources. Before a text item is written, the specials and fields up to its
// position go out; what is left follows the last item. At the same position a special comes first,
// then a field, then the text item.
void write_lines(const Layout &l)
{
    line = LineAssembly{};
    std::vector<TextItem> items = read_text_items(l);
    RgTable &t = fields();
    bool have_field = layout_has_fields;
    ReportSpecialItem *special = rg_special_list();
    // Writes every special and field before (r, c), or all when unlimited.
    auto write_before = [&](bool limited, int r, int c) {
        for (;;) {
            int fy = have_field ? int(t.num("ypos")) : 0, fx = have_field ? int(t.num("xpos")) : 0;
            bool f_ok = have_field && (!limited || fy < r || (fy == r && fx <= c));
            bool s_ok = special && (!limited || special->row < r || (special->row == r && special->column <= c));
            if (!f_ok && !s_ok) return;
            bool field_first = f_ok && (!s_ok || fy < special->row || (fy == special->row && fx < special->column));
            if (field_first) {
                move_to(fy);
                have_field = print_field(l);
            } else {
                move_to(special->row);
                special = rg_write_special(special, &line.items);
                line.pending = true;
            }
        }
    };
    for (const TextItem &item : items) {
        write_before(true, item.row, item.column);
        move_to(item.row);
        write_text_item(item);
    }
    write_before(false, 0, 0);
    // The row after the layout finishes its last line; an item placed
    // below the layout's rows still gets its line printed.
    move_to(std::max(l.rows, line.row) + 1);
}

// Prepares the special list and the field cursor, then writes one function, named for example
// r.2.s.detail(). The generated order is condition, head, page and need control, multicolumn
// setup, lines, after-part and resets. write_lines() expects the cursor to stand on the first
// field already.
void layout_function(const Layout &l)
{
    current = &l;
    rg_build_special_list(l.kind, l.field, l.sequence);
    RgTable &t = fields();
    rg_set_layout_key(t);
    t.set_num("layt", l.kind);
    t.set_str("fldn", l.field);
    t.set_num("rseq", l.sequence);
    t.set_num("sequ", 0);
    // A read that finds nothing leaves the key in the row: no fields then.
    layout_has_fields = read_row(t, R_GE) && field_of_layout(l);

    rg_printf(rg.code, "\nfunction extern r.%d.s.%s()\n{\n", l.sequence, l.group.c_str());
    if (!rg.xml_header.empty()) genv("lattr.layout.id$\t= \"%s.%d\"", l.group.c_str(), l.sequence);
    // This text, for example detail.1, is the key of the section, the jump label and a part of the
    // section function names, so the spelling has to agree in those places.
    std::string label = lower(l.group + "." + std::to_string(l.sequence));
    LayoutSection *section = rg_layout_section(label);
    bool opened = false;
    if (section) {
        // Restored by the r.pop() after the endif, since the code below sets lattr.print.
        genv("r.push(lattr.print)");
        rg.flags |= b_r_push;
        // The label stands before the condition, so a repeated layout evaluates lattr.print again.
        // The leading newline puts the label at the start of a line.
        genv("\n%s:", label.c_str());
        if (l.kind != 4) {
            genv("lattr.multicol.repeat = true");
            // mcol 3 gives 2; 0 and 1 both give 0, which leads to the flush_multicol() branch
            // below.
            genv("lattr.multicol\t= %d", std::max(l.mcol - 1, 0));
        }
        genv("lattr.print\t= %s", l.condition.c_str());
        if (section->before_layout) {
            section->before_layout->used = true;
            genv("if ( lattr.print ) then");
            genv("\tr.s.%s.bef.lay()", label.c_str());
            genv("endif");
        }
        // Tested again after the call, so the before-part can still switch the layout off.
        genv("if ( lattr.print ) then");
        ++rg.indentation;
        opened = true;
    } else {
        if (l.kind != 4) {
            genv("lattr.multicol.repeat = true");
            genv("lattr.multicol\t= %d", std::max(l.mcol - 1, 0));
        }
        if (l.condition != "1") {
            genv("#context_on \"Output Condition for %s %d\"", l.description.c_str(), l.sequence);
            genv("if (%s) then", l.condition.c_str());
            genv("#context_off");
            ++rg.indentation;
            opened = true;
        }
    }
    if (l.kind == 3 || l.kind == 5) genv("r.head.control()");
    if (l.page == 1 && l.kind != 6 && l.kind != 2) {
        genv("r.page.value\t= %d", -1);
        genv("r.page.cmd()");
    }
    if (l.kind != 6 && l.kind != 2) {
        // A layout of 4 rows with a need of 2 asks for 6. Headers and footers make no such
        // request.
        genv("r.need.value\t= %d", l.rows + l.need);
        genv("r.need.cmd()");
    }
    rg.print_width = std::max(rg.print_width, l.cols);
    genv("if ( lattr.multicol ) then");
    genv("\tr_init_multicol(%d,\"%s\",%d,%d)", l.kind, l.field.c_str(), l.rows + l.need, l.cols);
    genv("else");
    genv("\tflush_multicol()");
    genv("endif");
    if (opened && l.kind == 5) genv("lattr.header = false");
    write_lines(l);
    genv("r_multicol_check_for_flush()");
    auto closing = [&] {
        if (l.kind == 3) {
            genv("r.received   = false\n");
            genv("r.foot.control()");
        } else if (l.kind == 5) {
            genv("lattr.header = false");
            genv("r.foot.control()");
        }
    };
    if (opened) {
        if (section && section->after_layout) {
            section->after_layout->used = true;
            // Cleared just before the call, so the jump back depends on what the after-part sets
            // this time; an old value would repeat the layout without end.
            genv("r.layout.again = 0");
            genv("r.s.%s.aft.lay()", label.c_str());
            genv("if ( r.layout.again ) then");
            if (l.kind == 6 || l.kind == 2) genv("\tr.foot.control()");
            genv("\tgoto %s", label.c_str());
            genv("endif");
        }
        closing();
        --rg.indentation;
        genv("endif");
        if (section) genv("r.pop(lattr.print)");
    } else {
        closing();
    }
    genv("lattr.multicol = 0");
    // Stands outside the if, so the aggregates are cleared even when the condition held back the
    // printing, and after the jump, so a repeated layout still finds its values.
    rg_write_resets();
    rg_puts(rg.code, "}\n");
    rg_free_special_list();
    current = nullptr;
}

// The null domain means no rounding and the condition 1 means no if; the type is dropped.
std::string aggregate_for_special(int function, const std::string &expression)
{
    int type = 0;
    return rg_aggregate(function, expression, "1", nullptr, &type);
}

}  // namespace

void rg_generate_layouts()
{
    rg_special_aggregate = aggregate_for_special;
    // Filled completely before writing starts, because the end of a group is found by looking at
    // the layouts that follow.
    std::vector<Layout> layouts;
    RgTable &t = rg.tables[T_ADV331];
    rg_set_layout_key(t);
    t.set_num("layt", 1);
    t.set_str("fldn", "");
    t.set_num("rseq", 1);
    for (bool ok = read_row(t, R_GE); ok && rg_same_layout_report(t); ok = read_row(t, R_NEXT)) {
        Layout l;
        l.kind = int(t.num("layt"));
        l.sequence = int(t.num("rseq"));
        l.field = t.str("fldn");
        l.font = int(t.num("font"));
        l.mcol = int(t.num("mcol"));
        l.need = int(t.num("need"));
        l.page = int(t.num("page"));
        l.rows = int(t.num("rows"));
        l.cols = int(t.num("cols"));
        l.condition = strip(t.str("outc"));
        if (l.condition.empty()) l.condition = "1";
        layouts.push_back(std::move(l));
    }
    // Kinds 3 and 5 have 0 here; rg_sort_call_and_breaks() sets their flags, and does so for
    // sorted fields only.
    static const unsigned kind_flags[] = {0, b_r_befr, b_r_head, 0, b_r_deta, 0, b_r_foot, b_r_aftr};
    bool footer_seen = false;
    for (size_t i = 0; i < layouts.size();) {
        size_t end = i;
        // A group is a run of neighbours with the same kind and field, so it depends on the order
        // of the table. Detail layouts 1 and 2 give r.s.detail(), which calls r.1.s.detail() and
        // then r.2.s.detail().
        while (end < layouts.size() && layouts[end].kind == layouts[i].kind && layouts[end].field == layouts[i].field)
            ++end;
        int kind = layouts[i].kind;
        if (kind < 1 || kind > 7) {
            rg_error("Unknown layout (%d)", kind);
            i = end;
            continue;
        }
        std::string group = kind_names[kind];
        // The field completes names such as before.x, which rg_dispatchers() calls through
        // r.s.before.x().
        if (kind == 3 || kind == 5) group += layouts[i].field;
        char description[300];
        std::snprintf(description, sizeof description, kind_descriptions[kind], layouts[i].field.c_str());
        rg.flags |= kind_flags[kind];
        if (kind == 6 && !footer_seen) {
            rg.footer_rows = layouts[i].rows;
            footer_seen = true;
        }
        std::vector<int> sequences;
        for (size_t j = i; j < end; ++j) {
            rg_check_quit();
            // The 2049th layout ends the group with an error; the group function is still written
            // for the 2048 before it.
            if (sequences.size() >= size_t(RG_MAX_GROUP)) {
                rg_error("Too many layouts in %s. Max = %d", strip(description).c_str(), RG_MAX_GROUP);
                break;
            }
            Layout &l = layouts[j];
            l.group = group;
            l.description = strip(description);
            layout_function(l);
            sequences.push_back(l.sequence);
        }
        rg_printf(rg.code, "\nfunction extern r.s.%s()\n{\n", group.c_str());
        for (int s : sequences) genv("r.%d.s.%s()", s, group.c_str());
        rg_puts(rg.code, "}\n");
        i = end;
    }
}

// Without a domain the expression comes back unchanged. With a domain of type 4 or 5 and aggregate
// false, the call also enters the domain in the format list, so it must come before
// rg_domain_init_function().
std::string rg_round(const std::string &expression, const DdDomain *domain, bool aggregate)
{
    if (!domain) return expression;
    return round_of(expression, domain, domain_name_of(domain), domain->type, aggregate);
}

bool rg_has_domain_formats() { return !domain_formats.empty(); }

// Registers the suppression variables, then writes both reset functions, even if one has no
// entries. The call to r.reset.detail() comes from rg_break_control().
void rg_suppression_functions()
{
    rg_puts(rg.code, "\nfunction extern r_suppress_init()\n{\n");
    for (const SuppressionEntry &s : suppressions) genv("on.change.check(suppr__%d)", s.number);
    rg_puts(rg.code, "}\n");
    for (bool detail : {false, true}) {
        const char *name = detail ? "r.reset.detail" : "r.reset.other";
        rg_printf(rg.output, "\tfunction extern %s(long level)\n", name);
        rg_printf(rg.code, "\nfunction extern %s(long level)\n{\n", name);
        for (const SuppressionEntry &s : suppressions) {
            if (s.detail != detail) continue;
            // A reset at level 2 covers entries of level 2, 3 and 999, but not those of level 1,
            // which lies further out.
            genv("if ( level <= %d ) then", s.level);
            genv("\tset.min(suppr__%d)", s.number);
            genv("\ton.change.check(suppr__%d)", s.number);
            genv("endif");
        }
        rg_puts(rg.code, "}\n");
    }
}

// Depends on the final flags, since a domain may gain RG_ROUNDING as late as the last layout. With
// no domains the function is still written, with an empty body.
void rg_domain_init_function()
{
    if (domain_formats.empty()) {
        rg_puts(rg.code, "\nfunction extern r_rdi_domain_init()\n{}\n");
        return;
    }
    bool xml = !rg.xml_header.empty();
    rg_puts(rg.code, "\nfunction extern r_rdi_domain_init()\n{\n");
    // The unused format variables of domains without rounding; "dummy"
    // itself is a built-in function of the VM.
    rg_puts(rg.code, "\tstatic\tlong\trdi.dummy\n\n\trdi.dummy = 0\n");
    if (xml) rg_puts(rg.code, "#ifdef\tR_XML_VERSION_2\n\tr_rdi_domain_init_before()\n#endif\n");
    for (const DomainFormatEntry &e : domain_formats) {
        const char *d = e.domain.c_str();
        dgenv("string\tr_difo_%d(40)\t| Domain %s", e.number, d);
        if (e.flags & RG_ROUNDING) {
            dgenv("long\tr_diga_%d\t| Domain %s", e.number, d);
            dgenv("long\tr_rndo_%d\t| Domain %s", e.number, d);
            genv("r_difo_%d = r_domain_format(\"%s\",r_diga_%d,r_rndo_%d)", e.number, d, e.number, e.number);
        } else {
            genv("r_difo_%d = r_domain_format(\"%s\",rdi.dummy,rdi.dummy)", e.number, d);
        }
    }
    if (xml) rg_puts(rg.code, "#ifdef\tR_XML_VERSION_2\n\tr_rdi_domain_init_after()\n#endif\n");
    rg_puts(rg.code, "}\n");
}

// The case numbers are those stored in r_text_seq_nr, so the condition of a text field can be
// asked for by its number; a number without a case returns 0.
void rg_text_output_function()
{
    rg_puts(rg.output, "\tfunction extern long r_text_lattr_print(long seq_nr)\n");
    rg_puts(rg.code, "\nfunction extern long r_text_lattr_print(long seq_nr)\n{\n");
    if (!text_outputs.empty()) {
        rg_puts(rg.code, "\ton case seq_nr\n");
        for (const TextOutputExpr &t : text_outputs) {
            genv("case %d:", t.sequence);
            genv("\treturn(%s)", t.expression.c_str());
        }
        rg_puts(rg.code, "\tendcase\n");
    }
    rg_puts(rg.code, "\treturn(0)\n}\n");
}
