// Form and field attribute built-ins (see frm_attr.h): the transfers of
// get.attrs and put.attrs over the classic field list, the attribute codes,
// change.form.field over the layout's field list, and the copy and the
// delete of a field in the list of a fast or sectioned form.
#include "mir/mir/frm_attr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/loader.h"
#include "mir/mir/frm_ctrl.h"
#include "mir/mir/prtable.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// Texts a program hands to a record are read up to this many bytes.
constexpr int FRM_ATTR_TEXT_MAX = 8192;
// Longest field name copy.form.field takes.
constexpr size_t FRM_ATTR_NAME_MAX = 255;

// Predefined variables by number.
constexpr int Q_PREVIOUS = 48;   // attr.previous$

// Gives 0 while no process header is set, so the error messages below can still be sent.
int attr_pid() { return proces_header ? proces_header->pid : 0; }

// Slot 0 is refused because predefined variables are numbered from 1. The slot itself may be null
// too, so callers test the result before using it.
VmValueCell *attr_quick(int n)
{
    return proces_header && n > 0 && n < VM_QUICK_SLOTS ? proces_header->quick[n] : nullptr;
}

// An argument that was not passed reads as 0. iput.fld.attr called with just code 10 therefore
// sets the field's tab to 0.
int32_t attr_arg_long(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }

// An argument's text, cut to max bytes.
std::string attr_arg_text(int argc, int k, int max)
{
    if (argc < k) return {};
    // One byte more than max and filled with zeros, so the text built from the buffer has room for
    // its terminator at the full length.
    std::vector<char> buffer(size_t(max) + 1, 0);
    _get_sval(vm_arg(k), buffer.data(), max + 1, 2);
    return buffer.data();
}

bool attr_is_text(const VmValueCell *c) { return c && (c->flags & SYM_STRING); }

bool attr_text_type(uint8_t type) { return type == FLD_STRING || type == FLD_MBSTRING; }

// Anything but the sectioned layout gets the fast table. The caller, change_form_field, has
// already refused the other layouts.
const ItemList *attr_field_items(const FormRecord *form)
{
    return form->layout == FORM_LAYOUT_SECTIONED ? &field_tbl_sect : &field_tbl_fast;
}

// A new text in memory of the process (the shared empty text for "").
const char *attr_save(const std::string &text) { return text.empty() ? vm_empty_name : _id_strsave(text.c_str()); }

// ------------------------------------------------------------------ members

unsigned char *member_of(void *record, const ItemEntry &e) { return static_cast<unsigned char *>(record) + e.offset; }

// The record is handled as raw bytes plus the entry's offset, so the pointer is copied out rather
// than read through a typed member. A null pointer gives an empty text, which lets callers compare
// and copy without a test.
const char *member_text(const void *record, const ItemEntry &e)
{
    const char *t;
    std::memcpy(&t, static_cast<const unsigned char *>(record) + e.offset, sizeof t);
    return t ? t : "";
}

// Stores the pointer alone and copies no text. What is passed must live as long as the record,
// which is why callers hand in the result of attr_save.
void set_member_text(void *record, const ItemEntry &e, const char *text)
{
    std::memcpy(member_of(record, e), &text, sizeof text);
}

// An inline text cut to its member.
void set_member_inline(void *record, const ItemEntry &e, const std::string &text)
{
    // With size 0 there is no byte for the terminator, and size - 1 would turn into a huge length
    // in the copy below.
    if (e.size == 0) return;
    unsigned char *m = member_of(record, e);
    // Clearing the whole member removes the tail of a longer old text and supplies the terminator.
    // A member of 15 bytes keeps at most 14 bytes of text.
    std::memset(m, 0, e.size);
    std::memcpy(m, text.data(), std::min(text.size(), size_t(e.size - 1)));
}

// An integer member at its width (types 4, 5, 7, 8 and 9).
void set_member_int(void *record, const ItemEntry &e, int32_t v)
{
    unsigned char *m = member_of(record, e);
    // The value is cut to the member's width without a range check: 300 written to a type 4 member
    // is stored as 44.
    switch (e.type) {
    case 4:
    case 8: m[0] = uint8_t(v); break;
    case 5: {
        int16_t s = int16_t(v);
        std::memcpy(m, &s, 2);
        break;
    }
    default: std::memcpy(m, &v, 4); break;
    }
}

void member_to_var(const ItemEntry &e, const void *record, VmValueCell *var)
{
    const auto *m = static_cast<const unsigned char *>(record) + e.offset;
    switch (e.type) {
    case 1: put_sval(var, member_text(record, e), -1); break;
    case 2:
        // The length is bounded by the member size, so an inline text that fills its member
        // without a terminator is not read past its end.
        put_sval(var, reinterpret_cast<const char *>(m), int(strnlen(reinterpret_cast<const char *>(m), e.size)));
        break;
    // Type 3 is a single character. A zero byte becomes an empty text instead of a text of one
    // zero character.
    case 3: put_sval(var, reinterpret_cast<const char *>(m), m[0] ? 1 : 0); break;
    case 4:
    case 8: put_lval(var, m[0]); break;
    case 5: {
        int16_t v;
        std::memcpy(&v, m, 2);
        put_lval(var, v);
        break;
    }
    case 6: {
        double d;
        std::memcpy(&d, m, 8);
        put_dval(var, d);
        break;
    }
    default: {
        int32_t v;
        std::memcpy(&v, m, 4);
        put_lval(var, v);
        break;
    }
    }
}

std::string var_text(VmValueCell *var)
{
    // The result ends at the first zero byte and holds at most FRM_ATTR_TEXT_MAX bytes; a longer
    // value of the variable is cut.
    std::vector<char> buffer(FRM_ATTR_TEXT_MAX + 1, 0);
    _get_sval(var, buffer.data(), int(buffer.size()), 2);
    return buffer.data();
}

// put.attrs: one variable into the stored record. A changed text gets a
// copy of its own: the present text may be the shared empty text, a text of
// the dictionary's domain or one a copied field shares.
void var_to_member(const ItemEntry &e, VmValueCell *var, FieldRecord *field)
{
    switch (e.type) {
    case 1: {
        std::string t = var_text(var);
        // An unchanged text keeps its pointer, so repeated put.attrs calls do not take new process
        // memory for it each time.
        if (t != member_text(field, e)) set_member_text(field, e, attr_save(t));
        break;
    }
    case 2: set_member_inline(field, e, var_text(var)); break;
    // An empty text yields the zero character here, so emptying the variable clears the member.
    case 3: member_of(field, e)[0] = uint8_t(var_text(var)[0]); break;
    // These two integer types, with the text types above, are what put.attrs writes back. Members
    // of type 6 to 9 keep their value even when their entry is marked for the transfer.
    case 4:
    case 5: set_member_int(field, e, get_lval(var)); break;
    default: break;
    }
}

}  // namespace

// ------------------------------------------------------------------ attribute codes

int frm_get_field_attr(int code, const char **text)
{
    // The form getter has a static buffer of its own, so a text fetched here survives a call of
    // frm_get_form_attr and is lost at the next call of this function.
    static std::string out;
    out.clear();
    *text = "";
    FormRecord *form = frm_current_form();
    FieldRecord *f = form ? form->current_field : nullptr;
    if (!f) return -1;
    // Copies the text into the static buffer and returns 0, so an integer built-in called with a
    // text code gives 0. A null text in the record comes out as an empty one.
    auto give = [&](const char *t) {
        out = t ? t : "";
        *text = out.c_str();
        return 0;
    };
    switch (code) {
    case 1: return f->domain_type;
    case 2: return f->flags;
    case 3: return f->mandatory;
    case 4: return f->row;
    case 5: return f->column;
    case 6: return f->display_width;
    case 7: return f->rounding;
    // The letter l has different codes in the two attributes: 1 for left adjustment here, but 2
    // for the conversion in the next case. Any other letter gives 0.
    case 8: return f->adjustment == 'l' ? 1 : f->adjustment == 'r' ? 2 : 0;
    case 9: return f->conversion == 'l' ? 2 : f->conversion == 'u' ? 1 : 0;
    case 10: return f->tab;
    case 11: return f->id;
    // Read as a signed byte, so a stored 255 is returned as -1.
    case 12: return int8_t(f->zoom_code);
    case 100: return give(f->description);
    case 101: {
        char name[64] = "";
        if (f->domain) dddomainname_from_domain(f->domain, name);
        return give(name);
    }
    case 102: return give(f->output_format);
    case 103: return give(f->zoom_session);
    case 104: return give(f->legal);
    case 105: return give(f->illegal);
    case 106: return give(f->message);
    default:
        ds_send_message(attr_pid(), DS_MSG_ERROR, "get_field_attr: bad attribute type (%d)\r\n", code);
        return -1;
    }
}

// Works like frm_get_field_attr, but needs just a current form; a form without a current field is
// accepted.
int frm_get_form_attr(int code, const char **text)
{
    static std::string out;
    out.clear();
    *text = "";
    FormRecord *form = frm_current_form();
    if (!form) return -1;
    auto give = [&](const char *t) {
        out = t ? t : "";
        *text = out.c_str();
        return 0;
    };
    switch (code) {
    case 1: return form->occurrences;
    case 2: return form->step;
    case 3: return form->horizontal;
    case 100: return give(form->description);
    case 101: return give(form->choice_zoom_session);
    case 102: return give(form->choice_message);
    default:
        ds_send_message(attr_pid(), DS_MSG_ERROR, "get_frm_attr: bad attribute type\r\n");
        return -1;
    }
}

int frm_put_field_attr(int code, int value)
{
    FieldRecord *f = frm_current_field();
    if (!frm_current_form() || !f) return -1;
    // Codes 13 and 14 can be written but have no counterpart in frm_get_field_attr; code 10 is the
    // one code both functions share.
    switch (code) {
    // Cut to one byte, so 256 stores 0. The search member in the next case takes the value as it
    // is.
    case 10: f->tab = uint8_t(value); return 0;
    case 13: f->search = value; return 0;
    case 14: f->permission = uint8_t(value); return 0;
    default:
        ds_send_message(attr_pid(), DS_MSG_ERROR, "put_field_attr: bad attribute type (%d)\r\n", code);
        return -1;
    }
}

int frm_put_form_attr(int code, int value)
{
    FormRecord *form = frm_current_form();
    if (!form) return -1;
    switch (code) {
    case 1: form->occurrences = uint8_t(value); return 0;
    case 2: form->step = uint8_t(value); return 0;
    case 3: form->horizontal = uint8_t(value); return 0;
    default:
        ds_send_message(attr_pid(), DS_MSG_ERROR, "put_frm_attr: bad attribute type (%d)\r\n", code);
        return -1;
    }
}

// ------------------------------------------------------------------ change.form.field

namespace {

// attr.previous$: the field's previous value by its domain type.
void change_previous(FieldRecord *f, VmValueCell *var, VmValueCell *value)
{
    // The domain type decides which member of previous_value is written. Float and double both use
    // d, the two string types use the text buffer, and every other type uses l. The program's
    // variable is set to the same value as the record.
    switch (f->domain_type) {
    case FLD_FLOAT:
    case FLD_DOUBLE: {
        double d = get_dval(value);
        f->previous_value.d = d;
        put_dval(var, d);
        break;
    }
    case FLD_STRING:
    case FLD_MBSTRING: {
        std::string t = var_text(value);
        // The buffer holds display width plus one bytes.
        size_t room = f->display_width > 0 ? size_t(f->display_width) : 0;
        // With a display width of 10, a text of 14 bytes is cut to 10, which with its terminator
        // fills the 11 bytes of the buffer exactly.
        if (t.size() > room) t.resize(room);
        // The extra byte copies the terminator. A field without a buffer skips this step, and then
        // just the variable changes.
        if (f->previous_value.text) std::memcpy(f->previous_value.text, t.c_str(), t.size() + 1);
        put_sval(var, t.c_str(), int(t.size()));
        break;
    }
    default: {
        int32_t l = get_lval(value);
        f->previous_value.l = l;
        put_lval(var, l);
        break;
    }
    }
}

const ItemEntry *entry_of_variable(const ItemList *list, int number)
{
    for (int i = 0; i < list->count; ++i)
        if (item_variable_number(&list->entries[i]) == number) return &list->entries[i];
    return nullptr;
}

void change_member(FormRecord *form, FieldRecord *f, int number, VmValueCell *var, VmValueCell *value)
{
    const ItemList *list = attr_field_items(form);
    // For the sectioned layout the entries of attr.conv and attr.adju are looked up in the domain
    // table, so the list is exchanged before the search.
    if (form->layout == FORM_LAYOUT_SECTIONED) {
        const char *name = quick_access_name(number);
        if (name && (std::strcmp(name, "attr.conv") == 0 || std::strcmp(name, "attr.adju") == 0))
            list = &domain_tbl_sect;
    }
    const ItemEntry *e = entry_of_variable(list, number);
    // A predefined variable without an entry in the list is skipped silently; change.form.field
    // goes on with the next pair and can still return 0.
    if (!e) return;
    // Types 6 and 8 belong neither to this group nor to the text cases below, so such a member
    // keeps its value whatever the argument holds.
    const bool integer_member = e->type == 4 || e->type == 5 || e->type == 7 || e->type == 9;
    // A text given for an integer member does not enter this branch but is converted by get_lval
    // further down. A number given for a text member changes nothing.
    if (attr_is_text(value) && !integer_member) {
        std::string t = var_text(value);
        switch (e->type) {
        case 2: set_member_inline(f, *e, t); break;
        case 3:
            member_of(f, *e)[0] = uint8_t(t[0]);
            put_sval(var, t.c_str(), int(t.size()));
            break;
        case 1:
            // A new text is stored at each call, without the comparison var_to_member makes. The
            // old one is neither overwritten nor released, since another record may share it.
            set_member_text(f, *e, attr_save(t));
            put_sval(var, t.c_str(), int(t.size()));
            break;
        default: break;
        }
        return;
    }
    if (!integer_member) return;
    int32_t v = get_lval(value);
    set_member_int(f, *e, v);
    put_lval(var, v);
}

// Takes pairs of a predefined variable and its new value and applies them from left to right to
// the current field. Each pair takes effect at once, so when a later pair fails the earlier
// changes stay.
int change_form_field(int argc)
{
    FormRecord *form = frm_current_form();
    FieldRecord *f = form ? form->current_field : nullptr;
    if (!f) return FRM_ATTR_NO_FIELD;
    // Checked before the arguments: a classic form or a menu takes no
    // change at all.
    if (form->layout != FORM_LAYOUT_FAST && form->layout != FORM_LAYOUT_SECTIONED) return FRM_ATTR_WRONG_LAYOUT;
    if (argc < 2 || argc % 2 != 0) return FRM_ATTR_ODD_ARGUMENTS;
    // With four arguments k takes 1 and 3, so arguments 1 and 3 are the variables and 2 and 4
    // their values. The even count tested above guarantees that k + 1 exists.
    for (int k = 1; k < argc; k += 2) {
        VmValueCell *var = vm_arg(k), *value = vm_arg(k + 1);
        int number = get_qid(var);
        if (number <= 0) return FRM_ATTR_NOT_PREDEFINED;
        // attr.previous$ is handled apart because the way it is stored depends on the field's
        // domain type and not on a table entry.
        if (number == Q_PREVIOUS) change_previous(f, var, value);
        else change_member(form, f, number, var, value);
    }
    return 0;
}

// ------------------------------------------------------------------ copy and delete

FieldRecord *field_by_uniq(FormRecord *form, int uniq)
{
    // Searches the current form's list alone, so a field of another form or one already taken out
    // of the list is not found.
    for (FieldRecord *f = form->first_field; f; f = f->next)
        if (f->uniq == uniq) return f;
    return nullptr;
}

// New names go into the symbol table of the running object when it has one, otherwise into the
// processor's. variable_by_name searches both, the object's table first, so a name there hides the
// same name in the other.
HashTable *object_names()
{
    if (_cpu.object && _cpu.object->symbol_hash) return _cpu.object->symbol_hash;
    return _cpu.symbol_hash;
}

VmValueCell *variable_by_name(const char *name)
{
    VmValueCell *v = nullptr;
    if (_cpu.object && _cpu.object->symbol_hash) v = search_name(_cpu.object->symbol_hash, name);
    if (!v && _cpu.symbol_hash) v = search_name(_cpu.symbol_hash, name);
    return v;
}

// A new variable named name with the kind, size and dimensions of source
// and a copy of its value, in the running object's symbol table.
VmValueCell *clone_variable(const char *name, VmValueCell *source)
{
    HashTable *names = object_names();
    if (!names || !source) return nullptr;
    // Strings and arrays keep their data in a separate block, while other scalars hold the value
    // in the cell itself. The two kinds are therefore built differently below.
    const bool indirect = source->flags & (SYM_STRING | SYM_ARRAY);
    const int32_t *pairs = (source->flags & SYM_ARRAY) ? vm_dims_pairs(source) : nullptr;
    // An array without a usable descriptor is refused before the symbol is made, so nothing has
    // been allocated or linked yet.
    if ((source->flags & SYM_ARRAY) && (!pairs || source->dims <= 0)) return nullptr;
    VmValueCell *v = _new_symbol(proces_header, __FILE__, __LINE__);
    if (!v) return nullptr;
    // The cell keeps this pointer, so the name must live as long as the symbol. copy_form_field
    // passes copy->name, which attr_save provided.
    v->name = name;
    if (!indirect) {
        // A scalar, linked or not, becomes a plain one holding its value.
        if ((source->flags & SYM_KIND) == SYM_DOUBLE) {
            v->flags = SYM_DOUBLE;
            v->value.d = get_dval(source);
        } else {
            v->flags = SYM_LONG;
            v->value.l = get_lval(source);
        }
        hash_link(names, v);
        return v;
    }
    const int32_t bytes = std::max<int32_t>(sym_size(source), 0);
    // Each dimension takes two 32-bit numbers, 8 bytes. Two dimensions and 40 bytes of data give a
    // descriptor of 16 bytes and a block of 57, the last byte being a spare zero.
    const long descriptor = pairs ? long(source->dims) * 8 : 0;
    auto *block = static_cast<char *>(_id_malloc(descriptor + bytes + 1));
    if (!block) return nullptr;
    std::memset(block, 0, size_t(descriptor + bytes + 1));
    if (pairs) std::memcpy(block, pairs, size_t(descriptor));
    char *data = block + descriptor;
    if (bytes > 0 && source->value.p.data) std::memcpy(data, source->value.p.data, size_t(bytes));
    // Just the kind, array and string-form flags are taken over; whatever else is set on the
    // source does not pass to the clone.
    v->flags = (source->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY)) |
               (source->flags & (SYM_FIXED | SYM_NOT_FIXED | SYM_ZSS_STRING));
    v->dims = pairs ? source->dims : 1;
    v->size = source->size;
    v->value.p.data = data;
    v->value.p.base = data;
    // Points just behind the data, at the spare zero byte. The data starts right after the
    // descriptor, so value.p.data is not the start of the block for an array.
    v->data_end = data + bytes;
    hash_link(names, v);
    return v;
}

// Copies the record, then gives it its name, domain, variable, list marks and previous-value
// buffer, and links it into the list last. Both fields are looked up before anything is allocated,
// so an unknown number leaves the form unchanged.
int copy_form_field(int source_uniq, int after_uniq, const char *name, const char *domain)
{
    FormRecord *form = frm_current_form();
    if (!form || !form->first_field) return FRM_ATTR_NO_FIELD;
    if (form->layout != FORM_LAYOUT_FAST && form->layout != FORM_LAYOUT_SECTIONED) return FRM_ATTR_WRONG_LAYOUT;
    FieldRecord *source = field_by_uniq(form, source_uniq);
    if (!source) return FRM_ATTR_FIELD_NOT_FOUND;
    FieldRecord *after = field_by_uniq(form, after_uniq);
    if (!after) return FRM_ATTR_AFTER_NOT_FOUND;

    FieldRecord *copy = frm_copy_field(form, source);
    if (!copy) return FRM_ATTR_NO_FIELD;
    std::string new_name(name ? name : "");
    if (new_name.size() > FRM_ATTR_NAME_MAX) new_name.resize(FRM_ATTR_NAME_MAX);
    copy->name = attr_save(new_name);
    copy->next = copy->previous = nullptr;
    // A ring of one to begin with; the copy joins the source's ring at the end when both have the
    // same name.
    copy->copy_ring = copy;
    if (domain && form->layout == FORM_LAYOUT_SECTIONED) {
        std::memset(copy->domain_name, 0, sizeof copy->domain_name);
        std::memcpy(copy->domain_name, domain, std::min(std::strlen(domain), sizeof copy->domain_name - 1));
        // Has to follow the change of domain_name, since the domain is looked up in the dictionary
        // by that name.
        frm_complete_field(copy, 0);
    }
    copy->copy_flag = new_name == source->name ? 1 : 0;
    if (form->field_hash) hash_link(form->field_hash, copy);

    VmValueCell *source_variable = source->variable;
    // With a domain the variable is linked as in form reading, which can make one to suit the new
    // type. Without one, the variable of the new name is used or, when there is none, a clone of
    // the source's variable is made.
    if (domain) {
        frm_link_field(copy, 0);
    } else {
        VmValueCell *v = variable_by_name(copy->name);
        if (!v) v = clone_variable(copy->name, source_variable);
        copy->variable = v;
    }
    if (copy->variable && (copy->variable->flags & SYM_ARRAY)) copy->flags |= 0x1;

    // The list marks: the copy is never the first field and is the last
    // only when it goes behind the last one (a copy of the last field
    // placed elsewhere would otherwise end every walk early).
    copy->record_flags &= uint8_t(~(FIELD_FIRST | FIELD_LAST));
    // The copy will stand directly behind this field, so the end marks move on to it. Copying
    // behind B in the list A, B, where B has both marks, leaves them on the copy alone.
    if (after->record_flags & FIELD_END_OF_SEQUENCE) {
        after->record_flags &= uint8_t(~FIELD_END_OF_SEQUENCE);
        copy->record_flags |= FIELD_END_OF_SEQUENCE;
    }
    if (after->record_flags & FIELD_LAST) {
        after->record_flags &= uint8_t(~FIELD_LAST);
        copy->record_flags |= FIELD_LAST;
    }

    if (attr_text_type(copy->domain_type)) {
        VmValueCell *v = copy->variable;
        int32_t size = v ? v->size : 0;
        int width = copy->digits_after;
        // The width is the digits after the point unless the variable is longer than max_length.
        // With size 30 and max_length 20 it is 30; with size 30, max_length 30 and 12 digits it is
        // 12, while the buffer has 31 bytes in both cases.
        if (copy->max_length < size) width = size;
        copy->display_width = int16_t(width);
        // Room for the display width even when the digits after the point
        // exceed the variable's size.
        int32_t room = std::max<int32_t>(size, width > 0 ? width : 0) + 1;
        auto *buffer = static_cast<char *>(_id_malloc(room));
        if (buffer) {
            const char *old = source->previous_value.text ? source->previous_value.text : "";
            // At most width bytes are taken from the source's previous value. The buffer has at
            // least width + 1, so the terminator below fits.
            size_t n = strnlen(old, size_t(width > 0 ? width : 0));
            std::memcpy(buffer, old, n);
            buffer[n] = 0;
        }
        // Set even when no memory was obtained: the copy must not keep the source's buffer, and
        // change_previous skips a null one.
        copy->previous_value.text = buffer;
    }

    frm_insert_after(after, copy);
    if (copy->copy_flag == 1) frm_join_copy_ring(source, copy);
    frm_renumber(proces_header);
    // Read after the renumbering, which may also have changed the numbers of other fields. A
    // program must not go on using numbers it fetched before the copy.
    return copy->uniq;
}

int delete_form_field(int uniq)
{
    FormRecord *form = frm_current_form();
    if (!form || !form->first_field) return FRM_ATTR_NO_FIELD;
    if (form->layout != FORM_LAYOUT_FAST && form->layout != FORM_LAYOUT_SECTIONED) return FRM_ATTR_WRONG_LAYOUT;
    FieldRecord *f = field_by_uniq(form, uniq);
    if (!f) return FRM_ATTR_FIELD_NOT_FOUND;
    // The neighbours are noted before the field is unlinked, because the marks have to pass to
    // them afterwards.
    FieldRecord *next = f->next, *previous = f->previous;
    frm_remove_field(f);
    if (form->first_field == f) {
        // The only field leaves the form without fields.
        form->first_field = next;
        // Deleting A from the list A, B makes B the first field and gives it the mark.
        if (next && (f->record_flags & FIELD_FIRST)) next->record_flags |= FIELD_FIRST;
    } else if (previous && (f->record_flags & FIELD_LAST)) {
        previous->record_flags |= FIELD_LAST;
    }
    if (!form->first_field) form->current_field = nullptr;
    if (form->field_hash) hash_unlink(form->field_hash, f);
    // Out of its copy ring too: a lookup by name must not lead from a
    // remaining copy to the deleted record.
    FieldRecord *before = f;
    while (before->copy_ring && before->copy_ring != f) before = before->copy_ring;
    // The walk has stopped at the record that points to f. In a ring S, f, T that is S, which is
    // then linked to T; a field alone in its ring fails the first test and needs no change.
    if (before != f && before->copy_ring == f) {
        before->copy_ring = f->copy_ring;
        f->copy_ring = f;
    }
    // The record stays in memory because other places may still point to it, such as a saved
    // status in form.control. The navigation there tests this flag before making a field current.
    f->record_flags |= FIELD_DELETED;
    frm_renumber(proces_header);
    return 0;
}

}  // namespace

int frm_copy_form_field(int source_uniq, int after_uniq, const char *name, const char *domain)
{
    return copy_form_field(source_uniq, after_uniq, name, domain);
}

int frm_delete_form_field(int uniq) { return delete_form_field(uniq); }

// ------------------------------------------------------------------ built-ins

namespace {

int attr_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

int attr_string(const char *text)
{
    s_assign_top(text ? text : "", -1);
    return 1;
}

}  // namespace

// Copies each member marked ITEM_G from the current field into its predefined variable. The
// classic list is used whatever the form's layout, and entries whose variable does not exist are
// passed over.
int fgl_get_attrs(int)
{
    FormRecord *form = frm_current_form();
    FieldRecord *f = form ? form->current_field : nullptr;
    if (!f) return attr_long(-1);
    for (int i = 0; i < field_tbl.count; ++i) {
        const ItemEntry &e = field_tbl.entries[i];
        if (!(e.flags & ITEM_G)) continue;
        if (VmValueCell *var = attr_quick(item_variable_number(&e))) member_to_var(e, f, var);
    }
    return attr_long(0);
}

// The way back from get.attrs, over the same list but for entries marked ITEM_A, so a member can
// be readable without being writable.
int fgl_put_attrs(int)
{
    FormRecord *form = frm_current_form();
    FieldRecord *f = form ? form->current_field : nullptr;
    if (!f) return attr_long(-1);
    for (int i = 0; i < field_tbl.count; ++i) {
        const ItemEntry &e = field_tbl.entries[i];
        if (!(e.flags & ITEM_A)) continue;
        if (VmValueCell *var = attr_quick(item_variable_number(&e))) var_to_member(e, var, f);
    }
    return attr_long(0);
}

int fgl_iget_fld_attr(int argc)
{
    const char *text;
    return attr_long(frm_get_field_attr(attr_arg_long(argc, 1), &text));
}

// The result code is dropped: a failure, an unknown code and an integer code all give the program
// an empty text.
int fgl_sget_fld_attr(int argc)
{
    const char *text;
    frm_get_field_attr(attr_arg_long(argc, 1), &text);
    return attr_string(text);
}

int fgl_iget_frm_attr(int argc)
{
    const char *text;
    return attr_long(frm_get_form_attr(attr_arg_long(argc, 1), &text));
}

int fgl_sget_frm_attr(int argc)
{
    const char *text;
    frm_get_form_attr(attr_arg_long(argc, 1), &text);
    return attr_string(text);
}

int fgl_iput_fld_attr(int argc)
{
    return attr_long(frm_put_field_attr(attr_arg_long(argc, 1), attr_arg_long(argc, 2)));
}

// Kept for old programs: it never changed anything.
int fgl_sput_fld_attr(int) { return 5; }

int fgl_iput_frm_attr(int argc)
{
    return attr_long(frm_put_form_attr(attr_arg_long(argc, 1), attr_arg_long(argc, 2)));
}

int fgl_change_form_field(int argc) { return attr_long(change_form_field(argc)); }

int fgl_copy_form_field(int argc)
{
    if (argc < 3) return attr_long(FRM_ATTR_ODD_ARGUMENTS);
    std::string name = attr_arg_text(argc, 3, int(FRM_ATTR_NAME_MAX));
    // A missing fourth argument is passed on as null and differs from an empty one. An empty
    // domain still counts as given and takes the frm_link_field path.
    std::string domain = argc >= 4 ? attr_arg_text(argc, 4, FIELD_DOMAIN_NAME_SIZE - 1) : std::string();
    return attr_long(copy_form_field(attr_arg_long(argc, 1), attr_arg_long(argc, 2), name.c_str(),
                                     argc >= 4 ? domain.c_str() : nullptr));
}

int fgl_delete_form_field(int argc) { return attr_long(delete_form_field(attr_arg_long(argc, 1))); }
