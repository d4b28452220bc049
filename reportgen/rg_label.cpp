// Report specials and labels. The specials of a layout are read into a list
// ordered by row and column, which the line merge takes one item at a time;
// labels are found in the label table for the report's language, the
// labels package VRC's derivation path and the space of the special, and
// are split into up to three lines.
#include "reportgen/rg_label.h"

#include <algorithm>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_width.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"

// Turns the specials rows of one layout into a linked list in print order and writes its items as
// generated r_append_line calls. rg_build_special_list walks the rows; for a label row it gets the
// text from rg_find_label and the lines from rg_split_label, then queues one item per non-empty
// line. rg_write_special writes the call of one item and hands back the next. The list head, the
// derivation path and the aggregate numbering are shared by the whole file, so one layout's list
// exists at a time. The derivation path must be loaded before labels are ranked, and both users
// load it on demand.
RgAggregateHook rg_special_aggregate = nullptr;

namespace {

// R_GE starts a walk and R_NEXT continues it, while R_EQ fetches the single package VRC row. The
// numbers go to rg_read unchanged, so they must stay the codes it takes.
enum RowAction { R_NEXT = 5, R_GE = 11, R_EQ = 13 };

// A label row belongs to an entry when version, release and customer are all equal. The index in
// the path is the rank of the row, and a lower one wins.
struct PathEntry {
    std::string vers, rele, cust;
};

bool vrc_read = false;
std::vector<PathEntry> derivation_path;
ReportSpecialItem *special_head = nullptr;
int own_aggregates = 0;   // numbering when no aggregate hook is set

bool read_row(RgTable &t, int action) { return rg_read(t, action); }

void clear_row(RgTable &t)
{
    // Zeroing comes first so that a table without a default row does not carry columns of the
    // previous row into the next key.
    std::fill(t.row.begin(), t.row.end(), 0);
    if (t.dd && t.dd->default_row) std::memcpy(t.row.data(), t.dd->default_row, t.row.size());
}

std::string strip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // Trailing blanks and zero bytes are padding, so both sides of a key comparison are stripped;
    // leading blanks are kept.
    return s;
}

// Element i (0-based) of an array column of strings.
std::string element(const RgTable &t, const char *name, int i)
{
    const DdColumn *c = t.dd ? ddcolumn_by_ddtable(t.dd, name) : nullptr;
    if (!c || c->elements == 0 || i < 0 || i >= c->elements) return {};
    // The elements are equal parts of the column: with length 20 and 5 elements each takes 4
    // bytes, and element 2 starts 8 bytes after the column's offset.
    size_t each = c->length / c->elements;
    size_t at = size_t(c->offset) + each * size_t(i);
    if (at + each > t.row.size()) return {};
    const char *p = reinterpret_cast<const char *>(t.row.data()) + at;
    // An element that fills its part has no terminating zero, so the scan is bounded by the part's
    // size.
    size_t n = 0;
    while (n < each && p[n] != '\0') ++n;
    return strip(std::string(p, n));
}

int width_of(const std::string &s) { return ZSSmbs_width(s.c_str()); }

// Bytes of the multibyte character at s[i] (a cut one counts what is left).
size_t char_bytes(const std::string &s, size_t i)
{
    // 0x9B leads a character of four bytes. A result below 4 after that byte tells rg_split_label
    // that the character is cut.
    if ((unsigned char)s[i] == 0x9B) return std::min<size_t>(4, s.size() - i);
    return 1;
}

std::string quoted(const std::string &s)
{
    // The text goes into a string literal of the generated program, where a quotation mark is
    // written twice.
    std::string q;
    for (char c : s) {
        q += c;
        if (c == '"') q += '"';
    }
    return q;
}

// The text in display order for a field of `width` columns.
std::string reordered(const std::string &text, int width)
{
    // The reordered text may need more bytes than the original. One byte of the buffer is held
    // back from ZSSdisplay so that a terminating zero remains for the conversion below.
    std::string out(text.size() * 2 + 16, '\0');
    char *end = nullptr;
    ZSSdisplay(out.data(), text.c_str(), int(text.size()), int(out.size()) - 1, std::max(width, 1), &end, 0,
               ZSS_DISPLAY_REORDER);
    return std::string(out.c_str());
}

// The report key of the layout tables: the columns of the report row,
// whose language is the linked one when the report links one.
void set_layout_key(RgTable &t, int kind, const std::string &field, int sequence)
{
    const RgTable &report = rg.tables[T_ADV330];
    clear_row(t);
    for (const char *c : {"clan", "cpac", "vers", "rele", "cust", "cmod", "crep"}) t.set_str(c, report.str(c));
    t.set_num("layt", kind);
    t.set_str("fldn", field);
    t.set_num("rseq", sequence);
    t.set_num("sequ", 0);
}

bool same_layout(const RgTable &t, int kind, const std::string &field, int sequence)
{
    const RgTable &report = rg.tables[T_ADV330];
    for (const char *c : {"clan", "cpac", "vers", "rele", "cust", "cmod", "crep"})
        if (t.str(c) != report.str(c)) return false;
    // A mismatch here ends the walk in rg_build_special_list, because the row belongs to another
    // layout.
    return t.num("layt") == kind && t.str("fldn") == strip(field) && t.num("rseq") == sequence;
}

void insert_item(ReportSpecialItem *item)
{
    // Row and column are packed so that one comparison sorts by row first: row 2, column 5 gives
    // 131077. This holds while columns stay below 65536.
    long key = long(item->row) * 65536 + item->column;
    // Walking the address of the link lets the same assignments insert at the head, in the middle
    // and at the end. The walk stops at an equal key, so a later item at the same position goes in
    // front of the earlier one.
    ReportSpecialItem **at = &special_head;
    while (*at && long((*at)->row) * 65536 + (*at)->column < key) at = &(*at)->next;
    item->next = *at;
    *at = item;
}

// Adjustment of a label whose own adjustment is the default: the language's
// side, or with the column flag the dictionary column named by the label.
int label_adjustment(int adjust, bool by_column, const std::string &code)
{
    // Values from 2 up are explicit: rg_split_label treats 2 as left, 3 as right and 4 as centred.
    if (adjust >= 2) return adjust;
    int side = rg.bidi ? 3 : 2;
    if (!by_column) return side;
    const DdColumn *c = ddcolumn(code.c_str());
    if (!c || !c->domain) {
        rg_warning("Column %s not found in DD for adjusting label", code.c_str());
        return side;
    }
    // The domain type is tested before the adjustment, so these types put the label on the right
    // even if the domain's own adjustment is left.
    switch (c->domain->type) {
    case 1: case 2: case 3: case 4: case 5: case 9: return 3;
    default: break;
    }
    switch (c->domain->adjust) {
    case 'l': return 2;
    case 'r': return 3;
    case 'c': return 4;
    default: return side;
    }
}

std::string without_leading_blanks(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// The aggregate of "1" behind a record counter when the aggregate code has
// set no hook: a count or a subtotal of its own numbering.
std::string own_aggregate(int function, const std::string &expression)
{
    // This flag makes assemble copy the aggregate file into the output; without it the statements
    // written below would be dropped.
    rg.flags |= b_r_aggregates;
    int n = own_aggregates++;
    if (function == 3) {
        dgenv("double\tsubtot..%d", n);
        rg_printf(rg.aggr, "\tsubtot..%d  = subtot..%d  + (%s)\n", n, n, expression.c_str());
        return "subtot.." + std::to_string(n);
    }
    dgenv("long\tcount..%d", n);
    rg_printf(rg.aggr, "\tcount..%d  = count..%d + 1\n", n, n);
    return "count.." + std::to_string(n);
}

}  // namespace

void rg_read_label_vrc()
{
    if (vrc_read) return;
    vrc_read = true;
    const std::string &v = rg.package_vrc;
    RgTable &t = rg.tables[T_ADV111];
    clear_row(t);
    // Cutting by position needs the 12 characters that parse_options demands; substr throws when
    // the start lies beyond the end of a shorter string.
    std::string cpac = v.substr(0, 2), vers = v.substr(2, 4), rele = v.substr(6, 2), cust = v.substr(8, 4);
    t.set_str("cpac", cpac);
    t.set_str("vers", vers);
    t.set_str("rele", rele);
    t.set_str("cust", cust);
    if (!read_row(t, R_EQ) || t.str("cpac") != strip(cpac) || t.str("vers") != strip(vers) ||
        t.str("rele") != strip(rele) || t.str("cust") != strip(cust)) {
        rg_error("Current Package VRC '%s' for labels not found.", v.c_str());
        rg_abort();
    }
    derivation_path.clear();
    // The clamp bounds the loop whatever depth the row holds. A depth of 0 leaves the path empty,
    // and then no label row gets a rank.
    int depth = std::clamp(int(t.num("tdep")), 0, 40);
    for (int i = 0; i < depth; ++i)
        derivation_path.push_back({element(t, "tver", i), element(t, "trel", i), element(t, "tcus", i)});
}

// The label table is walked over all rows of the label code, language and
// package, whatever the order of its index; the choice is the one of a
// search downwards by height and length: per height and length the row of
// the earliest derivation-path entry, if not expired; over those the text
// with the largest display width minus height, the first found on a tie.
std::string rg_find_label(char language, const std::string &package, const std::string &code, int length, int height)
{
    rg_read_label_vrc();
    struct Row {
        int height, length, rank;
        bool valid;
        std::string text;
    };
    std::vector<Row> rows;
    RgTable &t = rg.tables[T_ADV140];
    clear_row(t);
    const std::string lang(1, language);
    t.set_str("clab", code);
    t.set_str("clan", lang);
    t.set_str("cpac", package);
    // Empty version, release and customer with zero sizes form a low key, so that the walk starts
    // ahead of the label's rows.
    t.set_str("vers", "");
    t.set_str("rele", "");
    t.set_str("cust", "");
    t.set_num("leng", 0);
    t.set_num("lhgt", 0);
    for (bool ok = read_row(t, R_GE); ok; ok = read_row(t, R_NEXT)) {
        rg_check_quit();
        if (t.str("clab") != strip(code) || t.str("clan") != strip(lang) || t.str("cpac") != strip(package)) break;
        int h = int(t.num("lhgt")), l = int(t.num("leng"));
        // A row too high or too long for the space is passed over without ending the walk, since
        // one that fits may follow.
        if (h > height || l > length) continue;
        std::string vers = t.str("vers"), rele = t.str("rele"), cust = t.str("cust");
        int rank = -1;
        for (size_t i = 0; i < derivation_path.size(); ++i)
            if (derivation_path[i].vers == vers && derivation_path[i].rele == rele && derivation_path[i].cust == cust) {
                rank = int(i);
                break;
            }
        if (rank < 0) continue;
        // An expired row is kept as a candidate: it can still win its group by rank, and then
        // hides the rows further down the derivation path.
        rows.push_back({h, l, rank, t.num("expi") == 2, strip(t.str("desc"))});
    }
    // Groups in the order of the downward search.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.height != b.height ? a.height > b.height : a.length > b.length;
    });
    std::string best;
    bool found = false;
    int best_score = 0;
    for (size_t i = 0; i < rows.size();) {
        // j runs to the end of the rows with equal height and length, and winner becomes the one
        // with the lowest rank.
        size_t j = i, winner = i;
        for (; j < rows.size() && rows[j].height == rows[i].height && rows[j].length == rows[i].length; ++j)
            if (rows[j].rank < rows[winner].rank) winner = j;
        const Row &w = rows[winner];
        if (w.valid) {
            // Extra height has to pay for itself in width: a text 15 columns wide scores 14 at
            // height 1 but 13 at height 2.
            int score = width_of(w.text) - w.height;
            if (!found || score > best_score) {
                found = true;
                best_score = score;
                best = w.text;
            }
        }
        i = j;
    }
    return best;
}

std::vector<RgLabelLine> rg_split_label(const std::string &label, int length, bool fixed_width, int adjust, bool by_column,
                                        const std::string &code)
{
    std::vector<RgLabelLine> lines;
    std::string text = strip(label);
    if (text.empty()) return lines;
    int adj = label_adjustment(adjust, by_column, code);
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                parts.back() += '%';
                i += 2;
                continue;
            }
            ++i;
            // A third separator ends the scan, and the text after it is dropped.
            if (parts.size() == 3) break;   // at most three lines
            parts.emplace_back();
            continue;
        }
        size_t n = char_bytes(text, i);
        if ((unsigned char)text[i] == 0x9B && n < 4) {
            rg_warning("ZSS Error %d\n", 1);
            break;
        }
        parts.back().append(text, i, n);
        i += n;
    }
    // A separator at the very end opens a part that stays empty, and it is removed. Empty parts in
    // the middle stay, so that the lines after them keep their rows.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    for (std::string &line : parts) {
        RgLabelLine out;
        if (!line.empty()) {
            int w = width_of(line);
            // Length counts columns but padding counts bytes: a line of 10 bytes that shows in 8
            // columns needs 22 bytes to fill a length of 20.
            int bytes = length + int(line.size()) - w;   // the field in bytes
            switch (adj) {
            case 3:
                if (fixed_width) {
                    if (int(line.size()) < bytes) line.insert(0, size_t(bytes) - line.size(), ' ');
                } else {
                    out.offset = length - w;
                }
                break;
            case 4:
                line = without_leading_blanks(line);
                if (fixed_width) {
                    bytes = length + int(line.size()) - width_of(line);
                    // Half of the missing bytes go in front and the padding after the switch adds
                    // the rest: 4 columns in a length of 10 get 3 blanks on either side.
                    if (int(line.size()) < bytes) line.insert(0, (size_t(bytes) - line.size()) / 2, ' ');
                } else {
                    out.offset = (length - width_of(line)) / 2;
                }
                break;
            case 2:
                line = without_leading_blanks(line);
                break;
            default:
                break;
            }
            // A line wider than the space gives a negative offset and would start left of its own
            // column.
            if (out.offset < 0) out.offset = 0;
            if (fixed_width) {
                int b = length + int(line.size()) - width_of(line);
                if (int(line.size()) < b) line.append(size_t(b) - line.size(), ' ');
            }
        }
        out.text = line;
        lines.push_back(out);
    }
    return lines;
}

ReportSpecialItem *rg_special_list() { return special_head; }

void rg_free_special_list()
{
    while (special_head) {
        ReportSpecialItem *next = special_head->next;
        delete special_head;
        special_head = next;
    }
}

ReportSpecialItem *rg_build_special_list(int layout_kind, const std::string &field, int sequence)
{
    // The items of the previous layout are deleted here, so pointers to them must not be used
    // after this call.
    rg_free_special_list();
    rg_read_label_vrc();
    RgTable &t = rg.tables[T_ADV333];
    set_layout_key(t, layout_kind, field, sequence);
    // A label search moves the label table only; the specials' row is kept
    // in a copy while the walk goes on.
    for (bool ok = read_row(t, R_GE); ok && same_layout(t, layout_kind, field, sequence); ok = read_row(t, R_NEXT)) {
        rg_check_quit();
        int kind = int(t.num("spec"));
        int xpos = int(t.num("xpos")), ypos = int(t.num("ypos")), plen = int(t.num("plen"));
        int format = (t.num("cfbo") == 1 ? 1 : 0) + (t.num("cfre") == 1 ? 4 : 0) + (t.num("cful") == 1 ? 8 : 0);
        int colour = int(t.num("colr"));
        auto make = [&](int column, int row, int width, int length, std::string text) {
            auto *item = new ReportSpecialItem;
            item->kind = kind;
            item->column = column;
            item->row = row;
            item->width = width;
            item->length = length;
            item->format = format;
            item->colour = colour;
            item->text = std::move(text);
            item->layout_kind = layout_kind;
            insert_item(item);
        };
        if (kind == RS_DESCRIPTION) {
            std::string text = strip(rg.description);
            if (rg.upper_description) ZSSstr_toupper(text.data(), int(text.size()));
            int w = width_of(text), column = xpos, width = plen;
            // A short description is centred: width 20 in a space of 30 moves the column by 5. A
            // longer one takes the whole space as its print width.
            if (w < plen) {
                width = w;
                column += (plen - w) / 2;
            }
            make(column, ypos, width, plen, text);
        } else if (kind == RS_LABEL) {
            std::string code = t.str("clab");
            int height = int(t.num("lhgt"));
            bool fixed = t.num("ficf") == 1, by_column = t.num("mult") == 1;
            int adjust = int(t.num("adjr"));
            std::string package = rg.package_vrc.substr(0, 2);
            std::vector<unsigned char> saved = t.row;
            std::string text = rg_find_label(rg.language, package, code, plen, height);
            std::vector<RgLabelLine> lines = rg_split_label(text, plen, fixed, adjust, by_column, code);
            // The label's height and the limit of three bound the lines. An empty line makes no
            // item but still takes up its row.
            for (int i = 1; i <= std::min(height, 3) && i <= int(lines.size()); ++i) {
                const RgLabelLine &l = lines[size_t(i) - 1];
                if (l.text.empty()) continue;
                make(xpos + l.offset, ypos + i - 1, width_of(l.text), plen - l.offset, l.text);
            }
            t.row = saved;
        } else {
            // The other kinds carry no text, because rg_write_special gives them an expression
            // that the generated program evaluates. An unknown kind is queued too and aborts
            // there.
            make(xpos, ypos, plen, plen, {});
        }
    }
    return special_head;
}

ReportSpecialItem *rg_write_special(ReportSpecialItem *item, int *items)
{
    if (!item) return nullptr;
    if (items) ++*items;
    std::string expression;
    switch (item->kind) {
    case RS_COMPANY_NAME:
        if (rg.bidi) {
            genv("r.bidi.left.aligned(company$,%d)", item->width);
            expression = "r.toprint";
        } else {
            expression = "company$";
        }
        break;
    case RS_COMPANY_NUMBER: expression = "edit$(compnr,\"999\")"; break;
    case RS_DATE:
        rg.flags |= b_r_dtes;
        if (item->width == 8) {
            expression = "r.today$";
        } else {
            genv("if isspace(r.todayl$) then ");
            genv("     r.todayl$ = r.today$");
            genv("endif");
            expression = "r.todayl$";
        }
        break;
    case RS_TIME:
        rg.flags |= b_r_dtes;
        expression = "r.hour$";
        break;
    case RS_COUNTER: {
        // Layout kind 4 prints a subtotal plus one, the others a plain count. With width 5 and no
        // hook, the first such item prints sprintf$("%5d",subtot..0+1).
        bool detail = item->layout_kind == 4;
        int function = detail ? 3 : 1;
        std::string e = rg_special_aggregate ? rg_special_aggregate(function, "1") : own_aggregate(function, "1");
        if (detail) e += "+1";
        expression = "sprintf$(\"%" + std::to_string(item->width) + "d\"," + e + ")";
        break;
    }
    case RS_PAGE: expression = "sprintf$(\"%" + std::to_string(item->width) + "d\",lattr.pageno)"; break;
    case RS_DESCRIPTION:
    case RS_LABEL:
        if (rg.bidi)
            expression = "\"" + quoted(reordered(item->text, item->width)) + "\"";
        else if (width_of(item->text) == item->width)
            expression = "\"" + quoted(item->text) + "\"";
        else
            expression = "sprintf$(\"%." + std::to_string(item->width) + "s\",\"" + quoted(item->text) + "\")";
        break;
    default:
        rg_error("'%d': bad report special", item->kind);
        rg_abort();
    }
    // Empty literals keep the number of arguments the same when the item has no attributes.
    std::string open = "\"\"", close = "\"\"";
    if (item->format != 0) {
        open = "cf$(" + std::to_string(item->format) + ")";
        close = "cf$(0)";
    }
    // Colours 0 and 8 write no colour call. Colour 3 with bold gives fg$(2) & cf$(1) before the
    // text and cf$(0) & fg$(7) after it, so the attributes are ended in reverse order.
    if (item->colour != 0 && item->colour != 8) {
        open = "fg$(" + std::to_string(item->colour - 1) + ") & " + open;
        close = close + " & fg$(7)";
    }
    genv("r_append_line(%d, %s, %s, %s, REP_SPECIAL) | rep_special", item->column, open.c_str(), expression.c_str(),
         close.c_str());
    return item->next;
}
