// Form and field records: the field lists of a form, the lookups by name,
// the transfers between records and the attribute variables, copies of
// fields, and the form records a session starts with (see ds_form.h).
//
// The transfers are driven by the item lists only: which member reaches
// which variable, in which direction, is decided by each entry's flags and
// variable. A predefined variable the process does not have is skipped.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

// ------------------------------------------------------------------ lists

void frm_build_field_list(FormRecord *form, int count)
{
    // The fields must lie in one array of at least count records. first_field is not set here.
    if (!form || !form->fields || count <= 0) return;
    FieldRecord *f = form->fields;
    for (int i = 0; i < count; ++i) {
        f[i].next = i + 1 < count ? &f[i + 1] : nullptr;
        f[i].previous = i > 0 ? &f[i - 1] : nullptr;
        // Each field begins as a ring of one, pointing at itself, which is the state
        // frm_join_copy_ring extends.
        f[i].copy_ring = &f[i];
        f[i].copy_flag = 0;
    }
}

FieldRecord *frm_next_in_list(FieldRecord *field)
{
    if (!field) return nullptr;
    // A field on tab 0 steps through the whole list, while one on another tab sees only fields of
    // its own tab. With tabs 1, 2, 0, 1 the first field is followed by the fourth.
    uint8_t tab = field_tab_number(field);
    FieldRecord *n = field->next;
    if (tab == 0) return n;
    while (n && field_tab_number(n) != tab) n = n->next;
    return n;
}

FieldRecord *frm_prev_in_list(FieldRecord *field)
{
    if (!field) return nullptr;
    uint8_t tab = field_tab_number(field);
    FieldRecord *n = field->previous;
    if (tab == 0) return n;
    while (n && field_tab_number(n) != tab) n = n->previous;
    return n;
}

void frm_insert_after(FieldRecord *after, FieldRecord *field)
{
    if (!after || !field) return;
    field->previous = after;
    // after->next has to be read here, before the last line overwrites it. The form's first_field
    // and the copy rings are not touched.
    field->next = after->next;
    if (after->next) after->next->previous = field;
    after->next = field;
}

void frm_remove_field(FieldRecord *field)
{
    if (!field) return;
    // Only the neighbours change. The removed field keeps its own links, and first_field is not
    // adjusted, so a caller that removes the first field has to move it.
    if (field->previous) field->previous->next = field->next;
    if (field->next) field->next->previous = field->previous;
}

void frm_join_copy_ring(FieldRecord *source, FieldRecord *copy)
{
    if (!source || !copy) return;
    // Finds the member that points back at source and puts the copy between the two: A, B becomes
    // A, B, C and then A again. Whatever ring the copy was in before is overwritten.
    FieldRecord *last = source;
    while (last->copy_ring && last->copy_ring != source) last = last->copy_ring;
    copy->copy_ring = source;
    last->copy_ring = copy;
}

FormRecord *frm_forms(ProcessHeader *process, int *count)
{
    auto *forms = process ? static_cast<FormRecord *>(process->forms_read) : nullptr;
    int n = 0;
    // A non-null array holds at least one record, and one of them must carry FORM_LAST, the only
    // thing that ends the loop.
    if (forms) {
        // The array ends at the record marked last.
        while (!(forms[n].flags & FORM_LAST)) ++n;
        ++n;
    }
    if (count) *count = n;
    return forms;
}

void frm_renumber(ProcessHeader *process)
{
    // uniq runs on across all forms while id restarts in each. Forms with 2 and 3 fields get uniq
    // 1 to 5 and ids 1, 2, 1, 2, 3. Fields are reached through first_field, so the lists must be
    // built before.
    int count = 0;
    FormRecord *forms = frm_forms(process, &count);
    int32_t uniq = 0;
    for (int i = 0; i < count; ++i) {
        int32_t id = 0;
        for (FieldRecord *f = forms[i].first_field; f; f = f->next) {
            f->uniq = ++uniq;
            f->id = ++id;
        }
    }
}

// ------------------------------------------------------------------ lookups

static VmValueCell *frm_quick(int n)
{
    // Null stands for no process, a number outside the slots (0 included) or an empty slot, so
    // callers test the result before using it.
    return proces_header && n > 0 && n < VM_QUICK_SLOTS ? proces_header->quick[n] : nullptr;
}

static FormRecord *frm_current(void)
{
    return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
}

FieldRecord *frm_field_by_name(FormRecord *form, const char *name, int mode)
{
    if (!form) form = frm_current();
    if (!form || !form->field_hash || !name) return nullptr;
    auto *hit = static_cast<FieldRecord *>(hash_search(form->field_hash, name));
    if (!hit) return nullptr;
    // In a form of type 5 a hit on a tab counts only if that tab is the one in form.curr; fields
    // on tab 0 are accepted on every tab. Without form.curr the wanted tab is 0, which leaves just
    // the tab 0 fields.
    if (form->form_type == 5 && field_tab_number(hit) != 0) {
        VmValueCell *curr = frm_quick(9);   // form.curr
        int tab = curr ? get_lval(curr) : 0;
        while (hit && field_tab_number(hit) != 0 && field_tab_number(hit) != tab)
            hit = static_cast<FieldRecord *>(hash_next(form->field_hash, hit));
        if (!hit) return nullptr;
    }
    // Such a field is one of several elements with the same name, so the form's list is searched
    // again for the element in attr.element. The sign is ignored: element -3 matches 3.
    if (hit->flags & 0x1) {
        VmValueCell *element = frm_quick(46);   // attr.element
        int want = element ? get_lval(element) : 0;
        FieldRecord *f = form->first_field;
        while (f && !(std::strcmp(f->name, name) == 0 && (f->element < 0 ? -f->element : f->element) == want))
            f = f->next;
        if (!f) return nullptr;
        hit = f;
    }
    // Mode 1 asks for the ring member whose copy_flag is 0. The walk ends when it is back at the
    // start, and if no member qualifies the field found by name is returned.
    if (mode == 1) {
        FieldRecord *r = hit;
        do {
            if (r->copy_flag == 0) return r;
            r = r->copy_ring;
        } while (r && r != hit);
    }
    return hit;
}

// ------------------------------------------------------------------ transfers

static const ItemList *frm_form_items(const FormRecord *form)
{
    // Must pick the same layout as frm_field_items below, since the offsets in a list fit only one
    // kind of record.
    switch (form->layout) {
    case FORM_LAYOUT_FAST: return &fgen_tbl_fast;
    case FORM_LAYOUT_SECTIONED: return &fgen_tbl_sect;
    default: return &fgen_tbl;
    }
}

static const ItemList *frm_field_items(const FormRecord *form)
{
    switch (form->layout) {
    case FORM_LAYOUT_FAST: return &field_tbl_fast;
    case FORM_LAYOUT_SECTIONED: return &field_tbl_sect;
    default: return &field_tbl;
    }
}

// One member to its variable by the entry's type.
static void frm_member_to_var(const ItemEntry &e, const void *record, VmValueCell *var)
{
    // Members are reached by byte offset and copied out with memcpy, which avoids alignment and
    // aliasing trouble. The type codes must agree with those in frm_var_to_member.
    const auto *m = static_cast<const unsigned char *>(record) + e.offset;
    switch (e.type) {
    case 1: {
        const char *t;
        std::memcpy(&t, m, sizeof t);
        put_sval(var, t ? t : "", -1);
        break;
    }
    // The text lies in the record itself and may fill all of e.size without a terminator, hence
    // the bounded length.
    case 2:
        put_sval(var, reinterpret_cast<const char *>(m), int(strnlen(reinterpret_cast<const char *>(m), e.size)));
        break;
    case 3:
        put_sval(var, reinterpret_cast<const char *>(m), m[0] ? 1 : 0);
        break;
    // The byte is unsigned, so the variable gets 0 to 255.
    case 4:
    case 8:
        put_lval(var, m[0]);
        break;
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
    // All remaining types are read as a 32-bit integer, so an entry with such a type needs four
    // bytes at its offset.
    default: {
        int32_t v;
        std::memcpy(&v, m, 4);
        put_lval(var, v);
        break;
    }
    }
}

static void frm_items_to_prog(const ItemList *list, const void *record)
{
    for (int i = 0; i < list->count; ++i) {
        const ItemEntry &e = list->entries[i];
        // ITEM_G marks the members that go out to variables; ITEM_P marks those that come back in
        // frm_items_from_prog.
        if (!(e.flags & ITEM_G)) continue;
        if (VmValueCell *var = frm_quick(item_variable_number(&e))) frm_member_to_var(e, record, var);
    }
}

void frm_to_prog(FormRecord *form)
{
    if (!form) return;
    frm_items_to_prog(frm_form_items(form), form);
    auto put = [](int n, int32_t v) {
        if (VmValueCell *c = frm_quick(n)) put_lval(c, v);
    };
    // Written after the list, so these values win where an entry sets the same variable. The
    // record counts from 0 and the variables from 1: row 0 shows as 1 and width 79 as 80. init is
    // passed on unchanged.
    put(23, form->row + 1);      // fattr.row
    put(22, form->column + 1);   // fattr.col
    put(20, form->width + 1);    // fattr.width
    put(17, form->height + 1);   // fattr.height
    put(29, form->init);         // fattr.init
}

// The text of an expression's value in a buffer of the evaluation's size.
static void frm_expr_text(YyExpression e, std::string *out)
{
    out->clear();
    if (!e) return;
    // One byte more than the evaluation's buffer, or than 131072 when that size is not set. The
    // last byte is forced to zero below, so the text ends inside the buffer whatever was written.
    std::string buffer(size_t(_yy_strbuf_size > 0 ? _yy_strbuf_size : 131072) + 1, '\0');
    yy_s_express(e, buffer.data(), 0);
    buffer.back() = '\0';
    *out = buffer.c_str();
}

void fld_to_prog(FormRecord *form, FieldRecord *field)
{
    if (!form || !field) return;
    std::string text;
    // This changes the field record itself and has to come before the item transfer, which may
    // read the member. The text is cut to the member's size less one, and the zero fill keeps it
    // terminated.
    if (field->format_addition_expression) {
        frm_expr_text(field->format_addition_expression, &text);
        std::memset(field->format_addition, 0, sizeof field->format_addition);
        std::memcpy(field->format_addition, text.data(), std::min(text.size(), sizeof field->format_addition - 1));
    }
    frm_items_to_prog(frm_field_items(form), field);
    if (form->layout == FORM_LAYOUT_SECTIONED) frm_items_to_prog(&domain_tbl_sect, field);
    auto sput = [](int n, const std::string &t) {
        if (VmValueCell *c = frm_quick(n)) put_sval(c, t.c_str(), int(t.size()));
    };
    auto lput = [](int n, int32_t v) {
        if (VmValueCell *c = frm_quick(n)) put_lval(c, v);
    };
    // A field without a default yields the empty text, which clears what the previous field left
    // in the variable.
    frm_expr_text(field->default_expression, &text);
    sput(36, text);   // attr.deflt$
    if (form->layout == FORM_LAYOUT_FAST || form->layout == FORM_LAYOUT_SECTIONED) {
        // Evaluated again because the variable receives the whole text, while the member above
        // holds a cut one.
        frm_expr_text(field->format_addition_expression, &text);
        sput(31, text);   // attr.format.addition$
        int32_t id = yy_is_token_buffer(field->range) ? pointer_to_id(4, field->range) : 0;
        lput(84, id);     // attr.rang
    }
    if (VmValueCell *prev = frm_quick(48)) {   // attr.previous$
        // previous_value is read through the member that fits the domain type; types not listed
        // here are taken as long.
        switch (field->domain_type) {
        case FLD_FLOAT:
        case FLD_DOUBLE: put_dval(prev, field->previous_value.d); break;
        case FLD_STRING:
        case FLD_MBSTRING:
            put_sval(prev, field->previous_value.text ? field->previous_value.text : "", -1);
            break;
        default: put_lval(prev, field->previous_value.l); break;
        }
    }
    lput(41, field->input_condition ? yy_l_express(field->input_condition, 0) : 0);   // attr.input
    lput(61, 0);                                                                       // attr.changed
}

// One variable into a member of the working copy.
static void frm_var_to_member(const ItemEntry &e, VmValueCell *var, void *record, char **area, char *area_end)
{
    auto *m = static_cast<unsigned char *>(record) + e.offset;
    switch (e.type) {
    case 1: {
        // With no area, or none left, the member keeps the pointer it was copied with from the
        // original field.
        if (!*area || *area >= area_end) break;
        // The text read is terminated inside the area; the next one follows
        // its terminator (the read answers a status, not a length).
        _get_sval(var, *area, int(area_end - *area), 0);
        const char *t = *area;
        // The member now points into the caller's area, which must therefore live as long as the
        // copy is used. A text "abc" takes up four bytes of it.
        std::memcpy(m, &t, sizeof t);
        *area += strnlen(t, size_t(area_end - *area - 1)) + 1;
        break;
    }
    case 2: {
        // The text passes through a 256-byte buffer, is cut to e.size - 1 and padded with zeros,
        // so the member is always terminated. e.size must be at least 1.
        char text[256];
        _get_sval(var, text, int(sizeof text), 0);
        std::memset(m, 0, e.size);
        std::memcpy(m, text, std::min(std::strlen(text), size_t(e.size - 1)));
        break;
    }
    case 3: {
        char text[8];
        _get_sval(var, text, int(sizeof text), 0);
        // Only the first byte counts; an empty string stores 0.
        m[0] = uint8_t(text[0]);
        break;
    }
    case 4:
        // Only the low eight bits are kept: 300 is stored as 44.
        m[0] = uint8_t(get_lval(var));
        break;
    case 5: {
        int16_t v = int16_t(get_lval(var));
        std::memcpy(m, &v, 2);
        break;
    }
    // Other types, among them 6 and 8, which frm_member_to_var does send out, are not written
    // back; the copy keeps the field's value.
    default:
        break;
    }
}

static void frm_items_from_prog(const ItemList *list, FieldRecord *copy, char **area, char *area_end)
{
    for (int i = 0; i < list->count; ++i) {
        const ItemEntry &e = list->entries[i];
        if (!(e.flags & ITEM_P)) continue;
        if (VmValueCell *var = frm_quick(item_variable_number(&e))) frm_var_to_member(e, var, copy, area, area_end);
    }
}

void prog_to_fld(FormRecord *form, const FieldRecord *field, FieldRecord *copy, char *text_area, int area_size)
{
    if (!form || !field || !copy) return;
    *copy = *field;
    // Both lists below advance this one pointer, so the domain texts follow the field texts
    // instead of overwriting them.
    char *area = text_area;
    char *end = text_area ? text_area + (area_size > 0 ? area_size : 0) : nullptr;
    frm_items_from_prog(frm_field_items(form), copy, &area, end);
    if (form->layout == FORM_LAYOUT_SECTIONED) frm_items_from_prog(&domain_tbl_sect, copy, &area, end);
}

FieldRecord *frm_copy_field(FormRecord *form, const FieldRecord *field)
{
    if (!form || !field) return nullptr;
    auto *copy = static_cast<FieldRecord *>(_id_malloc(long(sizeof(FieldRecord))));
    if (!copy) return nullptr;
    *copy = *field;
    // The assignment above shares every text with the original. This loop gives the copy its own
    // version of the pointer members flagged ITEM_FILE, while those also flagged ITEM_S stay
    // shared. The list and ring links are still the original's, so the caller has to link the copy
    // in.
    const ItemList *list = frm_field_items(form);
    for (int i = 0; i < list->count; ++i) {
        const ItemEntry &e = list->entries[i];
        if (e.type != 1 || !(e.flags & ITEM_FILE) || (e.flags & ITEM_S)) continue;
        auto *m = reinterpret_cast<unsigned char *>(copy) + e.offset;
        const char *t;
        std::memcpy(&t, m, sizeof t);
        // A null or empty text becomes the shared vm_empty_name: the member is never null
        // afterwards, but it must not be freed or written through either.
        const char *dup = t && t[0] ? _id_strsave(t) : vm_empty_name;
        std::memcpy(m, &dup, sizeof dup);
    }
    return copy;
}

// ------------------------------------------------------------------ session forms

constexpr int FRM_ENTRY_SIZE = 18;

int frm_create_session_forms(ProcessHeader *process, const char *forms, int zoom_position)
{
    if (!process || !forms) return -1;
    size_t length = std::strlen(forms);
    // An empty or all-blank string means no forms and leaves the process unchanged. Other text
    // shorter than one entry is an error.
    if (std::strspn(forms, " ") == length) return 0;
    if (length < FRM_ENTRY_SIZE) return -1;
    // An entry is 2 bytes not read here, 14 of name, a form type digit and a map digit. An
    // incomplete entry at the end is ignored: 40 characters give 2 entries.
    int count = int(length / FRM_ENTRY_SIZE);
    // Entries without a name close the list.
    auto blank_name = [&](int i) {
        const char *n = forms + size_t(i) * FRM_ENTRY_SIZE + 2;
        for (int k = 0; k < 14; ++k)
            if (n[k] != ' ' && n[k] != 0) return false;
        return true;
    };
    while (count > 0 && blank_name(count - 1)) --count;
    // Only nameless entries at the end are dropped; one between named entries still gets a record.
    if (count == 0) return 0;
    // The records belong to the process's memory group. The zero fill matters because just a few
    // members are set below.
    auto *records = static_cast<FormRecord *>(
        mal_allocater(long(sizeof(FormRecord)) * count, MAL_FLAG_ID | MAL_FLAG_ZERO, process->memory_id));
    if (!records) return -1;
    for (int i = 0; i < count; ++i) {
        const char *entry = forms + size_t(i) * FRM_ENTRY_SIZE;
        FormRecord &f = records[i];
        // Numbers start at 1 and are kept in one byte.
        f.number = uint8_t(i + 1);
        f.name[0] = 'f';
        std::memcpy(f.name + 1, entry + 2, 14);
        f.name[15] = 0;
        // Trailing blanks of the entry are no part of the name.
        for (int k = 14; k >= 1 && f.name[k] == ' '; --k) f.name[k] = 0;
        auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
        // A zoom position other than 0 replaces the type digit in every record. A character that
        // is no digit counts as 0.
        f.form_type = uint8_t(zoom_position ? zoom_position : digit(entry[16]));
        f.map = uint8_t(digit(entry[17]));
    }
    // With a single form the same record carries both flags. FORM_LAST is what frm_forms stops at,
    // so it must be set before the array is published in forms_read.
    records[0].flags |= FORM_FIRST;
    records[count - 1].flags |= FORM_LAST;
    process->forms_read = records;
    // No form is current until one is chosen from the new array; a pointer kept from before would
    // refer to a record outside it.
    process->current_form = nullptr;
    return count;
}
