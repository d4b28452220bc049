// Field input of 4GL processes, step by step from a repeated built-in so
// that other processes run while the user types.
//
// Against a character display server that edits fields itself (capability
// 8 of the server's answer) the whole field goes to the server in one
// FieldInput request carrying the key presses already queued for the
// process's group; the server answers with the text and the end key.
// Otherwise the VM edits the field with the shared field editor, whose
// window operations here are the character-window requests of the process
// and whose keys are the process's events.
//
// Invariant: one editor record per 4GL process, made on its first field and
// freed with the process's display object.
#pragma once

#include <cstdint>
#include <string>

#include "lib/ds_1/ds_fieldedit.h"

// At most this many queued keys travel with one FieldInput request.
constexpr int DS_FIELD_MAX_KEYS = 255;

// 1 when the display server edits fields itself.
int ds_server_edits_fields(void);

// One step of field input for the current process. text receives the
// result when the step ends; end_key the key that ended it.
int ds_rwinput(int window, int row, int column, std::string *text, const char *initial, int min_length,
               int max_length, int max_bytes, const char *options, int *end_key);
// The server-side step: 10 done (also after an error reply, text left
// unchanged), 3 waiting for the reply.
int ds_field_input(int window, int row, int column, std::string *text, const char *initial, int min_length,
                   int max_length, int max_bytes, const char *options, int *end_key);
// Blocking input at the window's cursor (the whole VM waits): the end key.
int ds_datainput(std::string *text, const char *initial, int min_length, int max_length, int max_bytes,
                 const char *options, int window);
// Redraws the current field of the current process after the program
// changed its value, or hands the field to the server again.
void ds_winput_restart(void);
// The field object of a display that shows input fields (server flag 0x10).
void ds_create_cfield(int pid, int window, int row, int column, int rows, int size);
void ds_destroy_cfield(int pid, int window, int row, int column, int rows, int size);
// The last event the field editor of a process read (12 words; all zero
// before its first field): what a click, a button or a window event that
// ended a debugger's input was.
void ds_field_last_event(int pid, int32_t event[12]);
// Frees the editor record of a process that ends.
void ds_field_forget(int pid);
