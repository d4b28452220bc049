// DDC menus, functions (forms) and combined fields: receives the
// definitions the server sends after the handshake, builds them into trees
// below the root entries of ddc_menulist, links forms and combined fields
// into them, and frees them (see ddc_vorn.h).
//
// Invariant: every menu, form and combined-field list hangs at exactly one
// place (a root entry, one menu line or one form), so a walk that frees the
// trees frees each record once; a menu is never linked below a menu of its
// own name, so no walk runs for ever.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "cint/ddc/ddc_vorn.h"
#include "cint/ddc/ddc_vorn_int.h"

// Turns the definition messages of the server into menu trees and answers lookups on them.
// build_menu_structure reads a header and hands its root and count to the builder of that kind,
// which takes that many messages off msgid_in and places the result by searching the trees built
// so far. Order therefore matters: a menu line must exist before its form arrives, and a form
// before its combined fields, or the build ends with -1. The trees hang on ddc_menulist, which is
// used without a lock; the accessors return pointers into them that are dead once
// ddc_free_menu_memory has run.
DDC_MENU_ENTRY *ddc_menulist = nullptr;

// The zeroed memory matters: links start as none, texts empty and counts 0, so a record that is
// only partly filled can go straight to the free functions. Only for plain C structs, since no
// constructor runs.
template <typename T>
static T *ddc_new()
{
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

// A whole field as a new text, or none when it is empty or missing.
static char *ddc_field_text(int n, const char *text)
{
    // Has room for a whole message text, so a field is not cut here. The copy belongs to the
    // record it is stored in and is released with it.
    char field[DDC_MSGLEN + 1];
    if (ddc_field(n, text, field, int(sizeof field)) <= 0) return nullptr;
    return strdup(field);
}

// ------------------------------------------------------------------ freeing

static int ddc_free_menu(DDC_MENU *menu);

static int ddc_free_fields(DDC_FIELD *field)
{
    while (field) {
        // The link is read before the record is freed; members left unset are none, which free
        // accepts.
        DDC_FIELD *next = field->next;
        for (char *t : {field->text7, field->text13, field->text21, field->text19, field->text20, field->text22,
                        field->text8, field->text10, field->text11})
            std::free(t);
        std::free(field);
        field = next;
    }
    return 1;
}

static int ddc_free_combined(DDC_COMBINED_FIELD *c)
{
    while (c) {
        DDC_COMBINED_FIELD *next = c->next;
        std::free(c->text3);
        std::free(c->text6);
        std::free(c);
        c = next;
    }
    return 1;
}

static int ddc_free_form(DDC_FORM *form)
{
    if (!form) return 1;
    ddc_free_fields(form->fields);
    ddc_free_combined(form->combined);
    std::free(form);
    return 1;
}

// Recurses with ddc_free_menu: a line frees its submenu, which frees its own lines, so a whole
// subtree goes with its top menu.
static int ddc_free_lines(DDC_MENU_LINE *line)
{
    int ok = 1;
    while (line) {
        DDC_MENU_LINE *next = line->next;
        if (ddc_free_menu(line->submenu) != 1) ok = 0;
        if (ddc_free_form(line->function) != 1) ok = 0;
        std::free(line);
        line = next;
    }
    return ok;
}

static int ddc_free_menu(DDC_MENU *menu)
{
    if (!menu) return 1;
    int ok = ddc_free_lines(menu->lines);
    std::free(menu);
    return ok;
}

// Pass the head of ddc_menulist or a chain that is not part of it. Given the head, the global is
// cleared first so that it does not keep pointing at freed entries; given an entry further down,
// the entries before it would still link to freed memory.
int ddc_free_menu_memory(DDC_MENU_ENTRY *list)
{
    int ok = 1;
    if (list == ddc_menulist) ddc_menulist = nullptr;
    while (list) {
        DDC_MENU_ENTRY *next = list->next;
        if (ddc_free_menu(list->menu) != 1) ok = 0;
        std::free(list);
        list = next;
    }
    return ok;
}

// ------------------------------------------------------------------ walking

// The menus from the root down to the one being looked at, for the check
// that a menu is not linked below one of its own name.
struct DdcPath {
    // Only the first depth entries are set; the rest hold no valid pointer.
    const DDC_MENU *menus[64];
    int depth = 0;
};

static bool ddc_on_path(const DdcPath &path, const char *name)
{
    for (int i = 0; i < path.depth; i++)
        if (std::strcmp(path.menus[i]->name, name) == 0) return true;
    return false;
}

// Visits the lines of a tree depth first until visit answers true.
template <typename Visit>
static bool ddc_walk(DDC_MENU *menu, DdcPath &path, Visit &visit)
{
    // Menus nested more than 64 deep are not visited, which keeps the path inside its array.
    if (!menu || path.depth >= int(sizeof path.menus / sizeof path.menus[0])) return false;
    path.menus[path.depth++] = menu;
    bool done = false;
    for (DDC_MENU_LINE *line = menu->lines; line && !done; line = line->next) {
        // The line is visited before its submenu, so the first match in reading order wins. A
        // visit that changes the tree answers true, and the walk then stops without descending
        // into what was just linked.
        done = visit(line, path);
        if (!done) done = ddc_walk(line->submenu, path, visit);
    }
    // Takes the menu off again, so that sibling branches see only their own ancestors on the path.
    path.depth--;
    return done;
}

// Searches only the entries of this root. Entries are put in at the front, so the latest one is
// searched first; each starts with an empty path.
template <typename Visit>
static bool ddc_walk_roots(const char *root, Visit visit)
{
    for (DDC_MENU_ENTRY *e = ddc_menulist; e; e = e->next) {
        if (std::strcmp(e->root, root) != 0) continue;
        DdcPath path;
        if (ddc_walk(e->menu, path, visit)) return true;
    }
    return false;
}

// ------------------------------------------------------------------ building

static void ddc_copy(char *target, size_t size, const char *text)
{
    std::snprintf(target, size, "%s", text);
}

// Returns 0 with the menu owned by the trees, or -1 with it freed. Needs a count of at least 1,
// because the menu's name comes only with its lines.
static int ddc_build_menu(const char *root, long count)
{
    DDC_MENU *menu = ddc_new<DDC_MENU>();
    if (!menu) return -1;
    DDC_MENU_LINE **tail = &menu->lines;
    DdcReceived message;
    for (long i = 0; i < count; i++) {
        // Asks for the menu line type alone and waits, so messages of other types stay in the slot
        // meanwhile.
        if (ddc_receive(msgid_in, DDC_MT_MENU_LINE, 1, &message) < 0) {
            ddc_free_menu(menu);
            return -1;
        }
        DDC_MENU_LINE *line = ddc_new<DDC_MENU_LINE>();
        if (!line) {
            ddc_free_menu(menu);
            return -1;
        }
        ddc_field(3, message.text, line->submenu_name, int(sizeof line->submenu_name));
        ddc_field(4, message.text, line->text, int(sizeof line->text));
        char kind[16];
        ddc_field(5, message.text, kind, int(sizeof kind));
        if (std::strcmp(kind, "process") == 0) {
            // A placeholder holding just code and name; ddc_build_form later finds the line by
            // these two and puts the full form in its place.
            line->function = ddc_new<DDC_FORM>();
            if (line->function) {
                ddc_field(7, message.text, line->function->code, int(sizeof line->function->code));
                ddc_field(8, message.text, line->function->name, int(sizeof line->function->name));
            }
        } else if (std::strcmp(kind, "submenu") != 0) {
            ddc_log_bad("menu line of unknown kind", message.text);
        }
        // Each line message carries the name of the menu it belongs to; the one from the last line
        // stands.
        ddc_field(6, message.text, menu->name, int(sizeof menu->name));
        *tail = line;
        // Appending through the tail keeps the lines in the order of arrival, which is what
        // ddc_get_menu_line counts by.
        tail = &line->next;
        menu->n_lines++;
    }
    // Below the first free line that names it, unless that line lies below
    // a menu of the same name: then it becomes a root entry of its own.
    bool linked = ddc_walk_roots(root, [&](DDC_MENU_LINE *line, DdcPath &path) {
        if (line->submenu || std::strcmp(line->submenu_name, menu->name) != 0) return false;
        // Example: menu A has a line leading to B, and B has a line naming A. When another A
        // arrives, the path at B's line is A, B, so the line is refused and the search goes on
        // elsewhere.
        if (ddc_on_path(path, menu->name)) return false;
        line->submenu = menu;
        return true;
    });
    if (!linked) {
        DDC_MENU_ENTRY *entry = ddc_new<DDC_MENU_ENTRY>();
        if (!entry) {
            ddc_free_menu(menu);
            return -1;
        }
        ddc_copy(entry->root, sizeof entry->root, root);
        entry->menu = menu;
        entry->next = ddc_menulist;
        ddc_menulist = entry;
    }
    return 0;
}

// Texts that are empty or missing become none; numbers fall back to 0 here instead of the usual
// -1.
static void ddc_read_field(DDC_FIELD *f, const char *text)
{
    char c[4];
    f->text7 = ddc_field_text(7, text);
    if (ddc_field(14, text, c, int(sizeof c)) > 0) f->char14 = c[0];
    f->text13 = ddc_field_text(13, text);
    f->num6 = ddc_field_number(6, text, 0);
    f->num15 = ddc_field_number(15, text, 0);
    f->num16 = ddc_field_number(16, text, 0);
    f->num18 = ddc_field_number(18, text, 0);
    f->num17 = ddc_field_number(17, text, 0);
    f->num9 = ddc_field_number(9, text, 0);
    f->text21 = ddc_field_text(21, text);
    f->text19 = ddc_field_text(19, text);
    f->text20 = ddc_field_text(20, text);
    f->text22 = ddc_field_text(22, text);
    f->num23 = ddc_field_number(23, text, 0);
    f->text8 = ddc_field_text(8, text);
    f->text10 = ddc_field_text(10, text);
    f->text11 = ddc_field_text(11, text);
    f->num24 = ddc_field_number(24, text, 0);
    f->num25 = ddc_field_number(25, text, 0);
}

// Returns 0 with the form owned by a menu line, or -1 with it freed. Needs a count of at least 1:
// a form without fields would still pass for a placeholder.
static int ddc_build_form(const char *root, long count)
{
    DDC_FORM *form = ddc_new<DDC_FORM>();
    if (!form) return -1;
    DDC_FIELD **tail = &form->fields;
    DdcReceived message;
    for (long i = 0; i < count; i++) {
        // A failed receive and a failed allocation both give none and share the cleanup below.
        DDC_FIELD *field = ddc_receive(msgid_in, DDC_MT_FORM_FIELD, 1, &message) < 0 ? nullptr
                                                                                    : ddc_new<DDC_FIELD>();
        if (!field) {
            ddc_free_form(form);
            return -1;
        }
        ddc_read_field(field, message.text);
        *tail = field;
        tail = &field->next;
        form->n_fields++;
    }
    // The form's own data is repeated in its field messages and is read from the last one. Code
    // and name are cut to the same sizes as in the placeholder, so overlong ones still compare
    // equal.
    ddc_field(4, message.text, form->code, int(sizeof form->code));
    ddc_field(3, message.text, form->name, int(sizeof form->name));
    ddc_field(5, message.text, form->text, int(sizeof form->text));
    form->number = ddc_field_number(12, message.text, 0);
    bool placed = ddc_walk_roots(root, [&](DDC_MENU_LINE *line, DdcPath &) {
        DDC_FORM *p = line->function;
        // Only a placeholder, which has no fields, is replaced; a form already filled in is passed
        // over, so a second form with the same code and name goes to the next free line.
        if (!p || p->fields || std::strcmp(p->code, form->code) != 0 || std::strcmp(p->name, form->name) != 0)
            return false;
        ddc_free_form(p);
        line->function = form;
        return true;
    });
    if (!placed) {
        ddc_log_bad("function without a menu line", message.text);
        ddc_free_form(form);
        return -1;
    }
    return 0;
}

// Attaches the list to the first function with this name and code that already has its fields; a
// bare placeholder does not count. Returns -1 with the list freed when there is none.
static int ddc_build_combined(const char *root, long count)
{
    DDC_COMBINED_FIELD *list = nullptr, **tail = &list;
    DdcReceived message;
    for (long i = 0; i < count; i++) {
        DDC_COMBINED_FIELD *c = ddc_receive(msgid_in, DDC_MT_COMBINED, 1, &message) < 0
                                    ? nullptr
                                    : ddc_new<DDC_COMBINED_FIELD>();
        if (!c) {
            ddc_free_combined(list);
            return -1;
        }
        c->text3 = ddc_field_text(3, message.text);
        c->text6 = ddc_field_text(6, message.text);
        c->num7 = ddc_field_number(7, message.text, 0);
        *tail = c;
        tail = &c->next;
    }
    // Same sizes as in DDC_FORM, so that both sides are cut alike before they are compared. Name
    // and code are in fields 4 and 5 here, but in 3 and 4 of a form field message.
    char name[41], code[15];
    ddc_field(4, message.text, name, int(sizeof name));
    ddc_field(5, message.text, code, int(sizeof code));
    bool placed = ddc_walk_roots(root, [&](DDC_MENU_LINE *line, DdcPath &) {
        DDC_FORM *f = line->function;
        if (!f || !f->fields || std::strcmp(f->name, name) != 0 || std::strcmp(f->code, code) != 0) return false;
        // A later list replaces an earlier one, which would otherwise be lost.
        ddc_free_combined(f->combined);
        f->combined = list;
        return true;
    });
    if (!placed) {
        ddc_log_bad("combined fields without a function", message.text);
        ddc_free_combined(list);
        return -1;
    }
    return 0;
}

// Returns 0 at the end message and -1 at the first failure. What was built before a failure stays
// in ddc_menulist until the caller frees it.
static int build_menu_structure(void)
{
    // Both flags are '0' until the initiating message has come, so a call before that returns 0 at
    // once, with nothing read and no menus.
    if (ddc_send_menus_flag() == '0' || ddc_send_functions_flag() == '0') return 0;
    DdcReceived message;
    for (;;) {
        long type = ddc_receive(msgid_in, 0, 1, &message);
        if (type == DDC_MT_DEFS_END) return 0;
        if (type != DDC_MT_DEF_HEADER) {
            if (type >= 0) ddc_log_bad("definition header expected", message.text);
            return -1;
        }
        char root[15], kind[24];
        ddc_field(1, message.text, root, int(sizeof root));
        ddc_field(3, message.text, kind, int(sizeof kind));
        long count = ddc_field_number(4, message.text);
        // A count that is missing reads as -1 and is skipped like 0, so the builders can rely on
        // at least one message.
        if (count <= 0) continue;
        int built;
        if (std::strcmp(kind, "DDC_MENU") == 0) {
            built = ddc_build_menu(root, count);
        } else if (std::strcmp(kind, "DDC_FUNCTION") == 0) {
            built = ddc_build_form(root, count);
        } else if (std::strcmp(kind, "DDC_COMBINED_FIELD") == 0) {
            built = ddc_build_combined(root, count);
        } else {
            ddc_log_bad("definition of unknown kind", message.text);
            built = -1;
        }
        if (built != 0) return -1;
    }
}

int ddc_get_menus_functions(void) { return build_menu_structure(); }

// ------------------------------------------------------------------ accessors

DDC_MENU_ENTRY *ddc_get_menu_list(void) { return ddc_menulist; }

// With several entries for one root, this gives the menu of the one added last, as new entries go
// to the front.
DDC_MENU *ddc_get_mainmenu_entry(const char *root)
{
    if (!root) return nullptr;
    for (DDC_MENU_ENTRY *e = ddc_menulist; e; e = e->next)
        if (std::strcmp(e->root, root) == 0) return e->menu;
    return nullptr;
}

// Counts from 1: n = 3 takes two steps from the first line. None for n outside 1 to n_lines.
DDC_MENU_LINE *ddc_get_menu_line(const DDC_MENU *menu, int n)
{
    if (!menu || n < 1 || n > menu->n_lines) return nullptr;
    DDC_MENU_LINE *line = menu->lines;
    for (int i = 1; line && i < n; i++) line = line->next;
    return line;
}

int ddc_is_line_a_submenu(const DDC_MENU_LINE *line)
{
    if (!line) return -1;
    // A submenu line answers 0 until its menu has arrived and been linked, because the test looks
    // at the link and not at submenu_name.
    return line->submenu && !line->function ? 1 : 0;
}

int ddc_is_line_a_function(const DDC_MENU_LINE *line)
{
    if (!line) return -1;
    // A placeholder answers 1 as well; whether the form itself has arrived shows in its n_fields,
    // which is 0 until then.
    return line->function && !line->submenu ? 1 : 0;
}

DDC_MENU *ddc_get_submenu(const DDC_MENU_LINE *line) { return line ? line->submenu : nullptr; }

DDC_FORM *ddc_get_form(const DDC_MENU_LINE *line) { return line ? line->function : nullptr; }

// Counts from 1 in the order of arrival; a placeholder gives none for every n.
DDC_FIELD *ddc_get_form_field(const DDC_FORM *form, int n)
{
    if (!form || n < 1 || n > form->n_fields) return nullptr;
    DDC_FIELD *field = form->fields;
    for (int i = 1; field && i < n; i++) field = field->next;
    return field;
}
