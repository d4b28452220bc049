// Reading forms (see form_read.h): one reader per layout over the header
// readers of ds_form.cpp, the dictionary completion of fields, the linking
// of fields to program variables, the search-field mark, form windows and
// special items.
#include "mir/mir/form_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/prtable.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

// Loads the forms of the running process and makes their fields ready for use. frm_read_forms
// takes the process's form records one after another; for each, frm_read_one opens the file, takes
// over the header and hands the stream to one of two field loops. Each field goes through the same
// chain: items parsed into its record, completion from the dictionary, expressions compiled,
// program variable linked. The order matters, since linking relies on the type and maximum length
// that completion settles. The code works on the global process and interpreter state, and one
// refused field makes the whole reading count as zero forms.
static int frm_pid() { return proces_header ? proces_header->pid : 0; }

// A predefined variable of the running process, or null.
static VmValueCell *frm_quick(int n)
{
    // Slot 0 counts as no variable, so n must lie between 1 and VM_QUICK_SLOTS - 1. Callers test
    // the result before using it.
    return proces_header && n > 0 && n < VM_QUICK_SLOTS ? proces_header->quick[n] : nullptr;
}

// Compiled expressions live in individually freeable blocks of the process.
static void *frm_expr_allocate(size_t size)
{
    return mal_allocater(long(size), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                         proces_header ? proces_header->memory_id : 0);
}

static YyExpression frm_compile(const char *text)
{
    if (!text) text = "";
    // The error flag is global, so it is cleared first; otherwise an error from an earlier text
    // could be taken for one of this text.
    expr_err = 0;
    YyExpression e = yy_expr_compile(text, frm_expr_allocate);
    return e;
}

// The running object's named variables, when it keeps names; else the
// process's (its extern variables).
static HashTable *frm_object_names(void)
{
    if (_cpu.object && _cpu.object->symbol_hash) return _cpu.object->symbol_hash;
    return _cpu.symbol_hash;
}

// A variable by name: the running object's, then the process's, each with
// and without a trailing "$".
static VmValueCell *frm_variable(const char *name)
{
    VmValueCell *v = nullptr;
    if (_cpu.object && _cpu.object->symbol_hash) v = search_name(_cpu.object->symbol_hash, name);
    if (!v && _cpu.symbol_hash) v = search_name(_cpu.symbol_hash, name);
    return v;
}

// The text of a variable by name ("" when the process has none).
static void frm_var_text(const char *name, char *buffer, int size)
{
    buffer[0] = 0;
    if (VmValueCell *v = frm_variable(name)) _get_sval(v, buffer, size, 1);
}

// A message to the user (class 3), and with to_log also a line of the VM log.
static void frm_report(bool to_log, const char *format, const char *a, const char *b = nullptr)
{
    // Longer messages are cut to 511 characters. The finished line is then passed on as an
    // argument of "%s", so a percent sign in a form or field name is not read as a conversion.
    char line[512];
    std::snprintf(line, sizeof line, format, a, b);
    if (to_log) vsh_mesg("%s\n", line);
    ds_send_message(frm_pid(), DS_MSG_ERROR, "%s", line);
}

// ------------------------------------------------------------------ form windows

int form_win(FormRecord *form, int mode)
{
    if (!form || (form->layout != FORM_LAYOUT_MENU && form->layout != FORM_LAYOUT_CLASSIC)) return 0;
    const int pid = frm_pid(), w = form->window;
    // Modes 1 and 5 paint the form as active, every other mode as inactive. Modes 5 and 6 also
    // force the painting, while the rest skip a box or background whose active and inactive
    // colours are equal.
    const bool on = mode == 1 || mode == 5;
    const bool always = mode == 5 || mode == 6;
    const uint8_t fg = on ? form->box_fg_active : form->box_fg_inactive;
    const uint8_t bg = on ? form->box_bg_active : form->box_bg_inactive;
    const uint8_t wbg = on ? form->window_bg_active : form->window_bg_inactive;
    const bool box_differs = form->box_fg_active != form->box_fg_inactive || form->box_bg_active != form->box_bg_inactive;
    // The foreground goes in from bit 8 and the background from bit 12: foreground 7 on background
    // 4 gives 0x4700. A foreground above 15 would spill into the background bits.
    if (form->box_on && (always || box_differs)) ds_runtime_box(pid, w, form->box_type, fg << 8 | bg << 12);
    if (form->map) {
        if (on) ds_map_window(pid, w);
        else ds_unmap_window(pid, w);
    }
    if (always || form->window_bg_active != form->window_bg_inactive) ds_set_background(pid, w, wbg);
    return 0;
}

// The slot number decides which text is shown, so a slot's index in the specials array carries
// meaning and entries must not be moved. Unused slots are passed over and leave the window as it
// is.
void frm_draw_specials(FormRecord *form)
{
    if (!form || !proces_header) return;
    for (int slot = 0; slot < FORM_SPECIAL_USED; ++slot) {
        const SpecialSlot &s = form->specials[slot];
        if (!s.used) continue;
        char text[256] = "";
        switch (slot) {
        case 0: frm_var_text("attr.company$", text, int(sizeof text)); break;
        // Padded with zeros to at least three digits: company 7 is shown as 007.
        case 1: std::snprintf(text, sizeof text, "%03d", proces_header->company); break;
        case 2: fmt_date(date_num(), text, 1, nullptr); break;
        case 3: frm_var_text("sattr.descr$", text, int(sizeof text)); break;
        case 4: {
            // The description comes from the process's current form, which need not be the form
            // being drawn. Without a current form or a description the slot is filled with blanks.
            const auto *current = static_cast<const FormRecord *>(proces_header->current_form);
            std::snprintf(text, sizeof text, "%s", current && current->description ? current->description : "");
            break;
        }
        default: {
            std::snprintf(text, sizeof text, "%s", MR_CHOICETX);
            size_t n = std::strlen(text);
            while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
            break;
        }
        }
        // Shown in exactly the slot's width: cut, or padded with blanks.
        std::string shown(text);
        shown.resize(s.width, ' ');
        // Padding makes a short text overwrite what a longer one left in the slot. The attributes
        // are packed like the box colours in form_win, low part from bit 8 and high part from bit
        // 12.
        ds_print_string(frm_pid(), form->window, s.column, s.row, shown.c_str(), s.attr_low << 8 | s.attr_high << 12);
    }
}

// ------------------------------------------------------------------ fields

// Letters of the domain types, searched in this order.
struct FrmKeyWord {
    char letter;
    uint8_t type;
};
static constexpr FrmKeyWord key_words[] = {
    {'s', FLD_STRING}, {'m', FLD_MBSTRING}, {'i', FLD_INT}, {'l', FLD_LONG}, {'f', FLD_FLOAT}, {'d', FLD_DOUBLE},
    {'t', FLD_DATE}, {'b', FLD_BYTE}, {'e', FLD_ENUM}, {'p', FLD_SET}, {'k', FLD_DATE_LONG},
};

// An unknown letter gives 0, a type that frm_link_variable later refuses.
static uint8_t frm_type_of_letter(char letter)
{
    for (const FrmKeyWord &k : key_words)
        if (k.letter == letter) return k.type;
    return 0;
}

static bool frm_is_text(uint8_t type) { return type == FLD_STRING || type == FLD_MBSTRING; }

// A dictionary column under the field's name takes precedence over a domain named in the file. The
// type letter decides only while the type is still 0. Without a domain the field keeps its own
// range and formats and the function ends early.
void frm_complete_field(FieldRecord *f, int classic)
{
    if (!f) return;
    const DdDomain *dom = nullptr;
    // The name must have the form of a column name before the dictionary is asked; other fields,
    // such as plain program variables, go on to the domain name.
    const DdColumn *col = f->name && check_syntax_column_name(f->name) == 1 ? ddcolumn(f->name) : nullptr;
    if (col) {
        f->column_dd = col;
        f->database = 1;
        if (col->flags & DD_F_REQUIRED) f->mandatory = 1;
        f->domain_type = col->type;
        f->flags = col->flags;
        dom = col->domain;
        if (dom) {
            char name[64] = "";
            dddomainname_from_domain(dom, name);
            // Clearing the whole array and copying at most its size less one keeps a terminating
            // zero even when the name has to be cut.
            std::memset(f->domain_name, 0, sizeof f->domain_name);
            std::memcpy(f->domain_name, name, std::min(std::strlen(name), sizeof f->domain_name - 1));
        }
    } else if (f->domain_name[0]) {
        // An unknown domain is reported to the user but does not stop the reading; the field goes
        // on as one without a domain.
        dom = dddomain_with_read(f->domain_name);
        if (!dom) frm_report(false, MR_UNK_DOMN, f->name, f->domain_name);
        else f->domain_type = dom->type;
    }
    if (f->domain_type == 0) f->domain_type = frm_type_of_letter(f->type_letter);
    // In a single-byte ISO 8859-1 setting multibyte texts are handled as plain strings. This comes
    // after every source of the type has been tried, so it applies to all of them.
    if (f->domain_type == FLD_MBSTRING && is_iso88591) f->domain_type = FLD_STRING;
    if (!dom) {
        f->range = f->range_text && f->range_text[0] ? frm_compile(f->range_text) : nullptr;
        if (classic) f->max_length = f->digits;
        return;
    }
    f->domain = dom;
    const char *attrs[5] = {"", "", "", "", ""};
    // The five texts are, in order, legal characters, illegal characters, output format, input
    // format and message. They start as empty strings so that an attribute left unfilled still
    // points to a text.
    extract_dom_attributes(dom, attrs);
    f->legal = attrs[0];
    f->illegal = attrs[1];
    f->domain_message = attrs[4];
    // The domain's range is taken over as an expression already compiled, so the field's own range
    // text is not looked at here.
    f->range = static_cast<YyExpression>(dom->range);
    f->conversion = dom->convert;
    f->adjustment = dom->adjust;
    // This must come before the digits are replaced below. A classic field with 8 digits whose
    // domain has 5 before the point keeps a maximum length of 8, while its digits become 5.
    if (f->length_from_domain) f->max_length = dom->length;
    else if (classic) f->max_length = f->digits;
    if (!frm_is_text(f->domain_type)) {
        f->digits = dom->digits_before;
        f->digits_after = dom->digits_after;
        // A divisor or rounding given by the field itself wins; zero means that none was given and
        // lets the domain's value in.
        if (!f->divisor) f->divisor = dom->divide;
        if (!f->rounding) f->rounding = dom->rn_number;
    } else if (f->display_length_from_domain) {
        // For texts digits_after is not a number of decimals but the display width, from which
        // frm_link_variable starts.
        f->digits_after = dom->length;
    }
    // An output format that begins with 0 gives way to the domain's; any other one is kept. The
    // input format is always the domain's.
    if (f->output_format && f->output_format[0] == '0') f->output_format = attrs[2];
    f->input_format = attrs[3];
}

// A new variable under the field's name in the running object's symbol
// table: a long, a double or a text of the maximum length.
static VmValueCell *frm_new_variable(FieldRecord *f)
{
    HashTable *names = frm_object_names();
    if (!names) return nullptr;
    VmValueCell *v = _new_symbol(proces_header, __FILE__, __LINE__);
    if (!v) return nullptr;
    v->name = f->name;
    switch (f->domain_type) {
    case FLD_FLOAT:
    case FLD_DOUBLE:
        v->flags = SYM_DOUBLE;
        break;
    case FLD_STRING:
    case FLD_MBSTRING: {
        // A length of zero or less still gives one character. For a length of 10, 11 bytes are
        // allocated, ten are filled with blanks and data_end points just behind the tenth.
        int size = f->max_length > 0 ? f->max_length : 1;
        auto *data = static_cast<char *>(_id_malloc(size + 1));
        if (!data) return nullptr;
        std::memset(data, ' ', size_t(size));
        v->flags = SYM_STRING | SYM_FIXED;
        v->value.p.data = data;
        v->value.p.base = data;
        v->data_end = data + size;
        v->size = size;
        v->dims = 1;
        break;
    }
    default:
        v->flags = SYM_LONG;
        break;
    }
    // Once it is in the table, a later field of the same name finds this variable through
    // frm_variable and shares it instead of getting another.
    hash_link(names, v);
    return v;
}

// Links a field to its variable; false when the process was stopped.
static bool frm_link_variable(FieldRecord *f, bool report)
{
    // Three sources in order: a named variable of the program, a field of a table, and last a new
    // variable. Only the last is reported, since it means that the program does not know the name.
    VmValueCell *v = frm_variable(f->name);
    if (!v) v = file_field_link(proces_header, f->name, nullptr);
    if (!v) {
        v = frm_new_variable(f);
        if (report) frm_report(true, MR_UNK_FFLD, f->name);
    }
    f->variable = v;
    // The field is flagged when its variable is an array. The bit is added to the flags that
    // completion may have taken from the column.
    if (v && (v->flags & SYM_ARRAY)) f->flags |= 0x1;
    const uint8_t type = f->domain_type;
    // Types 1 to 12 and 14 are accepted. Type 0 arrives here when neither the dictionary, the file
    // nor the type letter gave one.
    if (type < 1 || type > 14 || type == 13) {
        mul_vsh_error(MR_UNK_TYPE, f->name, static_cast<unsigned long>(type));
        return false;
    }
    if ((type == FLD_ENUM || type == FLD_SET) && !f->domain) {
        mul_vsh_error("Bitset or Enum %s without domain.", f->name);
        return false;
    }
    // The starting width is the maximum length, or the display width for texts. A text variable
    // larger than the maximum length widens it: display width 20, maximum 10 and variable size 30
    // give 30. An enum grows to its longest text in the user's language, and a set always gets
    // 132.
    int width = f->max_length;
    if (frm_is_text(type)) {
        width = f->digits_after;
        if (v && f->max_length < v->size) width = v->size;
    }
    if (type == FLD_ENUM) {
        const DdEnumLanguage *l = get_enum_def(f->domain, user_info.language);
        if (l && l->longest > width) width = l->longest;
    } else if (type == FLD_SET) {
        width = 132;
    }
    f->display_width = int16_t(width);
    if (frm_is_text(type)) {
        // Room for the display width and a terminating zero, so width 20 takes 21 bytes; a width
        // of zero or less still gets the one byte for the zero. A failed allocation leaves the
        // pointer null and does not fail the link.
        f->previous_value.text = static_cast<char *>(_id_malloc(width + 1 > 1 ? width + 1 : 1));
        if (f->previous_value.text) f->previous_value.text[0] = 0;
    }
    return true;
}

// A null field counts as failed, just like a refused type. The report argument decides only
// whether a newly made variable is announced; errors about the type are raised either way.
int frm_link_field(FieldRecord *field, int report)
{
    return field && frm_link_variable(field, report != 0) ? 0 : -1;
}

// The expressions of a field read from the file.
static void frm_compile_field(FieldRecord *f)
{
    // The input condition is compiled even when it has no text. The other two expressions are left
    // untouched in that case, so a null there means that nothing was given.
    f->input_condition = frm_compile(f->input_condition_text);
    if (f->default_text && f->default_text[0]) f->default_expression = frm_compile(f->default_text);
    if (f->format_addition_text && f->format_addition_text[0])
        f->format_addition_expression = frm_compile(f->format_addition_text);
}

// A field hash of about one bucket per field.
static HashTable *frm_field_hash(int fields)
{
    static FieldRecord sample;
    // The number is made odd and kept between 31 and 4093: 10 fields give 31 buckets, 100 give 101
    // and 5000 give 4093.
    int buckets = fields < 31 ? 31 : (fields > 4093 ? 4093 : fields) | 1;
    return creat_hash_tbl(&sample, &sample.hash_link, &sample.name, buckets, HASH_KEY_POINTER | HASH_OWN_ALLOC,
                          [](size_t n) { return _id_malloc(long(n)); });
}

// The steps every layout takes for an ordinary field after its items.
static bool frm_finish_field(FormRecord *form, FieldRecord *f, int index, bool fast)
{
    frm_compile_field(f);
    if (form->field_hash) hash_link(form->field_hash, f);
    // The value from the file is kept whole in input_field2. In input_field a 2 or more also means
    // the end of the input sequence: 3 becomes 1 with the flag set, and 2 becomes 0 with the flag
    // set. frm_mark_search depends on this split.
    f->input_field2 = f->input_field;
    if (f->input_field >= 2) {
        f->record_flags |= FIELD_END_OF_SEQUENCE;
        f->input_field = uint8_t(f->input_field - 2);
    }
    if (f->element == 0) f->element = 1;
    // Relies on completion having looked up the column already.
    f->permission = f->column_dd ? 0 : 30;
    if (fast) {
        if (VmValueCell *n = frm_quick(97)) put_lval(n, get_lval(n) + 1);   // number.fields
        // The counter belongs to the process and not to the form, so the numbers run on from one
        // form to the next.
        f->uniq = ++proces_header->field_count;
    }
    if (!frm_link_variable(f, true)) return false;
    f->id = index + 1;
    f->tab = 0;
    return true;
}

// The array is allocated whole and zeroed at the first call and never grown, because the hash
// table and the form's field pointers point into it. Null means that there is no capacity, no
// memory, or an index beyond the capacity.
static FieldRecord *frm_field_slot(FormRecord *form, int index, int capacity)
{
    if (!form->fields) {
        if (capacity <= 0) return nullptr;
        form->fields = static_cast<FieldRecord *>(_id_calloc(capacity, long(sizeof(FieldRecord))));
        if (!form->fields) return nullptr;
        form->field_capacity = capacity;
        form->first_field = form->current_field = form->fields;
        form->fields[0].record_flags |= FIELD_FIRST;
    }
    return index < form->field_capacity ? &form->fields[index] : nullptr;
}

// The choice field: the form takes its display values and expressions.
static void frm_choice_field(FormRecord *form, const FieldHead &head, const unsigned char *data, int size, bool classic)
{
    // The choice field takes no place in the form's field array, so its items are parsed and
    // completed in a temporary record and the results copied out. If parsing fails, the variable
    // and position stay set, the other choice settings keep their values, and reading goes on with
    // the next record.
    FieldRecord scratch{};
    form->choice_variable = frm_variable("choice");
    form->choice_row = uint8_t(head.row);
    form->choice_column = uint8_t(head.column);
    if (frm_parse_items(classic ? &field_tbl : &field_tbl_fast, &scratch, data, size) != 0) return;
    frm_complete_field(&scratch, classic);
    form->choice_dorp = scratch.display_or_print;
    form->choice_cf = scratch.cf;
    form->choice_colour = scratch.colour;
    form->choice_width = uint8_t(scratch.max_length);
    form->choice_zoom_code = scratch.zoom_code;
    if (scratch.default_text && scratch.default_text[0]) form->choice_default = frm_compile(scratch.default_text);
    form->choice_message = scratch.message;
    form->choice_zoom_session = scratch.zoom_session;
}

// The field records of the classic and the fast layout up to the end of the
// file. 0, or -1 when a record is refused or the process was stopped.
static int frm_read_fields(Stream *s, FormRecord *form, const FormFileHeader &h, bool classic)
{
    const bool rtl = (locale.locale_flags & ZSS_LOCALE_RTL) != 0;
    int count = 0;
    bool warned = false;
    FieldHead head;
    std::vector<unsigned char> data;
    while (frm_read_field_head(s, &head)) {
        // Kinds other than 0 and 'x' are special items. No data part is read for them here, so the
        // stream already stands at the next head; the fast layout just passes over them.
        if (head.kind != 0 && head.kind != 'x') {
            if (classic) frm_special_item(form, &head, rtl);
            continue;
        }
        // The data part with the eight zero bytes the items may run into.
        data.assign(size_t(head.length) + 8, 0);
        // A data part shorter than its head announces refuses the form.
        if (sread_blok(data.data(), head.length, s) != head.length) return -1;
        if (head.kind == 'x') {
            frm_choice_field(form, head, data.data(), int(data.size()), classic);
            continue;
        }
        // The data has been read before the slot is asked for, so a surplus field can be dropped
        // with the stream still in step. Just one log line is written per form, however many
        // fields are dropped.
        FieldRecord *f = frm_field_slot(form, count, h.field_count);
        if (!f) {
            if (!warned) vsh_mesg("form (%s) holds more fields than its %d\n", form->name, h.field_count);
            warned = true;
            continue;
        }
        if (frm_parse_items(classic ? &field_tbl : &field_tbl_fast, f, data.data(), int(data.size())) != 0) return -1;
        frm_complete_field(f, classic);
        f->row = uint8_t(head.row);
        f->column = uint8_t(head.column);
        if (!frm_finish_field(form, f, count, !classic)) return -1;
        // Raised only after a field is finished, so the count is at once the index of the next
        // free slot and the number of complete fields.
        ++count;
    }
    return count;
}

// Here the records have no head: each is a two-byte length, high byte first, followed by its
// items. Bytes 0x01 0x2C announce 300 bytes. A missing length ends the loop with the fields read
// so far, whereas a record cut short refuses the form.
static int frm_read_sect_fields(Stream *s, FormRecord *form, FormFileHeader &h)
{
    int count = 0;
    std::vector<unsigned char> data;
    for (int i = 0; i < h.field_count; ++i) {
        unsigned char w[2];
        if (sread_blok(w, 2, s) != 2) break;
        int length = w[0] << 8 | w[1];
        data.assign(size_t(length), 0);
        if (sread_blok(data.data(), length, s) != length) return -1;
        FieldRecord *f = frm_field_slot(form, count, h.field_count);
        if (!f) break;
        if (frm_parse_items(&field_tbl_sect, f, data.data(), length) != 0) return -1;
        // The domain records have no key. They are consumed in order, one for each field that
        // names no domain itself, so skipping one would give every later field the wrong record.
        if (!f->domain_name[0] && h.domain_data) {
            // The next domain record: a signed length and its items.
            if (h.domain_size - h.domain_next < 2) return -1;
            const unsigned char *d = h.domain_data + h.domain_next;
            // Read as signed, so 0xFF 0xFE is -2 and is refused below.
            int dlen = int16_t(uint16_t(d[0] << 8 | d[1]));
            // The two length bytes count as well: in a section of 100 bytes with the next record
            // at 80, at most 18 bytes of items can follow, and a length of 20 is refused.
            if (dlen < 0 || dlen > h.domain_size - h.domain_next - 2) {
                vsh_mesg("domain record of length %d in (%s) outside its section\n", dlen, form->name);
                return -1;
            }
            if (frm_parse_items(&domain_tbl_sect, f, d + 2, dlen) != 0) return -1;
            h.domain_next += 2 + dlen;
        }
        // Completion has to wait until the domain record is parsed, as that may supply details it
        // works from.
        frm_complete_field(f, 0);
        if (!frm_finish_field(form, f, count, true)) return -1;
        ++count;
    }
    // Replaces the count that frm_finish_field raised field by field with the number from the
    // header.
    if (VmValueCell *n = frm_quick(97)) put_lval(n, h.field_count);   // number.fields
    h.domain_data = nullptr;
    return count;
}

// Returns false both when the file cannot be opened and when a field is refused. A form without
// any fields is still a success.
static bool frm_read_one(FormRecord *form, bool fast)
{
    char name[64];
    std::snprintf(name, sizeof name, "F_FORM:%s", form->name);
    FormFileHeader h;
    unsigned char *choices = nullptr;
    Stream *s;
    if (fast) {
        s = read_fast_frm_header(name, form, &h, 'f', form->form_type, nullptr);
    } else {
        form->layout = FORM_LAYOUT_CLASSIC;
        s = read_frm_header(name, form, &h, 'f', form->form_type, &choices, form->flags & FORM_FIRST);
    }
    if (!s) return false;
    // Created before the fields are read, because frm_finish_field enters each one as soon as it
    // is parsed.
    form->field_hash = frm_field_hash(h.field_count);
    if (form->layout != FORM_LAYOUT_SECTIONED) {
        // A header with 24 rows and 80 columns gives height 23 and width 79. A sectioned form
        // keeps the height and width it has at this point.
        form->height = int16_t(h.rows - 1);
        form->width = int16_t(h.columns - 1);
    }
    form->row = int16_t(h.row);
    form->column = int16_t(h.column);
    if (!fast) {
        if (choices && h.choice_list > 1) set_choice_mask(choices, h.choice_list - 1, form->choice_mask);
        for (int i = 0; i < form->option_count; ++i) {
            // The options are added to the mask already set from the file. Option 13 sets bit 5 of
            // byte 1, that is 0x20; numbers outside the mask are ignored.
            int n = form->option_list[i];
            if (n >= 0 && n < CHO_MASK_BITS) form->choice_mask[n / 8] |= uint8_t(1u << (n % 8));
        }
    }
    int count = form->layout == FORM_LAYOUT_SECTIONED ? frm_read_sect_fields(s, form, h)
                                                      : frm_read_fields(s, form, h, !fast);
    // Closed before the result is looked at, so that a refused form does not leave its stream
    // open.
    sclose(s);
    if (count < 0) {
        // A form read only in part is no form: none of its fields can be
        // made current or edited (their records stay with the process's
        // memory until it ends).
        form->first_field = form->current_field = nullptr;
        form->fields = nullptr;
        form->field_capacity = 0;
        form->field_hash = nullptr;
        form->loaded = 0;
        return false;
    }
    if (count > 0) {
        // This flag is one of the two marks at which frm_mark_search stops walking the list.
        form->fields[count - 1].record_flags |= FIELD_LAST;
        frm_build_field_list(form, count);
    }
    return true;
}

// Marks the search field: the last field, up to the end of the sequence,
// that is a column of the main table's first index and an input field.
static void frm_mark_search(FormRecord *form)
{
    if (!proces_header || !proces_header->main_table[0] || !form->first_field) return;
    DdTable *t = ddtable(proces_header->main_table);
    // The parts end with a null entry. They are compared with the field's column by pointer, not
    // by name.
    DdColumn **parts = t ? search_key_parts(t, 1) : nullptr;
    if (!parts) return;
    FieldRecord *last = nullptr;
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        if (f->input_field == 1 && f->column_dd)
            for (DdColumn **p = parts; *p; ++p)
                if (*p == f->column_dd) last = f;
        // Tested after the field itself has been considered, so the one that ends the sequence can
        // still be chosen. If A and B are both index columns and B ends the sequence, B is marked
        // and a following C is not looked at.
        if (f->record_flags & (FIELD_END_OF_SEQUENCE | FIELD_LAST)) break;
    }
    if (last) last->search |= 0x1;
}

// All or nothing: the first form that fails ends the loop and the result is 0, even if earlier
// forms were read. A process without forms fails too.
int frm_read_forms(int fast)
{
    int count = 0, n = 0;
    FormRecord *forms = frm_forms(proces_header, &n);
    bool failed = n == 0;
    for (int k = 0; k < n && !failed; ++k) {
        // Fast forms are taken from first to last, the others from last to first. With three
        // classic forms record 2 is read first and gets sequence 1, and record 0 gets sequence 3.
        FormRecord *form = &forms[fast ? k : n - 1 - k];
        if (!frm_read_one(form, fast != 0)) {
            frm_report(true, MR_E_RD_FRM, form->name);
            failed = true;
            break;
        }
        ++count;
        frm_mark_search(form);
        form->sequence = uint8_t(count);
    }
    if (failed) count = 0;
    // Set on failure too, so the program then sees 0 forms and not an earlier count.
    nput_lval("number.forms", count);
    return count;
}

int fgl_read_form(int)
{
    // The program receives 0 when at least one form was read and -1 otherwise. The C++ return
    // value is always 1 and says nothing about success.
    vm_result_long(frm_read_forms(0) > 0 ? 0 : -1);
    return 1;
}

int fgl_read_fast_form(int)
{
    // The same result convention as fgl_read_form, but through the fast header reader and in
    // forward order.
    vm_result_long(frm_read_forms(1) > 0 ? 0 : -1);
    return 1;
}
