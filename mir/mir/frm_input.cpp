// Field input (see frm_input.h).
#include "mir/mir/frm_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/datefmt.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/edit.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_display.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_field.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/frm_out.h"
#include "mir/mir/frm_zoom.h"
#include "mir/mir/interp.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"

namespace {

// Result kinds the built-ins return: kLong after a long was handed to the VM, kNone when no result
// was set because the call is to be repeated or the process ends.
constexpr int kLong = 1, kNone = 5;
constexpr unsigned char ZSS_LEAD_BYTE = 0x9B;
// Room for the texts a working copy of a field holds.
constexpr size_t FIELD_TEXT_AREA = 16384;

// Sets the result value before returning its kind, so a built-in can end with one return statement
// and the two cannot get out of step.
int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

FormRecord *current_form()
{
    return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
}

bool is_text_type(int type) { return type == FLD_STRING || type == FLD_MBSTRING; }

// What one input of a process keeps between the calls of input.field.
struct InputState {
    InputValue value;
    std::string initial, options;
    int row = 0, column = 0;
};

// The table is keyed by process id, so inputs of several processes can be open side by side
// without sharing values or cursor positions.
std::map<int, InputState> &states()
{
    static std::map<int, InputState> table;
    return table;
}

// Creates an empty state when the process has none. The reference stays valid while other
// processes add or drop theirs, but not after forget_state for the same pid.
InputState &state_of(int pid) { return states()[pid]; }

// Ends the life of an input's state. References to it, such as s in fgl_input_field, must not be
// used afterwards; a pid without a state is no error.
void forget_state(int pid) { states().erase(pid); }

// Only spaces at the end are cut: "ab  " has its last other character at index 1 and is resized to
// 2. A text of spaces alone becomes empty.
std::string trim_right(std::string s)
{
    size_t used = s.find_last_not_of(' ');
    s.resize(used == std::string::npos ? 0 : used + 1);
    return s;
}

// The bytes of a text cell up to its size or first zero byte.
std::string cell_text(VmValueCell *cell)
{
    char *t = nullptr;
    int length = 0;
    if (!cell || get_sval(cell, &t, &length, 0) < 0 || !t || length <= 0) return {};
    // The search is bounded by the cell's length because a full cell need not hold a zero byte.
    const void *zero = std::memchr(t, 0, size_t(length));
    if (zero) length = int(static_cast<const char *>(zero) - t);
    return std::string(t, size_t(length));
}

// A key press of key as the 12 words of a display event.
void key_event(int key, int32_t *event)
{
    std::memset(event, 0, 12 * sizeof(int32_t));
    event[0] = 4;   // key press
    event[3] = key;
}

// The caller's event record (null when none was passed or it is no long
// array: the process then ends with the value interface's error).
struct RecordArg {
    int32_t *data = nullptr;
    int32_t count = 0;
    bool bad = false;
};

// A missing argument gives an empty record with bad still false, which fill_record ignores. Only
// an argument that was passed but is no long array sets bad, and the caller must test that before
// going on.
RecordArg event_record(int argc)
{
    RecordArg r;
    if (argc < 1) return r;
    char *data = nullptr;
    int32_t counts[1] = {0};
    if (get_aval(vm_arg(1), &data, SYM_LONG, 1, counts) < 0 || !data) {
        r.bad = true;
        return r;
    }
    r.data = reinterpret_cast<int32_t *>(data);
    r.count = counts[0];
    return r;
}

void fill_record(const RecordArg &r, const int32_t *event)
{
    if (!r.data) return;
    int32_t record[12] = {};
    evt_get_event(event, record);
    // The caller's array may be shorter or longer than an event: with 5 elements only the first 5
    // words are written, with 20 the last 8 keep their values.
    std::memcpy(r.data, record, sizeof(int32_t) * size_t(r.count < 12 ? r.count : 12));
}

// The text goes through "%s" because it may hold what a user typed; a percent sign in it would
// otherwise be read as a format.
void show_message(const std::string &text) { ds_message("%s", text.c_str()); }

void send_class3(const std::string &text)
{
    if (proces_header) ds_send_message(proces_header->pid, DS_MSG_ERROR, "%s", text.c_str());
}

template <typename... A>
std::string format(const char *fmt, A... args)
{
    char buffer[1024];
    // Longer texts are cut to 1023 bytes and the terminating zero.
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

}  // namespace

// ------------------------------------------------------------------ pieces

InputKind frm_input_kind(int type)
{
    // The kind selects which member of InputValue (l, d or text) carries the value. Types 7, 11
    // and 12 count as long because their converted values are stored as 32-bit numbers. For
    // INPUT_NONE, prepare shows a message and goes on with a text value.
    switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 11: case 12: return INPUT_LONG;
    case 4: case 5: return INPUT_DOUBLE;
    case 6: case 14: return INPUT_TEXT;
    default: return INPUT_NONE;
    }
}

// Copies at most size - 1 bytes, stops at a zero byte and always terminates. Returns the bytes
// copied without the zero: "abcd" into size 4 gives "abc" and 3. A null text gives an empty one.
int frm_copy_text(char *out, int size, const char *text, size_t n)
{
    if (!out || size <= 0) return 0;
    size_t room = size_t(size - 1), k = 0;
    if (text) {
        while (k < n && text[k]) {
            size_t step = static_cast<unsigned char>(text[k]) == ZSS_LEAD_BYTE ? 4 : 1;
            // A four-byte character is taken whole or not at all. With room for 5 bytes, "ab"
            // followed by such a character gives only "ab", since 2 + 4 is more than 5.
            if (k + step > room || k + step > n) break;
            // A four-byte character cut by a zero byte is no character.
            if (step == 4 && (!text[k + 1] || !text[k + 2] || !text[k + 3])) break;
            k += step;
        }
        std::memcpy(out, text, k);
    }
    out[k] = '\0';
    return int(k);
}

// Appends text so that it can stand between the quotes of an option such as T='...'. Quote,
// backslash and circumflex are escaped; a null text appends nothing.
void frm_quote_option(std::string *out, const char *text)
{
    for (const char *p = text ? text : ""; *p; ++p) {
        auto u = static_cast<unsigned char>(*p);
        // The three bytes behind a lead byte are copied untouched, since one of them could have
        // the value of a quote or backslash and must not be escaped. The loop's own step skips the
        // fourth byte.
        if (u == ZSS_LEAD_BYTE && p[1] && p[2] && p[3]) {
            out->append(p, 4);
            p += 3;
        } else if (*p == '\'') {
            *out += "\\047";
        } else if (*p == '\\') {
            *out += "\\\\";
        } else if (*p == '^') {
            *out += "\\^";
        } else {
            out->push_back(*p);
        }
    }
}

void frm_field_digits(const FieldRecord *f, int company, int *before, int *after)
{
    *before = f->digits;
    *after = f->digits_after;
    std::string format = f->output_format ? f->output_format : "";
    format += f->format_addition;
    int b = 0, a = 0;
    char mask[DATEFMT_MASK_MAX] = {};
    // The digits of the field record hold unless the output format, with its addition, yields its
    // own. A result of 0 or less from the conversion leaves the record's numbers in place.
    if (!format.empty() && cnv_output_to_input_format(format.c_str(), &b, &a, company, mask) > 0) {
        *before = b;
        *after = a;
    }
    if (*after < 0) *after = 0;
}

// ------------------------------------------------------------------ working copy

namespace {

void copy_texts(const ItemList *list, FieldRecord *copy, char **area, char *end)
{
    for (int i = 0; i < list->count; ++i) {
        const ItemEntry &e = list->entries[i];
        // Only entries of type 1 with the ITEM_P flag are handled here; their place in the record
        // holds a pointer to a text.
        if (e.type != 1 || !(e.flags & ITEM_P)) continue;
        int n = item_variable_number(&e);
        VmValueCell *var = n > 0 && n < VM_QUICK_SLOTS && proces_header ? proces_header->quick[n] : nullptr;
        // Once the area is full the remaining texts are skipped, and their pointers stay as
        // prog_to_fld left them.
        if (!var || *area >= end) continue;
        _get_sval(var, *area, int(end - *area), 2);
        const char *t = *area;
        // The table gives a byte offset, so the pointer is stored bytewise. It points into the
        // caller's area, which must therefore live as long as the copy is used.
        std::memcpy(reinterpret_cast<unsigned char *>(copy) + e.offset, &t, sizeof t);
        *area += std::strlen(t) + 1;
    }
}

}  // namespace

void frm_working_copy(FormRecord *form, const FieldRecord *field, FieldRecord *copy, char *area, int size)
{
    // The transfer takes the numbers; its texts are laid out here, each
    // behind the one before, so that no text of the copy overwrites another.
    prog_to_fld(form, field, copy, nullptr, 0);
    if (!form || !field || !area || size <= 0) return;
    char *at = area, *end = area + size;
    const ItemList *list = form->layout == FORM_LAYOUT_FAST        ? &field_tbl_fast
                           : form->layout == FORM_LAYOUT_SECTIONED ? &field_tbl_sect
                                                                   : &field_tbl;
    copy_texts(list, copy, &at, end);
    // The sectioned layout keeps part of its attributes in a second table. The same position is
    // passed on, so these texts follow those of the first table.
    if (form->layout == FORM_LAYOUT_SECTIONED) copy_texts(&domain_tbl_sect, copy, &at, end);
}

// ------------------------------------------------------------------ leave keys

namespace {

// One cache per result of leave_mode. The built flag is needed because an empty key string can
// also be a valid result.
struct LeaveKeys {
    bool built = false;
    std::string keys;
};
LeaveKeys leave_keys[3];

void add_key(std::string *out, int key)
{
    // Keys that are no single byte end the input anyway.
    if (key >= 1 && key <= 255) out->push_back(char(key));
}

// Picks the cache index: 1 for no form or a single occurrence, 0 for horizontal forms of type 2 or
// 3 with several occurrences, 2 for other forms with several occurrences.
int leave_mode(const FormRecord *form)
{
    if (!form || form->occurrences <= 1) return 1;
    if ((form->form_type == 2 || form->form_type == 3) && form->horizontal) return 0;
    return 2;
}

}  // namespace

// The cached keys come from option_to_key and are looked up only once, so a change in the
// assignment of keys shows only after this call.
void frm_forget_leave_keys(void)
{
    for (LeaveKeys &k : leave_keys) k = LeaveKeys{};
}

// Returns the bytes that end an input at once: a part that depends only on the form's mode and is
// cached, and a part that depends on the field.
std::string frm_leave_keys(const FormRecord *form, const FieldRecord *field)
{
    int mode = leave_mode(form);
    int group = mode == 0 ? 3 : 7;
    LeaveKeys &cache = leave_keys[mode];
    if (!cache.built) {
        for (int option : {6, 12, 9, 8, 1, 3, 4, 5}) add_key(&cache.keys, option_to_key(group, option));
        if (mode != 1)
            for (int option : {11, 10}) add_key(&cache.keys, option_to_key(group, option));
        cache.built = true;
    }
    // The field's own keys go into a copy. Added to the cache itself, they would end the input in
    // other fields too.
    std::string keys = cache.keys;
    if (!is_text_type(field->domain_type)) add_key(&keys, option_to_key(3, 2));
    // The zoom key is a leave key only where the field has a zoom and is not of the kind that
    // zooms without input (bit 4), which fgl_input_field handles before any typing.
    if (field->zoom_code != 0 && !(field->zoom_code & 4)) add_key(&keys, option_to_key(group, 7));
    return keys;
}

std::string frm_input_options(const FormRecord *form, const FieldRecord *f, int variable_size, bool zoom_x,
                              bool bidi)
{
    // The options form one string in which letters and quoted lists follow each other. A type 7
    // field with wait 0 and no other setting gives R, then L='...' with its leave keys, then
    // T='+-0123456789' and F.
    std::string o;
    int type = f->domain_type;
    int before = 0, after = 0;
    if (type == 4 || type == 5) frm_field_digits(f, proces_header ? proces_header->company : 0, &before, &after);
    // Types 4 and 5 are entered as whole numbers when no decimals are left after the output format
    // was considered, else with G.
    if (type == 1 || type == 2 || type == 3 || ((type == 4 || type == 5) && after == 0)) o += "N";
    if ((type == 4 || type == 5) && after > 0) o += "G";
    // A length limit is given only where it is the tighter one: a text field of maximum length 10
    // on a 20-byte variable gets LEN='10', one of maximum length 20 gets none.
    if ((is_text_type(type) && f->max_length < variable_size) ||
        ((type == 11 || type == 12) && f->max_length < f->display_width))
        o += format("LEN='%d'", int(f->max_length));
    if (type == 11 || type == 12 || type == 14) o += bidi ? "+ABIDI" : "MB";
    if (zoom_x) o += "X";
    if (f->wait == 0) o += "R";
    if (f->legal && f->legal[0]) {
        o += "T='";
        frm_quote_option(&o, f->legal);
        o += "'";
    }
    if (f->illegal && f->illegal[0]) {
        o += "V='";
        frm_quote_option(&o, f->illegal);
        o += "'";
    }
    o += "L='";
    // The field's nowait characters and the leave keys share one list, so both end the input in
    // the same way.
    frm_quote_option(&o, f->nowait);
    frm_quote_option(&o, frm_leave_keys(form, f).c_str());
    o += "'";
    if (f->conversion == 'l') o += "K";
    else if (f->conversion == 'u') o += "U";
    if (f->echo == 0) o += "P";
    if (f->adjustment == 'c') o += "S";
    else if (f->adjustment == 'l') o += "<";
    else if (f->adjustment == 'r') o += ">";
    if (type == 7) o += "T='+-0123456789'";
    o += "F";
    return o;
}

// ------------------------------------------------------------------ conversion

namespace {

// The integer and decimal digits of a number text (without sign).
void count_digits(const std::string &text, int *integer, int *decimals)
{
    // Leading spaces and one minus sign are skipped. Point and comma both start the decimals:
    // "-12,50" gives 2 integer digits and 2 decimals.
    size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos && text[start] == '-') ++start;
    *integer = *decimals = 0;
    bool point = false;
    for (size_t i = start == std::string::npos ? text.size() : start; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' || c == ',') point = true;
        else if (c >= '0' && c <= '9') ++(point ? *decimals : *integer);
    }
}

double parse_double(std::string text)
{
    // A comma is accepted as decimal sign, so "12,5" is read as 12.5. Text without a number gives
    // 0.
    for (char &c : text)
        if (c == ',') c = '.';
    return std::strtod(text.c_str(), nullptr);
}

int32_t parse_long(const std::string &text)
{
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Values outside 32 bits are held at the nearest limit instead of wrapping: 3000000000 becomes
    // 2147483647.
    if (v > 2147483647LL) v = 2147483647LL;
    if (v < -2147483648LL) v = -2147483648LL;
    return int32_t(v);
}

}  // namespace

int frm_convert_input(const FieldRecord *f, VmValueCell *variable, InputValue *value, const char *typed_text,
                      int company, std::string *message, std::string *warning)
{
    // Turns the typed text into the field's type, stores it in the variable and in value, and sets
    // value->changed when the two differ. On -1, message is filled and neither variable nor value
    // was touched, so the same input can be continued. A warning does not stop the storing.
    std::string typed = typed_text ? typed_text : "";
    bool differs = false;
    switch (f->domain_type) {
    case 1: case 2: case 3: case 8: {
        int32_t v = parse_long(typed);
        put_lval(variable, v);
        differs = v != value->l;
        value->l = v;
        break;
    }
    case 4: case 5: {
        int before = 0, after = 0;
        frm_field_digits(f, company, &before, &after);
        double v = parse_double(typed);
        std::string text = typed;
        // The divisor applies only to input without a decimal sign: with divisor 100 and 2
        // decimals, 1234 becomes 12.34, while a typed 12.34 stays as it is.
        if (typed.find_first_of(".,") == std::string::npos && f->divisor != 0 && f->divisor != 1) {
            v = b_round(v / double(f->divisor), after, f->rounding);
            char buffer[400];
            f_format(v, buffer, after);
            // The digit checks below must see the divided number. With 4 digits allowed before the
            // point, 123456 divided by 100 passes as 1234.56, though the typed text has 6 digits.
            text = buffer;
        }
        int integer = 0, decimals = 0;
        count_digits(text, &integer, &decimals);
        if (before > 0 && integer > before) {
            *message = format(MR_BEFOREPT, before);
            return -1;
        }
        if (after > 0 && decimals > after) {
            *message = format(MR_AFTERPNT, after);
            return -1;
        }
        put_dval(variable, v);
        // Doubles are compared with half a unit of the last decimal, 0.005 for 2 decimals, so that
        // rounding noise does not count as a change.
        differs = std::fabs(v - value->d) >= 0.5 * std::pow(10.0, -after);
        value->d = v;
        break;
    }
    case 6: case 14: {
        std::string text = typed;
        if (f->input_format && f->input_format[0]) {
            std::string number = typed;
            std::vector<char> out(std::strlen(f->input_format) + typed.size() + 16, '\0');
            // An overflow in the input format is only a warning; the edited text is still taken as
            // the value.
            if (!str_edit(number.data(), f->input_format, out.data()) && warning)
                *warning = format(MR_OVERFLOW, f->input_format, typed.c_str());
            text = out.data();
        }
        text = trim_right(text);
        put_sval(variable, text.data(), int(text.size()));
        // Both sides are compared without trailing spaces, so padding alone is no change.
        differs = text != trim_right(value->text);
        frm_copy_text(value->text, int(sizeof value->text), text.c_str(), text.size());
        break;
    }
    case 7: {
        const char *fmt = f->output_format ? f->output_format : "";
        DateNumber day;
        // A format that begins with a percent sign goes to the company-dependent conversion, any
        // other to str_to_date. Without a format the input is read as DDMMYY.
        if (fmt[0] == '%') day = input_str_to_daynr(typed.c_str(), fmt, company);
        else day = str_to_date(typed.c_str(), fmt[0] ? fmt : "DDMMYY");
        if (day < 0) {
            *message = MR_DATM_MSG;
            return -1;
        }
        put_lval(variable, int32_t(day));
        differs = int32_t(day) != value->l;
        value->l = int32_t(day);
        break;
    }
    case 11: case 12: {
        int32_t v = 0;
        std::string text = trim_right(typed);
        // Empty input is valid and stores 0. For text that was typed, 0 means that no constant was
        // accepted, and it is refused.
        if (!text.empty()) {
            const char *mask = f->enum_mask ? f->enum_mask : "";
            v = f->domain ? get_enum_const(f->domain, text.c_str(), mask) : 0;
            // A set with any bit outside the mask is refused as a whole: with mask 7, the value 9
            // leaves bit 8 and becomes 0.
            if (f->domain_type == 12 && f->bitset_mask != 0 && (v & ~f->bitset_mask)) v = 0;
            // The mask lists the permitted constants as bytes, so values outside 0 .. 255 cannot
            // be in it and are ruled out before the search.
            if (f->domain_type == 11 && mask[0] && (v < 0 || v > 255 || !std::strchr(mask, char(v)))) v = 0;
            if (v == 0) {
                *message = MR_ENUM_ERR;
                return -1;
            }
        }
        put_lval(variable, v);
        differs = v != value->l;
        value->l = v;
        break;
    }
    default:
        break;
    }
    // The flag is only ever set here; a default or zoom value taken in prepare may have set it
    // already, and that must survive an unchanged input.
    if (differs) value->changed = 1;
    return 0;
}

InputValue *frm_input_value(void) { return &state_of(proces_header ? proces_header->pid : 0).value; }

// ------------------------------------------------------------------ preparing

namespace {

std::string exit_value()
{
    return proces_header && proces_header->exit_value ? proces_header->exit_value : "";
}

// The default of a field whose value is 0 or empty.
void take_default(const FieldRecord *f, InputValue *v)
{
    // Code 0 takes the field's previous value, code 1 evaluates the default expression (0 or empty
    // without one), other codes leave the value empty.
    if (f->display_or_print == 0) {
        switch (v->kind) {
        case INPUT_LONG: v->l = f->previous_value.l; break;
        case INPUT_DOUBLE: v->d = f->previous_value.d; break;
        default: {
            const char *t = f->previous_value.text;
            frm_copy_text(v->text, int(sizeof v->text), t, t ? std::strlen(t) : 0);
            break;
        }
        }
    } else if (f->display_or_print == 1) {
        YyExpression e = f->default_expression;
        switch (v->kind) {
        case INPUT_LONG: v->l = e ? yy_l_express(e, 0) : 0; break;
        case INPUT_DOUBLE: v->d = e ? yy_d_express(e, 0) : 0; break;
        default: {
            std::string buffer(size_t(_yy_strbuf_size > 0 ? _yy_strbuf_size : 131072) + 1, '\0');
            if (e) yy_s_express(e, buffer.data(), 0);
            // The last byte is forced to zero so that the length taken below stays within the
            // buffer.
            buffer.back() = '\0';
            frm_copy_text(v->text, int(sizeof v->text), buffer.c_str(), std::strlen(buffer.c_str()));
            break;
        }
        }
    }
    if (v->kind == INPUT_TEXT) {
        std::string t = trim_right(v->text);
        std::memcpy(v->text, t.c_str(), t.size() + 1);
    }
    // A default counts as a change, since it differs from the empty value it replaced, even when
    // the user just confirms it.
    bool set = v->kind == INPUT_LONG ? v->l != 0 : v->kind == INPUT_DOUBLE ? v->d != 0.0 : v->text[0] != 0;
    if (set) v->changed = 1;
}

std::string initial_text(const FieldRecord *f, const InputValue &v, int company)
{
    char buffer[512];
    switch (f->domain_type) {
    case 1: case 2: case 3: case 8:
        std::snprintf(buffer, sizeof buffer, "%d", int(v.l));
        return buffer;
    case 4: case 5: {
        // Zero is offered as a plain "0" without decimals; 12.5 with 2 decimals is offered as
        // "12.50".
        if (v.d == 0.0) return "0";
        int before = 0, after = 0;
        frm_field_digits(f, company, &before, &after);
        std::snprintf(buffer, sizeof buffer, "%.*f", after, v.d);
        return buffer;
    }
    case 6: case 14: return trim_right(v.text);
    case 7: {
        if (v.l == 0) return "0";
        char out[64] = {};
        // A day number that cannot be written in the format is reported to the process, and the
        // input starts empty.
        if (daynr_to_input_str(v.l, f->output_format ? f->output_format : "", out, f->max_length, company) < 0) {
            send_class3(MR_E_DAYNR);
            return "";
        }
        return out;
    }
    case 11: case 12: {
        if (!f->domain) return "";
        std::vector<char> out(8192, '\0');
        get_enum_descr(f->domain, v.l, user_info.language, out.data());
        out.back() = '\0';
        return out.data();
    }
    default: return "";
    }
}

// The preparation of one input: the value, the options, the initial text
// and the cursor. variable is the cell the field shows.
void prepare(FormRecord *form, const FieldRecord *f, VmValueCell *variable, InputState *s)
{
    qput_lval(QV_LAST_INPUT, 0);
    InputValue &v = s->value;
    // The value is reset first, so the changed flag of an earlier input does not carry over.
    v = InputValue{};
    int company = proces_header ? proces_header->company : 0;
    InputKind kind = frm_input_kind(f->domain_type);
    std::string exit = exit_value();
    bool zoomed = (_cpu.status & CPU_ZOOMED) != 0;
    // A return from a zoom with an exit value replaces reading the variable. A zoom that ended
    // without one is cleared below, and the input starts from the variable as usual.
    bool zoom_value = zoomed && !exit.empty();
    if (kind == INPUT_NONE) {
        show_message(format(MR_UNK_TYPE, f->name ? f->name : "", (unsigned long)f->domain_type));
        v.kind = INPUT_TEXT;
    } else {
        v.kind = kind;
        if (!zoom_value) {
            switch (kind) {
            case INPUT_LONG: v.l = get_lval(variable); break;
            case INPUT_DOUBLE: v.d = get_dval(variable); break;
            default: {
                std::string t = cell_text(variable);
                frm_copy_text(v.text, int(sizeof v.text), t.data(), t.size());
                break;
            }
            }
        }
    }
    bool zoom_x = false;
    if (zoomed && exit.empty()) _cpu.status &= ~CPU_ZOOMED;
    if (zoom_value) {
        // With bit 8 of the zoom code the zoomed state stays set through the input and option X is
        // added; fgl_input_field clears it at the end. Otherwise it is cleared here.
        if (f->zoom_code & 8) zoom_x = true;
        else _cpu.status &= ~CPU_ZOOMED;
        bool differ;
        switch (v.kind) {
        case INPUT_LONG: {
            int32_t z = parse_long(exit);
            differ = z != v.l;
            if (differ) v.l = z;
            break;
        }
        case INPUT_DOUBLE: {
            double z = parse_double(exit);
            differ = z != v.d;
            if (differ) v.d = z;
            break;
        }
        default:
            differ = exit != v.text;
            if (differ) frm_copy_text(v.text, int(sizeof v.text), exit.data(), exit.size());
            break;
        }
        if (differ) v.changed = 1;
    }
    int variable_size = variable ? variable->size : 0;
    s->options = frm_input_options(form, f, variable_size, zoom_x, ZSSbidi_locale() != 0);
    // The test comes after the zoom value was taken, so an exit value of 0 or an empty one is
    // replaced by the default too. The initial text must be built after this.
    bool empty = v.kind == INPUT_LONG ? v.l == 0 : v.kind == INPUT_DOUBLE ? v.d == 0.0 : v.text[0] == 0;
    if (empty) take_default(f, &v);
    s->initial = initial_text(f, v, company);
    if (proces_header) {
        int pid = proces_header->pid;
        ds_wmove(pid, form->window, s->row, s->column);
        ds_cf_on(pid, form->window, f->cf);
        ds_set_foreground(pid, form->window, f->colour);
    }
}

// The input length the display side takes: for text values attr.diga, or
// the maximum length when that is 0; for other values the maximum length.
int input_length(const FieldRecord *f, const InputValue &v)
{
    if (v.kind == INPUT_TEXT && f->digits_after != 0) return f->digits_after;
    return f->max_length;
}

}  // namespace

// ------------------------------------------------------------------ built-ins

int fgl_input_field(int argc)
{
    // The built-in is repeated by the interpreter until the input ends. The first call prepares
    // the state, later ones only ask ds_rwinput again. When it ends, the text is converted and
    // stored, the field redrawn, the event record filled and the state dropped.
    FormRecord *form = current_form();
    if (!form || !form->current_field || !proces_header) return long_result(-1);
    RecordArg record = event_record(argc);
    if (record.bad) {
        interp_error_ends_process();
        return kNone;
    }
    FieldRecord *field = form->current_field;
    const int pid = proces_header->pid;
    // CPU_REPLY_WAIT tells a repeated call from a first one. Preparing again while it is set would
    // replace the initial text and cursor position of the running input.
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        FieldRecord copy{};
        std::vector<char> area(FIELD_TEXT_AREA);
        frm_working_copy(form, field, &copy, area.data(), int(area.size()));
        // With CPU_ZOOMED set, the process is back from the zoom and must go on to the input, or
        // the zoom key would be reported again and the exit value never taken.
        if ((copy.zoom_code & 4) && !(_cpu.status & CPU_ZOOMED)) {
            // A field that only zooms: no input, the zoom key instead.
            int key = option_to_key(0, 34);
            qput_lval(QV_LAST_INPUT, key);
            int32_t event[12];
            key_event(key, event);
            fill_record(record, event);
            return long_result(0);
        }
        int element = 0, start = 0;
        VmValueCell *variable = frm_field_variable(field, &element, &start);
        // Tested before state_of, so a field without a variable leaves no state behind.
        if (!variable) return long_result(-1);
        InputState &s = state_of(pid);
        frm_field_pos(form, field, &s.row, &s.column);
        prepare(form, &copy, variable, &s);
    }
    InputState &s = state_of(pid);
    std::string typed;
    int end_key = 0;
    int status = ds_rwinput(form->window, s.row, s.column, &typed, s.initial.c_str(), field->min_length,
                            input_length(field, s.value), field->display_width, s.options.c_str(), &end_key);
    switch (status) {
    case 1: case 4: case 5: case 6: case 9: case 10: {
        _cpu.status &= ~CPU_REPLY_WAIT;
        FieldRecord copy{};
        std::vector<char> area(FIELD_TEXT_AREA);
        // The working copy of the first call is gone by now, since its texts lay in a local area,
        // so it is built anew.
        frm_working_copy(form, field, &copy, area.data(), int(area.size()));
        bool converted = false;
        // An end key leaves the variable as it was: the typed text is neither checked nor stored,
        // and only the key is passed on.
        if (end_key != 0) {
            qput_lval(QV_LAST_INPUT, end_key);
        } else {
            int element = 0, start = 0;
            VmValueCell *variable = frm_field_variable(field, &element, &start);
            if (!variable) {
                forget_state(pid);
                return long_result(-1);
            }
            std::string message, warning;
            if (frm_convert_input(&copy, variable, &s.value, typed.c_str(), proces_header->company, &message,
                                  &warning) < 0) {
                show_message(message);
                // After refused input the call repeats with the wait flag set, so the state is
                // kept and the user goes on in the same field.
                _cpu.status |= CPU_REPEAT | CPU_REPLY_WAIT;
                ds_winput_restart();
                return kNone;
            }
            if (!warning.empty()) send_class3(warning);
            converted = true;
            if (s.value.changed) qput_lval(QV_ATTR_CHANGED, 1);
        }
        // The field is drawn again after an end key as well, which puts the variable's value back
        // in place of the typed text; the field itself is passed only when a value was stored.
        frm_show_field(form, &copy, converted ? field : nullptr, 0);
        int32_t event[12];
        // The event reported depends on how the input ended: key 13 after a zoom, the end key (or
        // 13) for status 10, else the process's current event, with key 13 when there is none.
        if (_cpu.status & CPU_ZOOMED) {
            _cpu.status &= ~CPU_ZOOMED;
            key_event(13, event);
        } else if (status == 10) {
            key_event(end_key ? end_key : 13, event);
        } else {
            const int32_t *current = DsGetCurrentEvent(pid);
            if (current) std::memcpy(event, current, sizeof event);
            else key_event(13, event);
        }
        fill_record(record, event);
        // Must come last, because s refers to the entry that is erased here.
        forget_state(pid);
        return long_result(0);
    }
    // No result yet: the same call is repeated and finds its state unchanged.
    case 2: case 3:
        _cpu.status |= CPU_REPEAT | CPU_REPLY_WAIT;
        return kNone;
    // Status 7 clears the wait flag before repeating, so the next call prepares the input from the
    // start, with the variable read again.
    case 7:
        _cpu.status &= ~CPU_REPLY_WAIT;
        _cpu.status |= CPU_REPEAT;
        return kNone;
    default:
        _cpu.status |= CPU_REPLY_WAIT;
        ds_winput_restart();
        _cpu.status |= CPU_REPEAT;
        return kNone;
    }
}

int fgl_get_var_from_field(int argc)
{
    FormRecord *form = current_form();
    // The argument count is tested before vm_arg(1) is used further down. No current field, no
    // argument or no variable gives -1.
    if (!form || !form->current_field || argc < 1) return long_result(-1);
    int element = 0, start = 0;
    VmValueCell *variable = frm_field_variable(form->current_field, &element, &start);
    if (!variable) return long_result(-1);
    mv_symbols(vm_arg(1), variable);
    return long_result(0);
}
