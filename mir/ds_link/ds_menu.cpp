// Menus, menu items and menu description files (see ds_menu.h).
#include "mir/ds_link/ds_menu.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// Turns menu calls into requests to the display server and builds whole bar menus from description
// files. ds_load_menu reads a file line by line through read_line and parse_line and passes each
// parsed line to the creation functions. A request is started by DsSetRequest, filled by
// DsSetAttribute and sent by DsSendRequest, so these calls must stay together and in that order.
// While no server takes requests they are skipped, but ds_create_menu still allocates ids and
// records the bar menu. ds_get_cascade_menu is the only function here that reads a reply, and its
// caller repeats it until one arrives.
bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }

// Both pid 0 and the initial process's own pid lead to the initial process; other pids are looked
// up. Callers test the result for null.
ProcessHeader *menu_process(int pid)
{
    if (ds_vm_initial() && (pid == 0 || pid == ds_vm_initial()->pid)) return ds_vm_initial();
    return ds_vm_get_process(pid);
}

// Sends a request about one item, addressed by its parent menu and item number. An id of 0 means
// that no attribute besides the parent is sent, as when an item is destroyed. The request is not
// flushed here.
void item_request(int type, int pid, int menu, int item, int id, int value)
{
    if (!sending()) return;
    DsSetRequest(type, pid, item);
    DsSetAttribute(DsNparent, menu);
    if (id) DsSetAttribute(id, value);
    DsSendRequest();
}

// ------------------------------------------------------------------ description files

constexpr size_t kLineBytes = 255;

// One line of at most kLineBytes bytes into `line` (terminated); the rest
// of a longer line is read and dropped. The line's length, or -1 at the
// end of the file.
int read_line(Stream *s, char (&line)[kLineBytes + 1])
{
    size_t n = 0;
    int c = sgetc(s);
    // The end of the file is reported only when it comes before any byte, so a last line without a
    // newline is still returned.
    if (c == EOF) return -1;
    for (; c != EOF && c != '\n'; c = sgetc(s))
        if (n < kLineBytes) line[n++] = char(c);
    // Dropping the carriage return makes files with CR LF line ends parse like those with LF
    // alone.
    if (n && line[n - 1] == '\r') n--;
    line[n] = 0;
    return int(n);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

struct MenuLine {
    char keyword[kLineBytes + 1];    // folded to lower case
    char label[kLineBytes + 1];      // escapes decoded
    int return_value = 0;
    // The second byte stays zero, so this is a string of at most one character.
    char mnemonic[2] = {0, 0};
};

// Splits a line of `n` bytes into its keyword, label, return value and
// mnemonic. The line is changed.
void parse_line(char *line, size_t n, MenuLine &m)
{
    // For example "MenuItem Open file, 12, O" gives the keyword "menuitem", the label "Open file",
    // the return value 12 and the mnemonic "O". The label may contain spaces because only a tab or
    // comma ends it.
    size_t i = 0, k = 0;
    while (i < n && blank(line[i])) i++;
    for (; i < n && !blank(line[i]); i++) {
        const char c = line[i];
        m.keyword[k++] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    m.keyword[k] = 0;
    while (i < n && blank(line[i])) i++;
    size_t start = i;
    while (i < n && line[i] != '\t' && line[i] != ',') i++;
    // The label is terminated in place for make_string. At the end of the line this is the line's
    // own zero byte. The separator must be put back, since the word scan below skips blanks and
    // commas but would take a zero byte as the start of a word.
    const char saved = line[i];
    line[i] = 0;
    make_string(line + start, m.label);
    line[i] = saved;
    // The next word: after blanks and commas, up to a blank or comma.
    auto word = [&](size_t *from) {
        while (i < n && (blank(line[i]) || line[i] == ',')) i++;
        *from = i;
        while (i < n && !blank(line[i]) && line[i] != ',') i++;
        return i - *from;
    };
    size_t at = 0, length = word(&at);
    char value[16] = {};
    // Up to 15 characters of the number are used; a missing or non-numeric word gives 0.
    if (length >= sizeof value) length = sizeof value - 1;
    std::memcpy(value, line + at, length);
    m.return_value = int(std::strtol(value, nullptr, 10));
    length = word(&at);
    // With neither a mnemonic nor a label this stores a zero, which makes an empty string.
    m.mnemonic[0] = length ? line[at] : m.label[0];
}

}  // namespace

int ds_load_menu(int pid, int parent, const char *name)
{
    const char language = user_info.language;
    Stream *s = open_vse_file("lib/%s%c", name ? name : "", language);
    if (!s) {
        // The path is put together again only for the error message.
        std::string full = std::string(get_vse() ? get_vse() : "") + "/lib/" + (name ? name : "");
        if (language) full.push_back(language);
        ds_send_message(pid, DS_MSG_ERROR, "Open on %s failed\n", full.c_str());
        return 0;
    }
    int bar = 0, pulldown = 0;
    char line[kLineBytes + 1];
    MenuLine m;
    for (int n; (n = read_line(s, line)) >= 0;) {
        if (n == 0 || line[0] == '#') continue;
        parse_line(line, size_t(n), m);
        const std::string_view keyword = m.keyword;
        if (keyword == "menu") {
            // A second "menu" line makes no second bar; later pull-downs go on joining the first.
            if (!bar) bar = ds_create_menu(pid, parent, DS_MENU_BAR);
        } else if (!bar) {
            continue;
        } else if (keyword == "popup") {
            // The pull-down comes first because its cascade button must name its id. Later
            // "menuitem" lines go to this pull-down until the next "popup".
            pulldown = ds_create_menu(pid, bar, DS_MENU_PULLDOWN);
            ds_create_cascade_button(pid, bar, m.return_value, 0, m.label, pulldown, m.mnemonic, 0);
        } else if (keyword == "menuitem") {
            if (!pulldown) {
                // An item with no pull-down to hold it would land in menu 0.
                log_mesg(__FILE__, __LINE__, "ds_load_menu", LOG_DEST_FILE,
                         "%s: menuitem \"%s\" before any popup ignored", name ? name : "", m.label);
                continue;
            }
            ds_create_menu_button(pid, pulldown, m.return_value, 0, m.label, m.mnemonic, 0);
        }
    }
    sclose(s);
    if (sending()) DsFlush();
    return bar;
}

// The caller's parent is used for a bar menu only. For the other kinds it is replaced from the
// process record, or by 0 when there is no process.
int ds_create_menu(int pid, int parent, int kind)
{
    ProcessHeader *p = menu_process(pid);
    int id = DsAllocID();
    int type = kind == DS_MENU_BAR ? DsCbarMenu : kind == DS_MENU_PULLDOWN ? DsCpulldownMenu : DsCpopupMenu;
    if (type == DsCpulldownMenu) parent = p ? (p->menu_bar ? p->menu_bar : p->current_menu) : 0;
    else if (type == DsCpopupMenu) parent = p ? p->main_window : 0;
    // Recorded before the test for a server, so a pull-down made later finds its bar menu in the
    // record.
    if (type == DsCbarMenu && p) p->menu_bar = id;
    if (!sending()) return id;
    DsSetRequest(DsMsgCreateObject, pid, id);
    DsSetAttribute(DsNobjectType, type);
    DsSetAttribute(DsNparent, parent);
    DsSendRequest();
    DsFlush();
    return id;
}

int ds_create_menu_button(int pid, int menu, int return_value, int, const char *label, const char *mnemonic,
                          int attribute)
{
    if (!sending()) return return_value;
    DsSetRequest(DsMsgCreateSubObject, pid, return_value);
    DsSetAttribute(DsNparent, menu);
    DsSetAttribute(DsNobjectType, DsCmenuButton);
    DsSetAttribute(DsNreturnValue, return_value);
    DsSetAttribute(DsNname, label ? label : "");
    DsSetAttribute(DsNattribute, attribute);
    DsSetAttribute(DsNmnemonic, mnemonic ? mnemonic : "");
    DsSendRequest();
    DsFlush();
    return return_value;
}

// Unlike a menu button, a cascade button sends no DsNreturnValue attribute; the return value
// serves only as the sub-object's id.
int ds_create_cascade_button(int pid, int menu, int return_value, int, const char *label, int sub_menu,
                             const char *mnemonic, int attribute)
{
    if (!sending()) return return_value;
    DsSetRequest(DsMsgCreateSubObject, pid, return_value);
    DsSetAttribute(DsNparent, menu);
    DsSetAttribute(DsNobjectType, DsCcascadeButton);
    DsSetAttribute(DsNname, label ? label : "");
    DsSetAttribute(DsNattribute, attribute);
    DsSetAttribute(DsNsubMenu, sub_menu);
    DsSetAttribute(DsNmnemonic, mnemonic ? mnemonic : "");
    DsSendRequest();
    DsFlush();
    return return_value;
}

void ds_change_menu_attribute(int pid, int menu, int attribute)
{
    if (!sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, menu);
    DsSetAttribute(DsNattribute, attribute);
    DsSendRequest();
}

void ds_set_menu(int pid, int window, int menu)
{
    if (!sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, window);
    DsSetAttribute(DsNbarMenu, menu);
    DsSendRequest();
}

void ds_popup_menu(int pid, int menu, int window, int x, int y)
{
    if (!sending()) return;
    DsSetRequest(DsMsgChangeObject, pid, menu);
    DsSetAttribute(DsNwindow, window);
    DsSendRequest();
    // Window, position and state go out as three requests in this order, so that the state is set
    // once the menu has its window and place.
    DsSetRequest(DsMsgChangeObject, pid, menu);
    DsSetAttribute(DsNx, x);
    DsSetAttribute(DsNy, y);
    DsSendRequest();
    DsSetRequest(DsMsgChangeObject, pid, menu);
    DsSetAttribute(DsNsetState, 1);
    DsSendRequest();
    DsFlush();
}

void ds_destroy_menu(int pid, int menu)
{
    if (!sending()) return;
    DsSetRequest(DsMsgDestroyObject, pid, menu);
    DsSendRequest();
}

// Builds its own request because item_request carries only integer values.
void ds_change_menu_item_name(int pid, int menu, int item, const char *name)
{
    if (!sending()) return;
    DsSetRequest(DsMsgChangeSubObject, pid, item);
    DsSetAttribute(DsNparent, menu);
    DsSetAttribute(DsNname, name ? name : "");
    DsSendRequest();
}

void ds_change_menu_item_menu(int pid, int menu, int item, int sub_menu)
{
    item_request(DsMsgChangeSubObject, pid, menu, item, DsNsubMenu, sub_menu);
}

void ds_change_menu_item_attribute(int pid, int menu, int item, int attribute)
{
    item_request(DsMsgChangeSubObject, pid, menu, item, DsNattribute, attribute);
}

int ds_get_cascade_menu(int pid, int menu, int item, int *sub_menu)
{
    if (sub_menu) *sub_menu = 0;
    if (!sending()) return 0;
    ProcessHeader *p = ds_vm_current();
    // The flag marks a question already sent, so a repeated call goes straight to reading the
    // reply.
    if (!(ds_vm_cpu_status() & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgGetSubObject, pid, item);
        DsSetAttribute(DsNparent, menu);
        DsSetAttribute(DsNsubMenu, 0);
        DsSendRequest();
        DsFlush();
        if (p) p->cascade_menu = 0;
    }
    int status = DsNextReply(pid);
    if (status == 0) {
        // With a poll limit of 3, the counter lets four empty polls keep the processor (0 to 3);
        // the fifth finds 4 and gives up the time slice, as does each further one for this
        // question. Without a current process the slice ends at once.
        ds_vm_cpu_status() |= CPU_REPLY_WAIT | CPU_INPUT_WAIT;
        // Within the poll limit the process keeps the processor and its
        // repeated call reads the connection again at once.
        if (!p || p->cascade_menu > ds_vm_poll_limit()) ds_vm_end_slice();
        else p->cascade_menu++;
        return 0;
    }
    ds_vm_cpu_status() &= ~(CPU_REPLY_WAIT | CPU_INPUT_WAIT);
    if (status != 1) return 0;
    intptr_t v = 0;
    // A good reply that lacks the attribute still returns 1, with *sub_menu left at 0.
    if (sub_menu && DsGetAttribute(pid, DsNsubMenu, &v)) *sub_menu = int(v);
    return 1;
}

void ds_destroy_menu_item(int pid, int menu, int item) { item_request(DsMsgDestroySubObject, pid, menu, item, 0, 0); }
