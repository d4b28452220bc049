// Zoom, choices, options and domain limits of forms (see frm_zoom.h).
#include "mir/mir/frm_zoom.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/user.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/frm_input.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"

namespace {

// kLong tells the interpreter side that a long was stored with vm_result_long; kNone is returned
// where no value was stored.
constexpr int kLong = 1, kNone = 5;

// Attribute variables written here.
constexpr int QV_MESSAGE = 43, QV_ZOOMCODE = 52, QV_ZOOMSESSION = 53;

int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

// Gives null without a process as well as without a form, so callers have a single test for both.
FormRecord *current_form()
{
    return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
}

// The options the user check guards are allowed by bit 1 or 2 of the
// user's permission byte.
bool user_allows() { return (user_info.exec_perms & 0x3) != 0; }

bool is_text_type(int type) { return type == FLD_STRING || type == FLD_MBSTRING; }

// A text argument, at most max bytes, without trailing blanks.
std::string text_arg(int k, int max)
{
    // The extra byte leaves _get_sval room for its zero byte. The cut to strlen below is needed
    // because the string would otherwise keep its full length of max + 1 with zero bytes inside.
    std::string buffer(size_t(max) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), max + 1, 1 | 2);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

}  // namespace

// ------------------------------------------------------------------ zoom

int fgl_act_zoom(int argc)
{
    // One zoom runs this built-in twice. The first pass starts the session and puts the caller to
    // sleep with CPU_ENTRY and RE_ENTRY set; CPU_ENTRY makes interp_call_builtin move the program
    // counter back to the call, so the second pass finds RE_ENTRY and returns 0.
    ProcessHeader *p = proces_header;
    FormRecord *form = current_form();
    // The repeated call after the zoomed session ended.
    if (_cpu.status & RE_ENTRY) {
        // The bit must go before the return, or the next act.zoom would be taken for a repeat and
        // start nothing. The test stands ahead of the form check, so the repeat does not depend on
        // a current form.
        _cpu.status &= ~RE_ENTRY;
        return long_result(0);
    }
    if (!p || !form) return long_result(-1);
    std::string session, field, back;
    // A choice zoom keeps this value; a field zoom replaces it with the position of the field's
    // working copy.
    uint8_t position = p->zoom_kind;
    // The argument's value is not read: its presence alone selects the form's choice session
    // instead of the current field's.
    if (argc >= 1) {
        session = form->choice_zoom_session ? form->choice_zoom_session : "";
        field = "choice";
    } else {
        if (!form->current_field) return long_result(-1);
        FieldRecord copy{};
        // The names are copied into std::string below because copy and area both end with this
        // block.
        std::vector<char> area(16384);
        frm_working_copy(form, form->current_field, &copy, area.data(), int(area.size()));
        session = copy.zoom_session ? copy.zoom_session : "";
        field = copy.name ? copy.name : "";
        back = copy.zoom_return ? copy.zoom_return : "";
        position = copy.form_position;
    }
    // The old exit value is dropped when the bit goes up, so that it cannot pass for the result of
    // this zoom. If the bit is already up, the slot is left alone.
    if (!(_cpu.status & CPU_ZOOMED)) {
        _cpu.status |= CPU_ZOOMED;
        free_exit_val(p);
    }
    // The zoom slots of the caller are only borrowed to hand values to the new process. The caller
    // may itself be a zoomed session that still needs its own slots, so they are saved here and
    // put back after exec_process, with or without a child.
    char saved_field[PROC_ZOOM_FIELD_SIZE], saved_back[PROC_ZOOM_FIELD_SIZE];
    std::memcpy(saved_field, p->zoom_field, sizeof saved_field);
    std::memcpy(saved_back, p->return_zoom_field, sizeof saved_back);
    const uint8_t saved_position = p->zoom_kind;
    // The slots hold 17 bytes and the zero byte.
    std::snprintf(p->zoom_field, sizeof p->zoom_field, "%.17s", field.c_str());
    std::snprintf(p->return_zoom_field, sizeof p->return_zoom_field, "%.17s", back.c_str());
    p->zoom_kind = position;
    // Zeroing the slice now makes the interpreter reach the scheduler soon after this built-in
    // returns, which is what lets the child run.
    interp_end_slice();
    form_win(form, 2);
    // The new process copies the zoom slots while it is made.
    ProcessHeader *child = session.empty() ? nullptr : exec_process(session.c_str(), 1);
    std::memcpy(p->zoom_field, saved_field, sizeof saved_field);
    std::memcpy(p->return_zoom_field, saved_back, sizeof saved_back);
    p->zoom_kind = saved_position;
    // This covers both an empty session name and a failed start. The process stays awake and the
    // call is complete, so neither CPU_ENTRY nor RE_ENTRY may be set here.
    if (!child) {
        form_win(form, 1);
        return long_result(0);
    }
    // The caller sleeps until the session ends; the call then runs again.
    _cpu.status |= CPU_ENTRY | RE_ENTRY;
    // The process header keeps its own copy of the status word; it is brought up to date before
    // make_sleeping so that RE_ENTRY is in that copy too. The result is kNone because the second
    // pass supplies the 0.
    p->cpu.status = _cpu.status;
    make_sleeping(p);
    return kNone;
}

int fgl_reset_zoom_info(int)
{
    // The mark and the waiting value go together; clearing only one would leave a value without
    // its mark or a mark without a value.
    _cpu.status &= ~CPU_ZOOMED;
    if (proces_header) free_exit_val(proces_header);
    return long_result(0);
}

// ------------------------------------------------------------------ options

int frm_key_to_option(const FormRecord *form, int group, int key)
{
    // The key is first mapped by ds_transform_key; -1 and the codes 513 to 1107 end the search
    // before any table is asked.
    int k = ds_transform_key(key);
    if (k == -1 || (k >= 513 && k <= 1107)) return -1;
    // Folding to upper case makes a and A choose the same option. Codes of 0 or below are not
    // characters and skip it.
    if (k > 0) k = int(ZSSwc_toupper(ZssWideChar(k)));
    int option = key_to_option(group, k);
    // The form's own options are asked only when the general table has no match, so a general
    // option wins when both use the same key.
    if (option < 0 && (group == 0 || group == 4)) option = key_to_form_option(form, k);
    return option;
}

int frm_is_option_on(const FormRecord *form, const FieldRecord *field, int group, int option)
{
    // The variable guarded takes the one option number of the group that also needs user_allows().
    // CHO_FORM_GROUP returns directly and so has no guarded option.
    int on = 0, guarded = -1;
    switch (group) {
    case 0: case 4: case 11:
        if (!form) return 0;
        // Options 60 to 255 count as on without a look at the masks, but the guard below still
        // applies: option 66 is set to 1 here and falls back to 0 for a user without either
        // permission bit.
        if (option >= 60 && option <= 255) on = 1;
        else on = bool_opt_on(0, option, form->choice_mask) || bool_frm_opt_on(form, option, form->choice_mask);
        guarded = 66;
        break;
    case 1: case 5: case 10:
        on = bool_opt_on(group, option, nullptr);
        guarded = 19;
        break;
    case 2: case 6:
        on = bool_opt_on(group, option, nullptr);
        guarded = 10;
        break;
    case 3: case 7:
        on = bool_opt_on(group, option, nullptr);
        // These tests can only switch an option off, never on. Option 2 needs a field that is not
        // text, 7 a field with a zoom code, and 10 and 11 a repeating field on a form with more
        // than one occurrence; without a field all four are off.
        if (option == 2 && (!field || is_text_type(field->domain_type))) on = 0;
        if (option == 7 && (!field || field->zoom_code == 0)) on = 0;
        if ((option == 10 || option == 11) && !(field && field->multi_occurrence && form && form->occurrences > 1))
            on = 0;
        guarded = 4;
        break;
    case 8: case 9:
        on = bool_opt_on(group, option, nullptr);
        guarded = 66;
        break;
    case 14: case 15:
        on = bool_opt_on(group, option, nullptr);
        guarded = 14;
        break;
    case CHO_FORM_GROUP:
        return form ? bool_frm_opt_on(form, option, form->choice_mask) : 0;
    default:
        return 0;
    }
    // The guard comes last so that it overrides whatever the masks said.
    if (option == guarded && !user_allows()) on = 0;
    return on ? 1 : 0;
}

int fgl_key_to_option(int argc)
{
    if (argc < 2) return long_result(-1);
    return long_result(frm_key_to_option(current_form(), get_lval(vm_arg(1)), get_lval(vm_arg(2))));
}

int fgl_option_to_key(int argc)
{
    // Missing arguments give 0 here, while key.to.option answers -1 in the same case.
    if (argc < 2) return long_result(0);
    return long_result(option_to_key(get_lval(vm_arg(1)), get_lval(vm_arg(2))));
}

int fgl_is_option_on(int argc)
{
    if (argc < 2) return long_result(0);
    FormRecord *form = current_form();
    return long_result(
        frm_is_option_on(form, form ? form->current_field : nullptr, get_lval(vm_arg(1)), get_lval(vm_arg(2))));
}

int fgl_get_choice_data(int argc)
{
    FormRecord *form = current_form();
    if (!form) return long_result(0);
    if (argc >= 1) {
        char *data = nullptr;
        int32_t counts[1] = {0};
        // An argument that is no long array of one dimension is a run-time error that ends the
        // process, so no result is stored.
        if (get_aval(vm_arg(1), &data, SYM_LONG, 1, counts) < 0 || !data) {
            interp_error_ends_process();
            return kNone;
        }
        // Element 0 is a filler that keeps the indexes equal to the caller's; the loop starts at 1
        // and never writes it. Column and row go out one higher, so a stored 0 arrives as 1. With
        // counts[0] equal to 3, elements 1 and 2 are filled.
        const int32_t values[6] = {0, form->choice_column + 1, form->choice_row + 1, form->choice_width,
                                   form->choice_colour, form->choice_cf};
        // Elements 1 to 5, as far as the array reaches.
        for (int i = 1; i <= 5 && i < counts[0]; ++i) std::memcpy(data + 4 * i, &values[i], 4);
    }
    // The cast reads the code as a signed byte, so 200 would reach the variable as -56.
    qput_lval(QV_ZOOMCODE, int8_t(form->choice_zoom_code));
    qput_sval(QV_ZOOMSESSION, form->choice_zoom_session ? form->choice_zoom_session : "");
    qput_sval(QV_MESSAGE, form->choice_message ? form->choice_message : "");
    return long_result(1);
}

// ------------------------------------------------------------------ domain limits

namespace {

// Type 0 matches no case in frm_set_limit and so leaves the variable unchanged. A type can be set
// while domain is null, hence the null tests there.
struct DomainOf {
    int type = 0;
    const DdDomain *domain = nullptr;
};

// The first source that knows the variable wins: the named domain, a dictionary column of the
// variable's name, a form field of that name, then the variable's own kind. The variable must not
// be null; frm_set_limit checks it.
DomainOf domain_of(VmValueCell *variable, const char *domain_name)
{
    DomainOf r;
    if (domain_name && domain_name[0]) {
        if (const DdDomain *d = dddomain_with_read(domain_name)) {
            r.type = d->type;
            r.domain = d;
        }
        // A given but unknown domain name ends the search with type 0; it does not fall back to
        // the variable's name or kind.
        return r;
    }
    const char *name = variable->name ? variable->name : "";
    if (name[0] && check_syntax_column_name(name)) {
        if (const DdColumn *c = ddcolumn(name)) {
            r.type = c->type;
            r.domain = c->domain;
            return r;
        }
    }
    if (name[0] && current_form()) {
        if (const FieldRecord *f = frm_field_by_name(nullptr, name, 1)) {
            r.type = f->domain_type;
            r.domain = f->domain;
            return r;
        }
    }
    // Only the storage kind is left to go by. The domain stays null, so the case conversion and
    // domain length do not apply.
    switch (variable->flags & SYM_KIND) {
    case SYM_DOUBLE: r.type = FLD_DOUBLE; break;
    case SYM_LONG: r.type = FLD_LONG; break;
    case SYM_STRING: r.type = (variable->flags & SYM_ZSS_STRING) ? FLD_MBSTRING : FLD_STRING; break;
    default: break;
    }
    return r;
}

// The character of a text limit.
ZssWideChar limit_char(bool multibyte, bool maximum, bool input)
{
    // A single-byte type asks the single-byte limits first and takes the general ones only when
    // they give 0; a multibyte type goes straight to the general ones.
    ZssWideChar c = 0;
    if (!multibyte) c = input ? (maximum ? ZSS_1B_fmax() : ZSS_1B_fmin()) : (maximum ? ZSS_1B_max() : ZSS_1B_min());
    if (c == 0) c = input ? (maximum ? ZSSfmax() : ZSSfmin()) : (maximum ? ZSSmax() : ZSSmin());
    return c;
}

// Stores text into every element of a string variable (or the variable),
// whole characters within each element, the rest padded as an assignment
// pads.
void store_text(VmValueCell *v, const std::string &text)
{
    if (!(v->flags & SYM_ARRAY)) {
        put_sval(v, text.data(), int(text.size()));
        return;
    }
    const int32_t *pairs = vm_dims_pairs(v);
    if (!pairs || v->dims < 1 || !v->value.p.data) return;
    // The last dimension of a string array is the length of its texts, so the second number of the
    // last pair is the element size in bytes.
    int32_t length = pairs[2 * (v->dims - 1) + 1];
    int32_t total = sym_size(v);
    if (length <= 0 || total <= 0) return;
    char pad = (v->flags & SYM_FIXED) ? ' ' : '\0';
    size_t n = text.size() < size_t(length) ? text.size() : size_t(length);
    // With length 10, total 30 and the text 127, the loop writes at 0, 10 and 20, each time 3
    // bytes of text and 7 of padding. The end test keeps a partial element from being written.
    for (int32_t at = 0; at + length <= total; at += length) {
        char *e = v->value.p.data + at;
        std::memcpy(e, text.data(), n);
        std::memset(e + n, pad, size_t(length) - n);
    }
}

template <typename T>
void store_numbers(VmValueCell *v, T value)
{
    if (!(v->flags & SYM_ARRAY)) {
        if constexpr (sizeof(T) == 8) put_dval(v, value);
        else put_lval(v, value);
        return;
    }
    if (!v->value.p.data) return;
    int32_t total = sym_size(v);
    // The size from sym_size is used as bytes, so the offset moves by sizeof(T) rather than by 1.
    // memcpy avoids any demand on the alignment of the data.
    for (int32_t at = 0; at + int32_t(sizeof(T)) <= total; at += int32_t(sizeof(T)))
        std::memcpy(v->value.p.data + at, &value, sizeof(T));
}

// The byte size of one text element of v.
int32_t element_bytes(VmValueCell *v)
{
    // Unknown dimensions give 0, which makes the limit text empty.
    if (!(v->flags & SYM_ARRAY)) return v->size;
    const int32_t *pairs = vm_dims_pairs(v);
    return pairs && v->dims >= 1 ? pairs[2 * (v->dims - 1) + 1] : 0;
}

}  // namespace

// The domain decides the value and the variable decides how it is stored: a string variable with a
// number domain gets the digits, while a numeric variable with a text domain stays as it was.
void frm_set_limit(VmValueCell *v, const char *domain_name, bool maximum, bool input)
{
    if (!v) return;
    uint32_t kind = v->flags & SYM_KIND;
    if (kind != SYM_LONG && kind != SYM_DOUBLE && kind != SYM_STRING) return;
    DomainOf d = domain_of(v, domain_name);
    int type = d.type;
    // In an ISO 8859-1 environment a multibyte text takes the single-byte branch, including its
    // own limit characters.
    if (type == FLD_MBSTRING && is_iso88591) type = FLD_STRING;
    bool number = true;
    double value = 0;
    std::string text;
    switch (type) {
    case 1: value = maximum ? 127 : 0; break;
    case 2: value = maximum ? 32767 : -32768; break;
    case 3: case 9: value = maximum ? 2147483647.0 : -2147483648.0; break;
    case 4: value = maximum ? 9.999999999999e31 : -9.999999999999e31; break;
    case 5: value = maximum ? 9.999999999999e75 : -9.999999999999e75; break;
    case 7: value = maximum ? FRM_LAST_DAY : 0; break;
    case 8: value = maximum ? 2147483647.0 : 0; break;
    case 11: case 12: {
        int32_t low = 0, high = type == 11 ? 127 : 2147483647;
        // Without a domain object the defaults above stand, 0 to 127 for type 11 and 0 to
        // 2147483647 for type 12.
        if (d.domain) get_enum_minmax(d.domain, &low, &high);
        value = maximum ? high : low;
        break;
    }
    case 6: case 14: {
        number = false;
        ZssWideChar c = limit_char(type == 14, maximum, input);
        // The case conversion must come before the encoding, because the byte width below is that
        // of the converted character.
        if (input && d.domain) {
            if (d.domain->convert == 'l') c = ZSSwc_tolower(c);
            else if (d.domain->convert == 'u') c = ZSSwc_toupper(c);
        }
        char one[5] = {};
        int width = c ? ZSSwc2mbs(one, c) : 0;
        // A character that cannot be encoded leaves the variable unchanged, and the test also
        // keeps the division by width from dividing by zero.
        if (width <= 0) return;
        // Over the variable's bytes, at most 1024 characters; the input
        // variants take the domain's length, cut to the variable.
        int32_t bytes = kind == SYM_STRING ? element_bytes(v) : 1024;
        // For a 10-byte variable and a 3-byte character this gives 3 characters, or 9 bytes, and
        // the last byte is padding. With an input limit and a domain length of 2 it becomes 2
        // characters, or 6 bytes.
        int chars = bytes / width;
        if (chars > 1024) chars = 1024;
        if (input && d.domain && d.domain->length > 0 && d.domain->length < chars) chars = d.domain->length;
        for (int i = 0; i < chars; ++i) text.append(one, size_t(width));
        break;
    }
    default:
        // Types 10, 13 and a variable without a type are left unchanged.
        return;
    }
    if (number) {
        if (kind == SYM_DOUBLE) store_numbers<double>(v, value);
        else if (kind == SYM_LONG) {
            // The limits of the floating types saturate in an integer.
            double clamped = value > 2147483647.0 ? 2147483647.0 : value < -2147483648.0 ? -2147483648.0 : value;
            // The clamp has to precede the cast, since converting a double outside the range of
            // int32_t is undefined. The type 4 maximum of 9.999999999999e31 is stored as
            // 2147483647.
            store_numbers<int32_t>(v, int32_t(clamped));
        }
        else {
            char buffer[64];
            // The range tests come first so that the cast to int64_t is reached only with a value
            // that fits. 32767 is written as plain digits, 9.999999999999e75 as
            // 9.999999999999e+75.
            if (value > -1e15 && value < 1e15 && value == double(int64_t(value)))
                std::snprintf(buffer, sizeof buffer, "%lld", (long long)value);
            else std::snprintf(buffer, sizeof buffer, "%.13g", value);
            store_text(v, buffer);
        }
        return;
    }
    // A text limit for a long or double variable is dropped here.
    if (kind == SYM_STRING) store_text(v, text);
}

namespace {

// The limits are stored through the first argument, so the result is kNone on both paths. Without
// a second argument the empty name sends domain_of on to the variable itself.
int set_limit(int argc, bool maximum, bool input)
{
    if (argc < 1) return kNone;
    std::string domain = argc >= 2 ? text_arg(2, 32) : "";
    frm_set_limit(vm_arg(1), domain.c_str(), maximum, input);
    return kNone;
}

}  // namespace

// The first flag picks the largest value; the second picks the input characters together with the
// domain's case conversion and length.
int fgl_set_min(int argc) { return set_limit(argc, false, false); }
int fgl_set_max(int argc) { return set_limit(argc, true, false); }
int fgl_set_fmin(int argc) { return set_limit(argc, false, true); }
int fgl_set_fmax(int argc) { return set_limit(argc, true, true); }
