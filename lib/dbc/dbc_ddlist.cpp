// The dictionary debug listing (see dbc_ddlist.h).
//
// The listing walks the dictionary's two caches; tables are listed by name
// and generation, domain lists by package and generation, so that listings
// of two runs can be compared line by line. Texts from the dictionary are
// always arguments of a format, never the format; the bytes of a stored
// range expression are printed by their length with every non-printable
// byte escaped.
#include "lib/dbc/dbc_ddlist.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"

namespace {

// dict_debug gathers pointers to the cached table nodes and domain lists, sorts each set and
// passes the items to ddl_table and ddl_domain, which print them through one DdlOut. DdlOut hands
// finished text to the caller's output function, one piece per call. The sorted vectors hold
// pointers and not copies, so the caches must stay unchanged until the listing ends, also from
// within the output function. print_rela works on its own: it uses no DdlOut and writes straight
// to standard error.
constexpr size_t DDL_PIECE_MAX = 4096;
constexpr char DDL_CUT_MARK[] = " <cut>\n";

struct DdlOut {
    void (*output)(const char *text);

    void put(const std::string &piece) const
    {
        if (piece.size() <= DDL_PIECE_MAX) {
            output(piece.c_str());
            return;
        }
        // The mark counts within the limit: 4089 characters of text and the 7 of the mark make
        // exactly 4096. It brings its own newline, since the one at the end of the piece is cut
        // off.
        std::string cut = piece.substr(0, DDL_PIECE_MAX - (sizeof DDL_CUT_MARK - 1)) + DDL_CUT_MARK;
        output(cut.c_str());
    }
    void operator()(const char *format, ...) const __attribute__((format(printf, 2, 3)))
    {
        char buffer[DDL_PIECE_MAX + 1];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        if (n < 0) return;
        if (size_t(n) > DDL_PIECE_MAX) {
            // vsnprintf reports the full length but stores only 4096 characters, which put would
            // accept as not too long. The extra character makes 4097 and takes put into its
            // cutting branch, which drops it again.
            put(std::string(buffer, DDL_PIECE_MAX) + "x");   // longer than a piece: cut with the mark
            return;
        }
        output(buffer);
    }
};

// The stored bytes of a compiled range expression: its token records up to
// and including the end record, then the texts behind them.
std::string ddl_range_bytes(const void *range)
{
    auto e = static_cast<YyExpression>(const_cast<void *>(range));
    if (e == YY_EXPR_FALSE) return "0";
    if (e == YY_EXPR_TRUE) return "1";
    if (!yy_is_token_buffer(e)) return "";
    // end becomes the highest byte offset in use, measured from e. A text "abc" at offset 96 ends
    // at 96 + 3 + 1 = 100, its terminating zero included.
    size_t end = 0;
    const YyToken *t = e;
    for (; t->token != YY_T_END; ++t)
        if (t->token == YY_T_STRING || t->token == YY_T_NAME || t->token == YY_T_PATTERN)
            end = std::max(end, size_t(t->v.off) + std::strlen(yy_token_text(e, t)) + 1);
    // t now stands on the end record, so t + 1 - e counts the records with that one. The larger
    // value wins: an expression without texts is as long as its records.
    end = std::max(end, size_t(t + 1 - e) * sizeof(YyToken));
    return std::string(reinterpret_cast<const char *>(e), end);
}

std::string ddl_escaped(const std::string &bytes)
{
    std::string out;
    // Read as unsigned char, bytes from 0x80 up are not negative and %03o gives exactly three
    // digits: 0x0a becomes \012 and 0xff becomes \377. A stored backslash is doubled so that it
    // cannot be taken for the start of such an escape.
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out;
}

// A name as the dump pads it, without its trailing blanks.
std::string ddl_name(const char *text, size_t size)
{
    std::string s(text, strnlen(text, size));
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

void ddl_from_ref(const DdlOut &out, const DdFromRef &r)
{
    out("ref from (%s) to (%s) err (%s) flag %o\n", ddl_name(r.column_name, sizeof r.column_name).c_str(),
        ddl_name(r.ref_name, sizeof r.ref_name).c_str(), ddl_name(r.error_text, sizeof r.error_text).c_str(),
        unsigned(r.mode));
}

void ddl_table(const DdlOut &out, const DdTableNode *node)
{
    const DdTable *t = node->table;
    out("file (%.8s) real_len %d int_len %d\n", t->name, int(t->real_len), int(t->int_len));

    out("print key description:\n");
    for (int k = 0; t->keys && k < t->key_count; ++k) {
        const DdKey &key = t->keys[k];
        out("\tnr (%d) active (%d) dupl (%d)\n", int(key.number), int(key.active), int(key.duplicates));
        for (int p = 0; key.parts && key.parts[p]; ++p) out("\t\tpart [%d] (%s)\n", p, key.parts[p]->name);
    }
    out("end of key description\n");

    out("print all from referencies of (%.8s)\n", t->name);
    for (int i = 0; t->from_refs && i < t->from_count; ++i) ddl_from_ref(out, t->from_refs[i]);
    out("end of from referencies\n");

    out("print all to referencies of (%.8s)\n", t->name);
    for (int i = 0; t->to_refs && i < t->to_count; ++i) {
        // to_entries runs parallel to to_refs. Where it holds a matched reference, that one is
        // printed in full; otherwise the table's own entry gives just its column name and mode.
        const DdFromRef *matched = node->to_entries ? node->to_entries[i] : nullptr;
        if (matched)
            ddl_from_ref(out, *matched);
        else
            out("ref to_prim f_name (%s) flag %o\n",
                ddl_name(t->to_refs[i].column_name, sizeof t->to_refs[i].column_name).c_str(),
                unsigned(t->to_refs[i].mode));
    }
    out("end of to referencies\n");

    out("print all columns of (%.8s)\n", t->name);
    for (int i = 0; t->columns && i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        out("\tname (%s) offset %d type %o size %d dept %d flags %o\n", c.name, int(c.offset), unsigned(c.type),
            int(c.length), int(c.elements), unsigned(c.flags));
        if (c.type == DD_COMBINED || (c.flags & DD_F_INDEX)) {
            out("\tCombined\n");
            out("\tchildren: \n");
            for (int p = 0; c.parts && c.parts[p]; ++p) out("\t\t[%d] (%s)\n", p, c.parts[p]->name);
        }
        if (c.domain && c.type != DD_COMBINED) {
            char name[16];
            dddomainname_from_domain(c.domain, name);
            out("\tdomain: (%s) type %o\n", name, unsigned(c.domain->type));
            // defa_domain writes into the string's own storage, so the string gets its full size
            // and zero bytes beforehand; the resize then cuts it at the first zero byte.
            std::string value(size_t(DD_MAX_ROW) + 64, '\0');
            defa_domain(t, &c, value.data());
            value.resize(std::strlen(value.c_str()));
            // last serves only as a test: npos covers an empty value and one of blanks alike, and
            // any other value is printed with its trailing blanks.
            size_t last = value.find_last_not_of(' ');
            if (last == std::string::npos)
                out("\tdefault: all space\n");
            else
                out.put("\tdefault: (" + value + ")\n");
        }
    }
}

void ddl_domain(const DdlOut &out, const DdDomain &d)
{
    out("\t\tname (%s) type %o\n", d.name ? d.name : "", unsigned(d.type));
    if ((d.type == DD_STRING || d.type == DD_MBSTRING) && d.convert) out("\t\tconvert %c\n", d.convert);
    if (d.adjust) out("\t\tadjust %c\n", d.adjust);
    const char *attr[5];
    // The five pointers are read through below without a null test; an attribute that is an empty
    // string gets no line.
    extract_dom_attributes(&d, attr);   // legal, illegal, output, input, error
    if (attr[0][0]) out.put(std::string("\t\tlechar (") + attr[0] + ")\n");
    if (attr[1][0]) out.put(std::string("\t\tilchar (") + attr[1] + ")\n");
    if (d.range) out.put("\t\trange (" + ddl_escaped(ddl_range_bytes(d.range)) + ")\n");
    if (attr[2][0]) out.put(std::string("\t\toformat (") + attr[2] + ")\n");
    if (attr[3][0]) out.put(std::string("\t\tiformat (") + attr[3] + ")\n");
    if (attr[4][0]) out.put(std::string("\t\tdom_err (") + attr[4] + ")\n");
    if (d.digits_before) out("\t\tdigv %d\n", int(d.digits_before));
    if (d.digits_after) out("\t\tdiga %d\n", int(d.digits_after));
    if (d.length) out("\t\tclen %d\n", int(d.length));
    if (d.type != DD_ENUM && d.type != DD_SET) return;
    for (const DdEnumLanguage *l = d.languages; l; l = l->next) {
        out("\t\tenums language (%c)\n", l->language);
        out("\t\tcount (%d)\n", l->count);
        for (int v = 0; l->values && v < l->count; ++v) {
            const DdEnumValue &e = l->values[v];
            out.put(std::string("\t\t\tenum (") + (e.keyword ? e.keyword : "") + ") (" + (e.text ? e.text : "") +
                    ") (" + std::to_string(long(e.value)) + ")\n");
        }
    }
}

}  // namespace

void dict_debug(void (*output)(const char *text))
{
    if (!output) return;
    DdlOut out{output};
    out("DD description\n");

    std::vector<const DdTableNode *> tables;
    // The callback captures nothing, so the vector travels as the void pointer. A negative result
    // skips the whole section, its heading included.
    if (dd_loop_tables([](const DdTableNode *n, void *v) { static_cast<decltype(tables) *>(v)->push_back(n); },
                       &tables) >= 0) {
        std::sort(tables.begin(), tables.end(), [](const DdTableNode *a, const DdTableNode *b) {
            int c = std::strncmp(a->table->name, b->table->name, 8);
            return c != 0 ? c < 0 : a->table->mode < b->table->mode;
        });
        out("TABLES local description\n");
        for (const DdTableNode *n : tables) ddl_table(out, n);
    }

    std::vector<const DdDomainList *> lists;
    if (dd_loop_domain_lists([](const DdDomainList *l, void *v) { static_cast<decltype(lists) *>(v)->push_back(l); },
                             &lists) >= 0) {
        std::sort(lists.begin(), lists.end(), [](const DdDomainList *a, const DdDomainList *b) {
            int c = std::strncmp(a->package, b->package, 2);
            return c != 0 ? c < 0 : a->mode < b->mode;
        });
        out("DOMAIN local description\n");
        for (const DdDomainList *l : lists) {
            out("\tdomain list: (%.2s)\n", l->package);
            for (int i = 0; l->domains && i < l->count; ++i) ddl_domain(out, l->domains[i]);
        }
    }
}

void print_rela(const DdTable *table)
{
    // relations is one flat array: the number of groups, then for each group its size and that
    // many column indexes. With {2, 2, 0, 3, 1, 5} the first group names columns 0 and 3, the
    // second column 5.
    const uint16_t *r = table ? table->relations : nullptr;
    int groups = r ? r[0] : 0;
    std::fprintf(stderr, "Nr rela %d\n", groups);
    size_t at = 1;
    for (int g = 0; g < groups; ++g) {
        int n = r[at++];
        std::fprintf(stderr, "Relation (%d elts):", n);
        // at advances together with k, so after the loop it stands on the size of the next group.
        for (int k = 0; k < n; ++k, ++at) {
            int column = r[at];
            const char *name = column < table->column_count ? table->columns[column].name : "?";
            std::fprintf(stderr, " '%s'", name);
        }
        std::fprintf(stderr, " (end)\n");
    }
}
