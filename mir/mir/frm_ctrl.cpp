// Form control and field navigation (see frm_ctrl.h): form.control's
// options, next.field and the init built-ins over the form and field
// records of the running process.
//
// Every option first computes a target form and a target field and then
// takes the common end: switch forms when the target form is another one,
// then make the target field current unless it is the field the move
// started from. A form number, a tab or a uniq number is checked against
// the process's form array before any record is touched.
#include "mir/mir/frm_ctrl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/ds_formtext.h"
#include "mir/mir/form_read.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/prtable.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

// The position in the table is the option number, so an entry must not be removed or moved. In
// this module the names serve the trace; an option with an empty entry, such as 27, is printed as
// ?(27).
const char *const frm_ctrls[FRM_CTRL_OPTIONS] = {
    "", "first.form", "prev.form", "next.form", "last.form", "select.form", "first.field", "next.field",
    "prev.field", "last.field", "select.field", "curr.field", "choice.option", "", "", "", "s.frm.stat",
    "r.frm.stat", "gra.window", "save.select", "", "make.field.current", "set.currkey.on", "set.currkey.off",
    "get.selected.field", "get.selected.occ", "", "", "", "", "goto.form", "goto.first.form", "goto.next.form",
    "goto.field", "init.first", "init.next", "select.uniq.field", "", "", "goto.prev.field", "goto.last.field",
};

// ------------------------------------------------------------------ predefined variables

namespace {

// The predefined variables this module reads and writes, by name; their
// slot numbers are looked up once.
enum FrmVar {
    // The order must match frm_var_names, since a value of this enum indexes both the names and
    // the slot numbers.
    V_FORM_CURR, V_FORM_NEXT, V_FORM_PREV, V_LAST_INPUT, V_PREVFLD, V_NEXTFLD, V_FIRSTFLD, V_INIT,
    V_ROW, V_COL, V_WIDTH, V_HEIGHT, V_NRTABS, V_COUNT
};
constexpr const char *frm_var_names[V_COUNT] = {
    "form.curr", "form.next", "form.prev", "last.input", "fattr.prevfld$", "fattr.nextfld$", "fattr.firstfld$",
    "fattr.init", "fattr.row", "fattr.col", "fattr.width", "fattr.height", "fattr.nrtabs",
};

int frm_slot(FrmVar v)
{
    static int slots[V_COUNT] = {-1};
    // The -1 in the first element marks the table as not yet filled. The loop below overwrites it
    // with 0 or a slot number, so the search runs once.
    if (slots[0] < 0) {
        for (int i = 0; i < V_COUNT; ++i) {
            // A name that is not found keeps 0, which qvar treats as no variable. Reads then give
            // 0 or an empty text and writes are dropped.
            slots[i] = 0;
            for (int n = 1; n < VM_QUICK_SLOTS; ++n)
                if (std::strcmp(quick_access_name(n), frm_var_names[i]) == 0) slots[i] = n;
        }
    }
    return slots[v];
}

VmValueCell *qvar(FrmVar v)
{
    int n = frm_slot(v);
    return proces_header && n > 0 ? proces_header->quick[n] : nullptr;
}

int32_t qget(FrmVar v)
{
    VmValueCell *c = qvar(v);
    return c ? get_lval(c) : 0;
}

void qput(FrmVar v, int32_t value)
{
    if (VmValueCell *c = qvar(v)) put_lval(c, value);
}

void qputs(FrmVar v, const char *text)
{
    if (VmValueCell *c = qvar(v)) put_sval(c, text ? text : "", -1);
}

std::string qgets(FrmVar v)
{
    VmValueCell *c = qvar(v);
    if (!c) return {};
    char buffer[256];
    _get_sval(c, buffer, int(sizeof buffer), 3);
    return buffer;
}

int frm_pid() { return proces_header ? proces_header->pid : 0; }

// These two layouts have a window that is handled here. The callers make window calls for them
// alone, while the other layouts change just their records and variables.
bool drawn(const FormRecord *f) { return f->layout == FORM_LAYOUT_MENU || f->layout == FORM_LAYOUT_CLASSIC; }
// Such a form keeps the fields of several tabs in one list, and form.curr then holds the tab
// number instead of the form number.
bool tabbed(const FormRecord *f) { return f->layout == FORM_LAYOUT_SECTIONED && f->form_type == 5; }
bool deleted(const FieldRecord *f) { return f && (f->record_flags & FIELD_DELETED); }
bool end_mark(const FieldRecord *f) { return f && (f->record_flags & FIELD_END_OF_SEQUENCE); }

FormRecord *forms_of(int *count)
{
    return frm_forms(proces_header, count);
}

// Counts from 0, whereas frm_form_by_number counts from 1: number 1 is index 0. A pointer outside
// the process's array gives -1.
int form_index(const FormRecord *form)
{
    int count = 0;
    FormRecord *forms = forms_of(&count);
    if (!forms || !form || form < forms || form >= forms + count) return -1;
    return int(form - forms);
}

// One entry of a stack that hangs on the form's saved_status. push_status adds an entry in front;
// the restore option takes the newest one off and frees it.
struct SavedStatus {
    SavedStatus *previous;
    FieldRecord *field;
    int16_t last_input;
};

}  // namespace

FormRecord *frm_current_form(void)
{
    return proces_header ? static_cast<FormRecord *>(proces_header->current_form) : nullptr;
}

FieldRecord *frm_current_field(void)
{
    FormRecord *f = frm_current_form();
    return f ? f->current_field : nullptr;
}

FormRecord *frm_form_by_number(int number)
{
    int count = 0;
    FormRecord *forms = forms_of(&count);
    if (!forms || number < 1 || number > count) return nullptr;
    return &forms[number - 1];
}

// ------------------------------------------------------------------ trace

void frm_ctrl_trace(const char *when, int option)
{
    // Needs both a trace level of at least 2 and bit 16 of the debug level; otherwise the call
    // costs just this test.
    if (tracelevel < 2 || !(DEBUG_LEVEL & 16)) return;
    char name[32];
    if (option >= 0 && option < FRM_CTRL_OPTIONS && frm_ctrls[option][0])
        std::snprintf(name, sizeof name, "%s", frm_ctrls[option]);
    else
        std::snprintf(name, sizeof name, "?(%d)", option);
    FormRecord *form = frm_current_form();
    if (!form) {
        vsh_mesg("\t\t%s form.control(%02d = %s) %s\n", when, option, name, "<no form>");
        return;
    }
    // The field name is cut to 300 characters in the formats below, which leaves room for the
    // numbers and the fixed text.
    char field[400];
    FieldRecord *f = form->current_field;
    if (!f)
        std::snprintf(field, sizeof field, "no current field");
    else if (form->form_type == 5)
        std::snprintf(field, sizeof field, "attrdf.frmn = %02d attr.uniq = %02d (%.300s)", field_tab_number(f), f->uniq,
                      f->name ? f->name : "");
    else
        std::snprintf(field, sizeof field, "attr.uniq = %02d (%.300s)", f->uniq, f->name ? f->name : "");
    vsh_mesg("\t\t%s form.control(%02d = %s) form.curr = %02d fattr.occurno = %02d %s\n", when, option, name,
             int(qget(V_FORM_CURR)), form->occurrences, field);
}

// ------------------------------------------------------------------ common steps

int frm_set_current_field(FormRecord *form, FieldRecord *field)
{
    // A null form stands for the current one. A form that is given need not be current, and it
    // does not become so: the process's current_form is not touched.
    if (!form) form = frm_current_form();
    if (!form || !field || deleted(field)) return -1;
    form->current_field = field;
    fld_to_prog(form, field);
    return 0;
}

// form.next, form.prev and form.curr of the current form.
static void frm_set_numbers(FormRecord *form)
{
    int count = 0;
    forms_of(&count);
    int n = form->number;
    // The value -1 means there is no neighbour. With three forms, form 1 gives next 2 and previous
    // -1, and form 3 gives next -1 and previous 2.
    qput(V_FORM_NEXT, n < count ? n + 1 : -1);
    qput(V_FORM_PREV, n > 1 ? n - 1 : -1);
    qput(V_FORM_CURR, n);
}

// Activates the target, deactivates the old form, then makes the target current and refreshes the
// program's variables. The target's own current_field is not changed, so the caller decides what
// to do with the field.
int frm_switch_form(FormRecord *target)
{
    if (!target || !proces_header) return -1;
    FormRecord *old = frm_current_form();
    const int pid = frm_pid();
    form_win(target, 1);
    if (drawn(target)) {
        ds_make_first_window(pid, target->window);
        ds_set_option_mask(pid, target->window, 0);
    }
    if (old && old != target) {
        form_win(old, 2);
        // The value of fattr.init is saved while it still belongs to the old form, before
        // frm_to_prog runs for the target.
        old->init = uint8_t(qget(V_INIT));
    }
    proces_header->current_form = target;
    if (drawn(target)) {
        // Forms without a window of their own leave the process's screen window as it was.
        proces_header->screen_window = target->window;
        frm_draw_specials(target);
    }
    frm_to_prog(target);
    frm_set_numbers(target);
    qputs(V_FIRSTFLD, target->first_field ? target->first_field->name : "");
    return 0;
}

// The field a move ends on (step 10 of the common end).
static void frm_set_nextfld(const FieldRecord *target)
{
    // Empties fattr.nextfld$ in nearly every case; just a field with neither mark nor successor
    // leaves it unchanged.
    if ((target->record_flags & (FIELD_END_OF_SEQUENCE | FIELD_LAST)) || target->next) qputs(V_NEXTFLD, "");
}

// ------------------------------------------------------------------ init built-ins

// The first or last field of tab form.curr on a tabbed form, walking
// without tab filter.
static FieldRecord *frm_tab_end(FormRecord *form, bool last)
{
    // In a list with tabs 1, 1, 2, 2 and form.curr 2, the first field is the third one and the
    // last the fourth. A tab without fields gives null, which frm_set_current_field answers with
    // -1.
    int tab = qget(V_FORM_CURR);
    FieldRecord *hit = nullptr;
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        if (field_tab_number(f) != tab) continue;
        hit = f;
        if (!last) break;
    }
    return hit;
}

int frm_init_first(int option)
{
    frm_ctrl_trace("before", option);
    FormRecord *form = frm_current_form();
    int result = -1;
    if (form && form->first_field) {
        // The target may be null or deleted; frm_set_current_field refuses both, and the current
        // field then stays as it was.
        FieldRecord *target = tabbed(form) ? frm_tab_end(form, false) : form->first_field;
        result = frm_set_current_field(form, target);
    }
    frm_ctrl_trace("after ", option);
    return result;
}

int frm_init_last(int option)
{
    frm_ctrl_trace("before", option);
    FormRecord *form = frm_current_form();
    int result = -1;
    if (form && form->first_field) {
        FieldRecord *target = nullptr;
        if (tabbed(form)) {
            target = frm_tab_end(form, true);
        } else {
            // The walk begins with the first field current. If it runs off the list without
            // meeting FIELD_LAST, the result is -1 and the first field remains current.
            form->current_field = form->first_field;
            target = form->first_field;
            while (target && !(target->record_flags & FIELD_LAST)) target = frm_next_in_list(target);
            // When the last field is a deleted one the form is left without a current field, and
            // the call below returns -1.
            if (target && deleted(target)) form->current_field = nullptr;
        }
        result = frm_set_current_field(form, target);
    }
    frm_ctrl_trace("after ", option);
    return result;
}

static int frm_init_step(int option, bool forward)
{
    frm_ctrl_trace("before", option);
    FormRecord *form = frm_current_form();
    int result = -1;
    FieldRecord *cur = form ? form->current_field : nullptr;
    if (cur) {
        FieldRecord *target = forward ? frm_next_in_list(cur) : frm_prev_in_list(cur);
        if (target) {
            // Set directly and not through frm_set_current_field, so a target carrying the deleted
            // mark is accepted here. Without a target the current field stays and the result is
            // -1.
            form->current_field = target;
            fld_to_prog(form, target);
            result = 0;
        }
    }
    frm_ctrl_trace("after ", option);
    return result;
}

int frm_init_next(int option) { return frm_init_step(option, true); }
int frm_init_prev(int option) { return frm_init_step(option, false); }

// ------------------------------------------------------------------ next.field

int frm_next_field(int checks, int flag, int option)
{
    frm_ctrl_trace("before", option);
    // Every way out goes through this, so that each before line in the trace has its after line.
    auto done = [&](int r) {
        frm_ctrl_trace("after ", option);
        return r;
    };
    FormRecord *form = frm_current_form();
    FieldRecord *cur = form ? form->current_field : nullptr;
    if (!cur) return done(-1);
    FieldRecord *target;
    // The last input decides the direction: 8 goes back, 10 and 11 stay on the field but still
    // pass the checks and refresh the program's variables, 12 and 999 return at once, and
    // everything else goes forward.
    switch (qget(V_LAST_INPUT)) {
    case 8: target = frm_prev_in_list(cur); break;
    case 10:
    case 11: target = cur; break;
    // The value is used up here: last.input becomes 1, so the next call moves forward through the
    // default case.
    case 999: qput(V_LAST_INPUT, 1); return done(0);
    case 12: return done(0);
    default: target = frm_next_in_list(cur); break;
    }
    if (!target) return done(-1);
    // A non-zero flag relaxes the strict check, which then lets the end-of-sequence field through
    // but still refuses a deleted one.
    if (checks == FRM_NEXT_STRICT && flag) checks = FRM_NEXT_FLAG;
    // Plain refuses the end mark, strict refuses the end mark and deleted fields, flag refuses
    // deleted fields, and free refuses neither. All refusals come before any variable or the
    // current field has been changed.
    switch (checks) {
    case FRM_NEXT_PLAIN:
        if (end_mark(target)) return done(-1);
        break;
    case FRM_NEXT_STRICT:
        if (end_mark(target) || deleted(target)) return done(-1);
        break;
    case FRM_NEXT_FLAG:
        if (deleted(target)) return done(-1);
        break;
    default:
        break;
    }
    if (checks != FRM_NEXT_FREE) frm_set_nextfld(target);
    // The name of the field being left is kept for the prev.field option of form.control, which
    // looks there before it follows the list.
    qputs(V_PREVFLD, cur->name);
    form->current_field = target;
    fld_to_prog(form, target);
    return done(0);
}

// ------------------------------------------------------------------ positions

FieldRecord *frm_field_at(FormRecord *form, int column, int row, int *occurrence)
{
    // Rows and columns count from 0 here, so the form.control option subtracts 1 from the
    // program's numbers first.
    if (occurrence) *occurrence = 0;
    if (!form) return nullptr;
    const int step = form->step;
    for (FieldRecord *f = form->first_field; f; f = frm_next_in_list(f)) {
        // A field that does not repeat has one occurrence, whatever the form says.
        const int occurrences = f->multi_occurrence ? form->occurrences : 1;
        int occ = -1;
        if (form->horizontal) {
            if (column >= f->column && column <= f->column + f->max_length) {
                // Without a step every occurrence lies on the first one.
                occ = step > 0 ? (row - f->row) / step : (row == f->row ? 0 : -1);
                // The division rounds, so the row is computed back. With the field on row 4 and
                // step 2, row 8 is occurrence 2, while row 7 gives occurrence 1 on row 6 and is
                // refused; row 3 rounds to 0 and is refused too.
                if (occ < 0 || row != f->row + step * occ) occ = -1;
            }
        } else if (row == f->row) {
            occ = step > 0 ? (column - f->column) / step : 0;
            // With the field at column 10, step 12 and max_length 8, column 25 is occurrence 1,
            // which covers 22 to 30. Column 20 gives occurrence 0, which ends at 18, so it is a
            // miss.
            const int start = f->column + step * occ;
            if (occ < 0 || column < start || column > start + f->max_length) occ = -1;
        }
        // A position beyond the last occurrence does not end the search; a later field may still
        // cover it.
        if (occ >= 0 && occ < occurrences) {
            if (occurrence) *occurrence = occ;
            return f;
        }
        if (f->record_flags & FIELD_LAST) break;
    }
    return nullptr;
}

// ------------------------------------------------------------------ form.control

namespace {

int32_t arg_long(int argc, int k) { return argc >= k ? get_lval(vm_arg(k)) : 0; }

bool arg_is_text(int argc, int k)
{
    if (argc < k) return false;
    VmValueCell *c = vm_arg(k);
    return c && (c->flags & SYM_KIND) == SYM_STRING;
}

std::string arg_text(int argc, int k, int size)
{
    if (argc < k) return {};
    std::string buffer(size_t(size) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), size + 1, 3);
    return buffer.c_str();
}

// The field an integer or a text argument selects (options 10 and 19).
FieldRecord *select_field(FormRecord *form, int argc, int k)
{
    // A text argument selects by name, and a number by the field's sequence, where the first match
    // in the list wins. Number 0, also the value of a missing argument, selects nothing.
    if (arg_is_text(argc, k)) return frm_field_by_name(form, arg_text(argc, k, 32).c_str(), 2);
    int32_t seq = arg_long(argc, k);
    if (seq == 0) return nullptr;
    for (FieldRecord *f = form->first_field; f; f = f->next)
        if (f->sequence == seq) return f;
    return nullptr;
}

void push_status(FormRecord *form)
{
    auto *s = static_cast<SavedStatus *>(_id_malloc_wf(long(sizeof(SavedStatus))));
    // Without memory nothing is pushed and the caller is not told, so a later restore takes the
    // entry saved before this one, if there is one.
    if (!s) return;
    s->previous = static_cast<SavedStatus *>(form->saved_status);
    s->field = form->current_field;
    s->last_input = int16_t(qget(V_LAST_INPUT));
    form->saved_status = s;
}

// Option 9: the last field before the end-of-sequence mark.
FieldRecord *last_before_mark(FormRecord *form)
{
    // The tab filter applies when form.curr holds a tab number; with 0 a tabbed form is walked
    // like any other.
    int tab = qget(V_FORM_CURR);
    if (tabbed(form) && tab != 0) {
        FieldRecord *last = nullptr;
        for (FieldRecord *f = form->first_field; f; f = f->next) {
            if (end_mark(f)) {
                FieldRecord *before = f->previous;
                // With tabs 1, 1, 2 before the mark and form.curr 1, the field directly before the
                // mark belongs to tab 2, so the second field is returned as the last one seen on
                // tab 1.
                return before && field_tab_number(before) == tab ? before : last;
            }
            if (field_tab_number(f) == tab) last = f;
        }
        return last;
    }
    FieldRecord *f = form->first_field, *last = nullptr;
    for (; f; f = frm_next_in_list(f)) {
        // When the very first field carries the mark there is nothing before it, and the null
        // result makes the option fail with -1.
        if (end_mark(f)) return f->previous;
        last = f;
    }
    return last;
}

// Options 22 and 23.
int set_current_key(int argc, bool on)
{
    auto *entry = static_cast<PrTable *>(id_to_pointer(PR_TABLE_ID_KIND, arg_long(argc, 2)));
    // The two failures stay apart for the program: -1 for an unknown table, -2 for a table without
    // such a key or a key without columns.
    if (!entry || !entry->table) return -1;
    DdKey *key = key_desc(entry->table, arg_long(argc, 3));
    if (!key || !key->parts) return -2;
    int count = 0;
    FormRecord *forms = forms_of(&count);
    // A column made of parts is followed down to its simple columns, as the fields carry the names
    // of those. The function gets itself as an argument because a lambda cannot call itself by
    // name.
    auto mark = [&](const DdColumn *column, auto &self) -> void {
        if (column->parts) {
            for (DdColumn **p = column->parts; *p; ++p) self(*p, self);
            return;
        }
        for (int i = 0; i < count; ++i) {
            FieldRecord *f = frm_field_by_name(&forms[i], column->name, 1);
            if (!f) continue;
            FieldRecord *r = f;
            // Goes once round the copy ring, so copies of the field are marked together with it. A
            // null link ends the walk as well as the return to the start.
            do {
                r->current_key = on ? 1 : 0;
                r = r->copy_ring;
            } while (r && r != f);
        }
    };
    for (DdColumn **p = key->parts; *p; ++p) mark(*p, mark);
    return 0;
}

// Option 27: resizes the form to R rows and Q columns. -1 when a field or
// the choice would leave the byte range of rows and columns (nothing is
// changed then).
int resize_form(FormRecord *form, int R, int Q)
{
    // The record holds height and width less one, and M becomes the lowest row of a repeating
    // field, or 0 when there is none. Fields below M are the ones that move with the bottom of the
    // form.
    const int H = form->height, W = form->width;
    int M = 0;
    for (FieldRecord *f = form->first_field; f; f = f->next)
        if (f->multi_occurrence && f->row > M) M = f->row;
    // Because the stored numbers are one less, H 19 means 20 rows: resizing to R 25 gives 25 - 19
    // - 1 = 5 rows more. W 79 and Q 100 give 20 columns more.
    const int rows_by = R - H - 1, columns_by = Q - W - 1;
    auto in_byte = [](int v) { return v >= 0 && v <= 255; };
    for (FieldRecord *f = form->first_field; f; f = f->next)
        if (f->row > M && !in_byte(f->row + rows_by)) return -1;
    // The choice moves by the same distance as the fields below the repeating part: row 18 becomes
    // 25 - 19 + 18 - 1 = 23.
    const int choice_row = R - H + form->choice_row - 1, choice_column = form->choice_column + columns_by;
    if (!in_byte(choice_row) || !in_byte(choice_column)) return -1;
    SpecialSlot &label = form->specials[5];
    if (drawn(form) && label.used && !in_byte(label.column + columns_by)) return -1;

    const int pid = frm_pid(), w = form->window;
    const int occupied = form->step * form->occurrences;
    if (drawn(form)) {
        ds_wmove(pid, w, H, 0);
        ds_waddstr(pid, w, "\x1b\x1e");
        ds_cl_screen(pid, w, W, 0, 1, H);
        // The old choice and label are blanked while the record still holds their old positions;
        // these are overwritten further down.
        if (form->choice_width) {
            ds_wmove(pid, w, form->choice_row, form->choice_column);
            ds_wnaddch(pid, w, ' ', form->choice_width);
        }
        if (label.used) {
            ds_wmove(pid, w, label.row, label.column);
            ds_wnaddch(pid, w, ' ', label.width);
        }
        // Shrinking works on the lines before the window gets its new size, growing afterwards,
        // when the added rows exist. H 19 and R 15 make 5 passes, R 25 also 5, and R 20 none.
        if (H > R - 1) {
            ds_wmove(pid, w, R - H + occupied + M - 1, 0);
            for (int i = 0; i < H - R + 1; ++i) ds_waddstr(pid, w, "\x1b\x17\x01");
            ds_resize_window(pid, w, R, Q);
        } else {
            ds_resize_window(pid, w, R, Q);
            ds_wmove(pid, w, occupied + M, 0);
            for (int i = 0; i < R - H - 1; ++i) ds_waddstr(pid, w, "\x1b\x18");
        }
    }
    for (FieldRecord *f = form->first_field; f; f = f->next)
        if (f->row > M) f->row = uint8_t(f->row + rows_by);
    // The range checks at the top have already been passed, so this cast and those around it do
    // not wrap.
    form->choice_row = uint8_t(choice_row);
    form->choice_column = uint8_t(choice_column);
    if (drawn(form) && label.used) {
        label.column = uint8_t(label.column + columns_by);
        // The label in slot 5 always shares the row of the choice, so it takes the new row instead
        // of being moved by a distance. It is drawn once both coordinates are set.
        label.row = form->choice_row;
        frm_draw_specials(form);
    }
    form->height = int16_t(R - 1);
    form->width = int16_t(Q - 1);
    if (drawn(form) && form->box_on)
        ds_runtime_box(pid, w, form->box_type, form->box_fg_active << 8 | form->box_bg_active << 12);
    // The program gets the full counts, while the record above keeps them less one.
    qput(V_WIDTH, Q);
    qput(V_HEIGHT, R);
    return 0;
}

// Options 30, 31 and 32.
int goto_form(int option, int argc)
{
    // Changes the current form without the window work of frm_switch_form: nothing is activated,
    // deactivated or drawn.
    FormRecord *form = frm_current_form();
    if (form) form->init = uint8_t(qget(V_INIT));
    int count = 0;
    FormRecord *forms = forms_of(&count);
    if (!forms) return -1;
    FormRecord *target = nullptr;
    int tab = -1;
    switch (option) {
    case FRM_GOTO_FIRST_FORM:
        target = &forms[0];
        break;
    case FRM_GOTO_FORM: {
        // The first form becomes current before the argument is checked, or no form when it is not
        // loaded. A refused number therefore does not bring the previous form back.
        proces_header->current_form = forms[0].loaded ? &forms[0] : nullptr;
        int32_t n = arg_long(argc, 2);
        if (tabbed(&forms[0])) {
            // On a tabbed form the number means a tab, valid from 1 to fattr.nrtabs; the form
            // itself stays the first one.
            if (n < 1 || n > qget(V_NRTABS)) return -1;
            target = &forms[0];
            tab = n;
        } else {
            target = frm_form_by_number(n);
        }
        break;
    }
    default:   // FRM_GOTO_NEXT_FORM
        if (!form) return -1;
        if (tabbed(form)) {
            // On a tabbed form loaded takes the number of tabs and serves as the limit below: with
            // 3 tabs and form.curr 3, the next would be 4 and the result is -1.
            form->loaded = uint16_t(qget(V_NRTABS));
            int32_t next = qget(V_FORM_CURR) + 1;
            if (next > form->loaded) return -1;
            target = form;
            tab = next;
        } else {
            target = frm_form_by_number(form->number + 1);
        }
        break;
    }
    if (!target) return -1;
    proces_header->current_form = target;
    frm_to_prog(target);
    frm_set_numbers(target);
    // Must come after frm_set_numbers, which has just written the form's own number into
    // form.curr.
    if (tab >= 0) qput(V_FORM_CURR, tab);
    return 0;
}

}  // namespace

static int frm_control(int argc)
{
    const int option = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    // next.field and the four init options below leave before the first trace line, because their
    // functions write the before and after lines themselves.
    if (option == FRM_NEXT_FIELD) {
        // The count includes the option itself: one argument more is the flag for the strict
        // check, and two or more select the free move.
        int checks = argc >= 3 ? FRM_NEXT_FREE : FRM_NEXT_STRICT;
        return frm_next_field(checks, argc == 2 ? arg_long(argc, 2) : 0, option);
    }
    switch (option) {
    case FRM_INIT_FIRST: return frm_init_first(option);
    case FRM_INIT_NEXT: return frm_init_next(option);
    case FRM_GOTO_PREV_FIELD: return frm_init_prev(option);
    case FRM_GOTO_LAST_FIELD: return frm_init_last(option);
    default: break;
    }
    frm_ctrl_trace("before", option);
    auto done = [&](int r) {
        frm_ctrl_trace("after ", option);
        return r;
    };
    FormRecord *form = frm_current_form();
    // Without a current form just the three options that can find one by themselves go on.
    if (!form && option != FRM_FIRST_FORM && option != FRM_GOTO_FORM && option != FRM_GOTO_FIRST_FORM)
        return done(-1);
    // These options return directly and do not reach the common end, so no window is switched and
    // no field is made current by them.
    if (option == FRM_GOTO_FORM || option == FRM_GOTO_FIRST_FORM || option == FRM_GOTO_NEXT_FORM)
        return done(goto_form(option, argc));

    int count = 0;
    FormRecord *forms = forms_of(&count);
    if (!forms) return done(-1);
    // Both fields start out the same, so an option that changes nothing arrives at the common end
    // with target equal to before and succeeds if there is a current field. Setting before to null
    // forces the field to be made current again.
    FieldRecord *before = form ? form->current_field : nullptr;
    FormRecord *target_form = form;
    FieldRecord *target = before;
    // Set by the options that may land on the end-of-sequence field; for all others the common end
    // refuses it.
    bool allow_end = false;
    const int index = form_index(form);

    switch (option) {
    case FRM_FIRST_FORM: target_form = &forms[0]; break;
    case FRM_PREV_FORM: target_form = index > 0 ? &forms[index - 1] : nullptr; break;
    case FRM_NEXT_FORM: target_form = index >= 0 && index + 1 < count ? &forms[index + 1] : nullptr; break;
    case FRM_LAST_FORM: target_form = &forms[count - 1]; break;
    case FRM_SELECT_FORM: target_form = frm_form_by_number(arg_long(argc, 2)); break;
    case FRM_FIRST_FIELD:
        target = tabbed(form) ? frm_tab_end(form, false) : form->first_field;
        if (!target) return done(-1);
        before = nullptr;
        break;
    case FRM_PREV_FIELD: {
        // The name in fattr.prevfld$ goes first, so the program can steer the move or return to
        // where it came from. If it is empty or unknown, the list decides.
        std::string name = qgets(V_PREVFLD);
        target = name.empty() ? nullptr : frm_field_by_name(form, name.c_str(), 2);
        if (!target) target = before ? frm_prev_in_list(before) : nullptr;
        break;
    }
    case FRM_LAST_FIELD: target = last_before_mark(form); break;
    case FRM_SELECT_FIELD:
        target = select_field(form, argc, 2);
        if (target) before = nullptr;
        break;
    // The field stays the same, but with before cleared the common end passes it to fld_to_prog
    // again, which refreshes the program's variables.
    case FRM_CURR_FIELD: before = nullptr; break;
    case FRM_SAVE_STATUS: push_status(form); break;
    case FRM_RESTORE_STATUS: {
        auto *s = static_cast<SavedStatus *>(form->saved_status);
        if (!s) {
            if (tracelevel >= 2 && (DEBUG_LEVEL & 16)) vsh_mesg("\t\tnothing to restore\n");
            break;
        }
        // The entry is taken off the stack and its contents are used before it is freed below. If
        // the saved field has been deleted meanwhile, the common end answers with -1.
        form->saved_status = s->previous;
        form->current_field = s->field;
        qput(V_LAST_INPUT, s->last_input);
        target = s->field;
        mal_free(s);
        before = nullptr;
        allow_end = true;
        break;
    }
    case FRM_SAVE_SELECT:
        push_status(form);
        allow_end = true;
        target = select_field(form, argc, 2);
        if (target) before = nullptr;
        break;
    case FRM_MAKE_FIELD_CURRENT: {
        // An id of 0, also the value of a missing argument, matches no field, so the option ends
        // with -1.
        int32_t id = arg_long(argc, 2);
        target = nullptr;
        for (FieldRecord *f = form->first_field; f && id != 0; f = f->next)
            if (f->id == id) {
                target = f;
                break;
            }
        break;
    }
    case FRM_CURRKEY_ON:
    case FRM_CURRKEY_OFF: {
        int r = set_current_key(argc, option == FRM_CURRKEY_ON);
        return done(r);
    }
    case FRM_GET_SELECTED_FIELD: {
        int occ = 0;
        // The program counts rows, columns and occurrences from 1. Column 5 and row 3 are looked
        // up as 4 and 2, and occurrence 0 is reported as 1; a miss puts 0 into the variables that
        // were passed.
        FieldRecord *f = frm_field_at(form, arg_long(argc, 2) - 1, arg_long(argc, 3) - 1, &occ);
        if (argc >= 4) put_lval(vm_arg(4), f ? f->id : 0);
        if (argc >= 5) put_lval(vm_arg(5), f ? occ + 1 : 0);
        return done(f ? 1 : 0);
    }
    case FRM_MOVE_WINDOW: {
        int32_t row = arg_long(argc, 2), column = arg_long(argc, 3);
        if (drawn(form)) ds_move_window(frm_pid(), form->window, row - 1, column - 1);
        // The record counts from 0 while the variables below keep the program's own numbers. They
        // are updated for a form without a window as well.
        form->row = int16_t(row - 1);
        form->column = int16_t(column - 1);
        qput(V_ROW, row);
        qput(V_COL, column);
        break;
    }
    case FRM_RESIZE_WINDOW:
        if (resize_form(form, arg_long(argc, 2), arg_long(argc, 3)) < 0) return done(-1);
        break;
    case FRM_EVENT_WIDTH: return done(ds_get_width(proces_header, form->window));
    case FRM_EVENT_HEIGHT: return done(ds_get_height(proces_header, form->window));
    case FRM_SELECT_UNIQ_FIELD: {
        int32_t uniq = arg_long(argc, 2);
        // The search covers the forms of the whole process, as uniq numbers are given across all
        // of them. Both targets are cleared so that a miss can be told from the current field.
        target_form = nullptr;
        target = nullptr;
        for (int i = 0; i < count && !target; ++i)
            for (FieldRecord *f = forms[i].first_field; f; f = f->next)
                if (f->uniq == uniq) {
                    target_form = &forms[i];
                    target = f;
                    break;
                }
        if (!target || deleted(target)) return done(-1);
        // Must be set before the common end: after a switch of forms the target there is read
        // again from the new form's current_field.
        target_form->current_field = target;
        before = nullptr;
        allow_end = true;
        break;
    }
    default: break;   // options that change nothing
    }

    // Common end: another form first.
    if (target_form != form) {
        // A form that was not read (or failed to) is not shown nor made current.
        if (!target_form || !target_form->loaded) return done(-1);
        frm_switch_form(target_form);
        // The field chosen on the old form no longer counts. A form without a current field is
        // shown and made current, but the result is then -1.
        target = target_form->current_field;
        before = nullptr;
        form = target_form;
    }
    // Nothing has moved, so the variables are left alone; the result just tells whether there is a
    // usable current field.
    if (target == before) return done(target && !deleted(target) ? 0 : -1);
    if (!target || (end_mark(target) && !allow_end) || deleted(target)) return done(-1);
    frm_set_nextfld(target);
    // Empty whenever before was cleared, as after a switch of forms, a restore or a direct
    // selection. The next prev.field then follows the list.
    qputs(V_PREVFLD, before ? before->name : "");
    form->current_field = target;
    fld_to_prog(form, target);
    return done(0);
}

// ------------------------------------------------------------------ built-ins

static int frm_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

int fgl_form_control(int argc) { return frm_long(frm_control(argc)); }

int fgl_next_field(int argc)
{
    // The option number is not among the arguments here, so the counts are one lower than in
    // frm_control. No argument gives the plain check, which form.control never uses, and
    // next.field(1) becomes the flag check in frm_next_field.
    int checks = argc == 0 ? FRM_NEXT_PLAIN : argc >= 3 ? FRM_NEXT_FREE : FRM_NEXT_STRICT;
    return frm_long(frm_next_field(checks, argc >= 1 ? arg_long(argc, 1) : 0, FRM_NEXT_FIELD));
}

// The option numbers passed by these four built-ins serve the trace lines alone; the moves do not
// depend on them.
int fgl_init_first(int) { return frm_long(frm_init_first(FRM_INIT_FIRST)); }
int fgl_init_last(int) { return frm_long(frm_init_last(FRM_GOTO_LAST_FIELD)); }
int fgl_init_next(int) { return frm_long(frm_init_next(FRM_INIT_NEXT)); }
int fgl_init_prev(int) { return frm_long(frm_init_prev(FRM_GOTO_PREV_FIELD)); }
