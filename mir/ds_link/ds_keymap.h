// Key actions, keymap files and session files.
//
// The key action table binds display keys to what the VM does itself: start
// a session or a sub-process, kill, abort, debug or restart, type a text, or
// switch to another keymap. It holds three defaults until a keymap file
// replaces all bindings. A session file starts several 4GL objects, each in
// a main window and process group of its own.
//
// Invariants: binding data belongs to the table (an ACTION's data is a
// number and is never freed); file lines over 510 characters and words past
// the 30th are cut, never overrun.
#pragma once

#include <cstdint>

#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_hash.h"

enum DsKeyActionKind {
    DS_KEY_MACRO = 1,
    DS_KEY_PROCESS = 2,
    DS_KEY_SUBPROCESS = 3,
    DS_KEY_ACTION = 4,
    DS_KEY_KEYMAP = 5,
};

struct DsKeyAction {
    int32_t key;
    DsKeyAction *hash_next, *hash_prev;
    int32_t kind;
    intptr_t data;   // a text (allocator block), or the action number
};

extern DsHashTable *ds_action_table;
// What a found binding does (DsTranslateEvent; null: nothing).
extern void (*ds_perform_key_action)(DsKeyAction *action, DsEvent *event);

void ds_create_action_table(void);
void ds_install_default_keymap(void);
void ds_read_keymap(const char *name);
int ds_action_value(const char *text);
char *ds_translation_string(const char *text);
void ds_action_name(char *buffer, int action);
void ds_dump_action(const DsKeyAction *binding);
void ds_clean_action(DsKeyAction *binding);
void ds_execute_session_file(void);
