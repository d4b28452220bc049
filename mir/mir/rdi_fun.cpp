// The dictionary-information built-ins. Each reads its arguments through the
// value interface, answers a missing table, column, domain or entry with its
// negative result (or 0) and then writes none of its outputs.
#include "mir/mir/rdi_fun.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/datefmt.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/builtin.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/rc_info.h"
#include "mir/mir/value.h"

namespace {

// Lengths of the names the built-ins take.
constexpr int RDI_TABLE = 8;
constexpr int RDI_COLUMN = 17;
constexpr int RDI_DOMAIN = 14;
constexpr int RDI_PACKAGE = 31;
// Longest link chain a route search may take.
constexpr int RDI_MAX_DEPTH = 20;

// Leaves the value as the built-in's result and returns 1, so a built-in can end with `return
// rdi_long(x)`. A text result goes another way: rdi_date_input_format uses s_assign_top and
// returns 3.
int rdi_long(int32_t value)
{
    vm_result_long(value);
    return 1;
}

// Argument k as text, trailing blanks dropped, cut to at most size characters.
std::string rdi_text(int argc, int k, int size)
{
    // Arguments count from 1. One the caller left out reads as empty text, so callers of this
    // helper treat "missing" and "empty" alike.
    if (k > argc) return {};
    std::vector<char> buf(size_t(size) + 1);
    _get_sval(vm_arg(k), buf.data(), size + 1, 1 | 2);
    return buf.data();
}

// The whole text of argument k, without its trailing blanks.
std::string rdi_whole_text(int argc, int k)
{
    if (k > argc) return {};
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 0) != 0 || !text) return {};
    // The text ends at length or at an earlier NUL, whichever comes first, so no terminator is
    // needed within the length.
    std::string s(text, strnlen(text, size_t(length)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Output arguments are optional: one past argc is skipped, so a built-in can write all its outputs
// without checking how many were passed.
void rdi_put_long(int argc, int k, int32_t value)
{
    if (k <= argc) put_lval(vm_arg(k), value);
}

void rdi_put_text(int argc, int k, const std::string &text)
{
    if (k <= argc) put_sval(vm_arg(k), text.c_str(), int(text.size()));
}

// A zero character is written as empty text, the way the callers pass on an attribute that is not
// set.
void rdi_put_char(int argc, int k, char c)
{
    char text[2] = {c, 0};
    rdi_put_text(argc, k, c ? text : "");
}

// Writes texts into the elements of a one-dimensional string array, each
// padded with blanks or cut to the element length, as many as it holds.
// The number written, or -1 when the argument is no string array.
int rdi_put_array(int argc, int k, const std::vector<std::string> &texts)
{
    // A missing array counts as nothing written (0), while an argument that is there but is no
    // string array gives -1.
    if (k > argc) return 0;
    char *data = nullptr;
    int32_t counts[256] = {};
    if (get_aval(vm_arg(k), &data, SYM_STRING, 2, counts) != 0 || !data) return -1;
    // A string array is asked for with two dimensions: the first is the number of elements, the
    // second the length of one element.
    int32_t elements = counts[0], length = counts[1];
    if (length <= 0) return 0;
    int n = 0;
    for (const std::string &t : texts) {
        if (n >= elements) break;
        // The product is taken in 64 bits, so a large element number times the length cannot
        // overflow an int.
        char *e = data + int64_t(n) * length;
        size_t take = std::min(t.size(), size_t(length));
        // Elements have a fixed width and get no terminator. With length 5, "ab" is stored as "ab"
        // and three blanks, and "abcdefg" as "abcde".
        std::memcpy(e, t.data(), take);
        std::memset(e + take, ' ', size_t(length) - take);
        ++n;
    }
    return n;
}

// For fixed-size name fields, which may fill their whole array without a terminator; reading stops
// at size in that case.
std::string rdi_trimmed(const char *text, size_t size)
{
    std::string s(text, strnlen(text, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Looks up the table named by argument k, or gives null. rdi_text cuts at 8 characters, so a
// longer argument is looked up by its first 8, and a shorter one is never looked up. vdb_errno is
// put back, so a failed lookup does not replace the error the program may still want to read.
DdTable *rdi_table_arg(int argc, int k)
{
    std::string name = rdi_text(argc, k, RDI_TABLE);
    int saved = vdb_errno;
    DdTable *t = name.size() == RDI_TABLE ? ddtable(name.c_str()) : nullptr;
    vdb_errno = saved;
    return t;
}

DdColumn *rdi_column_by_name(const std::string &name)
{
    int saved = vdb_errno;
    DdColumn *c = ddcolumn(name.c_str());
    vdb_errno = saved;
    return c;
}

const DdDomain *rdi_domain_arg(int argc, int k)
{
    std::string name = rdi_text(argc, k, RDI_DOMAIN);
    int saved = vdb_errno;
    // Names of one or two characters are not looked up at all.
    const DdDomain *d = name.size() > 2 ? dddomain_with_read(name.c_str()) : nullptr;
    // A VM reading the new dictionary generation takes a domain list that
    // has none from the current one, as the table reader does.
    if (!d && name.size() > 2 && (dd_info.mode & DD_NEW)) {
        int mode = dd_info.mode;
        // Only the generation bit is exchanged; the other mode bits stay. dd_info is shared, so
        // the mode must be put back before anything else reads the dictionary.
        dd_info.mode = (mode & ~DD_NEW) | DD_CURRENT;
        d = dddomain_with_read(name.c_str());
        dd_info.mode = mode;
    }
    vdb_errno = saved;
    return d;
}

// What rdi.column and rdi.table.column tell of a column, from argument
// `first` on: domain, position, size, depth, type, flags, default.
void rdi_column_detailed(const DdTable *table, const DdColumn *c, int argc, int first)
{
    char domain[16] = "";
    // A combined column has no domain of its own, so its domain name, and further down its
    // default, are written as empty text.
    if (c->type != DD_COMBINED) dddomainname_from_domain(c->domain, domain);
    rdi_put_text(argc, first, domain);
    // Offsets in the dictionary count from 0 and positions in a program from 1: offset 0 is given
    // as 1.
    rdi_put_long(argc, first + 1, c->offset + 1);
    rdi_put_long(argc, first + 2, c->length);
    rdi_put_long(argc, first + 3, c->elements);
    rdi_put_long(argc, first + 4, c->type);
    rdi_put_long(argc, first + 5, c->flags);
    std::vector<char> text(DD_MAX_ROW + 64, 0);
    if (c->type != DD_COMBINED) defa_domain(table, c, text.data());
    rdi_put_text(argc, first + 6, text.data());
}

// Key parts as (offset + 1, length, type) triples, combined columns by their
// own parts, while the array has room.
void rdi_index_parts(DdColumn *const *parts, int32_t *out, int room, int *written)
{
    // The parts form a list ended by a null pointer; a null list counts as empty.
    for (int i = 0; parts && parts[i]; ++i) {
        const DdColumn *c = parts[i];
        if (c->type == DD_COMBINED && c->parts) {
            // The nested call shares out, room and written, so its triples follow directly after
            // those already stored.
            rdi_index_parts(c->parts, out, room, written);
            continue;
        }
        // room counts longs, not triples. With room for 7, two triples fit; at the third, 7 - 6 =
        // 1 is less than 3 and writing stops, so a triple is never stored in part.
        if (room - 3 * *written < 3) return;
        int32_t *at = out + 3 * *written;
        at[0] = c->offset + 1;
        at[1] = c->length;
        at[2] = c->type;
        ++*written;
    }
}

// Counts the same parts that rdi_index_parts would write, but without regard to room, so the two
// can differ when the array is small.
int rdi_count_parts(DdColumn *const *parts)
{
    int n = 0;
    for (int i = 0; parts && parts[i]; ++i)
        n += parts[i]->type == DD_COMBINED && parts[i]->parts ? rdi_count_parts(parts[i]->parts) : 1;
    return n;
}

const RcSession *rdi_session() { return rc_session(proces_header); }

// The group of a subject field whose 2-digit number is group.
bool rdi_subject_group(int kind, int group, std::string *items)
{
    const RcSession *s = rdi_session();
    if (!s) return false;
    // Kind 1 selects the report subjects; every other kind value selects the other subjects.
    const std::string &field = kind == 1 ? s->subjects_reports : s->subjects_other;
    size_t from = 0;
    while (from <= field.size()) {
        // Groups are separated by "+", each starting with its two digits. In "01abc+02def" group 2
        // gives the items "def". A piece without two leading digits is passed over, and the first
        // of two groups with the same number is taken.
        size_t plus = field.find('+', from);
        std::string g = field.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (g.size() >= 2 && std::isdigit((unsigned char)g[0]) && std::isdigit((unsigned char)g[1]) &&
            (g[0] - '0') * 10 + (g[1] - '0') == group) {
            *items = g.substr(2);
            return true;
        }
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    return false;
}

// Empty text has no parts, but empty pieces between or after separators count: "a::b" gives three
// parts and "a:" gives two.
std::vector<std::string> rdi_split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return parts;
}

// Without a running process the company of the user settings is used.
int rdi_company() { return proces_header ? proces_header->company : user_info.compnr; }

}  // namespace

// ------------------------------------------------------------------ tables

int rdi_table(int argc)
{
    DdTable *t = rdi_table_arg(argc, 1);
    if (!t) return rdi_long(-1);
    rdi_put_long(argc, 2, t->key_count);
    rdi_put_long(argc, 3, t->column_count);
    rdi_put_long(argc, 4, t->int_len);
    rdi_put_long(argc, 5, t->real_len);
    return rdi_long(0);
}

int rdi_column(int argc)
{
    std::string name = rdi_text(argc, 1, RDI_COLUMN);
    DdColumn *c = rdi_column_by_name(name);
    if (!c) return rdi_long(-1);
    rdi_column_detailed(ddtable_from_columnname(name.c_str()), c, argc, 2);
    return rdi_long(0);
}

int rdi_table_column(int argc)
{
    DdTable *t = rdi_table_arg(argc, 1);
    // A missing position reads as 0, which the range check below refuses. Positions run from 1 to
    // column_count, hence the n - 1 for the array.
    int32_t n = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    if (!t || n < 1 || n > t->column_count) return rdi_long(-1);
    const DdColumn *c = &t->columns[n - 1];
    rdi_put_text(argc, 3, rdi_trimmed(c->name, sizeof c->name));
    rdi_column_detailed(t, c, argc, 4);
    return rdi_long(0);
}

int rdi_column_combined(int argc)
{
    DdColumn *c = rdi_column_by_name(rdi_text(argc, 1, RDI_COLUMN));
    if (!c || c->type != DD_COMBINED || !c->parts) return rdi_long(-1);
    std::vector<std::string> names;
    for (DdColumn **p = c->parts; *p; ++p) names.push_back(rdi_trimmed((*p)->name, sizeof (*p)->name));
    // The result is the number of names that fitted, which is less than the number of parts when
    // the array is short. -1 also stands for an argument 2 that is no string array.
    return rdi_long(rdi_put_array(argc, 2, names));
}

int rdi_index(int argc)
{
    DdTable *t = rdi_table_arg(argc, 1);
    // Without a table or a key number key_desc is not called, and the null key is answered like an
    // unknown one.
    DdKey *key = t && argc >= 2 ? key_desc(t, get_lval(vm_arg(2))) : nullptr;
    if (!key) return rdi_long(-1);
    if (argc >= 3) {
        char *data = nullptr;
        int32_t counts[256] = {};
        int written = 0;
        // An argument that is no array of longs is passed over without an error; the remaining
        // outputs and the result are still given.
        if (get_aval(vm_arg(3), &data, SYM_LONG, 1, counts) == 0 && data)
            rdi_index_parts(key->parts, reinterpret_cast<int32_t *>(data), counts[0], &written);
    }
    rdi_put_long(argc, 4, key->duplicates);
    rdi_put_long(argc, 5, key->active);
    // The full number of parts, even if argument 3 was left out or too small, so a caller can
    // compare it with the room it gave.
    return rdi_long(rdi_count_parts(key->parts));
}

int rdi_reference(int argc)
{
    std::string name = rdi_text(argc, 1, RDI_COLUMN);
    DdColumn *c = rdi_column_by_name(name);
    // An unknown column or one that refers to nothing is an ordinary answer and stays silent. The
    // two failures below concern a column marked as a reference, and are therefore also reported
    // on stderr.
    if (!c || !(c->flags & DD_F_REFERENCE)) return rdi_long(-1);
    int saved = vdb_errno;
    DdTable *t = ddtable_from_columnname(name.c_str());
    DdFromRef *r = t ? ddfrom_ref(name.c_str()) : nullptr;
    vdb_errno = saved;
    if (!t) {
        std::fprintf(stderr, "No table found for '%s'\n", name.c_str());
        return rdi_long(-1);
    }
    if (!r) {
        std::fprintf(stderr, "No ref_node found for '%s'\n", name.c_str());
        return rdi_long(-1);
    }
    rdi_put_text(argc, 2, rdi_trimmed(r->ref_name, sizeof r->ref_name));
    // mode packs four values: bits 0-1, 2-4, 5-7 and bit 8. For example, 0x12D gives 1 for
    // argument 3, 1 for argument 5, 3 for argument 6 and 1 for argument 7.
    rdi_put_long(argc, 3, r->mode & 0x3);
    rdi_put_text(argc, 4, rdi_trimmed(r->error_text, sizeof r->error_text));
    rdi_put_long(argc, 5, (r->mode & 0x100) ? 1 : 0);
    rdi_put_long(argc, 6, (r->mode >> 2) & 0x7);
    rdi_put_long(argc, 7, (r->mode >> 5) & 0x7);
    return rdi_long(0);
}

int rdi_ref_route(int argc)
{
    DdTable *from = rdi_table_arg(argc, 1);
    DdTable *to = rdi_table_arg(argc, 2);
    // -2 marks an unknown table or column among the arguments, whereas a result below 1 from the
    // search itself is handed on as it is.
    if (!from || !to) return rdi_long(-2);
    int depth = 3;
    if (argc >= 5) {
        // A depth given by the caller is brought into 1 to RDI_MAX_DEPTH: 50 becomes 20 and 0
        // becomes 1. Without one, 3 applies.
        depth = get_lval(vm_arg(5));
        if (depth > RDI_MAX_DEPTH) depth = RDI_MAX_DEPTH;
        if (depth < 1) depth = 1;
    }
    std::string list = rdi_whole_text(argc, 3);
    // A list of blanks only becomes empty, and rdi_split then yields no names, so the search runs
    // without columns to pass through.
    list.erase(0, list.find_first_not_of(' ') == std::string::npos ? list.size() : list.find_first_not_of(' '));
    std::vector<DdColumn *> via;
    for (std::string name : rdi_split(list, ',')) {
        // For an empty or all-blank item find_first_not_of gives npos; the min turns that into the
        // size, so the whole item is erased.
        name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // A name longer than a column name is refused here rather than cut, since cutting could
        // make it match another column.
        DdColumn *c = name.size() <= RDI_COLUMN ? rdi_column_by_name(name) : nullptr;
        if (!c) return rdi_long(-2);
        via.push_back(c);
    }
    // The null ends the list for ref_route. As it is always there, a size above 1 below means at
    // least one column was given. The route array is sized from this count too: two columns and
    // depth 3 give (3 + 1) * 4 = 16 slots.
    via.push_back(nullptr);
    // Every hop takes at most depth links.
    std::vector<DdFromRef *> route((via.size() + 1) * size_t(depth + 1), nullptr);
    int saved = vdb_errno;
    int n = ref_route(from, to->key_column, via.size() > 1 ? via.data() : nullptr, route.data(), 0, depth);
    vdb_errno = saved;
    if (n < 1) return rdi_long(n);
    std::string names;
    // The names are joined from the last link back to the first: with n = 3 the order is slots 2,
    // 1, 0.
    for (int i = n; i-- > 0;) {
        if (!names.empty()) names += ',';
        names += rdi_trimmed(route[size_t(i)]->column_name, sizeof route[size_t(i)]->column_name);
    }
    rdi_put_text(argc, 4, names);
    return rdi_long(n);
}

int rdi_table_sequence(int argc)
{
    DdTable *t = rdi_table_arg(argc, 1);
    if (!t) return rdi_long(-1);
    std::vector<std::string> names;
    for (DdColumn **p = t->sequence; p && *p; ++p) names.push_back(rdi_trimmed((*p)->name, sizeof (*p)->name));
    // A table without a sequence answers 0 before argument 2 is looked at, so a wrong array
    // argument shows as -1 only when there are names to write.
    if (names.empty()) return rdi_long(0);
    return rdi_long(rdi_put_array(argc, 2, names));
}

// ------------------------------------------------------------------ domains

int rdi_domain(int argc)
{
    const DdDomain *d = rdi_domain_arg(argc, 1);
    if (!d) return rdi_long(-1);
    const char *attrs[5];
    extract_dom_attributes(d, attrs);   // legal, illegal, output, input, error text
    // The attributes come in another order than the arguments, so each index must be matched with
    // the list above: output first, then legal and illegal.
    rdi_put_text(argc, 2, attrs[2]);
    rdi_put_text(argc, 3, attrs[0]);
    rdi_put_text(argc, 4, attrs[1]);
    rdi_put_char(argc, 5, d->adjust);
    rdi_put_text(argc, 6, attrs[4]);
    // A program cannot hold a pointer in a long, so the range is handed out as an id; 0 means the
    // domain has no range.
    rdi_put_long(argc, 7, d->range ? pointer_to_id(4, d->range) : 0);
    rdi_put_long(argc, 8, d->p_number);
    rdi_put_text(argc, 9, attrs[3]);
    // The result on success is the domain's type, not 0 as in the other domain built-ins.
    return rdi_long(d->type);
}

int rdi_domain_long(int argc)
{
    const DdDomain *d = rdi_domain_arg(argc, 1);
    if (!d) return rdi_long(-1);
    switch (d->type) {
    case DD_BYTE: case DD_INT: case DD_LONG: case DD_TIME: case DD_UTC:
        rdi_put_long(argc, 2, d->digits_before);
        return rdi_long(0);
    case DD_DATE:
        // A date has no digit count to report; p_number takes its place in the same argument.
        rdi_put_long(argc, 2, d->p_number);
        return rdi_long(0);
    default:
        return rdi_long(-1);
    }
}

int rdi_domain_double(int argc)
{
    const DdDomain *d = rdi_domain_arg(argc, 1);
    if (!d || (d->type != DD_FLOAT && d->type != DD_DOUBLE)) return rdi_long(-1);
    rdi_put_long(argc, 2, d->digits_before);
    rdi_put_long(argc, 3, d->digits_after);
    rdi_put_long(argc, 4, d->divide);
    rdi_put_long(argc, 5, d->rn_number);
    return rdi_long(0);
}

int rdi_domain_string(int argc)
{
    const DdDomain *d = rdi_domain_arg(argc, 1);
    if (!d || (d->type != DD_STRING && d->type != DD_MBSTRING)) return rdi_long(-1);
    rdi_put_long(argc, 2, d->length);
    rdi_put_char(argc, 3, d->convert);
    return rdi_long(0);
}

// rdi.domain.enum (domain, count) and rdi.domain.enum.value (domain, n,
// language, keyword, text, value) share this function.
int rdi_domain_enum(int argc)
{
    const DdDomain *d = rdi_domain_arg(argc, 1);
    if (!d || (d->type != DD_ENUM && d->type != DD_SET) || !d->languages) return rdi_long(-1);
    // The number of arguments tells the two built-ins apart: up to two asks for the count, more
    // asks for one value. The count is that of the first language in the list.
    if (argc <= 2) {
        rdi_put_long(argc, 2, d->languages->count);
        return rdi_long(0);
    }
    int32_t n = get_lval(vm_arg(2));
    // Only the first character of the language counts. An empty language matches no entry: the
    // loop then runs to the end of the list and the answer is -1.
    std::string language = rdi_text(argc, 3, 1);
    const DdEnumLanguage *l = d->languages;
    while (l && (language.empty() || l->language != language[0])) l = l->next;
    if (!l || n < 1 || n > l->count) return rdi_long(-1);
    const DdEnumValue &v = l->values[n - 1];
    // The keyword and the text may each be null, which is written as empty text.
    rdi_put_text(argc, 4, v.keyword ? v.keyword : "");
    rdi_put_text(argc, 5, v.text ? v.text : "");
    rdi_put_long(argc, 6, v.value);
    return rdi_long(0);
}

int rdi_domain_combined(int)
{
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR, "%s",
                    "rdi_domain_combined() Not Yet Implemented.");
    return rdi_long(-1);
}

// ------------------------------------------------------------------ session

int rdi_session_info(int argc)
{
    const RcSession *s = rdi_session();
    if (!s) return rdi_long(1);
    // The record holds the main table without its leading "t"; a session without a main table
    // therefore gives just "t".
    rdi_put_text(argc, 1, "t" + s->main_table);
    rdi_put_long(argc, 2, int32_t(s->field4));
    // Entries have fixed widths, 4 characters for a key and 18 for a text field, and the division
    // drops an incomplete last one: 10 characters of keys count as 2.
    rdi_put_long(argc, 3, int32_t(s->keys.size() / 4));
    rdi_put_long(argc, 4, int32_t(s->forms.size()));
    rdi_put_long(argc, 5, int32_t(s->text_fields.size() / 18));
    rdi_put_long(argc, 6, int32_t(rdi_split(s->objects, ':').size()));
    rdi_put_long(argc, 7, s->kind_letter == '1' ? 1 : 0);
    rdi_put_char(argc, 8, s->kind_letter == ' ' ? 0 : s->kind_letter);
    // rc_parse_session stores a blank for an empty kind field; it is turned into empty text here.
    rdi_put_long(argc, 9, std::isdigit((unsigned char)s->kind_digit) ? s->kind_digit - '0' : 0);
    return rdi_long(1);
}

int rdi_session_key(int argc)
{
    const RcSession *s = rdi_session();
    int32_t n = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    // n is tested against 1 before it is converted to size_t, as a negative number would otherwise
    // become a huge one. The other numbered session built-ins rely on the same order.
    if (!s || n < 1 || size_t(n) > s->keys.size() / 4) return rdi_long(0);
    // With keys "01020304" and n = 2 this points at "0304", so arguments 2 and 3 become 3 and 4.
    const char *k = s->keys.c_str() + 4 * size_t(n - 1);
    // Reads two characters as a number, with anything but a digit counting as 0: " 5" gives 5 and
    // "1x" gives 10.
    auto number = [](const char *p) {
        int v = 0;
        for (int i = 0; i < 2; ++i) v = v * 10 + (std::isdigit((unsigned char)p[i]) ? p[i] - '0' : 0);
        return v;
    };
    rdi_put_long(argc, 2, number(k));
    rdi_put_long(argc, 3, number(k + 2));
    return rdi_long(1);
}

int rdi_session_form(int argc)
{
    const RcSession *s = rdi_session();
    int32_t n = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (!s || n < 1 || size_t(n) > s->forms.size()) return rdi_long(0);
    const RcForm &f = s->forms[size_t(n - 1)];
    rdi_put_text(argc, 2, rdi_trimmed(f.name, sizeof f.name));
    rdi_put_text(argc, 3, f.description);
    return rdi_long(1);
}

int rdi_session_dlls(int argc)
{
    const RcSession *s = rdi_session();
    int32_t n = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (!s) return rdi_long(0);
    // Entry 1 is the first object of the record, or the session code when the record names no
    // objects.
    std::vector<std::string> objects = rdi_split(s->objects, ':');
    if (n < 1 || size_t(n) > objects.size()) return rdi_long(0);
    std::string o = objects[size_t(n - 1)];
    while (!o.empty() && o.back() == ' ') o.pop_back();
    rdi_put_text(argc, 2, o);
    return rdi_long(1);
}

int rdi_session_textfield(int argc)
{
    const RcSession *s = rdi_session();
    int32_t n = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (!s || n < 1 || size_t(n) > s->text_fields.size() / 18) return rdi_long(0);
    const char *e = s->text_fields.c_str() + 18 * size_t(n - 1);
    // An entry is 17 characters of name followed by one digit at index 17; a character that is no
    // digit is given as 0.
    rdi_put_text(argc, 2, rdi_trimmed(e, 17));
    rdi_put_long(argc, 3, std::isdigit((unsigned char)e[17]) ? e[17] - '0' : 0);
    return rdi_long(1);
}

int rdi_session_subject_info(int argc)
{
    std::string items;
    // argc is tested first, so vm_arg is not asked for arguments that were not passed. The items
    // come without their group number, which lets them divide evenly into entries of 14
    // characters.
    if (argc < 2 || !rdi_subject_group(get_lval(vm_arg(1)), get_lval(vm_arg(2)), &items)) return rdi_long(0);
    rdi_put_long(argc, 3, int32_t(items.size() / 14));
    return rdi_long(1);
}

int rdi_session_subject(int argc)
{
    std::string items;
    if (argc < 3 || !rdi_subject_group(get_lval(vm_arg(1)), get_lval(vm_arg(2)), &items)) return rdi_long(0);
    int32_t n = get_lval(vm_arg(3));
    if (n < 1 || size_t(n) > items.size() / 14) return rdi_long(0);
    // Entries are not terminated within the items, so the size of 14 keeps the next subject out of
    // the text.
    rdi_put_text(argc, 4, rdi_trimmed(items.c_str() + 14 * size_t(n - 1), 14));
    return rdi_long(1);
}

// ------------------------------------------------------------------ user settings

// The permission the user's database roles give on a table, or on one of
// its columns ("table.column"), in the process's company: 30 for a super
// user, who is never checked; -1 for a table or column the dictionary does
// not know.
int rdi_permission(int argc)
{
    // Answered before the arguments are read, so a super user gets this result even for a table
    // the dictionary does not know.
    if (dbc_super_user()) return rdi_long(srch_permission());
    // Room for the table name, the dot and a column name of up to 64 characters.
    std::string name = rdi_text(argc, 1, RDI_TABLE + 1 + 64);
    size_t dot = name.find('.');
    // Without a dot, find gives npos and the whole argument is the table name.
    std::string table = name.substr(0, dot);
    int saved = vdb_errno;
    DdTable *t = table.size() == RDI_TABLE ? ddtable(table.c_str()) : nullptr;
    const DdColumn *column = t && dot != std::string::npos ? ddcolumn_by_ddtable(t, name.c_str() + dot + 1) : nullptr;
    vdb_errno = saved;
    // A column that was asked for but not found is refused, so that a null column below means the
    // permission on the table as a whole.
    if (!t || (dot != std::string::npos && !column)) return rdi_long(-1);
    int logical = proces_header ? proces_header->company : 0;
    int physical = compnrLogicToPhysic(compnrGetCompnrData(table.c_str()), logical);
    // A negative physical number means there is no company to map to, and the logical number is
    // used in both places.
    return rdi_long(dbc_roles_permission(t, logical, physical < 0 ? logical : physical, column, nullptr));
}

int rdi_first_day_of_week(int)
{
    char c = user_info.first_dow;
    // The setting is kept as a character; anything but a digit gives 0.
    return rdi_long(std::isdigit((unsigned char)c) ? c - '0' : 0);
}

int rdi_date_input_format(int argc)
{
    std::string format = rdi_whole_text(argc, 1);
    std::vector<char> order(DATEFMT_MASK_MAX, 0), layout(DATEFMT_MASK_MAX, 0);
    const char *r = cnv_date_output_to_input_format(format.c_str(), order.data(), rdi_company(), layout.data());
    if (argc >= 2) rdi_put_text(argc, 2, r ? layout.data() : "");
    // When the format cannot be converted, both the result and argument 2 are empty text.
    const char *text = r ? order.data() : "";
    s_assign_top(text, int(std::strlen(text)));
    return 3;
}

int rdi_format_digits(int argc)
{
    std::string format = rdi_whole_text(argc, 1);
    int before = 0, after = 0;
    std::vector<char> mask(DATEFMT_MASK_MAX, 0);
    cnv_output_to_input_format(format.c_str(), &before, &after, rdi_company(), mask.data());
    // No digits before or after the point is taken as a format that could not be converted, and
    // the outputs stay untouched.
    if (before == 0 && after == 0) return rdi_long(-1);
    rdi_put_long(argc, 2, before);
    rdi_put_long(argc, 3, after);
    rdi_put_text(argc, 4, mask.data());
    return rdi_long(0);
}

int rdi_vrc_path(int argc)
{
    std::string code = rdi_text(argc, 1, RDI_PACKAGE);
    const char *path = code.empty() ? nullptr : get_vrc_path(code.c_str());
    if (!path) return rdi_long(-1);
    // The path is a list separated by ":", one array element for each entry. The result counts the
    // entries that fitted, and an entry longer than an element is cut.
    return rdi_long(rdi_put_array(argc, 2, rdi_split(path, ':')));
}

int rdi_audit_hosts(int argc)
{
    std::string table = rdi_text(argc, 1, RDI_TABLE);
    int company = argc >= 2 ? get_lval(vm_arg(2)) : rdi_company();
    char hosts[1024] = "";
    int saved = vdb_errno;
    int rc = get_audit_hosts(table.c_str(), company, hosts, sizeof hosts);
    vdb_errno = saved;
    // The hosts are written only on success; the return code is handed to the program in either
    // case.
    if (rc == 0) rdi_put_text(argc, 3, hosts);
    return rdi_long(rc);
}
