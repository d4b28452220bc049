// Domain checks of 4GL fields (see dom_fun.h).
//
// Invariants: a text is checked on a copy of the variable's bytes (up to its
// size or a zero byte), never past them; an element of an array variable is
// reached only through its dimensions.
#include "mir/mir/dom_fun.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/user.h"
#include "lib/mb/zss.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/value.h"

namespace {

constexpr double digit_limits[16] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
};

// Answers of the two built-ins. Their sense is the reverse of the value checks below, where 1 is
// valid and 0 invalid, so the two must not be passed through to each other.
constexpr int DOM_VALID = 0, DOM_NO_FIELD = 1, DOM_INVALID = 2;

// A null list and an empty list both mean that the characters are not restricted.
bool is_set(const char *s) { return s && s[0]; }

// The text check on bytes of a variable.
int check_text(YyExpression range, const char *illegal, const char *legal, int required, const char *data,
               int size)
{
    std::string text;
    // The bytes need not end in a zero, so the search for one is bounded by the size. Null data or
    // a size of 0 leaves the text empty.
    if (data && size > 0) {
        const void *zero = std::memchr(data, 0, static_cast<size_t>(size));
        size_t n = zero ? static_cast<size_t>(static_cast<const char *>(zero) - data) : static_cast<size_t>(size);
        text.assign(data, n);
    }
    size_t used = text.find_last_not_of(' ');
    // An empty or all-blank text has no value: only the required flag decides, and neither the
    // range nor the character lists are asked.
    if (used == std::string::npos) return required ? 0 : 1;
    // The range expression sees the text with its trailing blanks still on, as it runs before the
    // cut below. The 3 announces a text operand, as 1 does a long and 2 a double in the checks
    // further down.
    if (range && !yy_b_express(range, 3, reinterpret_cast<intptr_t>(text.c_str()))) return 0;
    // The blanks that pad a value to its variable's size are no characters
    // of the value.
    text.resize(used + 1);
    const char *s = text.c_str(), *end = s + text.size();
    while (s && s < end) {
        const char *next = ZSSmbnext(s);
        // A four-byte character cut off by the end of the value ends it.
        if (!next || next > end) break;
        // Room for a character of four bytes and a closing zero, since the list search takes a
        // terminated text.
        char one[5] = {};
        std::memcpy(one, s, static_cast<size_t>(next - s));
        // A blank inside the value passes the legal list even when the list lacks it: with legal
        // "AB" the value "A B" is valid. The illegal list below has no such exception and can
        // still refuse a blank.
        if (is_set(legal) && one[0] != ' ' && !ZSSstrchr_mb(legal, one)) return 0;
        if (is_set(illegal) && ZSSstrchr_mb(illegal, one)) return 0;
        s = next;
    }
    return 1;
}

// Which check a field or domain type takes.
enum class Kind { Long, Double, Text, Enum, None };

// A type outside the list gives Kind::None, which the callers treat differently: dom_field_chk
// answers invalid for it, dom_fil_chk passes over the column.
Kind kind_of(int type)
{
    switch (type) {
    case 1: case 2: case 3: case 7: case 8: return Kind::Long;
    case 4: case 5: return Kind::Double;
    case 6: case 14: return Kind::Text;
    case 11: case 12: return Kind::Enum;
    default: return Kind::None;
    }
}

// What a check needs besides the value.
struct Rule {
    Kind kind = Kind::None;
    YyExpression range = nullptr;
    int required = 0;
    // Used for doubles alone. The default 0 would refuse values from 1 upwards, so a caller must
    // set it before checking a double.
    int digits = 0;
    // Empty rather than null by default; the callers also turn null lists into "".
    const char *legal = "", *illegal = "";
    const DdDomain *domain = nullptr;
};

int32_t cell_long(VmValueCell *c)
{
    // A cell that is neither long nor double reads as 0, which the checks take for "no value":
    // valid unless required.
    return (c->flags & SYM_KIND) == SYM_LONG || (c->flags & SYM_KIND) == SYM_DOUBLE ? get_lval(c) : 0;
}
double cell_double(VmValueCell *c)
{
    return (c->flags & SYM_KIND) == SYM_LONG || (c->flags & SYM_KIND) == SYM_DOUBLE ? get_dval(c) : 0.0;
}

// One value (a plain cell or a view of one element) against the rule.
int check_cell(const Rule &r, VmValueCell *c)
{
    switch (r.kind) {
    case Kind::Long: return chk_l_doma(r.range, r.required, cell_long(c));
    case Kind::Double: return chk_d_doma(r.range, r.required, r.digits, cell_double(c));
    case Kind::Text: return chk_str_doma(r.range, r.illegal, r.legal, r.required, c);
    case Kind::Enum: return chk_e_doma(r.domain, r.required, cell_long(c));
    // Both built-ins sort this kind out before they get here.
    case Kind::None: return 0;
    }
    return 0;
}

// Every element of an array variable, last to first; the first invalid one
// stops. A plain variable is one value.
int check_variable(const Rule &r, VmValueCell *v)
{
    if (!(v->flags & SYM_ARRAY)) return check_cell(r, v);
    // An array without storage has no element that could be wrong.
    if (!v->value.p.data) return 1;
    // One view serves all elements: it points into the array's own bytes and copies nothing, so
    // the loops below only move its data pointer.
    VmValueCell view{};
    view.name = v->name;
    uint32_t kind = v->flags & SYM_KIND;
    if (kind == SYM_STRING) {
        const int32_t *pairs = vm_dims_pairs(v);
        if (!pairs || v->dims < 1) return 1;
        // The second number of the last dimension pair is the length of one text. With two
        // dimensions that is pairs[3].
        int32_t length = pairs[2 * (v->dims - 1) + 1];
        int32_t total = sym_size(v);
        if (length <= 0 || total <= 0) return 1;
        // The array bit must go, as check_cell takes the view for a single text.
        view.flags = (v->flags & ~(SYM_ARRAY | SYM_COMBINED)) | SYM_POINTER;
        view.size = length;
        view.dims = 1;
        // With 60 bytes in all and texts of 20 the index runs 2, 1, 0, at byte offsets 40, 20 and
        // 0.
        for (int32_t i = total / length - 1; i >= 0; --i) {
            view.value.p.data = v->value.p.data + static_cast<size_t>(i) * static_cast<size_t>(length);
            view.value.p.base = v->value.p.data;
            if (!check_cell(r, &view)) return 0;
        }
        return 1;
    }
    // Other kinds of array are not checked and count as valid.
    if (kind != SYM_LONG && kind != SYM_DOUBLE) return 1;
    size_t step = kind == SYM_DOUBLE ? 8 : 4;
    view.flags = kind | SYM_POINTER;
    for (int32_t i = v->size - 1; i >= 0; --i) {
        view.value.p.data = v->value.p.data + static_cast<size_t>(i) * step;
        view.value.p.base = v->value.p.data;
        // The view's size is the number of elements from here to the end: of 5 elements, the one
        // at index 4 gets 1 and the one at index 0 gets 5.
        view.size = v->size - i;
        if (!check_cell(r, &view)) return 0;
    }
    return 1;
}

// The element a field shows of an array variable, as a view; false after
// the out-of-dims report.
bool field_value(const FieldRecord &f, VmValueCell *view, VmValueCell **value)
{
    VmValueCell *v = f.variable;
    *value = v;
    if (!(v->flags & SYM_ARRAY)) return true;
    // The sign of the element number is dropped and 0 stands for the first element, so -3 shows
    // element 3.
    int32_t element = f.element < 0 ? -f.element : f.element;
    if (element == 0) element = 1;
    int32_t index[3] = {};
    // A text array takes the element as its second index, behind a 1; a number array takes it as
    // its first.
    if ((v->flags & SYM_KIND) == SYM_STRING) {
        index[0] = 1;
        index[1] = element;
        index[2] = v->size;
    } else {
        index[0] = element;
    }
    // The report is made here, so the caller only has to answer invalid.
    if (set_point(view, v, index) != 0) {
        mul_vsh_error(MR_OUTDIMS, int(element), f.name ? f.name : "");
        return false;
    }
    *value = view;
    return true;
}

void put_text(int argc, int k, const char *text)
{
    // An output argument the 4GL call did not pass is left out silently.
    if (argc >= k) put_sval(vm_arg(k), text ? text : "", -1);
}

}  // namespace

// ------------------------------------------------------------------ checks

int chk_l_doma(YyExpression range, int required, int32_t value)
{
    // Zero counts as "not filled in", so an optional field accepts it even when its range would
    // exclude it.
    if (value == 0) return required ? 0 : 1;
    return !range || yy_b_express(range, 1, value) ? 1 : 0;
}

int chk_d_doma(YyExpression range, int required, int digits_before, double value)
{
    if (value == 0.0) return required ? 0 : 1;
    // The test on digits_before also keeps the index inside the 16 entries of the table.
    if (digits_before >= 0 && digits_before < 16 && value >= digit_limits[digits_before]) return 0;
    if (!range) return 1;
    intptr_t w1, w2;
    // The expression takes its operands as machine words, so a double travels as two of them.
    yy_double_words(value, &w1, &w2);
    return yy_b_express(range, 2, w1, w2) ? 1 : 0;
}

int chk_str_doma(YyExpression range, const char *illegal, const char *legal, int required, VmValueCell *variable)
{
    char *data = nullptr;
    int32_t size = 0;
    // A null variable, one whose bytes cannot be found and one that is not a text are all checked
    // as an empty text: valid unless required.
    if (!variable || get_adrs_and_size(variable, &data, &size) != 0 || !(variable->flags & SYM_STRING))
        return check_text(range, illegal, legal, required, nullptr, 0);
    return check_text(range, illegal, legal, required, data, size);
}

int chk_e_doma(const DdDomain *domain, int required, int32_t value)
{
    if (value == 0) return required ? 0 : 1;
    // A value belongs to the enum when the domain has a description for it in the user's language.
    // Without a domain no value but 0 can be valid.
    return domain && get_enum_descr(domain, value, user_info.language, nullptr) ? 1 : 0;
}

// ------------------------------------------------------------------ built-ins

int dom_field_chk(int argc)
{
    auto *form = proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
    if (!form || !form->current_field) {
        vm_result_long(DOM_NO_FIELD);
        return 1;
    }
    FieldRecord f{};
    std::vector<char> area(16384);
    prog_to_fld(form, form->current_field, &f, area.data(), static_cast<int>(area.size()));
    Rule r;
    r.kind = kind_of(f.domain_type);
    r.range = f.range;
    r.required = f.mandatory;
    r.digits = f.digits;
    r.legal = f.legal ? f.legal : "";
    r.illegal = f.illegal ? f.illegal : "";
    r.domain = f.domain;
    // Stays 0 for a field without a variable or with a type that has no check, so such a field is
    // reported as invalid.
    int valid = 0;
    if (r.kind != Kind::None && f.variable) {
        VmValueCell view{};
        VmValueCell *value;
        // On this path the two output arguments stay as they were, unlike after a failed check.
        if (!field_value(f, &view, &value)) {
            vm_result_long(DOM_INVALID);
            return 1;
        }
        valid = check_cell(r, value);
    }
    if (valid) {
        vm_result_long(DOM_VALID);
        return 1;
    }
    put_text(argc, 1, f.name);
    put_text(argc, 2, f.domain_message);
    vm_result_long(DOM_INVALID);
    return 1;
}

int dom_fil_chk(int argc)
{
    char name[32] = "";
    if (argc >= 1) _get_sval(vm_arg(1), name, int(sizeof name), 3);
    // The first character of the variable's name is dropped for the dictionary: "tabc" looks up
    // "abc".
    const DdTable *t = name[0] ? ddtable(name + 1) : nullptr;
    if (!t) {
        vm_result_long(DOM_NO_FIELD);
        return 1;
    }
    for (int i = 0; i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        const DdDomain *d = c.domain;
        if (c.type == DD_COMBINED || !d) continue;
        Rule r;
        r.kind = kind_of(d->type);
        if (r.kind == Kind::None) continue;
        // A column that has no variable in the program cannot hold a wrong value and is passed
        // over.
        VmValueCell *v = get_symbol(c.name);
        if (!v) continue;
        // Of the five slots three are used here: 0 the legal characters, 1 the illegal ones and 4
        // the error text.
        const char *attrs[5] = {"", "", "", "", ""};
        extract_dom_attributes(d, attrs);
        r.range = static_cast<YyExpression>(d->range);
        r.required = (c.flags & DD_F_REQUIRED) != 0;
        r.digits = d->digits_before;
        r.legal = attrs[0] ? attrs[0] : "";
        r.illegal = attrs[1] ? attrs[1] : "";
        r.domain = d;
        if (check_variable(r, v)) continue;
        // The outputs start at argument 2 because argument 1 is the table's name.
        put_text(argc, 2, c.name);
        put_text(argc, 3, attrs[4]);
        vm_result_long(DOM_INVALID);
        return 1;
    }
    vm_result_long(DOM_VALID);
    return 1;
}
