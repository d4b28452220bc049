// Field output, printing and marks (see frm_out.h): the display of one
// field by its domain type, and the built-ins over the current form that
// write it, blank it, mark an occurrence or store a value into it.
//
// Every text a field shows is built in buffers sized from the field's
// maximum length (a 16-bit count), so a long field never overruns a fixed
// buffer and a negative length shows nothing.
#include "mir/mir/frm_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/edit.h"
#include "lib/al_1/log.h"
#include "lib/al_1/strhelp.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/bi_print.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

// Falls back to 0 when no process runs, so the display calls can take the result without a null
// check of their own.
int frm_pid() { return proces_header ? proces_header->pid : 0; }

FormRecord *current_form() { return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr; }

// The scan starts at 1, which leaves 0 free to mean that no slot has this name; actual_occ tests
// for it before it indexes quick.
int quick_slot(const char *name)
{
    for (int n = 1; n < VM_QUICK_SLOTS; ++n)
        if (std::strcmp(quick_access_name(n), name) == 0) return n;
    return 0;
}

// actual.occ of the running process (1 when it has none).
int actual_occ()
{
    // Looked up on the first call and kept for the life of the program, a failed lookup included,
    // so slot names must not move afterwards.
    static const int slot = quick_slot("actual.occ");
    VmValueCell *c = proces_header && slot ? proces_header->quick[slot] : nullptr;
    // The fallback of 1 makes the offset in frm_field_position zero, which leaves a field at its
    // stored position.
    return c ? get_lval(c) : 1;
}

int length_of(const FieldRecord *f) { return f->max_length > 0 ? f->max_length : 0; }

// The bytes of one character of ZSS text at p (a four-byte character starts
// with 0x9B).
int char_bytes(const char *p, int left)
{
    // A lead byte with fewer than four bytes left counts as a single byte. Loops that step by this
    // result therefore still advance and never pass the end of the text.
    if (static_cast<unsigned char>(p[0]) == 0x9B && left >= 4) return 4;
    return 1;
}

void message(const char *format, const char *value)
{
    ds_send_message(frm_pid(), DS_MSG_ERROR, format, value);
}

// The formatted print of one value: a LONG or a DOUBLE cell.
std::string formatted(const char *format, VmValueCell value, const char *unknown)
{
    VmStackEntry entry{};
    entry.temp = value;
    // The name must be set after the assignment above, which overwrites the whole cell. entry.cell
    // then points into entry itself, so entry may not be copied or moved before the print.
    entry.temp.name = vm_empty_name;
    entry.cell = &entry.temp;
    std::vector<char> out(SYM_PRINT_ROOM + 1, '\0');
    int n = sym_sprintf(&entry, 1, out.data(), format);
    // The count is clamped before it is used as a length: a negative count gives empty text, and
    // one above SYM_PRINT_ROOM would read past the buffer.
    if (n < 0) n = 0;
    if (n > SYM_PRINT_ROOM) n = SYM_PRINT_ROOM;
    std::string text(out.data(), size_t(n));
    // A lone percent sign is taken as the mark of a format that could not be used. The user gets
    // the message, yet the sign is still returned and shown.
    if (text == "%") message(unknown, format);
    return text;
}

VmValueCell long_cell(int32_t v)
{
    VmValueCell c{};
    c.flags = SYM_LONG;
    c.value.l = v;
    return c;
}

VmValueCell double_cell(double v)
{
    VmValueCell c{};
    c.flags = SYM_DOUBLE;
    c.value.d = v;
    return c;
}

// The view cell frm_field_variable hands out (one field at a time).
VmValueCell frm_view;

}  // namespace

// ------------------------------------------------------------------ positions

void frm_field_position(const FormRecord *form, const FieldRecord *field, int occurrence, int *row, int *column)
{
    int r = field ? field->row : 0, c = field ? field->column : 0;
    if (form && field && field->multi_occurrence) {
        // Occurrence 1 stays at the stored position. With step 2, occurrence 3 lies (3 - 1) * 2 =
        // 4 further on: in rows when horizontal is set, in columns otherwise.
        const int by = (occurrence - 1) * form->step;
        if (form->horizontal) r += by;
        else c += by;
    }
    if (row) *row = r;
    if (column) *column = c;
}

void frm_field_pos(const FormRecord *form, const FieldRecord *field, int *row, int *column)
{
    frm_field_position(form, field, actual_occ(), row, column);
}

// ------------------------------------------------------------------ variable

VmValueCell *frm_field_variable(const FieldRecord *field, int *element, int *start)
{
    // Both outputs are cleared first, so they hold 0 on each path that returns early, including
    // the failures.
    if (element) *element = 0;
    if (start) *start = 0;
    VmValueCell *v = field ? field->variable : nullptr;
    if (!v) return nullptr;
    const bool text = (v->flags & SYM_KIND) == SYM_STRING;
    const int position = field->start_position;
    if (v->flags & SYM_ARRAY) {
        // A negative element number selects by its absolute value, so -3 addresses element 3.
        int32_t e = field->element < 0 ? -field->element : field->element;
        int32_t index[3] = {};
        if (text) {
            // A start position past the string is out of its dimension.
            int from = position > 1 ? position : 1;
            if (from > v->size) {
                mul_vsh_error(MR_OUTDIMS, int(position), field->name ? field->name : "");
                return nullptr;
            }
            index[0] = from;
            index[1] = e;
            // The view covers the rest of the string: for size 10 and start position 4 it is 10 -
            // 3 = 7 characters long, positions 4 to 10.
            index[2] = v->size - (from - 1);
        } else {
            index[0] = e;
        }
        // This one static cell is reused by each call that needs a view, so a returned view holds
        // only until the next such call. Finish with it, or copy it, before asking for another
        // field.
        frm_view = {};
        if (set_point(&frm_view, v, index) != 0) {
            mul_vsh_error(MR_OUTDIMS, int(e), field->name ? field->name : "");
            return nullptr;
        }
        if (element) *element = e;
        // The start handed back is an offset counted from zero: start position 4 gives 3.
        if (start && text && position > 1) *start = position - 1;
        return &frm_view;
    }
    if (text && position > 1) {
        int32_t index[2] = {position, v->size - (position - 1)};
        frm_view = {};
        // The size test comes first, so set_point is not called with a position past the string
        // and the zero or negative length that would go with it.
        if (position > v->size || set_point(&frm_view, v, index) != 0) {
            mul_vsh_error(MR_OUTDIMS, int(position), field->name ? field->name : "");
            return nullptr;
        }
        if (start) *start = position - 1;
        return &frm_view;
    }
    // A plain variable needs no view: the caller gets the variable's own cell, which later calls
    // here do not overwrite.
    return v;
}

// ------------------------------------------------------------------ one field

void frm_field_format(const FieldRecord *field, char *out, int size)
{
    if (!out || size <= 0) return;
    out[0] = 0;
    const char *of = field && field->output_format ? field->output_format : "";
    // An empty result tells frm_field_text that there is no format; it then prints integers and
    // floating values plainly.
    if (!of[0]) return;
    // An output format that starts with a percent sign is used as it stands, with the addition
    // after a comma. The precision caps how many bytes of the addition are read, so it need not
    // end in a zero byte.
    if (of[0] == '%') {
        if (field->format_addition[0])
            std::snprintf(out, size_t(size), "%s,%.*s", of, FIELD_FORMAT_ADDITION_SIZE, field->format_addition);
        else
            std::snprintf(out, size_t(size), "%s", of);
    } else if (field->domain_type == FLD_FLOAT || field->domain_type == FLD_DOUBLE) {
        // The name form carries the decimals: digits_after 2 with output format A gives %.2@A@,
        // while the other domain types get %@A@.
        std::snprintf(out, size_t(size), "%%.%d@%s@", int(field->digits_after), of);
    } else {
        std::snprintf(out, size_t(size), "%%@%s@", of);
    }
}

void frm_copy_previous(char *buffer, int size, const char *text, int max_chars)
{
    if (!buffer || size <= 0) return;
    int out = 0, chars = 0;
    const int length = text ? int(std::strlen(text)) : 0;
    while (out < length && chars < max_chars) {
        int r = char_bytes(text + out, length - out);
        // Stops before a character that would not fit whole beside the terminator. With size 6, a
        // one-byte and a four-byte character fill the 5 usable bytes, and a second four-byte one
        // is left out.
        if (out + r > size - 1) break;
        out += r;
        ++chars;
    }
    // memmove allows text to overlap buffer. A null text has length 0, so nothing is copied and
    // buffer becomes empty.
    if (out > 0) std::memmove(buffer, text, size_t(out));
    buffer[out] = 0;
}

// The text a field shows by domain type; the value becomes the stored
// field's previous value when one is given.
static std::string frm_field_text(const FieldRecord *show, FieldRecord *stored, VmValueCell *var, const char *format)
{
    const bool has_format = format[0] != 0;
    switch (show->domain_type) {
    case FLD_BYTE:
    case FLD_INT:
    case FLD_LONG:
    case FLD_LONG9: {
        int32_t v = get_lval(var);
        if (stored) stored->previous_value.l = v;
        // With a format the integer goes to the print as a DOUBLE cell, whereas dates below go as
        // LONG, so formats for the two are not interchangeable.
        if (has_format) return formatted(format, double_cell(v), "Unknown format '%s'");
        return std::to_string(v);
    }
    case FLD_FLOAT:
    case FLD_DOUBLE: {
        double v = get_dval(var);
        if (stored) stored->previous_value.d = v;
        if (has_format) return formatted(format, double_cell(v), "Unknown currency format '%s'");
        // Large enough for any finite double: up to 309 digits before the point, a sign, the point
        // and the 30 decimals allowed below make 341 bytes.
        char text[400];
        int digits = show->digits_after < 0 ? 0 : show->digits_after > 30 ? 30 : show->digits_after;
        std::snprintf(text, sizeof text, "%.*f", digits, v);
        return text;
    }
    case FLD_DATE:
    case FLD_DATE_LONG: {
        int32_t v = get_lval(var);
        if (stored) stored->previous_value.l = v;
        // Dates have no plain fallback: they go through the formatted print even when the format
        // is empty.
        return formatted(format, long_cell(v), "Unknown date format '%s'");
    }
    case FLD_ENUM:
    case FLD_SET: {
        int32_t v = get_lval(var);
        if (stored) stored->previous_value.l = v;
        // The buffer starts zeroed, so a field without a domain shows empty text.
        std::vector<char> text(4096, '\0');
        if (show->domain) get_enum_descr(show->domain, v, user_info.language, text.data());
        return text.data();
    }
    case FLD_STRING:
    case FLD_MBSTRING: {
        std::vector<char> text(8193, '\0');
        _get_sval(var, text.data(), int(text.size()), 2);
        // The width limits characters and bytes alike. Width 10 gives 11 bytes of room, enough for
        // ten one-byte characters but only two four-byte ones.
        if (stored && stored->previous_value.text && stored->display_width >= 0)
            frm_copy_previous(stored->previous_value.text, stored->display_width + 1, text.data(),
                              stored->display_width);
        return text.data();
    }
    default:
        return {};
    }
}

// Shows a field in window w.
static void frm_show_in(int w, FormRecord *form, const FieldRecord *show, FieldRecord *stored, int attribute)
{
    const int pid = frm_pid();
    int row, column;
    // Position, colours and length come from show, so a working copy's changed attributes take
    // effect; stored serves only to receive the previous value.
    frm_field_pos(form, show, &row, &column);
    ds_wmove(pid, w, row, column);
    char format[600];
    frm_field_format(show, format, int(sizeof format));
    const int length = length_of(show);
    // A field without echo is blanked over its full length before its variable is looked up, so
    // its value is not read and its previous value stays as it was.
    if (show->echo == 0) {
        ds_cf_on(pid, w, attribute);
        ds_wnaddch(pid, w, ' ', length);
        return;
    }
    VmValueCell *var = frm_field_variable(show, nullptr, nullptr);
    // frm_field_variable has already raised the error for a bad element or start position; the
    // cursor has moved but nothing is printed.
    if (!var) return;
    // A nonzero attribute from the caller replaces the field's own cf, and 0 means that the field
    // decides.
    ds_cf_on(pid, w, attribute ? attribute : show->cf);
    ds_set_foreground(pid, w, show->colour);
    std::string text = frm_field_text(show, stored, var, format);
    const char adjust = show->adjustment;
    if (adjust == 'c' || adjust == 'l' || adjust == 'r') {
        // Padding comes before the shift because the shift works in place and needs the full field
        // width to move the text in. Text longer than the field is not cut here; the length is
        // passed to ZSSdisplay below.
        if (int(text.size()) < length) text.resize(size_t(length), ' ');
        int n = int(text.size());
        if (adjust == 'c') str_cshift(text.data(), n, nullptr, 0);
        else if (adjust == 'l') str_lshift(text.data(), n, nullptr, 0);
        else str_rshift(text.data(), n, nullptr, 0);
        // Brings the string back to its first zero byte, so that size() below is the true text
        // length again.
        text.resize(std::strlen(text.c_str()));
    }
    const uint8_t t = show->domain_type;
    const int mode = t == FLD_DATE || t == FLD_ENUM || t == FLD_SET || t == FLD_MBSTRING ? 3 : 1;
    // Each column takes at most one four-byte character.
    std::vector<char> shown(size_t(length) * 4 + 8, '\0');
    char *end = shown.data();
    ZSSdisplay(shown.data(), text.c_str(), int(text.size()), int(shown.size()) - 1, length, &end, 0, mode);
    // The print call wants bytes, which can exceed the column count when characters take four
    // bytes, so the count comes from the end pointer and not from length. end starts at the
    // buffer, which gives 0 if it is not moved.
    long n = end - shown.data();
    if (n < 0) n = 0;
    ds_print_primitive(pid, w, shown.data(), int(n));
}

// stored may be null, in which case the field is shown without updating a previous value.
void frm_show_field(FormRecord *form, const FieldRecord *show, FieldRecord *stored, int attribute)
{
    if (!form || !show) return;
    frm_show_in(form->window, form, show, stored, attribute);
}

// ------------------------------------------------------------------ built-ins

namespace {

int long_result(int32_t v)
{
    vm_result_long(v);
    return 1;
}

// A missing argument reads as 0, so callers where 0 and absent differ must test argc themselves,
// as fgl_set_field_blank does.
int32_t arg_long(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }

// A working copy of field by the program-to-field transfer; its texts live
// in area.
struct WorkingCopy {
    FieldRecord copy{};
    // The texts of copy live in this buffer, so both must have the same lifetime. Do not copy a
    // WorkingCopy: the new record's texts would still lie in the old object's area.
    std::vector<char> area = std::vector<char>(16384, '\0');
    WorkingCopy(FormRecord *form, const FieldRecord *field)
    {
        prog_to_fld(form, field, &copy, area.data(), int(area.size()));
    }
};

}  // namespace

int fgl_output_field(int argc)
{
    FormRecord *form = current_form();
    FieldRecord *field = form ? form->current_field : nullptr;
    if (!field) return long_result(-1);
    // The working copy decides how the field looks, while the stored field is passed along to keep
    // the previous value, since the copy is gone when this returns.
    WorkingCopy w(form, field);
    // The process's child-window member, which would move the output to
    // fattr.cwin, is never set: the form's own window is used.
    frm_show_in(form->window, form, &w.copy, field, int(arg_long(argc, 1)));
    return long_result(0);
}

int fgl_print_form(int)
{
    FormRecord *form = current_form();
    if (!form) return 5;
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        // The two end marks differ: a FIELD_END_OF_SEQUENCE record is not shown itself, whereas a
        // FIELD_LAST record is shown first and then ends the loop.
        if (f->record_flags & FIELD_END_OF_SEQUENCE) break;
        // The stored record is both shown and updated, with no working copy, so attribute
        // variables set by the program have no effect here.
        frm_show_in(form->window, form, f, f, 0);
        // A field whose element lies outside its variable ended the process.
        if (proces_header && proces_header->state == PROC_TERM) break;
        if (f->record_flags & FIELD_LAST) break;
    }
    return 5;
}

int fgl_print_const(int argc)
{
    FormRecord *form = current_form();
    FieldRecord *field = form ? form->current_field : nullptr;
    if (!field) return long_result(-1);
    // Only position and attributes are taken from the field; its variable and previous value are
    // neither read nor changed.
    WorkingCopy w(form, field);
    const FieldRecord &f = w.copy;
    const int pid = frm_pid(), win = form->window, length = length_of(&f);
    int row, column;
    frm_field_pos(form, &f, &row, &column);
    ds_wmove(pid, win, row, column);
    if (f.echo == 0) {
        ds_cf_on(pid, win, 0);
        ds_wnaddch(pid, win, ' ', length);
        return long_result(0);
    }
    ds_cf_on(pid, win, f.cf);
    ds_set_foreground(pid, win, f.colour);
    if (argc < 1) {
        ds_wnaddch(pid, win, '*', length);
        return long_result(0);
    }
    std::vector<char> text(8193, '\0');
    _get_sval(vm_arg(1), text.data(), int(text.size()), 2);
    const int bytes = int(std::strlen(text.data()));
    // A single byte fills the field: "-" in a field of length 8 shows eight dashes. An empty
    // string falls through to the padding below and blanks the field.
    if (bytes == 1) {
        ds_wnaddch(pid, win, text[0], length);
        return long_result(0);
    }
    // Left-aligned, cut at a whole character and padded to the length.
    int cut = 0;
    while (cut < bytes) {
        int r = char_bytes(text.data() + cut, bytes - cut);
        // The length counts bytes here. With length 10 and three four-byte characters, two are
        // kept (8 bytes) and two spaces follow.
        if (cut + r > length) break;
        cut += r;
    }
    std::string shown(text.data(), size_t(cut));
    if (int(shown.size()) < length) shown.resize(size_t(length), ' ');
    ds_print_primitive(pid, win, shown.data(), int(shown.size()));
    return long_result(0);
}

int fgl_set_field_blank(int argc)
{
    FormRecord *form = current_form();
    if (!form || !form->first_field) return long_result(0);
    const int pid = frm_pid(), win = form->window, occurrences = form->occurrences;
    int start = 0, end = occurrences;
    if (argc >= 1) start = arg_long(argc, 1) - 1;
    // The end is exclusive: arguments 2 and 5 give start 1 and end 4, which blanks occurrences 2
    // to 4. With five occurrences, 6 as second argument reaches the last one.
    if (argc >= 2) end = arg_long(argc, 2) - 1;
    if (start < 0 || start >= end || end > occurrences) return long_result(-1);
    ds_cf_on(pid, win, 0);
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        if (f->record_flags & FIELD_END_OF_SEQUENCE) break;
        const int length = length_of(f);
        if (!f->multi_occurrence) {
            // Fields outside the occurrences are blanked only by the call without arguments; a
            // range leaves them alone.
            if (argc == 0) {
                ds_wmove(pid, win, f->row, f->column);
                ds_wnaddch(pid, win, ' ', length);
            }
        } else {
            for (int k = start; k < end; ++k) {
                // k counts from zero, so this is the same offset that frm_field_position computes
                // from occurrence - 1.
                const int by = k * form->step;
                ds_wmove(pid, win, form->horizontal ? f->row + by : f->row, form->horizontal ? f->column : f->column + by);
                ds_wnaddch(pid, win, ' ', length);
            }
        }
        if (f->record_flags & FIELD_LAST) break;
    }
    ds_flush();
    return long_result(0);
}

int fgl_mark_occurrence(int argc)
{
    FormRecord *form = current_form();
    if (!form) return long_result(-1);
    const int occ = arg_long(argc, 1), mode = arg_long(argc, 2);
    // Mode bit 128 lifts the lower bound, so a call that only refreshes may pass occurrence 0. The
    // upper bound holds in every mode.
    if (!form->first_field || (!(mode & 128) && occ < 1) || occ > form->occurrences) return long_result(-1);
    const bool rtl = !form->horizontal && (locale.locale_flags & ZSS_LOCALE_RTL);
    // In a right-to-left locale, occurrences laid out along columns are mirrored: with 5
    // occurrences and step 3, occurrence 2 lies at (5 - 2) * 3 = 9 instead of 3.
    // frm_field_position does not mirror, hence the separate helper below.
    const int offset = rtl ? (form->occurrences - occ) * form->step : (occ - 1) * form->step;
    const int pid = frm_pid(), win = form->window;
    auto at = [&](const FieldRecord *f, int *row, int *column) {
        *row = form->horizontal ? f->row + offset : f->row;
        *column = form->horizontal ? f->column : f->column + offset;
    };
    if (mode & (16 | 32)) {
        for (FieldRecord *f = form->first_field; f; f = f->next) {
            if (!f->multi_occurrence) continue;
            int row, column;
            at(f, &row, &column);
            // Bit 16 wins when both mark bits are set.
            if (mode & 16) ds_cf_on_from_to(pid, win, row, column, length_of(f), 1024);
            else ds_cf_off_from_to(pid, win, row, column, length_of(f), 1024);
        }
    }
    if (mode & 1) {
        FieldRecord *f = form->first_field;
        while (f && !f->multi_occurrence) f = f->next;
        // Without a multi-occurrence field there is no place for the cursor; the loop above has
        // marked nothing in that case either.
        if (!f) return long_result(-1);
        int row, column;
        at(f, &row, &column);
        ds_wmove(pid, win, row, column);
        ds_on_cursor(pid, win);
    }
    // Marks alone do not refresh the window, so a program can change several occurrences and then
    // refresh once with bit 128.
    if (!(mode & (1 | 128))) return long_result(0);
    ds_refresh(pid, win);
    return long_result(0);
}

int fgl_put_var_to_field(int argc)
{
    FormRecord *form = current_form();
    FieldRecord *field = form ? form->current_field : nullptr;
    if (!field || argc < 1) return long_result(-1);
    // The target is resolved before the value is converted, so a bad element or start position
    // leaves the variable and the previous value untouched.
    VmValueCell *var = frm_field_variable(field, nullptr, nullptr);
    if (!var) return long_result(-1);
    VmValueCell *value = vm_arg(1);
    switch (field->domain_type) {
    case FLD_BYTE:
    case FLD_INT:
    case FLD_LONG:
    case FLD_DATE:
    case FLD_ENUM:
    case FLD_SET: {
        int32_t v = get_lval(value);
        put_lval(var, v);
        field->previous_value.l = v;
        return long_result(0);
    }
    case FLD_FLOAT:
    case FLD_DOUBLE: {
        const int after = field->digits_after < 0 ? 0 : field->digits_after > 30 ? 30 : field->digits_after;
        char text[400];
        // Rounding goes through text, and the rounded value is what gets stored: 3.14159 with two
        // decimals is stored as 3.14.
        std::snprintf(text, sizeof text, "%.*f", after, get_dval(value));
        const char *digits = text[0] == '-' ? text + 1 : text;
        const char *point = std::strchr(digits, '.');
        const int before = point ? int(point - digits) : int(std::strlen(digits));
        // The check sees the rounded number: 999.96 with one decimal becomes 1000.0, four digits,
        // and is refused when digits is 3. It runs before the store, so the variable keeps its
        // value; digits 0 turns it off.
        if (field->digits > 0 && before > field->digits) return long_result(-1);
        double v = std::strtod(text, nullptr);
        put_dval(var, v);
        field->previous_value.d = v;
        return long_result(0);
    }
    case FLD_STRING:
    case FLD_MBSTRING: {
        char text[257];
        _get_sval(value, text, int(sizeof text), 2);
        std::string stored = text;
        const char *mask = field->input_format ? field->input_format : "";
        if (mask[0]) {
            int width = len_edit_str(mask);
            std::vector<char> out(size_t(width > 0 ? width : 0) + 2, '\0');
            char number[257];
            // str_edit works on a copy, so that text still holds the original for the log, the
            // message and the previous value.
            std::memcpy(number, text, sizeof number);
            // An overflow is reported but does not stop the store: the edited text is still
            // written and the result is 0.
            if (!str_edit(number, mask, out.data())) {
                const char *session = proces_header ? proces_header->session_code : "";
                log_mesg("mir/mir/frm_out", __LINE__, session, 0, MR_OVERFLOW, mask, text);
                ds_send_message(frm_pid(), DS_MSG_ERROR, MR_OVERFLOW, mask, text);
            }
            // Ends the edited text at the mask's width whatever str_edit left there; the buffer
            // has two bytes beyond the width, so this index is in range.
            out[size_t(width > 0 ? width : 0)] = 0;
            stored = out.data();
        }
        put_sval(var, stored.c_str(), int(stored.size()));
        // The previous value takes the text as it was before the mask, while the variable holds
        // the edited one.
        if (field->previous_value.text && field->display_width >= 0)
            frm_copy_previous(field->previous_value.text, field->display_width + 1, text, field->display_width);
        return long_result(0);
    }
    default:
        // A domain type without a case above stores nothing.
        return long_result(-1);
    }
}
