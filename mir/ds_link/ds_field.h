// Field input of 4GL processes, step by step from a repeated built-in so
// that other processes run while the user types.
//
// Against a character display server that edits fields itself (capability
// 8 of the server's answer) the whole field goes to the server in one
// FieldInput request carrying the key presses already queued for the
// process's group; the server answers with the text and the end key.
#pragma once

#include <string>

// Step results.
enum DsFieldStep {
    DS_FIELD_ENDED = 1,
    DS_FIELD_KEY_HANDLED = 2,
    DS_FIELD_WAITING = 3,
    DS_FIELD_CLICK = 4,
    DS_FIELD_WINDOW_EVENT = 5,
    DS_FIELD_SELECTION = 6,
    DS_FIELD_DEBUGGER = 7,
    DS_FIELD_MESSAGE = 9,
    DS_FIELD_SERVER_DONE = 10,
    // The display cannot edit fields and the VM-side editor is not part of
    // this build: the step reports that and ends without a text.
    DS_FIELD_UNSUPPORTED = -1,
};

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
