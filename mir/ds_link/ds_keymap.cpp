// Key action table, keymap files and session files (see ds_keymap.h).
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_signal.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/al_1/args.h"
#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

// Keeps the table that binds keys to actions, fills it from built-in defaults or a keymap file,
// and starts the objects listed in a session file. Both ways of filling the table empty it first,
// which also creates it when needed, and then insert records that own their texts. Session files
// share the line reader and the lookup below lib/user, but leave the table alone and work on the
// current process and its main window.
DsHashTable *ds_action_table = nullptr;
void (*ds_perform_key_action)(DsKeyAction *action, DsEvent *event) = DsTranslateEvent;

constexpr int DS_LINE_MAX = 510;
constexpr int DS_WORDS_MAX = 30;

static char *ds_copy(const char *text)
{
    size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(mal_allocater(long(n + 1), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// The offsets let the table chain the records through their own link fields. Freeing a record is
// left to ds_clean_action.
void ds_create_action_table(void)
{
    if (!ds_action_table)
        ds_action_table = DsCreateHashTable(100, int(offsetof(DsKeyAction, key)), int(offsetof(DsKeyAction, hash_next)),
                                            int(offsetof(DsKeyAction, hash_prev)), DsNoDestroyHashElement);
}

static void ds_free_data(DsKeyAction *a)
{
    if (a->kind != DS_KEY_ACTION && a->data) mal_free(reinterpret_cast<void *>(a->data));
    a->data = 0;
}

void ds_clean_action(DsKeyAction *a)
{
    if (!a) return;
    if (ds_action_table) _DsRemoveHashElement(ds_action_table, a);
    ds_free_data(a);
    mal_free(a);
}

// Takes the first element until none is left; the loop ends because ds_clean_action removes that
// element from the table each time.
static void ds_clean_all(void)
{
    ds_create_action_table();
    while (void *a = DsFirstHashElement(ds_action_table)) ds_clean_action(static_cast<DsKeyAction *>(a));
}

// The number is the position in names plus one, so "debug" gives 3. A null or unknown text is
// reported and gives 0, which ds_read_keymap takes as no binding.
int ds_action_value(const char *text)
{
    static const char *const names[] = {"kill", "abort", "debug", "restart"};
    for (int i = 0; i < 4; i++)
        if (text && std::strcmp(text, names[i]) == 0) return i + 1;
    DsError("ds_action_value", DS_UNKNOWNACTION, text ? text : "");
    return 0;
}

// The block is exactly as long as the source text with its terminator, so make_string must not
// produce a longer text. The caller owns the result.
char *ds_translation_string(const char *text)
{
    char *out = static_cast<char *>(mal_allocater(long(std::strlen(text) + 1), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    make_string(text, out);
    return out;
}

void ds_action_name(char *buffer, int action)
{
    static const char *const names[] = {"unknown", "kill", "abort", "debug", "restart actions"};
    std::strcpy(buffer, names[action >= 1 && action <= 4 ? action : 0]);
}

void ds_dump_action(const DsKeyAction *a)
{
    static const char *const kinds[] = {"", "MACRO", "PROCESS", "SUBPROCESS", "ACTION", "KEYMAP"};
    char name[32];
    if (a->kind == DS_KEY_ACTION) {
        ds_action_name(name, int(a->data));
    } else {
        const char *data = a->data ? reinterpret_cast<const char *>(a->data) : "";
        to_ascii_len(data, name, 10, 10, 10);
        name[10] = '\0';
    }
    DsMessage("key value=%d - type=%s - name=\"%s\"\n", int(a->key), a->kind >= 1 && a->kind <= 5 ? kinds[a->kind] : "",
              name);
}

// Takes over data and does not look for an existing binding of the key, so callers clear the old
// one first. The table must exist already; both callers have run ds_clean_all.
static void ds_insert(int key, int kind, intptr_t data)
{
    auto *a = static_cast<DsKeyAction *>(mal_allocater(sizeof(DsKeyAction), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    a->key = key;
    a->kind = kind;
    a->data = data;
    _DsPutHashElement(ds_action_table, a);
}

// The bindings before any keymap file; the shell binding names the shell
// object of the preferences.
struct DsDefaultAction {
    int key;
    int kind;
    const char *data;
};
static const DsDefaultAction ds_default_actions[] = {
    {0x870, DS_KEY_PROCESS, nullptr},   // "~p"
    {0x872, DS_KEY_ACTION, "restart"},  // "~r"
    {0x864, DS_KEY_ACTION, "debug"},    // "~d"
};

void ds_install_default_keymap(void)
{
    ds_clean_all();
    for (const DsDefaultAction &d : ds_default_actions) {
        const char *data = d.data ? d.data : ds_user_pref.shell_object;
        switch (d.kind) {
        case DS_KEY_ACTION: ds_insert(d.key, d.kind, ds_action_value(data)); break;
        case DS_KEY_MACRO: ds_insert(d.key, d.kind, intptr_t(ds_translation_string(data))); break;
        default: ds_insert(d.key, d.kind, intptr_t(ds_copy(data))); break;
        }
    }
}

// Reads one line of at most DS_LINE_MAX characters; the rest of a longer
// line is skipped. False at the end of the file.
static bool ds_read_line(FILE *f, char (&line)[DS_LINE_MAX + 2])
{
    if (!std::fgets(line, sizeof line, f)) return false;
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') {
        line[--n] = '\0';
        return true;
    }
    // A last line without a newline also gets here; fgetc then returns EOF at once and the line
    // still counts.
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
    return true;
}

// Splits `text` in place at any of `separators`; at most DS_WORDS_MAX words.
static int ds_split(char *text, const char *separators, char *(&words)[DS_WORDS_MAX + 1])
{
    // The text "~p: process shell" with the keymap separators yields "~p", "process" and "shell".
    // A run of separators counts as one and gives no empty words.
    int n = 0;
    char *p = text;
    while (*p && n < DS_WORDS_MAX) {
        while (*p && std::strchr(separators, *p)) p++;
        if (!*p) break;
        words[n++] = p;
        while (*p && !std::strchr(separators, *p)) p++;
        if (*p) *p++ = '\0';
    }
    words[n] = nullptr;
    return n;
}

static FILE *ds_open_user_file(const char *name)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s/lib/user/%s", get_vse(), name);
    return std::fopen(path, "r");
}

// The quoted text of a "string" line: between the first two double quotes.
static bool ds_quoted(const char *line, char *out, size_t size)
{
    const char *open = std::strchr(line, '"');
    if (!open) return false;
    const char *close = std::strchr(open + 1, '"');
    if (!close) return false;
    // The length excludes both quotes. Two adjacent quotes give an empty text and still return
    // true, so the caller tests for that.
    size_t n = size_t(close - open - 1);
    if (n >= size) n = size - 1;
    std::memcpy(out, open + 1, n);
    out[n] = '\0';
    return true;
}

void ds_read_keymap(const char *name)
{
    if (!name || !*name) name = ds_user_pref.keymap;
    if (!name || !*name) return;
    FILE *f = ds_open_user_file(name);
    if (!f) return;
    // Clearing waits until the file is open, so a missing keymap leaves the present bindings in
    // force.
    ds_clean_all();
    char line[DS_LINE_MAX + 2];
    while (ds_read_line(f, line)) {
        if (!line[0] || line[0] == '#') continue;
        // Splitting writes terminators into the copy; the untouched line is kept for ds_quoted,
        // because a quoted text may contain blanks, colons or parentheses.
        char copy[DS_LINE_MAX + 2];
        std::memcpy(copy, line, sizeof copy);
        char *words[DS_WORDS_MAX + 1];
        int n = ds_split(copy, ":() \t\r", words);
        if (n < 2) continue;
        int key = make_ascii16(words[0]);
        // The old binding goes before the new kind is examined. Of several lines for one key the
        // last wins, and one whose kind or value is unusable leaves the key unbound.
        if (auto *old = static_cast<DsKeyAction *>(DsGetHashElement(ds_action_table, uint32_t(key))))
            ds_clean_action(old);
        const char *kind = words[1];
        const char *value = n >= 3 ? words[2] : nullptr;
        if (!std::strcmp(kind, "process") || !std::strcmp(kind, "subprocess") || !std::strcmp(kind, "keymap")) {
            if (!value) continue;
            int k = kind[0] == 'p' ? DS_KEY_PROCESS : kind[0] == 's' ? DS_KEY_SUBPROCESS : DS_KEY_KEYMAP;
            ds_insert(key, k, intptr_t(ds_copy(value)));
        } else if (!std::strcmp(kind, "action")) {
            int action = value ? ds_action_value(value) : 0;
            if (action) ds_insert(key, DS_KEY_ACTION, action);
        } else if (!std::strcmp(kind, "string")) {
            char text[DS_LINE_MAX + 2];
            if (!ds_quoted(line, text, sizeof text) || !text[0]) continue;
            ds_insert(key, DS_KEY_MACRO, intptr_t(ds_translation_string(text)));
        }
    }
    std::fclose(f);
}

// ------------------------------------------------------------------ session files

void ds_execute_session_file(void)
{
    if (!ds_user_pref.session_file[0] || !ds_vm_current()) return;
    ProcessHeader *cur = ds_vm_current();
    // The main window of the current process changes with each line, so the one it had is kept and
    // put back at the end.
    const int remembered = cur->main_window;
    FILE *f = ds_open_user_file(ds_user_pref.session_file);
    if (!f) {
        DsError("ds_execute_session_file", DS_NOUSERDIRFILE, get_vse(), ds_user_pref.session_file);
        return;
    }
    char line[DS_LINE_MAX + 2];
    while (ds_read_line(f, line)) {
        if (!line[0] || line[0] == '#') continue;
        for (char *c = line; *c; c++) *c = char(std::tolower(static_cast<unsigned char>(*c)));
        char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        char *object = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        if (p == object) continue;
        if (*p) *p++ = '\0';
        DsWindowPlacement place{};
        // Options: each "-" introduces a word; what follows the last option
        // is the argument list.
        char *rest = p;
        // For "orders -geom 10 20 -iconic 5" the loop sets x to 10, y to 20 and iconic to 1, then
        // stops at "5", which becomes the argument list. Unknown option words are skipped.
        for (;;) {
            char *q = rest;
            while (*q == ' ' || *q == '\t') q++;
            if (*q != '-') {
                rest = q;
                break;
            }
            q++;
            char *word = q;
            while (*q && !std::strchr(" -\t", *q)) q++;
            // The delimiter is put back after the comparison, since it may be the "-" of the next
            // option or the blank before the numbers.
            char saved = *q;
            *q = '\0';
            bool geom = !std::strcmp(word, "geom"), iconic = !std::strcmp(word, "iconic");
            *q = saved;
            if (iconic) place.iconic = 1;
            if (geom) {
                // Two decimal numbers, or the geometry is ignored.
                int x = 0, y = 0, used = 0;
                // The %n is not counted in the result, so 2 means both numbers were read; used is
                // then the length to skip, 6 for " 10 20".
                if (std::sscanf(q, " %d %d%n", &x, &y, &used) == 2) {
                    place.position_given = 1;
                    place.x = x;
                    place.y = y;
                    q += used;
                }
            }
            rest = q;
        }
        int window = ds_create_mwindow(cur->pid, cur->pgrp, object, 1, 1, &place);
        cur->main_window = window;
        if (ProcessHeader *child = ds_vm_exec_process(object, 1)) {
            if (*rest) {
                ArgList args = make_arglist(rest, " \t", " \t", 1);
                if (args) ds_vm_gen_arg_tbl_ptr(child, args);
                destroy_arglist(args);
            }
            ds_vm_set_pgrp(child->pid, child->pid);
            ds_grab_mwindow(cur->pid, window, child->pid);
        }
        // Runs also when the object could not be started. Otherwise the child has grabbed the
        // window by now, before the current process gives it up.
        ds_destroy_window(cur->pid, window);
    }
    std::fclose(f);
    cur->main_window = remembered;
}
