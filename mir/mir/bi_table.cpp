// The table built-ins: set.strip.mode, set.symbol.strip.mode, key.compare,
// set.fields.default and table.round (see bi_table.h).
#include "mir/mir/bi_table.h"

#include <cstring>
#include <string>

#include "lib/al_1/decimal.h"
#include "lib/mb/zss_collate.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
#include "mir/mir/prtable.h"
#include "mir/mir/value.h"

// The table record a table argument designates: its handle, or the table
// named by the variable's name from its second character.
static PrTable *tbl_resolve(VmValueCell *arg)
{
    if (!arg) return nullptr;
    // A scalar long is tried as a handle first. If it is 0, or its record has no table, the
    // variable's name is used instead, so "xorders" designates the table "orders".
    if ((arg->flags & SYM_KIND) == SYM_LONG && !(arg->flags & SYM_ARRAY)) {
        int32_t id = get_lval(arg);
        if (id != 0)
            if (auto *e = static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, id)); e && e->table) return e;
    }
    if (!arg->name || std::strlen(arg->name) < 2) return nullptr;
    return find_or_creat_pr_table(nullptr, arg->name + 1, 1);
}

// Switches stripping on or off for the string columns of a table. A missing second argument means
// off, and the result is -1 when no table record with columns is found.
int set_strip_mode(int argc)
{
    PrTable *e = argc >= 1 ? tbl_resolve(vm_arg(1)) : nullptr;
    if (!e || !e->columns) {
        vm_result_long(-1);
        return 0;
    }
    bool on = argc >= 2 && get_lval(vm_arg(2)) != 0;
    for (int i = 0; i < e->table->column_count; ++i) {
        VmValueCell *c = e->columns[i];
        // Columns without a variable, non-string columns and combined ones keep their flags.
        if (!c || !(c->flags & SYM_STRING) || (c->flags & SYM_COMBINED)) continue;
        if (on) c->flags |= PRT_STRIP_FLAG;
        else c->flags &= ~PRT_STRIP_FLAG;
    }
    vm_result_long(0);
    return 0;
}

int set_symbol_strip_mode(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    // The mask covers both the kind and the array bit, so string arrays are refused here, although
    // set_strip_mode accepts them as columns.
    if (!c || (c->flags & SYM_KIND_ARRAY) != SYM_STRING || (c->flags & SYM_COMBINED)) {
        vm_result_long(-1);
        return 0;
    }
    if (argc >= 2 && get_lval(vm_arg(2)) != 0) c->flags |= PRT_STRIP_FLAG;
    else c->flags &= ~PRT_STRIP_FLAG;
    vm_result_long(0);
    return 0;
}

// ------------------------------------------------------------- key.compare

static int32_t tbl_be(const unsigned char *p, int width)
{
    // The cast to 16 bits brings back the sign: the bytes FF FE give -2. Every other width is read
    // as four bytes, most significant first.
    if (width == 2) return int16_t(uint16_t(p[0] << 8 | p[1]));
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// -1, 0 or 1 for the parts' values of one numeric type.
static int tbl_compare_numbers(const unsigned char *a, const unsigned char *b, int length, int type)
{
    // Values with no order between them, such as a NaN, count as equal.
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    int width = type == 2 ? 2 : type == 5 ? 8 : 4;
    // A part may hold several values, and the first difference decides. Bytes at the end that do
    // not fill a whole value are ignored: length 10 with width 4 compares two values.
    for (int at = 0; at + width <= length; at += width) {
        int r;
        if (type == 4) {
            float x, y;
            std::memcpy(&x, a + at, 4);
            std::memcpy(&y, b + at, 4);
            r = order(double(x), double(y));
        } else if (type == 5) {
            double x, y;
            std::memcpy(&x, a + at, 8);
            std::memcpy(&y, b + at, 8);
            r = order(x, y);
        } else {
            r = order(tbl_be(a + at, width), tbl_be(b + at, width));
        }
        if (r) return r;
    }
    return 0;
}

// Compares two records by the key parts in a long array, each part being three longs: offset,
// length and type. The result is 0 for equal keys and also for arguments that are refused, so a
// caller cannot tell the two apart.
int fgl_key_compare(int argc)
{
    if (argc < 4) {
        vm_result_long(0);
        return 0;
    }
    char *r1, *r2, *descriptor;
    int32_t s1, s2, ds;
    int32_t parts = get_lval(vm_arg(4));
    if (parts <= 0) {
        vm_result_long(0);
        return 0;
    }
    if (get_adrs_and_size(vm_arg(1), &r1, &s1) != 0 || get_adrs_and_size(vm_arg(2), &r2, &s2) != 0 ||
        !r1 || !r2) {
        vm_result_long(0);
        return 0;
    }
    VmValueCell *d = vm_arg(3);
    if (!d || (d->flags & SYM_KIND_ARRAY) != (SYM_LONG | SYM_ARRAY) ||
        get_adrs_and_size(d, &descriptor, &ds) != 0 || !descriptor) {
        mul_vsh_error("key.compare: the key description (%s) is no long array", d && d->name ? d->name : "");
        vm_result_long(0);
        return 0;
    }
    // A part takes 12 bytes, so an array of six longs (24 bytes) describes two parts and a request
    // for three is refused. The product is formed in 64 bits so that a huge part count cannot wrap
    // past the test.
    if (int64_t(parts) * 12 > ds) {
        mul_vsh_error("key.compare: %d key parts, the description (%s) holds %d", int(parts),
                      d->name ? d->name : "", int(ds / 12));
        vm_result_long(0);
        return 0;
    }
    int result = 0;
    // Earlier parts take precedence, and later ones are looked at only while all before them are
    // equal.
    for (int k = 0; k < parts && result == 0; ++k) {
        int32_t part[3];
        std::memcpy(part, descriptor + 12 * k, sizeof part);
        // Offsets in the description count from 1, so offset 5 with length 4 covers bytes 4 to 7
        // of the record.
        int32_t offset = part[0] - 1, length = part[1], type = part[2];
        // A type outside the supported ones ends the comparison, and the records then count as
        // equal.
        if (type == 13 || type > 14 || type < 1) break;
        // The part must lie within both records. The sum is taken in 64 bits because two large
        // longs would overflow.
        if (offset < 0 || length < 0 || int64_t(offset) + length > s1 || int64_t(offset) + length > s2) {
            mul_vsh_error("key.compare: key part %d (offset %d length %d) outside the records", k + 1,
                          int(part[0]), int(length));
            result = 0;
            break;
        }
        const auto *a = reinterpret_cast<const unsigned char *>(r1 + offset);
        const auto *b = reinterpret_cast<const unsigned char *>(r2 + offset);
        switch (type) {
        case 1: case 6: case 11: case 14:
            // The string comparison's value is passed on as it is, whereas numeric parts give
            // exactly -1, 0 or 1.
            result = ZSSmbs_strncmp(r1 + offset, r2 + offset, length);
            break;
        default:
            result = tbl_compare_numbers(a, b, length, type);
            break;
        }
    }
    vm_result_long(result);
    return 0;
}

// ------------------------------------------------------------- set.fields.default

// The variable a field's default goes to: the element of an array variable,
// or the part of a string from the field's start position. False after the
// out-of-dims report.
static bool tbl_field_target(FieldRecord *f, VmValueCell *view, VmValueCell **target)
{
    // The result is either the field's own variable or the caller's view set to a part of it, so
    // the view must live as long as the target is used.
    VmValueCell *v = f->variable;
    *target = v;
    if (v->flags & SYM_ARRAY) {
        // The element number may be stored as a negative value, and only its magnitude selects the
        // element.
        int32_t element = f->element < 0 ? -f->element : f->element;
        int32_t index[8] = {};
        if ((v->flags & SYM_KIND) == SYM_STRING) {
            index[0] = 1;
            index[1] = element;
            index[2] = v->size;
        } else {
            index[0] = element;
        }
        if (set_point(view, v, index) != 0) {
            mul_vsh_error(MR_OUTDIMS, int(element), f->name ? f->name : "");
            return false;
        }
        *target = view;
    } else if ((v->flags & SYM_KIND) == SYM_STRING && f->start_position > 1) {
        // The part runs from the start position to the end of the string: size 10 and start 4 give
        // length 7. A start of 12 would give -1 and is refused.
        int32_t index[2] = {f->start_position, v->size - (f->start_position - 1)};
        if (index[1] < 0 || set_point(view, v, index) != 0) {
            mul_vsh_error(MR_OUTDIMS, int(f->start_position), f->name ? f->name : "");
            return false;
        }
        *target = view;
    }
    return true;
}

// Walks the fields of the current form and gives each one that has a variable its default. Without
// a form or fields the result is -1.
int fgl_set_fld_default(int)
{
    auto *form = proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
    if (!form || !form->first_field) {
        vm_result_long(-1);
        return 1;
    }
    std::string text;
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        if (f->variable) {
            VmValueCell view{};
            VmValueCell *target;
            // A target out of range ends the walk. Fields handled before it keep the defaults they
            // were given.
            if (!tbl_field_target(f, &view, &target)) break;
            YyExpression e = f->default_expression;
            // The kind of the target, not of the expression, selects the evaluator. A field
            // without a default expression gets 0 or an empty string.
            switch (target->flags & SYM_KIND) {
            case SYM_DOUBLE:
                put_dval(target, e ? yy_d_express(e, 0) : 0.0);
                break;
            case SYM_STRING:
                // Refilling with zero bytes for each field keeps one field's text from carrying
                // over into the next. The additional byte is set to zero again after the
                // evaluation, so the text is always terminated.
                text.assign(size_t(_yy_strbuf_size > 0 ? _yy_strbuf_size : 131072) + 1, '\0');
                if (e) yy_s_express(e, text.data(), 0);
                text.back() = '\0';
                put_sval(target, text.c_str(), -1);
                break;
            default:
                put_lval(target, e ? yy_l_express(e, 0) : 0);
                break;
            }
        }
        if (f->record_flags & FIELD_LAST) break;
    }
    vm_result_long(0);
    return 1;
}

// ------------------------------------------------------------- table.round

static void tbl_round_cell(VmValueCell *c, const DdDomain *domain)
{
    // Only double variables with a domain are rounded, since the domain supplies the number of
    // digits.
    if (!c || !domain || (c->flags & SYM_KIND) != SYM_DOUBLE) return;
    if (c->flags & SYM_ARRAY) {
        if (!c->value.p.data) return;
        // For a numeric array the size is the number of elements, and each is rounded in place.
        for (int32_t j = 0; j < c->size; ++j) {
            double v;
            std::memcpy(&v, c->value.p.data + 8 * size_t(j), 8);
            v = b_round(v, domain->digits_after, domain->rn_number);
            std::memcpy(c->value.p.data + 8 * size_t(j), &v, 8);
        }
        return;
    }
    put_dval(c, b_round(get_dval(c), domain->digits_after, domain->rn_number));
}

static void tbl_round_table(PrTable *e)
{
    if (!e || !e->columns) return;
    // The variables and the table's column definitions run in parallel, so one index gives a
    // column and its domain.
    for (int i = 0; i < e->table->column_count; ++i)
        tbl_round_cell(e->columns[i], e->table->columns[i].domain);
}

// Without arguments the process's main table is rounded. Otherwise each argument names a table as
// text or is itself a column variable. An argument that cannot be resolved is skipped, and the
// result is always 0.
int fgl_table_round(int argc)
{
    if (argc == 0) {
        if (proces_header && proces_header->main_table[0])
            tbl_round_table(find_or_creat_pr_table(nullptr, proces_header->main_table, 1));
        vm_result_long(0);
        return 0;
    }
    for (int k = 1; k <= argc; ++k) {
        VmValueCell *a = vm_arg(k);
        if (!a) continue;
        if ((a->flags & SYM_STRING) && !(a->flags & SYM_DD_NAME)) {
            char text[64];
            _get_sval(a, text, sizeof text, 3);
            // The first character is a prefix and the table name starts at the second, so shorter
            // text names no table.
            if (text[0] && text[1]) tbl_round_table(find_or_creat_pr_table(nullptr, text + 1, 1));
            continue;
        }
        if (!a->name || check_syntax_column_name(a->name) != 1) continue;
        char table[64] = "";
        // The name's length is limited before the table name is extracted into the fixed buffer.
        if (std::strlen(a->name) >= 40 || !ddtablename_from_columnname(a->name, table) || !table[0]) continue;
        PrTable *e = find_or_creat_pr_table(nullptr, table, 1);
        if (!e || !e->columns) continue;
        // The match is on the variable itself, not its name, so another variable with the same
        // name is left unrounded.
        for (int i = 0; i < e->table->column_count; ++i)
            if (e->columns[i] == a) tbl_round_cell(a, e->table->columns[i].domain);
    }
    vm_result_long(0);
    return 0;
}
